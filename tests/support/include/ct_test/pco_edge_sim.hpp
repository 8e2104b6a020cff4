#pragma once
// The simulated pco.edge camera (sim_pco_edge) as a child of a test: its
// serial and grabber sockets in the peer's own folder, named by
// MC770_CAMERA_DIR for this process and its children while the object
// lives. Start a DioCardSim first when the camera is to see the I/O card's
// trigger line.

#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"

namespace ct_test {

class PcoEdgeSim : public SimPeer {
  public:
    PcoEdgeSim();
    // The logged telegrams of a command code: the 16-bit parameter words
    // of each, in order.
    std::vector<std::vector<int>> telegrams(int code) const;
    // The logged frames: frame number k and picture number per frame.
    struct Frame {
        long k;
        long picture;
        std::string source;
        double ms;
    };
    std::vector<Frame> frames() const;
    // Waits until `count` frames were made (bounded).
    bool wait_frames(size_t count, int timeout_ms = 10000) const;
};

}  // namespace ct_test
