// Console status display, the periodic device service and idle mode.

#include <cmath>
#include <cstdio>

#include "ct_platform/console.hpp"
#include "mc770/cam_upkeep.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/mic.h"
#include "mc770/lamp.h"
#include "mc770/lcle.h"
#include "mc770/flt.h"
#include "mc770/jys.h"
#include "mc770/laser.h"
#include "mc770/mt.h"
#include "mc770/pt.h"
#include "mc770/qs.h"
#include "mc770/slio.h"
#include "mc770/stage.h"
#include "mc770/xkd.h"
#include "mc770/shutter.h"

namespace {

// What the console printed last. UTL_vDisplayStatus compares live values with this copy, prints
// those that differ and then updates the copy. The -1 defaults stand for "nothing shown yet", so
// the first valid value counts as a change.
struct DisplayMemory {
    double position[3] = {0, 0, 0};
    double minLimit[3] = {0, 0, 0};
    double maxLimit[3] = {0, 0, 0};
    int filter[4] = {-1, -1, -1, -1};
    int speed = -1;
    int lmc = -1;
    int runState = -1;
} g_shown;
// While this is true, UTL_vDisplayStatus returns at once, so even a full request reads no
// positions.
bool g_displayClosed = false;

// The doubles are deadlines on the UTL_dElapsedSeconds clock, not intervals: a block runs once the
// clock has passed its deadline, then sets the next one. Zero means due as soon as the clock is
// above zero.
struct ServiceTimers {
    double halfSecond = 0, fiveSeconds = 0, tenSeconds = 0, tenMinutes = 0;
    int keypadSeen = 0, keypadMissedOnce = 0;
} g_service;

// The value is a sum in which X and Y together give 3 and Z gives 4, so all three axes give 7.
// Other values, such as 1 or 5, come out as Unknown. Each text is padded to eight characters.
const char* lmc_name(int bits) {
    switch (bits) {
        case 0:
            return "None    ";
        case 3:
            return "X, Y    ";
        case 4:
            return "Z       ";
        case 7:
            return "X, Y, Z ";
        default:
            return "Unknown ";
    }
}

const char* control_name(int state) {
    switch (state) {
        case 1:
            return "Local   ";
        case 2:
            return "Remote  ";
        default:
            return "Unknown ";
    }
}

// Hands the position to the cursor trail while it records.
void PT_vUpdateTrail() {
    if (PT_iGetTrailState() == 1) PT_iRecordTrail();
}

}  // namespace

void UTL_vResetService() {
    // A fresh struct makes every timed block due again. It also forgets that the keypad was seen,
    // so UTL_vServiceDevices does not try to reopen it until it has been found connected once
    // more.
    g_service = ServiceTimers{};
}

extern "C" {

int UTL_iOpenDisplay(int first_start) {
    if (g_controller.verbosity != 0)
        UTL_iPrintMessage("Opening the instrument control display window...\n");
    if (first_start) g_controller.displayMode = 2;
    g_displayClosed = false;
    for (int a = 0; a < 3; ++a) {
        // The remembered values are deliberately made wrong, so that the next UTL_vDisplayStatus
        // sees a difference and prints everything, even when nothing has moved since the display
        // was last open.
        g_shown.position[a] = STG_Axes[a].virtualPosition + 0.001;
        g_shown.minLimit[a] = STG_Axes[a].minLimit - 100;
        g_shown.maxLimit[a] = STG_Axes[a].maxLimit + 100;
    }
    // The altered limits alone are not enough: UTL_vDisplayStatus compares limits only while this
    // notice is set in the console record.
    COM_vRaiseNotice(&COM_StatusRecord::limitsChanged);
    if (FLT_iNumFilterWheels() > 0) {
        COM_vRaiseNotice(&COM_StatusRecord::filtersChanged);
        // ND, EX, EM, EP: a configured kind is shown again, another never.
        const HardwareConfig& h = IN_Hardware;
        const int wheels[4] = {h.ndWheels, h.exWheels, h.emWheels, h.epWheels};
        for (int w = 0; w < 4; ++w) g_shown.filter[w] = wheels[w] > 0 ? -1 : 0;
    }
    if (QS_iNumStageMotors() > 0) g_shown.speed = -1;
    g_shown.lmc = -1;
    g_shown.runState = -1;
    UTL_iPrintMessage("Ready.\n");
    return 0;
}

void UTL_vCloseDisplay() {
    g_displayClosed = true;
    g_controller.displayMode = 2;
}

// Prints only what changed since the last call. A nonzero full first reads the positions anew and
// also prints the mirror position; COM_iUpdateDisplay passes 0 and works with the values already
// held.
void UTL_vDisplayStatus(int full) {
    if (g_displayClosed) return;
    if (full) QS_iReadPositions(nullptr, 0);
    bool moved = false;
    // Only virtual positions decide whether the stage moved. A change in the real position alone
    // prints nothing.
    for (int a = 0; a < 3; ++a) moved = moved || STG_Axes[a].virtualPosition != g_shown.position[a];
    if (moved) {
        UTL_iPrintMessage("Real Stage Pos: %+8.2lf,%+8.2lf,%+8.2lf\n", STG_Axes[0].realPosition,
                          STG_Axes[1].realPosition, STG_Axes[2].realPosition);
        UTL_iPrintMessage("Virt Stage Pos: %+8.2lf,%+8.2lf,%+8.2lf\n", STG_Axes[0].virtualPosition,
                          STG_Axes[1].virtualPosition, STG_Axes[2].virtualPosition);
        PT_vUpdateTrail();
        // The copy is updated after printing; without this, each call would print the same
        // position and hand it to the trail again.
        for (int a = 0; a < 3; ++a) g_shown.position[a] = STG_Axes[a].virtualPosition;
    }
    COM_StatusRecord& console = COM_Status[COM_STATUS_CONSOLE];
    if (console.limitsChanged) {
        static const char* formats[3] = {"Stage X Limits: %+5.0lf, %+5.0lf\n",
                                         "Stage Y Limits: %+5.0lf, %+5.0lf\n",
                                         "Stage Z Limits: %+5.0lf, %+5.0lf\n"};
        for (int a = 0; a < 3; ++a) {
            if (STG_Axes[a].minLimit != g_shown.minLimit[a] ||
                STG_Axes[a].maxLimit != g_shown.maxLimit[a]) {
                UTL_iPrintMessage(formats[a], STG_Axes[a].minLimit, STG_Axes[a].maxLimit);
                g_shown.minLimit[a] = STG_Axes[a].minLimit;
                g_shown.maxLimit[a] = STG_Axes[a].maxLimit;
            }
        }
        console.limitsChanged = 0;
    }
    if (console.filtersChanged) {
        const HardwareConfig& h = IN_Hardware;
        const int kinds[4] = {FLT_ND, FLT_EX, FLT_EM, FLT_EP};
        const int wheels[4] = {h.ndWheels, h.exWheels, h.emWheels, h.epWheels};
        for (int i = 0; i < 4; ++i) {
            const MotorInfo* w = IN_pFilterWheel(kinds[i]);
            const int n = FLT_iGetCurrentFilterNumber(kinds[i]);
            // The -1 of a number not yet known must be skipped here, because n later indexes the
            // stop tables.
            if (wheels[i] <= 0 || n < 0 || n == g_shown.filter[i]) continue;
            // The new number is already remembered at this point, so a wheel without usable tables
            // is skipped quietly and not tried again until its number changes.
            g_shown.filter[i] = n;
            // The stop tables hold numStops + 1 entries.
            if (!w->stopNames || !w->stopValues1 || !w->stopValues2 || n > w->numStops) continue;
            if (kinds[i] == FLT_ND)
                UTL_iPrintMessage("%s: %s %5.3lf\n", w->name, w->stopNames[n], w->stopValues1[n]);
            else
                UTL_iPrintMessage("%s: %s %3.0lf/%3.0lf\n", w->name, w->stopNames[n],
                                  w->stopValues1[n], w->stopValues2[n]);
        }
        console.filtersChanged = 0;
    }
    if (QS_iNumStageMotors() > 0 && JYS_iGetSpeedIndex() != g_shown.speed) {
        g_shown.speed = JYS_iGetSpeedIndex();
        UTL_iPrintMessage("Stage speed: %s\n", JYS_sGetSpeedName(g_shown.speed));
    }
    int lmc = STG_iGetLmcMode();
    if (lmc != g_shown.lmc) {
        UTL_iPrintMessage("Backlash: %s\n", lmc_name(lmc));
        g_shown.lmc = lmc;
    }
    if (full && MT_iGetPosition() > 0) UTL_iPrintMessage("Mirror: %d\n", MT_iGetPosition());
    if (g_controller.runState != g_shown.runState) {
        UTL_iPrintMessage("Control: %s\n", control_name(g_controller.runState));
        g_shown.runState = g_controller.runState;
    }
}

int COM_iUpdateDisplay(int) {
    UTL_vDisplayStatus(0);
    return 0;
}

void UTL_vClearScreen() {
    ct::console::clear_screen();
    COM_Reply.status = 0;
}

void UTL_vBlankScreen() {
    ct::console::clear_screen();
    COM_vRaiseNotice(&COM_StatusRecord::blankRequest);
}

// Meant to be called over and over: each call does only the work that is due. The clock is read
// once at the top, so all deadlines set in one pass count from the same moment, and a late call
// runs a block once instead of catching up.
void UTL_vServiceDevices() {
    double now = UTL_dElapsedSeconds(0);
    bool still = QS_iStageStill() != 0;
    // Both stage jobs stay pending while the stage moves and are taken up by the first call that
    // finds it still.
    if (QS_iVelocityReloadPending() && still) QS_iLoadVelocityTables(nullptr, 0);
    if (QS_iPendingAxisGroup() && still)
        QS_iWaitForStageAxes(QS_iPendingAxisGroup(), IN_Hardware.lmcReset, 0);
    if (now > g_service.halfSecond) {
        LASER_iCheckChassisPower();
        MIC_iChassisConfigured();
        g_service.halfSecond = now + 0.5;
    }
    if (now > g_service.fiveSeconds) {
        QS_iCheckMotorStatus(nullptr, 0, g_controller.resetEncoders);
        CAM_iCheckTemperatures();
        // Entering idle mode sets the activity time to -1e38, so this difference stays huge until
        // something records new activity. Only then does it drop below the timeout and end idle
        // mode.
        if (g_idleMode && now - g_lastActivitySeconds < g_controller.inactivityTimeout) {
            g_idleMode = 0;
            g_lastActivitySeconds = now;
            CAM_iRestartCooling();
            SLIO_idle(0);
        }
        g_service.fiveSeconds = now + 5;
    }
    if (now > g_service.tenSeconds) {
        if (XKD_iIsConnected()) {
            g_service.keypadSeen = 1;
            g_service.keypadMissedOnce = 0;
        } else if (!g_service.keypadSeen || !g_service.keypadMissedOnce) {
            g_service.keypadMissedOnce = 1;
        } else if (XKD_iOpen() != 0) {
            UTL_vLogMessage("Unable to re-establish communication with keypad!\n", 0);
            XKD_iClose(1);
            // After a failed reopen the keypad counts as unseen, which stops further attempts and
            // repeated log messages.
            g_service.keypadSeen = 0;
        } else {
            UTL_vLogMessage("Successfully reestablished communication with keypad.\n", 0);
        }
        g_service.tenSeconds = now + 10;
    }
    if (now > g_service.tenMinutes) {
        // Idle mode is entered only in this ten-minute block, so it can begin up to about ten
        // minutes after the timeout has run out.
        if (!g_idleMode && now - g_lastActivitySeconds > g_controller.inactivityTimeout) {
            g_lastActivitySeconds = -1e38;
            g_idleMode = 1;
            CAM_iShutdownCooling();
            SLIO_idle(1);
        }
        g_service.tenMinutes = now + 600;
    }
}

void UTL_vIdleCommand() {
    // Nothing is switched off here. The far past activity time exceeds the timeout and the cleared
    // deadline makes the ten-minute block due, so the next UTL_vServiceDevices call enters idle
    // mode.
    g_lastActivitySeconds = -1e38;
    g_service.tenMinutes = -1e38;
    UTL_vLogMessage("Idle mode timeout override requested, idle mode is now pending.", 1);
    COM_Reply.status = 0;
}

}  // extern "C"
