// "?" exchanges with one mc770_lv on loopback: the program's controller link
// (iPCCommand) against a plain client with the same framing, each with and
// without K3D_NAGLE_OFF, in one run. Prints the rate and the p50 and p99
// latency of each and the link's share of the plain client's rate (goal:
// at least 0.8).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/controller_launcher.hpp"
#include "imwin/session.h"

namespace {

using ct_bench::Clock;

struct Result {
    double rate = 0;  // exchanges per second
    double p50 = 0;   // microseconds
    double p99 = 0;
    bool ok = false;
};

// Latencies and time of one client over all its blocks.
struct Samples {
    std::vector<double> us;
    double seconds = 0;
    bool failed = false;

    Result summary() {
        Result r;
        if (us.empty() || seconds <= 0 || failed) return r;
        std::sort(us.begin(), us.end());
        r.rate = double(us.size()) / seconds;
        r.p50 = us[us.size() / 2];
        r.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        r.ok = true;
        return r;
    }
};

// One "?" exchange of a plain client: the frame out, bytes in up to "\".
bool plain_exchange(int fd) {
    static const char frame[] = "?;\\";
    if (send(fd, frame, sizeof frame - 1, MSG_NOSIGNAL) != ssize_t(sizeof frame - 1)) return false;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        if (std::memchr(buffer, '\\', size_t(n))) return true;
    }
}

// A block of exchanges of one client on a connection of its own (the
// controller serves one client at a time).
template <typename Exchange>
void timed_block(Samples& s, int rounds, Exchange&& exchange) {
    for (int i = 0; i < 5; i++) exchange();  // the first polls carry state
    auto start = Clock::now();
    for (int i = 0; i < rounds; i++) {
        auto t = Clock::now();
        if (!exchange()) {
            s.failed = true;
            break;
        }
        s.us.push_back(ct_bench::seconds_since(t) * 1e6);
    }
    s.seconds += ct_bench::seconds_since(start);
}

void plain_block(Samples& s, int port, bool nagle_off, int rounds) {
    int fd = ct_test::connect_loopback(port);
    if (fd < 0) {
        s.failed = true;
        return;
    }
    if (nagle_off) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    timed_block(s, rounds, [fd] { return plain_exchange(fd); });
    close(fd);
}

void link_block(Samples& s, bool nagle_off, int rounds) {
    if (nagle_off)
        setenv("K3D_NAGLE_OFF", "1", 1);
    else
        unsetenv("K3D_NAGLE_OFF");
    vPCCloseLink();
    if (iPCConnectNetwork(0) != 0) {
        s.failed = true;
        return;
    }
    char reply[PC_REPLY_SIZE];
    timed_block(s, rounds, [&reply] { return iPCCommand("?", reply, 0) >= 0; });
    vPCCloseLink();
}

}  // namespace

int main(int argc, char** argv) {
    if (ct_bench::require_stage("controller_link", {"mc770_lv"}).empty()) return 2;
    constexpr int kBlocks = 10;
    const int rounds = argc > 1 ? std::max(kBlocks, std::atoi(argv[1])) : 10000;
    std::string root_path = ct_bench::temp_path("ctlink.XXXXXX");
    char* root = root_path.data();
    if (!mkdtemp(root)) {
        std::perror("mkdtemp");
        return 1;
    }
    int status = 0;
    {
        ct_test::ControllerLauncher controller(root);
        if (!controller.start()) {
            std::printf("controller did not start: %s\n", controller.error().c_str());
            return 1;
        }
        // The controller opens its devices on the first INIT,XYZ.
        int fd = ct_test::connect_loopback(controller.port());
        ct_test::init_handshake(fd);
        close(fd);

        IWSetConfig("LV_CONTROLLER_HOST", "127.0.0.1");
        vPCConfigureTransport("network", controller.port(), 9600);

        std::printf(
            "\"?\" exchanges with mc770_lv on loopback, %d per client and run (best of 3 "
            "runs)\n",
            rounds);
        std::printf("%-12s %-10s %12s %10s %10s %8s\n", "Nagle", "client", "exchanges/s", "p50 us",
                    "p99 us", "ratio");
        for (bool nagle_off : {false, true}) {
            Result plain, link;
            // Best of three runs; within a run the clients alternate in ten
            // blocks so that both meet the same load.
            for (int run = 0; run < 3; run++) {
                Samples p, l;
                for (int block = 0; block < kBlocks; block++) {
                    plain_block(p, controller.port(), nagle_off, rounds / kBlocks);
                    link_block(l, nagle_off, rounds / kBlocks);
                }
                Result pr = p.summary(), lr = l.summary();
                if (pr.rate > plain.rate) plain = pr;
                if (lr.rate > link.rate) link = lr;
            }
            const char* mode = nagle_off ? "off (set)" : "on (unset)";
            double ratio = plain.rate > 0 ? link.rate / plain.rate : 0;
            bool ok = plain.ok && link.ok && ratio >= 0.8;
            if (!ok) status = 1;
            std::printf("%-12s %-10s %12.0f %10.1f %10.1f %8s\n", mode, "plain", plain.rate,
                        plain.p50, plain.p99, "");
            std::printf("%-12s %-10s %12.0f %10.1f %10.1f %8.3f %s\n", mode, "iPCCommand",
                        link.rate, link.p50, link.p99, ratio, ok ? "ok" : "BELOW 0.8");
        }
        controller.stop();
    }
    std::string cleanup = std::string("rm -rf ") + root;
    if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", root);
    return status;
}
