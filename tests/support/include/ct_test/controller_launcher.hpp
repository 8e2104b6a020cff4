#pragma once
// Starts the real controller mc770_lv as a child for a test (or the demo):
// on a temporary root named by the environment variable mc770_lv, with a
// free loopback port written into its INI, always with -nopw -nq, standard
// input not a terminal (or a pseudo-terminal the test types on), console
// output captured in files of the root. The destructor stops it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ct_test {

// Without a "Quietstep System" line among the keys the INI names system 0
// (emulated motors).
struct ControllerOptions {
    std::vector<std::string> args;  // added after -nopw -nq
    std::string microscope_keys;    // extra lines of [Microscope Configuration]
    std::string ini_sections;       // further sections, appended as they stand
    std::string binary;             // default: $CT_STAGE/bin/x86_64/mc770_lv
    bool console_pty = false;       // standard input a pseudo-terminal (type_keys)
    // When set, the INI's whole text as it stands, in place of the one made
    // from the keys above (no port is written: for runs that must not start).
    std::string ini_text;
};

class ControllerLauncher {
  public:
    // `root` becomes the controller's root folder (created when missing).
    explicit ControllerLauncher(std::string root);
    ~ControllerLauncher();
    ControllerLauncher(const ControllerLauncher&) = delete;
    ControllerLauncher& operator=(const ControllerLauncher&) = delete;

    // Writes the INI and starts the controller; waits, bounded, until its
    // port answers. False (with the reason in error()) when it did not.
    bool start(const ControllerOptions& options = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends SIGTERM and waits for the exit; returns the wait status (-1 when
    // it had to be killed or was not running).
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits for the controller to exit by itself; the wait status or -1.
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Types `keys` on the console pseudo-terminal (console_pty runs only).
    bool type_keys(const std::string& keys);

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& root() const { return root_; }
    std::string ini_path() const { return root_ + "/config/mc770_lv.ini"; }
    std::string console() const;  // standard output so far
    std::string errors() const;   // standard error so far
    // The client commands a verbose (-v) controller logged so far, in order.
    std::vector<std::string> client_commands() const;
    const std::string& error() const { return error_; }

    // Writes the INI of `options` for `port` (used by start()).
    void write_ini(const ControllerOptions& options, int port) const;

  private:
    std::string root_;
    pid_t pid_ = -1;
    int port_ = 0;
    int pty_ = -1;  // master side of the console pseudo-terminal
    std::string error_;
};

// A free TCP port on the loopback interface.
int free_loopback_port();
// Connects to 127.0.0.1:`port`, first binding to `local_address` when given;
// returns the socket or -1.
int connect_loopback(int port, const std::string& local_address = "");

// Blocking helpers on a connected socket with a bounded wait.
bool send_all(int fd, const std::string& data);
// Reads exactly `n` bytes (fewer at EOF or timeout); returns what arrived.
std::string read_bytes(int fd, std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Reads up to and including the next "\" (a reply frame).
std::string read_frame(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// True when the peer closed the connection within the timeout.
bool reads_eof(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The client's handshake: sends "INIT,XYZ;\" and returns the reply frame,
// which the controller sends once its start-up is done ("\" on success).
std::string init_handshake(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace ct_test
