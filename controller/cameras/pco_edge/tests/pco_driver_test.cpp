// The pco.edge driver through the camera layer on the simulated camera:
// opening, images end to end, exposure methods and timing, triggers and
// grab sequences, and the settings the camera keeps.

#include <cmath>

#include "pco_fixture.hpp"

namespace {

using pco_test::PcoCamera;
using pco_test::sim_pixel;

TEST_F(PcoCamera, OpensAndReadsACentredImageOfTheSensor) {
    open();
    ASSERT_EQ(LVCamDrvConfig(1, &frame_, 2048, 2048, 0, 0, 1, 1, 0, 0.01f), 0);
    std::vector<std::uint16_t> image = shoot();
    const long k = last_frame();
    ASSERT_GT(k, 0);
    // The centred ROI begins at sensor column 256, row 56.
    for (int r = 0; r < 2048; r += 7)
        for (int c = 0; c < 2048; c += 5)
            ASSERT_EQ(image[static_cast<size_t>(r) * 2048 + c],
                      sim_pixel(256 + c, 56 + r, k, false))
                << c << "," << r;
}

}  // namespace
