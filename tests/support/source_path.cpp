/*
 * Turns a compile-time file name into a normalized path, taking relative names from CT_BUILD_ROOT,
 * and derives its folder with a trailing slash.
 */
#include "ct_test/source_path.hpp"

#include <filesystem>

namespace ct_test {

std::string source_path(const char* file) {
    std::filesystem::path path(file);
    if (path.is_relative()) path = std::filesystem::path(CT_BUILD_ROOT) / path;
    return path.lexically_normal().string();
}

std::string source_dir(const char* file) {
    return std::filesystem::path(source_path(file)).parent_path().string() + "/";
}

}  // namespace ct_test
