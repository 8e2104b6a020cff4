// Overlaps of a side band with the centre band, the k0 search by
// cross-correlation, the modulation amplitudes and the k0 refinement.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "parallel.hpp"
#include "si/bands.hpp"
#include "si/options.hpp"

namespace si {

namespace {

// Finds the pattern vector k0 in pixels and the complex strength of each side band by comparing
// regions that two bands share. makeoverlaps writes the weighted regions into the arrays of
// in.overlaps and leaves them in real space; the other functions read those arrays. findk0 gives a
// first k0 from one Fourier peak, and fitk0andmodamps then climbs in angle and length to maximise
// the squared amplitude. The arrays hold one order at a time, so an evaluation without a rebuild
// is meaningful only if the last makeoverlaps call was for the same order.
constexpr float kOtfFloor = 0.008f;

// Maps a signed frequency to its FFT index for positive n: the first remainder can be negative in
// C++, so n is added before the second. With n = 8, k = -3 gives 5.
int wrap(int k, int n) {
    return ((k % n) + n) % n;
}

// Chunks of whole rows for the per-voxel loops.
int row_chunks(int rows) {
    // With no more chunks than rows, bounds of the form chunk * rows / chunks give each chunk at
    // least one row and leave no gap or overlap.
    return std::min(rows, 64);
}

}  // namespace

OverlapArrays::OverlapArrays(const Grid& g) : backward(g.nx, g.ny, g.nz, FFTW_BACKWARD) {
    const size_t n = size_t(g.nx) * g.ny * g.nz;
    ov0 = static_cast<cfloat*>(fftwf_malloc(n * sizeof(cfloat)));
    ov1 = static_cast<cfloat*>(fftwf_malloc(n * sizeof(cfloat)));
    xc = static_cast<cfloat*>(fftwf_malloc(size_t(g.nx) * g.ny * sizeof(cfloat)));
    if (!ok()) return;
    // This setting applies to plans made from now on, so planxc runs on a single thread.
    fftwf_plan_with_nthreads(1);
    auto c = [](cfloat* p) { return reinterpret_cast<fftwf_complex*>(p); };
    // The plan is bound to xc and works in place: findk0 must fill xc before executing it and
    // finds the spectrum there afterwards. FFTW takes the slowest dimension first, hence ny before
    // nx.
    planxc = fftwf_plan_dft_2d(g.ny, g.nx, c(xc), c(xc), FFTW_FORWARD, FFTW_ESTIMATE);
}

OverlapArrays::~OverlapArrays() {
    if (planxc) fftwf_destroy_plan(planxc);
    fftwf_free(ov0);
    fftwf_free(ov1);
    fftwf_free(xc);
}

// k0x and k0y describe the highest order; a lower order uses its proportional part as the shift s.
// The sample of ov0 at k and that of ov1 at k - s stand for the same frequency and get the same
// normalisation, since each band is multiplied by the other band's OTF. After the inverse
// transforms the two arrays therefore differ by a phase ramp and a complex factor, which findk0
// and findrealspacemodamp measure.
void makeoverlaps(const FitInputs& in, int order, float k0x, float k0y) {
    const Grid& g = in.g;
    const otf::SIBandOTF& otf = *in.otf;
    const Support sp = bandSupport(g, otf, in.wavelength, std::hypot(k0x, k0y));
    std::printf("  k0pixels= %f,  k0mag= %f,  alpha= %f, beta= %f, betamin= %f\n",
                std::hypot(k0x, k0y), sp.k0mag, sp.alpha, sp.beta, sp.betamin);
    const int norders = in.norders;
    if (giDebug) {
        constexpr int kDebugLimit = 1 << 30;  // the extents as computed, before nz bounds them
        if (in.twolens) {
            // The extents worked out in this branch are only printed; the loops further down take
            // their limit from sp.zdistcutoff.
            const float a = 1.02f / sp.dkz;
            const int e0 =
                countWithin(std::ceil((2 / sp.lambdaexc + 2 / sp.lambdaem) * a), kDebugLimit);
            const int eh =
                countWithin(std::ceil((2 * std::cos(sp.beta) / sp.lambdaexc + 2 / sp.lambdaem) * a),
                            kDebugLimit);
            std::printf("lambdaem = %f \tlambdaexc= %f \tdkz= %f norders= %d order= %d\n",
                        sp.lambdaem, sp.lambdaexc, sp.dkz, norders, order);
            if (norders == 3) {
                const int e1 = countWithin(
                    std::ceil(((std::cos(sp.betamin) + 1) / sp.lambdaexc + 2 / sp.lambdaem) * a),
                    kDebugLimit);
                const int ext = order == 0 ? e0 : order == 1 ? e1 : order == 2 ? eh : 0;
                std::printf("a zdistcutoff = %d\n", ext);
            } else {
                const float f = float(order) / float(norders - 1);
                std::printf("b zdistcutoff = %d\n",
                            countWithin(((1 - f) * e0 + f * eh) * 1.1f, kDebugLimit));
            }
            std::printf(
                "zdistcutoff = %d  norders= %d  zdistcutoff_order0= %d  "
                "zdistcutoff_orderhighest= %d twolens= %d\n\n",
                sp.zdistcutoff, norders, e0, eh, 1);
        } else {
            std::printf("!twolens zdistcutoff = %d\n", sp.zdistcutoff);
            std::printf(
                "zdistcutoff = %d  norders= %d  zdistcutoff_order0= %d  "
                "zdistcutoff_orderhighest= %d twolens= %d\n\n",
                sp.zdistcutoff, norders, 0, 0, 0);
        }
    }
    OverlapArrays& ov = *in.overlaps;
    const size_t plane = size_t(g.nx) * g.ny;
    // With norders = 3, order 1 is shifted by half of k0 and order 2 by all of it.
    const float sx = float(order) * k0x / float(norders - 1);
    const float sy = float(order) * k0y / float(norders - 1);
    const float cut = float(sp.rdistcutoff);
    const int zc = sp.zdistcutoff;
    const cfloat* b0 = reinterpret_cast<const cfloat*>(in.bands[0]);
    // Band 0 is the centre; order m keeps its cosine part at 2m - 1 and its sine part at 2m, so
    // order 2 reads bands 3 and 4.
    const cfloat* bc = order > 0 ? reinterpret_cast<const cfloat*>(in.bands[2 * order - 1]) : b0;
    const cfloat* bs = order > 0 ? reinterpret_cast<const cfloat*>(in.bands[2 * order]) : b0;
    const cfloat* otf0 = otf.bands[0].data();
    const cfloat* otfm = otf.bands[size_t(order)].data();
    const int nzotf = otf.nzotf, nrotf = otf.nrotf;
    const int chunks = row_chunks(g.ny);
    // Chunks split the y rows, and each writes only its own rows in every z plane, so no two
    // chunks touch the same output element.
    parallel_chunks(chunks, [&](int chunk) {
        const int y0 = chunk * g.ny / chunks, y1 = (chunk + 1) * g.ny / chunks;
        for (int z = 0; z < g.nz; ++z)
            for (int y = y0; y < y1; ++y) {
                // Both arrays are cleared first because the loops below write only where the bands
                // overlap; otherwise values from an earlier order or k0 would enter the
                // transforms.
                std::memset(static_cast<void*>(ov.ov0 + z * plane + size_t(y) * g.nx), 0,
                            sizeof(cfloat) * g.nx);
                std::memset(static_cast<void*>(ov.ov1 + z * plane + size_t(y) * g.nx), 0,
                            sizeof(cfloat) * g.nx);
            }
        for (int y = y0; y < y1; ++y) {
            const float ky = float(y > g.ny / 2 ? y - g.ny : y);
            for (int x = 0; x < g.nx; ++x) {
                const float kx = float(x > g.nx / 2 ? x - g.nx : x);
                const float rdist = std::sqrt(kx * kx + ky * ky);
                if (rdist > cut) continue;
                // r1 is the distance from the point to +s and r2 the distance to -s: ov0 needs the
                // side band's OTF at k - s, ov1 the centre band's OTF at k + s.
                const float r1 = std::sqrt((kx - sx) * (kx - sx) + (ky - sy) * (ky - sy));
                const float r2 = std::sqrt((kx + sx) * (kx + sx) + (ky + sy) * (ky + sy));
                if (r1 > cut && r2 > cut) continue;
                // The bands store only x from 0 to nx/2, as for real input. Other points come from
                // the mirrored frequency, conjugated. With nx = ny = 8, x = 6 and y = 3 read x = 2
                // and y = 5, while y = 0 stays 0 through the remainder; kz changes sign as well.
                const bool conj = x > g.nx / 2;
                const int xs = conj ? g.nx - x : x;
                const int ys = conj ? (g.ny - y) % g.ny : y;
                for (int kz = -zc; kz <= zc; ++kz) {
                    const int zs = wrap(conj ? -kz : kz, g.nz);
                    const size_t si = g.band_index(xs, ys, zs);
                    const size_t oi = size_t(wrap(kz, g.nz)) * plane + size_t(y) * g.nx + x;
                    const float zi = float(kz) * sp.zratio;
                    if (r1 <= cut) {
                        const cfloat o1 = otfinterpolate(otf0, nzotf, nrotf, rdist * sp.rratio, zi);
                        // Points where the centre OTF is weak are left at zero. The side band's
                        // OTF is multiplied by 20 before the same test, so it passes from 0.0004
                        // upwards instead of 0.008.
                        if (std::abs(o1) > kOtfFloor) {
                            const cfloat o2 =
                                otfinterpolate(otfm, nzotf, nrotf, r1 * sp.rratio, zi);
                            if (20 * std::abs(o2) > kOtfFloor) {
                                const cfloat band = conj ? std::conj(b0[si]) : b0[si];
                                // Dividing by the root of the summed squares keeps the weight's
                                // magnitude at or below 1, however strong either OTF is.
                                ov.ov0[oi] = band * o2 / std::sqrt(std::norm(o1) + std::norm(o2));
                            }
                        }
                    }
                    if (r2 <= cut) {
                        const cfloat o1 = otfinterpolate(otfm, nzotf, nrotf, rdist * sp.rratio, zi);
                        if (20 * std::abs(o1) > kOtfFloor) {
                            const cfloat o2 =
                                otfinterpolate(otf0, nzotf, nrotf, r2 * sp.rratio, zi);
                            if (std::abs(o2) > kOtfFloor) {
                                const cfloat c = conj ? std::conj(bc[si]) : bc[si];
                                const cfloat s = conj ? std::conj(bs[si]) : bs[si];
                                // Cosine and sine parts are conjugated separately before they are
                                // joined; conjugating the joined value would flip the sign of i
                                // and yield the opposite side band.
                                const cfloat band = c + cfloat(0, 1) * s;
                                ov.ov1[oi] = band * o2 / std::sqrt(std::norm(o1) + std::norm(o2));
                            }
                        }
                    }
                }
            }
        }
    });
    run_pair([&] { ov.backward.execute(ov.ov0, 1); }, [&] { ov.backward.execute(ov.ov1, 1); });
}

// k0 is both input and output: the guess sets the overlap region and the peak replaces it. The
// highest order is used because its shift is k0 itself, so the peak position needs no scaling.
void findk0(const FitInputs& in, float k0[2]) {
    const Grid& g = in.g;
    const int norders = in.norders;
    makeoverlaps(in, norders - 1, k0[0], k0[1]);
    OverlapArrays& ov = *in.overlaps;
    const size_t plane = size_t(g.nx) * g.ny;
    parallel_chunks(row_chunks(g.ny), [&](int chunk) {
        const int chunks = row_chunks(g.ny);
        // The division comes before the multiplication by nx, so each chunk starts on a whole row.
        const size_t i0 = size_t(chunk) * g.ny / chunks * g.nx;
        const size_t i1 = size_t(chunk + 1) * g.ny / chunks * g.nx;
        for (size_t i = i0; i < i1; ++i) {
            cfloat sum = 0;
            for (int z = 0; z < g.nz; ++z)
                sum += ov.ov0[z * plane + i] * std::conj(ov.ov1[z * plane + i]);
            ov.xc[i] = sum;
        }
    });
    fftwf_execute(ov.planxc);
    std::vector<float> power(plane);
    for (size_t i = 0; i < plane; ++i) power[i] = std::norm(ov.xc[i]);
    float peak[2];
    findpeak(power.data(), g.nx, g.ny, peak);
    // The guess is saved before k0 is overwritten, because its signs decide the unfolding below.
    const float guess[2] = {k0[0], k0[1]};
    k0[0] = peak[0];
    k0[1] = peak[1];
    // Peak positions start at 0, so a negative component shows up in the upper half. With ny =
    // 512, a guess of -10 and a peak at 500, the result is -12.
    if (k0[1] > float(g.ny / 2) && guess[1] < 0) k0[1] -= float(g.ny);
    if (k0[0] > float(g.nx / 2) && guess[0] < 0) k0[0] -= float(g.nx);
}

// Returns the complex a that minimises the squared difference between a * ov0 and the ramped ov1,
// that is sum(conj(ov0) * ov1 * ramp) / sum(|ov0|^2). Without redo the ramp follows the new k0
// while the overlaps stay as last built.
cfloat findrealspacemodamp(const FitInputs& in, int order, const float k0[2], bool redo) {
    const Grid& g = in.g;
    if (redo) makeoverlaps(in, order, k0[0], k0[1]);
    const double sx = double(order) * k0[0] / (in.norders - 1);
    const double sy = double(order) * k0[1] / (in.norders - 1);
    // The phase ramp, referred to the image centre, is separable.
    std::vector<std::complex<double>> rx(static_cast<size_t>(g.nx)), ry(static_cast<size_t>(g.ny));
    // Sums run in double because they cover the whole volume, where float would lose small terms.
    for (int x = 0; x < g.nx; ++x) rx[x] = std::polar(1.0, 2 * M_PI * (x - g.nx / 2) * sx / g.nx);
    for (int y = 0; y < g.ny; ++y) ry[y] = std::polar(1.0, 2 * M_PI * (y - g.ny / 2) * sy / g.ny);
    const OverlapArrays& ov = *in.overlaps;
    const int rows = g.ny * g.nz;
    const int chunks = row_chunks(rows);
    std::vector<std::complex<double>> sums(static_cast<size_t>(chunks));
    std::vector<double> norms(static_cast<size_t>(chunks));
    parallel_chunks(chunks, [&](int chunk) {
        std::complex<double> a = 0;
        double n = 0;
        for (int row = chunk * rows / chunks; row < (chunk + 1) * rows / chunks; ++row) {
            const cfloat* o0 = ov.ov0 + size_t(row) * g.nx;
            const cfloat* o1 = ov.ov1 + size_t(row) * g.nx;
            std::complex<double> line = 0;
            for (int x = 0; x < g.nx; ++x) {
                const std::complex<double> p(std::conj(o0[x]) * o1[x]);
                line += p * rx[x];
                n += std::norm(o0[x]);
            }
            // The y factor is constant along a row, so it is applied once per row; row % ny
            // recovers y because rows run through all planes.
            a += line * ry[size_t(row % g.ny)];
        }
        sums[chunk] = a;
        norms[chunk] = n;
    });
    std::complex<double> a = 0;
    double n = 0;
    // Chunk sums are added in index order, and the chunk count depends only on the grid, so the
    // result does not vary with thread timing.
    for (int c = 0; c < chunks; ++c) {
        a += sums[c];
        n += norms[c];
    }
    // With no overlap ov0 is all zero, and the amplitude is 0 rather than a division by zero.
    return n > 0 ? cfloat(a / n) : cfloat(0, 0);
}

// Returns the squared magnitude, the figure the search maximises, and hands the complex value out
// through amplitude: 0.3 + 0.4i returns 0.25.
float getmodamp(float angle, float length, const FitInputs& in, int order, cfloat* amplitude,
                bool redo, bool print) {
    const float k0[2] = {length * std::cos(angle), length * std::sin(angle)};
    *amplitude = findrealspacemodamp(in, order, k0, redo);
    const float magnitude = std::abs(*amplitude);
    if (print)
        std::printf("  Modulation Amplitude angle= %f, length= %f, amplitude= %f, phase= %f\n",
                    angle, length, magnitude, std::arg(*amplitude));
    return magnitude * magnitude;
}

namespace {

// Climbs from x0 by `step` while the value rises and returns the vertex of
// the parabola through the last three probes; a tie of the first two keeps
// x0.
template <class Probe>
float climb(float x0, float step, Probe&& probe) {
    const float a0 = probe(x0, true);
    const float a1 = probe(x0 + step, false);
    if (a1 == a0) return x0;
    float xs[3], vs[3];
    if (a1 > a0) {
        xs[1] = x0, vs[1] = a0;
        xs[2] = x0 + step, vs[2] = a1;
    } else {
        // The first step went downhill, so the two probes swap places and the search goes the
        // other way from x0.
        xs[1] = x0 + step, vs[1] = a1;
        xs[2] = x0, vs[2] = a0;
        step = -step;
    }
    for (;;) {
        const float x = xs[2] + step;
        const float v = probe(x, false);
        xs[0] = xs[1], vs[0] = vs[1];
        xs[1] = xs[2], vs[1] = vs[2];
        xs[2] = x, vs[2] = v;
        // Stops at the first probe that does not rise, which leaves the best point in the middle.
        // From 10 in steps of 0.1, values 1, 2, 3, 2.5 end with probes at 10.1, 10.2 and 10.3 and
        // a vertex near 10.217.
        if (!(v > vs[1])) break;
    }
    return fitxyparabola(xs[0], vs[0], xs[1], vs[1], xs[2], vs[2]);
}

}  // namespace

// recalcarray sets how often the overlaps are rebuilt: above 0 for the first probe, above 1 also
// for the final evaluation, above 2 for every probe. At 0 the arrays must already hold the highest
// order's overlaps.
void fitk0andmodamps(const FitInputs& in, float k0[2], cfloat amplitudes[3], int recalcarray) {
    const int highest = in.norders - 1;
    const float a0 = std::atan2(k0[1], k0[0]);
    const float l0 = std::hypot(k0[0], k0[1]);
    const bool redo_first = recalcarray > 0, redo_search = recalcarray > 2,
               redo_final = recalcarray > 1;
    cfloat amp;
    bool first = true;
    // The first flag is shared by both climbs, so only the opening probe of the angle climb counts
    // as first.
    auto probe = [&](float angle, float length) {
        const bool redo = first ? redo_first : redo_search;
        first = false;
        return getmodamp(angle, length, in, highest, &amp, redo, giDebug != 0);
    };
    const float angle = climb(a0, 0.001f, [&](float a, bool) { return probe(a, l0); });
    // Length is searched with the angle already fitted, so the order of the two climbs matters.
    const float length = climb(l0, 0.1f, [&](float l, bool) { return probe(angle, l); });
    if (giDebug) std::printf("Optimum Modulation Amplitude:\n");
    // amp still belongs to the last probe, not to the fitted vertex, so the amplitude is evaluated
    // once more there.
    getmodamp(angle, length, in, highest, &amp, redo_final, true);
    const Support sp = bandSupport(in.g, *in.otf, in.wavelength, length);
    const float spacing = 1.0f / (length * sp.dkr);
    std::printf("  Optimum k0 angle= %f, length= %f, spacing= %f microns\n", angle, length,
                spacing);
    if (giSummaryIndex < int(gsSummary.size())) {
        gsSummary[giSummaryIndex].angle = angle;
        gsSummary[giSummaryIndex].spacing = spacing;
        gsSummary[giSummaryIndex].amplitude = std::abs(amp);
        giLastValidSummaryIndex = giSummaryIndex;
    }
    k0[0] = length * std::cos(angle);
    k0[1] = length * std::sin(angle);
    amplitudes[highest] = amp;
    // Lower orders always rebuild, since the arrays hold the highest order until then. They use
    // the refined k0 and are not searched themselves; amplitudes[0] is left untouched.
    for (int m = 1; m < highest; ++m) {
        amplitudes[m] = findrealspacemodamp(in, m, k0, true);
        if (giDebug)
            std::printf("  Modulation Amplitude angle= %f, length= %f, amplitude= %f, phase= %f\n",
                        angle, length, std::abs(amplitudes[m]), std::arg(amplitudes[m]));
    }
}

}  // namespace si
