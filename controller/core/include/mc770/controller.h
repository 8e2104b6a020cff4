#pragma once
// Controller-wide settings, output and process utilities of mc770_lv: the
// console and log output every module uses, the clocks, the periodic
// service, the console display, start-up and shutdown.

#include <cstdarg>
#include <cstdio>
#include <string>

// Settings of the command line and the run (read by every module).
struct ControllerSettings {
    int verbosity = 0;      // 0 quiet, 2 verbose, 3 very verbose
    int iniWarnings = 0;    // report missing INI keys
    int emulateMotors = 0;  // stage-motor system emulated
    int useEncoders = 1;
    int readEncoderCounts = 1;  // encoder counts per step read from the controller
    int motorPolling = 1;
    int joystickButtons = 1;
    int resetEncoders = 0;  // encoder reset on stop
    int eyepieceTrace = 0;
    int presetCurrents = 0;
    int labMode = 0;
    int loopTiming = 0;
    int startPause = 1;
    int optionBits = 0;  // 1 -oem, 4 -nq, 8 -i0; 2 when none set
    char systemName[32] = "Lumenvale";
    int displayMode = 2;  // text
    int runState = 0;     // 0 end, 1 local, 2 remote
    long loopCounter = 0;
    double inactivityTimeout = 14400.0;
    int networkPort = 0;
    int keypadType = 3;
    int joystickMonitor = 0;
    int photosensorMonitor = 0;
};
extern ControllerSettings g_controller;

// Controller version shown in the banner and VERSION.
constexpr double kControllerVersion = 5.40;
constexpr const char* kControllerSubversion = "a";

extern "C" {

// Build stamps recorded when the program was built.
const char* GetBuildNumber();
const char* GetBuildDate();
const char* GetBuildTime();
const char* GetBuildComputer();
const char* GetBuildUser();

int IN_iGetVerbosity();

// ---- output (1024-character message buffers; longer texts are cut) ----
int UTL_iPrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
int UTL_iPrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void UTL_vLogMessage(const char* text, int echo);
void UTL_vLogPrintf(int echo, const char* format, ...) __attribute__((format(printf, 2, 3)));
int UTL_iTrace(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int UTL_iOpenLog();
void UTL_vCloseLog();
// The open log file's path ("" without log).
const char* UTL_sLogPath();

// ---- console keys ----
int UTL_iKeyPressed();
int UTL_iGetKey();
int UTL_iGetKeyEcho();
int UTL_iPressAnyKey(int prompt);
void UTL_vFlushKeyboard();
int UTL_iGetUserInput(int kind, char* text, int* int_value, double* double_value, int* length);

// ---- display ----
int UTL_iOpenDisplay(int first_start);
void UTL_vDisplayStatus(int full);
// Stops the status display until it is opened again (shutdown).
void UTL_vCloseDisplay();
int COM_iUpdateDisplay(int ignored);
void UTL_vClearScreen();
void UTL_vBlankScreen();

// ---- service and process ----
void UTL_vServiceDevices();
void UTL_vIdleCommand();
[[noreturn]] void UTL_vExitController(int code);
int UTL_iInstallCtrlHandler();
int UTL_bConsoleCtrlHandler(int event);
int UTL_iCloseRequested();
// 1 once a close, log-off or termination was requested (no acknowledgement):
// the abort checks end the command in progress on it.
int UTL_iCloseRequestPending();
int UTL_iSetProcessPriority(int level);
void UTL_vSetTimerResolution();
double UTL_dElapsedSeconds(double start);
long UTL_iElapsedWholeSeconds(long start);
void UTL_vGetUtcDate(int* day, int* month, int* year);
void UTL_vGetLocalTime(int* hour, int* minute, int* second);
int UTL_iSleepSeconds(double seconds);
// The same wait in steps of at most 50 ms that ends early when the client's
// abort byte ("X" or "C") or ESC at the console arrives: 1 then (the abort
// marker is sent), else 0.
int UTL_iSleepOrAbort(double seconds);
int UTL_iFileExists(const char* path);
int UTL_iCreateFolder(const char* path);
int UTL_iFree(void** pointer);
int UTL_iRunConsoleCommand(const char* command_line);
int UTL_iZipDataFolder(char* zip_path);
int UTL_iLinearRegression(const double* y, const double* x, int n, double* slope, double* intercept,
                          double* correlation);

// ---- start-up and shutdown ----
int IN_iReadConfiguration();
int IN_iWaitForClient(int* init_received);
int IN_iInitializeComponents();
void IN_vRecordStartTime();
int IN_iShutdownController(int flags, int exit_flag, void* motor);
int IN_iShutdownAll();
// INIT in normal operation (source 2 network, 1 console) and the common
// reset of INIT and the F1 key; both always 0.
int IN_iInitCommand(int source);
int IN_iResetController(int ignored, int announce, int redraw, int show_version);
int IN_iVersionCommand(int from_command, int queue_event);
// The whole program: command line, start-up, main loop, shutdown.
int IN_iControllerMain(int argc, char** argv);

}  // extern "C"

// File helpers behind the console commands (cls, copy, move, del, type).
// Paths beginning with "c:\mc770_lv" (either slash, any case) are mapped to
// the root folder, "c:\temp" to its "temp" folder; backslashes become "/".
std::string UTL_sMapPath(const std::string& path);
int UTL_iCopyFile(const std::string& from, const std::string& to);
int UTL_iMoveFile(const std::string& from, const std::string& to);
int UTL_iDeleteFile(const std::string& path);
int UTL_iTypeFile(const std::string& path);

// A file written whole: its text goes to a temporary beside the destination,
// made exclusively under an unpredictable name (mode 0600, no link
// followed), and replaces the destination by a rename on commit; a file not
// committed is removed. A destination that exists and is not a regular file
// (a symbolic link, a folder) is refused, so nothing is written through a
// link planted in the destination's folder.
class UTL_WholeFile {
  public:
    UTL_WholeFile() = default;
    ~UTL_WholeFile();
    UTL_WholeFile(const UTL_WholeFile&) = delete;
    UTL_WholeFile& operator=(const UTL_WholeFile&) = delete;

    // Makes the temporary for `path` (a temporary made before is removed);
    // false, errno set, when the destination is refused or it cannot be made.
    bool open(const std::string& path);
    // The temporary's stream; null when none is open.
    FILE* stream() const { return stream_; }
    // Flushes and syncs the temporary, gives it a new file's mode and renames
    // it over the destination; false (the temporary removed) on any failure.
    bool commit();
    // Removes the temporary.
    void discard();

  private:
    FILE* stream_ = nullptr;
    std::string path_, temporary_;
};

// A record or log file the controller appends to in place: opened for
// appending (created when absent, mode 0666 less the umask; emptied first with
// `truncate`). Null, errno set, when the path is a symbolic link or anything
// but a regular file, so nothing is ever appended through a planted link.
FILE* UTL_pOpenAppend(const std::string& path, bool truncate = false);

// What a client may ask of a service command that runs to completion on the
// controller's one thread, where the command itself gives no range: one
// wait or a whole run of at most 24 h, at most 10^6 repetitions.
constexpr double UTL_MAX_COMMAND_SECONDS = 86400.0;
constexpr int UTL_MAX_COMMAND_REPEATS = 1000000;

// Idle-mode bookkeeping shared with the camera code.
extern double g_lastActivitySeconds;
extern int g_idleMode;
// Resets the periodic service's deadlines and keypad watch (start and tests).
void UTL_vResetService();
