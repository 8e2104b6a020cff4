// volspinner on generated volumes: frames against a numpy transcription of
// the renderers, shapes of known geometry, and the program's command line,
// header and exit paths.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "tool_test.hpp"

namespace {

using tool_test::exists;

// std::system returns the shell's exit status, so 0 means that python3 started and the import
// worked. Tests that need the Python scripts skip themselves when this is false, and the error
// text is dropped to keep the test log short.
bool have_numpy() {
    return std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

// A byte volume of nw wavelengths, generated from a function.
struct Volume {
    // Counts along X, Y and Z, then wavelengths, times and panels. A test sets only the fields
    // that matter to it, so changing a default here changes the geometry behind fixed expectations
    // such as the frame side of 80 in RendererEdgeCases.
    int nx = 48, ny = 40, nz = 24, nw = 1, nt = 1, np = 1;
    float dx = 0.1f, dy = 0.1f, dz = 0.2f;
    // Takes 0-based indices and must return 0 to 255: reference() narrows the result to one byte
    // and nothing clamps it on the way. It must also give the same answer on every call, since the
    // input image and the raw copy for the reference are generated separately.
    std::function<int(int x, int y, int z, int w, int t, int p)> value;
};

// Structured content: blobs of different brightness plus hashed noise.
int pattern(int x, int y, int z, int w) {
    // The blob's centre moves with the wavelength, from (14, 12, 9) at w = 0 to (23, 17, 12) at w
    // = 1. Frames of swapped wavelengths therefore differ.
    const double bx = 14 + 9 * w, by = 12 + 5 * w, bz = 9 + 3 * w;
    const double r2 = (x - bx) * (x - bx) + (y - by) * (y - by) + 2.0 * (z - bz) * (z - bz);
    // A hash of the coordinates stands in for a random generator. Unsigned arithmetic wraps
    // without undefined behaviour, so the noise is the same in every run and whatever order the
    // voxels are asked for.
    unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u ^
                 unsigned(w * 2654435761u);
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    const int noise = int((h >> 24) % 40);
    const int blob = int(215.0 * std::exp(-r2 / 60.0));
    // The parts can add up to 215 + 39 + 120 = 374, so the cap is what keeps the value within a
    // byte. About one voxel in 17 gets the extra 120, which scatters sharp bright points over the
    // smooth blob.
    return std::min(255, blob + noise + ((x + 2 * y + z) % 17 == 0 ? 120 : 0));
}

// Each test first calls write() to make the input, then spin() to run the program, then frame() to
// read the output back. Google Test builds a new fixture for each test, so no test sees another's
// files, while runs within one test share the same input, output and status paths.
class Volspinner : public testing::Test {
  protected:
    void write(const Volume& v) {
        // The volume is kept because reference() generates its voxels again from it. A call to
        // reference() thus describes the volume written last, and write() has to come before it.
        volume_ = v;
        tool_test::Image im;
        im.nx = v.nx;
        im.ny = v.ny;
        im.nz = v.nz;
        im.nw = v.nw;
        im.nt = v.nt;
        im.np = v.np;
        im.mode = 0;
        im.dx = v.dx;
        im.dy = v.dy;
        im.dz = v.dz;
        im.ext_type = 3;
        im.pixel = [v](int x, int y, int z, int w, int t, int p) {
            return double(v.value(x, y, z, w, t, p));
        };
        // The value spells out where a section came from: section 3 of wavelength 1 at time 0 and
        // panel 0 gets 1000 + 3 + 10 = 1013. Tests read it back from the output to see which input
        // section a frame took its value from.
        im.ext_value = [](int code, int z, int w, int t, int p) {
            return code == 1 ? 1000.0 + z + 10 * w + 100 * t + 1000 * p : 0.0;
        };
        tool_test::write_image(input_, im);
    }
    // Scale arguments that keep the stored bytes.
    std::vector<std::string> identity_scale(int nw) {
        // The wavelength number in the option is 1-based, so two wavelengths give 1:0:255:1 and
        // 2:0:255:1. Every wavelength needs its own entry, because giving any -WaveSpecs limits
        // the output to the wavelengths listed.
        std::vector<std::string> args;
        for (int w = 1; w <= nw; ++w)
            args.insert(args.end(), {"-WaveSpecs", std::to_string(w) + ":0:255:1"});
        return args;
    }
    // The arguments are taken by value so that the two file names can be put in front of the
    // caller's options. Callers pass options only, and a later successful run replaces the output
    // of the one before.
    tool_test::Run spin(std::vector<std::string> args) {
        args.insert(args.begin(), {input_, output_});
        return tool_test::run(dir_.path(), "volspinner", args);
    }
    // The reference frames of time 0 and panel 0: frames x outputs x pixels.
    std::vector<uint8_t> reference(int method, int quality, int frames, const std::string& start,
                                   const std::string& step, int threshold, bool original) {
        const Volume& v = volume_;
        const std::string raw = dir_.file("volume.u8"), ref = dir_.file("ref.u8");
        {
            // The inner scope closes the stream, and so flushes it, before the script is started
            // below. Without it the end of the volume could still sit in the buffer when Python
            // opens the file.
            std::ofstream f(raw, std::ios::binary);
            // X runs fastest, then Y, Z and wavelength. The script is given only the counts, so
            // this order is part of the agreement with it and cannot change on one side alone.
            for (int w = 0; w < v.nw; ++w)
                for (int z = 0; z < v.nz; ++z)
                    for (int y = 0; y < v.ny; ++y)
                        for (int x = 0; x < v.nx; ++x) f.put(char(v.value(x, y, z, w, 0, 0)));
        }
        // The spacings are written with the stream's default six significant digits, so 0.1f goes
        // out as 0.1. Spacings that need more digits would reach the script rounded.
        std::ostringstream cmd;
        cmd << "/usr/bin/python3 " << RENDER_REFERENCE_PY << ' ' << raw << ' ' << v.nw << ' '
            << v.nx << ' ' << v.ny << ' ' << v.nz << ' ' << v.dx << ' ' << v.dy << ' ' << v.dz
            << ' ' << method << ' ' << quality << ' ' << frames << ' ' << start << ' ' << step
            << ' ' << threshold << ' ' << (original ? 1 : 0) << ' ' << ref;
        // This is EXPECT and not ASSERT because ASSERT returns without a value, which a function
        // returning a vector cannot do. The caller therefore carries on after a failed script and
        // must check the size of the result before it indexes it.
        EXPECT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
        std::ifstream f(ref, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    // One section of the output as floats, chosen by frame, output channel, time and panel. Byte
    // values are exact in float, so the tests can compare them with ==.
    std::vector<float> frame(int f, int w, int t = 0, int p = 0) {
        return tool_test::read_section(output_, f, w, t, p);
    }

    // dir_ must stay declared before the paths: members are initialised in the order of
    // declaration, and the paths below call dir_.file().
    ct_test::WorkDir dir_{"vspin", false, false};
    std::string input_ = dir_.file("in.img"), output_ = dir_.file("out.img"),
                status_ = dir_.file("status");
    Volume volume_;
};

// The position in each list is also the number handed to the reference script: method 2 is
// Progressive and quality 2 is Good. Reordering a list would compare the program with the wrong
// reference renderer.
const char* kMethods[] = {"Additive", "MaxIntensity", "Progressive", "RGBOpacity"};
const char* kQualities[] = {"Best", "Better", "Good"};

class VolspinnerReference : public Volspinner {
  public:
    // Runs each case through the program and the script with the same angles, threshold and size
    // option, then compares each pixel exactly. Three frames with a turn on all three axes make
    // errors in the angles or their order show up.
    void check(int quality) {
        // The skip returns from check() only, not from the test that called it. That is enough
        // because check() is the last statement in each of those tests.
        if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
        struct Case {
            int method, nw, nx;
            bool original;
        };
        // Method number, wavelengths, width and whether the original size is kept. RGBOpacity is
        // given five wavelengths because the program refuses it with fewer, as RefusalsAndFailures
        // shows. The width of 47 brings in an odd size.
        const std::vector<Case> cases = {{0, 2, 48, false},
                                         {1, 1, 48, false},
                                         {1, 2, 47, true},
                                         {2, 2, 48, false},
                                         {3, 5, 48, false}};
        for (const Case& c : cases) {
            Volume v;
            v.nw = c.nw;
            v.nx = c.nx;
            v.value = [](int x, int y, int z, int w, int, int) { return pattern(x, y, z, w); };
            write(v);
            std::vector<std::string> args = {"-Method",
                                             kMethods[c.method],
                                             "-Quality",
                                             kQualities[quality],
                                             "-Frames",
                                             "3",
                                             "-StartAngle",
                                             "10:20:5",
                                             "-Rotation",
                                             "25:-40:15",
                                             "-ProgressiveThreshold",
                                             "30"};
            if (c.original) args.push_back("-OriginalSize");
            std::vector<std::string> scale = identity_scale(c.nw);
            args.insert(args.end(), scale.begin(), scale.end());
            tool_test::Run r = spin(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<uint8_t> ref =
                reference(c.method, quality, 3, "10:20:5", "25:-40:15", 30, c.original);
            // RGBOpacity merges its five wavelengths into three output channels, while the other
            // methods write one channel for each wavelength.
            const int outputs = c.method == 3 ? 3 : c.nw;
            tool_test::Info info;
            ASSERT_TRUE(tool_test::read_info(output_, info));
            const size_t pixels = size_t(info.nx) * size_t(info.ny);
            // This has to stop the test on a mismatch, since the loops below index ref without
            // further checks. The images lie frame by frame with the channels inside: with two
            // outputs, frame 1 of channel 0 is image 1 * 2 + 0 = 2.
            ASSERT_EQ(ref.size(), pixels * 3 * size_t(outputs)) << kMethods[c.method];
            // The frames hold an image, and the view turns between them.
            EXPECT_GT(*std::max_element(ref.begin(), ref.end()), 60) << kMethods[c.method];
            EXPECT_NE(frame(0, 0), frame(1, 0)) << kMethods[c.method];
            for (int f = 0; f < 3; ++f)
                for (int k = 0; k < outputs; ++k) {
                    std::vector<float> got = frame(f, k);
                    ASSERT_EQ(got.size(), pixels);
                    size_t differ = 0, first = 0;
                    // The count goes up on each differing pixel, but first is set only when the
                    // count was still 0. The message can then give the total and the column and
                    // row of the first difference, found as remainder and quotient by the frame
                    // width.
                    for (size_t i = 0; i < pixels; ++i)
                        if (got[i] != float(ref[(size_t(f) * outputs + k) * pixels + i]) &&
                            differ++ == 0)
                            first = i;
                    EXPECT_EQ(differ, 0u)
                        << kMethods[c.method] << " " << kQualities[quality] << " nx " << c.nx
                        << " frame " << f << " output " << k << ": first at " << first % info.nx
                        << "," << first / info.nx << " got " << got[first] << " want "
                        << int(ref[(size_t(f) * outputs + k) * pixels + first]);
                }
        }
    }
};

// The argument is an index into kQualities: 2 is Good, which projects voxels forward, 1 is Better
// and 0 is Best, which both cast rays.
TEST_F(VolspinnerReference, ForwardProjectionMatches) {
    check(2);
}
TEST_F(VolspinnerReference, NearestRayCastingMatches) {
    check(1);
}
TEST_F(VolspinnerReference, TrilinearRayCastingMatches) {
    check(0);
}

// Forward Max Intensity where whole rows land on one pixel (the views along
// X, rows collapsing) and where rows run backwards (180 degrees), with
// unequal spacings that leave pixels no voxel reaches.
TEST_F(VolspinnerReference, ForwardMaxIntensityEdgeOnViews) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    // The second view adds a tilt about X to the edge-on turn, so rows that collapse are tried
    // both with and without it.
    for (const char* start : {"0:90:0", "20:-90:0"}) {
        Volume v;
        v.nx = 47;
        v.value = [](int x, int y, int z, int w, int, int) { return pattern(x, y, z, w); };
        write(v);
        std::vector<std::string> args = {
            "-Method", "MaxIntensity", "-Quality", "Good",      "-Frames",
            "3",       "-StartAngle",  start,      "-Rotation", "0:180:0"};
        std::vector<std::string> scale = identity_scale(1);
        args.insert(args.end(), scale.begin(), scale.end());
        tool_test::Run r = spin(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> ref = reference(1, 2, 3, start, "0:180:0", 20, false);
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info));
        const size_t pixels = size_t(info.nx) * size_t(info.ny);
        ASSERT_EQ(ref.size(), pixels * 3) << start;
        for (int f = 0; f < 3; ++f) {
            const std::vector<float> got = frame(f, 0);
            ASSERT_EQ(got.size(), pixels);
            size_t differ = 0;
            // The comparison yields 0 or 1, so the sum is the number of differing pixels.
            for (size_t i = 0; i < pixels; ++i)
                differ += got[i] != float(ref[size_t(f) * pixels + i]);
            EXPECT_EQ(differ, 0u) << start << " frame " << f;
        }
    }
}

}  // namespace

namespace {

// Returns the frame itself and hands its maximum back through mx. The frame must not be empty,
// since the iterator from max_element would then point past the end.
std::vector<float> max_frame(const std::vector<float>& f, float& mx) {
    mx = *std::max_element(f.begin(), f.end());
    return f;
}

TEST_F(Volspinner, RendererEdgeCases) {
    float mx = 0;
    // A ray-cast frame keeps its outermost rows and columns at 0.
    {
        Volume v;
        // With the whole volume at 255, a ray that reached a border pixel would leave a bright
        // value there, so a border of 0 cannot come from dark data.
        v.value = [](int, int, int, int, int, int) { return 255; };
        write(v);
        for (const char* q : {"Best", "Better"}) {
            ASSERT_EQ(spin({"-Quality", q, "-Frames", "1", "-StartAngle", "30:20:10", "-WaveSpecs",
                            "1:0:255:1"})
                          .status,
                      0);
            tool_test::Info info;
            ASSERT_TRUE(tool_test::read_info(output_, info));
            const std::vector<float> f = frame(0, 0);
            const int S = info.nx;
            // The side covers the diagonal of the volume measured in X pixels: 24 sections of 0.2
            // span 48 pixels of 0.1, and the root of 48² + 40² + 48² is about 78.8.
            EXPECT_EQ(S, 80);
            float border = 0;
            // One pass covers the first row, the last row, the first column and the last column.
            // The index formula relies on the frame being square.
            for (int i = 0; i < S; ++i)
                border = std::max({border, f[size_t(i)], f[size_t((S - 1) * S + i)],
                                   f[size_t(i * S)], f[size_t(i * S + S - 1)]});
            EXPECT_EQ(border, 0.0f) << q;
            // The centre pixel shows that the volume was rendered at all; a blank frame would pass
            // the border check alone.
            EXPECT_EQ(f[size_t(S / 2 * S + S / 2)], 255.0f) << q;
        }
    }
    // With 16 sections a ray loses a unit at each end, with 15 it does not:
    // only section 0 is bright, seen straight along Z.
    for (int nz : {15, 16}) {
        Volume v;
        v.nx = v.ny = 24;
        v.nz = nz;
        v.dz = 0.1f;
        v.value = [](int, int, int z, int, int, int) { return z == 0 ? 200 : 0; };
        write(v);
        ASSERT_EQ(spin({"-Quality", "Better", "-Frames", "1", "-WaveSpecs", "1:0:255:1"}).status,
                  0);
        max_frame(frame(0, 0), mx);
        EXPECT_EQ(mx, nz == 15 ? 200.0f : 0.0f) << nz;
    }
    // Forward Additive: a pixel reached by one voxel of 200 holds 100 (the
    // counts start at 1). The spacing spreads the 16 voxels over 16 pixels.
    {
        Volume v;
        v.nx = 4;
        v.ny = 2;
        v.nz = 2;
        v.dy = 0.2f;
        v.dz = 1.0f;
        v.value = [](int x, int y, int z, int, int, int) {
            return x == 1 && y == 1 && z == 0 ? 200 : 0;
        };
        write(v);
        ASSERT_EQ(spin({"-Method", "Additive", "-Quality", "Good", "-Frames", "1", "-StartAngle",
                        "45:0:0", "-WaveSpecs", "1:0:255:1"})
                      .status,
                  0);
        const std::vector<float> f = max_frame(frame(0, 0), mx);
        // The sum of 200 is divided by a count of 1 + 1. If a second, dark voxel fell on the same
        // pixel the result would be 200 / 3, about 67, so this value also confirms that the voxel
        // has its pixel to itself.
        EXPECT_EQ(mx, 100.0f);
        EXPECT_EQ(std::count(f.begin(), f.end(), 100.0f), 1);
    }
    // Progressive with threshold 255: only 255 samples count, P[0][255] is
    // 254; the 254s around them leave the pixel alone.
    {
        Volume v;
        v.value = [](int x, int y, int z, int, int, int) {
            return x == 20 && y == 18 && z == 12 ? 255 : 254;
        };
        write(v);
        ASSERT_EQ(spin({"-Method", "Progressive", "-Quality", "Better", "-Frames", "1",
                        "-ProgressiveThreshold", "255", "-WaveSpecs", "1:0:255:1"})
                      .status,
                  0);
        const std::vector<float> f = max_frame(frame(0, 0), mx);
        EXPECT_EQ(mx, 254.0f);
        // Each pixel must be exactly 0 or 254. Any value in between would mean that samples of
        // 254, which lie below the threshold, had been blended in.
        EXPECT_EQ(std::count(f.begin(), f.end(), 0.0f) + std::count(f.begin(), f.end(), 254.0f),
                  long(f.size()));
    }
}

// Centroid of the pixels of a frame at or above `level`.
std::pair<double, double> bright_centroid(const std::vector<float>& f, int S, float level) {
    // Each pixel at or above the level counts equally, whatever its brightness. When none reaches
    // it the result is (-1, -1), which cannot be a real position, so callers check for a negative
    // value before they compare.
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x)
            if (f[size_t(y * S + x)] >= level) {
                sx += x;
                sy += y;
                ++n;
            }
    return {n ? sx / n : -1, n ? sy / n : -1};
}

TEST_F(Volspinner, RaysThroughAnisotropicVoxelsSeeBeadsWhereTheyAre) {
    // Y voxels twice as long as X: a ray cast through the volume sees a bead
    // where the forward projection of every voxel puts it (within the
    // rounding of the two nearest-voxel renderers).
    struct Bead {
        int x, y, z;
    } beads[] = {{8, 3, 4}, {22, 11, 11}, {12, 12, 3}, {24, 2, 12}};
    for (const Bead& b : beads) {
        Volume v;
        v.nx = 32;
        v.ny = 16;
        v.nz = 16;
        v.dx = 0.1f;
        v.dy = 0.2f;
        v.dz = 0.1f;
        v.value = [b](int x, int y, int z, int, int, int) {
            // Three voxels in X and Z but one in Y: with Y voxels twice as long the bead measures
            // 0.3 by 0.2 by 0.3, roughly equal on all sides, so its centroid stays well defined in
            // a tilted view.
            return std::abs(x - b.x) <= 1 && y == b.y && std::abs(z - b.z) <= 1 ? 250 : 0;
        };
        write(v);
        // Slot 0 holds the forward projection (Good) and slot 1 the ray caster (Better). The order
        // of the quality list below decides this, and the first serves as the expected position
        // for the second.
        std::pair<double, double> seen[2];
        int k = 0;
        for (const char* q : {"Good", "Better"}) {
            ASSERT_EQ(spin({"-Method", "MaxIntensity", "-Quality", q, "-Frames", "1", "-StartAngle",
                            "50:0:20", "-WaveSpecs", "1:0:255:1"})
                          .status,
                      0);
            tool_test::Info info;
            ASSERT_TRUE(tool_test::read_info(output_, info));
            seen[k++] = bright_centroid(frame(0, 0), info.nx, 200.0f);
        }
        ASSERT_GE(seen[0].first, 0) << b.x << "," << b.y << "," << b.z;
        ASSERT_GE(seen[1].first, 0) << b.x << "," << b.y << "," << b.z;
        EXPECT_NEAR(seen[1].first, seen[0].first, 1.5) << b.x << "," << b.y << "," << b.z;
        EXPECT_NEAR(seen[1].second, seen[0].second, 1.5) << b.x << "," << b.y << "," << b.z;
    }
}

TEST_F(Volspinner, FramesWiderThanFourThousandPixels) {
    // 4001 x 2 x 2 gives S = 4004: the forward renderer's tables must cover
    // every column.
    Volume v;
    v.nx = 4001;
    v.ny = 2;
    v.nz = 2;
    v.dz = 0.1f;
    // The two ends have different values, so a mirrored frame fails as surely as a shifted one.
    // Voxel 4000 belongs in column 4000 + 2002 - 2000 = 4002 and voxel 0 in column 2.
    v.value = [](int x, int, int, int, int, int) { return x == 4000 ? 250 : (x == 0 ? 90 : 0); };
    write(v);
    ASSERT_EQ(spin({"-Quality", "Good", "-Frames", "1", "-WaveSpecs", "1:0:255:1"}).status, 0);
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    ASSERT_EQ(info.nx, 4004);
    const std::vector<float> f = frame(0, 0);
    // Voxel x lands in column x + S / 2 - 2000; the rows are S / 2 - 1 and S / 2.
    for (int row : {2001, 2002}) {
        EXPECT_EQ(f[size_t(row) * 4004 + 4002], 250.0f) << row;
        EXPECT_EQ(f[size_t(row) * 4004 + 2], 90.0f) << row;
    }
}

// The extent of the bright columns of a frame.
int bright_extent(const std::vector<float>& f, int S, float level) {
    // The start values make last smaller than first until a pixel qualifies, which is how an empty
    // frame is told apart. The result is a distance and not a count: columns 12 to 51 give 39, and
    // a single column gives 0 just like none.
    int first = S, last = -1;
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x)
            if (f[size_t(y * S + x)] >= level) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return last < first ? 0 : last - first;
}

TEST_F(Volspinner, BarTurnsAboutY) {
    Volume v;
    v.nx = 64;
    v.ny = 32;
    v.nz = 64;
    v.dz = 0.1f;
    const int L = 40;  // voxels 12 .. 51 along X
    v.value = [](int x, int y, int z, int, int, int) {
        return x >= 12 && x <= 51 && (y == 15 || y == 16) && z == 31 ? 255 : 0;
    };
    write(v);
    ASSERT_EQ(spin({"-Rotation", "360Y", "-Frames", "8", "-WaveSpecs", "1:0:255:1"}).status, 0);
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    ASSERT_EQ(info.nz, 8);
    for (int f = 0; f < 8; ++f) {
        // Eight frames share the full turn, 45 degrees apart, so the last one stands at 315
        // degrees and does not repeat the first. The bar spans 39 pixels in frame 0, about 27.6 in
        // frame 1 and 0 in frame 2, where it is seen end on.
        const double expected = (L - 1) * std::fabs(std::cos(45.0 * f * M_PI / 180.0));
        EXPECT_NEAR(bright_extent(frame(f, 0), info.nx, 128.0f), expected, 1.5) << "frame " << f;
    }
}

double rms(const std::vector<float>& a, const std::vector<float>& b) {
    // Divides by the size of a and indexes b with the same range, so both frames must have the
    // same size and hold at least one pixel.
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / double(a.size()));
}

TEST_F(Volspinner, CentredSphereLooksTheSameFromEverySide) {
    struct Case {
        const char* method;
        int n;
        double centre;
    };
    // The sphere sits on the point about which each method is expected to turn a cube of 40
    // voxels, 19 for MaxIntensity and 20 for VolPack. One voxel off that point, the sphere would
    // move from view to view and raise the difference.
    for (const Case& c : std::vector<Case>{{"MaxIntensity", 40, 19.0}, {"VolPack", 40, 20.0}}) {
        Volume v;
        v.nx = v.ny = v.nz = c.n;
        // The same spacing as X and Y makes the voxels cubes; with the default of 0.2 the sphere
        // would be stretched along Z and look different from the side.
        v.dz = 0.1f;
        v.value = [&c](int x, int y, int z, int, int, int) {
            const double r2 = (x - c.centre) * (x - c.centre) + (y - c.centre) * (y - c.centre) +
                              (z - c.centre) * (z - c.centre);
            return int(250.0 * std::exp(-r2 / (2 * 7.0 * 7.0)));
        };
        write(v);
        tool_test::Run r = spin(
            {"-Method", c.method, "-Rotation", "360Y", "-Frames", "4", "-WaveSpecs", "1:0:255:1"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<float> first = frame(0, 0);
        float mx = 0;
        max_frame(first, mx);
        // Blank frames would agree with each other perfectly, so the brightness has to be checked
        // before the comparison means anything.
        EXPECT_GT(mx, 40.0f) << c.method;
        for (int f = 1; f < 4; ++f) {
            EXPECT_LT(rms(first, frame(f, 0)), 1.0) << c.method << " " << f;
        }
    }
}

}  // namespace

namespace {

// Runs the header script and turns its lines into a map from the first word to the rest of the
// line. If the script cannot be started the map is empty, and the lookups in the tests then yield
// empty strings that fail their comparisons.
std::map<std::string, std::string> header(const std::string& path) {
    const std::string cmd = std::string("/usr/bin/python3 ") + VOLUME_HEADER_PY + " " + path;
    std::map<std::string, std::string> keys;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return keys;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const size_t space = s.find(' ');
        if (space == std::string::npos) continue;
        std::string key = s.substr(0, space);
        // Wave lines share their first word, so the number joins the key to keep them from
        // overwriting each other: "wave 0 500 3 255" is stored under "wave 0" as "500 3 255".
        if (key == "wave") {
            key += " " + s.substr(space + 1, s.find(' ', space + 1) - space - 1);
            keys[key] = s.substr(s.find(' ', space + 1) + 1);
        } else {
            keys[key] = s.substr(space + 1);
        }
    }
    pclose(p);
    return keys;
}

std::string read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

Volume three_waves(int np = 1) {
    Volume v;
    v.nx = 40;
    v.ny = 32;
    v.nz = 12;
    v.nw = 3;
    v.np = np;
    v.value = [](int x, int y, int z, int w, int, int p) {
        // The second panel is the first at half brightness plus 5, so 255 becomes 127 + 5 = 132 in
        // integer arithmetic. PanelsRenderTheirOwnData relies on that peak.
        return std::min(255, pattern(x, y, z, w) / (p + 1) + 5 * p);
    };
    return v;
}

TEST_F(Volspinner, OutputHeaderAndStatistics) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    write(three_waves());
    tool_test::Run r = spin({"-Frames", "4", "-Rotation", "360X", "-status_file", status_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ct_test::read_file(status_), "100.00\nVolume Rendering Finished");
    std::map<std::string, std::string> h = header(output_);
    EXPECT_EQ(h["size"], "56 56 12");  // S x S x frames x 3 wavelengths
    EXPECT_EQ(h["mode"], "0");
    EXPECT_EQ(h["waves"], "3 times 1 sequence 1");
    EXPECT_EQ(h["origin"], "0 0 0");
    EXPECT_EQ(h["field"], "1");
    int rendered = 0;
    ASSERT_EQ(IMOpen(7301, output_.c_str(), "ro"), 0);
    EXPECT_EQ(IMRtFieldInt(7301, "VolumeRendered", &rendered), 0);
    IMClose(7301);
    EXPECT_EQ(rendered, 1);
    for (int w = 0; w < 3; ++w) {
        // The extremes are gathered over all four frames of a wavelength, because the header is
        // expected to hold one range for the wavelength and not one for each frame.
        float lo = 1e30f, hi = -1e30f;
        for (int f = 0; f < 4; ++f) {
            const std::vector<float> fr = frame(f, w);
            lo = std::min(lo, *std::min_element(fr.begin(), fr.end()));
            hi = std::max(hi, *std::max_element(fr.begin(), fr.end()));
            // Each frame is expected to carry the value of section 0 of its wavelength. Copying
            // the value by frame number would give 1000 + f + 10 * w and fail from frame 1 on.
            EXPECT_EQ(tool_test::ext_value(output_, 1, f, w, 0), 1000.0 + 10 * w) << f;
        }
        std::ostringstream want;
        want << 500 + 10 * w << ' ' << lo << ' ' << hi;
        EXPECT_EQ(h["wave " + std::to_string(w)], want.str());
    }
    // One wavelength: section order 0.
    ASSERT_EQ(spin({"-Frames", "2", "-WaveSpecs", "2:0:1000:1"}).status, 0);
    // Wavelength 2 is the only one selected, so its number, 510, moves to slot 0 of the output
    // header.
    h = header(output_);
    EXPECT_EQ(h["waves"], "1 times 1 sequence 0");
    EXPECT_EQ(h["wave 0"].substr(0, 4), "510 ");
}

TEST_F(Volspinner, ProgramCases) {
    write(three_waves());
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int frames, waves;
        std::string err;  // expected in standard error
    };
    const std::vector<Case> cases = {
        {"180Y", {"-Rotation", "180y", "-Frames", "15", "-WaveSpecs", "1:0:255:1"}, 15, 1, ""},
        {"one frame", {"-Frames", "1"}, 1, 3, ""},
        {"one wavelength", {"-Frames", "2", "-WaveSpecs", "2:0:1000:1"}, 2, 1, ""},
        {"specs then autoscale",
         {"-Frames", "2", "-WaveSpecs", "1:0:255:1", "-AutoScale"},
         2,
         1,
         "Warning: AutoScale can not be specified if\nWaveSpecs are also specified. AutoScale "
         "disabled\n"},
        {"autoscale", {"-Frames", "2", "-autoscale"}, 2, 3, ""},
        {"words skipped", {"stray", "-Frames", "2", "-quality", "good"}, 2, 3, ""},
        // As the volume rendering task starts it.
        {"task command",
         {"-Method", "Progressive", "-Frames", "3", "-ProgressiveThreshold", "20", "-AutoScale",
          "-UseThreads", "-Rotation", "360Y", "-status_file", "status"},
         3,
         3,
         ""},
    };
    for (const Case& c : cases) {
        tool_test::Run r = spin(c.args);
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        // The comparison is exact, so an empty expected text means that the run must print nothing
        // to standard error.
        EXPECT_EQ(r.err, c.err) << c.name;
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info)) << c.name;
        EXPECT_EQ(info.nz, c.frames) << c.name;
        EXPECT_EQ(info.nw, c.waves) << c.name;
    }
    // 180Y: the last of 15 frames is the first seen from behind, mirrored
    // in X about the volume's centre. A smooth, off-centre blob shows it.
    {
        Volume v = three_waves();
        v.nw = 1;
        v.value = [](int x, int y, int z, int, int, int) {
            // The factor 4 on Z allows for sections spaced twice as far apart as the pixels, which
            // makes the blob round in space. Its centre at x = 12 lies away from the middle of the
            // 40 columns, so the mirroring can be seen.
            const double r2 = (x - 12) * (x - 12) + (y - 16) * (y - 16) + 4.0 * (z - 6) * (z - 6);
            return int(240 * std::exp(-r2 / 40.0));
        };
        write(v);
        ASSERT_EQ(spin({"-Frames", "15", "-WaveSpecs", "1:0:255:1"}).status, 0);
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info));
        // The 15 frames cover the half turn with both ends included, 180 / 14 degrees apart. Frame
        // 14 is therefore at 180 degrees and frame 7 at 90.
        const std::vector<float> a = frame(0, 0), b = frame(14, 0), c = frame(7, 0);
        const int S = info.nx;
        double mirrored = 0, middle = 0;
        for (int y = 1; y < S - 1; ++y)
            for (int x = 1; x < S - 1; ++x) {
                // Column x is matched with S - x, which is why the loop starts at 1: column 0
                // would need column S, beyond the end of the row.
                mirrored += std::pow(a[size_t(y * S + x)] - b[size_t(y * S + (S - x))], 2);
                middle += std::pow(a[size_t(y * S + x)] - c[size_t(y * S + (S - x))], 2);
            }
        EXPECT_LT(std::sqrt(mirrored / (S * S)), 1.0);
        EXPECT_GT(std::sqrt(middle / (S * S)), 5.0);  // frame 8 is seen from the side
        // The remaining runs expect the volume of three wavelengths and 40 by 32 pixels again, so
        // it has to be written back.
        write(three_waves());
    }
    // An unknown method word renders MaxIntensity and is reported as typed.
    ASSERT_EQ(spin({"-Frames", "2", "-Method", "MaxIntensity"}).status, 0);
    const std::string max_bytes = read_bytes(output_);
    tool_test::Run r = spin({"-Frames", "2", "-Method", "foo", "-Verbose"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Method is foo, Quality Best\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Start X, Y, width, height: 1 1 40 32\nStart Z, Number of Z sections: "
                         "1 12\nTime start, end, increment: 1 1 1\nPanel start, end: 1 1\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_bytes(output_), max_bytes);
    // A box: X 5..36, Y 3..30, Z 2..11 (first:last).
    r = spin(
        {"-Frames", "1", "-X", "5:36", "-Y", "3:30", "-Z", "2:11", "-Verbose", "-OriginalSize"});
    ASSERT_EQ(r.status, 0);
    // Both ends of a range belong to the box: 5 to 36 is 32 columns, 3 to 30 is 28 rows and 2 to
    // 11 is 10 sections.
    EXPECT_NE(r.out.find("Start X, Y, width, height: 5 3 32 28\nStart Z, Number of Z sections: "
                         "2 10\n"),
              std::string::npos)
        << r.out;
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_EQ(info.nx, 32);
    EXPECT_EQ(info.ny, 28);
    // Threads give the same bytes.
    ASSERT_EQ(spin({"-Frames", "3", "-Rotation", "NEDiagonal"}).status, 0);
    const std::string serial = read_bytes(output_);
    ASSERT_EQ(spin({"-Frames", "3", "-Rotation", "NEDiagonal", "-UseThreads"}).status, 0);
    EXPECT_EQ(read_bytes(output_), serial);
}

TEST_F(Volspinner, PanelsRenderTheirOwnData) {
    write(three_waves(2));
    ASSERT_EQ(spin({"-Frames", "1", "-WaveSpecs", "1:0:255:1"}).status, 0);
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_EQ(info.np, 2);
    const std::vector<float> a = frame(0, 0, 0, 0), b = frame(0, 0, 0, 1);
    const float amax = *std::max_element(a.begin(), a.end());
    const float bmax = *std::max_element(b.begin(), b.end());
    EXPECT_EQ(amax, 255.0f);
    EXPECT_EQ(bmax, 132.0f);  // 255 / 2 + 5
    // Panel 1 adds 1000 to the base of 1000, so the value shows that the second panel's frame took
    // its data from the second panel of the input.
    EXPECT_EQ(tool_test::ext_value(output_, 1, 0, 0, 0, 1), 2000.0);
}

TEST_F(Volspinner, RefusalsAndFailures) {
    const std::string usage_start =
        "\nUsage: " + tool_test::program("volspinner") + " input_file output_file [\n";
    write(three_waves());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string long_name = dir_.file(std::string(260, 'n'));
    const std::vector<Case> cases = {
        {{"-bogus"}, 255, "Unrecognized command line arguments\n"},
        {{"-Rotation", "sideways"}, 255, "Improper Rotation specification: sideways\n"},
        {{"-WaveSpecs", "6:0:100:1"}, 255, ""},
        {{"-WaveSpecs", "0:0:100:1"}, 255, ""},
        {{"-Method", "RGBOpacity"}, 255, "The selected rendering method requires 5 wavelengths.\n"},
        // Numbers that would size the output or the loaded box with nothing.
        {{"-Frames", "0"}, 255, "Error: -Frames 0: the number of frames must be at least 1\n"},
        {{"-Frames", "-3"}, 255, "Error: -Frames -3: the number of frames must be at least 1\n"},
        {{"-Frames", "many"},
         255,
         "Error: -Frames many: the number of frames must be at least 1\n"},
        {{"-X", "10:5"}, 255, "Error: -X 10:5 selects no pixels of the image\n"},
        {{"-X", "5:3"}, 255, "Error: -X 5:3 selects no pixels of the image\n"},
        {{"-Y", "7:6"}, 255, "Error: -Y 7:6 selects no pixels of the image\n"},
        {{"-Z", "9:3"}, 255, "Error: -Z 9:3 selects no pixels of the image\n"},
        {{"-P", "5:5"}, 255, "Error: -P 5:5 selects no panel of the image\n"},
        {{"-P", "2:1"}, 255, "Error: -P 2:1 selects no panel of the image\n"},
    };
    for (const Case& c : cases) {
        tool_test::Run r = spin(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        // Only the options that fail while being read bring up the usage text; the other refusals
        // print just their message. A new case for one of those options has to be added to this
        // condition as well.
        EXPECT_EQ(r.out.starts_with(usage_start),
                  c.args[0] == "-bogus" || c.args[0] == "-Rotation" || c.args[0] == "-WaveSpecs")
            << r.out;
        // No run before this one in the test has succeeded, so a file here could only come from
        // the refused run itself.
        EXPECT_FALSE(exists(output_)) << c.args[0];
    }
    tool_test::Run r = tool_test::run(dir_.path(), "volspinner", {"-HELP"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(usage_start));
    EXPECT_NE(r.out.find("   [-Z start_section:end_section] (start_section is 1-based)\n"),
              std::string::npos);
    r = tool_test::run(dir_.path(), "volspinner", {input_});
    EXPECT_EQ(r.status, 255);
    r = tool_test::run(dir_.path(), "volspinner", {input_, long_name});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.out.starts_with(usage_start));
    EXPECT_FALSE(exists(long_name));
    r = tool_test::run(dir_.path(), "volspinner", {dir_.file("absent"), output_});
    EXPECT_EQ(r.status, 255);
    // Only the end of the text is compared, which leaves room for other lines ahead of the
    // message.
    EXPECT_TRUE(r.err.ends_with("Error opening " + dir_.file("absent") + "\n")) << r.err;
    r = tool_test::run(dir_.path(), "volspinner", {input_, dir_.file("no/such/out.img")});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        r.err.ends_with("Could not create output file " + dir_.file("no/such/out.img") + "\n"))
        << r.err;
    // Time points beyond the image clamp to its last; an end before the
    // start selects none.
    Volume series = three_waves();
    series.nt = 3;
    write(series);
    r = spin({"-T", "3:1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: -T 3:1 selects no time point of the image\n");
    EXPECT_FALSE(exists(output_));
    // One section is not a volume.
    Volume flat = three_waves();
    flat.nz = 1;
    write(flat);
    r = spin({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "The image file must contain more than one\nZ section to do Volume Viewing.\n");
    EXPECT_FALSE(exists(output_));
    // A Z spacing of almost nothing flattens VolPack's view to a singular
    // matrix: its error ends the run.
    Volume thin = three_waves();
    thin.dz = 1e-30f;
    write(thin);
    r = spin({"-Method", "VolPack", "-Frames", "2", "-status_file", status_});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "VolPack shading failed for wavelength 1: singular matrix or vector\n");
    // The status file must end on the failure text even though the rendering had begun, and the
    // percentage stays at 0.00 because no frame was finished.
    EXPECT_EQ(ct_test::read_file(status_), "0.00\nVolume Rendering Failed. Output removed.");
    EXPECT_FALSE(exists(output_));
}

// Cell sizes and samplings that leave no finite spacing ratio, or would
// need frames larger than a section can be, are refused before anything is
// allocated or rendered.
TEST_F(Volspinner, SpacingsThatCannotSizeFramesAreRefused) {
    write(three_waves());
    // Each case patches a new copy of these bytes, so the bad value of one case does not carry
    // over into the next.
    const std::string whole = ct_test::read_file(input_);
    // Gives the bytes of a value as they lie in memory, so they match the header fields only when
    // the file is stored in the byte order of the machine.
    auto bytes = [](auto value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    };
    struct Case {
        const char* what;
        size_t at;
        std::string value;
        const char* message;
    };
    const char* const unusable = "cannot be used for Volume Viewing.\n";
    // The second column is the byte offset of the field in the header: the cell sizes are floats
    // at 40, 44 and 48, and the X sampling is a 32-bit integer at 28. The text replaced has the
    // same length, so everything after it keeps its place.
    const Case cases[] = {
        {"x cell NaN", 40, bytes(std::nanf("")), unusable},
        {"x cell infinite", 40, bytes(HUGE_VALF), unusable},
        {"x cell zero", 40, bytes(0.0f), unusable},
        {"y cell NaN", 44, bytes(std::nanf("")), unusable},
        {"z cell beyond 2^31", 48, bytes(3e9f), "makes frames too large for Volume Viewing.\n"},
        {"x sampling 2^31-1", 28, bytes(int32_t(0x7fffffff)),
         "makes frames too large for Volume Viewing.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = whole;
        bad.replace(c.at, c.value.size(), c.value);
        ct_test::write_file(input_, bad);
        tool_test::Run r = spin({"-Quality", "Best", "-Frames", "2", "-status_file", status_});
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(r.err.starts_with("The image file's pixel spacing (")) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
        EXPECT_FALSE(exists(output_));
    }
}

TEST_F(Volspinner, TerminationRemovesTheOutput) {
    write(three_waves());
    tool_test::Run r = tool_test::cancel_at(dir_.path(), "volspinner",
                                            {input_, output_, "-status_file", status_, "-Verbose"},
                                            status_, "Volume Rendering frames...", SIGTERM);
    // A status of 255 means that the program caught the signal and left through its own exit path,
    // which is what lets it remove the output and write the last status line.
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(exists(output_));
    EXPECT_EQ(ct_test::read_file(status_), "0.00\nVolume Rendering Failed. Output removed.");
    // The signal's line goes to standard error.
    EXPECT_NE(r.err.find("Got signal " + std::to_string(SIGTERM)), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Got signal"), std::string::npos) << r.out;
}

// A refused input, a full disk, a cancel and a kill leave an earlier output
// as it was; the next complete run replaces it.
TEST_F(Volspinner, UnfinishedRunsKeepTheEarlierOutput) {
    write(three_waves());
    const std::vector<std::string> args = {input_, output_, "-status_file", status_};
    std::vector<std::string> missing = args;
    missing[0] = dir_.file("missing.dv");
    auto held = [&](int signal_number) {
        // The signal number is copied because the returned lambda runs after held() has ended and
        // its parameter is gone. The paths and arguments can be captured by reference, since they
        // live until the end of the test.
        return [&, signal_number] {
            std::remove(status_.c_str());  // an earlier run's status must not count
            return tool_test::cancel_at(dir_.path(), "volspinner", args, status_,
                                        "Volume Rendering frames...", signal_number);
        };
    };
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir_.path(), "volspinner", a); };
    };
    // SIGKILL cannot be caught, so that run is expected to end with -1 and not with the program's
    // own 255, and the earlier output has to survive without any cleanup by the program.
    tool_test::expect_earlier_output_kept(
        output_,
        {
            {"input refused", plain(missing), 255},
            {"file system full", [&] { return tool_test::with_file_size_limit(1100, plain(args)); },
             255},
            {"SIGQUIT", held(SIGQUIT), 255},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args));
}

}  // namespace
