// Runs of the region statistics tool over generated image files: the rows
// against numpy, the title block, selections, the extended-header columns,
// an interrupt and an unwritable results file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "run.hpp"

namespace {

constexpr int kStream = 3;
// Width and height differ, so a mix-up of x and y shows in the results.
constexpr int kNx = 12, kNy = 10;

// Section (z, w, t) of a generated image: random integers, fixed seed.
struct Image {
    int nz, nw, nt;
    std::vector<std::vector<float>> planes;  // [(t * nw + w) * nz + z]
    const std::vector<float>& at(int z, int w, int t) const {
        // Z runs fastest, then wavelength, then time: with nz = 2 and nw = 3, section z = 1, w =
        // 2, t = 1 is plane (3 + 2) * 2 + 1 = 11.
        return planes[size_t((t * nw + w) * nz + z)];
    }
};

// The values are whole numbers from 0 to 4000, which both unsigned 16-bit pixels and floats hold
// exactly. What run() reads back therefore equals what was generated, and the numpy check can use
// these planes directly.
Image generate(int nz, int nw, int nt) {
    Image im{nz, nw, nt, {}};
    std::mt19937 rng(20241);
    std::uniform_int_distribution<int> value(0, 4000);
    for (int i = 0; i < nz * nw * nt; ++i) {
        std::vector<float> p(size_t(kNx) * kNy);
        for (float& v : p) v = float(value(rng));
        im.planes.push_back(std::move(p));
    }
    return im;
}

class TallyRun : public testing::Test {
  protected:
    // Closes the stream after a test that ended early on a failed assertion as well.
    void TearDown() override { IMClose(kStream); }

    // Writes the image (unsigned 16-bit) and opens it read-only on kStream;
    // with `extended` each section records photosensor 1000 + t, time
    // 2.5 t + 0.125 z and stage position (10 + z, 20 + t, 0.5 z).
    void make(const Image& im, bool extended) {
        path_ = dir_.file("cells.dv");
        // Standard error is captured while the file is made and the text dropped, which keeps it
        // out of the test log.
        testing::internal::CaptureStderr();
        ASSERT_EQ(IMOpen(kStream, path_.c_str(), "new"), 0);
        IMAlCon(kStream, 1);
        ASSERT_EQ(IMCrHdr3(kStream, kNx, kNy, im.nz, im.nw, im.nt, 1, 0, 6), 0);
        const float waves[3] = {452, 528, 617};
        IMAlWav(kStream, im.nw, waves);
        const float spacing[3] = {0.1075f, 0.1075f, 0.25f};
        IMAlDel(kStream, spacing);
        // Without this call the image has no extended header, so run() takes the path that writes
        // zeros for position, time and photosensor.
        if (extended) {
            ASSERT_EQ(IMCrExHdr(kStream, 4, 0), 0);
        }
        for (int t = 0; t < im.nt && extended; ++t)
            for (int w = 0; w < im.nw; ++w)
                for (int z = 0; z < im.nz; ++z) {
                    // The codes 0 to 4 are those read_place asks for: photosensor, time, then x, y
                    // and z. Each value depends on z or t, so a record taken from the wrong
                    // section is noticed.
                    IMAlExHdrValueZWT(kStream, z, w, t, 0, 1000 + t);
                    IMAlExHdrValueZWT(kStream, z, w, t, 1, 2.5 * t + 0.125 * z);
                    IMAlExHdrValueZWT(kStream, z, w, t, 2, 10 + z);
                    IMAlExHdrValueZWT(kStream, z, w, t, 3, 20 + t);
                    IMAlExHdrValueZWT(kStream, z, w, t, 4, 0.5 * z);
                }
        // The header goes out once before the sections and again after them.
        ASSERT_EQ(IMWrHdr2(kStream, 1), 0);
        for (int t = 0; t < im.nt; ++t)
            for (int w = 0; w < im.nw; ++w)
                for (int z = 0; z < im.nz; ++z) {
                    ASSERT_EQ(IMPosnZWT(kStream, z, w, t), 0);
                    ASSERT_EQ(IMWrSec(kStream, im.at(z, w, t).data()), 0);
                }
        ASSERT_EQ(IMWrHdr2(kStream, 1), 0);
        ASSERT_EQ(IMClose(kStream), 0);
        // Reopened because run() works on a stream that is already open. A failed assertion above
        // leaves this function only, and the calling test carries on.
        ASSERT_EQ(IMOpen(kStream, path_.c_str(), "ro"), 0);
        testing::internal::GetCapturedStderr();
    }

    // z0 and t0 keep their default of 0, so z1 and t1 are last indices, not counts. No wavelength
    // is selected yet; a test that wants columns must set the flags itself.
    areatally::RunSetup setup(int x0, int x1, int y0, int y1, int z1, int t1) {
        areatally::RunSetup s;
        s.stream = kStream;
        s.x0 = x0;
        s.x1 = x1;
        s.y0 = y0;
        s.y1 = y1;
        s.z1 = z1;
        s.t1 = t1;
        s.resultsName = dir_.file("cells.txt");
        s.dataFile = path_;
        return s;
    }

    // hooks is a copy whose unwritable is overwritten here, so a test can supply its own progress
    // but reads failed names from unwritable_.
    areatally::RunResult run(const areatally::RunSetup& s, areatally::RunHooks hooks = {}) {
        hooks.unwritable = [this](const std::string& name) { unwritable_.push_back(name); };
        testing::internal::CaptureStderr();
        areatally::RunResult r = areatally::run(s, hooks);
        testing::internal::GetCapturedStderr();
        return r;
    }

    // The region's pixels of the selected wavelengths as float32, time
    // outermost, for the numpy check.
    std::string dump(const Image& im, const areatally::RunSetup& s) {
        const std::string raw = dir_.file("pixels.f32");
        FILE* f = std::fopen(raw.c_str(), "wb");
        // The loop order matches the results file: a row per time and Z, and within it the
        // selected wavelengths. The script can then pair pixels and columns by position alone.
        for (int t = s.t0; t <= s.t1; ++t)
            for (int z = s.z0; z <= s.z1; ++z)
                for (int w = 0; w < im.nw; ++w) {
                    if (!s.waves[w]) continue;
                    // Each line of the region is written by itself, as the region may be narrower
                    // than the plane. With x0 = 2, x1 = 8 and y0 = 1 the first piece starts at
                    // element 14 and has 7 floats.
                    for (int y = s.y0; y <= s.y1; ++y)
                        std::fwrite(&im.at(z, w, t)[size_t(y) * kNx + s.x0], sizeof(float),
                                    size_t(s.x1 - s.x0 + 1), f);
                }
        std::fclose(f);
        return raw;
    }

    // Hands the results file, the pixels and the region's sizes to the Python script. An empty
    // string means agreement; otherwise the exit code and the script's log come back, so comparing
    // with "" prints the reason for a failure.
    std::string check(const Image& im, const areatally::RunSetup& s, const char* delimiter) {
        int waves = 0;
        // Each set flag counts as 1, which gives the number of selected wavelengths.
        for (bool w : s.waves) waves += w;
        const std::string log = dir_.file("check.log");
        int rc =
            ct_test::run_program({"/usr/bin/python3", TALLY_CHECK_PY, s.resultsName, dump(im, s),
                                  std::to_string(s.z1 - s.z0 + 1), std::to_string(s.t1 - s.t0 + 1),
                                  std::to_string(waves), std::to_string(s.x1 - s.x0 + 1),
                                  std::to_string(s.y1 - s.y0 + 1), delimiter},
                                 log);
        return rc == 0 ? std::string()
                       : "exit " + std::to_string(rc) + "\n" + ct_test::read_file(log);
    }

    // Returns the rows below the column headings, so it needs a file written with its title.
    std::vector<std::string> rows() {
        std::istringstream in(ct_test::read_file(dir_.file("cells.txt")));
        std::vector<std::string> out;
        bool body = false;
        for (std::string line; std::getline(in, line);) {
            // Tested before body is updated, which keeps the heading line itself out of the
            // result.
            if (body && !line.empty()) out.push_back(line);
            body = body || line.rfind("Z Num", 0) == 0;
        }
        return out;
    }

    ct_test::WorkDir dir_{"tally"};
    std::string path_;
    std::vector<std::string> unwritable_;
};

// An empty field between two delimiters is kept, but one after a final delimiter is not: "a,,b"
// gives three fields and "a," gives one.
std::vector<std::string> split(const std::string& row, char d) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(row);
    while (std::getline(in, field, d)) out.push_back(field);
    return out;
}

TEST_F(TallyRun, ThreeWavelengthsOverZAndTimeMatchNumpy) {
    const Image im = generate(2, 3, 3);
    make(im, true);
    // The region is 7 pixels wide and 6 high, over 2 sections and 3 time points, which makes 6
    // rows. It starts away from 0 in x and y, so a lost offset shows.
    areatally::RunSetup s = setup(2, 8, 1, 6, 1, 2);
    s.waves[0] = s.waves[1] = s.waves[2] = true;
    areatally::RunResult r = run(s);
    EXPECT_TRUE(r.wroteFile);
    EXPECT_EQ(check(im, s, "tab"), "");

    // The title block, the date aside.
    std::string text = ct_test::read_file(s.resultsName);
    // The date is the time of the run, so it is replaced by a fixed word; the label, its padding
    // and the delimiter are still compared.
    text = std::regex_replace(text, std::regex("Date:( *)\t[^\n]*\n"), "Date:$1\tDATE\n");
    const std::string title = "Data File:         \t" + path_ +
                              "\n"
                              "Date:              \tDATE\n"
                              "Objective Name:    \tUnknown\n"
                              "Objective ID:      \t0\n"
                              "Pixel Size (um):   \t0.1075\t0.1075\t0.2500\n"
                              "Image Size (XYZWT):\t7\t6\t2\t3\t3\n"
                              "Wavelengths (nm):\t452\t528\t617\n\n"
                              "ROI:\nX\t3\t9\nY\t2\t7\nZ\t1\t2\nT\t1\t3\n\n\n"
                              "Z Num\tT Num\tX (um)\tY (um)\tZ (um)\tT (secs)"
                              "\tMin (452)\tMax (452)\tMean (452)\tSD (452)\tPhotoSen (452)"
                              "\tMin (528)\tMax (528)\tMean (528)\tSD (528)\tPhotoSen (528)"
                              "\tMin (617)\tMax (617)\tMean (617)\tSD (617)\tPhotoSen (617)\n";
    EXPECT_EQ(text.substr(0, title.size()), title);

    // Stage position, time and photosensor from each section's record; rows
    // run through Z within each time point.
    const std::vector<std::string> all = rows();
    ASSERT_EQ(all.size(), 6u);
    // The last row is z = 1, t = 2: x is 10 + 1, y is 20 + 2, z is 0.5 and time is 2.5 * 2 + 0.125
    // = 5.125. The first two fields are numbered from 1.
    const std::vector<std::string> last = split(all[5], '\t');
    EXPECT_EQ(std::vector<std::string>(last.begin(), last.begin() + 6),
              (std::vector<std::string>{"2", "3", "11.00", "22.00", "0.50", "5.125"}));
    // Field 10 follows the six leading fields and the first wavelength's minimum, maximum, mean
    // and SD, so it is that wavelength's photosensor, 1000 + 2.
    EXPECT_EQ(last[10], "1002.000000");

    // One curve per wavelength: the time and mean of every section.
    ASSERT_EQ(r.curves.size(), 3u);
    EXPECT_EQ(r.curves[1].wave, 1);
    // The order shows Z running inside time: 0 and 0.125 belong to the first time point, 2.5 and
    // 2.625 to the second.
    EXPECT_EQ(r.curves[1].time, (std::vector<double>{0, 0.125, 2.5, 2.625, 5, 5.125}));
    EXPECT_EQ(r.curves[2].mean.size(), 6u);
}

TEST_F(TallyRun, SelectionsAndRegions) {
    const Image im = generate(2, 3, 2);
    struct Case {
        const char* name;
        int x0, x1, y0, y1;
        bool waves[3];
        bool extended;
        char delimiter;
        const char* word;
    } cases[] = {
        {"only wavelength 2", 0, 11, 0, 9, {false, true, false}, true, '\t', "tab"},
        {"one pixel", 5, 5, 4, 4, {true, true, true}, true, ',', "comma"},
        {"no extended header", 1, 10, 2, 7, {true, false, true}, false, ' ', "space"},
    };
    // Each case writes the image file anew with the same pixels; what varies is the selection, the
    // region, the delimiter and the extended header.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(im, c.extended);
        areatally::RunSetup s = setup(c.x0, c.x1, c.y0, c.y1, 1, 1);
        for (int w = 0; w < 3; ++w) s.waves[w] = c.waves[w];
        s.delimiter = c.delimiter;
        run(s);
        EXPECT_EQ(check(im, s, c.word), "");
        const std::vector<std::string> all = rows();
        // Two sections at two time points give four rows, whatever the number of wavelengths.
        ASSERT_EQ(all.size(), 4u);
        for (const std::string& row : all) {
            const std::vector<std::string> f = split(row, c.delimiter);
            if (!c.extended) {
                // Fields 2 to 5 are the stage position and time.
                EXPECT_EQ(std::vector<std::string>(f.begin() + 2, f.begin() + 6),
                          (std::vector<std::string>{"0.00", "0.00", "0.00", "0.000"}));
            }
            // For a single pixel the SD in field 9 is 0 rather than a division by zero, and
            // minimum and maximum, fields 6 and 7, agree.
            if (c.x0 == c.x1 && c.y0 == c.y1) {
                EXPECT_EQ(f[9], "0.000");
                EXPECT_EQ(f[6], f[7]);
            }
        }
        const std::string text = ct_test::read_file(s.resultsName);
        // Holds for the case with the middle wavelength alone. Title and headings must name 528
        // and leave out 452, which shows that the values follow the selection and not the
        // position.
        if (!c.waves[0]) {
            EXPECT_NE(text.find("Wavelengths (nm):\t528\n"), std::string::npos);
            EXPECT_NE(text.find("T (secs)\tMin (528)"), std::string::npos);
            EXPECT_EQ(text.find("(452)"), std::string::npos);
        }
        // make() opens kStream again for the next case, so it has to be free by then.
        IMClose(kStream);
    }
}

TEST_F(TallyRun, InterruptKeepsTheRowsWrittenSoFar) {
    const Image im = generate(2, 2, 3);
    make(im, true);
    areatally::RunSetup s = setup(0, 11, 0, 9, 1, 2);
    s.waves[0] = s.waves[1] = true;
    std::vector<int> seen;
    areatally::RunHooks hooks;
    hooks.progress = [&](int percent) {
        seen.push_back(percent);
        // The first call, with 0, comes before a section is read, so the sixth call follows the
        // fifth section.
        return seen.size() == 6;  // after the fifth section
    };
    areatally::RunResult r = run(s, hooks);
    EXPECT_TRUE(r.interrupted);
    EXPECT_TRUE(r.curves.empty());
    // 2 sections, 2 wavelengths and 3 time points make 12 steps; percentages are rounded down, so
    // 5 of 12 gives 41.
    EXPECT_EQ(seen, (std::vector<int>{0, 8, 16, 25, 33, 41}));
    const std::vector<std::string> all = rows();
    ASSERT_EQ(all.size(), 3u);  // two whole rows and the first half of the third
    // A whole row has 6 leading fields and 5 for each of two wavelengths, 16 in all. The
    // interrupted row stops after one wavelength, at 11.
    EXPECT_EQ(split(all[1], '\t').size(), 16u);
    EXPECT_EQ(split(all[2], '\t').size(), 11u);
}

TEST_F(TallyRun, UnwritableFileStillGivesTheCurves) {
    const Image im = generate(1, 1, 2);
    make(im, true);
    areatally::RunSetup s = setup(0, 11, 0, 9, 0, 1);
    s.waves[0] = true;
    // The folder does not exist and open_results creates none, so opening fails.
    s.resultsName = dir_.file("missing/cells");
    areatally::RunResult r = run(s);
    EXPECT_FALSE(r.wroteFile);
    // The hook gets the name as it was set up: open_results adds ".txt" to its own copy.
    EXPECT_EQ(unwritable_, std::vector<std::string>{dir_.file("missing/cells")});
    ASSERT_EQ(r.curves.size(), 1u);
    EXPECT_EQ(r.curves[0].time, (std::vector<double>{0, 2.5}));
}

TEST(TallyGraph, StylesAndJpegName) {
    // Numbers 4 and 5 both expect the shared default pair.
    const int expected[][2] = {{2, 15}, {7, 16}, {8, 17}, {1, 18}, {0, 9}, {0, 9}};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(areatally::curve_style(n).pointSet, expected[n][0]) << n;
        EXPECT_EQ(areatally::curve_style(n).lineSet, expected[n][1]) << n;
    }
    EXPECT_EQ(areatally::jpeg_name_for("/data/cells.txt"), "/data/cells.jpg");
    // The cut is made at the first ".txt", so the rest of the name goes too.
    EXPECT_EQ(areatally::jpeg_name_for("/data/cells.txt.old.txt"), "/data/cells.jpg");
}

}  // namespace
