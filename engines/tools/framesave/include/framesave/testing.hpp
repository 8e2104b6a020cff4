#pragma once
// Test seam of the frame writers: the next `count` working-buffer
// allocations fail.
namespace framesave {
void failAllocations(int count);
}
