// The scripted loopback controller of the link's unit tests.
#include "scripted_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace link_test {

// A peer thread plays a controller on a loopback socket, and a point-list script can supply its
// replies from memory. The constructor binds a port and starts run(), which accepts a connection,
// cuts the byte stream into frames at "\", logs each frame, then asks the script for the reply and
// sends it. Tests read the log through copies made under a mutex. PointListScript::answer() is one
// such script: it runs on the peer's thread and shares its list, stage position and reply
// overrides with the test under a mutex of its own.
ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads the choice back, so
    // port() is valid once the constructor returns.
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
    // Joining before the closes keeps run() from polling a descriptor that is already closed. An
    // idle thread sees stop_ after at most about one 20 ms poll.
    thread_.join();
    if (client_ >= 0) close(client_);
    close(listener_);
}

std::vector<std::string> ScriptedPeer::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

// `count` is the total since the peer was created, not since the last call; a timeout returns
// false.
bool ScriptedPeer::wait_frames(size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return frames_.size() >= count; });
}

// Adds no "\" of its own, so the caller must include it to complete a frame. Without a connection
// the bytes are dropped.
void ScriptedPeer::push(const std::string& bytes) {
    int fd = client_;
    if (fd >= 0) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void ScriptedPeer::run() {
    std::string pending;
    while (!stop_) {
        int fd = client_;
        // While a client is open only that client is watched, so a second connection waits in the
        // listen backlog until the first has ended.
        pollfd p{fd >= 0 ? fd : listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        if (fd < 0) {
            int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                client_ = c;
                connections_++;
                // A frame cut off when the previous connection ended must not become the start of
                // this connection's first frame.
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
        // One recv() may bring several frames or part of one: "NP\GP,1\MP" yields NP and GP,1,
        // while MP stays in `pending` until its "\" arrives.
        while (client_ >= 0 && (at = pending.find('\\')) != std::string::npos) {
            std::string frame = pending.substr(0, at);
            pending.erase(0, at + 1);
            {
                // The frame is logged before its reply is made, so wait_frames() returning doesn't
                // mean that the link already has the answer.
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(frame);
            }
            changed_.notify_all();
            std::string reply = script_(frame);
            bool drop = reply.size() >= kDrop.size() &&
                        reply.compare(reply.size() - kDrop.size(), kDrop.size(), kDrop) == 0;
            if (drop) reply.resize(reply.size() - kDrop.size());
            // An empty reply still goes out as a lone "\"; only kDrop by itself sends nothing. "5"
            // followed by kDrop sends "5\" and then closes.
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

PointListScript::PointListScript(Script other) : other_(std::move(other)) {}

Script PointListScript::script() {
    return [this](const std::string& frame) { return answer(frame); };
}

std::vector<std::string> PointListScript::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// The character after the word is checked too, so "GP" finds "GP" and "GP,3" but not "GP2,3".
std::vector<std::string> PointListScript::lines_of(const std::string& word) const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
        if (line.compare(0, word.size(), word) == 0 &&
            (line.size() == word.size() || line[word.size()] == ','))
            out.push_back(line);
    }
    return out;
}

void PointListScript::clear_lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::vector<PeerPoint> PointListScript::points() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return points_;
}

void PointListScript::set_points(const std::vector<PeerPoint>& points) {
    std::lock_guard<std::mutex> lock(mutex_);
    points_ = points;
    next_number_ = 1;
    // Points numbered 2, 7 and 3 make the next number 8; an empty list makes it 1.
    for (const PeerPoint& p : points_) next_number_ = std::max(next_number_, p.number + 1);
}

void PointListScript::set_position(double x, double y, double z) {
    std::lock_guard<std::mutex> lock(mutex_);
    x_ = x, y_ = y, z_ = z;
}

void PointListScript::position(double* x, double* y, double* z) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (x) *x = x_;
    if (y) *y = y_;
    if (z) *z = z_;
}

void PointListScript::set_next_number(int number) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_number_ = number;
}

void PointListScript::reply_for(const std::string& word, const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (word.empty())
        replies_.clear();
    else
        replies_[word] = reply;
}

void PointListScript::fail(const std::string& word) {
    reply_for(word, "!!10,3,point command failed");
}

// An empty label is written as "-", which MP turns back into an empty one.
std::string PointListScript::point_reply(const PeerPoint& p) {
    char text[512];
    std::snprintf(text, sizeof text, "%d,%.3f,%.3f,%.3f,%.3f,%s", p.number, p.x, p.y, p.z, p.aux,
                  p.label.empty() ? "-" : p.label.c_str());
    return text;
}

std::string PointListScript::answer(const std::string& frame) {
    std::string line = frame;
    if (!line.empty() && line.back() == ';') line.pop_back();
    const std::string word = line.substr(0, line.find(','));
    std::vector<std::string> fields;
    // The `<=` keeps an empty last field: "MP,1," splits into "MP", "1" and "".
    for (size_t at = 0; at <= line.size();) {
        size_t end = line.find(',', at);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    auto number = [&](size_t i) { return i < fields.size() ? std::atoi(fields[i].c_str()) : 0; };

    std::unique_lock<std::mutex> lock(mutex_);
    lines_.push_back(line);
    // An override is looked up after logging but before any command acts, so an MP made to fail is
    // logged yet adds no point and uses up no number.
    if (auto r = replies_.find(word); r != replies_.end()) return r->second;
    auto by_number = [&](int n) {
        for (auto p = points_.begin(); p != points_.end(); ++p)
            if (p->number == n) return p;
        return points_.end();
    };
    if (word == "NP") return std::to_string(points_.size());
    if (word == "GP") {
        auto p = by_number(number(1));
        return p == points_.end() ? "!!10,3,no such point" : point_reply(*p);
    }
    // GP looks up a point's number, GP2 its place counted from 1. With points numbered 4 and 9,
    // "GP,9" and "GP2,2" give the same reply.
    if (word == "GP2") {
        const int i = number(1);
        if (i < 1 || size_t(i) > points_.size()) return "!!10,3,no such position";
        return point_reply(points_[size_t(i) - 1]);
    }
    if (word == "MP") {
        PeerPoint p;
        // XP doesn't hand numbers back: after points 1 to 3, deleting 3 still makes the next one
        // 4. DP restarts at 1.
        p.number = next_number_++;
        if (fields.size() > 1) {
            p.x = std::atof(fields[1].c_str());
            p.y = fields.size() > 2 ? std::atof(fields[2].c_str()) : 0;
            p.z = fields.size() > 3 ? std::atof(fields[3].c_str()) : 0;
            p.label = fields.size() > 4 ? fields[4] : "";
            if (p.label == "-") p.label.clear();
        } else {
            p.x = x_, p.y = y_, p.z = z_;
        }
        points_.push_back(p);
        return point_reply(p);
    }
    if (word == "CP") {
        auto p = by_number(number(1));
        if (p == points_.end()) return "!!10,3,no such point";
        // Only the coordinates are replaced; number, label and aux stay.
        p->x = x_, p->y = y_, p->z = z_;
        return point_reply(*p);
    }
    if (word == "XP") {
        auto p = by_number(number(1));
        if (p == points_.end()) return "!!10,3,no such point";
        points_.erase(p);
        return "";
    }
    if (word == "DP") {
        points_.clear();
        next_number_ = 1;
        return "";
    }
    if (word == "C") {
        char text[128];
        std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f", x_, y_, z_);
        return text;
    }
    if (word == "VP") {
        auto p = by_number(number(1));
        if (p == points_.end()) return "!!10,3,no such point";
        x_ = p->x, y_ = p->y, z_ = p->z;
        char text[128];
        std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f", x_, y_, z_);
        return text;
    }
    // Released first because the mutex isn't recursive: `other_` may then call lines() or points()
    // without deadlocking.
    lock.unlock();
    return other_ ? other_(frame) : std::string();
}

}  // namespace link_test
