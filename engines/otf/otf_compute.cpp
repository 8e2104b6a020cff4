// OTF computation: 3D transform, diagnostic image, phase centring, radial
// averaging with its corrections, resolution limits.
#include "otf/otf_compute.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "fft_bindings.h"
#include "frame/output_file.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"

namespace otf {
namespace {

using Complex = std::complex<double>;

// A failed allocation comes back as a null pointer instead of an exception, so callers must test
// the result before use. Arrays of plain numbers are left uninitialised and have to be written
// before they are read.
template <typename T>
std::unique_ptr<T[]> try_alloc(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// Prints the reason and hands back 255, the one failure code of fft3d, so that a check can refuse
// in a single return statement.
int fft_refusal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    return 255;
}

// The amplitude image of the transformed volume, 16-bit, one section per kz.
// Its scale comes from the largest squared magnitude, so each amplitude's
// square root is taken once, while its section is written.
void write_diagnostic(const double* volume, int nxp, int ny, int nz, const FrequencySteps& st,
                      int stream) {
    const std::string folder = diagnostic_folder();
    if (folder.empty()) return;
    const std::string name = folder + "/otf3d.lv";
    // Built under a private temporary and renamed over the old image; an
    // unwritable folder or a name held by something else than a regular
    // file skips the image quietly (the library would report a failed open).
    if (access(folder.c_str(), W_OK | X_OK) != 0) return;
    if (!frame::outputPathRefusal(name).empty()) return;

    const int nk = nxp / 2;
    const size_t plane = size_t(nk) * ny;
    const size_t count = plane * nz;
    double square_min = 1e300, square_max = -1e300;
    for (size_t e = 0; e < count; ++e) {
        const double re = volume[2 * e], im = volume[2 * e + 1];
        // The floor of 1e-30 keeps every square positive, and the loop that writes the sections
        // applies the same floor, so the header's minimum and maximum belong to the values
        // written.
        const double square = std::max(re * re + im * im, 1e-30);
        square_min = std::min(square_min, square);
        square_max = std::max(square_max, square);
    }
    const double amin = std::sqrt(square_min), amax = std::sqrt(square_max);
    // The largest amplitude maps to about 15000, inside the 16-bit range. With amax = 3 the scale
    // is 5000 and an amplitude of 1.5 is stored as 7500. The floor on amax bounds the scale for a
    // volume of zeros.
    const double scale = 15000.0 / std::max(amax, 1e-10);

    frame::TemporaryFile temporary;
    if (!temporary.create(name) || IMOpen(stream, temporary.path().c_str(), "new")) return;
    // One section is held at a time. A null buffer is carried in ok rather than returned at once,
    // because the stream is already open and still has to be closed below.
    auto buffer = try_alloc<int16_t>(plane);
    bool ok = buffer && IMAlCon(stream, 0) == 0 && IMCrHdr2(stream, nk, ny, nz, 1, 1, 2, 1) == 0 &&
              IMAlDel2(stream, float(st.dkx), float(st.dky), float(st.dkz)) == 0;
    double asum = 0;
    for (int i = 0; ok && i < nz; ++i) {
        const double* v = volume + 2 * size_t(i) * plane;
        for (size_t e = 0; e < plane; ++e) {
            const double re = v[2 * e], im = v[2 * e + 1];
            const double a = std::sqrt(std::max(re * re + im * im, 1e-30));
            asum += a;
            buffer[e] = int16_t(int(a * scale));
        }
        ok = IMWrSec(stream, buffer.get()) == 0;
    }
    const double amean = count ? asum / double(count) : 0.0;
    // Title mode -1 leaves the titles as they are.
    if (ok)
        ok = IMWrHdr(stream, nullptr, -1, float(amin * scale), float(amax * scale),
                     float(amean * scale)) == 0;
    // IMClose stands first in the expression so that it runs even when an earlier step failed.
    ok = IMClose(stream) == 0 && ok;
    // Leaving here keeps the previous image in place, since neither the unlink nor the rename has
    // happened yet.
    if (!ok) return;
    // The old image goes first: ext4 starts writing a file out before a
    // rename over another one returns, which takes longer than the transform.
    unlink(name.c_str());
    temporary.commit();
}

// Mean of a table's region: kz positions p0 ... p1, kr rows r0 ... r1
// (1-based, clamped into the table).
template <typename T>
T region_mean(const std::vector<T>& t, int nz, int nr, int p0, int p1, int r0, int r1) {
    // A region that lies wholly outside the table ends up with its first index above its last. The
    // loops then add nothing, n stays 0 and the result is zero instead of a division by zero.
    p0 = std::max(p0, 1);
    p1 = std::min(p1, nz);
    r0 = std::max(r0, 1);
    r1 = std::min(r1, nr);
    T sum{};
    long n = 0;
    for (int r = r0; r <= r1; ++r)
        for (int p = p0; p <= p1; ++p) {
            // Tables hold one kr row after another, each with nz consecutive kz values. Row 2,
            // position 3 with nz = 64 is element 66.
            sum += t[size_t(r - 1) * nz + (p - 1)];
            ++n;
        }
    return n ? sum / double(n) : T{};
}

}  // namespace

std::string diagnostic_folder() {
    // Not LV_TMP: that folder is often shared, and the image would stay there
    // after every run.
    char private_folder[4096];
    // Failure to get a folder becomes an empty string, which write_diagnostic takes as a request
    // for no image.
    return IWGetPrivateDirectory(private_folder, sizeof private_folder) ? private_folder : "";
}

// Transforms the volume in place: a 2D real transform of each xy plane, then a 1D complex
// transform along z. A row holds nxp doubles, of which nxp - 2 are samples and two are room for
// the extra complex value, so afterwards it reads as nxp / 2 complex values. Returns 0 or 255; a
// failure after the planes have started leaves the volume partly transformed.
int fft3d(int job, double* volume, int nxp, int ny, int nz, const float spacing[3],
          FrequencySteps& steps, int diagnostic_stream) {
    if (nz >= 2049) return fft_refusal("Z dimension is too large for the FFT.");
    if (nxp % 2 || ny % 2 || nz % 2 || nxp < 4 || ny < 2 || nz < 2)
        return fft_refusal("Unable to calculate FFT of an image with odd dimensions.");
    const int nxr = nxp - 2;
    // The frequency step is one over the physical length of the axis, without the two padding
    // columns: 256 samples of 0.1 give 1 / 25.6 = 0.0390625.
    steps.dkx = 1.0 / (nxr * double(spacing[0]));
    steps.dky = 1.0 / (ny * double(spacing[1]));
    steps.dkz = 1.0 / (nz * double(spacing[2]));
    // Normalises by the number of complex elements. It is folded into the z weights below, so the
    // volume needs no separate scaling pass.
    const double sigma = 1.0 / (double(nxp / 2) * ny * nz);

    auto zcoeff = try_alloc<FFTComplex64>(size_t(nz) + 20);
    auto dcoeff = try_alloc<double>(size_t(nxr) + 2 * size_t(ny) + 60);
    auto column = try_alloc<FFTComplex64>(size_t(nz) * 16);
    if (!zcoeff || !dcoeff || !column) return fft_refusal("Memory allocation error during FFT.");
    if (FFT_z64_1di(&nz, zcoeff.get()) || FFT_d64_2dui(&nxr, &ny, dcoeff.get()))
        return fft_refusal("Memory allocation error during FFT.");

    const size_t plane = size_t(nxp) * ny;
    for (int z = 0; z < nz; ++z)
        if (FFT_d64_2du(&job, &nxr, &ny, volume + z * plane, &nxp, dcoeff.get()))
            return fft_refusal("Memory allocation error during FFT.");

    std::vector<double> weight(static_cast<size_t>(nz));
    const double half = nz / 2;
    // A triangular window along z, with z counted from 1. For nz = 8 the factors before sigma are
    // 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25 and 0, so the peak is at section nz / 2. Applying it
    // after the xy pass equals applying it before, because that pass is linear and treats each
    // plane by itself.
    for (int z = 1; z <= nz; ++z)
        weight[z - 1] = sigma * std::max(1.0 - std::fabs(half - z) / half, 0.0);

    // The z columns are gathered a row segment at a time, so that each plane
    // is read in whole cache lines rather than one value per column.
    const int nk = nxp / 2;
    // The column buffer above is allocated for 16 columns of nz values; a larger block needs a
    // larger buffer.
    constexpr int kBlock = 16;
    for (int j = 0; j < ny; ++j)
        for (int k0 = 0; k0 < nk; k0 += kBlock) {
            // The last block of a row may be short: 129 values make eight blocks of 16 and one of
            // 1.
            const int count = std::min(kBlock, nk - k0);
            double* base = volume + size_t(j) * nxp + 2 * size_t(k0);
            for (int z = 0; z < nz; ++z) {
                const double* v = base + z * plane;
                for (int b = 0; b < count; ++b) {
                    // Column b occupies nz consecutive elements of the buffer, the layout the 1D
                    // transform is given below.
                    column[size_t(b) * nz + z].re = v[2 * b] * weight[z];
                    column[size_t(b) * nz + z].im = v[2 * b + 1] * weight[z];
                }
            }
            for (int b = 0; b < count; ++b)
                if (FFT_z64_1d(&job, &nz, column.get() + size_t(b) * nz, zcoeff.get()))
                    return fft_refusal("Memory allocation error during FFT.");
            for (int z = 0; z < nz; ++z) {
                double* v = base + z * plane;
                for (int b = 0; b < count; ++b) {
                    v[2 * b] = column[size_t(b) * nz + z].re;
                    v[2 * b + 1] = column[size_t(b) * nz + z].im;
                }
            }
        }

    // The image is a by-product: whatever goes wrong with it, the transform still reports success.
    write_diagnostic(volume, nxp, ny, nz, steps, diagnostic_stream);
    return 0;
}

// Takes n complex values stored as real, imaginary pairs, so 2 * n doubles are read. A volume
// symmetric about its origin has a real transform, hence a real fraction near 100 goes with good
// centring.
void comparerealimag(const double* values, long n) {
    double real = 0, imag = 0;
    for (long e = 0; e < n; ++e) {
        real += std::fabs(values[2 * e]);
        imag += std::fabs(values[2 * e + 1]);
    }
    std::printf(" - total real      power = %.9g\n", real);
    std::printf(" - total imaginary power = %.9g\n", imag);
    // An all-zero input has no fraction, and the test avoids dividing by zero.
    if (real + imag != 0) std::printf(" - real fraction (%%) = %.7g\n", 100 * real / (real + imag));
}

// Moves the volume's origin by px, py, pz pixels without going back to real space: each element is
// multiplied by exp(-i theta), which turns its phase and keeps its magnitude. With px = nxr / 2
// and no other shift, theta is pi times k, so the sign alternates along a row.
void fspaceshift(double* volume, int nxp, int ny, int nz, double px, double py, double pz) {
    const double two_pi = 6.283185308;
    const int nxr = nxp - 2, nk = nxp / 2;
    if (nxr < 1 || ny < 1 || nz < 1) return;
    // The pointer walks straight through the volume, which relies on nxp being even and on rows
    // and planes following each other without gaps.
    double* v = volume;
    for (int i = 0; i < nz; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nk; ++k, v += 2) {
                double theta = two_pi * (px * k / nxr + py * j / ny + pz * i / nz);
                Complex c = Complex(v[0], v[1]) * std::polar(1.0, -theta);
                v[0] = c.real();
                v[1] = c.imag();
            }
}

// Half of the longer side, with the x padding counted: nxp = 258 and ny = 256 give 129 rows.
int radial_rows(int nxp, int ny) {
    return std::max(nxp, ny) / 2;
}

// Takes the background from the middle tenth of the kz axis, where the wrapped order puts the
// highest axial frequencies, over about the first tenth of the rows. For nz = 64 and nr = 129 that
// is positions 29 to 36 of rows 1 to 13. The complex mean is subtracted from the whole table.
void subtractwhitenoise_z(std::vector<Complex>& H, int nz, int nr) {
    Complex m =
        region_mean(H, nz, nr, int(0.45 * nz + 1), int(0.55 * nz + 1), 1, int(0.1 * nr + 1));
    for (auto& h : H) h -= m;
}

// The same region for the table of magnitudes. Results below zero are cut to 0, as a magnitude
// cannot be negative.
void subtractwhitenoise_d(std::vector<double>& A, int nz, int nr) {
    double m = region_mean(A, nz, nr, int(0.45 * nz + 1), int(0.55 * nz + 1), 1, int(0.1 * nr + 1));
    for (auto& a : A) a = std::max(a - m, 0.0);
}

// Works in three steps on rows of n doubles: rows 1 and 2 each lose the mean of their own middle
// positions, position 1 of every row then loses its mean over the last rows, and finally negatives
// become 0. The second step reads values the first has already changed, so the order matters.
void rmpixelnoise(double* table, int n, int nr) {
    if (n < 1 || nr < 1) return;
    auto at = [&](int row, int pos) -> double& { return table[size_t(row - 1) * n + (pos - 1)]; };
    // For n = 64 these are positions 28 to 35. For n = 1 the range is empty, the count stays 0 and
    // the row is left unchanged.
    const int p0 = std::max(int(0.45 * n), 1), p1 = std::min(int(0.55 * n), n);
    for (int row = 1; row <= std::min(2, nr); ++row) {
        double sum = 0;
        int count = 0;
        for (int p = p0; p <= p1; ++p, ++count) sum += at(row, p);
        double m = count ? sum / count : 0.0;
        for (int p = 1; p <= n; ++p) at(row, p) -= m;
    }
    // With nr = 129 the mean covers rows 116 to 129, the highest radial frequencies.
    const int r0 = std::max(int(0.9 * nr), 1);
    double sum = 0;
    int count = 0;
    for (int row = r0; row <= nr; ++row, ++count) sum += at(row, 1);
    double m = count ? sum / count : 0.0;
    for (int row = 1; row <= nr; ++row) at(row, 1) -= m;
    for (size_t e = 0, total = size_t(n) * nr; e < total; ++e) table[e] = std::max(table[e], 0.0);
}

// Replaces the value at zero frequency, then divides the table by its maximum. The replacement
// must come first, since the new value may itself be the maximum. The returned figures describe
// the scaled table.
TableStats scalerealimage(std::vector<double>& A, int nz, int nr, double ratio) {
    if (A.empty()) return {};
    // Neighbours beyond a small table read as 0.
    auto get = [&](int i, int j) { return i < nz && j < nr ? A[size_t(j) * nz + i] : 0.0; };
    // With ratio = 0.5 and a largest neighbour of 0.4 the origin becomes 0.8. A ratio close to 0
    // cannot be a divisor, so the other branch extends the kr axis by half its first difference:
    // 0.8 followed by 0.6 gives 0.9.
    if (std::fabs(ratio) >= 0.001)
        A[0] = std::max({get(0, 1), get(1, 0), get(1, 1)}) / ratio;
    else
        A[0] = get(0, 1) + 0.5 * (get(0, 1) - get(0, 2));
    double mn = 1e30, mx = -1e30, sum = 0;
    for (double a : A) {
        mn = std::min(mn, a);
        mx = std::max(mx, a);
        sum += a;
    }
    // A table whose maximum is 0 keeps its values.
    const double e = mx != 0 ? 1.0 / mx : 1.0;
    for (double& a : A) a *= e;
    return {mn * e, mx * e, sum * e / std::max(double(nz) * nr, 1.0)};
}

// Complex counterpart of scalerealimage. The maximum is taken over magnitudes and the factor is
// real, so phases survive the scaling.
TableStats scalecmplximage(std::vector<Complex>& H, int nz, int nr, double ratio) {
    if (H.empty()) return {};
    auto get = [&](int i, int j) { return i < nz && j < nr ? H[size_t(j) * nz + i] : Complex{}; };
    // The extrapolated origin is built from magnitudes and is therefore real, while division by
    // the ratio keeps the phase of the neighbouring row. A ratio below -0.1 sets the origin to 0.
    if (std::fabs(ratio) < 0.001)
        H[0] = std::abs(get(0, 1)) + 0.5 * (std::abs(get(0, 1)) - std::abs(get(0, 2)));
    else if (ratio >= -0.1)
        H[0] = get(0, 1) / ratio;
    else
        H[0] = 0;
    double mn = 1e30, mx = -1e30, sum = 0;
    for (const Complex& h : H) {
        double a = std::abs(h);
        mn = std::min(mn, a);
        mx = std::max(mx, a);
        sum += a;
    }
    const double e = mx != 0 ? 1.0 / mx : 1.0;
    for (Complex& h : H) h *= e;
    return {mn * e, mx * e, sum * e / std::max(double(nz) * nr, 1.0)};
}

int radialaverage(const double* volume, int nxp, int ny, int nz, const FrequencySteps& st,
                  std::vector<Complex>& H, std::vector<double>& A, int nr, float out_steps[3],
                  TableStats& stats, double ratio) {
    // Both tables are sized before the checks, so a caller that gets 1 back finds them filled with
    // zeros.
    H.assign(size_t(std::max(nz, 0)) * std::max(nr, 0), Complex{});
    A.assign(H.size(), 0.0);
    // A zero pixel spacing gives an infinite step, as unusable as a negative one.
    auto valid = [](double d) { return d > 0 && std::isfinite(d); };
    if (!valid(st.dkx) || !valid(st.dky) || !valid(st.dkz)) {
        std::fprintf(stderr, "ERROR: the pixel sizes are invalid.\n");
        return 1;
    }
    const double dkr = st.dkr();
    out_steps[0] = float(st.dkz);
    out_steps[1] = float(dkr);
    out_steps[2] = 1.0f;
    if (nz < 1 || nr < 2) {
        std::fprintf(stderr, "ERROR: the XY image dimensions are invalid.\n");
        return 1;
    }
    // Rows 0 ... nr - 2 are filled (3 elements of a pair only below nr - 2).
    std::vector<double> W(A.size(), 0.0);
    const int nk = nxp / 2;
    const double* v = volume;
    for (int i = 0; i < nz; ++i)
        for (int j = 0; j < ny; ++j) {
            // Rows past the middle hold negative frequencies: with ny = 256, j = 255 lies one step
            // from zero. kx needs no folding because a row stores just its non-negative half.
            const double ky = std::min(j, ny - j) * st.dky;
            for (int k = 0; k < nk; ++k, v += 2) {
                const double kx = k * st.dkx;
                const double sq = kx * kx + ky * ky;
                const double rho = sq > 0 ? std::sqrt(sq) / dkr : 0.0;
                const int e = int(rho);
                // Each sample is shared between rows e and e + 1, so e must stay below nr - 2; the
                // corners of the plane beyond that radius are dropped.
                if (e >= nr - 2) continue;
                // Linear sharing by distance: rho = 2.25 gives row 2 a weight of 0.75 and row 3 a
                // weight of 0.25.
                const double f = rho - e;
                const Complex c(v[0], v[1]);
                const double m = std::abs(c);
                const size_t a = size_t(e) * nz + i, b = a + nz;
                H[a] += (1 - f) * c;
                H[b] += f * c;
                // A averages magnitudes and H the complex values, so samples of opposite phase
                // cancel in H but not in A.
                A[a] += (1 - f) * m;
                A[b] += f * m;
                W[a] += 1 - f;
                W[b] += f;
            }
        }
    for (size_t e = 0; e < W.size(); ++e) {
        // A weight above 0 but not above 1 leaves the sums undivided, so a thinly sampled element
        // is damped rather than blown up by a small divisor.
        if (W[e] > 1) {
            H[e] /= W[e];
            A[e] /= W[e];
        } else if (W[e] <= 0) {
            H[e] = 0;
            A[e] = 0;
        }
    }
    // The corrections run before the scaling, because they change the maximum that the scaling
    // brings to 1.
    subtractwhitenoise_z(H, nz, nr);
    subtractwhitenoise_d(A, nz, nr);
    rmpixelnoise(A.data(), nz, nr);
    // An array of std::complex may be read as pairs of doubles, which makes each row 2 * nz
    // numbers long.
    rmpixelnoise(reinterpret_cast<double*>(H.data()), 2 * nz, nr);
    scalecmplximage(H, nz, nr, ratio);
    // The figures handed back describe A; those of the complex table are not kept.
    stats = scalerealimage(A, nz, nr, ratio);
    return 0;
}

// Finds the table's limits as 1-based indices. ikr is the last row whose first kz value exceeds
// tau, even if rows before it dip below. ikz is the longest unbroken run of values of at least
// tau, counted from the first kz position, among rows near half of ikr. Both are at least 1, even
// when nothing reaches tau.
void calculateresolution(const std::vector<double>& A, int nz, int nr, double tau, int& ikr,
                         int& ikz) {
    auto at = [&](int pos, int row) { return A[size_t(row - 1) * nz + (pos - 1)]; };
    ikr = 1;
    for (int row = 1; row <= nr; ++row)
        if (at(1, row) > tau) ikr = row;
    // For ikr = 40 the rows searched are 12 to 26. A small ikr starts the search at row 1.
    const int lo = ikr / 2 < 9 ? 1 : std::max(ikr / 2 - 8, 1);
    const int hi = std::min(nr, ikr / 2 + 6);
    // Keeps the run inside the non-negative half of the kz axis: 31 positions for nz = 64.
    const int limit = nz / 2 - 1;
    ikz = 1;
    for (int row = lo; row <= hi; ++row) {
        int run = 0;
        while (run < limit && at(run + 1, row) >= tau) ++run;
        ikz = std::max(ikz, run);
    }
}

}  // namespace otf
