// otfmodel and otfmodel2 against numpy evaluations of their models, their
// reports, refusals and switches; the aperture unit against scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "aperfunc.hpp"
#include "program_run.hpp"

namespace {

namespace fs = std::filesystem;
using otftest::Outcome;

struct Header {
    int nx = 0, ny = 0, nz = 0, mode = -1, nw = 0;
    float dx = 0, dy = 0, dz = 0, wave = 0;
    std::string title;
};

// Returns the sizes, steps, first wavelength and last title of a file. A failed open returns the
// preset Header with mode -1, so the failure shows up in the caller's expectations and not here.
Header header(const std::string& file) {
    Header h;
    const int st = 8402;
    if (IMOpen(st, file.c_str(), "ro")) return h;
    int size[3], sampling[3];
    float mn, mx, me;
    IMRdHdr(st, size, sampling, &h.mode, &mn, &mx, &me);
    h.nx = size[0];
    h.ny = size[1];
    h.nz = size[2];
    IMRtDel2(st, &h.dx, &h.dy, &h.dz);
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(st, &h.nw, waves);
    h.wave = waves[0];
    int count = 0;
    IMRtNumLab(st, &count);
    if (count > 0) {
        std::vector<char> titles(size_t(count) * 80);
        IMRtLab(st, titles.data(), &count);
        h.title.assign(titles.data() + size_t(count - 1) * 80, 80);
        // Titles are 80 characters padded at the end, so trailing blanks and NULs go. The explicit
        // length 2 keeps the NUL in the set, where a plain literal would end. For a title of
        // padding alone the search gives npos, npos + 1 is 0, and everything is erased.
        h.title.erase(h.title.find_last_not_of(std::string(" \0", 2)) + 1);
    }
    IMClose(st);
    return h;
}

// The numbers after a report label.
std::vector<double> numbers(const std::string& out, const std::string& label) {
    std::vector<double> v;
    size_t at = out.find(label);
    if (at == std::string::npos) return v;
    // Cuts from the end of the label to the end of its line, so the extraction cannot run on into
    // the next report line. On a last line without a newline the count becomes huge and substr
    // clamps it. Reading stops at the first text that is no number.
    std::istringstream in(out.substr(at + label.size(), out.find('\n', at) - at - label.size()));
    double d;
    while (in >> d) v.push_back(d);
    return v;
}

class ModelTest : public otftest::ProgramTest {};

TEST_F(ModelTest, WidefieldDefaultsReportAndFile) {
    Outcome r = run("otfmodel", {"w.otf"});
    ASSERT_EQ(r.status, 0) << r.out;
    // asin(1.4 / 1.515) is 67.5 degrees, and 0.5 / tan of that angle is 0.207, the f# expected
    // next.
    EXPECT_NEAR(numbers(r.out, "Angular aperture (degrees)...................")[0], 67.5, 0.05);
    EXPECT_NEAR(numbers(r.out, "f#...........................................")[0], 0.207, 0.0005);
    const double fr = numbers(r.out, "Lateral resolution (cycles/um)...............")[0];
    const double fz = numbers(r.out, "Axial resolution (cycles/um).................")[0];
    EXPECT_NEAR(fr, 7.8, 0.05);
    EXPECT_NEAR(fz, 4.7, 0.05);
    EXPECT_TRUE(r.has("  OTF dimensions (columns, rows)...............  512  256\n")) << r.out;
    EXPECT_TRUE(r.has("OTFMODEL: finished."));

    Header h = header(path("w.otf"));
    EXPECT_EQ(h.nx, 512);
    EXPECT_EQ(h.ny, 256);
    EXPECT_EQ(h.nz, 1);
    EXPECT_EQ(h.mode, 2);
    // Columns are kz and rows are kr. Half of the 512 columns spans the axial cutoff, so the kz
    // step is fz / 256, about 4.7 / 256 = 0.018; the 256 rows give fr / 256.
    EXPECT_NEAR(h.dx, fz / 256, 1e-5);
    EXPECT_NEAR(h.dy, fr / 256, 1e-5);
    EXPECT_FLOAT_EQ(h.dz, 1.0f);
    EXPECT_EQ(h.nw, 1);
    EXPECT_FLOAT_EQ(h.wave, 617.0f);
    EXPECT_EQ(h.title, "OTFMODEL: Theoretical OTF calculation, according to the paraxial model");
    // Nothing beside the OTF: the temporary was renamed.
    int entries = 0;
    // Counts names that contain w.otf, so a leftover temporary with an added prefix or suffix
    // would raise the count above 1.
    for (const auto& e : fs::directory_iterator(dir_.path()))
        entries += e.path().filename().string().find("w.otf") != std::string::npos;
    EXPECT_EQ(entries, 1);
}

TEST_F(ModelTest, WidefieldGridMatchesNumpy) {
    // The second case has unequal dimensions, 128 by 64, so an exchange of the axes would show in
    // the values: a row then holds 2 x 128 = 256 of them.
    for (const auto& [na, n, lambda, nzf, nrf] :
         std::vector<std::tuple<std::string, std::string, std::string, int, int>>{
             {"1.4", "1.515", "617", 256, 256}, {"0.9", "1.0", "520", 128, 64}}) {
        SCOPED_TRACE(na + " " + n + " " + lambda);
        Outcome r = run("otfmodel", {"g.otf", "-NA=" + na, "-ir=" + n, "-lambda=" + lambda,
                                     "-dimen=" + std::to_string(nzf) + "," + std::to_string(nrf)});
        ASSERT_EQ(r.status, 0) << r.out;
        reference(
            {"otfmodel", na, n, lambda, std::to_string(nzf), std::to_string(nrf), path("g.raw")});
        std::vector<float> expect = raw<float>(path("g.raw"));
        std::vector<float> got = section(path("g.otf"));
        ASSERT_EQ(got.size(), size_t(2 * nzf * nrf));
        ASSERT_EQ(expect.size(), got.size());
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, double(std::fabs(got[i] - expect[i])));
        EXPECT_LT(worst, 1e-6);
        // Row 0: the DC sample, then zeros; NZF and NZF + 1 stay 0 in every row.
        EXPECT_FLOAT_EQ(got[0], 1.0f);
        for (int i = 1; i < 2 * nzf; ++i) ASSERT_EQ(got[i], 0.0f) << i;
        for (int j = 0; j < nrf; ++j) {
            EXPECT_EQ(got[size_t(j) * 2 * nzf + nzf], 0.0f);
            EXPECT_EQ(got[size_t(j) * 2 * nzf + nzf + 1], 0.0f);
        }
    }
}

TEST_F(ModelTest, WidefieldSupportAlongKzZeroEndsAtTheCutoff) {
    Outcome r = run("otfmodel", {"s.otf"});
    ASSERT_EQ(r.status, 0) << r.out;
    const double fr = numbers(r.out, "Lateral resolution (cycles/um)...............")[0];
    const double dkr = fr / 256;
    std::vector<float> v = section(path("s.otf"));
    // The stride of 512 values walks down column 0, kz = 0. The cutoff need not fall on a row,
    // hence the tolerance of one kr step, about 7.8 / 256 = 0.03, with a little slack for
    // rounding. If no row held a positive value, last would stay 0 and the check would fail.
    int last = 0;
    for (int j = 1; j < 256; ++j)
        if (v[size_t(j) * 512] > 0) last = j;
    EXPECT_LE(std::fabs(last * dkr - fr), dkr * 1.0001);
}

TEST_F(ModelTest, WidefieldRefusals) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // With NA -0.5 and index 0 the NA is below the index, so comparing the two would not refuse
    // the pair; the check for positive values has to. The last case passes no file name, so its
    // message ends in an empty one.
    for (const Case& c : std::vector<Case>{
             {{"big.otf", "-dimen=400,700"}, "Sorry, maximum number of pixels is"},
             {{"big.otf", "-NA=1.6"}, "The NA must be less than the index of refraction."},
             // Optics that no lens has: the OTF would hold nothing or
             // carry infinite frequency steps.
             {{"big.otf", "-lambda=0"}, "must be greater than 0."},
             {{"big.otf", "-lambda=-528"}, "must be greater than 0."},
             {{"big.otf", "-NA=0"}, "must be greater than 0."},
             {{"big.otf", "-NA=-0.5", "-ir=0"}, "must be greater than 0."},
             {{"no/such/folder/big.otf"}, " while opening no/such/folder/big.otf"},
             // No name, and none at the prompt.
             {{}, " while opening \n"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome r = run("otfmodel", c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(r.has(c.message)) << r.out;
        EXPECT_FALSE(fs::exists(path("big.otf")));
    }
}

TEST_F(ModelTest, SmallValueThresholdsAreWholeNumbers) {
    // 1 zeroes everything at or below 1.0 (the whole scaled OTF); 0.5 reads
    // as 0 and keeps every positive value.
    Outcome r1 = run("otfmodel", {"a.otf", "-nosmall=1"});
    ASSERT_EQ(r1.status, 0) << r1.out;
    EXPECT_TRUE(r1.has(" Removing small values (threshold=1.0)...")) << r1.out;
    for (float v : section(path("a.otf"))) ASSERT_EQ(v, 0.0f);
    Outcome r0 = run("otfmodel", {"b.otf", "-nosmall=0.5"});
    ASSERT_EQ(r0.status, 0);
    EXPECT_TRUE(r0.has(" Removing small values (threshold=0.0)...")) << r0.out;
    // A run without the switch is the yardstick: threshold 0 must leave the values exactly as they
    // were, with no tolerance.
    Outcome plain = run("otfmodel", {"c.otf"});
    EXPECT_EQ(section(path("b.otf")), section(path("c.otf")));
}

TEST(Aperture, CosineAndSineIntegralsMatchScipy) {
    std::vector<double> xs;
    // The factor 1.7 spreads 35 magnitudes evenly on a logarithmic scale from 1e-6 to about 68,
    // and each goes in with both signs.
    for (double a = 1e-6; a <= 100; a *= 1.7) {
        xs.push_back(a);
        xs.push_back(-a);
    }
    // The series steps over 2 and ends before 100, so the neighbourhood of 2 and the upper end are
    // added by hand.
    for (double a : {1.999, 2.0, 2.001, 100.0}) xs.push_back(a);
    ct_test::WorkDir dir("cisi");
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(OTF_TEST_SCRIPTS) + "/reference.py", "sici"};
    for (double x : xs) {
        char text[40];
        // 17 significant digits carry a double through text unchanged, so the script and cisi work
        // on the same argument. The results come back as pairs in argument order.
        std::snprintf(text, sizeof text, "%.17g", x);
        argv.push_back(text);
    }
    ASSERT_EQ(ct_test::run_program(argv, dir.file("sici.txt")), 0);
    std::istringstream in(ct_test::read_file(dir.file("sici.txt")));
    for (double x : xs) {
        double ci, si;
        ASSERT_TRUE(in >> ci >> si);
        otf::CiSi got = otf::cisi(x);
        EXPECT_NEAR(got.ci, ci, 1e-6) << x;
        EXPECT_NEAR(got.si, si, 1e-6) << x;
    }
}

TEST_F(ModelTest, ApertureFunctionMatchesTranscription) {
    const double z0 = 0.5 / std::tan(std::asin(1.4 / 1.515)), h = 1.0;
    std::vector<std::string> args{"aperture", std::to_string(z0), "1.0"};
    std::vector<double> kz;
    // m runs from 0 to 511 in steps of 7. The shift of 1e-4 of a step keeps k off 0 and off whole
    // multiples of 1 / 25.6.
    for (int m = 0; m <= 512; m += 7) kz.push_back(m / 25.6 + 1e-4 / 25.6);
    for (double k : kz) args.push_back(std::to_string(k));
    std::istringstream in(reference(args));
    for (double k : kz) {
        double a;
        ASSERT_TRUE(in >> a);
        // to_string keeps six decimals, so the first k, 0.00000390625, reaches the script as
        // 0.000004. Passing k through the same text gives both sides that value. The tolerance is
        // absolute up to magnitude 1 and relative above it.
        EXPECT_NEAR(otf::aperturefuncr8(z0, 0, 0, 0, h, std::stod(std::to_string(k))), a,
                    1e-6 * std::max(1.0, std::fabs(a)))
            << k;
    }
}

TEST_F(ModelTest, ApertureModelDefaultsAndSampling) {
    Outcome r = run("otfmodel2", {"d.otf"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.has("Convolution Kernel"));
    Header h = header(path("d.otf"));
    // The defaults are 256 steps with pixels of 0.1 um in z and 0.069 um laterally: 256 x 0.1 =
    // 25.6 and 256 x 0.069 = 17.664, and the frequency steps are the inverses.
    EXPECT_NEAR(h.dx, 1 / 25.6, 1e-6);
    EXPECT_NEAR(h.dy, 1 / 17.664, 1e-6);
    EXPECT_EQ(h.title, "OTFMODEL: Theoretical OTF calculation.");

    // One size value keeps the default pixel sizes.
    Outcome one = run("otfmodel2", {"e.otf", "-size=0.1"});
    ASSERT_EQ(one.status, 0);
    EXPECT_NEAR(header(path("e.otf")).dx, 1 / 25.6, 1e-6);

    // Sizes of 0 switch to cutoff steps and report dz = 1/(2 fz), dxy = 1/(2 fr).
    Outcome cut = run("otfmodel2", {"f.otf", "-size=0,0"});
    ASSERT_EQ(cut.status, 0) << cut.out;
    std::vector<double> lat = numbers(cut.out, "Lateral resolution: r (um, cycles/um)........");
    std::vector<double> ax = numbers(cut.out, "Axial resolution: z (um, cycles/um)..........");
    std::vector<double> real = numbers(cut.out, "Real space pixel size: r,z (um)..............");
    ASSERT_EQ(real.size(), 2u) << cut.out;
    // Index 1 is the cutoff in cycles per um, the second number behind each label. The pixel sizes
    // come in the order r, z, and the comparison is loose because all of these numbers are read
    // from printed text.
    EXPECT_NEAR(real[0], 1 / (2 * lat[1]), 0.002);
    EXPECT_NEAR(real[1], 1 / (2 * ax[1]), 0.002);
    Header hf = header(path("f.otf"));
    EXPECT_NEAR(hf.dx, ax[1] / 256, 1e-3);
    EXPECT_NEAR(hf.dy, lat[1] / 256, 1e-3);
}

TEST_F(ModelTest, ApertureKernelIsSymmetricAndNormalised) {
    Outcome r = run("otfmodel2", {"k.otf", "-aper=1", "-zL=2"});
    ASSERT_EQ(r.status, 0) << r.out;
    size_t at = r.out.find("Convolution Kernel (sum=");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream in(r.out.substr(r.out.find('\n', at) + 1));
    std::vector<double> k;
    int m;
    double f, v;
    // The bound is tested before the extraction, so nothing after row 512 is consumed. A row that
    // does not parse ends the loop early, and the check for 1025 rows, -512 to 512, then fails.
    for (int expect = -512; expect <= 512 && (in >> m >> f >> v); ++expect) {
        ASSERT_EQ(m, expect);
        k.push_back(v);
    }
    ASSERT_EQ(k.size(), 1025u);
    double sum = 0;
    for (int i = 0; i < 1025; ++i) {
        sum += k[i];
        // k[i] belongs to index i - 512, so its mirror image is k[1024 - i]; the centre, i = 512,
        // meets itself.
        EXPECT_EQ(k[i], k[1024 - i]);
    }
    EXPECT_NEAR(sum, 1.0, 1e-4);
}

TEST_F(ModelTest, ApertureGridMatchesNumpyOnceAndTwice) {
    for (bool cf : {false, true}) {
        SCOPED_TRACE(cf ? "-cf" : "plain");
        std::vector<std::string> args{"m.otf", "-aper=1", "-zL=2"};
        if (cf) args.push_back("-cf");
        Outcome r = run("otfmodel2", args);
        ASSERT_EQ(r.status, 0) << r.out;
        // The report line has to appear in the -cf run and stay away in the plain one.
        EXPECT_EQ(r.has("  Confocal aperture effect added to OTF........"), cf);
        reference({"otfmodel2", "1.4", "1.515", "617", "0.069", "0.1", "1", "2", cf ? "1" : "0",
                   "256", "256", path("m.raw")});
        std::vector<float> expect = raw<float>(path("m.raw"));
        std::vector<float> got = section(path("m.otf"));
        ASSERT_EQ(got.size(), expect.size());
        float worst = 0, largest = 0, smallest = 1;
        for (size_t i = 0; i < got.size(); ++i) {
            worst = std::max(worst, std::fabs(got[i] - expect[i]));
            largest = std::max(largest, got[i]);
            smallest = std::min(smallest, got[i]);
        }
        EXPECT_LT(worst, 1e-5);
        EXPECT_EQ(largest, 1.0f);
        EXPECT_GE(smallest, 0.0f);
        EXPECT_EQ(got[0], got[512]);  // row 0 and row 1 at kz = 0
    }
}

TEST_F(ModelTest, ApertureModelStopsAndHelp) {
    Outcome big = run("otfmodel2", {"big.otf", "-dimen=400,700"});
    EXPECT_EQ(big.status, 1);
    EXPECT_TRUE(big.has("The maximum number of pixels is")) << big.out;
    Outcome na = run("otfmodel2", {"big.otf", "-NA=1.6"});
    EXPECT_EQ(na.status, 1);
    EXPECT_TRUE(na.has("The NA must be less than the index of refraction.")) << na.out;
    Outcome dark = run("otfmodel2", {"big.otf", "-lambda=0"});
    EXPECT_EQ(dark.status, 1);
    EXPECT_TRUE(dark.has("must be greater than 0.")) << dark.out;
    // Asked once after three refused runs, since they share one file name.
    EXPECT_FALSE(fs::exists(path("big.otf")));
    // "-h" is a switch; a file name holding "-h" is only a name.
    Outcome help = run("otfmodel2", {"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.has("  -nosmall= Set small values\n")) << help.out;
    Outcome named = run("otfmodel2", {"cell-h.otf", "-dimen=16,16"});
    EXPECT_EQ(named.status, 0) << named.out;
    EXPECT_TRUE(fs::exists(path("cell-h.otf")));
}

}  // namespace
