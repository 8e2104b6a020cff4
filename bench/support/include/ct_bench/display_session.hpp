#pragma once
// A session with its display program on a private X server, for the benches
// that draw into image windows. The run's identity (user, IPC id, install
// base) is the watcher's, so a running session of the user is never touched
// and all the session leaves is removed when the run ends.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "ct_test/xvfb.hpp"
#include "imwin/session.h"

namespace ct_bench {

// Runs `body` in that session with a small arena; its result, or 1 when the
// server or the session does not start. `name` heads the messages.
inline int run_in_display_session(const char* name, const std::function<int()>& body) {
    ::setenv("CT_SIZE", "128", 1);
    ct_test::Xvfb xvfb;
    if (!xvfb.running()) {
        std::fprintf(stderr, "%s: Xvfb did not start: %s\n", name, xvfb.error().c_str());
        return 1;
    }
    if (IWStart(0, 0, 1280, 1024) != 1) {
        std::fprintf(stderr, "%s: the session did not start\n", name);
        return 1;
    }
    const int rc = body();
    IWStop();
    return rc;
}

}  // namespace ct_bench
