// One exposure from the start-up macro in a running Scanora3D: the exposure
// setting reaches the camera set-up and the exposure command, and the image
// lands in data-collection window 21.

#include <vector>

#include "imwin/imfile.h"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

class SingleExposureProgram : public ProgramTest {};

TEST_F(SingleExposureProgram, StartupMacroExposesIntoTheDataWindow) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "EXP 0.25\nCCD\nMESSAGE exposed\n");
    Program& p = program();
    start(p, {"-d"}, "exposure");
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"exposed\""); }, 60s))
        << p.output();
    EXPECT_TRUE(controller_logged(
        {"Client command: CAM_SETUP,1,0.250000,", "Client command: CAM_EXP2,1,0.250000,1"}))
        << controller_.console();

    // The window holds the emulator's spot: brighter in the middle.
    const int stream = 9000;
    ASSERT_EQ(IMOpen(stream, "21", "ro"), 0);
    IMAlCon(stream, 0);
    int width = 0, height = 0;
    IMRtXY(stream, &width, &height);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    std::vector<uint16_t> pixels(size_t(width) * size_t(height));
    ASSERT_EQ(IMPosnZWT(stream, 0, 0, 0), 0);
    ASSERT_EQ(IMRdSec(stream, pixels.data()), 0);
    IMClose(stream);
    const int centre = pixels[size_t(height / 2) * size_t(width) + size_t(width / 2)];
    EXPECT_GT(centre, pixels[0] + 20) << width << "x" << height;
}

}  // namespace
