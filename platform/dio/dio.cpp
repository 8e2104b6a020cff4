// The digital I/O card library over a card peer's Unix socket: one request
// at a time, replies and interrupt events read by a thread of its own.

#include "ct_platform/dio.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "dio_lines.hpp"

namespace ct::dio {
namespace {

constexpr int kReplyTimeoutMs = 5000;
constexpr std::size_t kMaxCallbacks = 16;
constexpr std::size_t kMaxLine = 4096;

struct Library {
    std::mutex requestLock;  // one request in flight
    std::mutex lock;         // guards the fields below
    std::condition_variable replied;
    int fd = -1;
    bool broken = false;
    std::deque<lines::Line> replies;
    std::map<std::uint32_t, Callback> callbacks;
    std::thread reader;
};
// Never destroyed: a program may end without closing the driver, and its
// reader thread must not be torn down under it at exit.
Library& g_lib = *new Library;

void dispatch_line(const std::string& text) {
    lines::Line line = lines::parse(text);
    if (line.kind == lines::Kind::event) {
        Callback callback = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_lib.lock);
            auto it = g_lib.callbacks.find(line.handle);
            if (it != g_lib.callbacks.end()) callback = it->second;
        }
        if (callback) callback();
        return;
    }
    // A malformed line stands in for the reply it should have been.
    std::lock_guard<std::mutex> guard(g_lib.lock);
    g_lib.replies.push_back(std::move(line));
    g_lib.replied.notify_all();
}

void read_loop(int fd) {
    std::string pending;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            dispatch_line(line);
        }
        // A peer that never ends its line is cut off rather than buffered.
        if (pending.size() > kMaxLine) {
            dispatch_line("");
            pending.clear();
        }
    }
    std::lock_guard<std::mutex> guard(g_lib.lock);
    g_lib.broken = true;
    g_lib.replied.notify_all();
}

// Sends one request line and waits for its reply; the status, the reply's
// fields after it in `fields`.
std::uint16_t request(const std::string& line, std::string* fields = nullptr) {
    std::lock_guard<std::mutex> one(g_lib.requestLock);
    std::unique_lock<std::mutex> guard(g_lib.lock);
    if (g_lib.fd < 0) return kNotOpen;
    if (g_lib.broken) return kTransfer;
    std::string text = line + "\n";
    int fd = g_lib.fd;
    guard.unlock();
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return kTransfer;
        sent += static_cast<std::size_t>(n);
    }
    guard.lock();
    if (!g_lib.replied.wait_for(guard, std::chrono::milliseconds(kReplyTimeoutMs),
                                [] { return !g_lib.replies.empty() || g_lib.broken; }))
        return kTransfer;
    if (g_lib.replies.empty()) return kTransfer;
    lines::Line reply = std::move(g_lib.replies.front());
    g_lib.replies.pop_front();
    if (reply.kind != lines::Kind::reply) return kTransfer;
    if (fields) *fields = std::move(reply.fields);
    return reply.status;
}

}  // namespace

std::string socket_path(int index) {
    const char* dir = std::getenv("MC770_DIO_DIR");
    if (!dir || !*dir) return "";
    return std::string(dir) + "/dio_card." + std::to_string(index);
}

std::uint16_t driver_init(std::uint16_t* card_count) {
    if (card_count) *card_count = 0;
    driver_close();
    std::string path = socket_path(0);
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return kNoDriver;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoDriver;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return kNoDriver;
    }
    {
        std::lock_guard<std::mutex> guard(g_lib.lock);
        g_lib.fd = fd;
        g_lib.broken = false;
        g_lib.replies.clear();
    }
    g_lib.reader = std::thread(read_loop, fd);
    std::string fields;
    std::uint16_t status = request("init", &fields);
    if (status == kOk && card_count)
        *card_count = static_cast<std::uint16_t>(std::strtoul(fields.c_str(), nullptr, 10));
    if (status != kOk) driver_close();
    return status;
}

std::uint16_t driver_close() {
    int fd;
    {
        std::lock_guard<std::mutex> guard(g_lib.lock);
        fd = g_lib.fd;
    }
    if (fd < 0) return kOk;
    request("close");
    ::shutdown(fd, SHUT_RDWR);
    if (g_lib.reader.joinable()) g_lib.reader.join();
    ::close(fd);
    std::lock_guard<std::mutex> guard(g_lib.lock);
    g_lib.fd = -1;
    g_lib.callbacks.clear();
    g_lib.replies.clear();
    return kOk;
}

std::uint16_t get_card_info(std::uint16_t card, CardInfo* info, CardConfig* config,
                            char* model_name) {
    std::string fields;
    std::uint16_t status = request("info " + std::to_string(card), &fields);
    if (status != kOk) return status;
    std::string model;
    unsigned ports = 0, value = 0;
    if (!lines::parse_card_info(fields, &model, &ports, &value)) return kTransfer;
    if (info) *info = CardInfo{card, static_cast<std::uint16_t>(ports)};
    if (config) {
        std::memset(config->bytes, 0, sizeof config->bytes);
        config->bytes[20] = static_cast<std::uint8_t>(value & 0xFF);
        config->bytes[21] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    }
    if (model_name) std::snprintf(model_name, 32, "%s", model.c_str());
    return kOk;
}

std::uint16_t set_dio_mode(std::uint16_t card, std::uint16_t port, std::uint16_t direction) {
    return request("mode " + std::to_string(card) + " " + std::to_string(port) + " " +
                   std::to_string(direction));
}

std::uint16_t write_do(std::uint16_t card, std::uint16_t port, std::uint32_t value) {
    return request("write " + std::to_string(card) + " " + std::to_string(port) + " " +
                   std::to_string(value));
}

std::uint16_t install_irq(std::uint16_t card, std::uint32_t mode) {
    return request("irq_install " + std::to_string(card) + " " + std::to_string(mode));
}

std::uint16_t remove_irq(std::uint16_t card) {
    return request("irq_remove " + std::to_string(card));
}

std::uint16_t set_event_callback(std::uint16_t card, std::uint16_t event_type, std::uint16_t source,
                                 std::uint32_t* handle, Callback callback, std::uint32_t data) {
    {
        std::lock_guard<std::mutex> guard(g_lib.lock);
        if (g_lib.callbacks.size() >= kMaxCallbacks) return kTooManyCallbacks;
    }
    std::string fields;
    std::uint16_t status =
        request("callback " + std::to_string(card) + " " + std::to_string(event_type) + " " +
                    std::to_string(source) + " " + std::to_string(data),
                &fields);
    if (status != kOk) return status;
    std::uint32_t id = static_cast<std::uint32_t>(std::strtoul(fields.c_str(), nullptr, 10));
    {
        std::lock_guard<std::mutex> guard(g_lib.lock);
        g_lib.callbacks[id] = callback;
    }
    if (handle) *handle = id;
    return kOk;
}

std::uint16_t remove_event_callback(std::uint16_t card, std::uint16_t source) {
    std::uint16_t status =
        request("callback_remove " + std::to_string(card) + " " + std::to_string(source));
    if (status == kOk && source == 0) {
        std::lock_guard<std::mutex> guard(g_lib.lock);
        g_lib.callbacks.clear();
    }
    return status;
}

}  // namespace ct::dio
