// The TCP command server: one client, framed command input, reply frames,
// confirmed messages, the chunk send ring and file transfers.

#include "mc770/net.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ct_platform/console.hpp"
#include "ct_platform/net.hpp"
#include "ct_platform/timing.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lamp.h"
#include "mc770/lcle.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"
#include "mc770/stage.h"

namespace net = ct::net;

namespace {

// Serves one command client over TCP. NET_iPoll opens the listening socket when needed, accepts an
// allowed client, feeds its bytes to the framer and hands out at most one command per call.
// Replies are written directly through NET_SENDDATA, while image chunks are queued on the sender
// and tracked in a ring until NET_iWaitForLastChunk. Direct writes hold back until that queue is
// empty, which keeps the byte order. All of this shares g_net, and drop_client resets the part
// that belongs to one client.
constexpr int kRingSize = 3000;
constexpr int kMaxRetries = 50000;

// One queued send. For chunks, data points into the caller's memory and owned stays empty; for
// confirmed messages owned holds the frame that data points to. An empty event means that nobody
// waits for this entry.
struct RingEntry {
    const void* data = nullptr;
    int length = 0;
    std::shared_ptr<net::SendEvent> event;
    std::shared_ptr<std::string> owned;  // a confirmed message's frame, kept while queued
};

// A descriptor of -1 means there is no such socket. The listening socket outlives the clients,
// while the framer, the ring and the sender's queue start afresh with each one.
struct Server {
    int listenFd = -1;
    int clientFd = -1;
    std::string peer;
    int waitingFd = -1;  // a connection accepted during a command, to take over next
    std::string waitingPeer;
    bool open = false;
    bool connected = false;
    // Set when the client has closed its side or a read has failed. The socket is kept, so
    // commands already buffered are still served until another client arrives or the service
    // closes.
    bool peerClosed = false;
    // Counts over the whole run and is not reset by a successful accept; NET_iPoll exits the
    // controller above 20.
    int acceptErrors = 0;
    // Entry used last, 0 when nothing has been queued since the last wait. It is incremented
    // before use, so queued sends occupy entries 1 to 2999.
    int ringIndex = 0;
    std::vector<RingEntry> ring = std::vector<RingEntry>(kRingSize);
    int sendBufferSize = 8388608;
    unsigned char testHeader[128] = {};
    std::vector<std::string> allowed;
    NET_CommandFramer framer;
    net::Sender sender;
} g_net;

// A port of 0 or less turns the network off; most entry points then return without touching a
// socket.
bool network_off() {
    return g_controller.networkPort <= 0;
}

// The sender is stopped first, because its queued sends use the socket closed next and the frames
// that the ring entries release after that. Clearing the framer keeps half a command of the old
// client from being joined to the first one of the new client.
void drop_client() {
    g_net.sender.stop();
    if (g_net.clientFd >= 0) {
        int wsa = 0;
        net::close_socket(g_net.clientFd, &wsa);
    }
    g_net.clientFd = -1;
    g_net.connected = false;
    g_net.peerClosed = false;
    g_net.framer.clear();
    for (auto& e : g_net.ring) e = RingEntry{};
    g_net.ringIndex = 0;
}

// Splits the configured text at white space. Only the local machine is allowed when the file or
// the field is absent; a field read as blank gives an empty list, which refuses every client.
std::vector<std::string> read_allowed_addresses() {
    std::vector<std::string> list;
    char text[256] = "";
    std::string value = "127.0.0.1";
    if (access(CFG_GetConfigFileName(), F_OK) == 0 &&
        CFG_iReadField(CFG_GetConfigFileName(), "Microscope Configuration",
                       "Allowed Client Addresses", text, CFG_TEXT, nullptr, nullptr, nullptr,
                       nullptr, 0) == 0)
        value = text;
    std::istringstream words(value);
    std::string w;
    while (words >> w) list.push_back(w);
    return list;
}

// Compares the whole text, so ranges and host names do not match.
bool allowed(const std::string& peer) {
    for (const auto& a : g_net.allowed)
        if (a == peer) return true;
    return false;
}

// The size is limited to 8 MiB at least and 1 GiB at most, and a missing setting leaves 0 and so
// gives the minimum. For example, 3 becomes 8388608 and 16 becomes 16777216.
int read_send_buffer_size() {
    int megabytes = 0;
    char text[256];
    if (access(CFG_GetConfigFileName(), F_OK) == 0)
        CFG_iReadField(CFG_GetConfigFileName(), "Camera", "Buffer Size Mb", text, CFG_INT,
                       &megabytes, nullptr, nullptr, nullptr, 0);
    // Widened before multiplying, since 2048 MiB no longer fits an int; after the upper limit the
    // result fits again.
    long bytes = static_cast<long>(megabytes) * 1048576L;
    if (bytes < 8388608L) bytes = 8388608L;
    if (bytes > 1073741824L) bytes = 1073741824L;
    return static_cast<int>(bytes);
}

// Waits for the overlapped send of `event` to finish; result as SendEvent.
int wait_event(const std::shared_ptr<net::SendEvent>& event, std::size_t* sent) {
    int code;
    // Waits in slices of 20 ms with no overall limit, until the send completes or fails.
    while ((code = event->wait(20, sent)) == net::kIoIncomplete) {
    }
    return code;
}

}  // namespace

// Sets no bound of its own; NET_iPoll stops reading while enough input is pending.
void NET_CommandFramer::append(const char* data, std::size_t size) {
    buffer_.append(data, size);
}

void NET_CommandFramer::clear() {
    buffer_.clear();
    swallow_ = 0;
    dropping_ = false;
    too_long_ = 0;
}

// Throws away the waiting input but remembers how it ended, so that the rest of a terminator
// arriving later is not read as a new command. If the input ended in ";", a following "\" and line
// ends still belong to it. If it ended in the middle of a line, the next bytes count as a fresh
// start, unless an overlong line was being dropped; that goes on.
void NET_CommandFramer::discard() {
    skip_terminators();
    if (buffer_.empty()) return;
    const char last = buffer_.back();
    buffer_.clear();
    if (last == ';') {
        swallow_ = 1;
        dropping_ = false;
    } else if (last == '\\' || last == '\r' || last == '\n') {
        swallow_ = 2;
        dropping_ = false;
    } else {
        swallow_ = 0;
    }
}

// swallow_ is 1 after ";", when one "\" and line ends may follow, 2 when only line ends may
// follow, and 0 when nothing is skipped. After "A;" the bytes "\", CR, LF, "B;" leave "B;": the
// "\" changes 1 to 2, the line ends are skipped, and B sets 0. If the buffer runs out first, the
// state stays for bytes still to come.
void NET_CommandFramer::skip_terminators() {
    // Bytes that belong to the command before: a "\" right after its ";",
    // and line ends after any terminator.
    size_t start = 0;
    while (start < buffer_.size() && swallow_ != 0) {
        char c = buffer_[start];
        if (c == '\r' || c == '\n') {
            ++start;
            continue;
        }
        if (c == '\\' && swallow_ == 1) {
            swallow_ = 2;
            ++start;
            continue;
        }
        swallow_ = 0;
    }
    buffer_.erase(0, start);
}

// Returns true once the end of the overlong line has been found and removed. Until then it empties
// the buffer and returns false, with dropping_ still set, so the line can arrive in many pieces
// without filling memory.
bool NET_CommandFramer::drop_rest() {
    size_t end = buffer_.find_first_of(";\\\r\n");
    if (end == std::string::npos) {
        buffer_.clear();
        return false;
    }
    dropping_ = false;
    swallow_ = buffer_[end] == ';' ? 1 : 2;
    buffer_.erase(0, end + 1);
    skip_terminators();
    return true;
}

// Leaves the buffer at the start of a command, and returns false while the rest of an overlong
// line is still to come. Both take_byte and next go through here, so they agree on where a command
// begins.
bool NET_CommandFramer::drop_leading_long_line() {
    skip_terminators();
    if (dropping_ && !drop_rest()) return false;
    size_t end = buffer_.find_first_of(";\\\r\n");
    // A line without a terminator is judged by the bytes that have arrived so far, so it is
    // refused as soon as it reaches the limit rather than at its end.
    if ((end == std::string::npos ? buffer_.size() : end) < kLineLimit) return true;
    // Counted once per line; dropping_ keeps later pieces of the same line from being counted
    // again.
    ++too_long_;
    dropping_ = true;
    return drop_rest();
}

bool NET_CommandFramer::take_byte(char* byte) {
    // A waiting line longer than the buffer is refused whole later; its bytes
    // are no abort bytes.
    if (!drop_leading_long_line() || buffer_.empty()) return false;
    *byte = buffer_[0];
    buffer_.erase(0, 1);
    return true;
}

// Hands out one complete command and brings its terminator to a single form: "STATUS" ended by CR
// LF comes out as "STATUS;\", and the LF is skipped at the next call. A line that is not complete
// stays in the buffer.
bool NET_CommandFramer::next(char* out, std::size_t out_size) {
    // While a refused line is still unreported nothing is handed out, so its error reply goes out
    // before a later command runs.
    if (!drop_leading_long_line() || too_long_ > 0) return false;
    size_t end = buffer_.find_first_of(";\\\r\n");
    if (end == std::string::npos) return false;
    std::string command = buffer_.substr(0, end);
    swallow_ = buffer_[end] == ';' ? 1 : 2;
    buffer_.erase(0, end + 1);
    std::snprintf(out, out_size, "%s;\\", command.c_str());
    return true;
}

// Takes one refused line off the count, so each of them gets its own error reply.
bool NET_CommandFramer::take_too_long() {
    if (too_long_ == 0) return false;
    --too_long_;
    return true;
}

// Builds one reply, which ends at its "\". Status 0 sends the bare text, -1 puts "!" before it,
// and other values add status and class: status 5, class 2 and "Busy" give "!!5,2,Busy\". The
// class is not sent in the first two forms. A null text counts as empty.
std::string NET_sBuildFrame(int status, int msg_class, const char* text) {
    std::string body = text ? text : "";
    // A "\" inside the text would end the frame early for the reader.
    for (auto& c : body)
        if (c == '\\') c = '/';
    std::string prefix;
    if (status == -1) {
        prefix = "!";
    } else if (status != 0) {
        char head[64];
        std::snprintf(head, sizeof head, "%c%c%d,%d,", '!', '!', status, msg_class);
        prefix = head;
        if (body.empty()) body = " ";
    }
    // The whole frame has at most 1023 bytes: with the prefix "!" the text is cut to 1021, leaving
    // one byte for the closing "\".
    size_t room = 1023 - prefix.size() - 1;
    if (body.size() > room) body.resize(room);
    return prefix + body + "\\";
}

// Fills 64 words of 16 bits, low byte first. A word holds its index divided by 16, except words 0,
// 32 and 63, which have fixed values. Word 20 is 1, so bytes 40 and 41 are 01 and 00; word 0 puts
// 00 and 7B at the front.
void NET_vBuildTestHeader(unsigned char header[128]) {
    for (int i = 0; i < 64; ++i) {
        unsigned value = static_cast<unsigned>(i / 16);
        if (i == 0) value = 0x7B00;
        if (i == 32) value = 0xD204;
        if (i == 63) value = 0x3930;
        header[2 * i] = static_cast<unsigned char>(value & 0xFF);
        header[2 * i + 1] = static_cast<unsigned char>(value >> 8);
    }
}

// Sleeps until a connection, client bytes or console input arrives, or the timeout ends. It reads
// nothing itself.
void NET_vWaitForInput(int timeout_ms) {
    pollfd fds[3];
    int n = 0;
    if (g_net.listenFd >= 0) fds[n++] = pollfd{g_net.listenFd, POLLIN, 0};
    // A socket closed by its peer stays readable for good, so polling it would turn this wait into
    // a busy loop.
    if (g_net.clientFd >= 0 && !g_net.peerClosed) fds[n++] = pollfd{g_net.clientFd, POLLIN, 0};
    if (ct::console::has_operator()) fds[n++] = pollfd{0, POLLIN, 0};
    // Input already taken off the socket would not wake poll, so waiting here would delay it by up
    // to the full timeout.
    if (g_net.framer.ready()) return;
    poll(fds, static_cast<nfds_t>(n), timeout_ms);
}

int NET_iListeningPort() {
    return g_net.listenFd >= 0 ? net::local_port(g_net.listenFd) : 0;
}

extern "C" {

// Prints an explanation for a known Winsock code and nothing for others, which is why callers
// print the number themselves first.
void NET_vPrintWsaError(int code) {
    const char* text = nullptr;
    switch (code) {
        case 6:
            text =
                "The hEvent parameter of the WSAOVERLAPPED structure does not contain a valid "
                "event object handle.\n";
            break;
        case 87:
            text = "One of the parameters is unacceptable.\n";
            break;
        case 995:
            text =
                "The overlapped operation has been canceled due to the closure of the socket, or "
                "the execution of the SIO_FLUSH command in WSAIoctl.\n";
            break;
        case 996:
            text = "The fWait parameter is FALSE and the I/O operation has not yet completed.\n";
            break;
        case 997:
            text =
                "An overlapped operation was successfully initiated and completion will be "
                "indicated at a later time.\n";
            break;
        case 10004:
            text =
                "A blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall.\n";
            break;
        case 10013:
            text =
                "The requested address is a broadcast address, but the appropriate flag was not "
                "set.\n";
            break;
        case 10014:
            text =
                "The lpWSAData is not a valid pointer.\nOne or more of the lpOverlapped, "
                "lpcbTransfer, or lpdwFlags parameters are not a valid part of the user address "
                "space.\nThe lpBuffers, lpNumberOfBytesSent, lpOverlapped, lpCompletionRoutine "
                "parameter is not totally contained in a valid part of the user address space.\n";
            break;
        case 10022:
            text =
                "The socket has not been bound with bind or the socket is not created with the "
                "overlapped flag.\n";
            break;
        case 10035:
            text = "There are too many outstanding overlapped I/O requests.\n";
            break;
        case 10036:
            text =
                "A blocking Windows Sockets 1.1 call is in progress, or the service provider is "
                "still processing a callback function.\n";
            break;
        case 10038:
            text = "The descriptor is not a socket.\n";
            break;
        case 10040:
            text =
                "The socket is message oriented, and the message is larger than the maximum "
                "supported by the underlying transport.\n";
            break;
        case 10045:
            text =
                "MSG_OOB was specified, but the socket is not stream-style such as type "
                "SOCK_STREAM, OOB data is not supported in the communication domain associated "
                "with this socket, MSG_PARTIAL is not supported, or the socket is unidirectional "
                "and supports only receive operations.\n";
            break;
        case 10050:
            text = "The network subsystem has failed.\n";
            break;
        case 10052:
            text =
                "The connection has been broken due to keep-alive activity detecting a failure "
                "while the operation was in progress.\n";
            break;
        case 10053:
            text = "The network connection was terminated due to a time-out or other failure.\n";
            break;
        case 10054:
            text = "The network connection was reset by the remote side.\n";
            break;
        case 10055:
            text = "The Windows Sockets provider reports a buffer deadlock (\"WSAENOBUFS\").\n";
            break;
        case 10057:
            text = "The socket is not connected.\n";
            break;
        case 10058:
            text =
                "The socket has been shut down; it is not possible to WSASend on a socket after "
                "shutdown has been invoked with how set to SD_SEND or SD_BOTH.\n";
            break;
        case 10067:
            text =
                "Limit on the number of tasks supported by the Windows Sockets implementation has "
                "been reached.\n";
            break;
        case 10091:
            text =
                "Indicates that the underlying network subsystem is not ready for network "
                "communication.\n";
            break;
        case 10092:
            text =
                "The version of Windows Sockets support requested is not provided by this "
                "particular Windows Sockets implementation.\n";
            break;
        case 10093:
            text = "A successful WSAStartup call must occur before using this function.\n";
            break;
        default:
            break;
    }
    if (text) UTL_iPrintError("%s", text);
}

// Each failure before listenFd is set closes the new socket and leaves the service marked as not
// open, so NET_iPoll tries again at its next call. Only the no-delay option may fail without
// giving up.
int NET_iOpen() {
    if (network_off()) return 0;
    int wsa = 0;
    int fd = net::listen_on(g_controller.networkPort, 5, &wsa);
    if (fd < 0) {
        UTL_iPrintError("NET_iOpen: bind, WSA error %d\n", wsa);
        NET_vPrintWsaError(wsa);
        return 1;
    }
    if (g_controller.verbosity != 0)
        UTL_iPrintMessage("NET_iOpen: socket %lld\n", static_cast<long long>(fd));
    if (net::set_nonblocking(fd, &wsa) != 0) {
        UTL_iPrintError("NET_iOpen: ioctlsocket, WSA error %d\n", wsa);
        NET_vPrintWsaError(wsa);
        net::close_socket(fd, &wsa);
        return 1;
    }
    g_net.sendBufferSize = read_send_buffer_size();
    if (net::set_dont_route(fd, &wsa) != 0 ||
        net::set_send_buffer(fd, g_net.sendBufferSize, &wsa) != 0) {
        UTL_iPrintError("NET_iOpen: setsockopt, WSA error %d\n", wsa);
        NET_vPrintWsaError(wsa);
        net::close_socket(fd, &wsa);
        return 1;
    }
    if (net::set_no_delay(fd, &wsa) != 0) {
        UTL_iPrintError("NET_iOpen: setsockopt, WSA error %d\n", wsa);
        NET_vPrintWsaError(wsa);
    }
    g_net.allowed = read_allowed_addresses();
    // Published only now, when the socket is fully set up and the list of allowed clients is
    // loaded.
    g_net.listenFd = fd;
    for (auto& e : g_net.ring) e = RingEntry{};
    g_net.ringIndex = 0;
    g_net.open = true;
    NET_vBuildTestHeader(g_net.testHeader);
    return 0;
}

// Returns 1 when the service is not open or the listening socket fails to close; in the second
// case the state is still reset completely.
int NET_iClose(int notify) {
    if (network_off()) return 0;
    if (!g_net.open) return 1;
    int result = 0, wsa = 0;
    UTL_iPrintMessage("Closing network service...\n");
    // The farewell is an empty frame, a single "\", and has to go out while the client socket
    // still exists.
    if (notify) NET_iRespondToClient(0, 4, "", 0);
    if (g_net.listenFd >= 0 && net::close_socket(g_net.listenFd, &wsa) != 0) {
        UTL_iPrintError("NET_iClose: closesocket, WSA error %d\n", wsa);
        NET_vPrintWsaError(wsa);
        result = 1;
    }
    // Only reports sends that have not finished; stopping the sender in drop_client is what ends
    // them.
    for (int i = 0; i < kRingSize; ++i) {
        if (g_net.ring[i].event && g_net.ring[i].event->result(nullptr) == net::kIoIncomplete)
            UTL_iPrintMessage(
                "NET_iClose: overlap event %d is still open. Attempting to close...\n", i);
    }
    drop_client();
    if (g_net.waitingFd >= 0) net::close_socket(g_net.waitingFd, &wsa);
    g_net.waitingFd = -1;
    if (g_controller.verbosity != 0) UTL_iPrintMessage("Disconnected from network port.\n");
    g_net.listenFd = -1;
    g_net.open = false;
    return result;
}

// Takes a new connection first, then reads input, then hands out a command. *received is 1 when
// COM_Command.raw holds one. A failed read returns 1, but a command already buffered is still
// delivered by the same call.
int NET_iPoll(int* received) {
    if (received) *received = 0;
    if (network_off()) return 0;
    if (!g_net.open && NET_iOpen() != 0) return 1;
    std::string peer;
    int wsa = 0;
    int fd = -1;
    // A connection that NET_iClientGone accepted during a command goes before those still in the
    // listen queue.
    if (g_net.waitingFd >= 0) {
        fd = g_net.waitingFd;
        peer = g_net.waitingPeer;
        g_net.waitingFd = -1;
    } else {
        fd = net::accept_now(g_net.listenFd, &peer, &wsa);
    }
    if (fd >= 0) {
        if (!allowed(peer)) {
            UTL_iPrintError("NET_iPoll: refused a connection from %s\n", peer.c_str());
            net::close_socket(fd, &wsa);
        } else {
            // A newly allowed connection replaces the present client, while a refused one leaves
            // it undisturbed. The old client goes first, because drop_client also stops the sender
            // that is started again below.
            if (g_net.clientFd >= 0) drop_client();
            g_net.clientFd = fd;
            g_net.peer = peer;
            g_net.connected = true;
            g_net.peerClosed = false;
            net::set_no_delay(fd, &wsa);
            net::set_send_buffer(fd, g_net.sendBufferSize, &wsa);
            g_net.sender.start(fd);
            if (g_controller.verbosity != 0)
                UTL_iPrintMessage("NET_iPoll: accepted a connection from %s\n", peer.c_str());
        }
    } else if (wsa != net::kWouldBlock) {
        ++g_net.acceptErrors;
        UTL_iPrintError("NET_iInit: accept, count %d, WSA error %d\n", g_net.acceptErrors, wsa);
        NET_vPrintWsaError(wsa);
        if (g_net.acceptErrors > 20) UTL_vExitController(-1);
        return 1;
    }
    if (g_net.clientFd < 0) return 0;
    int result = 0;
    // Read more only while less than one command's worth waits, so that a
    // client sending faster than the loop serves is held back by TCP.
    if (!g_net.peerClosed && g_net.framer.pending() < 1023) {
        char buf[1023];
        long n = net::receive_now(g_net.clientFd, buf, sizeof buf, &wsa);
        if (n > 0)
            g_net.framer.append(buf, static_cast<std::size_t>(n));
        else if (n == 0)
            g_net.peerClosed = true;
        else if (wsa != net::kWouldBlock)
            result = 1;
    }
    if (g_net.framer.next(COM_Command.raw, sizeof COM_Command.raw)) {
        if (received) *received = 1;
        return result;
    }
    // Keeps the previous command from being seen again when no new one has come.
    COM_Command.raw[0] = '\0';
    if (g_net.framer.take_too_long()) {
        // Nothing of it runs; the next command is read at the next pass.
        UTL_iPrintError("NET_iPoll: refused a command line longer than %d characters.\n",
                        static_cast<int>(NET_CommandFramer::kLineLimit) - 1);
        NET_iRespondToClient(-1, 4, "Command exceeded buffer (more than 1022 characters).\n", 0);
    }
    return result;
}

// Reads raw bytes that a client sends while a command runs. Returns the number of bytes, which may
// be less than count, 0 without a network or client, and -1 when nothing was there.
// NET_iClientGone tells whether -1 meant a lost client.
int NET_iReceive(char* buffer, int count) {
    if (network_off() || g_net.clientFd < 0) return 0;
    // Socket bytes pass the framer too, so that the end of the command
    // before is not taken for client bytes when it arrives late.
    int got = 0;
    while (true) {
        while (got < count && g_net.framer.take_byte(&buffer[got])) ++got;
        if (got == count) return got;
        char piece[64];
        int wsa = 0;
        // Takes no more from the socket than the caller still lacks. If the framer skips some of
        // it as the tail of the last command, the loop reads again.
        std::size_t want = std::min(sizeof piece, static_cast<std::size_t>(count - got));
        long n = net::receive_now(g_net.clientFd, piece, want, &wsa);
        if (n > 0) {
            g_net.framer.append(piece, static_cast<std::size_t>(n));
            continue;
        }
        // A closed or broken connection is a lost client; would-block is not.
        if (n == 0 || wsa != net::kWouldBlock) g_net.peerClosed = true;
        return got > 0 ? got : -1;
    }
}

// Lets a long command find out that it should stop: the result is 1 when the client has closed or
// an allowed one is waiting to take over. Without a network or a client it is 0.
int NET_iClientGone() {
    if (network_off() || g_net.clientFd < 0) return 0;
    if (g_net.peerClosed) return 1;
    if (g_net.waitingFd >= 0) return 1;
    // A connection that waits takes over from this client (one client at a
    // time); it is accepted now and served at the next poll.
    if (g_net.listenFd < 0) return 0;
    std::string peer;
    int wsa = 0;
    int fd = net::accept_now(g_net.listenFd, &peer, &wsa);
    if (fd < 0) return 0;
    if (!allowed(peer)) {
        UTL_iPrintError("NET_iPoll: refused a connection from %s\n", peer.c_str());
        net::close_socket(fd, &wsa);
        return 0;
    }
    // The present client is not dropped here, because the command running for it may still be
    // using the socket and the ring.
    g_net.waitingFd = fd;
    g_net.waitingPeer = peer;
    return 1;
}

// Empties the socket into the framer and then discards it, once for each flag that is set. The
// bytes pass through the framer so that discard() can see how the input ended.
void NET_vDrainInput(int before, int after) {
    if (network_off() || g_net.clientFd < 0) return;
    int rounds = (before ? 1 : 0) + (after ? 1 : 0);
    for (int r = 0; r < rounds; ++r) {
        char buf[255];
        int wsa = 0;
        long n;
        while ((n = net::receive_now(g_net.clientFd, buf, sizeof buf, &wsa)) > 0)
            g_net.framer.append(buf, static_cast<std::size_t>(n));
        g_net.framer.discard();
    }
}

// Stays 1 after the client has closed its side, as long as the socket is held; NET_iClientGone
// makes that distinction.
int NET_iIsClientConnected() {
    return g_net.clientFd >= 0 ? 1 : 0;
}

// Sends one reply within 15 seconds. A short send is logged but still returns 0, so callers cannot
// detect it from the result.
int NET_iRespondToClient(int status, int msg_class, const char* text, int after_reply) {
    if (network_off() || g_net.clientFd < 0) return 0;
    std::string frame = NET_sBuildFrame(status, msg_class, text);
    int sent = NET_SENDDATA(frame.data(), static_cast<int>(frame.size()), 15.0);
    if (sent < static_cast<int>(frame.size()))
        UTL_iPrintError("NET_iRespondToClient: error sending %s\n", frame.c_str());
    // The client has its answer before these waits begin; they then let the motion finish and
    // refresh the stage position.
    if (after_reply) {
        QS_iWaitForMotors(nullptr, 0, g_controller.useEncoders, 0, 0);
        QS_iWaitForStageAxes(QS_iPendingAxisGroup(), IN_Hardware.lmcReset, 0);
        STG_iUpdatePosition();
    }
    return 0;
}

// Makes one attempt and never blocks. Returns the bytes taken, which may be fewer than length, -1
// when the caller may try again, and -2 when there is no client or the connection is lost.
int NET_iWrite(const void* data, int length) {
    if (g_net.clientFd < 0) return -2;
    // Plain sends wait behind queued overlapped sends, so the stream keeps
    // its order.
    if (!g_net.sender.idle()) return -1;
    int wsa = 0;
    long n = net::send_now(g_net.clientFd, data, static_cast<std::size_t>(length), &wsa);
    if (n >= 0) return static_cast<int>(n);
    if (wsa == net::kWouldBlock) return -1;
    const char* text = static_cast<const char*>(data);
    // The text of a failed send is put in the log only if it is short and readable; image data
    // would garble it.
    bool printable = length < 206;
    for (int i = 0; printable && i < length; ++i)
        printable =
            text[i] != '\0' && (static_cast<unsigned char>(text[i]) >= 32 || text[i] == '\n');
    if (printable)
        UTL_iPrintError("NET_iWrite: send error %d while sending %.*s.\n", wsa, length, text);
    else
        UTL_iPrintError("NET_iWrite: send error %d while sending > 200 bytes.\n", wsa);
    NET_vPrintWsaError(wsa);
    return (wsa == net::kConnAborted || wsa == net::kConnReset) ? -2 : -1;
}

// Repeats NET_iWrite until everything is sent, the connection is lost or the time is up, and
// returns the bytes sent. A caller must compare that with length. The limit covers the whole call,
// so progress does not extend it.
int NET_SENDDATA(const void* data, int length, double limit_seconds) {
    if (network_off() || g_net.clientFd < 0) return 0;
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    long attempts = 0;
    double start = UTL_dElapsedSeconds(0);
    std::uint64_t start_ms = ct::timing::tick_ms();
    while (sent < length) {
        ++attempts;
        int n = NET_iWrite(p + sent, length - sent);
        if (n == -2) break;
        if (n > 0) {
            sent += n;
            continue;
        }
        if (ct::timing::tick_ms() - start_ms > static_cast<std::uint64_t>(limit_seconds * 1000))
            break;
        // With an idle sender the socket itself is full, so waiting for it to become writable is
        // enough. With sends still queued a writable socket says nothing about the queue, hence
        // the short sleep.
        if (g_net.sender.idle())
            net::wait_writable(g_net.clientFd, 1);
        else
            ct::timing::sleep_ms(1);
    }
    if (attempts > 20000)
        UTL_iPrintMessage("NET_SENDDATA: waited for %.2f seconds.\n", UTL_dElapsedSeconds(start));
    return sent;
}

// Queues a message behind earlier chunks and waits for it. 0 means the send finished with its full
// length within 15 seconds, not that the client has read it.
int NET_iSendMessageConfirmed(int status, int msg_class, const char* text) {
    if (network_off() || g_net.clientFd < 0) return 1;
    // Held by a shared pointer, because after a timeout this function returns while the queued
    // send may still need the bytes.
    auto frame = std::make_shared<std::string>(NET_sBuildFrame(status, msg_class, text));
    if (g_net.ringIndex > 2998 && NET_iWaitForLastChunk() != 0) {
        UTL_iPrintError("NET_iSendMessageConfirmed: failure sending %s\n", frame->c_str());
        return 1;
    }
    RingEntry& entry = g_net.ring[++g_net.ringIndex];
    entry.owned = frame;
    entry.data = frame->data();
    entry.length = static_cast<int>(frame->size());
    entry.event = std::make_shared<net::SendEvent>();
    int code = g_net.sender.post(entry.data, frame->size(), entry.event);
    if (code != net::kIoPending) {
        UTL_iPrintError("NET_iSendMessageConfirmed: WSA error %d\n", code);
        NET_vPrintWsaError(code);
        entry.event.reset();
        return 1;
    }
    // A client that stops reading holds the message at most as long as a
    // reply frame; the frame stays owned by the ring entry meanwhile.
    std::size_t sent = 0;
    code = net::kIoIncomplete;
    std::uint64_t start = ct::timing::tick_ms();
    // Each wait lasts at most 20 ms, so the time limit is checked regularly even if nothing
    // completes.
    while (code == net::kIoIncomplete && ct::timing::tick_ms() - start < 15000)
        code = entry.event->wait(20, &sent);
    if (code == 0 && sent == frame->size()) {
        entry.event.reset();
        return 0;
    }
    UTL_iPrintError("NET_iSendMessageConfirmed: %d missing bytes.\n",
                    static_cast<int>(frame->size() - sent));
    return 1;
}

// Queues a chunk and returns without waiting for it to be sent. The bytes are not copied here, so
// the caller keeps them unchanged until NET_iWaitForLastChunk has returned. A length of 0 with
// last set is used to wait for everything queued before, as laser_scan::drain does.
int NET_iWriteChunk(const void* data, int length, int last) {
    if (network_off() || g_net.clientFd < 0) return 1;
    if (g_controller.verbosity >= 3) UTL_iPrintMessage("TCP: write %d bytes.\n", length);
    // At 2999 the next increment would leave the ring, so the queue is emptied first and counting
    // starts again at 1.
    if (g_net.ringIndex > 2998) {
        if (NET_iWaitForLastChunk() != 0) {
            UTL_iPrintError("NET_iWriteChunk: circular buffer error.\n");
            return 1;
        }
        if (g_controller.verbosity != 0)
            UTL_vLogMessage("NET_iWriteChunk: restarting circular buffer...\n", 0);
    }
    RingEntry& entry = g_net.ring[++g_net.ringIndex];
    entry.data = data;
    entry.length = length;
    entry.owned.reset();
    entry.event.reset();
    // Sends complete in order, so one event on the final chunk stands for all before it. Entry
    // 2999 gets one too, because the ring restart has to wait on it.
    if (g_net.ringIndex == 2999 || last) entry.event = std::make_shared<net::SendEvent>();
    int code = g_net.sender.post(data, static_cast<std::size_t>(length), entry.event);
    if (code == net::kIoPending) return 0;
    // Nothing was queued: drop the entry, so no wait is left on an event
    // that never completes.
    entry.event.reset();
    // The slot is given back, so the index again points at the last chunk that was really queued.
    --g_net.ringIndex;
    UTL_iPrintError("NET_iWriteChunk: WSASend, WSA error %d\n", code);
    NET_vPrintWsaError(code);
    return 1;
}

// Waits for the event of the entry used last, without a time limit, and frees the whole ring. The
// last chunk therefore has to be written with last set; without an event there is nothing to wait
// for, and the call only logs that and returns 0.
int NET_iWaitForLastChunk() {
    // Index 0 means that nothing has been queued since the last wait.
    if (g_net.ringIndex < 1) {
        UTL_iPrintError("NET_iWaitForLastChunk: SW error, invalid buffer number.\n");
        return 1;
    }
    int result = 0;
    std::uint64_t start = ct::timing::tick_ms();
    RingEntry& entry = g_net.ring[g_net.ringIndex];
    if (entry.event) {
        int code = wait_event(entry.event, nullptr);
        if (code != 0) {
            UTL_iPrintError(
                "NET_iWaitForLastChunk: error waiting for buffers to clear. Last buf=%d, WSA error "
                "%d\n",
                g_net.ringIndex, code);
            NET_vPrintWsaError(code);
            result = 1;
        }
        entry.event.reset();
    } else {
        UTL_iPrintError("NET_iWaitForLastChunk: event not present or already completed.\n");
    }
    // Reset after a failure as well, so the next chunk starts again at entry 1.
    g_net.ringIndex = 0;
    double waited = static_cast<double>(ct::timing::tick_ms() - start) / 1000.0;
    if (waited > 0.3) UTL_iPrintMessage("NET: waited for last chunk %.4f seconds.\n", waited);
    return result;
}

// Sends the file size in decimal followed by "\", then the raw bytes; the receiver needs the size,
// because the data has no end mark. Returns 0 only when all bytes were sent.
int NET_iSendFile(const char* path) {
    UTL_vLogPrintf(1, "Sending file %s to network client.\n", path);
    if (network_off() || g_net.clientFd < 0) {
        UTL_iPrintError("ERROR: The network socket is not currently active!\n");
        return 1;
    }
    struct stat st {};
    if (stat(path, &st) != 0) {
        UTL_iPrintError("ERROR: Unable to find requested file!\n");
        return 1;
    }
    int wsa = 0;
    long buffer_size = net::get_send_buffer(g_net.clientFd, &wsa);
    if (buffer_size <= 0) {
        UTL_iPrintError("ERROR: Unable to determine network socket statistics.\n");
        return 1;
    }
    long size = static_cast<long>(st.st_size);
    // A small file does not need a buffer as large as the socket's: 1000 bytes give a piece of
    // 2000, of which 1000 are used. An empty file gets a buffer of 1 and sends just "0\".
    long piece = buffer_size < 2 * size ? buffer_size : 2 * size;
    if (piece < 1) piece = 1;
    std::vector<char> buffer;
    try {
        buffer.resize(static_cast<size_t>(piece));
    } catch (...) {
        UTL_iPrintError("ERROR: Unable to allocate send buffer memory for transfer!\n");
        return 1;
    }
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        UTL_iPrintError("ERROR: Unable to open requested file for reading!\n");
        return 1;
    }
    char modified[64];
    ctime_r(&st.st_mtime, modified);
    UTL_vLogPrintf(1, "Socket Buffer Size: %ld\n", buffer_size);
    UTL_vLogPrintf(1, "Size: %ld\n", size);
    // No line end in the format, since ctime_r already puts one behind the date.
    UTL_vLogPrintf(1, "Modified: %s", modified);
    char header[64];
    int header_length = std::snprintf(header, sizeof header, "%ld\\", size);
    int result = NET_SENDDATA(header, header_length, 5.0) == header_length ? 0 : 1;
    long left = size;
    while (result == 0 && left > 0) {
        long n = left < buffer_size ? left : buffer_size;
        if (n > piece) n = piece;
        size_t got = std::fread(buffer.data(), 1, static_cast<size_t>(n), f);
        // The size has already been announced, so a file that became shorter cannot be completed
        // and the transfer counts as failed.
        if (got != static_cast<size_t>(n)) {
            UTL_iPrintError(std::feof(f) ? "ERROR: End of file reached before transfer completed.\n"
                                         : "ERROR: Problems encountered during file read.\n");
            result = 1;
            break;
        }
        // The 30 seconds apply to each piece, not to the whole file.
        int sent = NET_SENDDATA(buffer.data(), static_cast<int>(n), 30.0);
        if (sent != n) {
            UTL_iPrintError("ERROR: Unable to send requested file through network.\n");
            result = 1;
            break;
        }
        left -= n;
    }
    // Failures inside the loop break instead of returning, so the file is closed on those paths
    // too.
    std::fclose(f);
    return result;
}

// Sends the 128-byte test header in pieces of up to 16 bytes, so at least eight writes, and puts
// the measured rate in the reply text. The raw bytes go out before that reply.
int NET_iTestSpeedCommand() {
    if (network_off()) return 0;
    COM_Reply.status = 0;
    int sent = 0;
    long attempts = 0;
    double start = UTL_dElapsedSeconds(0);
    // Bounded by attempts rather than by time; a lost connection ends it at once.
    while (sent < 128 && attempts < 100000) {
        ++attempts;
        int chunk = 128 - sent < 16 ? 128 - sent : 16;
        int n = NET_iWrite(g_net.testHeader + sent, chunk);
        if (n == -2) break;
        if (n > 0)
            sent += n;
        else if (g_net.clientFd >= 0)
            net::wait_writable(g_net.clientFd, 1);
    }
    double seconds = UTL_dElapsedSeconds(start);
    if (sent < 128)
        UTL_iPrintError("Incomplete image transfer (%d bytes, %d expected).\n", sent, 128);
    if (attempts >= 100000) UTL_iPrintError("Unable to complete transfer. Too many retries.\n");
    // A run too short for the clock gives 0 seconds, which must not be divided by. 128 bytes in
    // 0.001 s come out as 125 Kb/sec.
    if (seconds > 0)
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "Transfer Speed: %d bytes, %.4f secs, %.0f Kb/sec\n", sent, seconds,
                      sent / (seconds * 1024.0));
    else
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "Transfer Speed: %d bytes, %.4f secs\n", sent, seconds);
    UTL_iPrintMessage("%s", COM_Reply.text);
    return 0;
}

// Sends the configuration file to the network client. The reply status is set to 0 only on
// success; a failure leaves its text in the reply, logs it and returns 1.
int COM_iGetIniCommand(int port_type) {
    if (port_type != COM_PORT_NETWORK) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "GETINI: Requested port type %d is not currently implemented!", port_type);
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    }
    char path[256];
    if (CFG_iCheckConfigFile(path) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "GETINI: Unable to find configuration file %s", CFG_GetConfigFileName());
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    }
    if (NET_iSendFile(path) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "GETINI: Problems were encountered during file transfer.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    }
    COM_Reply.status = 0;
    return 0;
}

// Works like COM_iGetIniCommand, but first has the data folder packed into an archive and sends
// the file named in path.
int COM_iGetBackupCommand(int port_type) {
    if (port_type != COM_PORT_NETWORK) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "GETBACKUP: Requested port type %d is not currently implemented!", port_type);
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    }
    char path[256];
    if (UTL_iZipDataFolder(path) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "GETBACKUP: Unable to find backup file %s", path);
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    }
    if (NET_iSendFile(path) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "GETBACKUP: Problems were encountered during file transfer.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    }
    COM_Reply.status = 0;
    return 0;
}

}  // extern "C"
