// The board's client commands: LVIO_CMD (raw pass-through) and LVIO_DBG
// (self-tests).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvio.h"

namespace {

// Serves two client commands on top of the LVIO calls. The pass-through cuts the command text out
// of the raw line, sends it to the board and prints the answer. The debug command picks numbered
// entries of a table and runs them; a test returns nothing, and its result is the lines it prints.
// A board reply counts as success when it starts with '~', and the number after that sign is the
// value. The tests switch real outputs as they run.
const char* verdict(bool pass) {
    return pass ? "Pass" : "Fail";
}

// The value of a register-read reply, and whether the read succeeded.
bool read_register(int reg, std::string* reply, int* value) {
    *reply = LVIO_SendCommand("rreg(%d)", reg);
    // The reply text stays with the caller even on failure, so it can still be printed, while
    // *value is left untouched. "~12" gives 12; a '~' with no number after it counts as a
    // successful read of 0.
    if (reply->empty() || (*reply)[0] != '~') return false;
    *value = std::atoi(reply->c_str() + 1);
    return true;
}

void test_triggers() {
    LVIO_StartPhotosensorSampling();
    int count = LVIO_ReadPhotosensorSampleCount();
    double value = LVIO_ReadPhotosensorValue();
    double average = LVIO_ReadPhotosensorAverage();
    UTL_iPrintMessage(" - Before count %d value %f avg %f\n", count, value, average);
    LVIO_ResetPhotosensor();
    LVIO_StartPhotosensorSampling();
    // Half a second of sampling right after the reset must leave the count at exactly 0 to pass.
    UTL_iSleepSeconds(0.5);
    count = LVIO_ReadPhotosensorSampleCount();
    value = LVIO_ReadPhotosensorValue();
    average = LVIO_ReadPhotosensorAverage();
    UTL_iPrintMessage(" - Reset count %d value %f %f : %s\n", count, value, average,
                      verdict(count == 0));
    LVIO_SendCommand("wpdf(%d)", 8000);
    UTL_iSleepSeconds(0.5);
    LVIO_StopPhotosensorSampling();
    LVIO_StopPhotosensorSampling();
    count = LVIO_ReadPhotosensorSampleCount();
    value = LVIO_ReadPhotosensorValue();
    average = LVIO_ReadPhotosensorAverage();
    // The window is inclusive: 960 samples, give or take 4. A count of 955 or 965 prints "Fail".
    UTL_iPrintMessage(" - After count %d value %f %f : %s\n", count, value, average,
                      verdict(count >= 956 && count <= 964));
    // The status is set to 0 whatever the verdicts were, so a client learns of a failed check from
    // the printed lines.
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
}

// Prints one register-read line: "Pass" when the value is (non-)zero as
// expected.
void port_line(const char* format, int reg, bool expect_zero) {
    std::string reply;
    int value = 0;
    bool read = read_register(reg, &reply, &value);
    // A failed read leaves value at 0, so without the test of read it would pass wherever zero is
    // expected. With expect_zero false, "~4" passes and "~0" fails.
    UTL_iPrintMessage(format, reply.c_str(), verdict(read && ((value == 0) == expect_zero)));
}

void test_ttl() {
    for (int channel = 0; channel < LVIO_GetUserTtlChannelCount(); ++channel) {
        // These are zero-based indexes. The two channels are reported as inputs and are not
        // switched.
        if (channel == 4 || channel == 9) {
            UTL_iPrintMessage(" - Input Channel\n");
            continue;
        }
        // Register 9 is compared as a whole: zero before, non-zero while the channel is on, zero
        // again after. An output left on elsewhere in that register therefore fails the first and
        // third lines.
        port_line(" - IO Ports: %s - %s\n", 9, true);
        LVIO_ActivateTtlChannel(channel);
        port_line(" - IO Ports: %s - %s\n", 9, false);
        LVIO_DeactivateTtlChannel(channel);
        port_line(" - IO Ports: %s - %s\n", 9, true);
    }
}

void test_shutters() {
    for (int channel = 0; channel <= 1; ++channel) {
        const char* formats[3] = {" - Shutter %d is now: %d (%s) - %s\n",
                                  " - Shutter %d is now: %d (%s) - %s\n",
                                  " - Shutter %d is now: %d  (%s) - %s\n"};
        const int states[3] = {0, 1, 0};
        for (int step = 0; step < 3; ++step) {
            LVIO_SetShutterPosition(channel, states[step]);
            std::string reply;
            int value = 0;
            // This read supplies just the raw reply text for the line; the verdict comes from
            // LVIO_ReadShutterState.
            read_register(4 + channel, &reply, &value);
            int state = LVIO_ReadShutterState(channel);
            // For the open step -1 has to be excluded by hand, because it is non-zero and would
            // otherwise pass as open.
            bool pass = states[step] ? (state != 0 && state != -1) : state == 0;
            UTL_iPrintMessage(formats[step], channel, state, reply.c_str(), verdict(pass));
        }
    }
}

void test_trans_light() {
    for (int intensity : {10, 1000, 4095}) {
        int rc = LVIO_SetTransLightIntensity(intensity);
        std::string reply = LVIO_SendCommand("rtls()");
        // The verdict rests on the value read back, not on rc, which is merely printed. After
        // writing 1000 the reply must be "~1000".
        bool pass = !reply.empty() && reply[0] == '~' && std::atoi(reply.c_str() + 1) == intensity;
        UTL_iPrintMessage(" - Trans Light Intensity %d - %s\n", rc, verdict(pass));
    }
    // The state is set in a statement of its own because C++ does not fix the order in which call
    // arguments are evaluated, and the rtls() read has to come after the write.
    int rc = LVIO_SetTransLightState(1);
    UTL_iPrintMessage(" - Trans Light On: %d - %s\n", rc, LVIO_SendCommand("rtls()").c_str());
    rc = LVIO_SetTransLightState(0);
    UTL_iPrintMessage(" - Trans Light Off: %d - %s\n", rc, LVIO_SendCommand("rtls()").c_str());
    UTL_iPrintMessage(" - Trans Light Intensity - %s\n",
                      verdict(LVIO_SetTransLightIntensity(1) == 0));
    UTL_iPrintMessage(" - Trans light unlink - %s\n", verdict(LVIO_UnlinkTransLight() == 0));
}

void test_eyepiece() {
    UTL_iPrintMessage(" - Eyepiece ID: %d\n", LVIO_ReadEyepieceId());
    UTL_iPrintMessage(" - Eyepiece Location: %d\n", LVIO_ReadEyepiecePosition());
}

void test_ssi() {
    UTL_iPrintMessage(" - Number of SSI Channels: %d\n", LVIO_GetSsiChannelCount());
    LVIO_UnlinkSsiTrigger(-1);
    for (int channel = 0; channel < LVIO_GetSsiChannelCount(); ++channel) {
        if (channel == 4) continue;
        port_line(" - SSI Write: %s - %s\n", 2, true);
        LVIO_ActivateSsiChannel(channel);
        // Register 2 is also where the event program sets one bit per channel, so it must be
        // non-zero while a channel is active.
        port_line(" - SSI Write: %s - %s\n", 2, false);
        LVIO_DeactivateSsiChannel(channel);
        port_line(" - SSI Write: %s - %s\n", 2, true);
    }
}

void test_invert_trigger() {
    for (int input : {1, 2, 6, 7, 8, 10, 13}) {
        UTL_iPrintMessage(" - Invert : - %s\n", verdict(LVIO_SetInputInvertBit(input, 1) == 0));
        UTL_iPrintMessage(" - Invert : - %s\n", verdict(LVIO_SetInputInvertBit(input, 0) == 0));
    }
}

struct SelfTest {
    void (*run)();
    char name[64];
};

// The position in this table is the number a client types: entry 0 is func 1. Inserting or
// reordering entries renumbers the tests for clients.
const SelfTest kTests[] = {
    {test_triggers, "Test Triggers"},
    {test_ttl, "Test TTL"},
    {test_shutters, "Test Shutters"},
    {test_trans_light, "Test Trans Light"},
    {test_eyepiece, "Test Eyepiece"},
    {test_ssi, "Test SSI"},
    {test_invert_trigger, "Test Invert Trigger"},
};
constexpr int kTestCount = sizeof kTests / sizeof kTests[0];

}  // namespace

extern "C" {

// Expects the whole command line, name included. It returns 0 on both paths; when the board is not
// open, COM_Reply.status is left as it was.
int LVIO_PassThroughCommand(const char* raw) {
    if (!LVIO_IsOpen()) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "LVIO device is not open.\n");
        return 0;
    }
    // "LVIO_CMD" and its separator take 9 characters. The length test keeps the offset inside the
    // string, and a null or shorter line becomes an empty request, which is still sent.
    std::string text = raw && std::strlen(raw) > 9 ? raw + 9 : "";
    size_t first = text.find_first_not_of(" \t\r\n");
    size_t last = text.find_last_not_of(" \t\r\n");
    // The npos case needs its own branch, since substr throws when its start lies beyond the end.
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    // Removes the last semicolon-backslash pair, so "rreg(2);\" is sent as "rreg(2)".
    size_t end = text.rfind(";\\");
    if (end != std::string::npos) text.erase(end, 2);
    // Sent as it stands, not as a format.
    std::string reply = LVIO_SendCommand("%s", text.c_str());
    UTL_iPrintMessage("LVIO request: %s: %s\n", text.c_str(), reply.c_str());
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    return 0;
}

int LVIO_DebugTestCommand() {
    const char* raw = COM_Command.raw;
    // atoi gives 0 for text that is not a number, which leads to the usage list below.
    int f = std::strlen(raw) > 9 ? std::atoi(raw + 9) : 0;
    // With seven entries, 1 to 7 run one test, a negative number runs them all in table order, and
    // 0 or 8 prints the usage.
    if (f >= 1 && f <= kTestCount) {
        UTL_iPrintMessage("Testing: %s\n", kTests[f - 1].name);
        kTests[f - 1].run();
    } else if (f < 0) {
        for (const auto& t : kTests) {
            UTL_iPrintMessage("Testing: %s\n", t.name);
            t.run();
        }
    } else {
        UTL_iPrintMessage("Usage: LVIO_DBG,func\n");
        for (int i = 0; i < kTestCount; ++i)
            UTL_iPrintMessage(" func = %d: %s.\n", i + 1, kTests[i].name);
    }
    return 0;
}

}  // extern "C"
