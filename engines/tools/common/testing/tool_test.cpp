// The tools' shared test helpers.
#include "tool_test.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ct_test/file_size_limit.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "frame/status_file.hpp"
#include "imwin/imfile.h"

namespace tool_test {

namespace {

// Starts staged tools as child processes, interrupts them at chosen moments, and makes or inspects
// the image files they work on. The run helpers share start(), which forks with separate logs, and
// finish(), which waits and collects the result. The image helpers all open and close this one
// stream number, so they must not overlap: a pixel callback of write_image, for example, cannot
// call read_section. The check for kept output builds on runs passed in as functions.
constexpr int kStream = 9301;
// Numbers the log files so that repeated runs of one tool in a folder keep separate logs; start()
// raises it.
int g_runs = 0;

pid_t start(const std::string& folder, const std::string& name,
            const std::vector<std::string>& args, const std::vector<std::string>& env,
            std::string& out_path, std::string& err_path) {
    const int n = g_runs++;
    // For a name without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole
    // name.
    const std::string base = name.substr(name.rfind('/') + 1);
    out_path = folder + "/" + base + "." + std::to_string(n) + ".out";
    err_path = folder + "/" + base + "." + std::to_string(n) + ".err";
    std::vector<std::string> argv{program(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    // Empties the stdio buffers before the fork, so the child does not inherit a copy of pending
    // text.
    std::fflush(nullptr);
    // Taken before the fork, because in the child getpid() would give the child's own number.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        // The logs are opened before chdir, so a relative `folder` still resolves from the test's
        // directory. Relative tool paths and arguments resolve from `folder` instead.
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        // 126 tells a folder that could not be entered from 127, a program that could not be
        // started; both appear as Run::status. _exit keeps the child from running the test's exit
        // handlers.
        if (chdir(folder.c_str()) != 0) _exit(126);
        // putenv keeps the pointer it is given, so each entry needs a copy of its own.
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        std::vector<char*> list;
        // The pointers refer into `argv`, which must stay unchanged until execv; the list has to
        // end with a null.
        for (std::string& a : argv) list.push_back(a.data());
        list.push_back(nullptr);
        execv(list[0], list.data());
        _exit(127);
    }
    return pid;
}

Run finish(pid_t pid, const std::string& out_path, const std::string& err_path) {
    Run r;
    int status = ct_test::wait_child(pid, std::chrono::seconds(60));
    // A negative result from the wait is no wait status and must not be decoded. It leaves status
    // -1 and signal 0, while a killed child has status -1 and its signal number.
    r.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (status >= 0 && WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = ct_test::read_file(out_path);
    r.err = ct_test::read_file(err_path);
    return r;
}

}  // namespace

std::string program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : "") + "/bin/x86_64/" + name;
}

Run run(const std::string& folder, const std::string& name, const std::vector<std::string>& args,
        const std::vector<std::string>& env) {
    std::string out, err;
    pid_t pid = start(folder, name, args, env, out, err);
    return finish(pid, out, err);
}

Run cancel_at(const std::string& folder, const std::string& name,
              const std::vector<std::string>& args, const std::string& status_path,
              const std::string& hold_message, int signal_number) {
    std::string out, err;
    pid_t pid = start(folder, name, args, {"CT_TOOL_HOLD_AT=" + hold_message}, out, err);
    // The tool writes the status before it holds, so once the message is visible it is at the hold
    // or about to enter it. The file keeps at most 79 characters, so a longer hold_message would
    // never compare equal.
    bool held = ct_test::wait_until(
        [&] {
            frame::StatusReading r;
            return frame::readStatus(status_path, r) && r.message == hold_message;
        },
        std::chrono::seconds(30));
    // A missed hold is recorded without leaving the function, so the child is still signalled and
    // waited for.
    EXPECT_TRUE(held) << name << " never showed \"" << hold_message << "\"";
    kill(pid, signal_number);
    return finish(pid, out, err);
}

Run signal_at_point(const std::string& folder, const std::string& name,
                    const std::vector<std::string>& args, const std::string& point,
                    int signal_number) {
    // g_runs is read before start() raises it, so the points file carries the number of the logs:
    // tool.3.points beside tool.3.out.
    const std::string points =
        folder + "/" + name.substr(name.rfind('/') + 1) + "." + std::to_string(g_runs) + ".points";
    std::string out, err;
    pid_t pid = start(folder, name, args,
                      {"CT_ENGINE_POINTS=" + points, "CT_ENGINE_HOLD_AT=" + point}, out, err);
    // The newline makes the name match to its end: "save" is not found in a line "save2", nor in a
    // half-written one.
    const std::string line = point + "\n";
    bool held = ct_test::wait_until(
        [&] { return ct_test::read_file(points).find(line) != std::string::npos; },
        std::chrono::seconds(30));
    EXPECT_TRUE(held) << name << " never reached \"" << point << "\"";
    kill(pid, signal_number);
    return finish(pid, out, err);
}

// A failed ASSERT returns from this function only, leaving the stream open; the caller goes on
// unless it checks for the failure.
void write_image(const std::string& path, const Image& im) {
    ASSERT_EQ(IMOpen(kStream, path.c_str(), "new"), 0) << path;
    IMAlCon(kStream, 1);
    ASSERT_EQ(IMCrHdr3(kStream, im.nx, im.ny, im.nz, im.nw, im.nt, im.np, im.sequence, im.mode), 0);
    std::vector<float> waves = im.waves;
    // Only the missing entries are filled, by channel index: waves {600} with nw = 3 become 600,
    // 510, 520.
    for (int w = int(waves.size()); w < im.nw; ++w) waves.push_back(500.0f + 10.0f * w);
    IMAlWav(kStream, im.nw, waves.data());
    IMAlDel2(kStream, im.dx, im.dy, im.dz);
    if (im.ext_type) {
        ASSERT_EQ(IMCrExHdr(kStream, im.ext_type, 1), 0);
    } else {
        ASSERT_EQ(IMAlExHdrInfo(kStream, 0, 0, 0, 0), 0);
    }
    // Complex floats (mode 4) go in as stored: real and imaginary parts.
    const size_t parts = im.mode == 4 ? 2 : 1;
    std::vector<float> plane(size_t(im.nx) * size_t(im.ny) * parts, 0.0f);
    // Kept per channel and started at the opposite extremes, so the first pixel of a channel sets
    // both.
    std::vector<float> mn(size_t(im.nw), FLT_MAX), mx(size_t(im.nw), -FLT_MAX);
    std::vector<double> sum(size_t(im.nw), 0.0);
    for (int p = 0; p < im.np; ++p)
        for (int t = 0; t < im.nt; ++t)
            for (int w = 0; w < im.nw; ++w)
                for (int z = 0; z < im.nz; ++z) {
                    for (int y = 0; y < im.ny; ++y)
                        for (int x = 0; x < im.nx; ++x) {
                            float v = im.pixel ? float(im.pixel(x, y, z, w, t, p)) : 0.0f;
                            // With nx = 8 in mode 4, pixel (3, 2) has its real part at (2 * 8 + 3)
                            // * 2 = 38 and its imaginary part at 39.
                            const size_t at = (size_t(y) * size_t(im.nx) + size_t(x)) * parts;
                            plane[at] = v;
                            // Without an `imaginary` function these slots keep the zeros the plane
                            // was created with. The statistics follow the real part alone.
                            if (parts == 2 && im.imaginary)
                                plane[at + 1] = float(im.imaginary(x, y, z, w, t, p));
                            mn[size_t(w)] = std::min(mn[size_t(w)], v);
                            mx[size_t(w)] = std::max(mx[size_t(w)], v);
                            sum[size_t(w)] += v;
                        }
                    // The loops run z fastest, then w, t and p, whatever `sequence` says;
                    // positioning by indices puts each section in its place.
                    ASSERT_EQ(IMPosnZWTP(kStream, z, w, t, p), 0);
                    ASSERT_EQ(IMWrSec(kStream, plane.data()), 0);
                    if (im.ext_type && im.ext_value)
                        for (int code = 0; code <= 15; ++code)
                            IMAlExHdrValueZWTP(kStream, z, w, t, p, code,
                                               im.ext_value(code, z, w, t, p));
                }
    // Pixels of one channel, so nw is left out: 8 x 8 with nz = 2 and nt = 3 gives 384. The
    // leading double keeps the product from overflowing an int.
    const double per_wave = double(im.nx) * im.ny * im.nz * im.nt * im.np;
    for (int w = 0; w < im.nw; ++w)
        IMAlWavMMM(kStream, w, mn[size_t(w)], mx[size_t(w)], float(sum[size_t(w)] / per_wave));
    // The header's overall statistics are those of channel 0, not of all channels together.
    ASSERT_EQ(IMWrHdr(kStream, im.title.c_str(), 0, mn[0], mx[0], float(sum[0] / per_wave)), 0);
    ASSERT_EQ(IMClose(kStream), 0);
}

// Returns false with `info` untouched when the file does not open; the results of the later
// queries are not checked.
bool read_info(const std::string& path, Info& info) {
    if (IMOpen(kStream, path.c_str(), "ro") != 0) return false;
    IMRtXY(kStream, &info.nx, &info.ny);
    IMRtZWTP(kStream, &info.nz, &info.nw, &info.nt, &info.np, &info.sequence);
    IMRtMode(kStream, &info.mode);
    // At least one element, so that data() is a usable address even for a channel count of 0; the
    // resize below brings it back to nw.
    info.waves.assign(size_t(std::max(info.nw, 1)), 0.0f);
    int count = 0;
    IMRtWav(kStream, &count, info.waves.data());
    info.waves.resize(size_t(info.nw));
    info.wave_min.assign(size_t(info.nw), 0);
    info.wave_max.assign(size_t(info.nw), 0);
    info.wave_mean.assign(size_t(info.nw), 0);
    for (int w = 0; w < info.nw; ++w)
        IMRtWavMMM(kStream, w, &info.wave_min[size_t(w)], &info.wave_max[size_t(w)],
                   &info.wave_mean[size_t(w)]);
    int titles = 0;
    IMRtNumLab(kStream, &titles);
    // Each title takes a fixed 80 characters and need not end with a null when full, which is why
    // strnlen bounds the length below.
    std::vector<char> text(size_t(std::max(titles, 1)) * 80, 0);
    IMRtLab(kStream, text.data(), &titles);
    info.titles.clear();
    for (int i = 0; i < titles; ++i)
        info.titles.emplace_back(text.data() + 80 * i, strnlen(text.data() + 80 * i, 80));
    float dx = 0, dy = 0;
    IMRtDel2(kStream, &dx, &dy, &info.dz);
    IMClose(kStream);
    return true;
}

// Changes a single pixel by reading its whole section and writing it back, always at time 0 and
// the first p. The header statistics are not recomputed here, so they still describe the old
// value.
void store_int16(const std::string& path, int x, int y, int z, int w, int16_t value) {
    ASSERT_EQ(IMOpen(kStream, path.c_str(), "old"), 0) << path;
    // Conversion is switched off so that the section travels as raw 16-bit values and -32768 is
    // not clamped. The buffer has two bytes per pixel, so the file must be of a 16-bit mode.
    IMAlCon(kStream, 0);
    int nx = 0, ny = 0;
    IMRtXY(kStream, &nx, &ny);
    std::vector<int16_t> plane(size_t(nx) * size_t(ny));
    ASSERT_EQ(IMPosnZWTP(kStream, z, w, 0, 0), 0);
    ASSERT_EQ(IMRdSec(kStream, plane.data()), 0);
    plane[size_t(y) * size_t(nx) + size_t(x)] = value;
    // Positioned again so that the write does not depend on where the read left the stream.
    ASSERT_EQ(IMPosnZWTP(kStream, z, w, 0, 0), 0);
    ASSERT_EQ(IMWrSec(kStream, plane.data()), 0);
    ASSERT_EQ(IMClose(kStream), 0);
}

std::vector<float> read_section(const std::string& path, int z, int w, int t, int p) {
    std::vector<float> plane;
    if (IMOpen(kStream, path.c_str(), "ro") != 0) return plane;
    IMAlCon(kStream, 1);
    int nx = 0, ny = 0;
    IMRtXY(kStream, &nx, &ny);
    plane.resize(size_t(nx) * size_t(ny));
    // The read is tried only after positioning succeeds; either failure gives an empty vector, the
    // same as a file that does not open.
    if (IMPosnZWTP(kStream, z, w, t, p) != 0 || IMRdSec(kStream, plane.data()) != 0) plane.clear();
    IMClose(kStream);
    return plane;
}

double ext_value(const std::string& path, int code, int z, int w, int t, int p) {
    if (IMOpen(kStream, path.c_str(), "ro") != 0) return NAN;
    double value = NAN;
    // Reset on failure, in case the call stored something first. NaN differs even from itself, so
    // callers have to test with isnan.
    if (IMRtExHdrValueZWTP(kStream, z, w, t, p, code, &value) != 0) value = NAN;
    IMClose(kStream);
    return value;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as existing even if its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

namespace {

// Names beside `output` that start with "." + its name + ".".
std::vector<std::string> temporaries_of(const std::string& output) {
    // `output` needs a slash: "/w/a.dat" gives the folder "/w" and the prefix ".a.dat.".
    const size_t slash = output.rfind('/');
    const std::string folder = output.substr(0, slash);
    const std::string prefix = "." + output.substr(slash + 1) + ".";
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which looks the same as having no
    // temporaries.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

// Cases run in the given order, and nothing here removes the temporaries of a killed one. A later
// case that is not killed must therefore end with those gone too, and so must the final complete
// run.
void expect_earlier_output_kept(const std::string& output, const std::vector<UnfinishedRun>& cases,
                                const std::function<Run()>& complete) {
    const std::string earlier = "the earlier result";
    for (const UnfinishedRun& c : cases) {
        // Written anew for each case, so that one failing case does not spoil the next comparison.
        ct_test::write_file(output, earlier);
        Run r = c.run();
        if (c.killed)
            EXPECT_EQ(r.signal, SIGKILL) << c.what;
        else
            EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        // Compared inside EXPECT_TRUE so that a failure does not print the contents of a whole
        // output file.
        EXPECT_TRUE(ct_test::read_file(output) == earlier) << c.what;
        if (c.killed)
            EXPECT_FALSE(temporaries_of(output).empty()) << c.what;
        else
            EXPECT_EQ(temporaries_of(output), std::vector<std::string>{}) << c.what;
    }
    Run r = complete();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(ct_test::read_file(output) == earlier);
    EXPECT_EQ(temporaries_of(output), std::vector<std::string>{});
}

Run with_file_size_limit(size_t bytes, const std::function<Run()>& run) {
    // The limit object lives until the result of `run` has been made, so the tool has to be
    // started and finished inside that call.
    ct_test::FileSizeLimit limit(bytes);
    EXPECT_TRUE(limit.active());
    return run();
}

}  // namespace tool_test
