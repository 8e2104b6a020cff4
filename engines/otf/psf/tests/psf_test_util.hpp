#pragma once
// Small volumes and captured console text for the PSF routine tests.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "otf/psf.hpp"

namespace psf_test {

// A zeroed PSF volume of the sizes a selected region gives.
struct Volume {
    otf::PsfSizes s;
    std::vector<double> v;
    Volume(int nxs, int ny0, int nz0)
        : s(otf::PsfSizes::from_region(nxs, ny0, nz0)), v(size_t(s.voxels()), 0.0) {}
    double& at(int x, int y, int z) { return v[size_t(s.index(x, y, z))]; }
    double* data() { return v.data(); }
    // Fills the selected region with f(x, y, z) (1-based voxels).
    template <class F>
    void fill(F f) {
        for (int z = 1; z <= s.nz0; ++z)
            for (int y = 1; y <= s.ny0; ++y)
                for (int x = 1; x <= s.nxs; ++x) at(x, y, z) = f(x, y, z);
    }
    // A Gaussian bead of peak `height` at (cx, cy, cz), sigma in voxels, on `base`.
    void gaussian(double cx, double cy, double cz, double sigma, double height, double base = 0) {
        fill([&](int x, int y, int z) {
            double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
            return base + height * std::exp(-r2 / (2 * sigma * sigma));
        });
    }
};

// Console text written to a stream during a test.
class Capture {
  public:
    Capture() : file_(open_memstream(&buffer_, &size_)) {}
    ~Capture() {
        if (file_) std::fclose(file_);
        std::free(buffer_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

  private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

}  // namespace psf_test
