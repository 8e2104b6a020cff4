// Exposures from the start-up macro in a running Scanora3D: the exposure
// setting reaches the camera set-up and the exposure command, and the image
// lands in data-collection window 21; the exposure finder reaches its target
// on the emulated camera's uniform field.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

class SingleExposureProgram : public ProgramTest {
  protected:
    // Section `z` of window 21 (its first wave); its width and height in
    // `width`, `height`. Each image shown goes into the window's next
    // section.
    std::vector<uint16_t> window_21(int z, int* width, int* height) {
        const int stream = 9000;
        if (IMOpen(stream, "21", "ro") != 0) return {};
        IMAlCon(stream, 0);
        IMRtXY(stream, width, height);
        std::vector<uint16_t> pixels(size_t(std::max(*width, 0)) * size_t(std::max(*height, 0)));
        if (pixels.empty() || IMPosnZWT(stream, z, 0, 0) != 0 ||
            IMRdSec(stream, pixels.data()) != 0)
            pixels.clear();
        IMClose(stream);
        return pixels;
    }
};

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
    int width = 0, height = 0;
    const std::vector<uint16_t> pixels = window_21(0, &width, &height);
    ASSERT_FALSE(pixels.empty());
    const int centre = pixels[size_t(height / 2) * size_t(width) + size_t(width / 2)];
    EXPECT_GT(centre, pixels[0] + 20) << width << "x" << height;
}

// FINDEXP on a non-square image, the emulator's uniform field (its mean
// grows in step with the exposure): two test images at 0.08 s and 0.2 s, then
// the final image at the exposure of the line through their maxima, which
// ends near the target.
TEST_F(SingleExposureProgram, ExposureFinderReachesTheTargetOnTheUniformField) {
    start_controller();
    // The second gain gives the test images enough response for 3000.
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "SIZE 512 256\nGAIN2 1 2\nFINDEXP 3000\nMESSAGE found\n");
    Program& p = program();
    start(p, {"-d"}, "finder");
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"found\""); }, 90s))
        << controller_.console() << "\n----\n"
        << p.output();
    EXPECT_TRUE(
        controller_logged({"Client command: CAM_EXP2,1,0.080000,1",
                           "Client command: CAM_EXP2,1,0.200000,1", "Client command: CAM_EXP2,1,"}))
        << controller_.console();

    ASSERT_TRUE(registered(p)) << p.output();

    // Window 21 holds the three images in its first three sections (SIZE
    // made it anew): the test images' maxima give the line.
    std::vector<std::vector<uint16_t>> images;
    for (int z = 0; z < 3; z++) {
        int width = 0, height = 0;
        images.push_back(window_21(z, &width, &height));
        ASSERT_EQ(width, 512);
        ASSERT_EQ(height, 256);
        ASSERT_EQ(images.back().size(), size_t(512 * 256)) << z;
    }
    auto maximum = [](const std::vector<uint16_t>& v) {
        return double(*std::max_element(v.begin(), v.end()));
    };
    const double max1 = maximum(images[0]), max2 = maximum(images[1]);
    ASSERT_LT(max1, max2);
    const double slope = (max2 - max1) / (0.2 - 0.08);
    const double intercept = max2 - 0.2 * slope;
    const double expected = (3000 - intercept) / slope;

    // The final exposure is the controller's last; its image, the uniform
    // field, ends near the target.
    const std::string log = controller_.console();
    const size_t last = log.rfind("Client command: CAM_EXP2,1,");
    ASSERT_NE(last, std::string::npos);
    const double final_exposure = std::atof(log.c_str() + last + 27);
    EXPECT_NEAR(final_exposure, expected, 0.01 * expected) << max1 << " " << max2;
    EXPECT_TRUE(p.printed(std::string("FindBestExposure: target exposure=") +
                          std::to_string(final_exposure)))
        << p.output();
    const std::vector<uint16_t>& found = images[2];
    EXPECT_NEAR(maximum(found), 3000.0, 300.0);
    const double mean = std::accumulate(found.begin(), found.end(), 0.0) / double(found.size());
    const double centre = found[128 * 512 + 256], corner = found[512 + 1];
    EXPECT_NEAR(centre, corner, 0.15 * mean);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
