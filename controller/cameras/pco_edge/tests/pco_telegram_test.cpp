// The camera's telegram layer against the simulated camera: checksums and
// answer codes, error answers, the baud-rate search and change, broken
// answers, board bookkeeping and the multi-block defect lists.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "cpco_cl_com.h"
#include "ct_test/pco_edge_sim.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/controller.h"

namespace {

// Gives each test a private root, a simulator that is not yet running and a closed camera. The
// members are destroyed in reverse order, so the camera goes before the simulator it talks to and
// the root goes last.
class Telegrams : public ::testing::Test {
  protected:
    // The root variable and the log directory are set up before the log is opened, and trace()
    // later reads that log back.
    void SetUp() override {
        root_.setenv("mc770_lv", root_.path());
        ::mkdir(root_.file("log").c_str(), 0755);
        ASSERT_EQ(UTL_iOpenLog(), 0);
    }
    // Starting is left to the test because the options differ. A failed ASSERT in this helper ends
    // the helper only, and the test body goes on to its own check of Open_Cam.
    void start(const std::vector<std::string>& options) {
        ASSERT_TRUE(sim_.start(options)) << sim_.error();
    }
    std::string trace() const { return ct_test::read_file(UTL_sLogPath()); }

    ct_test::WorkDir root_{"tel"};
    ct_test::PcoEdgeSim sim_;
    CPco_cl_com camera_;
};

TEST_F(Telegrams, RequestGetsItsChecksumAndTheAnswerCodeCarriesBit80) {
    start({});
    ASSERT_EQ(camera_.Open_Cam(0), 0u);
    // Code and length are sent low byte first: 0x0512, then 5 for the whole telegram. The last
    // byte is left 0 for Control_Command to fill with the sum of the others, 0x12 + 0x05 + 0x05 +
    // 0x00 = 0x1C. The answer repeats the code with bit 0x80 set, 0x0512 | 0x80 = 0x0592.
    unsigned char request[5] = {0x12, 0x05, 0x05, 0x00, 0x00};
    unsigned char answer[16] = {};
    EXPECT_EQ(camera_.Control_Command(request, sizeof request, answer, 7), 0u);
    EXPECT_EQ(request[4], 0x1C);
    EXPECT_EQ(answer[0] | (answer[1] << 8), 0x0592);
    camera_.Close_Cam();
}

// Answers the sim breaks on purpose, and what the layer makes of them.
struct BrokenAnswer {
    const char* option;
    std::uint32_t expected;
};

TEST_F(Telegrams, BrokenAnswersGiveTheirCodes) {
    // Each fault is tied to code 0x0512, the telegram that PCO_ForceTrigger sends, so opening the
    // camera succeeds and just the trigger fails.
    const BrokenAnswer cases[] = {
        {"checksum:0x0512", PCO_ERR_CHECKSUM},
        {"code:0x0512", PCO_ERR_ANSWER_CODE},
        {"silence:0x0512", PCO_ERR_TRANSFER},
    };
    for (const BrokenAnswer& c : cases) {
        ct_test::PcoEdgeSim sim;
        ASSERT_TRUE(sim.start({"--fault", c.option})) << sim.error();
        CPco_cl_com camera;
        ASSERT_EQ(camera.Open_Cam(0), 0u) << c.option;
        int triggered = 0;
        EXPECT_EQ(camera.PCO_ForceTrigger(&triggered), c.expected) << c.option;
        // The link works on for the next telegram.
        std::uint32_t rate = 0;
        // A different telegram must succeed right after the fault, which shows that nothing left
        // over from the broken answer is taken for the next one.
        EXPECT_EQ(camera.PCO_GetPixelRate(&rate), 0u) << c.option;
        camera.Close_Cam();
    }
}

// With this firmware option the camera answers the setup query with an error. The layer must
// return that code to the caller unchanged and also write the telegram code and error name to the
// log.
TEST_F(Telegrams, UnsupportedTelegramGivesTheFirmwareCode) {
    start({"--firmware", "5.15"});
    ASSERT_EQ(camera_.Open_Cam(0), 0u);
    int type = 3;
    std::uint32_t words[2];
    EXPECT_EQ(camera_.PCO_GetCameraSetup(&type, words, 0), PCO_ERR_FIRMWARE_NOT_SUPPORTED);
    EXPECT_NE(trace().find("Control_Command: com 0x1110 FIRMWARE_NOT_SUPPORTED"), std::string::npos)
        << trace();
    camera_.Close_Cam();
}

TEST_F(Telegrams, BaudSearchFindsTheCameraAndRaisesItTo115200) {
    start({"--baud", "38400"});
    ASSERT_EQ(camera_.Open_Cam(0), 0u);
    EXPECT_EQ(camera_.baudrate(), 115200u);
    // The port tried 115200, 9600 and 19200 before the camera answered.
    std::vector<std::string> ports;
    // The simulator logs a line starting with "port " for each rate the port is set to; cutting
    // five characters leaves the rate itself.
    for (const auto& line : sim_.lines())
        if (line.text.rfind("port ", 0) == 0) ports.push_back(line.text.substr(5));
    // Four rates are tried in the search and one more change raises the speed, hence at least five
    // entries.
    ASSERT_GE(ports.size(), 5u);
    EXPECT_EQ(ports[0], "115200");
    EXPECT_EQ(ports[1], "9600");
    EXPECT_EQ(ports[2], "19200");
    EXPECT_EQ(ports[3], "38400");
    EXPECT_EQ(ports.back(), "115200");
    // An unsupported rate is refused without disturbing the link: the query after it still gets
    // its answer.
    EXPECT_EQ(camera_.set_baudrate(230400), PCO_ERR_BAUDRATE);
    std::uint32_t rate = 0;
    EXPECT_EQ(camera_.PCO_GetPixelRate(&rate), 0u);
    camera_.Close_Cam();
}

TEST_F(Telegrams, SilentCameraIsNotFound) {
    start({"--silent", "--baud-mask", "16"});
    EXPECT_EQ(camera_.Open_Cam(0), PCO_ERR_NO_CAMERA);
    EXPECT_NE(trace().find(
                  "scan_baud_rates: failed to find an operational baud rate (supported rates 16)"),
              std::string::npos);
    // A board that is not open can be opened again later.
    EXPECT_EQ(camera_.Close_Cam(), 0u);
}

// Which boards are in use is known across CPco_cl_com objects, so the second object is refused
// while the first holds board 0 and gets it once the first has closed. Boards 1 and 11 are refused
// because the simulator offers one port.
TEST_F(Telegrams, BoardsOpenOnceAndOnlyWhenTheyExist) {
    start({});
    ASSERT_EQ(camera_.Open_Cam(0), 0u);
    CPco_cl_com second;
    EXPECT_EQ(second.Open_Cam(0), PCO_ERR_NO_DRIVER);
    EXPECT_NE(trace().find("Open_Cam_Ext: camera is already connected"), std::string::npos);
    EXPECT_EQ(second.Open_Cam(1), PCO_ERR_NO_DRIVER);
    EXPECT_NE(trace().find("Open_Cam_Ext: board 1 reqested, only 1 ports found return NODRIVER"),
              std::string::npos);
    EXPECT_EQ(second.Open_Cam(11), PCO_ERR_NO_DRIVER);
    camera_.Close_Cam();
    EXPECT_EQ(second.Open_Cam(0), 0u);
    second.Close_Cam();
}

TEST_F(Telegrams, DefectListsTravelInBlocksOf64) {
    start({});
    ASSERT_EQ(camera_.Open_Cam(0), 0u);
    // 65 is one more than a block holds, so the write must split into a full block and a block
    // with a single entry. From word 3 on, each entry takes two words, x and then y, which puts
    // the first empty slot of block 1 at word 5.
    std::vector<PcoBadPixel> written(65);
    for (int i = 0; i < 65; ++i)
        written[static_cast<size_t>(i)] = {static_cast<std::uint16_t>(i + 1), 7};
    EXPECT_EQ(camera_.PCO_WriteBadPixelList(1, written.data(), 65), 0u);
    auto blocks = sim_.telegrams(0x2011);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0][1], 0);   // block
    EXPECT_EQ(blocks[0][2], 65);  // total count
    EXPECT_EQ(blocks[1][1], 1);
    EXPECT_EQ(blocks[1][2], 65);
    EXPECT_EQ(blocks[1][3], 65);      // the one entry of block 1
    EXPECT_EQ(blocks[1][5], 0xFFFF);  // then empty slots
    // The room for 128 entries is exactly two blocks. Entry 64 is the last real one, and the slots
    // after it come back as 0xFFFF.
    std::vector<PcoBadPixel> read(128);
    int count = 0;
    EXPECT_EQ(camera_.PCO_ReadBadPixelList(1, read.data(), &count, 128), 0u);
    EXPECT_EQ(count, 65);
    EXPECT_EQ(read[64].x, 65);
    EXPECT_EQ(read[65].x, 0xFFFF);
    EXPECT_EQ(read[127].y, 0xFFFF);
    // Room for one block takes one block, whatever the camera's count.
    std::vector<PcoBadPixel> small(65, PcoBadPixel{1, 1});
    // The limit is 64 although the array has 65 entries; the last one keeps its preset 1 and so
    // proves that nothing is written past the limit. The count still reports all 65.
    EXPECT_EQ(camera_.PCO_ReadBadPixelList(1, small.data(), &count, 64), 0u);
    EXPECT_EQ(count, 65);
    EXPECT_EQ(small[63].x, 64);
    EXPECT_EQ(small[64].x, 1);
    int number = 0, maximum = 0;
    EXPECT_EQ(camera_.PCO_GetBadPixelNum(1, &number, &maximum), 0u);
    EXPECT_EQ(number, 65);
    camera_.Close_Cam();
}

TEST_F(Telegrams, RecordingStateAlreadySetSendsOnlyTheQuery) {
    start({});
    ASSERT_EQ(camera_.Open_Cam(0), 0u);
    ASSERT_EQ(camera_.PCO_SetRecordingState(1), 0u);
    // The counts are taken after the first call, which may itself send both telegrams. The second
    // call then adds one query, 0x0514, and no set, 0x0614, because the state already matches.
    const size_t sets = sim_.telegrams(0x0614).size();
    const size_t queries = sim_.telegrams(0x0514).size();
    EXPECT_EQ(camera_.PCO_SetRecordingState(1), 0u);
    EXPECT_EQ(sim_.telegrams(0x0614).size(), sets);
    EXPECT_EQ(sim_.telegrams(0x0514).size(), queries + 1);
    camera_.Close_Cam();
}

// The queries no caller sends read back what the settings sent.
TEST_F(Telegrams, RowAndSignalTimingQueriesReadTheCameraBack) {
    start({});
    ASSERT_EQ(camera_.Open_Cam(0), 0u);
    // The row time travels as a whole number, so 12345.9 is cut to 12345 and not rounded up.
    ASSERT_EQ(camera_.PCO_SetRowTiming(1, 12345.9), 0u);
    ASSERT_EQ(camera_.PCO_SetNumRows(640, 0), 0u);
    int delay = -1;
    std::uint32_t row_time = 0, rows = 0, second = 7, timing = 0;
    EXPECT_EQ(camera_.PCO_GetRowTiming(&delay, &row_time), 0u);
    EXPECT_EQ(delay, 1);
    EXPECT_EQ(row_time, 12345u);
    EXPECT_EQ(camera_.PCO_GetNumRows(&rows, &second), 0u);
    EXPECT_EQ(rows, 640u);
    EXPECT_EQ(second, 0u);
    // The ROI corners count from 1 and are inclusive: 2304 - 257 + 1 = 2048 columns and 2104 - 57
    // + 1 = 2048 rows.
    ASSERT_EQ(camera_.PCO_SetROI(257, 57, 2304, 2104), 0u);
    int width = 0, height = 0;
    EXPECT_EQ(camera_.PCO_GetActualSize(&width, &height), 0u);
    EXPECT_EQ(width, 2048);
    EXPECT_EQ(height, 2048);
    EXPECT_EQ(camera_.PCO_RequestImage(), 0u);
    unsigned char image_timing[53] = {};
    EXPECT_EQ(camera_.PCO_GetImageTiming(image_timing, sizeof image_timing), 0u);
    // The raw answer is checked from its first byte: the code 0x1E12 with bit 0x80 set, then the
    // length of the whole telegram, which equals the array size of 53.
    EXPECT_EQ(image_timing[0] | (image_timing[1] << 8), 0x1E92);
    EXPECT_EQ(image_timing[2] | (image_timing[3] << 8), 53);
    EXPECT_EQ(camera_.PCO_GetHWSignalTiming(2, 0, &timing), 0u);
    EXPECT_EQ(timing, 1u);
    EXPECT_EQ(sim_.telegrams(0x2612).size(), 1u);
    camera_.Close_Cam();
}

TEST_F(Telegrams, UnknownSignalTimingIsReportedAndSentAllTheSame) {
    start({});
    ASSERT_EQ(camera_.Open_Cam(0), 0u);
    testing::internal::CaptureStderr();
    // A known timing value passes without a word; this call also makes the unknown one below the
    // second telegram in the list.
    EXPECT_EQ(camera_.PCO_SetHWSignalTiming(1, 0, 4), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(camera_.PCO_SetHWSignalTiming(1, 3, 7), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PCO_SetHWSignalTiming: 7 is an unknown signal timing value.\n"
              "Known values:\n"
              "  1 first line is exposing\n"
              "  2 all lines are exposing\n"
              "  3 last line is exposing\n"
              "  4 any line is exposing\n"
              "Continuing...\n");
    const auto sent = sim_.telegrams(0x2712);
    ASSERT_EQ(sent.size(), 2u);
    // Index, parameter, 32-bit timing, then zeros up to the checksum.
    EXPECT_EQ(sent[1], (std::vector<int>{1, 3, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::uint32_t timing = 0;
    EXPECT_EQ(camera_.PCO_GetHWSignalTiming(1, 0, &timing), 0u);
    EXPECT_EQ(timing, 7u);
    camera_.Close_Cam();
}

TEST_F(Telegrams, SignalTimingAnswerForAnotherSignalIsReportedAndKept) {
    // The fault makes the answer name signal 3 when signal 2 was asked for. The mismatch is
    // printed as asked/answered for signal and parameter, but the call still returns 0 and hands
    // over the timing it received.
    start({"--fault", "echo:0x2612"});
    ASSERT_EQ(camera_.Open_Cam(0), 0u);
    std::uint32_t timing = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(camera_.PCO_GetHWSignalTiming(2, 0, &timing), 0u);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "PCO_GetHWSignalTiming: com/response mismatch, 2/3 0/0\n");
    EXPECT_EQ(timing, 1u);
    camera_.Close_Cam();
}

}  // namespace
