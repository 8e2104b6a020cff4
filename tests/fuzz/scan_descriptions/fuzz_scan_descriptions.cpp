// SCANZXI / SCANZXI2 descriptions: the first byte picks the format, the rest
// is the description text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "camera/scan_zxi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* keyword = (data[0] & 1) ? "SCANZXI2" : "SCANZXI";
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    int format = 0, numz = 0, numw = 0, numt = 0, ztype = 0, save = 0, tlapse = 0;
    float step = 0;
    int ex[SCANZXI_MAX_WAVES], em[SCANZXI_MAX_WAVES], nd[SCANZXI_MAX_WAVES];
    float exposure[SCANZXI_MAX_WAVES];
    int camera[SCANZXI_MAX_WAVES], readout[SCANZXI_MAX_WAVES], shut[SCANZXI_MAX_WAVES];
    // The invalid-count message goes to the error output.
    std::FILE* saved = stderr;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink) stderr = sink;
    const int rc =
        iParseScanZXIArgs(text.c_str(), keyword, &format, &numz, &numw, &numt, ex, em, nd, exposure,
                          camera, readout, shut, &step, &ztype, &save, &tlapse);
    stderr = saved;
    if (rc == 0 && (numw < 1 || numw > SCANZXI_MAX_WAVES)) __builtin_trap();
    if (format != ((data[0] & 1) ? 2 : 1)) __builtin_trap();
    return 0;
}
