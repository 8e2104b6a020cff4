#pragma once
// A scripted controller on loopback for the link's unit tests: it accepts
// one connection at a time, reads command frames (bytes up to "\"), logs
// them and answers each with the reply its script gives. A script entry can
// also close the connection instead of answering; the peer then accepts the
// next connection. PointListScript plays a controller's point list
// (NP, GP, GP2, MP, CP, XP, DP, VP) over such a peer.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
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

// One point of the played controller's list.
struct PeerPoint {
    int number = 0;
    double x = 0, y = 0, z = 0, aux = 0;
    std::string label;
};

// A controller's point list in memory. script() answers the point commands
// ("NP", "GP,n", "GP2,i", "MP", "MP,x,y,z,label", "CP,n", "XP,n", "DP",
// "VP,n,lmc") and the position read "C" from the list and the stage
// position, and hands every other
// frame to `other` (an empty reply when there is none). Every line received
// is logged without its ";". A reply set with reply_for() or fail() for a
// command word answers that word instead. Thread-safe: the peer's thread
// answers while the test reads.
class PointListScript {
  public:
    explicit PointListScript(Script other = nullptr);
    // The script for a ScriptedPeer; it refers to this object.
    Script script();

    // The lines received so far ("MP,1.0000,2.0000,3.0000,a b"), in order.
    std::vector<std::string> lines() const;
    // The lines beginning with `word` followed by "," or the end.
    std::vector<std::string> lines_of(const std::string& word) const;
    void clear_lines();

    std::vector<PeerPoint> points() const;
    void set_points(const std::vector<PeerPoint>& points);
    // The stage position that MP and CP record and VP changes.
    void set_position(double x, double y, double z);
    void position(double* x, double* y, double* z) const;
    // Number given to the next point (1 initially, then one past the last).
    void set_next_number(int number);

    // Answers every frame of `word` with `reply` as it stands (e.g. a
    // garbled point reply); an empty word clears all of them.
    void reply_for(const std::string& word, const std::string& reply);
    // Answers `word` with an error reply ("!!10,3,..." ).
    void fail(const std::string& word);

  private:
    std::string answer(const std::string& line);
    static std::string point_reply(const PeerPoint& p);
    Script other_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<PeerPoint> points_;
    std::map<std::string, std::string> replies_;
    double x_ = 0, y_ = 0, z_ = 0;
    int next_number_ = 1;
};

}  // namespace link_test
