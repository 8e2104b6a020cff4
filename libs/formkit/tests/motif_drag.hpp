#pragma once
// Real Motif drags for the drop tests of the programs: the drag source
// program (motif_drag_source.cpp) offers a text as "STRING", and xdotool
// presses button 1 on it, moves the pointer over in steps and releases it.
// The caller keeps handling its own events meanwhile; both helpers fork,
// and report through files, as some programs reap every child themselves.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ct_test/work_dir.hpp"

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
// the display in a child; the line "xdotool <status>" in `done` marks its
// end. The child's pid, or -1.
inline pid_t motif_drag(const std::string& display, unsigned long source, int x, int y,
                        const std::string& done) {
    std::fflush(nullptr);
    if (pid_t pid = fork(); pid != 0) return pid;
    setenv("DISPLAY", display.c_str(), 1);
    int sx = 0, sy = 0;
    if (Display* d = XOpenDisplay(nullptr)) {
        Window child = 0;
        XTranslateCoordinates(d, Window(source), DefaultRootWindow(d), 50, 50, &sx, &sy, &child);
        XCloseDisplay(d);
    }
    std::string cmd =
        "xdotool mousemove --window " + std::to_string(source) + " 50 50 mousedown 1 sleep 0.3";
    for (int i = 1; i <= 10; ++i)
        cmd += " mousemove " + std::to_string(sx + (x - sx) * i / 10) + " " +
               std::to_string(sy + (y - sy) * i / 10) + " sleep 0.1";
    cmd += " sleep 0.3 mouseup 1 >/dev/null 2>&1";
    const int status = system(cmd.c_str());
    ct_test::write_file(done, "xdotool " + std::to_string(status) + "\n");
    _exit(0);
}

}  // namespace formkit_test
