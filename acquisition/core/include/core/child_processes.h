#pragma once
// The children of this program (auxiliary programs, the viewer) that the
// SIGCHLD handling reaps; other children are left to whoever started them.

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Notes a child of this program that the SIGCHLD handling reaps (up to 64
// at a time).
void vNoteChildProcess(pid_t pid);
// Reaps the noted children that have ended, without waiting; errno is kept.
// Async-signal-safe.
void vReapChildProcesses(void);

#ifdef __cplusplus
}
#endif
