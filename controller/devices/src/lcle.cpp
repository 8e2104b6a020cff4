// Light engine driver: byte commands over the serial port layer.

#include "mc770/lcle.h"

#include <cstdio>
#include <vector>

#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/mic.h"
#include "mc770/tty.h"

// The one state record of the driver, shared by the functions below. LCLE_iReadConfig resets it,
// and a type above 0 is what marks the engine as configured.
LCLE_State LCLE_Settings;

namespace {

constexpr const char* kSection = "Solid State Illumination";
// These codes tell COM_iGetArgument which kind of value to read, and so which of its output
// pointers is used.
constexpr int kArgInt = 1;
constexpr int kArgDouble = 2;
constexpr int kUsbBoard = 4;

LCLE_State& S = LCLE_Settings;

// Decides the channel count, the all-off mask and whether a combined intensity setting needs a
// second send.
bool seven_channels(int type) {
    return type >= 3 && type <= 6;
}

// One send of the bytes; 0 or the serial layer's result.
int send(const std::vector<unsigned char>& bytes) {
    return TTY_iSend(S.serialPort, bytes.data(), static_cast<int>(bytes.size()), 0);
}

// An 8-bit value travels as two bytes: 0xF0 plus the high four bits, then the low four bits moved
// to the top. For example 165 (0xA5) becomes 0xFA and 0x50. A value above 255 would overflow the
// first byte.
unsigned char value_hi(int v) {
    return static_cast<unsigned char>(0xF0 + (v >> 4));
}
unsigned char value_lo(int v) {
    return static_cast<unsigned char>((v << 4) & 0xFF);
}

int intensity_value(double fraction) {
    // Not a number counts as off and more than 1 as full power, so that the
    // two value bytes are always those of 0..255.
    if (!(fraction >= 0.01)) return 255;
    if (fraction > 1.0) return 0;
    return static_cast<int>((1.0 - fraction) * 255.0);
}

// Writes an error reply and the same text to the error output.
template <typename... A>
int fail(const char* format, A... values) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, format, values...);
    UTL_iPrintError("%s", COM_Reply.text);
    return -1;
}

// Passes on the argument reader's own result, so 0 means success and callers compare with != 0.
int read_int(int n, int* value) {
    return COM_iGetArgument(&COM_Command, n, kArgInt, value, nullptr, nullptr, 0);
}

}  // namespace

// In the masks a set bit means off, since enabling a channel clears its bit. 127 sets bits 0 to 6
// for the seven channels; 95 (0x5F) includes bits 0 to 3 for the four.
void LCLE_vSetType(int type, int serial_port) {
    S.type = type;
    S.serialPort = serial_port;
    S.channels = seven_channels(type) ? 7 : 4;
    S.allOffMask = seven_channels(type) ? 127 : 95;
}

extern "C" {

// A missing type or a type of 0 returns 0, because the engine is optional. Once a type is given,
// the control channel and TTL port become mandatory and their absence returns 1.
int LCLE_iReadConfig() {
    // Clearing first keeps the settings of an earlier read from surviving when the section has
    // gone.
    S = LCLE_State();
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    int type = 0;
    if (CFG_iReadField(ini, kSection, "Type", nullptr, 1, &type, nullptr, nullptr, nullptr, 0) !=
        0) {
        UTL_iPrintMessage("Lumencor light engine is not available...[OK]\n");
        return 0;
    }
    if (type == 0) {
        UTL_iPrintMessage("Lumencor light engine is not configured...[OK]\n");
        return 0;
    }
    UTL_iPrintMessage("Reading Lumencor Solid State Illumination configuration...\n");
    // The port 0 given here is provisional; the real one is stored below, after the control
    // channel and TTL port have been read.
    LCLE_vSetType(type, 0);
    int control = 0, ttl = 0;
    if (CFG_iReadField(ini, kSection, "Control Channel", nullptr, 1, &control, nullptr, nullptr,
                       nullptr, 0) != 0) {
        UTL_iPrintMessage(" - Unable to determine Lumencor unit communication channel.\n");
        return 1;
    }
    if (CFG_iReadField(ini, kSection, "TTL Port", nullptr, 1, &ttl, nullptr, nullptr, nullptr, 0) !=
        0) {
        UTL_iPrintMessage(" - Unable to determine IC/MIC TTL connection port.\n");
        return 1;
    }
    if (ttl >= 2) {
        UTL_iPrintMessage(" - Requested light engine TTL connection port %d is not valid.\n", ttl);
        return 1;
    }
    S.ttlPort = ttl;
    // The configuration counts ports from 1 and the serial layer from 0, so control channel 3
    // becomes port 2.
    S.serialPort = control - 1;
    UTL_iPrintMessage(" - Comm port %d (9600N1N)\n", control);
    double delay = 0.1;
    // The result is ignored because the delay is optional; the variable starts at 0.1 for that
    // case.
    CFG_iReadField(ini, kSection, "Open Delay", nullptr, 2, nullptr, nullptr, nullptr, &delay, 0);
    S.openDelay = delay;
    return 0;
}

// Opens the port, sends the control bytes and turns the channels off. The result starts at 1 and
// becomes 0 only when these three steps succeed; an engine that is not configured returns 0 at
// once.
int LCLE_iOpen() {
    if (!LCLE_iIsConfigured()) return 0;
    UTL_iPrintMessage("Initializing Lumencor Solid State Illumination...\n");
    if (MIC_iGetChassisModel() == kUsbBoard && S.ttlPort >= 1) {
        S.ttlPort = 0;
        UTL_vLogMessage("LCLE_iOpen: WARNING - correcting invalid SSI TTL port for USB IO.\n", 1);
    }
    // Type 6 gets the configured delay before the port is opened and again after the control
    // bytes, before the caller can send more.
    if (S.type == 6) UTL_iSleepSeconds(S.openDelay);
    int result = 1;
    if (TTY_iOpenPort(S.serialPort, 9600, 8, TTY_PARITY_NONE, 1, 0) == TTY_OK) {
        UTL_iPrintMessage(" - opened serial port.\n");
        if (send({0x57, 0x02, 0xFF, 0x50, 0x57, 0x03, 0xAB, 0x50}) == TTY_OK) {
            UTL_iPrintMessage(" - issued remote device control commands.\n");
            // Ends with the light off, which also brings channelsOn back to 0 to match.
            result = LCLE_iDisableAllChannels();
        }
        if (S.type == 6) UTL_iSleepSeconds(S.openDelay);
    }
    UTL_iPrintMessage(" - Completed Lumencor Solid State Illumination (%d).\n", result);
    return result;
}

int LCLE_iClose() {
    if (!LCLE_iIsConfigured()) return 0;
    // Must precede the port closing, since it sends bytes through the same port. Its result does
    // not affect the return value.
    LCLE_iDisableAllChannels();
    int sent = send({0x4F, 0x7F, 0x50, 0x57, 0x02, 0x55, 0x50, 0x57, 0x03, 0x55, 0x50});
    // The port is closed in every case, so a reset can reopen it.
    int closed = TTY_iClosePort(S.serialPort);
    // A failed send takes precedence over the result of closing the port.
    if (sent != TTY_OK) return 1;
    return closed;
}

int LCLE_iResetComm() {
    if (!LCLE_iIsConfigured()) return 0;
    int result = 0;
    // Reopening is tried only after a clean close, so a failure in LCLE_iClose ends the attempt.
    if (LCLE_iClose() != 0) {
        UTL_iPrintError("LCLE_iResetComm: Unable to close SSI device.\n");
        result = -1;
    } else if (LCLE_iOpen() != 0) {
        UTL_iPrintError("LCLE_iResetComm: Unable to reopen SSI device.\n");
        result = -1;
    }
    // Type 6 gets its last requested intensity again after a reset. One value is kept for the
    // whole engine, so it goes out as the combined setting, channel -1.
    if (S.type == 6) LCLE_iSetChannelIntensity(-1, S.lastIntensity);
    return result;
}

// Sends the all-off mask with one bit cleared, which switches the other channels off in the same
// command. On a seven-channel type, channel 2 gives 127 - 4 = 123. The range test also catches an
// activeChannel of -1 coming from LCLE_iSetShutterState.
int LCLE_iEnableChannel(int channel) {
    if (channel < 0 || channel >= S.channels) return 1;
    int mask = S.allOffMask & ~(1 << channel);
    // 109 is 0x6D, in which bits 1 and 4 are clear, so on type 6 channel 4 is switched on together
    // with the bit of channel 1.
    if (channel == 4 && S.type == 6) mask = 109;
    if (send({0x4F, static_cast<unsigned char>(mask), 0x50}) != TTY_OK) return 1;
    S.channelsOn = 1;
    return 0;
}

int LCLE_iDisableAllChannels() {
    int r = send({0x4F, static_cast<unsigned char>(S.allOffMask), 0x50});
    // Cleared even when the send fails, unlike LCLE_iEnableChannel, which sets the flag only after
    // a successful send.
    S.channelsOn = 0;
    return r == TTY_OK ? 0 : 1;
}

// Opening lights the active channel, and fails with -1 if none has been chosen; closing turns off
// whatever is lit.
int LCLE_iSetShutterState(int open) {
    int r = open ? LCLE_iEnableChannel(S.activeChannel) : LCLE_iDisableAllChannels();
    return r == 0 ? 0 : -1;
}

// Channel -1 is the combined setting; other channels count from 0. The fraction runs from 0 to 1
// and is limited by intensity_value, not refused.
int LCLE_iSetChannelIntensity(int channel, double fraction) {
    if (!LCLE_iIsConfigured()) {
        UTL_iPrintError(
            "LCLE_iSetChannelIntensity: The Lumencor Light Engine has not been configured on this "
            "system.\n");
        return 1;
    }
    if (channel >= S.channels || channel < -1) {
        UTL_iPrintError("LCLE_iSetChannelIntensity: Requested channel %d is invalid (%d).\n",
                        channel, S.channels);
        return 1;
    }
    int v = intensity_value(fraction);
    unsigned char ic = channel >= 4 ? 0x1A : 0x18;
    unsigned char sel;
    if (channel == -1)
        sel = 0x0F;
    else if (channel < 4)
        sel = static_cast<unsigned char>(0x08 >> channel);
    else
        sel = static_cast<unsigned char>(1 << (channel - 4));
    int r = send({0x53, ic, 0x03, sel, value_hi(v), value_lo(v), 0x50});
    // Channels from 4 up are reached through 0x1A, so a combined setting needs this second command
    // on the seven-channel types. It is skipped if the first send failed.
    if (r == TTY_OK && channel == -1 && seven_channels(S.type))
        r = send({0x53, 0x1A, 0x03, 0x03, value_hi(v), value_lo(v), 0x50});
    // Keeps the fraction as requested, even after a failed send, so that a later reset can send it
    // again.
    S.lastIntensity = fraction;
    return r == TTY_OK ? 0 : 1;
}

int LCLE_iSetActiveChannel(int channel) {
    if (channel < 0 || channel >= S.channels) {
        UTL_iPrintError("LCLE_iSetActiveChannel: requested channel %d is not valid.\n", channel);
        return -1;
    }
    S.activeChannel = channel;
    // The trigger link belongs to one channel, so while auto trigger is on it has to be moved to
    // the new one.
    if (S.autoTrigger) LCLE_iEnableAutoTrigger();
    return 0;
}

int LCLE_iEnableAutoTrigger() {
    if (!LCLE_iIsConfigured()) {
        UTL_iPrintError("LCLE_iEnableAutoTrigger: Light engine is not available!\n");
        return 1;
    }
    if (S.activeChannel < 0 || S.activeChannel >= S.channels) {
        UTL_iPrintError("LCLE_iEnableAutoTrigger: active channel %d is not valid!\n",
                        S.activeChannel);
        return 1;
    }
    // Drops the existing links first, with -1 for the whole set; otherwise the previous channel
    // would go on being triggered beside the new one.
    if (MIC_iDisableSsiTriggers(-1) != 0) {
        UTL_iPrintError("LCLE_iEnableAutoTrigger: Unable to toggle current active triggers!\n");
        return 1;
    }
    if (MIC_iEnableSsiTriggers(S.activeChannel) != 0) {
        UTL_iPrintError("LCLE_iEnableAutoTrigger: error encountered communicating with IC/MIC.\n");
        return 1;
    }
    S.autoTrigger = 1;
    // If a channel was lit, the light moves to the active channel too, so that lamp and trigger
    // stay on the same channel.
    if (S.channelsOn) {
        LCLE_iDisableAllChannels();
        LCLE_iEnableChannel(S.activeChannel);
    }
    return 0;
}

int LCLE_iDisableAutoTrigger() {
    if (!LCLE_iIsConfigured())
        UTL_iPrintError("LCLE_iDisableAutoTrigger: Light engine is not available!\n");
    // Models below 3 have no SSI lines to release, so this counts as success and no trigger call
    // is made.
    if (MIC_iGetChassisModel() < 3) {
        UTL_vLogMessage(" - MIC model does not support SSI.\n", 1);
        return 0;
    }
    if (MIC_iDisableSsiTriggers(-1) != 0) {
        UTL_iPrintError("LCLE_iDisableAutoTrigger: error encountered communicating with IC/MIC.\n");
        return 1;
    }
    S.autoTrigger = 0;
    return 0;
}

int LCLE_iSetActiveLightSource(int on) {
    UTL_iPrintMessage("  - Setting SSI %s.\n", on ? "active" : "inactive");
    if (!LCLE_iIsConfigured()) {
        // Switching off a light source that is not configured succeeds, so callers can do it on
        // any system.
        if (!on) return 0;
        UTL_iPrintError("LCLE_iSetActiveLightSource: error, SSI not currently available!\n");
        return -1;
    }
    if (!on) {
        // -1 makes LCLE_iIsInUse false and prevents the shutter call from lighting a channel.
        S.activeChannel = -1;
        LCLE_iDisableAutoTrigger();
        return 0;
    }
    // A channel that is still selected is kept; after being switched off, the engine starts again
    // at channel 0.
    if (S.activeChannel < 0) S.activeChannel = 0;
    if (LCLE_iSetActiveChannel(S.activeChannel) != 0) return -1;
    if (S.type >= 3 && S.type <= 5) LCLE_iApplySsiProtocol(S.ssiProtocol);
    return 0;
}

// The sense is inverted: a nonzero value disables the line and 0 enables it. Index 4 is the line
// that the client's SSI command calls channel 5.
int LCLE_iApplySsiProtocol(int value) {
    if (S.type == 6) return 0;
    int r = value ? MIC_iDisableSsiChannel(4) : MIC_iEnableSsiChannel(4);
    return r != 0 ? 1 : 0;
}

// Only stores the value; it reaches the line when LCLE_iSetActiveLightSource next switches on a
// type 3 to 5 engine.
void LCLE_vSetSsiProtocol(int value) {
    S.ssiProtocol = value;
}

int LCLE_iIsConfigured() {
    return S.type > 0;
}

int LCLE_iIsInUse() {
    return LCLE_iIsConfigured() && S.activeChannel >= 0;
}

int LCLE_iChannelsOn() {
    return S.channelsOn;
}

// Drives an SSI line of the controller directly, so it does not need a configured light engine.
// Client channels run from 1 to 7 and the line calls take 0 to 6; the duration is in milliseconds.
int LCLE_iSsiCommand() {
    int m = MIC_iGetChassisModel();
    if (m < 3)
        return fail("SSI: Currently configured MIC model %d does not support SSI TTL control!\n",
                    m);
    if (COM_Command.argCount < 2)
        return fail("SYNTAX ERROR: use \"SSI,channel,state[,duration]\"\n");
    int channel = 0, state = 0, duration = 0;
    if (read_int(0, &channel) != 0)
        return fail("SYNTAX ERROR: use \"SSI,_channel_,state[,duration]\"\n");
    if (channel < 1 || channel > 7)
        return fail("COMMAND ERROR: requested channel %d is out of range (%d).\n", channel, 7);
    if (read_int(1, &state) != 0)
        return fail("SYNTAX ERROR: use \"SSI,channel,_state_[,duration]\"\n");
    if (read_int(2, &duration) != 0) duration = 0;
    // A duration of 0 or less switches the line without a pulse.
    const int longest = static_cast<int>(UTL_MAX_COMMAND_SECONDS * 1000);
    if (duration > longest)
        return fail("SSI: requested duration (ms) %d is out of range (0,%d).\n", duration, longest);
    auto line = [&](int on) {
        return on ? MIC_iEnableSsiChannel(channel - 1) : MIC_iDisableSsiChannel(channel - 1);
    };
    if (line(state) != 0) return fail("SSI: I/O error, unable to complete request.\n");
    if (duration > 0) {
        // An abort ends the pulse early; the line is switched back all the same.
        const bool aborted = UTL_iSleepOrAbort(duration / 1000.0) != 0;
        if (line(!state) != 0) return fail("SSI: I/O error, unable to complete request.\n");
        // Reported only after the line has been switched back, so an abort does not leave it in
        // the pulsed state.
        if (aborted) return fail("SSI: pulse on channel %d aborted.\n", channel);
    }
    COM_Reply.status = 0;
    return 0;
}

int LCLE_iDemoCommand() {
    if (!LCLE_iIsConfigured())
        return fail("SSIDEMO: The Lumencor Light Engine has not been configured on this system.\n");
    int mask = 0, display = 0;
    if (read_int(0, &mask) != 0)
        return fail("SYNTAX ERROR: use \"SSIDEMO,channel_mask,display_time\"\n");
    // Bits 0 to 3 stand for channels 0 to 3, so a mask of 5 alternates channels 0 and 2. A mask of
    // 0 would never reach the abort test inside the loop and would run forever.
    if (mask < 1 || mask > 15) return fail("SSIDEMO: invalid channel mask requested.\n");
    if (read_int(1, &display) != 0)
        return fail("SSIDEMO: unable to retrieve requested display time.\"\n");
    // The time is in milliseconds. The abort is polled once per displayed channel, so the limit
    // also keeps the response to it within about two seconds.
    if (display < 1 || display > 2000) return fail("SSIDEMO: invalid display time requested.\n");
    // Round and round until Escape at the console or the client's abort byte.
    bool stop = false;
    while (!stop) {
        for (int c = 0; c < 4 && !stop; ++c) {
            if (!(mask & (1 << c))) continue;
            // No switching off is needed between channels, because enabling one turns off the
            // others.
            LCLE_iEnableChannel(c);
            UTL_iSleepSeconds(display / 1000.0);
            if (COM_iClientAbortRequested()) stop = true;
        }
    }
    LCLE_iDisableAllChannels();
    COM_Reply.status = 0;
    return 0;
}

int LCLE_iSetPowerCommand() {
    if (!LCLE_iIsConfigured())
        return fail("LLE_PWR: The Lumencor Light Engine has not been configured on this system.\n");
    int channel = 0;
    double percent = 0;
    if (read_int(0, &channel) != 0)
        return fail("SYNTAX ERROR: use \"LLE_PWR,channel,percent pwr\"\n");
    if (COM_iGetArgument(&COM_Command, 1, kArgDouble, nullptr, &percent, nullptr, 0) != 0)
        return fail("SYNTAX ERROR: use \"LLE_PWR,channel, percent pwr\"\n");
    // Channels count from 0 here, unlike in the SSI command. The percentage becomes a fraction
    // below, so 50 is sent as 0.5.
    if (channel < 0 || channel >= S.channels)
        return fail("LLE_PWR: requested channel %d is not valid (0 to %d).\n", channel,
                    S.channels - 1);
    if (percent < 0 || percent > 100)
        return fail("LLE_PWR: requested power %.2f is not valid (0 to 100).\n", percent);
    if (LCLE_iSetChannelIntensity(channel, percent / 100.0) != 0)
        return fail("LLE_PWR: Error communicating power level to remote device.\n");
    COM_Reply.status = 0;
    return 0;
}

int LCLE_iTriggerCommand() {
    if (!LCLE_iIsConfigured())
        return fail(
            "LLE_TRIGGER: The Lumencor Light Engine has not been configured on this system.\n");
    int channel = 0, flag = 0;
    if (read_int(0, &channel) != 0 || read_int(1, &flag) != 0)
        return fail("SYNTAX ERROR: use \"LLE_TRIGGER,channel,enable_flag\"\n");
    if (channel > 3 || channel < 0)
        return fail("LLE_TRIGGER: requested channel is not valid (%d).\n", channel);
    // Only a flag of exactly 1 enables. Other values turn off the whole engine, not just the named
    // channel.
    int r = flag == 1 ? LCLE_iEnableChannel(channel) : LCLE_iDisableAllChannels();
    if (r != 0) return fail("LLE_TRIGGER: Unable to communicate with remote device.\n");
    COM_Reply.status = 0;
    return 0;
}

int LCLE_iResetCommCommand() {
    if (!LCLE_iIsConfigured())
        return fail(
            "LLE_RSTCOMM: The Lumencor Light Engine has not been configured on this system.\n");
    if (LCLE_iResetComm() != 0) return fail("LLE_RSTCOMM: Unable to reset SSI device.\n");
    COM_Reply.status = 0;
    return 0;
}

}  // extern "C"
