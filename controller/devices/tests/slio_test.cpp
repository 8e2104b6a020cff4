// The focus-hold module in process: traces and their window values, the
// simulated board and its curve, sweep files and the look-up table, set
// points and focus holding, calibrations and the watch, on the simulated
// transport with an emulated stage, and on a scripted board over the USB
// socket.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ct_platform/usb.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/cfg_testing.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/motor.h"
#include "mc770/qs.h"
#include "mc770/simusb.h"
#include "mc770/slio.h"
#include "qs32/qs32.h"

namespace {

using Samples = std::vector<std::uint16_t>;
using Lines = std::vector<std::string>;

// One controller root per test process (the INI path is fixed at first use).
const std::string& root() {
    // The static local runs the lambda once, on the first call, and later calls return the stored
    // path. Tests in one process therefore share this folder, so a file that one test leaves under
    // it is still there for the next.
    static const std::string path = [] {
        auto& d = ct_test::controller_root("slio", false);
        // write_sweep makes just the last folder level, data/slio, so data has to exist before it
        // is called.
        mkdir(d.file("data").c_str(), 0755);
        return d.path();
    }();
    return path;
}

// An emulated stage: X, Y, Z records without channels.
void emulated_stage() {
    // The reset comes first because the records are filled in right after it. Tests that need a
    // stage controller on the wire call this through SetUp and then overwrite the emulated flags
    // and motor numbers.
    IN_vResetHardware();
    QS_vClearCoordTransforms();
    HardwareConfig& h = IN_Hardware;
    h.emulated = 1;
    MotorInfo* axes[] = {&h.x, &h.y, &h.z};
    MotorList* lists[] = {&h.xList, &h.yList, &h.zList};
    for (int a = 0; a < 3; ++a) {
        axes[a]->emulated = 1;
        axes[a]->motorNumber = 0;
        // With gain and inverse gain both 1, a Z position in user units is the same number in
        // motor units, so the tests compare positions without converting.
        axes[a]->gain = axes[a]->inverseGain = 1.0;
        axes[a]->position = 0.0;
        lists[a]->motors[0] = axes[a];
        lists[a]->count = 1;
        // The axis list, the stage list and the full list hold pointers to the same three records,
        // so a move made through one list shows up in h.x, h.y and h.z.
        h.stageList.motors[a] = h.allList.motors[a] = axes[a];
    }
    h.stageList.count = h.allList.count = 3;
}

// Takes one console line through parser and dispatcher and returns nothing; the outcome is left in
// COM_Reply. The reply is reset first, so status and text belong to this line and not to the
// command before it.
void run(const std::string& line) {
    COM_vResetReply();
    COM_iParseCommand(line.c_str());
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

std::string slurp(const std::string& path) {
    return ct_test::read_file(path);
}

// Gives each test a freshly reset module, default controller settings, an emulated stage at Z = 0,
// an INI file with Type = -1 and a working folder of its own. The module, the hardware record and
// the configuration are globals, which is why the reset is done both before and after a test.
class FocusModule : public ::testing::Test {
  protected:
    void SetUp() override {
        root();
        g_controller = ControllerSettings{};
        emulated_stage();
        SLIO_vResetModule();
        // The old folder is saved before the change so that TearDown can go back. Members such as
        // work_ are destroyed after TearDown, so the process has left the work folder by then.
        ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        ini("Type = -1\n");
    }
    void TearDown() override {
        SLIO_vResetModule();
        EXPECT_EQ(chdir(cwd_), 0);
    }
    // Writes the focus-hold section (without `keys`: no section at all).
    void ini(const std::string& keys) {
        // The whole INI file is replaced, so keys from an earlier call are gone unless they are
        // passed again.
        std::string text = "[Microscope Configuration]\nQuietstep System = 0\n";
        if (!keys.empty()) text += "[Steadyline Auto Focus]\n" + keys;
        ct_test::write_file(root() + "/config/mc770_lv.ini", text);
        // Without dropping the cache, a later read could return the values of the previous INI
        // text. Tests that change the type or the damper call ini before they open the module for
        // the same reason.
        CFG_vDropCache();
    }
    // Needs the Type = -1 that SetUp writes. GoogleTest permits one stdout capture at a time, so
    // this must be called before a test starts its own capture.
    void open_simulated() {
        testing::internal::CaptureStdout();
        ASSERT_EQ(SLIO_Open(), 0);
        testing::internal::GetCapturedStdout();
    }
    static std::string sweep_file(const std::string& name) { return root() + "/data/slio/" + name; }
    static void write_sweep(const std::string& name, const std::string& text) {
        mkdir((root() + "/data/slio").c_str(), 0755);
        ct_test::write_file(sweep_file(name), text);
    }
    ct_test::WorkDir work_{"slw", false, false};
    char cwd_[4096] = {};
};

// ---- window values of a trace ----

Samples ones(int n, int first, int last) {
    Samples s(static_cast<size_t>(n), 0);
    // Both ends are included and indexes wrap in either direction: with n = 1000, 1003 becomes 3.
    // The second "+ n) % n" is for negative indexes, since -1 % 1000 is -1 in C++ and has to
    // become 999.
    for (int i = first; i <= last; ++i) s[static_cast<size_t>((i % n + n) % n)] = 1;
    return s;
}

TEST_F(FocusModule, WindowsCoverTwentyEightSamplesAroundTheirCentres) {
    // A window is 100 samples wide here and 28% of it is averaged, from centre - 14 to centre +
    // 13. The centres fit 100 * (window + windowOffset) + 50 + wheelOffset modulo 1000: window 1
    // with offsets 9 and 80 gives 1130, so 130 and the range 116 to 143.
    struct Case {
        int windowOffset, wheelOffset, window, first, last;
    } cases[] = {
        {0, 0, 0, 36, 63},     {0, 0, 1, 136, 163},
        {0, 0, 9, 936, 963},   {9, 80, 1, 116, 143},  // centre 130
        {0, 40, 9, 976, 1003},                        // wraps around the trace's end
    };
    for (const Case& c : cases) {
        SLIO_Config.windowOffset = c.windowOffset;
        // Ones in the expected range must average to exactly 1, which fails if the window reaches
        // past either end. The second trace has ones just outside both ends and must average to 0,
        // which fails if it is shifted. Together they pin down both borders.
        Samples inside = ones(1000, c.first, c.last);
        WindowVector v = SLIO_TraceToWindows(inside.data(), 1000, c.wheelOffset, 0.28);
        EXPECT_DOUBLE_EQ(v[c.window], 1.0) << c.window << " at " << c.first;
        Samples outside = ones(1000, c.first - 1, c.first - 1);
        outside[static_cast<size_t>((c.last + 1) % 1000)] = 1;
        v = SLIO_TraceToWindows(outside.data(), 1000, c.wheelOffset, 0.28);
        EXPECT_DOUBLE_EQ(v[c.window], 0.0) << c.window << " at " << c.first;
    }
}

TEST_F(FocusModule, PeakRankIsTheFocusOrderPlaceOfTheLargestWindow) {
    // Indexed by window, the entry is its place in the focus order counted from 1. Read backwards
    // the order is 3, 7, 4, 9, 0, 8, 1, 6, 5, 2, so window 3 has rank 1 and window 2 has rank 10.
    const int ranks[10] = {5, 7, 10, 1, 3, 9, 8, 2, 6, 4};
    for (int w = 0; w < 10; ++w) {
        WindowVector v;
        for (double& x : v.w) x = 100.0;
        v[w] = 300.0;
        EXPECT_EQ(SLIO_PeakRank(v), ranks[w]) << w;
        // The peak of 300 over a background of 100 is a contrast of 3. A threshold above that
        // makes the rank 0, meaning no usable peak. It goes back to 0 so that the next pass gets a
        // real rank again.
        SLIO_Config.checkThreshold = 3.5;  // above the contrast 3
        EXPECT_EQ(SLIO_PeakRank(v), 0) << w;
        SLIO_Config.checkThreshold = 0.0;
    }
}

// ---- the simulated board ----

TEST_F(FocusModule, SimulatedBoardAnswersItsCommands) {
    // An empty curve is enough because none of these commands asks for a trace.
    SimSLIO board(std::vector<FocusCurveRow>{});
    // The order of the cases matters: GET_ADC1 counts up by one per call, and the lower-case
    // spelling goes on with the same counter, so it answers 2.
    const std::pair<const char*, const char*> cases[] = {
        {"SYSINF,1", "~3.141"}, {"SBV,1,120", "~"},  {"GBV,1", "~120"},   {"XYZ", "!"},
        {"GBRV,1", "!"},        {"AF,1", "~"},       {"afc", "~"},        {"BME,0", "~"},
        {"GET_ADC1", "0\n"},    {"GET_ADC1", "1\n"}, {"get_adc1", "2\n"},
    };
    for (const auto& [command, expected] : cases) {
        std::string reply;
        Samples data;
        EXPECT_EQ(board.handleCommand(command, &reply, &data), 0) << command;
        EXPECT_EQ(reply, expected) << command;
    }
}

TEST_F(FocusModule, SimulatedTraceFollowsTheCurveAtTheStageZ) {
    // Two flat rows, 100 at Z 0 and 200 at Z 1, make every sample 100 + 100 * Z. Z 0.25 is
    // interpolated to 125, while 2.0 and -0.5 lie outside the rows and are extrapolated to 300 and
    // 50.
    SimSLIO board({FocusCurveRow{0, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
                   FocusCurveRow{1, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200}});
    const std::pair<double, int> cases[] = {{0.25, 125}, {2.0, 300}, {-0.5, 50}};
    for (const auto& [z, value] : cases) {
        IN_Hardware.z.position = z;
        std::string reply;
        Samples data;
        // The return value is the number of samples delivered. Commands that answer with text
        // return 0, and a trace leaves the reply text empty.
        EXPECT_EQ(board.handleCommand("SEND_TRACE", &reply, &data), 250) << z;
        EXPECT_EQ(reply, "");
        EXPECT_EQ(data, Samples(250, static_cast<std::uint16_t>(value))) << z;
    }
}

TEST_F(FocusModule, BuiltInCurveKeepsItsFixedRowsAndPeaksInFocusOrder) {
    const auto& curve = SimSLIO_BuiltInCurve();
    // Rows run downward in Z by 0.02 from 20.0, so row 999 is at 20 - 19.98 = 0.02 and row 1999 at
    // 20 - 39.98 = -19.98.
    ASSERT_EQ(curve.size(), 2000u);
    const FocusCurveRow first = {20.0,    335.429, 482.429, 1067.14, 250.714, 307.143,
                                 653.286, 544.429, 285.714, 451.286, 351.0};
    EXPECT_EQ(curve[0], first);
    EXPECT_DOUBLE_EQ(curve[999][0], 0.02);
    EXPECT_EQ((std::vector<double>{curve[999][1], curve[999][2], curve[999][3]}),
              (std::vector<double>{10934.7, 5631.0, 1445.0}));
    EXPECT_DOUBLE_EQ(curve[1999][0], -19.98);
    EXPECT_EQ((std::vector<double>{curve[1999][1], curve[1999][2], curve[1999][3]}),
              (std::vector<double>{350.571, 775.0, 2839.71}));
    // Every window rises to one peak and falls; the peaks follow the order.
    double previousPeak = 1e9;
    // Column 0 of a row is Z, so window w is in column 1 + w. As Z falls along the rows, a
    // window's values must not drop up to its highest row and must not rise after it; 1e-9 allows
    // for rounding.
    for (int w : kFocusOrder) {
        size_t top = 0;
        for (size_t k = 0; k < curve.size(); ++k)
            if (curve[k][1 + w] > curve[top][1 + w]) top = k;
        for (size_t k = 1; k < curve.size(); ++k) {
            double step = curve[k][1 + w] - curve[k - 1][1 + w];
            if (k <= top)
                EXPECT_GE(step, -1e-9) << "window " << w << " row " << k;
            else
                EXPECT_LE(step, 1e-9) << "window " << w << " row " << k;
        }
        // Going through the focus order, each peak must lie at a lower Z than the one before. The
        // start value 1e9 lets the first window pass.
        EXPECT_LT(curve[top][0], previousPeak) << "window " << w;
        previousPeak = curve[top][0];
    }
    // Without a curve file the built-in curve answers.
    IN_Hardware.z.position = 20.0;
    // The board reads its curve when it is built without rows. At Z = 20 the first row applies,
    // and its 335.429 for window 0 becomes 335 because trace samples are whole numbers.
    SimSLIO board;
    std::string reply;
    Samples data;
    ASSERT_EQ(board.handleCommand("SEND_TRACE", &reply, &data), 250);
    EXPECT_EQ(data[0], 335);
}

TEST_F(FocusModule, CurveFileKeepsOnlyLinesOfElevenFields) {
    const std::string text =
        "0,1,2,3,4,5,6,7,8,9,10\n"
        "1,1,2,3,4,5,6,7,8,9\n"                 // ten fields
        "2,1,2,3,4,5,6,7,8,9,10,11\n"           // twelve
        "3,\"1.5\",2,3,4,5,6,7,8,\"9,0\",10\n"  // a quoted comma is one field
        "4,1,2,3,4,5,6,7,8,9,1\\,0\n"           // an escaped comma too
        "5,1,2,3,4,5,6,7,8,9,x\n"               // a field that does not read is 0
        "6,1,2,3,4,5,6,7,8,9,10\\\n"            // ends inside an escape
        "7,1,2,3,4,5,6,7,8,9,10\r\n";
    auto rows = SimSLIO_ParseCurve(text);
    std::vector<double> zs;
    for (const auto& r : rows) zs.push_back(r[0]);
    // Rows 1, 2 and 6 are dropped, so the indexes below count the rows that were kept: rows[1] is
    // Z 3, rows[2] is Z 4 and rows[3] is Z 5.
    EXPECT_EQ(zs, (std::vector<double>{0, 3, 4, 5, 7}));
    EXPECT_DOUBLE_EQ(rows[1][1], 1.5);
    // The quoted field holds the text 9,0 and the number ends at the comma, which gives 9. The
    // escaped 1\,0 below gives 1 in the same way.
    EXPECT_DOUBLE_EQ(rows[1][9], 9.0);
    EXPECT_DOUBLE_EQ(rows[2][10], 1.0);
    EXPECT_DOUBLE_EQ(rows[3][10], 0.0);
}

// ---- opening, the transport and the type ----

TEST_F(FocusModule, TypeZeroKeepsTheModuleClosed) {
    ini("Type = 0\n");
    // The commands share one module, so their order counts: the bare SLIO_SET_MOVE_LIMIT shows the
    // 2 set just before it. Opening with type 0 answers with status 0 yet leaves the device
    // closed, as the commands that need it then report.
    const struct {
        const char* command;
        int status;
        const char* text;
    } cases[] = {
        {"SLIO_OPEN", 0, ""},
        {"SLIO_INFO", 0, "0,"},
        {"SLIO_LUT_MOVE", -1, "SLIO device is not open.\n"},
        {"SLIO_SET,0,1", -1, "SLIO device is not open.\n"},
        {"SLIO_FF_VAL", -1, "SLIO device is not open.\n"},
        {"SLIO_SET_MOVE_LIMIT,2", 0, ""},
        {"SLIO_SET_MOVE_LIMIT", 0, "\"SLIO_SET_MOVE_LIMIT,limit (2.000000)\"\n"},
        {"SLIO_SET_NORMALIZE", -1, "SYNTAX ERROR: use \"SLIO_SET_NORMALIZE,normalize\"\n"},
        {"SLIO_CLOSE", 0, ""},
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        run(c.command);
        EXPECT_EQ(COM_Reply.status, c.status) << c.command;
        EXPECT_STREQ(COM_Reply.text, c.text) << c.command;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(SLIO_IsConfigured(), 0);
}

TEST_F(FocusModule, OpenSimSwitchesToTheSimulatedBoardForTheRun) {
    ct_test::WorkDir usb("slu", false, false);
    // Pointing the USB folder at an empty directory makes the first open fail whatever runs on the
    // host.
    usb.setenv("MC770_USB_DIR", usb.path());  // no board there
    ini("Type = 1\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run("SLIO_OPEN");
    EXPECT_STREQ(COM_Reply.text, "SLIO_OPEN: Failed to open SLIO device.\n");
    run("SLIO_OPEN,SIM");  // the word is taken as it stands
    EXPECT_EQ(COM_Reply.status, -1);
    run("SLIO_OPEN,sim");
    EXPECT_EQ(COM_Reply.status, 0);
    // The INI file still says Type = 1. That this plain open succeeds shows that "sim" replaced
    // the type for later opens and not just for the one command.
    run("SLIO_OPEN");
    EXPECT_EQ(COM_Reply.status, 0);
    run("SLIO_INFO");
    EXPECT_STREQ(COM_Reply.text, "1,~3.141");
    testing::internal::GetCapturedStdout();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Failed to open SLIO device.\n"), std::string::npos);
}

// ---- sweep files and the look-up table ----

TEST_F(FocusModule, SweepReaderSmoothsAndStopsAtTheFirstBadLine) {
    std::string five;
    // Line k holds 10 * k * k + w, so window 0 reads 0, 10, 40, 90, 160. The values are not on a
    // straight line, because a straight line would look the same after averaging.
    for (int k = 0; k < 5; ++k) {
        five += std::to_string(k);
        for (int w = 0; w < 10; ++w) five += "," + std::to_string(10 * k * k + w);
        five += "\n";
    }
    write_sweep("fiveW.csv", five);
    // The id "five" finds fiveW.csv. A width of 3 averages a row with its two neighbours, so row 1
    // becomes (0 + 10 + 40) / 3. The first and last rows lack a neighbour and keep 0 and 160; Z is
    // not smoothed.
    SLIO_ReadSweep("five", 3);
    const auto& t = SLIO_LookupTable();
    ASSERT_EQ(t.size(), 5u);
    const double window0[5] = {0, (0 + 10 + 40) / 3.0, (10 + 40 + 90) / 3.0, (40 + 90 + 160) / 3.0,
                               160};
    for (int k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(t[k].v[0], window0[k]) << k;
        EXPECT_DOUBLE_EQ(t[k].z, k) << k;
    }

    // The third line has ten fields. Reading ends there, so the good fourth line is not taken
    // either and two rows remain.
    write_sweep("shortW.csv",
                "0,1,2,3,4,5,6,7,8,9,10\n1,1,2,3,4,5,6,7,8,9,10\n"
                "2,1,2,3,4,5,6,7,8,9\n3,1,2,3,4,5,6,7,8,9,10\n");
    SLIO_ReadSweep("short", 0);
    EXPECT_EQ(SLIO_LookupTable().size(), 2u);
    // An empty field makes a sweep line bad, so just the first row is kept. The simulated board's
    // curve parser is more lenient and reads an unreadable field as 0.
    write_sweep("emptyfieldW.csv", "0,1,2,3,4,5,6,7,8,9,10\n1,1,2,,4,5,6,7,8,9,10\n");
    SLIO_ReadSweep("emptyfield", 0);
    EXPECT_EQ(SLIO_LookupTable().size(), 1u);

    write_sweep("runw.csv", five);
    // An id that already ends in "w.csv" is taken as the file name, while a plain "run" gets
    // "W.csv" added.
    EXPECT_EQ(SLIO_SweepPath("runw.csv"), "c:/mc770_lv/data/slio/runw.csv");
    EXPECT_EQ(SLIO_SweepPath("run"), "c:/mc770_lv/data/slio/runW.csv");
    testing::internal::CaptureStdout();
    run("SLIO_READSWEEP,runw.csv");
    EXPECT_EQ(COM_Reply.status, 0);
    // The table held one row before this command, so five rows prove that runw.csv was read anew.
    EXPECT_EQ(SLIO_LookupTable().size(), 5u);
    run("SLIO_LUT_FIND,runw.csv");
    EXPECT_STREQ(COM_Reply.text, "1");
    run("SLIO_LUT_FIND,missing");
    EXPECT_STREQ(COM_Reply.text, "0");
    testing::internal::GetCapturedStdout();
}

TEST_F(FocusModule, SweepIdsThatLeaveTheSweepFolderAreRefused) {
    open_simulated();
    // Each format takes one id, which gives 16 lines with the four ids below. The simulated board
    // is open, so a refusal comes from the id check and not from a closed device.
    const char* commands[] = {"SLIO_ZSWEEP,-1,1,1,%s", "SLIO_SAMPLE,2,%s", "SLIO_READSWEEP,%s",
                              "SLIO_LUT_FIND,%s"};
    // A backslash ends a command line, so it reaches only the check itself.
    EXPECT_FALSE(SLIO_bValidSweepId("a\\b"));
    EXPECT_TRUE(SLIO_bValidSweepId("run.1"));
    const char* ids[] = {"../x", "a/b", "c:x", ".."};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const char* format : commands) {
        for (const char* id : ids) {
            char line[128];
            std::snprintf(line, sizeof line, format, id);
            run(line);
            EXPECT_EQ(COM_Reply.status, -1) << line;
            EXPECT_EQ(std::string(COM_Reply.text),
                      std::string("SLIO: ") + id + " is not a valid sweep id.\n")
                << line;
        }
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // From data/slio the id "../x" would lead to data/xW.csv. Neither that file nor rawSweep.csv
    // in the working folder may exist, so the refusal has to come before any output is created.
    EXPECT_EQ(access((root() + "/data/xW.csv").c_str(), F_OK), -1);
    EXPECT_EQ(access("rawSweep.csv", F_OK), -1);
}

TEST_F(FocusModule, SweepStepsUpwardAndFillsTheTable) {
    open_simulated();
    testing::internal::CaptureStdout();
    // The sign of the step is ignored and the end is left out: -10 to 10 with -1 visits -10, -9,
    // up to 9, which is 20 rows. Afterwards the stage is back at Z 0.
    run("SLIO_ZSWEEP,-10,10,-1,run1");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(COM_Reply.status, 0);
    std::string text = slurp(sweep_file("run1W.csv"));
    std::vector<std::string> lines;
    size_t start = 0;
    // Collects just the lines that end in a newline, so a last line without one would be missing
    // from the count.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.front().substr(0, 4), "-10,");
    EXPECT_EQ(lines.back().substr(0, 2), "9,");
    EXPECT_EQ(SLIO_LookupTable().size(), 20u);
    EXPECT_DOUBLE_EQ(IN_Hardware.z.position, 0.0);
    // zBegin equal to zEnd: no step, an empty file, Ack.
    run("SLIO_ZSWEEP,3,3,1,flat");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(slurp(sweep_file("flatW.csv")), "");
    // The table held 20 rows before, so an empty sweep replaces it and does not leave the old rows
    // in use.
    EXPECT_EQ(SLIO_LookupTable().size(), 0u);
}

TEST_F(FocusModule, SweepFileThatCannotBeCreatedIsReported) {
    open_simulated();
    mkdir((root() + "/data/slio").c_str(), 0755);
    // A folder cannot be opened for writing whatever rights the test runs with, which makes it a
    // more reliable obstacle than file permissions.
    mkdir(sweep_file("blockedW.csv").c_str(), 0755);  // a folder in its place
    testing::internal::CaptureStderr();
    run("SLIO_ZSWEEP,0,2,1,blocked");
    std::string errors = testing::internal::GetCapturedStderr();
    const std::string expected = "Unable to open file " + root() + "/data/slio/blockedW.csv\n";
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_EQ(COM_Reply.text, expected);
    EXPECT_NE(errors.find(expected), std::string::npos);
    run("SLIO_SAMPLE,2,blocked");
    EXPECT_EQ(COM_Reply.text, expected);
    // The root is shared by the tests of this process, so the obstacle is taken away again.
    rmdir(sweep_file("blockedW.csv").c_str());
}

// ---- set points and focus holding ----

// A set point whose estimate for the board's present vector is `estimate`.
FocusSetPoint set_point_with_estimate(double estimate) {
    // The stage must already be at the Z where the set point will be measured, because the
    // simulated trace changes with Z and the estimate would no longer hold.
    WindowVector now;
    Samples samples;
    EXPECT_EQ(SLIO_SendTrace(&now, &samples), 0);
    FocusSetPoint s;
    s.reference = now;
    // The estimate is gradient · (measured - reference) * span / norm. Just window 0 has a
    // gradient, so with a measured value equal to now this is 1 * estimate * 1 / 1.
    s.reference[0] -= estimate;
    s.gradient[0] = 1.0;
    s.span = 1.0;
    s.norm = 1.0;
    return s;
}

TEST_F(FocusModule, MaintainMovesByTheDampedEstimate) {
    ini("Type = -1\nDamper = 0.5\n");
    open_simulated();
    IN_Hardware.z.position = 1.0;
    // An estimate of 4 times the damper 0.5 gives a move of -2, from Z 1 to -1. The reply holds
    // that move and the number of moves made.
    SLIO_SetPoints()[3] = set_point_with_estimate(4.0);
    testing::internal::CaptureStdout();
    COM_vResetReply();
    EXPECT_EQ(SLIO_Maintain(3, 0.0, 1, 0.0, 1), 0);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(IN_Hardware.z.position, -1.0);
    EXPECT_NE(shown.find("  -2.00 \n"), std::string::npos) << shown;
    EXPECT_STREQ(COM_Reply.text, "-2.000000,1");
    // A move the Z boundaries refuse is not counted.
    IN_Hardware.z.position = 1.0;
    IN_Hardware.z.softMin = 0.0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    COM_vResetReply();
    EXPECT_EQ(SLIO_Maintain(3, 0.0, 1, 0.0, 1), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(IN_Hardware.z.position, 1.0);
    EXPECT_STREQ(COM_Reply.text, "-2.000000,0");
}

TEST_F(FocusModule, MaintainAnswersWithoutMovingWhenItMayNot) {
    open_simulated();
    SLIO_SetPoints()[0] = set_point_with_estimate(4.0);
    SLIO_Config.moveLimit = 2.0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const struct {
        const char* command;
        int status;
        const char* text;
    } cases[] = {
        {"SLIO_MAINTAIN,0,0.05,0", 0, "-0.000000,0"},
        {"SLIO_MAINTAIN", -1,
         "SYNTAX ERROR: use "
         "\"SLIO_MAINTAIN,pointNum,[moveThreshold],[maxIterations],[iterationThreshold]\"\n"},
        {"SLIO_MAINTAIN,7", -1, "ERROR: point 7 has not been set.  Use the SLIO_SET command.\n"},
        {"SLIO_MEASURE,7", -1, "ERROR: point 7 has not been set.  Use the SLIO_SET command.\n"},
        {"SLIO_MEASURE,0", 0, "4.000000"},
        {"SLIO_MEASURE,0,3", 0, "avg,4.000000,min,4.000000,max,4.000000,stddev,0.000000"},
    };
    for (const auto& c : cases) {
        run(c.command);
        EXPECT_EQ(COM_Reply.status, c.status) << c.command;
        EXPECT_STREQ(COM_Reply.text, c.text) << c.command;
    }
    // Beyond the move limit from the set point's start Z nothing moves.
    IN_Hardware.z.position = 3.0;
    // The set point is built again because the window values at Z 3 differ from those at Z 0. Its
    // start Z is still 0, so the stage is 3 away with a limit of 2.
    SLIO_SetPoints()[0] = set_point_with_estimate(4.0);
    run("SLIO_MAINTAIN,0,0.05,2");
    std::string shown = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(COM_Reply.text, "-4.000000,0");
    EXPECT_DOUBLE_EQ(IN_Hardware.z.position, 3.0);
    EXPECT_NE(shown.find("Move Limit Exceeded start 0.000000, position 3.000000, limit 2.000000\n"),
              std::string::npos);
}

TEST_F(FocusModule, PeakRankRuleOverridesTheEstimateWhenChecked) {
    FocusSetPoint s;
    for (double& x : s.reference.w) x = 100.0;
    s.reference[0] = 300.0;  // rank 5
    s.span = 2.0;
    s.norm = 1.0;
    // The reference peaks at rank 5. An expected value of 0.0 is a marker for "the plain
    // estimate", not a result of zero. The measured contrast of 3 is above 1.5, so the rank counts
    // in the last four cases.
    struct Case {
        double threshold;
        int peakWindow;  // of the measured vector
        double gradientSign;
        double expected;
    } cases[] = {
        {0.0, 2, 1.0, 0.0},   // rank 10, but the rule is off: the estimate
        {1.5, 2, 1.0, -2.0},  // rank 10 above 5 + 1 with e > 0: -span
        {1.5, 3, -1.0, 2.0},  // rank 1 below 5 - 1 with e < 0: +span
        {1.5, 8, 1.0, 0.0},   // rank 6: close enough
        {1.5, 2, -1.0, 0.0},  // rank 10 but e < 0: the estimate
    };
    for (const Case& c : cases) {
        SLIO_Config.checkThreshold = c.threshold;
        WindowVector m;
        for (double& x : m.w) x = 100.0;
        m[c.peakWindow] = 300.0;
        s.gradient = WindowVector();
        // The gradient sits in the measured peak window, where measured minus reference is 300 -
        // 100 = 200. The estimate is then 200 * 0.001 * 2 / 1 = 0.4 with the sign of the case,
        // well apart from the ±2 that the rule returns.
        s.gradient[c.peakWindow] = c.gradientSign * 1e-3;
        double e = s.gradient.dot(m - s.reference) * s.span / s.norm;
        double expected = c.expected == 0.0 ? e : c.expected;
        EXPECT_DOUBLE_EQ(SLIO_FocusError(m, s), expected) << c.threshold << " " << c.peakWindow;
    }
}

TEST_F(FocusModule, SetPointRecordsReferenceAndGradientAroundZ) {
    open_simulated();
    IN_Hardware.z.position = 0.5;
    testing::internal::CaptureStdout();
    run("SLIO_SET,2,1.0");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    const FocusSetPoint& s = SLIO_SetPoints().at(2);
    EXPECT_EQ(SLIO_LastSetPoint(), 2);
    // The argument 1.0 is the distance to each side, so the samples lie at Z -0.5 and 1.5 and the
    // span is 2.
    EXPECT_DOUBLE_EQ(s.span, 2.0);
    EXPECT_DOUBLE_EQ(s.startZ, 0.5);
    EXPECT_DOUBLE_EQ(IN_Hardware.z.position, 0.5);
    SimSLIO board;
    auto at = [&](double z) {
        WindowVector v;
        auto values = board.valuesAt(z);
        // Trace samples are whole numbers, so the curve values must be cut off before they can
        // equal what the module measured.
        for (int i = 0; i < 10; ++i) v[i] = std::trunc(values[i]);
        return v;
    };
    for (int i = 0; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(s.reference[i], at(0.5)[i]) << i;
        EXPECT_DOUBLE_EQ(s.gradient[i], at(1.5)[i] - at(-0.5)[i]) << i;
    }
    // The norm makes the estimate come out in Z units: a measured change equal to the whole
    // gradient gives g·g * span / g·g = span, and a quarter of it gives 0.5. The lower bound of 1
    // keeps a flat curve from causing a division by zero.
    EXPECT_DOUBLE_EQ(s.norm, std::max(1.0, s.gradient.dot(s.gradient)));
}

TEST_F(FocusModule, LookUpMoveNeedsATableAndASetPoint) {
    open_simulated();
    std::string nine;
    // Nine well-formed rows load without trouble but are too few for a look-up move, and the
    // message gives the count. The test with the refusing stage uses twelve.
    for (int k = 0; k < 9; ++k) nine += std::to_string(k) + ",1,2,3,4,5,6,7,8,9,10\n";
    write_sweep("nineW.csv", nine);
    SLIO_ReadSweep("nine", 0);
    testing::internal::CaptureStderr();
    run("SLIO_LUT_MOVE");
    EXPECT_STREQ(COM_Reply.text,
                 "ERROR: sweep has not been read or is not valid(9).  Use the SLIO_READSWEEP "
                 "command.\n");
    testing::internal::GetCapturedStderr();
}

TEST_F(FocusModule, LookUpMoveReturnsToTheSetPointWithBothMethods) {
    for (int method : {1, 0}) {
        // The table, the set point and the INI values of the first method must not carry over to
        // the second, so the pass starts from a reset module and stage.
        SLIO_vResetModule();
        emulated_stage();
        ini("Type = -1\nLUT Method = " + std::to_string(method) + "\n");
        open_simulated();
        testing::internal::CaptureStdout();
        run("SLIO_ZSWEEP,-10,10,1,table");
        ASSERT_EQ(COM_Reply.status, 0);
        IN_Hardware.z.position = 0.0;
        run("SLIO_SET,0,1.0");
        ASSERT_EQ(COM_Reply.status, 0);
        IN_Hardware.z.position = 5.0;
        // The labelled vectors are printed at this verbosity. It is raised for the one command, so
        // the sweep and the set point stay brief.
        g_controller.verbosity = 2;
        run("SLIO_LUT_MOVE");
        g_controller.verbosity = 0;
        const std::string out = testing::internal::GetCapturedStdout();
        // Verbose: the reference and each measured vector, labelled.
        EXPECT_NE(out.find("\n  - ref = ("), std::string::npos) << out;
        EXPECT_NE(out.find("\n  - pt = ("), std::string::npos) << out;
        EXPECT_EQ(COM_Reply.status, 0) << method;
        // The set point was taken at 0 and the stage then put at 5, so the reply must begin with a
        // correction of -5. The margin of 0.5 is half a table step.
        EXPECT_NEAR(IN_Hardware.z.position, 0.0, 0.5) << method;
        EXPECT_EQ(std::string(COM_Reply.text).substr(0, 10), "-5.000000,") << method;
    }
}

TEST_F(FocusModule, LookUpMoveWhoseFirstMoveFailsStaysWhereItIs) {
    // The stage-motor controller refuses every Z move.
    ct_test::SimPeer stage("sim_stage_motor", true);
    ASSERT_TRUE(stage.start({"--refuse-moves", "3"})) << stage.error();
    HardwareConfig& h = IN_Hardware;
    h.emulated = 0;
    h.quietstepSystem = 103;
    MotorInfo* axes[] = {&h.x, &h.y, &h.z};
    for (int a = 0; a < 3; ++a) {
        axes[a]->emulated = 0;
        // Z becomes motor 3, the axis the peer was told to refuse; its absolute moves appear on
        // the wire as "MA,3,". The focus board itself stays simulated.
        axes[a]->motorNumber = a + 1;
        axes[a]->minPosition = axes[a]->softMin = -300;
        axes[a]->maxPosition = axes[a]->softMax = 300;
    }
    ASSERT_EQ(qs_init(), 0);
    std::string table;
    for (int k = 0; k < 12; ++k) {
        table += std::to_string(k);
        // Row k reads 1000 in window k % 10 and 100 in the others, so neighbouring rows look
        // clearly different. The set point below copies row 7 as its reference.
        for (int w = 0; w < 10; ++w) table += "," + std::to_string(100 + (w == k % 10) * 900);
        table += "\n";
    }
    write_sweep("stepsW.csv", table);
    open_simulated();
    SLIO_ReadSweep("steps", 0);
    ASSERT_EQ(SLIO_LookupTable().size(), 12u);
    FocusSetPoint s;
    s.reference = SLIO_LookupTable()[7].v;
    s.threshold = 1e6;
    SLIO_SetPoints()[0] = s;
    // Only messages from here on are examined, which leaves out the traffic of the start-up.
    size_t before = stage.texts().size();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run("SLIO_LUT_MOVE,1,0");
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    qs_exit();
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "0.000000,0");
    // Only the refused correction went out: no back-off by a made-up one.
    Lines moves;
    for (const std::string& line : stage.texts(before))
        if (line.rfind("MA,3,", 0) == 0) moves.push_back(line);
    // With no recorded move the loop below would check nothing and still pass.
    ASSERT_FALSE(moves.empty());
    for (const std::string& line : moves)
        EXPECT_LT(std::fabs(std::atof(line.c_str() + 5)), 100.0) << line;
}

TEST_F(FocusModule, FocusMovesKeepToTheZBoundaries) {
    ct_test::SimPeer stage("sim_stage_motor", true);
    ASSERT_TRUE(stage.start({})) << stage.error();
    HardwareConfig& h = IN_Hardware;
    h.emulated = 0;
    h.quietstepSystem = 103;
    MotorInfo* axes[] = {&h.x, &h.y, &h.z};
    for (int a = 0; a < 3; ++a) {
        axes[a]->emulated = 0;
        axes[a]->motorNumber = a + 1;
        axes[a]->minPosition = axes[a]->softMin = -300;
        axes[a]->maxPosition = axes[a]->softMax = 300;
    }
    ASSERT_EQ(qs_init(), 0);
    // The overshoot is 50: an upward move to 100 goes to 150 first and then comes down to 100. For
    // 280 the overshoot would be 330 and is held at 300.
    SLIO_Config.zLmc = 50.0;
    auto z_moves = [&](size_t from) {
        Lines moves;
        for (const std::string& line : stage.texts(from))
            if (line.rfind("MA,3,", 0) == 0) moves.push_back(line);
        return moves;
    };
    testing::internal::CaptureStderr();
    // Up with the overshoot, which stops at the boundary.
    size_t before = stage.texts().size();
    EXPECT_EQ(SLIO_MoveZ(100.0), 0);
    EXPECT_EQ(z_moves(before), (Lines{"MA,3,     150.000", "MA,3,     100.000"}));
    before = stage.texts().size();
    EXPECT_EQ(SLIO_MoveZ(280.0), 0);
    EXPECT_EQ(z_moves(before), (Lines{"MA,3,     300.000", "MA,3,     280.000"}));
    // Targets beyond the boundaries, or not a number, move nothing.
    before = stage.texts().size();
    EXPECT_NE(SLIO_MoveZ(301.0), 0);
    EXPECT_NE(SLIO_MoveZ(-5000.0), 0);
    // Comparisons with a NaN are false, so a test of the form "below minimum or above maximum"
    // would let it through. It has to fail a test for being inside the range.
    EXPECT_NE(SLIO_MoveZ(std::nan("")), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    qs_exit();
    SLIO_Config.zLmc = 1.0;
    EXPECT_EQ(z_moves(before), Lines{});
    EXPECT_DOUBLE_EQ(h.z.position, 280.0);
    EXPECT_NE(err.find("SLIO_MoveZ: focus target 301.000 is outside the Z boundaries (-300.000, "
                       "300.000).\n"),
              std::string::npos)
        << err;
}

// ---- watch and find focus ----

TEST_F(FocusModule, FindFocusValueInterpolatesTheFocusOrderAndRaisesItsScale) {
    // Windows 4 and 9 (places 2 and 3 of the order) read 4000 and 6000.
    FocusCurveRow row{0, 100, 100, 100, 100, 4000, 100, 100, 100, 100, 6000};
    std::string line = "0";
    for (int i = 1; i < 11; ++i) line += "," + std::to_string(static_cast<int>(row[i]));
    write_sweep("sweep10x.csv", line + "\n");
    // The simulated board takes sweep10x.csv from the sweep folder as its curve, so the file has
    // to be written before the module is opened.
    open_simulated();
    testing::internal::CaptureStdout();
    run("SLIO_FINDFOCUS,1,2.5");
    EXPECT_EQ(COM_Reply.status, 0);
    SLIO_PollWatch();
    run("SLIO_FF_VAL");
    EXPECT_STREQ(COM_Reply.text, "61.0");
    // The largest window reads 6000; 8192 is the first power of two above it.
    EXPECT_DOUBLE_EQ(SLIO_Watch.scale, 8192.0);
    // Level 1 at verbosity 0 writes only the carriage return.
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown.substr(shown.size() - 2), "\n\r");
    // Window watch 11 shows all windows in focus order.
    testing::internal::CaptureStdout();
    run("SLIO_WATCHADC,1,11");
    SLIO_PollWatch();
    shown = testing::internal::GetCapturedStdout();
    // 4000 and 6000 stand side by side here because windows 4 and 9 follow each other in focus
    // order; by number there would be four windows between them.
    EXPECT_NE(shown.find("  4000,  6000,   100,"), std::string::npos) << shown;
    // If the file stayed, later tests in this process would get this one-row curve in place of the
    // built-in one.
    unlink(sweep_file("sweep10x.csv").c_str());
}

TEST_F(FocusModule, WindowSearchOverTheWholeIntRangeEnds) {
    open_simulated();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 2147483647 is the largest int. A counter that runs up to and including it has no larger
    // value to stop at, so this range checks that the search ends.
    run("SLIO_SET_WINDOW_OFFSET,2147483647");
    std::string shown = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_NE(shown.find("Best Offset: "), std::string::npos) << shown;
    // 51 positions, the unreachable ones refused rather than driven to.
    size_t refused = 0;
    // The search resumes one character after the last hit; without the step it would find the same
    // message forever.
    for (size_t at = 0; (at = errors.find("SLIO_MoveZ: focus target", at)) != std::string::npos;
         ++at)
        ++refused;
    // One of the 51 positions can be reached, and the stage ends at Z 0 where it began.
    EXPECT_EQ(refused, 50u) << errors;
    EXPECT_DOUBLE_EQ(IN_Hardware.z.position, 0.0);
}

TEST_F(FocusModule, WindowSearchEndsForSmallRanges) {
    open_simulated();
    testing::internal::CaptureStdout();
    // Values above 10 start a search over that range, while 0 is taken as the offset itself. The
    // cases below show that 10 and negative values do neither.
    run("SLIO_SET_WINDOW_OFFSET,15");
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_NE(shown.find("Best Offset: 0\n"), std::string::npos) << shown;
    const struct {
        const char* command;
        int status;
        const char* text;
    } cases[] = {
        {"SLIO_SET_WINDOW_OFFSET,10", -1, "ERROR: window offset should be 0 < offset < 10.\n"},
        {"SLIO_SET_WINDOW_OFFSET,-1", -1, "ERROR: window offset should be 0 < offset < 10.\n"},
        {"SLIO_SET_WINDOW_OFFSET", -1, "SYNTAX ERROR: use \"SLIO_SetWindowOffset,offset\"\n"},
        {"SLIO_SET_WINDOW_OFFSET,1,2", -1, "SYNTAX ERROR: use \"SLIO_SetWindowOffset,offset\"\n"},
        {"SLIO_SET_WINDOW_OFFSET,0", 0, ""},
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        run(c.command);
        EXPECT_EQ(COM_Reply.status, c.status) << c.command;
        EXPECT_STREQ(COM_Reply.text, c.text) << c.command;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

// ---- a scripted board on the USB socket ----

// Answers each command with the packets `answer` gives, on its own thread.
class ScriptedBoard {
  public:
    using Answer = std::function<std::vector<std::string>(const std::string&)>;
    explicit ScriptedBoard(Answer answer) : answer_(std::move(answer)) {
        // The folder must be set before listen_device and before the module opens, so that both
        // sides use the same one.
        dir_.setenv("MC770_USB_DIR", dir_.path());
        std::string error;
        listener_ = ct::usb::listen_device(kFocusHoldIdentity, 0, &error);
        // The thread starts last, when the listener and the members declared after thread_, the
        // mutex and the command list, already exist.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedBoard() {
        stop_ = true;
        // The listener is closed after the join because the thread still polls it. The thread's
        // waits are limited to 20 ms, so it soon sees stop_.
        thread_.join();
        close(listener_);
    }
    std::vector<std::string> commands() {
        // Returns a copy made under the lock, since the board thread may append to the list
        // meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // Builds the two packets of a data answer: a header with the number of words, then the words
    // with the low byte first. For {7, 65535} that is "~{2}" followed by the bytes 07 00 FF FF.
    static std::vector<std::string> trace(const Samples& s) {
        std::string bytes;
        for (std::uint16_t w : s) {
            bytes += static_cast<char>(w & 0xFF);
            bytes += static_cast<char>(w >> 8);
        }
        return {"~{" + std::to_string(s.size()) + "}", bytes};
    }

  private:
    void serve() {
        int client = -1;
        char buffer[4096];
        while (!stop_) {
            // One client is served at a time. If accept fails, client stays negative and the next
            // pass polls again.
            if (client < 0) {
                pollfd p{listener_, POLLIN, 0};
                if (poll(&p, 1, 20) > 0) client = accept(listener_, nullptr, nullptr);
                continue;
            }
            ct::usb::Status status;
            int err = 0;
            long n = ct::usb::receive_packet(client, buffer, sizeof buffer, 20, &status, &err);
            if (n < 0) {
                // A timeout just means that no command has come yet. With another failure the
                // connection is dropped and the loop waits for a new client, so the module can
                // open the board again.
                if (status == ct::usb::Status::timed_out) continue;
                close(client);
                client = -1;
                continue;
            }
            std::string command(buffer, static_cast<size_t>(n));
            {
                // The command is recorded before it is answered. Once the module has its answer,
                // the command is therefore sure to be in the list, and tests can compare exact
                // counts.
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(command);
            }
            for (const std::string& p : answer_(command))
                ct::usb::send_packet(client, p.data(), p.size(), &err);
        }
        if (client >= 0) close(client);
    }
    ct_test::WorkDir dir_{"slb", false, false};
    Answer answer_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> commands_;
};

TEST_F(FocusModule, TracesDifferingByExactlyTheThresholdDoNotAgree) {
    // Traces of 100 samples; window values follow the sample level.
    int traces = 0;
    ScriptedBoard board([&](const std::string& c) -> std::vector<std::string> {
        if (c != "SEND_TRACE\r") return {c == "GBRV,1\r" ? "!" : "~"};
        const std::uint16_t levels[] = {100, 150, 150};
        return ScriptedBoard::trace(Samples(100, levels[std::min(traces++, 2)]));
    });
    ini("Type = 1\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(SLIO_Open(), 0);
    WindowVector v;
    Samples samples;
    // The first two traces differ by 150 - 100 = 50, which equals the threshold and does not count
    // as agreement. The second and third differ by 0, so the result is 2 and the windows read 150.
    EXPECT_EQ(SLIO_SampleWindows(&v, 50.0, 10, &samples), 2);
    EXPECT_DOUBLE_EQ(v[0], 150.0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

TEST_F(FocusModule, WheelCalibrationFindsThePulseCentres) {
    // High from 30 to 60 in every 100 samples: centre 45, wheel offset -5.
    Samples pulses(1000, 10);
    for (int k = 0; k < 10; ++k)
        for (int i = 30; i <= 60; ++i) pulses[static_cast<size_t>(100 * k + i)] = 900;
    bool flat = false;
    ScriptedBoard board([&](const std::string& c) -> std::vector<std::string> {
        if (c != "SEND_TRACE\r") return {c == "GBRV,1\r" ? "!" : "~"};
        return ScriptedBoard::trace(flat ? Samples(1000, 500) : pulses);
    });
    ini("Type = 1\nWheel Offset = 3\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(SLIO_Open(), 0);
    run("SLIO_CAL_WHEEL");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(SLIO_Config.wheelOffset, 3);  // the file only
    std::string text = slurp(root() + "/config/mc770_lv.ini");
    EXPECT_NE(text.find("Wheel Offset = -5"), std::string::npos) << text;
    // A level trace has no pulse edges, so no centre can be found and the command fails.
    flat = true;
    run("SLIO_CAL_WHEEL");
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "Unable to find center");
    std::string shown = testing::internal::GetCapturedStdout();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("Window Offset -5\nWriting to Config File...\n"), std::string::npos);
    EXPECT_NE(errors.find("Unable to find center"), std::string::npos);
}

TEST_F(FocusModule, PassThroughSendsTheLineAndSavesTheBlock) {
    ScriptedBoard board([&](const std::string& c) -> std::vector<std::string> {
        if (c == "RAW\r") return ScriptedBoard::trace({7, 65535});
        return {c == "GBRV,1\r" ? "!" : "~"};
    });
    ini("Type = 1\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(SLIO_Open(), 0);
    // Opening sends commands of its own, so the count is taken after it.
    size_t before = board.commands().size();
    // The text after the command name is sent as it is, comma included, up to the semicolon, with
    // a carriage return added. The name itself may be in lower case.
    run("slio_cmd,GBV,1;\\");
    EXPECT_EQ(COM_Reply.status, 0);
    run("SLIO_CMD,RAW;\\");
    EXPECT_EQ(COM_Reply.status, 0);
    std::string shown = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    auto commands = board.commands();
    ASSERT_EQ(commands.size(), before + 2);
    EXPECT_EQ(commands[before], "GBV,1\r");
    // Under the root, not in the working folder.
    EXPECT_EQ(slurp(sweep_file("slio.txt")), "7\n65535\n");
    EXPECT_NE(::access("slio.txt", F_OK), 0);
    EXPECT_NE(shown.find("Saving 2 word block of data to slio.txt.\n"), std::string::npos);
}

TEST_F(FocusModule, PassThroughBlockIsNotWrittenThroughALink) {
    ScriptedBoard board([&](const std::string& c) -> std::vector<std::string> {
        if (c == "RAW\r") return ScriptedBoard::trace({7, 65535});
        return {c == "GBRV,1\r" ? "!" : "~"};
    });
    ini("Type = 1\n");
    const std::string target = work_.file("elsewhere.txt");
    ct_test::write_file(target, "kept\n");
    mkdir((root() + "/data/slio").c_str(), 0755);
    ::unlink(sweep_file("slio.txt").c_str());
    // Any slio.txt from an earlier test was removed first, because symlink fails when the name
    // exists.
    ASSERT_EQ(::symlink(target.c_str(), sweep_file("slio.txt").c_str()), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(SLIO_Open(), 0);
    run("SLIO_CMD,RAW;\\");
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_EQ(std::string(COM_Reply.text).rfind("SLIO_CMD: unable to write ", 0), 0u)
        << COM_Reply.text;
    EXPECT_NE(errors.find("SLIO_CMD: unable to write "), std::string::npos);
    // The link's target must be unchanged, which shows that the write was refused before the file
    // was emptied.
    EXPECT_EQ(slurp(target), "kept\n");
    ::unlink(sweep_file("slio.txt").c_str());
}

}  // namespace
