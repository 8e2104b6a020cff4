// volspinner's renderers and projquick in one run:
//   MaxIntensity "Good" on one thread against VolPack's shear-warp renderer
//   on the same 256^3 byte volume (classified once, untimed), in frames/s;
//   "Best" ray casting of three wavelengths with and without threads;
//   projquick's maximum of a 2048 x 2048 x 100 16-bit file against numpy's
//   max(axis=0) over a memory map of the same file, both warm;
//   VoxelGlance at a 30 degree view on 256^3 and 512 x 512 x 128 byte
//   volumes, with threads and on one thread: Best and Better Max Intensity
//   and Best Progressive against a plain one-thread ray caster with the same
//   sampling, Good Max Intensity and three wavelengths beside it, the
//   identity view against numpy's max(axis=0), and its VolPack render
//   against libvolpack called directly.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imfile.h"
#include <volpack.h>

#include "render/render.h"
#include "viewer.hpp"
#include "volspinner.hpp"

using namespace volspinner;

namespace {

// Edge of the cube used by the first two rows: 256^3 is 16,777,216 voxels of one byte. The
// VoxelGlance rows bring their own sizes.
constexpr int kN = 256;
// Also sets the turn between views, 360 / 12 = 30 degrees, so one pass covers a full turn.
constexpr int kFrames = 12;

// Fills a ball of radius 90 that is brightest at its centre and moves 10 voxels along X for each
// seed, so the wavelengths differ. At r = 50 a voxel is 150 plus noise of 0 to 31; outside the
// ball the noise is all there is.
void fill_volume(std::vector<uint8_t>& v, int seed) {
    v.resize(size_t(kN) * kN * kN);
    // Counts voxels in memory order, X fastest, then Y, then Z, the layout the renderers and the
    // numpy reshape rely on.
    size_t i = 0;
    for (int z = 0; z < kN; ++z)
        for (int y = 0; y < kN; ++y)
            for (int x = 0; x < kN; ++x, ++i) {
                const double dx = x - 128 - 10 * seed, dy = y - 120, dz = z - 130;
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                const int shell = r < 90 ? int(200 - r) : 0;
                // Multiplying in 32-bit unsigned arithmetic wraps, and the shift keeps the top
                // five bits, 0 to 31. The noise depends on the index alone, so each run renders
                // the same data.
                const unsigned h = (unsigned(i) * 2654435761u) >> 27;
                v[i] = uint8_t(std::min(255, shell + int(h)));
            }
}

// Writes the shared Settings that the renderers read. The first `waves` slots are selected and the
// rest switched off, so nothing selected by an earlier row carries over. The output size is
// computed last, after the dimensions and spacing are in place.
void setup(int quality, int method, int waves, bool threads) {
    Settings& s = settings();
    s.width = s.height = s.z_count = kN;
    s.spacing[0] = s.spacing[1] = s.spacing[2] = 1;
    s.quality = quality;
    for (int& m : s.method) m = method;
    for (int w = 0; w < kSlots; ++w) s.selected[w] = w < waves;
    s.use_threads = threads;
    s.original_size = false;
    computeOutputSize();
}

// Frames per second of `render` over kFrames views turning about Y.
template <typename F>
double frames_per_second(F&& render) {
    // The renderer takes its view from the shared matrix, not from an argument. The matrix is
    // therefore reset at the start of each pass, so that both passes time the same twelve views,
    // and then turned by one step after each frame.
    Settings& s = settings();
    float step[9], angles[3] = {15, 0, 0};
    const float turn[3] = {0, 360.0f / kFrames, 0};
    icalc_matrix_C(turn, step);
    auto run = [&] {
        icalc_matrix_C(angles, s.matrix);
        for (int f = 0; f < kFrames; ++f) {
            std::vector<Frame> frames;
            // A failed frame ends the program, since a render that gave up early would otherwise
            // count as a fast one.
            if (!render(frames)) std::exit(1);
            vMatrixMultiply3(s.matrix, step, s.matrix);
            float a[3];
            // VolPack's model is set from angles, so the turned matrix is converted back to them.
            // This runs for the other renderers too, so the compared loops carry the same small
            // overhead.
            icalc_angles_C(a, s.matrix);
            volpackSetModel(a);
        }
    };
    // best_of gives the seconds of a whole pass: 0.5 s for the 12 frames means 24 frames per
    // second.
    return kFrames / ct_bench::best_of(2, run, true);
}

// Runs a program with its standard output discarded and waits for it. Returns its exit code, 127
// when it could not be started, or -1 when it did not exit normally. execv does not search PATH,
// so argv[0] has to be a path.
int run_program(const std::vector<std::string>& argv) {
    // Empties the buffer before the fork; the child would otherwise inherit unprinted table rows
    // and write them a second time when freopen flushes its copy.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> list;
        for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
        list.push_back(nullptr);
        execv(list[0], list.data());
        // Reached when execv fails. _exit leaves without running the exit handlers or flushing the
        // buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes 100 planes of 8 MiB, 800 MiB of pixels. The size, the 16-bit type and the order of the
// planes are repeated in numpy_max's script and have to change together with it.
bool write_stack(const std::string& path) {
    const int n = 2048, nz = 100;
    if (IMOpen(1, path.c_str(), "new") != 0) return false;
    IMAlCon(1, 0);
    IMCrHdr2(1, n, n, nz, 1, 1, 0, 6);
    std::vector<uint16_t> plane(size_t(n) * n);
    for (int z = 0; z < nz; ++z) {
        // The sum is shifted first and masked afterwards, leaving 14 bits, 0 to 16383. Pixel 1 of
        // plane 0 is 2654435761 >> 20 = 2531. Pixel 0 stays 0 up to plane 25 and becomes 1 at
        // plane 26, so the maximum along Z depends on more than the first plane.
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = uint16_t((i * 2654435761u + size_t(z) * 40503u) >> 20 & 0x3fff);
        if (IMWrSec(1, plane.data()) != 0) return false;
    }
    IMWrHdr2(1, 1);
    IMClose(1);
    return true;
}

// numpy's warm best of three, in seconds (negative when it cannot run).
double numpy_max(const std::string& path) {
    // The offset skips the 1024 bytes ahead of the pixels, and axis 0 of the shape is Z. The first
    // max is untimed and brings the mapped pages in; the three after it are timed inside Python,
    // so interpreter start-up and the numpy import are left out.
    const std::string script =
        "import sys, time, numpy as np\n"
        "m = np.memmap(sys.argv[1], dtype=np.uint16, mode='r', offset=1024, "
        "shape=(100, 2048, 2048))\n"
        "m.max(axis=0)\n"
        "best = 1e30\n"
        "for _ in range(3):\n"
        "    t = time.perf_counter(); m.max(axis=0); best = min(best, time.perf_counter() - t)\n"
        "print(best)\n";
    const std::string file = path + ".py";
    if (FILE* f = std::fopen(file.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    const std::string cmd = "/usr/bin/python3 " + file + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    double seconds = -1;
    // popen starts a shell and can succeed even if Python or numpy is absent. The missing number
    // on the pipe is what shows the failure, and it becomes -1.
    if (p && std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (p) pclose(p);
    std::remove(file.c_str());
    return seconds;
}

// numpy's warm best of three for max(axis=0) of the byte volume in slot 0,
// in seconds (negative when it cannot run).
double numpy_identity(const Settings& s) {
    std::string folder_path = ct_bench::temp_path("vgbenchXXXXXX");
    // mkdtemp replaces the X's in place, so folder points into folder_path and holds the real name
    // after the call.
    char* folder = folder_path.data();
    if (!mkdtemp(folder)) return -1;
    const std::string raw = std::string(folder) + "/volume.u8", file = raw + ".py";
    if (FILE* f = std::fopen(raw.c_str(), "wb")) {
        // The voxels are written without a header, because the script reads the whole file and
        // reshapes it. The reshape fails unless the size is exactly z_count * height * width, and
        // then no time is printed and -1 is returned.
        std::fwrite(s.volume[0].data(), 1, s.volume[0].size(), f);
        std::fclose(f);
    }
    char script[512];
    std::snprintf(script, sizeof script,
                  "import sys, time, numpy as np\n"
                  "v = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(%d, %d, %d)\n"
                  "v.max(axis=0)\n"
                  "best = 1e30\n"
                  "for _ in range(3):\n"
                  "    t = time.perf_counter(); v.max(axis=0); best = min(best, "
                  "time.perf_counter() - t)\n"
                  "print(best)\n",
                  s.z_count, s.height, s.width);
    if (FILE* f = std::fopen(file.c_str(), "w")) {
        std::fputs(script, f);
        std::fclose(f);
    }
    FILE* p = popen(("/usr/bin/python3 " + file + " " + raw).c_str(), "r");
    double seconds = -1;
    if (p && std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (p) pclose(p);
    std::remove(file.c_str());
    std::remove(raw.c_str());
    // rmdir removes an empty folder only, so the script and the volume are deleted first.
    rmdir(folder);
    return seconds;
}

// VoxelGlance's state for a nx x ny x nz volume in `waves` slots, viewed at
// 30 degrees about X.
void viewer_setup(int nx, int ny, int nz, int waves, int method, bool threads) {
    // The reset comes first so that the settings made below stand. The view ends up at Best
    // quality; callers that want another quality, other threads or another angle change them after
    // this call.
    voxelglance::resetState();
    Settings& s = settings();
    s.width = s.nx = nx;
    s.height = s.ny = ny;
    s.z_count = s.nz = nz;
    s.x_start = s.y_start = s.z_start = 0;
    for (int w = 0; w < kSlots; ++w) {
        s.selected[w] = w < waves;
        // Slots past `waves` are emptied as well as deselected, so volumes of an earlier size or
        // wave count do not linger.
        s.volume[w].clear();
        if (w >= waves) continue;
        s.volume[w].resize(size_t(nx) * ny * nz);
        size_t i = 0;
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x, ++i) {
                    // Z counts double, which makes an ellipsoid half as deep as it is wide,
                    // shifted 5 voxels along X per wave. With nx = 256 it reaches r = 89.6, and at
                    // r = 64 a voxel is 200 - 25 = 175 plus the noise.
                    const double dx = x - nx / 2.0 - 5 * w, dy = y - ny / 2.0, dz = z - nz / 2.0;
                    const double r = std::sqrt(dx * dx + dy * dy + 4 * dz * dz);
                    const int shell = r < 0.35 * nx ? int(200 - r * 100 / nx) : 0;
                    const unsigned h = (unsigned(i) * 2654435761u) >> 27;
                    s.volume[w][i] = uint8_t(std::min(255, shell + int(h)));
                }
        // The spans are derived from the voxels, so they are computed again after each filling of
        // a slot.
        computeRowSpans(w);
    }
    s.spacing[0] = s.spacing[1] = s.spacing[2] = 1;
    s.quality = kBest;
    for (int& m : s.method) m = method;
    s.use_threads = threads;
    s.original_size = false;
    computeOutputSize();
    // The angles and the matrix describe the same view and must be changed together: plain_caster
    // reads the matrix, while volpack_pair passes on the angles.
    s.start_angles[0] = 30;
    s.start_angles[1] = s.start_angles[2] = 0;
    icalc_matrix_C(s.start_angles, s.matrix);
}

// A plain ray caster on one thread: one ray per output pixel along the
// view, a sample every voxel, each sample bounds-tested and blended from
// its eight neighbours (or the nearest voxel); the maximum along the ray,
// or progressive compositing of the samples at or above the threshold.
void plain_caster(const Settings& s, std::vector<float>& out, bool nearest = false,
                  bool progressive = false) {
    // S comes from computeOutputSize, which has to have run for the current volume. use_threads is
    // not looked at, so one reference time serves both the threaded and the serial rows.
    const int nx = s.width, ny = s.height, nz = s.z_count, S = s.size;
    const std::vector<uint8_t>& v = s.volume[0];
    const float* m = s.matrix;
    out.assign(size_t(S) * S, 0.0f);
    // Rotation is about the middle of the voxel grid, 127.5 for 256 voxels. With the identity
    // matrix, pixel (half, half) at k = 0 samples (127.5, 127.5, 127.5), an equal blend of eight
    // voxels.
    const float cx = 0.5f * (nx - 1), cy = 0.5f * (ny - 1), cz = 0.5f * (nz - 1);
    const int half = S / 2;
    const size_t row = size_t(nx), plane = size_t(nx) * ny;
    for (int j = 0; j < S; ++j)
        for (int i = 0; i < S; ++i) {
            const float u = float(i - half), w = float(j - half);
            float best = 0;
            int acc = 0;
            for (int k = -half; k < half; ++k) {
                const float t = float(k);
                // The matrix is read in threes: m[0..2] is the step for one pixel across, m[3..5]
                // for one pixel down, and m[6..8] for one sample along the ray.
                const float x = cx + m[0] * u + m[3] * w + m[6] * t;
                const float y = cy + m[1] * u + m[4] * w + m[7] * t;
                const float z = cz + m[2] * u + m[5] * w + m[8] * t;
                // The upper limit is nx - 1 and not nx because the blend reads the next voxel in
                // each direction: x just under 255 gives x0 = 254 and its neighbour 255, the last
                // one. Rejecting negatives also makes the int casts below round down.
                if (x < 0 || y < 0 || z < 0 || x >= nx - 1 || y >= ny - 1 || z >= nz - 1) continue;
                float value;
                if (nearest) {
                    // Adding a half before the cut picks the nearest voxel: 10.6 becomes 11.1 and
                    // then 11. The bounds test keeps the result at nx - 1 or less.
                    value = v[size_t(z + 0.5f) * plane + size_t(y + 0.5f) * row + size_t(x + 0.5f)];
                } else {
                    const int x0 = int(x), y0 = int(y), z0 = int(z);
                    const float fx = x - x0, fy = y - y0, fz = z - z0;
                    const uint8_t* p =
                        v.data() + size_t(z0) * plane + size_t(y0) * row + size_t(x0);
                    // Blends along X on four edges, then Y, then Z; the first digit of the names
                    // is the Y side and the second the Z side. With p[0] = 100, p[1] = 140 and fx
                    // = 0.25, c00 is 110.
                    const float c00 = p[0] + fx * (p[1] - p[0]);
                    const float c10 = p[row] + fx * (p[row + 1] - p[row]);
                    const float c01 = p[plane] + fx * (p[plane + 1] - p[plane]);
                    const float c11 = p[plane + row] + fx * (p[plane + row + 1] - p[plane + row]);
                    const float c0 = c00 + fy * (c10 - c00), c1 = c01 + fy * (c11 - c01);
                    value = c0 + fz * (c1 - c0);
                }
                if (!progressive) {
                    best = std::max(best, value);
                } else if (int(value) >= s.progressive_threshold) {
                    // The sample is both brightness and opacity, in 256ths, and covers what lies
                    // before it on the ray, so later samples weigh more. From 0, a sample of 200
                    // gives 40000 >> 8 = 156, and a second one (156 * 56 + 40000) >> 8 = 190.
                    const int a = int(value);
                    acc = (acc * (256 - a) + a * a) >> 8;
                }
            }
            out[size_t(j) * S + size_t(i)] = progressive ? float(acc) : best;
        }
}

// Seconds of VoxelGlance's VolPack render and of the same libvolpack calls
// made directly (contexts classified beforehand, untimed).
void volpack_pair(double& viewer_seconds, double& direct_seconds) {
    // Both sides render the view that viewer_setup left in the shared settings. The direct context
    // is built from the same volpackOptions, so an option added to the viewer's VolPack set-up has
    // to be added here for the ratio to keep its meaning.
    Settings& s = settings();
    voxelglance::Ui ui;
    voxelglance::buildVolPackContexts(ui);
    viewer_seconds = ct_bench::best_of(
        3,
        [&] {
            std::vector<Frame> frames;
            if (!voxelglance::renderProjection(frames, 1, false, s.start_angles)) std::exit(1);
        },
        true);
    const VolPackOptions& o = volpackOptions();
    const int nx = s.width, ny = s.height, nz = s.z_count, S = s.size;
    vpContext* c = vpCreateContext();
    vpSetVolumeSize(c, nx, ny, nz);
    // Four bytes per voxel in three fields: the normal in bytes 0 and 1, the scalar in byte 2, the
    // gradient in byte 3. The field numbers 0, 1 and 2 return in the classifier tables,
    // vpClassifyScalars and the shader.
    vpSetVoxelSize(c, 4, 3, 2, 2);
    vpSetVoxelField(c, 0, 2, 0, VP_NORM_MAX);
    vpSetVoxelField(c, 1, 1, 2, 255);
    vpSetVoxelField(c, 2, 1, 3, VP_GRAD_MAX);
    // Each table has one entry per possible field value, hence the + 1 on the two maxima.
    std::vector<float> density(256), gradient(VP_GRAD_MAX + 1), shade(VP_NORM_MAX + 1);
    int dx[3] = {o.density_x[0], o.density_x[1], o.density_x[2]};
    float dy[3] = {o.density_y[0], o.density_y[1], o.density_y[2]};
    // vpRamp fills the table by straight lines between the control points and uses their X values
    // as indices, so these have to be ascending and lie within the table.
    vpRamp(density.data(), sizeof(float), 3, dx, dy);
    vpSetClassifierTable(c, 0, 1, density.data(), int(density.size() * sizeof(float)));
    int gx[4] = {o.gradient_x[0], o.gradient_x[1], o.gradient_x[2], o.gradient_x[3]};
    float gy[4] = {o.gradient_y[0], o.gradient_y[1], o.gradient_y[2], o.gradient_y[3]};
    vpRamp(gradient.data(), sizeof(float), 4, gx, gy);
    vpSetClassifierTable(c, 1, 2, gradient.data(), int(gradient.size() * sizeof(float)));
    std::vector<uint8_t> vol(s.volume[0]);
    // Computes normals and gradients from the scalars and classifies them, once and ahead of the
    // timing. The arguments 1, 2, 0 are the scalar, gradient and normal fields.
    if (vpClassifyScalars(c, vol.data(), nx * ny * nz, 1, 2, 0) != VP_OK) std::exit(1);
    vpCurrentMatrix(c, VP_PROJECT);
    vpIdentityMatrix(c);
    vpWindow(c, VP_PARALLEL, -0.5 * nx / S, 0.5 * nx / S, -0.5 * ny / S, 0.5 * ny / S, -0.5, 0.5);
    vpSetLight(c, VP_LIGHT0, VP_DIRECTION, o.light_dir[0], o.light_dir[1], o.light_dir[2]);
    vpSetLight(c, VP_LIGHT0, VP_COLOR, 1, 1, 1);
    vpSetd(c, VP_MIN_VOXEL_OPACITY, 0.05);
    // Lets the renderer stop working on a pixel once it is 95 percent opaque.
    vpSetd(c, VP_MAX_RAY_OPACITY, 0.95);
    // One colour channel and one material, so no weight table is given. The shade table is still
    // blank here: vpShadeTable fills it at each render, so the vector has to live until the last
    // one.
    vpSetLookupShader(c, 1, 1, 0, shade.data(), int(shade.size() * sizeof(float)), 0, nullptr, 0);
    vpSetMaterial(c, VP_MATERIAL0, VP_AMBIENT, VP_EXTERIOR, o.ambient[0], o.ambient[1],
                  o.ambient[2]);
    vpSetMaterial(c, VP_MATERIAL0, VP_DIFFUSE, VP_EXTERIOR, o.diffuse[0], o.diffuse[1],
                  o.diffuse[2]);
    vpSetMaterial(c, VP_MATERIAL0, VP_SPECULAR, VP_EXTERIOR, o.specular[0], o.specular[1],
                  o.specular[2]);
    vpSetMaterial(c, VP_MATERIAL0, VP_SHINYNESS, VP_EXTERIOR, o.shininess, 0, 0);
    vpEnable(c, VP_LIGHT0, o.lighting);
    vpEnable(c, VP_DEPTH_CUE, o.depth_cueing);
    vpSetDepthCueing(c, o.depth_cue_start, o.depth_cue_density);
    vpCurrentMatrix(c, VP_MODEL);
    vpIdentityMatrix(c);
    // Turning about X alone matches the view because viewer_setup leaves the other two angles at
    // 0; a view with more angles would need their rotations here too.
    vpRotate(c, VP_X_AXIS, s.start_angles[0]);
    vpScale(c, 1, 1, -1);
    std::vector<uint8_t> image(size_t(S) * size_t(S));
    direct_seconds = ct_bench::best_of(
        3,
        [&] {
            // Shading is inside the timed part, so each pass pays for it, unlike the
            // classification above.
            if (vpShadeTable(c) != VP_OK) std::exit(1);
            vpSetImage(c, image.data(), S, S, S, VP_LUMINANCE);
            if (vpRenderClassifiedVolume(c) != VP_OK) std::exit(1);
            // VoxelGlance hands on float images.
            std::vector<float> copy(image.begin(), image.end());
            (void)copy;
        },
        true);
    vpDestroyContext(c);
    // Drops the viewer's contexts, so that the next volume size is not rendered from the ones
    // built for this volume.
    for (int w = 0; w < kSlots; ++w) volpackDestroy(w);
}

}  // namespace

int main(int argc, char** argv) {
    // An argument keeps only the rows whose name holds it.
    const std::string only = argc > 1 ? argv[1] : "";
    // Compares with the group names used below, not with the printed labels: "Best" selects the
    // three-wavelength row alone, and "Glance" the whole VoxelGlance group.
    auto wanted = [&](const char* name) {
        return std::string(name).find(only) != std::string::npos;
    };
    const std::string stage = ct_bench::require_stage("volume_render", {"projquick"});
    if (stage.empty()) return 1;
    Settings& s = settings();
    // These volumes serve the two rows that call setup. viewer_setup later overwrites the slots,
    // so the VoxelGlance group has to stay behind them.
    for (int w = 0; w < 3; ++w) fill_volume(s.volume[w], w);

    std::printf("%-52s %12s %12s %8s  %s\n", "row", "ours", "reference", "ratio", "target");
    if (wanted("MaxIntensity Good")) {
        setup(kGood, kMaxIntensity, 1, false);
        computeRowSpans(0);  // once per volume, as VolPack's classification
        const double good =
            frames_per_second([](std::vector<Frame>& f) { return renderForward(f); });
        setup(kGood, kVolPack, 1, false);
        // Classifies before frames_per_second starts its clock, which keeps this step out of the
        // rate.
        if (!volpackSetup(0, 1.0f)) return 1;
        const double volpack = frames_per_second(volpackRenderAll);
        volpackDestroy(0);
        // These are rates, so ours is divided by the reference and a value above 1 means faster.
        std::printf("%-52s %9.2f/s %9.2f/s %8.2f  at or ahead (S = %d)\n",
                    "MaxIntensity Good, 1 thread vs VolPack", good, volpack, good / volpack,
                    s.size);
        ct_bench::verdict("MaxIntensity Good, 1 thread, speed", good / volpack, ">=", 1,
                          "VolPack's shear-warp renderer");
    }
    if (wanted("Best")) {
        setup(kBest, kMaxIntensity, 3, false);
        const double serial =
            frames_per_second([](std::vector<Frame>& f) { return renderRays(f); });
        setup(kBest, kMaxIntensity, 3, true);
        const double threaded =
            frames_per_second([](std::vector<Frame>& f) { return renderRays(f); });
        // The second column is our own serial run, so the ratio is the gain from threads.
        std::printf("%-52s %9.2f/s %9.2f/s %8.2f  reported (serial as reference)\n",
                    "Best, 3 wavelengths, -UseThreads", threaded, serial, threaded / serial);
    }
    if (wanted("VoxelGlance")) {
        const int sizes[2][3] = {{256, 256, 256}, {512, 512, 128}};
        // Seconds of one VoxelGlance projection, best of two.
        auto ours = [] {
            // Times whatever the shared settings hold at the call; the size, method, quality,
            // threads and view have to be set before.
            return ct_bench::best_of(
                2,
                [&] {
                    std::vector<Frame> frames;
                    if (!voxelglance::renderProjection(frames)) std::exit(1);
                },
                true);
        };
        auto row = [](const char* what, const int* n, bool threads, double mine, double theirs,
                      const char* target) {
            char label[64];
            std::snprintf(label, sizeof label, "VoxelGlance %s %dx%dx%d, %s", what, n[0], n[1],
                          n[2], threads ? "threads" : "1 thread");
            // These are seconds, so the reference is divided by ours to keep larger as better: 0.5
            // s against our 0.25 s prints 2.00.
            std::printf("%-52s %10.3fs %10.3fs %8.2f  %s\n", label, mine, theirs, theirs / mine,
                        target);
        };
        for (const auto& n : sizes) {
            char label[64];
            // The plain caster's sampling for each quality and method.
            struct Case {
                const char* name;
                int quality, method;
                bool nearest, progressive;
                const char* threads_target;
                const char* serial_target;
            };
            const Case cases[] = {
                {"Best MaxInt", kBest, kMaxIntensity, false, false, "speed-up, at least 2x",
                 "speed-up, at least 1x"},
                {"Better MaxInt", kBetter, kMaxIntensity, true, false, "speed-up, reported",
                 "speed-up, reported"},
                {"Best Progressive", kBest, kProgressive, false, true, "speed-up, reported",
                 "speed-up, reported"},
            };
            for (const Case& c : cases) {
                viewer_setup(n[0], n[1], n[2], 1, c.method, false);
                // Has to follow viewer_setup, which sets the quality to Best.
                settings().quality = c.quality;
                std::vector<float> plain;
                const double reference = ct_bench::best_of(
                    2, [&] { plain_caster(settings(), plain, c.nearest, c.progressive); }, true);
                for (bool threads : {true, false}) {
                    settings().use_threads = threads;
                    const double mine = ours();
                    row(c.name, n, threads, mine, reference,
                        threads ? c.threads_target : c.serial_target);
                    // Best Max Intensity alone is held to a target, 2x with threads and 1x
                    // without; the other cases are just reported.
                    if (c.method == kMaxIntensity && c.quality == kBest)
                        ct_bench::verdict(
                            (std::string("VoxelGlance Best MaxInt ") + std::to_string(n[0]) + "x" +
                             std::to_string(n[1]) + "x" + std::to_string(n[2]) +
                             (threads ? ", threads, speed" : ", 1 thread, speed"))
                                .c_str(),
                            reference / mine, ">=", threads ? 2 : 1, "the plain ray caster");
                }
                // The rows below run once per size, after the Best Max Intensity case, whose
                // reference time they reuse.
                if (c.method != kMaxIntensity || c.quality != kBest) continue;
                // Good projects each voxel once (one thread), against the
                // same plain caster.
                settings().quality = kGood;
                // The loop above ended with threads off, which is what makes the "1 thread" label
                // true here.
                row("Good MaxInt", n, false, ours(), reference, "speed-up, reported");
                // Three wavelengths against three plain casts.
                viewer_setup(n[0], n[1], n[2], 3, kMaxIntensity, false);
                for (bool threads : {true, false}) {
                    settings().use_threads = threads;
                    // The plain caster handles slot 0 alone, so three casts are taken as three
                    // times its time: 0.4 s becomes a reference of 1.2 s.
                    row("Best MaxInt 3 waves", n, threads, ours(), 3 * reference,
                        "speed-up, reported");
                }
            }
            // The identity view: the maximum along Z, against numpy.
            viewer_setup(n[0], n[1], n[2], 1, kMaxIntensity, true);
            Settings& s = settings();
            // viewer_setup left 30 degrees here. With the angle at 0 and the matrix rebuilt from
            // it, the rays run along Z, the axis numpy reduces.
            s.start_angles[0] = 0;
            icalc_matrix_C(s.start_angles, s.matrix);
            row("identity vs numpy", n, true, ours(), numpy_identity(s), "speed-up, reported");
            viewer_setup(n[0], n[1], n[2], 1, kVolPack, false);
            double viewer = 0, direct = 0;
            volpack_pair(viewer, direct);
            std::snprintf(label, sizeof label, "VoxelGlance VolPack %dx%dx%d vs libvolpack", n[0],
                          n[1], n[2]);
            // Here our time is divided by the reference, so smaller is better: 0.22 s against 0.20
            // s gives 1.10, just at the limit.
            std::printf("%-52s %10.3fs %10.3fs %8.2f  time ratio, at most 1.1x\n", label, viewer,
                        direct, viewer / direct);
            ct_bench::verdict(label, direct > 0 ? viewer / direct : 0.0, "<=", 1.1,
                              "libvolpack direct");
        }
    }
    if (!wanted("projquick")) return 0;
    std::string folder_path = ct_bench::temp_path("vrbenchXXXXXX");
    char* folder = folder_path.data();
    if (!mkdtemp(folder)) return 1;
    const std::string in = std::string(folder) + "/stack.img",
                      out = std::string(folder) + "/max.img";
    if (!write_stack(in)) {
        std::fprintf(stderr, "volume_render: cannot write %s\n", in.c_str());
        return 1;
    }
    // The full path inside the stage folder is needed because run_program does not search PATH.
    const std::vector<std::string> command = {stage + "/bin/x86_64/projquick", in, out};
    const double ours = ct_bench::best_of(
        3,
        [&] {
            // The time covers the whole process, including start-up, reading the stack and writing
            // the result, while numpy's figure is the bare max. A failed run ends the benchmark
            // instead of being timed.
            if (run_program(command) != 0) std::exit(1);
        },
        true);
    // Taken after our runs, on the same file, and before the stack is deleted below.
    const double numpy = numpy_max(in);
    std::printf("%-52s %10.3fs %10.3fs %8.2f  within 1.5x\n",
                "projquick MaxIntensity 2048^2 x 100 vs numpy", ours, numpy,
                numpy > 0 ? ours / numpy : 0.0);
    ct_bench::verdict("projquick time", numpy > 0 ? ours / numpy : 0.0, "<=", 1.5,
                      "numpy max(axis=0)");
    // Both images are removed before rmdir, which refuses a folder that still holds files.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder);
    return 0;
}
