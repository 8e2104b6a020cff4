// The photosensor over the I/O-controller facade, or simulated, and its
// client commands PD and PSTEST.

#include "mc770/ps.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "ct_platform/console.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/flt.h"
#include "mc770/mic.h"
#include "mc770/motor.h"

namespace {

// Reads a photosensor through the MIC calls for two sensor types, produces pseudo-random values
// for the simulated type, and answers the client's commands on top of that. Nearly every function
// branches on on_mic, and other types get fixed fallback results. PD,A enables the triggers and
// PD,R takes a reading, with the progress of that exchange kept in PS_Module. PSTEST runs a sweep
// of on times when it is given a channel; otherwise it runs the noise loop, which keeps polling
// for client commands.
constexpr int kMicPhotosensor = 4;
constexpr int kMicUsbPhotosensor = 5;
constexpr int kSimulated = 100;

// Looks at the configuration on every call, so a changed sensor type takes effect at once.
bool on_mic() {
    int type = IN_Hardware.photosensorType;
    return type == kMicPhotosensor || type == kMicUsbPhotosensor;
}

// A 15-bit pseudo-random integer (0 to 32767), independent of the host's rand.
int random15() {
    // The fixed start value makes each run of the program give the same sequence, beginning with
    // 16838. The arithmetic is unsigned, so its wrap-around is well defined.
    static std::uint32_t state = 1;
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

// Stretches the 0 to 32767 range of random15 to 0 to 65535. Only the tests use it; the ordinary
// reads return the simulated value unscaled.
constexpr double kSimulatedScale = 65535.0 / 32767.0;
constexpr int kEscape = 27;
constexpr int kF1 = 256 + 59;

double read_mic(int reset) {
    // Read method 1 takes the single value and any other method takes the average.
    return IN_Hardware.photosensorReadMethod == 1 ? MIC_dReadPhotosensorValue(reset)
                                                  : MIC_dReadPhotosensorAverage(reset);
}

void reply(int status, const char* text) {
    COM_Reply.status = status;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

const char* type_line() {
    switch (IN_Hardware.photosensorType) {
        case kMicPhotosensor:
            return "Testing MIC Photosensor\n";
        case kMicUsbPhotosensor:
            return "Testing MIC USB Photosensor\n";
        // The simulated type also gets this line.
        default:
            return "Testing Unrecognized Photosensor\n";
    }
}

// True means the reply is already filled in and the caller has to leave. Only type 0 is refused
// here; an unknown nonzero type passes.
bool refuse_without_sensor() {
    if (IN_Hardware.photosensorType != 0) return false;
    UTL_iPrintError("Photosensor not defined in system configuration.\n");
    reply(-1, "Photosensor not defined in system configuration.\n");
    return true;
}

// A test reading: the single value with reset, or the scaled simulated one.
double test_reading() {
    return on_mic() ? MIC_dReadPhotosensorValue(1) : random15() * kSimulatedScale;
}

void on_time_test(int channel) {
    UTL_iPrintMessage("%s", type_line());
    UTL_iPrintMessage("On Time(sec),  Response, Unscaled response\n");
    PS_iStartSampling(1);
    // The divisor has to match what test_reading returns for the type, so that simulated responses
    // fall between 0 and 1.
    double scale = on_mic() ? 1e6 : 65535.0;
    for (int step = 1; step <= 10; ++step) {
        // Computed from the step number rather than summed, so rounding errors do not build up
        // over the ten steps.
        double on_time = step * 0.1;
        MIC_iEnableSsiChannel(channel);
        UTL_iSleepSeconds(on_time);
        // Taken while the channel is still enabled, so the reading belongs to the on time just
        // waited.
        double reading = test_reading();
        MIC_iDisableSsiChannel(channel);
        UTL_iPrintMessage("%10.1f %12.2lf %12.0lf\n", on_time, reading / scale, reading);
    }
    PS_iEndSampling();
    UTL_iPrintMessage("Returning to normal operation...\n");
}

// The continuous noise test, until ESC at the console (one test without an
// operator); client commands are served between tests.
void noise_test() {
    UTL_iPrintMessage("%s", type_line());
    UTL_iPrintMessage("   Test#  Response    Min       Max       Mean      Noise\n");
    PS_iStartSampling(1);
    int type = IN_Hardware.photosensorType;
    double scale = on_mic() ? 1e6 : 65535.0;
    if (on_mic()) UTL_iSleepSeconds(0.4);
    // Starting the minimum huge and the maximum hugely negative makes the first response replace
    // both. F1 restores the same values.
    double minimum = 1e300, maximum = -1e300, sum = 0, noise = 0;
    // Number of the first test counted in the current mean. F1 during test 5 sets it to 6, so test
    // 6 divides its sum by 6 - 6 + 1 = 1.
    long first = 1;
    for (long n = 1;; ++n) {
        // A type that is neither on the MIC nor simulated leaves before the first test, but still
        // passes through PS_iEndSampling below.
        if (!on_mic() && type != kSimulated) break;
        double response = test_reading() / scale;
        if (response < minimum) minimum = response;
        if (response > maximum) maximum = response;
        sum += response;
        // The noise shown was measured at the end of the pass before, so the first line shows 0.
        UTL_iPrintMessage("%8ld  %8.6lf  %8.6lf  %8.6lf  %8.6lf  %9.7lf\n", n, response, minimum,
                          maximum, sum / static_cast<double>(n - first + 1), noise);
        noise = 0;
        if (on_mic()) {
            double squares = 0;
            for (int i = 0; i < 64; ++i) {
                double v = MIC_dReadPhotosensorValue(1) / 65535.0;
                squares += v * v;
            }
            noise = std::sqrt(squares / 63.0);
        }
        UTL_iSleepSeconds(0.4);
        bool stop = false;
        // Empties the whole key queue on each pass, so an F1 and an ESC pressed together both take
        // effect.
        while (UTL_iKeyPressed()) {
            int key = UTL_iGetKey();
            if (key == kEscape) stop = true;
            if (key == kF1) {
                minimum = 1e300;
                maximum = -1e300;
                sum = 0;
                first = n + 1;
            }
        }
        // Without an operator nobody can press ESC: one test, as a key wait
        // would answer ESC at once.
        if (stop || !ct::console::has_operator()) break;
        int received = 0;
        COM_iPollAndParse(COM_PORT_NETWORK, &received);
        FLT_iCheckEyepieceFilterWheel();
        UTL_vDisplayStatus(0);
    }
    PS_iEndSampling();
    UTL_iPrintMessage("Returning to normal operation...\n");
}

}  // namespace

PS_State PS_Module;

extern "C" {

// A failed reset is reported at the console, but the function still returns 0.
int PS_iOpen() {
    if (on_mic() && MIC_iResetPhotosensor() != 0)
        UTL_iPrintError("Error opening MIC photosensor.\n");
    return 0;
}

int PS_iClose() {
    return 0;
}

int PS_iReset() {
    return on_mic() ? MIC_iResetPhotosensor() : 0;
}

// Without a MIC sensor this returns -1, so a caller cannot read a nonzero result as a MIC failure
// alone.
int PS_iStartSampling(int reset_first) {
    return on_mic() ? MIC_iStartPhotosensorSampling(reset_first) : -1;
}

int PS_iStopSampling() {
    return on_mic() ? MIC_iStopPhotosensorSampling() : 0;
}

// Makes the same MIC call as PS_iStopSampling; the two differ only without a MIC sensor, where
// this one returns -1 and the other 0.
int PS_iEndSampling() {
    return on_mic() ? MIC_iStopPhotosensorSampling() : -1;
}

int PS_iEnableTriggers(int on) {
    return on_mic() ? MIC_iEnablePhotosensorTriggers(on) : 0;
}

// A null pointer is accepted, and the reading is still taken, with its reset. With an unknown
// sensor type the value is 1.0, where PS_dReadChannel gives 0.0.
int PS_iReadValue(double* value) {
    double reading = 1.0;
    if (on_mic())
        reading = read_mic(1);
    else if (IN_Hardware.photosensorType == kSimulated)
        reading = random15();
    if (value) *value = reading;
    return 0;
}

double PS_dReadChannel(int reset) {
    if (on_mic()) return read_mic(reset);
    if (IN_Hardware.photosensorType == kSimulated) return random15();
    return 0.0;
}

int PS_iPhotosensorCommand(int port) {
    char letter = 0;
    if (COM_iGetArgument(&COM_Command, 0, 0, nullptr, nullptr, &letter, 0) != 0) {
        reply(-1, "SYNTAX ERROR: use \"PD,A\" or \"PD,R\".");
        return 0;
    }
    if (letter == 'A') {
        reply(0, "");
        // The acknowledgement goes out before the triggers are enabled, so the client is not kept
        // waiting for that step.
        COM_iSendResponse(port);
        // State 1 stands for an accepted PD,A; PD,R moves it on to 2.
        PS_Module.state = 1;
        if (on_mic()) {
            MIC_iEnablePhotosensorTriggers(1);
        } else {
            PS_Module.sampleCount = 1;
            PS_Module.lastReading = 0.0;
        }
        // The answer has already gone out above, so the status is left at -2 instead of the 0 of a
        // reply still to be sent.
        COM_Reply.status = -2;
        return 0;
    }
    if (letter == 'R') {
        PS_Module.readDone = 1;
        int type = IN_Hardware.photosensorType;
        // With no usable sensor, PD,R still answers with the text "1.00", but with status -1.
        bool none = !on_mic() && type != kSimulated;
        double reading = 1.0;
        // Reads the single value with reset, whatever read method is configured; read_mic is not
        // used here.
        if (on_mic())
            reading = MIC_dReadPhotosensorValue(1);
        else if (type == kSimulated)
            reading = random15();
        else
            PS_Module.milliVolts = 1.0;
        PS_Module.lastReading = reading;
        PS_Module.state = 2;
        if (g_controller.photosensorMonitor)
            UTL_iPrintMessage("PS mV=%0.1lf, sum=%#5.2e, n=%ld, lo=%ld, hi=%ld\n",
                              PS_Module.milliVolts, reading, PS_Module.sampleCount, 0L, 0L);
        char text[64];
        std::snprintf(text, sizeof text, "%.2lf", reading);
        reply(none ? -1 : 0, text);
        return 0;
    }
    UTL_iPrintMessage("Invalid photosensor command.\n");
    reply(-1, "SYNTAX ERROR: use \"PD,A\" or \"PD,R\".");
    return 0;
}

int PS_iTestCommand() {
    if (refuse_without_sensor()) return 1;
    int channel = 0;
    // A first argument that reads as a number is taken as the channel; a missing or unreadable one
    // selects the noise test.
    if (COM_iGetArgument(&COM_Command, 0, 1, &channel, nullptr, nullptr, 0) == 0)
        on_time_test(channel);
    else
        noise_test();
    reply(0, "");
    return 0;
}

}  // extern "C"
