// The 3D Fourier filter: real 2D transforms per plane, complex transforms
// along Z per (kx, ky) column with wrap-around padding, a radial table lookup.
// The three loops are static block splits; every value is computed the same
// way whatever the thread count, so results do not depend on it.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifndef VELQUOR_SERIAL
#include <omp.h>
#endif

#include "fft_bindings.h"
#include "velquor/decon_engine.hpp"

namespace velquor {

namespace {

// The FFT set-ups come from a C interface and are released with free, so the default delete would
// be wrong for them.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Process-wide cache of the padding weights, frequency tables and FFT set-ups.
struct FilterCache {
    // The values -1 can match no valid request, so the first call builds the cache.
    int nx = -1, ny = -1, nz = -1, nu = -1, wrap = -1;
    float du = -1;
    std::vector<float> first_weights, last_weights;  // A, B (entries Z .. Nu - 1)
    std::vector<float> kx2, ky2;
    std::unique_ptr<float, FreeDeleter> plane_setup;
    std::unique_ptr<FFTComplex32, FreeDeleter> column_setup;

    // The padding switch is part of the key: the weights depend on it.
    bool matches(int x, int y, int z, int u, float step, int w) const {
        return x == nx && y == ny && z == nz && u == nu && step == du && w == wrap;
    }
    // Clearing one part of the key is enough, because filt3d rejects nu < nz before it asks for a
    // match.
    void invalidate() { nu = -1; }
};

// There is no lock: filt3d calls must not overlap, since one may rebuild what the other is using.
// The worker threads inside a call only read it.
FilterCache cache;

// Volumes from this size on use threads; 32 x 32 x 8 is exactly the limit and runs in parallel.
constexpr std::size_t kParallelVoxels = 8192;

// Rebuilds the cache for a key; 0, or -1 after the message.
int rebuild_cache(int nx, int ny, int nz, int nu, float du, int wrap, const char* situation) {
    // The key is made invalid first and `nu` is set last, so a rebuild that fails halfway never
    // matches and the next call starts over.
    cache.invalidate();
    cache.plane_setup.reset();
    cache.column_setup.reset();
    try {
        cache.first_weights.assign(std::size_t(nu), 0.0f);
        cache.last_weights.assign(std::size_t(nu), 0.0f);
        cache.kx2.assign(std::size_t(nx), 0.0f);
        cache.ky2.assign(std::size_t(ny), 0.0f);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "velquor: unable to allocate memory. Quitting...\n");
        return -1;
    }
    if (nu > nz && wrap) {
        // The padding planes lead from the last plane back to the first, because the transform
        // along Z wraps around. With nz = 4 and nu = 7 the step is 0.25: the first plane's weights
        // are 0.25, 0.5, 0.75 and the last plane's 0.75, 0.5, 0.25. Without wrapping both lists
        // stay 0, which pads with zeros.
        float step = 1.0f / float(nu - nz + 1);
        float a = 0;
        for (int i = nz; i < nu; ++i) {
            a += step;
            cache.first_weights[i] = a;
            cache.last_weights[i] = 1.0f - a;
        }
    }
    float fx = 0, inc_x = 1.0f / float(nx);
    for (int i = 0; i <= nx / 2; ++i) {
        cache.kx2[i] = fx * fx;
        fx += inc_x;
    }
    float fy = 0, inc_y = 1.0f / float(ny);
    for (int j = 0; j < ny; ++j) {
        // The upper half holds negative frequencies; for ny = 4 the rows have 0, 0.25, 0.5 and
        // 0.25 cycles per pixel. Squares are stored so that filter_row only adds them and takes
        // one root.
        float f = fy < 0.5f ? fy : 1.0f - fy;
        cache.ky2[j] = f * f;
        fy += inc_y;
    }

    float* plane_setup = nullptr;
    if (int rc = FFT_f32_2dui_val(nx, ny, &plane_setup)) {
        std::fprintf(stderr, "filt3d/%s: FFT set-up failed (%d). Quitting...\n", situation, rc);
        return -1;
    }
    cache.plane_setup.reset(plane_setup);
    FFTComplex32* column_setup = nullptr;
    if (int rc = FFT_c32_1di_val(nu, &column_setup)) {
        std::fprintf(stderr, "filt3d/%s: FFT set-up failed (%d). Quitting...\n", situation, rc);
        return -1;
    }
    cache.column_setup.reset(column_setup);
    cache.nx = nx;
    cache.ny = ny;
    cache.nz = nz;
    cache.du = du;
    cache.wrap = wrap;
    cache.nu = nu;
    return 0;
}

int thread_count() {
#ifdef VELQUOR_SERIAL
    return 1;
#else
    return omp_get_max_threads();
#endif
}

// Filters all columns of row ky of the unpacked spectrum. `row_buffer`
// holds (X / 2 + 1) x Nu complex values: column kx at kx * Nu; `bins` room
// for X / 2 + 1 values.
int filter_row(float* volume, int nx, int ny, int nz, int ky, const float* table, float du, int nu,
               int nr, FFTComplex32* row_buffer, int* bins) {
    const int columns = nx / 2 + 1;
    const std::size_t row_stride = std::size_t(nx + 2);
    const std::size_t plane_stride = row_stride * std::size_t(ny);
    // This one factor makes up for the transform pairs in the plane and along Z, so it is applied
    // once, while gathering, and nowhere else.
    const float norm = float(1.0 / (double(nx) * double(ny) * double(nu)));
    const float* first_w = cache.first_weights.data();
    const float* last_w = cache.last_weights.data();
    const FFTComplex32* setup = cache.column_setup.get();
    const float ky2 = cache.ky2[ky];

    // Bins of this row; a negative bin marks a column outside the table.
    for (int kx = 0; kx < columns; ++kx) {
        // Rounds to the nearest table row: a radius of 0.1 with du = 0.03 gives int(3.33 + 0.5) =
        // 3. The bin depends on kx and ky alone, so a column is kept or dropped as a whole.
        int bin = int(std::sqrt(double(cache.kx2[kx] + ky2)) / double(du) + 0.5);
        bins[kx] = bin < nr ? bin : -1;
    }

    // Gather the row across the planes, column by column.
    for (int z = 0; z < nz; ++z) {
        const FFTComplex32* src =
            reinterpret_cast<const FFTComplex32*>(volume + z * plane_stride + ky * row_stride);
        for (int kx = 0; kx < columns; ++kx) {
            if (bins[kx] < 0) continue;
            // Storing a column's nu values side by side lets the Z transform run on contiguous
            // memory, while in the volume they lie a whole plane apart.
            FFTComplex32& d = row_buffer[std::size_t(kx) * nu + z];
            d.re = src[kx].re * norm;
            d.im = src[kx].im * norm;
        }
    }

    int result = 0;
    for (int kx = 0; kx < columns; ++kx) {
        if (bins[kx] < 0) continue;
        FFTComplex32* column = row_buffer + std::size_t(kx) * nu;
        const FFTComplex32 first = column[0], last = column[nz - 1];
        // Fills entries nz to nu - 1 from the column's two end values; the loop is empty when nu
        // equals nz. In the 4 and 7 example entry 4 is 0.25 * first + 0.75 * last, close to the
        // plane before it.
        for (int i = nz; i < nu; ++i) {
            column[i].re = first.re * first_w[i] + last.re * last_w[i];
            column[i].im = first.im * first_w[i] + last.im * last_w[i];
        }
        int rc = FFT_c32_1d_val(-1, nu, column, setup);
        // The table stores nu weights per radial row in the transform's own frequency order, so no
        // folding of iz is needed here.
        const float* weights = table + std::size_t(bins[kx]) * nu;
        for (int iz = 0; iz < nu; ++iz) {
            column[iz].re *= weights[iz];
            column[iz].im *= weights[iz];
        }
        if (rc == 0) rc = FFT_c32_1d_val(1, nu, column, setup);
        // An error is remembered and the remaining columns still run; the caller decides what to
        // do with the code.
        if (rc != 0) result = rc;
    }

    // Scatter back; columns outside the table are cleared.
    for (int z = 0; z < nz; ++z) {
        FFTComplex32* dst =
            reinterpret_cast<FFTComplex32*>(volume + z * plane_stride + ky * row_stride);
        for (int kx = 0; kx < columns; ++kx) {
            // The buffer holds no valid data for a skipped column, so the volume is cleared
            // directly. For the others the first nz values go back and the padding is dropped.
            if (bins[kx] < 0) {
                dst[kx].re = 0;
                dst[kx].im = 0;
            } else {
                dst[kx] = row_buffer[std::size_t(kx) * nu + z];
            }
        }
    }
    return result;
}

}  // namespace

// Filters a volume in place. It arrives and leaves packed at nx floats per row but must have room
// for (nx + 2) * ny * nz. `table` holds nr rows of nu weights, du apart. Bad arguments return 1
// with the data untouched. After a failed transform or buffer allocation the result is -1 and the
// volume is left in the unpacked, partly processed layout, so it must not be used further.
int filt3d(const DeconOptions& options, float* volume, int nx, int ny, int nz, const float* table,
           float du, int nu, int nr, int statistics, float* minimum, float* maximum, float* mean,
           int wrap_padding, const char* situation) {
    const bool chatty = options.verbose >= 2;
    if (nu < nz) {
        std::fprintf(stderr, "filt3d: image and filter dimension mismatch (nu=%d,nz=%d)\n", nu, nz);
        return 1;
    }
    if (chatty) {
        std::printf("filt3d: situation=%s\n", situation);
        std::printf("filt3d: nx,ny,nz=%d,%d,%d\n", nx, ny, nz);
        std::printf("        nu,nr,du=%d,%d,%f\n", nu, nr, du);
        std::printf("        stats=%d,padding=%d\n", statistics, wrap_padding);
    }
    // Written as a negated comparison so that a NaN is rejected too.
    if (!(du >= 1e-30f)) {
        std::fprintf(stderr, "filt3d/%s: invalid pixel size (%.5f). Quitting...\n", situation, du);
        return 1;
    }
    if (!cache.matches(nx, ny, nz, nu, du, wrap_padding)) {
        if (chatty)
            std::printf("Recalculating filtering values (%d,%d,%d,%d,%.5f)...\n", nx, ny, nz, nu,
                        du);
        if (int rc = rebuild_cache(nx, ny, nz, nu, du, wrap_padding, situation)) return rc;
    }

    const std::size_t packed_row = std::size_t(nx);
    const std::size_t row_stride = std::size_t(nx + 2);
    const std::size_t rows = std::size_t(ny) * std::size_t(nz);
    const std::size_t plane_stride = row_stride * std::size_t(ny);

    if (chatty) std::printf("Rearranging for unpacked FFTs...\n");
    // Rows move to higher addresses, so the last goes first or it would be overwritten. The loop
    // tests before decrementing because r is unsigned and can never be below 0.
    for (std::size_t r = rows; r-- > 0;) {
        float* dst = volume + r * row_stride;
        std::memmove(dst, volume + r * packed_row, packed_row * sizeof(float));
        dst[nx] = 0;
        dst[nx + 1] = 0;
    }
    if (options.save_images)
        iWriteDebugStack(debug_image_path(options, "padded_image").c_str(), 0, volume, nx + 2, ny,
                         nz, du, du, 1.0f, 500.0f);

    [[maybe_unused]] const int threads = thread_count();
    // Small volumes run serially: a team costs more than it saves there. The
    // values are the same either way.
    [[maybe_unused]] const bool parallel = std::size_t(nx) * rows >= kParallelVoxels;
    // Several threads may report an error at once; one of the codes survives, which is enough to
    // end the call.
    std::atomic<int> failure{0};
    const float* plane_setup = cache.plane_setup.get();

    if (chatty) std::printf("Forward 2D FFTs...\n");
#pragma omp parallel for schedule(static) if (parallel)
    for (int z = 0; z < nz; ++z) {
        int rc = FFT_f32_2du_val(-1, nx, ny, volume + z * plane_stride, nx + 2, plane_setup);
        if (rc != 0) failure.store(rc);
    }

    std::atomic<bool> no_memory{false};
    if (failure.load() == 0) {
        const std::size_t buffer_values = std::size_t(nx / 2 + 1) * std::size_t(nu);
#pragma omp parallel num_threads(threads) if (parallel)
        {
            // Each thread gets its own buffers. The nothrow form matters because an exception must
            // not leave a parallel region.
            std::unique_ptr<FFTComplex32[]> buffer(new (std::nothrow) FFTComplex32[buffer_values]);
            std::unique_ptr<int[]> bins(new (std::nothrow) int[nx / 2 + 1]);
            if (!buffer || !bins) {
                buffer.reset();
                no_memory.store(true);
            }
#pragma omp for schedule(static)
            for (int ky = 0; ky < ny; ++ky) {
                // A thread without memory still has to enter the shared loop, as OpenMP requires
                // of the whole team, so it skips its rows instead of leaving. The flag then makes
                // the call fail.
                if (!buffer) continue;
                int rc =
                    filter_row(volume, nx, ny, nz, ky, table, du, nu, nr, buffer.get(), bins.get());
                // Threads work on different ky, and filter_row touches only that row of each
                // plane, so their writes do not collide.
                if (rc != 0) failure.store(rc);
            }
        }
    }
    if (no_memory.load()) {
        std::fprintf(stderr, "velquor: unable to allocate memory. Quitting...\n");
        return -1;
    }

    if (chatty) std::printf("Inverse 2D FFTs...\n");
    // Skipped after an error, since the spectrum is then incomplete.
    if (failure.load() == 0) {
#pragma omp parallel for schedule(static) if (parallel)
        for (int z = 0; z < nz; ++z) {
            int rc = FFT_f32_2du_val(1, nx, ny, volume + z * plane_stride, nx + 2, plane_setup);
            if (rc != 0) failure.store(rc);
        }
    }
    if (int rc = failure.load()) {
        // -10: the transform's scratch memory could not be had.
        if (rc == -10)
            std::fprintf(stderr, "velquor: unable to allocate memory. Quitting...\n");
        else
            std::fprintf(stderr, "filt3d/%s: FFT set-up failed (%d). Quitting...\n", situation, rc);
        return -1;
    }

    if (chatty) std::printf("Restoring 3D image memory arrangement...\n");
    // Packing moves rows to lower addresses, so here the order must be ascending.
    for (std::size_t r = 0; r < rows; ++r)
        std::memmove(volume + r * packed_row, volume + r * row_stride, packed_row * sizeof(float));

    if (statistics || chatty) {
        if (chatty) std::printf("Calculating min, max, mean...\n");
        const std::size_t n = std::size_t(nx) * rows;
        // Starting from the first voxel requires a non-empty volume. The sum is a double, because
        // a float would lose small values over millions of voxels.
        float lo = volume[0], hi = volume[0];
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            float v = volume[i];
            if (v < lo) lo = v;
            if (v > hi) hi = v;
            sum += v;
        }
        double average = sum / double(n);
        // The result pointers may be null, as when verbose output alone asks for the statistics.
        if (minimum) *minimum = lo;
        if (maximum) *maximum = hi;
        if (mean) *mean = float(average);
        if (chatty) {
            std::printf("filt3d/%s: post filtering inten stats: %f %f %f, nxyz=%lld\n", situation,
                        lo, hi, average, (long long)n);
            std::printf("Finished 3D filtering (%s).\n", situation);
        }
    }
    return 0;
}

}  // namespace velquor
