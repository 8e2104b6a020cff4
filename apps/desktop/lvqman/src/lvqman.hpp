#pragma once
// LVQman's window and start-up: the queue window over the daemon's queue,
// the request queue of the other programs and the 50 ms poll.

#include <X11/Intrinsic.h>

#include <string>

extern "C" {
// Callbacks and state under their exported names.
void QuitCB(void* client);
void HelpCB(void* client);
void StartAtToggle(void* client);
void DeleteAllCB(void* client);
void StartQueue(void* client);
void ClearFailedCB(void* client);
void CancelRunningJob(void* client);
void DialAmPmCB(void* client);
void XDND_cb(const char* text, void* client);
void MonitorJobMessageQueue(XtPointer client, XtIntervalId* id);
extern int StartHR;
extern int StartMN;
extern int StartAtAMPM;
extern XtAppContext gsAppContext;
extern XtIntervalId gxMonitorTimeoutID;
}

namespace lvqman {

// Returned by Start when the window runs and the event loop should follow.
inline constexpr int kRunLoop = 1000;

// Start-up: kRunLoop, or the exit status (0 or -1) when the program ends
// (another manager runs, no daemon, the pid file or queue cannot be made).
int Start(int argc, char** argv);

// The widgets a test or callback reaches.
struct Ui {
    Widget shell = nullptr;
    Widget current_job = nullptr;  // "Current Job:" field
    Widget cancel = nullptr;       // "Cancel Job"
    Widget pause = nullptr;        // "Pause After Job"
    Widget progress = nullptr;     // "percentdone"
    Widget percent_label = nullptr;
    Widget message = nullptr;
    Widget table = nullptr;         // "queue_table"
    Widget remote_table = nullptr;  // "remote_jobs_table"
    Widget start_now = nullptr;
    Widget start_later = nullptr;
    Widget time_row = nullptr;
    Widget hours = nullptr;
    Widget minutes = nullptr;
    Widget am_pm = nullptr;
    Widget change_it = nullptr;
    Widget delete_all = nullptr;
    Widget clear_failed = nullptr;
};
Ui& ui();

// The current-job display as last shown.
struct Shown {
    std::string name;
    std::string message;
    int percent = 0;
    bool first = true;
};
const Shown& shown();
// Completed refreshes since start.
long RefreshCount();
// A refresh now (local pass unless `remote`).
void Refresh(bool remote);
// The job id shown in a table row; 0 outside the table.
int RowJobId(int row);
// The start-at time last sent (0 after cancelling).
long LastStartAt();
// Sets the start time from the clock now, sends it, and (for "Change It")
// tells the user.
void SetStartAtTime(bool inform);

}  // namespace lvqman
