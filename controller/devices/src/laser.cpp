// The laser table and its chassis: configuration, activation, power, the
// state timers, the chassis power and interlock watch, shutter pulses and the
// beam expander.

#include "mc770/laser.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/kbw2.h"
#include "mc770/mic.h"
#include "mc770/shutter.h"

namespace {

constexpr int kMicChassis = 2;
constexpr int kMicChannels = 3;
constexpr int kLaserModule = 3;
constexpr int kUsbBoard = 4;
constexpr double kNeverUsed = 1e38;
constexpr double kModuleWarmup = 60.0;
constexpr const char* kConfigSection = "Laser Configuration";

struct Module {
    int chassisType = 0;
    std::vector<LaserInfo> lasers;
    int count = 0;
    bool tableMade = false;
    int initialized = 0;
    int chassisOn = 0;
    int ownShutter = -1;
    int expanderPositions = 0;
    int expanderPosition = 0;
} g_laser;

double now() {
    return UTL_dElapsedSeconds(0);
}

bool valid(int laser) {
    return laser >= 0 && laser < g_laser.count && laser < static_cast<int>(g_laser.lasers.size());
}

LaserInfo& at(int laser) {
    return g_laser.lasers[static_cast<size_t>(laser)];
}

bool verbose() {
    return g_controller.verbosity >= 2;
}

void flag_change() {
    COM_vRaiseNotice(&COM_StatusRecord::laserChanged);
}

// Commas separate reply fields: none may stay in a name or description.
void decomma(char* text) {
    for (char* p = text; *p; ++p)
        if (*p == ',') *p = '-';
}

// Copies `from` into `to`, cut to `size` - 1 characters.
void copy_text(char* to, size_t size, const char* from) {
    size_t n = std::strlen(from);
    if (n >= size) n = size - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

struct IniReader {
    char file[256] = {};
    const char* section = nullptr;
    int read_int(const char* key, int fallback) const {
        char text[256];
        int value = fallback;
        CFG_iReadField(file, section, key, text, CFG_INT, &value, nullptr, nullptr, nullptr, 0);
        return value;
    }
    double read_double(const char* key, double fallback) const {
        char text[256];
        double value = fallback;
        CFG_iReadField(file, section, key, text, CFG_DOUBLE, nullptr, nullptr, nullptr, &value, 0);
        return value;
    }
    // False when the key is absent; `out` then keeps its value. A key
    // without a value gives an empty text.
    bool read_text(const char* key, char* out, size_t size) const {
        char text[256];
        int r = CFG_iReadField(file, section, key, text, CFG_TEXT, nullptr, nullptr, nullptr,
                               nullptr, 0);
        if (r == CFG_EMPTY_VALUE) text[0] = '\0';
        if (r != CFG_OK && r != CFG_EMPTY_VALUE) return false;
        copy_text(out, size, text);
        return true;
    }
};

void read_laser(const IniReader& ini, LaserInfo& l) {
    l.channel = ini.read_int("Channel", l.channel);
    ini.read_text("Name", l.name, sizeof l.name);
    ini.read_text("Description", l.description, sizeof l.description);
    l.type = ini.read_int("Type", l.type);
    l.wavelength = ini.read_double("Wavelength", l.wavelength);
    l.bandpass = ini.read_double("Bandpass", l.bandpass);
    l.maximumPower = ini.read_double("Maximum Power (mw)", l.maximumPower);
    l.minimumPowerPercent = ini.read_double("Minimum Power (pct)", l.minimumPowerPercent);
    l.maximumPowerPercent = ini.read_double("Maximum Power (pct)", l.maximumPowerPercent);
    l.powerMode = ini.read_int("Power Mode", l.powerMode);
    l.pulseRateMinimum = ini.read_double("Pulse Rate Min", l.pulseRateMinimum);
    l.pulseRateMaximum = ini.read_double("Pulse Rate Max", l.pulseRateMaximum);
    char method[128] = "";
    if (ini.read_text("Control Method", method, sizeof method))
        l.controlMethod = std::strcmp(method, "Strobed") == 0 ? 2 : 1;
    l.minimumMilliVolts = ini.read_double("Min MilliVolts", l.minimumMilliVolts);
    l.maximumMilliVolts = ini.read_double("Max MilliVolts", l.maximumMilliVolts);
    l.strobeTime = ini.read_double("Strobe Time", l.strobeTime);
    l.strobePolarity = ini.read_int("Strobe Polarity", l.strobePolarity);
    l.powerChangeDelay = ini.read_double("Power Change Delay", l.powerChangeDelay);
    l.maximumDormantTime = ini.read_double("Max Dormant Time", l.maximumDormantTime);
    if (!l.name[0]) copy_text(l.name, sizeof l.name, l.description);
    if (!l.description[0]) copy_text(l.description, sizeof l.description, l.name);
    decomma(l.name);
    decomma(l.description);
}

void clear_states() {
    for (LaserInfo& l : g_laser.lasers) {
        l.powered = 0;
        l.status = 0;
    }
}

int close_own_shutter() {
    return g_laser.ownShutter >= 0 ? SH_Close(g_laser.ownShutter) : 0;
}

// Chassis type 3: a camera exposure counts as use; a module that no longer
// answers closes the lasers; one that reports not ready loses its channel
// until it reports ready again. 1 when the chassis state changed.
int watch_module(int* result) {
    int changed = 0;
    int active = LASER_iGetActiveLaserIndex();
    if (KBW2_TakeTriggerFlag() && active >= 0) LASER_iRestartUseTimer(active);
    int status = KBW2_CheckInterlockStatus(1);
    if (status < 0) {
        LASER_iClose(0);
        UTL_iPrintError("The Q6 laser chassis appears to have been powered off.\n");
        *result = status;
        return 1;
    }
    if (g_laser.chassisOn && status >= 1) {
        g_laser.chassisOn = 0;
        *result = KBW2_SetActiveChannel(0);
        return 1;
    }
    if (!g_laser.chassisOn && status == 0) {
        g_laser.chassisOn = 1;
        changed = 1;
        if (active >= 0)
            *result = KBW2_SetActiveChannel(at(active).channel);
        else if (g_laser.count > 0)
            *result = LASER_iSetActiveLaser(0);
        if (g_laser.ownShutter >= 1) close_own_shutter();
    }
    return changed;
}

// Chassis type 2: follows the chassis power input of the I/O controller.
int watch_mic(int* result) {
    int on = MIC_iKbwIsOn();
    if (!g_laser.chassisOn && on > 0) {
        g_laser.chassisOn = 1;
        int active = LASER_iGetActiveLaserIndex();
        if (active < 0) active = 0;
        if (g_laser.count > 0) {
            *result = LASER_iSetActiveLaser(active);
            at(active).powered = 1;
            LASER_iSetTimer(active, at(active).powerChangeDelay);
        }
        if (g_laser.ownShutter >= 1) close_own_shutter();
        return 1;
    }
    if (g_laser.chassisOn && on <= 0) {
        g_laser.chassisOn = 0;
        clear_states();
        if (g_laser.ownShutter > 0) close_own_shutter();
        *result = MIC_iSetLaserActive(0);
        return 1;
    }
    return 0;
}

// The last LASER_iPulse was cut short by an abort request.
bool g_pulse_aborted = false;

// Waits `seconds` in steps of `step`; true when the client asked to abort.
bool wait_abortable(double seconds, double step) {
    double end = now() + seconds;
    for (;;) {
        double left = end - now();
        if (left <= 0) return false;
        UTL_iSleepSeconds(left < step ? left : step);
        if (COM_iClientAbortRequested()) return true;
    }
}

}  // namespace

extern "C" {

// ---- queries ----

double LASER_dGetCurrentPower(int laser) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_dGetCurrentPower: Requested laser %d is invalid.\n", laser);
        return -1;
    }
    return at(laser).currentPowerPercent;
}

double LASER_dGetMinimumPower(int laser) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_dGetMinimumPower: Requested laser %d is invalid.\n", laser);
        return -1;
    }
    return at(laser).minimumPowerPercent;
}

double LASER_dGetRemainingTime(int laser) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iIsLaserActive: invalid laser ID %d.\n", laser);
        return 0;
    }
    return at(laser).timer;
}

int LASER_iGetLaserStatus(int laser) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iGetLaserStatus: invalid laser ID %d.\n", laser);
        return -1;
    }
    return at(laser).status;
}

int LASER_iIsLaserActive(int laser) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iIsLaserActive: invalid laser ID %d.\n", laser);
        return -1;
    }
    return at(laser).active;
}

int LASER_iIsLaserPowered(int laser) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iIsLaserPowered: invalid laser ID %d.\n", laser);
        return -1;
    }
    return at(laser).powered;
}

int LASER_iLaserReady(int laser) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iLaserReady: invalid laser ID %d.\n", laser);
        return 0;
    }
    return at(laser).status == 2 ? 1 : 0;
}

int LASER_iGetChassisType() {
    return g_laser.chassisType;
}

int LASER_iIsKbw2Chassis() {
    return g_laser.chassisType == kLaserModule ? 1 : 0;
}

int LASER_iGetNumLasers() {
    return g_laser.count;
}

int LASER_iGetActiveLaserIndex() {
    for (int i = 0; valid(i); ++i)
        if (at(i).active) return i;
    return -1;
}

int LASER_iGetActiveLaserNumber() {
    if (!g_laser.initialized) return -1;
    if (!g_laser.chassisOn) return -2;
    return LASER_iGetActiveLaserIndex() + 1;
}

int LASER_iGetBeamExpanderPosition() {
    return g_laser.expanderPosition;
}

int LASER_iGetExpanderPositionCount() {
    return g_laser.expanderPositions;
}

const LaserInfo* LASER_pGetLaserInfo(int laser) {
    return valid(laser) ? &at(laser) : nullptr;
}

// ---- configuration and lifecycle ----

int LASER_iReadConfig() {
    UTL_iPrintMessage("Determining laser configuration...\n");
    IniReader ini;
    CFG_iCheckConfigFile(ini.file);
    ini.section = kConfigSection;
    int chassis = ini.read_int("Chassis Type", 0);
    g_laser.count = 0;
    if (chassis > kLaserModule) {
        g_laser.chassisType = 0;
        return 1;
    }
    g_laser.chassisType = chassis;
    if (chassis < kMicChassis) return 0;
    if (chassis == kLaserModule) KBW2_SetAvailable(1);
    int count = ini.read_int("Number Of Lasers", 0);
    int maximum = chassis == kMicChassis ? 3 : 4;
    if (count > maximum) {
        UTL_iPrintError("Too many lasers in configuration (%d).  Maximum allowed is %d.\n", count,
                        maximum);
        return 1;
    }
    if (count <= 0) {
        UTL_iPrintMessage("No lasers are configured, ignoring laser hardware.\n");
        g_laser.chassisType = 0;
        return 0;
    }
    UTL_iPrintMessage(" - configuring a type %d KBW with %d laser(s).\n", chassis, count);
    g_laser.count = count;
    if (LASER_iInitializeStructures() != 0) {
        g_laser.count = 0;
        g_laser.chassisType = 0;
        return -1;
    }
    g_laser.expanderPositions = ini.read_int("Number of Expander Positions", 0);
    if (chassis == kLaserModule) {
        int inputs = ini.read_int("Input Triggers", 1);
        if (inputs < 0) inputs = 0;
        if (inputs > 30) inputs = 30;
        KBW2_SetTriggerMask((1 << inputs) - 1);
    }
    int strobed = -1;
    for (int i = 0; i < count; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "Laser %d", i + 1);
        IniReader laser_ini = ini;
        laser_ini.section = section;
        LaserInfo& l = at(i);
        read_laser(laser_ini, l);
        if (chassis != kMicChassis) continue;
        // The I/O controller selects a laser by a two-bit line code whose 0
        // means none: only channels 1 to 3 name a laser.
        if (l.channel < 1 || l.channel > kMicChannels) {
            UTL_iPrintError("Invalid channel for laser %d (%d).  Valid channels are 1 to %d.\n",
                            i + 1, l.channel, kMicChannels);
            LASER_iClose(1);
            g_laser.chassisType = 0;
            return -1;
        }
        if (l.controlMethod != 2) continue;
        if (strobed >= 0) {
            UTL_iPrintError("Only 1 laser can have strobed control (%d,%d)\n", at(strobed).channel,
                            l.channel);
            return -1;
        }
        strobed = i;
    }
    return 0;
}

int LASER_iInitializeStructures() {
    if (g_laser.count < 1) {
        UTL_iPrintError("LASER_iInitializeStructures: no lasers to initialize structures for.\n");
        return -1;
    }
    if (g_laser.tableMade) {
        UTL_iPrintError("LASER_iInitializeStructures: laser list already exists!\n");
        return -1;
    }
    LaserInfo defaults{};
    defaults.channel = -1;
    copy_text(defaults.name, sizeof defaults.name, "Unknown");
    copy_text(defaults.description, sizeof defaults.description, "Unknown");
    defaults.maximumPowerPercent = 100;
    defaults.currentPowerPercent = 50;
    defaults.powerMode = 1;
    defaults.controlMethod = 1;
    defaults.maximumMilliVolts = 1;
    defaults.strobePolarity = 1;
    defaults.useTimerStart = kNeverUsed;
    defaults.maximumDormantTime = 1800;
    g_laser.lasers.assign(static_cast<size_t>(g_laser.count), defaults);
    g_laser.tableMade = true;
    return 0;
}

int LASER_iInitialize() {
    UTL_iPrintMessage("Initializing Keystone Beam Works...\n");
    g_laser.ownShutter = SH_iGetLaserShutterIndex();
    int chassis = g_laser.chassisType;
    if (chassis == 0) {
        UTL_iPrintMessage(" - A laser chassis has not been configured for this system.\n");
        return 0;
    }
    if (chassis == 1 || chassis == kMicChassis) {
        if (MIC_iGetChassisModel() < 1) {
            UTL_iPrintError("LASER_iInitialize: a MIC is not configured for this system.\n");
            return -1;
        }
        int r = MIC_iInitializeKBW();
        for (int i = 0; r == 0 && valid(i); ++i)
            if (at(i).controlMethod == 2) r = MIC_iSetLaserStrobe(at(i).channel);
        if (r == 0 && g_laser.count > 0) r = MIC_iSetLaserActive(at(0).channel);
        if (r != 0) return r;
    } else if (chassis == kLaserModule) {
        if (KBW2_Open() != 0) {
            UTL_iPrintMessage(
                " - %s\n",
                "Unable to connect to KBW device.  It might be disconnected or powered off.");
            KBW2_Close();
            return 0;
        }
        for (int i = 0; valid(i); ++i) {
            int r = KBW2_SetLaserPowerSupply(at(i).channel, 1);
            if (r == 0) r = LASER_iSetTimer(i, kModuleWarmup);
            if (r == 0) r = MIC_iEnableCameraTriggers();
            if (r == 0) r = LASER_iEnableCameraTriggers();
            if (r != 0) return r;
        }
    } else {
        UTL_iPrintError("LASER_iInitialize: invalid laser chassis type (%d).\n", chassis);
        return -1;
    }
    g_laser.initialized = 1;
    for (LaserInfo& l : g_laser.lasers) l.chassisType = chassis;
    return 0;
}

int LASER_iClose(int only_release) {
    int result = 0;
    if (g_laser.chassisType == kLaserModule) result = KBW2_Close();
    g_laser.initialized = 0;
    if (only_release) {
        g_laser.lasers.clear();
        g_laser.tableMade = false;
        g_laser.count = 0;
        return result;
    }
    // A closed module cannot deselect its channel: its lasers only lose
    // their own shutter and the active flag.
    if (g_laser.chassisType != kLaserModule)
        LASER_iSetActiveLaser(-1);
    else
        close_own_shutter();
    for (LaserInfo& l : g_laser.lasers) {
        l.active = 0;
        l.powered = 0;
        l.status = 0;
    }
    g_laser.chassisOn = 0;
    return result;
}

// ---- activation, power and timers ----

int LASER_iSetActiveLaser(int laser) {
    int chassis = g_laser.chassisType;
    if (chassis == 0) {
        UTL_iPrintError(
            "LASER_iSetActiveLaser: The current system configuration does not support lasers.\n");
        return -1;
    }
    if (close_own_shutter() != 0) {
        UTL_iPrintError("LASER_iSetActiveLaser: unable to close laser shutter.\n");
        return -1;
    }
    if (laser < -1 || laser >= g_laser.count) {
        UTL_iPrintError("LASER_iSetActiveLaser: %d is an invalid laser ID.\n", laser);
        return -1;
    }
    if (laser == -1) {
        int r;
        if (chassis < kLaserModule) {
            r = MIC_iSetLaserActive(0);
            clear_states();
        } else {
            r = KBW2_SetActiveChannel(0);
        }
        for (LaserInfo& l : g_laser.lasers) l.active = 0;
        return r;
    }
    LaserInfo& selected = at(laser);
    if (chassis == kLaserModule && selected.status == 0) {
        UTL_iPrintError("LASER_iSetActiveLaser: Requested laser %d is not ready.\n", laser);
        return -1;
    }
    // The table changes only once the chassis has taken the selection: a
    // refused one leaves the lasers as the chassis still has them.
    int r = -1;
    if (chassis == kMicChassis)
        r = MIC_iSetLaserActive(selected.channel);
    else if (chassis == kLaserModule)
        r = KBW2_SetActiveChannel(selected.channel);
    if (r != 0) return r;
    for (int i = 0; valid(i); ++i) {
        if (i == laser) continue;
        at(i).active = 0;
        if (chassis == kMicChassis) {
            at(i).status = 0;
            at(i).powered = 0;
        }
    }
    if (chassis == kMicChassis) {
        selected.powered = 1;
        if (selected.status == 0) {
            LASER_iSetPower(laser, selected.currentPowerPercent);
            LASER_iSetTimer(laser, selected.powerChangeDelay);
        }
    }
    selected.active = 1;
    if (LASER_iRestartUseTimer(laser) != 0) {
        UTL_iPrintError("Unable to reset laser %d use timer.\n", laser);
        return -1;
    }
    flag_change();
    return 0;
}

int LASER_iSetPower(int laser, double percent) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iSetPower: Requested laser ID %d is invalid.\n", laser);
        return -1;
    }
    LaserInfo& l = at(laser);
    if (percent < l.minimumPowerPercent) percent = l.minimumPowerPercent;
    if (percent > l.maximumPowerPercent) percent = l.maximumPowerPercent;
    int chassis = g_laser.chassisType;
    if (chassis == kMicChassis) {
        if (!l.powered) {
            UTL_iPrintError("LASER_iSetPower: Attempted to adjust power of inactive laser.\n");
            return -1;
        }
        double span = l.maximumPowerPercent - l.minimumPowerPercent;
        double fraction = span != 0 ? (percent - l.minimumPowerPercent) / span : 0.0;
        int millivolts = static_cast<int>(l.minimumMilliVolts +
                                          (l.maximumMilliVolts - l.minimumMilliVolts) * fraction);
        int r = MIC_iSetLaserPower(l.channel, millivolts, l.controlMethod == 2 ? 1 : 0);
        if (r != 0) return r;
    } else if (chassis == kLaserModule) {
        if (percent > 0.1 && !l.powered) {
            // Switched on: the level asked for is kept and applied when the
            // warm-up ends.
            l.powered = 1;
            l.currentPowerPercent = percent;
            int r = KBW2_EnableEmission(l.channel, 1);
            if (r != 0) return r;
            return LASER_iSetTimer(laser, l.powerChangeDelay);
        }
        int r = KBW2_iSetLaserPower(l.channel, percent * l.maximumPower / 100.0);
        if (r != 0) return r;
    } else {
        return -1;
    }
    double change = percent - l.currentPowerPercent;
    if (change > 0.01 || change < -0.01) {
        LASER_iSetTimer(laser, l.powerChangeDelay);
        l.currentPowerPercent = percent;
    }
    return LASER_iRestartUseTimer(laser);
}

int LASER_iSetTimer(int laser, double seconds) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iSetTimer: requested laser index %d is invalid.\n", laser);
        return -1;
    }
    LaserInfo& l = at(laser);
    double t = now();
    if (l.readyTime > t + seconds) {
        if (verbose())
            UTL_iPrintMessage("LASER_iSetTimer: requested laser already has longer timer set.\n");
        return 0;
    }
    l.status = l.powered ? 3 : 1;
    l.timer = seconds;
    l.readyTime = t + seconds;
    return 0;
}

int LASER_iRestartUseTimer(int laser) {
    if (!valid(laser)) return -1;
    at(laser).useTimerStart = now();
    return 0;
}

void LASER_vMakeDormant(int laser) {
    // A millisecond past the limit, so that the next update finds it dormant.
    if (valid(laser)) at(laser).useTimerStart -= at(laser).maximumDormantTime + 0.001;
}

int LASER_iUpdatetimers() {
    int changed = 0;
    int chassis = g_laser.chassisType;
    for (int i = 0; valid(i); ++i) {
        LaserInfo& l = at(i);
        double t = now();
        if (l.status == 1 || l.status == 3) {
            l.timer = l.readyTime - t;
            if (l.timer > 0) continue;
            changed = 1;
            l.timer = 0;
            l.readyTime = 0;
            if (l.status == 1) {
                l.status = 0;
                if (chassis < kLaserModule)
                    UTL_iPrintError(
                        "LASER_iUpdatetimers: laser %d reports an invalid status for chassis type "
                        "%d.\n",
                        i, chassis);
                continue;
            }
            l.status = 2;
            if (chassis == kLaserModule && KBW2_IsEmissionOn(l.channel) == 0) {
                if (KBW2_EnableEmission(l.channel, 1) == 0)
                    LASER_iSetPower(i, l.currentPowerPercent);
                else
                    LASER_iSetTimer(i, l.powerChangeDelay);
            } else if (chassis == kLaserModule) {
                KBW2_iSetLaserPower(l.channel, l.currentPowerPercent * l.maximumPower / 100.0);
            }
            LASER_iRestartUseTimer(i);
            continue;
        }
        if (l.status != 2 || t - l.useTimerStart <= l.maximumDormantTime) continue;
        changed = 1;
        if (l.active) LASER_iSetActiveLaser(-1);
        int r = 0;
        if (chassis == kLaserModule) {
            r = KBW2_EnableEmission(l.channel, 0);
            l.powered = 0;
            l.status = 0;
        } else {
            l.powered = 0;
            l.status = 0;
            l.active = 0;
        }
        if (r != 0)
            UTL_iPrintError("LASER_iUpdatetimers: error placing laser %s into standby mode.\n",
                            l.name);
        else
            UTL_iPrintMessage("Laser %s is now standing by.\n", l.name);
    }
    return changed;
}

int LASER_iCheckChassisPower() {
    if (g_laser.chassisType == 0 || !g_laser.initialized) return 0;
    int result = 0;
    int changed = 0;
    if (g_laser.chassisType == kLaserModule)
        changed = watch_module(&result);
    else if (g_laser.chassisType == kMicChassis)
        changed = watch_mic(&result);
    if (!g_laser.initialized) {
        flag_change();
        return result;
    }
    if (LASER_iUpdatetimers() || changed) flag_change();
    return result != 0 ? result : LASER_iCheckExpanderPosition();
}

int LASER_iCheckExpanderPosition() {
    int position = 1;
    if (g_laser.chassisType == kMicChassis && MIC_iGetChassisModel() < kUsbBoard) {
        position = MIC_iGetBeamExpanderPos();
        if (position < 0) return -1;
    }
    if (position != g_laser.expanderPosition) {
        UTL_iPrintMessage("Expander position %d (previous=%d)\n", position,
                          g_laser.expanderPosition);
        g_laser.expanderPosition = position;
        flag_change();
    }
    return 0;
}

int LASER_iWaitForLaserReady(int laser, double timeout) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iWaitForLaserReady: Invalid laser ID %d.\n", laser);
        return -1;
    }
    int status = at(laser).status;
    switch (status) {
        case 0:
            UTL_iPrintError("LASER_iWaitForLaserReady: Laser %d is off and will not reach ready!\n",
                            laser + 1);
            return -1;
        case 1:
            UTL_iPrintError(
                "LASER_iWaitForLaserReady: Laser %d is currently off and in controller warm up.\n",
                laser + 1);
            return -1;
        case 2:
            return 0;
        case 3:
            break;
        default:
            UTL_iPrintError(
                "LASER_iWaitForLaserReady: Laser %d indicates an unknown status %d -- aborting "
                "wait.\n",
                laser + 1, status);
            return -1;
    }
    if (timeout < 0) timeout = at(laser).powerChangeDelay;
    double end = now() + timeout;
    while (valid(laser) && at(laser).status == 3 && now() <= end) LASER_iCheckChassisPower();
    return valid(laser) && at(laser).status == 2 ? 0 : -1;
}

// ---- shutters and selection ----

int LASER_iPulse(int laser, double open_seconds, int count, double interval_seconds,
                 int use_aux_shutter) {
    g_pulse_aborted = false;
    int chassis = g_laser.chassisType;
    if (chassis < kMicChassis)
        UTL_iPrintError(
            "LASER_iPulse: The current system configuration does not support lasers.\n");
    int shutter = g_laser.ownShutter;
    if (shutter < 0) {
        UTL_iPrintError("LASER_iPulse: a laser shutter has not been configured!\n");
        return -1;
    }
    if (count < 1) {
        UTL_iPrintError("LASER_iPulse: requested number of pulses is invalid (%d).\n", count);
        return -1;
    }
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iPulse: requested laser is invalid (%d).\n", laser);
        return -1;
    }
    if (at(laser).status != 2) {
        UTL_iPrintError("LASER_iPulse: requested laser is not ready (%d).\n", laser);
        return -1;
    }
    if (SH_CloseActive(0) != 0) {
        UTL_iPrintError("LASER_iPulse: unable to close active shutters for laser events.\n");
        return -1;
    }
    int was_active = 0;
    int r;
    if (chassis == kMicChassis) {
        was_active = SH_iIsShutterActive(shutter);
        r = SH_iSetShutterActive(shutter, 1);
    } else if (chassis == kLaserModule) {
        r = LASER_iSetActiveLaser(laser);
    } else {
        r = -1;
    }
    if (r != 0) {
        LASER_iRestartUseTimer(laser);
        return r;
    }
    if (use_aux_shutter) LASER_iSetLaserShutter(1);
    bool aborted = false;
    for (int pulse = 0; pulse < count && !aborted; ++pulse) {
        SH_Open(shutter);
        aborted = wait_abortable(open_seconds, 0.125);
        SH_Close(shutter);
        if (!aborted && interval_seconds > 1e-6) aborted = wait_abortable(interval_seconds, 0.25);
    }
    if (use_aux_shutter) LASER_iSetLaserShutter(0);
    int result = 0;
    if (aborted) {
        UTL_iPrintError("LASER_iPulse: requested pulse command aborted by client.\n");
        result = -1;
        g_pulse_aborted = true;
    }
    if (chassis == kMicChassis && !was_active) SH_iSetShutterActive(shutter, 0);
    LASER_iRestartUseTimer(laser);
    return result;
}

int LASER_iPulseAborted() {
    return g_pulse_aborted ? 1 : 0;
}

int LASER_iSelectLaser(int laser) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iSelectLaser: requested laser ID %d is invalid.\n", laser);
        return -1;
    }
    if (g_laser.chassisType != kLaserModule) {
        UTL_iPrintError(
            "LASER_iSelectLaser: the configured model does not support this type of selection. "
            "(%d)\n",
            g_laser.chassisType);
        return -1;
    }
    LaserInfo& l = at(laser);
    if (l.status != 2) {
        UTL_iPrintError("LASER_iSelectLaser: requested laser is not ready (%d).\n", l.status);
        return -1;
    }
    if (verbose()) UTL_iPrintMessage("Activating laser %d with channel %d.\n", laser, l.channel);
    int r = KBW2_SetActiveChannel(l.channel);
    if (r != 0) return -1;
    return LASER_iRestartUseTimer(laser);
}

int LASER_iOpen2ndShutter(int laser, int both) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iOpen2ndShutter: requested laser ID %d is invalid.\n", laser);
        return -1;
    }
    LaserInfo& l = at(laser);
    if (l.status == 0) {
        UTL_iPrintError("LASER_iOpen2ndShutter: requested laser %d is off.\n", laser);
        return -1;
    }
    if (l.chassisType != kLaserModule) {
        UTL_iPrintError(
            "LASER_iOpen2ndShutter: the configured model does not support this type of "
            "selection. (%d)\n",
            l.chassisType);
        return -1;
    }
    if (KBW2_Open2ndShutter(l.channel, both) != 0) return -1;
    return LASER_iRestartUseTimer(laser);
}

int LASER_iClose2ndShutter(int laser) {
    if (!valid(laser)) {
        UTL_iPrintError("LASER_iClose2ndShutter: requested laser ID %d is invalid.\n", laser);
        return -1;
    }
    if (at(laser).chassisType != kLaserModule) {
        UTL_iPrintError(
            "LASER_iClose2ndShutter: the configured model does not support this type of "
            "selection. (%d)\n",
            at(laser).chassisType);
        return -1;
    }
    return KBW2_Close2ndShutter() != 0 ? -1 : 0;
}

int LASER_iSetLaserShutter(int open) {
    int shutter = SH_iGetLaserShutter();
    if (shutter < 0) return 0;
    return open ? SH_Open(shutter) : SH_Close(shutter);
}

// The laser module takes camera triggers itself only without the USB I/O
// board, which otherwise routes them.
int LASER_iEnableCameraTriggers() {
    if (g_laser.chassisType != kLaserModule || MIC_iGetChassisModel() >= kUsbBoard) return 0;
    return KBW2_CameraTrigger(1);
}

int LASER_iDisableCameraTriggers() {
    if (g_laser.chassisType != kLaserModule || MIC_iGetChassisModel() >= kUsbBoard) return 0;
    return KBW2_CameraTrigger(0);
}

}  // extern "C"

void LASER_vResetModule() {
    if (g_laser.chassisType == kLaserModule) KBW2_Close();
    KBW2_SetAvailable(0);
    g_laser = Module{};
}
