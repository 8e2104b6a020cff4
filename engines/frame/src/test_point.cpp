// Named points of a run appended to the file CT_ENGINE_POINTS names.
#include "frame/test_point.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace frame {

void reachPoint(const char* point) {
    const char* path = std::getenv("CT_ENGINE_POINTS");
    if (!path || !*path) return;
    const std::string line = std::string(point) + "\n";
    // One appending write: lines of different threads never interleave.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace frame
