// The USB I/O board module: connection, exchange, board operations, and the
// LVIO_CMD and LVIO_DBG commands.

#include "mc770/lvio.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/usbctl.h"

namespace {

// Null means closed. A failed exchange in LVIO_SendCommand closes the board and clears this
// pointer, so it must be tested again after a command.
UsbCtlDevice* g_board = nullptr;
// Above 1 the shutter drive reports voltages it had to limit; above 2 each command and its reply
// are printed.
int g_debug_level = 0;

constexpr int kTtlChannels = 10;
constexpr int kSsiChannels = 7;

// The board marks an accepted command with a leading "~". The local replies "!" and "!DSC" fail
// this test, so a closed or lost board looks like a refused command.
bool ok(const std::string& reply) {
    return !reply.empty() && reply[0] == '~';
}
int result(const std::string& reply) {
    return ok(reply) ? 0 : -1;
}

// The ten lines form two groups of five, and the last of each group (4 and 9) is handled as an
// input, so it cannot be driven.
bool is_ttl_output(int channel) {
    return (channel >= 0 && channel <= 3) || (channel >= 5 && channel <= 8);
}
int ttl_bit(int channel) {
    int group = channel / 5, k = channel % 5;
    return group == 1 ? k + 8 : k;
}
int ttl_source_register(int channel) {
    int k = channel % 5;
    if (channel <= 4) return k == 4 ? 56 : 56 + k;
    return k == 4 ? 60 : 60 + k;
}

// The integer after a reply's first character (0 when there is none).
int value_after_first(const std::string& reply) {
    if (reply.size() < 2) return 0;
    return std::atoi(reply.c_str() + 1);
}

// The comma-separated fields after "~".
std::vector<std::string> fields(const std::string& reply) {
    std::vector<std::string> out;
    if (!ok(reply)) return out;
    std::string rest = reply.substr(1);
    if (rest.empty()) return out;
    size_t start = 0;
    while (true) {
        size_t comma = rest.find(',', start);
        // For the last field comma is npos; the count is then far too large and substr stops at
        // the end of the string.
        out.push_back(rest.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string write_register(int reg, int value) {
    return LVIO_SendCommand("wreg(%d,%d)", reg, value);
}
std::string write_bit(int reg, int bit, int value) {
    return LVIO_SendCommand("wrb(%d,%d,%d)", reg, bit, value ? 1 : 0);
}

}  // namespace

// The path by which the functions below reach the board. It trims the formatted text, adds a
// carriage return and returns the reply without its line ending. A closed board gives "!" and a
// failed exchange "!DSC".
std::string LVIO_SendCommand(const char* format, ...) {
    if (!g_board) return "!";
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string command = text;
    size_t first = command.find_first_not_of(" \t\r\n");
    size_t last = command.find_last_not_of(" \t\r\n");
    command = first == std::string::npos ? "" : command.substr(first, last - first + 1);
    if (g_debug_level > 2) UTL_iPrintMessage("LVIO: %s: ", command.c_str());
    std::string reply;
    std::vector<std::uint16_t> data;
    if (USBCTL_iExchangeBinary(g_board, command + "\r", &reply, &data) < 0) {
        UTL_iPrintError("Failed to send LVIO command.\n");
        // The argument must be 0: a reset would send commands through this function again on a
        // board that has just failed.
        LVIO_Close(0);
        return "!DSC";
    }
    // The terminating zero goes first, since it would hide the line ending from the loop below.
    if (!reply.empty() && reply.back() == '\0') reply.pop_back();
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n' || reply.back() == '\t'))
        reply.pop_back();
    if (g_debug_level > 2) UTL_iPrintMessage("%s\n", reply.c_str());
    return reply;
}

extern "C" {

int LVIO_IsOpen() {
    return g_board ? 1 : 0;
}

int LVIO_Open() {
    if (g_board) {
        // The old handle is released before a new one is opened, so the pointer is not overwritten
        // while still in use.
        LVIO_Close(0);
        UTL_iPrintMessage("Closed already open LVIO device\n");
    }
    g_board = USBCTL_iOpenDevice(kUsbIoBoardIdentity, 0);
    int rc = 0;
    if (g_board) {
        std::string firmware = LVIO_SendCommand("sysinf,1");
        UTL_vLogPrintf(1, "Opened LVIO version 0x1, firmware %s\n", firmware.c_str());
        LVIO_ResetRegisters();
    } else {
        UTL_iPrintError("Failed to open LVIO device.\n");
        rc = -1;
    }
    // Set last, so the exchanges made while opening are still printed according to the previous
    // level.
    g_debug_level = IN_iGetVerbosity();
    return rc;
}

int LVIO_Close(int reset) {
    if (!g_board) return 0;
    if (reset) LVIO_ResetRegisters();
    // A reset that lost the board has closed it already.
    if (!g_board) return 0;
    UTL_iPrintMessage("Closing the LVIO device.\n");
    USBCTL_vCloseDevice(g_board);
    g_board = nullptr;
    return 0;
}

// Writes 0 to the registers one at a time, in this fixed order; the TTL source registers 56 to 63
// come before register 9, which holds the line levels. If the board is lost midway, the remaining
// calls return at once.
int LVIO_ResetRegisters() {
    std::vector<int> order;
    for (int r = 30; r <= 50; ++r) order.push_back(r);
    for (int r : {2, 51, 52, 53, 4, 5, 54, 55}) order.push_back(r);
    for (int r = 56; r <= 63; ++r) order.push_back(r);
    for (int r : {9, 14, 15}) order.push_back(r);
    for (int r : order) LVIO_SendCommand("wreg(%d, 0)", r);
    return 0;
}

int LVIO_SetDebugLevel(int level) {
    g_debug_level = level;
    return 0;
}

// ---- user TTL lines ----

int LVIO_ActivateTtlChannel(int channel) {
    if (!is_ttl_output(channel)) {
        UTL_iPrintError("LVIO_ActivateTtlChannel: user TTL channel %d is not an output channel.\n",
                        channel + 1);
        return -1;
    }
    // Value 1 puts the line under its bit in register 9, undoing the 7 written by
    // LVIO_LinkTtlTrigger. The return value depends on the bit write that follows.
    write_register(ttl_source_register(channel), 1);
    return result(write_bit(9, ttl_bit(channel), 1));
}

int LVIO_DeactivateTtlChannel(int channel) {
    if (!is_ttl_output(channel)) {
        UTL_iPrintError(
            "LVIO_DeactivateTtlChannel: user TTL channel %d is not an output channel.\n",
            channel + 1);
        return -1;
    }
    // The bit is cleared before the source is switched back, so a line that was linked to the
    // trigger returns to a level that is already low.
    std::string reply = write_bit(9, ttl_bit(channel), 0);
    if (ok(reply)) write_register(ttl_source_register(channel), 1);
    return result(reply);
}

int LVIO_LinkTtlTrigger(int channel) {
    if (!is_ttl_output(channel)) {
        UTL_iPrintError("LVIO_LinkTtlTrigger: user TTL channel %d is not an output channel.\n",
                        channel + 1);
        return -1;
    }
    return result(write_register(ttl_source_register(channel), 7));
}

int LVIO_SetUserTtlChannelInverted(int channel, int inverted) {
    if (channel >= 0 && channel <= 3) return result(write_bit(15, channel + 4, inverted));
    if (channel >= 5 && channel <= 8) return result(write_bit(15, channel + 3, inverted));
    if (channel == 4) return LVIO_SetInputInvertBit(6, inverted);
    if (channel == 9) return LVIO_SetInputInvertBit(7, inverted);
    UTL_iPrintError("LVIO_SetUserTtlChannelInverted: requested channel %d is invalid.\n", channel);
    return -1;
}

int LVIO_GetUserTtlChannelCount() {
    return kTtlChannels;
}

// ---- SSI channels ----

int LVIO_ActivateSsiChannel(int channel) {
    if (channel < 0 || channel >= kSsiChannels) {
        UTL_iPrintError("LVIO_ActivateSsiChannel: invalid SSI channel %d request.\n", channel + 1);
        return -1;
    }
    return result(write_bit(2, channel, 1));
}

int LVIO_DeactivateSsiChannel(int channel) {
    if (channel < 0 || channel >= kSsiChannels) {
        UTL_iPrintError("LVIO_DeactivateSsiChannel: invalid SSI channel %d request.\n",
                        channel + 1);
        return -1;
    }
    return result(write_bit(2, channel, 0));
}

int LVIO_LinkSsiChannel(int channel) {
    if (channel < 0 || channel >= kSsiChannels) {
        UTL_iPrintError("LVIO_LinkSsiChannel: invalid SSI channel %d request.\n", channel + 1);
        return -1;
    }
    return result(LVIO_SendCommand("ssi(%d, %d)", channel, 7));
}

// A negative channel unlinks all seven and returns minus the number of failed writes, for example
// -2 when two fail. One failure does not stop the rest.
int LVIO_UnlinkSsiTrigger(int channel) {
    if (channel >= kSsiChannels) {
        UTL_iPrintError("LVIO_UnlinkSsiTrigger: invalid SSI channel %d request.\n", channel + 1);
        return -1;
    }
    if (channel < 0) {
        int failed = 0;
        for (int c = 0; c < kSsiChannels; ++c)
            if (!ok(write_register(43 + c, 1))) ++failed;
        return -failed;
    }
    return result(write_register(43 + channel, 1));
}

int LVIO_GetSsiChannelCount() {
    return kSsiChannels;
}

// ---- shutters ----

int LVIO_SetShutterPosition(int channel, int state) {
    if (channel < 0 || channel > 1) {
        UTL_iPrintError("LVIO_SetShutterPosition: invalid shutter channel %d request.\n",
                        channel + 1);
        return -1;
    }
    // Shutters 0 and 1 have registers 4 and 5, with the open state in bit 0.
    return result(write_bit(channel + 4, 0, state));
}

int LVIO_ReadShutterState(int channel) {
    if (channel < 0 || channel > 1) {
        UTL_iPrintError("LVIO_ReadShutterState: invalid shutter channel %d request.\n",
                        channel + 1);
        return -1;
    }
    std::string reply = LVIO_SendCommand("rss()");
    if (!ok(reply)) return -1;
    auto f = fields(reply);
    // An accepted reply with too few fields reads as 0; -1 is kept for a bad channel or a refused
    // command.
    if (static_cast<int>(f.size()) <= channel) return 0;
    return std::atoi(f[channel].c_str());
}

int LVIO_LinkShutterCamTriggers(int channel) {
    if (channel < 0 || channel > 1) {
        UTL_iPrintError("LVIO_LinkShutterCamTriggers: invalid shutter channel %d request.\n",
                        channel + 1);
        return -1;
    }
    return result(write_register(52 + channel, 7));
}

int LVIO_UnlinkShutterCamTriggers(int channel) {
    if (channel < 0 || channel > 1) {
        UTL_iPrintError("LVIO_UnlinkShutterCamTriggers: invalid shutter channel %d request.\n",
                        channel + 1);
        return -1;
    }
    return result(write_register(52 + channel, 1));
}

// Sets the pulse width for the hold voltage and then a code for the time at full voltage. A higher
// voltage gives a smaller width: 12 V gives 5366 - 3520 = 1846.
int LVIO_SetShutterDrive(int channel, double hold_voltage, int full_voltage_ms) {
    if (channel < 0 || channel > 1) {
        UTL_iPrintError("LVIO_SetShutterDrive: invalid shutter channel %d request.\n", channel + 1);
        return -1;
    }
    // Limited before the conversion; a voltage that is not a number is out
    // of range.
    const double exact = 5366.0 - (hold_voltage / 24.0) * 7040.0;
    int width = std::isfinite(exact) ? static_cast<int>(std::clamp(exact, -1e9, 1e9)) : -1000000000;
    // Slight overshoot is limited and larger overshoot refused. 18.5 V computes to -60 and becomes
    // 0, while 19 V computes to -207 and is an error. At the other end 4 V gives 4192 and becomes
    // 4095.
    if (width >= -203 && width <= -1) {
        if (g_debug_level > 1) {
            UTL_iPrintMessage(
                "LVIO_SetShutterDrive: requested hold voltage is out of range (%d,%.2f).\n",
                channel + 1, hold_voltage);
            UTL_iPrintMessage(" setting pwm device width (%d) to minimum value (%d).\n", width, 0);
        }
        width = 0;
    } else if (width >= 4096 && width <= 4298) {
        if (g_debug_level > 1) {
            UTL_iPrintMessage(
                "LVIO_SetShutterDrive: requested hold voltage is out of range (%d,%.2f).\n",
                channel + 1, hold_voltage);
            UTL_iPrintMessage(" setting pwm device width (%d) to maximum value (%d).\n", width,
                              4095);
        }
        width = 4095;
    } else if (width < 0 || width > 4095) {
        UTL_iPrintError(
            "LVIO_SetShutterDrive: requested hold voltage is out of range (%d,%.2f,%d).\n",
            channel + 1, hold_voltage, width);
        return -1;
    }
    // These two commands number the shutters from 1, while the register functions above add the
    // channel counted from 0.
    int shutter = channel + 1;
    std::string reply = LVIO_SendCommand("wspwm(%d,%d)", shutter, width);
    if (!ok(reply)) return -1;
    // The time falls into steps of 5 ms: below 5 gives 0, 5 to 9 gives 1, 10 to 14 gives 2, and 15
    // or more gives 3.
    int code = full_voltage_ms < 5 ? 0 : full_voltage_ms < 10 ? 1 : full_voltage_ms < 15 ? 2 : 3;
    return result(LVIO_SendCommand("wsd(%d,%d)", shutter, code));
}

// ---- transmitted light ----

int LVIO_SetTransLightState(int state) {
    return result(LVIO_SendCommand("wtls(%d)", state));
}

int LVIO_SetTransLightIntensity(int intensity) {
    if (intensity < 0 || intensity > 4095) {
        UTL_iPrintError("LVIO_SetTransLightIntensity: invalid trans light intensity %d request.\n",
                        intensity);
        return -1;
    }
    return result(LVIO_SendCommand("wtli(%d)", intensity));
}

int LVIO_LinkTransLight() {
    return result(write_register(54, 7));
}

int LVIO_UnlinkTransLight() {
    return result(write_register(54, 1));
}

// ---- camera triggers and I/O card ----

int LVIO_SetTriggerEnable(int on) {
    return result(write_bit(1, 12, on));
}

int LVIO_EnableTriggerOuput(int line, int on) {
    if (line < 2 || line > 5) {
        UTL_iPrintError("LVIO_EnableTriggerOuput: requested trigger ID %d invalid.\n", line);
        return -1;
    }
    return result(write_bit(1, line + 6, on));
}

int LVIO_SetInputInvertBit(int input, int on) {
    int bit = (input >= 3 && input <= 12) ? input - 2 : 0;
    return result(write_bit(14, bit, on));
}

int LVIO_SetCameraTriggers(int on) {
    // Stops at the first refused write, which leaves the lower bits already changed.
    for (int bit = 6; bit <= 9; ++bit)
        if (!ok(write_bit(3, bit, on))) return -1;
    return 0;
}

int LVIO_LinkLaserToCamTriggers(int channel) {
    if (channel < 0 || channel > 8) {
        UTL_iPrintError("LVIO_LinkLaserToCamTriggers: laser link channel %d is not available.\n",
                        channel + 1);
        return -1;
    }
    // Laser channels 0 to 8 have their source registers at 30 to 38; 7 is the same link value as
    // for the TTL lines and shutters.
    return result(write_register(30 + channel, 7));
}

int LVIO_LinkPciDioTriggers() {
    if (!ok(write_register(55, 128))) return -1;
    if (!ok(write_register(41, 1))) return -1;
    return result(write_register(42, 1));
}

int LVIO_UnlinkPciDioTriggers() {
    return result(write_register(55, 0));
}

int LVIO_GetTriggerCount() {
    return 4;
}

// ---- photosensor ----

int LVIO_EnablePhotosensorTriggers(int on) {
    std::string reply = LVIO_SendCommand("wpds(%d)", on ? 1 : 0);
    if (!ok(reply)) return -1;
    return result(write_register(51, on ? 6 : 1));
}

// Switches the sensor on, sets its source register and starts sampling last, through bit 3 of
// register 10. A refused step ends the sequence.
int LVIO_StartPhotosensorSampling() {
    if (!ok(LVIO_SendCommand("wpds(1)"))) return -1;
    if (!ok(write_register(51, 1))) return -1;
    return result(write_bit(10, 3, 1));
}

int LVIO_StopPhotosensorSampling() {
    // Stopping runs in the reverse order of starting, and clears register 10 as a whole, not just
    // bit 3.
    if (!ok(write_register(10, 0))) return -1;
    if (!ok(write_register(51, 0))) return -1;
    return result(LVIO_SendCommand("wpds(0)"));
}

int LVIO_ResetPhotosensor() {
    return result(LVIO_SendCommand("cpd()"));
}

int LVIO_ReadPhotosensorSampleCount() {
    auto f = fields(LVIO_SendCommand("rpdi()"));
    if (f.empty()) return -1;
    return std::atoi(f[0].c_str());
}

double LVIO_ReadPhotosensorValue() {
    auto f = fields(LVIO_SendCommand("rpdi()"));
    if (f.size() < 2) return -1.0;
    double v = std::atof(f[1].c_str());
    // Negative readings are raised to 0, so -1.0 can only mean that the reply had no value.
    return v < 0.0 ? 0.0 : v;
}

// Divides the second field by the sample count in the first, so "~4,10.0" gives 2.5. A count of 0
// divides by 1 instead.
double LVIO_ReadPhotosensorAverage() {
    auto f = fields(LVIO_SendCommand("rpdi()"));
    if (f.size() < 2) return -1.0;
    int count = std::atoi(f[0].c_str());
    double average = std::atof(f[1].c_str()) / (count < 1 ? 1 : count);
    return average < 0.0 ? 0.0 : average;
}

// ---- eyepiece wheel ----

int LVIO_ReadEyepieceId() {
    // Register 3 holds the id in bits 3 to 5 and the position in bits 0 to 2. A value of 29
    // (binary 011101) gives id 3, and position 5 - 1 = 4. A failed read counts as 0.
    return (value_after_first(LVIO_SendCommand("rreg(%d)", 3)) >> 3) & 7;
}

int LVIO_ReadEyepiecePosition() {
    // Position bits of 0 give -1, which is also the result of a failed read.
    return (value_after_first(LVIO_SendCommand("rreg(%d)", 3)) & 7) - 1;
}

// ---- laser module lines ----

int LVIO_SetKbwLaserActive(int laser) {
    int first, second;
    switch (laser) {
        case 0:
            first = LVIO_DeactivateTtlChannel(0);
            second = first == 0 ? LVIO_DeactivateTtlChannel(1) : first;
            break;
        case 1:
            first = LVIO_DeactivateTtlChannel(1);
            second = first == 0 ? LVIO_ActivateTtlChannel(0) : first;
            break;
        case 2:
            first = LVIO_DeactivateTtlChannel(0);
            second = first == 0 ? LVIO_ActivateTtlChannel(1) : first;
            break;
        case 3:
            first = LVIO_ActivateTtlChannel(0);
            second = first == 0 ? LVIO_ActivateTtlChannel(1) : first;
            break;
        default:
            // Refused without a change; callers give only 0 (none) or a laser's
            // checked channel.
            UTL_iPrintError("LVIO_SetKbwLaserActive: Invalid laser channel (%d) selected.\n",
                            laser);
            return 0;
    }
    return second == 0 ? 0 : -1;
}

int LVIO_SetKbwLaserPower(int laser, int power, int strobe) {
    if (laser < 0 || laser > 3) {
        UTL_iPrintError("LVIO_SetKbwLaserPower: requested laser ID is invalid (%d,%d).\n", laser,
                        3);
        return -1;
    }
    if (power < 0) power = 0;
    if (power > 4095) power = 4095;
    if (!strobe) return LVIO_SetKbwDacValue(power);
    int rc = LVIO_ActivateTtlChannel(2);
    if (rc != 0) return rc;
    rc = LVIO_SetKbwDacValue(power);
    if (rc != 0)
        UTL_iPrintError("LVIO_SetKbwLaserPower: Unable to set requested laser power. (err=%d).\n",
                        rc);
    // Runs even after a failed DAC write, so the strobe line is not left high.
    return LVIO_DeactivateTtlChannel(2);
}

int LVIO_SetKbwDacValue(int value) {
    if (value < 0 || value > 4095) {
        UTL_iPrintError("LVIO_SetKbwDacValue: invalid KBW dac value (%d) request.\n", value);
        return -1;
    }
    return result(LVIO_SendCommand("sdac(%d,%d)", value, 3));
}

int LVIO_KbwIsOn() {
    // Reads bit 4 of register 9. A closed or lost board reads as 0, the same as off.
    return value_after_first(LVIO_SendCommand("rrb(%d,%d)", 9, 4));
}

}  // extern "C"
