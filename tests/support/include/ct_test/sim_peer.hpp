#pragma once
// A simulated device (sim_usbio, sim_laser_module, sim_light_engine) as a
// test's child process, with its time-stamped line log. USB devices listen in
// the socket folder of MC770_USB_DIR (the peer's own folder when none is set,
// or always with `own_usb_dir`); the light engine's pty becomes the test's
// COMn through MC770_COMn. Environment changes end with the object.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"

namespace ct_test {

struct PeerLine {
    double ms;         // the peer's own time stamp
    std::string text;  // the logged line after the time stamp
};

class SimPeer {
  public:
    // `program` is the binary's name in the stage's bin folder.
    explicit SimPeer(std::string program, bool own_usb_dir = false);
    virtual ~SimPeer();
    SimPeer(const SimPeer&) = delete;
    SimPeer& operator=(const SimPeer&) = delete;

    // Starts the peer; false (reason in error()) when it did not come up.
    bool start(const std::vector<std::string>& options = {});
    // Stops the peer (SIGTERM) and waits for it.
    void stop();
    bool running() const { return pid_ > 0; }

    // The light engine: its pty's path, also set as MC770_COM<n> for the
    // object's lifetime.
    std::string pty_path() const;
    void bind_com_port(int n);

    std::string log_text() const;
    // The log's whole lines from byte `*offset` on, with `*offset` moved past
    // them: a test that reads the log again and again reads each byte once.
    std::string log_since(std::size_t* offset) const;
    std::vector<PeerLine> lines() const;
    // The logged lines after the `skip` first ones.
    std::vector<std::string> texts(size_t skip = 0) const;
    // Waits until `count` lines have been logged (bounded).
    bool wait_count(size_t count, int timeout_ms = 10000) const;
    const std::string& error() const { return error_; }
    const std::string& folder() const { return dir_.path(); }

  protected:
    // Sets an environment variable until the object ends.
    void set_env(const std::string& name, const std::string& value) { dir_.setenv(name, value); }

  private:
    std::string program_;
    WorkDir dir_;
    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace ct_test
