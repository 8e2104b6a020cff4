#pragma once
// Ground truth for the SI engine's tests: an object of points and lines on a
// grid twice as fine as the camera's, its structured-illumination raw stack
// made through a band-limited forward model in Fourier space, the band OTFs
// of that model as a mode-4 file, and helpers to run the engine.

#include <dirent.h>
#include <fcntl.h>
#include <fftw3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"

namespace si_test {

constexpr double kPi = 3.14159265358979323846;
using cdouble = std::complex<double>;

// The engine's fixed optics: cut-off 2.72/lambda (um^-1), lambda in um.
inline double cutoff(double wavelength_nm) {
    return 2.72 / (wavelength_nm / 1000.0);
}

// The in-focus transfer of a circular pupil at rho = k/kc.
inline double pupil_otf(double rho) {
    if (rho >= 1) return 0;
    return (2 / kPi) * (std::acos(rho) - rho * std::sqrt(1 - rho * rho));
}

// A synthetic 3D widefield OTF: the pupil transfer along kr, a triangle
// along kz whose width grows away from the origin.
inline double otf3d(double kr, double kz, double kc) {
    const double rho = kr / kc;
    if (rho >= 1) return 0;
    const double extent = 1.6 * (0.3 + 2.8 * rho * (1 - rho));
    return pupil_otf(rho) * std::max(0.0, 1 - std::fabs(kz) / extent);
}

struct SimSpec {
    int nx = 128;  // camera pixels (square)
    int nz = 1;    // planes per direction
    int nt = 1;    // time points
    float dx = 0.08f, dz = 0.125f;
    float wavelength = 525;
    int ndirs = 3, nphases = 5;
    double linespacing = 0.2205;
    double angles[3] = {0.327383012 + 0.01, -0.719107985 + 0.01, -1.768319011 + 0.01};
    double psi[3] = {0.4, 1.3, -0.9};  // pattern phase of order 1 at the image centre
    double modulation = 0.5;
    double background = 100;
    double photons = 0;       // mean photons per pixel; 0: no noise
    double drift[3][3] = {};  // object shift of each direction (camera px, planes)
    double kz1 = 0;           // axial modulation of order 1, um^-1 (3D)
    unsigned seed = 1;
    int zlow = -1, zhigh = -1;  // planes holding the object; -1: the middle half
    // Band OTF of order m at (kr, kz); the pupil transfer by default.
    std::function<double(int, double, double)> band_otf;
    // Extended-header time value of a section; none when unset.
    bool time_values = true;
    double time_stamp = 1.7e9;  // header time stamp, seconds
};

inline double band_otf_of(const SimSpec& s, int m, double kr, double kz) {
    if (s.band_otf) return s.band_otf(m, kr, kz);
    const double kc = cutoff(s.wavelength);
    if (s.nz == 1) return pupil_otf(kr / kc);
    if (m == 1) return 0.5 * (otf3d(kr, kz - s.kz1, kc) + otf3d(kr, kz + s.kz1, kc));
    return otf3d(kr, kz, kc);
}

// Complex 3D transforms of nz x n x n in double precision.
inline void fft3(std::vector<cdouble>& data, int n, int nz, int sign) {
    fftw_complex* c = reinterpret_cast<fftw_complex*>(data.data());
    fftw_plan plan = fftw_plan_dft_3d(nz, n, n, c, c, sign, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
}

inline int signed_index(int i, int n) {
    return i > n / 2 ? i - n : i;
}

// The fine object: points and lines away from the edges, nz planes.
struct Phantom {
    int nxf = 0, nz = 0;
    std::vector<double> v;  // nxf x nxf x nz, x fastest
    double& at(int x, int y, int z) { return v[(size_t(z) * nxf + y) * nxf + x]; }
};

inline Phantom make_phantom(const SimSpec& s) {
    Phantom p;
    p.nxf = 2 * s.nx;
    p.nz = s.nz;
    p.v.assign(size_t(p.nxf) * p.nxf * p.nz, 0.0);
    std::mt19937 rng(s.seed);
    const int margin = p.nxf / 8;
    std::uniform_int_distribution<int> pos(margin, p.nxf - 1 - margin);
    int z0 = s.nz > 2 ? s.nz / 4 : 0, z1 = s.nz > 2 ? s.nz - 1 - s.nz / 4 : s.nz - 1;
    if (s.zlow >= 0) z0 = s.zlow;
    if (s.zhigh >= 0) z1 = s.zhigh;
    std::uniform_int_distribution<int> zpos(z0, z1);
    std::uniform_real_distribution<double> bright(0.5, 1.0);
    const int points = p.nxf * p.nxf / 64;
    for (int i = 0; i < points; ++i) p.at(pos(rng), pos(rng), zpos(rng)) += bright(rng);
    for (int line = 0; line < 6; ++line) {
        const double x0 = pos(rng), y0 = pos(rng), x1 = pos(rng), y1 = pos(rng);
        const int z = zpos(rng);
        const int steps = int(std::hypot(x1 - x0, y1 - y0) * 2) + 1;
        for (int k = 0; k <= steps; ++k) {
            const double f = double(k) / steps;
            p.at(int(std::lround(x0 + f * (x1 - x0))), int(std::lround(y0 + f * (y1 - y0))), z) +=
                0.1;
        }
    }
    return p;
}

// The raw stack: sections[(d * nz + z) * nphases + p], each nx * nx floats,
// and the phase-averaged widefield image of direction 0 (nx x nx x nz).
struct RawStack {
    std::vector<std::vector<float>> sections;
    std::vector<double> widefield;
};

inline RawStack simulate(const SimSpec& s, const Phantom& object) {
    const int n = s.nx, nf = object.nxf, nz = s.nz;
    const double dk = 1.0 / (n * s.dx);  // um^-1 per frequency index, both grids
    const double dkz = 1.0 / (nz * s.dz);
    const double k0len = (1.0 / s.linespacing) / dk;
    const size_t fine = size_t(nf) * nf * nz, coarse = size_t(n) * n * nz;
    std::mt19937 rng(s.seed * 7919u + 3u);
    RawStack raw;
    raw.sections.assign(size_t(s.ndirs * nz * s.nphases), std::vector<float>(size_t(n) * n));
    raw.widefield.assign(coarse, 0.0);
    const int norders = (s.nphases + 1) / 2;
    // Photons per pixel: the widefield image's mean is the object's sum / fine.
    double total = 0;
    for (double v : object.v) total += v;
    const double scale = (s.photons > 0 ? s.photons : 1000.0) * double(fine) / total;

    for (int d = 0; d < s.ndirs; ++d) {
        // The object of this direction, shifted by its drift (Fourier shift).
        std::vector<cdouble> shifted(object.v.begin(), object.v.end());
        const double* dr = s.drift[d];
        if (dr[0] != 0 || dr[1] != 0 || dr[2] != 0) {
            fft3(shifted, nf, nz, FFTW_FORWARD);
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < nf; ++y)
                    for (int x = 0; x < nf; ++x) {
                        const double ph = -2 * kPi *
                                          (signed_index(x, nf) * dr[0] * 2 / nf +
                                           signed_index(y, nf) * dr[1] * 2 / nf +
                                           signed_index(z, nz) * dr[2] / nz);
                        shifted[(size_t(z) * nf + y) * nf + x] *= std::polar(1.0 / fine, ph);
                    }
            fft3(shifted, nf, nz, FFTW_BACKWARD);
        }
        std::vector<std::vector<cdouble>> bands(static_cast<size_t>(norders));
        for (int m = 0; m < norders; ++m) {
            const double sx = m * k0len * std::cos(s.angles[d]) / (norders - 1);
            const double sy = m * k0len * std::sin(s.angles[d]) / (norders - 1);
            std::vector<cdouble> g(fine);
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < nf; ++y)
                    for (int x = 0; x < nf; ++x) {
                        const size_t i = (size_t(z) * nf + y) * nf + x;
                        cdouble f = shifted[i].real();
                        if (m > 0)
                            f *= std::polar(
                                s.modulation,
                                2 * kPi * ((x - nf / 2) * sx / nf + (y - nf / 2) * sy / nf) +
                                    m * s.psi[d]);
                        g[i] = f;
                    }
            fft3(g, nf, nz, FFTW_FORWARD);
            std::vector<cdouble> a(coarse, 0.0);
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        const int kx = signed_index(x, n), ky = signed_index(y, n);
                        if (kx == n / 2 || ky == n / 2) continue;
                        const double kr = std::hypot(kx, ky) * dk;
                        const double kz = signed_index(z, nz) * dkz;
                        const size_t fi =
                            (size_t(z) * nf + (ky + nf) % nf) * nf + size_t((kx + nf) % nf);
                        a[(size_t(z) * n + y) * n + x] =
                            g[fi] * band_otf_of(s, m, kr, kz) / double(fine);
                    }
            fft3(a, n, nz, FFTW_BACKWARD);
            bands[size_t(m)] = std::move(a);
        }
        for (int z = 0; z < nz; ++z)
            for (int p = 0; p < s.nphases; ++p) {
                std::vector<float>& sec = raw.sections[size_t((d * nz + z) * s.nphases + p)];
                for (int i = 0; i < n * n; ++i) {
                    const size_t vi = size_t(z) * n * n + i;
                    double v = bands[0][vi].real();
                    for (int m = 1; m < norders; ++m)
                        v += (bands[size_t(m)][vi] * std::polar(1.0, 2 * kPi * m * p / s.nphases))
                                 .real();
                    if (d == 0) raw.widefield[vi] += v * scale / s.nphases;
                    double counts = v * scale + s.background;
                    if (s.photons > 0)
                        counts = std::poisson_distribution<long>(std::max(counts, 0.0))(rng);
                    sec[size_t(i)] = float(counts);
                }
            }
    }
    return raw;
}

// Writes the raw stack as a float image file of one wavelength and nt time
// points (the same data at each), with time values in the extended header.
inline void write_raw(const std::string& path, const SimSpec& s, const RawStack& raw,
                      int extra_sections = 0) {
    constexpr int st = 7101;
    const int sections = int(raw.sections.size()) + extra_sections;
    ASSERT_EQ(IMOpen(st, path.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr2(st, s.nx, s.nx, sections, 1, s.nt, 0, 2), 0);
    ASSERT_EQ(IMAlWav2(st, 0, s.wavelength), 0);
    ASSERT_EQ(IMAlDel2(st, s.dx, s.dx, s.dz), 0);
    ASSERT_EQ(IMAlExHdrType(st, 4, 1, sections * s.nt), 0);
    if (s.time_stamp > 0) {
        ASSERT_EQ(IMAlTimeStamp(st, s.time_stamp), 0);
    }
    ASSERT_EQ(IMWrHdr2(st, 1), 0);
    for (int t = 0; t < s.nt; ++t)
        for (int i = 0; i < sections; ++i) {
            const std::vector<float>& sec =
                raw.sections[size_t(i) < raw.sections.size() ? size_t(i) : raw.sections.size() - 1];
            ASSERT_EQ(IMPosnZWT(st, i, 0, t), 0);
            ASSERT_EQ(IMWrSec(st, sec.data()), 0);
            if (!s.time_values) continue;
            IMAlExHdrValueZWT(st, i, 0, t, 1, 10.0 * t + 0.01 * i);
            IMAlExHdrValueZWT(st, i, 0, t, 10, 488.0);
        }
    ASSERT_EQ(IMWrHdr2(st, 1), 0);
    ASSERT_EQ(IMClose(st), 0);
}

// Writes the band OTFs of the spec as a mode-4 file: nrotf radial samples of
// step dkr/2, nzotf axial samples of step dkzotf (1 sample for 2D data).
inline void write_band_otf(const std::string& path, const SimSpec& s, int nrotf = 0, int nzotf = 0,
                           float dkzotf = 0.25f) {
    constexpr int st = 7102;
    const int norders = (s.nphases + 1) / 2;
    const double dkr = 1.0 / (s.nx * s.dx) / 2;
    if (nrotf == 0) nrotf = int(cutoff(s.wavelength) / dkr) + 8;
    if (nzotf == 0) nzotf = s.nz == 1 ? 1 : 32;
    if (s.nz == 1) dkzotf = 1.0f;
    ASSERT_EQ(IMOpen(st, path.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr2(st, nzotf, nrotf, norders, 1, 1, 0, 4), 0);
    ASSERT_EQ(IMAlDel2(st, dkzotf, float(dkr), 1.0f), 0);
    ASSERT_EQ(IMAlWav2(st, 0, s.wavelength), 0);
    ASSERT_EQ(IMAlCon(st, 0), 0);
    ASSERT_EQ(IMWrHdr2(st, 1), 0);
    for (int m = 0; m < norders; ++m) {
        std::vector<std::complex<float>> sec(size_t(nzotf) * nrotf);
        for (int ir = 0; ir < nrotf; ++ir)
            for (int iz = 0; iz < nzotf; ++iz) {
                const double kz = signed_index(iz, nzotf) * dkzotf;
                sec[size_t(ir) * nzotf + iz] = float(band_otf_of(s, m, ir * dkr, kz));
            }
        ASSERT_EQ(IMPosn(st, m, 0), 0);
        ASSERT_EQ(IMWrSec(st, sec.data()), 0);
    }
    ASSERT_EQ(IMWrHdr2(st, 1), 0);
    ASSERT_EQ(IMClose(st), 0);
}

// The staged engine.
inline std::string engine() {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : ".") + "/bin/x86_64/Moirex3D.fftw";
}

// Starts `program` with `args`, standard input from `input` (/dev/null by
// default), standard output and error into `log`. Returns its pid.
inline pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& log, const std::string& input = "/dev/null") {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The same for the staged engine.
inline pid_t spawn_engine(const std::vector<std::string>& args, const std::string& log,
                          const std::string& input = "/dev/null") {
    return spawn_program(engine(), args, log, input);
}

// Runs the engine to its end; its exit status (-1 when it did not exit), its
// output in `out`.
inline int run_engine(const std::vector<std::string>& args, const std::string& log,
                      std::string* out = nullptr, const std::string& input = "/dev/null") {
    const pid_t pid = spawn_engine(args, log, input);
    const int status = ct_test::wait_child(pid, std::chrono::seconds(120));
    if (out) *out = ct_test::read_file(log);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A reconstructed stack read back (nx x ny x sections, floats).
struct Image {
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, mode = 0;
    float dx = 0, dy = 0, dz = 0;
    std::vector<float> v;
};

inline Image read_image(const std::string& path) {
    constexpr int st = 7103;
    Image im;
    EXPECT_EQ(IMOpen(st, path.c_str(), "ro"), 0);
    IMRtXY(st, &im.nx, &im.ny);
    int seq = 0;
    IMRtZWT(st, &im.nz, &im.nw, &im.nt, &seq);
    IMRtMode(st, &im.mode);
    IMRtDel2(st, &im.dx, &im.dy, &im.dz);
    IMAlCon(st, 1);
    const int sections = im.nz * std::max(im.nw, 1) * std::max(im.nt, 1);
    im.v.resize(size_t(im.nx) * im.ny * size_t(std::max(sections, 0)));
    for (int s = 0; s < sections; ++s) {
        IMPosn(st, s, 0);
        IMRdSec(st, im.v.data() + size_t(s) * im.nx * im.ny);
    }
    IMClose(st);
    return im;
}

}  // namespace si_test

namespace si_test {

// A small 2D data set: 64 x 64 camera pixels, 3 directions x 5 phases,
// noise-free, with its band OTF; the names of the files made.
struct SmallData {
    std::string raw, otf;
    SimSpec spec;
};

inline SmallData small_data(const ct_test::WorkDir& dir, SimSpec s = {},
                            const std::string& stem = "raw") {
    if (s.nx == 128 && s.nz == 1) s.nx = 64;
    SmallData d;
    d.spec = s;
    d.raw = dir.file(stem + ".lv");
    d.otf = dir.file(stem + ".otf");
    const Phantom object = make_phantom(s);
    write_raw(d.raw, s, simulate(s, object));
    write_band_otf(d.otf, s);
    return d;
}

// The standard options of a run on generated data.
inline std::vector<std::string> run_args(const SmallData& d, const std::string& output,
                                         std::vector<std::string> more = {}) {
    std::vector<std::string> args{d.raw,    output,        d.otf, "-linespacing",
                                  "0.2205", "-background", "100"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// What the independent header reader (tests/read_header.py) prints.
inline std::string python_header(const std::string& image, const std::string& log) {
    const int rc = ct_test::run_program({"/usr/bin/python3", SI_TEST_DIR "/read_header.py", image},
                                        log, std::chrono::seconds(60));
    EXPECT_EQ(rc, 0) << ct_test::read_file(log);
    return ct_test::read_file(log);
}

// Names in `folder` that begin with `prefix`.
inline std::vector<std::string> names_with_prefix(const std::string& folder,
                                                  const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

}  // namespace si_test
