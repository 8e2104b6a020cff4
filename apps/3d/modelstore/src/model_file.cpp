// The model file writer and reader.

#include "modelstore/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imwin/session.h"

namespace modelstore {

namespace {

// Saves the whole model as a text file of keyword records and rebuilds it from such a file, word
// by word. Writing walks frames, objects and points from the shared model() state into a temporary
// file, which then takes the target's place. Reading hands each record to the object last started
// by new_object and hangs new points on its current_point, so the order of the records carries the
// structure. Once the records are in, objects of a kind above 2 get their normals and the
// callbacks bring the view up to date. A full arena ends the reading but keeps what was loaded.
constexpr size_t kWordMax = 255;
// Replaces model_file_name when a file is refused, so that the state no longer names the refused
// file.
constexpr const char* kRefusedName = "/usr/tmp/save.MOD";

// Text beyond 4095 characters is cut, so a very long path shortens the message instead of
// overrunning the buffer.
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

// Without a message callback the text is dropped silently.
void show(const std::string& text) {
    if (model().callbacks.message) model().callbacks.message(text);
}

// ---- writing ----

class Writer {
  public:
    // The stream is borrowed: model_file_write opens and closes it.
    explicit Writer(FILE* f) : f_(f) {}
    // A failed write is remembered in ok_, so callers can write the whole model and ask once at
    // the end. The format attribute counts from 2 because the object itself is argument 1.
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        if (std::vfprintf(f_, fmt, ap) < 0) ok_ = false;
        va_end(ap);
    }
    // Covers the lines handed over so far. Data still in the stdio buffer can fail later, which is
    // why the caller also checks fflush and fclose.
    bool ok() const { return ok_ && !std::ferror(f_); }

  private:
    FILE* f_;
    bool ok_ = true;
};

void write_point_fields(Writer& w, ModelPoint* p) {
    w.line(" %f   %f   %f %d %d", double(p->x), double(p->y), double(p->z), p->marker,
           p->label ? 1 : 0);
    // The size is present just for a positive marker, the same test the reader makes. Otherwise
    // the record in memory is changed as well: its size becomes 0.5, the value a reload would give
    // it.
    if (p->marker > 0)
        w.line(" %f", double(p->marker_size));
    else
        p->marker_size = 0.5f;
    // The label must stay last on the line, since the reader takes everything up to the line end
    // as its text and labels may contain blanks.
    if (p->label) w.line(" %s", p->label);
    w.line("\n");
}

// A branch from p on: p as `kind` with index k, its followers as "bp" with
// rising indices, and what hangs on each point as "bb" with that point's
// index. Iterative, so long branches cannot exhaust the stack.
void write_branch(Writer& w, ModelPoint* first, const char* first_kind, int first_index) {
    // A point still to be written, with the keyword and index its line will carry.
    struct Item {
        ModelPoint* p;
        const char* kind;
        int k;
    };
    std::vector<Item> stack{{first, first_kind, first_index}};
    while (!stack.empty()) {
        // Taken by value, because the pushes below may move the vector's storage.
        Item it = stack.back();
        stack.pop_back();
        w.line("%s %d", it.kind, it.k);
        write_point_fields(w, it.p);
        // The rest of the chain comes before the sub-branches.
        if (it.p->branch) stack.push_back({it.p->branch, "bb", it.k});
        // Pushed last, so popped first. A chain 1, 2, 3 with a branch beside 2 comes out as bp 1,
        // bp 2, bp 3, bb 2, and read_branch_points steps back from 3 to 2 to attach it.
        if (it.p->next) stack.push_back({it.p->next, "bp", it.k + 1});
    }
}

void write_object(Writer& w, ModelObject* o) {
    // An object with neither points nor dots leaves no trace in the file.
    if (!o->first_point && !o->first_dot) return;
    w.line("object %d %d %d %d\n", o->number, o->color, o->thickness, o->displayed);
    // The kind is recorded for these objects only; the others are read back with the kind 1 that
    // new_object sets. A vert line carries position and marker, and the loop follows next alone.
    if (o->kind > 2) {
        w.line("poltype %d\n", o->kind);
        for (ModelPoint* p = o->first_point; p; p = p->next)
            w.line("vert %f %f %f %d\n", double(p->x), double(p->y), double(p->z), p->marker);
    } else {
        // One-based position on the main chain. Branch lines repeat the index of the point they
        // stand beside.
        int index = 1;
        for (ModelPoint* p = o->first_point; p; p = p->next, ++index) {
            w.line("point   %d  ", index);
            write_point_fields(w, p);
            // Walks the sibling heads beside p. They come out in list order, and the reader keeps
            // it by hanging each further branch line on the head before it.
            for (ModelPoint* head = p->branch; head; head = head->branch) {
                w.line("branch   %d  ", index);
                write_point_fields(w, head);
                // The head itself counts as index 0, so its followers start at 1; the reader
                // begins read_branch_points with the same 0.
                if (head->next) write_branch(w, head->next, "bp", 1);
            }
        }
    }
    for (ModelDot* d = o->first_dot; d; d = d->next)
        w.line("dot %f %f %f\n", double(d->x), double(d->y), double(d->z));
}

void write_model(Writer& w) {
    const ModelState& m = model();
    // Has to be the first word of the file, as model_file_read checks it before anything else.
    w.line("#MODEL_FILE\n");
    w.line("dimension %f %f %f\n", double(m.model_dimension[0]), double(m.model_dimension[1]),
           double(m.model_dimension[2]));
    w.line("center %f %f %f\n", double(m.model_center[0]), double(m.model_center[1]),
           double(m.model_center[2]));
    w.line("# object  obj_num  color  thickness  displayed\n");
    w.line("# point  point_num  X  Y  Z  marker  label\n");
    // The wave line must precede the objects of its frame: it sets the wave and time under which
    // new_object files them.
    for (ModelFrame* f = m.model_head; f; f = f->next_frame) {
        w.line("wave %d time %d\n", f->wave, f->time);
        for (ModelObject* o = f->first_object; o; o = o->next_object) write_object(w, o);
    }
    w.line("end\n");
}

// ---- reading ----

class WordReader {
  public:
    explicit WordReader(FILE* f) : f_(f) {}

    // The next word (at most kWordMax characters; the rest of a longer word
    // is skipped); false at the end of the file.
    bool word(std::string& out) {
        // A word put back by number is served before the stream is touched again. There is room
        // for one such word.
        if (has_pending_) {
            out = pending_;
            has_pending_ = false;
            return true;
        }
        int c;
        // The unlocked read skips the stdio lock, so no other thread may use this stream
        // meanwhile.
        do c = getc_unlocked(f_);
        while (c != EOF && is_space(c));
        if (c == EOF) return false;
        out.clear();
        while (c != EOF && !is_space(c)) {
            if (out.size() < kWordMax) out.push_back(char(c));
            c = getc_unlocked(f_);
        }
        // The separator goes back because rest_of_line drops the first character it sees. Without
        // this a label would lose its first letter, and skipping a line that ends right after the
        // word would swallow the following line too.
        if (c != EOF) std::ungetc(c, f_);
        return true;
    }
    // A number in the next word; a word that is no number is left for the
    // next read and the value stays.
    bool number(int& v) {
        std::string w;
        if (!word(w)) return false;
        char* end = nullptr;
        errno = 0;
        // Leading digits are enough: "12abc" gives 12 and the rest of the word is gone.
        long n = std::strtol(w.c_str(), &end, 10);
        // A missing field thus keeps its default, and the word found in its place is still there
        // to be read as the next keyword.
        if (end == w.c_str()) return unread(w);
        // Where long is wider than int, 3000000000 becomes 2147483647 instead of wrapping to a
        // negative number.
        if (n > INT32_MAX) n = INT32_MAX;
        if (n < INT32_MIN) n = INT32_MIN;
        v = int(n);
        return true;
    }
    bool number(float& v) {
        std::string w;
        if (!word(w)) return false;
        // Plain decimals the quick way; anything else as strtof reads it.
        float f = 0;
        // from_chars ignores the locale and must use up the entire word. A word such as "+1.5",
        // whose plus sign it does not accept, goes on to strtof.
        auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), f);
        if (ec != std::errc() || ptr != w.data() + w.size()) {
            char* end = nullptr;
            f = std::strtof(w.c_str(), &end);
            if (end == w.c_str()) return unread(w);
        }
        v = f;
        return true;
    }
    // The rest of the current line without its first character; at most
    // `keep` characters are kept, the line is consumed whole.
    std::string rest_of_line(size_t keep) {
        std::string out;
        // The blank put in front stands for the separator that is removed at the end.
        if (has_pending_) {
            // A word put back is part of the line.
            out = " " + pending_;
            has_pending_ = false;
        }
        int c;
        // One character more than `keep` is stored to make up for the separator. The newline is
        // consumed, so the next word comes from the following line.
        while ((c = getc_unlocked(f_)) != EOF && c != '\n')
            if (out.size() < keep + 1) out.push_back(char(c));
        if (!out.empty()) out.erase(0, 1);
        return out;
    }
    void skip_line() { rest_of_line(0); }

  private:
    // Tab through carriage return lie next to each other in ASCII, so files with CR LF line ends
    // read the same.
    static bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    // Returns false so that number can pass the result straight on.
    bool unread(const std::string& w) {
        pending_ = w;
        has_pending_ = true;
        return false;
    }
    FILE* f_;
    std::string pending_;
    bool has_pending_ = false;
};

// Carried through the point readers. arena_full stays set once raised, stops the main loop and
// turns the final result into 0.
struct ReadState {
    WordReader& in;
    bool arena_full = false;
};

// Reads the fields after a point keyword into a new slot of the current
// object; nullptr when there is no object or no slot.
ModelPoint* read_point_fields(ReadState& rs, int& index) {
    ModelObject* o = model().current_object;
    index = 0;
    int marker = 0, label_flag = 0;
    float x = 0, y = 0, z = 0, size = 0.5f;
    // Each field that is missing leaves its default, so a short record yields a point with zeros
    // instead of an error.
    rs.in.number(index);
    rs.in.number(x);
    rs.in.number(y);
    rs.in.number(z);
    rs.in.number(marker);
    rs.in.number(label_flag);
    // Same condition as in the writer; reading a size for marker 0 would eat the next keyword's
    // place.
    if (marker >= 1) rs.in.number(size);
    std::string label;
    if (label_flag != 0) label = rs.in.rest_of_line(MODEL_LABEL_MAX);
    // Tested only after the fields were consumed, so a point record ahead of any object does not
    // leave its numbers in the stream.
    if (!o) return nullptr;
    ModelPoint* p = take_point_slot(o);
    if (!p) {
        rs.arena_full = true;
        return nullptr;
    }
    // Must come before the label is set, because set_point_label frees whatever label pointer it
    // finds in the slot.
    std::memset(p, 0, sizeof *p);
    p->x = x;
    p->y = y;
    p->z = z;
    p->marker = marker;
    p->marker_size = marker >= 1 ? size : 0.5f;
    // A failed label still leaves a usable point. It is returned and linked, and arena_full ends
    // the loop afterwards.
    if (label_flag != 0) {
        if (label.empty())
            show("No Label To Add");
        else if (!set_point_label(p, label.c_str()))
            rs.arena_full = true;
    }
    return p;
}

// total_points and its text follow the object being filled, not the sum over the model.
void counted(ModelObject* o) {
    o->point_count += 1;
    model().total_points = o->point_count;
    model().total_points_text = std::to_string(o->point_count);
}

// "bp" and "bb" records from `word` on, after point p of index k. Leaves
// the first other word in `word`; false at the end of the file.
bool read_branch_points(ReadState& rs, std::string& word, ModelPoint* p, int k) {
    ModelObject* o = model().current_object;
    while (word == "bp" || word == "bb") {
        int j = 0;
        ModelPoint* np = read_point_fields(rs, j);
        // With room left in the arena the record is passed over and the branch goes on from the
        // point before.
        if (!np) {
            if (rs.arena_full) return false;
        } else if (word == "bp") {
            np->prev = p;
            p->next = np;
        } else {
            ModelPoint* q = p;
            // Steps back from index k to the point the branch belongs beside: after bp 4, a bb 2
            // goes two points back. The walk ends early at a point without a predecessor.
            while (k > j && q->prev) {
                q = q->prev;
                --k;
            }
            np->branch = q->branch;  // keep an earlier sibling reachable
            q->branch = np;
            np->branch_parent = q;
            // The branch forks from q's predecessor, not from q, so that is where its prev leads.
            np->prev = q->prev;
        }
        // Following records attach to the new point, under the index its line gave.
        if (np) {
            counted(o);
            p = np;
            k = j;
        }
        if (!rs.in.word(word)) return false;
    }
    return true;
}

// The rows of the normal computation.
struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Divides by the largest absolute component, not by the length: (3, 4, 0) becomes (0.75, 1, 0). A
// zero vector stays zero because the divisor is then 1.
Vec scaled(Vec v) {
    double m = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
    if (!(m > 0)) m = 1;
    return {v.x / m, v.y / m, v.z / m};
}
Vec pos(const ModelPoint* p) {
    return {p->x, p->y, p->z};
}
// Axis 0 is x, 1 is y and any other value z.
double along(const ModelPoint* p, int axis) {
    return axis == 0 ? p->x : axis == 1 ? p->y : p->z;
}

}  // namespace

int model_file_write(const char* path) {
    // A null path is treated like an empty one and ends in the failure message.
    std::string target = path ? path : "";
    // mkstemp needs the six X and overwrites them in place. Keeping the file beside the target
    // lets rename swap it in on the same file system.
    std::string temp = target + ".XXXXXX";
    // A file that may not be written stays as it is.
    bool writable = !target.empty() &&
                    (::access(target.c_str(), F_OK) != 0 || ::access(target.c_str(), W_OK) == 0);
    // rename needs write access to the directory, not to the old file, so the check above is what
    // keeps a read-only target from being replaced.
    int fd = writable ? ::mkstemp(temp.data()) : -1;
    FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    bool ok = f != nullptr;
    if (ok) {
        // The mask can only be read by setting it, so it is put back at once. mkstemp creates
        // files for the owner alone; with a mask of 022 the mode becomes 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        Writer w(f);
        write_model(w);
        // Errors such as a full disk may show up only when the buffer is flushed.
        ok = w.ok() && std::fflush(f) == 0;
        // fclose stands first so that the stream is closed even when writing failed.
        ok = (std::fclose(f) == 0) && ok;
        ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
    } else if (fd >= 0) {
        ::close(fd);
    }
    if (!ok) {
        // fd is no longer open here in most cases; a value of 0 or more just tells that the
        // temporary file was created.
        if (fd >= 0) ::unlink(temp.c_str());
        show(format("Unable To Save To File %s", target.c_str()));
        return 0;
    }
    return 1;
}

// Treats the main chain as strips that end at a vertex with marker 0. Each strip gets one normal
// from its first three vertices, turned towards the centre of its slice. With smooth shading,
// vertices at the same position share the mean of their strips' normals.
void compute_vertex_normals(ModelObject* object) {
    std::vector<ModelPoint*> v;
    for (ModelPoint* p = object->first_point; p; p = p->next) v.push_back(p);
    const size_t n = v.size();
    Vec centroid;
    for (ModelPoint* p : v) {
        centroid.x += p->x;
        centroid.y += p->y;
        centroid.z += p->z;
        // Smooth shading adds to these fields, so values from an earlier call must be gone.
        std::memset(p->normal, 0, sizeof p->normal);
        p->normal_count = 0;
    }
    double div = n ? double(n) : 1.0;
    centroid = {centroid.x / div, centroid.y / div, centroid.z / div};
    if (n == 0) return;

    // Slicing axis and running direction.
    const ModelPoint* f = v[0];
    int axis = 2;
    // The axis is the one coordinate that some vertex shares with the first while the other two
    // differ: (0, 0, 5) and (1, 2, 5) give z. If none fits, z is kept and the direction scan
    // starts at vertex 1.
    size_t found = 0;
    for (size_t i = 1; i < n; ++i) {
        const ModelPoint* q = v[i];
        if (q->z == f->z && q->x != f->x && q->y != f->y) {
            axis = 2;
        } else if (q->y == f->y && q->x != f->x && q->z != f->z) {
            axis = 1;
        } else if (q->x == f->x && q->y != f->y && q->z != f->z) {
            axis = 0;
        } else {
            continue;
        }
        found = i;
        break;
    }
    // The first vertex more than 0.1 away from the start along the axis decides; if the positions
    // never move that far, -1 remains.
    int dir = -1;
    for (size_t i = found + 1; i < n; ++i) {
        double d = along(v[i], axis) - along(f, axis);
        if (d > 0.1) {
            dir = 1;
            break;
        }
        if (d < -0.1) break;
    }

    // Slice centres in 100 bins along the axis.
    double lo = 10000, hi = -1;
    for (ModelPoint* p : v) {
        lo = std::fmin(lo, along(p, axis));
        hi = std::fmax(hi, along(p, axis));
    }
    // The added 1 keeps the divisor above zero for flat objects. From 0 to 49 the scale is 2, so
    // position 49 falls into bin 98.
    const double scale = 100.0 / ((hi - lo) + 1.0);
    auto bin_of = [&](const ModelPoint* p) {
        double b = (along(p, axis) - lo) * scale;
        // Written as a negation so that a NaN also lands in bin 0 and never becomes an index.
        if (!(b >= 0)) return 0;
        return b > 99 ? 99 : int(b);
    };
    Vec centres[100];
    int counts[100] = {};
    for (ModelPoint* p : v) {
        int b = bin_of(p);
        centres[b].x += p->x;
        centres[b].y += p->y;
        centres[b].z += p->z;
        ++counts[b];
    }
    for (int b = 0; b < 100; ++b)
        if (counts[b])
            centres[b] = {centres[b].x / counts[b], centres[b].y / counts[b],
                          centres[b].z / counts[b]};

    // Positions along the axis and in full, off the arena records.
    std::vector<double> at(n);
    std::vector<std::array<float, 3>> xyz(n);
    for (size_t i = 0; i < n; ++i) {
        at[i] = along(v[i], axis);
        xyz[i] = {v[i]->x, v[i]->y, v[i]->z};
    }
    // Points from the second vertex, or the sole one, to the centroid. It settles the side when
    // the slice centre gives no clear answer.
    const Vec reference = scaled(centroid - pos(v[n > 1 ? 1 : 0]));
    Vec axis_unit{axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
    double level = dir > 0 ? -1 : 100000;
    size_t slice_first = 0;
    for (size_t s = 0; s < n;) {
        // e becomes the last vertex of the strip: the first one with marker 0, or the end of the
        // chain.
        size_t e = s;
        while (e < n - 1 && v[e]->marker != 0) ++e;
        if (s + 1 < n) {
            double a0 = along(v[s], axis) - level, a1 = along(v[s + 1], axis) - level;
            // Both leading vertices must have passed the level before the slice moves on. Rising
            // from level 5, a strip starting 6, 5 stays in the slice and one starting 6, 6 opens
            // the next.
            if (dir > 0 ? (a0 > 0.1 && a1 > 0.1) : (a0 < -0.1 && a1 < -0.1)) {
                level = along(v[s], axis);
                slice_first = s;
            }
        }
        if (s + 2 < n) {
            const ModelPoint* nv = v[s + 1];
            const ModelPoint* m = v[s + 2];
            Vec a, b, d;
            // a and b are opposite normals of the same triangle. A third vertex with marker 1 uses
            // the slicing axis itself and the centroid of the whole object instead.
            if (m->marker != 1) {
                a = scaled(cross(pos(m) - pos(nv), pos(v[s]) - pos(nv)));
                b = scaled(cross(pos(v[s]) - pos(nv), pos(m) - pos(nv)));
                d = scaled(centres[bin_of(nv)] - pos(nv));
            } else {
                a = axis_unit;
                b = {-a.x, -a.y, -a.z};
                d = scaled(centroid - pos(nv));
            }
            double sd = dot(a, d);
            // d leads to the centre, so a clearly positive product keeps a and a clearly negative
            // one takes b. Between -0.5 and 0.5 the strip is seen nearly edge-on and the reference
            // decides.
            Vec chosen = sd < -0.5 ? b : sd > 0.5 ? a : (dot(a, reference) < 0 ? b : a);
            // Vertices on one line give a zero cross product; such a strip contributes nothing.
            if (chosen.x != 0 || chosen.y != 0 || chosen.z != 0) {
                for (size_t i = s; i <= e; ++i) {
                    ModelPoint* w = v[i];
                    // Flat shading gives the strip's own normal to its vertices and shares nothing
                    // between strips.
                    if (!model().smooth_shading) {
                        w->normal[0] = float(chosen.x);
                        w->normal[1] = float(chosen.y);
                        w->normal[2] = float(chosen.z);
                        w->normal_count = 1;
                        continue;
                    }
                    const double wa = at[i];
                    // The range test comes first, so positions after the last vertex count as
                    // beyond and are not read.
                    auto beyond = [&](size_t k) { return k >= n || dir * (at[k] - wa) > 0.1; };
                    for (size_t k = slice_first; k < n; ++k) {
                        // One or two vertices past the level do not end the search, as later ones
                        // may return to it; three in a row do.
                        if (beyond(k) && beyond(k + 1) && beyond(k + 2)) break;
                        // Positions are compared exactly, so only vertices with identical
                        // coordinates share a normal.
                        if (xyz[k] != xyz[i]) continue;
                        ModelPoint* u = v[k];
                        {
                            u->normal[0] += float(chosen.x);
                            u->normal[1] += float(chosen.y);
                            u->normal[2] += float(chosen.z);
                            u->normal_count += 1;
                        }
                    }
                }
            }
        }
        s = e + 1;
    }
    // Turns the sums into means. They are not brought back to a common length.
    if (model().smooth_shading)
        for (ModelPoint* p : v)
            if (p->normal_count > 0)
                for (float& c : p->normal) c /= float(p->normal_count);
}

// Mode 1 lets the user choose the file, and mode 0 reports a file that cannot be opened. The
// result is 0 when nothing was loaded or the arena ran out, and 1 otherwise, also after a
// cancelled normal computation.
int model_file_read(int mode) {
    ModelState& m = model();
    // Objects that come before any wave record are filed under wave 0, time 0.
    m.current_wave = 0;
    m.current_time = 0;
    if (m.model_head && m.model_head->first_object) {
        // Without an ask callback the current model is kept and nothing is read. After a yes it is
        // gone, even if no file is chosen next.
        if (!m.callbacks.ask || !m.callbacks.ask("Ok to Abandon Current Model?")) return 0;
        reset_model(true);
    }
    if (mode == 1) {
        std::string name;
        if (!m.callbacks.choose_file || !m.callbacks.choose_file(name)) return 0;
        m.model_file_name = name;
    }
    FILE* f = std::fopen(m.model_file_name.c_str(), "r");
    if (!f) {
        if (mode == 0) show(format("Could Not Open File %s", m.model_file_name.c_str()));
        return 0;
    }
    WordReader in(f);
    ReadState rs{in};
    std::string word;
    // An empty file leaves the word empty and so ends up at the question about the missing
    // identifier.
    bool more = in.word(word);
    auto refuse = [&]() {
        m.model_file_name = kRefusedName;
        m.file_has_dimension = false;
        std::fclose(f);
        return 0;
    };
    // Points into model_file_name, which refuse() overwrites, so each message has to be built
    // before that call.
    const char* name = m.model_file_name.c_str();
    if (word == "#POLYGON_FILE") {
        show(format("File %s is a Polygon File. You can\nOnly load Model Files.", name));
        return refuse();
    }
    if (word == "#OBJECT_FILE") {
        show(format("File %s is an Object File. You can\nOnly load Model Files.", name));
        return refuse();
    }
    if (word != "#MODEL_FILE") {
        std::string q = format(
            "There is no file type identifier\nin file %s.\nAre you sure you want to try to load "
            "it?",
            name);
        // After a yes the loop below starts with this very word, so a file without an identifier
        // loses nothing.
        if (!m.callbacks.ask || !m.callbacks.ask(q)) return refuse();
    }

    while (more && !rs.arena_full) {
        if (word == "end") break;
        bool advance = true;
        // Fetched anew for each record, since an object record changes it.
        ModelObject* o = m.current_object;
        if (word == "wave") {
            // Swallows the word "time" between the two numbers, whatever it says.
            std::string skipped;
            in.number(m.current_wave);
            in.word(skipped);
            in.number(m.current_time);
        } else if (word == "object") {
            // Defaults for missing fields: 0 asks for an automatic number and -1 for a colour
            // derived from it.
            int v[4] = {0, -1, 1, 1};
            for (int& x : v) in.number(x);
            if (!new_object(v[0], v[1], v[2], v[3])) rs.arena_full = true;
        } else if (word == "point" || word == "branch") {
            int index = 0;
            ModelPoint* p = read_point_fields(rs, index);
            if (p) {
                if (word == "point") {
                    ModelPoint* after = o->current_point;
                    if (after) {
                        p->prev = after;
                        after->next = p;
                    } else {
                        o->first_point = p;
                    }
                    // Only point records move last_point, so during a branch it still marks the
                    // end of the main chain.
                    o->last_point = p;
                } else {
                    // After a branch record this is the previous head, so several branch lines for
                    // one point form a list in file order.
                    ModelPoint* c = o->current_point;
                    if (c) {
                        p->branch = c->branch;  // keep an earlier sibling reachable
                        c->branch = p;
                        p->branch_parent = c;
                        p->prev = c->prev;
                    } else {
                        o->first_point = o->last_point = p;
                    }
                }
                o->current_point = p;
                counted(o);
            }
            if (p && word == "branch") {
                more = in.word(word);
                if (more && word == "bp") more = read_branch_points(rs, word, p, 0);
                // Takes the main chain up again. Otherwise the next point would be linked behind
                // the branch head.
                if (more && word == "point") o->current_point = o->last_point;
                advance = false;
            }
        } else if (!word.empty() && word[0] == '#') {
            // The whole line has to go: the word "object" in the header line "# object  obj_num"
            // would otherwise start an object.
            in.skip_line();
        } else if (word == "dimension") {
            for (float& x : m.file_dimension) in.number(x);
            // The centre defaults to the dimension values until a center record, which therefore
            // has to follow.
            std::memcpy(m.file_center, m.file_dimension, sizeof m.file_center);
            m.file_has_dimension = true;
        } else if (word == "center") {
            for (float& x : m.file_center) in.number(x);
        } else if (word == "poltype") {
            int kind = 1;
            in.number(kind);
            if (o) o->kind = int8_t(kind);
        } else if (word == "dot") {
            float x = 0, y = 0, z = 0;
            in.number(x);
            in.number(y);
            in.number(z);
            if (o && !add_dot(o, x, y, z)) rs.arena_full = true;
        } else if (word == "vert") {
            float x = 0, y = 0, z = 0;
            int flag = 0;
            in.number(x);
            in.number(y);
            in.number(z);
            in.number(flag);
            if (o) {
                ModelPoint* p = take_point_slot(o);
                if (!p) {
                    rs.arena_full = true;
                } else {
                    std::memset(p, 0, sizeof *p);
                    p->x = x;
                    p->y = y;
                    p->z = z;
                    // The flag is what compute_vertex_normals later tests for the end of a strip.
                    p->marker = flag;
                    if (ModelPoint* after = o->current_point) {
                        p->prev = after;
                        after->next = p;
                    } else {
                        o->first_point = p;
                    }
                    o->last_point = o->current_point = p;
                }
            }
        }
        // Any other word is skipped.
        if (advance) more = in.word(word);
    }
    std::fclose(f);

    // Lighting parameters of the polygon objects.
    int objects = 0;
    bool polygons = false;
    for (ModelFrame* fr = m.model_head; fr; fr = fr->next_frame)
        for (ModelObject* o = fr->first_object; o; o = o->next_object) {
            ++objects;
            polygons = polygons || o->kind > 2;
        }
    bool lighting = false;
    if (polygons && m.callbacks.progress_open) m.callbacks.progress_open(objects);
    int done = 0;
    for (ModelFrame* fr = m.model_head; fr; fr = fr->next_frame)
        for (ModelObject* o = fr->first_object; o; o = o->next_object) {
            if (o->kind > 2) {
                compute_vertex_normals(o);
                lighting = true;
            }
            ++done;
            if (polygons && m.callbacks.progress_step && m.callbacks.progress_step(done)) {
                if (m.callbacks.progress_close) m.callbacks.progress_close();
                // A true result from progress_step cancels. The reset frees the objects being
                // looped over, so the function has to return without another step.
                reset_model(true);
                // The fields and the view show the emptied model.
                if (m.callbacks.fields_changed) m.callbacks.fields_changed();
                if (m.callbacks.redraw) m.callbacks.redraw();
                return 1;
            }
        }
    if (polygons && m.callbacks.progress_close) m.callbacks.progress_close();

    if (m.callbacks.set_scene_extents) m.callbacks.set_scene_extents(m.file_has_dimension);
    m.current_point_index = 0;
    ModelObject* cur = m.current_object;
    if (cur && cur->first_point) {
        cur->current_point = cur->last_point;
        int count = 0;
        // Counts back along prev, which gives the one-based index: 3 for the last of three points.
        for (ModelPoint* p = cur->last_point; p; p = p->prev) ++count;
        m.current_point_index = count;
        if (m.callbacks.fields_changed) m.callbacks.fields_changed();
        if (m.callbacks.display_update) m.callbacks.display_update();
    }
    if (m.callbacks.redraw) m.callbacks.redraw();
    update_object_length();
    if (lighting) {
        m.lighting_on = true;
        if (m.callbacks.apply_lighting) m.callbacks.apply_lighting();
    }
    if (m.callbacks.fields_changed) m.callbacks.fields_changed();
    // After a full arena the partial model stays loaded although the result is 0.
    return rs.arena_full ? 0 : 1;
}

}  // namespace modelstore
