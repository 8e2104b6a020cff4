// The camera library against the real mc770_lv with its emulated cameras:
// the opening exchange (counts, information, binning method), settings,
// one exposure with its image, and no error reply on the way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/lvcam.h"
#include "controller_client/pctalk.h"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "link_fixture.hpp"

namespace {

class RealControllerCamera : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        vLVCamReset();
    }
    void TearDown() override {
        LVCamClose(1, &buffer_);
        vLVCamReset();
        vSetWaitingLock(0);
        LinkFixture::TearDown();
    }
    uint16_t* buffer_ = nullptr;
};

TEST_F(RealControllerCamera, OpensConfiguresAndExposesWithoutErrors) {
    ct_test::ControllerLauncher controller(work().file("mc770"));
    ct_test::ControllerOptions options;
    options.args = {"-v"};
    options.ini_sections =
        "[Camera]\nCamera Type = 99\nOffset = 100\n[Camera 2]\nCamera Type = 99\n";
    ASSERT_TRUE(controller.start(options)) << controller.error();
    // What the start-up reported (the INI has no filter sets); the exchange
    // below must add nothing to it.
    const std::string start_errors = controller.errors();
    set_transport("network", controller.port());
    ASSERT_EQ(iPCInit("network"), 0);

    int count = 0;
    ASSERT_EQ(LVCamOpen(&count), 0) << controller.console() << controller.errors();
    ASSERT_GE(count, 1);
    const CamInfo& cam = *gsLVCamInfo[0];
    EXPECT_EQ(cam.nx, 512);
    EXPECT_GE(cam.number_of_gains, 2);
    EXPECT_GE(cam.number_of_speeds, 2);
    EXPECT_GT(cam.max_columns, 1000);

    EXPECT_EQ(LVCamSetGain(1, 2), 0);
    EXPECT_EQ(LVCamSetSpeed(1, 2), 0);
    char reply[PC_REPLY_SIZE];
    EXPECT_GT(iPCCommand("CAM_GETOFFSET,1", reply, 1), 0);
    EXPECT_STREQ(reply, "100.0");

    ASSERT_EQ(LVCamConfig(1, &buffer_, 64, 48, 0, 0, 0.05f, 2, 2, CENTRAL_CCD_ROI), 0);
    vSetWaitingLock(1);
    ASSERT_EQ(LVCamExpose(1, &buffer_, 0), 0);
    std::vector<uint16_t> image(64 * 48);
    float max = 0, min = 0, mean = 0;
    double photosensor = 0, stamp = 0;
    ASSERT_EQ(LVCamRead(1, &buffer_, image.data(), &max, &min, &mean, 100.0f, &photosensor, &stamp,
                        nullptr, nullptr, 0, nullptr, 0, 1, 0, nullptr),
              0);
    EXPECT_GT(max, min);
    EXPECT_GT(stamp, 0.0);

    EXPECT_TRUE(link_test::ui().errors.empty()) << link_test::ui().errors[0];
    EXPECT_TRUE(ct_test::wait_until([&] {
        const std::string log = controller.console();
        return log.find("Client command: CAM_SETBINMETHOD,1,0,2,1") != std::string::npos &&
               log.find("Client command: CAM_SETGAIN,1,2") != std::string::npos;
    })) << controller.console();
    // The controller reports every refused command and failed device on its
    // error stream.
    EXPECT_EQ(controller.errors(), start_errors);
}

}  // namespace
