// MATRIX_SCAN argument texts split and read field by field.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stage/panels.h"

// Hands the input as C text to iParseMatrixScanArgs, with MATRIX_SCAN_MAX_CHANNELS entries of room
// in each per-channel array; the result and the parsed values go unchecked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    // The raw bytes carry no terminator; a zero byte among them ends the text early.
    text.push_back('\0');
    int v[12];
    float f[9];
    int ex[MATRIX_SCAN_MAX_CHANNELS], em[MATRIX_SCAN_MAX_CHANNELS], nd[MATRIX_SCAN_MAX_CHANNELS],
        last[MATRIX_SCAN_MAX_CHANNELS];
    float exposure[MATRIX_SCAN_MAX_CHANNELS];
    iParseMatrixScanArgs(text.data(), &v[0], &v[1], &f[0], &f[1], &v[2], &v[3], &v[4], &v[5], &f[2],
                         &v[6], &f[3], &f[4], &v[7], &f[5], &f[6], &v[8], &v[9], &v[10], &v[11], ex,
                         em, nd, exposure, last);
    return 0;
}
