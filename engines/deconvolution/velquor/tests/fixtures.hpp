#pragma once
// Small generated inputs for velquor: image stacks and a Gaussian OTF, and
// the program run as a child.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velquor_test {

struct ImageSpec {
    int nx = 32, ny = 32, nz = 8, nw = 1, nt = 1;
    int mode = 6;  // stored pixel mode
    std::vector<float> waves = {528};
    float dx = 0.1f, dy = 0.1f, dz = 0.2f;
    // Value at (x, y, z, w, t); a blob with a background by default.
    std::function<float(int, int, int, int, int)> value;
};

// Writes the image (sequence ZWT); fails the current test on error.
void write_image(const std::string& path, const ImageSpec& spec);

// Writes a mode-2 OTF of a Gaussian, one section per wavelength.
void write_otf(const std::string& path, const std::vector<float>& waves, int nkz = 32,
               int nkr = 64);

// Reads every section of wavelength w, time t of an image as floats (in Z
// order, X fastest).
std::vector<float> read_channel(const std::string& path, int w, int t);

// The raw bytes of a file.
std::string file_bytes(const std::string& path);

// Overwrites the 32-bit header field at byte `offset` of an image file (in
// the host's order, as the fixtures write them); fails the test on error.
void patch_header(const std::string& path, long offset, int32_t value);

struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs `program` with the arguments, standard output and error kept apart,
// `env` entries ("NAME=value") added to the environment (OMP_NUM_THREADS
// is 2 unless given).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {});

}  // namespace velquor_test
