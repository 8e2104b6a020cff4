#pragma once
// The hash functions of the five key kinds, for the library's own tests.

namespace nnhash {

unsigned int d1(void* key);
unsigned int d2(void* key);
unsigned int i1(void* key);
unsigned int i2(void* key);
unsigned int str(void* key);

}  // namespace nnhash
