// Complex 3D transforms from batched one-dimensional plans.
#include "si/transform.hpp"

#include <algorithm>
#include <cstring>

#include "parallel.hpp"

namespace si {

namespace {

using cfloat = std::complex<float>;

// Transforms a complex volume in place by one-dimensional passes along x, then y, then z. The
// constructor builds the plans once, and execute applies them from several threads through
// fftwf_execute_dft, which FFTW permits on a shared plan. Rows run directly in the volume, while
// columns are gathered into a contiguous buffer, transformed and scattered back. FFTW does not
// scale, so a forward and a backward transform together multiply the data by nx*ny*nz.
fftwf_complex* as_fftw(cfloat* p) {
    return reinterpret_cast<fftwf_complex*>(p);
}

// A block buffer per call of a pass part, aligned as FFTW allocates.
struct Buffer {
    explicit Buffer(size_t n) : data(static_cast<cfloat*>(fftwf_malloc(n * sizeof(cfloat)))) {}
    ~Buffer() { fftwf_free(data); }
    cfloat* data;
};

}  // namespace

ComplexTransform3D::ComplexTransform3D(int nx, int ny, int nz, int sign)
    : nx_(nx), ny_(ny), nz_(nz) {
    // Plans stay single-threaded because execute spreads the work itself; planner threads would
    // multiply with those.
    fftwf_plan_with_nthreads(1);
    // Rows are transformed where they lie (any alignment); blocks in buffers.
    Buffer row(static_cast<size_t>(nx));
    // Planned in place, so execute must also pass one pointer as both input and output.
    x_ = fftwf_plan_many_dft(1, &nx_, 1, as_fftw(row.data), nullptr, 1, nx, as_fftw(row.data),
                             nullptr, 1, nx, sign, FFTW_ESTIMATE | FFTW_UNALIGNED);
    // Sized for the longer axis so both column plans can share it. It may go once planning ends,
    // because execute supplies its own arrays.
    Buffer columns(size_t(kBlock) * std::max(ny, nz));
    y_ = fftwf_plan_many_dft(1, &ny_, kBlock, as_fftw(columns.data), nullptr, 1, ny,
                             as_fftw(columns.data), nullptr, 1, ny, sign, FFTW_ESTIMATE);
    if (nz > 1)
        z_ = fftwf_plan_many_dft(1, &nz_, kBlock, as_fftw(columns.data), nullptr, 1, nz,
                                 as_fftw(columns.data), nullptr, 1, nz, sign, FFTW_ESTIMATE);
}

ComplexTransform3D::~ComplexTransform3D() {
    for (fftwf_plan p : {x_, y_, z_})
        if (p) fftwf_destroy_plan(p);
}

// rows, if given, holds ny*nz flags indexed by z*ny + y, and a zero flag skips that row in the x
// pass only. The result equals the full transform only when the skipped rows hold zeros, whose
// transform is zero as well.
void ComplexTransform3D::execute(cfloat* data, int threads, const std::vector<char>* rows) const {
    const int nx = nx_, ny = ny_, nz = nz_;
    const size_t plane = size_t(nx) * ny;
    const int row_count = ny * nz;
    const int parts = std::min(row_count, 256);
    parallel_chunks(
        parts,
        [&](int part) {
            for (int r = part * row_count / parts; r < (part + 1) * row_count / parts; ++r)
                if (!rows || (*rows)[size_t(r)])
                    fftwf_execute_dft(x_, as_fftw(data + size_t(r) * nx),
                                      as_fftw(data + size_t(r) * nx));
        },
        threads);

    // Columns along y: blocks of kBlock neighbouring x, one plane at a time.
    const int xblocks = (nx + kBlock - 1) / kBlock;
    // Blocks are numbered along x first, then by plane. If kBlock were 8 and nx 20, each plane
    // would have 3 blocks, the last 4 columns wide, and block 4 would be plane 1, x from 8.
    const int yparts = nz * xblocks;
    parallel_chunks(
        std::min(yparts, 1024),
        [&](int part) {
            const int chunks = std::min(yparts, 1024);
            Buffer buffer(size_t(kBlock) * ny);
            for (int b = part * yparts / chunks; b < (part + 1) * yparts / chunks; ++b) {
                const int z = b / xblocks, x0 = (b % xblocks) * kBlock;
                const int width = std::min(kBlock, nx - x0);
                cfloat* base = data + size_t(z) * plane + x0;
                // The plan transforms kBlock columns even when the last block is narrower, so the
                // unused ones are zeroed rather than left with uninitialised values.
                std::memset(static_cast<void*>(buffer.data), 0,
                            sizeof(cfloat) * size_t(kBlock) * ny);
                for (int y = 0; y < ny; ++y)
                    for (int i = 0; i < width; ++i)
                        buffer.data[size_t(i) * ny + y] = base[size_t(y) * nx + i];
                // This plan was made without FFTW_UNALIGNED, so its array needs the alignment of
                // the one used in planning; fftwf_malloc provides that.
                fftwf_execute_dft(y_, as_fftw(buffer.data), as_fftw(buffer.data));
                for (int y = 0; y < ny; ++y)
                    for (int i = 0; i < width; ++i)
                        base[size_t(y) * nx + i] = buffer.data[size_t(i) * ny + y];
            }
        },
        threads);
    // A single plane needs no z pass, and the constructor makes no z plan for it.
    if (nz < 2) return;

    // Columns along z: blocks of kBlock neighbouring x of one row.
    const int zparts = ny * xblocks;
    parallel_chunks(
        std::min(zparts, 1024),
        [&](int part) {
            const int chunks = std::min(zparts, 1024);
            Buffer buffer(size_t(kBlock) * nz);
            for (int b = part * zparts / chunks; b < (part + 1) * zparts / chunks; ++b) {
                // Here the block number selects a row y instead of a plane, and successive samples
                // of a column lie one whole plane apart.
                const int y = b / xblocks, x0 = (b % xblocks) * kBlock;
                const int width = std::min(kBlock, nx - x0);
                cfloat* base = data + size_t(y) * nx + x0;
                std::memset(static_cast<void*>(buffer.data), 0,
                            sizeof(cfloat) * size_t(kBlock) * nz);
                for (int z = 0; z < nz; ++z)
                    for (int i = 0; i < width; ++i)
                        buffer.data[size_t(i) * nz + z] = base[size_t(z) * plane + i];
                fftwf_execute_dft(z_, as_fftw(buffer.data), as_fftw(buffer.data));
                for (int z = 0; z < nz; ++z)
                    for (int i = 0; i < width; ++i)
                        base[size_t(z) * plane + i] = buffer.data[size_t(i) * nz + z];
            }
        },
        threads);
}

}  // namespace si
