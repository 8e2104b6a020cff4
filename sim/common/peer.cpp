/*
 * The signal handler only sets a flag for the program's loop to poll, and times count from static
 * initialisation.
 */
#include "sim/peer.hpp"

#include <signal.h>

#include <chrono>

namespace sim {

volatile std::sig_atomic_t g_stop = 0;

namespace {

using Clock = std::chrono::steady_clock;
// A steady clock, so changes of the system time don't shift logged times.
const Clock::time_point g_start = Clock::now();

void on_signal(int) {
    g_stop = 1;
}

}  // namespace

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
}

}  // namespace sim
