#pragma once
// The simulated USB I/O board (sim_usbio) as a child of a test: its own short
// USB socket folder named by MC770_USB_DIR (set for this process and its
// children while the object lives), the board started with the test's
// options, and its time-stamped command log.

#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"

namespace ct_test {

struct BoardCommand {
    double ms;            // the board's own time stamp
    std::string command;  // as received, without its carriage return
};

class UsbioSim : public SimPeer {
  public:
    UsbioSim() : SimPeer("sim_usbio", true) {}

    const std::string& usb_dir() const { return folder(); }
    // Every command logged so far, in order.
    std::vector<BoardCommand> commands() const;
    // The commands logged after the `skip` first ones.
    std::vector<std::string> command_texts(size_t skip = 0) const { return texts(skip); }
    // Waits until `command` has been logged (bounded).
    bool wait_for(const std::string& command, int timeout_ms = 10000) const;
};

}  // namespace ct_test
