// Object list text read into the object lists of an image of 6 Z sections,
// 2 wavelengths and 3 time points, then written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shapeassembler/measure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace shapeassembler;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)object_list_kind(text);
    ObjectLists lists;
    const int z_start = size > 0 ? data[0] % 5 : 0;
    read_object_list(
        text, z_start,
        [](int z, int w, int t) {
            if (z < 0 || z >= 6 || w < 0 || w >= 2 || t < 0 || t >= 3) return -1;
            return (t * 2 + w) * 6 + z;
        },
        lists);
    std::vector<PairKey> pairs;
    for (const auto& kv : lists) pairs.push_back(kv.first);
    (void)write_object_list(pairs, lists, z_start);
    return 0;
}
