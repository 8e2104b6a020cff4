#pragma once
// One controller root for a test process (the INI path is fixed at its
// first use) and the INI written per test.

#include <sys/stat.h>

#include <string>

#include "ct_test/work_dir.hpp"
#include "mc770/cfg.h"

namespace config_test {

inline ct_test::WorkDir& root() {
    static ct_test::WorkDir& dir = ct_test::controller_root("hw");
    return dir;
}

// Replaces the INI and drops the reader's section cache.
inline void write_ini(const std::string& text) {
    ct_test::write_file(root().file("config/mc770_lv.ini"), text);
    CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace config_test
