// Drift between pattern directions, its correction in frequency space, model
// bands made from the OTF, and the camera calibration reader.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imwin/imfile.h"
#include "si/bands.hpp"
#include "si/options.hpp"

namespace si {

// Measures how far the sample moved between pattern directions, takes that shift out of the bands,
// fills bands with model data from an OTF, and loads a background and a gain image. determinedrift
// correlates direction 0 with the others and writes drift in pixels and planes; fixdrift_3D turns
// those numbers into a phase ramp, so it needs them first and relies on their sign. The band
// functions share one layout: order 0 in bands[0], order m in bands[2m-1] and bands[2m].
// getbg_and_slope stands apart and fills arrays owned by its caller.
int determinedrift(int stream, float drift[][3], int nx, int ny, int nz0, int ndirs, int nphases,
                   const float* background, int channel, int wavelength, int timepoint, float celly,
                   float /*cellz*/) {
    if (giDebug) std::printf("In determinedrift\n\n");
    // The last nz0 / 2 planes of a direction enter the measurement, so nz0 = 7 uses planes 4, 5
    // and 6. With nz0 = 1 there is nothing to correlate, and zero drift is returned as success.
    const int subz = nz0 / 2;
    for (int d = 0; d < ndirs; ++d) drift[d][0] = drift[d][1] = drift[d][2] = 0;
    if (subz < 1) {
        std::printf("Note: one plane per direction; no drift is measured\n");
        return 0;
    }
    // Turns a cutoff frequency into pixels of the ny transform. Wavelength 680 gives 2.72 / 0.68 =
    // 4; with ny = 256 and celly = 0.08 that is 4 * 20.48, about 82 pixels. The limit passed, nx /
    // 2, is the last stored column.
    const int rdistcutoff =
        countWithin((2.72f / (float(wavelength) / 1000.0f)) * float(ny) * celly, nx / 2);
    // The transforms run in place, so a real row is padded to 2 * (nx / 2 + 1) floats to hold its
    // nx / 2 + 1 complex results.
    const int cx = nx / 2 + 1, stride = 2 * cx;
    const size_t volume = size_t(stride) * ny * subz;
    std::vector<float*> volumes;
    // Covers the direction volumes alone; cross has to be freed separately on each return path.
    auto release = [&]() {
        for (float* v : volumes) fftwf_free(v);
    };
    for (int d = 0; d < ndirs; ++d) {
        float* v = static_cast<float*>(fftwf_malloc(volume * sizeof(float)));
        if (!v) {
            std::fprintf(stderr, "Error: Not enough memory in \"determinedrift\"\n");
            std::exit(255);
        }
        std::memset(v, 0, volume * sizeof(float));
        volumes.push_back(v);
    }
    float* cross = static_cast<float*>(fftwf_malloc(volume * sizeof(float)));
    std::vector<float> image(size_t(nx) * ny);
    if (!cross) {
        std::fprintf(stderr, "Error: Not enough  memory in \"determinedrift\"\nProgram aborted\n");
        std::exit(255);
    }
    if (giDebug) std::printf("ndirs, subz, nz, nphases: %d %d %d %d\n", ndirs, subz, nz0, nphases);
    const float scale = 1.0f / float(nphases) / float(size_t(nx) * ny * nz0);
    for (int d = 0; d < ndirs; ++d)
        for (int plane = nz0 - subz; plane < nz0; ++plane)
            for (int p = 0; p < nphases; ++p) {
                // Sections are ordered with phase fastest, then plane, then direction.
                const int section = (d * nz0 + plane) * nphases + p;
                if (int rc = IMPosnZWT(stream, section, channel, timepoint)) {
                    std::printf("Warning (determinedrift:IMPosnZWT): %s\n", IMRtErrText(rc));
                    release();
                    fftwf_free(cross);
                    return 255;
                }
                if (int rc = IMRdSec(stream, image.data())) {
                    std::printf("Warning (determinedrift:IMRdSec): %s\n", IMRtErrText(rc));
                    release();
                    fftwf_free(cross);
                    return 255;
                }
                // One NaN or infinity would spread through the transform to the whole volume, and
                // the peak search below could no longer compare values.
                if (std::any_of(image.begin(), image.end(),
                                [](float v) { return !std::isfinite(v); })) {
                    std::fprintf(stderr,
                                 "Error: section %d of the input holds a pixel that is not a "
                                 "finite number.\n",
                                 section);
                    release();
                    fftwf_free(cross);
                    return 255;
                }
                if (image[image.size() - 1] == -1.0f)
                    image[image.size() - 1] = image[image.size() - 2];
                // The phases of a plane are summed into one image. Where they step evenly through
                // a period, the pattern cancels and the sample structure that the directions have
                // in common remains.
                float* dst = volumes[d] + size_t(plane - (nz0 - subz)) * stride * ny;
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        dst[size_t(y) * stride + x] +=
                            (image[size_t(y) * nx + x] - background[size_t(y) * nx + x]) * scale;
            }
    fftwf_plan_with_nthreads(std::max(giNumThreads, 1));
    auto forward = [&](float* v) {
        fftwf_complex* c = reinterpret_cast<fftwf_complex*>(v);
        // FFTW_ESTIMATE leaves the arrays untouched while planning. This matters because the
        // volumes are already filled here; a measuring planner would overwrite them.
        return subz >= 2 ? fftwf_plan_dft_r2c_3d(subz, ny, nx, v, c, FFTW_ESTIMATE)
                         : fftwf_plan_dft_r2c_2d(ny, nx, v, c, FFTW_ESTIMATE);
    };
    for (float* v : volumes) {
        fftwf_plan p = forward(v);
        fftwf_execute(p);
        fftwf_destroy_plan(p);
    }
    fftwf_complex* xc = reinterpret_cast<fftwf_complex*>(cross);
    // One in-place plan serves all directions. Its execution replaces the spectrum in cross with
    // real values, so cross is rebuilt for each direction.
    fftwf_plan back = subz >= 2 ? fftwf_plan_dft_c2r_3d(subz, ny, nx, xc, cross, FFTW_ESTIMATE)
                                : fftwf_plan_dft_c2r_2d(ny, nx, xc, cross, FFTW_ESTIMATE);
    const cfloat* v0 = reinterpret_cast<const cfloat*>(volumes[0]);
    for (int d = 1; d < ndirs; ++d) {
        // Frequencies skipped by the cutoff are not written below, so without this they would keep
        // values from the previous direction's correlation.
        std::memset(cross, 0, volume * sizeof(float));
        cfloat* x = reinterpret_cast<cfloat*>(cross);
        const cfloat* vd = reinterpret_cast<const cfloat*>(volumes[d]);
        for (int z = 0; z < subz; ++z)
            for (int y = 0; y < ny; ++y) {
                const int ky = y > ny / 2 ? y - ny : y;
                for (int kx = 0; kx < cx; ++kx) {
                    if (!(std::sqrt(float(kx * kx + ky * ky)) < float(rdistcutoff))) continue;
                    const size_t i = (size_t(z) * ny + y) * cx + kx;
                    // With this order of the conjugate, the peak lies at the shift that brings
                    // direction d back onto direction 0. If d is displaced by +3 pixels in x, the
                    // peak appears at -3, which is stored as nx - 3.
                    x[i] = v0[i] * std::conj(vd[i]);
                }
            }
        fftwf_execute(back);
        int ix = nx / 2, iy = ny / 2, iz = subz / 2;
        float big = 0;
        for (int z = 0; z < subz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int xx = 0; xx < nx; ++xx) {
                    const float a = std::fabs(cross[(size_t(z) * ny + y) * stride + xx]);
                    // Only the position of the peak is used, so the missing FFT normalisation has
                    // no effect. On equal magnitudes the first in z, y, x order wins.
                    if (a > big) {
                        big = a;
                        ix = xx, iy = y, iz = z;
                    }
                }
        // Neighbours wrap around because the correlation is periodic. Adding one period keeps the
        // remainder non-negative for index -1.
        auto at = [&](int xx, int y, int z) {
            xx = (xx + nx) % nx, y = (y + ny) % ny, z = (z + subz) % subz;
            return std::fabs(cross[(size_t(z) * ny + y) * stride + xx]);
        };
        float dz = fitparabola(at(ix, iy, iz - 1), at(ix, iy, iz), at(ix, iy, iz + 1));
        float dy = fitparabola(at(ix, iy - 1, iz), at(ix, iy, iz), at(ix, iy + 1, iz));
        float dx = fitparabola(at(ix - 1, iy, iz), at(ix, iy, iz), at(ix + 1, iy, iz));
        float zd = float(iz) + dz, yd = float(iy) + dy, xd = float(ix) + dx;
        // Positions in the upper half stand for negative shifts: with nx = 512, a peak at 509.2
        // becomes -2.8. The subpixel part is added first so that the comparison sees the refined
        // position.
        if (zd > float(subz) / 2) zd -= float(subz);
        if (yd > float(ny) / 2) yd -= float(ny);
        if (xd > float(nx) / 2) xd -= float(nx);
        drift[d][0] = xd;
        drift[d][1] = yd;
        drift[d][2] = zd;
    }
    fftwf_destroy_plan(back);
    release();
    fftwf_free(cross);
    return 0;
}

// Applies the shift theorem: multiplying by exp(-2 pi i k.drift / n) moves the image by +drift.
// The same factor goes to the 2 * norders - 1 buffers of the direction, which keeps the two halves
// of an order consistent. The phase is odd in k, so the unstored negative kx half still follows by
// conjugation.
void fixdrift_3D(float* const* bands, int direction, int norders, const float drift[][3],
                 const Grid& g) {
    if (giDebug) std::printf("In fixdrift_3D()\n\n");
    const double dx = drift[direction][0], dy = drift[direction][1], dz = drift[direction][2];
    const int buffers = 2 * norders - 1;
    for (int z = 0; z < g.nz; ++z) {
        const int kz = z > g.nz / 2 ? z - g.nz : z;
        for (int y = 0; y < g.ny; ++y) {
            const int ky = y > g.ny / 2 ? y - g.ny : y;
            for (int kx = 0; kx < g.cx(); ++kx) {
                const double phase = -2 * M_PI * (kx * dx / g.nx + ky * dy / g.ny + kz * dz / g.nz);
                const cfloat factor(std::polar(1.0, phase));
                const size_t i = g.band_index(kx, y, z);
                for (int b = 0; b < buffers; ++b) reinterpret_cast<cfloat*>(bands[b])[i] *= factor;
            }
        }
    }
}

// Writes the spectrum of a point object as seen through the OTF, with known amplitudes and phases
// for the side orders. The local tables hold three entries, so norders must not exceed 3.
void makemodeldata(const float k0[2], const Grid& g, float dkzotf, float dkrotf,
                   float* const* bands, int norders, const otf::SIBandOTF& otf, int wavelength,
                   bool twolens) {
    const float dkr = 1.0f / (float(g.ny) * g.celly), dkz = 1.0f / (float(g.nz) * g.cellz);
    const float le = float(wavelength) / 1.5128f / 1000.0f, lx = 0.88f * le;
    const float alpha = std::asin(0.8989952406134322f);
    const float beta = std::asin(dkr * std::hypot(k0[0], k0[1]) / (2 / lx));
    const int cut = countWithin((2.72f / (float(wavelength) / 1000.0f)) / dkr, g.nx / 2);
    int zc[3] = {0, 0, 0};
    const int n = norders;
    if (!twolens) {
        // Axial half extent of order 0 in planes. For wavelength 680, le is 0.4495 and 1 -
        // cos(alpha) is 0.562; with nz * cellz = 5, dkz is 0.2 and the quotient 6.25 rounds up to
        // 7. Middle orders then get 14.
        const int z0 = countWithin(std::ceil((1 - std::cos(alpha)) / le / dkz), g.nz);
        zc[0] = z0;
        zc[n - 1] = countWithin(float(z0) * 1.3f, g.nz);
        for (int m = 1; m < n - 1; ++m) zc[m] = 2 * z0;
    } else {
        zc[0] = countWithin(std::ceil((2 / lx + 2 / le) / dkz), g.nz);
        zc[n - 1] = countWithin(std::ceil((2 / le + 2 * std::cos(beta) / lx) / dkz), g.nz);
        for (int m = 1; m < n - 1; ++m) {
            const float w = float(m) / float(n - 1);
            zc[m] = int((1 - w) * zc[0] + w * zc[n - 1]);
        }
    }
    // Stopping at nz / 2 - 1 keeps +kz and -kz on separate planes after wrapping.
    for (int m = 0; m < n; ++m)
        if (zc[m] >= g.nz / 2) zc[m] = g.nz / 2 - 1;
    const size_t complex_count = size_t(g.cx()) * g.ny * g.nz;
    for (int b = 0; b < 2 * n - 1; ++b) std::memset(bands[b], 0, complex_count * sizeof(cfloat));
    const double amplitude[3] = {1.0, 1.0, 1.0}, phase[3] = {0.0, 0.1, 1.0};
    for (int m = 0; m < n; ++m) {
        const cfloat* table = otf.bands[size_t(m)].data();
        for (int kz = -zc[m]; kz <= zc[m]; ++kz)
            for (int ky = -g.ny / 2; ky < g.ny / 2; ++ky)
                for (int kx = 0; kx <= g.nx / 2; ++kx) {
                    const int ys = (ky + g.ny) % g.ny, zs = ((kz % g.nz) + g.nz) % g.nz;
                    // The alternating sign moves the point from the corner to the middle of an
                    // even-sized grid.
                    const int sigma = (kx + ys + zs) % 2 == 0 ? 1 : -1;
                    const float rdist = std::sqrt(float(kx * kx + ky * ky));
                    if (rdist > float(cut)) continue;
                    // Radius and kz are rescaled from data pixels to OTF pixels, since the two
                    // grids have different frequency steps.
                    const cfloat o = otfinterpolate(table, otf.nzotf, otf.nrotf,
                                                    rdist * dkr / dkrotf, float(kz) * dkz / dkzotf);
                    const size_t i = g.band_index(kx, ys, zs);
                    if (m == 0) {
                        reinterpret_cast<cfloat*>(bands[0])[i] = float(sigma) * o;
                        continue;
                    }
                    const std::complex<double> v = double(sigma) * std::complex<double>(o);
                    // The halves are the order times cos and sin of its phase, so first + i *
                    // second gives o * exp(i * phase). Order 1 with phase 0.1 stores factors 0.995
                    // and 0.0998; order 2 with phase 1.0 stores 0.540 and 0.841.
                    reinterpret_cast<cfloat*>(bands[2 * m - 1])[i] =
                        cfloat(v * amplitude[m] * std::cos(phase[m]));
                    reinterpret_cast<cfloat*>(bands[2 * m])[i] =
                        cfloat(v * amplitude[m] * std::sin(phase[m]));
                }
    }
}

// Failure to open or a size mismatch ends the program, whereas a failed read or close prints a
// warning and carries on. Stream 4 is fixed here, so it must be free when this is called.
void getbg_and_slope(const char* path, float* background, float* gain, int nx, int ny) {
    constexpr int kStream = 4;
    if (int rc = IMOpen(kStream, path, "ro")) {
        std::fprintf(stderr,
                     "Error: Could not open Calibration File %s\nError (getbg_and_slope IMOpen): "
                     "%s\n",
                     path, IMRtErrText(rc));
        std::exit(255);
    }
    int cnx = 0, cny = 0;
    IMRtXY(kStream, &cnx, &cny);
    // Checked before reading, because both arrays are sized by the caller for nx * ny pixels.
    if (cnx != nx || cny != ny) {
        std::fprintf(stderr, "Error: Calibration file %s has different dimension than data file",
                     path);
        std::exit(255);
    }
    IMAlCon(kStream, 0);
    // The order of the two reads is what tells the images apart: background first, gain second.
    if (int rc = IMRdSec(kStream, background))
        std::printf("Warning (getbg_and_slope:IMRdSec): %s\n", IMRtErrText(rc));
    if (int rc = IMRdSec(kStream, gain))
        std::printf("Warning (getbg_and_slope:IMRdSec): %s\n", IMRtErrText(rc));
    if (int rc = IMClose(kStream))
        std::printf("Warning (getbg_and_slope:IMClose): %s\n", IMRtErrText(rc));
}

}  // namespace si
