/*
 * Declares the base for sections that begin with a 4-byte length, and the 26-byte file header,
 * which has no such length and does not derive from that base. Both work through raw pointers to
 * file streams, so SetStreams has to come before a read or a write. ReadSection and WriteSection
 * are not virtual: a derived section hides them with its own, and a call through a PSDBaseSection
 * pointer runs the base version.
 */
#pragma once
// The section base, the file header and the colour mode data section.

#include <fstream>

extern const char* const MODE_BITMAP_STR;
extern const char* const MODE_GRAYSCALE_STR;
extern const char* const MODE_INDEXED_STR;
extern const char* const MODE_RGB_STR;
extern const char* const MODE_CMYK_STR;
extern const char* const MODE_MULTICHANNEL_STR;
extern const char* const MODE_DUOTONE_STR;
extern const char* const MODE_LAB_STR;
extern const char* const MODE_INVALID_STR;

// A section that starts with a 4-byte length. Sections never own their
// streams: the file object hands them over.
class PSDBaseSection {
  public:
    PSDBaseSection() = default;
    virtual ~PSDBaseSection() = default;

    void SetStreams(std::ifstream* input, std::ofstream* output) {
        input_ = input;
        output_ = output;
    }
    std::ifstream* GetInputStream() { return input_; }
    std::ofstream* GetOutputStream() { return output_; }
    unsigned long GetSectionLength() { return section_length_; }

    bool ReadSection();
    void SkipSection();
    bool WriteSection();

  protected:
    std::ifstream* input_ = nullptr;
    std::ofstream* output_ = nullptr;
    // The length field's value, not counting its own four bytes. PSDLayers::ReadSection fills it
    // and measures the section's end from the byte after the field.
    unsigned long section_length_ = 0;
};

// The colour mode data: written empty, skipped when read.
class PSDColorMode : public PSDBaseSection {};

class PSDHeader {
  public:
    // These are the mode numbers stored in the file format, gap at 5 and 6 included, so they
    // cannot be renumbered.
    static constexpr unsigned short MODE_BITMAP = 0;
    static constexpr unsigned short MODE_GRAYSCALE = 1;
    static constexpr unsigned short MODE_INDEXED = 2;
    static constexpr unsigned short MODE_RGB = 3;
    static constexpr unsigned short MODE_CMYK = 4;
    static constexpr unsigned short MODE_MULTICHANNEL = 7;
    static constexpr unsigned short MODE_DUOTONE = 8;
    static constexpr unsigned short MODE_LAB = 9;
    static constexpr unsigned short MODE_INVALID = 10;

    static constexpr int HEADER_SIZE = 26;

    PSDHeader() { InitObject(); }
    virtual ~PSDHeader() { FreeHeader(); }
    // Copying is ruled out because each object calls FreeHeader when destroyed, and a copy would
    // share the same buffer_ pointer.
    PSDHeader(const PSDHeader&) = delete;
    PSDHeader& operator=(const PSDHeader&) = delete;

    void SetRows(long rows) { rows_ = rows; }
    long GetRows() { return rows_; }
    void SetColumns(long columns) { columns_ = columns; }
    long GetColumns() { return columns_; }
    void SetChannels(unsigned short channels) { channels_ = channels; }
    unsigned short GetChannels() { return channels_; }
    void SetDepth(unsigned short depth) { depth_ = depth; }
    unsigned short GetDepth() { return depth_; }
    void SetMode(unsigned short mode) { mode_ = mode; }
    unsigned short GetMode() { return mode_; }
    const char* GetModeAsName();

    bool IsValidHeader() { return valid_; }
    bool ValidateAttributesForWrite();
    bool Validate();
    bool ReadSection();
    bool WriteSection();
    bool AllocateHeader();
    void FreeHeader();
    bool SetStreams(std::ifstream* input, std::ofstream* output);

  private:
    void InitObject();
    void InitImageAttributes();

    char* buffer_ = nullptr;
    bool valid_ = false;
    std::ifstream* input_ = nullptr;
    std::ofstream* output_ = nullptr;
    // The initialisers describe an 8-bit RGB image without extent; the constructor then runs
    // InitObject over them.
    unsigned short channels_ = 3;
    unsigned short depth_ = 8;
    unsigned short mode_ = MODE_RGB;
    long rows_ = 0;
    long columns_ = 0;
};
