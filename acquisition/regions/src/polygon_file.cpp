// Polygon files: whitespace-separated words listing, section by section, each
// region's flags, its circle or box values and its points shifted by the
// image origin.

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "regions_internal.hpp"

using namespace regions;

namespace {

// Writes the polygon lists of an image to a text file and loads them back, matching polygons to
// the image's sections through its stream. The writer adds the image origin, in whole pixels, to
// section z and point x and y, and the reader subtracts the origin of the image loaded at that
// time, so both take their offsets from the same helper. Reading goes word by word: the current
// word selects a section, polygon, shape or point step, and each step leaves the next unread word
// behind for the loop. Finished polygons are appended to the list of the last section line and
// displayed together once the file is closed.
struct Shifts {
    int x = 0, y = 0, z = 0;
};

// Gives the origin in whole pixels: origin divided by pixel size, plus 0.5, then truncated. An
// origin of 12.4 with pixel size 0.5 gives 24.8, then 25.3, so 25.
Shifts shifts(int stream) {
    float d[3] = {1, 1, 1};
    IMRtDel(stream, d);
    for (float& v : d)
        if (!(v > 0.0f)) {
            std::fprintf(stderr, "Internal pixel size error (%f). Size set to 1.\n", double(v));
            v = 1.0f;
        }
    float ox = 0, oy = 0, oz = 0;
    IMRtOrig(stream, &ox, &oy, &oz);
    return {int(double(ox) / d[0] + 0.5), int(double(oy) / d[1] + 0.5),
            int(double(oz) / d[2] + 0.5)};
}

// Words of the file; a number that does not parse ends the read.
class Words {
  public:
    explicit Words(FILE* f) : f_(f) {}
    // Leaves the next word in word and returns true, or leaves it empty and returns false at the
    // end of the file. The whitespace character that ends a word is consumed with it.
    bool next(std::string& word) {
        word.clear();
        int ch;
        while ((ch = std::fgetc(f_)) != EOF && std::isspace(ch)) {
        }
        if (ch == EOF) return false;
        do word.push_back(char(ch));
        while ((ch = std::fgetc(f_)) != EOF && !std::isspace(ch) && word.size() < 4096);
        return true;
    }
    // Accepts a word only if all of it is a decimal number that fits an int, so "12.5" or "7a"
    // fails. On failure out keeps its old value, but the word has been consumed.
    bool integer(int& out) {
        std::string w;
        if (!next(w)) return false;
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(w.c_str(), &end, 10);
        // The int limits are tested separately because long may be wider than int, in which case
        // strtol reports no range error.
        if (end == w.c_str() || *end || errno || v < INT_MIN || v > INT_MAX) return false;
        out = int(v);
        return true;
    }
    bool real(float& out) {
        std::string w;
        if (!next(w)) return false;
        char* end = nullptr;
        out = std::strtof(w.c_str(), &end);
        return end != w.c_str() && !*end;
    }

  private:
    FILE* f_;
};

}  // namespace

extern "C" {

// Takes over file: it is closed before returning, so the caller must not use it again. A null
// heads still produces a valid file with only the header and the end word.
int polygon_write_file(FILE* file, Polygon** heads) {
    if (!file) return EOF;
    int stream = module().stream;
    std::fprintf(file, "#POLYGON_FILE\n");
    int nz = 1, nw = 1, nt = 1, order = 0;
    IMRtZWT(stream, &nz, &nw, &nt, &order);
    Shifts s = shifts(stream);
    for (int w = 0; heads && w < nw; ++w)
        for (int t = 0; t < nt; ++t)
            for (int z = 0; z < nz; ++z) {
                int list = 0;
                // A section without polygons gets no section line at all.
                if (IMRtSecNum(stream, z, w, t, &list) != 0 || !heads[list]) continue;
                std::fprintf(file, "section %d %d %d\n", z + s.z, w, t);
                for (Polygon* p = heads[list]; p; p = p->next) {
                    std::fprintf(file, "polygon %d %d %d\n", p->allWavelengths ? 1 : 0,
                                 p->closed ? 1 : 0, p->pointCount);
                    // Shape values go out as stored, without the origin shift, and the reader
                    // stores them the same way; only section z and the points are shifted.
                    if (p->kind == POLYGON_CIRCLE && p->shape) {
                        auto* c = static_cast<const CircleShape*>(p->shape);
                        std::fprintf(file, "circle %f %f %f %f\n", double(c->cx), double(c->cy),
                                     double(c->cz), double(c->radius));
                    } else if (p->kind == POLYGON_BOX && p->shape) {
                        auto* b = static_cast<const BoxShape*>(p->shape);
                        std::fprintf(file, "box %f %f %f %f %f %f\n", double(b->x0), double(b->y0),
                                     double(b->z0), double(b->x1), double(b->y1), double(b->z1));
                    }
                    for (int i = 0; i < p->pointCount; ++i)
                        std::fprintf(file, "point %d %d\n", int(p->points[i].x) + s.x,
                                     int(p->points[i].y) + s.y);
                }
            }
    std::fprintf(file, "end\n");
    return std::fclose(file);
}

// Returns 1 when a polygon block was found or the user chose neither button, and 0 when the file
// is refused, memory runs out or nothing usable was found.
int polygon_read_file(Polygon** heads, const char* path, int count) {
    if (!heads || !path) return 0;
    FILE* f = std::fopen(path, "r");
    if (!f) {
        WMConfirmError("Could not open %s", path);
        return 0;
    }
    Words words(f);
    std::string word;
    words.next(word);
    // The type word is checked before the user is asked about replacing, so a file of the wrong
    // type leaves the loaded polygons as they were.
    if (word == "#OBJECT_FILE" || word == "#MODEL_FILE") {
        WMConfirmError("File %s is %s File. You can\nOnly load Polygon Files.", path,
                       word == "#OBJECT_FILE" ? "an Object" : "a Model");
        std::fclose(f);
        return 0;
    }
    if (word != "#POLYGON_FILE" && word != "polfmt2") {
        WMConfirmError(
            "There is no Polygon file type identifier\nin file %s.\nThis file can not "
            "be loaded.",
            path);
        std::fclose(f);
        return 0;
    }
    bool more = words.next(word);
    bool loaded = false;
    for (int i = 0; i < count; ++i) loaded = loaded || heads[i];
    PolygonContext* c = module().context;
    if (loaded) {
        int answer = WMQuestion(
            "Polygons Currently Loaded. Do you want to\nReplace them or Append to the existing "
            "set?",
            "Replace", "Append");
        if (answer == 1) {
            // Must come before the lists are freed, while the polygons it deals with still exist.
            if (c && c->heads == heads) forget_all(c);
            polygon_free_all(heads, count);
        } else if (answer == 2) {
            IWGrRmProc(module().stream);
            for (int i = 0; i < count; ++i)
                for (Polygon* p = heads[i]; p; p = p->next) p->closed = 1;
        } else {
            std::fclose(f);
            return 1;
        }
    }
    int stream = module().stream;
    int size[3] = {0, 0, 0}, sampling[3], start[3];
    IMRtSiz(stream, size, sampling, start);
    int nx = size[0], ny = size[1];
    Shifts s = shifts(stream);
    bool found = false;
    int blocks = 0;
    // Stays -1 until a section line is accepted; polygons met before that have no list to go to.
    int list = -1;
    int sectionZ = 0;
    while (more && word != "end") {
        if (word == "section") {
            int z, w, t;
            if (!words.integer(z) || !words.integer(w) || !words.integer(t)) break;
            // Widened so that the subtraction cannot overflow an int before the range test. With a
            // shift of 10, file section 12 becomes image section 2.
            long long shifted = static_cast<long long>(z) - s.z;
            int section = -1;
            if (shifted < INT_MIN || shifted > INT_MAX ||
                IMRtSecNum(stream, int(shifted), w, t, &section) != 0 || section < 0 ||
                section >= count) {
                WMConfirmError("Number of sections in Polygon file exceeds loaded image");
                break;
            }
            list = section;
            sectionZ = int(shifted);
            more = words.next(word);
            continue;
        }
        if (word != "polygon") {
            more = words.next(word);
            continue;
        }
        int all_waves, closed, declared;
        if (!words.integer(all_waves) || !words.integer(closed) || !words.integer(declared)) break;
        // Blocks declaring fewer than three points are read past and not stored, yet they count as
        // found and use up a number: blocks of 5, 2 and 4 points give polygons numbered 1 and 3.
        if (declared < 3) {
            bool ok = true;
            for (int i = 0; i < declared && ok; ++i) {
                int x, y;
                ok = words.next(word) && words.integer(x) && words.integer(y);
            }
            if (list >= 0) {
                found = true;
                ++blocks;
            }
            if (!ok) break;
            more = words.next(word);
            continue;
        }
        Polygon* p = polygon_alloc();
        if (!p) {
            WMConfirmError("Not enough shared memory to add a polygon");
            std::fclose(f);
            return 0;
        }
        p->allWavelengths = all_waves ? 1 : 0;
        // The closed flag in the file is parsed but not used; loaded polygons are always closed.
        p->closed = 1;
        more = words.next(word);
        bool broken = false;
        if (more && (word == "circle" || word == "box")) {
            bool circle = word == "circle";
            float v[6] = {};
            for (int i = 0; i < (circle ? 4 : 6) && !broken; ++i) broken = !words.real(v[i]);
            size_t bytes = circle ? sizeof(CircleShape) : sizeof(BoxShape);
            p->shape = broken ? nullptr : IWAlcSHM(1, bytes);
            if (!broken && !p->shape) {
                polygon_free(p);
                WMConfirmError("Not enough shared memory to add a polygon");
                std::fclose(f);
                return 0;
            }
            if (p->shape) {
                p->kind = circle ? POLYGON_CIRCLE : POLYGON_BOX;
                // Relies on the shape structs starting with these floats in file order: cx, cy,
                // cz, radius for a circle, and x0, y0, z0, x1, y1, z1 for a box.
                std::memcpy(p->shape, v, circle ? 16 : 24);
            }
            if (!broken) more = words.next(word);
        }
        // Points are read for as long as point words follow; the declared count is not consulted
        // here.
        while (!broken && more && word == "point") {
            int x, y;
            if (!words.integer(x) || !words.integer(y)) {
                broken = true;
                break;
            }
            int n = p->pointCount;
            // Drops a point equal to the one stored just before it, so 10 20, 10 20, 11 20 yields
            // two points. Both sides are still in file coordinates, as the shift is removed only
            // after the last point.
            bool duplicate =
                n > 0 && float(x) == p->points[n - 1].x && float(y) == p->points[n - 1].y;
            if (!duplicate) {
                if (n >= p->capacity && !grow_points(p, p->capacity + 3)) {
                    polygon_free(p);
                    WMConfirmError("Not enough shared memory to add a polygon");
                    std::fclose(f);
                    return 0;
                }
                p->points[n] = {float(x), float(y), float(sectionZ)};
                p->pointCount = n + 1;
            }
            more = words.next(word);
        }
        if (list < 0) {
            polygon_free(p);  // no section line before it
        } else {
            bool inside = true;
            for (int i = 0; i < p->pointCount; ++i) {
                p->points[i].x -= float(s.x);
                p->points[i].y -= float(s.y);
                // Both limits are inclusive: with nx 512, x = 512 is kept and 513 is not. One
                // point outside discards the whole polygon, and it uses up no number.
                if (p->points[i].x < 0 || p->points[i].x > float(nx) || p->points[i].y < 0 ||
                    p->points[i].y > float(ny))
                    inside = false;
            }
            if (inside) {
                // Needs the shifted points, so it cannot move above the loop.
                polygon_bounding_box(p);
                append(heads, list, p);
                p->number = blocks + 1;
                found = true;
                ++blocks;
            } else {
                polygon_free(p);
            }
        }
        // Tested only after the polygon has been dealt with, so points read before the bad word
        // are kept, as are the polygons loaded earlier.
        if (broken) break;
    }
    std::fclose(f);
    if (found) {
        polygon_display_all(heads, count);
        return 1;
    }
    WMConfirmError("No polygons found within image range");
    return 0;
}

int polygon_choose_file(char* out) {
    if (!out) return 0;
    const char* data = IWGetConfig("LV_DATA");
    char cwd[4096] = ".";
    // Falls back from the configured directory to the working directory, and to "." if getcwd
    // fails, since the buffer's contents are then unspecified.
    if (!data || !*data) data = getcwd(cwd, sizeof cwd) ? cwd : ".";
    WMSetGetFileSrc("QEN_DEF_DIR:", "POLYGON_FILE_EXT:");
    return WMGetFile(out, data, "*.POL") == 1 ? 1 : 0;
}

}  // extern "C"
