/*
 * Declares the thumbnail block of the resource section together with the encoder behind its JPEG
 * data. PSDThumbnailRB keeps the layout fields and a data pointer, and holds a PSDJpeg of its own
 * that lives exactly as long as the block. PSDJpeg keeps one finished image at a time, whose bytes
 * and dimensions are read through its getters once CreateJpegFromRgbPlanes has returned true.
 */
#pragma once
// The thumbnail resource (ID 1036) and its JPEG encoder.

#include "psdfile/psd_resources.h"

extern const unsigned long BASE_TN_RESOURCE_SIZE;
extern const int JPEG_THUMBNAIL_QUALITY;
extern const char* const JPEG_THUMBNAIL_DESCRIPTION;
extern const char* const FORMAT_RAW_RGB_STR;
extern const char* const FORMAT_JPEG_STR;
extern const char* const FORMAT_INVALID_STR;

// Turns planar 8-bit RGB pixels into a scaled JPEG held in memory.
class PSDJpeg {
  public:
    PSDJpeg() = default;
    virtual ~PSDJpeg() { FreeJpegImageBuffer(); }
    PSDJpeg(const PSDJpeg&) = delete;
    PSDJpeg& operator=(const PSDJpeg&) = delete;

    unsigned long GetJpegImageWidth() { return width_; }
    unsigned long GetJpegImageHeight() { return height_; }
    unsigned long GetJpegImageSize() { return size_; }
    // The encoder keeps ownership: the pointer must not be used after FreeJpegImageBuffer or after
    // the encoder is destroyed.
    char* GetJpegImageBuffer() { return buffer_; }
    void SetAlignWidthTo32Bits(bool value) { align_ = value; }
    bool GetAlignWidthTo32Bits() { return align_; }
    bool AllocateJpegImageBuffer(unsigned long size);
    void FreeJpegImageBuffer();
    // Three planes of width x height bytes (red, green, blue), scaled by
    // nearest sample to `target_width`. False, with no JPEG kept, when the
    // encoder fails.
    bool CreateJpegFromRgbPlanes(char* pixels, unsigned long width, unsigned long height,
                                 unsigned long target_width, int quality, char* comment);

  private:
    char* buffer_ = nullptr;
    unsigned long size_ = 0;
    unsigned long width_ = 0;
    unsigned long height_ = 0;
    bool align_ = false;
};

class PSDThumbnailRB : public PSDResourceBlock {
  public:
    static constexpr unsigned short FORMAT_RAW_RGB = 0;
    static constexpr unsigned short FORMAT_JPEG = 1;

    PSDThumbnailRB() { InitObject(); }
    void InitObject();

    void SetFormat(unsigned long v) { format_ = v; }
    unsigned long GetFormat() { return format_; }
    const char* GetFormatAsName();
    void SetWidth(unsigned long width);
    unsigned long GetWidth() { return width_; }
    void SetHeight(unsigned long v) { height_ = v; }
    unsigned long GetHeight() { return height_; }
    unsigned long GetWidthBytes() { return width_bytes_; }
    void SetSize(unsigned long v) { size_ = v; }
    unsigned long GetSize() { return size_; }
    void SetCompressedSize(unsigned long size);
    unsigned long GetCompressedSize() { return compressed_size_; }
    void SetBitsPixel(unsigned short v) { bits_pixel_ = v; }
    unsigned short GetBitsPixel() { return bits_pixel_; }
    void SetPlanes(unsigned short v) { planes_ = v; }
    unsigned short GetPlanes() { return planes_; }
    // Stores the pointer itself and copies no pixels, so the buffer has to stay alive while the
    // block uses it. The class declares no destructor, and destroying a block does not delete
    // data_.
    void SetData(char* data) { data_ = data; }
    char* GetData() { return data_; }

    bool CreateThumbnailFromData(unsigned long thumbnail_width, unsigned long width,
                                 unsigned long height, char* pixels);

    void PrintInfo() override;
    bool ReadDataBlock() override;
    // WrittenBlockSize is not overridden here, so the base version has to match the number of
    // bytes this method writes, header included.
    bool WriteResourceBlock() override;

  private:
    unsigned long format_ = FORMAT_JPEG;
    unsigned long width_ = 0;
    unsigned long height_ = 0;
    // Has no setter of its own; from outside it can only be read.
    unsigned long width_bytes_ = 0;
    unsigned long size_ = 0;
    unsigned long compressed_size_ = 0;
    // 24 bits in one plane means a red, a green and a blue byte for each pixel.
    unsigned short bits_pixel_ = 24;
    unsigned short planes_ = 1;
    char* data_ = nullptr;
    PSDJpeg encoder_;
};
