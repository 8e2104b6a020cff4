// Point arrays: reading, generating, measuring, thinning and scaling.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "nn/nn.h"
#include "points_internal.h"

namespace {

// Passes points around in malloc'd arrays that belong to the caller: reading and generating hand
// back a new block with its count, while thinning frees the block it was given and stores the
// replacement through the same pointer. points_getrange supplies the bounds for thinning by grid
// and for scaling, and takes a NaN bound as a request to compute it. A NaN x or y marks a point
// without a position, which thinning leaves out of its averages. Failed allocations go to nn_quit,
// and the code after it relies on it not returning.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

point* alloc_points(size_t n) {
    // malloc(0) may return null, which would pass for a lack of memory, so an empty array still
    // gets room for one point.
    point* p = static_cast<point*>(std::malloc(sizeof(point) * (n ? n : 1)));
    if (!p) nn_quit("out of memory\n");
    return p;
}

// Appends p to a growing array (capacity doubled when full).
void append(point** array, int* n, int* capacity, const point& p) {
    // Doubling needs a positive starting capacity, since 0 would stay 0; the callers start at
    // 1024, so the 1025th point grows the block to 2048.
    if (*n == *capacity) {
        *capacity *= 2;
        point* grown = static_cast<point*>(std::realloc(*array, sizeof(point) * size_t(*capacity)));
        if (!grown) nn_quit("out of memory\n");
        *array = grown;
    }
    (*array)[(*n)++] = p;
}

}  // namespace

extern "C" {

// Returns 1 if the token starts with a number, so "12abc" gives 12 and a trailing newline does no
// harm; otherwise it returns 0 and stores NaN.
int str2double(char* token, double* value) {
    if (!token) {
        *value = kNaN;
        return 0;
    }
    char* end = nullptr;
    *value = std::strtod(token, &end);
    if (end == token) {
        *value = kNaN;
        return 0;
    }
    return 1;
}

void points_read(char* fname, int dim, int* n, point** points) {
    *n = 0;
    *points = nullptr;
    if (dim != 2 && dim != 3) return;
    // A null name, "stdin" and "-" all select standard input, which is left open at the end; a
    // named file is closed here.
    bool console = !fname || std::strcmp(fname, "stdin") == 0 || std::strcmp(fname, "-") == 0;
    FILE* f = console ? stdin : std::fopen(fname, "r");
    if (!f) nn_quit("%s: %s\n", fname, std::strerror(errno));
    points_read_stream(f, dim, n, points);
    if (!console && std::fclose(f) != 0) nn_quit("%s: %s\n", fname, std::strerror(errno));
}

void points_getrange(int n, point points[], double zoom, double* xmin, double* xmax, double* ymin,
                     double* ymax) {
    // The requests must be noted before the seeds below overwrite the NaNs. A null pointer or a
    // bound that already holds a number is left alone.
    bool fxmin = xmin && std::isnan(*xmin);
    bool fxmax = xmax && std::isnan(*xmax);
    bool fymin = ymin && std::isnan(*ymin);
    bool fymax = ymax && std::isnan(*ymax);
    if (fxmin) *xmin = kMax;
    if (fxmax) *xmax = -kMax;
    if (fymin) *ymin = kMax;
    if (fymax) *ymax = -kMax;
    // Comparisons with NaN are false, so NaN coordinates never move a bound.
    for (int i = 0; i < n; ++i) {
        const point& p = points[i];
        if (fxmin && p.x < *xmin) *xmin = p.x;
        if (fxmax && p.x > *xmax) *xmax = p.x;
        if (fymin && p.y < *ymin) *ymin = p.y;
        if (fymax && p.y > *ymax) *ymax = p.y;
    }
    if (std::isnan(zoom) || zoom <= 0 || zoom == 1) return;
    // Zoom widens or narrows an axis about its middle, and only if both its ends were computed
    // here: 0 to 10 with zoom 2 has middle 5 and half-width 10, giving -5 to 15.
    if (fxmin && fxmax) {
        double mid = (*xmin + *xmax) / 2.0, half = (*xmax - *xmin) / 2.0 * zoom;
        *xmin = mid - half;
        *xmax = mid + half;
    }
    if (fymin && fymax) {
        double mid = (*ymin + *ymax) / 2.0, half = (*ymax - *ymin) / 2.0 * zoom;
        *ymin = mid - half;
        *ymax = mid + half;
    }
}

// Fills a grid row by row from ymin, with x running fastest; z stays 0 from calloc.
void points_generate(double xmin, double xmax, double ymin, double ymax, int nx, int ny, int* nout,
                     point** pout) {
    if (nx < 1 || ny < 1) {
        *nout = 0;
        *pout = nullptr;
        return;
    }
    *nout = nx * ny;
    *pout = static_cast<point*>(std::calloc(size_t(*nout), sizeof(point)));
    if (!*pout) nn_quit("out of memory\n");
    double stepx, x0, stepy, y0;
    if (nx > 1) {
        // Both ends are included, so 5 nodes from 0 to 100 lie 25 apart. A single node has no step
        // and goes to the middle of the range instead.
        stepx = (xmax - xmin) / (nx - 1);
        x0 = xmin;
    } else {
        stepx = 0;
        x0 = (xmin + xmax) / 2.0;
    }
    if (ny > 1) {
        stepy = (ymax - ymin) / (ny - 1);
        y0 = ymin;
    } else {
        stepy = 0;
        y0 = (ymin + ymax) / 2.0;
    }
    point* p = *pout;
    double y = y0;
    for (int j = 0; j < ny; ++j, y += stepy) {
        double x = x0;
        for (int i = 0; i < nx; ++i, x += stepx, ++p) {
            p->x = x;
            p->y = y;
        }
    }
}

// Replaces runs of consecutive points by their means, z included. A run is limited by the length
// of the path through its points, not by the distance from its first point.
void points_thinlin(int* nin, point** pin, double rmax) {
    int capacity = 1024;
    int nout = 0;
    point* out = alloc_points(size_t(capacity));
    bool open = false;
    double sx = 0, sy = 0, sz = 0, dist = 0;
    int count = 0;
    point last{};
    // Does nothing without an open run, so several NaN points in a row cannot cause a division by
    // a zero count.
    auto close = [&]() {
        if (!open) return;
        append(&out, &nout, &capacity, point{sx / count, sy / count, sz / count});
        open = false;
    };
    for (int i = 0; i < *nin; ++i) {
        const point& p = (*pin)[i];
        if (std::isnan(p.x) || std::isnan(p.y)) {
            close();
            continue;
        }
        if (!open) {
            open = true;
            sx = p.x;
            sy = p.y;
            sz = p.z;
            count = 1;
            dist = 0;
            last = p;
            continue;
        }
        double d = std::hypot(p.x - last.x, p.y - last.y);
        // With rmax 5 and points 2 apart, the path grows to 2 and then 4; the next step would make
        // it 6 and closes the run.
        if (dist + d <= rmax) {
            sx += p.x;
            sy += p.y;
            sz += p.z;
            count++;
            dist += d;
            last = p;
        } else {
            close();
        }
    }
    std::free(*pin);
    *pin = out;
    *nin = nout;
}

// Averages the points that share a cell of an nx by ny grid over their bounds. The result follows
// cell order, not input order, and empty cells give no point.
void points_thingrid(int* nin, point** pin, int nx, int ny) {
    if (nn_verbose) std::fprintf(stderr, "thinned: %d points -> ", *nin);
    if (nx < 1 || ny < 1) {
        std::free(*pin);
        *pin = nullptr;
        *nin = 0;
        if (nn_verbose) std::fprintf(stderr, "0 points");
        return;
    }
    double xmin = kNaN, xmax = kNaN, ymin = kNaN, ymax = kNaN;
    points_getrange(*nin, *pin, 0, &xmin, &xmax, &ymin, &ymax);
    double sx = nx > 1 ? (xmax - xmin) / nx : 0;
    double sy = ny > 1 ? (ymax - ymin) / ny : 0;
    // Index of a coordinate on one axis; 0 for a zero cell size.
    auto cell = [](double v, double vmin, double size, int count) {
        if (count == 1 || size == 0) return 0;
        double f = (v - vmin) / size;
        // A quotient within 1e-15 of a whole number is taken as that number, so rounding just
        // below a cell border does not drop the point into the lower cell.
        double r = std::nearbyint(f);
        int i = std::fabs(r - f) < 1e-15 ? int(r) : int(std::floor(f));
        // The largest coordinate falls on the far border and belongs to the last cell: over 0 to
        // 10 with 5 cells of size 2, 10 gives 5 and becomes 4, while 3 gives 1.5 and cell 1.
        return i == count ? count - 1 : i;
    };
    size_t ncells = size_t(nx) * size_t(ny);
    double* sums = static_cast<double*>(std::calloc(ncells * 3, sizeof(double)));
    int* counts = static_cast<int*>(std::calloc(ncells, sizeof(int)));
    if (!sums || !counts) nn_quit("out of memory\n");
    for (int k = 0; k < *nin; ++k) {
        const point& p = (*pin)[k];
        // A coordinate that is not a number has no cell.
        if (std::isnan(p.x) || std::isnan(p.y)) continue;
        size_t c = size_t(cell(p.y, ymin, sy, ny)) * size_t(nx) + size_t(cell(p.x, xmin, sx, nx));
        sums[3 * c] += p.x;
        sums[3 * c + 1] += p.y;
        sums[3 * c + 2] += p.z;
        counts[c]++;
    }
    int nout = 0;
    for (size_t c = 0; c < ncells; ++c) nout += counts[c] > 0;
    point* out = alloc_points(size_t(nout));
    int k = 0;
    for (size_t c = 0; c < ncells; ++c) {
        if (!counts[c]) continue;
        out[k++] = {sums[3 * c] / counts[c], sums[3 * c + 1] / counts[c],
                    sums[3 * c + 2] / counts[c]};
    }
    std::free(sums);
    std::free(counts);
    if (nn_verbose) std::fprintf(stderr, "%d points\n", nout);
    std::free(*pin);
    *pin = out;
    *nin = nout;
}

// Divides y by the ratio of the y extent to the x extent, making both equal, and returns that
// ratio so points_scale can apply it to other points. For x 0 to 10 and y 0 to 5 it is 0.5, and y
// becomes 0 to 10. A zero extent returns NaN and changes nothing.
double points_scaletosquare(int n, point* points) {
    if (n <= 0) return kNaN;
    double xmin = kNaN, xmax = kNaN, ymin = kNaN, ymax = kNaN;
    points_getrange(n, points, 0, &xmin, &xmax, &ymin, &ymax);
    if (xmax == xmin || ymax == ymin) return kNaN;
    double k = (ymax - ymin) / (xmax - xmin);
    for (int i = 0; i < n; ++i) points[i].y /= k;
    return k;
}

void points_scale(int n, point* points, double k) {
    for (int i = 0; i < n; ++i) points[i].y /= k;
}

int compare_int(const void* a, const void* b) {
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    // Compared rather than subtracted, because the difference of two distant ints can overflow.
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // extern "C"

void points_read_stream(FILE* f, int dim, int* n, point** points) {
    *n = 0;
    *points = nullptr;
    if (dim != 2 && dim != 3) return;
    int capacity = 1024;
    point* array = alloc_points(size_t(capacity));
    char buf[1024];
    const char* separators = " ,;\t";
    while (std::fgets(buf, sizeof buf, f)) {
        if (buf[0] == '#') continue;
        char* save = nullptr;
        point p{};
        // A line lacking a readable coordinate is skipped whole. Adjacent separators count as one,
        // so "1,,2" reads as 1 and 2.
        if (!str2double(strtok_r(buf, separators, &save), &p.x)) continue;
        if (!str2double(strtok_r(nullptr, separators, &save), &p.y)) continue;
        if (dim == 2)
            p.z = kNaN;
        else if (!str2double(strtok_r(nullptr, separators, &save), &p.z))
            continue;
        append(&array, n, &capacity, p);
    }
    if (*n == 0) {
        std::free(array);
        return;
    }
    *points = static_cast<point*>(std::realloc(array, sizeof(point) * size_t(*n)));
    // A failed shrink leaves the old block valid, so that block is returned.
    if (!*points) *points = array;
}
