// Moirex3D against a straight SI reconstruction written here on FFTW3f: the
// same steps (separation, forward transforms, one cross-correlation k0
// search per direction, 20 amplitude probes per direction, the generalised
// Wiener filter, assembly at rzoom 2) with FFTW_MEASURE plans on the same
// thread count and plain loops. Each side is timed per stage at 1 and 8
// threads on a generated 512 x 512 x 15 2D stack and a 512 x 512 x 480 3D
// stack; the staged program is also timed file to file.
//
// Usage: si_recon_bench [2d|3d|all] [threads]   (both cases at 1 and 8 threads by
// default; with a thread count only that one is run)

#include <fcntl.h>
#include <fftw3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imfile.h"
#include "otf/otf_file.hpp"
#include "si/bands.hpp"
#include "si/options.hpp"

namespace {

using cfloat = std::complex<float>;
constexpr double kPi = 3.14159265358979323846;
// Five phases separate into five real buffers: one for order 0 and a pair for each of orders 1 and
// 2, so kPhases has to equal 2 * kOrders - 1.
constexpr int kDirs = 3, kPhases = 5, kOrders = 3, kZoom = 2;
// Lengths are in micrometres. kBackground is added to each raw section in generate and taken off
// again in load_direction.
constexpr float kDx = 0.08f, kDz = 0.125f, kSpacing = 0.2205f, kBackground = 100;
constexpr int kWave = 525;
const double kAngles[3] = {0.327383012, -0.719107985, -1.768319011};

// Overlap of two equal discs, scaled to 1 at rho = 0 and falling to 0 at rho = 1. Returning early
// from 1 on keeps acos and the root within their domain.
double pupil(double rho) {
    return rho >= 1 ? 0 : (2 / kPi) * (std::acos(rho) - rho * std::sqrt(1 - rho * rho));
}

// Band OTF of order m at (kr, kz) in um^-1.
double band_otf(int m, double kr, double kz, bool three_d) {
    // The lateral cutoff, 2.72 / 0.525 = 5.18 per micrometre; kWave is in nanometres, hence the
    // division.
    const double kc = 2.72 / (kWave / 1000.0);
    if (!three_d) return pupil(kr / kc);
    auto otf = [&](double z) {
        const double rho = kr / kc;
        if (rho >= 1) return 0.0;
        // The half width in z depends on the radius: 0.48 at the centre and 1.6 at rho = 0.5.
        // Along z the value falls in a straight line to 0 at that width.
        const double extent = 1.6 * (0.3 + 2.8 * rho * (1 - rho));
        return pupil(rho) * std::max(0.0, 1 - std::fabs(z) / extent);
    };
    // In 3D, order 1 is two half-strength copies moved by 1.25 up and down in kz, while orders 0
    // and 2 stay centred. In 2D all orders share one curve.
    return m == 1 ? 0.5 * (otf(kz - 1.25) + otf(kz + 1.25)) : otf(kz);
}

struct Data {
    int n = 0, nz = 0;
    std::vector<std::vector<float>> sections;  // (d * nz + z) * phases + p
    otf::SIBandOTF otf;
    // Starting k0 vector for each direction, counted in lateral frequency steps of the grid rather
    // than per micrometre.
    float guess[3][2];
    std::string raw_path, otf_path;
};

// Turns a stored FFT index into a signed frequency: with n = 8, index 4 stays 4 and 5 becomes -3.
// With n = 1 it gives 0, which lets the 2D case share the 3D loops.
int signed_index(int i, int n) {
    return i > n / 2 ? i - n : i;
}

// A random-point object through the band-limited forward model.
Data generate(int n, int nz, const std::string& folder) {
    Data data;
    data.n = n;
    data.nz = nz;
    const size_t volume = size_t(n) * n * nz;
    const double dk = 1.0 / (n * kDx), dkz = 1.0 / (nz * kDz);
    // Pattern frequency in grid steps. For n = 512 it is 4.535 * 40.96 = 185.76.
    const double k0 = (1.0 / kSpacing) / dk;
    std::vector<float> object(volume, 0.0f);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pos(n / 8, n - 1 - n / 8), zpos(nz / 4, nz - 1 - nz / 4);
    // One point for every 64 voxels, kept away from the borders. Points on the same voxel add up,
    // and the fixed seed gives the same object on each run.
    for (size_t i = 0; i < volume / 64; ++i)
        object[(size_t(nz > 1 ? zpos(rng) : 0) * n + pos(rng)) * n + pos(rng)] += 1000.0f;
    // Must start at zero because the three orders are added into the sections one after another.
    data.sections.assign(size_t(kDirs * nz * kPhases), std::vector<float>(size_t(n) * n));
    cfloat* work = static_cast<cfloat*>(fftwf_malloc(volume * sizeof(cfloat)));
    // FFTW takes the thread count at planning time, so this has to come before the two plans.
    fftwf_plan_with_nthreads(8);
    fftwf_complex* w = reinterpret_cast<fftwf_complex*>(work);
    fftwf_plan fwd = fftwf_plan_dft_3d(nz, n, n, w, w, FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_plan bwd = fftwf_plan_dft_3d(nz, n, n, w, w, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (int d = 0; d < kDirs; ++d) {
        // The true angle is 0.01 rad away from the one the guess is built on. At 185.76 steps this
        // moves the peak by about 1.9 steps, so the k0 searches have a real error to correct.
        const double a = kAngles[d] + 0.01, psi = 0.5 + d;
        for (int m = 0; m < kOrders; ++m) {
            // Order 2 is shifted by the whole k0 vector and order 1 by half of it. The same m / 2
            // rule appears in overlaps, amplitude, filter and assemble.
            const double sx = m * k0 * std::cos(a) / 2, sy = m * k0 * std::sin(a) / 2;
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        const size_t i = (size_t(z) * n + y) * n + x;
                        work[i] =
                            m == 0
                                ? cfloat(object[i])
                                : object[i] *
                                      cfloat(std::polar(
                                          0.5,
                                          2 * kPi * ((x - n / 2) * sx / n + (y - n / 2) * sy / n) +
                                              m * psi));
                    }
            fftwf_execute(fwd);
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        const double kr = std::hypot(signed_index(x, n), signed_index(y, n)) * dk;
                        // A forward and a backward FFTW transform together multiply by the number
                        // of voxels; dividing by volume here undoes that.
                        work[(size_t(z) * n + y) * n + x] *=
                            float(band_otf(m, kr, signed_index(z, nz) * dkz, nz > 1) / volume);
                    }
            fftwf_execute(bwd);
            for (int z = 0; z < nz; ++z)
                for (int p = 0; p < kPhases; ++p) {
                    // Each phase image turns order m by a further m fifths of a circle, which is
                    // what lets the separation matrix tell the orders apart.
                    const cfloat step = cfloat(std::polar(1.0, 2 * kPi * m * p / kPhases));
                    float* sec = data.sections[size_t((d * nz + z) * kPhases + p)].data();
                    const cfloat* src = work + size_t(z) * n * n;
                    for (int i = 0; i < n * n; ++i)
                        sec[i] += m == 0 ? src[i].real() + kBackground : (src[i] * step).real();
                }
        }
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(bwd);
    fftwf_free(work);
    const float length = float((1.0 / kSpacing) / dk);
    for (int d = 0; d < kDirs; ++d) {
        data.guess[d][0] = length * float(std::cos(kAngles[d]));
        data.guess[d][1] = length * float(std::sin(kAngles[d]));
    }
    // The band OTF at half the data's radial step.
    otf::SIBandOTF& o = data.otf;
    // Twice the planes at half the step cover the same kz range, so a table index is twice the
    // grid index. The 2D case has a single plane.
    o.nzotf = nz > 1 ? 2 * nz : 1;
    o.dkzotf = nz > 1 ? float(dkz / 2) : 1.0f;
    o.dkrotf = float(dk / 2);
    // For n = 512 the cutoff lies at sample 424, and 8 more make 432. The extra ones hold zeros
    // and leave lookup a following sample to blend with at the edge.
    o.nrotf = int((2.72 / (kWave / 1000.0)) / o.dkrotf) + 8;
    o.bands.assign(kOrders, std::vector<cfloat>(size_t(o.nzotf) * o.nrotf));
    for (int m = 0; m < kOrders; ++m)
        for (int ir = 0; ir < o.nrotf; ++ir)
            for (int iz = 0; iz < o.nzotf; ++iz)
                o.bands[m][size_t(ir) * o.nzotf + iz] =
                    float(band_otf(m, ir * o.dkrotf, signed_index(iz, o.nzotf) * o.dkzotf, nz > 1));

    // The files of the program's run.
    data.raw_path = folder + "/raw" + std::to_string(nz) + ".lv";
    data.otf_path = folder + "/band" + std::to_string(nz) + ".otf";
    IMOpen(11, data.raw_path.c_str(), "new");
    IMCrHdr2(11, n, n, int(data.sections.size()), 1, 1, 0, 2);
    IMAlWav2(11, 0, float(kWave));
    IMAlDel2(11, kDx, kDx, kDz);
    IMAlExHdrType(11, 4, 1, int(data.sections.size()));
    IMAlTimeStamp(11, 1.7e9);
    IMWrHdr2(11, 1);
    // Sections go out in index order: phase runs fastest, then plane, then direction.
    for (size_t s = 0; s < data.sections.size(); ++s) {
        IMPosnZWT(11, int(s), 0, 0);
        IMWrSec(11, data.sections[s].data());
    }
    IMWrHdr2(11, 1);
    IMClose(11);
    IMOpen(12, data.otf_path.c_str(), "new");
    // One section for each order with kz along the row, which is how o.bands is laid out, so each
    // band is written without reordering.
    IMCrHdr2(12, o.nzotf, o.nrotf, kOrders, 1, 1, 0, 4);
    IMAlDel2(12, o.dkzotf, o.dkrotf, 1.0f);
    IMAlCon(12, 0);
    IMWrHdr2(12, 1);
    for (int m = 0; m < kOrders; ++m) {
        IMPosn(12, m, 0);
        IMWrSec(12, o.bands[m].data());
    }
    IMClose(12);
    return data;
}

// kStages is the number of stages: it sizes the arrays and marks the total row in bench_case. New
// stages go before it, with a name at the same place in kStageNames.
enum Stage { kSeparate, kForward, kK0, kFilter, kAssemble, kStages };
const char* const kStageNames[kStages] = {"separation", "forward FFTs", "k0 search and fit",
                                          "Wiener filter", "assembly"};
// Seconds for each stage. Callers add to the entries, since each stage runs once for every
// direction.
struct Times {
    double stage[kStages] = {};
    double total() const {
        double t = 0;
        for (double s : stage) t += s;
        return t;
    }
};

// Phase images of direction d, background-subtracted and scaled, in band
// buffers of rows of 2 (n/2 + 1) floats.
void load_direction(const Data& data, int d, float* const* buffers, float norm) {
    // A real transform done in place needs two extra floats on each row for even n: 514 for n =
    // 512. They are set to 0 below because the reference's separation runs over them too.
    const int n = data.n, stride = 2 * (n / 2 + 1);
    for (int z = 0; z < data.nz; ++z)
        for (int p = 0; p < kPhases; ++p) {
            const float* sec = data.sections[size_t((d * data.nz + z) * kPhases + p)].data();
            float* dst = buffers[p] + size_t(z) * stride * n;
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x)
                    dst[size_t(y) * stride + x] = (sec[size_t(y) * n + x] - kBackground) * norm;
                for (int x = n; x < stride; ++x) dst[size_t(y) * stride + x] = 0;
            }
        }
}

// ---- the engine's stages through its library -------------------------------

Times engine_stages(const Data& data, int threads) {
    // These settings are globals of the library, so they are set again on each call, as are the
    // summary list and its index further down.
    si::giNumThreads = threads;
    si::giDebug = 0;
    const int n = data.n, nz = data.nz;
    const si::Grid g{n, n, nz, kDx, kDz};
    // Divides out the voxels of the zoomed output grid and the three directions. Reference::run
    // uses the same factor, so both sides work on values of equal scale.
    const float norm = 1.0f / (3.0f * n * n * kZoom * kZoom * nz);
    float matrix[5][5];
    si::makematrix(kPhases, matrix);
    std::vector<si::BandSet> bands;
    si::OverlapArrays overlaps(g);
    float k0[3][2];
    si::cfloat amps[3][3];
    Times t;
    si::gsSummary.assign(36, {});
    si::giSummaryIndex = 0;
    fftwf_plan_with_nthreads(1);
    for (int d = 0; d < kDirs; ++d) {
        bands.emplace_back(kPhases, g.band_floats());
        // Taken anew after each emplace_back, since a growing vector may move its elements; a
        // reference kept from an earlier direction could dangle.
        const si::BandSet& b = bands.back();
        auto start = ct_bench::Clock::now();
        load_direction(data, d, b.data(), norm);
        for (int z = 0; z < nz; ++z) {
            for (int p = 0; p < kPhases; ++p)
                si::apodize(4, n, n, b[p] + size_t(z) * g.rowstride() * n);
            si::separate(n, n, z, d, kPhases, b.data(), matrix);
        }
        t.stage[kSeparate] += ct_bench::seconds_since(start);
        start = ct_bench::Clock::now();
        fftwf_plan_with_nthreads(1);
        // One plan serves all the bands. Executing it on other arrays from several threads is
        // allowed, whereas planning isn't, so it is made before the threads start. The arrays must
        // be aligned like b[0] and be transformed in place.
        fftwf_plan plan = fftwf_plan_dft_r2c_3d(
            nz, n, n, b[0], reinterpret_cast<fftwf_complex*>(b[0]), FFTW_ESTIMATE);
        std::vector<std::thread> pool;
        for (int p = 0; p < kPhases; ++p)
            pool.emplace_back([&, p] {
                fftwf_execute_dft_r2c(plan, b[p], reinterpret_cast<fftwf_complex*>(b[p]));
            });
        for (auto& th : pool) th.join();
        fftwf_destroy_plan(plan);
        t.stage[kForward] += ct_bench::seconds_since(start);
        start = ct_bench::Clock::now();
        si::FitInputs fit;
        fit.g = g;
        fit.bands = b.data();
        fit.overlaps = &overlaps;
        fit.otf = &data.otf;
        fit.wavelength = kWave;
        fit.norders = kOrders;
        // The guess is copied because findk0 and the fit after it get k0[d] to refine in place,
        // while data stays unchanged for the reference.
        k0[d][0] = data.guess[d][0];
        k0[d][1] = data.guess[d][1];
        amps[d][0] = 1;
        si::findk0(fit, k0[d]);
        si::fitk0andmodamps(fit, k0[d], amps[d], 1);
        t.stage[kK0] += ct_bench::seconds_since(start);
    }
    // For 32 planes this is 1024 * 1024 * 32 voxels, so the complex buffer alone takes 256 MiB.
    const size_t big = size_t(kZoom * n) * (kZoom * n) * nz;
    si::cfloat* bigbuffer = static_cast<si::cfloat*>(fftwf_malloc(big * sizeof(si::cfloat)));
    float* out = static_cast<float*>(fftwf_malloc(big * sizeof(float)));
    // Assembly adds each direction into out, so it has to begin at zero.
    std::memset(out, 0, big * sizeof(float));
    auto start = ct_bench::Clock::now();
    const si::ComplexTransform3D backward(kZoom * n, kZoom * n, nz, FFTW_BACKWARD);
    t.stage[kAssemble] += ct_bench::seconds_since(start);
    si::FilterInputs filter;
    filter.g = g;
    filter.ndirs = kDirs;
    filter.norders = kOrders;
    filter.otf = &data.otf;
    filter.k0 = k0;
    filter.amplitudes = amps;
    filter.wavelength = kWave;
    // Runs the directions as 2, 0, 1, the order Reference::run follows as well. It waits for the
    // loop above to end because the filter is given the vectors and amplitudes of all the
    // directions.
    for (int i = 0; i < kDirs; ++i) {
        const int d = (kDirs - 1 + i) % kDirs;
        start = ct_bench::Clock::now();
        si::filterbands(d, bands[size_t(d)].data(), filter);
        t.stage[kFilter] += ct_bench::seconds_since(start);
        start = ct_bench::Clock::now();
        si::assemblerealspacebands(d, out, bigbuffer, bands[size_t(d)].data(), kDirs, kOrders, k0,
                                   g, backward, kZoom, 1);
        t.stage[kAssemble] += ct_bench::seconds_since(start);
    }
    fftwf_free(bigbuffer);
    fftwf_free(out);
    return t;
}

// ---- the reference pipeline ------------------------------------------------

// Bilinear OTF lookup, 0 outside the table.
cfloat lookup(const otf::SIBandOTF& o, int m, float r, float z) {
    // Negative kz is stored at the upper end: with 64 planes, -1.5 becomes 62.5 and blends planes
    // 62 and 63, and plane 63 blends with plane 0.
    if (z < 0) z += float(o.nzotf);
    // The tests are written as negations so that nan also returns 0. Stopping r below nrotf - 1
    // guarantees that sample ir + 1 exists.
    if (!(r >= 0) || !(r < float(o.nrotf - 1)) || !(z >= 0) || !(z < float(o.nzotf))) return 0;
    const int ir = int(r), iz = int(z), iz1 = iz + 1 == o.nzotf ? 0 : iz + 1;
    const float fr = r - float(ir), fz = z - float(iz);
    const cfloat* t = o.bands[size_t(m)].data();
    return (1 - fr) * ((1 - fz) * t[ir * o.nzotf + iz] + fz * t[ir * o.nzotf + iz1]) +
           fr * ((1 - fz) * t[(ir + 1) * o.nzotf + iz] + fz * t[(ir + 1) * o.nzotf + iz1]);
}

// Holds the buffers, plans and fitted values of one reference run. Plans and arrays are made in
// the constructor, outside the timed stages, and run() then works on them in place. It owns raw
// buffers, so an object must not be copied, and it keeps only a reference to data, which has to
// outlive it.
struct Reference {
    const Data& data;
    int n, nz, cx, threads;
    float dkr, dkz, rratio, zratio;
    int cutoff, zcut_overlap;
    std::vector<std::vector<float>> bands[kDirs];  // per direction, per phase
    cfloat *ov0, *ov1, *xc, *big;
    float* out;
    fftwf_plan forward, plan0, plan1, planxc, backward;
    float k0[kDirs][2];
    cfloat amp[kDirs][kOrders];

    Reference(const Data& d, int t) : data(d), n(d.n), nz(d.nz), cx(d.n / 2 + 1), threads(t) {
        dkr = 1.0f / (n * kDx);
        dkz = 1.0f / (nz * kDz);
        // Factors from grid steps to table steps, about 2 here because the table is sampled twice
        // as finely.
        rratio = dkr / d.otf.dkrotf;
        zratio = dkz / d.otf.dkzotf;
        // Lateral cutoff in whole grid steps: 5.18 / 0.0244 gives 212 for n = 512. The limit n / 2
        // keeps it inside the grid.
        cutoff = std::min(int((2.72f / (kWave / 1000.0f)) / dkr), n / 2);
        const float lem = kWave / 1.5128f / 1000.0f;
        const float alpha = std::asin(0.8989952406134322f);
        // Number of planes used on each side of kz = 0: 7 for the stack of 32 planes. With one
        // plane nz / 2 is 0, so only plane 0 is left.
        zcut_overlap = std::min(int(std::ceil((1 - std::cos(alpha)) / lem / dkz)), nz / 2);
        const size_t vol = size_t(n) * n * nz, bigvol = vol * kZoom * kZoom;
        ov0 = static_cast<cfloat*>(fftwf_malloc(vol * sizeof(cfloat)));
        ov1 = static_cast<cfloat*>(fftwf_malloc(vol * sizeof(cfloat)));
        xc = static_cast<cfloat*>(fftwf_malloc(size_t(n) * n * sizeof(cfloat)));
        big = static_cast<cfloat*>(fftwf_malloc(bigvol * sizeof(cfloat)));
        out = static_cast<float*>(fftwf_malloc(bigvol * sizeof(float)));
        for (auto& set : bands) set.assign(kPhases, std::vector<float>(size_t(2 * cx) * n * nz));
        fftwf_plan_with_nthreads(threads);
        float* b0 = bands[0][0].data();
        // FFTW_MEASURE overwrites the arrays while it tries out plans. Planning therefore has to
        // be finished before load_direction fills the bands, or the data would be lost.
        forward =
            fftwf_plan_dft_r2c_3d(nz, n, n, b0, reinterpret_cast<fftwf_complex*>(b0), FFTW_MEASURE);
        auto c = [](cfloat* p) { return reinterpret_cast<fftwf_complex*>(p); };
        plan0 = fftwf_plan_dft_3d(nz, n, n, c(ov0), c(ov0), FFTW_BACKWARD, FFTW_MEASURE);
        plan1 = fftwf_plan_dft_3d(nz, n, n, c(ov1), c(ov1), FFTW_BACKWARD, FFTW_MEASURE);
        planxc = fftwf_plan_dft_2d(n, n, c(xc), c(xc), FFTW_FORWARD, FFTW_MEASURE);
        backward = fftwf_plan_dft_3d(nz, kZoom * n, kZoom * n, c(big), c(big), FFTW_BACKWARD,
                                     FFTW_MEASURE);
    }
    ~Reference() {
        for (fftwf_plan p : {forward, plan0, plan1, planxc, backward}) fftwf_destroy_plan(p);
        for (void* p : {(void*)ov0, (void*)ov1, (void*)xc, (void*)big, (void*)out}) fftwf_free(p);
    }

    // Band m of direction d at stored (x, y, z) of its full grid.
    cfloat band(int d, int m, int x, int y, int z) const {
        // Only columns 0 to n / 2 are stored. The others follow from the symmetry of a real
        // image's transform, the conjugate at the negated frequency: for n = 512, column 500 in
        // row 3 is read from column 12 in row 509. The remainder keeps row 0 and plane 0 in place.
        const bool mirror = x > n / 2;
        const int xs = mirror ? n - x : x, ys = mirror ? (n - y) % n : y,
                  zs = mirror ? (nz - z) % nz : z;
        const size_t i = (size_t(zs) * n + ys) * cx + xs;
        auto at = [&](int buffer) {
            const cfloat v = reinterpret_cast<const cfloat*>(bands[d][size_t(buffer)].data())[i];
            return mirror ? std::conj(v) : v;
        };
        // The conjugate is taken on each buffer before the two are joined. Each comes from a real
        // image and has the symmetry, but their complex sum doesn't.
        return m == 0 ? at(0) : at(2 * m - 1) + cfloat(0, 1) * at(2 * m);
    }

    // Fills ov0 with band 0 and ov1 with band m, both limited to where the two overlap when m is
    // shifted by m * k / 2. Each is multiplied by the other band's OTF, so that they should differ
    // only by a shift and a complex factor. Both end up in real space for k0_search and amplitude,
    // replacing what the last call left there.
    void overlaps(int d, int m, const float k[2]) {
        const size_t vol = size_t(n) * n * nz;
        std::memset(static_cast<void*>(ov0), 0, vol * sizeof(cfloat));
        std::memset(static_cast<void*>(ov1), 0, vol * sizeof(cfloat));
        const float sx = m * k[0] / 2, sy = m * k[1] / 2;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float kx = float(signed_index(x, n)), ky = float(signed_index(y, n));
                const float r = std::hypot(kx, ky);
                // Distances to the other band's centre: r1 as seen from band 0 and r2 from band m,
                // whose shift has the opposite sign.
                const float r1 = std::hypot(kx - sx, ky - sy), r2 = std::hypot(kx + sx, ky + sy);
                if (r > cutoff) continue;
                for (int kz = -zcut_overlap; kz <= zcut_overlap; ++kz) {
                    const int z = (kz + nz) % nz;
                    const size_t i = (size_t(z) * n + y) * n + x;
                    const float zi = kz * zratio;
                    if (r1 <= cutoff) {
                        const cfloat o1 = lookup(data.otf, 0, r * rratio, zi);
                        const cfloat o2 = lookup(data.otf, m, r1 * rratio, zi);
                        // Places where either OTF is weak stay at the zero set above, as dividing
                        // there would mostly raise noise. The factor 20 lets the order m OTF pass
                        // from 0.0004 on, where order 0 needs 0.008.
                        if (std::abs(o1) > 0.008f && 20 * std::abs(o2) > 0.008f)
                            ov0[i] =
                                band(d, 0, x, y, z) * o2 / std::sqrt(std::norm(o1) + std::norm(o2));
                    }
                    if (r2 <= cutoff) {
                        const cfloat o1 = lookup(data.otf, m, r * rratio, zi);
                        const cfloat o2 = lookup(data.otf, 0, r2 * rratio, zi);
                        if (20 * std::abs(o1) > 0.008f && std::abs(o2) > 0.008f)
                            ov1[i] =
                                band(d, m, x, y, z) * o2 / std::sqrt(std::norm(o1) + std::norm(o2));
                    }
                }
            }
        // The transforms aren't scaled back. Both volumes carry the same factor, so it cancels in
        // the quotient amplitude forms.
        fftwf_execute(plan0);
        fftwf_execute(plan1);
    }

    // Least-squares factor between the two overlap volumes: the sum of conj(ov0) * ov1 with the
    // shift undone, over the sum of |ov0|^2. The shift is a phase ramp in real space, so k needn't
    // be a whole number of steps.
    cfloat amplitude(int m, const float k[2]) const {
        const double sx = m * k[0] / 2.0, sy = m * k[1] / 2.0;
        // Summed in double because a 3D stack adds over 8 million terms, where a float total would
        // lose the small ones.
        std::complex<double> a = 0;
        double norm = 0;
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const size_t i = (size_t(z) * n + y) * n + x;
                    const double phi = 2 * kPi * ((x - n / 2) * sx / n + (y - n / 2) * sy / n);
                    a += std::complex<double>(std::conj(ov0[i]) * ov1[i]) * std::polar(1.0, phi);
                    norm += std::norm(ov0[i]);
                }
        return cfloat(a / norm);
    }

    void k0_search(int d) {
        k0[d][0] = data.guess[d][0];
        k0[d][1] = data.guess[d][1];
        // Order 2 is used because its shift is the whole k0 vector, so the peak position gives k0
        // directly.
        overlaps(d, 2, k0[d]);
        for (size_t i = 0; i < size_t(n) * n; ++i) {
            cfloat s = 0;
            for (int z = 0; z < nz; ++z)
                s += ov0[z * size_t(n) * n + i] * std::conj(ov1[z * size_t(n) * n + i]);
            // Summing along z leaves one plane whose transform is the cross-correlation of the two
            // bands over lateral shifts.
            xc[i] = s;
        }
        fftwf_execute(planxc);
        int bx = 1, by = 1;
        float best = -1;
        // Leaves out the border rows and columns so that the peak has a neighbour on each side for
        // the parabola fit.
        for (int y = 1; y < n - 1; ++y)
            for (int x = 1; x < n - 1; ++x)
                if (std::norm(xc[size_t(y) * n + x]) > best) {
                    best = std::norm(xc[size_t(y) * n + x]);
                    bx = x, by = y;
                }
        auto v = [&](int x, int y) { return std::norm(xc[size_t(y) * n + x]); };
        // Offset of the top of a parabola through three neighbours: 1, 4, 3 gives -(3 - 1) / 2 /
        // -4 = 0.25 of a step towards the larger side. Three values on a line give 0 instead of a
        // division by zero.
        auto vertex = [](float a, float b, float c) {
            const float curvature = a + c - 2 * b;
            return curvature == 0 ? 0.0f : -(c - a) / 2 / curvature;
        };
        float kx = bx + vertex(v(bx - 1, by), v(bx, by), v(bx + 1, by));
        float ky = by + vertex(v(bx, by - 1), v(bx, by), v(bx, by + 1));
        // A peak in the upper half stands for a negative frequency, so 400 becomes -112 for n =
        // 512. The sign of the guess decides whether to unwrap.
        if (kx > n / 2 && k0[d][0] < 0) kx -= n;
        if (ky > n / 2 && k0[d][1] < 0) ky -= n;
        // 20 probes of the highest order around the found vector; keep the best.
        const float a0 = std::atan2(ky, kx), l0 = std::hypot(kx, ky);
        float best_a = a0, best_l = l0, best_amp = -1;
        for (int i = 0; i < 20; ++i) {
            // Five angles from -0.002 to 0.002 rad combined with four lengths from -0.15 to 0.15
            // steps. The integer division i / 5 picks the length.
            const float a = a0 + 0.001f * (i % 5 - 2), l = l0 + 0.1f * (i / 5 - 1.5f);
            const float k[2] = {l * std::cos(a), l * std::sin(a)};
            // The overlap volumes stay as computed at the guess. Only the phase ramp changes
            // between probes, so none of them costs a transform.
            const cfloat am = amplitude(2, k);
            if (std::abs(am) > best_amp) {
                best_amp = std::abs(am);
                best_a = a, best_l = l;
                amp[d][2] = am;
            }
        }
        k0[d][0] = best_l * std::cos(best_a);
        k0[d][1] = best_l * std::sin(best_a);
        // Overwrites the order 2 volumes, so it has to follow the probes. It uses the final
        // vector, which leaves order 1 with a single fit.
        overlaps(d, 1, k0[d]);
        amp[d][1] = amplitude(1, k0[d]);
        amp[d][0] = 1;
    }

    // Weight that pushes down the centre of each band: about 0.001 at r = 0 and 0.998 at r = 15.
    // Callers apply it only up to 15, so the change to 1 beyond that is hardly a step.
    static float suppress(float r) { return 1.0f / (20000.0f / (std::pow(r, 6.0f) + 20) + 1); }

    // Multiplies each band of direction d in place by its Wiener factor. The denominator sums over
    // all directions, so k0_search must have run for each of them first, and a second call on the
    // same direction would filter it twice.
    void filter(int d) {
        const float lem = kWave / 1.5128f / 1000.0f, lexc = 0.88f * lem;
        const float alpha = std::asin(0.8989952406134322f);
        int zcut[3];
        const int z0 = int(std::ceil((1 - std::cos(alpha)) / lem / dkz));
        zcut[0] = z0;
        zcut[1] = int(z0 * (lem / lexc + 1));
        zcut[2] = int(z0 * 1.3f);
        // For 32 planes the limits are 7, 14 and 9. With a single plane all three become 0, so
        // plane 0 is kept.
        for (int& z : zcut)
            if (z >= nz / 2) z = nz > 3 ? nz / 2 - 1 : 0;
        const float apo = cutoff + std::hypot(k0[0][0], k0[0][1]);
        (void)apo;
        for (int m = 0; m < kOrders; ++m) {
            const float sx = m * k0[d][0] / 2, sy = m * k0[d][1] / 2;
            cfloat* c = reinterpret_cast<cfloat*>(bands[d][size_t(m == 0 ? 0 : 2 * m - 1)].data());
            cfloat* s = m ? reinterpret_cast<cfloat*>(bands[d][size_t(2 * m)].data()) : nullptr;
            for (int ky = 1 - n / 2; ky <= n / 2; ++ky)
                for (int kx = 1 - n / 2; kx <= n / 2; ++kx) {
                    // Order 0 comes from one real image, so its stored half is enough. Higher
                    // orders need both signs of kx, since their values at k and -k are
                    // independent.
                    if (m == 0 && kx < 0) continue;
                    const bool mirror = kx < 0;
                    const int xs = mirror ? -kx : kx, ys = ((mirror ? -ky : ky) + n) % n;
                    const float r = std::hypot(float(kx), float(ky));
                    for (int z = 0; z < nz; ++z) {
                        const int kzs = signed_index(z, nz);
                        // z walks over stored planes. In a mirrored visit the stored value stands
                        // for the negated frequency, so kz changes sign for the OTF lookups, while
                        // the cut above works on its size alone.
                        const int kz = mirror ? -kzs : kzs;
                        const size_t i = (size_t(z) * n + ys) * cx + xs;
                        if (r > cutoff || std::abs(kzs) > zcut[m]) {
                            c[i] = 0;
                            if (s) s[i] = 0;
                            continue;
                        }
                        const float zi = kz * zratio;
                        const cfloat o = lookup(data.otf, m, r * rratio, zi);
                        const float w = r <= 15 ? suppress(r) : 1;
                        // Begins with the band's own share; the loops below add those of the other
                        // bands that reach the same point.
                        float den = std::norm(o) * (m ? std::norm(amp[d][m]) : 1.0f) * w;
                        // The point's position in the assembled spectrum. Subtracting another
                        // band's shift from it gives the distance to that band's centre.
                        const float px = kx + sx, py = ky + sy;
                        for (int d2 = 0; d2 < kDirs; ++d2)
                            for (int o2 = -2; o2 <= 2; ++o2) {
                                // Skips the band itself, already counted, which leaves 14 of the
                                // 15. Negative orders share OTF and amplitude size with the
                                // positive ones, hence the abs.
                                if (d2 == d && o2 == m) continue;
                                const float r2 =
                                    std::hypot(px - o2 * k0[d2][0] / 2, py - o2 * k0[d2][1] / 2);
                                if (r2 >= cutoff) continue;
                                den += std::norm(lookup(data.otf, std::abs(o2), r2 * rratio, zi)) *
                                       (o2 ? std::norm(amp[d2][std::abs(o2)]) : 1.0f) *
                                       (r2 <= 15 ? suppress(r2) : 1.0f);
                            }
                        // Keeps the quotient finite where no band has signal; the numerator is 0
                        // there as well, so the factor becomes 0.
                        den += 1e-6f;
                        cfloat f = w * std::conj(o) / den;
                        if (m == 0) {
                            c[i] *= f;
                            continue;
                        }
                        f *= std::conj(amp[d][m]);
                        cfloat cv = mirror ? std::conj(c[i]) : c[i];
                        cfloat sv = mirror ? std::conj(s[i]) : s[i];
                        // p is the +m part at this frequency and gets the factor. q is the -m part
                        // and passes through unchanged, because it is filtered when the loop
                        // visits the opposite frequency.
                        const cfloat p = (cv + cfloat(0, 1) * sv) * f, q = cv - cfloat(0, 1) * sv;
                        // Turns p and q back into the stored pair: the half sum gives cv, and the
                        // difference divided by 2i gives sv.
                        cv = (q + p) * 0.5f;
                        sv = (p - q) * cfloat(0, -0.5f);
                        c[i] = mirror ? std::conj(cv) : cv;
                        s[i] = mirror ? std::conj(sv) : sv;
                    }
                }
        }
    }

    // Adds the orders of direction d to out one by one: copy the band into a larger empty
    // spectrum, transform it back, then move it to its true frequency with a phase ramp. Expects
    // bands already filtered and out cleared before the first direction.
    void assemble(int d) {
        const int nb = kZoom * n;
        const size_t plane = size_t(nb) * nb;
        for (int m = 0; m < kOrders; ++m) {
            // Cleared for each order, since the previous transform left its image here and the
            // padding around the band must be zero.
            std::memset(static_cast<void*>(big), 0, plane * nz * sizeof(cfloat));
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        // Going through signed indices keeps negative frequencies at the far end
                        // of the larger grid: column 500 of 512 is -12 and lands in column 1012 of
                        // 1024.
                        const int kx = signed_index(x, n), ky = signed_index(y, n),
                                  kz = signed_index(z, nz);
                        big[size_t((kz + nz) % nz) * plane + size_t((ky + nb) % nb) * nb +
                            size_t((kx + nb) % nb)] = band(d, m, x, y, z);
                    }
            fftwf_execute(backward);
            // The shift needs no zoom factor, because the finer grid covers the same field and so
            // has the same frequency step.
            const double sx = m * k0[d][0] / 2.0, sy = m * k0[d][1] / 2.0;
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < nb; ++y)
                    for (int x = 0; x < nb; ++x) {
                        const size_t i = size_t(z) * plane + size_t(y) * nb + x;
                        if (m == 0) {
                            out[i] += big[i].real();
                            continue;
                        }
                        const double phi =
                            2 * kPi * ((x - nb / 2) * sx / nb + (y - nb / 2) * sy / nb);
                        // The -m band is the complex conjugate of this one, so twice the real part
                        // adds both at once. Order 0 is real and is added once.
                        out[i] += float(
                            2 * (big[i].real() * std::cos(phi) - big[i].imag() * std::sin(phi)));
                    }
        }
    }

    // Finishes separation, transforms and the k0 search for all directions before filtering any,
    // because filter reads every vector and amplitude.
    Times run() {
        Times t;
        const float norm = 1.0f / (3.0f * n * n * kZoom * kZoom * nz);
        float matrix[5][5];
        si::makematrix(kPhases, matrix);
        for (int d = 0; d < kDirs; ++d) {
            auto start = ct_bench::Clock::now();
            float* buffers[kPhases];
            for (int p = 0; p < kPhases; ++p) buffers[p] = bands[d][size_t(p)].data();
            load_direction(data, d, buffers, norm);
            const int stride = 2 * cx;
            for (size_t i = 0; i < size_t(stride) * n * nz; ++i) {
                // The five inputs are copied first, as the results go back into the same buffers.
                float v[kPhases];
                for (int p = 0; p < kPhases; ++p) v[p] = buffers[p][i];
                for (int b = 0; b < kPhases; ++b) {
                    float sum = 0;
                    for (int p = 0; p < kPhases; ++p) sum += matrix[b][p] * v[p];
                    buffers[b][i] = sum;
                }
            }
            t.stage[kSeparate] += ct_bench::seconds_since(start);
            start = ct_bench::Clock::now();
            for (int p = 0; p < kPhases; ++p)
                fftwf_execute_dft_r2c(forward, buffers[p],
                                      reinterpret_cast<fftwf_complex*>(buffers[p]));
            t.stage[kForward] += ct_bench::seconds_since(start);
            start = ct_bench::Clock::now();
            k0_search(d);
            t.stage[kK0] += ct_bench::seconds_since(start);
        }
        std::memset(out, 0, size_t(kZoom * n) * (kZoom * n) * nz * sizeof(float));
        for (int i = 0; i < kDirs; ++i) {
            const int d = (kDirs - 1 + i) % kDirs;
            auto start = ct_bench::Clock::now();
            filter(d);
            t.stage[kFilter] += ct_bench::seconds_since(start);
            start = ct_bench::Clock::now();
            assemble(d);
            t.stage[kAssemble] += ct_bench::seconds_since(start);
        }
        return t;
    }
};

// The staged program, file to file, its output discarded; wall seconds.
double program_run(const std::string& program, const Data& data, const std::string& folder,
                   int threads) {
    // The spacing and background passed below as text repeat kSpacing and kBackground. They must
    // change together, or the program gets settings that don't fit the data.
    const std::string output = folder + "/out.lv", t = std::to_string(threads);
    auto start = ct_bench::Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), data.raw_path.c_str(), output.c_str(),
                data.otf_path.c_str(), "-linespacing", "0.2205", "-background", "100",
                "-numthreads", t.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read before the output is deleted, so the time covers starting the program, its work and its
    // file access, but not the cleanup.
    const double seconds = ct_bench::seconds_since(start);
    ::unlink(output.c_str());
    // A program that can't be started shows up here as status 127 from the child's _exit, and one
    // ended by a signal prints -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "si_recon_bench: %s ended with status %d\n", program.c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return -1;
    }
    return seconds;
}

// Runs fn with standard output discarded (the engine's numerics print).
template <class F>
auto quietly(F&& fn) {
    // Text already waiting in the buffer would otherwise be written after the switch and vanish
    // into /dev/null.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    auto result = fn();
    // Pushes out what fn printed while standard output still points to /dev/null; after the
    // restore it would land in the table.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return result;
}

// Generates one data set, runs engine, reference and program on it for each thread count, then
// prints the stage table. It only reports: a missed target doesn't change the exit status.
void bench_case(const char* title, int n, int nz, const std::string& program,
                const std::string& folder, int only_threads) {
    std::printf("\n%s: %d x %d x %d raw sections (%d directions x %d phases x %d planes)\n", title,
                n, n, kDirs * kPhases * nz, kDirs, kPhases, nz);
    const Data data = generate(n, nz, folder);
    Times engine[2], reference[2];
    double program_seconds[2] = {0, 0};
    const int threads[2] = {only_threads > 0 ? only_threads : 1,
                            only_threads > 0 ? only_threads : 8};
    for (int i = 0; i < (only_threads > 0 ? 1 : 2); ++i) {
        engine[i] = quietly([&] { return engine_stages(data, threads[i]); });
        {
            // The inner block frees the reference's large buffers before the program is started
            // and timed.
            Reference ref(data, threads[i]);
            reference[i] = ref.run();
        }
        program_seconds[i] = program_run(program, data, folder, threads[i]);
    }
    if (only_threads > 0) {
        std::printf("(one thread count, %d: both column pairs show it)\n", only_threads);
        // With one thread count only the first slot was measured. Copying it fills the second
        // column pair and keeps the ratios below from dividing zero by zero.
        engine[1] = engine[0];
        reference[1] = reference[0];
        program_seconds[1] = program_seconds[0];
    }
    std::printf("%-20s %10s %10s %7s %10s %10s %7s\n", "stage (seconds)", "engine 1t", "ref 1t",
                "ratio", "engine 8t", "ref 8t", "ratio");
    // Runs one step past the last stage; that extra step prints the total row.
    for (int s = 0; s <= kStages; ++s) {
        const char* name = s < kStages ? kStageNames[s] : "total";
        double e[2], r[2];
        for (int i = 0; i < 2; ++i) {
            e[i] = s < kStages ? engine[i].stage[s] : engine[i].total();
            r[i] = s < kStages ? reference[i].stage[s] : reference[i].total();
        }
        std::printf("%-20s %10.3f %10.3f %7.2f %10.3f %10.3f %7.2f\n", name, e[0], r[0],
                    e[0] / r[0], e[1], r[1], e[1] / r[1]);
    }
    std::printf("%-20s %10.3f %10s %7s %10.3f\n", "program, file to file", program_seconds[0], "",
                "", program_seconds[1]);
    const double ratio8 = engine[1].total() / reference[1].total();
    std::printf("engine / reference: %.2f at 1 thread, %.2f at 8 threads\n",
                engine[0].total() / reference[0].total(), ratio8);
    if (nz == 1)
        std::printf("target at 8 threads: <= 1.20 -> %s\n", ratio8 <= 1.2 ? "met" : "NOT met");
    else
        std::printf("program at 8 threads: %.2f s (reference implementation: 10 s)\n",
                    program_seconds[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string stage = ct_bench::require_stage("si_recon_bench", {"Moirex3D.fftw"});
    if (stage.empty()) return 1;
    // No argument and all both leave this empty, which runs the two cases. Any word other than 2d
    // or 3d runs neither.
    const std::string only = argc > 1 && std::string(argv[1]) != "all" ? argv[1] : "";
    // atoi gives 0 for text that isn't a number, and 0 means the default pair of 1 and 8 threads.
    const int only_threads = argc > 2 ? std::atoi(argv[2]) : 0;
    std::string folder_path = ct_bench::temp_path("si_recon_bench_XXXXXX");
    char* folder = folder_path.data();
    if (!::mkdtemp(folder)) return 1;
    // FFTW requires this before its other thread functions, and generate already sets a thread
    // count.
    fftwf_init_threads();
    IMAlPrt(0);
    const std::string program = stage + "/bin/x86_64/Moirex3D.fftw";
    if (only.empty() || only == "2d") bench_case("2D", 512, 1, program, folder, only_threads);
    // 32 planes with 3 directions and 5 phases make the 480 raw sections.
    if (only.empty() || only == "3d") bench_case("3D", 512, 32, program, folder, only_threads);
    std::error_code ignored;
    // With an error code the call doesn't throw, so leftovers that can't be deleted don't spoil a
    // finished run.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
