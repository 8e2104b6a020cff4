// Temporary-then-rename output files with exclusive, unpredictable names.
#include "frame/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace frame {

namespace {

// Room left in a file name for "." before and ".XXXXXX" after the base.
constexpr size_t kLongestBase = 240;

}  // namespace

std::string outputPathRefusal(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a link is refused even when it leads to a regular file. A
    // path that cannot be examined, such as an absent one, is not refused.
    if (::lstat(path.c_str(), &st) != 0) return "";
    if (S_ISREG(st.st_mode)) return "";
    return path + " is not a regular file.";
}

bool createTemporaryBeside(const std::string& destination, std::string& temporary,
                           int* descriptor) {
    const size_t slash = destination.rfind('/');
    // The temporary shares the destination's folder, so the later rename stays within one file
    // system: "run/out.txt" gives "run/.out.txt.XXXXXX".
    const std::string folder = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
    if (base.size() > kLongestBase) base.resize(kLongestBase);
    std::string name = folder + "." + base + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A caller that asks for the descriptor owns it and must close it.
    if (descriptor)
        *descriptor = fd;
    else
        ::close(fd);
    temporary = name;
    return true;
}

std::string publishTemporary(const std::string& temporary, const std::string& destination) {
    if (std::string refusal = outputPathRefusal(destination); !refusal.empty()) return refusal;
    // The mode is set through a descriptor of the temporary itself.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return temporary + " is not a regular file.";
    }
    // The mask can be read only by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkostemp makes the file 0600; this gives it the mode of an ordinary new file, 0644 under a
    // mask of 022.
    const int chmod_rc = ::fchmod(fd, 0666 & ~mask);
    // Saved because close may change errno.
    const int chmod_errno = errno;
    ::close(fd);
    if (chmod_rc != 0) return std::strerror(chmod_errno);
    if (std::rename(temporary.c_str(), destination.c_str()) != 0) return std::strerror(errno);
    return "";
}

bool TemporaryFile::create(const std::string& destination, int* descriptor) {
    discard();
    destination_ = destination;
    // On failure path_ stays empty, as discard() left it.
    return createTemporaryBeside(destination, path_, descriptor);
}

std::string TemporaryFile::commit() {
    if (path_.empty()) return "no temporary file to publish";
    std::string reason = publishTemporary(path_, destination_);
    if (reason.empty())
        path_.clear();
    else
        discard();
    // Either way path_ is now empty, so a second commit fails.
    return reason;
}

void TemporaryFile::discard() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace frame
