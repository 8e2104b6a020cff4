// Stitch as a child of a launched session, driven through its named windows:
// the Reduction field's range, the wavelength toggles on screen, the settings
// its fields save, and the question before an existing output is replaced.

#include <unistd.h>

#include <filesystem>

#include "imwin/imfile.h"
#include "panels_fixture.hpp"
#include "program_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace stitch_test;

class StitchWindow : public regions_test::ProgramSession {
  protected:
    StitchWindow() : ProgramSession("Stitch") {}
    void SetUp() override {
        ProgramSession::SetUp();
        if (HasFatalFailure()) return;
        input_ = env_.file("p.lv");
        ASSERT_TRUE(write_panels(input_, 31));
    }

    // Starts the program and takes the panel file as its input.
    void start_with_input() {
        start({});
        type_into("field:Input ", input_);
        ASSERT_FALSE(find("617").empty()) << names() << output();
    }

    // The sizes of a finished image file, {0, 0} when it cannot be read.
    std::pair<int, int> image_size(const std::string& path) {
        int nx = 0, ny = 0;
        if (IMOpen(32, path.c_str(), "ro") != 0) return {0, 0};
        IMRtXY(32, &nx, &ny);
        IMClose(32);
        return {nx, ny};
    }

    std::string user_settings() {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        return ct_test::read_file(env_.home() + "/.celestor_" + host + "/user.ctrc");
    }

    bool visible(const std::string& name) {
        return !xdotool("search --onlyvisible --name '^" + name + "$'").empty();
    }

    std::string input_;
};

TEST_F(StitchWindow, ReductionOutsideItsRangeIsRefusedAndTogglesShowTheWavelengths) {
    start_with_input();
    // Three toggles labelled with the rounded wavelengths; the other two hidden.
    EXPECT_TRUE(visible("452"));
    EXPECT_TRUE(visible("526"));
    EXPECT_FALSE(visible("------"));

    const std::string refused = "Value Out Of Range.\nValid Range is 0.100 to 64.000";
    type_into("field:Reduction Factor", "0.05");
    ASSERT_TRUE(wait_text("WARNING", refused)) << ct_test::read_file(sink_) << output();
    type_into("field:Reduction Factor", "65");
    ASSERT_TRUE(ct_test::wait_until([&] { return texts("WARNING").size() == 2; }))
        << ct_test::read_file(sink_);
    EXPECT_EQ(texts("WARNING"), (std::vector<std::string>{refused, refused}));

    // The record kept its reduction of 1: no switch to bilinear, full size.
    const std::string out = env_.file("o.lv");
    type_into("field:Output", out);
    click("Do It");
    ASSERT_FALSE(find("Done.").empty()) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(image_size(out), std::make_pair(kStitchedX, kStitchedY));
    EXPECT_TRUE(texts("INFO").empty()) << ct_test::read_file(sink_);
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
}

TEST_F(StitchWindow, RotationAndThresholdFieldsSaveTheirSettings) {
    start_with_input();
    // Names are searched as patterns.
    type_into("field:Rotation \\(degrees\\)", "90");
    ASSERT_TRUE(ct_test::wait_until([&] {
        return user_settings().find("STITCH_ROTATION_DEGREES 90.00000\n") != std::string::npos;
    })) << user_settings();

    click("More Options...");
    // The threshold fields take input only while Remove Bright Pixels is on.
    click("Remove Bright Pixels");
    type_into("field:Bright Pixel Intensity Threshold", "750.5");
    type_into("field:Bright Pixel Detection Slope", "3.25");
    ASSERT_TRUE(ct_test::wait_until([&] {
        const std::string s = user_settings();
        return s.find("STITCH_HOT_INTENSITY 750.5000\n") != std::string::npos &&
               s.find("STITCH_HOT_SLOPE 3.2500\n") != std::string::npos;
    })) << user_settings()
        << output();
    // The session's store holds the same values for the next start.
    EXPECT_STREQ(IWGetConfig("STITCH_ROTATION_DEGREES"), "90.00000");
    EXPECT_STREQ(IWGetConfig("STITCH_HOT_INTENSITY"), "750.5000");
    EXPECT_STREQ(IWGetConfig("STITCH_HOT_SLOPE"), "3.2500");
}

TEST_F(StitchWindow, ExistingOutputIsReplacedOnlyAfterYes) {
    const std::string answers = env_.file("answers");
    ct_test::write_file(answers, "0\n1\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    const std::string out = env_.file("o.lv");
    ct_test::write_file(out, "keep");
    start_with_input();
    type_into("field:Output", out);
    const std::string question = "Output file " + out + "\nexists. Do you want to overwrite it?";

    click("Do It");
    ASSERT_TRUE(wait_text("CONFIRM", question)) << ct_test::read_file(sink_) << output();
    // A refused reduction marks the point where the No has been handled.
    type_into("field:Reduction Factor", "65");
    ASSERT_TRUE(ct_test::wait_until([&] { return texts("WARNING").size() == 1; }))
        << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(out), "keep");
    EXPECT_FALSE(visible("Done."));

    click("Do It");
    ASSERT_FALSE(find("Done.").empty()) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(texts("CONFIRM"), (std::vector<std::string>{question, question}));
    EXPECT_EQ(image_size(out), std::make_pair(kStitchedX, kStitchedY));
}

}  // namespace
