// Reading localization tables: header keys anywhere in a "#" or "!" line,
// the header ending at the first "##" line, rows of at least ten characters.
#include "loccommon/loc_table.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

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
    const char* data() const { return data_; }
    // The file's size in bytes; 0 when it has none (a pipe).
    std::size_t size() const {
        struct stat st;
        return file_ && ::fstat(::fileno(file_), &st) == 0 && st.st_size > 0
                   ? static_cast<std::size_t>(st.st_size)
                   : 0;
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

int loadEvents(const char* table, LocalizationEvent** events, int* count) {
    *events = nullptr;
    *count = 0;
    LineReader in(table);
    if (!in.open()) return 1;

    LocalizationEvent* out = nullptr;
    std::size_t capacity = 0, n = 0;
    auto grow = [&](std::size_t want) {
        auto* p =
            static_cast<LocalizationEvent*>(std::realloc(out, want * sizeof(LocalizationEvent)));
        if (!p) return false;
        out = p;
        capacity = want;
        return true;
    };

    double pixelX = 1.0, pixelY = 1.0;
    bool nm = false, header = true;
    double factorX = 1000.0, factorY = 1000.0;
    std::string_view line;
    std::size_t withEnd;
    while (in.next(line, withEnd)) {
        if (header) {
            if (endsHeader(line)) {
                header = false;
                factorX = nm ? 1.0 : pixelX * 1000.0;
                factorY = nm ? 1.0 : pixelY * 1000.0;
                continue;
            }
            if (isComment(line)) {
                if (const char* p = after(line, "N_EVENTS")) {
                    int v = 0;
                    // N_EVENTS only sizes the first allocation, never beyond
                    // the rows the file can hold (each over ten characters);
                    // a size that cannot be had leaves the rows to grow it.
                    if (keyInt(p, v) && v > 0 && capacity == 0) {
                        const std::size_t most = in.size() / 11 + 1;
                        grow(std::min(static_cast<std::size_t>(v), most));
                    }
                } else if (const char* p = after(line, "PIXEL_SIZE_X")) {
                    keyFloat(p, pixelX);
                } else if (const char* p = after(line, "PIXEL_SIZE_Y")) {
                    keyFloat(p, pixelY);
                } else if (line.find("UNITS") != std::string_view::npos) {
                    if (line.find("nm") != std::string_view::npos ||
                        line.find("nanometers") != std::string_view::npos)
                        nm = true;
                }
                continue;
            }
            factorX = nm ? 1.0 : pixelX * 1000.0;
            factorY = nm ? 1.0 : pixelY * 1000.0;
        }
        if (!isRow(line, withEnd)) continue;

        double v[10];
        int k = 0;
        const char* p = line.data();
        const char* end = p + line.size();
        for (; k < 10; ++k) {
            bool ok;
            if (k == 0) {
                long frame = 0;
                ok = localization::scanNumber(p, end, frame);
                v[0] = static_cast<double>(static_cast<int>(frame));
            } else {
                ok = localization::scanNumber(p, end, v[k]);
            }
            if (!ok) break;
        }
        if (k < 7) continue;
        if (n == capacity && !grow(capacity ? capacity * 2 : 4096)) {
            std::free(out);
            return -1;
        }
        LocalizationEvent& e = out[n++];
        e.frame = static_cast<int32_t>(v[0]);
        e.time = static_cast<float>(v[1]);
        e.y = v[2] * factorY;
        e.yDeviation = v[3] * factorY;
        e.x = v[4] * factorX;
        e.xDeviation = v[5] * factorX;
        e.psfWidth = k == 10 ? v[9] : k == 8 ? v[7] : 0.0;
        e.track = k == 10 ? trackNumber(v[8]) : -1;
        e.background = k == 10 ? static_cast<float>(v[7]) : 0.0f;
    }
    if (n == 0) {
        std::free(out);
        return 1;
    }
    *events = out;
    *count = static_cast<int>(n);
    return 0;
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
