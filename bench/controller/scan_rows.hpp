#pragma once
// The CAM_SCANZWT rows of controller_stream: a scan of the real controller
// streamed to a loopback client against a raw socket blast of the same
// bytes, for the 2048 x 2048 bench camera and the 1600 x 1400 emulator.

#include <cstddef>
#include <functional>
#include <string>

namespace scan_rows {

// Prints the table; false when a row missed its goal or could not run.
bool print(int frames);

// The bytes of a streamed scan of `frames` images: the start marks, every
// image in transfer mode 2, the end mark and the empty reply.
std::size_t stream_bytes(int frames, int width, int height);
// Reads exactly `total` bytes; false on a stall or a closed connection. The
// last two bytes in *tail.
bool drain(int fd, std::size_t total, std::string* tail);
// MB/s of the pixels of a stream of that size blasted from a plain socket,
// read by drain() from a socket set up as the rows' client sockets.
double raw_mb_per_s(int frames, int width, int height);
// Sets a client socket up as the rows do: no delay, an 8 MiB receive buffer.
void set_up_client(int fd);

// The best MB/s of three alternating timed runs of the raw blast and of the
// scan, after one untimed run of each: the first scan of a row pays for the
// camera's start-up and the first touch of its image slots, and each side
// gets the same three warm chances. With the median of the three ratios of
// a scan to the blast just before it, which a burst of load on the machine
// moves less than the best of each.
struct Best {
    double raw = 0, scan = 0;
    double medianRatio = 0;
};
Best best_of_three(const std::function<double()>& raw, const std::function<double()>& scan);

}  // namespace scan_rows
