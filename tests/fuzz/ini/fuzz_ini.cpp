// A controller INI file from outside, read as the controller reads it: every
// section header and key the input holds (and the controller's own sections
// and keys) through the field reader in each value type, the value texts
// split into numbers, and the line search. The writers are left out: each
// change syncs the file to disk, too slow for a fuzz run. The input goes to
// one file in a private folder per process; messages go nowhere.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mc770/cfg.h"

namespace {

constexpr size_t kMaxNames = 24;
constexpr size_t kMaxKeys = 48;

const char* const kSections[] = {
    "Microscope Configuration", "MIC", "Camera", "Camera 2", "Lamp", "Lamp 1",
    "Stage Configuration",      ""};
const char* const kKeys[] = {"Network Port",     "Allowed Client Addresses",
                             "Quietstep System", "Camera Type",
                             "Buffer Size Mb",   "Number of Lamps",
                             "Interface",        "Bulb Age",
                             "Velocity Table",   ""};

std::string g_folder;
std::string g_file;

void quiet(const char*) {}
int no_verbosity() {
    return 0;
}

void remove_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

void set_up_process() {
    char name[] = "/tmp/fuzz_ini_XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    g_folder = name;
    g_file = g_folder + "/mc770_lv.ini";
    std::atexit(remove_folder);
    CFG_vSetOutput(CFG_Output{quiet, quiet, nullptr, no_verbosity});
}

bool write_input(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written;
}

// Section names between "[" and "]" and keys before "=", as they appear.
void names_in(const std::string& text, std::vector<std::string>* sections,
              std::vector<std::string>* keys) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t open = line.find('[');
        const size_t close = line.find(']', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && close != std::string::npos && open < 2) {
            if (sections->size() < kMaxNames)
                sections->push_back(line.substr(open + 1, close - open - 1));
            continue;
        }
        const size_t equals = line.find('=');
        if (equals != std::string::npos && keys->size() < kMaxKeys) {
            std::string key = line.substr(0, equals);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
            keys->push_back(key);
        }
    }
}

void read_every_type(const std::string& section, const std::string& key) {
    for (int type : {CFG_TEXT, CFG_INT, CFG_DOUBLE, CFG_TEXT2, CFG_FLOAT, CFG_LONG}) {
        char text[256];
        int int_value = 0;
        long long_value = 0;
        float float_value = 0;
        double double_value = 0;
        if (CFG_iReadField(g_file.c_str(), section.c_str(), key.c_str(), text, type, &int_value,
                           &long_value, &float_value, &double_value, type == CFG_TEXT) != CFG_OK)
            return;
        if (type == CFG_TEXT) {
            double values[32];
            CFG_iParseDoubles(text, 32, values);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up_process(), true);
    (void)ready;
    if (!write_input(data, size)) return 0;
    // Drops the reader's section cache.
    CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);

    std::vector<std::string> sections(std::begin(kSections), std::end(kSections));
    std::vector<std::string> keys(std::begin(kKeys), std::end(kKeys));
    names_in(std::string(reinterpret_cast<const char*>(data), size), &sections, &keys);
    for (const std::string& section : sections) {
        CFG_Section s(g_file, section);
        if (!s.exists()) continue;
        for (const std::string& key : keys) {
            read_every_type(section, key);
            s.read_int(key.c_str(), 0);
            s.read_double(key.c_str(), 0.0);
        }
    }
    int found_first = 0, found_second = 0;
    CFG_iFindStrings(g_file.c_str(), keys.back().c_str(), &found_first, sections.back().c_str(),
                     &found_second);
    return 0;
}
