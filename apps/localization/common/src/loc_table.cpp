// Reading localization tables: header keys anywhere in a "#" or "!" line,
// the header ending at the first "##" line, rows of at least ten characters.
#include "loccommon/loc_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "localization/table.hpp"

namespace loccommon {
namespace {

// A table's track number as an int; a value no int holds (a damaged or
// hostile table) reads as no track.
int32_t trackNumber(double v) {
    return v >= -2147483648.0 && v <= 2147483647.0 ? static_cast<int32_t>(v) : -1;
}

// A table file read line by line, each line whole and without its end.
class LineReader {
  public:
    explicit LineReader(const char* name) {
        if (name && *name) file_ = std::fopen(name, "r");
        if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~LineReader() {
        if (file_) std::fclose(file_);
        std::free(data_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool open() const { return file_ != nullptr; }
    // The next line; `withEnd` is its length counting the line end.
    bool next(std::string_view& line, std::size_t& withEnd) {
        const ssize_t n = ::getline(&data_, &capacity_, file_);
        if (n <= 0) return false;
        withEnd = static_cast<std::size_t>(n);
        std::size_t len = withEnd;
        if (data_[len - 1] == '\n') --len;
        line = std::string_view(data_, len);
        return true;
    }

  private:
    std::FILE* file_ = nullptr;
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

bool isComment(std::string_view line) {
    return !line.empty() && (line[0] == '#' || line[0] == '!');
}
bool endsHeader(std::string_view line) {
    return line.size() >= 2 && line[0] == '#' && line[1] == '#';
}
// An event row: longer than ten characters with its line end, not a comment.
bool isRow(std::string_view line, std::size_t withEnd) {
    return withEnd > 10 && !isComment(line);
}

// The position just after `key` in the line, or null.
const char* after(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return nullptr;
    return line.data() + at + key.size();
}

// The number that follows a key, as strtol or strtod read it (the line is
// terminated: getline ends its buffer with a null).
bool keyInt(const char* p, int& value) {
    char* stop = nullptr;
    const long v = std::strtol(p, &stop, 10);
    if (stop == p) return false;
    value = static_cast<int>(v);
    return true;
}
bool keyFloat(const char* p, double& value) {
    char* stop = nullptr;
    const double v = std::strtod(p, &stop);
    if (stop == p) return false;
    value = v;
    return true;
}

char g_imageName[257];

}  // namespace

const char* tableImageName(const char* table) {
    LineReader in(table);
    if (!in.open()) return g_imageName;
    std::string_view line;
    std::size_t withEnd;
    while (in.next(line, withEnd)) {
        if (endsHeader(line)) break;
        if (!isComment(line)) continue;
        const std::size_t at = line.find("IMAGE ");
        if (at == std::string_view::npos) continue;
        std::string_view name = line.substr(at + 6);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
            name.remove_suffix(1);
        if (name.size() > 256) name = name.substr(0, 256);
        std::memcpy(g_imageName, name.data(), name.size());
        g_imageName[name.size()] = '\0';
        break;
    }
    return g_imageName;
}

int tableHasFiducialTracks(const char* table) {
    LineReader in(table);
    if (!in.open()) return 0;
    std::string_view line;
    std::size_t withEnd;
    while (in.next(line, withEnd)) {
        if (endsHeader(line)) break;
        if (isComment(line) && line.find("FIDUCIAL_TRACKS") != std::string_view::npos) return 1;
    }
    return 0;
}

int tableLongestTrack(const char* table) {
    LineReader in(table);
    if (!in.open()) return 0;
    std::string_view line;
    std::size_t withEnd;
    while (in.next(line, withEnd)) {
        if (endsHeader(line)) break;
        if (!isComment(line)) continue;
        if (const char* p = after(line, "MAX_TRACK_LENGTH")) {
            int v = 0;
            return keyInt(p, v) ? v : 0;
        }
    }
    return 0;
}

// The pixels from start to end, both included, held to the int range for
// any values a header gives.
static int32_t span(int32_t start, int32_t end) {
    const int64_t n = int64_t{end} - start + 1;
    return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

bool readHeaderFacts(const char* table, LocalizationHeader& h, bool times) {
    h.minTime = FLT_MAX;
    h.maxTime = -FLT_MAX;
    h.pixelSizeX = h.pixelSizeY = 0;
    h.events = h.tracks = 0;
    LineReader in(table);
    if (!in.open()) return false;

    int nPixelsX = 0, nPixelsY = 0, xStart = 0, yStart = 0, width = 0, height = 0;
    int tStart = 0, tEnd = 0, tIncrement = 0;
    bool haveTStart = false, haveTEnd = false, haveTIncrement = false;
    static constexpr std::string_view kKeys[] = {
        "N_PIXELS_X",   "N_PIXELS_Y",     "REGION_X_START", "REGION_X_END",       "REGION_Y_START",
        "REGION_Y_END", "REGION_T_START", "REGION_T_END",   "REGION_T_INCREMENT", "PIXEL_SIZE_X",
        "PIXEL_SIZE_Y", "N_EVENTS",       "N_TRACKS"};

    std::string_view line;
    std::size_t withEnd;
    bool ended = false;
    while (in.next(line, withEnd)) {
        if (endsHeader(line)) {
            ended = true;
            break;
        }
        if (!isComment(line)) continue;
        for (std::size_t k = 0; k < std::size(kKeys); ++k) {
            const char* p = after(line, kKeys[k]);
            if (!p) continue;
            int v = 0;
            double f = 0;
            switch (k) {
                case 0:
                    if (keyInt(p, v)) nPixelsX = v;
                    break;
                case 1:
                    if (keyInt(p, v)) nPixelsY = v;
                    break;
                case 2:
                    if (keyInt(p, v)) xStart = v;
                    break;
                case 3:
                    if (keyInt(p, v)) width = span(xStart, v);
                    break;
                case 4:
                    if (keyInt(p, v)) yStart = v;
                    break;
                case 5:
                    if (keyInt(p, v)) height = span(yStart, v);
                    break;
                case 6:
                    if ((haveTStart = keyInt(p, v))) tStart = v;
                    break;
                case 7:
                    if ((haveTEnd = keyInt(p, v))) tEnd = v;
                    break;
                case 8:
                    if ((haveTIncrement = keyInt(p, v))) tIncrement = v;
                    break;
                case 9:
                    if (keyFloat(p, f)) h.pixelSizeX = static_cast<float>(f);
                    break;
                case 10:
                    if (keyFloat(p, f)) h.pixelSizeY = static_cast<float>(f);
                    break;
                case 11:
                    if (keyInt(p, v)) h.events = v;
                    break;
                case 12:
                    if (keyInt(p, v)) h.tracks = v;
                    break;
            }
            break;
        }
    }

    if (times && ended) {
        while (in.next(line, withEnd)) {
            if (!isRow(line, withEnd)) continue;
            const char* p = line.data();
            const char* end = p + line.size();
            long frame = 0;
            double t = 0;
            if (!localization::scanNumber(p, end, frame) || !localization::scanNumber(p, end, t))
                continue;
            const float tf = static_cast<float>(t);
            if (tf < h.minTime) h.minTime = tf;
            if (tf > h.maxTime) h.maxTime = tf;
        }
    }

    bool region = false;
    if (width > 0 && height > 0) {
        h.regionX = xStart;
        h.regionY = yStart;
        h.width = width;
        h.height = height;
        h.sizeKnown = true;
        region = true;
    } else if (nPixelsX > 0 && nPixelsY > 0) {
        h.regionX = h.regionY = 0;
        h.width = nPixelsX;
        h.height = nPixelsY;
        h.sizeKnown = true;
    }
    if (haveTStart && haveTEnd && haveTIncrement && tStart >= 0 && tEnd >= 0 && tIncrement >= 0) {
        h.frameStart = tStart;
        h.frameEnd = tEnd;
        h.frameIncrement = tIncrement;
        h.framesKnown = true;
    }
    return region;
}

namespace {

// The line at `p` (without its end) and the position after its end.
std::string_view lineAt(const char* p, const char* end, const char*& next, std::size_t& withEnd) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
    next = eol ? eol + 1 : end;
    withEnd = static_cast<std::size_t>(next - p);
    return std::string_view(p, static_cast<std::size_t>((eol ? eol : end) - p));
}

// One number of a row. The byte after a line is its '\n' or the file's
// null, so a number strtod reads never runs past the line; at the line's
// end there is none (strtod would skip the '\n' into the next line).
template <typename T>
bool rowNumber(const char*& p, const char* end, T& value) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p < end && localization::scanNumber(p, end, value);
}

// The event of a row line with at least seven values; false for any other.
bool rowEvent(std::string_view line, double factorX, double factorY, LocalizationEvent& e) {
    double v[10];
    int k = 0;
    const char* p = line.data();
    const char* end = p + line.size();
    long frame = 0;
    if (!rowNumber(p, end, frame)) return false;
    v[0] = static_cast<double>(static_cast<int>(frame));
    for (k = 1; k < 10 && rowNumber(p, end, v[k]); ++k) {
    }
    if (k < 7) return false;
    e.frame = static_cast<int32_t>(v[0]);
    e.time = static_cast<float>(v[1]);
    e.y = v[2] * factorY;
    e.yDeviation = v[3] * factorY;
    e.x = v[4] * factorX;
    e.xDeviation = v[5] * factorX;
    e.psfWidth = k == 10 ? v[9] : k == 8 ? v[7] : 0.0;
    e.track = k == 10 ? trackNumber(v[8]) : -1;
    e.background = k == 10 ? static_cast<float>(v[7]) : 0.0f;
    return true;
}

// The events of the whole lines in [p, end), in order.
void chunkEvents(const char* p, const char* end, double factorX, double factorY,
                 std::vector<LocalizationEvent>& out) {
    LocalizationEvent e;
    while (p < end) {
        const char* next;
        std::size_t withEnd;
        const std::string_view line = lineAt(p, end, next, withEnd);
        p = next;
        if (isRow(line, withEnd) && rowEvent(line, factorX, factorY, e)) out.push_back(e);
    }
}

}  // namespace

int loadEventsSplit(const char* table, LocalizationEvent** events, int* count,
                    std::size_t chunkBytes, int threads) {
    *events = nullptr;
    *count = 0;
    if (!table || !*table) return 1;
    const int fd = ::open(table, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    if (chunkBytes == 0) chunkBytes = 1;
    threads = std::max(threads, 1);

    // The file is read in blocks; the whole lines of each are parsed, the
    // rest is carried into the next. One byte more holds the null after the
    // file's last line, where strtod and strtol stop as at a line end.
    const std::size_t block = std::max<std::size_t>(
        std::size_t{1} << 20,
        chunkBytes > SIZE_MAX / 16 ? SIZE_MAX / 16 : chunkBytes * threads * 2);
    struct stat st;
    const std::size_t known =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 0;
    std::size_t capacity = std::min(block, std::max<std::size_t>(known, std::size_t{1} << 16));
    char* text = static_cast<char*>(std::malloc(capacity + 1));
    std::size_t have = 0;
    bool eof = false;

    LocalizationEvent* out = nullptr;
    std::size_t n = 0;
    bool failed = false;  // memory ran out
    auto append = [&](std::vector<LocalizationEvent>& part) {
        if (part.empty() || failed) return;
        if (n + part.size() > static_cast<std::size_t>(INT32_MAX)) {
            failed = true;
            return;
        }
        auto* p = static_cast<LocalizationEvent*>(
            std::realloc(out, (n + part.size()) * sizeof(LocalizationEvent)));
        if (!p) {
            failed = true;
            return;
        }
        out = p;
        std::copy(part.begin(), part.end(), out + n);
        n += part.size();
        std::vector<LocalizationEvent>().swap(part);
    };

    // The header's keys hold until the "##" line; a table without one sets
    // its factors anew at every row.
    bool header = true;
    double pixelX = 1.0, pixelY = 1.0;
    bool nm = false;
    std::string copy;
    std::vector<std::pair<const char*, const char*>> bounds;
    std::vector<std::vector<LocalizationEvent>> parts;
    failed = text == nullptr;

    while (!failed) {
        while (!eof && have < capacity) {
            const ssize_t got = ::read(fd, text + have, capacity - have);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                eof = true;  // an unreadable file (a directory) reads as empty
                break;
            }
            have += static_cast<std::size_t>(got);
        }
        const char* p = text;
        const char* stop = text + have;
        if (eof) {
            text[have] = '\0';
        } else {
            const char* last = static_cast<const char*>(::memrchr(text, '\n', have));
            if (!last) {
                // a line longer than the buffer: widen it
                auto* wider = static_cast<char*>(std::realloc(text, capacity * 2 + 1));
                if (!wider) {
                    failed = true;
                    break;
                }
                text = wider;
                capacity *= 2;
                continue;
            }
            stop = last + 1;
        }

        try {
            std::vector<LocalizationEvent> head;
            LocalizationEvent e;
            while (header && p < stop) {
                const char* next;
                std::size_t withEnd;
                const std::string_view line = lineAt(p, stop, next, withEnd);
                p = next;
                if (endsHeader(line)) {
                    header = false;
                    break;
                }
                if (isComment(line)) {
                    copy.assign(line);  // the key readers need the line terminated
                    const std::string_view held(copy);
                    if (after(held, "N_EVENTS")) {
                        // a count line holds no other key the rows need
                    } else if (const char* k = after(held, "PIXEL_SIZE_X")) {
                        keyFloat(k, pixelX);
                    } else if (const char* k = after(held, "PIXEL_SIZE_Y")) {
                        keyFloat(k, pixelY);
                    } else if (held.find("UNITS") != std::string_view::npos) {
                        if (held.find("nm") != std::string_view::npos ||
                            held.find("nanometers") != std::string_view::npos)
                            nm = true;
                    }
                    continue;
                }
                const double fx = nm ? 1.0 : pixelX * 1000.0, fy = nm ? 1.0 : pixelY * 1000.0;
                if (isRow(line, withEnd) && rowEvent(line, fx, fy, e)) head.push_back(e);
            }
            append(head);

            // The rows after the header, in chunks of whole lines parsed on
            // the threads and appended in order.
            bounds.clear();
            while (p < stop) {
                const char* cut =
                    static_cast<std::size_t>(stop - p) > chunkBytes ? p + chunkBytes : stop;
                if (cut < stop && cut[-1] != '\n') {
                    const char* eol = static_cast<const char*>(std::memchr(cut, '\n', stop - cut));
                    cut = eol ? eol + 1 : stop;
                }
                bounds.emplace_back(p, cut);
                p = cut;
            }
            parts.assign(bounds.size(), {});
        } catch (const std::bad_alloc&) {
            failed = true;
            break;
        }
        const double factorX = nm ? 1.0 : pixelX * 1000.0;
        const double factorY = nm ? 1.0 : pixelY * 1000.0;
        std::atomic<std::size_t> nextChunk{0};
        std::atomic<bool> short_of_memory{false};
        auto work = [&] {
            for (std::size_t i; (i = nextChunk.fetch_add(1)) < bounds.size();) {
                try {
                    chunkEvents(bounds[i].first, bounds[i].second, factorX, factorY, parts[i]);
                } catch (const std::bad_alloc&) {
                    short_of_memory = true;
                    return;
                }
            }
        };
        const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(threads - 1),
                                                          bounds.size() ? bounds.size() - 1 : 0);
        std::vector<std::thread> pool;
        try {
            for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
        } catch (const std::exception&) {
            // fewer threads: the chunks left are parsed here
        }
        work();
        for (auto& t : pool) t.join();
        if (short_of_memory) failed = true;
        for (auto& part : parts) append(part);

        const std::size_t used = static_cast<std::size_t>(stop - text);
        std::memmove(text, stop, have - used);
        have -= used;
        if (eof) break;
    }
    ::close(fd);
    std::free(text);
    if (failed) {
        std::free(out);
        return -1;
    }
    if (n == 0) return 1;
    *events = out;
    *count = static_cast<int>(n);
    return 0;
}

int loadEvents(const char* table, LocalizationEvent** events, int* count) {
    const unsigned cores = std::thread::hardware_concurrency();
    const int threads = static_cast<int>(std::clamp(cores, 1u, 8u));
    return loadEventsSplit(table, events, count, std::size_t{2} << 20, threads);
}

void floatStatistics(const float* values, int count, float* min, float* max, float* mean,
                     float* deviation) {
    if (count < 1) return;
    float lo = values[0], hi = values[0];
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        lo = std::fmin(lo, values[i]);
        hi = std::fmax(hi, values[i]);
        sum += values[i];
    }
    if (min) *min = lo;
    if (max) *max = hi;
    const double m = sum / count;
    if (mean) *mean = static_cast<float>(m);
    if (deviation) {
        double ss = 0;
        for (int i = 0; i < count; ++i) ss += (values[i] - m) * (values[i] - m);
        *deviation = count > 1 ? static_cast<float>(std::sqrt(ss / (count - 1))) : 0.0f;
    }
}

}  // namespace loccommon
