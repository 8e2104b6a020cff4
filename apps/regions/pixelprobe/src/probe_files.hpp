#pragma once
// PixelProbe's output files, free of X: the table file (grid or one line
// per pixel, with the histogram appendix) and the statistics record file.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "probe_core.hpp"

namespace pixelprobe {

enum class AppKind { kCelestor, kGridmora, kQuillon };

// "gridmora" or "quillon" in any case; anything else (or NULL) is Celestor.
AppKind AppKindFromSetting(const char* value);
// The setting naming the data folder of the file dialogs.
const char* DataFolderKey(AppKind kind);
const char* AppKindName(AppKind kind);

struct TableFile {
    std::string image_name;
    PixelProbeBox box;
    const std::vector<CircleSpan>* spans = nullptr;
    const float* values = nullptr;  // columns x rows
    // The cells as displayed (grid layout).
    std::vector<std::vector<std::string>> displayed;
    bool vertical = false;
    bool include_histogram = true;
    // The histogram of the box; `histogram_ok` false when it could not be
    // binned.
    bool histogram_ok = false;
    int bins = 0;
    float bin_width = 0;
    const Histogram* histogram = nullptr;
};

// Writes the table file. False when a write fails.
bool WriteTableFile(std::FILE* file, const TableFile& table);
// The appendix alone; an unbinnable histogram writes its notice instead.
bool WriteHistogramToFile(std::FILE* file, bool histogram_ok, int bins, float bin_width,
                          const Histogram* histogram);

// The statistics record file. Each record follows the current mode; a mode
// other than the one of the last header gets its own format and column
// lines before its first record.
class StatisticsRecordFile {
  public:
    StatisticsRecordFile() = default;
    ~StatisticsRecordFile();
    StatisticsRecordFile(const StatisticsRecordFile&) = delete;
    StatisticsRecordFile& operator=(const StatisticsRecordFile&) = delete;

    // Closes an open file, then creates `path` (truncating) and writes the
    // header. False, with the system's reason in `error`, when it cannot
    // be created; no file is open then.
    bool Open(const std::string& path, AppKind kind, bool ratio, std::time_t now,
              std::string* error);
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    // Appends one record line and flushes. False when no file is open or
    // the write fails.
    bool Append(const std::string& record, bool ratio);
    void Close();

  private:
    bool WriteLayout(bool ratio);
    std::FILE* file_ = nullptr;
    std::string path_;
    bool ratio_ = false;
};

// What a record key press does with the last measurement.
struct RecordAction {
    std::string info;  // posted for a measurement that ended in an error
    bool write = false;
    bool mark = false;
    bool add_point = false;
};
RecordAction DecideRecord(const std::string& record_line, bool ratio);

}  // namespace pixelprobe
