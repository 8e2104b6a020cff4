#pragma once
// The simulated digital I/O card (sim_dio_card) as a child of a test: its
// socket and signal lines in the peer's own folder, named by MC770_DIO_DIR
// for this process and its children while the object lives.

#include <string>

#include "ct_test/sim_peer.hpp"

namespace ct_test {

class DioCardSim : public SimPeer {
  public:
    DioCardSim();
    // The logged output edges ("# out high", "# out low") with the card's
    // own time stamps.
    std::vector<PeerLine> edges() const;
    // Waits until a logged line's text begins with `prefix` (bounded).
    bool wait_for_prefix(const std::string& prefix, int timeout_ms = 10000) const;
};

}  // namespace ct_test
