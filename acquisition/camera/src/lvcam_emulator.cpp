// The camera library in software: two emulated cameras whose images are a
// centred spot (square images), a uniform field with Gaussian noise or an
// image file, with binning, gain and five hot pixels.

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera/cam_info.h"
#include "camera/lvcam.h"

namespace {

constexpr const char* kDefaultImageFolder = "/usr/local/etc/lvcam/";
constexpr int kCameras = 2;
constexpr int kMaxCameras = 4;
constexpr double kRandMax = 2147483647.0;

// State shared by both cameras. sized_buffer identifies a block that the caller owns; it is kept
// for comparison and is not freed through this pointer.
struct Emulator {
    bool configured = false;  // a configuration since start
    std::string image_folder = kDefaultImageFolder;
    // The block LVCamConfig last allocated and its element count.
    const uint16_t* sized_buffer = nullptr;
    size_t sized_elements = 0;
    // The generator of rand()/srand() with a state of its own.
    random_data random{};
    char random_state[128] = {};
};

// Built at the first call, so it does not depend on the order in which static objects of other
// sources are set up.
Emulator& emu() {
    static Emulator e;
    return e;
}

bool verbose() {
    return iLVCamIsVerbose() != 0;
}

void say(const char* text) {
    if (verbose()) std::printf("%s\n", text);
}

// Seeds the generator from the time of day, once per image.
void seed() {
    Emulator& e = emu();
    timeval now{};
    gettimeofday(&now, nullptr);
    // At most 255 x 524288 + 999999 = 134693439, which fits an unsigned int.
    const unsigned seed_value = unsigned((now.tv_sec % 256) * 524288 + now.tv_usec);
    // random_r needs a state buffer before it can be seeded. The state pointer is null until the
    // first image, so the buffer is attached once and later calls just reseed.
    if (!e.random.state) initstate_r(1, e.random_state, sizeof e.random_state, &e.random);
    srandom_r(seed_value, &e.random);
}

// Uniform over 0 to 2147483647, the range kRandMax stands for. seed() must have run first, since
// it attaches the state.
int32_t draw() {
    int32_t value = 0;
    random_r(&emu().random, &value);
    return value;
}

// One normal pair over a full turn of angles.
void normal_pair(double* first, double* second) {
    // The Box-Muller method. The small offset keeps u above 0, where the logarithm would be
    // infinite, and so limits the results to about 5.26 either way.
    const double u = draw() * 4.6565663091170446e-10 + 0.000001;
    const double theta = 0.000001 + draw() * 2.924323642125504e-9;
    const double rho = std::sqrt(std::fabs(-2.0 * std::log(u)));
    double s, c;
    sincos(theta, &s, &c);
    *first = rho * c;
    *second = rho * s;
}

// Truncated toward zero and held in 0..top (NaN gives 0).
uint16_t clamp_pixel(double value, double top) {
    if (!(value > 0.0)) return 0;
    if (value > top) return uint16_t(top);
    return uint16_t(value);
}

// Single entries may already be null after LVCamClose, which free() accepts. The pointer and the
// count are reset together, so the count does not outlive the array.
void free_records() {
    if (gsLVCamInfo) {
        for (int n = 0; n < giNumberLVCams; n++) std::free(gsLVCamInfo[n]);
        std::free(gsLVCamInfo);
    }
    gsLVCamInfo = nullptr;
    giNumberLVCams = 0;
}

void invalid_coordinates() {
    std::fprintf(stderr, "Invalid CCD coordinates. Check:\n");
    std::fprintf(stderr, "  CCD array size, image size, binning, and skip size.\n");
}

// k counts from 1 and the stored index from 0. Image size and exposure stay zero here;
// configure_record() fills them in.
void fill_defaults(CamInfo* c, int k) {
    std::memset(c, 0, sizeof *c);
    c->index = k - 1;
    std::strcpy(c->type_name, "Emulator");
    std::strcpy(c->chip_name, "Emulator");
    c->max_columns = c->nominal_columns = 2048;
    c->max_rows = c->nominal_rows = 2040;
    c->max_usable_columns = 2038;
    c->max_usable_rows = 2030;
    c->origin_x = c->origin_y = 1;
    c->end_x = 2038;
    c->end_y = 2030;
    c->fixed_origin_x = c->fixed_origin_y = 1;
    c->roi_type = CORNER_CCD_ROI;
    c->bin_x = c->bin_y = 1;
    c->max_bin_x = c->max_bin_y = 16;
    c->binning_limit = 16;
    c->speed_index = 1;
    c->number_of_speeds = 3;
    c->speeds[0] = 1000;
    c->speeds[1] = 5000;
    c->speeds[2] = 20000;
    c->gain_index = 1;
    c->number_of_gains = 3;
    c->gains[0] = 1.0f;
    c->gains[1] = 4.0f;
    c->gains[2] = 0.5f;
    c->temperature_adjustable = 1;
    c->min_temperature = -60.0f;
    c->max_temperature = 60.0f;
    c->min_exposure = 0.001f;
    c->max_exposure = 120.0f;
    c->pixel_size_x = c->pixel_size_y = 6.8f;
    c->bits_per_pixel = 14;
    c->bytes_per_pixel = 2;
    // These differ per camera: camera 1 gets read noise 8, 7 electrons per count and dark current
    // 0.09; camera 2 gets 11, 10 and 0.13. The full well follows from them, 2 x 7 x 16384 = 229376
    // for camera 1.
    c->read_noise = float(3 * k + 5);
    c->electrons_per_count = float(3 * k + 4);
    c->full_well = 2.0f * c->electrons_per_count * 16384.0f;
    c->dark_current = 0.04f * float(k) + 0.05f;
}

// Steps 2 to 4 of a configuration; the record is left as it was on failure.
int configure_record(CamInfo* c, int camera, int nx, int ny, float exposure, int bin_x, int bin_y,
                     int roi_type) {
    // Kept so that a refused combination can be undone as a whole.
    const CamInfo before = *c;
    // Sizes and binnings below 1 and a negative ROI type mean "keep the present value", so a
    // caller can change one setting alone.
    if (nx >= 1) c->nx = nx;
    if (ny >= 1) c->ny = ny;
    if (bin_x >= 1) c->bin_x = bin_x;
    if (bin_y >= 1) c->bin_y = bin_y;
    if (roi_type >= 0) c->roi_type = roi_type;
    c->skip_x_ccd = c->skip_x_binned = c->skip_y_ccd = c->skip_y_binned = 0;
    // An exposure at or below the camera's minimum, or within 0.0001 of the present one, changes
    // nothing: after 0.1, a request for 0.10005 keeps 0.1.
    if (exposure > c->min_exposure && exposure > 0.0f &&
        std::fabs(exposure - c->exposure) > 0.0001f)
        c->exposure = exposure;
    if (LVCamSetupCCDCoords(camera, c->nx, c->ny, c->bin_x, c->bin_y, 0, 0, c->roi_type) != 0) {
        *c = before;
        invalid_coordinates();
        return 1;
    }
    return 0;
}

// Allows one extra row and column beyond skip and image. 2038 x 2030 without skips at 2 bytes
// takes 2039 x 2031 x 2 = 8282418 bytes.
size_t buffer_bytes(const CamInfo* c) {
    return size_t(c->skip_x_ccd + c->nx + 1) * size_t(c->skip_y_ccd + c->ny + 1) *
           size_t(c->bytes_per_pixel > 0 ? c->bytes_per_pixel : 2);
}

// The camera buffer holds the current image of `c`.
bool buffer_fits(const CamInfo* c, uint16_t** buffer) {
    // A bare pointer says nothing about its size, so just the block recorded by the latest
    // LVCamConfig is accepted, and then if the read size fits its element count.
    const Emulator& e = emu();
    if (!buffer || !*buffer) return false;
    const size_t n = size_t(c->read_width) * size_t(c->read_height);
    return *buffer == e.sized_buffer && n <= e.sized_elements;
}

// The emulator's image file for nx x ny, when it holds the whole image.
bool read_image_file(const CamInfo* c, uint16_t* image, size_t n) {
    say("iCreateImage: Looking for an appropriate file...");
    char path[4096];
    // The folder and name are joined as they are, so the folder has to end in a slash. A 512 x 512
    // image looks for 512_512.CamEmulImage.
    std::snprintf(path, sizeof path, "%s%d_%d.CamEmulImage", emu().image_folder.c_str(), c->nx,
                  c->ny);
    if (verbose()) std::printf("iCreateImage: attempting to open %s...\n", path);
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    const size_t got = std::fread(image, sizeof(uint16_t), n, f);
    std::fclose(f);
    // The file is plain 16-bit values without a header. A short file may have filled part of the
    // image, which the caller then overwrites with a generated one; extra data at the end is
    // ignored.
    return got == n;
}

void make_spot(const CamInfo* c, uint16_t* image, double gain, double k, double top) {
    say("iCreateImage: generating normal distribution with uniform noise...");
    const int nx = c->nx, ny = c->ny;
    // A Gaussian whose sigma is a sixth of the width: 512 columns give w = 85. Widths below 6
    // would give w = 0 and a division by zero, so they use 0.125, a sigma of 2.
    const int w = nx / 6;
    const double q = w > 0 ? 0.5 / (double(w) * w) : 0.125;
    const double amplitude = gain * double(c->exposure) * 1000.0;
    const double e = c->electrons_per_count;
    for (int i = 0; i < ny; i++) {
        const double dy = i - ny / 2;
        for (int j = 0; j < nx; j++) {
            const double dx = j - nx / 2;
            const double v = (dx * dx + dy * dy) * q;
            // The exponent is capped at 15, and the 1.5 keeps a small signal far from the centre.
            // The lower limit keeps the square root's argument from going negative.
            const double s = std::max(amplitude * std::exp(-std::min(v, 15.0)) + 1.5, 0.000001);
            // k contains 1/kRandMax, so the noise is uniform from 0 to sqrt(e x s) / e. For camera
            // 1 at 0.1 s and gain 1 the centre has s = 101.5, so it lies between 151.5 and about
            // 155.3 before truncation.
            const double value = s + 50.0 + draw() * std::sqrt(e * s) * k;
            image[size_t(i) * nx + j] = clamp_pixel(value, top);
        }
    }
}

// Pairs of normal values around `mean`; the last element repeats the one
// two places before it.
template <typename Put>
void fill_normal(size_t n, Put put) {
    // put receives an index and a value with mean 0 and deviation 1; scaling is up to the caller.
    // For n = 5 the loop fills 0 to 3, and element 4 takes the first of a further pair.
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        double a, b;
        normal_pair(&a, &b);
        put(i, a);
        put(i + 1, b);
    }
    if (i < n) {
        double a, b;
        normal_pair(&a, &b);
        put(i, a);
    }
}

void make_field(const CamInfo* c, uint16_t* image, size_t n, double gain, double top) {
    say("Generating simulation of uniform field with random noise...");
    const double t = c->exposure, e = c->electrons_per_count;
    // The variances of signal, read noise and dark current add up in electrons, and the division
    // by e turns the root into counts. Camera 1 at 0.1 s: sqrt(700 + 64 + 0.009) / 7 is about
    // 3.95, around a mean of 150 at gain 1.
    const double sigma =
        std::sqrt(1000.0 * t * e + double(c->read_noise) * c->read_noise + t * c->dark_current) / e;
    const double mu = gain * 1000.0 * t + 50.0;
    fill_normal(
        n, [&](size_t i, double z) { image[i] = clamp_pixel(std::trunc(mu + sigma * z), top); });
    // The size test matters because n is unsigned: n - 3 would wrap for smaller images.
    if (n >= 3) image[n - 1] = image[n - 3];
}

void simulate_binning(const CamInfo* c, uint16_t* image) {
    if (verbose()) std::printf("iCreateImage: simulating %dx%d binning...\n", c->bin_x, c->bin_y);
    const int nx = c->nx, bx = c->bin_x, by = c->bin_y;
    const long area = long(bx) * by;
    // Every pixel of a block gets the block's average, so the image keeps its size. Blocks that
    // would cross the right or lower edge are left unbinned.
    for (int y0 = 0; y0 + by <= c->ny; y0 += by)
        for (int x0 = 0; x0 + bx <= nx; x0 += bx) {
            long sum = 0;
            for (int y = y0; y < y0 + by; y++)
                for (int x = x0; x < x0 + bx; x++) sum += image[size_t(y) * nx + x];
            // Integer division drops the fraction: 10, 11, 12 and 14 add up to 47 and give 11 in
            // all four pixels.
            const uint16_t value = uint16_t(sum != 0 ? sum / area : 0);
            for (int y = y0; y < y0 + by; y++)
                for (int x = x0; x < x0 + bx; x++) image[size_t(y) * nx + x] = value;
        }
}

// Five hot pixels gaining (whole part of t^2) x factor, held at full scale.
void add_bad_elements(int camera, uint16_t* image) {
    CamInfo* c = nullptr;
    if (!image || LVCamCheckCamera(camera, &c, "iAddBadElements") != 0) return;
    static const int kPoints[5][3] = {
        {80, 100, 10}, {390, 120, 12}, {650, 500, 14}, {450, 600, 16}, {700, 640, 18}};
    const double t = c->exposure;
    // Exposures under 1 s add nothing. At 2.5 s the square 6.25 counts as 6, so the pixel with
    // factor 10 gains 60.
    const double gain_per_factor = std::floor(t * t);
    const double top = std::ldexp(1.0, c->bits_per_pixel) - 1.0;
    const long n = long(c->nx) * c->ny;
    for (const auto& p : kPoints) {
        int point[2] = {p[0], p[1]};
        int element = 0;
        // Points that cannot be converted, or that fall outside nx x ny, are skipped, so a small
        // image may show fewer than five.
        if (LVCamElementToXY(camera, &element, point, 1) != 0) continue;
        if (element < 0 || element >= n) continue;
        const double sum = double(image[element]) + gain_per_factor * p[2];
        // The limit is raised to the pixel's own value, so one that is already above full scale
        // keeps it: 20000 in a 14-bit image is not cut to 16383.
        image[element] = clamp_pixel(sum, std::max(top, double(image[element])));
    }
}

}  // namespace

extern "C" {

// Drops the earlier records first, so CamInfo pointers from before this call are no longer valid.
// Returns 0 once both cameras are configured, and 1 on a failure.
int LVCamOpen(int* count) {
    free_records();
    const int number = kCameras;
    if (count) *count = number;
    if (verbose()) {
        char version[64];
        std::printf("%s\n", LVCamGetVersion(version));
    }
    if (number > kMaxCameras)
        std::fprintf(stderr, "LVCamOpen: the max number of supported cameras is %d.\n",
                     kMaxCameras);
    if (number < 1) {
        std::fprintf(stderr, "LVCamOpen: no available cameras.\n");
        return 1;
    }
    // calloc leaves the slots null, so free_records() can clean up after a failure partway through
    // the loop.
    gsLVCamInfo = static_cast<CamInfo**>(std::calloc(size_t(number), sizeof(CamInfo*)));
    if (!gsLVCamInfo) return 1;
    giNumberLVCams = number;
    for (int k = 1; k <= number; k++) {
        CamInfo* c = static_cast<CamInfo*>(std::malloc(sizeof(CamInfo)));
        if (!c) return 1;
        fill_defaults(c, k);
        // The record goes into its slot before it is configured, because the configuration calls
        // refer to the camera by number.
        gsLVCamInfo[k - 1] = c;
        if (configure_record(c, k, 2038, 2030, 0.1f, 1, 1, CORNER_CCD_ROI) != 0) return 1;
        LVCamSetBinMethod(k, 1, 2, 1);
    }
    return 0;
}

// Checks the camera number and ignores the delay, as the emulator has no shutter to time.
int LVCamSetShutterOpenDelay(int camera, int) {
    return LVCamCheckCamera(camera, nullptr, "LVCamSetShutterOpenDelay");
}

int LVCamSetShutterCloseDelay(int camera, int) {
    return LVCamCheckCamera(camera, nullptr, "LVCamSetShutterCloseDelay");
}

int LVCamSetSpeed(int camera, int speed) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetSpeed") != 0) return 1;
    if (speed < 1 || speed > c->number_of_speeds) {
        std::fprintf(stderr, "LVCamSetSpeed: invalid speed number (%d) for camera %d.\n", speed,
                     camera);
        return 1;
    }
    // Recorded in the record alone; the emulated exposure and read do not become faster or slower.
    c->speed_index = speed;
    return 0;
}

int LVCamSetGain(int camera, int gain) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetGain") != 0) return 1;
    if (gain < 1 || gain > c->number_of_gains) {
        std::fprintf(stderr, "LVCamSetGain: invalid gain number (%d) for camera %d.\n", gain,
                     camera);
        return 1;
    }
    c->gain_index = gain;
    return 0;
}

int LVCamSetTemp(int camera, float temperature) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetTemp") != 0) return 1;
    // Written as a negated range test so that NaN is refused too.
    if (!(temperature >= c->min_temperature && temperature <= c->max_temperature)) {
        std::fprintf(stderr, "LVCamSetTemp: %.1f is outside %.1f to %.1f.\n", double(temperature),
                     double(c->min_temperature), double(c->max_temperature));
        return 1;
    }
    // The emulated chip reaches its set point at once.
    c->ccd_temperature = c->temperature_set_point = temperature;
    return 0;
}

int LVCamGetTemp(int camera, float* temperature) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamGetTemp") != 0) return 1;
    if (temperature) *temperature = c->ccd_temperature;
    return 0;
}

// Updates the camera's record and then replaces the caller's buffer. If the settings are refused,
// the buffer stays untouched. The two unnamed ints are ignored.
int LVCamConfig(int camera, uint16_t** buffer, int nx, int ny, int, int, float exposure, int bin_x,
                int bin_y, int roi_type) {
    say("LVCamConfig: configuring camera emulator...");
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamConfig") != 0) return 1;
    if (configure_record(c, camera, nx, ny, exposure, bin_x, bin_y, roi_type) != 0) return 1;
    Emulator& e = emu();
    const size_t bytes = buffer_bytes(c);
    if (verbose()) std::printf("LVCamConfig: allocating a %zu byte buffer...\n", bytes);
    if (!buffer) {
        std::fprintf(stderr, "LVCamConfig: unable to allocate camera buffer.\n");
        return 1;
    }
    // At the first configuration since start or vLVCamReset, a non-null pointer draws a warning
    // and is overwritten without being freed. The flag is shared by the cameras, so in later
    // calls, whichever the camera, *buffer must be null or a malloc block.
    if (!e.configured) {
        if (*buffer)
            std::fprintf(stderr,
                         "LVCamConfig: warning, camera buffer pointer should be NULL the first "
                         "time.\n");
        e.configured = true;
    } else {
        // Forgotten before the free, so that a freed address cannot pass buffer_fits() if the
        // allocation below fails.
        if (*buffer == e.sized_buffer) {
            e.sized_buffer = nullptr;
            e.sized_elements = 0;
        }
        std::free(*buffer);
    }
    *buffer = static_cast<uint16_t*>(std::malloc(bytes));
    if (!*buffer) {
        std::fprintf(stderr, "LVCamConfig: unable to allocate camera buffer.\n");
        return 1;
    }
    e.sized_buffer = *buffer;
    e.sized_elements = bytes / sizeof(uint16_t);
    say("LVCamConfig: done.");
    return 0;
}

int LVCamSetExp(int camera, uint16_t**, int, float exposure) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetExp") != 0) return 1;
    // Taken as given, without the minimum and difference tests of configure_record().
    c->exposure = exposure;
    return 0;
}

// Creates the complete image before returning. Both refusals return 0 like a success; they show as
// an error message and an untouched buffer.
int LVCamExpose(int camera, uint16_t** buffer, int) {
    say("LVCamExpose.");
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "iCreateImage") != 0) return 0;
    // Comes before anything is written, since the image code below fills nx x ny pixels without
    // further checks.
    if (!buffer_fits(c, buffer)) {
        std::fprintf(stderr, "iCreateImage: the camera buffer is not configured for %dx%d.\n",
                     c->nx, c->ny);
        return 0;
    }
    vLVCamRunExposureWork();
    uint16_t* image = *buffer;
    seed();
    const double e = c->electrons_per_count;
    // Scales draw() to 0..1 and from electrons to counts in one factor. make_spot() relies on it
    // for its noise.
    const double k = e > 0 ? 1.0 / (e * kRandMax) : 1.0 / kRandMax;
    const double top = std::ldexp(1.0, c->bits_per_pixel) - 1.0;
    float gain = 1.0f;
    LVCamGetGain(camera, c->gain_index, &gain);
    const size_t n = size_t(c->nx) * size_t(c->ny);
    // An image from a file replaces the simulation and is not binned, but the gain and hot pixel
    // steps below still apply to it.
    if (!read_image_file(c, image, n)) {
        if (c->nx == c->ny)
            make_spot(c, image, gain, k, top);
        else
            make_field(c, image, n, gain, top);
        if (c->bin_x > 1 || c->bin_y > 1) simulate_binning(c, image);
    }
    say("Applying gain...");
    if (gain > 1.001f)
        for (size_t i = 0; i < n; i++) image[i] = clamp_pixel(double(image[i]) * gain, top);
    say("Done.");
    add_bad_elements(camera, image);
    return 0;
}

// Fills the buffer with read noise and dark current around a fixed offset. The exposure argument
// sets the dark current, while the hot pixels follow the exposure in the camera's record.
int LVCamDark(int camera, uint16_t** buffer, int, float exposure) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamDark") != 0) return 1;
    if (!buffer || !*buffer) {
        std::fprintf(stderr, "LVCamDark: invalid image pointer.\n");
        return 1;
    }
    if (!buffer_fits(c, buffer)) {
        std::fprintf(stderr, "LVCamDark: the camera buffer is not configured for %dx%d.\n", c->nx,
                     c->ny);
        return 1;
    }
    say("Generating simulation of dark current...");
    uint16_t* image = *buffer;
    seed();
    const double e = c->electrons_per_count;
    const double sigma =
        std::sqrt(double(exposure) * c->dark_current + double(c->read_noise) * c->read_noise) / e;
    const size_t n = size_t(c->nx) * size_t(c->ny);
    // The half in 50.5 makes up for the truncation in clamp_pixel(), so values centre on 50.
    // Camera 1 at 1 s has a deviation of sqrt(0.09 + 64) / 7, about 1.14 counts.
    fill_normal(n, [&](size_t i, double z) { image[i] = clamp_pixel(50.5 + sigma * z, 65535.0); });
    if (n >= 3) image[n - 1] = image[n - 3];
    add_bad_elements(camera, image);
    return 0;
}

// Nothing to wait for: LVCamExpose and LVCamDark have finished the image when they return.
int LVCamWait(int, int) {
    return 0;
}

int LVCamRead(int camera, uint16_t** buffer, uint16_t* destination, float* maximum, float* minimum,
              float* mean, float offset, double* photosensor, double* time_stamp, const float* dark,
              const float* flat, int number_bad, const int* bad, int correct, int statistics,
              int orientation, int* saturated) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamRead") != 0) return 1;
    timeval now{};
    gettimeofday(&now, nullptr);
    const double stamp = double(now.tv_sec) + double(now.tv_usec) * 0.000001;
    // The time is stored before the pointers are checked, so a read refused for a missing buffer
    // still updates it.
    gdLVCamTimeStamp = stamp;
    if (time_stamp) *time_stamp = stamp;
    if (!buffer || !*buffer || !destination) return 1;
    return iCopyImageOut(camera, *buffer, destination, maximum, minimum, mean, offset, photosensor,
                         time_stamp, dark, flat, number_bad, bad, correct, statistics, orientation,
                         saturated);
}

int LVCamReadNext(int, uint16_t**, uint16_t*, float*, float*, float*, float, double*, double*,
                  const float*, const float*, int, const int*, int, int, int, int*) {
    std::fprintf(stderr, "LVCamReadNext: not yet implemented in lvcam_emulator.\n");
    return 1;
}

// Frees the buffer even when the camera number is out of range. The slot becomes null but the
// camera count stays, so the other camera keeps its number.
int LVCamClose(int camera, uint16_t** buffer) {
    Emulator& e = emu();
    if (buffer) {
        // Clears the note of the block as well; a later allocation at the same address would
        // otherwise match the old size.
        if (*buffer && *buffer == e.sized_buffer) {
            e.sized_buffer = nullptr;
            e.sized_elements = 0;
        }
        std::free(*buffer);
        *buffer = nullptr;
    }
    if (camera >= 1 && camera <= giNumberLVCams && gsLVCamInfo) {
        std::free(gsLVCamInfo[camera - 1]);
        gsLVCamInfo[camera - 1] = nullptr;
    }
    return 0;
}

// The three methods are stored in the record; image creation here follows bin_x and bin_y alone.
int LVCamSetBinMethod(int camera, int binning_method, int software_binning_method,
                      int transfer_method) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetBinMethod") != 0) return 1;
    c->binning_method[0] = binning_method;
    c->binning_method[1] = software_binning_method;
    c->binning_method[2] = transfer_method;
    return 0;
}

// Modes 0 to 4 are accepted but not stored.
int LVCamSetReadoutMode(int camera, int mode) {
    if (LVCamCheckCamera(camera, nullptr, "LVCamSetReadoutMode") != 0) return 1;
    if (mode < 0 || mode > 4) {
        std::fprintf(stderr, "LVCamSetReadoutMode: invalid readout mode.\n");
        return 1;
    }
    return 0;
}

int LVCamSetFlag(void) {
    if (verbose()) std::printf("LVCamSetFlag:\n");
    return 0;
}

// The caller's text must hold 64 bytes. The result reads "4.00, Build: 25, Type: Emulator 2.00".
char* LVCamGetVersion(char* text) {
    if (text) std::snprintf(text, 64, "%.2f, Build: %d, Type: %s %s", 4.0, 25, "Emulator", "2.00");
    return text;
}

int LVCamGetClear(int camera, int* clear1, int* clear2, int* clear3) {
    if (LVCamCheckCamera(camera, nullptr, "LVCamGetClear") != 0) return 1;
    if (clear1) *clear1 = 1;
    if (clear2) *clear2 = 2;
    if (clear3) *clear3 = 1;
    return 0;
}

// Gives a ramp in which element i holds i, as a test pattern. The caller's row needs room for nx
// values.
int LVCamReadRow(int camera, uint16_t* row) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamReadRow") != 0) return 1;
    if (row)
        for (int i = 0; i < c->nx; i++) row[i] = uint16_t(i);
    return 0;
}

// A scan's images are exposed one by one: no read-ahead.
int LVCamStreamBegin(int, uint16_t**, int) {
    return 1;
}

void LVCamStreamEnd(void) {}

int LVCamStreamFault(void) {
    // Agrees with LVCamStreamBegin, which refuses every request.
    return LVCAM_STREAM_NO_START;
}

void vLVCamSetStreamStartWait(double, int) {}

void vLVCamSetEventPump(void (*)(void)) {}

// Returns to the state before the first LVCamOpen, except that the image folder and the random
// generator are kept. The caller's buffer is forgotten and not freed, so the next LVCamConfig
// counts as the first again.
void vLVCamReset(void) {
    free_records();
    Emulator& e = emu();
    e.configured = false;
    e.sized_buffer = nullptr;
    e.sized_elements = 0;
    gdLVCamPhotosensor = 1.0;
    gdLVCamTimeStamp = 0.0;
}

void vLVCamSetEmulatorImageFolder(const char* folder) {
    // The text is copied, so the caller may release it afterwards. Null brings the default folder
    // back.
    emu().image_folder = folder ? folder : kDefaultImageFolder;
}

}  // extern "C"
