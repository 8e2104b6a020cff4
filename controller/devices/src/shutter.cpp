// The shutter list and its switching through the I/O controller, the light
// engine and the laser module.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/kbw2.h"
#include "mc770/lamp.h"
#include "mc770/laser.h"
#include "mc770/lcle.h"
#include "mc770/mic.h"
#include "mc770/motor.h"
#include "mc770/shutter.h"
#include "mc770/qs.h"

namespace {

// Type codes for COM_iGetArgument: kArgInt goes with the int pointer, kArgDouble with the double
// pointer.
constexpr int kArgInt = 1;
constexpr int kArgDouble = 2;

// The array belongs to this module: SH_iAllocateShutterList creates it and SH_vFreeShutterList
// releases it. Callers get the raw pointer, so they must not free it or keep it past that release.
ShutterInfo* g_list = nullptr;
// The number of entries that loops and range checks see, which can differ from the array's size:
// continuous illumination sets it to 0 while g_list stays allocated, so lookups fail and loops do
// nothing.
int g_count = 0;
// Keeps the real list size while g_count is 0, so that SH_iSetContinuousIllumCommand can bring the
// shutters back.
int g_savedCount = 0;
int g_illumCount = 0;
int g_emissionCount = 0;
int g_source = SH_ARC_LAMP;
// Index of a laser shutter after the first one, or -1 with fewer than two. With lasers at indexes
// 1 and 3 it is 3.
int g_auxLaser = -1;
int g_initialized = 0;
// Open states by list index, recorded by SH_iHoldShutters in mode 1 and replayed in mode 2.
std::vector<int> g_held;

// Group 1 holds the emission shutters, any other value the illumination ones. Arc lamp and light
// engine shutters drop out according to g_source, so changing the source renumbers the
// illumination IDs. With an arc lamp shutter at index 0 and a laser at index 1, the laser is ID 2
// under SH_ARC_LAMP but ID 1 under SH_LIGHT_ENGINE.
bool in_group(const ShutterInfo& s, int group) {
    if (group == 1) return s.lightSourceType == SH_EMISSION;
    if (s.lightSourceType == SH_EMISSION) return false;
    if (s.lightSourceType == SH_LIGHT_ENGINE) return g_source != SH_ARC_LAMP;
    if (s.lightSourceType == SH_ARC_LAMP) return g_source != SH_LIGHT_ENGINE;
    return true;
}

int is_led(const ShutterInfo& s) {
    return s.lightSourceType == SH_TRANS_LED ? 1 : 0;
}

int count_group(int group) {
    int n = 0;
    for (int i = 0; i < g_count; ++i)
        if (in_group(g_list[i], group)) ++n;
    return n;
}

// Cuts the text to the size of the reply buffer, then prints it through "%s" so that a percent
// sign brought in by a value is not taken as a format. COM_Reply.status is left as it was; callers
// signal the failure by returning -1.
template <typename... A>
void reply_error(const char* format, A... values) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, format, values...);
    UTL_iPrintError("%s", COM_Reply.text);
}

void reply_success() {
    COM_Reply.status = 0;
}

// These counts are stored, not taken from the list on demand: SH_iInitialize sets the emission one
// and SH_iSetActiveLightSource the illumination one.
int group_count(int group) {
    return group == 0 ? g_illumCount : g_emissionCount;
}

// OI/OC/CI/CC: the shutter by ID, switched open or shut.
int switch_command(int group, const char* word, bool open) {
    int id = 0;
    if (COM_iGetArgument(&COM_Command, 0, kArgInt, &id, nullptr, nullptr, 0) != 0) {
        reply_error("SNYTAX ERROR: provide a shutter ID for the %s command.\n", word);
        return -1;
    }
    if (id < 1 || id > group_count(group)) {
        reply_error("Invalid shutter number provided for the %s command.\n", word);
        return -1;
    }
    // The lookup can still fail after the range check, because the stored group counts keep their
    // values while continuous illumination holds g_count at 0.
    int index = SH_iFindShutterIndex(group, id);
    if (index < 0) {
        UTL_iPrintError("%s: requested %s shutter ID %d was not found in current shutter list.\n",
                        open ? "SH_OpenCommand" : "SH_CloseCommand", word, id);
        return -1;
    }
    if ((open ? SH_Open(index) : SH_Close(index)) != 0) return -1;
    reply_success();
    return 0;
}

}  // namespace

// Leaves the list and its size alone; SH_vFreeShutterList clears those before calling it.
void SH_vResetModule() {
    g_initialized = 0;
    g_source = SH_ARC_LAMP;
    g_illumCount = g_emissionCount = 0;
    g_auxLaser = -1;
    g_held.clear();
}

extern "C" {

int SH_iAllocateShutterList(int count, ShutterInfo** list) {
    // Replacing a live list would leak it and leave pointers handed out earlier on the wrong
    // array, so the old one has to be freed first.
    if (g_list) {
        UTL_iPrintError("SH_iAllocateShutterList: Shutter list already exists!\n");
        return -1;
    }
    // calloc zeroes the entries, so shutters start inactive and marked shut. A count of 0 or less
    // takes the same error path as a failed allocation.
    g_list =
        count > 0 ? static_cast<ShutterInfo*>(std::calloc(count, sizeof(ShutterInfo))) : nullptr;
    if (!g_list) {
        UTL_iPrintError("SH_iAllocateShutterList: Unable to allocate shutter list memory.\n");
        g_count = 0;
        return -1;
    }
    g_count = count;
    g_savedCount = count;
    if (list) *list = g_list;
    return 0;
}

// Freeing null is harmless, so this may run with no list. Clearing the pointer lets
// SH_iAllocateShutterList run again.
void SH_vFreeShutterList() {
    std::free(g_list);
    g_list = nullptr;
    g_count = g_savedCount = 0;
    SH_vResetModule();
}

ShutterInfo* SH_pGetShutterList() {
    return g_list;
}

int SH_iGetShutterCount() {
    return g_count;
}

// Turns a 1-based ID within a group into a list index by counting matches in list order. In the
// list laser, emission, laser, emission, group 1 and ID 2 give index 3. An ID below 1 or beyond
// the group gives -1.
int SH_iFindShutterIndex(int group, int id) {
    int n = 0;
    for (int i = 0; i < g_count; ++i)
        if (in_group(g_list[i], group) && ++n == id) return i;
    return -1;
}

// A negative index counts as nothing to do and returns 0, whereas one past the end is an error.
// The result is kept in openState, which the toggle, hold and forced-close code reads instead of
// asking the hardware.
int SH_Open(int index) {
    if (index < 0) return 0;
    if (index >= g_count) return -1;
    ShutterInfo& s = g_list[index];
    int r = 0;
    switch (s.controllerType) {
        case 1:
            // An inactive shutter on this controller is made active on its channel for the time it
            // is open. s.active itself stays unchanged, which is how SH_Close knows that it must
            // undo this.
            if (!s.active) r = MIC_iSetShutterActive(s.channel, 0, 1);
            if (r == 0) r = MIC_iOpenShutter(s.channel);
            break;
        case 2:
            r = LCLE_iSetShutterState(1);
            break;
        case 3:
            r = KBW2_OpenShutter();
            break;
        case 4:
            // An LED is switched by the trans light call, which takes no channel; the other
            // shutters of this controller go by their channel.
            r = is_led(s) ? MIC_iActivateTransLight(1) : MIC_iOpenShutter(s.channel);
            break;
        default:
            break;
    }
    if (r != 0) {
        UTL_iPrintError("SH_Open: Unable to open the %s shutter.\n", s.name);
        return r;
    }
    // Reached after the controller call succeeded, so a failure keeps the previous state.
    s.openState = 1;
    UTL_iPrintMessage("%s: Open\n", s.name);
    return 0;
}

int SH_Close(int index) {
    if (index < 0) return 0;
    if (index >= g_count) return -1;
    ShutterInfo& s = g_list[index];
    int r = 0;
    switch (s.controllerType) {
        case 1:
            r = MIC_iCloseShutter(s.channel);
            // The reverse order of SH_Open: shut first, then drop the activation made for opening.
            if (r == 0 && !s.active) r = MIC_iSetShutterActive(s.channel, 0, 0);
            break;
        case 2:
            r = LCLE_iSetShutterState(0);
            break;
        case 3:
            r = KBW2_CloseShutter();
            break;
        case 4:
            r = is_led(s) ? MIC_iActivateTransLight(0) : MIC_iCloseShutter(s.channel);
            break;
        default:
            break;
    }
    if (r != 0) {
        UTL_iPrintError("SH_Close: Unable to close the %s shutter.\n", s.name);
        return r;
    }
    s.openState = 0;
    UTL_iPrintMessage("%s: Shut\n", s.name);
    return 0;
}

// Opens the active emission shutters in pass 0 and the other active ones in pass 1, so the
// emission path is open before illumination starts. The first failure ends both passes.
int SH_OpenActive(int notify) {
    int r = 0;
    for (int pass = 0; pass < 2 && r == 0; ++pass) {
        for (int i = 0; i < g_count; ++i) {
            ShutterInfo& s = g_list[i];
            bool emission = s.lightSourceType == SH_EMISSION;
            if (!s.active || emission != (pass == 0)) continue;
            r = SH_Open(i);
            if (r != 0) {
                UTL_iPrintError("SH_OpenActive: unable to open %s shutter.\n", s.name);
                break;
            }
        }
    }
    if (notify && r == 0) reply_success();
    return r;
}

int SH_CloseActive(int notify) {
    int r = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < g_count; ++i) {
            ShutterInfo& s = g_list[i];
            bool emission = s.lightSourceType == SH_EMISSION;
            // Pass 0 skips emission shutters and pass 1 takes them, so illumination is cut before
            // the emission path shuts.
            if (!s.active || emission != (pass == 1)) continue;
            r = SH_Close(i);
            if (r != 0) {
                UTL_iPrintError("SH_CloseActive: unable to close %s shutter.\n", s.name);
                break;
            }
        }
    }
    if (notify && r == 0) reply_success();
    return r;
}

// Goes on after a failure so that one failing shutter does not keep the rest open; the failure
// still shows in the result. While the list is hidden this touches nothing and returns 0.
int SH_iCloseAll() {
    int failed = 0;
    for (int i = 0; i < g_count; ++i)
        if (SH_Close(i) != 0) failed = 1;
    return failed ? -1 : 0;
}

int SH_CheckStatus(int index) {
    if (index < 0 || index >= g_count) return -1;
    ShutterInfo& s = g_list[index];
    switch (s.controllerType) {
        case 1:
        case 4: {
            int r = MIC_iCheckShutterStatus(s.channel);
            // A negative answer leaves openState as it was; any other answer replaces the
            // remembered state.
            if (r < 0) return -1;
            s.openState = r != 0 ? 1 : 0;
            return r;
        }
        case 2:
            s.openState = LCLE_iChannelsOn() ? 1 : 0;
            return 0;
        default:
            UTL_iPrintError(
                "SH_CheckStatus: requested shutter index %d has unknown controller type (%d).\n",
                index, s.controllerType);
            return -1;
    }
}

// Marks the shutter for SH_OpenActive and SH_CloseActive and passes the flag to its controller: a
// channel setting for types 1 and 4, automatic triggering for type 2 and the camera trigger for
// type 3. openState is not changed here.
int SH_iSetShutterActive(int index, int flag) {
    if (index < 0 || index >= g_count) {
        UTL_iPrintError("SH_iSetShutterActive: requested channel is invalid (%d,%d).", index,
                        g_count);
        return -1;
    }
    ShutterInfo& s = g_list[index];
    s.active = flag;
    switch (s.controllerType) {
        case 4:
            return MIC_iSetShutterActive(s.channel, is_led(s), flag);
        case 1:
            return MIC_iSetShutterActive(s.channel, 0, flag);
        case 2:
            return flag ? LCLE_iEnableAutoTrigger() : LCLE_iDisableAutoTrigger();
        case 3:
            if (!KBW2_IsOpen()) {
                // With the module not open there is no trigger to switch off, so clearing the flag
                // succeeds while setting it fails.
                if (!flag) return 0;
                UTL_iPrintError(
                    "SH_iSetShutterActive: The KBW2 is currently not available to set this shutter "
                    "active.\n");
                return -1;
            }
            return KBW2_CameraTrigger(flag);
        default:
            return -1;
    }
}

// Bits 0 to 3 stand for illumination IDs 1 to 4, bits 4 to 7 for emission IDs 1 to 4. Mask 18 is
// binary 10010, so illumination 2 and emission 1 become active and the others in those ranges
// inactive. IDs have no gaps, so the first missing one ends its group.
int SH_iSetActiveShutterMask(int mask) {
    for (int id = 1; id <= 4; ++id) {
        int index = SH_iFindShutterIndex(0, id);
        if (index < 0) break;
        if (SH_iSetShutterActive(index, mask & (1 << (id - 1))) != 0) return -1;
    }
    for (int id = 1; id <= 4; ++id) {
        int index = SH_iFindShutterIndex(1, id);
        if (index < 0) break;
        // For ID 1 the shift is 4, which brings bit 4 down to bit 0; for ID 4 it is 7.
        if (SH_iSetShutterActive(index, (mask >> (id + 3)) & 1) != 0) return -1;
    }
    return 0;
}

// Builds the mask in the layout that SH_iSetActiveShutterMask reads, so a caller can save it and
// set it again. Shutters past ID 4 of a group have no bit.
int SH_iGetActiveShutterMask(int* mask) {
    int m = 0;
    for (int group = 0; group < 2; ++group)
        for (int id = 1; id <= 4; ++id) {
            int index = SH_iFindShutterIndex(group, id);
            if (index < 0) break;
            // Emission bits sit 4 higher: group 1 with ID 2 gives 1 << 5, which is 32.
            if (g_list[index].active) m |= 1 << (id - 1 + 4 * group);
        }
    if (mask) *mask = m;
    return 0;
}

// Returns the light source type of the shutter behind the lowest set illumination bit, or -1 when
// bits 0 to 3 are clear or that ID does not exist. Mask 6 looks up ID 2.
int SH_iGetFirstShutterIdInMask(int mask) {
    for (int id = 1; id <= 4; ++id) {
        if (!(mask & (1 << (id - 1)))) continue;
        int index = SH_iFindShutterIndex(0, id);
        return index < 0 ? -1 : g_list[index].lightSourceType;
    }
    return -1;
}

// Compares list indexes, because the laser shutter's ID can shift with the light source. Emission
// bits are ignored.
int SH_iMaskIncludesLaserShutter(int mask) {
    int laser = SH_iGetLaserShutterIndex();
    if (laser < 0) return 0;
    for (int id = 1; id <= 4; ++id)
        if ((mask & (1 << (id - 1))) && SH_iFindShutterIndex(0, id) == laser) return 1;
    return 0;
}

int SH_iIsShutterActive(int index) {
    return index >= 0 && index < g_count ? g_list[index].active : 0;
}

int SH_iIsTransLightActive() {
    for (int i = 0; i < g_count; ++i)
        if (g_list[i].active && g_list[i].transLight) return 1;
    return 0;
}

// Goes by the remembered states, which are as fresh as the last SH_Open, SH_Close or
// SH_CheckStatus.
int SH_iAnyShutterOpen() {
    for (int i = 0; i < g_count; ++i)
        if (g_list[i].openState == 1) return 1;
    return 0;
}

int SH_iGetLaserShutterIndex() {
    for (int i = 0; i < g_count; ++i)
        if (g_list[i].lightSourceType == SH_LASER) return i;
    return -1;
}

// Gives the additional laser shutter noted by SH_iInitialize, while SH_iGetLaserShutterIndex
// searches for the first one.
int SH_iGetLaserShutter() {
    return g_auxLaser;
}

int SH_iGetNumIllumShutters() {
    return g_illumCount;
}

int SH_iGetNumEmissionShutters() {
    return g_emissionCount;
}

int SH_iGetActiveLightSource() {
    return g_source;
}

// Before initialization the request is just stored; SH_iInitialize calls this again with the
// stored value to apply it to the hardware.
int SH_iSetActiveLightSource(int source) {
    if (!g_initialized) {
        g_source = source;
        return 0;
    }
    int previous = g_source;
    bool failed = false;
    if (source == SH_ARC_LAMP) {
        g_source = SH_ARC_LAMP;
        if (LCLE_iSetActiveLightSource(0) != 0) failed = true;
        if (LAMP_iGetNumLamps() == 0)
            UTL_iPrintMessage(" - No lamps configured, assuming external arc lamp source.\n");
    } else if (source == SH_LIGHT_ENGINE && LCLE_iIsConfigured()) {
        // g_source moves to the light engine after the controller has accepted it, so a refusal
        // keeps the earlier source.
        if (LCLE_iSetActiveLightSource(1) != 0)
            failed = true;
        else
            g_source = SH_LIGHT_ENGINE;
    } else {
        failed = true;
    }
    if (failed)
        UTL_iPrintError("SH_iSetActiveLightSource: requested light source %d not available.\n",
                        source);
    // Deactivates the shutters of the source selected before this call, even when the same source
    // is chosen again.
    for (int i = 0; i < g_count && !failed; ++i) {
        ShutterInfo& s = g_list[i];
        if (s.lightSourceType != previous) continue;
        s.active = 0;
        if (s.controllerType == 1 || s.controllerType == 4) {
            int led = s.controllerType == 4 ? is_led(s) : 0;
            if (MIC_iSetShutterActive(s.channel, led, 0) != 0) failed = true;
        }
    }
    // Group 0 depends on g_source, so its size is taken again, on failure too, since the source
    // may have changed by then.
    g_illumCount = count_group(0);
    if (failed) {
        UTL_iPrintError("SH_iSetActiveLightSource: unable to set active light source %d.\n",
                        source);
        return -1;
    }
    return 0;
}

int SH_iDisableCameraTriggers() {
    // Below chassis model 1 the MIC call is left out and just the laser module is told.
    if (MIC_iGetChassisModel() < 1) return LASER_iDisableCameraTriggers();
    int r = MIC_iDisableCameraTriggers();
    if (r == 0) r = LASER_iDisableCameraTriggers();
    return r;
}

int SH_iEnableCameraTriggers() {
    int r = MIC_iEnableCameraTriggers();
    if (r == 0) r = LASER_iEnableCameraTriggers();
    return r;
}

// Mode 1 records the open states and shuts the shutters; mode 2 reopens those recorded as open.
// The calls belong in pairs, since a second mode 1 overwrites the record.
int SH_iHoldShutters(int mode) {
    if (mode == 1) {
        g_held.assign(static_cast<size_t>(g_count), 0);
        for (int i = 0; i < g_count; ++i) {
            g_held[i] = g_list[i].openState;
            SH_Close(i);
        }
    } else if (mode == 2) {
        // The size check covers mode 2 without an earlier hold, when g_held is empty, and a list
        // that has grown since.
        for (int i = 0; i < g_count && i < static_cast<int>(g_held.size()); ++i)
            if (g_held[i] == 1) SH_Open(i);
    }
    return 0;
}

void SH_vApplyNdTransmission(const MotorInfo* wheel, int position) {
    const MotorInfo& nd = IN_Hardware.nd;
    // The ND wheel is recognised by its address, so callers must pass the entry inside IN_Hardware
    // and not a copy.
    if (!wheel || wheel != &nd || !nd.stopValues1 || position < 0 || position > nd.numStops) return;
    // The stop values are used as optical densities: 0 gives a transmission of 1, 1 gives 0.1 and
    // 2 gives 0.01.
    double t = std::pow(10.0, -nd.stopValues1[position]);
    for (int i = 0; i < g_count; ++i) {
        ShutterInfo& s = g_list[i];
        if (s.controllerType == 2)
            LCLE_iSetChannelIntensity(-1, t);
        else if (is_led(s) && (s.controllerType == 1 || s.controllerType == 4))
            MIC_iSetTransLEDIntensity(s.channel, t);
    }
}

int SH_iCloseForEPStatus(int unplugged) {
    const char* text =
        unplugged ? "The EP filter wheel is unplugged forcing all shutters closed.\n"
                  : "The EP filter wheel is out of position forcing all shutters closed.\n";
    int r = 0;
    for (int i = 0; i < g_count; ++i) {
        // Shutters already shut are skipped, so one event is queued per shutter that was open and
        // none when nothing was.
        if (g_list[i].openState != 1) continue;
        r = SH_Close(i);
        if (r != 0)
            UTL_iPrintError("SH_iCloseForEPStatus: Failed to close %s shutters.\n", g_list[i].name);
        COM_iQueueEvent(902, 5, text, 0);
        UTL_iPrintMessage("%s", text);
    }
    return r;
}

int SH_iToggleShutter(int group, int id) {
    int index = SH_iFindShutterIndex(group, id);
    if (index < 0) return -1;
    int r;
    if (g_list[index].openState == 1) {
        r = SH_Close(index);
        QS_vSetPendingAxisGroup(7);
        for (auto& record : COM_Status) record.shutterToggle = 2;
    } else {
        r = SH_Open(index);
        for (auto& record : COM_Status) record.shutterToggle = 1;
    }
    return r;
}

// Sets up the controllers and counts the shutters, then brings the list to a known state. The
// entries must be filled in before. An unknown controller type or a failing setup call returns
// before g_initialized is set.
int SH_iInitialize() {
    g_illumCount = g_emissionCount = 0;
    g_savedCount = g_count;
    g_auxLaser = -1;
    if (g_count == 0) {
        UTL_iPrintError("SH_iInitialize: no shutters configured.\n");
        return -1;
    }
    bool first_laser = true;
    for (int i = 0; i < g_count; ++i) {
        ShutterInfo& s = g_list[i];
        int r = 0;
        switch (s.controllerType) {
            case 4:
                // With a hold voltage of 0 the controller's present drive setting is left alone.
                if (s.holdVoltage != 0)
                    r = MIC_iSetShutterDrive(s.channel, s.holdVoltage, s.fullVoltageTime);
                break;
            case 1:
                r = MIC_iSetShutterHoldCurrent(s.channel, s.holdingCurrent);
                if (r == 0) r = MIC_iSetShutterOpenCurrent(s.channel, s.openingCurrent);
                if (r == 0) r = MIC_iSetShutterOpenPulseWidth(s.channel, s.fullVoltageTime);
                break;
            case 2:
                break;
            case 3:
                if (!KBW2_IsAvailable()) {
                    UTL_iPrintError(
                        "SH_iInitialize: Configured shutter %d controller KBW2 is not available.\n",
                        i);
                    return -1;
                }
                break;
            default:
                UTL_iPrintError("SH_iInitialize: Unknown shutter controller %d specified.\n",
                                s.controllerType);
                return -1;
        }
        if (r != 0) return r;
        if (s.lightSourceType == SH_EMISSION) ++g_emissionCount;
        if (s.lightSourceType == SH_LASER) {
            // The first laser just clears the flag; later ones overwrite the index, so the last in
            // the list wins.
            if (!first_laser) g_auxLaser = i;
            first_laser = false;
        }
    }
    if (MIC_iGetChassisModel() >= 1) {
        int r = MIC_iEnableCameraTriggers();
        if (r != 0) return r;
    }
    // Has to be set before the next call, which would otherwise store the source and return with
    // g_illumCount still 0.
    g_initialized = 1;
    int result = SH_iSetActiveLightSource(g_source);
    // Mask 17 is bits 0 and 4, the first illumination and the first emission shutter. It must
    // follow the light source choice, which settles the illumination IDs and clears active flags.
    SH_iSetActiveShutterMask(17);
    SH_iCloseAll();
    return result;
}

// ---- commands ----

int SH_iShutterCommand(int, int, int) {
    int mask = 0;
    if (COM_iGetArgument(&COM_Command, 0, kArgInt, &mask, nullptr, nullptr, 0) != 0) {
        reply_error("SNYTAX ERROR: see documentation for the SH command.");
        return -1;
    }
    SH_iSetActiveShutterMask(mask);
    reply_success();
    return 0;
}

int SH_OpenCommand(int group, const char* word) {
    return switch_command(group, word, true);
}

int SH_CloseCommand(int group, const char* word) {
    return switch_command(group, word, false);
}

int SH_iGetShuttersCommand(int group) {
    int format = 1;
    // The argument is optional: the result is not checked, and format starts at 1.
    COM_iGetArgument(&COM_Command, 0, kArgInt, &format, nullptr, nullptr, 0);
    if (format == 0 || format > 2) format = 2;
    int count = group_count(group);
    std::string text = std::to_string(format) + "," + std::to_string(count);
    for (int id = 1; id <= count; ++id) {
        int index = SH_iFindShutterIndex(group, id);
        if (index < 0) {
            reply_error("Error encountered looking up shutter %d index.\n", id);
            return -1;
        }
        const ShutterInfo& s = g_list[index];
        char entry[128];
        // In format 1, a single shut and active shutter named A without trans light gives the
        // reply 1,1,A,0,0,1. snprintf cuts an overlong name to fit the buffer.
        std::snprintf(entry, sizeof entry, ",%s,%d,%d,%d", s.name, s.openState, s.transLight,
                      s.active);
        text += entry;
        if (format == 2) text += "," + std::to_string(s.lightSourceType);
    }
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text.c_str());
    reply_success();
    return 0;
}

int SH_iSetIntensityCommand() {
    const char* word = COM_Command.word;
    int num = 0;
    double power = 0;
    if (COM_iGetArgument(&COM_Command, 0, kArgInt, &num, nullptr, nullptr, 0) != 0 ||
        COM_iGetArgument(&COM_Command, 1, kArgDouble, nullptr, &power, nullptr, 0) != 0) {
        reply_error(
            "SNYTAX: %s,num,power sets the power percentage for shutter 'num' to "
            "'power'.\n",
            word);
        return -1;
    }
    // num is the 1-based position in the whole list, emission shutters included, and not an ID
    // within a group as in the open and close commands.
    if (num < 1 || num > g_count) {
        reply_error("Invalid shutter number provided for the %s command.\n", word);
        return -1;
    }
    const ShutterInfo& s = g_list[num - 1];
    if (s.controllerType == 2) {
        if (LCLE_iSetChannelIntensity(-1, power) != 0) {
            reply_error("%s: Error encountered setting SSI intensity.\n", word);
            return -1;
        }
        reply_success();
    } else if (is_led(s) && (s.controllerType == 1 || s.controllerType == 4)) {
        if (MIC_iSetTransLEDIntensity(s.channel, power) != 0) {
            reply_error("%s: Error encountered setting LED intensity.\n", word);
            return -1;
        }
        reply_success();
    }
    return 0;
}

int SH_iSetContinuousIllumCommand() {
    if (COM_Command.argCount != 1) {
        reply_error("SYNTAX ERROR: use \"SET_CONT_ILL,state\"\n");
        return -1;
    }
    int state = 0;
    if (COM_iGetArgument(&COM_Command, 0, kArgInt, &state, nullptr, nullptr, 0) != 0) {
        reply_error("SNYTAX ERROR: provide an argument for the SET_CONT_ILL command.\n");
        return -1;
    }
    int r;
    if (state) {
        // The order matters: shut everything, stop the camera triggers, then open the active
        // shutters to stay open. SH_OpenActive needs g_count, so the list can be hidden just after
        // it.
        r = SH_iCloseAll();
        if (r == 0) r = SH_iDisableCameraTriggers();
        if (r == 0) r = SH_OpenActive(0);
        // Hidden whatever happened, so nothing switches the shutters any more.
        g_count = 0;
    } else {
        // The count must come back first; with g_count at 0, SH_iCloseAll would find nothing to
        // shut.
        g_count = g_savedCount;
        r = SH_iEnableCameraTriggers();
        if (r == 0) r = SH_iCloseAll();
    }
    if (r != 0) return -1;
    reply_success();
    return 0;
}

int SH_iTestCommand() {
    UTL_iPrintMessage("How many cycles? ");
    int cycles = 100;
    if (UTL_iGetUserInput(1, nullptr, &cycles, nullptr, nullptr) != 0) cycles = 100;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        if (UTL_iKeyPressed()) {
            if (UTL_iGetKey() == 27) break;
            continue;
        }
        // The client's abort byte ends the test as ESC does.
        if (COM_iCheckAbort()) {
            // The current cycle has not run yet, hence cycle - 1: an abort seen at the top of
            // cycle 4 reports 3.
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                          "SHTEST: aborted after %d of %d cycles.\n", cycle - 1, cycles);
            break;
        }
        UTL_iPrintMessage("Cycle: %5d\n", cycle);
        SH_OpenActive(0);
        COM_iUpdateDisplay(0);
        UTL_iSleepSeconds(0.04);
        SH_CloseActive(0);
        COM_iUpdateDisplay(0);
        UTL_iSleepSeconds(0.04);
    }
    return 0;
}

int SH_iSwitchTestCommand(int notify) {
    constexpr int kRounds = 10000;
    UTL_iPrintMessage("Testing Time Required to Switch Active Shutters...\n");
    int saved = 0;
    // The loop overwrites the active flags, so the mask is saved here and set again at the end.
    SH_iGetActiveShutterMask(&saved);
    double start = UTL_dElapsedSeconds(0);
    for (int i = 0; i < kRounds; ++i) {
        SH_iSetActiveShutterMask(17);
        SH_iSetActiveShutterMask(18);
    }
    // Each round switches twice. 20000 switches in 2 seconds give t = 0.0001, printed as 100.0
    // usecs and 10.0 KHz.
    double t = UTL_dElapsedSeconds(start) / (2.0 * kRounds);
    // If the clock shows no progress, 0.001 / t would divide by zero.
    if (t <= 0) t = 1e-30;
    UTL_iPrintMessage("Shutter switch time: %5.1f usecs, %4.1f KHz (n=%d)\n", t * 1e6, 0.001 / t,
                      kRounds);
    if (notify) reply_success();
    SH_iSetActiveShutterMask(saved);
    return 0;
}

}  // extern "C"
