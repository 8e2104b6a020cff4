#pragma once
// Reads of parallel-port I/O addresses. There is no direct port access: the
// byte at an address is the first byte of the file named by the address in
// lower-case hex without prefix ("37a" for 0x37A) in the folder that
// MC770_PARPORT_DIR names. Without the variable, the folder or the file the
// byte reads 0.

#include <cstdint>

namespace ct::parport {

std::uint8_t read_byte(unsigned address);

}  // namespace ct::parport
