#pragma once
// TCP layer for the controller's command server. Functions return -1 (or an
// error code) and give the Winsock number of the failure in `*wsa`, so the
// server's messages keep their codes (10035 would block, 10053 aborted,
// 10054 reset, 10055 no buffers, 997 pending, 996 incomplete, 995 cancelled).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ct::net {

enum : int {
    kInvalidHandle = 6,
    kOperationAborted = 995,
    kIoIncomplete = 996,
    kIoPending = 997,
    kWouldBlock = 10035,
    kNotSocket = 10038,
    kInvalidArgument = 10022,
    kConnAborted = 10053,
    kConnReset = 10054,
    kNoBuffers = 10055,
    kNotConnected = 10057,
    kShutdown = 10058,
};

// Winsock number for an errno value.
int wsa_from_errno(int err);

// Creates a TCP/IPv4 socket bound to any local address and `port`, listening
// with `backlog`; returns its descriptor or -1.
int listen_on(int port, int backlog, int* wsa);
int set_nonblocking(int fd, int* wsa);
int set_dont_route(int fd, int* wsa);
int set_no_delay(int fd, int* wsa);
int set_send_buffer(int fd, int bytes, int* wsa);
// The socket's send buffer size in bytes, or -1.
int get_send_buffer(int fd, int* wsa);
// The port a socket is bound to, or -1.
int local_port(int fd);

// Accepts one waiting connection without blocking: the new descriptor and
// the peer's dotted address, or -1 (kWouldBlock when none waits).
int accept_now(int listen_fd, std::string* peer, int* wsa);
// One non-blocking receive / send (sends do not route and raise no SIGPIPE).
long receive_now(int fd, void* data, std::size_t size, int* wsa);
long send_now(int fd, const void* data, std::size_t size, int* wsa);
int close_socket(int fd, int* wsa);
// Waits at most `timeout_ms` until `fd` can take more bytes.
void wait_writable(int fd, int timeout_ms);

// Completion record of one background send, as an overlapped event.
class SendEvent {
  public:
    // 0 when the send has completed (bytes in *sent), kIoIncomplete while it
    // runs, or the Winsock number of its failure.
    int result(std::size_t* sent) const;
    // Waits at most `timeout_ms` for completion; returns result().
    int wait(int timeout_ms, std::size_t* sent) const;

  private:
    friend class Sender;
    void complete(int code, std::size_t sent);
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    bool finished_ = false;
    int code_ = 0;
    std::size_t sent_ = 0;
};

// Sends queued buffers on one socket in queue order from a thread of its
// own, without copying: each buffer must stay valid until its send is done
// (a later event's completion means every earlier buffer is done too).
class Sender {
  public:
    Sender() = default;
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Starts sending on `fd` (the descriptor stays owned by the caller).
    void start(int fd);
    // Queues a buffer; `event`, when given, completes with it. Returns
    // kIoPending once queued, or the Winsock number of an earlier failure.
    int post(const void* data, std::size_t size, std::shared_ptr<SendEvent> event);
    // True when nothing is queued or being sent.
    bool idle() const;
    // Stops the thread; sends still queued complete with kOperationAborted.
    void stop();

  private:
    struct Item {
        const char* data;
        std::size_t size;
        std::shared_ptr<SendEvent> event;
    };
    void run();
    int fd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    bool sleeping_ = false;
    bool stopping_ = false;
    int failure_ = 0;
};

}  // namespace ct::net
