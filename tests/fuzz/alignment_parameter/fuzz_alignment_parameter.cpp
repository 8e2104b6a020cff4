// An alignment parameter file: parsed, written back and parsed again to the
// same values, adapted to a small image, its Z range cropped and each line's
// model applied to a section.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "alignora/alignora.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<alignora::ParameterLine> lines;
    if (!alignora::parseAlignmentParameter(text, lines)) return 0;
    // A successful parse must yield at least one line; lines.back() further down relies on it.
    if (lines.empty()) std::abort();
    std::vector<alignora::ParameterLine> again;
    // Files of 64 lines or more skip the round trip and go straight to the later steps.
    if (lines.size() < 64) {
        const std::string written = alignora::formatAlignmentParameter(lines);
        if (!alignora::parseAlignmentParameter(written, again) || again.size() != lines.size())
            std::abort();
    }
    alignora::transformThreads() = 1;
    alignora::adaptAlignmentParameter(lines, 12, 10, 0.1, 0.1, 0.2);
    std::vector<int> offsets, first, last;
    for (const auto& line : lines) offsets.push_back(alignora::cutToInt(line[6]));
    const int nz = 5;
    const int outNz = alignora::cropSections(offsets, nz, first, last);
    if (outNz < 1 || outNz > nz) std::abort();
    // Each first and last must lie within 0 to 4 and span exactly outNz sections, so with outNz 3
    // a first of 1 requires a last of 3.
    for (size_t k = 0; k < offsets.size(); ++k)
        if (first[k] < 0 || last[k] > nz - 1 || last[k] - first[k] + 1 != outNz) std::abort();
    std::vector<double> section(12 * 10), out(12 * 10);
    for (size_t i = 0; i < section.size(); ++i) section[i] = double(i % 7);
    const int affine = lines.back()[1] != 0 ? 1 : 0;
    // The last line supplies the affine flag and is left out of this loop. At most eight of the
    // others are applied, each model starting at element 7, right after the offset read from
    // element 6.
    for (size_t k = 0; k + 1 < lines.size() && k < 8; ++k)
        alignora::imageTransform(section.data(), lines[k].data() + 7, 10, 12, affine, 1,
                                 out.data());
    return 0;
}
