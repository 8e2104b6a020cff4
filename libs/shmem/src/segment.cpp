// The data segment: made, mapped, unmapped and removed, always at the one
// attach address of the session, as a System V segment or a file map.

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace tbk {

// Maps the session's data segment into this process at the address requested_address gives, as a
// file map when a path is passed and as a System V segment otherwise. HY_create and HY_attach
// share map_segment; the first then writes the header and a fresh allocator state, the second
// takes over what the segment holds. On success both point GBLdl_p at the state behind the header.
// HY_detach and HY_destroy work from seg, the record of what is mapped and what there is to
// remove. With a backing file, HY_destroy has to run before HY_detach, which forgets the path.
ArenaHeapState* GBLdl_p = nullptr;

namespace {

enum class Mapping { none, sysv, file };

// file_mode, path and shmid tell HY_destroy what to remove; the other fields describe the mapping.
// The two groups end separately: HY_destroy clears only the first, because a removed segment or
// unlinked file stays usable here until it is unmapped.
struct SegmentState {
    bool file_mode = false;           // this process created or attached in file mode
    std::string path;                 // the backing file (file mode)
    int shmid = -1;                   // System V id of the data segment, -1 unknown
    Mapping mapping = Mapping::none;  // how `mapped` is mapped
    char* mapped = nullptr;           // the data segment in this process
    size_t mapped_len = 0;
    int mapped_shmid = -1;  // System V id of `mapped`
    dev_t dev = 0;          // identity of the mapped backing file
    ino_t ino = 0;
};

SegmentState seg;
bool g_trace = false;

// Only the presence of DEBUG_HY counts, so DEBUG_HY=0 turns the trace on as well. It is read again
// on every create and attach.
void read_environment() {
    g_trace = std::getenv("DEBUG_HY") != nullptr;
}

const char* home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

void print_address_hint(const char* who, const char* what, int err, const std::string& object,
                        void* want) {
    std::printf("%s:  %s failed: errno %d %s\n", who, what, err, std::strerror(err));
    std::printf("            %s, arena_addr = %p, SHM_RND\n", object.c_str(), want);
    std::printf("Check environment variable CT_SHMSTADDR.  You may need to set it or\n");
    std::printf("increase the setting to a higher address.\n");
    std::fflush(stdout);
}

// Drops this process's old mapping of a data segment at the attach address
// (one of an arena that has since been removed).
void unmap_previous() {
    if (seg.mapping == Mapping::file) munmap(seg.mapped, seg.mapped_len);
    if (seg.mapping == Mapping::sysv) shmdt(seg.mapped);
    // Compares addresses without reading through them, so it can follow the unmapping. A GBLdl_p
    // that points into some other segment is kept.
    if (GBLdl_p && reinterpret_cast<char*>(GBLdl_p) == seg.mapped + TBK_HEADER_BYTES)
        GBLdl_p = nullptr;
    seg.mapping = Mapping::none;
    seg.mapped = nullptr;
    seg.mapped_len = 0;
}

void remember_mapping(Mapping kind, void* at, size_t len) {
    seg.mapping = kind;
    seg.mapped = static_cast<char*>(at);
    seg.mapped_len = len;
}

// Opens the backing file without following a link and checks that it is a
// regular file of this user. -1 after a message.
int open_backing_file(const char* who, const char* path, bool create, struct stat* st) {
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = open(path, flags, 0600);
    if (fd < 0) {
        std::printf("Couldn't open file for mmap: %s\n", std::strerror(errno));
        std::fflush(stdout);
        return -1;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        std::fprintf(stderr, "%s: %s is not a regular file; refused.\n", who, path);
        close(fd);
        return -1;
    }
    if (!owned_by_me(st->st_uid, "backing file", path)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Maps the file exactly at `want`; never elsewhere.
void* map_file_at(void* want, size_t len, int fd) {
    void* p = mmap(want, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    if (p != want) {  // a kernel that ignores MAP_FIXED_NOREPLACE
        munmap(p, len);
        // Set after munmap, so that the caller reports this errno and not one left by the cleanup.
        errno = EEXIST;
        return nullptr;
    }
    return p;
}

bool sysv_owner_ok(int id) {
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) return true;  // reported by the next call
    return owned_by_me(ds.shm_perm.uid, "data segment", std::to_string(id));
}

// Maps the data segment (create or attach); NULL after a message.
char* map_segment(const char* who, const char* path, size_t heap_bytes, bool create) {
    read_environment();
    // Resolved first, so a malformed CT_SHMSTADDR ends the call before a file or segment has been
    // created.
    void* want = requested_address();
    if (!want) return nullptr;
    const size_t total = heap_bytes + TBK_HEAP_OFFSET;

    if (path && *path) {
        if (g_trace)
            std::printf(create ? "HY_create: Opening file %s as mmap region of %ld bytes\n"
                               : "HY_attach: Attaching to file %s as mmap region of %ld bytes\n",
                        path, static_cast<long>(total));
        struct stat st;
        int fd = open_backing_file(who, path, create, &st);
        if (fd < 0) return nullptr;
        // O_CREAT also opens a file that exists already; this cuts or extends it to the exact
        // size, and bytes added by extending read as zero.
        if (create && ftruncate(fd, static_cast<off_t>(total)) != 0) {
            std::fprintf(stderr, "%s: cannot size %s to %ld bytes: %s\n", who, path,
                         static_cast<long>(total), std::strerror(errno));
            close(fd);
            return nullptr;
        }
        // Mapping a file that is too short would succeed, but touching a page past its end raises
        // SIGBUS, so the size is checked up front.
        if (!create && static_cast<size_t>(st.st_size) < total) {
            std::fprintf(stderr, "%s: %s holds %ld bytes, the arena needs %ld\n", who, path,
                         static_cast<long>(st.st_size), static_cast<long>(total));
            close(fd);
            return nullptr;
        }
        if (seg.mapped == want) {
            // Device and inode identify the file, so one deleted and made again under the same
            // path does not pass for the mapped one. A create never takes this shortcut and always
            // maps afresh.
            if (!create && seg.mapping == Mapping::file && seg.dev == st.st_dev &&
                seg.ino == st.st_ino) {
                close(fd);  // already mapped here (a forked child): use it
                seg.file_mode = true;
                seg.path = path;
                return seg.mapped;
            }
            // The old mapping has to go first, since MAP_FIXED_NOREPLACE fails on an occupied
            // range.
            unmap_previous();
        }
        void* p = map_file_at(want, total, fd);
        // Saved before close, which may change errno. The descriptor is not needed any longer, as
        // the mapping keeps its own reference to the file.
        int err = errno;
        close(fd);
        if (!p) {
            print_address_hint(who, "mmap", err, std::string("file = ") + path, want);
            return nullptr;
        }
        remember_mapping(Mapping::file, p, total);
        seg.dev = st.st_dev;
        seg.ino = st.st_ino;
        seg.file_mode = true;
        seg.path = path;
        seg.shmid = -1;
        return static_cast<char*>(p);
    }

    if (g_trace)
        std::printf(create ? "HY_create: Creating shared memory of %ld bytes\n"
                           : "HY_attach: Attaching shared memory region of %ld bytes\n",
                    static_cast<long>(total));
    key_t key = HY_ftok2(home(), 78);
    if (g_trace) std::printf(create ? "HY_create: Key is 0x%x\n" : "HY_attach: Key is 0x%x\n", key);
    // Without IPC_EXCL a create also accepts an existing segment under this key. One smaller than
    // total makes shmget fail with EINVAL.
    int id = shmget(key, total, (create ? IPC_CREAT : 0) | 0600);
    if (id < 0) {
        std::printf("shmget failed: errno %d %s\n", errno, std::strerror(errno));
        std::fflush(stdout);
        return nullptr;
    }
    if (!sysv_owner_ok(id)) return nullptr;
    seg.shmid = id;
    if (seg.mapped == want) {
        // The same segment is mapped here already (a forked child): use it.
        if (!create && seg.mapping == Mapping::sysv && seg.mapped_shmid == id) return seg.mapped;
        unmap_previous();
    }
    // SHM_RND lets the kernel round the address down to a multiple of SHMLBA, so the code below
    // records the address returned, not the one asked for.
    void* p = shmat(id, want, SHM_RND);
    if (p == reinterpret_cast<void*>(-1)) {
        int err = errno;
        print_address_hint(who, "shmat", err, "giShmId = " + std::to_string(id), want);
        return nullptr;
    }
    remember_mapping(Mapping::sysv, p, total);
    seg.mapped_shmid = id;
    seg.file_mode = false;
    seg.path.clear();
    return static_cast<char*>(p);
}

}  // namespace

bool trace_on() {
    return g_trace;
}

// Reads the text as hexadecimal with or without a 0x prefix: 10000000 and 0x10000000 give the same
// address. Unset or empty means the default. Zero is refused with the malformed values, because a
// null address would let the kernel choose the place.
void* requested_address() {
    const char* text = std::getenv("CT_SHMSTADDR");
    if (!text || !*text) return reinterpret_cast<void*>(TBK_DEFAULT_ATTACH_ADDRESS);
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so an older
    // error would otherwise reject a good value.
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 16);
    if (errno != 0 || end == text || *end != '\0' || value == 0) {
        std::fprintf(stderr, "CT_SHMSTADDR: \"%s\" is not a hexadecimal address.\n", text);
        return nullptr;
    }
    return reinterpret_cast<void*>(value);
}

// The test is on the effective user id, and root gets no exemption.
bool owned_by_me(uid_t owner, const char* what, const std::string& name) {
    if (owner == geteuid()) return true;
    std::fprintf(stderr, "tbkshmem: %s %s belongs to user %d, not to this user (%d); refused.\n",
                 what, name.c_str(), static_cast<int>(owner), static_cast<int>(geteuid()));
    return false;
}

}  // namespace tbk

using namespace tbk;

extern "C" {

// Derives the key from the user id and id alone, so HOME does not affect it. User 1000 gets 1000 *
// 1000 + 70 = 1000070 for the control segment and 1000078 for the data segment.
key_t HY_ftok2(const char* /*path*/, int id) {
    uint32_t uid = static_cast<uint32_t>(getuid());
    // CT_IPC_UID replaces the user id only when the whole text is a decimal number; otherwise the
    // real user id stays.
    if (const char* seam = std::getenv("CT_IPC_UID"); seam && *seam) {
        char* end = nullptr;
        unsigned long v = std::strtoul(seam, &end, 10);
        if (end != seam && *end == '\0') uid = static_cast<uint32_t>(v);
    }
    // The multiplier drops until the 32-bit sum is not negative as a key_t. User 3000000 with id
    // 78 gives 3000000078 at 1000, which is too large, and the first fit is 715 with 2145000078.
    for (uint32_t mult = 1000; mult > 0; --mult) {
        uint32_t sum = uid * mult + static_cast<uint32_t>(id);
        if (static_cast<int32_t>(sum) >= 0) return static_cast<key_t>(sum);
    }
    return static_cast<key_t>(id);
}

void* HY_create(const char* path, size_t heap_bytes) {
    char* p = map_segment("HY_create", path, heap_bytes, true);
    if (!p) return nullptr;
    auto* header = reinterpret_cast<ArenaSegmentHeader*>(p);
    header->totalBytes = heap_bytes + TBK_HEAP_OFFSET;
    header->heapBytes = heap_bytes;
    header->heapOffset = TBK_HEAP_OFFSET;
    header->headerBytes = TBK_HEADER_BYTES;
    GBLdl_p = reinterpret_cast<ArenaHeapState*>(p + TBK_HEADER_BYTES);
    init_heap_state(GBLdl_p, p, heap_bytes);
    if (g_trace)
        std::fprintf(stderr, "HY_create: GBLdl_p %p,  cuSHMbrk %p\n", static_cast<void*>(GBLdl_p),
                     reinterpret_cast<void*>(GBLdl_p->curSHMbrk));
    return p;
}

// Writes nothing to the segment. heap_bytes must be the creator's value, which SMAttachToArena
// takes from the control segment.
void* HY_attach(const char* path, size_t heap_bytes) {
    char* p = map_segment("HY_attach", path, heap_bytes, false);
    if (!p) return nullptr;
    GBLdl_p = reinterpret_cast<ArenaHeapState*>(p + TBK_HEADER_BYTES);
    return p;
}

int HY_detach(void* segment) {
    if (!segment) return -1;
    int rc;
    // The recorded length serves for the file map known to seg. For another segment, while seg
    // describes a file map, the length comes from that segment's own header, read before the
    // unmapping.
    if (seg.mapped == segment && seg.mapping == Mapping::file)
        rc = munmap(segment, seg.mapped_len);
    else if (seg.mapped == segment || seg.mapping != Mapping::file)
        rc = shmdt(segment);
    else
        rc = munmap(segment, reinterpret_cast<ArenaSegmentHeader*>(segment)->totalBytes);
    if (GBLdl_p &&
        reinterpret_cast<char*>(GBLdl_p) == static_cast<char*>(segment) + TBK_HEADER_BYTES)
        GBLdl_p = nullptr;
    if (seg.mapped == segment) {
        seg.mapping = Mapping::none;
        seg.mapped = nullptr;
        seg.mapped_len = 0;
    }
    seg.file_mode = false;
    seg.path.clear();
    seg.shmid = -1;
    return rc;
}

// Removes the name or marks the segment, but leaves this process's mapping alone. A marked System
// V segment goes away when its last user detaches.
int HY_destroy(void* /*segment*/) {
    if (seg.file_mode) {
        if (!seg.path.empty()) unlink(seg.path.c_str());
        seg.path.clear();
        seg.file_mode = false;
        return 0;
    }
    if (seg.shmid < 0) {
        // With no id remembered, the segment is looked up by key. The size only has to be no
        // larger than the existing segment's, and without IPC_CREAT nothing is made.
        int id = shmget(HY_ftok2(home(), 78), 100, 0600);
        if (id < 0) {
            std::fprintf(stderr, "Attempt to get shared memory ID failed.\nError %s",
                         std::strerror(errno));
            return -1;
        }
        if (!sysv_owner_ok(id)) return -1;
        seg.shmid = id;
    }
    int rc = shmctl(seg.shmid, IPC_RMID, nullptr);
    if (rc != 0)
        std::fprintf(stderr, "HY_destroy: shmctl failed with message:\n%s", std::strerror(errno));
    seg.shmid = -1;
    return rc;
}

// Stores the block as a distance from the segment start: a block at segment + 4096 is kept as
// 4096.
void HY_put_info(void* segment, void* block) {
    if (!segment) return;
    reinterpret_cast<ArenaSegmentHeader*>(segment)->rootOffset =
        static_cast<uint64_t>(static_cast<char*>(block) - static_cast<char*>(segment));
}

// A stored offset of 0 yields the segment's own address, not null.
void* HY_get_info(void* segment) {
    if (!segment) return nullptr;
    return static_cast<char*>(segment) + reinterpret_cast<ArenaSegmentHeader*>(segment)->rootOffset;
}

}  // extern "C"
