// Alignora run as a child on generated bead stacks: calibration against the
// known channel geometry, correction, the command line, bad input and
// cancel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alignora/alignora.hpp"
#include "beads.hpp"
#include "ct_test/file_size_limit.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "frame/status_file.hpp"
#include "tool_test.hpp"

namespace {

using alignora::AlignoraPoint2D;
using alignora::ParameterLine;

// Without CT_STAGE the prefix is empty and the path is absolute from the root,
// /bin/x86_64/Alignora.
std::string engine() {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : "") + "/bin/x86_64/Alignora";
}

// The code is -1 until run() stores the child's exit code; the log holds what the child wrote to
// its log file.
struct Result {
    int code = -1;
    std::string log;
};

// Runs the engine to its end or to the time bound. The counter is shared by all tests of the
// process, so each call gets a log name of its own (log1, log2, ...) and an earlier log stays
// readable. The arguments come by value because the program path is inserted in front of them.
Result run(ct_test::WorkDir& dir, std::vector<std::string> args,
           std::chrono::seconds bound = std::chrono::seconds(240)) {
    static int count = 0;
    const std::string log = dir.file("log" + std::to_string(++count));
    args.insert(args.begin(), engine());
    Result r;
    r.code = ct_test::run_program(args, log, bound);
    r.log = ct_test::read_file(log);
    return r;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// False for any failed stat, not just for a missing entry. A symbolic link is followed, so a
// dangling one counts as absent.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Entries of a folder whose name starts with a dot (temporaries).
int hiddenEntries(const std::string& folder) {
    // A folder that cannot be opened gives 0.
    int count = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // The two standard entries also start with a dot; without the first two tests an empty
            // folder would count 2.
            if (name != "." && name != ".." && name[0] == '.') ++count;
        }
        ::closedir(d);
    }
    return count;
}

// A parse failure is recorded but does not end the test, so the caller goes on with whatever the
// parser left in the vector. Tests that index the result check its size first where a short file
// is possible.
std::vector<ParameterLine> readLines(const std::string& path) {
    std::vector<ParameterLine> lines;
    EXPECT_TRUE(alignora::parseAlignmentParameter(ct_test::read_file(path), lines)) << path;
    return lines;
}

// The model of a parameter-file line in calibration pixels.
alignora::Model modelOf(const ParameterLine& line, int affine, double dx, double dy) {
    // The model starts at field 7 of the line, after the wavelength, the affine flag, four further
    // values and the z offset.
    alignora::Model p{};
    for (int k = 0; k < alignora::kModelParameters; ++k) p[k] = line[7 + k];
    // The file keeps lengths, not pixels. With a spacing of 0.1 a stored centre of 8.0 becomes
    // pixel 80.
    p[0] /= dx;
    p[1] /= dy;
    // The shift is the other length in the model and its place depends on the kind. A similarity
    // has scale and angle in p[2] and p[3], so the shift follows in p[4] and p[5]; the affine
    // model has four linear terms there and the shift moves to p[6] and p[7]. Dividing the wrong
    // pair would distort the linear part and leave the shift in file units.
    if (affine) {
        p[6] /= dx;
        p[7] /= dy;
    } else {
        p[4] /= dx;
        p[5] /= dy;
    }
    return p;
}

AlignoraPoint2D mapThrough(const alignora::Model& p, int affine, bool polynomial,
                           AlignoraPoint2D q) {
    // The library maps whole point lists, so one point goes in as a list of one and comes back as
    // out[0]. The polynomial test comes first because changeHigh covers both kinds and takes the
    // affine flag itself; the other two calls are for models without polynomial terms.
    alignora::Points out;
    if (polynomial)
        alignora::changeHigh({q}, p.data(), out, affine);
    else if (affine)
        alignora::change({q}, p.data(), out);
    else
        alignora::fradial({q}, p.data(), out);
    return out[0];
}

// RMS target registration error of a fitted model over a grid of field
// points inside the bead area.
double tre(const alignora::Model& p, int affine, bool polynomial, const beads::Map& truth) {
    // The grid runs from 60 to 452 in steps of 28, which is 15 values per axis and 225 points.
    double sum = 0;
    int n = 0;
    for (double y = 60; y <= 452; y += 28)
        for (double x = 60; x <= 452; x += 28) {
            const AlignoraPoint2D f = mapThrough(p, affine, polynomial, {x, y});
            const AlignoraPoint2D t = truth({x, y});
            // Both coordinates go into one sum that is divided by the number of points, so the
            // result is a distance and not an error per coordinate. An error of 0.03 in x and 0.04
            // in y at every point gives 0.05.
            sum += (f.x - t.x) * (f.x - t.x) + (f.y - t.y) * (f.y - t.y);
            ++n;
        }
    return std::sqrt(sum / n);
}

// Expected RMS registration error over the same grid of a least-squares
// similarity fit to beads at `positions` when every position, in both
// channels, carries a localisation error of `fle` pixels per coordinate.
double propagatedError(const std::vector<AlignoraPoint2D>& positions, double fle) {
    // Normal matrix of x' = a x - b y + tx, y' = b x + a y + ty.
    double n[4][4] = {};
    // Adds the outer product of one equation's coefficients, which builds the normal matrix row by
    // row without storing the equations.
    auto add = [&](const double r[4]) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) n[i][j] += r[i] * r[j];
    };
    for (const auto& p : positions) {
        // One bead gives two equations, one for x' and one for y'. The coefficients stand in the
        // order a, b, tx, ty, and gx and gy below must use the same order.
        const double rx[4] = {p.x, -p.y, 1, 0}, ry[4] = {p.y, p.x, 0, 1};
        add(rx);
        add(ry);
    }
    // Invert by Gauss-Jordan.
    double inv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Two distinct positions are the least that make this matrix invertible; with fewer, a pivot
    // would be zero and the division below would give no finite result.
    for (int c = 0; c < 4; ++c) {
        // The largest remaining entry of the column becomes the pivot. The columns differ widely
        // in size, sums of squared coordinates beside plain counts, so this keeps rounding errors
        // down. Each row exchange is made in both matrices, or inv would no longer match n.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(n[r][c]) > std::fabs(n[pivot][c])) pivot = r;
        std::swap(n[c], n[pivot]);
        std::swap(inv[c], inv[pivot]);
        // The pivot is copied first because the loop overwrites n[c][c] with 1 as soon as j
        // reaches c.
        const double d = n[c][c];
        for (int j = 0; j < 4; ++j) n[c][j] /= d, inv[c][j] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            // Copied for the same reason: the entry becomes 0 in the middle of the loop, and inv
            // still needs the old factor.
            const double f = n[r][c];
            for (int j = 0; j < 4; ++j) n[r][j] -= f * n[c][j], inv[r][j] -= f * inv[c][j];
        }
    }
    // A fit to the difference of two noisy positions sees the sum of both variances. For fle =
    // 0.05 that is 2 * 0.0025 = 0.005.
    const double variance = 2 * fle * fle;  // both channels' errors
    double sum = 0;
    int count = 0;
    for (double y = 60; y <= 452; y += 28)
        for (double x = 60; x <= 452; x += 28) {
            // The variance of a predicted coordinate is the noise variance times g' * inv * g. At
            // the centroid of the beads this is variance / N per coordinate, so 130 beads with fle
            // 0.05 give sqrt(2 * 0.005 / 130), about 0.009 pixels; it grows with the distance from
            // the centroid. Summing gx and gy and dividing by points makes the result comparable
            // with tre().
            const double gx[4] = {x, -y, 1, 0}, gy[4] = {y, x, 0, 1};
            for (const double* g : {gx, gy})
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) sum += variance * g[i] * inv[i][j] * g[j];
            ++count;
        }
    return std::sqrt(sum / count);
}

// Three channels of one bead field: channel 2 a similarity of channel 1,
// focused two sections later; channel 3 an affine map with a small
// quadratic distortion, one section later.
class BeadStack : public ::testing::Test {
  protected:
    // One seed serves the bead positions, the written stack and the section that referenceFle()
    // renders, so the printed error belongs to the same field the engine sees.
    static constexpr uint64_t kSeed = 20261219;
    // With the default quantile, 0.5 % of the pixels spread over 130 beads
    // would leave each bead under 16 bright pixels.
    static constexpr double kGrid = 0.98;

    // Runs once for the whole suite; the tests share the folder and the stack and must leave
    // beads.dv as it is. The folder has to exist before file() can name the stack in it.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<ct_test::WorkDir>("align");
        // Each entry gives the wavelength, the focus section and the map from the reference.
        // Channel 1 has no map because it is the reference itself.
        spec_.channels = {
            {525, 3, nullptr},
            {600, 5, beads::similarity(256, 256, 3.2, -2.1, 0.4, 1.003)},
            {680, 4, affineTruth()},
        };
        positions_ = beads::scatter(130, spec_.nx, spec_.ny, 40, 26, kSeed);
        stack_ = dir_->file("beads.dv");
        ASSERT_TRUE(beads::write(stack_, spec_, positions_, kSeed));
    }
    // Releases the folder when the suite ends instead of leaving it to static destruction at
    // process exit.
    static void TearDownTestSuite() { dir_.reset(); }

    static beads::Map affineTruth() {
        return [](AlignoraPoint2D p) {
            // Coordinates are taken relative to (256, 256), so the linear and quadratic terms
            // vanish there and only the shift (-2.4, 1.7) is left.
            const double u = p.x - 256, v = p.y - 256;
            // For the point (356, 256), u is 100 and v is 0, which gives x = 253.6 + 100.2 = 353.8
            // and y = 257.7 - 0.1 + 0.08 = 257.68. At u = v = 200 the term in u * v alone adds
            // 0.48 pixels to x, a bend that no affine fit can follow.
            return AlignoraPoint2D{256 - 2.4 + 1.002 * u + 0.0015 * v + 1.2e-5 * u * v,
                                   256 + 1.7 + 0.997 * v - 0.001 * u + 8e-6 * u * u};
        };
    }

    // Localisation error per coordinate of the reference channel's beads.
    static double referenceFle() {
        // Only the reference channel in its own focus section is rendered, since its beads sit at
        // the known positions without any map.
        std::vector<float> s = beads::section(spec_, 0, spec_.channels[0].focus, positions_, kSeed);
        std::vector<double> image(s.begin(), s.end());
        // This sets the threshold for library calls in the test process and comes before the image
        // is prepared. The engine is a child and gets its value through -gridThreshold.
        alignora::gridThreshold() = kGrid;
        alignora::prepareFocusImage(image.data(), spec_.ny, spec_.nx);
        double sum = 0;
        int n = 0;
        // Each fit starts at the pixel nearest to the true position, so no bead search is
        // involved. The library takes and returns row before column, that is y before x. A bead
        // whose fit reports an error is left out of the mean.
        for (const auto& p : positions_) {
            double row, column;
            if (alignora::fitPoint(image.data(), spec_.ny, spec_.nx, int(std::lround(p.y)),
                                   int(std::lround(p.x)), row, column) != 0)
                continue;
            sum += (column - p.x) * (column - p.x) + (row - p.y) * (row - p.y);
            // Two per bead, so the result is an error per coordinate, which is what
            // propagatedError() expects. Errors of 0.03 and 0.04 in every bead give 0.035 here,
            // while tre() would give 0.05.
            n += 2;
        }
        return std::sqrt(sum / n);
    }

    // Static because SetUpTestSuite() fills them before any fixture object exists, and each test
    // then runs in a new object.
    static std::unique_ptr<ct_test::WorkDir> dir_;
    static beads::Spec spec_;
    static std::vector<AlignoraPoint2D> positions_;
    static std::string stack_;
};
std::unique_ptr<ct_test::WorkDir> BeadStack::dir_;
beads::Spec BeadStack::spec_;
std::vector<AlignoraPoint2D> BeadStack::positions_;
std::string BeadStack::stack_;

// Checks the layout of the file first and then the model for channel 600, whose true map is known.
// No model option is given, so the similarity is fitted.
TEST_F(BeadStack, CalibrationRecoversTheSimilarityAndFocusOffset) {
    const std::string out = dir_->file("similarity.txt");
    const Result r = run(*dir_, {"calibration", stack_, out, "-gridThreshold", "0.98"});
    ASSERT_EQ(r.code, 0) << r.log;
    const std::vector<ParameterLine> lines = readLines(out);
    // Stops the test here if the count is wrong, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 3u);
    // Field 0 is the wavelength. The moved channels come in image order and the reference comes
    // last, whatever its place in the image.
    EXPECT_EQ(lines[0][0], 600);
    EXPECT_EQ(lines[1][0], 680);
    EXPECT_EQ(lines[2][0], 525);
    // The reference line has no model to carry: its fields from 7 on describe the image instead,
    // with the size in pixels in 7 and the pixel spacing in 9.
    EXPECT_EQ(lines[2][7], 512);
    EXPECT_NEAR(lines[2][9], 0.1, 1e-7);
    // Field 6 is the focus offset as a length: section 5 against section 3 at a spacing of 0.2
    // gives 0.4. Channel 680, focused in section 4, gives 0.2.
    EXPECT_NEAR(lines[0][6], 2 * 0.2, 1e-6);
    EXPECT_NEAR(lines[1][6], 1 * 0.2, 1e-6);

    const alignora::Model p = modelOf(lines[0], 0, 0.1, 0.1);
    EXPECT_NEAR(p[2], 1.003, 1e-4);
    // The angle is stored in radians; the truth of 0.4 is in degrees.
    EXPECT_NEAR(p[3] * 180 / M_PI, 0.4, 0.01);
    // The centre and the shift trade off; the map's displacement at the true
    // centre is what is determined.
    const AlignoraPoint2D at = mapThrough(p, 0, false, {256, 256});
    EXPECT_NEAR(at.x - 256, 3.2, 0.05);
    EXPECT_NEAR(at.y - 256, -2.1, 0.05);

    // One field is one draw of the noise; the bound on the expectation over
    // fields is checked on the library. Here: no gross error.
    const double fle = referenceFle();
    const double measured = tre(p, 0, false, spec_.channels[1].map);
    std::printf("FLE %.4f px, propagated %.4f px, TRE %.4f px\n", fle,
                propagatedError(positions_, fle), measured);
    EXPECT_LT(measured, 0.05);

    // A Python reader goes through the same file, so the format is not judged by the library's own
    // parser alone. The log must be exactly 3, matching the three lines.
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", PY_CHECKS, "param", out},
                                   dir_->file("param.log")),
              0)
        << ct_test::read_file(dir_->file("param.log"));
    EXPECT_EQ(ct_test::read_file(dir_->file("param.log")), "3\n");
}

// Two calibrations of one stack that differ only in the high order option. Only the order of the
// two errors is checked, not their size.
TEST_F(BeadStack, HighOrderStepLowersTheAffineError) {
    const std::string base = dir_->file("affine.txt"), high = dir_->file("high.txt");
    ASSERT_EQ(
        run(*dir_, {"calibration", stack_, base, "-gridThreshold", "0.98", "-doLinearModelFitting"})
            .code,
        0);
    ASSERT_EQ(run(*dir_, {"calibration", stack_, high, "-doHighOrderModelFitting", "-gridThreshold",
                          "0.98", "-doLinearModelFitting"})
                  .code,
              0);
    // Index 1 is channel 680, the one whose true map has quadratic terms; for the pure similarity
    // of channel 600 a polynomial would have nothing to gain.
    const ParameterLine b = readLines(base)[1], h = readLines(high)[1];
    EXPECT_EQ(b[1], 1);
    // Fields 15 to 26 are the polynomial coefficients, that is p[8] to p[19] of the model. They
    // must be zero when the step was not asked for.
    for (int k = 15; k < 27; ++k) EXPECT_EQ(b[k], 0);
    // Both models go through the polynomial path, so the difference between the two errors comes
    // from the fitted values and not from the evaluation.
    const double baseError = tre(modelOf(b, 1, 0.1, 0.1), 1, true, affineTruth());
    const double highError = tre(modelOf(h, 1, 0.1, 0.1), 1, true, affineTruth());
    std::printf("affine %.4f px, with polynomial %.4f px\n", baseError, highError);
    EXPECT_LT(highError, baseError);
}

// Calibrates for itself, so the result does not depend on which other tests have run in the shared
// folder.
TEST_F(BeadStack, CorrectionMapsEveryChannelOntoTheReference) {
    const std::string parameters = dir_->file("high.txt"), out = dir_->file("corrected.dv");
    ASSERT_EQ(run(*dir_, {"calibration", stack_, parameters, "-doHighOrderModelFitting",
                          "-gridThreshold", "0.98", "-doLinearModelFitting"})
                  .code,
              0);
    const std::string status = dir_->file("status");
    const Result r = run(*dir_, {"correction", stack_, parameters, out, "-statusFile", status});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(contains(r.log, "Correcting Channel 600...\n\n")) << r.log;
    // The whole content is compared: the status file must hold just the final state, without a
    // newline at the end.
    EXPECT_EQ(ct_test::read_file(status), "100.00\nCorrection Completed");
    // The temporary output must have been renamed or removed by the time the engine exits.
    EXPECT_EQ(hiddenEntries(dir_->path()), 0);

    std::string text;
    // Beads closer than 50 pixels to an edge of the 512 pixel field are left out of the check.
    for (const auto& p : positions_)
        if (p.x > 50 && p.x < 462 && p.y > 50 && p.y < 462)
            text += std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
    ct_test::write_file(dir_->file("beads.txt"), text);
    // Focus sections 3, 5 and 4: offsets 0, 2, 1 leave 7 sections, and
    // output section 3 is every channel's focus.
    const std::string log = dir_->file("image.log");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", PY_CHECKS, "image", out,
                                    dir_->file("beads.txt"), "3", "3", "0,2,1"},
                                   log),
              0)
        << ct_test::read_file(log);
    const std::string checked = ct_test::read_file(log);
    std::printf("%s", checked.c_str());
    EXPECT_TRUE(contains(checked, "sections 7\n")) << checked;
    // The checker counts channels from 0, so 1 and 2 are the two that were moved; channel 0 is the
    // reference they are measured against.
    for (const char* channel : {"channel 1 rms ", "channel 2 rms "}) {
        const size_t at = checked.find(channel);
        // Without this stop, a missing line would send substr() past the end and throw.
        ASSERT_NE(at, std::string::npos) << checked;
        EXPECT_LT(std::stod(checked.substr(at + std::strlen(channel))), 0.1) << channel;
    }
}

// Starts the child by hand because run() returns only after the program has ended, and this test
// needs the process id while it is still working.
TEST_F(BeadStack, TerminationKeepsAnEarlierParameterFile) {
    const std::string out = dir_->file("kept.txt"), status = dir_->file("cancel.status");
    // The output name is already taken by a file with known text, so any write to it before
    // success would show.
    ct_test::write_file(out, "earlier calibration");
    const std::string log = dir_->file("cancel.log");
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard output and standard error share one log, as the child is replaced by the engine
        // and keeps these descriptors.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // A named string, because execl() needs the characters to stay alive during the call.
        const std::string program = engine();
        ::execl(program.c_str(), program.c_str(), "calibration", stack_.c_str(), out.c_str(),
                "-gridThreshold", "0.98", "-maxResidual", "0.0001", "-statusFile", status.c_str(),
                (char*)nullptr);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // The signal is sent only after the status file shows work in progress. Sent right after the
    // fork, it could end the child before the engine has started.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return contains(ct_test::read_file(status), "Calibration in progress"); },
        std::chrono::seconds(60)));
    ::kill(pid, SIGTERM);
    const int wstatus = ct_test::wait_child(pid, std::chrono::seconds(60));
    // The engine must catch the signal and exit by itself with code 1; death by the signal would
    // fail here.
    ASSERT_TRUE(WIFEXITED(wstatus)) << ct_test::read_file(log);
    EXPECT_EQ(WEXITSTATUS(wstatus), 1);
    // The output this message calls removed is the unfinished one. The checks that follow show
    // that the earlier file keeps its text and that no temporary is left.
    EXPECT_EQ(ct_test::read_file(status),
              "0.00\nCalibration failed or was terminated. Output removed.");
    EXPECT_EQ(ct_test::read_file(out), "earlier calibration");
    EXPECT_EQ(hiddenEntries(dir_->path()), 0);
    EXPECT_FALSE(contains(ct_test::read_file(log), "Calibration Completed"));
}

// A small two-channel stack: 160 x 160 x 3, channel 2 shifted.
class SmallStack : public ::testing::Test {
  protected:
    // Runs before each test, so unlike BeadStack every test has its own folder and stack and may
    // overwrite files freely.
    void SetUp() override {
        spec_.nx = spec_.ny = 160;
        spec_.nz = 3;
        // Both channels are in focus in section 1, so there is no z offset, and the map is a pure
        // shift of (1.5, -1.0) with angle 0 and scale 1.
        spec_.channels = {{525, 1, nullptr}, {600, 1, beads::similarity(80, 80, 1.5, -1.0, 0, 1)}};
        ASSERT_TRUE(beads::write(stack_, spec_, beads::scatter(12, 160, 160, 36, 30, 7), 7));
    }

    // Calibrates into `path`; the bright quantile suits 12 beads.
    void calibrate(const std::string& path) {
        // A failed assertion leaves only this helper. It marks the test as failed, but the test
        // body goes on after the call.
        const Result r = run(dir_, {"calibration", stack_, path, "-gridThreshold", "0.98"});
        ASSERT_EQ(r.code, 0) << r.log;
    }

    // Must stay above stack_, whose initialiser calls dir_.file(); members are initialised in the
    // order of declaration.
    ct_test::WorkDir dir_{"align"};
    beads::Spec spec_;
    std::string stack_ = dir_.file("small.dv");
};

// A table of argument lists with the exit code and a piece of the expected output. The cases run
// in order in one folder.
TEST_F(SmallStack, CommandLine) {
    const std::string in = stack_, txt = dir_.file("p.txt"), out = dir_.file("out.dv");
    const std::string started = "Calibration Started\n\n", usage = "usage (1): ";
    // The text is searched anywhere in the log, so a case needs only the telling part. The pairs
    // of cases around a limit belong together: one -zShift with a single value is refused for two
    // channels, while two such options, one value each, are accepted.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{"-help"}, 0, "\n\nusage (2): "},
        {{}, 1, usage},
        {{"calibration", in, txt, "-help"}, 1, usage},
        {{"calibration", in}, 1, usage},
        {{"calibration", in, txt, "-numIteration", "0"},
         1,
         "numIteration value should be positive integer number.\n"},
        {{"calibration", in, txt, "-referenceChannelIndex", "-1"},
         1,
         "referenceChannelIndex value should be zero or positive integer number.\n"},
        {{"calibration", in, txt, "-maxResidual", "0"},
         1,
         "maxResidual value should be positive number.\n"},
        {{"calibration", in, txt, "-gridThreshold", "0"},
         1,
         "gridThreshold value should be positive number.\n"},
        {{"calibration", in, txt, "-gridThreshold", "1.2"},
         1,
         "gridThreshold value should be positive number less than 1.\n"},
        {{"calibration", in, txt, "-numIteration"}, 1, usage},
        {{"calibration", in, txt, "numIteration", "2"}, 1, usage},
        {{"calibration", in, txt, "-zShift", "1"}, 1, usage},
        // Fifteen words after the program name run; sixteen do not.
        {{"calibration", in, txt, "-doLinearModelFitting", "-doHighOrderModelFitting",
          "-referenceChannelIndex", "0", "-numIteration", "2", "-maxResidual", "0.5",
          "-gridThreshold", "0.98", "-statusFile", dir_.file("s")},
         0,
         started},
        {{"calibration", in, txt, "-doLinearModelFitting", "-doHighOrderModelFitting",
          "-referenceChannelIndex", "0", "-numIteration", "2", "-maxResidual", "0.5",
          "-gridThreshold", "0.98", "-statusFile", dir_.file("s"), "-doLinearModelFitting"},
         1,
         usage},
        // No digits: reference channel 0.
        {{"calibration", in, txt, "-referenceChannelIndex", "first", "-gridThreshold", "0.98"},
         0,
         "Reference Channel 525\n"},
        {{"correction", in, txt, out, "-foo", "1"}, 1, usage},
        {{"correction", in, txt}, 1, usage},
        // Three values where the image has two channels.
        {{"correction", in, txt, out, "-zShift", "0.5:-0.25:0"},
         1,
         "Number Of Channels In LV Input File: 2\nNumber Of Z Shift For Channels: 3\n"
         "Different Number Of Channels\n\nCorrection Stopped\n"},
        {{"correction", in, txt, out, "-zShift", "1", "-statusFile", dir_.file("s")},
         1,
         "Number Of Z Shift For Channels: 1\n"},
        // Every piece a finite number, refused before anything is read.
        {{"correction", in, txt, out, "-zShift", "0.5:nan"},
         1,
         "zShift values should be numbers separated by ':'.\n"},
        {{"correction", in, txt, out, "-zShift", "inf:0"},
         1,
         "zShift values should be numbers separated by ':'.\n"},
        {{"correction", in, txt, out, "-zShift", "1e999:0"},
         1,
         "zShift values should be numbers separated by ':'.\n"},
        {{"correction", in, txt, out, "-zShift", "0.5:up"},
         1,
         "zShift values should be numbers separated by ':'.\n"},
        {{"correction", in, txt, out, "-zShift", "0.5:"},
         1,
         "zShift values should be numbers separated by ':'.\n"},
        // Four option words run, five do not.
        {{"correction", in, txt, out, "-zShift", "1", "-zShift", "2"}, 0, "Correction Completed"},
        {{"correction", in, txt, out, "-zShift", "1", "-zShift", "2", "-zShift"}, 1, usage},
    };
    // The correction cases read this file, so it has to exist before the loop. The calibration
    // cases that succeed write it again, still for the same stack.
    calibrate(txt);
    for (const Case& c : cases) {
        const Result r = run(dir_, c.args);
        std::string words;
        // The argument list goes into the failure text, as the loop would not otherwise show which
        // case failed.
        for (const auto& a : c.args) words += a + " ";
        EXPECT_EQ(r.code, c.code) << words << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.says)) << words << "\n" << r.log;
        // A usage error must be found before any work is announced. Cases with other messages are
        // not held to this, since some of them stop only after the image has been opened.
        if (c.says == usage) {
            EXPECT_FALSE(contains(r.log, "Started")) << words;
        }
    }
}

TEST_F(SmallStack, TwoChannelFileAndItsReadBack) {
    const std::string txt = dir_.file("two.txt");
    calibrate(txt);
    const std::string text = ct_test::read_file(txt);
    // Two lines with one newline: the newline separates lines and does not end the last one.
    // RefusedParameterFiles relies on this when it adds one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_NE(text.back(), '\n');
    const std::vector<ParameterLine> lines = readLines(txt);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], 600);
    EXPECT_EQ(lines[1][0], 525);
    EXPECT_EQ(lines[1][7], 160);
    // Field 11 of the reference line is the spacing between sections, after those in x and y.
    EXPECT_NEAR(lines[1][11], 0.2, 1e-7);
    // Single precision on the way back: the text holds the value to 1e-8.
    for (int k = 0; k < 27; ++k)
        for (const ParameterLine& line : lines)
            EXPECT_NEAR(line[k], double(float(line[k])), 1e-6 * std::max(1.0, std::fabs(line[k])));
    const alignora::Model p = modelOf(lines[0], 0, 0.1, 0.1);
    // At the centre of the similarity, rotation and scale have no effect and only the shift
    // remains.
    const AlignoraPoint2D at = mapThrough(p, 0, false, {80, 80});
    EXPECT_NEAR(at.x - 80, 1.5, 0.1);
    EXPECT_NEAR(at.y - 80, -1.0, 0.1);
}

// Each variant starts from a good file and breaks one thing, so the refusal can be put down to
// that change.
TEST_F(SmallStack, RefusedParameterFiles) {
    const std::string good = dir_.file("good.txt"), out = dir_.file("out.dv");
    calibrate(good);
    const std::string text = ct_test::read_file(good);
    // 26 numbers, one short of the 27 that make a line.
    std::string values26 = "1.0";
    for (int k = 1; k < 26; ++k) values26 += " 1.0";
    // A model value that is not a finite number, and a calibration spacing
    // of 0 that would rescale every model to infinity.
    std::vector<ParameterLine> lines = readLines(good);
    // The first line belongs to channel 600 and field 7 is its model centre.
    lines[0][7] = std::numeric_limits<double>::quiet_NaN();
    const std::string notANumber = alignora::formatAlignmentParameter(lines);
    lines = readLines(good);
    // The last line is the reference, where field 9 is the pixel spacing in x that stored lengths
    // are divided by.
    lines.back()[9] = 0;
    const std::string noSpacing = alignora::formatAlignmentParameter(lines);
    // The last: a file far longer than any parameter file, read no further
    // than its first MiB.
    for (const std::string& bad :
         {text + "\n", values26, text.substr(0, 40) + " word " + text.substr(40), std::string(),
          notANumber, noSpacing, text + std::string(3 << 20, ' ')}) {
        const std::string path = dir_.file("bad.txt");
        ct_test::write_file(path, bad);
        const Result r = run(dir_, {"correction", stack_, path, out});
        EXPECT_EQ(r.code, 1) << r.log;
        EXPECT_TRUE(
            contains(r.log, "Invalid Alignment Parameter Input File\n\nCorrection Stopped\n"))
            << r.log;
        // The parameter file must be judged before the output is created, so a refusal leaves
        // nothing behind.
        EXPECT_FALSE(exists(out));
    }
    // Missing, a FIFO without a writer and a device: none is read (or waited on).
    const std::string fifo = dir_.file("fifo.txt");
    // Opening a FIFO for reading normally waits until a writer comes, and none does here, so a
    // plain open would hang until the time bound.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir_.file("none.txt"), fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const Result r = run(dir_, {"correction", stack_, path, out});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(
            contains(r.log, "Can Not Open Alignment Parameter Input File\n\nCorrection Stopped"))
            << r.log;
        EXPECT_FALSE(exists(out));
    }
}

// Shows that channels are matched by whole wavelength and that a missing match is found before any
// output.
TEST_F(SmallStack, WavelengthMissingFromTheFileStopsBeforeAnyOutput) {
    const std::string txt = dir_.file("p.txt"), out = dir_.file("out.dv");
    calibrate(txt);
    std::vector<ParameterLine> lines = readLines(txt);
    // Cut to 610, so the file has no line for the image's channel 600.
    lines[0][0] = 610.4;
    ct_test::write_file(txt, alignora::formatAlignmentParameter(lines));
    const Result r = run(dir_, {"correction", stack_, txt, out});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(
        contains(r.log, "Alignment Parameter For Wavelength 600 Unavailable\n\nCorrection Stopped"))
        << r.log;
    // Both the log and the folder are checked: the output must not have been opened, even for a
    // moment.
    EXPECT_FALSE(contains(r.log, "LV Output File Opened"));
    EXPECT_FALSE(exists(out));
    // 600.9 in the file matches 600 in the image (both cut to 600).
    lines[0][0] = 600.9;
    ct_test::write_file(txt, alignora::formatAlignmentParameter(lines));
    EXPECT_EQ(run(dir_, {"correction", stack_, txt, out}).code, 0);
}

// The stack has two channels, so the valid indices are 0 and 1, and 2 is the first one beyond
// them.
TEST_F(SmallStack, ReferenceIndexOutOfBoundary) {
    const std::string txt = dir_.file("p.txt");
    const Result r = run(dir_, {"calibration", stack_, txt, "-referenceChannelIndex", "2"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.log, "Reference Channel Index Out Of Boundary\n\nCalibration Stopped\n"))
        << r.log;
    EXPECT_FALSE(exists(txt));
}

TEST_F(SmallStack, FailedWritesLeaveNoFile) {
    const std::string txt = dir_.file("p.txt"), out = dir_.file("out.dv");
    // Done before any limit is set, since the second part needs a complete parameter file.
    calibrate(txt);
    const std::string kept = dir_.file("limited.txt");
    {
        // The parameter file needs about 800 bytes.
        ct_test::FileSizeLimit limit(500);
        // Without an active limit the engine would succeed and the checks below would say nothing
        // about failed writes. The limit ends with its block, so it does not reach the next part.
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(run(dir_, {"calibration", stack_, kept, "-gridThreshold", "0.98"}).code, 1);
    }
    EXPECT_FALSE(exists(kept));
    {
        // The corrected image needs about 600 KB.
        ct_test::FileSizeLimit limit(100000);
        // The size follows from 160 x 160 pixels, 3 sections and 2 channels at 4 bytes, 614,400
        // bytes, so the limit of 100,000 cuts the write off part way.
        ASSERT_TRUE(limit.active());
        const Result r = run(dir_, {"correction", stack_, txt, out});
        EXPECT_EQ(r.code, 1) << r.log;
    }
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(hiddenEntries(dir_.path()), 0);
}

TEST_F(SmallStack, SingleChannelWritesTheReferenceLineOnly) {
    // Drops channel 600 and keeps the reference. The stack is written under a new name because
    // SetUp() has already written the two-channel one.
    spec_.channels.resize(1);
    const std::string single = dir_.file("single.dv"), txt = dir_.file("p.txt");
    ASSERT_TRUE(beads::write(single, spec_, beads::scatter(12, 160, 160, 36, 30, 7), 7));
    const Result r = run(dir_, {"calibration", single, txt, "-gridThreshold", "0.98"});
    ASSERT_EQ(r.code, 0) << r.log;
    const std::vector<ParameterLine> lines = readLines(txt);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][0], 525);
    // Correcting with it copies the channel.
    EXPECT_EQ(run(dir_, {"correction", single, txt, dir_.file("copy.dv")}).code, 0);
}

TEST_F(SmallStack, StackWithoutBeadsKeepsTheStartModel) {
    const std::string empty = dir_.file("empty.dv");
    // An empty position list leaves a stack without beads but with the same two channels and focus
    // sections.
    ASSERT_TRUE(beads::write(empty, spec_, {}, 11));
    struct Case {
        std::vector<std::string> options;
        int affine;
    } cases[] = {{{}, 0}, {{"-doLinearModelFitting", "-doHighOrderModelFitting"}, 1}};
    for (const Case& c : cases) {
        const std::string txt = dir_.file("p" + std::to_string(c.affine) + ".txt");
        std::vector<std::string> args = {"calibration", empty, txt};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Far beyond a run without seeds, far below a run that fits every pixel.
        const Result r = run(dir_, args, std::chrono::seconds(60));
        ASSERT_EQ(r.code, 0) << r.log;
        // The iterations are run and reported to the end even though there is nothing to fit, and
        // the run counts as a success.
        EXPECT_TRUE(contains(r.log, "Iteration 5\nCalibrating Channel 600 Completed")) << r.log;
        const std::vector<ParameterLine> lines = readLines(txt);
        ASSERT_EQ(lines.size(), 2u);
        // Starts as all zeros, so the z offset, the shift and the polynomial terms are expected to
        // be zero unless set below.
        ParameterLine expected{};
        expected[0] = 600;
        expected[1] = c.affine;
        expected[2] = expected[3] = expected[4] = expected[5] = -0.1f;
        // The start centre is the middle of the 160 pixel image as a length: 80 * 0.1 = 8. The
        // float factor repeats the single precision of the stored spacing.
        expected[7] = expected[8] = 80 * 0.1f;
        expected[9] = 1;
        // The same number fits both kinds of identity: for a similarity this field is the angle,
        // 0, and for an affine model it is the second diagonal term, 1.
        expected[10] = c.affine;
        for (int k = 0; k < alignora::kLineValues; ++k)
            EXPECT_NEAR(lines[0][k], expected[k], 1e-6) << c.affine << " field " << k;
    }
}

// A refused parameter file, a full disk, a termination and a kill leave an
// earlier corrected image as it was; the next complete run replaces it.
TEST_F(SmallStack, UnfinishedCorrectionsKeepTheEarlierImage) {
    const std::string txt = dir_.file("p.txt"), out = dir_.file("out.dv");
    calibrate(txt);
    const std::vector<std::string> args = {"correction", stack_, txt, out};
    // Returns a call to be made later. The argument list is copied into it because the parameter
    // may refer to a temporary that is gone by then; what is captured by reference lives until the
    // test ends.
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir_.path(), "Alignora", a); };
    };
    auto held = [&](int signal_number) {
        // The signal number is copied for the same reason, as the parameter ends when held()
        // returns.
        return [&, signal_number] {
            return tool_test::signal_at_point(dir_.path(), "Alignora", args, "output open",
                                              signal_number);
        };
    };
    // Each entry has a name, the run to make and the exit code to expect. SIGTERM can be caught,
    // so the engine still exits with 1; SIGKILL cannot, so there is no exit code and no chance to
    // tidy up, and that entry expects -1 and sets an extra flag. The final argument is the
    // undisturbed run that must replace the image.
    tool_test::expect_earlier_output_kept(
        out,
        {
            {"parameters refused", plain({"correction", stack_, dir_.file("none.txt"), out}), 1},
            {"file system full",
             [&] { return tool_test::with_file_size_limit(100000, plain(args)); }, 1},
            {"SIGTERM", held(SIGTERM), 1},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args));
}

}  // namespace
