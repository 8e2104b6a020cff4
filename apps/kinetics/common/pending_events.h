#pragma once
// Serving the events that wait while a tool window runs a long job.

// Handles every X event, expired timer and ready input that is pending, then
// returns without waiting. X events go through the form library.
void vServePendingEvents(void);
