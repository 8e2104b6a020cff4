// controller_stream: 200 frames of 2048 x 2048 x 2 bytes through
// NET_iWriteChunk (chunks of 64 KB to 4 MB) to a reader process on loopback,
// against a plain blocking send() loop of the same buffers in the same run;
// then the "?" round trip of the real controller against a raw TCP echo;
// then CAM_SCANZWT streams against a raw blast of their bytes (scan_rows);
// then CAM_FASTPK and CAM_SCANDORVIN streams the same way (laser_rows);
// then CAM_SCANZXI streams against their plan's rate and a raw blast
// (zxi_rows); then CAM_SCANZWT from the simulated PVCAM camera against a
// raw blast (pvcam_rows).
//   controller_stream [frames [section]]   (default 200 frames, every section)
// A section keeps one part of the table: ring, poll, scan, laser, zxi, pvcam.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/controller_launcher.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/net.h"
#include "laser_rows.hpp"
#include "pvcam_rows.hpp"
#include "scan_rows.hpp"
#include "zxi_rows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFrameBytes = 2048u * 2048u * 2u;
constexpr int kPool = 8;  // frame buffers in rotation, as a scan's image buffers

using ct_bench::seconds_since;

// A reader process: connects to `port`, reads `total` bytes, answers one
// byte and exits.
pid_t start_reader(int port, std::size_t total) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int fd = -1;
    for (int i = 0; i < 2000 && fd < 0; ++i) {
        fd = ct_test::connect_loopback(port);
        if (fd < 0) usleep(1000);
    }
    if (fd < 0) _exit(1);
    std::vector<char> buf(1 << 20);
    std::size_t got = 0;
    while (got < total) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) _exit(2);
        got += static_cast<std::size_t>(n);
    }
    char ack = 'k';
    if (send(fd, &ack, 1, 0) != 1) _exit(3);
    close(fd);
    _exit(0);
}

bool wait_ack(int fd) {
    char ack = 0;
    return recv(fd, &ack, 1, MSG_WAITALL) == 1 && ack == 'k';
}

double ring_mb_per_s(int frames, std::size_t chunk, std::vector<std::vector<char>>& pool) {
    g_controller.networkPort = ct_test::free_loopback_port();
    if (NET_iOpen() != 0) return 0;
    std::size_t total = static_cast<std::size_t>(frames) * kFrameBytes;
    pid_t reader = start_reader(g_controller.networkPort, total);
    int received = 0;
    while (!NET_iIsClientConnected()) NET_iPoll(&received);
    auto start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        const char* frame = pool[static_cast<std::size_t>(f % kPool)].data();
        bool reuse_next = (f % kPool) == kPool - 1 || f == frames - 1;
        for (std::size_t off = 0; off < kFrameBytes; off += chunk) {
            std::size_t n = std::min(chunk, kFrameBytes - off);
            bool last = reuse_next && off + n >= kFrameBytes;
            NET_iWriteChunk(frame + off, static_cast<int>(n), last ? 1 : 0);
        }
        // The pool's buffers are reused only after their sends are done.
        if (reuse_next) NET_iWaitForLastChunk();
    }
    char ack = 0;
    while (NET_iReceive(&ack, 1) != 1) NET_vWaitForInput(10);
    double secs = seconds_since(start);
    NET_iClose(0);
    waitpid(reader, nullptr, 0);
    return static_cast<double>(total) / 1048576.0 / secs;
}

double plain_mb_per_s(int frames, std::size_t chunk, std::vector<std::vector<char>>& pool) {
    int port = ct_test::free_loopback_port();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0)
        return 0;
    std::size_t total = static_cast<std::size_t>(frames) * kFrameBytes;
    pid_t reader = start_reader(port, total);
    int fd = accept(listener, nullptr, nullptr);
    int size = 8388608;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        const char* frame = pool[static_cast<std::size_t>(f % kPool)].data();
        for (std::size_t off = 0; off < kFrameBytes; off += chunk) {
            std::size_t n = std::min(chunk, kFrameBytes - off), done = 0;
            while (done < n) {
                ssize_t s = send(fd, frame + off + done, n - done, MSG_NOSIGNAL);
                if (s <= 0) return 0;
                done += static_cast<std::size_t>(s);
            }
        }
    }
    wait_ack(fd);
    double secs = seconds_since(start);
    close(fd);
    close(listener);
    waitpid(reader, nullptr, 0);
    return static_cast<double>(total) / 1048576.0 / secs;
}

// Mean round trip in microseconds of `rounds` exchanges of `request` whose
// answer ends with "\".
double round_trip_us(int fd, const std::string& request, int rounds) {
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!ct_test::send_all(fd, request)) return -1;
        if (ct_test::read_frame(fd).empty()) return -1;
    }
    return seconds_since(start) * 1e6 / rounds;
}

double echo_round_trip_us(int rounds) {
    int port = ct_test::free_loopback_port();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0)
        return -1;
    std::thread echo([&] {
        int fd = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[256];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
            // The answer of an empty poll: a lone "\".
            if (send(fd, "\\", 1, MSG_NOSIGNAL) != 1) break;
        }
        close(fd);
    });
    int fd = ct_test::connect_loopback(port);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    double us = round_trip_us(fd, "?;\\", rounds);
    close(fd);
    echo.join();
    close(listener);
    return us;
}

// The chunk ring against plain blocking sends; false below 0.9.
bool ring_rows(int frames) {
    std::vector<std::vector<char>> pool(kPool, std::vector<char>(kFrameBytes));
    for (int b = 0; b < kPool; ++b)
        for (std::size_t i = 0; i < kFrameBytes; ++i) pool[b][i] = static_cast<char>(i * 7 + b);

    std::printf("Image stream: %d frames of %zu bytes to a reader process on loopback\n", frames,
                kFrameBytes);
    std::printf("%10s %14s %14s %8s %8s %s\n", "chunk", "ring MB/s", "send() MB/s", "ratio",
                "median", "(best of 3; median of the paired runs' ratios)");
    bool all = true;
    for (std::size_t chunk :
         {std::size_t{65536}, std::size_t{262144}, std::size_t{1048576}, std::size_t{4194304}}) {
        // Best of three alternating runs of each, so that both meet the same load.
        double plain = 0, ring = 0, ratios[3];
        for (int run = 0; run < 3; ++run) {
            const double p = plain_mb_per_s(frames, chunk, pool);
            const double r = ring_mb_per_s(frames, chunk, pool);
            plain = std::max(plain, p);
            ring = std::max(ring, r);
            ratios[run] = p > 0 ? r / p : 0;
        }
        std::sort(ratios, ratios + 3);
        double ratio = plain > 0 ? ring / plain : 0;
        bool ok = ratio >= 0.9;
        all = all && ok;
        std::printf("%10zu %14.1f %14.1f %8.3f %8.3f %s\n", chunk, ring, plain, ratio, ratios[1],
                    ok ? "ok" : "BELOW 0.9");
    }

    return all;
}

// The "?" round trip of the real controller against a raw TCP echo.
void poll_rows() {
    const int rounds = 2000;
    double echo = echo_round_trip_us(rounds);
    std::string root_path = ct_bench::temp_path("ctbench.XXXXXX");
    char* root = root_path.data();
    double poll_us = -1;
    if (mkdtemp(root)) {
        ct_test::ControllerLauncher launcher(root);
        if (launcher.start()) {
            int fd = ct_test::connect_loopback(launcher.port());
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ct_test::init_handshake(fd);
            round_trip_us(fd, "?;\\", 10);  // the first poll carries the position
            poll_us = round_trip_us(fd, "?;\\", rounds);
            close(fd);
            launcher.stop();
        } else {
            std::printf("controller did not start: %s\n", launcher.error().c_str());
        }
        std::string cleanup = std::string("rm -rf ") + root;
        if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", root);
    }
    std::printf("\nStatus poll round trip (%d rounds)\n", rounds);
    std::printf("%24s %10.1f us\n", "controller \"?\"", poll_us);
    std::printf("%24s %10.1f us\n", "raw TCP echo", echo);
    std::printf("%24s %10.2f\n", "ratio", echo > 0 ? poll_us / echo : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (ct_bench::require_stage("controller_stream", {"mc770_lv"}).empty()) return 2;
    int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    if (frames < kPool) frames = kPool;
    const std::string only = argc > 2 ? argv[2] : "";
    const auto wanted = [&](const char* section) { return only.empty() || only == section; };
    bool all = true;
    if (wanted("ring")) all = ring_rows(frames) && all;
    if (wanted("poll")) poll_rows();
    if (wanted("scan")) all = scan_rows::print(frames) && all;
    if (wanted("laser")) all = laser_rows::print() && all;
    if (wanted("zxi")) all = zxi_rows::print(frames) && all;
    if (wanted("pvcam")) all = pvcam_rows::print(frames) && all;
    return all ? 0 : 1;
}
