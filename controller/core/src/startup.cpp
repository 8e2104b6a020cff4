// Start-up, main loop, configuration tail, version text and shutdown.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "ct_platform/console.hpp"
#include "ct_platform/timing.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lcle.h"
#include "mc770/mic.h"
#include "mc770/motor.h"
#include "mc770/shutter.h"
#include "mc770/net.h"
#include "mc770/pending.h"
#include "mc770/qs.h"
#include "mc770/stage.h"
#include "mc770/tty.h"

namespace {

struct TimeStamp {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    long wholeSeconds = 0;
};
TimeStamp g_start, g_stop;

void record(TimeStamp* t) {
    UTL_vGetUtcDate(&t->day, &t->month, &t->year);
    UTL_vGetLocalTime(&t->hour, &t->minute, &t->second);
    t->wholeSeconds = UTL_iElapsedWholeSeconds(0);
}

void cfg_error(const char* text) {
    UTL_iPrintError("%s", text);
}
void cfg_log(const char* text) {
    UTL_vLogMessage(text, 1);
}
void cfg_pause() {
    UTL_iPressAnyKey(1);
}
int cfg_verbosity() {
    return g_controller.verbosity;
}

void print_build_info() {
    UTL_iPrintMessage("Build info:\n");
    UTL_iPrintMessage("IC Version:  %.2f\n", kControllerVersion);
    UTL_iPrintMessage("Subversion:  %s\n", kControllerSubversion);
    UTL_iPrintMessage("Build:       %s\n", GetBuildNumber());
    UTL_iPrintMessage("Date/Time:   %s / %s\n", GetBuildDate(), GetBuildTime());
    UTL_iPrintMessage("Computer:    %s\n", GetBuildComputer());
    UTL_iPrintMessage("User:        %s\n", GetBuildUser());
    UTL_iPrintMessage("Press any key to continue.\n");
}

// Reads the command line into the controller settings; returns -1 to go
// on, or the exit code of an option that ends the program.
int read_options(int argc, char** argv) {
    g_controller.verbosity = 0;
    bool bits_set = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-v")
            g_controller.verbosity = 2;
        else if (a == "-V") {
            g_controller.verbosity = 3;
            g_controller.iniWarnings = 1;
        } else if (a == "-ini")
            g_controller.iniWarnings = 1;
        else if (a == "-e" || a == "-em")
            g_controller.emulateMotors = 1;
        else if (a == "-ne")
            g_controller.useEncoders = 0;
        else if (a == "-nec")
            g_controller.readEncoderCounts = 0;
        else if (a == "-np")
            g_controller.motorPolling = 0;
        else if (a == "-f")
            g_controller.joystickButtons = 1;
        else if (a == "-nf")
            g_controller.joystickButtons = 0;
        else if (a == "-re")
            g_controller.resetEncoders = 1;
        else if (a == "-epc")
            g_controller.eyepieceTrace = 1;
        else if (a == "-pre")
            g_controller.presetCurrents = 1;
        else if (a == "-nopre")
            g_controller.presetCurrents = 0;
        else if (a == "-lab")
            g_controller.labMode = 1;
        else if (a == "-t")
            g_controller.loopTiming = 1;
        else if (a == "-tx")
            g_controller.displayMode = 2;
        else if (a == "-nopw")
            g_controller.startPause = 0;
        else if (a == "-oem") {
            g_controller.optionBits |= 1;
            bits_set = true;
        } else if (a == "-nq") {
            g_controller.optionBits |= 4;
            bits_set = true;
        } else if (a == "-i0") {
            g_controller.optionBits |= 8;
            bits_set = true;
        } else if (a == "-name") {
            // As the last argument the name stays as it is.
            if (i + 1 < argc) {
                std::snprintf(g_controller.systemName, sizeof g_controller.systemName, "%.31s",
                              argv[i + 1]);
                ++i;
            }
        } else if (a == "-h") {
            std::string help = std::string(CFG_GetSwRoot()) + "/config/mc770.hlp";
            UTL_iTypeFile(help);
            UTL_iPressAnyKey(1);
            return 1;
        } else if (a == "-info" || a == "-ver" || a == "-fullinfo") {
            print_build_info();
            UTL_iGetKey();
            return 0;
        } else {
            UTL_iPrintError("Unrecognized command line option: %s\n", argv[i]);
            UTL_iPressAnyKey(1);
        }
    }
    if (!bits_set) g_controller.optionBits = 2;
    return -1;
}

}  // namespace

extern "C" {

int IN_iVersionCommand(int from_command, int queue_event) {
    char text[1024];
    std::snprintf(text, sizeof text, "Instrument Controller Version %.2f, sub %s, build %s\n",
                  kControllerVersion, kControllerSubversion, GetBuildNumber());
    if (from_command) {
        if (COM_Command.argCount > 0) {
            UTL_iPrintMessage("Date:     %s\n", GetBuildDate());
            UTL_iPrintMessage("Time:     %s\n", GetBuildTime());
            UTL_iPrintMessage("Computer: %s\n", GetBuildComputer());
            UTL_iPrintMessage("User:     %s\n", GetBuildUser());
            UTL_iPrintMessage("Revision: %s\n", GetBuildNumber());
        }
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
        COM_Reply.status = 0;
        COM_Reply.afterReply = 1;
    }
    if (queue_event) COM_iQueueEvent(0, 5, text, 0);
    UTL_iPrintMessage("%s", text);
    return 0;
}

int IN_iReadConfiguration() {
    IN_vSetControlMode(1);
    UTL_vSetTimerResolution();
    IN_vResetHardware();
    int (*const readers[])() = {IN_iReadSystemConfig, IN_iReadStageConfig,  MIC_iReadConfig,
                                LCLE_iReadConfig,     IN_iReadFilterConfig, IN_iReadShutterConfig,
                                LASER_iReadConfig,    FI_readConfig,        JYS_iReadConfig};
    for (auto reader : readers) {
        if (reader() != 0) {
            UTL_iPressAnyKey(1);
            return 1;
        }
    }
    if (LENS_iReadConfig() != 0) {
        UTL_iPrintMessage("No lens configuration information in INI file.\n");
        UTL_iPressAnyKey(1);
        return 1;
    }
    if (MT_iReadConfig() != 0) {
        UTL_iPrintMessage("No mirror turret configuration information in INI file.\n");
        UTL_iPressAnyKey(1);
        return 1;
    }
    if (g_controller.verbosity >= 2) {
        IN_vPrintMotorLists();
        UTL_iPrintMessage("%d motorized filter wheels (2).\n", IN_Hardware.filterList.count);
        if (g_controller.verbosity == 3) UTL_iPressAnyKey(1);
    }
    g_controller.runState = 1;
    if (NET_iOpen() != 0) {
        UTL_iPrintError("ERROR: unable to initialize network port.\n");
        return 1;
    }
    if (g_controller.startPause) {
        UTL_iPrintMessage("Pause 50 seconds for operating system to complete device discovery.\n");
        UTL_iSleepSeconds(50);
    }
    if (g_controller.keypadType == 4 && XKD_iOpen() != 0) {
        UTL_iPrintError("ERROR:  unable to open X-Keys keypad/joystick.\n");
        return 0;
    }
    return 0;
}

int IN_iWaitForClient(int* init_received) {
    // Until the INIT handshake is built the start goes on as after F1 and "Y".
    if (init_received) *init_received = 0;
    return 0;
}

int IN_iInitializeComponents() {
    UTL_iPrintMessage("Beginning initialization...\n");
    char path[256];
    if (CFG_iCheckConfigFile(path) != 0) return 1;
    TTY_iInitPortTable();
    if (MIC_iOpen() != 0) {
        MIC_iClose();
        const char* text = "ERROR: unable to initialize the MIC I/O interface.\n";
        UTL_iPrintError("%s", text);
        COM_iQueueEvent(1200, 0, text, 0);
        return 1;
    }
    if (QS_iStartMotorSystem() != 0) {
        UTL_iPrintError("Quitting due to initialization problems.\n");
        return 1;
    }
    QS_iApplyMotorSettings(IN_Hardware.allList.motors, IN_Hardware.allList.count);
    if (STG_iCheckStageInitialized() != 0) {
        QS_iClose();
        return 1;
    }
    LCLE_iOpen();
    if (SH_iGetShutterCount() > 0) SH_iInitialize();
    if (STG_iEnableStageLimitSwitches() != 0) {
        QS_iClose();
        return 1;
    }
    CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
    return 0;
}

void IN_vRecordStartTime() {
    record(&g_start);
}

int IN_iShutdownController(int flags, int exit_flag, void*) {
    const char* notice = "Q";
    if (g_controller.verbosity == 2)
        UTL_iPrintMessage("Starting controller shutdown procedure...\n");
    UTL_vLogMessage("Notifying client of shutdown...\n", 1);
    NET_iRespondToClient(0, -1, notice, 0);
    MotorList& all = IN_Hardware.allList;
    if (flags & 8) QS_iStopMotors(all.motors, all.count);
    if (flags & 1) {
        UTL_vLogMessage("Attempting to close stages...\n", 1);
        STG_iRetractStage();
        UTL_vLogMessage("Attempting to stop all motors...\n", 1);
        QS_iStopMotors(all.motors, all.count);
        QS_iWaitForMotors(all.motors, all.count, g_controller.useEncoders, 1, 0);
    }
    UTL_vLogMessage("Requesting shutter control exit...\n", 1);
    SH_iCloseAll();
    LCLE_iClose();
    UTL_vLogMessage("Attempting to close IO devices...\n", 1);
    MIC_iClose();
    SH_vFreeShutterList();
    UTL_vLogMessage("Attempting to close quietstep control...\n", 1);
    QS_iClose();
    UTL_vLogMessage("Closing connections with client...\n", 1);
    UTL_iSleepSeconds(0.8);
    NET_iClose(0);
    record(&g_stop);
    if (g_controller.verbosity)
        UTL_iPrintMessage("Controller started at %02i:%02i:%02i on %02i/%02i/%04i\n", g_start.hour,
                          g_start.minute, g_start.second, g_start.month, g_start.day, g_start.year);
    UTL_iPrintMessage("Controller stopped at %02i:%02i:%02i on %02i/%02i/%04i\n", g_stop.hour,
                      g_stop.minute, g_stop.second, g_stop.month, g_stop.day, g_stop.year);
    long elapsed = g_stop.wholeSeconds - g_start.wholeSeconds;
    if (g_controller.loopTiming && elapsed >= 1)
        UTL_iPrintMessage("Main loop rate=%10.4lf cycles/second (%ld cycles)\n",
                          static_cast<double>(g_controller.loopCounter) / elapsed,
                          g_controller.loopCounter);
    UTL_vCloseLog();
    if (exit_flag) UTL_vExitController((flags & 1) ? 0 : -1);
    return 0;
}

int IN_iShutdownAll() {
    return IN_iShutdownController(1, 1, nullptr);
}

int IN_iControllerMain(int argc, char** argv) {
    g_controller.displayMode = 2;
    CFG_vSetOutput(CFG_Output{cfg_error, cfg_log, cfg_pause, cfg_verbosity});
    UTL_iOpenLog();
    std::string root = CFG_GetSwRoot();
    if (root.empty()) {
        UTL_iPrintError("ERROR: unable to determine the location of the controller software.\n");
        UTL_iPressAnyKey(1);
        UTL_vExitController(-1);
    }
    int code = read_options(argc, argv);
    if (code >= 0) UTL_vExitController(code);
    ct::console::clear_screen();
    UTL_iPrintMessage("\n\n\n\n                 Initializing the %s Controller.\n\n",
                      g_controller.systemName);
    UTL_iPrintMessage("                            version %.2f, build %s\n\n", kControllerVersion,
                      GetBuildNumber());
    UTL_iPrintMessage("                                Please wait...\n\n");
    if (g_controller.emulateMotors) UTL_iPrintMessage("Note: emulating Quietstep system.\n");
    UTL_iPrintMessage("Instrument controller for the %s microscope workstation.\n",
                      g_controller.systemName);
    UTL_iPrintMessage("\n\n");
    UTL_iPrintMessage("Initialization status:\n");
    if (IN_iReadConfiguration() != 0) UTL_vExitController(1);
    int init_received = 0;
    if (IN_iWaitForClient(&init_received) != 0) {
        if (XKD_iIsConnected()) XKD_iClose(0);
        UTL_vExitController(1);
    }
    if (IN_iInitializeComponents() != 0) {
        if (init_received)
            COM_iQueueEvent(400, 0,
                            "Can not recover from system initialization failure. Check IC display "
                            "and restart.\n",
                            1);
        UTL_vExitController(-1);
    }
    UTL_iInstallCtrlHandler();
    if (!(g_controller.optionBits & 8)) {
        UTL_iOpenDisplay(1);
        UTL_vDisplayStatus(1);
        UTL_iPrintMessage("Starting normal operation...\n");
        if (g_controller.verbosity == 3) UTL_iPressAnyKey(1);
    } else {
        UTL_iPrintMessage("Moving to initial stage coordinates: \n");
        QS_iWaitForMotors(nullptr, 0, g_controller.useEncoders, 0, 0);
        UTL_iPrintMessage("Setting stage position to (0,0,0)...\n");
        UTL_iPrintMessage("Ready.\n");
        g_controller.runState = 0;
    }
    IN_vRecordStartTime();
    if (init_received) COM_iSendResponse(COM_PORT_NETWORK);
    while (g_controller.runState != 0) {
        if (UTL_iCloseRequested()) {
            UTL_vLogMessage("Received console closing control event, shutting down MC770.\n", 1);
            break;
        }
        int received = 0;
        COM_iPollAndParse(COM_PORT_NETWORK, &received);
        if (!received) {
            UTL_vServiceDevices();
            if (XKD_iIsConnected()) XKD_iGetKeyPress();
            int key = 0;
            COM_iPollKeyboard(1, &key);
            if (MIC_iIsUsbIoDisconnected()) {
                UTL_iPrintError(
                    "ERRROR: Fatal communication error with USB IO device--forcing shutdown!\n");
                IN_iShutdownController(1, 1, nullptr);
            }
            JYS_vPoll();
            FLT_iCheckEyepieceFilterWheel();
            UTL_vDisplayStatus(0);
            SLIO_PollWatch();
            // Nothing waiting: give the processor back until input arrives
            // or a millisecond has passed.
            NET_vWaitForInput(1);
        }
        ++g_controller.loopCounter;
    }
    IN_iShutdownController(1, 0, nullptr);
    return 0;
}

}  // extern "C"
