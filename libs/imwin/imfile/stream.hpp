#pragma once
// Private state of the image-stream layer: the stream record, the per-process
// table and flags, and helpers shared by the header, attribute, section and
// extended-header sources.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "imwin/session_records.h"

namespace imfile {

enum StreamKind { kWindow = 0, kFile = 1 };
enum IoKind { kBuffered = 1, kUnbuffered = 2, kCompressed = 3, kDatabase = 4 };
enum LastOp { kOpNone = 0, kOpRead = 1, kOpWrite = 2, kOpPositioned = 3 };
enum OpenMode { kModeNew = 0, kModeOld = 2, kModeAppend = 3, kModeReadOnly = 4 };

constexpr int kStreamBufferBytes = 2097160;

struct Field {
    std::string name;
    char type = 0;
    std::string value;  // exactly size bytes
    bool has_value = true;
};

// The extended-header bytes of a stream: owned by a file stream; for a window
// stream a block of the session arena that the window keeps (the stream only
// borrows it, and replaces it when the size changes).
class ExtBuffer {
  public:
    ExtBuffer() = default;
    ExtBuffer(const ExtBuffer&) = delete;
    ExtBuffer& operator=(const ExtBuffer&) = delete;
    // Switches to arena blocks (window streams).
    void use_arena() { arena_ = true; }
    bool in_arena() const { return arena_; }
    unsigned char* data() { return arena_ ? block_ : own_.data(); }
    const unsigned char* data() const { return arena_ ? block_ : own_.data(); }
    unsigned char* begin() { return data(); }
    size_t size() const { return arena_ ? block_size_ : own_.size(); }
    bool empty() const { return size() == 0; }
    // A zeroed buffer of n bytes; an arena block is given back first. Throws
    // std::bad_alloc when the bytes cannot be had.
    void assign(size_t n, unsigned char value);
    // Drops the bytes; an arena block is given back to the arena.
    void clear();
    void shrink_to_fit() {
        if (!arena_) own_.shrink_to_fit();
    }
    // Takes the window's block as it is.
    void borrow(void* block, size_t n) {
        block_ = static_cast<unsigned char*>(block);
        block_size_ = block ? n : 0;
    }

  private:
    bool arena_ = false;
    std::vector<unsigned char> own_;
    unsigned char* block_ = nullptr;
    size_t block_size_ = 0;
};

struct ImageStream {
    int number = 0;
    int kind = kFile;
    int window = 0;
    int line = 0, z = 0, w = 0, t = 0, p = 0;
    int section = 0;
    int io_kind = kBuffered;
    int open_mode = kModeNew;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> file_buffer;
    int fd = -1;
    bool eof_hit = false;  // a direct read of a buffered file met the end
    // Bytes were read or written through the buffered file's own buffer since
    // the library last flushed it (a seek may then stay inside that buffer).
    bool stdio_used = false;
    // Disk blocks reserved past the end by large writes (0: none); the close
    // gives back what was not written.
    int64_t reserved_end = 0;
    bool reserve_failed = false;
    // A write came short: an atomic new file is then never committed.
    bool write_failed = false;
    int last_op = kOpNone;
    std::string name;
    // An atomic new file: the temporary the stream writes, published over
    // `name` by IMCommit and removed with the stream otherwise.
    std::unique_ptr<imwin::TemporaryFile> pending;
    int convert = 0;
    int display = 1;
    int swapped = 0;

    // Decoded header attributes.
    int image_type = 100;
    int file_id = IM_FILE_ID;
    int mode = 6;
    int data_bits = 0;
    int bytes_per_pixel = 2;
    int total_sections = 1;
    int start[3] = {0, 0, 0};
    int nx = 1, ny = 1, nz = 1, nw = 1, nt = 1, np = 1;
    float sampling[3] = {1, 1, 1};
    int sequence = 2;
    int lens_id = 0;
    int axis[3] = {1, 2, 3};
    float spacing[3] = {1, 1, 1};
    float tilt[3] = {0, 0, 0};
    float angles[3] = {90, 90, 90};
    float origin[3] = {0, 0, 0};  // x0, y0, z0
    float cell[3] = {1, 1, 1};
    int space_group = 0;
    int sub_resolution = 1;
    float z_reduction = 1;
    float wave_min[IM_MAX_WAVES] = {};
    float wave_max[IM_MAX_WAVES] = {};
    float wave_mean[IM_MAX_WAVES] = {};
    float wavelength[IM_MAX_WAVES] = {};
    float scale[IM_MAX_WAVES][4] = {};
    double time_stamp = 0;
    int type_data[2] = {0, 0};
    float type_value[2] = {0, 0};
    int title_capacity = 4;
    int wave_capacity = 12;
    int title_count = 0;
    char titles[IM_MAX_TITLES][IM_TITLE_BYTES] = {};

    // Extended header: records of ext_ints integers then ext_floats floats
    // per section, then the field area.
    int ext_bytes = 0;
    int ext_type = 0;
    int ext_ints = 0;
    int ext_floats = 0;
    ExtBuffer ext;

    std::vector<Field> fields;
    int field_used = 0;
    int field_capacity = 0;

    std::array<unsigned char, IM_HEADER_BYTES> header{};
    bool has_header = false;
    void* window_info = nullptr;  // the window's information block
};

// The information block of a window stream's window while the window still
// has it, else null (also for file streams).
ImageWindowInfo* window_block(const ImageStream& s);
// Window streams: takes the window's header bytes into the stream's header
// buffer (which stands for the window's header), and stores them back.
void take_window_header(ImageStream& s);
void put_window_header(ImageStream& s);
// Window streams: the window's position into the stream (recomputing the
// section), and the stream's position, extended-header address and
// wavelength statistics into the window's block.
void take_window_position(ImageStream& s);
void publish_window(ImageStream& s);
// Window streams: the window header's extended-header size, type and counts
// into the stream, and its block borrowed.
void take_window_ext(ImageStream& s);
// Window streams: the minimum, maximum and mean of the used wavelengths (at
// most 5) from the window's block.
void take_window_statistics(ImageStream& s);

// Per-process state.
extern int g_print_flag;
// The descriptor calls of unbuffered streams; tests put their own in place
// to deliver short or failing transfers.
extern long (*g_read_call)(int fd, void* buffer, size_t bytes);
extern long (*g_write_call)(int fd, const void* buffer, size_t bytes);
extern int g_default_display;

// The stream of a number already checked by IMCheckStream.
ImageStream& stream_ref(int stream);
ImageStream* stream_ptr(int stream);

// Header transfers.
int decode_header(ImageStream& s);  // IMSubs
int encode_header(ImageStream& s);  // iTransferStructureToHeader
int bytes_per_pixel_of(int mode);   // 0 for invalid modes and mode 3
bool valid_mode(int mode);
// Strides of z, w, t, p in sections for a sequence; false for an invalid one.
bool sequence_strides(int sequence, const int counts[4], int64_t out[4]);

// File positioning and transfer; offsets are 64-bit.
int64_t section_offset(const ImageStream& s, int64_t section, int64_t line);
bool file_tell(ImageStream& s, int64_t& offset);
bool file_seek(ImageStream& s, int64_t offset);  // absolute
bool file_seek_relative(ImageStream& s, int64_t delta);
size_t stream_read(ImageStream& s, void* buffer, size_t element_size, size_t count);
// Reads `bytes` like stream_read; on a buffered file whose stream buffer
// holds nothing read, with one pread that leaves the buffer empty (a header
// read through it would fill all 2 MB of it).
size_t stream_read_past_buffer(ImageStream& s, void* buffer, size_t bytes);
// Reads of a buffered file at offsets of the caller's, past the stream
// buffer (which a read after a seek would refill whole): begin_reads_at
// flushes the file and gives its position; read_at reads `bytes` at
// `offset` with pread (fewer at the end of the file, which sets the end
// flag, or on an error) and leaves the file where it is; end_reads_at moves
// the file from that position to `to`. False when the stream is no buffered
// file or the file cannot be placed.
bool begin_reads_at(ImageStream& s, int64_t& here);
size_t read_at(ImageStream& s, int64_t offset, void* buffer, size_t bytes);
bool end_reads_at(ImageStream& s, int64_t from, int64_t to);
size_t stream_write(ImageStream& s, size_t element_size, size_t count, const void* buffer);
int stream_eof(ImageStream& s);
// Descriptor of a file stream with its pending buffered output written, or -1.
int stream_fd(ImageStream& s);
// False when buffered output could not be written.
bool stream_flush(ImageStream& s);

// Transfers of buffered files of at least kDirectBytes bypass the stream
// buffer. Staged transfers move such a run in pieces of at most kStageBytes
// when reading and kStageWriteBytes when writing (the kernel takes fewer,
// larger writes into the page cache much faster, while read pieces are best
// kept within the processor's cache) through a buffer of the calling thread
// (made once, never per transfer):
// each piece read is handed to `take`, each piece to be written is made by
// `fill`, with `offset` the bytes of the run before the piece. They start at
// the stream's position and leave the file after the bytes done, which they
// return (fewer at the end of the file or on an error). A long read may hand
// pieces to `take` from two threads at once.
constexpr size_t kDirectBytes = size_t(1) << 20;
constexpr size_t kStageBytes = size_t(256) << 10;
constexpr size_t kStageWriteBytes = size_t(1) << 20;
using PieceFn = void (*)(void* context, unsigned char* piece, size_t offset, size_t bytes);
// True when a run of `bytes` on the stream goes staged.
bool stream_stages(ImageStream& s, size_t bytes);
size_t stream_read_staged(ImageStream& s, size_t bytes, PieceFn take, void* context);
// A `shareable` fill may be called from two threads at once (on pieces that
// never overlap).
size_t stream_write_staged(ImageStream& s, size_t bytes, PieceFn fill, void* context,
                           bool shareable);

void resync_before(ImageStream& s, int op);
int position_section(ImageStream& s, int section, int line);    // sets last_op
int read_extended_header(ImageStream& s);                       // at open
int write_extended_header(ImageStream& s, const char* caller);  // after the header

// Extended header helpers.
int64_t field_offset(const ImageStream& s);
void update_field_capacity(ImageStream& s);
int parse_fields(ImageStream& s);
void serialise_fields(ImageStream& s);
void swap_ext_records(ImageStream& s, unsigned char* bytes, size_t size);
int allocate_ext(ImageStream& s, int64_t bytes, const char* caller_message);
void release_ext(ImageStream& s);

// Refusals of a "new" open: a symbolic link, or no regular file, at the path.
constexpr int kSymbolicLinkError = 216;
constexpr int kNotRegularError = 217;
// IMCommit could not put the complete file in place of the old one.
constexpr int kReplaceError = 218;
// The error of IMCheckDataSize, and the text of its last refusal on this
// thread (null before the first).
constexpr int kDataSizeError = 215;
const char* data_size_text();

// Rounding used by the header encoding.
int round_half_away(float x);
int round_positive(float x);

}  // namespace imfile

#define IM_ERR(...) std::fprintf(stderr, __VA_ARGS__)
