/*
 * Derives the size, spacing and wavelength list of the stitched output from an image header and
 * its panel stage positions, and formats them for display. CalcStitchedImageSize drives the work:
 * it reads panel size and spacing, has GetCoords fill raw and turned positions, has find_limits
 * bound the turned ones, then divides the extent by the output spacing. Those three share the
 * record's input stream, and each opens and closes it itself, so none may run while another holds
 * it. FormatDisplays only reads what a successful estimate left in the record.
 */
#include "stitch_estimate.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imwin/imfile.h"

namespace stitchdlg {
namespace {

constexpr double kPi = 3.141592654;

// `format` must hold exactly one %s. A null name prints as nothing, and without a sink the message
// is dropped.
void report(ErrorSink err, const char* format, const char* name) {
    char text[600];
    std::snprintf(text, sizeof text, format, name ? name : "");
    if (err) err(text);
}

// An empty or null name fails before IMOpen is reached. After true, the caller must close the
// stream on each path out.
bool open_input(STC_StitchOptions* o) {
    return o->inputName && o->inputName[0] && IMOpen(o->inStream, o->inputName, "ro") == 0;
}

int floats_per_section(int stream) {
    int ints = 0, floats = 0;
    if (IMRtExHdrSize(stream, &ints, &floats) != 0) return 0;
    return floats;
}

void find_limits(STC_StitchOptions* o, PanelCoords& c, ErrorSink err) {
    if (!open_input(o)) {
        report(err, "iFindMinMaxCoords: unable to open input %s\n", o->inputName);
        return;
    }
    // Without stage values or panels the limits stay as they were, so a new PanelCoords keeps
    // zeros.
    if (floats_per_section(o->inStream) >= 3 && !c.x.empty()) {
        c.minX = c.minY = FLT_MAX;
        c.maxX = c.maxY = -FLT_MAX;
        for (size_t p = 0; p < c.x.size(); ++p) {
            c.minX = std::fmin(c.minX, c.x[p]);
            c.maxX = std::fmax(c.maxX, c.x[p]);
            c.minY = std::fmin(c.minY, c.y[p]);
            c.maxY = std::fmax(c.maxY, c.y[p]);
        }
        std::fprintf(stderr, "Coordinate limits:  (%.2f,%.2f) <-> (%.2f,%.2f)\n", c.minX, c.minY,
                     c.maxX, c.maxY);
    }
    IMClose(o->inStream);
}

}  // namespace

int GetCoords(STC_StitchOptions* o, float rotationDegrees, PanelCoords& c, ErrorSink err) {
    if (!open_input(o)) {
        report(err, "iGetCoords: unable to open input %s\n", o->inputName);
        return 1;
    }
    const int stream = o->inStream;
    if (floats_per_section(stream) < 3) {
        IMClose(stream);
        return 1;
    }
    int nz = 1, nw = 1, nt = 1, np = 1;
    IMRtZWTP2(stream, &nz, &nw, &nt, &np);
    o->inSize[2] = nz;
    o->inSize[3] = nw;
    o->inSize[4] = nt;
    o->inSize[5] = np;
    // A negative count would become a huge size_t, so it is taken as no panels.
    const size_t n = np > 0 ? size_t(np) : 0;
    c.rawX.assign(n, 0.0f);
    c.rawY.assign(n, 0.0f);
    c.x.assign(n, 0.0f);
    c.y.assign(n, 0.0f);
    c.rawMinX = c.rawMinY = FLT_MAX;
    c.rawMaxX = c.rawMaxY = -FLT_MAX;
    for (size_t p = 0; p < n; ++p) {
        double x = 0, y = 0;
        if (IMRtExHdrValueZWTP(stream, 0, 0, 0, int(p), 2, &x) != 0) x = 0;
        if (IMRtExHdrValueZWTP(stream, 0, 0, 0, int(p), 3, &y) != 0) y = 0;
        c.rawX[p] = float(x);
        c.rawY[p] = float(y);
        c.rawMinX = std::fmin(c.rawMinX, c.rawX[p]);
        c.rawMaxX = std::fmax(c.rawMaxX, c.rawX[p]);
        c.rawMinY = std::fmin(c.rawMinY, c.rawY[p]);
        c.rawMaxY = std::fmax(c.rawMaxY, c.rawY[p]);
    }
    c.theta = float(rotationDegrees * kPi / 180.0);
    const double ct = std::cos(double(c.theta)), st = std::sin(double(c.theta));
    for (size_t p = 0; p < n; ++p) {
        // Offsets start at the lowest raw position. Polarity -1 mirrors them below zero: raw X
        // 1000 and 1022.5 give 0 and -22.5, which is why limits are taken again after the turn.
        double dx = double(c.rawX[p] - c.rawMinX) * o->polarity[0];
        double dy = double(c.rawY[p] - c.rawMinY) * o->polarity[1];
        // At 90 degrees an offset of (22.5, 0) lands at about (0, 22.5).
        c.x[p] = float(dx * ct - dy * st);
        c.y[p] = float(dx * st + dy * ct);
    }
    IMClose(stream);
    return 0;
}

int CalcStitchedImageSize(STC_StitchOptions* o, float rotationDegrees, PanelCoords& c,
                          ErrorSink err) {
    if (!open_input(o)) {
        report(err, "iCalcStitchedImageSize: unable to open input %s\n", o->inputName);
        return 1;
    }
    int nx = 0, ny = 0;
    IMRtXY(o->inStream, &nx, &ny);
    o->inSize[0] = nx;
    o->inSize[1] = ny;
    float d[3] = {1, 1, 1};
    IMRtDel2(o->inStream, &d[0], &d[1], &d[2]);
    IMClose(o->inStream);
    o->inPixelSize[0] = d[0] * o->pixelSizeAdjustment[0];
    o->inPixelSize[1] = d[1] * o->pixelSizeAdjustment[1];
    o->inPixelSize[2] = d[2];
    for (int i = 0; i < 3; ++i) o->outPixelSize[i] = o->inPixelSize[i] * o->reduction[i];

    // The result is not needed here: for a file without stage values and a new PanelCoords, the
    // limits stay 0 and the size is that of one panel.
    GetCoords(o, rotationDegrees, c, err);
    find_limits(o, c, err);

    // The last panel's origin plus one unturned panel: 100 px at 0.125 and a largest offset of
    // 22.5 give 12.5 + 22.5 = 35, or 280 columns at reduction 1.
    const double extentX = double(nx) * o->inPixelSize[0] + c.maxX;
    const double extentY = double(ny) * o->inPixelSize[1] + c.maxY;
    // The negated comparisons also reject NaN.
    if (!(c.minX < extentX) || !(c.minY < extentY)) return 1;
    if (!(o->outPixelSize[0] > 0) || !(o->outPixelSize[1] > 0)) return 1;
    // The spacings and stage positions come from the file and a field
    // without range: a size beyond an int is no estimate.
    const double columns = (extentX - c.minX) / o->outPixelSize[0];
    const double rows = (extentY - c.minY) / o->outPixelSize[1];
    // Must precede the casts, since converting a double beyond int is undefined, and the old sizes
    // must survive a rejection.
    if (!(columns < double(INT_MAX)) || !(rows < double(INT_MAX))) return 1;
    o->outSize[0] = int(columns);
    o->outSize[1] = int(rows);
    o->outSize[2] = o->inSize[2];
    o->outSize[4] = o->inSize[4];
    int nw = 0;
    // Packs the selected wavelengths to the front: waves 0 and 2 fill entries 0 and 1.
    for (int w = 0; w < STC_MAX_WAVES; ++w)
        if (o->waveSelected[w]) o->outWaves[nw++] = o->inWaves[w];
    if (nw < 1) return 1;
    o->outSize[3] = nw;
    return 0;
}

DisplayTexts FormatDisplays(STC_StitchOptions* o) {
    char text[200];
    DisplayTexts t;
    // The micro sign as one Latin-1 byte, not UTF-8.
    const char mu = char(181);
    std::snprintf(text, sizeof text, "%d x %d x %d x %d (%.2f Mb/channel)", o->outSize[0],
                  o->outSize[1], o->outSize[2], o->outSize[4],
                  double(STC_fCalcOutputBytes(o)) * 9.5367431640625e-7);
    t.dimensions = text;
    std::snprintf(text, sizeof text, "%.5f %cm x %.5f %cm", double(o->outPixelSize[0]), mu,
                  double(o->outPixelSize[1]), mu);
    t.pixelSize = text;
    const double area =
        double(o->outSize[0]) * o->outPixelSize[0] * double(o->outSize[1]) * o->outPixelSize[1];
    std::snprintf(text, sizeof text, "%.0f %cm2, %.3f mm2", area, mu, area * 1e-6);
    t.area = text;
    return t;
}

int MontageLimit(const STC_StitchOptions* o) {
    if (o->inSize[5] >= 2) return o->inSize[5];
    return o->inSize[2] > o->inSize[4] ? o->inSize[2] : o->inSize[4];
}

// Clamps first, then divides. A count of 0 or 1 leaves `other` alone, which also avoids dividing
// by zero; a cut sets it to 1 beforehand because a limit of 1 skips the division.
bool ApplyMontageCount(int& changed, int& other, int limit) {
    bool cut = false;
    if (changed < 0) changed = 0;
    if (changed > limit) {
        changed = limit;
        other = 1;
        cut = true;
    }
    if (changed > 1) other = limit / changed;
    return cut;
}

// Looks for the sign anywhere in the text, plus first, so a text with both signs gives +1.
float ParsePolarity(const char* text, char axis) {
    if (text && std::strchr(text, '+')) return 1.0f;
    if (text && std::strchr(text, '-')) return -1.0f;
    std::fprintf(stderr, "Invalid %c stage polarity in configuration.\n", axis);
    return 1.0f;
}

bool NeedsBilinear(float reduction, int interpolation) {
    return reduction > 15.0f && interpolation == 0;
}

}  // namespace stitchdlg
