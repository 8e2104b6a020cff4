// The extended header (per-section integer and float records) and the field
// header of named, typed values that follows them.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "hooks.hpp"
#include "stream.hpp"

namespace imfile {

namespace {

// Keeps a stream's extended header in one byte buffer: fixed-size records, one per section with
// integers before floats, followed by a text area of named fields. Allocation calls set the record
// counts first, since these decide where the field area starts, and then go through allocate_ext.
// Fields are edited in the list s.fields and reach the buffer when write_extended_header
// serialises them; reading a file parses them back. Public calls check the stream number and call
// take_window_ext before they use the state, and changes of buffer or layout are published to
// windows by store_window_ext. Results are 0 or a numeric error code.
struct TypeCounts {
    int ints, floats;
};
TypeCounts counts_of_type(int type) {
    switch (type) {
        case 1:
            return {1, 1};
        case 2:
            return {0, 2};
        case 3:
        case 4:
            return {8, 32};
        default:
            return {0, 0};
    }
}

// Records up to and including coordinate (z, w, t, p) when each axis held
// only as many as it needs, in 128 bits (four counts up to 2^31).
__int128 records_through(int z, int w, int t, int p) {
    return static_cast<__int128>(int64_t(z) + 1) * (int64_t(w) + 1) * (int64_t(t) + 1) *
           (int64_t(p) + 1);
}

// Every value takes 4 bytes, so 8 integers and 32 floats make a 160-byte record. Negative counts
// are taken as zero.
int64_t record_bytes(const ImageStream& s) {
    return 4 * int64_t(std::max(s.ext_ints, 0) + std::max(s.ext_floats, 0));
}

// Usable bytes of the extended header buffer.
int64_t ext_size(const ImageStream& s) {
    // The smaller of the real buffer and the declared size, so that bounds checks hold even when
    // the two differ.
    return std::min<int64_t>(int64_t(s.ext.size()), std::max(s.ext_bytes, 0));
}

// Whole kilobytes, upwards: 1600 gives 2048, 1024 stays 1024 and 0 stays 0.
int64_t round_up_kb(int64_t bytes) {
    return (bytes + 1023) / 1024 * 1024;
}

// Builds name,type,size=value and a newline. The size lets the parser step over a binary value
// that holds newlines itself. compute_used counts the same layout and has to change together with
// this.
std::string record_text(const Field& f) {
    std::string r = f.name;
    r += ',';
    r += f.type;
    r += ',';
    r += std::to_string(f.value.size());
    r += '=';
    r += f.value;
    r += '\n';
    return r;
}

// The 5 stands for two commas, the type letter, the equals sign and the newline; the starting 1 is
// the closing carriage return. Field Gain of type i with value 12 becomes "Gain,i,2=12" plus
// newline, 12 bytes, so a list with just that field uses 13.
int compute_used(const std::vector<Field>& fields) {
    int64_t used = 1;
    for (const Field& f : fields)
        used += int64_t(f.name.size()) + int64_t(std::to_string(f.value.size()).size()) +
                int64_t(f.value.size()) + 5;
    return int(std::min<int64_t>(used, INT32_MAX));
}

// Parses the field area of `s` into `out`; returns 0 or the parse error.
int parse_area(const ImageStream& s, std::vector<Field>& out) {
    // Fields are appended as they are read, so after an error `out` holds those before the bad
    // record. Code 730 is returned before any is added.
    out.clear();
    int64_t offset = field_offset(s);
    int cap = s.field_capacity;
    if (cap <= 0 || offset + cap > int64_t(s.ext.size())) return 730;
    const char* area = reinterpret_cast<const char*>(s.ext.data()) + offset;
    int end = -1;
    // Searched from the back because a value may contain a carriage return; the last one closes
    // the area, as serialise_fields fills the remainder with zeros.
    for (int i = cap - 1; i >= 0; --i)
        if (area[i] == '\r') {
            end = i;
            break;
        }
    // The shortest record written here, a one-letter name with an empty value, already takes 7
    // bytes.
    if (end < 6) return 730;
    int pos = 0;
    while (pos < end) {
        Field f;
        int start = pos;
        while (pos < end && area[pos] != ',') ++pos;
        int name_len = pos - start;
        if (name_len == 64 && pos < end) return 736;
        if (pos >= end || name_len > 63 || name_len == 0) return 721;
        f.name.assign(area + start, size_t(name_len));
        ++pos;
        // The type is exactly one character, with a comma straight after it.
        if (pos + 1 >= end || area[pos + 1] != ',') return 722;
        f.type = area[pos];
        pos += 2;
        start = pos;
        while (pos < end && area[pos] != '=') ++pos;
        int digits = pos - start;
        if (digits == 64 && pos < end) return 736;
        if (pos >= end || digits > 64) return 723;
        std::string size_text(area + start, size_t(digits));
        char* stop = nullptr;
        long size = std::strtol(size_text.c_str(), &stop, 10);
        // The size must be a complete, non-negative number no larger than the area. This also
        // keeps the position arithmetic below within range.
        if (size_text.empty() || *stop != 0 || size < 0 || size > end) {
            IM_ERR("Error parsing field size from %s\n", size_text.c_str());
            return 724;
        }
        ++pos;
        start = pos;
        // A binary value is skipped by its size alone, since it may hold newlines. Text stops at
        // the first newline, which exposes a value shorter than its stated size: size 5 with "abc"
        // before the newline ends in 725.
        if (f.type == 'b') {
            pos = int(std::min<long>(pos + size, end));
        } else {
            while (pos < end && pos - start < size && area[pos] != '\n') ++pos;
        }
        f.value.assign(area + start, size_t(pos - start));
        // The value must end at its newline. A text value longer than its size stops on an
        // ordinary character and fails here.
        if (pos >= end || area[pos] != '\n') {
            IM_ERR(
                "iReadAllFields: field size mismatch or delimiter problem:\nfield %d\nfield="
                "\"%s\"\nfield size=%d\nlast char=%d/%d\npos=%d/%d\n",
                int(out.size()), f.name.c_str(), int(size), pos < end ? int(area[pos]) : 0, 10, pos,
                end);
            return 723;
        }
        if (long(f.value.size()) < size) return 725;
        ++pos;
        out.push_back(std::move(f));
    }
    return 0;
}

// Names are compared without regard to case and the first match wins, whereas put_field wants the
// exact name. Gain and gain can therefore both be stored, and a lookup of either returns the
// earlier one.
int find_field(const ImageStream& s, const char* name) {
    for (size_t i = 0; i < s.fields.size(); ++i)
        if (strcasecmp(s.fields[i].name.c_str(), name) == 0) return int(i);
    return -1;
}

// Adds or replaces (exact name) a field; 720 when it does not fit.
int put_field(ImageStream& s, const std::string& name, char type, std::string value) {
    int index = -1;
    for (size_t i = 0; i < s.fields.size(); ++i)
        if (s.fields[i].name == name) index = int(i);
    if (index >= 0) {
        if (g_print_flag) std::printf("Replacing existing field (%d)...\n", index);
        s.fields[size_t(index)].type = type;
        s.fields[size_t(index)].value = std::move(value);
        s.fields[size_t(index)].has_value = true;
    } else {
        index = int(s.fields.size());
        if (g_print_flag) std::printf("Adding new field (%d)...\n", index);
        s.fields.push_back(Field{name, type, std::move(value), true});
    }
    // The list is changed before the space is checked, so after 720 the field is still in it. What
    // does not fit is left out when the fields are serialised.
    s.field_used = compute_used(s.fields);
    if (s.field_used > s.field_capacity) {
        IM_ERR(
            "Stream %d out of field header space. (Field %d,size=%d,max allowed=%d,ext hdr "
            "size=%d).\n",
            s.number, index, s.field_used, s.field_capacity, s.ext_bytes);
        return 720;
    }
    return 0;
}

// The result comes from malloc and belongs to the caller, to be released with
// IMFreeFieldContentsPtr. The added zero byte makes text usable as a C string and is not part of
// any reported size.
char* copy_out(const std::string& bytes) {
    char* p = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!p) return nullptr;
    std::memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = 0;
    return p;
}

// Looks a typed field up in the in-memory list.
int typed_field(int stream, const char* name, const void* out, char type, const Field*& field) {
    // `out` is tested here for the callers, which write through it only after a 0 result. The
    // returned pointer goes into s.fields and is valid until that list changes.
    if (!name || !out) return 734;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    int index = find_field(s, name);
    if (index < 0) return 731;
    field = &s.fields[size_t(index)];
    if (!field->has_value) return 726;
    // There is no conversion between types: an 'i' field asked for as 'f' gives 733.
    if (field->type != type) return 733;
    return 0;
}

}  // namespace

// The field area begins after one record for each section, so a change of section count or record
// size moves it. For 10 sections of 160 bytes it starts at 1600.
int64_t field_offset(const ImageStream& s) {
    return int64_t(std::max(s.total_sections, 0)) * record_bytes(s);
}

// Must run again whenever buffer size, section count or record counts change. A buffer of 3072
// bytes with 80 bytes of records gives 3072 - 80 - 1 = 2991. The capacity is 0 when there are no
// records before the area or fewer than 7 bytes after them.
void update_field_capacity(ImageStream& s) {
    int64_t f = field_offset(s);
    int64_t bytes = ext_size(s);
    s.field_capacity = 0;
    if (f >= 1 && f <= bytes - 6 && bytes - f - 1 > 5) s.field_capacity = int(bytes - f - 1);
}

// Replaces the stream's list even on failure, and recomputes the used size from whatever was read.
int parse_fields(ImageStream& s) {
    update_field_capacity(s);
    int rc = parse_area(s, s.fields);
    s.field_used = compute_used(s.fields);
    if (g_print_flag && rc == 0)
        std::printf("iReadAllFields: found %d fields\n", int(s.fields.size()));
    return rc;
}

void serialise_fields(ImageStream& s) {
    update_field_capacity(s);
    int cap = s.field_capacity;
    int expected = compute_used(s.fields);
    int64_t offset = field_offset(s);
    size_t pos = 0;
    size_t written = 0;
    char* area = cap > 0 ? reinterpret_cast<char*>(s.ext.data()) + offset : nullptr;
    // Fields go out in list order up to the first that does not fit; later ones are dropped too,
    // even if smaller. The extra byte in the test keeps room for the closing carriage return.
    for (const Field& f : s.fields) {
        std::string rec = record_text(f);
        if (!area || pos + rec.size() + 1 > size_t(cap)) break;
        std::memcpy(area + pos, rec.data(), rec.size());
        pos += rec.size();
        ++written;
    }
    if (area) {
        // The rest is cleared so that no carriage return from an earlier, longer text is left
        // behind this one; parsing looks for the last one in the area.
        area[pos] = '\r';
        std::memset(area + pos + 1, 0, size_t(cap) - pos - 1);
    }
    if (written < s.fields.size()) {
        IM_ERR("IMWrHdr2 %d: field header overrun\n", s.number);
        IM_ERR("  num fields=%d out of %d expected\n", int(written), int(s.fields.size()));
        IM_ERR("  num bytes stored=%d out of %d expected (max allowed=%d\n", int(pos + 1), expected,
               cap);
    }
}

// Swaps just the records: the field area behind them is bytes and text, which have no byte order.
// The limit is given in 4-byte words, so 1600 bytes of records make 400.
void swap_ext_records(ImageStream& s, unsigned char* bytes, size_t size) {
    int64_t n = std::min<int64_t>(field_offset(s), int64_t(size)) / 4;
    BSUtilsSwap4Byte(bytes, int(n));
}

// A window keeps its extended header: the block's address goes into its
// information block, the size, type, counts and space group into its header.
void store_window_ext(ImageStream& s) {
    ImageWindowInfo* info = window_block(s);
    if (!info) return;
    // This is the address of the stream's own buffer, not a copy. Any step that reallocates or
    // frees s.ext has to call this function again, or the window would keep a stale address.
    info->extHeader = s.ext_bytes > 0 && !s.ext.empty() ? s.ext.data() : nullptr;
    ImageFileHeader& h = info->header;
    h.extHeaderBytes = s.ext_bytes;
    h.extHeaderType = uint16_t(s.ext_type);
    h.extIntCount = int16_t(s.ext_ints);
    h.extFloatCount = int16_t(s.ext_floats);
    h.spaceGroup = s.space_group;
}

// The window is updated last, once buffer and counts are cleared, so that its block receives a
// null address and zero sizes.
void release_ext(ImageStream& s) {
    s.ext.clear();
    s.ext.shrink_to_fit();
    s.ext_bytes = 0;
    s.ext_type = 0;
    s.ext_ints = 0;
    s.ext_floats = 0;
    s.fields.clear();
    s.field_used = 0;
    s.field_capacity = 0;
    store_window_ext(s);
}

// Drops the old records and the field list and starts from zeroed bytes. Callers set type and
// counts beforehand, because the field capacity and the window header are derived from them.
// `message` must contain one %d for the stream number.
int allocate_ext(ImageStream& s, int64_t bytes, const char* message) {
    if (bytes < 0) bytes = 0;
    s.fields.clear();
    try {
        // Sizes are kept in an int, so a larger request is handled like exhausted memory and ends
        // in 902 with an empty buffer.
        if (bytes > INT32_MAX) throw std::bad_alloc();
        s.ext.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        IM_ERR(message, s.number);
        s.ext.clear();
        s.ext_bytes = 0;
        update_field_capacity(s);
        store_window_ext(s);
        return 902;
    }
    s.ext_bytes = int(bytes);
    update_field_capacity(s);
    store_window_ext(s);
    s.field_used = compute_used(s.fields);
    position_section(s, 0, 0);
    return 0;
}

// Expects ext_bytes, the counts, the section total and the swap flag to be set from the main
// header already.
int read_extended_header(ImageStream& s) {
    if (s.io_kind == kDatabase) {
        // Zeroed first, because the connector may deliver fewer bytes than declared and still
        // succeed; the remainder then reads as zero.
        s.ext.assign(size_t(s.ext_bytes), 0);
        if (IWVAULTEXGetExtHeader(s.ext.data(), s.ext_bytes) != 0) {
            IM_ERR("IMOpen %d: error reading extended header from the WDS.\n", s.number);
            return 210;
        }
        update_field_capacity(s);
        return 0;
    }
    struct stat st {};
    int fd = s.io_kind == kBuffered && s.file ? fileno(s.file) : s.fd;
    // If the file cannot be examined, the size counts as 0 and any non-empty extended header is
    // refused with 210.
    int64_t available = fstat(fd, &st) == 0 ? int64_t(st.st_size) - IM_HEADER_BYTES : 0;
    if (!file_seek(s, IM_HEADER_BYTES)) {
        IM_ERR("%s %d: error positioning stream.\n", "IMOpen", s.number);
        return 301;
    }
    const char* attribute = s.open_mode == kModeReadOnly ? "ro"
                            : s.open_mode == kModeAppend ? "append"
                                                         : "old";
    if (available < s.ext_bytes) {
        // A corrupt size is not trusted with an allocation.
        IM_ERR("IMOpen %d: error reading extended header (%d,%d,%s,\"%s\").\n", s.number,
               int(std::max<int64_t>(available, 0)), s.ext_bytes, attribute, s.name.c_str());
        update_field_capacity(s);
        return 210;
    }
    try {
        s.ext.assign(size_t(s.ext_bytes), 0);
    } catch (const std::bad_alloc&) {
        IM_ERR("IMOpen %d: extended header memory allocation error.\n", s.number);
        return 902;
    }
    size_t got = stream_read_past_buffer(s, s.ext.data(), s.ext.size());
    s.last_op = kOpRead;
    if (got < s.ext.size()) {
        IM_ERR("IMOpen %d: error reading extended header (%d,%d,%s,\"%s\").\n", s.number, int(got),
               s.ext_bytes, attribute, s.name.c_str());
        update_field_capacity(s);
        return 210;
    }
    // Records are turned to native order once, here; the memory copy stays native and
    // write_extended_header swaps back.
    if (s.swapped) swap_ext_records(s, s.ext.data(), s.ext.size());
    // The result is not passed on: a file without a field area is normal, and a damaged one does
    // not stop the open. Fields read before the damage stay in the list.
    parse_fields(s);
    return 0;
}

int write_extended_header(ImageStream& s, const char* caller) {
    if (s.ext.size() < size_t(s.ext_bytes)) {
        IM_ERR("%s %d: ext header buffer is NULL, size is %d.\n", caller, s.number, s.ext_bytes);
        return 706;
    }
    // Done before the swapped copy below is made, so that the copy includes the new field text.
    // With an empty list the area goes out as it stands in the buffer.
    if (!s.fields.empty()) serialise_fields(s);
    size_t n = size_t(s.ext_bytes), got;
    if (s.swapped) {
        // A copy is swapped instead of the buffer, which later reads expect in native order.
        std::vector<unsigned char> copy(s.ext.begin(), s.ext.begin() + long(n));
        swap_ext_records(s, copy.data(), copy.size());
        got = stream_write(s, 1, n, copy.data());
    } else {
        got = stream_write(s, 1, n, s.ext.data());
    }
    s.last_op = kOpWrite;
    if (got < n) {
        IM_ERR("%s %d: only %d bytes written to extended header. Expected %d.\n", caller, s.number,
               int(got), int(n));
        return 211;
    }
    return 0;
}

}  // namespace imfile

using namespace imfile;

namespace {

// Where the value `code` of an extended-header type lives: integer or float
// slot index; false for a code outside the type's table.
bool value_slot(int type, int code, bool& is_int, int& index) {
    // The comma expressions set the outputs and then return true. For type 4, code 1002 gives
    // integer slot 2 and code 20 gives float slot 20; type 1 has just code 0, its integer, and
    // code 1, its float. Callers still compare the slot with the stream's actual counts.
    is_int = false;
    switch (type) {
        case 1:
            if (code == 0) return is_int = true, index = 0, true;
            if (code == 1) return index = 0, true;
            return false;
        case 2:
            if (code == 0 || code == 1) return index = code, true;
            return false;
        case 3:
            if (code >= 0 && code <= 15) return index = code, true;
            return false;
        case 4:
            if (code >= 0 && code <= 20) return index = code, true;
            if (code >= 1000 && code <= 1004) return is_int = true, index = code - 1000, true;
            return false;
        default:
            return false;
    }
}

// Number of indices visited from first to last: 2 to 9 by 3 visits 2, 5 and 8, and 7 / 3 + 1 is 3.
// The step must be positive.
int64_t sel_count(int first, int last, int step) {
    if (last < first) return 0;
    return (int64_t(last) - first) / step + 1;
}

}  // namespace

extern "C" {

// Returns the stored type, or infers one from the record counts for image types 0, 1, 3 and 100.
// An inferred type is reported but not stored, and 0 means that none could be told.
int IMRtExHdrType(int stream, int* type) {
    if (int rc = IMCheckStream(stream, "IMRtExHdrType")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    int t = s.ext_type;
    if (t <= 0) {
        t = 0;
        int it = s.image_type;
        if (it == 0 || it == 1 || it == 3 || it == 100) {
            if (s.ext_ints == 1 && s.ext_floats == 1)
                t = 1;
            else if (s.ext_ints == 0 && s.ext_floats == 2)
                t = 2;
            else if (s.ext_ints == 8 && s.ext_floats == 32) {
                t = 3;
                // Types 3 and 4 share the same counts, so float 7 of the first record decides. It
                // lies behind 8 integers and 7 floats, at (8 + 7) * 4 = 60, which is why 64 bytes
                // are needed. A value clearly away from zero means type 4.
                if (ext_size(s) >= 64) {
                    float f7;
                    std::memcpy(&f7, s.ext.data() + 60, 4);
                    if (std::fabs(f7) > 1e-5f) t = 4;
                }
            }
        }
    }
    if (type) *type = t;
    return 0;
}

int IMRtExHdrInfo(int stream, int* type, int* bytes, int* ints, int* floats) {
    if (int rc = IMCheckStream(stream, "IMRtExHdrInfo")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    IMRtExHdrType(stream, type);
    if (bytes) *bytes = s.ext_bytes;
    if (ints) *ints = s.ext_ints;
    if (floats) *floats = s.ext_floats;
    return 0;
}

// Below 4 bytes not even one value fits, so the counts are reported as zero along with 704. Either
// output may be null.
int IMRtExHdrSize(int stream, int* ints, int* floats) {
    if (int rc = IMCheckStream(stream, "IMRtExHdrSize")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    if (s.ext_bytes <= 3) {
        if (ints) *ints = 0;
        if (floats) *floats = 0;
        return 704;
    }
    if (ints) *ints = s.ext_ints;
    if (floats) *floats = s.ext_floats;
    return 0;
}

// Takes sizes as given, without deriving them from the type. Type numbers outside 0 to 4 become 4,
// and negative sizes or counts become 0. Earlier records and fields are lost.
int IMAlExHdrInfo(int stream, int type, int bytes, int ints, int floats) {
    if (int rc = IMCheckStream(stream, "IMAlExHdrInfo")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    if (type > 4) {
        IM_ERR("IMAlExHdrInfo %d: %d is an invalid ext header type. Switching to %d.\n", stream,
               type, 4);
        type = 4;
    }
    if (type < 0) type = 4;
    if (bytes < 0) bytes = 0;
    s.ext_type = type;
    s.ext_ints = std::max(ints, 0);
    s.ext_floats = std::max(floats, 0);
    return allocate_ext(
        s, bytes, "IMAlExHdrInfo %d: unable to allocate memory for extended header values.\n");
}

// Sets the counts that belong to the type. Without `allocate` the buffer keeps its contents and is
// just read with the new layout.
int IMAlExHdrType(int stream, int type, int allocate, int sections) {
    if (int rc = IMCheckStream(stream, "IMAlExHdrType")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    if (type > 4) {
        IM_ERR("IMAlExHdrType %d: %d is an invalid ext header type. Switching to %d.\n", stream,
               type, 4);
        type = 4;
    }
    if (type < 0) type = 4;
    TypeCounts c = counts_of_type(type);
    s.ext_type = type;
    s.ext_ints = c.ints;
    s.ext_floats = c.floats;
    if (!allocate) {
        store_window_ext(s);
        return 0;
    }
    int64_t size = 0;
    if (type != 0 && c.ints + c.floats > 0)
        size = round_up_kb(int64_t(c.ints + c.floats) * 4 * std::max(sections, 1)) + 2048;
    return allocate_ext(
        s, size, "IMAlExHdrType %d: unable to allocate memory for extended header values.\n");
}

// Unlike the other allocation calls, this one keeps the named fields. It leaves the type as it
// was; IMCrExHdr sets that afterwards.
int IMAlExHdrSize2(int stream, int ints, int floats, int sections, int extraKilobytes) {
    if (int rc = IMCheckStream(stream, "IMAlExHdrSize2")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    // Fewer records than sections would put the field area, whose start follows the section total,
    // beyond what was allocated.
    if (sections < s.total_sections) {
        IM_ERR(
            "IMAlExHdrSize2 %d: requested number of sections is less than current image size "
            "(%d < %d).\n",
            stream, sections, s.total_sections);
        sections = s.total_sections;
    }
    s.ext_ints = std::max(ints, 0);
    s.ext_floats = std::max(floats, 0);
    // With 8 integers, 32 floats, 10 sections and 1 extra kilobyte: 1600 is rounded to 2048 and
    // the total is 3072.
    int64_t size = round_up_kb(int64_t(s.ext_ints + s.ext_floats) * 4 * int64_t(sections)) +
                   int64_t(std::max(extraKilobytes, 0)) * 1024;
    // The records start from zero; the named fields live in the list and
    // are written into the new field area with the header.
    std::vector<Field> fields = std::move(s.fields);
    int rc = allocate_ext(s, size, "IMAlExHdrSize2 %d: extended header memory allocation error.\n");
    // Put back even when the allocation failed, since allocate_ext empties the list; the used size
    // is then counted again.
    s.fields = std::move(fields);
    s.field_used = compute_used(s.fields);
    return rc;
}

int IMAlExHdrSize(int stream, int ints, int floats, int sections) {
    return IMAlExHdrSize2(stream, ints, floats, sections, 1);
}

int IMCrExHdr(int stream, int type, int fieldKilobytes) {
    if (int rc = IMCheckStream(stream, "IMCrExHdr")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    if (s.total_sections <= 0) {
        IM_ERR("IMCrExHdr %d: invalid number of image sections (%d)...\n", stream,
               s.total_sections);
        return 510;
    }
    // -1 quietly asks for the default of 4 kilobytes; other negative values get the same with a
    // message.
    if (fieldKilobytes < 0) {
        if (fieldKilobytes != -1)
            IM_ERR("IMCrExHdr %d: invalid number of field blocks (%d). Setting to %d...\n", stream,
                   fieldKilobytes, 4);
        fieldKilobytes = 4;
    }
    if (type <= 0) type = 4;
    if (type > 4) {
        IM_ERR("IMCrExHdr %d: invalid ext header type (%d).\n", stream, type);
        return 702;
    }
    TypeCounts c = counts_of_type(type);
    int rc = IMAlExHdrSize2(stream, c.ints, c.floats, s.total_sections, fieldKilobytes);
    if (rc == 0) {
        // The allocation has already published the previous type to a window, so the header is
        // stored a second time with the new one.
        s.ext_type = type;
        store_window_ext(s);
    }
    return rc;
}

int IMAlSpg(int stream, int spaceGroup, int bytes) {
    if (int rc = IMCheckStream(stream, "IMAlSpg")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    // Set before the allocation, which copies the space group into a window's header. Type and
    // counts stay unchanged, while old records and fields are discarded.
    s.space_group = spaceGroup;
    return allocate_ext(s, bytes,
                        "IMAlSpg %d: unable to allocate memory for extended header values.\n");
}

int IMAlExHdr(int stream, int section, const int* ints, const float* floats) {
    if (int rc = IMCheckStream(stream, "IMAlExHdr")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    int64_t rec = record_bytes(s);
    // The limit is the buffer, not the section total that IMRtExHdr also enforces. With 160-byte
    // records, section 9 needs 1600 bytes.
    if (section < 0 || ext_size(s) < (int64_t(section) + 1) * rec) {
        IM_ERR(
            "IMAlExHdr iStream %d: invalid section number (%d). Extended header is too small "
            "(%d bytes).\n",
            stream, section, s.ext_bytes);
        return 704;
    }
    unsigned char* at = s.ext.data() + section * rec;
    // Integers come first, then floats. A null pointer leaves that part of the record as it was.
    if (s.ext_ints > 0 && ints) std::memcpy(at, ints, size_t(s.ext_ints) * 4);
    if (s.ext_floats > 0 && floats)
        std::memcpy(at + size_t(std::max(s.ext_ints, 0)) * 4, floats, size_t(s.ext_floats) * 4);
    return 0;
}

int IMRtExHdr(int stream, int section, int* ints, float* floats) {
    if (int rc = IMCheckStream(stream, "IMRtExHdr")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    int64_t rec = record_bytes(s);
    // Size is tested before the section number, so a section beyond the buffer gives 704 and one
    // inside the buffer but outside the image gives 602.
    if (ext_size(s) < (int64_t(section) + 1) * rec) return 704;
    if (section < 0 || section >= s.total_sections) {
        IM_ERR("IMRtExHdr %d: invalid section number.\n", stream);
        return 602;
    }
    const unsigned char* at = s.ext.data() + section * rec;
    if (s.ext_ints > 0 && ints) std::memcpy(ints, at, size_t(s.ext_ints) * 4);
    if (s.ext_floats > 0 && floats)
        std::memcpy(floats, at + size_t(std::max(s.ext_ints, 0)) * 4, size_t(s.ext_floats) * 4);
    return 0;
}

int IMAlExHdrZWTP(int stream, int z, int w, int t, int p, const int* ints, const float* floats) {
    if (int rc = IMCheckStream(stream, "IMAlExHdrZWTP")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    int section = 0;
    if (int rc = IMRtSecNum2(stream, z, w, t, p, &section)) return rc;
    int64_t rec = record_bytes(s), size = ext_size(s);
    int64_t first = int64_t(section) * rec;
    // A record that starts past the end gives 704, one that starts inside but does not fit
    // completely gives 707.
    if (first >= size) return 704;
    if (first + rec > size) {
        IM_ERR("IMAlExHdrZWTP %d: extended header overrun. ZWTP=%d %d %d %d\n", stream, z, w, t, p);
        return 707;
    }
    return IMAlExHdr(stream, section, ints, floats);
}

int IMRtExHdrZWTP(int stream, int z, int w, int t, int p, int* ints, float* floats) {
    if (int rc = IMCheckStream(stream, "IMRtExHdrZWTP")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    // A cheap lower bound before the coordinate is resolved: z=4, w=1, t=0, p=0 implies at least 5
    // * 2 = 10 records, and with a minimum of one 4-byte value each, 40 bytes.
    if (int64_t(s.ext_bytes) < records_through(z, w, t, p) * 4) return 704;
    int section = 0;
    if (int rc = IMRtSecNum2(stream, z, w, t, p, &section)) return rc;
    int64_t rec = record_bytes(s), size = ext_size(s);
    int64_t first = int64_t(section) * rec;
    if (first >= size) return 704;
    if (first + rec > size) {
        IM_ERR("IMRtExHdrZWTP %d: extended header overrun.\n", stream);
        return 707;
    }
    return IMRtExHdr(stream, section, ints, floats);
}

int IMAlExHdrZWT(int stream, int z, int w, int t, const int* ints, const float* floats) {
    return IMAlExHdrZWTP(stream, z, w, t, 0, ints, floats);
}

int IMRtExHdrZWT(int stream, int z, int w, int t, int* ints, float* floats) {
    return IMRtExHdrZWTP(stream, z, w, t, 0, ints, floats);
}

// Changes one value by reading the whole record, replacing the slot and writing the record back,
// so the neighbouring values survive.
int IMAlExHdrValueZWTP(int stream, int z, int w, int t, int p, int code, double value) {
    if (int rc = IMCheckStream(stream, "IMAlExHdrValueZWTP")) return rc;
    int type = 0, bytes = 0, ni = 0, nf = 0;
    IMRtExHdrInfo(stream, &type, &bytes, &ni, &nf);
    if (type < 1 || type > 4) return 702;
    bool is_int = false;
    int index = 0;
    if (!value_slot(type, code, is_int, index)) return 701;
    // The type's table may name slots that the stream lacks: type 4 with 16 floats has no place
    // for code 20.
    if ((is_int && index >= ni) || (!is_int && index >= nf)) return 701;
    std::vector<int> ints(size_t(std::max(ni, 1)));
    std::vector<float> floats(size_t(std::max(nf, 1)));
    if (int rc = IMRtExHdrZWTP(stream, z, w, t, p, ints.data(), floats.data())) return rc;
    if (is_int) {
        // Rounded as stored, clamped to the integers (NaN gives 0).
        const double v = type == 1 ? value + 0.5 : value + 1e-10;
        ints[size_t(index)] = v == v ? int(std::clamp(v, double(INT32_MIN), double(INT32_MAX))) : 0;
    } else {
        floats[size_t(index)] = float(value);
    }
    return IMAlExHdrZWTP(stream, z, w, t, p, ints.data(), floats.data());
}

int IMRtExHdrValueZWTP(int stream, int z, int w, int t, int p, int code, double* value) {
    if (int rc = IMCheckStream(stream, "IMRtExHdrValueZWTP")) return rc;
    if (value) *value = 0;
    int type = 0, bytes = 0, ni = 0, nf = 0;
    IMRtExHdrInfo(stream, &type, &bytes, &ni, &nf);
    // Tested ahead of the type, so a stream without an extended header reports 704, whereas the
    // setter reports 702 for it.
    if (int64_t(bytes) < records_through(z, w, t, p) * 4) return 704;
    if (type < 1 || type > 4) return 702;
    bool is_int = false;
    int index = 0;
    if (!value_slot(type, code, is_int, index)) return 701;
    if ((is_int && index >= ni) || (!is_int && index >= nf)) return 701;
    std::vector<int> ints(size_t(std::max(ni, 1)));
    std::vector<float> floats(size_t(std::max(nf, 1)));
    if (int rc = IMRtExHdrZWTP(stream, z, w, t, p, ints.data(), floats.data())) return rc;
    // Integers of type 4 come back with 1e-10 added, matching the offset used when storing;
    // truncating the result to int restores the stored number for either sign only where the
    // fraction does not cross it.
    double v = is_int ? (type == 1 ? double(ints[size_t(index)]) : ints[size_t(index)] + 1e-10)
                      : double(floats[size_t(index)]);
    if (value) *value = v;
    return 0;
}

int IMAlExHdrValueZWT(int stream, int z, int w, int t, int code, double value) {
    return IMAlExHdrValueZWTP(stream, z, w, t, 0, code, value);
}

int IMRtExHdrValueZWT(int stream, int z, int w, int t, int code, double* value) {
    return IMRtExHdrValueZWTP(stream, z, w, t, 0, code, value);
}

// Copies one record between streams of equal type. The destination must already have its extended
// header, as nothing is allocated here.
int IMTrExHdr(int toStream, int fromStream, int toSection, int fromSection) {
    if (int rc = IMCheckStream(toStream, "IMTrExHdr")) return rc;
    if (int rc = IMCheckStream(fromStream, "IMTrExHdr")) return rc;
    int to_type = 0, from_type = 0;
    IMRtExHdrType(toStream, &to_type);
    IMRtExHdrType(fromStream, &from_type);
    if (to_type != from_type) {
        IM_ERR("IMTrExHdr %d->%d: extended header type mismatch (%d/%d)\n", toStream, fromStream,
               to_type, from_type);
        return 708;
    }
    ImageStream& to = stream_ref(toStream);
    ImageStream& from = stream_ref(fromStream);
    take_window_ext(to);
    take_window_ext(from);
    if (from.ext_bytes < 4 * int64_t(fromSection) + 4 ||
        to.ext_bytes < 4 * int64_t(toSection) + 4) {
        IM_ERR("IMTrExHdr %d->%d: extended header size (%d, %d) is too small.\n", toStream,
               fromStream, to.ext_bytes, from.ext_bytes);
        return 704;
    }
    // Sized for the larger of both layouts, since one buffer is filled with the source's counts
    // and read with the destination's. Values the source lacks arrive as zero.
    size_t ni = size_t(std::max({from.ext_ints, to.ext_ints, 1}));
    size_t nf = size_t(std::max({from.ext_floats, to.ext_floats, 1}));
    std::vector<int> ints(ni, 0);
    std::vector<float> floats(nf, 0);
    if (int rc = IMRtExHdr(fromStream, fromSection, ints.data(), floats.data())) return rc;
    return IMAlExHdr(toStream, toSection, ints.data(), floats.data());
}

// Copies the records of a selected sub-volume and packs them from index 0 on, then copies the
// named fields. The destination's dimensions must be set beforehand, because the packed
// coordinates are resolved against that stream. An error in the loops returns at once and leaves
// the records copied so far.
int IMTrExHdr4(int toStream, int fromStream, int zFirst, int zLast, int zStep, const int* waveFlags,
               int waveFlagCount, int tFirst, int tLast, int tStep, int pFirst, int pLast) {
    if (int rc = IMCheckStream(toStream, "IMTrExHdr4")) return rc;
    if (int rc = IMCheckStream(fromStream, "IMTrExHdr4")) return rc;
    int to_type = 0, from_type = 0;
    IMRtExHdrType(toStream, &to_type);
    IMRtExHdrType(fromStream, &from_type);
    if (to_type != from_type) {
        IM_ERR("IMTrExHdr4 %d->%d: extended header type mismatch (%d/%d)\n", fromStream, toStream,
               from_type, to_type);
        return 708;
    }
    if (toStream == fromStream) return 0;
    ImageStream& from = stream_ref(fromStream);
    if (from.ext_ints + from.ext_floats > 0) {
        if (zStep <= 0) {
            IM_ERR("IMTrExHdr4: Z section increment must be greater than 0. Fixed.\n");
            zStep = 1;
        }
        if (tStep <= 0) {
            IM_ERR("IMTrExHdr4: time increment must be greater than 0. Fixed.\n");
            tStep = 1;
        }
        // Keeps the indices whose flag is non-zero: flags 1, 0, 1 give waves 0 and 2, which become
        // 0 and 1 in the destination. Null flags select none.
        std::vector<int> waves;
        for (int w = 0; w < from.nw && w < waveFlagCount && waveFlags; ++w)
            if (waveFlags[w]) waves.push_back(w);
        // A product of four counts can exceed 64 bits, hence the wider type and the cap before it
        // is passed on as int.
        const __int128 selected = static_cast<__int128>(sel_count(zFirst, zLast, zStep)) *
                                  int64_t(waves.size()) * sel_count(tFirst, tLast, tStep) *
                                  sel_count(pFirst, pLast, 1);
        // The source's whole size in kilobytes is offered as field space, more than its fields
        // alone take up.
        int extra = int((int64_t(from.ext_bytes) + 1023) / 1024);
        if (int rc = IMAlExHdrSize2(toStream, from.ext_ints, from.ext_floats,
                                    int(std::min<__int128>(selected, INT32_MAX)), extra))
            return rc;
        std::vector<int> ints(size_t(std::max(from.ext_ints, 1)));
        std::vector<float> floats(size_t(std::max(from.ext_floats, 1)));
        // Indices in 64 bits: a step past the last index must end the loop,
        // not wrap it.
        int tp = 0;
        for (int64_t p = pFirst; p <= pLast; ++p, ++tp) {
            int tt = 0;
            for (int64_t t = tFirst; t <= tLast; t += tStep, ++tt) {
                int tw = 0;
                for (int w : waves) {
                    int tz = 0;
                    // z is the source index and tz the packed one: 2 to 9 by 3 copies 2, 5 and 8
                    // to 0, 1 and 2.
                    for (int64_t z = zFirst; z <= zLast; z += zStep, ++tz) {
                        if (int rc = IMRtExHdrZWTP(fromStream, int(z), w, int(t), int(p),
                                                   ints.data(), floats.data()))
                            return rc;
                        if (int rc =
                                IMAlExHdrZWTP(toStream, tz, tw, tt, tp, ints.data(), floats.data()))
                            return rc;
                    }
                    ++tw;
                }
            }
        }
    }
    ImageStream& to = stream_ref(toStream);
    // Runs even when the source has no records. Fields of the same exact name are replaced in the
    // destination, others are added to its list.
    for (size_t i = 0; i < from.fields.size(); ++i) {
        const Field& f = from.fields[i];
        std::printf("Transferring field %d: %s %c %d %s\n", int(i), f.name.c_str(), f.type,
                    int(f.value.size()), f.type == 'b' ? "(binary)" : f.value.c_str());
        put_field(to, f.name, f.type, f.value);
    }
    return 0;
}

int IMTrExHdr3(int toStream, int fromStream, int zFirst, int zLast, int zStep, const int* waveFlags,
               int waveFlagCount, int tFirst, int tLast, int tStep) {
    return IMTrExHdr4(toStream, fromStream, zFirst, zLast, zStep, waveFlags, waveFlagCount, tFirst,
                      tLast, tStep, 0, 0);
}

// No flag count is passed here, so 5 is assumed: the array needs an entry for each wave of the
// source, up to five.
int IMTrExHdr2(int toStream, int fromStream, int zFirst, int zLast, int zStep, const int* waveFlags,
               int tFirst, int tLast, int tStep) {
    IM_ERR("IMTrExHdr2: switch to IMTrExHdr3. Backwards compatibility enabled...\n");
    return IMTrExHdr4(toStream, fromStream, zFirst, zLast, zStep, waveFlags, 5, tFirst, tLast,
                      tStep, 0, 0);
}

// Turns the value into text and stores it in the list; the buffer is not touched until the header
// is written. `size` matters for type 'b' alone.
int IMAlField(int stream, const char* name, const void* value, char typeLetter, int size) {
    if (int rc = IMCheckStream(stream, "IMAlField")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    if (!name || !*name) return 721;
    if (s.kind == kWindow) {
        IM_ERR("IMAlField %d: field %s not set. Fields not supported in image windows.\n", stream,
               name);
        return 735;
    }
    if (std::strlen(name) > 63) return 736;
    // A comma would end the name early when it is parsed back, and the two line characters serve
    // as record and area ends.
    if (std::strpbrk(name, ",\n\r")) return 721;
    if (!value) return 734;
    std::string text;
    char number[64];
    switch (typeLetter) {
        case 'c':
            text = static_cast<const char*>(value);
            // Parsing ends a text value at its first newline, so such a text could not be read
            // back; bytes with newlines need type 'b'.
            if (text.find('\n') != std::string::npos) return 726;
            break;
        case 'b':
            if (size < 0) return 723;
            text.assign(static_cast<const char*>(value), size_t(size));
            break;
        case 'd':
            // Six decimals are kept, also for floats below: 0.1234567 is stored as 0.123457 and
            // 0.0000001 as zero.
            std::snprintf(number, sizeof number, "%lf", *static_cast<const double*>(value));
            text = number;
            break;
        case 'f':
            std::snprintf(number, sizeof number, "%f", double(*static_cast<const float*>(value)));
            text = number;
            break;
        case 'i':
            std::snprintf(number, sizeof number, "%d", *static_cast<const int*>(value));
            text = number;
            break;
        default:
            IM_ERR("IMAlField: unrecognized field type (%c).\n", typeLetter);
            return 722;
    }
    return put_field(s, name, typeLetter, std::move(text));
}

int IMAlFieldInt(int stream, const char* name, int value) {
    return IMAlField(stream, name, &value, 'i', 0);
}
int IMAlFieldFloat(int stream, const char* name, float value) {
    return IMAlField(stream, name, &value, 'f', 0);
}
int IMAlFieldDouble(int stream, const char* name, double value) {
    return IMAlField(stream, name, &value, 'd', 0);
}
int IMAlFieldChar(int stream, const char* name, const char* text) {
    return IMAlField(stream, name, text, 'c', 0);
}
int IMAlFieldBinary(int stream, const char* name, const void* bytes, int size) {
    return IMAlField(stream, name, bytes, 'b', size);
}

// Searches the serialised area rather than the list, so a field set since the last write is not
// found here, while the typed readers below do find it.
int IMRtField(int stream, const char* name, void** valueCopy, char* typeLetter, int* size) {
    if (int rc = IMCheckStream(stream, "IMRtField")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    if (!name) {
        IM_ERR("IMRtField: NULL field name requested.\n");
        return 734;
    }
    if (s.kind == kWindow) {
        IM_ERR("IMRtField %d: field %s not found. Fields not supported in image windows.\n", stream,
               name);
        return 735;
    }
    // The area as last written; the stream's own list is left as it is.
    update_field_capacity(s);
    std::vector<Field> stored;
    int rc = parse_area(s, stored);
    // 730 means there is no field area; the parsed list is then empty and the search ends in 731,
    // as for an unknown name.
    if (rc && rc != 730) return rc;
    for (const Field& f : stored) {
        if (strcasecmp(f.name.c_str(), name) != 0) continue;
        if (valueCopy) {
            *valueCopy = copy_out(f.value);
            if (!*valueCopy) return 732;
        }
        if (typeLetter) *typeLetter = f.type;
        if (size) *size = int(f.value.size());
        return 0;
    }
    return 731;
}

// Reads from the in-memory list, so a value just set is visible before any write. Text that does
// not start with a number gives 726.
int IMRtFieldInt(int stream, const char* name, int* value) {
    if (int rc = IMCheckStream(stream, "IMRtFieldInt")) return rc;
    const Field* f = nullptr;
    if (int rc = typed_field(stream, name, value, 'i', f)) return rc;
    if (std::sscanf(f->value.c_str(), "%d", value) != 1) return 726;
    if (g_print_flag) std::printf("IMRtFieldInt: \"%s\" resolved %d\n", name, *value);
    return 0;
}

int IMRtFieldFloat(int stream, const char* name, float* value) {
    if (int rc = IMCheckStream(stream, "IMRtFieldFloat")) return rc;
    const Field* f = nullptr;
    if (int rc = typed_field(stream, name, value, 'f', f)) return rc;
    if (std::sscanf(f->value.c_str(), "%f", value) != 1) return 726;
    if (g_print_flag) std::printf("IMRtFieldFloat: \"%s\" resolved %f\n", name, double(*value));
    return 0;
}

int IMRtFieldDouble(int stream, const char* name, double* value) {
    if (int rc = IMCheckStream(stream, "IMRtFieldDouble")) return rc;
    const Field* f = nullptr;
    if (int rc = typed_field(stream, name, value, 'd', f)) return rc;
    if (std::sscanf(f->value.c_str(), "%lf", value) != 1) return 726;
    if (g_print_flag) std::printf("IMRtFieldDouble: \"%s\" resolved %lf\n", name, *value);
    return 0;
}

// On success the caller owns the copy and releases it with IMFreeFieldContentsPtr.
int IMRtFieldChar(int stream, const char* name, char** textCopy) {
    if (int rc = IMCheckStream(stream, "IMRtFieldChar")) return rc;
    const Field* f = nullptr;
    if (int rc = typed_field(stream, name, textCopy, 'c', f)) return rc;
    *textCopy = copy_out(f->value);
    if (!*textCopy) return 732;
    if (g_print_flag) std::printf("IMRtFieldChar: \"%s\" resolved %s\n", name, *textCopy);
    return 0;
}

// The length has to be taken from `size`, because the bytes may contain zeros.
int IMRtFieldBinary(int stream, const char* name, void** bytesCopy, int* size) {
    if (int rc = IMCheckStream(stream, "IMRtFieldBinary")) return rc;
    const Field* f = nullptr;
    if (int rc = typed_field(stream, name, bytesCopy, 'b', f)) return rc;
    *bytesCopy = copy_out(f->value);
    if (!*bytesCopy) return 732;
    if (size) *size = int(f->value.size());
    if (g_print_flag)
        std::printf("IMRtFieldBinary: \"%s\" resolved binary field containing %d bytes\n", name,
                    int(f->value.size()));
    return 0;
}

// Made for walking the list: indices start at 0 and the first one past the end gives 729.
int IMRtFieldNum(int stream, int index, char** nameCopy, char* typeLetter, int* size,
                 void** valueCopy) {
    if (int rc = IMCheckStream(stream, "IMRtFieldNum")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    // Outputs are reset first, so a failed lookup leaves null pointers, size 0 and the character
    // '0' as type.
    if (nameCopy) *nameCopy = nullptr;
    if (typeLetter) *typeLetter = '0';
    if (size) *size = 0;
    if (valueCopy) *valueCopy = nullptr;
    if (index < 0 || index >= int(s.fields.size())) return 729;
    const Field& f = s.fields[size_t(index)];
    if (!f.has_value) return 726;
    if (nameCopy) *nameCopy = copy_out(f.name);
    if (typeLetter) *typeLetter = f.type;
    if (size) *size = int(f.value.size());
    if (valueCopy) *valueCopy = copy_out(f.value);
    return 0;
}

// An invalid stream and a window both count as 0 fields, since the return value has no room for an
// error code.
int IMRtNumFields(int stream) {
    if (IMCheckStream(stream, "IMRtNumFields")) return 0;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    if (s.kind == kWindow) {
        IM_ERR("IMRtNumFields %d: Fields not supported in image windows.\n", stream);
        return 0;
    }
    return int(std::count_if(s.fields.begin(), s.fields.end(),
                             [](const Field& f) { return !f.name.empty(); }));
}

// Matches names without regard to case. The index fits IMRtFieldNum and is good until the list is
// replaced.
int IMFindFieldNum(int stream, const char* name, int* index) {
    if (int rc = IMCheckStream(stream, "IMFindFieldNum")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    if (!name) {
        IM_ERR("IMFindFieldNum: NULL field name requested.\n");
        return 734;
    }
    for (size_t i = 0; i < s.fields.size(); ++i) {
        if (s.fields[i].name.empty()) return 721;
        if (strcasecmp(s.fields[i].name.c_str(), name) == 0) {
            if (index) *index = int(i);
            return 0;
        }
    }
    return 731;
}

int IMRtFieldHdrSizeMax(int stream) {
    if (IMCheckStream(stream, "IMRtFieldHdrSizeMax")) return 0;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    update_field_capacity(s);
    return s.field_capacity;
}

int IMRtFieldHdrSpace(int stream) {
    if (IMCheckStream(stream, "IMRtFieldHdrSpace")) return 0;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    update_field_capacity(s);
    // Fewer than 6 free bytes are reported as 0, being too few for another record; so is a list
    // that has outgrown its area.
    int space = s.field_capacity - s.field_used;
    return space >= 6 ? space : 0;
}

// Returns the raw text of the area as it stands in the buffer, not the list, so recent changes
// appear after the next write.
int IMRtFieldHdr(int stream, char** textCopy, int* length) {
    if (int rc = IMCheckStream(stream, "IMRtFieldHdr")) return rc;
    ImageStream& s = stream_ref(stream);
    take_window_ext(s);
    update_field_capacity(s);
    if (textCopy) *textCopy = nullptr;
    if (length) *length = 0;
    int cap = s.field_capacity;
    if (cap <= 0) return 730;
    const char* area = reinterpret_cast<const char*>(s.ext.data()) + field_offset(s);
    int end = -1;
    for (int i = cap - 1; i >= 0; --i)
        if (area[i] == '\r') {
            end = i;
            break;
        }
    if (end <= 4) return 730;
    // The closing carriage return is left out of both copy and length. Binary values may contain
    // zeros, so the length is the reliable end.
    if (textCopy) {
        *textCopy = copy_out(std::string(area, size_t(end)));
        if (!*textCopy) return 732;
    }
    if (length) *length = end;
    return 0;
}

// Counterpart of copy_out: its memory comes from malloc, so it must go back through free and not
// delete. Null is accepted.
int IMFreeFieldContentsPtr(void* pointer) {
    std::free(pointer);
    return 0;
}

}  // extern "C"
