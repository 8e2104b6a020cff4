// Where every panel goes: the stitch axis, stage positions, their
// transformation, the output geometry, the panel arrangement, TDI detection
// and panel alignment.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imwin/imwin.h"
#include "internal.hpp"

namespace stitch {

// Does nothing when the options are null or verbose is off, so callers need no check of their own.
// The flush makes a line without a newline, such as "Aligning TDI panels...", show up before the
// slow work behind it starts.
void verbose(STC_StitchOptions* o, const char* format, ...) {
    if (!o || !o->verbose) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
    std::fflush(stdout);
}

// A negative count is taken as zero, which gives an empty list and still returns true. On any
// exception the list is cleared, so a caller that sees false never holds half-sized profiles.
bool allocateBorders(Borders& borders, int count, int nx, int ny) {
    try {
        borders.assign(size_t(std::max(count, 0)), PanelBorder{});
        for (PanelBorder& b : borders) {
            b.bottom.assign(size_t(nx), 1.0f);
            b.top.assign(size_t(nx), 1.0f);
            b.left.assign(size_t(ny), 1.0f);
            b.right.assign(size_t(ny), 1.0f);
        }
    } catch (...) {
        borders.clear();
        std::fputs("Unable to allocate memory for border arrays.\n", stderr);
        return false;
    }
    return true;
}

// Resets values but keeps the profile lengths, so one allocation serves several wavelengths. It
// has to run before each new round of collectBorderSums, which adds to whatever the profiles
// already hold.
void initBorders(Borders& borders) {
    for (PanelBorder& b : borders) {
        std::fill(b.bottom.begin(), b.bottom.end(), 1.0f);
        std::fill(b.top.begin(), b.top.end(), 1.0f);
        std::fill(b.left.begin(), b.left.end(), 1.0f);
        std::fill(b.right.begin(), b.right.end(), 1.0f);
        b.valid = 0;
        b.leftNeighbour = b.rightNeighbour = b.upperNeighbour = b.lowerNeighbour = 0;
        b.bottomMean = b.topMean = b.leftMean = b.rightMean = 0;
    }
}

// Positions the stream first and reads only if that worked; both library calls report success as
// 0. The buffer must hold a whole section of nx * ny floats, and its contents are not to be used
// after false.
bool readPanel(STC_StitchOptions* o, int z, int wave, int t, int p, float* buffer) {
    return IMPosnZWTP(o->inStream, z, wave, t, p) == 0 && IMRdSec(o->inStream, buffer) == 0;
}

// Makes the Z or T axis count as the panel axis by relabelling the stream's dimensions. It has to
// come before describeInput, which copies those dimensions into inSize for the later steps.
void rearrangeForStitchAxis(STC_StitchOptions* o) {
    int nz = 1, nw = 1, nt = 1, np = 1, sequence = 0;
    IMRtZWTP(o->inStream, &nz, &nw, &nt, &np, &sequence);
    // 'A' picks the axis from the dimensions: real panels win, then Z if it is strictly longer
    // than T, then T. With nz=5 and nt=5 the result is T; with every count at 1 it is P, which
    // needs no relabelling.
    if (o->stitchAxis == 'A') {
        if (np >= 2)
            o->stitchAxis = 'P';
        else if (nz >= 2 && nz > nt)
            o->stitchAxis = 'Z';
        else if (nt >= 2)
            o->stitchAxis = 'T';
        else
            o->stitchAxis = 'P';
    }
    if (o->stitchAxis == 'P') return;
    if (o->stitchAxis != 'Z' && o->stitchAxis != 'T') {
        std::fprintf(
            stderr,
            "iRearrangeForStitchAxis: internal coding error, %c is an invalid stitch axis.\n",
            o->stitchAxis);
        return;
    }
    if (np != 1) {
        std::fprintf(stderr,
                     "iRearrangeForStitchAxis: changing the stitch axis is only allowed if NP=1 "
                     "(NP=%d)\n",
                     np);
        return;
    }
    // Both tables are indexed by the present sequence number and give the one to use after the
    // axes are swapped. The range check below must stay ahead of the lookups, since only 0 to 8
    // are valid indices.
    static const int byZ[9] = {8, 6, 7, 9, 10, 11, 1, 2, 0};
    static const int byT[9] = {3, 5, 4, 0, 2, 1, 12, 13, 14};
    if (sequence < 0 || sequence > 8) {
        std::fprintf(stderr,
                     "iRearrangeForStitchAxis: unrecognized image sequence (%d). Proceeding "
                     "anyway...\n",
                     sequence);
        return;
    }
    if (o->stitchAxis == 'Z') {
        // The old Z count is passed as the panel count and Z itself shrinks to 1. A chosen Z range
        // would now refer to an axis that has become panels, so it is reset to -1, which
        // calcOutputGeometry reads as the full range.
        IMAlZWTP(o->inStream, 1, nw, nt, nz, byZ[sequence]);
        o->firstZ = o->lastZ = -1;
    } else {
        IMAlZWTP(o->inStream, nz, nw, 1, nt, byT[sequence]);
        o->firstT = o->lastT = -1;
    }
}

// Fills the size, pixel and wavelength fields that the other steps index by. inSize is ordered x,
// y, z, wavelength, time, panel, and getRawCoords sizes its lists from entries 3 and 5, so this
// must run first.
int describeInput(STC_StitchOptions* o) {
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1, np = 1, sequence = 0;
    IMRtXY(o->inStream, &nx, &ny);
    IMRtZWTP(o->inStream, &nz, &nw, &nt, &np, &sequence);
    float d[3] = {1, 1, 1};
    IMRtDel2(o->inStream, &d[0], &d[1], &d[2]);
    int count = 0;
    float waves[32] = {};
    IMRtWav(o->inStream, &count, waves);
    // The wavelength count is capped here because inWaves and waveSelected are walked up to
    // STC_MAX_WAVES; later loops over inSize[3] rely on the cap.
    nw = std::min(nw, STC_MAX_WAVES);
    o->inSize[0] = nx;
    o->inSize[1] = ny;
    o->inSize[2] = nz;
    o->inSize[3] = nw;
    o->inSize[4] = nt;
    o->inSize[5] = np;
    for (int i = 0; i < 3; ++i) o->inPixelSize[i] = d[i];
    for (int i = 0; i < STC_MAX_WAVES; ++i) o->inWaves[i] = i < count ? waves[i] : 0.0f;
    double bias = 0;
    // The header value is used only when the present offset is below 1 and the value read is
    // positive, so an offset of 1 or more set beforehand is kept.
    if (o->offset < 1.0f && IMRtExHdrValueZWT(o->inStream, 0, 0, 0, 14, &bias) == 0 && bias > 0)
        o->offset = float(bias);
    // With no wavelength selected, all those present are switched on; calcOutputGeometry would
    // otherwise stop with a count of zero.
    bool any = false;
    for (int i = 0; i < STC_MAX_WAVES; ++i) any |= o->waveSelected[i] != 0;
    if (!any)
        for (int i = 0; i < nw; ++i) o->waveSelected[i] = 1;
    verbose(o, "Input image sequence=%d, bias=%.2f\n", sequence, double(o->offset));
    verbose(o, "Input image dimensions: %d %d %d %d %d\n", nx, ny, nz, nw, nt);
    verbose(o, "Pixel size: %f %f %f\n", double(d[0]), double(d[1]), double(d[2]));
    return 0;
}

namespace {

// A failed query gives 0, so the callers' minimum-size checks turn it down in the same way as a
// header that is too short.
int floats_per_section(STC_StitchOptions* o) {
    int ints = 0, floats = 0;
    if (IMRtExHdrSize(o->inStream, &ints, &floats) != 0) return 0;
    return floats;
}

// The lists belong to the options and are managed with calloc and free, so anything else that sets
// or releases them must use the same family. Asking for at least one element keeps a null result
// meaning failure even when n is 0.
bool replace(double*& list, size_t n) {
    std::free(list);
    list = static_cast<double*>(std::calloc(n ? n : 1, sizeof(double)));
    return list != nullptr;
}

// Column and row spacing in pixels, automatic values resolved.
void spacings(STC_StitchOptions* o, int& column, int& row) {
    column = o->montageColSpacing;
    row = o->montageRowSpacing;
    // A value below -100000 means automatic; smaller negative spacings are real and make panels
    // overlap. Column 5 with an automatic row gives 5 and 5, and both automatic gives 3 and 3.
    if (column >= -100000 && row < -100000)
        row = column;
    else if (column < -100000 && row < -100000)
        column = row = 3;
    else if (column < -100000)
        column = row;
}

// Needs both the raw and the transformed lists filled for n entries. Panels are numbered from 1
// and run on through the wavelengths, and the table goes to stderr, unlike the lines from verbose.
void print_coords(STC_StitchOptions* o, int n) {
    if (!o->verbose) return;
    std::fprintf(stderr, "\n Panel   Raw X    Raw Y    Trans X    Trans Y\n");
    for (int i = 0; i < n; ++i)
        std::fprintf(stderr, " %5d  %9.2f %9.2f %9.2f %9.2f\n", i + 1, o->rawX[i], o->rawY[i],
                     o->transX[i], o->transY[i]);
    std::fprintf(stderr, "\n");
}

}  // namespace

// Loads one stage position per wavelength and panel, taken from the first Z section and time
// point, and records their limits. It replaces the raw lists, so shifts or a new layout applied to
// them earlier are lost.
int getRawCoords(STC_StitchOptions* o) {
    if (floats_per_section(o) <= 2) {
        std::fputs("Invalid extended header.\n", stderr);
        return 1;
    }
    int nz = 1, nw = 1, nt = 1, np = 1;
    IMRtZWTP2(o->inStream, &nz, &nw, &nt, &np);
    // A mismatch is only reported; the lists still follow inSize, which is what all later code
    // indexes with.
    if (nw * np != o->inSize[3] * o->inSize[5])
        std::fprintf(stderr, "iGetRawCoords: unexpected WP dimensions (%d, %d, %d, %d)\n", nw, np,
                     o->inSize[3], o->inSize[5]);
    const int waves = o->inSize[3], panels = o->inSize[5];
    size_t n = size_t(waves) * size_t(panels);
    if (!replace(o->rawX, n) || !replace(o->rawY, n)) {
        std::fputs("Unable to allocate memory for coordinate lists.\n", stderr);
        return 1;
    }
    o->rawMinX = o->rawMinY = kFloatMax;
    o->rawMaxX = o->rawMaxY = -kFloatMax;
    for (int w = 0; w < waves; ++w)
        for (int p = 0; p < panels; ++p) {
            // Positions are stored wavelength by wavelength. With 3 panels, panel 2 of wavelength
            // 1 is entry 1 * 3 + 2 = 5.
            size_t i = size_t(w) * panels + p;
            double x = 0, y = 0;
            // A position that is no finite number cannot place a panel.
            if (IMRtExHdrValueZWTP(o->inStream, 0, w, 0, p, 2, &x) != 0 || !std::isfinite(x)) {
                std::fprintf(stderr, "Invalid X coordinate from stream %d.\n", o->inStream);
                x = 0;
            }
            if (IMRtExHdrValueZWTP(o->inStream, 0, w, 0, p, 3, &y) != 0 || !std::isfinite(y)) {
                std::fprintf(stderr, "Invalid Y coordinate from stream %d.\n", o->inStream);
                y = 0;
            }
            o->rawX[i] = x;
            o->rawY[i] = y;
            o->rawMinX = std::min(o->rawMinX, x);
            o->rawMaxX = std::max(o->rawMaxX, x);
            o->rawMinY = std::min(o->rawMinY, y);
            o->rawMaxY = std::max(o->rawMaxY, y);
        }
    verbose(o, "Number of panels*wavelengths = %d\n", int(n));
    return 0;
}

// Turns raw positions into transformed ones and then finds their limits. The compact and montage
// layouts also overwrite rawX and rawY, because determinePanelArrangement looks for neighbours in
// the raw lists. Needs getRawCoords to have filled them and inPixelSize to be set.
int calcPanelCoords(STC_StitchOptions* o) {
    const int n = o->inSize[3] * o->inSize[5];
    if (!o->rawX || !o->rawY) return 1;
    if (!replace(o->transX, size_t(n)) || !replace(o->transY, size_t(n))) {
        std::fprintf(stderr, "Unable to allocate memory for coordinate lists (%d).\n", n);
        return 1;
    }
    const double c = std::cos(o->rotation), s = std::sin(o->rotation);
    for (int i = 0; i < n; ++i) {
        // Positions are taken relative to the raw minimum, then mirrored by the polarity and
        // rotated by an angle in radians. Raw X of 100 and 356 with polarity -1 and no rotation
        // become 0 and -256, so transformed values can be negative.
        double a = o->polarity[0] * (o->rawX[i] - o->rawMinX);
        double b = o->polarity[1] * (o->rawY[i] - o->rawMinY);
        o->transX[i] = a * c - b * s;
        o->transY[i] = a * s + b * c;
    }
    print_coords(o, n);
    const double sx = o->inPixelSize[0], sy = o->inPixelSize[1];
    const double W = sx * o->inSize[0], H = sy * o->inSize[1];

    if (o->compactGaps && n > 0) {
        o->connect = 0;
        int cs = 0, rs = 0;
        spacings(o, cs, rs);
        // The pitch is the panel size plus the spacing; multiplying by the reduction makes the
        // spacing count output pixels rather than input ones.
        double column_pitch = W + cs * sx * o->reduction[0];
        double row_pitch = H + rs * sy * o->reduction[1];
        // Finds the smallest real step between columns or rows. Distances up to a fifth of the
        // panel size count as stage jitter within one column or row, and -1 means there is only
        // one, which leaves that axis unscaled.
        auto gap = [&](const double* raw, double size, double pixel) {
            double best = -1;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    double d = std::fabs(raw[i] - raw[j]);
                    if (d > 0.2 * size && (best < 0 || d < best)) best = d;
                }
            if (best < 0) return -1.0;
            // For overlapping panels the step is replaced by a little more than the panel size.
            // With a spacing of 3 and reduction 1 the scale then stays close to 1, so the overlap
            // is not pulled apart.
            if (best < size) best = size + 2 * pixel;
            return best;
        };
        double gx = gap(o->rawX, W, sx), gy = gap(o->rawY, H, sy);
        double scale_x = gx < 0 ? 1.0 : column_pitch / std::max(gx, 1e-30);
        double scale_y = gy < 0 ? 1.0 : row_pitch / std::max(gy, 1e-30);
        const double x0 = o->rawX[0], y0 = o->rawY[0];
        for (int i = 0; i < n; ++i) {
            // Scales about the first panel, which stays put. With 256 um panels at 0, 300 and 600,
            // 0.5 um pixels, spacing 3 and reduction 1, the pitch is 257.5 and the panels land at
            // 0, 257.5 and 515.
            o->rawX[i] = x0 + (o->rawX[i] - x0) * scale_x;
            o->rawY[i] = y0 + (o->rawY[i] - y0) * scale_y;
            o->transX[i] = o->rawX[i];
            o->transY[i] = o->rawY[i];
        }
        verbose(o, "Compacted panel coordinates:\n");
        print_coords(o, n);
    }

    // Runs after the compaction and replaces its positions with a regular grid, so when both
    // options are set the montage layout is the one that counts.
    if (o->montage && n > 0) {
        o->connect = 0;
        int cs = 0, rs = 0;
        spacings(o, cs, rs);
        int rows = o->montageRows, cols = o->montageCols;
        if (rows < 1 && cols < 1) {
            rows = 1;
            int limit = int(std::lround(std::sqrt(double(n)))) - 1;
            for (int d = 2; d <= limit; ++d)
                if (n % d == 0) rows = d;
            cols = n / rows;
        } else if (rows < 1) {
            rows = n / cols;
        } else if (cols < 1) {
            cols = n / rows;
        }
        // Keeps the division and remainder by cols below from dividing by zero, for instance when
        // more rows than panels were asked for and n / rows came out as 0.
        if (rows < 1) rows = 1;
        if (cols < 1) cols = 1;
        if (rows * cols > n)
            std::fputs("Number of montage panels exceeds number of real panels.\n", stderr);
        double column_pitch = o->inSize[0] * sx + cs * sx * o->reduction[0];
        double row_pitch = o->inSize[1] * sy + rs * sy * o->reduction[1];
        const double x0 = o->rawX[0], y0 = o->rawY[0];
        for (int i = 0; i < n; ++i) {
            // Fills the grid row by row in list order, whatever the stage positions were: with 4
            // columns, entry 6 goes to row 1, column 2. Only cols decides the place; rows is used
            // for the check above and stored.
            int r = i / cols, col = i % cols;
            o->rawX[i] = x0 + col * column_pitch;
            o->rawY[i] = y0 + r * row_pitch;
            o->transX[i] = o->rawX[i];
            o->transY[i] = o->rawY[i];
        }
        o->montageRows = rows;
        o->montageCols = cols;
    }

    if (floats_per_section(o) < 3) {
        std::fputs("Invalid extended header.\n", stderr);
        return 1;
    }
    // These limits cover panel origins only. calcOutputGeometry adds one panel width and height to
    // reach the far edge.
    o->outMinX = o->outMinY = kFloatMax;
    o->outMaxX = o->outMaxY = -kFloatMax;
    for (int i = 0; i < n; ++i) {
        o->outMinX = std::min(o->outMinX, o->transX[i]);
        o->outMaxX = std::max(o->outMaxX, o->transX[i]);
        o->outMinY = std::min(o->outMinY, o->transY[i]);
        o->outMaxY = std::max(o->outMaxY, o->transY[i]);
    }
    if (o->verbose)
        std::fprintf(stderr, "Coordinate limits:  (%.2f,%.2f) <-> (%.2f,%.2f)\n", o->outMinX,
                     o->outMinY, o->outMaxX, o->outMaxY);
    return 0;
}

// Sets the pixel sizes, has calcPanelCoords place the panels and derives the output dimensions
// from their limits. The order matters, as the placement uses inPixelSize. It can be called again,
// because the pixel size is read afresh from the stream and the adjustment does not pile up.
int calcOutputGeometry(STC_StitchOptions* o, const char* label) {
    float d[3] = {1, 1, 1};
    IMRtDel2(o->inStream, &d[0], &d[1], &d[2]);
    o->inPixelSize[0] = d[0] * o->pixelSizeAdjustment[0];
    o->inPixelSize[1] = d[1] * o->pixelSizeAdjustment[1];
    o->inPixelSize[2] = d[2];
    for (int i = 0; i < 3; ++i) o->outPixelSize[i] = o->inPixelSize[i] * o->reduction[i];
    if (calcPanelCoords(o) != 0) return 1;
    double extent_x = o->outMaxX + o->inSize[0] * double(o->inPixelSize[0]);
    double extent_y = o->outMaxY + o->inSize[1] * double(o->inPixelSize[1]);
    if (o->outMinX >= extent_x || o->outMinY >= extent_y) {
        std::fputs("Invalid min, max coordinates.\n", stderr);
        return 1;
    }
    // Written as a negated comparison so that a NaN pixel size is refused as well; the test on nx
    // and ny below does the same and also keeps the conversion to int in range.
    if (!(o->outPixelSize[0] > 0) || !(o->outPixelSize[1] > 0)) {
        std::fputs("Invalid min, max coordinates.\n", stderr);
        return 1;
    }
    // Two 512-pixel panels of 0.5 um pixels at 0 and 256 um reach to 256 + 256 = 512 um, which at
    // reduction 1 gives 1024 output pixels.
    double nx = (extent_x - o->outMinX) / o->outPixelSize[0];
    double ny = (extent_y - o->outMinY) / o->outPixelSize[1];
    if (!(nx < 2147483647.0) || !(ny < 2147483647.0)) {
        std::fputs("Invalid min, max coordinates.\n", stderr);
        return 1;
    }
    // A size a float rounding short of a whole number of pixels (0.1 um
    // pixels) would drop the last column or row of panels: take it whole.
    o->outSize[0] = int(nx + 1e-3);
    o->outSize[1] = int(ny + 1e-3);
    o->outSize[5] = 1;
    // A negative first or last index stands for the start or end of the input axis, and both ends
    // are included: 2 to 4 gives 3 sections.
    int first_z = o->firstZ < 0 ? 0 : o->firstZ,
        last_z = o->lastZ < 0 ? o->inSize[2] - 1 : o->lastZ;
    int first_t = o->firstT < 0 ? 0 : o->firstT,
        last_t = o->lastT < 0 ? o->inSize[4] - 1 : o->lastT;
    o->outSize[2] = last_z + 1 - first_z;
    o->outSize[4] = last_t + 1 - first_t;
    int count = 0, selected = 0;
    // Packs the selected wavelengths together, so output wavelength numbers differ from input ones
    // as soon as one is left out.
    for (int w = 0; w < o->inSize[3]; ++w)
        if (o->waveSelected[w]) o->outWaves[count++] = o->inWaves[w];
    for (int w = 0; w < STC_MAX_WAVES; ++w) selected += o->waveSelected[w] && w < o->inSize[3];
    if (selected != count) {
        std::fputs("Internal error determining number of wavelengths.\n", stderr);
        return 1;
    }
    if (count < 1) {
        std::fputs("Invalid number of wavelengths.\n", stderr);
        return 1;
    }
    o->outSize[3] = count;
    verbose(o, "Output image dimensions: %d %d %d %d %d (%s)\n", o->outSize[0], o->outSize[1],
            o->outSize[2], o->outSize[3], o->outSize[4], label);
    return 0;
}

// Works out the grid and each panel's neighbours from the raw positions of one wavelength. Either
// border list may be null, and the neighbour fields are only written where one is found, so they
// should be zero on entry. Needs a completely filled grid; otherwise it returns 1.
int determinePanelArrangement(STC_StitchOptions* o, int wave, Borders* sums, Borders* factors,
                              Arrangement& a) {
    const int panels = o->inSize[5];
    const double W = o->inSize[0] * double(o->inPixelSize[0]);
    const double H = o->inSize[1] * double(o->inPixelSize[1]);
    if (W < 0.000001 || H < 0.000001) {
        std::fputs("iDeterminePanelArrangement: invalid panel width and/or height.\n", stderr);
        return 1;
    }
    const double* X = o->rawX + size_t(wave) * panels;
    const double* Y = o->rawY + size_t(wave) * panels;
    double min_x = kFloatMax, max_x = -kFloatMax, min_y = kFloatMax, max_y = -kFloatMax;
    for (int p = 0; p < panels; ++p) {
        min_x = std::min(min_x, X[p]);
        max_x = std::max(max_x, X[p]);
        min_y = std::min(min_y, Y[p]);
        max_y = std::max(max_y, Y[p]);
    }
    // Rounds the span to whole panel widths and adds one. Panels 256 um wide at 0 and 230 um give
    // 230 / 256 + 1.5 = 2.4, so 2 columns.
    a.columns = std::max(1, int((max_x - min_x) / W + 1.5));
    a.rows = std::max(1, int((max_y - min_y) / H + 1.5));
    if (a.columns * a.rows != panels) {
        std::fprintf(stderr, "Panel col/row counting problem (found %dx%d=%d, expected %d).\n",
                     a.columns, a.rows, a.columns * a.rows, panels);
        return 1;
    }
    verbose(o, "Scanning for boundary panels...");
    const double px = o->polarity[0], py = o->polarity[1];
    const double sx = o->inPixelSize[0], sy = o->inPixelSize[1];
    double sum_x = 0, sum_y = 0;
    int n_x = 0, n_y = 0;
    // The neighbour is kept as an index offset, so panel 4 with panel 5 on its right stores +1. As
    // a panel is never compared with itself, 0 is free to mean no neighbour.
    auto store = [&](int i, int PanelBorder::*side, int offset) {
        if (sums && i < int(sums->size())) (*sums)[size_t(i)].*side = offset;
        if (factors && i < int(factors->size())) (*factors)[size_t(i)].*side = offset;
    };
    for (int i = 0; i < panels; ++i)
        for (int j = 0; j < panels; ++j) {
            if (i == j) continue;
            double dx = X[i] - X[j], dy = Y[i] - Y[j];
            // Each value is the distance from the position where panel j would just adjoin panel i
            // on that side, with the polarity deciding which stage direction is right or up. It
            // serves both as the neighbour test, within a fifth of a panel, and as the overlap
            // that is averaged.
            double r = std::fabs(dx + px * W + sx), l = std::fabs(dx - px * W + sx);
            double u = std::fabs(dy + py * H + sy), b = std::fabs(dy - py * H + sy);
            if (r < 0.2 * W && std::fabs(dy) < 0.2 * H) {
                store(i, &PanelBorder::rightNeighbour, j - i);
                sum_x += r;
                ++n_x;
            }
            if (l < 0.2 * W && std::fabs(dy) < 0.2 * H) {
                store(i, &PanelBorder::leftNeighbour, j - i);
                sum_x += l;
                ++n_x;
            }
            if (std::fabs(dx) < 0.2 * W && u < 0.2 * H) {
                store(i, &PanelBorder::upperNeighbour, j - i);
                sum_y += u;
                ++n_y;
            }
            if (std::fabs(dx) < 0.2 * W && b < 0.2 * H) {
                store(i, &PanelBorder::lowerNeighbour, j - i);
                sum_y += b;
                ++n_y;
            }
        }
    if (o->verbose && sums) {
        std::printf("Adjacent Panel Offsets (Left, Right, Upper, Lower):");
        for (int p = 0; p < panels && p < int(sums->size()); ++p) {
            const PanelBorder& pb = (*sums)[size_t(p)];
            std::printf("  Panel %2d:  %+3dL  %+3dR  %+3dU  %+3dB\n", p, pb.leftNeighbour,
                        pb.rightNeighbour, pb.upperNeighbour, pb.lowerNeighbour);
        }
    }
    // A single row or column has no pairs in one direction, and its overlap is then 0 instead of a
    // division by zero. For 256 um panels 230 um apart with 0.5 um pixels, the pair gives 26.5 and
    // 25.5, a mean of 26 um or 52 pixels.
    a.meanOverlapX = n_x ? sum_x / n_x : 0;
    a.meanOverlapY = n_y ? sum_y / n_y : 0;
    a.overlapX = int(a.meanOverlapX / sx + 0.5);
    a.overlapY = int(a.meanOverlapY / sy + 0.5);
    verbose(o, "Panel width/height: %.3f %.3f\n", W, H);
    verbose(o, "Average panel overlap: Hor %.4f %d (n=%d), Ver %.4f %d (n=%d)\n", a.meanOverlapX,
            a.overlapX, n_x, a.meanOverlapY, a.overlapY, n_y);
    return 0;
}

// Changes tdi only when automatic detection is on and it is not already set, so an explicit choice
// stands.
void detectTdiPanels(STC_StitchOptions* o) {
    if (!o->autoTdi || o->tdi) return;
    int nx = 0, ny = 0;
    if (IMRtXY(o->inStream, &nx, &ny) != 0) {
        std::fputs(
            "Error getting information about input stream.  Unable to determine presence of "
            "TDI panels.\n",
            stderr);
        return;
    }
    // Judges by shape alone: 2048 x 512 and 512 x 800 count as TDI, while 1024 x 512 does not,
    // since the comparison is strict.
    o->tdi = (nx > 2 * ny || ny > 1.5 * nx) ? 1 : 0;
    verbose(o, "Automatic detection of TDI panels: %s...\n", o->tdi ? "TRUE" : "FALSE");
}

// Adds the outer rows and columns of one panel to its profiles, then averages them and sets the
// means. Row 0 is the bottom and row ny - 1 the top. The profiles must have nx and ny entries, and
// need initBorders between calls, because a further call would add to finished averages.
void collectBorderSums(PanelBorder& b, const float* panel, int nx, int ny, int depth) {
    // The depth is held between 1 and the smaller panel side, so the rows and columns counted back
    // from the far edge stay inside the panel.
    depth = std::max(1, std::min({depth, nx, ny}));
    for (int x = 0; x < nx; ++x) {
        double bottom = 0, top = 0;
        for (int r = 0; r < depth; ++r) {
            bottom += panel[size_t(r) * nx + x];
            top += panel[size_t(ny - 1 - r) * nx + x];
        }
        b.bottom[size_t(x)] += float(bottom);
        b.top[size_t(x)] += float(top);
    }
    for (int y = 0; y < ny; ++y) {
        double left = 0, right = 0;
        for (int c = 0; c < depth; ++c) {
            left += panel[size_t(y) * nx + c];
            right += panel[size_t(y) * nx + (nx - 1 - c)];
        }
        b.left[size_t(y)] += float(left);
        b.right[size_t(y)] += float(right);
    }
    auto finish = [&](std::vector<float>& v, double& mean) {
        double s = 0;
        for (float& x : v) {
            if (depth > 1) x /= float(depth);
            // Values that are near zero or negative are replaced by 1, and the mean is taken after
            // that, so it matches the stored profile.
            if (x < 0.0001f) x = 1.0f;
            s += x;
        }
        mean = v.empty() ? 0 : s / double(v.size());
    };
    finish(b.bottom, b.bottomMean);
    finish(b.top, b.topMean);
    finish(b.left, b.leftMean);
    finish(b.right, b.rightMean);
}

// Corrects the raw positions and then recomputes the transformed ones. Shifts come from a text
// file if there is one, otherwise from matching the edges of TDI panels. outSize still holds the
// preliminary size afterwards, so calcOutputGeometry has to be called again for the final one.
void alignPanels(STC_StitchOptions* o) {
    if (!o->alignPanels) return;
    const int nx = o->inSize[0], ny = o->inSize[1], panels = o->inSize[5];
    const int n = o->inSize[3] * panels;
    std::vector<double> shift_x(size_t(std::max(n, 0)), 0.0), shift_y(size_t(std::max(n, 0)), 0.0);
    getRawCoords(o);
    // Needed before the arrangement is determined, since this sets the pixel sizes that panel
    // widths, heights and tolerances are built from.
    calcOutputGeometry(o, "Preliminary");
    verbose(o, "Determining panel arrangement before alignment...");
    Borders sums, factors;
    Arrangement a;
    if (!allocateBorders(sums, panels, nx, ny) || !allocateBorders(factors, panels, nx, ny) ||
        determinePanelArrangement(o, 0, &sums, &factors, a) != 0) {
        std::fputs("Disabling panel alignment due to panel arrangement problems.\n", stderr);
        o->alignPanels = 0;
        return;
    }
    detectTdiPanels(o);
    // When this file opens, nothing is measured. Line i holds the X and Y shift in pixels for
    // entry i of the raw lists, wavelength by wavelength; a line that does not parse still uses up
    // its entry. The values are added directly, without the running totals or polarity used for
    // measured shifts.
    if (FILE* f = std::fopen("stitch_panel_shifts.txt", "r")) {
        verbose(o, "Determining panel shifts (all images)...");
        char line[64];
        for (int i = 0; i < n && std::fgets(line, sizeof line, f); ++i) {
            double sx = 0, sy = 0;
            if (std::sscanf(line, "%lf %lf", &sx, &sy) != 2) continue;
            if (std::fabs(sx) > 0.01) o->rawX[i] += sx * o->inPixelSize[0];
            if (std::fabs(sy) > 0.01) o->rawY[i] += sy * o->inPixelSize[1];
        }
        std::fclose(f);
        calcPanelCoords(o);
        return;
    }
    if (o->tdi) {
        verbose(o, "Aligning TDI panels...");
        std::vector<float> buffer;
        try {
            buffer.resize(size_t(nx) * ny);
        } catch (...) {
            std::fputs("Unable to allocate memory for image buffer.\n", stderr);
            return;
        }
        int k = 0;
        for (int w = 0; w < o->inSize[3]; ++w) {
            if (!o->waveSelected[w]) continue;
            initBorders(sums);
            if (determinePanelArrangement(o, k, &sums, nullptr, a) != 0) {
                std::fputs("Unable to determine panel arrangement.\n", stderr);
                ++k;
                continue;
            }
            // A panel that cannot be read keeps its flat profile of 1.0 and valid 0, and the loop
            // goes on with the rest.
            for (int p = 0; p < panels; ++p)
                if (readPanel(o, 0, w, 0, p, buffer.data())) {
                    collectBorderSums(sums[size_t(p)], buffer.data(), nx, ny, 1);
                    sums[size_t(p)].valid = 1;
                }
            for (int p = 0; p < panels; ++p) {
                int L = sums[size_t(p)].leftNeighbour;
                size_t base = size_t(w) * panels;
                // A panel without a left neighbour keeps the shift its right
                // neighbour found for it.
                if (L == 0) continue;
                shift_x[base + size_t(p + L)] = 0;
                shift_y[base + size_t(p + L)] = 0;
                int q = p + L;
                double best = -kFloatMax;
                int best_shift = 0;
                // Tries five vertical shifts, comparing row r of this panel's left edge with row r
                // - s of the neighbour's right edge. At s = 2, row 5 meets row 3. Rows that fall
                // outside are skipped, and dividing by the count keeps larger shifts from losing
                // just for having fewer pairs.
                for (int s = -2; s <= 2; ++s) {
                    double sum = 0;
                    int count = 0;
                    for (int r = 0; r < ny; ++r) {
                        int rq = r - s;
                        if (rq < 0 || rq >= ny) continue;
                        double av = sums[size_t(p)].left[size_t(r)] - o->offset;
                        double bv = sums[size_t(q)].right[size_t(rq)] - o->offset;
                        ++count;
                        // Only rows where both edges rise above the offset add to the score;
                        // without this, two values below it would multiply to a positive match.
                        // The other rows still count in the average.
                        if (av > 0 && bv > 0) sum += av * bv;
                    }
                    double xcorr = count ? sum / count : 0;
                    verbose(o, "Panel %3d vs %3d, Wave=%d, Shift=%3d,\tXCorr=%8.6e\n", p, q, w, s,
                            xcorr);
                    if (xcorr > best) {
                        best = xcorr;
                        best_shift = s;
                    }
                }
                // A weak best score is taken as no shift. With no signal every shift scores 0 and
                // the strict comparison keeps the first, -2, which this resets to 0.
                shift_y[base + size_t(q)] = best < 8000 ? 0 : best_shift;
                verbose(o, "Panels %3d vs %3d, Wave=%d, Panel %3d shifts (%6.2f, %6.2f)\n", p, q, w,
                        q, shift_x[base + size_t(q)], shift_y[base + size_t(q)]);
            }
            ++k;
        }
    }
    // Shifts add up along the panel order, so each one also moves all later panels of its
    // wavelength: shifts of 1, 0 and -2 move the panels by 1, 1 and -1 pixels. Without measured
    // shifts the totals are zero and the positions stay as they were.
    for (int w = 0; w < o->inSize[3]; ++w) {
        double run_x = 0, run_y = 0;
        for (int p = 0; p < panels; ++p) {
            size_t i = size_t(w) * panels + p;
            if (std::fabs(shift_x[i]) > 0.01) run_x += shift_x[i];
            if (std::fabs(shift_y[i]) > 0.01) run_y += shift_y[i];
            // The shifts are in image pixels: the stage moves by the polarity
            // times them, so the strip follows its content at either polarity.
            o->rawX[i] += o->polarity[0] * run_x * o->inPixelSize[0];
            o->rawY[i] += o->polarity[1] * run_y * o->inPixelSize[1];
        }
    }
    calcPanelCoords(o);
}

}  // namespace stitch
