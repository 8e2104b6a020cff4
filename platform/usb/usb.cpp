// POSIX back end of the USB device layer: SOCK_SEQPACKET Unix sockets.

#include "ct_platform/usb.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ct::usb {

namespace {

constexpr unsigned char kDataTag = 0x44;  // 'D'

// Fills `address` for `path`; false (with the message) when it does not fit.
bool make_address(const std::string& path, sockaddr_un* address, std::string* error) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) {
        if (error)
            *error = "USB device socket path " + path + " is " + std::to_string(path.size()) +
                     " bytes long; at most " + std::to_string(sizeof address->sun_path - 1) +
                     " fit";
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

struct Device {
    int fd = -1;
};

std::string socket_path(const std::string& identity, int index) {
    const char* dir = std::getenv("MC770_USB_DIR");
    if (!dir || !*dir) return "";
    std::string id;
    for (char c : identity)
        if (c != '{' && c != '}') id += c;
    return std::string(dir) + "/" + id + "." + std::to_string(index);
}

bool find(const std::string& identity, int index, std::string* path, std::string* error) {
    std::string p = socket_path(identity, index);
    if (p.empty()) {
        if (error) *error = "MC770_USB_DIR is not set";
        return false;
    }
    sockaddr_un address;
    if (!make_address(p, &address, error)) return false;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        if (error) *error = "no device at " + p;
        return false;
    }
    if (path) *path = p;
    return true;
}

Device* open(const std::string& identity, int index, std::string* error) {
    std::string path = socket_path(identity, index);
    if (path.empty()) {
        if (error) *error = "MC770_USB_DIR is not set";
        return nullptr;
    }
    return open_path(path, error);
}

Device* open_path(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!make_address(path, &address, error)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (error) *error = "no device at " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto* device = new Device;
    device->fd = fd;
    return device;
}

void close(Device* device) {
    if (!device) return;
    if (device->fd >= 0) ::close(device->fd);
    delete device;
}

long write(Device* device, const void* data, std::size_t length, int* sys_error) {
    if (!device) {
        if (sys_error) *sys_error = EBADF;
        return -1;
    }
    return send_packet(device->fd, data, length, sys_error);
}

long read(Device* device, void* buffer, std::size_t size, int timeout_ms, Status* status,
          int* sys_error) {
    if (!device) {
        if (status) *status = Status::failed;
        if (sys_error) *sys_error = EBADF;
        return -1;
    }
    return receive_packet(device->fd, buffer, size, timeout_ms, status, sys_error);
}

int listen_device(const std::string& identity, int index, std::string* error) {
    std::string path = socket_path(identity, index);
    if (path.empty()) {
        if (error) *error = "MC770_USB_DIR is not set";
        return -1;
    }
    sockaddr_un address;
    if (!make_address(path, &address, error)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        if (error) *error = "cannot listen at " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

long send_packet(int fd, const void* data, std::size_t length, int* sys_error) {
    if (length > kMaxTransfer) length = kMaxTransfer;
    std::vector<unsigned char> packet(length + 1);
    packet[0] = kDataTag;
    if (length) std::memcpy(packet.data() + 1, data, length);
    ssize_t n;
    do {
        n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(packet.size())) {
        if (sys_error) *sys_error = n < 0 ? errno : EIO;
        return -1;
    }
    return static_cast<long>(length);
}

long receive_packet(int fd, void* buffer, std::size_t size, int timeout_ms, Status* status,
                    int* sys_error) {
    if (status) *status = Status::failed;
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        if (sys_error) *sys_error = errno;
        return -1;
    }
    if (ready == 0) {
        if (status) *status = Status::timed_out;
        if (sys_error) *sys_error = ETIMEDOUT;
        return -1;
    }
    std::vector<unsigned char> packet(kMaxTransfer + 1);
    ssize_t n;
    do {
        n = ::recv(fd, packet.data(), packet.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (sys_error) *sys_error = errno;
        if (status && (errno == ECONNRESET || errno == EPIPE)) *status = Status::end_of_file;
        return -1;
    }
    if (n == 0) {
        if (status) *status = Status::end_of_file;
        if (sys_error) *sys_error = 0;
        return -1;
    }
    std::size_t payload = static_cast<std::size_t>(n) - 1;
    if (payload > size) payload = size;
    if (payload) std::memcpy(buffer, packet.data() + 1, payload);
    if (status) *status = Status::ok;
    if (sys_error) *sys_error = 0;
    return static_cast<long>(payload);
}

}  // namespace ct::usb
