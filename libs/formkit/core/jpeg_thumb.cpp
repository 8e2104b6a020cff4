// JPEG thumbnails decoded from a file or from memory into a pixel buffer.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "core/database_names.hpp"
#include "formkit/snapshot.h"

namespace {

// Errors inside the data end the decoding instead of the program; warnings
// (such as data that end early) are not printed.
struct ErrorManager {
    // base has to stay the first member: libjpeg keeps just a pointer to it, and error_exit casts
    // that pointer back to the whole ErrorManager to reach the jump buffer.
    jpeg_error_mgr base;
    jmp_buf back;
};

// libjpeg does not expect this handler to return, so it jumps back to the setjmp in decode or
// jpeg_size, which then yields 1. The jump buffer must be set before a library call that can fail,
// and the function that set it must still be running.
void error_exit(j_common_ptr info) {
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->back, 1);
}

void no_message(j_common_ptr) {}

// A memory source whose data, once used up, are followed by end-of-image
// markers, so that short data decode as if the image ended there.
struct MemorySource {
    // Must stay first, because fill_input_buffer and skip_input_data cast info->src back to
    // MemorySource.
    jpeg_source_mgr base;
    // next_input_byte points into this vector while decoding runs, so it must not be resized until
    // the decompressor is destroyed.
    std::vector<JOCTET> data;
    JOCTET end_marker[2] = {0xFF, JPEG_EOI};
};

// Nothing to prepare: the callers set the read pointer and the byte count before they read the
// header.
void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

// Returning TRUE tells libjpeg that bytes are ready; FALSE would suspend the decoding. Each
// further call offers the same two marker bytes again.
boolean fill_input_buffer(j_decompress_ptr info) {
    auto* src = reinterpret_cast<MemorySource*>(info->src);
    src->base.next_input_byte = src->end_marker;
    src->base.bytes_in_buffer = 2;
    return TRUE;
}

// Skipping 10 bytes with 4 left uses those 4, then refills three times with the 2 marker bytes to
// cover the other 6. A count of zero or less does nothing.
void skip_input_data(j_decompress_ptr info, long count) {
    auto* src = reinterpret_cast<MemorySource*>(info->src);
    while (count > 0) {
        if (size_t(count) <= src->base.bytes_in_buffer) {
            src->base.next_input_byte += count;
            src->base.bytes_in_buffer -= size_t(count);
            return;
        }
        count -= long(src->base.bytes_in_buffer);
        fill_input_buffer(info);
    }
}

// Decodes from the open file (closed here) or from the data. Only what
// libjpeg allocates lives across its error jump.
int decode(FILE* file, const unsigned char* data, int length, int width, int height, int top_first,
           unsigned char* out) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    MemorySource source;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = error_exit;
    errors.base.output_message = no_message;
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        if (file) std::fclose(file);
        return 0;
    }
    jpeg_create_decompress(&info);
    if (file) {
        jpeg_stdio_src(&info, file);
    } else {
        source.data.assign(data, data + length);
        source.base.next_input_byte = source.data.data();
        source.base.bytes_in_buffer = source.data.size();
        source.base.init_source = init_source;
        source.base.fill_input_buffer = fill_input_buffer;
        source.base.skip_input_data = skip_input_data;
        source.base.resync_to_restart = jpeg_resync_to_restart;
        source.base.term_source = term_source;
        info.src = &source.base;
    }
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    int w = int(info.output_width), h = int(info.output_height);
    // An image over the caller's limits is refused before any row is written, so out stays
    // untouched. The size is compared in pixels; out itself must hold h * stride bytes.
    if (w > width || h > height) {
        jpeg_destroy_decompress(&info);
        if (file) std::fclose(file);
        return 0;
    }
    // Rows are packed without padding: 100 pixels of 3 components take 300 bytes.
    size_t stride = size_t(w) * size_t(info.output_components);
    // The row buffer belongs to the decompressor's image pool, so it is released with it on the
    // error path too.
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                JDIMENSION(stride), 1);
    while (info.output_scanline < info.output_height) {
        // Read before the call below, which advances output_scanline.
        int r = int(info.output_scanline);
        jpeg_read_scanlines(&info, rows, 1);
        // With h = 4 and top_first zero, rows 0, 1, 2, 3 land in 3, 2, 1, 0.
        int target = top_first ? r : h - 1 - r;
        std::memcpy(out + size_t(target) * stride, rows[0], stride);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (file) std::fclose(file);
    return 1;
}

}  // namespace

extern "C" int WMDecodeJpegThumb(const char* path, const unsigned char* data, int length, int width,
                                 int height, int top_first, unsigned char* out) {
    // A path takes precedence; data and length matter just when path is null.
    if (!out || (!path && (!data || length <= 0))) return 0;
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (path && !file) return 0;
    return decode(file, data, length, width, height, top_first, out);
}

namespace formkit::chooser {

// Reads the header alone and decodes no pixels. The three results are written on success and left
// as they were on failure.
bool jpeg_size(const unsigned char* data, int length, int* width, int* height, int* components) {
    if (!data || length <= 0) return false;
    jpeg_decompress_struct info;
    ErrorManager errors;
    MemorySource source;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = error_exit;
    errors.base.output_message = no_message;
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    source.data.assign(data, data + length);
    source.base.next_input_byte = source.data.data();
    source.base.bytes_in_buffer = source.data.size();
    source.base.init_source = init_source;
    source.base.fill_input_buffer = fill_input_buffer;
    source.base.skip_input_data = skip_input_data;
    source.base.resync_to_restart = jpeg_resync_to_restart;
    source.base.term_source = term_source;
    info.src = &source.base;
    jpeg_read_header(&info, TRUE);
    // Fills the output fields that jpeg_start_decompress would otherwise set.
    jpeg_calc_output_dimensions(&info);
    *width = int(info.output_width);
    *height = int(info.output_height);
    *components = info.output_components;
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace formkit::chooser
