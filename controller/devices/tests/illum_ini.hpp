#pragma once
// The controller INI file of an illuminator or lamp test: one private root
// folder per test process (the INI path is fixed at its first use), the file
// rewritten by each test.

#include <sys/stat.h>

#include <string>

#include "ct_test/work_dir.hpp"
#include "mc770/cfg.h"
#include "mc770/cfg_testing.h"

namespace illum_test {

inline ct_test::WorkDir& root() {
    static ct_test::WorkDir dir("illum", false, false);
    static bool ready = [] {
        dir.setenv("mc770_lv", dir.path());
        mkdir(dir.file("config").c_str(), 0755);
        return true;
    }();
    (void)ready;
    return dir;
}

// Writes the INI text and returns its path.
inline std::string write_ini(const std::string& text) {
    root();
    std::string path = CFG_GetConfigFileName();
    ct_test::write_file(path, text);
    CFG_vDropCache();
    return path;
}

inline std::string read_ini() {
    return ct_test::read_file(CFG_GetConfigFileName());
}

}  // namespace illum_test
