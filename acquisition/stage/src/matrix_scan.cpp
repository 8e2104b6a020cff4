// Plate scans: the MATRIX_SCAN fields, the field matrix around a well
// centre, the keyword and the bounds check before a plate-scan experiment.

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "stage/panels.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage/stage_points.h"
#include "stage/stage_view.h"
#include "stage_internal.hpp"

namespace {

// One parsed MATRIX_SCAN line.
struct MatrixScan {
    int rows = 0, cols = 0;
    float hspacing = 0, vspacing = 0;
    int pattern = 0, af_method = 0, af_mode = 0, af_channel = 0;
    float af_exposure = 0;
    int af_binning = 0;
    float af_long = 0, af_short = 0;
    int nz = 0;
    // The -1 starts match what the parser returns when these two fields are absent. A zxi above
    // zero selects the SCANZXI2 form in scan_line, so -1 leaves the sectioned SCANZWT form in
    // force.
    float zstep = -1, zxi = -1;
    int field2 = 0, field3 = 0, channel_value = 0, channels = 0;
    // The parser cuts the channel count to MATRIX_SCAN_MAX_CHANNELS before it fills these arrays,
    // so a line that names more channels cannot write past their ends.
    int ex[MATRIX_SCAN_MAX_CHANNELS] = {}, em[MATRIX_SCAN_MAX_CHANNELS] = {},
        nd[MATRIX_SCAN_MAX_CHANNELS] = {}, last[MATRIX_SCAN_MAX_CHANNELS] = {};
    float exposure[MATRIX_SCAN_MAX_CHANNELS] = {};
};

// Lets a caller of the parser pass null for a result it does not want.
template <typename T>
void put(T* out, T value) {
    if (out) *out = value;
}

// strtod leaves end at text when it can read no number, so "abc" or an empty line gives false,
// while "0,5" gives true and goes on to the check of rows and columns.
bool starts_with_number(const char* text) {
    char* end = nullptr;
    std::strtod(text, &end);
    return end != text;
}

float backlash() {
    float value = 25.0f;
    IWGetConfigFloat2("BACKLASH", &value, 25.0f);
    return value;
}

int stage_lmc() {
    int lmc = 1;
    K3DGetCurrentLMCState(&lmc);
    return lmc;
}

// Builds the one command that is sent at each field: a head chosen by zxi, then seven values per
// channel. With field2 and field3 at 0, nz 5, zstep 0.2, backlash 25 and one channel the head is
// "SCANZWT 2,0,0,5,0.2000,1,25.0000,1", followed by that channel's filters, exposure, camera,
// channel value and last value.
std::string scan_line(const MatrixScan& m) {
    char text[160];
    std::string line;
    if (m.zxi > 0) {
        std::snprintf(text, sizeof text, "SCANZXI2 %d,%.4f,%d,%.4f,%d", 2, double(m.zxi), 1,
                      double(backlash()), m.channels);
    } else {
        std::snprintf(text, sizeof text, "SCANZWT %d,%d,%d,%d,%.4f,%d,%.4f,%d", 2, m.field2,
                      m.field3, m.nz, double(m.zstep), 1, double(backlash()), m.channels);
    }
    line = text;
    const int camera = giCamNum ? *giCamNum : 1;
    for (int c = 0; c < m.channels; ++c) {
        std::snprintf(text, sizeof text, ",%d,%d,%d,%.6f,%d,%d,%d", m.ex[c], m.em[c], m.nd[c],
                      double(m.exposure[c]), camera, m.channel_value, m.last[c]);
        line += text;
    }
    return line;
}

void fail() {
    stage::set_status(-1);
}

}  // namespace

namespace stage {

// Lays the grid symmetrically about (cx, cy), with y rising by row and x falling from the largest
// value. With p 1, a 100 by 100 image, 2 rows, 3 columns, spacings 10 and centre 0,0, the rows lie
// at y -55 and 55 and the first row visits x 110, 0, -110. Pattern 1 walks odd rows backwards, so
// the second row then visits -110, 0, 110 and the stage does not cross the plate between rows.
std::vector<MatrixField> matrix_fields(float cx, float cy, float p, int nxp, int nyp, int rows,
                                       int cols, float hspacing, float vspacing, int pattern) {
    std::vector<MatrixField> out;
    // The product is taken in long long so that two large ints cannot overflow before the limit is
    // tested. An empty result means no grid, and a caller that needs a message must test the size
    // itself.
    if (rows <= 0 || cols <= 0 || (long long)rows * cols > kMaxMatrixFields) return out;
    out.reserve(size_t(rows) * size_t(cols));
    const float row_step = p * float(nyp) + vspacing;
    const float col_step = p * float(nxp) + hspacing;
    float y =
        cy - (p * float(rows) * float(nyp) + float(rows - 1) * vspacing) / 2 + p * float(nyp) / 2;
    const float x0 =
        cx + (p * float(cols) * float(nxp) + float(cols - 1) * hspacing) / 2 - p * float(nxp) / 2;
    for (int r = 0; r < rows; ++r, y += row_step) {
        const bool reversed = pattern == 1 && r % 2 == 1;
        float x = reversed ? x0 - float(cols - 1) * col_step : x0;
        const float step = reversed ? col_step : -col_step;
        for (int c = 0; c < cols; ++c, x += step) {
            // With pattern 1 the column number follows the position and not the visiting order:
            // for 3 columns row 0 reports 2, 1, 0 and row 1 reports 0, 1, 2, so x 110 in the
            // example is column 2 both times. Other patterns number the columns in visiting order.
            const int column = pattern == 1 && r % 2 == 0 ? cols - 1 - c : c;
            out.push_back({x, y, r, column});
        }
    }
    return out;
}

}  // namespace stage

extern "C" {

// Overwrites the commas in text with terminators and reads the fields in place, so the buffer must
// be writable and is used up by the call. Fields 0 to 18 are fixed, and five fields per channel
// follow from 19 on. Returns the number of pictures, rows by columns by channels by sections: 2 by
// 3 with 2 channels and 5 sections gives 60.
int iParseMatrixScanArgs(char* text, int* nrows, int* ncols, float* hspacing, float* vspacing,
                         int* pattern, int* afMethod, int* afMode, int* afChannel,
                         float* afExposure, int* afBinning, float* afLongRange, float* afShortRange,
                         int* nz, float* zstep, float* zxiRange, int* scanField2, int* scanField3,
                         int* channelValue, int* nchannels, int* exFilters, int* emFilters,
                         int* ndFilters, float* exposures, int* lastValues) {
    if (!text) return 0;
    std::vector<const char*> f;
    for (char* at = text;;) {
        f.push_back(at);
        char* comma = std::strchr(at, ',');
        if (!comma) break;
        *comma = '\0';
        at = comma + 1;
    }
    // The default applies when the line ends before field k. An empty field, as in "2,,5", still
    // counts as a field, and atoi or atof turns it into 0 instead.
    auto i = [&](size_t k, int def) { return k < f.size() ? std::atoi(f[k]) : def; };
    auto d = [&](size_t k, float def) {
        return k < f.size() ? static_cast<float>(std::atof(f[k])) : def;
    };
    const int rows = i(0, 0), cols = i(1, 0);
    const float zxi = d(14, -1);
    // A positive zxi range makes the scan count as one section, whatever field 12 says, so the 60
    // pictures of the example above become 12.
    const int sections = zxi > 0 ? 1 : i(12, 0);
    int channels = i(18, 0);
    if (channels > MATRIX_SCAN_MAX_CHANNELS) channels = MATRIX_SCAN_MAX_CHANNELS;
    if (channels < 0) channels = 0;
    put(nrows, rows);
    put(ncols, cols);
    put(hspacing, d(2, 0));
    put(vspacing, d(3, 0));
    put(pattern, i(4, 0));
    put(afMethod, i(5, 0));
    put(afMode, i(6, 0));
    put(afChannel, i(7, 0));
    put(afExposure, d(8, 0));
    put(afBinning, i(9, 0));
    put(afLongRange, d(10, 0));
    put(afShortRange, d(11, 0));
    put(nz, sections);
    put(zstep, d(13, -1));
    put(zxiRange, zxi);
    put(scanField2, i(15, 0));
    put(scanField3, i(16, 0));
    put(channelValue, i(17, 0));
    put(nchannels, channels);
    for (int c = 0; c < channels; ++c) {
        // Channel 0 uses fields 19 to 23 and channel 1 fields 24 to 28. A line that stops early
        // leaves zeros for the rest.
        const size_t base = 19 + size_t(c) * 5;
        if (exFilters) exFilters[c] = i(base, 0);
        if (emFilters) emFilters[c] = i(base + 1, 0);
        if (ndFilters) ndFilters[c] = i(base + 2, 0);
        if (exposures) exposures[c] = d(base + 3, 0);
        if (lastValues) lastValues[c] = i(base + 4, 0);
    }
    // In double: the product of four ints may leave every integer type.
    const double count = double(rows) * double(cols) * double(channels) * double(sections);
    // The count is held at the int limits because converting a double outside the range of int is
    // undefined.
    if (count > double(INT_MAX)) return INT_MAX;
    return count < double(INT_MIN) ? INT_MIN : int(count);
}

void vMatrixScan_com(void* args) {
    std::string text = args ? static_cast<const char*>(args) : "";
    MatrixScan m;
    // The parser cuts its input into pieces, so it gets a copy and text stays whole for the check
    // of its first characters below.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const int count =
        args ? iParseMatrixScanArgs(buffer.data(), &m.rows, &m.cols, &m.hspacing, &m.vspacing,
                                    &m.pattern, &m.af_method, &m.af_mode, &m.af_channel,
                                    &m.af_exposure, &m.af_binning, &m.af_long, &m.af_short, &m.nz,
                                    &m.zstep, &m.zxi, &m.field2, &m.field3, &m.channel_value,
                                    &m.channels, m.ex, m.em, m.nd, m.exposure, m.last)
             : 0;
    // A line whose rows or columns are zero parses to no pictures: it is
    // told apart from an unreadable one so that the usage reaches the user.
    if (!args || !starts_with_number(text.c_str())) {
        stage::error("Error parsing MATRIX_SCAN macro command.");
        return fail();
    }
    // Negative rows by negative columns is no matrix either.
    if (m.rows < 1 || m.cols < 1) {
        stage::error("Syntax error, use: MATRIX_SCAN NROWS,NCOLS,H_SPACING,V_SPACING,AF_MODE");
        return fail();
    }
    // A count below 1 here means no channels or no sections, as rows and columns have passed
    // already. The spacings are tested too because atof accepts words such as "inf" and "nan".
    if (count < 1 || !std::isfinite(m.hspacing) || !std::isfinite(m.vspacing)) {
        stage::error("Error parsing MATRIX_SCAN macro command.");
        return fail();
    }
    // matrix_fields would answer such a grid with an empty list, and the scan would then end
    // without a picture or a message.
    if ((long long)m.rows * m.cols > stage::kMaxMatrixFields) {
        stage::error(
            "MATRIX_SCAN: %d rows of %d fields are more than the %d fields a plate "
            "scan visits at most.",
            m.rows, m.cols, stage::kMaxMatrixFields);
        return fail();
    }

    const float p = fGetPixelSizeUm();
    const int nxp = nx ? *nx : 0, nyp = ny ? *ny : 0;
    // The centre is copied before any move because stage::x() and stage::y() follow the stage
    // during the scan. The grid must stay around the place where the scan began.
    const float cx = stage::x(), cy = stage::y();
    const int point = iGetCurrentStagePointIndex();
    // Spacings too large for the stage's numbers are refused before any move.
    const std::vector<stage::MatrixField> fields = stage::matrix_fields(
        cx, cy, p, nxp, nyp, m.rows, m.cols, m.hspacing, m.vspacing, m.pattern);
    for (const stage::MatrixField& field : fields) {
        if (!std::isfinite(field.x) || !std::isfinite(field.y)) {
            stage::error("Error parsing MATRIX_SCAN macro command.");
            return fail();
        }
    }

    const int channel = stage::matrix_af_channel(m.af_channel, m.channels ? m.ex[0] : -1);
    const bool focusing = m.af_method >= 1 && m.af_method <= 3;
    // Mode 1 focuses once here, before the first field. Mode 2 focuses inside the loop, at each
    // field.
    if (m.af_mode == 1 && focusing) {
        if (!stage::matrix_autofocus_once(m.af_method, channel, m.af_binning, m.af_exposure,
                                          m.af_long, m.af_short, point > 0))
            return fail();
        iFindCurrentStagePoint();
        iUpdatePointListItem(point, 0);
    }
    if (m.af_mode == 1) vResetSectionZStart();

    const std::string line = scan_line(m);
    // The loop adds one to the index ahead of each field's pictures, so starting from -1 gives the
    // first field index 0.
    stage::set_panel_position(-1, iGetCurrentPanelRow(), iGetCurrentPanelColumn());
    for (size_t k = 0; k < fields.size(); ++k) {
        const stage::MatrixField& field = fields[k];
        const bool first = k == 0;
        const int in_row = static_cast<int>(k % size_t(m.cols));
        stage::process_events();
        if (iMacroCancelRequested()) return fail();
        if (m.af_mode == 2 && first && (m.af_method == 1 || m.af_method == 3) &&
            !stage::matrix_focus_lut_move())
            return fail();
        if (iPCIsEmulator()) {
            stage::x() = field.x;
            stage::y() = field.y;
        } else {
            if (!stage::controller("AXY,%.3f,%.3f,%d", double(field.x), double(field.y),
                                   stage_lmc()))
                return;
            stage::process_events();
            stage::notify("GETXYZ");
        }
        vRefreshStageGUI();
        if (m.af_mode == 2 && focusing) {
            if (!stage::matrix_autofocus_field(m.af_method, channel, m.af_binning, m.af_exposure,
                                               first ? m.af_long : m.af_short, m.af_short,
                                               in_row > 0 || point > 0))
                return fail();
            stage::process_events();
        }
        stage::set_panel_position(iGetCurrentPanelIndex() + 1, field.row, field.column);
        stage::process_events();
        // Cancelling is tested again because the move, the autofocus and the event handling since
        // the last test give the user time to ask for it.
        if (iMacroCancelRequested()) return fail();
        if (!CCDSendCommand(line.c_str(), 1)) return;
    }
    vResetPanelPosition();
}

int iCheckPlateScanBounds(void) {
    if (!iMacroHasMatrixScan()) return 0;
    int rows = 0, cols = 0, pattern = 0;
    float hs = 0, vs = 0;
    if (iGetMacroMatrixScanGeometry(&rows, &cols, &hs, &vs, &pattern) != 0) return 0;
    const float p = fGetPixelSizeUm();
    const int nxp = nx ? *nx : 0, nyp = ny ? *ny : 0;
    float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (int k = 0; k < giNumberStagePoints; ++k) {
        // Uses the same grid function as the scan, with each stage point as a centre, so the check
        // and the scan agree on positions. It compares field centres with the limits, not the
        // edges of the images, and a centre exactly on a limit passes.
        for (const stage::MatrixField& f : stage::matrix_fields(
                 gsStagePoint[k].x, gsStagePoint[k].y, p, nxp, nyp, rows, cols, hs, vs, pattern)) {
            min_x = std::fmin(min_x, f.x);
            max_x = std::fmax(max_x, f.x);
            min_y = std::fmin(min_y, f.y);
            max_y = std::fmax(max_y, f.y);
        }
    }
    float sx0 = 0, sx1 = 0, sy0 = 0, sy1 = 0;
    vGetStageXYLimits(&sx0, &sx1, &sy0, &sy1);
    if (min_x >= sx0 && max_x <= sx1 && min_y >= sy0 && max_y <= sy1) return 0;
    WMShowWarning("Plate Scan is requesting coordinates\noutside of the stage boundaries.");
    WMLogMessage(
        "Plate Scan request bounds: %.2f %.2f %.2f %.2f\nStage Extent bounds: %.2f %.2f %.2f %.2f",
        double(min_x), double(max_x), double(min_y), double(max_y), double(sx0), double(sx1),
        double(sy0), double(sy1));
    return 1;
}

}  // extern "C"
