/*
 * Keeps the image data section, a two-byte compression code followed by bytes that run to the end
 * of the input. The Set methods size the buffer, then copy the caller's bytes into it;
 * WriteSection and ReadSection move code and bytes between the members and the streams. Nothing
 * here compresses or decodes: the code is only stored and named. buffer_ and length_ belong
 * together, and a failed allocation leaves them null and 0.
 */
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "psdfile/psd_image_data.h"
#include "psdfile/psd_util.h"
#include "stream_io.h"

const char* const COMPRESSION_RAW_STR = "Raw";
const char* const COMPRESSION_RLE_STR = "RLE";
const char* const COMPRESSION_ZIP_STR = "ZIP";
const char* const COMPRESSION_ZIP_PREDICTION_STR = "ZIPw/Prediction";
const char* const COMPRESSION_INVALID_STR = "Invalid";

const char* PSDImageData::GetCompressionAsName() {
    switch (compression_) {
        case COMPRESSION_RAW:
            return COMPRESSION_RAW_STR;
        case COMPRESSION_RLE:
            return COMPRESSION_RLE_STR;
        case COMPRESSION_ZIP:
            return COMPRESSION_ZIP_STR;
        case COMPRESSION_ZIP_PREDICTION:
            return COMPRESSION_ZIP_PREDICTION_STR;
        default:
            return COMPRESSION_INVALID_STR;
    }
}

namespace {

// Image data of a few megabytes and more lies in huge pages where the
// system offers them: filling 200 MB then takes a hundred page faults
// instead of fifty thousand.
constexpr size_t kHugePage = 2u << 20;

char* allocate(size_t length) {
    // Asking for at least one byte means a null result stands for failure, not for an empty image.
    if (length < 2 * kHugePage) return static_cast<char*>(std::malloc(length ? length : 1));
    void* p = nullptr;
    // Rounded up to whole huge pages: 5,000,000 bytes become 6,291,456. Memory from either branch
    // can be released with std::free.
    size_t rounded = (length + kHugePage - 1) / kHugePage * kHugePage;
    if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    // Only a hint, so its result is ignored; the memory is usable without huge pages.
    madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<char*>(p);
}

// Copies of many megabytes are split over a few threads, which also share
// the page faults of the fresh buffer; the threads end before the call does.
void copy(char* to, const char* from, size_t length) {
    constexpr size_t kThreaded = 64u << 20;
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown.
    size_t parts = std::min<size_t>(cores ? cores : 1, 4);
    if (length < kThreaded || parts < 2) {
        std::memcpy(to, from, length);
        return;
    }
    // For 200,000,000 bytes and four parts a piece is 50,331,648 bytes: three workers take the
    // later pieces, the last one 49,005,056 bytes, and the calling thread takes the first.
    size_t piece = (length / parts + kHugePage - 1) / kHugePage * kHugePage;
    std::vector<std::thread> workers;
    size_t done = piece;
    try {
        for (; done < length; done += piece) {
            size_t n = std::min(piece, length - done);
            // Captured by value, because `done` and `n` change while the worker runs.
            workers.emplace_back([=] { std::memcpy(to + done, from + done, n); });
        }
    } catch (...) {
        // No thread to be had: the rest is copied here.
        std::memcpy(to + done, from + done, length - done);
    }
    std::memcpy(to, from, std::min(piece, length));
    // Destroying a thread that was not joined would end the program.
    for (std::thread& w : workers) w.join();
}

}  // namespace

void PSDImageData::FreeDataBuffer() {
    if (buffer_) {
        std::free(buffer_);
        buffer_ = nullptr;
        length_ = 0;
    }
}

bool PSDImageData::AllocateDataBuffer() {
    // FreeDataBuffer sets length_ to 0, so the wanted length is saved across the call.
    unsigned long length = length_;
    FreeDataBuffer();
    length_ = length;
    buffer_ = allocate(length);
    if (!buffer_) {
        length_ = 0;
        return false;
    }
    return true;
}

bool PSDImageData::AllocateDataBuffer(unsigned long length) {
    length_ = length;
    return AllocateDataBuffer();
}

// Stores the planes one after another, the second starting at plane_length. The old buffer is
// freed before the copy, so the sources must not point into it.
bool PSDImageData::SetPlanarDataBuffers(char* first, char* second, char* third,
                                        unsigned long plane_length) {
    if (!AllocateDataBuffer(3 * plane_length)) return false;
    if (plane_length) {
        copy(buffer_, first, plane_length);
        copy(buffer_ + plane_length, second, plane_length);
        copy(buffer_ + 2 * plane_length, third, plane_length);
    }
    return true;
}

bool PSDImageData::SetDataBuffer(char* data, unsigned long length) {
    if (!AllocateDataBuffer(length)) return false;
    if (length) copy(buffer_, data, length);
    return true;
}

bool PSDImageData::WriteSection() {
    char b[2];
    PSDUtil::ShortToBuffer(compression_, b);
    psd_io::write(output_, b, 2);
    // Without a buffer the section is just the compression code, and that counts as success.
    if (psd_io::good(output_) && buffer_) {
        // Large images go out in pieces so a failing write stops early.
        const unsigned long piece = 1ul << 24;
        for (unsigned long done = 0; done < length_ && psd_io::good(output_); done += piece) {
            unsigned long n = length_ - done < piece ? length_ - done : piece;
            psd_io::write(output_, buffer_ + done, long(n));
        }
    }
    return psd_io::good(output_);
}

// Takes everything left in the input, so it has to be the last section read. No bytes after the
// code is valid and gives an empty buffer.
bool PSDImageData::ReadSection() {
    char b[2];
    if (psd_io::read(input_, b, 2) != 2) return false;
    PSDUtil::BufferToShort(b, &compression_);
    long here = psd_io::position(input_);
    long end = psd_io::end_position(input_);
    // An end before the current position would turn into a huge unsigned length below.
    if (here < 0 || end < here) return false;
    if (!AllocateDataBuffer(static_cast<unsigned long>(end - here))) return false;
    if (length_ && psd_io::read(input_, buffer_, long(length_)) != long(length_)) return false;
    return true;
}
