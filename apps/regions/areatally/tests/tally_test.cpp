// The results file of the region statistics tool: names of a new input,
// write checks that empty nothing, the run's file, the title block and rows,
// and the statistics against numpy.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "tally.hpp"

namespace {

// Lets the FILE* writers be compared as plain strings. open_memstream allocates the buffer, and
// this function owns it and frees it once it is copied.
std::string written(const std::function<void(FILE*)>& body) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    body(f);
    // text and size are settled once the stream is flushed or closed, so the close has to come
    // before the string is built from them.
    std::fclose(f);
    std::string out(text, size);
    free(text);
    return out;
}

// The pairs fix where a name is cut: the first two lose everything from ".lv" on, a ".dv" name
// without ".lv" keeps its extension and gains ".txt", and a ".txt" name stays as it is. In the
// last pair ".lv" sits in a folder name and the cut still falls there.
TEST(AreaTallyNames, ResultsNameOfAnInput) {
    struct Case {
        const char* input;
        const char* name;
    };
    for (Case c :
         {Case{"/data/cells.lv", "/data/cells.txt"}, Case{"/data/cells.lv.dv", "/data/cells.txt"},
          Case{"/data/cells_R3D.dv", "/data/cells_R3D.dv.txt"},
          Case{"/data/stats.txt", "/data/stats.txt"}, Case{"/data/a.lvx/b.dv", "/data/a.txt"}}) {
        EXPECT_EQ(areatally::results_name_for(c.input), c.name) << c.input;
    }
}

TEST(AreaTallyNames, ChoosingAnInputEmptiesNothing) {
    ct_test::WorkDir dir("tally");
    // Puts the fallback inside the work directory, so the outcome does not depend on what the
    // machine's own /tmp holds.
    dir.setenv("LV_TMP", dir.file("tmp"));
    mkdir(dir.file("tmp").c_str(), 0700);
    ct_test::write_file(dir.file("cells.txt"), "earlier results\n");

    EXPECT_EQ(areatally::choose_results_name(dir.file("cells.lv")), dir.file("cells.txt"));
    EXPECT_EQ(ct_test::read_file(dir.file("cells.txt")), "earlier results\n");
    // A folder that does not exist falls back to the temporary folder,
    // which is not created by the check either.
    EXPECT_EQ(areatally::choose_results_name(dir.file("gone/cells.lv")),
              dir.file("tmp/AreaTally.txt"));
    EXPECT_NE(access(dir.file("tmp/AreaTally.txt").c_str(), F_OK), 0);
    // With the input's folder and the temporary folder both absent there is nowhere to write,
    // which is reported as an empty name.
    dir.setenv("LV_TMP", dir.file("missing"));
    EXPECT_EQ(areatally::choose_results_name(dir.file("gone/cells.lv")), "");
    dir.unsetenv("LV_TMP");
    EXPECT_EQ(areatally::fallback_results_path(), "/tmp/AreaTally.txt");
}

TEST(AreaTallyNames, RunReplacesTheFileAndFollowsNoLink) {
    ct_test::WorkDir dir("tally");
    dir.setenv("LV_TMP", dir.path());
    ct_test::write_file(dir.file("cells.txt"), "earlier results\n");
    // The name has no extension, yet the text is expected in cells.txt, so opening derives the
    // results name itself. The earlier, longer text must be gone entirely.
    FILE* f = areatally::open_results(dir.file("cells"));
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    std::fclose(f);
    EXPECT_EQ(ct_test::read_file(dir.file("cells.txt")), "new\n");

    ct_test::write_file(dir.file("target"), "keep\n");
    // LV_TMP is the work directory, so this link sits exactly at the fallback path. The target is
    // read back too, since a null result alone would not show that it was left untouched.
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("AreaTally.txt").c_str()), 0);
    EXPECT_EQ(areatally::open_results(areatally::fallback_results_path()), nullptr);
    EXPECT_EQ(ct_test::read_file(dir.file("target")), "keep\n");
    // Nor does a results file the user names.
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("linked.txt").c_str()), 0);
    EXPECT_EQ(areatally::open_results(dir.file("linked")), nullptr);
    EXPECT_EQ(ct_test::read_file(dir.file("target")), "keep\n");
    EXPECT_EQ(areatally::open_results(dir.file("no/such/folder.txt")), nullptr);
    EXPECT_EQ(areatally::open_results(""), nullptr);
}

TEST(AreaTallyFile, TitleBlockForOneSelectedWavelength) {
    areatally::Title t;
    t.dataFile = "/data/cells.dv";
    // The date brings its own newline, and the expected block has just one there.
    t.date = "Sun Dec 20 07:30:00 2026\n";
    t.lensName = "60x/1.42 Oil";
    t.lensId = 10612;
    t.dx = t.dy = 0.1075f;
    t.dz = 0.2f;
    t.width = 20, t.height = 10, t.nz = 2, t.nw = 3, t.nt = 3;
    // One of three wavelengths is selected: the size row still says 3, while statistics columns
    // appear for 528 alone.
    t.waves = {528};
    // These bounds are zero-based and inclusive and are printed one-based, so x 5 to 24 becomes 6
    // to 25, still 20 pixels.
    t.x0 = 5, t.x1 = 24, t.y0 = 0, t.y1 = 9, t.z0 = 0, t.z1 = 1, t.t0 = 0, t.t1 = 2;
    EXPECT_EQ(written([&](FILE* f) { areatally::write_title(f, '\t', t); }),
              "Data File:         \t/data/cells.dv\n"
              "Date:              \tSun Dec 20 07:30:00 2026\n"
              "Objective Name:    \t60x/1.42 Oil\n"
              "Objective ID:      \t10612\n"
              "Pixel Size (um):   \t0.1075\t0.1075\t0.2000\n"
              "Image Size (XYZWT):\t20\t10\t2\t3\t3\n"
              "Wavelengths (nm):\t528\n\n"
              "ROI:\nX\t6\t25\nY\t1\t10\nZ\t1\t2\nT\t1\t3\n\n\n"
              "Z Num\tT Num\tX (um)\tY (um)\tZ (um)\tT (secs)"
              "\tMin (528)\tMax (528)\tMean (528)\tSD (528)\tPhotoSen (528)\n");
}

TEST(AreaTallyFile, RowsOfStatistics) {
    const float pixels[] = {1, 2, 3, 4, 5};
    // One pixel has no spread, and its SD must print as 0.000 although n - 1 is zero. 7.25 is
    // exact in binary, so rounding to one decimal is a tie that goes to the even digit, 7.2.
    const float one[] = {7.25f};
    std::string row = written([&](FILE* f) {
        areatally::write_row_start(f, ',', 1, 2, 0, 0, 0, 0);  // no extended header
        areatally::write_wave(f, ',', areatally::region_stats(pixels, 5), 0);
        areatally::write_wave(f, ',', areatally::region_stats(one, 1), 1.5);
    });
    EXPECT_EQ(row,
              "2,3,0.00,0.00,0.00,0.000,1.0,5.0,3.000,1.581,0.000000"
              ",7.2,7.2,7.250,0.000,1.500000");
    EXPECT_EQ(
        written([](FILE* f) { areatally::write_row_start(f, ' ', 0, 0, 12.345, -3.5, 7, 1.5); }),
        "1 1 12.35 -3.50 7.00 1.500");
}

TEST(AreaTallyStats, MatchesNumpy) {
    ct_test::WorkDir dir("tally");
    std::mt19937 rng(204);
    std::normal_distribution<float> g(1000.0f, 250.0f);
    // 851 values, not a multiple of four, so work done in groups of four would leave a remainder.
    std::vector<float> v(37 * 23);
    for (float& x : v) x = g(rng);
    {
        std::ofstream f(dir.file("v.f32"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
    }
    // Nine digits carry a float and seventeen a double through text without loss. ddof=1 divides
    // by n - 1, as the 1.581 expected for 1 to 5 above does.
    ct_test::write_file(dir.file("ref.py"),
                        "import numpy as np\n"
                        "v = np.fromfile('" +
                            dir.file("v.f32") +
                            "', dtype=np.float32)\n"
                            "d = v.astype(np.float64)\n"
                            "open('" +
                            dir.file("ref.txt") +
                            "', 'w').write('%.9g %.9g %.17g %.17g\\n'"
                            " % (v.min(), v.max(), d.mean(), d.std(ddof=1)))\n");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", dir.file("ref.py")}, dir.file("py.log")),
              0);
    float min = 0, max = 0;
    double mean = 0, sd = 0;
    std::ifstream(dir.file("ref.txt")) >> min >> max >> mean >> sd;
    areatally::Stats s = areatally::region_stats(v.data(), v.size());
    EXPECT_EQ(s.min, min);
    EXPECT_EQ(s.max, max);
    // Minimum and maximum are pixel values and must match exactly; sums taken in another order
    // differ in the last digits, hence a relative tolerance.
    EXPECT_NEAR(s.mean, mean, 1e-9 * std::abs(mean));
    EXPECT_NEAR(s.sd, sd, 1e-9 * sd);
}

}  // namespace
