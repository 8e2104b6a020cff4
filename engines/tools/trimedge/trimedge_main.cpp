// trimedge: removes a border of equal width from all four sides of every
// section, keeping every plane, channel, time point and panel.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "toolframe/stored_pixels.hpp"
#include "toolframe/toolframe.hpp"

namespace {

// Crops an image one section at a time through a single reused buffer. main() checks the input,
// opens the output, refuses a border that leaves nothing, and prepares the output header before
// any pixels are written. Each section is then read whole, measured inside the kept rectangle,
// packed to the front of its buffer and written. The figures of each section also feed per-channel
// totals, which go into the header just before the commit. Errors after both files are open end in
// fail().
constexpr int kIn = 1;
constexpr int kOut = 2;
constexpr int kChannels = 12;
const char kFailedStatus[] = "Image Crop Failed or was terminated. Output removed.";

const char kUsage[] =
    "usage: %s infile outfile \n"
    "   Optional Arguments:\n"
    "     [ -status_file filename ]\n"
    "     [ -Border # pixels ]          (default: 16)\n"
    "     [ -help]\n";

std::string g_output;

// A failure after the output was opened: it goes (an earlier file at its
// name stays), the status says so.
[[noreturn]] void fail(const char* message) {
    std::fputs(message, stderr);
    // The output is closed without IMCommit, which only the success path at the end of main()
    // calls.
    IMClose(kIn);
    IMClose(kOut);
    toolframe::status(0.0, kFailedStatus);
    toolframe::exitTool(1);
}

}  // namespace

int main(int argc, char** argv) {
    toolframe::installTermination(kFailedStatus, 1, kFailedStatus, 1);
    int border = 16;
    toolframe::CommandLine line;
    line.usage = kUsage;
    line.base_name = false;
    // The help entry captures line by reference, so it sees the usage text set above when parse()
    // runs it.
    line.options = {
        {"Border", true, [&](const char* v) { border = std::atoi(v); }},
        {"status_file", true, [](const char* v) { toolframe::setStatusFile(v); }},
        {"help", false, [&](const char*) { toolframe::usageExit(line, argv[0]); }},
    };
    std::string input;
    toolframe::parse(line, argc, argv, input, g_output);

    std::printf("Opening input file %s\n", input.c_str());
    std::fflush(stdout);
    // Both input checks come before the output is created, so their exits have no output to close
    // and bypass fail().
    if (IMOpen(kIn, input.c_str(), "ro") != 0) {
        std::fprintf(stderr, "Failed to open input file %s\n", input.c_str());
        toolframe::exitTool(1);
    }
    if (int rc = IMCheckDataSize(kIn); rc != 0) {
        std::fprintf(stderr, "Failed to open input file %s\n%s\n", input.c_str(), IMRtErrText(rc));
        toolframe::exitTool(1);
    }
    std::printf("Opening output file %s\n", g_output.c_str());
    std::fflush(stdout);
    if (IMOpen(kOut, g_output.c_str(), "new_atomic") != 0) {
        std::fprintf(stderr, "Failed to create output file %s\n", g_output.c_str());
        // kOut did not open, so only the input is closed here.
        IMClose(kIn);
        toolframe::exitTool(1);
    }

    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0;
    IMRtXY(kIn, &nx, &ny);
    IMRtZWTP2(kIn, &nz, &nw, &nt, &np);
    // At least one column and row must stay.
    if (border < 0 || 2 * border >= nx || 2 * border >= ny)
        fail("Requested border to be cropped is too large\n");
    // A 512 x 512 section with border 16 becomes 480 x 480. A width of 32 with that border is
    // refused above, while 33 leaves one column. A border of 0 keeps the whole section.
    const int out_nx = nx - 2 * border, out_ny = ny - 2 * border;
    std::printf("Cropping a border of %d pixels\n", border);
    std::printf("Number of rows and columns - Old: %d %d,  New %d %d\n", nx, ny, out_nx, out_ny);

    // The input's header is taken over first; IMAlXY below then replaces the section size with the
    // cropped one.
    IMTrHdr(kOut, kIn);
    int mode = 2;
    IMRtMode(kIn, &mode);
    // 8- and 16-bit integer sections go through in their stored form: floats
    // would carry the same values.
    const bool stored = toolframe::storedExact(mode) || toolframe::storedClamps(mode);
    // Conversion must match the buffer used in the loop: off when sections stay in their stored
    // type, on when they pass through the float buffer.
    IMAlCon(kIn, stored ? 0 : 1);
    IMAlCon(kOut, stored ? 0 : 1);
    // The cap keeps the loops inside flags, which has kChannels entries.
    const int channels = std::min(nw, kChannels);
    int flags[kChannels] = {};
    for (int w = 0; w < channels; ++w) flags[w] = 1;
    IMTrExHdr4(kOut, kIn, 0, nz - 1, 1, flags, channels, 0, nt - 1, 1, 0, np - 1);
    IMAlXY(kOut, out_nx, out_ny);

    toolframe::status(0.0, "Cropping Image...");
    // Sized for the full input section, because the crop happens only after the read. Widening
    // before the product avoids int overflow on large sections.
    const size_t pixels = size_t(nx) * size_t(ny);
    std::vector<float> section(stored ? 0 : pixels);
    // Page-aligned, so that the library moves the sections straight between
    // the file and this buffer.
    std::vector<unsigned char> raw_block(stored ? pixels * toolframe::storedWidth(mode) + 4096 : 0);
    // The negated address masked with 4095 is the distance to the next 4096 boundary: 4112 gives
    // 4080, hence 8192. The shift is at most 4095 bytes, which the extra 4096 in the allocation
    // cover.
    unsigned char* raw = raw_block.data() + (-reinterpret_cast<uintptr_t>(raw_block.data()) & 4095);
    std::vector<float> widened;
    // Opposite extremes, so that a channel's first section replaces both.
    std::vector<float> lo(size_t(channels), FLT_MAX), hi(size_t(channels), -FLT_MAX);
    std::vector<double> mean_sum(size_t(channels), 0.0);
    // Last kept column and row, inclusive: 495 for a size of 512 and border 16, so 16..495 is 480
    // wide.
    const int x1 = nx - border - 1, y1 = ny - border - 1;
    for (int t = 0; t < nt; ++t)
        for (int p = 0; p < np; ++p)
            for (int w = 0; w < channels; ++w)
                for (int z = 0; z < nz; ++z) {
                    void* data = stored ? static_cast<void*>(raw) : section.data();
                    if (IMPosnZWTP(kIn, z, w, t, p) != 0 || IMRdSec(kIn, data) != 0)
                        fail("Failed reading input data\n");
                    float mn = 0, mx = 0, mean = 0;
                    int written = 0;
                    // Source and destination are the same buffer, which afterwards holds out_nx x
                    // out_ny pixels without gaps.
                    if (stored) {
                        // The kept rectangle moves to the front as it is measured.
                        const toolframe::PixelStats st =
                            toolframe::cropStored(data, mode, nx, border, x1, border, y1, data);
                        mn = st.min;
                        mx = st.max;
                        mean = st.mean;
                        written = IMPosnZWTP(kOut, z, w, t, p);
                        if (written == 0 && toolframe::storedClamps(mode) && mn < -32767.0f) {
                            // The writer's clamping of -32768 (and its report) as
                            // from floats.
                            widened.resize(size_t(out_nx) * size_t(out_ny));
                            toolframe::widenStored(data, mode, widened.size(), widened.data());
                            // Conversion is on for this one write only. It goes off again even if
                            // the write fails, since later sections are handed over in stored
                            // form.
                            IMAlCon(kOut, 1);
                            written = IMWrSec(kOut, widened.data());
                            IMAlCon(kOut, 0);
                        } else if (written == 0) {
                            written = IMWrSec(kOut, data);
                        }
                    } else {
                        // Must precede the move, as the bounds refer to rows of nx pixels;
                        // afterwards rows are out_nx long. With 512 and border 16, the first kept
                        // pixel moves from index 8208 to 0.
                        IMCalcDen(section.data(), nx, ny, border, x1, border, y1, &mn, &mx, &mean);
                        // The kept rectangle moves to the front of the buffer
                        // row by row (never onto rows still to be moved).
                        for (int y = 0; y < out_ny; ++y)
                            std::memmove(
                                section.data() + size_t(y) * size_t(out_nx),
                                section.data() + size_t(y + border) * size_t(nx) + size_t(border),
                                size_t(out_nx) * sizeof(float));
                        written = IMPosnZWTP(kOut, z, w, t, p);
                        if (written == 0) written = IMWrSec(kOut, section.data());
                    }
                    if (written != 0) fail("Failed writing output data\n");
                    // Entries 5, 6 and 7 take the minimum, maximum and mean of the kept rectangle,
                    // not of the input section.
                    IMAlExHdrValueZWTP(kOut, z, w, t, p, 5, mn);
                    IMAlExHdrValueZWTP(kOut, z, w, t, p, 6, mx);
                    IMAlExHdrValueZWTP(kOut, z, w, t, p, 7, mean);
                    // These two entries are carried over from the input, and only where reading
                    // them succeeds.
                    for (int code : {2, 3}) {
                        double value = 0;
                        if (IMRtExHdrValueZWTP(kIn, z, w, t, p, code, &value) == 0)
                            IMAlExHdrValueZWTP(kOut, z, w, t, p, code, value);
                    }
                    lo[size_t(w)] = std::min(lo[size_t(w)], mn);
                    hi[size_t(w)] = std::max(hi[size_t(w)], mx);
                    // Every section keeps the same number of pixels, so the plain average of
                    // section means, taken below, is the channel's mean: 10 and 20 give 15.
                    mean_sum[size_t(w)] += mean;
                }
    for (int w = 0; w < channels; ++w)
        IMAlWavMMM(kOut, w, lo[size_t(w)], hi[size_t(w)],
                   float(mean_sum[size_t(w)] / (double(nz) * np * nt)));
    IMClose(kIn);
    // The commit is tried only once the header is written, and the finished status follows only
    // when both succeed.
    if (IMWrHdr2(kOut, 1) != 0 || IMCommit(kOut) != 0) fail("Failed writing output data\n");
    toolframe::status(100.0, "Finished Image Cropping");
    toolframe::exitTool(0);
}
