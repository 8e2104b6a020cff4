#pragma once
// Signal lines between simulated peers: a line is a named Unix datagram
// socket "<folder>/<name>.line" in the folder MC770_SIGNAL_DIR names (else
// MC770_DIO_DIR). One peer listens on a line; any peer posts time-stamped
// edges to it. A datagram is the text "<source> <level> <ms>": the posting
// peer's name, 1 rising or 0 falling, and the monotonic clock's milliseconds
// (CLOCK_MONOTONIC, shared by every process on the machine).

#include <string>

namespace sim {

struct Edge {
    std::string source;
    int level = 0;
    double ms = 0;
};

// The line's socket path ("" without a folder variable or when too long).
std::string line_path(const std::string& name);

// Binds the line for listening (replacing a stale socket); the non-blocking
// descriptor, or -1 with the reason in `error`.
int listen_line(const std::string& name, std::string* error);

// Posts one edge from `source`; false when nobody listens on the line.
bool post_edge(const std::string& line, const std::string& source, int level);

// Takes the next waiting edge from a listening descriptor; false when none.
bool take_edge(int fd, Edge* edge);

// Milliseconds of CLOCK_MONOTONIC.
double monotonic_ms();

}  // namespace sim
