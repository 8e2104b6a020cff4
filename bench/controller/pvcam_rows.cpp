// CAM_SCANZWT of one plane, one wavelength and FRAMES time points without a
// time lapse, which camera control model 1 runs as one camera-timed
// sequence of the simulated PVCAM camera; best of three alternating warm
// runs against a raw blast of the same byte count.

#include "pvcam_rows.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "ct_bench/timing.hpp"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/dio_card_sim.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/work_dir.hpp"
#include "scan_rows.hpp"

namespace pvcam_rows {

namespace {

using ct_bench::Clock;
using ct_bench::seconds_since;

// Side of the square frame in pixels. The simulated camera's sensor line in print() spells out the
// same 2048 by 2048, so the two change together.
constexpr int kSize = 2048;
constexpr double kGoal = 0.8;

// Times one scan from just before the command is sent until its last byte is read, so the
// controller's start of the scan counts too. Returns 0 when the send fails, the stream stalls or
// closes, or the end does not match.
double scan_mb_per_s(int fd, int frames) {
    char command[160];
    std::snprintf(command, sizeof command, "CAM_SCANZWT,0,3,1,1,0,0,0,1,0,0,0,0.001,1,0,1,%d,0;\\",
                  frames);
    auto start = Clock::now();
    if (!ct_test::send_all(fd, command)) return 0;
    std::string tail;
    // The byte count covers the marks and the empty reply as well as the images, so a complete
    // stream leaves the end mark E and the reply's backslash as its last two bytes.
    if (!scan_rows::drain(fd, scan_rows::stream_bytes(frames, kSize, kSize), &tail) ||
        tail != "E\\")
        return 0;
    // Only pixel bytes count, at 2 per pixel: 100 frames are 800 MB, which read in 2 s give 400
    // MB/s.
    return static_cast<double>(frames) * kSize * kSize * 2 / 1048576.0 / seconds_since(start);
}

}  // namespace

bool print(int frames) {
    std::printf("\nCAM_SCANZWT from the simulated PVCAM camera (camera-timed sequence)\n");
    const char* const wheels = "400 490 555 650 488 600";
    ct_test::WorkDir dir("pvrow", false, false);
    ct_test::DioCardSim card;
    ct_test::UsbioSim board;
    ct_test::SimPeer stage("sim_stage_motor", false);
    ct_test::PvcamSim camera;
    // The simulators start before the controller that uses them, and the first failure skips the
    // remaining starts.
    if (!card.start({"--listen-line", "dio_irq"}) || !board.start() ||
        !stage.start({"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel",
                      "6=6:0.3:0.1:2"}) ||
        !camera.start_with("camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 2048 2048\n"
                           "scene bias=100 read=3 rate=20000\n",
                           {"--instant", "--prerender"})) {
        std::printf("simulated card, board, stage or camera did not start\n");
        return false;
    }
    ct_test::ControllerLauncher launcher(dir.file("root"));
    ct_test::ControllerOptions options;
    options.microscope_keys = "Quietstep System = 103\nCamera Control Model = 1";
    // A frame holds 8 MiB of pixels, so 512 MB has room for 64 of them.
    options.ini_sections = ct_test::ini::stage_and_wheels(wheels, wheels, wheels) +
                           "[Camera]\nCamera Type = 12\nBuffer Size Mb = 512\n" +
                           ct_test::ini::board_with_two_shutters();
    if (!launcher.start(options)) {
        std::printf("controller did not start: %s\n", launcher.error().c_str());
        return false;
    }
    int fd = ct_test::connect_loopback(launcher.port());
    scan_rows::set_up_client(fd);
    // Each reply is read before the next command goes out, which leaves no old bytes to upset the
    // scan's exact count. After a failure the later commands are not sent.
    bool ok = ct_test::init_handshake(fd) == "\\";
    char setup[96];
    std::snprintf(setup, sizeof setup, "CAM_SETUP,1,0.001,%d,%d,1,1;\\", kSize, kSize);
    ok = ok && ct_test::send_all(fd, setup) && ct_test::read_frame(fd) == "\\";
    ok = ok && ct_test::send_all(fd, "CAM_SET_BTCS,1048576;\\") && ct_test::read_frame(fd) == "\\";
    // The camera's first sequence also renders its frames: the untimed
    // first run takes it.
    scan_rows::Best best;
    // Without a working setup best keeps its zeros, and the row is still printed, as FAILED.
    if (ok)
        best =
            scan_rows::best_of_three([&] { return scan_rows::raw_mb_per_s(frames, kSize, kSize); },
                                     [&] { return scan_mb_per_s(fd, frames); });
    const double scan = best.scan, raw = best.raw;
    close(fd);
    launcher.stop();
    // The verdict compares the best scan with the best blast, which may come from different runs;
    // the median ratio is only printed.
    const double ratio = raw > 0 ? scan / raw : 0;
    const bool good = ok && scan > 0 && ratio >= kGoal;
    std::printf("%22s %7s %12s %12s %8s %8s %8s\n", "camera", "frames", "scan MB/s", "raw MB/s",
                "ratio", "median", "fps");
    // A frame is 8 MB, so 400 MB/s shows as 50 fps.
    std::printf("%22s %7d %12.1f %12.1f %8.3f %8.3f %8.1f %s\n", "PVCAM 2048 x 2048", frames, scan,
                raw, ratio, best.medianRatio, scan * 1048576.0 / (2.0 * kSize * kSize),
                good ? "ok" : (ok ? "BELOW 0.8" : "FAILED"));
    if (!ok) std::printf("%s", launcher.errors().c_str());
    return good;
}

}  // namespace pvcam_rows
