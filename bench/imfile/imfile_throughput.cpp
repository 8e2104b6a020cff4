// Image-file throughput on a directory given as argument, in one run:
//   write  2048 x 2048 x 200 unsigned-16 sections with IMWrSec + IMFileSync
//          against fio (sequential, 8 MiB blocks, blocks reserved first,
//          end_fsync=1; dd when fio is missing)               target >= 95 %
//   read   the file back after dropping its cached pages, against fio with
//          invalidate=1                                        target >= 95 %
//   convert cached sections between their stored mode and floats (16-bit
//          unsigned and signed, both ways) and from and to files of the
//          other byte order, against memcpy of the same bytes (the floats
//          where there are floats) between the section buffer and a pool as
//          large as the file, as the page cache is       target >= 80 %
//          (the memcpy of one buffer to another, which stays in the CPU's
//          cache, is shown beside it)
//   profile one pixel of each row along the diagonal of a cached 4096 x 4096
//          float section, read as a line profile reads it (IMPosnZWT, then
//          IMRdPas of the row's pixel), against pread of each pixel
//          alone                                                 target >= 25 %
// A second argument keeps only the rows whose name holds it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imwin/imwin.h"

namespace {

constexpr int kNx = 2048, kNy = 2048, kSections = 200;
constexpr int kConvSections = 32;  // 256 MiB of 16-bit pixels
constexpr int kRounds = 5;         // timed passes of each conversion row
constexpr int kDiskRounds = 5;     // writes and reads of each side on the disk
constexpr double kMiB = 1024.0 * 1024.0;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a shell command and returns its wall time in seconds (-1 on failure).
double timed(const std::string& command) {
    double t0 = now();
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    double t = now() - t0;
    return rc == 0 ? t : -1;
}

void drop_cache(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

struct Row {
    const char* what;
    double ours, reference;  // MiB/s
    double target;
    // Shown only (MiB/s): the kernel's own transfer of the stored bytes, and
    // memcpy between two buffers that stay in the CPU's cache.
    double kernel = 0, cached = 0;
};

void print_table(const std::vector<Row>& rows, const char* reference_name, bool asides = false) {
    std::printf("\n%-18s %12s %14s %8s %8s", "case", "ours MiB/s", reference_name, "ratio",
                "target");
    if (asides) std::printf("       %14s %14s", "kernel MiB/s", "cached memcpy");
    std::printf("\n");
    for (const Row& r : rows) {
        double ratio = r.reference > 0 ? r.ours / r.reference : 0;
        std::printf("%-18s %12.1f %14.1f %7.1f%% %7.0f%% %-5s", r.what, r.ours, r.reference,
                    100 * ratio, 100 * r.target, ratio >= r.target ? "ok" : "BELOW");
        if (asides) std::printf(" %14.1f %14.1f", r.kernel, r.cached);
        std::printf("\n");
    }
}

// Rewrites a closed native file of 2-byte pixels (no extended header) in the
// other byte order.
bool swap_file(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return false;
    off_t size = ::lseek(fd, 0, SEEK_END);
    std::vector<char> bytes(size_t(size > 1024 ? size : 0));
    bool ok = !bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), 0) == ssize_t(size);
    if (ok) {
        BSUtilsSwapHeader(bytes.data());
        BSUtilsSwap2Byte(bytes.data() + 1024, int((bytes.size() - 1024) / 2));
        ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(size);
    }
    return ::close(fd) == 0 && ok;
}

// A file of kConvSections sections of `mode` (1 or 6), in the other byte
// order when `swapped`; with an extended header of 3072 bytes, so that its
// sections begin on page boundaries (as those of the disk rows' file do),
// when `extended`, else with none.
bool make_conversion_file(const std::string& file, int mode, bool swapped, bool extended) {
    std::vector<uint16_t> section(size_t(kNx) * kNy);
    for (size_t i = 0; i < section.size(); ++i) section[i] = uint16_t(i * 40503u >> 3);
    if (IMOpen(4, file.c_str(), "new") || IMCrHdr3(4, kNx, kNy, kConvSections, 1, 1, 1, 2, mode) ||
        IMAlExHdrInfo(4, 0, extended ? 3072 : 0, 0, 0) || IMWrHdr2(4, 1))
        return false;
    for (int s = 0; s < kConvSections; ++s)
        if (IMWrSec(4, section.data())) return false;
    if (IMClose(4)) return false;
    return !swapped || (!extended && swap_file(file));
}

struct PassTimes {
    double ours = 1e30, pooled = 1e30, cached = 1e30, kernel = 1e30;  // seconds
};

// Best of kRounds alternating timings of: a pass over the cached file's
// sections (IMRdSec or IMWrSec, with or without conversion); memcpy of
// `bytes` per section between the section buffer and a pool of one such
// block per section, as the page cache holds them (`pooled`); memcpy between
// two section buffers (`cached`); pread or pwrite of each section's
// `stored` bytes at the file's offsets with a buffer at the same place in a
// page, the kernel's best (`kernel`). False when a transfer fails.
bool time_pass(const std::string& file, bool write, bool convert, size_t bytes, size_t stored,
               PassTimes& t) {
    // Writes meet values on both sides of the 16-bit ranges.
    std::vector<float> buffer(size_t(kNx) * kNy), source(size_t(kNx) * kNy, 2.0f);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = float(int(i * 7 % 70001) - 35000);
    std::vector<unsigned char> pool(bytes * kConvSections, 1), raw(stored + 8192);
    int fd = ::open(file.c_str(), write ? O_RDWR : O_RDONLY);
    if (fd < 0) return false;
    const off_t first = ::lseek(fd, 0, SEEK_END) - off_t(stored) * kConvSections;
    auto at = reinterpret_cast<uintptr_t>(raw.data());
    unsigned char* aligned = raw.data() + ((uint64_t(first) - at) & 4095);
    if (IMOpen(5, file.c_str(), write ? "old" : "ro")) return false;
    IMAlCon(5, convert ? 1 : 0);
    auto pass = [&] {
        if (IMPosn(5, 0, 0)) return false;
        for (int s = 0; s < kConvSections; ++s)
            if ((write ? IMWrSec(5, buffer.data()) : IMRdSec(5, buffer.data())) != 0) return false;
        return true;
    };
    bool ok = pass();  // the file's pages are cached from here on
    auto* section = reinterpret_cast<unsigned char*>(buffer.data());
    for (int round = 0; ok && round < kRounds; ++round) {
        double t0 = now();
        ok = pass();
        t.ours = std::min(t.ours, now() - t0);
        t0 = now();
        for (int s = 0; s < kConvSections; ++s) {
            unsigned char* block = pool.data() + size_t(s) * bytes;
            if (write)
                std::memcpy(block, section, bytes);
            else
                std::memcpy(section, block, bytes);
        }
        t.pooled = std::min(t.pooled, now() - t0);
        t0 = now();
        for (int s = 0; s < kConvSections; ++s) {
            std::memcpy(buffer.data(), source.data(), bytes);
            source[size_t(s)] = buffer[size_t(s) + 1];  // keep the copies observable
        }
        t.cached = std::min(t.cached, now() - t0);
        t0 = now();
        for (int s = 0; ok && s < kConvSections; ++s) {
            off_t pos = first + off_t(s) * off_t(stored);
            ok = (write ? ::pwrite(fd, aligned, stored, pos) : ::pread(fd, aligned, stored, pos)) ==
                 ssize_t(stored);
        }
        t.kernel = std::min(t.kernel, now() - t0);
    }
    pool[0] = section[1];
    return ::close(fd) == 0 && IMClose(5) == 0 && ok;
}

// The write and read rows against fio (dd without it) on `dir`'s disk.
bool disk_rows(const std::string& dir, std::vector<Row>& rows, const char*& reference) {
    std::string ours_file = dir + "/imfile_throughput.dv";
    std::string ref_file = dir + "/imfile_throughput.fio";
    const double section_bytes = double(kNx) * kNy * 2;
    const double total_mib = section_bytes * kSections / kMiB;
    std::vector<uint16_t> section(size_t(kNx) * kNy);
    for (size_t i = 0; i < section.size(); ++i) section[i] = uint16_t(i * 2654435761u >> 16);

    // Each side writes and reads kDiskRounds times, the order alternating,
    // and keeps its best run, so that neither gains from going second; removed
    // files are synced away before the next writer starts.
    bool fio = have("fio");
    std::string size = std::to_string(int(total_mib)) + "M";
    double ours_write = 1e30, ours_read = 1e30, ref_write = 1e30, ref_read = 1e30;
    bool ref_failed = false;
    auto write_ours = [&]() -> bool {
        double t0 = now();
        if (IMOpen(1, ours_file.c_str(), "new") ||
            IMCrHdr3(1, kNx, kNy, kSections, 1, 1, 1, 2, 6) || IMWrHdr2(1, 1))
            return false;
        for (int s = 0; s < kSections; ++s)
            if (IMWrSec(1, section.data())) return false;
        IMFileSync(1);
        ours_write = std::min(ours_write, now() - t0);
        return IMClose(1) == 0;
    };
    auto write_ref = [&] {
        // Like ours, which reserves blocks ahead of its writes, fio reserves
        // the file's blocks (without setting its size) before it writes.
        double t =
            fio ? timed("fio --name=write --filename=" + ref_file + " --rw=write --bs=8M --size=" +
                        size + " --ioengine=psync --fallocate=keep --end_fsync=1")
                : timed("dd if=/dev/zero of=" + ref_file +
                        " bs=8M count=" + std::to_string(int(total_mib / 8)) + " conv=fdatasync");
        if (t < 0) ref_failed = true;
        ref_write = std::min(ref_write, t < 0 ? 1e30 : t);
    };
    auto read_ours = [&]() -> bool {
        drop_cache(ours_file);
        double t0 = now();
        if (IMOpen(2, ours_file.c_str(), "ro")) return false;
        for (int s = 0; s < kSections; ++s)
            if (IMRdSec(2, section.data())) return false;
        ours_read = std::min(ours_read, now() - t0);
        return IMClose(2) == 0;
    };
    auto read_ref = [&] {
        drop_cache(ref_file);
        double t =
            fio ? timed("fio --name=read --filename=" + ref_file +
                        " --rw=read --bs=8M --size=" + size + " --ioengine=psync --invalidate=1")
                : timed("dd if=" + ref_file + " of=/dev/null bs=8M");
        if (t < 0) ref_failed = true;
        ref_read = std::min(ref_read, t < 0 ? 1e30 : t);
    };
    for (int round = 0; round < kDiskRounds; ++round) {
        std::remove(ours_file.c_str());
        std::remove(ref_file.c_str());
        ::sync();
        bool ours_first = round % 2 == 0;
        if (ours_first && !write_ours()) return false;
        write_ref();
        if (!ours_first && !write_ours()) return false;
        if (ours_first && !read_ours()) return false;
        read_ref();
        if (!ours_first && !read_ours()) return false;
    }
    std::remove(ours_file.c_str());
    std::remove(ref_file.c_str());
    std::printf("disk: %d sections of %d x %d unsigned 16-bit (%.0f MiB)%s\n", kSections, kNx, kNy,
                total_mib, fio ? "" : "; fio not found, dd is the reference");
    if (ref_failed) std::printf("the reference tool failed in a run\n");
    rows.push_back({"write", total_mib / ours_write, total_mib / ref_write, 0.95});
    rows.push_back({"read", total_mib / ours_read, total_mib / ref_read, 0.95});
    reference = fio ? "fio MiB/s" : "dd MiB/s";
    return true;
}

// Rows of the conversions on cached files whose names are `wanted`.
template <typename Wanted>
bool conversion_rows(const std::string& dir, Wanted&& wanted, std::vector<Row>& rows) {
    struct Case {
        const char* what;
        int mode;
        bool swapped, write, convert, extended;
    };
    // Each file is made for its row; the rows without a byte swap have their
    // sections on page boundaries, which with the section buffer 16 bytes
    // into its page is the placement slowest to copy out of the page cache.
    const Case cases[] = {
        {"u16 as stored", 6, false, false, false, true},
        {"u16>float", 6, false, false, true, true},
        {"i16>float", 1, false, false, true, true},
        {"float>u16", 6, false, true, true, true},
        {"float>i16", 1, false, true, true, true},
        {"swapped u16", 6, true, false, false, false},
        {"swapped u16>float", 6, true, false, true, false},
        {"u16>swapped u16", 6, true, true, false, false},
    };
    const std::string file = dir + "/imfile_throughput_conversion.dv";
    for (const Case& c : cases) {
        if (!wanted(c.what)) continue;
        std::remove(file.c_str());
        if (!make_conversion_file(file, c.mode, c.swapped, c.extended)) {
            std::fprintf(stderr, "imfile_throughput: cannot make %s\n", file.c_str());
            return false;
        }
        size_t bytes = size_t(kNx) * kNy * (c.convert ? 4 : 2);
        PassTimes t;
        if (!time_pass(file, c.write, c.convert, bytes, size_t(kNx) * kNy * 2, t)) {
            std::fprintf(stderr, "imfile_throughput: the %s pass failed\n", c.what);
            return false;
        }
        double mib = double(bytes) * kConvSections / kMiB;
        rows.push_back({c.what, mib / t.ours, mib / t.pooled, 0.8, mib / t.kernel, mib / t.cached});
    }
    std::remove(file.c_str());
    return true;
}

// The diagonal profile row: kRuns alternating timings of the profile
// read through the stream and of one pread per pixel, best of each.
bool profile_row(const std::string& dir) {
    constexpr int kSide = 4096, kRuns = 5;
    const std::string file = dir + "/imfile_throughput_profile.dv";
    std::remove(file.c_str());
    std::vector<float> section(size_t(kSide) * kSide);
    for (size_t i = 0; i < section.size(); ++i) section[i] = float(i % 65521);
    if (IMOpen(6, file.c_str(), "new") || IMCrHdr3(6, kSide, kSide, 1, 1, 1, 1, 2, 2) ||
        IMAlExHdrInfo(6, 0, 0, 0, 0) || IMWrHdr2(6, 1) || IMWrSec(6, section.data()) ||
        IMClose(6)) {
        std::fprintf(stderr, "imfile_throughput: cannot make %s\n", file.c_str());
        return false;
    }
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0 || IMOpen(6, file.c_str(), "ro")) return false;
    double ours = 1e30, reference = 1e30;
    bool ok = true;
    for (int run = 0; ok && run < kRuns; ++run) {
        double t0 = now();
        for (int i = 0; ok && i < kSide; ++i) {
            float pixel = 0;
            ok = IMPosnZWT(6, 0, 0, 0) == 0 && IMRdPas(6, &pixel, 1, 1, i, i, i, i) == 0 &&
                 pixel == section[size_t(i) * kSide + size_t(i)];
        }
        ours = std::min(ours, now() - t0);
        t0 = now();
        for (int i = 0; ok && i < kSide; ++i) {
            float pixel = 0;
            off_t at = 1024 + (off_t(i) * kSide + i) * off_t(sizeof pixel);
            ok = ::pread(fd, &pixel, sizeof pixel, at) == ssize_t(sizeof pixel);
        }
        reference = std::min(reference, now() - t0);
    }
    ::close(fd);
    IMClose(6);
    std::remove(file.c_str());
    if (!ok) {
        std::fprintf(stderr, "imfile_throughput: the profile read failed\n");
        return false;
    }
    std::printf("\nprofile: %d pixels along the diagonal of a %d x %d float section\n", kSide,
                kSide, kSide);
    std::printf("%-18s %12s %14s %8s %8s\n", "case", "ours ms", "pread ms", "ratio", "target");
    const double ratio = reference / ours;
    std::printf("%-18s %12.2f %14.2f %7.1f%% %7.0f%% %-5s\n", "profile", 1e3 * ours,
                1e3 * reference, 100 * ratio, 25.0, ratio >= 0.25 ? "ok" : "BELOW");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr,
                     "usage: imfile_throughput <directory> [case]\n"
                     "  a case keeps only the rows whose name holds it\n");
        return 2;
    }
    std::string dir = argv[1];
    const char* only = argc > 2 ? argv[2] : nullptr;
    auto wanted = [&](const char* what) { return !only || std::strstr(what, only); };
    std::printf("imfile_throughput in %s\n", dir.c_str());
    if (wanted("write") || wanted("read")) {
        std::vector<Row> rows;
        const char* reference = nullptr;
        if (!disk_rows(dir, rows, reference)) return 1;
        print_table(rows, reference);
    }
    std::vector<Row> conversions;
    if (!conversion_rows(dir, wanted, conversions)) return 1;
    if (!conversions.empty()) print_table(conversions, "memcpy MiB/s", "cached memcpy MiB/s");
    if (wanted("profile") && !profile_row(dir)) return 1;
    return 0;
}
