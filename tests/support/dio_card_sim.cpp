// The simulated digital I/O card as a test's child process.

#include "ct_test/dio_card_sim.hpp"

#include <chrono>
#include <cstdlib>

#include "ct_test/wait.hpp"

namespace ct_test {

DioCardSim::DioCardSim() : SimPeer("sim_dio_card") {
    if (const char* old = std::getenv("MC770_DIO_DIR")) {
        had_previous_ = true;
        previous_ = old;
    }
    ::setenv("MC770_DIO_DIR", folder().c_str(), 1);
}

DioCardSim::~DioCardSim() {
    stop();
    if (had_previous_)
        ::setenv("MC770_DIO_DIR", previous_.c_str(), 1);
    else
        ::unsetenv("MC770_DIO_DIR");
}

std::vector<PeerLine> DioCardSim::edges() const {
    std::vector<PeerLine> out;
    for (const PeerLine& line : lines())
        if (line.text == "# out high" || line.text == "# out low") out.push_back(line);
    return out;
}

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
