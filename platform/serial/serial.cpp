// POSIX back end of the serial ports: termios on the port's device.

#include "ct_platform/serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ct::serial {

namespace detail {
bool set_rate(int fd, long baud);
long get_rate(int fd);
}  // namespace detail

std::string device_path(int n) {
    std::string key = "MC770_COM" + std::to_string(n);
    const char* path = std::getenv(key.c_str());
    if (path && *path) return path;
    return "/dev/ttyS" + std::to_string(n - 1);
}

int open(const std::string& path, int* sys_error) {
    // Non-blocking only for the open itself (no wait for modem lines).
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *sys_error = errno;
        return -1;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        *sys_error = errno;
        ::close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool check_settings(int fd, int* sys_error) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        *sys_error = errno;
        return false;
    }
    return true;
}

bool apply(int fd, const LineSettings& s, int* sys_error) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        *sys_error = errno;
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CSIZE;
    t.c_cflag |= s.byteSize <= 5 ? CS5 : s.byteSize == 6 ? CS6 : s.byteSize == 7 ? CS7 : CS8;
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    t.c_iflag |= INPCK;
    switch (s.parity) {
        case Parity::none:
            t.c_iflag &= ~INPCK;
            break;
        case Parity::odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::even:
            t.c_cflag |= PARENB;
            break;
        case Parity::mark:
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case Parity::space:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    if (s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
    if (s.xonXoff)
        t.c_iflag |= IXON | IXOFF;
    else
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        *sys_error = errno;
        return false;
    }
    if (s.baud > 0 && !detail::set_rate(fd, s.baud)) {
        *sys_error = errno;
        return false;
    }
    return true;
}

long current_baud(int fd) {
    return detail::get_rate(fd);
}

long write(int fd, const void* data, std::size_t length, int* sys_error) {
    ssize_t n;
    do n = ::write(fd, data, length);
    while (n < 0 && errno == EINTR);
    if (n < 0) *sys_error = errno;
    return n;
}

int read_byte(int fd, unsigned char* byte, int timeout_ms) {
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return 0;
    ssize_t n = ::read(fd, byte, 1);
    if (n == 1) return 1;
    if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return 0;
    return -1;
}

namespace {

// A pseudo-terminal has no transmit queue of its own: its output queue is
// the peer's unread input, which a real port would already have sent.
bool is_pseudo_terminal(int fd) {
    char name[64];
    return ttyname_r(fd, name, sizeof name) == 0 && std::strncmp(name, "/dev/pts/", 9) == 0;
}

}  // namespace

void purge(int fd, int what) {
    bool input = what != 2;
    bool output = what != 1 && !is_pseudo_terminal(fd);
    if (input && output)
        tcflush(fd, TCIOFLUSH);
    else if (input)
        tcflush(fd, TCIFLUSH);
    else if (output)
        tcflush(fd, TCOFLUSH);
}

bool close(int fd, int* sys_error) {
    // The exclusive mark outlives the descriptor while others hold the tty.
    ioctl(fd, TIOCNXCL);
    if (::close(fd) != 0) {
        *sys_error = errno;
        return false;
    }
    return true;
}

}  // namespace ct::serial
