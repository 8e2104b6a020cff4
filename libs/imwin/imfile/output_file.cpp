// Temporary-then-rename output files with exclusive, unpredictable names.
#include "imwin/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace imwin {

namespace {

// Room left in a file name for "." before and ".part-XXXXXX" after the base.
constexpr size_t kLongestBase = 240;
constexpr char kPartTag[] = "part-";
constexpr size_t kRandomCharacters = 6;

struct Split {
    std::string folder;  // "" or ending in '/'
    std::string base;    // cut to kLongestBase
};

Split split(const std::string& destination) {
    const size_t slash = destination.rfind('/');
    Split s;
    s.folder = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
    s.base = slash == std::string::npos ? destination : destination.substr(slash + 1);
    if (s.base.size() > kLongestBase) s.base.resize(kLongestBase);
    return s;
}

bool make_beside(const std::string& destination, const char* tag, std::string& temporary,
                 int* descriptor) {
    const Split s = split(destination);
    std::string name = s.folder + "." + s.base + "." + tag + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    if (descriptor)
        *descriptor = fd;
    else
        ::close(fd);
    temporary = name;
    return true;
}

// The uncommitted temporaries, for removal from a signal handler: a slot's
// path is written before it is marked used, and only unlink reads it.
constexpr int kPendingSlots = 64;
struct PendingSlot {
    std::atomic<int> state{0};  // 0 free, 1 claimed, 2 holds a path
    char path[PATH_MAX + 1];
};
PendingSlot g_pending[kPendingSlots];

int claim_slot(const std::string& path) {
    if (path.size() > PATH_MAX) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = 0;
        if (!g_pending[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
        g_pending[i].state.store(2, std::memory_order_release);
        return i;
    }
    return -1;
}

void free_slot(int slot) {
    if (slot >= 0) g_pending[slot].state.store(0, std::memory_order_release);
}

bool is_random_tail(const char* tail) {
    size_t n = 0;
    for (; tail[n]; ++n)
        if (!std::isalnum(static_cast<unsigned char>(tail[n]))) return false;
    return n == kRandomCharacters;
}

}  // namespace

std::string outputPathRefusal(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";
    if (S_ISREG(st.st_mode)) return "";
    return path + " is not a regular file.";
}

bool createTemporaryBeside(const std::string& destination, std::string& temporary,
                           int* descriptor) {
    return make_beside(destination, "", temporary, descriptor);
}

std::string publishTemporary(const std::string& temporary, const std::string& destination,
                             unsigned mode) {
    if (std::string refusal = outputPathRefusal(destination); !refusal.empty()) return refusal;
    // The mode is set through a descriptor of the temporary itself.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return temporary + " is not a regular file.";
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const int chmod_rc = ::fchmod(fd, static_cast<mode_t>(mode & 07777) & ~mask);
    const int chmod_errno = errno;
    ::close(fd);
    if (chmod_rc != 0) return std::strerror(chmod_errno);
    if (std::rename(temporary.c_str(), destination.c_str()) != 0) return std::strerror(errno);
    return "";
}

int removeStaleTemporaries(const std::string& destination) {
    const Split s = split(destination);
    const std::string prefix = "." + s.base + "." + kPartTag;
    DIR* dir = ::opendir(s.folder.empty() ? "." : s.folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 ||
            !is_random_tail(e->d_name + prefix.size()))
            continue;
        const std::string path = s.folder + e->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {
        }, named{};
        // A live run holds its temporary locked; the lock taken here shows
        // that none does, and the name must still be the file looked at.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == me &&
            held.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

void removePendingTemporaries() {
    for (PendingSlot& slot : g_pending)
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
}

bool TemporaryFile::create(const std::string& destination, int* descriptor) {
    discard();
    // A new temporary is unlocked until the flock below: another thread's
    // clean-up of the same destination must not take it for a stale one.
    static std::mutex making;
    std::lock_guard<std::mutex> hold(making);
    removeStaleTemporaries(destination);
    int fd = -1;
    if (!make_beside(destination, kPartTag, path_, &fd)) return false;
    // The lock lives on a descriptor of the run's own, so that the caller
    // may close the one it is given before the commit.
    lock_fd_ = descriptor ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (descriptor) ::close(fd);
        discard();
        errno = error;
        return false;
    }
    destination_ = destination;
    slot_ = claim_slot(path_);
    if (descriptor) *descriptor = fd;
    return true;
}

std::string TemporaryFile::commit(unsigned mode) {
    if (path_.empty()) return "no temporary file to publish";
    std::string reason = publishTemporary(path_, destination_, mode);
    if (reason.empty()) {
        release();
        path_.clear();
    } else {
        discard();
    }
    return reason;
}

void TemporaryFile::discard() {
    if (!path_.empty()) ::unlink(path_.c_str());
    release();
    path_.clear();
}

void TemporaryFile::release() {
    free_slot(slot_);
    slot_ = -1;
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

bool writeWholeFile(const std::string& destination, const std::function<bool(FILE*)>& fill,
                    unsigned mode) {
    TemporaryFile temporary;
    int fd = -1;
    if (!temporary.create(destination, &fd)) return false;
    FILE* out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        return false;
    }
    bool ok = fill(out);
    ok = !std::ferror(out) && ok;
    ok = std::fclose(out) == 0 && ok;
    return ok && temporary.commit(mode).empty();
}

}  // namespace imwin
