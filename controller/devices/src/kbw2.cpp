// Driver of the second-generation laser module over the USB transport.

#include "mc770/kbw2.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mc770/controller.h"
#include "mc770/usbctl.h"

namespace {

constexpr int kChannels = 4;
constexpr int kReplySize = 256;
// Emission polls while a laser comes on, 0.25 s apart.
constexpr int kEmissionPolls = 30;

struct Module {
    int configured = 0;
    UsbCtlDevice* device = nullptr;
    int selected = -1;
    int triggerMask = 0;
    int triggerFlag = 0;
    int supplyFlag[kChannels + 1] = {};
    int supplyCount = 0;
    int debug = 0;
} g_kbw;

bool echo() {
    return g_kbw.debug || g_controller.verbosity >= 3;
}

bool opened(const char* name) {
    if (g_kbw.device) return true;
    UTL_iPrintError("%s: an interface to the hardware has not been opened.\n", name);
    return false;
}

// One exchange of `command` (a carriage return is added); the transport's
// result, the reply in `reply`.
int exchange(const std::string& command, char* reply, bool loud = false) {
    std::string line = command + "\r";
    return USBCTL_iExchange(g_kbw.device, line.c_str(), reply, kReplySize + 1, loud || echo());
}

bool acknowledged(const char* reply) {
    return reply[0] == '~';
}

int bit(int channel) {
    return 1 << (channel - 1);
}

}  // namespace

extern "C" {

int KBW2_Open() {
    if (!g_kbw.configured) {
        UTL_iPrintError("KBW2_Open: the KBW2 hardware is not available for this system.\n");
        return -1;
    }
    if (g_kbw.device) {
        UTL_iPrintError("KBW2_Open: an interface to the hardware has already been opened.\n");
        return -1;
    }
    g_kbw.device = USBCTL_iOpenDevice(kLaserModuleIdentity, 0);
    if (!g_kbw.device) {
        UTL_iPrintError("KBW2_Open: Unable to open a connection to the device.\n");
        return -1;
    }
    char reply[kReplySize + 1];
    if (exchange("sysinf,1", reply, g_controller.verbosity >= 2) < 0) {
        UTL_iPrintError("KBW2_Open: error during device communication.\n");
        return -1;
    }
    UTL_vLogPrintf(1, " - KBW system information: %s\n", reply);
    return KBW2_ConfigInputTriggers(1);
}

int KBW2_Close() {
    if (g_kbw.device) {
        if (KBW2_CloseShutter() == 0) {
            for (int c = 1; c <= kChannels; ++c)
                if (g_kbw.supplyFlag[c]) KBW2_SetLaserPowerSupply(c, 0);
            KBW2_CameraTrigger(0);
        }
    }
    USBCTL_vCloseDevice(g_kbw.device);
    g_kbw.device = nullptr;
    return 0;
}

int KBW2_ConfigInputTriggers(int on) {
    if (!opened("KBW2_ConfigInputTriggers")) return -1;
    char reply[kReplySize + 1];
    int r = exchange(on ? "wt,240" : "wt,0", reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_ConfigInputTriggers: error during device communication.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError(
            "KBW2_ConfigInputTriggers: command error received attempting to configure triggers "
            "(%c).\n",
            reply[0]);
        return -1;
    }
    return 0;
}

int KBW2_CameraTrigger(int enable) {
    if (!opened("KBW2_CameraTrigger")) return -1;
    char reply[kReplySize + 1];
    int r = exchange("wte," + std::to_string(enable ? g_kbw.triggerMask : 0), reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_CameraTrigger: error during device communication.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError("KBW2_CameraTrigger: unable to enable camera trigger for channel %d.\n",
                        g_kbw.selected);
        return -1;
    }
    if (enable) g_kbw.triggerFlag = 1;
    return 0;
}

int KBW2_SetTriggerMask(int mask) {
    if (mask < 0 || mask >= 16) {
        UTL_iPrintError("KBW2_SetTriggerMask: requested trigger mask is invalid (%d,%d).\n", mask,
                        kChannels);
        return -1;
    }
    g_kbw.triggerMask = mask;
    return 0;
}

int KBW2_iSetLaserPower(int channel, double milliwatts) {
    if (!opened("KBW2_iSetLaserPower")) return -1;
    if (channel < 1 || channel > kChannels) {
        UTL_iPrintError("KBW2_iSetLaserPower: requested channel is invalid (%d,%d).\n", channel,
                        kChannels);
        return -1;
    }
    char command[64], reply[kReplySize + 1];
    std::snprintf(command, sizeof command, "wlep,%d,%.2f", channel, milliwatts);
    int r = exchange(command, reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_iSetLaserPower: error during new laser power command transfer.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError(
            "KBW2_iSetLaserPower: improper acknowledge attempting to set new power level (%c).\n",
            reply[0]);
        return -1;
    }
    return 0;
}

int KBW2_SetLaserPowerSupply(int channel, int on) {
    if (!opened("KBW2_SetLaserPowerSupply")) return -1;
    if (channel < 1 || channel > kChannels) {
        UTL_iPrintError("KBW2_SetLaserPowerSupply: invalid channel (%d,%d).\n", channel, kChannels);
        return -1;
    }
    if (!g_kbw.supplyFlag[channel]) {
        g_kbw.supplyFlag[channel] = 1;
        ++g_kbw.supplyCount;
    }
    char reply[kReplySize + 1];
    int r = exchange("wlps," + std::to_string(channel) + "," + (on ? "1" : "0"), reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_SetLaserPowerSupply: error during device communication.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError("KBW2_SetLaserPowerSupply: unable to turn %s laser %d power supply!\n",
                        on ? "on" : "off", channel);
        return -1;
    }
    UTL_iPrintMessage(" - Laser controller on channel %d is now %s.\n", channel, on ? "on" : "off");
    return 0;
}

int KBW2_EnableEmission(int channel, int on) {
    if (!opened("KBW2_EnableEmission")) return -1;
    if (channel < 1 || channel > kChannels) {
        UTL_iPrintError("KBW2_EnableEmission: requested channel is invalid (%d,%d).\n", channel,
                        kChannels);
        return -1;
    }
    std::string command = "wlee," + std::to_string(channel) + "," + (on ? "1" : "0");
    char reply[kReplySize + 1];
    int r = exchange(command, reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_EnableEmission: error during new emission command transfer.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError(
            "KBW2_EnableEmission: improper acknowledge attempting to set new emission control "
            "(%c).\n",
            reply[0]);
        UTL_iPrintError(" - cmd: %s\n", command.c_str());
        UTL_iPrintError(" - err: %s\n", reply);
        return -1;
    }
    if (!on) return 0;
    for (int poll = 0; poll < kEmissionPolls; ++poll) {
        int status = KBW2_ReadLaserStatus(channel);
        if (status >= 0 && !(status & 1)) {
            UTL_iPrintError(
                "KBW2_EnableEmission: requested channel is currently not powered (%d,%d).\n",
                channel, status);
            KBW2_EnableEmission(channel, 0);
            return -1;
        }
        if (status >= 0 && (status & 2)) return 0;
        UTL_iSleepSeconds(0.25);
    }
    KBW2_EnableEmission(channel, 0);
    return -1;
}

int KBW2_ReadLaserStatus(int channel) {
    if (!g_kbw.device) return -1;
    if (channel < 1 || channel > kChannels) return -2;
    char reply[kReplySize + 1];
    if (exchange("rls," + std::to_string(channel), reply) < 0) return -3;
    char c = 0;
    int value = 0;
    if (std::sscanf(reply, "%c%d", &c, &value) != 2 || c != '~') return -4;
    return value;
}

int KBW2_IsEmissionOn(int channel) {
    if (!g_kbw.device) return 0;
    int status = KBW2_ReadLaserStatus(channel);
    return status < 0 ? status : (status >> 1) & 1;
}

int KBW2_SetActiveChannel(int channel) {
    if (!opened("KBW2_SetActiveChannel")) return -1;
    if (channel > kChannels) {
        UTL_iPrintError("KBW2_SetActiveChannel: requested channel is invalid (%d,%d).\n", channel,
                        kChannels);
        return -1;
    }
    if (channel >= 1) {
        g_kbw.selected = channel;
        return KBW2_EnableShutter(channel, 1, 0);
    }
    int r = KBW2_EnableShutter(g_kbw.selected, 0, 0);
    g_kbw.selected = -1;
    return r;
}

int KBW2_EnableShutter(int channel, int enable, int read_first) {
    if (!opened("KBW2_EnableShutter")) return -1;
    if (channel == -1) channel = g_kbw.selected;
    int mask = 0;
    char reply[kReplySize + 1];
    if (channel >= 1 && channel <= kChannels) {
        if (read_first) {
            int r = exchange("rse", reply);
            char c = 0;
            int value = 0;
            if (r < 0)
                UTL_iPrintError(
                    "KBW2_EnableShutter: error during transfer of current shutter enabled "
                    "status.\n");
            else if (std::sscanf(reply, "%c%d", &c, &value) != 2)
                UTL_iPrintError("KBW2_EnableShutter: invalid current status response.\n");
            else if (c != '~')
                UTL_iPrintError(
                    "KBW2_EnableShutter: improper acknowledge during current status receipt "
                    "(%c).\n",
                    c);
            else
                mask = value;
        }
        mask = enable ? mask | bit(channel) : mask & ~bit(channel);
    } else if (channel == -1 && !enable) {
        mask = 0;
    } else {
        UTL_iPrintError("KBW2_EnableShutter: requested channel is invalid (%d,%d).\n", channel,
                        kChannels);
        return -1;
    }
    int r = exchange("wse," + std::to_string(mask), reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_EnableShutter: error during new shutter control transfer.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError(
            "KBW2_EnableShutter: improper acknowledge attempting to set new shutter control "
            "(%c).\n",
            reply[0]);
        return -1;
    }
    return 0;
}

int KBW2_OpenShutter() {
    if (!opened("KBW2_OpenShutter")) return -1;
    if (g_kbw.selected < 1) {
        UTL_iPrintError("KBW2_OpenShutter: a specific laser has not been selected.\n");
        return -1;
    }
    char reply[kReplySize + 1];
    int r = exchange("wss," + std::to_string(bit(g_kbw.selected)), reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_OpenShutter: error during device communication.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError("KBW2_OpenShutter: unable to open laser %d shutter.\n", g_kbw.selected);
        return -1;
    }
    return 0;
}

int KBW2_CloseShutter() {
    if (!opened("KBW2_CloseShutter")) return -1;
    char reply[kReplySize + 1];
    int r = exchange("wss,0", reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_CloseShutter: error during device communication.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError("KBW2_CloseShutter: unable to close laser %d shutter.\n", g_kbw.selected);
        return -1;
    }
    return 0;
}

int KBW2_Open2ndShutter(int channel, int both) {
    if (!opened("KBW2_Open2ndShutter")) return -1;
    if (channel < 1 || channel > kChannels) {
        UTL_iPrintError("KBW2_Open2ndShutter: the requested laser channel %d is invalid.\n",
                        channel);
        return -1;
    }
    if (channel == g_kbw.selected) {
        UTL_iPrintError(
            "KBW2_Open2ndShutter: the requested laser channel %d is already the active laser.\n",
            channel);
        return -1;
    }
    int own = g_kbw.selected >= 1 ? bit(g_kbw.selected) : 0;
    char reply[kReplySize + 1];
    int r = exchange("wse," + std::to_string(own | bit(channel)), reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_Open2ndShutter: error during device communication.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError("KBW2_Open2ndShutter: unable to enable laser %d shutter.\n", channel);
        return -1;
    }
    r = exchange("wss," + std::to_string(both ? own | bit(channel) : bit(channel)), reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_Open2ndShutter: error during device communication.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError("KBW2_Open2ndShutter: unable to open laser %d shutter.\n", channel);
        return -1;
    }
    return 0;
}

int KBW2_Close2ndShutter() {
    if (!opened("KBW2_Close2ndShutter")) return -1;
    char reply[kReplySize + 1];
    int own = g_kbw.selected >= 1 ? bit(g_kbw.selected) : 0;
    int r = exchange("wse," + std::to_string(own), reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_Close2ndShutter: error during device communication.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError("KBW2_Close2ndShutter: unable to disable laser alternate shutter.\n");
        return -1;
    }
    return 0;
}

int KBW2_CheckInterlockStatus(int retry) {
    if (!opened("KBW2_CheckInterlockStatus")) return -1;
    char reply[kReplySize + 1];
    int r = exchange("ris", reply);
    if (r < 0) {
        UTL_iPrintError(
            "KBW2_CheckInterlockStatus: error during current interlock status retrieval.\n");
        return r;
    }
    char c = 0;
    int status = 0;
    if (std::sscanf(reply, "%c%d", &c, &status) != 2) {
        UTL_iPrintError("KBW2_CheckInterlockStatus: invalid current status response.\n");
        return -1;
    }
    if (c != '~') {
        UTL_iPrintError(
            "KBW2_CheckInterlockStatus: improper acknowledge during current status receipt "
            "(%c).\n",
            c);
        return -1;
    }
    if (status & 2) {
        KBW2_ClearInterlockStatus();
        return retry ? KBW2_CheckInterlockStatus(0) : 1;
    }
    return (status & 8) ? 0 : 1;
}

int KBW2_ClearInterlockStatus() {
    if (!opened("KBW2_ClearInterlockStatus")) return -1;
    char reply[kReplySize + 1];
    int r = exchange("cis", reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_ClearInterlockStatus: error attempting to send clear command.\n");
        return r;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError(
            "KBW2_ClearInterlockStatus: improper acknowledge attempting to clear interlocks "
            "(%c).\n",
            reply[0]);
        return -1;
    }
    return 0;
}

int KBW2_SendControlCommand(const char* text) {
    if (!opened("KBW2_SendControlCommand")) return -1;
    std::string command(text ? text : "");
    if (command.size() > 255) command.resize(255);
    char reply[kReplySize + 1];
    int r = exchange(command, reply);
    if (r < 0) {
        UTL_iPrintError("KBW2_SendControlCommand: unable to transfer command to controller.\n");
        return r;
    }
    UTL_iPrintMessage("%s\n", reply);
    return 0;
}

int KBW2_IsAvailable() {
    return g_kbw.configured;
}

int KBW2_IsOpen() {
    return g_kbw.device != nullptr;
}

void KBW2_SetAvailable(int available) {
    g_kbw.configured = available;
}

int KBW2_TakeTriggerFlag() {
    int flag = g_kbw.triggerFlag;
    g_kbw.triggerFlag = 0;
    return flag;
}

void KBW2_ToggleDebug() {
    g_kbw.debug = !g_kbw.debug;
}

}  // extern "C"

int KBW2_iSelectedChannel() {
    return g_kbw.selected;
}

int KBW2_iTriggerMask() {
    return g_kbw.triggerMask;
}

void KBW2_vResetState() {
    USBCTL_vCloseDevice(g_kbw.device);
    g_kbw = Module{};
}
