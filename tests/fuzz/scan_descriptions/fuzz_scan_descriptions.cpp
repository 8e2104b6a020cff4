// Scan descriptions of macro lines: the first byte picks the parser
// (SCANZXI, SCANZXI2, DORVIN_MASR, DORVIN_SAMR), the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "camera/scan_dorvin.h"
#include "camera/scan_zxi.h"

namespace {

// The chosen parser gets the text as a C string and fills local variables and arrays sized by the
// limits in the scan headers; the outcome is then compared with what its return code promises, and
// a mismatch traps. No state passes from one input to the next apart from the sink opened here.
// This function serves both ZXI forms, which differ in keyword and expected format number.
void zxi(const std::string& text, bool depth) {
    const char* keyword = depth ? "SCANZXI2" : "SCANZXI";
    int format = 0, numz = 0, numw = 0, numt = 0, ztype = 0, save = 0, tlapse = 0;
    float step = 0;
    int ex[SCANZXI_MAX_WAVES], em[SCANZXI_MAX_WAVES], nd[SCANZXI_MAX_WAVES];
    float exposure[SCANZXI_MAX_WAVES];
    int camera[SCANZXI_MAX_WAVES], readout[SCANZXI_MAX_WAVES], shut[SCANZXI_MAX_WAVES];
    // The invalid-count message goes to the error output.
    std::FILE* saved = stderr;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    // If /dev/null could not be opened, stderr is left alone and the messages simply show.
    if (sink) stderr = sink;
    const int rc =
        iParseScanZXIArgs(text.c_str(), keyword, &format, &numz, &numw, &numt, ex, em, nd, exposure,
                          camera, readout, shut, &step, &ztype, &save, &tlapse);
    stderr = saved;
    // The count bounds any loop over the wave arrays, so an accepted line must keep it from 1 to
    // their size.
    if (rc == 0 && (numw < 1 || numw > SCANZXI_MAX_WAVES)) __builtin_trap();
    // Holds for refused text too: format starts at 0, so a parser that returns without setting it
    // is caught.
    if (format != (depth ? 2 : 1)) __builtin_trap();
}

void masr(const std::string& text) {
    // total and events start at -1 so that a value never written is noticed: after a failure total
    // must be 0, and after a success neither may be negative. The others have no start value, and
    // sequences is read only on success.
    int camera, flag, total = -1, depletion, pre, sequences, events = -1, channel, em, nd, mode;
    float depletion_power, depletion_time, power, exposure;
    int channels[DORVIN_MAX_EVENTS], images[DORVIN_MAX_EVENTS], powers[DORVIN_MAX_EVENTS];
    float durations[DORVIN_MAX_EVENTS];
    const int rc = iParseDorvinMASRArgs(text.c_str(), "DORVIN_MASR", &camera, &flag, &total,
                                        &depletion, &depletion_power, &depletion_time, &pre,
                                        &sequences, &events, channels, images, powers, durations,
                                        &power, &channel, &em, &nd, &exposure, &mode);
    if (rc != 0 && total != 0) __builtin_trap();
    if (rc == 0 && (total < 0 || events < 0 || sequences < 0)) __builtin_trap();
}

void samr(const std::string& text) {
    // Same scheme as in masr, with reporters in place of events.
    int camera, flag, total = -1, sequences, channel, reporters = -1;
    float duration;
    int ex[DORVIN_MAX_EVENTS], em[DORVIN_MAX_EVENTS], nd[DORVIN_MAX_EVENTS];
    int masks[DORVIN_MAX_EVENTS], images[DORVIN_MAX_EVENTS];
    float exposures[DORVIN_MAX_EVENTS];
    const int rc =
        iParseDorvinSAMRArgs(text.c_str(), "DORVIN_SAMR", &camera, &flag, &total, &sequences,
                             &channel, &duration, &reporters, ex, em, nd, exposures, masks, images);
    if (rc != 0 && total != 0) __builtin_trap();
    if (rc == 0 && (total < 0 || reporters < 0 || sequences < 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // A byte of 6 gives 2 and so picks masr; no first byte is wasted.
    switch (data[0] % 4) {
        case 0:
            zxi(text, false);
            break;
        case 1:
            zxi(text, true);
            break;
        case 2:
            masr(text);
            break;
        default:
            samr(text);
            break;
    }
    return 0;
}
