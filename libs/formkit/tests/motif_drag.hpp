#pragma once
// Real Motif drags for the drop tests of the programs: the drag source
// program (motif_drag_source.cpp) offers a text as "STRING", and xdotool
// presses button 1 on it, moves the pointer over in steps and releases it,
// each step waiting for what the source notes.
// The caller keeps handling its own events meanwhile; both helpers fork,
// and report through files, as some programs reap every child themselves.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "x_state.hpp"

namespace formkit_test {

// Starts the source on the display at root position (x, y); it writes its
// window id into `ready` once mapped and appends "dropped <status>" after
// each drop. The pid, or -1.
inline pid_t start_motif_drag_source(const std::string& display, const std::string& program,
                                     const std::string& text, int x, int y,
                                     const std::string& ready) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        execl(program.c_str(), program.c_str(), text.c_str(), std::to_string(x).c_str(),
              std::to_string(y).c_str(), ready.c_str(), nullptr);
        _exit(127);
    }
    return pid;
}

// The source's window id from `ready`, 0 until it is mapped.
inline unsigned long motif_drag_source_window(const std::string& ready) {
    return std::strtoul(ct_test::read_file(ready).c_str(), nullptr, 10);
}

// Drags from the middle of the source's window to root position (x, y) of
// the display in a child, each step once the source shows that it may come:
// the press once no grab holds the pointer, the moves once the source has
// started its drag (`ready` says "dragging"), the release once a drop
// site's client has told it that the pointer is over a site that takes the
// drag ("site 3"). The line
// "xdotool <status> started <0|1> answered <0|1>" in `done` marks its end.
// The child's pid, or -1.
inline pid_t motif_drag(const std::string& display, unsigned long source, const std::string& ready,
                        int x, int y, const std::string& done) {
    std::fflush(nullptr);
    if (pid_t pid = fork(); pid != 0) return pid;
    setenv("DISPLAY", display.c_str(), 1);
    int sx = 0, sy = 0;
    if (Display* d = XOpenDisplay(nullptr)) {
        Window child = 0;
        XTranslateCoordinates(d, Window(source), DefaultRootWindow(d), 50, 50, &sx, &sy, &child);
        XCloseDisplay(d);
    }
    // What the source noted since this drag began.
    const size_t from = ct_test::read_file(ready).size();
    auto noted = [&](const std::string& line) {
        const std::string text = ct_test::read_file(ready);
        return text.size() > from && text.find(line, from) != std::string::npos;
    };
    int status = 0;
    auto xdotool = [&](const std::string& args) {
        status |= system(("xdotool " + args + " >/dev/null 2>&1").c_str());
    };
    wait_pointer_grabbed(display, false);
    xdotool("mousemove --window " + std::to_string(source) + " 50 50 mousedown 1");
    const bool started = ct_test::wait_until([&] { return noted("dragging\n"); });
    std::string moves;
    for (int i = 1; i <= 10; ++i)
        moves += " mousemove " + std::to_string(sx + (x - sx) * i / 10) + " " +
                 std::to_string(sy + (y - sy) * i / 10);
    xdotool(moves);
    const bool answered = ct_test::wait_until([&] { return noted("site 3\n"); });
    xdotool("mouseup 1");
    ct_test::write_file(done, "xdotool " + std::to_string(status) + " started " +
                                  std::to_string(started) + " answered " +
                                  std::to_string(answered) + "\n");
    _exit(0);
}

}  // namespace formkit_test
