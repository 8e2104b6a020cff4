// Swap throughput of the image memory manager: a window of 2048 x 2048
// 16-bit sections whose data is four times the working set, written and read
// twice through the memory manager, against dd writing and reading the same
// bytes in the swap directory, best of five alternating rounds each. Prints
// a table; exit status 1 when the swap rate is below 70 % of dd's.
//
// The session is made under the run's own identity (CT_IPC_UID, USER,
// LOGNAME, CT_BASE), so a running session of the user is never touched.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct_bench/timing.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "ct_bench/stage.hpp"

namespace {

constexpr int kSide = 2048;
constexpr int kSections = 32;
constexpr long kSectionBytes = long(kSide) * kSide * 2;
constexpr long kDataBytes = kSectionBytes * kSections;
constexpr int kPasses = 2;
constexpr int kRounds = 5;

using ct_bench::seconds_since;

// Runs a shell command and returns its wall time in seconds, or -1.
double timed(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    if (rc != 0) return -1;
    return seconds_since(start);
}

ImageWindowRecord* make_window(int window) {
    ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
    auto* info = static_cast<ImageWindowInfo*>(IWAlcSHM(1, sizeof(ImageWindowInfo)));
    auto** sections = static_cast<SectionNode**>(IWAlcSHM(kSections, sizeof(SectionNode*)));
    if (!info || !sections) return nullptr;
    info->header.nx = kSide;
    info->header.ny = kSide;
    info->header.sectionCount = kSections;
    info->header.pixelMode = 6;
    info->header.waveCount = 1;
    info->header.timeCount16 = 1;
    for (int s = 0; s < kSections; ++s)
        if (!(sections[s] = static_cast<SectionNode*>(IWAlcSHM(1, sizeof(SectionNode)))))
            return nullptr;
    rec.exists = 1;
    rec.info = info;
    rec.sections = sections;
    rec.sectionEntries = kSections;
    rec.sectionPixels = kSide * kSide;
    rec.sectionBytes = int(kSectionBytes);
    return &rec;
}

// Bytes this process has passed to read and write calls so far (-1 when
// /proc does not say).
long transferred_bytes() {
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (!io) return -1;
    long total = 0, value = 0;
    int found = 0;
    char key[32];
    while (std::fscanf(io, "%31s %ld", key, &value) == 2)
        if (!std::strcmp(key, "rchar:") || !std::strcmp(key, "wchar:")) total += value, ++found;
    std::fclose(io);
    return found == 2 ? total : -1;
}

}  // namespace

int main() {
    ct_bench::use_stage_settings();
    std::string id = std::to_string(getpid());

    // Working set: a quarter of the window's data, in units of one section.
    const size_t heap = size_t(kDataBytes / 4) + (32u << 20);
    if (imwin::create_session_core(heap, nullptr, 0, 0, 1280, 1024) < 0) return 1;
    SessionControlBlock* scb = IW_imwin_ptr;
    scb->workingUnitBytes = uint64_t(kSectionBytes);
    scb->workingSetBytes = uint64_t(kDataBytes / 4);
    scb->evictMode = 1;
    IKInitImgMem();
    const int window = 1;
    ImageWindowRecord* rec = make_window(window);
    if (!rec) {
        std::fprintf(stderr, "swap_throughput: the window could not be laid out\n");
        return 1;
    }

    // Swap traffic: every pass writes each section (evicting a dirty one to
    // the swap file) and then reads each back (from the swap file, evicting
    // another), so each pass moves the window's data out and in once.
    // Sections resident at the end of a pass were never swapped out: only
    // what went through the file counts.
    const long moved = kPasses * (2 * kDataBytes - 2 * (kDataBytes / 4));
    char swap_file[512];
    get_f_name(window, 0, swap_file, sizeof swap_file);
    std::string directory(swap_file, std::strrchr(swap_file, '/'));
    // dd on the same bytes, in the same directory, rewriting its file in place
    // as the swap file is rewritten.
    std::string dd_file = directory + "/swap_bench_dd_" + id;
    const long blocks = (moved / 2) / kSectionBytes;

    // The two sides alternate kRounds times; each keeps its best round.
    double swap_seconds = 1e30, dd_seconds = 1e30;
    long through_file = 0;  // bytes of one round through the swap file
    for (int round = 0; round < kRounds; ++round) {
        const long before = transferred_bytes();
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < kPasses; ++pass) {
            for (int s = 0; s < kSections; ++s) {
                if (!IKCheckILImg(window, s, IW_IMG_MEM)) return 1;
                std::memset(rec->sections[s]->data, (s + pass) & 0xff, size_t(kSectionBytes));
                rec->sections[s]->source = 0;
                IKImgModified(window, s);
            }
            for (int s = 0; s < kSections; ++s)
                if (!IKCheckILImg(window, s, IW_IMG_MEM)) return 1;
        }
        swap_seconds = std::min(swap_seconds, seconds_since(start));
        const long after = transferred_bytes();
        through_file = before < 0 || after < 0 ? 0 : after - before;
        double dd = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            double w =
                timed("dd if=/dev/zero of=" + dd_file + " bs=" + std::to_string(kSectionBytes) +
                      " count=" + std::to_string(blocks / kPasses) + " conv=notrunc status=none");
            double r = timed("dd if=" + dd_file +
                             " of=/dev/null bs=" + std::to_string(kSectionBytes) + " status=none");
            if (w < 0 || r < 0) {
                std::fprintf(stderr, "swap_throughput: dd failed in %s\n", directory.c_str());
                unlink(dd_file.c_str());
                return 1;
            }
            dd += w + r;
        }
        dd_seconds = std::min(dd_seconds, dd);
    }
    unlink(dd_file.c_str());
    unlink(swap_file);
    IWConfigRemoveSemaphore();
    IWStop();

    double mb = double(moved) / (1 << 20);
    double swap_rate = mb / swap_seconds;
    double dd_rate = mb / dd_seconds;
    std::printf("swap_throughput: %d sections of %dx%d 16-bit, working set %ld MB, in %s\n",
                kSections, kSide, kSide, long(kDataBytes / 4 >> 20), directory.c_str());
    std::printf("%-28s %10s %10s\n", "", "MB moved", "MB/s");
    std::printf("%-28s %10.0f %10.1f\n", "memory manager (out + in)", mb, swap_rate);
    std::printf("%-28s %10.0f %10.1f\n", "dd (write + read)", mb, dd_rate);
    // The manager also reads back the sections the passes then overwrite (a
    // section it hands out holds its data): its rate on what it moved.
    if (through_file > 0)
        std::printf("%-28s %10.0f %10.1f\n", "  all it read and wrote", through_file / 1048576.0,
                    through_file / 1048576.0 / swap_seconds);
    std::printf("ratio %.0f %% (needs >= 70 %%)\n", 100.0 * swap_rate / dd_rate);
    ct_bench::verdict("swap rate", swap_rate / dd_rate, ">=", 0.7, "dd rewriting its file");
    return swap_rate >= 0.7 * dd_rate ? 0 : 1;
}
