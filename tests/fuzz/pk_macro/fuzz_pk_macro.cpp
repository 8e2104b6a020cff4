// A Flashtrace macro as the designer reads it back: its first line as SCANPK
// arguments (with and without the keyword), the whole text as design key
// lines. The design is reset before each input; dialogs go to the hook's
// sink, nothing reaches a controller.
#include <cstdint>
#include <cstdio>
#include <string>

#include "formkit/dialog_hook.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_scan.h"
#include "kinetics/pk_design.h"
#include "pk_macro_internal.hpp"

namespace {

void quiet(const char*) {}

const PKControlUi kQuietUi = {quiet, quiet, [](const char*, int) {}, [](const char*) { return 0; },
                              [](int) {}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        vSetPKControlUi(&kQuietUi);
        return WMSetDialogHook("/dev/null") == 1;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string first = text.substr(0, text.find('\n'));
    float run_time = 0;
    for (int keyword : {0, 1})
        iParseScanPKArgs(first.c_str(), keyword, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &run_time);

    vPKResetDesignForTesting();
    psNewPKEvent(0);
    if (FILE* in = fmemopen(const_cast<char*>(text.data()), text.size() + 1, "r")) {
        bool designer = false;
        pk::read_design_keys(in, "/tmp/design.exp", &designer);
        std::fclose(in);
    }
    vPKResetDesignForTesting();
    return 0;
}
