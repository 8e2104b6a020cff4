// The JPEG and TIFF frame writers.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "framesave/framesave.h"
#include "framesave/testing.hpp"

namespace framesave {

namespace {

int g_failing_allocations = 0;

// A working buffer, or null when it cannot be had (or the seam says so).
template <typename T>
std::unique_ptr<T[]> workBuffer(size_t count) {
    if (g_failing_allocations > 0) {
        --g_failing_allocations;
        return nullptr;
    }
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

const char kJpegSource[] = "Source: Celestor, Marevon.";
const char kTiffSource[] = "Source: Celestor, Marevon";

void couldNotCreate(const char* writer, const char* name) {
    char text[4200];
    std::snprintf(text, sizeof text, "ERROR: Couldn't create file:\n\t%s", name);
    std::fprintf(stderr, "%s: %s\n", writer, text);
}

void couldNotWrite(const char* writer, const char* name) {
    char text[4200];
    std::snprintf(text, sizeof text, "ERROR: Couldn't write file:\n\t%s", name);
    std::fprintf(stderr, "%s: %s\n", writer, text);
}

// Reports progress 0, every 10th row, and 100.
struct Progress {
    TBKProgressFunc call;
    int start, end, height;
    void begin() const {
        if (call) call(0);
    }
    void row(int written) const {
        if (call && written % 10 == 0) call(start + int(double(end - start) * written / height));
    }
    void finish() const {
        if (call) call(100);
    }
};

// The colour map as vScaleImgRGB takes it: entries outside 0..4 unused.
void colourMap(const int* map, unsigned int out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = map && map[k] >= 0 && map[k] < 5 ? unsigned(map[k]) : 5u;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->output_message)(info);
    std::longjmp(error->jump, 1);
}

}  // namespace

void failAllocations(int count) {
    g_failing_allocations = count;
}

}  // namespace framesave

using namespace framesave;

extern "C" int TBKJPEGSaveFile(const char* name, const float* planes, int record,
                               const int* channel_map, int width, int height, int scale_all,
                               int scale, int type, int quality, const ScaleSpec* records,
                               TBKProgressFunc progress, int progress_start, int progress_end) {
    if (type == TBK_GREY16 || type == TBK_FLOAT32) {
        std::fprintf(stderr, "Can only make a jpeg file with 8 bits per channel\n");
        return 0;
    }
    if (!name || !planes || !records || width <= 0 || height <= 0) return 0;
    const bool colour = type == TBK_RGB24;
    const int components = colour ? 3 : 1;
    const size_t row_bytes = size_t(width) * size_t(components);
    // The buffer is had before the file is made, so a failure leaves none.
    std::unique_ptr<unsigned char[]> pixels =
        workBuffer<unsigned char>(row_bytes * size_t(scale_all ? height : 1));
    if (!pixels) return 0;
    unsigned int map[3];
    colourMap(channel_map, map);
    const ScaleSpec* spec = &records[record < 0 ? 0 : record];
    auto convert = [&](int row, int rows, unsigned char* out) {
        const float* from = planes + size_t(row) * size_t(width);
        if (colour)
            vScaleImgRGB(from, out, map, width, height, rows, records, scale);
        else
            vScaleImg(from, out, 0, width, rows, spec, scale);
    };

    JpegError error;
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    jpeg_create_compress(&info);
    FILE* file = nullptr;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        if (file) {
            std::fclose(file);
            std::remove(name);
        }
        couldNotWrite("TBKJPEGSaveFile", name);
        return 0;
    }
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    file = std::fopen(name, "wb");
    if (!file) {
        jpeg_destroy_compress(&info);
        couldNotCreate("TBKJPEGSaveFile", name);
        return 0;
    }
    jpeg_stdio_dest(&info, file);
    jpeg_start_compress(&info, TRUE);
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(kJpegSource),
                      unsigned(std::strlen(kJpegSource)));
    if (scale_all) convert(0, height, pixels.get());
    const Progress report{progress, progress_start, progress_end, height};
    report.begin();
    for (int written = 0; written < height; ++written) {
        const int row = height - 1 - written;
        JSAMPROW line;
        if (scale_all) {
            line = pixels.get() + size_t(row) * row_bytes;
        } else {
            convert(row, 1, pixels.get());
            line = pixels.get();
        }
        jpeg_write_scanlines(&info, &line, 1);
        report.row(written + 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    if (std::fclose(file) != 0 || !flushed) {
        std::remove(name);
        couldNotWrite("TBKJPEGSaveFile", name);
        return 0;
    }
    report.finish();
    return 1;
}

extern "C" int TBKTiffSaveFile(const char* name, const float* planes, int record,
                               const int* channel_map, int width, int height, float data_min,
                               float data_max, int scale, int shift, int little_endian, int type,
                               int compression, int jpeg_quality, int planar, int scale_all,
                               const ScaleSpec* records, TBKProgressFunc progress,
                               int progress_start, int progress_end) {
    if (!name || !planes || !records || width <= 0 || height <= 0 || type < 0 || type > 3) return 0;
    const size_t w = size_t(width), h = size_t(height);
    const int samples = type == TBK_RGB24 ? 3 : 1;
    const int bits = type == TBK_GREY16 ? 16 : type == TBK_FLOAT32 ? 32 : 8;
    const size_t row_bytes = w * size_t(samples) * size_t(bits / 8);
    const bool range_tags = type == TBK_GREY8 || type == TBK_RGB24 || scale;
    // Unscaled 16-bit and float planes with negative values are raised by
    // the integer part of the minimum.
    float offset = 0;
    if (!range_tags && shift && data_min < 0) offset = float(int(-data_min));
    const double shifted_min = double(data_min) + offset, shifted_max = double(data_max) + offset;

    // Every buffer is had before the file is made, so a failure leaves none.
    // The image is one strip, its rows in file order (the plane's last row
    // first); separate colour planes follow each other.
    const bool separate = type == TBK_RGB24 && planar;
    const size_t strip_bytes = row_bytes * h;
    std::unique_ptr<unsigned char[]> strip = workBuffer<unsigned char>(strip_bytes);
    std::unique_ptr<unsigned char[]> interleaved;
    if (separate) interleaved = workBuffer<unsigned char>(scale_all ? strip_bytes : row_bytes);
    std::unique_ptr<unsigned char[]> swap;
    if (scale_all && !separate) swap = workBuffer<unsigned char>(row_bytes);
    std::unique_ptr<float[]> raised;
    if (offset != 0 && type == TBK_GREY16) raised = workBuffer<float>(scale_all ? w * h : w);
    if (!strip || (separate && !interleaved) || (scale_all && !separate && !swap) ||
        (offset != 0 && type == TBK_GREY16 && !raised))
        return 0;
    unsigned int map[3];
    colourMap(channel_map, map);
    const ScaleSpec* spec = &records[record < 0 ? 0 : record];
    // Converts `rows` plane rows from `row` on into `out`, in plane order.
    auto convert = [&](int row, int rows, unsigned char* out) {
        const float* from = planes + size_t(row) * w;
        const size_t n = size_t(rows) * w;
        switch (type) {
            case TBK_GREY8:
                vScaleImg(from, out, 0, width, rows, spec, scale);
                break;
            case TBK_GREY16:
                if (raised) {
                    for (size_t i = 0; i < n; ++i) raised[i] = from[i] + offset;
                    from = raised.get();
                }
                vScaleImg(from, out, 6, width, rows, spec, scale);
                break;
            case TBK_RGB24:
                vScaleImgRGB(from, out, map, width, height, rows, records, scale);
                break;
            default: {
                auto* f = reinterpret_cast<float*>(out);
                for (size_t i = 0; i < n; ++i) f[i] = from[i] + offset;
            }
        }
    };
    // Separate planes: converted plane row `row` (at `line`) into the strip.
    auto place = [&](int row, const unsigned char* line) {
        const size_t at = size_t(height - 1 - row);
        for (size_t k = 0; k < 3; ++k) {
            unsigned char* to = strip.get() + k * w * h + at * w;
            for (size_t x = 0; x < w; ++x) to[x] = line[3 * x + k];
        }
    };

    TIFF* tif = TIFFOpen(name, little_endian == 1 ? "wl" : "wb");
    if (!tif) {
        couldNotCreate("TBKTiffSaveFile", name);
        return 0;
    }
    TIFFSetField(tif, TIFFTAG_SOFTWARE, kTiffSource);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    const int tiff_compression = compression == 2   ? COMPRESSION_PACKBITS
                                 : compression == 3 ? COMPRESSION_JPEG
                                 : compression == 1 ? COMPRESSION_LZW
                                                    : COMPRESSION_NONE;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, tiff_compression);
    if (tiff_compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, jpeg_quality);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 type == TBK_RGB24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                 type == TBK_FLOAT32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    if (range_tags) {
        TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, uint16_t(0));
        TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, uint16_t(type == TBK_GREY16 ? 65535 : 255));
    } else {
        if (type == TBK_GREY16) {
            auto cut = [](double v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); };
            TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, cut(shifted_min));
            TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, cut(shifted_max));
        }
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, shifted_min);
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, shifted_max);
    }

    const Progress report{progress, progress_start, progress_end, height};
    report.begin();
    if (scale_all) {
        unsigned char* whole = separate ? interleaved.get() : strip.get();
        convert(0, height, whole);
        if (!separate)  // in place: the rows change ends
            for (size_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
                std::memcpy(swap.get(), whole + top * row_bytes, row_bytes);
                std::memcpy(whole + top * row_bytes, whole + bottom * row_bytes, row_bytes);
                std::memcpy(whole + bottom * row_bytes, swap.get(), row_bytes);
            }
        for (int written = 0; written < height; ++written) {
            const int row = height - 1 - written;
            if (separate) place(row, whole + size_t(row) * row_bytes);
            report.row(written + 1);
        }
    } else {
        for (int written = 0; written < height; ++written) {
            const int row = height - 1 - written;
            unsigned char* line =
                separate ? interleaved.get() : strip.get() + size_t(written) * row_bytes;
            convert(row, 1, line);
            if (separate) place(row, line);
            report.row(written + 1);
        }
    }
    // libtiff may swap the strip's bytes in place for a big-endian file.
    bool ok = true;
    if (separate)
        for (uint32_t k = 0; k < 3 && ok; ++k)
            ok = TIFFWriteEncodedStrip(tif, k, strip.get() + k * w * h, tmsize_t(w * h)) >= 0;
    else
        ok = TIFFWriteEncodedStrip(tif, 0, strip.get(), tmsize_t(strip_bytes)) >= 0;

    if (ok) ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok) {
        std::remove(name);
        couldNotWrite("TBKTiffSaveFile", name);
        return 0;
    }
    report.finish();
    return 1;
}
