#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "psdfile/psd_thumbnail.h"
#include "psdfile/psd_util.h"
#include "stream_io.h"

const unsigned long BASE_TN_RESOURCE_SIZE = 28;
const int JPEG_THUMBNAIL_QUALITY = 100;
const char* const JPEG_THUMBNAIL_DESCRIPTION = "Tenbrook LLC";
const char* const FORMAT_RAW_RGB_STR = "Raw RGB";
const char* const FORMAT_JPEG_STR = "JPEG";
const char* const FORMAT_INVALID_STR = "Invalid";

namespace {

// An encoder error returns to the caller instead of ending the process.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf back;
};

void on_error(j_common_ptr cinfo) {
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->back, 1);
}

void on_message(j_common_ptr) {}

unsigned long even(unsigned long n) {
    return n + (n & 1);
}

}  // namespace

bool PSDJpeg::AllocateJpegImageBuffer(unsigned long size) {
    FreeJpegImageBuffer();
    buffer_ = new (std::nothrow) char[size ? size : 1];
    if (!buffer_) return false;
    size_ = size;
    return true;
}

void PSDJpeg::FreeJpegImageBuffer() {
    delete[] buffer_;
    buffer_ = nullptr;
    size_ = 0;
}

namespace {

struct Encoding {
    const unsigned char* pixels;
    unsigned long width, height;          // source
    unsigned long out_width, out_height;  // encoded
    float scale;
    int quality;
    const char* comment;
};

// libjpeg's memory destination; it moves the buffer while encoding.
struct MemDest {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~MemDest() { std::free(buffer); }
};

// Nearest-sample scaling of the three planes into rows of RGB triples.
bool encode(const Encoding& e, JSAMPLE* row, MemDest* dest) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.output_message = on_message;
    if (setjmp(err.back)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &dest->buffer, &dest->size);
    cinfo.image_width = static_cast<JDIMENSION>(e.out_width);
    cinfo.image_height = static_cast<JDIMENSION>(e.out_height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (e.comment)
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(e.comment),
                          static_cast<unsigned int>(std::strlen(e.comment)));
    const unsigned long plane = e.width * e.height;
    for (unsigned long y = 0; y < e.out_height; ++y) {
        unsigned long sy = static_cast<unsigned long>(static_cast<float>(y) * e.scale);
        if (sy >= e.height) sy = e.height - 1;
        for (unsigned long x = 0; x < e.out_width; ++x) {
            unsigned long sx = static_cast<unsigned long>(static_cast<float>(x) * e.scale);
            if (sx >= e.width) sx = e.width - 1;
            unsigned long i = sy * e.width + sx;
            row[3 * x] = e.pixels[i];
            row[3 * x + 1] = e.pixels[i + plane];
            row[3 * x + 2] = e.pixels[i + 2 * plane];
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool PSDJpeg::CreateJpegFromRgbPlanes(char* pixels, unsigned long width, unsigned long height,
                                      unsigned long target_width, int quality, char* comment) {
    if (!pixels || width == 0 || height == 0 || target_width == 0) return false;
    Encoding e{reinterpret_cast<const unsigned char*>(pixels),
               width,
               height,
               width,
               height,
               1.0f,
               quality,
               comment};
    if (target_width != width) {
        e.scale = static_cast<float>(width) / static_cast<float>(target_width);
        e.out_width = static_cast<unsigned long>(
            static_cast<double>(static_cast<float>(width) / e.scale) + 0.5);
        e.out_height = static_cast<unsigned long>(
            static_cast<double>(static_cast<float>(height) / e.scale) + 0.5);
    }
    if (e.out_width == 0 || e.out_height == 0 || e.out_width > JPEG_MAX_DIMENSION ||
        e.out_height > JPEG_MAX_DIMENSION)
        return false;
    std::vector<JSAMPLE> row;
    std::unique_ptr<MemDest> dest(new (std::nothrow) MemDest);
    try {
        row.resize(3 * e.out_width);
    } catch (...) {
        return false;
    }
    if (!dest || !encode(e, row.data(), dest.get())) return false;
    if (!AllocateJpegImageBuffer(dest->size)) return false;
    std::memcpy(buffer_, dest->buffer, dest->size);
    width_ = e.out_width;
    height_ = e.out_height;
    return true;
}

void PSDThumbnailRB::InitObject() {
    SetResourceID(RS_1036);
    format_ = FORMAT_JPEG;
    width_ = height_ = width_bytes_ = size_ = compressed_size_ = 0;
    bits_pixel_ = 24;
    planes_ = 1;
    data_ = nullptr;
    SetDataBlockSize(BASE_TN_RESOURCE_SIZE);
}

const char* PSDThumbnailRB::GetFormatAsName() {
    switch (format_) {
        case FORMAT_RAW_RGB:
            return FORMAT_RAW_RGB_STR;
        case FORMAT_JPEG:
            return FORMAT_JPEG_STR;
        default:
            return FORMAT_INVALID_STR;
    }
}

void PSDThumbnailRB::SetWidth(unsigned long width) {
    width_ = width;
    width_bytes_ = CalculatePaddedWidth(width);
}

void PSDThumbnailRB::SetCompressedSize(unsigned long size) {
    compressed_size_ = size;
    SetDataBlockSize(even(BASE_TN_RESOURCE_SIZE + size));
}

bool PSDThumbnailRB::CreateThumbnailFromData(unsigned long thumbnail_width, unsigned long width,
                                             unsigned long height, char* pixels) {
    // A failed encoding releases the earlier JPEG: the block must not keep
    // pointing at it.
    bool owned = data_ && data_ == encoder_.GetJpegImageBuffer();
    if (!encoder_.CreateJpegFromRgbPlanes(pixels, width, height, thumbnail_width,
                                          JPEG_THUMBNAIL_QUALITY,
                                          const_cast<char*>(JPEG_THUMBNAIL_DESCRIPTION))) {
        if (owned && data_ != encoder_.GetJpegImageBuffer()) {
            data_ = nullptr;
            SetCompressedSize(0);
        }
        return false;
    }
    SetWidth(encoder_.GetJpegImageWidth());
    SetHeight(encoder_.GetJpegImageHeight());
    SetSize(CalculatePaddedWidth(width_) * height_ * planes_);
    SetCompressedSize(encoder_.GetJpegImageSize());
    SetData(encoder_.GetJpegImageBuffer());
    return true;
}

bool PSDThumbnailRB::ReadDataBlock() {
    char* d = GetDataBlock();
    unsigned long size = GetDataBlockSize();
    if (!d || size < BASE_TN_RESOURCE_SIZE) return false;
    unsigned long f[6];
    for (int i = 0; i < 6; ++i) PSDUtil::BufferToLong(d + 4 * i, &f[i]);
    if (f[5] > size - BASE_TN_RESOURCE_SIZE) return false;  // JPEG beyond the data
    format_ = f[0];
    width_ = f[1];
    height_ = f[2];
    width_bytes_ = f[3];
    size_ = f[4];
    compressed_size_ = f[5];
    PSDUtil::BufferToShort(d + 24, &bits_pixel_);
    PSDUtil::BufferToShort(d + 26, &planes_);
    data_ = d + BASE_TN_RESOURCE_SIZE;
    SetDataBlockSize(BASE_TN_RESOURCE_SIZE + compressed_size_);
    return true;
}

bool PSDThumbnailRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    if (!data_) compressed_size_ = 0;
    SetCompressedSize(compressed_size_);
    WriteResourceBlockHeader();
    char d[28];
    PSDUtil::LongToBuffer(format_, d);
    PSDUtil::LongToBuffer(width_, d + 4);
    PSDUtil::LongToBuffer(height_, d + 8);
    PSDUtil::LongToBuffer(width_bytes_, d + 12);
    PSDUtil::LongToBuffer(size_, d + 16);
    PSDUtil::LongToBuffer(compressed_size_, d + 20);
    PSDUtil::ShortToBuffer(bits_pixel_, d + 24);
    PSDUtil::ShortToBuffer(planes_, d + 26);
    psd_io::write(output_, d, 28);
    WritePaddedData(data_, compressed_size_);
    return OutputGood();
}

void PSDThumbnailRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("Format:%s\n", GetFormatAsName());
    std::printf("Width:%lu\n", width_);
    std::printf("Height:%lu\n", height_);
    std::printf("Width Bytes:%lu\n", width_bytes_);
    std::printf("Size:%lu\n", size_);
    std::printf("CompressedSize:%lu\n", compressed_size_);
    std::printf("BitsPixel:%u\n", unsigned(bits_pixel_));
    std::printf("Planes:%u\n", unsigned(planes_));
}
