// The environmental chamber link: Modbus frames against a pty the test
// holds, the fault modes of the simulated unit and the poll from the event
// loop.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "controller_client/chamber.h"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "link_fixture.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the bytes as two-digit upper-case pairs with single spaces between them, the form in
// which the expected frames are spelled. The buffer holds exactly a space, two digits and the
// terminator.
std::string hex(const Bytes& bytes) {
    std::string out;
    char text[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(text, sizeof text, "%s%02X", i ? " " : "", bytes[i]);
        out += text;
    }
    return out;
}

// Appends the checksum low byte first, as Modbus RTU sends it: a CRC of 0x5A51 goes out as 51 5A.
Bytes with_crc(Bytes frame) {
    const uint16_t crc = usModbusCRC(frame.data(), int(frame.size()));
    frame.push_back(crc & 0xFF);
    frame.push_back(crc >> 8);
    return frame;
}

// A pty pair whose slave the chamber opens; the test plays the unit on the
// master side.
class Pty {
  public:
    Pty() {
        char name[256];
        // If no pair can be had the path stays empty, which open_on() turns into a test failure.
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
    }
    ~Pty() {
        // The test keeps its own slave descriptor open until here. On Linux, reading the master
        // fails once no slave is open, so this keeps the pair usable after the chamber closes its
        // end.
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    const std::string& path() const { return path_; }
    void send(const Bytes& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        // The bytes are in the slave's input once the line discipline took them.
        tcdrain(master_);
    }
    // What the chamber wrote (waits up to a second for the first byte).
    Bytes received() const {
        Bytes out;
        pollfd p{master_, POLLIN, 0};
        // A silent line gives an empty result after the wait, so a missing request shows up as a
        // mismatch and does not hang the test.
        if (poll(&p, 1, 1000) <= 0) return out;
        unsigned char buffer[64];
        // A single read is enough: the requests are eight bytes long and the buffer takes 64.
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) out.assign(buffer, buffer + n);
        return out;
    }

  private:
    int master_ = -1, slave_ = -1;
    std::string path_;
};

// The chamber link keeps its state for the whole process, so it is reset both before and after
// each test, and its three settings are emptied. Each test then sets just what it needs.
class Chamber : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        link_test::LinkFixture::SetUp();
        vResetWeatherStation();
        IWSetConfig("K3D_WS_SERIAL_DEVICE", "");
        IWSetConfig("K3D_WS_ADDRESS", "");
        IWSetConfig("K3D_WS_POLL_INTERVAL", "");
    }
    void TearDown() override {
        vResetWeatherStation();
        link_test::LinkFixture::TearDown();
    }
    // Points the device setting at the slave and opens the link. Its assertions return only from
    // this function, so the calling test carries on after a failure here.
    void open_on(const Pty& pty, int debug = 0) {
        ASSERT_FALSE(pty.path().empty());
        IWSetConfig("K3D_WS_SERIAL_DEVICE", pty.path().c_str());
        ASSERT_EQ(K3DWeatherStationOpen(debug), 0);
    }
};

TEST_F(Chamber, RequestFrameCarriesTheModbusCrcLowByteFirst) {
    // An independent CRC-16/Modbus.
    const std::string script =
        "import sys\n"
        "def crc(data):\n"
        "    c = 0xFFFF\n"
        "    for b in data:\n"
        "        c ^= b\n"
        "        for _ in range(8):\n"
        "            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1\n"
        "    return c\n"
        "for address in (247, 1, 17):\n"
        "    frame = bytes([address, 0x03, 0x00, 0x1C, 0x00, 0x01])\n"
        "    c = crc(frame)\n"
        "    frame += bytes([c & 0xFF, c >> 8])\n"
        "    print(' '.join('%02X' % b for b in frame))\n";
    // The script prints one line per address, and the loop below builds its lines in the same
    // order, so the two texts can be compared whole.
    const std::string log = work().file("crc.txt");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", "-c", script}, log), 0);
    std::string expected;
    for (int address : {247, 1, 17}) {
        Bytes request(8);
        vBuildTemperatureRequest(address, request.data());
        expected += hex(request) + "\n";
    }
    EXPECT_EQ(ct_test::read_file(log), expected);
    // Six bytes take 12 digits and 5 spaces, hence the 17 characters that leave out the checksum.
    EXPECT_EQ(expected.substr(0, 17), "F7 03 00 1C 00 01");
}

TEST_F(Chamber, RepliesAreCheckedAndTheLastTemperatureKept) {
    Pty pty;
    open_on(pty);
    EXPECT_EQ(fGetChamberTemperature(), K3D_WS_NO_VALUE);
    struct Case {
        const char* what;
        Bytes reply;
        int result;
        float kept;  // the last temperature afterwards
    };
    Bytes bad_crc = with_crc({0xF7, 0x03, 0x02, 0x00, 0xFA});
    // Flips one bit in the last byte, the high half of the CRC, and leaves the data as it was.
    bad_crc[6] ^= 0x01;
    // The value is two bytes, high byte first, in tenths of a degree: 0x00FA is 250, or 25.0, and
    // 0x0190 is 400, or 40.0. 0xFFFF gives 6553.5 and not -0.1, which shows that it is read as
    // unsigned. The exception reply carries a correct CRC, so its refusal comes from the function
    // byte. Rows build on each other: a refused reply keeps the temperature of the row before it.
    const Case cases[] = {
        {"25.0 degrees", with_crc({0xF7, 0x03, 0x02, 0x00, 0xFA}), 1, 25.0f},
        {"wrong CRC", bad_crc, 0, 25.0f},
        {"exception function byte", with_crc({0xF7, 0x83, 0x02, 0x01, 0x90}), 0, 25.0f},
        {"unsigned value", with_crc({0xF7, 0x03, 0x02, 0xFF, 0xFF}), 1, 6553.5f},
        {"byte count not looked at", with_crc({0xF7, 0x03, 0x09, 0x01, 0x90}), 1, 40.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The exchange runs in this same thread, so the reply has to be waiting in the line before
        // the request is made.
        pty.send(c.reply);
        float degrees = -1.0f;
        EXPECT_EQ(K3DWeatherStationGetTemperature(&degrees), c.result);
        if (c.result == 1) {
            EXPECT_FLOAT_EQ(degrees, c.kept);
        }
        EXPECT_FLOAT_EQ(fGetChamberTemperature(), c.kept);
        // Reading the request after each case also empties the master side for the next one. F7 is
        // 247, the address used when none is set.
        EXPECT_EQ(hex(pty.received()), "F7 03 00 1C 00 01 51 5A");
    }
    EXPECT_EQ(iWeatherStationIsOpen(), 1) << "only the poll closes the line";
    K3DWeatherStationClose();
    // Asking on a closed line fails, but the last good temperature can still be read.
    EXPECT_EQ(K3DWeatherStationGetTemperature(nullptr), 0);
    EXPECT_FLOAT_EQ(fGetChamberTemperature(), 40.0f);
    EXPECT_EQ(fGetEnvValue2(), K3D_WS_NO_VALUE);
    EXPECT_EQ(fGetEnvValue3(), K3D_WS_NO_VALUE);
    EXPECT_EQ(fGetEnvValue4(), K3D_WS_NO_VALUE);
}

TEST_F(Chamber, AddressSettingAndDebugFrames) {
    Pty pty;
    // Address 17 appears as 0x11 in the frames, and the reply has to carry it too. Its value
    // 0x0100 is 256, or 25.6 degrees.
    IWSetConfig("K3D_WS_ADDRESS", "17");
    testing::internal::CaptureStdout();
    open_on(pty, 1);
    EXPECT_EQ(K3DWeatherStationOpen(0), 0) << "an open line stays open";
    pty.send(with_crc({0x11, 0x03, 0x02, 0x01, 0x00}));
    float degrees = 0.0f;
    EXPECT_EQ(K3DWeatherStationGetTemperature(&degrees), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(degrees, 25.6f);
    Bytes request(8);
    vBuildTemperatureRequest(17, request.data());
    EXPECT_EQ(hex(pty.received()), hex(request));
    // The second open cleared the debug flag before the exchange.
    EXPECT_EQ(out, "Opened device " + pty.path() + "\n");

    // Opens again with the debug flag set; this time it stays set during the exchange, so both
    // frames are printed.
    K3DWeatherStationClose();
    testing::internal::CaptureStdout();
    ASSERT_EQ(K3DWeatherStationOpen(1), 0);
    pty.send(with_crc({0x11, 0x03, 0x02, 0x00, 0xFA}));
    EXPECT_EQ(K3DWeatherStationGetTemperature(&degrees), 1);
    const std::string debug = testing::internal::GetCapturedStdout();
    EXPECT_NE(debug.find("BuildMessageToReadTemperature"), std::string::npos) << debug;
    EXPECT_NE(debug.find("Writing message  [11][03][00][1C][00][01]"), std::string::npos) << debug;
    EXPECT_NE(debug.find(" to CAL Controller"), std::string::npos) << debug;
    EXPECT_NE(debug.find("\nReceived message [11][03][02][00][FA]"), std::string::npos) << debug;
}

// An empty device or "none" in any mix of case means that there is no chamber. The result is 1,
// distinct from the -1 of a failed open, and neither output nor a warning appears.
TEST_F(Chamber, NoDeviceDisablesTheChamberSilently) {
    for (const char* device : {"", "none", "NONE", "None"}) {
        SCOPED_TRACE(device);
        IWSetConfig("K3D_WS_SERIAL_DEVICE", device);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(iStartChamberMonitor(1), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(iWeatherStationIsOpen(), 0);
        EXPECT_EQ(iChamberIsPolling(), 0);
    }
    EXPECT_TRUE(link_test::ui().warnings.empty());
}

TEST_F(Chamber, PollIntervalOutsideADayOrNotFiniteKeepsFiveSeconds) {
    struct Case {
        const char* text;
        float seconds;
        bool refused;
    };
    // The limits are 0, excluded, and 86400, included. "1e40" is a valid number but too large for
    // a float, and it is refused like "inf".
    const Case cases[] = {
        {"0.25", 0.25f, false}, {"86400", 86400.0f, false}, {"inf", 5.0f, true},
        {"nan", 5.0f, true},    {"1e40", 5.0f, true},       {"86401", 5.0f, true},
        {"0", 5.0f, true},      {"-2", 5.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The interval is kept after its first reading, so without this reset each case would see
        // the value of the first.
        vResetWeatherStation();
        IWSetConfig("K3D_WS_POLL_INTERVAL", c.text);
        testing::internal::CaptureStderr();
        EXPECT_FLOAT_EQ(fGetChamberPollInterval(), c.seconds);
        // Read once: a second call neither changes the value nor repeats
        // the message.
        EXPECT_FLOAT_EQ(fGetChamberPollInterval(), c.seconds);
        const std::string errors = testing::internal::GetCapturedStderr();
        if (c.refused)
            EXPECT_EQ(errors, std::string("K3D_WS_POLL_INTERVAL \"") + c.text +
                                  "\" is not a number of seconds above 0 and up to 86400; the "
                                  "chamber is polled every 5 seconds.\n");
        else
            EXPECT_EQ(errors, "");
    }
    vResetWeatherStation();
    IWSetConfig("K3D_WS_POLL_INTERVAL", "");
    // An empty setting gives the default interval as well.
    EXPECT_FLOAT_EQ(fGetChamberPollInterval(), 5.0f);
}

TEST_F(Chamber, DeviceThatCannotBeOpenedWarnsOnce) {
    const std::string missing = work().file("no-such-tty");
    IWSetConfig("K3D_WS_SERIAL_DEVICE", missing.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(iStartChamberMonitor(0), -1);
    // Errno 2 is "no such file or directory", which fits the path that was never created.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to open " + missing + ". Errno was 2\n");
    // Only the start of the message is compared, as the system's error text follows it. Searching
    // backwards from position 0 can match nowhere but at the start.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("K3DWeatherStationOpen: Open", 0), 0u);
    EXPECT_EQ(link_test::ui().warnings,
              std::vector<std::string>{
                  "Failed to establish communication\nto monitor Environmental Chamber."});
    EXPECT_EQ(iChamberIsPolling(), 0);

    // A file that is no terminal fails at its attributes.
    const std::string plain = work().file("plain");
    ct_test::write_file(plain, "");
    IWSetConfig("K3D_WS_SERIAL_DEVICE", plain.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(K3DWeatherStationOpen(0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "K3DWeatherStationOpen: Get Serial Attributes", 0),
              0u);
    EXPECT_EQ(iWeatherStationIsOpen(), 0);
}

// A full reply has seven bytes. The two CRC bytes are held back here, so the read gives up with
// five and no temperature is stored.
TEST_F(Chamber, ShortReplyTimesOutAfterFiveBytes) {
    Pty pty;
    open_on(pty);
    pty.send({0xF7, 0x03, 0x02, 0x00, 0xFA});
    testing::internal::CaptureStderr();
    EXPECT_EQ(K3DWeatherStationGetTemperature(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GetMessageFromCALController: Timed Out after reading 5 bytes\n");
    EXPECT_EQ(fGetChamberTemperature(), K3D_WS_NO_VALUE);
}

// The simulated unit's answers, as the chamber link sees them.
TEST_F(Chamber, SimulatedUnitFaultModes) {
    const std::string mode_file = work().file("mode");
    ct_test::SimPeer unit("sim_chamber");
    ASSERT_TRUE(unit.start({"--address", "247", "--value", "250", "--mode-file", mode_file}))
        << unit.error();
    IWSetConfig("K3D_WS_SERIAL_DEVICE", unit.pty_path().c_str());
    ASSERT_EQ(K3DWeatherStationOpen(0), 0);
    // The unit logs from its own process. Waiting for its "open" entry keeps that entry from
    // turning up later among those counted for the first case.
    ASSERT_TRUE(unit.wait_count(1));  // "open"

    struct Case {
        const char* mode;
        int result;
        const char* reply;  // the unit's logged reply ("" none)
    };
    // The value 250 gives 00 FA in the normal reply. The bad CRC differs from the good one in its
    // last byte, where all bits are inverted: 12 becomes ED. For the exception only the start of
    // the reply is given.
    const Case cases[] = {
        {"normal", 1, "tx F7 03 02 00 FA F0 12"},
        {"badcrc", 0, "tx F7 03 02 00 FA F0 ED"},
        {"exception", 0, "tx F7 83 04 "},
        {"short", 0, "tx F7 03 02 00 FA"},
        {"silent", 0, ""},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ct_test::write_file(mode_file, std::string(c.mode) + "\n");
        // Marks where this case begins in the log: the entry at `before` is the request, and a
        // reply, if there is one, follows it.
        const size_t before = unit.texts().size();
        float degrees = 0.0f;
        EXPECT_EQ(K3DWeatherStationGetTemperature(&degrees), c.result);
        if (c.result == 1) {
            EXPECT_FLOAT_EQ(degrees, 25.0f);
        }
        // Waits for one entry, or for two if the mode replies, since the log may lag behind the
        // exchange.
        ASSERT_TRUE(unit.wait_count(before + 1 + (*c.reply ? 1 : 0)));
        const std::vector<std::string> texts = unit.texts(before + 1);
        EXPECT_EQ(unit.texts(before).front(), "rx F7 03 00 1C 00 01 51 5A");
        if (*c.reply) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0].rfind(c.reply, 0), 0u) << texts[0];
        }
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    // The exception (5 bytes), the short reply and silence run into the
    // reply time-out.
    EXPECT_NE(errors.find("Timed Out after reading 5 bytes"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Timed Out after reading 0 bytes"), std::string::npos) << errors;

    K3DWeatherStationClose();
    // The unit notices the closed line in its own time, so the test waits for the entry.
    EXPECT_TRUE(ct_test::wait_until([&] {
        const auto t = unit.texts();
        return !t.empty() && t.back() == "close";
    }));
}

TEST_F(Chamber, PollShowsTheTemperatureAndEndsWhenTheUnitFallsSilent) {
    // The form library keeps its display for the rest of the process.
    ct_test::Xvfb& x = ct_test::process_xvfb();
    ASSERT_TRUE(x.running()) << x.error();
    ASSERT_NE(WMInit("chamber"), nullptr);
    const std::string mode_file = work().file("mode");
    ct_test::SimPeer unit("sim_chamber");
    ASSERT_TRUE(unit.start({"--mode-file", mode_file})) << unit.error();
    IWSetConfig("K3D_WS_SERIAL_DEVICE", unit.pty_path().c_str());
    // A short interval lets several polls fit into a quick test.
    IWSetConfig("K3D_WS_POLL_INTERVAL", "0.05");

    ASSERT_EQ(iStartChamberMonitor(0), 0);
    EXPECT_EQ(iChamberIsPolling(), 1);
    // Starting the monitor does not fill the label; that happens in the event loop, which has not
    // run yet.
    EXPECT_STREQ(pcGetChamberLabelText(), "");
    // Counts the requests the unit has logged, which is the number of polls that reached it.
    auto requests = [&] {
        const auto t = unit.texts();
        return std::count_if(t.begin(), t.end(),
                             [](const std::string& s) { return s.rfind("rx ", 0) == 0; });
    };
    const XtAppContext app = WMRetAppContext();
    // Runs the Xt event loop until `done` holds or 20 seconds have passed, and returns whether it
    // holds. Timers fire only from this loop, so no poll happens outside it.
    auto run_until = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Processing with nothing pending would block and could overrun the deadline. The loop
            // therefore waits at most 100 ms for work and then looks at `done` and the clock
            // again.
            if (XtAppPending(app))
                XtAppProcessEvent(app, XtIMAll);
            else
                ct_test::wait_until([&] { return XtAppPending(app) != 0; },
                                    std::chrono::milliseconds(100));
        }
        return done();
    };
    // Three requests show that the poll repeats and does not stop after the first answer.
    ASSERT_TRUE(run_until([&] { return requests() >= 3; }));
    EXPECT_STREQ(pcGetChamberLabelText(), "Temp: 25.0");
    EXPECT_TRUE(link_test::ui().warnings.empty());

    ct_test::write_file(mode_file, "silent\n");
    testing::internal::CaptureStderr();
    // The warning appears when a poll gets no answer in time, so it marks the end of the polling.
    ASSERT_TRUE(run_until([&] { return !link_test::ui().warnings.empty(); }));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(iWeatherStationIsOpen(), 0);
    EXPECT_EQ(iChamberIsPolling(), 0);
    ASSERT_EQ(link_test::ui().warnings.size(), 1u);
    EXPECT_EQ(link_test::ui().warnings[0].rfind("Environmental Chamber Polling Failed.\n\n", 0),
              0u);
    // A failed poll leaves the last reading in place, both in the label and in the stored
    // temperature.
    EXPECT_STREQ(pcGetChamberLabelText(), "Temp: 25.0");
    EXPECT_FLOAT_EQ(fGetChamberTemperature(), 25.0f);
    // The unit saw the line close after the unanswered request, and nothing
    // more.
    ASSERT_TRUE(ct_test::wait_until([&] {
        const auto t = unit.texts();
        return !t.empty() && t.back() == "close";
    }));
    const auto texts = unit.texts();
    // With "close" as the last entry, the one before it must be the unanswered request.
    EXPECT_EQ(texts[texts.size() - 2].rfind("rx ", 0), 0u);
}

}  // namespace
