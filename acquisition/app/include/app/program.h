#pragma once
// Scanora3D as a process: start-up, the single-instance check, the PID file
// of the processes that end with the program, the shutdown sequence, quit,
// signals and X errors. X thread only, except where a comment says so.

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _XDisplay;
union _XEvent;

// ---- start-up ----

// The whole start-up of the program (command line -v, -d, -nodef, -h); runs
// the X main loop and does not return, except with an exit status for a
// failed start-up before the main loop.
int iScanoraMain(int argc, char** argv);

// The process group made at start-up (0 before).
pid_t iK3DProcessGroup(void);

// ---- single instance ----

// 1 when "K3D_RUNNING_PID" names a live process; a dead one is reported
// ("Found a dangling K3D SHM pid"), its block freed, and 0.
int iIsAcquisitionRunning(void);

// ---- PID file of the processes that end with the program ----

// The file name "/tmp/.K3D_PIDS_<LOGNAME>" into `buffer`; 0, or -1 without
// a usable LOGNAME.
int iAcquisitionPidFileName(char* buffer, size_t size);
// Appends this process id to the file and installs `quit_handler` (NULL:
// default_quit_handler) for SIGQUIT; 1, or -1 when the file cannot be
// opened or is not a regular file of this user.
int iAddToAcquisitionPidFile(void (*quit_handler)(int));
// Removes the file when it exists.
void vRemoveAcquisitionPidFile(void);
// SIGQUIT handler of the listed processes: exit status 255.
void default_quit_handler(int signal_number);

// ---- shutdown ----

// The shutdown sequence; runs once per process (later calls and calls before
// the record is published return 1 and do nothing). 1 done, -1 when the PID
// file exists but cannot be opened. Does not end the process.
int iK3DShutdown(void);

// ---- quit, signals, X errors ----

// The quit request: refused while an experiment runs; asks first when
// `confirm` is set (or when jobs would be lost); then shut_down.
void vRequestQuit(int confirm);
// Logs, closes open image files, runs the shutdown and exits with 0.
void shut_down(void);
// Quit callback of the suite's program list (SIGQUIT): shut_down from the
// event loop.
void vShutDownOnQuitSignal(int signal_number);

// Signal handler of the fatal and terminating signals and SIGCHLD. Fault
// signals shut down in the handler; SIGTERM, SIGHUP, SIGINT are handed to
// the event loop (async-signal-safe part).
void k3d_sig_handler(int signal_number);
// Installs k3d_sig_handler for SIGCHLD.
void vInstallChildSignalHandler(void);

int iXErrorHandler(struct _XDisplay* display, void* error_event);
int iXIOErrorHandler(struct _XDisplay* display);

// ---- seams for tests ----

// Resets the run-once flag of the shutdown and the signal state.
void vResetShutdownStateForTests(void);

#ifdef __cplusplus
}
#endif
