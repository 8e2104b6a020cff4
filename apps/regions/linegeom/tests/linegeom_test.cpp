// Line frames and section grids against hand-worked frames and a numpy
// construction of the same grid.
#include <gtest/gtest.h>

#include "linegeom/linegeom.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace {

// A tolerance of 0 demands exact equality, which suits axes that are set from constants or divided
// by a length of exactly 1.
void expect_vec(const float* got, float x, float y, float z, float tol = 1e-6f) {
    EXPECT_NEAR(got[0], x, tol);
    EXPECT_NEAR(got[1], y, tol);
    EXPECT_NEAR(got[2], z, tol);
}

TEST(LineFrame, SegmentAlongZ) {
    // The segment has length 1 along z, so w comes out exactly (0, 0, 1). Its x component is zero,
    // which selects u = (1, 0, 0), and u x w then gives v = (0, -1, 0).
    const float start[3] = {10, 20, 4}, end[3] = {10, 20, 5};
    set_line_frame(start, end);
    LineFrame f = line_frame_current();
    expect_vec(f.origin, 10, 20, 5, 0);
    expect_vec(f.w, 0, 0, 1, 0);
    expect_vec(f.u, 1, 0, 0, 0);
    expect_vec(f.v, 0, -1, 0, 0);

    float p[3];
    frame_point_from_angles(p, 7, 90, 0);
    expect_vec(p, 17, 20, 5, 1e-4f);
    // Azimuth turns from u towards v, and v points along -y here, so 90 degrees moves y from 20
    // down to 13.
    frame_point_from_angles(p, 7, 90, 90);
    expect_vec(p, 10, 13, 5, 1e-4f);
    // The conversion factor lies a little below pi/180: cos of a 90 degree
    // polar angle is about 1.4e-6, so z moves by r times that.
    frame_point_from_angles(p, 1000, 90, 0);
    double dz = double(p[2]) - 5.0;
    // Both bounds matter: the expected shift is about 0.0014 at r = 1000, and a factor rounded
    // closer to pi/180 would fall below the lower one.
    EXPECT_GT(dz, 1000 * 1.2e-6);
    EXPECT_LT(dz, 1000 * 1.6e-6);
    // At polar angle 0 the sine is 0, so the azimuth of 45 has no effect and z becomes 5 + 3 = 8.
    frame_point_from_angles(p, 3, 0, 45);  // along w
    expect_vec(p, 10, 20, 8, 1e-5f);
}

TEST(LineFrame, AxesByDirection) {
    struct Case {
        float d[3];
        float u[3];
    } cases[] = {
        {{0, 3, 4}, {1, 0, 0}},  // w.x = 0
        {{3, 0, 4}, {0, 1, 0}},  // w.y = 0
        {{3, 4, 0}, {0, 0, 1}},  // in the xy plane
    };
    const float origin[3] = {0, 0, 0};
    for (const Case& c : cases) {
        set_line_frame(origin, c.d);
        LineFrame f = line_frame_current();
        expect_vec(f.u, c.u[0], c.u[1], c.u[2], 0);
    }
    // The slanted axis: perpendicular to w, unit length, (1, 1, k) / s.
    const float d[3] = {1, 2, 3};
    set_line_frame(origin, d);
    LineFrame f = line_frame_current();
    // For d = (1, 2, 3) the ratio k is -(1 + 2) / 3 = -1 and s is sqrt(3), so u is about (0.577,
    // 0.577, -0.577). Using the stored w keeps the comparison on the same rounded values.
    float k = -(f.w[0] + f.w[1]) / f.w[2], s = std::sqrt(k * k + 2);
    expect_vec(f.u, 1 / s, 1 / s, k / s);
    EXPECT_NEAR(f.u[0] * f.w[0] + f.u[1] * f.w[1] + f.u[2] * f.w[2], 0, 1e-6);
    EXPECT_NEAR(f.v[0] * f.w[0] + f.v[1] * f.w[1] + f.v[2] * f.w[2], 0, 1e-6);
    EXPECT_NEAR(f.v[0] * f.u[0] + f.v[1] * f.u[1] + f.v[2] * f.u[2], 0, 1e-6);

    float out[3];
    // The raw product is (0, 0, 10), so this checks the scaling to unit length as well as the
    // sign. The output is the middle argument.
    const float a[3] = {2, 0, 0}, b[3] = {0, 5, 0};
    EXPECT_EQ(cross_unit(a, out, b), 1);
    expect_vec(out, 0, 0, 1, 0);
}

TEST(SectionGrid, EqualsNumpyConstruction) {
    ct_test::WorkDir dir("lg");
    struct Case {
        float centre[3], direction[3];
        int nx, ny;
        float step;
    } cases[] = {
        {{1, 2, 3}, {0, 0, 2}, 4, 3, 0.5f},            // along z
        {{0, 0, 0}, {1, 1, 0}, 5, 5, 1.0f},            // w.z = 0
        {{5, -1, 2}, {0.3f, 0.4f, 0.5f}, 3, 4, 2.0f},  // slanted
        {{0, 0, 0}, {2, 0, 1}, 2, 2, 1.5f},            // w.y = 0
    };
    // The four cases reach each of the four ways plane_sample_grid picks u. In the first, u = (1,
    // 0, 0) and v = (0, -1, 0), and the offsets start at -2 and -1 steps of 0.5, so the first
    // point is (0, 2.5, 3).
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        std::vector<float> got(size_t(c.nx * c.ny * 3));
        EXPECT_EQ(plane_sample_grid(c.centre, c.direction, c.nx, c.ny, got.data(), c.step), 1);
        std::ostringstream py;
        // The script repeats the zero tests in the grid's own order, z before x before y, because
        // another order could choose different axes. The direction passes through float32 so that
        // both sides start from the same rounded numbers, and the rest is done in double. mgrid
        // puts j first, so ravel gives rows of points with x, y, z innermost, the layout of the
        // output buffer.
        py << "import numpy as np\n"
           << "c=np.array([" << c.centre[0] << "," << c.centre[1] << "," << c.centre[2]
           << "]); d=np.array([" << c.direction[0] << "," << c.direction[1] << "," << c.direction[2]
           << "],np.float32).astype(float)\n"
           << "w=d/np.linalg.norm(d)\n"
           << "if w[2]==0: u=np.array([0,0,1.])\n"
           << "elif w[0]==0: u=np.array([1,0,0.])\n"
           << "elif w[1]==0: u=np.array([0,1,0.])\n"
           << "else:\n k=-(w[0]+w[1])/w[2]; s=np.sqrt(k*k+2); u=np.array([1/s,1/s,k/s])\n"
           << "v=np.cross(u,w); v/=np.linalg.norm(v)\n"
           << "nx,ny,st=" << c.nx << "," << c.ny << "," << c.step << "\n"
           << "j,i=np.mgrid[0:ny,0:nx]\n"
           << "g=c+((i-nx//2)*st)[...,None]*u+((j-ny//2)*st)[...,None]*v\n"
           << "open('" << dir.path()
           << "/ref.txt','w').write(' '.join(repr(float(a)) for a in "
              "g.ravel()))\n";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before Python opens it.
        std::ofstream(dir.path() + "/ref.py") << py.str();
        ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", dir.path() + "/ref.py"},
                                       dir.path() + "/py.log"),
                  0);
        std::ifstream in(dir.path() + "/ref.txt");
        std::vector<double> ref;
        for (double v; in >> v;) ref.push_back(v);
        // The lengths must agree before the loop indexes ref with positions from got, so a
        // mismatch ends the test here.
        ASSERT_EQ(ref.size(), got.size()) << "case " << n;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], ref[i], 1e-5) << "case " << n;
    }
}

}  // namespace
