// The ATPlateScan2Olvenra program as a child: without a session it says so
// on standard output and exits 1; in a launched session it registers, shows
// its window and quits with status 0 from Done.

#include "program_session.hpp"
// clang-format off
#include "scan_files.hpp"
// clang-format on

#include <cstdlib>
#include <filesystem>

#include "imwin/session.h"

namespace {

class PlateScanProgram : public regions_test::ProgramSession {
  protected:
    PlateScanProgram() : ProgramSession("ATPlateScan2Olvenra") {}
};

TEST_F(PlateScanProgram, RegistersAndDoneExitsZero) {
    start({"-f", env_.home() + "/"});
    ASSERT_FALSE(find("Interrupt").empty()) << names() << output();
    click("Done");
    const int status = ct_test::wait_child(pid_, std::chrono::seconds(30));
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
}

// The real window: Do It, then Interrupt clicked while the converter runs.
TEST_F(PlateScanProgram, InterruptButtonCancelsARunningConversion) {
    const std::string scan = env_.home() + "/scan";
    std::filesystem::create_directories(scan);
    for (const char* name : {"A01_K3D.lv", "A02_K3D.lv"})
        ASSERT_TRUE(platescan_test::write_scan_file(scan + "/" + name, true));
    const std::string out = env_.home() + "/export";
    std::filesystem::create_directories(out);
    ASSERT_EQ(IWSetConfig("AT2OLVENRA_OUTDIR", out.c_str()), 1);
    ASSERT_EQ(IWSaveUserConfig(), 0);
    ::setenv("LV2OLVENRA_FILE_DELAY_MS", "60000", 1);
    start({"-f", scan});
    ::unsetenv("LV2OLVENRA_FILE_DELAY_MS");
    click("Do It");
    const std::string log = scan + "/scan_TessalyConversion_log.txt";
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(log).find("A01_K3D.lv (") != std::string::npos; },
        std::chrono::seconds(30)))
        << output() << ct_test::read_file(sink_);
    click("Interrupt");
    EXPECT_TRUE(wait_text("POSTINFO", "Conversion Canceled")) << output();
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_EQ(quit(), 0) << output();
}

TEST(PlateScanProgramAlone, WithoutASessionExitsOne) {
    ct_test::ArenaEnv env("plt");
    const std::string log = env.file("log.txt");
    EXPECT_EQ(ct_test::run_program({env.base() + "/bin/x86_64/ATPlateScan2Olvenra"}, log), 1);
    // The session library's own complaint comes first.
    const std::string text = ct_test::read_file(log);
    const std::string want = "Celestor must be running to use this tool\n";
    ASSERT_GE(text.size(), want.size()) << text;
    EXPECT_EQ(text.substr(text.size() - want.size()), want) << text;
}

}  // namespace
