// Start-up, main loop, configuration tail, version text and shutdown.

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "ct_platform/console.hpp"
#include "ct_platform/timing.hpp"
#include "mc770/cam.h"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/fi.h"
#include "mc770/flt.h"
#include "mc770/lamp.h"
#include "mc770/lcle.h"
#include "mc770/mic.h"
#include "mc770/motor.h"
#include "mc770/shutter.h"
#include "mc770/net.h"
#include "mc770/jys.h"
#include "mc770/key.h"
#include "mc770/laser.h"
#include "mc770/lens.h"
#include "mc770/mt.h"
#include "mc770/pk.h"
#include "mc770/pt.h"
#include "mc770/qs_diag.h"
#include "mc770/slio.h"
#include "mc770/xkd.h"
#include "mc770/zstep.h"
#include "mc770/ps.h"
#include "mc770/qs.h"
#include "mc770/stage.h"
#include "mc770/tty.h"

namespace {

// Takes the controller from its command line through configuration, the wait for a client and
// device initialisation into the main loop, and closes it all again at the end. IN_iControllerMain
// runs these stages in order and ends the program when one fails. An INIT,XYZ from the client is
// accepted during the wait, but its reply is kept aside and sent only after the devices are up.
// The main loop runs while runState is not 0 and puts client commands before device service.
// IN_iShutdownController does its work once per run, whichever path calls it first.
struct TimeStamp {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    long wholeSeconds = 0;
};
// g_start is filled when start-up is complete and g_stop near the end of the shutdown. Their
// difference is the running time used for the loop rate.
TimeStamp g_start, g_stop;
// The reply the client wait prepared for INIT,XYZ, sent by main after the
// initialisation (device code writes COM_Reply meanwhile).
COM_ReplyState g_initReply{};
// Set on the first shutdown call and not lowered again, so later calls return at once.
bool g_shuttingDown = false;

constexpr int kKeyEscape = 27;
// Extended keys are offset by 256, so 256 + 59 = 315.
constexpr int kKeyF1 = 315;  // extended key 59

// The date and clock fields are only printed. Elapsed time is taken from wholeSeconds, so a change
// of day or month does not disturb it.
void record(TimeStamp* t) {
    UTL_vGetUtcDate(&t->day, &t->month, &t->year);
    UTL_vGetLocalTime(&t->hour, &t->minute, &t->second);
    t->wholeSeconds = UTL_iElapsedWholeSeconds(0);
}

// The text goes through "%s", so a percent sign in it is not read as a format.
void cfg_error(const char* text) {
    UTL_iPrintError("%s", text);
}
void cfg_log(const char* text) {
    UTL_vLogMessage(text, 1);
}
void cfg_pause() {
    UTL_iPressAnyKey(1);
}
// A function rather than a stored number, because the hooks are installed before the command line
// is read. The level is therefore looked up at the time of use.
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
    // Options are taken from left to right and the later one wins: "-V -v" ends at level 2. The
    // iniWarnings that -V switched on stays on.
    g_controller.verbosity = 0;
    // Remembers whether -oem, -nq or -i0 was given, which decides about the default after the
    // loop.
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
            // The three bit options add up: "-oem -i0" sets 1 and 8, together 9.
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
                // At most 31 characters of the name are kept.
                std::snprintf(g_controller.systemName, sizeof g_controller.systemName, "%.31s",
                              argv[i + 1]);
                // Steps over the name, which would otherwise be read as an option on the next
                // pass.
                ++i;
            }
        } else if (a == "-h") {
            std::string help = std::string(CFG_GetSwRoot()) + "/config/mc770.hlp";
            UTL_iTypeFile(help);
            UTL_iPressAnyKey(1);
            // Any result of 0 or more ends the program with that exit code: 1 after the help text,
            // 0 after the build information.
            return 1;
        } else if (a == "-info" || a == "-ver" || a == "-fullinfo") {
            print_build_info();
            UTL_iGetKey();
            return 0;
        } else {
            // An unknown option is reported and waits for a key, then the remaining options are
            // still read.
            UTL_iPrintError("Unrecognized command line option: %s\n", argv[i]);
            UTL_iPressAnyKey(1);
        }
    }
    // The default 2 is set only when none of the three bit options was given. With one of them,
    // the bits gathered in the loop stand.
    if (!bits_set) g_controller.optionBits = 2;
    return -1;
}

}  // namespace

extern "C" {

// Always prints the version line. from_command also puts it in COM_Reply, and queue_event also
// hands it to the event queues.
int IN_iVersionCommand(int from_command, int queue_event) {
    char text[1024];
    std::snprintf(text, sizeof text, "Instrument Controller Version %.2f, sub %s, build %s\n",
                  kControllerVersion, kControllerSubversion, GetBuildNumber());
    if (from_command) {
        // Any argument at all adds the build details. They go to the local output only, and the
        // client's reply stays the single version line.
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

// Returns 0 to go on and 1 to end the start. The network port is opened only after every
// configuration section has been read, so a faulty configuration stops the start before a client
// can connect.
int IN_iReadConfiguration() {
    IN_vSetControlMode(1);
    UTL_vSetTimerResolution();
    IN_vResetHardware();
    // The readers run in the order listed and the first failure ends the start. The lens and
    // turret readers stand apart because they print a message of their own.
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
    // A non-zero runState is what keeps the main loop going later. It must be set before that loop
    // is reached.
    g_controller.runState = 1;
    if (NET_iOpen() != 0) {
        UTL_iPrintError("ERROR: unable to initialize network port.\n");
        return 1;
    }
    if (g_controller.startPause) {
        UTL_iPrintMessage("Pause 50 seconds for operating system to complete device discovery.\n");
        UTL_iSleepSeconds(50);
    }
    if (g_controller.keypadType == 4) {
        if (XKD_iOpen() != 0) {
            // A keypad that does not open is reported, but the start continues without it.
            UTL_iPrintError("ERROR:  unable to open X-Keys keypad/joystick.\n");
            return 0;
        }
        // The keypad shows busy from here until IN_iInitializeComponents sets the ready state at
        // its end.
        XKD_iSetLedsBusy();
    }
    return 0;
}

// The wait ends with 0 in two ways: F1 confirmed with Y, or INIT,XYZ from the client. Only the
// second leaves init_received at 1, which tells main that a reply is owed. A result of 1 means
// quit.
int IN_iWaitForClient(int* init_received) {
    *init_received = 0;
    // Keys typed before the wait are dropped before its prompt shows, so
    // that none typed in answer to the prompt is lost.
    UTL_vFlushKeyboard();
    UTL_iPrintMessage("Waiting for client connection...\n");
    UTL_iPrintMessage("F1 to continue initialization, ESC to quit.\n");
    int quit = 0;
    bool done = false;
    while (!done) {
        if (UTL_iKeyPressed()) {
            int key = UTL_iGetKey();
            if (key == kKeyEscape) {
                quit = 1;
                done = true;
            } else if (key == kKeyF1) {
                UTL_iPrintMessage(
                    "\nREMOVE OBJECTIVES AND SLIDES FROM THE STAGE OPENING.\nPress \"Y\" when "
                    "ready to continue initialization. ");
                int answer = UTL_iGetKeyEcho();
                UTL_iPrintMessage("\n\n");
                // Only Y or y goes on. Any other key ends the program, as the stage opening has
                // not been confirmed clear.
                quit = (answer == 'Y' || answer == 'y') ? 0 : 1;
                done = true;
            }
            // Further keys typed by now are dropped, so they are not taken as the next choice.
            UTL_vFlushKeyboard();
        } else {
            int received = 0;
            NET_iPoll(&received);
            if (received) {
                // Both records are cleared before parsing, so nothing from an earlier message is
                // judged again. An empty message leaves word empty and ends in the -3 reply below.
                COM_Reply.status = -1;
                COM_Reply.msgClass = 4;
                COM_Reply.afterReply = 0;
                COM_Reply.text[0] = '\0';
                COM_Command.word[0] = '\0';
                COM_Command.argCount = 0;
                if (COM_Command.raw[0] != '\0') {
                    COM_iParseCommand(COM_Command.raw);
                    if (g_controller.verbosity != 0 && std::strcmp(COM_Command.word, "?") != 0)
                        UTL_iPrintMessage("Client command: %s \n", COM_Command.word);
                }
                // Command and argument are compared without regard to case, so "init" with "xyz"
                // is accepted as well.
                if (strcasecmp(COM_Command.word, "INIT") == 0) {
                    *init_received = 1;
                    COM_Reply.status = 0;
                    if (COM_Command.argCount > 0 && strcasecmp(COM_Command.args[0], "XYZ") == 0) {
                        // main answers once the components are initialised.
                        g_initReply = COM_Reply;
                        // Comes after the copy into g_initReply, which by then holds the status 0
                        // that is sent later.
                        COM_vResetReply();
                        done = true;
                    } else {
                        // INIT without XYZ only gets a request to lower the turret. The loop goes
                        // on, and the client has to send INIT again with XYZ.
                        COM_Reply.msgClass = 3;
                        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                                      "Lower the objective turret before continuing.\n");
                        COM_iSendResponse(COM_PORT_NETWORK);
                        *init_received = 0;
                    }
                } else if (strcasecmp(COM_Command.word, "DISC") == 0) {
                    // A client that leaves does not end the start; the loop keeps waiting.
                    NET_iClose(1);
                    *init_received = 0;
                } else {
                    COM_Reply.status = -3;
                    COM_Reply.msgClass = 4;
                    std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                                  "Controller did not receive INIT message.\n");
                    COM_iSendResponse(COM_PORT_NETWORK);
                }
            }
        }
        // The short wait keeps the loop from running flat out while still returning to the
        // keyboard check. It is left out once the outcome is known.
        if (!done) NET_vWaitForInput(50);
    }
    return quit;
}

// Returns 0 when ready and 1 on a fatal failure. Lamp, keypad and camera faults only give a
// message. The motor system must be running before the stage, wheels and turret are set up, since
// those are initialised after it.
int IN_iInitializeComponents() {
    UTL_iPrintMessage("Beginning initialization...\n");
    char path[256];
    if (CFG_iCheckConfigFile(path) != 0) return 1;
    if (MIC_iOpen() != 0) {
        MIC_iClose();
        const char* text = "ERROR: unable to initialize the MIC I/O interface.\n";
        UTL_iPrintError("%s", text);
        // Besides the printed line the failure is queued as event 1200, with class 0.
        COM_iQueueEvent(1200, 0, text, 0);
        return 1;
    }
    if (TTY_iInitPortTable() != 0) {
        UTL_iPrintError("ERROR: unable to initialize serial control ports.\n");
        return 1;
    }
    if (PS_iOpen() != 0) {
        UTL_iPrintError("ERROR: unable to initialize the photosensor.\n");
        return 1;
    }
    if (LAMP_iReadConfig(IN_Hardware.numLamps) != 0)
        UTL_iPrintMessage("WARNING: unable to initialize lamp module.\n");
    if (KEY_iReadKeypadConfig() != 0) UTL_iPrintMessage("ERROR: unable to open keypad.\n");
    if (CAM_iOpen() != 0) UTL_iPrintMessage("ERROR: unable to open a camera.\n");
    if (QS_iStartMotorSystem() != 0) {
        // The cameras were opened just above, so they are closed before leaving. The later
        // failures go through fail, which closes the motor system too.
        CAM_iClose();
        UTL_iPrintError("Quitting due to initialization problems.\n");
        return 1;
    }
    MotorList& all = IN_Hardware.allList;
    // Every motor gets its settings before the first device initialisation below.
    QS_iApplyMotorSettings(all.motors, all.count);
    // The first failure among the device openings is fatal.
    auto fail = [] {
        CAM_iClose();
        QS_iClose();
        return 1;
    };
    // The chain runs from left to right and stops at the first failure, so the devices after it
    // are not touched. With no shutters configured the shutter step is skipped and counts as
    // passed.
    if (STG_iCheckStageInitialized() != 0 || LCLE_iOpen() != 0 ||
        (SH_iGetShutterCount() > 0 && SH_iInitialize() != 0) || FI_initialize() != 0 ||
        FLT_iPositionOnOpticalAxis() != 0 || MT_iInitialize() != 0)
        return fail();
    if (g_controller.verbosity == 3) {
        UTL_iPressAnyKey(1);
        UTL_vClearScreen();
        QS_iPrintMotorInfo(all.motors, all.count);
        UTL_iPressAnyKey(1);
    }
    // The limit switches are enabled only after the stage check above has passed.
    if (STG_iEnableStageLimitSwitches() != 0 || PT_iInitTrail() != 0 || LASER_iInitialize() != 0)
        return fail();
    PK_vInitEventLists();
    if (SLIO_Open() != 0) return fail();
    double step_time = 0.0;
    CAM_iGetZStepTime(1, 1, 0.2, -1, &step_time);
    // An uncalibrated joystick does not stop the start. The warning is queued for the client and
    // also printed here.
    if (!JYS_iIsCalibrated()) {
        const char* text = "WARNING: The joystick is not calibrated, it has been disabled.";
        COM_iQueueEvent(403, 3, text, 0);
        UTL_iPrintMessage("%s\n", text);
    }
    CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
    // Replaces the busy display set in IN_iReadConfiguration, so it belongs at the very end, when
    // all devices have answered.
    if (g_controller.keypadType == 4 && XKD_iSetLedsRed() != 0)
        UTL_iPrintError("IN_iInitializeComponents: error setting ready LED state.\n");
    return 0;
}

// Main calls this after initialisation, so the wait for a client and the device start do not count
// as running time.
void IN_vRecordStartTime() {
    record(&g_start);
}

// flags is a sum of bits: 1 retracts the stage and closes wheels and shutters, 2 adds the power
// loss message, 8 reports an encoder error and 16 a memory error. So 9 is an encoder error with a
// full close. motor is looked at only with bit 8 and points to a list of motors, of which the
// first is named. exit_flag ends the program after the last step.
int IN_iShutdownController(int flags, int exit_flag, void* motor) {
    // A device fault met while shutting down must not close anything twice.
    if (g_shuttingDown) return 0;
    g_shuttingDown = true;
    std::string notice = "Q";
    bool error_notice = false;
    MotorList& all = IN_Hardware.allList;
    if (flags & 8) {
        // A null list or a null first entry is allowed and gives the message without a motor name.
        MotorInfo* m = motor ? static_cast<MotorInfo**>(motor)[0] : nullptr;
        char text[512];
        if (m) {
            MotorInfo* one[1] = {m};
            // Reads the position afresh, so the message does not show an old value.
            QS_iReadPositions(one, 1);
            std::snprintf(text, sizeof text,
                          "Shutting down the controller due to an encoder error on %s...\nLast "
                          "known %s position: %.3f\n",
                          m->name, m->name, m->position);
        } else {
            std::snprintf(text, sizeof text,
                          "Shutting down the controller due to an encoder error...\n");
        }
        UTL_iPrintError("%s", text);
        notice = text;
        error_notice = true;
        // After an encoder error the motors are stopped at once, before the slower closing steps
        // and whether or not bit 1 is set.
        QS_iStopMotors(all.motors, all.count);
    }
    if (flags & 16) {
        notice = "Shutting down the controller due to a memory error...\n";
        UTL_iPrintError("%s", notice.c_str());
        error_notice = true;
    }
    if (g_controller.verbosity == 2)
        UTL_iPrintMessage("Starting controller shutdown procedure...\n");
    if (g_controller.verbosity == 3) UTL_iPressAnyKey(1);
    UTL_vLogMessage("Attempting to close lamps...\n", 1);
    // The lamps go off before their data is saved just below.
    LAMP_iSwitchOffAll(300);
    // Saved after every shutdown, so that the last burn is never lost.
    LAMP_vSaveAllLampData();
    // Without bit 1 the stage is not retracted, and the wheel and shutter steps are left out as
    // well.
    if (flags & 1) {
        UTL_vLogMessage("Attempting to close stages...\n", 1);
        STG_iRetractStage();
        UTL_vLogMessage("Attempting to close filter wheels...\n", 1);
        FLT_iFreeFilterWheels();
        UTL_vLogMessage("Attempting to close shutter control...\n", 1);
        SH_iCloseAll();
        UTL_vLogMessage("Attempting to stop all motors...\n", 1);
        QS_iStopMotors(all.motors, all.count);
        // The wait comes before the interfaces are closed, so the motors are not left running
        // while the devices around them go away.
        QS_iWaitForMotors(all.motors, all.count, g_controller.useEncoders, 1, 0);
    }
    UTL_vLogMessage("Attempting to close cameras...\n", 1);
    // A failed close is only reported. The shutdown carries on, so one faulty device does not keep
    // the others open.
    if (CAM_iClose() != 0) UTL_iPrintError("ERROR: unable to close camera(s).\n");
    UTL_vLogMessage("Attempting to close photosensor control...\n", 1);
    if (PS_iClose() != 0) UTL_iPrintError("ERROR: unable to close the photosensor.\n");
    UTL_vLogMessage("Attempting to close PK compononents...\n", 1);
    PK_vFreeEventLists();
    UTL_vLogMessage("Attempting to close laser control...\n", 1);
    LASER_iClose(1);
    UTL_vLogMessage("Attempting to close SLIO control...\n", 1);
    SLIO_Close();
    UTL_vLogMessage("Attempting to close mirror turret control...\n", 1);
    MT_iClose();
    UTL_vLogMessage("Attempting to close SSI control...\n", 1);
    LCLE_iClose();
    UTL_vLogMessage("Attempting to close IO devices...\n", 1);
    MIC_iClose();
    UTL_vLogMessage("Notifying client of shutdown...\n", 1);
    if (error_notice) {
        // The error text and the "Q" go out as two frames: the text's own
        // frame end is the backslash before the "Q".
        NET_iRespondToClient(-1, 0, notice.c_str(), 0);
        NET_iRespondToClient(0, -1, "Q", 0);
    } else {
        // A normal shutdown sends just "Q", the value notice started with.
        NET_iRespondToClient(0, -1, notice.c_str(), 0);
    }
    UTL_vLogMessage("Closing display control...\n", 1);
    UTL_vCloseDisplay();
    if (flags & 2) {
        UTL_iPrintError("\nERROR: the motion control chassis appears to have lost power.\n");
        UTL_iPrintError(
            "         Either the unit is off, the AC power line voltage has dropped,\n");
        UTL_iPrintError("         or the power supply has failed.\n");
    }
    UTL_vLogMessage("Requesting shutter control exit...\n", 1);
    SH_vFreeShutterList();
    UTL_vLogMessage("Attempting to close quietstep control...\n", 1);
    QS_iClose();
    UTL_vLogMessage("Closing lens information...\n", 1);
    LENS_vFreeConfig();
    FI_close();
    LAMP_vFreeLamps();
    UTL_vLogMessage("Closing connections with client...\n", 1);
    // Gives the last frames time to leave before the connection is closed on the next line. The
    // client must have been told before this point.
    UTL_iSleepSeconds(0.8);
    NET_iClose(0);
    UTL_vLogMessage("Attempting to close keypad control...\n", 1);
    XKD_iClose((flags & 1) ? 0 : 1);
    record(&g_stop);
    if (g_controller.verbosity)
        UTL_iPrintMessage("Controller started at %02i:%02i:%02i on %02i/%02i/%04i\n", g_start.hour,
                          g_start.minute, g_start.second, g_start.month, g_start.day, g_start.year);
    UTL_iPrintMessage("Controller stopped at %02i:%02i:%02i on %02i/%02i/%04i\n", g_stop.hour,
                      g_stop.minute, g_stop.second, g_stop.month, g_stop.day, g_stop.year);
    // Runs of less than a second print no rate, which also keeps the division away from zero.
    // 120000 passes in 60 seconds print as 2000 cycles per second.
    long elapsed = g_stop.wholeSeconds - g_start.wholeSeconds;
    if (g_controller.loopTiming && elapsed >= 1)
        UTL_iPrintMessage("Main loop rate=%10.4lf cycles/second (%ld cycles)\n",
                          static_cast<double>(g_controller.loopCounter) / elapsed,
                          g_controller.loopCounter);
    // Closed last, because the steps above still write to the log.
    UTL_vCloseLog();
    // The exit code is 0 with bit 1 and -1 without it. With exit_flag 0 control returns to the
    // caller.
    if (exit_flag) UTL_vExitController((flags & 1) ? 0 : -1);
    return 0;
}

// Brings the running controller back to a resting state without closing its devices. announce,
// redraw and show_version only choose what is shown.
int IN_iResetController(int, int announce, int redraw, int show_version) {
    MotorList& all = IN_Hardware.allList;
    SH_iCloseAll();
    QS_iStopMotors(all.motors, all.count);
    // Comes after the stop, as encoders reset during a move would lose track of the motion still
    // going on.
    QS_iResetEncoders(all.motors, all.count);
    LCLE_iResetComm();
    // Sends the neutral density wheel to the stop it is already recorded at, since stopping the
    // motors may have caught it between two stops.
    if (IN_Hardware.ndWheels > 0) FLT_iMoveWheelToStop(&IN_Hardware.nd, IN_Hardware.nd.currentStop);
    // Requests still waiting are dropped in all three records, so none of them is carried out
    // after the reset.
    for (auto& r : COM_Status) r.acquireRequest = r.saveRequest = r.blankRequest = 0;
    if (redraw) UTL_iOpenDisplay(0);
    if (announce) UTL_iPrintMessage("\nIC reset to normal operating mode...\n");
    // The keypad is reopened only when it is not connected. If that fails the reset still
    // succeeds.
    if (g_controller.keypadType == 4 && !XKD_iIsConnected() && XKD_iOpen() == 0)
        UTL_vLogMessage("Successfully reset communication with keypad.\n", 1);
    if (show_version) {
        UTL_iPrintError("=====================================================\n");
        IN_iVersionCommand(0, 0);
    }
    // Set after the steps above, so what they may have left in the reply does not reach the
    // client.
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    return 0;
}

int IN_iInitCommand(int source) {
    // Input is drained only for a network INIT, and before the reset.
    if (source == COM_PORT_NETWORK) NET_vDrainInput(1, 0);
    IN_iResetController(0, 1, 1, 1);
    // With reset set no reply is built; the flags are raised so that the client's next poll gets
    // the state afresh.
    COM_iStatusPoll(1, 1);
    COM_iStatusPoll(1, 2);
    // The poll reset leaves lampsSwitched as it was, so the lamps are flagged by a call of their
    // own.
    LAMP_vFlagLampChange();
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    STG_iUpdatePosition();
    return 0;
}

int IN_iShutdownAll() {
    // Bit 1 with exit_flag 1: a full close that ends the program with exit code 0.
    return IN_iShutdownController(1, 1, nullptr);
}

int IN_iControllerMain(int argc, char** argv) {
    g_controller.displayMode = 2;
    // Installed before the first CFG call, so that configuration messages have somewhere to go.
    CFG_vSetOutput(CFG_Output{cfg_error, cfg_log, cfg_pause, cfg_verbosity});
    UTL_iOpenLog();
    std::string root = CFG_GetSwRoot();
    // The help file path is built from this root, so it is checked before the options are read.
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
        // The keypad may have been opened while the configuration was read, so it is closed when
        // the operator quits here.
        if (XKD_iIsConnected()) XKD_iClose(0);
        UTL_vExitController(1);
    }
    // The idle supervision counts from the start: the clock runs from the
    // machine's start, so a controller without camera activity would
    // otherwise enter idle mode at its first check on a machine that has
    // been up longer than the inactivity time-out.
    g_lastActivitySeconds = UTL_dElapsedSeconds(0);
    if (IN_iInitializeComponents() != 0) {
        // Only a client that sent INIT is waiting for an answer. The last argument 1 sends the
        // event at once, as the program ends before a queued one could be polled.
        if (init_received)
            COM_iQueueEvent(400, 0,
                            "Can not recover from system initialization failure. Check IC display "
                            "and restart.\n",
                            1);
        UTL_vExitController(-1);
    }
    UTL_iInstallCtrlHandler();
    // Bit 8 comes from -i0: the stage is driven to its reference ends and zeroed, and the program
    // then ends without normal operation.
    if (!(g_controller.optionBits & 8)) {
        UTL_iOpenDisplay(1);
        UTL_vDisplayStatus(1);
        UTL_iPrintMessage("Starting normal operation...\n");
        if (g_controller.verbosity == 3) UTL_iPressAnyKey(1);
    } else {
        // Each stage motor runs to the end of its travel that its gain
        // points to; that end then counts as position 0.
        MotorList& stage = IN_Hardware.stageList;
        UTL_iPrintMessage("Moving to initial stage coordinates: \n");
        for (int i = 0; i < stage.count; ++i) {
            MotorInfo* m = stage.motors[i];
            // With a travel from 0 to 25000, a positive gain sends the motor to 25000, while a
            // zero or negative gain sends it to 0.
            const double target = m->gain > 0.0 ? m->maxPosition : m->minPosition;
            UTL_iPrintMessage("  %s %.0lf", m->name, target);
            MotorInfo* one[1] = {m};
            QS_iMoveAbsolute(one, 1, target, 0, 0);
        }
        // One wait for the whole stage list after all the moves have been ordered. The zero may be
        // written only when every motor has arrived.
        QS_iWaitForMotors(stage.motors, stage.count, g_controller.useEncoders, 0, 0);
        UTL_iPrintMessage("Setting stage position to (0,0,0)...\n");
        QS_iWritePosition(stage.motors, stage.count, 0.0);
        UTL_iPrintMessage("Ready.\n");
        // The main loop is not entered with runState 0, so control falls through to the shutdown.
        g_controller.runState = 0;
    }
    IN_vRecordStartTime();
    if (init_received) {
        // Puts back the reply kept during the wait. The client therefore gets its answer only when
        // the devices are ready, and not at all if the start was confirmed with F1.
        COM_Reply = g_initReply;
        COM_iSendResponse(COM_PORT_NETWORK);
    }
    while (g_controller.runState != 0) {
        // Leaving by break leads to the same full shutdown below as runState falling to 0.
        if (UTL_iCloseRequested()) {
            UTL_vLogMessage("Received console closing control event, shutting down MC770.\n", 1);
            break;
        }
        int received = 0;
        COM_iPollAndParse(COM_PORT_NETWORK, &received);
        // After a command the next pass polls the network again at once. Device service, keypad,
        // joystick and display get their turn when nothing has come in.
        if (!received) {
            UTL_vServiceDevices();
            if (XKD_iIsConnected()) XKD_iGetKeyPress();
            int key = 0;
            COM_iPollKeyboard(1, &key);
            if (MIC_iIsUsbIoDisconnected()) {
                UTL_iPrintError(
                    "ERRROR: Fatal communication error with USB IO device--forcing shutdown!\n");
                // exit_flag is 1 here, so the program ends inside this call instead of going on
                // with the loop.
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
        // Counts passes with and without a command; the shutdown turns it into the loop rate shown
        // with -t.
        ++g_controller.loopCounter;
    }
    // exit_flag 0 lets main return 0 itself. If a shutdown has already run, this call does
    // nothing.
    IN_iShutdownController(1, 0, nullptr);
    return 0;
}

}  // extern "C"
