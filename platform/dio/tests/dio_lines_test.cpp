// The card peer's lines: replies, events and what counts as malformed.

#include <gtest/gtest.h>

#include <string>

#include "dio_lines.hpp"

namespace {

using ct::dio::lines::Kind;

struct LineCase {
    const char* text;
    Kind kind;
    unsigned status;
    const char* fields;
    unsigned handle;
};

TEST(DioLines, RepliesEventsAndMalformedLines) {
    const LineCase cases[] = {
        {"0", Kind::reply, 0, "", 0},
        {"0 1", Kind::reply, 0, "1", 0},
        {"4", Kind::reply, 4, "", 0},
        {"65535 a b", Kind::reply, 65535, "a b", 0},
        {"65536", Kind::malformed, 0, "", 0},
        {"7x", Kind::malformed, 0, "", 0},
        {"", Kind::malformed, 0, "", 0},
        {"-1", Kind::malformed, 0, "", 0},
        {"event 3", Kind::event, 0, "", 3},
        {"event 4294967296", Kind::malformed, 0, "", 0},
        {"event 3 4", Kind::malformed, 0, "", 0},
        {"event", Kind::malformed, 0, "", 0},
    };
    for (const LineCase& c : cases) {
        auto line = ct::dio::lines::parse(c.text);
        EXPECT_EQ(line.kind, c.kind) << c.text;
        if (c.kind == Kind::reply) {
            EXPECT_EQ(line.status, c.status) << c.text;
            EXPECT_EQ(line.fields, c.fields) << c.text;
        }
        if (c.kind == Kind::event) {
            EXPECT_EQ(line.handle, c.handle) << c.text;
        }
    }
}

TEST(DioLines, CardInformation) {
    std::string model;
    unsigned ports = 0, value = 0;
    ASSERT_TRUE(ct::dio::lines::parse_card_info("DIO-48 8 1", &model, &ports, &value));
    EXPECT_EQ(model, "DIO-48");
    EXPECT_EQ(ports, 8u);
    EXPECT_EQ(value, 1u);
    for (const char* bad : {"", "DIO-48", "DIO-48 8", "DIO-48 8 65536", "DIO-48 8 1 2",
                            "DIO-48 x 1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA 8 1"})
        EXPECT_FALSE(ct::dio::lines::parse_card_info(bad, &model, &ports, &value)) << bad;
}

}  // namespace
