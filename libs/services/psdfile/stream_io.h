#pragma once
// Small helpers over the sections' file streams: counted reads and writes
// that tolerate a missing stream, and the bounds a reader keeps within.

#include <fstream>

namespace psd_io {

// Bytes read (0 without a stream).
inline long read(std::ifstream* in, char* buffer, long count) {
    if (!in || count <= 0) return 0;
    in->read(buffer, count);
    return static_cast<long>(in->gcount());
}

inline void write(std::ofstream* out, const char* buffer, long count) {
    if (out && count > 0) out->write(buffer, count);
}

inline bool good(std::ofstream* out) { return out && !out->bad() && !out->fail() && !out->eof(); }

// Position of the input, -1 when it failed.
inline long position(std::ifstream* in) {
    if (!in || !*in) return -1;
    return static_cast<long>(in->tellg());
}

// Position of the input's end; the input stays where it was.
inline long end_position(std::ifstream* in) {
    long here = position(in);
    if (here < 0) return -1;
    in->seekg(0, std::ios::end);
    long end = static_cast<long>(in->tellg());
    in->seekg(here, std::ios::beg);
    return *in ? end : -1;
}

}  // namespace psd_io
