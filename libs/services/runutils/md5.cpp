// MD5 message digest (RFC 1321), with no allocation and no library calls so
// that the fatal-signal handler can use it.

#include "md5.hpp"

#include <cstring>

namespace runutils {
namespace {

// One constant per step, picked by the step number in block(), so the order of the table is part
// of the algorithm.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The count must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; the
// entries of kShift run from 4 to 23.
uint32_t rotl(uint32_t x, int c) {
    return (x << c) | (x >> (32 - c));
}

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::block(const uint8_t* p) {
    uint32_t m[16];
    // Words are built low byte first, so the result does not depend on the host's byte order or on
    // the alignment of p: bytes 01 02 03 04 give 0x04030201.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round reads all sixteen words once in its own order; here i = 16 gives word 1
            // and i = 17 gives word 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const void* data, size_t size) {
    auto* p = static_cast<const uint8_t*>(data);
    size_t used = size_t(length_ % 64);
    length_ += size;
    if (used) {
        size_t take = 64 - used < size ? 64 - used : size;
        std::memcpy(buffer_ + used, p, take);
        p += take;
        size -= take;
        // A block that is still partial stays buffered. With 60 bytes held and 10 new ones, 4
        // complete the block and the other 6 go to the front of buffer_.
        if (used + take < 64) return;
        block(buffer_);
    }
    for (; size >= 64; p += 64, size -= 64) block(p);
    std::memcpy(buffer_, p, size);
}

void Md5::hex(char out[33]) {
    // The message length must be taken before padding, since update() adds the padding to length_
    // as well.
    uint64_t bits = length_ * 8;
    uint8_t pad[72] = {0x80};
    size_t used = size_t(length_ % 64);
    // Padding brings the length to 56 modulo 64 and is at least one byte, so the 0x80 marker is
    // present: 55 used bytes need 1, 56 need 64. The 8 length bytes then complete the last block.
    size_t padding = used < 56 ? 56 - used : 120 - used;
    update(pad, padding);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = uint8_t(bits >> (8 * i));
    update(tail, 8);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        uint8_t byte = uint8_t(state_[i / 4] >> (8 * (i % 4)));
        out[2 * i] = digits[byte >> 4];
        out[2 * i + 1] = digits[byte & 15];
    }
    out[32] = '\0';
}

}  // namespace runutils
