#pragma once
// Internals of the camera measurement routines, shared with their tests.

namespace lvcam {

// The number of leading points of a noise series that the gain fit uses:
// the first index k from 2 to count - 1 at which noise2[k - 1] x 1.02
// exceeds noise2[k] (the noise stops rising), else all of them.
int fit_point_count(const double* noise2, int count);

}  // namespace lvcam
