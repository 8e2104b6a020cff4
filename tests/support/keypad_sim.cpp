// The simulated keypad as a test's child process.

#include "ct_test/keypad_sim.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

namespace ct_test {

KeypadSim::~KeypadSim() {
    // A negative descriptor means send() has not connected yet.
    if (control_ >= 0) ::close(control_);
}

bool KeypadSim::start_model(const std::string& model, const std::vector<std::string>& options) {
    std::vector<std::string> all = {"--dir", folder(), "--model", model};
    all.insert(all.end(), options.begin(), options.end());
    return start(all);
}

// The first call connects to keypad.ctl in the peer's folder and later calls reuse that
// connection. True only when the whole line was written and the reply reads exactly "ok".
bool KeypadSim::send(const std::string& line) {
    if (control_ < 0) {
        sockaddr_un addr{};
        const std::string path = folder() + "/keypad.ctl";
        // The path must leave room for its closing zero byte: a name as long as sun_path is
        // refused, not cut short.
        if (path.size() >= sizeof addr.sun_path) return false;
        control_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (control_ < 0) return false;
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (connect(control_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(control_);
            // Back to -1, so that the next send() tries to connect again.
            control_ = -1;
            return false;
        }
    }
    const std::string text = line + "\n";
    if (::write(control_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return false;
    // Read byte by byte up to the newline, so that nothing of a later reply is consumed. A closed
    // connection ends the loop too.
    std::string answer;
    char c = 0;
    while (::read(control_, &c, 1) == 1 && c != '\n') answer += c;
    return answer == "ok";
}

}  // namespace ct_test
