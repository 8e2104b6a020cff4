// The laser module's replies as the program reads them: the first line is
// the module information, the second the laser status, the third the optics
// (beam expanders); the rest is a spot sizes file. Nothing goes over a link
// and no file is read: the readers get the texts directly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controller_client/laser_module.h"
#include "laser_module_internal.hpp"

namespace {

void quiet(const char*) {}

const PKControlUi kQuietUi = {quiet, quiet, [](const char*, int) {}, [](const char*) { return 0; },
                              [](int) {}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vSetPKControlUi(&kQuietUi);
    std::string lines[3];
    size_t at = 0;
    for (int k = 0; k < 3 && at <= size; k++) {
        while (at < size && data[at] != '\n') {
            if (data[at] != '\0') lines[k] += char(data[at]);
            at++;
        }
        at++;
    }
    const std::string file = at < size
                                 ? std::string(reinterpret_cast<const char*>(data) + at, size - at)
                                 : std::string();

    LaserModuleInfo m{};
    m.numBeamExpanders = -1;
    m.activeBeamExpander = -1;
    m.activeLaser = -1;
    if (pk::parse_module_info(&m, lines[0]) == 0 && m.numLasers > 0 &&
        pk::parse_laser_status(&m, lines[1]) == 0 && pk::parse_optics(&m, lines[2]) == 0) {
        const int positions = m.numBeamExpanders > 0 ? m.numBeamExpanders : 0;
        for (int j = 0; j < m.numLasers; j++)
            m.lasers[j].beamRadius =
                static_cast<float*>(std::calloc(size_t(positions) + 1, sizeof(float)));
        if (FILE* in = fmemopen(const_cast<char*>(file.data()), file.size() + 1, "r")) {
            pk::read_spot_sizes(&m, in);
            std::fclose(in);
        }
    }
    pk::free_lasers(&m);
    return 0;
}
