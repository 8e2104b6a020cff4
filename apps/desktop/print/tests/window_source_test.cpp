// Graphics objects of the window's list as the page takes them: Z values
// that are not section numbers and text-set fields past the adding side's
// limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "window_source.hpp"

namespace {

// An object of `bytes` in zeroed, suitably aligned memory.
struct Object {
    explicit Object(size_t bytes, int kind) : storage((bytes + 7) / 8, 0) {
        object()->kind = int16_t(kind);
        object()->shown = 1;
    }
    GraphicsObject* object() { return reinterpret_cast<GraphicsObject*>(storage.data()); }
    template <typename Part>
    Part* part() {
        return imwin::graphics_part<Part>(object());
    }
    std::vector<uint64_t> storage;
};

TEST(PrintGraphics, ZThatIsNoSectionNumberMatchesNoSection) {
    struct Case {
        float z;
        int expected;
    };
    const std::vector<Case> cases = {
        {7.0f, 7},
        {7.9f, 7},
        {-1.0f, -1},
        {-5.0f, -1},  // any negative: every section
        {std::nanf(""), psprint::kNoSection},
        {3e9f, psprint::kNoSection},
        {INFINITY, psprint::kNoSection},
        {-INFINITY, -1},
    };
    for (const Case& c : cases) {
        Object box(sizeof(GraphicsObject) + sizeof(GraphicsBoxPart), IW_GR_BOX);
        box.part<GraphicsBoxPart>()->z = c.z;
        EXPECT_EQ(psprint::graphic_of(*box.object()).z, c.expected) << c.z;

        // A path takes its first point's Z.
        Object path(sizeof(GraphicsObject) + sizeof(GraphicsPathPart) + 12, IW_GR_POLYLINE);
        path.part<GraphicsPathPart>()->pointCount = 1;
        path.part<GraphicsPathPart>()->data[2] = c.z;
        EXPECT_EQ(psprint::graphic_of(*path.object()).z, c.expected) << c.z;
    }
}

TEST(PrintGraphics, TextsStayInsideTheirObject) {
    // A text without its terminator is cut at the longest text an object holds.
    Object text(sizeof(GraphicsObject) + sizeof(GraphicsStringPart) + IW_GR_MAX_TEXT + 64,
                IW_GR_STRING);
    std::memset(text.part<GraphicsStringPart>()->chars, 'a', IW_GR_MAX_TEXT + 64);
    EXPECT_EQ(psprint::graphic_of(*text.object()).text.size(), size_t(IW_GR_MAX_TEXT));

    // A text set: two slots of 4 bytes, the first filled to its end.
    const size_t slot = 4, n = 2;
    struct Case {
        int count, slotSize;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {2, 4, {"abcd", "xy"}}, {-3, 4, {}}, {2, 0, {}}, {2, -4, {}}, {2, (1 << 20) + 4, {}},
    };
    for (const Case& c : cases) {
        Object set(sizeof(GraphicsObject) + sizeof(GraphicsStringSetPart) + n * (16 + slot),
                   IW_GR_STRING_SET);
        auto* p = set.part<GraphicsStringSetPart>();
        std::memcpy(p->data, "abcdxy", 6);
        p->stringCount = c.count;
        p->slotSize = c.slotSize;
        p->userValue = 3;
        const psprint::Graphic g = psprint::graphic_of(*set.object());
        EXPECT_EQ(g.texts, c.texts) << c.count << " " << c.slotSize;
        EXPECT_EQ(g.text_colours.size(), c.texts.size());
        EXPECT_EQ(g.points.size(), 3 * c.texts.size());
        EXPECT_EQ(g.font_size, 3);
    }
}

}  // namespace
