/*
 * Turns polygon pixels into sums, sums into table rows, and object lists into text and back,
 * without any user interface. Raw sums are kept as long as possible: measure_polygon collects them
 * per polygon, object_sums adds them up over an object's sections, and the row functions alone
 * divide and scale to real units. The object list writer and reader mirror each other, with z
 * shifted by z_start in the text. No state is held between calls; callers supply the statistics
 * lookup and the section numbering.
 */
#include "shapeassembler/measure.h"

#include <climits>
#include <cstdio>
#include <sstream>

namespace shapeassembler {

// Pixels are indices into the section, stored row by row. With nx 1024, index 2053 is x 5, y 2.
// The sums xv and yv are weighted by intensity, for the center of mass; x and y are not, for the
// centroid.
PolygonStats measure_polygon(const std::vector<int>& pixels, const float* section, int nx) {
    PolygonStats s;
    s.pixels = int(pixels.size());
    for (int i : pixels) {
        if (i < 0) continue;
        const float v = section[i];
        const float x = float(i % nx), y = float(i / nx);
        s.sum += v;
        s.x += x;
        s.y += y;
        s.xv += x * v;
        s.yv += y * v;
    }
    return s;
}

std::string table2d_row(int z, int polygon, const PolygonStats& s, const float d[3]) {
    const double n = s.pixels, I = s.sum;
    char line[200];
    std::snprintf(line, sizeof line, "%3d %3d %6d %12d   %5.2f   %5.2f %5.2f   %5.2f %5.2f\n",
                  z + 1, polygon, s.pixels, int(s.sum), n * d[0] * d[1], s.x / n * d[0],
                  s.y / n * d[1], s.xv / I * d[0], s.yv / I * d[1]);
    return line;
}

// Adds up the polygons of all given objects as one. Sections missing between two members are
// filled by blending the polygons on either side, so a gap does not reduce the volume. Members
// must come in ascending z for this.
ObjectSums object_sums(const std::vector<const BuiltObject*>& objects, const StatsLookup& stats) {
    ObjectSums out;
    auto add = [&](const PolygonStats& p, double z, double w) {
        out.sum += w * p.sum;
        out.x += w * p.x;
        out.y += w * p.y;
        out.xv += w * p.xv;
        out.yv += w * p.yv;
        // z is weighted by pixels for the centroid and by intensity for the center of mass, as x
        // and y are within a polygon.
        out.z += z * w * p.pixels;
        out.zv += z * w * p.sum;
    };
    for (const BuiltObject* o : objects) {
        const PolygonStats* prev = nullptr;
        int prev_z = 0;
        for (const ObjectMember& m : o->members) {
            const PolygonStats* p = stats(m.section, m.polygon);
            // A member without statistics adds nothing and does not become prev, so the gap is
            // bridged across it.
            if (!p) continue;
            if (prev)
                for (int z = prev_z + 1; z < m.z; ++z) {
                    // The nearer polygon counts more. Between z 2 and z 5, section 3 takes 2/3 of
                    // the first and 1/3 of the second, and section 4 the reverse.
                    const double span = m.z - prev_z;
                    const double wa = (m.z - z) / span, wb = (z - prev_z) / span;
                    add(*prev, z, wa);
                    add(*p, z, wb);
                    // The count is cut to a whole number at each filled section: from 10, with
                    // neighbours of 10 and 5 pixels, the first step gives 18.33 and keeps 18.
                    out.pixels = long(double(out.pixels) + wa * prev->pixels + wb * p->pixels);
                }
            out.pixels += p->pixels;
            add(*p, m.z, 1.0);
            prev = p;
            prev_z = m.z;
        }
    }
    return out;
}

// Divides by the pixel count, so sums with none must not be passed in; measurement_text leaves
// those out. The volume is the count times the three spacings.
std::string table3d_row(int number, const ObjectSums& s, const float d[3]) {
    const double N = double(s.pixels), I = s.sum;
    char line[240];
    std::snprintf(line, sizeof line,
                  "%3d %8d %12d  %8.3f   %5.2f %5.2f %5.2f   %5.2f %5.2f %5.2f \n", number,
                  int(s.pixels), int(s.sum), N * d[0] * d[1] * d[2], s.x / N * d[0], s.y / N * d[1],
                  s.z / N * d[2], s.xv / I * d[0], s.yv / I * d[1], s.zv / I * d[2]);
    return line;
}

// Section z is written with the image's start added: z 3 with start 10 becomes 13, and
// read_object_list subtracts it again. A pair without a list still gets its heading line, while
// objects without members are left out.
std::string write_object_list(const std::vector<PairKey>& pairs, const ObjectLists& lists,
                              int z_start) {
    std::string out = "#OBJECT_FILE\n";
    char line[64];
    for (const PairKey& p : pairs) {
        std::snprintf(line, sizeof line, "wave %d time %d\n", p.first, p.second);
        out += line;
        auto it = lists.find(p);
        if (it == lists.end()) continue;
        for (const BuiltObject& o : it->second) {
            if (o.members.empty()) continue;
            std::snprintf(line, sizeof line, "object %d\n", o.number);
            out += line;
            for (const ObjectMember& m : o.members) {
                std::snprintf(line, sizeof line, "section %d %d\n", m.z + z_start, m.polygon);
                out += line;
            }
        }
    }
    return out + "end\n";
}

// Judges by the first word alone; empty text is Unknown.
ListKind object_list_kind(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word == "#OBJECT_FILE") return ListKind::Object;
    if (word == "#POLYGON_FILE") return ListKind::Polygon;
    if (word == "#MODEL_FILE") return ListKind::Model;
    return ListKind::Unknown;
}

// Reads word by word until "end", the end of the text or a number that can't be read, and skips
// words it doesn't know. What was read before stopping stays in lists. Returns how many "object"
// entries were read, including those without sections.
int read_object_list(const std::string& text, int z_start,
                     const std::function<int(int z, int w, int t)>& section_of,
                     ObjectLists& lists) {
    std::istringstream in(text);
    std::string word;
    int count = 0, wave = 0, time = 0, number = 0;
    bool starting = false;
    std::vector<BuiltObject>* list = nullptr;
    while (in >> word && word != "end") {
        if (word == "wave") {
            std::string t;
            if (!(in >> wave >> t >> time)) break;
            // A wave entry replaces whatever list the pair had; pairs the text doesn't name keep
            // theirs.
            list = &lists[{wave, time}];
            list->clear();
        } else if (word == "object") {
            if (!(in >> number)) break;
            ++count;
            starting = true;
        } else if (word == "section") {
            int z = 0, polygon = 0;
            if (!(in >> z >> polygon)) break;
            if (!list) continue;
            // Subtracted in a wider type, since a z near the limits of int could overflow.
            const long long shifted = static_cast<long long>(z) - z_start;
            if (shifted < INT_MIN || shifted > INT_MAX) continue;  // names no section
            z = static_cast<int>(shifted);
            const ObjectMember m{z, section_of(z, wave, time), polygon};
            // An object is added to the list only with its first section, so it never has an empty
            // member list.
            if (starting) {
                list->push_back(BuiltObject{number, {m}});
                starting = false;
                continue;
            }
            // Later sections are put in by ascending section number: 2 and 5 followed by 3 give 2,
            // 3, 5. A second entry for a section replaces the first.
            for (BuiltObject& o : *list) {
                if (o.number != number) continue;
                auto at = o.members.begin();
                while (at != o.members.end() && at->section < m.section) ++at;
                if (at != o.members.end() && at->section == m.section)
                    *at = m;
                else
                    o.members.insert(at, m);
                break;
            }
        }
    }
    return count;
}

}  // namespace shapeassembler
