#pragma once
// A fuzz input handed to a reader of files: one temporary file per process,
// unlinked at once so that nothing is left however the process ends, and
// reached by its descriptor's path.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace ct_fuzz {

class InputFile {
  public:
    explicit InputFile(const char* tag) {
        std::string name = std::string("/tmp/fuzz_") + tag + "_XXXXXX";
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0) std::abort();
        ::unlink(name.c_str());
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Replaces the file's content; false when it could not be written whole.
    bool write(const uint8_t* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) break;
            done += size_t(n);
        }
        return done == size;
    }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace ct_fuzz
