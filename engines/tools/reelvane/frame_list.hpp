#pragma once
// The movie maker's list of JPEG frames: one file name a line; empty lines
// and lines beginning with "#" are skipped, trailing white space is cut.

#include <cstdio>
#include <string>
#include <vector>

namespace reelvane {

// The frame names of the open list, lines read with at most 1024
// characters each.
std::vector<std::string> readFrameList(std::FILE* list);

}  // namespace reelvane
