// Resampling through the alignment models (imageTransform) of 2048 x 2048
// float sections against OpenCV's INTER_CUBIC remap on the same maps, at one
// thread and at every core, and a whole correction run of 2048 x 2048 x
// sections x 2 channels beside it.
//
//   channel_correction [--sections N] [--no-run]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alignora/alignora.hpp"
#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imfile.h"

namespace {

// Measures how fast the alignment models resample a noise section, with OpenCV remapping the same
// section through coordinate maps computed from the same models. The section and maps travel to
// the reference process as raw files in a scratch folder, so they must be written before it is
// started. Each model is timed at one thread and at all cores. Unless switched off, a second part
// writes a two-channel stack and a parameter file, runs the Alignora program on them and times the
// whole process.
constexpr int kSize = 2048;

// The file has no header, so the reader must be told the dimensions separately. The close comes
// first in the return expression, so the file is closed even after a short write, and a failure
// while flushing the last data also counts.
bool writeRaw(const std::string& path, const std::vector<float>& values) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(values.data(), sizeof(float), values.size(), f) == values.size();
    return std::fclose(f) == 0 && ok;
}

// Expects section.raw, mapx.raw and mapy.raw to be in the folder already. The reference prints its
// seconds to cv.txt, and -1 stands for a failed command or an unreadable result.
double openCvSeconds(const std::string& dir, int threads) {
    const std::string out = dir + "/cv.txt";
    const std::string command = std::string("/usr/bin/python3 ") + CT_REMAP_REFERENCE + " " + dir +
                                "/section.raw " + dir + "/mapx.raw " + dir + "/mapy.raw " +
                                std::to_string(kSize) + " " + std::to_string(kSize) + " " +
                                std::to_string(threads) + " 3 > " + out;
    if (std::system(command.c_str()) != 0) return -1;
    std::FILE* f = std::fopen(out.c_str(), "r");
    double seconds = -1;
    if (f) {
        if (std::fscanf(f, "%lf", &seconds) != 1) seconds = -1;
        std::fclose(f);
    }
    return seconds;
}

// Maps of the model as OpenCV takes them: source column and row per pixel.
void maps(const alignora::Model& p, int affine, int polynomial, std::vector<float>& mx,
          std::vector<float>& my) {
    mx.resize(size_t(kSize) * kSize);
    my.resize(mx.size());
    alignora::Points row, out;
    for (int r = 0; r < kSize; ++r) {
        // Without this the points of earlier rows would stay in front, and the second row would
        // hand 4096 points to the model instead of 2048.
        row.clear();
        out.clear();
        for (int c = 0; c < kSize; ++c) row.push_back({double(c), double(r)});
        // The polynomial flag is tested first because that path handles both kinds and takes the
        // affine flag as an argument. The cases in main use two of the three branches: 0, 0 goes
        // to fradial and 1, 1 goes to changeHigh.
        if (polynomial)
            alignora::changeHigh(row, p.data(), out, affine);
        else if (affine)
            alignora::change(row, p.data(), out);
        else
            alignora::fradial(row, p.data(), out);
        for (int c = 0; c < kSize; ++c) {
            // The models compute in double and the maps are narrowed only on storing. Pixels are
            // stored row by row, so column 5 of row 2 lands at 2 * 2048 + 5 = 4101.
            mx[size_t(r) * kSize + c] = float(out[c].x);
            my[size_t(r) * kSize + c] = float(out[c].y);
        }
    }
}

bool writeStack(const std::string& path, int sections) {
    const int st = 7;
    if (IMOpen(st, path.c_str(), "new") != 0) return false;
    IMAlCon(st, 1);
    // From here on, ok chains the steps: the first failure skips all later ones, but the stack is
    // still closed at the end.
    bool ok = IMCrHdr2(st, kSize, kSize, sections, 2, 1, 0, 2) == 0;
    ok = ok && IMAlDel2(st, 0.1f, 0.1f, 0.2f) == 0;
    // The wavelengths 525 and 600, like the spacing above, must agree with the parameter lines
    // main writes for this stack.
    ok = ok && IMAlWav2(st, 0, 525) == 0 && IMAlWav2(st, 1, 600) == 0;
    std::mt19937 rng(3);
    std::vector<float> s(size_t(kSize) * kSize);
    for (float& v : s) v = float(rng() % 4096);
    // The same noise section is written for each z and both channels, positioned before each
    // write, so memory use does not grow with the section count.
    for (int w = 0; ok && w < 2; ++w)
        for (int z = 0; ok && z < sections; ++z)
            ok = IMPosnZWT(st, z, w, 0) == 0 && IMWrSec(st, s.data()) == 0;
    ok = ok && IMWrHdr2(st, 1) == 0;
    return IMClose(st) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    int sections = 100;
    bool wholeRun = true;
    for (int i = 1; i < argc; ++i) {
        // Values below 2, including text that atoi reads as 0, are raised to 2. A trailing
        // --sections without a value is ignored.
        if (std::strcmp(argv[i], "--sections") == 0 && i + 1 < argc)
            sections = std::max(2, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-run") == 0)
            wholeRun = false;
    }
    const std::string stage = ct_bench::require_stage("channel_correction", {"Alignora"});
    if (stage.empty()) return 1;
    std::string pattern_path = ct_bench::temp_path("ct_align_bench.XXXXXX");
    char* pattern = pattern_path.data();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and the final name is copied only afterwards.
    if (!::mkdtemp(pattern)) return 1;
    const std::string dir = pattern;

    std::mt19937 rng(1);
    std::vector<float> section(size_t(kSize) * kSize);
    for (float& v : section) v = float(rng() % 4096);
    // imageTransform is given doubles while OpenCV reads floats, but both see identical values,
    // since integers from 0 to 4095 are exact in either type.
    std::vector<double> source(section.begin(), section.end()), out(section.size());
    if (!writeRaw(dir + "/section.raw", section)) return 1;

    // Entries not assigned here keep what startModel gave them. This model is used again for the
    // correction run.
    alignora::Model similarity = alignora::startModel(kSize, kSize, 0);
    similarity[2] = 1.003, similarity[3] = 0.007, similarity[4] = 3.2, similarity[5] = -2.1;
    alignora::Model affine = alignora::startModel(kSize, kSize, 1);
    affine[2] = 1.002, affine[3] = 0.997, affine[4] = 0.0015, affine[5] = -0.001;
    affine[6] = -2.4, affine[7] = 1.7, affine[8] = 0.05, affine[12] = 1e-6, affine[19] = 2e-7;

    const int cores = int(std::thread::hardware_concurrency());
    const double voxels = double(kSize) * kSize;
    std::printf("imageTransform of one %d x %d float section against cv2.remap INTER_CUBIC\n",
                kSize, kSize);
    std::printf("%-26s %8s %11s %11s %9s %10s\n", "model", "threads", "ours (ms)", "OpenCV (ms)",
                "ratio", "Gvoxel/s");
    struct Case {
        const char* name;
        const alignora::Model* p;
        int affine, polynomial;
    } cases[] = {{"similarity", &similarity, 0, 0}, {"affine with polynomial", &affine, 1, 1}};
    for (const Case& c : cases) {
        std::vector<float> mx, my;
        maps(*c.p, c.affine, c.polynomial, mx, my);
        // The maps depend on the model only, so one write serves both thread counts.
        if (!writeRaw(dir + "/mapx.raw", mx) || !writeRaw(dir + "/mapy.raw", my)) return 1;
        for (int threads : {1, cores}) {
            alignora::transformThreads() = threads;
            const double ours = ct_bench::best_of(
                3,
                [&] {
                    alignora::imageTransform(source.data(), c.p->data(), kSize, kSize, c.affine,
                                             c.polynomial, out.data());
                },
                true);
            const double cv = openCvSeconds(dir, threads);
            // One section is 4194304 voxels, so the 0.5 Gvoxel/s anchor corresponds to about 8.4
            // ms. A missing reference shows as ratio 0.
            std::printf("%-26s %8d %11.1f %11.1f %9.2f %10.3f\n", c.name, threads, ours * 1e3,
                        cv * 1e3, cv > 0 ? cv / ours : 0.0, voxels / ours * 1e-9);
        }
    }
    std::printf(
        "ratio = OpenCV time / ours (target >= 1 at equal threads); anchor: >= 0.5 "
        "Gvoxel/s on all cores\n\n");

    if (wholeRun) {
        const std::string stack = dir + "/stack.dv", params = dir + "/params.txt",
                          corrected = dir + "/corrected.dv";
        if (!writeStack(stack, sections)) return 1;
        // Only the 600 channel carries a model, and 525 is the reference line.
        std::vector<alignora::ParameterLine> lines = {
            alignora::channelLine(600, 0, 0.05, 0.02, 2, similarity.data(), 0.1, 0.1, 0.2),
            alignora::referenceLine(525, 0, kSize, kSize, 0.1, 0.1, 0.2)};
        std::FILE* f = std::fopen(params.c_str(), "w");
        if (!f) return 1;
        std::fputs(alignora::formatAlignmentParameter(lines).c_str(), f);
        std::fclose(f);
        const std::string command = stage + "/bin/x86_64/Alignora correction " + stack + " " +
                                    params + " " + corrected + " > " + dir + "/run.log";
        const ct_bench::Clock::time_point start = ct_bench::Clock::now();
        // The measured time covers the shell, program start and file access as well as the
        // resampling. A failed run still gets its row, marked as failed.
        const int rc = std::system(command.c_str());
        const double seconds = ct_bench::seconds_since(start);
        // Both channels count, so 100 sections make 838860800 voxels, and a run of 10 s would give
        // 0.084 Gvoxel/s.
        const double all = voxels * sections * 2;
        std::printf(
            "correction of %d x %d x %d sections x 2 channels (similarity): %.2f s, "
            "%.3f Gvoxel/s over both channels%s\n",
            kSize, kSize, sections, seconds, all / seconds * 1e-9, rc == 0 ? "" : " (FAILED)");
        ::unlink(stack.c_str());
        ::unlink(corrected.c_str());
        ::unlink(params.c_str());
        ::unlink((dir + "/run.log").c_str());
    }
    // rmdir removes only an empty folder, so the files have to go first. The names carry their own
    // leading slash.
    for (const char* name : {"/section.raw", "/mapx.raw", "/mapy.raw", "/cv.txt"})
        ::unlink((dir + name).c_str());
    ::rmdir(dir.c_str());
    return 0;
}
