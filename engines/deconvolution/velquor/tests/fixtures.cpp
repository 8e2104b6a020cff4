// Generated inputs for the velquor tests.
#include "fixtures.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "imwin/imfile.h"
#include "otf/otf_file.hpp"

namespace velquor_test {

namespace {
// Generates image stacks and OTF files, reads back or patches files, and runs a program as a child
// process to capture its exit status and output. The image and OTF helpers share one stream
// number, so each use has to be closed before the next opens it. A failed ASSERT returns only from
// the helper it is in, so the calling test carries on unless it checks for fatal failures.
constexpr int kStream = 9201;

// A Gaussian blob at the stack's middle over a flat background. The factor 4 makes it fall off
// twice as fast per section in z as per pixel in x or y. At the exact centre with w = 1 and t = 2
// the value is 100 + 50 + 20 + 2000 = 2170.
float default_value(const ImageSpec& s, int x, int y, int z, int w, int t) {
    double cx = s.nx / 2.0, cy = s.ny / 2.0, cz = s.nz / 2.0;
    double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + 4 * (z - cz) * (z - cz);
    return float(100 + 50 * w + 10 * t + 2000 * std::exp(-r2 / 8.0));
}
}  // namespace

void write_image(const std::string& path, const ImageSpec& s) {
    ASSERT_EQ(IMOpen(kStream, path.c_str(), "new"), 0);
    IMAlCon(kStream, 1);
    ASSERT_EQ(IMCrHdr2(kStream, s.nx, s.ny, s.nz, s.nw, s.nt, 0, s.mode), 0);
    ASSERT_EQ(IMAlWav(kStream, s.nw, s.waves.data()), 0);
    ASSERT_EQ(IMAlDel2(kStream, s.dx, s.dy, s.dz), 0);
    std::vector<float> plane(size_t(s.nx) * size_t(s.ny));
    for (int t = 0; t < s.nt; ++t)
        for (int w = 0; w < s.nw; ++w)
            for (int z = 0; z < s.nz; ++z) {
                for (int y = 0; y < s.ny; ++y)
                    for (int x = 0; x < s.nx; ++x)
                        plane[size_t(y) * s.nx + x] =
                            s.value ? s.value(x, y, z, w, t) : default_value(s, x, y, z, w, t);
                // Positioning explicitly before each write keeps the loop order independent of how
                // the file interleaves z, w and t.
                ASSERT_EQ(IMPosnZWT(kStream, z, w, t), 0);
                ASSERT_EQ(IMWrSec(kStream, plane.data()), 0);
            }
    ASSERT_EQ(IMWrHdr(kStream, "generated stack", 0, 0, 3000, 200), 0);
    ASSERT_EQ(IMClose(kStream), 0);
}

void write_otf(const std::string& path, const std::vector<float>& waves, int nkz, int nkr) {
    otf::OTFWriter writer;
    ASSERT_EQ(writer.open(kStream, path), 0);
    const float dkz = 0.2f, dkr = 0.25f;
    ASSERT_EQ(writer.set_layout(nkz, nkr, int(waves.size()), dkz, dkr, waves), 0);
    std::vector<float> section(size_t(nkz) * size_t(nkr));
    for (size_t w = 0; w < waves.size(); ++w) {
        for (int r = 0; r < nkr; ++r)
            for (int k = 0; k < nkz; ++k) {
                // With nkz = 8, k = 0..3 stay as they are and k = 4..7 become -4..-1.
                int kz = k < nkz / 2 ? k : k - nkz;  // upper half: negative kz
                double fr = r * dkr / 3.0, fz = kz * dkz / 1.2;
                section[size_t(r) * nkz + k] = float(std::exp(-fr * fr - fz * fz));
            }
        ASSERT_EQ(writer.write_section(section.data()), 0);
    }
    ASSERT_EQ(writer.finish("Gaussian test OTF"), 0);
}

// Returns whole planes in z order; a failed open gives an empty vector, and a failed read ends the
// result early.
std::vector<float> read_channel(const std::string& path, int w, int t) {
    std::vector<float> values;
    if (IMOpen(kStream, path.c_str(), "ro")) return values;
    IMAlCon(kStream, 1);
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0;
    IMRtXY(kStream, &nx, &ny);
    IMRtZWT2(kStream, &nz, &nw, &nt);
    std::vector<float> plane(size_t(nx) * size_t(ny));
    for (int z = 0; z < nz; ++z) {
        if (IMPosnZWT(kStream, z, w, t) || IMRdSec(kStream, plane.data())) break;
        values.insert(values.end(), plane.begin(), plane.end());
    }
    IMClose(kStream);
    return values;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Overwrites four bytes in place, in the host's byte order; "r+b" needs an existing file and keeps
// the rest of it.
void patch_header(const std::string& path, long offset, int32_t value) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(std::fseek(f, offset, SEEK_SET), 0);
    EXPECT_EQ(std::fwrite(&value, sizeof value, 1, f), 1u);
    EXPECT_EQ(std::fclose(f), 0);
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
    RunResult result;
    char out_name[] = "/tmp/vqoutXXXXXX", err_name[] = "/tmp/vqerrXXXXXX";
    int out = mkstemp(out_name), err = mkstemp(err_name);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        dup2(out, 1);
        dup2(err, 2);
        // Few threads per run keep parallel test runs from crowding the cores.
        setenv("OMP_NUM_THREADS", "2", 1);
        // putenv keeps the pointer instead of copying, so the strings must live until execv.
        // Coming after setenv, an entry here can override the thread count.
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> list;
        for (std::string& a : argv) list.push_back(a.data());
        list.push_back(nullptr);
        execv(list[0], list.data());
        // Reached only if execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    int status = ct_test::wait_child(pid, std::chrono::seconds(60));
    // A program that returns -1 shows up here as 255, so -1 means it did not exit normally or the
    // wait failed.
    result.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(out);
    close(err);
    result.out = file_bytes(out_name);
    result.err = file_bytes(err_name);
    unlink(out_name);
    unlink(err_name);
    return result;
}

}  // namespace velquor_test
