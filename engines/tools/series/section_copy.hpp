#pragma once
// Sections copied as stored between two image streams. Between plain files
// in this machine's byte order the bytes go file to file inside the kernel
// (copy_file_range), by the sections' places in the file layout; otherwise,
// or when the kernel cannot, through the library's section reads and writes
// with conversion off.

#include <string>
#include <vector>

// Sizes the extended header of `stream` for `sections` records of `ints`
// integers and `floats` floats, with room beyond them (at least 1 KiB) so
// that the sections start on a 4 KiB boundary, or on a 64 KiB one when a
// section holds `section_bytes` of 1 MiB or more: the kernel copies whole
// pages, and large runs fastest into whole page-cache folios. Returns the
// library's result.
// Bytes of one section of the stream as stored.
long long sectionBytes(int stream);

int sizeExtendedHeaderAligned(int stream, int ints, int floats, int sections,
                              long long section_bytes);

class SectionCopy {
  public:
    SectionCopy() = default;
    ~SectionCopy();
    SectionCopy(const SectionCopy&) = delete;
    SectionCopy& operator=(const SectionCopy&) = delete;

    // Call once both streams' headers and extended-header sizes are final;
    // `from_path` and `to_path` are the names the streams were opened on.
    // False when the section buffer cannot be had.
    bool begin(int from_stream, const std::string& from_path, int to_stream,
               const std::string& to_path);
    // Copies section `from` of the source to section `to` of the target.
    // Runs of sections that follow each other in both files are copied in
    // one piece when the run ends, at the latest at finish().
    bool copy(int from, int to);
    // Copies what is pending; false when that fails.
    bool finish();
    // Closes the descriptors; the streams stay open. Pending sections are
    // dropped.
    void end();

  private:
    bool copy_in_kernel(int from, int to, int count);
    bool copy_by_library(int from, int to, int count);

    int from_stream_ = 0, to_stream_ = 0;
    int from_fd_ = -1, to_fd_ = -1;
    long long from_data_ = 0, to_data_ = 0, section_bytes_ = 0;
    int run_from_ = 0, run_to_ = 0, run_count_ = 0;  // the pending run
    std::vector<unsigned char> buffer_;
};
