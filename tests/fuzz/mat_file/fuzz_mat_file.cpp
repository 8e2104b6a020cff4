// MAT-file input: the first byte chooses an inflated miMATRIX element
// (even) or a whole file (odd) read through a memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "math/matfile.hpp"

namespace {

constexpr uint64_t kMaxValues = uint64_t(1) << 16;

// No array beyond the limit is ever made.
void check(const math::MatlabFile& f) {
    for (const auto& entry : f.matrixD)
        if (uint64_t(entry.second.size()) > kMaxValues) std::abort();
    for (const auto& entry : f.matrixI)
        if (uint64_t(entry.second.size()) > kMaxValues) std::abort();
    for (const auto& entry : f.vectorD)
        if (uint64_t(entry.second.size()) > kMaxValues) std::abort();
    for (const auto& entry : f.vectorI)
        if (uint64_t(entry.second.size()) > kMaxValues) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size == 0) return 0;
    math::MatlabFile f;
    if (data[0] % 2 == 0) {
        math::extractVariable(data + 1, size - 1, f, kMaxValues);
        check(f);
        return 0;
    }
    // A whole file; its arrays are limited by what the deflated data can
    // hold, so only small inputs are read.
    if (size > 4096) return 0;
    const int fd = memfd_create("mat", 0);
    if (fd < 0) std::abort();
    if (write(fd, data + 1, size - 1) != ssize_t(size - 1)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    math::matread(path.c_str(), f);
    math::matdump(path.c_str());
    close(fd);
    return 0;
}
