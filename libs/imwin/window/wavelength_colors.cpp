// Default display colours of an image's wavelengths (shorter ones bluer) and
// the table of special wavelength codes that mark computed channels.

#include <strings.h>

#include <utility>

#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_pixels.h"

namespace {

// Answers lookups in three parallel tables of special wavelength codes, and derives a colour code
// for each of a stream's first three wavelengths. The derivation reads the header through the
// stream, ranks the wavelengths, colours the known ones by rank or value, then gives the others
// colours still free. IWSetSortedWindowColors hands the result to the stream's window.
constexpr int kRed = 1;
constexpr int kGreen = 2;
constexpr int kBlue = 4;

}  // namespace

extern "C" {

const int IW_Num_Special_Wavelengths = IW_NUM_SPECIAL_WAVELENGTHS;
// Index i ties the three tables together: -11, "(*)" and "product" are all entry 0. A new code
// needs its value, tag and description at the same place in each.
const int IW_Special_Wavelength_Values[IW_NUM_SPECIAL_WAVELENGTHS] = {
    -11, -12, -13, -10, -20, -21, -50, -60, -71, -72, -73, -80, -81, -82, -90, -91, -92};
const char* const IW_Special_Wavelength_Tags[IW_NUM_SPECIAL_WAVELENGTHS] = {
    "(*)", "(+)", "(-)", "(/)", "MSK", "BIN", "DIC", "PH", "R",
    "G",   "B",   "FT",  "nFT", "%E",  "dI",  "dI2", "ROI"};
const char* const IW_Special_Wavelength_Descriptions[IW_NUM_SPECIAL_WAVELENGTHS] = {
    "product",
    "sum",
    "difference",
    "ratio",
    "mask",
    "binary",
    "DIC",
    "phase",
    "blend_red",
    "blend_green",
    "blend_blue",
    "FRET",
    "net_FRET",
    "FRET_efficiency",
    "velocity",
    "acceleration",
    "region-of-interest"};

int IWRtSpecialWavelengths(const int** values, const char* const** tags,
                           const char* const** descriptions) {
    if (values) *values = IW_Special_Wavelength_Values;
    if (tags) *tags = IW_Special_Wavelength_Tags;
    if (descriptions) *descriptions = IW_Special_Wavelength_Descriptions;
    return IW_NUM_SPECIAL_WAVELENGTHS;
}

const char* IWRtSpecialWavelengthTag(int code) {
    for (int i = 0; i < IW_NUM_SPECIAL_WAVELENGTHS; ++i)
        if (IW_Special_Wavelength_Values[i] == code) return IW_Special_Wavelength_Tags[i];
    return nullptr;
}

// Ignores case. The result 0 covers both a null and an unknown description; no code in the table
// is 0.
int IWRtSpecialWavelengthValue(const char* description) {
    if (!description) return 0;
    for (int i = 0; i < IW_NUM_SPECIAL_WAVELENGTHS; ++i)
        if (strcasecmp(IW_Special_Wavelength_Descriptions[i], description) == 0)
            return IW_Special_Wavelength_Values[i];
    return 0;
}

int IWGetWaveColors(int stream, int* colours) {
    for (int i = 0; i < 5; ++i) colours[i] = 0;
    int n = 0;
    float waves[IM_MAX_WAVES] = {};
    if (IMRtZWT(stream, nullptr, &n, nullptr, nullptr) != 0 || IMRtWav(stream, nullptr, waves) != 0)
        return -1;
    bool known_any = false;
    for (int i = 0; i < n && i < IM_MAX_WAVES; ++i) known_any = known_any || waves[i] > 1.0f;
    if (!known_any) {
        colours[0] = kRed;
        colours[1] = kGreen;
        colours[2] = kBlue;
        IKAlImgColor(IMRtWID(stream), colours);
        return 1;
    }

    // Known wavelengths ascending, negative (computed) ones last.
    int count = n < 3 ? n : 3;
    int order[3] = {0, 1, 2};
    // For waves {-11, 600, 450} the passes end with order {2, 1, 0}. Wave 2 then gets blue, wave 1
    // red, and the computed wave 0 the remaining green.
    for (int pass = 0; pass < count; ++pass)
        for (int i = 0; i + 1 < count; ++i) {
            float left = waves[order[i]], right = waves[order[i + 1]];
            if (left < 0 || (right > 0 && right < left)) std::swap(order[i], order[i + 1]);
        }
    int known = 0;
    for (int i = 0; i < count; ++i) known += waves[order[i]] >= 0 ? 1 : 0;

    if (known == 3) {
        colours[order[0]] = kBlue;
        colours[order[1]] = kGreen;
        colours[order[2]] = kRed;
    } else if (known == 2) {
        // The shorter one chooses first and the longer moves on when its band's colour is taken:
        // 400 and 450 give blue and green, 520 and 560 give green and red.
        float shorter = waves[order[0]], longer = waves[order[1]];
        colours[order[0]] = shorter < 500 ? kBlue : kGreen;
        if (longer < 500 && colours[order[0]] != kBlue)
            colours[order[1]] = kBlue;
        else if (longer < 592 && colours[order[0]] != kGreen)
            colours[order[1]] = kGreen;
        else
            colours[order[1]] = kRed;
    } else if (known == 1) {
        float w = waves[order[0]];
        colours[order[0]] = w < 500 ? kBlue : (w < 592 ? kGreen : kRed);
    }

    // The rest take the first colour that no wavelength before them has.
    for (int i = 0; i < count; ++i) {
        if (colours[order[i]] != 0) continue;
        for (int colour : {kRed, kGreen, kBlue}) {
            bool taken = false;
            // Looking at earlier ranks is enough, since the known waves come first and already
            // have colours. With at most three waves, one of the three colours is still free.
            for (int j = 0; j < i; ++j) taken = taken || colours[order[j]] == colour;
            if (!taken) {
                colours[order[i]] = colour;
                break;
            }
        }
    }
    return 1;
}

int IWSetSortedWindowColors(int stream) {
    int colours[5];
    if (IWGetWaveColors(stream, colours) != 1) return -1;
    return IKAlImgColor(IMRtWID(stream), colours);
}

}  // extern "C"
