// POSIX sockets behind the controller's Winsock-style server calls.

#include "ct_platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace ct::net {

int wsa_from_errno(int err) {
    switch (err) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINPROGRESS:
            return kWouldBlock;
        case EBADF:
        case ENOTSOCK:
            return kNotSocket;
        case EINVAL:
            return kInvalidArgument;
        case ECONNABORTED:
        case EPIPE:
            return kConnAborted;
        case ECONNRESET:
            return kConnReset;
        case ENOBUFS:
        case ENOMEM:
            return kNoBuffers;
        case ENOTCONN:
            return kNotConnected;
        case ESHUTDOWN:
            return kShutdown;
        case EACCES:
            return 10013;
        case EFAULT:
            return 10014;
        case EMFILE:
        case ENFILE:
            return 10024;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ETIMEDOUT:
            return 10060;
        case ECONNREFUSED:
            return 10061;
        default:
            return 10000 + err;
    }
}

namespace {
int fail(int* wsa) {
    if (wsa) *wsa = wsa_from_errno(errno);
    return -1;
}
int ok(int* wsa) {
    if (wsa) *wsa = 0;
    return 0;
}
}  // namespace

int listen_on(int port, int backlog, int* wsa) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(wsa);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, backlog) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return fail(wsa);
    }
    ok(wsa);
    return fd;
}

int set_nonblocking(int fd, int* wsa) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(wsa);
    return ok(wsa);
}

int set_dont_route(int fd, int* wsa) {
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &one, sizeof one) != 0) return fail(wsa);
    return ok(wsa);
}

int set_no_delay(int fd, int* wsa) {
    int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return fail(wsa);
    return ok(wsa);
}

int set_send_buffer(int fd, int bytes, int* wsa) {
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) return fail(wsa);
    return ok(wsa);
}

int get_send_buffer(int fd, int* wsa) {
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, &len) != 0) return fail(wsa);
    ok(wsa);
    return value;
}

int local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

int accept_now(int listen_fd, std::string* peer, int* wsa) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) return fail(wsa);
    if (peer) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        *peer = text;
    }
    ok(wsa);
    return fd;
}

long receive_now(int fd, void* data, std::size_t size, int* wsa) {
    ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0) return fail(wsa);
    ok(wsa);
    return n;
}

long send_now(int fd, const void* data, std::size_t size, int* wsa) {
    ssize_t n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL | MSG_DONTROUTE);
    if (n < 0) return fail(wsa);
    ok(wsa);
    return n;
}

int close_socket(int fd, int* wsa) {
    if (::close(fd) != 0) return fail(wsa);
    return ok(wsa);
}

void wait_writable(int fd, int timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, timeout_ms);
}

// ---- SendEvent ----

int SendEvent::result(std::size_t* sent) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sent) *sent = sent_;
    return finished_ ? code_ : kIoIncomplete;
}

int SendEvent::wait(int timeout_ms, std::size_t* sent) const {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return finished_; });
    if (sent) *sent = sent_;
    return finished_ ? code_ : kIoIncomplete;
}

void SendEvent::complete(int code, std::size_t sent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        code_ = code;
        sent_ = sent;
    }
    done_.notify_all();
}

// ---- Sender ----

Sender::~Sender() {
    stop();
}

void Sender::start(int fd) {
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    stopping_ = false;
    failure_ = 0;
    thread_ = std::thread([this] { run(); });
}

int Sender::post(const void* data, std::size_t size, std::shared_ptr<SendEvent> event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || stopping_) return kNotConnected;
    if (failure_ != 0) return failure_;
    queue_.push_back(Item{static_cast<const char*>(data), size, std::move(event)});
    if (sleeping_) wake_.notify_one();
    return kIoPending;
}

bool Sender::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
}

void Sender::stop() {
    std::deque<Item> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        stopping_ = true;
        wake_.notify_all();
    }
    thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(queue_);
        fd_ = -1;
    }
    for (auto& item : left)
        if (item.event) item.event->complete(kOperationAborted, 0);
}

// Sends the queued buffers in order, several per system call; an item leaves
// the queue (and its event completes) once its last byte is out.
void Sender::run() {
    constexpr std::size_t kBatch = 64;
    std::size_t front_done = 0;  // bytes of the front item already sent
    std::vector<Item> batch;
    std::vector<iovec> iov;
    while (true) {
        batch.clear();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            sleeping_ = true;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            sleeping_ = false;
            if (stopping_) return;
            for (std::size_t i = 0; i < queue_.size() && i < kBatch; ++i)
                batch.push_back(queue_[i]);
        }
        iov.clear();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            std::size_t skip = i == 0 ? front_done : 0;
            iov.push_back(iovec{const_cast<char*>(batch[i].data) + skip, batch[i].size - skip});
        }
        msghdr msg{};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = iov.size();
        ssize_t n = sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL | MSG_DONTROUTE);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            wait_writable(fd_, 50);
            continue;
        }
        if (n < 0) {
            int code = wsa_from_errno(errno);
            std::deque<Item> failed;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = code;
                failed.swap(queue_);
            }
            for (auto& item : failed)
                if (item.event) item.event->complete(code, 0);
            front_done = 0;
            continue;
        }
        std::size_t sent = static_cast<std::size_t>(n);
        std::vector<Item> finished;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (!queue_.empty()) {
                std::size_t rest = queue_.front().size - front_done;
                if (sent < rest) {
                    front_done += sent;
                    break;
                }
                sent -= rest;
                front_done = 0;
                finished.push_back(queue_.front());
                queue_.pop_front();
                if (sent == 0 && !queue_.empty() && queue_.front().size != 0) break;
            }
        }
        for (auto& item : finished)
            if (item.event) item.event->complete(0, item.size);
    }
}

}  // namespace ct::net
