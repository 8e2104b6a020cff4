// CAM_SCANZWT through the real controller (started by the launcher) to a
// loopback client, against a raw socket blast of the same byte count to the
// same reading loop; best of three alternating warm runs each.

#include "scan_rows.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ct_bench/scan_instrument.hpp"
#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/controller_launcher.hpp"

namespace scan_rows {

using ct_bench::Clock;
using ct_bench::seconds_since;

constexpr int kChunkBytes = 1048576;  // CAM_SET_BTCS of the scan rows

// Reads exactly `total` bytes into a 1 MiB buffer; the last two in *tail.
bool drain(int fd, std::size_t total, std::string* tail) {
    static std::vector<char> buffer(1 << 20);
    std::size_t got = 0;
    tail->clear();
    while (got < total) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) return false;
        std::size_t want = std::min(buffer.size(), total - got);
        ssize_t n = recv(fd, buffer.data(), want, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
        if (got + 2 >= total) {
            *tail += std::string(buffer.data(), static_cast<std::size_t>(n));
            if (tail->size() > 2) *tail = tail->substr(tail->size() - 2);
        }
    }
    return true;
}

std::size_t stream_bytes(int frames, int width, int height) {
    return 2 +
           static_cast<std::size_t>(frames) *
               (1 + 128 + static_cast<std::size_t>(width) * height * 2 + 1) +
           2;
}

namespace {

// The bytes the raw blast sends from: 64 MiB, more than the processor's
// caches hold, so that the blast reads them from memory as a scan's stream
// reads its images; resending one cached piece would measure a rate no
// stream of distinct images can have.
const std::vector<char>& blast_source() {
    static const std::vector<char> source = [] {
        std::vector<char> bytes(std::size_t{64} << 20);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        return bytes;
    }();
    return source;
}

}  // namespace

void set_up_client(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int size = 8388608;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

Best best_of_three(const std::function<double()>& raw, const std::function<double()>& scan) {
    raw();
    scan();
    Best best;
    double ratios[3];
    for (int run = 0; run < 3; ++run) {
        const double r = raw(), s = scan();
        best.raw = std::max(best.raw, r);
        best.scan = std::max(best.scan, s);
        ratios[run] = r > 0 ? s / r : 0;
    }
    std::sort(ratios, ratios + 3);
    best.medianRatio = ratios[1];
    return best;
}

// MB/s of the same pixels when the bytes of the whole stream are blasted
// from a plain socket in pieces of kChunkBytes; both ends set up as the
// controller's and the rows' client sockets.
double raw_mb_per_s(int frames, int width, int height) {
    const std::size_t total = stream_bytes(frames, width, height);
    const std::vector<char>& data = blast_source();  // made before the clock runs
    int port = ct_test::free_loopback_port();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0) {
        close(listener);
        return 0;
    }
    std::thread sender([&] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        int size = 8388608;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::size_t sent = 0;
        while (sent < total) {
            // Piece by piece through the whole source, as a stream of images
            // goes through its image slots.
            const std::size_t at = sent % data.size();
            std::size_t n = std::min<std::size_t>({kChunkBytes, total - sent, data.size() - at});
            ssize_t s = send(fd, data.data() + at, n, MSG_NOSIGNAL);
            if (s <= 0) break;
            sent += static_cast<std::size_t>(s);
        }
        close(fd);
    });
    int fd = ct_test::connect_loopback(port);
    double result = 0;
    if (fd >= 0) {
        set_up_client(fd);
        auto start = Clock::now();
        std::string tail;
        if (drain(fd, total, &tail))
            result =
                static_cast<double>(frames) * width * height * 2 / 1048576.0 / seconds_since(start);
        close(fd);
    }
    sender.join();
    close(listener);
    return result;
}

namespace {

constexpr int kBufferMb = 512;  // "Buffer Size Mb": 64 bench frames in flight

// MB/s of the pixels of one scan of `frames` images from `camera`; 0 on failure.
double scan_mb_per_s(int fd, int camera, int frames, int width, int height) {
    char command[160];
    std::snprintf(command, sizeof command, "CAM_SCANZWT,0,0,1,1,0,0,0,1,0,0,0,0.001,%d,0,0,%d,0;\\",
                  camera, frames);
    auto start = Clock::now();
    if (!ct_test::send_all(fd, command)) return 0;
    std::string tail;
    if (!drain(fd, stream_bytes(frames, width, height), &tail) || tail != "E\\") return 0;
    double secs = seconds_since(start);
    return static_cast<double>(frames) * width * height * 2 / 1048576.0 / secs;
}

struct Row {
    const char* name;
    int camera;
    int frames;
    int width, height;
    double goal;  // least ratio scan / raw; 0: reported only
};

bool setup_camera(int fd, const Row& row) {
    char command[128];
    std::snprintf(command, sizeof command, "CAM_SETUP,%d,0.001,%d,%d,1,1;\\", row.camera, row.width,
                  row.height);
    if (!ct_test::send_all(fd, command) || ct_test::read_frame(fd) != "\\") return false;
    std::snprintf(command, sizeof command, "CAM_SET_BTCS,%d;\\", kChunkBytes);
    return ct_test::send_all(fd, command) && ct_test::read_frame(fd) == "\\";
}

}  // namespace

bool print(int frames) {
    std::printf("\nCAM_SCANZWT to a loopback client (CAM_SET_BTCS %d, Buffer Size Mb %d)\n",
                kChunkBytes, kBufferMb);
    std::string root_path = ct_bench::temp_path("ctscan.XXXXXX");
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
            set_up_client(fd);
            ct_test::init_handshake(fd);
            ct_test::send_all(fd, "CAM_GETINFO,1,1;\\");
            const bool bench_camera = std::atoi(ct_test::read_frame(fd).c_str()) == 2048;
            std::vector<Row> rows;
            if (bench_camera)
                rows.push_back({"bench 2048 x 2048", 1, frames, 2048, 2048, 0.8});
            else
                std::printf("(no bench camera: configure with -DMC770_BENCH_CAMERA=ON)\n");
            rows.push_back({"emulator 1600 x 1400", bench_camera ? 2 : 1, std::min(frames, 50),
                            1600, 1400, 0});
            std::printf("%22s %7s %12s %12s %8s %8s %8s\n", "camera", "frames", "scan MB/s",
                        "raw MB/s", "ratio", "median", "fps");
            for (const Row& row : rows) {
                if (!setup_camera(fd, row)) {
                    std::printf("%22s  CAM_SETUP or CAM_SET_BTCS refused\n", row.name);
                    all = false;
                    continue;
                }
                const Best best = best_of_three(
                    [&] { return raw_mb_per_s(row.frames, row.width, row.height); },
                    [&] {
                        return scan_mb_per_s(fd, row.camera, row.frames, row.width, row.height);
                    });
                const double scan = best.scan, raw = best.raw;
                double ratio = raw > 0 ? scan / raw : 0;
                double fps = scan * 1048576.0 / (2.0 * row.width * row.height);
                bool ok = scan > 0 && ratio >= row.goal;
                all = all && ok;
                std::printf("%22s %7d %12.1f %12.1f %8.3f %8.3f %8.1f %s\n", row.name, row.frames,
                            scan, raw, ratio, best.medianRatio, fps,
                            row.goal > 0 ? (ok ? "ok" : "BELOW 0.8") : (ok ? "" : "FAILED"));
            }
            close(fd);
            launcher.stop();
        }
    }
    std::string cleanup = std::string("rm -rf ") + root;
    if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", root);
    return all;
}

}  // namespace scan_rows
