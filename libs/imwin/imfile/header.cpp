// The 1024-byte image header: byte order, decoding into a stream's attribute
// set and encoding back, creating, reading, writing, copying and reporting it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "hooks.hpp"
#include "stream.hpp"

namespace imfile {

namespace {
// A float cut to an int, saturating outside the range (NaN gives 0).
int saturate(float v) {
    // NaN is the one value not equal to itself, so this test catches it before the range checks,
    // whose comparisons would both be false.
    if (!(v == v)) return 0;
    // A float cannot hold 2147483647, so the bound is 2^31 itself and equality already saturates.
    // The lower bound, -2^31, is exact in both types, which is why that test is strict.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return int(v);
}
}  // namespace

// Adds half a unit away from zero and lets saturate() cut the fraction: 2.5 becomes 3.0 and gives
// 3, -2.5 becomes -3.0 and gives -3. Zero takes the second branch and is still cut to 0.
int round_half_away(float x) {
    return x > 0 ? saturate(x + 0.5f) : saturate(x - 0.5f);
}
// Meant for values that are not negative, such as sampling counts. Half is added whatever the
// sign, so 2.5 gives 3 but -1.2 becomes -0.7 and gives 0. Use round_half_away() where the sign
// matters.
int round_positive(float x) {
    return saturate(x + 0.5f);
}

namespace {

// Reverses the bytes of each whole unit between first and last, both inclusive. With 96, 99 and 2
// it reverses bytes 96-97 and then 98-99; a unit that would run past last is left alone.
void swap_range(unsigned char* h, int first, int last, int unit) {
    for (int i = first; i + unit - 1 <= last; i += unit) std::reverse(h + i, h + i + unit);
}

// Copies the bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// rules. The result is a separate copy, so changes to it must be copied back into the array to
// count.
ImageFileHeader as_struct(const std::array<unsigned char, IM_HEADER_BYTES>& bytes) {
    ImageFileHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// Reads a field by byte offset, for wavelength values that sit in scattered places and are picked
// by slot number. The caller must name the type that is really stored there, as nothing checks it.
template <typename T>
T load(const ImageFileHeader& h, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&h) + offset, sizeof v);
    return v;
}
// Counterpart of load(). T decides how many bytes are written, so callers spell it out: a float
// takes 4 bytes at the offset, an int16_t takes 2.
template <typename T>
void store(ImageFileHeader& h, size_t offset, T v) {
    std::memcpy(reinterpret_cast<unsigned char*>(&h) + offset, &v, sizeof v);
}

// Header offsets of wavelength slot i (0-11): minimum, maximum, mean, nm.
struct WaveOffsets {
    size_t min, max, mean, nm;
};
// Slots 0-4 are scattered and come from the table; slots 5-11 lie in consecutive runs and are
// computed. Slot 7 gives k = 2 and so offsets 552, 596, 640 and 680. The index is not checked, so
// callers must keep it within 0-11.
WaveOffsets wave_offsets(int i) {
    static const WaveOffsets fixed[5] = {{76, 80, 84, 198},
                                         {136, 140, 864, 200},
                                         {144, 148, 868, 202},
                                         {152, 156, 872, 204},
                                         {172, 176, 876, 206}};
    if (i < 5) return fixed[i];
    int k = i - 5;
    return {size_t(544 + 4 * k), size_t(588 + 4 * k), size_t(632 + 4 * k), size_t(676 + 2 * k)};
}

// Titles and wavelengths compete for the same header space: below image type 100 there is room for
// more titles and fewer wavelengths, from 100 on the reverse. Needs image_type and kind to be set
// already.
void set_capacities(ImageStream& s) {
    if (s.image_type < 100) {
        s.title_capacity = 10;
        s.wave_capacity = 5;
    } else {
        s.title_capacity = 4;
        s.wave_capacity = 12;
    }
    // Affects windows of an image type below 100, whose ten titles are cut to five; the four
    // titles of the newer layout already fit.
    if (s.kind == kWindow && s.title_capacity > 5) s.title_capacity = 5;
}

// Writes the header bytes (in the file's own order) at offset 0.
int write_header_bytes(ImageStream& s) {
    if (!file_seek(s, 0)) {
        IM_ERR("%s %d: error positioning stream.\n", "IMWrHdr2", s.number);
        return 301;
    }
    // The stream's own header stays in the machine's byte order, which the rest of the code relies
    // on. Only this copy is turned into the file's order.
    std::array<unsigned char, IM_HEADER_BYTES> out = s.header;
    if (s.swapped) BSUtilsSwapHeader(out.data());
    // A short write is an error even though part of the header may already have reached the file;
    // last_op then keeps its old value.
    size_t n = stream_write(s, 1, out.size(), out.data());
    if (n < out.size()) {
        IM_ERR("IMWrHdr2 %d: only %d bytes written to header.\n", s.number, int(n));
        return 209;
    }
    s.last_op = kOpWrite;
    return 0;
}

// Decimal text of a non-negative 128-bit count.
std::string decimal(unsigned __int128 v) {
    // The printf family has no conversion for 128-bit integers, so the digits are built by hand,
    // lowest first, each put in front of the rest: 305 grows as "5", "05", "305". The loop body
    // runs once before the test, so zero gives "0".
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(v % 10)));
        v /= 10;
    } while (v);
    return digits;
}

// Holds the reason for the last refusal by IMCheckDataSize() on this thread. A later check that
// passes does not clear it, so it has meaning only right after a kDataSizeError.
thread_local std::string t_data_size_text;

}  // namespace

// Gives null until a check has been refused on the calling thread. The pointer refers to the
// stored string and may dangle after the next refusal on that thread, so copy the text if it must
// last.
const char* data_size_text() {
    return t_data_size_text.empty() ? nullptr : t_data_size_text.c_str();
}

// Fills the stream's fields from the 1024 bytes in s.header, replacing unusable counts by workable
// ones instead of failing, and returns 0 in every case. It sets s.swapped for a foreign byte order
// but does not clear it, so a caller reading a fresh header resets the flag first. Claims that do
// not fit the file are left to IMCheckDataSize().
int decode_header(ImageStream& s) {
    ImageFileHeader h = as_struct(s.header);
    if (h.fileId == IM_FILE_ID_SWAPPED) {
        // The buffer itself is converted, not just the local copy, so everything after this works
        // in the machine's byte order. With the native ID stored back, decoding the same buffer
        // again does not swap it a second time.
        BSUtilsSwapHeader(s.header.data());
        ImageFileHeader fixed = as_struct(s.header);
        fixed.fileId = IM_FILE_ID;
        std::memcpy(s.header.data(), &fixed, sizeof fixed);
        h = fixed;
        s.swapped = 1;
    } else if (h.fileId != IM_FILE_ID) {
        // An unknown ID is only reported and decoding goes on. The ID is kept in file_id, where
        // IMRtFileID() later turns it into error 506.
        IM_ERR("[%d] IMSubs %d: warning, unrecognized file ID (%d).\n", int(getpid()), s.number,
               int(h.fileId));
    }
    s.file_id = h.fileId;
    s.image_type = h.imageType;
    s.nx = h.nx;
    s.ny = h.ny;
    s.total_sections = h.sectionCount;
    // Zero counts are replaced in the local copy h because the Z count below is found by dividing
    // by them. The bytes in s.header keep the stored zero until the next encoding.
    if (h.waveCount == 0) {
        IM_ERR("IMSubs: number of wavelengths must be > 0.\n");
        h.waveCount = 1;
    }
    if (h.timeCount16 == 0) {
        IM_ERR("IMSubs: number of time-points must be > 0.\n");
        h.timeCount16 = 1;
    }
    // The header stores the total number of sections, not the Z count, which is the total divided
    // by W x T x P. A total of 60 with 3 wavelengths, 2 time points and 1 panel gives 10 planes; a
    // remainder is dropped.
    s.np = 1;
    s.nw = h.waveCount;
    s.nt = h.timeCount16;
    if (s.image_type >= 100) {
        if (h.u.ext.panelCount <= 0) h.u.ext.panelCount = 1;
        s.np = h.u.ext.panelCount;
        // The 16-bit count cannot go past 65535, so the larger of the two wins: 70000 time points
        // are stored as 65535 and 70000, and 70000 is used.
        if (h.u.ext.timeCount > s.nt) s.nt = h.u.ext.timeCount;
    }
    // A window keeps its panel count in its information block.
    if (ImageWindowInfo* info = window_block(s)) s.np = info->panels > 0 ? info->panels : 1;
    // Up to 2^31 x 65535 x 2^31: the count per plane is taken in 128 bits.
    const __int128 per_plane = static_cast<__int128>(s.nt) * s.nw * s.np;
    // A negative section count (a corrupt file) gives no planes.
    s.nz = per_plane > 0 && s.total_sections > 0 ? int(s.total_sections / per_plane) : 0;
    s.start[0] = h.xStart;
    s.start[1] = h.yStart;
    s.start[2] = h.zStart;
    int32_t sampling[3] = {h.xSampling, h.ySampling, h.zSampling};
    // Zero and negative samplings become 1, which keeps the division that gives the pixel spacing
    // further down valid.
    for (int i = 0; i < 3; ++i) s.sampling[i] = float(sampling[i] > 0 ? sampling[i] : 1);
    s.sequence = h.imageSequence;
    s.mode = h.pixelMode;
    s.bytes_per_pixel = bytes_per_pixel_of(s.mode);
    // A mode without a usual pixel size still gets a nonzero one, so code that sizes buffers from
    // it has something to work with. An unknown mode is thus not refused here but by
    // IMCheckDataSize().
    if (s.bytes_per_pixel == 0) {
        if (s.mode == 3) {
            s.bytes_per_pixel = 4;
        } else {
            IM_ERR("IMSubs: internal error involving the number of bytes per pixel.\n");
            s.bytes_per_pixel = 2;
        }
    }
    s.lens_id = h.lensId;
    s.type_data[0] = h.typeData1;
    s.type_data[1] = h.typeData2;
    // Stored as whole hundredths: 125 in the header is 1.25 in the stream. encode_header()
    // multiplies by 100 to go back.
    s.type_value[0] = float(h.typeValue1) * 0.01f;
    s.type_value[1] = float(h.typeValue2) * 0.01f;
    // Has to come after image_type is set and before the wavelength and title loops, which take
    // their limits from it.
    set_capacities(s);
    for (int i = 0; i < 3; ++i) s.axis[i] = h.axisOrder[i];
    s.origin[0] = h.x0;
    s.origin[1] = h.y0;
    s.origin[2] = h.z0;
    s.cell[0] = h.xCell;
    s.cell[1] = h.yCell;
    s.cell[2] = h.zCell;
    // The cell is the length of the whole sampled grid, so a cell of 10 over a sampling of 100
    // gives a spacing of 0.1 per pixel.
    for (int i = 0; i < 3; ++i) s.spacing[i] = s.cell[i] / s.sampling[i];
    s.angles[0] = h.alpha;
    s.angles[1] = h.beta;
    s.angles[2] = h.gamma;
    s.space_group = h.spaceGroup;
    s.ext_bytes = h.extHeaderBytes;
    s.ext_type = h.extHeaderType;
    s.ext_ints = h.extIntCount;
    s.ext_floats = h.extFloatCount;
    s.sub_resolution = h.subResolutionCount;
    s.z_reduction = h.zReduction;
    // Below image type 100 a file keeps no means of wavelengths 2-5: those
    // bytes belong to the title area.
    bool means_stored = s.image_type >= 100 || s.kind == kWindow;
    for (int i = 0; i < IM_MAX_WAVES; ++i) {
        // Slots past the capacity are cleared and not read, because in the older layout their
        // offsets hold other data.
        bool in_capacity = i < s.wave_capacity;
        WaveOffsets o = wave_offsets(i);
        s.wave_min[i] = in_capacity ? load<float>(h, o.min) : 0;
        s.wave_max[i] = in_capacity ? load<float>(h, o.max) : 0;
        // The mean of slot 0 has its own place at offset 84 in both layouts, so it is read
        // whatever the image type.
        s.wave_mean[i] = in_capacity && (i == 0 || means_stored) ? load<float>(h, o.mean) : 0;
        s.wavelength[i] = in_capacity ? float(load<int16_t>(h, o.nm)) : 0;
        // All four values are cleared first; the header supplies three of them at most, so the
        // fourth stays 0 after decoding.
        for (int k = 0; k < 4; ++k) s.scale[i][k] = 0;
        if (in_capacity && s.image_type >= 100)
            for (int k = 0; k < 3; ++k) s.scale[i][k] = h.u.ext.displayScale[i][k];
    }
    s.time_stamp = 0;
    s.data_bits = 0;
    if (s.image_type >= 100) {
        // A negative time stamp is taken as 0, the same rule encode_header() applies when writing.
        s.time_stamp = h.u.ext.timeStamp > 0 ? h.u.ext.timeStamp : 0;
        s.data_bits = h.u.ext.dataBits;
    }
    s.tilt[0] = h.tiltX;
    s.tilt[1] = h.tiltY;
    s.tilt[2] = h.tiltZ;
    std::memset(s.titles, 0, sizeof s.titles);
    // The count comes straight from the file, so it is clamped before it drives the copy loop; a
    // negative or oversized count would otherwise read outside the title area.
    s.title_count = std::clamp<int>(h.titleCount, 0, s.title_capacity);
    const char* title_area = reinterpret_cast<const char*>(s.header.data()) + 224;
    for (int i = 0; i < s.title_count; ++i) {
        // Titles in the header need not end in a zero byte. The last byte of each slot is given up
        // for a terminator, so the strings can be printed directly.
        std::memcpy(s.titles[i], title_area + i * IM_TITLE_BYTES, IM_TITLE_BYTES - 1);
        s.titles[i][IM_TITLE_BYTES - 1] = 0;
    }
    s.has_header = true;
    return 0;
}

// Overlays the stream's fields on the existing header bytes and stores the result in s.header in
// the machine's byte order, or for a window in the window as well. Nothing goes to disk here;
// IMWrHdr2() does that. Returns 0 in every case.
int encode_header(ImageStream& s) {
    // Bytes this encoding does not write carry over from the stream's own
    // header buffer, which for a window stream is the window's header.
    take_window_header(s);
    ImageFileHeader h = as_struct(s.header);
    h.fileId = int16_t(s.file_id);
    h.nx = s.nx;
    h.ny = s.ny;
    h.sectionCount = s.total_sections;
    h.waveCount = uint16_t(s.nw);
    if (s.np < 1) s.np = 1;
    // A count of 65535 or more is written as 0xFFFF, and the real one goes into the 32-bit
    // timeCount field below.
    if (s.nt > 65534) {
        h.timeCount16 = 0xFFFF;
        // Decoding ignores the 32-bit time count below image type 100 and divides by 65535 time
        // points, so the section total is made to match. With 2 planes, 1 wavelength and 70000
        // time points it becomes 131070, which decodes to 2 planes again. The 64-bit product is
        // capped to fit the field.
        if (s.image_type < 100)
            h.sectionCount = int32_t(std::min<int64_t>(int64_t(s.nz) * s.nw * 65535, INT32_MAX));
    } else {
        h.timeCount16 = uint16_t(s.nt);
    }
    h.xStart = s.start[0];
    h.yStart = s.start[1];
    h.zStart = s.start[2];
    h.xSampling = round_positive(s.sampling[0]);
    h.ySampling = round_positive(s.sampling[1]);
    h.zSampling = round_positive(s.sampling[2]);
    h.imageSequence = int16_t(s.sequence);
    h.pixelMode = s.mode;
    h.lensId = uint16_t(s.lens_id);
    h.typeData1 = int16_t(s.type_data[0]);
    h.typeData2 = int16_t(s.type_data[1]);
    h.typeValue1 = int16_t(saturate(s.type_value[0] * 100));
    h.typeValue2 = int16_t(saturate(s.type_value[1] * 100));
    h.imageType = int16_t(s.image_type);
    for (int i = 0; i < 3; ++i) h.axisOrder[i] = s.axis[i];
    h.x0 = s.origin[0];
    h.y0 = s.origin[1];
    h.z0 = s.origin[2];
    h.xCell = s.cell[0];
    h.yCell = s.cell[1];
    h.zCell = s.cell[2];
    h.alpha = s.angles[0];
    h.beta = s.angles[1];
    h.gamma = s.angles[2];
    h.spaceGroup = s.space_group;
    h.extHeaderBytes = s.ext_bytes;
    h.extHeaderType = uint16_t(s.ext_type);
    h.extIntCount = int16_t(s.ext_ints);
    h.extFloatCount = int16_t(s.ext_floats);
    h.subResolutionCount = int16_t(s.sub_resolution);
    h.zReduction = int16_t(round_positive(s.z_reduction));
    // Slots past the capacity are skipped, so the bytes at their offsets carry over; they may
    // belong to something else in this layout.
    for (int i = 0; i < s.wave_capacity && i < IM_MAX_WAVES; ++i) {
        WaveOffsets o = wave_offsets(i);
        store<float>(h, o.min, s.wave_min[i]);
        store<float>(h, o.max, s.wave_max[i]);
        store<float>(h, o.mean, s.wave_mean[i]);
        // The field holds whole nanometres, so a wavelength of 528.5 is stored as 529 and reads
        // back as 529.
        store<int16_t>(h, o.nm, int16_t(round_half_away(s.wavelength[i])));
    }
    if (s.image_type >= 100) {
        // Slots at or beyond the current wavelength count are zeroed, so a stream whose count has
        // shrunk leaves no old display scaling behind. The fourth scale value has no place in the
        // header.
        for (int i = 0; i < IM_MAX_WAVES; ++i)
            for (int k = 0; k < 3; ++k) h.u.ext.displayScale[i][k] = i < s.nw ? s.scale[i][k] : 0;
        h.u.ext.timeStamp = s.time_stamp < 0 ? 0 : s.time_stamp;
        h.u.ext.dataBits = uint8_t(s.data_bits);
        h.u.ext.panelCount = s.np;
    }
    h.u.ext.timeCount = s.nt;
    h.tiltX = s.tilt[0];
    h.tiltY = s.tilt[1];
    h.tiltZ = s.tilt[2];
    char* title_area = reinterpret_cast<char*>(&h) + 224;
    // The titles must follow the wavelength fields: below image type 100 the means of slots 1-4
    // fall inside the title area, and this clearing removes them again. It also wipes titles that
    // have since been dropped.
    std::memset(title_area, 0, size_t(s.title_capacity) * IM_TITLE_BYTES);
    h.titleCount = int16_t(s.title_count);
    for (int i = 0; i < s.title_count && i < s.title_capacity; ++i) {
        std::memcpy(title_area + i * IM_TITLE_BYTES, s.titles[i], IM_TITLE_BYTES - 1);
        title_area[i * IM_TITLE_BYTES + IM_TITLE_BYTES - 1] = 0;
    }
    std::memcpy(s.header.data(), &h, sizeof h);
    s.has_header = true;
    // A window stream has to hand the new header back to the window, where other streams on that
    // window pick it up. The panel count goes into the block separately because decode_header()
    // reads it from there.
    if (ImageWindowInfo* info = window_block(s)) {
        put_window_header(s);
        info->panels = s.np;
    }
    return 0;
}

// Makes the given section and line the place of the next transfer. Windows and database streams
// have no file offset to move, so the position is just noted, and for a window it is also split
// into its Z, W, T and P numbers. For a file this is a real seek, which gives 301 when it fails.
int position_section(ImageStream& s, int section, int line) {
    if (s.kind != kFile) {
        s.section = section;
        s.line = line;
        IMRtZWTPNum(s.number, &s.z, &s.w, &s.t, &s.p, section);
        return 0;
    }
    if (s.io_kind == kDatabase) {
        s.section = section;
        s.line = line;
        return 0;
    }
    if (!file_seek(s, section_offset(s, section, line))) {
        IM_ERR("%s %d: error positioning stream.\n", "IMPosn", s.number);
        return 301;
    }
    s.last_op = kOpPositioned;
    return 0;
}

}  // namespace imfile

using namespace imfile;

extern "C" {

// The count is in 2-byte values, not bytes: a 10-byte buffer takes 5. Swapping twice restores the
// data, so the same call serves reading and writing. The buffer must be aligned for the value
// type, here and in the wider versions below.
void BSUtilsSwap2Byte(void* buffer, int count) {
    auto* b = static_cast<uint16_t*>(buffer);
    for (int i = 0; i < count; ++i) b[i] = __builtin_bswap16(b[i]);
}

void BSUtilsSwap4Byte(void* buffer, int count) {
    auto* b = static_cast<uint32_t*>(buffer);
    for (int i = 0; i < count; ++i) b[i] = __builtin_bswap32(b[i]);
}

void BSUtilsSwap8Byte(void* buffer, int count) {
    // The message appears on each call, but the swap is still carried out.
    IM_ERR("BSUtilsSwap8Byte: 8 byte swapping procedure is untested!\n");
    auto* b = static_cast<uint64_t*>(buffer);
    for (int i = 0; i < count; ++i) b[i] = __builtin_bswap64(b[i]);
}

// Swaps in place, each range with the width of the fields it holds. The ranges do not overlap, so
// their order is free, and a second call restores the header; decoding and writing can therefore
// both use it.
void BSUtilsSwapHeader(void* header) {
    auto* h = static_cast<unsigned char*>(header);
    swap_range(h, 0, 95, 4);
    swap_range(h, 136, 159, 4);
    swap_range(h, 172, 179, 4);
    swap_range(h, 184, 195, 4);
    swap_range(h, 208, 219, 4);
    // 220 and 222 are two 16-bit fields (the title count is at 222).
    swap_range(h, 220, 223, 2);
    swap_range(h, 96, 99, 2);
    swap_range(h, 128, 135, 2);
    swap_range(h, 160, 171, 2);
    swap_range(h, 180, 183, 2);
    swap_range(h, 196, 207, 2);
}

// Gives the two bytes at offset 96 as the machine reads them, so a file of the other byte order
// shows its ID swapped. -1 means the file did not open, -2 that it cannot be positioned, and 0
// that it ends before the ID.
int IMRtHeaderID(const char* path) {
    // Without waiting for a FIFO's writer: a FIFO then fails the positioning.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd == -1) return -1;
    if (::lseek(fd, 96, SEEK_SET) != 96) {
        ::close(fd);
        return -2;
    }
    int16_t id = 0;
    ssize_t n = ::read(fd, &id, sizeof id);
    ::close(fd);
    // Seeking past the end of a regular file succeeds, so a file that is too short is first
    // noticed here.
    return n == ssize_t(sizeof id) ? id : 0;
}

// Gives 0 when the name is an existing window or a file whose ID is known in either byte order.
// Only the ID is looked at; whether the file holds all its data is the business of
// IMCheckDataSize().
int IMCheckFile(const char* name) {
    if (!name || !*name) return 202;
    size_t len = std::strlen(name);
    // A name of one or two characters may be a window number. It must be a number to its last
    // character, so "12" is tried and "7a" is not; without such a window the name is looked up as
    // a file.
    if (len <= 2) {
        char* end = nullptr;
        long number = std::strtol(name, &end, 10);
        if (end && *end == 0 && IWIsWinExist(int(number))) return 0;
    }
    // Without waiting for a FIFO's writer: a FIFO then fails the read.
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd == -1) {
        // errno is saved first, since the access() call below may overwrite it.
        int err = errno;
        // The file may be read and yet did not open, for instance because the process has run out
        // of descriptors, so neither "missing" nor "no permission" would be right.
        if (::access(name, R_OK) == 0) return 206;
        if (err == ENOENT) return 202;
        if (err == EACCES) return 205;
        return 206;
    }
    int16_t id = 0;
    bool ok = ::pread(fd, &id, sizeof id, 96) == ssize_t(sizeof id);
    ::close(fd);
    if (ok && (id == IM_FILE_ID || id == IM_FILE_ID_SWAPPED)) return 0;
    return 506;
}

// An unknown mode, 5 among them, gives 503 but still puts "unknown" into the buffer, so a caller
// that just prints the text can ignore the result.
int IMRtDataTypeDesc(int mode, char* buffer, int length) {
    const char* text = "unknown";
    int rc = 0;
    switch (mode) {
        case 0:
            text = "1 byte integer";
            break;
        case 1:
            text = "2 byte signed integer";
            break;
        case 2:
            text = "4 byte floating-point";
            break;
        case 3:
            text = "2 byte integer complex";
            break;
        case 4:
            text = "4 byte floating-point complex";
            break;
        case 6:
            text = "2 byte unsigned integer";
            break;
        case 7:
            text = "4 byte signed integer";
            break;
        case 8:
            text = "8 byte floating-point";
            break;
        default:
            rc = 503;
    }
    // strncpy() adds no terminator when the text fills the buffer. Pass one less than the size of
    // a zeroed buffer, as IMReportInfo() does.
    if (buffer && length > 0) std::strncpy(buffer, text, size_t(length));
    return rc;
}

// Stores a size even when it returns an error: 4 with 905 for mode 3, and 2 with 503 for an
// unknown mode. These match the sizes decode_header() falls back to. The output pointer may be
// null.
int IMRtBytesPerPixel(int stream, int* bytes) {
    if (int rc = IMCheckStream(stream, "IMRtBytesPerPix")) return rc;
    int mode = stream_ref(stream).mode;
    if (mode == 3) {
        IM_ERR("IMRtBytesPerPix %d: 16 bit complex data not supported.\n", stream);
        if (bytes) *bytes = 4;
        return 905;
    }
    int n = bytes_per_pixel_of(mode);
    if (n == 0) {
        IM_ERR("IMRtBytesPerPix %d: %d is an invalid pixel data type.\n", stream, mode);
        if (bytes) *bytes = 2;
        return 503;
    }
    if (bytes) *bytes = n;
    return 0;
}

// Gives the range for the stream's pixel mode, not the values found in the image. On an error both
// outputs stay untouched; either pointer may be null.
int IMRtDataTypeMinMax(int stream, double* smallest, double* largest) {
    if (int rc = IMCheckStream(stream, "IMRtDataTypeMinMax")) return rc;
    int mode = stream_ref(stream).mode;
    double lo = 0, hi = 0;
    switch (mode) {
        case 0:
            lo = 0;
            hi = 255;
            break;
        case 1:
            // The signed ranges are symmetric and leave out the lowest value, here -32768 and in
            // mode 7 -2147483648.
            lo = -32767;
            hi = 32767;
            break;
        case 2:
        case 4:
        case 8:
            // A round limit that fits a 4-byte float, used for the 8-byte type too.
            lo = -1e38;
            hi = 1e38;
            break;
        case 6:
            lo = 0;
            hi = 65535;
            break;
        case 7:
            lo = -2147483647.0;
            hi = 2147483647.0;
            break;
        case 3:
            IM_ERR("IMRtDataTypeMinMax %d: 16 bit complex data not supported.\n", stream);
            return 905;
        default:
            IM_ERR("IMRtDataTypeMinMax %d: %d is an invalid pixel data type.\n", stream, mode);
            return 503;
    }
    if (smallest) *smallest = lo;
    if (largest) *largest = hi;
    return 0;
}

// Gives the stream a fresh header with default values, replacing all earlier titles, statistics
// and geometry. Bad arguments are refused before the first field changes, so the stream then keeps
// its old state. Nothing is written to a file by the encoding; for that the caller uses IMWrHdr()
// or IMWrHdr2().
int IMCrHdr3(int stream, int nx, int ny, int nz, int nw, int nt, int np, int sequence, int mode) {
    if (int rc = IMCheckStream(stream, "IMCrHdr3")) return rc;
    ImageStream& s = stream_ref(stream);
    if (sequence < 0 || sequence > 14) return 505;
    if (mode < 0 || mode > 8) return 503;
    int64_t sections = int64_t(nz) * nw * nt * np;
    if (nz <= 0 || nw <= 0 || nt <= 0 || np <= 0 || sections <= 0 || sections > INT32_MAX) {
        IM_ERR("IMOpen2 %d: invalid number of sections (%d,%d,%d)\n", stream, nz, nw, nt);
        return 510;
    }
    int result = 0;
    // A window has room for five wavelengths, so more are cut rather than refused. With 10 planes
    // and 7 wavelengths the total drops from 70 to 50 sections, and 404 tells the caller that the
    // header was made but with fewer wavelengths.
    if (s.kind == kWindow && nw > 5) {
        nw = 5;
        result = 404;
        sections = int64_t(nz) * nw * nt * np;
    }
    s.nx = nx;
    s.ny = ny;
    s.nz = nz;
    s.nw = nw;
    s.nt = nt;
    s.np = np;
    s.start[0] = s.start[1] = s.start[2] = 0;
    s.total_sections = int(sections);
    s.title_count = 0;
    s.sequence = sequence;
    s.file_id = IM_FILE_ID;
    s.swapped = 0;
    s.data_bits = 0;
    s.mode = mode;
    // Mode 5 passes the range check above, so a size of 2 is supplied for a mode that has none, as
    // in decode_header().
    s.bytes_per_pixel = bytes_per_pixel_of(mode) ? bytes_per_pixel_of(mode) : (mode == 3 ? 4 : 2);
    s.lens_id = 0;
    s.type_data[0] = s.type_data[1] = 0;
    s.type_value[0] = s.type_value[1] = 0;
    s.image_type = 100;
    s.title_capacity = 4;
    // Set directly instead of through set_capacities(), because a window created here gets five
    // wavelength slots.
    s.wave_capacity = s.kind == kWindow ? 5 : 12;
    for (int i = 0; i < 3; ++i) {
        s.origin[i] = 0;
        s.cell[i] = 1;
        s.sampling[i] = 1;
        s.spacing[i] = 1;
        s.axis[i] = i + 1;
        s.angles[i] = 90;
        s.tilt[i] = 0;
    }
    s.space_group = 0;
    // Comes before encode_header(), which copies the size, type and counts of the extended header
    // into the header bytes.
    release_ext(s);
    s.sub_resolution = 1;
    s.z_reduction = 1;
    for (int i = 0; i < IM_MAX_WAVES; ++i) {
        s.wave_min[i] = s.wave_max[i] = s.wave_mean[i] = s.wavelength[i] = 0;
        // The third scale value starts at 1 and the others at 0, unlike IMCrHdr(), which clears
        // all four.
        s.scale[i][0] = s.scale[i][1] = s.scale[i][3] = 0;
        s.scale[i][2] = 1;
    }
    // Starting values for the first wavelength until real statistics are set, for instance by
    // IMWrHdr().
    s.wave_max[0] = 1000;
    s.wave_mean[0] = 500;
    s.wavelength[0] = 500;
    s.time_stamp = 0;
    std::memset(s.titles, 0, sizeof s.titles);
    encode_header(s);
    if (s.kind == kWindow) iscrial_(&s.window);
    int rc = IMCrExHdr(stream, 4, 3);
    // A failure to make the extended header outweighs the 404 for cut wavelengths.
    return rc ? rc : result;
}

int IMCrHdr2(int stream, int nx, int ny, int nz, int nw, int nt, int sequence, int mode) {
    return IMCrHdr3(stream, nx, ny, nz, nw, nt, 1, sequence, mode);
}

// Older form of creation that repairs bad samplings and modes with a message instead of refusing
// them. All sections count as Z planes of one wavelength, time point and panel. Unlike IMCrHdr3()
// it leaves the stream without an extended header and positioned at the first section.
int IMCrHdr(int stream, const int size[3], const int sampling[3], int mode, const char* titles,
            int titleCount) {
    if (int rc = IMCheckStream(stream, "IMCrHdr")) return rc;
    ImageStream& s = stream_ref(stream);
    s.nx = size[0];
    s.ny = size[1];
    s.total_sections = size[2];
    s.nz = size[2];
    s.np = s.nw = s.nt = 1;
    const char axis_name[3] = {'X', 'Y', 'Z'};
    for (int i = 0; i < 3; ++i) {
        float v = float(sampling[i]);
        // The argument is a whole number, so this catches zero and negative values. They become 1
        // because the spacing below is found by dividing by the sampling.
        if (v < 0.001f) {
            IM_ERR("IMCrHdr %d: %c sampling must be greater than 0.\n", stream, axis_name[i]);
            v = 1;
        }
        s.sampling[i] = v;
    }
    if (!valid_mode(mode)) {
        IM_ERR("IMCrHdr %d: %d is an invalid pixel data type.\n", stream, mode);
        mode = 1;
    }
    s.mode = mode;
    s.bytes_per_pixel = bytes_per_pixel_of(mode);
    s.image_type = 100;
    s.title_capacity = 4;
    s.wave_capacity = 12;
    if (s.kind == kWindow) s.wave_capacity = 5;
    std::memset(s.titles, 0, sizeof s.titles);
    int count = std::clamp(titleCount, 0, s.title_capacity);
    // Titles come as one block with a fixed step of IM_TITLE_BYTES, not as an array of pointers.
    // With a null block the count is kept and the titles stay blank.
    for (int i = 0; i < count && titles; ++i) {
        std::strncpy(s.titles[i], titles + i * IM_TITLE_BYTES, IM_TITLE_BYTES - 1);
        s.titles[i][IM_TITLE_BYTES - 1] = 0;
    }
    s.title_count = count;
    s.file_id = IM_FILE_ID;
    s.swapped = 0;
    s.start[0] = s.start[1] = s.start[2] = 0;
    s.sequence = 0;
    s.lens_id = 0;
    s.type_data[0] = s.type_data[1] = 0;
    s.type_value[0] = s.type_value[1] = 0;
    for (int i = 0; i < 3; ++i) {
        s.axis[i] = i + 1;
        s.cell[i] = 1;
        // Follows from the cell of 1 set just above, by the same cell / sampling rule as decoding:
        // a sampling of 4 gives 0.25.
        s.spacing[i] = 1.0f / s.sampling[i];
        s.angles[i] = 90;
        s.origin[i] = 0;
        s.tilt[i] = 0;
    }
    for (int i = 0; i < IM_MAX_WAVES; ++i) {
        s.wave_min[i] = s.wave_max[i] = s.wave_mean[i] = s.wavelength[i] = 0;
        for (float& v : s.scale[i]) v = 0;
    }
    s.wave_max[0] = 1000;
    s.wave_mean[0] = 500;
    s.wavelength[0] = 500;
    s.space_group = 0;
    release_ext(s);
    s.sub_resolution = 1;
    s.z_reduction = 1;
    s.data_bits = 0;
    s.time_stamp = 0;
    encode_header(s);
    if (s.kind == kWindow) iscrial_(&s.window);
    // The next section written lands right after the (now empty) extended
    // header.
    return position_section(s, 0, 0);
}

// Compares what the decoded header claims with the size of the file, so that a truncated or
// corrupt file is refused before buffers are sized from it. Call it after the header has been
// decoded. A refusal returns kDataSizeError and leaves its reason for data_size_text(); windows
// and database streams pass unchecked.
int IMCheckDataSize(int stream) {
    if (int rc = IMCheckStream(stream, "IMCheckDataSize")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind != kFile || s.io_kind == kDatabase) return 0;
    int fd = stream_fd(s);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        IM_ERR("IMCheckDataSize %d: the size of the file cannot be read.\n", stream);
        return 102;
    }
    const int64_t held = st.st_size;
    char text[256];
    // Each check formats its reason into text first and then calls this, which reads the same
    // buffer by reference.
    auto refuse = [&]() {
        t_data_size_text = text;
        IM_ERR("IMCheckDataSize %d: %s\n", stream, text);
        return kDataSizeError;
    };
    if (s.ext_bytes < 0) {
        std::snprintf(text, sizeof text, "The header claims an extended header of %d bytes.",
                      s.ext_bytes);
        return refuse();
    }
    // Four 32-bit factors stay below 2^124, so this product cannot overflow in 128 bits.
    const __int128 zwtp = static_cast<__int128>(s.nz) * s.nw * s.nt * s.np;
    // Readers size a section buffer before they look at the count: a header
    // claims at least one section.
    const __int128 sections = std::max<__int128>({s.total_sections, zwtp, 1});
    // Each count is tested by itself, since two negative ones would multiply to a positive product
    // and slip through.
    if (s.nx < 0 || s.ny < 0 || s.nz < 0 || s.nw < 0 || s.nt < 0 || s.np < 0 ||
        s.total_sections < 0) {
        std::snprintf(text, sizeof text,
                      "The header claims %d x %d pixels in %d sections (%d x %d x %d x %d), which "
                      "is no image size.",
                      s.nx, s.ny, s.total_sections, s.nz, s.nw, s.nt, s.np);
        return refuse();
    }
    // Readers size buffers and strides from a plane: an empty plane or an
    // unknown pixel mode makes no image, whatever the file holds.
    if (s.nx == 0 || s.ny == 0) {
        std::snprintf(text, sizeof text,
                      "The header claims %d x %d pixels in %d sections, which is no image size.",
                      s.nx, s.ny, s.total_sections);
        return refuse();
    }
    if (bytes_per_pixel_of(s.mode) == 0 && s.mode != 3) {
        std::snprintf(text, sizeof text, "The header claims pixel mode %d, which is no pixel mode.",
                      s.mode);
        return refuse();
    }
    // Widened before adding, as an extended header size near 2^31 would overflow an int.
    const int64_t data_start = IM_HEADER_BYTES + int64_t(s.ext_bytes);
    if (held < data_start) {
        std::snprintf(text, sizeof text,
                      "The header claims %d bytes of extended header but the file holds %lld "
                      "after its %d-byte header.",
                      s.ext_bytes,
                      static_cast<long long>(std::max<int64_t>(held - IM_HEADER_BYTES, 0)),
                      IM_HEADER_BYTES);
        return refuse();
    }
    // A section count from the Z, W, T and P counts can pass 2^64: the
    // product is taken in 128 bits and saturates.
    unsigned __int128 claimed = 0;
    // The plane size cannot overflow, but its product with the section count can. For example, 512
    // x 512 pixels of 2 bytes in 10 sections claim 5242880 bytes.
    const bool huge =
        __builtin_mul_overflow(static_cast<unsigned __int128>(uint64_t(s.nx) * uint64_t(s.ny)) *
                                   uint64_t(s.bytes_per_pixel),
                               static_cast<unsigned __int128>(sections), &claimed);
    const int64_t data_held = held - data_start;
    // Only too little data is refused; a file with extra bytes after the image passes.
    if (huge || claimed > static_cast<unsigned __int128>(data_held)) {
        std::snprintf(text, sizeof text,
                      "The header claims %s%s bytes of image data but the file holds %lld.",
                      huge ? "more than " : "",
                      decimal(huge ? ~static_cast<unsigned __int128>(0) : claimed).c_str(),
                      static_cast<long long>(data_held));
        return refuse();
    }
    // Wavelengths, time points and panels that the sections cannot hold
    // leave no Z plane, yet readers loop over each of them.
    const __int128 wtp = static_cast<__int128>(s.nw) * s.nt * s.np;
    // With 3 wavelengths, 2 time points and 4 sections, 6 exceeds 4 and the file is refused. The
    // limit is at least 1, so a header of no sections with single counts still passes.
    if (wtp > std::max<__int128>(s.total_sections, 1)) {
        std::snprintf(text, sizeof text,
                      "The header claims %d wavelengths x %d time points x %d panels but %d "
                      "sections.",
                      s.nw, s.nt, s.np, s.total_sections);
        return refuse();
    }
    return 0;
}

// Loads the header from wherever the stream keeps it, and decodes it. A file is left positioned at
// its first section, ready for reading.
int IMRdHdr2(int stream) {
    if (int rc = IMCheckStream(stream, "IMRdHdr2")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind == kFile && s.io_kind == kDatabase) {
        if (IWVAULTEXGetHeader(s.header.data()) != 0) return 207;
        return decode_header(s);
    }
    if (s.kind == kFile) {
        if (!s.file && s.fd < 0) {
            IM_ERR("IMRdHdr2 %d: stream not opened yet.\n", stream);
            return 103;
        }
        if (!file_seek(s, 0)) {
            IM_ERR("IMRdHdr2: ");
            return 208;
        }
        // Read into a local array, so that a short read leaves the stream's present header as it
        // was.
        std::array<unsigned char, IM_HEADER_BYTES> in{};
        size_t n = stream_read_past_buffer(s, in.data(), in.size());
        s.last_op = kOpRead;
        if (n < in.size()) {
            IM_ERR("IMRdHdr2 %d: only %d bytes found in header.\n", stream, int(n));
            return 207;
        }
        s.header = in;
        // The flag may be left over from an earlier header, and decode_header() does not clear it,
        // so it must be reset before the call.
        s.swapped = 0;
        decode_header(s);
        return position_section(s, 0, 0);
    }
    // The order matters: the extended header, statistics and position are fetched after decoding,
    // when the stream already holds the sizes and counts of this header.
    take_window_header(s);
    decode_header(s);
    take_window_ext(s);
    take_window_statistics(s);
    take_window_position(s);
    return 0;
}

// Reads the header again through IMRdHdr2(), so a file stream is moved back to its first section.
// Any output pointer may be null.
int IMRdHdr(int stream, int size[3], int sampling[3], int* mode, float* min, float* max,
            float* mean) {
    if (int rc = IMRdHdr2(stream)) return rc;
    ImageStream& s = stream_ref(stream);
    if (size) {
        size[0] = s.nx;
        size[1] = s.ny;
        // The third size counts all sections, not just Z planes, and is built from the decoded
        // counts. A header of 10 sections and 3 wavelengths has 3 planes and reports 9.
        size[2] = int(std::clamp<__int128>(static_cast<__int128>(s.nz) * s.nw * s.nt * s.np,
                                           INT32_MIN, INT32_MAX));
    }
    if (sampling)
        for (int i = 0; i < 3; ++i) sampling[i] = round_positive(s.sampling[i]);
    if (mode) *mode = s.mode;
    if (min) *min = s.wave_min[0];
    if (max) *max = s.wave_max[0];
    if (mean) *mean = s.wave_mean[0];
    if (g_print_flag) IMReportInfo(stream);
    return 0;
}

// Encoding is enough for a window, because encode_header() hands the result to it. Database
// streams cannot be written and give 209, though their header in memory has been updated by then.
// A file gets the bytes and is left at its first section.
int IMWrHdr2(int stream, int withExtended) {
    if (int rc = IMCheckStream(stream, "IMWrHdr2")) return rc;
    ImageStream& s = stream_ref(stream);
    encode_header(s);
    if (s.kind != kFile) return 0;
    if (s.io_kind == kDatabase) return 209;
    if (int rc = write_header_bytes(s)) return rc;
    // Relies on write_header_bytes() leaving the file right behind the header, where the extended
    // header belongs.
    if (withExtended && s.ext_bytes > 0) {
        if (int rc = write_extended_header(s, "IMWrHdr2")) return rc;
    }
    stream_flush(s);
    return position_section(s, 0, 0);
}

// Sets the title and the statistics of the first wavelength, then writes the header and the
// extended header. Title mode 0 replaces the whole list and 1 appends; values other than 0, 1 and
// 2 leave the titles alone.
int IMWrHdr(int stream, const char* title, int titleMode, float min, float max, float mean) {
    if (int rc = IMCheckStream(stream, "IMWrHdr")) return rc;
    ImageStream& s = stream_ref(stream);
    char text[IM_TITLE_BYTES] = {};
    // The buffer starts zeroed and its last byte is not copied into, so a long title is cut and
    // still terminated. A null title becomes a blank one.
    if (title) std::strncpy(text, title, IM_TITLE_BYTES - 1);
    if (titleMode == 2) {
        IM_ERR("IMWrHdr: add title to top of list not yet supported. Adding to bottom.\n");
        titleMode = 1;
    }
    if (titleMode == 0) {
        std::memset(s.titles, 0, sizeof s.titles);
        std::memcpy(s.titles[0], text, sizeof text);
        s.title_count = 1;
    } else if (titleMode == 1) {
        int slot = std::clamp(s.title_count, 0, s.title_capacity);
        // When the list is full, the last title is overwritten: with room for 4 and 4 present, the
        // new one goes into slot 3 and the count stays 4.
        if (slot >= s.title_capacity) slot = s.title_capacity - 1;
        std::memcpy(s.titles[slot], text, sizeof text);
        s.title_count = slot + 1;
        if (s.title_count < 1) {
            IM_ERR("IMWrHdr: the number of titles appears to be less than 1.\n");
            s.title_count = 1;
        }
    }
    s.wave_min[0] = min;
    s.wave_max[0] = max;
    s.wave_mean[0] = mean;
    // A window also keeps these statistics in its information block, outside the header, so they
    // are updated there too.
    if (ImageWindowInfo* info = window_block(s)) {
        info->waveMin[0] = min;
        info->waveMax[0] = max;
        info->waveMean[0] = mean;
        // The window header also carries the count as a 32-bit word at 220,
        // which the encoding below leaves in bytes 220-221.
        const int32_t count = s.title_count;
        auto* bytes = reinterpret_cast<char*>(&info->header);
        std::memcpy(bytes + offsetof(ImageFileHeader, reserved220), &count, sizeof count);
        std::memcpy(bytes + offsetof(ImageFileHeader, u), s.titles,
                    size_t(std::clamp(s.title_capacity, 0, IM_MAX_TITLES)) * IM_TITLE_BYTES);
    }
    return IMWrHdr2(stream, 1);
}

// Copies out 1024 bytes in the machine's byte order. For a file the stream's fields count, so they
// are encoded first; for a window the shared header counts, as another stream may have changed it,
// so it is fetched and decoded.
int IMRtHdr(int stream, void* header) {
    if (int rc = IMCheckStream(stream, "IMRtHdr")) {
        IM_ERR("IMRtHdr %d: invalid stream.\n", stream);
        return rc;
    }
    ImageStream& s = stream_ref(stream);
    if (s.kind == kFile) {
        encode_header(s);
    } else {
        take_window_header(s);
        decode_header(s);
    }
    if (header) std::memcpy(header, s.header.data(), IM_HEADER_BYTES);
    return 0;
}

int IMGetHdr(int stream, void* header) {
    return IMRtHdr(stream, header);
}

// Takes 1024 bytes from the caller and replaces the stream's fields with what they hold. A file on
// disk is not changed until the header is written.
int IMAlHdr(int stream, const void* header) {
    if (int rc = IMCheckStream(stream, "IMAlHdr")) return rc;
    ImageStream& s = stream_ref(stream);
    if (!header) return 2;
    std::memcpy(s.header.data(), header, IM_HEADER_BYTES);
    put_window_header(s);
    return decode_header(s);
}

int IMPutHdr(int stream, const void* header) {
    return IMAlHdr(stream, header);
}

// Copies header and extended header from one stream to another in memory. The source is encoded
// first, so that changes to its fields not yet in its header bytes are carried over. Copying a
// stream to itself does nothing.
int IMTrHdr(int toStream, int fromStream) {
    if (int rc = IMCheckStream(toStream, "IMTrHdr")) return rc;
    if (int rc = IMCheckStream(fromStream, "IMTrHdr")) return rc;
    if (toStream == fromStream) return 0;
    ImageStream& from = stream_ref(fromStream);
    ImageStream& to = stream_ref(toStream);
    encode_header(from);
    take_window_ext(from);
    if (window_block(to) && window_block(to) == window_block(from)) {
        // Two streams on one window share its header and extended header.
        take_window_header(to);
        decode_header(to);
        take_window_ext(to);
        return 0;
    }
    // The target keeps the byte order of its own file.
    int target_swapped = to.swapped;
    to.header = from.header;
    put_window_header(to);
    // A window target takes the source's panel count into its block.
    if (ImageWindowInfo* info = window_block(to)) info->panels = from.np > 0 ? from.np : 1;
    decode_header(to);
    to.swapped = target_swapped;
    // A size in the header without the bytes in memory counts as having no extended header.
    bool source_has_ext = from.ext_bytes > 0 && !from.ext.empty();
    if (!source_has_ext) {
        if (IMAlExHdrInfo(toStream, 0, 0, 0, 0)) {
            IM_ERR("IMTrHdr %d->%d: IMAlExHdrInfo Failed\n", toStream, fromStream);
            return 10000;
        }
        to.fields.clear();
        to.field_used = 0;
    } else {
        // Changes may still sit in the field list, so they are put into the raw bytes before those
        // are copied.
        if (!from.fields.empty()) serialise_fields(from);
        if (IMAlExHdrInfo(toStream, from.ext_type, from.ext_bytes, from.ext_ints,
                          from.ext_floats)) {
            IM_ERR("IMTrHdr %d->%d: IMAlExHdrInfo Failed\n", toStream, fromStream);
            return 10000;
        }
        // Both buffers must really hold the claimed size, or the copy below would run past the end
        // of one of them.
        if (to.ext.size() < size_t(from.ext_bytes) || from.ext.size() < size_t(from.ext_bytes)) {
            IM_ERR("IMTrHdr %d->%d: ext header buffer %d is NULL.\n", toStream, fromStream,
                   to.ext.empty() ? toStream : fromStream);
            return 706;
        }
        std::memcpy(to.ext.data(), from.ext.data(), size_t(from.ext_bytes));
        to.fields = from.fields;
        update_field_capacity(to);
        to.field_used = from.field_used;
    }
    // A window takes at most five wavelengths, and no more than the source has; their statistics
    // are copied one by one.
    if (to.kind == kWindow) {
        for (int i = 0; i < 5 && i < from.nw; ++i) {
            float mn, mx, me;
            IMRtWavMMM(fromStream, i, &mn, &mx, &me);
            IMAlWavMMM(toStream, i, mn, mx, me);
        }
        iscrial_(&to.window);
    }
    return 0;
}

// After decoding a swapped file the ID is already the native one, so the swapped flag alone tells
// the byte order apart. For an unknown ID the value is still returned, along with 506.
int IMRtFileID(int stream, int* fileId, int* swapped) {
    if (int rc = IMCheckStream(stream, "IMRtFileID")) return rc;
    ImageStream& s = stream_ref(stream);
    if (fileId) *fileId = s.file_id;
    if (s.file_id != IM_FILE_ID && s.file_id != IM_FILE_ID_SWAPPED) {
        if (swapped) *swapped = 0;
        return 506;
    }
    if (swapped) *swapped = s.swapped;
    return 0;
}

int IMReportInfo(int stream) {
    if (int rc = IMCheckStream(stream, "IMReportInfo")) return rc;
    ImageStream& s = stream_ref(stream);
    char desc[64] = {};
    // Passes one byte less than the zeroed buffer, so the text is terminated whatever its length.
    IMRtDataTypeDesc(s.mode, desc, sizeof desc - 1);
    const char* seq = s.sequence == 0   ? "Z -> T -> W"
                      : s.sequence == 1 ? "W -> Z -> T"
                      : s.sequence == 2 ? "Z -> W -> T"
                                        : IMRtImgSequenceText(s.sequence);
    std::printf("\n");
    if (!s.name.empty())
        std::printf("Image Name............................\t%s\n", s.name.c_str());
    std::printf("Size (X, Y, Z)........................\t%d %d %d\n", s.nx, s.ny, s.nz);
    std::printf("Size (W, T, P)........................\t%d %d %d\n", s.nw, s.nt, s.np);
    std::printf("Data Type.............................\t%s\n", desc);
    std::printf("Sequence..............................\t%s\n", seq);
    std::printf("Pixel Size (dX, dY, dZ)...............\t%.3f %.3f %.3f\n", s.spacing[0],
                s.spacing[1], s.spacing[2]);
    std::printf("Wavelengths (nm)......................\t");
    // Goes by the slots the layout has room for, not by the wavelengths in use, so unused slots
    // show up with 0 values.
    for (int i = 0; i < s.wave_capacity; ++i) std::printf("%.2f  ", s.wavelength[i]);
    std::printf("\n");
    for (int i = 0; i < s.wave_capacity; ++i)
        std::printf("Min, Max, Mean (w=%.1f nm)...........\t%.2f %.2f %.2f\n", s.wavelength[i],
                    s.wave_min[i], s.wave_max[i], s.wave_mean[i]);
    // These are the tilt values; the cell angles kept in s.angles do not appear in the report.
    std::printf("Rotation Angles (alpha, beta, gamma)..\t%.2f %.2f %.2f\n", s.tilt[0], s.tilt[1],
                s.tilt[2]);
    std::printf("Extended Header Size (bytes)..........\t%d\n", s.ext_bytes);
    std::printf("Extended Header Type .................\t%d\n", s.ext_type);
    std::printf("Image Type............................\t%d\n", s.image_type);
    std::printf("Lens ID Number........................\t%d\n", s.lens_id);
    std::printf("\nTitles................................");
    for (int i = 0; i < s.title_count; ++i) std::printf("\n%s", s.titles[i]);
    std::printf("\n\n");
    // Pushes the report out at once, so it does not stay in the output buffer when stdout is a
    // pipe or a file.
    std::fflush(stdout);
    return 0;
}

double IMRtLibVersion(void) {
    // The last two digits equal the number IMRtLibBuild() returns, so change both together.
    return 2.000011;
}
int IMRtLibBuild(void) {
    return 11;
}

}  // extern "C"
