// The keypad module on simulated keypads: key codes from the report
// layouts, held keys, the backlight key, the joystick, the LED and
// backlight buffers, and a lost keypad found again by the periodic service.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ct_platform/timing.hpp"
#include "ct_test/keypad_sim.hpp"
#include "ct_test/wait.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/xkd.h"

namespace {

using Lines = std::vector<std::string>;

class Keypad : public ::testing::Test {
  protected:
    void start(const std::string& model) {
        g_controller = ControllerSettings{};
        ASSERT_TRUE(peer_.start_model(model)) << peer_.error();
        ::setenv("MC770_HID_DIR", peer_.folder().c_str(), 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int opened = XKD_iOpen();
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        ASSERT_EQ(opened, 0) << err_;
    }
    void TearDown() override {
        XKD_iClose(0);
        ct::timing::clear_test_clock();
        ::unsetenv("MC770_HID_DIR");
    }
    bool send(const std::string& line) { return peer_.send(line); }
    // The next key code the module finds (0 when none within the wait).
    int next_key() {
        int code = 0;
        ct_test::wait_until([&] {
            if (XKD_iGetKeyPress()) code = XKD_iTakeKey();
            return code != 0;
        });
        return code;
    }
    // Sends a joystick deflection and polls until the module has seen it:
    // every report before it has been taken too.
    void settle_with(const std::string& deflection) {
        ASSERT_TRUE(send("deflect " + deflection));
        ASSERT_TRUE(ct_test::wait_until([&] {
            XKD_iGetKeyPress();
            return XKD_iJoystickActive() == 1;
        }));
    }
    // The output reports logged since `skip`.
    Lines outputs(size_t skip = 0) {
        Lines out;
        Lines all = peer_.texts();
        for (size_t i = skip; i < all.size(); ++i)
            if (all[i].rfind("out ", 0) == 0) out.push_back(all[i].substr(4));
        return out;
    }
    ct_test::KeypadSim peer_;
    std::string out_, err_;
};

TEST_F(Keypad, ProSeOpensWithBacklightAndRedLed) {
    start("prose");
    EXPECT_EQ(out_, "Opened Device: X-Keys Pro SE keypad...\n");
    ASSERT_TRUE(peer_.wait_count(3));
    // Backlight on (0x60 | 0x20), green off, red on: byte 8 of nine.
    EXPECT_EQ(outputs(), (Lines{"00 00 00 00 00 00 00 00 60", "00 00 00 00 00 00 00 00 20",
                                "00 00 00 00 00 00 00 00 A0"}));
}

TEST_F(Keypad, KeysArriveOnceAsConsoleCodes) {
    start("prose");
    struct Press {
        int byte, bit, code;
    };
    const Press presses[] = {{0, 0, 315}, {1, 2, 9}, {5, 5, 13}, {8, 1, 120}, {6, 3, 371}};
    for (const auto& p : presses) {
        std::string key = "key " + std::to_string(p.byte) + " " + std::to_string(p.bit);
        ASSERT_TRUE(send(key + " down"));
        EXPECT_EQ(next_key(), p.code) << key;
        ASSERT_TRUE(send(key + " up"));
    }
    // A held key in a new report (the joystick moved) is not a new press.
    ASSERT_TRUE(send("key 0 1 down"));
    EXPECT_EQ(next_key(), 95);
    settle_with("130 128 0");
    EXPECT_EQ(XKD_iKeyWaiting(), 0);
    ASSERT_TRUE(send("key 0 1 up"));
    // Two keys down: the first key byte with a key, its lowest bit.
    ASSERT_TRUE(send("key 4 6 down"));
    ASSERT_TRUE(send("key 1 1 down"));
    EXPECT_EQ(next_key(), 333);
    EXPECT_EQ(next_key(), 112);
    EXPECT_EQ(XKD_iGetCurrentKeyState(112), 1);
    EXPECT_EQ(XKD_iGetCurrentKeyState(333), 1);
    EXPECT_EQ(XKD_iGetCurrentKeyState(315), 0);
    EXPECT_EQ(XKD_iGetCurrentKeyState(999), -1);
}

// The controller drains the keypad after it acted on a key. A release that
// the drain takes still counts: the same key pressed again is a new press.
// So does a joystick deflection: the joystick is active.
TEST_F(Keypad, DrainedReportsStillCountAsSeen) {
    start("prose");
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(send("key 0 0 down"));
        ASSERT_TRUE(send("key 0 0 up"));
        EXPECT_EQ(next_key(), 315) << "round " << round;
        // The release has reached the wrapper (its latest report) and waits
        // in the ring.
        ASSERT_TRUE(ct_test::wait_until([] { return XKD_iGetCurrentKeyState(315) == 0; }));
        EXPECT_EQ(XKD_iDrainBuffer(0), 0);
    }
    unsigned char xyz[3] = {};
    ASSERT_TRUE(send("deflect 130 128 0"));
    ASSERT_TRUE(ct_test::wait_until([&] { return XKD_iJoyGetPos(xyz) == 1; }));
    EXPECT_EQ(XKD_iJoystickActive(), 0);
    EXPECT_EQ(XKD_iDrainBuffer(0), 0);
    EXPECT_EQ(XKD_iJoystickActive(), 1);
    ASSERT_TRUE(send("deflect 128 128 0"));
    ASSERT_TRUE(ct_test::wait_until([&] { return XKD_iJoyGetPos(xyz) == 0; }));
    // A press the drain took is not reported later while the key is held.
    ASSERT_TRUE(send("key 1 1 down"));
    ASSERT_TRUE(ct_test::wait_until([] { return XKD_iGetCurrentKeyState(112) == 1; }));
    EXPECT_EQ(XKD_iDrainBuffer(0), 0);
    settle_with("130 128 0");
    EXPECT_EQ(XKD_iKeyWaiting(), 0);
}

TEST_F(Keypad, BacklightKeyTogglesTheBacklightAndIsNotPassedOn) {
    start("prose");
    ASSERT_TRUE(peer_.wait_count(3));
    size_t skip = peer_.texts().size();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(send("key 6 0 down"));
        ASSERT_TRUE(ct_test::wait_until([&] {
            XKD_iGetKeyPress();
            return outputs(skip).size() == static_cast<size_t>(i + 1);
        }));
        ASSERT_TRUE(send("key 6 0 up"));
    }
    settle_with("130 128 0");
    EXPECT_EQ(XKD_iKeyWaiting(), 0);
    // Red LED on: backlight off (0x80), then on again (0xA0).
    EXPECT_EQ(outputs(skip), (Lines{"00 00 00 00 00 00 00 00 80", "00 00 00 00 00 00 00 00 A0"}));
}

// The client's BLITE word toggles the same backlight and answers empty.
TEST_F(Keypad, BacklightWordTogglesTheBacklight) {
    start("prose");
    ASSERT_TRUE(peer_.wait_count(3));
    size_t skip = peer_.texts().size();
    for (int i = 0; i < 2; ++i) {
        COM_vResetReply();
        COM_iParseCommand("BLITE");
        COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
        EXPECT_EQ(COM_Reply.status, 0);
        EXPECT_STREQ(COM_Reply.text, "");
        ASSERT_TRUE(peer_.wait_count(4 + i));
    }
    EXPECT_EQ(outputs(skip), (Lines{"00 00 00 00 00 00 00 00 80", "00 00 00 00 00 00 00 00 A0"}));
}

TEST_F(Keypad, Xk12JoystickIsSignedAndCentredAtZero) {
    start("xk12");
    EXPECT_EQ(out_, "Opened Device: X-Keys XK-12 keypad...\n");
    ASSERT_TRUE(peer_.wait_count(2));
    // XK-12 LED commands: green off, red on, each 36 bytes.
    Lines leds = outputs();
    ASSERT_EQ(leds.size(), 2u);
    EXPECT_EQ(leds[0].substr(0, 11), "00 B3 06 00");
    EXPECT_EQ(leds[1].substr(0, 11), "00 B3 07 01");
    EXPECT_EQ(leds[1].size(), 36u * 3 - 1);
    unsigned char xyz[3] = {};
    ASSERT_TRUE(send("deflect 16 240 5"));  // +16, -16
    ASSERT_TRUE(ct_test::wait_until([&] {
        XKD_iGetKeyPress();
        return XKD_iJoystickActive() == 1;
    }));
    EXPECT_EQ(XKD_iJoyGetPos(xyz), 1);
    EXPECT_EQ(xyz[0], 144);
    EXPECT_EQ(xyz[1], 112);
    EXPECT_EQ(xyz[2], 5);
    ASSERT_TRUE(send("deflect 0 0 0"));
    ASSERT_TRUE(ct_test::wait_until([&] { return XKD_iJoyGetPos(xyz) == 0; }));
    EXPECT_EQ(xyz[0], 128);
    EXPECT_EQ(xyz[1], 128);
    EXPECT_EQ(XKD_iJoystickActive(), 0);
    // XK-12 keys: first key byte 3, three keys per byte; a bit above them is
    // no key.
    ASSERT_TRUE(send("key 3 1 down"));
    EXPECT_EQ(next_key(), 409);
    ASSERT_TRUE(send("key 3 1 up"));
    ASSERT_TRUE(send("key 0 5 down"));
    settle_with("1 0 0");
    EXPECT_EQ(XKD_iKeyWaiting(), 0);
}

TEST_F(Keypad, LostKeypadIsReopenedAfterTwoChecks) {
    start("prose");
    ct::timing::set_test_clock(1000000);
    UTL_vResetService();
    UTL_vServiceDevices();  // connected: seen
    ASSERT_TRUE(send("unplug"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ct_test::wait_until([&] {
        XKD_iGetKeyPress();
        return XKD_iIsConnected() == 0;
    }));
    ASSERT_TRUE(send("plug"));
    ct::timing::advance_test_clock(10001);
    UTL_vServiceDevices();  // first miss
    EXPECT_EQ(XKD_iIsConnected(), 0);
    ct::timing::advance_test_clock(10001);
    UTL_vServiceDevices();  // second miss: reopened
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(XKD_iIsConnected(), 1);
    ASSERT_TRUE(send("key 0 2 down"));
    EXPECT_EQ(next_key(), 38);
}

TEST(KeypadAbsent, OpenFailsAndCallsReportNoDevice) {
    ct_test::WorkDir empty("hid", false);
    ::setenv("MC770_HID_DIR", empty.path().c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(XKD_iOpen(), 1);
    EXPECT_EQ(XKD_iDrainBuffer(0), 1);
    EXPECT_EQ(XKD_iToggleBacklight(), -1);
    EXPECT_EQ(XKD_iSetLedsRed(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("MC770_HID_DIR");
    EXPECT_EQ(err,
              "X-Keys USB Keypad/Joystick is configured but not found, is it connected?\n"
              "XKD_iDrainBuffer: no device connected.\n"
              "XKD_iToggleBacklight: No device connected!\n");
}

}  // namespace
