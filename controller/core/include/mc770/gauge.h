#pragma once
// The gauge slide calibration's building blocks: point lists, rotation and
// scale estimates, the stepping angle, outlier rejection and the gauge
// coordinate file.

#include <cstdio>

#include "mc770/gauge_list.h"

// The settings of one gauge scan (lengths in micrometres, pixel quantities
// in binned pixels).
struct GaugeScanParams {
    int gaugeType;                    // 0 single spot, 1 spot grid
    int gridColumns, gridRows;        // spots on the slide
    double pitchX, pitchY;            // spot pitch
    double spotSize;                  // spot diameter
    double roiSizeX, roiSizeY;        // sub-spot region size
    int roiWidth, roiHeight;          // the same in pixels
    int slideColumns, slideRows;      // slide positions scanned
    int stepSpotsX, stepSpotsY;       // stepping positions per axis
    double startX, startY;            // pixel where spot A is placed
    double slideStepX, slideStepY;    // stage move between slide positions
    double stepSizeX, stepSizeY;      // stage move between stepping positions
    int subSpotRows, subSpotColumns;  // grid spots in one field of view
    int subSpotCount;
    double rotation;  // radians
    double scaleX, scaleY;
    double precision;
    double motorScale[3];    // the distance scaling's motor part per axis
    double opticalScale[3];  // and its optical part
};

extern "C" {

// Creates *list when null and gives it `capacity` empty slots; 1 when memory
// fails (the list is then left as it was).
int GAUGE_iCreateList(GaugePointList** list, int capacity, const char* type, const char* short_name,
                      const char* role);
// Closes the list's file and frees it; clears *list. 1 when there was none.
int GAUGE_iFreeList(GaugePointList** list);
// Appends an included point; the caller keeps count below capacity.
int GAUGE_iAddPoint(GaugePointList* list, int id, double x, double y, double z, double value);
// Appends a_i + b_j with b_j's id and value.
int GAUGE_iAddOffsetPoint(GaugePointList* out, const GaugePointList* a, int i,
                          const GaugePointList* b, int j);
// Empties `out`, then appends a_i + b_j for every pair of equal ids while
// `out` has room.
int GAUGE_iCombineLists(GaugePointList* out, const GaugePointList* a, const GaugePointList* b);

// The centroid of the brightest spot in the search area: the 4 x 4 block of
// largest sum on a 3-pixel grid, then the pixels of a window around it above
// halfway between the blocks' mean and maximum top-left pixel, weighted by
// their excess. 1 with the search start when no pixel weighs in.
int GAUGE_iFindSpotCentroid(const unsigned short* image, int nx, int ny, int x_start, int x_end,
                            int y_start, int y_end, int window_width, int window_height, double* x,
                            double* y);
// Rotates the positions about the first one by `angle` and divides the
// displacements by the scales (a scale of 0 collapses the axis).
void GAUGE_vRotateScaleList(double (*positions)[3], int count, double angle, double x_scale,
                            double y_scale);
// The rotation and scales taking the displacements of `expected` onto those
// of `measured`; angle 0 and scales 1 for fewer than 3 points, a scale not
// above 0.25 reported as 1.
int GAUGE_iFitRotationScale(const double (*expected)[3], const double (*measured)[3], int count,
                            double* angle, double* x_scale, double* y_scale);
// The length-weighted mean angle between the measured and expected
// stepping directions over rows of alternating lengths; 0 with "Invalid
// stepping coordinate list.\n" when a row does not start within `tolerance`
// of the previous row's start.
int GAUGE_iSteppingAngle(const double (*expected)[3], const double (*measured)[3], int first_row,
                         int second_row, int count, double tolerance, double* angle);
// Excludes the pairs whose distance after conversion with `table` lies more
// than `threshold` deviations above the mean; 1 for fewer than 2 points or a
// spread below 1e-7 (nothing is excluded).
int GAUGE_iRejectOutliers(int table, GaugePointList* expected, GaugePointList* measured,
                          double threshold);

// Prints the average and largest errors between the measured and the
// expected positions of the included points, the expected ones converted
// with `table` when `convert` is set (then also the pair errors of the round
// trip and, when the expected list has a file, one row per point). Prints
// only when `log` is open; lines go to the console and the log. 1 when the
// table cannot be had.
int GAUGE_iReportErrors(int convert, int table, GaugePointList* expected,
                        const GaugePointList* measured, std::FILE* log, int header,
                        const char* title);
// Prints the formatted line as a message and appends it to `log` when one is
// open. Returns 0.
int GAUGE_iPrintAndLog(std::FILE* log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The search regions of the scan's sub-spots: each spot position rotated
// about the first by the scan's rotation, +- half the region size in pixels,
// clamped to the nx x ny image (a clamped region is reported). Returns 0.
int GAUGE_iSetSubSpotRois(const double* spot_x, const double* spot_y, int nx, int ny,
                          double pixel_x, double pixel_y, double* x_starts, double* x_ends,
                          double* y_starts, double* y_ends, const GaugeScanParams* params);
// Opens the gauge log for appending (under the controller's log folder,
// else at the root folder) and writes the scan's settings, with `fit` also
// table `table`'s best-fit parameters. The log stays open for the caller.
// 1 when no log could be opened or the table cannot be had, else 0.
int GAUGE_iOpenGaugeLog(std::FILE** log, const GaugeScanParams* params, const GaugePointList* list,
                        double pixel_x, double pixel_y, int fit, double residual, int table);

// Appends a block with the lists' rows to the coordinate file, creating it
// under the controller's log folder when `list` has none; the measured list
// shares the file. A file that cannot be created is skipped.
void GAUGE_vWriteCoordFile(GaugePointList* list, GaugePointList* measured, int head);
// Writes the head of a point table into the list's coordinate file, if it
// has one.
void GAUGE_vWriteCoordTableHeader(const GaugePointList* list);
// Reads the block of `type` from the coordinate file `name` into new
// expected and measured lists (the measured points carry `measured_value`).
// A missing file or block leaves the lists untouched. Returns 0.
int GAUGE_iReadCoordFile(GaugePointList** expected, GaugePointList** measured, const char* name,
                         const char* type, const char* short_name, double measured_value);

}  // extern "C"
