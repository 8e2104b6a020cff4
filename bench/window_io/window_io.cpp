// Window data throughput, in one run:
//  - a resident 2048 x 2048 16-bit section written through isiwrpas_ against
//    memcpy of the same bytes (needs within 1.2x of its time);
//  - a second program reading 500 such sections of the window (IMRdSec on a
//    stream opened on it) against IMRdSec of a page-cached file with the same
//    sections (needs >= 70 % of its rate).
// Prints a table; exit status 1 when a ratio is missed.
//
// The session is made under the run's own identity (CT_IPC_UID, USER,
// LOGNAME, CT_BASE), so a running session of the user is never touched.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"

namespace {

constexpr int kSide = 2048;
constexpr int kSections = 16;
constexpr size_t kSectionBytes = size_t(kSide) * kSide * 2;
constexpr int kWrites = 40;
constexpr int kReads = 500;
constexpr int kWindow = 3;

using ct_bench::best_of;
using ct_bench::seconds_since;
bool make_window() {
    if (imwin::make_window_blocks(kWindow) != 1) return false;
    ImageWindowRecord& rec = IW_imwin_ptr->windows[kWindow];
    rec.monitorReady = 1;
    ImageFileHeader& h = rec.info->header;
    h.fileId = IM_FILE_ID;
    h.nx = h.ny = kSide;
    h.sectionCount = kSections;
    h.pixelMode = 6;
    h.waveCount = 1;
    h.timeCount16 = 1;
    h.imageSequence = 0;
    return imwin::layout_window_sections(kWindow) == 1;
}

// Reads kReads sections of `name` through stream 9 into `buffer`; seconds,
// or -1.
double read_sections(const char* name, std::vector<uint16_t>& buffer) {
    if (IMOpen(9, name, "ro") != 0) return -1;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) {
        if (IMPosn(9, i % kSections, 0) != 0 || IMRdSec(9, buffer.data()) != 0) return -1;
    }
    double seconds = seconds_since(start);
    IMClose(9);
    return seconds;
}

}  // namespace

int main() {
    std::string id = std::to_string(getpid());

    const size_t window_bytes = kSectionBytes * kSections;
    if (imwin::create_session_core(window_bytes + (96u << 20), nullptr, 0, 0, 1280, 1024) < 0)
        return 1;
    SessionControlBlock* scb = IW_imwin_ptr;
    scb->workingUnitBytes = window_bytes + (8u << 20);
    scb->workingSetBytes = window_bytes + (8u << 20);
    IKInitImgMem();
    if (!make_window()) {
        std::fprintf(stderr, "window_io: the window could not be laid out\n");
        return 1;
    }

    std::vector<uint16_t> data(size_t(kSide) * kSide);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint16_t(i * 7);
    int window = kWindow, columns = kSide, rows = kSide, x0 = 0, x1 = kSide - 1, y0 = 0,
        y1 = kSide - 1, z = 0, w = 0, t = 0, p = 0, keep = 1, display = 0;
    // Every section written once, so all are resident.
    for (z = 0; z < kSections; ++z)
        if (isiwrpas_(&window, data.data(), &columns, &rows, &x0, &x1, &y0, &y1, &z, &w, &t, &p,
                      &keep, &display) != 1)
            return 1;
    z = 0;
    std::vector<uint16_t> target(data.size());
    double copy = best_of(kWrites, [&] {
        std::memcpy(target.data(), data.data(), kSectionBytes);
        asm volatile("" ::: "memory");
    });
    double write = best_of(kWrites, [&] {
        isiwrpas_(&window, data.data(), &columns, &rows, &x0, &x1, &y0, &y1, &z, &w, &t, &p, &keep,
                  &display);
    });

    // The same sections as a file, read once so that its pages are cached.
    std::string dir = ct_bench::temp_path("window_io_" + id);
    std::string file = dir + ".dv";
    if (IMOpen(8, file.c_str(), "new") != 0 || IMCrHdr3(8, kSide, kSide, kSections, 1, 1, 1, 2, 6))
        return 1;
    for (int s = 0; s < kSections; ++s)
        if (IMWrSec(8, data.data()) != 0) return 1;
    IMWrHdr2(8, 1);
    IMClose(8);
    std::vector<uint16_t> buffer(data.size());
    read_sections(file.c_str(), buffer);
    double file_read = read_sections(file.c_str(), buffer);

    // Program B: its own attach, reading the window by number.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        IWDetach();
        double seconds = -1;
        if (IWAttach() == 1) {
            std::string name = std::to_string(kWindow);
            read_sections(name.c_str(), buffer);
            seconds = read_sections(name.c_str(), buffer);
        }
        ssize_t n = ::write(pipe_fds[1], &seconds, sizeof seconds);
        _exit(n == ssize_t(sizeof seconds) ? 0 : 1);
    }
    close(pipe_fds[1]);
    double window_read = -1;
    if (::read(pipe_fds[0], &window_read, sizeof window_read) != ssize_t(sizeof window_read))
        window_read = -1;
    close(pipe_fds[0]);
    waitpid(pid, nullptr, 0);
    unlink(file.c_str());
    FreeBufImg(kWindow);
    IWConfigRemoveSemaphore();
    IWStop();
    if (file_read <= 0 || window_read <= 0) {
        std::fprintf(stderr, "window_io: a read run failed\n");
        return 1;
    }

    double mb = double(kSectionBytes) / (1 << 20);
    double read_mb = mb * kReads;
    double write_ratio = write / copy;
    double read_ratio = (read_mb / window_read) / (read_mb / file_read);
    std::printf("window_io: %dx%d 16-bit sections (%.0f MB), window of %d sections\n", kSide, kSide,
                mb, kSections);
    std::printf("%-40s %12s %10s\n", "", "seconds", "MB/s");
    std::printf("%-40s %12.6f %10.0f\n", "memcpy of one section (best)", copy, mb / copy);
    std::printf("%-40s %12.6f %10.0f\n", "isiwrpas_ of one section (best)", write, mb / write);
    std::printf("%-40s %12.6f %10.0f\n", "IMRdSec, page-cached file, 500 sections", file_read,
                read_mb / file_read);
    std::printf("%-40s %12.6f %10.0f\n", "IMRdSec, window in program B, 500 secs", window_read,
                read_mb / window_read);
    std::printf("write ratio %.2fx (needs <= 1.2x)\n", write_ratio);
    std::printf("read ratio %.0f %% (needs >= 70 %%)\n", 100.0 * read_ratio);
    ct_bench::verdict("write time", write_ratio, "<=", 1.2, "memcpy");
    ct_bench::verdict("read rate", read_ratio, ">=", 0.7, "IMRdSec of the same file");
    return write_ratio <= 1.2 && read_ratio >= 0.7 ? 0 : 1;
}
