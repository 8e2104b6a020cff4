// The dewarping run through the driver: pairs in the image's frame, copies
// and resampling, header and section values, status, threads, diagnostics
// and refused input.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>

#include "math/matfile.hpp"
#include "math/scattered_interpolant.hpp"
#include "registration/dewarp.hpp"
#include "ct_test/unprivileged.hpp"
#include "reference.hpp"
#include "run_support.hpp"
#include "tool_test.hpp"

using math::Matrix;
using runs::points;

namespace {

// Reads the file as raw bytes, newlines included. A file that cannot be opened gives an empty
// string rather than an error, so a caller comparing two files has to rule out two empty results.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names in the folder without "." and "..", sorted because readdir returns them in no fixed order.
// The tests compare the list with exactly {"out.lv"}, which also catches a temporary file left
// beside the output.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // When opendir failed the condition yields null at once, so a missing folder gives an empty
    // list.
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    if (d) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A smooth pattern, different per section.
float pattern(int z, int w, int t, int r, int c) {
    // The product of sine and cosine stays within -1 and 1, so no value falls below 160 for t and
    // r from 0 up. The phase terms in w and z and the step of 5 per t make a section written to
    // the wrong place show up as wrong pixels.
    return float(200 + 40 * std::sin(0.31 * r + 0.7 * w) * std::cos(0.23 * c - 0.4 * z) + 5 * t +
                 0.5 * r);
}

// Five landmarks spread over an image of size n.
Matrix spread(int n) {
    // The points scale with n and do not lie on one line, so they define an affine transform. For
    // n = 24 the first is (4.8, 6) and the centre one (12, 12).
    return points({{0.2 * n, 0.25 * n},
                   {0.8 * n, 0.2 * n},
                   {0.5 * n, 0.5 * n},
                   {0.3 * n, 0.75 * n},
                   {0.75 * n, 0.8 * n}});
}

}  // namespace

// A point becomes (value - offset) * scale, with offsets 10 and 20, scale 2 and a field of 100:
// (20, 30) gives (20, 20). The pair is dropped when either point leaves the field, as 60.25 does
// with (60.25 - 10) * 2 = 100.5. Dropping both together keeps column k of one result the partner
// of column k of the other.
TEST(ShiftScaleFind, KeepsThePairsInsideTheField) {
    struct Case {
        std::vector<std::pair<double, double>> first, second;
        std::vector<std::pair<double, double>> keptFirst, keptSecond;
    } cases[] = {
        {{{20, 30}}, {{20, 30}}, {{20, 20}}, {{20, 20}}},
        {{{10.2, 30}}, {{20, 30}}, {}, {}},
        {{{60.25, 30}}, {{20, 30}}, {}, {}},
        {{{20, 30}}, {{20, 80.5}}, {}, {}},  // second point outside
        {{{20, 30}, {10.2, 30}, {30, 25}},
         {{21, 31}, {20, 30}, {30, 25}},
         {{20, 20}, {40, 10}},
         {{22, 22}, {40, 10}}},
        {{}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        Matrix a, b;
        shiftScaleFind(points(c.first), points(c.second), 2, 10, 20, 100, a, b);
        // Two rows are required even when no pair is kept, so an empty result is a 2 x 0 matrix
        // and still compares with points({}).
        EXPECT_EQ(a.rows(), 2);
        EXPECT_EQ(b.rows(), 2);
        EXPECT_EQ(a, points(c.keptFirst));
        EXPECT_EQ(b, points(c.keptSecond));
    }
    // Every ordered comparison with NaN is false, so a range test that only looks for values
    // outside would let this pair through. It has to be dropped.
    Matrix a, b;
    Matrix nan = points({{std::nan(""), 30}});
    shiftScaleFind(nan, nan, 2, 10, 20, 100, a, b);
    EXPECT_EQ(a.cols(), 0);
}

// With equal landmarks in both channels the transform is the identity, so resampling must give
// back the input pixels. That lets copied and resampled sections be checked against the same
// image.
TEST(Align4c, EqualPointSetsCopyEverySectionAndTheHeader) {
    ct_test::WorkDir dir("dwid");
    const int n = 24;
    const std::string in = dir.file("cells.lv"), map = dir.file("map.txt");
    runs::writeImage(in, n, n, 2, 2, {605, 525, 700}, [](int z, int w, int t, int r, int c) {
        // One NaN pixel in the second plane of every wavelength and time, to show that both the
        // copying and the resampling path write 0 for it.
        if (r == 3 && c == 4 && z == 1) return std::nanf("");
        return pattern(z, w, t, r, c);
    });
    runs::writeMap(map, 525, n, 65, {605}, {spread(n)}, {spread(n)});
    const runs::ImageRead input = runs::readImage(in);

    // 700 is not in the channel list and takes the first record; with a map
    // reference the image lacks, every wavelength is resampled.
    struct Case {
        int ref;
        const char* found;
    } cases[] = {{525, "align4c: found 2 wavelengths"}, {999, "align4c: found 3 wavelengths"}};
    for (const Case& c : cases) {
        runs::writeMap(map, c.ref, n, 65, {605}, {spread(n)}, {spread(n)});
        // The "-" in the output place leaves the name to the run: the input's name with the map's
        // reference wavelength and "_dewarp" added, such as cells_525_dewarp.lv. The last "-"
        // stands where other tests pass a status path.
        const runs::Run r = runs::driver(dir, {"align4c", in, "-", map, "0", "0", "-"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "Using Alignment Parameters File: " + map + "\n")) << r.out;
        EXPECT_TRUE(contains(r.out, std::string(c.found) + " to process in: " + in + "\n"));
        EXPECT_TRUE(contains(r.out, "align4c: processing wavelength 700 (605)\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "align4c: max global warp (")) << r.out;
        const std::string out = dir.file("cells_" + std::to_string(c.ref) + "_dewarp.lv");
        const runs::ImageRead got = runs::readImage(out);
        const LVFileInfo &a = input.info, &b = got.info;
        EXPECT_EQ(std::tie(b.numCols, b.numRows, b.numZ, b.numW, b.numT, b.dataType, b.lensID,
                           b.imageSequence),
                  std::tie(a.numCols, a.numRows, a.numZ, a.numW, a.numT, a.dataType, a.lensID,
                           a.imageSequence));
        // Pixel sizes, origins and the time stamp are compared exactly, with no tolerance, so a
        // rounding on the way from input to output header would fail here.
        EXPECT_EQ(std::tie(b.pixelSizeX, b.pixelSizeY, b.pixelSizeZ, b.originX, b.originY,
                           b.originZ, b.timeStamp),
                  std::tie(a.pixelSizeX, a.pixelSizeY, a.pixelSizeZ, a.originX, a.originY,
                           a.originZ, a.timeStamp));
        for (int w = 0; w < 3; ++w) {
            EXPECT_EQ(b.waves[w].wavelength, a.waves[w].wavelength);
            EXPECT_EQ(b.waves[w].intenMax, a.waves[w].intenMax);
            EXPECT_EQ(b.waves[w].displayMin, a.waves[w].displayMin);
        }
        ASSERT_EQ(b.sections.size(), a.sections.size());
        // Each section header must equal the input's exactly, minimum, maximum and mean included,
        // even where the pixels were resampled or a NaN became 0.
        for (size_t i = 0; i < a.sections.size(); ++i) {
            const LVImageInfo &x = a.sections[i], &y = b.sections[i];
            EXPECT_EQ(std::tie(y.min, y.max, y.mean, y.posX, y.posY, y.posZ, y.time, y.expTime),
                      std::tie(x.min, x.max, x.mean, x.posX, x.posY, x.posZ, x.time, x.expTime))
                << "section " << i;
        }
        ASSERT_EQ(got.sections.size(), input.sections.size());
        // k counts pixels row by row. With n = 24, k = 25 is row 1, column 1 and inside, while k =
        // 47 is row 1, column 23 and on the border.
        auto border = [&](size_t k) {
            const size_t r = k / n, col = k % n;
            return r == 0 || col == 0 || r == n - 1 || col == n - 1;
        };
        for (size_t i = 0; i < input.sections.size(); ++i)
            for (size_t k = 0; k < input.sections[i].size(); ++k) {
                const float v = input.sections[i][k];
                const float expected = std::isnan(v) ? 0.0f : v;
                // Sections run through z first, then wavelength, then time. With 2 planes and 3
                // wavelengths, i / 2 numbers the stacks and the remainder by 3 is the wavelength
                // index, so sections 2, 3, 8 and 9 belong to 525. When the map's reference is 999
                // no section counts as a copy.
                const bool reference = c.ref == 525 && (i / 2) % 3 == 1;
                // Copied sections must match bit for bit. Resampled ones get a relative tolerance
                // with a floor of 1: a pixel of 200 may differ by 0.002 inside the image and by
                // 0.2 on its border.
                if (reference)
                    ASSERT_EQ(got.sections[i][k], expected) << "section " << i << " pixel " << k;
                else
                    // On the image border the natural-neighbour weights may
                    // reach the enclosing rectangle's corners (value 0).
                    ASSERT_NEAR(got.sections[i][k], expected,
                                (border(k) ? 1e-3 : 1e-5) * std::max(1.0f, std::fabs(expected)))
                        << "section " << i << " pixel " << k;
            }
    }
    // An independent reader sees the same header keys.
    auto keys = [&](const std::string& path) {
        const std::string log = dir.file("keys.log");
        std::remove(log.c_str());
        ct_test::run_program({"/usr/bin/python3", REF_IMAGE_SCRIPT, "read", path}, log);
        std::string kept, line;
        std::istringstream lines(ct_test::read_file(log));
        // Lines that begin with "section" are left out, so only the file-level keys are compared;
        // the section values were compared above.
        while (std::getline(lines, line))
            if (line.rfind("section", 0) != 0) kept += line + "\n";
        return kept;
    };
    const std::string inKeys = keys(in);
    // Guards the comparison that follows: if the script failed on both files, the two texts could
    // agree without holding any header key.
    EXPECT_TRUE(contains(inKeys, "nx 24")) << inKeys;
    EXPECT_EQ(keys(dir.file("cells_525_dewarp.lv")), inKeys);
}

// The map is 48 wide and the image 24, so the offsets decide which landmarks fall inside the
// image. The cases go through enough pairs, a single pair, two pairs and offsets that are out of
// range.
TEST(Align4c, FieldInsideALargerMap) {
    ct_test::WorkDir dir("dwfield");
    const int n = 24;
    const std::string in = dir.file("grad.lv"), map = dir.file("map.txt"), out = dir.file("out.lv");
    runs::writeImage(in, n, n, 1, 1, {525, 605},
                     [](int, int, int, int r, int c) { return float(100 + 10 * r + c); });
    // Map frame = image frame + (5, 3); the channel is shifted by (2, 1).
    const Matrix inside = points({{9, 7}, {22, 8}, {15, 19}, {10, 22}, {24, 23}});
    // Even after the largest offset of 5 is taken off, a coordinate of 50 is still 45 and past the
    // 24-pixel image, so none of these pairs can be used there.
    const Matrix outside = points({{50, 50}, {60, 52}, {55, 70}});
    // Joins the columns of a and b. The matrix must have its final size before the comma
    // initializer fills it, first with a and then with b.
    auto both = [](const Matrix& a, const Matrix& b) {
        Matrix m(2, a.cols() + b.cols());
        m << a, b;
        return m;
    };
    const Matrix shift = (Matrix(2, 1) << 2, 1).finished();
    struct Case {
        Matrix ref;
        const char* column;
        const char* row;
        int status;
        std::vector<const char*> printed;
        std::vector<const char*> absent;
    } cases[] = {
        // Every pair inside: they are used, shifted into the image.
        {both(inside, outside), "5", "3", 0, {}, {"Invalid Alignment", "value invalid"}},
        // One pair inside: the whole map, unshifted.
        {both(inside.leftCols(1), outside),
         "5",
         "3",
         0,
         {"align4c: Invalid Alignment, not enough centroids found!\n"},
         {}},
        // Two pairs inside do not define the transform.
        {both(inside.leftCols(2), outside),
         "5",
         "3",
         2,
         {"align4c: wavelength 605 has 2 usable landmark pairs; 3 not on one line are needed\n"},
         {}},
        // Offsets past half the map print their messages only.
        {both(inside, outside),
         "26",
         "26",
         0,
         {"align4c: column value invalid\n", "align4c: row value invalid\n",
          "align4c: Invalid Alignment, not enough centroids found!\n"},
         {}},
    };
    for (const Case& c : cases) {
        // Removes the result of the case before, so that the check for a missing output after a
        // refusal sees only what this run did.
        std::remove(out.c_str());
        // Each landmark moves by the same (2, 1), a pure translation, so any choice of three or
        // more landmarks not on one line gives the same transform.
        const Matrix warped = c.ref.colwise() + shift.col(0);
        runs::writeMap(map, 525, 2 * n, 65, {605}, {c.ref}, {warped});
        const runs::Run r = runs::driver(dir, {"align4c", in, out, map, c.column, c.row, "-"});
        // The case number is the distance of c from the start of the array, which works only
        // because the loop takes c by reference.
        SCOPED_TRACE("case " + std::to_string(&c - cases) + "\n" + ct_test::read_file(map));
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const char* p : c.printed) EXPECT_TRUE(contains(r.out, p)) << r.out;
        for (const char* p : c.absent) EXPECT_FALSE(contains(r.out, p)) << r.out;
        if (c.status != 0) {
            EXPECT_NE(access(out.c_str(), F_OK), 0);
            continue;
        }
        // Only the first case has predicted pixel values; for the other accepted cases the
        // messages and the status are the whole check.
        if (&c != cases) continue;
        // output(r, c) = input(r + 2, c + 1) inside; the gradient is linear.
        const runs::ImageRead got = runs::readImage(out);
        // The bounds keep the source pixel away from the edge: the largest i is 19 and reads row
        // 21, the largest j is 20 and reads column 21, of 0 to 23. Section 1 is the 605 channel;
        // its pixel (2, 2) must be 100 + 10 * 4 + 3 = 143.
        for (int i = 2; i < n - 4; ++i)
            for (int j = 2; j < n - 3; ++j)
                ASSERT_NEAR(got.sections[1][size_t(i * n + j)], 100 + 10 * (i + 2) + (j + 1), 1e-3)
                    << i << "," << j;
    }
}

TEST(Align4c, SignedWarpMaximaAndOffsetChecksThatChangeNothing) {
    ct_test::WorkDir dir("dwmax");
    const int n = 24;
    const std::string in = dir.file("m.lv"), map = dir.file("map.txt"), out = dir.file("o.lv");
    runs::writeImage(in, n, n, 1, 1, {525, 605}, pattern);
    // Only the centre landmark moves: the affine fit leaves it a large
    // negative residual and the corners small positive ones (numpy's pinv:
    // DX = 0.534 0.441 0.348 0.255 -1.578, DY = 0.267 0.220 0.174 0.128 -0.789).
    const Matrix ref = points({{3, 3}, {3, 20}, {20, 3}, {20, 20}, {11.5, 11.5}});
    const Matrix warped = points({{3, 3}, {3, 20}, {20, 3}, {20, 20}, {9.5, 10.5}});
    runs::writeMap(map, 525, n, 65, {605}, {ref}, {warped});
    const runs::Run r = runs::driver(dir, {"align4c", in, out, map, "0", "0", "-"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The printed maximum is taken with its sign: 0.534 is expected although the centre residual
    // of -1.578 is larger in size.
    EXPECT_TRUE(contains(r.out, "align4c: max global warp (0.534, 0.267)\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "value invalid")) << r.out;

    // The map is no wider than the image: offsets past the map or past half
    // of it (24 div 2 + 1 = 13) are reported and ignored.
    struct Case {
        // 30 lies past the whole map and 14 just past the limit, while 13 is the largest offset
        // accepted. Each row pairs an offset that is refused with one that is not, to show that
        // column and row are judged separately.
        const char *column, *row;
        bool columnInvalid, rowInvalid;
    } cases[] = {{"30", "13", true, false}, {"13", "14", false, true}};
    for (const Case& c : cases) {
        const std::string shifted = dir.file("s.lv");
        const runs::Run s = runs::driver(dir, {"align4c", in, shifted, map, c.column, c.row, "-"});
        ASSERT_EQ(s.status, 0) << s.out;
        EXPECT_EQ(contains(s.out, "align4c: column value invalid\n"), c.columnInvalid) << s.out;
        EXPECT_EQ(contains(s.out, "align4c: row value invalid\n"), c.rowInvalid) << s.out;
        EXPECT_FALSE(contains(s.out, "Invalid Alignment")) << s.out;
        // The bytes must equal those of the run with offsets 0 and 0. This covers the accepted 13
        // as well: with a map no wider than the image, a valid offset is not applied either.
        EXPECT_EQ(slurp(shifted), slurp(out));
    }
}

TEST(Align4c, StatusOfEverySectionOnOneThread) {
    ct_test::WorkDir dir("dwstat");
    // On one thread the sections are finished in file order, so the messages can be compared as a
    // fixed sequence.
    dir.setenv("OMP_NUM_THREADS", "1");
    const int n = 16;
    const std::string in = dir.file("s.lv"), map = dir.file("map.txt"), out = dir.file("o.lv");
    runs::writeImage(in, n, n, 2, 1, {605, 525, 700}, pattern);
    runs::writeMap(map, 525, n, 65, {605, 700}, {spread(n), spread(n)}, {spread(n), spread(n)});
    runs::StatusFifo fifo(dir.file("status"));
    const runs::Run r = runs::driver(dir, {"align4c", in, out, map, "0", "0", dir.file("status")});
    ASSERT_EQ(r.status, 0) << r.out;
    // The progress goes from 10 to 95 in quarters of 85: 10 + 21.25 = 31.25, then 52.50, 73.75 and
    // 95. The two sections of 525, the map's reference, share the value 52.50.
    const std::vector<std::string> expected = {
        "1.00\nAlignment Started",        "10.00\nWavelength: 1 Z: 1 of 2",
        "31.25\nWavelength: 1 Z: 2 of 2", "52.50\nWavelength: 2 Z: 1 of 2",
        "52.50\nWavelength: 2 Z: 2 of 2", "73.75\nWavelength: 3 Z: 1 of 2",
        "95.00\nWavelength: 3 Z: 2 of 2",
    };
    EXPECT_EQ(fifo.finish("Alignment Started|Wavelength: [0-9]+ Z: [0-9]+ of 2"), expected);
}

TEST(Align4c, ThreadCountsGiveTheSameBytesAndThePerSectionValues) {
    ct_test::WorkDir dir("dwthr");
    const int n = 40;
    const std::string in = dir.file("w.lv"), map = dir.file("map.txt");
    runs::writeImage(in, n, n, 5, 2, {525, 605}, pattern);
    // A turn, a stretch and an uneven residual.
    Matrix ref = points({{5, 6}, {33, 4}, {20, 20}, {8, 31}, {34, 35}, {14, 12}, {27, 27}});
    Matrix warped(2, ref.cols());
    for (Eigen::Index k = 0; k < ref.cols(); ++k) {
        const double y = ref(0, k), x = ref(1, k);
        // The sine and cosine terms keep the landmarks from fitting any affine transform exactly,
        // so the residual warp has work to do. The landmark (5, 6) moves to a first coordinate of
        // 5.1 + 0.3 - 0.7 + 0.29, about 4.99.
        warped(0, k) = 1.02 * y + 0.05 * x - 0.7 + 0.3 * std::sin(0.3 * x);
        warped(1, k) = -0.04 * y + 0.98 * x + 1.1 + 0.2 * std::cos(0.2 * y);
    }
    runs::writeMap(map, 525, n, 65, {605}, {ref}, {warped});
    std::string bytes[2];
    const char* threads[2] = {"1", "15"};
    for (int i = 0; i < 2; ++i) {
        dir.setenv("OMP_NUM_THREADS", threads[i]);
        const std::string out = dir.file(std::string("t") + threads[i] + ".lv");
        const runs::Run r = runs::driver(dir, {"align4c", in, out, map, "0", "0", "-", "-diag"});
        ASSERT_EQ(r.status, 0) << r.out;
        bytes[i] = slurp(out);
    }
    // Two unreadable outputs would both be empty and pass as equal, so this has to hold before the
    // comparison.
    ASSERT_FALSE(bytes[0].empty());
    // Written as a plain truth test so that a failure does not print two whole binary images.
    EXPECT_TRUE(bytes[0] == bytes[1]);

    // With one thread the diagnostic files hold the last section's
    // positions and values; a per-section evaluation gives every pixel.
    dir.setenv("OMP_NUM_THREADS", "1");
    // The loop ended with the 15-thread run, whose diagnostic files lie in the folder. This run
    // writes them again on one thread, together with t1.lv.
    ASSERT_EQ(
        runs::driver(dir, {"align4c", in, dir.file("t1.lv"), map, "0", "0", "-", "-diag"}).status,
        0);
    math::MatlabFile diag;
    // All three files are read into the same object, and X, Y and V are looked up there after the
    // loop. Without scipy only the independent reader is left out; matread is still tested.
    for (const char* name : {"X.mat", "Y.mat", "V.mat"}) {
        ASSERT_TRUE(math::matread(dir.file(name).c_str(), diag)) << name;
        if (!regtest::haveScipy()) continue;
        const std::string log = dir.file("matfile_check.log");
        std::remove(log.c_str());
        ASSERT_EQ(
            ct_test::run_program({"/usr/bin/python3", MATFILE_CHECK, "load", dir.file(name)}, log),
            0);
        const std::string loaded = ct_test::read_file(log);
        // V is stored as the 40 x 40 image, while X and Y are single rows of 40 * 40 = 1600
        // positions.
        const std::string shape =
            name[0] == 'V' ? "V f 40x40 " : std::string(1, name[0]) + " f 1x1600 ";
        EXPECT_EQ(loaded.rfind(shape, 0), 0u) << loaded.substr(0, 80);
    }
    ASSERT_EQ(diag.vectorD.at("X").size(), n * n);
    ASSERT_EQ(diag.matrixD.at("V").rows(), n);
    const Matrix X = diag.vectorD.at("X").transpose(), Y = diag.vectorD.at("Y").transpose();
    const Matrix V = diag.matrixD.at("V");
    // X in the third place only fills the argument for the values. The call to f below passes the
    // pixel values themselves, so one triangulation of the positions can serve any section.
    const math::SIFunc f = math::scatteredInterpolant(X, Y, X, "natural", "linear");
    Matrix U0(1, n * n), U1(1, n * n);
    // The query points are the output pixels row by row: k = 85 is row 2, column 5 when n = 40.
    for (int k = 0; k < n * n; ++k) U0(0, k) = k / n, U1(0, k) = k % n;
    const Matrix values = Eigen::Map<const Matrix>(V.data(), 1, n * n);
    const math::Vector expected = f(U0, U1, values);
    const runs::ImageRead got = runs::readImage(dir.file("t1.lv"));
    const std::vector<float>& last = got.sections.back();
    const runs::ImageRead input = runs::readImage(in);
    for (int k = 0; k < n * n; ++k) {
        // Shows that element k of V is pixel k of the last input section, which the flat view of V
        // used for the expected values relies on. The output must then equal that evaluation
        // exactly once it is rounded to float.
        ASSERT_EQ(V.data()[k], input.sections.back()[size_t(k)]);
        ASSERT_EQ(last[size_t(k)], float(expected(k))) << "pixel " << k;
    }
}

TEST(Align4c, RefusedInputLeavesNoOutput) {
    ct_test::WorkDir dir("dwbad");
    const int n = 20;
    const std::string in = dir.file("in.lv"), oblong = dir.file("oblong.lv");
    runs::writeImage(in, n, n, 1, 1, {525, 605}, pattern);
    runs::writeImage(oblong, n, n - 4, 1, 1, {525, 605}, pattern);
    const std::string good = dir.file("good.txt"), empty = dir.file("empty.txt"),
                      two = dir.file("two.txt"), line = dir.file("line.txt");
    runs::writeMap(good, 525, n, 65, {605}, {spread(n)}, {spread(n)});
    ct_test::write_file(empty, "");
    runs::writeMap(two, 525, n, 65, {605}, {spread(n).leftCols(2)}, {spread(n).leftCols(2)});
    // Only the reference points lie on a line; the warped ones do not. Four pairs are enough in
    // number, so the refusal must come from their position.
    const Matrix onLine = points({{2, 2}, {5, 5}, {9, 9}, {14, 14}});
    runs::writeMap(line, 525, n, 65, {605}, {onLine}, {spread(n).leftCols(4)});
    // The output gets a folder of its own, so the listing shows just what a run leaves there and
    // not the test's inputs.
    mkdir(dir.file("outs").c_str(), 0755);
    const std::string out = dir.file("outs/out.lv"), missing = dir.file("gone.lv");
    struct Case {
        std::string input, map, output;
        // 1 when the input image cannot be opened, 2 for the other refusals in this table.
        int status;
        std::string printed;
    } cases[] = {
        {in, empty, out, 2, "align4c: map file \"" + empty + "\" holds no warp record\n"},
        {in, dir.file("nomap.txt"), out, 2,
         "align4c: map file \"" + dir.file("nomap.txt") + "\" holds no warp record\n"},
        {in, two, out, 2,
         "align4c: wavelength 605 has 2 usable landmark pairs; 3 not on one line are needed\n"},
        {in, line, out, 2,
         "align4c: wavelength 605 has 4 usable landmark pairs; 3 not on one line are needed\n"},
        {missing, good, out, 1, "Could not open \"" + missing + "\" for reading\n\n"},
        {oblong, good, out, 2, "Calibration File not Square (20, 16)\n"},
        {in, good, dir.file("nofolder/out.lv"), 2,
         "align4c: LVImgCreate failed: Unable to find directory/folder\n"},
    };
    for (const Case& c : cases) {
        // Written anew for each case, also for the one whose output path points to a folder that
        // does not exist, so the checks below hold for every row.
        ct_test::write_file(out, "older image\n");
        const runs::Run r = runs::driver(dir, {"align4c", c.input, c.output, c.map, "0", "0", "-"});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.printed)) << r.out;
        EXPECT_EQ(ct_test::read_file(out), "older image\n");
        EXPECT_EQ(listing(dir.file("outs")), std::vector<std::string>{"out.lv"});
    }
    // The good map replaces the older file whole.
    ASSERT_EQ(runs::driver(dir, {"align4c", in, out, good, "0", "0", "-"}).status, 0);
    EXPECT_EQ(runs::readImage(out).info.numCols, n);
    EXPECT_EQ(listing(dir.file("outs")), std::vector<std::string>{"out.lv"});
}

TEST(Align4c, UnwritableFolderKeepsTheOlderImage) {
    // Root passes over the permission bits, so the refusal can only be seen from a process without
    // that privilege.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user";
    const std::string shared = ct_test::make_shared_folder("dwlock");
    const int n = 16;
    const std::string in = shared + "/in.lv", map = shared + "/map.txt";
    const std::string locked = shared + "/locked", out = locked + "/out.lv";
    runs::writeImage(in, n, n, 1, 1, {525, 605}, pattern);
    runs::writeMap(map, 525, n, 65, {605}, {spread(n)}, {spread(n)});
    // The other user must be able to read both inputs whatever umask they were created under.
    chmod(in.c_str(), 0644);
    chmod(map.c_str(), 0644);
    mkdir(locked.c_str(), 0755);
    ct_test::write_file(out, "older image\n");
    // The older image itself is writable by everyone and only its folder is closed. The refusal
    // therefore comes from the folder, where the other user cannot create a file.
    chmod(out.c_str(), 0666);
    const std::string logs = shared + "/logs", log = logs + "/run.log";
    mkdir(logs.c_str(), 0777);
    // The mode given to mkdir is cut by the umask. Setting it again makes sure that the
    // unprivileged process can create its log here.
    chmod(logs.c_str(), 0777);
    const int status = ct_test::run_unprivileged([&] {
        return ct_test::run_program({REG_DRIVER, "align4c", in, out, map, "0", "0", "-"}, log);
    });
    const std::string text = ct_test::read_file(log);
    // The checks from here on are EXPECT and not ASSERT, so a failure still reaches the line that
    // removes the shared folder.
    EXPECT_EQ(status, 2) << text;
    EXPECT_TRUE(contains(text, "align4c: LVImgCreate failed: Unable to obtain read/write access\n"))
        << text;
    EXPECT_EQ(ct_test::read_file(out), "older image\n");
    EXPECT_EQ(listing(locked), std::vector<std::string>{"out.lv"});
    ct_test::remove_tree(shared);
}

namespace {

// A refused input, a full disk and a kill leave an earlier image as it was;
// the next complete run replaces it.
TEST(Align4c, UnfinishedRunsKeepTheOlderImage) {
    ct_test::WorkDir dir("dwkeep");
    const int n = 20;
    const std::string in = dir.file("in.lv"), map = dir.file("map.txt"), out = dir.file("out.lv"),
                      reference = dir.file("reference.lv");
    runs::writeImage(in, n, n, 2, 1, {525, 605}, pattern);
    runs::writeMap(map, 525, n, 65, {605}, {spread(n)}, {spread(n)});
    auto args = [&](const std::string& input, const std::string& output) {
        return std::vector<std::string>{"align4c", input, output, map, "0", "0", "-"};
    };
    auto plain = [&](const std::vector<std::string>& a) {
        // The argument list is captured by value because the returned function runs after plain
        // has ended, when a reference to a temporary list would be dangling.
        return [&, a] { return tool_test::run(dir.path(), REG_DRIVER, a); };
    };
    // A complete run to another path gives the size of a finished output, from which the size
    // limit below is taken.
    ASSERT_EQ(plain(args(in, reference))().status, 0);
    struct stat st {};
    ASSERT_EQ(stat(reference.c_str(), &st), 0);
    tool_test::expect_earlier_output_kept(
        out,
        {
            {"input refused", plain(args(dir.file("gone.lv"), out)), 1},
            {"file system full",
             [&] {
                 // The limit is 256 bytes short of a finished file, so the run fails only after
                 // nearly all of the output could be written.
                 return tool_test::with_file_size_limit(size_t(st.st_size) - 256,
                                                        plain(args(in, out)));
             },
             2},
            {"SIGKILL",
             [&] {
                 // SIGKILL cannot be caught, so no clean-up code of the driver can run. The older
                 // image survives only if the unfinished output never took its place.
                 return tool_test::signal_at_point(dir.path(), REG_DRIVER, args(in, out),
                                                   "output open", SIGKILL);
             },
             -1, true},
        },
        plain(args(in, out)));
}

}  // namespace
