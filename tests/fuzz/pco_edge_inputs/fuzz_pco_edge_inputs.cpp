// Outside input of the pco.edge driver. An input whose first byte is even is
// text: each line (at most 255 characters, as the file reader takes them)
// is parsed as a bad-pixel list entry. An odd first byte makes the rest a
// telegram answer: a 16-bit request code, an 8-bit answer length the caller
// checks, then the answer bytes, whose own size field says how many the
// serial layer would have read (at most 512).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpco_cl_com.h"
#include "pco_edge_driver.h"

namespace {

void bad_pixel_lines(const char* text, std::size_t size) {
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && end - start < 255 && text[end] != '\n') ++end;
        char line[256];
        std::memcpy(line, text + start, end - start);
        line[end - start] = 0;
        long fields[3] = {-1, -1, -1};
        if (pco_edge::parse_bad_pixel_line(line, fields) && std::strlen(line) == 0) std::abort();
        start = end + 1;
    }
}

void answer(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return;
    const std::uint16_t code = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    const int answer_length = data[2];
    unsigned char buffer[512] = {};
    const std::size_t n = std::min<std::size_t>(size - 3, sizeof buffer);
    std::memcpy(buffer, data + 3, n);
    int answer_size = buffer[2] | (buffer[3] << 8);
    if (answer_size > 512) answer_size = 512;
    if (answer_size < 4) return;
    unsigned char out[300];
    std::memset(out, 0xA5, sizeof out);
    const std::uint32_t result = PcoCheckAnswer(code, buffer, answer_size, answer_length, out);
    // Nothing beyond the caller's answer length is written.
    for (std::size_t i = static_cast<std::size_t>(answer_length); i < sizeof out; ++i)
        if (out[i] != 0xA5) std::abort();
    if (result == 0 && answer_size - 1 > answer_length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        bad_pixel_lines(reinterpret_cast<const char*>(data + 1), size - 1);
    else
        answer(data + 1, size - 1);
    return 0;
}
