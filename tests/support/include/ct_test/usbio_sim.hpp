#pragma once
// The simulated USB I/O board (sim_usbio) as a child of a test: a short
// private USB socket folder named by MC770_USB_DIR (set for this process and
// its children while the object lives), the board started with the test's
// options, and its time-stamped command log.

#include <sys/types.h>

#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"

namespace ct_test {

struct BoardCommand {
    double ms;            // the board's own time stamp
    std::string command;  // as received, without its carriage return
};

class UsbioSim {
  public:
    UsbioSim();
    ~UsbioSim();
    UsbioSim(const UsbioSim&) = delete;
    UsbioSim& operator=(const UsbioSim&) = delete;

    // Starts the board with extra options (--reply, --eyepiece-id, ...);
    // false (reason in error()) when it did not come up.
    bool start(const std::vector<std::string>& options = {});
    // Stops the board (SIGTERM) and waits for it.
    void stop();
    bool running() const { return pid_ > 0; }

    const std::string& usb_dir() const { return dir_.path(); }
    std::string log_text() const;
    // Every command logged so far, in order.
    std::vector<BoardCommand> commands() const;
    // The commands logged after the `skip` first ones.
    std::vector<std::string> command_texts(size_t skip = 0) const;
    // Waits until `command` has been logged (bounded).
    bool wait_for(const std::string& command, int timeout_ms = 10000) const;
    const std::string& error() const { return error_; }

  private:
    explicit UsbioSim(const std::string& home);
    WorkDir dir_;
    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace ct_test
