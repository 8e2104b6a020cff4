// CAM_FASTPK and CAM_SCANDORVIN through the real controller (with the
// simulated laser module and I/O board, the lasers warmed up on the test
// clock) to a loopback client, against a raw socket blast of the same byte
// count to the same reading loop; best of three alternating warm runs each.

#include "laser_rows.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/scan_instrument.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "scan_rows.hpp"

namespace laser_rows {
namespace {

using ct_bench::Clock;
using ct_bench::seconds_since;

constexpr int kChunkBytes = 1048576;
constexpr int kBufferMb = 1024;  // all 120 fast-scan frames at once

// The laser shutter on the board's channel 1 and two lasers in the module.
const char* kLasers =
    "[MIC]\nChassis Model = 4\n"
    "[Shutter Configuration]\nNumber of Illumination Shutters = 1\n"
    "Number of Emission Shutters = 0\n"
    "[Illumination Shutter 1]\nShutter Name = Laser\nController Type = 4\nChannel = 1\n"
    "Light Source Type = 104\n"
    "[Laser Configuration]\nChassis Type = 3\nNumber Of Lasers = 2\n"
    "[Laser 1]\nChannel = 1\nMaximum Power (mw) = 40\nMinimum Power (pct) = 10\n"
    "Power Change Delay = 2\n"
    "[Laser 2]\nChannel = 3\nMaximum Power (mw) = 20\nMinimum Power (pct) = 10\n"
    "Power Change Delay = 2\n";

struct Row {
    const char* name;
    int camera;
    int width, height;
    std::string command;  // without ";\"
    int frames;
    double goal;  // least ratio scan / raw; 0: reported only
};

// The fast scan: pre-event and post-event frames back to back, no pulse.
Row fast_row(const char* name, int camera, int width, int height, int pre, int post, double goal) {
    char c[256];
    std::snprintf(c, sizeof c,
                  "CAM_FASTPK,%d,0.001,1,0,-1,0,0,0,0,1,50,0.125,0,0,0,%d,%d,0,0,1,0,0,1,0", camera,
                  pre, post);
    return {name, camera, width, height, c, pre + post, goal};
}

// The localization scan: pulse sequences of one event below its laser's
// minimum power (no pulse) with its reporter images, laser 1 imaging.
Row dorvin_row(const char* name, int camera, int width, int height, int sequences, int images,
               double goal) {
    char c[256];
    std::snprintf(c, sizeof c,
                  "CAM_SCANDORVIN,%d,-1,50,1,0,50,0,0.5,0.1,3,1,0,0,0.001,1,0,%d,1,2,5,0.125,%d",
                  camera, sequences, images);
    return {name, camera, width, height, c, sequences * images, goal};
}

double scan_mb_per_s(int fd, const Row& row) {
    auto start = Clock::now();
    if (!ct_test::send_all(fd, row.command + ";\\")) return 0;
    std::string tail;
    if (!scan_rows::drain(fd, scan_rows::stream_bytes(row.frames, row.width, row.height), &tail) ||
        tail != "E\\")
        return 0;
    double secs = seconds_since(start);
    return static_cast<double>(row.frames) * row.width * row.height * 2 / 1048576.0 / secs;
}

bool setup_camera(int fd, const Row& row) {
    char command[128];
    std::snprintf(command, sizeof command, "CAM_SETUP,%d,0.001,%d,%d,1,1;\\", row.camera, row.width,
                  row.height);
    if (!ct_test::send_all(fd, command) || ct_test::read_frame(fd) != "\\") return false;
    std::snprintf(command, sizeof command, "CAM_SET_BTCS,%d;\\", kChunkBytes);
    return ct_test::send_all(fd, command) && ct_test::read_frame(fd) == "\\";
}

std::string ask(int fd, const std::string& command) {
    if (!ct_test::send_all(fd, command)) return "";
    return ct_test::read_frame(fd, std::chrono::seconds(20));
}

// Both lasers switched on and past their warm-up on the test clock.
bool warm_up(int fd, ct_test::SimPeer& module, const std::string& clock) {
    ct_test::write_file(clock, "1000");
    bool chassis = ct_test::wait_until([&] {
        auto t = module.texts();
        return std::find(t.begin(), t.end(), "wse,1") != t.end();
    });
    ct_test::write_file(clock, "100000");
    // Laser 2 at its minimum power, which the scan's event asks for again
    // without a new warm-up.
    bool on =
        ask(fd, "SET_LASER_POWER,1,50;\\") == "\\" && ask(fd, "SET_LASER_POWER,2,10;\\") == "\\";
    ct_test::write_file(clock, "110000");
    return chassis && on && ask(fd, "GET_LASER_STATUS,1;\\").substr(0, 9) == "1,1,2,2,1";
}

bool run_rows(int fd) {
    ct_test::send_all(fd, "CAM_GETINFO,1,1;\\");
    const bool bench_camera = std::atoi(ct_test::read_frame(fd).c_str()) == 2048;
    std::vector<Row> rows;
    if (bench_camera) {
        rows.push_back(fast_row("FASTPK bench 2048", 1, 2048, 2048, 20, 100, 0.8));
        rows.push_back(dorvin_row("DORVIN bench 2048", 1, 2048, 2048, 200, 5, 0.8));
    } else {
        std::printf("(no bench camera: configure with -DMC770_BENCH_CAMERA=ON)\n");
    }
    const int emulator = bench_camera ? 2 : 1;
    rows.push_back(fast_row("FASTPK emulator 1600", emulator, 1600, 1400, 5, 20, 0));
    rows.push_back(dorvin_row("DORVIN emulator 1600", emulator, 1600, 1400, 5, 5, 0));
    std::printf("%22s %7s %12s %12s %8s %8s %8s\n", "scan", "frames", "scan MB/s", "raw MB/s",
                "ratio", "median", "fps");
    bool all = true;
    for (const Row& row : rows) {
        if (!setup_camera(fd, row)) {
            std::printf("%22s  CAM_SETUP or CAM_SET_BTCS refused\n", row.name);
            all = false;
            continue;
        }
        const scan_rows::Best best = scan_rows::best_of_three(
            [&] { return scan_rows::raw_mb_per_s(row.frames, row.width, row.height); },
            [&] { return scan_mb_per_s(fd, row); });
        const double scan = best.scan, raw = best.raw;
        double ratio = raw > 0 ? scan / raw : 0;
        double fps = scan * 1048576.0 / (2.0 * row.width * row.height);
        bool ok = scan > 0 && ratio >= row.goal;
        all = all && ok;
        std::printf("%22s %7d %12.1f %12.1f %8.3f %8.3f %8.1f %s\n", row.name, row.frames, scan,
                    raw, ratio, best.medianRatio, fps,
                    row.goal > 0 ? (ok ? "ok" : "BELOW 0.8") : (ok ? "" : "FAILED"));
    }
    return all;
}

}  // namespace

bool print() {
    std::printf("\nLaser scans to a loopback client (CAM_SET_BTCS %d, Buffer Size Mb %d)\n",
                kChunkBytes, kBufferMb);
    ct_test::WorkDir dir("lrows", false, false);
    const std::string clock = dir.file("clock");
    ct_test::write_file(clock, "0");
    dir.setenv("MC770_TEST_CLOCK", clock);
    ct_test::UsbioSim board;
    ct_test::SimPeer module("sim_laser_module");
    if (!board.start() || !module.start()) {
        std::printf("simulated board or laser module did not start: %s%s\n", board.error().c_str(),
                    module.error().c_str());
        return false;
    }
    ct_test::ControllerLauncher launcher(dir.file("root"));
    ct_test::ControllerOptions options;
    options.ini_sections = ct_bench::scan_instrument(kBufferMb) + kLasers;
    if (!launcher.start(options)) {
        std::printf("controller did not start: %s\n", launcher.error().c_str());
        return false;
    }
    int fd = ct_test::connect_loopback(launcher.port());
    scan_rows::set_up_client(fd);
    ct_test::init_handshake(fd);
    bool all = warm_up(fd, module, clock);
    if (!all)
        std::printf("the lasers did not come up\n");
    else
        all = run_rows(fd);
    close(fd);
    launcher.stop();
    return all;
}

}  // namespace laser_rows
