// Per-thread scratch reused by the solver and the Jacobian.
#pragma once

#include <cstddef>
#include <vector>

namespace ct_numerics {

// The calling thread's scratch, grown to at least `count` doubles. The
// reference stays valid until the next call on this thread.
std::vector<double>& threadScratch(std::size_t count);
void releaseThreadScratch();

}  // namespace ct_numerics
