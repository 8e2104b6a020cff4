// The camera table in process: the start-up from the INI's camera sections
// on the emulator and on test drivers, the set-up, exposure and status
// commands, and single-image transfers over a loopback client.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "config_env.hpp"
#include "ct_platform/timing.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "fake_camera.hpp"
#include "mc770/cam.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/net.h"
#include "net_client.hpp"

namespace {

using cam_test::FakeCamera;
using cam_test::FakeSettings;

// Tests on the emulator configure two cameras because a lone type 99 section ends with an empty
// table, as FailedStartsLeaveNoCamera shows.
const char* const kTwoEmulators = "[Camera]\nCamera Type = 99\n[Camera 2]\nCamera Type = 99\n";

// The INI of `count` cameras, camera 1's section with `first_keys`.
std::string camera_sections(int count, const std::string& first_keys = "",
                            const char* type = "99") {
    std::string ini;
    for (int n = 1; n <= count; ++n) {
        // Camera 1's section carries no number, so a count of 3 gives "[Camera]", "[Camera 2]" and
        // "[Camera 3]".
        ini += n == 1 ? "[Camera]\n" : "[Camera " + std::to_string(n) + "]\n";
        ini += std::string("Camera Type = ") + type + "\n";
        if (n == 1) ini += first_keys;
    }
    return ini;
}

// Fixture around the process-wide camera table. A test opens cameras from an INI text, runs
// command lines through the real parser and dispatcher, then inspects COM_Reply, the table and the
// captured console output. The table, the installed drivers and the hardware settings are globals,
// so they are reset on both sides of a test to keep one test's cameras out of the next.
class CameraTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CAM_vResetTable();
        LVCamDrvReset();
        // FailedStartsLeaveNoCamera sets this global to 1, which makes the start-up fail, so it
        // has to be put back before each test.
        IN_Hardware.cameraControlModel = 0;
    }
    // The cameras are closed first, while their drivers are still installed, and only then are the
    // drivers and the table reset. Tests may already have closed the cameras themselves or never
    // have opened any, so CAM_iClose has to cope with an empty table.
    void TearDown() override {
        close_cameras();
        LVCamDrvReset();
        CAM_vResetTable();
        // client_ stays -1 unless connect_client() ran, so tests without a network client skip the
        // server shutdown.
        if (client_ >= 0) {
            testing::internal::CaptureStdout();
            NET_iClose(0);
            testing::internal::GetCapturedStdout();
            close(client_);
            g_controller.networkPort = 0;
        }
    }
    // Writes the INI and opens the cameras; the console output is kept.
    int open(const std::string& ini) {
        config_test::write_ini(ini);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = CAM_iOpen();
        // The two streams are joined with all of stdout ahead of all of stderr. The order between
        // them is lost, so tests look for single messages and not for a sequence across both.
        output_ = testing::internal::GetCapturedStdout();
        output_ += testing::internal::GetCapturedStderr();
        return result;
    }
    // Drops what the close writes to stderr and leaves output_ alone, so the messages of the last
    // open() or run() can still be checked afterwards.
    void close_cameras() {
        testing::internal::CaptureStderr();
        CAM_iClose();
        testing::internal::GetCapturedStderr();
    }
    // Runs one command line; the console output is kept.
    void run(const std::string& line) {
        // Without the reset, the status or text of the preceding command could satisfy a check on
        // this one.
        COM_vResetReply();
        // Adds the end of the command line, so "CAM_EXP,1" reaches the parser as "CAM_EXP,1;\".
        COM_iParseCommand((line + ";\\").c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The reply is only left in COM_Reply here and not sent, which lets most tests work
        // without a client. The dispatcher's return value is dropped, since tests judge by
        // COM_Reply.
        COM_iDispatchCommand(&COM_Command, COM_PORT_NETWORK);
        output_ = testing::internal::GetCapturedStdout();
        output_ += testing::internal::GetCapturedStderr();
    }
    // Runs the command and sends its reply to the client.
    void run_and_reply(const std::string& line) {
        run(line);
        COM_iSendResponse(COM_PORT_NETWORK);
    }
    // A failed ASSERT leaves only this helper and not the calling test, which would carry on with
    // a client_ of -1.
    void connect_client() {
        client_ = net_test::open_server_and_connect();
        ASSERT_GE(client_, 0);
    }
    // Takes the 1-based camera number of the commands and INI sections: camera(2) is
    // CAM_Table.camera[1]. There is no range check, so n must name an existing slot.
    CameraEntry& camera(int n) { return CAM_Table.camera[n - 1]; }
    // Sees only the latest open() or run(), because each of them replaces output_.
    bool printed(const std::string& text) const { return output_.find(text) != std::string::npos; }

    std::string output_;
    int client_ = -1;
};

TEST_F(CameraTableTest, TwoEmulatorSectionsOpenTwoCameras) {
    ASSERT_EQ(open(kTwoEmulators), 0) << output_;
    EXPECT_EQ(CAM_Table.cameraCount, 2);
    EXPECT_TRUE(printed("Initializing camera(s)...\n"));
    EXPECT_TRUE(
        printed("Cam 2 description: Emulator/Emulator\n 4.00, Build: 25, Type: Emulator 2.00\n"))
        << output_;
    EXPECT_TRUE(printed("Found 2 camera(s).\n"));
    // The product is formed in std::size_t and comes to 4,545,840 bytes, a little more than the
    // 1600 x 1400 x 2 = 4,480,000 bytes of the emulator's full sensor.
    EXPECT_EQ(CAM_Table.imageBufferBytes, std::size_t{1612} * 1410 * 2);
    const CameraEntry& c = camera(1);
    EXPECT_EQ(c.cameraType, 99);
    EXPECT_EQ(c.imageSizeX, 32);
    EXPECT_EQ(c.readoutSizeX, 32);
    EXPECT_EQ(c.readoutSizeY, 32);
    EXPECT_DOUBLE_EQ(c.exposureSeconds, 1.0);
    // 9999 stands in the table as long as no set point has been accepted, and CAM_GETTEMP reports
    // it as the target.
    EXPECT_DOUBLE_EQ(c.temperatureSetPoint, 9999.0);
    EXPECT_EQ(c.bufferSizeMb, 8);
    EXPECT_EQ(c.clearCycles, 1);
    EXPECT_EQ(c.swBinningMethod, 2);
    EXPECT_FLOAT_EQ(CAM_iGetBiasLevel(1, 1), 50.0f);  // raised to the offset
    // The emulator's sensor model is not class 1: no shutter delays.
    EXPECT_FLOAT_EQ(c.cameraInfo->shutterCloseDelay, 0.0f);

    run("CAM_GETNUM");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "2");
    // Called directly and not through close_cameras(), so that the return value can be checked.
    EXPECT_EQ(CAM_iClose(), 0);
    // A cameraType of 0 marks a slot without a camera. CommandRefusalsAndQueries relies on this to
    // make camera 2 unavailable.
    EXPECT_EQ(camera(1).cameraType, 0);
    EXPECT_EQ(camera(2).cameraType, 0);
    EXPECT_EQ(LVCamDrvNumOpenCameras(), 0);
}

// One INI variant for camera 1 with the values expected from it. Both vectors need 16 entries,
// since the test indexes them for binnings 1 to 16.
struct ListCase {
    const char* keys;
    std::vector<float> bias;  // binning 1..16 at gain 1, speed 1
    float other_gain;         // binning 1 at gain 2, speed 3
    std::vector<float> rates;
};

// Fills the list up to 16 entries with `rest`: repeat({100}, 101) is 100 followed by fifteen 101s,
// and repeat({}, 0) is sixteen zeros.
std::vector<float> repeat(std::vector<float> head, float rest) {
    while (head.size() < 16) head.push_back(rest);
    return head;
}

TEST_F(CameraTableTest, BiasAndDarkCurrentLists) {
    std::vector<float> squares;
    // A single dark current rate grows with the binned area: 0.5 gives 0.5 at binning 1, 2 at
    // binning 2 and 128 at binning 16.
    for (int b = 1; b <= 16; ++b) squares.push_back(0.5f * b * b);
    // A short bias list repeats its last value, and a value below the offset is raised to it, so
    // 100 and 101 both become 120 with an offset of 120. Without keys the level is 50. A list for
    // gain 2, speed 3 leaves gain 1, speed 1 untouched. A rate list is not extended by repetition:
    // after 1 2 3, binning 4 gets the first rate times the binning squared, 1 x 16. A rate list
    // that starts with a word leaves all rates at 0.
    const ListCase cases[] = {
        {"Bias Level 1 1 = 100 101\n", repeat({100}, 101), 50, repeat({}, 0)},
        {"Bias Level 1 1 = 100 101\nOffset = 120\n", repeat({}, 120), 120, repeat({}, 0)},
        {"Bias Level 2 3 = 60,70\tx 90\nDC Rate = 0.5\n", repeat({}, 50), 60, squares},
        {"DC Rate = x 3\n", repeat({}, 50), 50, repeat({}, 0)},
        {"DC Rate = 1 2 3\n",
         repeat({}, 50),
         50,
         {1, 2, 3, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225, 256}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_EQ(open(camera_sections(2, c.keys)), 0) << output_;
        const CameraEntry& e = camera(1);
        for (int b = 0; b < 16; ++b) {
            // The table's indexes count from 0 in the order binning, gain, speed, so [0][1][2]
            // below is binning 1, gain 2, speed 3.
            EXPECT_FLOAT_EQ(e.biasLevel[b][0][0], c.bias[b]) << "binning " << b + 1;
            EXPECT_FLOAT_EQ(e.dcRate[b], c.rates[b]) << "binning " << b + 1;
        }
        EXPECT_FLOAT_EQ(e.biasLevel[0][1][2], c.other_gain);
        // The getter takes the binning itself, 1 to 16, and not the table index. Binnings just
        // outside that range give 0 and do not read past the list.
        EXPECT_FLOAT_EQ(CAM_iGetDcRate(1, 16), c.rates[15]);
        EXPECT_FLOAT_EQ(CAM_iGetDcRate(1, 0), 0.0f);
        EXPECT_FLOAT_EQ(CAM_iGetDcRate(1, 17), 0.0f);
        // The next case opens again within the same test, where SetUp does not run in between.
        close_cameras();
    }
}

TEST_F(CameraTableTest, SettingsOfTheSection) {
    ASSERT_EQ(open(camera_sections(2,
                                   "Clear Cycles = -3\nBinning Method = sw\nSW Binning Method = 1\n"
                                   "Readout Transform = 2\nROI Location = 1\nSkip Columns = 1580\n"
                                   "Skip Rows = 1360\nContrast Factor TX = 0.5\n")),
              0)
        << output_;
    // Clear Cycles = -3 ends up as 1, the same value the emulator start-up has without the key,
    // and the word "sw" selects binning method 1.
    const CameraEntry& c = camera(1);
    EXPECT_EQ(c.clearCycles, 1);
    EXPECT_EQ(c.binningMethod, 1);
    EXPECT_EQ(c.swBinningMethod, 1);
    EXPECT_EQ(c.readoutTransform, 2);
    EXPECT_EQ(c.roiLocation, 1);
    // The 32 default columns cannot be read from the 20 that remain, so the read-out shrinks,
    // while the 1400 - 1360 = 40 remaining rows still hold the default 32.
    EXPECT_EQ(c.readoutSizeX, 10);  // 1600 - 1580 = 20 usable columns
    EXPECT_EQ(c.readoutSizeY, 32);  // 40 usable rows
    EXPECT_DOUBLE_EQ(c.contrastFactorTX, 0.5);
    // Not set in the section: it shows that the TX key changes only its own factor.
    EXPECT_DOUBLE_EQ(c.contrastFactorFL, 0.05);
}

// An origin off the sensor would give the camera a region of no or a
// negative size: it is refused with its range and 0 is kept.
TEST_F(CameraTableTest, ReadoutOriginOffTheSensorIsRefused) {
    // Between them the two texts put each key once above its range and once below it. 1600 is the
    // first column past the last valid origin, 1599, and -1 is the first row before 0.
    for (const char* keys :
         {"Skip Columns = 1600\nSkip Rows = -1\n", "Skip Columns = -40\nSkip Rows = 4000\n"}) {
        SCOPED_TRACE(keys);
        // A refused origin is reported but does not fail the start-up.
        ASSERT_EQ(open(camera_sections(2, keys)), 0) << output_;
        EXPECT_EQ(camera(1).skipColumns, 0);
        EXPECT_EQ(camera(1).skipRows, 0);
        EXPECT_EQ(camera(1).readoutSizeX, 32);
        EXPECT_EQ(camera(1).readoutSizeY, 32);
        EXPECT_TRUE(printed("CONFIG ERROR: [Camera] \"Skip Columns\" = ")) << output_;
        EXPECT_TRUE(printed("is out of range (0 to 1599).")) << output_;
        EXPECT_TRUE(printed("CONFIG ERROR: [Camera] \"Skip Rows\" = ")) << output_;
        close_cameras();
    }
}

TEST_F(CameraTableTest, TemperatureSetPointOnlyBelow25) {
    struct Case {
        const char* keys;
        float record_set_point;  // what the emulator was sent (0: nothing)
        bool error;
    };
    // Only a set point below 25 is sent, so 25 itself leaves the camera's record at 0, like a
    // missing key. -100 is sent and refused, which is reported while the start-up still succeeds.
    const Case cases[] = {
        {"", 0.0f, false},
        {"Temperature = 25\n", 0.0f, false},
        {"Temperature = -20\n", -20.0f, false},
        {"Temperature = -100\n", 0.0f, true},  // outside the emulator's range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_EQ(open(camera_sections(2, c.keys)), 0) << output_;
        EXPECT_FLOAT_EQ(camera(1).cameraInfo->temperatureSetPoint, c.record_set_point);
        // Compared with the flag instead of only expecting the message, so the other cases also
        // prove that it is absent.
        EXPECT_EQ(printed("Error setting camera 1 temperature to -100.0C.\n"), c.error) << output_;
        close_cameras();
    }
}

// The return value alone does not tell whether cameras are available: a missing second section
// returns 0, while no configured camera or a failed I/O card returns 1. The camera count is 0 in
// all three cases.
TEST_F(CameraTableTest, FailedStartsLeaveNoCamera) {
    // A missing second section.
    EXPECT_EQ(open(camera_sections(1)), 0);
    EXPECT_EQ(CAM_Table.cameraCount, 0);
    EXPECT_TRUE(printed("[Camera 2] section of " + config_test::root().file("config/mc770_lv.ini") +
                        " is missing.\n"))
        << output_;
    close_cameras();

    // No camera configured.
    EXPECT_EQ(open("[Microscope Configuration]\n"), 1);
    EXPECT_EQ(CAM_Table.cameraCount, 0);
    // Commands have to stay answerable after a failed start: the count is 0, and camera 1 is an
    // invalid number instead of an access to an empty slot.
    run("CAM_GETNUM");
    EXPECT_STREQ(COM_Reply.text, "0");
    run("CAM_STATUS,1");
    EXPECT_STREQ(COM_Reply.text, "CAM_STATUS: invalid camera number.\n");

    // Camera control model 1 needs the I/O card, which this build lacks.
    IN_Hardware.cameraControlModel = 1;
    // This INI opens two cameras elsewhere, so the failure here comes from the control model
    // alone.
    EXPECT_EQ(open(kTwoEmulators), 1);
    EXPECT_TRUE(printed("ERROR: unable to initialize PCIDIO.\n"));
    EXPECT_EQ(CAM_Table.cameraCount, 0);
    EXPECT_EQ(LVCamDrvNumOpenCameras(), 0);
}

TEST_F(CameraTableTest, AtMostFourCamerasAndBufferSizesSpreadDown) {
    // One driver per section, so that the limit of 4 is what cuts the count and not a shortage of
    // cameras.
    for (int n = 1; n <= 5; ++n) LVCamDrvInstallDriver(n, new FakeCamera(FakeSettings{}));
    std::string ini = camera_sections(5, "", "5");
    ASSERT_EQ(open(ini), 0) << output_;
    EXPECT_TRUE(printed("CAM_iOpen: too many cameras.  Limiting to 4...\n")) << output_;
    EXPECT_EQ(CAM_Table.cameraCount, 4);
    // A class-1 sensor gets the close and open delays.
    EXPECT_FLOAT_EQ(camera(1).cameraInfo->shutterCloseDelay, 0.025f);
    EXPECT_FLOAT_EQ(camera(1).cameraInfo->shutterOpenDelay, 0.030f);
    close_cameras();

    for (int n = 1; n <= 3; ++n) LVCamDrvInstallDriver(n, new FakeCamera(FakeSettings{}));
    ASSERT_EQ(open("[Camera]\nCamera Type = 5\nBuffer Size Mb = 8\n"
                   "[Camera 2]\nCamera Type = 5\nBuffer Size Mb = 16\n"
                   "[Camera 3]\nCamera Type = 5\nBuffer Size Mb = 4\n"),
              0)
        << output_;
    // A camera's buffer is at least as large as those of the cameras after it. From the back,
    // camera 3 keeps 4, camera 2 keeps 16, and camera 1 is raised from 8 to 16.
    EXPECT_EQ(camera(1).bufferSizeMb, 16);
    EXPECT_EQ(camera(2).bufferSizeMb, 16);
    EXPECT_EQ(camera(3).bufferSizeMb, 4);
}

struct ReplyCase {
    const char* line;
    int status;
    const char* text;
};

// The texts are compared whole, spelling and final newline included, as they form the reply to the
// client. Camera 3 has no slot in use and is an invalid number, while camera 2 is within the count
// but unavailable, which most commands answer with a different text.
TEST_F(CameraTableTest, CommandRefusalsAndQueries) {
    ASSERT_EQ(open(kTwoEmulators), 0) << output_;
    camera(2).cameraType = 0;  // camera 2 not available
    // The order matters, because all lines run on one open table: CAM_GETTEMP still shows 9999
    // after the refused -100 and shows -10 only after the accepted set point. In the CAM_SETUP
    // errors the camera number counts as argument 1, so a bad exposure is argument 2, a bad size_y
    // argument 4 and a bad bin_y argument 6.
    const ReplyCase cases[] = {
        {"CAM_STATUS", -1, "SYNTAX ERROR: use \"CAM_STATUS, m\"\n"},
        {"CAM_STATUS,x", -1, "SNYTAX ERROR: provide a camera number for the CAM_STATUS command.\n"},
        {"CAM_STATUS,3", -1, "CAM_STATUS: invalid camera number.\n"},
        {"CAM_STATUS,2", -1, "No available cameras.\n"},
        {"CAM_STATUS,1", 0, "0"},
        {"CAM_GETINFO,1", -1, "SYNTAX ERROR: use \"CAM_GETINFO, m, response_format\"\n"},
        {"CAM_GETINFO,1,x", -1,
         "SNYTAX ERROR: provide a response format for the CAM_GETINFO command.\n"},
        {"CAM_GETINFO,1,1", 0, "1600,1400,16,16,2,14,2"},
        {"CAM_GETINFO,1,2", 0,
         "2,1600,1400,16,16,2,14,2,6.800000,6.800000,0.001000,120.000000,-60.000000,60.000000,"
         "\"Emulator\",\"Emulator\""},
        {"CAM_GETTEMP,1,2", -1, "SYNTAX ERROR: use \"CAM_GETTEMP, m\"\n"},
        {"CAM_GETTEMP,0", -1, "CAM_GETTEMP: invalid camera number.\n"},
        {"CAM_GETTEMP,1", 0, "0.000000 9999.000000"},
        {"CAM_SETTEMP,1", -1, "SYNTAX ERROR: use \"CAM_SETTEMP, m,temperature\"\n"},
        {"CAM_SETTEMP,1,x", -1,
         "SNYTAX ERROR: provide a temperature for the CAM_SETTEMP command.\n"},
        {"CAM_SETTEMP,1,-100", 0, ""},  // refused by the camera, still success
        {"CAM_GETTEMP,1", 0, "0.000000 9999.000000"},
        {"CAM_SETTEMP,1,-10", 0, ""},
        {"CAM_GETTEMP,1", 0, "-10.000000 -10.000000"},
        {"CAM_EXP", -1, "SYNTAX ERROR: use \"CAM_EXP,CAM_NUM[,SECS] [,OPEN_SHUTTER]\"\n"},
        {"CAM_EXP,y", -1, "SNYTAX ERROR: provide a camera number for the CAM_EXP command.\n"},
        {"CAM_EXP,5", -1, "CAM_EXP: camera number num 5 is invalid.\n"},
        {"CAM_EXP,2", -1, "CAM_EXP: camera number num 2 is invalid.\n"},
        {"CAM_EXP,1,500", -1, "GET_EXP: exposure too long.\n"},
        {"CAM_SETUP,1,0.01,64,64,1", -1,
         "SYNTAX ERROR: use "
         "\"CAM_SETUP,m,exposure,size_x,size_y,bin_x,bin_y[,swap,binning_mode,sw_binning_mode]"
         "\"\n"},
        {"CAM_SETUP,9,0.01,64,64,1,1", -1, "CAM_SETUP: invalid camera number.\n"},
        {"CAM_SETUP,1,z,64,64,1,1", -1, "CAM_SETUP: argument 2.\n"},
        {"CAM_SETUP,1,0.01,64,x,1,1", -1, "CAM_SETUP: argument 4.\n"},
        {"CAM_SETUP,1,0.01,64,64,1,q", -1, "CAM_SETUP: argument 6.\n"},
        {"CAM_SETUP,1,500,64,64,1,1", -1, "CAM_SETUP: exposure too long.\n"},
        {"CAM_READ", -1, "SYNTAX ERROR: use \"CAM_READ,m\"\n"},
        {"CAM_READ,3", -1, "CAM_READ: invalid camera number.\n"},
        {"CAM_READ2,2", -1, "No available cameras.\n"},
        {"CAM_SET_BTCS", -1, "SYNTAX ERROR: use \"CAM_SET_BTCS,chunksize\"\n"},
        {"CAM_SET_BTCS,1,2", -1, "SYNTAX ERROR: use \"CAM_SET_BTCS,chunksize\"\n"},
        {"CAM_SET_BTCS,x", -1,
         "SNYTAX ERROR: provide a chunk size value for the CAM_SET_BTCS command.\n"},
        {"CAM_SET_BTCS,0", -1, "CAM_SET_BTCS: 0 is an invalid chunk size (at least 1 byte).\n"},
        {"CAM_SET_BTCS,-5", -1, "CAM_SET_BTCS: -5 is an invalid chunk size (at least 1 byte).\n"},
    };
    for (const ReplyCase& c : cases) {
        run(c.line);
        EXPECT_EQ(COM_Reply.status, c.status) << c.line;
        EXPECT_STREQ(COM_Reply.text, c.text) << c.line;
    }
    EXPECT_EQ(CAM_Table.chunkBytes, CAM_DEFAULT_CHUNK_BYTES);  // refusals kept it
    // Refused set-ups changed nothing.
    EXPECT_EQ(camera(1).imageSizeX, 32);
    // Both CAM_EXP and CAM_SETUP were given 500 seconds above, and neither may have stored it.
    EXPECT_DOUBLE_EQ(camera(1).exposureSeconds, 1.0);

    // An unknown format is not an error: the reply falls back to format 3, whose first field names
    // the format actually used.
    run("CAM_GETINFO,1,0");
    EXPECT_TRUE(printed("CAM_GETINFO: 0 is an invalid format.  Using format 3.\n")) << output_;
    EXPECT_STREQ(COM_Reply.text,
                 "3,1600,1400,16,16,2,14,2,6.800000,6.800000,0.001000,120.000000,-60.000000,"
                 "60.000000,\"Emulator\",\"Emulator\",3,1.000000,4.000000,0.500000,3,1000.000000,"
                 "5000.000000,20000.000000,-10.000000,1");
}

TEST_F(CameraTableTest, SetupGeometryBinningAndRefusedConfiguration) {
    int configs = 0;
    FakeSettings s;
    // The fake counts its configuration calls in the test's own variable, so the calls made by a
    // single command can be told apart below.
    s.configCalls = &configs;
    LVCamDrvInstallDriver(1, new FakeCamera(s));
    ASSERT_EQ(open(camera_sections(1, "", "5")), 0) << output_;
    // Checked separately because open() can return 0 with an empty table.
    ASSERT_EQ(CAM_Table.cameraCount, 1);
    // A reference into the table, so it shows the effect of each command that follows.
    CameraEntry& c = camera(1);

    run("CAM_SETUP,1,0.00001,64,48,1,1");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_DOUBLE_EQ(c.exposureSeconds, 0.0001);  // raised to the shortest, in 0.1 ms
    EXPECT_EQ(c.imageSizeY, 48);
    EXPECT_EQ(c.readoutSizeY, 48);

    // With binning method 1 the hardware bins stay 1 and the software does the binning. The sizes
    // in the command are those of the finished image, so the read-out is 256 x 2 = 512 columns and
    // 100 x 2 = 200 rows.
    run("CAM_SETUP,1,0.01,256,100,2,2,0,1,0");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_EQ(c.binningMethod, 1);
    EXPECT_EQ(c.swBinningMethod, 0);
    EXPECT_EQ(c.hwBinX, 1);
    EXPECT_EQ(c.swBinX, 2);
    EXPECT_EQ(c.imageSizeX, 256);
    EXPECT_EQ(c.readoutSizeX, 512);
    EXPECT_EQ(c.readoutSizeY, 200);

    // Options out of range fall back instead of failing: method 7 becomes 0 and software method -1
    // becomes 2. Method 0 moves the factor 2 to the hardware bins and returns the software bins to
    // 1.
    run("CAM_SETUP,1,0,64,64,2,2,1,7,-1");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_DOUBLE_EQ(c.exposureSeconds, 0.01);  // 0 keeps the exposure
    EXPECT_EQ(CAM_Table.swapBytes, 1);
    EXPECT_EQ(c.binningMethod, 0);
    EXPECT_EQ(c.swBinningMethod, 2);
    EXPECT_EQ(c.hwBinX, 2);
    EXPECT_EQ(c.swBinX, 1);

    run("CAM_SETUP,1,0.02,100,100,1,1");  // six arguments keep the options
    EXPECT_EQ(CAM_Table.swapBytes, 1);
    EXPECT_EQ(c.swBinningMethod, 2);

    // 700 columns do not fit the 640-column sensor: the table keeps its
    // geometry and the camera is configured with it again.
    const CameraEntry before = c;
    int calls_before = configs;
    // The line also carries a new exposure and swap 0, to show that a refusal undoes the whole
    // command and not just the geometry.
    run("CAM_SETUP,1,0.5,700,64,1,1,0");
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "CAM_SETUP: camera 1 refused the configuration (error -400).\n");
    EXPECT_EQ(c.imageSizeX, before.imageSizeX);
    EXPECT_EQ(c.readoutSizeX, before.readoutSizeX);
    EXPECT_DOUBLE_EQ(c.exposureSeconds, before.exposureSeconds);
    EXPECT_EQ(CAM_Table.swapBytes, 1);
    // One call is the refused attempt, the other puts the old geometry back into the camera.
    EXPECT_EQ(configs, calls_before + 2);
    EXPECT_EQ(c.cameraInfo->nx, before.readoutSizeX);

    // A software binning changes the read-out with it, also when the size
    // is kept.
    run("CAM_SETUP,1,0.01,64,48,1,1,0,1");
    // Two sizes of 0 keep the 64 x 48 image of the line before, but the read-out must still follow
    // the new binning: 64 x 2 = 128 columns and 48 x 3 = 144 rows.
    run("CAM_SETUP,1,0.01,0,0,2,3,0,1");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_EQ(c.imageSizeX, 64);
    EXPECT_EQ(c.readoutSizeX, 128);
    EXPECT_EQ(c.readoutSizeY, 144);

    // Geometries the table could not describe are refused and change
    // nothing: sizes and hardware binnings below 1 (the camera layer would
    // keep its own), and a software binning whose read-out overflows.
    for (const char* line :
         {"CAM_SETUP,1,0.01,64,64,-2147483648,-2147483648,0,0", "CAM_SETUP,1,0.01,64,64,0,1,0,0",
          "CAM_SETUP,1,0.01,0,64,1,1,0,0", "CAM_SETUP,1,0.01,64,-2147483648,1,1,0,0",
          "CAM_SETUP,1,0.01,0,0,2147483647,1,0,1", "CAM_SETUP,1,0.01,0,0,1,-5,0,1"}) {
        // The copy is taken anew for each line, so a failure names the line that caused the
        // change. In the overflow case the kept width of 64 times 2147483647 is 137,438,953,408
        // columns, far beyond a 32-bit int.
        const CameraEntry kept = c;
        run(line);
        EXPECT_EQ(COM_Reply.status, -1) << line;
        EXPECT_STREQ(COM_Reply.text,
                     "CAM_SETUP: camera 1 refused the configuration (error -400).\n")
            << line;
        EXPECT_EQ(c.binningMethod, kept.binningMethod) << line;
        EXPECT_EQ(c.hwBinX, kept.hwBinX) << line;
        EXPECT_EQ(c.hwBinY, kept.hwBinY) << line;
        EXPECT_EQ(c.swBinX, kept.swBinX) << line;
        EXPECT_EQ(c.swBinY, kept.swBinY) << line;
        EXPECT_EQ(c.imageSizeX, kept.imageSizeX) << line;
        EXPECT_EQ(c.imageSizeY, kept.imageSizeY) << line;
        EXPECT_EQ(c.readoutSizeX, kept.readoutSizeX) << line;
        EXPECT_EQ(c.readoutSizeY, kept.readoutSizeY) << line;
    }
}

TEST_F(CameraTableTest, ExposureTimesAndDarkExposure) {
    int set_exp = 0;
    FakeSettings s;
    s.setExpCalls = &set_exp;
    // Makes the fake leave the temperature unwritten, for the CAM_GETTEMP check at the end.
    s.writesTemperature = false;
    LVCamDrvInstallDriver(1, new FakeCamera(s));
    ASSERT_EQ(open(camera_sections(1, "", "5")), 0) << output_;
    CameraEntry& c = camera(1);
    run("CAM_SETUP,1,0.25,64,64,1,1");
    // Taken after the set-up, so that only the calls CAM_EXP makes itself are compared.
    int calls = set_exp;

    run("CAM_EXP,1");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "");
    EXPECT_EQ(set_exp, calls);  // the exposure did not change
    EXPECT_DOUBLE_EQ(c.exposureSeconds, 0.25);
    EXPECT_GT(CAM_Table.exposureStartTime, 0.0);
    EXPECT_DOUBLE_EQ(CAM_Table.lastPhotosensorValue, 1.0);  // no photosensor

    // Both exposure commands raise a shorter time to 1 ms, whereas CAM_SETUP accepts 0.1 ms. The
    // 0.25 second exposure in between keeps the first line's result from passing for the second's.
    for (const char* line : {"CAM_EXP,1,0.0005", "CAM_EXP2,1,0.0009"}) {
        run("CAM_EXP,1,0.25");
        run(line);
        EXPECT_EQ(COM_Reply.status, 0) << line;
        EXPECT_NEAR(c.exposureSeconds, 0.001, 1e-12) << line;
    }
    // The third argument is the shutter: 0 keeps it closed, which makes this a dark exposure.
    run("CAM_EXP,1,5,0");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_TRUE(printed("Acquiring dark exposure...\n"));
    EXPECT_DOUBLE_EQ(c.exposureSeconds, 5.0);

    // A camera that writes no temperature answers 99.
    run("CAM_GETTEMP,1");
    EXPECT_STREQ(COM_Reply.text, "99.000000 9999.000000");
    EXPECT_TRUE(printed("Camera 1 temp: 99.0C (target=9999.0C)\n"));
}

TEST_F(CameraTableTest, ExposureWaitEndsAtStatusEightOrFiveSecondsLate) {
    int polls = 0;
    FakeSettings s;
    s.statusCalls = &polls;
    LVCamDrvInstallDriver(1, new FakeCamera(s));
    // Changed only after camera 1's driver was built: camera 1 is ready at once, while camera 2
    // goes on exposing and each poll moves the time on by 50 ms. Both count into `polls`.
    s.status = LVCAM_STATUS_EXPOSING;
    s.statusAdvanceMs = 50;
    LVCamDrvInstallDriver(2, new FakeCamera(s));
    ASSERT_EQ(open(camera_sections(2, "", "5")), 0) << output_;

    EXPECT_EQ(CAM_iWaitForExposure(1, 0.1, 1), 0);
    EXPECT_EQ(polls, 1);  // ready at once: no polling

    // The test clock is in milliseconds, so this is second 1000.0, the start from which the wait
    // is measured below. It also spares the test five real seconds.
    ct::timing::set_test_clock(1000000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CAM_iWaitForExposure(2, 0.1, 1), 1);
    std::string errors = testing::internal::GetCapturedStderr();
    // Has to be read before the test clock is cleared, or it would measure against the real time.
    const double waited = UTL_dElapsedSeconds(1000.0);
    ct::timing::clear_test_clock();
    EXPECT_NE(errors.find("Camera 2 timed-out during 0.100 sec exposure.\n"), std::string::npos)
        << errors;
    // The limit is the exposure plus 5 seconds, 0.1 + 5 = 5.1. The upper bound leaves room for a
    // few polling steps of 50 ms.
    EXPECT_GT(waited, 5.1);
    EXPECT_LT(waited, 5.3);
    EXPECT_DOUBLE_EQ(CAM_Table.lastCameraActivity, 1000.0);  // when the wait began
}

TEST_F(CameraTableTest, FailedReadSendsNoImage) {
    FakeSettings s;
    s.readResult = 7;
    LVCamDrvInstallDriver(1, new FakeCamera(s));
    ASSERT_EQ(open(camera_sections(1, "", "5")), 0) << output_;
    connect_client();
    run_and_reply("CAM_EXP,1");
    // The exposure's own reply, "A" with an empty text, is taken off the connection first, so that
    // the next frame can only come from the read.
    EXPECT_EQ(ct_test::read_frame(client_), "A\\");
    run("CAM_READ,1");
    EXPECT_TRUE(printed("CAM_READ: unable to read camera 1 (error 7).\n")) << output_;
    COM_iSendResponse(COM_PORT_NETWORK);
    // The reply is the first thing after the exposure: no image bytes.
    EXPECT_EQ(ct_test::read_frame(client_), "!CAM_READ: unable to read camera 1 (error 7).\n\\");
}

// Header word 5 and the bytes of one CAM_READ2 image.
struct Transfer {
    CAM_ImageHeaderFields header{};
    std::string pixels;
    std::string tail;
};

TEST_F(CameraTableTest, PiecesHoldWholeRowsAndAtLeastOne) {
    ASSERT_EQ(open(kTwoEmulators), 0) << output_;
    connect_client();
    // Takes one exposure and reads its image in the order sent: the exposure's reply, the byte
    // "1", a 128-byte header, two bytes per pixel, then "2\". Nothing marks where the pixels end,
    // so width and height must match the last set-up, or the rest of the stream would be read out
    // of step.
    auto read_image = [&](int width, int height) {
        Transfer t;
        run_and_reply("CAM_EXP,1");
        EXPECT_EQ(ct_test::read_frame(client_), "A\\");
        run_and_reply("CAM_READ2,1");
        EXPECT_EQ(ct_test::read_bytes(client_, 1), "1");
        std::string h = ct_test::read_bytes(client_, 128);
        EXPECT_EQ(h.size(), 128u);
        LVCamImageHeader header;
        // Copied into a real header object, because the string's bytes carry no guarantee of its
        // alignment.
        std::memcpy(&header, h.data(), sizeof header);
        CAM_vDecodeImageHeader(header, 0, &t.header);
        t.pixels = ct_test::read_bytes(client_, static_cast<size_t>(width) * height * 2);
        t.tail = ct_test::read_bytes(client_, 2);
        return t;
    };
    struct Case {
        const char* setup;
        const char* chunk;
        int width, height;
        unsigned rows;
    };
    // The rows per piece are the chunk size divided by the row size, at least 1. A row of 64
    // pixels takes 128 bytes, so chunks of 100 and 1 byte still send one row. 32768 / (512 x 2)
    // gives 32, which leaves a last piece of 20 of the 500 rows. 1048576 / 128 gives 8192, which
    // the header reports although the image has only 48 rows.
    const Case cases[] = {
        {"CAM_SETUP,1,0.01,64,64,1,1", "CAM_SET_BTCS,100", 64, 64, 1},
        {"CAM_SETUP,1,0.01,64,64,1,1", "CAM_SET_BTCS,1", 64, 64, 1},
        {"CAM_SETUP,1,0.01,512,500,1,1", "CAM_SET_BTCS,32768", 512, 500, 32},
        {"CAM_SETUP,1,0.01,64,48,1,1", "CAM_SET_BTCS,1048576", 64, 48, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        run(c.setup);
        ASSERT_EQ(COM_Reply.status, 0) << COM_Reply.text;
        run(c.chunk);
        ASSERT_EQ(COM_Reply.status, 0);
        Transfer t = read_image(c.width, c.height);
        EXPECT_EQ(t.header.width, static_cast<unsigned>(c.width));
        EXPECT_EQ(t.header.height, static_cast<unsigned>(c.height));
        EXPECT_EQ(t.header.rowsPerPiece, c.rows);
        EXPECT_EQ(t.pixels.size(), static_cast<size_t>(c.width) * c.height * 2);
        // Reading the exact end also shows that the pieces added no bytes of their own between the
        // pixels.
        EXPECT_EQ(t.tail, "2\\");
    }
}

}  // namespace
