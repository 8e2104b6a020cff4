// The processing region and its rules.
#include "loccommon/region.hpp"

#include <algorithm>

namespace loccommon {

void widenDraggedRectangle(int* r, int nx, int ny, int minimum) {
    if (r[2] - r[0] <= minimum - 2) {
        r[0] = std::max(std::min(r[0], nx - minimum), 0);
        r[2] = r[0] + minimum - 1;
    }
    if (r[3] - r[1] <= minimum - 2) {
        r[1] = std::max(std::min(r[1], ny - minimum), 0);
        r[3] = r[1] + minimum - 1;
    }
}

void regionFromRectangle(Region& g, const int* r) {
    g.x0 = r[0];
    g.y0 = r[1];
    g.width = r[2] - r[0] + 1;
    g.height = r[3] - r[1] + 1;
}

void resetRegion(Region& g, bool input, int nx, int ny, int nz, int nt) {
    if (input) {
        g.x0 = g.y0 = 0;
        g.width = nx;
        g.height = ny;
        g.z0 = 0;
        g.z1 = nz - 1;
        g.zExtent = nz;
        g.t0 = 0;
        g.t1 = nt - 1;
    } else {
        g.x0 = g.y0 = g.width = g.height = 0;
        g.z0 = g.z1 = g.zExtent = 0;
        g.t0 = g.t1 = 0;
    }
    g.tIncrement = 1;
}

void clampRegion(Region& g) {
    if (g.x0 + g.width > g.nx) g.width = g.nx - g.x0;
    if (g.y0 + g.height > g.ny) g.height = g.ny - g.y0;
    if (g.z0 + g.zExtent > g.nz) g.zExtent = g.nz - g.z0;
}

void regionRectangle(const Region& g, int* r) {
    r[0] = g.x0;
    r[1] = g.y0;
    r[2] = g.x0 + g.width - 1;
    r[3] = g.y0 + g.height - 1;
}

}  // namespace loccommon
