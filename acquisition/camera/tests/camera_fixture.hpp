#pragma once
// One camera record owned by the test, published as camera 1 of the
// library (and taken back at the end).

#include <gtest/gtest.h>

#include <cstring>

#include "camera/cam_info.h"

namespace camera_test {

class OneCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&info_, 0, sizeof info_);
        info_.max_columns = info_.nominal_columns = 2048;
        info_.max_rows = info_.nominal_rows = 2040;
        info_.max_usable_columns = 2038;
        info_.max_usable_rows = 2030;
        info_.fixed_origin_x = info_.fixed_origin_y = 1;
        info_.bin_x = info_.bin_y = 1;
        info_.bits_per_pixel = 14;
        info_.bytes_per_pixel = 2;
        table_[0] = &info_;
        table_[1] = nullptr;
        gsLVCamInfo = table_;
        giNumberLVCams = 1;
    }
    void TearDown() override {
        gsLVCamInfo = nullptr;
        giNumberLVCams = 0;
    }
    // Sets the geometry; the stderr text goes to `errors_`.
    int setup(int nx, int ny, int bin_x, int bin_y, int skip_x, int skip_y, int roi) {
        testing::internal::CaptureStderr();
        int result = LVCamSetupCCDCoords(1, nx, ny, bin_x, bin_y, skip_x, skip_y, roi);
        errors_ = testing::internal::GetCapturedStderr();
        return result;
    }

    CamInfo info_;
    CamInfo* table_[2];
    std::string errors_;
};

}  // namespace camera_test
