// Thumbnail bytes from outside through WMDecodeJpegThumb into a 140 x 140
// buffer of both row orders; whatever the bytes, the call returns 0 or 1 and
// writes inside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formkit/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    constexpr int kSide = 140;
    std::vector<unsigned char> out(size_t(kSide) * kSide * 3 + 16, 0xA5);
    for (int top_first = 0; top_first < 2; ++top_first) {
        int r = WMDecodeJpegThumb(nullptr, data, int(size), kSide, kSide, top_first, out.data());
        if (r != 0 && r != 1) std::abort();
        for (size_t i = out.size() - 16; i < out.size(); ++i)
            if (out[i] != 0xA5) std::abort();
    }
    return 0;
}
