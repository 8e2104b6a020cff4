// tramblex run on generated bead stacks: the written OTF against the analytic
// transfer function of a Gaussian bead and the band limit of a diffraction-
// limited bead, the options' effects, and the stops that must leave no OTF.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "tool_test.hpp"
#include "imwin/imfile.h"
#include "otf/otf_file.hpp"

namespace {

namespace fs = std::filesystem;
constexpr double kPi = 3.14159265358979323846;

// A bead stack; value(x, y, z) in 0-based file coordinates.
struct Stack {
    // The 33 planes are odd on purpose of the padding checks: they become 34 in the OTF. The
    // spacings are in um, the wavelength in nm. `value` has no default and must be set before
    // write_stack calls it.
    int nx = 64, ny = 64, nz = 33;
    float dx = 0.1f, dy = 0.1f, dz = 0.2f;
    float wave = 525.0f;
    std::function<double(int, int, int)> value;
};

// A Gaussian bead of sigma voxels at (cx, cy, cz) on a flat background.
std::function<double(int, int, int)> gaussian(double cx, double cy, double cz, double sigma,
                                              double background = 0) {
    // Captured by value, so the function stays usable after the arguments are gone. The peak is
    // 10000 above the background.
    return [=](int x, int y, int z) {
        double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
        return background + 10000.0 * std::exp(-r2 / (2 * sigma * sigma));
    };
}

// Returns void because the ASSERT macros need it; a failed one leaves only this function, not the
// test that called it. The header is written last, when the smallest, largest and mean values are
// known.
void write_stack(const std::string& path, const Stack& s) {
    const int st = 8301;
    ASSERT_EQ(IMOpen(st, path.c_str(), "new"), 0);
    IMAlCon(st, 1);
    ASSERT_EQ(IMCrHdr2(st, s.nx, s.ny, s.nz, 1, 1, 0, 2), 0);
    ASSERT_EQ(IMAlWav(st, 1, &s.wave), 0);
    ASSERT_EQ(IMAlDel2(st, s.dx, s.dy, s.dz), 0);
    std::vector<float> plane(size_t(s.nx) * s.ny);
    // Starting values outside the range of the stacks used here, so the first voxel replaces both.
    float mn = 1e30f, mx = -1e30f;
    double sum = 0;
    for (int z = 0; z < s.nz; ++z) {
        for (int y = 0; y < s.ny; ++y)
            for (int x = 0; x < s.nx; ++x) {
                float v = float(s.value(x, y, z));
                // x runs fastest, in rows of nx values.
                plane[size_t(y) * s.nx + x] = v;
                mn = std::min(mn, v);
                mx = std::max(mx, v);
                sum += v;
            }
        ASSERT_EQ(IMWrSec(st, plane.data()), 0);
    }
    ASSERT_EQ(IMWrHdr(st, "synthetic bead", 0, mn, mx, float(sum / (double(s.nx) * s.ny * s.nz))),
              0);
    ASSERT_EQ(IMClose(st), 0);
}

// What one run left behind. The status starts at a value that is no exit status, so an outcome
// never filled in cannot pass for a success.
struct Outcome {
    int status = -2;
    std::string out;
    bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
    // The n-th (0-based) bracketed triple after `label`.
    std::vector<double> triple(const std::string& label, int n = 0) const {
        size_t at = 0;
        for (int i = 0; i <= n; ++i) {
            // Each further search starts one character after the last hit, so n = 1 finds the
            // second label. Too few labels give an empty vector, which is why callers check the
            // size first.
            at = out.find(label, i ? at + 1 : 0);
            if (at == std::string::npos) return {};
        }
        double a, b, c;
        // Reading stops after the third number, so whatever closes the bracket does not matter.
        if (std::sscanf(out.c_str() + at + label.size(), "%lf,%lf,%lf", &a, &b, &c) != 3) return {};
        return {a, b, c};
    }
};

// The Python reader's key/value lines and section values.
struct PyHeader {
    std::map<std::string, std::string> keys;
    std::vector<float> values;  // section 0
    // A missing key gives NaN, which is near no number, so the comparison fails instead of passing
    // on a default.
    double num(const std::string& key) const {
        auto it = keys.find(key);
        return it == keys.end() ? NAN : std::atof(it->second.c_str());
    }
};

// Each test gets a work folder of its own, and the helpers run the real program and read its files
// back.
class TramblexTest : public testing::Test {
  protected:
    // HOME is the work folder, and so holds the private folder.
    void SetUp() override {
        dir_.setenv("LV_TMP", dir_.path());
        // With this variable unset, the private folder is looked for under HOME, where the tests
        // expect it.
        dir_.unsetenv("XDG_RUNTIME_DIR");
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    // Runs the staged program with `args` and returns its status and its log. Error lines are in
    // that log too, so a test can check how they follow the normal output.
    Outcome tramblex(const std::vector<std::string>& args) {
        const char* stage = std::getenv("CT_STAGE");
        EXPECT_NE(stage, nullptr);
        std::vector<std::string> argv{std::string(stage ? stage : "") + "/bin/x86_64/tramblex"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Numbered so that several runs in one test keep separate logs.
        const std::string log = path("run" + std::to_string(runs_++) + ".log");
        Outcome r;
        r.status = ct_test::run_program(argv, log, std::chrono::seconds(120));
        r.out = ct_test::read_file(log);
        return r;
    }

    // Has a separate Python script read the OTF, so the file is checked by something other than
    // the library that wrote it.
    PyHeader python_header(const std::string& file) {
        const std::string log = path("py" + std::to_string(runs_++) + ".log");
        int rc = ct_test::run_program(
            {"/usr/bin/python3", std::string(TRAMBLEX_TEST_SCRIPTS) + "/otf_header.py", file}, log);
        std::istringstream in(ct_test::read_file(log));
        EXPECT_EQ(rc, 0) << in.str();
        PyHeader h;
        std::string line;
        while (std::getline(in, line)) {
            // A line without a blank is all key: find() gives npos, substr() takes the whole line
            // and the rest stays empty.
            std::string key = line.substr(0, line.find(' '));
            std::string rest = line.size() > key.size() ? line.substr(key.size() + 1) : "";
            if (key == "section") {
                // A section line carries its number before the values. Everything up to the blank
                // after that number is skipped, and the remainder is split at the commas.
                std::istringstream values(rest.substr(rest.find(' ') + 1));
                std::string v;
                while (std::getline(values, v, ',')) h.values.push_back(std::stof(v));
            } else {
                h.keys[key] = rest;
            }
        }
        return h;
    }

    // Sizes of an OTF through the image library; {-1, -1} when it does not open.
    std::vector<int> otf_size(const std::string& file) {
        if (IMOpen(8302, file.c_str(), "ro")) return {-1, -1, -1};
        int size[3], sampling[3], start[3];
        IMRtSiz(8302, size, sampling, start);
        IMClose(8302);
        return {size[0], size[1], size[2]};
    }

    // Names in the work folder that begin with `prefix`.
    std::vector<std::string> files_beginning(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            std::string n = e.path().filename().string();
            // rfind with position 0 can match only at the start of the name, which makes it a
            // prefix test.
            if (n.rfind(prefix, 0) == 0) names.push_back(n);
        }
        return names;
    }

    // The values of the first section as floats, nx to a row. The vector is empty when the file
    // cannot be opened or read, so callers check its size before indexing.
    std::vector<float> section0(const std::string& file) {
        std::vector<float> v;
        if (IMOpen(8303, file.c_str(), "ro")) return v;
        IMAlCon(8303, 1);
        int size[3], sampling[3], start[3];
        IMRtSiz(8303, size, sampling, start);
        v.resize(size_t(size[0]) * size[1]);
        if (IMRdSec(8303, v.data())) v.clear();
        IMClose(8303);
        return v;
    }

    ct_test::WorkDir dir_{"tbx"};
    int runs_ = 0;
};

// The transform of a Gaussian is again a Gaussian, so the expected OTF is known in closed form.
// The centre is off the grid so that the run has to find and remove a fraction of a voxel.
TEST_F(TramblexTest, GaussianBeadGivesTheAnalyticOtf) {
    // sigma 1.5 voxels: 0.15 um laterally, 0.3 um axially; centre 0.3 voxel
    // off the grid (file coordinates 63.3, 63.3, 31.3).
    Stack s;
    s.nx = s.ny = 128;
    s.nz = 64;
    s.value = gaussian(63.3, 63.3, 31.3, 1.5);
    const std::string psf = path("bead.lv"), otf = path("bead.otf");
    write_stack(psf, s);
    Outcome r = tramblex({psf, otf});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("TRAMBLEX: finished.")) << r.out;

    // The measured peak, in 1-based voxel coordinates.
    std::vector<double> peak = r.triple(" - peak coordinates:     [");
    ASSERT_EQ(peak.size(), 3u) << r.out;
    EXPECT_NEAR(peak[0], 64.3, 0.05);
    EXPECT_NEAR(peak[1], 64.3, 0.05);
    EXPECT_NEAR(peak[2], 32.3, 0.05);

    // Half-maximum widths at the peak plane: 2.3548 sigma.
    size_t at = r.out.find(" - Half-Max Measurements at Z=0.00");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Cut off at the heading, so that the labels searched next are those of this table and not
    // earlier ones.
    std::string block = r.out.substr(at);
    double neg, pos, full;
    size_t xy = block.find("     XY AVG: {"), z = block.find("     Z     : {");
    ASSERT_NE(xy, std::string::npos);
    ASSERT_NE(z, std::string::npos);
    // Both labels are 14 characters long. The third number is the full width: 2.3548 times 0.15 um
    // is 0.353 um laterally, and twice that, 0.706 um, axially, each within 5 percent.
    ASSERT_EQ(std::sscanf(block.c_str() + xy + 14, "%lf,%lf,%lf", &neg, &pos, &full), 3);
    EXPECT_NEAR(full, 2.3548 * 0.15, 0.05 * 2.3548 * 0.15);
    ASSERT_EQ(std::sscanf(block.c_str() + z + 14, "%lf,%lf,%lf", &neg, &pos, &full), 3);
    EXPECT_NEAR(full, 2.3548 * 0.3, 0.05 * 2.3548 * 0.3);

    PyHeader h = python_header(otf);
    EXPECT_EQ(h.keys["mode"], "2");
    // One column for each of the 64 kz positions, and 128 / 2 + 1 = 65 radial rows.
    EXPECT_EQ(h.keys["nx"], "64");
    EXPECT_EQ(h.keys["ny"], "65");
    EXPECT_EQ(h.keys["sections"], "1");
    // A frequency step is one over planes times spacing: 64 planes of 0.2 um and 128 columns of
    // 0.1 um are both 12.8 um, so each step is 0.078125 cycles per um. The radial step is the mean
    // of the x and y steps.
    const double dkz = 1.0 / (64 * 0.2), dkx = 1.0 / (128 * 0.1), dky = 1.0 / (128 * 0.1);
    const double dkr = (dkx + dky) / 2;
    EXPECT_NEAR(h.num("dx"), dkz, 1e-6);
    EXPECT_NEAR(h.num("dy"), dkr, 1e-6);
    EXPECT_NEAR(h.num("dz"), 1.0, 1e-6);
    EXPECT_NEAR(h.num("max"), 1.0, 1e-6);
    EXPECT_EQ(h.keys["waves"], "525");
    // The bead's own title comes over with the header; the run adds the blank one.
    EXPECT_EQ(h.keys["title_count"], "2");
    EXPECT_EQ(h.keys["title0"], "'synthetic bead'");
    EXPECT_EQ(h.keys["title1"], "'" + std::string(79, ' ') + "'");

    ASSERT_EQ(h.values.size(), size_t(64) * 65);
    // i is the kz position, which runs fastest, and j the radial row.
    auto A = [&](int i, int j) { return double(h.values[size_t(j) * 64 + i]); };
    float largest = 0;
    for (float v : h.values) largest = std::max(largest, v);
    EXPECT_FLOAT_EQ(largest, 1.0f);
    // The outermost radial row is expected to be empty, which is why the comparison below stops at
    // row 63.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(A(i, 64), 0.0) << "kz " << i;
    // For a Gaussian of width sigma the transform is exp(-2 pi^2 sigma^2 k^2), with sigma in um
    // and k in cycles per um. On the lateral axis at 1 cycle per um this is exp(-0.444), about
    // 0.64.
    auto analytic = [](double kz, double kr) {
        return std::exp(-2 * kPi * kPi * (0.15 * 0.15 * kr * kr + 0.3 * 0.3 * kz * kz));
    };
    int compared = 0;
    for (int j = 0; j < 64; ++j)
        if (double a = analytic(0, j * dkr); a > 0.1) {
            EXPECT_NEAR(A(0, j), a, 0.05) << "kr row " << j;
            ++compared;
        }
    for (int i = 0; i < 64; ++i) {
        // Positions above the middle hold the negative frequencies: i = 63 is step -1 and i = 33
        // is step -31.
        double kz = (i <= 32 ? i : i - 64) * dkz;
        if (double a = analytic(kz, 0); a > 0.1) {
            EXPECT_NEAR(A(i, 0), a, 0.05) << "kz position " << i;
            ++compared;
        }
    }
    // Guards against loops that compare next to nothing. With these widths, rows 0 to 29 and kz
    // steps -14 to 14 lie above 0.1, which makes 59 comparisons.
    EXPECT_GT(compared, 40);

    // The profiles file beside the PSF and the amplitude image in the
    // private folder.
    std::string profiles = ct_test::read_file(psf + "_psf_profiles.txt");
    // The first line of the profiles must begin with the PSF's name.
    EXPECT_EQ(profiles.substr(0, profiles.find('\n')).find(psf), 0u);
    // The amplitude image holds half the spectrum in x, 128 / 2 + 1 = 65 columns, at full size in
    // y and z.
    EXPECT_EQ(otf_size(path(".celestor_private/otf3d.lv")), (std::vector<int>{65, 128, 64}));

    // As the deconvolution engine reads it, for an image at 600 nm.
    otf::OTFData data;
    std::string error;
    // Read for a wavelength other than the bead's, so the frequency steps must be scaled by 525 /
    // 600 = 0.875: 0.078125 becomes about 0.06836.
    ASSERT_EQ(otf::read_otf(8304, otf, 600.0f, data, error), 0) << error;
    EXPECT_EQ(data.choice.index, 0);
    EXPECT_FLOAT_EQ(data.choice.wavelength, 525.0f);
    EXPECT_FLOAT_EQ(data.choice.scale, 525.0f / 600.0f);
    EXPECT_NEAR(data.dkz, dkz * 525.0 / 600.0, 1e-6);
    EXPECT_NEAR(data.dkr, dkr * 525.0 / 600.0, 1e-6);
    EXPECT_EQ(data.nkz, 64);
    EXPECT_EQ(data.nkr, 65);
    EXPECT_NEAR(data.at(0, 0), 1.0f, 1e-6);
}

// A diffraction-limited bead (scalar pupil integral, NA 1.4, n 1.515,
// 525 nm): nothing of the OTF survives beyond its lateral cut-off 2 NA / lambda.
TEST_F(TramblexTest, DiffractionLimitedBeadIsBandLimited) {
    // The sample index is above the aperture, which keeps the square root in the defocus term real
    // up to the pupil's edge.
    const double na = 1.4, n = 1.515, lambda = 0.525;
    Stack s;
    s.nx = s.ny = 128;
    s.nz = 32;
    s.dx = s.dy = 0.065f;
    s.dz = 0.125f;
    const double cx = 63.3, cy = 64.2, cz = 15.6;
    // I(r, z) tabulated on a fine radial grid for every plane.
    const double dr = 0.004, rmax = 0.065 * 128 * 0.75;
    // The table reaches about 6.24 um. The corner farthest from the bead is about 90.4 pixels of
    // 0.065 um away, 5.88 um, so no pixel falls outside it.
    const int nrho = 400, nrad = int(rmax / dr) + 2;
    // The Bessel factors do not depend on the plane, so they are worked out once and used for all
    // 32 planes.
    std::vector<double> bessel(size_t(nrad) * nrho);
    for (int ir = 0; ir < nrad; ++ir)
        for (int k = 0; k < nrho; ++k) {
            // Midpoints of 400 equal rings of the pupil. The factor rho / nrho further on is the
            // ring's weight in the integral.
            double rho = (k + 0.5) / nrho;
            bessel[size_t(ir) * nrho + k] =
                std::cyl_bessel_j(0.0, 2 * kPi * na * ir * dr * rho / lambda) * rho / nrho;
        }
    std::vector<double> table(size_t(s.nz) * nrad);
    for (int z = 0; z < s.nz; ++z) {
        double defocus = (z - cz) * s.dz;
        std::vector<std::complex<double>> phase(nrho);
        for (int k = 0; k < nrho; ++k) {
            double rho = (k + 0.5) / nrho;
            // Defocus enters as a phase alone that varies across the pupil, so the complex sum has
            // to be formed anew for each plane.
            phase[k] = std::polar(
                1.0, 2 * kPi * defocus * std::sqrt(n * n - na * na * rho * rho) / lambda);
        }
        for (int ir = 0; ir < nrad; ++ir) {
            std::complex<double> sum = 0;
            for (int k = 0; k < nrho; ++k) sum += bessel[size_t(ir) * nrho + k] * phase[k];
            // norm() gives the squared magnitude, which turns the field's amplitude into
            // intensity.
            table[size_t(z) * nrad + ir] = std::norm(sum);
        }
    }
    // On the axis in plane 16, 0.4 planes from the focus at 15.6. It serves only to scale the
    // counts.
    const double peak = table[size_t(16) * nrad];
    // Captures the tables by reference, which holds because write_stack uses the function while
    // they are in scope.
    s.value = [&](int x, int y, int z) {
        double r = std::hypot((x - cx) * s.dx, (y - cy) * s.dy) / dr;
        // Limited to the last but one entry, so that reading entry i + 1 for the interpolation
        // stays inside the table.
        int i = std::min(int(r), nrad - 2);
        double f = std::min(r - i, 1.0);
        const double* t = &table[size_t(z) * nrad];
        // Linear interpolation between two radii, scaled to about 20000 counts on a background of
        // 50 that the run has to remove.
        return 20000.0 * ((1 - f) * t[i] + f * t[i + 1]) / peak + 50.0;
    };
    const std::string psf = path("airy.lv"), otf = path("airy.otf");
    write_stack(psf, s);
    Outcome r = tramblex({psf, otf});
    ASSERT_EQ(r.status, 0) << r.out;

    std::vector<float> A = section0(otf);
    ASSERT_EQ(otf_size(otf), (std::vector<int>{32, 65, 1}));
    ASSERT_EQ(A.size(), size_t(32) * 65);
    const double dkr = 1.0 / (128 * double(s.dx));
    const double cutoff = 2 * na / lambda;
    int rows = 0;
    for (int j = 0; j < 65; ++j) {
        // The cut-off is 2.8 / 0.525 = 5.33 cycles per um and a row is 0.1202 wide. With 10
        // percent of margin for the blur of the window, rows 49 to 64 must be empty.
        if (j * dkr <= 1.1 * cutoff) continue;
        ++rows;
        for (int i = 0; i < 32; ++i)
            EXPECT_LE(A[size_t(j) * 32 + i], 0.01) << "kr row " << j << " kz " << i;
    }
    // Sixteen rows are checked with these numbers. The bound makes sure that the loop did not skip
    // them all.
    EXPECT_GT(rows, 10);
    // And it carries signal up to near the cut-off.
    EXPECT_GT(A[size_t(int(0.5 * cutoff / dkr)) * 32], 0.02);
}

// Options and sizes on small stacks.
TEST_F(TramblexTest, OptionsAndSizes) {
    // One run: its switches, the size expected of the OTF, and text that must or must not be in
    // the output.
    struct Case {
        const char* name;
        int nz;
        std::vector<std::string> options;
        std::vector<int> size;
        std::vector<std::string> lines;   // must appear
        std::vector<std::string> absent;  // must not appear
    };
    // The sizes follow from the padding: 33 sections become 34 kz positions, and 64 columns give
    // 64 / 2 + 1 = 33 radial rows. For "zrange" the 31 chosen sections become 32. The roll-off of
    // 100 is cut to a quarter of the padded width, 66 / 4 = 16.
    const std::vector<Case> cases = {
        {"plain",
         33,
         {},
         {34, 33, 1},
         {" - subtracting background...", " - no border rolloff...",
          "     Z region selected.........       0     32"},
         {"Insufficient"}},
        {"zrange",
         48,
         {"-z=10:40"},
         {32, 33, 1},
         {"     Z region selected.........      10     40"},
         {}},
        {"rolloff",
         33,
         {"-rolloff=100"},
         {34, 33, 1},
         {" - applying border roll-off (16 voxels)..."},
         {" - no border rolloff..."}},
        {"sub and nosub",
         33,
         {"-sub=12.5", "-nosub"},
         {34, 33, 1},
         {" - background subtracted =   12.5000"},
         {" - subtracting background..."}},
        {"nosub", 33, {"-nosub"}, {34, 33, 1}, {}, {"background"}},
        {"ratio and lens",
         33,
         {"-ratio=0.5", "-lens=10612"},
         {34, 33, 1},
         {"Setting lens ID to 10612"},
         {}},
        {"smooth", 33, {"-smooth"}, {34, 33, 1}, {" - smoothing..."}, {}},
        {"smooth and nosmooth", 33, {"-smooth", "-nosmooth"}, {34, 33, 1}, {}, {"smoothing"}},
        // "-bot" wins over "-top"; the window's measurements become step 4.
        {"half copy",
         33,
         {"-top", "-bot"},
         {34, 33, 1},
         {" - recalculating axial and radial symmetry...", "step # 4"},
         {"WARNING"}},
        {"copyright", 33, {"-copyright"}, {34, 33, 1}, {" - adding the title: "}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack s;
        s.nz = c.nz;
        // Plane 25.4 lies inside every stack and also inside the range 10 to 40. The background of
        // 100 gives the background options something to act on.
        s.value = gaussian(31.3, 32.6, 25.4, 1.5, 100.0);
        // Several case names hold blanks, so these runs also show that a file name with blanks is
        // used whole.
        const std::string psf = path(std::string("psf_") + c.name + ".lv");
        const std::string otf = path(std::string("otf_") + c.name);
        write_stack(psf, s);
        std::vector<std::string> args{psf, otf};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome r = tramblex(args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(otf_size(otf), c.size);
        for (const auto& line : c.lines) EXPECT_TRUE(r.has(line)) << line << "\n" << r.out;
        for (const auto& line : c.absent) EXPECT_FALSE(r.has(line)) << line << "\n" << r.out;
        // The output name is used as given, and nothing else is left beside it.
        EXPECT_EQ(files_beginning(std::string("otf_") + c.name),
                  std::vector<std::string>{std::string("otf_") + c.name});
        if (std::string(c.name) == "zrange") {
            // Sections 10 ... 40 fill planes 1 ... 31: the bead moves to plane 16.4.
            std::vector<double> peak = r.triple(" - peak coordinates:     [");
            ASSERT_EQ(peak.size(), 3u);
            EXPECT_NEAR(peak[2], 25.4 - 10 + 1, 0.1);
        }
        if (std::string(c.name) == "plain") {
            // A plain run ends at step 3: as read, background removed, windowed.
            EXPECT_TRUE(r.has("step # 3"));
            EXPECT_FALSE(r.has("step # 4"));
        }
        if (std::string(c.name) == "copyright") {
            IMOpen(8305, otf.c_str(), "ro");
            // Each title has 80 characters of room, and the zeros end a text shorter than that.
            char titles[10][80] = {};
            int count = 0;
            IMRtLab(8305, &titles[0][0], &count);
            IMClose(8305);
            // The bead's title comes first and the run's own second.
            ASSERT_EQ(count, 2);
            const std::string title = titles[1];
            EXPECT_NE(title.find("TRAMBLEX"), std::string::npos) << title;
            EXPECT_TRUE(r.has(" - adding the title: " + title + "\n")) << r.out;
        }
        if (std::string(c.name) == "ratio and lens") {
            IMOpen(8305, otf.c_str(), "ro");
            int lens = 0;
            IMRtLensID(8305, &lens);
            IMClose(8305);
            EXPECT_EQ(lens, 10612);
            // The origin is twice its largest neighbour: they end at 0.5 at most.
            std::vector<float> A = section0(otf);
            ASSERT_EQ(A.size(), size_t(34) * 33);
            EXPECT_FLOAT_EQ(A[0], 1.0f);
            // With 34 kz positions to a row, entry 1 is the next kz, entry 34 the next radius and
            // entry 35 both. These are the origin's neighbours.
            EXPECT_LE(std::max({A[1], A[34], A[35]}), 0.5f + 1e-6f);
            // The lower bound shows that the neighbours were scaled to the ratio and not simply
            // wiped out.
            EXPECT_GT(std::max({A[1], A[34], A[35]}), 0.45f);
        }
    }
}

TEST_F(TramblexTest, FlipWithTopWarnsAndOnlyFlips) {
    Stack s;
    // Far from the central plane, so that a flip moves the peak clearly: from 12.4 to 35 - 12.4 =
    // 22.6.
    s.value = gaussian(31.3, 32.6, 11.4, 1.5, 100.0);
    const std::string psf = path("psf.lv");
    write_stack(psf, s);
    Outcome both = tramblex({psf, path("both"), "-flip", "-top"});
    ASSERT_EQ(both.status, 0) << both.out;
    EXPECT_TRUE(
        both.has("WARNING: the -top and -bot options cannot be used with -flip\n"
                 "         Copying half the PSF is not valid when flipping\n"
                 "         the PSF about the central Z section.\n"
                 "         The PSF will be flipped but not copied...\n"))
        << both.out;
    // Planes z and 35 - z exchange (nz' = 34): the peak plane mirrors.
    std::vector<double> before = both.triple(" - peak coordinates:     [", 0);
    std::vector<double> after = both.triple(" - peak coordinates:     [", 1);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_NEAR(before[2], 12.4, 0.05);
    EXPECT_NEAR(after[2], 35 - before[2], 0.01);
    EXPECT_TRUE(both.has(" - recalculating axial and radial symmetry..."));

    // The same flip without -top. Equal OTFs show that the half copy was dropped and not merely
    // announced as dropped.
    Outcome flip = tramblex({psf, path("flip"), "-flip"});
    ASSERT_EQ(flip.status, 0) << flip.out;
    EXPECT_FALSE(flip.has("WARNING"));
    std::vector<float> a = section0(path("both")), b = section0(path("flip"));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

// The same bead is stored under two names, one of which contains "-cf". A name must not switch
// squaring on.
TEST_F(TramblexTest, ConfocalSwitchOnlyAsAnOption) {
    Stack s;
    s.value = gaussian(31.3, 32.6, 15.4, 1.5, 100.0);
    write_stack(path("bead-cf.lv"), s);
    write_stack(path("bead.lv"), s);
    ASSERT_EQ(tramblex({path("bead-cf.lv"), path("named")}).status, 0);
    ASSERT_EQ(tramblex({path("bead.lv"), path("plain")}).status, 0);
    ASSERT_EQ(tramblex({path("bead.lv"), path("squared"), "-cf"}).status, 0);
    std::vector<float> named = section0(path("named")), plain = section0(path("plain")),
                       squared = section0(path("squared"));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(named, plain);
    // Without this the comparison above would prove little, since a -cf that does nothing would
    // pass it too.
    EXPECT_NE(squared, plain);
}

// Only 4 by 4 pixels to a plane, which keeps stacks of two thousand planes small.
TEST_F(TramblexTest, LargestPlaneCountIsTransformedAndTheNextRefused) {
    Stack s;
    s.nx = s.ny = 4;
    // A slope across the plane plus one bright plane near the middle, so the PSF is not constant
    // and has a peak to find.
    s.value = [](int x, int y, int z) { return 100.0 + (x + y) + (z == 1024 ? 5000.0 : 0.0); };
    s.nz = 2048;
    write_stack(path("tall.lv"), s);
    Outcome ok = tramblex({path("tall.lv"), path("tall.otf")});
    ASSERT_EQ(ok.status, 0) << ok.out.substr(0, 4000);
    // Four columns give 4 / 2 + 1 = 3 radial rows.
    EXPECT_EQ(otf_size(path("tall.otf")), (std::vector<int>{2048, 3, 1}));

    s.nz = 2049;
    write_stack(path("taller.lv"), s);
    Outcome refused = tramblex({path("taller.lv"), path("taller.otf")});
    // The transform's own error code becomes the exit status, and the system keeps only its low
    // eight bits: -1 arrives as 255.
    EXPECT_EQ(refused.status, 255);
    // The two lines must follow each other directly, with no normal output slipped in between.
    EXPECT_TRUE(refused.has("Z dimension is too large for the FFT.\nQuitting...\n"))
        << refused.out.substr(0, 4000);
    EXPECT_TRUE(files_beginning("taller.otf").empty());
}

// The diagnostic image goes to the user's private folder, whatever LV_TMP
// says: a run leaves nothing in LV_TMP.
TEST_F(TramblexTest, DiagnosticImageGoesToThePrivateFolderNotLvTmp) {
    Stack s;
    s.value = gaussian(31.3, 32.6, 15.4, 1.5, 100.0);
    write_stack(path("psf.lv"), s);
    fs::create_directory(path("diag"));
    // Replaces the setting made in SetUp with an empty folder, where a single stray file would
    // show.
    dir_.setenv("LV_TMP", path("diag"));
    ASSERT_EQ(tramblex({path("psf.lv"), path("one")}).status, 0);
    EXPECT_TRUE(fs::is_empty(path("diag")));
    const std::string private_image = path(".celestor_private/otf3d.lv");
    // Half the spectrum in x, 64 / 2 + 1 = 33 columns, and 33 planes padded to 34.
    EXPECT_EQ(otf_size(private_image), (std::vector<int>{33, 64, 34}));
    // Open to its owner alone; the mask leaves out the special bits.
    EXPECT_EQ(fs::status(path(".celestor_private")).permissions() & fs::perms::all,
              fs::perms::owner_all);
    // Written whole under a temporary name: nothing else is left there.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(path(".celestor_private")), fs::directory_iterator()),
        1);
}

// A run killed outright leaves its private temporary beside the OTF and the
// earlier OTF as it was; the next run of that OTF removes the temporary.
TEST_F(TramblexTest, TemporaryOfAKilledRunIsRemovedByTheNext) {
    Stack s;
    s.value = gaussian(31.3, 32.6, 15.4, 1.5, 100.0);
    write_stack(path("psf.lv"), s);
    const std::vector<std::string> args = {path("psf.lv"), path("bead.otf")};
    // SIGKILL cannot be caught, so no cleanup runs and the temporary stays behind. The name
    // "output open" must match the point that the program reports right after opening its output.
    tool_test::expect_earlier_output_kept(
        path("bead.otf"),
        {{"SIGKILL",
          [&] {
              return tool_test::signal_at_point(dir_.path(), "tramblex", args, "output open",
                                                SIGKILL);
          },
          -1, true}},
        [&] { return tool_test::run(dir_.path(), "tramblex", args); });
}

// With "-v" as the only argument there is no positional name, so both are read from standard
// input, the PSF first.
TEST_F(TramblexTest, MissingNamesAreAskedFor) {
    Stack s;
    s.value = gaussian(31.3, 32.6, 15.4, 1.5, 100.0);
    write_stack(path("psf.lv"), s);
    ct_test::write_file(path("answers"), path("psf.lv") + "\n" + path("asked") + "\n");
    const char* stage = std::getenv("CT_STAGE");
    ASSERT_NE(stage, nullptr);
    const std::string log = path("asked.log");
    // Run through a shell because the answers have to arrive by redirection.
    ASSERT_EQ(
        ct_test::run_program(
            {"/bin/sh", "-c", std::string(stage) + "/bin/x86_64/tramblex -v < " + path("answers")},
            log, std::chrono::seconds(60)),
        0);
    std::string out = ct_test::read_file(log);
    EXPECT_NE(out.find(" PSF filename: "), std::string::npos) << out;
    EXPECT_NE(out.find(" OTF filename 1 (symmetric): "), std::string::npos) << out;
    // The answer was used as the output name, and the run went through to a whole OTF.
    EXPECT_EQ(otf_size(path("asked")), (std::vector<int>{34, 33, 1}));
}

TEST_F(TramblexTest, TerminatingSignalRemovesTheTemporaryAndKeepsTheOldOtf) {
    Stack s;
    // Larger than the other stacks, so the run is still at work when the signal arrives.
    s.nx = s.ny = 256;
    s.nz = 64;
    s.value = gaussian(127.3, 127.6, 31.4, 1.5, 100.0);
    const std::string psf = path("big.lv"), otf = path("big.otf");
    write_stack(psf, s);
    ct_test::write_file(otf, "an earlier OTF");

    const std::string program = std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/tramblex";
    for (int signal_number : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        // Taken before the fork, so the child knows which parent to end with.
        const pid_t parent = getpid();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            // SIGQUIT dumps core by default. The limit of 0 survives exec and keeps core files
            // from being left behind.
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(program.c_str(), program.c_str(), psf.c_str(), otf.c_str(), (char*)nullptr);
            // Reached only when exec fails. _exit leaves without running the test program's own
            // exit handlers in the child.
            _exit(127);
        }
        // The temporary beside the OTF exists while the run works.
        auto temporaries = [&] { return files_beginning(".big.otf.").size(); };
        // The signal is sent only once the temporary exists; sent earlier, it would find nothing
        // to remove.
        ASSERT_TRUE(
            ct_test::wait_until([&] { return temporaries() > 0; }, std::chrono::seconds(60)));
        kill(pid, signal_number);
        const int status = ct_test::wait_child(pid, std::chrono::seconds(60));
        // The run must end by the signal itself and not by an exit status, so that its caller can
        // tell why it ended.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(temporaries(), 0u);
        EXPECT_EQ(ct_test::read_file(otf), "an earlier OTF");
    }
}

TEST_F(TramblexTest, StopsExitOneAndLeaveNoOtf) {
    Stack s;
    s.value = gaussian(31.3, 32.6, 15.4, 1.5, 100.0);
    const std::string psf = path("psf.lv");
    write_stack(psf, s);
    const std::string old_otf = path("out.otf");
    // Stands in for an OTF worth keeping. Most of the failing runs below are pointed at it, and
    // its content is checked once at the end.
    ct_test::write_file(old_otf, "an earlier OTF");

    // A missing PSF.
    Outcome missing = tramblex({path("nothere.lv"), old_otf});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.has("Error opening PSF file: " + path("nothere.lv"))) << missing.out;

    // A PSF cut short after a few sections, and headers that claim far more
    // pixels or sections than the file holds: refused before anything is
    // sized from them.
    const std::string cut = path("cut.lv");
    fs::copy_file(psf, cut);
    // Twenty sections of 64 by 64 four-byte values are cut off, 327680 bytes, which leaves 13 of
    // the 33 that the header promises.
    fs::resize_file(cut, fs::file_size(cut) - 20 * 64 * 64 * 4);
    const std::string wide = path("wide.lv"), deep = path("deep.lv");
    // The header begins with the sizes as four-byte integers: x at offset 0 and the section count
    // at offset 8.
    for (const auto& [file, offset] : {std::pair{wide, 0L}, std::pair{deep, 8L}}) {
        fs::copy_file(psf, file);
        std::FILE* f = std::fopen(file.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // The largest 32-bit integer, far more than the file could hold.
        const int32_t claimed = 0x7fffffff;
        std::fseek(f, offset, SEEK_SET);
        std::fwrite(&claimed, sizeof claimed, 1, f);
        std::fclose(f);
    }
    for (const std::string& file : {cut, wide, deep}) {
        Outcome r = tramblex({file, old_otf});
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_TRUE(r.has("ERROR: unable to read PSF file: " + file + " (The header claims"))
            << r.out;
        // That line is printed just before the buffers are made, so its absence shows that the run
        // stopped ahead of them.
        EXPECT_FALSE(r.has("allocating memory")) << r.out;
    }

    // A folder that does not exist.
    const std::string nowhere = path("missing/out.otf");
    Outcome unwritable = tramblex({psf, nowhere});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(unwritable.has("Error opening OTF file: " + nowhere)) << unwritable.out;

    // A name too long for its field.
    const std::string longname = path(std::string(130, 'n'));
    // 130 characters are over the limit of 128 even before the folder is added.
    Outcome toolong = tramblex({psf, longname});
    EXPECT_EQ(toolong.status, 1);
    EXPECT_TRUE(toolong.has("TRAMBLEX: file name longer than 128 characters: " + longname))
        << toolong.out;

    // A negative pixel spacing makes the frequency steps unusable (the
    // library refuses to set one, so the header's x cell length is patched).
    write_stack(path("negative.lv"), s);
    {
        std::FILE* f = std::fopen(path("negative.lv").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // The header stores the cell length and not the spacing: 64 columns of -0.1 um make -6.4.
        const float cell = -6.4f;
        std::fseek(f, 40, SEEK_SET);
        std::fwrite(&cell, sizeof cell, 1, f);
        std::fclose(f);
    }
    Outcome negative = tramblex({path("negative.lv"), old_otf});
    EXPECT_EQ(negative.status, 1);
    EXPECT_TRUE(negative.has("ERROR: the pixel sizes are invalid.\nQuitting...\n")) << negative.out;
    // A Z cell of 0 (no plane spacing): no half-maximum offset can be placed,
    // and the steps are refused in the same way.
    write_stack(path("flat.lv"), s);
    {
        std::FILE* f = std::fopen(path("flat.lv").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const float cell = 0.0f;
        std::fseek(f, 48, SEEK_SET);
        std::fwrite(&cell, sizeof cell, 1, f);
        std::fclose(f);
    }
    Outcome flat = tramblex({path("flat.lv"), old_otf});
    EXPECT_EQ(flat.status, 1);
    EXPECT_TRUE(flat.has("ERROR: the pixel sizes are invalid.\nQuitting...\n")) << flat.out;
    EXPECT_FALSE(flat.has("Half-Max Measurements")) << flat.out;

    // Values that are not numbers cannot make an OTF.
    Stack nan_stack = s;
    // Takes its own copy of the bead's function and spoils a single voxel; one bad value is enough
    // to stop the run.
    nan_stack.value = [base = s.value](int x, int y, int z) {
        return x == 3 && y == 4 && z == 5 ? std::nan("") : base(x, y, z);
    };
    write_stack(path("nan.lv"), nan_stack);
    Outcome nan = tramblex({path("nan.lv"), old_otf});
    EXPECT_EQ(nan.status, 1);
    EXPECT_TRUE(
        nan.has("ERROR: the PSF holds values that are not finite numbers.\n"
                "Quitting TRAMBLEX...\n"))
        << nan.out;

    // Checked after all the stops, so a single one that touched the file would show here.
    EXPECT_EQ(ct_test::read_file(old_otf), "an earlier OTF");
    EXPECT_EQ(files_beginning("out.otf"), std::vector<std::string>{"out.otf"});
    EXPECT_FALSE(fs::exists(path("missing")));
    EXPECT_TRUE(files_beginning(std::string(130, 'n')).empty());
}

// tramblex run as the unprivileged user, on a bead stack in its home: what an
// earlier build did wrong there cannot reach past that user's own files.
class TramblexAsUser : public testing::Test {
  protected:
    void SetUp() override {
        // Skipping inside SetUp also keeps the test body from running.
        if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user";
        ASSERT_TRUE(base_.ok());
        // The program and its libraries are put where the other user can reach them, as the stage
        // itself may be closed to that user.
        ASSERT_TRUE(base_.stage_program("tramblex"));
        ASSERT_TRUE(base_.stage_libraries());
        // Unset in the sense of the setting: an empty value.
        base_.setenv("LV_TMP", "");
        Stack s;
        s.value = gaussian(31.3, 32.6, 15.4, 1.5, 100.0);
        write_stack(psf_, s);
        // The test process wrote the stack, so it has to be handed over to the user.
        base_.give(psf_);
    }
    // A file of the user's own holding "precious".
    std::string precious(const std::string& name) {
        const std::string path = base_.file(name);
        ct_test::write_file(path, "precious");
        base_.give(path);
        return path;
    }
    // Runs argv as the user; its exit status, its output in `out`.
    int run(const std::vector<std::string>& argv, std::string& out) {
        // Returns -1 for a run that was ended by a signal or never finished, so neither can be
        // taken for an exit status.
        const std::string log = base_.file("run" + std::to_string(runs_++) + ".log");
        pid_t pid = base_.spawn(argv, log);
        int status = ct_test::wait_child(pid, std::chrono::seconds(120));
        out = ct_test::read_file(log);
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Declared before psf_, whose initialiser uses it: members are built in the order of their
    // declaration.
    ct_test::CtuserBase base_{"tbx"};
    const std::string psf_ = base_.file("psf.lv");
    int runs_ = 0;
};

// The OTF's place must take a regular file: anything else there is refused
// before the PSF is even opened, and stays as it was.
TEST_F(TramblexAsUser, OutputThatIsNotARegularFileIsRefusedBeforeAnyWork) {
    // A pipe, a device, a link to a regular file and a folder. The link counts as refused although
    // its target would be acceptable.
    const std::string fifo = base_.file("otf.fifo"), link = base_.file("otf.link"),
                      target = precious("target"), folder = base_.file("folder");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {fifo, folder}) base_.give(path);
    for (const std::string& otf : {fifo, std::string("/dev/null"), link, folder}) {
        std::string out;
        EXPECT_EQ(run({base_.program("tramblex"), psf_, otf}, out), 1) << otf;
        EXPECT_NE(out.find(otf + " is not a regular file.\n"), std::string::npos) << out;
        // Neither the line on the selected region nor the one on memory may appear, which places
        // the refusal before both stages.
        EXPECT_EQ(out.find("region selected"), std::string::npos) << out;
        EXPECT_EQ(out.find("allocating memory"), std::string::npos) << out;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(link));
    // The link's target must not have been written through it.
    EXPECT_EQ(ct_test::read_file(target), "precious");
    EXPECT_FALSE(fs::exists(psf_ + "_psf_profiles.txt"));
    // A temporary for these outputs would have a name that starts with ".otf.".
    for (const auto& e : fs::directory_iterator(base_.home()))
        EXPECT_NE(e.path().filename().string().rfind(".otf.", 0), 0u) << e.path();
    EXPECT_TRUE(fs::is_empty(folder));
}

// Links that someone planted at the names an earlier build wrote through: the
// diagnostic image's old shared name and the OTF's old temporary name (the
// output name, ".tmp" and the process id, which the shell keeps through exec).
// Each points at a file of the user's own; none of them is written.
TEST_F(TramblexAsUser, PlantedLinksLeaveTheirTargetsUntouched) {
    const std::string diagnostic_target = precious("precious-diag"),
                      temporary_target = precious("precious-tmp");
    const std::string shared = "/tmp/otf3d.lv";
    struct stat st {};
    bool planted = false;
    // lstat looks at the name itself and not at what a link points to. The shared name is used
    // only when it is free or belongs to this process, so nobody else's file is removed.
    if (lstat(shared.c_str(), &st) != 0 || st.st_uid == geteuid()) {
        unlink(shared.c_str());
        planted = symlink(diagnostic_target.c_str(), shared.c_str()) == 0;
    }

    const std::string otf = base_.file("bead.otf");
    std::string out;
    // The words after the script arrive as $0 the program, $1 the OTF, $2 the link's target and $3
    // the PSF. exec keeps the process id, so $$ in the link's name is also the id under which the
    // program runs.
    EXPECT_EQ(run({"/bin/sh", "-c", "ln -s \"$2\" \"$1.tmp$$\" && exec \"$0\" \"$3\" \"$1\"",
                   base_.program("tramblex"), otf, temporary_target, psf_},
                  out),
              0)
        << out;
    EXPECT_NE(out.find("TRAMBLEX: finished."), std::string::npos);
    // symlink_status does not follow links, so the OTF has to be a regular file itself.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(otf)));
    EXPECT_TRUE(fs::exists(base_.file(".celestor_private/otf3d.lv")));

    for (const std::string& t : {diagnostic_target, temporary_target})
        EXPECT_TRUE(ct_test::read_file(t) == "precious") << t << " was written";
    if (planted) {
        char pointed[4096] = {};
        // readlink adds no terminator, so the text is built from the length it returns.
        ssize_t n = readlink(shared.c_str(), pointed, sizeof pointed - 1);
        const bool ours = n > 0 && diagnostic_target == std::string(pointed, size_t(n));
        // The link is still there and still points at the same file, so the run did not replace it
        // either.
        EXPECT_TRUE(ours);
        // Removed only when it is the link made here, because the folder is shared with others.
        if (ours) unlink(shared.c_str());
    }
}

}  // namespace
