// PsfGauge run as a child on generated bead images: command line, bad
// input, the table's form, accuracy against the generator's truth and
// cancel through the status file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bead_images.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "tool_test.hpp"

namespace {

// Starts the engine as a separate process on synthetic images and checks its exit code, messages
// and table. The binary is looked up below the folder named by CT_STAGE, or below the root when
// that is unset. The PsfEngine fixture gives each test a work folder and images with known beads;
// run collects a child's output, while readBack and tableRows parse its table. The accuracy test
// compares positions with the theoretical limit from centreBound, and the cancel test reads
// progress through a FIFO with readSession and signals the child midway.
std::string engine() {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : "") + "/bin/x86_64/PsfGauge";
}

// An empty part is found in every text, so a case that expects "" leaves that stream unchecked.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Result {
    // Stays -1 when the child did not exit normally, for instance after a signal, which keeps such
    // an end apart from the engine's own codes.
    int code = -1;
    std::string out, err;
};

// Runs the engine with standard output and error kept apart.
Result run(const std::string& folder, std::vector<std::string> args) {
    // Numbers the log files, so that several runs in one folder do not overwrite each other's
    // output.
    static int count = 0;
    const std::string base = folder + "/run" + std::to_string(++count);
    Result r;
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        // The pointers refer to e and args, which must stay alive and unchanged until execv; the
        // list has to end with a null pointer.
        std::vector<char*> argv;
        const std::string e = engine();
        argv.push_back(const_cast<char*>(e.c_str()));
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(e.c_str(), argv.data());
        // Reached only when execv fails. _exit ends the child without running the test program's
        // exit handlers or flushing its copied buffers a second time.
        _exit(127);
    }
    const int status = ct_test::wait_child(pid, std::chrono::seconds(120));
    r.code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ct_test::read_file(base + ".out");
    r.err = ct_test::read_file(base + ".err");
    return r;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

const char kUsageHead[] = "pathInputFile pathOutputFile \n       [ -psfSigma value ]\n";

class PsfEngine : public ::testing::Test {
  protected:
    // Each test gets its own fixture object and with it its own WorkDir, which holds the input,
    // the output and the logs.
    ct_test::WorkDir dir{"psf"};
    std::string in() { return dir.file("in.dv"); }
    std::string out() { return dir.file("out.txt"); }

    // A few bright beads on a grid, `frames` time points.
    std::vector<std::vector<beads::Bead>> makeImage(const std::string& path, beads::ImageSpec spec,
                                                    int frames, unsigned seed = 1) {
        // One generator serves both positions and noise across all frames, so the seed alone fixes
        // the whole image and its truth.
        std::mt19937_64 rng(seed);
        std::vector<std::vector<beads::Bead>> truth;
        std::vector<std::vector<float>> pixels;
        for (int t = 0; t < frames; ++t) {
            truth.push_back(beads::gridBeads(spec, 32, 20, 1.3, 1.3, rng));
            // Raised from the default 2000 before the noise is drawn, so the beads stand far above
            // the background of 100.
            for (beads::Bead& b : truth.back()) b.photons = 10000;
            pixels.push_back(beads::noisyFrame(spec, truth.back(), 100, rng));
        }
        EXPECT_TRUE(beads::write(path, spec, pixels));
        return truth;
    }
};

TEST_F(PsfEngine, CommandLine) {
    beads::ImageSpec spec;
    spec.rows = spec.columns = 64;
    makeImage(in(), spec, 8);
    std::vector<std::string> many = {in(), out()};
    // Two paths and twelve option pairs make 26 words, the longest command line accepted here; the
    // extra word in tooMany must lead to the usage text. The repeats also show that an option may
    // be given more than once.
    while (many.size() < 26) {
        many.push_back("-psfSigma");
        many.push_back("1.3");
    }
    auto tooMany = many;
    tooMany.push_back("-psfSigma");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out;  // a part of standard output
        bool output;
    };
    const std::string tMessage =
        "is invalid: it needs start <= end and an increment of at least 1.";
    // Code 3 stands for a rejected command line and goes with no output file. A lone start of 5 is
    // reported as 5:-1:1, which shows the values used for the missing parts. In the last case the
    // valid 1:7:3 replaces the invalid 0:9:0 and selects time points 1, 4 and 7, hence 3 frames.
    const std::vector<Case> cases = {
        {"help", {"-help"}, 0, kUsageHead, false},
        {"lone word", {"x"}, 3, kUsageHead, false},
        {"defaults", {in(), out()}, 0, "PSFFit Completed\n======================\n", true},
        {"26 words", many, 0, "Processing 8 frames", true},
        {"27 words", tooMany, 3, kUsageHead, false},
        {"sigma 0",
         {in(), out(), "-psfSigma", "0"},
         3,
         "psfSigma value should be positive number.\n",
         false},
        {"sigma nan",
         {in(), out(), "-psfSigma", "nan"},
         3,
         "psfSigma value should be positive number.\n",
         false},
        {"aperture nan",
         {in(), out(), "-numericalAperture", "nan"},
         3,
         "numericalAperture value should be positive number.\n",
         false},
        {"factor -1",
         {in(), out(), "-intensityThresholdFactor", "-1"},
         3,
         "intensityThresholdFactor value should be positive number.\n",
         false},
        {"overlap 0",
         {in(), out(), "-overlapThreshold", "0"},
         3,
         "overlapThreshold value should be positive number.\n",
         false},
        {"case of a name", {in(), out(), "-PSFSIGMA", "1"}, 3, kUsageHead, false},
        {"missing value", {in(), out(), "-psfSigma"}, 3, kUsageHead, false},
        {"bare word", {in(), out(), "psfSigma", "1"}, 3, kUsageHead, false},
        {"one frame", {in(), out(), "-T", "5:5:1"}, 0, "T: 5:5 (all)\n", true},
        {"end before start", {in(), out(), "-T", "5:4:1"}, 3, "T range 5:4:1 " + tMessage, false},
        {"increment 0", {in(), out(), "-T", "0:9:0"}, 3, "T range 0:9:0 " + tMessage, false},
        {"start only", {in(), out(), "-T", "5"}, 3, "T range 5:-1:1 " + tMessage, false},
        {"last value wins",
         {in(), out(), "-T", "0:9:0", "-T", "1:7:3"},
         0,
         "Processing 3 frames",
         true},
    };
    for (const Case& c : cases) {
        // Removes the table of the previous case, so that the existence check below speaks only
        // for this run.
        std::remove(out().c_str());
        Result r = run(dir.path(), c.args);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << c.name << "\n" << r.out;
        EXPECT_EQ(exists(out()), c.output) << c.name;
        if (c.code == 3) {
            EXPECT_EQ(r.err, "") << c.name;  // the usage alone
        }
    }
    // The usage text must name the program by the path it was started with.
    Result r = run(dir.path(), {"-help"});
    EXPECT_TRUE(contains(r.out, "usage: " + engine() + " pathInputFile"));
    EXPECT_TRUE(contains(r.out, "       [ -statusFile pathStatusFile ]\n       [ -help]\n"));
}

TEST_F(PsfEngine, RunFailures) {
    beads::ImageSpec small;
    small.rows = small.columns = 32;
    makeImage(dir.file("small.dv"), small, 2);
    beads::ImageSpec complex = small;
    complex.mode = 3;
    // One zero-filled frame is enough, since write stores only the header for mode 3.
    ASSERT_TRUE(beads::write(dir.file("complex.dv"), complex, {std::vector<float>(32 * 32)}));
    beads::ImageSpec spec;
    spec.rows = spec.columns = 64;
    makeImage(in(), spec, 3);
    // Every pixel equals the mean, so the deviation is 0 and the threshold is the pixel value
    // itself; the search must still end and report nothing.
    std::vector<std::vector<float>> constant(2, std::vector<float>(64 * 64, 100.0f));
    ASSERT_TRUE(beads::write(dir.file("constant.dv"), spec, constant));
    std::mt19937_64 rng(3);
    ASSERT_TRUE(beads::write(dir.file("noise.dv"), spec, {beads::noisyFrame(spec, {}, 100, rng)}));

    // The full text expected for a 32 x 32 region, below the minimum of 64 in both directions.
    const std::string sizeLines =
        "CropImageRowSize: 32\nCropImageColSize: 32\nMinImageRowSize: 64\nMinImageColSize: "
        "64\nInvalid Image Size. PSF Fit Terminated\n";
    const std::string readLine = "Error In Reading Input File. PSF Fit Terminated\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string err, out;
        bool output;
    };
    // Codes tell the stages apart: 7 for the region size, 8 for opening the input, 9 for reading
    // it and 10 for opening the output. The size limit concerns a given region, as the same 32 x
    // 32 image passes when processed whole. Asking for time points 1 to 3 of an image that ends at
    // 2 fails only after good frames, and even then no table may remain.
    const std::vector<Case> cases = {
        {"missing input",
         {dir.file("none.dv"), out()},
         8,
         "PSFFit :: performPSFFit :: IMOpen failed.\n",
         "Error In Opening Input File. PSF Fit Terminated\n",
         false},
        {"complex pixels",
         {dir.file("complex.dv"), out()},
         9,
         "PSFFit :: performPSFFit :: IMRtBytesPerPixel failed. \n",
         readLine,
         false},
        {"beyond the last time point",
         {in(), out(), "-T", "1:3:1"},
         9,
         "PSFFit :: performPSFFit :: IMPosnZWT failed. \n",
         readLine,
         false},
        {"region below 64",
         {dir.file("small.dv"), out(), "-X", "0:31", "-Y", "0:31"},
         7,
         "",
         sizeLines,
         false},
        {"small image whole", {dir.file("small.dv"), out()}, 0, "", "Processing 2 frames", true},
        {"X without Y", {in(), out(), "-X", "0:63"}, 7, "", "CropImageRowSize: 1\n", false},
        {"region outside the image",
         {in(), out(), "-X", "0:99", "-Y", "0:63"},
         9,
         "PSFFit :: performPSFFit :: IMRdSec failed. \n",
         readLine,
         false},
        {"unwritable folder",
         {in(), dir.file("none/out.txt")},
         10,
         "PSFFit :: performPSFFit :: can not open output file.\n",
         "Error In Opening Output File. PSF Fit Terminated.\n",
         false},
        {"constant frames",
         {dir.file("constant.dv"), out()},
         0,
         "",
         "Total number of Features found: 0",
         true},
        {"frame without spots",
         {dir.file("noise.dv"), out()},
         0,
         "",
         "Total number of Features found: 0",
         true},
    };
    for (const Case& c : cases) {
        std::remove(out().c_str());
        Result r = run(dir.path(), c.args);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << c.name << "\n" << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << c.name << "\n" << r.out;
        EXPECT_EQ(exists(out()), c.output) << c.name;
        // The small image holds beads and may yield rows, so the check for an empty table leaves
        // it out.
        if (c.output && c.code == 0 && std::string(c.name) != "small image whole") {
            const std::string table = ct_test::read_file(out());
            EXPECT_TRUE(contains(table, "#N_EVENTS 0\n# NOTE: Start Frame is a zero-based index\n"))
                << c.name;
            // Ending with the marker line means that no row follows the header.
            EXPECT_EQ(table.substr(table.size() - 3), "##\n") << c.name;
        }
    }
    // The engine must not create a missing output folder.
    EXPECT_FALSE(exists(dir.file("none")));
}

// The numpy reader's lines for a table.
std::vector<std::string> readBack(ct_test::WorkDir& dir, const std::string& table) {
    const std::string log = dir.file("reader.log");
    // A log left from an earlier call could otherwise be mistaken for this reader's output.
    std::remove(log.c_str());
    // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns
    // a value.
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", PY_PSF_TABLE_READER, table}, log), 0)
        << ct_test::read_file(log);
    std::vector<std::string> lines;
    std::istringstream text(ct_test::read_file(log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

TEST_F(PsfEngine, TableFormReadsBack) {
    // The second pass has unequal pixel sizes and time stamps, which would expose swapped axes or
    // a scale taken from the wrong one.
    for (bool square : {true, false}) {
        beads::ImageSpec spec;
        spec.rows = 128;
        spec.columns = 160;
        spec.pixelSizeX = 0.1f;
        spec.pixelSizeY = square ? 0.1f : 0.13f;
        spec.timeStamps = !square;
        auto truth = makeImage(in(), spec, 3, 11);
        Result r = run(dir.path(), {in(), out(), "-X", "10:149", "-Y", "0:127", "-T", "0:2:2",
                                    "-psfSigma", "1.3"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string table = ct_test::read_file(out());
        // rfind with position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(table.rfind("#PSF Fit Table\n#IMAGE " + in() + "\n#PROCESSING_DATE ", 0), 0u);
        const auto lines = readBack(dir, out());
        std::vector<std::string> keys;
        std::size_t rows = 0, events = 0;
        std::map<std::string, std::string> values;
        int matched = 0, rowCount = 0;
        for (const std::string& line : lines) {
            std::istringstream f(line);
            std::string kind;
            f >> kind;
            if (kind == "KEY") {
                std::string key, value;
                f >> key;
                std::getline(f, value);
                keys.push_back(key);
                // getline leaves the blank after the key in place, and substr(1) drops it. A key
                // without that blank makes substr throw, which fails the test.
                values[key] = value.substr(1);
            } else if (kind == "ROWS") {
                f >> rows;
            } else if (kind == "COLUMNS") {
                std::string c;
                f >> c;
                EXPECT_EQ(c,
                          "START_FRAME,TIME_STAMP,Y_COORD,Y_LOCALIZATION_PRECISION,X_COORD,"
                          "X_LOCALIZATION_PRECISION,PHOTONS,BGPHOTONS,TRACK,PEAK_SIGMA");
            } else if (kind == "ROW") {
                int t;
                std::string stamp;
                double y, x, sigma;
                f >> t >> stamp >> y >> x >> sigma;
                ++rowCount;
                EXPECT_TRUE(t == 0 || t == 2);
                // Frames are 0.25 s apart, so time point 2 reads 0.500 when stamps were written,
                // and 0.000 otherwise.
                EXPECT_EQ(stamp, t == 2 && !square ? "0.500" : "0.000");
                EXPECT_NEAR(sigma, 1.3, 0.1);
                // The truth is in pixels of the whole image, so a match also proves that the
                // region's start column, 10, was added back. Beads lie at least 19.2 pixels apart,
                // so one row can match no more than one bead.
                for (const beads::Bead& b : truth[t])
                    if (std::hypot(b.row - y, b.column - x) < 0.2) ++matched;
            }
        }
        events = std::stoul(values["N_EVENTS"]);
        EXPECT_EQ(events, rows);
        EXPECT_EQ(rowCount, static_cast<int>(rows));
        EXPECT_GT(matched, 0);
        // Every reported row must belong to a real bead; beads the engine left out are not counted
        // here.
        EXPECT_EQ(matched, rowCount) << "square " << square;
        EXPECT_EQ(values["UNITS"], "nm");
        EXPECT_EQ(values["WAVELENGTH"], "520");
        EXPECT_EQ(values["PSFSIGMA"], "1.300000");
        EXPECT_EQ(values["PIXEL_SIZE_X"], "0.100000");
        EXPECT_EQ(values["PIXEL_SIZE_Y"], square ? "0.100000" : "0.130000");
        EXPECT_EQ(values["N_PIXELS_X"], "160");
        EXPECT_EQ(values["REGION_X_START"], "10");
        EXPECT_EQ(values["REGION_X_END"], "149");
        EXPECT_EQ(values["REGION_Y_END"], "127");
        EXPECT_EQ(values["REGION_T_END"], "2");
        EXPECT_EQ(values["REGION_T_INCREMENT"], "2");
        const std::vector<std::string> order = {
            "IMAGE",        "PROCESSING_DATE", "WAVELENGTH",   "UNITS",
            "PSFSIGMA",     "PIXEL_SIZE_X",    "PIXEL_SIZE_Y", "N_PIXELS_X",
            "N_PIXELS_Y",   "REGION_X_START",  "REGION_X_END", "REGION_Y_START",
            "REGION_Y_END", "REGION_T_START",  "REGION_T_END", "REGION_T_INCREMENT",
            "N_EVENTS"};
        // Keys that are not in the list are ignored, but a missing, repeated or misplaced one
        // makes the sequences differ.
        std::vector<std::string> seen;
        for (const std::string& k : keys)
            if (std::find(order.begin(), order.end(), k) != order.end()) seen.push_back(k);
        EXPECT_EQ(seen, order);
    }
}

// The rows of a table: frame, row and column in pixels, PEAK_SIGMA.
struct Row {
    int frame;
    double y, x, sigma;
};
std::vector<Row> tableRows(const std::string& path, double nmY, double nmX) {
    std::vector<Row> rows;
    std::istringstream text(ct_test::read_file(path));
    bool body = false;
    for (std::string line; std::getline(text, line);) {
        // Everything up to and including the "##" line is header and is skipped.
        if (!body) {
            body = line == "##";
            continue;
        }
        Row r{};
        // These fields are read only to get past them. A line counts as a row only when all ten
        // values convert, so a malformed one is dropped silently.
        double stamp, py, px, photons, background;
        int track;
        if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %lf %d %lf", &r.frame, &stamp,
                        &r.y, &py, &r.x, &px, &photons, &background, &track, &r.sigma) == 10) {
            // Positions are stored in nanometres: at 100 nm per pixel, 12345 becomes 123.45. The
            // width is left as it is, as the table gives it in pixels.
            r.y /= nmY;
            r.x /= nmX;
            rows.push_back(r);
        }
    }
    return rows;
}

// Poisson Cramer-Rao bound of the centre of the sampled elliptical Gaussian
// (background, photons, centre, widths) on the 9 x 9 fit window around the
// bead's brightest pixel, per axis.
std::pair<double, double> centreBound(const beads::Bead& b, double background) {
    // The window the engine uses for sigma 1.3: radius 3, half width 4, side 9. If that rule
    // changes, the bound must follow, because it depends on which pixels are counted.
    const int n = 9, h = 4;
    const double r0 = std::round(b.row), c0 = std::round(b.column);
    // Parameter order is background, photons, column, row, width along columns, width along rows.
    // The indices used below depend on it.
    auto model = [&](const double* p, int i, int j) {
        const double u = (c0 - h + j - p[2]) / p[4], v = (r0 - h + i - p[3]) / p[5];
        return p[0] + p[1] / (2 * M_PI * p[4] * p[5]) * std::exp(-0.5 * (u * u + v * v));
    };
    const double p[6] = {background, b.photons, b.column, b.row, b.sigmaX, b.sigmaY};
    // Fisher information of independent Poisson pixels: each adds the product of two derivatives
    // divided by its expected value. The inverse holds the lowest variances an unbiased estimate
    // can reach.
    double fisher[6][6] = {};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double g[6];
            for (int k = 0; k < 6; ++k) {
                double up[6], down[6];
                std::copy(p, p + 6, up);
                std::copy(p, p + 6, down);
                // The step grows with the parameter, 0.002 for 2000 photons but 1e-6 for values up
                // to 1, so that rounding does not swamp the difference.
                const double step = 1e-6 * std::max(1.0, std::fabs(p[k]));
                up[k] += step;
                down[k] -= step;
                g[k] = (model(up, i, j) - model(down, i, j)) / (2 * step);
            }
            // Used as a divisor, so it must be above 0; the background takes care of that.
            const double mu = model(p, i, j);
            for (int a = 0; a < 6; ++a)
                for (int c = 0; c < 6; ++c) fisher[a][c] += g[a] * g[c] / mu;
        }
    // Inverse by Gauss-Jordan (the matrix is positive definite).
    double inv[6][6] = {};
    for (int a = 0; a < 6; ++a) inv[a][a] = 1;
    for (int col = 0; col < 6; ++col) {
        // A positive definite matrix keeps its pivots positive, so no rows need to be exchanged.
        const double pivot = fisher[col][col];
        for (int c = 0; c < 6; ++c) {
            fisher[col][c] /= pivot;
            inv[col][c] /= pivot;
        }
        for (int row = 0; row < 6; ++row)
            if (row != col) {
                // Saved first, because the loop overwrites this very element while it clears the
                // column.
                const double f = fisher[row][col];
                for (int c = 0; c < 6; ++c) {
                    fisher[row][c] -= f * fisher[col][c];
                    inv[row][c] -= f * inv[col][c];
                }
            }
    }
    // Variances in squared pixels, the column direction first and the row direction second.
    return {inv[2][2], inv[3][3]};
}

TEST_F(PsfEngine, AccuracyAgainstGroundTruth) {
    // Frames 0-9 round beads (sigma 1.3), 10-19 elliptical (1.2 rows, 1.4
    // columns); 100 beads a frame, 2000 photons on a background of 100.
    beads::ImageSpec spec;
    spec.rows = spec.columns = 512;
    std::mt19937_64 rng(2024);
    std::vector<std::vector<beads::Bead>> truth;
    std::vector<std::vector<float>> pixels;
    for (int t = 0; t < 20; ++t) {
        const bool round = t < 10;
        truth.push_back(beads::gridBeads(spec, 48, 20, round ? 1.3 : 1.2, round ? 1.3 : 1.4, rng));
        // Starts run from 20 to 452 in steps of 48, ten in each direction. The limits further down
        // count on this number of beads.
        ASSERT_EQ(truth.back().size(), 100u);
        pixels.push_back(beads::noisyFrame(spec, truth.back(), 100, rng));
    }
    ASSERT_TRUE(beads::write(in(), spec, pixels));
    Result r = run(dir.path(), {in(), out(), "-psfSigma", "1.3"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<Row> rows = tableRows(out(), 100, 100);

    // The same five widths the engine demands to the border and between spots, so that eligible
    // counts just the beads it could report.
    const double d = 5 * 1.3;
    std::vector<double> sigmas[2];
    double squaredX = 0, squaredY = 0, boundX = 0, boundY = 0;
    int matched = 0, eligible[2] = {}, reported[2] = {};
    std::vector<std::vector<bool>> found(20);
    for (int t = 0; t < 20; ++t) found[t].assign(truth[t].size(), false);
    // Assigns each row to the nearest true bead of its frame.
    for (const Row& row : rows) {
        const auto& list = truth[row.frame];
        std::size_t best = 0;
        double nearest = 1e9;
        for (std::size_t k = 0; k < list.size(); ++k) {
            const double dist = std::hypot(list[k].row - row.y, list[k].column - row.x);
            if (dist < nearest) {
                nearest = dist;
                best = k;
            }
        }
        EXPECT_LT(nearest, 1.0) << "frame " << row.frame << " at " << row.y << ", " << row.x;
        // A row without a bead nearby has already failed the test; leaving it out keeps it from
        // spoiling the width and error statistics.
        if (nearest >= 1.0) continue;
        found[row.frame][best] = true;
        sigmas[row.frame < 10 ? 0 : 1].push_back(row.sigma);
        squaredX += std::pow(row.x - list[best].column, 2);
        squaredY += std::pow(row.y - list[best].row, 2);
        // Each match adds the bound of its own bead, because the limit varies with where the
        // centre falls within the pixel.
        const auto [bx, by] = centreBound(list[best], 100);
        boundX += bx;
        boundY += by;
        ++matched;
    }
    ASSERT_GT(matched, 0);
    for (int t = 0; t < 20; ++t)
        for (std::size_t k = 0; k < truth[t].size(); ++k) {
            const beads::Bead& b = truth[t][k];
            // Mirrors the engine's border and distance rules on the true positions. In this grid
            // beads keep 20 pixels from the edge and 28.8 from each other, so all 1000 in each
            // group qualify.
            bool isolated = b.row >= d && b.column >= d && b.row <= spec.rows - d &&
                            b.column <= spec.columns - d;
            for (std::size_t j = 0; j < truth[t].size(); ++j)
                if (j != k &&
                    std::hypot(b.row - truth[t][j].row, b.column - truth[t][j].column) < d)
                    isolated = false;
            if (!isolated) continue;
            // The comparison yields 0 for the round group and 1 for the elliptical one.
            ++eligible[t >= 10];
            if (found[t][k]) ++reported[t >= 10];
        }
    // The elliptical widths differ by 15 % of their mean; noise takes about
    // one bead in five past the 20 % shape limit.
    EXPECT_GE(reported[0], 0.95 * eligible[0]) << reported[0] << " of " << eligible[0];
    EXPECT_GE(reported[1], 0.7 * eligible[1]) << reported[1] << " of " << eligible[1];
    // The table reports the larger of the two widths, so the elliptical group is expected at 1.4
    // and not at the mean of 1.3.
    const double trueLarger[2] = {1.3, 1.4};
    for (int g = 0; g < 2; ++g) {
        ASSERT_FALSE(sigmas[g].empty());
        std::sort(sigmas[g].begin(), sigmas[g].end());
        // The median keeps a few poor fits from deciding the result; the tolerance of 2 % is 0.026
        // for the round group.
        const double median = sigmas[g][sigmas[g].size() / 2];
        EXPECT_NEAR(median, trueLarger[g], 0.02 * trueLarger[g]) << "group " << g;
    }
    const double rmsX = std::sqrt(squaredX / matched), rmsY = std::sqrt(squaredY / matched);
    // Variances are averaged before the root, just as the squared errors are, which makes the two
    // comparable. The engine may exceed the limit by 30 %.
    const double limitX = std::sqrt(boundX / matched), limitY = std::sqrt(boundY / matched);
    EXPECT_LE(rmsX, 1.3 * limitX) << rmsX / limitX;
    EXPECT_LE(rmsY, 1.3 * limitY) << rmsY / limitY;
    std::printf("reported %d of %d round, %d of %d elliptical; rms/bound x %.3f y %.3f\n",
                reported[0], eligible[0], reported[1], eligible[1], rmsX / limitX, rmsY / limitY);
}

// Reads one writer's session of the status FIFO into `transcript`; false
// when no writer came within the wait.
bool readSession(
    const std::string& fifo, std::string& transcript, const std::function<void()>& onRead = [] {}) {
    // Opening without blocking succeeds even when no writer is there yet; a blocking open could
    // hang the test if the engine never came.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool any = false;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // Waits up to 30 seconds for data or for the writer to close, and gives up on a timeout.
        if (::poll(&p, 1, 30000) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            transcript.append(buffer, static_cast<std::size_t>(n));
            any = true;
            // Called after every chunk, so the caller can act while the writer is still connected.
            onRead();
            continue;
        }
        if (n == 0 && (p.revents & POLLHUP)) break;  // the writer closed
    }
    ::close(fd);
    return any;
}

// A run killed outright while it writes its table leaves the earlier table
// and its private temporary; the next run beside that table removes it.
TEST_F(PsfEngine, TemporaryOfAKilledRunIsRemovedByTheNext) {
    beads::ImageSpec spec;
    makeImage(in(), spec, 8);
    const std::vector<std::string> args = {in(), out()};
    // SIGKILL cannot be caught, so the killed run has no chance to tidy up and its temporary must
    // be dealt with by a later one.
    tool_test::expect_earlier_output_kept(
        out(),
        {{"SIGKILL",
          [&] {
              return tool_test::signal_at_point(dir.path(), engine(), args, "output open", SIGKILL);
          },
          -1, true}},
        [&] { return tool_test::run(dir.path(), engine(), args); });
}

TEST_F(PsfEngine, CancelThroughTheStatusFifo) {
    beads::ImageSpec spec;
    spec.rows = spec.columns = 256;
    // Eighty frames leave plenty of work after the first progress report, so the signal arrives
    // while the run is still going.
    makeImage(in(), spec, 80);
    // Stands for the result of a former run, which a cancelled one must leave alone.
    ct_test::write_file(out(), "earlier table\n");
    const std::string fifo = dir.file("status");
    // Created before the child starts, so that the engine finds a FIFO at this path and does not
    // see it missing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string log = dir.file("cancel.log");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string e = engine();
        execl(e.c_str(), e.c_str(), in().c_str(), out().c_str(), "-statusFile", fifo.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Each status write waits for a reader; the cancel follows the first
    // progress report at once.
    std::string transcript;
    bool sent = false;
    // Searches the whole transcript and not just the latest chunk, since a read may split the
    // words. The flag stays set after a successful kill, so only one signal goes out.
    auto cancel = [&] {
        if (sent || !contains(transcript, "Processed frame")) return;
        sent = kill(pid, SIGQUIT) == 0;
    };
    // Each writer's session ends when it closes the FIFO, so the reader opens it again until the
    // signal is sent or a wait passes without data.
    while (!sent && readSession(fifo, transcript, cancel)) {
    }
    ASSERT_TRUE(sent) << transcript;
    EXPECT_EQ(transcript.rfind("0.00\nPSF Fit started0.00\nProcessed frame 0 of 80", 0), 0u)
        << transcript;
    const std::string terminated = "0.00\nPSF Fit was terminated. Output was removed.";
    // Progress reports already under way may come before the final message, so a few more sessions
    // are read. This also matters to the engine, whose status writes wait for a reader.
    for (int k = 0; k < 4 && !contains(transcript, terminated); ++k) readSession(fifo, transcript);
    const int status = ct_test::wait_child(pid, std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status));
    // Code 4 marks a cancelled run, as opposed to death by the signal itself.
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_TRUE(contains(transcript, terminated)) << transcript;
    // Nothing may follow the termination message.
    EXPECT_EQ(transcript.substr(transcript.size() - terminated.size()), terminated);
    // The progress before the cancel came in frame order.
    std::size_t at = 0;
    int last = -1;
    while ((at = transcript.find("Processed frame ", at)) != std::string::npos) {
        // Skips the 16 characters of the search text, which puts the number at the start and lets
        // the next search move on.
        at += 16;
        const int t = std::atoi(transcript.c_str() + at);
        // Equal numbers are allowed; only a step backwards fails.
        EXPECT_GE(t, last);
        last = t;
    }
    // The cancelled run may remove its own output, but not the table that was there before.
    EXPECT_EQ(ct_test::read_file(out()), "earlier table\n");
    EXPECT_TRUE(
        contains(ct_test::read_file(log), "--- PSF Fit was interrupted. Output was removed."));
}

}  // namespace
