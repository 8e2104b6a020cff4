#pragma once
// A private session with its display program on a private X server, for the
// benches that draw into image windows: its own IPC id and user, so a running
// session of the user is never touched, and a small arena.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "ct_bench/xvfb.hpp"
#include "imwin/session.h"

namespace ct_bench {

// Runs `body` in that session; its result, or 1 when the server or the
// session does not start. `name` prefixes the user name and the messages.
inline int run_in_display_session(const char* name, const std::string& stage,
                                  const std::function<int()>& body) {
    const std::string user = std::string(name) + "_" + std::to_string(getpid());
    setenv("CT_IPC_UID", std::to_string(1980000 + getpid() % 9000).c_str(), 1);
    setenv("USER", user.c_str(), 1);
    setenv("LOGNAME", user.c_str(), 1);
    setenv("CT_BASE", stage.c_str(), 1);
    setenv("CT_SIZE", "128", 1);
    std::string display;
    const pid_t xvfb = start_xvfb(display);
    if (xvfb < 0) {
        std::fprintf(stderr, "%s: Xvfb did not start\n", name);
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    int rc = 1;
    if (IWStart(0, 0, 1280, 1024) == 1) {
        rc = body();
        IWStop();
    } else {
        std::fprintf(stderr, "%s: the session did not start\n", name);
    }
    stop_xvfb(xvfb);
    return rc;
}

}  // namespace ct_bench
