// CAM_SCANZWT as the client sees it, on the real controller with its two
// emulated cameras, the simulated stage-motor controller (X, Y, Z and the
// EX, EM, ND wheels) and the simulated I/O board driving two shutters: the
// image order of two wavelengths, the focus path of a centred stack, an
// abort between time points, a refused focus step, two cameras of different
// sizes in one scan, and the refusals before the start marks.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/work_dir.hpp"

namespace {

constexpr const char* kWheelValues = "400 490 555 650 488 600";

using ct_test::read_bytes;
using ct_test::read_frame;
using ct_test::send_all;

const std::string kAbortMark("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8);

// Stage X, Y, Z on channels 1..3, EX, EM, ND on 4..6, two emulator camera
// sections, the I/O board with two illumination shutters on its channels.
std::string instrument() {
    return ct_test::ini::stage_and_wheels(kWheelValues, kWheelValues, kWheelValues) +
           ct_test::ini::emulated_cameras() + ct_test::ini::board_with_two_shutters();
}

struct Image {
    unsigned width = 0, height = 0;
    std::vector<uint16_t> pixels;
    double mean() const {
        double sum = 0;
        for (uint16_t p : pixels) sum += p;
        return pixels.empty() ? 0 : sum / static_cast<double>(pixels.size());
    }
    uint16_t at(unsigned x, unsigned y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What one scan sent: start marks, images, abort mark, end mark, reply.
struct ScanStream {
    bool started = false;
    std::vector<Image> images;
    bool abortMark = false;
    bool endMark = false;
    std::string reply;
    std::string problem;  // what broke the stream's form, if anything
};

unsigned le16(const std::string& s, size_t at) {
    return static_cast<unsigned char>(s[at]) |
           static_cast<unsigned>(static_cast<unsigned char>(s[at + 1])) << 8;
}

class ScanSession : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& stage_options = {}) {
        ASSERT_TRUE(board_.start()) << board_.error();
        std::vector<std::string> options = {"--wheel",       "4=6:0.3:0.1:2:5", "--wheel",
                                            "5=6:0.3:0.1:2", "--wheel",         "6=6:0.3:0.1:2"};
        options.insert(options.end(), stage_options.begin(), stage_options.end());
        ASSERT_TRUE(stage_.start(options)) << stage_.error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections = instrument();
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("SYNC,1;\\"), "\\");
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        if (!launcher_) return;
        launcher_->stop();
        // A sanitizer build reports memory faults of the controller here.
        EXPECT_EQ(launcher_->errors().find("Sanitizer"), std::string::npos) << launcher_->errors();
        launcher_.reset();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(30));
    }
    // Reads the scan's stream up to and including its reply. `after_image`
    // runs after each whole image with the number of images so far.
    ScanStream scan(const std::string& arguments,
                    const std::function<void(size_t)>& after_image = {}) {
        ScanStream s;
        EXPECT_TRUE(send_all(fd_, "CAM_SCANZWT," + arguments + ";\\"));
        std::string first = read_bytes(fd_, 1, std::chrono::seconds(30));
        if (first == "\\") {
            s.started = read_bytes(fd_, 1) == "S";
            if (!s.started) {
                s.problem = "no S after the first backslash";
                return s;
            }
            first = read_bytes(fd_, 1, std::chrono::seconds(30));
        }
        while (true) {
            if (first.empty()) {
                s.problem = "stream ended early";
                return s;
            }
            if (first == "1") {
                std::string header = read_bytes(fd_, 128);
                if (header.size() != 128) {
                    s.problem = "short header";
                    return s;
                }
                Image im;
                im.width = le16(header, 0);
                im.height = le16(header, 2);
                size_t bytes = static_cast<size_t>(im.width) * im.height * 2;
                std::string data = read_bytes(fd_, bytes, std::chrono::seconds(30));
                if (data.size() != bytes || read_bytes(fd_, 1) != "2") {
                    s.problem = "short image";
                    return s;
                }
                im.pixels.resize(bytes / 2);
                for (size_t i = 0; i < im.pixels.size(); ++i)
                    im.pixels[i] = static_cast<uint16_t>(le16(data, 2 * i));
                s.images.push_back(std::move(im));
                if (after_image) after_image(s.images.size());
            } else if (first == "\xFF") {
                s.abortMark = ("\xFF" + read_bytes(fd_, 7)) == kAbortMark;
            } else if (first == "E") {
                s.endMark = true;
            } else {
                s.reply = first == "\\" ? "\\" : first + read_frame(fd_, std::chrono::seconds(30));
                return s;
            }
            first = read_bytes(fd_, 1, std::chrono::seconds(30));
        }
    }
    // Targets of the absolute moves of channel 3 (Z) since the last call.
    std::vector<double> focus_targets() {
        std::vector<std::string> all = stage_.texts(stage_skip_);
        stage_skip_ += all.size();
        std::vector<double> out;
        for (const auto& l : all)
            if (l.rfind("MA,3,", 0) == 0) out.push_back(std::atof(l.c_str() + 5));
        return out;
    }
    // The last state written to each of the board's two shutter channels.
    std::map<std::string, char> last_shutter_states() {
        std::map<std::string, char> last;
        for (const auto& c : board_.command_texts())
            for (const char* channel : {"wrb(4,0,", "wrb(5,0,"})
                if (c.rfind(channel, 0) == 0 && c.size() > 8) last[channel] = c[8];
        return last;
    }
    void expect_shutters_closed_after_opening() {
        bool opened = false;
        for (const auto& c : board_.command_texts())
            if (c == "wrb(4,0,1)") opened = true;
        EXPECT_TRUE(opened) << ::testing::PrintToString(board_.command_texts());
        for (auto [channel, state] : last_shutter_states()) EXPECT_EQ(state, '0') << channel;
    }

    ct_test::WorkDir dir_{"zwt"};
    ct_test::UsbioSim board_;                           // owns the USB socket folder
    ct_test::SimPeer stage_{"sim_stage_motor", false};  // shares it
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
    size_t stage_skip_ = 0;
};

// Wavelength groups: EX, EM, ND, EXP, CAM, read-out control, SHUT.
const char* kTwoWaves = "0,0,0,0.01,1,0,1,1,1,0,0.1,1,0,1";

TEST_F(ScanSession, TwoWavelengthsComeInTheirImageOrder) {
    start();
    ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
    struct Case {
        int order;
        std::vector<double> means;
    } cases[] = {{2, {60, 60, 150, 150}}, {1, {60, 150, 60, 150}}};
    for (const auto& c : cases) {
        ScanStream s = scan("0,0," + std::to_string(c.order) + ",2,0.5,0,0,2," + kTwoWaves);
        ASSERT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
        EXPECT_TRUE(s.started);
        EXPECT_TRUE(s.endMark);
        EXPECT_FALSE(s.abortMark);
        EXPECT_EQ(s.reply, "\\") << launcher_->errors();
        ASSERT_EQ(s.images.size(), 4u) << c.order;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(s.images[i].width, 64u);
            EXPECT_EQ(s.images[i].height, 48u);
            EXPECT_NEAR(s.images[i].mean(), c.means[i], 3.0) << "order " << c.order << " " << i;
        }
    }
    EXPECT_NE(launcher_->console().find("SCANZWT: 4 images acquired"), std::string::npos);
}

TEST_F(ScanSession, CentredStackApproachesEveryPlaneFromBelow) {
    start();
    ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
    ASSERT_EQ(ask("AZ,100;\\"), "\\");
    focus_targets();
    ScanStream s = scan("0,0,1,5,0.5,1,2,1,0,0,0,0.01,1,0,1");
    ASSERT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_EQ(s.images.size(), 5u);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_EQ(focus_targets(), (std::vector<double>{97, 99, 99.5, 100, 100.5, 101, 97, 98, 100}));
}

TEST_F(ScanSession, AbortAfterTheFifthImageEndsInOrder) {
    start();
    ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
    // Shutter control type 3 keeps the shutters open for the whole scan.
    ScanStream s = scan("0,3,1,1,0,0,0,1,0,0,0,0.01,1,0,3,20,0.5", [&](size_t n) {
        if (n == 5) {
            EXPECT_TRUE(send_all(fd_, "X"));
        }
    });
    ASSERT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_EQ(s.images.size(), 5u);
    EXPECT_TRUE(s.abortMark);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
    std::string console = launcher_->console();
    EXPECT_NE(console.find("Aborting current operation with code X...\n"), std::string::npos);
    EXPECT_NE(console.find("SCANZWT: 5 images acquired"), std::string::npos) << console;
    expect_shutters_closed_after_opening();
}

TEST_F(ScanSession, RefusedFocusStepStopsWithoutEndMark) {
    // The stage controller refuses the move to the fourth plane.
    start({"--inject", "MA,3,     100.500=!C"});
    ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
    ASSERT_EQ(ask("AZ,100;\\"), "\\");
    ScanStream s = scan("0,3,1,5,0.5,1,2,1,0,0,0,0.01,1,0,3");
    ASSERT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.images.size(), 2u);
    EXPECT_FALSE(s.endMark);
    EXPECT_EQ(s.reply, "!CAM_SCANZWT Z STEP ERROR.\n\\");
    expect_shutters_closed_after_opening();
    // The controller serves the next command.
    EXPECT_EQ(ask("CAM_GETNUM;\\"), "2\\");
}

TEST_F(ScanSession, CamerasOfTwoSizesSendWholeImages) {
    start();
    ASSERT_EQ(ask("CAM_SETUP,1,0.5,64,64,1,1;\\"), "\\") << launcher_->errors();
    ASSERT_EQ(ask("CAM_SETUP,2,0.5,128,128,1,1;\\"), "\\") << launcher_->errors();
    // Two time points, so the second camera's slot follows the first's in a block.
    ScanStream s = scan("0,0,1,1,0,0,0,2,0,0,0,0.5,1,0,1,0,0,0,0.5,2,0,1,2,0");
    ASSERT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
    EXPECT_EQ(s.reply, "\\");
    ASSERT_EQ(s.images.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const Image& im = s.images[i];
        unsigned n = i % 2 == 0 ? 64 : 128;
        ASSERT_EQ(im.width, n);
        ASSERT_EQ(im.height, n);
        // A spot of about 500 over 50 in the centre, the corners near the floor.
        EXPECT_GT(im.at(n / 2, n / 2), 450) << i;
        EXPECT_LT(im.at(0, 0), 80) << i;
        EXPECT_LT(im.at(n - 1, n - 1), 80) << i;
    }
}

TEST_F(ScanSession, RefusalsBeforeTheStartMarksSendNoStream) {
    start();
    ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
    const std::string syntax =
        "!SYNTAX ERROR: use "
        "\"CAM_SCANZWT,SAVE,SHTYPE,NUMZ,ZSTEP,ZTYPE,ZBACKLASH,NUMW,EX1,EM1,ND1,EXP1,CAM1,SHUT1,"
        "...EXN,EMN,NDN,EXPN,CAMN,SHUTN,NUMT,TLAPSE\"\n\\";
    const std::string invalid =
        "!CAM_SCANZWT ERROR: invalid filter, camera number, or exposure time.\n\\";
    struct Case {
        const char* arguments;
        std::string reply;
    } cases[] = {
        {"0,0,1,1,0,0,0,1,0,0,0,0.01,1", syntax},  // 13 arguments
        {"0,0,1,1,0,0,0,9,0,0,0,0.01,1,0,1",
         "!CAM_SCANZWT ERROR: 9 is an invalid number of wavelengths.\n\\"},
        {"0,0,1,1,0,0,0,2,0,0,0,0.01,1,0,1", syntax},  // too few for two wavelengths
        {"0,0,1,1,0,0,0,1,0,0,0,0.0005,1,0,1", invalid},
        {"0,0,1,1,0,0,0,1,0,0,6,0.01,1,0,1", invalid},
        {"0,0,1,1,0,0,0,1,0,0,0,0.01,3,0,1", invalid},
        {"0,0,1,1,0,3,0,1,0,0,0,0.01,1,0,1", "!CAM_SCANZWT ERROR: invalid scan type.\n\\"},
        {"0,4,1,1,0,0,0,1,0,0,0,0.01,1,0,1",
         "!CAM_SCANZWT ERROR: invalid shutter control type.\n\\"},
        {"0,2,1,2,0.5,0,0,2,0,0,0,0.01,1,0,1,0,0,0,0.01,1,0,2",
         "!CAM_SCANZWT ERROR: invalid combination of shutter control type and shutter "
         "pattern.\n\\"},
        {"0,0,1,1,0,0,0,1,0,0,0,0.01,1,0,1,0",
         "!CAM_SCANZWT ERROR: the camera memory buffer (8Mb) is too small for the requested scan "
         "(0Mb).\n\\"},
    };
    for (const auto& c : cases) {
        ScanStream s = scan(c.arguments);
        EXPECT_FALSE(s.started) << c.arguments;
        EXPECT_TRUE(s.images.empty()) << c.arguments;
        EXPECT_EQ(s.reply, c.reply) << c.arguments;
    }
}

}  // namespace
