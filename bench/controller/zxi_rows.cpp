// CAM_SCANZXI through the real controller (started by the launcher) to a
// loopback client: NUMT images of one sweep step each at dt 0.01 s, so the
// plan allows 100 frames/s; the goal is 0.9 of the smaller of that rate and
// a raw blast of the same bytes. Best of three runs each.

#include "zxi_rows.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/scan_instrument.hpp"
#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/work_dir.hpp"
#include "scan_rows.hpp"

namespace zxi_rows {

namespace {

using ct_bench::Clock;
using ct_bench::seconds_since;

constexpr int kBufferMb = 512;
constexpr double kStepTime = 0.01;  // the sweep's time per step and image
constexpr double kGoal = 0.9;

// Frames per second of one scan; 0 on failure.
double scan_fps(int fd, int camera, int frames, int width, int height) {
    char command[192];
    std::snprintf(command, sizeof command,
                  "CAM_SCANZXI,-1,-1,-1,1,0.01,0,0,1,0,0,0,%.3f,%d,-1,0,%d,0;\\", kStepTime, camera,
                  frames);
    auto start = Clock::now();
    if (!ct_test::send_all(fd, command)) return 0;
    std::string tail;
    if (!scan_rows::drain(fd, scan_rows::stream_bytes(frames, width, height), &tail) ||
        tail != "E\\")
        return 0;
    return frames / seconds_since(start);
}

bool setup_camera(int fd, int camera, int width, int height) {
    char command[128];
    std::snprintf(command, sizeof command, "CAM_SETUP,%d,%.3f,%d,%d,1,1;\\", camera, kStepTime,
                  width, height);
    if (!ct_test::send_all(fd, command) || ct_test::read_frame(fd) != "\\") return false;
    return ct_test::send_all(fd, "CAM_SET_BTCS,1048576;\\") && ct_test::read_frame(fd) == "\\";
}

struct StepLateness {
    double ms;
    int position;  // the step's place in its sweep, 0 first
    bool operator<(const StepLateness& o) const { return ms < o.ms; }
};

// Lateness of each sweep step the simulated stage logged after line `skip`:
// step i against i x dt after its sweep's first step.
std::vector<StepLateness> step_lateness(const std::vector<ct_test::PeerLine>& lines, size_t skip,
                                        double step) {
    std::vector<StepLateness> lateness;
    double first = -1;
    int i = 0;
    for (size_t k = skip; k < lines.size(); ++k) {
        const std::string& t = lines[k].text;
        if (t.rfind("MR,3,", 0) != 0) continue;
        if (std::fabs(std::atof(t.c_str() + 5) - step) > 1e-6) {
            first = -1;  // the return move ends a sweep
            continue;
        }
        if (first < 0) {
            first = lines[k].ms;
            i = 0;
        }
        lateness.push_back({std::fabs(lines[k].ms - first - i * kStepTime * 1000.0), i});
        ++i;
    }
    return lateness;
}

// The sweep's step commands as the simulated stage logged them, best p99 of
// three scans. The sim polls its socket without sleeping, as the stage
// controller's firmware serves its port: its log then shows when the
// controller sent, not when the host's scheduler woke the sim. Prints the
// row; false when the p99 lateness exceeds 1 ms.
bool sweep_timing() {
    constexpr int kSteps = 20, kSweeps = 10;
    constexpr double kStep = 0.1;
    const char* const wheels = "400 490 555 650 488 600";
    ct_test::WorkDir dir("zxit", false, false);
    ct_test::UsbioSim board;
    ct_test::SimPeer stage("sim_stage_motor", false);
    if (!board.start() || !stage.start({"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2",
                                        "--wheel", "6=6:0.3:0.1:2", "--busy-poll"})) {
        std::printf("simulated board or stage did not start\n");
        return false;
    }
    ct_test::ControllerLauncher launcher(dir.file("root"));
    ct_test::ControllerOptions options;
    options.microscope_keys = "Quietstep System = 103";
    // Every camera the controller opens has its section: the emulator's two
    // and, in the bench-camera build, the bench camera.
    options.ini_sections = ct_test::ini::stage_and_wheels(wheels, wheels, wheels) +
                           "[Camera]\nCamera Type = 99\nBuffer Size Mb = 64\n[Camera 2]\nCamera "
                           "Type = 99\n[Camera 3]\nCamera Type = 99\n" +
                           ct_test::ini::board_with_two_shutters();
    if (!launcher.start(options)) {
        std::printf("controller did not start: %s\n", launcher.error().c_str());
        return false;
    }
    int fd = ct_test::connect_loopback(launcher.port());
    bool ok = ct_test::init_handshake(fd) == "\\" &&
              ct_test::send_all(fd, "CAM_SETUP,1,0.2,64,48,1,1;\\") &&
              ct_test::read_frame(fd) == "\\";
    char command[160];
    std::snprintf(command, sizeof command,
                  "CAM_SCANZXI,-1,-1,-1,%d,%.1f,0,0,1,0,0,0,%.3f,1,-1,1,%d,0;\\", kSteps, kStep,
                  kSteps * kStepTime, kSweeps);
    double best = -1;
    size_t steps = 0;
    std::vector<int> late_at(kSteps, 0);  // steps over 1 ms late, by place in the sweep
    for (int run = 0; run < 3 && ok; ++run) {
        const size_t skip = stage.lines().size();
        std::string tail;
        ok = ct_test::send_all(fd, command) &&
             scan_rows::drain(fd, scan_rows::stream_bytes(kSweeps, 64, 48), &tail) && tail == "E\\";
        std::vector<StepLateness> lateness = step_lateness(stage.lines(), skip, kStep);
        if (lateness.size() != static_cast<size_t>(kSteps * kSweeps)) ok = false;
        if (!ok) break;
        for (const StepLateness& s : lateness)
            if (s.ms > 1.0) ++late_at[static_cast<size_t>(s.position)];
        std::sort(lateness.begin(), lateness.end());
        const double p99 = lateness[lateness.size() * 99 / 100].ms;
        steps = lateness.size();
        if (best < 0 || p99 < best) best = p99;
    }
    close(fd);
    launcher.stop();
    const bool good = ok && best <= 1.0;
    std::printf("%22s %7zu steps   p99 lateness %.3f ms (goal 1 ms) %s\n", "sweep step timing",
                steps, best,
                good ? "ok"
                : ok ? "ABOVE 1 ms"
                     : "FAILED");
    std::printf("%22s", "over 1 ms, by step");
    for (int i = 0; i < kSteps; ++i) std::printf(" %d", late_at[static_cast<size_t>(i)]);
    std::printf("   (three scans)\n");
    return good;
}

}  // namespace

bool print(int frames) {
    std::printf("\nCAM_SCANZXI to a loopback client (one %.2f s sweep step per image)\n",
                kStepTime);
    std::string root_path = ct_bench::temp_path("ctzxi.XXXXXX");
    char* root = root_path.data();
    if (!mkdtemp(root)) return false;
    bool all = true;
    {
        ct_test::ControllerLauncher launcher(root);
        ct_test::ControllerOptions options;
        options.ini_sections = ct_bench::scan_instrument(kBufferMb);
        if (!launcher.start(options)) {
            std::printf("controller did not start: %s\n", launcher.error().c_str());
            all = false;
        } else {
            int fd = ct_test::connect_loopback(launcher.port());
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            int size = 8388608;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            ct_test::init_handshake(fd);
            ct_test::send_all(fd, "CAM_GETINFO,1,1;\\");
            const bool bench_camera = std::atoi(ct_test::read_frame(fd).c_str()) == 2048;
            struct Row {
                const char* name;
                int camera, frames, width, height;
                bool goal;
            };
            std::vector<Row> rows;
            if (bench_camera)
                rows.push_back({"bench 2048 x 2048", 1, frames, 2048, 2048, true});
            else
                std::printf("(no bench camera: configure with -DMC770_BENCH_CAMERA=ON)\n");
            rows.push_back({"emulator 1600 x 1400", bench_camera ? 2 : 1, std::min(frames, 50),
                            1600, 1400, false});
            std::printf("%22s %7s %10s %10s %10s %8s\n", "camera", "frames", "scan fps", "plan fps",
                        "raw fps", "ratio");
            for (const Row& row : rows) {
                if (!setup_camera(fd, row.camera, row.width, row.height)) {
                    std::printf("%22s  CAM_SETUP or CAM_SET_BTCS refused\n", row.name);
                    all = false;
                    continue;
                }
                double scan = 0, raw = 0;
                for (int run = 0; run < 3; ++run) {
                    raw = std::max(raw, scan_rows::raw_mb_per_s(row.frames, row.width, row.height));
                    scan =
                        std::max(scan, scan_fps(fd, row.camera, row.frames, row.width, row.height));
                }
                const double raw_fps = raw * 1048576.0 / (2.0 * row.width * row.height);
                const double plan_fps = 1.0 / kStepTime;
                const double reference = std::min(plan_fps, raw_fps);
                const double ratio = reference > 0 ? scan / reference : 0;
                const bool ok = scan > 0 && (!row.goal || ratio >= kGoal);
                all = all && ok;
                std::printf("%22s %7d %10.1f %10.1f %10.1f %8.3f %s\n", row.name, row.frames, scan,
                            plan_fps, raw_fps, ratio,
                            row.goal ? (ok ? "ok" : "BELOW 0.9") : (ok ? "" : "FAILED"));
            }
            close(fd);
            launcher.stop();
        }
    }
    std::string cleanup = std::string("rm -rf ") + root;
    if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", root);
    all = sweep_timing() && all;
    return all;
}

}  // namespace zxi_rows
