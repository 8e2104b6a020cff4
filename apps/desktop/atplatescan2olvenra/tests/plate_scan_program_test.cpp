// The ATPlateScan2Olvenra program as a child: without a session it says so
// on standard output and exits 1; in a launched session it registers, shows
// its window and quits with status 0 from Done.

#include "program_session.hpp"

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
