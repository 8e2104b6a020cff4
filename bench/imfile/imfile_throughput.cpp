// Image-file throughput on a directory given as argument, in one run:
//   write  2048 x 2048 x 200 unsigned-16 sections with IMWrSec + IMFileSync
//          against fio (sequential, 8 MiB blocks, end_fsync=1; dd when fio
//          is missing)                                         target >= 90 %
//   read   the file back after dropping its cached pages, against fio with
//          invalidate=1                                        target >= 90 %
//   convert cached unsigned-16 sections to float (conversion on) against
//          memcpy of the same float bytes                      target >= 80 %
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
};

void print_table(const std::vector<Row>& rows, const char* reference_name) {
    std::printf("\n%-10s %14s %14s %8s %8s\n", "case", "ours MiB/s", reference_name, "ratio",
                "target");
    for (const Row& r : rows) {
        double ratio = r.reference > 0 ? r.ours / r.reference : 0;
        std::printf("%-10s %14.1f %14.1f %7.1f%% %7.0f%% %s\n", r.what, r.ours, r.reference,
                    100 * ratio, 100 * r.target, ratio >= r.target ? "ok" : "BELOW");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: imfile_throughput <directory>\n");
        return 2;
    }
    std::string dir = argv[1];
    std::string ours_file = dir + "/imfile_throughput.dv";
    std::string ref_file = dir + "/imfile_throughput.fio";
    const double section_bytes = double(kNx) * kNy * 2;
    const double total_mib = section_bytes * kSections / kMiB;
    std::vector<uint16_t> section(size_t(kNx) * kNy);
    for (size_t i = 0; i < section.size(); ++i) section[i] = uint16_t(i * 2654435761u >> 16);

    // Each side writes and reads three times, the order alternating, and
    // keeps its best run, so that neither gains from going second; removed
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
        // Like ours, fio allocates the file as it writes (no fallocate).
        double t =
            fio ? timed("fio --name=write --filename=" + ref_file + " --rw=write --bs=8M --size=" +
                        size + " --ioengine=psync --fallocate=none --end_fsync=1")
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
    for (int round = 0; round < 3; ++round) {
        std::remove(ours_file.c_str());
        std::remove(ref_file.c_str());
        ::sync();
        bool ours_first = round % 2 == 0;
        if (ours_first && !write_ours()) return 1;
        write_ref();
        if (!ours_first && !write_ours()) return 1;
        if (ours_first && !read_ours()) return 1;
        read_ref();
        if (!ours_first && !read_ours()) return 1;
    }
    if (!fio) std::printf("fio not found: dd is the reference\n");

    // Conversion of cached sections: the file is in the page cache now.
    std::vector<float> floats(size_t(kNx) * kNy), copy(size_t(kNx) * kNy, 1.0f);
    if (IMOpen(3, ours_file.c_str(), "ro")) return 1;
    IMAlCon(3, 1);
    for (int s = 0; s < kSections; ++s) IMRdSec(3, floats.data());  // warm the cache
    double best_conv = 1e30, best_copy = 1e30;
    for (int round = 0; round < 3; ++round) {
        IMPosn(3, 0, 0);
        double t0 = now();
        for (int s = 0; s < kSections; ++s)
            if (IMRdSec(3, floats.data())) return 1;
        best_conv = std::min(best_conv, now() - t0);
        t0 = now();
        for (int s = 0; s < kSections; ++s) {
            std::memcpy(floats.data(), copy.data(), copy.size() * sizeof(float));
            copy[size_t(s)] = floats[size_t(s) + 1];  // keep the copies observable
        }
        best_copy = std::min(best_copy, now() - t0);
    }
    IMClose(3);
    std::remove(ours_file.c_str());
    std::remove(ref_file.c_str());

    const double float_mib = total_mib * 2;
    std::printf("imfile_throughput: %d sections of %d x %d unsigned 16-bit (%.0f MiB) in %s\n",
                kSections, kNx, kNy, total_mib, dir.c_str());
    if (ref_failed) std::printf("the reference tool failed in a run\n");
    print_table({{"write", total_mib / ours_write, total_mib / ref_write, 0.9},
                 {"read", total_mib / ours_read, total_mib / ref_read, 0.9}},
                fio ? "fio MiB/s" : "dd MiB/s");
    print_table({{"convert", float_mib / best_conv, float_mib / best_copy, 0.8}}, "memcpy MiB/s");
    return 0;
}
