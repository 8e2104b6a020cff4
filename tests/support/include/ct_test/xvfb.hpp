#pragma once
// One X server for one test: Xvfb started with -displayfd (screen 0
// 1280x1024x24), so that tests running in parallel never share a display.
// The server never resets when its last client leaves: a program started
// right after another ended would otherwise meet a server in its reset and
// fail to open the display on a loaded machine.
// The test's DISPLAY names it while the object lives; the destructor stops
// the server and restores DISPLAY (only in the process that started it: a
// forked copy of the test process leaves both alone). Extra arguments go to
// the server as they are (for example "-extension", "GLX" for a server
// without OpenGL).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ct_test {

class Xvfb {
  public:
    Xvfb() : Xvfb(std::vector<std::string>{}) {}
    explicit Xvfb(const std::vector<std::string>& extra_args);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // False (with the reason in error()) when the server did not come up.
    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }

    // Stops the server now (also done by the destructor).
    void stop();

  private:
    pid_t pid_ = -1;
    pid_t owner_ = -1;  // the process that started the server
    std::string display_;
    std::string error_;
    std::optional<std::string> saved_display_;
};

// The one X server of a test program whose code keeps its display connection
// for the whole process (the form library does): started at the first call,
// DISPLAY naming it from then on, stopped when the process ends.
Xvfb& process_xvfb();

}  // namespace ct_test
