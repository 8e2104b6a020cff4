// The bright-field focus measure: the mean squared horizontal gradient of
// each section of a Z stack, and the best section between its two highest
// peaks.

#include <cstdio>
#include <new>
#include <vector>

#include "focus/focus.h"
#include "imwin/imfile.h"

namespace {

const char* const kPrefix = "BrightFieldAutoFocus :: performBrightFieldAutoFocus :: ";

// Sends the technical line to stderr and the user's text to stdout, and closes the stream unless
// it is -1, so the caller must not close it again. The constant result 1 lets callers return the
// call directly.
int fail(const char* call, const char* blank, const char* user_text, int stream) {
    std::fprintf(stderr, "%s%s failed.%s\n", kPrefix, call, blank);
    std::printf("%s\n", user_text);
    if (stream >= 0) IMClose(stream);
    return 1;
}

// Mean over the section of the squared horizontal derivative.
double gradient_energy(const std::vector<float>& p, int nx, int ny) {
    // Interior pixels use the central difference, the two edges the one-sided one. A row 0, 2, 6
    // gives 2, 3, 4 and a mean of (4 + 9 + 16) / 3 = 9.67. A section one pixel wide has energy 0.
    double sum = 0;
    for (int y = 0; y < ny; ++y) {
        const float* row = p.data() + size_t(y) * size_t(nx);
        for (int k = 0; k < nx; ++k) {
            double d;
            if (nx < 2)
                d = 0;
            else if (k == 0)
                d = row[1] - row[0];
            else if (k == nx - 1)
                d = row[nx - 1] - row[nx - 2];
            else
                d = (row[k + 1] - row[k - 1]) / 2.0;
            sum += d * d;
        }
    }
    return sum / (double(nx) * double(ny));
}

}  // namespace

extern "C" int performBrightFieldAutoFocus(const char* path, float* best) {
    if (!path || !best) {
        std::printf("Invalid Input Arguments. BrightFieldAutoFocus Failed\n");
        return 1;
    }
    const char* open_text = "Error In Opening Input File. BrightFieldAutoFocus Failed";
    const char* read_text = "Error In Reading Input File. BrightFieldAutoFocus Failed";
    int stream = -1;
    if (IMOpen2(&stream, path, "ro") != 0) return fail("IMOpen", "", open_text, -1);
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, sequence = 0;
    if (IMRtXY(stream, &nx, &ny) != 0) return fail("IMRtXY", "", read_text, stream);
    if (IMRtZWT(stream, &nz, &nw, &nt, &sequence) != 0)
        return fail("IMRtZWT", "", read_text, stream);
    float dx = 0, dy = 0, dz = 0;
    if (IMRtDel2(stream, &dx, &dy, &dz) != 0) return fail("IMRtDel2", " ", read_text, stream);
    // Guards the allocation sizes and the division by the pixel count in gradient_energy.
    if (nx < 1 || ny < 1 || nz < 1) return fail("IMRtXY", "", read_text, stream);

    std::vector<float> section;
    std::vector<double> f;
    try {
        section.resize(size_t(nx) * size_t(ny));
        f.resize(size_t(nz));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%sfailure in memory allocation.\n", kPrefix);
        std::printf("Error In Memory Allocation. BrightFieldAutoFocus Failed\n");
        IMClose(stream);
        return 1;
    }
    IMAlCon(stream, 1);
    int next_report = 10;
    for (int z = 0; z < nz; ++z) {
        if (IMPosnZWT(stream, z, 0, 0) != 0) return fail("IMPosnZWT", " ", read_text, stream);
        if (IMRdSec(stream, section.data()) != 0) return fail("IMRdSec", " ", read_text, stream);
        f[size_t(z)] = gradient_energy(section, nx, ny);
        const int percent = int(double(z + 1) / double(nz) * 100.0);
        // Reports at most once per ten percent: with 4 sections it prints 25, 50, 75 and 100.
        if (percent >= next_report) {
            std::printf("BrightFieldAutoFocus In Progress %d Percent\n", percent);
            next_report = (percent / 10 + 1) * 10;
        }
    }
    IMClose(stream);

    // The two highest peaks: the first section, the last, then the interior.
    int first = -1, second = -1;
    // Keeps the two highest peaks, the highest in first. The comparisons are strict, so between
    // equal peaks the one offered earlier keeps its place.
    const auto consider = [&](int z) {
        if (first < 0 || f[size_t(z)] > f[size_t(first)]) {
            second = first;
            first = z;
        } else if (second < 0 || f[size_t(z)] > f[size_t(second)]) {
            second = z;
        }
    };
    const int last = nz - 1;
    // An end section has one neighbour and counts as a peak when it exceeds that. A single section
    // has none and ends in failure.
    if (nz > 1 && f[0] > f[1]) consider(0);
    if (nz > 1 && f[size_t(last)] > f[size_t(last - 1)]) consider(last);
    for (int z = 1; z < last; ++z)
        if (f[size_t(z)] > f[size_t(z - 1)] && f[size_t(z)] > f[size_t(z + 1)]) consider(z);
    // One peak alone encloses no minimum, so the search fails.
    if (first < 0 || second < 0) return 1;

    // The lowest section strictly between the peaks.
    const int low = first < second ? first : second;
    const int high = first < second ? second : first;
    int best_index = -1;
    // Energies 1, 5, 2, 3, 6, 4 have peaks at 4 and 1. Sections 2 and 3 lie between them, and
    // section 2 is the lowest; with a spacing of 0.4 the result is 0.8.
    double lowest = f[size_t(first)];
    for (int z = low + 1; z < high; ++z)
        if (f[size_t(z)] < lowest) {
            lowest = f[size_t(z)];
            best_index = z;
        }
    // Adjacent peaks leave no section between them: no focus was found.
    if (best_index < 0) return 1;
    *best = float(best_index) * dz;
    return 0;
}
