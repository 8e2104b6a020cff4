#include "ct_platform/parport.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ct::parport {

std::uint8_t read_byte(unsigned address) {
    const char* dir = std::getenv("MC770_PARPORT_DIR");
    if (!dir || !*dir) return 0;
    char name[16];
    std::snprintf(name, sizeof name, "%x", address);
    std::string path = std::string(dir) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    int c = std::fgetc(f);
    std::fclose(f);
    return c == EOF ? 0 : static_cast<std::uint8_t>(c);
}

}  // namespace ct::parport
