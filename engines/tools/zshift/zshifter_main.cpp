// zshifter: corrects the axial chromatic offset between the channels of an
// image file, each channel moved along Z by its own shift.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/numbers.hpp"
#include "imwin/imfile.h"
#include "toolframe/toolframe.hpp"
#include "zshift.hpp"

namespace {

constexpr int kIn = 1;
constexpr int kOut = 2;
// Must not exceed the length of ZShiftJob::shifts, since main copies this many values into it.
constexpr int kChannels = 12;

const char kUsage[] =
    "usage: %s infile outfile -zShift w1:w2:w3:...\n"
    "   Optional Arguments:\n"
    "     [ -status_file filename ]\n"
    "     [ -Verbose ]                              (default: off)\n"
    "     [ -help]\n";

// The command line's values. A range entry of -1 means not given and is replaced once the image
// size is known; a channel without a shift stays at 0.
struct Options {
    float shifts[kChannels] = {};
    int shift_count = 0;
    int z_first = -1, z_last = -1;
    int t_first = -1, t_last = -1, t_step = -1;
    bool verbose = false;
};

// The ':'-separated shifts, empty pieces skipped, up to one per channel;
// false at a piece that is not a finite float.
bool read_shifts(const char* text, Options& o) {
    const std::string copy = text;
    size_t start = 0;
    // `start` may equal the length after a trailing ':'; substr then returns an empty piece, which
    // is skipped.
    while (start <= copy.size()) {
        const size_t end = copy.find(':', start);
        // Without a further ':' the length computed from npos is huge, and substr cuts it at the
        // end of the text.
        const std::string field = copy.substr(start, end - start);
        if (!field.empty() && o.shift_count < kChannels) {
            if (!frame::read_float(field.c_str(), &o.shifts[o.shift_count])) return false;
            ++o.shift_count;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// The whole input copied section by section, each with fresh statistics.
bool copy_sections() {
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0;
    IMRtXY(kIn, &nx, &ny);
    IMRtZWTP2(kIn, &nz, &nw, &nt, &np);
    std::vector<float> plane(size_t(nx) * size_t(ny));
    // Channels form the outer loop so that the extremes and the sum cover one channel at a time
    // and can be stored as soon as it is done.
    for (int w = 0; w < std::min(nw, kChannels); ++w) {
        // Inverted start values, so the first section sets both.
        float lo = 9999999.0f, hi = -9999999.0f;
        double sum = 0;
        for (int t = 0; t < nt; ++t)
            for (int p = 0; p < np; ++p)
                for (int z = 0; z < nz; ++z) {
                    if (IMPosnZWTP(kIn, z, w, t, p) != 0 || IMRdSec(kIn, plane.data()) != 0) {
                        std::fprintf(stderr, "Error: Failed to read input section\n");
                        return false;
                    }
                    float mn = 0, mx = 0, mean = 0;
                    IMCalcDen(plane.data(), nx, ny, 0, nx - 1, 0, ny - 1, &mn, &mx, &mean);
                    if (IMPosnZWTP(kOut, z, w, t, p) != 0 || IMWrSec(kOut, plane.data()) != 0) {
                        std::fprintf(stderr, "Error: Failed to write output section\n");
                        return false;
                    }
                    IMAlExHdrValueZWTP(kOut, z, w, t, p, 5, mn);
                    IMAlExHdrValueZWTP(kOut, z, w, t, p, 6, mx);
                    IMAlExHdrValueZWTP(kOut, z, w, t, p, 7, mean);
                    lo = std::min(lo, mn);
                    hi = std::max(hi, mx);
                    sum += mean;
                }
        // Sections are equally large, so dividing the summed means by their number gives the
        // channel's mean. The product is formed in double and cannot overflow an int.
        IMAlWavMMM(kOut, w, lo, hi, float(sum / (double(nz) * nt * np)));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    toolframe::installTermination("Chromatic Adjustment Failed. Output removed.", 2,
                                  "Chromatic Adjustment Canceled. Output removed.", 1);
    Options o;
    toolframe::CommandLine line;
    line.usage = kUsage;
    // The handlers hold references to `o` and `line`, so both must stay alive until parse has run.
    line.options = {
        {"zShift", true,
         [&](const char* v) {
             if (!read_shifts(v, o)) toolframe::valueExit(line, argv[0], "zShift", v);
         }},
        {"Z", true,
         [&](const char* v) {
             // Starts from the present values, so an entry that readIntegers leaves alone keeps
             // what it had.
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
    std::string input, output;
    toolframe::parse(line, argc, argv, input, output);
    toolframe::reportSignals(o.verbose);

    std::printf("Opening input file %s\n", input.c_str());
    std::fflush(stdout);
    if (IMOpen(kIn, input.c_str(), "ro") != 0) {
        std::fprintf(stderr, "Error: Failed to open input file %s\n", input.c_str());
        toolframe::exitTool(1);
    }
    // The shift procedure expects a source that converts to float. It switches to stored pixels by
    // itself where the mode allows, and restores this setting.
    IMAlCon(kIn, 1);
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, sequence = 0;
    IMRtXY(kIn, &nx, &ny);
    IMRtZWTP(kIn, &nz, &nw, &nt, &np, &sequence);
    // Shifts matter only between channels, so a single one gives nothing to correct. This and the
    // following checks come before the output is created, so a refused input leaves no new file.
    if (nw < 2) {
        std::fprintf(stderr, "Error: Image file must have at least 2 channels\n");
        IMClose(kIn);
        toolframe::exitTool(1);
    }
    if (IMCheckDataSize(kIn) != 0) {
        std::fprintf(stderr, "Error: Failed to open input file %s\n%s\n", input.c_str(),
                     IMRtErrText(IMCheckDataSize(kIn)));
        IMClose(kIn);
        toolframe::exitTool(1);
    }
    // Planes are interpolated as intensities: complex pixels have none.
    if (int mode = 0; IMRtMode(kIn, &mode) == 0 && (mode == 3 || mode == 4)) {
        std::fprintf(stderr, "Error: Complex pixels (mode %d) cannot be shifted: %s\n", mode,
                     input.c_str());
        IMClose(kIn);
        toolframe::exitTool(1);
    }

    // Missing or too large values are brought into the image: a first plane of 5 and a last of 100
    // in 30 planes give 5 to 29. These ranges go only to the extended-header transfer below; the
    // job has no range, so the shift covers all planes and times.
    int z_first = std::clamp(o.z_first >= 0 ? o.z_first : 0, 0, nz - 1);
    int z_last = std::min(o.z_last >= 0 ? o.z_last : nz - 1, nz - 1);
    int t_first = std::clamp(o.t_first >= 0 ? o.t_first : 0, 0, nt - 1);
    int t_last = std::min(o.t_last >= 0 ? o.t_last : nt - 1, nt - 1);
    int t_step = std::min(o.t_step >= 0 ? o.t_step : 1, nt);

    std::printf("Opening output file %s\n", output.c_str());
    std::fflush(stdout);
    // Opened so that the result becomes final only with IMCommit at the end. The error paths close
    // the stream without committing.
    if (IMOpen(kOut, output.c_str(), "new_atomic") != 0) {
        std::fprintf(stderr, "Error: Failed to create output file %s\n", output.c_str());
        IMClose(kIn);
        toolframe::exitTool(1);
    }
    IMAlCon(kOut, 1);
    // Gives the output the input's full dimensions, which copy_sections relies on. When planes do
    // move, the shift procedure sets the header again with its smaller plane count.
    IMTrHdr(kOut, kIn);
    int flags[kChannels] = {};
    for (int w = 0; w < std::min(nw, kChannels); ++w) flags[w] = 1;
    IMTrExHdr3(kOut, kIn, z_first, z_last, 1, flags, kChannels, t_first, t_last, t_step);

    // create_target stays empty because the output stream is already open.
    ZShiftJob job;
    job.source = kIn;
    job.target = kOut;
    std::copy(o.shifts, o.shifts + kChannels, job.shifts);
    job.verbose = o.verbose;
    job.status = [](double percent, const std::string& message) {
        toolframe::status(percent, message);
    };
    ZShiftResult result = iSaveZShiftedImage(job);
    if (result == kZFailed) {
        std::fprintf(stderr, "Error: Image Z alignment process failed\n");
        IMClose(kIn);
        IMClose(kOut);  // the unfinished output goes; an earlier file stays
        toolframe::exitTool(1);
    }
    // Nothing to move is not an error: the output is still produced, as a copy of the input's
    // sections.
    if (result == kZUnchanged && !copy_sections()) {
        IMClose(kIn);
        IMClose(kOut);
        toolframe::exitTool(1);
    }
    // All sections have been read by now, so the input is no longer needed.
    IMClose(kIn);
    // The header goes first, and a failure there skips the commit, so a file without a complete
    // header does not become the output. After copy_sections this is the write that carries the
    // channel statistics.
    if (IMWrHdr2(kOut, 1) != 0 || IMCommit(kOut) != 0) {
        std::fprintf(stderr, "Error: Failed to write output file %s\n", output.c_str());
        toolframe::exitTool(1);
    }
    toolframe::status(100.0, "Finished ChromaticAdjustment");
    std::printf("Finished ChromaticAdjustment\n");
    toolframe::exitTool(0);
}
