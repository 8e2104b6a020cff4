// Filter parameters, the pre-filter and smoothing tables, and the per-wavelength
// OTF resampling with its Wiener table.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "imwin/imfile.h"
#include "otf/otf_file.hpp"
#include "velquor/decon_engine.hpp"

namespace velquor {

namespace {

// Folded Z frequency of index iz for padding P, cycles per pixel.
float z_frequency(int iz, int padding) {
    // For P = 16, iz = 3 gives 3/16, iz = 8 gives 0.5 and iz = 15 folds back to 1/16, so the two
    // halves of the axis get equal filter values.
    int kz = iz < padding / 2 ? iz : padding - iz;
    return float(kz) / float(padding);
}

// Factor a in exp(a * f^2), that is -1 / (2 sigma^2). A sigma of 1e-5 or less returns 0, which
// makes the exponential 1 at every frequency and so turns the filter off without a separate flag.
float gaussian_constant(float sigma) {
    return sigma > 1e-5f ? -0.5f / (sigma * sigma) : 0.0f;
}

// Returns null instead of throwing when memory runs out, so the caller has to test the pointer.
std::unique_ptr<float[]> zeroed(std::size_t n) {
    std::unique_ptr<float[]> p(new (std::nothrow) float[n]);
    if (p) std::memset(p.get(), 0, n * sizeof(float));
    return p;
}

}  // namespace

// Turns the user's 0 .. 1 settings into Gaussian widths and the Wiener constant. It has to run
// before build_filter_tables and resample_otf, which read the results.
void derive_filter_parameters(DeconOptions& options) {
    // A larger value narrows the Gaussian and smooths more: 0.15 gives 0.85 * 0.3 + 0.05 = 0.305.
    // Zero or less gives sigma 0, meaning no smoothing.
    options.smooth_sigma =
        options.smooth_value > 0 ? (1.0f - options.smooth_value) * 0.3f + 0.05f : 0.0f;
    options.wiener_smooth_sigma = options.wiener_smooth_value > 0
                                      ? (1.0f - options.wiener_smooth_value) * 0.3f + 0.05f
                                      : 0.0f;
    // An enhancement of 0.9 gives 0.101 and 1.0 gives 0.001. Above 1.001 the difference turns
    // negative and falls to the floor on the next line, as does a setting of 0 or less.
    float sn = options.wiener_enhancement > 0 ? 1.001f - options.wiener_enhancement : 0.0f;
    // Must stay positive, because resample_otf divides by it wherever the OTF is zero.
    options.wiener_sn = sn > 0 ? sn : 1e-6f;
}

// Converts the two limits from lengths in the unit of dx to cycles per pixel. With dx = 0.1, a
// limit of 0.2 becomes 0.5, while 0.05 would become 2 and is held at 1.
PrefilterLimits prefilter_limits(const DeconOptions& options) {
    auto frequency = [&](float limit) {
        // Tiny limits skip the division: negative ones become 0, the others pass through
        // unchanged.
        if (!(limit > 1e-5f)) return limit < 0 ? 0.0f : limit;
        return std::min(1.0f, options.dx / limit);
    };
    PrefilterLimits limits;
    limits.low = frequency(options.prefilter_low);
    limits.high = frequency(options.prefilter_high);
    // One limit above the threshold is enough to switch the pre-filter on.
    limits.on = !(limits.low < 1e-5f && limits.high < 1e-5f);
    return limits;
}

int radial_table_size(int z_padding) {
    // Twice the padding, but at least 1024 bins. The product is formed in long long so that a
    // large padding is clamped to the int range instead of overflowing.
    return int(std::clamp(2LL * z_padding, 1024LL, (long long)std::numeric_limits<int>::max()));
}

// Keeps a requested padding that covers all sections; otherwise picks the first power of two
// strictly above 1.3 * nz. For nz = 60 the target is 78 and the result 128. The result can exceed
// the int range, hence the long long.
long long z_padding_for(int requested, int nz) {
    if (requested >= nz) return requested;
    double target = 1.3 * nz;
    if (target < 2) return 2;
    long long p = 1;
    while (p <= target) p *= 2;
    return p;
}

// Sizes and allocates the five tables. The dimension fields are set before the checks, so after a
// false return they must not be taken as describing usable buffers.
bool FilterTables::allocate(int p, int kz, int ro) {
    padding = p;
    table_radial = radial_table_size(p);
    // The bins span 0 to 0.71 cycles per pixel, just past sqrt(0.5) = 0.7071, the radius at the
    // corner of the XY frequency plane.
    table_step = 0.71f / float(table_radial - 1);
    otf_axial = kz;
    otf_radial = ro;
    std::size_t table = std::size_t(table_radial) * std::size_t(p);
    std::size_t otf_table = std::size_t(ro) * std::size_t(p);
    // Counted in double, so that huge dimensions cannot wrap around before memory_can_hold sees
    // them.
    const double floats = 2.0 * double(table_radial) * p + double(kz) * ro + 2.0 * double(ro) * p;
    if (p < 1 || kz < 0 || ro < 0 || !memory_can_hold(floats * sizeof(float))) return false;
    prefilter = zeroed(table);
    smoothing = zeroed(table);
    otf_section = zeroed(std::size_t(kz) * std::size_t(ro));
    otf = zeroed(otf_table);
    wiener = zeroed(otf_table);
    if (prefilter && smoothing && otf_section && otf && wiener) return true;
    // Releases whatever did succeed, so a failed allocation leaves no partial set behind.
    prefilter.reset();
    smoothing.reset();
    otf_section.reset();
    otf.reset();
    wiener.reset();
    return false;
}

// Fills the pre-filter and smoothing tables and writes the derived pre-filter values back into
// options. The tables must already be allocated, since padding and table_radial set the loop
// bounds.
void build_filter_tables(DeconOptions& options, FilterTables& tables) {
    std::printf("Generating pre-filter and smoothing function...\n");
    tables.smooth_constant = gaussian_constant(options.smooth_sigma);
    tables.wiener_constant = gaussian_constant(options.wiener_smooth_sigma);

    PrefilterLimits limits = prefilter_limits(options);
    tables.limits = limits;
    options.prefilter_on = limits.on ? 1 : 0;
    options.prefilter_low_squared = limits.low * limits.low;
    // Puts the upper limit three sigmas above the lower one, where the Gaussian has dropped to
    // exp(-4.5), about 0.011. If the limits are equal or reversed the constant becomes 0 and the
    // cut at limits.high acts alone.
    float prefilter_sigma = (limits.high - limits.low) / 3.0f;
    options.prefilter_constant = gaussian_constant(prefilter_sigma);

    const int p = tables.padding;
    const float a_s = tables.smooth_constant;
    const float a_p = float(options.prefilter_constant);
    const float low2 = options.prefilter_low_squared;
    for (int ir = 0; ir < tables.table_radial; ++ir) {
        float fr = float(ir) * tables.table_step;
        // Both tables hold one row of p axial values per radial bin, so iz runs fastest.
        float* smooth_row = tables.smoothing.get() + std::size_t(ir) * p;
        float* pre_row = tables.prefilter.get() + std::size_t(ir) * p;
        for (int iz = 0; iz < p; ++iz) {
            float fz = z_frequency(iz, p);
            float rho2 = fz * fz + fr * fr;
            double smooth = std::exp(double(a_s) * double(rho2));
            smooth_row[iz] = smooth < 1e-20 ? 0.0f : float(smooth);
            // Flat at 1 up to the lower limit. With both limits 0 just the origin passes and the
            // rest is 0, so such a table is only meaningful together with prefilter_on = 0.
            if (rho2 <= low2) {
                pre_row[iz] = 1.0f;
                continue;
            }
            float rho = std::sqrt(rho2);
            float d = rho - limits.low;
            float value = std::exp(a_p * d * d);
            pre_row[iz] = (value < 1e-20f || rho >= limits.high) ? 0.0f : value;
        }
    }
}

// Interpolates the measured section along Z onto the padded grid, then derives the Wiener table
// from the result. The radial axis keeps its samples; only their spacing, otf_step, is converted.
void resample_otf(const DeconOptions& options, FilterTables& tables, const float* section,
                  float dkz, float dkr, float scale) {
    const int p = tables.padding, kz = tables.otf_axial, ro = tables.otf_radial;
    // Columns skipped below rely on this clearing. Otherwise they would keep values from the
    // previous wavelength.
    std::memset(tables.otf.get(), 0, std::size_t(ro) * p * sizeof(float));
    std::memset(tables.wiener.get(), 0, std::size_t(ro) * p * sizeof(float));
    const float axial_step = options.dz * dkz * scale;
    for (int iz = 0; iz < p; ++iz) {
        float position = z_frequency(iz, p) / axial_step;
        // The negated comparison also catches NaN, which 0 / 0 gives at iz = 0 when the axial step
        // is zero.
        if (!(position >= 0) || position >= float(kz)) continue;
        int i = int(position);
        // The upper half of the OTF's axial axis holds negative frequencies.
        if (i >= kz - 1 || i > kz / 2) continue;
        // At the middle sample the weight is 0, so the neighbour from the negative half never
        // mixes in.
        float w = i == kz / 2 ? 0.0f : position - float(i);
        for (int ir = 0; ir < ro; ++ir) {
            const float* column = section + std::size_t(ir) * kz;
            tables.otf[std::size_t(ir) * p + iz] = (1.0f - w) * column[i] + w * column[i + 1];
        }
    }
    tables.otf_step = options.dx * dkr * scale;

    const float sn = options.wiener_sn;
    // The maximum keeps the divisor at sn or more even where the OTF is negative.
    for (std::size_t n = 0; n < std::size_t(ro) * p; ++n)
        tables.wiener[n] = 1.0f / std::max(sn, tables.otf[n] + sn);
    // Read before the loop overwrites element 0. Dividing by it makes the gain at the origin 1.
    float norm = tables.wiener[0] != 0 ? tables.wiener[0] : 1.0f;
    const float a_w = tables.wiener_constant;
    for (int ir = 0; ir < ro; ++ir) {
        float fr = float(ir) * tables.otf_step;
        float* row = tables.wiener.get() + std::size_t(ir) * p;
        for (int iz = 0; iz < p; ++iz) {
            float fz = z_frequency(iz, p);
            float rho2 = fz * fz + fr * fr;
            // The gain is capped at 10. With sn = 0.101 and an origin OTF of 1, a zero OTF value
            // would give 1.101 / 0.101 = 10.9 before any roll-off.
            row[iz] = std::min(10.0f, std::exp(a_w * rho2) / norm * row[iz]);
        }
    }
}

// Loads the OTF section that suits this wavelength and rebuilds the resampled and Wiener tables
// from it. Returns 0, or -1 after reporting a read error, in which case those two tables are not
// rebuilt.
int prepare_otf(const DeconOptions& options, FilterTables& tables, int otf_stream,
                float image_wavelength, float first_image_wavelength) {
    const int kz = tables.otf_axial, ro = tables.otf_radial;
    std::memset(tables.otf_section.get(), 0, std::size_t(kz) * ro * sizeof(float));

    int count = 0;
    float waves[kMaxWaves] = {};
    IMRtWav(otf_stream, &count, waves);
    // Keeps the range copied from waves between one element and the array's size.
    count = std::clamp(count, 1, kMaxWaves);
    otf::OTFChoice choice;
    // Matching needs wavelengths recorded on both sides. Otherwise the default choice stands,
    // which reads the first section at scale 1.
    if (first_image_wavelength > 1.0f && waves[0] > 1.0f) {
        choice =
            otf::nearest_wavelength(std::vector<float>(waves, waves + count), image_wavelength);
        std::printf("Wavelength %.1f nm processed with OTF measured at %.1f nm (scale=%.3f)...\n",
                    image_wavelength, choice.wavelength, choice.scale);
    }

    IMAlCon(otf_stream, 1);
    int rc = IMPosn(otf_stream, choice.index, 0);
    if (rc == 0) rc = IMRdSec(otf_stream, tables.otf_section.get());
    if (rc != 0) {
        std::fprintf(stderr, "velquor: error reading OTF (err=%d, \"%s\").\n", rc, IMRtErrText(rc));
        return -1;
    }
    std::printf("Preparing OTF (%d %d %d)...\n", tables.padding, kz, ro);

    float spacing[3] = {0, 0, 0};
    IMRtDel(otf_stream, spacing);
    resample_otf(options, tables, tables.otf_section.get(), spacing[0], spacing[1], choice.scale);

    // Written after resampling, so the files show the tables the filters will use beside the
    // section as read.
    if (options.save_otf) {
        auto path = [&](const char* name) { return debug_image_path(options, name); };
        iWriteDebugPlane(path("otf_original.otf").c_str(), otf_stream, tables.otf_section.get(), kz,
                         ro);
        iWriteDebugPlane(path("otf_modified.otf").c_str(), otf_stream, tables.otf.get(),
                         tables.padding, ro);
        iWriteDebugPlane(path("otf_wiener.otf").c_str(), otf_stream, tables.wiener.get(),
                         tables.padding, ro);
        iWriteDebugPlane(path("otf_smoothing.otf").c_str(), otf_stream, tables.smoothing.get(),
                         tables.padding, tables.table_radial);
    }
    return 0;
}

}  // namespace velquor
