#pragma once
// The laser scans as the client sees them: the real controller on the test
// clock with its two emulated cameras, the simulated stage-motor controller
// (X, Y, Z and the EX, EM, ND wheels), the simulated I/O board driving the
// laser shutter (channel 1) and a lamp shutter (channel 2), and the
// simulated laser module with two lasers (or the board's own two-laser
// chassis); a reader of the scans' streams.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace laser_scan_test {

using ct_test::read_bytes;
using ct_test::read_frame;
using ct_test::send_all;

const std::string kAbortMark("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8);
constexpr const char* kLaserOpen = "wrb(4,0,1)";
constexpr const char* kLaserClose = "wrb(4,0,0)";

// The laser module (chassis type 3) with its two lasers.
const std::string kModuleLasers =
    "[Laser Configuration]\nChassis Type = 3\nNumber Of Lasers = 2\n"
    "Number of Expander Positions = 2\n"
    "[Laser 1]\nChannel = 1\nName = Blue\nWavelength = 488\nMaximum Power (mw) = 40\n"
    "Minimum Power (pct) = 10\nPower Change Delay = 2\n"
    "[Laser 2]\nChannel = 3\nName = Red\nWavelength = 640\nMaximum Power (mw) = 20\n"
    "Minimum Power (pct) = 10\nPower Change Delay = 2\n";

// The two-laser module instead: two lasers on the I/O board's laser chassis,
// which lights one at a time on its channels 1 to 3 (the board started with
// "--chassis-power 1").
const std::string kBoardLasers =
    "[Laser Configuration]\nChassis Type = 2\nNumber Of Lasers = 2\n"
    "[Laser 1]\nChannel = 1\nName = Blue\nWavelength = 488\nMaximum Power (mw) = 40\n"
    "[Laser 2]\nChannel = 2\nName = Red\nWavelength = 640\nMaximum Power (mw) = 20\n";

inline std::string instrument(const std::string& extra = "",
                              const std::string& cameras = ct_test::ini::emulated_cameras(),
                              const std::string& lasers = kModuleLasers) {
    return ct_test::ini::stage_and_wheels("400 490 555 650 488 600", "1 2 3 4 5 6") + cameras +
           "[MIC]\nChassis Model = 4\n"
           "[Shutter Configuration]\nNumber of Illumination Shutters = 2\n"
           "Number of Emission Shutters = 0\n"
           "[Illumination Shutter 1]\nShutter Name = Laser\nController Type = 4\nChannel = 1\n"
           "Light Source Type = 104\n"
           "[Illumination Shutter 2]\nShutter Name = Lamp\nController Type = 4\nChannel = 2\n"
           "Light Source Type = 100\n" +
           lasers + extra;
}

// The controller's scan gate in a test's folder: once `attach`ed, a
// localization scan of a controller the folder starts finishes `hold_after`'s
// number of activation events, then waits before reading a change request
// until `release`. Without the file the scan runs through.
class ScanGate {
  public:
    void attach(ct_test::WorkDir& dir) {
        path_ = dir.file("scan.gate");
        dir.setenv("MC770_TEST_SCAN_GATE", path_);
    }
    void hold_after(long events) const { ct_test::write_file(path_, std::to_string(events)); }
    void release() const {
        if (!path_.empty()) std::remove(path_.c_str());
    }

  private:
    std::string path_;
};

struct Image {
    unsigned width = 0, height = 0;
    double stamp = 0;  // exposure start, controller clock seconds
    std::vector<uint16_t> pixels;
};

// What one scan sent: start marks, images, abort mark, end mark, reply.
struct Stream {
    bool started = false;
    std::vector<Image> images;
    bool abortMark = false;
    bool endMark = false;
    bool abortBeforeEnd = true;
    size_t imagesAfterAbort = 0;
    std::string reply;
    std::string problem;
};

inline unsigned le16(const std::string& s, size_t at) {
    return static_cast<unsigned char>(s[at]) |
           static_cast<unsigned>(static_cast<unsigned char>(s[at + 1])) << 8;
}
inline uint32_t le32(const std::string& s, size_t at) {
    return le16(s, at) | static_cast<uint32_t>(le16(s, at + 2)) << 16;
}

class LaserScanSession : public ::testing::Test {
  protected:
    // `cameras` and `lasers` replace the emulated cameras and the laser
    // module; lasers on another chassis are not warmed up here. A peer that
    // does not come up is a fatal failure naming it: call it through
    // ASSERT_NO_FATAL_FAILURE so that the test stops there.
    void start(const std::string& extra = "", const std::string& microscope = "",
               const std::string& cameras = ct_test::ini::emulated_cameras(),
               const std::string& lasers = kModuleLasers) {
        clock_ = dir_.file("clock");
        set_clock(0);
        dir_.setenv("MC770_TEST_CLOCK", clock_);
        gate_.attach(dir_);
        ASSERT_TRUE(board_.start(board_options_)) << "sim_usbio did not start: " << board_.error();
        std::vector<std::string> stage_options = {
            "--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"};
        if (focus_board_) {
            stage_options.insert(stage_options.end(), {"--state-file", stage_state()});
            std::vector<std::string> options = {"--stage-state", stage_state()};
            options.insert(options.end(), focus_options_.begin(), focus_options_.end());
            ASSERT_TRUE(focus_.start(options))
                << "sim_focus_hold did not start: " << focus_.error();
        }
        ASSERT_TRUE(stage_.start(stage_options))
            << "sim_stage_motor did not start: " << stage_.error();
        ASSERT_TRUE(module_.start()) << "sim_laser_module did not start: " << module_.error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103\n" + microscope;
        o.ini_sections = instrument(extra, cameras, lasers);
        ASSERT_TRUE(launcher_->start(o)) << "mc770_lv did not start: " << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0) << "no connection to mc770_lv on port " << launcher_->port();
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("SYNC,1;\\"), "\\");
        if (lasers != kModuleLasers) return;
        // The chassis comes up, the lasers warm up after a power change.
        set_clock(1000);
        ASSERT_TRUE(ct_test::wait_until([&] { return module_sent(0, "wse,1"); }))
            << ::testing::PrintToString(module_.texts());
        set_clock(100000);
        ASSERT_EQ(ask("SET_LASER_POWER,1,50;\\"), "\\");
        ASSERT_EQ(ask("SET_LASER_POWER,2,50;\\"), "\\");
        set_clock(110000);
        ASSERT_EQ(ask("GET_LASER_STATUS,1;\\").substr(0, 9), "1,1,2,2,1") << launcher_->console();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        if (!launcher_) return;
        gate_.release();
        launcher_->stop();
        EXPECT_EQ(launcher_->errors().find("Sanitizer"), std::string::npos) << launcher_->errors();
        launcher_.reset();
    }
    std::string stage_state() const { return dir_.file("stage.state"); }
    // The stage's Z (channel 3) from its state file; NAN when absent.
    double stage_z() const {
        std::ifstream in(stage_state());
        int channel;
        double position;
        while (in >> channel >> position)
            if (channel == 3) return position;
        return NAN;
    }
    void set_clock(long ms) { ct_test::write_file(clock_, std::to_string(ms)); }
    std::string ask(const std::string& command) {
        if (fd_ < 0) {
            ADD_FAILURE() << "no connection to mc770_lv for " << command;
            return "";
        }
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(30));
    }
    bool module_sent(size_t mark, const std::string& line) {
        auto s = module_.texts(mark);
        return std::find(s.begin(), s.end(), line) != s.end();
    }
    // The board's commands since `mark` that equal `text`.
    size_t board_count(size_t mark, const std::string& text) {
        auto t = board_.command_texts(mark);
        return static_cast<size_t>(std::count(t.begin(), t.end(), text));
    }
    size_t board_mark() { return board_.command_texts().size(); }
    // The last state written to a shutter channel ('0' or '1'; 0 when none).
    char last_state(const std::string& channel_prefix) {
        char last = 0;
        for (const auto& c : board_.command_texts())
            if (c.rfind(channel_prefix, 0) == 0 && c.size() > channel_prefix.size())
                last = c[channel_prefix.size()];
        return last;
    }

    // Sends `command` and reads its stream up to and including the reply;
    // `after_image` runs after each whole image with the count so far.
    Stream scan(const std::string& command, const std::function<void(size_t)>& after_image = {}) {
        Stream s;
        if (fd_ < 0) {
            ADD_FAILURE() << "no connection to mc770_lv for " << command;
            s.problem = "no connection";
            return s;
        }
        EXPECT_TRUE(send_all(fd_, command + ";\\"));
        std::string first = read_bytes(fd_, 1, std::chrono::seconds(60));
        if (first == "\\") {
            std::string second = read_bytes(fd_, 1, std::chrono::seconds(10));
            if (second != "S") {
                // A bare reply "\" of a command that streamed nothing.
                s.reply = "\\";
                if (!second.empty()) s.problem = "no S after the first backslash";
                return s;
            }
            s.started = true;
            first = read_bytes(fd_, 1, std::chrono::seconds(60));
        }
        while (true) {
            if (first.empty()) {
                s.problem = "stream ended early";
                return s;
            }
            if (first == "1" && !s.endMark) {
                std::string header = read_bytes(fd_, 128, std::chrono::seconds(30));
                if (header.size() != 128) {
                    s.problem = "short header";
                    return s;
                }
                Image im;
                im.width = le16(header, 0);
                im.height = le16(header, 2);
                im.stamp = le32(header, 16) + le32(header, 20) * 1e-9;
                size_t bytes = static_cast<size_t>(im.width) * im.height * 2;
                std::string data = read_bytes(fd_, bytes, std::chrono::seconds(30));
                if (data.size() != bytes || read_bytes(fd_, 1, std::chrono::seconds(10)) != "2") {
                    s.problem = "short image";
                    return s;
                }
                im.pixels.resize(bytes / 2);
                for (size_t i = 0; i < im.pixels.size(); ++i)
                    im.pixels[i] = static_cast<uint16_t>(le16(data, 2 * i));
                if (s.abortMark) ++s.imagesAfterAbort;
                s.images.push_back(std::move(im));
                if (after_image) after_image(s.images.size());
            } else if (first == "\xFF" && !s.endMark) {
                s.abortMark = ("\xFF" + read_bytes(fd_, 7, std::chrono::seconds(10))) == kAbortMark;
            } else if (first == "E" && !s.endMark) {
                s.endMark = true;
                s.abortBeforeEnd = s.abortMark;
            } else {
                s.reply = first == "\\" ? "\\" : first + read_frame(fd_, std::chrono::seconds(30));
                return s;
            }
            first = read_bytes(fd_, 1, std::chrono::seconds(60));
        }
    }
    // Waits until the board has opened the laser shutter `n` times since `mark`.
    bool wait_laser_opens(size_t mark, size_t n) {
        return ct_test::wait_until([&] { return board_count(mark, kLaserOpen) >= n; },
                                   std::chrono::seconds(20));
    }

    ct_test::WorkDir dir_{"lscan"};
    ct_test::UsbioSim board_;
    std::vector<std::string> board_options_;  // set before start()
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    ct_test::SimPeer module_{"sim_laser_module"};
    // The simulated focus-hold board reading the stage's Z (set before start()).
    bool focus_board_ = false;
    std::vector<std::string> focus_options_;
    ct_test::SimPeer focus_{"sim_focus_hold"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    std::string clock_;
    ScanGate gate_;
    int fd_ = -1;
};

}  // namespace laser_scan_test
