/*
 * Holds one entry of an ICC profile's tag table together with its data, and reads, builds, writes
 * and prints it. ReadTag takes the id, offset and size from the table entry and then copies the
 * data out of the profile. The setters go through StartData, which allocates a zeroed buffer and
 * stores the type in front, and then fill in fields from byte 8 on. The getters go through
 * DataType, so data of another type or too short gives a null pointer. tag_size_ is the length
 * stated in the table, while padded_tag_size_ is the length allocated and written.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "psdfile/psd_icc.h"
#include "stream_io.h"

namespace {

unsigned long u32(const char* data) {
    unsigned long v = 0;
    PSDUtil::BufferToLong(const_cast<char*>(data), &v);
    return v;
}

double fixed(const char* data) {
    double v = 0;
    PSDUtil::BufferToDoubleFrom16Dot16(const_cast<char*>(data), &v);
    return v;
}

// Spells a four-character code, first character from the most significant
// byte, into `out` (5 bytes).
void spell(unsigned long code, char* out) {
    // The shifts are 24, 16, 8 and 0 and the cast keeps the low byte, so 0x58595A20 becomes "XYZ
    // ".
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(code >> (24 - 8 * i));
    out[4] = 0;
}

}  // namespace

// Sets the pointer to null without freeing it, so this is for a tag that owns no data yet.
void PSDICCTag::InitObject() {
    tag_id_ = tag_offset_ = tag_size_ = padded_tag_size_ = 0;
    tag_data_ = nullptr;
}

// Frees the old buffer first, so after any failure tag_data_ is null. A padded size of zero counts
// as a failure.
bool PSDICCTag::AllocateTagData() {
    FreeTagData();
    if (padded_tag_size_ == 0) return false;
    tag_data_ = new (std::nothrow) char[padded_tag_size_];
    if (!tag_data_) return false;
    // The setters rely on these zeros: they write neither bytes 4 to 7 nor the terminator of a
    // text.
    std::memset(tag_data_, 0, padded_tag_size_);
    return true;
}

bool PSDICCTag::AllocateTagData(unsigned long size) {
    // The size has to be set first, because the overload without arguments allocates from the
    // members.
    SetTagSize(size);
    return AllocateTagData();
}

// The sizes stay as they were, so WriteTagData still puts out padded_tag_size_ bytes after this,
// all zero.
void PSDICCTag::FreeTagData() {
    delete[] tag_data_;
    tag_data_ = nullptr;
}

bool PSDICCTag::CopyTagData(char* profile) {
    // The profile states its own size in its first four bytes.
    return CopyTagData(profile, profile ? u32(profile) : 0);
}

// Copies whatever part of the tag lies inside the profile and leaves the rest zero. With offset
// 100, padded size 24 and a profile of 110 bytes, 10 bytes are copied and 14 stay zero. True
// therefore means the buffer exists, not that the whole tag was present; a null profile gives an
// all-zero buffer.
bool PSDICCTag::CopyTagData(char* profile, unsigned long profile_size) {
    if (!AllocateTagData()) return false;
    if (!profile) return true;
    unsigned long count = padded_tag_size_;
    // Testing the offset first keeps the unsigned subtraction below from wrapping round to a huge
    // count.
    if (tag_offset_ >= profile_size)
        count = 0;
    else if (count > profile_size - tag_offset_)
        count = profile_size - tag_offset_;
    if (count) std::memcpy(tag_data_, profile + tag_offset_, count);
    return true;
}

// Needs 12 readable bytes at `entry`: id, offset and size. The size must be set before
// CopyTagData, which allocates by it. The returned pointer is the next entry whether or not the
// copy succeeded, so a caller can walk the table; after a failed copy tag_data_ is null.
char* PSDICCTag::ReadTag(char* profile, char* entry) {
    tag_id_ = u32(entry);
    tag_offset_ = u32(entry + 4);
    SetTagSize(u32(entry + 8));
    CopyTagData(profile);
    return entry + ICC_TAG_SIZE;
}

void PSDICCTag::WriteTagTableEntry(unsigned long offset,
                                   std::basic_ofstream<char, std::char_traits<char>>* out) {
    // Kept in the member too, so the object agrees with the table that was written.
    tag_offset_ = offset;
    char b[12];
    PSDUtil::LongToBuffer(tag_id_, b);
    PSDUtil::LongToBuffer(tag_offset_, b + 4);
    // The table gets the unpadded size, although WriteTagData writes the padded length.
    PSDUtil::LongToBuffer(tag_size_, b + 8);
    psd_io::write(out, b, 12);
}

void PSDICCTag::WriteTagData(std::basic_ofstream<char, std::char_traits<char>>* out) {
    if (tag_data_) {
        psd_io::write(out, tag_data_, long(padded_tag_size_));
    } else {
        // Without a buffer, zeros take the place of the data, so the output still advances by the
        // padded size. For 150 bytes the writes are 64, 64 and 22.
        static const char zeros[64] = {};
        for (unsigned long left = padded_tag_size_; left > 0;) {
            unsigned long n = left < sizeof zeros ? left : sizeof zeros;
            psd_io::write(out, zeros, long(n));
            left -= n;
        }
    }
}

// `size` includes the eight bytes in front of the fields: the type and four bytes left zero. The
// returned pointer is tag_data_ itself and stays owned by the tag.
char* PSDICCTag::StartData(unsigned long type, unsigned long size) {
    if (!AllocateTagData(size)) return nullptr;
    PSDUtil::LongToBuffer(type, tag_data_);
    return tag_data_;
}

// Returns the type only if at least `size` bytes are both stated and allocated, otherwise 0.
// Callers pass the smallest length their fields need, from 9 to 36, which also covers the four
// bytes read here.
unsigned long PSDICCTag::DataType(unsigned long size) {
    if (!tag_data_ || tag_size_ < size || padded_tag_size_ < size) return 0;
    return u32(tag_data_);
}

bool PSDICCTag::SetTextTypeAttribute(char* text) {
    unsigned long n = text ? std::strlen(text) : 0;
    // Eight bytes in front, the text and its terminator: "sRGB" takes 13 bytes. A null text is
    // stored as an empty one.
    char* d = StartData(TAG_TYPE_TEXT, n + 9);
    if (!d) return false;
    if (n) std::memcpy(d + 8, text, n);
    return true;
}

bool PSDICCTag::SetDescTypeAttribute(char* text) {
    unsigned long n = text ? std::strlen(text) : 0;
    // The front, the length field and the text with its terminator take n + 13 bytes. The other 78
    // stay zero, which leaves the Unicode and ScriptCode parts of the ICC description type empty.
    char* d = StartData(TAG_TYPE_DESC, n + 91);
    if (!d) return false;
    // The stored length counts the terminator.
    PSDUtil::LongToBuffer(n + 1, d + 8);
    if (n) std::memcpy(d + 12, text, n);
    return true;
}

bool PSDICCTag::SetCurveTypeAttribute(unsigned long count, unsigned short* entries) {
    // Two bytes per entry follow the count at byte 8, so one entry makes 14 bytes. With a count of
    // 0 `entries` is not read.
    char* d = StartData(TAG_TYPE_CURVE, 12 + 2 * count);
    if (!d) return false;
    PSDUtil::LongToBuffer(count, d + 8);
    for (unsigned long i = 0; i < count; ++i) PSDUtil::ShortToBuffer(entries[i], d + 12 + 2 * i);
    return true;
}

bool PSDICCTag::SetSignatureTypeAttribute(unsigned long signature) {
    char* d = StartData(TAG_TYPE_SIGNATURE, 12);
    if (!d) return false;
    PSDUtil::LongToBuffer(signature, d + 8);
    return true;
}

// Packs up to four characters, the first in the top byte. Shorter names are filled with zero
// bytes, so "CR" gives 0x43520000; a null name gives 0 and characters after the fourth are
// ignored.
bool PSDICCTag::SetTechnologyAsName(char* name) {
    unsigned long signature = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char c =
            (name && std::strlen(name) > size_t(i)) ? static_cast<unsigned char>(name[i]) : 0;
        signature = (signature << 8) | c;
    }
    return SetSignatureTypeAttribute(signature);
}

bool PSDICCTag::SetXYZTypeAttribute(double x, double y, double z) {
    char* d = StartData(TAG_TYPE_XYZ, 20);
    if (!d) return false;
    PSDUtil::DoubleTo16Dot16Buffer(x, d + 8);
    PSDUtil::DoubleTo16Dot16Buffer(y, d + 12);
    PSDUtil::DoubleTo16Dot16Buffer(z, d + 16);
    return true;
}

bool PSDICCTag::SetMeasureTypeAttribute(unsigned long observer, double bx, double by, double bz,
                                        unsigned long geometry, double flare,
                                        unsigned long illuminant) {
    // Seven four-byte fields after the first eight bytes make 36. GetMeasureTypeAttribute reads
    // the same offsets, so both must change together.
    char* d = StartData(TAG_TYPE_MEASUREMENT, 36);
    if (!d) return false;
    PSDUtil::LongToBuffer(observer, d + 8);
    PSDUtil::DoubleTo16Dot16Buffer(bx, d + 12);
    PSDUtil::DoubleTo16Dot16Buffer(by, d + 16);
    PSDUtil::DoubleTo16Dot16Buffer(bz, d + 20);
    PSDUtil::LongToBuffer(geometry, d + 24);
    PSDUtil::DoubleTo16Dot16Buffer(flare, d + 28);
    PSDUtil::LongToBuffer(illuminant, d + 32);
    return true;
}

bool PSDICCTag::SetViewConditionsTypeAttribute(double ix, double iy, double iz, double sx,
                                               double sy, double sz,
                                               unsigned long illuminant_type) {
    char* d = StartData(TAG_TYPE_VIEW, 36);
    if (!d) return false;
    PSDUtil::DoubleTo16Dot16Buffer(ix, d + 8);
    PSDUtil::DoubleTo16Dot16Buffer(iy, d + 12);
    PSDUtil::DoubleTo16Dot16Buffer(iz, d + 16);
    PSDUtil::DoubleTo16Dot16Buffer(sx, d + 20);
    PSDUtil::DoubleTo16Dot16Buffer(sy, d + 24);
    PSDUtil::DoubleTo16Dot16Buffer(sz, d + 28);
    PSDUtil::LongToBuffer(illuminant_type, d + 32);
    return true;
}

// The texts decoded from data read from a file must end inside the data.
char* PSDICCTag::GetTextTypeAttribute() {
    if (DataType(9) != TAG_TYPE_TEXT) return nullptr;
    char* text = tag_data_ + 8;
    return std::memchr(text, 0, tag_size_ - 8) ? text : nullptr;
}

char* PSDICCTag::GetDescTypeAttribute() {
    // Asks for 13 bytes, so at least one byte of text follows the length field. The stored length
    // is not consulted; the first zero byte ends the text.
    if (DataType(13) != TAG_TYPE_DESC) return nullptr;
    char* text = tag_data_ + 12;
    return std::memchr(text, 0, tag_size_ - 12) ? text : nullptr;
}

char* PSDICCTag::GetCurveTypeAttribute() {
    // Static, so the result outlives the call, but the next call for any tag overwrites it. The
    // getters below that format text work the same way.
    static char buffer[32];
    if (DataType(12) != TAG_TYPE_CURVE) return nullptr;
    std::snprintf(buffer, sizeof buffer, "Count:%li", static_cast<long>(u32(tag_data_ + 8)));
    return buffer;
}

char* PSDICCTag::GetSignatureTypeAttribute() {
    static char buffer[32];
    if (DataType(12) != TAG_TYPE_SIGNATURE) return nullptr;
    char code[5];
    spell(u32(tag_data_ + 8), code);
    std::snprintf(buffer, sizeof buffer, "Signature:%s", code);
    return buffer;
}

char* PSDICCTag::GetXYZTypeAttribute() {
    static char buffer[128];
    if (DataType(20) != TAG_TYPE_XYZ) return nullptr;
    std::snprintf(buffer, sizeof buffer, "X:%f Y:%f Z:%f", fixed(tag_data_ + 8),
                  fixed(tag_data_ + 12), fixed(tag_data_ + 16));
    return buffer;
}

char* PSDICCTag::GetMeasureTypeAttribute() {
    static char buffer[256];
    if (DataType(36) != TAG_TYPE_MEASUREMENT) return nullptr;
    std::snprintf(
        buffer, sizeof buffer, "Observer:%s BX:%f BY:%f BZ:%f Geometry:%s Flare:%f%% Illuminant:%s",
        GetObserverAsName(u32(tag_data_ + 8)), fixed(tag_data_ + 12), fixed(tag_data_ + 16),
        fixed(tag_data_ + 20), GetGeometryAsName(u32(tag_data_ + 24)), fixed(tag_data_ + 28),
        GetIlluminantTypeAsName(u32(tag_data_ + 32)));
    return buffer;
}

char* PSDICCTag::GetViewConditionsTypeAttribute() {
    static char buffer[256];
    if (DataType(36) != TAG_TYPE_VIEW) return nullptr;
    std::snprintf(buffer, sizeof buffer, "IX:%f IY:%f IZ:%f SX:%f SY:%f SZ:%f IT:%s",
                  fixed(tag_data_ + 8), fixed(tag_data_ + 12), fixed(tag_data_ + 16),
                  fixed(tag_data_ + 20), fixed(tag_data_ + 24), fixed(tag_data_ + 28),
                  GetIlluminantTypeAsName(u32(tag_data_ + 32)));
    return buffer;
}

// The tag id picks the getter, and the getter then checks the type of the data. A TAGID_CPRT tag
// whose data is not TAG_TYPE_TEXT therefore gives "", as does an id not listed. The result is
// never null, so PrintInfo can pass it to %s.
const char* PSDICCTag::GetAttributeAsName() {
    const char* text = nullptr;
    switch (tag_id_) {
        case TAGID_RED_TONE_CURVE:
        case TAGID_GREEN_TONE_CURVE:
        case TAGID_BLUE_TONE_CURVE:
            text = GetCurveTypeAttribute();
            break;
        case TAGID_RED_COLORANT:
        case TAGID_GREEN_COLORANT:
        case TAGID_BLUE_COLORANT:
        case TAGID_MEDIA_WHITE_POINT:
        case TAGID_MEDIA_BLACK_POINT:
        case TAGID_LUMINANCE:
            text = GetXYZTypeAttribute();
            break;
        case TAGID_CPRT:
            text = GetTextTypeAttribute();
            break;
        case TAGID_PROFILE_DESCRIPTION:
        case TAGID_DEVICE_MFG_DESC:
        case TAGID_DEVICE_MODEL_DESC:
        case TAGID_VIEWING_CONDITIONS_DESC:
            text = GetDescTypeAttribute();
            break;
        case TAGID_MEASUREMENT:
            text = GetMeasureTypeAttribute();
            break;
        case TAGID_TECHNOLOGY:
            text = GetSignatureTypeAttribute();
            break;
        case TAGID_VIEWING_CONDITIONS:
            text = GetViewConditionsTypeAttribute();
            break;
        default:
            break;
    }
    return text ? text : "";
}

const char* PSDICCTag::GetIlluminantTypeAsName(unsigned long type) {
    switch (type) {
        case 1:
            return "D50";
        case 2:
            return "D65";
        case 3:
            return "D93";
        case 4:
            return "F2";
        case 5:
            return "D55";
        case 6:
            return "A";
        case 7:
            return "Equi-Power (E)";
        case 8:
            return "F8";
        // A string rather than null, because the result goes straight into a %s.
        default:
            return "unknown";
    }
}

const char* PSDICCTag::GetObserverAsName(unsigned long observer) {
    switch (observer) {
        case 1:
            return "1931 2 degree Observer";
        case 2:
            return "1964 10 degree Observer";
        default:
            return "unknown";
    }
}

const char* PSDICCTag::GetGeometryAsName(unsigned long geometry) {
    switch (geometry) {
        case 1:
            return "0/45 or 45/0";
        case 2:
            return "0/d or d/0";
        default:
            return "unknown";
    }
}

// The result lives in a static buffer until the next call. A zero byte in the code ends the string
// early.
const char* PSDICCTag::GetSignatureAsName(unsigned long signature) {
    static char buffer[5];
    spell(signature, buffer);
    return buffer;
}

void PSDICCTag::PrintInfo() {
    std::printf("\n");
    std::printf("   TagID:%s\n", GetTagIDAsName());
    std::printf("   TagOffset:%lu\n", tag_offset_);
    std::printf("   TagSize:%lu\n", tag_size_);
    std::printf("   TagData:%s\n", GetAttributeAsName());
    std::printf("\n");
}
