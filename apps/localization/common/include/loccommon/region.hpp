// The processing region of a localization front end: pixels and frames,
// zero-based, with the image's sizes as limits.
#pragma once

namespace loccommon {

struct Region {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    int z0 = 0, z1 = 0, zExtent = 1;
    int t0 = 0, t1 = 0, tIncrement = 1;
    int nx = 0, ny = 0, nz = 0;  // image sizes
};

// The smallest box a drag gives, in pixels.
constexpr int kMinimumRegion = 64;

// Widens a dragged rectangle (x0, y0, x1, y1, inclusive) narrower than the
// minimum to the minimum, kept inside the image and never starting below 0.
void widenDraggedRectangle(int* rect, int nx, int ny, int minimum = kMinimumRegion);
// Takes the (widened) rectangle as the region.
void regionFromRectangle(Region& region, const int* rect);
// The whole image: with an input its sizes and frames, otherwise zeros.
void resetRegion(Region& region, bool input, int nx, int ny, int nz, int nt);
// Limits width, height and Z extent to the image.
void clampRegion(Region& region);
// The region's box as (x0, y0, x1, y1).
void regionRectangle(const Region& region, int* rect);

}  // namespace loccommon
