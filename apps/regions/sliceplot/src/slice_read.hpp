#pragma once
// Reading a profile from an open image stream: only the pixels of the path,
// in place in a window's resident section, else one run of columns per path
// row.
#include <span>
#include <vector>

#include "slice_core.hpp"

namespace sliceplot {

// The samples of `path` in section (z, w, t, p) of `stream` (conversion to
// floats on). False when positioning or a read fails.
bool ReadPathSamples(int stream, int z, int w, int t, int p, std::span<const PathPoint> path,
                     std::vector<float>& samples);

}  // namespace sliceplot
