// A layered raster document from outside read as a program of the suite
// reads one: every section, then each resource block printed and the
// resource section written back. The input is written to one temporary file
// per process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_input_file.hpp"
#include "psdfile/psdfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ct_fuzz::InputFile input("psd_document");
    if (!input.write(data, size)) return 0;
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    PSDFile file;
    std::string name = input.path();
    if (file.OpenFileForRead(name.data())) file.ReadFile();
    file.CloseFile();
    PSDImageRes& res = file.imageRes;
    for (unsigned long i = 0; i < res.GetNumResourceBlocks(); ++i)
        res.GetResourceBlock(i)->PrintInfo();
    PSDLayers& layers = file.layers;
    for (unsigned short l = 0; l < layers.GetLayerCount(); ++l) {
        layers.GetLayerRecordFlagsAsName(l);
        layers.GetLayerRecordLayerName(l);
    }
    std::ofstream sink("/dev/null", std::ios::binary);
    res.SetStreams(nullptr, &sink);
    res.WriteSection();
    return 0;
}
