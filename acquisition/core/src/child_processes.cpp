// The table of this program's own children.

#include "core/child_processes.h"

#include <sys/wait.h>

#include <cerrno>

namespace {

constexpr int kChildSlots = 64;
volatile pid_t children[kChildSlots];

}  // namespace

extern "C" {

void vNoteChildProcess(pid_t pid) {
    if (pid <= 0) return;
    for (int i = 0; i < kChildSlots; ++i) {
        if (children[i] == 0) {
            children[i] = pid;
            return;
        }
    }
}

// Polls the noted children without blocking. A result of 0 means still running and keeps the slot,
// while ECHILD, nothing left to wait for, frees it. errno is put back so callers never see
// waitpid's value.
void vReapChildProcesses(void) {
    for (int i = 0; i < kChildSlots; ++i) {
        const pid_t pid = children[i];
        if (pid <= 0) continue;
        const int saved = errno;
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) children[i] = 0;
        errno = saved;
    }
}

}  // extern "C"
