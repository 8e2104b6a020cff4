// A polygon editor's parameter file: parsed into the parameters, written
// back and parsed again to the same values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "autopoly.hpp"

// Input may hold fewer than nine values; p is still written out whole, so the second parse has to
// take all nine whatever the first returned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    roisketch::AutoPolyParams p;
    int taken = roisketch::parse_auto_params(text, p);
    if (taken < 0 || taken > 9) std::abort();
    std::string written;
    // The lines carry no names, so this order has to match the order in which the parser fills the
    // fields.
    for (int v : {p.sense, p.points, p.percent, p.sample, p.minReach, p.maxReach, p.maxDiff,
                  p.extend, p.smooth})
        written += std::to_string(v) + "\n";
    roisketch::AutoPolyParams q;
    // If the second parse left points untouched, -1 would remain and the comparison below would
    // expose it, unless p.points is also -1.
    q.points = -1;
    if (roisketch::parse_auto_params(written, q) != 9) std::abort();
    if (q.sense != p.sense || q.points != p.points || q.percent != p.percent ||
        q.sample != p.sample || q.minReach != p.minReach || q.maxReach != p.maxReach ||
        q.maxDiff != p.maxDiff || q.extend != p.extend || q.smooth != p.smooth)
        std::abort();
    return 0;
}
