#pragma once
// Stitch dialog's own estimate of the stitched image: panel coordinates
// from the stage positions, output sizes and spacing, and the display
// texts. Independent of the engine's run; writes the record's geometry
// fields so that the display and the engine agree.

#include <string>
#include <vector>

#include "stitch/stitch.h"

namespace stitchdlg {

struct PanelCoords {
    std::vector<float> rawX, rawY, x, y;  // raw stage and transformed positions
    float rawMinX = 0, rawMaxX = 0, rawMinY = 0, rawMaxY = 0;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;  // transformed limits, kept when unknown
    float theta = 0;                               // radians
};

// Errors reported by the estimate go to this sink (a dialog in the program).
using ErrorSink = void (*)(const std::string& message);

// Panel coordinates of `o->inputName` for a rotation in degrees and the
// record's polarities. 0 on success, 1 without an input or coordinates.
int GetCoords(STC_StitchOptions* o, float rotationDegrees, PanelCoords& c, ErrorSink err);

// The size estimate: spacing, coordinates, limits, output sizes and
// wavelengths. 0 on success, 1 when it gave up (sizes kept).
int CalcStitchedImageSize(STC_StitchOptions* o, float rotationDegrees, PanelCoords& c,
                          ErrorSink err);

struct DisplayTexts {
    std::string dimensions, pixelSize, area;
};
DisplayTexts FormatDisplays(STC_StitchOptions* o);

// Montage counts: the limit for the input, and the rule applied when one
// count changes. Returns true when the count was cut to the limit.
int MontageLimit(const STC_StitchOptions* o);
bool ApplyMontageCount(int& changed, int& other, int limit);

// Polarity setting text: +1 for "+", -1 for "-"; otherwise the message for
// `axis` ('X' or 'Y') on standard error and +1.
float ParsePolarity(const char* text, char axis);

// The reduction above which nearest-neighbour interpolation is replaced.
bool NeedsBilinear(float reduction, int interpolation);

}  // namespace stitchdlg
