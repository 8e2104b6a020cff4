// A multiplexed wavelength set file from outside, read into the set list as
// start-up reads the installation's file. The file is a memory file named by
// its /proc/self/fd path.
#include <cstdint>
#include <cstring>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ct_fuzz::InputFile file("mxw");
    if (!file.write(data, size)) return 0;
    vReadMXWSetupFile(file.path().c_str());
    MXWSet** sets = nullptr;
    int count = 0;
    vGetMultiplexedWavelengthSets(&sets, &count);
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        for (const char* text : {sets[i]->setName, sets[i]->ex1, sets[i]->ex2, sets[i]->em1,
                                 sets[i]->em2, sets[i]->beamCombiner, sets[i]->polychroicName,
                                 sets[i]->ex1Shutter, sets[i]->ex2Shutter})
            if (text) total += std::strlen(text);
    }
    if (total > size) __builtin_trap();  // every text comes from the file
    vReadMXWSetupFile(nullptr);          // frees the list
    return 0;
}
