#pragma once
// 3D surface widget on Motif 2.3 and Xlib: a drawing area that shows a
// table data model (rows x columns of values) as a surface or a bar chart,
// with mesh, shading, contours and zones coloured by a distribution of
// levels, a legend of the zone colours, header and footer lines. It draws
// again when the model changes while its window is mapped and repainting is
// on. Printing goes through XrtOutputPostScript of the graph layer.
//
// The viewpoint is fixed. A cell (row i, column j, value z) of an R x C
// model projects to
//     u = j / max(C - 1, 1),  v = i / max(R - 1, 1) x yscale,
//     w = (z - zmin) / (zmax - zmin)  (clamped to 0 ... 1),
//     x' = 0.866 (u - v),     y' = 0.5 (u + v) - 0.8 w,
// and the box of u in 0 ... 1, v in 0 ... yscale, w in 0 ... 1 is scaled
// uniformly and centred into the plot area (the widget less a 10-pixel
// margin, the header lines above, the footer lines below and the legend on
// the right). Row 0 runs along the upper right edge, column 0 along the
// upper left one; w grows upwards. Xrt3dProject gives the pixel.
#include <X11/Intrinsic.h>

#include <cstdio>

#include "ct_platform/graph_widget.h"

namespace table {
class DataModel;
}

// Chart types, zone methods and level distributions.
enum { XRT3D_TYPE_SURFACE = 0, XRT3D_TYPE_BAR = 1 };
enum { XRT3D_ZONE_CONTOURED = 0, XRT3D_ZONE_SMOOTH = 1 };
enum { XRT3D_DISTN_EVEN = 0, XRT3D_DISTN_TABLE = 1 };

Widget Xrt3dCreateSurface(Widget parent, const char* name, ArgList args, Cardinal count);
int Xrt3dIsSurface(Widget w);
// The model shown (NULL: none). The model must outlive the widget or be
// replaced first.
void Xrt3dSetModel(Widget surface, table::DataModel* model);

// Resources. Ints: "xrt3dDrawMesh", "xrt3dDrawShaded", "xrt3dDrawContours",
// "xrt3dDrawZones", "xrt3dZoneMethod", "xrt3dType", "xrt3dLegendShow",
// "xrt3dDistnMethod", "xrt3dNumDistnLevels", "xrt3dXAxisShow",
// "xrt3dYAxisShow", "xrt3dZMinUseDefault", "xrt3dZMaxUseDefault".
// Floats: "xrt3dZMin", "xrt3dZMax", "xrt3dYScale". Texts: "xrt3dHeaderFont",
// "xrt3dFooterFont", "xrt3dLegendFont". Lines: "xrt3dHeaderStrings",
// "xrt3dFooterStrings" (count 0: none). 0 for an unknown name.
int Xrt3dSetInt(Widget surface, const char* resource, int value);
int Xrt3dGetInt(Widget surface, const char* resource);
int Xrt3dSetFloat(Widget surface, const char* resource, double value);
double Xrt3dGetFloat(Widget surface, const char* resource);
int Xrt3dSetText(Widget surface, const char* resource, const char* value);
int Xrt3dSetLines(Widget surface, const char* resource, const char* const* lines, int count);
// The levels of the table distribution, ascending.
void Xrt3dSetDistnTable(Widget surface, const double* levels, int count);

// The zone levels in use (after automatic Z and the distribution) and the
// Z range drawn.
int Xrt3dLevelCount(Widget surface);
double Xrt3dLevel(Widget surface, int level);
void Xrt3dZRange(Widget surface, double* zmin, double* zmax);
// The colour (0xRRGGBB) of zone `level` (0 below the first level), and the
// pixel rectangle of its legend swatch; 0 when there is none.
unsigned long Xrt3dZoneColor(Widget surface, int level);
int Xrt3dLegendSwatch(Widget surface, int level, int* x, int* y, int* width, int* height);
// The pixel of a cell at value z (see the header comment); 0 without a
// model.
int Xrt3dProject(Widget surface, double row, double column, double z, int* x, int* y);

// Repainting off holds redraws back; on redraws once.
void Xrt3dSetRepaint(Widget surface, int on);
void Xrt3dRedraw(Widget surface);
// PostScript of the surface with the layout; 0 or -1.
int Xrt3dOutputPostScript(Widget surface, FILE* file, const XrtPrintOptions* options);
