// The scripted loopback controller of the link's unit tests.
#include "scripted_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace link_test {

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    if (client_ >= 0) close(client_);
    close(listener_);
}

std::vector<std::string> ScriptedPeer::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

bool ScriptedPeer::wait_frames(size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return frames_.size() >= count; });
}

void ScriptedPeer::push(const std::string& bytes) {
    int fd = client_;
    if (fd >= 0) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void ScriptedPeer::run() {
    std::string pending;
    while (!stop_) {
        int fd = client_;
        pollfd p{fd >= 0 ? fd : listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        if (fd < 0) {
            int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                client_ = c;
                connections_++;
                pending.clear();
            }
            continue;
        }
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            close(fd);
            client_ = -1;
            continue;
        }
        pending.append(buffer, size_t(n));
        size_t at;
        while (client_ >= 0 && (at = pending.find('\\')) != std::string::npos) {
            std::string frame = pending.substr(0, at);
            pending.erase(0, at + 1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(frame);
            }
            changed_.notify_all();
            std::string reply = script_(frame);
            bool drop = reply.size() >= kDrop.size() &&
                        reply.compare(reply.size() - kDrop.size(), kDrop.size(), kDrop) == 0;
            if (drop) reply.resize(reply.size() - kDrop.size());
            if (!drop || !reply.empty()) {
                reply += '\\';
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            if (drop) {
                close(fd);
                client_ = -1;
                break;
            }
        }
    }
}

}  // namespace link_test
