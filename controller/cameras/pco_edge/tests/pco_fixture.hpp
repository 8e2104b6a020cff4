#pragma once
// A pco.edge camera opened through the camera layer on a simulated camera,
// under a private controller root, and the camera's frame pattern computed
// here from its documented formula.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ct_test/dio_card_sim.hpp"
#include "ct_test/pco_edge_sim.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/lvcam.h"
#include "pco_edge_driver.h"

namespace pco_test {

// The simulated camera's value of sensor pixel (x, y), 0-based, in frame k.
inline std::uint16_t sim_pixel(int x, int y, long k, bool packed) {
    const long v = 3L * x + 7L * y + 131L * k + 1000;
    return static_cast<std::uint16_t>(packed ? v % 4096 : v % 65536);
}

class PcoCamera : public ::testing::Test {
  protected:
    // Starts the sim with `options` and opens camera 1 as a pco.edge.
    void SetUp() override {
        root_.setenv("mc770_lv", root_.path());
        ::mkdir(root_.file("data").c_str(), 0755);
        ::mkdir(root_.file("config").c_str(), 0755);
    }
    void open(const std::vector<std::string>& options = {}, bool with_dio = false) {
        if (!ini_.empty()) ct_test::write_file(root_.file("config/lvcam.ini"), ini_);
        if (with_dio) {
            dio_ = std::make_unique<ct_test::DioCardSim>();
            ASSERT_TRUE(dio_->start()) << dio_->error();
        }
        sim_ = std::make_unique<ct_test::PcoEdgeSim>();
        ASSERT_TRUE(sim_->start(options)) << sim_->error();
        pco_edge::reset_state();
        LVCamDrvSetVerbose(0);
        int types[LVCAM_MAX_CAMERAS] = {LVCAM_DRIVER_PCOEDGE};
        int total = 0;
        ASSERT_EQ(LVCamDrvOpen(&total, types), 0);
        ASSERT_EQ(total, 1);
    }
    void TearDown() override {
        if (LVCamDrvNumOpenCameras() > 0) LVCamDrvClose(1, &frame_);
        LVCamDrvReset();
        pco_edge::reset_state();
        sim_.reset();
        dio_.reset();
    }

    // Exposes and reads one image of the configured size.
    std::vector<std::uint16_t> shoot(int transform = 0, int statistics = 0,
                                     int* saturated = nullptr) {
        std::vector<std::uint16_t> image(static_cast<size_t>(LVCamGetNX(1)) * LVCamGetNY(1), 0);
        EXPECT_EQ(LVCamDrvExpose(1, &frame_, 0), 0);
        EXPECT_EQ(LVCamDrvGetStatus(1), LVCAM_STATUS_READOUT_DONE);
        read_into(image, transform, statistics, saturated);
        return image;
    }
    void read_into(std::vector<std::uint16_t>& image, int transform = 0, int statistics = 0,
                   int* saturated = nullptr) {
        int flag = -1;
        EXPECT_EQ(
            LVCamDrvRead(1, &frame_, image.data(), &high_, &low_, &mean_, nullptr, nullptr, nullptr,
                         0.0f, 0.0f, 0, nullptr, 0, statistics, transform, &flag, nullptr),
            0);
        if (saturated) *saturated = flag;
    }
    long last_frame() const {
        auto frames = sim_->frames();
        return frames.empty() ? 0 : frames.back().k;
    }

    ct_test::WorkDir root_{"pco"};
    std::string ini_;
    std::unique_ptr<ct_test::DioCardSim> dio_;
    std::unique_ptr<ct_test::PcoEdgeSim> sim_;
    void* frame_ = nullptr;
    float high_ = 0, low_ = 0, mean_ = 0;
};

}  // namespace pco_test
