// A focus sweep file and a simulated board's curve file from outside: the
// first byte picks the smoothing width, the rest is the file. The sweep
// entries must keep their Zs through the smoothing; the curve is read at
// its rows' Zs and beyond and answers a trace of 250 words.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mc770/simusb.h"
#include "mc770/slio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int width = data[0] % 12;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<LutEntry> raw = SLIO_ParseSweep(text, 0);
    std::vector<LutEntry> smoothed = SLIO_ParseSweep(text, width);
    if (raw.size() != smoothed.size()) std::abort();
    for (size_t i = 0; i < raw.size(); ++i) {
        bool same =
            raw[i].z == smoothed[i].z || (std::isnan(raw[i].z) && std::isnan(smoothed[i].z));
        if (!same) std::abort();
    }

    SimSLIO board(SimSLIO_ParseCurve(text));
    for (const FocusCurveRow& row : board.curve()) board.valuesAt(row[0]);
    const double zs[] = {-1e308, -20.0, 0.0, 0.02, 20.0, 1e308, NAN};
    for (double z : zs) board.valuesAt(z);
    std::string reply;
    std::vector<std::uint16_t> words;
    if (board.handleCommand("SEND_TRACE", &reply, &words) != 250) std::abort();
    return 0;
}
