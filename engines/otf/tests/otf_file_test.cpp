// OTF files written through the writer and read back as the engines read them.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "otf/otf_file.hpp"

namespace {

class OTFFileTest : public testing::Test {
  protected:
    std::string path(const std::string& name) { return dir_.file(name); }

    // A small PSF-like source: 4 x 4 x (3 planes x 2 wavelengths), 2 titles.
    void make_source(int stream) {
        // Leaves the stream open, because write_otf copies the header from it; the caller closes
        // it. No section is written, as the test compares header fields of the copy and not source
        // pixels.
        ASSERT_EQ(IMOpen(stream, path("psf.lv").c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(stream, 4, 4, 3, 2, 1, 1, 0, 2), 0);
        const float waves[2] = {528.0f, 617.0f};
        ASSERT_EQ(IMAlWav(stream, 2, waves), 0);
        ASSERT_EQ(IMAlDel2(stream, 0.1f, 0.1f, 0.2f), 0);
        // Titles are 80 characters filled with blanks and carry no terminator, hence the memset
        // before the eight letters are copied in.
        char titles[2][80];
        std::memset(titles, ' ', sizeof titles);
        std::memcpy(titles[0], "bead one", 8);
        std::memcpy(titles[1], "bead two", 8);
        ASSERT_EQ(IMAlLab(stream, &titles[0][0], 2), 0);
    }

    // Writes an OTF of nkz x nkr x sections; section s holds s + the pattern.
    void write_otf(const std::string& name, int nkz, int nkr, int sections,
                   const std::vector<float>& waves, int source = 0) {
        // The calls go in the order open, set_layout, one write_section per section, then finish
        // with the title to add. A nonzero source is an open stream whose header is copied.
        otf::OTFWriter w;
        ASSERT_EQ(w.open(8102, path(name), source), 0);
        ASSERT_EQ(w.set_layout(nkz, nkr, sections, 0.5f, 0.25f, waves), 0);
        for (int s = 0; s < sections; ++s) {
            // Values fall off from s + 1 at i = j = 0: section 1 starts with 2.0 and the next
            // positions hold 1.5. Adding s lets a reader test tell the sections apart. The last kr
            // row is 0, as in the interpolation table further down.
            std::vector<float> v(size_t(nkz) * nkr);
            for (int j = 0; j < nkr; ++j)
                for (int i = 0; i < nkz; ++i)
                    v[size_t(j) * nkz + i] = j == nkr - 1 ? 0.0f : float(s) + 1.0f / (1 + i + j);
            ASSERT_EQ(w.write_section(v.data()), 0);
        }
        ASSERT_EQ(w.finish(std::string(79, ' ')), 0);
    }

    ct_test::WorkDir dir_{"otf", false, false};
};

TEST_F(OTFFileTest, WriterCopiesTheSourceHeaderAndSetsTheLayout) {
    make_source(8101);
    write_otf("out.otf", 6, 5, 1, {}, 8101);
    IMClose(8101);

    ASSERT_EQ(IMOpen(8103, path("out.otf").c_str(), "ro"), 0);
    int size[3], sampling[3], mode = 0;
    float mn, mx, me;
    ASSERT_EQ(IMRdHdr(8103, size, sampling, &mode, &mn, &mx, &me), 0);
    EXPECT_EQ(mode, 2);
    // Preset to -1, so the zeros expected below must have come from the library.
    int start[3] = {-1, -1, -1};
    IMRtSiz(8103, size, sampling, start);
    EXPECT_EQ(std::vector<int>(size, size + 3), std::vector<int>({6, 5, 1}));
    EXPECT_EQ(std::vector<int>(start, start + 3), std::vector<int>({0, 0, 0}));
    float d[3];
    IMRtDel(8103, d);
    // 0.5 and 0.25 are the steps write_otf passes to set_layout; the source's own 0.1, 0.1 and 0.2
    // must be gone.
    EXPECT_EQ(std::vector<float>(d, d + 3), std::vector<float>({0.5f, 0.25f, 1.0f}));
    int nw = 0;
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(8103, &nw, waves);
    EXPECT_EQ(nw, 2);  // every wavelength of the source, one section
    EXPECT_EQ(waves[1], 617.0f);
    // The extremes come from the pattern: 1 / (1 + 0 + 0) at the origin and 0 in the last row.
    EXPECT_EQ(mx, 1.0f);
    EXPECT_EQ(mn, 0.0f);
    char titles[10][80];
    int count = 0;
    IMRtLab(8103, &titles[0][0], &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::string(titles[0], 8), "bead one");
    EXPECT_EQ(std::string(titles[2], 79), std::string(79, ' '));
    IMClose(8103);
}

TEST_F(OTFFileTest, ReaderPicksTheNearestWavelengthAndScalesTheSteps) {
    write_otf("two.otf", 4, 3, 2, {528.0f, 617.0f});
    // 572.5 lies 44.5 from both 528 and 617, and the tie goes to the first. 500 and 700 lie
    // outside the stored range and still get the nearest end.
    struct Case {
        float image;
        int index;
    } cases[] = {{600.0f, 1}, {500.0f, 0}, {572.5f, 0}, {700.0f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        otf::OTFData data;
        std::string error;
        ASSERT_EQ(otf::read_otf(8104, path("two.otf"), c.image, data, error), 0) << error;
        EXPECT_EQ(data.choice.index, c.index);
        // The file's steps belong to the stored wavelength. For an image at 600 the 617 section is
        // chosen, and 0.5 becomes 0.5 x 617 / 600 = 0.514.
        float scale = data.choice.wavelength / c.image;
        EXPECT_FLOAT_EQ(data.dkz, 0.5f * scale);
        EXPECT_FLOAT_EQ(data.dkr, 0.25f * scale);
        EXPECT_FLOAT_EQ(data.values[0], float(c.index) + 1.0f);  // that wavelength's section
    }
}

TEST_F(OTFFileTest, ReaderRefusesUnusableFiles) {
    // Complex pixels.
    ASSERT_EQ(IMOpen(8105, path("c.otf").c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(8105, 4, 3, 1, 1, 1, 1, 0, 4), 0);
    std::vector<float> zeros(24, 0.0f);
    ASSERT_EQ(IMWrSec(8105, zeros.data()), 0);
    ASSERT_EQ(IMWrHdr(8105, "c", 0, 0, 0, 0), 0);
    IMClose(8105);
    // One section, two wavelengths: a header whose counts the sections
    // cannot hold, refused by the library's check whichever wavelength.
    write_otf("one.otf", 4, 3, 1, {528.0f, 617.0f});
    // A header that claims 0x7fffffff x 3 values per section.
    write_otf("wide.otf", 4, 3, 1, {528.0f});
    {
        // Mode r+b keeps the rest of the file; the write at offset 0 replaces the first 32-bit
        // header word, the column count, and nothing else.
        std::FILE* f = std::fopen(path("wide.otf").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const int32_t claimed = 0x7fffffff;
        std::fwrite(&claimed, sizeof claimed, 1, f);
        std::fclose(f);
    }

    struct Case {
        const char* name;
        float image;
        const char* message;
    } cases[] = {
        {"c.otf", 528.0f, "has pixel mode 4; mode 2 (real) is needed."},
        {"missing.otf", 528.0f, "Unable to open OTF file: "},
        {"one.otf", 617.0f,
         "one.otf (The header claims 2 wavelengths x 1 time points x 1 panels but 1 sections.)"},
        {"wide.otf", 528.0f, "wide.otf (The header claims"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        otf::OTFData data;
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_EQ(otf::read_otf(8106, path(c.name), c.image, data, error), 1);
        // IMCheckStream returns nonzero for a stream that is not open, which is the state a
        // refusal must leave behind; the next case uses 8106 again.
        EXPECT_NE(IMCheckStream(8106, "test"), 0) << "stream left open";
        testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    otf::OTFData data;
    std::string error;
    testing::internal::CaptureStderr();
    // 528 is the wavelength whose section does exist, and the file is refused all the same.
    EXPECT_EQ(otf::read_otf(8106, path("one.otf"), 528.0f, data, error), 1);
    testing::internal::GetCapturedStderr();
}

TEST_F(OTFFileTest, InterpolationUsesAbsoluteKzAndFallsToTheZeroRow) {
    otf::OTFData d;
    d.nkz = 4;
    d.nkr = 3;
    d.dkz = 1.0f;
    d.dkr = 0.5f;
    // x = kz in transform order: 0, 1, 2, then -1.
    d.values = {1.0f, 0.8f, 0.6f, 0.8f,   // kr = 0
                0.5f, 0.4f, 0.3f, 0.4f,   // kr = 0.5
                0.0f, 0.0f, 0.0f, 0.0f};  // last kr row, always 0
    EXPECT_FLOAT_EQ(d.at(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(d.at(0.5f, 0), 0.9f);
    // Index 3 holds kz -1, but the lookup takes the absolute kz, so -0.5 reads between indices 0
    // and 1 just as 0.5 does.
    EXPECT_FLOAT_EQ(d.at(-0.5f, 0), 0.9f);
    EXPECT_FLOAT_EQ(d.at(0, 0.25f), 0.75f);
    EXPECT_FLOAT_EQ(d.at(0, 0.75f), 0.25f);  // toward the zero row
    // Both directions at once: (0.8 + 0.6) / 2 = 0.7 at kr 0 and (0.4 + 0.3) / 2 = 0.35 at kr 0.5,
    // and halfway between them 0.525.
    EXPECT_FLOAT_EQ(d.at(1.5f, 0.25f), 0.525f);
    EXPECT_FLOAT_EQ(d.at(2.0f, 0), 0.6f);
    EXPECT_FLOAT_EQ(d.at(2.5f, 0), 0.0f);  // beyond the axial half
    EXPECT_FLOAT_EQ(d.at(0, 1.1f), 0.0f);  // beyond the last kr row
    // NaN fails ordered comparisons, so a test for "too large" would let it through to the index
    // computation; the result has to be 0.
    EXPECT_FLOAT_EQ(d.at(std::nanf(""), 0), 0.0f);
    EXPECT_FLOAT_EQ(d.at(0, std::nanf("")), 0.0f);
}

}  // namespace

namespace {

// A complex (mode 4) file of nkz x nkr x sections; value (s + 1, ir + 0.5 iz).
void write_band_file(const std::string& file, int nkz, int nkr, int sections, float dkz,
                     float dkr) {
    constexpr int st = 8110;
    ASSERT_EQ(IMOpen(st, file.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr2(st, nkz, nkr, sections, 1, 1, 0, 4), 0);
    IMAlDel2(st, dkz, dkr, 1.0f);
    IMAlCon(st, 0);
    ASSERT_EQ(IMWrHdr2(st, 1), 0);
    for (int s = 0; s < sections; ++s) {
        // The real part tells the section and the imaginary part depends on the position, so a
        // value read back shows where it came from.
        std::vector<std::complex<float>> v(size_t(nkz) * nkr);
        for (int ir = 0; ir < nkr; ++ir)
            for (int iz = 0; iz < nkz; ++iz)
                v[size_t(ir) * nkz + iz] = {float(s + 1), float(ir) + 0.5f * float(iz)};
        ASSERT_EQ(IMPosn(st, s, 0), 0);
        ASSERT_EQ(IMWrSec(st, v.data()), 0);
    }
    ASSERT_EQ(IMClose(st), 0);
}

TEST_F(OTFFileTest, BandOTFReadsTheFirstOrdersWithTheHeaderSteps) {
    write_band_file(path("band.otf"), 3, 5, 4, 0.25f, 0.05f);
    otf::SIBandOTF band;
    otf::SIBandOTFHeader header;
    std::string error;
    ASSERT_EQ(otf::read_si_band_otf(8111, path("band.otf"), 3, band, header, error),
              otf::SIBandOTFStatus::Read)
        << error;
    EXPECT_EQ(band.nzotf, 3);
    EXPECT_EQ(band.nrotf, 5);
    EXPECT_FLOAT_EQ(band.dkzotf, 0.25f);
    EXPECT_FLOAT_EQ(band.dkrotf, 0.05f);
    // The file has four sections and three are asked for. Element 4 * 3 + 2 is row 4, column 2 of
    // rows 3 long, with the imaginary part 4 + 0.5 x 2 = 5.
    ASSERT_EQ(band.bands.size(), 3u);
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(band.bands[size_t(m)][size_t(4 * 3 + 2)], std::complex<float>(m + 1, 5.0f)) << m;
    EXPECT_NE(IMCheckStream(8111, "test"), 0) << "the stream is closed";
}

TEST_F(OTFFileTest, BandOTFRefusesWhatIsNoBandOTF) {
    struct Case {
        const char* name;
        int nkz, nkr, sections;
        float dkz, dkr;
        otf::SIBandOTFStatus expected;
    };
    // The accepted case is a small one: one kz position, two rows, three sections. The others fail
    // in one respect each: a single row, a section too few, or a step of 0.
    const Case cases[] = {
        {"ok.otf", 1, 2, 3, 1.0f, 0.1f, otf::SIBandOTFStatus::Read},
        {"onerow.otf", 4, 1, 3, 1.0f, 0.1f, otf::SIBandOTFStatus::NotBandOTF},
        {"few.otf", 4, 8, 2, 1.0f, 0.1f, otf::SIBandOTFStatus::NotBandOTF},
        {"zerokz.otf", 4, 8, 3, 0.0f, 0.1f, otf::SIBandOTFStatus::NotBandOTF},
        {"zerokr.otf", 4, 8, 3, 1.0f, 0.0f, otf::SIBandOTFStatus::NotBandOTF},
    };
    for (const Case& c : cases) {
        write_band_file(path(c.name), c.nkz, c.nkr, c.sections, c.dkz, c.dkr);
        otf::SIBandOTF band;
        otf::SIBandOTFHeader header;
        std::string error;
        EXPECT_EQ(otf::read_si_band_otf(8112, path(c.name), 3, band, header, error), c.expected)
            << c.name;
        // The header is filled in for refused files too, so a caller can see what it was given.
        EXPECT_EQ(header.mode, 4);
        EXPECT_EQ(header.nzotf, c.nkz);
        EXPECT_EQ(header.nrotf, c.nkr);
        EXPECT_EQ(header.sections, c.sections);
    }
    // A real OTF as the producers write it.
    write_otf("real.otf", 6, 5, 3, {525.0f});
    // This file has three sections and nonzero steps, so pixel mode 2 is what sets it apart from a
    // band OTF.
    otf::SIBandOTF band;
    otf::SIBandOTFHeader header;
    std::string error;
    EXPECT_EQ(otf::read_si_band_otf(8113, path("real.otf"), 3, band, header, error),
              otf::SIBandOTFStatus::NotBandOTF);
    EXPECT_EQ(header.mode, 2);
    EXPECT_EQ(otf::read_si_band_otf(8113, path("none.otf"), 3, band, header, error),
              otf::SIBandOTFStatus::OpenFailed);
    EXPECT_FALSE(error.empty());
    // A file shorter than its header claims.
    write_band_file(path("cut.otf"), 8, 8, 3, 1.0f, 0.1f);
    // The cut of 100 bytes falls into the last section, 8 x 8 x 8 = 512 bytes, and leaves the
    // header whole. The file therefore passes the header tests and fails while its sections are
    // read.
    const std::string whole = ct_test::read_file(path("cut.otf"));
    ct_test::write_file(path("cut.otf"), whole.substr(0, whole.size() - 100));
    EXPECT_EQ(otf::read_si_band_otf(8113, path("cut.otf"), 3, band, header, error),
              otf::SIBandOTFStatus::ReadFailed);
}

}  // namespace
