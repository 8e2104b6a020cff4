#pragma once
// The card peer's lines as the card library reads them: replies ("<status>
// [fields]") and interrupt events ("event <handle>").

#include <cstdint>
#include <string>
#include <string_view>

namespace ct::dio::lines {

enum class Kind { reply, event, malformed };

struct Line {
    Kind kind = Kind::malformed;
    std::uint16_t status = 0;  // a reply's status
    std::string fields;        // a reply's text after the status and a blank
    std::uint32_t handle = 0;  // an event's callback handle
};

// A line without its line end. Statuses past 16 bits, handles past 32 bits
// and text where a number belongs are malformed.
Line parse(std::string_view text);

// The fields of a card-information reply: "<model> <ports> <config value>";
// false when they do not read so (the model one word of at most 31 bytes,
// the value 16 bits).
bool parse_card_info(std::string_view fields, std::string* model, unsigned* ports, unsigned* value);

}  // namespace ct::dio::lines
