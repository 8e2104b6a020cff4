// Filter wheels: boundaries, shorter-way moves, shutter handling, tracking by
// filter group, filter-set activation, the eyepiece-wheel sensor check and
// the start-up positioning; the reference search and the console
// calibration of the wheels.

#include "mc770/flt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <vector>

#include "ct_platform/parport.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lcle.h"
#include "mc770/mic.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"

namespace {

// Section of the configuration file that stores which filter set is active for each wheel kind.
constexpr const char* kConfigSection = "Filter Wheel Configuration";
// These two numbers are compared with "Light Source Type" in the configuration file and with the
// active light source of the shutter module, so they cannot be renumbered here alone.
constexpr int kLightEngineSource = 101;
constexpr int kArcLampSource = 100;

// Extended key codes of the console (256 + scan code).
constexpr int kKeyUp = 328, kKeyDown = 336, kKeyLeft = 331, kKeyRight = 333;
constexpr int kKeyCtrlLeft = 371, kKeyCtrlRight = 372, kKeyCtrlTab = 404;
constexpr int kKeyEnter = 13;

// Texts for one kind of filter set. The table is indexed by set kind, 0 EX, 1 EM, 2 EP, and not by
// the FLT_ wheel constants; the ND wheel has no sets and no entry.
struct Kind {
    const char* tag;        // "EX"
    const char* section;    // standard set's section
    const char* extra;      // extra sets' title
    const char* activeKey;  // key in the configuration section
    const char* storeTag;   // tag of the store failure text
};
const Kind kKinds[3] = {
    {"EX", "Excitation Filter Wheel", "Extra Excitation Filter Set", "Active EX Filter Set ID",
     "Ex"},
    {"EM", "Emission Filter Wheel", "Extra Emission Filter Set", "Active EM Filter Set ID", "Em"},
    {"EP", "Eyepiece Filter Wheel", "Extra Eyepiece Filter Set", "Active EP Filter Set ID", "EP"},
};

// Module state shared by the functions below and put back to these defaults by FLT_vResetModule.
struct State {
    // -1 means that no set has been activated. It must differ from 0, the standard set, or the
    // first activation of that set would be skipped as already active.
    int activeSet[3] = {-1, -1, -1};  // EX, EM, EP
    // ND stops that block the light and that let it through, found at start-up; -1 when there is
    // none.
    int ndBlock = -1, ndBlank = -1;
    // 0 no sensor check, 2 sensor bits on a parallel port, 3 motor-driven wheel, 4 wheel ID and
    // position read through the MIC functions. Only 2 and 4 are polled.
    int eyepieceMode = 0;
    // The last raw sensor stop. -1 is itself a possible reading, so "nothing seen yet" needs a
    // value far outside the range.
    int lastSeenStop = -1000;
    // ID of the connected eyepiece wheel, -1 before the first reading and 7 while it is unplugged.
    int eyepieceId = -1;
    // Time at which the present sensor stop was first seen, used to wait until a reading is
    // steady.
    double seenSince = 0.0;
    // Wheels whose last reference search did not find the reference point.
    std::map<const MotorInfo*, bool> lost;
};
State g;

// Gives the wheel's record only if the hardware configuration counts at least one wheel of that
// kind, otherwise null. Callers use the null to skip absent wheels.
MotorInfo* wheel_of(int kind) {
    const HardwareConfig& h = IN_Hardware;
    int count = kind == FLT_EX   ? h.exWheels
                : kind == FLT_EM ? h.emWheels
                : kind == FLT_ND ? h.ndWheels
                : kind == FLT_EP ? h.epWheels
                                 : 0;
    return count > 0 ? IN_pFilterWheel(kind) : nullptr;
}

// Unlike wheel_of this ignores the wheel count, so a filter set can be loaded into the record even
// where no such wheel is configured.
MotorInfo* record_of(int set_kind) {
    return IN_pFilterWheel(set_kind == 0 ? FLT_EX : set_kind == 1 ? FLT_EM : FLT_EP);
}

int set_count(int set_kind) {
    const HardwareConfig& h = IN_Hardware;
    return set_kind == 0 ? h.exSets : set_kind == 1 ? h.emSets : h.epSets;
}

void raise_moved() {
    COM_vRaiseNotice(&COM_StatusRecord::filtersChanged);
}

int verbosity() {
    return g_controller.verbosity;
}

double now_seconds() {
    return UTL_dElapsedSeconds(0.0);
}

// The arrays are released with free, so whoever fills them must allocate with the malloc family.
// Clearing the pointers and the count makes a second call harmless and lets the checks on numStops
// reject stops of the old table.
void free_stop_table(MotorInfo* m) {
    std::free(m->stopNames);
    std::free(m->stopPositions);
    std::free(m->stopValues1);
    std::free(m->stopValues2);
    std::free(m->stopValues3);
    m->stopNames = nullptr;
    m->stopPositions = m->stopValues1 = m->stopValues2 = m->stopValues3 = nullptr;
    m->numStops = 0;
}

int active_shutter_count() {
    int n = 0;
    for (int i = 0; i < SH_iGetNumIllumShutters(); ++i) n += SH_iIsShutterActive(i) ? 1 : 0;
    return n;
}

// Light-engine channels stand for the EX stops while the light engine is
// the active light source.
bool channel_selection_active() {
    // Both conditions are needed: a configured light engine does not replace the EX wheel while
    // another source is active.
    return LCLE_iIsConfigured() && SH_iGetActiveLightSource() == kLightEngineSource;
}

bool real_motors() {
    return !IN_Hardware.emulated && !g_controller.emulateMotors;
}

// Set 0 lives in the standard section, higher sets in numbered ones: for EX, ID 0 gives
// "Excitation Filter Wheel" and ID 2 gives "Extra Excitation Filter Set 2".
void section_name(int set_kind, int id, char* out, size_t size) {
    if (id == 0)
        std::snprintf(out, size, "%s", kKinds[set_kind].section);
    else
        std::snprintf(out, size, "%s %d", kKinds[set_kind].extra, id);
}

void pause_at(int level) {
    // The comparison is strict, so pause_at(2) waits for a key from verbosity 3 on.
    if (verbosity() > level) UTL_iPressAnyKey(1);
}

}  // namespace

extern "C" {

// ---- services ----

int FLT_iNumFilterWheels() {
    const HardwareConfig& h = IN_Hardware;
    return h.exWheels + h.emWheels + h.ndWheels + h.epWheels;
}

int FLT_iGetCurrentFilterNumber(int wheel) {
    MotorInfo* m = IN_pFilterWheel(wheel);
    // -1 stands for a missing record and also for a stop that is not known, for example right
    // after a reference search without the move to the first filter.
    return m ? m->currentStop : -1;
}

int FLT_iGetActiveFilterSetId(int wheel) {
    switch (wheel) {
        case FLT_EX:
            return g.activeSet[0];
        case FLT_EM:
            return g.activeSet[1];
        case FLT_EP:
            return g.activeSet[2];
        default:
            // Reached for the ND wheel, which has no filter sets. The same -1 is returned for a
            // wheel whose set has not been activated yet.
            return -1;
    }
}

int FLT_iGetActiveExFilterSet() {
    return g.activeSet[0];
}
int FLT_iGetActiveEmFilterSet() {
    return g.activeSet[1];
}
int FLT_iGetActiveEpFilterSet() {
    return g.activeSet[2];
}

// ---- boundaries and moves ----

int FLT_iFilterPositionsDiffer(const MotorInfo* w, int a, int b) {
    // Invalid input counts as "no difference". Valid stops differ if they lie more than 0.02
    // apart, so two names for the same hole are seen as one position.
    if (!w || !w->stopPositions || a < 0 || b < 0 || a >= w->numStops || b >= w->numStops) return 0;
    return std::fabs(w->stopPositions[a] - w->stopPositions[b]) > 0.02 ? 1 : 0;
}

// Gives the wheel a range of 29 turns, so that shorter-way moves can go on in one direction for a
// while: with a fullTravel of 8 it runs from -112 to 120. The shift is added to the stops in
// place, so a second call on the same table would shift them twice.
int FLT_iSetWheelBoundaries(MotorInfo* w, double shift, int write) {
    if (!w) return 1;
    w->minPosition = w->softMin = -14.0 * w->fullTravel;
    w->maxPosition = w->softMax = 15.0 * w->fullTravel;
    if (write) {
        MotorInfo* one[1] = {w};
        // A failed write returns before the stops are shifted, although the limits in the record
        // have already changed.
        if (QS_iWriteSoftLimits(one, 1, w->minPosition, w->maxPosition) != 0) {
            UTL_iPrintError("ERROR: Unable to change boundaries of %s motor.\n", w->name);
            return 1;
        }
    }
    for (int s = 0; s < w->numStops && w->stopPositions; ++s) w->stopPositions[s] += shift;
    return 0;
}

// Starts the move to a stop by the shorter way and does not wait for it. Position and currentStop
// are set as soon as the move is accepted, so they describe the target while the wheel may still
// be turning. Returns 1 for an invalid stop, a wheel without reference point or a failed command.
int FLT_iMoveWheelToStop(MotorInfo* w, int stop) {
    if (!w || stop < 0 || stop >= w->numStops || !w->stopPositions) return 1;
    // A wheel that missed its reference point in the last search has no valid zero, so it is not
    // moved until a later search succeeds. Looking up an unlisted wheel adds it as false.
    if (g.lost[w]) return 1;
    SH_vApplyNdTransmission(w, stop);
    if (channel_selection_active()) {
        if (w == IN_pFilterWheel(FLT_EX)) {
            // With the light engine, the EX stop table holds channel numbers in place of wheel
            // positions, so the entry is passed on as a channel and no motor turns. The ND stop is
            // merely noted; EM and EP go on to the motor move.
            LCLE_iSetActiveChannel(static_cast<int>(w->stopPositions[stop]));
            w->currentStop = stop;
            return 0;
        }
        if (w == IN_pFilterWheel(FLT_ND)) {
            w->currentStop = stop;
            return 0;
        }
    }
    const bool known = w->currentStop >= 0 && w->currentStop < w->numStops;
    // Measured from the table position of the current stop where that is known, since w->position
    // may include whole turns.
    double d = w->stopPositions[stop] - (known ? w->stopPositions[w->currentStop] : w->position);
    // Picks the shorter way round. With a fullTravel of 8 and a halfTravel of 4, going from 1 to 7
    // gives d = 6, which exceeds 4 and becomes -2.
    if (d > w->halfTravel)
        d -= w->fullTravel;
    else if (d < -w->halfTravel)
        d += w->fullTravel;
    // The wheel already stands there, for example when two stops share a position. Just the stop
    // number changes.
    if (std::fabs(d) <= 1e-8) {
        w->currentStop = stop;
        return 0;
    }
    double target = w->position + d;
    MotorInfo* one[1] = {w};
    // The move would leave the range, so the position counter is set back by whole turns without
    // turning the wheel. With a fullTravel of 8, a position of 119 at stop position 7 and d = 2,
    // the target 121 exceeds 120; the counter becomes 7 and the target 9, the same physical move.
    if (target > w->maxPosition || target < w->minPosition) {
        double base;
        if (known) {
            base = w->stopPositions[w->currentStop];
        } else {
            // Unknown stop: the position reduced by whole turns.
            base = w->position;
            if (w->fullTravel > 0) {
                // Reduces the position to half a turn either side of zero: 119 with a fullTravel
                // of 8 gives fmod(123, 8) = 3, then -1. fmod keeps the sign of its first operand,
                // so a negative remainder needs a turn added: -109 gives -1, then 7, then 3.
                base = std::fmod(base + w->halfTravel, w->fullTravel);
                if (base < 0) base += w->fullTravel;
                base -= w->halfTravel;
            }
        }
        // The counter has to be rewritten before the absolute move, because the new target is
        // counted from the new base.
        QS_iWritePosition(one, 1, base);
        w->position = base;
        target = base + d;
    }
    // On failure position and currentStop are left alone, so the record does not claim a stop that
    // was not commanded.
    if (QS_iMoveAbsolute(one, 1, target, 0, 0) != 0) return 1;
    if (verbosity() > 1)
        UTL_iPrintMessage("%s: CLoc: %d; RPos: %.4f; CPos: %.4f; RLoc: %d\n", w->name,
                          w->currentStop, target, w->position, stop);
    w->position = target;
    w->currentStop = stop;
    return 0;
}

// Entry by wheel number, without shutter handling; 1 if that wheel is not configured.
int FLT_iMoveFilterWheel(int wheel, int filter, int wait) {
    MotorInfo* w = wheel_of(wheel);
    return w ? FLT_iMoveFilterWheel(w, filter, wait, 0, 0) : 1;
}

// Moves to the next stop in the given direction, with wrap-around, and waits for it. Zero counts
// as forward. The loop tries at most n stops, so it ends even if all of them are skipped; then
// nothing moves and the result stays 0.
int FLT_iStepFilterWheel(MotorInfo* w, int direction, int before, int after) {
    if (IN_Hardware.exWheels < 1 || !w) return 0;
    int result = 0;
    int n = w->numStops;
    if (n > 0) {
        int s = w->currentStop;
        for (int i = 0; i < n; ++i) {
            // Adding n before the second remainder is needed because the C++ remainder of a
            // negative number is negative: with 8 stops, stepping back from 0 gives -1, then 7.
            s = ((s + (direction >= 0 ? 1 : -1)) % n + n) % n;
            bool ex = w == IN_pFilterWheel(FLT_EX);
            // EX stops whose first value is 350.0 or less are passed over. Other wheels, and an EX
            // wheel without that table, stop at the very next place.
            if (ex && w->stopValues1 && w->stopValues1[s] <= 350.0) continue;
            result = FLT_iMoveFilterWheel(w, s, 1, before, after);
            break;
        }
    }
    raise_moved();
    return result;
}

int FLT_iStepTrackedFilter(MotorInfo* w, int direction, int start_group, int show_status,
                           int before, int after) {
    // Moves the following wheels to the stops of one filter group. With direction 0 the start
    // group itself is used; otherwise the next group in that direction in which this wheel has a
    // stop. Light is blocked during the move by the shutters or, without them, by the ND wheel.
    if (!w) return 1;
    if (w->trackingState != 1) {
        UTL_iPrintError("%s tracking is disabled.\n", w->name);
        return 0;
    }
    if (IN_Hardware.exWheels < 1 || IN_Hardware.emWheels < 1) return 0;
    int group = start_group;
    if (direction != 0) {
        // Groups are numbered like stops but there are at most kMaxFilterGroups of them, so the
        // smaller number limits the wrap-around and keeps the index inside filterGroup.
        int n = w->numStops < kMaxFilterGroups ? w->numStops : kMaxFilterGroups;
        int g2 = start_group;
        for (int i = 0; i < n; ++i) {
            g2 = ((g2 + (direction > 0 ? 1 : -1)) % n + n) % n;
            if (w->filterGroup[g2] != -1) {
                group = g2;
                break;
            }
        }
    }
    // Catches a start group of -1, which is what a stop outside all groups has in
    // filterGroupIndex.
    if (group < 0 || group >= kMaxFilterGroups) return 1;
    if (before) SH_iHoldShutters(1);
    MotorInfo* nd = wheel_of(FLT_ND);
    int ndStop = -1;
    const bool shutters = active_shutter_count() >= 1;
    // Without an active shutter the ND wheel takes its place. This move waits, so the block stop
    // is reached before the other wheels start; the old stop is kept for the return.
    if (!shutters && nd) {
        ndStop = nd->currentStop;
        FLT_iMoveFilterWheel(nd, g.ndBlock, 1, 0, 0);
    }
    if (show_status) COM_iUpdateDisplay(0);
    MotorInfo* list[4];
    int count = FLT_iGetWheelList(list);
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        int target = m->filterGroup[group];
        // The moves are started without waiting, so the wheels turn at the same time, and one wait
        // follows the loop. A group without a stop for a wheel holds -1 and leaves it where it is,
        // as does a trackingFollow other than 1.
        if (target >= 0 && target != m->currentStop && m->trackingFollow == 1)
            FLT_iMoveFilterWheel(m, target, 0, 0, 0);
    }
    QS_iWaitForMotors(list, count, 0, 0, 0);
    // Light returns only if the caller asks for it; with after at 0 the ND wheel stays on its
    // block stop.
    if (after) {
        SH_iHoldShutters(2);
        if (!shutters && nd && ndStop >= 0) FLT_iMoveFilterWheel(nd, ndStop, 1, 0, 0);
    }
    raise_moved();
    return 0;
}

// The first wheel's state decides for the whole list, so wheels in different states end up the
// same. -1000 means that tracking is not available, and in that case nothing is changed.
int FLT_iToggleFilterTracking(MotorInfo* const* wheels, int count) {
    if (!wheels || count < 1 || !wheels[0]) return 0;
    int state = wheels[0]->trackingState;
    if (state == -1000) {
        UTL_iPrintMessage("%s filter tracking is disabled on this system.\n", wheels[0]->name);
        return 0;
    }
    int next = state == 0 ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        wheels[i]->trackingState = next;
        // A wheel marked -1000 can lead the others but cannot be moved by them, so this mark must
        // survive the toggle.
        if (wheels[i]->trackingFollow != -1000) wheels[i]->trackingFollow = next;
    }
    UTL_iPrintMessage(next ? "%s filter tracking turned on.\n" : "%s filter tracking turned off.\n",
                      wheels[0]->name);
    return 0;
}

// ---- filter sets ----

int FLT_iActivateFilterSets(int ex, int em, int ep) {
    // Loads the requested EX, EM and EP sets from the configuration file into the wheel records. A
    // negative ID or the set already active is skipped. Returns -1 if something failed, 0 if a set
    // changed and 1 if there was nothing to do. A failure in one set does not hold back the others
    // or undo them.
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return -1;
    const int ids[3] = {ex, em, ep};
    bool error = false, changed = false;
    for (int k = 0; k < 3; ++k) {
        int id = ids[k];
        if (id < 0 || id == g.activeSet[k]) continue;
        MotorInfo* w = record_of(k);
        char section[96], text[256];
        section_name(k, id, section, sizeof section);
        int rc = CFG_iReadField(ini, section, "Filter Set Name", text, CFG_TEXT, nullptr, nullptr,
                                nullptr, nullptr, 0);
        // A missing section means the set does not exist, so the old table stays in use. A section
        // that merely lacks the name is accepted under a made-up one such as "Set 3".
        if (rc == CFG_NO_SECTION) {
            UTL_iPrintError("The requested %s set configuration file section was not found.\n",
                            kKinds[k].tag);
            error = true;
            continue;
        }
        if (rc == 0)
            std::snprintf(w->filterSetName, sizeof w->filterSetName, "%.20s", text);
        else
            std::snprintf(w->filterSetName, sizeof w->filterSetName, "Set %d", id);
        // The old arrays go before the new stops are read into the same record, and not earlier
        // than the section check, which may still keep them.
        free_stop_table(w);
        int source = kArcLampSource;
        // Only EX sets name a light source. For EM and EP the preset value is not used further
        // down.
        if (k == 0 && CFG_iReadField(ini, section, "Light Source Type", text, CFG_INT, &source,
                                     nullptr, nullptr, nullptr, 0) != 0) {
            UTL_iPrintError("Unable to determine the light source type for this filter set.\n");
            error = true;
            source = kArcLampSource;
        }
        IN_iReadMotorStops(w, ini, section, 1);
        // Value used when the file has no offset: 0 for EX, the present offset for EM and EP.
        // Reading it fails softly, with the set still activated but the result reported as -1.
        double offset = k == 0 ? 0.0 : w->homeOffset;
        if (CFG_iReadField(ini, section, "Home Position Offset", text, CFG_DOUBLE, nullptr, nullptr,
                           nullptr, &offset, 0) != 0) {
            UTL_iPrintError(
                "Unable to get %s filter set home position, filter wheel may not be aligned.\n",
                kKinds[k].tag);
            error = true;
            offset = k == 0 ? 0.0 : w->homeOffset;
        }
        double shift = offset;
        // The stop table of a light-engine set holds channel numbers. A home offset would shift
        // them to wrong channels, so offset and shift are set to 0 here.
        if (k == 0 && source == kLightEngineSource) {
            int protocol = 0;
            if (CFG_iReadField(ini, section, "SSI Protocol", text, CFG_INT, &protocol, nullptr,
                               nullptr, nullptr, 0) != 0) {
                // A file without the protocol entry gets one derived from the home offset: below
                // 0.5 gives 1, otherwise 0. It is written back, so the next activation reads it
                // directly.
                protocol = offset < 0.5 ? 1 : 0;
                char value[16];
                std::snprintf(value, sizeof value, "%d", protocol);
                CFG_iWriteField(ini, section, "SSI Protocol", value, 0, 1, 0, 0);
            }
            LCLE_vSetSsiProtocol(protocol);
            w->homeOffset = 0.0;
            shift = 0.0;
        } else {
            w->homeOffset = offset;
        }
        // The stops were just read, so the shift is applied once. With write at 0 the limits
        // change in the record alone; the reference search sends them to the motor controller.
        FLT_iSetWheelBoundaries(w, shift, 0);
        // Marked active before the ID is stored, so if the file cannot be written the set is still
        // in use for this session.
        g.activeSet[k] = id;
        char value[16];
        std::snprintf(value, sizeof value, "%d", id);
        if (CFG_iWriteField(ini, kConfigSection, kKinds[k].activeKey, value, 0, 1, 0, 0) != 0) {
            UTL_iPrintError("Unable to store new active %s filter set ID.\n", kKinds[k].storeTag);
            error = true;
        }
        if (k == 0) {
            SH_iSetActiveLightSource(source == kLightEngineSource ? kLightEngineSource
                                                                  : kArcLampSource);
            SH_iSetActiveShutterMask(0x11);
        }
        changed = true;
    }
    // Groups depend on the stop names of all three wheels, so they are rebuilt after the loop,
    // when the tables are final.
    FLT_iGroupFiltersByName();
    const HardwareConfig& h = IN_Hardware;
    // The notice is raised only where some wheel has more than one set to choose from.
    if (h.exSets > 1 || h.emSets > 1 || h.epSets > 1)
        COM_vRaiseNotice(&COM_StatusRecord::filterSetsChanged);
    return error ? -1 : changed ? 0 : 1;
}

// Builds the groups used for tracking. EX stop number n defines group n, and an EM or EP stop
// joins if its name occurs inside the EX stop's name: an EX stop "A1/B2" takes an EM stop "B2".
// The comparison is case-sensitive and the first matching stop wins.
int FLT_iGroupFiltersByName() {
    MotorInfo* ex = IN_pFilterWheel(FLT_EX);
    MotorInfo* em = IN_pFilterWheel(FLT_EM);
    MotorInfo* ep = IN_pFilterWheel(FLT_EP);
    // Both tables are cleared first, so no entry of a previous filter set survives where the new
    // names do not match.
    for (MotorInfo* m : {ex, em, ep})
        for (int i = 0; i < kMaxFilterGroups; ++i) m->filterGroup[i] = m->filterGroupIndex[i] = -1;
    if (!ex->stopNames) return 0;
    struct Follower {
        MotorInfo* m;
        const char* tag;
    } followers[2] = {{em, "EM"}, {ep, "EP"}};
    for (int gr = 0; gr < ex->numStops && gr < kMaxFilterGroups; ++gr) {
        UTL_iPrintMessage(" - Setting EX group %d to %s.\n", gr, ex->stopNames[gr]);
        ex->filterGroup[gr] = gr;
        ex->filterGroupIndex[gr] = gr;
        for (const Follower& f : followers) {
            if (!f.m->stopNames) continue;
            for (int j = 0; j < f.m->numStops; ++j) {
                if (!std::strstr(ex->stopNames[gr], f.m->stopNames[j])) continue;
                UTL_iPrintMessage("  - Adding %s %s to EX group %d.\n", f.tag, f.m->stopNames[j],
                                  gr);
                // filterGroup leads from group to stop, filterGroupIndex from stop to group. One
                // stop can serve several groups; its index then keeps the last one, so a stop
                // matching groups 2 and 5 is listed under 5.
                f.m->filterGroup[gr] = j;
                // Stops from 16 on join no group.
                if (j < kMaxFilterGroups) f.m->filterGroupIndex[j] = gr;
                break;
            }
        }
    }
    return 0;
}

// ---- start-up positioning and the eyepiece wheel ----

int FLT_iSetupEyepieceAndNdStops() {
    // Works out how the eyepiece wheel is sensed, which ND stops block or pass the light, and
    // which wheels take part in tracking. It must run before the wheels are positioned, since
    // those moves use the ND stops found here.
    HardwareConfig& h = IN_Hardware;
    MotorInfo* ep = &h.ep;
    g.eyepieceMode = 0;
    // One past the last stop means "no known stop". Bounds checks of the form s < numStops reject
    // it, so it cannot be used as an index by mistake.
    ep->currentStop = ep->numStops;
    if (h.epWheels > 0 && ep->numStops > 1) {
        if (ep->motionSource == 1) {
            g.eyepieceMode = 3;
            ep->trackingState = ep->trackingFollow = 1;
        } else if (ep->motionSource == 2 && ep->positionKnown) {
            if (ep->motorType == 14002)
                g.eyepieceMode = 2;
            else if ((ep->motorType == 14003 || ep->motorType == 14004) &&
                     MIC_iGetChassisModel() > 0)
                g.eyepieceMode = 4;
            if (g.eyepieceMode == 2 || g.eyepieceMode == 4) {
                // The sensed wheel is turned from outside: it may lead the tracking, but with
                // -1000 it is not moved as a follower.
                ep->trackingState = 1;
                ep->trackingFollow = -1000;
            }
        }
    }
    if (verbosity()) UTL_iPrintMessage("Eyepiece filter check mode=%d\n", g.eyepieceMode);

    MotorInfo* nd = wheel_of(FLT_ND);
    g.ndBlock = g.ndBlank = -1;
    if (nd && nd->stopNames) {
        // There is no break, so if several names contain the word the last one is taken.
        for (int s = 0; s < nd->numStops; ++s) {
            const char* name = nd->stopNames[s];
            if (std::strstr(name, "block") || std::strstr(name, "Block") ||
                std::strstr(name, "BLOCK"))
                g.ndBlock = s;
        }
        // Used only if no name matched: the first stop whose first value is above 5.0 serves as
        // the block.
        for (int s = 0; g.ndBlock < 0 && s < nd->numStops; ++s)
            if (nd->stopValues1[s] > 5.0) g.ndBlock = s;
        for (int s = 0; s < nd->numStops; ++s)
            if (std::strstr(nd->stopNames[s], "100%%") || nd->stopValues1[s] < 0.001) {
                g.ndBlank = s;
                break;
            }
    }

    MotorInfo* list[4];
    int count = FLT_iGetWheelList(list);
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        // Wheels with motion source 2 are not driven here, so they lose their motor number and
        // cannot follow; they lead only if their position is known. The remaining wheels do both.
        if (m->motionSource == 2) {
            m->motorNumber = 0;
            m->trackingFollow = -1000;
            m->trackingState = m->positionKnown ? 1 : -1000;
        } else {
            m->trackingState = m->trackingFollow = 1;
        }
        // Comes after the general rule to override it: the ND wheel controls the light and stays
        // out of filter tracking.
        if (m == &h.nd) m->trackingState = m->trackingFollow = -1000;
    }
    // Neither a block stop nor a shutter exists, so light could not be cut while filters change.
    // Eyepiece tracking is turned off, and stop 0 replaces -1 as a valid index.
    if (g.ndBlock < 0 && active_shutter_count() < 1 && nd) {
        UTL_iPrintError("WARNING: no blocked positions found in ND filter wheel,\n");
        UTL_iPrintError("         and no illumination shutters are available.\n");
        UTL_iPrintError("         Eyepiece filter wheel tracking will be disabled.\n");
        g.ndBlock = 0;
        ep->trackingState = ep->trackingFollow = -1000;
    }
    if (verbosity() && nd) {
        UTL_iPrintMessage("ND block location = %d\n", g.ndBlock);
        UTL_iPrintMessage("ND blank location = %d\n", g.ndBlank);
        pause_at(2);
    }
    return 0;
}

// Start-up sequence: setup, reference search, then ND to its pass stop and EX and EM to stop index
// 1. The eyepiece check comes last, and it also runs this way after a wheel swap.
int FLT_iPositionOnOpticalAxis() {
    FLT_iSetupEyepieceAndNdStops();
    MotorInfo* list[4];
    int count = FLT_iGetWheelList(list);
    FLT_iFindReferencePoints(list, count, 1);
    if (MotorInfo* nd = wheel_of(FLT_ND)) {
        // Forgetting the stop makes the next move start from the position read back after the
        // search instead of a table entry; the same is done for EX and EM below.
        nd->currentStop = -1;
        FLT_iMoveFilterWheel(nd, g.ndBlank, 0, 1, 0);
    }
    MotorInfo* ex = wheel_of(FLT_EX);
    MotorInfo* em = wheel_of(FLT_EM);
    if (ex) ex->currentStop = -1;
    if (em) em->currentStop = -1;
    // EX is started without waiting, so it turns while EM is moved; the EM call waits for its own
    // motor.
    if (ex) FLT_iMoveFilterWheel(ex, 1, 0, 1, 0);
    if (em) FLT_iMoveFilterWheel(em, 1, 1, 0, 0);
    // Provisional value; the check that follows replaces it once a sensor reading has been
    // accepted.
    IN_Hardware.ep.currentStop = 0;
    FLT_iCheckEyepieceFilterWheel();
    if (verbosity() > 1) UTL_iPrintMessage("Filter wheels positioned on optical axis...\n");
    pause_at(2);
    return 0;
}

// Polled check of the eyepiece wheel. It reads the sensor, closes the shutters on a change,
// accepts a stop once it is steady and then moves the other wheels to the matching group.
// Acceptance needs repeated calls, because a single call compares one reading with the previous
// one.
int FLT_iCheckEyepieceFilterWheel() {
    if (g_controller.runState != 1) return 0;
    if (g.eyepieceMode != 2 && g.eyepieceMode != 4) return 0;
    MotorInfo* ep = &IN_Hardware.ep;
    const bool debug = g_controller.eyepieceTrace != 0;
    // A stop is accepted after the same reading has held for more than 0.5 s; until then
    // currentStop keeps its old value. It has to run before lastSeenStop is updated, or a new
    // reading would look like an old one.
    auto settle = [&](int stop) {
        if (stop != g.lastSeenStop)
            g.seenSince = now_seconds();
        else if (now_seconds() - g.seenSince > 0.5)
            ep->currentStop = stop;
    };
    if (g.eyepieceMode == 2) {
        unsigned port = static_cast<unsigned>(ep->memoryAddress) + 2;
        unsigned b = ct::parport::read_byte(port);
        int b7 = (b & 0x80) ? 1 : 0, b5 = (b & 0x20) ? 1 : 0, b3 = (b & 0x08) ? 1 : 0;
        // Bits 7, 5 and 3 form a number with weights 4, 2 and 1, less one. 0xA0 has bits 7 and 5
        // set, so the stop is 6 - 1 = 5. No bit set gives -1, no stop in place; all three give 6,
        // treated as a connection fault.
        int stop = (b7 * 4 + b5 * 2 + b3) - 1;
        // Acts on the raw change, before the reading has settled, so the light is cut while the
        // wheel is still moving.
        if (stop != g.lastSeenStop) SH_iCloseForEPStatus(0);
        if (debug)
            UTL_iPrintMessage("EP status: %3d, port: %4x, 3-bit pattern: %1d %1d %1d\n", stop, port,
                              b7, b5, b3);
        if (stop == -1) {
            ep->currentStop = ep->numStops;
        } else if (stop == 6) {
            ep->currentStop = ep->numStops;
            UTL_iPrintError("Connection problem with eyepiece filter sensor.\n");
        } else {
            settle(stop);
        }
        g.lastSeenStop = stop;
    } else {
        int id = MIC_iReadEyepieceFwId();
        if (id != g.eyepieceId) {
            // First reading since start: the ID is taken over and compared with the one configured
            // for the active eyepiece set. A mismatch is only reported; no set is switched.
            if (g.eyepieceId == -1) {
                g.eyepieceId = id;
                char ini[256];
                if (CFG_iCheckConfigFile(ini) == 0) {
                    char section[96], text[256];
                    section_name(2, g.activeSet[2] < 0 ? 0 : g.activeSet[2], section,
                                 sizeof section);
                    int mic = -1;
                    if (CFG_iReadField(ini, section, "MIC ID", text, CFG_INT, &mic, nullptr,
                                       nullptr, nullptr, 0) != 0)
                        mic = -1;
                    if (mic != id)
                        UTL_iPrintMessage("Warning: Eyepiece filter wheel active ID mismatch\n");
                }
            }
            // A changed ID is read a second time after a short delay, so that a brief disturbance
            // does not count as a swap.
            UTL_iSleepSeconds(0.1);
            id = MIC_iReadEyepieceFwId();
        }
        // ID 7 means unplugged. The shutters are closed on each poll, while message and event
        // appear once, on the change to 7. No position is read in this state.
        if (id == 7) {
            SH_iCloseForEPStatus(1);
            if (g.eyepieceId != 7) {
                const char* text =
                    "The eyepiece filter wheel has been unplugged, please re-connect to "
                    "continue.\n";
                UTL_iPrintError("%s", text);
                COM_iQueueEvent(903, 5, text, 0);
            }
            g.eyepieceId = 7;
            return 0;
        }
        if (id != g.eyepieceId) {
            // CTRL+TAB waiting at the console accepts the new ID without loading other filter
            // sets.
            if (UTL_iKeyPressed() && UTL_iGetKey() == kKeyCtrlTab) {
                g.eyepieceId = id;
                UTL_iPrintMessage("Ignoring EP filter wheel swap by request(CTRL+TAB)(ID=%d)\n",
                                  id);
            } else {
                UTL_iSleepSeconds(0.5);
                id = MIC_iReadEyepieceFwId();
                // Stored before the sets are activated, because that activation ends in another
                // call of this check. The inner call then finds a matching ID and does not start a
                // second swap.
                g.eyepieceId = id;
                UTL_vLogPrintf(1, "Eyepiece filter wheel ID %d is now connected.\n", id);
                // No stop has the number -1, so the comparison further down sees a change and the
                // display is refreshed.
                ep->displayedStop = -1;
                FLT_iActivateSetsForEyepieceId(id);
            }
        }
        int reading = MIC_iReadEyepieceFwPos();
        if (debug) UTL_iPrintMessage("EP position: %d\n", reading);
        // Translates the sensor position into a stop index through the stop table: with positions
        // 1, 2, 3 a reading of 3 gives index 2. A reading that is not in the table is used as the
        // index itself.
        int stop = reading;
        for (int s = 0; s < ep->numStops && ep->stopPositions; ++s)
            if (static_cast<int>(ep->stopPositions[s]) == reading) {
                stop = s;
                break;
            }
        if (stop != g.lastSeenStop) SH_iCloseForEPStatus(0);
        if (stop == -1) {
            ep->currentStop = ep->numStops;
        } else if ((stop == 6 && ep->motorType == 14003) || (stop == 7 && ep->motorType == 14004)) {
            ep->currentStop = ep->numStops - 1;
            UTL_iPrintError("Connection problem with eyepiece filter sensor.\n");
        } else {
            settle(stop);
            ep->position = reading;
        }
        g.lastSeenStop = stop;
    }
    // Runs once for each newly accepted stop, not on each poll.
    if (ep->displayedStop != ep->currentStop) {
        ep->displayedStop = ep->currentStop;
        raise_moved();
        COM_iUpdateDisplay(0);
        int s = ep->currentStop;
        // Excludes the "no known stop" value numStops and stops beyond the group table. Direction
        // 0 goes straight to the group of this stop; light is blocked before the move and not
        // restored by it.
        if (s >= 0 && s < ep->numStops && s < kMaxFilterGroups)
            FLT_iStepTrackedFilter(ep, 0, ep->filterGroupIndex[s], 1, 1, 0);
    }
    return 0;
}

// Reacts to another eyepiece wheel: finds the EP set with this ID, then the EX and EM sets of the
// same name, activates them and positions the wheels anew.
int FLT_iActivateSetsForEyepieceId(int id) {
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) {
        const char* text =
            "Error while activating new filter wheels: Unable to open configuration file.\n";
        UTL_iPrintError("%s", text);
        COM_iQueueEvent(904, 5, text, 0);
        return 1;
    }
    char section[96], text[256];
    int epSet = 0;
    // The search starts at 1 because set 0 is the fallback when no extra set carries the ID.
    for (int n = 1; n < IN_Hardware.epSets; ++n) {
        section_name(2, n, section, sizeof section);
        int mic = -1;
        if (CFG_iReadField(ini, section, "MIC ID", text, CFG_INT, &mic, nullptr, nullptr, nullptr,
                           0) == 0 &&
            mic == id) {
            epSet = n;
            break;
        }
    }
    char name[256] = "Standard";
    section_name(2, epSet, section, sizeof section);
    if (CFG_iReadField(ini, section, "Filter Set Name", text, CFG_TEXT, nullptr, nullptr, nullptr,
                       nullptr, 0) == 0)
        std::snprintf(name, sizeof name, "%s", text);
    // Starting from the active sets means that a kind without a matching name keeps what it has.
    int match[2] = {g.activeSet[0], g.activeSet[1]};
    for (int k = 0; k < 2; ++k) {
        bool found = false;
        for (int n = 0; n < set_count(k) && !found; ++n) {
            section_name(k, n, section, sizeof section);
            if (CFG_iReadField(ini, section, "Filter Set Name", text, CFG_TEXT, nullptr, nullptr,
                               nullptr, nullptr, 0) == 0 &&
                strcasecmp(text, name) == 0) {
                match[k] = n;
                found = true;
            }
        }
        if (!found)
            UTL_iPrintMessage("Unable to match activate %s filter wheel with name, %s\n",
                              kKinds[k].tag, name);
    }
    // New tables bring new offsets and limits, so the wheels are referenced and positioned again
    // after the activation.
    FLT_iActivateFilterSets(match[0], match[1], epSet);
    FLT_iPositionOnOpticalAxis();
    return 0;
}

int FLT_iFreeFilterWheels() {
    MotorInfo* list[4];
    int count = FLT_iGetWheelList(list);
    // Covers the configured wheels only, as FLT_iGetWheelList leaves the others out.
    for (int i = 0; i < count; ++i)
        if (list[i]->numStops > 0 || list[i]->stopNames) free_stop_table(list[i]);
    return 0;
}

// ---- reference search and calibration ----

int FLT_iFindReferencePoints(MotorInfo* const* wheels, int count, int move_to_first) {
    // Finds each wheel's mechanical zero: a fast run to the limit, a step back, a slow run to the
    // same limit, for type 10002 also a run to the index pulse, then zero is set just beside it. A
    // wheel that is not found does not make the result 1; it is marked lost and refused by later
    // moves.
    if (count < 1 || !wheels) return 1;
    const bool talk = verbosity() != 0;
    auto say = [&](const char* text) {
        if (talk) UTL_iPrintMessage("%s", text);
    };
    auto say_pause = [&](const char* text) {
        say(text);
        pause_at(2);
    };
    // Leaves one velocity in the table and zeroes the other three entries and their accelerations,
    // so the approach runs at a single speed. The normal tables are loaded again near the end.
    auto ramps = [](MotorInfo* m, double first) {
        MotorInfo* one[1] = {m};
        QS_iWriteVelocity(one, 1, 1, first);
        for (int e = 2; e <= 4; ++e) {
            QS_iWriteVelocity(one, 1, e, 0.0);
            QS_iWriteAcceleration(one, 1, e, 0.0);
        }
    };
    auto status_of = [](MotorInfo* m) {
        MotorInfo* one[1] = {m};
        int s = 0;
        QS_iReadStatus(one, 1, &s);
        return s;
    };

    say("Searching for filter wheel reference points...\n");
    QS_iResetEncoders(wheels, count);
    QS_iEnableLimitSwitches(wheels, count, 0);
    QS_iSetExtBackporchState(wheels, count, 0);
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = wheels[i];
        MotorInfo* one[1] = {m};
        // Sends the limits that a set activation has so far stored only in the record.
        if (QS_iWriteSoftLimits(one, 1, m->minPosition, m->maxPosition) != 0) {
            UTL_iPrintError("ERROR: Unable to change boundaries of %s motor.\n", m->name);
            return 1;
        }
    }
    // factor shortens the steps back and the expected index distance, 5 for type 10002. selection
    // is a bit mask for the inputs to watch: 1 minimum switch, 2 maximum switch, 4 encoder index,
    // so 7 watches all three.
    std::vector<double> factor(count, 1.0);
    std::vector<int> selection(count, 3);
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = wheels[i];
        const bool encoder = m->encoderCountsPerStep > 0;
        if (m->motorType == 10002) {
            factor[i] = 5.0;
            selection[i] = 3;
        } else if (m->motorType & 16384) {
            UTL_iPrintError("WARNING: limit procedure designed for rotary axes.\n");
            selection[i] = encoder ? 7 : 3;
        } else if (m->motorType == 10003) {
            // Without either switch configured both inputs are watched.
            selection[i] = m->minLimitSwitch && m->maxLimitSwitch ? 3
                           : m->minLimitSwitch                    ? 1
                           : m->maxLimitSwitch                    ? 2
                                                                  : 3;
        } else {
            selection[i] = encoder ? 7 : 3;
        }
        if (m->motorType == 10002 || m->motorType == 10003 || m->motorType == 10004)
            ramps(m, 20.0 * m->baseVelocity);
        MotorInfo* one[1] = {m};
        QS_iEnableLimitSwitches(one, 1, selection[i]);
    }
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = wheels[i];
        MotorInfo* one[1] = {m};
        // A wheel that already stands on its limit would end the search at once. It is first moved
        // off with the switches disabled: 2 units against the search direction, or 0.4 for type
        // 10002.
        if (!(status_of(m) & 0x002)) continue;
        say("Avoiding positioning error, moving away from limit...\n");
        QS_iEnableLimitSwitches(one, 1, 0);
        QS_iMoveRelative(one, 1, -2.0 * m->initDirection / factor[i], 0, 0);
        QS_iWaitForMotors(wheels, count, 0, 0, 0);
        QS_iEnableLimitSwitches(one, 1, selection[i]);
    }
    auto coarse = [&](MotorInfo* m) {
        MotorInfo* one[1] = {m};
        // Two full turns are more than enough to pass the switch from any starting angle; the move
        // is meant to be ended by the switch, not by its length.
        QS_iMoveRelative(one, 1, 2.0 * m->fullTravel * m->initDirection, 0, 0);
    };
    auto reached = [&](int i) {
        MotorInfo* m = wheels[i];
        int s = status_of(m);
        // The index bit 0x080 counts only if the index input was selected, the limit bit 0x200 in
        // each case. Emulated wheels and those without a motor number are taken as found, as they
        // have no switch to report.
        if ((selection[i] & 4) && (s & 0x080)) return true;
        if (s & 0x200) return true;
        return !real_motors() || m->emulated || m->motorNumber == 0;
    };
    say("Coarse move to limit...\n");
    for (int i = 0; i < count; ++i) coarse(wheels[i]);
    QS_iWaitForMotors(wheels, count, 0, 0, 0);
    say("Checking that a limit was reached, 1...\n");
    for (int i = 0; i < count; ++i) {
        if (reached(i)) continue;
        MotorInfo* m = wheels[i];
        UTL_iPrintMessage("WARNING: unable to locate %s filter home position (status=%d).\n",
                          m->name, status_of(m));
        UTL_iPrintMessage("Trying again...\n");
        // Second attempt at half the first speed, 10 times the base velocity instead of 20, just
        // for the wheels that failed.
        ramps(m, 10.0 * m->baseVelocity);
        coarse(m);
    }
    QS_iWaitForMotors(wheels, count, 0, 0, 0);
    say("Checking that a limit was reached, 2...\n");
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = wheels[i];
        // Cleared on each search, so a wheel that was lost before becomes usable again once its
        // reference is found.
        g.lost[m] = false;
        if (reached(i)) continue;
        UTL_iPrintError("ERROR: unable to locate %s filter home position.\n", m->name);
        COM_iQueueEvent(
            901, 3, "Unable to initialize filter wheel.  Check installation and reinitialize.\n",
            0);
        g.lost[m] = true;
    }
    say_pause("Coarse limit...\n");

    // With the switches still enabled the wheel could not leave the limit it has just reached.
    QS_iEnableLimitSwitches(wheels, count, 0);
    for (int i = 0; i < count; ++i)
        if (wheels[i]->motorType == 10003) ramps(wheels[i], 2.0 * wheels[i]->baseVelocity);
    say("Repositioning away from limit...\n");
    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {wheels[i]};
        QS_iMoveRelative(one, 1, -2.0 * wheels[i]->initDirection / factor[i], 0, 0);
    }
    QS_iWaitForMotors(wheels, count, 0, 0, 0);
    say_pause("Away from limit...\n");

    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {wheels[i]};
        // The final approach runs at twice the base velocity, a tenth of the first one, so that
        // the switch point is met more exactly.
        ramps(wheels[i], 2.0 * wheels[i]->baseVelocity);
        QS_iEnableLimitSwitches(one, 1, selection[i]);
    }
    say("Fine move to limit...\n");
    for (int i = 0; i < count; ++i) coarse(wheels[i]);
    QS_iWaitForMotors(wheels, count, 0, 0, 0);
    say_pause("Fine limit...\n");

    for (int i = 0; i < count; ++i) {
        MotorInfo* m = wheels[i];
        if (m->motorType != 10002) continue;
        MotorInfo* one[1] = {m};
        if (talk) UTL_iPrintMessage("Searching for %s index pulse...\n", m->name);
        QS_iEnableLimitSwitches(one, 1, 4);
        QS_iReadPositions(one, 1);
        // Saved because the next QS_iReadPositions overwrites m->position, and the difference
        // between the two is the distance from limit to index.
        double kept = m->position;
        coarse(m);
        QS_iWaitForMotors(one, 1, 0, 0, 0);
        if (!(status_of(m) & 0x200) && !IN_Hardware.emulated)
            UTL_iPrintError("ERROR: unable to locate %s filter home position.\n", m->name);
        QS_iReadPositions(one, 1);
        double s = std::fabs(kept - m->position);
        // The index should lie well inside one drive revolution. With a fullTravel of 8 and a
        // factor of 5 a revolution is 1.6, and distances from 0.24 to 1.36 are accepted. Outside
        // that the result is kept and a warning given.
        double lo = 0.15 * m->fullTravel / factor[i], hi = 0.85 * m->fullTravel / factor[i];
        if (s < lo || s > hi) {
            UTL_iPrintError("WARNING: unreliable %s filter home position.\n", m->name);
            if (g_controller.displayMode == 2) {
                UTL_iPrintMessage("         Index pulse and home are separated by %lf units.\n", s);
                UTL_iPrintMessage(
                    "         Reposition the drive gear, relative to the filter wheel,\n");
                UTL_iPrintMessage("         by half a revolution to increase reliability.\n");
                if (talk) UTL_iPressAnyKey(1);
            }
        } else if (talk) {
            UTL_iPrintMessage("%s index pulse and home separation=%lf (%.1lf%%).\n", m->name, s,
                              s * 100.0 / m->fullTravel / factor[i]);
        }
    }

    QS_iEnableLimitSwitches(wheels, count, 0);
    QS_iLoadVelocityTables(wheels, count);
    say("Small move away from limit...\n");
    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {wheels[i]};
        // A small step off the trigger point, so that the zero set next does not lie on the switch
        // itself.
        QS_iMoveRelative(one, 1, -0.01 * wheels[i]->initDirection, 0, 0);
    }
    QS_iWaitForMotors(wheels, count, 0, 0, 0);
    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {wheels[i]};
        // This place becomes zero in the controller and in the record. Stop positions, with the
        // home offset already added, are counted from here, and no stop is known yet.
        QS_iWritePosition(one, 1, 0.0);
        wheels[i]->position = 0.0;
        wheels[i]->currentStop = -1;
    }
    say_pause("Position \"0\"...\n");
    QS_iEnableExtBackporch(wheels, count);

    if (move_to_first) {
        say("Moving to the first filter position...\n");
        for (int i = 0; i < count; ++i) {
            MotorInfo* m = wheels[i];
            // Hand-turned wheels have no motor to move. The others are started together and share
            // one wait below.
            if (m->motionSource != 1) continue;
            double first = m->stopPositions && m->numStops > 0 ? m->stopPositions[0] : 0.0;
            MotorInfo* one[1] = {m};
            if (QS_iMoveAbsolute(one, 1, first, 0, 0) != 0) {
                UTL_iPrintError("ERROR: unable to move the %s filter wheel to its home position.\n",
                                m->name);
                return 1;
            }
        }
        QS_iWaitForMotors(wheels, count, 0, 0, 0);
        // Takes the real positions into the records, which later moves with an unknown stop start
        // from.
        QS_iReadPositions(wheels, count);
        // A wheel without its reference point keeps its stop unknown.
        for (int i = 0; i < count; ++i) wheels[i]->currentStop = g.lost[wheels[i]] ? -1 : 0;
        say_pause("Position \"1\"...\n");
    }
    return 0;
}

// Lets the operator centre a filter with the keyboard and takes the position reached as the new
// home offset. It applies to one motor-driven wheel at a time. The stop table is not shifted here.
void FLT_iCalibrateWheel(MotorInfo* w, int count, int save, int first_hole) {
    if (count < 1 || !w || w->motionSource != 1) return;
    if (count > 1) {
        UTL_iPrintError("Calibration not valid for multi-motor systems\n");
        return;
    }
    MotorInfo* one[1] = {w};
    w->previousHomeOffset = w->homeOffset;
    UTL_iPrintMessage("Calibrate the %s filter wheel (y/n)? \n", w->name);
    int answer = UTL_iGetKey();
    if (answer != 'y' && answer != 'Y' && answer != '-') return;
    UTL_iPrintMessage("Use the right/left arrow keys to move the %s filter.\n", w->name);
    UTL_iPrintMessage("  The down/up arrow keys will move one filter position.\n");
    UTL_iPrintMessage(first_hole ? "Press ENTER when the first filter hole is centered.\n"
                                 : "Press ENTER when the filter is centered.\n");
    while (true) {
        // Waits for the previous step before taking the next key, so steps do not pile up.
        QS_iWaitForMotors(one, 1, 0, 0, 0);
        int key = UTL_iGetKey();
        UTL_vFlushKeyboard();
        if (key == kKeyEnter || key == '\n' || key == 27) break;
        // Left and right move 0.005 for fine centring, up and down 1.0, one filter position. The
        // digits 4, 6, 8 and 2 do the same, and a step of 0 marks a key without function.
        double step = 0.0;
        if (key == kKeyLeft || key == '4')
            step = 0.005;
        else if (key == kKeyRight || key == '6')
            step = -0.005;
        else if (key == kKeyUp || key == '8' || key == kKeyCtrlLeft)
            step = 1.0;
        else if (key == kKeyDown || key == '2' || key == kKeyCtrlRight)
            step = -1.0;
        if (step == 0.0) continue;
        QS_iMoveRelative(one, 1, step, 1, 0);
        QS_iReadPositions(one, 1);
        UTL_iPrintMessage("%s wheel position: %.3lf\n", w->name, w->position);
    }
    QS_iReadPositions(one, 1);
    if (save) {
        w->previousHomeOffset = w->homeOffset;
        // The position counts from the reference point, so it is the offset itself once the filter
        // is centred. It may include whole turns, which the normalization removes.
        w->homeOffset = w->position;
        FLT_vNormalizeHomeOffset(w);
    }
}

// Brings the offset to within half a turn of zero: with a fullTravel of 8, an offset of 7 becomes
// -1. A fullTravel of zero or less is rejected first, because the loops would then not end.
int FLT_vNormalizeHomeOffset(MotorInfo* w) {
    if (!w || w->fullTravel <= 0) return 0;
    while (w->homeOffset > w->halfTravel) w->homeOffset -= w->fullTravel;
    while (w->homeOffset < -w->halfTravel) w->homeOffset += w->fullTravel;
    return 0;
}

}  // extern "C"

// Full move with shutter handling: shutters held before, the move started, then an optional wait
// and release. Without wait the function returns while the wheel is turning, so the caller has to
// wait itself before relying on the filter.
int FLT_iMoveFilterWheel(MotorInfo* w, int stop, int wait, int before, int after) {
    if (!w) return 1;
    if (before) SH_iHoldShutters(1);
    if (FLT_iMoveWheelToStop(w, stop) != 0) return 1;
    if (wait) {
        MotorInfo* one[1] = {w};
        if (QS_iWaitForMotors(one, 1, 0, 0, 0) != 0) return 1;
        // Encoder errors are checked after the motor has stopped, and therefore only when waiting
        // was requested.
        QS_iCheckEncoderErrors(one, 1, 0);
    }
    if (after) SH_iHoldShutters(2);
    raise_moved();
    return 0;
}

// Fills the list with the configured wheels in the order EX, EM, ND, EP and returns their number.
// The caller's array needs room for four.
int FLT_iGetWheelList(MotorInfo** wheels) {
    int n = 0;
    for (int kind : {FLT_EX, FLT_EM, FLT_ND, FLT_EP})
        if (MotorInfo* m = wheel_of(kind)) wheels[n++] = m;
    return n;
}

void FLT_vResetModule() {
    // Forgets active sets, ND stops, sensor history and lost marks. The wheel records and their
    // stop tables are not touched or freed.
    g = State{};
}

int FLT_iGetEyepieceMode() {
    return g.eyepieceMode;
}
int FLT_iGetNdBlockStop() {
    // -1 until the start-up setup has run, and afterwards if no block stop was found but a shutter
    // is available.
    return g.ndBlock;
}
int FLT_iGetNdBlankStop() {
    return g.ndBlank;
}
