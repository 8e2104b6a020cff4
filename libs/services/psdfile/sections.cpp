/*
 * Handles the 26-byte Photoshop header and the plain sections made of a 4-byte length and a body.
 * The header needs its buffer, which the first SetStreams call allocates, before it can be read or
 * written. Reading checks signature and version before it stores any attribute, and writing checks
 * the attributes before it fills the buffer. A plain section is read as its length and then
 * skipped, or written as a zero length.
 */
#include <cstring>
#include <new>

#include "psdfile/psd_sections.h"
#include "psdfile/psd_util.h"
#include "stream_io.h"

const char* const MODE_BITMAP_STR = "Bitmap";
const char* const MODE_GRAYSCALE_STR = "Grayscale";
const char* const MODE_INDEXED_STR = "Indexed";
const char* const MODE_RGB_STR = "RGB";
const char* const MODE_CMYK_STR = "CYMK";
const char* const MODE_MULTICHANNEL_STR = "Multichannel";
const char* const MODE_DUOTONE_STR = "Duotone";
const char* const MODE_LAB_STR = "Lab";
const char* const MODE_INVALID_STR = "Invalid";

bool PSDBaseSection::ReadSection() {
    // Zeroed so that a read that gets nothing gives length 0, and SkipSection then stays where it
    // is.
    char b[4] = {};
    psd_io::read(input_, b, 4);
    PSDUtil::BufferToLong(b, &section_length_);
    return true;
}

// Moves by the whole stored length, so the input must stand just after the length field, where
// ReadSection leaves it.
void PSDBaseSection::SkipSection() {
    if (section_length_ != 0 && input_)
        input_->seekg(std::streamoff(section_length_), std::ios::cur);
}

bool PSDBaseSection::WriteSection() {
    section_length_ = 0;
    char zero[4] = {};
    psd_io::write(output_, zero, 4);
    return psd_io::good(output_);
}

void PSDHeader::InitObject() {
    // The pointer is dropped without a delete, so this is for an object that holds no buffer.
    buffer_ = nullptr;
    input_ = nullptr;
    output_ = nullptr;
    InitImageAttributes();
}

void PSDHeader::InitImageAttributes() {
    channels_ = 3;
    depth_ = 8;
    mode_ = MODE_RGB;
    rows_ = 0;
    columns_ = 0;
}

const char* PSDHeader::GetModeAsName() {
    switch (mode_) {
        case MODE_BITMAP:
            return MODE_BITMAP_STR;
        case MODE_GRAYSCALE:
            return MODE_GRAYSCALE_STR;
        case MODE_INDEXED:
            return MODE_INDEXED_STR;
        case MODE_RGB:
            return MODE_RGB_STR;
        case MODE_CMYK:
            return MODE_CMYK_STR;
        case MODE_MULTICHANNEL:
            return MODE_MULTICHANNEL_STR;
        case MODE_DUOTONE:
            return MODE_DUOTONE_STR;
        case MODE_LAB:
            return MODE_LAB_STR;
        default:
            return MODE_INVALID_STR;
    }
}

bool PSDHeader::Validate() {
    valid_ = false;
    if (buffer_) {
        unsigned short version = 0;
        PSDUtil::BufferToShort(buffer_ + 4, &version);
        valid_ = std::memcmp(buffer_, "8BPS", 4) == 0 && version == 1;
    }
    return valid_;
}

bool PSDHeader::ReadSection() {
    if (!buffer_ || !input_) return false;
    if (psd_io::read(input_, buffer_, HEADER_SIZE) != HEADER_SIZE) {
        valid_ = false;
        return false;
    }
    if (!Validate()) return false;
    unsigned long rows = 0, columns = 0;
    PSDUtil::BufferToShort(buffer_ + 12, &channels_);
    PSDUtil::BufferToLong(buffer_ + 14, &rows);
    PSDUtil::BufferToLong(buffer_ + 18, &columns);
    PSDUtil::BufferToShort(buffer_ + 22, &depth_);
    PSDUtil::BufferToShort(buffer_ + 24, &mode_);
    rows_ = static_cast<long>(rows);
    columns_ = static_cast<long>(columns);
    return true;
}

bool PSDHeader::ValidateAttributesForWrite() {
    // The mode is only held to the range up to 9, so 5 passes here although it has no name above.
    return rows_ >= 1 && columns_ >= 1 && channels_ != 0 && depth_ != 0 && mode_ <= 9 &&
           output_ != nullptr;
}

bool PSDHeader::WriteSection() {
    if (!ValidateAttributesForWrite() || !buffer_) return false;
    // Clears the six bytes between the version and the channel count, which no line below sets.
    std::memset(buffer_, 0, HEADER_SIZE);
    std::memcpy(buffer_, "8BPS", 4);
    PSDUtil::ShortToBuffer(1, buffer_ + 4);
    PSDUtil::ShortToBuffer(channels_, buffer_ + 12);
    PSDUtil::LongToBuffer(static_cast<unsigned long>(rows_), buffer_ + 14);
    PSDUtil::LongToBuffer(static_cast<unsigned long>(columns_), buffer_ + 18);
    PSDUtil::ShortToBuffer(depth_, buffer_ + 22);
    PSDUtil::ShortToBuffer(mode_, buffer_ + 24);
    valid_ = true;
    psd_io::write(output_, buffer_, HEADER_SIZE);
    return psd_io::good(output_);
}

// Also puts the attributes back to their defaults: 3 channels, depth 8, RGB and a size of 0 by 0.
bool PSDHeader::AllocateHeader() {
    FreeHeader();
    buffer_ = new (std::nothrow) char[HEADER_SIZE];
    if (!buffer_) return false;
    std::memset(buffer_, 0, HEADER_SIZE);
    valid_ = false;
    InitImageAttributes();
    return true;
}

void PSDHeader::FreeHeader() {
    delete[] buffer_;
    buffer_ = nullptr;
}

bool PSDHeader::SetStreams(std::ifstream* input, std::ofstream* output) {
    input_ = input;
    output_ = output;
    // Allocating resets the attributes, so rows, columns and the rest must be set after the first
    // call. Later calls keep the buffer and the attributes.
    if (!buffer_) return AllocateHeader();
    return true;
}
