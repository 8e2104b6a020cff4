// The calibration tables' two hot paths against numpy's vectorised form of
// the same computations, in one run: a 2048 x 2048 read through the
// read-out copy with a table's offset and inverse-slope planes and 1000 bad
// elements, and the per-pixel fit of 13 frames of 2048 x 2048. Nanoseconds
// per pixel are printed beside memcpy of the frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "camera/cam_info.h"
#include "camera/calibration.h"
#include "ct_bench/timing.hpp"

namespace {

// The bench draws one random frame with its correction planes, times the native routines on it,
// and only then starts the Python reference for each row. Every per-pixel figure rests on kSize:
// 2048 x 2048 is 4194304 pixels, or 8 MiB for a 16-bit frame.
constexpr int kSize = 2048;
constexpr int kBad = 1000;
constexpr int kFrames = 13;
constexpr double kTarget = 1.5;

// numpy's best seconds for one reference case, or -1.
double numpy_seconds(const std::string& args) {
    // The arguments reach a shell unquoted, so they must stay plain words and numbers such as "fit
    // 2048 13".
    const std::string command =
        std::string("/usr/bin/python3 ") + CT_CALIBRATION_REFERENCE + " " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    // pclose waits for the script to end; a non-zero exit discards even a number that was read.
    if (pclose(pipe) != 0) return -1;
    return seconds;
}

// The ratio is numpy's time over ours, so larger is better: 10 ms against 18 ms gives 1.80 and
// meets 1.5, at 2.38 ns per pixel. A failed reference (-1) gives ratio 0 and prints MISSED.
void row(const char* name, double ours, double numpy, double memcpy_seconds) {
    const double pixels = double(kSize) * kSize;
    const double ratio = numpy > 0 ? numpy / ours : 0.0;
    std::printf(
        "%-34s %8.2f ms  %6.2f ns/px  numpy %8.2f ms  memcpy %5.2f ns/px  ratio %5.2f  "
        "target >= %.1f %s\n",
        name, ours * 1e3, ours / pixels * 1e9, numpy * 1e3, memcpy_seconds / pixels * 1e9, ratio,
        kTarget, ratio >= kTarget ? "met" : "MISSED");
}

}  // namespace

int main() {
    const long pixels = long(kSize) * kSize;
    const size_t count = static_cast<size_t>(pixels);
    // The fixed seed repeats the same data on each run; all draws share this generator, so a new
    // draw changes those after it.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> levels(80, 4000);
    std::uniform_real_distribution<float> offsets(80.0f, 120.0f), slopes(0.9f, 1.1f);
    std::uniform_int_distribution<int> index(0, int(pixels - 1));

    // One camera of the frame's size.
    CamInfo info{};
    info.max_columns = info.nominal_columns = info.max_usable_columns = kSize;
    info.max_rows = info.nominal_rows = info.max_usable_rows = kSize;
    info.fixed_origin_x = info.fixed_origin_y = 1;
    info.bin_x = info.bin_y = 1;
    info.bits_per_pixel = 12;
    info.bytes_per_pixel = 2;
    CamInfo* table[2] = {&info, nullptr};
    // The globals point at locals of main, which must outlive the timed read-outs; both are
    // cleared at the end.
    gsLVCamInfo = table;
    giNumberLVCams = 1;
    if (LVCamSetupCCDCoords(1, kSize, kSize, 1, 1, 0, 0, CORNER_CCD_ROI) != 0) {
        std::fprintf(stderr, "calibration bench: camera geometry refused\n");
        return 1;
    }

    std::vector<uint16_t> raw(count), out(count);
    std::vector<float> offset(count), slope(count);
    for (long i = 0; i < pixels; i++) {
        raw[size_t(i)] = uint16_t(levels(random));
        offset[size_t(i)] = offsets(random);
        slope[size_t(i)] = slopes(random);
    }
    // Three ints for each of the kBad elements, 3000 in all. Each lies within the frame, and
    // duplicates can occur.
    std::vector<int> bad(3 * kBad);
    for (int& b : bad) b = index(random);

    const double copy = ct_bench::best_of(
        9, [&] { std::memcpy(out.data(), raw.data(), size_t(pixels) * 2); }, true);
    const double correct = ct_bench::best_of(
        9,
        [&] {
            float maximum, minimum, mean;
            double photosensor, stamp;
            iCopyImageOut(1, raw.data(), out.data(), &maximum, &minimum, &mean, 100.0f,
                          &photosensor, &stamp, offset.data(), slope.data(), kBad, bad.data(), 1, 0,
                          0, nullptr);
        },
        true);

    std::vector<std::vector<uint16_t>> frames(kFrames, std::vector<uint16_t>(count));
    // These pointers stay valid only while the frames are not resized.
    std::vector<const uint16_t*> pointers;
    for (auto& frame : frames) {
        for (auto& v : frame) v = uint16_t(levels(random));
        pointers.push_back(frame.data());
    }
    std::vector<float> inv(count), off(count), corr(count);
    // The frames are unrelated noise, so only the time matters, not the fitted values.
    const double fit = ct_bench::best_of(
        5,
        [&] {
            iFitCalibrationSeries(kSize, kSize, kFrames, pointers.data(), 100.0f, inv.data(),
                                  off.data(), corr.data(), nullptr);
        },
        true);

    std::printf("calibration tables, %d x %d\n", kSize, kSize);
    row("read-out with table, 1000 bad", correct,
        numpy_seconds("correct " + std::to_string(kSize) + " " + std::to_string(kBad)), copy);
    // The fit's time is divided by the pixels of one frame, not of all 13, and the memcpy figure
    // beside it is also for one frame.
    row("per-pixel fit of 13 frames", fit,
        numpy_seconds("fit " + std::to_string(kSize) + " " + std::to_string(kFrames)), copy);
    gsLVCamInfo = nullptr;
    giNumberLVCams = 0;
    return 0;
}
