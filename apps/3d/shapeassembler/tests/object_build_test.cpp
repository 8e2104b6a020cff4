// Joining section polygons into 3D objects, on discs drawn as pixel lists.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shapeassembler/object_build.h"

using namespace shapeassembler;

namespace {

constexpr int kNx = 64;

std::vector<int> disc(double cx, double cy, double r) {
    std::vector<int> out;
    for (int y = 0; y < kNx; ++y)
        for (int x = 0; x < kNx; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) out.push_back(y * kNx + x);
    return out;
}

SectionPolygons section(int z, std::vector<std::vector<int>> polys) {
    return SectionPolygons{z, z, std::move(polys)};
}

TEST(ObjectBuild, OverlapCountsSharedPixels) {
    EXPECT_EQ(polygon_overlap({1, 3, 5, 7}, {2, 3, 4, 7, 9}), 2);
    EXPECT_EQ(polygon_overlap({}, {1}), 0);
    EXPECT_EQ(polygon_overlap(disc(20, 20, 5), disc(20, 20, 5)), int(disc(20, 20, 5).size()));
}

struct Case {
    const char* name;
    std::vector<SectionPolygons> sections;
    int gap;
    std::vector<std::vector<int>> members;  // per object, the Z of each member
};

TEST(ObjectBuild, JoinsOverlappingPolygonsOfNearbySections) {
    const auto a = disc(16, 16, 6), b = disc(44, 40, 7), a2 = disc(17, 16, 6);
    // b shifted so that it shares at most 5 % of its pixels, and a bit more.
    const auto far = disc(16 + 11.2, 16, 6), near = disc(16 + 10, 16, 6);
    std::vector<Case> cases;
    {
        Case c{"two discs on five sections", {}, 1, {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}};
        for (int z = 1; z <= 5; ++z) c.sections.push_back(section(z, {z % 2 ? a : a2, b}));
        cases.push_back(c);
    }
    cases.push_back({"gap of one section, gap 1",
                     {section(1, {a}), section(2, {a}), section(4, {a}), section(5, {a})},
                     1,
                     {{1, 2}, {4, 5}}});
    cases.push_back({"gap of one section, gap 2",
                     {section(1, {a}), section(2, {a}), section(4, {a}), section(5, {a})},
                     2,
                     {{1, 2, 4, 5}}});
    cases.push_back({"Z increment 2, gap 1",
                     {section(0, {a}), section(2, {a}), section(4, {a})},
                     1,
                     {{0}, {2}, {4}}});
    cases.push_back(
        {"small overlap starts a new object", {section(1, {a}), section(2, {far})}, 1, {{1}, {2}}});
    cases.push_back({"larger overlap joins", {section(1, {a}), section(2, {near})}, 1, {{1, 2}}});
    // Two polygons over one object: the one it overlaps most joins.
    cases.push_back(
        {"the larger of two overlaps joins",
         {section(1, {disc(30, 30, 8)}), section(2, {disc(24, 30, 6), disc(33, 30, 6)})},
         1,
         {{1, 2}, {2}}});
    for (const Case& c : cases) {
        std::vector<BuiltObject> objects;
        ASSERT_TRUE(build_objects(c.sections, c.gap, objects)) << c.name;
        ASSERT_EQ(objects.size(), c.members.size()) << c.name;
        for (size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(objects[i].number, int(i) + 1) << c.name;
            std::vector<int> zs;
            for (const ObjectMember& m : objects[i].members) zs.push_back(m.z);
            EXPECT_EQ(zs, c.members[i]) << c.name << " object " << i + 1;
        }
    }
    // Check the fixture: "far" shares no more than 5 %, "near" more.
    EXPECT_LE(polygon_overlap(a, far), 0.05 * double(far.size()));
    EXPECT_GT(polygon_overlap(a, near), 0.05 * double(near.size()));
}

TEST(ObjectBuild, SecondPolygonKeepsItsOwnNumberAndPosition) {
    const auto big = disc(30, 30, 8);
    std::vector<SectionPolygons> s = {section(1, {big}),
                                      section(2, {disc(24, 30, 6), disc(33, 30, 6)})};
    std::vector<BuiltObject> objects;
    ASSERT_TRUE(build_objects(s, 1, objects));
    ASSERT_EQ(objects.size(), 2u);
    // The right disc overlaps the object more and joins; the left starts object 2.
    EXPECT_EQ(objects[0].members.back().polygon, 2);
    EXPECT_EQ(objects[1].members[0].polygon, 1);
}

TEST(ObjectBuild, InterruptStopsBeforeTheNextSection) {
    const auto a = disc(16, 16, 6);
    std::vector<SectionPolygons> s;
    for (int z = 0; z < 6; ++z) s.push_back(section(z, {a}));
    int asked = 0;
    std::vector<int> worked;
    std::vector<BuiltObject> objects;
    EXPECT_FALSE(build_objects(
        s, 1, objects, [&] { return ++asked > 3; }, [&](int z) { worked.push_back(z); }));
    EXPECT_EQ(worked, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].members.size(), 3u);
}

}  // namespace

namespace {

using namespace shapeassembler;

// Moving polygon 1 of section 7 from object 3 to object 5, which already
// has a member in that section, replaces that member.
TEST(ObjectEdit, MovesAMemberBetweenObjects) {
    std::vector<BuiltObject> objects{{3, {{0, 6, 1}, {1, 7, 1}}},
                                     {5, {{0, 6, 2}, {1, 7, 2}, {2, 8, 1}}}};
    EXPECT_EQ(remove_member(objects, 7, 1), 3);
    EXPECT_EQ(remove_member(objects, 7, 1), 0);
    ASSERT_TRUE(put_member(objects, 5, {1, 7, 1}));
    EXPECT_FALSE(put_member(objects, 9, {1, 7, 1}));
    ASSERT_EQ(objects[0].members.size(), 1u);
    ASSERT_EQ(objects[1].members.size(), 3u);
    EXPECT_EQ(objects[1].members[1].section, 7);
    EXPECT_EQ(objects[1].members[1].polygon, 1);
    // A member of a new section goes into section order.
    ASSERT_TRUE(put_member(objects, 3, {2, 8, 2}));
    ASSERT_TRUE(put_member(objects, 3, {0, 5, 4}));
    EXPECT_EQ(objects[0].members.front().section, 5);
    EXPECT_EQ(objects[0].members.back().section, 8);
}

}  // namespace
