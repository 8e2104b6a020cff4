#pragma once
// libCTRunUtils: the per-user registry of the session's programs with their
// common signal handling, the session shutdown, small system queries and the
// usage records. Every function is extern "C".

#include <X11/Intrinsic.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- registry and shutdown ----
// Registers this process under `name` (its program name; no "^") with the
// window of `shell` (NULL: -1 is stored and no usage record is written) and
// installs the signal handlers: SIGQUIT gets `quit` (NULL: exit status 0),
// the fatal and terminating signals the common handler. 1 registered; -1
// when the registry cannot be opened safely for appending (nothing
// installed). Ends the process with status 1 when it opens the session and
// its usage start record fails.
int CTRunRegisterPgm(const char* name, Widget shell, void (*quit)(int));
// By-reference twin: registers with the nearest shell of *widget and no quit
// handler; -1 with a message when the value is no widget.
int ctrunregisterpgm_(const char* name, Widget* widget);
// 1 when this process has registered itself, else 0.
int CTRunIsRegistered(void);
// 1 when the registry exists, else 0.
int IsCTRunning(void);
// The pid of a live process registered under `name` that still runs that
// program (its window identifier in *window when given), else 0.
pid_t CTIsChildProgramRunning(const char* name, long* window);
// Removes the registry without asking anybody to quit.
void CTRunClearPIDFile(void);
// Asks every registered program to quit, removes the registry, stops the
// connector and the image-window session, writes the end record and removes
// the settings semaphore. 1 done; -1 when the registry cannot be read.
int CTShutDown(void);
// Notes a child that its starter leaves unwaited; the SIGCHLD handler reaps
// only such children (at most 64 at a time). 1 noted, 0 when the table is
// full.
int CTRunAddUnwaitedChild(pid_t pid);

// ---- system queries ----
// 1 when version, release and install date of the installed package were
// found (each copied into its buffer when given, 200 bytes each), else 0.
int CTRpmShowInstalledVersion(const char* package, char* version, char* release, char* date);
// Always 1.
int CTIsFilesystemLocal(const char* path);
// 1 when the user proved root access through the su front end, else 0.
int CTCanValidateRoot(void);

// ---- usage records ----
// Records a session start (0) or end (1). 0 recorded or nothing to do; -2 the
// records failed the checksum test; -1 the record or its validation could
// not be written. Failures leave a text for CTAcctGetLastErrorMessage.
int CTAcctAccountingEntry(int kind);
// The last error text of the usage records (library-owned).
const char* CTAcctGetLastErrorMessage(void);
// Root only. 0 created, 1 already exists, -1 failure.
int CTAcctCreateEnvironment(void);
// Root only: puts the last known good records back. 0 restored, -1 failure.
int CTAcctRestoreEnvironment(void);
// Hours per user over [first, last] (user 0: all users). The arrays are
// malloc'ed for the caller (NULL when the count is 0). Returns 0.
int CTAcctGetUsageSummary(long first, long last, int user, int** users, float** hours, int* count);
// Sessions of one user over [first, last]: start and end times (-1 where a
// record is missing), malloc'ed for the caller. 0, or 1 when user is 0.
int CTAcctGetUsageDetails(long first, long last, int user, long** starts, long** ends, int* count);
// A random code of an ASCII letter or digit.
int iGetRandByte(void);
// Forgets the usage-record paths read from CT_BASE (once per process), so
// that the next usage-record call reads CT_BASE again.
void CTAcctForgetPaths(void);

#ifdef __cplusplus
}
#endif
