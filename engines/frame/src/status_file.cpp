// Status file writer and reader.
#include "frame/status_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace frame {

// Keeps a run's progress in a small text file: a percentage on the first line, a message on the
// second. updateStatus() rewrites the whole file each time through this open, and readStatus()
// parses it back, so a reader can meet a file that is just truncated and must be ready to try
// again.
int openForRewrite(const char* path) {
    // O_NOFOLLOW: a link planted at the name is refused, not written through.
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool updateStatus(const char* path, const std::string& message, double percent,
                  const StatusWriteOptions& how) {
    // No path means no status is wanted, which counts as success.
    if (!path || !*path) return true;
    int fd = openForRewrite(path);
    if (fd < 0) return false;
    char number[400];
    // The largest double has 309 digits before the point; with 20 decimals it still fits the
    // buffer.
    std::snprintf(number, sizeof number, "%.*f\n", std::clamp(how.decimals, 0, 20), percent);
    const std::string text = number + message + (how.final_newline ? "\n" : "");
    const size_t length = text.size();
    // One write of the whole content.
    size_t done = 0;
    bool ok = true;
    while (done < length) {
        ssize_t n = ::write(fd, text.data() + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool readStatus(const std::string& path, StatusReading& reading) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = readStatus(fd, reading);
    ::close(fd);
    return ok;
}

bool readStatus(int fd, StatusReading& reading) {
    // The stream gets its own duplicate, so fclose leaves the caller's descriptor open. The file
    // position is shared and does move.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* file = own >= 0 ? ::fdopen(own, "r") : nullptr;
    if (!file) {
        if (own >= 0) ::close(own);
        return false;
    }
    char first[20] = {};
    char second[100] = {};
    bool ok = std::fgets(first, sizeof first, file) != nullptr;
    if (ok) {
        char* end = nullptr;
        double percent = std::strtod(first, &end);
        // Without a number at the start the reading is left untouched.
        ok = end != first;
        if (ok) {
            reading.percent = percent;
            // A first line longer than the buffer: skip to its end.
            if (!std::strchr(first, '\n')) {
                int c;
                while ((c = std::fgetc(file)) != EOF && c != '\n') {
                }
            }
            // A missing second line gives an empty message, not a failure.
            if (!std::fgets(second, sizeof second, file)) second[0] = 0;
            size_t n = std::strlen(second);
            if (n > 0 && second[n - 1] == '\n') second[n - 1] = 0;
            reading.message = second;
        }
    }
    std::fclose(file);
    return ok;
}

}  // namespace frame
