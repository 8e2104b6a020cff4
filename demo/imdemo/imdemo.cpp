// Writes a small multi-wavelength image file at the path given, reads it
// back, checks every section and prints the file's header summary.
#include <cmath>
#include <cstdio>
#include <vector>

#include "imwin/imwin.h"

namespace {

// Writer and checker share these sizes and the same pixel formula, so the check recomputes each
// expected value instead of keeping the written data. They give 5 x 3 x 2 = 30 sections of 64 x 48
// pixels.
constexpr int kNx = 64, kNy = 48, kNz = 5, kNw = 3, kNt = 2;
const float kWaves[kNw] = {455, 525, 615};

// A blob per wavelength that drifts with focus and time.
float pixel(int x, int y, int z, int w, int t) {
    // The centre stays inside the section: w = 2, t = 1, z = 4 puts it at x = 16 + 32 + 2 = 50, y
    // = 28.
    float cx = 16 + 16 * w + 2 * t, cy = 24 + z;
    float r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    // Brightest at z = 2, where the centre reaches 100 + 3000 = 3100; at z = 0 or 4 the divisor is
    // 3 and the peak falls to 1100.
    return 100 + 3000 * std::exp(-r2 / 40.0f) / (1 + std::abs(z - 2));
}

// Returns 1 whatever rc is, so callers can pass the result straight on as the exit status.
int fail(const char* what, int rc) {
    std::fprintf(stderr, "imdemo: %s failed: %s (%d)\n", what, IMRtErrText(rc), rc);
    return 1;
}

int write_image(const char* path) {
    const int s = 1;
    if (int rc = IMOpen(s, path, "new")) return fail("IMOpen new", rc);
    if (int rc = IMCrHdr3(s, kNx, kNy, kNz, kNw, kNt, 1, 2, 6)) return fail("IMCrHdr3", rc);
    IMAlWav(s, kNw, kWaves);
    IMAlDel2(s, 0.1f, 0.1f, 0.2f);
    IMAlCon(s, 1);
    IMAlFieldChar(s, "Sample", "demo beads");
    std::vector<float> section(size_t(kNx) * kNy);
    float stats[kNw][3] = {};
    // Wavelength is the outer loop so that lo, hi and sum cover all times and focus steps of one
    // wavelength before its statistics are stored.
    for (int w = 0; w < kNw; ++w) {
        // Both start far outside the pixel range of 100 to 3100, so the first pixel replaces them.
        float lo = 1e30f, hi = -1e30f;
        double sum = 0;
        for (int t = 0; t < kNt; ++t)
            for (int z = 0; z < kNz; ++z) {
                for (int y = 0; y < kNy; ++y)
                    for (int x = 0; x < kNx; ++x) {
                        // Whole numbers of this size are exact in a float, which lets the check
                        // compare with != after applying the same floor.
                        float v = std::floor(pixel(x, y, z, w, t));
                        section[size_t(y * kNx + x)] = v;
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                        sum += v;
                    }
                if (int rc = IMPosnZWT(s, z, w, t)) return fail("IMPosnZWT", rc);
                if (int rc = IMWrSec(s, section.data())) return fail("IMWrSec", rc);
                IMAlExHdrValueZWT(s, z, w, t, 0, 0.05 * z);  // stage Z per section
            }
        stats[w][0] = lo;
        stats[w][1] = hi;
        // The mean is over 64 * 48 * 5 * 2 = 30720 pixels, summed in double to keep precision.
        stats[w][2] = float(sum / (double(kNx) * kNy * kNz * kNt));
        IMAlWavMMM(s, w, stats[w][0], stats[w][1], stats[w][2]);
    }
    // IMWrHdr sets wavelength 1's statistics with the title.
    if (int rc = IMWrHdr(s, "imdemo: three-colour focus series", 0, stats[0][0], stats[0][1],
                         stats[0][2]))
        return fail("IMWrHdr", rc);
    return IMClose(s) ? 1 : 0;
}

int check_image(const char* path) {
    const int s = 2;
    if (int rc = IMOpen(s, path, "ro")) return fail("IMOpen ro", rc);
    int nz = 0, nw = 0, nt = 0;
    IMRtZWT2(s, &nz, &nw, &nt);
    // Checked before any section is read, since the loops below position by the constants, not by
    // the sizes found.
    if (nz != kNz || nw != kNw || nt != kNt) {
        std::fprintf(stderr, "imdemo: read back %d x %d x %d sections\n", nz, nw, nt);
        return 1;
    }
    IMAlCon(s, 1);
    std::vector<float> section(size_t(kNx) * kNy);
    int wrong = 0;
    // The order differs from the writer's, which works because each section is positioned
    // explicitly before its transfer.
    for (int t = 0; t < kNt; ++t)
        for (int w = 0; w < kNw; ++w)
            for (int z = 0; z < kNz; ++z) {
                if (int rc = IMPosnZWT(s, z, w, t)) return fail("IMPosnZWT", rc);
                if (int rc = IMRdSec(s, section.data())) return fail("IMRdSec", rc);
                for (int y = 0; y < kNy; ++y)
                    for (int x = 0; x < kNx; ++x)
                        if (section[size_t(y * kNx + x)] != std::floor(pixel(x, y, z, w, t)))
                            ++wrong;
            }
    // Starts null so that the free call has a defined argument even if the lookup sets nothing.
    // Only the lookup's success counts, not the text.
    char* sample = nullptr;
    if (IMRtFieldChar(s, "Sample", &sample) != 0) ++wrong;
    IMFreeFieldContentsPtr(sample);
    if (wrong) {
        std::fprintf(stderr, "imdemo: %d values differ after reading back\n", wrong);
        return 1;
    }
    std::printf("imdemo: wrote and read back %s (%d sections, all pixels match)\n", path,
                kNz * kNw * kNt);
    IMReportInfo(s);
    return IMClose(s) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: imdemo <image file>\n");
        return 2;
    }
    // A failed write ends the run here with status 1; the check needs the file complete and
    // closed.
    if (int rc = write_image(argv[1])) return rc;
    return check_image(argv[1]);
}
