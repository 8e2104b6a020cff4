#pragma once
// Linear gauges on Motif 2.3 and Xlib: a vertical or horizontal scale of
// ticks and labels beside a canvas. The scale runs from its minimum to its
// maximum (bottom to top, or left to right); ticks fall at the tick offset
// plus whole steps of a round size (about one per 40 pixels) and are
// labelled with their distance from the offset, with the tick precision's
// decimals. Ticks run from the edge facing the canvas (the right edge of a
// vertical gauge, the top of a horizontal one) for 8 x the outer extent
// pixels; labels lie beyond them. The inner and label extents are kept.
#include <X11/Intrinsic.h>

#include <string>

Widget XrtCreateLinearGauge(Widget parent, const char* name, int vertical, ArgList args,
                            Cardinal count);
// Makes a drawing area made elsewhere (a form's layout) a gauge; 1, or 0
// when it is none.
int XrtAdoptLinearGauge(Widget drawing_area, int vertical);
int XrtIsLinearGauge(Widget w);
void XrtGaugeSetScale(Widget gauge, double minimum, double maximum);
void XrtGaugeGetScale(Widget gauge, double* minimum, double* maximum);
// Decimals of the labels (-1: as many as the step needs).
void XrtGaugeSetPrecision(Widget gauge, int decimals);
void XrtGaugeSetTickOffset(Widget gauge, double offset);
// Labels' colour (an X colour name) and the tick extents.
void XrtGaugeSetTickColor(Widget gauge, const char* color);
void XrtGaugeSetTickExtents(Widget gauge, double label, double inner, double outer);
// The ticks of the current scale and size: value, pixel along the gauge
// and label.
int XrtGaugeTickCount(Widget gauge);
int XrtGaugeTick(Widget gauge, int tick, double* value, int* pixel, std::string* label);
