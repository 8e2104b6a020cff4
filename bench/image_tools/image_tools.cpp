// The streaming image tools against cp of the same bytes, in one run: the
// time-lapse split and join, the border crop and the fractional Z shift.
// Each figure is the best of three runs after one untimed run, so that all
// of them read from the page cache; before each run the outputs of the last
// are removed (untimed), as replacing a file just written costs its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imfile.h"

namespace {

// Set once at the start of main; tool() builds its paths from it, so it must not be called
// earlier.
std::string g_stage;

// Runs the program and waits; false when it fails.
bool run(const std::vector<std::string>& argv) {
    // The child inherits a copy of any buffered output, and freopen would write that copy out a
    // second time. Emptying the buffer before the fork keeps table rows from appearing twice.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // Only standard output is discarded; error messages of the tools still reach the terminal.
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> list;
        for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null pointer at the end of the list. It does not search PATH, so argv[0]
        // must be a full path.
        list.push_back(nullptr);
        execv(list[0], list.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers copied
        // from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal counts as failed, like one with a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string tool(const char* name) {
    return g_stage + "/bin/x86_64/" + name;
}

// An unsigned 16-bit image of 1024 x 1024 sections.
bool write_image(const std::string& path, int nz, int nw, int nt) {
    const int n = 1024;
    if (IMOpen(1, path.c_str(), "new") != 0) return false;
    IMAlCon(1, 0);
    IMCrHdr2(1, n, n, nz, nw, nt, 2, 6);
    IMAlDel2(1, 0.1f, 0.1f, 0.2f);
    std::vector<uint16_t> plane(size_t(n) * n);
    int section = 0;
    // Z varies fastest, then W, then T, so all sections of one time point are written one after
    // another.
    for (int t = 0; t < nt; ++t)
        for (int w = 0; w < nw; ++w)
            for (int z = 0; z < nz; ++z, ++section) {
                // Values run from 100 to 4099. The step of 131 per section makes neighbouring
                // sections differ: the first pixel is 100 in section 0 and 231 in section 1.
                for (size_t i = 0; i < plane.size(); ++i)
                    plane[i] = uint16_t((i * 7 + size_t(section) * 131) % 4000 + 100);
                IMPosnZWT(1, z, w, t);
                if (IMWrSec(1, plane.data()) != 0) return false;
            }
    IMWrHdr(1, "bench", 0, 100, 4100, 2100);
    IMClose(1);
    return true;
}

// The floor of the split and the join on this file system: the same bytes
// copied by copy_file_range into 100 files of one time point each, or from
// them into one file, with no headers.
double bare_copy(const std::string& folder, const std::string& series, bool into_pieces) {
    struct stat st {};
    stat(series.c_str(), &st);
    const long long piece = 2LL * 1024 * 1024 * 2;  // 2 W x 1024^2 x 2 bytes
    // What precedes the pixels: the file size less 100 pieces of 4 MiB. This holds only while the
    // series has 2 W, 100 T and 1024 x 1024 16-bit pixels, and its pixels end the file.
    const long long data = st.st_size - 100 * piece;
    double best = 1e30;
    for (int round = 0; round < 4; ++round) {
        const std::string one = folder + "/bare.img";
        std::remove(one.c_str());
        // The pieces are removed only when splitting. The joining call reads those left by the
        // splitting call, which must therefore come first.
        if (into_pieces)
            for (int t = 0; t < 100; ++t)
                std::remove((folder + "/bare" + std::to_string(t)).c_str());
        // The clock starts after the removals, so they are not counted; opening and closing the
        // files is.
        ct_bench::Clock::time_point start = ct_bench::Clock::now();
        if (into_pieces) {
            int in = ::open(series.c_str(), O_RDONLY);
            // copy_file_range advances this offset itself, so each piece continues where the last
            // ended: piece t starts at data + t * 4 MiB.
            loff_t from = data;
            for (int t = 0; t < 100; ++t) {
                int out = ::open((folder + "/bare" + std::to_string(t)).c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
                for (long long left = piece; left > 0;) {
                    // The call may copy less than asked, hence the loop. Zero or an error ends it,
                    // so that it cannot spin forever.
                    ssize_t n = copy_file_range(in, &from, out, nullptr, size_t(left), 0);
                    if (n <= 0) break;
                    left -= n;
                }
                ::close(out);
            }
            ::close(in);
        } else {
            int out = ::open(one.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (int t = 0; t < 100; ++t) {
                int in = ::open((folder + "/bare" + std::to_string(t)).c_str(), O_RDONLY);
                for (long long left = piece; left > 0;) {
                    // With null offsets both files use their own positions, so each piece is
                    // appended after the one before.
                    ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
                    if (n <= 0) break;
                    left -= n;
                }
                ::close(in);
            }
            ::close(out);
        }
        // Round 0 only warms the page cache.
        if (round > 0) best = std::min(best, ct_bench::seconds_since(start));
    }
    return best;
}

double file_mib(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return double(st.st_size) / (1024.0 * 1024.0);
}

// One line of the table. For a throughput row, target is a fraction, 0.80 for 80 %; otherwise it
// is the largest allowed multiple of cp's time.
struct Row {
    const char* name;
    double tool_s, cp_s;
    bool throughput;  // target on throughput (share of cp's), else on time
    double target;
};

void print(const Row& r, double mib) {
    if (r.throughput) {
        // Both times are taken as covering the same bytes, so the throughput share is the inverse
        // ratio of the times: cp 0.36 s and tool 0.40 s give 90 %.
        const double share = r.cp_s / r.tool_s;
        std::printf("%-26s %8.0f %9.3f %9.3f %9.1f %%   >= %3.0f %% of cp   %s\n", r.name, mib,
                    r.tool_s, r.cp_s, 100 * share, 100 * r.target,
                    share >= r.target ? "ok" : "BELOW");
    } else {
        // Here smaller is better: tool 0.50 s against cp 0.20 s gives 2.50 x.
        const double times = r.tool_s / r.cp_s;
        std::printf("%-26s %8.0f %9.3f %9.3f %9.2f x    <= %3.0f x cp's time %s\n", r.name, mib,
                    r.tool_s, r.cp_s, times, r.target, times <= r.target ? "ok" : "ABOVE");
    }
}

}  // namespace

int main() {
    g_stage = ct_bench::require_stage("image_tools",
                                      {"seriessplit", "seriesjoin", "trimedge", "zshifter"});
    if (g_stage.empty()) return 1;
    std::string folder = ct_bench::temp_path("image_tools.XXXXXX");
    // mkdtemp fills in the name inside folder itself, so the paths below can be built only after
    // it.
    if (!mkdtemp(folder.data())) {
        std::perror("image_tools: mkdtemp");
        return 1;
    }
    const std::string series = folder + "/series.img", list = folder + "/series.lst",
                      joined = folder + "/joined.img", stack = folder + "/stack.img",
                      pair = folder + "/pair.img", out = folder + "/out.img",
                      copy = folder + "/copy.img";
    IMAlPrt(0);
    // The series and the pair hold 200 sections each, about 400 MiB of pixels; the stack holds
    // 100, about 200 MiB.
    if (!write_image(series, 1, 2, 100) || !write_image(stack, 100, 1, 1) ||
        !write_image(pair, 100, 2, 1)) {
        std::fprintf(stderr, "image_tools: could not write the inputs in %s\n", folder.c_str());
        return 1;
    }
    auto clean = [&] {
        // The shell is needed to expand the pattern for the pieces of the split. With -f, files
        // that do not exist are no error.
        run({"/bin/sh", "-c", "rm -f " + copy + " " + out + " " + series + "_t*"});
    };
    auto timed = [&](const std::vector<std::string>& argv) {
        bool ok = true;
        double best = 1e30;
        for (int i = 0; i < 4; ++i) {
            // The join's inputs are the pieces that clean would delete. Every other command
            // deletes them, so nothing else may be timed between the split and the join.
            if (argv[0] != tool("seriesjoin")) clean();
            std::remove(joined.c_str());
            ct_bench::Clock::time_point start = ct_bench::Clock::now();
            // run comes first in the expression, so the remaining rounds still run after a
            // failure. The failure is then reported once and the time returned all the same.
            ok = run(argv) && ok;
            if (i > 0) best = std::min(best, ct_bench::seconds_since(start));
        }
        if (!ok) std::fprintf(stderr, "image_tools: %s failed\n", argv[0].c_str());
        return best;
    };
    auto cp = [&](const std::string& from) { return timed({"/bin/cp", from, copy}); };

    std::printf("%-26s %8s %9s %9s %11s   %s\n", "case", "MiB", "tool s", "cp s", "ratio",
                "target");
    // This one cp time is the base of the four split and join rows, which all move the same
    // series.
    const double series_cp = cp(series);
    print({"split (1024^2 u16, 2W 100T)", timed({tool("seriessplit"), series, list}), series_cp,
           true, 0.80},
          file_mib(series));
    // The join reads the pieces of the last split.
    print({"join (1024^2 u16, 2W 100T)", timed({tool("seriesjoin"), joined, list}), series_cp, true,
           0.80},
          file_mib(series));
    // These rows show how near to cp a plain copy into or out of 100 files comes, for judging the
    // two rows above. The split must run before the join, which reads its files.
    print({"  floor: bare split", bare_copy(folder, series, true), series_cp, true, 0.80},
          file_mib(series));
    print({"  floor: bare join", bare_copy(folder, series, false), series_cp, true, 0.80},
          file_mib(series));
    // The stack is half the size of the series, so it needs a cp time of its own.
    const double stack_cp = cp(stack);
    print(
        {"trimedge (1024^2 x 100 Z)", timed({tool("trimedge"), stack, out}), stack_cp, true, 0.60},
        file_mib(stack));
    const double pair_cp = cp(pair);
    // Judged on time, not throughput: up to three times as long as cp is accepted.
    print({"zshifter 0:0.3 (2W 100 Z)", timed({tool("zshifter"), pair, out, "-zShift", "0:0.3"}),
           pair_cp, false, 3.0},
          file_mib(pair));

    // Removes the inputs and the pieces of the bare copies too, which clean leaves in place.
    run({"/bin/rm", "-rf", folder});
    return 0;
}
