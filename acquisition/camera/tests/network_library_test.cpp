// The camera library against a scripted loopback controller: opening with
// the information reply formats, default image, gain and speed lists,
// settings commands, exposures, streamed images, and frames that must
// leave the link in step.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "camera/lvcam.h"
#include "controller_client/pctalk.h"
#include "ct_test/work_dir.hpp"
#include "formkit/formkit.h"
#include "image_frames.hpp"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using camera_test::image_header;
using camera_test::pixel_bytes;
using link_test::ScriptedPeer;

// Runs the camera library against a controller played by a ScriptedPeer on the loopback link. The
// fixture's peer asks Controller::answer for the reply to a command, while streamed images are
// pushed unasked. Tests script `infos`, `refused` and `answers`, call the LVCam functions, then
// compare results, the published CamInfo, captured messages and the frames the peer recorded. A
// test calls open() first, then configure() before exposing or reading, since both need the camera
// entry and the buffer. Cases that need a new controller restart the fixture with TearDown() and
// SetUp(), and many tests end with one more exchange to show that no stray bytes are left on the
// link.
std::string without_semicolon(std::string frame) {
    if (!frame.empty() && frame.back() == ';') frame.pop_back();
    return frame;
}

// A format-2/3 information reply as the controller writes it.
std::string info_reply(int format, int columns, int rows, int transfer = 2,
                       const std::string& lists =
                           ",2,1.000000,4.000000,2,1000.000000,"
                           "5000.000000,-20.000000,1") {
    char text[512];
    std::snprintf(text, sizeof text,
                  "%d,%d,%d,4,4,2,14,%d,6.450000,6.450000,0.001000,120.000000,-60.000000,"
                  "60.000000,\"CoolCam\",\"ICX285\"",
                  format, columns, rows, transfer);
    // Only format 3 carries the lists, so a format 2 reply ends at the chip name. `lists` must
    // bring its own leading comma; the default announces two gains, two speeds, a set point of -20
    // and an adjustable temperature.
    return text + (format == 3 ? lists : std::string());
}

// The step of 257 is 0x0101, so both bytes change from pixel to pixel and a swapped or shifted
// byte shows up. From 300 the values run 300, 557, 814, ...; the cast wraps them at 65536.
std::vector<uint16_t> ramp(int count, uint16_t first) {
    std::vector<uint16_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) v[size_t(i)] = uint16_t(first + 257 * i);
    return v;
}

// "1", header, pixels, "2": one image of the stream.
std::string frame(int nx, int ny, uint16_t first, bool big_endian, uint32_t count = 7,
                  uint16_t scale = 3) {
    // The tests rely on these header values: the photosensor reading is count times scale, 7 * 3 =
    // 21 by default, and 1000 s with 250000000 ns gives the time stamp 1000.25.
    return "1" + image_header(nx, ny, count, scale, 1000, 250000000, big_endian) +
           pixel_bytes(ramp(nx * ny, first), big_endian) + "2";
}

// A controller with one or more cameras; CAM_GETINFO refuses the formats
// in `refused`. Other commands answer from `answers` (by the command
// without ";"), else with an empty success.
struct Controller {
    int cameras = 1;
    std::set<int> refused;
    std::vector<std::string> infos = {info_reply(3, 1392, 1040)};
    std::string format1 = "1392,1040,4,4,2,14,2";
    std::map<std::string, std::string> answers;
    std::mutex mutex;

    std::string answer(const std::string& raw) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string command = without_semicolon(raw);
        // Scripted answers are looked up first, so a test can override the built-in replies too,
        // CAM_GETNUM included. The key must match the whole command, with its numbers printed as
        // the library prints them.
        if (auto found = answers.find(command); found != answers.end()) return found->second;
        if (command == "CAM_GETNUM") return std::to_string(cameras);
        int camera = 0, format = 0;
        if (std::sscanf(command.c_str(), "CAM_GETINFO,%d,%d", &camera, &format) == 2) {
            if (refused.count(format)) return "!CAM_GETINFO: format refused.\n";
            if (format == 1) return format1;
            // Cameras past the end of `infos` get its last entry: with one entry, camera 2 gives
            // min(2, 1) - 1 = 0. The list must not be empty and camera numbers start at 1.
            return infos[size_t(std::min<int>(camera, int(infos.size())) - 1)];
        }
        return std::string();
    }
};

// Gives each test a connected link and a library in its reset state. SetUp and TearDown are also
// called in the middle of tests, so each must leave things ready for the other.
class NetworkCamera : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        vLVCamReset();
        // The start wait and the event pump are library-wide settings that a test may have
        // changed, so they are put back before each connection.
        vLVCamSetStreamStartWait(0.0, 0);
        vLVCamSetEventPump(nullptr);
        // The peer has to exist before connect_to, which needs its port. Its callback refers to
        // controller_, so replies follow whatever the test has scripted by the time a command
        // arrives.
        peer_ = std::make_unique<ScriptedPeer>(
            [this](const std::string& f) { return controller_.answer(f); });
        connect_to(peer_->port());
    }
    void TearDown() override {
        // The camera is closed while the peer is still there to answer; only then are the library
        // reset, the waiting lock dropped and the peer destroyed.
        LVCamClose(1, &buffer_);
        vLVCamReset();
        vSetWaitingLock(0);
        peer_.reset();
        LinkFixture::TearDown();
    }
    // The count starts at -1, a value no reply gives here, so a test can tell a count of 0 written
    // by LVCamOpen from one left untouched. What LVCamOpen prints is kept in errors_ for exact
    // comparison or for failure messages.
    int open() {
        testing::internal::CaptureStderr();
        int count = -1;
        int result = LVCamOpen(&count);
        errors_ = testing::internal::GetCapturedStderr();
        count_ = count;
        return result;
    }
    // Pass the number of frames recorded before an action to get just the commands that action
    // sent; 0 gives the whole session.
    std::vector<std::string> frames_from(size_t first) const {
        std::vector<std::string> all = peer_->frames();
        std::vector<std::string> out;
        for (size_t i = first; i < all.size(); i++) out.push_back(without_semicolon(all[i]));
        return out;
    }
    std::vector<std::string> getinfo_frames() const {
        std::vector<std::string> out;
        for (const std::string& f : frames_from(0))
            if (f.rfind("CAM_GETINFO", 0) == 0) out.push_back(f);
        return out;
    }
    // Camera numbers start at 1 and the table at 0. Valid only after a successful open().
    CamInfo& camera(int n) { return *gsLVCamInfo[n - 1]; }
    // An exchange after the one under test works: the link is in step.
    void expect_link_in_step() {
        controller_.answers["CAM_GETTEMP,1"] = "-12.500000 -20.000000";
        float temperature = 0;
        EXPECT_EQ(LVCamGetTemp(1, &temperature), 0);
        EXPECT_FLOAT_EQ(temperature, -12.5f);
    }
    // The exposure of 0.05 s is what makes later commands read "CAM_EXP2,1,0.050000,1", the key
    // under which tests script the reply. Changing it here breaks those keys.
    void configure(int nx, int ny) {
        testing::internal::CaptureStderr();
        // The capture is ended once on either path: a failure takes the text into its message and
        // returns from this helper, a success drops it on the next line.
        ASSERT_EQ(LVCamConfig(1, &buffer_, nx, ny, 0, 0, 0.05f, 1, 1, CENTRAL_CCD_ROI), 0)
            << testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStderr();
    }
    // The image is sized from camera 1's present geometry and zeroed first, so pixels of an
    // earlier read can't pass for new ones. The result is returned unchecked because many callers
    // expect a failure.
    int read_next(std::vector<uint16_t>* image) {
        image->assign(size_t(camera(1).nx) * camera(1).ny, 0);
        float max = 0, min = 0, mean = 0;
        double photosensor = 0, stamp = 0;
        return LVCamReadNext(1, &buffer_, image->data(), &max, &min, &mean, 100.0f, &photosensor,
                             &stamp, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr);
    }

    Controller controller_;
    std::unique_ptr<ScriptedPeer> peer_;
    uint16_t* buffer_ = nullptr;
    std::string errors_;
    int count_ = -1;
};

// One opening: the formats the controller refuses, LVCamOpen's result, and the exact information
// requests expected, in order.
struct FallbackCase {
    std::set<int> refused;
    int result;
    std::vector<std::string> asked;
};

// The formats are tried from 3 down to 1, stopping at the first one accepted. Refusing 3 and 2
// therefore yields three requests and a success, and refusing all three yields the same requests
// and a failure.
TEST_F(NetworkCamera, InformationFormatFallsBackFromThreeToOne) {
    const FallbackCase cases[] = {
        {{}, 0, {"CAM_GETINFO,1,3"}},
        {{3}, 0, {"CAM_GETINFO,1,3", "CAM_GETINFO,1,2"}},
        {{3, 2}, 0, {"CAM_GETINFO,1,3", "CAM_GETINFO,1,2", "CAM_GETINFO,1,1"}},
        {{3, 2, 1}, 1, {"CAM_GETINFO,1,3", "CAM_GETINFO,1,2", "CAM_GETINFO,1,1"}},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.asked.size());
        TearDown();
        SetUp();
        controller_.refused = c.refused;
        controller_.infos = {info_reply(3, 1392, 1040), info_reply(2, 1392, 1040)};
        // The controller picks an entry of `infos` by camera, not by the format asked for, so the
        // entry itself must be a format 2 reply once 3 is refused. Format 1 has its own string.
        if (c.refused.count(3)) controller_.infos = {info_reply(2, 1392, 1040)};
        EXPECT_EQ(open(), c.result) << errors_;
        EXPECT_EQ(getinfo_frames(), c.asked);
        if (c.result != 0) {
            EXPECT_EQ(errors_,
                      "LVCamOpen: unable to get camera information. No response format.\n");
            continue;
        }
        EXPECT_EQ(count_, 1);
        EXPECT_EQ(camera(1).max_columns, 1392);
        EXPECT_EQ(camera(1).max_rows, 1040);
        EXPECT_EQ(camera(1).bits_per_pixel, 14);
        // Format 1 carries no names: the defaults stay.
        const bool named = !c.refused.count(2);
        EXPECT_STREQ(camera(1).type_name, named ? "CoolCam" : "Network");
        EXPECT_STREQ(camera(1).chip_name, named ? "ICX285" : "CCD");
    }
}

// Camera 1 costs two requests, 3 refused and 2 accepted; camera 2 is asked for format 2 straight
// away. The index field counts from 0, so camera 2 has index 1.
TEST_F(NetworkCamera, SecondCameraStartsWithTheFormatThatWorked) {
    controller_.cameras = 2;
    controller_.refused = {3};
    controller_.infos = {info_reply(2, 2048, 2048), info_reply(2, 1392, 1040)};
    ASSERT_EQ(open(), 0) << errors_;
    EXPECT_EQ(getinfo_frames(),
              (std::vector<std::string>{"CAM_GETINFO,1,3", "CAM_GETINFO,1,2", "CAM_GETINFO,2,2"}));
    EXPECT_EQ(count_, 2);
    EXPECT_EQ(giNumberLVCams, 2);
    EXPECT_EQ(camera(2).index, 1);
    EXPECT_STREQ(camera(2).type_name, "CoolCam");
    EXPECT_STREQ(camera(2).chip_name, "ICX285");
}

// Each expected size is the largest power of two whose double is still below the shorter side. For
// 1040 rows 512 fits, as 1024 < 1040; for 2048 it is 512 too, since twice 1024 is not below 2048;
// for 60 rows it is 16.
TEST_F(NetworkCamera, DefaultImageIsTheLargestSquareWellInsideTheChip) {
    struct Case {
        int columns, rows, size;
    };
    for (Case c : {Case{1392, 1040, 512}, Case{2048, 2048, 512}, Case{4000, 4000, 1024},
                   Case{100, 60, 16}}) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        TearDown();
        SetUp();
        controller_.infos = {info_reply(3, c.columns, c.rows)};
        ASSERT_EQ(open(), 0) << errors_;
        const CamInfo& cam = camera(1);
        EXPECT_EQ(cam.nx, c.size);
        EXPECT_EQ(cam.ny, c.size);
        EXPECT_EQ(cam.roi_type, CENTRAL_CCD_ROI);
        // The origin counts from 1 and centres the square: for 1392 columns, 696 + 1 - 256 = 441.
        EXPECT_EQ(cam.origin_x, c.columns / 2 + 1 - c.size / 2);
        EXPECT_EQ(cam.speed_index, 1);
        EXPECT_EQ(cam.gain_index, 1);
        EXPECT_EQ(cam.binning_method[0], 0);
        EXPECT_EQ(cam.binning_method[1], 2);
        EXPECT_EQ(cam.binning_method[2], 1);
        // The last command of the opening tells the controller the same three binning methods, 0,
        // 2 and 1, that the entry holds.
        EXPECT_EQ(frames_from(0).back(), "CAM_SETBINMETHOD,1,0,2,1");
    }
}

// The reply announces 40 gains and 15 speeds, of which 32 and 12 are kept. The surplus values must
// still be read past: otherwise the set point of -25 and the adjustable flag behind the lists
// would come from the wrong fields.
TEST_F(NetworkCamera, GainAndSpeedListsAreCutToTheirRoom) {
    std::string lists = ",40";
    for (int g = 1; g <= 40; g++) lists += "," + std::to_string(g) + ".500000";
    lists += ",15";
    for (int s = 1; s <= 15; s++) lists += "," + std::to_string(s * 100) + ".000000";
    lists += ",-25.000000,0";
    controller_.infos = {info_reply(3, 1392, 1040, 2, lists)};
    ASSERT_EQ(open(), 0) << errors_;
    const CamInfo& cam = camera(1);
    EXPECT_EQ(cam.number_of_gains, 32);
    EXPECT_FLOAT_EQ(cam.gains[0], 1.5f);
    EXPECT_FLOAT_EQ(cam.gains[31], 32.5f);
    EXPECT_EQ(cam.number_of_speeds, 12);
    EXPECT_EQ(cam.speeds[0], 100);
    EXPECT_EQ(cam.speeds[11], 1200);
    EXPECT_FLOAT_EQ(cam.temperature_set_point, -25.0f);
    EXPECT_EQ(cam.temperature_adjustable, 0);
    EXPECT_FLOAT_EQ(cam.pixel_size_x, 6.45f);
    EXPECT_FLOAT_EQ(cam.min_exposure, 0.001f);
    EXPECT_FLOAT_EQ(cam.read_noise, -1.0f);
}

TEST_F(NetworkCamera, ShortListsTakeTheirDefaults) {
    // Two gains announced, one given; no speed count.
    controller_.infos = {info_reply(3, 1392, 1040, 2, ",2,3.000000")};
    // The announced count of 2 stands even though one value is absent: the missing gain becomes
    // 1.0. With no speed count at all the camera gets a single speed of 1000.
    ASSERT_EQ(open(), 0) << errors_;
    const CamInfo& cam = camera(1);
    EXPECT_EQ(cam.number_of_gains, 2);
    EXPECT_FLOAT_EQ(cam.gains[0], 3.0f);
    EXPECT_FLOAT_EQ(cam.gains[1], 1.0f);
    EXPECT_EQ(cam.number_of_speeds, 1);
    EXPECT_EQ(cam.speeds[0], 1000);
    // A format-2 reply has no lists: one gain of 1.0.
    TearDown();
    SetUp();
    controller_.infos = {info_reply(2, 1392, 1040)};
    ASSERT_EQ(open(), 0) << errors_;
    EXPECT_EQ(camera(1).number_of_gains, 1);
    EXPECT_FLOAT_EQ(camera(1).gains[0], 1.0f);
}

TEST_F(NetworkCamera, UnusableOpeningReplies) {
    struct Case {
        int cameras;
        std::string info;
        std::string message;
    };
    // The first rows break the opening one stage at a time: no cameras, an unknown format number,
    // a reply cut short, an empty reply, no rows. The rest are complete replies spoiled only in
    // the values the message names, so each shows that its own check fires.
    const Case cases[] = {
        {0, "", "LVCamOpen: no available cameras.\n"},
        {1, "5,1,1", "LVCamOpen: invalid response format (5).\n"},
        {1, "3,1392,1040,4", "LVCamOpen: invalid response from network camera (3).\n"},
        {1, "", "LVCamOpen: unable to get camera information. Invalid response format (1).\n"},
        {1, info_reply(3, 1392, 0), "LVCamOpen: camera reported invalid rows/columns: 0/1392\n"},
        // Pixel sizes that would size the transfers wrongly, binning and
        // exposure limits that offer nothing sound.
        {1, "3,1392,1040,4,4,-1,14,2,6.45,6.45,0.001,120,-60,60,\"C\",\"I\"",
         "LVCamOpen: camera reported invalid values: -1 bytes and 14 bits per pixel, binning "
         "4x4, exposures 0.001 to 120 s\n"},
        {1, "3,1392,1040,4,4,8,14,2,6.45,6.45,0.001,120,-60,60,\"C\",\"I\"",
         "LVCamOpen: camera reported invalid values: 8 bytes and 14 bits per pixel, binning "
         "4x4, exposures 0.001 to 120 s\n"},
        {1, "3,1392,1040,4,4,2,40,2,6.45,6.45,0.001,120,-60,60,\"C\",\"I\"",
         "LVCamOpen: camera reported invalid values: 2 bytes and 40 bits per pixel, binning "
         "4x4, exposures 0.001 to 120 s\n"},
        {1, "3,1392,1040,0,4,2,14,2,6.45,6.45,0.001,120,-60,60,\"C\",\"I\"",
         "LVCamOpen: camera reported invalid values: 2 bytes and 14 bits per pixel, binning "
         "0x4, exposures 0.001 to 120 s\n"},
        {1, "3,1392,1040,4,4,2,14,2,6.45,6.45,nan,120,-60,60,\"C\",\"I\"",
         "LVCamOpen: camera reported invalid values: 2 bytes and 14 bits per pixel, binning "
         "4x4, exposures nan to 120 s\n"},
        {1, "3,1392,1040,4,4,2,14,2,6.45,6.45,5,1,-60,60,\"C\",\"I\"",
         "LVCamOpen: camera reported invalid values: 2 bytes and 14 bits per pixel, binning "
         "4x4, exposures 5 to 1 s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh connection per row keeps the state of one failed opening out of the next.
        TearDown();
        SetUp();
        controller_.cameras = c.cameras;
        controller_.infos = {c.info};
        EXPECT_EQ(open(), 1);
        EXPECT_EQ(errors_, c.message);
    }
    // No number at all in the count reply.
    TearDown();
    SetUp();
    controller_.cameras = 1;
    controller_.infos = {info_reply(3, 1392, 1040)};
    // An empty reply must count as zero cameras: the count is written as 0 rather than left at -1,
    // and no camera is asked for its information.
    controller_.answers["CAM_GETNUM"] = "";
    EXPECT_EQ(open(), 1);
    EXPECT_EQ(count_, 0);
    EXPECT_TRUE(getinfo_frames().empty());
}

// Numbers start at 1, so with two entries 3 and 0 are both out of range. Such a call still returns
// 0; what shows the refusal is the message, the missing command and the unchanged index.
TEST_F(NetworkCamera, SpeedAndGainNumbersOutsideTheListsSendNothing) {
    ASSERT_EQ(open(), 0) << errors_;  // 2 gains, 2 speeds
    const size_t before = peer_->frames().size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamSetSpeed(1, 2), 0);
    EXPECT_EQ(LVCamSetSpeed(1, 3), 0);
    EXPECT_EQ(LVCamSetGain(1, 2), 0);
    EXPECT_EQ(LVCamSetGain(1, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamSetSpeed: invalid speed number (3) for camera 1.\n"
              "LVCamSetGain: invalid gain number (0) for camera 1.\n");
    EXPECT_EQ(frames_from(before),
              (std::vector<std::string>{"CAM_SETSPEED,1,2", "CAM_SETGAIN,1,2"}));
    EXPECT_EQ(camera(1).speed_index, 2);
    EXPECT_EQ(camera(1).gain_index, 2);

    // A camera with one gain is left alone.
    camera(1).number_of_gains = 1;
    EXPECT_EQ(LVCamSetGain(1, 1), 0);
    // The two accepted commands above account for the + 2; the last call added none.
    EXPECT_EQ(peer_->frames().size(), before + 2);
}

struct ByteOrderCase {
    int transfer;  // the information reply's transfer code
    bool big_endian;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter,
// in place of a dump of the struct's bytes.
void PrintTo(const ByteOrderCase& c, std::ostream* os) {
    *os << "transfer code " << c.transfer;
}

class ByteOrder : public NetworkCamera, public ::testing::WithParamInterface<ByteOrderCase> {};

// Follows one image from the exposure command to the caller's array in both byte orders. The
// expected pixels are the same ramp each time, so big-endian data must have been swapped on the
// way.
TEST_P(ByteOrder, ExposureBringsTheImageAndItsHeader) {
    const ByteOrderCase c = GetParam();
    controller_.infos = {info_reply(3, 1392, 1040, c.transfer)};
    ASSERT_EQ(open(), 0) << errors_;
    configure(4, 3);
    // The last field of CAM_SETUP follows the transfer code of the information reply: 1 for
    // big-endian pixels, 0 for little-endian.
    EXPECT_EQ(frames_from(0).back(),
              "CAM_SETUP,1,0.050000,4,3,1,1," + std::string(c.big_endian ? "1" : "0"));
    controller_.answers["CAM_EXP2,1,0.050000,1"] = "AB";
    // Count 4000 and scale 25 give the photosensor reading of 100000 checked below.
    controller_.answers["CAM_READ2,1"] = frame(4, 3, 300, c.big_endian, 4000, 25);
    vSetWaitingLock(1);
    ASSERT_EQ(LVCamExpose(1, &buffer_, 0), 0);
    EXPECT_EQ(giWaitingLock, 1);  // success leaves the lock to the caller
    EXPECT_DOUBLE_EQ(gdLVCamPhotosensor, 100000.0);
    EXPECT_DOUBLE_EQ(gdLVCamTimeStamp, 1000.25);

    std::vector<uint16_t> image(12);
    float max = 0, min = 0, mean = 0;
    double photosensor = 0, stamp = 0;
    ASSERT_EQ(LVCamRead(1, &buffer_, image.data(), &max, &min, &mean, 100.0f, &photosensor, &stamp,
                        nullptr, nullptr, 0, nullptr, 0, 1, 0, nullptr),
              0);
    EXPECT_EQ(image, ramp(12, 300));
    EXPECT_FLOAT_EQ(min, 300.0f);
    EXPECT_DOUBLE_EQ(photosensor, 100000.0);
    EXPECT_DOUBLE_EQ(stamp, 1000.25);
    expect_link_in_step();
}

TEST_P(ByteOrder, StreamedImagesFollowEachOther) {
    const ByteOrderCase c = GetParam();
    controller_.infos = {info_reply(3, 1392, 1040, c.transfer)};
    ASSERT_EQ(open(), 0) << errors_;
    configure(4, 4);
    // Both frames are sent at once, so the first read must stop exactly at the end of its frame.
    // One byte too many or too few would spoil the second image.
    peer_->push(frame(4, 4, 10, c.big_endian) + frame(4, 4, 20, c.big_endian));
    std::vector<uint16_t> image;
    ASSERT_EQ(read_next(&image), 0);
    EXPECT_EQ(image, ramp(16, 10));
    ASSERT_EQ(read_next(&image), 0);
    EXPECT_EQ(image, ramp(16, 20));
    EXPECT_EQ(LVCamStreamFault(), LVCAM_STREAM_OK);
    EXPECT_DOUBLE_EQ(gdLVCamPhotosensor, 21.0);
}

// With the read-ahead the images come out as from the link, and nothing
// past the announced count is taken.
TEST_P(ByteOrder, ReadAheadHandsOutTheStreamUnchanged) {
    const ByteOrderCase c = GetParam();
    controller_.infos = {info_reply(3, 1392, 1040, c.transfer)};
    ASSERT_EQ(open(), 0) << errors_;
    configure(4, 4);
    peer_->push(frame(4, 4, 10, c.big_endian) + frame(4, 4, 20, c.big_endian, 9) +
                frame(4, 4, 30, c.big_endian, 11) + frame(4, 4, 40, c.big_endian) + "E\\");
    // Four frames and two loose bytes are waiting, but only three images are announced. The
    // read-ahead may take no more than those.
    ASSERT_EQ(LVCamStreamBegin(1, &buffer_, 3), 0);
    std::vector<uint16_t> image;
    const uint16_t firsts[] = {10, 20, 30};
    // These are 7 * 3, 9 * 3 and 11 * 3. Distinct counts show that each image comes with its own
    // header, not with that of a later frame already read ahead.
    const double sensors[] = {21.0, 27.0, 33.0};
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        ASSERT_EQ(read_next(&image), 0);
        EXPECT_EQ(image, ramp(16, firsts[n]));
        EXPECT_EQ(LVCamStreamFault(), LVCAM_STREAM_OK);
        EXPECT_DOUBLE_EQ(gdLVCamPhotosensor, sensors[n]);
        EXPECT_DOUBLE_EQ(gdLVCamTimeStamp, 1000.25);
    }
    // The fourth image is the caller's to read from the link.
    ASSERT_EQ(read_next(&image), 0);
    EXPECT_EQ(image, ramp(16, 40));
    LVCamStreamEnd();
    char end[2] = {};
    // Receiving exactly "E" and a backslash shows that neither the read-ahead nor its end
    // swallowed bytes behind the fourth image.
    ASSERT_EQ(iPCRecvData(end, 2, 5.0), 2);
    EXPECT_EQ(std::string(end, 2), "E\\");
}

INSTANTIATE_TEST_SUITE_P(Transfers, ByteOrder,
                         ::testing::Values(ByteOrderCase{2, false}, ByteOrderCase{1, true}),
                         [](const auto& info) {
                             // The names become part of the test names, which have to be unique
                             // and may not contain spaces.
                             return info.param.big_endian ? "BigEndian" : "LittleEndian";
                         });

TEST_F(NetworkCamera, RefusedExposureShowsTheControllersTextAndReleasesTheLock) {
    ASSERT_EQ(open(), 0) << errors_;
    configure(4, 4);
    controller_.answers["CAM_EXP2,1,0.050000,1"] = "!CAM_EXP: camera 1 is busy (w119a).";
    // The lock is taken beforehand so that its release can be seen: a failed exposure drops it,
    // while a successful one leaves it set.
    vSetWaitingLock(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamExpose(1, &buffer_, 0), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_NE(out.find("LVCamExpose: trigger error message CAM_EXP: camera 1 is busy (w119a).\n"),
              std::string::npos)
        << out;
    // Without a display the error goes to the error output and the log; the
    // log folder is fixed at its first use, which an earlier test of the
    // same process may have made under a home that is gone.
    EXPECT_NE(errors.find("CAM_EXP: camera 1 is busy (w119a).\n"), std::string::npos) << errors;
    const std::string log_dir = WMGetLogDirName();
    struct stat st {};
    // The log is only checked if its folder still exists.
    if (stat(log_dir.c_str(), &st) == 0) {
        const std::string log = ct_test::read_file(log_dir + "/celestorlog.txt");
        EXPECT_NE(log.find("WMConfirmError: CAM_EXP: camera 1 is busy (w119a)."), std::string::npos)
            << log;
    }
    expect_link_in_step();
}

// A set-up the controller refuses is shown, and the camera keeps the
// geometry and buffer it has at the controller.
TEST_F(NetworkCamera, RefusedSetUpKeepsTheGeometryAndBuffer) {
    ASSERT_EQ(open(), 0) << errors_;
    configure(4, 4);
    // Kept to show that a refused set-up neither frees nor replaces the buffer.
    const uint16_t* const sized = buffer_;
    // The key is the complete set-up command, including binning 2 by 2 and the little-endian flag.
    // If it did not match, the controller would answer with an empty success and nothing would be
    // refused.
    controller_.answers["CAM_SETUP,1,0.050000,8,6,2,2,0"] = "!CAM_SETUP: 8x6 binned 2 refused.";
    link_test::ui().errors.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamConfig(1, &buffer_, 8, 6, 0, 0, 0.05f, 2, 2, CENTRAL_CCD_ROI), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(frames_from(0).back(), "CAM_SETUP,1,0.050000,8,6,2,2,0");
    ASSERT_EQ(link_test::ui().errors.size(), 1u);
    EXPECT_NE(link_test::ui().errors[0].find("CAM_SETUP: 8x6 binned 2 refused."), std::string::npos)
        << link_test::ui().errors[0];
    // The refused 8 by 6 geometry must not reach the entry. If it did, the next image, still 4 by
    // 4 at the controller, would be read with the wrong size.
    EXPECT_EQ(camera(1).nx, 4);
    EXPECT_EQ(camera(1).ny, 4);
    EXPECT_EQ(camera(1).bin_x, 1);
    EXPECT_EQ(buffer_, sized);
    // Images still come at the size the controller has.
    controller_.answers["CAM_EXP2,1,0.050000,1"] = "AB";
    controller_.answers["CAM_READ2,1"] = frame(4, 4, 100, false);
    ASSERT_EQ(LVCamExpose(1, &buffer_, 0), 0);
    std::vector<uint16_t> image(16);
    float max = 0, min = 0, mean = 0;
    double photosensor = 0, stamp = 0;
    ASSERT_EQ(LVCamRead(1, &buffer_, image.data(), &max, &min, &mean, 100.0f, &photosensor, &stamp,
                        nullptr, nullptr, 0, nullptr, 0, 1, 0, nullptr),
              0);
    EXPECT_EQ(image, ramp(16, 100));
    vSetWaitingLock(0);
    expect_link_in_step();
}

// What the work left for the next exposure saw of the link.
struct ExposureWork {
    int runs = 0;
    int command = 0;  // iPCCommand's result inside the work
    int busy = 0;
};
// The work is a lambda without captures, so it reports through this global. The test clears it
// before use.
ExposureWork g_work;

TEST_F(NetworkCamera, WorkLeftForTheNextExposureRunsOnceWhileItRuns) {
    ASSERT_EQ(open(), 0) << errors_;
    configure(2, 2);
    g_work = {};
    vLVCamRunDuringNextExposure([] {
        g_work.runs++;
        g_work.busy = iPCIsBusy();
        // The command is tried from inside the work to record how the link answers in the middle
        // of an exposure. The -1 expected below, and the absence of GETXYZ from the recorded
        // frames, show that nothing was sent.
        g_work.command = iPCCommand("GETXYZ", nullptr, 0);
    });
    // A refused exposure never began: the work waits for the next.
    controller_.answers["CAM_EXP2,1,0.050000,1"] = "!CAM_EXP: camera 1 is busy (w119a).";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamExpose(1, &buffer_, 0), 1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_work.runs, 0);

    controller_.answers["CAM_EXP2,1,0.050000,1"] = "AB";
    controller_.answers["CAM_READ2,1"] = frame(2, 2, 5, false);
    // Taken after the refused attempt, so the list below covers the successful exposure alone.
    const size_t before = peer_->frames().size();
    ASSERT_EQ(LVCamExpose(1, &buffer_, 0), 0);
    EXPECT_EQ(g_work.runs, 1);
    // Inside the exposure's exchange the link refuses commands, so none
    // goes between the controller's "A" and "B"; afterwards it is free.
    EXPECT_EQ(g_work.busy, 1);
    EXPECT_EQ(g_work.command, -1);
    EXPECT_EQ(iPCIsBusy(), 0);
    EXPECT_EQ(frames_from(before),
              (std::vector<std::string>{"CAM_EXP2,1,0.050000,1", "CAM_READ2,1"}));
    EXPECT_EQ(std::vector<uint16_t>(buffer_, buffer_ + 4), ramp(4, 5));

    // Once only; and work taken now runs at once.
    ASSERT_EQ(LVCamExpose(1, &buffer_, 0), 0);
    EXPECT_EQ(g_work.runs, 1);
    vLVCamRunDuringNextExposure([] { g_work.runs++; });
    // The first call runs the waiting work and the second finds none, which brings the runs from 1
    // to 2 and not to 3.
    vLVCamRunExposureWork();
    vLVCamRunExposureWork();
    EXPECT_EQ(g_work.runs, 2);
    expect_link_in_step();
}

TEST_F(NetworkCamera, DarkExposureRestoresExposureAndLightFlag) {
    ASSERT_EQ(open(), 0) << errors_;
    configure(2, 2);
    controller_.answers["CAM_EXP2,1,0.080000,0"] = "!CAM_EXP: dark refused.";
    vSetWaitingLock(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The dark is asked for 0.08 s with the shutter flag 0, and it is refused. The failure path
    // too must put back 0.05 s and flag 1, as the next exposure command shows.
    EXPECT_EQ(LVCamDark(1, &buffer_, 2, 0.08f), 1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    controller_.answers["CAM_EXP2,1,0.050000,1"] = "AB";
    controller_.answers["CAM_READ2,1"] = frame(2, 2, 5, false);
    EXPECT_EQ(LVCamExpose(1, &buffer_, 0), 0);
    const std::vector<std::string> sent = frames_from(0);
    ASSERT_GE(sent.size(), 3u);
    // The last frame is CAM_READ2, so the light exposure is second from the end and the dark
    // third. That they are neighbours also shows that the refused dark was not followed by a read.
    EXPECT_EQ(sent[sent.size() - 3], "CAM_EXP2,1,0.080000,0");
    EXPECT_EQ(sent[sent.size() - 2], "CAM_EXP2,1,0.050000,1");
}

TEST_F(NetworkCamera, OversizeExposureImageIsDiscardedAndTheLinkStaysInStep) {
    ASSERT_EQ(open(), 0) << errors_;
    configure(4, 4);  // a 32-byte buffer
    // Marks the last pixel that fits. It must be overwritten by the sixteenth value of the ramp, 1
    // + 15 * 257 = 3856, so the buffer is filled to its end.
    buffer_[15] = 0xBEEF;
    controller_.answers["CAM_EXP2,1,0.050000,1"] = "AB";
    // An 8 by 8 image has 128 bytes, four times the buffer. The remaining 96 bytes must be read
    // and dropped, or they would be taken for the reply to the next command.
    controller_.answers["CAM_READ2,1"] = frame(8, 8, 1, false);
    vSetWaitingLock(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamExpose(1, &buffer_, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCam: image of 128 bytes does not fit the 32 byte camera buffer.\n");
    EXPECT_EQ(giWaitingLock, 0);
    // What was stored is the start of the image, no more.
    EXPECT_EQ(std::vector<uint16_t>(buffer_, buffer_ + 16), ramp(16, 1));
    expect_link_in_step();
}

TEST_F(NetworkCamera, StreamFaultsLeaveTheLinkInStep) {
    ASSERT_EQ(open(), 0) << errors_;
    configure(4, 4);
    std::vector<uint16_t> image;

    // An oversize frame: read whole, not stored past the buffer, failed.
    peer_->push(frame(8, 8, 1, false) + frame(4, 4, 40, false));
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_next(&image), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(LVCamStreamFault(), LVCAM_STREAM_BAD_FRAME);
    ASSERT_EQ(read_next(&image), 0);
    EXPECT_EQ(image, ramp(16, 40));

    // A frame that is the controller's error reply: nothing of it is taken.
    peer_->push("!CAM_SCANZWT Z STEP ERROR.\n\\");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_next(&image), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamReadNext: unable to initiate image transfer.\n");
    EXPECT_EQ(LVCamStreamFault(), LVCAM_STREAM_NOT_AN_IMAGE);
    char reply[PC_REPLY_SIZE];
    // A call without a command collects the reply that is still waiting. It returns -1 for an
    // error, and the text comes without the leading "!" and the closing backslash.
    EXPECT_EQ(iPCCommand(nullptr, reply, 0), -1);
    EXPECT_STREQ(reply, "CAM_SCANZWT Z STEP ERROR.\n");
    expect_link_in_step();
}

// The same faults as above, but met by the read-ahead, which must hand each one out in its turn:
// the oversize frame fails the first read, the good frame passes the second, and the error reply
// fails the third.
TEST_F(NetworkCamera, ReadAheadFaultsLeaveTheLinkInStep) {
    ASSERT_EQ(open(), 0) << errors_;
    configure(4, 4);
    std::vector<uint16_t> image;
    peer_->push(frame(8, 8, 1, false) + frame(4, 4, 40, false) + "!CAM_SCANZWT Z STEP ERROR.\n\\");
    // Five images are announced but two arrive before the error reply, so the read-ahead has to
    // stop on the fault rather than on its count.
    ASSERT_EQ(LVCamStreamBegin(1, &buffer_, 5), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(read_next(&image), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCam: image of 128 bytes does not fit the 32 byte camera buffer.\n");
    EXPECT_EQ(LVCamStreamFault(), LVCAM_STREAM_BAD_FRAME);
    ASSERT_EQ(read_next(&image), 0);
    EXPECT_EQ(image, ramp(16, 40));

    testing::internal::CaptureStderr();
    EXPECT_EQ(read_next(&image), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamReadNext: unable to initiate image transfer.\n");
    EXPECT_EQ(LVCamStreamFault(), LVCAM_STREAM_NOT_AN_IMAGE);
    // The read-ahead is ended before the link is used directly, so that the error reply can be
    // collected from the link itself.
    LVCamStreamEnd();
    char reply[PC_REPLY_SIZE];
    EXPECT_EQ(iPCCommand(nullptr, reply, 0), -1);
    EXPECT_STREQ(reply, "CAM_SCANZWT Z STEP ERROR.\n");
    expect_link_in_step();
}

// Every camera shares the one buffer: an image of a camera configured
// larger before is not stored past what the buffer now holds.
TEST_F(NetworkCamera, AnImageIsNotStoredPastTheSharedBuffer) {
    controller_.cameras = 2;
    controller_.infos = {info_reply(3, 1392, 1040), info_reply(3, 1392, 1040)};
    ASSERT_EQ(open(), 0) << errors_;
    configure(8, 8);
    testing::internal::CaptureStderr();
    // Configuring camera 2 shrinks the shared buffer from 128 to 32 bytes, while camera 1 keeps
    // its 8 by 8 geometry. Frames that match camera 1 are therefore too large, and a check against
    // its geometry alone would let them through.
    ASSERT_EQ(LVCamConfig(2, &buffer_, 4, 4, 0, 0, 0.05f, 1, 1, CENTRAL_CCD_ROI), 0);
    testing::internal::GetCapturedStderr();
    std::vector<uint16_t> image;
    // Both ways of reading must make the check, directly from the link and through the read-ahead.
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        peer_->push(frame(8, 8, 1, false) + frame(8, 8, 2, false));
        if (ahead) {
            ASSERT_EQ(LVCamStreamBegin(1, &buffer_, 2), 0);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_next(&image), 1);
        // The second failure shows that the first oversize frame was read to its end; otherwise
        // this read would not meet a whole frame and the message would differ.
        EXPECT_EQ(read_next(&image), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "LVCam: image of 128 bytes does not fit the 32 byte camera buffer.\n"
                  "LVCam: image of 128 bytes does not fit the 32 byte camera buffer.\n");
        EXPECT_EQ(LVCamStreamFault(), LVCAM_STREAM_BAD_FRAME);
        LVCamStreamEnd();
    }
    expect_link_in_step();
}

TEST_F(NetworkCamera, NoImageWithinTheStartWaitKeepsTheGuiAlive) {
    ASSERT_EQ(open(), 0) << errors_;
    configure(4, 4);
    // Static, so that the lambda can count without a capture. It keeps its value between the two
    // passes and is therefore cleared in each.
    static int pumped;
    vLVCamSetEventPump([] { pumped++; });
    // No frame is pushed, so both waits run out. The second argument, 3, is also the number of
    // pump calls expected before the read gives up.
    vLVCamSetStreamStartWait(0.05, 3);
    std::vector<uint16_t> image;
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        pumped = 0;
        if (ahead) {
            ASSERT_EQ(LVCamStreamBegin(1, &buffer_, 2), 0);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_next(&image), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(LVCamStreamFault(), LVCAM_STREAM_NO_START);
        EXPECT_EQ(pumped, 3);
        LVCamStreamEnd();
        // Giving up must not disturb the link: an ordinary command has to work straight after,
        // with or without the read-ahead.
        expect_link_in_step();
    }
}

}  // namespace
