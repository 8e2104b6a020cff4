// The whole-word number readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/numbers.hpp"

namespace {

// Each row gives one text and whether the int, double and float readers should accept it. A number
// must fill the whole text: "12 " and "12abc" fail although they begin with one.
TEST(NumberReaders, TakeWholeNumbersInRangeOnly) {
    struct Case {
        const char* text;
        bool is_int, is_double, is_float;
    };
    const std::vector<Case> cases = {
        {"12", true, true, true},
        {"-2147483648", true, true, true},
        {"2147483648", false, true, true},  // past the int range
        {"99999999999999999999", false, true, true},
        {"1.5", false, true, true},
        {"1e39", false, true, false},  // past the float range
        {"1e400", false, false, false},
        {"nan", false, false, false},
        {"inf", false, false, false},
        {"-infinity", false, false, false},
        {"", false, false, false},
        {"abc", false, false, false},
        {"12abc", false, false, false},
        {"12 ", false, false, false},
        {" ", false, false, false},
    };
    for (const Case& c : cases) {
        // The 7 is a marker that no accepted row relies on: after a refusal it must still be
        // there, which shows that a failed read leaves the caller's variable alone.
        int i = 7;
        double d = 7;
        float f = 7;
        EXPECT_EQ(frame::read_int(c.text, &i), c.is_int) << c.text;
        EXPECT_EQ(frame::read_double(c.text, &d), c.is_double) << c.text;
        EXPECT_EQ(frame::read_float(c.text, &f), c.is_float) << c.text;
        if (!c.is_int) {
            EXPECT_EQ(i, 7) << c.text;
        }
        if (!c.is_double) {
            EXPECT_EQ(d, 7) << c.text;
        }
    }
    int i = 0;
    // A null text is refused like a bad number, not dereferenced.
    EXPECT_FALSE(frame::read_int(nullptr, &i));
    ASSERT_TRUE(frame::read_int("-17", &i));
    EXPECT_EQ(i, -17);
}

}  // namespace
