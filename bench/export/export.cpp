// The image export programs against their references, in one run:
// tiffsplay writing a 1024 x 1024 x 100 unsigned 16-bit Z stack as 100 TIFF
// files against tifffile.imwrite of the same planes, and reelvane making a
// QuickTime movie of 200 JPEG frames against ffmpeg run directly with the
// same arguments. Each figure is the best of five runs after an untimed
// one, so that every input comes from the page cache; the runs of a row
// alternate with those of its reference, so that both see the same load.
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
#include "framesave/framesave.h"
#include "imwin/imfile.h"

namespace {

// Runs the program quietly and waits; false when it fails.
bool run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    // The pipe has to exist before fork, so that the child's write end and the parent's read end
    // belong to the same pipe. It is made only when the caller wants the output.
    int fds[2];
    if (out && pipe(fds) != 0) return false;
    // freopen in the child flushes stdout before it reopens it, so table rows still buffered here
    // at the fork would be written a second time by the child.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (out) {
            dup2(fds[1], 1);
            close(fds[0]);
        } else {
            std::freopen("/dev/null", "w", stdout);
        }
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> list;
        // execvp takes an array of plain char pointers closed by a null one. The pointers lead
        // into the strings of argv, which the child holds in its own copy of the memory.
        for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
        list.push_back(nullptr);
        execvp(list[0], list.data());
        // Reached only when execvp fails. _exit leaves out the exit handlers and stdio flushing
        // inherited from the parent, and the nonzero status makes run return false there.
        _exit(127);
    }
    if (out) {
        // While the parent kept its own write end open, read would never report the end of the
        // data and the loop below would not finish. Reading to the end comes before waitpid,
        // because a child that fills the pipe blocks until someone empties it.
        close(fds[1]);
        char buffer[256];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, size_t(n));
        close(fds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and counts as failed, like one that exits with
    // a nonzero code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The ratio is ours over theirs, so a figure below 1 means that ours was faster. The target is
// only printed as text; nothing is compared with it here.
void row(const char* name, const char* data, double ours, const char* reference, double theirs,
         const char* target) {
    std::printf("%-10s %-34s %9.3f s  %-28s %9.3f s  %6.2fx  (target %s)\n", name, data, ours,
                reference, theirs, ours / theirs, target);
}

// Writes the same planes once as an image file and once as raw 16-bit data, then times the two
// programs on them. It returns false when the setup, a run or the parsing of the reference's
// output fails.
bool tiffRow(const std::string& stage, const std::string& folder) {
    const int n = 1024, nz = 100;
    const std::string image = folder + "/stack.img", raw = folder + "/stack.raw";
    if (IMOpen(1, image.c_str(), "new") != 0) return false;
    IMAlCon(1, 0);
    IMCrHdr2(1, n, n, nz, 1, 1, 0, 6);
    std::vector<uint16_t> plane(size_t(n) * n);
    FILE* planes = std::fopen(raw.c_str(), "wb");
    for (int z = 0; z < nz; ++z) {
        // The samples run from 100 to 4099, the minimum and maximum passed to IMAlWavMMM and
        // IMWrHdr below. Each plane starts 131 further on: sample 0 is 100 in plane 0 and 231 in
        // plane 1.
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = uint16_t((i * 7 + size_t(z) * 131) % 4000 + 100);
        IMPosnZWT(1, z, 0, 0);
        if (IMWrSec(1, plane.data()) != 0) return false;
        // The reference gets the planes as the files hold them: last row first.
        for (int y = n - 1; y >= 0; --y) std::fwrite(plane.data() + size_t(y) * n, 2, n, planes);
    }
    // Closing flushes the buffered tail of the raw file, which the reference process needs to find
    // complete.
    std::fclose(planes);
    IMAlWavMMM(1, 0, 100, 4099, 2100);
    IMWrHdr(1, "bench", 0, 100, 4099, 2100);
    IMClose(1);

    const std::string out = folder + "/tiff";
    mkdir(out.c_str(), 0755);
    const std::vector<std::string> args = {stage + "/bin/x86_64/tiffsplay", image, "-OutputDir",
                                           out};
    const std::vector<std::string> reference = {
        "/usr/bin/python3", TIFFFILE_WRITE,    raw, std::to_string(nz),
        std::to_string(n),  std::to_string(n), out};
    bool ok = run(args);
    // 1e30 stands for "not measured": a real time replaces it through std::min, and the verdict
    // below tests for it.
    double ours = 1e30, theirs = 1e30, read_and_write = 1e30;
    for (int round = 0; round < 5 && ok; ++round) {
        // run stands before ok in the conjunction, so the program is started in any case, and one
        // failure keeps ok false for good. The figure covers the whole process, start-up included.
        ours = std::min(ours, ct_bench::best_of(1, [&] { ok = run(args) && ok; }));
        std::string printed;
        // The reference is not timed from outside. Its script prints two figures, the time of the
        // writes and the time of reading plus writing, and these are taken over as they are.
        ok = run(reference, &printed) && ok;
        double writes = 1e30, both = 1e30;
        // Without two numbers the missing ones stay at 1e30, which cannot lower the minima, and ok
        // ends the loop.
        if (std::sscanf(printed.c_str(), "%lf %lf", &writes, &both) != 2) ok = false;
        theirs = std::min(theirs, writes);
        read_and_write = std::min(read_and_write, both);
    }
    row("tiffsplay", "1024^2 x 100 uint16, 100 files", ours, "tifffile.imwrite", theirs,
        "at or ahead");
    // A ratio of 0.0 is handed over when no reference time was obtained, rather than a quotient by
    // the placeholder.
    ct_bench::verdict("tiffsplay time", theirs < 1e30 ? ours / theirs : 0.0, "<=", 1,
                      "tifffile.imwrite");
    // For comparison: the reference reading the planes from a file too.
    row("", "", ours, "np.fromfile + tifffile.imwrite", read_and_write, "-");
    return ok;
}

bool movieRow(const std::string& stage, const std::string& folder) {
    const int w = 640, h = 480, count = 200;
    const std::string frames = folder + "/frames", list = folder + "/frames.txt";
    mkdir(frames.c_str(), 0755);
    // The three colour planes lie one after another, w * h floats each: sample x = 0, y = 0 of
    // plane 1 is at index 480 * 640 = 307200.
    std::vector<float> planes(size_t(w) * h * 3);
    const ScaleSpec record{0, 255, 1};
    const int map[3] = {0, 0, 0};
    FILE* names = std::fopen(list.c_str(), "w");
    for (int f = 0; f < count; ++f) {
        // The pattern shifts by 3 from frame to frame and by 40 from plane to plane, wrapping at
        // 256. The first sample of plane 2 in frame 1 is 3 + 80 = 83.
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    planes[(size_t(k) * h + y) * w + x] = float((x + y * 2 + f * 3 + k * 40) % 256);
        char name[512];
        // The zero-padded number makes the order of names the order of frames, so the glob pattern
        // given to ffmpeg yields the same sequence as the list file.
        std::snprintf(name, sizeof name, "%s/f%05d.jpg", frames.c_str(), f);
        if (!TBKJPEGSaveFile(name, planes.data(), 0, map, w, h, 1, 1, 2, 90, &record, nullptr, 0,
                             100))
            return false;
        std::fprintf(names, "%s\n", name);
    }
    // The list must be flushed to disk before the first program reads it.
    std::fclose(names);
    const std::string ours_movie = folder + "/ours.mov", direct_movie = folder + "/direct.mov";
    const std::vector<std::string> ours_args = {
        stage + "/bin/x86_64/reelvane", list, ours_movie, "-InputJPEGList", "-Size", "640x480"};
    // Both sides write the same output names in each round, so ffmpeg needs -y to replace the
    // movie of the round before without asking. The program itself is looked up in PATH by execvp.
    const std::vector<std::string> direct_args = {"ffmpeg",      "-y",        "-hide_banner",
                                                  "-loglevel",   "quiet",     "-f",
                                                  "image2",      "-vcodec",   "mjpeg",
                                                  "-framerate",  "10.00",     "-pattern_type",
                                                  "glob",        "-i",        frames + "/*.jpg",
                                                  "-vcodec",     "prores",    "-profile:v",
                                                  "1",           "-qscale:v", "5",
                                                  "-vendor",     "ap10",      "-pix_fmt",
                                                  "yuv422p10le", direct_movie};
    // The untimed run of each side. If either fails, the loop is skipped and both times stay at
    // 1e30.
    bool ok = run(ours_args) && run(direct_args);
    double ours = 1e30, direct = 1e30;
    for (int round = 0; round < 5 && ok; ++round) {
        ours = std::min(ours, ct_bench::best_of(1, [&] { ok = run(ours_args) && ok; }));
        direct = std::min(direct, ct_bench::best_of(1, [&] { ok = run(direct_args) && ok; }));
    }
    row("reelvane", "200 JPEG frames 640x480, QuickTime", ours, "ffmpeg, same arguments", direct,
        "within 1.1x");
    ct_bench::verdict("reelvane time", direct < 1e30 ? ours / direct : 0.0, "<=", 1.1,
                      "ffmpeg with the same arguments");
    return ok;
}

}  // namespace

// The value returned tells whether the programs ran, not whether a target was met: a slow but
// successful run still gives 0.
int main() {
    const std::string stage = ct_bench::find_stage();
    if (stage.empty()) {
        std::fprintf(stderr, "export: the build's stage was not found\n");
        return 1;
    }
    std::string folder_path = ct_bench::temp_path("ctexportXXXXXX");
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer. folder points into folder_path, which must stay alive and unchanged until the end.
    char* folder = folder_path.data();
    if (!mkdtemp(folder)) return 1;
    std::printf("%-10s %-34s %11s  %-28s %11s  %7s\n", "row", "data", "time", "reference", "time",
                "ratio");
    // The results are kept in two variables so that the movie row runs even when the TIFF row
    // failed.
    const bool tiff = tiffRow(stage, folder);
    const bool movie = movieRow(stage, folder);
    // Removal also follows a failed row. The raw stack alone takes 1024 * 1024 * 2 * 100 =
    // 209715200 bytes.
    run({"rm", "-rf", folder});
    if (!tiff || !movie) std::fprintf(stderr, "export: a run failed\n");
    return tiff && movie ? 0 : 1;
}
