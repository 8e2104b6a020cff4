// Local control from the console keyboard and the keypad: the keyboard
// poll, stage steps and jogs, jump sizes, the control mode and the console
// motor tool.

#include "mc770/key.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ct_platform/timing.hpp"
#include "mc770/cam_upkeep.h"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/fi.h"
#include "mc770/flt.h"
#include "mc770/jys.h"
#include "mc770/motor.h"
#include "mc770/mt.h"
#include "mc770/pt.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"
#include "mc770/stage.h"
#include "mc770/xkd.h"

namespace {

// Turns one key press at a time into instrument actions. COM_iPollKeyboard takes a key from the
// keypad or the console, handles the keys that work in both control modes, and in LOCAL mode
// passes the rest to act(), which calls the stage, filter, shutter, camera and point functions.
// Steps move by the jump size at g_jumpIndex and wait for the motors. Jogs store a drive value
// instead, which KEY_vContinueJog sends again at later polls until KEY_iStopJog or the time limit
// ends them, so the poll has to keep running during a jog.
constexpr int kEsc = 27;
// Counted from the moment an axis starts, so that a missed stop key does not leave the stage
// driving on.
constexpr double kJogLimitSeconds = 20.0;
const float kDefaultJumps[] = {50, 100, 200, 400, 800, 2250, 4500, 9000};

// Step sizes in um for X and Y. KEY_iReadKeypadConfig replaces them and leaves at least one entry,
// so index 0 stays valid.
std::vector<float> g_jumps(std::begin(kDefaultJumps), std::end(kDefaultJumps));
int g_jumpIndex = 0;
// Second gate beside the run state: 0 blocks steps, jogs and step size changes until the '!' key
// flips it or the keypad configuration is read.
int g_motionKeys = 1;
// Indexed X, Y, Z like axis_list: whether the axis is jogging, and below it the signed drive value
// to repeat.
int g_jogRunning[3] = {};
int g_jogValue[3] = {};
double g_jogStart = 0.0;
// Time of the last accepted toggle per shutter key; -1 means none yet, so the first press passes.
double g_shutterKeyTime[5] = {-1, -1, -1, -1, -1};

double now_seconds() {
    return static_cast<double>(ct::timing::tick_ms()) / 1000.0;
}
// Run state 1 is LOCAL and 2 is REMOTE; 0 is set when the operator confirms quitting.
bool local() {
    return g_controller.runState == 1;
}
bool motion_allowed() {
    return local() && g_motionKeys;
}
MotorList& axis_list(int a) {
    HardwareConfig& h = IN_Hardware;
    return a == 0 ? h.xList : a == 1 ? h.yList : h.zList;
}

// One toggle per 0.01 s per shutter key.
void shutter_key(int slot, int group, int id) {
    // A refused press leaves the stored time alone. With presses at 5.000, 5.004 and 5.012 s the
    // second is dropped, and the third passes because it is compared with 5.000.
    double now = now_seconds();
    if (g_shutterKeyTime[slot] >= 0 && now - g_shutterKeyTime[slot] < 0.01) return;
    g_shutterKeyTime[slot] = now;
    SH_iToggleShutter(group, id);
}

MotorInfo* wheel(int kind) {
    return IN_pFilterWheel(kind);
}
void step_wheel(int kind, int direction) {
    if (MotorInfo* w = wheel(kind)) FLT_iStepFilterWheel(w, direction, 1, 1);
}
void toggle_tracking(int kind) {
    if (MotorInfo* w = wheel(kind)) {
        MotorInfo* list[] = {w};
        FLT_iToggleFilterTracking(list, 1);
    }
}

void hold_or_step(int key) {
    KEY_iHoldStepStage(key);
}

// The jog keys 360-363: X-, X+, Y-, Y+; their stop keys 350-353.
void jog_key(int key) {
    // Key 362 gives index 2, hence dx 0, dy -1 and stop key 352.
    const int index = key - 360;
    const int dx[] = {-1, 1, 0, 0}, dy[] = {0, 0, -1, 1};
    KEY_iJogStage(dx[index], dy[index], 0, 5, key, 350 + index, 350 + index);
}

// Maps a key code to its action; a printable key and a special key above 255 often share one case.
// It checks no mode itself: the poll calls it in LOCAL mode only, and the motion functions test
// their own gate. Unknown keys do nothing.
void act(int key) {
    switch (key) {
        case 9:
        case '&':
            if (MotorInfo* w = wheel(FLT_EX))
                FLT_iStepTrackedFilter(w, key == 9 ? 1 : -1, 0, 1, 1, 1);
            break;
        case 13:
        case '+':
        case '=':
        case '2':
        case '4':
        case '6':
        case '8':
        case 328:
        case 331:
        case 333:
        case 336:
            // Straight moves repeat while a keypad key is held. The diagonal keys further down
            // make a single step per press.
            hold_or_step(key);
            break;
        case '!':
            KEY_vToggleMotionKeys();
            break;
        case '#':
        case '$':
        case '%':
            // The three characters have consecutive codes, so '#', '$' and '%' give index 0, 1 and
            // 2.
            JYS_iSetSpeedIndex(key - '#');
            break;
        case '(':
            STG_iSetMarkA();
            break;
        case ')':
            STG_iSetMarkB();
            break;
        case '*':
            step_wheel(FLT_EX, -1);
            break;
        case '-':
            step_wheel(FLT_EX, 1);
            break;
        case ',':
            toggle_tracking(FLT_EX);
            break;
        case '.':
        case 339:
            CAM_iRequestImage();
            break;
        case '@':
            CAM_iRequestImageSeries();
            break;
        case ':':
        case ';':
            CAM_iRequestImageSave();
            break;
        case '/':
            step_wheel(FLT_ND, 1);
            break;
        case 'i':
            step_wheel(FLT_ND, -1);
            break;
        case '0':
        case 'O':
        case 'o':
        case 338:
            shutter_key(0, 0, 1);
            break;
        case '[':
            shutter_key(1, 0, 2);
            break;
        case 'P':
        case 'p':
            shutter_key(2, 0, 3);
            break;
        case 'U':
        case 'u':
            shutter_key(3, 1, 1);
            break;
        case ']':
            shutter_key(4, 1, 2);
            break;
        case '1':
        case 335:
            KEY_iStepStage(-1, -1, 0);
            break;
        case '3':
        case 337:
            KEY_iStepStage(1, -1, 0);
            break;
        case '7':
        case 327:
            KEY_iStepStage(-1, 1, 0);
            break;
        case '9':
        case 329:
            KEY_iStepStage(1, 1, 0);
            break;
        case '5':
        case 332:
            // This key wraps from the last size to the first, while 393 and 394 stop at the ends
            // of the list.
            KEY_vChangeStepSize(1, 1);
            break;
        case 393:
            KEY_vChangeStepSize(-1, 0);
            break;
        case 394:
            KEY_vChangeStepSize(1, 0);
            break;
        case 364:
            KEY_iStepStage(0, 0, 1);
            break;
        case 365:
            KEY_iStepStage(0, 0, -1);
            break;
        case 360:
        case 361:
        case 362:
        case 363:
            jog_key(key);
            break;
        case 350:
        case 351:
        case 352:
        case 353:
        case 354:
        case 355:
            KEY_iStopJog();
            break;
        case '<':
            PT_iStepToPoint(0, -1);
            break;
        case '>':
            PT_iStepToPoint(0, 1);
            break;
        case 'G':
        case 'g':
        case 290:
            FLT_iAdjustFilterOffset();
            break;
        case 'H':
        case 'h':
        case 291:
            FLT_iFindHomeOffsets();
            break;
        case 'M':
        case 'm':
            toggle_tracking(FLT_EM);
            break;
        case 'V':
        case 'v':
            toggle_tracking(FLT_EP);
            break;
        case 'T':
        case 't':
        case 276:
            FI_findWavePlateHomes();
            break;
        case 'X':
        case 'x':
            MT_iStepTurret(1);
            break;
        case 'Z':
        case 'z':
            MT_iStepTurret(-1);
            break;
        case '\\':
            UTL_iOpenDisplay(0);
            UTL_vDisplayStatus(1);
            break;
        case '_':
            UTL_vBlankScreen();
            break;
        case 'n':
        case 324:
            PT_iDeletePoints(0, 1);
            break;
        case 'y':
        case 319:
            PT_iToggleCursorTrail();
            break;
        case 320:
            PT_iClearTrailCommand(0);
            break;
        case 321:
            PT_iLoadPoints(0, nullptr);
            break;
        case 322:
            PT_iSavePoints(0, nullptr);
            break;
        case 323:
            PT_iVisitPointCommand(0);
            break;
        case 371:
            PT_iRetrackTrailCommand(-1, 0);
            break;
        case 372:
            PT_iRetrackTrailCommand(1, 0);
            break;
        case 389:
            PT_iChangePointCommand(0);
            break;
        case 390:
            PT_iMarkPointCommand(0);
            break;
        case 409:
            JYS_iSetSpeedIndex(-1);
            break;
        case 316: {
            // The mode in force is saved and put back, so mode 7 applies just while the axes are
            // waited for.
            int mode = STG_iGetLmcMode();
            STG_vSetLmcMode(7);
            QS_iWaitForStageAxes(7, 1, 1);
            STG_vSetLmcMode(mode);
            break;
        }
        case '~':
        case 286:
            QS_iJogMotorTool(IN_Hardware.allList.motors, IN_Hardware.allList.count);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" {

// The return value is 0 on each path; the result is in *key. Keys that reset the controller,
// switch the mode or ask about quitting are reported as 0. Other keys keep their code there, even
// when act() has already carried them out.
int COM_iPollKeyboard(int ask_quit, int* key) {
    if (key) *key = 0;
    const bool keypad_key = XKD_iIsConnected() && XKD_iKeyWaiting();
    if (!keypad_key && !UTL_iKeyPressed()) {
        // With no key waiting, a running jog gets its next drive command here, or is stopped at
        // its time limit.
        KEY_vContinueJog();
        return 0;
    }
    int code = keypad_key ? XKD_iTakeKey() : 0;
    // A keypad event can yield code 0; the console key is read in that case.
    if (code == 0) code = UTL_iGetKey();
    UTL_iSleepSeconds(0.01);
    if (g_controller.verbosity == 3) UTL_iPrintMessage("Key Pressed: %d, 0x%x\n", code, code);
    if (key) *key = code;
    if (code == 315) {  // F1
        IN_iResetController(0, 1, 1, 1);
        if (key) *key = 0;
        return 0;
    }
    // Tested before the REMOTE check below, since this key is the way back to LOCAL.
    if (code == 317) {  // F3: LOCAL <-> REMOTE
        g_controller.runState = g_controller.runState == 1 ? 2 : 1;
        if (key) *key = 0;
        return 0;
    }
    if (code == 304 || code == 'B' || code == 'b') {
        UTL_vFlushKeyboard();
        COM_ConsoleCommandRequested = 1;
        return 0;
    }
    // A second Esc counts as yes. After another answer the run state stays as it was.
    if (code == kEsc && ask_quit) {
        UTL_vDisplayStatus(0);
        UTL_iPrintMessage("Are you sure that you want to quit (y/n)? ");
        int answer = UTL_iGetKeyEcho();
        UTL_iPrintMessage("\n");
        if (answer == 'Y' || answer == 'y' || answer == kEsc)
            g_controller.runState = 0;
        else
            UTL_iPrintMessage("Resuming normal operation...\n");
        if (key) *key = 0;
        return 0;
    }
    if (g_controller.runState == 2) {
        UTL_iPrintError("Keyboard inactivated while in REMOTE mode.\n");
        UTL_iPrintError("Press F3 to switch to LOCAL mode.\n");
        return 0;
    }
    if (g_controller.runState == 1) {
        act(code);
        // Key repeats that piled up during the action are dropped; otherwise the stage would go on
        // stepping after the key is released.
        UTL_vFlushKeyboard();
        KEY_vContinueJog();
    }
    return 0;
}

// Reads the jump sizes and resets the step index and the motion gate. Returns 1 when the
// configuration file check fails and 0 otherwise. In that case, or when the number of sizes cannot
// be read, the default sizes are used.
int KEY_iReadKeypadConfig() {
    UTL_iPrintMessage("Initializing the keypad...\n");
    g_jumps.clear();
    g_jumpIndex = 0;
    g_motionKeys = 1;
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) {
        g_jumps.assign(std::begin(kDefaultJumps), std::end(kDefaultJumps));
        return 1;
    }
    char text[256];
    int count = 0;
    if (CFG_iReadField(ini, "Keypad", "Number of Jump Sizes", text, CFG_INT, &count, nullptr,
                       nullptr, nullptr, 0) != 0) {
        g_jumps.assign(std::begin(kDefaultJumps), std::end(kDefaultJumps));
        return 0;
    }
    // A list of at least one entry keeps g_jumpIndex 0 inside the vector.
    if (count < 1) count = 1;
    g_jumps.assign(static_cast<size_t>(count), 0.0f);
    if (CFG_iReadField(ini, "Keypad", "Jump Sizes", text, CFG_TEXT, nullptr, nullptr, nullptr,
                       nullptr, 0) == 0) {
        int read = 0;
        char* save = nullptr;
        for (char* t = strtok_r(text, " \t,", &save); t && read < count;
             t = strtok_r(nullptr, " \t,", &save)) {
            char* end = nullptr;
            float v = std::strtof(t, &end);
            // strtof leaves end at the start of a word that is no number; the list ends there and
            // the sizes read so far stand.
            if (end == t) break;
            g_jumps[static_cast<size_t>(read++)] = v;
        }
        // A short list is filled up with its last size: a count of 5 with "50 100 200" gives 50,
        // 100, 200, 200, 200. The test on read keeps the index read - 1 from going negative.
        for (int i = read; read > 0 && i < count; ++i)
            g_jumps[static_cast<size_t>(i)] = g_jumps[static_cast<size_t>(read - 1)];
    }
    return 0;
}

// Makes one step and waits until the stage motors are done. While the joystick side is busy or
// motion is blocked it returns 0 without moving, just as after a step, so a caller cannot tell the
// difference.
int KEY_iStepStage(double dx, double dy, double dz) {
    if (JYS_iIsBusy()) return 0;
    UTL_vFlushKeyboard();
    if (!motion_allowed()) return 0;
    const double jump = g_jumps.empty() ? 0.0 : g_jumps[static_cast<size_t>(g_jumpIndex)];
    // Z does not use the jump size but grows by one for every three indices, by integer division:
    // indices 0 to 2 give 0.5, 3 to 5 give 1.5, 6 and 7 give 2.5. At index 4 with the default
    // sizes, dx 1 means 800 and dz -1 means -1.5.
    const double d[3] = {dx * jump, dy * jump, (g_jumpIndex / 3 + 0.5) * dz};
    // An axis without a direction has distance 0 and gets no command. The others are all commanded
    // before the single wait below.
    for (int a = 0; a < 3; ++a)
        if (std::fabs(d[a]) > 0.001)
            QS_iMoveRelative(axis_list(a).motors, axis_list(a).count, d[a], 0, 0);
    MotorList& s = IN_Hardware.stageList;
    QS_iWaitForMotors(s.motors, s.count, 0, 0, 0);
    STG_iUpdatePosition();
    return 0;
}

// Translates the key into one direction and steps at least once. The motion gate is tested again
// inside each step.
int KEY_iHoldStepStage(int key) {
    if (!motion_allowed()) return 0;
    UTL_vDisplayStatus(0);
    double dx = 0, dy = 0, dz = 0;
    switch (key) {
        case 333:
        case '6':
            dx = 1;
            break;
        case 336:
        case '2':
            dy = -1;
            break;
        case 331:
        case '4':
            dx = -1;
            break;
        case 328:
        case '8':
            dy = 1;
            break;
        case 13:
            dz = -1;
            break;
        case '+':
        case '=':
            dz = 1;
            break;
        default:
            return 0;
    }
    // Without the keypad there is no key state to ask for, so one press gives one step.
    if (!XKD_iIsConnected()) {
        KEY_iStepStage(dx, dy, dz);
        UTL_vFlushKeyboard();
        return 0;
    }
    // The key state is asked after each step; a value of 0 or less, 504, or a lost keypad ends the
    // repeats.
    do {
        KEY_iStepStage(dx, dy, dz);
        int state = XKD_iGetCurrentKeyState(key);
        if (state <= 0 || state == 504) break;
    } while (XKD_iIsConnected());
    // Events left over from the held key would otherwise start more steps at the next poll.
    XKD_iDrainBuffer(0);
    return 0;
}

// A direction of 0 counts as down. With the eight default sizes, going up from index 7 leads to 0
// when wrap is set and stays at 7 when it is not; the size is printed in both cases.
void KEY_vChangeStepSize(int direction, int wrap) {
    if (!motion_allowed() || g_jumps.empty()) return;
    const int last = static_cast<int>(g_jumps.size()) - 1;
    if (direction > 0) {
        if (g_jumpIndex < last)
            ++g_jumpIndex;
        else if (wrap)
            g_jumpIndex = 0;
    } else {
        if (g_jumpIndex > 0)
            --g_jumpIndex;
        else if (wrap)
            g_jumpIndex = last;
    }
    UTL_iPrintMessage("Current step size is %.1f um...\n",
                      static_cast<double>(g_jumps[static_cast<size_t>(g_jumpIndex)]));
}

// Starts or changes a jog and returns without waiting for the motion. An axis with direction 0
// keeps its stored value, so a Y jog can join a running X jog.
int KEY_iJogStage(int dx, int dy, int dz, int speed, int, int stop_key1, int stop_key2) {
    if (!motion_allowed()) return 0;
    const int dir[3] = {dx, dy, dz};
    int values[3];
    bool starting = false;
    for (int a = 0; a < 3; ++a) {
        int v = dir[a] * speed;
        // Drive values stay within -5 to 5; direction -1 at speed 8 gives -8 and is cut to -5.
        values[a] = v < -5 ? -5 : v > 5 ? 5 : v;
        if (dir[a] != 0) {
            // The time limit restarts only when an axis joins that was not jogging, so repeats of
            // the same jog key do not extend it.
            if (!g_jogRunning[a]) starting = true;
            g_jogRunning[a] = 1;
            g_jogValue[a] = values[a];
        }
    }
    if (starting) g_jogStart = now_seconds();
    JYS_iDriveStage(g_jogValue);
    // A stop key already waiting takes effect at once; another key read here is discarded.
    if (UTL_iKeyPressed()) {
        int k = UTL_iGetKey();
        UTL_vFlushKeyboard();
        if (k == kEsc || k == stop_key1 || k == stop_key2) KEY_iStopJog();
    }
    return 0;
}

// Called at idle polls and after each LOCAL key. It repeats the stored drive values for all three
// axes and does nothing when no axis is jogging.
void KEY_vContinueJog() {
    if (!g_jogRunning[0] && !g_jogRunning[1] && !g_jogRunning[2]) return;
    if (now_seconds() - g_jogStart > kJogLimitSeconds) {
        KEY_iStopJog();
        return;
    }
    JYS_iDriveStage(g_jogValue);
}

// Tests no motion gate, so a jog can still be stopped after the motion keys are switched off. It
// may also be called with no jog running.
int KEY_iStopJog() {
    const int zero[3] = {0, 0, 0};
    JYS_iDriveStage(zero);
    for (int a = 0; a < 3; ++a) g_jogRunning[a] = g_jogValue[a] = 0;
    g_jogStart = 0.0;
    return 0;
}

void KEY_vToggleMotionKeys() {
    g_motionKeys = !g_motionKeys;
}

// Values other than 1 and 2 are ignored, so this cannot end the program by setting state 0. The
// pending reply fields are cleared with the switch.
void IN_vSetControlMode(int mode) {
    if (mode != 1 && mode != 2) return;
    g_controller.runState = mode;
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
}

// Asks for a channel and a step size, then moves that one motor key by key. Null entries in the
// list are skipped, and if two motors share a number the later one is used.
int QS_iJogMotorTool(MotorInfo* const* list, int count) {
    UTL_vDisplayStatus(0);
    UTL_iPrintMessage("Which channel?");
    for (int i = 0; i < count; ++i)
        if (list[i]) UTL_iPrintMessage("\n   %d=%s", list[i]->motorNumber, list[i]->name);
    UTL_iPrintMessage("\n> ");
    char text[256];
    int channel = 0, length = 0;
    if (UTL_iGetUserInput(1, text, &channel, nullptr, &length) != 0) return 0;
    MotorInfo* m = nullptr;
    for (int i = 0; i < count; ++i)
        if (list[i] && list[i]->motorNumber == channel) m = list[i];
    if (!m) {
        UTL_iPrintMessage("Invalid channel number.\n");
        return 0;
    }
    UTL_iPrintMessage("Step size? ");
    double step = 0.0;
    // Without a step size from the operator, the step is one ten-thousandth of the soft travel:
    // limits 0 and 25000 give 2.5.
    if (UTL_iGetUserInput(2, text, nullptr, &step, &length) != 0)
        step = (m->softMax - m->softMin) / 10000.0;
    UTL_iPrintMessage("Use the right/left arrow keys to move.\nPress ENTER when finished.\n");
    MotorInfo* one[] = {m};
    for (;;) {
        // The motor finishes its previous move before the next key is read.
        QS_iWaitForMotors(one, 1, 0, 0, 0);
        int k = UTL_iGetKey();
        UTL_vFlushKeyboard();
        if (k == 13 || k == kEsc) break;
        // Keys 331 and '4' add the step, 333 and '6' subtract it. Other keys give exactly 0.0 and
        // send no move.
        double d = (k == 331 || k == '4') ? step : (k == 333 || k == '6') ? -step : 0.0;
        if (d == 0.0) continue;
        QS_iMoveRelative(one, 1, d, 1, 0);
        QS_iReadPositions(one, 1);
        UTL_iPrintMessage("%s position: %.3lf (%.3lf)\n", m->name, m->position,
                          m->position * m->inverseGain);
    }
    UTL_iPrintMessage("Return to normal operation...\n");
    UTL_vDisplayStatus(0);
    return 0;
}

}  // extern "C"

int KEY_iJumpCount() {
    return static_cast<int>(g_jumps.size());
}
// An index outside the list gives 0.0, so callers may probe without checking the count.
double KEY_dJumpSize(int index) {
    return index >= 0 && index < static_cast<int>(g_jumps.size())
               ? g_jumps[static_cast<size_t>(index)]
               : 0.0;
}
int KEY_iJumpIndex() {
    return g_jumpIndex;
}
