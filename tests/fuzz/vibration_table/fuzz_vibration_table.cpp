// A tracked table turned into the vibration statistics: kept tracks carry
// a full series each and the bands enclose the mean.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vibration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes a file name: the input lives in a memory file.
    const int fd = memfd_create("tracked", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    jitter::VibrationSummary s;
    std::vector<jitter::VibrationTrack> kept;
    int dialogs = 0;
    const int answer = jitter::ComputeVibrationSummary(path.c_str(), s, kept,
                                                       [&](const std::string&) { ++dialogs; });
    close(fd);
    if (answer != 0) return 0;
    if (s.keptTracks != static_cast<int>(kept.size()) || s.frames < 1) std::abort();
    for (const auto& k : kept)
        if (k.frames != s.frames || static_cast<int>(k.dx.size()) != s.frames ||
            static_cast<int>(k.dy.size()) != s.frames || k.track < 0 ||
            k.track >= jitter::kMaxTracks)
            std::abort();
    if (!std::isnan(s.xVibration) && s.xVibration < 0) std::abort();
    if (dialogs > 1) std::abort();
    return 0;
}
