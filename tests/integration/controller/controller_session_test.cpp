// The controller as its client sees it: replies, the poll, connections,
// file transfers, the speed test, DISC and QUIT.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include <string>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::read_bytes;
using ct_test::read_frame;
using ct_test::send_all;

// Runs /usr/bin/python3 with `script` and returns its standard output.
std::string python(const std::string& script) {
    std::string cmd = "/usr/bin/python3 -c '" + script + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string build_number(const std::string& root) {
    // The build number as the program itself reports it.
    (void)root;
    const char* stage = std::getenv("CT_STAGE");
    std::string cmd =
        std::string(stage ? stage : "build/stage") + "/bin/x86_64/mc770_lv -info </dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    size_t at = out.find("Build:       ");
    if (at == std::string::npos) return "?";
    size_t end = out.find('\n', at);
    return out.substr(at + 13, end - at - 13);
}

class ControllerSession : public ::testing::Test {
  protected:
    void SetUp() override {
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
    }
    void start(const ct_test::ControllerOptions& options = {}) {
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        handshake_done_ = false;
    }
    // The first client of a run sends INIT,XYZ; later ones talk at once.
    int client(const std::string& local = "") {
        int fd = ct_test::connect_loopback(launcher_->port(), local);
        EXPECT_GE(fd, 0);
        fds_.push_back(fd);
        if (fd >= 0 && !handshake_done_) {
            EXPECT_EQ(ct_test::init_handshake(fd), "\\");
            handshake_done_ = true;
        }
        return fd;
    }
    std::string ask(int fd, const std::string& command) {
        EXPECT_TRUE(send_all(fd, command));
        return read_frame(fd);
    }
    void TearDown() override {
        for (int fd : fds_) close(fd);
    }
    ct_test::WorkDir dir_{"ctl"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    std::vector<int> fds_;
    bool handshake_done_ = false;
};

TEST_F(ControllerSession, RepliesToVersionUnknownWordsAndPolls) {
    start();
    int fd = client();
    std::string n = build_number(launcher_->root());
    EXPECT_EQ(ask(fd, "VERSION,x;\\"),
              "Instrument Controller Version 5.40, sub a, build " + n + "\n\\");
    EXPECT_EQ(ask(fd, "FOO,1,2;\\"), "!\nUnrecognized command: FOO,1,2\n\\");
    ASSERT_TRUE(send_all(fd, "VERSION;\\?;\\"));
    EXPECT_EQ(read_frame(fd), "Instrument Controller Version 5.40, sub a, build " + n + "\n\\");
    EXPECT_EQ(read_frame(fd), "C,0.00,0.00,0.00;\\");
    EXPECT_EQ(ask(fd, "?;\\"), "\\");
    EXPECT_EQ(ask(fd, "?;\\"), "\\");
    bool five_lines = ct_test::wait_until([&] {
        std::string c = launcher_->console();
        for (const char* line :
             {"Date:     ", "Time:     ", "Computer: ", "User:     ", "Revision: "})
            if (c.find(line) == std::string::npos) return false;
        return true;
    });
    EXPECT_TRUE(five_lines) << launcher_->console();
}

TEST_F(ControllerSession, SecondClientReplacesTheFirst) {
    start();
    int first = client();
    EXPECT_EQ(ask(first, "LF;\\"), "\\");
    int second = client();
    EXPECT_EQ(ask(second, "LF;\\"), "\\");
    EXPECT_TRUE(ct_test::reads_eof(first));
    EXPECT_EQ(ask(second, "RPC;\\"), "\\");
}

TEST_F(ControllerSession, OtherAddressesAreRefusedUntilListed) {
    start();
    int local = client();
    EXPECT_EQ(ask(local, "LF;\\"), "\\");
    int stranger = client("127.0.0.2");
    EXPECT_TRUE(ct_test::reads_eof(stranger));
    EXPECT_EQ(ask(local, "LF;\\"), "\\");  // the refused one replaced nothing
    EXPECT_TRUE(ct_test::wait_until([&] {
        return launcher_->errors().find("NET_iPoll: refused a connection from 127.0.0.2\n") !=
               std::string::npos;
    }));
    launcher_->stop();

    launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root2"));
    ct_test::ControllerOptions listed;
    listed.microscope_keys = "Allowed Client Addresses = 127.0.0.1 127.0.0.2\n";
    start(listed);
    int friend_fd = client("127.0.0.2");
    EXPECT_EQ(ask(friend_fd, "LF;\\"), "\\");
}

TEST_F(ControllerSession, GetIniSendsTheFileAsItStands) {
    ct_test::ControllerOptions options;
    options.ini_sections =
        "[Camera]\nBuffer Size Mb = 8\nBias File = c:\\mc770_lv\\data\\bias.dat\n";
    start(options);
    std::string ini = ct_test::read_file(launcher_->ini_path());
    int fd = client();
    ASSERT_TRUE(send_all(fd, "GETINI;\\"));
    std::string header = read_frame(fd);
    EXPECT_EQ(header, std::to_string(ini.size()) + "\\");
    EXPECT_EQ(read_bytes(fd, ini.size()), ini);
    EXPECT_EQ(read_frame(fd), "\\");
    EXPECT_NE(ini.find("c:\\mc770_lv\\data\\bias.dat"), std::string::npos);
}

TEST_F(ControllerSession, SpeedTestHeaderMatchesTheWordRule) {
    start();
    int fd = client();
    ASSERT_TRUE(send_all(fd, "TESTSPEED;\\"));
    std::string header = read_bytes(fd, 128);
    ASSERT_EQ(header.size(), 128u);
    std::string expected = python(
        "import struct,sys\n"
        "w=[i//16 for i in range(64)]\n"
        "w[0]=0x7B00; w[32]=0xD204; w[63]=0x3930\n"
        "sys.stdout.write(struct.pack(\"<64H\",*w).hex())");
    std::string got;
    for (unsigned char c : header) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        got += hex;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(read_frame(fd).rfind("Transfer Speed: 128 bytes, ", 0), 0u);
}

TEST_F(ControllerSession, BackupIsAZipOfTheIniAndTheDataFolder) {
    start();
    ct_test::write_file(launcher_->root() + "/data/points.txt", "1 2 3\n");
    int fd = client();
    ASSERT_TRUE(send_all(fd, "GETBACKUP;\\"));
    std::string header = read_frame(fd);
    ASSERT_GT(header.size(), 1u) << header;
    size_t size = std::stoul(header.substr(0, header.size() - 1));
    std::string zip = read_bytes(fd, size, std::chrono::seconds(20));
    ASSERT_EQ(zip.size(), size);
    EXPECT_EQ(read_frame(fd), "\\");
    std::string copy = dir_.file("backup.zip");
    ct_test::write_file(copy, zip);
    std::string names = python(
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(\"" +
        copy +
        "\")\n"
        "assert z.testzip() is None\n"
        "sys.stdout.write(\" \".join(sorted(z.namelist())))");
    EXPECT_NE(names.find("config/mc770_lv.ini"), std::string::npos) << names;
    EXPECT_NE(names.find("data/points.txt"), std::string::npos) << names;
}

TEST_F(ControllerSession, BackupHoldsOnlyTheRootsOwnFiles) {
    start();
    const std::string secret = dir_.file("secret.txt");
    ct_test::write_file(secret, "outside the root\n");
    ct_test::write_file(launcher_->root() + "/data/points.txt", "1 2 3\n");
    ASSERT_EQ(symlink(secret.c_str(), (launcher_->root() + "/data/secret.txt").c_str()), 0);
    int fd = client();
    ASSERT_TRUE(send_all(fd, "GETBACKUP;\\"));
    std::string header = read_frame(fd);
    ASSERT_GT(header.size(), 1u) << header;
    size_t size = std::stoul(header.substr(0, header.size() - 1));
    std::string zip = read_bytes(fd, size, std::chrono::seconds(20));
    ASSERT_EQ(zip.size(), size);
    EXPECT_EQ(read_frame(fd), "\\");
    std::string copy = dir_.file("backup.zip");
    ct_test::write_file(copy, zip);
    // The link is kept as a link: its entry holds the link's text, not the file.
    EXPECT_EQ(python("import zipfile,sys\n"
                     "z=zipfile.ZipFile(\"" +
                     copy +
                     "\")\n"
                     "i=z.getinfo(\"data/secret.txt\")\n"
                     "sys.stdout.write(\"%o %s\" % (i.external_attr >> 28, z.read(i).decode()))"),
              "12 " + secret);
    EXPECT_EQ(ct_test::read_file(secret), "outside the root\n");

    // A link in the archive's place is refused: nothing is zipped through it or sent.
    const std::string archive = launcher_->root() + "/mc770_lv.zip";
    ASSERT_EQ(unlink(archive.c_str()), 0);
    ASSERT_EQ(symlink(secret.c_str(), archive.c_str()), 0);
    EXPECT_EQ(ask(fd, "GETBACKUP;\\"), "!GETBACKUP: Unable to find backup file " + archive + "\\");
    EXPECT_NE(launcher_->errors().find("The backup " + archive + " is not a plain file"),
              std::string::npos);
    EXPECT_EQ(ct_test::read_file(secret), "outside the root\n");
}

// Files the controller appends to or writes whole are never written through
// a link planted in their place: the target stays as it was and the
// controller says it could not write.
TEST_F(ControllerSession, NoFileIsWrittenThroughAPlantedLink) {
    const std::string root = launcher_->root();
    const std::string target = dir_.file("target.txt");
    ct_test::write_file(target, "kept\n");
    mkdir((root + "/log").c_str(), 0755);
    for (const char* name : {"log/mc770_lv.log", "log/bias_stability_record.txt",
                             "log/dc_rate_record.txt", "move.csv"})
        ASSERT_EQ(symlink(target.c_str(), (root + "/" + name).c_str()), 0) << name;
    ct_test::ControllerOptions options;
    options.ini_sections = ct_test::ini::emulated_cameras();
    start(options);
    int fd = client();
    EXPECT_NE(launcher_->errors().find("Unable to open standard log file: "), std::string::npos)
        << launcher_->errors();
    EXPECT_EQ(ask(fd, "DUMPMOVE,3,move.csv;\\").rfind("!DUMPMOVE: unable to write move.csv: ", 0),
              0u);
    EXPECT_EQ(ask(fd, "DUMPMOVE,3,../move.csv;\\"),
              "!DUMPMOVE: ../move.csv is not a plain file name.\n\\");
    EXPECT_EQ(ask(fd, "CAM_STABILITY,1,0,0;\\"), "\\");
    EXPECT_NE(
        launcher_->errors().find("CAM_iMeasureBiasStability: Could not open log file, logging "
                                 "disabled.\n"),
        std::string::npos);
    // The dark-current record is opened before the first frame; the run is then aborted.
    ASSERT_TRUE(send_all(fd, "CAM_MEASUREDC,1,3,1;\\"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return launcher_->errors().find("CAM_iMeasureDC: Could not open log file") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)))
        << launcher_->errors();
    ASSERT_TRUE(send_all(fd, "X"));
    EXPECT_EQ(read_bytes(fd, 8), std::string("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8));
    EXPECT_EQ(read_frame(fd), "!CAM_MEASUREDC: measurement aborted.\n\\");
    EXPECT_EQ(ct_test::read_file(target), "kept\n");
    EXPECT_EQ(ask(fd, "DUMPMOVE,3,moves.csv;\\"), "\\");
    EXPECT_EQ(ct_test::read_file(root + "/moves.csv").rfind("# time,clock,vel,", 0), 0u);
}

TEST_F(ControllerSession, DiscAnswersAndListensAgain) {
    start();
    int fd = client();
    EXPECT_EQ(ask(fd, "DISC;\\"), "\\");
    EXPECT_TRUE(ct_test::reads_eof(fd));
    int again = -1;
    ASSERT_TRUE(ct_test::wait_until([&] {
        again = ct_test::connect_loopback(launcher_->port());
        if (again < 0) return false;
        if (ask(again, "LF;\\") == "\\") return true;
        close(again);
        return false;
    }));
    fds_.push_back(again);
}

TEST_F(ControllerSession, QuitAnswersThenSaysQAndExitsCleanly) {
    start();
    int fd = client();
    EXPECT_EQ(ask(fd, "QUIT;\\"), "\\");
    EXPECT_EQ(read_frame(fd), "Q\\");
    EXPECT_TRUE(ct_test::reads_eof(fd));
    int status = launcher_->wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log = ct_test::read_file(launcher_->root() + "/log/mc770_lv.log");
    EXPECT_NE(log.find("Instrument Controller Log closed"), std::string::npos);
}

TEST_F(ControllerSession, TerminateSignalShutsDownThroughTheMainLoop) {
    start();
    int fd = client();
    EXPECT_EQ(ask(fd, "LF;\\"), "\\");
    int status = launcher_->stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(launcher_->console().find("Received console closing control event"),
              std::string::npos);
}

TEST_F(ControllerSession, AdjGetsNoAnswerAndEpcAnswersBang) {
    start();
    int fd = client();
    ASSERT_TRUE(send_all(fd, "ADJ;\\"));
    EXPECT_EQ(ask(fd, "LF;\\"), "\\");  // the first frame to arrive is LF's
    EXPECT_EQ(ask(fd, "EPC;\\"), "!\\");
    EXPECT_EQ(ask(fd, "cam_scangauge;\\"),
              "!SYNTAX ERROR: use \"CAM_SCANGAUGE,m[,gauge_type,scan_type,conv_type]\"\n\\");
}

TEST_F(ControllerSession, CommandLineOptions) {
    ct_test::ControllerOptions options;
    options.args = {"-tx", "-oem", "-bogus", "-name", "An extremely long microscope system name"};
    start(options);
    int fd = client();
    EXPECT_EQ(ask(fd, "LF;\\"), "\\");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return launcher_->console().find(
                   "Initializing the An extremely long microscope sy Controller.") !=
               std::string::npos;
    })) << launcher_->console();
    EXPECT_NE(launcher_->errors().find("Unrecognized command line option: -bogus\n"),
              std::string::npos);
}

TEST(ControllerProgram, MissingIniEndsTheStart) {
    ct_test::WorkDir dir("noini");
    const char* stage = std::getenv("CT_STAGE");
    std::string cmd = "mc770_lv=" + dir.path() + " " + std::string(stage ? stage : "build/stage") +
                      "/bin/x86_64/mc770_lv -nopw -nq </dev/null >/dev/null 2>" + dir.file("err");
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ct_test::read_file(dir.file("err"))
                  .find("Unable to find configuration file:\n   " + dir.path() +
                        "/config/mc770_lv.ini\n"),
              std::string::npos);
}

TEST(ControllerProgram, InfoPrintsTheBuildLinesAndExits) {
    const char* stage = std::getenv("CT_STAGE");
    std::string cmd =
        std::string(stage ? stage : "build/stage") + "/bin/x86_64/mc770_lv -info </dev/null";
    ct_test::WorkDir dir("info");
    dir.setenv("mc770_lv", dir.path());
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* line : {"Build info:\n", "IC Version:  5.40\n", "Subversion:  a\n",
                             "Build:       ", "Date/Time:   ", "Computer:    ", "User:        "})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

}  // namespace
