/*
 * Turns pixel values into statistics, prints them as delimited text and settles where that text
 * goes. choose_results_name derives a name from the input and only probes access; open_results,
 * called when a run starts, is the step that creates or empties the file. The writers expect a
 * fixed order: write_title at most once and first, then for each row write_row_start followed by
 * one write_wave per selected wavelength. They share nothing but the FILE, and the caller ends
 * each row with a newline and closes the file.
 */
#include "tally.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace areatally {

Stats region_stats(const float* v, size_t n) {
    Stats s;
    if (!v || n == 0) return s;
    // Starting from the first value rather than 0 keeps a region of positive values from reporting
    // a minimum of 0.
    s.min = s.max = v[0];
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        s.min = std::min(s.min, v[i]);
        s.max = std::max(s.max, v[i]);
        sum += v[i];
    }
    s.mean = sum / double(n);
    if (n > 1) {
        double sq = 0;
        // The deviations need the finished mean, hence a second pass: 10, 12 and 14 have mean 12,
        // squares adding up to 8 and, over n - 1 = 2, an SD of 2.
        for (size_t i = 0; i < n; ++i) sq += (v[i] - s.mean) * (v[i] - s.mean);
        s.sd = std::sqrt(sq / double(n - 1));
    }
    return s;
}

std::string fallback_results_path() {
    const char* tmp = std::getenv("LV_TMP");
    // An empty LV_TMP counts as unset. Trailing slashes are cut, so /scratch// gives
    // /scratch/AreaTally.txt.
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/AreaTally.txt";
}

// /d/cells.lv becomes /d/cells.txt, while /d/cells.dv keeps its ending and becomes
// /d/cells.dv.txt.
std::string results_name_for(const std::string& input) {
    std::string name = input;
    std::printf("Checking extension of %s...\n", name.c_str());
    size_t lv = name.find(".lv");
    if (lv != std::string::npos) name.resize(lv);
    if (name.find(".txt") == std::string::npos) name += ".txt";
    return name;
}

bool can_write(const std::string& path) {
    if (path.empty()) return false;
    // An existing path is judged by its own write permission, and a directory can pass too. For a
    // new file the folder must allow both writing and searching.
    if (access(path.c_str(), F_OK) == 0) return access(path.c_str(), W_OK) == 0;
    size_t slash = path.rfind('/');
    // The folder is "." for cells.txt, "/" for /cells.txt and "/d" for /d/cells.txt.
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string choose_results_name(const std::string& input) {
    std::string name = results_name_for(input);
    std::printf("Checking access for %s...\n", name.c_str());
    // Output to a pipe is block-buffered; the flush lets a reader see the line at once.
    std::fflush(stdout);
    if (can_write(name)) return name;
    std::string fallback = fallback_results_path();
    return can_write(fallback) ? fallback : std::string();
}

FILE* open_results(std::string name) {
    if (name.empty()) return nullptr;
    if (name.find(".txt") == std::string::npos) name += ".txt";
    // Rows are written as they are measured, so the file is opened in place,
    // never through a link.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    // fdopen takes over the descriptor only when it succeeds. From then on the caller's fclose
    // closes both.
    if (!f) close(fd);
    return f;
}

void write_title(FILE* f, char d, const Title& t) {
    std::fprintf(f, "Data File:         %c%s\n", d, t.dataFile.c_str());
    // No newline in the format, because the date brings its own.
    std::fprintf(f, "Date:              %c%s", d, t.date.c_str());
    std::fprintf(f, "Objective Name:    %c%s\n", d, t.lensName.c_str());
    std::fprintf(f, "Objective ID:      %c%d\n", d, t.lensId);
    std::fprintf(f, "Pixel Size (um):   %c%.4f%c%.4f%c%.4f\n", d, double(t.dx), d, double(t.dy), d,
                 double(t.dz));
    std::fprintf(f, "Image Size (XYZWT):%c%d%c%d%c%d%c%d%c%d\n", d, t.width, d, t.height, d, t.nz,
                 d, t.nw, d, t.nt);
    std::fputs("Wavelengths (nm):", f);
    for (float w : t.waves) std::fprintf(f, "%c%.0f", d, double(w));
    std::fputs("\n\n", f);
    std::fputs("ROI:\n", f);
    // Indices count from 0 in the program and from 1 in the file: x0 = 2 and x1 = 8 print as 3 and
    // 9.
    std::fprintf(f, "X%c%d%c%d\n", d, t.x0 + 1, d, t.x1 + 1);
    std::fprintf(f, "Y%c%d%c%d\n", d, t.y0 + 1, d, t.y1 + 1);
    std::fprintf(f, "Z%c%d%c%d\n", d, t.z0 + 1, d, t.z1 + 1);
    std::fprintf(f, "T%c%d%c%d\n", d, t.t0 + 1, d, t.t1 + 1);
    std::fputs("\n\n", f);
    // These headings must keep step with the six columns of write_row_start and the five per
    // wavelength of write_wave.
    std::fprintf(f, "Z Num%cT Num%cX (um)%cY (um)%cZ (um)%cT (secs)", d, d, d, d, d);
    for (float w : t.waves) {
        double v = w;
        std::fprintf(f, "%cMin (%.0f)%cMax (%.0f)%cMean (%.0f)%cSD (%.0f)%cPhotoSen (%.0f)", d, v,
                     d, v, d, v, d, v, d, v);
    }
    std::fputc('\n', f);
}

void write_row_start(FILE* f, char d, int z, int t, double x, double y, double zpos, double time) {
    std::fprintf(f, "%d%c%d%c%.2f%c%.2f%c%.2f%c%.3f", z + 1, d, t + 1, d, x, d, y, d, zpos, d,
                 time);
}

// The delimiter goes before each value, so columns can be appended in turn and the row does not
// end in a delimiter.
void write_wave(FILE* f, char d, const Stats& s, double photosensor) {
    std::fprintf(f, "%c%.1f%c%.1f%c%.3f%c%.3f%c%f", d, double(s.min), d, double(s.max), d, s.mean,
                 d, s.sd, d, photosensor);
}

}  // namespace areatally
