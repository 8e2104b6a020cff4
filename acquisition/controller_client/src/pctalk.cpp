// The controller link: opening it (TCP, serial line or emulator), the one
// framed command exchange, the raw reads and sends, and the reconnection
// after a broken connection.
#include "controller_client/pctalk.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "controller_client/pc_keywords.h"
#include "formkit/formkit.h"
#include "imwin/output_file.hpp"
#include "imwin/session.h"
#include "link_internal.hpp"
#include "record_access.hpp"

int giWaitingLock = 0;
double dPCTimeout = 1.0;

namespace pclink {
namespace {

constexpr double kSendLimit = 180.0;  // seconds for one command's send
constexpr double kByteLimit = 180.0;  // seconds for one reply byte
constexpr int kDefaultRcvBuffer = 8388608;
constexpr int kReconnectTries = 5;
constexpr long kLongestPollInterval = 86400000;  // ms: a day
// The host prompt's preset when no host was used before (the setting
// "K3D_DEFAULT_CONTROLLER_HOST" names another).
constexpr const char* kDefaultControllerHost = "lvcontroller";
constexpr const char* kRestartTail =
    "\n\nYou will need to re-start the Instrument Controller\nand Scanora3D. Scanora3D will shut "
    "down now.";

struct Link {
    int mode = PC_MODE_NONE;
    int fd = 0;
    int port = 0;
    int connected = 0;
    int busy = 0;
    long poll_interval = 100;
    std::string frame;  // last command frame sent
    termios saved{};
    bool have_saved = false;
    // SO_RCVTIMEO last set on `timeo_fd` (milliseconds, -1 unknown).
    int timeo_fd = -1;
    long timeo_ms = -1;
    double reconnect_pause = 2.0;
};

Link& link() {
    static Link l;
    return l;
}

std::string errno_text(int e) {
    return std::strerror(e);
}

// Sets the socket's receive time-out when it differs from the last one set.
void set_receive_timeout(int fd, double seconds) {
    Link& l = link();
    long ms = seconds > 0 ? long(std::ceil(seconds * 1000.0)) : 0;
    if (l.timeo_fd == fd && l.timeo_ms == ms) return;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) {
        l.timeo_fd = fd;
        l.timeo_ms = ms;
    } else {
        l.timeo_fd = -1;
    }
}

// A new or closed link says nothing of where the wheels stand (the
// controller may have restarted): the next filter choice is sent.
void forget_wheel_positions() {
    pcrec::wheel_known(0) = pcrec::wheel_known(1) = false;
}

void forget_descriptor(int fd) {
    Link& l = link();
    if (fd > 0) close(fd);
    if (fd == l.fd) {
        l.fd = 0;
        l.port = 0;
        forget_wheel_positions();
    }
    if (fd == l.timeo_fd) l.timeo_fd = -1;
}

// iRecvData's fatal ends: the socket is closed first.
[[noreturn]] void receive_failure(int fd, const std::string& text) {
    forget_descriptor(fd);
    fatal_end(text, true);
}

// True when the peer has closed or reset the connection (nothing more can
// be said on it).
bool connection_broken(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
    if (!(p.revents & POLLRDHUP)) return false;
    // A closed read side with data still waiting is a reply in flight, not
    // a broken link.
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// The reconnection sequence after a broken connection; true when the link
// runs again on a new connection. Failure ends the program.
bool reconnect_after_broken_pipe() {
    Link& l = link();
    if (debug_on()) std::printf("Trying to reconnect to IC\n");
    ui_log("pctalk: Got a broken pipe signal. Trying to reconnect");
    forget_descriptor(l.fd);
    ui_show_info("Lost Connection to Instrument Controller.\nAttempting to Re-connect...");
    bool ok = false;
    for (int i = 0; i < kReconnectTries && !ok; i++) {
        ok = iPCConnectNetwork(0) == 0;
        if (!ok) {
            ui_process_events(1);
            if (l.reconnect_pause > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(l.reconnect_pause));
        }
    }
    ui_remove_info();
    if (!ok) {
        l.busy = 0;
        fatal_end(
            "Unable to reconnect to the\nInstrument Controller.\n\nScanora3D will shut down "
            "now.\nPlease check cabling and determine\nwhether or not the Instrument\nController "
            "software is running.",
            true);
    }
    return true;
}

bool is_broken_pipe(int e) {
    return e == EPIPE || e == ECONNRESET || e == ENOTCONN;
}

// Reads one reply byte; 1 read, 0 nothing yet (serial), -1 soft time-out.
int read_reply_byte(char* c, double limit, bool soft) {
    Link& l = link();
    if (l.mode == PC_MODE_SERIAL) {
        ssize_t n = read(l.fd, c, 1);
        if (n == 1) return 1;
        if (n == 0 || errno == EAGAIN || errno == EINTR) return 0;
        int e = errno;
        l.busy = 0;
        fatal_end(format("Error reading response from the Instrument Controller!\nCommand was: "
                         "%s\n\nError was: %s%s",
                         l.frame.c_str(), errno_text(e).c_str(), kRestartTail),
                  true);
    }
    int r = iRecvData(l.fd, c, 1, soft ? -limit : limit);
    return r == 1 ? 1 : -1;
}

void print_debug_message(const std::string& text) {
    if (debug_on()) std::fprintf(stderr, "%s\n", text.c_str());
}

void store_version(const char* text) {
    const char* v = std::strlen(text) > 30 ? text + 30 : "";
    IWSetConfig("CT_RECENT_IC_VERSION", v);
    IWSaveUserConfig();
}

// Classifies an error reply; returns -1 unless the class ends the program.
int handle_error_reply(const char* text, int show_errors) {
    Link& l = link();
    int code = 0, level = 0;
    std::string message;
    if (std::sscanf(text, "%d,%d", &code, &level) == 2 && level >= 0 && level <= 5) {
        if (level <= 2) {
            fatal_end(format("%s\nCommand was: %s\n\nResponse from Instrument Controller was: "
                             "%s%s",
                             level == 0 ? "Fatal error from Instrument Controller!"
                                        : "Severe error from Instrument Controller!",
                             l.frame.c_str(), text, kRestartTail),
                      false);
        }
        if (level == 3) {
            ui_warning(format("Warning from the Instrument Controller:\n %s\n", text));
        } else {
            ui_post_info(format("Information from the Instrument Controller:\n %s\n", text), -1);
            ui_log(format("Scanora3D: Got message:\n%s\n from the IC", text));
            if (std::strstr(text, "Instrument Controller Version")) store_version(text);
        }
        message = format("Error reported from the LV Controller:\n  %s\nCommand:  %s", text,
                         l.frame.c_str());
    } else {
        message = format(
            "Error from Instrument Controller.\nCommand was: %s\n\nResponse from "
            "Instrument Controller was: %s\n",
            l.frame.c_str(), text);
    }
    print_debug_message(message);
    if (show_errors) ui_error(message);
    return -1;
}

int parse_speed(int speed, speed_t* out) {
    switch (speed) {
        case 4800:
            *out = B4800;
            return 1;
        case 9600:
            *out = B9600;
            return 1;
        case 19200:
            *out = B19200;
            return 1;
        case 38400:
            *out = B38400;
            return 1;
        default:
            *out = B9600;
            return 0;
    }
}

// The serial line for "/dev/ttyd%d"; the setting "K3D_TTYD%d" names the
// device that stands for it on this system.
std::string serial_device(int port) {
    std::string key = format("K3D_TTYD%d", port);
    if (const char* dev = IWGetConfig(key.c_str()); dev && *dev) return dev;
    return format("/dev/ttyd%d", port);
}

void open_serial() {
    Link& l = link();
    int port = configured_port(), speed = configured_speed();
    std::string device = serial_device(port);
    if (debug_on()) {
        std::printf("PCTalk: port=%d, speed=%d\n", port, speed);
        std::printf("PCTalk: connecting to serial port %s...\n", device.c_str());
    }
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::string text =
            format("PCTalk: unable to open serial port %s to controller.\n", device.c_str());
        std::string reason = errno_text(errno);
        std::fprintf(stderr, "%s", text.c_str());
        fatal_end(text + reason, false);
    }
    l.fd = fd;
    l.port = port;
    forget_wheel_positions();
    std::printf("Opened.\n");
    termios work{};
    if (tcgetattr(fd, &l.saved) != 0) {
        std::fprintf(stderr, "PCTalk: error getting previous serial port configuration (1).\n");
    } else {
        l.have_saved = true;
        std::printf("Current attributes obtained (1).\n");
    }
    if (tcgetattr(fd, &work) != 0) {
        std::fprintf(stderr, "PCTalk: error getting previous serial port configuration (2).\n");
    } else {
        std::printf("Current attributes obtained (2).\n");
    }
    work.c_iflag = 0;
    work.c_oflag = OPOST | OLCUC | CR3;
    work.c_cflag |= CS8 | CREAD;
    work.c_lflag = 0;
    work.c_cc[VMIN] = 0;
    work.c_cc[VTIME] = 0;
    speed_t baud;
    if (!parse_speed(speed, &baud))
        std::printf("PCTalk: unrecognized speed (%d), using 9600...\n", speed);
    cfsetospeed(&work, baud);
    std::printf("Port speed set.\n");
    if (tcsetattr(fd, TCSADRAIN, &work) != 0)
        std::fprintf(stderr, "PCTalk: error setting serial port configuration.\n");
    else
        std::printf("Port drain enabled.\n");
    if (tcflush(fd, TCIOFLUSH) != 0)
        std::fprintf(stderr, "PCTalk: error flushing serial port.\n");
    else
        std::printf("Port flushed.\n");
    l.mode = PC_MODE_SERIAL;
}

// Start-up failure N of the handshake; the shutdown runs, the caller returns -1.
int init_failed(int code) {
    std::string text = format("Initialization of controller failed (%d).\n", code);
    std::fprintf(stderr, "%s", text.c_str());
    ui_error(text);
    ui_remove_info();
    run_shutdown();
    return -1;
}

void (*g_fatal_exit)(int) = nullptr;
PCReplySource g_reply_source = nullptr;

}  // namespace

[[noreturn]] void fatal_end(const std::string& dialog, bool close_link) {
    Link& l = link();
    l.busy = 0;
    if (close_link) forget_descriptor(l.fd);
    if (!dialog.empty()) ui_error(dialog);
    run_shutdown();
    std::fflush(nullptr);
    if (g_fatal_exit) g_fatal_exit(255);
    std::exit(255);
}

// Disconnect for PCEXIT: "DISC", the serial settings back, the descriptor
// closed; descriptor, port and connected flag 0.
void disconnect() {
    Link& l = link();
    char reply[PC_REPLY_SIZE];
    if (l.fd > 0) iPCCommand("DISC", reply, 0);
    if (l.mode == PC_MODE_SERIAL && l.have_saved && l.fd > 0 &&
        tcsetattr(l.fd, TCSANOW, &l.saved) != 0)
        std::fprintf(stderr, "PCTalk: error restoring previous serial port configuration.\n");
    if (l.fd > 0 && close(l.fd) != 0)
        std::fprintf(stderr, "PCTalk: error closing port.\n%s\n", errno_text(errno).c_str());
    if (l.fd == l.timeo_fd) l.timeo_fd = -1;
    l.fd = 0;
    l.port = 0;
    l.connected = 0;
    forget_wheel_positions();
}

// Forgets everything about the link (tests start each case afresh).
void reset_link() {
    Link& l = link();
    if (l.fd > 0) close(l.fd);
    l = Link{};
    giWaitingLock = 0;
    dPCTimeout = 1.0;
}

}  // namespace pclink

void vPCSetReplySource(PCReplySource source) {
    pclink::g_reply_source = source;
}

void vPCSetFatalExit(void (*fatal_exit)(int status)) {
    pclink::g_fatal_exit = fatal_exit;
}

using namespace pclink;

extern "C" {

int iPCIsBusy(void) {
    return link().busy;
}
void vPCSetBusy(int busy) {
    link().busy = busy ? 1 : 0;
}
int iPCIsConnected(void) {
    return link().connected;
}
int iPCGetTransportMode(void) {
    return link().mode;
}
int iPCGetDescriptor(void) {
    return link().fd;
}
int iPCGetPort(void) {
    return link().port;
}
long lPCGetPollingInterval(void) {
    return link().poll_interval;
}

void vSetWaitingLock(int value) {
    giWaitingLock = value;
}

void vPCSetReconnectPause(double seconds) {
    link().reconnect_pause = seconds;
}

int iPCIsEmulator(void) {
    const Link& l = link();
    if (l.mode == PC_MODE_EMULATOR) return 1;
    if (l.mode != PC_MODE_NONE) return 0;
    return strcasecmp(transport_word().c_str(), "emulator") == 0;
}

void vPCCloseLink(void) {
    Link& l = link();
    forget_descriptor(l.fd);
    l.fd = 0;
    l.port = 0;
    // No link is open: the record's transport word names the kind again.
    l.mode = PC_MODE_NONE;
}

int iPCConnectNetwork(int show_errors) {
    Link& l = link();
    if (strcasecmp(transport_word().c_str(), "network") != 0) return -1;
    auto fail = [&](const std::string& text, int fd) {
        std::fprintf(stderr, "%s", text.c_str());
        if (text.empty() || text.back() != '\n') std::fprintf(stderr, "\n");
        if (show_errors) ui_error(text);
        if (fd > 0) close(fd);
        l.fd = 0;
        l.port = 0;
        return -1;
    };
    // An option that cannot be set is reported; the connection goes on.
    auto report = [&](const std::string& text) {
        std::fprintf(stderr, "%s", text.c_str());
        if (show_errors) ui_error(text);
    };

    char host[257] = "";
    const char* setting = IWGetConfig("LV_CONTROLLER_HOST");
    std::snprintf(host, sizeof host, "%s", setting && *setting ? setting : "ask");
    if (strcasecmp(host, "ask") == 0) {
        const char* last = IWGetConfig("LAST_USED_CONTROLLER_HOST");
        const char* fallback = IWGetConfig("K3D_DEFAULT_CONTROLLER_HOST");
        std::string initial =
            last && *last ? last : (fallback && *fallback ? fallback : kDefaultControllerHost);
        char typed[257] = "";
        ui_ask_host(typed, initial.c_str());
        IWSetConfig("LAST_USED_CONTROLLER_HOST", typed);
        std::snprintf(host, sizeof host, "%s", typed);
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return fail(format("%s: unknown host/IP.", host), 0);
    int port = configured_port();
    if (debug_on()) std::printf("Service port is %d\n", port);
    if (port == 0) port = PC_DEFAULT_PORT;
    l.port = port;
    sockaddr_storage address{};
    socklen_t address_length = socklen_t(found->ai_addrlen);
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    int family = found->ai_family;
    freeaddrinfo(found);
    if (family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(uint16_t(port));
    else
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(uint16_t(port));

    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(format("Couldn't create socket. Error \n%s", errno_text(errno).c_str()), 0);

    int flag = 0;
    socklen_t length = sizeof flag;
    if (getsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &flag, &length) != 0)
        report(format("Failed to get Socket Routing Flag: %s\n", errno_text(errno).c_str()));
    else if (debug_on())
        std::printf("Initial routing flag %d\n", flag);
    flag = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &flag, sizeof flag) != 0)
        report(format("Unable to disable socket routing. Error %s\n", errno_text(errno).c_str()));
    length = sizeof flag;
    if (getsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &flag, &length) != 0)
        report(format("Failed to verify Socket Routing Flag after setting: %s\n",
                      errno_text(errno).c_str()));
    else if (debug_on())
        std::printf("Final routing flag %d\n", flag);

    int rcvbuf = kDefaultRcvBuffer;
    if (const char* env = std::getenv("K3D_RCV_BUFFER_SIZE")) rcvbuf = std::atoi(env);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0)
        report(format("Unable to set socket receive buffer size: %s\n", errno_text(errno).c_str()));
    if (std::getenv("K3D_NAGLE_OFF")) {
        int on = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
            report(format("Unable to set socket NODELAY flag %s\n", errno_text(errno).c_str()));
    }
    if (debug_on()) {
        int size = 0;
        length = sizeof size;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
            std::fprintf(stderr, "Failed to get Socket Recieve buffer size: %s\n",
                         errno_text(errno).c_str());
        else
            std::printf("Socket RECV buffer size is %d\n", size);
        length = sizeof size;
        if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0)
            std::fprintf(stderr, "Failed to get Socket Send buffer size: %s\n",
                         errno_text(errno).c_str());
        else
            std::printf("Socket SEND buffer size is %d\n", size);
        std::printf("Trying to connect to %s at addr %d\n", host, port);
    }

    int r;
    do {
        r = connect(fd, reinterpret_cast<sockaddr*>(&address), address_length);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return fail(format("Unable to connect to the microscope controller.\nError: %s\nCheck that "
                           "the microscope controller is running.\n",
                           errno_text(errno).c_str()),
                    fd);
    l.fd = fd;
    l.mode = PC_MODE_NETWORK;
    forget_wheel_positions();
    return 0;
}

void vPCReconnectOnBrokenPipe(int signal_number) {
    if (debug_on()) std::printf("Com Got a Signal of type %d\n", signal_number);
    if (signal_number != SIGPIPE) return;
    reconnect_after_broken_pipe();
}

int iPCSend(int fd, const void* bytes, int length, double timeout) {
    Link& l = link();
    const char* data = static_cast<const char*>(bytes);
    const bool is_link = fd == l.fd && l.mode == PC_MODE_NETWORK;
    double start = wall_seconds();
    if (fd <= 0) {
        errno = ENOTCONN;
        return 0;
    }
    // A look at the socket before anything is written finds a connection
    // the controller has closed or reset.
    if (is_link && connection_broken(fd)) {
        reconnect_after_broken_pipe();
        fd = l.fd;
    }
    int sent = 0, sends = 0;
    while (sent < length) {
        ssize_t n = send(fd, data + sent, size_t(length - sent), MSG_DONTROUTE | MSG_NOSIGNAL);
        sends++;
        if (n > 0) {
            sent += int(n);
            continue;
        }
        int e = errno;
        if (n < 0 && is_link && is_broken_pipe(e)) {
            reconnect_after_broken_pipe();
            fd = l.fd;
            continue;
        }
        if (n < 0 && (e == EINTR || e == EAGAIN || e == EWOULDBLOCK)) {
            if (wall_seconds() - start > timeout) {
                std::fprintf(stderr, "Time-out during data send!\n");
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        errno = e;
        break;
    }
    if (sends > 1) std::printf("Send: %d\n", sends);
    return sent;
}

int iPCSendString(const char* text, double timeout) {
    if (!text) return 0;
    return iPCSend(link().fd, text, int(std::strlen(text)), timeout);
}

int iRecvData(int fd, void* buffer, int count, double timeout) {
    char* out = static_cast<char*>(buffer);
    const bool peek = count < 0;
    const int wanted = peek ? -count : count;
    if (wanted == 0) return 0;
    const bool soft = timeout < 0;
    const double limit = std::fabs(timeout);
    auto timed_out = [&]() -> int {
        if (soft) return -1;
        receive_failure(fd, std::string("Error receiving response from the Instrument "
                                        "Controller!\nTimed Out during data receive.") +
                                kRestartTail);
    };
    auto closed = [&](int got) {
        receive_failure(
            fd, format("Error receiving response from the Instrument Controller!\nScanora3D "
                       "expected %d bytes of information\nbut only received %d bytes from the "
                       "Instrument Controller.\nThis indicates a communication problem between "
                       "the Workstation\nand the Instrument Controller.\n\nThe best course of "
                       "action is to re-start the Instrument Controller\nand Scanora3D. Scanora3D "
                       "will shut down now.",
                       wanted, got));
    };
    auto failed = [&](int e) {
        receive_failure(fd,
                        format("Error receiving response from the Instrument Controller!\nError "
                               "reported is: %s%s",
                               errno_text(e).c_str(), kRestartTail));
    };

    // One byte (the reply path): a blocking read bounded by the socket's
    // receive time-out.
    if (wanted == 1 && !peek) {
        set_receive_timeout(fd, limit);
        for (;;) {
            ssize_t n = recv(fd, out, 1, 0);
            if (n == 1) return 1;
            if (n == 0) closed(0);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (limit > 0) return timed_out();
                continue;
            }
            failed(errno);
        }
    }

    const double deadline = wall_seconds() + limit;
    int got = 0;
    while (got < wanted) {
        if (limit > 0) {
            double left = deadline - wall_seconds();
            if (left <= 0) return timed_out();
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, int(std::ceil(left * 1000.0)));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) return timed_out();
        }
        int flags = peek ? MSG_PEEK : 0;
        if (limit > 0 || peek)
            flags |= MSG_DONTWAIT;
        else
            flags |= MSG_WAITALL;
        ssize_t n = peek ? recv(fd, out, size_t(wanted), flags)
                         : recv(fd, out + got, size_t(wanted - got), flags);
        if (n == 0) closed(got);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!peek && verbose_on())
                    std::printf("iRecvData: Short Receive. Trying again...\n");
                if (peek || limit <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            failed(errno);
        }
        if (peek) {
            if (n >= wanted) return wanted;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        got += int(n);
    }
    return wanted;
}

int iPCRecvData(void* buffer, int count, double timeout) {
    return iRecvData(link().fd, buffer, count, timeout);
}

int iPCExpectChar(char c) {
    Link& l = link();
    char got = 0;
    if (l.mode == PC_MODE_SERIAL) {
        if (read(l.fd, &got, 1) != 1) return 1;
        return got == c ? 0 : 1;
    }
    if (l.fd <= 0) return 1;
    if (iRecvData(l.fd, &got, 1, kByteLimit) != 1) return 1;
    return got == c ? 0 : 1;
}

int dwClear_RX_Net_Port(const unsigned char* pattern, long length, double timeout) {
    Link& l = link();
    if (l.fd <= 0 || !pattern || length <= 0) return 0;
    const double deadline = wall_seconds() + timeout;
    // For each matched prefix, the longest proper prefix that is also its
    // suffix: after a mismatch the bytes already matched may still begin
    // the pattern (a stray 0xFF before FF FF 01 01 ...).
    std::vector<long> fallback(size_t(length), 0);
    for (long i = 1, k = 0; i < length; i++) {
        while (k > 0 && pattern[i] != pattern[k]) k = fallback[size_t(k - 1)];
        if (pattern[i] == pattern[k]) k++;
        fallback[size_t(i)] = k;
    }
    long matched = 0, discarded = 0, reads = 0;
    while (matched < length) {
        if (timeout > 0) {
            double left = deadline - wall_seconds();
            pollfd p{l.fd, POLLIN, 0};
            int r = left > 0 ? poll(&p, 1, int(std::ceil(left * 1000.0))) : 0;
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) {
                std::fprintf(stderr, "dwClear_RX_Net_Port timed out after %ld read\n", reads);
                break;
            }
        }
        unsigned char c;
        ssize_t n = recv(l.fd, &c, 1, timeout > 0 ? MSG_DONTWAIT : 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            std::fprintf(stderr, "dwClear_RX_Net_Port failed: %s\n", errno_text(errno).c_str());
            break;
        }
        reads++;
        if (c == pattern[matched]) {
            if (verbose_on())
                std::printf("dwClear_RX_Net_Port: Matched byte %ld in stream: 0x%.2x\n", matched,
                            c);
            matched++;
        } else {
            if (verbose_on())
                std::printf("dwClear_RX_Net_Port: Expected to match 0x%.2x, got 0x%.2x\n",
                            pattern[matched], c);
            while (matched > 0 && c != pattern[matched]) matched = fallback[size_t(matched - 1)];
            if (c == pattern[matched]) matched++;
            discarded++;
        }
    }
    if (verbose_on()) std::printf("dwClear_RX_Net_Port: Discarded %ld bytes\n", discarded);
    return matched == length ? 1 : 0;
}

int iClearSerialInput(void) {
    Link& l = link();
    if (l.mode != PC_MODE_SERIAL || l.fd <= 0) return 0;
    if (tcflush(l.fd, TCIFLUSH) != 0) std::fprintf(stderr, "Error clearing serial port.\n");
    int discarded = 0;
    char buffer[256];
    for (;;) {
        ssize_t n = read(l.fd, buffer, sizeof buffer);
        if (n > 0) {
            discarded += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN)
            std::fprintf(stderr, "Error clearing RX serial port (status=%d).\n", int(n));
        break;
    }
    return discarded;
}

int iDrainNetworkInput(int chunk) {
    Link& l = link();
    if (l.mode != PC_MODE_NETWORK || l.fd <= 0) return 0;
    if (chunk < 1) chunk = 1;
    int flags = fcntl(l.fd, F_GETFL);
    fcntl(l.fd, F_SETFL, flags | O_NONBLOCK);
    std::string buffer(size_t(chunk), '\0');
    int discarded = 0;
    for (;;) {
        ssize_t n = recv(l.fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        discarded += int(n);
    }
    fcntl(l.fd, F_SETFL, flags);
    return discarded;
}

int iGetFile(const char* path, long count) {
    Link& l = link();
    long chunk = 16384;
    if (FILE* f = std::fopen("/proc/sys/net/core/wmem_default", "r")) {
        long value = 0;
        if (std::fscanf(f, "%ld", &value) == 1) {
            if (value < 64)
                std::printf("iGetFile: invalid buffer size (%ld). Setting to %d...\n", value,
                            16384);
            else
                chunk = value;
        } else {
            std::printf(
                "iGetFile: unable to determine max receive size for network interface, "
                "using default %d.\n",
                16384);
        }
        std::fclose(f);
    } else {
        std::printf(
            "iGetFile: unable to determine max receive size for network interface, using "
            "default %d.\n",
            16384);
    }
    if (l.mode == PC_MODE_SERIAL) {
        std::fprintf(stderr, "iGetFile: Serial port file transfer is not supported.\n");
        return -1;
    }
    if (l.fd <= 0) {
        std::fprintf(stderr, "iGetFile: no open connection to the instrument controller.\n");
        return -1;
    }
    // Received under a temporary name and renamed when complete, so a
    // failed transfer leaves the previous file as it was.
    imwin::TemporaryFile temporary;
    int fd = -1;
    FILE* out = path && temporary.create(path, &fd) ? fdopen(fd, "w") : nullptr;
    if (!out) {
        if (fd >= 0) close(fd);
        std::fprintf(stderr, "iGetFile: requested file could not be created.\n");
        return -1;
    }
    std::string buffer;
    try {
        buffer.resize(size_t(chunk));
    } catch (...) {
        std::fprintf(stderr,
                     "iGetFile: unable to allocate memory for transfer buffer. Buffer size=%ld\n",
                     chunk);
        std::fclose(out);
        return -1;
    }
    long received = 0;
    bool write_ok = true;
    while (received < count) {
        const int part = int(std::min({chunk, count - received, long(INT_MAX)}));
        if (iRecvData(l.fd, buffer.data(), part, 30.0) != part) {
            std::fprintf(stderr, "iGetFile: Error receiving data from instrument controller.\n");
            break;
        }
        if (std::fwrite(buffer.data(), 1, size_t(part), out) != size_t(part)) write_ok = false;
        received += part;
    }
    char terminator = 0;
    if (iRecvData(l.fd, &terminator, 1, 5.0) != 1 || terminator != '\\')
        std::printf(
            "iGetFile: File was received however final terminator was not received "
            "properly.\n");
    if (std::fclose(out) != 0) write_ok = false;
    if (received != count || !write_ok) return -1;
    if (!temporary.commit().empty()) return -1;
    return 0;
}

int iPCCommand(const char* command, char* reply, int show_errors) {
    Link& l = link();
    const bool ping = !command || !*command;
    std::string frame;
    if (!ping) {
        frame.assign(command);
        if (frame.back() != ';') frame += ';';
        frame += '\\';
        if (debug_on() && std::strcmp(command, "?") != 0)
            std::printf("Serial command: '%s'...\n", frame.c_str());
    } else if (debug_on()) {
        std::printf("Pinging LVC...\n");
    }
    if (l.mode == PC_MODE_EMULATOR) {
        if (reply) reply[0] = '\0';
        return 1;
    }
    if (pclink::g_reply_source) {
        char kept[PC_REPLY_SIZE] = "";
        std::string bare = command ? command : "";
        if (!bare.empty() && bare.back() == ';') bare.pop_back();
        pclink::g_reply_source(bare.c_str(), kept);
        kept[PC_REPLY_SIZE - 1] = '\0';
        if (reply) std::memcpy(reply, kept, std::strlen(kept) + 1);
        return int(std::strlen(kept));
    }
    // A refused exchange leaves the frame of the one in progress alone.
    if (l.busy) {
        if (debug_on()) std::printf("Wait Flag Dirty, stalling!\n");
        return -1;
    }
    l.busy = 1;
    if (!ping) l.frame.swap(frame);

    if (!ping) {
        const int length = int(l.frame.size());
        int sent;
        if (l.mode == PC_MODE_SERIAL) {
            ssize_t n = l.fd > 0 ? write(l.fd, l.frame.data(), size_t(length)) : -1;
            if (l.fd <= 0) errno = ENOTCONN;
            sent = n < 0 ? 0 : int(n);
        } else {
            sent = iPCSend(l.fd, l.frame.data(), length, kSendLimit);
        }
        if (sent != length) {
            int e = errno;
            l.busy = 0;
            fatal_end(format("Error sending command to the Instrument Controller!\nCommand was: "
                             "%s\n\nError was: %s%s",
                             l.frame.c_str(), errno_text(e).c_str(), kRestartTail),
                      true);
        }
        if (debug_on()) std::printf("Wrote %d bytes. Waiting for confirmation...\n", sent);
    }

    // Network reads take the per-byte limit; a negative dPCTimeout (the
    // controller asked for a pause) makes it a soft limit of that size.
    const bool soft = dPCTimeout < 0;
    const double limit = soft ? std::fabs(dPCTimeout) : kByteLimit;
    char kept[PC_REPLY_SIZE + 1];
    int count = 0, total = 0;
    bool error_mark = false, first = true;
    const double start = wall_seconds();
    for (;;) {
        if (l.mode == PC_MODE_SERIAL && first)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        char c;
        int r = read_reply_byte(&c, limit, soft);
        if (r < 0) {
            if (debug_on()) std::printf("Timed out while pinging\n");
            l.busy = 0;
            return -1;
        }
        if (r == 0) {
            double waited = wall_seconds() - start;
            if (waited <= std::fabs(dPCTimeout)) continue;
            l.busy = 0;
            if (dPCTimeout > 0)
                fatal_end(format("Timed out waiting for response from the Instrument "
                                 "Controller!\nCommand was: %s\n\nTimeout was: %d seconds%s",
                                 l.frame.c_str(), int(dPCTimeout), kRestartTail),
                          true);
            if (debug_on()) std::printf("Timed out while pinging\n");
            return -1;
        }
        first = false;
        if (c == '\\') break;
        if (c == '!') {
            error_mark = true;
            continue;
        }
        total++;
        if (count < PC_REPLY_SIZE) kept[count++] = c;
    }
    l.busy = 0;
    kept[count] = '\0';

    if (total > PC_REPLY_MAX) {
        if (show_errors) ui_error("Unrecognized response from the LV Controller.");
        if (reply) {
            std::memcpy(reply, kept, PC_REPLY_MAX);
            reply[PC_REPLY_MAX] = '\0';
        }
        iClearSerialInput();
        iDrainNetworkInput(1);
        iDrainNetworkInput(1);
        return -1;
    }
    if (reply) std::memcpy(reply, kept, size_t(count) + 1);
    if (debug_on()) std::printf("Response from LV Controller: \"%s\"\n", kept);
    if (!error_mark) return count;
    return handle_error_reply(kept, show_errors);
}

int iPCInit(const char* transport) {
    Link& l = link();
    iPCRegisterKeywords();
    ui_status("Looking for LV controller...\n");
    l.mode = PC_MODE_NONE;
    const char* word = transport ? transport : "";
    if (strcasecmp(word, "emulator") == 0) {
        l.mode = PC_MODE_EMULATOR;
    } else if (strcasecmp(word, "serial") == 0 || strcasecmp(word, "real") == 0) {
        open_serial();
    } else if (strcasecmp(word, "network") == 0) {
        if (iPCConnectNetwork(1) != 0)
            fatal_end(
                "Connection with the Instrument Controller failed.\n\nThis can occur if the "
                "Instrument Controller software is\nnot running or the network connection "
                "between the\nWorkstation and the Instrument Controller computer\nhas been "
                "broken.\nRestart the software on the Instrument Controller computer\nand/or "
                "check the network cable, then start Scanora3D again.",
                true);
    }

    // A negative interval would become a huge unsigned time-out (polling
    // stops) and 0 polls without pause: only 1 ms to a day is taken.
    l.poll_interval = 100;
    if (const char* v = IWGetConfig("CONTROLLER_POLLING_INTERVAL")) {
        char* end = nullptr;
        errno = 0;
        const long ms = std::strtol(v, &end, 10);
        if (end != v) {
            if (errno == 0 && ms >= 1 && ms <= kLongestPollInterval)
                l.poll_interval = ms;
            else
                std::fprintf(stderr,
                             "CONTROLLER_POLLING_INTERVAL \"%s\" is not a number of milliseconds "
                             "from 1 to %ld; the controller is polled every %ld msec.\n",
                             v, kLongestPollInterval, l.poll_interval);
        }
    }
    if (debug_on()) std::printf(" - controller polling interval = %ld msec...\n", l.poll_interval);
    dPCTimeout = 1.0;

    iClearSerialInput();
    ui_status("Initializing LV controller...\n");
    ui_show_info("Initializing Instrument Controller. Please Wait...");
    ui_process_events(10);

    char reply[PC_REPLY_SIZE] = "";
    iPCCommand("INIT", reply, 1);
    if (l.mode == PC_MODE_EMULATOR) std::snprintf(reply, sizeof reply, "[Emulator Intialization]");
    if (reply[0]) {
        // The question stands alone, where the wait box would cover it or
        // take the keyboard; the box comes back for the rest of the exchange.
        ui_remove_info();
        if (!ui_question(reply, "Initialize?")) {
            ui_log("Scanora3D initialization canceled by user");
            fatal_end("", false);
        }
        ui_show_info("Initializing Instrument Controller. Please Wait...");
    }
    ui_process_events(10);

    if (iPCCommand("INIT,XYZ", nullptr, 1) < 0) return init_failed(1);
    ui_remove_info();
    if (iPCCommand("SYNC,1", nullptr, 1) < 0) return init_failed(2);

    if (l.mode == PC_MODE_EMULATOR) {
        IWSetConfig("CT_RECENT_IC_VERSION", "Emulator");
    } else {
        reply[0] = '\0';
        if (iPCCommand("VERSION", reply, 1) > 0 && reply[0]) {
            const char* v =
                std::strstr(reply, "Instrument Controller Version") && std::strlen(reply) > 30
                    ? reply + 30
                    : reply;
            IWSetConfig("CT_RECENT_IC_VERSION", v);
        }
    }
    IWSaveUserConfig();

    l.connected = 1;
    dPCTimeout = 180.0;
    return 0;
}

}  // extern "C"
