// Parsing of the card peer's lines.

#include "dio_lines.hpp"

#include <charconv>

namespace ct::dio::lines {
namespace {

// Reads an unsigned decimal at the start of `text`; the rest after it.
template <typename T>
bool read_number(std::string_view* text, T* value) {
    const char* begin = text->data();
    const char* end = begin + text->size();
    auto [rest, error] = std::from_chars(begin, end, *value);
    if (error != std::errc() || rest == begin) return false;
    text->remove_prefix(static_cast<std::size_t>(rest - begin));
    return true;
}

std::string_view word(std::string_view* text) {
    std::size_t blank = text->find(' ');
    std::string_view w = text->substr(0, blank);
    text->remove_prefix(blank == std::string_view::npos ? text->size() : blank + 1);
    return w;
}

}  // namespace

Line parse(std::string_view text) {
    Line line;
    constexpr std::string_view kEvent = "event ";
    if (text.substr(0, kEvent.size()) == kEvent) {
        text.remove_prefix(kEvent.size());
        if (read_number(&text, &line.handle) && text.empty()) line.kind = Kind::event;
        return line;
    }
    if (!read_number(&text, &line.status)) return line;
    if (!text.empty() && text.front() != ' ') return line;
    if (!text.empty()) text.remove_prefix(1);
    line.fields = std::string(text);
    line.kind = Kind::reply;
    return line;
}

bool parse_card_info(std::string_view fields, std::string* model, unsigned* ports,
                     unsigned* value) {
    std::string_view name = word(&fields);
    if (name.empty() || name.size() > 31) return false;
    std::string_view count = word(&fields);
    std::string_view config = word(&fields);
    if (!fields.empty()) return false;
    std::uint16_t v = 0;
    unsigned p = 0;
    if (!read_number(&count, &p) || !count.empty() || !read_number(&config, &v) || !config.empty())
        return false;
    *model = std::string(name);
    *ports = p;
    *value = v;
    return true;
}

}  // namespace ct::dio::lines
