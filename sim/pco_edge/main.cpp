// sim_pco_edge: a simulated pco.edge camera on its Camera Link serial port
// and frame grabber (the ct_camera_sdk sockets "$MC770_CAMERA_DIR/camlink.0"
// and "grabber.0"), with a time-stamped log of every telegram and frame.
//
//   sim_pco_edge --log FILE [--model 5.5|4.2] [--baud N] [--baud-mask M]
//                [--firmware X.YY] [--silent] [--fault KIND:CODE]...
//                [--board-type T] [--no-camera] [--no-conversion]
//                [--hstep N] [--vstep N] [--noise A] [--hot X:Y]...
//                [--trigger-line NAME]
//
// The camera answers telegrams only while the port runs at the camera's
// baud rate (--baud, default 115200; the port offers the rates of --baud-mask,
// default 31 = 9600 .. 115200) and moves to a new rate after answering
// SET_CL_BAUDRATE. Telegrams the --firmware version (default 5.16) lacks,
// and unknown ones, get the error 0x80001020; --fault KIND:CODE breaks the
// answers to CODE ("checksum": wrong checksum, "code": answer code without
// bit 0x80, "echo": the answer's first word one higher than asked, "silence":
// none); --silent answers nothing at all.
//
// Frames. While recording and while the grabber acquires, a frame is made by
// trigger mode 0 (auto, one per frame time: the longer of the exposure and
// the read-out sweep, rows/2 x 2624 clocks at the pixel rate), by
// PCO_ForceTrigger (mode 1) or by a rising edge on the signal line
// --trigger-line (default "dio_out"; modes 2 and 3). Frame k (counted from
// 1 since start) holds at sensor pixel (x, y), 0-based,
//     v = (3x + 7y + 131k + 1000 + n) mod 65536    (16-bit, data format 5)
//     v = (3x + 7y + 131k + 1000 + n) mod 4096     (12-bit packed, format 7)
// with n = 0, or with --noise A
//     n = ((x * 73856093) ^ (y * 19349663) ^ (k * 83492791)) & 0x7fffffff) mod (A + 1)
// (unsigned 64-bit products); the --hot pixels hold 65535 (4095 packed).
// Lines are written in the readout mode's order (interface output format
// 0x100 .. 0x400) into grabber buffer (picture - 1) mod count, pictures
// counted from 1 per acquisition, each announced as "pic <n>".
//
// The log starts "# listening <folder>"; every telegram is logged as
// "<ms> tel 0x<code> <16-bit words of its parameters>", every frame as
// "<ms> frame <k> pic <n> <auto|soft|line>", grabber requests as
// "<ms> fg <request>", baud changes as "<ms> baud <rate>".

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pco_sim.hpp"
#include "sim/peer.hpp"
#include "sim/signal_line.hpp"

namespace {

using pco_sim::Camera;
using pco_sim::Ring;
using sim::g_stop;
using sim::now_ms;

int listen_socket(const std::string& path, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        *error = "socket path too long: " + path;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

void send_packet(int fd, char tag, const std::string& bytes) {
    std::string packet(1, tag);
    packet += bytes;
    ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

void send_text(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

struct Sim {
    Camera camera;
    Ring ring;
    int serialClient = -1;
    int grabberClient = -1;   // the one that loaded the applet
    std::vector<int> probes;  // other grabber connections
    int ringFd = -1;
    double nextAuto = 0;
};

void logf(Sim& s, const char* format, const std::string& text) {
    std::fprintf(s.camera.log, "%.3f ", now_ms());
    std::fprintf(s.camera.log, format, text.c_str());
    std::fputc('\n', s.camera.log);
    std::fflush(s.camera.log);
}

bool can_record(const Sim& s) {
    return s.camera.recording && s.ring.acquiring && s.ring.base;
}

void make_frame(Sim& s, const char* source) {
    if (!can_record(s)) {
        logf(s, "%s", std::string("frame lost ") + source);
        return;
    }
    long k = ++s.camera.frameCounter;
    long n = ++s.ring.picture;
    pco_sim::write_frame(s.camera, s.ring, k, n);
    logf(s, "%s", "frame " + std::to_string(k) + " pic " + std::to_string(n) + " " + source);
    if (s.grabberClient >= 0) send_text(s.grabberClient, "pic " + std::to_string(n));
    if (s.ring.remaining > 0 && n >= s.ring.remaining) s.ring.acquiring = false;
}

void free_ring(Sim& s) {
    if (s.ring.base) ::munmap(s.ring.base, s.ring.total);
    if (s.ringFd >= 0) ::close(s.ringFd);
    s.ring.base = nullptr;
    s.ringFd = -1;
    s.ring.acquiring = false;
    s.ring.count = 0;
}

// One grabber request; the reply goes back on the same connection.
void grabber_request(Sim& s, int fd, const std::string& text, int passed_fd) {
    logf(s, "fg %s", text);
    char verb[32] = {};
    long a = 0, b = 0;
    std::sscanf(text.c_str(), "%31s %ld %ld", verb, &a, &b);
    std::string v = verb;
    if (v == "type") return send_text(fd, "0 " + std::to_string(s.camera.options.boardType));
    if (v == "init") {
        if (s.grabberClient >= 0 && s.grabberClient != fd) {
            ::close(s.grabberClient);
            free_ring(s);
        }
        s.grabberClient = fd;
        for (auto it = s.probes.begin(); it != s.probes.end(); ++it)
            if (*it == fd) {
                s.probes.erase(it);
                break;
            }
        return send_text(fd, "0");
    }
    if (v == "set") {
        s.ring.parameters[static_cast<int>(a)] = b;
        return send_text(fd, "0");
    }
    if (v == "get") {
        if (a == 2000) return send_text(fd, "0 " + std::to_string(s.camera.options.camStatus));
        if (a == 1) return send_text(fd, "0 3735928559");
        auto it = s.ring.parameters.find(static_cast<int>(a));
        return send_text(
            fd, it == s.ring.parameters.end() ? "-2070" : "0 " + std::to_string(it->second));
    }
    if (v == "mem") {
        free_ring(s);
        if (passed_fd < 0 || a < 1 || b < 1) return send_text(fd, "-2020");
        void* base = ::mmap(nullptr, static_cast<std::size_t>(a), PROT_READ | PROT_WRITE,
                            MAP_SHARED, passed_fd, 0);
        if (base == MAP_FAILED) {
            ::close(passed_fd);
            return send_text(fd, "-2020");
        }
        s.ringFd = passed_fd;
        s.ring.base = static_cast<unsigned char*>(base);
        s.ring.total = static_cast<std::size_t>(a);
        s.ring.count = static_cast<int>(b);
        s.ring.slot = s.ring.total / static_cast<std::size_t>(b);
        return send_text(fd, "0");
    }
    if (v == "free") {
        free_ring(s);
        return send_text(fd, "0");
    }
    if (v == "acquire") {
        if (!s.ring.base) return send_text(fd, "-2020");
        s.ring.acquiring = true;
        s.ring.remaining = a;
        s.ring.picture = 0;
        s.nextAuto = now_ms() + pco_sim::frame_ms(s.camera);
        return send_text(fd, "0");
    }
    if (v == "stop") {
        bool was = s.ring.acquiring;
        s.ring.acquiring = false;
        return send_text(fd, was ? "0" : "-3010");
    }
    if (v == "unblock") return send_text(fd, "0");
    send_text(fd, "-1");
}

std::string words_of(const std::vector<unsigned char>& t) {
    std::string text;
    for (std::size_t i = 4; i + 2 < t.size(); i += 2) {
        text += " " + std::to_string(t[i] | (t[i + 1] << 8));
    }
    return text;
}

void serial_packet(Sim& s, const std::string& packet) {
    Camera& c = s.camera;
    if (packet.empty()) return;
    if (packet[0] == 'M')
        return send_packet(s.serialClient, 'M', std::to_string(c.options.baudMask));
    if (packet[0] == 'B') {
        c.portBaud = static_cast<std::uint32_t>(std::strtoul(packet.c_str() + 1, nullptr, 10));
        c.input.clear();
        return logf(s, "port %s", std::to_string(c.portBaud));
    }
    if (packet[0] != 'W') return;
    if (c.portBaud != c.baud || c.options.silent) return;  // garbled or switched off
    c.input.append(packet, 1, std::string::npos);
    while (c.input.size() >= 4) {
        const std::size_t size =
            static_cast<unsigned char>(c.input[2]) | (static_cast<unsigned char>(c.input[3]) << 8);
        if (size < 5 || size > 1024) {
            c.input.clear();
            return;
        }
        if (c.input.size() < size) return;
        std::vector<unsigned char> request(c.input.begin(),
                                           c.input.begin() + static_cast<long>(size));
        c.input.erase(0, size);
        const int code = request[0] | (request[1] << 8);
        char head[32];
        std::snprintf(head, sizeof head, "tel 0x%04x", code);
        logf(s, "%s", head + words_of(request));
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < size; ++i) sum += request[i];
        std::vector<unsigned char> answer;
        const std::uint32_t old_baud = c.baud;
        if (static_cast<unsigned char>(sum) != request.back()) {
            logf(s, "%s", "bad checksum");
            continue;
        }
        pco_sim::handle_telegram(c, request, &answer);
        const bool soft_frame = code == 0x0512 && c.triggerMode == 1;
        auto fault = c.options.faults.find(code);
        if (fault != c.options.faults.end()) {
            if (fault->second == "silence") answer.clear();
            if (fault->second == "checksum" && !answer.empty()) answer.back() ^= 0x5A;
            const bool echo = fault->second == "echo" && answer.size() > 6;
            if (echo) answer[4] = static_cast<unsigned char>(answer[4] + 1);
            if ((fault->second == "code" || echo) && !answer.empty()) {
                if (!echo) {
                    answer[0] = static_cast<unsigned char>(code);
                    answer[1] = static_cast<unsigned char>(code >> 8);
                }
                unsigned total = 0;
                for (std::size_t i = 0; i + 1 < answer.size(); ++i) total += answer[i];
                answer.back() = static_cast<unsigned char>(total);
            }
        }
        if (!answer.empty())
            send_packet(s.serialClient, 'D', std::string(answer.begin(), answer.end()));
        if (c.baud != old_baud) logf(s, "baud %s", std::to_string(c.baud));
        // As on the camera, the trigger is answered at once and its frame
        // follows on the grabber; a full frame takes longer to write than
        // the driver waits for an answer in a slow (sanitized) build.
        if (soft_frame) make_frame(s, "soft");
    }
}

int receive(int fd, std::string* packet, int* passed_fd) {
    char buffer[4096];
    iovec io{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) return -1;
    if (passed_fd) *passed_fd = -1;
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS && passed_fd)
            std::memcpy(passed_fd, CMSG_DATA(h), sizeof(int));
    packet->assign(buffer, static_cast<std::size_t>(n));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Sim s;
    pco_sim::Options& o = s.camera.options;
    std::string log_path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        bool takes = true;
        if (a == "--log")
            log_path = v;
        else if (a == "--model")
            o.model = v;
        else if (a == "--baud")
            o.baud = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        else if (a == "--baud-mask")
            o.baudMask = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
        else if (a == "--firmware")
            o.firmware = std::atof(v.c_str());
        else if (a == "--board-type")
            o.boardType = static_cast<int>(std::strtol(v.c_str(), nullptr, 0));
        else if (a == "--hstep")
            o.hstep = std::atoi(v.c_str());
        else if (a == "--vstep")
            o.vstep = std::atoi(v.c_str());
        else if (a == "--noise")
            o.noise = std::atoi(v.c_str());
        else if (a == "--trigger-line")
            o.triggerLine = v;
        else if (a == "--fault") {
            std::size_t colon = v.find(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "sim_pco_edge: --fault takes KIND:CODE\n");
                return 2;
            }
            o.faults[static_cast<int>(std::strtol(v.c_str() + colon + 1, nullptr, 0))] =
                v.substr(0, colon);
        } else if (a == "--hot") {
            int x = 0, y = 0;
            if (std::sscanf(v.c_str(), "%d:%d", &x, &y) != 2) {
                std::fprintf(stderr, "sim_pco_edge: --hot takes X:Y\n");
                return 2;
            }
            o.hotPixels.push_back({x, y});
        } else {
            takes = false;
            if (a == "--silent")
                o.silent = true;
            else if (a == "--no-camera")
                o.camStatus = 0;
            else if (a == "--no-conversion")
                o.noConversion = true;
            else {
                std::fprintf(stderr, "sim_pco_edge: unknown option %s\n", a.c_str());
                return 2;
            }
        }
        if (takes) ++i;
    }
    const char* folder = std::getenv("MC770_CAMERA_DIR");
    if (log_path.empty() || !folder || !*folder) {
        std::fprintf(stderr, "sim_pco_edge: --log FILE and MC770_CAMERA_DIR are needed\n");
        return 2;
    }
    s.camera.log = std::fopen(log_path.c_str(), "w");
    if (!s.camera.log) return 2;
    s.camera.baud = o.baud;
    pco_sim::set_model(s.camera);
    sim::install_stop_signals();
    std::string error;
    int serial = listen_socket(std::string(folder) + "/camlink.0", &error);
    int grabber = serial >= 0 ? listen_socket(std::string(folder) + "/grabber.0", &error) : -1;
    if (serial < 0 || grabber < 0) {
        std::fprintf(s.camera.log, "# error %s\n", error.c_str());
        return 1;
    }
    int line = -1;
    if (!sim::line_path(o.triggerLine).empty()) line = sim::listen_line(o.triggerLine, &error);
    std::fprintf(s.camera.log, "# listening %s\n", folder);
    std::fflush(s.camera.log);

    while (!g_stop) {
        std::vector<pollfd> fds = {{serial, POLLIN, 0}, {grabber, POLLIN, 0}};
        if (s.serialClient >= 0) fds.push_back({s.serialClient, POLLIN, 0});
        if (s.grabberClient >= 0) fds.push_back({s.grabberClient, POLLIN, 0});
        for (int p : s.probes) fds.push_back({p, POLLIN, 0});
        if (line >= 0) fds.push_back({line, POLLIN, 0});
        int timeout = 50;
        if (s.camera.triggerMode == 0 && can_record(s))
            timeout = std::max(0, static_cast<int>(s.nextAuto - now_ms()));
        ::poll(fds.data(), fds.size(), timeout);
        // What came in is handled before the next automatic frame is
        // written, so that a telegram waits for one frame at most.
        for (const pollfd& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (p.fd == serial) {
                int fd = ::accept4(serial, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                if (s.serialClient >= 0) ::close(s.serialClient);
                s.serialClient = fd;
                s.camera.portBaud = 9600;
                s.camera.input.clear();
                logf(s, "%s", "serial connected");
            } else if (p.fd == grabber) {
                int fd = ::accept4(grabber, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) s.probes.push_back(fd);
            } else if (p.fd == line) {
                sim::Edge edge;
                while (sim::take_edge(line, &edge))
                    if (edge.level == 1 && (s.camera.triggerMode == 2 || s.camera.triggerMode == 3))
                        make_frame(s, "line");
            } else if (p.fd == s.serialClient) {
                std::string packet;
                if (receive(p.fd, &packet, nullptr) != 0) {
                    ::close(s.serialClient);
                    s.serialClient = -1;
                    logf(s, "%s", "serial closed");
                    continue;
                }
                serial_packet(s, packet);
            } else {
                std::string packet;
                int passed = -1;
                if (receive(p.fd, &packet, &passed) != 0) {
                    ::close(p.fd);
                    if (p.fd == s.grabberClient) {
                        s.grabberClient = -1;
                        free_ring(s);
                        logf(s, "%s", "grabber closed");
                    }
                    for (auto it = s.probes.begin(); it != s.probes.end(); ++it)
                        if (*it == p.fd) {
                            s.probes.erase(it);
                            break;
                        }
                    continue;
                }
                grabber_request(s, p.fd, packet, passed);
            }
        }
        if (s.camera.triggerMode == 0 && can_record(s) && now_ms() >= s.nextAuto) {
            make_frame(s, "auto");
            s.nextAuto += pco_sim::frame_ms(s.camera);
            if (s.nextAuto < now_ms()) s.nextAuto = now_ms();
        }
    }
    free_ring(s);
    ::unlink((std::string(folder) + "/camlink.0").c_str());
    ::unlink((std::string(folder) + "/grabber.0").c_str());
    return 0;
}
