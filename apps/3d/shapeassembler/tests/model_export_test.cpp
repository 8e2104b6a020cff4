// Solid bands, caps, point strings and object colours of exported models.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "shapeassembler/model_export.h"

namespace {

using namespace shapeassembler;

// Checks the triangles, face texts and colour codes that stacked contours and wavelengths are
// turned into. The helpers make square contours and split vertex text back into faces, so the
// solid tests can compare vertex counts per face instead of long strings. Bands are tested by
// themselves first and then inside the text of the members, whose pieces are joined in member
// order to make one solid. The later tests compare point strings, header lines and colour codes
// with literal values.
Contour square(float z, float size = 4) {
    return {{0, 0, z}, {size, 0, z}, {size, size, z}, {0, size, z}};
}

// Exact comparison is enough, because a band has to reuse the contours' own points and not compute
// new ones near them.
bool on_contour(const Point3& p, const Contour& c) {
    return std::find(c.begin(), c.end(), p) != c.end();
}

// The faces of a text: vertex counts of each run closed by flag 0.
std::vector<int> faces_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<int> faces;
    int run = 0;
    for (std::string word; in >> word;) {
        EXPECT_EQ(word, "vert");
        // Reading on after a foreign word would take its fields for coordinates and a flag.
        if (word != "vert") break;
        float x, y, z;
        int flag;
        in >> x >> y >> z >> flag;
        ++run;
        if (flag == 0) {
            faces.push_back(run);
            run = 0;
        }
    }
    // A run still open here means that the last face lacks its closing flag 0.
    EXPECT_EQ(run, 0);
    return faces;
}

TEST(ModelExport, TwoSquaresGiveCapsAndEightBandTriangles) {
    const Contour a = square(0), b = square(1);
    const std::vector<Triangle> band = band_triangles(b, a);
    ASSERT_EQ(band.size(), 8u);
    int walk = 0;
    for (const Triangle& t : band) {
        for (const Point3& p : t) EXPECT_TRUE(on_contour(p, a) || on_contour(p, b));
        // Every triangle touches both squares.
        const int on_b = int(on_contour(t[0], b)) + on_contour(t[1], b) + on_contour(t[2], b);
        EXPECT_TRUE(on_b == 1 || on_b == 2);
        // The squares differ in z, so a vertex lies on one of them alone. Four of the eight
        // triangles must end on b, as many as b has corners.
        if (on_contour(t[2], b)) ++walk;
    }
    EXPECT_EQ(walk, 4);

    const std::vector<Contour> members{a, b};
    // Member 0 writes the start cap and the band, member 1 the end cap, so the order of joining
    // matters.
    const std::string solid = solid_member_text(members, 0) + solid_member_text(members, 1);
    std::vector<int> expected{4};
    expected.insert(expected.end(), 8, 3);
    expected.push_back(4);
    EXPECT_EQ(faces_of(solid), expected);
}

// A member whose polygon is gone gets no band; one member gives two caps.
TEST(ModelExport, CapsWithoutBands) {
    const std::vector<Contour> one{square(2)};
    const std::string solid = solid_member_text(one, 0);
    EXPECT_EQ(faces_of(solid), (std::vector<int>{4, 4}));
    // Both caps of a lone member are the same text, so its halves must match.
    EXPECT_EQ(solid.substr(0, solid.size() / 2), solid.substr(solid.size() / 2));

    // The empty contour parts the two squares: no band crosses it, and two caps of four vertices
    // are all that is left.
    const std::vector<Contour> gap{square(0), {}, square(2)};
    std::string text;
    for (size_t k = 0; k < gap.size(); ++k) text += solid_member_text(gap, k);
    EXPECT_EQ(faces_of(text), (std::vector<int>{4, 4}));
}

// The polygon with more points walks; the band still closes round both.
TEST(ModelExport, UnequalContoursFanRoundTheSmallerOne) {
    Contour octagon;
    for (int k = 0; k < 8; ++k) {
        // The points are the corners and side midpoints of a square from 2 to 6, eight points in
        // order round it.
        const float x[8] = {2, 4, 6, 6, 6, 4, 2, 2}, y[8] = {2, 2, 2, 4, 6, 6, 6, 4};
        octagon.push_back({x[k], y[k], 1});
    }
    const Contour small = {{3, 3, 0}, {5, 3, 0}, {5, 5, 0}, {3, 5, 0}};
    const std::vector<Triangle> band = band_triangles(octagon, small);
    // Each octagon point is used as a walk vertex once, each square point
    // reached once: 8 + 4 triangles.
    EXPECT_EQ(band.size(), 12u);
    for (const Triangle& t : band)
        for (const Point3& p : t) EXPECT_TRUE(on_contour(p, octagon) || on_contour(p, small));
    const std::vector<Contour> members{small, octagon};
    // Member 0 gives its cap and the twelve band triangles, 13 faces; the end cap comes with
    // member 1.
    EXPECT_EQ(faces_of(solid_member_text(members, 0)).size(), 13u);
}

TEST(ModelExport, PointStringsRepeatTheFirstPoint) {
    const Contour triangle{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // Three corners give four lines: the last goes on counting to 3 but carries the coordinates of
    // point 0.
    EXPECT_EQ(points_member_text(triangle),
              "point 0 1.000000 2.000000 3.000000 0 0\n"
              "point 1 4.000000 5.000000 6.000000 0 0\n"
              "point 2 7.000000 8.000000 9.000000 0 0\n"
              "point 3 1.000000 2.000000 3.000000 0 0\n");
    EXPECT_EQ(model_object_line(12, 2), "object 12 2 1 1\n");
    // With position 0, rfind can match at the start alone, so this compares the opening lines and
    // ignores what follows them.
    EXPECT_EQ(model_header({1, 2, 3}).rfind("#MODEL_FILE\ndimension 1.000000 2.000000 3.000000\n"
                                            "center 1.000000 2.000000 3.000000\n",
                                            0),
              0u);
}

TEST(ModelExport, ColourCodes) {
    const int none[5] = {};
    // Without wave colours the number decides: 11 % 11 + 1 is 1 and 12 % 11 + 1 is 2.
    EXPECT_EQ(object_colour(false, none, 0, 11), 1);
    EXPECT_EQ(object_colour(false, none, 0, 12), 2);
    struct Case {
        std::vector<float> waves;
        std::vector<int> codes;
    } cases[] = {
        {{525, 617}, {2, 1}},
        {{450, 617}, {4, 1}},
        {{617, 450}, {1, 4}},
        {{450, 525, 617}, {4, 2, 1}},
        {{617, 525, 450}, {1, 2, 4}},
        {{480}, {4}},
        {{550}, {2}},
        {{650}, {1}},
        {{1, 2}, {1, 2, 4}},
        {{600, 650}, {2, 1}},
        {{450, 480}, {4, 2}},
    };
    for (const Case& c : cases) {
        int codes[5];
        wave_color_codes_from_waves(c.waves.data(), int(c.waves.size()), codes);
        // Runs over the expected codes, not the waves: the case {1, 2} lists three codes for two
        // waves and so checks a slot past them.
        for (size_t w = 0; w < c.codes.size(); ++w) EXPECT_EQ(codes[w], c.codes[w]) << w;
        EXPECT_EQ(object_colour(true, codes, 1, 7), codes[1]);
    }
    // Codes 1 and 6 are taken, so the zeros in slots 1 and 2 get others. Slot 4 lies past the
    // count of four and keeps its 0.
    int window_codes[5] = {1, 0, 0, 6, 0};
    fill_free_colour_codes(4, window_codes);
    EXPECT_EQ(window_codes[1], 3);
    EXPECT_EQ(window_codes[2], 5);
    EXPECT_EQ(window_codes[4], 0);
}

}  // namespace
