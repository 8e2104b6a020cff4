// Hostile input from the controller's client, over TCP to the real mc770_lv
// on the emulated cameras: camera set-ups whose sizes and binnings cannot be
// held, an image send that fails, lamp counts and ages past what the lamp
// table holds, control characters in what the console and the log echo,
// files written where a symbolic link waits, and a command's end split over
// two segments.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::read_bytes;
using ct_test::read_frame;
using ct_test::send_all;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Bytes other than printable ASCII, line ends and carriage returns.
bool has_control_bytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 || c >= 0x7F) && c != '\n' && c != '\r';
    });
}

class ClientInput : public ::testing::Test {
  protected:
    // The controller runs in the folder `working` (the test's own when empty).
    void start(const std::string& microscope_keys = "", const std::string& sections = "",
               const std::vector<std::string>& args = {}, const std::string& working = "") {
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.args = args;
        options.microscope_keys = microscope_keys;
        options.ini_sections = ct_test::ini::emulated_cameras() + sections;
        char here[4096] = "";
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        if (!working.empty()) {
            ASSERT_EQ(chdir(working.c_str()), 0) << working;
        }
        const bool started = launcher_->start(options);
        ASSERT_EQ(chdir(here), 0);
        ASSERT_TRUE(started) << launcher_->error();
        fd_ = connect();
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    }
    int connect() {
        int fd = ct_test::connect_loopback(launcher_->port());
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    void TearDown() override {
        for (int fd : fds_) close(fd);
        launcher_.reset();
    }
    std::string ask(const std::string& command, int fd = -1) {
        if (fd < 0) fd = fd_;
        EXPECT_TRUE(send_all(fd, command));
        return read_frame(fd);
    }
    // Reads one CAM_READ answer: "1", the header, the pixels and the reply.
    // False (with a test failure) when it is not framed as width x height.
    bool read_image(int width, int height) {
        if (read_bytes(fd_, 1) != "1") {
            ADD_FAILURE() << "no image start mark\n" << launcher_->errors();
            return false;
        }
        const std::string header = read_bytes(fd_, 128);
        if (header.size() != 128) {
            ADD_FAILURE() << "short header";
            return false;
        }
        const auto byte = [&](int i) { return static_cast<unsigned char>(header[i]); };
        EXPECT_EQ(byte(0) | byte(1) << 8, width);
        EXPECT_EQ(byte(2) | byte(3) << 8, height);
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 2;
        EXPECT_EQ(read_bytes(fd_, bytes).size(), bytes);
        EXPECT_EQ(read_frame(fd_), "\\");
        return true;
    }
    ct_test::WorkDir dir_{"cin"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
    std::vector<int> fds_;
};

struct Exchange {
    const char* command;
    const char* reply;
};

TEST_F(ClientInput, SetUpThatCannotBeHeldIsRefusedAndKeepsTheGeometry) {
    start();
    // 32 x 24 binned 2 x 2 in software: a 64 x 48 read-out.
    ASSERT_EQ(ask("CAM_SETUP,2,0.01,32,24,2,2,0,1,0;\\"), "\\");
    const Exchange refused[] = {
        // The read-out height 2147483647 x 2147483647 wraps to 1 in 32 bits.
        {"CAM_SETUP,2,0.01,1601,2147483647,1,2147483647,0,1,2;\\",
         "!CAM_SETUP: camera 2 refused the configuration (error -400).\n\\"},
        {"CAM_SETUP,2,0.01,2147483647,10,2,1,0,1,0;\\",
         "!CAM_SETUP: camera 2 refused the configuration (error -400).\n\\"},
        {"CAM_SETUP,2,0,10,10,-2,1,0,1,0;\\",
         "!CAM_SETUP: camera 2 refused the configuration (error -400).\n\\"},
        {"CAM_SETUP,2,0,-10,10,2,1,0,1,0;\\",
         "!CAM_SETUP: camera 2 refused the configuration (error -400).\n\\"},
        // 4 columns binned 1073741849 wrap to a 100-column area in 32 bits.
        {"CAM_SETUP,2,0,4,4,1073741849,1,0,0,0;\\",
         "!CAM_SETUP: camera 2 refused the configuration (error 1).\n\\"},
    };
    for (const Exchange& e : refused) EXPECT_EQ(ask(e.command), e.reply) << e.command;

    EXPECT_EQ(ask("CAM_EXP,2,0.001;\\"), "A\\");
    ASSERT_TRUE(send_all(fd_, "CAM_READ,2;\\"));
    ASSERT_TRUE(read_image(32, 24));
    EXPECT_EQ(ask("CAM_STATUS,2;\\"), "0\\") << launcher_->errors();
}

TEST_F(ClientInput, FailedImageSendEndsTheTransferWithOneError) {
    start();
    // One row a piece: a 32-row image goes out in 32 pieces.
    ASSERT_EQ(ask("CAM_SET_BTCS,1;\\"), "\\");
    ASSERT_EQ(ask("CAM_SETUP,2,0.01,32,32,1,1,0,0,0;\\"), "\\");
    // The client leaves: the first exposure's marks meet the closed socket,
    // the second one's fail to go out, and so does every piece of the read.
    ASSERT_TRUE(send_all(fd_, "CAM_EXP2,2;\\CAM_EXP2,2;\\CAM_READ,2;\\"));
    close(fd_);
    fds_.clear();
    const std::string failed = "CAM_READ: unable send image chunk";
    ASSERT_TRUE(
        ct_test::wait_until([&] { return launcher_->errors().find(failed) != std::string::npos; },
                            std::chrono::seconds(30)))
        << launcher_->errors();

    // The controller serves the next client, and the read ended with one error.
    fd_ = connect();
    ASSERT_GE(fd_, 0);
    EXPECT_EQ(ask("CAM_STATUS,2;\\"), "0\\");
    const std::string errors = launcher_->errors();
    EXPECT_EQ(count_of(errors, failed), 1u) << errors;
    EXPECT_EQ(count_of(errors, "CAM_READ: error during image transfer"), 0u) << errors;
}

TEST_F(ClientInput, LampCountOrAgeOutsideTheirRangeIsRefusedAtOnce) {
    // No shut-off wait, so that the lamp switched on goes off at the end.
    start("Number of Lamps = 1",
          "[Lamp 1]\nInterface = Emulated\nName = Arc\nNo Shutoff Time = 0\n");
    const std::string ini = ct_test::read_file(launcher_->ini_path());
    const Exchange refused[] = {
        {"LAMP_REINIT,774827;\\",
         "!LAMP_REINIT: requested lamp count 774827 is out of range (0,8).\n\\"},
        {"LAMP_REINIT,9;\\", "!LAMP_REINIT: requested lamp count 9 is out of range (0,8).\n\\"},
        {"LAMP_REINIT,-1;\\", "!LAMP_REINIT: requested lamp count -1 is out of range (0,8).\n\\"},
        {"LAMP_REINIT,-2147483648;\\",
         "!LAMP_REINIT: requested lamp count -2147483648 is out of range (0,8).\n\\"},
    };
    for (const Exchange& e : refused) EXPECT_EQ(ask(e.command), e.reply) << e.command;
    EXPECT_EQ(ct_test::read_file(launcher_->ini_path()), ini);
    const Exchange table[] = {
        // No count, or an empty one, reads the lamps there are.
        {"LAMP_REINIT,;\\", "\\"},
        {"LAMP_REINIT;\\", "\\"},
        {"GET_LAMPS;\\", "1,Arc\\"},
        {"LAMP,1,1;\\", "\\"},
        {"LAMP_SETAGE,1,-2147483648;\\",
         "!LAMP_SETAGE: requested bulb age -2147483648 is out of range (0,2147483647).\n\\"},
        {"LAMP_SETAGE,1,-1;\\",
         "!LAMP_SETAGE: requested bulb age -1 is out of range (0,2147483647).\n\\"},
        {"LAMP_GETAGE,1;\\", "0.0\\"},
        {"LAMP_SETAGE,1,2147483647;\\", "\\"},
        {"LAMP_GETAGE,1;\\", "596523.2\\"},
    };
    for (const Exchange& e : table) EXPECT_EQ(ask(e.command), e.reply) << e.command;

    // A full table is still read.
    EXPECT_EQ(ask("LAMP_REINIT,8;\\"), "\\");
    EXPECT_EQ(ask("GET_LAMPS;\\"),
              "8,Arc,Emulated,Emulated,Emulated,Emulated,Emulated,Emulated,Emulated\\");
}

TEST_F(ClientInput, ConsoleAndLogShowControlCharactersEscaped) {
    start("", "", {"-v"});
    // The client's own bytes come back in the reply as they were sent.
    EXPECT_EQ(ask("FOO\x07\x1b[2J,a\x01"
                  "b\x7f\xff;\\"),
              "!\nUnrecognized command: FOO\x07\x1b[2J,a\x01"
              "b\x7f\xff\n\\");
    // An argument past the buffer prints the whole line as an error.
    const std::string long_argument = "X,\x1b]0:" + std::string(130, 'A');
    EXPECT_EQ(ask(long_argument + ";\\").rfind("!", 0), 0u);
    EXPECT_EQ(ask("CAM_STATUS,2;\\"), "0\\");

    const std::string console = launcher_->console();
    const std::string errors = launcher_->errors();
    const std::string log = ct_test::read_file(launcher_->root() + "/log/mc770_lv.log");
    EXPECT_NE(console.find("Client command: FOO\\x07\\x1b[2J,a\\x01b\\x7f\\xff\n"),
              std::string::npos)
        << console;
    EXPECT_NE(errors.find("X,\\x1b]0:AAAA"), std::string::npos) << errors;
    EXPECT_NE(log.find("Client command: FOO\\x07\\x1b[2J,a\\x01b\\x7f\\xff\n"), std::string::npos)
        << log;
    EXPECT_FALSE(has_control_bytes(console)) << console;
    EXPECT_FALSE(has_control_bytes(errors)) << errors;
    EXPECT_FALSE(has_control_bytes(log)) << log;
}

}  // namespace

namespace {

bool is_link(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An emulated stage and the simulated focus-hold board that watches it.
std::string focus_hold() {
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           ct_test::ini::axis("X Axis Motor", "X", 1, 5000) +
           ct_test::ini::axis("Y Axis Motor", "Y", 2, 4000) +
           ct_test::ini::axis("Z Axis Motor", "Z", 3, 300) + "[Steadyline Auto Focus]\nType = -1\n";
}

TEST_F(ClientInput, SweepRowsGoBesideTheSweepsAndNeverThroughALink) {
    const std::string working = dir_.file("working");
    ASSERT_EQ(mkdir(working.c_str(), 0755), 0);
    const std::string victim = dir_.file("victim.txt");
    ct_test::write_file(victim, "precious\n");
    // The name the rows once had in the controller's working folder.
    ASSERT_EQ(symlink(victim.c_str(), (working + "/rawSweep.csv").c_str()), 0);
    start("", focus_hold(), {}, working);
    ASSERT_EQ(ask("SLIO_ZSWEEP,-2,2,1,run;\\"), "\\");
    const std::string stream = read_frame(fd_, std::chrono::seconds(60));
    EXPECT_EQ(stream.substr(stream.size() - 2), "E\\") << stream;

    const std::string slio = launcher_->root() + "/data/slio/";
    const std::string raw = ct_test::read_file(slio + "rawSweep.csv");
    EXPECT_EQ(count_of(raw, "\n"), 4u) << raw;
    EXPECT_EQ(raw.rfind("-2,", 0), 0u) << raw;
    EXPECT_EQ(count_of(ct_test::read_file(slio + "runW.csv"), "\n"), 4u);
    ASSERT_EQ(ask("SLIO_SAMPLE,3,series;\\").back(), '\\');
    EXPECT_EQ(count_of(ct_test::read_file(slio + "rawSweep.csv"), "\n"), 3u);
    EXPECT_EQ(count_of(ct_test::read_file(slio + "seriesW.csv"), "\n"), 3u);

    // A link in place of a sweep file is refused and not followed.
    ASSERT_EQ(symlink(victim.c_str(), (slio + "linkedW.csv").c_str()), 0);
    EXPECT_EQ(ask("SLIO_ZSWEEP,-2,2,1,linked;\\"),
              "!Unable to open file " + slio + "linkedW.csv\n\\");
    EXPECT_EQ(ct_test::read_file(victim), "precious\n");
    EXPECT_TRUE(is_link(working + "/rawSweep.csv"));
    EXPECT_TRUE(is_link(slio + "linkedW.csv"));
}

TEST_F(ClientInput, PollWhoseEndArrivesInASegmentOfItsOwnGetsOneReply) {
    start();
    ASSERT_TRUE(send_all(fd_, "?;"));
    ASSERT_EQ(read_frame(fd_).back(), '\\');
    // The poll has dropped what waited behind it; its "\\" comes only now.
    ASSERT_TRUE(send_all(fd_, "\\"));
    EXPECT_EQ(ask("VERSION;\\").rfind("Instrument Controller Version ", 0), 0u);
}

TEST_F(ClientInput, SavedPointListNeverWritesThroughALink) {
    start();
    const std::string data = launcher_->root() + "/data/";
    mkdir(data.c_str(), 0755);
    const std::string victim = dir_.file("victim.txt");
    ct_test::write_file(victim, "precious\n");
    // A link at the name the list was once written under first, and one in
    // place of a list.
    ASSERT_EQ(symlink(victim.c_str(), (data + "pts.lst.tmp").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (data + "linked.lst").c_str()), 0);
    ASSERT_EQ(ask("MP,1,2,3;\\").rfind("1,", 0), 0u);
    const Exchange table[] = {
        {"SP,pts;\\", "1\\"},
        {"LP,pts;\\", "1\\"},
        {"SP,linked;\\", "!Unable to open linked.\n\\"},
    };
    for (const Exchange& e : table) EXPECT_EQ(ask(e.command), e.reply) << e.command;
    EXPECT_EQ(ct_test::read_file(victim), "precious\n");
    EXPECT_FALSE(is_link(data + "pts.lst"));
    EXPECT_EQ(ct_test::read_file(data + "pts.lst").rfind("1      +1.00      +2.00      +3.00", 0),
              0u)
        << ct_test::read_file(data + "pts.lst");
    EXPECT_TRUE(is_link(data + "linked.lst"));
}

}  // namespace
