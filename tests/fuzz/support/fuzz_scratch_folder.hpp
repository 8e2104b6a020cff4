#pragma once
// A private scratch folder of the fuzz process, "/tmp/<tag>_XXXXXX", removed
// with all it holds when the process exits (libFuzzer and the replay driver
// both end a finished run through exit). Make it once per process.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ct_fuzz {

inline std::string make_scratch_folder(const std::string& tag) {
    // Never destroyed, so the exit handler may run after any static destructor.
    static auto* made = new std::vector<std::string>;
    static const bool registered = [] {
        std::atexit([] {
            std::error_code ignored;
            for (const std::string& path : *made) std::filesystem::remove_all(path, ignored);
        });
        return true;
    }();
    (void)registered;
    std::string name = "/tmp/" + tag + "_XXXXXX";
    if (!::mkdtemp(name.data())) std::abort();
    made->push_back(name);
    return name;
}

}  // namespace ct_fuzz
