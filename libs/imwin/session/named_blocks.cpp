// Anonymous session blocks and the named-block list with its guard, the
// ConfigProtectionSemaphore (a POSIX named semaphore of the user).

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tbkshmem/login_name.hpp"

#include "imwin/session.h"
#include "imwin/session_core.h"
#include "internal.hpp"

namespace imwin::detail {
namespace {

// Per-process state. g_trace leaves -1 once and then stays 0 or 1, g_sem is null until
// open_semaphore succeeds, and g_sem_name keeps the name it was opened under so that
// IWConfigRemoveSemaphore unlinks that same one.
int g_trace = -1;  // undecided
sem_t* g_sem = nullptr;
std::string g_sem_name;

// Processes for which tbk::login_name returns the same text share one guard. The leading slash is
// the portable form of a name for sem_open.
std::string semaphore_name() {
    return "/IWConfigSem_" + tbk::login_name("LOGNAME");
}

// Tries a plain open first and creates only when that fails, then checks the owner. g_sem is set
// at the very end, so a refused or failed attempt leaves it null and the next config_lock tries
// again from the start.
bool open_semaphore() {
    if (g_sem) return true;
    std::string name = semaphore_name();
    sem_t* sem = sem_open(name.c_str(), 0);
    if (sem != SEM_FAILED) {
        if (shm_trace()) std::fprintf(stderr, "Attached to Config Protection Semaphore\n");
    } else {
        if (shm_trace()) std::fprintf(stderr, "Creating Config Protection Semaphore\n");
        // The initial value 1 admits one holder at a time. Without O_EXCL, a semaphore that
        // another process made since the first sem_open is simply opened, and the mode and value
        // given here are then ignored.
        sem = sem_open(name.c_str(), O_CREAT, 0644, 1);
        if (sem == SEM_FAILED) {
            std::fprintf(stderr, "Failed to create Config Protection Semaphore:\n%s\n",
                         std::strerror(errno));
            return false;
        }
    }
    // Glibc keeps named semaphores as files in /dev/shm: refuse one that
    // another user planted under our name.
    struct stat st;
    // substr(1) drops the slash: "/IWConfigSem_x" is looked for as "/dev/shm/sem.IWConfigSem_x".
    std::string file = "/dev/shm/sem." + name.substr(1);
    if (stat(file.c_str(), &st) == 0 && st.st_uid != geteuid()) {
        std::fprintf(stderr,
                     "Config Protection Semaphore %s belongs to user %d, not to this user (%d); "
                     "refused.\n",
                     name.c_str(), static_cast<int>(st.st_uid), static_cast<int>(geteuid()));
        sem_close(sem);
        return false;
    }
    g_sem = sem;
    g_sem_name = name;
    return true;
}

// Tells whether a whole NamedBlock starting at p lies inside the mapped segment, so a list walk
// can test a link before reading through it. The last address accepted is totalBytes -
// sizeof(NamedBlock) past the start. With no segment mapped the answer is false.
bool in_segment(const void* p) {
    auto* seg = static_cast<const char*>(IW_arena_ptr.address);
    if (!seg) return false;
    auto* header = static_cast<const ArenaSegmentHeader*>(IW_arena_ptr.address);
    auto* c = static_cast<const char*>(p);
    return c >= seg && c + sizeof(NamedBlock) <= seg + header->totalBytes;
}

}  // namespace

bool shm_trace() {
    if (g_trace < 0) g_trace = std::getenv("DEBUG_SHM") ? 1 : 0;
    return g_trace == 1;
}

// The guard is not recursive: a process that takes it again while holding it waits out the 5 s and
// fails. Code that runs under a ConfigHold must therefore use find_named, alloc_named and
// free_named, not the exported calls that lock for themselves.
bool config_lock(const char* who) {
    if (!open_semaphore()) return false;
    struct timespec deadline;
    // sem_timedwait wants an absolute CLOCK_REALTIME time. It is worked out once, before the loop,
    // so retries after a signal (EINTR) do not lengthen the wait.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    int rc;
    while ((rc = sem_timedwait(g_sem, &deadline)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        std::fprintf(stderr, "%s: Config Protection Semaphore could not be acquired:\n%s\n", who,
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Call it once for each successful config_lock. An extra post would raise the value to 2 and let
// two processes into the list together.
void config_unlock() {
    if (g_sem) sem_post(g_sem);
}

// Walks from the head and returns the data of the first match. New nodes go to the tail, so of two
// blocks with one name the older is found. Unnamed nodes are passed over, and a link that leads
// outside the segment ends the search with null.
void* find_named(const char* name) {
    if (!IW_imwin_ptr || !name) return nullptr;
    for (NamedBlock* n = IW_imwin_ptr->namedBlockHead; n; n = n->next) {
        if (!in_segment(n)) {
            std::fprintf(stderr, "------------------ IWRtNamedSHMAdd: Found bad block pointer!\n");
            return nullptr;
        }
        if (n->name && std::strcmp(n->name, name) == 0) return n->data;
    }
    return nullptr;
}

// Makes the data block, its node and the copy of the name before it touches the list, so running
// out of memory leaves the list as it was. It does not look for an existing block of the same
// name; a caller that wants to replace one frees it first, as IWSetConfig does.
void* alloc_named(int count, size_t size, const char* name) {
    if (!IW_imwin_ptr) return nullptr;
    void* data = IWAlcSHM(count, size);
    if (!data) return nullptr;
    auto* node = static_cast<NamedBlock*>(SMCalloc(&IW_arena_ptr, 1, sizeof(NamedBlock)));
    char* copy = nullptr;
    // A null name is allowed: the node is listed with name null and can be reached by its data
    // address but not by find_named.
    if (node && name) {
        copy = static_cast<char*>(SMMalloc(&IW_arena_ptr, std::strlen(name) + 1));
        if (copy) std::strcpy(copy, name);
    }
    if (!node || (name && !copy)) {  // give back what was taken
        SMFree(&IW_arena_ptr, node);
        IWFreeSHM(data);
        return nullptr;
    }
    node->previous = nullptr;
    node->next = nullptr;
    node->freed = 0;
    node->data = data;
    node->size = static_cast<int32_t>(static_cast<size_t>(count) * size);
    node->name = copy;

    SessionControlBlock* scb = IW_imwin_ptr;
    if (shm_trace())
        std::fprintf(stderr, "Before adding blocks, num blocks = %d\n", scb->namedBlockCount);
    int position = 0;
    if (scb->namedBlockCount == 0 && !scb->namedBlockHead) {
        scb->namedBlockHead = node;
        scb->namedBlockCount = 1;
    } else if (!scb->namedBlockHead) {
        std::fprintf(stderr, "AddToSharedMemNamedList: Failed to put block in named list\n");
        return data;
    } else {
        NamedBlock* last = scb->namedBlockHead;
        // Positions count from 0, like the index in free_named. With two blocks listed, last ends
        // on the second, position is 2 and the new node becomes the third.
        position = 1;
        while (last->next) {
            last = last->next;
            ++position;
        }
        last->next = node;
        node->previous = last;
        ++scb->namedBlockCount;
    }
    if (shm_trace())
        std::fprintf(stderr, "Added block %s at position %d, new num blocks %d\n",
                     name ? name : "(NONE)", position, scb->namedBlockCount);
    return data;
}

// Finds the node by its data address, unlinks it, and then frees the name, the node and the data.
// The loop tests each node with in_segment before reading it, and the test is repeated after the
// loop because a bad link also ends it.
void free_named(void* data) {
    if (shm_trace())
        std::fprintf(stderr, "DeleteFromSharedMemNamedList: Removing a block from Named SHM list");
    SessionControlBlock* scb = IW_imwin_ptr;
    int index = 0;
    NamedBlock* n = scb ? scb->namedBlockHead : nullptr;
    for (; n && in_segment(n) && n->data != data; n = n->next) ++index;
    if (n && in_segment(n)) {
        if (n->previous) n->previous->next = n->next;
        if (n->next) n->next->previous = n->previous;
        // The head has no previous node to relink, so the list's own pointer has to move on; for a
        // sole block it becomes null while the count drops to 0, which alloc_named takes as an
        // empty list.
        if (scb->namedBlockHead == n) scb->namedBlockHead = n->next;
        --scb->namedBlockCount;
        if (shm_trace()) {
            std::fprintf(stderr, "Deleted block %d, named %s. New num blocks %d\n", index,
                         n->name ? n->name : "(NONE)", scb->namedBlockCount);
            std::fprintf(stderr, "Now freeing it's shared memory parts name %p and block %p\n",
                         static_cast<void*>(n->name), static_cast<void*>(n));
        }
        SMFree(&IW_arena_ptr, n->name);
        SMFree(&IW_arena_ptr, n);
    } else if (shm_trace()) {
        std::fprintf(stderr, "FAILED TO FIND block pointed to by %p to delete\n", data);
    }
    // Runs whether or not a node was found, so data that never got into the list is given back
    // too.
    IWFreeSHM(data);
}

}  // namespace imwin::detail

using namespace imwin::detail;

extern "C" {

// A zero size or a count below 1 gives null without the "Not enough SHM" message, which is kept
// for a failed allocation.
void* IWAlcSHM(int count, size_t size) {
    if (!imwin::attached()) return nullptr;
    if (shm_trace())
        std::fprintf(stderr, "IWAlcSHM: Allocating %d of %ld. Arena pointer is %p\n", count,
                     static_cast<long>(size), IW_arena_ptr.address);
    void* p = nullptr;
    if (size != 0 && count > 0) {
        p = SMCalloc(&IW_arena_ptr, count, size);
        if (!p) {
            std::printf("SMCalloc failed: Not enough SHM %d %ld!!!\n", count,
                        static_cast<long>(size));
            std::fflush(stdout);
            return nullptr;
        }
    }
    if (shm_trace()) std::fprintf(stderr, "IWAlcSHM: Pointer is %p\n", p);
    return p;
}

// Frees the data alone and leaves the named list untouched; blocks that have a node go through
// IWFreeNamedSHM.
void IWFreeSHM(void* block) {
    if (shm_trace()) {
        std::fprintf(stderr, "IWFreeSHM: Arena pointer is %p\n", IW_arena_ptr.address);
        std::fprintf(stderr, "IWFreeSHM: Freeing %p\n", block);
    }
    if (block) SMFree(&IW_arena_ptr, block);
}

// Zero bytes returns null and does not free the block. No node is updated, so this is for blocks
// from IWAlcSHM, not for listed ones.
void* IWRealcSHM(void* block, size_t bytes) {
    if (!imwin::attached()) return nullptr;
    if (shm_trace())
        std::fprintf(stderr, "IWRealcSHM: Re-Allocating %ld from %p\n", static_cast<long>(bytes),
                     block);
    if (bytes == 0) return nullptr;
    if (bytes > 0x7fffffffu) return nullptr;  // the count is 32-bit
    void* p = SMRecalloc(&IW_arena_ptr, block, 1, bytes);
    if (!p) {
        std::printf("SMRecalloc failed: Not enough SHM %p %ld!!!\n", block,
                    static_cast<long>(bytes));
        std::fflush(stdout);
        return nullptr;
    }
    if (shm_trace()) std::fprintf(stderr, "IWRealcSHM: Pointer is %p\n", p);
    return p;
}

void* IWAlcNamedSHM(int count, size_t size, const char* name) {
    if (!imwin::attached()) return nullptr;
    if (shm_trace())
        std::fprintf(stderr, "IWAlcNamedSHM: Proc %d Allocating %d of %ld for %s\n", getpid(),
                     count, static_cast<long>(size), name ? name : "(NONE)");
    ConfigHold hold("IWAlcNamedSHM");
    if (!hold.held()) return nullptr;
    void* p = alloc_named(count, size, name);
    if (p && shm_trace())
        std::fprintf(stderr, "IWAlcNamedSHM: Pointer is %p for %s\n", p, name ? name : "(NONE)");
    return p;
}

// The guard covers the search and is released on return. The result points into shared memory and
// is not a copy, so it holds good only until some process frees that block.
void* IWRtNamedSHMAdd(const char* name) {
    if (!imwin::attached() || !name) return nullptr;
    if (shm_trace()) {
        std::fprintf(stderr, "IWRtNamedSHMAdd: Arena pointer is %p\n", IW_arena_ptr.address);
        std::fprintf(stderr, "IWRtNamedSHMAdd: Proc %d Finding SHM block named: %s...\n", getpid(),
                     name);
    }
    ConfigHold hold("IWRtNamedSHMAdd");
    if (!hold.held()) return nullptr;
    void* p = find_named(name);
    if (shm_trace()) {
        if (p)
            std::fprintf(stderr, "IWRtNamedSHMAdd: Process %d found config variable at %p\n",
                         getpid(), p);
        else
            std::fprintf(stderr, "IWRtNamedSHMAdd: Process %d did NOT find config variable\n",
                         getpid());
    }
    return p;
}

void IWFreeNamedSHM(void* block) {
    if (shm_trace())
        std::fprintf(stderr, "IWFreeNamedSHM: Proc %d Freeing memory at ptr %p\n", getpid(), block);
    if (!imwin::attached() || !block) return;
    ConfigHold hold("IWFreeNamedSHM");
    if (!hold.held()) return;
    free_named(block);
}

// Unlinking removes the name, yet processes that have the semaphore open keep using it, while the
// next open_semaphore elsewhere makes a new one. Call it when no other process still needs the
// guard. It does nothing in a process that never opened the semaphore.
void IWConfigRemoveSemaphore(void) {
    if (!g_sem) return;
    if (shm_trace()) std::fprintf(stderr, "Removing Config Protection Semaphore\n");
    sem_unlink(g_sem_name.c_str());
    sem_close(g_sem);
    g_sem = nullptr;
}

// Walks the list without taking the guard. Blocks are numbered from 0, so an intact list of three
// prints 0, 1 and 2, then a count of 3; a difference shows a broken link.
void IKDumpAllSHMBlocks(void) {
    if (!IW_imwin_ptr) return;
    int i = 0;
    for (NamedBlock* n = IW_imwin_ptr->namedBlockHead; n && in_segment(n); n = n->next, ++i)
        std::printf(
            "SHM Block "
            "%d\nprev:\t\t%p\nnext:\t\t%p\nsize:\t\t%d\nfreed:\t\t%d\naddr:\t\t%p\nname:\t\t%s\n",
            i, static_cast<void*>(n->previous), static_cast<void*>(n->next), n->size, n->freed,
            n->data, n->name ? n->name : "(null)");
    std::printf("number of blocks should have been %d\n", IW_imwin_ptr->namedBlockCount);
    std::fflush(stdout);
}

}  // extern "C"
