// The OtfForge program as a child of a launched session: it registers,
// shows its window and quits with status 0 from Done.

#include "program_session.hpp"

namespace {

class OtfForgeProgram : public regions_test::ProgramSession {
  protected:
    OtfForgeProgram() : ProgramSession("OtfForge") {}
};

TEST_F(OtfForgeProgram, RegistersAndDoneExitsZero) {
    start({});
    ASSERT_FALSE(find("Do It").empty()) << names() << output();
    click("Done");
    const int status = ct_test::wait_child(pid_, std::chrono::seconds(30));
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
}

}  // namespace
