// A list of JPEG frames: every name kept is non-empty, has no line break
// and ends without white space.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::FILE* list = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!list) return 0;
    for (const std::string& name : reelvane::readFrameList(list)) {
        if (name.empty() || name.size() > 1024 || name[0] == '#' ||
            name.find('\n') != std::string::npos || std::strchr(" \t\r\v\f", name.back()))
            std::abort();
    }
    std::fclose(list);
    return 0;
}
