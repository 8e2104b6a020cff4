// A layered raster document from outside read as a program of the suite
// reads one: every section, then each resource block printed and the
// resource section written back. The input is written to one temporary file
// per process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "psdfile/psdfile.h"

namespace {

int input_fd() {
    static const int fd = [] {
        char name[] = "/tmp/fuzz_psd_document_XXXXXX";
        int made = ::mkstemp(name);
        if (made < 0) std::abort();
        ::unlink(name);
        return made;
    }();
    return fd;
}

bool write_input(const uint8_t* data, size_t size) {
    const int fd = input_fd();
    if (::ftruncate(fd, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) break;
        done += size_t(n);
    }
    return done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!write_input(data, size)) return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(input_fd());
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    PSDFile file;
    std::string name = path;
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
