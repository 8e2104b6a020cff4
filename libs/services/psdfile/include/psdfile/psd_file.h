#pragma once
// One document file: its five sections and its streams. A write goes to a
// temporary file beside the target that replaces the target only when the
// whole document was written.

#include <fstream>
#include <string>

#include "psdfile/psd_image_data.h"
#include "psdfile/psd_layers.h"
#include "psdfile/psd_resources.h"
#include "psdfile/psd_sections.h"

class PSDFile {
  public:
    PSDFile() { InitObject(); }
    virtual ~PSDFile();
    PSDFile(const PSDFile&) = delete;
    PSDFile& operator=(const PSDFile&) = delete;

    void SetFileName(char* name);
    char* GetFileName() { return file_name_; }
    void FreeFileName();
    void SetObjectStreams();
    bool OpenFileForWrite();
    bool OpenFileForWrite(char* name);
    bool OpenFileForRead();
    bool OpenFileForRead(char* name);
    // Closes the streams. After a WriteFile that succeeded the written
    // document replaces the target; any other close leaves the target as
    // it was.
    void CloseFile();
    bool WriteFile();
    bool ReadFile();
    bool IsValidFile() { return header.IsValidHeader(); }

    PSDHeader header;
    PSDColorMode colorMode;
    PSDImageRes imageRes;
    PSDLayers layers;
    PSDImageData imageData;

  private:
    void InitObject();

    std::ifstream* input_ = nullptr;
    std::ofstream* output_ = nullptr;
    char* file_name_ = nullptr;
    std::string temporary_;  // the file being written
    bool written_ = false;   // the last WriteFile succeeded
};
