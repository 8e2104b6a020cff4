// The filter command words (moves, positions, relative moves, rotation
// speed, filter sets, the speed test, TRAVEL) and the console actions that
// search and adjust the wheels' home offsets.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/flt.h"
#include "mc770/lcle.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"

namespace {

// Writes the reply text; with `print` also as an error on the console.
void reply(bool print, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into the shared COM_Reply.text, cutting longer text at the buffer's size. The console
// copy goes through "%s" so that a percent sign in the finished text is not read as a format
// again.
void reply(bool print, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(COM_Reply.text, sizeof COM_Reply.text, format, ap);
    va_end(ap);
    if (print) UTL_iPrintError("%s", COM_Reply.text);
}

// Gives back 1, the failure result of the command functions, so a caller can set the reply and
// leave in one statement. COM_Reply.status is not touched here.
int fail(bool print, const char* text) {
    reply(print, "%s", text);
    return 1;
}

// Looks the kind's record up in the list of wheels in use and gives null when it is not there. A
// record alone does not prove a fitted wheel, so callers test this result before using the motor.
MotorInfo* present(int kind) {
    MotorInfo* list[4];
    int n = FLT_iGetWheelList(list);
    MotorInfo* m = IN_pFilterWheel(kind);
    for (int i = 0; i < n; ++i)
        if (list[i] == m) return m;
    return nullptr;
}

// Turns the parser's zero-for-success into true. Arguments count from 0, and the 1 asks for an
// integer where arg_double passes 2 for a floating-point value.
bool arg_int(int n, int* v) {
    return COM_iGetArgument(&COM_Command, n, 1, v, nullptr, nullptr, 1) == 0;
}

bool arg_double(int n, double* v) {
    return COM_iGetArgument(&COM_Command, n, 2, nullptr, v, nullptr, 1) == 0;
}

// Lists excitation, emission and eyepiece in that order. A negative ID of whatever value comes out
// as -1, so clients see a single "none" value.
std::string active_ids() {
    char b[64];
    auto id = [](int v) { return v < 0 ? -1 : v; };
    std::snprintf(b, sizeof b, "%d,%d,%d", id(FLT_iGetActiveExFilterSet()),
                  id(FLT_iGetActiveEmFilterSet()), id(FLT_iGetActiveEpFilterSet()));
    return b;
}

bool yes(int key) {
    return key == 'y' || key == 'Y' || key == '-';
}

const char* kStandardSections[4] = {"Excitation Filter Wheel", "Emission Filter Wheel",
                                    "Neutral Density Filter Wheel", "Eyepiece Filter Wheel"};

// The section of the kind's active set.
std::string active_section(int kind) {
    // Indexed by wheel kind like kStandardSections, so both tables must keep the order of the FLT_
    // constants. The null entry is the neutral density wheel, which has no extra sets.
    static const char* extra[4] = {"Extra Excitation Filter Set", "Extra Emission Filter Set",
                                   nullptr, "Extra Eyepiece Filter Set"};
    int id = kind == FLT_ND ? 0 : FLT_iGetActiveFilterSetId(kind);
    // Set 0 and a negative ID both fall back to the standard section; higher IDs get a numbered
    // one. Excitation set 2, for example, gives "Extra Excitation Filter Set 2".
    if (id <= 0 || !extra[kind]) return kStandardSections[kind];
    char b[96];
    std::snprintf(b, sizeof b, "%s %d", extra[kind], id);
    return b;
}

// Stores the offset held in memory at that moment, with six decimals, so the caller must have
// updated homeOffset first. Zero means the field was written.
int write_offset(const char* ini, const std::string& section, MotorInfo* m) {
    char value[64];
    std::snprintf(value, sizeof value, "%lf", m->homeOffset);
    return CFG_iWriteField(ini, section.c_str(), "Home Position Offset", value, 0, 1, 0, 1);
}

}  // namespace

extern "C" {

int FLT_iMoveFiltersCommand(const int* wheels, int count) {
    // The arrays below hold four entries, so a larger count has to be refused before anything is
    // indexed.
    if (count >= 5) {
        UTL_iPrintError("FLT_iMoveFiltersCommand: too many filter wheels.\n");
        return 1;
    }
    // The arguments are parsed in a loop of their own, so a syntax error in a later one is found
    // before any wheel has been told to move.
    int filters[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i)
        if (!arg_int(i, &filters[i])) return fail(true, "SYNTAX ERROR: use \"FILT,1,2,3,\"\n");
    MotorInfo* moved[4];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = present(wheels[i]);
        MotorInfo* record = IN_pFilterWheel(wheels[i]);
        // An absent wheel counts as having no stops. Every filter number then fails the range test
        // below, which keeps a null motor from reaching the move call. With 6 stops, 0 to 5 are
        // accepted.
        int stops = m ? m->numStops : 0;
        if (filters[i] < 0 || filters[i] >= stops) {
            reply(true, "%d is an invalid %s filter number.\n", filters[i],
                  record ? record->name : "");
            return 1;
        }
        if (FLT_iMoveWheelToStop(m, filters[i]) != 0)
            return fail(false, "Unable to move filter wheels\n");
        moved[n++] = m;
    }
    // One wait covers the whole group after the last move has been issued, rather than a wait
    // after each wheel.
    if (QS_iGetSynchronousMoves()) QS_iWaitForMotors(moved, n, 0, 0, 0);
    COM_Reply.status = 0;
    COM_vRaiseNotice(&COM_StatusRecord::filtersChanged);
    return 0;
}

int FLT_iGetFilterPositionsCommand() {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d,%d,%d,%d",
                  FLT_iGetCurrentFilterNumber(FLT_ND), FLT_iGetCurrentFilterNumber(FLT_EX),
                  FLT_iGetCurrentFilterNumber(FLT_EM), FLT_iGetCurrentFilterNumber(FLT_EP));
    COM_Reply.status = 0;
    return 0;
}

int FLT_iRelativeFilterMoveCommand(int wheel) {
    double distance = 0.0;
    if (!arg_double(0, &distance))
        return fail(true, "SYNTAX ERROR: use \"REX, or REM, or RND,dDistance,\"\n");
    // The limit test below is a negated "inside the range", so a distance that is not a number is
    // refused too. At position 10 with softMax 12, a distance of 3 would end at 13 and never
    // reaches the motor.
    MotorInfo* m = present(wheel);
    MotorInfo* one[1] = {m};
    // A move past the wheel's limits is refused as a failed one.
    if (!m || !(m->position + distance >= m->softMin && m->position + distance <= m->softMax) ||
        QS_iMoveRelative(one, 1, distance, 1, 0) != 0)
        return fail(true, "REX,REM,RND: unable to move the requested filter wheel\n");
    if (g_controller.verbosity > 1) {
        QS_iReadPositions(one, 1);
        m->currentStop = -1;
    }
    COM_Reply.status = 0;
    return 0;
}

int FLT_iRotationSpeedCommand() {
    int n = 0;
    if (!arg_int(0, &n)) return fail(false, "Provide a new rotation speed with the ROT command.");
    // Out-of-range values are clamped, not refused. The range 1 to 100 maps linearly to a factor
    // of 1.0 to 2.0; 50 gives 1 + 49/99, shown as 1.5X.
    if (n < 1) n = 1;
    if (n > 100) n = 100;
    double factor = 1.0 + (n - 1) / 99.0;
    UTL_iPrintMessage("Filter rotation speed set to %.1lfX base velocity.\n", factor);
    MotorInfo* list[4];
    int count = FLT_iGetWheelList(list);
    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {list[i]};
        // The factor is applied to the stored base tables, not to the speed last set, so repeated
        // commands do not compound. The drive's entries count from 1, the tables from 0.
        for (int e = 1; e <= 4; ++e) {
            QS_iWriteVelocity(one, 1, e, factor * list[i]->velocityTable[e - 1]);
            QS_iWriteAcceleration(one, 1, e, factor * list[i]->accelTable[e - 1]);
        }
    }
    COM_Reply.status = 0;
    return 0;
}

int FLT_iGetActiveFilterSetCommand() {
    reply(false, "%s", active_ids().c_str());
    UTL_iPrintMessage("%s\n", COM_Reply.text);
    COM_Reply.status = 0;
    return 0;
}

int FLT_iSetActiveFilterSetCommand() {
    if (COM_Command.argCount < 3)
        return fail(true,
                    "SYNTAX ERROR: use \"SET_ACTV_FILT_SET, ExFiltSetID, EmFiltSetID, "
                    "EPFilterSetID\"\n");
    static const char* names[3] = {"excitation", "emission", "eyepiece"};
    const HardwareConfig& h = IN_Hardware;
    const int sets[3] = {h.exSets, h.emSets, h.epSets};
    int ids[3];
    // The three IDs are checked before any set is activated, so a bad one leaves the active sets
    // as they were. With 3 sets the valid range is -1 to 2.
    for (int k = 0; k < 3; ++k) {
        if (!arg_int(k, &ids[k])) {
            reply(true, "SNYTAX ERROR: unable to parse the %s filter set ID.\n", names[k]);
            return 1;
        }
        if (ids[k] < -1 || ids[k] > sets[k] - 1) {
            reply(true, "VALIDATION ERROR: the requested %s filter set ID (%d) is out of range.\n",
                  names[k], ids[k]);
            return 1;
        }
    }
    if (FLT_iActivateFilterSets(ids[0], ids[1], ids[2]) < 0) {
        reply(false, "ERROR: unable to activate the requested filter set(s) (%d,%d)\n", ids[0],
              ids[1]);
        return 1;
    }
    // With -1 for all three IDs no wheel is moved, and the command just reports the active sets.
    if (ids[0] != -1 || ids[1] != -1 || ids[2] != -1) {
        MotorInfo* ex = present(FLT_EX);
        MotorInfo* em = present(FLT_EM);
        // The remembered stops are dropped before the moves, since -1 matches no real stop number
        // and the old position belonged to the previous set.
        if (ex) ex->currentStop = -1;
        if (em) em->currentStop = -1;
        if (ex) FLT_iMoveFilterWheel(ex, 1, 0, 1, 0);
        if (em) FLT_iMoveFilterWheel(em, 1, 1, 0, 0);
    }
    // The reply is built from the IDs read back after activation, not from the ones requested, so
    // it shows what is really active.
    reply(false, "%s", active_ids().c_str());
    UTL_iPrintMessage("%s\n", COM_Reply.text);
    COM_Reply.status = 0;
    return 0;
}

int FLT_iGetFilterSetInfoCommand() {
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return fail(false, "Unable to open configuration file.\n");
    const HardwareConfig& h = IN_Hardware;
    struct Kind {
        int sets, active;
        const char *section, *extra, *tag;
    } kinds[3] = {
        {h.exSets, FLT_iGetActiveExFilterSet(), "Excitation Filter Wheel",
         "Extra Excitation Filter Set", "EX"},
        {h.emSets, FLT_iGetActiveEmFilterSet(), "Emission Filter Wheel",
         "Extra Emission Filter Set", "EM"},
        {h.epSets, FLT_iGetActiveEpFilterSet(), "Eyepiece Filter Wheel",
         "Extra Eyepiece Filter Set", "EP"},
    };
    // Each kind adds either "0", when it has no choice of sets, or its set count, active ID and
    // one name per set. With two unnamed excitation sets, set 1 active, and single sets elsewhere,
    // the reply is "1,2,1,Standard,EX Set 1,0,0".
    std::string out = "1";
    for (const Kind& k : kinds) {
        out += ",";
        if (k.sets <= 1) {
            out += "0";
            continue;
        }
        char b[64];
        std::snprintf(b, sizeof b, "%d,%d", k.sets, k.active);
        out += b;
        for (int n = 0; n < k.sets; ++n) {
            char section[96], text[256], name[32];
            // Set 0 lives in the wheel's standard section and the others in numbered extra ones,
            // the same scheme active_section follows. The two must change together.
            if (n == 0)
                std::snprintf(section, sizeof section, "%s", k.section);
            else
                std::snprintf(section, sizeof section, "%s %d", k.extra, n);
            // A stored name is cut to 20 characters, which fits the name buffer. A failed read is
            // no error: a default name takes its place, so the number of names still matches the
            // set count.
            if (CFG_iReadField(ini, section, "Filter Set Name", text, CFG_TEXT, nullptr, nullptr,
                               nullptr, nullptr, 0) == 0)
                std::snprintf(name, sizeof name, "%.20s", text);
            else if (n == 0)
                std::snprintf(name, sizeof name, "Standard");
            else
                std::snprintf(name, sizeof name, "%s Set %d", k.tag, n);
            out += ",";
            out += name;
        }
    }
    reply(false, "%s", out.c_str());
    UTL_iPrintMessage("%s\n", COM_Reply.text);
    COM_Reply.status = 0;
    return 0;
}

int FLT_iFilterSpeedTestCommand() {
    if (COM_Command.argCount < 1)
        return fail(true,
                    "SYNTAX ERROR: use \"FILTSPDTST, iFilterMotorID, [iCycleIncrement=1, "
                    "iNumTestCycles=infinite]\"\n");
    MotorInfo* list[4];
    int count = FLT_iGetWheelList(list);
    int index = -1;
    // The number is a zero-based place in the wheel list, not a motorNumber. The verdict is kept
    // until the optional arguments are parsed, so their default messages appear even when the
    // motor is invalid.
    bool bad = !arg_int(0, &index) || index < 0 || index >= count;
    int increment = 1, cycles = 10000;
    // The default is assigned again after a failed parse, so the result does not depend on what
    // the parser left in the variable. The cycle count below is handled the same way.
    if (!arg_int(1, &increment)) {
        increment = 1;
        UTL_iPrintMessage(
            "FILTSPDTEST: Using default value for test cycle filter index increment.\n");
    }
    if (!arg_int(2, &cycles)) {
        cycles = 10000;
        UTL_iPrintMessage("FILTSPDTEST: Using default value for number of test cylces.\n");
    }
    if (bad) return fail(true, "Unable to determine motor ID for FILTSPDTEST command.");
    MotorInfo* m = list[index];
    if (m->motionSource != 1) {
        reply(true, "Use the %s command with motorized wheels.", m->name);
        return 1;
    }
    int n = m->numStops;
    // Compared on both sides: the magnitude of the most negative int overflows.
    if (increment >= n || increment <= -n) {
        reply(true, "%d is an invalid test cycle increment value.", increment);
        return 1;
    }
    // A negative increment is a request to reverse direction each cycle; its size is the step. The
    // range check above also rules out a wheel with no stops, as every increment fails one side
    // when n is 0, so the remainders below never divide by zero.
    const bool alternate = increment < 0;
    int step = std::abs(increment);
    UTL_vLogPrintf(1, "Beginning filter test on %d motor - \n", index);
    UTL_vLogPrintf(1, "Incrementing %d filter positions each cycle\n", step);
    UTL_vLogPrintf(1, "Change direction is %s\n", alternate ? "on" : "off");
    UTL_vLogPrintf(1, "%d test cycles requested\n", cycles);
    UTL_iPrintMessage("Moving to %s filter position 0 to start test...\n", m->name);
    // Every move is waited for, so that each cycle counts.
    if (FLT_iMoveFilterWheel(m, 0, 1, 1, 0) != 0) {
        reply(false, "FILTSPDTST: Unable to move the %s filter wheel to zero position.", m->name);
        return 1;
    }
    double t0 = UTL_dElapsedSeconds(0.0);
    // The first target is stop 1 whatever the increment. With 6 stops, increment 2 visits 1, 3, 5,
    // 1, while -2 swings between 1 and 5.
    int done = 0, target = 1 % n;
    // A key press, a client's abort request or the cycle limit ends the test, and each is looked
    // at only between moves.
    while (!UTL_iKeyPressed() && !COM_iClientAbortRequested() && done < cycles) {
        if (FLT_iMoveFilterWheel(m, target, 1, 0, 0) != 0) {
            reply(false, "FILTSPDTST: Test aborted unable to move the %s motor.", m->name);
            break;
        }
        ++done;
        if (alternate) step = -step;
        // C++ remainders keep the sign of the dividend, so n is added before the second remainder.
        // From stop 1 with step -2 and 6 stops, -1 becomes 5.
        target = ((target + step) % n + n) % n;
    }
    // Measured against the mark taken after the move to stop 0, so that first move does not count
    // toward the frequency.
    double elapsed = UTL_dElapsedSeconds(t0);
    UTL_vLogPrintf(1, "Time: %.1f Cycles: %d Freq: %.2f\n", elapsed, done,
                   elapsed > 0 ? done / elapsed : 0.0);
    COM_Reply.status = 0;
    return 0;
}

int FLT_iTravelCommand() {
    const MotorList& all = IN_Hardware.allList;
    std::string prompt = "\nAxis number (";
    for (int i = 0; i < all.count; ++i) {
        char b[64];
        std::snprintf(b, sizeof b, " %d=%s", i + 1, all.motors[i]->name);
        prompt += b;
    }
    prompt += ")? ";
    UTL_iPrintMessage("%s", prompt.c_str());
    int axis = 1;
    // Input that cannot be read selects axis 1, whereas a number outside the list quietly ends the
    // action. The test also covers an empty motor list, where even axis 1 is out of range.
    if (UTL_iGetUserInput(1, nullptr, &axis, nullptr, nullptr) != 0) axis = 1;
    if (axis < 1 || axis > all.count) return 0;
    MotorInfo* m = all.motors[axis - 1];
    UTL_iPrintMessage("\nTravel distance (full travel=%.1f)? ", m->fullTravel);
    double distance = 0.0;
    if (UTL_iGetUserInput(2, nullptr, nullptr, &distance, nullptr) != 0) return 0;
    MotorInfo* one[1] = {m};
    // The distance is relative and is not compared with the soft limits as in
    // FLT_iRelativeFilterMoveCommand. Positions known to the software no longer hold afterwards,
    // hence the notes about restarting.
    QS_iMoveRelative(one, 1, distance, 0, 0);
    UTL_iPrintError("NOTE: motor coordinates now invalid.\n");
    UTL_iPrintError("      Restart the controller software to revalidate them.\n");
    return 0;
}

int FLT_iFindHomeOffsets() {
    MotorInfo* list[4];
    int count = FLT_iGetWheelList(list);
    if (count < 1) {
        UTL_iPrintError("No valid filter wheels.\n");
        return 1;
    }
    HardwareConfig& h = IN_Hardware;
    MotorInfo* nd = present(FLT_ND);
    MotorInfo* ex = present(FLT_EX);
    MotorInfo* em = present(FLT_EM);
    MotorInfo* ep = present(FLT_EP);
    // The stops must be saved before the reference search, because the records are set to -1 right
    // after it. These copies are what the wheels return to at the end.
    int keep[3] = {h.nd.currentStop, h.ex.currentStop, h.em.currentStop};
    COM_iUpdateDisplay(0);
    UTL_iPrintMessage("Searching for filter wheel home positions...\n");
    FLT_iFindReferencePoints(list, count, 1);
    h.nd.currentStop = h.ex.currentStop = h.em.currentStop = -1;
    // The old offsets are the baseline for three later steps: detecting a change, undoing it when
    // the user declines, and computing the boundary shift. They must be taken before any
    // calibration.
    for (MotorInfo* m : {&h.ex, &h.em, &h.nd, &h.ep}) m->previousHomeOffset = m->homeOffset;
    // In this configuration the excitation and neutral density wheels are left out of the
    // calibration; emission and eyepiece are calibrated either way.
    const bool channels = LCLE_iIsConfigured() && SH_iGetActiveLightSource() == 101;
    if (!channels) {
        FLT_iCalibrateWheel(ex, h.exWheels, 1, 1);
        FLT_iCalibrateWheel(nd, h.ndWheels, 1, 1);
    }
    FLT_iCalibrateWheel(em, h.emWheels, 1, 1);
    FLT_iCalibrateWheel(ep, h.epWheels, 1, 1);
    bool changed = false;
    for (MotorInfo* m : {&h.ex, &h.nd, &h.em, &h.ep})
        if (m->homeOffset != m->previousHomeOffset) changed = true;
    if (!changed) {
        UTL_iPrintMessage("No filter offset changes were made.\n");
        return 0;
    }
    UTL_iPrintMessage("Save the new filter offsets (y/n)? ");
    int key = UTL_iGetKey();
    UTL_iPrintMessage("\n");
    if (!yes(key)) {
        UTL_iPrintMessage("Filter offsets not saved.\n");
        for (int i = 0; i < count; ++i) list[i]->homeOffset = list[i]->previousHomeOffset;
    } else {
        char ini[256];
        if (CFG_iCheckConfigFile(ini) != 0) return 1;
        bool all = true;
        const int kinds[4] = {FLT_ND, FLT_EX, FLT_EM, FLT_EP};
        for (int kind : kinds) {
            MotorInfo* m = present(kind);
            if (!m) continue;
            // The offset goes to the section of the set now active, so the offsets of other sets
            // stay as they are. One failed write does not stop the remaining wheels; it only
            // withholds the final success message.
            if (write_offset(ini, active_section(kind), m) != 0) {
                UTL_iPrintError("Unable to modify %s filter offset.\n", m->name);
                all = false;
            }
            // Boundaries move by the change in offset, not by the offset itself: from 1.50 to 1.75
            // they shift by 0.25. This happens even after a failed write, since the new offset
            // stays in use in memory.
            FLT_iSetWheelBoundaries(m, m->homeOffset - m->previousHomeOffset, 1);
        }
        if (all) UTL_iPrintMessage("New filter offsets saved.\n");
    }
    // Reached whether the offsets were saved or declined, so in both cases the wheels go back to
    // their saved stops with the offsets now in force.
    if (nd) FLT_iMoveFilterWheel(nd, keep[0], 0, 1, 0);
    if (ex) FLT_iMoveFilterWheel(ex, keep[1], 0, 0, 0);
    if (em) FLT_iMoveFilterWheel(em, keep[2], 1, 0, 0);
    COM_iUpdateDisplay(0);
    return 0;
}

int FLT_iAdjustFilterOffset() {
    MotorInfo* list[4];
    int count = FLT_iGetWheelList(list);
    if (count < 1) {
        UTL_iPrintError("No valid filter wheels.\n");
        return 1;
    }
    COM_iUpdateDisplay(0);
    std::string prompt = "Which filter wheel?\n";
    for (int i = 0; i < count; ++i) {
        char b[64];
        std::snprintf(b, sizeof b, "\n  %d=%s", list[i]->motorNumber, list[i]->name);
        prompt += b;
    }
    prompt += "\n> ";
    UTL_iPrintMessage("%s", prompt.c_str());
    int number = 0;
    // Unreadable input becomes 0, which then has to match a motorNumber like any other entry;
    // without a match the action ends with 1.
    if (UTL_iGetUserInput(1, nullptr, &number, nullptr, nullptr) != 0) number = 0;
    MotorInfo* m = nullptr;
    int kind = -1;
    // Searches by kind rather than through the list because the kind is needed later to pick the
    // configuration section.
    for (int k : {FLT_ND, FLT_EX, FLT_EM, FLT_EP}) {
        MotorInfo* w = present(k);
        if (w && w->motorNumber == number) {
            m = w;
            kind = k;
            break;
        }
    }
    if (!m) return 1;
    MotorInfo* one[1] = {m};
    // The position is read afresh before and after the adjustment, and the difference is the
    // correction. Going from 12.000 to 12.150 adds 0.150 to the home offset.
    QS_iReadPositions(one, 1);
    double kept = m->position;
    FLT_iCalibrateWheel(m, 1, 0, 0);
    QS_iReadPositions(one, 1);
    double diff = m->position - kept;
    if (diff == 0.0) {
        UTL_iPrintMessage("The filter offset was unchanged.\n");
        return 0;
    }
    // The old offset is kept first so that declining the save can put it back.
    m->previousHomeOffset = m->homeOffset;
    m->homeOffset += diff;
    UTL_iPrintMessage("Save the new filter offset (y/n)?");
    if (!yes(UTL_iGetKey())) {
        UTL_iPrintMessage("Filter offsets not saved.\n");
        m->homeOffset = m->previousHomeOffset;
        COM_iUpdateDisplay(0);
        return 0;
    }
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    int rc = write_offset(ini, kStandardSections[kind], m);
    if (rc != 0) UTL_iPrintError("Unable to modify %s filter offset.\n", m->name);
    // The boundary call stands first in the condition so that it runs even when the write failed.
    // The success message needs both to have worked.
    if (FLT_iSetWheelBoundaries(m, diff, 1) == 0 && rc == 0)
        UTL_iPrintMessage("New filter offset saved (%.3f, diff=%.3f).\n", m->homeOffset, diff);
    COM_iUpdateDisplay(0);
    return 0;
}

}  // extern "C"
