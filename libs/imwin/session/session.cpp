// The per-process session state: attach and detach, the making of the arena
// and its control block at session start, and the user's private directory.

#include <errno.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imwin/session.h"
#include "imwin/session_core.h"

extern "C" {
// Set by create_session_core or IWAttach. The allocation calls take this handle by address, so
// every block of the session comes from this one arena.
ArenaHandle IW_arena_ptr = {nullptr};
// Null until the control block is known. It can be null while g_attached is true, so code that
// reads the control block tests this pointer as well.
SessionControlBlock* IW_imwin_ptr = nullptr;
// Each name is padded with blanks to 12 characters, and the 13th byte holds the NUL: "Red" carries
// nine blanks.
const char IW_color_names[12][13] = {
    "Black       ", "Red         ", "Green       ", "Yellow      ", "Blue        ", "Pink        ",
    "Cyan        ", "White       ", "Wheat       ", "Brown       ", "Light Grey  ", "Purple      "};
}

namespace imwin {
namespace {

bool g_attached = false;

// An empty HOME counts as unset and falls back to the password entry; "" means neither source gave
// a directory.
std::string home_directory() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (struct passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "";
}

// A semaphore set of one member, value 1; -1 after the message.
int make_semaphore(int id, const char* message) {
    // The same home directory and id ask for the same key, so IPC_CREAT may open a set left by an
    // earlier session instead of making one.
    key_t key = HY_ftok2(home_directory().c_str(), id);
    int sem = semget(key, 1, IPC_CREAT | 0600);
    if (sem >= 0) {
        struct semid_ds ds;
        union {
            int val;
            struct semid_ds* buf;
        } arg;
        arg.buf = &ds;
        // Mode 0600 applies only to a set made here, so the owner of an existing one is checked
        // before its value is touched.
        if (semctl(sem, 0, IPC_STAT, arg) == 0 && ds.sem_perm.uid != geteuid()) {
            std::fprintf(stderr, message, "owned by another user");
            return -1;
        }
        // A reused set keeps its last value, perhaps 0 from a holder that never released it, so it
        // is always put back to 1.
        arg.val = 1;
        if (semctl(sem, 0, SETVAL, arg) == 0) return sem;
    }
    std::fprintf(stderr, message, std::strerror(errno));
    return -1;
}

}  // namespace

// A value already in the environment stays. IWAttach calls this before g_attached is set, so there
// the lookup passes over the session and uses the process's table and the files.
void export_attach_address() {
    if (std::getenv("CT_SHMSTADDR")) return;
    if (const char* value = IWGetConfig("CT_SHMSTADDR"); value && *value)
        setenv("CT_SHMSTADDR", value, 1);
}

bool attached() {
    return g_attached;
}

// Clears only this process's view: nothing is detached and IW_arena_ptr keeps its address.
// IWDetach is the call that lets go of the arena.
void forget_session() {
    g_attached = false;
    IW_imwin_ptr = nullptr;
}

// Returns 1 when the session is ready, 0 when the window lists or a semaphore could not be made,
// and -1 when there is no arena or control block. After 0 the arena is still attached.
int create_session_core(size_t heap_bytes, const char* backing_path, int screen_x, int screen_y,
                        int screen_width, int screen_height) {
    auto fail = [] {
        std::fprintf(stderr, "ERROR-IWStart: Unable to create shared memory; stopping.\n");
        return -1;
    };
    const char* path = (backing_path && *backing_path) ? backing_path : nullptr;
    SMCreateArena(&IW_arena_ptr, heap_bytes, path);
    if (!IW_arena_ptr.address) {
        std::perror("SMCreateArena (IWInitSHM())");
        return fail();
    }
    // Must come before the IWAlcSHM calls below, which return null while the process is not
    // attached.
    g_attached = true;

    auto* scb =
        static_cast<SessionControlBlock*>(SMCalloc(&IW_arena_ptr, 1, sizeof(SessionControlBlock)));
    if (!scb) {
        std::perror("SMCalloc (IWInitSHM())");
        return fail();
    }
    // IWAttach in other processes gets the control block back through SMGetInfo.
    SMPutInfo(&IW_arena_ptr, scb);
    IW_imwin_ptr = scb;
    // 0 is a valid System V semaphore id, so -1 marks "none" in case an early return comes before
    // the real ids are stored.
    scb->focusSemId = -1;
    scb->lockSemId = -1;

    auto* windows =
        static_cast<ImageWindowRecord*>(IWAlcSHM(IW_MAX_WINDOWS, sizeof(ImageWindowRecord)));
    auto* spare = static_cast<int32_t*>(IWAlcSHM(IW_SPARE_TABLE_ENTRIES, sizeof(int32_t)));
    if (!windows || !spare) {
        std::printf("IWInitLists: Error allocating IMWIN lists.");
        std::fflush(stdout);
        IWFreeSHM(windows);
        IWFreeSHM(spare);
        return 0;
    }
    scb->windows = windows;
    scb->maxWindows = IW_MAX_WINDOWS;
    // Window indexes start at 0, so -1 marks an empty display list, as it does in the links set at
    // the end.
    scb->displayListTop = -1;
    scb->displayListLast = -1;
    scb->windowCount = 0;

    scb->focusSemId = make_semaphore(67, "Could not create focus semaphore. (%s)\n");
    if (scb->focusSemId < 0) return 0;
    scb->displayedCount = 0;
    scb->screenX = std::max(screen_x, 0);
    scb->screenY = std::max(screen_y, 0);
    // A width of 1920 is stored as 1280 and a width of 0 as 1; a negative origin above becomes 0.
    scb->screenWidth = std::clamp(screen_width, 1, 1280);
    scb->screenHeight = std::clamp(screen_height, 1, 1024);
    scb->lutMaxIndex = -1;
    scb->lutMinIndex = 0;
    scb->spareTable = spare;
    scb->displayType = 0;
    scb->indicatorWindow = 0;
    scb->namedBlockHead = nullptr;
    scb->namedBlockCount = 0;
    scb->nextGraphicsId = 1;
    scb->memUsageWindow = 0;
    scb->lockSemId = make_semaphore(68, "Could not create lock semaphore. (%s)\n");
    if (scb->lockSemId < 0) return 0;
    scb->reserved160 = 0;

    for (int w = 0; w < IW_MAX_WINDOWS; ++w) {
        windows[w].prevDisplayed = -1;
        windows[w].nextDisplayed = -1;
    }
    return 1;
}

}  // namespace imwin

using imwin::g_attached;

extern "C" {

int IWAttach(void) {
    if (g_attached) return 1;
    imwin::export_attach_address();
    // Cleared so that perror reports only an errno set during the attach, not one left from
    // earlier work.
    errno = 0;
    if (SMAttachToArena(&IW_arena_ptr) != 0) {
        if (errno) std::perror("IWIntRetArenaPtr()");
        return -1;
    }
    if (errno) std::perror("IWAttach()");
    IW_imwin_ptr = static_cast<SessionControlBlock*>(SMGetInfo(&IW_arena_ptr));
    g_attached = true;
    return 1;
}

// The local state is cleared even when the detach reports an error, so the process counts as
// detached either way.
int IWDetach(void) {
    int rc = SMDetachFromArena(&IW_arena_ptr);
    g_attached = false;
    IW_imwin_ptr = nullptr;
    return rc;
}

// Returns 1 with the path in the buffer, or 0 with the buffer holding "" (a null buffer or zero
// size also gives 0). The directory is made if missing, and an existing one must pass the same
// checks.
int IWGetPrivateDirectory(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    std::string base;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        base = xdg;
    else
        base = imwin::home_directory();
    if (base.empty()) {
        std::fprintf(
            stderr, "IWGetPrivateDirectory: neither XDG_RUNTIME_DIR nor HOME names a directory.\n");
        return 0;
    }
    std::string path = base + "/.celestor_private";
    struct stat st;
    // lstat looks at the entry itself; stat would follow a symbolic link and the link test below
    // could never match.
    if (lstat(path.c_str(), &st) != 0) {
        // EEXIST is accepted because another process may have made the directory since the first
        // lstat. The second lstat fills st, so the checks judge what is really there.
        if (errno != ENOENT || (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) ||
            lstat(path.c_str(), &st) != 0) {
            std::fprintf(stderr, "IWGetPrivateDirectory: cannot make %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return 0;
        }
    }
    // The mode test rejects any group or other bit: 0750 & 077 leaves 050 and is refused, 0700
    // leaves 0 and passes.
    const char* problem = nullptr;
    if (S_ISLNK(st.st_mode))
        problem = "is a symbolic link";
    else if (!S_ISDIR(st.st_mode))
        problem = "is not a directory";
    else if (st.st_uid != geteuid())
        problem = "belongs to another user";
    else if (st.st_mode & 077)
        problem = "is open to other users (mode must be 0700)";
    if (problem) {
        std::fprintf(stderr, "IWGetPrivateDirectory: %s %s; refused.\n", path.c_str(), problem);
        return 0;
    }
    // The NUL needs room too: a path of 20 characters needs a size of 21. A longer path is
    // refused, never cut.
    if (path.size() >= size) {
        std::fprintf(stderr, "IWGetPrivateDirectory: %s does not fit in %zu bytes.\n", path.c_str(),
                     size);
        return 0;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

}  // extern "C"
