// A batch run of the processing-function framework (the test program's
// identity routine) over a 1024 x 1024 x 100 unsigned 16-bit file, against a
// plain IMPosn / IMRdPas / IMWrSec copy loop over the same page-cached file.
// The framework must reach at least 0.9 of the loop's rate; its time
// includes the program's start, its session attach and its dialog, whose
// cost is shown beside it (a run over a file of one plane).
//
// Runs in a private session of its own (temporary HOME, user and IPC id)
// under an X server of its own.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"

namespace {

constexpr int kSize = 1024, kPlanes = 100, kRounds = 5;
constexpr double kMiB = 1024.0 * 1024.0;

using ct_bench::seconds_since;

bool make_image(const std::string& path, int planes = kPlanes) {
    if (IMOpen(1, path.c_str(), "new") != 0) return false;
    IMCrHdr3(1, kSize, kSize, planes, 1, 1, 1, 0, 6);
    const float wave = 528;
    IMAlWav(1, 1, &wave);
    IMWrHdr(1, "bench", 0, 0, 65535, 32000);
    std::vector<uint16_t> pix(size_t(kSize) * kSize);
    for (int s = 0; s < planes; ++s) {
        for (size_t i = 0; i < pix.size(); ++i) pix[i] = uint16_t(i * 7 + s);
        if (IMWrSec(1, pix.data()) != 0) return false;
    }
    return IMClose(1) == 0;
}

// The reference: every section read as floats and written to a new file.
bool copy_loop(const std::string& in, const std::string& out) {
    if (IMOpen(2, in.c_str(), "ro") != 0 || IMOpen(3, out.c_str(), "new") != 0) return false;
    IMAlCon(2, 1);
    IMTrHdr(3, 2);
    IMWrHdr2(3, 1);
    IMAlCon(3, 1);
    std::vector<float> buffer(size_t(kSize) * kSize);
    bool ok = true;
    for (int z = 0; z < kPlanes && ok; ++z) {
        ok = IMPosn(2, z, 0) == 0 &&
             IMRdPas(2, buffer.data(), kSize, kSize, 0, kSize - 1, 0, kSize - 1) == 0 &&
             IMPosn(3, z, 0) == 0 && IMWrSec(3, buffer.data()) == 0;
    }
    ok = ok && IMWrHdr(3, "copy", 1, 0, 65535, 32000) == 0;
    IMClose(2);
    IMClose(3);
    return ok;
}

// Waits, outside both timings, for the writeback a run's close starts: each
// side writes its output over the last one, and the file system writes a
// file replaced through truncation back at once. Whatever ran next paid for
// that writeback: the framework run's removal of its old output took 70 to
// 90 ms instead of 15. Each side's output is settled, so each pays for its
// own.
void settle(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fdatasync(fd);
    close(fd);
}

// One batch run of the identity program; its exit status.
int run_program(const std::string& program, const std::string& in, const std::string& out) {
    std::remove(out.c_str());  // a new output: no overwrite question
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), in.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main() {
    const std::string stage = ct_bench::require_stage("procdlg_loop", {"procdlg_testprog"});
    if (stage.empty()) return 2;
    std::string templ_path = ct_bench::temp_path("pdbenchXXXXXX");
    char* templ = templ_path.data();
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    setenv("PROCDLG_TEST_ROUTINE", "identity", 1);
    setenv("PROCDLG_TEST_BATCH", "1", 1);
    // The server keeps its state when its last client leaves, as a session's
    // server does (its monitor stays connected): a reset would rebuild the
    // keyboard map between the runs, inside the next run's time.
    ct_test::Xvfb xvfb;
    if (!xvfb.running()) {
        std::fprintf(stderr, "procdlg_loop: Xvfb did not start: %s\n", xvfb.error().c_str());
        return 1;
    }
    int rc = 1;
    if (imwin::create_session_core(size_t(64) << 20, nullptr, 0, 0, 1280, 1024) != 1) {
        std::fprintf(stderr, "procdlg_loop: no session could be made\n");
        return 1;
    }
    const std::string in = dir + "/in.lv", copy = dir + "/copy.lv", out = dir + "/out_PDT.lv";
    const std::string in1 = dir + "/one.lv", out1 = dir + "/one_PDT.lv";
    const std::string program = stage + "/bin/x86_64/procdlg_testprog";
    do {
        if (!make_image(in) || !make_image(in1, 1)) break;
        // Warm the page cache and both paths once.
        bool warm = copy_loop(in, copy);
        settle(copy);
        warm = warm && run_program(program, in, out) == 0;
        settle(out);
        if (!warm) {
            std::fprintf(stderr, "procdlg_loop: the warm-up runs failed\n");
            break;
        }
        double loop_s = 1e30, framework_s = 1e30, one_s = 1e30;
        bool ok = true;
        for (int r = 0; r < kRounds && ok; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            ok = copy_loop(in, copy);
            loop_s = std::min(loop_s, seconds_since(t0));
            settle(copy);
            t0 = std::chrono::steady_clock::now();
            ok = ok && run_program(program, in, out) == 0;
            framework_s = std::min(framework_s, seconds_since(t0));
            settle(out);
            t0 = std::chrono::steady_clock::now();
            ok = ok && run_program(program, in1, out1) == 0;
            one_s = std::min(one_s, seconds_since(t0));
            settle(out1);
        }
        if (!ok) {
            std::fprintf(stderr, "procdlg_loop: a run failed\n");
            break;
        }
        const double mib = double(kSize) * kSize * 2 * kPlanes / kMiB;
        const double ratio = loop_s / framework_s;
        std::printf("%-34s %10s %12s\n", "1024 x 1024 x 100 u16, best of 5", "seconds", "MiB/s");
        std::printf("%-34s %10.3f %12.1f\n", "IMPosn/IMRdPas/IMWrSec loop", loop_s, mib / loop_s);
        std::printf("%-34s %10.3f %12.1f\n", "framework batch run", framework_s, mib / framework_s);
        std::printf("%-34s %10.3f\n", "  of it start and end (one plane)", one_s);
        std::printf("framework / loop rate: %.2f (must be at least 0.90): %s\n", ratio,
                    ratio >= 0.9 ? "ok" : "TOO SLOW");
        rc = ratio >= 0.9 ? 0 : 3;
    } while (false);
    IWStop();
    std::filesystem::remove_all(dir);
    return rc;
}
