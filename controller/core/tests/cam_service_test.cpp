// The camera service words in process on simulated PVCAM cameras: bias
// and dark-current calibrations against the simulated truth, the bias
// stability record, the hyper trigger mode switch, the diagnostics and the
// idle loop's camera upkeep.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config_env.hpp"
#include "ct_test/pco_edge_sim.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "mc770/cam.h"
#include "mc770/cam_dark.h"
#include "mc770/cam_upkeep.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "pvcam_driver.h"

namespace {

// Drives controller command words through the real parser and dispatcher in one process, with a
// camera simulator behind the driver. A test calls open() to start the simulator, write the INI
// and open the cameras. It then calls run() for each command and reads the outcome from COM_Reply,
// output_, the INI or the simulator's request log. The later PVCAM suites are aliases of this
// fixture, while the pco.edge test at the end does its own setup. The camera table, hardware
// settings, event queues and status flags are process-wide, so what a test leaves in them reaches
// the next one unless it is reset.
class CameraBias : public ::testing::Test {
  protected:
    // `type` is the "Camera Type" of each camera, comma-separated.
    void open(const std::string& cameras, const std::string& type) {
        // The previous test's cameras and control model would otherwise still be in these globals;
        // the hyper trigger tests change cameraControlModel through a command. ASSERT_ macros
        // return from the function they stand in, so a failure in here ends open() and not the
        // calling test.
        CAM_vResetTable();
        LVCamDrvReset();
        IN_Hardware.cameraControlModel = 0;
        sim_ = std::make_unique<ct_test::PvcamSim>();
        ASSERT_TRUE(sim_->start_with(cameras, {"--instant"})) << sim_->error();
        std::string ini_text, rest = type;
        // Builds one INI section for each entry of the list, the first without a number: "41,42"
        // gives [Camera] with type 41 and [Camera 2] with type 42. An empty string gives an empty
        // INI.
        for (int n = 1; !rest.empty(); ++n) {
            const size_t comma = rest.find(',');
            ini_text += (n == 1 ? std::string("[Camera]") : "[Camera " + std::to_string(n) + "]") +
                        "\nCamera Type = " + rest.substr(0, comma) + "\n";
            // The test for npos is needed to end the loop: npos + 1 wraps to 0, so substr would
            // hand back the whole string again after the last entry.
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }
        config_test::write_ini(ini_text);
        // GoogleTest allows one active capture per stream, so both are ended before the assertion
        // below can leave the function.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int opened = CAM_iOpen();
        const std::string output =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_EQ(opened, 0) << output;
    }
    // The cameras are closed while the simulator is still there to answer, and the simulator goes
    // last. This must also work with no camera open and sim_ null: one test calls it by hand
    // before GoogleTest does, and another never calls open().
    void TearDown() override {
        testing::internal::CaptureStderr();
        CAM_iClose();
        testing::internal::GetCapturedStderr();
        LVCamDrvReset();
        CAM_vResetTable();
        sim_.reset();
    }
    // Sends one command as if it came from the network port. The reply is reset first, so text
    // found in COM_Reply belongs to this command. output_ is replaced on each call, with stdout
    // first and stderr after it. A test must have ended its own captures before calling this,
    // since the same streams are captured here.
    void run(const std::string& line) {
        COM_vResetReply();
        COM_iParseCommand((line + ";\\").c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        COM_iDispatchCommand(&COM_Command, COM_PORT_NETWORK);
        output_ = testing::internal::GetCapturedStdout();
        output_ += testing::internal::GetCapturedStderr();
    }
    // Reads numbers separated by white space and stops at the first thing that is not one, so a
    // text reply gives an empty or short vector. The tests check the size before they index.
    static std::vector<double> numbers(const std::string& text) {
        std::istringstream in(text);
        std::vector<double> out;
        for (double v; in >> v;) out.push_back(v);
        return out;
    }
    std::string ini() const {
        return ct_test::read_file(config_test::root().file("config/mc770_lv.ini"));
    }
    // Index 0 is the camera that commands address as number 1.
    LVCamDrvInfo* info() const { return CAM_Table.camera[0].cameraInfo; }

    // Created by open(), so it is null in a test that has not called it.
    std::unique_ptr<ct_test::PvcamSim> sim_;
    std::string output_;
};

TEST_F(CameraBias, FindBiasMeasuresEachBinningLevelAndSavesTheList) {
    open("camera Quantix 57\nsensor 512 512\nbits 16\nscene bias=123.5 read=6 gain=2.5\n", "4");
    run("CAM_FINDBIAS,1,3,1");
    ASSERT_EQ(COM_Reply.status, 0) << COM_Reply.text << output_;
    // One level comes back for each binning level. All three are near the same 123.5 because
    // binning does not multiply the bias, and the tolerance of 0.1 is far below the read noise of
    // 6, so a single pixel would not do as a result.
    const std::vector<double> levels = numbers(COM_Reply.text);
    ASSERT_EQ(levels.size(), 3u);
    for (double v : levels) EXPECT_NEAR(v, 123.5, 0.1);
    EXPECT_EQ(std::string(COM_Reply.text).rfind(" ", 0), 0u);
    const std::string text = ini();
    const size_t at = text.find("Bias Level 1 1 =  ");
    ASSERT_NE(at, std::string::npos) << text;
    // The key searched for is 18 characters long and ends in two spaces. Offset 17 is the second
    // of these, which lines up with the space the reply begins with, so the saved list must equal
    // the reply character for character.
    EXPECT_EQ(text.substr(at + 17, std::string(COM_Reply.text).size()), COM_Reply.text);

    // The arguments after the camera are binning, gain and speed, each counted from 1, so binning
    // 2 is levels[1]. The tolerance covers the rounding of the printed values.
    run("CAM_GETBIAS,1,2,1,1");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_NEAR(std::atof(COM_Reply.text), levels[1], 1e-4);
    CAM_Table.camera[0].biasLevel[3][2][1] = 7.0f;  // binning 4, gain 3, speed 2
    CAM_Table.camera[0].biasLevel[0][0][0] = 5.0f;
    // Zeros are below the first valid number and are answered from entry [0][0][0].
    run("CAM_GETBIAS,1,0,0,0");
    EXPECT_STREQ(COM_Reply.text, "5.000000");
    EXPECT_EQ(info()->numSpeeds, 1);
    CAM_Table.camera[0].biasLevel[3][2][0] = 9.0f;
    // Numbers past the top are answered from binning 4, gain 3, speed 1. The camera has one speed,
    // so the reply must be the 9 in [3][2][0] and not the 7 planted next to it at speed 2.
    run("CAM_GETBIAS,1,99,99,99");
    EXPECT_STREQ(COM_Reply.text, "9.000000");
}

TEST_F(CameraBias, AllSpeedsAndGainsAndTheCameraBackAtItsSetting) {
    open("camera CH300\nsensor 256 256\nspeeds 100 200 500\nmax_gain 2\nscene bias=50\n", "2");
    ASSERT_EQ(info()->numSpeeds, 3);
    ASSERT_EQ(info()->numGains, 2);
    // Speed 2 is the middle one of three, so a run that stayed at the last speed it measured would
    // show in the check at the end.
    run("CAM_SETSPEED,1,2");
    run("CAM_SETGAIN,1,2");
    // The arguments are camera 1, two binning levels, save, and all speeds and gains.
    run("CAM_FINDBIAS,1,2,1,1");
    ASSERT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    // Counts the headings, stepping one character past each hit so that the search moves on. Three
    // speeds by two gains give six lists; the binning levels share a list and do not add to the
    // count.
    size_t lists = 0;
    for (size_t at = 0; (at = output_.find("Bias Level(s) at ", at)) != std::string::npos; ++at)
        ++lists;
    EXPECT_EQ(lists, 6u) << output_;
    const std::string text = ini();
    // The INI key carries the gain first and the speed second.
    for (int s = 1; s <= 3; ++s)
        for (int g = 1; g <= 2; ++g)
            EXPECT_NE(
                text.find("Bias Level " + std::to_string(g) + " " + std::to_string(s) + " =  "),
                std::string::npos)
                << g << " " << s << "\n"
                << text;
    EXPECT_EQ(info()->currentSpeed, 2);
    EXPECT_EQ(info()->currentGain, 2);
}

TEST_F(CameraBias, RefusedMeasurementsAnswerInTheErrorForm) {
    open("camera QuantEM 512SC\nsensor 512 512\nem 1000\n", "41,42");
    ASSERT_EQ(info()->maxBinX, 2);
    // The number of binning levels is left out, which is refused as an invalid number and not
    // filled in with a default.
    run("CAM_FINDBIAS,1");
    EXPECT_NE(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "CAM_FINDBIAS: invalid number of binning levels.\n");
    EXPECT_NE(output_.find("Premature end of command.\n"), std::string::npos);
    // Three is one past the camera's maxBinX of 2; the same word with 2 is accepted below and
    // answers with two levels.
    run("CAM_SETBIAS,1,3");
    EXPECT_NE(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "CAM_SETBIAS: invalid binning level.\n");
    run("CAM_FINDBIAS");
    EXPECT_STREQ(COM_Reply.text,
                 "SYNTAX ERROR: use \"CAM_FINDBIAS,m,num_binning_levels,save_flag,all\"\n");
    run("CAM_SETBIAS,1,2");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_EQ(numbers(COM_Reply.text).size(), 2u);
}

}  // namespace

namespace {

using CameraDark = CameraBias;

TEST(DarkStatistics, HotPixelsAgainstTheirNeighbours) {
    std::vector<uint16_t> flat(20, 100);
    DarkStatistics s = CAM_sDarkStatistics(flat.data(), 20);
    EXPECT_EQ(s.mean, 100.0);
    EXPECT_EQ(s.sd, 0.0);
    EXPECT_EQ(s.mad, 0.0);
    EXPECT_EQ(s.hotPixels, 0);
    // The limit lies between 49 and 50 above the neighbours: 150 counts as hot, while 149 at index
    // 12 stays an ordinary pixel.
    flat[5] = 150;  // 50 above both neighbours: hot
    flat[12] = 149;
    s = CAM_sDarkStatistics(flat.data(), 20);
    EXPECT_EQ(s.hotPixels, 1);
    // The maximum still includes the hot pixel, although the mean does not.
    EXPECT_EQ(s.maximum, 150.0);
    // Seventeen of the twenty values enter the mean: sixteen of 100 and the 149, so 1749 / 17,
    // about 102.88. The hot 150 is among the three left out.
    EXPECT_NEAR(s.mean, (100.0 * 16 + 149) / 17, 1e-9);
}

TEST_F(CameraDark, DarkCurrentSlopesPerBinningLevelAndTheRecord) {
    ::mkdir(config_test::root().file("log").c_str(), 0755);
    ::unlink(config_test::root().file("log/dc_rate_record.txt").c_str());
    open("camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 256 256\nscene bias=100 dark=20 gain=1\n",
         "12");
    run("CAM_MEASUREDC,1,2,1");
    ASSERT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    const std::vector<double> rates = numbers(COM_Reply.text);
    ASSERT_EQ(rates.size(), 2u);
    // The scene's dark current is 20 per pixel and second. At binning 2 each read-out value sums 2
    // x 2 pixels, so its rate is 4 x 20 = 80. Both tolerances are 2 percent.
    EXPECT_NEAR(rates[0], 20.0, 0.4);
    EXPECT_NEAR(rates[1], 80.0, 1.6);
    EXPECT_NE(ini().find("DC Rate =  "), std::string::npos);
    const std::string record =
        ct_test::read_file(config_test::root().file("log/dc_rate_record.txt"));
    // Ten exposures are spread evenly from 0.001 s to 8 s. The step is 7.999 / 9 = 0.8888 s, which
    // gives 0.890 for the second and 1.779 for the third.
    for (const char* line : {"\n1  0.001 ", "\n2  0.890 ", "\n3  1.779 ", "\n10  8.000 "})
        EXPECT_NE(record.find(line), std::string::npos) << line << record;
    // The old record was removed before the run, so this one must start with the ruled line at
    // offset 0.
    EXPECT_EQ(record.rfind("-----------------------------------------------------------------"
                           "----\n",
                           0),
              0u);

    // This refusal carries no command word in the reply; the "DC Measurements: " label goes to the
    // console output.
    run("CAM_MEASUREDC,1,17");
    EXPECT_NE(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "Invalid number of binning levels.\n");
    EXPECT_NE(output_.find("DC Measurements: "), std::string::npos);
}

TEST_F(CameraDark, StabilitySamplesAndCopiesALargeRecordAside) {
    ::mkdir(config_test::root().file("log").c_str(), 0755);
    const std::string record = config_test::root().file("log/bias_stability_record.txt");
    open("camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 64 64\nscene bias=100\n", "12");
    // 5242880 is exactly 5 MiB and is still left in place; the larger size is past the limit and
    // gets copied.
    for (auto [size, copied] : {std::pair{5242880L, false}, std::pair{6000000L, true}}) {
        ::unlink((record + ".prev").c_str());
        ct_test::write_file(record, std::string(static_cast<size_t>(size), 'x'));
        run("CAM_STABILITY,1,0,1");
        EXPECT_EQ(COM_Reply.status, 0);
        EXPECT_STREQ(COM_Reply.text, "");
        struct stat st {};
        EXPECT_EQ(::stat((record + ".prev").c_str(), &st) == 0, copied) << size;
        if (copied) {
            // The copy has the size of the filler alone, so it is made before this run adds
            // anything to the record.
            EXPECT_EQ(st.st_size, size);
        }
    }
    ::unlink(record.c_str());
    // A period of 0.25 s with a pause of 0.1 s between samples. The filler record was removed
    // first, so the file holds this run's lines alone.
    run("CAM_STABILITY,1,0.25,0.1");
    // Samples numbered from 1, each at least the delay after the one before;
    // how many fit the period depends on the machine's load.
    const std::string text = ct_test::read_file(record);
    std::istringstream lines(text);
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        int index = 0;
        double seconds = 0, temperature = 0;
        char tail = 0;
        // The fourth conversion asks for one more visible character after the temperature. Lines
        // that do not fill all four, such as headings, are skipped.
        if (std::sscanf(line.c_str(), "%6d  %7lf  %6lf %c", &index, &seconds, &temperature,
                        &tail) != 4)
            continue;
        EXPECT_EQ(index, int(times.size()) + 1) << text;
        times.push_back(seconds);
    }
    ASSERT_FALSE(times.empty()) << text;
    EXPECT_LT(times[0], 0.25) << text;
    // The bound is 15 ms below the requested 0.1 s, which leaves room for the rounding of the
    // printed times.
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 0.085) << text;
    run("CAM_STABILITY,2");
    EXPECT_STREQ(COM_Reply.text, "CAM_STABILITY: invalid camera number.\n");
}

}  // namespace

namespace {

using HyperTriggerMode = CameraBias;

TEST_F(HyperTriggerMode, ArgumentsModesAndTheCameraTimedTest) {
    open("camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 1392 1040\nscene bias=100\n", "12");
    const char* usage =
        "SYNTAX ERROR: use \"CAM_SET_HTM,cam num,trigger mode,overlap mode,exposure,num "
        "images\"\n";
    const struct {
        const char* line;
        const char* text;
    } refused[] = {
        {"CAM_SET_HTM,1,1,0,0.01", usage},
        {"CAM_SET_HTM,1,1,0,0.01,20,1", usage},
        {"CAM_SET_HTM,1,x,0,0.01,20",
         "SNYTAX ERROR: provide a trigger mode for the CAM_SET_HTM command.\n"},
        {"CAM_SET_HTM,1,1,0,x,20",
         "SNYTAX ERROR: provide exposure time for the CAM_SET_HTM command.\n"},
        {"CAM_SET_HTM,5,1,0,0.01,20", "CAM_SET_HTM: invalid camera number.\n"},
    };
    // The first two lines have one argument too few and one too many; the others have the right
    // number but a bad value. Replies are compared whole, so a change of wording in the controller
    // has to be made here too.
    for (const auto& c : refused) {
        run(c.line);
        EXPECT_NE(COM_Reply.status, 0) << c.line;
        EXPECT_STREQ(COM_Reply.text, c.text) << c.line;
    }

    // Starts from 1 so that the 0 checked below must have been written by the command.
    IN_Hardware.cameraControlModel = 1;
    run("CAM_SET_HTM,1,0,0,0.01,20");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_EQ(IN_Hardware.cameraControlModel, 0);
    EXPECT_NE(output_.find("Frame rate for hyper trigger mode 0: 0.000\n"), std::string::npos);

    const size_t frames = sim_->requests("frame 1 ").size();
    run("CAM_SET_HTM,1,1,0,0.01,20");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_EQ(IN_Hardware.cameraControlModel, 1);
    EXPECT_NE(output_.find("Frame rate for hyper trigger mode 1: "), std::string::npos) << output_;
    // A sequence of 20 frames on the centred 512 x 512 area of the 1392 x 1040 sensor. Columns
    // start at (1392 - 512) / 2 = 440 and end at 440 + 511 = 951; rows start at (1040 - 512) / 2 =
    // 264 and end at 775. Binning is 1 both ways, and the last number is the exposure of 0.01 s in
    // milliseconds.
    EXPECT_EQ(sim_->last("setup_seq 1 20 "), "setup_seq 1 20 440 951 1 264 775 1 0 10");
    // The simulator's log covers the whole session, so frames are counted against the number taken
    // beforehand.
    EXPECT_EQ(sim_->requests("frame 1 ").size(), frames + 20);

    run("CAM_SET_HTM,1,1,0,0.01,0");  // no image: arms and waits for nothing
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_NE(output_.find("Frame rate for hyper trigger mode 1: 0.000\n"), std::string::npos);
    run("CAM_SET_HTM,1,1,0,0.01,-3");
    EXPECT_NE(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "CAM_SET_HTM: number of images -3 is out of range (0,1000000).\n");
    // A count of -3 forced into 16 unsigned bits would be 65533, so no sequence request may start
    // with 65. last() gives an empty string when no request matches. The next line does the same
    // for the run with zero images.
    EXPECT_EQ(sim_->last("setup_seq 1 65"), "");
    EXPECT_EQ(sim_->last("setup_seq 1 0 "), "");
    // A mode number without a timed test of its own still prints its line, with a rate of zero.
    run("CAM_SET_HTM,1,7,0,0.01,20");
    EXPECT_NE(output_.find("Frame rate for hyper trigger mode 7: 0.000\n"), std::string::npos);
}

}  // namespace

namespace {

using CameraUpkeep = CameraBias;

// The temp line is in hundredths of a degree: -3000 to 2500 is -30 C to 25 C.
const char* const kCooled =
    "camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 256 256\ntemp -3000 2500\nscene bias=100\n";

// Counts the events with this code that wait for the network reader; entries from q.count on are
// not live.
int queued(int code) {
    const COM_EventQueue& q = COM_Events[COM_STATUS_NETWORK];
    int n = 0;
    for (int i = 0; i < q.count; ++i) n += q.codes[i] == code;
    return n;
}

TEST_F(CameraUpkeep, CoolingShutsDownToTheWarmestSetPointAndRestarts) {
    open(kCooled, "12");
    // Drops what opening the camera may have queued, so that the counts start at zero and the
    // shutdown message is texts[0].
    for (auto& q : COM_Events) q = COM_EventQueue{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(CAM_iRestartCooling(), 1);  // nothing to restart at start
    EXPECT_EQ(CAM_iShutdownCooling(), 0);
    EXPECT_EQ(sim_->last("set 1 tmp_setpoint "), "set 1 tmp_setpoint 2500");
    EXPECT_EQ(queued(621), 1);
    EXPECT_STREQ(COM_Events[COM_STATUS_NETWORK].texts[0],
                 "Camera cooling has been shutdown to conserve energy.\n");
    // A second shutdown reports 1 for nothing done and queues no further event.
    EXPECT_EQ(CAM_iShutdownCooling(), 1);
    EXPECT_EQ(queued(621), 1);
    // Changed while the cooling is off, to show that the restart takes its value from the table:
    // -30.0 C reaches the camera as -3000.
    CAM_Table.camera[0].temperatureSetPoint = -30.0;
    EXPECT_EQ(CAM_iRestartCooling(), 0);
    EXPECT_EQ(sim_->last("set 1 tmp_setpoint "), "set 1 tmp_setpoint -3000");
    EXPECT_EQ(queued(622), 1);
    testing::internal::GetCapturedStdout();
}

// An uncooled PVCAM model and the emulator (type 99).
TEST_F(CameraUpkeep, UncooledCamerasQueueNoEvent) {
    for (auto [cameras, type] :
         {std::pair{"camera Quantix 57\nsensor 256 256\n", "4"}, std::pair{"", "99"}}) {
        open(cameras, type);
        ASSERT_EQ(CAM_Table.camera[0].cameraType, std::atoi(type));
        for (auto& q : COM_Events) q = COM_EventQueue{};
        // With no cooled camera the shutdown still succeeds and sets its flag, so the restart has
        // something to undo, but no set point is sent and no event is queued.
        EXPECT_EQ(CAM_iShutdownCooling(), 0) << type;
        EXPECT_EQ(CAM_Table.coolingShutDown, 1) << type;
        EXPECT_EQ(CAM_iRestartCooling(), 0) << type;
        EXPECT_EQ(CAM_Table.coolingShutDown, 0) << type;
        EXPECT_EQ(COM_Events[COM_STATUS_NETWORK].count, 0) << type;
        EXPECT_EQ(sim_->last("set 1 tmp_setpoint "), "") << type;
        // Closes this camera and its simulator before the next pass opens another. GoogleTest
        // calls TearDown once more at the end.
        TearDown();
    }
}

TEST_F(CameraUpkeep, FailingTemperatureReadIsEvent607) {
    // Repeats the steps of open(), which has no way to pass the simulator the extra --fail-tmp
    // option.
    CAM_vResetTable();
    LVCamDrvReset();
    sim_ = std::make_unique<ct_test::PvcamSim>();
    ASSERT_TRUE(sim_->start_with(kCooled, {"--instant", "--fail-tmp"})) << sim_->error();
    config_test::write_ini("[Camera]\nCamera Type = 12\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(CAM_iOpen(), 0);
    pvcam::state().retrySleepUs = 0;  // the driver's attempts without their pauses
    for (auto& q : COM_Events) q = COM_EventQueue{};
    EXPECT_EQ(CAM_iCheckTemperatures(), 1);
    // Both captures end here because run() below starts its own.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to determine temperature of camera 1 (err=1).\n"),
              std::string::npos);
    // One check queues one event, however many attempts the driver made.
    ASSERT_EQ(queued(607), 1);
    EXPECT_EQ(COM_Events[COM_STATUS_NETWORK].classes[0], 3);
    run("?");
    // In the poll's reply an event is "E", its code, its class and its text. The text keeps its
    // own newline, so the closing semicolon follows it.
    EXPECT_NE(std::string(COM_Reply.text)
                  .find("E,607,3,Unable to determine temperature of camera 1 (err=1).\n;"),
              std::string::npos)
        << COM_Reply.text;
    // The first poll took the event out of the queue.
    run("?");
    EXPECT_EQ(std::string(COM_Reply.text).find("E,607"), std::string::npos) << COM_Reply.text;
}

TEST_F(CameraUpkeep, KeypadRequestsRaiseTheirFlags) {
    // No camera is opened here; the flags alone are tested, and they are cleared first because
    // they are global.
    for (auto& r : COM_Status) r.acquireRequest = r.saveRequest = 0;
    testing::internal::CaptureStdout();
    // Each reader has its own copy of the flag, so one request must reach the network and the
    // console readers alike.
    CAM_iRequestImage();
    EXPECT_EQ(COM_Status[COM_STATUS_NETWORK].acquireRequest, 1);
    EXPECT_EQ(COM_Status[COM_STATUS_CONSOLE].acquireRequest, 1);
    CAM_iRequestImageSave();
    EXPECT_EQ(COM_Status[COM_STATUS_SECOND].saveRequest, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Image acquisition requested...\n"), std::string::npos);
    EXPECT_NE(out.find("Image save requested...\n"), std::string::npos);
    // The network reader's next poll reports both and clears them.
    run("?");
    EXPECT_NE(std::string(COM_Reply.text).find("A;"), std::string::npos) << COM_Reply.text;
    EXPECT_NE(std::string(COM_Reply.text).find("S;"), std::string::npos) << COM_Reply.text;
    run("?");
    EXPECT_EQ(std::string(COM_Reply.text).find("A;"), std::string::npos) << COM_Reply.text;
    // The poll cleared the network reader's flags; those of the other readers are still set and
    // would leak into later tests.
    for (auto& r : COM_Status) r.acquireRequest = r.saveRequest = 0;
}

TEST_F(CameraUpkeep, ResponseTestAndTestLoopPrintTheirTables) {
    open(kCooled, "12");
    // With just the camera number the test uses its own exposure range: a dark row at the shortest
    // exposure and then rows numbered up to 13, with no row 14.
    run("CAM_TEST_RESPONSE,1");
    EXPECT_NE(COM_Reply.status, 0);  // a completed run answers "!" with no text
    EXPECT_STREQ(COM_Reply.text, "");
    EXPECT_NE(output_.find("Dk      0.0010 "), std::string::npos) << output_;
    EXPECT_NE(output_.find("\n 13     0.0108 "), std::string::npos) << output_;
    EXPECT_EQ(output_.find("\n 14 "), std::string::npos) << output_;
    run("CAM_TEST_RESPONSE,9");
    EXPECT_STREQ(COM_Reply.text, "CAM_TEST_RESPONSE: 9 is an invalid camera number.\n");

    const size_t frames = sim_->requests("frame 1 ").size();
    // Without a count the loop takes ten exposures.
    run("CAM_TESTLOOP,1");
    EXPECT_STREQ(COM_Reply.text, "");
    EXPECT_EQ(sim_->requests("frame 1 ").size(), frames + 10);
    EXPECT_NE(output_.find("Done  ("), std::string::npos) << output_;
    run("CAM_TESTLOOP,3");
    EXPECT_STREQ(COM_Reply.text, "CAM_TESTLOOP: invalid camera number.\n");
}

}  // namespace

namespace {

// The settings and bad-pixel words that reach a pco.edge camera's telegrams.
TEST(CameraSettingsPcoEdge, FanNoiseFilterAndBadPixelWordsReachTheCamera) {
    // This test needs the pco.edge simulator in place of the PVCAM one, so it does the fixture's
    // reset, open and cleanup itself.
    CAM_vResetTable();
    LVCamDrvReset();
    IN_Hardware.cameraControlModel = 0;
    ::mkdir(config_test::root().file("data").c_str(), 0755);
    ct_test::PcoEdgeSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    config_test::write_ini("[Camera]\nCamera Type = 200\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int opened = CAM_iOpen();
    std::string output =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_EQ(opened, 0) << output;
    // Does what the fixture's run() does, with the console text going to the local `output`.
    auto run = [&](const std::string& line) {
        COM_vResetReply();
        COM_iParseCommand((line + ";\\").c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        COM_iDispatchCommand(&COM_Command, COM_PORT_NETWORK);
        output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    };
    // Mode 1 is the user setting and 60 the value. The simulator keeps telegrams by command code,
    // and the newest is at the back.
    run("CAM_SET_FAN,1,1,60");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text << output;
    auto fans = sim.telegrams(0x0C10);
    ASSERT_FALSE(fans.empty());
    const std::vector<int>& words = fans.back();  // mode, value, reserved
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 60);
    // A refused fan setting keeps the error status.
    run("CAM_SET_FAN,1,2,60");
    EXPECT_NE(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "Failed to set camera fan.\n");
    run("CAM_SET_FAN,1,x,60");
    EXPECT_NE(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "SNYTAX ERROR: use 0=AUTO  1=USER for CAM_SET_FAN command.\n");
    // Opening the camera may already have sent this telegram, so the test looks for exactly one
    // more.
    const size_t filters = sim.telegrams(0x1A11).size();
    run("CAM_SET_NOISEFILTERMODE,1,0");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_EQ(sim.telegrams(0x1A11).size(), filters + 1);

    // The bad-pixel words: correction mode, the working list written to the
    // camera's two defect lists, and their sizes read back.
    run("CAM_SET_BADPIXCORMODE,1,1");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text << output;
    ASSERT_FALSE(sim.telegrams(0x1F11).empty());
    EXPECT_EQ(sim.telegrams(0x1F11).back().at(0), 1);
    // The third column picks the defect list: the two pixels marked 1 go to the first list written
    // and the one marked 0 to the second. The heading line is not counted as a pixel.
    ct_test::write_file(config_test::root().file("data/bad_pixel_list.txt"),
                        "# x;y;list\n10;20;1\n30;40;1\n50;60;0\n");
    const size_t writes = sim.telegrams(0x2011).size();
    // The last argument is the action, and 0 rewrites the lists.
    run("CAM_UPDATE_BADPIXLIST,1,0");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text << output;
    auto blocks = sim.telegrams(0x2011);
    ASSERT_EQ(blocks.size(), writes + 2) << output;
    std::vector<int> totals;
    // Word 2 of each block is the total number of pixels in its list. Earlier blocks are skipped
    // by starting at `writes`.
    for (size_t i = writes; i < blocks.size(); ++i) totals.push_back(blocks[i].at(2));
    EXPECT_EQ(totals, (std::vector<int>{2, 1}));  // the top list, then the bottom one
    const size_t reads = sim.telegrams(0x2111).size();
    run("CAM_GET_BADPIXLISTINFO,1");
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text << output;
    EXPECT_GT(sim.telegrams(0x2111).size(), reads);
    run("CAM_UPDATE_BADPIXLIST,1,x");
    EXPECT_STREQ(COM_Reply.text,
                 "SNYTAX ERROR: enter 0=rewrite  1=append  2=remove for the "
                 "CAM_UPDATE_BADPIXLIST command.\n");
    // The camera is closed while `sim` is still in scope and can answer.
    testing::internal::CaptureStderr();
    CAM_iClose();
    testing::internal::GetCapturedStderr();
    LVCamDrvReset();
    CAM_vResetTable();
}

}  // namespace
