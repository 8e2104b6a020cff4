#pragma once
// The CAM_SCANZWT rows of controller_stream: a scan of the real controller
// streamed to a loopback client against a raw socket blast of the same
// bytes, for the 2048 x 2048 bench camera and the 1600 x 1400 emulator.

#include <cstddef>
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
// MB/s of the pixels of a stream of that size blasted from a plain socket.
double raw_mb_per_s(int frames, int width, int height);

}  // namespace scan_rows
