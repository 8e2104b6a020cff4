// The keypad wrapper against simulated keypads: enumeration and report
// lengths, the report ring, repeated reports, a lost device, bad handles
// and a close while a read waits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/keypad_sim.hpp"
#include "ct_test/wait.hpp"
#include "keyhid/keyhid.h"

namespace {

// A simulated keypad in its own folder, which is also the HID folder.
class Keypad {
  public:
    explicit Keypad(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"--dir", peer_.folder()};
        args.insert(args.end(), options.begin(), options.end());
        started_ = peer_.start(args);
        ::setenv("MC770_HID_DIR", peer_.folder().c_str(), 1);
    }
    ~Keypad() { ::unsetenv("MC770_HID_DIR"); }
    bool started() const { return started_; }
    bool send(const std::string& line) { return peer_.send(line); }
    ct_test::KeypadSim peer_;

  private:
    bool started_ = false;
};

// Opens the first enumerated device.
int32_t open_first(int32_t* product = nullptr) {
    KeyhidDeviceInfo table[128];
    int32_t count = -1;
    if (EnumeratePIE(1523, table, &count) != 0 || count < 1) return -1;
    if (product) *product = table[0].productId;
    return SetupInterfaceEx(table[0].handle) == 0 ? table[0].handle : -1;
}

std::vector<unsigned char> last_report(int32_t handle) {
    std::vector<unsigned char> out(64, 0);
    ReadLast(handle, out.data());
    out.resize(static_cast<size_t>(GetReadLength()));
    return out;
}

TEST(Keyhid, EnumerationFindsOnlyTheVendorsDevicesAndTheirLengths) {
    {
        Keypad none({"--usage-page", "1"});
        ASSERT_TRUE(none.started());
        KeyhidDeviceInfo table[128];
        int32_t count = -1;
        EXPECT_EQ(EnumeratePIE(999, table, &count), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(EnumeratePIE(1523, table, &count), 0);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(table[0].productId, 593);
        EXPECT_EQ(table[0].usagePage, 1);
        EXPECT_EQ(table[0].handle, 0);
        EXPECT_EQ(GetReadLength(), 15);
    }
    Keypad xk12({"--model", "xk12"});
    ASSERT_TRUE(xk12.started());
    KeyhidDeviceInfo table[128];
    int32_t count = -1;
    EXPECT_EQ(EnumeratePIE(1523, table, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(table[0].productId, 1065);
    EXPECT_EQ(GetReadLength(), 33);
}

TEST(Keyhid, RingKeepsTheLastFourNewReportsOldestFirst) {
    Keypad pad;
    ASSERT_TRUE(pad.started());
    int32_t h = open_first();
    ASSERT_GE(h, 0);
    ClearBuffer(h);
    unsigned char buffer[64];
    EXPECT_EQ(ReadData(h, buffer), 304);
    // Key byte 0 of the Pro SE is report byte 4; bits 0-5 one after another.
    for (int bit = 0; bit < 6; ++bit) {
        ASSERT_TRUE(pad.send("key 0 " + std::to_string(bit) + " down"));
        ASSERT_TRUE(pad.send("hold 2"));  // repeats are kept once
        ASSERT_TRUE(pad.send("key 0 " + std::to_string(bit) + " up"));
    }
    ASSERT_TRUE(pad.send("key 1 0 down"));
    ASSERT_TRUE(ct_test::wait_until([&] { return last_report(h)[5] == 1; }));
    // Reports: 6 presses and 6 releases and the last press; the ring keeps
    // the newest four: press 5, release 5... i.e. bits 4 up, 5 down, 5 up, key 1.
    std::vector<std::pair<int, int>> expected = {{0, 0}, {0x20, 0}, {0, 0}, {0, 1}};
    for (auto [byte4, byte5] : expected) {
        std::memset(buffer, 0xEE, sizeof buffer);
        ASSERT_EQ(ReadData(h, buffer), 0);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[1], 128);  // joystick centred
        EXPECT_EQ(buffer[4], byte4);
        EXPECT_EQ(buffer[5], byte5);
    }
    EXPECT_EQ(ReadData(h, buffer), 304);
    CloseInterface(h);
}

TEST(Keyhid, ARepeatedReportIsKeptOnce) {
    Keypad pad;
    ASSERT_TRUE(pad.started());
    int32_t h = open_first();
    ASSERT_GE(h, 0);
    ASSERT_TRUE(pad.send("key 2 5 down"));
    ASSERT_TRUE(pad.send("hold 5"));
    ASSERT_TRUE(pad.send("deflect 200 128 7"));
    ASSERT_TRUE(ct_test::wait_until([&] { return last_report(h)[1] == 200; }));
    unsigned char buffer[64];
    ASSERT_EQ(ReadData(h, buffer), 0);
    EXPECT_EQ(buffer[6], 0x20);
    EXPECT_EQ(buffer[1], 128);
    ASSERT_EQ(ReadData(h, buffer), 0);
    EXPECT_EQ(buffer[1], 200);
    EXPECT_EQ(buffer[3], 7);
    EXPECT_EQ(ReadData(h, buffer), 304);
    CloseInterface(h);
}

TEST(Keyhid, BadHandlesAndALostDevice) {
    Keypad pad;
    ASSERT_TRUE(pad.started());
    unsigned char buffer[80] = {0, 0xB3, 6, 1};
    EXPECT_EQ(ReadData(128, buffer), 307);
    EXPECT_EQ(ReadLast(128, buffer), 307);
    EXPECT_EQ(WriteData(128, buffer), 401);
    EXPECT_EQ(ClearBuffer(128), 0);
    CloseInterface(128);
    int32_t h = open_first();
    ASSERT_GE(h, 0);
    EXPECT_EQ(WriteData(h, buffer), 0);
    ASSERT_TRUE(pad.peer_.wait_count(1));
    EXPECT_EQ(pad.peer_.texts()[0], "out 00 B3 06 01 00 00 00 00 00");  // nine bytes
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pad.send("unplug"));
    ASSERT_TRUE(ct_test::wait_until([&] { return ReadData(h, buffer) == 307; }));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Joystick::ReadDevice invalid read size: -1\n");
    for (int32_t other : {0, 1, 5, 127}) EXPECT_EQ(ReadData(other, buffer), 307) << other;
    CloseInterface(h);
    // A new device and a new read thread clear the lost state.
    ASSERT_TRUE(pad.send("plug"));
    h = open_first();
    ASSERT_GE(h, 0);
    EXPECT_EQ(ReadData(h, buffer), 304);
    CloseInterface(h);
}

TEST(Keyhid, CloseEndsAPendingRead) {
    Keypad pad;
    ASSERT_TRUE(pad.started());
    int32_t h = open_first();
    ASSERT_GE(h, 0);
    // Nothing arrives: the read thread waits in its read.
    CloseInterface(h);
    unsigned char buffer[64];
    EXPECT_EQ(WriteData(h, buffer), 402);
    // A device that is gone cannot be set up.
    ASSERT_TRUE(pad.send("unplug"));
    EXPECT_EQ(SetupInterfaceEx(h), -1);
}

}  // namespace
