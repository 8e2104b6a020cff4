// The model view's movie steps, without X: the time point's pace and the
// spin of the object matrix.
#include <gtest/gtest.h>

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

}  // namespace
