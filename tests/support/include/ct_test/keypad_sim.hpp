#pragma once
// The simulated keypad (sim_keypad) as a child of a test: its device socket
// in the peer's own folder (the HID layer finds it there through
// MC770_HID_DIR) and its control socket, over which a test presses keys.

#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"

namespace ct_test {

class KeypadSim : public SimPeer {
  public:
    KeypadSim() : SimPeer("sim_keypad") {}
    ~KeypadSim() override;

    // Starts a keypad of `model` ("prose" or "xk12") with `options` added.
    bool start_model(const std::string& model, const std::vector<std::string>& options = {});
    // Sends one control line ("key 4 5 down", "deflect 130 128 0", ...) and
    // waits for its answer: true when the keypad answered "ok", which it
    // does once the report it sends has gone out.
    bool send(const std::string& line);

  private:
    int control_ = -1;
};

}  // namespace ct_test
