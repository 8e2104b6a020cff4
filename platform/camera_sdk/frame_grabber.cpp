// The frame grabber over a camera peer's Unix socket, with the buffer ring
// in a memory file shared with the peer.

#include "ct_platform/frame_grabber.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ct::grabber {

// Drives a grabber peer with text requests over a packet socket, while image data goes through a
// memory file both sides map. init connects a Board, alloc_mem makes the ring and passes its
// descriptor to the peer, acquire starts pictures, and image_ptr turns a picture number into an
// address in the ring. Announcements share the socket with replies, so each receive may update the
// board's last picture number. The Memory returned by alloc_mem owns its descriptor and mapping
// and must go to free_mem before the board is freed.
struct Memory {
    int fd = -1;
    unsigned char* base = nullptr;
    std::size_t total = 0;
    std::size_t slot = 0;  // bytes per buffer
    int count = 0;
};

// init allocates one for the caller, and board_type uses a short-lived one on the stack. The error
// fields keep the latest recorded failure; a later success does not reset them.
struct Board {
    int fd = -1;
    int lastError = 0;
    std::string lastText = "no error";
    std::int64_t lastPicture = 0;  // of the current acquisition
};

namespace {

constexpr std::size_t kMaxPacket = 4096;
// Applies to each wait for a packet, so a picture announcement arriving before the reply starts it
// afresh.
constexpr int kReplyTimeoutMs = 5000;

// Returns a connected descriptor that the caller must close, or -1, also for an empty or overlong
// path.
int connect_socket(const std::string& path) {
    if (path.empty()) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accepts a null board, so callers can report a failure before they have checked the pointer.
void fail(Board* board, int status, const std::string& text) {
    if (!board) return;
    board->lastError = status;
    board->lastText = text;
}

// Reads one packet within the time-out: 1, 0 timeout, -1 peer gone. A
// picture announcement is filed and reported as 2.
int take_packet(Board* board, std::string* packet, int timeout_ms) {
    pollfd p{board->fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready == 0) return 0;
    if (ready < 0) return -1;
    char buffer[kMaxPacket];
    ssize_t n = ::recv(board->fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return -1;
    packet->assign(buffer, static_cast<std::size_t>(n));
    // rfind with position 0 looks only at the start of the packet. "pic 12" sets lastPicture to
    // 12, the offset 4 skipping "pic " itself.
    if (packet->rfind("pic ", 0) == 0) {
        board->lastPicture = std::strtoll(packet->c_str() + 4, nullptr, 10);
        return 2;
    }
    return 1;
}

// Sends a request (with a descriptor when fd >= 0) and returns the reply's
// status; the reply's text after the status goes to *rest.
int request(Board* board, const std::string& text, std::string* rest = nullptr, int fd = -1) {
    if (!board || board->fd < 0) return kNoBoard;
    msghdr message{};
    // iov_base is not const, but sendmsg only reads from it.
    iovec io{const_cast<char*>(text.data()), text.size()};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    // SCM_RIGHTS makes the kernel install a descriptor for the same open file in the peer, so both
    // sides can map the same memory.
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counted for the buffer.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    if (::sendmsg(board->fd, &message, MSG_NOSIGNAL) < 0) {
        fail(board, kNoBoard, "grabber peer went away");
        return kNoBoard;
    }
    for (;;) {
        std::string packet;
        int got = take_packet(board, &packet, kReplyTimeoutMs);
        // Pictures can be announced between a request and its reply; take_packet has already filed
        // the number, so waiting just goes on.
        if (got == 2) continue;
        if (got <= 0) {
            fail(board, kNoBoard, "no reply from the grabber peer to \"" + text + "\"");
            return kNoBoard;
        }
        char* end = nullptr;
        long status = std::strtol(packet.c_str(), &end, 10);
        // The text is what follows one space after the number: "0 1024" gives status 0 and "1024".
        // Without that space it is empty.
        if (rest) *rest = end && *end == ' ' ? std::string(end + 1) : std::string();
        if (status != 0)
            fail(board, static_cast<int>(status), "\"" + text + "\" refused: " + packet);
        return static_cast<int>(status);
    }
}

}  // namespace

std::string socket_path(int index) {
    const char* folder = std::getenv("MC770_CAMERA_DIR");
    if (!folder || !*folder) return "";
    return std::string(folder) + "/grabber." + std::to_string(index);
}

int board_type(int index) {
    Board probe;
    probe.fd = connect_socket(socket_path(index));
    if (probe.fd < 0) return -1;
    std::string rest;
    int status = request(&probe, "type", &rest);
    ::close(probe.fd);
    if (status != 0) return -1;
    // Base 0 lets the peer answer in decimal or in hexadecimal with 0x.
    return static_cast<int>(std::strtol(rest.c_str(), nullptr, 0));
}

Board* init(const char* applet, int index) {
    Board* board = new Board;
    board->fd = connect_socket(socket_path(index));
    // The connection is tested first, so nothing is sent without a socket. A null applet goes out
    // as an empty name.
    if (board->fd < 0 || request(board, std::string("init ") + (applet ? applet : "")) != 0) {
        if (board->fd >= 0) ::close(board->fd);
        delete board;
        return nullptr;
    }
    return board;
}

// Sends nothing to the peer, it only closes the socket. Any ring must have been released already,
// as free_mem still uses the board.
void free_grabber(Board* board) {
    if (!board) return;
    if (board->fd >= 0) ::close(board->fd);
    delete board;
}

int set_parameter(Board* board, int parameter, std::int64_t value, int port) {
    return request(board, "set " + std::to_string(parameter) + " " + std::to_string(value) + " " +
                              std::to_string(port));
}

int get_parameter(Board* board, int parameter, std::int64_t* value, int port) {
    std::string rest;
    int status =
        request(board, "get " + std::to_string(parameter) + " " + std::to_string(port), &rest);
    // *value is left untouched when the request fails, so callers must look at the status first.
    if (status == 0 && value) *value = std::strtoll(rest.c_str(), nullptr, 0);
    return status;
}

Memory* alloc_mem(Board* board, std::size_t total, int count) {
    // Requiring at least one byte per buffer keeps the slot size above zero, and count >= 1 keeps
    // the division below valid.
    if (!board || count < 1 || total < static_cast<std::size_t>(count)) {
        fail(board, kNoMemory, "invalid buffer request");
        return nullptr;
    }
    Memory* memory = new Memory;
    memory->fd = ::memfd_create("grabber_ring", MFD_CLOEXEC);
    // A new memory file is empty; it needs its length before it is mapped, because touching pages
    // past its end raises SIGBUS.
    if (memory->fd < 0 || ::ftruncate(memory->fd, static_cast<off_t>(total)) != 0) {
        fail(board, kNoMemory, "no memory for the buffer ring");
        if (memory->fd >= 0) ::close(memory->fd);
        delete memory;
        return nullptr;
    }
    // The ring is mapped in whole at once, as a grabber's DMA memory is.
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memory->fd, 0);
    if (base == MAP_FAILED) {
        fail(board, kNoMemory, "cannot map the buffer ring");
        ::close(memory->fd);
        delete memory;
        return nullptr;
    }
    memory->base = static_cast<unsigned char*>(base);
    memory->total = total;
    memory->count = count;
    // The division rounds down: 1000 bytes in 3 buffers gives slots of 333, and the last byte
    // stays unused.
    memory->slot = total / static_cast<std::size_t>(count);
    // Only the total and the count are sent, so the peer must derive the same slot size. If it
    // refuses, mapping, descriptor and object are all released here.
    if (request(board, "mem " + std::to_string(total) + " " + std::to_string(count), nullptr,
                memory->fd) != 0) {
        ::munmap(memory->base, total);
        ::close(memory->fd);
        delete memory;
        return nullptr;
    }
    return memory;
}

int free_mem(Board* board, Memory* memory) {
    if (!memory) return kError;
    // The peer is told before the mapping goes. Local resources are released even if the request
    // fails, so the ring is gone whatever status comes back.
    int status = request(board, "free");
    ::munmap(memory->base, memory->total);
    ::close(memory->fd);
    delete memory;
    return status;
}

int acquire(Board* board, int port, std::int64_t count, Memory* memory) {
    if (!memory) {
        fail(board, kNoMemory, "no buffer memory");
        return kError;
    }
    // The reset must precede the request: "pic 1" may arrive while the reply is awaited, and a
    // later reset would wipe it out.
    if (board) board->lastPicture = 0;
    // Any count below 1 is sent as 0, the request for an endless run.
    return request(board,
                   "acquire " + std::to_string(count < 1 ? 0 : count) + " " + std::to_string(port));
}

int stop_acquire(Board* board, int port, Memory*) {
    return request(board, "stop " + std::to_string(port));
}

int set_status_unblock(Board* board, int buffers, int port, Memory*) {
    return request(board, "unblock " + std::to_string(buffers) + " " + std::to_string(port));
}

// Returns at once if the picture was already announced. The result can exceed the number asked
// for: waiting for 3 when "pic 5" arrives returns 5.
std::int64_t last_pic_number_blocking(Board* board, std::int64_t number, int, int timeout_s,
                                      Memory*) {
    if (!board || board->fd < 0) return kNoBoard;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (board->lastPicture < number) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // Also keeps a negative remainder away from poll, which would take it as an unlimited
        // wait.
        if (left <= 0) break;
        std::string packet;
        int got = take_packet(board, &packet, static_cast<int>(left));
        if (got < 0) {
            fail(board, kNoBoard, "grabber peer went away");
            return kNoBoard;
        }
        if (got == 0) break;
    }
    if (board->lastPicture < number) {
        fail(board, kTimeout, "time-out waiting for picture " + std::to_string(number));
        return kTimeout;
    }
    return board->lastPicture;
}

std::int64_t last_pic_number(Board* board, int, Memory*) {
    if (!board || board->fd < 0) return kNoBoard;
    std::string packet;
    // The zero time-out drains queued announcements without waiting, so the number is current; the
    // loop ends at the first result that is not an announcement.
    while (take_packet(board, &packet, 0) == 2) {
    }
    return board->lastPicture;
}

void* image_ptr(Board*, std::int64_t number, int, Memory* memory) {
    if (!memory || number < 1) return nullptr;
    // Pictures count from 1 and slots from 0. With 4 buffers, picture 6 lies in slot 1, and so
    // does picture 10, which overwrites it. The address holds until free_mem.
    std::size_t slot = static_cast<std::size_t>((number - 1) % memory->count);
    return memory->base + slot * memory->slot;
}

int last_error_number(Board* board) {
    return board ? board->lastError : kNoBoard;
}

const char* last_error_description(Board* board) {
    // The pointer belongs to the board's string, so the next recorded failure or freeing the board
    // can invalidate it; copy the text to keep it.
    return board ? board->lastText.c_str() : "no board";
}

const char* sw_version() {
    return "mc770 grabber 1.0";
}

std::uint32_t serial_number(Board* board) {
    std::int64_t value = 0;
    // A failed query returns 0, which a caller cannot tell from a reported 0 except through the
    // last error.
    if (get_parameter(board, 1, &value, 0) != 0) return 0;
    return static_cast<std::uint32_t>(value);
}

}  // namespace ct::grabber
