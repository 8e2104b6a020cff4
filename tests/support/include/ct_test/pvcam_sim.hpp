#pragma once
// The simulated PVCAM cameras (sim_pvcam) as a child of a test: the
// cameras file written into the peer's own folder, which MC770_CAMERA_DIR
// names for this process and its children while the object lives. Start a
// DioCardSim (with "--listen-line dio_irq") first for triggered frames.

#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"

namespace ct_test {

class PvcamSim : public SimPeer {
  public:
    PvcamSim();
    // Starts the peer on the cameras described by `cameras`.
    bool start_with(const std::string& cameras, std::vector<std::string> options = {});
    // Logged requests that begin with `prefix`, in order.
    std::vector<std::string> requests(const std::string& prefix) const;
    // The last of them; "" when none.
    std::string last(const std::string& prefix) const;
};

}  // namespace ct_test
