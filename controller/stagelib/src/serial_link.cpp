// The serial link of qs32_rs232: the QSTTY_ port layer with its echoing,
// length-framed line discipline and retransmission on check-sum errors.

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ct_platform/serial.hpp"
#include "transport.h"

namespace {

// Sends commands to the stage controller over a serial port and sorts its replies into the results
// of transport.h. QST_vSetComm picks port and rate, then QST_iOpen resets the layer and opens the
// port. Each QST_iExchange goes through QSTTY_iSendCommand, which writes the frame and has
// QSTTY_iRead skip the echo and take the reply. The port table, layer flag, debug switch and log
// are process-wide and unlocked, so calls must not overlap. QST_vClose ends the session, but the
// chosen port and rate outlive it.
constexpr int kPorts = 6;
// Bytes before the reply marker count as echo, and the 127th ends the read with 112. When the
// controller echoes, a whole frame must therefore fit in 126 bytes, prefix and carriage return
// included.
constexpr int kEchoMax = 126;
constexpr int kAttempts = 100;
constexpr int kReplyTimeoutMs = 20000;
constexpr int kLogLineTimeoutMs = 2000;

// The descriptor means something only while open is true; assigning Port{} puts both back
// together.
struct Port {
    int fd = -1;
    bool open = false;
};

Port g_ports[kPorts];
bool g_layer = false;
// Taken over from the echo argument at each QST_iExchange, so QST_iReadLogLine logs according to
// the last exchange.
int g_debug = 0;
FILE* g_comm_log = nullptr;
// -1 is no port: usable() and QSTTY_iOpenPort both refuse it until QST_vSetComm has been called.
int g_port = -1;
long g_baud = 9600;

// The steady clock keeps deadlines right when the system time is changed.
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The system's fixed paths below the controller's root folder.
std::string root() {
    const char* r = std::getenv("mc770_lv");
    return r && *r ? r : "/mc770_lv";
}

// The library's logs, opened for writing ("w") or appending ("a") but never
// through a link or into anything but a plain file.
FILE* open_log(const std::string& path, const char* mode) {
    // O_NOFOLLOW refuses a link as the last part of the path only, and O_NONBLOCK keeps the open
    // from hanging on a pipe that has no reader.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                      (mode[0] == 'a' ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The type is checked on the open descriptor, so the file checked is the file written. After
    // fdopen the stream owns the descriptor; in the other cases it is closed here.
    FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, mode) : nullptr;
    if (!f) ::close(fd);
    return f;
}

std::string comm_log_path() {
    return root() + "/qstepcommlog.txt";
}

std::string error_log_path() {
    return root() + "/log/qstep232_err_log.txt";
}

// The range is tested before the table is indexed, so -1 or 6 never reaches g_ports.
bool usable(int port) {
    return g_layer && port >= 0 && port < kPorts && g_ports[port].open;
}

// Decides only whether a warning is printed; a rate outside the list is still handed to the
// driver.
bool standard_rate(long baud) {
    static const long kRates[] = {300,   1200,  2400,  4800,   9600,   14400, 19200,
                                  38400, 56000, 57600, 115200, 128000, 256000};
    for (long r : kRates)
        if (r == baud) return true;
    return false;
}

}  // namespace

// Forgets the ports without closing them, so QSTTY_vExit must come first if one is open. The log
// starts empty each time; if it can't be opened, the pointer stays null, logging is skipped and
// the result is still 0.
int QSTTY_iInit() {
    for (auto& p : g_ports) p = Port{};
    if (g_comm_log) std::fclose(g_comm_log);
    g_comm_log = open_log(comm_log_path(), "w");
    g_layer = true;
    return 0;
}

void QSTTY_vPurgePort(int port, int which) {
    if (!usable(port)) return;
    ct::serial::purge(g_ports[port].fd, which);
}

// Ports count from 0 here and from 1 in the device path, so port 0 opens device 1. A port that is
// already open is refused with 200.
int QSTTY_iOpenPort(int port, long baud, int bits, int parity, int stop_bits, int flow) {
    if (port < 0 || port >= kPorts || !g_layer || g_ports[port].open) {
        std::fprintf(stderr, "QSTTY_iOpenPort: invalid port (%d)\n", port);
        return 200;
    }
    int err = 0;
    int fd = ct::serial::open(ct::serial::device_path(port + 1), &err);
    if (fd < 0) {
        std::fprintf(stderr, "QSTTY_iOpenPort: could not create tty port %d, error %d\n", port,
                     err);
        return 201;
    }
    if (!ct::serial::check_settings(fd, &err)) {
        std::fprintf(stderr, "QSTTY_iOpenPort: could not get tty port %d state, error %d\n", port,
                     err);
        ct::serial::close(fd, &err);
        return 203;
    }
    // From here on the table owns the descriptor. The returns below for bad settings leave the
    // port open, to be closed by QSTTY_iClosePort or QSTTY_vExit.
    g_ports[port].fd = fd;
    g_ports[port].open = true;
    ct::serial::LineSettings settings;
    settings.baud = baud > 0 ? baud : 0;
    if (baud > 0 && !standard_rate(baud))
        std::fprintf(stderr, "QSTTY_iOpenPort: warning - unusual baud rate (%ld).\n", baud);
    if (bits < 4 || bits > 8) {
        std::fprintf(stderr, "QSTTY_iOpenPort: character size %d bits is not supported.\n", bits);
        return 205;
    }
    settings.byteSize = bits;
    switch (parity) {
        case 4:
            settings.parity = ct::serial::Parity::odd;
            break;
        case 5:
            settings.parity = ct::serial::Parity::none;
            break;
        case 6:
            settings.parity = ct::serial::Parity::even;
            break;
        case 7:
            settings.parity = ct::serial::Parity::mark;
            break;
        case 8:
            settings.parity = ct::serial::Parity::space;
            break;
        default:
            std::fprintf(stderr, "QSTTY_iOpenPort: %d is an unsupported parity flag.\n", parity);
            return 206;
    }
    if (stop_bits != 1 && stop_bits != 2) {
        std::fprintf(stderr, "QSTTY_iOpenPort: %d stop bits is not supported.\n", stop_bits);
        return 207;
    }
    settings.stopBits = stop_bits;
    settings.xonXoff = (flow & 1) != 0;
    if (!ct::serial::apply(fd, settings, &err)) {
        std::fprintf(stderr, "QSTTY_iOpenPort: unable to set port %d attributes. error %d\n", port,
                     err);
        return 202;
    }
    ct::serial::purge(fd, 3);
    ct::serial::purge(fd, 3);
    return 0;
}

// Reads one line up to the newline. With an echo expected, everything before the first '~' or '!'
// is skipped and the marker itself is dropped, so "18,MA...\r~1,4.5\r\n" gives "1,4.5". Without
// one, the line is kept from its first byte. The reply always ends in a null, so size must be at
// least 1.
int QSTTY_iRead(int port, char* reply, size_t size, int timeout_ms, int echo_expected) {
    if (!usable(port)) return 200;
    int fd = g_ports[port].fd;
    // The timeout should run from the moment the command has left, not while it is still being
    // sent.
    if (echo_expected) tcdrain(fd);
    long long deadline = now_ms() + timeout_ms;
    size_t stored = 0;
    int echo_bytes = 0;
    bool marked = !echo_expected, error_reply = false, terminated = false;
    bool timed_out = false, overrun = false, echo_overrun = false;
    reply[0] = '\0';
    while (true) {
        unsigned char b = 0;
        int n = ct::serial::read_byte(fd, &b, 2);
        if (n < 0) {
            timed_out = true;
            break;
        }
        if (n == 0) {
            // The deadline is looked at only when no byte came, so a reply that keeps arriving
            // isn't cut off.
            if (now_ms() > deadline) {
                timed_out = true;
                break;
            }
            continue;
        }
        // Tested ahead of the marker, so a line without one ends the read with an empty reply and
        // result 0.
        if (b == '\n') {
            terminated = true;
            break;
        }
        if (!marked) {
            if (b == '~' || b == '!') {
                marked = true;
                error_reply = b == '!';
            } else if (++echo_bytes > kEchoMax) {
                echo_overrun = true;
                break;
            }
            continue;
        }
        if (b == '\r') continue;
        // Keeps a byte for the null: a size of 512 holds 511 characters. The rest of the line is
        // still read, so it can't pass for the next reply.
        if (stored + 2 > size) {
            overrun = true;
            continue;
        }
        reply[stored++] = static_cast<char>(b);
    }
    reply[stored] = '\0';
    if (g_debug && g_comm_log) {
        std::fprintf(g_comm_log, "Response: %s\n", reply);
        std::fflush(g_comm_log);
    }
    int result = 0;
    if (timed_out) {
        std::fprintf(stderr, "QSTTY_iRead: no response within %d msecs.\n", timeout_ms);
        ct::serial::purge(fd, 3);
        result = 102;
    }
    // These checks run in order and the later one wins. A timeout also lacks its newline, so it
    // prints both messages and returns 107, not 102; an error reply overrides them all.
    if (!terminated && !echo_overrun) {
        std::fprintf(stderr, "QSTTY_iRead: no termination within %d bytes.\n",
                     static_cast<int>(size));
        ct::serial::purge(fd, 3);
        result = 107;
    }
    if (overrun) {
        std::fprintf(stderr, "QSTTY_iRead: receive buffer overrun.\n");
        ct::serial::purge(fd, 3);
        result = 111;
    }
    if (error_reply) {
        switch (reply[0]) {
            case 'C':
                std::fprintf(stderr, "Invalid Quietstep command: \"%s\"\n", reply);
                result = 110;
                break;
            case 'N':
                std::fprintf(stderr, "Quietstep positioning error: \"%s\"\n", reply);
                result = 109;
                break;
            case 'S':
                std::fprintf(stderr, "Quietstep IO check-sum error: \"%s\"\n", reply);
                ct::serial::purge(fd, 3);
                result = 108;
                break;
            default:
                std::fprintf(stderr, "Unclassified Quietstep error: \"%s\"\n", reply);
                ct::serial::purge(fd, 3);
                result = 113;
                break;
        }
    }
    if (echo_overrun) {
        ct::serial::purge(fd, 3);
        std::fprintf(stderr, "QSTTY_iRead: echo overrun (> %d)\n", 128);
        return 112;
    }
    return result;
}

// Frames the command with its length, carriage return included: "RP,1\r" goes out as "5,RP,1\r".
// Only a check-sum error (108) sends the same frame again; silence or another error ends the
// exchange at once.
int QSTTY_iSendCommand(int port, const char* command, char* reply, size_t size) {
    if (!usable(port)) {
        reply[0] = '\0';
        return 200;
    }
    int fd = g_ports[port].fd;
    // Holds a command of up to 155 characters with its three digits, comma and null.
    char frame[160];
    std::snprintf(frame, sizeof frame, "%d,%s", static_cast<int>(std::strlen(command)), command);
    size_t length = std::strlen(frame);
    // Drops leftovers of an earlier exchange, which would otherwise be read as the answer to this
    // one.
    ct::serial::purge(fd, 3);
    int result = 0, attempt = 0;
    while (attempt < kAttempts) {
        ++attempt;
        size_t written = 0;
        int err = 0;
        // A write may take only part of the frame, so the rest is offered again, at most 100 times
        // in all.
        for (int w = 0; w < 100 && written < length; ++w) {
            long n = ct::serial::write(fd, frame + written, length - written, &err);
            if (n < 0) break;
            written += static_cast<size_t>(n);
        }
        tcdrain(fd);
        if (written == 0) {
            std::fprintf(stderr, "QSTTY_iSendCommand: write failure error %d \"%s\"\n", err, frame);
            return 104;
        }
        if (written < length) {
            std::fprintf(stderr,
                         "QSTTY_iSendCommand: incomplete write at char %d (len=%d) on \"%s\".\n",
                         static_cast<int>(written), static_cast<int>(length), frame);
            return 104;
        }
        if (g_debug && g_comm_log) {
            std::fprintf(g_comm_log, "Command sent: %s\n", frame);
            std::fflush(g_comm_log);
        }
        result = QSTTY_iRead(port, reply, size, kReplyTimeoutMs, 1);
        if (result == 108) {
            std::fprintf(stderr, "QSTTY_iSendCommand: echo check-sum error on (re-tx=%d)\n\"%s\"\n",
                         attempt, frame);
            continue;
        }
        if (result == 109)
            std::fprintf(stderr, "QSTTY_iSendCommand: Quietstep error on\n\"%s\"\n", frame);
        break;
    }
    if (attempt > 1) {
        if (g_debug) {
            if (FILE* log = open_log(error_log_path(), "a")) {
                std::fprintf(log, "Re-tx=%d\n", attempt);
                std::fclose(log);
            }
        }
        std::fprintf(stderr, "QSTTY_iSendCommand: retrans %d times", attempt);
        std::fprintf(stderr, attempt < kAttempts ? " (success):\n%s\n" : " (failure):\n%s\n",
                     command);
    }
    return result;
}

// When the close fails, the entry stays marked open and keeps its descriptor.
int QSTTY_iClosePort(int port) {
    if (port < 0 || port >= kPorts || !g_layer || !g_ports[port].open) {
        std::fprintf(stderr, "QSTTY_iClosePort: invalid port (%d)\n", port);
        return 200;
    }
    int err = 0;
    if (!ct::serial::close(g_ports[port].fd, &err)) {
        std::fprintf(stderr, "QSTTY_iClosePort: unable to close port %d. error %d\n", port, err);
        return 1;
    }
    g_ports[port] = Port{};
    return 0;
}

void QSTTY_vExit() {
    for (int p = 0; p < kPorts; ++p)
        if (g_ports[p].open) QSTTY_iClosePort(p);
    if (g_comm_log) {
        std::fflush(g_comm_log);
        std::fclose(g_comm_log);
        g_comm_log = nullptr;
    }
    // Cleared last, because QSTTY_iClosePort refuses to work once the layer is off.
    g_layer = false;
}

// ---- the link under the protocol ----

int QST_iOpen() {
    QSTTY_iInit();
    return QSTTY_iOpenPort(g_port, g_baud, 8, 5, 1, 0) == 0 ? 0 : 1;
}

int QST_iExchange(const char* command, char* reply, size_t size, int echo) {
    g_debug = echo;
    int rc = QSTTY_iSendCommand(g_port, command, reply, size);
    if (rc == 0) return 0;
    // These four codes mean that the controller answered with '!'. The others, such as 104, 107 or
    // 200, mean that no usable reply came.
    if (rc == 108 || rc == 109 || rc == 110 || rc == 113) return 1;
    return -1;
}

// Log lines follow a reply without an echo, so no marker is looked for and a leading '~' or '!'
// stays in the text.
int QST_iReadLogLine(char* reply, size_t size, int) {
    return QSTTY_iRead(g_port, reply, size, kLogLineTimeoutMs, 0) == 0 ? 0 : -1;
}

void QST_vPurge() {
    QSTTY_vPurgePort(g_port, 3);
}

void QST_vClose() {
    QSTTY_vExit();
}

void QST_vSetComm(int port, int baud) {
    g_port = port;
    g_baud = baud;
}
