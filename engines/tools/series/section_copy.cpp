// Section copies file to file, or through the library.
#include "section_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "imwin/imfile.h"

namespace {

// A stream on a plain file in this machine's byte order: its own bytes can
// be copied as they are.
bool plain_file(int stream) {
    int id = 0, swapped = 0;
    if (IMRtWID(stream) != 0 || IMRtFileID(stream, &id, &swapped) != 0) return false;
    return !swapped;
}

long long data_start(int stream) {
    int type = 0, bytes = 0, ints = 0, floats = 0;
    IMRtExHdrInfo(stream, &type, &bytes, &ints, &floats);
    return IM_HEADER_BYTES + (long long)bytes;
}

}  // namespace

long long sectionBytes(int stream) {
    int nx = 0, ny = 0, bytes = 0;
    IMRtXY(stream, &nx, &ny);
    IMRtBytesPerPixel(stream, &bytes);
    return (long long)nx * ny * bytes;
}

int sizeExtendedHeaderAligned(int stream, int ints, int floats, int sections,
                              long long section_bytes) {
    const long long record_bytes = 4LL * (ints + floats) * sections;
    const long long kilobytes = (record_bytes + 1023) / 1024;
    const long long boundary = section_bytes >= (1LL << 20) ? 64 : 4;  // KiB
    // The header's 1 KiB, the records and the room end on the boundary.
    long long room = (boundary - (1 + kilobytes) % boundary) % boundary;
    if (room == 0) room = boundary;
    return IMAlExHdrSize2(stream, ints, floats, sections, int(room));
}

SectionCopy::~SectionCopy() {
    end();
}

bool SectionCopy::begin(int from_stream, const std::string& from_path, int to_stream,
                        const std::string& to_path) {
    end();
    from_stream_ = from_stream;
    to_stream_ = to_stream;
    section_bytes_ = sectionBytes(from_stream);
    try {
        buffer_.resize(size_t(section_bytes_));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (plain_file(from_stream) && plain_file(to_stream)) {
        from_fd_ = ::open(from_path.c_str(), O_RDONLY | O_CLOEXEC);
        to_fd_ = ::open(to_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat a {
        }, b{};
        // The descriptors must be on the files the streams hold.
        if (from_fd_ < 0 || to_fd_ < 0 || ::fstat(from_fd_, &a) != 0 || ::fstat(to_fd_, &b) != 0 ||
            !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode)) {
            end();
            return true;
        }
        from_data_ = data_start(from_stream);
        to_data_ = data_start(to_stream);
        // The headers' place is filled before the sections arrive (the
        // library writes them over it later): sections copied behind a hole
        // cost the file system about half as much again.
        if (b.st_size < to_data_) {
            const std::vector<unsigned char> zeros(size_t(to_data_ - b.st_size), 0);
            if (::pwrite(to_fd_, zeros.data(), zeros.size(), b.st_size) != ssize_t(zeros.size()))
                end();
        }
    }
    return true;
}

bool SectionCopy::copy_in_kernel(int from, int to, int count) {
    loff_t in = from_data_ + (long long)from * section_bytes_;
    loff_t out = to_data_ + (long long)to * section_bytes_;
    long long left = section_bytes_ * count;
    while (left > 0) {
        ssize_t n = ::copy_file_range(from_fd_, &in, to_fd_, &out, size_t(left), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        left -= n;
    }
    return true;
}

bool SectionCopy::copy_by_library(int from, int to, int count) {
    for (int i = 0; i < count; ++i)
        if (IMPosn(from_stream_, from + i, 0) != 0 || IMRdSec(from_stream_, buffer_.data()) != 0 ||
            IMPosn(to_stream_, to + i, 0) != 0 || IMWrSec(to_stream_, buffer_.data()) != 0)
            return false;
    return true;
}

bool SectionCopy::copy(int from, int to) {
    if (run_count_ > 0 && from == run_from_ + run_count_ && to == run_to_ + run_count_) {
        ++run_count_;
        return true;
    }
    bool ok = finish();
    run_from_ = from;
    run_to_ = to;
    run_count_ = 1;
    return ok;
}

bool SectionCopy::finish() {
    const int count = run_count_;
    run_count_ = 0;
    if (count == 0) return true;
    if (from_fd_ >= 0) {
        if (copy_in_kernel(run_from_, run_to_, count)) return true;
        // A file system or kernel that cannot: the library from here on.
        end();
    }
    return copy_by_library(run_from_, run_to_, count);
}

void SectionCopy::end() {
    run_count_ = 0;
    if (from_fd_ >= 0) ::close(from_fd_);
    if (to_fd_ >= 0) ::close(to_fd_);
    from_fd_ = to_fd_ = -1;
}
