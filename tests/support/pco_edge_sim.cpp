// The simulated pco.edge camera as a test's child process.

#include "ct_test/pco_edge_sim.hpp"

#include <chrono>
#include <sstream>

#include "ct_test/wait.hpp"

namespace ct_test {

PcoEdgeSim::PcoEdgeSim() : SimPeer("sim_pco_edge") {
    set_env("MC770_CAMERA_DIR", folder());
}

// One entry per matching log line, in log order. For code 0x12 the prefix is "tel 0x0012", and
// "tel 0x0012 1 2" gives {1, 2}. Reading stops at the first word that is no decimal number, so a
// line without numbers still counts, as an empty entry.
std::vector<std::vector<int>> PcoEdgeSim::telegrams(int code) const {
    char head[32];
    std::snprintf(head, sizeof head, "tel 0x%04x", code);
    const std::string prefix = head;
    std::vector<std::vector<int>> out;
    for (const PeerLine& line : lines()) {
        if (line.text.compare(0, prefix.size(), prefix) != 0) continue;
        std::istringstream words(line.text.substr(prefix.size()));
        std::vector<int> values;
        int v;
        while (words >> v) values.push_back(v);
        out.push_back(values);
    }
    return out;
}

std::vector<PcoEdgeSim::Frame> PcoEdgeSim::frames() const {
    std::vector<Frame> out;
    for (const PeerLine& line : lines()) {
        // Lines that start with "frame lost" share the prefix but describe no frame.
        if (line.text.rfind("frame ", 0) != 0 || line.text.rfind("frame lost", 0) == 0) continue;
        std::istringstream in(line.text);
        std::string word, pic;
        // Zeroed first, so that a short line leaves no field undefined.
        Frame f{};
        in >> word >> f.k >> pic >> f.picture >> f.source;
        f.ms = line.ms;
        out.push_back(f);
    }
    return out;
}

bool PcoEdgeSim::wait_frames(size_t count, int timeout_ms) const {
    // Parses the log anew at each poll. More frames than asked for also count.
    return wait_until([&] { return frames().size() >= count; },
                      std::chrono::milliseconds(timeout_ms));
}

}  // namespace ct_test
