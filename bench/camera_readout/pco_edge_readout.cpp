// The pco.edge driver's whole Read of 2560 x 2160 frames from the simulated
// camera (data format 7, readout mode 0x200, 1000 hot pixels, the full-sensor
// offset map, a software crop to 2048 x 2048, binning 1 and 2, transforms 0
// and 2), in one run, against
//   memcpy of the raw frame                           reported beside it
//   the camera's frame time (the read-out sweep)      target: one thread keeps up
// Each Read is timed on a frame that has already arrived in the grabber's
// ring, so the time is the driver's own work: waiting, reordering and
// unpacking, corrections, crop, binning and mirroring.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/pco_edge_sim.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/lvcam.h"
#include "pco_edge_driver.h"

namespace {

constexpr int kFrames = 15;  // one grabber ring

void* g_frame = nullptr;

void write_setup(const ct_test::WorkDir& root) {
    ::mkdir(root.file("data").c_str(), 0755);
    ::mkdir(root.file("config").c_str(), 0755);
    std::ofstream offsets(root.file("data/pixel_offset_list.txt"));
    for (long i = 0; i < 2560L * 2160; ++i)
        offsets << (i * 7 % 97) << ((i + 1) % 2560 ? '\t' : '\n');
    std::string hot;
    for (int i = 0; i < 1000; ++i) hot += (i ? "," : "") + std::to_string(3000 + i * 5521);
    std::ofstream ini(root.file("config/lvcam.ini"));
    ini << "[Camera 1]\nROI Method = 0\nHot Pixels = " << hot << "\n";
}

// The best Read time of `kFrames` frames of one camera-timed sequence.
double read_sequence(int bin, int transform, std::vector<std::uint16_t>& image) {
    LVCamDrvConfig(1, &g_frame, 2048 / bin, 2048 / bin, 0, 0, bin, bin, 0, 0.001f);
    LVCamDrvSetTriggerMode(1, 2, kFrames);
    LVCamDrvStartImageGrabSequence(1);
    int last = kFrames;
    pco_edge::grabber(1).Wait_For_Image(&last, 10);
    double best = 1e30;
    for (int n = 0; n < kFrames; ++n) {
        int saturated = 0;
        ct_bench::Clock::time_point start = ct_bench::Clock::now();
        LVCamDrvRead(1, &g_frame, image.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, 0, 0, 0, nullptr, 0, 0, transform, &saturated, nullptr);
        best = std::min(best, ct_bench::seconds_since(start));
    }
    LVCamDrvStopImageGrabSequence(1);
    return best;
}

}  // namespace

int main() {
    if (ct_bench::require_stage("camera_readout_pco_edge", {"sim_pco_edge"}).empty()) return 1;
    ct_test::WorkDir root("pcob", false, false);
    root.setenv("mc770_lv", root.path());
    write_setup(root);
    ct_test::PcoEdgeSim sim;
    if (!sim.start()) {
        std::fprintf(stderr, "camera_readout_pco_edge: %s\n", sim.error().c_str());
        return 1;
    }
    int types[LVCAM_MAX_CAMERAS] = {LVCAM_DRIVER_PCOEDGE};
    int total = 0;
    if (LVCamDrvOpen(&total, types) != 0 || LVCamDrvSetSpeed(1, 2) != 0 ||
        LVCamDrvSetReadoutMode(1, 0x200) != 0) {
        std::fprintf(stderr, "camera_readout_pco_edge: the camera did not open.\n");
        return 1;
    }
    std::vector<std::uint16_t> image(2048 * 2048);
    struct Row {
        int bin, transform;
        double seconds;
    } rows[] = {{1, 0, 0}, {1, 2, 0}, {2, 0, 0}, {2, 2, 0}};
    for (Row& r : rows) r.seconds = read_sequence(r.bin, r.transform, image);
    const LVCamDrvInfo* record = LVCamDrvGetInfo(1);
    const bool packed = pco_edge::state().dataFormat == 7;
    double sweep_ms = 0;
    LVCamDrvGetRollShtrSweepTime(1, &sweep_ms);

    // memcpy of one raw frame of that format.
    const size_t raw_bytes = static_cast<size_t>(record->mx) * record->my * (packed ? 3 : 4) / 2;
    std::vector<unsigned char> from(raw_bytes, 1), to(raw_bytes);
    const double reference = ct_bench::best_of(
        25, [&] { std::memcpy(to.data(), from.data(), raw_bytes); }, true);

    std::printf(
        "pco.edge Read of %d x %d frames (data format %d, readout mode 0x%x, 1000 hot pixels, "
        "offset map), "
        "cropped to 2048 x 2048, best of %d:\n",
        record->mx, record->my, packed ? 7 : 5, pco_edge::state().readoutMode, kFrames);
    std::printf("%-30s %10s %10s %14s  %s\n", "", "time", "vs memcpy", "camera rate", "target");
    std::printf("%-30s %7.3f ms %9.2fx %14s  %s\n", "memcpy of the raw frame", reference * 1e3, 1.0,
                "", "reference");
    std::printf("%-30s %7.3f ms %9s %14s  %s\n", "camera frame time (sweep)", sweep_ms, "", "1.00x",
                "reference");
    bool all = true;
    for (const Row& r : rows) {
        char name[64];
        std::snprintf(name, sizeof name, "Read, bin %d, transform %d", r.bin, r.transform);
        const double rate = sweep_ms / (r.seconds * 1e3);
        all = all && rate >= 1.0;
        std::printf("%-30s %7.3f ms %9.2fx %13.2fx  %s\n", name, r.seconds * 1e3,
                    r.seconds / reference, rate,
                    rate >= 1.0 ? ">= 1.0x camera: met" : ">= 1.0x camera: MISSED");
    }
    // Where a Read's time goes, on the last frame of the ring.
    {
        pco_edge::DriverState& st = pco_edge::state();
        LVCamDrvInfo* r = LVCamDrvGetInfo(1);
        void* address = nullptr;
        pco_edge::grabber(1).Get_Framebuffer_adr(kFrames, &address);
        const int w = r->mx, h = r->my;
        const double reorder = ct_bench::best_of(
            10, [&] { pco_edge::grabber(1).Extract_Image(st.work, address, w, h); });
        const double crop =
            ct_bench::best_of(10, [&] { pco_edge::vBinFlipAndCrop(image.data(), st.work, r, 0); });
        std::printf("%-30s %7.3f ms\n", "  of which reorder + unpack", reorder * 1e3);
        std::printf("%-30s %7.3f ms\n", "  of which crop, bin 2", crop * 1e3);
    }
    LVCamDrvClose(1, &g_frame);
    LVCamDrvReset();
    return all ? 0 : 2;
}
