// The stream table, opening and closing streams, the low-level file transfer
// and the numbered errors with their texts.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "hooks.hpp"
#include "imwin/session.h"
#include "imwin/workers.hpp"
#include "pixel_loops.hpp"
#include "stream.hpp"

namespace imfile {

int g_print_flag = 0;
int g_default_display = 1;
long (*g_read_call)(int, void*, size_t) = [](int fd, void* buffer, size_t bytes) -> long {
    return ::read(fd, buffer, bytes);
};
long (*g_write_call)(int, const void*, size_t) =
    [](int fd, const void* buffer, size_t bytes) -> long { return ::write(fd, buffer, bytes); };

namespace {

std::array<std::unique_ptr<ImageStream>, IM_MAX_STREAMS + 1> g_streams;
bool g_first_open_done = false;

void first_open() {
    if (g_first_open_done) return;
    g_first_open_done = true;
    if (std::getenv("IMSUBS_VERBOSE")) IMAlVerboseMode(1);
    for (auto& slot : g_streams) slot.reset();
}

// Closes the file of a stream; false when buffered output could not be
// written or the close failed.
bool close_file(ImageStream& s) {
    if (s.kind != kFile) return true;
    bool good = true;
    if (s.io_kind == kBuffered) {
        if (s.file) {
            good = std::fflush(s.file) == 0 && !std::ferror(s.file);
            if (s.reserved_end > 0 && good) {
                // Truncating at the size frees the blocks reserved past it.
                struct stat st {};
                if (::fstat(fileno(s.file), &st) == 0 && st.st_size < s.reserved_end)
                    (void)::ftruncate(fileno(s.file), st.st_size);
            }
            s.reserved_end = 0;
            if (std::fclose(s.file) != 0) good = false;
            s.file = nullptr;
            s.file_buffer.reset();
        } else {
            IM_ERR("iStreamFileClose %d: an unopened file was requested to be closed.\n", s.number);
        }
    } else if (s.io_kind == kUnbuffered) {
        if (s.fd >= 0) {
            if (::close(s.fd) != 0) good = false;
            s.fd = -1;
        } else {
            IM_ERR("iStreamFileClose %d: an unopened file was requested to be closed.\n", s.number);
        }
    } else if (s.io_kind == kCompressed) {
        IM_ERR("iStreamFileClose: compressed IO not supported.\n");
        IM_ERR("iStreamFileClose %d: an unopened file was requested to be closed.\n", s.number);
    }
    return good;
}

// Parses an open attribute; false when it matches no mode.
bool parse_attribute(const char* attribute, std::string& lowered, int& mode, int& io_kind,
                     bool& follow, bool& atomic) {
    lowered.clear();
    for (const char* c = attribute ? attribute : ""; *c && *c != ' ' && lowered.size() < 35; ++c)
        lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    auto begins = [&](const char* prefix) { return lowered.rfind(prefix, 0) == 0; };
    if (begins("new") || begins("scratch"))
        mode = kModeNew;
    else if (begins("ro"))
        mode = kModeReadOnly;
    else if (begins("old"))
        mode = kModeOld;
    else if (begins("append"))
        mode = kModeAppend;
    else
        return false;
    io_kind = kBuffered;
    if (lowered.find("_unbuffered") != std::string::npos)
        io_kind = kUnbuffered;
    else if (lowered.find("_buffered") != std::string::npos)
        io_kind = kBuffered;
    follow = lowered.find("_follow") != std::string::npos;
    atomic = mode == kModeNew && lowered.find("_atomic") != std::string::npos;
    return true;
}

bool is_database_name(const char* name) {
    return strncasecmp(name, "vaultex:", 8) == 0;
}

// File-system checks before the open; 0 or the error code (message printed).
int check_access(int stream, const std::string& name, int mode) {
    if (mode == kModeNew) {
        size_t sep = name.find_last_of("/\\");
        if (sep == std::string::npos || sep + 1 >= name.size()) return 0;
        std::string dir = name.substr(0, sep);
        if (dir.empty()) dir = "/";
        if (::access(dir.c_str(), R_OK | W_OK) == 0) return 0;
        if (errno == EACCES) {
            IM_ERR("IMOpen %d: unable to obtain read/write access to\n%s\n", stream, dir.c_str());
            return 204;
        }
        if (errno == ENOENT) {
            IM_ERR("IMOpen %d: unable to find directory:\n        %s\n", stream, dir.c_str());
            return 203;
        }
        return 0;
    }
    int how = mode == kModeReadOnly ? R_OK : (R_OK | W_OK);
    if (::access(name.c_str(), how) == 0) return 0;
    if (errno == EACCES) {
        if (mode == kModeReadOnly) {
            IM_ERR("IMOpen %d: unable to obtain read access to\n%s\n", stream, name.c_str());
            return 205;
        }
        IM_ERR("IMOpen %d: unable to obtain read/write access to\n%s\n", stream, name.c_str());
        return 204;
    }
    if (errno == ENOENT) {
        IM_ERR("IMOpen %d: unable to find file\n%s\n", stream, name.c_str());
        return 202;
    }
    return 0;
}

// The file of an atomic "new" open: a locked private temporary beside the
// name, which must be absent or a regular file. The descriptor, or -1 with
// *code set (message printed).
int create_temporary(ImageStream& s, int* code) {
    struct stat st {};
    if (::lstat(s.name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const bool link = S_ISLNK(st.st_mode);
        IM_ERR("IMOpen %d: %s is %s.\n", s.number, s.name.c_str(),
               link ? "a symbolic link" : "not a regular file");
        *code = link ? kSymbolicLinkError : kNotRegularError;
        return -1;
    }
    int fd = -1;
    if (!s.pending->create(s.name, &fd)) {
        IM_ERR("IMOpen %d: unable to make a temporary file beside %s: %s\n", s.number,
               s.name.c_str(), std::strerror(errno));
        *code = 206;
        return -1;
    }
    return fd;
}

// Creates or empties the file of a "new" open. A symbolic link at the path
// is refused unless `follow` (O_NOFOLLOW makes the check and the open one
// step), and so is anything but a regular file: a device, a FIFO or a
// directory is opened without blocking, looked at and closed. The descriptor,
// or -1 with *code set (message printed).
int create_file(ImageStream& s, bool follow, int* code) {
    if (s.pending) return create_temporary(s, code);
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(s.name.c_str(), flags | (follow ? 0 : O_NOFOLLOW), 0644);
    struct stat st {};
    if (fd == -1) {
        const int err = errno;
        if (err == ELOOP && !follow && ::lstat(s.name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            IM_ERR("IMOpen %d: %s is a symbolic link.\n", s.number, s.name.c_str());
            *code = kSymbolicLinkError;
            return -1;
        }
        if (err == EISDIR) {
            IM_ERR("IMOpen %d: %s is not a regular file.\n", s.number, s.name.c_str());
            *code = kNotRegularError;
            return -1;
        }
        *code = 206;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        IM_ERR("IMOpen %d: %s is not a regular file.\n", s.number, s.name.c_str());
        ::close(fd);
        *code = kNotRegularError;
        return -1;
    }
    // An empty file is not truncated: on ext4 a truncation to 0 makes the
    // close start the writeback of everything written after it.
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        *code = 206;
        return -1;
    }
    return fd;
}

// Opens the existing file of a "ro" or "old" open. Anything but a regular
// file (a FIFO, a device, a directory) is refused: an image is read by
// seeking, and the open itself must not wait for a writer, so it is made
// without blocking and looked at through the descriptor. The descriptor, or
// -1 with *code set.
int open_existing(ImageStream& s, int* code) {
    const int access = s.open_mode == kModeReadOnly ? O_RDONLY : O_RDWR;
    int fd = ::open(s.name.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd == -1 && errno == EISDIR) {
        IM_ERR("IMOpen %d: %s is not a regular file.\n", s.number, s.name.c_str());
        *code = kNotRegularError;
        return -1;
    }
    if (fd == -1) {
        *code = 206;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        IM_ERR("IMOpen %d: %s is not a regular file.\n", s.number, s.name.c_str());
        ::close(fd);
        *code = kNotRegularError;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        *code = 206;
        return -1;
    }
    return fd;
}

// Opens the file of a stream; 0 or the error code.
int open_file(ImageStream& s, bool follow) {
    if (s.open_mode == kModeNew && (s.io_kind == kBuffered || s.io_kind == kUnbuffered)) {
        int code = 0;
        int fd = create_file(s, follow, &code);
        if (fd == -1) return code;
        if (s.io_kind == kUnbuffered) {
            s.fd = fd;
            ::posix_fadvise(s.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            return 0;
        }
        s.file = ::fdopen(fd, "wb+");
        if (!s.file) {
            ::close(fd);
            return 206;
        }
    } else if (s.io_kind == kBuffered) {
        int code = 0;
        const int fd = open_existing(s, &code);
        if (fd == -1) return code;
        s.file = ::fdopen(fd, s.open_mode == kModeReadOnly ? "rb" : "rb+");
        if (!s.file) {
            ::close(fd);
            return 206;
        }
    }
    if (s.io_kind == kBuffered) {
        s.file_buffer.reset(new (std::nothrow) char[kStreamBufferBytes]);
        if (s.file_buffer) std::setvbuf(s.file, s.file_buffer.get(), _IOFBF, kStreamBufferBytes);
        ::posix_fadvise(fileno(s.file), 0, 0, POSIX_FADV_SEQUENTIAL);
        return 0;
    }
    if (s.io_kind == kUnbuffered) {
        int code = 0;
        s.fd = open_existing(s, &code);
        if (s.fd == -1) return code;
        ::posix_fadvise(s.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return 0;
    }
    if (s.io_kind == kCompressed) {
        IM_ERR("iStreamFileOpen: compressed IO not supported.\n");
        return 206;
    }
    return IWVAULTEXOpenImage(s.name.c_str(), s.open_mode) == 0 ? 0 : 206;
}

}  // namespace

ImageStream* stream_ptr(int stream) {
    if (stream < 1 || stream > IM_MAX_STREAMS) return nullptr;
    return g_streams[stream].get();
}

ImageStream& stream_ref(int stream) {
    return *g_streams[stream];
}

int bytes_per_pixel_of(int mode) {
    switch (mode) {
        case 0:
            return 1;
        case 1:
        case 6:
            return 2;
        case 2:
        case 7:
            return 4;
        case 4:
        case 8:
            return 8;
        default:
            return 0;
    }
}

bool valid_mode(int mode) {
    return bytes_per_pixel_of(mode) > 0;
}

int64_t section_offset(const ImageStream& s, int64_t section, int64_t line) {
    // A negative size read from a corrupt file would reach into the header.
    if (s.ext_bytes < 0) return -1;
    // Sizes from a corrupt header can pass 2^63 (taken in 128 bits) or point
    // before the first section: no offset then.
    const int64_t start = IM_HEADER_BYTES + int64_t(s.ext_bytes);
    const __int128 pixels =
        static_cast<__int128>(section) * s.nx * s.ny + static_cast<__int128>(line) * s.nx;
    const __int128 offset = start + pixels * s.bytes_per_pixel;
    return offset < start || offset > INT64_MAX ? -1 : int64_t(offset);
}

bool file_tell(ImageStream& s, int64_t& offset) {
    if (s.io_kind == kBuffered && s.file) {
        offset = ftello(s.file);
        return offset >= 0;
    }
    if (s.io_kind == kUnbuffered && s.fd >= 0) {
        offset = ::lseek(s.fd, 0, SEEK_CUR);
        return offset >= 0;
    }
    if (s.io_kind == kCompressed) IM_ERR("dStreamFileTell: compressed IO not supported.\n");
    return false;
}

namespace {

// Moves a flushed buffered file from `from` (its position) to `to`. glibc's
// fseeko to an absolute place outside the buffered bytes of a readable file
// first reads a whole buffer (2 MB) there; a move relative to a flushed
// position is one lseek.
bool seek_flushed(ImageStream& s, int64_t from, int64_t to) {
    s.stdio_used = false;
    return fseeko(s.file, off_t(to - from), SEEK_CUR) == 0;
}

}  // namespace

bool file_seek(ImageStream& s, int64_t offset) {
    if (offset < 0) return false;
    if (s.io_kind == kBuffered && s.file) {
        if (s.stdio_used) return fseeko(s.file, offset, SEEK_SET) == 0;
        off_t here = std::fflush(s.file) == 0 ? ftello(s.file) : -1;
        return here >= 0 && seek_flushed(s, here, offset);
    }
    if (s.io_kind == kUnbuffered && s.fd >= 0) return ::lseek(s.fd, offset, SEEK_SET) == offset;
    if (s.io_kind == kCompressed) IM_ERR("iStreamFileSeek: compressed IO not supported.\n");
    return false;
}

bool file_seek_relative(ImageStream& s, int64_t delta) {
    int64_t here = 0;
    if (!file_tell(s, here)) return false;
    if (delta == 0 && s.io_kind == kBuffered) return fseeko(s.file, 0, SEEK_CUR) == 0;
    return file_seek(s, here + delta);
}

void resync_before(ImageStream& s, int op) {
    if (s.io_kind != kBuffered || !s.file) return;
    if ((op == kOpRead && s.last_op == kOpWrite) || (op == kOpWrite && s.last_op == kOpRead))
        fseeko(s.file, 0, SEEK_CUR);
}

namespace {

// Disk blocks reserved ahead of large writes: a write into reserved blocks
// costs the file system no block allocation, which on a file growing by
// many megabytes a section is most of the write's time. Writeback is left
// to the kernel (starting it after each section paced the writer at the
// disk's speed, although the page cache could take the bytes).
constexpr int64_t kReserveBytes = int64_t(64) << 20;

void reserve_ahead(ImageStream& s, int fd, off_t pos, size_t bytes) {
    const int64_t end = int64_t(pos) + int64_t(bytes);
    if (s.reserve_failed || end <= s.reserved_end) return;
    const int64_t length = std::max<int64_t>(kReserveBytes, int64_t(bytes) * 8);
    // A failed reservation (not supported here, or no room) may still have
    // taken some blocks: the close trims as after a good one.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, pos, off_t(length)) != 0) s.reserve_failed = true;
    s.reserved_end = int64_t(pos) + length;
}

constexpr size_t kPageBytes = 4096;
// The kernel's copy between the page cache and memory (a string move) runs
// several times slower when the destination lies less than this far past
// the source within a page.
constexpr uint64_t kShortDistance = 64;

// This thread's staging buffer: the larger piece and two pages, made on first use
// and kept; null when it cannot be had.
unsigned char* stage_base() {
    thread_local std::unique_ptr<unsigned char[]> block;
    if (!block) block.reset(new (std::nothrow) unsigned char[kStageWriteBytes + 2 * kPageBytes]);
    if (!block) return nullptr;
    auto at = reinterpret_cast<uintptr_t>(block.get());
    return reinterpret_cast<unsigned char*>((at + kPageBytes - 1) & ~uintptr_t(kPageBytes - 1));
}

// Where a piece staged for file offset `pos` begins: at the offset's place
// within a page, so that the kernel's copy sees no distance at all.
unsigned char* stage_for(unsigned char* base, off_t pos) {
    return base + (uint64_t(pos) & (kPageBytes - 1));
}

// Reads up to `bytes` at `pos` (fewer only at the end of the file, where
// `eof` is set, or on an error).
size_t pread_all(int fd, void* buffer, size_t bytes, off_t pos, bool& eof) {
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, bytes - done, pos + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) eof = true;
            break;
        }
        done += size_t(n);
    }
    return done;
}

size_t pwrite_all(int fd, const void* buffer, size_t bytes, off_t pos) {
    size_t done = 0;
    while (done < bytes) {
        ssize_t n =
            ::pwrite(fd, static_cast<const char*>(buffer) + done, bytes - done, pos + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

// Staged reads of at least kShareBytes from the page cache share their
// pieces with one of the kept helper threads: the caller and the helper each
// claim the next piece (one atomic counter), read it into their own staging
// buffer and hand it over, until the pieces run out. Each
// thread's kernel copy then overlaps the other's copy or conversion out of
// its cache, and each piece stays in the cache of the core that uses it (a
// piece read on one core and taken on another crosses between the cores'
// caches at a fraction of memory speed); the helper's late start costs no
// balance. The run's last piece, read first without waiting for the disk,
// says whether the run is cached. `take` must accept pieces from both threads
// at once, in any order (pieces never overlap in the caller's buffer). The
// result is the serial one: the bytes before the first short piece and that
// piece's end of file or errno (pieces after it may have reached the caller's
// buffer beyond the bytes done). Without a thread the caller claims every
// piece itself; runs not cached go piece by piece in order.
constexpr size_t kShareBytes = size_t(4) << 20;

class SharedRead {
  public:
    SharedRead(int fd, off_t pos, size_t bytes, PieceFn take, void* context)
        : fd_(fd),
          pos_(pos),
          bytes_(bytes),
          pieces_((bytes + kStageBytes - 1) / kStageBytes),
          take_(take),
          context_(context) {}

    // A thread's first short piece (none: kNone).
    struct Short {
        size_t piece = kNone, got = 0;
        bool eof = false;
        int error = 0;
    };
    static constexpr size_t kNone = SIZE_MAX;

    // Reads the run's last piece into `half` without waiting for the disk and,
    // when it all came, hands it over and leaves it out of the claims: true
    // then, when the run is (as far as this tells) in the page cache.
    bool take_last_if_cached(unsigned char* half) {
        const size_t offset = (pieces_ - 1) * kStageBytes, want = bytes_ - offset;
        const off_t at = pos_ + off_t(offset);
        iovec piece{stage_for(half, at), want};
        const int error = errno;  // a refusal (EAGAIN) is no error of the run
        if (::preadv2(fd_, &piece, 1, at, RWF_NOWAIT) != ssize_t(want)) {
            errno = error;
            return false;
        }
        take_(context_, static_cast<unsigned char*>(piece.iov_base), offset, want);
        --pieces_;
        return true;
    }

    // Claims, reads and hands over pieces through `half` until none is left
    // or one comes short (in `mine`), or one claimed before came short.
    void work(unsigned char* half, Short& mine) {
        for (;;) {
            const size_t k = next_.fetch_add(1, std::memory_order_relaxed);
            if (k >= pieces_ || k > first_short_.load(std::memory_order_relaxed)) return;
            const size_t offset = k * kStageBytes, want = std::min(kStageBytes, bytes_ - offset);
            const off_t at = pos_ + off_t(offset);
            unsigned char* piece = stage_for(half, at);
            bool eof = false;
            const size_t got = pread_all(fd_, piece, want, at, eof);
            if (got > 0) take_(context_, piece, offset, got);
            if (got < want) {
                mine = {k, got, eof, eof ? 0 : errno};
                size_t first = first_short_.load(std::memory_order_relaxed);
                while (k < first && !first_short_.compare_exchange_weak(first, k))
                    ;
                return;
            }
        }
    }

    // The bytes done, given both threads' short pieces (after the join).
    size_t done(const Short& a, const Short& b, bool& eof) const {
        const Short& first = a.piece <= b.piece ? a : b;
        if (first.piece == kNone) return bytes_;
        if (first.eof) eof = true;
        if (first.error) errno = first.error;
        return first.piece * kStageBytes + first.got;
    }

  private:
    const int fd_;
    const off_t pos_;
    const size_t bytes_;
    size_t pieces_;  // left to claim; fixed before the helper starts
    const PieceFn take_;
    void* const context_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> first_short_{kNone};
};

// On a machine with no idle processor the helper wakes late or loses its
// processor mid-piece, and the caller, done with its pieces, waits for it at
// the join longer than sharing saved. A thread whose last shared run waited
// more than a quarter of its own time reads its next runs alone, twice as
// many after each such run (at most kMaxSkips), until one pays again.
class ShareBackoff {
  public:
    bool may_share() {
        if (skip_ == 0) return true;
        --skip_;
        return false;
    }
    void record(bool paid) {
        backoff_ = paid ? 0 : std::min(kMaxSkips, std::max(1u, 2 * backoff_));
        skip_ = backoff_;
    }

  private:
    static constexpr unsigned kMaxSkips = 256;
    unsigned backoff_ = 0, skip_ = 0;
};

// The staged transfers between `fd` at `pos` and pieces of the staging
// buffer at `base`; the bytes done.
size_t read_pieces(ImageStream& s, int fd, off_t pos, unsigned char* base, size_t bytes,
                   PieceFn take, void* context) {
    // From the disk a second reader gains nothing (the disk sets the pace):
    // only runs in the page cache are shared.
    thread_local ShareBackoff backoff;
    if (bytes >= kShareBytes && imwin::worker_helpers() > 0 && backoff.may_share()) {
        SharedRead shared(fd, pos, bytes, take, context);
        if (shared.take_last_if_cached(base)) {
            // Two shares, one a helper's unless none comes in time (the
            // caller's second share then finds no piece left).
            SharedRead::Short shorts[2];
            const auto start = std::chrono::steady_clock::now();
            auto alone = start;
            imwin::run_chunks(2, [&](int chunk, int slot) {
                if (unsigned char* own = slot == 0 ? base : stage_base())
                    shared.work(own, shorts[chunk]);
                if (slot == 0) alone = std::chrono::steady_clock::now();
            });
            backoff.record(std::chrono::steady_clock::now() - alone <= (alone - start) / 4);
            return shared.done(shorts[0], shorts[1], s.eof_hit);
        }
    }
    size_t done = 0;
    while (done < bytes) {
        size_t want = std::min(kStageBytes, bytes - done);
        unsigned char* piece = stage_for(base, pos + off_t(done));
        size_t got = pread_all(fd, piece, want, pos + off_t(done), s.eof_hit);
        if (got > 0) take(context, piece, done, got);
        done += got;
        if (got < want) break;
    }
    return done;
}

// Waits until `ready()`, which turns true after a store to `word` and its
// notify_all: polling a short while first, since the other thread's piece is
// usually done well within a millisecond, then asleep on `word`.
template <typename Ready>
void await_word(const std::atomic<unsigned>& word, Ready&& ready) {
    constexpr auto kPolling = std::chrono::microseconds(200);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned polls = 0;; ++polls) {
        const unsigned seen = word.load(std::memory_order_acquire);
        if (ready()) return;
        if (polls % 64 != 63 || std::chrono::steady_clock::now() - start < kPolling) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            word.wait(seen, std::memory_order_acquire);
        }
    }
}

// Staged writes of at least kShareBytes whose pieces may be filled on two
// threads share them with a kept helper thread: each thread claims the next
// piece, fills it in its own staging buffer and writes it once the pieces
// before it are written, so that one thread's fill overlaps the other's
// write (the kernel takes one write of a file at a time, and on one thread
// the fill, a pass over the caller's bytes, adds its whole time to the
// write's). The pieces reach the file in order; after a short piece none of
// the later ones is written, and the result is the serial one: the bytes
// before the short piece and what of it was written, with its errno.
class SharedWrite {
  public:
    SharedWrite(int fd, off_t pos, size_t bytes, PieceFn fill, void* context)
        : fd_(fd),
          pos_(pos),
          bytes_(bytes),
          pieces_((bytes + kStageWriteBytes - 1) / kStageWriteBytes),
          fill_(fill),
          context_(context) {}

    // Claims, fills and writes pieces through `base` until none is left or
    // the run is cut short; `caller` when on the calling thread.
    void work(unsigned char* base, bool caller) {
        for (;;) {
            const size_t k = next_.fetch_add(1, std::memory_order_relaxed);
            if (k >= pieces_ || cut_.load(std::memory_order_acquire)) return;
            const auto start = std::chrono::steady_clock::now();
            const size_t offset = k * kStageWriteBytes;
            const size_t want = std::min(kStageWriteBytes, bytes_ - offset);
            const off_t at = pos_ + off_t(offset);
            unsigned char* piece = stage_for(base, at);
            fill_(context_, piece, offset, want);
            const auto filled = std::chrono::steady_clock::now();
            await_word(turn_, [&] {
                return turn_.load(std::memory_order_acquire) == k ||
                       cut_.load(std::memory_order_acquire);
            });
            if (cut_.load(std::memory_order_acquire)) return;  // a piece before it came short
            const auto writing = std::chrono::steady_clock::now();
            const size_t put = pwrite_all(fd_, piece, want, at);
            if (put < want) {
                done_ = offset + put;
                error_ = errno;
                cut_.store(true, std::memory_order_release);
            }
            if (caller) {
                own_time_ += (filled - start) + (std::chrono::steady_clock::now() - writing);
                ++own_pieces_;
            }
            turn_.store(unsigned(k + 1), std::memory_order_release);
            turn_.notify_all();
        }
    }

    // The bytes done (once both threads are done), with the short piece's
    // errno.
    size_t done() const {
        if (!cut_.load(std::memory_order_acquire)) return bytes_;
        errno = error_;
        return done_;
    }

    // True when the run took less time than its pieces would one after the
    // other on the calling thread, as long as its own took (a helper that
    // lost its processor with a piece held stalls the pieces after it).
    bool paid(std::chrono::steady_clock::duration took) const {
        return own_pieces_ > 0 && took * own_pieces_ * 10 < own_time_ * pieces_ * 9;
    }

  private:
    const int fd_;
    const off_t pos_;
    const size_t bytes_;
    const size_t pieces_;
    const PieceFn fill_;
    void* const context_;
    std::atomic<size_t> next_{0};
    std::atomic<unsigned> turn_{0};  // the piece to be written next
    std::atomic<bool> cut_{false};
    size_t done_ = 0;  // set before cut_
    int error_ = 0;
    std::chrono::steady_clock::duration own_time_{};  // the caller's fills and writes
    size_t own_pieces_ = 0;
};

// A thread whose last shared write did not pay writes its next runs alone as
// ShareBackoff gives.
size_t write_pieces(int fd, off_t pos, unsigned char* base, size_t bytes, PieceFn fill,
                    void* context, bool shareable) {
    thread_local ShareBackoff backoff;
    if (shareable && bytes >= kShareBytes && imwin::worker_helpers() > 0 && backoff.may_share()) {
        SharedWrite shared(fd, pos, bytes, fill, context);
        const auto start = std::chrono::steady_clock::now();
        imwin::run_chunks(2, [&](int, int slot) {
            if (unsigned char* own = slot == 0 ? base : stage_base()) shared.work(own, slot == 0);
        });
        backoff.record(shared.paid(std::chrono::steady_clock::now() - start));
        return shared.done();
    }
    size_t done = 0;
    while (done < bytes) {
        size_t want = std::min(kStageWriteBytes, bytes - done);
        unsigned char* piece = stage_for(base, pos + off_t(done));
        fill(context, piece, done, want);
        size_t put = pwrite_all(fd, piece, want, pos + off_t(done));
        done += put;
        if (put < want) break;
    }
    return done;
}

struct CallerBytes {
    unsigned char* bytes;
};

void copy_out(void* context, unsigned char* piece, size_t offset, size_t n) {
    copy_bytes_streaming(static_cast<CallerBytes*>(context)->bytes + offset, piece, n);
}

void copy_in(void* context, unsigned char* piece, size_t offset, size_t n) {
    copy_bytes(piece, static_cast<CallerBytes*>(context)->bytes + offset, n);
}

// A transfer past the stream buffer: the buffered file is synchronised, the
// bytes move with pread/pwrite at its position, and the file is
// repositioned after them. The bytes go straight between the file and the
// caller's buffer unless the two lie a short distance apart within a page;
// then they pass through the staging buffer.
size_t direct_transfer(ImageStream& s, void* buffer, size_t bytes, bool write) {
    off_t pos = ftello(s.file);
    if (pos < 0 || std::fflush(s.file) != 0) return 0;
    int fd = fileno(s.file);
    auto at = reinterpret_cast<uintptr_t>(buffer);
    uint64_t distance = (write ? uint64_t(pos) - at : at - uint64_t(pos)) & (kPageBytes - 1);
    unsigned char* base = distance != 0 && distance < kShortDistance ? stage_base() : nullptr;
    size_t done = 0;
    CallerBytes caller{static_cast<unsigned char*>(buffer)};
    if (write) {
        reserve_ahead(s, fd, pos, bytes);
        done = base ? write_pieces(fd, pos, base, bytes, copy_in, &caller, true)
                    : pwrite_all(fd, buffer, bytes, pos);
    } else {
        done = base ? read_pieces(s, fd, pos, base, bytes, copy_out, &caller)
                    : pread_all(fd, buffer, bytes, pos, s.eof_hit);
    }
    seek_flushed(s, pos, pos + off_t(done));
    return done;
}

}  // namespace

bool stream_stages(ImageStream& s, size_t bytes) {
    return s.io_kind == kBuffered && s.file && bytes >= kDirectBytes && stage_base();
}

size_t stream_read_staged(ImageStream& s, size_t bytes, PieceFn take, void* context) {
    unsigned char* base = stage_base();
    off_t pos = ftello(s.file);
    s.eof_hit = false;
    if (!base || pos < 0 || std::fflush(s.file) != 0) return 0;
    size_t done = read_pieces(s, fileno(s.file), pos, base, bytes, take, context);
    seek_flushed(s, pos, pos + off_t(done));
    return done;
}

size_t stream_write_staged(ImageStream& s, size_t bytes, PieceFn fill, void* context,
                           bool shareable) {
    unsigned char* base = stage_base();
    off_t pos = ftello(s.file);
    if (!base || pos < 0 || std::fflush(s.file) != 0) return 0;
    int fd = fileno(s.file);
    reserve_ahead(s, fd, pos, bytes);
    size_t done = write_pieces(fd, pos, base, bytes, fill, context, shareable);
    if (done < bytes) s.write_failed = true;
    seek_flushed(s, pos, pos + off_t(done));
    return done;
}

size_t stream_read(ImageStream& s, void* buffer, size_t element_size, size_t count) {
    if (element_size == 0 || count == 0) return count;
    if (s.io_kind == kBuffered) {
        if (!s.file) return 0;
        s.eof_hit = false;
        if (element_size * count >= kDirectBytes)
            return direct_transfer(s, buffer, element_size * count, false) / element_size;
        s.stdio_used = true;
        return std::fread(buffer, element_size, count, s.file);
    }
    if (s.io_kind == kCompressed) {
        IM_ERR("iStreamFileRead: compressed IO not supported.\n");
        return 0;
    }
    if (s.io_kind != kUnbuffered || s.fd < 0) return 0;
    size_t want = element_size * count, done = 0;
    int calls = 0;
    while (done < want && calls < 11) {
        long n = g_read_call(s.fd, static_cast<char*>(buffer) + done, want - done);
        ++calls;
        if (n > 0) done += size_t(n);
    }
    if (calls >= 11)
        IM_ERR("iStreamFileRead: too many retries (%d), only %d elements read...\n", calls,
               int(done / element_size));
    return done / element_size;
}

bool begin_reads_at(ImageStream& s, int64_t& here) {
    if (s.io_kind != kBuffered || !s.file) return false;
    s.eof_hit = false;
    const off_t pos = ftello(s.file);
    if (pos < 0 || std::fflush(s.file) != 0) return false;
    here = pos;
    return true;
}

size_t read_at(ImageStream& s, int64_t offset, void* buffer, size_t bytes) {
    return pread_all(fileno(s.file), buffer, bytes, off_t(offset), s.eof_hit);
}

bool end_reads_at(ImageStream& s, int64_t from, int64_t to) {
    return seek_flushed(s, from, to);
}

size_t stream_read_past_buffer(ImageStream& s, void* buffer, size_t bytes) {
    if (s.io_kind != kBuffered || !s.file || s.stdio_used) return stream_read(s, buffer, 1, bytes);
    if (bytes == 0) return 0;
    s.eof_hit = false;
    off_t pos = ftello(s.file);
    if (pos < 0 || std::fflush(s.file) != 0) return 0;
    size_t done = pread_all(fileno(s.file), buffer, bytes, pos, s.eof_hit);
    seek_flushed(s, pos, pos + off_t(done));
    return done;
}

namespace {

size_t write_elements(ImageStream& s, size_t element_size, size_t count, const void* buffer);

}  // namespace

size_t stream_write(ImageStream& s, size_t element_size, size_t count, const void* buffer) {
    const size_t done = write_elements(s, element_size, count, buffer);
    if (done < count) s.write_failed = true;
    return done;
}

namespace {

size_t write_elements(ImageStream& s, size_t element_size, size_t count, const void* buffer) {
    if (element_size == 0 || count == 0) return count;
    if (s.io_kind == kBuffered) {
        if (!s.file) return 0;
        if (element_size * count >= kDirectBytes)
            return direct_transfer(s, const_cast<void*>(buffer), element_size * count, true) /
                   element_size;
        s.stdio_used = true;
        return std::fwrite(buffer, element_size, count, s.file);
    }
    if (s.io_kind == kCompressed) {
        IM_ERR("iStreamFileWrite: compressed IO is unsupported.\n");
        return 0;
    }
    if (s.io_kind != kUnbuffered || s.fd < 0) return 0;
    size_t want = element_size * count, done = 0;
    int calls = 0;
    while (done < want && calls < 11) {
        long n = g_write_call(s.fd, static_cast<const char*>(buffer) + done, want - done);
        ++calls;
        if (n > 0) done += size_t(n);
    }
    if (calls >= 11)
        IM_ERR("iStreamFileWrite: too many retries (%d), only %d elements written...\n", calls,
               int(done / element_size));
    return done / element_size;
}

}  // namespace

int stream_eof(ImageStream& s) {
    if (s.io_kind == kBuffered && s.file) return std::feof(s.file) || s.eof_hit ? 1 : 0;
    if (s.io_kind == kUnbuffered)
        IM_ERR("iStreamFileEOF() is unavailable with unbuffered file IO.\n");
    return 0;
}

int stream_fd(ImageStream& s) {
    if (s.io_kind == kBuffered && s.file) return std::fflush(s.file) == 0 ? fileno(s.file) : -1;
    if (s.io_kind == kUnbuffered) return s.fd;
    return -1;
}

bool stream_flush(ImageStream& s) {
    return !(s.io_kind == kBuffered && s.file) || std::fflush(s.file) == 0;
}

}  // namespace imfile

using namespace imfile;

extern "C" {

int IMRtMaxNumStreams(void) {
    return IM_MAX_STREAMS;
}

int IMCheckStream(int stream, const char* callerName) {
    const char* caller = callerName ? callerName : "IMCheckStream";
    if (stream < 1 || stream > IM_MAX_STREAMS) {
        IM_ERR("%s %d: invalid stream number.\n", caller, stream);
        return 1;
    }
    ImageStream* s = g_streams[stream].get();
    if (!s || s->number != stream) {
        IM_ERR("%s %d: internal stream numbering error.\n", caller, stream);
        return 3;
    }
    return 0;
}

int IMRtStreamTypeFromName(const char* name, int* windowNumber) {
    if (windowNumber) *windowNumber = 0;
    if (!name || !*name) {
        IM_ERR("IMRtStreamTypeFromName: invalid stream name.\n");
        return 504;
    }
    size_t len = std::strlen(name);
    if (len <= 4 && name[0] >= '1' && name[0] <= '9') {
        int number = 0;
        for (const char* c = name; *c >= '0' && *c <= '9'; ++c) number = number * 10 + (*c - '0');
        if (number >= 1 && number <= 1023) {
            if (windowNumber) *windowNumber = number;
            return kWindow;
        }
    }
    return kFile;
}

int IMOpen(int stream, const char* name, const char* attribute) {
    first_open();
    if (stream < 1 || stream > IM_MAX_STREAMS) {
        IM_ERR("IMOpen %d: invalid stream number.\n", stream);
        return 1;
    }
    auto& slot = g_streams[stream];
    if (slot) {
        IM_ERR("[%d] IMOpen %d: stream (name %s) is already open. Continuing...\n", int(getpid()),
               stream, name ? name : "");
        close_file(*slot);
        slot.reset();
    }
    slot.reset(new (std::nothrow) ImageStream());
    if (!slot) {
        IM_ERR("IMOpen %d: memory allocation error.\n", stream);
        return 902;
    }
    ImageStream& s = *slot;
    s.number = stream;
    s.io_kind = kBuffered;
    int window = 0;
    int kind = IMRtStreamTypeFromName(name, &window);
    if (kind == 504) {
        slot.reset();
        return 504;
    }
    s.name = name;
    s.kind = kind;
    s.window = window;
    s.display = kind == kWindow ? 1 : g_default_display;

    std::string lowered;
    int mode = 0, io_kind = kBuffered;
    bool follow = false, atomic = false;
    if (!parse_attribute(attribute, lowered, mode, io_kind, follow, atomic)) {
        IM_ERR("IMOpen %d: %s is an invalid stream attribute.\n", stream, lowered.c_str());
        slot.reset();
        return 201;
    }
    s.open_mode = mode;
    s.io_kind = io_kind;
    bool database = s.kind == kFile && is_database_name(s.name.c_str());
    if (database) s.io_kind = kDatabase;
    if (atomic && s.kind == kFile && !database &&
        (io_kind == kBuffered || io_kind == kUnbuffered)) {
        s.pending.reset(new (std::nothrow) imwin::TemporaryFile());
        if (!s.pending) {
            slot.reset();
            return 902;
        }
    }

    if (s.kind == kFile) {
        if (!(database && mode == kModeReadOnly)) {
            int rc = check_access(stream, s.name, mode);
            if (rc) {
                slot.reset();
                return rc;
            }
        }
        if (int rc = open_file(s, follow)) {
            if (!database && rc == 206)
                IM_ERR("IMOpen %d: unable to open file\n%s.\n", stream, s.name.c_str());
            if (rc == 206) close_file(s);
            slot.reset();
            return rc;
        }
        if (mode != kModeNew) {
            int rc = IMRdHdr2(stream);
            if (rc) {
                close_file(s);
                slot.reset();
                return rc;
            }
        }
    } else {
        std::string window_mode = mode == kModeAppend ? "old" : lowered;
        s.window_info = isimopen_(&s.window, window_mode.c_str());
        if (!s.window_info) {
            IM_ERR("IMOpen: unable to open window connected to stream %d.\n", stream);
            slot.reset();
            return 803;
        }
        s.ext.use_arena();
        if (mode != kModeNew) {
            SessionControlBlock* scb = IW_imwin_ptr;
            if (!scb || s.window < 1 || s.window >= scb->maxWindows ||
                !scb->windows[s.window].exists) {
                slot.reset();
                return 810;
            }
            take_window_header(s);
            decode_header(s);
            take_window_ext(s);
            if (s.ext_bytes > 0 && s.ext.empty()) {
                IM_ERR("IMOpen %d: extended header memory allocation error.\n", stream);
                return 902;
            }
            take_window_statistics(s);
            take_window_position(s);
        } else {
            // A new window gets the stream's new header (below) in place of
            // the display side's placeholder.
            s.has_header = false;
        }
    }

    if (!s.has_header) {
        if (mode != kModeNew) {
            IM_ERR("IMOpen %d: critical SW error. Header is NULL.\n", stream);
            return 106;
        }
        s.header.fill(0);
        s.has_header = true;
        // A scratch window keeps the planes its open gave it.
        bool scratch = s.kind == kWindow && lowered.compare(0, 7, "scratch") == 0;
        IMCrHdr3(stream, 1, 1, scratch ? 20 : 1, 1, 1, 1, 2, 6);
    }

    int result = 0;
    if (mode != kModeNew && s.ext_bytes > 0 && s.kind == kFile) {
        result = read_extended_header(s);
        if (result == 301 || result == 902) return result;
    }

    // Append stands after the last section of a file, so that the next write
    // adds one; a window stream stands at its last section.
    int rc = 0;
    if (mode != kModeAppend)
        rc = position_section(s, 0, 0);
    else if (s.kind == kWindow)
        rc = position_section(s, std::max(s.total_sections - 1, 0), 0);
    else
        rc = position_section(s, s.total_sections, 0);
    if (rc && !result) result = rc;
    s.last_op = kOpPositioned;
    return result;
}

int IMOpen2(int* stream, const char* name, const char* attribute) {
    first_open();
    for (int n = IM_MAX_STREAMS; n >= 1; --n) {
        if (!g_streams[n]) {
            if (stream) *stream = n;
            return IMOpen(n, name, attribute);
        }
    }
    IM_ERR("IMOpen2: no available streams. Max allowed is %d.\n", IM_MAX_STREAMS);
    if (stream) *stream = 0;
    return 110;
}

int IMClose(int stream) {
    if (int rc = IMCheckStream(stream, "IMClose")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind == kFile) {
        close_file(s);
        release_ext(s);
    } else {
        s.number = 0;
    }
    g_streams[stream].reset();
    return 0;
}

int IMCommit(int stream) {
    if (int rc = IMCheckStream(stream, "IMCommit")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind != kFile) return IMClose(stream);
    const bool written = close_file(s) && !s.write_failed;
    release_ext(s);
    int result = 0;
    if (!written) {
        IM_ERR("IMCommit %d: unable to write %s.\n", stream, s.name.c_str());
        result = 213;
    } else if (s.pending) {
        const std::string reason = s.pending->commit();
        if (!reason.empty()) {
            IM_ERR("IMCommit %d: unable to replace %s: %s\n", stream, s.name.c_str(),
                   reason.c_str());
            result = kReplaceError;
        }
    }
    g_streams[stream].reset();
    return result;
}

int IMFileSync(int stream) {
    if (int rc = IMCheckStream(stream, "IMFileSync")) return rc;
    ImageStream& s = stream_ref(stream);
    if (s.kind != kFile || s.io_kind != kBuffered || !s.file) return 1;
    std::fflush(s.file);
    int fd = fileno(s.file);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return 0;
}

int IMRtWID(int stream) {
    if (stream < 0) return -1;
    if (stream == 0) return 0;
    if (IMCheckStream(stream, "IMRtWID")) return 0;
    ImageStream& s = stream_ref(stream);
    return s.kind == kWindow ? s.window : 0;
}

int IMAlCon(int stream, int flag) {
    if (int rc = IMCheckStream(stream, "IMAlCon")) return rc;
    stream_ref(stream).convert = flag;
    return 0;
}

int IMRtCon(int stream, int* flag) {
    if (int rc = IMCheckStream(stream, "IMRtCon")) return rc;
    if (flag) *flag = stream_ref(stream).convert;
    return 0;
}

int IMAlDis2(int stream, int flag) {
    if (int rc = IMCheckStream(stream, "IMAlDis2")) return rc;
    stream_ref(stream).display = flag;
    return 0;
}

void IMAlDis(int flag) {
    IM_ERR("IMAlDis: use IMAlDis2(iStream,iWinDisplayFlag) instead.\n");
    g_default_display = flag;
    for (auto& slot : g_streams) {
        if (!slot) continue;
        slot->display = flag;
        if (slot->kind == kWindow) iscrial_(&slot->window);
    }
}

void IMAlPrt(int flag) {
    g_print_flag = flag;
}

void IMAlVerboseMode(int) {
    IM_ERR("IMAlVerboseMode: verbose mode is always on.");
}

const char* IMRtErrText(int code) {
    switch (code) {
        case 0:
            return "No error";
        case 1:
            return "Invalid stream number";
        case 2:
            return "Invalid file";
        case 3:
            return "Internal stream numbering error";
        case 101:
            return "Stream already open";
        case 102:
            return "File not open";
        case 103:
            return "File not opened yet";
        case 104:
            return "Attempt to close an unopened stream";
        case 105:
            return "File name is too long";
        case 106:
            return "New file header error";
        case 110:
            return "No streams are available";
        case 201:
            return "Invalid stream attribute (use: new, old, append, ro, etc)";
        case 202:
            return "Unable to find file";
        case 203:
            return "Unable to find directory/folder";
        case 204:
            return "Unable to obtain read/write access";
        case 205:
            return "Unable to obtain read access";
        case 206:
            return "Unable to open image file";
        case 207:
            return "Unable to read image header";
        case 208:
            return "Unable to read image header (2)";
        case 209:
            return "Unable to write image header";
        case 210:
            return "Unable to read extended header";
        case 211:
            return "Unable to write extended header";
        case 212:
            return "Incorrect byte count during read";
        case 213:
            return "Incorrect byte count during write";
        case 214:
            return "Unable to swap bytes";
        case kSymbolicLinkError:
            return "Image file path is a symbolic link";
        case kNotRegularError:
            return "Image file path is not a regular file";
        case kReplaceError:
            return "Unable to replace the image file";
        case kDataSizeError:
            // The last refusal of IMCheckDataSize names the sizes.
            return data_size_text() ? data_size_text()
                                    : "The file holds less image data than its header claims";
        case 301:
            return "Error positioning stream pointer";
        case 302:
            return "Stream position out of X range";
        case 303:
            return "Stream position out of Y range";
        case 304:
            return "Stream position out of Z range";
        case 305:
            return "Stream position out of W range";
        case 306:
            return "Stream position out of T range";
        case 307:
            return "Stream position out of S range";
        case 401:
            return "Too many titles";
        case 402:
            return "Too many image columns";
        case 403:
            return "Too many image rows";
        case 404:
            return "Too many wavelength channels";
        case 501:
            return "Invalid number of wavelengths";
        case 502:
            return "Invalid pixel size";
        case 503:
            return "Invalid pixel type";
        case 504:
            return "Invalid stream name";
        case 505:
            return "Invalid image sequence";
        case 506:
            return "Unrecognized image file ID";
        case 507:
            return "Time-stamp not available from image header";
        case 511:
            return "Invalid number of data bits per pixel";
        case 512:
            return "Undefined number of data bits per pixel";
        case 601:
        case 602:
            return "Invalid section number";
        case 603:
            return "Invalid wavelength number";
        case 604:
            return "Invalid ZWTP coordinate";
        case 605:
            return "Wavelength number too large";
        case 701:
            return "Invalid extended header field";
        case 702:
            return "Invalid extended header type";
        case 703:
            return "Invalid symmetry information";
        case 704:
            return "Extended header size too small";
        case 705:
            return "Image file has symmetry bytes";
        case 706:
            return "Nonexistent extended header";
        case 707:
            return "Extended header overrun";
        case 708:
            return "Extended header type mismatch";
        case 720:
            return "Insufficient field header space";
        case 721:
            return "Invalid field name";
        case 722:
            return "Invalid field type";
        case 723:
            return "Invalid field size";
        case 724:
            return "Invalid field size parameter";
        case 725:
            return "Invalid field byte count";
        case 726:
            return "Invalid field contents";
        case 727:
            return "Invalid field header type";
        case 728:
            return "Invalid field byte length";
        case 729:
            return "Invalid field number";
        case 730:
            return "Field header empty";
        case 731:
            return "Field header not found";
        case 732:
            return "Field header memory alloc problem";
        case 733:
            return "Mismatched field contents";
        case 734:
            return "NULL field argument";
        case 735:
            return "Fields not supported in image windows";
        case 736:
            return "Field name is too long";
        case 801:
            return "Invalid window number";
        case 802:
            return "Too many windows";
        case 803:
            return "Unable to open window";
        case 804:
            return "Window not open";
        case 805:
            return "Unable to change window size";
        case 806:
            return "Display scale not supported";
        case 807:
            return "Unable to write to window";
        case 808:
            return "Unable to read from window";
        case 809:
            return "Invalid header from window";
        case 810:
            return "Window doesn't exist";
        case 811:
            return "Window already exists";
        case 812:
            return "Invalid dislay scale values";
        case 901:
            return "Memory error";
        case 902:
            return "Memory allocation error";
        case 903:
            return "Function not yet implemented";
        case 904:
            return "Unsupported function";
        case 905:
            return "16-bit complex numbers not supported";
        case 906:
            return "Swapped file error";
        case 907:
            return "Support for IEEE floating-point only";
        case 908:
            return "Incompatible computer architecture";
        default:
            return "Unspecified error";
    }
}

int IMWrPal(int stream, ...) {
    IM_ERR("IMWrPal %d: unsupported function.\n", stream);
    return 904;
}

int IMInterp(int, ...) {
    IM_ERR("IMInterp: unsupported function.\n");
    return 904;
}

int IMClLim(int, ...) {
    IM_ERR("IMClLim: unsupported function.\n");
    return 904;
}

int IMRtExt(int, ...) {
    IM_ERR("IMRtExt: function not supported.\n");
    return 0;
}

int IMAlTltRot(int, ...) {
    IM_ERR("IMAlTltRot: function not supported.\n");
    return 0;
}

}  // extern "C"
