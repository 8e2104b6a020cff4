#pragma once
// A tool window's status line: one printf-style setter that formats into the
// line's buffer (cut to its capacity) and refreshes its field.
#include <X11/Intrinsic.h>

// The field and its buffer of `capacity` bytes (room for capacity - 1
// characters). The field is read through `field` at every call, so a window
// built later or rebuilt is followed; while it is NULL only the buffer is
// written.
void vSetStatusTextField(Widget* field, char* buffer, int capacity);
void vSetStatusText(const char* format, ...) __attribute__((format(printf, 1, 2)));
