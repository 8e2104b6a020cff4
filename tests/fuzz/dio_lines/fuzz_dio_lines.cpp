// Lines from a digital I/O card peer: each line of the input is parsed as a
// reply or event, and every reply's fields as card information.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dio_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        std::size_t end = input.find('\n');
        std::string_view text = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        ct::dio::lines::Line line = ct::dio::lines::parse(text);
        if (line.kind != ct::dio::lines::Kind::reply) continue;
        if (line.fields.size() > text.size()) std::abort();
        std::string model;
        unsigned ports = 0, value = 0;
        if (ct::dio::lines::parse_card_info(line.fields, &model, &ports, &value) &&
            (model.empty() || model.size() > 31 || value > 0xFFFF))
            std::abort();
    }
    return 0;
}
