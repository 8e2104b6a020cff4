// CAM_SCANGAUGE on the real controller with a simulated PVCAM camera looking
// at a gauge slide (15 um spots on a 500 um grid) through a set camera
// rotation and optical scale, the simulated stage (positions in its state
// file) and the console on a pty: the table fitted and saved, the
// coordinate file and gauge log, the self-test and the re-analysis of a
// stored coordinate file, and a cancelled run.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

// Runs the gauge-slide calibration end to end and checks the coordinate table it leaves in the
// controller's INI file. The fixture starts the simulated board, stage and camera, then the
// controller, and talks to it over a loopback socket. The stage's state file links the parts: the
// camera is given it as well, and the tests read it to see where the stage stands. Results are
// gathered from the reply, the console, stderr, the INI file and the log directory. Runs that need
// a key are sent without waiting for the reply, so that the key can be typed while they step.
constexpr const char* kTableHead =
    "\n  Pnt       EX        MX        EY        MY        EZ        MZ  INC  ERROR\n";
constexpr const char* kWheelValues = "400 490 555 650 488 600";

// A manual lens changer whose one objective gives 0.5 um camera pixels.
constexpr const char* kLens =
    "[Lens Motor]\nAxis Name = Lens\nMotion Source = Manual\nPosition Known = TRUE\n"
    "Number of Resting Positions = 1\n"
    "Resting Position Names = 40x\nResting Position Value 1 = 40\n"
    "Resting Position Value 2 = 0.5\nResting Position Value 3 = 1.3\n";

// A file that cannot be opened gives an empty string, so the cancelled run's check for an empty
// gauge log also holds when no log was created.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The keys of one INI section.
std::map<std::string, double> section(const std::string& ini, const std::string& name) {
    // An absent section gives an empty map. Tests assert that the map is not empty before they use
    // at(), which throws on a missing key.
    std::map<std::string, double> keys;
    std::istringstream in(ini);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            // The whole line must equal the bracketed name, so "[Coordinate Conversion 10]" does
            // not pass for table 1.
            inside = line == "[" + name + "]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inside || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // Blanks before the equals sign are already gone: "Offset X = 100" is stored as "Offset X"
        // with 100. Text that is not a number gives 0, and a repeated key keeps its last value.
        keys[key] = std::atof(line.c_str() + eq + 1);
    }
    return keys;
}

// A missing directory counts as no files, which is what the cancelled run expects. Names come in
// directory order, not sorted.
std::vector<std::string> coord_files(const std::string& root) {
    std::vector<std::string> out;
    if (DIR* d = opendir((root + "/log/gauge_coords").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(root + "/log/gauge_coords/" + e->d_name);
        closedir(d);
    }
    return out;
}

class ScanGaugeSession : public ::testing::Test {
  protected:
    // The simulators start before the controller, which is given its devices in the INI sections
    // below. A failed ASSERT ends SetUp early and skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start({"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2",
                                  "--wheel", "6=6:0.3:0.1:2", "--state-file", state_}))
            << stage_.error();
        camera_ = std::make_unique<ct_test::PvcamSim>();
        // The scene sets what the slide scan must recover: a rotation of 0.5 and scales of 1.02
        // and 0.98. Its pixel of 0.5 agrees with the objective in kLens; a mismatch would show up
        // as a false scale.
        ASSERT_TRUE(camera_->start_with(
            "camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 512 512\nscene bias=100 read=3 "
            "specimen=gauge rotation=0.5 scale=1.02:0.98 pixel=0.5 bright=20000\n",
            {"--instant", "--stage-state", state_}))
            << camera_->error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103";
        // The key tests type into this console through the launcher.
        o.console_pty = true;
        o.ini_sections = ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
                         "[Camera]\nCamera Type = 12\n" + ct_test::ini::board_with_two_shutters() +
                         kLens;
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("CAM_SETUP,1,0.05,512,512,1,1;\\"), "\\") << launcher_->errors();
    }
    // SetUp may have stopped before the socket or the launcher existed, hence the two guards. The
    // controller is stopped before stderr is searched, so sanitizer reports written at exit are
    // found too.
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        if (!launcher_) return;
        launcher_->stop();
        EXPECT_EQ(launcher_->errors().find("Sanitizer"), std::string::npos) << launcher_->errors();
    }
    // Sends one command and reads one reply frame, so commands and replies stay in step. A bare
    // backslash is the plain acknowledgement. The two minutes leave room for a complete scan.
    std::string ask(const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command));
        return ct_test::read_frame(fd_, std::chrono::seconds(120));
    }
    // Reads the INI file afresh on each call, so a result is a snapshot of the table last saved
    // and can be compared with a later one.
    std::map<std::string, double> table1() const {
        return section(read_file(launcher_->ini_path()), "Coordinate Conversion 1");
    }
    // The state file holds pairs of channel and position; channels 1 to 3 go to p[0] to p[2] and
    // others are skipped. An axis without an entry stays NAN, which makes any EXPECT_NEAR on it
    // fail instead of passing as 0.
    std::vector<double> stage_position() const {
        std::ifstream in(state_);
        std::vector<double> p(3, NAN);
        int channel = 0;
        double position = 0;
        while (in >> channel >> position)
            if (channel >= 1 && channel <= 3) p[channel - 1] = position;
        return p;
    }
    std::string gauge_log() const {
        return read_file(launcher_->root() + "/log/mc770_lv_gauge.log");
    }

    // The order matters: state_ is built from dir_, so dir_ must come first. Destruction runs
    // backwards, so the launcher goes before the simulators and the directory goes last.
    ct_test::WorkDir dir_{"gauge"};
    std::string state_ = dir_.file("stage.state");
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    std::unique_ptr<ct_test::PvcamSim> camera_;
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

// The expected values belong to the self-test's synthetic table. They differ on purpose from the
// scene's rotation of 0.5 and scales of 1.02 and 0.98, so a table taken from camera images would
// not pass.
TEST_F(ScanGaugeSession, SelfTestRecoversTheSyntheticTable) {
    EXPECT_EQ(ask("CAM_SCANGAUGE,1,0,1000,2;\\"), "\\") << launcher_->errors();
    const auto t = table1();
    ASSERT_FALSE(t.empty()) << read_file(launcher_->ini_path()) << launcher_->console();
    EXPECT_NEAR(t.at("Camera Stage Angle"), -4.0, 1e-4);
    EXPECT_NEAR(t.at("XY Stage Angle"), 92.0, 1e-4);
    EXPECT_NEAR(t.at("Size Scale X"), 0.95, 1e-4);
    EXPECT_NEAR(t.at("Size Scale Y"), 0.90, 1e-4);
    // The split of the scaling leaves the origin at 0 and Z unscaled.
    EXPECT_NEAR(t.at("Offset X"), 0.0, 1e-9);
    EXPECT_NEAR(t.at("Size Scale Z"), 1.0, 1e-9);
    const std::string log = gauge_log();
    EXPECT_NE(log.find("Best-fit Parameters (residual="), std::string::npos) << log;
    EXPECT_NE(log.find("Camera/Stage Angle: -4.0000\n"), std::string::npos) << log;
    const std::vector<std::string> files = coord_files(launcher_->root());
    ASSERT_EQ(files.size(), 1u);
    // Three blocks of points, then each report's rows after conversion under
    // a table head of their own.
    const std::string coords = read_file(files[0]);
    size_t heads = 0;
    // The search resumes one character on, because a head both starts and ends with a newline and
    // two adjacent heads could share it.
    for (size_t at = coords.find(kTableHead); at != std::string::npos;
         at = coords.find(kTableHead, at + 1))
        ++heads;
    EXPECT_EQ(heads, 6u) << coords;

    // A plain INI reader finds the saved table.
    const std::string log_file = dir_.file("python.log");
    // Turning off strict mode accepts repeated keys, no interpolation leaves percent signs alone,
    // and optionxform = str keeps the capitals that configparser would otherwise fold to lower
    // case. sys.exit with a text gives status 1, and a missing section or key raises an error, so
    // either way the result is not 0.
    const int python = ct_test::run_program(
        {"/usr/bin/python3", "-c",
         "import configparser, sys\n"
         "ini = configparser.ConfigParser(strict=False, interpolation=None)\n"
         "ini.optionxform = str\n"
         "ini.read(sys.argv[1])\n"
         "t = ini['Coordinate Conversion 1']\n"
         "want = {'Transform Type': 2, 'Camera Stage Angle': -4.0, 'XY Stage Angle': 92.0,\n"
         "        'Size Scale X': 0.95, 'Size Scale Y': 0.90, 'Size Scale Z': 1.0,\n"
         "        'Offset X': 0.0, 'Offset Y': 0.0, 'Offset Z': 0.0}\n"
         "bad = [k for k, v in want.items() if abs(float(t[k]) - v) > 1e-4]\n"
         "sys.exit('table 1: ' + ', '.join(bad) if bad else 0)\n",
         launcher_->ini_path()},
        log_file);
    EXPECT_EQ(python, 0) << read_file(log_file) << read_file(launcher_->ini_path());

    // The table reloaded from the INI places the stage as the fitted one did.
    ASSERT_EQ(ask("SYNC,1;\\"), "\\");
    ASSERT_EQ(ask("AXY,400,300;\\"), "\\") << launcher_->errors();
    // The answer to this query carries more than the terminator, so just its last character is
    // checked.
    ASSERT_EQ(ask("?;\\").back(), '\\');
    const std::vector<double> fitted = stage_position();
    ASSERT_EQ(ask("RELOAD_COORD_CAL;\\"), "\\") << launcher_->errors();
    // Moves away first. Otherwise the stage would already stand at the fitted position and the
    // next check would pass even if the reloaded table did nothing.
    ASSERT_EQ(ask("AXY,0,0;\\"), "\\");
    ASSERT_EQ(ask("AXY,400,300;\\"), "\\");
    ASSERT_EQ(ask("?;\\").back(), '\\');
    const std::vector<double> reloaded = stage_position();
    // The table turns and scales the move: (400, 300) is not where it lands.
    EXPECT_GT(std::hypot(fitted[0] - 400.0, fitted[1] - 300.0), 10.0) << fitted[0] << fitted[1];
    // Z is left out, as AXY commands X and Y.
    for (int axis = 0; axis < 2; ++axis) EXPECT_NEAR(reloaded[axis], fitted[axis], 0.05) << axis;

    // A table changed in the INI file takes effect with the next reload.
    std::string ini = read_file(launcher_->ini_path());
    const size_t section_at = ini.find("[Coordinate Conversion 1]");
    ASSERT_NE(section_at, std::string::npos);
    // Searching from the section head passes over the same key in earlier sections, and the
    // leading newline ties the match to the start of a line.
    const size_t key = ini.find("\nOffset X", section_at);
    ASSERT_NE(key, std::string::npos);
    // Replaces the line but keeps the newlines around it. With key at 10 and the next newline at
    // 30, the 19 characters from 11 to 29 are exchanged.
    ini.replace(key + 1, ini.find('\n', key + 1) - key - 1, "Offset X = 100");
    {
        // The inner block closes the stream, which writes the text out before the controller is
        // told to reload.
        std::ofstream out(launcher_->ini_path());
        out << ini;
    }
    ASSERT_EQ(ask("RELOAD_COORD_CAL;\\"), "\\") << launcher_->errors();
    ASSERT_EQ(ask("AXY,400,300;\\"), "\\");
    ASSERT_EQ(ask("?;\\").back(), '\\');
    const std::vector<double> shifted = stage_position();
    // The commanded point is the same as before, so the difference comes from the new offset. A
    // scale near 0.9 cannot shrink an offset of 100 to below 50.
    EXPECT_GT(std::hypot(shifted[0] - fitted[0], shifted[1] - fitted[1]), 50.0)
        << shifted[0] << " " << shifted[1];
}

TEST_F(ScanGaugeSession, SlideScanCalibratesTheStageAgainstTheCamera) {
    const std::vector<double> before = stage_position();
    EXPECT_EQ(ask("CAM_SCANGAUGE,1,1,2,2;\\"), "\\") << launcher_->errors();
    const std::string console = launcher_->console();
    // The grid of 4 columns by 3 rows gives the 12 positions counted below, and 24 measurements
    // make two for each.
    EXPECT_NE(console.find("Scan complete. 24 out of 24 measurements.\n"), std::string::npos)
        << console;
    size_t positions = 0;
    for (size_t at = console.find("Scanning spot ("); at != std::string::npos;
         at = console.find("Scanning spot (", at + 1))
        ++positions;
    EXPECT_EQ(positions, 12u);
    const auto t = table1();
    ASSERT_FALSE(t.empty()) << console;
    // The table's camera/stage angle turns the image back onto the stage.
    EXPECT_NEAR(t.at("Camera Stage Angle"), -0.5, 0.01) << console;
    EXPECT_NEAR(t.at("Size Scale X"), 1.02, 1e-3) << console;
    EXPECT_NEAR(t.at("Size Scale Y"), 0.98, 1e-3) << console;
    // After conversion the stepping points lie within one binned pixel.
    const size_t after = console.find("After Coordinate Conversion:\nAvg radial error: ");
    ASSERT_NE(after, std::string::npos) << console;
    // Skips the label so that atof starts at the number. The label includes the "After" heading,
    // which keeps a figure from before the conversion from being read instead.
    const double radial = std::atof(console.c_str() + after +
                                    std::string("After Coordinate Conversion:\nAvg "
                                                "radial error: ")
                                        .size());
    EXPECT_LT(radial, 1.0);
    EXPECT_NE(gauge_log().find("Gauge Slide Col/Rows Scanned: 4 x 3\n"), std::string::npos);
    ASSERT_EQ(coord_files(launcher_->root()).size(), 1u);
    const std::vector<double> end = stage_position();
    // The scan must bring the stage back to where it stood, on all three axes.
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(end[axis], before[axis], 1e-3) << axis;

    // The coordinate file of the run, re-analysed, gives the same table.
    const std::string stored =
        launcher_->root() + "/log/gauge_coords/gauge_coords_12_05_2000_14_21_.log";
    {
        std::ofstream out(stored);
        out << read_file(coord_files(launcher_->root())[0]);
    }
    EXPECT_EQ(ask("CAM_SCANGAUGE,1,1,0,2;\\"), "\\") << launcher_->errors();
    // Taken before the second re-analysis, which saves its own table to the same INI section.
    const auto first = table1();
    EXPECT_EQ(ask("CAM_SCANGAUGE,1,1,0,2;\\"), "\\") << launcher_->errors();
    const auto second = table1();
    // The file keeps positions to 0.01 um: close to the scan's table, and
    // the same table each time it is read.
    for (const char* key : {"Camera Stage Angle", "XY Stage Angle"}) {
        EXPECT_NEAR(first.at(key), t.at(key), 0.005) << key;
        EXPECT_NEAR(second.at(key), first.at(key), 1e-6) << key;
    }
    for (const char* key : {"Size Scale X", "Size Scale Y"}) {
        EXPECT_NEAR(first.at(key), t.at(key), 1e-4) << key;
        EXPECT_NEAR(second.at(key), first.at(key), 1e-6) << key;
    }
}

TEST_F(ScanGaugeSession, EscapeDuringSteppingLeavesNothingBehind) {
    // The whole INI text is kept, so the later comparison catches a change in any section and not
    // just in the table.
    const std::string ini = read_file(launcher_->ini_path());
    const std::vector<double> before = stage_position();
    // ask() would block until the run ends, and the key has to be typed before that.
    ASSERT_TRUE(ct_test::send_all(fd_, "CAM_SCANGAUGE,1,1,2,2;\\"));
    // Waiting for this console row puts the key press inside the stepping. A fixed delay could
    // land before the stepping or after it, where ESC may have another effect.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return launcher_->console().find("X  2  ") != std::string::npos; },
        std::chrono::seconds(60)))
        << launcher_->console();
    ASSERT_TRUE(launcher_->type_keys("\x1b"));
    // A cancelled run still answers with the plain acknowledgement, so the client gets no error
    // text.
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(60)), "\\");
    EXPECT_TRUE(coord_files(launcher_->root()).empty());
    EXPECT_EQ(gauge_log(), "");
    EXPECT_EQ(read_file(launcher_->ini_path()), ini);
    const std::vector<double> end = stage_position();
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(end[axis], before[axis], 1e-3) << axis;
}

TEST_F(ScanGaugeSession, F1DuringSteppingAnalysesWhatWasCollected) {
    const std::vector<double> before = stage_position();
    ASSERT_TRUE(ct_test::send_all(fd_, "CAM_SCANGAUGE,1,1,2,2;\\"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return launcher_->console().find("X  2  ") != std::string::npos; },
        std::chrono::seconds(60)))
        << launcher_->console();
    // This is the sequence a terminal sends for F1. It begins with the ESC byte, so the test also
    // shows that the controller tells F1 from a lone ESC: here a coordinate file is written, in
    // the cancelled run none.
    ASSERT_TRUE(launcher_->type_keys("\x1bOP"));
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(60)), "\\");
    const std::string console = launcher_->console();
    EXPECT_NE(console.find("Gauge slide rotation = +0.000000, slide scale = ("), std::string::npos)
        << console;
    // The slide line above shows that the analysis ran, and the absence of this one that the scan
    // was cut short.
    EXPECT_EQ(console.find("Scan complete."), std::string::npos);
    // Too few stepping points for the best fit; the coordinate file holds them.
    EXPECT_NE(launcher_->errors().find("Insufficient number of points for coordinate transform "
                                       "best-fit. Min=51\n"),
              std::string::npos)
        << launcher_->errors();
    // The points are stored even though the fit was refused, so the run is not lost.
    EXPECT_EQ(coord_files(launcher_->root()).size(), 1u);
    const std::vector<double> end = stage_position();
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(end[axis], before[axis], 1e-3) << axis;
}

}  // namespace
