// The read-out copy of one 2048 x 2048 16-bit frame through the camera layer
// (the bench driver as camera 1), in one run:
//   copy + offset correction        against memcpy of the 8 MiB   target <= 2x
//   transforms 2 and 4 with offset, and the 2 x 2 software binning  reported
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "ct_bench/timing.hpp"
#include "mc770/cam.h"
#include "mc770/lvcam.h"
#include "mc770/lvcam_emulator.h"

namespace {

constexpr int kSize = 2048;
constexpr size_t kPixels = size_t(kSize) * kSize;
constexpr double kBytes = kPixels * sizeof(uint16_t);

double best_of(const std::function<void()>& fn) {
    return ct_bench::best_of(25, fn, true);
}

void* g_frame = nullptr;

// One read-out of camera 1 into `image`: offset - bias is -49 when `offset`.
void read_out(std::vector<uint16_t>& image, int transform, bool offset) {
    int saturated = 0;
    LVCamDrvRead(1, &g_frame, image.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 offset ? 100.0f : 0.0f, offset ? 50.0f : 0.0f, 0, nullptr, 0, 0, transform,
                 &saturated, nullptr);
}

void row(const char* name, double seconds, double reference, const char* target) {
    std::printf("%-34s %9.3f ms %8.2f GB/s %7.2fx  %s\n", name, seconds * 1e3,
                kBytes / seconds / 1e9, seconds / reference, target);
}

}  // namespace

int main() {
    LVCamDrvInstallDriver(1, LVCamNewBenchDriver());
    int total = 0;
    int none[LVCAM_MAX_CAMERAS] = {};
    if (LVCamDrvOpen(&total, none) != 0 ||
        LVCamDrvConfig(1, &g_frame, kSize, kSize, 0, 0, 1, 1, 1, 0.01f) != 0 ||
        LVCamDrvExpose(1, &g_frame, 0) != 0) {
        std::fprintf(stderr, "camera_readout: the bench camera did not open.\n");
        return 1;
    }
    std::vector<uint16_t> source(static_cast<const uint16_t*>(g_frame),
                                 static_cast<const uint16_t*>(g_frame) + kPixels);
    std::vector<uint16_t> image(kPixels), copy(kPixels);

    const double reference = best_of([&] { std::memcpy(copy.data(), source.data(), kBytes); });
    const double plain = best_of([&] { read_out(image, 0, false); });
    const double offset = best_of([&] { read_out(image, 0, true); });
    const double mirror = best_of([&] { read_out(image, 2, true); });
    const double rotate = best_of([&] { read_out(image, 4, true); });

    // The controller's 2 x 2 software binning (sum) of the read-out, with
    // the offset of the camera table, after the copy.
    CameraEntry& c = CAM_Table.camera[0];
    c.cameraInfo = LVCamDrvGetInfo(1);
    c.readoutSizeX = c.readoutSizeY = kSize;
    c.imageSizeX = c.imageSizeY = kSize / 2;
    c.swBinX = c.swBinY = 2;
    c.hwBinX = c.hwBinY = 1;
    c.binningMethod = 1;
    c.swBinningMethod = 0;
    c.pixelOffset = 50;
    c.exposureSeconds = 0.01;
    CAM_Table.cameraCount = 1;
    const double binning = best_of([&] {
        read_out(image, 0, false);
        CAM_vCorrectPixels(1, image.data());
    });

    std::printf("One %d x %d 16-bit frame (%.1f MiB), best of 25:\n", kSize, kSize,
                kBytes / (1 << 20));
    std::printf("%-34s %12s %13s %8s  %s\n", "", "time", "rate", "vs memcpy", "target");
    row("memcpy", reference, reference, "reference");
    row("read-out copy", plain, reference, "");
    row("read-out copy + offset", offset, reference,
        offset <= 2.0 * reference ? "<= 2x: met" : "<= 2x: MISSED");
    row("read-out copy + offset, transform 2", mirror, reference, "reported");
    row("read-out copy + offset, transform 4", rotate, reference, "reported");
    row("read-out copy + 2 x 2 sw binning", binning, reference, "reported");
    LVCamDrvClose(1, &g_frame);
    return 0;
}
