// Section addressing (the 15 image sequences), positioning, and the reading
// and writing of sections, lines and patches with pixel conversion and byte
// swapping.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "hooks.hpp"
#include "pixel_loops.hpp"
#include "stream.hpp"

using namespace imfile;

namespace {

// Each text names the axes from the fastest varying to the slowest, so in "WZTP" neighbouring
// sections differ in w, then in z. A stream's sequence number is the index here, so moving an
// entry changes which section a coordinate means. Both strides, for coordinates to section number,
// and IMRtZWTPNum, for the way back, read the letters in this order and have to agree.
const char* const kSequenceText[15] = {"ZTWP", "WZTP", "ZWTP", "ZPWT", "ZWPT",
                                       "WZPT", "WPTZ", "PWTZ", "PTWZ", "PZWT",
                                       "PWZT", "WPZT", "WTPZ", "TWPZ", "TPWZ"};

// Strides of z, w, t, p for a sequence; false for an invalid sequence.
bool strides(int sequence, const int counts[4], int64_t out[4]) {
    if (sequence < 0 || sequence > 14) return false;
    int64_t stride = 1;
    // The product of the counts passed so far is the stride of the next axis. For "ZWTP" with 10
    // z, 3 w and 5 t the strides come out as z 1, w 10, t 30 and p 150.
    for (const char* c = kSequenceText[sequence]; *c; ++c) {
        // The result is indexed z, w, t, p whatever the order of the letters, matching the order
        // in which callers fill counts.
        int axis = *c == 'Z' ? 0 : *c == 'W' ? 1 : *c == 'T' ? 2 : 3;
        out[axis] = stride;
        // A count below 1 is taken as 1, so no stride becomes zero; IMRtZWTPNum divides by them.
        stride *= std::max(counts[axis], 1);
    }
    return true;
}

// One 128-KB conversion buffer per thread, made on first use, so threads
// working on different streams never share it.
constexpr size_t kChunkBytes = 128 * 1024;
unsigned char* chunk_buffer() {
    // The vector is never resized, so the pointer stays good for the life of the thread, but the
    // next conversion on the same thread overwrites the contents. Vector storage is aligned for
    // doubles, which lets the callers read the chunk through a double or float pointer.
    thread_local std::vector<unsigned char> chunk(kChunkBytes);
    return chunk.data();
}
// Rows of patches (grows to the widest row seen; never per section).
thread_local std::vector<unsigned char> g_row;

// A larger request may move the storage, so a pointer from an earlier call must not be used after
// a later one. The contents belong to whichever patch read on this thread asked last.
unsigned char* row_scratch(size_t bytes) {
    if (g_row.size() < bytes) g_row.resize(bytes);
    return g_row.data();
}

// The style picks the rounding of converted pixels: kLines passes round = true to
// narrow_from_floats, kSection passes false. A float of 2.7 written to mode 0 is stored as 3 by a
// line write and as 2 by a section write.
enum class WriteStyle { kSection, kLines };

struct Transfer {
    ImageStream& s;
    const char* caller;
};

// What a read makes of the stored pixels (after their byte swap, if any).
enum class Delivery { kAsStored, kWidened, kFromDoubles, kMagnitudes };

Delivery delivery_of(const ImageStream& s, bool magnitude) {
    // Without conversion the caller gets the file's pixel type, whatever the mode, and only the
    // byte order is changed.
    if (!s.convert) return Delivery::kAsStored;
    switch (s.mode) {
        case 0:
        case 1:
        case 6:
        case 7:
            return Delivery::kWidened;
        case 8:
            return Delivery::kFromDoubles;
        case 4:
            // Complex pixels become magnitudes for section and patch reads, while the line reads
            // pass false and hand out the pairs untouched.
            return magnitude ? Delivery::kMagnitudes : Delivery::kAsStored;
        default:
            return Delivery::kAsStored;
    }
}

// Pieces of a staged read on their way into the caller's buffer.
struct ReadPieces {
    // The stream is borrowed and `out` is the start of the whole run, not of the current piece.
    // The struct sits on the stack of read_run, so it must only be used while the staged read is
    // running.
    const ImageStream& s;
    Delivery delivery;
    unsigned char* out;
};

// Delivers `n` stored pixels at `stored` (which the byte swap may change)
// into `out` as `delivery` says, with streaming stores for pieces of long
// runs.
void deliver(const ImageStream& s, Delivery delivery, unsigned char* stored, size_t n,
             unsigned char* out, bool streaming) {
    const int mode = s.mode;
    if (delivery == Delivery::kAsStored) {
        const size_t bytes = n * size_t(s.bytes_per_pixel);
        // Swapping and copying are done in one pass over the piece, so the stored bytes need no
        // separate reversal first.
        if (s.swapped)
            (streaming ? swap_copy_streaming : swap_copy)(out, stored, n, mode);
        else
            (streaming ? copy_bytes_streaming : copy_bytes)(out, stored, bytes);
        return;
    }
    auto* floats = reinterpret_cast<float*>(out);
    if (delivery == Delivery::kWidened) {
        // widen_to reverses the bytes itself, hence the return before the swap below; going on
        // would reverse them a second time.
        widen_to(stored, floats, n, mode, s.swapped);
        return;
    }
    // Doubles and complex pairs are computed with, so they must be in native order first. The
    // reversal happens inside the stored piece, which therefore can't be delivered twice.
    if (s.swapped) swap_pixels(stored, n, mode);
    if (delivery == Delivery::kFromDoubles)
        doubles_to_floats(reinterpret_cast<const double*>(stored), floats, n);
    else
        magnitudes(reinterpret_cast<const float*>(stored), floats, n);
}

// Turns the byte offset of a piece within the stored run into its place in the caller's buffer.
// For mode 1 widened to floats, offset 65536 is pixel 32768, which lands 131072 bytes into `out`.
// Because the place comes from the offset alone, the result doesn't depend on the order of the
// pieces. Offsets and sizes have to be multiples of the pixel size, as the divisions drop a
// remainder.
void deliver_piece(void* context, unsigned char* piece, size_t offset, size_t bytes) {
    auto& r = *static_cast<ReadPieces*>(context);
    const size_t bpp = size_t(r.s.bytes_per_pixel);
    const size_t first = offset / bpp;
    // The converting deliveries each make one float per pixel; only pixels delivered as stored
    // keep their own width.
    const size_t width = r.delivery == Delivery::kAsStored ? bpp : sizeof(float);
    deliver(r.s, r.delivery, piece, bytes / bpp, r.out + first * width, true);
}

// Reads `pixels` stored pixels at the current offset into `buffer`, swapped
// to native order and converted as the stream asks: with conversion the
// buffer receives floats (complex pixels as magnitudes when `magnitude`, else
// as stored). Returns 0, 212 (message printed) or 905.
int read_run(ImageStream& s, const char* caller, void* buffer, size_t pixels, bool magnitude,
             bool error_line) {
    int bpp = s.bytes_per_pixel;
    // C streams need a flush or a positioning call between a write and a following read, so the
    // resync comes before the read and before last_op is overwritten with the new direction.
    resync_before(s, kOpRead);
    s.last_op = kOpRead;
    // `got` counts whole pixels from the start of the run. The errno line is left to the caller
    // when `error_line` is false; IMRdPas prints its own with the patch bounds.
    auto short_read = [&](size_t got) {
        IM_ERR("%s %d: only %d pixels read (EOF=%d).\n", caller, s.number, int(got), stream_eof(s));
        if (error_line) IM_ERR("        %s\n", std::strerror(errno));
        return 212;
    };
    const Delivery delivery = delivery_of(s, magnitude);
    const size_t bytes = pixels * size_t(bpp);
    // Long runs to be swapped or converted pass through the staging buffer
    // piece by piece, each piece still in the CPU's cache while it is
    // converted.
    if ((s.swapped || delivery != Delivery::kAsStored) && stream_stages(s, bytes)) {
        ReadPieces r{s, delivery, static_cast<unsigned char*>(buffer)};
        // The byte count is rounded down to whole pixels, so 7 bytes of a 2-byte mode count as 3
        // pixels and a pixel cut in half is reported as missing.
        size_t got = stream_read_staged(s, bytes, deliver_piece, &r) / size_t(bpp);
        if (got < pixels) return short_read(got);
        return 0;
    }
    // Stored pixels of the widened modes are no wider than a float, so they can be read into the
    // front of the caller's buffer and spread out there without a second buffer.
    if (delivery == Delivery::kAsStored || delivery == Delivery::kWidened) {
        size_t got = stream_read(s, buffer, size_t(bpp), pixels);
        if (got < pixels) return short_read(got);
        // The swap has to come before the widening, which takes the stored values as native
        // numbers and leaves floats in their place.
        if (s.swapped) swap_pixels(buffer, pixels, s.mode);
        if (delivery == Delivery::kWidened) widen_in_place(buffer, pixels, s.mode);
        return 0;
    }
    auto* out = static_cast<float*>(buffer);
    // Doubles and complex pairs take 8 bytes in the file but 4 in the caller's buffer, so reading
    // them straight into it would run past its end. They go through the chunk instead, 16384
    // pixels at a time.
    unsigned char* chunk = chunk_buffer();
    size_t per_chunk = kChunkBytes / size_t(bpp);
    for (size_t done = 0; done < pixels;) {
        size_t n = std::min(per_chunk, pixels - done);
        size_t got = stream_read(s, chunk, size_t(bpp), n);
        // Pixels of earlier chunks have already been delivered, so they count towards the number
        // reported.
        if (got < n) return short_read(done + got);
        if (s.swapped) swap_pixels(chunk, n, s.mode);
        if (delivery == Delivery::kFromDoubles)
            doubles_to_floats(reinterpret_cast<const double*>(chunk), out + done, n);
        else
            magnitudes(reinterpret_cast<const float*>(chunk), out + done, n);
        done += n;
    }
    return 0;
}

// Bytes per delivered pixel of a read: floats with conversion (complex as
// magnitudes only where `magnitude`), else the stored width.
int delivered_width(const ImageStream& s, bool magnitude) {
    // Must agree with delivery_of: IMRdPas uses this width to space the rows in the caller's
    // buffer, while the conversion decides how many bytes are really written.
    if (!s.convert) return s.bytes_per_pixel;
    if (s.mode == 4 && !magnitude) return 8;
    return 4;
}

// Rows of a patch that lie this close together (the bytes between two rows
// no more than a row's) come in reads of up to kPatchReadBytes.
constexpr size_t kPatchReadBytes = 256 * 1024;

// The rows y0..y1, columns x0..x1, of the section at the position of a
// buffered file, read with pread at their offsets (a seek of the file would
// refill its whole stream buffer for each row) into the rows of `out`,
// `bufferColumns` delivered pixels of `width` bytes apart; the file is left
// at the end of the section. Returns 0, 212 or 301 (message printed).
int read_patch_at(ImageStream& s, unsigned char* out, int bufferColumns, int x0, int x1, int y0,
                  int y1, size_t width) {
    const size_t bpp = size_t(s.bytes_per_pixel);
    // Both bounds are inclusive. IMRdPas has checked them against the section by now, so the
    // differences can't be negative and wrap when made unsigned.
    const size_t columns = size_t(x1 - x0 + 1), rows = size_t(y1 - y0 + 1);
    const size_t row_bytes = columns * bpp, stride = size_t(s.nx) * bpp;
    const size_t out_stride = size_t(bufferColumns) * width;
    const Delivery delivery = delivery_of(s, true);
    // Offsets from a corrupt header's sizes can pass 2^63: taken in 128 bits,
    // one beyond any file (2^62) fails as a seek would.
    constexpr int64_t kFar = int64_t(1) << 62;
    int64_t here = 0;
    // The patch is counted from the offset returned in `here`, so the stream has to stand at the
    // start of the section when the read begins.
    const bool placed = begin_reads_at(s, here);
    // The casts come before the multiplications, because a row number times the row length can
    // already exceed an int.
    const __int128 first = __int128(here) + (__int128(y0) * s.nx + x0) * __int128(bpp);
    const __int128 end = __int128(here) + __int128(s.nx) * s.ny * __int128(bpp);
    if (!placed || first > kFar || end > kFar) {
        IM_ERR("IMRdPas %d: error positioning stream.\n", s.number);
        return 301;
    }
    s.last_op = kOpRead;
    // With 1000 columns of 2 bytes the stride is 2000. A patch 600 columns wide leaves gaps of 800
    // bytes against rows of 1200, so reading through the gaps pays and 262144 / 2000 = 131 rows
    // come at once. A patch 400 columns wide leaves gaps of 1200 against 800, so its rows are read
    // one by one. The lower limit of 1 covers rows longer than the read size.
    const bool dense = stride - row_bytes <= row_bytes;
    const size_t group = dense ? std::max<size_t>(1, kPatchReadBytes / stride) : 1;
    // Rows read as stored straight into `out`, else into the scratch rows.
    const bool in_place = group == 1 && delivery == Delivery::kAsStored && !s.swapped;
    for (size_t r = 0; r < rows; r += group) {
        const size_t n = std::min(group, rows - r);
        // The last row is taken without the gap after it, so a patch that ends at the last pixel
        // of the file isn't mistaken for a short read. Three rows of 1200 bytes with a stride of
        // 2000 need 5200 bytes.
        const size_t want = (n - 1) * stride + row_bytes;
        const int64_t at = int64_t(first) + int64_t(r * stride);
        unsigned char* dest = out + r * out_stride;
        unsigned char* stored = in_place ? dest : row_scratch(want);
        const size_t got = read_at(s, at, stored, want);
        // Only rows that arrived whole are delivered, so after a short read the rows before the
        // cut are valid in the caller's buffer and the others keep their old contents.
        for (size_t i = 0; i < n && (i * stride + row_bytes <= got); ++i) {
            unsigned char* row = dest + i * out_stride;
            // deliver may reverse bytes inside the scratch rows; that is harmless because the
            // stride is never less than a row, so each stored row is separate.
            if (!in_place) deliver(s, delivery, stored + i * stride, columns, row, false);
            // Columns of the buffer to the right of the patch are zeroed, as in the row-by-row
            // path of IMRdPas.
            std::memset(row + columns * width, 0, out_stride - columns * width);
        }
        if (got < want) {
            // The pixels of the first row cut short (none when the cut falls
            // between two rows).
            const size_t rest = got % stride;
            // With a stride of 2000, rows of 1200 bytes and 2-byte pixels, 4500 bytes received
            // leave a rest of 500, which is 250 pixels of the third row. With 3500 received the
            // rest of 1500 lies in the gap, so the count is 0.
            const size_t pixels = rest < row_bytes ? rest / bpp : 0;
            IM_ERR("IMRdPas %d: only %d pixels read (EOF=%d).\n", s.number, int(pixels),
                   stream_eof(s));
            IM_ERR("           cols %d -> %d, rows %d -> %d\n        %s\n", x0, x1, y0, y1,
                   std::strerror(errno));
            // After a short read the target position is where the data ran out, not the end of the
            // section.
            end_reads_at(s, here, at + int64_t(got));
            return 212;
        }
    }
    // The pixels are already in the buffer here; a failure concerns only the position for the next
    // transfer.
    if (!end_reads_at(s, here, int64_t(end))) {
        IM_ERR("IMRdPas %d: error positioning stream.\n", s.number);
        return 301;
    }
    return 0;
}

// Converts `pixels` caller pixels into stored pixels in the file's order
// (`out` holds at least pixels x bytes per pixel).
void to_stored(const ImageStream& s, const void* in, void* out, size_t pixels, WriteStyle style,
               int& high, int& low) {
    // Without conversion the caller's pixels already have the stored type, so a copy or a byte
    // reversal is enough and nothing is clipped.
    if (!s.convert) {
        if (s.swapped)
            swap_copy(out, in, pixels, s.mode);
        else
            copy_bytes(out, in, pixels * size_t(s.bytes_per_pixel));
        return;
    }
    narrow_from_floats(static_cast<const float*>(in), out, pixels, s.mode,
                       style == WriteStyle::kLines, high, low);
    // Narrowing produces native values, so the reversal can only follow it. It works in `out`,
    // leaving the caller's buffer unchanged.
    if (s.swapped) swap_pixels(out, pixels, s.mode);
}

// Bytes per caller pixel of a write.
int given_width(const ImageStream& s) {
    // With conversion the caller supplies one float per pixel even for mode 8, where the file
    // takes doubles, and two floats for complex mode 4.
    if (!s.convert) return s.bytes_per_pixel;
    return s.mode == 4 ? 8 : 4;
}

// Caller pixels on their way into the pieces of a staged write.
struct WritePieces {
    const ImageStream& s;
    const unsigned char* in;
    size_t in_width;
    WriteStyle style;
    // These refer to the counters of the calling write function, so the pieces of a run and the
    // rows of a patch add up in one pair.
    int& high;
    int& low;
};

// The reverse of deliver_piece: the offset counts stored bytes and is scaled to the caller's
// pixels. For mode 1 with conversion, offset 65536 is pixel 32768, taken from 131072 bytes into
// the input.
void store_piece(void* context, unsigned char* piece, size_t offset, size_t bytes) {
    auto& w = *static_cast<WritePieces*>(context);
    const size_t bpp = size_t(w.s.bytes_per_pixel);
    to_stored(w.s, w.in + offset / bpp * w.in_width, piece, bytes / bpp, w.style, w.high, w.low);
}

// Writes `pixels` caller pixels at the current offset. Returns 0 or 213
// (message printed).
int write_run(ImageStream& s, const char* caller, const void* buffer, size_t pixels,
              WriteStyle style, int& high, int& low, const char* error_indent) {
    int bpp = s.bytes_per_pixel;
    // As for reads, the switch of direction is settled before last_op is overwritten.
    resync_before(s, kOpWrite);
    s.last_op = kOpWrite;
    auto short_write = [&]() {
        IM_ERR("%s %d: incorrect number of pixels written.\n", caller, s.number);
        IM_ERR("%s%s\n", error_indent, std::strerror(errno));
        return 213;
    };
    // Floats and complex pairs have the same form in memory and in the file, so even with
    // conversion they need no intermediate buffer as long as the byte order matches.
    bool direct = !s.swapped && (!s.convert || s.mode == 2 || s.mode == 4);
    if (direct) {
        if (stream_write(s, size_t(bpp), pixels, buffer) < pixels) return short_write();
        return 0;
    }
    int in_width = given_width(s);
    const auto* in = static_cast<const unsigned char*>(buffer);
    const size_t bytes = pixels * size_t(bpp);
    if (stream_stages(s, bytes)) {
        WritePieces w{s, in, size_t(in_width), style, high, low};
        // Converting fills count the values clipped, so they stay on one thread.
        if (stream_write_staged(s, bytes, store_piece, &w, !s.convert) < bytes)
            return short_write();
        return 0;
    }
    unsigned char* chunk = chunk_buffer();
    // Sized by the wider of the two pixel forms, so the converted pixels fit whichever way the
    // width changes. Mode 8 with conversion takes floats of 4 bytes and stores 8, giving 131072 /
    // 8 = 16384 pixels per round.
    size_t per_chunk = kChunkBytes / size_t(std::max(bpp, in_width));
    for (size_t done = 0; done < pixels;) {
        size_t n = std::min(per_chunk, pixels - done);
        to_stored(s, in + done * size_t(in_width), chunk, n, style, high, low);
        if (stream_write(s, size_t(bpp), n, chunk) < n) return short_write();
        done += n;
    }
    return 0;
}

// Checks shared by the file transfers; 0 when the transfer may go on.
int check_transfer(ImageStream& s, const char* caller, bool read) {
    // Mode 3 is tested ahead of the general mode check so that it gets its own code, 905, rather
    // than 503.
    if (s.mode == 3) return 905;
    if (!valid_mode(s.mode)) return 503;
    // Past this test both sizes are at least 1, which the transfers rely on when they turn them
    // into size_t and when read_patch_at divides by the row stride.
    if (s.nx < 1 || s.ny < 1) {
        IM_ERR("%s %d: invalid section size (%d x %d).\n", caller, s.number, s.nx, s.ny);
        return read ? 212 : 213;
    }
    // A database stream has no pixels to transfer here, so it fails with the codes and messages of
    // a transfer that moved none.
    if (s.io_kind == kDatabase) {
        if (read)
            IM_ERR("%s %d: only %d pixels read (EOF=%d).\n", caller, s.number, 0, 0);
        else
            IM_ERR("%s %d: incorrect number of pixels written.\n", caller, s.number);
        return read ? 212 : 213;
    }
    return 0;
}

// Patch offsets from a corrupt header's sizes can pass 2^63: the distance
// comes in 128 bits, and one beyond any file (2^62) fails as a seek.
int seek_by(ImageStream& s, __int128 delta, const char* caller) {
    // A distance of zero makes no seek. The limit below also guarantees that the distance fits the
    // 64-bit argument of the seek.
    if (delta == 0) return 0;
    constexpr int64_t kFar = int64_t(1) << 62;
    if (delta > kFar || delta < -kFar || !file_seek_relative(s, int64_t(delta))) {
        IM_ERR("%s %d: error positioning stream.\n", caller, s.number);
        return 301;
    }
    return 0;
}

// Moves a window stream after a transfer: to the next line, `lines` lines on,
// or (lines < 0) to the next section.
void window_advance(ImageStream& s, int lines) {
    if (lines < 0) {
        // After the last section the position wraps round to section 0.
        s.section = s.section + 1 < s.total_sections ? s.section + 1 : 0;
        s.line = 0;
    } else {
        s.line += lines;
        if (s.line >= s.ny) {
            s.line = 0;
            s.section = s.section + 1 < s.total_sections ? s.section + 1 : 0;
        }
    }
    // Window transfers address their section by z, w, t and p, so these must be worked out again
    // from the new section number before the header is updated.
    IMRtZWTPNum(s.number, &s.z, &s.w, &s.t, &s.p, s.section);
    iTransferStructureToWinHeader(s.number);
}

// Reads the inclusive ranges x0..x1 and y0..y1 of the section at the stream's z, w, t, p. The
// position is not moved; callers that should advance call window_advance after success.
int window_read(ImageStream& s, const char* caller, void* buffer, int columns, int rows, int x0,
                int x1, int y0, int y1) {
    int keep = s.convert ? 0 : 1;
    // The routine takes its arguments by address, which is why the sizes, bounds and `keep` are
    // passed as this function's own variables. `keep` is 1 when the stream doesn't convert, and a
    // result of 1 means success.
    if (isirdpas_(&s.window, buffer, &columns, &rows, &x0, &x1, &y0, &y1, &s.z, &s.w, &s.t, &s.p,
                  &keep) != 1) {
        IM_ERR("%s %d: unable to read from window.\n", caller, s.number);
        return 808;
    }
    return 0;
}

// The counterpart of window_read, with the stream's display setting as an extra argument. It
// leaves the position to the caller too.
int window_write(ImageStream& s, const char* caller, const void* buffer, int columns, int rows,
                 int x0, int x1, int y0, int y1) {
    int keep = s.convert ? 0 : 1;
    if (isiwrpas_(&s.window, buffer, &columns, &rows, &x0, &x1, &y0, &y1, &s.z, &s.w, &s.t, &s.p,
                  &keep, &s.display) != 1) {
        IM_ERR("%s %d: unable to write to window.\n", caller, s.number);
        return 807;
    }
    return 0;
}

void report_truncation(const char* caller, int stream, int high, int low) {
    // Silent when printing is switched off or when no value was clipped.
    if (g_print_flag && (high || low))
        IM_ERR("%s %d: intensity truncation (hi=%d, lo=%d).\n", caller, stream, high, low);
}

}  // namespace

extern "C" {

// The texts are static and must not be freed. An unknown number gives a printable word instead of
// null, so the result can go straight into a message.
const char* IMRtImgSequenceText(int sequence) {
    if (sequence < 0 || sequence > 14) return "Undefined";
    return kSequenceText[sequence];
}

}  // extern "C"

namespace imfile {
// Makes the file-local strides reachable from other sources, so that they share one table of
// sequences.
bool sequence_strides(int sequence, const int counts[4], int64_t out[4]) {
    return strides(sequence, counts, out);
}
}  // namespace imfile

extern "C" {

int IMRtSecNum2(int stream, int z, int w, int t, int p, int* section) {
    if (int rc = IMCheckStream(stream, "IMRtSecNum2")) return rc;
    ImageStream& s = stream_ref(stream);
    // Set to 0 before the coordinate checks, so every failure after the stream check leaves a
    // defined number. A caller not interested in the number may pass null.
    if (section) *section = 0;
    if (z < 0 || z >= s.nz || w < 0 || w >= s.nw || t < 0 || t >= s.nt || p < 0 || p >= s.np) {
        IM_ERR(
            "[%d] IMRtSecNum2 %d: invalid Z,W,T,P coordinate.\nRequested %d %d %d %d, Stream "
            "has %d %d %d %d.\n",
            int(getpid()), stream, z, w, t, p, s.nz, s.nw, s.nt, s.np);
        return 604;
    }
    int counts[4] = {s.nz, s.nw, s.nt, s.np};
    int64_t st[4];
    if (!strides(s.sequence, counts, st)) {
        IM_ERR("IMRtSecNum2 %d: invalid image sequence %d\n", stream, s.sequence);
        return 505;
    }
    // For "WZTP" with 3 w and 10 z the strides are w 1, z 3 and t 30, so z = 4, w = 2, t = 1 and p
    // = 0 give 12 + 2 + 30 = 44.
    int64_t number = z * st[0] + w * st[1] + t * st[2] + p * st[3];
    if (section) *section = int(number);
    if (g_print_flag)
        std::printf("IMRtSecNum2 %d: iz=%d, iw=%d, it=%d, ip=%d, sec=%d\n", stream, z, w, t, p,
                    int(number));
    return 0;
}

int IMRtSecNum(int stream, int z, int w, int t, int* section) {
    return IMRtSecNum2(stream, z, w, t, 0, section);
}

int IMRtZWTPNum(int stream, int* z, int* w, int* t, int* p, int section) {
    if (int rc = IMCheckStream(stream, "IMRtZWTPNum")) return rc;
    ImageStream& s = stream_ref(stream);
    int out[4] = {0, 0, 0, 0};
    // Run on the error paths as well, where it stores zeros, so callers that ignore the return
    // code still get defined coordinates. Null pointers are skipped, which IMRtZWTNum uses for p.
    auto store = [&] {
        if (z) *z = out[0];
        if (w) *w = out[1];
        if (t) *t = out[2];
        if (p) *p = out[3];
    };
    int counts[4] = {s.nz, s.nw, s.nt, s.np};
    int64_t total = int64_t(s.nz) * s.nw * s.nt * s.np;
    // The total is formed in 64 bits. A zero count makes it 0 and every section number is refused.
    if (section < 0 || section >= total) {
        store();
        return 601;
    }
    int64_t st[4];
    if (!strides(s.sequence, counts, st)) {
        store();
        return 505;
    }
    const char* text = kSequenceText[s.sequence];
    for (int i = 0; i < 4; ++i) {
        int axis = text[i] == 'Z' ? 0 : text[i] == 'W' ? 1 : text[i] == 'T' ? 2 : 3;
        // Dividing by the stride drops the faster axes and the remainder drops the slower ones.
        // Section 44 of "WZTP" with 3 w and 10 z gives w = 44 % 3 = 2, z = 14 % 10 = 4 and t = 44
        // / 30 = 1.
        int64_t v = section / st[axis];
        // The slowest axis needs no remainder, since a section below the total already gives a
        // quotient below its count.
        if (i < 3) v %= std::max(counts[axis], 1);
        out[axis] = int(v);
    }
    store();
    return 0;
}

int IMRtZWTNum(int stream, int* z, int* w, int* t, int section) {
    return IMRtZWTPNum(stream, z, w, t, nullptr, section);
}

int IMPosn(int stream, int section, int line) {
    if (int rc = IMCheckStream(stream, "IMPosn")) return rc;
    ImageStream& s = stream_ref(stream);
    // For a window, positioning only records where the next transfer goes: the section and line,
    // the coordinates derived from them, and the header that carries them to the window.
    if (s.kind == kWindow) {
        s.section = section;
        s.line = line;
        IMRtZWTPNum(stream, &s.z, &s.w, &s.t, &s.p, section);
        iTransferStructureToWinHeader(stream);
        return 0;
    }
    return position_section(s, section, line);
}

int IMPosnZWTP(int stream, int z, int w, int t, int p) {
    if (int rc = IMCheckStream(stream, "IMPosnZWTP")) return rc;
    ImageStream& s = stream_ref(stream);
    int section = 0;
    if (IMRtSecNum2(stream, z, w, t, p, &section)) {
        // The same bad coordinate gives 301 for a file but 604 for the other kinds of stream, so
        // callers can't compare against a single code.
        if (s.kind == kFile && s.io_kind != kDatabase) {
            IM_ERR("%s %d: error positioning stream.\n", "IMPosnZWTP 1 - invalid section number",
                   stream);
            return 301;
        }
        return 604;
    }
    if (s.kind == kWindow) {
        s.z = z, s.w = w, s.t = t, s.p = p, s.line = 0, s.section = section;
        int cz, cw, ct, cp;
        IMRtZWTPNum(stream, &cz, &cw, &ct, &cp, section);
        // Converts the section number back and compares, which checks IMRtSecNum2 against its
        // inverse. A mismatch is only printed; the requested coordinates stay in force.
        if (cz != z || cw != w || ct != t || cp != p)
            IM_ERR("IMPosnZWTP %d: internal calculation error.\n", stream);
        iTransferStructureToWinHeader(stream);
        return 0;
    }
    if (s.io_kind == kDatabase) {
        s.z = z, s.w = w, s.t = t, s.p = p, s.line = 0, s.section = section;
        std::printf("PANEL SUPPORT NEEDS TO BE ADDED HERE.\n");
        IWVAULTEXSetPosnZWT(z, w, t);
        return 0;
    }
    int64_t here = 0;
    // The value isn't used further on; the call only establishes that the stream has a readable
    // position before it is moved.
    if (!file_tell(s, here)) {
        IM_ERR("%s %d: error positioning stream.\n", "IMPosnZWTP - current position is invalid.",
               stream);
        return 301;
    }
    if (!file_seek(s, section_offset(s, section, 0))) {
        IM_ERR("%s %d: error positioning stream.\n", "IMPosnZWTP - unable to seek to new position",
               stream);
        return 301;
    }
    // Marks that a seek came last, so neither a read nor a write follows directly on a transfer in
    // the other direction.
    s.last_op = kOpPositioned;
    return 0;
}

int IMPosnZWT(int stream, int z, int w, int t) {
    return IMPosnZWTP(stream, z, w, t, 0);
}

// With conversion, complex pixels arrive as magnitudes, one float each, unlike in the line reads.
int IMRdSec(int stream, void* buffer) {
    if (int rc = IMCheckStream(stream, "IMRdSec")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind == kWindow) {
        if (int rc = window_read(s, "IMRdSec", buffer, s.nx, s.ny, 0, s.nx - 1, 0, s.ny - 1))
            return rc;
        // A window stream has no file offset that moves by itself, so the step to the next section
        // is made here, and only after success.
        window_advance(s, -1);
        return 0;
    }
    if (int rc = check_transfer(s, "IMRdSec", true)) return rc;
    // The sizes are widened before the multiplication: 50000 x 50000 pixels already exceed a
    // 32-bit int.
    return read_run(s, "IMRdSec", buffer, size_t(s.nx) * size_t(s.ny), true, true);
}

// Complex pixels stay pairs here even with conversion, so a mode 4 line needs room for two floats
// per pixel.
int IMRdLin(int stream, void* buffer) {
    if (int rc = IMCheckStream(stream, "IMRdLin")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind == kWindow) {
        if (int rc = window_read(s, "IMRdLin", buffer, s.nx, 1, 0, s.nx - 1, s.line, s.line))
            return rc;
        window_advance(s, 1);
        return 0;
    }
    if (int rc = check_transfer(s, "IMRdLin", true)) return rc;
    return read_run(s, "IMRdLin", buffer, size_t(s.nx), false, false);
}

int IMRdSecl(int stream, void* buffer, int lines) {
    if (int rc = IMCheckStream(stream, "IMRdSecl")) return rc;
    ImageStream& s = stream_ref(stream);
    if (lines < 0) return 303;
    if (s.kind == kWindow) {
        // Added in 64 bits so that a large line count can't overflow and slip past the limit. Only
        // windows are held to the section; a file read simply goes on into the lines that follow.
        if (int64_t(s.line) + lines > s.ny) return 303;
        if (int rc = window_read(s, "IMRdSecl", buffer, s.nx, lines, 0, s.nx - 1, s.line,
                                 s.line + lines - 1))
            return rc;
        window_advance(s, lines);
        return 0;
    }
    if (int rc = check_transfer(s, "IMRdSecl", true)) return rc;
    return read_run(s, "IMRdSecl", buffer, size_t(s.nx) * size_t(lines), false, false);
}

int IMRdPal(int stream, void* buffer, int x0, int x1) {
    if (int rc = IMCheckStream(stream, "IMRdPal")) return rc;
    ImageStream& s = stream_ref(stream);
    if (x0 < 0 || x1 < x0 || x1 >= s.nx) return 302;
    if (s.kind == kWindow) {
        if (int rc = window_read(s, "IMRdPal", buffer, x1 - x0 + 1, 1, x0, x1, s.line, s.line))
            return rc;
        window_advance(s, 1);
        return 0;
    }
    if (int rc = check_transfer(s, "IMRdPal", true)) return rc;
    int bpp = s.bytes_per_pixel;
    resync_before(s, kOpRead);
    // The file has to stand at the start of a line. The two seeks around the read add up with it
    // to exactly one line: with 100 columns, x0 = 10 and x1 = 29 it moves by 10, 20 and 70 pixels.
    if (int rc = seek_by(s, int64_t(x0) * bpp, "IMRdPal")) return rc;
    if (int rc = read_run(s, "IMRdPal", buffer, size_t(x1 - x0 + 1), false, false)) return rc;
    if (x1 + 1 < s.nx)
        if (int rc = seek_by(s, int64_t(s.nx - 1 - x1) * bpp, "IMRdPal")) return rc;
    s.last_op = kOpPositioned;
    return 0;
}

// The patch is placed at the top left corner of the buffer, not at x0, y0 as IMWrPas expects it,
// and the rest of the buffer is zeroed on file reads.
int IMRdPas(int stream, void* buffer, int bufferColumns, int bufferRows, int x0, int x1, int y0,
            int y1) {
    if (int rc = IMCheckStream(stream, "IMRdPas")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind == kWindow)
        return window_read(s, "IMRdPas", buffer, bufferColumns, bufferRows, x0, x1, y0, y1);
    // A patch covering the whole section into a buffer of the same size has no gaps to skip or
    // pad, so it takes the faster section read.
    if (x0 == 0 && y0 == 0 && x1 == s.nx - 1 && y1 == s.ny - 1 && bufferColumns == s.nx &&
        bufferRows == s.ny)
        return IMRdSec(stream, buffer);
    int columns = x1 - x0 + 1, rows = y1 - y0 + 1;
    if (columns > s.nx || columns > bufferColumns) {
        IM_ERR("IMRdPas %d: too many columns (%d/%d/%d).\n", stream, columns, bufferColumns, s.nx);
        return 402;
    }
    if (rows > s.ny || rows > bufferRows) {
        IM_ERR("IMRdPas %d: too many rows (%d/%d/%d).\n", stream, rows, bufferRows, s.ny);
        return 403;
    }
    // Reversed bounds give a column or row count of zero or less, which passes the size tests
    // above and is caught by these two.
    if (x0 < 0 || x1 < x0 || x1 >= s.nx) return 302;
    if (y0 < 0 || y1 < y0 || y1 >= s.ny) return 303;
    if (int rc = check_transfer(s, "IMRdPas", true)) return rc;
    int bpp = s.bytes_per_pixel;
    size_t width = size_t(delivered_width(s, true));
    auto* out = static_cast<unsigned char*>(buffer);
    resync_before(s, kOpRead);
    // The patch reader works with offsets of a buffered file; other kinds of stream go row by row
    // through seeks below.
    if (s.io_kind == kBuffered && s.file) {
        int rc = read_patch_at(s, out, bufferColumns, x0, x1, y0, y1, width);
        if (rc == 0) {
            for (int r = rows; r < bufferRows; ++r)
                std::memset(out + size_t(r) * size_t(bufferColumns) * width, 0,
                            size_t(bufferColumns) * width);
            s.last_op = kOpPositioned;
        }
        return rc;
    }
    if (int rc = seek_by(s, (static_cast<__int128>(y0) * s.nx + x0) * bpp, "IMRdPas")) return rc;
    // The row is read in stored form and may be widened in place, so the scratch must hold the
    // wider form: 2-byte pixels delivered as floats need 4 bytes each. read_run doesn't use this
    // scratch itself, so the pointer stays good through the loop.
    unsigned char* row = row_scratch(size_t(columns) * std::max<size_t>(size_t(bpp), width));
    for (int r = 0; r < rows; ++r) {
        int rc = read_run(s, "IMRdPas", row, size_t(columns), true, false);
        if (rc) {
            if (rc == 212)
                IM_ERR("           cols %d -> %d, rows %d -> %d\n        %s\n", x0, x1, y0, y1,
                       std::strerror(errno));
            return rc;
        }
        unsigned char* dest = out + size_t(r) * size_t(bufferColumns) * width;
        std::memcpy(dest, row, size_t(columns) * width);
        std::memset(dest + size_t(columns) * width, 0, size_t(bufferColumns - columns) * width);
        // Skips from the end of this row to column x0 of the next one.
        if (int rc2 = seek_by(s, int64_t(s.nx - columns) * bpp, "IMRdPas")) return rc2;
    }
    for (int r = rows; r < bufferRows; ++r)
        std::memset(out + size_t(r) * size_t(bufferColumns) * width, 0,
                    size_t(bufferColumns) * width);
    // After the loop the file stands at column x0 of the row after y1, so the distance to the
    // section's end is the rows left over less x0. For a patch that includes the last row it is
    // -x0, a step backwards.
    if (int rc = seek_by(s, (static_cast<__int128>(s.ny - 1 - y1) * s.nx - x0) * bpp, "IMRdPas"))
        return rc;
    s.last_op = kOpPositioned;
    return 0;
}

int IMWrSec(int stream, const void* buffer) {
    if (int rc = IMCheckStream(stream, "IMWrSec")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind == kWindow) {
        if (int rc = window_write(s, "IMWrSec", buffer, s.nx, s.ny, 0, s.nx - 1, 0, s.ny - 1))
            return rc;
        window_advance(s, -1);
        return 0;
    }
    if (int rc = check_transfer(s, "IMWrSec", false)) return rc;
    int high = 0, low = 0;
    int rc = write_run(s, "IMWrSec", buffer, size_t(s.nx) * size_t(s.ny), WriteStyle::kSection,
                       high, low, "        ");
    // Reported whether or not the write succeeded, since the counts cover the pixels converted up
    // to then.
    report_truncation("IMWrSec", stream, high, low);
    // A section held in the stream buffer has not reached the file until
    // the flush has gone through.
    if (!stream_flush(s) && rc == 0) {
        IM_ERR("IMWrSec %d: incorrect number of pixels written.\n", s.number);
        IM_ERR("        %s\n", std::strerror(errno));
        rc = 213;
    }
    return rc;
}

// Unlike IMWrSec this makes no flush of its own, so writing a section line by line doesn't force
// each line out. Conversion rounds where the section write truncates.
int IMWrLin(int stream, const void* buffer) {
    if (int rc = IMCheckStream(stream, "IMWrLin")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind == kWindow) {
        if (int rc = window_write(s, "IMWrLin", buffer, s.nx, 1, 0, s.nx - 1, s.line, s.line))
            return rc;
        window_advance(s, 1);
        return 0;
    }
    if (int rc = check_transfer(s, "IMWrLin", false)) return rc;
    int high = 0, low = 0;
    return write_run(s, "IMWrLin", buffer, size_t(s.nx), WriteStyle::kLines, high, low, "        ");
}

int IMWrSecl(int stream, const void* buffer, int lines) {
    if (int rc = IMCheckStream(stream, "IMWrSecl")) return rc;
    ImageStream& s = stream_ref(stream);
    if (lines < 0) return 303;
    if (s.kind == kWindow) {
        // The window is checked before anything is written, so a refused request leaves both the
        // window and the position unchanged.
        if (int64_t(s.line) + lines > s.ny) {
            IM_ERR("IMWrSecl %d: error positioning beyond last Y.\n", stream);
            return 303;
        }
        if (int rc = window_write(s, "IMWrSecl", buffer, s.nx, lines, 0, s.nx - 1, s.line,
                                  s.line + lines - 1))
            return rc;
        window_advance(s, lines);
        return 0;
    }
    if (int rc = check_transfer(s, "IMWrSecl", false)) return rc;
    int high = 0, low = 0;
    int rc = write_run(s, "IMWrSecl", buffer, size_t(s.nx) * size_t(lines), WriteStyle::kLines,
                       high, low, "         ");
    report_truncation("IMWrSecl", stream, high, low);
    return rc;
}

int IMWrPas(int stream, const void* buffer, int bufferColumns, int bufferRows, int x0, int x1,
            int y0, int y1) {
    if (int rc = IMCheckStream(stream, "IMWrPas")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind != kWindow && x0 == 0 && y0 == 0 && x1 == s.nx - 1 && y1 == s.ny - 1 &&
        bufferColumns == s.nx && bufferRows == s.ny)
        return IMWrSec(stream, buffer);
    int columns = x1 - x0 + 1, rows = y1 - y0 + 1;
    // The limit is x1, not the width, because the buffer is the caller's whole frame and the patch
    // is taken from its own place in it. A patch of columns 90..99 needs a buffer at least 100
    // columns wide.
    if (columns > s.nx || x1 >= bufferColumns) {
        IM_ERR("IMWrPas %d: too many columns (%d/%d/%d).\n", stream, columns, bufferColumns, s.nx);
        return 402;
    }
    if (rows > s.ny || y1 >= bufferRows) {
        IM_ERR("IMWrPas %d: too many rows (%d/%d/%d).\n", stream, rows, bufferRows, s.ny);
        return 403;
    }
    if (x0 < 0 || x1 < x0 || x1 >= s.nx) return 302;
    if (y0 < 0 || y1 < y0 || y1 >= s.ny) return 303;
    if (s.kind == kWindow) {
        // Only the patch goes to the window, taken from its place in the
        // caller's frame as for a file.
        size_t width = size_t(given_width(s));
        const auto* at = static_cast<const unsigned char*>(buffer) +
                         (size_t(y0) * size_t(bufferColumns) + size_t(x0)) * width;
        // The pointer already starts y0 rows into the frame, so only bufferRows - y0 rows remain
        // behind it.
        if (int rc = window_write(s, "IMWrPas", at, bufferColumns, bufferRows - y0, x0, x1, y0, y1))
            return rc;
        // A patch write to a window moves on to the next section, whereas a patch read from one
        // leaves the position alone.
        window_advance(s, -1);
        return 0;
    }
    if (int rc = check_transfer(s, "IMWrPas", false)) return rc;
    int bpp = s.bytes_per_pixel;
    size_t width = size_t(given_width(s));
    const auto* in = static_cast<const unsigned char*>(buffer);
    resync_before(s, kOpWrite);
    // As in IMRdPas, the file must stand at the start of the section; all further movement is
    // relative to that.
    if (int rc = seek_by(s, (static_cast<__int128>(y0) * s.nx + x0) * bpp, "IMWrPas")) return rc;
    int high = 0, low = 0;
    for (int r = 0; r < rows; ++r) {
        // Rows are spaced by the width of the caller's frame, while the file is stepped by the
        // section's width; the two may differ.
        const unsigned char* src =
            in + (size_t(y0 + r) * size_t(bufferColumns) + size_t(x0)) * width;
        // The counters run on over all rows, so the clipping is reported once for the patch. A
        // failure partway returns at once, with the earlier rows already handed to the stream.
        if (int rc = write_run(s, "IMWrPas", src, size_t(columns), WriteStyle::kLines, high, low,
                               "        "))
            return rc;
        if (int rc = seek_by(s, int64_t(s.nx - columns) * bpp, "IMWrPas")) return rc;
    }
    if (int rc = seek_by(s, (static_cast<__int128>(s.ny - 1 - y1) * s.nx - x0) * bpp, "IMWrPas"))
        return rc;
    report_truncation("IMWrPas", stream, high, low);
    s.last_op = kOpPositioned;
    stream_flush(s);
    return 0;
}

// The position changes of window streams above, both explicit and after a transfer, end with this
// call so that the window's header follows the stream.
int iTransferStructureToWinHeader(int stream) {
    if (int rc = IMCheckStream(stream, "iTransferStructureToWinHeader")) return rc;
    publish_window(stream_ref(stream));
    return 0;
}

// The transfers above don't call this themselves: they use the z, w, t, p and line held in the
// stream, so a caller that wants the window's position has to ask for it first.
int iTransferWinPositionToStructure(int stream) {
    if (int rc = IMCheckStream(stream, "iTransferWinPositionToStructure")) return rc;
    take_window_position(stream_ref(stream));
    return 0;
}

}  // extern "C"
