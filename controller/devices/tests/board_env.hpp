#pragma once
// Shared set-up of the device tests: one controller root for the process
// (the INI path is kept from its first use), the INI written per test, and the
// simulated board opened through the board module.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ct_test/usbio_sim.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/cfg.h"
#include "mc770/controller.h"
#include "mc770/lvio.h"

namespace device_test {

// The process's controller root (created on first use). The INI path is
// built anew from it: a test without the root may have fixed it elsewhere.
inline ct_test::WorkDir& root() {
    static ct_test::WorkDir& dir = []() -> ct_test::WorkDir& {
        auto& d = ct_test::controller_root("dev");
        ct_test::write_file(d.file("placeholder"), "");
        return d;
    }();
    CFG_vResetConfigFileName();
    return dir;
}

// Replaces the INI and drops the reader's cache.
inline void write_ini(const std::string& text) {
    ct_test::write_file(root().file("config/mc770_lv.ini"), text);
    CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
}

// A test with the simulated board open.
class BoardTest : public ::testing::Test {
  protected:
    // Starts the board with `options` and opens it; the commands of the open
    // are skipped by sent().
    void open_board(const std::vector<std::string>& options = {}) {
        root();
        ASSERT_TRUE(sim_.start(options)) << sim_.error();
        g_controller.verbosity = 0;
        ASSERT_EQ(LVIO_Open(), 0);
        ASSERT_TRUE(sim_.wait_for("wreg(15, 0)"));
        mark();
    }
    void TearDown() override { LVIO_Close(0); }
    // Forgets the commands logged so far.
    void mark() { skip_ = sim_.commands().size(); }
    // The commands since the last mark, after `reply` ones were answered.
    std::vector<std::string> sent() { return sim_.command_texts(skip_); }
    ct_test::UsbioSim sim_;
    size_t skip_ = 0;
};

}  // namespace device_test
