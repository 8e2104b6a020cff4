#pragma once
// The queue-manager client: finds the user's LVQman, starts one when
// needed and hands it job files over the request queue; and the manager's
// own side of that queue (create, receive, close).

#include "postprocess/queue_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

// Identifier of the request queue from the last open or create; -1 before.
extern int msgqid;

// ---- client side ----
// 1 when a manager runs for this user: the pid file (this user's own) names
// a live process; with `name`, its /proc/<pid>/cmdline must contain it.
int iIsLVQmanRunning(const char* name);
// Starts "<base>/bin/x86_64/LVQman" detached (fork, setsid, exec; no shell).
void vStartLVQman(void);
// Opens the existing request queue (this user's own) into msgqid; 1 or 0.
int iOpenLVQmanQueue(void);
// Opens the queue and sends a raise request; 1 when sent.
int iRaiseLVQman(void);
// Sends a run-now request on msgqid; 1 when sent.
int iRunLVQmanQueueNow(void);
// Hands the job file to the manager, starting one when none runs (up to ten
// one-second checks); 1 when sent, 0 otherwise (also for uids up to 99 and
// paths longer than 511 characters).
int iSendJobToLVQman(const char* path);

// Writes the task command file of each input (the current task chain) and
// hands it to the manager; runs the queue when "Automatically Run the
// Queue" is on. `ask_overwrite` non-zero asks before outputs are replaced.
// 0 when every file was written and queued, -1 otherwise (after a warning;
// scripts queued for earlier files stay queued).
int iSubmitTaskChain(int count, char** paths, int ask_overwrite);

// ---- manager side ----
// 0 when a manager already runs or the pid file cannot be written; else
// creates the request queue (0600; one of this user's own left behind is
// taken over) and returns 1 when that worked. A key held by another user
// gives 0, a message naming the owner on stderr and no pid file.
int iInitLVQmanQueue(void);
// Writes "%d\n" with this pid into the pid file (0600, temp then rename).
int iWriteLVQmanPidFile(void);
// Takes one waiting request without blocking, type 2 before 3 before 4;
// copies the text (buffer of at least 512 bytes) and the type; 1, or 0.
int iReceiveLVQmanRequest(char* text, int* type);
// Removes the pid file and the request queue; 1 when the queue was removed.
int iCloseLVQmanQueue(void);

#ifdef __cplusplus
}
#endif
