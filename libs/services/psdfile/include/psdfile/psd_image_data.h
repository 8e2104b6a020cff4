/*
 * Holds the section as one buffer with a length and a compression code, and reads, writes or skips
 * it as a unit. The code is only a label: changing it does not convert the bytes. Buffer and
 * length must both be set before writing.
 */
#pragma once
// The image data section: the compression word and the merged image's
// bytes, kept exactly as they stand in the file.

#include "psdfile/psd_sections.h"

extern const char* const COMPRESSION_RAW_STR;
extern const char* const COMPRESSION_RLE_STR;
extern const char* const COMPRESSION_ZIP_STR;
extern const char* const COMPRESSION_ZIP_PREDICTION_STR;
extern const char* const COMPRESSION_INVALID_STR;

class PSDImageData : public PSDBaseSection {
  public:
    static constexpr unsigned short COMPRESSION_RAW = 0;
    static constexpr unsigned short COMPRESSION_RLE = 1;
    static constexpr unsigned short COMPRESSION_ZIP = 2;
    static constexpr unsigned short COMPRESSION_ZIP_PREDICTION = 3;

    PSDImageData() = default;
    ~PSDImageData() override { FreeDataBuffer(); }
    // A copy would share buffer_, and both destructors would free it.
    PSDImageData(const PSDImageData&) = delete;
    PSDImageData& operator=(const PSDImageData&) = delete;

    void SetCompression(unsigned short compression) { compression_ = compression; }
    unsigned short GetCompression() { return compression_; }
    const char* GetCompressionAsName();
    // Changes the number only, so it must keep matching the bytes held in buffer_.
    void SetImageDataLen(unsigned long length) { length_ = length; }
    unsigned long GetImageDataLen() { return length_; }
    char* GetDataBuffer() { return buffer_; }
    void FreeDataBuffer();
    bool AllocateDataBuffer();
    bool AllocateDataBuffer(unsigned long length);
    bool SetPlanarDataBuffers(char* first, char* second, char* third, unsigned long plane_length);
    bool SetDataBuffer(char* data, unsigned long length);
    bool ValidateAttributesForWrite() { return buffer_ != nullptr && length_ != 0; }
    bool WriteSection();
    // False when the file ends before the compression word.
    bool ReadSection();
    // The base class name is required; without it the method would call itself without end.
    void SkipSection() { PSDBaseSection::SkipSection(); }

  private:
    unsigned short compression_ = COMPRESSION_RAW;
    unsigned long length_ = 0;
    char* buffer_ = nullptr;
};
