// A mosaic image from outside as the stitch engine reads its panel
// positions: opened read-only and checked against its size as the engine
// does, its layout described, the stage positions of every panel read from
// the extended header, and the output geometry laid out from them. The
// input is written to one unlinked temporary file per process; the engine's
// messages go nowhere, standard error stays for the fuzzer's report.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input_file.hpp"
#include "imwin/imfile.h"
#include "internal.hpp"
#include "stitch/stitch.h"

namespace {

ct_fuzz::InputFile& input() {
    static ct_fuzz::InputFile file("stitch_positions");
    return file;
}

std::FILE* quiet() {
    static std::FILE* null = std::fopen("/dev/null", "w");
    if (!null) std::abort();
    return null;
}

void lay_out(STC_StitchOptions* o) {
    int in = 0;
    if (IMOpen2(&in, input().path().c_str(), "ro") != 0 || in <= 0) {
        if (in > 0) IMClose(in);
        return;
    }
    if (IMCheckDataSize(in) == 0) {
        IMAlCon(in, 1);
        o->inStream = in;
        stitch::rearrangeForStitchAxis(o);
        if (stitch::describeInput(o) == 0 && stitch::getRawCoords(o) == 0) {
            stitch::calcOutputGeometry(o, "Preliminary");
            stitch::calcPanelCoords(o);
        }
        o->inStream = 0;
    }
    IMClose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!input().write(data, size)) return 0;
    auto* o = static_cast<STC_StitchOptions*>(std::calloc(1, sizeof(STC_StitchOptions)));
    if (!o) return 0;
    STC_vInitStitchOptions(o);
    std::FILE* const err = stderr;
    std::FILE* const out = stdout;
    stderr = stdout = quiet();
    IMAlPrt(0);
    lay_out(o);
    stderr = err;
    stdout = out;
    STC_vFreeStitchBuffers(o, 1);
    return 0;
}
