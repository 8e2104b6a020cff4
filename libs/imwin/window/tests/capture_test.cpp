// Capturing a window's pixels through its display program: the layers
// against a screenshot, flip and merge, a display program that stopped
// answering, and two programs capturing two windows at once.

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "monitor_session.hpp"

namespace {

using monitor_test::MonitorSession;
using monitor_test::Rgb;

constexpr int kWidth = 100, kHeight = 50;
constexpr int kRed = 1;

struct Freed {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, Freed>;

class Capture : public MonitorSession {
  protected:
    // Window n of nx x ny data at zoom 1 in a window of the size given, its
    // data a ramp so that rows and columns differ.
    ImageWindowRecord* ramp_window(int window, int nx, int ny, int width, int height,
                                   int base = 0) {
        ImageWindowRecord* rec = open_window(window, nx, ny);
        if (!rec) return nullptr;
        std::vector<uint16_t> data(size_t(nx) * ny);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) data[size_t(y) * nx + x] = uint16_t(base + 7 * x + 11 * y);
        if (!write_plane(window, nx, ny, 0, 0, 0, data)) return nullptr;
        place(window, width, height);
        return rec;
    }
    bool no_capture_blocks() {
        return !IWRtNamedSHMAdd("MON_IMG_CAP_BUF") && !IWRtNamedSHMAdd("MON_GFX_CAP_BUF");
    }
};

TEST_F(Capture, LayersMatchTheScreenAndFlipAndMergeWork) {
    ImageWindowRecord* rec = ramp_window(5, 86, 36, kWidth, kHeight);
    ASSERT_NE(rec, nullptr);
    ASSERT_GT(IWGrAddBox2D(5, 1, 0, kRed, 10, 5, 30, 20), 0);
    ASSERT_EQ(IKDisplay(5), 1);

    unsigned char *image = nullptr, *graphics = nullptr;
    ASSERT_EQ(IWCaptureRGBPixels(5, &image, &graphics, 0, 0), 1);
    Buffer image_owner(image), graphics_owner(graphics);
    ASSERT_TRUE(image && graphics);
    EXPECT_TRUE(no_capture_blocks());

    // The screen is the image with the graphics over it.
    Rgb shot = screenshot(rec->shellWindow);
    ASSERT_EQ(shot.width, kWidth);
    ASSERT_EQ(shot.height, kHeight);
    size_t bytes = size_t(kWidth) * kHeight * 3;
    std::vector<uint8_t> merged(image, image + bytes);
    int graphics_pixels = 0;
    for (size_t i = 0; i < bytes; i += 3)
        if (graphics[i] || graphics[i + 1] || graphics[i + 2]) {
            std::memcpy(&merged[i], graphics + i, 3);
            ++graphics_pixels;
        }
    EXPECT_EQ(graphics_pixels, 100);  // the outline of 31 x 21 pixels
    EXPECT_TRUE(merged == shot.bytes);
    // Without graphics the image differs from the screen just there.
    int differ = 0;
    for (size_t i = 0; i < bytes; i += 3) differ += std::memcmp(image + i, &shot.bytes[i], 3) != 0;
    EXPECT_GT(differ, 0);
    EXPECT_LE(differ, graphics_pixels);

    unsigned char *merged_image = nullptr, *flipped = nullptr;
    ASSERT_EQ(IWCaptureRGBPixels(5, &merged_image, nullptr, 1, 0), 1);
    Buffer merged_owner(merged_image);
    EXPECT_EQ(std::memcmp(merged_image, shot.bytes.data(), bytes), 0);
    ASSERT_EQ(IWCaptureRGBPixels(5, &flipped, nullptr, 0, 1), 1);
    Buffer flipped_owner(flipped);
    size_t row = size_t(kWidth) * 3;
    for (int r = 0; r < kHeight; ++r)
        ASSERT_EQ(std::memcmp(flipped + r * row, image + (kHeight - 1 - r) * row, row), 0) << r;

    // The planes of the other call are the same pixels.
    unsigned char *red = nullptr, *green = nullptr, *blue = nullptr;
    unsigned char *gred = nullptr, *ggreen = nullptr, *gblue = nullptr;
    ASSERT_EQ(IWCaptureLayerPixels(5, &red, &green, &blue, &gred, &ggreen, &gblue, 0, 0), 1);
    Buffer planes[6] = {Buffer(red),  Buffer(green),  Buffer(blue),
                        Buffer(gred), Buffer(ggreen), Buffer(gblue)};
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
        ASSERT_EQ(red[p], image[3 * p]);
        ASSERT_EQ(blue[p], image[3 * p + 2]);
        ASSERT_EQ(gred[p], graphics[3 * p]);
    }
    EXPECT_TRUE(no_capture_blocks());
}

// A large point set, its markers up to the area's edges, is on the
// graphics layer as on the screen.
TEST_F(Capture, PointMarkersOnTheGraphicsLayerAreThoseOnTheScreen) {
    ImageWindowRecord* rec = ramp_window(5, 86, 36, kWidth, kHeight);
    ASSERT_NE(rec, nullptr);
    std::vector<float> points;
    for (int i = 0; i < 600; ++i)
        points.insert(points.end(), {float(i * 7 % 82 + 2), float(i % 32 + 2)});
    ASSERT_GT(IWGrAddPts2D(5, points.data(), int(points.size() / 2), 0, kRed), 0);
    ASSERT_EQ(IKDisplay(5), 1);
    unsigned char* merged = nullptr;
    ASSERT_EQ(IWCaptureRGBPixels(5, &merged, nullptr, 1, 0), 1);
    Buffer owner(merged);
    Rgb shot = screenshot(rec->shellWindow);
    ASSERT_EQ(shot.width, kWidth);
    ASSERT_EQ(shot.height, kHeight);
    EXPECT_EQ(std::memcmp(merged, shot.bytes.data(), shot.bytes.size()), 0);
    int red = 0;
    for (size_t i = 0; i < shot.bytes.size(); i += 3)
        red += shot.bytes[i] == 255 && shot.bytes[i + 1] == 0 && shot.bytes[i + 2] == 0;
    EXPECT_GT(red, 1000);
}

TEST_F(Capture, RefusedWindowsLeaveTheOutputsEmpty) {
    unsigned char* image = reinterpret_cast<unsigned char*>(this);
    EXPECT_EQ(IWCaptureRGBPixels(0, &image, nullptr, 0, 0), -1);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(IWCaptureRGBPixels(7, &image, nullptr, 0, 0), -1);  // no such stream
    EXPECT_TRUE(no_capture_blocks());
}

TEST_F(Capture, StoppedDisplayProgramFailsAndLeavesNoBlock) {
    ImageWindowRecord* rec = ramp_window(5, 40, 20, 64, 40);
    ASSERT_NE(rec, nullptr);
    pid_t monitor = rec->monitorPid;
    ASSERT_GT(monitor, 0);
    ASSERT_EQ(kill(monitor, SIGSTOP), 0);
    unsigned char* image = nullptr;
    int rc = IWCaptureRGBPixels(5, &image, nullptr, 1, 0);
    kill(monitor, SIGCONT);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(image, nullptr);
    EXPECT_TRUE(no_capture_blocks());
    // The late request finds no capture of its own to fill, and the next
    // capture works.
    ASSERT_EQ(IKSignalMonitor(5, 0, 0, 1), 1);
    ASSERT_EQ(IWCaptureRGBPixels(5, &image, nullptr, 0, 0), 1);
    std::free(image);
}

TEST_F(Capture, TwoProgramsCapturingTwoWindowsEachGetTheirOwn) {
    struct Shown {
        int window, width, height;
        std::vector<uint8_t> pixels;
    } shown[2] = {{5, 100, 50, {}}, {6, 70, 90, {}}};
    for (int i = 0; i < 2; ++i) {
        Shown& s = shown[i];
        ASSERT_NE(ramp_window(s.window, 40, 30, s.width, s.height, 300 * i), nullptr);
        unsigned char* image = nullptr;
        ASSERT_EQ(IWCaptureRGBPixels(s.window, &image, nullptr, 0, 0), 1);
        s.pixels.assign(image, image + size_t(s.width) * s.height * 3);
        std::free(image);
    }
    ASSERT_NE(shown[0].pixels, std::vector<uint8_t>(shown[0].pixels.size(), 0x80));

    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        std::fflush(nullptr);
        children[i] = fork();
        if (children[i] == 0) {
            // A program of its own: its own X connection.
            IW_appl_display = XOpenDisplay(nullptr);
            const Shown& s = shown[i];
            for (int round = 0; round < 25; ++round) {
                unsigned char* image = nullptr;
                if (IWCaptureRGBPixels(s.window, &image, nullptr, 0, 0) != 1) _exit(2);
                bool same = std::memcmp(image, s.pixels.data(), s.pixels.size()) == 0;
                std::free(image);
                if (!same) _exit(3);
            }
            _exit(0);
        }
        ASSERT_GT(children[i], 0);
    }
    for (pid_t child : children) {
        int status = ct_test::wait_child(child, std::chrono::seconds(30));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(no_capture_blocks());
}

}  // namespace
