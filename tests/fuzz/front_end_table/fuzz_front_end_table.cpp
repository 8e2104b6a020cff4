// A table read by the front ends' reader: its events, header facts and
// single keys, and the same bytes as a drift table.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "loccommon/drift_windows.hpp"
#include "loccommon/loc_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes a file name: the input lives in a memory file.
    const int fd = memfd_create("table", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    loccommon::LocalizationEvent* events = nullptr;
    int count = 0;
    const int answer = loccommon::loadEvents(path.c_str(), &events, &count);
    if (answer == 0 && (count <= 0 || !events)) std::abort();
    if (answer != 0 && events) std::abort();
    std::free(events);

    loccommon::LocalizationHeader header;
    loccommon::readHeaderFacts(path.c_str(), header, true);
    if (std::string(loccommon::tableImageName(path.c_str())).size() > 256) std::abort();
    loccommon::tableHasFiducialTracks(path.c_str());
    loccommon::tableLongestTrack(path.c_str());

    loccommon::DriftGraphData drift;
    if (loccommon::readDriftTable(path, 10.0, drift) &&
        (drift.x.empty() || drift.x.size() != drift.y.size()))
        std::abort();
    close(fd);
    return 0;
}
