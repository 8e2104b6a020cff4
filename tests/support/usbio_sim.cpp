// The simulated USB I/O board as a test's child process.

#include "ct_test/usbio_sim.hpp"

#include <chrono>

#include "ct_test/wait.hpp"

namespace ct_test {

std::vector<BoardCommand> UsbioSim::commands() const {
    std::vector<BoardCommand> out;
    for (auto& line : lines()) out.push_back({line.ms, line.text});
    return out;
}

bool UsbioSim::wait_for(const std::string& command, int timeout_ms) const {
    return wait_until(
        [&] {
            for (const auto& line : lines())
                if (line.text == command) return true;
            return false;
        },
        std::chrono::milliseconds(timeout_ms));
}

}  // namespace ct_test
