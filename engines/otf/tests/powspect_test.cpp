// powspect against numpy spectra of generated blocks, its golden table, and
// its messages and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image_fixture.hpp"
#include "program_run.hpp"
#include "tool_test.hpp"

namespace {

namespace fs = std::filesystem;
using otftest::Outcome;

// The rows of the first spectrum block of a table: {fx, sx, fy, sy, fz, sz}.
std::vector<std::vector<double>> rows(const std::string& text, char separator = ' ') {
    std::vector<std::vector<double>> out;
    // The newline at the front of the pattern makes it match a header only at the start of a line.
    // The search for the header's own end must therefore begin at at + 1, or it would find that
    // first newline again and read the header as a row.
    size_t at = text.find(std::string("\nn") + separator + "fx");
    if (at == std::string::npos) return out;
    std::istringstream in(text.substr(text.find('\n', at + 1) + 1));
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        // Turning separators into blanks lets stream extraction split the row whatever character
        // the table was written with.
        for (char& c : line)
            if (c == separator) c = ' ';
        std::istringstream l(line);
        int n;
        std::vector<double> v(6);
        // The row number is parsed but dropped. A row without seven readable numbers ends the
        // reading, so callers notice a malformed table by its row count.
        if (!(l >> n >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5])) break;
        out.push_back(v);
    }
    return out;
}

class PowspectTest : public otftest::ProgramTest {
  protected:
    // A random block image, also written raw ([z][y][x] floats) for numpy.
    void random_image(const std::string& name, int nx, int ny, int nz, double base) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(0, 1000);
        std::vector<float> block(size_t(nx) * ny * nz);
        // With a base of 40000 the values lie between 40000 and 41000, which puts them above 32768
        // for the "-sub" cases.
        for (float& v : block) v = float(base + u(rng));
        otftest::ImageSpec s;
        s.nx = nx;
        s.ny = ny;
        s.nz = nz;
        s.dx = 0.1f;
        s.dy = 0.2f;
        s.dz = 0.3f;
        s.value = [&](int x, int y, int z, int, int) {
            // x runs fastest, then y, then z, so the image and the raw copy of the block hold the
            // same value at the same place.
            return block[(size_t(z) * ny + y) * nx + x];
        };
        otftest::write_image(path(name), s);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the reference script reads it.
        std::ofstream(path(name + ".raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 4));
    }
};

TEST_F(PowspectTest, SpectraMatchNumpy) {
    const int nx = 100, ny = 20, nz = 6;
    random_image("r.lv", nx, ny, nz, 40000);
    // Each axis is transformed at the next power of two: 100 becomes 128, 20 becomes 32 and 6
    // becomes 8.
    const int lengths[3] = {128, 32, 8};
    // These repeat the dx, dy and dz set in random_image and must change together with them.
    const double spacing[3] = {0.1, 0.2, 0.3};
    struct Case {
        std::vector<std::string> options;
        int sub, window, bin;
        double power;
        bool norm;
    };
    // "-sub" on data above 32768 subtracts their true minimum.
    for (const Case& c : std::vector<Case>{{{}, 0, 0, 1, 1.0, false},
                                           {{"-window"}, 0, 1, 1, 1.0, false},
                                           {{"-sub", "-bin=3"}, 1, 0, 3, 1.0, false},
                                           {{"-sub", "-power=0.5", "-norm"}, 1, 0, 1, 0.5, true},
                                           {{"-window", "-sub", "-bin=2"}, 1, 1, 2, 1.0, false}}) {
        std::string label;
        for (const auto& o : c.options) label += o + " ";
        SCOPED_TRACE(label);
        std::vector<std::string> args{"r.lv", "r.spt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome r = run("powspect", args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.has("  - X transform padded from  100 to  128")) << r.out;
        std::vector<std::vector<double>> got = rows(ct_test::read_file(path("r.spt")));
        // The table has as many rows as the longest axis has entries. The check is fatal because
        // the loops below index all 128 rows.
        ASSERT_EQ(got.size(), 128u);

        // The script is told only about subtraction, window and binning; normalisation and power
        // are applied to its result below.
        reference({"powspect", path("r.lv.raw"), std::to_string(nx), std::to_string(ny),
                   std::to_string(nz), std::to_string(c.sub), std::to_string(c.window),
                   std::to_string(c.bin), path("ref.raw")});
        std::vector<double> ref = raw<double>(path("ref.raw"));
        ASSERT_EQ(ref.size(), size_t(128 + 32 + 8));
        size_t offset = 0;
        for (int a = 0; a < 3; ++a) {
            const int l = lengths[a];
            // The reference holds the three spectra end to end, so X starts at 0, Y at 128 and Z
            // at 160.
            std::vector<double> expect(ref.begin() + offset, ref.begin() + offset + l);
            offset += l;
            // Normalisation divides by entry 0, or by 1 if that entry is smaller. The divisor is
            // taken before the loop overwrites the entry.
            const double d = c.norm ? std::max(expect[0], 1.0) : 1.0;
            double largest = 0;
            // The assignment inside max replaces each entry by its scaled value while tracking the
            // largest, which sets the tolerance below.
            for (double& e : expect) largest = std::max(largest, e = std::pow(e / d, c.power));
            for (int i = 0; i < 128; ++i) {
                // Shorter axes are filled up with zeros: Y from entry 32 and Z from entry 8.
                const double want = i < l ? expect[i] : 0.0;
                // The part relative to the largest entry allows for rounding in small entries
                // beside big ones; the constant keeps the tolerance above zero when everything is
                // zero.
                ASSERT_NEAR(got[i][2 * a + 1], want, 1e-5 * std::fabs(want) + 1e-6 * largest + 1e-7)
                    << "axis " << a << " entry " << i;
                // Frequencies keep counting past the end of a shorter axis, where the values are
                // zero. Z entry 8, for example, is 8 / (8 * 0.3) = 3.333.
                ASSERT_NEAR(got[i][2 * a], i / (l * spacing[a]), 1e-6 * (1 + i / (l * spacing[a])))
                    << "axis " << a;
            }
        }
    }
}

TEST_F(PowspectTest, GoldenTableOfAConstantBlock) {
    otftest::ImageSpec s;
    s.nx = 4;
    s.ny = 2;
    s.dx = 0.5f;
    s.dy = 0.25f;
    // A zero spacing has no finite frequency step, and the table is expected to show 0 throughout
    // fz. The other steps are 1 / (4 * 0.5) = 0.5 for fx and 1 / (2 * 0.25) = 2 for fy.
    s.dz = 0.0f;
    s.value = [](int, int, int, int, int) { return 2.0; };
    otftest::write_image(path("c.lv"), s);
    Outcome r = run("powspect", {"c.lv", "c.spt", "-space=t"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The first row agrees with squared line sums added over all lines of one section: X gives 2 *
    // (4 * 2)^2 = 128, Y gives 4 * (2 * 2)^2 = 64. A constant block leaves nothing at higher
    // frequencies.
    const std::string expect = "\nFrequency Spectrum Analysis of c.lv" + std::string(76, ' ') +
                               "\n"
                               "\nTime Wavelength(nm)\n"
                               "    0   525.0\n"
                               "\n"
                               "n fx sx fy sy fz sz\n"
                               "    1    0.0000000     128.0000000    0.0000000      64.0000000    "
                               "0.0000000      32.0000000\n"
                               "    2    0.5000000       0.0000000    2.0000000       0.0000000    "
                               "0.0000000       0.0000000\n"
                               "    3    1.0000000       0.0000000    4.0000000       0.0000000    "
                               "0.0000000       0.0000000\n"
                               "    4    1.5000000       0.0000000    6.0000000       0.0000000    "
                               "0.0000000       0.0000000\n";
    // The whole file is compared, so a change in padding, digits or blank lines fails here.
    EXPECT_EQ(ct_test::read_file(path("c.spt")), expect);
    EXPECT_TRUE(r.has("POWSPECT: finished."));
}

TEST_F(PowspectTest, NamesBinsAndSeparators) {
    random_image("b.lv", 16, 8, 4, 0);
    // A blank answer at the prompt names the table "powspect.spt".
    Outcome blank = run("powspect", {"b.lv"}, "\n");
    ASSERT_EQ(blank.status, 0) << blank.out;
    EXPECT_TRUE(fs::exists(path("powspect.spt")));

    for (const char* bin : {"-bin=0", "-bin=5"}) {
        Outcome r = run("powspect", {"b.lv", "x.spt", bin});
        // A bad bin width is no refusal: the run warns, goes on with 1 and still exits 0.
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.has("Inappropriate bin width. Setting bin to 1.")) << bin << r.out;
        EXPECT_FALSE(r.has("adjacent frequency values binned together"));
    }
    Outcome semi = run("powspect", {"b.lv", "s.spt", "-space=;"});
    ASSERT_EQ(semi.status, 0);
    // 16 is already a power of two, so the row count equals nx.
    EXPECT_EQ(rows(ct_test::read_file(path("s.spt")), ';').size(), 16u);
}

TEST_F(PowspectTest, RefusalsExitOne) {
    otftest::ImageSpec wide;
    wide.nx = 1100;
    wide.ny = 2;
    otftest::write_image(path("wide.lv"), wide);
    Outcome r = run("powspect", {"wide.lv", "w.spt"});
    EXPECT_EQ(r.status, 1) << r.out;
    // This has to be checked before the next run, which is given the same table name.
    EXPECT_FALSE(fs::exists(path("w.spt")));
    // The same file with a region that fits runs.
    Outcome part = run("powspect", {"wide.lv", "w.spt", "-x=0:1023"});
    EXPECT_EQ(part.status, 0) << part.out;
    Outcome missing = run("powspect", {"none.lv", "n.spt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(fs::exists(path("n.spt")));
}

// A refused input, a full disk, a termination and a kill leave an earlier
// table as it was; the next complete run replaces it.
TEST_F(PowspectTest, UnfinishedRunsKeepTheEarlierTable) {
    // 256 rows of about 93 characters make a table far larger than the 4096 limit used below, so
    // that case must fail while writing.
    random_image("r.lv", 256, 256, 1, 0);
    const std::vector<std::string> args = {"r.lv", "r.spt"};
    auto plain = [&](const std::vector<std::string>& a) {
        // The arguments are copied because a may refer to a temporary list that is gone when the
        // returned function is called.
        return [&, a] { return tool_test::run(dir_.path(), "powspect", a); };
    };
    auto held = [&](int signal_number) {
        // The signal number is copied for the same reason: the parameter ends when held returns.
        return [&, signal_number] {
            return tool_test::signal_at_point(dir_.path(), "powspect", args, "output open",
                                              signal_number);
        };
    };
    // Failures the program reports itself exit with 1, while runs ended by a signal are expected
    // as -1. SIGKILL cannot be caught, so there the program has no chance to tidy up.
    tool_test::expect_earlier_output_kept(
        path("r.spt"),
        {
            {"input refused", plain({"none.lv", "r.spt"}), 1},
            {"file system full", [&] { return tool_test::with_file_size_limit(4096, plain(args)); },
             1},
            {"SIGTERM", held(SIGTERM), -1},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args));
}

}  // namespace
