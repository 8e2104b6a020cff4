// The JPEG and TIFF frame writers. Each file is written under a private
// temporary name beside its own and renamed over it only when complete, so
// a failed write leaves an earlier file of the name as it was.
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "framesave/framesave.h"
#include "framesave/samples.hpp"
#include "frame/test_point.hpp"
#include "framesave/testing.hpp"
#include "imwin/output_file.hpp"

namespace framesave {

namespace {

// Turns float planes into JPEG or TIFF files, and 16-bit samples into TIFF. An entry point checks
// its arguments, takes its buffers, creates a temporary file, fills it and commits it over the
// requested name; it returns 1 only after the commit. Rows go out from the last to the first, so
// row 0 of a plane ends at the bottom of the image. JPEG errors jump to one cleanup block, while
// the TIFF writers share createTiff and writeStrips, which clean up and report by themselves. The
// only state kept between calls is this count of allocations still to fail.
int g_failing_allocations = 0;

// A working buffer, or null when it cannot be had (or the seam says so).
template <typename T>
std::unique_ptr<T[]> workBuffer(size_t count) {
    // Each call uses up one forced failure, so a count of 2 makes the next two buffers fail and
    // the third succeed.
    if (g_failing_allocations > 0) {
        --g_failing_allocations;
        return nullptr;
    }
    // The elements are not initialised; the caller has to fill them before reading.
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

const char kJpegSource[] = "Source: Celestor, Marevon.";
const char kTiffSource[] = "Source: Celestor, Marevon";

void couldNotCreate(const char* writer, const char* name) {
    char text[4200];
    // A name too long for the buffer is cut in the message, not written past its end.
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
        // `written` counts finished rows from 1. With start 50, end 100 and height 200, row 20
        // reports 50 + 50 * 20 / 200 = 55. The product is taken in double, so large heights cannot
        // overflow an int.
        if (call && written % 10 == 0) call(start + int(double(end - start) * written / height));
    }
    void finish() const {
        if (call) call(100);
    }
};

// The colour map as vScaleImgRGB takes it: entries outside 0..4 unused.
void colourMap(const int* map, unsigned int out[3]) {
    // A null map gives 5 for all three colours, and a map of {0, 7, -1} becomes {0, 5, 5}.
    for (int k = 0; k < 3; ++k) out[k] = map && map[k] >= 0 && map[k] < 5 ? unsigned(map[k]) : 5u;
}

// The manager must stay the first member: jpegErrorExit gets a pointer to it from libjpeg and
// casts that back to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg does not expect this handler to return, so after printing the library's message it jumps
// back into TBKJPEGSaveFile.
void jpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->output_message)(info);
    std::longjmp(error->jump, 1);
}

}  // namespace

// Replaces whatever count was left; 0 ends the forced failures.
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
    // With scale_all the buffer holds the whole converted image, otherwise a single row that is
    // overwritten for each line.
    const size_t row_bytes = size_t(width) * size_t(components);
    // The buffer is had before the file is made, so a failure leaves none.
    std::unique_ptr<unsigned char[]> pixels =
        workBuffer<unsigned char>(row_bytes * size_t(scale_all ? height : 1));
    if (!pixels) return 0;
    unsigned int map[3];
    colourMap(channel_map, map);
    // A negative record means the first one. There is no upper check, so the caller must keep the
    // index within the array.
    const ScaleSpec* spec = &records[record < 0 ? 0 : record];
    auto convert = [&](int row, int rows, unsigned char* out) {
        // The pointer is to the row in the first plane. For colour the other two planes follow it
        // in memory, so the full height is passed along with the number of rows to convert.
        const float* from = planes + size_t(row) * size_t(width);
        if (colour)
            vScaleImgRGB(from, out, map, width, height, rows, records, scale);
        else
            vScaleImg(from, out, 0, width, rows, spec, scale);
    };

    // Built before setjmp, so that a jump back does not skip its construction or destruction and
    // the cleanup block can still discard the file.
    imwin::TemporaryFile pending;
    JpegError error;
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&error.manager);
    // The library's default handler would end the whole process on an error.
    error.manager.error_exit = jpegErrorExit;
    jpeg_create_compress(&info);
    FILE* file = nullptr;
    // Zero on the direct call; an error raised later by libjpeg comes back here with 1. The
    // compressor is released and the temporary file dropped, so an earlier file of that name
    // stays.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        if (file) std::fclose(file);
        pending.discard();
        couldNotWrite("TBKJPEGSaveFile", name);
        return 0;
    }
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality, so
    // that is set afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    int fd = -1;
    // A refused path stops before create, leaving fd at -1.
    file = imwin::outputPathRefusal(name).empty() && pending.create(name, &fd) ? ::fdopen(fd, "wb")
                                                                               : nullptr;
    if (!file) {
        // A valid descriptor here means that fdopen failed; it was not taken over by a stream and
        // has to be closed by hand.
        if (fd >= 0) ::close(fd);
        pending.discard();
        jpeg_destroy_compress(&info);
        couldNotCreate("TBKJPEGSaveFile", name);
        return 0;
    }
    jpeg_stdio_dest(&info, file);
    jpeg_start_compress(&info, TRUE);
    // libjpeg accepts a comment marker only after the start of compression and before the first
    // scanline.
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(kJpegSource),
                      unsigned(std::strlen(kJpegSource)));
    // The whole image is converted in one call and kept in plane order; the reversal happens when
    // the lines are picked below.
    if (scale_all) convert(0, height, pixels.get());
    const Progress report{progress, progress_start, progress_end, height};
    report.begin();
    for (int written = 0; written < height; ++written) {
        // For a height of 4 the rows are taken as 3, 2, 1, 0.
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
    // Writes out what the compressor still holds, so it must come before the flush and the close.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // fclose stands first so that the stream is closed even after a failed flush. The commit is
    // tried only when flush and close both succeeded, so a short file never takes the final name.
    if (std::fclose(file) != 0 || !flushed || !pending.commit().empty()) {
        pending.discard();
        couldNotWrite("TBKJPEGSaveFile", name);
        return 0;
    }
    report.finish();
    return 1;
}

namespace {

// What the tags of a TIFF file say.
struct TiffLayout {
    int width, height, type, compression, jpeg_quality, planar;
    bool range_tags;  // MinSampleValue 0 and MaxSampleValue the type's largest
    double min, max;  // otherwise the sample range
};

// Creates the file (`pending`, beside `name`) and sets its tags; null after
// the message.
TIFF* createTiff(const char* name, int little_endian, const TiffLayout& l,
                 imwin::TemporaryFile& pending) {
    int fd = -1;
    // Only the value 1 selects little-endian; any other gives big-endian. The data goes to the
    // temporary file's descriptor, and `name` just labels libtiff's own messages.
    TIFF* tif = imwin::outputPathRefusal(name).empty() && pending.create(name, &fd)
                    ? TIFFFdOpen(fd, name, little_endian == 1 ? "wl" : "wb")
                    : nullptr;
    if (!tif) {
        // libtiff owns the descriptor only once the open has succeeded.
        if (fd >= 0) ::close(fd);
        pending.discard();
        couldNotCreate("TBKTiffSaveFile", name);
        return nullptr;
    }
    // The temporary file exists by now, while an earlier file under the final name is still
    // untouched.
    frame::reachPoint("output open");
    TIFFSetField(tif, TIFFTAG_SOFTWARE, kTiffSource);
    // TIFFSetField takes variable arguments and converts nothing, so each value must be passed in
    // exactly the type its tag expects; the casts here and below are needed.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(l.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(l.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE,
                 l.type == TBK_GREY16    ? 16
                 : l.type == TBK_FLOAT32 ? 32
                                         : 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.type == TBK_RGB24 ? 3 : 1);
    // Any number other than 1, 2 or 3 means no compression.
    const int compression = l.compression == 2   ? COMPRESSION_PACKBITS
                            : l.compression == 3 ? COMPRESSION_JPEG
                            : l.compression == 1 ? COMPRESSION_LZW
                                                 : COMPRESSION_NONE;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // These two tags belong to the JPEG codec and are known to libtiff only after the compression
    // has been set.
    if (compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, l.jpeg_quality);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 l.type == TBK_RGB24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                 l.type == TBK_FLOAT32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    // One strip covers the full height, which is why writeStrips can hand over a whole plane as
    // strip k.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(l.height));
    if (l.range_tags) {
        TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, uint16_t(0));
        TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, uint16_t(l.type == TBK_GREY16 ? 65535 : 255));
    } else {
        if (l.type == TBK_GREY16) {
            // Cuts before converting, as a double outside the range has no defined uint16_t value:
            // -3 becomes 0, 70000 becomes 65535 and 12.7 becomes 12.
            auto cut = [](double v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); };
            TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, cut(l.min));
            TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, cut(l.max));
        }
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, l.min);
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, l.max);
    }
    return tif;
}

// Writes the strips (one per plane), closes the file and puts it in place
// of `name`; a file that could not be written is removed after the message.
// libtiff may swap the strips' bytes in place for a big-endian file.
bool writeStrips(TIFF* tif, const char* name, unsigned char* strip, size_t plane_bytes, int planes,
                 imwin::TemporaryFile& pending) {
    bool ok = true;
    for (int k = 0; k < planes && ok; ++k)
        ok = TIFFWriteEncodedStrip(tif, uint32_t(k), strip + size_t(k) * plane_bytes,
                                   tmsize_t(plane_bytes)) >= 0;
    // TIFFClose returns nothing, so the flush is the last place where a write error can be
    // noticed.
    if (ok) ok = TIFFFlush(tif) == 1;
    // Closes on failure as well, which also frees the handle and the descriptor. The commit has to
    // wait for it, so that the file is complete when it takes its name.
    TIFFClose(tif);
    if (ok) ok = pending.commit().empty();
    if (!ok) {
        pending.discard();
        couldNotWrite("TBKTiffSaveFile", name);
    }
    return ok;
}

}  // namespace

int framesave::saveTiffSamples16(const char* name, const uint16_t* samples, int width, int height,
                                 float data_min, float data_max, int little_endian) {
    if (!name || !samples || width <= 0 || height <= 0 || data_min < 0) return 0;
    const size_t row_bytes = size_t(width) * 2, h = size_t(height);
    std::unique_ptr<unsigned char[]> strip = workBuffer<unsigned char>(row_bytes * h);
    if (!strip) return 0;
    // The rows are copied in reverse order. The private copy also protects the caller's const
    // samples from the byte swapping in writeStrips.
    for (size_t r = 0; r < h; ++r)
        std::memcpy(strip.get() + r * row_bytes, samples + (h - 1 - r) * size_t(width), row_bytes);
    const TiffLayout layout{width, height, TBK_GREY16, 0, 0, 0, false, data_min, data_max};
    imwin::TemporaryFile pending;
    TIFF* tif = createTiff(name, little_endian, layout, pending);
    // A null handle has already been reported and cleaned up by createTiff.
    return tif && writeStrips(tif, name, strip.get(), row_bytes * h, 1, pending) ? 1 : 0;
}

extern "C" int TBKTiffSaveFile(const char* name, const float* planes, int record,
                               const int* channel_map, int width, int height, float data_min,
                               float data_max, int scale, int shift, int little_endian, int type,
                               int compression, int jpeg_quality, int planar, int scale_all,
                               const ScaleSpec* records, TBKProgressFunc progress,
                               int progress_start, int progress_end) {
    (void)scale_all;  // every row is converted before the image is written
    if (!name || !planes || !records || width <= 0 || height <= 0 || type < 0 || type > 3) return 0;
    const size_t w = size_t(width), h = size_t(height);
    const int samples = type == TBK_RGB24 ? 3 : 1;
    const int bits = type == TBK_GREY16 ? 16 : type == TBK_FLOAT32 ? 32 : 8;
    const size_t row_bytes = w * size_t(samples) * size_t(bits / 8);
    // 8-bit and scaled output is tagged with the full range of its type; unscaled 16-bit and float
    // output carries the range of the data.
    const bool range_tags = type == TBK_GREY8 || type == TBK_RGB24 || scale;
    // Unscaled 16-bit and float planes with negative values are raised by
    // the integer part of the minimum.
    float offset = 0;
    // The whole part is taken in float: a minimum below -2^31 has no int.
    if (!range_tags && shift && data_min < 0 && std::isfinite(data_min))
        offset = std::trunc(-data_min);

    // Every buffer is had before the file is made, so a failure leaves none.
    // The image is one strip, its rows in file order (the plane's last row
    // first); separate colour planes follow each other.
    const bool separate = type == TBK_RGB24 && planar;
    std::unique_ptr<unsigned char[]> strip = workBuffer<unsigned char>(row_bytes * h);
    std::unique_ptr<unsigned char[]> interleaved;
    if (separate) interleaved = workBuffer<unsigned char>(row_bytes);
    std::unique_ptr<float[]> raised;
    // Only 16-bit rows need this copy, since vScaleImg reads its input from a float row; float
    // output adds the offset while copying.
    if (offset != 0 && type == TBK_GREY16) raised = workBuffer<float>(w);
    if (!strip || (separate && !interleaved) || (offset != 0 && type == TBK_GREY16 && !raised))
        return 0;
    unsigned int map[3];
    colourMap(channel_map, map);
    const ScaleSpec* spec = &records[record < 0 ? 0 : record];
    // One plane row into `out`.
    auto convert = [&](int row, unsigned char* out) {
        const float* from = planes + size_t(row) * w;
        switch (type) {
            case TBK_GREY8:
                vScaleImg(from, out, 0, width, 1, spec, scale);
                break;
            case TBK_GREY16:
                if (raised) {
                    // With a data minimum of -12.25 the offset is 12, so a value of 5 goes in as
                    // 17. The caller's plane stays as it was.
                    for (size_t i = 0; i < w; ++i) raised[i] = from[i] + offset;
                    from = raised.get();
                }
                vScaleImg(from, out, 6, width, 1, spec, scale);
                break;
            case TBK_RGB24:
                vScaleImgRGB(from, out, map, width, height, 1, records, scale);
                break;
            default: {
                // A row takes four bytes per pixel here, so each one starts at an address aligned
                // for float.
                auto* f = reinterpret_cast<float*>(out);
                for (size_t i = 0; i < w; ++i) f[i] = from[i] + offset;
            }
        }
    };

    // The tagged range moves with the samples: -12.25 and 80 with an offset of 12 are passed as
    // -0.25 and 92, and the unsigned 16-bit minimum tag is then cut to 0.
    const TiffLayout layout{width,
                            height,
                            type,
                            compression,
                            jpeg_quality,
                            planar,
                            range_tags,
                            double(data_min) + offset,
                            double(data_max) + offset};
    imwin::TemporaryFile pending;
    TIFF* tif = createTiff(name, little_endian, layout, pending);
    if (!tif) return 0;
    const Progress report{progress, progress_start, progress_end, height};
    report.begin();
    for (int written = 0; written < height; ++written) {
        const int row = height - 1 - written;
        if (!separate) {
            // Placed by `written`, not by `row`, so the strip is already in file order.
            convert(row, strip.get() + size_t(written) * row_bytes);
        } else {
            // The scaler delivers RGB triples, which are then split into three planes of w * h
            // bytes. For w = 4, h = 3, the second written row, blue and x = 1, byte 5 of the row
            // goes to 2 * 12 + 4 + 1 = 29.
            convert(row, interleaved.get());
            for (size_t k = 0; k < 3; ++k) {
                unsigned char* to = strip.get() + k * w * h + size_t(written) * w;
                for (size_t x = 0; x < w; ++x) to[x] = interleaved[3 * x + k];
            }
        }
        report.row(written + 1);
    }
    // Separate colours make three strips of w * h bytes; everything else is one strip with the
    // whole image.
    if (!writeStrips(tif, name, strip.get(), separate ? w * h : row_bytes * h, separate ? 3 : 1,
                     pending))
        return 0;
    // The final 100 is reported only once the file is in place; a failed write ends without it.
    report.finish();
    return 1;
}
