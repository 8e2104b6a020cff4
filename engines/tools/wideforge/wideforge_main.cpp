// wideforge: a widefield image from raw structured-illumination data. For
// every focal position the phase images of the reference direction (or of
// all directions, averaged) are averaged, which cancels the stripe pattern.
// Within one channel and time point the raw planes are grouped by
// direction, each direction a block of (output planes x phases) planes with
// the phases of one focal position consecutive.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "toolframe/toolframe.hpp"

namespace {

// Reads a raw stack and writes a smaller one, with main carrying the data all the way through. The
// options are parsed into one Options object and checked against the image size before the output
// is opened. The main loop then adds up the planes of one focal position at a time, divides,
// writes the section and records its statistics. Per-channel minimum, maximum and mean build up
// alongside and go into the header at the end. The output is committed last, after its header is
// written; errors found on the way leave through exitTool(1).
constexpr int kIn = 1;
constexpr int kOut = 2;
// Upper bound on the channels processed: both selection loops stop at 12 even if the file holds
// more.
constexpr int kChannels = 12;

const char kUsage[] =
    "usage: %s infile outfile\n"
    "   Optional Arguments:\n"
    "     [ -X start:end ]                  (default: whole frame)\n"
    "     [ -Y start:end ]                  (default: whole frame)\n"
    "     [ -Z start:end ]                  (default: whole volume)\n"
    "     [ -T start:end ]                  (default: all timepoints)\n"
    "     [ -C chan1:chan2:...]             (default: all channels)\n"
    "     [ -AverageDirections ]            (default: just do reference direction)\n"
    "     [ -ReferenceDirection n ]         (default: 1)\n"
    "     [ -NumPhases n ]                  (default: 5)\n"
    "     [ -NumDirections n ]              (default: 3)\n"
    "     [ -Verbose ]                      (default: off)\n"
    "     [ -help]\n";

// A "start:end" option; either value negative means the whole extent.
struct Range {
    // Negative defaults keep set() false until an option has supplied both numbers.
    int start = -1, end = -1;
    std::string text;  // as given, for messages
    bool set() const { return start >= 0 && end >= 0; }
};

struct Options {
    Range x, y, z, t;
    bool channels_given = false;
    std::string channels;
    bool average = false;
    int reference = 1, phases = 5, directions = 3;
    bool verbose = false;
};

// Text without a colon changes start alone; end stays -1, so the range still counts as unset and
// the whole extent is used.
void read_range(const char* value, Range& r) {
    r.text = value;
    r.start = std::atoi(value);
    if (const char* colon = std::strchr(value, ':')) r.end = std::atoi(colon + 1);
}

// Refuses a range that reaches outside 0 .. extent - 1.
bool range_fits(const char* option, const Range& r, int extent) {
    // Both ends are inclusive: with an extent of 512, 0:511 fits and 0:512 is refused. An unset
    // range passes, since main replaces it with the full extent.
    if (!r.set() || (r.start < extent && r.end < extent && r.start <= r.end)) return true;
    std::fprintf(stderr, "Error: -%s %s reaches outside the image, whose %s range is 0:%d\n",
                 option, r.text.c_str(), option, extent - 1);
    return false;
}

// A path without a slash is returned whole.
std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    toolframe::installTermination("Generate WF Image Failed. Output removed.", 2,
                                  "Generate WF Image Canceled. Output removed.", 1);
    Options o;
    toolframe::CommandLine line;
    line.usage = kUsage;
    line.options = {
        {"X", true, [&](const char* v) { read_range(v, o.x); }},
        {"Y", true, [&](const char* v) { read_range(v, o.y); }},
        {"Z", true, [&](const char* v) { read_range(v, o.z); }},
        {"T", true, [&](const char* v) { read_range(v, o.t); }},
        {"C", true,
         [&](const char* v) {
             o.channels_given = true;
             o.channels = v;
         }},
        {"AverageDirections", false, [&](const char*) { o.average = true; }},
        {"ReferenceDirection", true, [&](const char* v) { o.reference = std::atoi(v); }},
        {"NumPhases", true, [&](const char* v) { o.phases = std::atoi(v); }},
        {"NumDirections", true, [&](const char* v) { o.directions = std::atoi(v); }},
        {"status_file", true, [](const char* v) { toolframe::setStatusFile(v); }},
        {"Verbose", false, [&](const char*) { o.verbose = true; }},
        {"help", false, [&](const char*) { toolframe::usageExit(line, argv[0]); }},
    };
    std::string input, output;
    toolframe::parse(line, argc, argv, input, output);
    // Has to follow parse, which is what fills in o.verbose.
    toolframe::reportSignals(o.verbose);
    auto status = [&](double percent, const std::string& message) {
        toolframe::status(percent, message);
        if (o.verbose) std::printf("%.0f%% Done, %s\n", percent, message.c_str());
    };

    // Both numbers are used as divisors further down, so zero must be stopped here.
    if (o.phases < 1 || o.directions < 1) {
        std::fprintf(stderr, "Error: -%s %d: the number must be at least 1\n",
                     o.phases < 1 ? "NumPhases" : "NumDirections",
                     o.phases < 1 ? o.phases : o.directions);
        toolframe::exitTool(1);
    }
    // A direction outside the range is pulled to the nearest valid one, so 5 of 3 becomes 3. When
    // averaging, 1 makes the header records come from the first direction.
    const int reference = o.average ? 1 : std::clamp(o.reference, 1, o.directions);

    if (o.verbose) std::printf("Opening input file %s\n", input.c_str());
    if (IMOpen(kIn, input.c_str(), "ro") != 0) {
        std::fprintf(stderr, "Error: Failed to open input file %s\n", input.c_str());
        toolframe::exitTool(1);
    }
    // Conversion is switched on because the plane buffers below hold floats, whatever pixel type
    // the file stores.
    IMAlCon(kIn, 1);
    if (int rc = IMCheckDataSize(kIn); rc != 0) {
        std::fprintf(stderr, "Error: Failed to open input file %s\n%s\n", input.c_str(),
                     IMRtErrText(rc));
        toolframe::exitTool(1);
    }
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0;
    IMRtXY(kIn, &nx, &ny);
    IMRtZWT2(kIn, &nz, &nw, &nt);
    // The size covers the file's own channel count plus 12 spare entries. A negative nw is raised
    // to 0 before the cast, which would otherwise turn it into a huge size.
    std::vector<float> waves(size_t(kChannels) + size_t(std::max(nw, 0)), 0.0f);
    int wave_count = 0;
    IMRtWav(kIn, &wave_count, waves.data());

    std::vector<int> selected;
    for (int c = 0; c < std::min(nw, kChannels); ++c) {
        char name[32];
        // The wavelength is rounded to a whole number and looked up in the option text, so 525.3
        // is found in "435:525". Selected channels keep the file's order, not the order given on
        // the command line.
        std::snprintf(name, sizeof name, "%.0f", double(waves[size_t(c)]));
        if (!o.channels_given || o.channels.find(name) != std::string::npos) selected.push_back(c);
    }
    if (selected.empty()) {
        // An option that matches no channel is not fatal; the run goes on with the channels it
        // would have used without -C.
        std::fprintf(stderr,
                     "Invalid wavelengths requested with \"-C\" option. Processing all "
                     "wavelengths...\n");
        for (int c = 0; c < std::min(nw, kChannels); ++c) selected.push_back(c);
    }

    // The ranges must lie inside the image and the Z range must hold whole
    // groups of phases x directions planes from plane 0.
    const long long group = static_cast<long long>(o.phases) * o.directions;
    // Evaluation stops at the first range that fails, so one message is printed even if several
    // are out of bounds.
    bool fits = range_fits("X", o.x, nx) && range_fits("Y", o.y, ny) && range_fits("T", o.t, nt) &&
                range_fits("Z", o.z, nz);
    const int x0 = o.x.set() ? o.x.start : 0, x1 = o.x.set() ? o.x.end : nx - 1;
    const int y0 = o.y.set() ? o.y.start : 0, y1 = o.y.set() ? o.y.end : ny - 1;
    const int t0 = o.t.set() ? o.t.start : 0, t1 = o.t.set() ? o.t.end : nt - 1;
    const int z0 = o.z.set() ? o.z.start : 0, z1 = o.z.set() ? o.z.end : nz - 1;
    const int width = x1 + 1 - x0, height = y1 + 1 - y0, times = t1 + 1 - t0;
    const int z_count = z1 + 1 - z0;
    // With 5 phases and 3 directions a group is 15 planes: 0:119 holds 8 groups, while 0:99 leaves
    // a remainder of 10 and is refused. Testing fits first avoids a second message.
    if (fits && (z0 != 0 || z_count % group != 0)) {
        std::fprintf(stderr,
                     "Error: -Z %s: the range must start at plane 0 and span a multiple of %lld "
                     "planes (phases x directions); the image has %d planes\n",
                     o.z.set() ? o.z.text.c_str() : "(whole volume)", group, nz);
        fits = false;
    }
    if (!fits) {
        IMClose(kIn);
        toolframe::exitTool(1);
    }
    // One output section per group, so 120 raw planes in groups of 15 give 8.
    const int nz_out = int(z_count / group);
    const int channels = int(selected.size());

    // Opened after the input and the ranges have been checked, so a refused request never gets as
    // far as creating an output.
    if (IMOpen(kOut, output.c_str(), "new_atomic") != 0) {
        std::fprintf(stderr, "Error: Failed to create output file %s\n", output.c_str());
        IMClose(kIn);
        toolframe::exitTool(1);
    }
    IMAlCon(kOut, 1);
    // Copies the input header first; the calls after it then replace the sizes, wavelengths and
    // type that differ. In the reverse order the copy would undo them.
    IMTrHdr(kOut, kIn);
    IMAlFileType(kOut, 100);
    IMAlZWT(kOut, nz_out, channels, times, 0);
    IMAlXY(kOut, width, height);
    std::vector<float> out_waves;
    for (int c : selected) out_waves.push_back(waves[size_t(c)]);
    IMAlWav(kOut, channels, out_waves.data());
    int ext_type = 0;
    IMRtExHdrType(kOut, &ext_type);
    // An extended header of type 3 or higher is kept as it is. The record count is one per output
    // section: 8 planes, 2 channels and 1 time point need 16.
    if (ext_type < 3) IMAlExHdrType(kOut, 3, 0, nz_out * channels * times);
    IMAlExHdrSize2(kOut, 8, 32, nz_out * channels * times, 10);

    const size_t area = size_t(width) * size_t(height);
    std::vector<float> plane(area), sum(area), direction(area);
    // Starting at the opposite extremes lets the first section's values replace them.
    std::vector<float> lo(size_t(channels), FLT_MAX), hi(size_t(channels), -FLT_MAX);
    std::vector<double> mean_of_means(size_t(channels), 0.0);
    // The number of loop passes for a full run: 2 channels, 1 time point and 120 planes in 3
    // directions make 80. Averaging does not change it, because a pass counts once however many
    // directions it reads.
    const double raw_total = double(nw) * nt * nz / o.directions;
    double visited = 0;
    const int block = nz_out * o.phases;  // planes of one direction

    // Reads the selected X and Y area of one plane, tightly packed as width by height. On failure
    // both files are closed and the run ends, so callers have no result to test.
    auto read_area = [&](int z, int c, int t, float* into) {
        if (IMPosnZWT(kIn, z, c, t) == 0 && IMRdPas(kIn, into, width, height, x0, x1, y0, y1) == 0)
            return;
        std::fprintf(stderr, "Error: Failed to read plane %d of channel %d, time point %d\n", z, c,
                     t);
        IMClose(kIn);
        IMClose(kOut);
        toolframe::exitTool(1);
    };

    for (int t = t0, out_t = 0; t <= t1; ++t, ++out_t) {
        for (int out_c = 0; out_c < channels; ++out_c) {
            const int c = selected[size_t(out_c)];
            if (o.verbose) std::printf("Processing channel %d\n", c + 1);
            std::fill(sum.begin(), sum.end(), 0.0f);
            int out_z = 0, header_source = 0;
            double means = 0;
            // Runs over the planes of a single direction. Since the count is a multiple of the
            // directions, integer division gives its last index: 119 / 3 is 39, so z goes from 0
            // to 39.
            for (int z = z0; z <= z1 / o.directions; ++z) {
                if (o.average) {
                    std::fill(plane.begin(), plane.end(), 0.0f);
                    // The same phase and focal position lies one block further on in the next
                    // direction, so plane z is averaged with z + block, z + 2 * block and so on.
                    for (int d = 0; d < o.directions; ++d) {
                        read_area(block * d + z, c, t, direction.data());
                        for (size_t i = 0; i < area; ++i) plane[i] += direction[i];
                    }
                    for (float& v : plane) v /= float(o.directions);
                } else {
                    read_area(z + block * (reference - 1), c, t, plane.data());
                }
                for (size_t i = 0; i < area; ++i) sum[i] += plane[i];
                ++visited;
                // The first phase plane of the focal position supplies the header record. With
                // blocks of 40 planes, z = 5 and reference 2 give plane 45.
                if (z % o.phases == 0) header_source = z + o.phases * nz_out * (reference - 1);
                // Goes on to writing after the last phase alone: with 5 phases that is z = 4, 9,
                // 14 and so on.
                if ((z + 1) % o.phases != 0) continue;

                for (float& v : sum) v /= float(o.phases);
                if (IMPosnZWT(kOut, out_z, out_c, out_t) != 0 || IMWrSec(kOut, sum.data()) != 0) {
                    std::fprintf(stderr, "Error: Failed to write output file %s\n", output.c_str());
                    IMClose(kIn);
                    IMClose(kOut);
                    toolframe::exitTool(1);
                }
                float mn = 0, mx = 0, mean = 0;
                IMCalcDen(sum.data(), width, height, 0, width - 1, 0, height - 1, &mn, &mx, &mean);
                // Codes 5, 6 and 7 are left out because they hold the minimum, maximum and mean,
                // which averaging changes; they are set from the new section below. A code that
                // cannot be read from the input is not set.
                for (int code : {1, 2, 3, 4, 8, 9, 10, 11}) {
                    double value = 0;
                    if (IMRtExHdrValueZWT(kIn, header_source, c, t, code, &value) == 0)
                        IMAlExHdrValueZWT(kOut, out_z, out_c, out_t, code, value);
                }
                IMAlExHdrValueZWT(kOut, out_z, out_c, out_t, 5, mn);
                IMAlExHdrValueZWT(kOut, out_z, out_c, out_t, 6, mx);
                IMAlExHdrValueZWT(kOut, out_z, out_c, out_t, 7, mean);
                lo[size_t(out_c)] = std::min(lo[size_t(out_c)], mn);
                hi[size_t(out_c)] = std::max(hi[size_t(out_c)], mx);
                means += mean;
                // The buffer held the finished section until now and must be empty before the next
                // focal position is added.
                std::fill(sum.begin(), sum.end(), 0.0f);
                if (o.verbose)
                    std::printf("MMM for outZ = %d is %f %f %f\n", out_z, double(mn), double(mx),
                                double(mean));
                ++out_z;
                status(100.0 * visited / raw_total, "Generating Widefield Image");
            }
            // Adds this time point's mean over its sections. The division by the number of time
            // points follows after the loops, so means of 100 and 110 end up as 105.
            mean_of_means[size_t(out_c)] += means / std::max(out_z, 1);
        }
    }
    for (int c = 0; c < channels; ++c)
        IMAlWavMMM(kOut, c, lo[size_t(c)], hi[size_t(c)],
                   float(mean_of_means[size_t(c)] / std::max(times, 1)));

    status(0.0, "Finished");
    IMClose(kIn);
    const std::string title = ("Widefield image generated from " + base_name(input)).substr(0, 79);
    // The header's overall statistics are those of channel 0, read back from the values just
    // stored.
    float mn = 0, mx = 0, mean = 0;
    IMRtWavMMM(kOut, 0, &mn, &mx, &mean);
    IMWrHdr(kOut, title.c_str(), 1, mn, mx, mean);
    // The commit runs only if the header was written, and success is reported only after both.
    if (IMWrHdr2(kOut, 1) != 0 || IMCommit(kOut) != 0) {
        std::fprintf(stderr, "Error: Failed to write output file %s\n", output.c_str());
        toolframe::exitTool(1);
    }
    status(100.0, "Finished wideforge");
    toolframe::exitTool(0);
}
