#pragma once
// The emulator's localization test image: the sections of "Dorvintest.lv"
// in the home folder, handed out in turn as camera frames.

#include <cstdint>
#include <vector>

namespace dorvin_test {

class TestImage {
  public:
    TestImage() = default;
    ~TestImage();
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    // Opens the home folder's test image when it holds whole sections of
    // width x height; false (and nothing open) for a missing file, one of
    // another size or one shorter than its header claims.
    bool open(int width, int height);
    bool is_open() const { return stream_ > 0; }
    // The next section as 16-bit pixels (after the last, the first again),
    // or nullptr when nothing is open or the read fails.
    uint16_t* next();
    void close();

  private:
    int stream_ = 0;
    long sections_ = 0;
    long turn_ = 0;
    std::vector<float> read_;
    std::vector<uint16_t> frame_;
};

}  // namespace dorvin_test
