// The simulated digital I/O card as a test's child process.

#include "ct_test/dio_card_sim.hpp"

#include <chrono>

#include "ct_test/wait.hpp"

namespace ct_test {

// The folder belongs to the SimPeer base, which is complete by the time this body runs.
DioCardSim::DioCardSim() : SimPeer("sim_dio_card") {
    set_env("MC770_DIO_DIR", folder());
}

// Keeps the order of lines() and takes exact matches only.
std::vector<PeerLine> DioCardSim::edges() const {
    std::vector<PeerLine> out;
    for (const PeerLine& line : lines())
        if (line.text == "# out high" || line.text == "# out low") out.push_back(line);
    return out;
}

// Fetches lines() anew on each poll, so a line that arrived before the call counts too. rfind()
// from position 0 matches at the start only.
bool DioCardSim::wait_for_prefix(const std::string& prefix, int timeout_ms) const {
    return wait_until(
        [&] {
            for (const PeerLine& line : lines())
                if (line.text.rfind(prefix, 0) == 0) return true;
            return false;
        },
        std::chrono::milliseconds(timeout_ms));
}

}  // namespace ct_test
