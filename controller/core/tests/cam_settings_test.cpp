// The camera settings words on the emulated cameras, in process: gain and
// speed selection, the binning method switch and the offset report.

#include <gtest/gtest.h>

#include <string>

#include "config_env.hpp"
#include "mc770/cam.h"
#include "mc770/cam_settings.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"

namespace {

class CameraSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        CAM_vResetTable();
        LVCamDrvReset();
        IN_Hardware.cameraControlModel = 0;
        config_test::write_ini(
            "[Camera]\nCamera Type = 99\nOffset = 100\n[Camera 2]\nCamera Type = 99\n");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int opened = CAM_iOpen();
        const std::string output =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_EQ(opened, 0) << output;
    }
    void TearDown() override {
        testing::internal::CaptureStderr();
        CAM_iClose();
        testing::internal::GetCapturedStderr();
        LVCamDrvReset();
        CAM_vResetTable();
    }
    // Runs one command line; the console output is kept.
    void run(const std::string& line) {
        COM_vResetReply();
        COM_iParseCommand((line + ";\\").c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        COM_iDispatchCommand(&COM_Command, COM_PORT_NETWORK);
        output_ = testing::internal::GetCapturedStdout();
        output_ += testing::internal::GetCapturedStderr();
    }
    CameraEntry& camera(int n) { return CAM_Table.camera[n - 1]; }
    bool printed(const std::string& text) const { return output_.find(text) != std::string::npos; }
    std::string output_;
};

struct ReplyCase {
    const char* line;
    int status;
    const char* text;
    bool printed;  // the message also on the console
};

TEST_F(CameraSettings, GainAndSpeedSelectionReplies) {
    camera(2).cameraType = 0;  // in range but not available
    const ReplyCase cases[] = {
        {"CAM_SETGAIN,1,2", 0, "", false},
        {"CAM_SETGAIN,1,4", -1, "CAM_SETGAIN: invalid gain number (4) for camera 1.\n", true},
        {"CAM_SETGAIN,1,2,3", -1, "SYNTAX ERROR: use \"CAM_SETGAIN,m,gain_num\"\n", true},
        {"CAM_SETGAIN,x,2", -1,
         "SNYTAX ERROR: provide a camera number for the CAM_SETGAIN command.\n", false},
        {"CAM_SETGAIN,3,2", -1, "CAM_SETGAIN: invalid camera number.\n", false},
        {"CAM_SETGAIN,2,2", -1, "No available cameras.\n", true},
        {"CAM_SETGAIN,1,x", -1,
         "SNYTAX ERROR: provide a gain number for the CAM_SETGAIN command.\n", true},
        {"CAM_SETSPEED,1,3", 0, "", false},
        {"CAM_SETSPEED,1,0", -1, "CAM_SETSPEED: invalid speed number (0) for camera 1.\n", true},
        {"CAM_SETSPEED,1", -1, "SYNTAX ERROR: use \"CAM_SETSPEED,m,speed_num\"\n", true},
        {"CAM_SETSPEED,0,1", -1, "CAM_SETSPEED: invalid camera number.\n", false},
        {"CAM_SETSPEED,1,y", -1,
         "SNYTAX ERROR: provide a speed number for the CAM_SETSPEED command.\n", true},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.line);
        run(c.line);
        EXPECT_EQ(COM_Reply.status, c.status);
        EXPECT_STREQ(COM_Reply.text, c.text);
        if (c.printed) {
            EXPECT_TRUE(printed(c.text)) << output_;
        }
    }
    // Only the accepted numbers reached the camera.
    EXPECT_EQ(camera(1).cameraInfo->currentGain, 2);
    EXPECT_EQ(camera(1).cameraInfo->currentSpeed, 3);
}

TEST_F(CameraSettings, SoftwareBinningTakesOverTheCameraBinning) {
    run("CAM_SETUP,1,0.1,256,256,2,2");
    ASSERT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    ASSERT_EQ(camera(1).binningMethod, 0);

    run("CAM_SETBINMETHOD,1,1,2,1");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "");
    const CameraEntry& c = camera(1);
    EXPECT_EQ(c.binningMethod, 1);
    EXPECT_EQ(c.hwBinX, 1);
    EXPECT_EQ(c.hwBinY, 1);
    EXPECT_EQ(c.swBinX, 2);
    EXPECT_EQ(c.swBinY, 2);
    EXPECT_EQ(c.readoutSizeX, 512);
    EXPECT_EQ(c.readoutSizeY, 512);

    // The same method again configures nothing.
    camera(1).readoutSizeX = 77;
    run("CAM_SETBINMETHOD,1,1,2,1");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(c.readoutSizeX, 77);
    camera(1).readoutSizeX = 512;

    // And back to the camera's binning.
    run("CAM_SETBINMETHOD,1,0,2,1");
    EXPECT_EQ(c.hwBinX, 2);
    EXPECT_EQ(c.swBinX, 1);
    EXPECT_EQ(c.readoutSizeX, 256);
    EXPECT_EQ(c.readoutSizeY, 256);
}

TEST_F(CameraSettings, BinningMethodValuesOutsideTheirSetsAreReplaced) {
    struct Case {
        const char* line;
        int method, sw_method, tx_method;
    };
    const Case cases[] = {
        {"CAM_SETBINMETHOD,1,0,2,0", 0, 2, 1},  // tx 0 becomes 1
        {"CAM_SETBINMETHOD,1,0,1,2", 0, 1, 2},
        {"CAM_SETBINMETHOD,1,0,1,x", 0, 1, 2},  // unreadable: the 2 stays
        {"CAM_SETBINMETHOD,1,5,9,7", 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        run(c.line);
        EXPECT_EQ(COM_Reply.status, 0);
        EXPECT_EQ(camera(1).binningMethod, c.method);
        EXPECT_EQ(camera(1).swBinningMethod, c.sw_method);
        EXPECT_EQ(camera(1).txMethod, c.tx_method);
    }
    run("CAM_SETBINMETHOD,1,1,2");
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text,
                 "SYNTAX ERROR: use \"CAM_SETBINMETHOD,m[,method,sw_method,tx_method]\"\n");
    EXPECT_EQ(camera(1).binningMethod, 0);
    run("CAM_SETBINMETHOD,9,1,2,1");
    EXPECT_STREQ(COM_Reply.text, "CAM_SETBINMETHOD: invalid camera number.\n");
}

TEST_F(CameraSettings, OffsetIsReportedWithOneDecimal) {
    run("CAM_GETOFFSET,1");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "100.0");
    run("CAM_GETOFFSET,2");
    EXPECT_STREQ(COM_Reply.text, "50.0");
    run("CAM_GETOFFSET,3");
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "CAM_GETOFFSET: invalid camera number.\n");
    run("CAM_GETOFFSET");
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "SYNTAX ERROR: use \"CAM_GETOFFSET,m\"\n");
}

}  // namespace

namespace {

TEST_F(CameraSettings, FanNoiseFilterPowerDownAndBadPixelWordReplies) {
    camera(2).cameraType = 0;
    const ReplyCase cases[] = {
        {"CAM_SET_FAN,1,0", 0, "", false},
        {"CAM_SET_FAN,1", -1, "SYNTAX ERROR: use \"CAM_SET_FAN,cam num,mode,value(default=35)\"\n",
         true},
        {"CAM_SET_FAN,1,x,60", 0, "", false},  // the mode is read for pco.edge cameras only
        {"CAM_SET_FAN,1,0,x", -1, "SNYTAX ERROR: use value 0 - 100 for CAM_SET_FAN command.\n",
         true},
        {"CAM_SET_FAN,1,0,101", -1, "SNYTAX ERROR: use value 0 - 100 for CAM_SET_FAN command.\n",
         true},
        {"CAM_SET_FAN,1,0,-1", -1, "SNYTAX ERROR: use value 0 - 100 for CAM_SET_FAN command.\n",
         true},
        {"CAM_SET_FAN,1,0,100", 0, "", false},
        {"CAM_SET_FAN", -1, "SYNTAX ERROR: use \"CAM_SET_FAN,cam num,mode,value(default=35)\"\n",
         true},
        {"CAM_SET_FAN,2,0", -1, "No available cameras.\n", true},
        {"CAM_SET_FAN,9,0", -1, "CAM_SET_FAN: invalid camera number.\n", true},
        {"CAM_GET_FANSTATUS,1", 0, "", false},
        {"CAM_GET_FANSTATUS,1,2", -1, "SYNTAX ERROR: use \"CAM_GET_FANSTATUS,cam num\"\n", true},
        {"CAM_SET_NOISEFILTERMODE,1,x", 0, "", false},
        {"CAM_GET_NOISEFILTERMODE,1", 0, "", false},
        {"CAM_SET_POWERDOWNMODE,1,1", 0, "", false},
        {"CAM_SET_POWERDOWNMODE,0,1", -1, "CAM_SET_POWERDOWNMODE: invalid camera number.\n", true},
        {"CAM_SET_POWERDOWNMODE,1,x", -1,
         "SNYTAX ERROR: use 0=AUTO  1=USER for CAM_SET_POWERDOWNMODE command.\n", true},
        {"CAM_GET_POWERDOWNMODE,1", 0, "", false},
        {"CAM_SET_BADPIXCORMODE,1,256", 0, "", false},
        {"CAM_SET_BADPIXCORMODE,1,x", -1,
         "SNYTAX ERROR: use 0=off  1=on  256=text for the CAM_SET_BADPIXCORMODE command.\n", true},
        {"CAM_SAVE_BADPIXLIST,1", 0, "", false},
        {"CAM_SAVE_BADPIXLIST,1,2", -1, "SYNTAX ERROR: use \"CAM_SAVE_BADPIXLIST,cam num\"\n",
         true},
        {"CAM_UPDATE_BADPIXLIST,1,2", 0, "", false},
        {"CAM_UPDATE_BADPIXLIST,1,x", -1,
         "SNYTAX ERROR: enter 0=rewrite  1=append  2=remove for the CAM_UPDATE_BADPIXLIST "
         "command.\n",
         true},
        {"CAM_GET_BADPIXLISTINFO,1", 0, "", false},
        {"CAM_SETREADMODE,1,3", 0, "", false},
        {"CAM_SETREADMODE,1", -1, "SYNTAX ERROR: use \"CAM_SETREADMODE, m[,readout_mode]\"\n",
         true},
        {"CAM_SETCONTRASTFACTORS,2,1.5,0.25", 0, "", false},
        {"CAM_SETCONTRASTFACTORS,1,x,1", -1, "", false},
    };
    for (const ReplyCase& c : cases) {
        run(c.line);
        EXPECT_EQ(COM_Reply.status, c.status) << c.line;
        EXPECT_EQ(std::string(COM_Reply.text), c.text) << c.line;
        if (c.printed) {
            EXPECT_TRUE(printed(c.text)) << c.line << ": " << output_;
        }
    }
    EXPECT_EQ(camera(1).readoutMode, 3);
    EXPECT_DOUBLE_EQ(camera(2).contrastFactorFL, 1.5);
    EXPECT_DOUBLE_EQ(camera(2).contrastFactorTX, 0.25);
}

}  // namespace
