// otfbuild run as a child: command lines, refused images, and the OTF of a
// generated three-phase bead image against the analytic one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "superres/correlation.hpp"
#include "tool_test.hpp"

namespace {

// Runs the built otfbuild program as a separate process and judges it from outside, by exit code,
// log, status file and the files it leaves. Inputs are written through the image library, either
// as flat planes with one bright pixel or as a simulated bead whose true OTF is known in closed
// form. Each test works in the directory of its fixture, where in() and out() name the input and
// the result. A recurring check is that a run that fails leaves an earlier result unchanged. The
// signal test starts the engine by its own fork, because it has to hold the process at a known
// point.
constexpr double kPi = std::numbers::pi;

// CT_STAGE is the root of the installed tree. When it is unset the path starts at /bin.
std::string engine() {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : "") + "/bin/x86_64/otfbuild";
}

struct Result {
    int code = -1;
    std::string log;
};

// The arguments come by value, so putting the program's path in front leaves the caller's list
// alone. The counter gives each run a log name of its own, so a later run in the same test does
// not overwrite an earlier log.
Result run(const ct_test::WorkDir& dir, std::vector<std::string> args) {
    static int count = 0;
    const std::string log = dir.file("log" + std::to_string(++count));
    args.insert(args.begin(), engine());
    Result r;
    r.code = ct_test::run_program(args, log, std::chrono::seconds(120));
    r.log = ct_test::read_file(log);
    return r;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Writes three float sections nx x ny with the pixel size as cell lengths.
void writeImage(const std::string& path, int nx, int ny, const std::vector<std::vector<float>>& p,
                float pixel = 0.04f, float wavelength = 525) {
    // A failed ASSERT leaves only this helper; the calling test goes on. The stream number is free
    // again after IMClose, so the helper can be called repeatedly. Each plane must hold nx * ny
    // floats, since only its address is passed on.
    ASSERT_EQ(IMOpen(9201, path.c_str(), "new"), 0);
    IMAlCon(9201, 1);
    ASSERT_EQ(IMCrHdr2(9201, nx, ny, 3, 1, 1, 0, 2), 0);
    const float cell[6] = {pixel, pixel, 0.1f, 90, 90, 90};
    IMAlCel(9201, cell);
    IMAlWav2(9201, 0, wavelength);
    for (const auto& plane : p) ASSERT_EQ(IMWrSec(9201, plane.data()), 0);
    ASSERT_EQ(IMWrHdr(9201, "phases", 0, 0, 1, 0), 0);
    ASSERT_EQ(IMClose(9201), 0);
}

// Three phase images of a bead of 0.12 um seen through the analytic wide-field
// OTF (NA 1.4, 525 nm) under a two-beam pattern whose maximum lies on the
// bead for phase 0; background and Poisson noise.
struct Bead {
    // Callers that shrink n must move cx and cy too, as the default centre lies outside a 64 pixel
    // image.
    int n = 256;
    // Pixel and linespacing are in micrometres, the wavelength in nanometres, the angle in
    // radians.
    double pixel = 0.04, na = 1.4, wavelength = 525, linespacing = 0.21, angle = 0.5;
    // The two coordinates differ, so an image with its axes swapped would not be the same image.
    int cx = 128, cy = 120;
    // Peak and background are counts. Peak is the wide field's maximum before the background is
    // added; modulation is the pattern's contrast.
    double peak = 20000, background = 200, modulation = 0.9;
};

// Builds each phase image in frequency space: the bead's spectrum and its two side copies are
// multiplied by the OTF, moved to the bead's position and transformed back. Scaling to counts and
// noise follow in pixel space. The seed fixes the noise, so a test sees the same images on each
// run.
std::vector<std::vector<float>> beadPhases(const Bead& b, unsigned seed) {
    const int n = b.n;
    // The cut-off is 2.8 / 0.525 = 5.33 per micrometre. R is half of 0.12, which is also the
    // engine's default bead diameter, so tests need not pass one.
    const double cutoff = 2 * b.na / (b.wavelength / 1000), R = 0.06;
    // The pattern's frequency is 1 / 0.21 = 4.76 per micrometre, below the cut-off of 5.33, so the
    // side copies still overlap the band the OTF passes.
    const double k0x = std::cos(b.angle) / b.linespacing, k0y = std::sin(b.angle) / b.linespacing;
    auto otf = [&](double fx, double fy) {
        const double rho = std::hypot(fx, fy) / cutoff;
        // 1 at zero frequency, since 2 / pi * acos(0) = 1. The test for rho >= 1 also keeps acos
        // and the square root inside their domains.
        return rho >= 1 ? 0.0 : 2 / kPi * (std::acos(rho) - rho * std::sqrt(1 - rho * rho));
    };
    auto disk = [&](double fx, double fy) {
        const double x = 2 * kPi * R * std::hypot(fx, fy);
        // Scaled to 1 at zero frequency. The engine's own bead transfer has the same shape times 2
        // pi R^2, a constant that drops out when the curves are normalized.
        return x == 0 ? 1.0 : 2 * std::cyl_bessel_j(1.0, x) / x;
    };
    std::vector<std::vector<double>> images(3, std::vector<double>(n * n));
    for (int j = 0; j < 3; ++j) {
        const double phi = 2 * kPi * j / 3;
        std::vector<superres::Complex> s(n * n);
        for (int i = 0; i < n; ++i) {
            // The transform's order of frequencies: the upper half of the indexes stands for
            // negative ones, so for n = 256 index 255 is -1.
            const int ky = i < n / 2 ? i : i - n;
            for (int c = 0; c < n; ++c) {
                const int kx = c < n / 2 ? c : c - n;
                const double fx = kx / (n * b.pixel), fy = ky / (n * b.pixel);
                // Multiplying the bead by 1 + m cos(...) adds two copies, shifted by +k0 and -k0,
                // each with half the modulation. Their phases have opposite signs, which makes the
                // spectrum that of a real image.
                const std::complex<double> object =
                    disk(fx, fy) +
                    b.modulation / 2 * std::polar(1.0, phi) * disk(fx - k0x, fy - k0y) +
                    b.modulation / 2 * std::polar(1.0, -phi) * disk(fx + k0x, fy + k0y);
                // This phase ramp moves the bead from pixel (0, 0) to (cx, cy).
                const double shift = -2 * kPi * (kx * b.cx + ky * b.cy) / double(n);
                // The conjugate makes the forward transform below act as an inverse one. A second
                // conjugate afterwards is not needed, because the image is real and only the real
                // part is read.
                s[i * n + c] = std::conj(otf(fx, fy) * object * std::polar(1.0, shift));
            }
        }
        superres::fftForwardTransformComplexToComplex(s.data(), n, n, 1);  // inverse via conj
        for (int k = 0; k < n * n; ++k) images[j][k] = s[k].real() / (double(n) * n);
    }
    double largest = 0;
    // The maximum is taken over the mean of the three phases, so all of them share one scale and
    // keep their relative brightness. At that pixel the three expected counts average 20000 + 200
    // = 20200.
    for (int k = 0; k < n * n; ++k)
        largest = std::max(largest, (images[0][k] + images[1][k] + images[2][k]) / 3);
    std::mt19937_64 rng(seed);
    std::vector<std::vector<float>> out(3, std::vector<float>(n * n));
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < n * n; ++k) {
            // A Poisson mean must not be negative, so values that fall below 0 after the
            // background is added are raised to 0.
            const double mean = std::max(0.0, images[j][k] / largest * b.peak + b.background);
            out[j][k] = float(std::poisson_distribution<long>(mean)(rng));
        }
    return out;
}

// GoogleTest builds a new fixture for each test, so the paths below belong to one test and files
// are shared only between the runs inside it.
class OtfEngine : public ::testing::Test {
  protected:
    ct_test::WorkDir dir{"otf"};
    std::string in() const { return dir.file("beads.dv"); }
    std::string out() const { return dir.file("otf.dv"); }
};

// No input file is ever written here. A command line that is accepted therefore shows itself by
// failing later, at the opening of the input, and not with a usage text or a complaint about a
// value.
TEST_F(OtfEngine, CommandLines) {
    // Eleven words follow the two paths: five options with a value and one flag. That is the
    // longest line expected to be accepted; the flag given once more makes twelve and must bring
    // the usage text.
    std::vector<std::string> eleven = {in(),
                                       out(),
                                       "-linespacing",
                                       "0.21",
                                       "-k0Angle",
                                       "0.5:1:2",
                                       "-beadDiameter",
                                       "0.12",
                                       "-numericalAperture",
                                       "1.4",
                                       "-statusFile",
                                       dir.file("s"),
                                       "-doBeadsizeCompensation"};
    auto twelve = eleven;
    twelve.push_back("-doBeadsizeCompensation");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string text;
    };
    // The exit code tells the uses of -help apart: alone it succeeds with 0, after two paths it is
    // refused with 1. The accepted line stands last, so the status file read after the loop is the
    // one it leaves.
    const std::vector<Case> cases = {
        {{"-help"}, 0, "usage: "},
        {{"x"}, 1, "usage: "},
        {{in(), out(), "-linespacing", "0.2", "-k0Angle", "0.5:1.2"},
         1,
         "Please give k0Angle value.\n"},
        {{in(), out(), "-linespacing", "abc"}, 1, "linespacing value should be positive number.\n"},
        {{in(), out(), "-linespacing", "0.2", "-beadDiameter", "0"},
         1,
         "beadDiameter value should be positive number.\n"},
        {{in(), out()}, 1, "Please give linespacing value.\n"},
        // Values that are not finite are not values.
        {{in(), out(), "-linespacing", "inf"}, 1, "linespacing value should be positive number.\n"},
        {{in(), out(), "-linespacing", "0.2", "-numericalAperture", "1e999"},
         1,
         "numericalAperture value should be positive number.\n"},
        {{in(), out(), "-linespacing", "0.2", "-k0Angle", "0.5:nan:1"},
         1,
         "Please give k0Angle value.\n"},
        {{in(), out(), "-help"}, 1, "usage: "},
        {{in(), out(), "-linespacing"}, 1, "usage: "},
        {twelve, 1, "usage: "},
        {eleven, 1, "Error in Opening Input File. Program Terminated."},  // accepted; no input
    };
    for (const Case& c : cases) {
        Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.args.size() << " words\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.text)) << r.log;
    }
    // A failed open does not rewrite the status, so the text from the start of the run remains.
    EXPECT_EQ(ct_test::read_file(dir.file("s")), "0.00\nOTF creation started");
}

TEST_F(OtfEngine, RefusesImagesItCannotUseBeforeMakingOutput) {
    struct Case {
        std::string name;
        int nx, ny, beadX, beadY;
        std::string problem;
        // Defaults let the rows about shape and position leave out both values, so that they have
        // one fault each.
        float pixel = 0.04f, wavelength = 525;
    };
    // The limits follow from the computation. Size 38 gives 38 / 2 + 1 = 20 rings, the number the
    // line fit at the origin reads. A bead at x = 20 leaves one background column. A bead on the
    // edge lacks a neighbour for the parabola. The 36 x 36 row has its bead at x = 25, clear of
    // the low-x limit, so only the size is wrong.
    const std::vector<Case> cases = {
        {"not square", 64, 48, 32, 24, "The image is not square."},
        {"too small", 36, 36, 25, 18, "smaller than 38 x 38"},
        {"bead at x = 10", 64, 64, 10, 32, "closer than 20 pixels to the low-x edge"},
        {"bead on the edge", 64, 64, 63, 32, "on the image edge"},
        {"bead on the top edge", 64, 64, 30, 0, "on the image edge"},
        {"pixel size 0", 64, 64, 32, 32, "The pixel size is not a positive finite number.", 0},
        {"pixel size NaN", 64, 64, 32, 32, "The pixel size is not a positive finite number.",
         std::nanf("")},
        {"wavelength 0", 64, 64, 32, 32, "The wavelength is not a positive finite number.", 0.04f,
         0},
        {"infinite wavelength", 64, 64, 32, 32, "The wavelength is not a positive finite number.",
         0.04f, INFINITY},
    };
    for (const Case& c : cases) {
        // A flat 10 with one pixel of 500 in all three planes puts the wide field's maximum
        // exactly at (beadX, beadY).
        std::vector<std::vector<float>> p(3, std::vector<float>(c.nx * c.ny, 10.0f));
        for (auto& plane : p) plane[c.beadY * c.nx + c.beadX] = 500.0f;
        writeImage(in(), c.nx, c.ny, p, c.pixel, c.wavelength);
        ::unlink(out().c_str());
        Result r = run(dir, {in(), out(), "-linespacing", "0.2", "-k0Angle", "0:0:0"});
        EXPECT_EQ(r.code, 1) << c.name << "\n" << r.log;
        EXPECT_TRUE(
            contains(r.log, "Error in Reading Input File. Program Terminated.\n" + std::string()))
            << c.name << "\n"
            << r.log;
        EXPECT_TRUE(contains(r.log, c.problem)) << c.name << "\n" << r.log;
        // Neither the result nor the hidden .otf.dv beside it may hold anything, which shows that
        // the image was judged before output was made.
        EXPECT_NE(access(out().c_str(), F_OK), 0) << c.name;
        EXPECT_EQ(ct_test::read_file(dir.file(".otf.dv")), "") << c.name;
    }
}

// What is not an image file is refused at once, before anything is sized
// from it: a FIFO without a writer (whose open would wait), a device, and
// headers claiming far more data than the file holds (48 GiB, 2^62 bytes).
TEST_F(OtfEngine, InputsThatAreNoImageFileAreRefusedAtOnce) {
    const std::string fifo = dir.file("fifo.dv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bead b;
    b.n = 64;
    b.cx = 32;
    b.cy = 30;
    writeImage(in(), b.n, b.n, beadPhases(b, 5));
    // The damaged files start from a valid image, so they differ from a good input only in the
    // header's counts.
    const std::string good = ct_test::read_file(in());
    // Overwrites the first three 4-byte integers of the header, the two image sizes and the
    // section count, and leaves the file's length as it was. 65536 x 65536 x 3 floats of 4 bytes
    // come to 48 GiB.
    auto claiming = [&](const std::string& name, int32_t n, int32_t sections) {
        std::string bytes = good;
        for (int offset : {0, 4}) std::memcpy(bytes.data() + offset, &n, sizeof n);
        std::memcpy(bytes.data() + 8, &sections, sizeof sections);
        ct_test::write_file(dir.file(name), bytes);
        return dir.file(name);
    };
    struct Case {
        std::string input, line, detail;
    };
    const Case cases[] = {
        {fifo, "Error in Opening Input File. Program Terminated.", "is not a regular file."},
        {"/dev/zero", "Error in Opening Input File. Program Terminated.", "is not a regular file."},
        {claiming("48GiB.dv", 65536, 3), "Error in Reading Input File. Program Terminated.",
         "The header claims"},
        {claiming("2e62.dv", 1 << 30, 1 << 30), "Error in Reading Input File. Program Terminated.",
         "The header claims"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Written anew for each case, so a case that damaged the result cannot affect the next
        // one.
        ct_test::write_file(out(), "earlier otf\n");
        Result r = run(dir, {c.input, out(), "-linespacing", "0.2", "-k0Angle", "0:0:0"});
        EXPECT_EQ(r.code, 1) << r.log;
        EXPECT_TRUE(contains(r.log, c.line)) << r.log;
        EXPECT_TRUE(contains(r.log, c.detail)) << r.log;
        EXPECT_EQ(ct_test::read_file(out()), "earlier otf\n");
    }
}

// The options repeat the bead's own linespacing, first angle and aperture, and compensation is on,
// so what remains in the curves should be the analytic OTF. A mismatch between these options and
// the Bead defaults would show up as an error of the engine.
TEST_F(OtfEngine, CurvesMatchTheAnalyticOtf) {
    Bead b;
    writeImage(in(), b.n, b.n, beadPhases(b, 11));
    const std::string status = dir.file("status");
    Result r =
        run(dir, {in(), out(), "-linespacing", "0.21", "-k0Angle", "0.5:2.6:4.7",
                  "-numericalAperture", "1.4", "-doBeadsizeCompensation", "-statusFile", status});
    ASSERT_EQ(r.code, 0) << r.log;
    // The whole log is compared, so any extra warning fails the test.
    EXPECT_EQ(r.log, "OTF Creation Started\nOTF Creation Completed\n");
    EXPECT_EQ(ct_test::read_file(status), "100.00\nOTF creation completed");

    // The Python script reads the result independently of the engine and gets the bead's n, pixel
    // size, aperture and wavelength to compute the expected curves.
    const std::string cmd = std::string("/usr/bin/python3 ") + PY_OTF_CHECK + " " + out() + " " +
                            std::to_string(b.n) + " 0.04 1.4 525";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int nx = 0, ny = 0, nz = 0, mode = 0, last = 0;
    double xcell = 0, vmin = -1, vmax = -1, vmean = -1, rms0 = -1, rms1 = -1, mean = 0;
    const int fields = std::fscanf(p, "%d %d %d %d %lf %lf %lf %lf %lf %lf %d %lf", &nx, &ny, &nz,
                                   &mode, &xcell, &vmin, &vmax, &vmean, &rms0, &rms1, &last, &mean);
    pclose(p);
    // Must stop the test here: the RMS values start at -1 and would pass the upper limits below if
    // the script had printed nothing.
    ASSERT_EQ(fields, 12);
    // One point per ring, 256 / 2 + 1 = 129, in a single row, with one section for each of the two
    // orders.
    EXPECT_EQ(nx, b.n / 2 + 1);
    EXPECT_EQ(ny, 1);
    EXPECT_EQ(nz, 2);
    EXPECT_EQ(mode, 2);
    // The cell length is the frequency step between rings, 1 / (256 * 0.04) = 0.0977 per
    // micrometre.
    EXPECT_NEAR(xcell, 1 / (b.n * 0.04), 1e-6);
    // Both are exact: the normalized curve has its largest value divided by itself, and the tail
    // past the threshold is set to 0.
    EXPECT_EQ(vmin, 0.0);
    EXPECT_EQ(vmax, 1.0);
    EXPECT_NEAR(vmean, mean, 1e-6);
    std::printf("order 0: %.2f %% RMS (anchor 1 %%), order 1: %.2f %% RMS, rings 4 to %d\n",
                rms0 * 100, rms1 * 100, last);
    // A limit of 2 % RMS for either order. The line printed above shows how much of it a passing
    // run uses.
    EXPECT_LE(rms0, 0.02);
    EXPECT_LE(rms1, 0.02);
}

// Whether the run has reached `point`, by the lines of its points file.
bool reached(const std::string& points, const std::string& point) {
    // The added newline lets the first line match like the others. Asking for a newline on both
    // sides accepts whole lines only, not a longer line that contains the name or one still being
    // written.
    const std::string lines = "\n" + ct_test::read_file(points);
    return lines.find("\n" + point + "\n") != std::string::npos;
}

TEST_F(OtfEngine, SignalsEndTheRunAndKeepAnEarlierOtf) {
    // The run is held where it holds the input stream, about to open it,
    // when the signal comes; released once the cancel waits for the stream,
    // it finds no input.
    // Faults are handled where they arrive; the others wait for the stream.
    struct Case {
        int signal;
        bool waitsForTheStream;
        const char* line;
    };
    // A null line marks the signal that must kill the process; the others must end in an ordinary
    // exit with code 1 and this last line in the log.
    const Case cases[] = {
        {SIGINT, true, "--- OTF creation was interrupted. Output was removed.\n"},
        {SIGTERM, true, "--- OTF creation was interrupted. Output was removed.\n"},
        {SIGILL, false, "--- OTF creation failed. Output was removed.\n"},
        {SIGSEGV, false, "--- OTF creation failed. Output was removed.\n"},
        {SIGQUIT, false, nullptr},  // not handled: the default action, output kept
    };
    const std::string absent = dir.file("absent.dv"), points = dir.file("points");
    // Set in this process before the fork, because execl hands its environment on to the engine.
    dir.setenv("CT_ENGINE_POINTS", points);
    dir.setenv("CT_ENGINE_HOLD_AT", "opening input");
    dir.setenv("CT_ENGINE_RELEASE_AT", "waiting for the input stream");
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const std::string status = dir.file("status"), log = dir.file("signal.log");
        std::remove(status.c_str());
        // A points file left by the previous case would already contain "opening input", and the
        // signal would be sent before the new engine got there.
        std::remove(points.c_str());
        ct_test::write_file(out(), "earlier otf\n");
        const std::string e = engine();
        const pid_t pid = fork();
        if (pid == 0) {
            // The default action of SIGQUIT dumps core, as it does for SIGILL and SIGSEGV; a limit
            // of 0 keeps core files from being written.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            // The engine starts with the signal's default action, whatever
            // this test inherited (a shell's background job ignores SIGQUIT).
            signal(c.signal, SIG_DFL);
            // The signal mask survives exec, so a signal blocked in the test process would stay
            // blocked in the engine.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Both streams share one descriptor and so one file offset, which keeps their output
            // from overwriting each other.
            dup2(fd, 1);
            dup2(fd, 2);
            execl(e.c_str(), e.c_str(), absent.c_str(), out().c_str(), "-linespacing", "0.2",
                  "-k0Angle", "0:0:0", "-statusFile", status.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit ends the child without running the rest of the
            // test or the parent's exit handlers a second time.
            _exit(127);
        }
        // A failed fork returns -1, and kill with -1 would signal every process this user may
        // signal.
        ASSERT_GT(pid, 0);
        // The engine holds the input stream and waits at its open.
        ASSERT_TRUE(ct_test::wait_until([&] { return reached(points, "opening input"); },
                                        std::chrono::seconds(60)));
        kill(pid, c.signal);
        if (c.waitsForTheStream) {
            // The handling thread has taken the signal and waits for the
            // input stream.
            EXPECT_TRUE(
                ct_test::wait_until([&] { return reached(points, "waiting for the input stream"); },
                                    std::chrono::seconds(60)));
        }
        const int wstatus = ct_test::wait_child(pid, std::chrono::seconds(60));
        if (c.line) {
            ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
            EXPECT_EQ(WEXITSTATUS(wstatus), 1);
            EXPECT_EQ(ct_test::read_file(status),
                      "0.00\nOTF creation was terminated. Output was removed.");
            // The failed open may report itself before the handler's line.
            const std::string text = ct_test::read_file(log), line = c.line;
            // rfind with position 0 can match only at the start, so this asks whether the log
            // begins with the line. The check below does the same for the end, and what stands
            // between is left open.
            EXPECT_EQ(text.rfind("OTF Creation Started\n", 0), 0u) << text;
            EXPECT_TRUE(text.size() >= line.size() &&
                        text.compare(text.size() - line.size(), line.size(), line) == 0)
                << text;
        } else {
            ASSERT_TRUE(WIFSIGNALED(wstatus)) << wstatus;
            EXPECT_EQ(WTERMSIG(wstatus), SIGQUIT);
            // Nothing in the engine ran after the signal, so the status still shows the start.
            EXPECT_EQ(ct_test::read_file(status), "0.00\nOTF creation started");
        }
        // The message speaks of removed output, yet the earlier result has to survive in all five
        // cases.
        EXPECT_EQ(ct_test::read_file(out()), "earlier otf\n");
        EXPECT_NE(access(dir.file(".otf.dv").c_str(), F_OK), 0);
        // The exact list shows the order of the points, and that a fault never went on to wait for
        // the stream.
        EXPECT_EQ(ct_test::read_file(points), c.waitsForTheStream
                                                  ? "opening input\nwaiting for the input stream\n"
                                                  : "opening input\n");
    }
}

// A refused image, a full disk, a termination and a kill leave an earlier
// OTF as it was; the next complete run replaces it. (SIGQUIT keeps its
// default action in this engine.)
TEST_F(OtfEngine, UnfinishedRunsKeepTheEarlierOtf) {
    Bead b;
    b.n = 64;
    b.cx = 32;
    b.cy = 30;
    writeImage(in(), b.n, b.n, beadPhases(b, 5));
    // 64 x 48 is refused for not being square, the quickest way to a failed run with a readable
    // input.
    const std::string oblong = dir.file("oblong.dv");
    writeImage(oblong, 64, 48, std::vector<std::vector<float>>(3, std::vector<float>(64 * 48, 1)));
    auto args = [&](const std::string& input) {
        return std::vector<std::string>{input,  out(),      "-linespacing",
                                        "0.21", "-k0Angle", "0.5:2.6:4.7"};
    };
    // The argument list is copied into the returned function, because it is a temporary that is
    // gone by the time the function is called.
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir.path(), "otfbuild", a); };
    };
    // Ends the run at the point "output open", when there is unfinished output to deal with. The
    // signal number is captured by value, as the parameter does not outlive this call.
    auto held = [&](int signal_number) {
        return [&, signal_number] {
            return tool_test::signal_at_point(dir.path(), "otfbuild", args(in()), "output open",
                                              signal_number);
        };
    };
    // The failing runs come first and the complete run last, as the one that may replace the
    // earlier OTF. The size limit must stay below the size of a finished OTF for n = 64, or that
    // run would succeed. SIGKILL cannot be handled, so the engine gets no chance to clean up or to
    // choose an exit code.
    tool_test::expect_earlier_output_kept(
        out(),
        {
            {"image refused", plain(args(oblong)), 1},
            {"file system full",
             [&] { return tool_test::with_file_size_limit(1100, plain(args(in()))); }, 1},
            {"SIGTERM", held(SIGTERM), 1},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args(in())));
}

}  // namespace
