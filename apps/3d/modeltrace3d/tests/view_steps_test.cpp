// The model view's movie steps and the display dialogs' values, without X:
// the time point's pace, the spin of the object matrix, light and material
// values and the object type menu.
#include <gtest/gtest.h>

#include "display_settings.hpp"
#include "movie_step.hpp"

namespace {

using namespace modeltrace3d;

TEST(MovieStep, TimeAdvancesOnceTheSummedSpeedPasses90) {
    const struct {
        int speed;
        int steps;
        int advances;  // in that many steps
        int first;     // the step of the first advance
    } cases[] = {
        {100, 10, 10, 1}, {91, 10, 10, 1}, {90, 10, 5, 2}, {1, 182, 2, 91}, {0, 500, 0, 0}};
    for (const auto& c : cases) {
        int sum = 0, advances = 0, first = 0;
        for (int step = 1; step <= c.steps; ++step)
            if (movie_time_step(sum, c.speed)) {
                ++advances;
                if (!first) first = step;
            }
        EXPECT_EQ(advances, c.advances) << c.speed;
        EXPECT_EQ(first, c.first) << c.speed;
    }
    EXPECT_EQ(movie_next_time(0, 3), 1);
    EXPECT_EQ(movie_next_time(2, 3), 0);
    EXPECT_EQ(movie_next_time(0, 1), 0);
}

TEST(MovieStep, SpinTurnsOnTheViewersSideAboutEachAxis) {
    // 90 degrees about each axis takes one unit vector to the next.
    const struct {
        int axis;
        int from, to;  // axis taken to axis
    } cases[] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    for (const auto& c : cases) {
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        movie_spin(m, c.axis, 90);
        // Column `from` is the image of that unit vector.
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(m[c.from * 4 + row], row == c.to ? 1.0f : 0.0f, 1e-6f)
                << c.axis << " " << row;
    }
    // The spin is applied after the matrix's own turn: R * M.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    movie_spin(m, 0, 90);                    // y -> z
    movie_spin(m, 1, 90);                    // then z -> x
    EXPECT_NEAR(m[1 * 4 + 0], 1.0f, 1e-6f);  // y ends on x
    // Eighteen movie steps at spin speed 50 (5 degrees each) make a quarter turn.
    float s[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 18; ++k) movie_spin(s, 2, 50 * 0.1f);
    EXPECT_NEAR(s[0 * 4 + 1], 1.0f, 1e-5f);
}

TEST(DisplayValues, LightMaterialAndTransparencyFromTheSliders) {
    float v[4];
    light_direction(10, 0, v);
    EXPECT_EQ(v[0], -1.0f);
    EXPECT_EQ(v[1], 1.0f);
    EXPECT_EQ(v[2], 1.0f);
    EXPECT_EQ(v[3], 0.0f);
    light_direction(5, 5, v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
    specular_for(128, v);
    for (float c : v) EXPECT_EQ(c, 1.0f);
    specular_for(0, v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[3], 1.0f);
    grey(8, 10, v);
    EXPECT_FLOAT_EQ(v[1], 0.8f);
    // The transparency slider keeps its maximum at the left end.
    EXPECT_EQ(alpha_for(100), 1.0f);
    EXPECT_EQ(alpha_for(0), 0.0f);
}

TEST(DisplayValues, TheTypeMenuSwapsOnlyLinesTubesAndPolygons) {
    const struct {
        int kind, shown;  // 0 "Solid", 1 "Wireframe"
        int solid, wireframe;
    } cases[] = {{1, 1, 2, 1}, {2, 0, 2, 1}, {3, 1, 4, 3},
                 {4, 0, 4, 3}, {5, 1, 5, 5}, {0, 1, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(style_for_kind(c.kind), c.shown) << c.kind;
        EXPECT_EQ(kind_for_style(c.kind, 0), c.solid) << c.kind;
        EXPECT_EQ(kind_for_style(c.kind, 1), c.wireframe) << c.kind;
    }
}

}  // namespace
