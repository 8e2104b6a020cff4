// The Camera Link serial interface over a camera peer's Unix socket.

#include "ct_platform/camlink_serial.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ct::camlink {
namespace {

// Carries serial port calls over a Unix packet socket, with a tag byte in front of each payload.
// serial_init connects and hands out a Port as an opaque handle, which the read, write, flush and
// baud-rate calls need until serial_close frees it. Camera data can arrive at any moment, also
// while a baud-rate answer is awaited, so receiving calls file it in the port's pending buffer,
// from which serial_read serves its callers. No lock guards that buffer, so calls on one handle
// must not overlap.
constexpr std::size_t kMaxPacket = 8192;
// Bounds the port enumeration, which also ends at the first gap.
constexpr int kMaxPorts = 8;

// Owns its descriptor; serial_init allocates it and serial_close closes and deletes it.
struct Port {
    int fd = -1;
    std::string pending;  // bytes the camera sent, not read yet
};

int connect_socket(const std::string& path) {
    if (path.empty()) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // SOCK_SEQPACKET keeps packet boundaries, so one recv yields one packet and its tag is always
    // byte 0.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_packet(Port* port, char tag, const char* bytes, std::size_t size) {
    std::string packet(1, tag);
    packet.append(bytes, size);
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end the
    // process.
    return ::send(port->fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(packet.size());
}

// Takes one packet within `timeout_ms` (-1: none waiting counts as a
// timeout at once when 0). 1 packet, 0 timeout, -1 peer gone.
int take_packet(Port* port, std::string* packet, int timeout_ms) {
    pollfd p{port->fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready == 0) return 0;
    if (ready < 0) return -1;
    char buffer[kMaxPacket];
    ssize_t n = ::recv(port->fd, buffer, sizeof buffer, 0);
    // Zero bytes means the peer closed; a proper packet has at least its tag byte.
    if (n <= 0) return -1;
    packet->assign(buffer, static_cast<std::size_t>(n));
    return 1;
}

// Files a received packet: camera bytes go to the pending buffer.
void file_packet(Port* port, const std::string& packet) {
    // Copying starts at index 1 to drop the tag: "Dabc" adds "abc". Packets with other tags are
    // dropped.
    if (!packet.empty() && packet[0] == 'D') port->pending.append(packet, 1, std::string::npos);
}

// *size comes in as the buffer's capacity and goes out as the text length without the zero.
// "time-out" with *size 5 gives "time" and *size 4.
int copy_text(const std::string& text, char* out, std::uint32_t* size) {
    if (!out || !size) return kInvalidHandle;
    std::size_t room = *size;
    if (room == 0) return kInvalidHandle;
    std::size_t n = std::min(text.size(), room - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    *size = static_cast<std::uint32_t>(n);
    return kOk;
}

}  // namespace

std::string socket_path(int index) {
    const char* folder = std::getenv("MC770_CAMERA_DIR");
    if (!folder || !*folder) return "";
    return std::string(folder) + "/camlink." + std::to_string(index);
}

std::uint32_t baud_of_bit(std::uint32_t bit) {
    static const std::uint32_t kRates[] = {9600,   19200,  38400,  57600,
                                           115200, 230400, 460800, 921600};
    // The bit's position is the table index: 16 is 1 << 4, so kRates[4], 115200. A value with
    // several bits set matches nothing and gives 0.
    for (int i = 0; i < 8; ++i)
        if (bit == (1u << i)) return kRates[i];
    return 0;
}

int get_num_serial_ports(std::uint32_t* count) {
    if (!count) return kInvalidHandle;
    std::uint32_t n = 0;
    struct stat info;
    while (n < kMaxPorts) {
        std::string path = socket_path(static_cast<int>(n));
        // Counting stops at the first index without a socket: sockets 0 and 2 alone give a count
        // of 1.
        if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) break;
        ++n;
    }
    *count = n;
    return kOk;
}

int get_manufacturer_info(char* text, std::uint32_t* size, std::uint32_t* version) {
    if (version) *version = 0x0101;
    return copy_text("mc770 Camera Link serial", text, size);
}

int get_serial_port_identifier(std::uint32_t port, char* text, std::uint32_t* size) {
    std::uint32_t count = 0;
    get_num_serial_ports(&count);
    if (port >= count) return kInvalidIndex;
    return copy_text("camlink." + std::to_string(port), text, size);
}

int serial_init(std::uint32_t port, Handle* handle) {
    if (!handle) return kInvalidHandle;
    *handle = nullptr;
    int fd = connect_socket(socket_path(static_cast<int>(port)));
    // A missing variable, an absent socket and a refused connection all end up as this one status.
    if (fd < 0) return kInvalidIndex;
    Port* p = new Port;
    p->fd = fd;
    *handle = p;
    return kOk;
}

void serial_close(Handle handle) {
    Port* port = static_cast<Port*>(handle);
    if (!port) return;
    ::close(port->fd);
    delete port;
}

int serial_write(Handle handle, const char* bytes, std::uint32_t* size, std::uint32_t) {
    Port* port = static_cast<Port*>(handle);
    if (!port || !bytes || !size) return kInvalidHandle;
    if (!send_packet(port, 'W', bytes, *size)) {
        *size = 0;
        return kPortGone;
    }
    // *size still holds the requested count, which is right because the packet went out whole.
    return kOk;
}

int serial_read(Handle handle, char* bytes, std::uint32_t* size, std::uint32_t timeout_ms) {
    Port* port = static_cast<Port*>(handle);
    if (!port || !bytes || !size) return kInvalidHandle;
    const std::size_t wanted = *size;
    // One deadline covers the whole read, so a trickle of small packets cannot stretch the
    // time-out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (port->pending.size() < wanted) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        std::string packet;
        // The wait is clamped to 0 because a negative poll time-out would block without limit. A
        // read with time-out 0 still collects packets already queued.
        int got = take_packet(port, &packet, left > 0 ? static_cast<int>(left) : 0);
        if (got < 0) {
            *size = 0;
            return kPortGone;
        }
        if (got == 0) {
            // Pending is shorter than the request here, so it fits the caller's buffer. The
            // partial data is handed over and removed, and a retry must ask only for the
            // remainder.
            std::size_t n = port->pending.size();
            std::memcpy(bytes, port->pending.data(), n);
            port->pending.clear();
            *size = static_cast<std::uint32_t>(n);
            return kTimeout;
        }
        file_packet(port, packet);
    }
    std::memcpy(bytes, port->pending.data(), wanted);
    // The surplus stays for the next read: 4 bytes wanted and "Dabcdef" received returns "abcd"
    // and keeps "ef".
    port->pending.erase(0, wanted);
    return kOk;
}

int flush_port(Handle handle) {
    Port* port = static_cast<Port*>(handle);
    if (!port) return kInvalidHandle;
    std::string packet;
    int got;
    while ((got = take_packet(port, &packet, 0)) > 0) file_packet(port, packet);
    // Clearing comes after the socket is drained, since draining files camera bytes into this same
    // buffer.
    port->pending.clear();
    return got < 0 ? kPortGone : kOk;
}

int get_supported_baud_rates(Handle handle, std::uint32_t* mask) {
    Port* port = static_cast<Port*>(handle);
    if (!port || !mask) return kInvalidHandle;
    if (!send_packet(port, 'M', "", 0)) return kPortGone;
    for (;;) {
        std::string packet;
        // The 2000 ms limit applies to each packet awaited, not to the whole exchange.
        int got = take_packet(port, &packet, 2000);
        if (got < 0) return kPortGone;
        if (got == 0) return kTimeout;
        // The digits after the tag are the mask: "M31" is 1 + 2 + 4 + 8 + 16, the rates from 9600
        // to 115200.
        if (!packet.empty() && packet[0] == 'M') {
            *mask = static_cast<std::uint32_t>(std::strtoul(packet.c_str() + 1, nullptr, 10));
            return kOk;
        }
        file_packet(port, packet);
    }
}

int set_baud_rate(Handle handle, std::uint32_t baud_bit) {
    Port* port = static_cast<Port*>(handle);
    if (!port) return kInvalidHandle;
    std::uint32_t mask = 0;
    int status = get_supported_baud_rates(handle, &mask);
    if (status != kOk) return status;
    // The mask test alone would let a combination such as 24 (8 + 16) through; baud_of_bit gives 0
    // for it.
    if ((mask & baud_bit) == 0 || baud_of_bit(baud_bit) == 0) return kBaudNotSupported;
    std::string rate = std::to_string(baud_of_bit(baud_bit));
    // No answer is awaited, so kOk means only that the request was sent.
    return send_packet(port, 'B', rate.data(), rate.size()) ? kOk : kPortGone;
}

int get_error_text(int status, char* text, std::uint32_t* size) {
    const char* message = "unknown error";
    switch (status) {
        case kOk:
            message = "no error";
            break;
        case kInvalidIndex:
            message = "invalid port index";
            break;
        case kInvalidHandle:
            message = "invalid port handle";
            break;
        case kTimeout:
            message = "time-out";
            break;
        case kBaudNotSupported:
            message = "baud rate not supported";
            break;
        case kPortGone:
            message = "port closed by the camera";
            break;
    }
    return copy_text(message, text, size);
}

}  // namespace ct::camlink
