// Writing, reading and rewriting the localization table.
#include "localization/table.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <charconv>
#include <type_traits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

namespace localization {

// The reader keeps the title as one more header line, so rewriteLocalizationTable prints it from
// headerLines and not from here.
const char kTableTitle[] = "#Dorvin Localization Table";
// rewriteLocalizationTable recognises the old note and column lines by the words NOTE and Y_COORD.
// These texts must keep them, or a rewritten table would carry both lines twice.
const char kTableNote[] = "# NOTE: Start Frame is a zero-based index";
const char kTableColumns[] =
    "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
    "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH";

std::string processingDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // %e pads a one-digit day with a blank, which holds the length at 24 while day and month names
    // have three letters.
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    return text;
}

namespace {

// Both writers finish the header here, because readLocalizationTable takes rows only after the
// "##" line.
bool endHeader(std::FILE* out) {
    return std::fprintf(out, "%s\n%s\n##\n", kTableNote, kTableColumns) > 0;
}

// Appends the row's line; false when it cannot be formatted.
bool appendRow(std::string& text, const TableRow& r) {
    // TRACK and PSFWIDTH are fixed zeros in the format, whatever the row holds;
    // rewriteLocalizationTable prints the row's own values.
    static const char format[] = "%d\t%.3f\t%.5f\t%.8f\t%.5f\t%.8f\t%.0f\t%.0f\t0\t0\n";
    char line[256];
    const int n = std::snprintf(line, sizeof line, format, r.startFrame, r.timeStamp, r.y,
                                r.yPrecision, r.x, r.xPrecision, r.photons, r.backgroundPhotons);
    if (n < 0) return false;
    // snprintf returns the length without the terminating NUL, so n = 256 is already cut and needs
    // the larger buffer. 1e300 alone prints 301 digits before the point.
    if (static_cast<std::size_t>(n) < sizeof line) {
        text.append(line, static_cast<std::size_t>(n));
        return true;
    }
    // Huge values print hundreds of digits.
    std::string wide(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(wide.data(), wide.size(), format, r.startFrame, r.timeStamp, r.y, r.yPrecision,
                  r.x, r.xPrecision, r.photons, r.backgroundPhotons);
    text.append(wide.data(), static_cast<std::size_t>(n));
    return true;
}

}  // namespace

bool writeLocalizationTable(std::FILE* out, const TableHeader& h, const std::vector<TableRow>& rows,
                            int threads) {
    // ok chains the writes: after the first failure nothing more is printed.
    bool ok = std::fprintf(out, "%s\n", kTableTitle) > 0;
    ok = ok && std::fprintf(out, "#IMAGE %s\n", h.image.c_str()) > 0;
    ok = ok && std::fprintf(out, "#PROCESSING_DATE %s\n", processingDate().c_str()) > 0;
    ok = ok &&
         std::fprintf(out,
                      "#WAVELENGTH %d\n#PIXEL_SIZE_X %f\n#PIXEL_SIZE_Y %f\n"
                      "#UNITS nm\n#N_PIXELS_X %d\n#N_PIXELS_Y %d\n"
                      "#REGION_X_START %d\n#REGION_X_END %d\n"
                      "#REGION_Y_START %d\n#REGION_Y_END %d\n"
                      "#REGION_T_START %d\n#REGION_T_END %d\n"
                      "#REGION_T_INCREMENT %d\n#N_EVENTS %ld\n",
                      h.wavelength, h.pixelSizeX, h.pixelSizeY, h.nPixelsX, h.nPixelsY,
                      h.regionXStart, h.regionXEnd, h.regionYStart, h.regionYEnd, h.regionTStart,
                      h.regionTEnd, h.regionTIncrement, static_cast<long>(rows.size())) > 0;
    ok = ok && std::fprintf(out,
                            "#PSF_SIGMA %f\n#PHOTON_CONVERSION %f\n"
                            "#DIFFRACTION_FACTOR %f\n#OVERLAP_THRESHOLD %f\n"
                            "#NUMERICAL_APERTURE %f\n#ALPHA_LOCAL_MAX %f\n",
                            h.psfSigma, h.photonConversion, h.diffractionFactor, h.overlapThreshold,
                            h.numericalAperture, h.alphaLocalMax) > 0;
    ok = ok && endHeader(out);
    // Rows are formatted in blocks, a window of blocks at a time on the
    // threads, and written in order.
    constexpr std::size_t kBlock = 4096;
    const std::size_t workers = static_cast<std::size_t>(std::max(threads, 1));
    // Four blocks per worker: 2 threads take 8 blocks, or 32768 rows, at a time, which bounds the
    // text held in memory. The strings are reused from window to window.
    std::vector<std::string> texts(workers * 4);
    for (std::size_t first = 0; ok && first < rows.size(); first += texts.size() * kBlock) {
        // Rounded up so that a last partial block counts: 5000 rows make 2 blocks.
        const std::size_t blocks =
            std::min(texts.size(), (rows.size() - first + kBlock - 1) / kBlock);
        std::atomic<std::size_t> next{0};
        std::atomic<bool> formatted{true};
        auto format = [&] {
            // fetch_add gives each block number to one thread, which alone writes texts[b], so the
            // strings need no lock.
            for (std::size_t b; (b = next.fetch_add(1)) < blocks;) {
                const std::size_t from = first + b * kBlock;
                const std::size_t to = std::min(from + kBlock, rows.size());
                texts[b].clear();
                for (std::size_t k = from; k < to; ++k)
                    if (!appendRow(texts[b], rows[k])) formatted = false;
            }
        };
        std::vector<std::thread> pool;
        try {
            // Starts at 1 because the calling thread formats too; with threads = 1 the pool stays
            // empty.
            for (std::size_t t = 1; t < std::min(workers, blocks); ++t) pool.emplace_back(format);
        } catch (const std::system_error&) {
            // Fewer threads: the calling thread formats what is left.
        }
        format();
        // The joins must come before texts is written out and before next and formatted, which the
        // threads use by reference, go out of scope.
        for (auto& t : pool) t.join();
        ok = formatted;
        for (std::size_t b = 0; ok && b < blocks; ++b)
            ok = std::fwrite(texts[b].data(), 1, texts[b].size(), out) == texts[b].size();
    }
    // Buffered output may fail only when it is flushed, so a full disk can show up here first.
    return ok && std::fflush(out) == 0 && !std::ferror(out);
}

namespace {

void interpret(const std::string& line, TableContents& t) {
    // The key ends at the first blank, and a line without one is not interpreted. When a number's
    // key appears twice, the later value in range replaces the earlier one.
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return;
    const std::string key = line.substr(0, blank);
    std::string value = line.substr(blank + 1);
    const std::size_t colon = value.find(':');
    if (colon != std::string::npos) value.resize(colon);
    const char* v = value.c_str();
    // A value that the int range does not hold, or a size that is not a
    // finite number, is left absent (-1).
    auto integer = [&](int& target) {
        // strtol sets errno on overflow but does not clear it on success. Where long has 64 bits,
        // 3000000000 leaves errno at 0 and is stopped by the int limits instead.
        errno = 0;
        const long n = std::strtol(v, nullptr, 10);
        if (errno != ERANGE && n >= INT_MIN && n <= INT_MAX) target = static_cast<int>(n);
    };
    auto size = [&](double& target) {
        const double d = std::strtod(v, nullptr);
        if (std::isfinite(d)) target = d;
    };
    if (key == "UNITS") {
        t.hasUnits = true;
        // Compares the first two characters without regard to case, so NM counts as well. With
        // other units rowsToPixels leaves the rows unchanged.
        t.unitsNm = value.size() >= 2 &&
                    std::tolower(static_cast<unsigned char>(value[0])) == 'n' &&
                    std::tolower(static_cast<unsigned char>(value[1])) == 'm';
    } else if (key == "PIXEL_SIZE_X") {
        size(t.pixelSizeX);
    } else if (key == "PIXEL_SIZE_Y") {
        size(t.pixelSizeY);
    } else if (key == "WAVELENGTH") {
        integer(t.wavelength);
    } else if (key == "N_PIXELS_X") {
        integer(t.nPixelsX);
    } else if (key == "N_PIXELS_Y") {
        integer(t.nPixelsY);
    } else if (key == "REGION_X_START") {
        integer(t.regionXStart);
    } else if (key == "REGION_X_END") {
        integer(t.regionXEnd);
    } else if (key == "REGION_Y_START") {
        integer(t.regionYStart);
    } else if (key == "REGION_Y_END") {
        integer(t.regionYEnd);
    } else if (key == "REGION_T_START") {
        integer(t.regionTStart);
    } else if (key == "REGION_T_END") {
        integer(t.regionTEnd);
    } else if (key == "REGION_T_INCREMENT") {
        integer(t.regionTIncrement);
    }
}

// The longest line a table may hold; rows and header lines are far shorter.
constexpr std::size_t kLongestLine = 64 * 1024;

enum class LineRead { Line, End, TooLong };

// Reads lines without their newline. A line that has no newline within
// kLongestLine bytes is not taken.
class LineReader {
  public:
    // The two bytes above the limit make room for the newline and the NUL.
    explicit LineReader(std::FILE* in) : in_(in), buffer_(kLongestLine + 2) {}

    LineRead next(std::string& line) {
        line.clear();
        char* const data = buffer_.data();
        const std::size_t size = buffer_.size();
        // A marker, set anew for each call: fgets puts a NUL in the last byte only when it fills
        // the buffer. A full buffer without a newline means the line is too long, while a short
        // last line without a newline leaves the marker at 1 and is accepted.
        data[size - 1] = 1;
        if (!std::fgets(data, int(size), in_)) return LineRead::End;
        std::size_t n = std::strlen(data);
        if (n > 0 && data[n - 1] == '\n') {
            --n;
        } else if (data[size - 1] == 0 && !std::feof(in_)) {
            return LineRead::TooLong;
        }
        line.assign(data, n);
        return LineRead::Line;
    }

  private:
    std::FILE* in_;
    std::vector<char> buffer_;
};

// Up to ten leading numbers in column order, scanned as a formatted read
// does: the first field that is not a number ends the row. An integer column
// whose value an int does not hold counts as no number.
void parseRow(const std::string& line, TableContents& t) {
    double values[10];
    int count = 0;
    const char* p = line.c_str();
    const char* end = p + line.size();
    for (; count < 10; ++count) {
        bool ok;
        // The start frame and the track are read as long, so that a value beyond int is noticed
        // and not wrapped; a double then holds the int exactly.
        if (count == 0 || count == 8) {
            long v = 0;
            ok = scanNumber(p, end, v) && v >= INT_MIN && v <= INT_MAX;
            values[count] = static_cast<double>(v);
        } else {
            ok = scanNumber(p, end, values[count]);
        }
        if (!ok) break;
    }
    // A row needs its columns up to the photons, and a shorter one is dropped without an error.
    // Seven numbers give background 1000, track -1 and width 0. An unreadable track ends the scan
    // too, so the width after it is not used.
    if (count < 7) return;
    TableRow r;
    r.startFrame = static_cast<int>(values[0]);
    r.timeStamp = values[1];
    r.y = values[2];
    r.yPrecision = values[3];
    r.x = values[4];
    r.xPrecision = values[5];
    r.photons = values[6];
    r.backgroundPhotons = count > 7 ? values[7] : 1000.0;
    r.track = count > 8 ? static_cast<int>(values[8]) : -1;
    r.psfWidth = count > 9 ? values[9] : 0.0;
    t.rows.push_back(r);
}

}  // namespace

bool readLocalizationTable(std::FILE* in, TableContents& t) {
    t = TableContents();
    // A file, a pipe or a memory stream; a device such as /dev/zero would be
    // read for ever.
    struct stat st {};
    const int fd = ::fileno(in);
    // A memory stream has no descriptor: fileno returns -1 and the type check is passed over.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return false;
    LineReader reader(in);
    std::string line;
    int c;
    // Takes one character to see whether a header line starts; the LineReader goes on from the
    // same stream, so its text lacks that first "#" and the "##" line arrives as "#".
    while ((c = std::fgetc(in)) != EOF) {
        if (c != '#') continue;  // outside a header line: skipped by itself
        if (reader.next(line) == LineRead::TooLong) return false;
        if (!line.empty() && line[0] == '#') {
            t.ended = true;
            break;
        }
        t.headerLines.push_back(line);
        interpret(line, t);
    }
    if (t.ended) {
        LineRead read;
        while ((read = reader.next(line)) == LineRead::Line) parseRow(line, t);
        if (read == LineRead::TooLong) return false;
    }
    // A table without the "##" line still gives true, with no rows and ended left false.
    return !std::ferror(in);
}

bool readLocalizationTable(const std::string& path, TableContents& t) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return false;
    // The stream overload leaves the stream open, so it is closed here whether or not the read
    // succeeded.
    bool ok = readLocalizationTable(in, t);
    std::fclose(in);
    return ok;
}

void rowsToPixels(const TableContents& t, std::vector<TableRow>& rows) {
    rows = t.rows;
    if (!t.unitsNm) return;
    // Micrometres to nm: 0.1 makes 100, and y = 250 becomes 2.5 pixels. Both sizes are divisors,
    // so the table must have supplied them.
    const double sx = t.pixelSizeX * 1000.0, sy = t.pixelSizeY * 1000.0;
    for (TableRow& r : rows) {
        r.y /= sy;
        r.yPrecision /= sy;
        r.x /= sx;
        r.xPrecision /= sx;
    }
}

// Labels the rows as nm but does not convert them, so the caller passes them in nm.
bool rewriteLocalizationTable(std::FILE* out, const TableContents& t,
                              const std::vector<std::string>& ownKeys,
                              const std::vector<TableRow>& rows) {
    bool ok = true, unitsMet = false;
    for (const std::string& line : t.headerLines) {
        if (!ok) break;
        if (line.find("NOTE") != std::string::npos || line.find("Y_COORD") != std::string::npos)
            continue;
        if (line.find("PROCESSING_DATE") != std::string::npos) {
            ok = std::fprintf(out, "#PROCESSING_DATE %s\n", processingDate().c_str()) > 0;
        } else if (line.find("UNITS") != std::string::npos) {
            unitsMet = true;
            ok = std::fputs("#UNITS nm\n", out) >= 0;
        } else {
            ok = std::fprintf(out, "#%s\n", line.c_str()) > 0;
        }
    }
    // A source without a UNITS line gets one; otherwise the next reader would take the nm values
    // for pixels.
    if (ok && !unitsMet) ok = std::fputs("#UNITS nm\n", out) >= 0;
    // These keys have to come before endHeader, because the reader parses lines after "##" as
    // rows.
    for (const std::string& key : ownKeys)
        if (ok) ok = std::fprintf(out, "#%s\n", key.c_str()) > 0;
    ok = ok && endHeader(out);
    for (const TableRow& r : rows) {
        if (!ok) break;
        ok = std::fprintf(out, "%d\t%.3f\t%.5f\t%.8f\t%.5f\t%.8f\t%.0f\t%.0f\t%d\t%.8f\n",
                          r.startFrame, r.timeStamp, r.y, r.yPrecision, r.x, r.xPrecision,
                          r.photons, r.backgroundPhotons, r.track, r.psfWidth) > 0;
    }
    return ok && std::fflush(out) == 0 && !std::ferror(out);
}

}  // namespace localization
