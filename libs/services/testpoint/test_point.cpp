// Named points appended to the file an environment variable names.
#include "testpoint/test_point.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

void CTReachTestPoint(const char* variable, const char* point) {
    const char* path = variable ? std::getenv(variable) : nullptr;
    if (!path || !*path || !point) return;
    const std::string line = std::string(point) + "\n";
    // One appending write: lines of different threads never interleave.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}
