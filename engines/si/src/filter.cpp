// The generalised Wiener filter of the bands, output apodisation, and the
// assembly of the filtered bands into the output stack.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parallel.hpp"
#include "si/bands.hpp"
#include "si/options.hpp"

namespace si {

namespace {

// Weights the bands of one direction in place against the bands of all directions, then adds them,
// moved to their true frequencies, to an enlarged real-space stack. filterbands has to run before
// assemblerealspacebands, which reads the same buffers through move. Order 0 is bands[0]; order m
// is a pair c = bands[2m-1], s = bands[2m], and c + i s is the band shifted by +m. Half spectra
// are stored, so c - i s supplies the negative kx half of that band. Loops are divided into at
// most 256 chunks of rows, and a chunk writes its own rows, so no locking is needed.
int row_chunks(int rows) {
    return std::min(rows, 256);
}

// Axial extent of every order in planes, and the axial apodisation radius.
struct AxialCuts {
    // Indexed by order; entries past the last order in use stay 0.
    int zcut[3] = {0, 0, 0};
    int zapo = 0;
};

AxialCuts axialCuts(const FilterInputs& in, const Support& sp) {
    AxialCuts a;
    // Holds the order count to what zcut can store, and keeps n - 1 at 1 or more so that order 0
    // and the top order have separate entries.
    const int n = std::clamp(in.norders, 2, 3);
    const float le = sp.lambdaem, lx = sp.lambdaexc;
    // Extents from a degenerate support (NaN, or beyond any plane count) are
    // held to 0..nz before they count planes.
    const int nz = in.g.nz;
    if (!in.twolens) {
        const int z0 = countWithin(std::ceil((1 - std::cos(sp.alpha)) / le / sp.dkz), nz);
        a.zcut[0] = z0;
        for (int m = 1; m < n - 1; ++m) a.zcut[m] = countWithin(float(z0) * (le / lx + 1), nz);
        a.zcut[n - 1] = countWithin(float(z0) * 1.3f, nz);
    } else {
        const float f = 1.02f / sp.dkz;
        a.zcut[0] = countWithin(std::ceil((2 / lx + 2 / le) * f), nz);
        a.zcut[n - 1] = countWithin(std::ceil((2 * std::cos(sp.beta) / lx + 2 / le) * f), nz);
        for (int m = 1; m < n - 1; ++m) {
            if (n == 3) {
                a.zcut[m] =
                    countWithin(std::ceil(((std::cos(sp.betamin) + 1) / lx + 2 / le) * f), nz);
            } else {
                const float w = float(m) / float(n - 1);
                a.zcut[m] = countWithin(((1 - w) * a.zcut[0] + w * a.zcut[n - 1]) * 1.1f, nz);
            }
        }
    }
    // Keeps kz and -kz on different planes: with nz = 16 a cut of 9 becomes 7. Stacks of up to 3
    // planes keep kz = 0 alone.
    for (int m = 0; m < n; ++m)
        if (a.zcut[m] >= nz / 2) a.zcut[m] = nz > 3 ? nz / 2 - 1 : 0;
    // Read after the limiting above, so the roll-off matches the planes that are really kept.
    a.zapo = in.twolens ? a.zcut[0] : a.zcut[1];
    return a;
}

}  // namespace

float suppress(float r) {
    const float r2 = r * r;
    return 1.0f / (20000.0f / (r2 * r2 * r2 + 20.0f) + 1.0f);
}

void filterbands(int direction, float* const* bands, const FilterInputs& in) {
    const Grid& g = in.g;
    const otf::SIBandOTF& otf = *in.otf;
    const int n = in.norders;
    // The support and the apodisation radius come from direction 0 for every direction, so all
    // directions are cut and rolled off alike.
    const float first_k0 = std::hypot(in.k0[0][0], in.k0[0][1]);
    Support sp = bandSupport(g, otf, in.wavelength, first_k0);
    if (in.wavelength == 515) sp.lambdaexc = 0.32258063554763794f;
    // Both angles must be set before axialCuts, which reads them, and after lambdaexc has its
    // final value.
    sp.beta = std::asin(sp.k0mag / (2.0f / sp.lambdaexc));
    sp.betamin = std::asin(sp.k0mag / (2.0f / sp.lambdaexc) - 0.1f * std::sin(sp.alpha));
    const AxialCuts cuts = axialCuts(in, sp);
    const float cut = float(sp.rdistcutoff);
    // The farthest frequency a band can reach: its radius plus the full shift of the top order.
    const float apo_radius = cut + first_k0;
    const float w2 = in.wiener * in.wiener;
    const int nzotf = otf.nzotf, nrotf = otf.nrotf;
    // k0 is the shift of the top order, so order m moves by m / (n - 1) of it. With three orders,
    // order 1 moves by k0 / 2.
    const float scale = 1.0f / float(n - 1);

    // Every band of every direction: its shift, OTF, |amplitude|^2.
    struct Other {
        int dir, order;
        float sx, sy;
        const cfloat* otf;
        float weight;
    };
    // Holds 2n - 1 entries per direction, 15 for three directions and three orders. Negative
    // orders share the OTF and amplitude magnitude of their positive partner. The band being
    // filtered is in the list too and is skipped by the filter.
    std::vector<Other> others;
    for (int d2 = 0; d2 < in.ndirs; ++d2)
        for (int o = -(n - 1); o <= n - 1; ++o) {
            const int ao = std::abs(o);
            others.push_back({d2, o, float(o) * in.k0[d2][0] * scale,
                              float(o) * in.k0[d2][1] * scale, otf.bands[size_t(ao)].data(),
                              o != 0 ? std::norm(in.amplitudes[d2][ao]) : 1.0f});
        }

    for (int m = 0; m < n; ++m) {
        const float sx = float(m) * in.k0[direction][0] * scale;
        const float sy = float(m) * in.k0[direction][1] * scale;
        const cfloat* otfm = otf.bands[size_t(m)].data();
        const cfloat amp = m > 0 ? in.amplitudes[direction][m] : cfloat(1, 0);
        const float own_weight = m > 0 ? std::norm(amp) : 1.0f;
        const int zcut = cuts.zcut[m];

        // F (times conj(amplitude) for m >= 1) at band frequency (kx, ky, kz).
        auto filter = [&](float kx, float ky, int kz, float rdist) -> cfloat {
            // The band's own coordinates plus its shift give the true sample frequency, at which
            // overlap with other bands is judged.
            const float kpx = kx + sx, kpy = ky + sy;
            // Bands are shifted laterally but not axially, so one axial lookup serves this OTF and
            // the others.
            const OTFAxial zi = otfaxial(nzotf, float(kz) * sp.zratio);
            const cfloat o = otfradial(otfm, nzotf, nrotf, rdist * sp.rratio, zi);
            // The factor enters both the numerator and the band's own term in the denominator.
            // Where other bands cover the same frequency, weight therefore passes to them.
            const float s = in.suppress && rdist <= 15 ? suppress(rdist) : 1.0f;
            float denominator = std::norm(o) * own_weight * s;
            for (const Other& b : others) {
                if (b.dir == direction && b.order == m) continue;
                const float dx = kpx - b.sx, dy = kpy - b.sy;
                const float r2 = std::sqrt(dx * dx + dy * dy);
                if (!(r2 < cut)) continue;
                const float s2 = in.suppress && r2 <= 15 ? suppress(r2) : 1.0f;
                denominator +=
                    std::norm(otfradial(b.otf, nzotf, nrotf, r2 * sp.rratio, zi)) * b.weight * s2;
            }
            // Limits the gain where the OTFs are weak. For a lone band with o = 0.1, unit weight
            // and wiener = 0.1, the result is 0.1 / (0.01 + 0.01) = 5 instead of the plain inverse
            // 10.
            denominator += w2;
            cfloat f = s * std::conj(o) / denominator;
            if (in.apodize) {
                // Distance is taken from the true origin, not the band centre, so overlapping
                // bands get the same roll-off. Mode 1 is a cosine and other nonzero modes are
                // linear: at t = 0.5 they give 0.707 and 0.5. Capping t at 1 stops either from
                // turning negative.
                const float rho = std::sqrt(kpx * kpx + kpy * kpy) / apo_radius;
                const float zeta = cuts.zapo > 0 ? float(std::abs(kz)) / float(cuts.zapo) : 0.0f;
                const float t = std::min(std::sqrt(rho * rho + zeta * zeta), 1.0f);
                f *= in.apodize == 1 ? std::cos(t * float(M_PI) / 2) : 1 - t;
            }
            // Together with the squared magnitude in the denominator, this divides out the
            // amplitude and phase of the order.
            if (m > 0) f *= std::conj(amp);
            return f;
        };

        cfloat* b0 = reinterpret_cast<cfloat*>(bands[m == 0 ? 0 : 2 * m - 1]);
        cfloat* b1 = m > 0 ? reinterpret_cast<cfloat*>(bands[2 * m]) : nullptr;
        const int rows = g.ny * g.nz;
        const int chunks = row_chunks(rows);
        parallel_chunks(chunks, [&](int chunk) {
            // Integer division makes the chunks meet without gaps: for 1000 rows in 256 chunks,
            // chunk 0 takes rows 0 to 2 and chunk 1 rows 3 to 6.
            for (int row = chunk * rows / chunks; row < (chunk + 1) * rows / chunks; ++row) {
                const int y = row % g.ny, z = row / g.ny;
                const int ky = y > g.ny / 2 ? y - g.ny : y;
                int kz;
                // With nz = 16 and zcut = 7, planes 0 to 7 are kz 0 to 7, planes 9 to 15 are -7 to
                // -1, and plane 8 gets the marker INT32_MIN and is cleared.
                if (z <= zcut)
                    kz = z;
                else if (z >= g.nz - zcut)
                    kz = z - g.nz;
                else
                    kz = INT32_MIN;
                const size_t base = g.band_index(0, y, z);
                for (int x = 0; x < g.cx(); ++x) {
                    const float rdist = std::sqrt(float(x * x + ky * ky));
                    if (rdist > cut || kz == INT32_MIN) {
                        b0[base + x] = 0;
                        if (b1) b1[base + x] = 0;
                        continue;
                    }
                    const cfloat f = filter(float(x), float(ky), kz, rdist);
                    if (m == 0) {
                        b0[base + x] *= f;
                        continue;
                    }
                    const cfloat c = b0[base + x], s = b1[base + x];
                    // c and s are spectra of real images, so c - i s at this frequency equals the
                    // conjugate of c + i s at the mirrored one. The pair thus carries two
                    // frequencies of the shifted band, and these need different filter values.
                    cfloat p = c + cfloat(0, 1) * s;
                    cfloat q = c - cfloat(0, 1) * s;
                    p *= f;
                    if (giDebug && std::fabs(float(x) + sx - 2.975f) <= 0.5f &&
                        std::fabs(float(ky) + sy - 25.05f) <= 0.5f && kz >= 10 && kz <= 12)
                        std::printf("scaled bandplusval=%f\n", std::abs(p));
                    // The mirrored frequency (-kx, -ky, -kz), when it is not a stored
                    // column of its own: every x from 1 below nx/2 (an odd nx's
                    // last column too). On an even ny, -ny/2 is row ny/2.
                    if (x >= 1 && 2 * x < g.nx) {
                        const int mirror_ky = 2 * ky == g.ny ? ky : -ky;
                        // q is a conjugated value, hence the conjugated filter. In column 0 and an
                        // even nx / 2, p alone matters, because move takes the minus combination
                        // just for negative kx.
                        q *= std::conj(filter(-float(x), float(mirror_ky), -kz, rdist));
                    }
                    // Undoes the split: half the sum returns c, and the difference times -i / 2
                    // returns s.
                    b0[base + x] = (p + q) * 0.5f;
                    b1[base + x] = (p - q) * cfloat(0, -0.5f);
                }
            }
        });
    }
}

// Expands the half spectrum of c + i s to a full complex one in the corners of the larger grid,
// still centred on zero frequency. Padding with zeros gives finer output pixels; the shift to the
// true frequency is applied later in real space.
void move(float* const* bands, int order, cfloat* bigbuffer, const Grid& g, int rzoom, int zzoom) {
    const int nxb = rzoom * g.nx, nyb = rzoom * g.ny, nzb = zzoom * g.nz;
    const size_t bplane = size_t(nxb) * nyb;
    const cfloat* b0 = reinterpret_cast<const cfloat*>(bands[order == 0 ? 0 : 2 * order - 1]);
    const cfloat* b1 = order > 0 ? reinterpret_cast<const cfloat*>(bands[2 * order]) : nullptr;
    const int rows = nyb * nzb;
    const int chunks = row_chunks(rows);
    parallel_chunks(chunks, [&](int chunk) {
        const size_t r0 = size_t(chunk) * rows / chunks, r1 = size_t(chunk + 1) * rows / chunks;
        // The buffer still holds the previous order's image, and the placement below covers just
        // part of the enlarged grid.
        std::memset(static_cast<void*>(bigbuffer + r0 * nxb), 0, (r1 - r0) * nxb * sizeof(cfloat));
    });
    const int brows = g.ny * g.nz;
    const int bchunks = row_chunks(brows);
    parallel_chunks(bchunks, [&](int chunk) {
        for (int row = chunk * brows / bchunks; row < (chunk + 1) * brows / bchunks; ++row) {
            const int y = row % g.ny, z = row / g.ny;
            const int ky = y > g.ny / 2 ? y - g.ny : y;
            const int kz = z > g.nz / 2 ? z - g.nz : z;
            cfloat* dst =
                bigbuffer + size_t((kz + nzb) % nzb) * bplane + size_t((ky + nyb) % nyb) * nxb;
            const size_t direct = g.band_index(0, y, z);
            // Row of (-ky, -kz); the remainder sends index 0 to itself.
            const size_t mirror = g.band_index(0, (g.ny - y) % g.ny, (g.nz - z) % g.nz);
            for (int x = 0; x < g.nx; ++x) {
                const int kx = x > g.nx / 2 ? x - g.nx : x;
                cfloat v;
                if (kx >= 0) {
                    v = b1 ? b0[direct + x] + cfloat(0, 1) * b1[direct + x] : b0[direct + x];
                } else {
                    // Negative kx is not stored. With nx = 512, x = 511 is kx = -1 and comes from
                    // column 1 of the mirrored row; with rzoom = 2 it lands in column 1023.
                    const size_t i = mirror + size_t(-kx);
                    v = b1 ? std::conj(b0[i]) + cfloat(0, 1) * std::conj(b1[i]) : std::conj(b0[i]);
                }
                dst[(kx + nxb) % nxb] = v;
            }
        }
    });
}

// Adds to outbuffer without clearing it, so directions accumulate there and the caller must supply
// zeros before the first one. bigbuffer is scratch space and is overwritten for each order.
void assemblerealspacebands(int direction, float* outbuffer, cfloat* bigbuffer, float* const* bands,
                            int /*ndirs*/, int norders, const float (*k0)[2], const Grid& g,
                            const ComplexTransform3D& plan, int rzoom, int zzoom) {
    const int nxb = rzoom * g.nx, nyb = rzoom * g.ny, nzb = zzoom * g.nz;
    const size_t bplane = size_t(nxb) * nyb;
    std::vector<float> costable, sintable;
    try {
        // One plane of table is enough, as the shift has no z component.
        costable.resize(bplane);
        sintable.resize(bplane);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr,
                     "Error: Cannot allocate memory for sin/cos lookup tables in "
                     "assemblerealspacebands()\n Program aborted\n");
        std::exit(255);
    }
    const int rows = nyb * nzb;
    const int chunks = row_chunks(rows);
    // Rows of the enlarged grid that the placement fills.
    std::vector<char> filled(static_cast<size_t>(rows), 0);
    for (int z = 0; z < g.nz; ++z)
        for (int y = 0; y < g.ny; ++y) {
            const int ky = y > g.ny / 2 ? y - g.ny : y, kz = z > g.nz / 2 ? z - g.nz : z;
            // Repeats the row arithmetic of move; the two must change together, or the transform
            // is told the wrong rows.
            filled[size_t((kz + nzb) % nzb) * nyb + size_t((ky + nyb) % nyb)] = 1;
        }
    const int threads = std::max(giNumThreads, 1);
    if (giDebug) std::printf("moving centerband\n");
    move(bands, 0, bigbuffer, g, rzoom, zzoom);
    if (giDebug) std::printf("re-transforming centerband\n");
    plan.execute(bigbuffer, threads, &filled);
    if (giDebug) std::printf("inserting centerband\n");
    parallel_chunks(chunks, [&](int chunk) {
        const size_t i0 = size_t(chunk) * rows / chunks * nxb;
        const size_t i1 = size_t(chunk + 1) * rows / chunks * nxb;
        for (size_t i = i0; i < i1; ++i) outbuffer[i] += bigbuffer[i].real();
    });
    if (giDebug) std::printf("centerband assembly completed\n");
    for (int m = 1; m < norders; ++m) {
        if (giDebug) std::printf("moving order %d\n", m);
        move(bands, m, bigbuffer, g, rzoom, zzoom);
        if (giDebug) std::printf("re-transforming order %d\n", m);
        plan.execute(bigbuffer, threads, &filled);
        // The shift is in cycles across the field, which rzoom does not alter. For k0 = (60, 0)
        // and three orders, order 1 gets 30 cycles over the nxb output pixels.
        const double sx = double(m) * k0[direction][0] / (norders - 1);
        const double sy = double(m) * k0[direction][1] / (norders - 1);
        if (giDebug) std::printf("calculating lookup tables\n");
        // The ramp is separable: cos and sin of the x and y phases combined.
        std::vector<std::complex<double>> rx(static_cast<size_t>(nxb)),
            ry(static_cast<size_t>(nyb));
        for (int x = 0; x < nxb; ++x)
            rx[size_t(x)] = std::polar(1.0, 2 * M_PI * (x - nxb / 2) * sx / nxb);
        for (int y = 0; y < nyb; ++y)
            ry[size_t(y)] = std::polar(1.0, 2 * M_PI * (y - nyb / 2) * sy / nyb);
        parallel_chunks(row_chunks(nyb), [&](int chunk) {
            const int c = row_chunks(nyb);
            for (int y = chunk * nyb / c; y < (chunk + 1) * nyb / c; ++y)
                for (int x = 0; x < nxb; ++x) {
                    const std::complex<double> ramp = rx[size_t(x)] * ry[size_t(y)];
                    costable[size_t(y) * nxb + x] = float(ramp.real());
                    sintable[size_t(y) * nxb + x] = float(ramp.imag());
                }
        });
        if (giDebug) std::printf("inserting order %d\n", m);
        parallel_chunks(chunks, [&](int chunk) {
            for (int row = chunk * rows / chunks; row < (chunk + 1) * rows / chunks; ++row) {
                const size_t base = size_t(row) * nxb;
                // Row within the plane, so the table repeats for each z.
                const size_t t = size_t(row % nyb) * nxb;
                for (int x = 0; x < nxb; ++x) {
                    const cfloat v = bigbuffer[base + x];
                    // Twice the real part of v times the ramp. The band at -m is the conjugate of
                    // this one in real space, so the factor 2 adds both while transforming one.
                    outbuffer[base + x] +=
                        2 * (v.real() * costable[t + x] - v.imag() * sintable[t + x]);
                }
            }
        });
        if (giDebug) std::printf("order %d sideband assembly completed\n", m);
    }
}

}  // namespace si
