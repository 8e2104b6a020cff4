// The camera service words on the real controller over TCP, with a
// simulated PVCAM camera, the simulated stage and I/O board, on the test
// clock: the calibrations as a Python client reads them back
// (cam_calibration_client.py), the hyper trigger mode switch and what it
// does to the next Z/W/T scan, and the idle loop's cooling upkeep.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/dio_card_sim.hpp"
#include "ct_test/process.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

constexpr const char* kWheelValues = "400 490 555 650 488 600";
constexpr double kBias = 123.5;
constexpr double kDark = 20.0;

class CameraServiceSession : public ::testing::Test {
  protected:
    void start(const std::string& microscope_keys = "") {
        // The I/O card's pulses start the camera's triggered frames, whose
        // read-out ends raise the card's interrupt.
        ASSERT_TRUE(card_.start({"--listen-line", "dio_irq"})) << card_.error();
        set_clock(0);
        dir_.setenv("MC770_TEST_CLOCK", clock_);
        ASSERT_TRUE(board_.start(board_options_)) << board_.error();
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        char scene[96];
        std::snprintf(scene, sizeof scene, "scene bias=%.1f read=3 dark=%.1f gain=1 %s\n", kBias,
                      kDark, light_.c_str());
        camera_ = std::make_unique<ct_test::PvcamSim>();
        ASSERT_TRUE(
            camera_->start_with("camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 512 512\n"
                                "temp -3000 2500\n" +
                                    std::string(scene),
                                camera_options_))
            << camera_->error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103\n" + microscope_keys;
        o.ini_sections = ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
                         "[Camera]\nCamera Type = 12\nTemperature = " + set_point_ + "\n" +
                         ct_test::ini::board_with_two_shutters();
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        if (!launcher_) return;
        launcher_->stop();
        EXPECT_EQ(launcher_->errors().find("Sanitizer"), std::string::npos) << launcher_->errors();
        launcher_.reset();
    }
    void set_clock(long ms) { ct_test::write_file(clock_, std::to_string(ms)); }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command + ";\\"));
        return ct_test::read_frame(fd_, std::chrono::seconds(60));
    }
    struct Image {
        size_t width = 0, height = 0;
        double mean = 0;
        std::string pixels;
    };
    // Sends CAM_SCANZWT and reads its stream: the images up to the reply.
    std::vector<Image> scan(const std::string& arguments) {
        std::vector<Image> images;
        EXPECT_TRUE(ct_test::send_all(fd_, "CAM_SCANZWT," + arguments + ";\\"));
        EXPECT_EQ(ct_test::read_bytes(fd_, 2, std::chrono::seconds(30)), "\\S");
        while (true) {
            const std::string mark = ct_test::read_bytes(fd_, 1, std::chrono::seconds(30));
            if (mark == "E") continue;  // the end mark before the reply
            if (mark != "1") {
                EXPECT_EQ(mark, "\\") << launcher_->errors();
                return images;
            }
            const std::string header = ct_test::read_bytes(fd_, 128);
            Image im;
            im.width = static_cast<unsigned char>(header[0]) | static_cast<unsigned char>(header[1])
                                                                   << 8;
            im.height =
                static_cast<unsigned char>(header[2]) | static_cast<unsigned char>(header[3]) << 8;
            const std::string data =
                ct_test::read_bytes(fd_, im.width * im.height * 2, std::chrono::seconds(30));
            EXPECT_EQ(data.size(), im.width * im.height * 2);
            double sum = 0;
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                sum += static_cast<unsigned char>(data[i]) | static_cast<unsigned char>(data[i + 1])
                                                                 << 8;
            im.mean = data.empty() ? 0 : sum / static_cast<double>(data.size() / 2);
            im.pixels = data;
            EXPECT_EQ(ct_test::read_bytes(fd_, 1), "2");
            images.push_back(im);
        }
    }
    // A scan of one plane, one wavelength and `frames` time points without a
    // time lapse (the form that runs as a camera-timed sequence in camera
    // control model 1); returns the number of images streamed.
    size_t short_scan(int frames) {
        return scan("0,3,1,1,0,0,0,1,0,0,0,0.01,1,0,1," + std::to_string(frames) + ",0").size();
    }
    // Sequences of more than one frame armed on the sim (single exposures
    // arm one of one).
    size_t sequences() const {
        size_t n = 0;
        for (const auto& r : camera_->requests("setup_seq 1 "))
            n += r.rfind("setup_seq 1 1 ", 0) != 0;
        return n;
    }
    size_t frames() const { return camera_->requests("frame 1 ").size(); }
    // Reads of camera 1's sensor temperature.
    size_t temperature_reads() const {
        const std::vector<std::string> r = camera_->requests("get 1 tmp");
        return static_cast<size_t>(std::count(r.begin(), r.end(), "get 1 tmp"));
    }

    // Set before start(): the board's and the camera's options, scene words
    // of the light the camera sees.
    std::vector<std::string> board_options_;
    std::vector<std::string> camera_options_{"--instant"};
    std::string light_;
    std::string set_point_ = "-25";  // the INI's "Temperature"

    ct_test::WorkDir dir_{"camsvc"};
    std::string clock_ = dir_.file("clock");
    ct_test::DioCardSim card_;
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    std::unique_ptr<ct_test::PvcamSim> camera_;
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

TEST_F(CameraServiceSession, CalibrationsMatchTheSimulatedTruth) {
    start();
    if (HasFatalFailure()) return;
    const std::string script = std::string(CAM_TEST_SCRIPTS) + "/cam_calibration_client.py";
    const std::string log = dir_.file("client.log");
    char bias[32], dark[32];
    std::snprintf(bias, sizeof bias, "%.3f", kBias);
    std::snprintf(dark, sizeof dark, "%.3f", kDark);
    const int status =
        ct_test::run_program({"/usr/bin/python3", script, std::to_string(launcher_->port()),
                              launcher_->root(), bias, dark},
                             log, std::chrono::seconds(300));
    EXPECT_EQ(status, 0) << ct_test::read_file(log) << "\ncontroller errors:\n"
                         << launcher_->errors() << "\nINI:\n"
                         << ct_test::read_file(launcher_->ini_path());
}

TEST_F(CameraServiceSession, HyperTriggerModeSwitchesTheScansSequences) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,64,1,1"), "\\") << launcher_->errors();
    const std::string usage =
        "!SYNTAX ERROR: use \"CAM_SET_HTM,cam num,trigger mode,overlap mode,exposure,num "
        "images\"\n\\";
    EXPECT_EQ(ask("CAM_SET_HTM,1,1,0,0.01"), usage);
    EXPECT_EQ(ask("CAM_SET_HTM,1,1,0,0.01,20,1"), usage);

    // Found at open: model 0, the scan takes single exposures.
    size_t armed = sequences();
    EXPECT_EQ(short_scan(3), 3u);
    EXPECT_EQ(sequences(), armed);

    // Mode 1: a camera-timed sequence of 20 on the sim; scans arm theirs.
    size_t before = frames();
    size_t console = launcher_->console().size();
    EXPECT_EQ(ask("CAM_SET_HTM,1,1,0,0.01,20"), "\\");
    EXPECT_EQ(camera_->last("setup_seq 1 20 ").rfind("setup_seq 1 20 ", 0), 0u);
    EXPECT_EQ(frames(), before + 20);
    EXPECT_NE(launcher_->console().find("Frame rate for hyper trigger mode 1: ", console),
              std::string::npos)
        << launcher_->console();
    armed = sequences();
    EXPECT_EQ(short_scan(3), 3u);
    EXPECT_EQ(sequences(), armed + 1);

    // Mode 2: ten pairs of exposures whatever the count, waited for in a
    // camera-timed sequence of four.
    before = frames();
    console = launcher_->console().size();
    const size_t fours = camera_->requests("setup_seq 1 4 ").size();
    EXPECT_EQ(ask("CAM_SET_HTM,1,2,1,0.01,5"), "\\");
    std::string rate = launcher_->console().substr(console);
    EXPECT_NE(rate.find("Frame rate for hyper trigger mode 2: "), std::string::npos) << rate;
    EXPECT_EQ(rate.find("Error during"), std::string::npos) << rate;
    EXPECT_EQ(camera_->requests("setup_seq 1 4 ").size(), fours + 1);
    EXPECT_EQ(frames(), before + 4);

    // Mode 0 turns the scans' sequences off again.
    EXPECT_EQ(ask("CAM_SET_HTM,1,0,0,0.01,20"), "\\");
    armed = sequences();
    EXPECT_EQ(short_scan(3), 3u);
    EXPECT_EQ(sequences(), armed);

    // CAM_SETUP brings back the model found at open (0).
    EXPECT_EQ(ask("CAM_SET_HTM,1,7,0,0.01,20"), "\\");
    EXPECT_EQ(ask("CAM_SETUP,1,0.01,64,64,1,1"), "\\");
    armed = sequences();
    EXPECT_EQ(short_scan(3), 3u);
    EXPECT_EQ(sequences(), armed);
}

// Found at open: model 1, the I/O card open. Modes 3 and 4 take each of
// their twenty exposures on a pulse of the card.
TEST_F(CameraServiceSession, TriggeredModesAndModelOneBackAtSetup) {
    start("Camera Control Model = 1\n");
    if (HasFatalFailure()) return;
    ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,64,1,1"), "\\");
    for (const char* mode : {"3", "4"}) {
        const size_t before = frames();
        const size_t console = launcher_->console().size();
        EXPECT_EQ(ask(std::string("CAM_SET_HTM,1,") + mode + ",1,0.01,5"), "\\");
        const std::string rate = launcher_->console().substr(console);
        EXPECT_NE(rate.find(std::string("Frame rate for hyper trigger mode ") + mode + ": "),
                  std::string::npos)
            << rate;
        EXPECT_EQ(rate.find("Error during"), std::string::npos) << mode << rate;
        EXPECT_EQ(frames(), before + 20) << mode << launcher_->errors();
    }
    EXPECT_EQ(ask("CAM_SET_HTM,1,0,0,0.01,20"), "\\");
    size_t armed = sequences();
    EXPECT_EQ(short_scan(3), 3u);
    EXPECT_EQ(sequences(), armed);
    ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,64,1,1"), "\\");
    EXPECT_EQ(short_scan(3), 3u);
    EXPECT_EQ(sequences(), armed + 1);
}

// Camera control model 1 with the I/O board's event program: each image's
// I/O-card pulse releases the program's next block, whose camera-trigger
// pulse starts the camera's frame; its read-out end raises the card's
// interrupt.
TEST_F(CameraServiceSession, BoardProgramTriggersEachFrameOfATwoWavelengthStack) {
    board_options_ = {"--camera-line", "camera_trigger", "--hold-line", "dio_out"};
    const std::string frame_dir = dir_.file("frames");
    ASSERT_EQ(::mkdir(frame_dir.c_str(), 0755), 0);
    camera_options_ = {"--instant", "--trigger-line", "camera_trigger", "--frame-dir", frame_dir};
    light_ = "rate=2000";
    start("Camera Control Model = 1\n");
    if (HasFatalFailure()) return;
    ASSERT_EQ(ask("CAM_SETUP,1,0.05,64,48,1,1"), "\\");
    const size_t before = frames();
    const size_t mark = board_.command_texts().size();
    // Five planes of two wavelengths of 0.05 s, plane by plane.
    const std::vector<Image> images = scan("0,0,1,5,0.5,0,0,2,0,0,0,0.05,1,0,1,1,1,0,0.05,1,0,1");
    ASSERT_EQ(images.size(), 10u) << launcher_->errors();
    // Bias, 20 e/s dark and 2000 e/s light for 0.05 s.
    for (const Image& im : images) {
        EXPECT_EQ(im.width, 64u);
        EXPECT_EQ(im.height, 48u);
        EXPECT_NEAR(im.mean, kBias + 2020 * 0.05, 2.0);
    }
    const std::vector<std::string> taken = camera_->requests("frame 1 ");
    ASSERT_EQ(taken.size(), before + 10);
    for (size_t k = before; k < taken.size(); ++k)
        EXPECT_NE(taken[k].find(" 0.0500 light"), std::string::npos) << taken[k];
    // Each image is the camera's frame taken for it, in order: none stale,
    // none skipped, pixels as the camera wrote them.
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string frame =
            ct_test::read_file(frame_dir + "/frame_1_" + std::to_string(before + i + 1) + ".raw");
        ASSERT_EQ(frame.size(), 64u * 48u * 2u) << i;
        EXPECT_TRUE(images[i].pixels == frame) << "image " << i + 1;
    }
    // The triggered acquisition and the board's program ran and were undone.
    EXPECT_EQ(camera_->requests("start_cont").size(), 1u);
    EXPECT_EQ(camera_->requests("stop_cont").size(), 1u);
    const std::vector<std::string> texts = board_.command_texts(mark);
    for (const char* c : {"wreg(55,128)", "eei(1)", "stop()", "wreg(55,0)"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), c), texts.end()) << c;
    // The board's trigger outputs were left low: the next scans trigger
    // their frames as the first did.
    EXPECT_EQ(scan("0,0,1,5,0.5,0,0,2,0,0,0,0.05,1,0,1,1,1,0,0.05,1,0,1").size(), 10u)
        << launcher_->errors();
    EXPECT_EQ(scan("0,0,1,1,0,0,0,1,0,0,0,0.05,1,0,1").size(), 1u) << launcher_->errors();
}

TEST_F(CameraServiceSession, IdleLoopShutsTheCoolingDownAndAnExposureRestartsIt) {
    start("Inactivity Timeout = 300\n");
    if (HasFatalFailure()) return;
    ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,64,1,1"), "\\");
    const std::string cooled = "set 1 tmp_setpoint -2500";
    EXPECT_EQ(camera_->last("set 1 tmp_setpoint "), cooled);
    ask("?");  // drains what start-up queued

    // 600 s without a command: the ten-minute check finds the controller idle.
    set_clock(601000);
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return camera_->last("set 1 tmp_setpoint ") == "set 1 tmp_setpoint 2500"; },
        std::chrono::seconds(20)))
        << camera_->last("set 1 tmp_setpoint ") << launcher_->console();
    std::string poll = ask("?");
    EXPECT_NE(poll.find("E,621,"), std::string::npos) << poll;
    EXPECT_NE(poll.find("Camera cooling has been shutdown to conserve energy.\n"),
              std::string::npos)
        << poll;

    // An exposure is activity: the next five-second check restores the set point.
    EXPECT_EQ(ask("CAM_EXP,1"), "A\\");
    set_clock(607000);
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return launcher_->console().find("Camera cooling has been restarted.\n") !=
                   std::string::npos;
        },
        std::chrono::seconds(20)))
        << ::testing::PrintToString(camera_->requests("set 1 tmp_setpoint "))
        << launcher_->console();
    EXPECT_EQ(camera_->last("set 1 tmp_setpoint "), cooled);
    poll = ask("?");
    EXPECT_NE(poll.find("E,622,"), std::string::npos) << poll;
}

// A camera whose temperature reads fail: each five-second check gives up
// after the driver's three attempts and queues event 607, which the next
// poll carries once; the next check reads again, and once the camera
// answers no event follows.
TEST_F(CameraServiceSession, FailingTemperatureReadsReachThePollAsEvent607EachCheck) {
    const std::string fail = dir_.file("fail_tmp");
    camera_options_ = {"--instant", "--fail-tmp-file", fail};
    start();
    if (HasFatalFailure()) return;
    ask("?");  // drains what start-up queued
    const std::string message = "Unable to determine temperature of camera 1 (err=1).\n";
    const auto reports = [&] {
        const std::string errors = launcher_->errors();
        size_t n = 0;
        for (size_t at = errors.find(message); at != std::string::npos;
             at = errors.find(message, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(reports(), 0u);
    const std::string event = "E,607,3," + message;

    ct_test::write_file(fail, "");
    const size_t reads = temperature_reads();
    set_clock(6000);
    ASSERT_TRUE(ct_test::wait_until([&] { return reports() == 1; }, std::chrono::seconds(20)))
        << temperature_reads() - reads << " reads\n"
        << launcher_->console();
    EXPECT_EQ(temperature_reads(), reads + 3);
    EXPECT_NE(
        launcher_->errors().find("GetTemp: too many retries of pl_ccd_get_tmp(). Quitting...\n"),
        std::string::npos);
    std::string poll = ask("?");
    EXPECT_NE(poll.find(event), std::string::npos) << poll;
    EXPECT_NE(poll.find("T;"), std::string::npos) << poll;
    EXPECT_EQ(poll.find("E,607,"), poll.rfind("E,607,")) << poll;  // once
    poll = ask("?");  // the reads still fail, but no check is due yet
    EXPECT_EQ(poll.find("E,607,"), std::string::npos) << poll;
    EXPECT_EQ(temperature_reads(), reads + 3);
    // Asked while no read succeeds, the temperature is an error, not a value.
    EXPECT_EQ(ask("CAM_GETTEMP,1"),
              "!CAM_GETTEMP: unable to read the temperature of camera 1.\n\\");
    // Four reads of three attempts each.
    ASSERT_TRUE(ct_test::wait_until([&] { return temperature_reads() == reads + 15; }))
        << temperature_reads() - reads << " reads";
    const size_t asked = reads + 12;  // with the reads CAM_GETTEMP added

    set_clock(12000);
    ASSERT_TRUE(ct_test::wait_until([&] { return reports() == 2; }, std::chrono::seconds(20)))
        << launcher_->console();
    EXPECT_EQ(temperature_reads(), asked + 6);
    poll = ask("?");
    EXPECT_NE(poll.find(event), std::string::npos) << poll;

    ASSERT_EQ(::unlink(fail.c_str()), 0);
    set_clock(18000);
    ASSERT_TRUE(ct_test::wait_until([&] { return temperature_reads() == asked + 7; },
                                    std::chrono::seconds(20)))
        << temperature_reads() - reads << " reads\n"
        << launcher_->console();
    poll = ask("?");
    EXPECT_EQ(poll.find("E,607,"), std::string::npos) << poll;
    EXPECT_EQ(reports(), 2u);
}

// A set point from the INI below the lowest temperature the camera accepts
// (-30 C) is reported at the first check and raises the poll's T once; a
// set point the camera takes ends the report.
TEST_F(CameraServiceSession, SetPointOutsideTheCamerasRangeIsReportedOnceWithT) {
    set_point_ = "-40";
    start();
    if (HasFatalFailure()) return;
    ask("?");  // drains what start-up queued
    const std::string message =
        "Camera 1 temperature set point -40.0C is below the lowest the camera accepts (-30.0C).\n";
    const auto reports = [&] {
        const std::string errors = launcher_->errors();
        size_t n = 0;
        for (size_t at = errors.find(message); at != std::string::npos;
             at = errors.find(message, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(reports(), 0u);
    set_clock(6000);
    ASSERT_TRUE(ct_test::wait_until([&] { return reports() == 1; }, std::chrono::seconds(20)))
        << launcher_->errors();
    EXPECT_EQ(ask("?"), "T;\\");
    // The next check reads the camera again without a new report.
    size_t reads = temperature_reads();
    set_clock(12000);
    ASSERT_TRUE(
        ct_test::wait_until([&] { return temperature_reads() > reads; }, std::chrono::seconds(20)));
    EXPECT_EQ(ask("?"), "\\");
    EXPECT_EQ(reports(), 1u);

    ASSERT_EQ(ask("CAM_SETTEMP,1,-20"), "\\");
    reads = temperature_reads();
    set_clock(18000);
    ASSERT_TRUE(
        ct_test::wait_until([&] { return temperature_reads() > reads; }, std::chrono::seconds(20)));
    EXPECT_EQ(ask("?"), "\\");
    EXPECT_EQ(reports(), 1u);
}

}  // namespace
