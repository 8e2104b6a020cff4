#pragma once
// Shared by the simulated peers: a stop flag raised by SIGTERM or SIGINT, and
// the clock of their time-stamped logs.

#include <csignal>

namespace sim {

// Raised once SIGTERM or SIGINT arrives (after install_stop_signals()).
extern volatile std::sig_atomic_t g_stop;

// SIGTERM and SIGINT raise g_stop; SIGPIPE is ignored, so a vanished client
// shows as a failed write instead of ending the peer.
void install_stop_signals();

// Milliseconds since the program started.
double now_ms();

}  // namespace sim
