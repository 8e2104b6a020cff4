// Installs the serial build of the stage-motor library under the name the
// controller loads.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lvconfig/wizard.hpp"

namespace lvconfig {

namespace {

// Replaces the library in one step: the source is read into memory, written to a temporary file
// beside the target and renamed over it. Failures return false with the path and the errno text in
// reason, which may be null, so errno must still hold the first error when fail is called.
bool fail(std::string* reason, const std::string& path) {
    if (reason) *reason = path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool install_serial_library(const std::string& root, std::string* reason) {
    const std::string dir = root + "/lib/x86_64/";
    const std::string source = dir + "libqs32_rs232.so";
    const std::string target = dir + "libqs32.so";

    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(reason, source);
    std::vector<char> bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may change errno, so the read error is saved and restored for fail.
            int e = errno;
            close(in);
            errno = e;
            return fail(reason, source);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(in);

    // Same directory as the target, because rename cannot cross file systems.
    std::string temp = target + ".XXXXXX";
    int out = mkstemp(temp.data());
    if (out < 0) return fail(reason, target);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(out, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file with owner-only access, hence fchmod; fsync puts the data on disk
    // before the rename.
    bool ok = done == bytes.size() && fchmod(out, 0755) == 0 && fsync(out) == 0;
    int e = errno;
    if (close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && rename(temp.c_str(), target.c_str()) == 0) return true;
    if (ok) e = errno;
    // Reached on failure, so no temporary file remains.
    unlink(temp.c_str());
    errno = e;
    return fail(reason, target);
}

}  // namespace lvconfig
