#pragma once
// MD5 digest, safe to use in a signal handler.

#include <cstddef>
#include <cstdint>

namespace runutils {

class Md5 {
  public:
    Md5();
    void update(const void* data, size_t size);
    // Finishes the digest and writes it as 32 lowercase hex digits and a NUL.
    void hex(char out[33]);

  private:
    void block(const uint8_t* p);
    uint32_t state_[4];
    uint64_t length_ = 0;
    uint8_t buffer_[64] = {};
};

}  // namespace runutils
