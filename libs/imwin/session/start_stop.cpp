// Session start and stop: the arena size, the shared-memory cap check, the
// working set, the memory manager, the version block, window 0's display
// process, and the orderly end of every display process, both semaphores and
// the arena.

#include <errno.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tbkshmem/login_name.hpp"

#include "imwin/image_memory.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "imwin/window.h"

namespace imwin {
namespace {

// Brings a session up and takes it down around one shared memory arena. IWStart checks the wanted
// size against the system cap, creates the session core, sets the working set, readies the image
// memory manager and then runs window 0's display process through IKStartMonitor, which polls a
// flag in the window's record. IWStop goes from window 1 upward, then to window 0, then to the
// semaphores, and ends the arena last, because the records and semaphore ids are read from it.
// Both directions share the session block behind IW_imwin_ptr.
bool alive(int pid) {
    // kill() takes 0 and negative numbers as process groups, so without the first test a record
    // holding 0 would look alive.
    return pid > 0 && kill(pid, 0) == 0;
}

// Whether `pid` is still the display program of window `window` ("Monitor"
// with the window's number, as fork_display_process runs it): a display
// program that died leaves its number in the record, and the system may
// have given that number to any other process since.
bool is_display_program(int pid, int window) {
    // A zombie still answers kill(), but its cmdline is empty, so the first getline fails and it
    // counts as gone. IWStop's waits rely on this when the display process is an unreaped child.
    if (!alive(pid)) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string program, number;
    if (!std::getline(in, program, '\0') || !std::getline(in, number, '\0')) return false;
    const size_t slash = program.rfind('/');
    if (slash != std::string::npos) program.erase(0, slash + 1);
    // Both arguments must match: a Monitor running for window 2 is not taken for window 1's.
    return program == "Monitor" && number == std::to_string(window);
}

// The first of `keys` that is set, read with "%d"; `fallback` when none is
// set. `read` tells whether a value was found and read.
int first_int_setting(std::initializer_list<const char*> keys, int fallback, bool* readable) {
    // The first key that is set decides, even when its value is no number: with CT_ set to "abc"
    // and GM_ to "500" the result is the fallback, not 500.
    for (const char* key : keys) {
        const char* value = IWGetConfig(key);
        if (!value) continue;
        int n = 0;
        bool ok = std::sscanf(value, "%d", &n) == 1;
        if (readable) *readable = ok;
        return ok ? n : fallback;
    }
    if (readable) *readable = false;
    return fallback;
}

int working_setting(std::initializer_list<const char*> keys, int fallback) {
    bool readable = false;
    int n = first_int_setting(keys, fallback, &readable);
    // A value out of range is replaced by the fallback, not clamped: a working set of 20000
    // becomes 1800.
    if (!readable || n < 0 || n > 15000) return fallback;
    return n;
}

// Takes the semaphore (as long as needed) and removes it.
void remove_semaphore(int32_t& id) {
    if (id == -1) return;
    struct sembuf take = {0, -1, SEM_UNDO};
    int rc;
    // Taking the semaphore waits for its present holder to finish before the id disappears; a
    // signal during the wait just starts it again.
    do rc = semop(id, &take, 1);
    while (rc != 0 && errno == EINTR);
    // These two errors mean that the semaphore no longer exists, so there is nothing to remove.
    // After another error the removal is still tried.
    if (rc != 0 && (errno == EIDRM || errno == EINVAL)) return;
    if (semctl(id, 0, IPC_RMID) != 0) std::perror("IWStop() -- semctl()");
}

}  // namespace

// Limits the working set to the arena less 30 MB and the unit to a fifth of the set, and saves the
// configuration if either changed. An arena of 300 MB turns the defaults 1800 and 100 into 270 and
// 54; one of 2000 MB leaves them alone. Returns 1 when something was saved.
int apply_working_set(int arena_mb) {
    SessionControlBlock* scb = IW_imwin_ptr;
    int set = working_setting(
        {"CT_WORKING_SET", "GM_WORKING_SET", "LV_WORKING_SET", "QEN_WORKING_SET"}, 1800);
    int unit = working_setting(
        {"CT_WORKING_UNIT", "GM_WORKING_UNIT", "LV_WORKING_UNIT", "QEN_WORKING_UNIT"}, 100);
    bool stored = false;
    if (set > arena_mb - 30) {
        set = arena_mb - 30;
        IWSetConfigInt("CT_WORKING_SET", set);
        stored = true;
    }
    // This must follow the limit on the set, since it uses the reduced value.
    if (unit > set / 5) {
        unit = set / 5;
        IWSetConfigInt("CT_WORKING_UNIT", unit);
        stored = true;
    }
    if (stored) IWSaveUserConfig();
    if (scb) {
        // Widened before the shift: 15000 MB in bytes does not fit in 32 bits.
        scb->workingUnitBytes = uint64_t(unit) << 20;
        scb->evictMode = 1;
        scb->workingSetBytes = uint64_t(set) << 20;
        scb->pageThreshold =
            first_int_setting({"CT_PGTHRESH", "GM_PGTHRESH", "LV_PGTHRESH"}, 0, nullptr);
    }
    return stored ? 1 : 0;
}

int fork_display_process(int window) {
    char base[256];
    IWRetBaseDirectory(base);
    std::string program = std::string(base) + "/bin/" + "x86_64" + "/" + "Monitor";
    ImageWindowRecord* rec = &IW_imwin_ptr->windows[window];
    char number[16];
    std::snprintf(number, sizeof number, "%d", window);
    // Text still buffered here would be copied into the child and printed a second time by its own
    // flush.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The record is in shared memory, so the child can enter its number before the new program
        // starts, whichever process runs first. The parent fills it in only if it still finds 0.
        rec->monitorPid = getpid();
        execl(program.c_str(), "Monitor", number, static_cast<char*>(nullptr));
        std::printf("Failed to start Monitor: %s (%s, %s)\n", std::strerror(errno), program.c_str(),
                    "Monitor");
        std::fflush(stdout);
        // _exit skips the exit handlers inherited from the parent. The parent learns of the failed
        // exec only through the missing ready flag.
        _exit(-1);
    }
    if (pid > 0 && rec->monitorPid == 0) rec->monitorPid = pid;
    return pid;
}

}  // namespace imwin

extern "C" {

int IKGetSHMSize(void) {
    // Worked out once per process, so a later change of the setting has no effect here. The first
    // key set wins: "20000" gives 15000, "10" or unreadable text gives 30, and no key at all gives
    // 2000.
    static int size = [] {
        for (const char* key : {"CT_SIZE", "GM_SIZE", "LV_SIZE", "QEN_SIZE"}) {
            const char* value = IWGetConfig(key);
            if (!value) continue;
            int n = 0;
            if (std::sscanf(value, "%d", &n) != 1) n = 30;
            return std::clamp(n, 30, 15000);
        }
        return 2000;
    }();
    return size;
}

int IWStart(int x, int y, int width, int height) {
    auto fail = [] {
        std::fprintf(stderr, "ERROR-IWStart: Unable to create shared memory; stopping.\n");
        return -1;
    };
    imwin::export_attach_address();

    int use_file = 0;
    IWGetConfigBoolean2("LV_USE_SHM_FILE", &use_file, 0);
    char directory[256];
    IWRetSHMDirectory(directory);
    std::string backing = std::string(directory) + "/IMWIN.SHM_" + tbk::login_name("LOGNAME");

    unsigned long size = static_cast<unsigned long>(IKGetSHMSize()) << 20;
    FILE* cap_file = std::fopen("/proc/sys/kernel/shmmax", "r");
    if (!cap_file) {
        std::perror("Could not open /proc/sys/kernel/shmmax to verify shared memory size");
        return fail();
    }
    unsigned long cap = 0;
    int got = std::fscanf(cap_file, "%lu", &cap);
    std::fclose(cap_file);
    if (got != 1) {
        std::fprintf(stderr, "Invalid entry in /proc/sys/kernel/shmmax\n");
        return fail();
    }
    // The cap must leave 1 MB beyond the arena: 2000 MB asks for a cap of at least 2098200576
    // bytes. The test also applies when a backing file is used.
    if (cap < size + (1ul << 20)) {
        std::fprintf(stderr,
                     "\nCan not allocate enough shared memory for proper software operation.\n"
                     "Try either decreasing the value of CT_SIZE to a value smaller than\n"
                     "the system maximum or have your system administrator increase the\n"
                     "the system defined shared memory cap.\n\n"
                     "Requested size: %lu bytes\nSystem cap    : %lu bytes\n\n",
                     size, cap);
        return fail();
    }

    int core =
        imwin::create_session_core(size, use_file ? backing.c_str() : nullptr, x, y, width, height);
    if (core < 0) return -1;
    // The working set has to be in the session block before IKInitImgMem, which takes its first
    // unit from it.
    if (core == 1) imwin::apply_working_set(IKGetSHMSize());

    IKInitImgMem();
    IKSetMemLocking(0);

    // The text needs 16 of the 25 bytes with its end mark. If the block cannot be had, the start
    // goes on without it.
    if (void* version = IWAlcNamedSHM(25, 1, "CELESTOR_BASE_VERSION"))
        std::strcpy(static_cast<char*>(version), "3.5.0 Release 1");

    int rc = IKStartMonitor(0);
    // Reached only once window 0 is ready, because IKStartMonitor ends the program on failure.
    IW_imwin_ptr->monitorStartWord = 0;
    return rc;
}

int IKStartMonitor(int window) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb || !scb->windows || window < 0 || window >= scb->maxWindows) {
        // No record to start a display process for.
        std::printf("ERROR-IMWIN: Error starting Monitor process %d\n", window);
        std::fflush(stdout);
        std::exit(-1);
    }
    ImageWindowRecord* rec = &scb->windows[window];
    // Cleared before the fork: a flag left from an earlier run would end the wait at once, and
    // clearing it later could wipe out the new program's answer.
    rec->monitorReady = 0;
    imwin::fork_display_process(window);
    // Up to 1000 looks of 100 ms, so about 100 seconds before giving up.
    for (int look = 0; !rec->monitorReady && look < 1000; ++look) usleep(100000);
    rec->createPending = 0;
    if (!rec->monitorReady) {
        std::printf("ERROR-IMWIN: Error starting Monitor process %d\n", window);
        std::fflush(stdout);
        std::perror("IWStart");
        rec->monitorPid = 0;
        std::exit(-1);
    }
    return 1;
}

int IWStop(void) {
    SessionControlBlock* scb = IW_imwin_ptr;
    // A program that is not attached yet joins the running session first; with no session to join,
    // the stop still counts as done.
    if (!scb && IWAttach() == 1) scb = IW_imwin_ptr;
    if (!scb) return 1;
    if (scb->windows) {
        for (int w = 1; w < scb->maxWindows; ++w) {
            ImageWindowRecord& rec = scb->windows[w];
            // A copy is kept because the record's number may be cleared while the process is still
            // being watched.
            int pid = rec.monitorPid;
            if (!imwin::is_display_program(pid, w)) continue;
            // After an accepted delete the loop waits without a limit until the record is cleared
            // or the process is gone. A refused delete leads straight to SIGKILL.
            if (IKDeleteWin(w, 1) == 1) {
                while (rec.monitorPid != 0 && imwin::is_display_program(pid, w)) usleep(100);
            } else {
                std::printf("Forcing Monitor %d to quit\n", w);
                std::fflush(stdout);
                kill(pid, SIGKILL);
            }
        }
        ImageWindowRecord& zero = scb->windows[0];
        int pid = zero.monitorPid;
        IKDeleteWin(0, 1);
        // Window 0 gets about 10 ms, whatever IKDeleteWin answered, and is then killed if it is
        // still running.
        for (int look = 0; look < 10 && zero.monitorPid != 0 && imwin::is_display_program(pid, 0);
             ++look)
            usleep(1000);
        if (zero.monitorPid != 0 && imwin::is_display_program(pid, 0)) kill(pid, SIGKILL);
        // A display program that died or was made to quit leaves the
        // semaphore made for its window.
        for (int w = 0; w < scb->maxWindows; ++w) {
            int32_t& sem = scb->windows[w].graphicsSemId;
            // Here 0 stands for no semaphore, unlike the -1 that remove_semaphore tests for.
            if (sem > 0) semctl(sem, 0, IPC_RMID);
            sem = 0;
        }
    }
    imwin::remove_semaphore(scb->focusSemId);
    imwin::remove_semaphore(scb->lockSemId);
    // scb points into the arena, so it must not be used from here on.
    SMExit(&IW_arena_ptr, 1);
    imwin::forget_session();
    return 1;
}

}  // extern "C"
