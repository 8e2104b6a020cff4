// CMASS, RATIO, MULTIPLY and NOISECALC on the last two camera images.

#include "imagemath/image_math.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/last_image.hpp"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "stage/stage_points.h"

namespace {

K3DMathDisplay g_display = nullptr;
void (*g_status)(const char* text) = nullptr;

// Declared apart from the definition because GCC does not take the attribute on a definition; with
// it the compiler checks the arguments against the format.
void status(const char* format, ...) __attribute__((format(printf, 1, 2)));
void status(const char* format, ...) {
    // Longer messages are cut to 255 characters. The finished text goes on through "%s", so a
    // percent sign in it is not read as a format again.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_status)
        g_status(text);
    else
        vSetMainStatusf("%s", text);
}

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

long pixel_count() {
    // The image size is reached through pointers that may be null. A missing or non-positive side
    // gives 0 pixels, and the loops over n then do nothing.
    const long width = nx ? *nx : 0, height = ny ? *ny : 0;
    return width > 0 && height > 0 ? width * height : 0;
}

// Argument texts of three characters or fewer count as none.
const char* argument(void* args) {
    const char* text = static_cast<const char*>(args);
    return text && std::strlen(text) > 3 ? text : nullptr;
}

template <typename T>
uint16_t to_pixel(T value) {
    // Written as a negated test so that NaN, for which every comparison is false, becomes 0. Both
    // limits are checked before the cast, since converting an out-of-range floating value to an
    // integer is undefined. The cast truncates: 99.6 gives 99.
    if (!(value > T(0))) return 0;
    if (value >= T(65535)) return 65535;
    return uint16_t(value);
}

// A work array of n values (uninitialised), or nullptr.
template <typename T>
std::unique_ptr<T[]> work_array(long n) {
    // At least one element is requested, so nullptr means that memory ran out and not that the
    // image is empty.
    return std::unique_ptr<T[]>(new (std::nothrow) T[size_t(std::max(n, 1L))]);
}

// Makes the result, written by `fill` into the fresh last image, the last
// image (L becomes the one before it), marks it as a computed image of
// `kind` and shows it with the range.
template <typename Fill>
int show_result(Fill fill, int kind, float low, float high, float middle, const char* no_memory) {
    // This call replaces gwLastPic with a fresh buffer and L moves back to gwLastPic2. Callers
    // therefore finish all reading of E and L into a work array first, and fill may use only that
    // array. On failure nothing is marked or shown.
    if (k3dcam::ensure_last_pic(true, no_memory, "") != 0) return 1;
    fill(gwLastPic);
    iUnsavedImages = 1;
    if (wavelength) *wavelength = kind;
    const int window = diswid ? *diswid : 21;
    const int stream = disstream ? *disstream : window + 64;
    const int width = nx ? *nx : 0, height = ny ? *ny : 0;
    if (g_display)
        g_display(window, stream, gwLastPic, width, height, low, high, middle);
    else
        K3D_DisImage(window, stream, gwLastPic, width, height, low, high, middle);
    return 0;
}

// The log file of today in the data folder: "<data>/cmMMDDYYY.log".
std::string log_path() {
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 gives "0305124", with a
    // three-digit year.
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year);
    const char* folder = cGetValidDataDirectory();
    return std::string(folder ? folder : ".") + "/cm" + stamp + ".log";
}

// Appends one line; false when the log cannot be written.
bool append_line(const std::string& path, const std::string& line) {
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return false;
    const bool written = std::fputs(line.c_str(), f) >= 0;
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, because buffered text may reach the disk only at that point.
    return std::fclose(f) == 0 && written;
}

int log_failed(const std::string& path) {
    WMConfirmError("Unable to write the center-of-mass log\n%s", path.c_str());
    return 1;
}

int centre_of_mass(const char* text) {
    if (!gwLastPic) {
        WMConfirmError("No image available for Center-of-Mass calculation.");
        return 1;
    }
    const std::string path = log_path();
    const float minimum = gfMin ? *gfMin : 0, maximum = gfMax ? *gfMax : 0;
    long offset = 0;
    float f = 0;
    if (text && std::sscanf(text, "%f", &f) == 1) {
        // A negative argument only writes the column headings to the log and calculates nothing.
        if (f < 0) {
            if (!append_line(path, "Xc,Yc,X,Y,Z,Min,Max,Mean,Time(sec)\n")) return log_failed(path);
            return 0;
        }
        f = std::min(f, 1.0f);
        // The argument is the fraction of the way from minimum to maximum below which pixels do
        // not count. With minimum 100, maximum 1100 and 0.25 the offset is -350: a pixel of 600
        // weighs 250 and one of 300 weighs 0. Without a number the offset stays 0 and raw values
        // are the weights.
        offset = -long(minimum + (maximum - minimum) * f);
    }
    const float pixel = gfScopeMag && *gfScopeMag != 0.0f ? fGetPixelSizeUm() : 0.0f;
    std::printf(" - calculating center of mass...\n");
    const int width = nx ? *nx : 0, height = ny ? *ny : 0;
    double s = 0, sx = 0, sy = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const long w = std::max(0L, long(gwLastPic[size_t(y) * width + x]) + offset);
            s += double(w);
            sx += double(x) * double(w);
            sy += double(y) * double(w);
        }
    double xc, yc;
    // With no pixel above the threshold there is no weight to divide by, so the middle of the
    // image is used.
    if (s > 0) {
        xc = pixel * sx / s;
        yc = pixel * sy / s;
    } else {
        xc = (width / 2) * double(pixel);
        yc = (height / 2) * double(pixel);
    }
    xc += 1;
    yc += 1;
    if (debug_on()) {
        std::printf("Xc,Yc=%8.3f,%8.3f\n", xc, yc);
        std::printf("CMASS: pixel size = %f\n", double(pixel));
    }
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char line[512];
    // The columns keep the order of the heading line written for a negative argument. The time is
    // in seconds since local midnight, so 01:02:03 is 3723.
    std::snprintf(line, sizeof line, "%.3f,%.3f,%.3f,%.3f,%.3f,%4.0f,%5.0f,%f,%12.3f\n", xc, yc,
                  double(xcoord ? *xcoord : 0), double(ycoord ? *ycoord : 0),
                  double(zcoord ? *zcoord : 0), double(minimum), double(maximum),
                  double(gfMean ? *gfMean : 0),
                  double(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));
    if (!append_line(path, line)) return log_failed(path);
    status("Xc,Yc=%8.3f,%8.3f\n", xc, yc);
    return 0;
}

// Takes the standard deviation of the pixel differences between two dark images, in which any
// pattern common to both cancels. Of the three exposures only the last two are still held as E and
// L, so the images are checked after the DARK commands.
int noise_calculation() {
    status("Measuring 3 dark images...\n");
    for (int k = 0; k < 3; k++) CCDSendCommand("DARK 0.01", 1);
    status("Calculating noise...\n");
    if (!gwLastPic || !gwLastPic2) {
        WMConfirmError("No images available for noise calculation.");
        return 1;
    }
    const long n = pixel_count();
    double sum = 0;
    for (long i = 0; i < n; i++) sum += double(int(gwLastPic2[i]) - int(gwLastPic[i]));
    const double m = n > 0 ? sum / double(n) : 0.0;
    double squares = 0;
    // The second pass needs the finished mean. It removes a constant level shift between the two
    // images, and n - 1 gives the sample deviation.
    for (long i = 0; i < n; i++) {
        const double r = m - double(int(gwLastPic2[i]) - int(gwLastPic[i]));
        squares += r * r;
    }
    const double sd = n > 1 ? std::sqrt(squares / double(n - 1)) : 0.0;
    // The variance of a difference is the sum of two equal variances, so dividing by the square
    // root of 2 gives the noise of one image: a deviation of 7.07 means 5.00 counts.
    status("Noise = %.3f counts (RMS).\n", sd / 1.4142135623730951);
    return 0;
}

// Names and handlers are paired by position and both tables end with nullptr, so a new keyword
// goes into the same place in each.
const char* const kNames[] = {"CMASS", "RATIO", "MULTIPLY", "NOISECALC", nullptr};
const KeywordHandler kHandlers[] = {calcCOM, calcratio, calcproduct, iNoiseCalc, nullptr};

}  // namespace

extern "C" {

int K3DMath(void) {
    if (debug_on()) std::printf("Registering processing functions...\n");
    // The registry answers 1 for success, while this function returns 0 for it.
    if (K3DRegisterKeywords(ccdstruct, kNames, kHandlers) != 1) {
        std::printf("K3DMath: unable to register functions.\n");
        return 1;
    }
    return 0;
}

int iCalcRatioImage(int offset_earlier, int offset_last) {
    status("Calculating ratio image...\n");
    const long n = pixel_count();
    const std::unique_ptr<float[]> ratio = work_array<float>(n);
    if (!ratio) {
        WMConfirmError("Unable to allocate memory for ratio calculation.");
        return 1;
    }
    const uint16_t* e = gwLastPic2;
    const uint16_t* l = gwLastPic;
    if (!e || !l) {
        WMConfirmError("No images available for ratio calculation.");
        return 1;
    }
    float* r = ratio.get();
    // Taken from the recorded statistics and not from a scan of the pixels, so gfMin has to
    // describe the current L. Without it the value is 0, which selects the guarded formula below.
    const float last_minimum = gfMin ? *gfMin : 0;
    if (offset_earlier == 0 && offset_last == 0) {
        // Adding 1 to both sides avoids division by zero: E = 199 and L = 0 give 200, stored as
        // 20000.
        if (last_minimum == 0)
            for (long i = 0; i < n; i++) r[i] = (float(e[i]) + 1.0f) / (float(l[i]) + 1.0f);
        else
            for (long i = 0; i < n; i++) r[i] = float(e[i]) / float(l[i]);
    } else {
        // Pixels at or below the last image's offset have no ratio.
        const float o1 = float(offset_earlier), o2 = float(offset_last);
        for (long i = 0; i < n; i++) {
            const float below = float(l[i]) - o2;
            // With offsets of 100, E = 500 and L = 300 give 400 / 200 = 2, stored as 200. An E
            // below its own offset gives a negative ratio, which to_pixel turns into 0.
            r[i] = below > 0 ? (float(e[i]) - o1) / below : 0.0f;
        }
    }
    // The display range is in result pixels, ratio times 100. With statistics off it is fixed at
    // ratios 0 to 4 around 1; with them on it comes from the computed ratios.
    float low = 0, high = 400, middle = 100;
    if (iCalcStats && *iCalcStats && n > 0) {
        double sum = 0;
        float lo = r[0], hi = r[0];
        for (long i = 0; i < n; i++) {
            lo = std::min(lo, r[i]);
            hi = std::max(hi, r[i]);
            sum += double(r[i]);
        }
        low = lo * 100;
        high = hi * 100;
        middle = float(sum / double(n)) * 100;
    }
    return show_result(
        [&](uint16_t* out) {
            // Adding 0.5 makes the truncating cast round to nearest: a ratio of 1.236 becomes
            // 124.1 and is stored as 124.
            for (long i = 0; i < n; i++) out[i] = to_pixel(r[i] * 100.0f + 0.5f);
        },
        -10, low, high, middle, "Unable to allocate memory for ratio calculation.");
}

int iCalcProductImage(int background_last, int background_earlier, int mark, float scale,
                      float threshold) {
    status("Calculating product image...\n");
    const long n = pixel_count();
    const std::unique_ptr<double[]> product = work_array<double>(n);
    if (!product) {
        WMConfirmError("Unable to allocate memory for product calculation.");
        return 1;
    }
    const uint16_t* e = gwLastPic2;
    const uint16_t* l = gwLastPic;
    if (!e || !l) {
        WMConfirmError("No images available for product calculation.");
        return 1;
    }
    double* p = product.get();
    if (background_last == 0 && background_earlier == 0) {
        // 64-bit factors are needed because 65535 * 65535 = 4294836225 does not fit a signed
        // 32-bit integer. A double holds such a product exactly.
        for (long i = 0; i < n; i++) p[i] = double(int64_t(l[i]) * int64_t(e[i]));
    } else {
        for (long i = 0; i < n; i++) {
            const int64_t a = int64_t(l[i]) - background_last,
                          b = int64_t(e[i]) - background_earlier;
            // Both differences are tested, since two negative ones would multiply to a positive
            // value: -5 and -4 would give 20 for a pixel below both backgrounds.
            p[i] = a >= 1 && b >= 1 ? double(a * b) : 0.0;
        }
    }
    // Worked out regardless of iCalcStats, unlike the ratio's range, because the marking test
    // needs the mean.
    double lo = n > 0 ? p[0] : 0, hi = lo, sum = 0;
    for (long i = 0; i < n; i++) {
        lo = std::min(lo, p[i]);
        hi = std::max(hi, p[i]);
        sum += p[i];
    }
    const double mean = n > 0 ? sum / double(n) : 0.0;
    const double factor = scale;
    if (show_result(
            [&](uint16_t* out) {
                // No rounding is added here: with scale 0.5 a product of 1001 gives 500.5 and is
                // stored as 500.
                for (long i = 0; i < n; i++) out[i] = to_pixel(factor * p[i]);
            },
            -11, float(scale * lo), float(scale * hi), float(scale * mean),
            "Unable to allocate memory for product calculation.") != 0)
        return 1;
    // Reached only after the result was shown. The mean comes from the products before they are
    // held to the pixel range, so it can exceed 65535.
    if (mark && scale * mean > threshold) iMarkPoint();
    return 0;
}

void calcratio(void* args) {
    const char* text = argument(args);
    int earlier = 0, last = 0;
    // Either both offsets are given or none; a single number is a syntax error. Without text both
    // stay 0, which selects the plain ratio.
    if (text && std::sscanf(text, "%d,%d", &earlier, &last) != 2) {
        WMConfirmError("Syntax error, use: RATIO OFFSET1,OFFSET2");
        set_status(-1);
        return;
    }
    if (iCalcRatioImage(earlier, last) != 0) set_status(-1);
}

void calcproduct(void* args) {
    const char* text = argument(args);
    int background_last = 0, background_earlier = 0, mark = 0;
    float scale = 1.0f, threshold = 0.0f;
    if (text) {
        const int values = std::sscanf(text, "%d,%d,%f,%d,%f", &background_last,
                                       &background_earlier, &scale, &mark, &threshold);
        if (values < 3) {
            WMConfirmError(
                "Syntax error, use: MULTIPLY BACKGROUND1 BACKGROUND2 SCALE [MARK] [THRESHOLD]");
            set_status(-1);
            return;
        }
        // Marking needs both its flag and its threshold. If only the flag was read, as in
        // "100,100,0.01,1", it is dropped and no point is marked.
        if (values < 5) {
            mark = 0;
            threshold = 0.0f;
        }
    }
    if (iCalcProductImage(background_last, background_earlier, mark, scale, threshold) != 0)
        set_status(-1);
}

void iNoiseCalc(void*) {
    const int ok = noise_calculation() == 0;
    // Success is set explicitly here, unlike in the other handlers, because the DARK commands run
    // inside the calculation can leave their own value in cmd_status.
    set_status(ok ? 1 : -1);
}

void calcCOM(void* args) {
    // The text is passed on without argument(), whose length rule would drop short but valid
    // values such as "-1" or "0.5".
    if (centre_of_mass(static_cast<const char*>(args)) != 0) set_status(-1);
}

void vK3DMathSetDisplay(K3DMathDisplay display) {
    g_display = display;
}

void vK3DMathSetStatusSink(void (*sink)(const char* text)) {
    g_status = sink;
}

}  // extern "C"
