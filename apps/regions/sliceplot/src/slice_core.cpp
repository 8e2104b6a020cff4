/*
 * Does the arithmetic and file output behind a line profile, without touching any window. A line's
 * end points become a list of pixels, values are picked from a section along that list, and the
 * samples are then scaled to curve points or measured for peak width. The readout function
 * reverses the curve scaling, so the two must change together. Kept profiles are written as a SYLK
 * sheet whose declared size is computed separately from its cells, and the export puts that sheet
 * in place through a temporary file. No state is kept between calls.
 */
#include "slice_core.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace sliceplot {

// Bresenham's line with integer error terms, both ends included. It steps once per pixel along the
// longer axis, giving max(|dx|, |dy|) + 1 points. From (0, 0) to (4, 2) the path is (0,0), (1,1),
// (2,1), (3,2), (4,2).
std::vector<PathPoint> LinePath(int x0, int y0, int x1, int y1) {
    std::vector<PathPoint> path;
    const int dx2 = 2 * std::abs(x1 - x0);
    const int dy2 = 2 * std::abs(y1 - y0);
    const int sx = x1 >= x0 ? 1 : -1;
    const int sy = y1 >= y0 ? 1 : -1;
    int x = x0, y = y0;
    path.reserve(std::max(dx2, dy2) / 2 + 1);
    if (dx2 > dy2) {
        int err = dy2 - dx2 / 2;
        for (;;) {
            path.push_back({x, y});
            if (x == x1) break;
            if (err >= 0) {
                y += sy;
                err -= dx2;
            }
            x += sx;
            err += dy2;
        }
    } else {
        // Exact diagonals and single-pixel lines also come here; for the latter the loop stops
        // after its first point.
        int err = dx2 - dy2 / 2;
        for (;;) {
            path.push_back({x, y});
            if (y == y1) break;
            if (err >= 0) {
                x += sx;
                err -= dy2;
            }
            y += sy;
            err += dx2;
        }
    }
    return path;
}

// Shift makes the line vertical and control makes it horizontal; shift wins when both are held.
void ConstrainEnd(float start_x, float start_y, bool shift, bool control, float& end_x,
                  float& end_y) {
    if (shift)
        end_x = start_x;
    else if (control)
        end_y = start_y;
}

// Reads from a row-major block whose first value belongs to pixel (x_origin, y_origin). With width
// 10 and origin (5, 2), pixel (7, 4) is element 22. Nothing is bounds-checked, so the caller must
// supply a block that covers the path.
std::vector<float> SampleAlongPath(const float* section, int width, int x_origin, int y_origin,
                                   std::span<const PathPoint> path) {
    std::vector<float> samples(path.size());
    for (size_t k = 0; k < path.size(); ++k)
        samples[k] =
            section[static_cast<size_t>(path[k].y - y_origin) * width + (path[k].x - x_origin)];
    return samples;
}

namespace {

// Limits the value before the cast, which is undefined for doubles outside int. The negated
// comparison also sends NaN to INT_MIN.
int to_int(double v) {
    if (!(v > INT_MIN)) return INT_MIN;
    if (!(v < INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

}  // namespace

// Maps samples to canvas points with y growing downward. For a range of 100 to 300 and height 200,
// the scale is 1 and base is 100, so 100 lands at y 200 and 300 at y 0. An empty range returns no
// points and avoids dividing by zero.
std::vector<CurvePoint> CurvePoints(std::span<const float> samples, double minimum, double maximum,
                                    int width, int height) {
    std::vector<CurvePoint> points;
    if (!(maximum > minimum) || samples.empty()) return points;
    const double scale = height / (maximum - minimum);
    const int base = to_int(minimum * scale);
    const int64_t n = static_cast<int64_t>(samples.size());
    points.reserve(samples.size());
    for (int64_t k = 0; k < n; ++k) {
        // Computed in 64 bits so the product cannot overflow an int. Four samples on a width of
        // 500 fall at 0, 125, 250 and 375.
        const int x = static_cast<int>(k * width / n);
        const int y = height + base - to_int(scale * samples[k]);
        points.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
    }
    return points;
}

// Measures the full width at half maximum of the highest peak, half being midway between the
// lowest and highest sample. Returns 0 for ten samples or fewer, or when the curve does not fall
// below half on both sides. Among equal maxima the first counts.
double PeakFwhm(std::span<const float> s, double line_length_pixels, double spacing_x) {
    const int n = static_cast<int>(s.size());
    if (n <= 10) return 0.0;
    float lo = s[0], hi = s[0];
    int p = 0;
    for (int k = 1; k < n; ++k) {
        lo = std::min(lo, s[k]);
        if (s[k] > hi) {
            hi = s[k];
            p = k;
        }
    }
    const double half = lo + (double(hi) - lo) * 0.5;
    int c = -1;
    for (int k = p - 1; k >= 0; --k)
        if (s[k] < half) {
            c = k;
            break;
        }
    int r = -1;
    for (int k = p + 1; k < n; ++k)
        if (s[k] < half) {
            r = k;
            break;
        }
    if (c < 0 || r < 0 || c >= r) return 0.0;
    const double u = line_length_pixels * spacing_x / n;
    // Interpolates between the sample below half and its neighbour at or above it, so the divisor
    // is not zero. Eleven samples of 0 except a 10 at index 5, with u of 1, cross at 4.5 and 5.5,
    // a width of 1.
    const double xl = c * u + (half - s[c]) * u / (double(s[c + 1]) - s[c]);
    const double xr = (r - 1) * u + (half - s[r - 1]) * u / (double(s[r]) - s[r - 1]);
    const double fwhm = std::fabs(xr - xl);
    return fwhm > 0 ? fwhm : 0.0;
}

DistanceGauge DistanceGaugeFor(double length, int width) {
    DistanceGauge g;
    // The offset is the length covered by 5 canvas pixels: a length of 20 on a width of 500 gives
    // 0.2 and a scale from 0.2 to 20.2.
    g.offset = width > 0 ? 5 * length / width : 0.0;
    g.precision = length < 1 ? 2 : length < 10 ? 1 : 0;
    g.minimum = g.offset;
    g.maximum = length + g.offset;
    return g;
}

void LineGeometry(double x0, double y0, double x1, double y1, double& length, double& angle) {
    const double dx = x1 - x0, dy = y1 - y0;
    length = std::sqrt(dx * dx + dy * dy);
    // The divisor is slightly below pi, so a line pointing straight left comes to just over 180
    // and is wrapped to just above -180.
    angle = std::atan2(dy, dx) * 180 / 3.14159;
    if (angle > 180) angle -= 360;
}

// Inverts the mapping in CurvePoints, including its truncated base. The caller must make sure that
// maximum exceeds minimum.
double ReadoutValue(int y, double minimum, double maximum, int height) {
    const double scale = height / (maximum - minimum);
    return (height + to_int(minimum * scale) - y) / scale;
}

std::string ReadoutText(double value, double minimum, double maximum) {
    char buf[64];
    std::snprintf(buf, sizeof buf, maximum - minimum >= 50 ? "%.0f" : "%.2f", value);
    return buf;
}

void SylkBounds(const std::vector<SavedProfile>& profiles, bool show_fwhm, int& rows,
                int& columns) {
    rows = 0;
    int channels = 0;
    for (const SavedProfile& p : profiles) {
        // Each profile takes seven rows besides its samples: name, date, titles, values, a blank,
        // column headings and a closing blank. Profiles of 20 and 30 samples need 27 + 37 = 64
        // rows.
        rows += p.samples() + 7;
        channels = std::max(channels, static_cast<int>(p.channels.size()));
    }
    columns = std::max(channels + 4, show_fwhm ? 9 : 8);
}

// Quotes and semicolons are doubled because they delimit text and fields in a SYLK record.
std::string SylkText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (c == ';')
            out += ";;";
        else
            out += c;
    }
    return out;
}

namespace {

// Writes records and remembers the first failure, after which nothing more is written; the caller
// can check once at the end. The file is borrowed and stays open.
class Sheet {
  public:
    explicit Sheet(std::FILE* f) : f_(f) {}
    void Cell(int x, int y, const std::string& text) {
        if (ok_) ok_ = std::fprintf(f_, "C;X%d;Y%d;K\"%s\"\n", x, y, SylkText(text).c_str()) > 0;
    }
    void Number(int x, int y, const char* format, double v) {
        char buf[512];
        std::snprintf(buf, sizeof buf, format, v);
        Cell(x, y, buf);
    }
    void Line(const char* text) {
        if (ok_) ok_ = std::fprintf(f_, "%s\n", text) > 0;
    }
    bool ok() const { return ok_; }

  private:
    std::FILE* f_;
    bool ok_ = true;
};

}  // namespace

// Lays the profiles out one below another. The row and column use here must agree with SylkBounds,
// whose result is written ahead of the cells. Output may still sit in the stream's buffer on
// return, so success is final only after the file is closed.
bool WriteProfilesSylk(std::FILE* file, const std::vector<SavedProfile>& profiles, bool show_fwhm) {
    Sheet sheet(file);
    sheet.Line("ID;PCelestor Line Profile");
    int rows, columns;
    SylkBounds(profiles, show_fwhm, rows, columns);
    char bound[64];
    std::snprintf(bound, sizeof bound, "B;Y%d;X%d", rows, columns);
    sheet.Line(bound);
    static const char* const kTitles[] = {"Segment",
                                          "Z Section",
                                          "Time Point",
                                          "Time (seconds)",
                                          "Angle",
                                          "Segment Length (microns)",
                                          "Pixel Size (microns)",
                                          "Known Bias"};
    int d = 1;
    for (size_t k = 0; k < profiles.size(); ++k) {
        const SavedProfile& p = profiles[k];
        sheet.Cell(1, d, p.image_name);
        sheet.Cell(1, d + 1, p.date);
        for (int c = 0; c < 8; ++c) sheet.Cell(c + 1, d + 2, kTitles[c]);
        if (show_fwhm) sheet.Cell(9, d + 2, "Peak FWHM");
        sheet.Number(1, d + 3, "%.0f", double(k + 1));
        sheet.Number(2, d + 3, "%.0f", p.z_section);
        sheet.Number(3, d + 3, "%.0f", p.time_point);
        const float values[] = {p.time, p.angle, p.length, p.pixel_size, p.known_bias};
        for (int c = 0; c < 5; ++c) sheet.Number(4 + c, d + 3, "%.6f", values[c]);
        if (show_fwhm) sheet.Number(9, d + 3, "%.6f", p.peak_fwhm);
        const int m = static_cast<int>(p.channels.size());
        for (int c = 0; c < m; ++c)
            sheet.Cell(c + 1, d + 5, "Channel " + std::to_string(p.wavelengths[c]));
        sheet.Cell(m + 1, d + 5, "X (pixel)");
        sheet.Cell(m + 2, d + 5, "Y (pixel)");
        sheet.Cell(m + 3, d + 5, "X (microns)");
        sheet.Cell(m + 4, d + 5, "Y (microns)");
        const int n = p.samples();
        for (int j = 0; j < n; ++j) {
            const int row = d + 6 + j;
            for (int c = 0; c < m; ++c) sheet.Number(c + 1, row, "%.6f", p.channels[c][j]);
            sheet.Number(m + 1, row, "%.0f", p.pixel_x[j]);
            sheet.Number(m + 2, row, "%.0f", p.pixel_y[j]);
            sheet.Number(m + 3, row, "%.6f", p.micron_x[j]);
            sheet.Number(m + 4, row, "%.6f", p.micron_y[j]);
        }
        d += n + 7;
    }
    sheet.Line("E");
    return sheet.ok();
}

// Writes to a temporary file beside the target and renames it, so an existing file is either
// replaced whole or left as it was. The error pointer may be null.
bool ExportProfiles(const std::string& path, const std::vector<SavedProfile>& profiles,
                    bool show_fwhm, std::string* error) {
    auto fail = [&](int err) {
        if (error) *error = std::strerror(err);
        return false;
    };
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return fail(errno);
    // The mask can only be read by setting it, so it is put back at once. mkstemp creates a
    // private file; with a mask of 022 this gives the usual 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* f = fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        close(fd);
        unlink(name.data());
        return fail(err);
    }
    errno = 0;
    bool ok = WriteProfilesSylk(f, profiles, show_fwhm);
    int err = errno;
    // Closing flushes the buffer, so a full disk may show up only here. An earlier write error
    // keeps its own code.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(name.data(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(name.data());
        // EIO stands in when a failure left errno at zero.
        return fail(err ? err : EIO);
    }
    return true;
}

}  // namespace sliceplot
