#pragma once
// Small image files for the post-processing tests: header only, with the
// sizes, wavelengths, pixel sizes and titles a test needs.

#include <string>
#include <vector>

namespace pp_test {

struct ImageSpec {
    int nx = 64, ny = 64, nz = 1, nt = 1, np = 1;
    std::vector<float> wavelengths = {525};
    float dx = 0.1f, dz = 0.2f;
    int lens = 10612;
    std::vector<std::string> titles;
};

// Writes the image file; false (with a test failure) when it cannot.
bool write_image(const std::string& path, const ImageSpec& spec);

// Runs `body` in a forked child and returns what it printed on the pipe:
// for state that a process reads only once.
std::string in_child(std::string (*body)(void*), void* data);

}  // namespace pp_test
