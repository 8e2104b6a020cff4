// The warp map file.
#include "registration/warp_map.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Closes the stream on every return path of the loader. savemap takes the stream back with release
// instead, because a deleter cannot report that fclose failed.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Matches from the first character only, so a key after a space is not recognised. A line shorter
// than the key compares as different.
bool starts_with(const std::string& line, const char* key) {
    return line.compare(0, std::strlen(key), key) == 0;
}

// The line must already start with the key. Parsing stops at the first character that is not part
// of the number, so "mapSize=7 \n" gives 7, and a value without digits gives 0.
int value_after(const std::string& line, const char* key) {
    return int(std::strtol(line.c_str() + std::strlen(key), nullptr, 10));
}

// One line with its newline, "" at the end of the file.
bool read_line(FILE* f, std::string& line) {
    line.clear();
    int ch;
    while ((ch = std::fgetc(f)) != EOF) {
        line += char(ch);
        if (ch == '\n') break;
    }
    // A blank line still holds its newline and counts as read; a last line without a newline is
    // returned too. Only the end of the file gives an empty string.
    return !line.empty();
}

void invalid(int number, const std::string& line) {
    std::printf("Invalid line(%d): %s\n", number, line.c_str());
    std::fflush(stdout);
}

}  // namespace

void writeWarpMap(FILE* out, const DataMap& map) {
    std::fprintf(out, "ref_channel=%d\n", map.refChannel);
    std::fprintf(out, "mapSize=%d\n", map.mapSize);
    std::fprintf(out, "mapPixelSize=%d\n", map.mapPixelSize);
    for (size_t j = 0; j < map.corrections.size(); ++j) {
        const WarpCorrection& c = map.corrections[j];
        std::fprintf(out, "map=%d\n", int(j));
        // The channel is found by position, and 0 is written when the list is shorter than the
        // corrections.
        std::fprintf(out, "channel=%d\n", j < map.channels.size() ? map.channels[j] : 0);
        // The count comes from refCentres alone, so warpedCentres must have at least as many
        // columns.
        const long n = long(c.refCentres.cols());
        std::fprintf(out, "points=%ld\n", n);
        for (long k = 0; k < n; ++k)
            std::fprintf(out, "%5ld %16f %16f %16f %16f\n", k, c.refCentres(0, k),
                         c.refCentres(1, k), c.warpedCentres(0, k), c.warpedCentres(1, k));
    }
}

bool savemap(const std::string& path, const DataMap& map) {
    File f(std::fopen(path.c_str(), "w"));
    if (!f) return false;
    FILE* out = f.get();
    writeWarpMap(out, map);
    // The error flag has to be read before fclose, after which the stream may not be used.
    const bool failed = std::ferror(out) != 0;
    // fclose can change errno, so the value from the failed write is kept and put back for the
    // caller.
    const int saved = errno;
    // Buffered data may only reach the disk here, so a failing close counts as a failed save.
    // fclose stands first in the condition so that it also runs after a write error, and release
    // prevents a second close.
    if (std::fclose(f.release()) != 0 || failed) {
        if (failed) errno = saved;
        return false;
    }
    return true;
}

// Returns false only when the file cannot be opened; rejected lines are printed and the rest is
// loaded.
bool loadmap(const std::string& path, DataMap& map) {
    File f(std::fopen(path.c_str(), "r"));
    if (!f) return false;
    readWarpMap(f.get(), map);
    return true;
}

// Scalars are overwritten, while corrections and channels are appended, so the caller should pass
// an empty map. The points that follow go to the correction chosen by the last accepted map line.
void readWarpMap(FILE* in, DataMap& map) {
    std::string line;
    int number = 0;
    long current = -1;  // index of the current correction
    while (read_line(in, line)) {
        ++number;
        if (starts_with(line, "ref_channel=")) {
            map.refChannel = value_after(line, "ref_channel=");
        } else if (starts_with(line, "mapSize=")) {
            map.mapSize = value_after(line, "mapSize=");
        } else if (starts_with(line, "mapPixelSize=")) {
            map.mapPixelSize = value_after(line, "mapPixelSize=");
        } else if (starts_with(line, "map=")) {
            const int index = value_after(line, "map=");
            // The index may equal the size, which names the entry about to be added, so current is
            // a valid index afterwards. With no corrections yet, map=0 is accepted and map=3 is
            // not.
            if (index < 0 || size_t(index) > map.corrections.size()) {
                invalid(number, line);
                continue;
            }
            map.corrections.emplace_back();
            current = index;
        } else if (starts_with(line, "channel=")) {
            map.channels.push_back(value_after(line, "channel="));
        } else if (starts_with(line, "points=")) {
            const int n = value_after(line, "points=");
            if (current < 0 || n < 0) {
                invalid(number, line);
                continue;
            }
            // Rows are kept as they are read, so the count alone never sizes
            // an allocation.
            std::vector<double> rows;
            // The count is tested before reading, so the line after the last row is left for the
            // outer loop. The end of the file ends the list early and keeps the rows read so far.
            for (int k = 0; k < n && read_line(in, line); ++k) {
                ++number;
                int index;
                double v[4];
                // The row's own index must be present but is not used; order in the file decides
                // the column. "nan" and "inf" are valid input for %lf, which is why finiteness is
                // tested separately.
                if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf", &index, &v[0], &v[1], &v[2],
                                &v[3]) != 5)
                    break;
                // A centre that is not a finite number would reach the fits
                // and the triangulation of the dewarping: the pair is left out.
                if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) &&
                      std::isfinite(v[3]))) {
                    invalid(number, line);
                    // A skipped row still counts towards n: points=4 with two such rows gives two
                    // columns.
                    continue;
                }
                rows.insert(rows.end(), v, v + 4);
            }
            const Eigen::Index k = Eigen::Index(rows.size() / 4);
            WarpCorrection& c = map.corrections[size_t(current)];
            if (k == 0) {
                // No rows: nothing to map (an empty vector has no storage).
                c.refCentres.resize(2, 0);
                c.warpedCentres.resize(2, 0);
                continue;
            }
            // Eigen stores columns one after another, so each group of four values becomes one
            // column: the reference pair on top, the warped pair below. The assignments copy the
            // data out before rows is destroyed.
            const Eigen::Map<const Eigen::Matrix<double, 4, Eigen::Dynamic>> read(rows.data(), 4,
                                                                                  k);
            c.refCentres = read.topRows(2);
            c.warpedCentres = read.bottomRows(2);
        } else {
            invalid(number, line);
        }
    }
}
