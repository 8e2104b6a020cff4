// A gauge coordinate file from outside, read as the block of one type into
// new lists: the lists' counts stay within their capacities and every point
// read is usable.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_scratch_folder.hpp"
#include "mc770/gauge.h"

namespace {

// A private controller root, removed at exit, whose one coordinate file each
// input replaces.
const std::string& coord_file() {
    static const std::string path = [] {
        const std::string folder = ct_fuzz::make_scratch_folder("ct_fuzz_gauge");
        setenv("mc770_lv", folder.c_str(), 1);
        const std::string log = folder + "/log";
        mkdir(log.c_str(), 0700);
        mkdir((log + "/gauge_coords").c_str(), 0700);
        return log + "/gauge_coords/input.log";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(coord_file().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    GaugePointList* expected = nullptr;
    GaugePointList* measured = nullptr;
    GAUGE_iReadCoordFile(&expected, &measured, "input", "Gauge Slide Coordinates", "slide", 1.0);
    if ((expected == nullptr) != (measured == nullptr)) std::abort();
    if (expected) {
        if (expected->count != measured->count || expected->count > expected->capacity ||
            expected->activeCount > expected->count)
            std::abort();
        double sum = 0.0;
        for (int i = 0; i < expected->count; ++i)
            sum += expected->positions[i][0] + measured->positions[i][2] + measured->values[i];
        (void)sum;
    }
    GAUGE_iFreeList(&expected);
    GAUGE_iFreeList(&measured);
    return 0;
}
