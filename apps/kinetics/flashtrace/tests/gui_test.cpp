// FlashtraceAnalysis as a child of a launched session under its own X
// server, driven by xdotool through its named windows; dialogs come from
// the dialog hook's sink.

#include "program_session.hpp"

#include <unistd.h>

#include "frap_series.hpp"

namespace {

using namespace std::chrono_literals;

class FlashtraceGui : public regions_test::ProgramSession {
  protected:
    FlashtraceGui() : ProgramSession("FlashtraceAnalysis") {}
};

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

TEST_F(FlashtraceGui, TypedInputRunsFromDoItAndQuitsOnRequest) {
    fraptest::SeriesSpec spec;
    spec.post = 30;
    const std::string input = env_.file("typed.lv");
    fraptest::write_series(input, spec);
    start({"-Model", "2", "-SiteType", "0", "-NoNormToMean"});
    type_into("field:Input  Image", input);
    // The names follow the input.
    const std::string log = env_.file("typed_PKA.log"), jpeg = env_.file("typed_PKA.jpg");
    ASSERT_FALSE(find("     Do It     ").empty()) << output() << names();
    click("     Do It     ");
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(jpeg) && exists(log); }, 60s))
        << output() << names();
    EXPECT_FALSE(find("Flashtrace Response").empty()) << names();
    EXPECT_TRUE(texts("POSTINFO").empty());
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(log).find("PK Analysis Finished") != std::string::npos; },
        30s));
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
