#pragma once
// The "Time Lapse Counter" dialog of the runner's waits. X thread only.

// Shows `text` with the bar at `value` of `total` seconds; `first` maps the
// dialog (built on the first call, a child of the experiment dialog's
// shell), later calls only flush the display. Nothing without a display.
void vTimeLapseCounterShow(const char* text, int total, int value, bool first);
// Unmaps the dialog when it exists.
void vTimeLapseCounterHide();
