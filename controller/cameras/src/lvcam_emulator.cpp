// The camera emulator: two simulated cameras whose images are computed
// (Gaussian spot, uniform field, stored image file, dark frames, rows) with
// five hot pixels.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/lvcam_emulator.h"
#include "lvcam_internal.h"

namespace {

// Open builds two camera records and one zeroed frame, Config sets a camera's geometry and hands
// out the frame's address, and Expose or Dark computes pixels into the buffer the caller passes
// back, from which Read copies through lvcam_copy_readout. Because the cameras share that frame,
// exposing one overwrites what the other left there. The random generator, its seeded flag and the
// row-mode flag are also shared by the module, and nothing here locks them. Row mode bypasses the
// frame: StartRowMode picks dark or lit, and ReadRow makes rows directly in the caller's memory.
constexpr int kCameras = 2;
// The frame is sized from these full-array limits, while Open configures the smaller usable area,
// so the default image fits with room to spare.
constexpr int kMaxCols = 1610, kMaxRows = 1410;
constexpr int kUsableCols = 1600, kUsableRows = 1400;
// This must equal the largest value of LVCamEmulatorRandom, since the noise formulas divide by it
// to get fractions from 0 to 1.
constexpr int kRandMax = 32767;

struct HotPixel {
    int x, y, factor;
};
// Positions are sensor coordinates, not image elements; add_hot_pixels converts them for the
// current geometry.
constexpr HotPixel kHotPixels[] = {
    {80, 100, 10}, {390, 120, 12}, {650, 500, 14}, {450, 600, 16}, {700, 640, 18}};

// Module state: one raw frame for both cameras, and the row-mode dark flag.
uint16_t* g_frame = nullptr;
// StartRowMode sets this when its shutter argument is 0, FinishRowMode clears it, and ReadRow
// looks at it; the camera index plays no part.
int g_rowModeDark = 0;

// 15-bit linear congruential generator (0..32767), seeded once per run so
// that successive frames carry independent noise.
unsigned g_randomState = 1;
// An explicit LVCamEmulatorSeed call sets this too, so seeding before the first image gives
// repeatable noise that the clock does not replace.
bool g_seeded = false;

bool verbose() {
    return LVCamDrvGetVerbose() != 0;
}

void seed_once() {
    if (!g_seeded) LVCamEmulatorSeed(static_cast<unsigned>(std::time(nullptr)));
}

// Limits a computed pixel to 0..top and drops the fraction, so 151.9 becomes 151. The negated test
// also sends NaN to 0, and the top test runs before the cast because converting a double too large
// for int is undefined.
int clamp_to(double value, int top) {
    if (!(value > 0.0)) return 0;
    if (value >= top) return top;
    return static_cast<int>(value);
}

// 14 bits give 16383; a depth outside 1..16 is treated as 16 and gives 65535, the most a pixel can
// hold.
int full_scale(int bits) {
    if (bits < 1 || bits > 16) bits = 16;
    return (1 << bits) - 1;
}

// Adds factor x (whole part of exposure^2) to the hot pixels inside the
// image, limited to 65535.
void add_hot_pixels(const LVCamDrvInfo& r, uint16_t* image) {
    // An exposure of 0.1 s gives 0 and leaves the image alone, 1.5 s gives 2, and 2 s gives 4, so
    // the factor 10 pixel then gains 40 counts.
    const int gain = static_cast<int>(static_cast<double>(r.exposure) * r.exposure);
    if (gain < 1) return;
    for (const HotPixel& h : kHotPixels) {
        int point[2] = {h.x, h.y};
        int element = 0;
        if (lvcam_element_to_xy(&r, &element, point, 1) != 0) continue;
        // The sum is formed as int and limited before the cast, since a plain 16-bit addition
        // would wrap a bright pixel round to a dark one.
        image[element] = static_cast<uint16_t>(std::min(65535, image[element] + h.factor * gain));
    }
}

// The file is bare 16-bit pixels in the host's byte order, with no header. A missing or short file
// returns false; pixels already read from a short one do no harm, as create_image then generates
// over the whole image. Extra data at the end is ignored.
bool read_stored_image(int nx, int ny, uint16_t* image) {
    const std::string path = LVCamEmulatorImagePath(nx, ny);
    if (verbose()) {
        std::printf("iCreateImage: Looking for an appropriate file...\n");
        std::printf("iCreateImage: attempting to open %s...\n", path.c_str());
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const size_t pixels = static_cast<size_t>(nx) * ny;
    size_t got = std::fread(image, sizeof(uint16_t), pixels, file);
    std::fclose(file);
    return got == pixels;
}

// Draws a spot centred on element (nx/2, ny/2) over a base of about 50 counts. For camera 1 at
// gain 1.0 and 0.1 s, the peak is 100 and q is 7, so the centre has v = 101.5 and noise of at most
// sqrt(710.5) / 7 = 3.8, giving a pixel of 151 to 155.
void gaussian_spot(const LVCamDrvInfo& r, double g, double t, double q, int top, uint16_t* image) {
    const int nx = r.nx, ny = r.ny;
    if (verbose())
        std::printf("iCreateImage: generating normal distribution with uniform noise...\n");
    // The division is between integers, so a side under 6 pixels gives 0; the fallback of 2.0
    // keeps the exponent from dividing by zero.
    double sigma_x = nx / 6, sigma_y = ny / 6;
    if (sigma_x == 0) sigma_x = 2.0;
    if (sigma_y == 0) sigma_y = 2.0;
    const double peak = g * t * 1000.0;
    // With q at 0 the square root below is 0 as well, so the substitute 1.0 avoids a division by
    // zero and the noise vanishes.
    const double inverse_q = q > 0.0 ? 1.0 / q : 1.0;
    long e = 0;
    // Starting at -(ny/2) and counting ny steps covers odd sides too: 5 rows run from -2 to 2, and
    // 4 rows from -2 to 1.
    for (int j = -(ny / 2); j < -(ny / 2) + ny; ++j) {
        for (int i = -(nx / 2); i < -(nx / 2) + nx; ++i) {
            double x = i * i * 0.5 / (sigma_x * sigma_x) + j * j * 0.5 / (sigma_y * sigma_y);
            if (x > 15.0) x = 15.0;
            double v = peak * std::exp(-x) + 1.5;
            if (v < 1e-6) v = 1e-6;
            double pixel =
                v + LVCamEmulatorRandom() * std::sqrt(std::max(0.0, v * q)) * inverse_q / kRandMax +
                50.0;
            image[e++] = static_cast<uint16_t>(clamp_to(pixel, top));
        }
    }
}

// Fills the image with normally distributed noise about one mean, using the Box-Muller transform.
// For camera 1 at gain 1.0 and 0.1 s, the mean is 150 and sigma is sqrt(64 + 700 + 0.009) / 7,
// about 3.9 counts.
void uniform_field(const LVCamDrvInfo& r, double g, double t, double q, int top, uint16_t* image) {
    if (verbose()) std::printf("Generating simulation of uniform field with random noise...\n");
    const long pixels = static_cast<long>(r.nx) * r.ny;
    const double mean = g * t * 1000.0 + 50.0;
    const double divisor = q > 0.0 ? q : 1.0;
    const double sigma = std::sqrt(static_cast<double>(r.readNoise) * r.readNoise + t * 1000.0 * q +
                                   t * r.darkCurrent) /
                         divisor;
    // Two random numbers yield two independent samples, one from the cosine and one from the sine,
    // so pixels are made in pairs; the check on e + 1 protects the end of an odd-sized image.
    for (long e = 0; e < pixels; e += 2) {
        // The small offset keeps u1 above 0, where the logarithm would be infinite, and the scale
        // keeps it just under 1 (at most about 0.999991), so the square root below never gets a
        // negative argument.
        double u1 = LVCamEmulatorRandom() * 3.0518204290902434e-5 + 1e-6;
        double phi = LVCamEmulatorRandom() * (2.0 * M_PI / kRandMax);
        double rho = std::sqrt(-2.0 * std::log(u1)) * sigma;
        image[e] = static_cast<uint16_t>(clamp_to(rho * std::cos(phi) + mean, top));
        if (e + 1 < pixels)
            image[e + 1] = static_cast<uint16_t>(clamp_to(rho * std::sin(phi) + mean, top));
    }
    if (pixels >= 3) image[pixels - 1] = image[pixels - 3];
}

// Averages blocks in place and writes the mean back to their pixels, so the image keeps its nx x
// ny size and layout. A 2 x 2 block of 100, 101, 102 and 104 sums to 407 and becomes 101.
void simulate_binning(const LVCamDrvInfo& r, uint16_t* image) {
    const int nx = r.nx, ny = r.ny, bx = r.bx, by = r.by;
    if (verbose()) std::printf("iCreateImage: simulating %dx%d binning...\n", bx, by);
    for (int row = 0; row + by < ny; row += by) {
        for (int c = 0; c + bx < nx; c += bx) {
            long sum = 0;
            for (int j = 0; j < by; ++j)
                for (int i = 0; i < bx; ++i) sum += image[static_cast<long>(row + j) * nx + c + i];
            auto value = static_cast<uint16_t>(sum / (bx * by));
            for (int j = 0; j < by; ++j)
                for (int i = 0; i < bx; ++i) image[static_cast<long>(row + j) * nx + c + i] = value;
        }
    }
}

// Takes a stored image of exactly this size if there is one, and otherwise generates a spot for
// square images or a uniform field for the rest. The buffer must hold nx x ny pixels.
void create_image(LVCamDriver& driver, const LVCamDrvInfo& r, int index, uint16_t* image) {
    if (verbose())
        std::printf("Creating camera %d image, %dx%d, exp=%.2f secs...\n", index, r.nx, r.ny,
                    r.exposure);
    seed_once();
    const int top = full_scale(r.bitsPerPixel);
    const int gain_number = r.currentGain;
    // Gain numbers start at 1 and the array at 0; a number outside the table falls back to 1.0
    // instead of reading past it.
    const double g = gain_number >= 1 && gain_number <= r.numGains ? r.gains[gain_number - 1] : 1.0;
    const double t = r.exposure;
    const double q = r.conversionGain;
    const bool from_file = read_stored_image(r.nx, r.ny, image);
    if (!from_file) {
        if (r.nx == r.ny)
            gaussian_spot(r, g, t, q, top, image);
        else
            uniform_field(r, g, t, q, top, image);
        // Binning averages finished pixels, so it has to follow generation; a stored image is
        // taken as it is.
        if (r.bx > 1 || r.by > 1) simulate_binning(r, image);
    }
    if (verbose()) std::printf("Applying gain...\n");
    float factor = 1.0f;
    driver.GetGain(index, gain_number, &factor);
    if (factor > 1.001f) {
        const long pixels = static_cast<long>(r.nx) * r.ny;
        for (long e = 0; e < pixels; ++e)
            image[e] = static_cast<uint16_t>(clamp_to(image[e] * static_cast<double>(factor), top));
    }
    if (verbose()) std::printf("Done.\n");
}

// Resets a record to the defaults of camera i, counted from 1. The cameras differ in type code and
// noise figures: camera 1 gets read noise 8 and conversion gain 7, camera 2 gets 11 and 10. The
// image size nx x ny is left for Config to set.
void fill_record(LVCamDrvInfo& r, int i) {
    r = LVCamDrvInfo{};
    r.typeCode = i - 1;
    std::snprintf(r.cameraName, sizeof r.cameraName, "Emulator");
    std::snprintf(r.ccdName, sizeof r.ccdName, "Emulator");
    r.maxCols = kMaxCols;
    r.maxRows = kMaxRows;
    r.maxUsableCols = kUsableCols;
    r.maxUsableRows = kUsableRows;
    r.ccdCols = kMaxCols;
    r.ccdRows = kMaxRows;
    r.maxBin = r.maxBinX = r.maxBinY = 16;
    r.bx = r.by = 1;
    r.x1 = r.y1 = 1;
    r.x2 = kUsableCols;
    r.y2 = kUsableRows;
    r.ox = r.oy = 1;
    r.roiType = LVCAM_ROI_CORNER;
    r.numSpeeds = 3;
    r.speeds[0] = 1000.0;
    r.speeds[1] = 5000.0;
    r.speeds[2] = 20000.0;
    r.currentSpeed = 1;
    r.numGains = 3;
    r.gains[0] = 1.0f;
    r.gains[1] = 4.0f;
    r.gains[2] = 0.5f;
    r.currentGain = 1;
    r.tempAdjustable = 1;
    r.tempMin = -60.0f;
    r.tempMax = 60.0f;
    r.minExp = 0.001f;
    r.maxExp = 120.0f;
    r.pixelSizeX = r.pixelSizeY = 6.8f;
    r.bitsPerPixel = 14;
    r.bytesPerPixel = 2;
    r.readNoise = static_cast<float>(3 * i + 5);
    r.conversionGain = static_cast<float>(3 * i + 4);
    // For camera 1 this is 2 x 7 x 16384 = 229376, where 16384 is the number of levels in 14 bits.
    r.wellDepth = 2.0f * r.conversionGain * 16384.0f;
    r.darkCurrent = static_cast<float>(0.02 * 2 * i + 0.05);
}

void print_invalid_coordinates() {
    std::fprintf(stderr, "Invalid CCD coordinates. Check:\n");
    std::fprintf(stderr, "  CCD array size, image size, binning, and skip size.\n");
}

}  // namespace

// A 512 x 512 image gives the file name 512_512.CamEmulImage. UTL_sMapPath has the last word on
// the path, so callers should use this function and not build the name themselves.
std::string LVCamEmulatorImagePath(int nx, int ny) {
    char name[256];
    std::snprintf(name, sizeof name, "%s%d_%d.CamEmulImage", "c:\\temp\\", nx, ny);
    return UTL_sMapPath(name);
}

// Restarts the random sequence: the same seed followed by the same calls gives the same noise.
void LVCamEmulatorSeed(unsigned seed) {
    g_randomState = seed;
    g_seeded = true;
}

int LVCamEmulatorRandom() {
    // The state relies on unsigned wrap-around. Bits 16 to 30 are returned because the low bits of
    // such a generator repeat after short periods; seed 1 gives state 2745024 and the result 41.
    g_randomState = g_randomState * 214013u + 2531011u;
    return static_cast<int>((g_randomState >> 16) & 0x7fffu);
}

// ---- EmulatorDriver ----

EmulatorDriver::~EmulatorDriver() {
    // Freeing null does nothing, so this is fine after Close has released the frame. The frame
    // belongs to the module and not to the object, so only one EmulatorDriver should be alive at a
    // time.
    std::free(g_frame);
    g_frame = nullptr;
}

// An unknown index still returns LVCAM_OK and leaves *exposure untouched, so callers should set it
// beforehand.
int EmulatorDriver::GetExp(int index, float* exposure) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (r && exposure) *exposure = r->exposure;
    return LVCAM_OK;
}

int EmulatorDriver::SetClrMode(int, int, float, int) {
    return LVCAM_OK;
}
int EmulatorDriver::SetClrMode(int, int) {
    return LVCAM_OK;
}

int EmulatorDriver::SetGain(int index, int gain) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!r || gain < 1 || gain > r->numGains) return LVCAM_FAILURE;
    r->currentGain = gain;
    return LVCAM_OK;
}

int EmulatorDriver::SetGain(int, int, int) {
    return LVCAM_OK;
}

char* EmulatorDriver::GetVersion(int) {
    char* text = static_cast<char*>(std::calloc(128, 1));
    if (text) LVCamFormatVersion(text, "Emulator", "2.00", 25);
    return text;
}

int EmulatorDriver::Close(int index, void** image_buffer) {
    // Both cameras use the frame, so it goes when the last one closes. The count drops whatever
    // the index is, so close each camera once; a repeated call would release the frame under the
    // other.
    if (g_frame && count < 2) {
        // A caller's pointer to the frame is cleared before the memory is freed, so it isn't left
        // dangling.
        if (image_buffer && *image_buffer == g_frame) *image_buffer = nullptr;
        std::free(g_frame);
        g_frame = nullptr;
    }
    DeleteCamRecord(index);
    --count;
    return LVCAM_OK;
}

// Zero or negative sizes, bin factors and exposure, and a negative roi_type, keep the current
// setting. The two skip arguments are ignored and the skips set to 0. The frame must exist
// already, which is why Open allocates it before calling here.
int EmulatorDriver::Config(int index, void** image_buffer, int nx, int ny, int, int, int bin_x,
                           int bin_y, int roi_type, float exposure) {
    if (verbose()) std::printf("Config: configuring camera emulator...\n");
    if (image_buffer) *image_buffer = g_frame;
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!g_frame || !r) {
        std::fprintf(stderr, "Config: unable to obtain valid camera buffer pointer.\n");
        return LVCAM_FAILURE;
    }
    // A geometry the sensor refuses leaves the camera as it was, so that
    // images never outgrow the frame.
    const LVCamDrvInfo before = *r;
    if (nx > 0) r->nx = nx;
    if (ny > 0) r->ny = ny;
    if (bin_x > 0) r->bx = bin_x;
    if (bin_y > 0) r->by = bin_y;
    if (roi_type >= 0) r->roiType = roi_type;
    r->sx = r->sy = 0;
    // An exposure at or below the minimum is ignored without an error, as is a change of 0.0001 s
    // or less.
    if (exposure > r->minExp && exposure > 0.0f && std::fabs(exposure - r->exposure) > 0.0001f) {
        r->exposure = exposure;
        SetExp(index, image_buffer, exposure, 0);
    }
    // This check comes after the exposure is stored, so a refused geometry also brings back the
    // old exposure.
    if (lvcam_setup_ccd_coords(r, r->nx, r->ny, r->bx, r->by, 0, 0, r->roiType) != 0) {
        print_invalid_coordinates();
        *r = before;
        return LVCAM_FAILURE;
    }
    if (verbose()) std::printf("Config: done.\n");
    return LVCAM_OK;
}

// Writes into the buffer the caller passes, which must hold nx x ny pixels. The duration argument
// is ignored; the hot pixels follow the exposure kept in the record.
int EmulatorDriver::Dark(int index, void** image_buffer, float, int) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!image_buffer || !*image_buffer || !r) {
        std::fprintf(stderr, "Dark: invalid image pointer.\n");
        return LVCAM_FAILURE;
    }
    if (verbose()) std::printf("Generating simulation of dark current...\n");
    seed_once();
    auto* image = static_cast<uint16_t*>(*image_buffer);
    const long pixels = static_cast<long>(r->nx) * r->ny;
    // The factor is 1/512, so the random range 0..32767 becomes -32 to just under +32 and the
    // pixels lie between 32 and 95.
    for (long e = 0; e < pixels; ++e)
        image[e] = static_cast<uint16_t>(
            static_cast<int>((LVCamEmulatorRandom() - 16384) * 0.001953125 + 64.0));
    add_hot_pixels(*r, image);
    return LVCAM_OK;
}

int EmulatorDriver::Expose(int index, void** image_buffer, int) {
    if (verbose()) std::printf("Expose.\n");
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!image_buffer || !*image_buffer || !r) {
        std::fprintf(stderr, "Expose: invalid image pointer.\n");
        return LVCAM_FAILURE;
    }
    auto* image = static_cast<uint16_t*>(*image_buffer);
    create_image(*this, *r, index, image);
    // Hot pixels are added last so that binning does not smear them over their blocks and the gain
    // does not scale them.
    add_hot_pixels(*r, image);
    return LVCAM_OK;
}

int EmulatorDriver::FinishRowMode(int, int, int) {
    g_rowModeDark = 0;
    return LVCAM_OK;
}

int EmulatorDriver::GetClear(int, int* pre_clear, int* clear_cycles, int* post_clear) {
    if (pre_clear) *pre_clear = 1;
    if (clear_cycles) *clear_cycles = 2;
    if (post_clear) *post_clear = 1;
    return LVCAM_OK;
}

// On failure *value is still set to 1.0, so a caller that ignores the result, as create_image
// does, has a usable factor.
int EmulatorDriver::GetGain(int index, int gain, float* value) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!r || gain < 1 || gain > r->numGains) {
        if (value) *value = 1.0f;
        return LVCAM_FAILURE;
    }
    if (value) *value = r->gains[gain - 1];
    return LVCAM_OK;
}

// Open passes the record's own minExp and maxExp as outputs, so there the values are assigned to
// themselves and nothing changes.
int EmulatorDriver::GetMinMaxExpTime(int index, float* shortest, float* longest) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!r) return LVCAM_OK;
    if (shortest) *shortest = r->minExp;
    if (longest) *longest = r->maxExp;
    return LVCAM_OK;
}

int EmulatorDriver::GetNumGains(int index, int* number) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (r && number) *number = r->numGains;
    return LVCAM_OK;
}

// Expose and Dark finish their pixels before returning, so polling ends at once.
int EmulatorDriver::GetStatus(int) {
    return LVCAM_STATUS_READOUT_DONE;
}

int EmulatorDriver::GetTemp(int index, float* temperature) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (r && temperature) *temperature = r->temperature;
    return LVCAM_OK;
}

// Order matters: the records must exist before their limits are used to size the frame, and the
// frame before Config, which fails without it. Cameras are numbered from 1 while records is
// indexed from 0.
int EmulatorDriver::Open(int* number) {
    count = kCameras;
    if (number) *number = kCameras;
    if (verbose()) {
        char* version = GetVersion(1);
        std::printf("%s\n", version ? version : "");
        // GetVersion hands over calloc memory, so it is freed here, including when it is null.
        std::free(version);
    }
    NewRecords(kCameras);
    for (int i = 1; i <= kCameras; ++i) {
        records[i - 1] = new LVCamDrvInfo();
        fill_record(*records[i - 1], i);
        GetMinMaxExpTime(i, &records[i - 1]->minExp, &records[i - 1]->maxExp);
    }
    size_t bytes = 0;
    for (int i = 0; i < kCameras; ++i) {
        const LVCamDrvInfo& r = *records[i];
        // The frame takes the larger of the two needs; both are 2 x 1610 x 1410 = 4540200 bytes.
        // The size_t cast comes first so that the product isn't formed in int.
        bytes = std::max(bytes, static_cast<size_t>(r.bytesPerPixel) * r.maxCols * r.maxRows);
    }
    // A frame left by an earlier Open is released before the new one is allocated, so pointers to
    // it become invalid.
    if (g_frame) {
        std::fprintf(stderr,
                     "LVCamOpen: camera buffer pointer isn't NULL. Was the camera improperly "
                     "closed?\n");
        std::free(g_frame);
        g_frame = nullptr;
    }
    g_frame = static_cast<uint16_t*>(std::calloc(bytes, 1));
    if (!g_frame) {
        std::fprintf(stderr, "LVCamOpen: unable to allocate camera buffer memory (%d bytes).\n",
                     static_cast<int>(bytes));
        return LVCAM_FAILURE;
    }
    for (int i = 1; i <= kCameras; ++i) {
        void* frame = g_frame;
        // The default image is 1600 x 1400 and so not square, which means a first exposure without
        // a stored file gives the uniform field.
        if (Config(i, &frame, kUsableCols, kUsableRows, 0, 0, 1, 1, LVCAM_ROI_CORNER, 0.1f) != 0) {
            print_invalid_coordinates();
            return LVCAM_FAILURE;
        }
        SetBinMethod(i, 1, 2, 1);
    }
    return LVCAM_OK;
}

int EmulatorDriver::Read(int index, void** image_buffer, uint16_t* image, float* maximum,
                         float* minimum, float* mean, void*, const float* dark, const float* slope,
                         float bias, float offset, int bad_count, const int* bad_list, int correct,
                         int statistics, int transform, int* saturated, void*) {
    // Cleared before the index check, so the caller sees 0 even when the read fails.
    if (saturated) *saturated = 0;
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!r) {
        std::fprintf(stderr, "Read: camera index %d is not open.\n", index);
        return LVCAM_FAILURE;
    }
    return lvcam_copy_readout(r, image_buffer, image, maximum, minimum, mean, dark, slope, bias,
                              offset, bad_count, bad_list, correct, statistics, transform,
                              saturated);
}

int EmulatorDriver::ReadNext(int, void**, uint16_t*, float*, float*, float*, void*, const float*,
                             const float*, float, float, int, const int*, int, int, int, int*,
                             void*) {
    std::fprintf(stderr, "ReadNext: not yet implemented in lvcam_emulator.\n");
    return LVCAM_FAILURE;
}

int EmulatorDriver::ReadRow(int index, uint16_t* row, int) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!r || !row) return LVCAM_FAILURE;
    const double mean = g_rowModeDark == 0 ? r->exposure * 4000.0 + 50.1 : 50.1;
    seed_once();
    for (int c = 0; c < r->nx; ++c)
        row[c] = static_cast<uint16_t>(
            clamp_to((LVCamEmulatorRandom() - 16384) * 0.001953125 + mean, 65535));
    return LVCAM_OK;
}

// The methods are just recorded, and an unknown index is passed over with LVCAM_OK.
int EmulatorDriver::SetBinMethod(int index, int bin_method, int sw_bin_method, int tx_bin_method) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!r) return LVCAM_OK;
    r->binMethod = bin_method;
    r->swBinMethod = sw_bin_method;
    r->txBinMethod = tx_bin_method;
    return LVCAM_OK;
}

// Stores the exposure without a range check; the test against the minimum is in Config.
int EmulatorDriver::SetExp(int index, void** image_buffer, float exposure, int) {
    if (image_buffer) *image_buffer = g_frame;
    LVCamDrvInfo* r = FindCamRecord(index);
    if (r) r->exposure = exposure;
    return LVCAM_OK;
}

// Modes 0 to 4 are accepted but not stored, so they have no effect on the images.
int EmulatorDriver::SetReadoutMode(int, int mode) {
    if (mode < 0 || mode > 4) {
        std::fprintf(stderr, "SetReadoutMode: invalid readout mode.\n");
        return LVCAM_FAILURE;
    }
    return LVCAM_OK;
}

int EmulatorDriver::SetSpeed(int index, int speed) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!r || speed < 1 || speed > r->numSpeeds) return LVCAM_FAILURE;
    r->currentSpeed = speed;
    return LVCAM_OK;
}

// The temperature reaches the set point at once, so GetTemp reports it straight away. Values
// outside tempMin..tempMax, here -60 to 60, are refused and change nothing.
int EmulatorDriver::SetTemp(int index, float set_point) {
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!r || set_point < r->tempMin || set_point > r->tempMax) return LVCAM_FAILURE;
    r->temperature = r->temperatureSetPoint = set_point;
    return LVCAM_OK;
}

int EmulatorDriver::StartRowMode(int, int, void*, int shutter, double) {
    // A shutter value of 0 makes the rows dark and any other value lit, until the next
    // StartRowMode or FinishRowMode.
    g_rowModeDark = shutter == 0 ? 1 : 0;
    return LVCAM_OK;
}

int EmulatorDriver::Reserved(int) {
    return LVCAM_OK;
}
