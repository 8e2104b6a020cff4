// Runs that must fail: OTFs that are not SI band OTFs, short OTFs, inputs
// cut short, outputs that cannot be written, unreadable channel OTFs, a full
// disk, signals and a kill; an older file at the output name is kept as it
// was and no temporary is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "otf/otf_file.hpp"
#include "si_fixture.hpp"
#include "tool_test.hpp"

namespace {

using namespace si_test;

const char* const kOlder = "an older file at the output name";

class Failures : public testing::Test {
  protected:
    void SetUp() override {
        data_ = small_data(dir_);
        output_ = dir_.file("out.lv");
        ct_test::write_file(output_, kOlder);
    }
    // The older output is unchanged and no temporary is left beside it.
    void expect_output_kept() {
        EXPECT_EQ(ct_test::read_file(output_), kOlder);
        EXPECT_TRUE(names_with_prefix(dir_.path(), ".out.lv").empty());
    }
    // A mode-4 band OTF of nkz x nkr x sections with steps (dkz, dkr).
    std::string band_otf(const std::string& name, int nkz, int nkr, int sections, float dkz,
                         float dkr) {
        const std::string path = dir_.file(name);
        constexpr int st = 7201;
        EXPECT_EQ(IMOpen(st, path.c_str(), "new"), 0);
        EXPECT_EQ(IMCrHdr2(st, nkz, nkr, sections, 1, 1, 0, 4), 0);
        IMAlDel2(st, dkz, dkr, 1.0f);  // a zero step is refused but kept
        IMAlCon(st, 0);
        EXPECT_EQ(IMWrHdr2(st, 1), 0);
        std::vector<std::complex<float>> sec(size_t(nkz) * nkr, {1.0f, 0.0f});
        for (int s = 0; s < sections; ++s) {
            IMPosn(st, s, 0);
            EXPECT_EQ(IMWrSec(st, sec.data()), 0);
        }
        EXPECT_EQ(IMClose(st), 0);
        return path;
    }
    int run(const std::vector<std::string>& args) {
        return run_engine(args, dir_.file("log"), &out_);
    }
    bool has(const std::string& text) const { return out_.find(text) != std::string::npos; }

    ct_test::WorkDir dir_{"sifail", false, false};
    SmallData data_;
    std::string output_, out_;
};

TEST_F(Failures, OTFsThatAreNoBandOTFsAreRefused) {
    // A measured OTF as the PSF-to-OTF program writes it: real, mode 2.
    const std::string measured = dir_.file("measured.otf");
    {
        otf::OTFWriter w;
        ASSERT_EQ(w.open(7202, measured), 0);
        ASSERT_EQ(w.set_layout(16, 40, 1, 0.5f, 0.1f, {525.0f}), 0);
        std::vector<float> v(16 * 40, 0.5f);
        ASSERT_EQ(w.write_section(v.data()), 0);
        ASSERT_EQ(w.finish(std::string(79, ' ')), 0);
    }
    struct Case {
        std::string path, header;
    };
    const Case cases[] = {
        {measured, "(mode 2, 16 x 40, 1 sections)"},
        {band_otf("onerow.otf", 33, 1, 2, 1.0f, 0.1f), "(mode 4, 33 x 1, 2 sections)"},
        {band_otf("two.otf", 1, 60, 2, 1.0f, 0.1f), "(mode 4, 1 x 60, 2 sections)"},
        {band_otf("zerostep.otf", 1, 60, 3, 1.0f, 0.0f), "(mode 4, 1 x 60, 3 sections)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run({data_.raw, output_, c.path, "-linespacing", "0.2205"}), 255) << out_;
        EXPECT_TRUE(has("Error: OTF file " + c.path + " is not an SI band OTF " + c.header + ".\n"))
            << out_;
        expect_output_kept();
    }
}

TEST_F(Failures, OTFShorterThanTheCutoffRunsClean) {
    // Radial samples end at a third of the band's cut-off.
    const std::string short_otf = band_otf("short.otf", 1, 12, 3, 1.0f, 0.1f);
    EXPECT_EQ(run({data_.raw, output_, short_otf, "-linespacing", "0.2205"}), 0) << out_;
    EXPECT_FALSE(has("Error"));
    EXPECT_NE(ct_test::read_file(output_), kOlder);
    EXPECT_TRUE(has("Removing existing output file\n"));
}

TEST_F(Failures, UnreadableInputsAndOutputsEndWith255) {
    // An input whose last sections are missing.
    const std::string cut = dir_.file("cut.lv");
    {
        const std::string whole = ct_test::read_file(data_.raw);
        ct_test::write_file(cut, whole.substr(0, whole.size() - 64 * 64 * 4 * 3));
    }
    EXPECT_EQ(run(run_args(data_, output_)), 0) << "the whole input runs";
    ct_test::write_file(output_, kOlder);
    SmallData cut_data = data_;
    cut_data.raw = cut;
    EXPECT_EQ(run(run_args(cut_data, output_)), 255) << out_;
    expect_output_kept();

    // Outputs in a folder that does not exist and below a regular file.
    for (const std::string& folder : {dir_.file("missing"), output_}) {
        const std::string target = folder + "/out.lv";
        EXPECT_EQ(run(run_args(data_, target)), 255) << out_;
        EXPECT_TRUE(has("Error creating output file " + target + ".\n")) << out_;
        expect_output_kept();
    }

    // A channel OTF that cannot be read.
    const std::string missing_otf = dir_.file("missing.otf");
    EXPECT_EQ(run(run_args(data_, output_, {"-channel_otf", "525", missing_otf})), 255);
    EXPECT_TRUE(has("Error: Invalid Channel OTF File " + missing_otf + " specified.")) << out_;
    expect_output_kept();
}

// A header the file cannot hold is refused before an output is made, a NaN
// or infinite pixel before it spreads over the reconstruction, and spacings
// and wavelengths that give the bands no support before they size it.
TEST_F(Failures, HeadersBeyondTheFileAndNonFinitePixelsAreRefused) {
    const std::string whole = ct_test::read_file(data_.raw);
    int32_t ext_bytes = 0;
    std::memcpy(&ext_bytes, whole.data() + 92, 4);
    const size_t first_pixel = 1024 + size_t(ext_bytes);
    struct Case {
        const char* what;
        size_t at;
        std::string bytes, message;
    };
    const int32_t sections = 12345678;
    const Case cases[] = {
        {"section count", 8, std::string(reinterpret_cast<const char*>(&sections), 4),
         "Error opening input file"},
        // Two 0xff bytes at the top of a float: a NaN.
        {"NaN pixel", first_pixel + 4 * (64 * 30 + 30) + 2, "\xff\xff",
         "Error: section 0 of input file"},
        {"infinite pixel", first_pixel + 64 * 64 * 4 * 7 + 4 * 100, std::string("\0\0\x80\x7f", 4),
         "Error: section 7 of input file"},
        // Extents of the bands' support that no plane count holds.
        {"infinite Z cell", 48, std::string("\0\0\x80\x7f", 4), "equal positive X and Y spacings"},
        {"wavelength 0", 198, std::string("\0\0", 2),
         "gives channel 1 the wavelength 0 nm; an emission wavelength of 1 to 99999 nm is needed."},
        {"negative wavelength", 198, std::string("\x00\xff", 2),
         "gives channel 1 the wavelength -256 nm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = whole;
        bad.replace(c.at, c.bytes.size(), c.bytes);
        SmallData bad_data = data_;
        bad_data.raw = dir_.file("bad.lv");
        ct_test::write_file(bad_data.raw, bad);
        EXPECT_EQ(run(run_args(bad_data, output_)), 255) << out_;
        EXPECT_TRUE(has(c.message)) << out_;
        expect_output_kept();
    }
    // The OTF is an input too: a NaN in its last value.
    std::string otf = ct_test::read_file(data_.otf);
    otf.replace(otf.size() - 2, 2, "\xff\xff");
    SmallData bad_otf = data_;
    bad_otf.otf = dir_.file("bad.otf");
    ct_test::write_file(bad_otf.otf, otf);
    EXPECT_EQ(run(run_args(bad_otf, output_)), 255) << out_;
    EXPECT_TRUE(
        has("Error: OTF file " + bad_otf.otf + " holds a value that is not a finite number.\n"))
        << out_;
    expect_output_kept();
}

// A zoom whose output sizes no int holds ends the run before an output is
// sized from them.
TEST_F(Failures, ZoomsBeyondTheOutputSizesAreRefused) {
    // 64 pixels, and two sections once padded.
    const std::vector<std::vector<std::string>> zooms = {{"-rzoom", "1073741824"},
                                                         {"-zpad", "-zzoom", "1073741824"}};
    for (const std::vector<std::string>& zoom : zooms) {
        SCOPED_TRACE(zoom.back());
        EXPECT_EQ(run(run_args(data_, output_, zoom)), 255) << out_;
        EXPECT_TRUE(has("too large.\n")) << out_;
        expect_output_kept();
    }
}

// A cancel ends the run at once with 2; the older output stays as it was.
TEST_F(Failures, SigquitMidRunCancelsWithStatus2) {
    const tool_test::Run r = tool_test::signal_at_point(
        dir_.path(), "Moirex3D.fftw", run_args(data_, output_), "output open", SIGQUIT);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(" Got signal " + std::to_string(SIGQUIT) +
                         "\nSI Reconstruction user-requested cancel signal.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(names_with_prefix(dir_.path(), ".out.lv").empty());
    expect_output_kept();
}

// A refused input or OTF, a full disk, a termination and a kill leave the
// older output as it was; the next complete run replaces it.
TEST_F(Failures, UnfinishedRunsKeepTheOlderOutput) {
    const std::vector<std::string> args = run_args(data_, output_);
    std::vector<std::string> missing_input = args, missing_otf = args;
    missing_input[0] = dir_.file("missing.lv");
    missing_otf[2] = dir_.file("missing.otf");
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir_.path(), "Moirex3D.fftw", a); };
    };
    auto held = [&](int signal_number) {
        return [&, signal_number] {
            return tool_test::signal_at_point(dir_.path(), "Moirex3D.fftw", args, "output open",
                                              signal_number);
        };
    };
    tool_test::expect_earlier_output_kept(
        output_,
        {
            {"input refused", plain(missing_input), 255},
            {"OTF refused", plain(missing_otf), 255},
            {"file system full",
             [&] { return tool_test::with_file_size_limit(20000, plain(args)); }, 255},
            {"SIGTERM", held(SIGTERM), 1},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args));
}

}  // namespace
