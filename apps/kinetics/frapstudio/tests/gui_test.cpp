// FrapStudio as a child of a launched session under its own X server,
// driven by xdotool through its named windows; dialogs come from the
// dialog hook's sink.

#include "program_session.hpp"

#include <unistd.h>

#include "frap_series.hpp"

namespace {

using namespace std::chrono_literals;

class FrapStudioGui : public regions_test::ProgramSession {
  protected:
    FrapStudioGui() : ProgramSession("FrapStudio") {}
};

TEST_F(FrapStudioGui, ABadInputLeavesTheWindowUpAndAGoodOneRuns) {
    fraptest::SeriesSpec spec;
    spec.post = 20;
    fraptest::write_series(env_.file("good.lv"), spec);
    spec.dx = spec.dy = 0.0f;
    fraptest::write_series(env_.file("flat.lv"), spec);
    start({"-Model", "2", "-NoNormToMean", "-BeamRadiusX", "0.5"});
    type_into("field:Input  Image", env_.file("flat.lv"));
    click("     Do It     ");
    ASSERT_TRUE(wait_text("ERROR", "Invalid pixel sizes (0.000000,0.000000)\n"))
        << output() << ct_test::read_file(sink_);
    // Still running: the next input is analysed.
    type_into("field:Input  Image", env_.file("good.lv"));
    click("     Do It     ");
    const std::string log = env_.file("good_FRAP.log");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(log).find("FRAP Analysis Finished") != std::string::npos; },
        60s))
        << output() << names();
    EXPECT_EQ(access(env_.file("good_FRAP.jpg").c_str(), F_OK), 0);
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
