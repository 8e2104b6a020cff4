// Line rates through the kernel's termios2 interface, which takes any rate.
// Kept apart: <asm/termbits.h> and <termios.h> cannot share a file.

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace ct::serial::detail {

bool set_rate(int fd, long baud) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_cflag &= ~(CBAUD << IBSHIFT);
    t.c_cflag |= BOTHER << IBSHIFT;
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &t) == 0;
}

long get_rate(int fd) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    return static_cast<long>(t.c_ospeed);
}

}  // namespace ct::serial::detail
