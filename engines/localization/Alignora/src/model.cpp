// The similarity and affine models with their polynomial, resampling
// through a model and the per-channel calibration fit.
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The four-wide resampling path. Clang refuses the generic four-double
// vectors of the shared maps outside AVX code, so its builds (the fuzz
// targets) take the scalar path, which gives the same bits.
#if defined(__x86_64__) && !defined(__clang__)
#define ALIGNORA_WIDE 1
#else
#define ALIGNORA_WIDE 0
#endif

#include "alignora/alignora.hpp"
#include "solve.hpp"

namespace alignora {

// Zero or less lets imageTransform use the processor's thread count; it reads the value at each
// call.
int& transformThreads() {
    static int value = 0;
    return value;
}

// The identity about the image centre. Slot 3 is a second scale in the affine model but an angle
// in the similarity model, hence 1 or 0; the remaining slots, polynomial included, start at zero.
Model startModel(int nx, int ny, int affine) {
    Model p{};
    p[0] = std::floor(nx * 0.5);
    p[1] = std::floor(ny * 0.5);
    p[2] = 1;
    p[3] = affine ? 1 : 0;
    return p;
}

namespace {

// The maps are written once for a double and for a vector of four doubles,
// with the same operations in the same order, so that both give the same
// bits. Always inlined: a vector argument must not cross a call between
// code built for different instruction sets.
#define ALIGNORA_MAP inline __attribute__((always_inline))

template <typename T>
struct Pair {
    T x, y;
};

// Slots 0 and 1 are the centre, 2 and 3 the diagonal of the matrix, 4 the share of y in x, 5 the
// share of x in y, and 6 and 7 the shift. The similarity model lays out slots 2 to 5 differently,
// so the two kinds of parameters cannot be exchanged.
template <typename T>
ALIGNORA_MAP Pair<T> affineAt(T x, T y, const double* p) {
    const T u = x - p[0], v = y - p[1];
    return {p[0] + p[2] * u + p[4] * v + p[6], p[1] + p[3] * v + p[5] * u + p[7]};
}

// Adds a quadratic correction to an already mapped point, with offsets taken from the unshifted
// centre. The terms run 1, v, v*v, u, u*v, u*u, the order in which fit2dPolySVD writes its
// coefficients, so both have to change together.
template <typename T>
ALIGNORA_MAP Pair<T> polynomialAt(Pair<T> base, const double* p) {
    const T u = base.x - p[0], v = base.y - p[1];
    return {base.x + p[8] + p[9] * v + p[10] * v * v + p[11] * u + p[12] * u * v + p[13] * u * u,
            base.y + p[14] + p[15] * v + p[16] * v * v + p[17] * u + p[18] * u * v + p[19] * u * u};
}

inline AlignoraPoint2D affineMap(double x, double y, const double* p) {
    const Pair<double> q = affineAt(x, y, p);
    return {q.x, q.y};
}

inline AlignoraPoint2D polynomial(AlignoraPoint2D base, const double* p) {
    const Pair<double> q = polynomialAt(Pair<double>{base.x, base.y}, p);
    return {q.x, q.y};
}

// Keeps only the pointer, so the parameters must outlive the map and stay unchanged while rows are
// being computed.
struct Affine {
    const double* p;
    template <typename T>
    ALIGNORA_MAP Pair<T> operator()(T x, T y) const {
        return affineAt(x, y, p);
    }
};

struct AffineHigh {
    const double* p;
    template <typename T>
    ALIGNORA_MAP Pair<T> operator()(T x, T y) const {
        return polynomialAt(affineAt(x, y, p), p);
    }
};

// The similarity map in Cartesian form: the same rotation and scale as the
// polar form, without its atan2 and square root per point.
struct Similarity {
    // The sine and cosine are taken once here, and the values are copies, so later changes to p do
    // not reach the map.
    double cx, cy, sc, ss, tx, ty;
    explicit Similarity(const double* p)
        : cx(p[0]),
          cy(p[1]),
          sc(p[2] * std::cos(p[3])),
          ss(p[2] * std::sin(p[3])),
          tx(p[4]),
          ty(p[5]) {}
    template <typename T>
    ALIGNORA_MAP Pair<T> operator()(T x, T y) const {
        const T u = x - cx, v = y - cy;
        return {cx + tx + (sc * u - ss * v), cy + ty + (ss * u + sc * v)};
    }
};

}  // namespace

// Appends to out without clearing it, as do fradial and changeHigh.
void change(const Points& in, const double* p, Points& out) {
    for (const auto& q : in) out.push_back(affineMap(q.x, q.y, p));
}

// Polar form: scales the radius by p[2] and adds p[3] to the angle. A point one unit right of the
// centre, with scale 2 and a quarter turn, lands two units along y from the centre, before the
// shift.
void fradial(const Points& in, const double* p, Points& out) {
    for (const auto& q : in) {
        const double u = q.x - p[0], v = q.y - p[1];
        const double r = std::sqrt(u * u + v * v), phi = std::atan2(v, u);
        out.push_back({p[0] + p[4] + p[2] * r * std::cos(phi + p[3]),
                       p[1] + p[5] + p[2] * r * std::sin(phi + p[3])});
    }
}

void changeHigh(const Points& in, const double* p, Points& out, int affine) {
    Points base;
    if (affine)
        change(in, p, base);
    else
        fradial(in, p, base);
    for (const auto& q : base) out.push_back(polynomial(q, p));
}

// The inverse turns about the shifted centre c + t: x = (c + t) + inverse(A) * (y - (c + t)) - t.
// The polynomial slots stay zero, so only the base model is inverted.
Model inverseParameters(const double* p, int affine) {
    Model q{};
    if (affine) {
        // Must not be zero. Within the bounds of fitModelToPairs it is at least 0.85 * 0.85 - 0.2
        // * 0.2 = 0.6825.
        const double det = p[2] * p[3] - p[4] * p[5];
        q[0] = p[0] + p[6];
        q[1] = p[1] + p[7];
        q[2] = p[3] / det;
        q[3] = p[2] / det;
        q[4] = -p[4] / det;
        q[5] = -p[5] / det;
        q[6] = -p[6];
        q[7] = -p[7];
    } else {
        q[0] = p[0] + p[4];
        q[1] = p[1] + p[5];
        q[2] = 1 / p[2];
        q[3] = -p[3];
        q[4] = -p[4];
        q[5] = -p[5];
    }
    return q;
}

namespace {

// The Catmull-Rom convolution s1 + t/2 (s2 - s0 + t (2 s0 - 5 s1 + 4 s2 -
// s3 + t (3 (s1 - s2) + s3 - s0))) as its four weights, so that one set of
// weights serves the four rows of a bicubic step.
struct Weights {
    // The weights add up to 1, so a constant area keeps its value. At t = 0 they are 0, 1, 0, 0;
    // at t = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625, which means the result can overshoot
    // the samples.
    double w0, w1, w2, w3;
    explicit Weights(double t) {
        const double t2 = t * t, t3 = t2 * t;
        w0 = 0.5 * (-t + 2 * t2 - t3);
        w1 = 0.5 * (2 - 5 * t2 + 3 * t3);
        w2 = 0.5 * (t + 4 * t2 - 3 * t3);
        w3 = 0.5 * (t3 - t2);
    }
    // Summed from left to right. combine() adds in the same order, and reordering either one can
    // change the last bits.
    double operator()(double s0, double s1, double s2, double s3) const {
        return w0 * s0 + w1 * s1 + w2 * s2 + w3 * s3;
    }
    double operator()(const double* s) const { return (*this)(s[0], s[1], s[2], s[3]); }
};

inline double cubic(double s0, double s1, double s2, double s3, double t) {
    return Weights(t)(s0, s1, s2, s3);
}

}  // namespace

// Runs from s[1] at t = 0 to s[2] at t = 1; the outer samples only shape the curve in between.
double cubicInterpolation(const double s[4], double t) {
    return cubic(s[0], s[1], s[2], s[3], t);
}

// The samples lie row by row: fx interpolates within each of the four rows, then fy between the
// four results.
double bicubicInterpolation(const double s[16], double fx, double fy) {
    const Weights wx(fx), wy(fy);
    return wy(wx(s), wx(s + 4), wx(s + 8), wx(s + 12));
}

namespace {

// Reads the source at any position: zero outside the grid, border samples repeated where the
// neighbourhood reaches over the edge.
double sample(const double* src, int ny, int nx, double xs, double ys) {
    // Written so that a position that is not a number is outside too.
    if (!(xs >= 0 && xs <= nx - 1 && ys >= 0 && ys <= ny - 1)) return 0.0;
    // Non-negative: truncation is floor, and ceil differs only off the grid.
    const int ix0 = int(xs), iy0 = int(ys);
    const double fx = xs - ix0, fy = ys - iy0;
    // On a grid line the step along that axis is left out. This also keeps reads inside the image:
    // at xs = nx - 1 the column ix0 + 1 would not exist.
    const bool onColumn = fx == 0, onRow = fy == 0;
    if (!onColumn && !onRow && ix0 >= 1 && ix0 + 2 < nx && iy0 >= 1 && iy0 + 2 < ny) {
        const double* r0 = src + size_t(iy0 - 1) * nx + (ix0 - 1);
        const Weights wx(fx), wy(fy);
        return wy(wx(r0), wx(r0 + nx), wx(r0 + 2 * size_t(nx)), wx(r0 + 3 * size_t(nx)));
    }
    const int ix1 = onColumn ? ix0 : ix0 + 1, iy1 = onRow ? iy0 : iy0 + 1;
    auto at = [&](int r, int c) { return src[size_t(r) * nx + c]; };
    if (onColumn && onRow) return at(iy0, ix0);
    if (onColumn)
        return cubic(at(std::max(iy0 - 1, 0), ix0), at(iy0, ix0), at(iy1, ix0),
                     at(std::min(iy1 + 1, ny - 1), ix0), fy);
    if (onRow)
        return cubic(at(iy0, std::max(ix0 - 1, 0)), at(iy0, ix0), at(iy0, ix1),
                     at(iy0, std::min(ix1 + 1, nx - 1)), fx);
    const Weights wx(fx), wy(fy);
    double rows[4];
    for (int i = 0; i < 4; ++i) {
        // Near the border the outer row is repeated: with iy0 = 0 the rows are 0, 0, 1, 2. The
        // columns ix0 and ix0 + 1 need no clamp, because xs has a fraction here and is below nx -
        // 1.
        const int r = std::clamp(iy0 - 1 + i, 0, ny - 1);
        rows[i] = wx(at(r, std::max(ix0 - 1, 0)), at(r, ix0), at(r, ix0 + 1),
                     at(r, std::min(ix0 + 2, nx - 1)));
    }
    return wy(rows);
}

#if ALIGNORA_WIDE
// The four weights of Weights for four fractions, one per lane.
__attribute__((target("avx2"))) inline void cubicWeights(__m256d t, __m256d w[4]) {
    const __m256d half = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2), three = _mm256_set1_pd(3),
                  four = _mm256_set1_pd(4), five = _mm256_set1_pd(5);
    const __m256d t2 = _mm256_mul_pd(t, t), t3 = _mm256_mul_pd(t2, t);
    // Zero minus t equals -t bit for bit except at t = 0, which the callers rule out by requiring
    // non-zero fractions.
    const __m256d minusT = _mm256_sub_pd(_mm256_setzero_pd(), t);
    // Multiplications and additions stay separate, since a fused multiply-add rounds once instead
    // of twice and could break the bit match with Weights.
    w[0] = _mm256_mul_pd(half, _mm256_sub_pd(_mm256_add_pd(minusT, _mm256_mul_pd(two, t2)), t3));
    w[1] = _mm256_mul_pd(
        half, _mm256_add_pd(_mm256_sub_pd(two, _mm256_mul_pd(five, t2)), _mm256_mul_pd(three, t3)));
    w[2] = _mm256_mul_pd(
        half, _mm256_sub_pd(_mm256_add_pd(t, _mm256_mul_pd(four, t2)), _mm256_mul_pd(three, t3)));
    w[3] = _mm256_mul_pd(half, _mm256_sub_pd(t3, t2));
}

// Adds row i of four neighbourhoods, given as s[j] = sample j of each
// pixel, to the sum.
__attribute__((target("avx2"))) inline void combine(const __m256d wx[4], __m256d wy, int i,
                                                    __m256d s0, __m256d s1, __m256d s2, __m256d s3,
                                                    __m256d& sum) {
    const __m256d row = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wx[0], s0), _mm256_mul_pd(wx[1], s1)),
                      _mm256_mul_pd(wx[2], s2)),
        _mm256_mul_pd(wx[3], s3));
    const __m256d weighted = _mm256_mul_pd(wy, row);
    // The first row is assigned rather than added to zero, as in the scalar sum; 0 + (-0) would
    // turn a negative zero positive.
    sum = i == 0 ? weighted : _mm256_add_pd(sum, weighted);
}

// Four interior pixels at once, each with both fractions non-zero: the same
// operations in the same order as Weights, lane by lane, so the result is
// bit for bit that of the scalar path.
__attribute__((target("avx2"))) inline void bicubicFour(const double* src, size_t nx, __m256d x,
                                                        __m256d y, double* out) {
    // Truncation serves as floor because interior positions are at least 1.
    const __m128i ix = _mm256_cvttpd_epi32(x), iy = _mm256_cvttpd_epi32(y);
    __m256d wx[4], wy[4];
    cubicWeights(_mm256_sub_pd(x, _mm256_cvtepi32_pd(ix)), wx);
    cubicWeights(_mm256_sub_pd(y, _mm256_cvtepi32_pd(iy)), wy);
    __m256d sum = _mm256_setzero_pd();
    const int cx0 = _mm_cvtsi128_si32(ix), cy0 = _mm_cvtsi128_si32(iy);
    const __m128i run = _mm_add_epi32(_mm_set1_epi32(cx0), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i same =
        _mm_and_si128(_mm_cmpeq_epi32(ix, run), _mm_cmpeq_epi32(iy, _mm_set1_epi32(cy0)));
    // All sixteen bytes set means all four lanes match. A plain shift by 0.3 gives columns such as
    // 10, 11, 12, 13 in one row and comes here; a scale or rotation can skip a column or cross a
    // row and takes the gather below.
    if (_mm_movemask_epi8(same) == 0xffff) {
        // Consecutive columns of one row: sample j of the four pixels lies
        // side by side in the source.
        const double* at = src + size_t(cy0 - 1) * nx + (cx0 - 1);
        for (int i = 0; i < 4; ++i, at += nx)
            combine(wx, wy[i], i, _mm256_loadu_pd(at), _mm256_loadu_pd(at + 1),
                    _mm256_loadu_pd(at + 2), _mm256_loadu_pd(at + 3), sum);
        _mm256_storeu_pd(out, sum);
        return;
    }
    alignas(16) int cx[4], cy[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cx), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(cy), iy);
    const double* at[4];
    for (int k = 0; k < 4; ++k) at[k] = src + size_t(cy[k] - 1) * nx + (cx[k] - 1);
    for (int i = 0; i < 4; ++i) {
        const __m256d r0 = _mm256_loadu_pd(at[0] + i * nx), r1 = _mm256_loadu_pd(at[1] + i * nx),
                      r2 = _mm256_loadu_pd(at[2] + i * nx), r3 = _mm256_loadu_pd(at[3] + i * nx);
        // Transpose the four pixels' rows.
        const __m256d a = _mm256_unpacklo_pd(r0, r1), b = _mm256_unpackhi_pd(r0, r1),
                      c = _mm256_unpacklo_pd(r2, r3), d = _mm256_unpackhi_pd(r2, r3);
        // a holds samples 0 and 2 of the first two pixels and b samples 1 and 3; c and d hold the
        // same for the last two. Selector 0x20 joins the low halves and 0x31 the high halves,
        // giving samples 0, 1, 2, 3 in turn.
        combine(wx, wy[i], i, _mm256_permute2f128_pd(a, c, 0x20),
                _mm256_permute2f128_pd(b, d, 0x20), _mm256_permute2f128_pd(a, c, 0x31),
                _mm256_permute2f128_pd(b, d, 0x31), sum);
    }
    _mm256_storeu_pd(out, sum);
}

bool haveAvx2() {
    static const bool value = __builtin_cpu_supports("avx2");
    return value;
}
#endif

// The limits keep columns ix0 - 1 to ix0 + 2 inside: with nx = 10, xs = 7.9 reads columns 6 to 9.
// The range tests come first because a position that is not a number fails them, and the
// conversion to int is then not reached.
inline bool interior(double xs, double ys, int ny, int nx) {
    return xs >= 1 && xs < nx - 2 && ys >= 1 && ys < ny - 2 && xs != double(int(xs)) &&
           ys != double(int(ys));
}

// Has no bounds checks of its own; call it only where interior() holds.
inline double interiorSample(const double* src, size_t nx, double xs, double ys) {
    const int ix0 = int(xs), iy0 = int(ys);
    const double* r0 = src + size_t(iy0 - 1) * nx + (ix0 - 1);
    const Weights wx(xs - ix0), wy(ys - iy0);
    return wy(wx(r0), wx(r0 + nx), wx(r0 + 2 * nx), wx(r0 + 3 * nx));
}

#if ALIGNORA_WIDE
// The vector extension supplies the arithmetic operators, which lets the map templates take four
// points as if they were one number.
typedef double Four __attribute__((vector_size(32)));

// Columns from 0 in steps of four while four remain; returns the first
// column left.
template <typename Map>
__attribute__((target("avx2"))) int wideRow(const double* src, int ny, int nx, const Map& map,
                                            int r, double* out) {
    const Four lanes = {0, 1, 2, 3}, row = {double(r), double(r), double(r), double(r)};
    // The same limits as in interior(); the two tests have to agree.
    const __m256d one = _mm256_set1_pd(1), xEnd = _mm256_set1_pd(nx - 2),
                  yEnd = _mm256_set1_pd(ny - 2);
    int c = 0;
    for (; c + 4 <= nx; c += 4) {
        const Pair<Four> q = map(double(c) + lanes, row);
        const __m256d x = q.x, y = q.y;
        // Ordered comparisons are false for a value that is not a number, so such a lane sends its
        // group to the scalar code below.
        const __m256d inside = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(x, one, _CMP_GE_OQ), _mm256_cmp_pd(x, xEnd, _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(y, one, _CMP_GE_OQ), _mm256_cmp_pd(y, yEnd, _CMP_LT_OQ)));
        const __m256d fractional = _mm256_and_pd(
            _mm256_cmp_pd(x, _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                          _CMP_NEQ_OQ),
            _mm256_cmp_pd(y, _mm256_round_pd(y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                          _CMP_NEQ_OQ));
        // One lane that fails sends all four pixels through the scalar choice, the same one
        // transformRows makes, so the grouping does not show in the result.
        if (_mm256_movemask_pd(_mm256_and_pd(inside, fractional)) == 0xf) {
            bicubicFour(src, size_t(nx), x, y, out + c);
            continue;
        }
        alignas(32) double xs[4], ys[4];
        _mm256_store_pd(xs, x);
        _mm256_store_pd(ys, y);
        for (int k = 0; k < 4; ++k)
            out[c + k] = interior(xs[k], ys[k], ny, nx)
                             ? interiorSample(src, size_t(nx), xs[k], ys[k])
                             : sample(src, ny, nx, xs[k], ys[k]);
    }
    return c;
}
#endif

}  // namespace

// One destination row per call; pixels whose 4 x 4 neighbourhood lies inside
// the source with both fractions non-zero take the fast path, four at a time
// where the processor allows, the others go through sample().
template <typename Map>
void transformRows(const double* src, int ny, int nx, const Map& map, double* dst, int from,
                   int to) {
#if ALIGNORA_WIDE
    // Asked at run time, because only the marked functions are built for AVX2 and the rest must
    // run on processors without it.
    const bool wide = haveAvx2();
#endif
    // Writes nothing but rows from up to, not including, to, so threads with separate ranges can
    // share dst without a lock.
    for (int r = from; r < to; ++r) {
        double* out = dst + size_t(r) * nx;
        int c = 0;
#if ALIGNORA_WIDE
        if (wide) c = wideRow(src, ny, nx, map, r, out);
#endif
        // Picks up the last nx % 4 columns after the wide path, or the whole row without it.
        for (; c < nx; ++c) {
            // The map leads from destination to source: each destination pixel asks where its
            // value comes from, which leaves no holes when the image is enlarged.
            const Pair<double> q = map(double(c), double(r));
            out[c] = interior(q.x, q.y, ny, nx) ? interiorSample(src, size_t(nx), q.x, q.y)
                                                : sample(src, ny, nx, q.x, q.y);
        }
    }
}

namespace {

// Workers kept for the life of the process. A run hands out blocks of rows
// to whoever comes free, the caller included, and returns once every block
// is done and no worker still holds the job: a worker the machine's load
// has not yet scheduled is not waited for.
class RowPool {
  public:
    template <typename Rows>
    void run(int threads, int rows, const Rows& work) {
        // One run at a time, since there is a single job slot. The work must not call run()
        // itself, as this mutex is not recursive.
        std::lock_guard<std::mutex> one(runLock_);
        // About eight blocks per thread, held between 4 and 32 rows, so a slow thread delays the
        // end by little. With 4 threads, 200 rows give blocks of 6.
        const int block = std::max(4, std::min(32, rows / (threads * 8)));
        // The job lives on this stack frame and points at the caller's work, which is why run()
        // may not return while a worker still uses it. The captureless lambda restores the type
        // behind the plain pointer.
        Job job{
            [](const void* ctx, int from, int to) { (*static_cast<const Rows*>(ctx))(from, to); },
            &work, rows, block};
        {
            std::lock_guard<std::mutex> lock(lock_);
            // The pool only grows: workers from earlier runs are reused and only the shortfall is
            // started.
            while (spawned_ < threads - 1) {
                std::thread(&RowPool::serve, this).detach();
                ++spawned_;
            }
            job_ = &job;
            // An earlier run may have left more workers than this one wants; the seats limit how
            // many may join.
            seats_ = threads - 1;
            ++generation_;
        }
        wake_.notify_all();
        job.take();
        std::unique_lock<std::mutex> lock(lock_);
        // Cleared before the wait, so a worker that wakes late finds no job and does not touch the
        // stack frame. Those already in are counted by active_, and the wait lets them finish
        // their blocks.
        job_ = nullptr;
        done_.wait(lock, [this] { return active_ == 0; });
    }

  private:
    struct Job {
        void (*call)(const void*, int, int);
        const void* context;
        int rows, block;
        std::atomic<int> next{0};
        void take() {
            // Each fetch_add claims a separate block. With 50 rows in blocks of 32, the claims are
            // 0 to 32 and 32 to 50, and the next one starts at 64 and ends the loop.
            for (int from; (from = next.fetch_add(block)) < rows;)
                call(context, from, std::min(rows, from + block));
        }
    };

    void serve() {
        // Zero is the count before the first run, so a newly started worker sees the current run
        // as new and does not miss it.
        unsigned long seen = 0;
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (!job_ || seats_ == 0) continue;
            --seats_;
            Job* job = job_;
            // Raised under the lock together with reading job_. From here until the decrement
            // below run() cannot return, so the job stays valid while the lock is released.
            ++active_;
            lock.unlock();
            job->take();
            lock.lock();
            if (--active_ == 0) done_.notify_all();
        }
    }

    // runLock_ is taken before lock_, and lock_ guards all the plain fields below. The block
    // counter inside the job is atomic and needs neither.
    std::mutex runLock_, lock_;
    std::condition_variable wake_, done_;
    Job* job_ = nullptr;
    int spawned_ = 0, seats_ = 0, active_ = 0;
    unsigned long generation_ = 0;
};

// Never destroyed: its detached workers may still wait on it at exit.
RowPool& rowPool() {
    static RowPool* pool = new RowPool;
    return *pool;
}

}  // namespace

// Fills dst with the source values found at the mapped positions. src and dst must not overlap,
// since each pixel reads neighbouring source rows that may already have been written. polynomialOn
// counts only together with affine.
void imageTransform(const double* src, const double* p, int ny, int nx, int affine,
                    int polynomialOn, double* dst) {
    const Similarity similarity(p);
    const Affine affineOnly{p};
    const AffineHigh affineHigh{p};
    auto rows = [&](int from, int to) {
        if (!affine)
            transformRows(src, ny, nx, similarity, dst, from, to);
        else if (polynomialOn)
            transformRows(src, ny, nx, affineHigh, dst, from, to);
        else
            transformRows(src, ny, nx, affineOnly, dst, from, to);
    };
    int threads = transformThreads();
    // hardware_concurrency() may return 0 when the count is unknown.
    if (threads <= 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // At least 16 rows per thread: an image of 100 rows uses no more than 6, and one below 32 rows
    // stays on the calling thread.
    threads = std::min(threads, std::max(1, ny / 16));
    if (threads <= 1) {
        rows(0, ny);
        return;
    }
    rowPool().run(threads, ny, rows);
}

// Pairs points by index and sets err1 to the mean distance and err2 to its standard deviation,
// both over the middle of the sorted distances so that a few false pairs weigh little. With 20
// pairs, indices 2 to 18 are kept.
void calculateError(const Points& reference, const Points& mapped, double& err1, double& err2) {
    const size_t n = std::min(reference.size(), mapped.size());
    std::vector<double> d(n);
    for (size_t k = 0; k < n; ++k)
        d[k] = std::hypot(reference[k].x - mapped[k].x, reference[k].y - mapped[k].y);
    std::sort(d.begin(), d.end());
    const long lo = long(std::ceil(0.1 * double(n))), hi = long(std::floor(0.9 * double(n)));
    double sum = 0;
    for (long k = lo; k <= hi; ++k) sum += d[k];
    err1 = sum / double(hi - lo + 1);
    double var = 0;
    for (long k = lo; k <= hi; ++k) var += (d[k] - err1) * (d[k] - err1);
    // hi - lo is one less than the number of kept distances, the divisor of a sample deviation.
    err2 = std::sqrt(var / double(hi - lo));
}

namespace {

// Carries the point lists through the solver's untyped pointer. It borrows them, so they must
// outlive the solve.
struct PairData {
    int affine;
    const Points* reference;
    const Points* target;
};

// Solver callback: residual k is the distance between reference point k mapped by the trial
// parameters x and target point k.
void pairResiduals(int* m, int*, double* x, double* f, void* data) {
    const PairData& d = *static_cast<PairData*>(data);
    const Similarity similarity(x);
    for (int k = 0; k < *m; ++k) {
        const AlignoraPoint2D& b = (*d.reference)[k];
        const Pair<double> q = d.affine ? affineAt(b.x, b.y, x) : similarity(b.x, b.y);
        f[k] = std::hypot(q.x - (*d.target)[k].x, q.y - (*d.target)[k].y);
    }
}

Points mapBase(const Points& in, const double* p, int affine) {
    Points out;
    if (affine)
        change(in, p, out);
    else
        fradial(in, p, out);
    return out;
}

}  // namespace

// Fits the parameters that map b onto c, with p as both start and result. c needs at least as many
// points as b. Only the first 8 or 6 slots take part, so the polynomial is left alone.
int fitModelToPairs(const Points& b, const Points& c, int ny, int nx, int affine, double* p) {
    const int n = affine ? 8 : 6;
    const int m = int(b.size());
    double lower[8], upper[8];
    // The centre may move within the middle fifth of the image, for nx = 512 from 204.8 to 307.2,
    // and the shift by 50 pixels either way.
    lower[0] = 0.4 * nx, upper[0] = 0.6 * nx;
    lower[1] = 0.4 * ny, upper[1] = 0.6 * ny;
    lower[2] = 0.85, upper[2] = 1.2;
    if (affine) {
        lower[3] = 0.85, upper[3] = 1.2;
        lower[4] = lower[5] = -0.2, upper[4] = upper[5] = 0.2;
        lower[6] = lower[7] = -50, upper[6] = upper[7] = 50;
    } else {
        lower[3] = -0.2, upper[3] = 0.2;
        lower[4] = lower[5] = -50, upper[4] = upper[5] = 50;
    }
    PairData data{affine, &b, &c};
    return solveBounded(pairResiduals, p, lower, upper, n, m, &data);
}

// One refinement step. Without correspondences it returns with p and both errors as they were,
// which performCalibrationPerChannel sees as an unchanged model.
void fittingProcess(const double* working, const double* reference, int ny, int nx, int affine,
                    double* p, double& err1, double& err2) {
    Points a, b;
    findCorrespondencePoint(working, reference, ny, nx, a, b);
    if (a.empty()) return;
    // working is the target resampled through p, so mapping its points by p gives their positions
    // in the target itself. The new fit then leads from reference to target, the direction
    // imageTransform needs.
    Points c = mapBase(a, p, affine);
    const double p3Start = affine ? 1.0 : 0.0;
    // The direction filter runs only once both p[2] and p[3] have left their start values.
    if (!(p[2] == 1 || p[3] == p3Start)) {
        Points keptB, keptC;
        for (size_t k = 0; k < a.size(); ++k) {
            const double alpha = std::atan2(b[k].y - c[k].y, b[k].x - c[k].x);
            const double beta = std::atan2(a[k].y - c[k].y, a[k].x - c[k].x);
            const double diff = std::fabs(alpha - beta);
            // Seen from c, the directions to a and b must agree within 0.25 radians. The second
            // test, 2 pi - 0.25, catches the wrap of atan2: 3.1 and -3.1 differ by 6.2 but are
            // only about 0.08 apart.
            if (diff <= 0.25 || diff >= 6.033185307179586) {
                keptB.push_back(b[k]);
                keptC.push_back(c[k]);
            }
        }
        b.swap(keptB);
        c.swap(keptC);
    }
    if (b.empty()) return;
    if (fitModelToPairs(b, c, ny, nx, affine, p) != 0) return;
    // The target positions go back through the inverse, so the errors are measured in reference
    // pixels.
    const Model q = inverseParameters(p, affine);
    const Points d = mapBase(c, q.data(), affine);
    calculateError(b, d, err1, err2);
}

// Least squares fit of z by a polynomial in x and y through the pseudo-inverse. Any non-zero
// return leaves coefficients untouched.
int fit2dPolySVD(const double* x, const double* y, const double* z, int order, double* coefficients,
                 int n, int count) {
    if (n < 1) return 1;
    double sx = 0, sy = 0, sz = 0;
    for (int k = 0; k < n; ++k) {
        sx = std::max(sx, std::fabs(x[k]));
        sy = std::max(sy, std::fabs(y[k]));
        sz = std::max(sz, std::fabs(z[k]));
    }
    // The scaling below divides by these maxima. An all-zero z also ends here, so the caller must
    // have set the coefficients to zero beforehand.
    if (sx == 0 || sy == 0 || sz == 0) return 1;
    std::vector<int> px, py;
    // For order 2 the terms are 1, y, y*y, x, x*y, x*x, which is the layout polynomialAt reads.
    for (int i = 0; i <= order; ++i)
        for (int j = 0; j <= order - i; ++j) px.push_back(i), py.push_back(j);
    const int terms = int(px.size());
    if (terms != count) return 1;
    std::vector<double> a(size_t(n) * terms), zn(n);
    for (int k = 0; k < n; ++k) {
        zn[k] = z[k] / sz;
        for (int t = 0; t < terms; ++t)
            a[size_t(k) * terms + t] = std::pow(x[k] / sx, px[t]) * std::pow(y[k] / sy, py[t]);
    }
    const int ns = std::min(n, terms);
    // The full n x n matrix u makes memory grow with the square of the point count: 1000 points
    // take 8 MB.
    std::vector<double> u(size_t(n) * n), s(ns), vt(size_t(terms) * terms), superb(terms);
    const int info = LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'A', 'A', n, terms, a.data(), terms, s.data(),
                                    u.data(), n, vt.data(), terms, superb.data());
    if (info > 0) {
        std::fputs("The algorithm computing SVD failed to converge.\n", stderr);
        return info;
    }
    if (info < 0) return info;
    // For order 2 this is the square root of the double epsilon, about 1.5e-8. Smaller singular
    // values get 0 instead of a huge reciprocal, so terms the points cannot determine, as when all
    // lie on one line, do not blow up.
    const double tol = std::pow(2.220446049250313e-16, 1.0 / order);
    // S+ is terms x n with 1/s on its diagonal.
    std::vector<double> splus(size_t(terms) * n, 0.0);
    for (int k = 0; k < ns; ++k) splus[size_t(k) * n + k] = std::fabs(s[k]) >= tol ? 1 / s[k] : 0;
    std::vector<double> utz(n), w(terms), c(terms);
    // The three products form c = V * S+ * transposed(U) * z, from right to left so that each step
    // yields just one column.
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, n, 1, n, 1.0, u.data(), n, zn.data(), 1,
                0.0, utz.data(), 1);
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, terms, 1, n, 1.0, splus.data(), n,
                utz.data(), 1, 0.0, w.data(), 1);
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, terms, 1, terms, 1.0, vt.data(), terms,
                w.data(), 1, 0.0, c.data(), 1);
    // Undoes the scaling: with sx = 200 and sz = 0.5, the x*x coefficient is c * 0.5 / 40000.
    for (int t = 0; t < terms; ++t)
        coefficients[t] = c[t] * sz / (std::pow(sx, px[t]) * std::pow(sy, py[t]));
    return 0;
}

// Fits what the base model leaves over: the offsets between the positions it predicts in the
// target and those fitPoint finds there.
void fittingProcessHighOrder(const double* target, const double* reference, int ny, int nx,
                             int affine, double* p, double& err1, double& err2) {
    Points a, b;
    findCorrespondencePoint(target, reference, ny, nx, a, b);
    if (a.empty()) return;
    const Points e = mapBase(b, p, affine);
    Points f, g;
    for (const auto& q : e) {
        double row, column;
        // Points keep the column in x and the row in y, while fitPoint takes and returns the row
        // first.
        const int seedRow = int(std::floor(q.y + 0.5)), seedColumn = int(std::floor(q.x + 0.5));
        if (seedRow < 0 || seedRow >= ny || seedColumn < 0 || seedColumn >= nx) continue;
        if (fitPoint(target, ny, nx, seedRow, seedColumn, row, column) != 0) continue;
        f.push_back({column, row});
        g.push_back(q);
    }
    if (f.empty()) return;
    const int m = int(f.size());
    std::vector<double> dx(m), dy(m), xs(m), ys(m);
    for (int k = 0; k < m; ++k) {
        dx[k] = f[k].x - g[k].x;
        dy[k] = f[k].y - g[k].y;
        // An offset of 0.8 pixels or more counts as no correction; the point itself stays in the
        // fit, and x and y are judged separately.
        if (std::fabs(dx[k]) >= 0.8) dx[k] = 0;
        if (std::fabs(dy[k]) >= 0.8) dy[k] = 0;
        // Relative to the centre, the same offsets from which polynomialAt computes its terms.
        xs[k] = g[k].x - p[0];
        ys[k] = g[k].y - p[1];
    }
    // Has to come before the fits, so that an axis whose fit gives up ends with no correction
    // rather than old coefficients.
    std::fill(p + 8, p + 20, 0.0);
    fit2dPolySVD(xs.data(), ys.data(), dx.data(), 2, p + 8, m, 6);
    fit2dPolySVD(xs.data(), ys.data(), dy.data(), 2, p + 14, m, 6);
    std::vector<double> resampled(size_t(nx) * ny);
    imageTransform(target, p, ny, nx, affine, 1, resampled.data());
    Points a2, b2;
    findCorrespondencePoint(resampled.data(), reference, ny, nx, a2, b2);
    if (!a2.empty()) calculateError(a2, b2, err1, err2);
}

// Repeats fittingProcess, each time on the target resampled through the latest model, and returns
// the pass with the smallest mean error. p must have room for kModelParameters values.
void performCalibrationPerChannel(const double* target, const double* reference, int ny, int nx,
                                  int iterations, double maxResidual, int affine, int highOrder,
                                  double* p, double& err1, double& err2) {
    struct Step {
        Model p;
        double err1, err2;
    };
    std::vector<Step> history;
    std::vector<double> working(target, target + size_t(nx) * ny);
    for (int remaining = iterations;; --remaining) {
        std::printf("Iteration %d\n", remaining);
        std::fflush(stdout);
        Model kept;
        std::copy(p, p + kModelParameters, kept.begin());
        fittingProcess(working.data(), reference, ny, nx, affine, p, err1, err2);
        Step step;
        std::copy(p, p + kModelParameters, step.p.begin());
        step.err1 = err1;
        step.err2 = err2;
        history.push_back(step);
        // An unchanged model would only produce the same resampled image again.
        if (std::equal(kept.begin(), kept.end(), p)) break;
        if (maxResidual > err1) break;
        // Tested after the pass, so iterations of 0 or 1 still run one pass.
        if (remaining <= 1) break;
        // Resamples the original target, not the previous working image, so interpolation blur
        // does not build up over the passes.
        imageTransform(target, p, ny, nx, affine, 0, working.data());
    }
    // The last pass need not be the best one; on a tie the earlier one is kept.
    size_t best = 0;
    for (size_t k = 1; k < history.size(); ++k)
        if (history[k].err1 < history[best].err1) best = k;
    std::copy(history[best].p.begin(), history[best].p.end(), p);
    err1 = history[best].err1;
    err2 = history[best].err2;
    // Runs after the best model is back in p, because the correction is fitted on top of it.
    if (highOrder) fittingProcessHighOrder(target, reference, ny, nx, affine, p, err1, err2);
}

}  // namespace alignora
