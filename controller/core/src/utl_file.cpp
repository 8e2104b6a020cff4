// Files the controller writes whole (a private temporary beside the
// destination, renamed over it when complete) and the records it appends to.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mc770/controller.h"

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A destination that is there and is not a regular file (a link is not
// followed) is not replaced.
bool refused(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return false;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    return true;
}

}  // namespace

UTL_WholeFile::~UTL_WholeFile() {
    discard();
}

bool UTL_WholeFile::open(const std::string& path) {
    discard();
    if (refused(path)) return false;
    std::string temporary = folder_of(path) + "." + name_of(path) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    stream_ = fdopen(fd, "w");
    if (!stream_) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    path_ = path;
    temporary_ = temporary;
    return true;
}

bool UTL_WholeFile::commit() {
    if (!stream_) return false;
    bool good = std::fflush(stream_) == 0 && fsync(fileno(stream_)) == 0;
    const mode_t mask = umask(0);
    umask(mask);
    if (good) good = fchmod(fileno(stream_), 0666 & ~mask) == 0;
    if (std::fclose(stream_) != 0) good = false;
    stream_ = nullptr;
    if (good && refused(path_)) good = false;
    if (good) good = std::rename(temporary_.c_str(), path_.c_str()) == 0;
    if (!good) unlink(temporary_.c_str());
    temporary_.clear();
    return good;
}

void UTL_WholeFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

FILE* UTL_pOpenAppend(const std::string& path, bool truncate) {
    // O_NONBLOCK: a planted FIFO must not stall the open.
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK |
                      O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EEXIST;
        return nullptr;
    }
    fcntl(fd, F_SETFL, O_APPEND);
    FILE* stream = fdopen(fd, "a");
    if (!stream) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}
