// Deconvolution quality through the velquor program: a phantom of spheres and
// points blurred with a known Gaussian OTF (FFTW) plus Poisson noise; the
// error to the phantom must fall with the iterations and stay below the
// blurred input's, with an analytic OTF file and with one tramblex made from
// a bead stack of the same PSF.

#include <fftw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "otf/otf_file.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kNx = 128, kNy = 128, kNz = 32;
constexpr float kDx = 0.1f, kDz = 0.2f, kWave = 525.0f;
// PSF: a Gaussian of 1.5 voxels on every axis (0.15 um across, 0.3 um along Z).
constexpr double kSigmaVoxels = 1.5;
constexpr double kSigmaR = kSigmaVoxels * kDx, kSigmaZ = kSigmaVoxels * kDz;

using Volume = std::vector<float>;

// Fourier transform of a Gaussian PSF with unit sum, frequencies per micrometre. At zero it is 1,
// so blurring keeps the total intensity; at 1 per micrometre across it is exp(-0.444), about 0.64.
// Both arguments are squared, so their signs don't matter.
double transfer(double fr_um, double fz_um) {
    return std::exp(-2 * kPi * kPi *
                    (kSigmaR * kSigmaR * fr_um * fr_um + kSigmaZ * kSigmaZ * fz_um * fz_um));
}

std::size_t index(int x, int y, int z) {
    return (std::size_t(z) * kNy + y) * kNx + x;
}

Volume phantom() {
    Volume v(std::size_t(kNx) * kNy * kNz, 0.0f);
    struct Sphere {
        double x, y, z, r, value;
    } spheres[] = {
        {40, 44, 15, 6, 1.0}, {84, 50, 17, 5, 1.5}, {60, 86, 14, 8, 0.7}, {92, 92, 18, 4, 2.0}};
    for (const Sphere& s : spheres)
        for (int z = 0; z < kNz; ++z)
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x) {
                    // Converts the section distance to lateral voxels, which are half as long. A
                    // radius of 6 therefore reaches 6 pixels across but only 3 sections up or
                    // down.
                    double dz = (z - s.z) * kDz / kDx;
                    double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) + dz * dz;
                    if (r2 <= s.r * s.r) v[index(x, y, z)] += float(s.value);
                }
    const int points[][3] = {{30, 90, 10}, {100, 30, 20}, {64, 64, 16}, {50, 100, 22}};
    for (const auto& p : points) v[index(p[0], p[1], p[2])] += 30.0f;
    return v;
}

// Periodic blur with the transfer function, in double precision.
Volume blur(const Volume& in) {
    const int cx = kNx / 2 + 1;
    std::vector<double> real(in.begin(), in.end());
    std::vector<fftw_complex> spectrum(std::size_t(cx) * kNy * kNz);
    // The plans are made on filled data, which works because FFTW_ESTIMATE does not touch the
    // arrays. The real transform stores only kNx / 2 + 1 = 65 columns, hence cx as the row length
    // of the spectrum.
    fftw_plan fwd =
        fftw_plan_dft_r2c_3d(kNz, kNy, kNx, real.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_plan inv =
        fftw_plan_dft_c2r_3d(kNz, kNy, kNx, spectrum.data(), real.data(), FFTW_ESTIMATE);
    fftw_execute(fwd);
    const double n = double(kNx) * kNy * kNz;
    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < cx; ++x) {
                double fx = double(x) / kNx / kDx;
                // Rows from kNy / 2 up stand for negative frequencies: row 127 becomes -1, or
                // -0.078 per micrometre. The same folding applies along Z, while X needs none in
                // the half spectrum.
                double fy = double(y < kNy / 2 ? y : y - kNy) / kNy / kDx;
                double fz = double(z < kNz / 2 ? z : z - kNz) / kNz / kDz;
                // Dividing by the voxel count undoes the gain of FFTW's unnormalised forward and
                // inverse pair.
                double h = transfer(std::sqrt(fx * fx + fy * fy), fz) / n;
                fftw_complex& c = spectrum[(std::size_t(z) * kNy + y) * cx + x];
                c[0] *= h;
                c[1] *= h;
            }
    fftw_execute(inv);
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    return Volume(real.begin(), real.end());
}

// Returns void because the ASSERT macros need it. A failed one leaves this function only, and the
// caller carries on unless it checks for the failure. The volume must not be empty, as v[0] starts
// the minimum and maximum.
void write_image(const std::string& path, const Volume& v, int nx, int ny, int nz, float dx,
                 float dz) {
    const int st = 8401;
    ASSERT_EQ(IMOpen(st, path.c_str(), "new"), 0);
    IMAlCon(st, 1);
    ASSERT_EQ(IMCrHdr2(st, nx, ny, nz, 1, 1, 0, 2), 0);
    ASSERT_EQ(IMAlWav(st, 1, &kWave), 0);
    ASSERT_EQ(IMAlDel2(st, dx, dx, dz), 0);
    float lo = v[0], hi = v[0];
    double sum = 0;
    for (float f : v) {
        lo = std::min(lo, f);
        hi = std::max(hi, f);
        sum += f;
    }
    // Sections go out in ascending z, each nx * ny floats further into the volume.
    for (int z = 0; z < nz; ++z) ASSERT_EQ(IMWrSec(st, v.data() + std::size_t(z) * nx * ny), 0);
    ASSERT_EQ(IMWrHdr(st, "synthetic", 0, lo, hi, float(sum / double(v.size()))), 0);
    ASSERT_EQ(IMClose(st), 0);
}

// Any failure gives an empty volume, including a width or height other than the phantom's. Callers
// must therefore check the size before indexing the result.
Volume read_image(const std::string& path) {
    const int st = 8402;
    Volume v;
    if (IMOpen(st, path.c_str(), "ro")) return v;
    IMAlCon(st, 1);
    int nx = 0, ny = 0;
    IMRtXY(st, &nx, &ny);
    if (nx != kNx || ny != kNy) {
        IMClose(st);
        return v;
    }
    v.resize(std::size_t(kNx) * kNy * kNz);
    for (int z = 0; z < kNz; ++z) {
        if (IMPosnZWT(st, z, 0, 0) || IMRdSec(st, v.data() + std::size_t(z) * kNx * kNy)) {
            v.clear();
            // Drops the sections already read, so a partly read file can't pass for a result;
            // leaving by break still reaches IMClose.
            break;
        }
    }
    IMClose(st);
    return v;
}

// RMS difference to the truth after the least-squares scale of the result.
double scaled_rms(const Volume& result, const Volume& truth) {
    double rt = 0, rr = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        rt += double(result[i]) * truth[i];
        rr += double(result[i]) * result[i];
    }
    const double a = rr > 0 ? rt / rr : 0;
    double sum = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        double d = a * result[i] - truth[i];
        sum += d * d;
    }
    return std::sqrt(sum / double(truth.size()));
}

class DeconQuality : public testing::Test {
  protected:
    void SetUp() override {
        dir_.setenv("LV_TMP", dir_.path());
        truth_ = phantom();
        Volume blurred = blur(truth_);
        float peak = *std::max_element(blurred.begin(), blurred.end());
        // Scales the blurred phantom so that its brightest voxel expects 1000 counts, which sets
        // the noise level: about 32 counts, or 3 percent, at the peak.
        const double photons = 1000.0 / peak;
        std::mt19937 rng(20261219);
        measured_.resize(blurred.size());
        for (std::size_t i = 0; i < blurred.size(); ++i) {
            double mean = std::max(0.0, double(blurred[i]) * photons);
            measured_[i] = float(std::poisson_distribution<int>(mean)(rng));
        }
        write_image(path("measured.lv"), measured_, kNx, kNy, kNz, kDx, kDz);
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    // Runs the program; the output volume, empty on failure.
    Volume velquor(const std::string& otf, int cycles) {
        const char* stage = std::getenv("CT_STAGE");
        EXPECT_NE(stage, nullptr);
        // The cycle count in the names gives each of the three runs its own output and log.
        const std::string out = path("decon_" + std::to_string(cycles) + ".lv");
        const std::string log = path("velquor_" + std::to_string(cycles) + ".log");
        // EXPECT_NE lets the function continue, so the conditional keeps a std::string from being
        // built from a null pointer when CT_STAGE is unset.
        std::vector<std::string> argv{std::string(stage ? stage : "") + "/bin/x86_64/velquor",
                                      path("measured.lv"),
                                      out,
                                      otf,
                                      "-float",
                                      "-noterm",
                                      "-prefilter=0:0",
                                      "-ncycl=" + std::to_string(cycles),
                                      "-status_file=" + path("status.txt")};
        int rc = ct_test::run_program(argv, log, std::chrono::seconds(120));
        EXPECT_EQ(rc, 0) << ct_test::read_file(log);
        return rc == 0 ? read_image(out) : Volume{};
    }

    // The error falls strictly with 1, 5 and 15 iterations and stays below
    // the blurred input's.
    void expect_improvement(const std::string& otf) {
        const double input_error = scaled_rms(measured_, truth_);
        // Starting from the input's error makes the first comparison one against the measured
        // image. Since each later error must be below the one before, all of them end up below the
        // input's.
        double previous = input_error;
        for (int cycles : {1, 5, 15}) {
            Volume result = velquor(otf, cycles);
            // Has to stop the test here, because scaled_rms indexes the result over the full
            // length of the truth and a failed run returns an empty volume.
            ASSERT_EQ(result.size(), truth_.size()) << cycles;
            double error = scaled_rms(result, truth_);
            EXPECT_LT(error, previous) << cycles << " iterations; input error " << input_error;
            std::printf("%2d iterations: RMS error %.5f (input %.5f)\n", cycles, error,
                        input_error);
            previous = error;
        }
    }

    ct_test::WorkDir dir_{"dq"};
    Volume truth_, measured_;
};

TEST_F(DeconQuality, ErrorFallsWithAnAnalyticOtf) {
    // OTF file of the transfer function: kz along X (upper half negative),
    // kr along Y, steps per micrometre.
    const int kz = 64, kr = 128;
    // The axial step is that of 64 sections of 0.2 um, 0.078 per micrometre. Radially the table
    // reaches 127 * 0.06 = 7.62, beyond the 7.07 at the corner of the image's frequency plane, so
    // the table covers each lateral frequency of the image.
    const float dkz = 1.0f / (kz * kDz), dkr = 0.06f;
    std::vector<float> section(std::size_t(kz) * kr);
    for (int r = 0; r < kr; ++r)
        for (int i = 0; i < kz; ++i) {
            // Index 32 stays +32 and 33 becomes -31, the wrapped order of a full transform axis.
            int k = i <= kz / 2 ? i : i - kz;
            section[std::size_t(r) * kz + i] = float(transfer(r * dkr, k * dkz));
        }
    const std::string otf = path("gauss.otf");
    {
        // The block ends the writer's life before velquor is started on the file. Its unit number
        // differs from the 8401 and 8402 used by the image helpers.
        otf::OTFWriter writer;
        ASSERT_EQ(writer.open(8403, otf), 0);
        ASSERT_EQ(writer.set_layout(kz, kr, 1, dkz, dkr, {kWave}), 0);
        ASSERT_EQ(writer.write_section(section.data()), 0);
        ASSERT_EQ(writer.finish("Gaussian OTF"), 0);
    }
    expect_improvement(otf);
}

TEST_F(DeconQuality, ErrorFallsWithATramblexOtf) {
    // A bead stack of the same PSF, slightly off the grid.
    const int nx = 128, ny = 128, nz = 64;
    Volume bead(std::size_t(nx) * ny * nz);
    const double cx = 63.3, cy = 63.3, cz = 31.3;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                // Distances are in voxels on all three axes, so the bead has the same 1.5-voxel
                // width as the blur. No noise or background is added; the brightest voxel, 0.3 off
                // the centre on each axis, holds about 9418 of the 10000.
                double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
                bead[(std::size_t(z) * ny + y) * nx + x] =
                    float(10000.0 * std::exp(-r2 / (2 * kSigmaVoxels * kSigmaVoxels)));
            }
    write_image(path("bead.lv"), bead, nx, ny, nz, kDx, kDz);
    const char* stage = std::getenv("CT_STAGE");
    // Fatal, unlike the check in velquor(), because the next command line builds a string straight
    // from this pointer.
    ASSERT_NE(stage, nullptr);
    const std::string otf = path("bead.otf"), log = path("tramblex.log");
    int rc =
        ct_test::run_program({std::string(stage) + "/bin/x86_64/tramblex", path("bead.lv"), otf},
                             log, std::chrono::seconds(120));
    // Stops before the deconvolutions, which have no OTF to work with if tramblex failed.
    ASSERT_EQ(rc, 0) << ct_test::read_file(log);
    expect_improvement(otf);
}

}  // namespace

namespace {

// Filaments that run on past the field of view: truth on a field twice as
// large, blurred there and cut to the image, so that the image ends in the
// middle of a filament as a camera's does.
class DeconEdges : public testing::Test {
  protected:
    static constexpr int kLine = 64;  // row of the filament across the image
    // Row of the diagonal filament at column x; it leaves through the right
    // edge.
    static int diagonal(int x) { return 20 + x / 3; }

    void SetUp() override {
        dir_.setenv("LV_TMP", dir_.path());
        const int bx = 2 * kNx, by = 2 * kNy, bz = 2 * kNz;
        // The image takes columns and rows 64 to 191 and sections 16 to 47 of the doubled field.
        // That leaves half an image of margin on each side, so the periodic wrap of this blur
        // happens far from the image.
        const int x0 = kNx / 2, y0 = kNy / 2, z0 = kNz / 2;  // the image's corner
        std::vector<double> big(std::size_t(bx) * by * bz, 0.0);
        // Fixed to one section, 32 of the large field, which is section kNz / 2 = 16 of the image
        // and the one the test examines.
        auto at = [&](int x, int y) -> double& {
            return big[(std::size_t(z0 + kNz / 2) * by + y) * bx + x];
        };
        for (int x = 0; x < bx; ++x) {
            at(x, y0 + kLine) = 1.0;
            const int y = y0 + diagonal(x - x0);
            // The diagonal filament begins at the image's column 0 and is cut only by the right
            // edge, whereas the straight one spans the whole field. Adding makes the voxels of the
            // crossing 2.
            if (x >= x0 && y >= 0 && y < by) at(x, y) += 1.0;
        }
        const int cx = bx / 2 + 1;
        std::vector<fftw_complex> spectrum(std::size_t(cx) * by * bz);
        fftw_plan fwd =
            fftw_plan_dft_r2c_3d(bz, by, bx, big.data(), spectrum.data(), FFTW_ESTIMATE);
        fftw_plan inv =
            fftw_plan_dft_c2r_3d(bz, by, bx, spectrum.data(), big.data(), FFTW_ESTIMATE);
        fftw_execute(fwd);
        const double n = double(bx) * by * bz;
        for (int z = 0; z < bz; ++z)
            for (int y = 0; y < by; ++y)
                for (int x = 0; x < cx; ++x) {
                    double fx = double(x) / bx / kDx;
                    double fy = double(y < by / 2 ? y : y - by) / by / kDx;
                    double fz = double(z < bz / 2 ? z : z - bz) / bz / kDz;
                    double h = transfer(std::sqrt(fx * fx + fy * fy), fz) / n;
                    fftw_complex& c = spectrum[(std::size_t(z) * by + y) * cx + x];
                    c[0] *= h;
                    c[1] *= h;
                }
        fftw_execute(inv);
        fftw_destroy_plan(fwd);
        fftw_destroy_plan(inv);
        // Taken over the whole doubled field, crossing included, so the filaments inside the image
        // need not reach the full 20000 counts.
        const double peak = *std::max_element(big.begin(), big.end());
        std::mt19937 rng(7);
        Volume measured(std::size_t(kNx) * kNy * kNz);
        for (int z = 0; z < kNz; ++z)
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x) {
                    double v = big[(std::size_t(z + z0) * by + (y + y0)) * bx + (x + x0)];
                    // The background of 100 counts keeps the Poisson mean positive everywhere,
                    // even where round-off left the blurred value below zero.
                    double mean = 100.0 + std::max(0.0, v) * 20000.0 / peak;
                    measured[index(x, y, z)] = float(std::poisson_distribution<int>(mean)(rng));
                }
        write_image(dir_.file("measured.lv"), measured, kNx, kNy, kNz, kDx, kDz);

        const int kz = 64, kr = 128;
        const float dkz = 1.0f / (kz * kDz), dkr = 0.06f;
        std::vector<float> section(std::size_t(kz) * kr);
        for (int r = 0; r < kr; ++r)
            for (int i = 0; i < kz; ++i) {
                int k = i <= kz / 2 ? i : i - kz;
                section[std::size_t(r) * kz + i] = float(transfer(r * dkr, k * dkz));
            }
        otf::OTFWriter writer;
        ASSERT_EQ(writer.open(8403, dir_.file("gauss.otf")), 0);
        ASSERT_EQ(writer.set_layout(kz, kr, 1, dkz, dkr, {kWave}), 0);
        ASSERT_EQ(writer.write_section(section.data()), 0);
        ASSERT_EQ(writer.finish("Gaussian OTF"), 0);
    }

    // The caller's options go after the fixed arguments. The output name is the same for each
    // call, so a second run in one test would replace the first.
    Volume velquor(const std::vector<std::string>& options) {
        const char* stage = std::getenv("CT_STAGE");
        EXPECT_NE(stage, nullptr);
        const std::string out = dir_.file("decon.lv"), log = dir_.file("velquor.log");
        std::vector<std::string> argv{std::string(stage ? stage : "") + "/bin/x86_64/velquor",
                                      dir_.file("measured.lv"), out, dir_.file("gauss.otf"),
                                      "-status_file=" + dir_.file("status.txt")};
        argv.insert(argv.end(), options.begin(), options.end());
        int rc = ct_test::run_program(argv, log, std::chrono::seconds(120));
        EXPECT_EQ(rc, 0) << ct_test::read_file(log);
        return rc == 0 ? read_image(out) : Volume{};
    }

    ct_test::WorkDir dir_{"de"};
};

// Where a filament meets the edge, the rolled-off border keeps the
// deconvolution from folding the filament's far end onto it: near the edge
// the filament is no brighter than inside. (Without the roll-off the
// periodic transforms make it two thirds brighter there.)
TEST_F(DeconEdges, AFilamentMeetingTheEdgeIsNoBrighterThere) {
    // The options the task chain gives a 128 x 128 stack.
    const Volume v = velquor({"-method=2", "-ncycl=10", "-apodize=6", "-nsmod=5", "-nzpad=64",
                              "-smooth=0.15:0.8", "-wiener=0.9", "-float"});
    ASSERT_EQ(v.size(), std::size_t(kNx) * kNy * kNz);
    const int z = kNz / 2;
    // Mean along the filament over the 64 middle columns, 32 to 95, which stay clear of the
    // 24-column strips checked at the edges. The row comes from a callable, so one helper serves
    // both filaments.
    auto interior = [&](auto row) {
        double sum = 0;
        for (int x = 32; x < 96; ++x) sum += v[index(x, row(x), z)];
        return sum / 64;
    };
    // Takes the brightest voxel, not a mean, over columns from up to but excluding to. A single
    // bright spot is enough to fail, and the 15 percent allowance leaves room for noise.
    auto near_edges = [&](auto row, int from, int to) {
        double top = 0;
        for (int x = from; x < to; ++x) top = std::max<double>(top, v[index(x, row(x), z)]);
        return top;
    };
    const auto line = [](int) { return kLine; };
    const double across = interior(line), slanted = interior(diagonal);
    // Without this floor a blank result would pass, since 0 is not more than 1.15 times 0.
    ASSERT_GT(across, 10000);
    ASSERT_GT(slanted, 10000);
    EXPECT_LE(near_edges(line, 0, 24), 1.15 * across);
    EXPECT_LE(near_edges(line, kNx - 24, kNx), 1.15 * across);
    // Only the right edge is checked for this filament, as its left end is a real end and not a
    // cut.
    EXPECT_LE(near_edges(diagonal, kNx - 24, kNx), 1.15 * slanted);
    // Nowhere in the plane, corners and borders included, does a blob
    // outshine the filaments.
    const float* plane = v.data() + std::size_t(z) * kNx * kNy;
    EXPECT_LE(*std::max_element(plane, plane + kNx * kNy), 1.15 * std::max(across, slanted));
}

}  // namespace
