// Joystick 0 over Linux's joystick device or a simulated joystick.

#include "ct_platform/joystick.hpp"

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ct::joystick {

namespace {

int read_simulated(const char* path, unsigned* v) {
    sockaddr_un addr{};
    if (std::strlen(path) >= sizeof addr.sun_path) return kNoDriver;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoDriver;
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return kUnplugged;
    }
    std::string line;
    bool ok = ::write(fd, "get\n", 4) == 4;
    char c = 0;
    while (ok && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    close(fd);
    if (!ok || std::sscanf(line.c_str(), "%u %u %u %u", &v[0], &v[1], &v[2], &v[3]) != 4)
        return kUnplugged;
    return kOk;
}

// Linux's joystick device: events since the last call update the state.
int read_device(unsigned* v) {
    static int fd = -1;
    static unsigned state[4] = {32768, 32768, 32768, 0};
    if (fd < 0) fd = open("/dev/input/js0", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kUnplugged;
    js_event e{};
    ssize_t n;
    while ((n = ::read(fd, &e, sizeof e)) == static_cast<ssize_t>(sizeof e)) {
        int type = e.type & ~JS_EVENT_INIT;
        if (type == JS_EVENT_AXIS && e.number < 3)
            state[e.number] = static_cast<unsigned>(e.value + 32768);
        if (type == JS_EVENT_BUTTON && e.number < 32) {
            if (e.value)
                state[3] |= 1u << e.number;
            else
                state[3] &= ~(1u << e.number);
        }
    }
    if (n < 0 && errno != EAGAIN) {
        close(fd);
        fd = -1;
        return kUnplugged;
    }
    std::memcpy(v, state, sizeof state);
    return kOk;
}

}  // namespace

int read(int id, unsigned* x, unsigned* y, unsigned* z, unsigned* buttons) {
    if (id != 0) return kInvalidParameter;
    unsigned v[4] = {0, 0, 0, 0};
    const char* path = std::getenv("MC770_JOYSTICK");
    int r = path && *path ? read_simulated(path, v) : read_device(v);
    if (r != kOk) return r;
    *x = v[0];
    *y = v[1];
    *z = v[2];
    *buttons = v[3];
    return kOk;
}

}  // namespace ct::joystick
