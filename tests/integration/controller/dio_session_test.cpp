// The digital I/O card, the shutter life test and the photosensor as the
// controller's client sees them: the card's interrupt test and trigger
// pulses on the simulated card, cameras under camera control model 1 with
// and without a card, camera 1's life test ending the controller, and PD and
// PSTEST on the simulated board.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/dio_card_sim.hpp"
#include "ct_test/process.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::read_frame;
using ct_test::send_all;

const std::string kAbortMark("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8);

const char* const kTwoEmulators = "[Camera]\nCamera Type = 99\n[Camera 2]\nCamera Type = 99\n";

class DeviceSession : public ::testing::Test {
  protected:
    void start(const std::string& microscope, const std::string& sections,
               bool console_pty = false) {
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.microscope_keys = "Quietstep System = 0\n" + microscope;
        options.ini_sections = sections;
        options.console_pty = console_pty;
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->console();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(20));
    }
    // The controller ends after its shutdown notice with exit status 0; an
    // aborted run sends the abort mark before it.
    void expect_shutdown(bool aborted = false) {
        EXPECT_EQ(read_frame(fd_, std::chrono::seconds(60)), (aborted ? kAbortMark : "") + "Q\\");
        int status = launcher_->wait_exit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // "Total Cycles" of the INI as Python's own reading finds it.
    std::string total_cycles() {
        std::string script = dir_.file("total.py");
        std::string log = dir_.file("total.log");
        ct_test::write_file(script,
                            "import re, sys\n"
                            "text = open(sys.argv[1]).read()\n"
                            "section = text.split('[Shutter Lifetest]')[1].split('\\n[')[0]\n"
                            "print(re.search(r'^Total Cycles = (.*)$', section, re.M).group(1))\n");
        ct_test::write_file(log, "");
        EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", script, launcher_->ini_path()}, log), 0)
            << ct_test::read_file(log);
        std::string value = ct_test::read_file(log);
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }
    ct_test::WorkDir dir_{"dios"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

struct Exchange {
    const char* command;
    const char* reply;
};

TEST_F(DeviceSession, CardTestsAnswerAndPulseTheOutput) {
    ct_test::DioCardSim card;
    ASSERT_TRUE(card.start({"--loopback"})) << card.error();
    start("Camera Control Model = 1", kTwoEmulators);
    EXPECT_EQ(ask("CAM_GETNUM;\\"), "2\\");
    size_t calls = card.texts().size();
    const Exchange table[] = {
        {"PCIDIO_TEST;\\", "!SNYTAX ERROR: use PCIDIO_TEST,interrupt num\n\\"},
        {"PCIDIO_TEST,3;\\", "!PCIDIO_TEST: 3 is an invalid interrupt (use 1 or 2).\n\\"},
        {"PCIDIO_TRIGGER;\\", "!SNYTAX ERROR: use PCIDIO_TRIGGER,onTimeMSecs\n\\"},
        {"PCIDIO_TRIGGER,60001;\\", "!PCIDIO_TRIGGER: 60001 is an invalid (use 0-60000).\n\\"},
        {"PCIDIO_TRIGGER,-1;\\", "!PCIDIO_TRIGGER: -1 is an invalid (use 0-60000).\n\\"},
    };
    for (const auto& e : table) EXPECT_EQ(ask(e.command), e.reply) << e.command;
    // Refusals touch no hardware.
    EXPECT_EQ(card.texts().size(), calls);

    EXPECT_EQ(ask("PCIDIO_TEST,1;\\"), "Interrupt flag: 1\n\\");
    EXPECT_EQ(card.texts(calls), (std::vector<std::string>{"irq_install 0 1", "write 0 3 1",
                                                           "# out high", "write 0 3 0", "# out low",
                                                           "# irq 1 (loopback)", "irq_remove 0"}));
    EXPECT_EQ(ask("PCIDIO_TEST,2;\\"), "Interrupt flag: 1\n\\");

    size_t edges = card.edges().size();
    EXPECT_EQ(ask("PCIDIO_TRIGGER,250;\\"), "\\");
    auto pulse = card.edges();
    ASSERT_EQ(pulse.size(), edges + 2);
    EXPECT_EQ(pulse[edges].text, "# out high");
    EXPECT_EQ(pulse[edges + 1].text, "# out low");
    EXPECT_GE(pulse[edges + 1].ms - pulse[edges].ms, 250.0);
}

TEST_F(DeviceSession, InterruptStaysLowWithoutLoopback) {
    ct_test::DioCardSim card;
    ASSERT_TRUE(card.start()) << card.error();
    start("Camera Control Model = 1", kTwoEmulators);
    EXPECT_EQ(ask("PCIDIO_TEST,1;\\"), "Interrupt flag: 0\n\\");
    // The longest pulse is accepted (argument check only here).
    ASSERT_TRUE(send_all(fd_, "PCIDIO_TRIGGER,60000;\\"));
    ASSERT_TRUE(card.wait_for_prefix("# out high"));
    // The controller sleeps through the minute: end it without waiting.
    launcher_->stop(std::chrono::milliseconds(200));
}

TEST_F(DeviceSession, CameraControlModelOneWithoutACardOpensNoCamera) {
    ct_test::WorkDir empty("nodio", false, false);
    empty.setenv("MC770_DIO_DIR", empty.path());
    start("Camera Control Model = 1", kTwoEmulators);
    EXPECT_EQ(ask("CAM_GETNUM;\\"), "0\\");
    EXPECT_NE(launcher_->errors().find("ERROR: unable to initialize PCIDIO.\n"), std::string::npos)
        << launcher_->errors();
}

TEST_F(DeviceSession, LifeTestRunsOneBlockToItsLimitAndShutsDown) {
    start("", std::string(kTwoEmulators) +
                  "[Shutter Lifetest]\nNum Test Cycles = 6\n"
                  "Total Cycles = 40\n");
    ASSERT_TRUE(send_all(fd_, "SLT;\\"));
    expect_shutdown();
    EXPECT_EQ(total_cycles(), " 190");
    std::string console = launcher_->console();
    for (const char* line : {"Beginning Shutter Lifetest - num cycles - 6 - previous cycles 40\n",
                             "Shutter Lifetest Cycle: 150\n",
                             "Shutter Life Test Complete\n"
                             " - Current Test Cycles: 150\n"
                             " - Total Test Cycles: 190\n"})
        EXPECT_NE(console.find(line), std::string::npos) << line << console;
    EXPECT_EQ(console.find("Shutter Lifetest Cycle: 300"), std::string::npos);
    EXPECT_EQ(launcher_->errors().find("LifeTest:"), std::string::npos) << launcher_->errors();
}

TEST_F(DeviceSession, LifeTestWithoutALimitRunsUntilEscape) {
    start("", std::string(kTwoEmulators) + "[Shutter Lifetest]\nNum Test Cycles = 5\n", true);
    ASSERT_TRUE(send_all(fd_, "SLT;\\"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return launcher_->console().find("Shutter Lifetest Cycle: 150\n") != std::string::npos;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(launcher_->type_keys("\x1b"));
    expect_shutdown(true);
    std::string console = launcher_->console();
    EXPECT_NE(console.find("Beginning Shutter Lifetest - num cycles - 0 - previous cycles 0\n"),
              std::string::npos);
    // ESC ends the test after the exposure in hand, which is counted.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(console, m, std::regex(" - Total Test Cycles: ([0-9]+)\n")));
    EXPECT_GT(std::atoi(m[1].str().c_str()), 150);
    EXPECT_EQ(total_cycles(), " " + m[1].str());
}

TEST_F(DeviceSession, LifeTestEndsOnTheClientsAbortWithoutAnOperator) {
    start("", kTwoEmulators);
    ASSERT_TRUE(send_all(fd_, "SLT;\\"));
    ASSERT_TRUE(ct_test::wait_until([&] {
        return launcher_->console().find("Beginning Shutter Lifetest") != std::string::npos;
    }));
    ASSERT_TRUE(send_all(fd_, "X"));
    expect_shutdown(true);
    // The exposures taken before the abort are counted, in or out of a block.
    std::string console = launcher_->console();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(console, m, std::regex(" - Current Test Cycles: ([0-9]+)\n")))
        << console;
    EXPECT_GT(std::atoi(m[1].str().c_str()), 0);
    EXPECT_EQ(total_cycles(), " " + m[1].str());
}

TEST_F(DeviceSession, PhotosensorReadsBySensorType) {
    start("Photosensor Type = 100", "");
    for (int i = 0; i < 5; ++i) {
        std::string reply = ask("PD,R;\\");
        ASSERT_TRUE(std::regex_match(reply, std::regex("[0-9]+\\.00\\\\"))) << reply;
        double value = std::atof(reply.c_str());
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 32767.0);
    }
    // Without an operator at the console the noise test ends after one test.
    EXPECT_EQ(ask("PSTEST;\\"), "\\");
    std::string console = launcher_->console();
    EXPECT_NE(console.find("Testing Unrecognized Photosensor\n   Test#  Response    Min       Max"
                           "       Mean      Noise\n       1  "),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("\n       2  "), std::string::npos) << console;
    EXPECT_NE(console.find("Returning to normal operation...\n"), std::string::npos);
    // Arming answers at once and sends nothing more.
    EXPECT_EQ(ask("PD,A;\\"), "\\");
    EXPECT_EQ(ask("CAM_GETNUM;\\"), "0\\");
    EXPECT_EQ(ask("PD,Q;\\"), "!SYNTAX ERROR: use \"PD,A\" or \"PD,R\".\\");
    EXPECT_EQ(ask("PD;\\"), "!SYNTAX ERROR: use \"PD,A\" or \"PD,R\".\\");
}

TEST_F(DeviceSession, NoPhotosensorReadsOneAndRefusesTheTest) {
    start("Photosensor Type = 0", "");
    EXPECT_EQ(ask("PD,R;\\"), "!1.00\\");
    EXPECT_EQ(ask("PD,A;\\"), "\\");
    EXPECT_EQ(ask("PSTEST,3;\\"), "!Photosensor not defined in system configuration.\n\\");
    EXPECT_EQ(ask("PSTEST;\\"), "!Photosensor not defined in system configuration.\n\\");
}

TEST_F(DeviceSession, PhotosensorTestSwitchesTheLightLineForGrowingTimes) {
    ct_test::UsbioSim board;
    ASSERT_TRUE(board.start()) << board.error();
    start("Photosensor Type = 5", "[MIC]\nChassis Model = 4\n");
    size_t mark = board.lines().size();
    EXPECT_EQ(ask("PSTEST,3;\\"), "\\");
    std::vector<ct_test::PeerLine> switched;
    auto lines = board.lines();
    for (size_t i = mark; i < lines.size(); ++i)
        if (lines[i].text.rfind("wrb(2,3,", 0) == 0) switched.push_back(lines[i]);
    ASSERT_EQ(switched.size(), 20u) << board.log_text();
    for (int step = 0; step < 10; ++step) {
        EXPECT_EQ(switched[2 * step].text, "wrb(2,3,1)");
        EXPECT_EQ(switched[2 * step + 1].text, "wrb(2,3,0)");
        EXPECT_GE(switched[2 * step + 1].ms - switched[2 * step].ms, 100.0 * (step + 1) - 0.5);
    }
    std::string console = launcher_->console();
    EXPECT_NE(console.find("Testing MIC USB Photosensor\nOn Time(sec),  Response, Unscaled "
                           "response\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("       0.1 "), std::string::npos);
    EXPECT_NE(console.find("       1.0 "), std::string::npos);
    EXPECT_NE(console.find("Returning to normal operation...\n"), std::string::npos);
}

}  // namespace
