// The optical-axis integration scans on the real controller with its
// emulated cameras, the simulated stage-motor controller (X, Y, Z and the
// three wheels, positions in a state file) and the simulated I/O board: the
// sweep plans, the focus path of a scan, the refusals before the start
// marks, the step-time plan of CAM_SCANZXI2 and the focus-sweep test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::read_bytes;
using ct_test::read_frame;
using ct_test::send_all;

// Runs Z-sweep scan commands against a live controller process and checks them from both ends: the
// bytes that come back on the socket, and the moves the simulated stage received. The fixture
// starts the simulators, then the controller, then completes the handshake and camera setup, so a
// test body begins with a connected, idle controller. A test sends a line through ask() or scan(),
// then compares the reply, the console text and focus_moves(). The stage log is read through a
// moving skip count, so start-up traffic and moves already fetched do not show up again. Derived
// fixtures change only how the simulators are started.
constexpr const char* kWheelValues = "400 490 555 650 488 600";

// What one scan sent.
struct ScanStream {
    // True only when the stream opened with a backslash followed by S; a refusal leaves it false.
    bool started = false;
    // Counts complete images only: header, all pixel bytes and the closing 2.
    int images = 0;
    bool endMark = false;
    // The final frame with its closing backslash, so a plain success is a single backslash. It
    // stays empty when problem is set.
    std::string reply;
    // Empty when the stream could be followed to its final reply. Tests assert this first, because
    // the other fields are partial otherwise.
    std::string problem;
};

// Low byte first: bytes 0x40 0x01 give 0x0140 = 320. The casts to unsigned char keep bytes of 0x80
// and above from being sign-extended into the result. The caller must make sure that s holds at +
// 2 bytes.
unsigned le16(const std::string& s, size_t at) {
    return static_cast<unsigned char>(s[at]) |
           static_cast<unsigned>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// One relative or absolute move of the focus channel.
struct FocusMove {
    // For an absolute move the value is a target position, otherwise a signed distance.
    bool absolute;
    double value;
};

class ZxiSession : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    // The emulated cameras, or with `stalled` a simulated PVCAM camera whose
    // exposures never end.
    void start(bool stalled = false, const std::vector<std::string>& stage_options = {}) {
        // A failed ASSERT returns from start() only, but as a fatal failure within SetUp it also
        // makes gtest skip the test body. TearDown still runs and has to cope with a half-built
        // fixture.
        ASSERT_TRUE(board_.start()) << board_.error();
        std::vector<std::string> options = {
            "--wheel", "4=6:0.3:0.1:2:5", "--wheel",      "5=6:0.3:0.1:2",
            "--wheel", "6=6:0.3:0.1:2",   "--state-file", state_};
        // Extra options follow the standard ones, so a derived fixture can add behaviour without
        // repeating the wheel set-up.
        options.insert(options.end(), stage_options.begin(), stage_options.end());
        ASSERT_TRUE(stage_.start(options)) << stage_.error();
        if (stalled) {
            camera_ = std::make_unique<ct_test::PvcamSim>();
            ASSERT_TRUE(camera_->start_with(
                "camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 128 128\nscene bias=100\n",
                {"--stall-file", stall_}))
                << camera_->error();
        }
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections =
            ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
            (stalled ? "[Camera]\nCamera Type = 12\n" : ct_test::ini::emulated_cameras()) +
            ct_test::ini::board_with_two_shutters();
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        // The camera has to be set up before a scan; a lone backslash is the reply without an
        // error text.
        ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
        // Everything the stage heard during start-up is skipped, so the first focus_moves() call
        // returns only what the test caused.
        stage_skip_ = stage_.texts().size();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        // The launcher is null when start() failed at one of the simulators.
        if (!launcher_) return;
        launcher_->stop();
        // Looked at after stop(), so that sanitizer reports printed while the controller exits are
        // caught too.
        EXPECT_EQ(launcher_->errors().find("Sanitizer"), std::string::npos) << launcher_->errors();
    }
    std::string ask(const std::string& command) {
        // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function
        // returning void.
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(60));
    }
    // Reads the stream byte by byte, with the first byte of each part deciding what follows: 1 an
    // image, 2 its end, E the end mark, anything else the final reply. This relies on error texts
    // not beginning with 1 or E; those expected here begin with an exclamation mark. A refusal has
    // no start marks, so its first character falls straight through to the reply branch.
    ScanStream scan(const std::string& line) {
        ScanStream s;
        EXPECT_TRUE(send_all(fd_, line + ";\\"));
        std::string first = read_bytes(fd_, 1, std::chrono::seconds(60));
        // A backslash here is the first start mark and not an empty reply, so the byte after it
        // must be S. The next read then fetches the first byte of the stream proper.
        if (first == "\\") {
            s.started = read_bytes(fd_, 1) == "S";
            first = read_bytes(fd_, 1, std::chrono::seconds(60));
        }
        for (;; first = read_bytes(fd_, 1, std::chrono::seconds(60))) {
            if (first.empty()) {
                s.problem = "stream ended early";
                return s;
            }
            if (first == "1") {
                const std::string header = read_bytes(fd_, 128);
                if (header.size() != 128) {
                    s.problem = "short header";
                    return s;
                }
                // The first two header words are the image dimensions, at two bytes per pixel: 64
                // by 48 gives 6144 bytes. The size comes from the header, so a wrong header shows
                // up as a short image or a missing 2.
                const size_t bytes = static_cast<size_t>(le16(header, 0)) * le16(header, 2) * 2;
                if (read_bytes(fd_, bytes, std::chrono::seconds(30)).size() != bytes ||
                    read_bytes(fd_, 1) != "2") {
                    s.problem = "short image";
                    return s;
                }
                ++s.images;
            } else if (first == "E") {
                s.endMark = true;
            } else {
                // The byte already read belongs to the reply and is put back in front. A lone
                // backslash is already the whole frame, and reading on would wait for a frame that
                // does not come.
                s.reply = first == "\\" ? "\\" : first + read_frame(fd_, std::chrono::seconds(30));
                return s;
            }
        }
    }
    // The focus channel's moves since the last call.
    std::vector<FocusMove> focus_moves() {
        std::vector<std::string> all = stage_.texts(stage_skip_);
        // Moving the skip count on makes each call consume what it returns; a test that needs the
        // moves twice must keep the vector.
        stage_skip_ += all.size();
        std::vector<FocusMove> out;
        for (const auto& l : all) {
            // rfind with position 0 is a prefix test. The number starts after the five characters
            // of the prefix, and atof stops at the first character that is not part of it.
            if (l.rfind("MR,3,", 0) == 0) out.push_back({false, std::atof(l.c_str() + 5)});
            if (l.rfind("MA,3,", 0) == 0) out.push_back({true, std::atof(l.c_str() + 5)});
        }
        return out;
    }
    // The focus position in the stage's state file.
    double focus_position() {
        std::ifstream in(state_);
        int channel = 0;
        double position = 0;
        // The file holds pairs of channel and position, and the focus is channel 3.
        while (in >> channel >> position)
            if (channel == 3) return position;
        ADD_FAILURE() << "no focus channel in " << state_;
        // NAN also fails a later EXPECT_NEAR, since every comparison with it is false.
        return NAN;
    }
    // Searches the whole console output, so a line printed earlier in the same test matches as
    // well.
    bool console_has(const std::string& text) {
        return launcher_->console().find(text) != std::string::npos;
    }

    // Declared first because state_ and stall_ are built from it, and destroyed last, after the
    // processes that use its files.
    ct_test::WorkDir dir_{"zxi"};
    std::string state_ = dir_.file("stage.state");
    std::string stall_ = dir_.file("stall");
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    std::unique_ptr<ct_test::PvcamSim> camera_;
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    std::map<std::string, std::string> last_;  // the last write to each shutter channel
    int fd_ = -1;
    // Number of stage command lines already consumed or skipped.
    size_t stage_skip_ = 0;
};

// Wavelength groups: EX, EM, ND, EXP, CAM, read-out control, SHUT.
std::string zxi(const std::string& sweep, const std::string& waves) {
    return "CAM_SCANZXI,-1,-1,-1," + sweep + "," + waves;
}

TEST_F(ZxiSession, RefusalsBeforeTheStartMarks) {
    // The length check adds the backlash to the sweep, both by size: 10 steps of -50 with a
    // backlash of 101 make 500 + 101 = 601, just over the travel of 600. For the overflow case,
    // 2147483648 times 1e300 is about 2.1e309, beyond the largest double of about 1.8e308. The
    // last two entries are accepted commands.
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,0,1,1,0,0,0",
         "!SCANZXI syntax error. Refer to macro command reference document.\n\\"},
        {"CAM_SCANZXI2,2.0,0,1,1,0,0",
         "!SCANZXI2 syntax error. Refer to macro command reference document.\n\\"},
        // two wavelengths need 20 arguments
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,0,1,2,0,0,0,0.5,1,0,1,1,1",
         "!SCANZXI syntax error. Refer to macro command reference document.\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,0,1,9,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI ERROR: 9 is an invalid number of wavelengths.\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,0,1,1,6,0,0,0.5,1,0,1",
         "!CAM_SCANZXI ERROR: invalid filter, camera number, or exposure time.\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,0,1,1,0,0,0,0.5,3,0,1",
         "!CAM_SCANZXI ERROR: invalid filter, camera number, or exposure time.\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,0,1,1,0,0,0,0.0005,1,0,1",
         "!CAM_SCANZXI ERROR: invalid filter, camera number, or exposure time.\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,4,1,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI ERROR: invalid scan type.\n\\"},
        // numbers that would move the focus by infinity, or sweep for days
        {"CAM_SCANZXI,-1,-1,-1,10,nan,0,1,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI: argument 5 (nan) is not a finite number.\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,0,inf,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI: argument 7 (inf) is not a finite number.\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,0,1,1,0,0,0,0.5,1,0,1,2,nan",
         "!CAM_SCANZXI: argument 17 (nan) is not a finite number.\n\\"},
        {"CAM_SCANZXI2,inf,0,1,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI2: argument 1 (inf) is not a finite number.\n\\"},
        // a depth whose product overflows: no plan can step through it
        {"CAM_SCANZXI,-1,-1,-1,-2147483648,1e300,0,1,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI ERROR: the Z sweep cannot be planned.\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,100000000,0.2,0,1,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI ERROR: 100000000 sweep steps are too many (at most 10000).\n\\"},
        // finite, but longer than the focus travel of 600 with its backlash
        {"CAM_SCANZXI,-1,-1,-1,10,1e300,1,1,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI ERROR: a Z sweep of 1e+301 is longer than the focus travel (600).\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,10,-50,1,101,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI ERROR: a Z sweep of 601 is longer than the focus travel (600).\n\\"},
        {"CAM_SCANZXI,-1,-1,-1,10,0.2,0,-1e30,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI ERROR: a Z sweep of 1e+30 is longer than the focus travel (600).\n\\"},
        {"CAM_SCANZXI2,1e12,0,1,1,0,0,0,0.5,1,0,1",
         "!CAM_SCANZXI ERROR: a Z sweep of 1e+12 is longer than the focus travel (600).\n\\"},
        {"CAM_SET_ZXIMODE", "!SYNTAX ERROR: use \"CAM_SET_ZXIMODE,m,enable_flag\"\n\\"},
        {"CAM_SET_ZXIMODE,x",
         "!SNYTAX ERROR: provide a camera number for the CAM_SET_ZXIMODE command.\n\\"},
        {"CAM_SET_ZXIMODE,1", "\\"},
        {"CAM_SET_ZXIMODE,1,1", "\\"},
    };
    // All cases share one session, so each one also shows that the refusal before it left the
    // controller able to answer.
    for (const Case& c : cases) {
        // The whole answer is the reply: no start mark comes before it.
        EXPECT_EQ(ask(std::string(c.line) + ";\\"), c.reply) << c.line;
    }
    // The full usage text goes to the console, while the client gets only the short syntax error.
    EXPECT_TRUE(console_has(
        "SYNTAX ERROR: use \"CAM_SCANZXI,BLNK1,BLNK2,BLNK3,SHTYPE,NUMZ,ZSTEP,ZTYPE,ZBACKLASH,NUMW,"
        "EX1,EM1,ND1,EXP1,CAM1,SHUT1,...EXN,EMN,NDN,EXPN,CAMN,SHUTN,NUMT,TLAPSE\""))
        << launcher_->console();
    // No refusal moved the focus.
    EXPECT_TRUE(focus_moves().empty());
}

TEST_F(ZxiSession, FocusPathOfAnEndApproachedSweep) {
    // Read before the scan, since the scan's moves change the state file.
    const double z0 = focus_position();
    // The sweep is 10 * 0.2 = 2 with a backlash of 1. The start move is therefore -(2 + 1) = -3,
    // and the +1 after it leaves the focus at z0 - 2, so the ten steps end exactly at z0. The -3
    // after each wavelength sets up the next one. The planned step time is 0.5 / 10 = 0.05.
    ScanStream s = scan(zxi("10,0.2,2,1,2", "0,0,0,0.5,1,0,1,1,1,1,0.5,1,0,1"));
    ASSERT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.images, 2);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\") << launcher_->errors();
    EXPECT_TRUE(console_has("ZXI Scan: w=0, n=10, dz=0.200, dt=0.050\n"));
    EXPECT_TRUE(console_has("ZXI Scan: w=1, n=10, dz=0.200, dt=0.050\n"));
    EXPECT_TRUE(console_has("SCANZXI: 2 images acquired "));

    // -3 to the start; per wavelength +1, ten steps of +0.2, -3; then z0 - 1
    // and +1.
    std::vector<FocusMove> expected = {{false, -3}};
    for (int w = 0; w < 2; ++w) {
        expected.push_back({false, 1});
        for (int i = 0; i < 10; ++i) expected.push_back({false, 0.2});
        expected.push_back({false, -3});
    }
    // After the last -3 the focus stands at z0 - 3. Going to z0 - 1 and then +1 reaches z0 in the
    // same upward direction as the sweep.
    expected.push_back({true, z0 - 1});
    expected.push_back({false, 1});
    const std::vector<FocusMove> moves = focus_moves();
    // An ASSERT, because the loop below indexes expected by the size of moves.
    ASSERT_EQ(moves.size(), expected.size());
    for (size_t i = 0; i < moves.size(); ++i) {
        EXPECT_EQ(moves[i].absolute, expected[i].absolute) << i;
        EXPECT_NEAR(moves[i].value, expected[i].value, 1e-3) << i;
    }
    EXPECT_NEAR(focus_position(), z0, 1e-3);
}

TEST_F(ZxiSession, ShortStepTimesAreRaised) {
    // An exposure of 0.05 over 10 steps gives 0.005 per step, below the shortest step time of
    // 0.01.
    ScanStream s = scan(zxi("10,-0.2,0,0,1", "1,0,0,0.05,1,-1,1"));
    ASSERT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
    EXPECT_EQ(s.images, 1);
    EXPECT_EQ(s.reply, "\\") << launcher_->errors();
    EXPECT_TRUE(console_has("ZXI step time (0.0050) too short.  Setting to 0.0100...\n"))
        << launcher_->console();
    EXPECT_TRUE(console_has("ZXI Scan: w=0, n=10, dz=-0.200, dt=0.010\n"));
    // No start move for type 0; a downward sweep returns upwards.
    std::vector<double> relative;
    for (const FocusMove& m : focus_moves())
        if (!m.absolute && std::fabs(m.value) > 1e-6) relative.push_back(m.value);
    ASSERT_EQ(relative.size(), 11u);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(relative[i], -0.2, 1e-3) << i;
    EXPECT_NEAR(relative[10], 2.0, 1e-3);
}

TEST_F(ZxiSession, DepthScanPlansFromTheStepTimeTable) {
    const std::string reply = ask("GET_Z_STEP_TIME,1,0.2;\\");
    // A reply of one character would be the closing backslash without a number.
    ASSERT_GT(reply.size(), 1u);
    const double step_time = std::atof(reply.c_str());
    // The arguments start with the depth and carry no step count or step size; the controller
    // chooses both. The 2 near the end asks for two images.
    ScanStream s = scan("CAM_SCANZXI2,2.0,0,0,1,0,0,0,0.5,1,0,1,2,0");
    ASSERT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
    EXPECT_EQ(s.images, 2);
    EXPECT_EQ(s.reply, "\\") << launcher_->errors();
    const std::string console = launcher_->console();
    const size_t at = console.find("ZXI Scan: w=0, n=");
    ASSERT_NE(at, std::string::npos) << console;
    int n = 0;
    double dz = 0, dt = 0;
    ASSERT_EQ(
        std::sscanf(console.c_str() + at, "ZXI Scan: w=0, n=%d, dz=%lf, dt=%lf", &n, &dz, &dt), 3);
    // The reply rounds the step time to 5 decimals; no step is planned
    // shorter than 1 ms.
    const double cap = 0.5 / 0.001;
    // The expected count is the exposure divided by 1.8 step times, rounded down: a step time of
    // 0.02 gives 0.5 / 0.036 = 13.9, so 13 steps. The reply may be off by 0.000005 either way, so
    // the longer step time gives the lower bound and the shorter one the upper.
    const int fewest = static_cast<int>(std::min(0.5 / ((step_time + 0.000005) * 1.8), cap));
    // A step time that was rounded to zero would make the divisor zero or negative, so the cap is
    // used instead.
    const int most = step_time > 0.000005
                         ? static_cast<int>(std::min(0.5 / ((step_time - 0.000005) * 1.8), cap))
                         : static_cast<int>(cap);
    if (fewest > 1) {
        EXPECT_GE(n, fewest);
        EXPECT_LE(n, most);
        // A positive depth is swept downwards, hence the minus sign. The console prints three
        // decimals, so 0.0005 is the largest rounding error.
        EXPECT_NEAR(dz, -2.0 / n, 0.0005);
        EXPECT_NEAR(dt, 0.5 / n, 0.0005);
    } else {
        // The quotient can fall below 1 when steps are slow, but a plan still has one step.
        EXPECT_EQ(n, 1);
    }
}

TEST_F(ZxiSession, FocusSweepTestEndsWhereItStarted) {
    EXPECT_EQ(ask("ZXI_TEST_SCAN;\\"), "\\") << launcher_->errors();
    const std::string console = launcher_->console();
    size_t reports = 0;
    // Searching again from at + 1 steps past the match just counted, so each report counts once.
    for (size_t at = console.find("ZXI Scan: n=8, dz=7.143, dt=0.050\n"); at != std::string::npos;
         at = console.find("ZXI Scan: n=8, dz=7.143, dt=0.050\n", at + 1))
        ++reports;
    EXPECT_EQ(reports, 30u);
    // The commanded moves add up to nothing (each rounded to 0.001 on the
    // line).
    const std::vector<FocusMove> moves = focus_moves();
    double sum = 0;
    // The sum ignores the absolute flag, so it is a net distance only as long as the test sends
    // relative moves.
    for (const FocusMove& m : moves) sum += m.value;
    // With eight steps of -7.143 and a return of 57.143, rounding leaves -0.001 per sweep, or
    // -0.03 over thirty, which the tolerance has to cover.
    EXPECT_NEAR(sum, 0.0, 0.05);
    // One opening move, thirty sweeps of nine moves and one closing move make 272. The size is
    // asserted before moves[1] is used.
    ASSERT_EQ(moves.size(), 2u + 30u * 9u);
    // The opening move is 4 * 50 / 7 = 28.571 up, the sweep then steps down by 7.143, and the
    // closing move takes the 28.571 back.
    EXPECT_NEAR(moves.front().value, 4 * 50.0 / 7, 1e-3);
    EXPECT_NEAR(moves[1].value, -50.0 / 7, 1e-3);
    EXPECT_NEAR(moves.back().value, -4 * 50.0 / 7, 1e-3);
}

TEST_F(ZxiSession, FocusSweepTestEndsOnTheAbortByteWhereItStarted) {
    ASSERT_TRUE(ct_test::send_all(fd_, "ZXI_TEST_SCAN;\\"));
    // Waits for the first sweep report, so the abort byte reaches a running test and is not read
    // along with the command.
    ASSERT_TRUE(ct_test::wait_until([&] { return console_has("ZXI Scan: n=8"); }))
        << launcher_->console();
    ASSERT_TRUE(ct_test::send_all(fd_, "X"));
    // These eight bytes precede the text reply and must be read first, or they would stand in
    // front of the exclamation mark checked below.
    EXPECT_EQ(ct_test::read_bytes(fd_, 8), std::string("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8));
    const std::string reply = ct_test::read_frame(fd_);
    // The number of finished sweeps depends on timing, so only the text around it is compared.
    EXPECT_EQ(reply.rfind("!ZXI_TEST_SCAN: aborted after ", 0), 0u) << reply;
    EXPECT_NE(reply.find(" of 30 sweeps.\n\\"), std::string::npos) << reply;
    const std::vector<FocusMove> moves = focus_moves();
    // Fewer moves than the 272 of a full run show that the abort really cut it short.
    ASSERT_LT(moves.size(), 2u + 30u * 9u);
    double sum = 0;
    for (const FocusMove& m : moves) sum += m.value;
    // The commanded moves add up to nothing: the focus goes back.
    EXPECT_NEAR(sum, 0.0, 0.05);
}

// A camera that never ends its exposure: each image goes out after its
// time-out message and the scan goes on.
class ZxiStalledCamera : public ZxiSession {
  protected:
    void SetUp() override { start(true); }
};

TEST_F(ZxiStalledCamera, EveryImageIsSentAfterItsTimeOut) {
    // An empty file at the path given to the simulator turns the stall on. It is created only now,
    // so the handshake and camera setup ran without it.
    std::FILE* f = std::fopen(stall_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ScanStream s = scan(zxi("2,0.1,0,0,1", "0,0,0,0.01,1,-1,1,2,0"));
    ASSERT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.images, 2);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\") << launcher_->errors();
    const std::string errors = launcher_->errors();
    EXPECT_NE(errors.find("CAM_SCANZXI: camera time-out during image 0 exposure\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("CAM_SCANZXI: camera time-out during image 1 exposure\n"),
              std::string::npos);
}

// A focus motor that refuses its moves: the scan ends after its start marks
// with the error and without the end mark, every shutter closed.
class ZxiRefusedFocus : public ZxiSession {
  protected:
    // Channel 3 is the focus; the cameras stay emulated.
    void SetUp() override { start(false, {"--refuse-moves", "3"}); }
};

TEST_F(ZxiRefusedFocus, ErrorExitAfterTheStartMarks) {
    ScanStream s = scan(zxi("10,0.2,0,1,1", "0,0,0,0.05,1,-1,1"));
    ASSERT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.images, 0);
    EXPECT_FALSE(s.endMark);
    EXPECT_EQ(s.reply, "!CAM_SCANZXI ERROR 2.\n\\");
    // The controller answers the next command: the error exit let go of the
    // scan's sends and storage.
    EXPECT_EQ(ask("CAM_SET_ZXIMODE,1;\\"), "\\");
    // The key is the first eight characters, such as wrb(4,0, and a later write replaces an
    // earlier one, so the map ends with the last state of each channel. What remains after the key
    // is the value and the closing bracket.
    for (const auto& c : board_.command_texts())
        if (c.rfind("wrb(4,0,", 0) == 0 || c.rfind("wrb(5,0,", 0) == 0) last_[c.substr(0, 8)] = c;
    // Without this check the loop below would pass even if no shutter had ever been written.
    EXPECT_FALSE(last_.empty());
    for (const auto& [channel, command] : last_) EXPECT_EQ(command, channel + "0)") << channel;
}

}  // namespace
