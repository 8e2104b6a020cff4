// DorvinReconstruction run as a child: command line, images against numpy
// references and the analytic spots, selection and failures, bad input,
// cancel and the progress updates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine_child.hpp"
#include "imwin/imfile.h"
#include "localization/table.hpp"
#include "tool_test.hpp"

namespace {

using engine_child::contains;
using engine_child::Result;

// Handed to the child-run helpers, so each test starts this program as its own process and judges
// it from outside: by exit code, log text, status file and output image.
const char kName[] = "DorvinReconstruction";

// Puts the program name in front of a test's arguments; the Result carries the exit code and the
// captured log.
Result run(const ct_test::WorkDir& dir, const std::vector<std::string>& args) {
    return engine_child::run(dir, kName, args);
}

// The pixel size here is in micrometres while row() takes nm. With the default 0.1, header(20) is
// a square camera of 2000 nm, and a row at 1000 nm lies at camera pixel 10.
localization::TableHeader header(int pixels, double pixelSizeUm = 0.1) {
    localization::TableHeader h;
    h.image = "movie.dv";
    h.wavelength = 660;
    h.pixelSizeX = h.pixelSizeY = pixelSizeUm;
    h.nPixelsX = h.nPixelsY = pixels;
    return h;
}

// Returns void because the ASSERT macros need that. A fatal failure leaves only this helper, so
// the calling test goes on with its next line. The file is closed before returning, which flushes
// the rows to disk before a child opens the table.
void writeTable(const std::string& path, const localization::TableHeader& h,
                const std::vector<localization::TableRow>& rows) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    ASSERT_TRUE(localization::writeLocalizationTable(f, h, rows));
    std::fclose(f);
}

// Takes y before x, in nm, the reverse of the usual order. One precision serves both axes, so a
// spot made from it is round.
localization::TableRow row(double yNm, double xNm, double precisionNm, int frame = 0) {
    localization::TableRow r;
    r.startFrame = frame;
    r.y = yNm;
    r.x = xNm;
    r.yPrecision = r.xPrecision = precisionNm;
    r.photons = 1000;
    r.backgroundPhotons = 10;
    return r;
}

// The image as the file tells it: min, max, mean and scale are copied from the header and not
// computed, so a test can compare them with its own sums over pixels.
struct Image {
    int nx = 0, ny = 0;
    float dx = 0, dy = 0, dz = 0, wavelength = 0, min = 0, max = 0, mean = 0;
    float scale[4] = {};
    std::vector<float> pixels;
    // Row-major with nx values a row. The row is widened before the multiplication, and the
    // indices are not checked, so callers must stay inside ny x nx.
    double at(int r, int c) const { return pixels[std::size_t(r) * nx + c]; }
};

// Works on stream 7 throughout, so only one image can be open at a time. Returns false when the
// file can't be opened, holds more than one section or can't be read.
bool readImage(const std::string& path, Image& image) {
    if (IMOpen(7, path.c_str(), "ro") != 0) return false;
    int nz = 0, nw = 0, nt = 0, order = 0;
    IMRtXY(7, &image.nx, &image.ny);
    IMRtZWT(7, &nz, &nw, &nt, &order);
    IMRtDel2(7, &image.dx, &image.dy, &image.dz);
    IMRtWav2(7, 0, &image.wavelength);
    IMRtWavMMM(7, 0, &image.min, &image.max, &image.mean);
    IMRtScl2(7, 0, &image.scale[0], &image.scale[1], &image.scale[2], &image.scale[3]);
    image.pixels.resize(std::size_t(image.nx) * image.ny);
    // The section count is tested first, so the position 0, 0, 0 is known to be the only one. The
    // outcome is kept in a variable so that the stream is closed on failure too and number 7 is
    // free for the next call.
    const bool ok =
        nz * nw * nt == 1 && IMPosnZWT(7, 0, 0, 0) == 0 && IMRdSec(7, image.pixels.data()) == 0;
    IMClose(7);
    return ok;
}

// Renders the same table in Python and compares it with the program's image; the printed figures
// are then picked out with field(). The log is named after the mode, so two modes in one directory
// keep separate reports. A failed script is recorded with EXPECT, since ASSERT can't be used in a
// function that returns a value.
std::string referenceReport(const ct_test::WorkDir& dir, const std::string& table,
                            const std::string& image, const char* mode, const char* gain,
                            const char* pixel) {
    const std::string log = dir.file(std::string("reference-") + mode);
    const int code = ct_test::run_program(
        {"/usr/bin/python3", PY_RENDER, table, image, mode, gain, pixel, PY_IMAGE}, log);
    const std::string text = ct_test::read_file(log);
    EXPECT_EQ(code, 0) << text;
    return text;
}

// The blank after the key keeps "max" from matching "maxdiff". In "max 0.5" the number is read
// from offset 3 + 1. A missing key gives NAN, which compares false with any number, so the
// caller's EXPECT_EQ or EXPECT_LE fails instead of passing unnoticed.
double field(const std::string& report, const std::string& key) {
    const std::size_t at = report.find(key + " ");
    return at == std::string::npos ? NAN
                                   : std::strtod(report.c_str() + at + key.size() + 1, nullptr);
}

TEST(RenderingCommandLine, OptionsChecksAndTheirEcho) {
    ct_test::WorkDir dir("rcl");
    const std::string in = dir.file("in.txt"), out = dir.file("out.dv");
    writeTable(in, header(20), {row(1000, 1000, 10), row(500, 700, 10)});
    // Builds the longest accepted command line: 5 words here, 19 from the first loop, the status
    // path, then 4 more, 29 in all.
    std::vector<std::string> longest = {in, out, "-HistogramReconMode", "-CombineTracks",
                                        "-PlotFiducials"};
    for (const char* pair : {"-X", "0:19", "-Y", "0:19", "-T", "0:10", "-TeskarPixelSize", "20",
                             "-MaxPositionError", "50", "-MinPlotSigma", "1", "-MinNumTimeOn", "1",
                             "-MaxNumTimeOn", "9", "-ImageGain", "2", "-statusFile"})
        longest.push_back(pair);
    longest.push_back(dir.file("status"));
    // Repeating -X and -Y with the same ranges adds words without changing the selection, and
    // shows that an option may be given twice.
    for (const char* pair : {"-X", "0:19", "-Y", "0:19"}) longest.push_back(pair);  // 29 words
    // Copied before the extra word is added, so the two lists differ by exactly one word and pin
    // the limit between 29 and 30.
    std::vector<std::string> tooMany = longest;
    tooMany.push_back("-PlotFiducials");
    // shown is a piece of text that must occur somewhere in the log, not the whole log.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* shown;
    };
    // The range cases pin how partial input is echoed. In ":50" the empty start is skipped, so 50
    // becomes the start and the end stays -1; the run still succeeds because an incomplete region
    // falls back to the whole camera. "5:5" is echoed as "(all)" yet ends with code 1.
    const Case cases[] = {
        {"lone help", {"-help"}, 0, "\t\t[ -ImageGain value ]\n"},
        {"bare word", {in, out, "word"}, 1, "usage: "},
        {"help among options", {in, out, "-help"}, 1, "usage: "},
        {"valued option last", {in, out, "-ImageGain"}, 1, "usage: "},
        {"gain nan",
         {in, out, "-ImageGain", "nan"},
         1,
         "ImageGain value should be positive number."},
        {"pixel 0",
         {in, out, "-TeskarPixelSize", "0"},
         1,
         "TeskarPixelSize value should be positive number."},
        {"infinite pixel",
         {in, out, "-TeskarPixelSize", "inf"},
         1,
         "TeskarPixelSize value should be positive number."},
        {"gain past the double range",
         {in, out, "-ImageGain", "1e999"},
         1,
         "ImageGain value should be positive number."},
        {"error negative",
         {in, out, "-MaxPositionError", "-1"},
         1,
         "MaxPositionError value should be positive."},
        {"sigma text",
         {in, out, "-MinPlotSigma", "x"},
         1,
         "MinPlotSigma value should be positive number."},
        {"time on 0",
         {in, out, "-MinNumTimeOn", "0"},
         1,
         "MinNumTimeOn value should be positive integer number."},
        {"max time on 0",
         {in, out, "-MaxNumTimeOn", "0"},
         1,
         "MaxNumTimeOn value should be positive integer number."},
        {"29 words", longest, 0, "\t\t   Max Molecule Duration 9 frames.\n"},
        {"30 words", tooMany, 1, "usage: "},
        {"defaults", {in, out}, 0, "  Options: X -1:-1, Y -1:-1, T: -1:-1 (all)\n"},
        {"T start only", {in, out, "-T", "100"}, 1, "  Options: X -1:-1, Y -1:-1, T: 100:-1 \n"},
        {"X end skipped", {in, out, "-X", ":50"}, 0, "  Options: X 50:-1, Y -1:-1, T: -1:-1 (all)"},
        {"T 5:5", {in, out, "-T", "5:5"}, 1, "T: 5:5 (all)\n"},
        {"method", {in, out, "-HistogramReconMode"}, 0, "  Method:\t\t\t Histogram\n"},
    };
    for (const Case& c : cases) {
        const Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.shown)) << c.name << "\n" << r.log;
        // A usage refusal must come before the run announces itself. The wrong-value cases also
        // exit with 1 but are not held to this, as their shown text differs.
        if (c.code == 1 && std::string(c.shown) == "usage: ") {
            EXPECT_FALSE(contains(r.log, "Starting")) << c.name;
        }
    }
}

TEST(RenderingImages, HistogramAndGaussianMatchNumpyReferences) {
    ct_test::WorkDir dir("rref");
    const std::string in = dir.file("in.txt");
    // A fixed seed repeats the same rows on each run with a given library. The comparison doesn't
    // rest on the particular values, since both renderers read the same table.
    std::mt19937 rng(5);
    // Positions stay below 200 nm on a camera 300 nm wide. The last camera pixel is left empty, so
    // no row can round past the far edge and the count of 440 plotted rows holds.
    std::uniform_real_distribution<double> pos(0.0, 3.0 * 100 - 100.0), precision(0.3, 60.0);
    std::vector<localization::TableRow> rows;
    for (int i = 0; i < 400; ++i) rows.push_back(row(pos(rng), pos(rng), precision(rng)));
    // 40 equal rows fall on one output pixel, so contributions must add up there; a renderer that
    // merely marked pixels would lose them.
    for (int i = 0; i < 40; ++i) rows.push_back(row(150.3, 150.3, 8.0));  // a crowded pixel
    writeTable(in, header(3, 0.1), rows);

    for (const char* mode : {"histogram", "gaussian"}) {
        const std::string out = dir.file(std::string(mode) + ".dv");
        // 7 nm doesn't divide the 100 nm camera pixel, so the rounding of size and position is
        // exercised. Gain 1 keeps the histogram in whole counts, while gain 3 shows that the
        // Gaussian image is scaled.
        std::vector<std::string> args = {
            in, out, "-ImageGain", mode[0] == 'h' ? "1" : "3", "-TeskarPixelSize", "7"};
        if (mode[0] == 'h') args.push_back("-HistogramReconMode");
        const Result r = run(dir, args);
        ASSERT_EQ(r.code, 0) << r.log;
        EXPECT_TRUE(contains(r.log, "Plotting 440 of 440 localizations\n")) << r.log;
        const std::string report =
            referenceReport(dir, in, out, mode, mode[0] == 'h' ? "1" : "3", "7");
        // Histogram values are small whole numbers, which float holds exactly, so no tolerance is
        // allowed and the sum must equal the 400 + 40 rows. Gaussian values are rounded, so their
        // largest difference is measured against the image's peak.
        if (mode[0] == 'h') {
            EXPECT_EQ(field(report, "maxdiff"), 0.0) << report;
            EXPECT_EQ(field(report, "sum"), 440.0) << report;
        } else {
            EXPECT_LE(field(report, "maxdiff"), 1e-6 * field(report, "max")) << report;
        }
    }
}

TEST(RenderingImages, IsolatedSpotsAndTheImageHeader) {
    ct_test::WorkDir dir("rspot");
    const std::string in = dir.file("in.txt"), out = dir.file("out.dv");
    // Spots 1.5 um apart on a 64 x 48 camera of 100 nm.
    struct Spot {
        double y, x, sigma;
    };
    // Each spot lies at least 55 output pixels from the border, so the 45-pixel windows below stay
    // inside the image.
    const std::vector<Spot> spots = {{1000, 1000, 25.4},
                                     {1013, 2507, 12.0},
                                     {3020, 1500, 40.2},
                                     {3000, 4000.7, 5.0},
                                     {1500, 5000, 30.9}};
    std::vector<localization::TableRow> rows;
    for (const Spot& s : spots) rows.push_back(row(s.y, s.x, s.sigma));
    auto h = header(64);
    // A camera that isn't square makes a swap of rows and columns show up in the size checks: 64 x
    // 100 nm / 10 nm = 640 columns and 48 x 100 / 10 = 480 rows.
    h.nPixelsY = 48;
    writeTable(in, h, rows);
    const Result r = run(dir, {in, out, "-ImageGain", "4"});
    ASSERT_EQ(r.code, 0) << r.log;
    Image image;
    ASSERT_TRUE(readImage(out, image));
    ASSERT_EQ(image.nx, 640);
    ASSERT_EQ(image.ny, 480);
    // The header gives the pixel size in micrometres, so the default 10 nm appears as 0.01.
    EXPECT_FLOAT_EQ(image.dx, 0.01f);
    EXPECT_FLOAT_EQ(image.dy, 0.01f);
    EXPECT_FLOAT_EQ(image.dz, 0.01f);
    EXPECT_EQ(image.wavelength, 660.0f);
    // The statistics are summed in double over the 307200 pixels and narrowed to float only for
    // comparison with the header.
    double sum = 0, sumSq = 0, vmax = 0;
    for (float v : image.pixels) {
        sum += v;
        vmax = std::max<double>(vmax, v);
    }
    const double mean = sum / double(image.pixels.size());
    for (float v : image.pixels) sumSq += (v - mean) * (v - mean);
    // Divides by n - 1, the sample deviation. It can only follow the first loop, which supplies
    // the mean.
    const double sd = std::sqrt(sumSq / double(image.pixels.size() - 1));
    EXPECT_FLOAT_EQ(image.mean, float(mean));
    EXPECT_FLOAT_EQ(image.max, float(vmax));
    // Most pixels are reached by no kernel, so the minimum is exactly zero.
    EXPECT_EQ(image.min, 0.0f);
    EXPECT_EQ(image.scale[0], 0.0f);
    // The upper scale limit follows from the mean and deviation of the whole image, not from its
    // maximum. The tolerance is relative because both values are small for an image that is mostly
    // zero.
    EXPECT_NEAR(image.scale[1], 4 * mean + 10 * sd, 1e-4 * (4 * mean + 10 * sd));
    EXPECT_EQ(image.scale[2], 1.0f);
    EXPECT_EQ(image.scale[3], 0.0f);

    for (const Spot& s : spots) {
        // Kernel of the sigma rounded down to whole nm.
        const double sigma = std::floor(s.sigma), cy = s.y / 10, cx = s.x / 10;
        double total = 0, my = 0, mx = 0, vy = 0, vx = 0;
        // A window of 91 x 91 pixels takes in the whole kernel, and the neighbouring spots, about
        // 150 pixels away, stay out of it.
        const int reach = 45;
        // First pass: the total and the intensity-weighted sums of row and column.
        for (int rr = int(cy) - reach; rr <= int(cy) + reach; ++rr)
            for (int cc = int(cx) - reach; cc <= int(cx) + reach; ++cc) {
                const double v = image.at(rr, cc);
                total += v;
                my += v * rr;
                mx += v * cc;
            }
        // The centre must be final before the second pass, which measures the spread around it.
        my /= total;
        mx /= total;
        for (int rr = int(cy) - reach; rr <= int(cy) + reach; ++rr)
            for (int cc = int(cx) - reach; cc <= int(cx) + reach; ++cc) {
                const double v = image.at(rr, cc);
                vy += v * (rr - my) * (rr - my);
                vx += v * (cc - mx) * (cc - mx);
            }
        // A kernel sums to 1, so each spot holds exactly the gain of 4 whatever its width.
        EXPECT_NEAR(total, 4.0, 1e-5) << s.x;
        // A kernel is centred on a whole pixel, so the centre may be off by up to half a pixel:
        // 101.3 is drawn at 101, which is 0.3 away.
        EXPECT_LE(std::abs(my - cy), 0.5) << s.x;
        EXPECT_LE(std::abs(mx - cx), 0.5) << s.x;
        const double expected = sigma * sigma / 100.0;  // output pixels squared
        // For 25 nm the expected variance is 625 / 100 = 6.25 pixels squared. A kernel narrower
        // than one pixel is too coarsely drawn for this comparison, so the 5 nm spot is judged by
        // its centre pixel, which must exceed 0.9 * 4 * 0.15 = 0.54.
        if (sigma >= 10) {
            EXPECT_NEAR(vy / total, expected, 0.01 * expected) << s.x;
            EXPECT_NEAR(vx / total, expected, 0.01 * expected) << s.x;
        } else {
            // Narrower than a pixel and a half: most of it in the centre pixel.
            EXPECT_GT(image.at(int(std::floor(cy + 0.5)), int(std::floor(cx + 0.5))),
                      0.9 * 4 * 0.15);
        }
    }
}

TEST(RenderingSelection, KernelsRegionsAndFailures) {
    ct_test::WorkDir dir("rsel");
    const std::string in = dir.file("in.txt"), out = dir.file("out.dv");
    // Footprint of one spot: nonzero pixels.
    auto footprint = [&](double precisionNm, std::vector<std::string> extra, int& count,
                         double& peak) {
        // Writes a fresh table on each call, so tables written later in this test must come after
        // the last footprint.
        writeTable(in, header(20), {row(1000, 1000, precisionNm)});
        // Gain 1 makes the peak equal to the centre value of the kernel itself.
        std::vector<std::string> args = {in, out, "-ImageGain", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(dir, args);
        // Inside the lambda a failed ASSERT leaves only the lambda, so count and peak then keep
        // the values of the call before.
        ASSERT_EQ(r.code, 0) << r.log;
        Image image;
        ASSERT_TRUE(readImage(out, image));
        count = 0;
        peak = 0;
        for (float v : image.pixels) {
            count += v > 0;
            peak = std::max<double>(peak, v);
        }
    };
    int count = 0;
    double peak = 0;
    footprint(100.0, {}, count, peak);
    // Four sigmas of 100 nm make 40 pixels on each side of the centre, so 2 * 40 + 1 = 81 a side.
    // The spot sits at pixel 100 of 200, so nothing is cut off at the border.
    EXPECT_EQ(count, 81 * 81);  // N = 40 at 10 nm
    footprint(0.4, {}, count, peak);
    // 0.4 nm is raised to the smallest kernel. At 1 nm the next pixel is ten sigmas away and gets
    // practically nothing, so the centre holds the full sum of 1.
    EXPECT_NEAR(peak, 1.0, 1e-12);  // the kernel of 1 nm: one pixel
    footprint(25.4, {}, count, peak);
    // 25 nm is 2.5 output pixels, which gives about 0.0255.
    const double p25 = 1.0 / (2 * M_PI * 2.5 * 2.5);  // centre of the 25 nm kernel, about
    EXPECT_NEAR(peak, p25, 0.01 * p25);
    // The option raises the 0.4 nm spot to 25.9, which is then rounded down to the same 25 nm
    // kernel as the 25.4 nm spot above.
    footprint(0.4, {"-MinPlotSigma", "25.9"}, count, peak);
    EXPECT_NEAR(peak, p25, 0.01 * p25);

    // -X alone is replaced by the whole image; -X and -Y crop.
    writeTable(in, header(20), {row(1000, 1000, 5), row(500, 500, 5)});
    Result r = run(dir, {in, out, "-X", "10:50"});
    ASSERT_EQ(r.code, 0) << r.log;
    Image image;
    ASSERT_TRUE(readImage(out, image));
    EXPECT_EQ(image.nx, 200);
    EXPECT_EQ(image.ny, 200);
    // Ranges include both ends and are cut at the camera border: X becomes 10..19 and Y is 5..14,
    // ten camera pixels each, so 100 output pixels a side. The spot at camera column 5 falls
    // outside X and isn't plotted.
    r = run(dir, {in, out, "-X", "10:50", "-Y", "5:14"});
    ASSERT_EQ(r.code, 0) << r.log;
    ASSERT_TRUE(readImage(out, image));
    EXPECT_EQ(image.nx, 100);
    EXPECT_EQ(image.ny, 100);
    EXPECT_TRUE(contains(r.log, "Plotting 1 of 2 localizations")) << r.log;

    // Coarser output (200 nm of 100 nm): y = y0 is in, y = y1 rounds to row
    // H and is dropped.
    writeTable(in, header(4), {row(0, 100, 5), row(300, 100, 5), row(200, 100, 5)});
    r = run(dir, {in, out, "-TeskarPixelSize", "200", "-HistogramReconMode", "-ImageGain", "1"});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(contains(r.log, "Plotting 2 of 3 localizations")) << r.log;
    ASSERT_TRUE(readImage(out, image));
    ASSERT_EQ(image.ny, 2);
    EXPECT_EQ(image.at(0, 1), 1.0f);
    EXPECT_EQ(image.at(1, 1), 1.0f);

    // Two rows in frames 0 and 1 without a track column: each counts as on for one frame, and
    // there is nothing to combine.
    const std::string untracked =
        "#WAVELENGTH 660\n#N_PIXELS_X 20\n#N_PIXELS_Y 20\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n"
        "#UNITS nm\n##\n0 0 1000 5 1000 5 900\n1 0 1010 5 1000 5 900\n";
    // The last column is the track: two rows belong to track 3 and one to track 4. Asking for two
    // frames on therefore keeps 2 of 3, and combining leaves one entry per track. Track 3 is also
    // listed as a fiducial, and the "x" in that list is reported without failing the run.
    const std::string tracked =
        "#WAVELENGTH 660\n#N_PIXELS_X 20\n#N_PIXELS_Y 20\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n"
        "#UNITS nm\n#FIDUCIAL_TRACKS 3, 7,x 12\n##\n"
        "0 0 1000 5 1000 5 900 10 3\n1 0 1010 5 1000 5 900 10 3\n2 0 500 5 500 5 900 10 4\n";
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::string> options;
        int code;
        std::string shown;
    };
    // Shared by the failures reported from the reconstruction step; the last two size failures are
    // expected without it.
    const std::string prefix = "DorvinReconstruction :: reconstructSuperResolutionImage :: ";
    // The size cases follow from the 2000 nm camera: at 5000 nm a side is 0.4 pixels and rounds to
    // none, and at 0.03 nm it is about 66667 pixels and is refused before any rendering.
    const Case cases[] = {
        {"untracked, time on 1",
         untracked,
         {"-MinNumTimeOn", "2"},
         1,
         prefix + "no satisfactory molecule selected for image reconstruction\n"},
        {"untracked, combining changes nothing",
         untracked,
         {"-CombineTracks"},
         0,
         "Plotting 2 of 2 localizations"},
        {"tracked, time on by track",
         tracked,
         {"-MinNumTimeOn", "2"},
         0,
         "Plotting 2 of 3 localizations"},
        {"tracked, combined", tracked, {"-CombineTracks"}, 0, "Plotting 2 of 2 localizations"},
        {"fiducials shown beyond the limit",
         tracked,
         {"-MaxNumTimeOn", "1", "-PlotFiducials"},
         0,
         "Plotting 3 of 3 localizations"},
        {"fiducial list", tracked, {}, 0, "invalid FIDUCIAL_TRACK \"x\"\n"},
        {"frames", tracked, {"-T", "1:2"}, 0, "Plotting 2 of 3 localizations"},
        {"no wavelength",
         "#N_PIXELS_X 20\n#N_PIXELS_Y 20\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n##\n"
         "0 0 1 1 1 1 9\n",
         {},
         1,
         prefix + "invalid header\n"},
        {"no rows",
         "#WAVELENGTH 660\n#N_PIXELS_X 20\n#N_PIXELS_Y 20\n#PIXEL_SIZE_X 0.1\n"
         "#PIXEL_SIZE_Y 0.1\n##\n",
         {},
         1,
         prefix + "collectionTrackInfoEntity is empty\n"},
        {"one pixel wide",
         untracked,
         {"-X", "5:5", "-Y", "0:10"},
         1,
         prefix + "invalid image cropping size\n"},
        {"rounds to no pixel",
         untracked,
         {"-TeskarPixelSize", "5000"},
         1,
         "Invalid Image Cropping Size. Reconstruction Terminated"},
        {"too large",
         untracked,
         {"-TeskarPixelSize", "0.03"},
         1,
         "Super-Resolution Image Is Too Large. Increase Output Pixel Size.\n"
         "Reconstruction Terminated"},
    };
    for (const Case& c : cases) {
        ct_test::write_file(in, c.table);
        std::vector<std::string> args = {in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run(dir, args);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.shown)) << c.name << "\n" << r.log;
    }
}

// At 0.04 nm a side is 50000 pixels, which still passes the size check that refuses 0.03, so the
// run gets as far as allocating 2.5 billion pixels.
TEST(RenderingSelection, AGridThatCannotBeHeldTakesTheMemoryPath) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
    ct_test::WorkDir dir("rmem");
    const std::string in = dir.file("in.txt"), out = dir.file("out.dv");
    const std::string untracked =
        "#WAVELENGTH 660\n#N_PIXELS_X 20\n#N_PIXELS_Y 20\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n"
        "#UNITS nm\n##\n0 0 1000 5 1000 5 900\n1 0 1010 5 1000 5 900\n";
    ct_test::write_file(in, untracked);
    const std::string log = dir.file("memory.log");
    // The limit, about 2 GB of address space, is set in a shell so that it binds the child and not
    // the test process. exec replaces the shell, so the exit code is the program's own. One BLAS
    // thread keeps the library's buffers from using up the limit first.
    const int code = ct_test::run_program(
        {"/bin/sh", "-c",
         "ulimit -v 2000000; OPENBLAS_NUM_THREADS=1 exec " + engine_child::program(kName) + " " +
             in + " " + out + " -TeskarPixelSize 0.04"},
        log);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(contains(ct_test::read_file(log),
                         "DorvinReconstruction :: failed memory allocation\n"
                         "Failure In Memory Allocation. Reconstruction "
                         "Terminated"))
        << ct_test::read_file(log);
}

TEST(RenderingBadInput, MessagesAndTheOlderOutputStays) {
    ct_test::WorkDir dir("rbad");
    const std::string in = dir.file("in.txt"), out = dir.file("out.dv");
    writeTable(in, header(20), {row(1000, 1000, 5)});
    // Stands for an image from an earlier run; its text shows at once whether a failed run touched
    // the path.
    ct_test::write_file(out, "older\n");
    ::mkdir(dir.file("folder").c_str(), 0700);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string shown;
    };
    // A missing file fails on opening, while a folder can be opened for reading but not read,
    // hence two messages. These two cases name the older output itself; the other two point the
    // output elsewhere.
    const Case cases[] = {
        {"missing input",
         {dir.file("none"), out},
         "DorvinReconstruction :: readTrackInfoEntity :: can not open input file.\n"},
        {"folder input",
         {dir.file("folder"), out},
         "DorvinReconstruction :: readTrackInfoEntity :: failed in reading TrackInfoEntity.\n"},
        {"unwritable folder",
         {in, dir.file("missing/out.dv")},
         "DorvinReconstruction :: reconstructSuperResolutionImage :: IMOpen failed\n"},
        {"folder output", {in, dir.file("folder")}, "Error In Opening Output File."},
    };
    for (const Case& c : cases) {
        const Result r = run(dir, c.args);
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_TRUE(contains(r.log, c.shown)) << c.name << "\n" << r.log;
        EXPECT_EQ(ct_test::read_file(out), "older\n") << c.name;
    }
}

// A fifo holds the program inside the reading of its table, so the signal arrives at a known stage
// and not at a moment that depends on speed.
TEST(RenderingCancel, SignalsWhileReading) {
    for (const int signal : {SIGQUIT, SIGSEGV}) {
        ct_test::WorkDir dir("rquit");
        const std::string fifo = dir.file("in.fifo"), out = dir.file("out.dv"),
                          status = dir.file("status"), log = dir.file("quit.log");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ct_test::write_file(out, "older\n");
        const pid_t pid = engine_child::spawn(kName, {fifo, out, "-statusFile", status}, log);
        ASSERT_GT(pid, 0);
        // The text stops in the middle of a header line, and the descriptor stays open, so the
        // reader waits for more instead of seeing the end of the file.
        const int fd = engine_child::feedFifo(fifo, "#WAVELENGTH 660\n#N_PIX");
        ASSERT_GE(fd, 0);
        // The signal may only be sent after the status shows that the run has begun; sent earlier,
        // it could reach a process that has not yet set itself up.
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return contains(ct_test::read_file(status), "Reconstruction starting"); }));
        ::kill(pid, signal);
        // Both signals must end in an ordinary exit with code 1. The fifo is closed only after
        // this, since closing it sooner would end the input and compete with the signal.
        EXPECT_EQ(engine_child::exitCode(pid), 1) << signal;
        ::close(fd);
        // The file holds just the last message, so an update replaces the one before it. The
        // status text is the same for both signals; only the log tells an interruption from a
        // failure.
        EXPECT_EQ(ct_test::read_file(status),
                  "0.00\nDorvin reconstruction was terminated. Output was removed.");
        // "Output was removed" doesn't extend to an earlier image at that path, which must
        // survive.
        EXPECT_EQ(ct_test::read_file(out), "older\n");
        EXPECT_TRUE(contains(ct_test::read_file(log),
                             signal == SIGQUIT
                                 ? "--- Reconstruction was interrupted. Output was removed."
                                 : "--- Reconstruction failed. Output was removed."))
            << ct_test::read_file(log);
    }
}

// A status fifo turns updates that would overwrite each other in a plain file into one stream, so
// their full sequence can be compared.
TEST(RenderingProgress, EveryStatusUpdateInOrder) {
    // A few rows (several thresholds at once) and many.
    for (const int count : {3, 2345}) {
        SCOPED_TRACE(count);
        ct_test::WorkDir dir("rprog");
        const std::string in = dir.file("in.txt"), out = dir.file("out.dv"),
                          status = dir.file("status.fifo");
        std::vector<localization::TableRow> rows;
        // The remainders keep the rows between 100 and 169 nm, well inside the 2000 nm camera,
        // however many there are.
        for (int i = 0; i < count; ++i) rows.push_back(row(100 + i % 50, 100 + i % 70, 5));
        writeTable(in, header(20), rows);
        ASSERT_EQ(::mkfifo(status.c_str(), 0600), 0);
        // Held open for reading, so every update's open finds a reader.
        const int fd = ::open(status.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        const pid_t pid = engine_child::spawn(
            kName, {in, out, "-HistogramReconMode", "-statusFile", status}, dir.file("log"));
        ASSERT_GT(pid, 0);
        std::string stream;
        int code = -1;
        const bool ended = ct_test::wait_until(
            [&] {
                char buffer[4096];
                ssize_t n;
                // Stops at 0, when no writer has the fifo open, and at -1, when it is empty;
                // neither ends the wait. Reading while the child runs also keeps a full fifo from
                // blocking it.
                while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                    stream.append(buffer, size_t(n));
                int wstatus = 0;
                // Without WNOHANG this would block and the fifo would no longer be emptied.
                if (::waitpid(pid, &wstatus, WNOHANG) != pid) return false;
                // The child may have written between the last read and its exit, so the rest is
                // collected once it is known to have ended.
                while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                    stream.append(buffer, size_t(n));
                // A child ended by a signal gives -1, which can't be mistaken for the expected 0.
                code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
                return true;
            },
            std::chrono::seconds(60));
        ::close(fd);
        ASSERT_TRUE(ended);
        EXPECT_EQ(code, 0);
        // Updates carry no line break at their end, so each one joins directly onto the text
        // before it.
        std::string expected = "0.00\nReconstruction starting";
        int threshold = 10, reported = 0;
        char text[128];
        for (int i = 0; i < count; ++i) {
            const int percent = int(double(i + 1) / count * 100.0);
            // The threshold rises by 10 for each report, even when the percentage has jumped
            // further. With 3 rows the percentages are 33, 66 and 100 against thresholds 10, 20
            // and 30, so each row reports once.
            if (percent >= threshold) {
                std::snprintf(text, sizeof text, "%d.00\nProcessed localization %d of %d", percent,
                              i, count);
                expected += text;
                reported = percent;
                threshold += 10;
            }
            // Row 0 and each thousandth row report as well, with the last percentage reported and
            // not the current one: of 2345 rows, row 1000 is at 42 percent but says 40. This comes
            // after the threshold check, so with 3 rows row 0 appears twice, both times with 33.
            if (i % 1000 == 0) {
                std::snprintf(text, sizeof text, "%d.00\nProcessed localization %d of %d", reported,
                              i, count);
                expected += text;
            }
        }
        EXPECT_EQ(stream, expected);
    }
}

// A refused input, a full disk and a kill leave an earlier image as it was;
// the next complete run replaces it. (A cancel takes the input stream's
// lock, which the run holds while it writes: it is shown above, while the
// table is read.)
TEST(RenderingOutput, UnfinishedRunsKeepTheEarlierImage) {
    ct_test::WorkDir dir("rkeep");
    const std::string in = dir.file("in.txt"), out = dir.file("out.dv"),
                      reference = dir.file("reference.dv");
    writeTable(in, header(20), {row(1000, 1000, 5), row(1200, 900, 5)});
    // A complete run to another path supplies the full size of the image, from which the file size
    // limit below is taken.
    ASSERT_EQ(tool_test::run(dir.path(), kName, {in, reference}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(reference.c_str(), &st), 0);
    const std::vector<std::string> args = {in, out};
    // Wraps a run to be started later. The arguments are captured by value because the list passed
    // in may be a temporary that is gone by then.
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir.path(), kName, a); };
    };
    tool_test::expect_earlier_output_kept(
        out,
        {
            {"input refused", plain({dir.file("none"), out}), 1},
            {"file system full",
             [&] { return tool_test::with_file_size_limit(size_t(st.st_size) - 256, plain(args)); },
             1},
            {"SIGKILL",
             [&] {
                 // SIGKILL can't be caught, so no cleanup runs in the program; the earlier image
                 // survives only if it was left alone up to that point. The expected status is -1,
                 // as there is no exit code.
                 return tool_test::signal_at_point(dir.path(), kName, args, "output open", SIGKILL);
             },
             -1, true},
        },
        plain(args));
}

}  // namespace
