// VoxelGlance's renderers in process on small volumes: reduced sampling,
// the Additive count, thresholds, view-size output, RGB/Opacity statistics,
// threads, and loading with a Z subset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include <volpack.h>

#include "render/render.h"
#include "tool_test.hpp"
#include "viewer.hpp"
#include "volpack_dialog.hpp"

namespace {

using namespace voxelglance;
using volspinner::Frame;
using volspinner::Settings;

// A fresh state with byte volumes of nx x ny x nz for `slots`, filled by f.
template <typename F>
Settings& setVolume(int nx, int ny, int nz, std::vector<int> slots, F f) {
    // The state is reset before anything is set, so methods, quality and thresholds chosen before
    // this call do not carry over; callers set theirs afterwards through the returned reference.
    resetState();
    Settings& s = render();
    s.width = s.nx = nx;
    s.height = s.ny = ny;
    s.z_count = s.nz = nz;
    s.x_start = s.y_start = s.z_start = 0;
    for (bool& b : s.selected) b = false;
    for (int slot : slots) {
        s.selected[slot] = true;
        // Voxels are stored with x running fastest, then y, then z. In a 12 x 12 x 8 volume the
        // voxel (1, 2, 3) lands at (3 * 12 + 2) * 12 + 1 = 457. The cast to size_t comes first, so
        // the product is not formed in int.
        s.volume[slot].resize(size_t(nx) * ny * nz);
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    s.volume[slot][(size_t(z) * ny + y) * nx + x] = uint8_t(f(x, y, z, slot));
        // Runs only once the slot's voxels are in place.
        volspinner::computeRowSpans(slot);
    }
    s.spacing[0] = s.spacing[1] = s.spacing[2] = 1;
    // Volume dimensions and spacing are filled in above, before the output size is worked out. The
    // tests read the resulting s.size as the side S of the square image.
    volspinner::computeOutputSize();
    // The matrix is derived from start_angles once, here. A test that wants another view has to
    // compute it again, with setAngles or its own icalc_matrix_C call.
    icalc_matrix_C(s.start_angles, s.matrix);
    return s;
}

// A repeatable texture that depends on position and on w; the unsigned products wrap, so the same
// arguments give the same value. The hash part is 0 to 199, and 55 is added where x + y + z is a
// multiple of 7, the origin included. The result is therefore 0 to 254, which fits a byte and
// never reaches 255.
int hashValue(int x, int y, int z, int w) {
    unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u ^
                 unsigned(w + 1) * 2654435761u;
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    return int((h >> 24) % 200) + ((x + y + z) % 7 == 0 ? 55 : 0);
}

// Changes only the matrix and leaves start_angles as it was. The VolPack tests pass start_angles
// to the renderer, so they write that array instead of calling this.
void setAngles(float ax, float ay, float az) {
    Settings& s = render();
    const float a[3] = {ax, ay, az};
    icalc_matrix_C(a, s.matrix);
}

// A failed render is recorded as a test failure but does not stop the caller, which goes on with
// whatever frames holds. step is the distance between computed pixels in x and y.
std::vector<Frame> renderNow(int step = 1, bool fast = false) {
    std::vector<Frame> frames;
    EXPECT_TRUE(renderProjection(frames, step, fast));
    return frames;
}

// Renders one view twice, with steps of 1 and 4, and predicts the coarse image from the full one.
// Both renders pass fast = true, so they take the same kind of sample and differ only in the step.
TEST(VoxelGlanceRender, ReducedSamplingKeepsRaysAndFillsLinearly) {
    for (int quality : {volspinner::kBest, volspinner::kBetter}) {
        Settings& s = setVolume(30, 26, 20, {0}, hashValue);
        s.quality = quality;
        setAngles(25, -15, 10);
        const std::vector<Frame> full = renderNow(1, true);  // nearest samples
        const std::vector<Frame> coarse = renderNow(4, true);
        const int W = s.size, H = s.size;
        const std::vector<float>& a = full[0].image;
        const std::vector<float>& b = coarse[0].image;
        ASSERT_EQ(a.size(), b.size());
        auto at = [&](const std::vector<float>& im, int x, int y) {
            return im[size_t(y) * size_t(W) + size_t(x)];
        };
        // Computed columns and rows start at 1, inside the border, and go up by 4 without passing
        // W - 2. For a width of 40 the last is 1 + 37 / 4 * 4 = 37, which leaves column 38 to be
        // filled and column 39 as border.
        const int last_x = 1 + (W - 3) / 4 * 4, last_y = 1 + (H - 3) / 4 * 4;
        for (int y = 1; y <= last_y; y += 4)
            for (int x = 1; x <= last_x; x += 4)
                ASSERT_EQ(at(b, x, y), at(a, x, y)) << x << "," << y;
        // Between computed pixels of a computed row, and between rows.
        for (int y = 1; y <= last_y; y += 4)
            for (int x = 1; x < last_x; ++x) {
                // x0 is the computed column at or left of x. For x = 7 it is 5, so k = 2, w = 0.5
                // and the pixel is the mean of columns 5 and 9. Because x stays below last_x, x0 +
                // 4 is a computed column too.
                const int x0 = 1 + (x - 1) / 4 * 4, k = x - x0;
                const float w = float(k) / 4.0f;
                EXPECT_FLOAT_EQ(at(b, x, y), at(a, x0, y) * (1 - w) + at(a, x0 + 4, y) * w);
            }
        // Rows are filled from the coarse image itself, not from the full one, since its computed
        // rows already hold the values filled in between columns. Comparing against b therefore
        // tests the second pass on top of the first.
        for (int y = 2; y < last_y; ++y) {
            const int y0 = 1 + (y - 1) / 4 * 4, k = y - y0;
            // Computed rows were compared above; only the three rows between two of them are left.
            if (k == 0) continue;
            const float w = float(k) / 4.0f;
            // A step of 3 against a spacing of 4 still visits computed columns and all three kinds
            // of column between them.
            for (int x = 1; x <= W - 2; x += 3)
                EXPECT_FLOAT_EQ(at(b, x, y), at(b, x, y0) * (1 - w) + at(b, x, y0 + 4) * w);
        }
        // Beyond the last computed column and row: the last computed value,
        // the border untouched.
        for (int x = last_x + 1; x <= W - 2; ++x) EXPECT_EQ(at(b, x, 1), at(b, last_x, 1));
        // Column 7 lies between the computed columns 5 and 9, so this also shows that filled
        // pixels are carried down, not just computed ones.
        for (int y = last_y + 1; y <= H - 2; ++y) EXPECT_EQ(at(b, 7, y), at(b, 7, last_y));
        for (int x = 0; x < W; ++x) EXPECT_EQ(at(b, x, H - 1), 0.0f);
        for (int y = 0; y < H; ++y) EXPECT_EQ(at(b, W - 1, y), 0.0f);
    }
}

TEST(VoxelGlanceRender, EdgeCases) {
    // A column with one voxel of 200 at the identity view: Good averages the
    // voxels of the pixel from a count of 0; Best averages the samples.
    {
        Settings& s = setVolume(16, 16, 8, {0}, [](int x, int y, int z, int) {
            return x == 8 && y == 8 && z == 3 ? 200 : 0;
        });
        // The method is set for all slots, although only slot 0 holds a volume here.
        for (int& m : s.method) m = volspinner::kAdditive;
        s.quality = volspinner::kGood;
        std::vector<Frame> good = renderNow();
        float peak = 0;
        for (float v : good[0].image) peak = std::max(peak, v);
        // The ray through the voxel meets 8 planes and the seven zero voxels count as well, so the
        // average is 200 / 8 = 25. The peak is taken over the whole image, so the test need not
        // know which pixel the voxel falls on.
        EXPECT_FLOAT_EQ(peak, 200.0f / 8.0f);
        s.quality = volspinner::kBest;
        std::vector<Frame> best = renderNow();
        peak = 0;
        for (float v : best[0].image) peak = std::max(peak, v);
        // Six valid samples along Z (the last plane has no +1 neighbour).
        EXPECT_FLOAT_EQ(peak, 200.0f / 6.0f);
    }
    // Progressive thresholds: 255 keeps only samples of 255; 0 composites
    // every sample.
    {
        Settings& s =
            setVolume(12, 12, 8, {0}, [](int x, int, int, int) { return x < 6 ? 254 : 255; });
        for (int& m : s.method) m = volspinner::kProgressive;
        s.quality = volspinner::kBetter;
        // Half the volume sits one level below this threshold and half exactly on it, so the two
        // halves show that the limit itself is kept and 254 is not.
        s.progressive_threshold = 255;
        std::vector<Frame> f = renderNow();
        const int S = s.size, c = S / 2;
        const float* im = f[0].image.data();
        // Ray columns px sample voxel px - S/2 + 6 - 1.
        auto expect = [](int v, int n) {
            // The integer compositing step, repeated n times from 0, with the shift dropping the
            // fraction each time. For v = 255 the first step gives 65025 >> 8 = 254 and later
            // steps stay there. For v = 254 the steps give 252, 253 and then 253 again, so neither
            // reaches its own v.
            int a = 0;
            for (int i = 0; i < n; ++i) a = (a * (256 - v) + v * v) >> 8;
            return float(a);
        };
        EXPECT_EQ(im[size_t(c) * S + size_t(c - 3)], 0.0f);  // voxel column 2: 254
        // Pixel c + 3 sees voxel column 3 + 6 - 1 = 8, in the half that holds 255. The count is 6
        // because Better, like Best above, has six valid samples in 8 planes.
        EXPECT_EQ(im[size_t(c) * S + size_t(c + 3)], expect(255, 6));
        s.progressive_threshold = 0;
        f = renderNow();
        // The assignment to f replaces the frames, so the pointer into the earlier image must be
        // taken again before it is read.
        im = f[0].image.data();
        EXPECT_EQ(im[size_t(c) * S + size_t(c - 3)], expect(254, 6));
    }
    // A 100 x 60 view gives 100 x 60 projections in both engines.
    for (int quality : {volspinner::kGood, volspinner::kBest}) {
        Settings& s = setVolume(100, 60, 6, {0}, hashValue);
        s.original_size = true;
        s.quality = quality;
        setAngles(10, 20, 0);
        EXPECT_EQ(renderNow()[0].image.size(), 6000u) << quality;
    }
    // RGB/Opacity from slots 0..2 with slot 3 as opacity: a constant
    // projection reports 0 and 255.
    for (int quality : {volspinner::kGood, volspinner::kBest}) {
        // Four slots are selected but three frames come back: slot 3 only supplies opacity and
        // gets no image of its own. With all voxels at 0 the projection is flat, and the range
        // reported is 0 to 255 instead of 0 to 0.
        Settings& s = setVolume(10, 10, 6, {0, 1, 2, 3}, [](int, int, int, int) { return 0; });
        for (int& m : s.method) m = volspinner::kRGBOpacity;
        s.quality = quality;
        std::vector<Frame> f = renderNow();
        ASSERT_EQ(f.size(), 3u);
        for (const Frame& fr : f) {
            EXPECT_EQ(fr.min, 0.0f);
            EXPECT_EQ(fr.max, 255.0f);
        }
        // With opacity 255 the colours come from slots 0, 1, 2.
        s = setVolume(10, 10, 6, {0, 1, 2, 3},
                      [](int, int, int, int w) { return w == 3 ? 255 : 40 * (w + 1); });
        // setVolume has reset the state, so the method and the quality have to be chosen again for
        // the second volume.
        for (int& m : s.method) m = volspinner::kRGBOpacity;
        s.quality = quality;
        f = renderNow();
        // Slots 0, 1 and 2 hold 40, 80 and 120. Each maximum may fall short by less than 2 levels
        // but may not exceed the voxel value, so for slot 0 it must be above 38 and at most 40.
        // Swapped colour channels would fail this.
        for (int c = 0; c < 3; ++c) EXPECT_GT(f[size_t(c)].max, 40.0f * (c + 1) - 2) << c;
        for (int c = 0; c < 3; ++c) EXPECT_LE(f[size_t(c)].max, 40.0f * (c + 1)) << c;
    }
}

// Renders the same view serially, threaded and with fixed worker counts, and compares the float
// images exactly. A tolerance would hide a pixel that depends on how the rows were shared out.
TEST(VoxelGlanceRender, ThreadsGiveTheSameBytes) {
    for (const std::vector<int>& slots : {std::vector<int>{1}, std::vector<int>{0, 2, 4}})
        for (int quality : {volspinner::kBest, volspinner::kBetter}) {
            Settings& s = setVolume(28, 22, 18, slots, hashValue);
            s.quality = quality;
            // Slots 2 and 4 get methods of their own, so the second slot set mixes methods within
            // one render. With slot 1 alone these two lines concern slots that are not selected.
            s.method[2] = volspinner::kProgressive;
            s.method[4] = volspinner::kAdditive;
            setAngles(33, 12, -7);
            s.use_threads = false;
            // A step of 2 brings the filling between computed pixels into the comparison as well
            // as the rays.
            const std::vector<Frame> serial = renderNow(2);
            s.use_threads = true;
            const std::vector<Frame> threaded = renderNow(2);
            ASSERT_EQ(serial.size(), slots.size());
            for (size_t k = 0; k < serial.size(); ++k)
                EXPECT_EQ(serial[k].image, threaded[k].image) << k;
            // Rows split over workers whatever the machine's processors,
            // in shares that do not divide the rows.
            for (int workers : {7, 40}) {
                // renderRays is called directly because use_threads only switches threading on or
                // off, while o.workers fixes the count. xy_step must equal the step of the serial
                // render, or the images would differ for another reason.
                volspinner::RenderOptions o;
                o.xy_step = 2;
                o.workers = workers;
                std::vector<Frame> split;
                ASSERT_TRUE(volspinner::renderRays(split, o));
                ASSERT_EQ(split.size(), serial.size());
                for (size_t k = 0; k < serial.size(); ++k)
                    EXPECT_EQ(serial[k].image, split[k].image) << k << ", " << workers;
            }
        }
}

TEST(VoxelGlanceRender, ZSubsetLoadsZerosElsewhere) {
    ct_test::WorkDir dir{"vgload", false, false};
    tool_test::Image im;
    im.nx = 12;
    im.ny = 10;
    im.nz = 8;
    im.nw = 2;
    im.mode = 6;
    // The largest value is 100 + 11 + 9 + 70 + 1 = 191, so the formula stays within a byte and no
    // voxel in the file is 0. A zero in the loaded volume can then only come from the Z subset.
    im.pixel = [](int x, int y, int z, int w, int, int) { return 100.0 + x + y + 10 * z + w; };
    const std::string path = dir.file("in.img");
    tool_test::write_image(path, im);
    for (int method : {volspinner::kMaxIntensity, volspinner::kVolPack}) {
        resetState();
        Settings& s = render();
        s.input = path;
        for (int& m : s.method) m = method;
        Ui ui;
        ASSERT_TRUE(openInput(ui));
        // The scaling is fixed after openInput and before loadVolume, so that file values 0 to 255
        // load as the same bytes and can be compared directly.
        for (int w = 0; w < 2; ++w) s.scale[w] = {0, 255, 1};
        // The bounds are zero-based and inclusive. Only wavelength 1 is restricted; wavelength 0
        // keeps its full range and serves as the control below.
        viewer().zsub_start[1] = 2;  // sections 3 to 5
        viewer().zsub_end[1] = 4;
        ASSERT_TRUE(loadVolume(ui, 0));
        const size_t plane = 12 * 10;
        // The subset does not shrink the volume: all 8 planes are allocated and a voxel keeps its
        // index.
        ASSERT_EQ(s.volume[1].size(), plane * 8);
        for (int z = 0; z < 8; ++z) {
            const bool inside = z >= 2 && z <= 4;
            // Every seventh voxel is enough. As 7 and the width 12 share no factor, the samples
            // run through all columns: i = 14, for example, is x = 2, y = 1, and in plane 3 of
            // wavelength 1 it must hold 101 + 2 + 1 + 30 = 134.
            for (size_t i = 0; i < plane; i += 7) {
                const int x = int(i % 12), y = int(i / 12);
                EXPECT_EQ(int(s.volume[1][size_t(z) * plane + i]),
                          inside ? 101 + x + y + 10 * z : 0)
                    << "z " << z;
                EXPECT_EQ(int(s.volume[0][size_t(z) * plane + i]), 100 + x + y + 10 * z);
            }
        }
        closeInput();
    }
}

// A Ui that interrupts after a number of written projections.
struct InterruptAfter : Ui {
    // Counts down the calls to interrupted(), whoever makes them. Loading polls as well as
    // projecting, so n has to include the loading checks, and a change in how often loading polls
    // changes the numbers the tests need.
    int left;
    std::vector<std::string> messages;
    explicit InterruptAfter(int n) : left(n) {}
    void message(const std::string& text) override { messages.push_back(text); }
    // True on the n-th call only. The count then goes below 0 and later calls return false, so the
    // caller has to act on the first true.
    bool interrupted() override { return --left == 0; }
};

// Stops a series of 6 projections over 2 time points after the third projection of the first one.
// The output must remain a readable file whose header describes only what was written.
TEST(VoxelGlanceSeries, InterruptKeepsTheProjectionsWritten) {
    ct_test::WorkDir dir{"vgint", false, false};
    tool_test::Image im;
    im.nx = 20;
    im.ny = 16;
    im.nz = 10;
    im.nt = 2;
    im.mode = 0;
    // Adding t to the channel of the hash gives each time point different voxels.
    im.pixel = [](int x, int y, int z, int w, int t, int) { return hashValue(x, y, z, w + t); };
    const std::string in = dir.file("in.img"), out = dir.file("out.img");
    tool_test::write_image(in, im);
    resetState();
    Settings& s = render();
    s.input = in;
    s.output = out;
    s.frames = 6;
    // The 13th call returns true and three projections are in the file, so the check for
    // projection 3 comes after it has been written.
    InterruptAfter ui(10 + 3);  // ten loading checks, then three projections
    ASSERT_TRUE(openInput(ui));
    s.scale[0] = {0, 255, 1};
    // An interrupted series that has projections to keep still returns 0.
    EXPECT_EQ(runSeries(ui), 0);
    closeInput();
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(out, info));
    // The header's counts must drop from the 6 projections and 2 time points asked for to the 3
    // and 1 present.
    EXPECT_EQ(info.nz, 3);
    EXPECT_EQ(info.nt, 1);
    // The expected mean is built from the file itself. The sections are equal in size, so the mean
    // of their means is the mean over all pixels written.
    double sum = 0;
    for (int z = 0; z < 3; ++z) {
        const std::vector<float> sec = tool_test::read_section(out, z, 0, 0);
        double m = 0;
        for (float v : sec) m += v;
        sum += m / double(sec.size());
    }
    ASSERT_EQ(info.wave_mean.size(), 1u);
    EXPECT_NEAR(info.wave_mean[0], sum / 3, 1e-3);
}

// Here whole time points already exist when the stop comes, so the unfinished third one is left
// out entirely. That differs from the test above, where a partial first time point is kept because
// there is nothing else.
TEST(VoxelGlanceSeries, InterruptInALaterTimePointKeepsTheCompleteOnes) {
    ct_test::WorkDir dir{"vgint2", false, false};
    tool_test::Image im;
    im.nx = 20;
    im.ny = 16;
    im.nz = 10;
    im.nt = 3;
    im.mode = 0;
    im.pixel = [](int x, int y, int z, int w, int t, int) { return hashValue(x, y, z, w + t); };
    const std::string in = dir.file("in.img"), out = dir.file("out.img");
    tool_test::write_image(in, im);
    // Each time point takes ten loading checks and four projections; the
    // third is interrupted in its projections or while it loads.
    for (int calls : {2 * (10 + 4) + 10 + 2, 2 * (10 + 4) + 5}) {
        resetState();
        Settings& s = render();
        s.input = in;
        s.output = out;
        s.frames = 4;
        InterruptAfter ui(calls);
        ASSERT_TRUE(openInput(ui));
        s.scale[0] = {0, 255, 1};
        EXPECT_EQ(runSeries(ui), 0) << calls;
        // The streamed front() is evaluated only when the check fails, and then the list has at
        // least one message.
        EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();
        closeInput();
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(out, info));
        EXPECT_EQ(info.nz, 4);
        EXPECT_EQ(info.nt, 2);
        double sum = 0;
        for (int t = 0; t < 2; ++t)
            for (int z = 0; z < 4; ++z) {
                const std::vector<float> sec = tool_test::read_section(out, z, 0, t);
                double m = 0;
                for (float v : sec) m += v;
                sum += m / double(sec.size());
            }
        ASSERT_EQ(info.wave_mean.size(), 1u);
        // Two time points of 4 projections make 8 sections. If the header's mean had taken in
        // projections of the dropped time point, it would be off.
        EXPECT_NEAR(info.wave_mean[0], sum / 8, 1e-3) << calls;
    }
}

}  // namespace

namespace {

// A solid sphere of radius 10 and value 200 in a 32^3 volume.
Settings& sphere() {
    // The centre is voxel 16 in all three axes and the edge is inclusive: (26, 16, 16) is at
    // distance 10 and holds 200, while (27, 16, 16) holds 0.
    return setVolume(32, 32, 32, {0}, [](int x, int y, int z, int) {
        const double r =
            std::sqrt((x - 16.0) * (x - 16.0) + (y - 16.0) * (y - 16.0) + (z - 16.0) * (z - 16.0));
        return r <= 10.0 ? 200 : 0;
    });
}

// The same image rendered by calling libvolpack directly, in the order the
// viewer documents: context, classification, window, model, light, view,
// shading, render.
std::vector<uint8_t> directVolPack(const Settings& s, const float angles[3], int slot = 0) {
    // The options are read when the function is called, so a comparison is only meaningful while
    // they are the ones the viewer rendered with. The result is the full S x S image of bytes,
    // uncropped.
    const volspinner::VolPackOptions& o = volspinner::volpackOptions();
    const int nx = s.width, ny = s.height, nz = s.z_count, S = s.size;
    vpContext* c = vpCreateContext();
    vpSetVolumeSize(c, nx, ny, nz);
    // A voxel takes 4 bytes in three fields: the normal in 2 bytes at offset 0, the scalar in 1
    // byte at offset 2 and the gradient in 1 byte at offset 3. The field numbers 0, 1 and 2 set
    // here are the ones the classifier, vpClassifyScalars and the shader refer to below.
    vpSetVoxelSize(c, 4, 3, 2, 2);
    vpSetVoxelField(c, 0, 2, 0, VP_NORM_MAX);
    vpSetVoxelField(c, 1, 1, 2, 255);
    vpSetVoxelField(c, 2, 1, 3, VP_GRAD_MAX);
    // Each table has one entry for every value of its field, hence the maximum plus 1. libvolpack
    // keeps pointers to these tables, so the vectors must live until the image is rendered.
    std::vector<float> density(256), gradient(VP_GRAD_MAX + 1), shade(VP_NORM_MAX + 1);
    int dx[3] = {o.density_x[0], o.density_x[1], o.density_x[2]};
    float dy[3] = {o.density_y[0], o.density_y[1], o.density_y[2]};
    // vpRamp fills the table linearly between nodes and indexes it by the node's x, so the last
    // node must not exceed the last entry: 255 here, VP_GRAD_MAX for the gradient.
    vpRamp(density.data(), sizeof(float), 3, dx, dy);
    vpSetClassifierTable(c, 0, 1, density.data(), int(density.size() * sizeof(float)));
    int gx[4] = {o.gradient_x[0], o.gradient_x[1], o.gradient_x[2], o.gradient_x[3]};
    float gy[4] = {o.gradient_y[0], o.gradient_y[1], o.gradient_y[2], o.gradient_y[3]};
    vpRamp(gradient.data(), sizeof(float), 4, gx, gy);
    vpSetClassifierTable(c, 1, 2, gradient.data(), int(gradient.size() * sizeof(float)));
    // A copy, because s is const and vpClassifyScalars takes a pointer to non-const data.
    std::vector<uint8_t> vol(s.volume[size_t(slot)]);
    EXPECT_EQ(vpClassifyScalars(c, vol.data(), nx * ny * nz, 1, 2, 0), VP_OK);
    vpCurrentMatrix(c, VP_MODEL);
    vpIdentityMatrix(c);
    // h and l end up equal, both being the longer of nx and ny divided by S. For 40 x 24 and an S
    // of 50, h = 40 / 24 * 24 / 50 = 0.8 and l = 40 / 50 = 0.8, so the window runs from -0.625 to
    // 0.625 both ways. Pixels stay square and the volume keeps its scale whatever S is.
    double h = 1, l = 1;
    if (ny < nx)
        h = double(nx) / ny;
    else
        l = double(ny) / nx;
    if (nx != S || ny != S) {
        h = h * ny / S;
        l = l * nx / S;
    }
    vpCurrentMatrix(c, VP_PROJECT);
    vpIdentityMatrix(c);
    vpWindow(c, VP_PARALLEL, -0.5 / l, 0.5 / l, -0.5 / h, 0.5 / h, -0.5, 0.5);
    // Z is stretched by its spacing relative to Y and mirrored by the minus sign; with equal
    // spacings the factor is -1.
    const double zscale = -(s.spacing[2] / s.spacing[1]);
    vpCurrentMatrix(c, VP_MODEL);
    vpIdentityMatrix(c);
    vpScale(c, 1, 1, zscale);
    // A light direction is transformed by the model matrix in force when it is set. That matrix
    // holds only the Z scale here, so the light stays fixed to the viewer and does not turn with
    // the volume. Setting it after the rotations would change the shading.
    vpSetLight(c, VP_LIGHT0, VP_DIRECTION, o.light_dir[0], o.light_dir[1], o.light_dir[2]);
    vpSetLight(c, VP_LIGHT0, VP_COLOR, 1, 1, 1);
    vpRotate(c, VP_X_AXIS, angles[0]);
    vpRotate(c, VP_Y_AXIS, angles[1]);
    vpRotate(c, VP_Z_AXIS, -angles[2]);
    vpSetd(c, VP_MIN_VOXEL_OPACITY, 0.05);
    vpSetd(c, VP_MAX_RAY_OPACITY, 0.95);
    // One colour channel and one material, looked up by the normal in field 0. With a single
    // material there are no weights to look up, so that table is null.
    vpSetLookupShader(c, 1, 1, 0, shade.data(), int(shade.size() * sizeof(float)), 0, nullptr, 0);
    const int side = o.two_sided ? VP_BOTH_SIDES : VP_EXTERIOR;
    vpSetMaterial(c, VP_MATERIAL0, VP_AMBIENT, side, o.ambient[0], o.ambient[1], o.ambient[2]);
    vpSetMaterial(c, VP_MATERIAL0, VP_DIFFUSE, side, o.diffuse[0], o.diffuse[1], o.diffuse[2]);
    vpSetMaterial(c, VP_MATERIAL0, VP_SPECULAR, side, o.specular[0], o.specular[1], o.specular[2]);
    vpSetMaterial(c, VP_MATERIAL0, VP_SHINYNESS, side, o.shininess, 0, 0);
    vpEnable(c, VP_LIGHT0, o.lighting);
    vpEnable(c, VP_DEPTH_CUE, o.depth_cueing);
    vpEnable(c, VP_LIGHT_BOTH_SIDES, o.two_sided);
    vpSetDepthCueing(c, o.depth_cue_start, o.depth_cue_density);
    // The view of the first projection.
    vpCurrentMatrix(c, VP_MODEL);
    // The model matrix is built afresh, which leaves the light already set as it is. The scale is
    // multiplied in last and so acts on the volume's own Z before the rotations do.
    vpIdentityMatrix(c);
    vpRotate(c, VP_X_AXIS, angles[0]);
    vpRotate(c, VP_Y_AXIS, angles[1]);
    vpRotate(c, VP_Z_AXIS, -angles[2]);
    vpScale(c, 1, 1, zscale);
    std::vector<uint8_t> image(size_t(S) * size_t(S));
    // Fills the shade table from the lights, materials and view set so far, so it has to come
    // after all of them and before the render that reads it.
    EXPECT_EQ(vpShadeTable(c), VP_OK);
    vpSetImage(c, image.data(), S, S, S, VP_LUMINANCE);
    EXPECT_EQ(vpRenderClassifiedVolume(c), VP_OK);
    vpDestroyClassifiedVolume(c);
    vpDestroyContext(c);
    return image;
}

// Switches all slots to VolPack, which stays in force afterwards, and renders at start_angles. The
// contexts are requested on every call, yet an unchanged classification is reused: the tests of
// the classification count below rely on that.
std::vector<Frame> volpackRender(Settings& s) {
    for (int& m : s.method) m = volspinner::kVolPack;
    Ui ui;
    buildVolPackContexts(ui);
    std::vector<Frame> frames;
    EXPECT_TRUE(renderProjection(frames, 1, false, s.start_angles));
    return frames;
}

TEST(VoxelGlanceVolPack, SphereSilhouetteLightAndDirectCalls) {
    // The options are shared by all tests in the process, so the VolPack tests begin by putting
    // the defaults back.
    volspinner::volpackOptions() = volspinner::VolPackOptions{};
    Settings& s = sphere();
    s.start_angles[0] = 20;
    s.start_angles[1] = 35;
    icalc_matrix_C(s.start_angles, s.matrix);
    const std::vector<Frame> frames = volpackRender(s);
    ASSERT_EQ(frames.size(), 1u);
    const int S = s.size;
    const std::vector<float>& im = frames[0].image;
    // The silhouette: one voxel is one pixel, the sphere's radius 10.
    const int c = S / 2;
    // The middle row passes through the sphere's centre, so its lit run is the full diameter.
    const float* row = im.data() + size_t(c) * S;
    // The limit is 5 percent of the row's peak, so it follows the brightness of the shading. On a
    // black row both walks stop at once and the half width of 0.5 fails the check.
    const float edge = 0.05f * *std::max_element(row, row + S);
    int left = c, right = c;
    while (left > 0 && row[left - 1] > edge) --left;
    while (right < S - 1 && row[right + 1] > edge) ++right;
    // Both ends are counted: from c - 10 to c + 10 is 21 pixels, half of which is 10.5.
    EXPECT_NEAR((right - left + 1) / 2.0, 10.0, 1.0);
    // Byte for byte the image of the direct calls.
    const std::vector<uint8_t> direct = directVolPack(s, s.start_angles);
    // This must stop the test on a mismatch, since the loop below indexes both images by one size.
    ASSERT_EQ(direct.size(), im.size());
    size_t same = 0;
    for (size_t i = 0; i < im.size(); ++i) same += im[i] == float(direct[i]);
    EXPECT_EQ(same, im.size());
    // The lit side is the brighter one: moving the light across moves it.
    auto halves = [&](const std::vector<float>& image) {
        double a = 0, b = 0;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) (x < c ? a : b) += image[size_t(y) * S + size_t(x)];
        // Positive when the left half is brighter. Column c counts as right, and only the sign and
        // the size of the change matter below.
        return a - b;
    };
    volspinner::volpackOptions().light_dir[0] = -0.9;
    // The flag 1 is the value the dialog functions return for a change of light direction.
    volpackPropertiesChanged(1);
    const double toward_left = halves(volpackRender(s)[0].image);
    volspinner::volpackOptions().light_dir[0] = 0.9;
    volpackPropertiesChanged(1);
    const double toward_right = halves(volpackRender(s)[0].image);
    // The balance must shift by more than 50 grey levels per row on average, and the next check
    // demands that it changes sign, so the bright side really moves across the centre.
    EXPECT_GT(std::fabs(toward_left - toward_right), 50.0 * S);
    EXPECT_LT(toward_left * toward_right, 0.0);
    volspinner::volpackOptions() = volspinner::VolPackOptions{};
    volpackPropertiesChanged(1);
}

// Two wavelengths rendered one after the other into the viewer's image, on
// views and volumes of other sizes after earlier renders, cropped to the
// original size or not: each frame holds the direct calls' pixels, measured.
TEST(VoxelGlanceVolPack, LaterRendersKeepTheDirectCallsPixelsAndMeasures) {
    volspinner::volpackOptions() = volspinner::VolPackOptions{};
    struct Case {
        int nx, ny, nz;
        float angles[3];
        bool original_size;
    };
    const Case cases[] = {
        {32, 32, 32, {20, 35, 0}, false},    {40, 24, 18, {-30, 10, 45}, false},
        {40, 24, 18, {0, 0, 0}, true},       {24, 40, 18, {70, -20, 10}, true},
        {32, 32, 32, {-50, 80, -25}, false},
    };
    for (const Case& c : cases) {
        // Slot 0 a large textured blob, slot 1 a small dim sphere off centre:
        // the second image is mostly background over the first one's pixels.
        Settings& s = setVolume(c.nx, c.ny, c.nz, {0, 1}, [&](int x, int y, int z, int w) {
            // Distances are from the volume's centre. The blob's radius follows nx alone: for 40 x
            // 24 x 18 it is 18, more than half of ny and nz, so the faces cut it off. Its values
            // are 120 to 247, as hashValue is at most 254.
            const double dx = x - c.nx / 2.0, dy = y - c.ny / 2.0, dz = z - c.nz / 2.0;
            if (w == 0)
                return std::sqrt(dx * dx + dy * dy + dz * dz) < 0.45 * c.nx
                           ? 120 + hashValue(x, y, z, w) / 2
                           : 0;
            // The small sphere is centred 3 voxels up in x and 2 down in y from the middle, so
            // pixels left over from slot 0 or a misplaced crop would show.
            const double ex = dx - 3, ey = dy + 2;
            return std::sqrt(ex * ex + ey * ey + dz * dz) <= 4.0 ? 90 : 0;
        });
        std::copy(c.angles, c.angles + 3, s.start_angles);
        icalc_matrix_C(s.start_angles, s.matrix);
        s.original_size = c.original_size;
        const std::vector<Frame> frames = volpackRender(s);
        ASSERT_EQ(frames.size(), 2u);
        const int S = s.size, W = c.original_size ? c.nx : S, H = c.original_size ? c.ny : S;
        // The crop is taken from the centre of the square image. For 40 x 24 and an S of 50 it
        // starts at row 13 and column 5; without cropping both offsets are 0.
        const int row0 = (S - H) / 2, col0 = (S - W) / 2;
        for (int slot = 0; slot < 2; ++slot) {
            const std::vector<uint8_t> direct = directVolPack(s, s.start_angles, slot);
            const Frame& f = frames[size_t(slot)];
            ASSERT_EQ(f.image.size(), size_t(W) * size_t(H)) << c.nx << " slot " << slot;
            size_t differ = 0;
            // Starting from the opposite ends of the byte range lets the first pixel set both.
            float lo = 255, hi = 0;
            double sum = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const float d = direct[size_t(row0 + y) * size_t(S) + size_t(col0 + x)];
                    differ += f.image[size_t(y) * size_t(W) + size_t(x)] != d;
                    lo = std::min(lo, d);
                    hi = std::max(hi, d);
                    sum += d;
                }
            EXPECT_EQ(differ, 0u) << c.nx << "x" << c.ny << " at " << c.angles[0] << " slot "
                                  << slot;
            EXPECT_EQ(f.min, lo) << c.nx << " slot " << slot;
            EXPECT_EQ(f.max, hi) << c.nx << " slot " << slot;
            // Exact equality is possible because a double holds this sum of bytes without
            // rounding, so the order of adding does not matter; one division and one conversion to
            // float follow.
            EXPECT_EQ(f.mean, float(sum / double(W * H))) << c.nx << " slot " << slot;
            // Rules out two blank images agreeing with each other.
            EXPECT_GT(hi, lo) << c.nx << " slot " << slot;
        }
    }
    volspinner::volpackOptions() = volspinner::VolPackOptions{};
    resetState();
}

TEST(VoxelGlanceVolPack, RampsClassifyAgainAndLightingOnlyReshades) {
    volspinner::volpackOptions() = volspinner::VolPackOptions{};
    Settings& s = sphere();
    const std::vector<Frame> first = volpackRender(s);
    // The counter runs on over earlier tests, so only the difference from this value is
    // meaningful.
    const int classified = volspinner::volpackClassifications();
    // Ambient: the same contexts shaded again.
    volspinner::volpackOptions().ambient[0] = volspinner::volpackOptions().ambient[1] =
        volspinner::volpackOptions().ambient[2] = 0.6;
    // The flag 0 means the shading alone has changed. The brighter mean below shows that the new
    // ambient took effect without a new classification.
    volpackPropertiesChanged(0);
    const std::vector<Frame> brighter = volpackRender(s);
    EXPECT_EQ(volspinner::volpackClassifications(), classified);
    EXPECT_GT(brighter[0].mean, first[0].mean);
    // A ramp node: classified again before the next image.
    volspinner::volpackOptions().density_x[1] = 250;
    volpackPropertiesChanged(1);
    const std::vector<Frame> ramped = volpackRender(s);
    // Exactly one more: the ramp change is picked up by the next render and is not repeated for
    // anything else.
    EXPECT_EQ(volspinner::volpackClassifications(), classified + 1);
    EXPECT_NE(ramped[0].image, brighter[0].image);
    volspinner::volpackOptions() = volspinner::VolPackOptions{};
    volpackPropertiesChanged(1);
}

// The options dialog's values: typed fields move their sliders, sliders set
// their values, each change names whether the volume is classified again.
TEST(VoxelGlanceVolPackDialog, FieldsSlidersAndDefaults) {
    volspinner::volpackOptions() = volspinner::VolPackOptions{};
    VolPackDialog d;
    loadVolPackDialog(d);
    // The sliders hold whole numbers. This list is checked again after volpackDefaults, so it
    // stands for the default state, not just for the dialog's first loading.
    const int start[kVolPackRows] = {18, 34, 38, 10, 39, 39, 0, 100, 100};
    for (int r = 0; r < kVolPackRows; ++r) EXPECT_EQ(d.slider[r], start[r]) << "row " << r;

    struct Typed {
        int row;
        float value;
        int slider, flag;
        float kept;  // the value after clamping to the field's range
    };
    // The depth cue and coefficient rows use 100 steps per unit, shininess is one to one, and the
    // light rows map -1 to 1 onto 0 to 100, so 0 sits at 50. The entries 7.0 and -0.3 are out of
    // range and come back as 5.0 and 0.
    const Typed typed[] = {
        {kCueStartRow, 1.5f, 150, 1, 1.5f},   {kCueDensityRow, 7.0f, 500, 1, 5.0f},
        {kAmbientRow, 0.5f, 50, 0, 0.5f},     {kSpecularRow, -0.3f, 0, 0, 0.0f},
        {kShininessRow, 55.0f, 55, 0, 55.0f}, {kLightXRow, 0.0f, 50, 1, 0.0f},
        {kLightZRow, 1.0f, 100, 1, 1.0f},
    };
    for (const Typed& t : typed) {
        d.value[t.row] = t.value;
        // One call clamps the typed value in the dialog, moves the slider, writes the option and
        // returns the flag for volpackPropertiesChanged: 1 for depth cue and light rows, 0 for the
        // material ones.
        EXPECT_EQ(volpackFieldChanged(d, t.row), t.flag) << "row " << t.row;
        EXPECT_EQ(d.slider[t.row], t.slider) << "row " << t.row;
        EXPECT_FLOAT_EQ(d.value[t.row], t.kept) << "row " << t.row;
    }
    // A reference to the live options, so the checks further down see later edits without fetching
    // them again.
    const volspinner::VolPackOptions& o = volspinner::volpackOptions();
    EXPECT_DOUBLE_EQ(o.depth_cue_start, 1.5);
    EXPECT_DOUBLE_EQ(o.depth_cue_density, 5.0);
    EXPECT_DOUBLE_EQ(o.light_dir[0], 0.0);

    // A coefficient's slider sets all three components.
    d.slider[kDiffuseRow] = 60;
    EXPECT_EQ(volpackSliderChanged(d, kDiffuseRow), 0);
    for (double c : o.diffuse) EXPECT_NEAR(c, 0.6, 1e-6);
    d.slider[kLightYRow] = 75;
    EXPECT_EQ(volpackSliderChanged(d, kLightYRow), 1);
    // The light slider in reverse: 75 is halfway between 0 at 50 and 1 at 100, so it sets 0.5.
    EXPECT_NEAR(o.light_dir[1], 0.5, 1e-6);
    d.lighting = 0;
    EXPECT_EQ(volpackTogglesChanged(d), 0);
    EXPECT_EQ(o.lighting, 0);

    EXPECT_EQ(volpackDefaults(d), 1);
    EXPECT_FLOAT_EQ(d.value[kAmbientRow], 0.18f);
    // The option must hold the double 0.18 itself. The dialog's float value widened to double
    // would miss it by more than this check allows.
    for (double c : o.ambient) EXPECT_DOUBLE_EQ(c, 0.18);
    for (int r = 0; r < kVolPackRows; ++r) EXPECT_EQ(d.slider[r], start[r]) << "row " << r;
    EXPECT_EQ(d.lighting, 1);
    EXPECT_EQ(o.lighting, 1);
    EXPECT_DOUBLE_EQ(o.depth_cue_start, 1.0);
}

// Ramp edits classify again; a gradient node past the gradient table's last
// entry renders as that last entry instead of writing beyond the table.
TEST(VoxelGlanceVolPackDialog, RampEditsClassifyAgainWithinTheTables) {
    volspinner::volpackOptions() = volspinner::VolPackOptions{};
    Settings& s = sphere();
    VolPackDialog d;
    loadVolPackDialog(d);
    volpackRender(s);
    const int classified = volspinner::volpackClassifications();
    d.value[kAmbientRow] = 0.7f;
    // The flag returned for the field goes straight on to the renderer, so this covers the whole
    // path from a typed ambient value to a render that does not classify again.
    volpackPropertiesChanged(volpackFieldChanged(d, kAmbientRow));
    volpackRender(s);
    EXPECT_EQ(volspinner::volpackClassifications(), classified);

    d.gradient_x[3] = 255;
    d.gradient_y[3] = 0.0f;
    volpackPropertiesChanged(volpackRampsChanged(d));
    // The dialog keeps the 255 the user entered; only the option passed to the renderer is cut to
    // VP_GRAD_MAX.
    EXPECT_EQ(d.gradient_x[3], 255);
    EXPECT_EQ(volspinner::volpackOptions().gradient_x[3], VP_GRAD_MAX);
    // The ramp from (20, 1) to (255, 0) at the last entry.
    EXPECT_NEAR(volspinner::volpackOptions().gradient_y[3], 1.0 - 201.0 / 235.0, 1e-6);
    const std::vector<Frame> wide = volpackRender(s);
    EXPECT_EQ(volspinner::volpackClassifications(), classified + 1);
    const std::vector<uint8_t> direct = directVolPack(s, s.start_angles);
    // directVolPack builds its table from the cut node in the options, so equal images show that
    // the viewer classified with the same ramp.
    EXPECT_EQ(wide[0].image, std::vector<float>(direct.begin(), direct.end()));
    volpackPropertiesChanged(volpackDefaults(d));
}

}  // namespace
