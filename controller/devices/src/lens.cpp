// The lens changer (see lens.h).

#include "mc770/lens.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/qs.h"

namespace {

constexpr const char* kSection = "Lens Motor";

// Static storage matters here: the hardware motor list and callers of the accessors below hold
// pointers to this record.
MotorInfo g_lens{};
// Set at the very end of a successful configuration read, so LENS_pGetLensMotor does not hand out
// a half-filled record.
bool g_present = false;

void reply(int status, const char* text) {
    COM_Reply.status = status;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

}  // namespace

extern "C" {

int LENS_iReadConfig() {
    g_present = false;
    QS_iSetMotorDefaults(&g_lens, 1);
    if (IN_iGetVerbosity()) UTL_iPrintMessage("Determining lens changer configuration...\n");
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    char text[256];
    // The axis name decides whether a lens changer exists; without it the function succeeds and
    // the changer stays absent.
    if (CFG_iReadField(ini, kSection, "Axis Name", text, CFG_TEXT, nullptr, nullptr, nullptr,
                       nullptr, 0) != CFG_OK)
        return 0;
    const size_t length = std::min(std::strlen(text), sizeof g_lens.name - 1);
    std::memcpy(g_lens.name, text, length);
    g_lens.name[length] = '\0';
    QS_iReadMotorConfig(&g_lens, ini, kSection);
    IN_iReadMotorStops(&g_lens, ini, kSection, STOPLIST_LENS);
    QS_iCompleteMotorSetup(&g_lens, 1, 1);
    MotorInfo* list[] = {&g_lens};
    QS_iAddMotorsToList(&IN_Hardware.allList, list, 1, &IN_Hardware.allList.count);
    g_present = true;
    return 0;
}

int LENS_iLensCommand() {
    int lens = 0;
    const char* a = COM_Command.args[0];
    // An empty argument, or one starting with a semicolon or backslash, counts as a missing
    // number.
    if (COM_Command.argCount < 1 || !a[0] || a[0] == ';' || a[0] == '\\' ||
        COM_iGetArgument(&COM_Command, 0, 1, &lens, nullptr, nullptr, 0) != 0) {
        reply(-1, "SYNTAX ERROR: use LENS,NUMBER");
        return 1;
    }
    // Stops count from 0. With no stops configured this refuses any number before stopPositions is
    // indexed.
    if (lens < 0 || lens >= g_lens.numStops) {
        reply(-1, "Invalid lens number.");
        return 1;
    }
    MotorInfo* list[] = {&g_lens};
    // Source 1 drives the motor, and skips the move if the stop is already current. Other sources
    // merely record the requested stop.
    if (g_lens.motionSource == 1) {
        if (g_lens.currentStop != lens) {
            if (QS_iMoveAbsolute(list, 1, g_lens.stopPositions[lens], 1, 0) != 0) {
                reply(-1, "Unable to correctly move the lens changer.");
                return 1;
            }
        }
        g_lens.currentStop = lens;
        if (QS_iGetSynchronousMoves()) QS_iWaitForMotors(list, 1, g_controller.useEncoders, 0, 0);
    } else {
        g_lens.currentStop = lens;
    }
    reply(0, "");
    return 0;
}

void LENS_vFreeConfig() {
    if (g_lens.numStops > 0) QS_iSetMotorDefaults(&g_lens, 1);
    g_present = false;
}

const MotorInfo* LENS_pGetLensMotor() {
    return g_present ? &g_lens : nullptr;
}

}  // extern "C"

// Unlike LENS_pGetLensMotor, this returns the record even when no changer is configured.
MotorInfo* LENS_pLensMotor() {
    return &g_lens;
}
