// A calibration table from outside: the input's first four bytes (little
// endian) give the length of the ".cal" image file that follows; the rest
// is its ".pix" map. Both are written into one private folder per process
// and read as the program loads a table; every element index of a table
// read must lie in its image.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera/calibration.h"

namespace {

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/fuzz_calibration_XXXXXX";
        if (!mkdtemp(name)) std::abort();
        path = name;
    }
    ~Folder() {
        std::remove((path + "/table.cal").c_str());
        std::remove((path + "/table.pix").c_str());
        rmdir(path.c_str());
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t length = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                      uint32_t(data[3]) << 24;
    data += 4;
    size -= 4;
    if (length > size) length = uint32_t(size);
    const std::string cal = folder().path + "/table.cal", pix = folder().path + "/table.pix";
    write(cal, data, length);
    if (size > length)
        write(pix, data + length, size - length);
    else
        std::remove(pix.c_str());

    CorrectionTable table{};
    if (iReadCalibrationTableFiles(cal.c_str(), &table) == 1) {
        const long pixels = long(table.nx) * table.ny;
        if (!table.offset || !table.inv_slope || pixels < 1) std::abort();
        if (table.num_bad < 0 || table.num_bad > pixels) std::abort();
        for (int i = 0; i < 3 * table.num_bad; i++)
            if (table.bad[i] < 0 || table.bad[i] >= pixels) std::abort();
        volatile float sink = table.offset[pixels - 1] + table.inv_slope[pixels - 1];
        (void)sink;
    }
    vClearCorrectionTable(&table);
    return 0;
}
