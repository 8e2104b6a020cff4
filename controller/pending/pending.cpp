// Placeholders of modules not yet built (see pending.h). Each module that
// arrives deletes its functions from this file.

#include "mc770/pending.h"

#include <cctype>
#include <cstdio>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/net.h"

extern "C" {

int PEND_iUnavailable() {
    char word[128];
    int i = 0;
    for (; COM_Command.word[i] && i < 127; ++i)
        word[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(COM_Command.word[i])));
    word[i] = '\0';
    COM_Reply.status = -1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s is not available in this build.\n",
                  word);
    return 0;
}

// ---- absent hardware ----
int KEY_iStopJog() {
    return 0;
}

// Keyboard poll: only the global keys, with no keypad and no motion.
int COM_iPollKeyboard(int ask_quit, int* key) {
    if (key) *key = 0;
    if (!UTL_iKeyPressed()) return 0;
    int code = UTL_iGetKey();
    if (key) *key = code;
    if (code == 317) {  // F3: LOCAL <-> REMOTE
        g_controller.runState = g_controller.runState == 1 ? 2 : 1;
        if (key) *key = 0;
    } else if (code == 304 || code == 'B' || code == 'b') {
        UTL_vFlushKeyboard();
        COM_ConsoleCommandRequested = 1;
    } else if (code == 27 && ask_quit) {
        UTL_iPrintMessage("Are you sure that you want to quit (y/n)? ");
        int answer = UTL_iGetKeyEcho();
        UTL_iPrintMessage("\n");
        if (answer == 'Y' || answer == 'y' || answer == 27)
            g_controller.runState = 0;
        else
            UTL_iPrintMessage("Resuming normal operation...\n");
        if (key) *key = 0;
    } else if (g_controller.runState == 2) {
        UTL_iPrintError("Keyboard inactivated while in REMOTE mode.\n");
        UTL_iPrintError("Press F3 to switch to LOCAL mode.\n");
    }
    return 0;
}

void IN_vSetControlMode(int mode) {
    if (mode != 1 && mode != 2) return;
    g_controller.runState = mode;
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
}

// ---- moves, conversions and readers: nothing to move, nothing to read ----

// ---- command handlers of later modules ----
int CAM_iSetZxiModeCommand() {
    return PEND_iUnavailable();
}
int CAM_iScanZxiCommand(int) {
    return PEND_iUnavailable();
}
int CAM_iScanGaugeCommand() {
    return PEND_iUnavailable();
}
int CAM_iScanRotCommand() {
    return PEND_iUnavailable();
}
int CAM_iZxiTestScan(int) {
    return PEND_iUnavailable();
}
int CAM_iAutofocusCommand() {
    return PEND_iUnavailable();
}
int CAM_iGetZStepTimeCommand() {
    return PEND_iUnavailable();
}

// ---- start-up and shutdown steps: nothing to open or close ----
int KEY_iReadKeypadConfig() {
    return 0;
}
int CAM_iGetZStepTime(int, int, double, int, double* seconds) {
    if (seconds) *seconds = 0.0;
    return 0;
}

}  // extern "C"
