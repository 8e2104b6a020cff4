// An OTF file from outside read as the engines read one: opened read-only,
// checked against what its header claims, its wavelength picked for an image
// at 600 nm and its section read; then sampled at frequencies inside, at the
// edges of and far beyond its range. The input is written to one temporary
// file per process.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "fuzz_input_file.hpp"
#include "otf/otf_file.hpp"

namespace {

constexpr int kStream = 1;

ct_fuzz::InputFile& input() {
    static ct_fuzz::InputFile file("otf_file");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!input().write(data, size)) return 0;
    otf::OTFData otf;
    std::string error;
    if (otf::read_otf(kStream, input().path(), 600.0f, otf, error) != 0) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (otf.values.size() != size_t(otf.nkz) * size_t(otf.nkr)) __builtin_trap();
    const float infinity = std::numeric_limits<float>::infinity();
    const float steps[] = {0.0f, 0.5f, 1.0f, float(otf.nkz / 2), float(otf.nkr - 1), 1e9f};
    float sum = 0;
    for (float a : steps)
        for (float b : steps) {
            sum += otf.at(a * otf.dkz, b * otf.dkr);
            sum += otf.at(-a * otf.dkz, b * otf.dkr);
        }
    sum += otf.at(infinity, 0) + otf.at(0, -infinity) + otf.at(std::nanf(""), 0);
    volatile float keep = sum;
    (void)keep;
    return 0;
}
