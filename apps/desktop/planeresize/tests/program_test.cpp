// The program in a launched session, driven through its named windows: the
// output's sizes, spacing and pixels after a magnification typed in X, a
// size that is not a multiple of 4, and the sizes no run is made for.

#include <cmath>
#include <filesystem>

#include <sys/resource.h>

#include "program_session.hpp"
#include "resample.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kNx = 100, kNy = 50;

float value(int x, int y) {
    return 300.0f + 100.0f * std::sin(0.2f * float(x)) + float((x * 3 + y * 11) % 23);
}

class PlaneResizeProgram : public regions_test::ProgramSession {
  protected:
    PlaneResizeProgram() : ProgramSession("PlaneResize") {}

    void write_input(const std::string& path) {
        ASSERT_EQ(IMOpen(40, path.c_str(), "new"), 0);
        // Sampled once per pixel: 0.1 per pixel by cell and by spacing.
        const int size[3] = {kNx, kNy, 2}, sampling[3] = {kNx, kNy, 2};
        ASSERT_EQ(IMCrHdr(40, size, sampling, 2, nullptr, 0), 0);
        IMAlZWTP(40, 2, 1, 1, 1, 0);
        const float wave = 528;
        ASSERT_EQ(IMAlWav(40, 1, &wave), 0);
        const float spacing[3] = {0.1f, 0.1f, 0.3f};
        IMAlDel(40, spacing);
        const float cell[6] = {0.1f * kNx, 0.1f * kNy, 0.6f, 90, 90, 90};
        IMAlCel(40, cell);
        ASSERT_EQ(IMWrHdr2(40, 1), 0);
        std::vector<float> plane(size_t(kNx) * kNy);
        for (int z = 0; z < 2; ++z) {
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x) plane[size_t(y) * kNx + size_t(x)] = value(x, y) + z;
            ASSERT_EQ(IMPosnZWTP(40, z, 0, 0, 0), 0);
            ASSERT_EQ(IMWrSec(40, plane.data()), 0);
        }
        ASSERT_EQ(IMWrHdr(40, "resample input", 0, 0, 500, 300), 0);
        IMClose(40);
    }

    // Waits for a finished output of nx x ny x 2; its spacing.
    bool output_of(const std::string& path, int nx, int ny, float spacing[3]) {
        return ct_test::wait_until([&] {
            if (IMOpen(42, path.c_str(), "ro") != 0) return false;
            int size[3], sampling[3], start[3];
            float mn = 0, mx = 0;
            bool ok = IMRtSiz(42, size, sampling, start) == 0 && size[0] == nx && size[1] == ny &&
                      size[2] == 2 && IMRtDel(42, spacing) == 0 &&
                      IMRtWavMM(42, 0, &mn, &mx) == 0 && mx > mn;
            IMClose(42);
            return ok;
        });
    }
};

TEST_F(PlaneResizeProgram, MagnificationInXDoublesTheWidthAndHalvesItsSpacing) {
    const std::string in = env_.file("cells.lv"), out = env_.file("cells_RSP.lv");
    write_input(in);
    start({});
    type_into("field:Input ", in);
    // A pair of values is one field.
    type_into("field:Magnification In XY", "2 1");
    type_into("field:Output", out);
    click("  Do It  ");

    std::vector<float> got(size_t(2 * kNx) * kNy);
    int size[3] = {0, 0, 0};
    float spacing[3] = {0, 0, 0}, cell[6] = {};
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            if (IMOpen(41, out.c_str(), "ro") != 0) return false;
            int sampling[3], start[3];
            bool ok = IMRtSiz(41, size, sampling, start) == 0 && size[0] == 2 * kNx &&
                      size[1] == kNy && size[2] == 2;
            ok = ok && IMRtDel(41, spacing) == 0 && IMRtCel(41, cell) == 0 &&
                 IMPosnZWTP(41, 1, 0, 0, 0) == 0 &&
                 IMRdPas(41, got.data(), 2 * kNx, kNy, 0, 2 * kNx - 1, 0, kNy - 1) == 0;
            float mn = 0, mx = 0;
            ok = ok && IMRtWavMM(41, 0, &mn, &mx) == 0 && mx > mn;
            IMClose(41);
            return ok;
        },
        20s))
        << output() << ct_test::read_file(sink_) << size[0] << "x" << size[1] << "x" << size[2];
    EXPECT_FLOAT_EQ(spacing[0], 0.05f);
    EXPECT_FLOAT_EQ(spacing[1], 0.1f);
    // The image library ties the cell to spacing x sampling, and the sampling
    // stays the input's: the spacing is what the file keeps.
    EXPECT_FLOAT_EQ(cell[0], 0.05f * kNx);

    // Plane 1 against the resampling of the same section.
    planeresize::Options o;
    o.mag[0] = 2;
    o.angle = 90;
    const planeresize::Region r{0, kNx - 1, 0, kNy - 1};
    planeresize::NewMag(o, r);
    planeresize::Header h{};
    h.sampling[0] = kNx;
    h.sampling[1] = kNy;
    h.sampling[2] = 2;
    h.cell[0] = 0.1f * kNx;
    h.cell[1] = 0.1f * kNy;
    h.cell[5] = 90;
    planeresize::Matrix m;
    planeresize::OutputHeader(o, h, m);
    std::vector<float> section(size_t(kNx) * kNy), want(got.size());
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) section[size_t(y) * kNx + size_t(x)] = value(x, y) + 1;
    float stats[3];
    planeresize::Resample(o, m, r, section.data(), want.data(), stats);
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-4f * std::fabs(want[i])) << "pixel " << i;
}

TEST_F(PlaneResizeProgram, OutputSizesMustBeMultiplesOfFour) {
    const std::string in = env_.file("cells.lv");
    const std::string first = env_.file("a_RSP.lv"), second = env_.file("b_RSP.lv");
    write_input(in);
    start({});
    type_into("field:Input ", in);
    // 150 is refused: the run keeps the input's size.
    type_into("field:Output XY Size", "150 52");
    type_into("field:Output", first);
    click("  Do It  ");
    float spacing[3];
    EXPECT_TRUE(output_of(first, kNx, kNy, spacing)) << output() << ct_test::read_file(sink_);
    // 152 gives the magnification 152 / 100.
    type_into("field:Output XY Size", "152 52");
    type_into("field:Output", second);
    click("  Do It  ");
    ASSERT_TRUE(output_of(second, 152, 52, spacing)) << output() << ct_test::read_file(sink_);
    EXPECT_FLOAT_EQ(spacing[0], 0.1f / (152.0f / kNx));
    EXPECT_FLOAT_EQ(spacing[1], 0.1f / (52.0f / kNy));
}

// Values the fields refuse, and output sizes that refuse the run before an
// output is opened; a run with sane values afterwards still succeeds.
TEST_F(PlaneResizeProgram, SizesThatCannotBeResampledIntoAreRefusedWithoutOutput) {
    const std::string in = env_.file("cells.lv");
    write_input(in);
    start({});
    type_into("field:Input ", in);
    struct Case {
        const char *field, *typed;
        bool run;  // refused at Do It rather than by the field
        const char* message;
    };
    const Case cases[] = {
        {"Magnification In XY", " -2 1", false,
         "Value Out Of Range.\nValid Range is 0.000 to 1000.000"},
        {"Output XY Size", " -8 52", false, "Value Out Of Range.\nValid Range is 4 to 1048576"},
        {"Magnification In XY", "1000 1000", true,
         "Output XY Size 100000 x 50000 is too large: a section holds at most 536870911 pixels."},
        {"Output XY Size", "99996 9996", true,
         "Output XY Size 99996 x 9996 is too large: a section holds at most 536870911 pixels."},
        {"XY Reduction Factor", "1000 1", true,
         "Output XY Size 0 x 50 is not valid: both sizes must be above 0."},
    };
    // A leading blank keeps a minus sign from reading as an option of the
    // typing tool; the size field takes at most 10 characters.
    std::vector<std::string> refused;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        type_into(std::string("field:") + c.field, c.typed);
        if (c.run) {
            refused.push_back(env_.file("refused" + std::to_string(refused.size()) + "_RSP.lv"));
            type_into("field:Output", refused.back());
            click("  Do It  ");
        }
        EXPECT_TRUE(wait_text("WARNING", c.message)) << output() << ct_test::read_file(sink_);
    }
    // Sane values run; by the time their output is complete, no refused run
    // has left a file.
    const std::string good = env_.file("good_RSP.lv");
    type_into("field:Magnification In XY", "1 1");
    type_into("field:Output", good);
    click("  Do It  ");
    float spacing[3];
    ASSERT_TRUE(output_of(good, kNx, kNy, spacing)) << output() << ct_test::read_file(sink_);
    for (const std::string& path : refused) EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

// An output section that fits the size check but not the memory left ends
// the run as failed: its message, and the output is removed.
TEST_F(PlaneResizeProgram, AnOutputSectionWithoutMemoryFailsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    const std::string in = env_.file("cells.lv"), out = env_.file("big_RSP.lv");
    write_input(in);
    // 1 GiB of address space: a section of 23168 x 23168 floats (2 GiB) is
    // not to be had.
    before_exec_ = [] {
        rlimit limit{size_t(1) << 30, size_t(1) << 30};
        setrlimit(RLIMIT_AS, &limit);
    };
    start({});
    type_into("field:Input ", in);
    type_into("field:Output XY Size", "23168 23168");
    type_into("field:Output", out);
    click("  Do It  ");
    EXPECT_TRUE(
        wait_text("ERROR", "Not enough memory for an output section of 23168 x 23168 pixels."))
        << output() << ct_test::read_file(sink_);
    // The output opened for the run is removed after the message.
    EXPECT_TRUE(ct_test::wait_until([&] { return !std::filesystem::exists(out); })) << output();
}

}  // namespace
