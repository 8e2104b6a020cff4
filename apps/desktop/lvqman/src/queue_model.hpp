#pragma once
// LVQman's model, free of X: the job list of the daemon's reply, the start
// time of "Start Later", the link to the daemon's queue with its bounded
// waits, and detached program starts.

#include <sys/types.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

// One line of the daemon's list reply; the current list's head is
// gsTheJobList.
struct QueueJob {
    int id = 0;           // -1: a job of the remote computation service
    std::string owner;    // at most 255 characters
    std::string path;     // at most 4095 characters
    int state = 0;        // LVQJobState; 0 for an unknown name
    int percent = 0;      // filled only for running jobs
    std::string message;  // at most 79 characters
    QueueJob* next = nullptr;
};

extern QueueJob* gsTheJobList;

namespace lvqman {

// Reads a list reply; empty lines are skipped. The caller frees the list.
QueueJob* ParseJobList(std::FILE* file);
QueueJob* ParseJobList(const std::string& text);
void FreeJobList(QueueJob* list);
// Same length and, pair by pair, the same id, state, path and owner.
bool JobListsEqual(const QueueJob* a, const QueueJob* b);
// The first running job with an id of 1 or more, else NULL.
const QueueJob* CurrentJob(const QueueJob* list);
// The state index of a state name; 0 when unknown.
int StateFromName(const char* name);

// The start time for hour (1..12), minute and AM (1) / PM (0): today at that
// time in local time, or tomorrow when the time of day now is later.
time_t StartAtTime(time_t now, int hour, int minute, int am);
// The 12-hour clock of a scheduled start, rounded down to 15 minutes.
void StartAtClock(time_t start, int* hour, int* minute, int* am);

// The daemon's queue and the waits on it. Every wait is bounded; a wait
// that runs out reports that the daemon does not answer.
struct WaitBounds {
    double message_seconds = 10.0;  // the message count falling back
    double file_seconds = 10.0;     // a reply file appearing
    double lock_seconds = 10.0;     // the flock on a reply file
};
WaitBounds& Bounds();

// Opens the daemon's queue (no create). Its id; -1 with errno ENOENT when
// missing, or EPERM when it belongs to another user than this one or root
// (that owner in *owner).
int OpenDaemonQueue(key_t key, uid_t* owner);
// Sends one request (text at most 511 characters); with `wait`, waits until
// the daemon took it. True when the queue accepted it.
bool SendRequest(int queue, int kind, const std::string& text, bool wait, bool verbose);
// Waits until `path` exists (with `filled`, until it holds data); false
// when it never does.
bool WaitForFile(const std::string& path, bool filled = false);
// Takes an exclusive flock on `fd`; false when it is not had in time.
bool LockFile(int fd);
// Called once whenever a bounded wait ran out.
void ReportNoAnswer(const char* what);
// Set by the program to show the report (once per run) in a dialog.
extern void (*gNoAnswerDialog)(const char* text);

// Starts `path` with `argv` in a session of its own, without a shell and
// without waiting; the child reports "Exec of %s failed.\n" and exits with
// -1 when the exec fails. The pid, or -1.
pid_t SpawnDetached(const std::string& path, const std::vector<std::string>& argv);

// The login name of the real uid (at most 32 characters). "NULL" when it
// cannot be had: the error goes to standard error and, with `error` given,
// the system's error text into it.
std::string UserName(std::string* error = nullptr);
// The path of one line of a file drop: the part after "file:" with a run
// of leading slashes made one, else the line as it stands.
std::string DropPath(const std::string& line);
// Base name of a path.
std::string BaseName(const std::string& path);

}  // namespace lvqman
