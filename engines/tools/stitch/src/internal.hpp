#pragma once
// What the stitch engine's steps share inside the library.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "stitch/stitch.h"

namespace stitch {

constexpr double kFloatMax = 3.4028234663852886e38;

// One panel's border profiles (bottom and top rows per column, left and
// right columns per row), its neighbours as index offsets and the means.
struct PanelBorder {
    int valid = 0;
    std::vector<float> bottom, top, left, right;
    int leftNeighbour = 0, rightNeighbour = 0, upperNeighbour = 0, lowerNeighbour = 0;
    double bottomMean = 0, topMean = 0, leftMean = 0, rightMean = 0;
};

using Borders = std::vector<PanelBorder>;

// Allocates `count` borders for panels of nx x ny, every profile value 1.0.
bool allocateBorders(Borders& borders, int count, int nx, int ny);
void initBorders(Borders& borders);

// Panel geometry (panel positions and output geometry).
void rearrangeForStitchAxis(STC_StitchOptions* o);
int describeInput(STC_StitchOptions* o);
int getRawCoords(STC_StitchOptions* o);
int calcPanelCoords(STC_StitchOptions* o);
int calcOutputGeometry(STC_StitchOptions* o, const char* label);
struct Arrangement {
    int overlapX = 0, overlapY = 0;  // pixels
    int columns = 0, rows = 0;
    double meanOverlapX = 0, meanOverlapY = 0;  // um
};
int determinePanelArrangement(STC_StitchOptions* o, int wave, Borders* sums, Borders* factors,
                              Arrangement& arrangement);
void detectTdiPanels(STC_StitchOptions* o);
// Reads panel (z, wave, t, p) of the input as floats; false on a failure.
bool readPanel(STC_StitchOptions* o, int z, int wave, int t, int p, float* buffer);

// Panel flattening and background.
struct FlattenerResult {
    double smallestOffset = 0, largestOffset = 0;
};
int makePanelFlattener(STC_StitchOptions* o, std::vector<float>& flattener,
                       std::vector<double>& offsets, int nx, int ny, int wave,
                       const std::vector<float>& photosensor, FILE* log, FlattenerResult& result,
                       float& progress, float total, float reference);
void applyFlattener(STC_StitchOptions* o, float* panel, const std::vector<float>& flattener, int nx,
                    int ny, float add);
int darkBorderScore(STC_StitchOptions* o, const std::vector<double>& profile);

// Panel alignment before the output size is fixed.
void alignPanels(STC_StitchOptions* o);
// Border sums of one panel, `depth` rows or columns deep.
void collectBorderSums(PanelBorder& b, const float* panel, int nx, int ny, int depth);

// Output intensities, filters and section writing.
struct SectionContext {
    float* plane;
    const float* weights;       // or none
    const signed char* counts;  // or none
    int width, height;
    int outZ, outWave, outT;  // output section
    int wave;                 // input wavelength
    double value1;            // extended-header value 1 of the first panel
    double* waveMin;
    double* waveMax;
    double* waveMeanSum;
    float* progress;
    float total;
};
int writeSection(STC_StitchOptions* o, SectionContext& s);

// Side files in the temporary folder: opened without following links and
// only when absent or a regular file of the user's own; none otherwise.
FILE* openSideFile(const char* name);
// A text file at `path`, emptied, under the same rule as the side files.
FILE* openPlainFile(const std::string& path);
std::string sideFilePath(const char* name);
// Writes the side file `name` whole through `fill` (a temporary beside it,
// then renamed over it); false, and the old file left as it was, when a link
// or another's file is there or anything fails.
bool writeSideFile(const char* name, const std::function<bool(FILE*)>& fill);

// Verbose lines go to the standard output.
void verbose(STC_StitchOptions* o, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace stitch
