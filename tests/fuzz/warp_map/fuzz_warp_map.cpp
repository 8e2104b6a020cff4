// A warp map file: read, written back and read again to the same lists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "registration/warp_map.hpp"

namespace {

// The const_cast is harmless because the stream is opened for reading only. The result of
// readWarpMap is not looked at, so input it refuses still yields whatever the map holds by then.
DataMap read_map(const void* data, size_t size) {
    DataMap map;
    FILE* in = fmemopen(const_cast<void*>(data), size, "r");
    if (!in) std::abort();
    readWarpMap(in, map);
    std::fclose(in);
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size == 0) return 0;
    const DataMap map = read_map(data, size);
    for (const WarpCorrection& c : map.corrections)
        if (c.refCentres.rows() != 2 || c.warpedCentres.cols() != c.refCentres.cols()) std::abort();
    // The round trip is checked only when each correction has its channel; other maps that were
    // read end here.
    if (map.channels.size() != map.corrections.size()) return 0;
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (!out) std::abort();
    writeWarpMap(out, map);
    // Closing the memory stream flushes it and settles text and length, so both may be used only
    // after this call.
    std::fclose(out);
    const DataMap again = read_map(text, length);
    std::free(text);
    if (again.corrections.size() != map.corrections.size() || again.channels != map.channels ||
        again.refChannel != map.refChannel || again.mapSize != map.mapSize)
        std::abort();
    for (size_t j = 0; j < map.corrections.size(); ++j)
        if (again.corrections[j].refCentres.cols() != map.corrections[j].refCentres.cols())
            std::abort();
    return 0;
}
