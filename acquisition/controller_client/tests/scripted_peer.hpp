#pragma once
// A scripted controller on loopback for the link's unit tests: it accepts
// one connection at a time, reads command frames (bytes up to "\"), logs
// them and answers each with the reply its script gives. A script entry can
// also close the connection instead of answering; the peer then accepts the
// next connection.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace link_test {

// The bytes to answer a frame with (the text without the frame's "\"):
// kDrop closes the connection without answering; a reply ending in kDrop is
// sent (with its "\") and the connection is closed after it.
using Script = std::function<std::string(const std::string& frame)>;
inline const std::string kDrop = "\x01<drop>";

class ScriptedPeer {
  public:
    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    // Frames received so far, without their "\", in order.
    std::vector<std::string> frames() const;
    // Waits (bounded) until `count` frames have arrived.
    bool wait_frames(size_t count, int timeout_ms = 10000) const;
    int connections() const { return connections_; }
    // True while a connection is open on the peer's side.
    bool connected() const { return client_ >= 0; }
    // Bytes sent to the connection that is open now, outside any exchange.
    void push(const std::string& bytes);

  private:
    void run();
    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> client_{-1};
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> frames_;
    std::thread thread_;
};

}  // namespace link_test
