// The simulated PVCAM cameras as a test's child process.

#include "ct_test/pvcam_sim.hpp"

#include "ct_test/work_dir.hpp"

namespace ct_test {

PvcamSim::PvcamSim() : SimPeer("sim_pvcam") {
    set_env("MC770_CAMERA_DIR", folder());
}

// The camera list is written before the start, as its path goes to the program as an option, ahead
// of the caller's own.
bool PvcamSim::start_with(const std::string& cameras, std::vector<std::string> options) {
    const std::string path = folder() + "/cameras.txt";
    write_file(path, cameras);
    options.insert(options.begin(), {"--cameras", path});
    return start(options);
}

std::vector<std::string> PvcamSim::requests(const std::string& prefix) const {
    std::vector<std::string> out;
    // The match counts only at the start of a line; an empty prefix takes them all.
    for (const std::string& t : texts())
        if (t.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
}

std::string PvcamSim::last(const std::string& prefix) const {
    auto all = requests(prefix);
    // An empty string when nothing matched, as back() needs an element.
    return all.empty() ? std::string() : all.back();
}

}  // namespace ct_test
