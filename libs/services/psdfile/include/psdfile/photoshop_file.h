#pragma once
// Writes an image as a flat layered raster document with a resolution, a
// JPEG thumbnail and an sRGB profile, or reads one back.
//
//   PhotoshopFile doc;
//   doc.OpenWriteFile(path);              // first: opening resets the attributes
//   doc.SetImageWidth(w); doc.SetImageHeight(h);
//   doc.SetPlanarImageData(r, g, b, w * h);
//   doc.CommitWriteFile();

#include "psdfile/psd_file.h"

class PhotoshopFile {
  public:
    PhotoshopFile() = default;
    virtual ~PhotoshopFile() = default;
    PhotoshopFile(const PhotoshopFile&) = delete;
    PhotoshopFile& operator=(const PhotoshopFile&) = delete;

    bool OpenWriteFile(char* name) { return file_.OpenFileForWrite(name); }
    bool OpenReadFile(char* name);

    void SetImageWidth(unsigned long width) { file_.header.SetColumns(static_cast<long>(width)); }
    void SetImageHeight(unsigned long height) { file_.header.SetRows(static_cast<long>(height)); }
    void SetImageChannels(unsigned short channels) { file_.header.SetChannels(channels); }
    void SetImageDepth(unsigned short depth) { file_.header.SetDepth(depth); }
    void SetImageMode(unsigned short mode) { file_.header.SetMode(mode); }
    void SetImageCompression(unsigned short compression) {
        file_.imageData.SetCompression(compression);
    }
    bool SetPlanarImageData(char* first, char* second, char* third, unsigned long plane_length) {
        return file_.imageData.SetPlanarDataBuffers(first, second, third, plane_length);
    }
    bool SetImageData(char* data, unsigned long length) {
        return file_.imageData.SetDataBuffer(data, length);
    }

    unsigned long GetImageWidth() { return static_cast<unsigned long>(file_.header.GetColumns()); }
    unsigned long GetImageHeight() { return static_cast<unsigned long>(file_.header.GetRows()); }
    unsigned short GetImageChannels() { return file_.header.GetChannels(); }
    unsigned short GetImageDepth() { return file_.header.GetDepth(); }
    unsigned short GetImageMode() { return file_.header.GetMode(); }
    const char* GetImageModeAsName() { return file_.header.GetModeAsName(); }
    unsigned short GetImageCompression() { return file_.imageData.GetCompression(); }
    const char* GetImageCompressionAsName() { return file_.imageData.GetCompressionAsName(); }
    char* GetImageData() { return file_.imageData.GetDataBuffer(); }
    unsigned long GetImageDataLen() { return file_.imageData.GetImageDataLen(); }

    bool ValidateAttributesForWrite() {
        return file_.header.ValidateAttributesForWrite() &&
               file_.imageData.ValidateAttributesForWrite();
    }
    bool CommitWriteFile();

    // The file object, for callers that look at the resources and layers.
    PSDFile* GetFile() { return &file_; }

  private:
    PSDFile file_;
};
