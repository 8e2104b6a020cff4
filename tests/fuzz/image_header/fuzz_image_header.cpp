// An image file from outside read as a reader of the library does: opened
// read-only, its header, extended-header records, named fields and section
// addressing read, and its first section when the file holds what the header
// claims. The input is written to one temporary file per process.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input_file.hpp"
#include "imwin/imwin.h"

namespace {

constexpr int kStream = 1;

ct_fuzz::InputFile& input() {
    static ct_fuzz::InputFile file("image_header");
    return file;
}

void read_fields() {
    const int count = std::min(IMRtNumFields(kStream), 64);
    for (int i = 0; i < count; ++i) {
        char* name = nullptr;
        void* value = nullptr;
        char type = 0;
        int size = 0;
        if (IMRtFieldNum(kStream, i, &name, &type, &size, &value) == 0 && name) {
            void* again = nullptr;
            if (IMRtField(kStream, name, &again, &type, &size) == 0) IMFreeFieldContentsPtr(again);
        }
        IMFreeFieldContentsPtr(name);
        IMFreeFieldContentsPtr(value);
    }
    char* text = nullptr;
    int length = 0;
    if (IMRtFieldHdr(kStream, &text, &length) == 0) IMFreeFieldContentsPtr(text);
}

// The last index of a count (which may be anything a header holds).
int last(int count) {
    return count > 0 ? count - 1 : 0;
}

void read_addressing() {
    int nz = 0, nw = 0, nt = 0, np = 0, sequence = 0;
    IMRtZWTP(kStream, &nz, &nw, &nt, &np, &sequence);
    int section = 0, z = 0, w = 0, t = 0, p = 0;
    IMRtSecNum2(kStream, last(nz), last(nw), last(nt), last(np), &section);
    IMRtZWTPNum(kStream, &z, &w, &t, &p, section);
    IMPosnZWTP(kStream, last(nz), last(nw), last(nt), last(np));
    float waves[IM_MAX_WAVES] = {};
    int count = 0;
    IMRtWav(kStream, &count, waves);
    char titles[IM_MAX_TITLES * IM_TITLE_BYTES] = {};
    IMRtLab(kStream, titles, &count);
}

void read_extended_records() {
    int ints = 0, floats = 0;
    if (IMRtExHdrSize(kStream, &ints, &floats)) return;
    std::vector<int> int_values(size_t(std::max(ints, 1)));
    std::vector<float> float_values(size_t(std::max(floats, 1)));
    IMRtExHdr(kStream, 0, int_values.data(), float_values.data());
    IMRtExHdrZWT(kStream, 0, 0, 0, int_values.data(), float_values.data());
    double value = 0;
    IMRtExHdrValueZWT(kStream, 0, 0, 0, 1, &value);
}

// A one-pixel patch at the far corner of the first section: positioning
// there must fail cleanly whatever the header's sizes.
void read_far_corner() {
    int nx = 0, ny = 0;
    IMRtXY(kStream, &nx, &ny);
    if (nx < 1 || ny < 1 || IMPosn(kStream, 0, 0)) return;
    double pixel[2] = {};
    IMRdPas(kStream, pixel, 1, 1, nx - 1, nx - 1, ny - 1, ny - 1);
    IMRdPal(kStream, pixel, nx - 1, nx - 1);
}

void read_first_section() {
    if (IMCheckDataSize(kStream)) return;
    int nx = 0, ny = 0;
    IMRtXY(kStream, &nx, &ny);
    if (nx < 1 || ny < 1) return;
    // The file holds nx x ny pixels: floats of them are at most four times
    // the input, complex ones eight.
    std::vector<float> section(size_t(nx) * size_t(ny) * 2);
    IMAlCon(kStream, 1);
    if (IMPosn(kStream, 0, 0) == 0) IMRdSec(kStream, section.data());
    IMAlCon(kStream, 0);
    if (IMPosn(kStream, 0, 0) == 0) IMRdLin(kStream, section.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!input().write(data, size)) return 0;
    const int rc = IMOpen(kStream, input().path().c_str(), "ro");
    // After these the stream is open and the caller closes it.
    if (rc != 0 && rc != 210 && rc != 301 && rc != 902 && rc != 106) return 0;
    int dims[3], sampling[3], mode = 0;
    float min = 0, max = 0, mean = 0;
    if (IMRdHdr(kStream, dims, sampling, &mode, &min, &max, &mean) == 0) {
        read_extended_records();
        read_fields();
        read_addressing();
        read_far_corner();
        read_first_section();
    }
    IMClose(kStream);
    return 0;
}
