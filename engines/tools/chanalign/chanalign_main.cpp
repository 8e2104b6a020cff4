// chanalign: registers the channels of an image onto each other. Each
// channel gets its own X/Y shift and rotation about the section centre,
// applied to its sections, then its own Z shift by the Z-shift procedure.
// The values come from -W options or from an alignment-parameter file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "postprocess/vorta_utils.h"
#include "section_transform.hpp"
#include "toolframe/toolframe.hpp"
#include "zshift.hpp"

namespace {

// Resamples every selected section of an image with one shift and rotation per channel, then hands
// the result to a separate Z pass. Parameters gather in the shared table g_params, filled with a
// marker before parsing, then by options, then from the parameter file for channels still marked.
// main writes the X/Y result to a temporary file beside the output and commits it, and z_step
// reopens that file to produce the output. Streams kIn and kOut are reused between the two passes,
// so each must be closed or committed before the next pass opens it.
constexpr int kIn = 1;
constexpr int kOut = 2;
constexpr int kChannels = 12;
// Marks a parameter that nothing has set yet. The test is a comparison with a bound one lower, not
// equality, so float rounding of the marker does not matter; a real value above that bound would
// count as unset too.
constexpr float kUnset = 55555.01f;
constexpr float kUnsetAbove = 55554.01f;

const char kUsage[] =
    "usage: %s infile outfile\n"
    "   Optional Arguments:\n"
    "     [ -configfile configfile ]\n"
    "     [ -drawer VortaDrawerName ]\n"
    "     [ -Wx xshift:yshift:zrotation:zshift ]    (Wx, where x is channel index)\n"
    "     [ -status_file filename ]\n"
    "     [ -Verbose ]                              (default: off)\n"
    "     [ -help]\n";

// Per channel: X shift, Y shift (pixel-size units), rotation (degrees), Z
// shift (Z-spacing units).
float g_params[kChannels][4];

// A range value of -1 means not given. main treats any negative value that way and substitutes the
// full extent of the image, or a step of 1.
struct Options {
    std::string config_file, drawer;
    int z_first = -1, z_last = -1;
    int t_first = -1, t_last = -1, t_step = -1;
    bool verbose = false;
};

bool unset(float value) {
    return value > kUnsetAbove;
}

// "-W<index> x:y:rotation:z". Returns the words taken: 2 for an index of a
// channel, 1 otherwise (the value word is then examined on its own).
int w_option(const toolframe::CommandLine& line, int argc, char** argv, int index) {
    const char* word = argv[index];
    if (std::strncmp(word, "-W", 2) != 0) return 0;
    // The first -W word turns every value still unset into 0, so channels without their own -W
    // stay unmoved and the parameter file is no longer consulted for them. Values from an earlier
    // -W are kept, because they are no longer unset. This runs before the index is checked, so
    // -W12 has this effect as well.
    for (auto& channel : g_params)
        for (float& v : channel)
            if (unset(v)) v = 0.0f;
    char* end = nullptr;
    errno = 0;
    long channel = std::strtol(word + 2, &end, 10);
    // Valid indices are 0 to 11. An empty index, trailing characters or a number out of range
    // consumes the option word alone, so a following 0.1:0:0:0 is passed over by the parser, while
    // -0.1:0:0:0 is taken for an option and refused.
    if (end == word + 2 || *end != 0 || errno != 0 || channel < 0 || channel >= kChannels) return 1;
    if (index + 1 >= argc) toolframe::usageExit(line, argv[0]);
    float* p = g_params[channel];
    if (!toolframe::readFloats(argv[index + 1], p, 4))
        toolframe::valueExit(line, argv[0], word + 1, argv[index + 1]);
    std::printf("Got X,Y,Rotation,Z: %f %f %f %f\n", double(p[0]), double(p[1]), double(p[2]),
                double(p[3]));
    return 2;
}

// The Z step: the X/Y-aligned image (in `aligned`, a temporary beside the
// output) shifted along Z into the output, or, when no shift applies, put in
// its place as it is. Until then an earlier file at the output's name stays.
// Returns the exit code.
int z_step(imwin::TemporaryFile& aligned, const std::string& output, int nz, int nw, bool verbose) {
    if (IMOpen(kIn, aligned.path().c_str(), "ro") != 0) {
        std::fprintf(stderr, "Error: Failed to open output file %s for Z Alignment\n",
                     output.c_str());
        return 1;
    }
    // Set again here because the stream has been reopened on another file since main configured
    // it.
    IMAlCon(kIn, 1);
    ZShiftJob job;
    job.source = kIn;
    job.target = kOut;
    // Element 3 of each row is the Z shift; the X, Y and rotation elements are already applied to
    // the pixels of the temporary file.
    for (int w = 0; w < kChannels; ++w) job.shifts[w] = g_params[w][3];
    job.verbose = verbose;
    job.limit_shifts = false;
    job.integral_title = true;
    job.report_title = false;
    // The output is opened from a callback, so a run that needs no Z shift creates no second image
    // and can put the temporary file in place instead.
    job.create_target = [&] {
        if (IMOpen(kOut, output.c_str(), "new_atomic") != 0) {
            std::fprintf(stderr, "iSaveZShiftedImage: Could not create image %s\n", output.c_str());
            return false;
        }
        IMAlCon(kOut, 1);
        return true;
    };
    job.status = [](double percent, const std::string& message) {
        toolframe::status(percent, message);
    };
    // Z shifts matter relative to other channels and need planes to move through, so a single
    // plane or a single channel goes straight to the unchanged branch.
    ZShiftResult result = nz > 1 && nw > 1 ? iSaveZShiftedImage(job) : kZUnchanged;
    IMClose(kIn);
    std::string failure;
    if (result == kZShifted) {
        // The header goes out before the commit, which is what makes the new image appear under
        // the output's name. The temporary file is dropped whether or not this succeeds, as its
        // content has no further use.
        if (IMWrHdr2(kOut, 1) != 0 || IMCommit(kOut) != 0) failure = "the write failed";
        aligned.discard();
    } else {
        IMClose(kOut);
        // Returning before the commit below leaves the output's name untouched, so a refused shift
        // does not replace an earlier result with an image aligned in X and Y alone.
        if (result == kZFailed) {
            std::fprintf(stderr, "Error: Image Z alignment process failed\n");
            return 1;
        }
        failure = aligned.commit();
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "Error: could not write %s: %s\n", output.c_str(), failure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    toolframe::installTermination("Vorta Align Image Failed. Output removed.", 2,
                                  "Vorta Align Image Canceled. Output removed.", 1);
    // Has to precede the parsing: w_option and the later file lookup both recognise missing values
    // by this marker.
    for (auto& channel : g_params)
        for (float& v : channel) v = kUnset;
    // The result is kept rather than acted on at once, since a run whose values come from -W needs
    // no configuration.
    const bool have_config = VortaUtilsReadConfig() == 0;

    Options o;
    toolframe::CommandLine line;
    line.usage = kUsage;
    line.options = {
        {"configfile", true, [&](const char* v) { o.config_file = v; }},
        {"drawer", true, [&](const char* v) { o.drawer = v; }},
        {"Z", true,
         [&](const char* v) {
             // Seeded with the current values, so the reader starts from the settings already in
             // force; the fields are stored back after the whole word has been accepted.
             int r[2] = {o.z_first, o.z_last};
             if (!toolframe::readIntegers(v, r, 2)) toolframe::valueExit(line, argv[0], "Z", v);
             o.z_first = r[0];
             o.z_last = r[1];
         }},
        {"T", true,
         [&](const char* v) {
             int r[3] = {o.t_first, o.t_last, o.t_step};
             if (!toolframe::readIntegers(v, r, 3)) toolframe::valueExit(line, argv[0], "T", v);
             o.t_first = r[0];
             o.t_last = r[1];
             o.t_step = r[2];
         }},
        {"status_file", true, [](const char* v) { toolframe::setStatusFile(v); }},
        {"Verbose", false, [&](const char*) { o.verbose = true; }},
        {"help", false, [&](const char*) { toolframe::usageExit(line, argv[0]); }},
    };
    line.special = [&](int count, char** words, int index) {
        return w_option(line, count, words, index);
    };
    std::string input, output;
    toolframe::parse(line, argc, argv, input, output);
    toolframe::reportSignals(o.verbose);

    std::printf("Opening input file %s\n", input.c_str());
    std::fflush(stdout);
    if (IMOpen(kIn, input.c_str(), "ro") != 0) {
        std::fprintf(stderr, "Error: Failed to open input file %s\n", input.c_str());
        toolframe::exitTool(1);
    }
    IMAlCon(kIn, 1);
    if (int rc = IMCheckDataSize(kIn); rc != 0) {
        std::fprintf(stderr, "Error: Failed to open input file %s\n%s\n", input.c_str(),
                     IMRtErrText(rc));
        toolframe::exitTool(1);
    }
    // Sections are resampled as intensities: complex pixels have none.
    if (int mode = 0; IMRtMode(kIn, &mode) == 0 && (mode == 3 || mode == 4)) {
        std::fprintf(stderr, "Error: Complex pixels (mode %d) cannot be aligned: %s\n", mode,
                     input.c_str());
        IMClose(kIn);
        toolframe::exitTool(1);
    }
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtXY(kIn, &nx, &ny);
    IMRtZWT(kIn, &nz, &nw, &nt, &sequence);
    const int channels = std::min(nw, kChannels);
    // The first index is held inside the image and the last is cut to its end: with 6 planes, 2:99
    // selects planes 2 to 5. A last index below the first is left as it is and selects nothing.
    const int z_first = std::clamp(o.z_first >= 0 ? o.z_first : 0, 0, nz - 1);
    const int z_last = std::min(o.z_last >= 0 ? o.z_last : nz - 1, nz - 1);
    const int t_first = std::clamp(o.t_first >= 0 ? o.t_first : 0, 0, nt - 1);
    const int t_last = std::min(o.t_last >= 0 ? o.t_last : nt - 1, nt - 1);
    // At least 1, because the time loops below advance by this step and would not end with 0.
    const int t_step = std::max(std::min(o.t_step >= 0 ? o.t_step : 1, nt), 1);
    // Sized for the larger need: the loops index up to 12 entries, and the image may hold more
    // channels than that.
    std::vector<float> waves(size_t(kChannels) + size_t(std::max(nw, 0)), 0.0f);
    int wave_count = 0;
    IMRtWav(kIn, &wave_count, waves.data());

    for (int w = 0; w < channels; ++w) {
        float* p = g_params[w];
        // One unset value is enough to take all four from the file. The lookup uses the wavelength
        // cut to a whole number, and a missing configuration counts as not found without the file
        // being read.
        if (unset(p[0]) || unset(p[1]) || unset(p[2]) || unset(p[3])) {
            float values[4];
            if (!have_config || iReadAlignParamsForWavelength(
                                    o.config_file.empty() ? nullptr : o.config_file.c_str(),
                                    int(waves[size_t(w)]), values) != 0) {
                std::fprintf(stderr, "Error: Alignment parameters for channel %.0f not found.\n",
                             double(waves[size_t(w)]));
                IMClose(kIn);
                toolframe::exitTool(1);
            }
            std::copy(values, values + 4, p);
        }
        // Z is printed before the rotation, so elements 3 and 2 appear swapped against their order
        // in g_params.
        std::printf(
            "Alignment parameters for Drawer %s, channel %.0f (X,Y,Z,Rotation): %f %f %f %f\n",
            o.drawer.c_str(), double(waves[size_t(w)]), double(p[0]), double(p[1]), double(p[3]),
            double(p[2]));
    }

    std::printf("Opening output file %s\n", output.c_str());
    std::fflush(stdout);
    // The X/Y-aligned image, until the Z step has made the output of it.
    static imwin::TemporaryFile aligned;  // static: removed at the exit
    if (!aligned.create(output) || IMOpen(kOut, aligned.path().c_str(), "new") != 0) {
        std::fprintf(stderr, "Error: Failed to create output file %s\n", output.c_str());
        IMClose(kIn);
        toolframe::exitTool(1);
    }
    IMAlCon(kOut, 1);
    IMTrHdr(kOut, kIn);
    int flags[kChannels] = {};
    for (int w = 0; w < channels; ++w) flags[w] = 1;
    IMTrExHdr3(kOut, kIn, z_first, z_last, 1, flags, kChannels, t_first, t_last, t_step);

    float px = 0, py = 0, pz = 0;
    IMRtDel2(kIn, &px, &py, &pz);
    // Decided over all channels of the input, with a small tolerance for rounding. One channel
    // with a minimum of -1 switches the clamping off for the whole image, since negative values
    // are then legitimate data.
    bool non_negative = true;
    for (int w = 0; w < nw; ++w) {
        float mn = 0, mx = 0;
        IMRtWavMM(kIn, w, &mn, &mx);
        non_negative = non_negative && mn >= -0.0001f;
    }

    int times = 0;
    // Counted with the same loop as the work below, so that the percentages and means agree with
    // it: times 0 to 6 in steps of 2 give 4.
    for (int t = t_first; t <= t_last; t += t_step) ++times;
    const int planes = std::max(z_last - z_first + 1, 0);
    const double total = double(times) * planes * nw;
    const size_t plane_size = size_t(nx) * size_t(ny);
    std::vector<float> source(plane_size), result(plane_size);
    // Seeded with extremes of the opposite sign, so that the first section's minimum and maximum
    // replace them.
    std::vector<float> lo(size_t(channels), 9999999.0f), hi(size_t(channels), -9999999.0f);
    std::vector<double> mean_sum(size_t(channels), 0.0);
    int done = 0;
    for (int t = t_first; t <= t_last; t += t_step) {
        for (int w = 0; w < channels; ++w) {
            const float* p = g_params[w];
            float m[4];
            // Depends on the channel alone, not on the plane, so it is built outside the Z loop.
            // The same pixel size goes in and out, and the 90 degree axis means no shear.
            vBuildSectionMatrix(px, py, p[2], 90.0f, px, py, m);
            // The shift is in pixel-size units and the resampling wants pixels: 0.2 with a pixel
            // size of 0.1 moves the section by 2 pixels.
            const float sx = p[0] / px, sy = p[1] / py;
            // With nothing to do the pixels are passed through bit for bit instead of going
            // through the interpolation.
            const bool copy = sx == 0.0f && sy == 0.0f && p[2] == 0.0f;
            for (int z = z_first; z <= z_last; ++z) {
                if (IMPosnZWT(kIn, z, w, t) != 0 || IMRdSec(kIn, source.data()) != 0) {
                    std::fprintf(stderr, "Error: Failed to read section %d %d %d of %s\n", z, w, t,
                                 input.c_str());
                    IMClose(kIn);
                    IMClose(kOut);
                    toolframe::exitTool(1);
                }
                if (copy)
                    result = source;
                else
                    vTransformSection(source.data(), result.data(), nx, ny, nx, ny, float(nx / 2),
                                      float(ny / 2), sx, sy, 1.0f, m);
                // Quadratic interpolation can undershoot beside sharp edges. The clamp comes
                // before the statistics, so that the recorded minimum and mean describe the pixels
                // actually written.
                if (non_negative)
                    for (float& v : result)
                        if (v < 0.0f) v = 0.0f;
                float mn = 0, mx = 0, mean = 0;
                IMCalcDen(result.data(), nx, ny, 0, nx - 1, 0, ny - 1, &mn, &mx, &mean);
                if (IMPosnZWT(kOut, z, w, t) != 0 || IMWrSec(kOut, result.data()) != 0) {
                    std::fprintf(stderr, "Error: Failed to write output file %s\n", output.c_str());
                    IMClose(kIn);
                    IMClose(kOut);
                    toolframe::exitTool(1);
                }
                IMAlExHdrValueZWT(kOut, z, w, t, 5, mn);
                IMAlExHdrValueZWT(kOut, z, w, t, 6, mx);
                IMAlExHdrValueZWT(kOut, z, w, t, 7, mean);
                lo[size_t(w)] = std::min(lo[size_t(w)], mn);
                hi[size_t(w)] = std::max(hi[size_t(w)], mx);
                mean_sum[size_t(w)] += mean;
                ++done;
                toolframe::status(100.0 * done / total, "Aligning Image Sections...");
            }
        }
    }
    for (int w = 0; w < channels; ++w) {
        // All sections have the same size, so the average of their means is the channel's mean.
        // The divisor is held at 1 or more for an empty selection.
        const float mean = float(mean_sum[size_t(w)] / std::max(times * planes, 1));
        std::printf("MMM of wave %d is %f %f %f\n", w, double(lo[size_t(w)]), double(hi[size_t(w)]),
                    double(mean));
        IMAlWavMMM(kOut, w, lo[size_t(w)], hi[size_t(w)], mean);
    }
    IMClose(kIn);
    // The temporary image must be complete on disk before z_step opens it by path for reading.
    if (IMWrHdr2(kOut, 1) != 0 || IMCommit(kOut) != 0) {
        std::fprintf(stderr, "Error: Failed to write output file %s\n", output.c_str());
        toolframe::exitTool(1);
    }

    if (int code = z_step(aligned, output, nz, nw, o.verbose); code != 0) toolframe::exitTool(code);
    toolframe::status(100.0, "Finished chanalign");
    std::printf("Finished Alignment\n");
    toolframe::exitTool(0);
}
