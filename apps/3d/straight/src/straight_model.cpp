/*
 * Turns a model, read either from text lines or from linked frames in memory, into a table of
 * objects with slice counts and, on request, into the flat x, y, z list of one object's points.
 * The table holds no points; they are fetched later by object number. Both routes drop repeated
 * points in the same way, so a slice count and the points fetched afterwards describe the same
 * path. The text reader keeps its place between calls, so objects asked for in file order need no
 * fresh start from the top.
 */
#include "straight/straight_model.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "straight/straight_geom.h"

namespace straight {

namespace {

bool starts(const std::string& line, const char* word) {
    return line.compare(0, std::char_traits<char>::length(word), word) == 0;
}

// Needs the word and the number; the three fields after them are optional. On failure *number
// keeps its old value.
bool object_number(const std::string& line, int* number) {
    char word[32];
    int n = 0, colour = 0, thickness = 0, shown = 0;
    if (std::sscanf(line.c_str(), "%31s %d %d %d %d", word, &n, &colour, &thickness, &shown) < 2)
        return false;
    *number = n;
    return true;
}

// All five fields must parse. On failure p may be partly overwritten, so callers use it only when
// this returns true.
bool point_xyz(const std::string& line, float* p) {
    char word[32];
    int n = 0;
    return std::sscanf(line.c_str(), "%31s %d %f %f %f", word, &n, &p[0], &p[1], &p[2]) == 5;
}

// Adds p unless it repeats the last point.
void add_point(std::vector<float>& pts, const float* p) {
    const size_t n = pts.size();
    // Equality is exact and looks only at the point just before, so a path that returns to an
    // earlier point keeps it.
    if (n >= 3 && pts[n - 3] == p[0] && pts[n - 2] == p[1] && pts[n - 1] == p[2]) return;
    pts.insert(pts.end(), p, p + 3);
}

}  // namespace

bool read_model_object_list(const std::string& path, float s, std::vector<ObjectEntry>& table) {
    std::ifstream in(path);
    if (!in) return false;
    read_model_object_list(in, s, table);
    return true;
}

void read_model_object_list(std::istream& in, float s, std::vector<ObjectEntry>& table) {
    table.clear();
    std::vector<float> pts;
    // Closes the object collected so far. It runs at each "object" line and once after the loop,
    // because the last object has no successor to trigger it. Before the first object it only
    // clears pts.
    auto finish = [&] {
        if (!table.empty())
            table.back().slice_count = path_slice_count(pts.data(), int(pts.size() / 3), s);
        pts.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (starts(line, "end")) break;
        if (starts(line, "object")) {
            finish();
            ObjectEntry e;
            object_number(line, &e.number);
            table.push_back(e);
        } else if (starts(line, "point") && !table.empty() &&
                   pts.size() < size_t(3 * kMaxObjectPoints)) {
            float p[3];
            if (point_xyz(line, p)) add_point(pts, p);
        }
    }
    finish();
}

ModelPointReader ModelPointReader::from_text(std::string text) {
    ModelPointReader r("");
    r.text_ = std::move(text);
    r.from_text_ = true;
    return r;
}

bool ModelPointReader::next_line() {
    if (!std::getline(*in_, line_)) {
        close();
        return false;
    }
    return true;
}

// With open_ false, the next points() call opens the source again from its first line.
void ModelPointReader::close() {
    in_.reset();
    open_ = false;
    line_.clear();
}

std::vector<float> ModelPointReader::points(int number, bool* opened) {
    std::vector<float> pts;
    if (opened) *opened = true;
    if (!open_) {
        if (from_text_)
            in_ = std::make_unique<std::istringstream>(text_);
        else
            in_ = std::make_unique<std::ifstream>(path_);
        if (!*in_) {
            in_.reset();
            if (opened) *opened = false;
            return pts;
        }
        open_ = true;
        // The loop below expects line_ to be filled. An empty source closes here and gives no
        // points.
        if (!next_line()) return pts;
    }
    // The current line is the first not yet handled.
    while (open_) {
        if (starts(line_, "end")) {
            close();
            return pts;
        }
        int n = 0;
        if (starts(line_, "object") && object_number(line_, &n)) {
            if (n == number) {
                // Every "point" line up to the next object is the main chain;
                // branch and other lines between them are passed over.
                while (next_line() && !starts(line_, "object") && !starts(line_, "end")) {
                    if (!starts(line_, "point") || pts.size() >= size_t(3 * kMaxObjectPoints))
                        continue;
                    float p[3];
                    if (point_xyz(line_, p)) add_point(pts, p);
                }
                // Unless the input ran out, line_ now holds a header or "end" that is not yet
                // handled, and the next call starts with it.
                return pts;
            }
        }
        next_line();
    }
    return pts;
}

std::vector<ObjectEntry> shared_model_objects(const ModelFrame* head, float s) {
    std::vector<ObjectEntry> table;
    for (const ModelFrame* f = head; f; f = f->next_frame)
        for (const ModelObject* o = f->first_object; o; o = o->next_object) {
            if (o->kind >= 3) continue;
            ObjectEntry e;
            e.number = o->number;
            std::vector<float> pts;
            // This limit counts points visited, repeats included, while the text reader's limit
            // counts points kept.
            int taken = 0;
            for (const ModelPoint* p = o->first_point; p && taken < kMaxObjectPoints;
                 p = p->next, ++taken) {
                const float xyz[3] = {p->x, p->y, p->z};
                add_point(pts, xyz);
            }
            e.slice_count = path_slice_count(pts.data(), int(pts.size() / 3), s);
            table.push_back(e);
        }
    return table;
}

std::vector<float> shared_model_points(const ModelFrame* head, int number) {
    std::vector<float> pts;
    for (const ModelFrame* f = head; f; f = f->next_frame)
        for (const ModelObject* o = f->first_object; o; o = o->next_object) {
            if (o->kind >= 3 || o->number != number) continue;
            int taken = 0;
            for (const ModelPoint* p = o->first_point; p && taken < kMaxObjectPoints;
                 p = p->next, ++taken) {
                const float xyz[3] = {p->x, p->y, p->z};
                add_point(pts, xyz);
            }
            // The first object with this number wins; a later one with the same number is not
            // appended.
            return pts;
        }
    return pts;
}

}  // namespace straight
