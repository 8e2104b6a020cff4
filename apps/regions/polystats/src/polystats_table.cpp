/*
 * Turns region measurements into rows of text and works from that text afterwards. `table_rows`
 * walks the image's sections, has each polygon measured and passes the record to `row_cells`,
 * which fixes the column order and the rounding. Sorting and plotting parse numbers back out of
 * the cells, so they see the rounded values and depend on that column order. A plotted row finds
 * its data set by matching its wavelength cell against the image's wavelengths, and the colour and
 * label functions describe those same sets.
 */
#include "polystats/polystats_table.h"

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ct_platform/table_export.h"
#include "imwin/imfile.h"
#include "imwin/window_pixels.h"
#include "regions/polygon.h"

namespace polystats {

// The order must match the pushes in `row_cells`; `integer_column` and `graph_points` also rely on
// fixed positions.
const char* const kColumnLabels[kColumns] = {"Id",
                                             "Z",
                                             "Wavelength",
                                             "Time Pt",
                                             "Time",
                                             "Min",
                                             "Max",
                                             "Mean",
                                             "SD",
                                             "Total",
                                             "Area",
                                             "Centroid X",
                                             "Centroid Y",
                                             "Center Of Mass X",
                                             "Center Of Mass Y"};

bool integer_column(int column) {
    return column >= 0 && column <= 3;
}

namespace {

// "%.<digits>f" of v: to_chars gives printf's text without its format parsing.
std::string fixed(double v, int digits) {
    // Room for the largest double: 309 digits before the point, plus sign, point and the few
    // decimals asked for.
    char buf[400];
    auto done = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    return done.ec == std::errc() ? std::string(buf, done.ptr) : std::string();
}

// The longest int, -2147483648, takes 11 characters, so the conversion cannot run out of room.
std::string format_int(int v) {
    char buf[16];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The byte of 255 x f, f rounded to single precision first.
int shade(double f) {
    // Truncates, so 0.5 gives 127 and 1 gives 255. Callers keep f between 0 and 1; the mask would
    // wrap anything larger.
    float g = float(f);
    return int(std::trunc(255.0f * g)) & 0xff;
}

}  // namespace

std::vector<std::string> row_cells(int stream, const PolyStatsRecord& r, float wavelength) {
    std::vector<std::string> c;
    // An unnumbered region gets a blank, not an empty cell, so it still counts as filled when
    // compared and its point gets id 0.
    c.push_back(r.id < 0 ? " " : format_int(r.id));
    c.push_back(format_int(r.z + 1));
    const char* tag = IWRtSpecialWavelengthTag(int(wavelength));
    c.push_back(tag ? tag : fixed(double(wavelength), 0));
    c.push_back(format_int(r.t + 1));
    // The time is read from the section's extended header; when that fails, the time index fills
    // the cell without decimals.
    double time = 0;
    if (IMRtExHdrValueZWT(stream, r.z, r.w, r.t, 1, &time) == 0)
        c.push_back(fixed(time, 3));
    else
        c.push_back(format_int(r.t));
    for (float v : {r.minimum, r.maximum, r.mean, r.sd}) c.push_back(fixed(double(v), 2));
    c.push_back(fixed(r.total, 2));
    for (float v : {r.area, r.centroidX, r.centroidY, r.massX, r.massY})
        c.push_back(fixed(double(v), 2));
    return c;
}

Cells table_rows(int stream, Polygon** lists) {
    Cells rows;
    if (!lists) return rows;
    int nz = 1, nw = 1, nt = 1, order = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &order);
    // At least one element, even if the stream reports no wavelengths; the loops below then do not
    // run.
    std::vector<float> waves(size_t(nw > 0 ? nw : 1), 0.0f);
    int count = nw;
    IMRtWav(stream, &count, waves.data());
    for (int w = 0; w < nw; ++w)
        for (int z = 0; z < nz; ++z)
            for (int t = 0; t < nt; ++t) {
                int section = 0;
                if (IMRtSecNum(stream, z, w, t, &section) != 0) continue;
                // Lists are indexed by the stream's own section number, whatever order the loops
                // take. Polygons of one section are measured one after another, so the section
                // kept by the statistics code serves them all.
                for (Polygon* p = lists[section]; p; p = p->next) {
                    // Zeroed because a failed measurement leaves the record untouched; the row is
                    // then built from zeros.
                    PolyStatsRecord r{};
                    PolyStatsGenerateStatistics(stream, p, section, &r);
                    rows.push_back(row_cells(stream, r, waves[size_t(w)]));
                }
            }
    return rows;
}

// Numbers decide, not spelling: "9" sorts before "10", and "2.50" against "10.00" gives -1. In an
// integer column, text with no leading number counts as 0.
int compare_cells(const std::string& a, const std::string& b, bool integer) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    if (a == b) return 0;
    if (integer)
        return std::strtol(a.c_str(), nullptr, 10) >= std::strtol(b.c_str(), nullptr, 10) ? 1 : -1;
    float x = std::strtof(a.c_str(), nullptr), y = std::strtof(b.c_str(), nullptr);
    return !(y > x) ? 1 : -1;
}

// Neighbouring ranges meet at the same colour: 490 gives full green and blue from either side. For
// 535, red is 25/70 of 255, cut to 91, so the result is "#5bff00". Values up to 0.001 have no
// place in the spectrum and take a colour by set number, sets beyond the fifth sharing the first
// one's.
std::string wavelength_colour(int set, float lambda) {
    int r = 0, g = 0, b = 0;
    double l = lambda;
    if (l <= 0.001) {
        static const int by_set[5][3] = {
            {255, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        const int* c = set >= 0 && set < 5 ? by_set[set] : by_set[0];
        r = c[0], g = c[1], b = c[2];
    } else if (l < 380) {
        b = 127;
    } else if (l <= 440) {
        r = shade((l - 440) / -60), b = 255;
    } else if (l <= 490) {
        g = shade((l - 440) / 50), b = 255;
    } else if (l <= 510) {
        g = 255, b = shade((l - 510) / -20);
    } else if (l <= 580) {
        r = shade((l - 510) / 70), g = 255;
    } else if (l <= 645) {
        r = 255, g = shade((l - 645) / -65);
    } else {
        r = 127;
    }
    // Exactly '#', six digits and the terminator; each component must stay within 0 to 255.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%.2x%.2x%.2x", r, g, b);
    return buf;
}

std::string wavelength_label(float lambda) {
    if (const char* tag = IWRtSpecialWavelengthTag(int(lambda)))
        return std::string(tag).substr(0, 10);
    return format_int(int(lambda));
}

GraphPoints graph_points(const Cells& cells, int x, int y, const std::vector<float>& wavelengths) {
    GraphPoints out;
    auto value = [&](const std::vector<std::string>& row, int c) {
        // FLT_MAX marks a missing value, and the loop drops a row when either coordinate has it.
        if (c < 0 || c >= int(row.size()) || row[size_t(c)].empty()) return FLT_MAX;
        return std::strtof(row[size_t(c)].c_str(), nullptr);
    };
    for (size_t r = 0; r < cells.size(); ++r) {
        const std::vector<std::string>& row = cells[r];
        float vx = value(row, x), vy = value(row, y);
        if (vx == FLT_MAX || vy == FLT_MAX) continue;
        int id = row.empty() ? int(r) : int(std::strtof(row[0].c_str(), nullptr));
        int wave = 0;
        if (row.size() > 2) {
            wave = int(std::strtol(row[2].c_str(), nullptr, 10));
            // Zero means the cell holds no leading number, so it is compared with the tags of the
            // image's wavelengths, ignoring case.
            if (wave == 0)
                for (float lw : wavelengths) {
                    const char* tag = IWRtSpecialWavelengthTag(int(lw));
                    if (tag && strcasecmp(tag, row[2].c_str()) == 0) {
                        wave = int(lw);
                        break;
                    }
                }
        }
        // The set is the wavelength's position in the list, the first match winning. Set 0 also
        // takes the rows that match nothing.
        int set = 0;
        if (!wavelengths.empty() && float(wave) != wavelengths[0])
            for (size_t i = 1; i < wavelengths.size(); ++i)
                if (float(wave) == wavelengths[i]) {
                    set = int(i);
                    break;
                }
        // Two floats per point: `ids[i]` and `sets[i]` belong to `xy[2i]` and `xy[2i + 1]`.
        out.xy.push_back(vx);
        out.xy.push_back(vy);
        out.ids.push_back(id);
        out.sets.push_back(set);
    }
    return out;
}

bool export_cells(const std::string& path, const Cells& cells, bool sylk) {
    return table::WriteFile(path, cells, sylk);
}

}  // namespace polystats
