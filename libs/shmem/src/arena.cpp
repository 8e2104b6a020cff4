// Arena control: the control segment, the id file and the SM functions that
// create, attach, detach and remove a user's arena.

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "tbkshmem/login_name.hpp"

namespace tbk {
namespace {

ArenaControlSegment* g_ctl = nullptr;  // the control segment in this process
bool g_ctl_removed = false;            // marked for removal by this process's SMExit
int g_ctl_id = -1;
unsigned char g_code = 0;

const char* home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

// True while the process runs; one that has ended but is not yet reaped
// (a zombie) has ended too.
bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return true;
    char text[512];
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    return !(close && close[1] == ' ' && close[2] == 'Z');
}

std::string smGetIdFileName() {
    return "/tmp/" + tbk::login_name("USER") + ".tbk_shmid";
}

// Written through a temporary file and a rename, so a reader never sees a
// half-written id and a planted link is replaced, not followed.
bool smWriteCtlId(int id) {
    g_code = 0;
    std::string path = smGetIdFileName();
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        g_code = 2;
        return false;
    }
    std::string text = std::to_string(id) + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        g_code = 2;
        return false;
    }
    return true;
}

bool smGetCtlId(int* id) {
    g_code = 0;
    std::string path = smGetIdFileName();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        g_code = 2;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "smGetCtlId: %s is not a regular file; refused.\n", path.c_str());
        close(fd);
        g_code = 2;
        return false;
    }
    if (!owned_by_me(st.st_uid, "id file", path)) {
        close(fd);
        g_code = 2;
        return false;
    }
    char buf[32] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0 || std::sscanf(buf, "%d", id) != 1) {
        g_code = 2;
        return false;
    }
    g_ctl_id = *id;
    return true;
}

int smAllocateControl() {
    g_code = 0;
    if (g_ctl) return g_code;
    key_t key = HY_ftok2(home(), 70);
    int id = shmget(key, sizeof(ArenaControlSegment), IPC_CREAT | 0660);
    if (id < 0) {
        std::fprintf(stderr, "smAllocateControl: shmget failed\nError: %d %s\n\n", errno,
                     std::strerror(errno));
        g_code = 1;
        return g_code;
    }
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) == 0 &&
        !owned_by_me(ds.shm_perm.uid, "control segment", std::to_string(id))) {
        g_code = 1;
        return g_code;
    }
    g_ctl_id = id;
    smWriteCtlId(id);
    return g_code;
}

void at_process_end();

void adopt_control(ArenaControlSegment* ctl) {
    static bool hooked = false;
    if (!hooked) hooked = std::atexit(at_process_end) == 0;
    g_ctl = ctl;
    g_ctl_removed = false;
    set_heap_lock(reinterpret_cast<pthread_mutex_t*>(ctl->heapLock));
}

void drop_control() {
    if (g_ctl) shmdt(g_ctl);
    g_ctl = nullptr;
    g_ctl_removed = false;
    g_ctl_id = -1;
    set_heap_lock(nullptr);
}

// Removes a stale arena: control segment, id file, System V data segment.
void clean_stale() {
    SMExit(nullptr, 1);
    HY_destroy(nullptr);
}

// True while the control segment `id` is the session's: not yet removed
// (a stop marks it) and still named by the id file. A process that held an
// arena stopped and replaced by a new session's must leave the new one be.
bool is_current_arena(int id) {
    struct shmid_ds ds;
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & SHM_DEST)) return false;
    const int kept_id = g_ctl_id, kept_code = g_code;
    int named = -1;
    const bool read = smGetCtlId(&named);
    g_ctl_id = kept_id;
    g_code = kept_code;
    return read && named == id;
}

// A process that ends while it still holds a live arena: when it is the
// creator, or the creator has already gone, the arena is stale from now on
// and is removed at once (segments marked, id file and backing file gone)
// rather than left behind for the next attach to find.
void at_process_end() {
    if (!g_ctl || g_ctl_removed || !is_current_arena(g_ctl_id)) return;
    if (g_ctl->creator == getpid()) {
        SMExit(nullptr, 1);
        HY_destroy(nullptr);
    } else if (!process_alive(g_ctl->creator)) {
        int id = g_ctl_id;
        drop_control();
        g_ctl_id = id;
        clean_stale();
    }
}

// 0 attached; 1 failed (the code says why).
int smAttachControl(bool creating) {
    g_code = 0;
    int id = -1;
    if (!smGetCtlId(&id) || id < 0) return 1;
    if (!creating) {
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) != 0) {
            std::fprintf(stderr, "Failed to get shared memory information.\nError: %s",
                         std::strerror(errno));
            clean_stale();
            return 1;
        }
        if (!owned_by_me(ds.shm_perm.uid, "control segment", std::to_string(id))) {
            g_code = 1;
            return 1;
        }
        if (ds.shm_nattch == 0 || !process_alive(ds.shm_cpid)) {
            std::fprintf(stderr, "Existing shared memory segment appears invalid.\n");
            clean_stale();
            return 1;
        }
    }
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
        g_code = 1;
        return 1;
    }
    auto* ctl = static_cast<ArenaControlSegment*>(p);
    if (!creating && !process_alive(ctl->creator)) {
        shmdt(p);
        std::fprintf(stderr, "Existing shared memory segment appears invalid.\n");
        g_ctl_id = id;
        clean_stale();
        return 1;
    }
    g_ctl_id = id;
    adopt_control(ctl);
    return 0;
}

// Refuses while the user's arena is live; removes a stale one. True when
// creation may go on.
bool make_room_for_create() {
    key_t key = HY_ftok2(home(), 70);
    int id = shmget(key, 0, 0);
    if (id >= 0) {
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) == 0) {
            if (!owned_by_me(ds.shm_perm.uid, "control segment", std::to_string(id))) return false;
            if (ds.shm_nattch > 0 && process_alive(ds.shm_cpid)) {
                std::fprintf(stderr,
                             "SMCreateArena: the arena of this user is live (made by process %d); "
                             "stop it before creating another.\n",
                             static_cast<int>(ds.shm_cpid));
                return false;
            }
        }
        g_ctl_id = id;
        clean_stale();
    }
    // A data segment left without its control segment.
    int data = shmget(HY_ftok2(home(), 78), 0, 0);
    if (data >= 0) {
        struct shmid_ds ds;
        if (shmctl(data, IPC_STAT, &ds) == 0) {
            if (!owned_by_me(ds.shm_perm.uid, "data segment", std::to_string(data))) return false;
            shmctl(data, IPC_RMID, nullptr);
        }
    }
    return true;
}

}  // namespace
}  // namespace tbk

using namespace tbk;

extern "C" {

int SMCreateArena(ArenaHandle* handle, size_t heap_bytes, const char* backing_path) {
    if (!handle) return 1;
    g_code = 0;
    if (g_ctl && !g_ctl_removed) {
        handle->address = nullptr;
        return 1;
    }
    if (g_ctl) drop_control();  // the previous arena of this process has ended
    int saved = errno;
    if (!make_room_for_create()) {
        handle->address = nullptr;
        return 1;
    }
    unlink(smGetIdFileName().c_str());
    if (int code = smAllocateControl(); code != 0) {
        handle->address = nullptr;
        return code;
    }
    if (smAttachControl(true) != 0) {
        handle->address = nullptr;
        return 1;
    }
    ArenaControlSegment* ctl = g_ctl;
    std::memset(ctl->backingPath, 0, sizeof ctl->backingPath);
    if (backing_path) std::strncpy(ctl->backingPath, backing_path, sizeof ctl->backingPath - 1);
    ctl->heapBytes = heap_bytes;
    ctl->creator = getpid();
    ctl->syncFlag = 1;
    ctl->dataAddress = 0;
    init_heap_lock(reinterpret_cast<pthread_mutex_t*>(ctl->heapLock));
    errno = saved;

    errno = 0;
    void* p = HY_create(ctl->backingPath, heap_bytes);
    int err = errno;
    ctl->dataAddress = reinterpret_cast<uint64_t>(p);
    handle->address = p;
    if (!p || err != 0) {
        errno = err;
        std::perror("SMCreateArena() -- mm_create()");
    }
    return 0;
}

int SMAttachToArena(ArenaHandle* handle) {
    if (!handle) return 3;
    handle->address = nullptr;
    if (g_ctl) shmdt(g_ctl);
    g_ctl = nullptr;
    g_ctl_id = -1;
    set_heap_lock(nullptr);
    if (smAttachControl(false) != 0) return 3;

    void* want = requested_address();
    if (!g_ctl->dataAddress) {
        std::fprintf(stderr, "SMAttachToArena: the arena has no data segment.\n");
        drop_control();
        return 3;
    }
    if (reinterpret_cast<uint64_t>(want) != g_ctl->dataAddress) {
        if (want)
            std::fprintf(stderr,
                         "SMAttachToArena: the arena lies at %p, but this process would map it at "
                         "%p. Check environment variable CT_SHMSTADDR.\n",
                         reinterpret_cast<void*>(g_ctl->dataAddress), want);
        drop_control();
        return 3;
    }
    errno = 0;
    void* p = HY_attach(g_ctl->backingPath, g_ctl->heapBytes);
    handle->address = p;
    if (!p) {
        int err = errno;
        drop_control();
        errno = err;
        return 3;
    }
    return 0;
}

int SMDetachFromArena(ArenaHandle* handle) {
    g_code = 0;
    // The last users of an arena whose creator has gone remove it.
    const bool stale = g_ctl && !g_ctl_removed && g_ctl->creator != getpid() &&
                       !process_alive(g_ctl->creator) && is_current_arena(g_ctl_id);
    const int id = g_ctl_id;
    drop_control();
    if (stale) {
        g_ctl_id = id;
        clean_stale();
    }
    if (handle && handle->address) {
        HY_detach(handle->address);
        handle->address = nullptr;
    }
    return 0;
}

void SMExit(ArenaHandle* handle, int remove_backing_file) {
    g_code = 0;
    if (!g_ctl && g_ctl_id < 0) return;  // this process holds nothing
    if (g_ctl && g_ctl->creator != getpid()) {
        g_code = 4;
        return;
    }
    if (handle) SMDestroyArena(handle);
    if (g_ctl && remove_backing_file && g_ctl->backingPath[0]) unlink(g_ctl->backingPath);
    if (g_ctl_id >= 0 && shmctl(g_ctl_id, IPC_RMID, nullptr) != 0 && errno != EINVAL &&
        errno != EIDRM)
        std::fprintf(stderr, "SMExit: Error removing control shared memory: %s",
                     std::strerror(errno));
    unlink(smGetIdFileName().c_str());
    if (g_ctl)
        g_ctl_removed = true;
    else
        g_ctl_id = -1;
}

int SMDestroyArena(ArenaHandle* handle) {
    g_code = 0;
    if (!handle || !handle->address || !g_ctl) return 0;
    if (g_ctl->creator != getpid()) {
        g_code = 4;
        return 4;
    }
    HY_destroy(handle->address);
    if (shmctl(g_ctl_id, IPC_RMID, nullptr) != 0)
        std::fprintf(stderr, "SMDestroyArena: Error removing control shared memory: %s",
                     std::strerror(errno));
    return 0;
}

int SMResetError(void) {
    int code = g_code;
    g_code = 0;
    return code;
}

void SMPutInfo(ArenaHandle* handle, void* block) {
    if (!handle) return;
    HY_put_info(handle->address, block);
}

void* SMGetInfo(ArenaHandle* handle) {
    if (!handle) return nullptr;
    return HY_get_info(handle->address);
}

unsigned char SMSetSyncState(unsigned char state) {
    if (!g_ctl) return state;
    volatile unsigned char* flag = &g_ctl->syncFlag;
    if (state != 1) {
        while (*flag == 0) {
            std::fputs("=", stdout);
            std::fflush(stdout);
            usleep(100);
        }
    }
    *flag = state;
    return state;
}

unsigned char SMGetSyncState(void) {
    if (!g_ctl) return 0;
    return *static_cast<volatile unsigned char*>(&g_ctl->syncFlag);
}

void SMGetRLimit(uint64_t* current, uint64_t* maximum) {
    struct rlimit rl = {};
    getrlimit(RLIMIT_AS, &rl);
    if (current) *current = rl.rlim_cur;
    if (maximum) *maximum = rl.rlim_max;
}

int SMSetRLimit(uint64_t current, uint64_t maximum) {
    struct rlimit rl = {current, maximum};
    return setrlimit(RLIMIT_AS, &rl);
}

const char* SMGetMethod(void) {
    return "TBK Hideaway manager";
}

long long SMGetSpaceFree(const char* directory) {
    struct statfs fs;
    if (!directory || statfs(directory, &fs) != 0) {
        std::perror("statfs");
        return -1;
    }
    return static_cast<long long>(fs.f_bfree) * static_cast<long long>(fs.f_bsize);
}

}  // extern "C"
