// The bleach measurement CAM_MEASURE_BLEACH: a bias level from a dark frame,
// the mean of the pre-bleach frames, one frame after each of two pulses, the
// spot of the largest loss and the bleached fraction above the background.

#include "mc770/cam_bleach.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "laser_scan.hpp"
#include "mc770/cam.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/flt.h"
#include "mc770/laser.h"
#include "mc770/lvcam.h"
#include "mc770/ps.h"
#include "mc770/shutter.h"

namespace {

using laser_scan::arg_double;
using laser_scan::arg_int;
using laser_scan::lasers_present;

// Pairs with the calloc in allocate: memory from calloc must go back through std::free, and the
// default delete[] of unique_ptr would not match it.
struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using Image = std::unique_ptr<float[], FreeDeleter>;

// calloc returns zeroed memory, which the pre-bleach sum relies on because it adds straight into
// f0. A failed allocation gives an empty Image, so callers test it before use.
Image allocate(std::size_t n) {
    return Image(static_cast<float*>(std::calloc(n, sizeof(float))));
}

// Averages the 3x3 block centred on row r, column c. There is no bounds check: r and c must lie at
// least one pixel inside the image, which the two-pixel margin of the spot search ensures.
double window_mean(const float* image, int nx, int r, int c) {
    double sum = 0;
    for (int y = r - 1; y <= r + 1; ++y)
        for (int x = c - 1; x <= c + 1; ++x) sum += image[static_cast<std::size_t>(y) * nx + x];
    return sum * (1.0 / 9.0);
}

// One read-out into the controller's image buffer.
void read_frame(int camera) {
    float maximum = 0, minimum = 0, mean = 0;
    // Each read-out overwrites CAM_Table.imageBuffer, so a frame needed later has to be summed or
    // copied before the next one. Camera numbers start at 1, table entries at 0.
    LVCamDrvRead(camera, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &maximum, &minimum, &mean,
                 nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0,
                 CAM_Table.camera[camera - 1].readoutTransform, nullptr, nullptr);
}

void expose_and_read(int camera) {
    LVCamDrvExpose(camera, &CAM_Table.frameHandle, 2);
    read_frame(camera);
}

void copy_frame(float* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = CAM_Table.imageBuffer[i];
}

// A reply in the "!" form, also printed, with the shutter mask put back.
void refuse(const char* text, int mask) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
    UTL_iPrintError("%s", text);
    SH_iSetActiveShutterMask(mask);
}

}  // namespace

// Divides f1 by f0 pixel by pixel, takes the 3x3 block with the lowest mean ratio as the spot, and
// compares the three frames there. f0 must hold no zeros, since it is the divisor; the command
// raises its pixels to at least 0.01 first. Returns 1, with the outputs untouched, for an image
// below 5x5.
extern "C" int CAM_iBleachFraction(const float* f0, const float* f1, const float* f2, int nx,
                                   int ny, double bias, double* fraction, int* column, int* row,
                                   double* background, double* means) {
    // Five is the smallest size with a centre two pixels from both edges: with nx = 5 the column
    // loop runs for c = 2 alone.
    if (nx < 5 || ny < 5) return 1;
    double best = 1e10;
    int spotRow = 2, spotColumn = 2;
    for (int r = 2; r <= ny - 3; ++r)
        for (int c = 2; c <= nx - 3; ++c) {
            double sum = 0;
            for (int y = r - 1; y <= r + 1; ++y)
                for (int x = c - 1; x <= c + 1; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * nx + x;
                    sum += f1[i] / f0[i];
                }
            const double mean = sum * (1.0 / 9.0);
            // The strict comparison keeps the first of equal minima in row order. If no block
            // beats the starting value, the spot stays at row 2, column 2.
            if (mean < best) {
                best = mean;
                spotRow = r;
                spotColumn = c;
            }
        }
    const double m0 = window_mean(f0, nx, spotRow, spotColumn);
    double m1 = window_mean(f1, nx, spotRow, spotColumn);
    double m2 = window_mean(f2, nx, spotRow, spotColumn);
    // Forces m0 >= m1 >= m2, so a rise between frames counts as no loss. The second clamp must
    // follow the first because it uses the corrected m1.
    if (m1 > m0) m1 = m0;
    if (m2 > m1) m2 = m1;
    // Treats the means as a decay that loses the same share of its height above a fixed level at
    // each pulse, so (m1 - L)^2 = (m0 - L)(m2 - L), solved for L. With 100, 60 and 40, d is -20
    // and the numerator -400, giving L = 20 and a fraction of 1 - 40/80 = 0.5. Equal drops such as
    // 100, 80, 60 make d zero, and the bias serves as the level.
    const double d = 2 * m1 - m0 - m2;
    const double level = d != 0 ? (m1 * m1 - m2 * m0) / d : bias;
    // A first pulse that removed nothing puts the level at F0 itself, where
    // the share would be 0 / 0: nothing bleached.
    double f;
    // The order of these cases matters. Once m1 < m0 and level <= m1 hold, the divisor m0 - level
    // is positive. A second loss larger than the first can put the level above m1: 100, 90, 60
    // gives 105, and the fraction is set to 1.
    if (m1 >= m0)
        f = 0.0;
    else if (level > m1 || level > m0)
        f = 1.0;
    else
        f = 1 - (m1 - level) / (m0 - level);
    *fraction = f;
    *column = spotColumn;
    *row = spotRow;
    *background = level - bias;
    if (means) {
        means[0] = m0;
        means[1] = m1;
        means[2] = m2;
    }
    return 0;
}

// Checks the arguments, moves the filters, then takes the dark, pre-bleach and post-pulse frames
// in that order and passes them to CAM_iBleachFraction. COM_Reply.status becomes 0 only after the
// whole sequence; the earlier returns do not set it.
extern "C" int CAM_vMeasureBleachCommand() {
    if (!lasers_present("CAM_MEASURE_BLEACH")) return 0;
    if (COM_Command.argCount < 10) return 0;
    // An argument whose text cannot be read counts as 0.
    int camera = 0, mask = 0, ex = 0, em = 0, nd = 0, count = 0, laserNumber = 0;
    double exposure = 0, power = 0, duration = 0;
    arg_int(0, &camera);
    arg_double(1, &exposure);
    arg_int(2, &mask);
    arg_int(3, &ex);
    arg_int(4, &em);
    arg_int(5, &nd);
    arg_int(6, &count);
    arg_int(7, &laserNumber);
    arg_double(8, &power);
    arg_double(9, &duration);
    // The most negative number stays what it is, an index no laser has.
    const int laser = laserNumber > INT_MIN ? laserNumber - 1 : INT_MIN;
    // Filter positions have only an upper limit here, because zero or a negative number means
    // "leave that wheel alone" further down. The camera number must pass before it is used as a
    // table index.
    if (ex >= laser_scan::filters_of(FLT_EX) || em >= laser_scan::filters_of(FLT_EM) ||
        nd >= laser_scan::filters_of(FLT_ND) || camera < 1 || camera > CAM_Table.cameraCount) {
        const char* text =
            "PK_MEASURE_BLEACH ERROR: invalid filter, camera number, or exposure time.\n";
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
        UTL_iPrintError("%s", text);
        return 0;
    }
    // A count of zero or less becomes one, which also keeps the later division by count valid.
    if (count < 1) count = 1;
    // The pre-bleach images are taken with no abort check: their number is bounded.
    if (!CAM_iCheckRange("CAM_MEASURE_BLEACH", "image count", count, 1, UTL_MAX_COMMAND_REPEATS))
        return 0;
    if (ex > 0) FLT_iMoveFilterWheel(FLT_EX, ex, 0);
    if (nd > 0) FLT_iMoveFilterWheel(FLT_ND, nd, 0);
    if (em > 0) FLT_iMoveFilterWheel(FLT_EM, em, 0);
    exposure = laser_scan::clamp_exposure(camera, exposure);
    int remembered = 0;
    // The mask has to be read before it is replaced. From here on each exit puts it back, either
    // through refuse or at the end of the sequence.
    SH_iGetActiveShutterMask(&remembered);
    SH_iSetActiveShutterMask(mask);
    LVCamDrvSetExp(camera, &CAM_Table.frameHandle, static_cast<float>(exposure), 0);

    const CameraEntry& c = CAM_Table.camera[camera - 1];
    const int nx = c.readoutSizeX, ny = c.readoutSizeY;
    // Repeats the size limit of CAM_iBleachFraction, whose return value is not tested below, and
    // stops before any laser pulse is fired.
    if (nx < 5 || ny < 5) {
        refuse("CAM_MEASURE_BLEACH: the read-out is too small for the spot search.\n", remembered);
        return 0;
    }
    const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    Image f0 = allocate(n), f1 = allocate(n), f2 = allocate(n);
    // The buffer must hold n 16-bit pixels: a 512x512 read-out needs 262144 * 2 = 524288 bytes.
    if (!f0 || !f1 || !f2 || !CAM_Table.imageBuffer ||
        CAM_Table.imageBufferBytes < n * sizeof(uint16_t)) {
        refuse("CAM_MEASURE_BLEACH: unable to allocate memory.\n", remembered);
        return 0;
    }
    // Bias: the second of two dark frames.
    for (int k = 0; k < 2; ++k) {
        LVCamDrvDark(camera, &CAM_Table.frameHandle, static_cast<float>(exposure), 2);
        read_frame(camera);
    }
    double bias = 0;
    for (std::size_t i = 0; i < n; ++i) bias += CAM_Table.imageBuffer[i];
    bias /= static_cast<double>(n);
    // Pre-bleach mean.
    for (int k = 0; k < count; ++k) {
        expose_and_read(camera);
        for (std::size_t i = 0; i < n; ++i) f0[i] += CAM_Table.imageBuffer[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        f0[i] /= static_cast<float>(count);
        // Keeps the divisor of the ratio f1 / f0 above zero, so a dead pixel cannot produce an
        // infinity or NaN in the spot search.
        if (f0[i] < 0.01f) f0[i] = 0.01f;
    }
    // Two pulses, one frame after each.
    LASER_iPulse(laser, duration, 1, 0.0, 1);
    // The order is pulse, expose, copy. f1 must be saved before the second exposure reuses the
    // image buffer.
    expose_and_read(camera);
    copy_frame(f1.get(), n);
    LASER_iPulse(laser, duration, 1, 0.0, 1);
    expose_and_read(camera);
    copy_frame(f2.get(), n);

    double fraction = 0, background = 0, means[3] = {};
    int column = 0, row = 0;
    CAM_iBleachFraction(f0.get(), f1.get(), f2.get(), nx, ny, bias, &fraction, &column, &row,
                        &background, means);
    f0.reset();
    f1.reset();
    f2.reset();
    SH_iSetActiveShutterMask(remembered);
    SH_iEnableCameraTriggers();
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    // Column and row are zero-based pixel positions in the read-out. The background is the fitted
    // level minus the bias, so it can be negative.
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%f,%.3f,%.3f,%.3f,%.3f", fraction,
                  static_cast<double>(column), static_cast<double>(row), background, bias);
    UTL_iPrintMessage("Bleach=%.1f%% at %dx%d, bkg=%.1f, bias=%.1f, F0=%.1f, F1=%.1f, F2=%.1f\n",
                      fraction * 100, column, row, background, bias, means[0], means[1], means[2]);
    PS_iStopSampling();
    return 0;
}
