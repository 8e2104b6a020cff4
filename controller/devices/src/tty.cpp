// Serial port layer over the platform serial ports.

#include "mc770/tty.h"

#include <string>
#include <vector>

#include "ct_platform/serial.hpp"
#include "ct_platform/timing.hpp"
#include "mc770/controller.h"

namespace {

constexpr int kPorts = 6;

struct PortEntry {
    int fd = -1;
    int open = 0;
    std::vector<unsigned char> terminator;
};

PortEntry g_ports[kPorts];
bool g_ready = false;

bool valid(int port) {
    return g_ready && port >= 0 && port < kPorts && g_ports[port].open;
}

void clear_entry(PortEntry& e) {
    e.fd = -1;
    e.open = 0;
    e.terminator.clear();
    e.terminator.shrink_to_fit();
}

// Closes a port whose set-up failed, so a later open can retry.
void abandon(int port) {
    int err = 0;
    ct::serial::close(g_ports[port].fd, &err);
    clear_entry(g_ports[port]);
}

bool usual_rate(long baud) {
    static const long rates[] = {300,   1200,  2400,  4800,   9600,   14400, 19200,
                                 38400, 56000, 57600, 115200, 128000, 256000};
    for (long r : rates)
        if (r == baud) return true;
    return false;
}

}  // namespace

extern "C" {

int TTY_iInitPortTable() {
    for (auto& e : g_ports) {
        if (e.open && e.fd >= 0) {
            int err = 0;
            ct::serial::close(e.fd, &err);
        }
        clear_entry(e);
    }
    g_ready = true;
    return TTY_OK;
}

int TTY_iOpenPort(int port, long baud, int byte_size, int parity, int stop_bits, int flow) {
    if (!g_ready || port < 0 || port >= kPorts || g_ports[port].open) {
        UTL_iPrintError("TTY_iOpenPort: invalid port (%d)\n", port);
        return TTY_INVALID_PORT;
    }
    int err = 0;
    int fd = ct::serial::open(ct::serial::device_path(port + 1), &err);
    if (fd < 0) {
        UTL_iPrintError("TTY_iOpenPort: could not create tty port %d, err=%d.\n", port, err);
        return TTY_OPEN_FAILURE;
    }
    if (!ct::serial::check_settings(fd, &err)) {
        UTL_iPrintError("TTY_iOpenPort: could not get tty port %d state, err=%d.\n", port, err);
        ct::serial::close(fd, &err);
        return TTY_GET_FAILURE;
    }
    g_ports[port].fd = fd;
    g_ports[port].open = 1;

    ct::serial::LineSettings s;
    if (baud < 0) baud = 0;
    if (baud > 0 && !usual_rate(baud))
        UTL_iPrintError("TTY_iOpenPort: warning - unusual baud rate (%ld).\n", baud);
    s.baud = baud;
    s.byteSize = byte_size;
    switch (parity) {
        case TTY_PARITY_ODD:
            s.parity = ct::serial::Parity::odd;
            break;
        case TTY_PARITY_NONE:
            s.parity = ct::serial::Parity::none;
            break;
        case TTY_PARITY_EVEN:
            s.parity = ct::serial::Parity::even;
            break;
        case TTY_PARITY_MARK:
            s.parity = ct::serial::Parity::mark;
            break;
        case TTY_PARITY_SPACE:
            s.parity = ct::serial::Parity::space;
            break;
        default:
            UTL_iPrintError("TTY_iOpenPort: %d is an unsupported parity flag.\n", parity);
            abandon(port);
            return TTY_BAD_PARITY;
    }
    if (stop_bits != 1 && stop_bits != 2) {
        UTL_iPrintError("TTY_iOpenPort: %d stop bits is not supported.\n", stop_bits);
        abandon(port);
        return TTY_BAD_STOP_BITS;
    }
    s.stopBits = stop_bits;
    s.xonXoff = (flow & 1) != 0;
    if (!ct::serial::apply(fd, s, &err)) {
        UTL_iPrintError("TTY_iOpenPort: unable to set port %d attributes. err=%d.\n", port, err);
        abandon(port);
        return TTY_SET_FAILURE;
    }
    ct::serial::purge(fd, 3);
    return TTY_OK;
}

int TTY_iClosePort(int port) {
    if (!valid(port)) {
        UTL_iPrintError("TTY_iClosePort: invalid port (%d)\n", port);
        return TTY_INVALID_PORT;
    }
    int err = 0;
    if (!ct::serial::close(g_ports[port].fd, &err)) {
        UTL_iPrintError("TTY_iClosePort: unable to close port %d. err=%d.\n", port, err);
        return TTY_FAILED;
    }
    clear_entry(g_ports[port]);
    return TTY_OK;
}

int TTY_iSetPortRXTerminator(int port, const unsigned char* bytes, int length) {
    if (port < 0 || port >= kPorts || !g_ports[port].open) {
        UTL_iPrintError("TTY_iSetPortRXTerminator: invalid port (%d)\n", port);
        return TTY_FAILED;
    }
    if (!bytes || length < 1) {
        UTL_iPrintError("TTY_iSetPortRXTerminator: requested terminator array was invalid.\n");
        return TTY_FAILED;
    }
    g_ports[port].terminator.assign(bytes, bytes + length);
    return TTY_OK;
}

int TTY_iSend(int port, const unsigned char* bytes, int length, int) {
    if (!valid(port)) {
        UTL_iPrintError("TTY_iSend: invalid port (%d)\n", port);
        return TTY_INVALID_PORT;
    }
    if (!bytes) {
        UTL_iPrintError("TTY_iSend: invalid command string!");
        return TTY_NO_STRING;
    }
    std::string text(reinterpret_cast<const char*>(bytes), length > 0 ? length : 0);
    if (length < 1) {
        UTL_iPrintError("TTY_iSend: write failure error %lu on \"%s\".\n", 0UL, text.c_str());
        return TTY_WRITE_FAILURE;
    }
    int written = 0, err = 0;
    for (int attempt = 0; attempt < 100 && written < length; ++attempt) {
        long n = ct::serial::write(g_ports[port].fd, bytes + written, length - written, &err);
        if (n < 0) break;
        written += static_cast<int>(n);
    }
    if (written == 0) {
        UTL_iPrintError("TTY_iSend: write failure error %lu on \"%s\".\n",
                        static_cast<unsigned long>(err), text.c_str());
        return TTY_WRITE_FAILURE;
    }
    if (written < length) {
        UTL_iPrintError("TTY_iSend: incomplete write at char %d (len=%d) on \"%s\".\n", written,
                        length, text.c_str());
        return TTY_WRITE_FAILURE;
    }
    return TTY_OK;
}

int TTY_iRead(int port, unsigned char* buffer, int maximum, int timeout_ms) {
    if (!valid(port)) {
        UTL_iPrintError("TTY_iRead: invalid port (%d)\n", port);
        return TTY_INVALID_PORT;
    }
    PortEntry& e = g_ports[port];
    const std::uint64_t deadline =
        ct::timing::tick_ms() + static_cast<std::uint64_t>(timeout_ms > 0 ? timeout_ms : 0);
    int count = 0;
    size_t match = 0;
    bool terminated = false, timed_out = false;
    while (true) {
        unsigned char byte = 0;
        // One-byte reads return within a few milliseconds when nothing comes.
        if (ct::serial::read_byte(e.fd, &byte, 2) == 1) {
            if (buffer) buffer[count] = byte;
            ++count;
            if (!e.terminator.empty()) {
                if (byte == e.terminator[match]) {
                    if (++match == e.terminator.size()) {
                        terminated = true;
                        break;
                    }
                } else {
                    match = 0;
                }
            }
        } else if (ct::timing::tick_ms() > deadline) {
            timed_out = true;
            break;
        }
        if (count >= maximum) break;
    }
    if (timed_out) {
        ct::serial::purge(e.fd, 3);
        UTL_iPrintError("TTY_iRead: no response within %d msecs.\n", timeout_ms);
        return TTY_TIMEOUT;
    }
    if (!terminated) {
        ct::serial::purge(e.fd, 3);
        UTL_iPrintError("TTY_iRead: no termination within %d bytes.\n", maximum);
        return TTY_NO_TERMINATION;
    }
    if (count == maximum) {
        ct::serial::purge(e.fd, 3);
        UTL_iPrintError("TTY_iRead: receive buffer overrun.\n");
        return TTY_OVERRUN;
    }
    return TTY_OK;
}

int TTY_iPurgePort(int port, int what) {
    if (!valid(port)) return TTY_INVALID_PORT;
    ct::serial::purge(g_ports[port].fd, what);
    return TTY_OK;
}

}  // extern "C"

int TTY_iPortDescriptor(int port) {
    return port >= 0 && port < kPorts && g_ports[port].open ? g_ports[port].fd : -1;
}
