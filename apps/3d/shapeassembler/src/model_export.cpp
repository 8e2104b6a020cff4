/*
 * Turns object contours into model file text and picks the colour codes written there. For a
 * solid, solid_member_text() closes the end contours with face_text() and joins neighbouring ones
 * with the triangles of band_triangles(); for a points model, points_member_text() lists one
 * contour. Solid vertices pass through format_vert(), whose flag is 1 while a face goes on and 0
 * at its last vertex. Nothing is kept between calls, so the caller sets the order of the pieces.
 */
#include "shapeassembler/model_export.h"

#include <algorithm>
#include <cstdio>

namespace shapeassembler {

namespace {

std::string format_vert(const Point3& p, int flag) {
    char line[128];
    std::snprintf(line, sizeof line, "vert %f %f %f %d\n", double(p[0]), double(p[1]), double(p[2]),
                  flag);
    return line;
}

double distance2(const Point3& a, const Point3& b) {
    double d = 0;
    for (int c = 0; c < 3; ++c)
        d += double(a[size_t(c)] - b[size_t(c)]) * (a[size_t(c)] - b[size_t(c)]);
    return d;
}

// b must not be empty. On a tie the lowest index wins.
int nearest(const Contour& b, const Point3& p) {
    int best = 0;
    double best_d = distance2(b[0], p);
    for (size_t i = 1; i < b.size(); ++i) {
        const double d = distance2(b[i], p);
        if (d < best_d) {
            best_d = d;
            best = int(i);
        }
    }
    return best;
}

// Grows a strip of triangles from its open edge p-q. emit() adds a triangle on that edge without
// moving it; b and out are references and must outlive the Strip.
struct Strip {
    const Contour& b;
    Point3 p, q;
    std::vector<Triangle>& out;
    void emit(const Point3& v) { out.push_back({p, q, v}); }
    // The points of b strictly between from and to, the shorter way round.
    void fan(int from, int to) {
        const int n = int(b.size()), half = n / 2;
        if (to == from) return;
        // The direction flips when the straight way is longer than half the contour. With n = 10,
        // from = 1 and to = 8, the distance 7 exceeds 5, so i takes 0 and 9 and stops at 8.
        int step = to > from ? 1 : -1;
        if (std::abs(to - from) > half) step = -step;
        for (int i = (from + step + n) % n; i != to; i = (i + step + n) % n) {
            emit(b[size_t(i)]);
            p = b[size_t(i)];
        }
    }
};

}  // namespace

std::vector<Triangle> band_triangles(const Contour& a, const Contour& b) {
    std::vector<Triangle> out;
    if (a.empty() || b.empty()) return out;
    int bi = nearest(b, a[0]);
    Strip s{b, a[0], b[size_t(bi)], out};
    // On entry p is the current point of a and q is b[bi]; on return the same holds for next and
    // b[j]. The fan has to run before q moves to b[j], because its triangles share q, which is
    // then next.
    auto advance = [&](const Point3& next) {
        s.emit(next);
        s.p = s.q;
        s.q = next;
        const int j = nearest(b, next);
        s.fan(bi, j);
        if (j != bi) {
            s.emit(b[size_t(j)]);
            s.p = s.q;
            s.q = b[size_t(j)];
            bi = j;
        } else {
            s.p = s.q;
            s.q = b[size_t(j)];
        }
    };
    for (size_t k = 1; k < a.size(); ++k) advance(a[k]);
    // Closing back to the first point of a.
    s.emit(a[0]);
    s.p = s.q;
    s.q = a[0];
    const int j = nearest(b, a[0]);
    s.fan(bi, j);
    if (j != bi) s.emit(b[size_t(j)]);
    return out;
}

std::string face_text(const Contour& points) {
    std::string out;
    for (size_t i = 0; i < points.size(); ++i)
        out += format_vert(points[i], i + 1 < points.size() ? 1 : 0);
    return out;
}

std::string triangle_text(const Triangle& t) {
    return format_vert(t[0], 1) + format_vert(t[1], 1) + format_vert(t[2], 0);
}

std::string solid_member_text(const std::vector<Contour>& members, size_t k) {
    std::string out;
    if (k >= members.size()) return out;
    // Three members give face 0 and band 0-1, then band 1-2, then face 2. A lone member writes its
    // face here and again in the last branch.
    if (k == 0) out += face_text(members[0]);
    if (k + 1 < members.size()) {
        const Contour& here = members[k];
        const Contour& next = members[k + 1];
        if (!here.empty() && !next.empty()) {
            const bool here_walks = here.size() > next.size();
            for (const Triangle& t :
                 band_triangles(here_walks ? here : next, here_walks ? next : here))
                out += triangle_text(t);
        }
    } else {
        out += face_text(members[k]);
    }
    return out;
}

std::string points_member_text(const Contour& contour) {
    std::string out;
    char line[160];
    // The extra pass repeats the first point to close the outline: 4 points give 5 lines, the last
    // numbered 4.
    for (size_t i = 0; i <= contour.size() && !contour.empty(); ++i) {
        const Point3& p = contour[i % contour.size()];
        std::snprintf(line, sizeof line, "point %d %f %f %f 0 0\n", int(i), double(p[0]),
                      double(p[1]), double(p[2]));
        out += line;
    }
    return out;
}

std::string model_header(const Point3& c) {
    char line[256];
    std::string out = "#MODEL_FILE\n";
    std::snprintf(line, sizeof line, "dimension %f %f %f\n", double(c[0]), double(c[1]),
                  double(c[2]));
    out += line;
    std::snprintf(line, sizeof line, "center %f %f %f\n", double(c[0]), double(c[1]), double(c[2]));
    out += line;
    out += "# object  obj_num  color  thickness  displayed\n";
    out += "# point  point_num  X  Y  Z  marker  label\n";
    return out;
}

std::string model_object_line(int number, int colour) {
    char line[64];
    std::snprintf(line, sizeof line, "object %d %d 1 1\n", number, colour);
    return line;
}

int object_colour(bool by_wave, const int codes[5], int wave, int number) {
    if (by_wave && wave >= 0 && wave < 5) return codes[wave];
    return number % 11 + 1;
}

// A code of 0 counts as free. {4, 0, 0} with three considered becomes {4, 6, 3}; an entry stays 0
// once all four spare codes are taken.
void fill_free_colour_codes(int considered, int codes[5]) {
    considered = std::clamp(considered, 0, 5);
    for (int w = 0; w < considered; ++w) {
        if (codes[w] != 0) continue;
        for (int c : {6, 3, 5, 11}) {
            if (std::find(codes, codes + considered, c) == codes + considered) {
                codes[w] = c;
                break;
            }
        }
    }
}

void wave_color_codes_from_waves(const float* waves, int nw, int codes[5]) {
    std::fill(codes, codes + 5, 0);
    for (int w = 0; w < nw && w < 5; ++w)
        if (waves[w] <= 1.0f) {
            const int fixed[3] = {1, 2, 4};
            for (int k = 0; k < 3; ++k) codes[k] = fixed[k];
            return;
        }
    const int n = std::min(nw, 3);
    // Insertion sort of indices by wavelength, leaving waves untouched. {617, 457, 528} gives the
    // order 1, 2, 0 and so the codes {1, 4, 2}.
    int order[3] = {0, 1, 2};
    for (int i = 1; i < n; ++i)
        for (int k = i; k > 0 && waves[order[k]] < waves[order[k - 1]]; --k)
            std::swap(order[k], order[k - 1]);
    if (n == 3) {
        codes[order[0]] = 4;
        codes[order[1]] = 2;
        codes[order[2]] = 1;
    } else if (n == 2) {
        const float shorter = waves[order[0]], longer = waves[order[1]];
        // The two waves get different codes: 457 and 528 give 4 and 2, 457 and 617 give 4 and 1,
        // 528 and 570 give 2 and 1.
        const bool blue_used = shorter < 500 || shorter >= 592;
        const bool green_used = !blue_used;
        codes[order[0]] = shorter < 500 ? 4 : 2;
        if (longer < 500 && !blue_used)
            codes[order[1]] = 4;
        else if (longer >= 592 || green_used)
            codes[order[1]] = 1;
        else
            codes[order[1]] = 2;
    } else if (n == 1) {
        codes[0] = waves[0] < 500 ? 4 : (waves[0] < 592 ? 2 : 1);
    }
    fill_free_colour_codes(n, codes);
}

}  // namespace shapeassembler
