// Signal lines: named Unix datagram sockets carrying time-stamped edges.

#include "sim/signal_line.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

// Listener and sender both build their address here, so one name leads both to the same socket
// file. When line_path refuses the name, the result is false and *address stays untouched.
bool make_address(const std::string& name, sockaddr_un* address) {
    std::string path = line_path(name);
    if (path.empty()) return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The extra byte is the terminating NUL; line_path has already made sure it fits.
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// The monotonic clock ignores wall-clock changes and is common to the processes of one machine, so
// a sender's stamp can be compared with a receiver's own reading.
double monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string line_path(const std::string& name) {
    const char* dir = std::getenv("MC770_SIGNAL_DIR");
    if (!dir || !*dir) dir = std::getenv("MC770_DIO_DIR");
    if (!dir || !*dir || name.empty() || name.find('/') != std::string::npos) return "";
    std::string path = std::string(dir) + "/" + name + ".line";
    // Strictly less keeps room for the NUL: with Linux's 108-byte sun_path, the longest path is
    // 107 characters.
    return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : "";
}

// The caller owns the returned descriptor. A socket file left by an earlier run is unlinked first,
// since bind fails on an existing path.
int listen_line(const std::string& name, std::string* error) {
    sockaddr_un address;
    if (!make_address(name, &address)) {
        if (error) *error = "no folder for signal line " + name;
        return -1;
    }
    // Non-blocking, so that a caller can loop on take_edge until the queue is empty without
    // hanging there.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    ::unlink(address.sun_path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (error)
            *error = std::string("cannot bind ") + address.sun_path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Needs a bound listener: without one sendto fails, the edge is lost and the result is false.
bool post_edge(const std::string& line, const std::string& source, int level) {
    sockaddr_un address;
    if (!make_address(line, &address)) return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    char text[160];
    // A high edge from dio_card at 1234.5 ms travels as "dio_card 1 1234.500".
    int n = std::snprintf(text, sizeof text, "%s %d %.3f", source.c_str(), level ? 1 : 0,
                          monotonic_ms());
    bool sent = ::sendto(fd, text, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&address),
                         sizeof address) == n;
    ::close(fd);
    return sent;
}

// Takes one datagram per call; *edge is written only once all three fields have parsed.
bool take_edge(int fd, Edge* edge) {
    char text[256];
    ssize_t n = ::recv(fd, text, sizeof text - 1, 0);
    if (n <= 0) return false;
    text[n] = '\0';
    char source[128] = "";
    int level = 0;
    double ms = 0;
    // %127s stops at white space, so a source name must hold none: "my card 1 5.0" fails at
    // "card".
    if (std::sscanf(text, "%127s %d %lf", source, &level, &ms) != 3) return false;
    edge->source = source;
    edge->level = level;
    edge->ms = ms;
    return true;
}

}  // namespace sim
