#pragma once
// Channel input shared by the colocalization tools: reloading a channel's
// plot bounds when its wavelength changes, and picking a channel's
// threshold as the mean of a box under the pointer on the input window.

// Loads wavelength `wave`'s minimum and maximum of the image on `stream`
// into *plotMin and *plotMax and refreshes form group `group`.
void ColocChannelChanged(int stream, int wave, float* plotMin, float* plotMax, int group);

// Arms the pick on the window of `stream`: from a button-1 press, while the
// button is held and at release, *threshold becomes the integer part of the
// mean of the box x box pixels of wavelength `wave` around the pointer
// (shifted to lie inside the section; a box below 1 takes one pixel). The
// box is drawn on the window while held; `group` is refreshed each time.
void ColocPickBackground(int stream, int wave, int box, float* threshold, int group);

// Disarms the pick and removes its box.
void ColocStopBackground(int stream);

// The integer part of the mean of the d x d box around (px, py) in a
// section of nx x ny; *x0, *y0 get the box's first corner.
int ColocBoxMean(const float* section, int nx, int ny, int px, int py, int d, int* x0, int* y0);
