// An SI band OTF from outside read as the SI engine reads one (mode 4, the
// first three and the first two orders, the steps from the header), then
// looked up at radial and axial indices inside, at the edges of and beyond
// its table. The input is written to one temporary file per process.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "fuzz_input_file.hpp"
#include "otf/otf_file.hpp"
#include "si/bands.hpp"

namespace {

constexpr int kStream = 3;

ct_fuzz::InputFile& input() {
    static ct_fuzz::InputFile file("si_band_otf");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!input().write(data, size)) return 0;
    for (int orders : {3, 2}) {
        otf::SIBandOTF otf;
        otf::SIBandOTFHeader header;
        std::string error;
        if (otf::read_si_band_otf(kStream, input().path(), orders, otf, header, error) !=
            otf::SIBandOTFStatus::Read)
            continue;
        if (otf.nrotf < 2 || otf.nzotf < 1 || !(otf.dkzotf > 0) || !(otf.dkrotf > 0) ||
            int(otf.bands.size()) != orders)
            __builtin_trap();
        const float nan = std::nanf(""), infinity = std::numeric_limits<float>::infinity();
        const float r[] = {0.0f,
                           0.5f,
                           float(otf.nrotf - 2),
                           float(otf.nrotf) - 1.5f,
                           float(otf.nrotf - 1),
                           1e9f,
                           infinity,
                           nan};
        const float z[] = {0.0f,
                           0.5f,
                           float(otf.nzotf - 1),
                           float(otf.nzotf) - 0.5f,
                           -0.5f,
                           -float(otf.nzotf),
                           -1e9f,
                           1e9f,
                           nan};
        float sum = 0;
        for (const auto& band : otf.bands) {
            if (band.size() != size_t(otf.nzotf) * size_t(otf.nrotf)) __builtin_trap();
            for (float a : r)
                for (float b : z)
                    sum += std::abs(si::otfinterpolate(band.data(), otf.nzotf, otf.nrotf, a, b));
        }
        volatile float keep = sum;
        (void)keep;
    }
    return 0;
}
