// Frames per second of continuous acquisition in a running Scanora3D (its
// "Continuous Acquire" dialog, each image displayed, with STATS and HIST on)
// against a plain client's CAM_EXP2 + CAM_READ2 loop on the same controller
// and emulated camera, at 1024 x 1024 and 1600 x 1400. Goal: at least 0.9 of
// the plain client's rate.
//
// The emulated camera computes every frame, and on this machine the same
// computation swings by half from second to second, so the two loops are
// run in turn and the ratio is the median of each pair's.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/session.h"
#include "runutils/ct_run_utils.h"

namespace {

using namespace std::chrono_literals;
using ct_bench::Clock;
using ct_bench::seconds_since;

constexpr const char* kExposure = "0.001";
constexpr int kPlainFrames = 100;
constexpr double kMeasureSeconds = 5.0;  // continuous acquisition counted over
constexpr int kRuns = 5;                 // pairs of runs, plain then program

const char* const kFrameCommand = "Client command: CAM_EXP2";

bool read_exact(int fd, void* buffer, size_t count) {
    auto* p = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < count) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 30000) <= 0) return false;
        ssize_t n = recv(fd, p + got, count - got, 0);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

bool expect(int fd, const char* bytes) {
    const size_t n = std::strlen(bytes);
    char got[8] = {};
    return read_exact(fd, got, n) && std::memcmp(got, bytes, n) == 0;
}

// The plain client: the camera set up once, then `frames` exposures, each
// "A", "B\", then the read's "1", header, pixels and "2\". Frames per second
// of the loop; 0 on failure.
double plain_client_fps(int port, int width, int height, int frames) {
    int fd = ct_test::connect_loopback(port);
    if (fd < 0) return 0;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char command[160];
    std::snprintf(command, sizeof command, "CAM_SETUP,1,%s,%d,%d,1,1,0;\\", kExposure, width,
                  height);
    std::string reply = ct_test::init_handshake(fd);
    if (reply == "\\") reply = ct_test::send_all(fd, command) ? ct_test::read_frame(fd) : "";
    bool ok = reply == "\\";
    if (!ok) std::fprintf(stderr, "plain client: INIT or CAM_SETUP gave \"%s\"\n", reply.c_str());
    std::vector<uint16_t> pixels(size_t(width) * height);
    double fps = 0;
    const std::string expose = std::string("CAM_EXP2,1,") + kExposure + ",1;\\";
    auto start = Clock::now();
    for (int i = 0; ok && i < frames; i++) {
        unsigned char header[128];
        ok = ct_test::send_all(fd, expose) && expect(fd, "A") && expect(fd, "B\\") &&
             ct_test::send_all(fd, "CAM_READ2,1;\\") && expect(fd, "1") &&
             read_exact(fd, header, sizeof header) &&
             read_exact(fd, pixels.data(), pixels.size() * 2) && expect(fd, "2\\");
    }
    if (ok)
        fps = frames / seconds_since(start);
    else
        std::fprintf(stderr, "plain client: exchange failed\n");
    close(fd);
    return fps;
}

// The system description of the program: the controller on the network.
std::string system_description(int port) {
    return "CCD_Cam_Name: lvcam\n"
           "MS_Number_Lenses: 2\n"
           "MS_Lens_Names: 10x 40x\n"
           "MS_Pixel_Sizes_1: 0.645 0.16\n"
           "ZFocus_Installed: yes\n"
           "XY_Stage_Installed: yes\n"
           "PC_Type: network\n"
           "PC_Port: " +
           std::to_string(port) + "\n";
}

class Bench {
  public:
    Bench(ct_test::ArenaEnv& env, ct_test::ControllerLauncher& controller)
        : env_(env), controller_(controller) {}

    // Starts Scanora3D with a start-up macro for `width` x `height`; false
    // when its main window did not come up.
    bool start_program(int width, int height) {
        char macro[200];
        std::snprintf(macro, sizeof macro,
                      "USECAM 1\nSIZE %d %d\nEXP %s\nBIN 1\nAUTOSCALE ON\nSTATS ON\nHIST ON\n",
                      width, height, kExposure);
        ct_test::write_file(env_.file("Scanora3D_Startup.exp"), macro);
        log_ = env_.file("program_" + std::to_string(width) + ".out");
        std::string binary = env_.base() + "/bin/x86_64/Scanora3D";
        std::fflush(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ct_test::end_with_parent(parent);
            setenv("WM_NAME_WINDOWS", "1", 1);
            setenv("WM_DIALOG_SINK", env_.file("dialogs").c_str(), 1);
            const int fd =
                open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            char* args[] = {binary.data(), nullptr};
            execv(args[0], args);
            _exit(127);
        }
        const std::string entry = "^" + std::to_string(pid_) + "\n";
        return ct_test::wait_until(
                   [&] {
                       return ct_test::read_file("/tmp/.Celestor_PIDS_" + env_.user())
                                  .find(entry) != std::string::npos;
                   },
                   90s) &&
               !window("^Continuous Acquire$", 60s).empty();
    }

    void stop_program() {
        if (pid_ <= 0) return;
        kill(pid_, SIGQUIT);
        if (ct_test::wait_child(pid_, 60s) < 0) {
            kill(pid_, SIGKILL);
            ct_test::wait_child(pid_, 10s);
        }
        pid_ = -1;
    }

    // Frames per second of continuous acquisition: Start, the controller's
    // exposures counted over kMeasureSeconds once it runs, Stop. 0 on
    // failure. `cpu_ms` takes the program's processor time per frame over
    // the same span, all its threads, and `main_ms` its main thread's.
    double continuous_fps(double* cpu_ms, double* main_ms) {
        const std::string tool = window("^Continuous Acquire$");
        if (tool.empty()) return 0;
        click_centre(tool);
        const std::string button = window("^Start Acquiring Images$");
        if (button.empty()) return 0;
        const int before = frames();
        click(button);
        if (window("Stop ----  $").empty()) {
            std::fprintf(stderr, "the Start button did not turn into Stop\n");
            return 0;
        }
        if (!ct_test::wait_until([&] { return frames() >= before + 5; }, 30s)) {
            std::fprintf(stderr, "continuous acquisition did not start (%d frames)\n",
                         frames() - before);
            return 0;
        }
        const int first = frames();
        const double cpu_before = cpu_seconds(), main_before = cpu_seconds(true);
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
        const int last = frames();
        const double seconds = seconds_since(start);
        const double cpu = cpu_seconds() - cpu_before, main = cpu_seconds(true) - main_before;
        *cpu_ms = last > first ? 1000.0 * cpu / (last - first) : 0;
        *main_ms = last > first ? 1000.0 * main / (last - first) : 0;
        click(button);
        // The button reads "Start Acquiring Images" again once stopped.
        const bool stopped = !window("^Start Acquiring Images$").empty();
        if (!stopped) std::fprintf(stderr, "continuous acquisition did not stop\n");
        return stopped ? (last - first) / seconds : 0;
    }

    std::string program_output() const { return ct_test::read_file(log_); }

  private:
    // User and system time of the program (or its main thread) so far,
    // from /proc.
    double cpu_seconds(bool main_thread = false) const {
        const std::string pid = std::to_string(pid_);
        const std::string stat =
            ct_test::read_file("/proc/" + pid + (main_thread ? "/task/" + pid : "") + "/stat");
        // The fields after the command's closing parenthesis: state is the
        // first, utime and stime the 12th and 13th.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < stat.size() && fields.size() < 13) {
            const size_t end = std::min(stat.find(' ', at), stat.size());
            fields.push_back(stat.substr(at, end - at));
            at = end + 1;
        }
        if (fields.size() < 13) return 0;
        return double(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) /
               double(sysconf(_SC_CLK_TCK));
    }
    int frames() const {
        const std::string log = controller_.console();
        int n = 0;
        for (size_t at = log.find(kFrameCommand); at != std::string::npos;
             at = log.find(kFrameCommand, at + 1))
            n++;
        return n;
    }
    std::string xdotool(const std::vector<std::string>& args) {
        const std::string out = env_.file("xdotool.out");
        unlink(out.c_str());
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ct_test::run_program(argv, out, 20s);
        return ct_test::read_file(out);
    }
    std::string window(const std::string& pattern, std::chrono::milliseconds timeout = 30s) {
        std::string id;
        ct_test::wait_until(
            [&] {
                const std::string out = xdotool({"search", "--onlyvisible", "--name", pattern});
                id = out.substr(0, out.find('\n'));
                return !id.empty() && std::isdigit(static_cast<unsigned char>(id[0]));
            },
            timeout);
        return !id.empty() && std::isdigit(static_cast<unsigned char>(id[0])) ? id : "";
    }
    void click_centre(const std::string& id) {
        const std::string shape = xdotool({"getwindowgeometry", "--shell", id});
        const auto value = [&](const char* key) {
            const size_t at = shape.find(key);
            return at == std::string::npos ? 0 : std::atoi(shape.c_str() + at + std::strlen(key));
        };
        click(id, value("WIDTH=") / 2, value("HEIGHT=") / 2);
    }
    void click(const std::string& id, int x = 3, int y = 3) {
        xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
        xdotool({"click", "1"});
    }

    ct_test::ArenaEnv& env_;
    ct_test::ControllerLauncher& controller_;
    std::string log_;
    pid_t pid_ = -1;
};

struct Row {
    const char* name;
    int width, height;
};

}  // namespace

int main() {
    if (ct_bench::require_stage("acq_live", {"Scanora3D", "mc770_lv", "session_launcher", "Monitor",
                                             "VAULTEX_Connector"})
            .empty())
        return 2;
    int status = 0;
    ct_test::ArenaEnv env("acql");
    ct_test::Xvfb xvfb;
    env.dir().setenv("CT_SIZE", "256");
    env.dir().setenv("LV_CONTROLLER_HOST", "127.0.0.1");
    if (!xvfb.running() || CTAcctCreateEnvironment() != 0 ||
        env.session_launcher("start", env.file("launcher.log")) != 0 || IWAttach() != 1) {
        std::printf("no session: %s\n", ct_test::read_file(env.file("launcher.log")).c_str());
        return 1;
    }
    ct_test::ControllerLauncher controller(env.file("mc770"));
    ct_test::ControllerOptions options;
    // Verbose: the controller logs each client command, which counts the
    // program's frames (the plain client pays the same logging).
    options.args = {"-v"};
    options.ini_sections = ct_test::ini::emulated_cameras();
    if (!controller.start(options)) {
        std::printf("controller did not start: %s\n", controller.error().c_str());
        return 1;
    }
    ct_test::write_file(env.base() + "/config/Scanora3D.SYS",
                        system_description(controller.port()));
    Bench bench(env, controller);

    const Row rows[] = {{"1024 x 1024", 1024, 1024}, {"1600 x 1400", 1600, 1400}};
    std::printf(
        "Continuous acquisition (display, STATS and HIST on) against a plain "
        "CAM_EXP2 + CAM_READ2 loop, exposure %s s (medians of %d pairs run in turn)\n",
        kExposure, kRuns);
    std::printf("%14s %16s %12s %8s %14s %8s %14s %12s\n", "image", "continuous fps", "plain fps",
                "ratio", "pairs' range", "target", "program ms/fr", "main ms/fr");
    for (const Row& row : rows) {
        std::vector<double> plain, live, ratios, cpu_ms, main_ms;
        bool failed = false;
        // The controller serves one client: the plain loop runs while the
        // program is not connected, so the program starts again for each pair.
        for (int run = 0; run < kRuns && !failed; run++) {
            const double reference =
                plain_client_fps(controller.port(), row.width, row.height, kPlainFrames);
            if (!bench.start_program(row.width, row.height)) {
                std::printf("%14s: the program did not start:\n%s\n", row.name,
                            bench.program_output().c_str());
                failed = true;
            } else {
                double run_cpu = 0, run_main = 0;
                const double fps = bench.continuous_fps(&run_cpu, &run_main);
                if (fps == 0 || reference == 0) {
                    if (fps == 0) std::printf("%s\n", bench.program_output().c_str());
                    failed = true;
                } else {
                    plain.push_back(reference);
                    live.push_back(fps);
                    ratios.push_back(fps / reference);
                    cpu_ms.push_back(run_cpu);
                    main_ms.push_back(run_main);
                }
            }
            bench.stop_program();
        }
        const double ratio = failed ? 0 : ct_bench::median(ratios);
        const bool ok = !failed && ratio >= 0.9;
        if (!ok) status = 1;
        char range[32] = "-";
        if (!ratios.empty())
            std::snprintf(range, sizeof range, "%.3f-%.3f",
                          *std::min_element(ratios.begin(), ratios.end()),
                          *std::max_element(ratios.begin(), ratios.end()));
        std::printf("%14s %16.1f %12.1f %8.3f %14s %8s %14.2f %12.2f %s\n", row.name,
                    ct_bench::median(live), ct_bench::median(plain), ratio, range, "0.9",
                    ct_bench::median(cpu_ms), ct_bench::median(main_ms),
                    failed ? "FAILED"
                    : ok   ? "ok"
                           : "BELOW 0.9");
    }
    controller.stop();
    IWDetach();
    env.session_launcher("stop", env.file("launcher.log"));
    return status;
}
