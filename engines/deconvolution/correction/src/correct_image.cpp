// The correction run: open the input, create the output with the selected
// layout, then per wavelength, time point and panel the scale table, the
// Z-line gains and repairs, and the corrected sections.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "correction/correction.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"

namespace correction {

namespace {

// The two codes select a value per section from the extended header through IMRtExHdrValueZWTP;
// the numbers must match those used by the program that wrote the file.
constexpr int kPhotosensorCode = 0;
constexpr int kCameraOffsetCode = 14;

const char* on_off(int value) {
    return value ? "on" : "off";
}

// The sum is kept in double so that adding many float pixels does not lose the small ones; an
// empty input gives 0 instead of a division by zero.
double mean_of_values(const float* v, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i];
    return n ? sum / double(n) : 0.0;
}

// The second column is the step from the section before. Rows 1 and 2 both divide by scale[0], so
// factors 1.0, 0.9, 0.81 print the steps 1.0, 0.9, 0.9. A previous factor of 0 prints 0 instead of
// dividing.
void print_scaling_table(const char* title, const float* scale, int nz) {
    std::printf("%s\n", title);
    for (int z = 0; z < nz; ++z) {
        float previous = z >= 2 ? scale[z - 1] : scale[0];
        std::printf("%4d %9.5f %7.5f\n", z + 1, double(scale[z]),
                    previous != 0 ? double(scale[z] / previous) : 0.0);
    }
}

// The output, made by this run only: a file or link already there fails.
bool create_exclusively(const std::string& name) {
    // O_EXCL together with O_CREAT lets the kernel check and create in one step. The empty file
    // only claims the name, and the descriptor is closed because IMOpen2 opens the output by name
    // later.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Closes whatever is still open on each early return of the run. A stream number of 0 means
// nothing to close, so code that gives up a stream by other means must set its member to 0 first.
class Streams {
  public:
    ~Streams() {
        if (input) IMClose(input);
        if (output) IMClose(output);
    }
    int input = 0, output = 0;
};

}  // namespace

// Runs the whole correction and returns 0 on success, 1 for a refused input or an output problem,
// and -1 when section data cannot be read. Each wavelength, time point and panel forms one stack,
// which is read once for its means, gets its scale factors, then its gain map, and is then written
// section by section. The options are changed in place: limits are clamped, the area is shifted
// and the types in use are recorded, so the caller sees the settings that were applied.
int iCorrectImage(CorrectionOptions& o) {
    float minimum[kMaxWaves], maximum[kMaxWaves];
    double sum_of_means[kMaxWaves];
    // The statistics are indexed by output wavelength, not by file channel. The maximum starts at
    // -FLT_MAX because FLT_MIN is a small positive number and would hide an all-negative result.
    for (int w = 0; w < kMaxWaves; ++w) {
        minimum[w] = FLT_MAX;
        maximum[w] = -FLT_MAX;
        sum_of_means[w] = 0;
    }
    // A reversed range shrinks to its first index, so each size computed from it is at least 1: 5
    // to 2 becomes 5 to 5, one column.
    for (int* range : {o.x_range, o.y_range, o.z_range})
        if (range[1] < range[0]) range[1] = range[0];

    Streams streams;
    IMAlPrt(0);
    if (IMOpen2(&streams.input, o.input_name.c_str(), "ro") != 0 ||
        IMCheckDataSize(streams.input) != 0) {
        std::printf("Unable to open input image: %s\n", o.input_name.c_str());
        return 1;
    }
    o.input_stream = streams.input;
    // The corrections scale intensities: complex pixels have none to scale.
    int input_mode = 0;
    IMRtMode(streams.input, &input_mode);
    // This check stands before the output is opened, so a refused complex input does not touch a
    // file at the output name.
    if (input_mode == 3 || input_mode == 4) {
        std::printf("Unable to correct complex pixels (mode %d): %s\n", input_mode,
                    o.input_name.c_str());
        return 1;
    }
    if (o.exclusive_output) {
        if (!create_exclusively(o.output_name)) {
            std::printf("Unable to open output image: %s\n", o.output_name.c_str());
            return 1;
        }
        // Recorded as soon as the claim succeeds, so that after a later failure the caller can
        // tell that the file at the name came from this run.
        o.created = true;
    }
    // An atomic new file: it replaces the file at the name only when complete.
    if (IMOpen2(&streams.output, o.output_name.c_str(), "new_atomic") != 0) {
        std::printf("Unable to open output image: %s\n", o.output_name.c_str());
        return 1;
    }
    o.output_stream = streams.output;
    frame::reachPoint("output open");
    const int in = streams.input, out = streams.output;
    // Conversion is switched on for both streams because the buffers here are float, whatever
    // pixel mode the files have.
    IMAlCon(in, 1);
    IMAlCon(out, 1);

    int mode = 0;
    IMRtXY(in, &o.file_nx, &o.file_ny);
    IMRtMode(in, &mode);
    // The input header is copied first and the mode, size, counts and wavelengths are set after
    // it; in the opposite order the copy would overwrite them.
    IMTrHdr(out, in);
    // Mode 0 holds 8-bit pixels, and a scaled value can pass its upper limit, so the output takes
    // mode 1, signed 16-bit. Other modes are kept.
    IMAlMode(out, mode == 0 ? 1 : mode);
    IMRtZWTP2(in, &o.file_nz, &o.file_waves, &o.file_times, &o.file_panels);
    // Ranges include both ends: X from 10 to 25 gives 16 columns.
    o.nx = o.x_range[1] - o.x_range[0] + 1;
    o.ny = o.y_range[1] - o.y_range[0] + 1;
    o.nz = o.z_range[1] - o.z_range[0] + 1;
    // A step below 1 would divide by zero here or keep the time loops from ending. Times 0 to 10
    // with step 3 give 10 / 3 + 1 = 4 outputs, for 0, 3, 6 and 9.
    if (o.time_step < 1) o.time_step = 1;
    o.output_times = (o.last_time - o.first_time) / o.time_step + 1;
    o.output_panels = o.last_panel - o.first_panel + 1;
    float file_waves[IM_MAX_WAVES] = {};
    for (int w = 0; w < o.file_waves && w < IM_MAX_WAVES; ++w) IMRtWav2(in, w, &file_waves[w]);
    // The wavelengths are reordered from file channel to output position: with wave_list {2, 0},
    // output 0 takes the wavelength of channel 2.
    float output_waves[kMaxWaves] = {};
    for (int w = 0; w < o.wave_count; ++w) output_waves[w] = file_waves[o.wave_list[w]];
    IMAlXY(out, o.nx, o.ny);
    IMAlZWTP(out, o.nz, o.wave_count, o.output_times, o.output_panels, 0);
    IMAlWav(out, o.wave_count, output_waves);
    // The area arrives in file coordinates, but the buffers hold only the cropped section, so it
    // is moved to the crop's origin. With X from 10 to 25, an area of 12 to 20 becomes 2 to 10.
    // The report below prints these shifted limits.
    o.area[0] -= o.x_range[0];
    o.area[1] -= o.x_range[0];
    o.area[2] -= o.y_range[0];
    o.area[3] -= o.y_range[0];

    if (o.nz == 1 && o.output_times == 1) {
        std::printf("\n");
        std::printf("Image correction is only necessary for images with more\n");
        std::printf("than one Z section or one time-point.\n");
        return 1;
    }
    // A polynomial along Z needs several sections. A single-section time series therefore goes on
    // without normalization instead of being refused.
    if (o.nz == 1 && !o.photosensor && o.normalization) {
        std::printf(
            "Photosensor normalization is the only valid normalization with one Z section. "
            "Disabling normalization and continuing...\n");
        o.normalization = 0;
    }
    if (o.nz > kMaxSections) {
        std::printf("Too many Z sections %d/%d\n", o.nz, kMaxSections);
        return 1;
    }
    // The order is kept below the number of sections and at least 1. With 3 sections an order of 4
    // becomes min(4, 2) = 2; with one section min gives 0 and max lifts it to 1. Order 1 skips
    // both polynomial fits below.
    o.order = std::max(1, std::min(o.order, o.nz - 1));
    o.reference_time = std::clamp(o.reference_time, 0, std::max(0, o.file_times - 1));

    // The product is formed in size_t so that a large section does not overflow int. In low memory
    // mode volume holds one section and is refilled for each read; work holds the section being
    // corrected.
    const std::size_t plane = std::size_t(o.nx) * std::size_t(o.ny);
    std::vector<float> volume, work;
    try {
        volume.resize(plane * std::size_t(o.low_memory ? 1 : o.nz));
        work.resize(plane);
    } catch (const std::bad_alloc&) {
        std::printf("Unable to allocate memory for %dx%dx%d image. Quitting...\n", o.nx, o.ny,
                    o.low_memory ? 1 : o.nz);
        return 1;
    }

    int ints = 0, floats = 0;
    IMRtExHdrSize(in, &ints, &floats);
    double reading = 0;
    // Type 0 is no normalization, 1 uses photosensor readings and 2 the polynomial. Type 1 is
    // chosen when the first selected section has a readable value; whether the values are usable
    // is checked later for each stack.
    if (!o.normalization) {
        o.normalization_type = 0;
    } else if (floats > 0 && o.photosensor &&
               IMRtExHdrValueZWTP(in, o.z_range[0], o.wave_list[0], o.first_time, o.first_panel,
                                  kPhotosensorCode, &reading) == 0) {
        o.normalization_type = 1;
    } else {
        o.normalization_type = 2;
        if (o.photosensor) {
            std::printf(
                "No available photosensor data. Switching to polynomial normalization...\n");
            o.photosensor = 0;
        }
    }

    // The flags are indexed by file channel, unlike wave_list, which is indexed by output
    // position: a list of {0, 2} sets entries 0 and 2.
    int flags[IM_MAX_WAVES] = {};
    for (int w = 0; w < o.wave_count; ++w) flags[o.wave_list[w]] = 1;
    IMTrExHdr4(out, in, o.z_range[0], o.z_range[1], 1, flags, o.file_waves, o.first_time,
               o.last_time, o.time_step, o.first_panel, o.last_panel);

    // A value below 1e-10 counts as not given. A neutral value is set first, 1 for the reference
    // and 0 for the offset, and the header value at the reference time point then replaces it if
    // it can be read. A negative header offset is raised to 0.
    for (int w = 0; w < o.file_waves && w < kMaxWaves; ++w) {
        double value = 0;
        if (o.photo_reference[w] < 1e-10f) {
            o.photo_reference[w] = 1.0f;
            if (IMRtExHdrValueZWTP(in, o.z_range[0], w, o.reference_time, o.first_panel,
                                   kPhotosensorCode, &value) == 0)
                o.photo_reference[w] = float(value);
        }
        if (o.camera_offset[w] < 1e-10f) {
            o.camera_offset[w] = 0;
            if (IMRtExHdrValueZWTP(in, o.z_range[0], w, o.reference_time, o.first_panel,
                                   kCameraOffsetCode, &value) == 0)
                o.camera_offset[w] = std::max(0.0f, float(value));
        }
    }
    // An offset above a channel's minimum would push pixels below zero. One such channel resets
    // all of them: with an offset of 42 and minima of 40 and 45, the second channel loses its
    // offset too. The loop stops there since no offset is left to compare.
    for (int w = 0; w < o.file_waves && w < kMaxWaves; ++w) {
        float mn = 0, mx = 0, mean = 0;
        IMRtWavMMM(in, w, &mn, &mx, &mean);
        if (o.camera_offset[w] > mn) {
            std::printf("Passed camera intensity offset %f is greater than min intensity %f...\n",
                        double(o.camera_offset[w]), double(mn));
            std::printf("Resetting all channels to default offset.\n");
            for (float& offset : o.camera_offset) offset = 0;
            break;
        }
    }

    char title[IM_TITLE_BYTES] = {};
    std::snprintf(title, sizeof title, "evenora: Norm=%s,Method=%d,BleachCorr=%s,FindBadZLines=%s",
                  on_off(o.normalization), o.normalization_type, on_off(o.bleach), on_off(o.zline));
    int titles = 0, capacity = 0;
    IMRtNumLab(out, &titles);
    IMRtMaxNumLab(out, &capacity);
    // The number of labels in use is also the index of the next free one, so the title is added
    // only while there is room and no earlier label is overwritten.
    if (titles < capacity) IMAlLab2(out, title, titles, 1);

    // The report comes after the clamping and fallbacks above, so it shows the values the run will
    // use. The tests look for several of these lines exactly, dots and spaces included.
    std::printf("\nImage Correction Options\n");
    std::printf(" Input image file............................. %s\n", o.input_name.c_str());
    std::printf(" Output image file............................ %s\n", o.output_name.c_str());
    std::printf(" Polynomial order............................. %d\n", o.order);
    std::printf(" X min and max for normalization.............. %d %d\n", o.area[0], o.area[1]);
    std::printf(" Y min and max for normalization.............. %d %d\n", o.area[2], o.area[3]);
    std::printf(" Normalization................................ %s\n", on_off(o.normalization));
    std::printf(" Type of normalization........................ %d\n", o.normalization_type);
    std::printf(" Camera Intensity Offset (bias)............... %.2f\n",
                double(o.camera_offset[0]));
    std::printf(" Bleach correction............................ %s\n", on_off(o.bleach));
    std::printf(" Z-line correction............................ %s\n", on_off(o.zline));
    std::printf(" Intensity offset(s)..........................");
    for (int w = 0; w < o.file_waves && w < kMaxWaves; ++w)
        std::printf(" %.2f", double(o.camera_offset[w]));
    std::printf("\n Photosensor reference value(s)...............");
    for (int w = 0; w < o.file_waves && w < kMaxWaves; ++w)
        std::printf(" %7.4e", double(o.photo_reference[w]));
    std::printf("\n");

    // These tables describe one stack at a time and are refilled for each time point and panel.
    std::vector<float> scale(o.nz);
    std::vector<double> mean(o.nz), photo(o.nz), area_mean(o.nz);
    std::vector<float> gain;
    std::vector<BadPixel> bad;
    // Swapped corners are put in order and both ends are held inside the crop, so the area has at
    // least one pixel and its mean never divides by zero.
    const int ax0 = std::clamp(std::min(o.area[0], o.area[1]), 0, o.nx - 1);
    const int ax1 = std::clamp(std::max(o.area[0], o.area[1]), 0, o.nx - 1);
    const int ay0 = std::clamp(std::min(o.area[2], o.area[3]), 0, o.ny - 1);
    const int ay1 = std::clamp(std::max(o.area[2], o.area[3]), 0, o.ny - 1);
    auto area_mean_of = [&](const float* v) {
        double sum = 0;
        for (int y = ay0; y <= ay1; ++y)
            for (int x = ax0; x <= ax1; ++x) sum += v[std::size_t(y) * o.nx + x];
        return sum / (double(ax1 - ax0 + 1) * double(ay1 - ay0 + 1));
    };

    for (int ow = 0; ow < o.wave_count; ++ow) {
        const int wave = o.wave_list[ow];
        const float wavelength = file_waves[wave];
        // Wavelengths are floats read from a header and from the command line, so they are
        // compared with a tolerance: 610 matches 610.005 but not 610.02.
        bool passed = false;
        for (int i = 0; i < o.pass_count; ++i)
            if (std::fabs(o.pass_waves[i] - wavelength) <= 0.01f) passed = true;
        if (passed) {
            std::printf("Passing wavelength %.3f (channel %d)...\n", double(wavelength), wave + 1);
            // t walks through the file's time points while ot counts output positions: starting at
            // 2 with step 3, t = 2, 5, 8 go to ot = 0, 1, 2.
            int ot = 0;
            for (int t = o.first_time; t <= o.last_time; t += o.time_step, ++ot)
                for (int p = o.first_panel; p <= o.last_panel; ++p)
                    for (int z = 0; z < o.nz; ++z) {
                        if (IMPosnZWTP(in, o.z_range[0] + z, wave, t, p) ||
                            IMRdPas(in, work.data(), o.nx, o.ny, o.x_range[0], o.x_range[1],
                                    o.y_range[0], o.y_range[1])) {
                            std::printf("evenora: problem reading image data.\n");
                            return -1;
                        }
                        IMPosnZWTP(out, z, ow, ot, p - o.first_panel);
                        IMWrSec(out, work.data());
                    }
            // The header statistics of a passed wavelength are carried over from the input;
            // nothing is measured from the copied pixels.
            float mn = 0, mx = 0, mv = 0;
            IMRtWavMMM(in, wave, &mn, &mx, &mv);
            IMAlWavMMM(out, ow, mn, mx, mv);
            continue;
        }
        // The offset and reference tables have kMaxWaves entries, so a channel beyond them gets
        // neutral values instead of reading past the end.
        const float offset = wave < kMaxWaves ? o.camera_offset[wave] : 0.0f;
        const double reference = wave < kMaxWaves ? o.photo_reference[wave] : 1.0;
        // The type is reset for each wavelength. Once a stack falls back to the polynomial, the
        // later time points and panels of the same wavelength stay with it, while the next
        // wavelength tries the photosensor again.
        o.type_in_use = o.normalization_type;
        int ot = 0;
        for (int t = o.first_time; t <= o.last_time; t += o.time_step, ++ot) {
            for (int p = o.first_panel; p <= o.last_panel; ++p) {
                std::printf("Correcting time point %d, wavelength %d, panel %d...\n", t + 1,
                            wave + 1, p + 1);
                // Returns true on success, the reverse of the library calls, which give 0. It
                // reads the cropped section of the current wavelength, time point and panel.
                auto read_section = [&](int z, float* into) {
                    return IMPosnZWTP(in, o.z_range[0] + z, wave, t, p) == 0 &&
                           IMRdPas(in, into, o.nx, o.ny, o.x_range[0], o.x_range[1], o.y_range[0],
                                   o.y_range[1]) == 0;
                };
                if (!o.low_memory) std::printf("Reading 3D image data (%d sections)...\n", o.nz);
                // This first pass collects the means that the fits need from all sections before
                // any factor can be set. In low memory mode each read overwrites the one before,
                // so only the statistics remain and the pixels are read again later.
                for (int z = 0; z < o.nz; ++z) {
                    float* section = o.low_memory ? volume.data() : volume.data() + z * plane;
                    if (!read_section(z, section)) {
                        std::printf("evenora: problem reading image data.\n");
                        return -1;
                    }
                    mean[z] = mean_of_values(section, plane);
                    // A mean of exactly 0 is replaced by a tiny positive number, so that the steps
                    // using these means do not meet a zero.
                    if (mean[z] == 0) mean[z] = 1e-30;
                    area_mean[z] = area_mean_of(section);
                    // Factor 1 is the neutral start, and it remains if no normalization or fit
                    // applies to this stack.
                    scale[z] = 1.0f;
                }

                if (o.type_in_use == 1) {
                    // One unusable reading rejects the photosensor for the whole stack, since
                    // sections scaled by different methods would not be comparable. No factor is
                    // written until both checks have passed.
                    bool fall_back = false;
                    for (int z = 0; z < o.nz && !fall_back; ++z) {
                        double value = 0;
                        if (IMRtExHdrValueZWTP(in, o.z_range[0] + z, wave, t, p, kPhotosensorCode,
                                               &value) != 0) {
                            std::printf(
                                "The image file does not appear to have photosensor values.\n");
                            fall_back = true;
                        } else if (!(value >= 1e-20)) {  // NaN too
                            std::printf(
                                "WARNING: invalid photosensor value (%f) at section %d...\n", value,
                                z);
                            fall_back = true;
                        }
                        photo[z] = value;
                    }
                    for (int z = 0; z < o.nz && !fall_back; ++z) {
                        // With a reference of 1000, readings from 800 to about 1428 are accepted;
                        // a reading of 700 gives 1.43 and is rejected. The negated test also
                        // rejects a ratio that is not a number.
                        double ratio = reference / photo[z];
                        if (!(ratio >= 0.7 && ratio <= 1.25)) {
                            std::printf("WARNING: invalid photosensor values (wrap type A)\n");
                            fall_back = true;
                        }
                    }
                    if (fall_back) {
                        o.type_in_use = 2;
                        std::printf("WARNING: switching to polynomial normalization.\n");
                    } else {
                        // A section with a higher reading is scaled down: reference 1000 and
                        // reading 1250 give 0.8.
                        for (int z = 0; z < o.nz; ++z) scale[z] = float(reference / photo[z]);
                        if (o.report)
                            print_scaling_table("Scaling Table - Photosensor", scale.data(), o.nz);
                        if (o.nz > 1 && o.order > 1) {
                            // y holds the means as the photosensor factors would leave them. It is
                            // built before the call because the same scale array is handed to
                            // fit_scale to be changed.
                            std::vector<double> y(o.nz);
                            for (int z = 0; z < o.nz; ++z) y[z] = double(scale[z]) * mean[z];
                            fit_scale(y.data(), mean.data(), scale.data(), o.nz, o.order,
                                      o.z_range[0], o.z_range[1]);
                            if (o.report)
                                print_scaling_table("Scaling Table - PolyFit A", scale.data(),
                                                    o.nz);
                        }
                    }
                }
                // This is a separate test, not an else branch, so a stack that fell back just
                // above is handled in the same pass. Because the order is limited to nz - 1, an
                // order above 1 means at least three sections; with two, the factors stay at 1.
                // Here the fit starts from the means of the chosen area.
                if (o.type_in_use == 2 && o.file_nz > 1 && o.order > 1) {
                    fit_scale(area_mean.data(), mean.data(), scale.data(), o.nz, o.order,
                              o.z_range[0], o.z_range[1]);
                    if (o.report)
                        print_scaling_table("Scaling Table - PolyFit B", scale.data(), o.nz);
                }
                if (o.bleach) {
                    // The bleach step works on the factors left by the normalization and changes
                    // them in place. The fit values go into the output header only if the
                    // correction was applied, so their absence there tells that no stack was
                    // corrected for bleaching.
                    BleachFit fit =
                        apply_bleach_correction(scale.data(), mean.data(), o.nz, o.verbose);
                    if (fit.applied) {
                        IMAlFieldDouble(out, "COR_BlchFitSlp", fit.slope);
                        IMAlFieldDouble(out, "COR_BlchFitInt", fit.intercept);
                        IMAlFieldDouble(out, "COR_BlchFitChi", fit.chi);
                        if (o.report)
                            print_scaling_table("Scaling Table - Bleach", scale.data(), o.nz);
                    }
                }
                if (scale[0] > 0) {
                    // The first section keeps its brightness and the others are set relative to
                    // it: 0.8 and 0.4 become 1 and 0.5. The divisor is copied because the loop
                    // changes scale[0] in its first step; dividing by scale[0] itself would leave
                    // the rest unchanged.
                    const float first = scale[0];
                    for (float& s : scale) s /= first;
                }
                const bool photosensor = o.type_in_use == 1;
                if (photosensor) {
                    std::printf("  Z      Ref   Scaled Ref  Photosensor  Scaled Photosensor\n");
                    std::printf("  -      ---   ----------  -----------  ------------------\n");
                } else {
                    std::printf("  Z      Ref   Scaled Ref\n");
                    std::printf("  -      ---   ----------\n");
                }
                for (int z = 0; z < o.nz; ++z) {
                    if (photosensor)
                        std::printf("%4d  %8.2f %8.2f %14.1f   %14.1f     %6.4f/%6.4f\n", z + 1,
                                    mean[z], mean[z] * scale[z], photo[z], photo[z] * scale[z],
                                    reference / photo[z], double(scale[z]));
                    else
                        std::printf("%4d  %8.2f %8.2f\n", z + 1, mean[z], mean[z] * scale[z]);
                }

                bool read_failed = false;
                // In low memory mode the pointer is good only until the next call, since each call
                // refills the same buffer. A failed read is also noted in read_failed, because it
                // can happen inside zline_test, where this function does not see it directly.
                auto section_at = [&](int z) -> const float* {
                    if (!o.low_memory) return volume.data() + z * plane;
                    if (!read_section(z, volume.data())) {
                        read_failed = true;
                        return nullptr;
                    }
                    return volume.data();
                };
                if (o.zline) {
                    zline_test(section_at, scale.data(), o.nx, o.ny, o.nz, o.zline_threshold,
                               o.zline_smoothing != 0, gain, bad);
                } else {
                    // Gains of 1 and an empty repair list let the loop below treat stacks with and
                    // without Z-line correction alike.
                    gain.assign(plane, 1.0f);
                    bad.clear();
                }
                if (read_failed) {
                    std::printf("evenora: problem reading image data.\n");
                    return -1;
                }
                for (int z = 0; z < o.nz; ++z) {
                    const float* source = section_at(z);
                    if (!source) {
                        std::printf("evenora: problem reading image data.\n");
                        return -1;
                    }
                    // apply_correction works in place, so it gets a copy and the sections in
                    // volume stay as they were read.
                    std::memcpy(work.data(), source, plane * sizeof(float));
                    apply_correction(work.data(), plane, bad, gain, scale[z], offset);
                    for (float v : work) {
                        minimum[ow] = std::min(minimum[ow], v);
                        maximum[ow] = std::max(maximum[ow], v);
                    }
                    // All sections have the same number of pixels, so the mean of the section
                    // means is the mean of the whole wavelength.
                    sum_of_means[ow] += mean_of_values(work.data(), plane);
                    IMPosnZWTP(out, z, ow, ot, p - o.first_panel);
                    if (IMWrSec(out, work.data()) != 0) {
                        std::printf("Unable to open output image: %s\n", o.output_name.c_str());
                        return 1;
                    }
                }
            }
        }
        // The count is formed in double so that the product cannot overflow int: 2 time points, 5
        // sections and 1 panel give 10.
        const double sections = double(o.output_times) * o.nz * o.output_panels;
        IMAlWavMMM(out, ow, minimum[ow], maximum[ow], float(sum_of_means[ow] / sections));
    }
    // The header is written last because it needs the statistics of all wavelengths. If that
    // fails, the commit is skipped and Streams closes the output.
    bool written = IMWrHdr2(out, 1) == 0;
    if (written) {
        streams.output = 0;  // IMCommit frees the stream whatever it gives
        written = IMCommit(out) == 0;
    }
    if (!written) {
        std::printf("Unable to open output image: %s\n", o.output_name.c_str());
        return 1;
    }
    return 0;
}

}  // namespace correction
