// The emulated camera and the image math, on one thread, in one run:
//   LVCamExpose + LVCamRead, 512 x 512 spot        target >= 60 frames/s
//   LVCamExpose + LVCamRead, 2038 x 2030 field     target >= 5 frames/s
//     each beside numpy's default_rng().normal filling the same frame
//   RATIO and MULTIPLY on 2048 x 2048              target: ratio >= 1.0
//     against numpy doing the same arithmetic
// The image math runs on images in an in-process session; its display is
// left out of the timing.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera_internal.hpp"
#include "core/ccd_record.h"
#include "core/keywords_testing.h"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/arena_env.hpp"
#include "imagemath/image_math.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "tbkshmem/tbkshmem.h"

namespace {

// Times two things against a Python reference: emulated camera frames at two sizes, then RATIO and
// MULTIPLY on one pair of noise images. Each reference runs as its own process and hands its
// seconds back through a text file, and the row printers turn both times into a ratio and a
// verdict. The camera part needs only the open cameras and this shared frame pointer. The math
// part also needs the session core, the published record and the display and status hooks in place
// before images are filled, and main takes these down again at the end.
uint16_t* g_buffer = nullptr;

// numpy's best seconds for one reference case, or -1.
double numpy_seconds(const std::string& args, const std::string& folder) {
    // Each call overwrites the same file, so a result must be read before the next reference
    // starts. A failed command, an unopenable file or text that is not a number all give -1.
    const std::string out = folder + "/numpy.txt";
    const std::string command =
        std::string("/usr/bin/python3 ") + CT_EMULATOR_REFERENCE + " " + args + " > " + out;
    if (std::system(command.c_str()) != 0) return -1;
    double seconds = -1;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &seconds) != 1) seconds = -1;
        std::fclose(f);
    }
    return seconds;
}

// Configuration and the image allocation happen once, outside the timed lambda, so the result is
// the best of nine expose and read pairs alone. The image holds nx * ny pixels, 4137140 for the
// 2038 x 2030 field.
double frame_seconds(int nx, int ny) {
    LVCamSetGain(1, 1);
    LVCamConfig(1, &g_buffer, nx, ny, 0, 0, 0.1f, 1, 1, CORNER_CCD_ROI);
    std::vector<uint16_t> image(size_t(nx) * size_t(ny));
    return ct_bench::best_of(
        9,
        [&] {
            float maximum, minimum, mean;
            double photosensor, stamp;
            LVCamExpose(1, &g_buffer, 0);
            LVCamRead(1, &g_buffer, image.data(), &maximum, &minimum, &mean, 100.0f, &photosensor,
                      &stamp, nullptr, nullptr, 0, nullptr, 0, 1, 0, nullptr);
        },
        true);
}

void frame_row(const char* name, double ours, double numpy, double target) {
    // Seconds become rates here, so a target of 60 is met when a frame takes at most 1/60 s, about
    // 16.7 ms. A reference of -1 prints as 0 instead of being divided.
    std::printf("%-30s %9.1f frames/s  numpy %9.1f frames/s  ratio %5.2f  target >= %.0f/s %s\n",
                name, 1.0 / ours, numpy > 0 ? 1.0 / numpy : 0.0, numpy > 0 ? numpy / ours : 0.0,
                target, 1.0 / ours >= target ? "met" : "MISSED");
}

void math_row(const char* name, double ours, double numpy) {
    std::printf("%-30s %9.2f ms         numpy %9.2f ms         ratio %5.2f  target >= 1.0 %s\n",
                name, ours * 1e3, numpy * 1e3, numpy > 0 ? numpy / ours : 0.0,
                numpy > 0 && numpy / ours >= 1.0 ? "met" : "MISSED");
}

int no_display(int, int, uint16_t*, int, int, float, float, float) {
    return 0;
}

// The last two images: uniform noise 1 .. 16000 from a fixed generator.
void fill_images(int n) {
    // The seed restarts on each call, so every fill gives the same pair, while the state runs on
    // from the first image into the second and makes them differ. The shift drops the low bits,
    // which repeat quickly in this kind of generator. The first state is 3554416254, shifted
    // 13884438, which gives pixel 12439. No pixel is ever 0.
    unsigned state = 12345;
    for (int k = 0; k < 2; k++) {
        k3dcam::ensure_last_pic(true);
        for (long i = 0; i < long(n) * n; i++) {
            state = state * 1103515245u + 12345u;
            gwLastPic[i] = uint16_t(1 + (state >> 8) % 16000);
        }
    }
    *gfMin = 1;
    *gfMax = 16000;
}

}  // namespace

int main() {
    if (ct_bench::require_stage("camera_emulator", {}).empty()) return 2;
    int count = 0;
    if (LVCamOpen(&count) != 0) {
        std::fprintf(stderr, "camera_emulator: the emulated cameras did not open.\n");
        return 1;
    }
    ct_test::ArenaEnv env("cemu");
    std::printf("camera emulator, one thread (rand/Box-Muller field beside numpy's ziggurat)\n");
    const double spot = frame_seconds(512, 512);
    const double field = frame_seconds(2038, 2030);
    frame_row("spot 512 x 512", spot, numpy_seconds("normal 512 512", env.home()), 60);
    frame_row("field 2038 x 2030", field, numpy_seconds("normal 2038 2030", env.home()), 5);
    LVCamClose(1, &g_buffer);
    LVCamClose(2, &g_buffer);

    constexpr int kSize = 2048;
    if (imwin::create_session_core(256u << 20, nullptr, 0, 0, 1280, 1024) != 1) {
        std::fprintf(stderr, "camera_emulator: no session core.\n");
        return 1;
    }
    vResetKeywordRegistry();
    // Static storage starts the unset fields at zero and keeps the record valid while the global
    // pointer refers to it.
    static CCDStruct record{};
    record.nx = record.ny = kSize;
    record.iCalcStats = 1;
    record.diswid = 21;
    record.disstream = 85;
    ccdstruct = &record;
    iPublishProgramRecord(&record);
    vK3DMathSetDisplay(no_display);
    vK3DMathSetStatusSink([](const char*) {});
    fill_images(kSize);
    const double ratio = ct_bench::best_of(
        7, [] { iCalcRatioImage(0, 0); }, true);
    // Puts the starting pair back, whatever the ratio runs left behind, so the product is timed on
    // the same input.
    fill_images(kSize);
    const double product = ct_bench::best_of(
        7, [] { iCalcProductImage(10, 20, 0, 0.01f, 0); }, true);
    math_row("RATIO 2048 x 2048", ratio, numpy_seconds("ratio 2048", env.home()));
    math_row("MULTIPLY 10,20,0.01 2048 x 2048", product, numpy_seconds("product 2048", env.home()));
    vK3DMathSetDisplay(nullptr);
    vK3DMathSetStatusSink(nullptr);
    vK3DCamReset();
    ccdstruct = nullptr;
    IWConfigRemoveSemaphore();
    SMExit(&IW_arena_ptr, 1);
    IWDetach();
    return 0;
}
