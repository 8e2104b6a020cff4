#pragma once
// A horizontal thumb wheel on a Motif drawing area: an integer value in
// [minimum, maximum] that a button-1 drag turns, one increment for every
// `sensitivity` pixels of horizontal movement (rightwards raises it). The
// wheel shows one of four pictures by the value (turning steps through
// them) once all four are loaded, else draws its own ridges.
#include <X11/Intrinsic.h>

typedef void (*XrtThumbWheelCallback)(Widget wheel, void* client, int value);

// Makes a drawing area made elsewhere (a form's layout) a thumb wheel with
// the value 0 clamped into the range; 1, or 0 when it is none or the range
// is empty.
int XrtAdoptThumbWheel(Widget drawing_area, int minimum, int maximum, int increment,
                       int sensitivity);
int XrtIsThumbWheel(Widget w);
// Sets the value clamped to the range and redraws; the callback is not
// called. Returns the value set.
int XrtThumbWheelSetValue(Widget wheel, int value);
int XrtThumbWheelGetValue(Widget wheel);
// Called with the new value whenever a drag changes it.
void XrtThumbWheelSetValueCallback(Widget wheel, XrtThumbWheelCallback fn, void* client);
// Reads the four XPM files as the wheel's pictures; a file that fails
// prints "Xpm Failed for file %s\n". 1 when all four loaded, else 0 and the
// wheel keeps drawing its ridges.
int XrtThumbWheelLoadPictures(Widget wheel, const char* const files[4]);
