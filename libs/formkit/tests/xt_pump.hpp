#pragma once
// Handling a toolkit program's events from a test until what it waits for
// holds: the one event loop of the tests that run a window in their own
// process.
#include <X11/Intrinsic.h>

#include <chrono>
#include <functional>

#include "ct_test/wait.hpp"

namespace formkit_test {

// Handles the application's events, timers and inputs until `cond` holds or
// `timeout` (scaled) has passed; the result of `cond`. Between events it
// waits in the toolkit for the next one, woken at least every 20 ms so that
// a condition outside X (a file, another process) is seen as well.
inline bool pump_until(XtAppContext app, const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + ct_test::scaled(timeout);
    for (;;) {
        while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return cond();
        bool tick = false;
        XtIntervalId id = XtAppAddTimeOut(
            app, 20, [](XtPointer t, XtIntervalId*) { *static_cast<bool*>(t) = true; }, &tick);
        XtAppProcessEvent(app, XtIMAll);
        if (!tick) XtRemoveTimeOut(id);
    }
}

}  // namespace formkit_test
