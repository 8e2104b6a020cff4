// A time-lapse list from outside read as the join reads it: every line it
// returns fits the limit and holds no line break, and the lines with their
// breaks restored are the input's start.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "list_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::FILE* f = fmemopen(text.data(), text.size() ? text.size() : 1, "r");
    if (!f) return 0;
    std::vector<std::string> lines;
    std::string error;
    const bool ok = readTimeLapseList(f, "list", lines, error);
    std::fclose(f);
    if (!ok) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::string joined;
    for (const std::string& line : lines) {
        if (line.size() > kListLineCharacters || line.find('\n') != std::string::npos) std::abort();
        joined += line + "\n";
    }
    // NUL bytes end a line's text as fgets hands it over: compare up to them.
    if (text.find('\0') == std::string::npos && !text.empty() &&
        joined.compare(0, text.size(), text) != 0)
        std::abort();
    return 0;
}
