// The Stitch program as a child of a launched session: it registers, shows
// its window, reports a run without input as failed and quits with status 0.

#include "program_session.hpp"

namespace {

class StitchProgramSession : public regions_test::ProgramSession {
  protected:
    StitchProgramSession() : ProgramSession("Stitch") {}
};

TEST_F(StitchProgramSession, RunsWithoutInputAndQuits) {
    start({"-Verbose"});
    ASSERT_FALSE(find("Stitch").empty()) << names() << output();
    click("Do It");
    EXPECT_TRUE(wait_text("ERROR", "Stitch operation failed.")) << output();
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
