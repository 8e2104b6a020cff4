#pragma once
// The source file a test was compiled from, as an absolute path, to find
// fixtures beside it. A compiler cache can turn __FILE__ into a path relative
// to the build folder; that is resolved against the build folder here.

#include <string>

namespace ct_test {

std::string source_path(const char* file);

// The folder of `file` (as `source_path`), with a trailing '/'.
std::string source_dir(const char* file);

}  // namespace ct_test
