// stage_status: qs_read_status round trips per second through qs32usb over
// the simulated controller's USB socket, against raw "RS,1" request/reply
// transfers on the same socket in the same run; then the serial build's rate
// over the simulator's pty. Both builds are loaded with dlopen (they export
// the same names).
//   stage_status [seconds per measurement]     (default 2)

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_platform/usb.hpp"
#include "ct_test/sim_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Library {
    void* handle = nullptr;
    int (*init)() = nullptr;
    int (*exit)() = nullptr;
    int (*setcomm)(int, int) = nullptr;
    int (*read_status)(int, int*) = nullptr;

    bool load(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!handle) {
            std::fprintf(stderr, "stage_status: %s\n", dlerror());
            return false;
        }
        init = reinterpret_cast<int (*)()>(dlsym(handle, "qs_init"));
        exit = reinterpret_cast<int (*)()>(dlsym(handle, "qs_exit"));
        setcomm = reinterpret_cast<int (*)(int, int)>(dlsym(handle, "qs_setcomm"));
        read_status = reinterpret_cast<int (*)(int, int*)>(dlsym(handle, "qs_read_status"));
        return init && exit && setcomm && read_status;
    }
};

template <typename F>
double rate(double seconds, F&& once) {
    long n = 0;
    auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        if (!once()) return -1;
        ++n;
        if ((n & 63) == 0) elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return n / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string stage = ct_bench::require_stage("stage_status", {"sim_stage_motor"},
                                                      {"libqs32usb.so", "libqs32_rs232.so"});
    if (stage.empty()) return 2;
    const std::string lib = stage + "/lib/x86_64/";

    ct_test::SimPeer usb_sim("sim_stage_motor", true);
    if (!usb_sim.start()) {
        std::fprintf(stderr, "stage_status: %s\n", usb_sim.error().c_str());
        return 1;
    }
    Library usb;
    if (!usb.load(lib + "libqs32usb.so") || usb.init() != 0) {
        std::fprintf(stderr, "stage_status: qs32usb did not start\n");
        return 1;
    }
    int status = 0;
    double library_rate = rate(seconds, [&] { return usb.read_status(1, &status) == 0; });
    usb.exit();

    std::string error;
    ct::usb::Device* raw = ct::usb::open("34CEF5BF-3F51-4E40-B6E6-A17D3524FF79", 0, &error);
    if (!raw) {
        std::fprintf(stderr, "stage_status: %s\n", error.c_str());
        return 1;
    }
    const char request[] = "RS,1\r";
    char reply[128];
    double raw_rate = rate(seconds, [&] {
        int err = 0;
        ct::usb::Status st;
        if (ct::usb::write(raw, request, sizeof request - 1, &err) < 0) return false;
        return ct::usb::read(raw, reply, sizeof reply, ct::usb::kReadTimeoutMs, &st, &err) > 0;
    });
    ct::usb::close(raw);
    usb_sim.stop();

    ct_test::SimPeer pty_sim("sim_stage_motor", true);
    double serial_rate = -1;
    Library serial;
    if (pty_sim.start({"--pty"}) && serial.load(lib + "libqs32_rs232.so")) {
        pty_sim.bind_com_port(1);
        serial.setcomm(0, 115200);
        if (serial.init() == 0)
            serial_rate = rate(seconds, [&] { return serial.read_status(1, &status) == 0; });
        serial.exit();
    }

    std::printf("%-32s %12s\n", "link", "reads/s");
    std::printf("%-32s %12.0f\n", "qs_read_status, qs32usb", library_rate);
    std::printf("%-32s %12.0f\n", "raw RS,1 transfers, USB socket", raw_rate);
    std::printf("%-32s %12.2f\n", "ratio (need >= 0.8)", library_rate / raw_rate);
    ct_bench::verdict("status read rate", library_rate / raw_rate, ">=", 0.8, "raw RS,1 transfers");
    std::printf("%-32s %12.0f\n", "qs_read_status, qs32_rs232 pty", serial_rate);
    return library_rate / raw_rate >= 0.8 ? 0 : 1;
}
