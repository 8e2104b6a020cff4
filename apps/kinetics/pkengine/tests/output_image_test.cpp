// The normalised output image against an independent numpy reference, its
// edge cases and its refusals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/window_pixels.h"
#include "pk_series.hpp"
#include "pk_test_support.hpp"
#include "pkengine/pk_image.h"

namespace {

// Replaces a header field of an image file in place (the host's order, as
// the series are written).
void put_header_bytes(const std::string& path, size_t offset, const void* value, size_t size) {
    // Opened without O_CREAT or O_TRUNC, so the file must already exist and each byte outside the
    // replaced field stays as written. ASSERT_GE returns from the function on failure, which gtest
    // permits only where the return type is void.
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    // EXPECT rather than ASSERT, so that a short or failed write is reported and the descriptor is
    // still closed.
    EXPECT_EQ(pwrite(fd, value, size, off_t(offset)), ssize_t(size));
    close(fd);
}
void put_header_int(const std::string& path, size_t offset, int32_t value) {
    put_header_bytes(path, offset, &value, sizeof value);
}
void put_header_short(const std::string& path, size_t offset, uint16_t value) {
    put_header_bytes(path, offset, &value, sizeof value);
}

// Runs PK_ExtractProfiles on a generated series and closes its streams.
class OutputImage : public testing::Test {
  protected:
    // gtest calls this even after a failed ASSERT has left the test body early, so open streams do
    // not carry over into the next test.
    void TearDown() override { pktest::close_streams(); }
    // Sets only Input, Output, T0_Offset and Bias; other options keep what the test gave them
    // before or after this call. Output is named "out" without an extension, while output() looks
    // for "out.lv", so the tests rely on the engine to append it.
    void use(const pktest::SeriesSpec& spec) {
        spec_ = spec;
        series_ = pktest::write_series(input(), spec);
        pkengine::replace_text(&r_.o.Input, input().c_str());
        pkengine::replace_text(&r_.o.Output, dir_.file("out").c_str());
        r_.o.T0_Offset = spec.event;
        r_.o.Bias = spec.bias;
    }
    // The engine's result; standard error captured into `messages_`.
    int run() {
        // gtest allows one stderr capture at a time. write_series captures too, so use() has to
        // finish before run() starts, and a test must not hold a capture of its own around either.
        testing::internal::CaptureStderr();
        int rc = PK_ExtractProfiles(&r_.o);
        messages_ = testing::internal::GetCapturedStderr();
        return rc;
    }
    // Closes the streams, the output put in place as the run's close does;
    // the record keeps its planes.
    void publish() {
        IMClose(1);
        ASSERT_EQ(IMCommit(2), 0);
        // Streams 1 and 2 have just been dealt with here, so the record must no longer say they
        // are open. Without this, a second run() on the same record, as in
        // OutputNamesAndExtension, would start from stale flags.
        r_.o.inputOpen = r_.o.outputOpen = r_.o.outputComplete = 0;
    }
    std::string input() const { return dir_.file("series.lv"); }
    std::string output() const { return dir_.file("out.lv"); }

    // Writes the reference's inputs and runs it.
    bool reference() {
        // Needs series_ from use(), and the options as they stand when it is called. The raw
        // planes, stamps and photosensor values come from the generator, not from the engine, so
        // the two results stay independent.
        pktest::save(dir_.file("raw.f4"), series_.raw);
        pktest::save(dir_.file("stamps.f8"), series_.stamps);
        pktest::save(dir_.file("photo.f8"), series_.photo);
        float mn, mx, me;
        // Stream 8 is used for side work on the input because the engine holds 1 for its input and
        // 2 for its output, and these may still be open after run().
        IMOpen(8, input().c_str(), "ro");
        IMRtWavMMM(8, 0, &mn, &mx, &me);
        IMClose(8);
        const PKAnalysisOptions& o = r_.o;
        std::FILE* f = std::fopen(dir_.file("params.txt").c_str(), "w");
        // 17 significant digits bring a double back exactly and 9 do so for a float, so the text
        // file adds no rounding error to the comparison.
        std::fprintf(f,
                     "nx %d\nny %d\nnt %d\nbias %.17g\nbkg %.17g\nt0 %.17g\npost_corr %.17g\n"
                     "norm_to_mean %d\nphotosensor %d\nkind %d\nvel_map %d\nvel_smoothing %d\n"
                     "last %d\nheader_min %.9g\nheader_max %.9g\nheader_mean %.9g\n",
                     spec_.nx, spec_.ny, series_.nt, o.Bias, o.Bkg, o.T0_Offset,
                     o.PostEventCorrFactor, o.NormToMean, requested_photosensor_, o.siteKind[0],
                     o.VelMap, requested_smoothing_, requested_last_, mn, mx, me);
        std::fclose(f);
        return pktest::reference("normalise", dir_);
    }

    // Declared first, so it is destroyed last, after the record and the series that belong to
    // files inside it.
    ct_test::WorkDir dir_{"pkimg"};
    pktest::Record r_;
    pktest::SeriesSpec spec_;
    pktest::Series series_;
    std::string messages_;
    // What the test asked for, kept apart because run() writes its own decisions back into the
    // options: a smoothing of 4 becomes 5, Photosensor may drop to 0, and lastIndex 0 becomes 33.
    // The reference gets the requests and has to reach the same decisions itself. A test that
    // changes one of these options must set both.
    int requested_photosensor_ = 0, requested_smoothing_ = 3, requested_last_ = 0;
};

// Relative tolerance of 1e-5 with a floor set by `scale`. For want 2000 and scale 1 the margin is
// 0.02; for want 0 it is 1e-5, and with scale 1e3 it is 0.01. A NaN on either side compares false
// and so counts as a mismatch.
bool close_to(double got, double want, double scale) {
    return std::fabs(got - want) <= 1e-5 * std::max(std::fabs(want), scale);
}

TEST_F(OutputImage, MatchesTheNumpyReference) {
    use({});
    r_.o.Photosensor = requested_photosensor_ = 1;
    r_.o.VelMap = 1;
    r_.o.VelSmoothing = requested_smoothing_ = 4;  // as the options dialog may set it
    r_.o.PostEventCorrFactor = 1.05;
    r_.o.Bkg = 20;
    ASSERT_EQ(run(), 0) << messages_;
    ASSERT_TRUE(reference());
    const PKAnalysisOptions& o = r_.o;
    EXPECT_EQ(o.VelSmoothing, 5);
    // The default stamps run 100, 100.5, 101, 101.5, 102 and so on, with the event at 101.9.
    // Sections 0 to 3 lie before it, which leaves 30 of the 34 after it and 33 as the last index.
    EXPECT_EQ(o.preCount, 4);
    EXPECT_EQ(o.postCount, 30);
    EXPECT_EQ(o.lastIndex, 33);
    EXPECT_EQ(o.Photosensor, 1);
    // The reference's own split must agree as well; otherwise differing pixels further down could
    // come from a different choice of sections rather than from the arithmetic.
    EXPECT_EQ(ct_test::read_file(dir_.file("split.txt")),
              "pre 4\npost 30\nlast 33\nphotosensor 1\n");
    const int nt = series_.nt, npix = spec_.nx * spec_.ny;
    const auto average = pktest::load<float>(dir_.file("average.f4"));
    for (int p = 0; p < npix; ++p) ASSERT_TRUE(close_to(o.averagePre[p], average[p], 1)) << p;
    // The output is read back through a new stream from its final path, so the commit has to come
    // first. The checks on averagePre need only the record and can run before it.
    publish();
    ASSERT_EQ(IMOpen(3, output().c_str(), "ro"), 0);
    IMAlCon(3, 1);
    int nz, nw, ntt, seq, mode;
    IMRtZWT(3, &nz, &nw, &ntt, &seq);
    IMRtMode(3, &mode);
    EXPECT_EQ(nz, 1);
    // Five wavelengths because VelMap is on: intensity, ratio, region of interest, velocity,
    // acceleration. Without it there are three, as OutputNamesAndExtension checks.
    EXPECT_EQ(nw, 5);
    EXPECT_EQ(ntt, nt);
    EXPECT_EQ(seq, 2);
    EXPECT_EQ(mode, 2);
    float waves[5];
    int count = 0;
    IMRtWav(3, &count, waves);
    EXPECT_EQ(waves[0], 525);
    EXPECT_EQ(waves[1], float(IWRtSpecialWavelengthValue("ratio")));
    EXPECT_EQ(waves[2], float(IWRtSpecialWavelengthValue("region-of-interest")));
    EXPECT_NE(waves[3], 0);
    float spacing[3];
    IMRtDel(3, spacing);
    EXPECT_FLOAT_EQ(spacing[0], 0.2f);

    const auto expected = pktest::load<float>(dir_.file("out.f4"));
    const auto stats = pktest::load<double>(dir_.file("stats.f8"));
    const auto header = pktest::load<float>(dir_.file("header.f4"));
    const auto times = pktest::load<double>(dir_.file("times.f8"));
    // The size is checked before indexing. Planes are stored wavelength by wavelength, then by
    // time: with 34 time points of 4096 pixels, w 1, t 2, p 3 is element (34 + 2) * 4096 + 3 =
    // 147459.
    ASSERT_EQ(expected.size(), size_t(5) * nt * npix);
    std::vector<float> plane(static_cast<size_t>(npix));
    for (int w = 0; w < 5; ++w) {
        // Velocity and acceleration are differences of planes near 1000: the
        // scale of their float rounding is that of the intensity.
        const double scale = w >= 3 ? 1e3 : 1.0;
        for (int t = 0; t < nt; ++t) {
            double stamp = 0;
            // Value 1 of a section's extended header is its time stamp and value 0 the photosensor
            // reading, the same places write_series uses.
            ASSERT_EQ(IMRtExHdrValueZWT(3, 0, w, t, 1, &stamp), 0);
            EXPECT_DOUBLE_EQ(stamp, times[size_t(t)]) << w << " " << t;
            if (w == 2 && t > o.preCount) continue;  // painted by the site measurements
            ASSERT_EQ(IMPosnZWT(3, 0, w, t), 0);
            ASSERT_EQ(IMRdSec(3, plane.data()), 0);
            int bad = 0;
            for (int p = 0; p < npix; ++p) {
                const float want = expected[(size_t(w) * nt + t) * npix + p];
                // `bad` rises only on a mismatch, because && skips the right side otherwise. At
                // most three pixels are reported per plane, which keeps a wholly wrong plane from
                // printing 4096 failures.
                if (!close_to(plane[p], want, scale) && bad++ < 3)
                    ADD_FAILURE() << "w " << w << " t " << t << " p " << p << ": " << plane[p]
                                  << " vs " << want;
            }
        }
    }
    for (int w = 1; w <= 2; ++w)
        for (int t = 0; t < nt; ++t)
            for (int code = 5; code <= 7; ++code) {
                double value = 0;
                IMRtExHdrValueZWT(3, 0, w, t, code, &value);
                // Codes 5, 6 and 7 are the section's minimum, maximum and mean. The reference
                // holds them as triples, so the code less 5 is the place within a triple.
                const double want = stats[(size_t(w) * nt + t) * 3 + (code - 5)];
                EXPECT_TRUE(close_to(value, want, 1))
                    << w << " " << t << " " << code << ": " << value << " vs " << want;
            }
    for (int w = 0; w < 5; ++w) {
        float mn, mx, me;
        IMRtWavMMM(3, w, &mn, &mx, &me);
        const double scale = w >= 3 ? 1e3 : 1.0;
        EXPECT_TRUE(close_to(mn, header[w * 3], scale)) << w << " " << mn << " " << header[w * 3];
        EXPECT_TRUE(close_to(mx, header[w * 3 + 1], scale)) << w;
        EXPECT_TRUE(close_to(me, header[w * 3 + 2], scale)) << w;
    }
    // The first velocity plane equals the second; the first two
    // accelerations are zero.
    std::vector<float> second(static_cast<size_t>(npix));
    IMPosnZWT(3, 0, 3, 0);
    IMRdSec(3, plane.data());
    IMPosnZWT(3, 0, 3, 1);
    IMRdSec(3, second.data());
    EXPECT_EQ(plane, second);
    for (int t = 0; t < 2; ++t) {
        IMPosnZWT(3, 0, 4, t);
        IMRdSec(3, plane.data());
        // Compared exactly, without a tolerance: these planes have to be filled with zeros, not
        // with small differences.
        for (int p = 0; p < npix; ++p) ASSERT_EQ(plane[p], 0.0f) << t;
    }
}

// Every pixel of the intensity and ratio planes, and the ratio's section
// statistics, are those of the plain double arithmetic, bit for bit, at
// plane sizes that end anywhere in a block of eight pixels and with input
// pixels that are not finite, negative or too large for a float.
TEST_F(OutputImage, IntensityAndRatioAreThePlainArithmeticOfEachPixel) {
    struct Case {
        int nx, ny;
        bool odd_pre_event;  // a NaN and an infinity in a pre-event section too
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // With a bias of 100, a background of 20 and a factor of 1, 50 gives -70 and 119.99 gives
    // about -0.01, so both must be clamped to 0. 3.4e38 is just below the largest float.
    const std::vector<float> odd = {nan, inf, -inf, -0.0f, 50, 119.99f, 1e30f, 3.4e38f};
    // The sizes give 117, 64, 33, 6 and 4096 pixels, which leave 5, 0, 1, 6 and 0 after whole
    // blocks of eight. The 3 x 2 plane never fills a block at all.
    for (const Case& c : {Case{13, 9, false}, Case{16, 4, true}, Case{11, 3, false},
                          Case{3, 2, false}, Case{64, 64, false}}) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny));
        pktest::Record fresh;
        // Each case starts from a new record's options. The previous case's options move into
        // `fresh` and go with it at the end of the iteration, so nothing set earlier leaks into
        // this case.
        std::swap(r_.o, fresh.o);
        pktest::SeriesSpec spec;
        spec.nx = c.nx;
        spec.ny = c.ny;
        spec.post = 6;
        spec.mode = 2;  // floats
        use(spec);
        const int npix = c.nx * c.ny;
        // Odd values from the plane's end backwards into the last section,
        // and into a pre-event one.
        auto plant = [&](int t, size_t count) {
            std::vector<float> plane(series_.raw.begin() + ptrdiff_t(t) * npix,
                                     series_.raw.begin() + ptrdiff_t(t + 1) * npix);
            // A 3 x 2 plane has room for only the first six odd values, hence the smaller of the
            // two counts.
            for (size_t k = 0; k < std::min(count, plane.size()); ++k)
                plane[plane.size() - 1 - k] = odd[k];
            // The same pixels go into series_.raw and into the file. If only one were changed, the
            // expected values below would be computed from different input than the engine read.
            std::copy(plane.begin(), plane.end(), series_.raw.begin() + ptrdiff_t(t) * npix);
            ASSERT_EQ(IMOpen(8, input().c_str(), "old"), 0);
            IMAlCon(8, 1);
            ASSERT_EQ(IMPosnZWT(8, 0, 0, t), 0);
            ASSERT_EQ(IMWrSec(8, plane.data()), 0);
            IMClose(8);
        };
        plant(series_.nt - 1, odd.size());
        if (c.odd_pre_event) plant(1, 2);
        r_.o.NormToMean = 0;  // a NaN section mean would take the whole section
        r_.o.Bkg = 20;
        ASSERT_EQ(run(), 0) << messages_;
        const PKAnalysisOptions& o = r_.o;
        // Comparing bytes tells 0.0 from -0.0, which == would not. NaNs are accepted as equal
        // whatever their bits, since sign and payload of a NaN are not part of the result. Floats
        // passed in widen to double without loss.
        auto same = [](double a, double b) {
            return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
        };
        std::vector<float> intensity(static_cast<size_t>(npix)), ratio(static_cast<size_t>(npix));
        for (int t = 0; t < o.nt; ++t) {
            ASSERT_EQ(IMPosnZWT(2, 0, PK_WAVE_INTENSITY, t), 0);
            ASSERT_EQ(IMRdSec(2, intensity.data()), 0);
            ASSERT_EQ(IMPosnZWT(2, 0, PK_WAVE_RATIO, t), 0);
            ASSERT_EQ(IMRdSec(2, ratio.data()), 0);
            // Starting at the largest float and its negative lets the first ordinary ratio replace
            // both.
            float min = std::numeric_limits<float>::max(), max = -min;
            double sums[4] = {0, 0, 0, 0};  // every fourth pixel, the rest in the first
            for (int p = 0; p < npix; ++p) {
                const double raw = series_.raw[size_t(t) * npix + p];
                // The order of the arguments matters: std::max(0.0, NaN) returns its first
                // argument because the comparison is false, so a NaN pixel becomes 0. The
                // arithmetic stays in double and is narrowed once; a raw value of 1300 with factor
                // 1 gives (1300 - 100) - 20 = 1180.
                const float n = float(std::max(0.0, (raw - o.Bias) * o.combinedFactor[t] - o.Bkg));
                const float r = n / o.averagePre[p];
                ASSERT_TRUE(same(intensity[p], n))
                    << "t " << t << " p " << p << ": " << intensity[p] << " for " << n;
                ASSERT_TRUE(same(ratio[p], r))
                    << "t " << t << " p " << p << ": " << ratio[p] << " for " << r;
                // With the running value first, std::min and std::max keep it when the ratio is
                // NaN, so the extremes ignore such pixels while the sums, and thus the mean, turn
                // NaN.
                min = std::min(min, r);
                max = std::max(max, r);
                // For 6 pixels, 6 / 4 * 4 is 4, so pixels 0 to 3 go to sums 0 to 3, and pixels 4
                // and 5 both go to sum 0. Bit-for-bit equality holds only with this same grouping.
                sums[p < npix / 4 * 4 ? p % 4 : 0] += r;
            }
            const double mean = ((sums[0] + sums[1]) + (sums[2] + sums[3])) / npix;
            double got[3];
            for (int code = 5; code <= 7; ++code)
                ASSERT_EQ(IMRtExHdrValueZWT(2, 0, PK_WAVE_RATIO, t, code, &got[code - 5]), 0);
            EXPECT_TRUE(same(got[0], double(min))) << t << ": " << got[0] << " for " << min;
            EXPECT_TRUE(same(got[1], double(max))) << t << ": " << got[1] << " for " << max;
            // The mean is narrowed to float before comparing, because that is the precision in
            // which the engine's header value is expected.
            EXPECT_TRUE(same(got[2], double(float(mean))))
                << t << ": " << got[2] << " for " << mean;
        }
        // Both the series and the output use the same paths in the next case, so the streams are
        // closed and the old output removed first.
        pktest::close_streams();
        ct_test::remove_tree(output());
    }
}

// The section means that scale the sections to the first one are the sums
// in double of their pixels: exact for camera counts, in four running sums
// (every fourth pixel, the rest in the first) for fractional pixels.
TEST_F(OutputImage, SectionMeansAreTheirSumsInDouble) {
    struct Case {
        int nx, ny, mode;
    };
    for (const Case& c : {Case{13, 9, 6}, Case{64, 64, 6}, Case{37, 5, 2}}) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + " mode " +
                     std::to_string(c.mode));
        pktest::Record fresh;
        std::swap(r_.o, fresh.o);
        pktest::SeriesSpec spec;
        spec.nx = c.nx;
        spec.ny = c.ny;
        spec.post = 6;
        spec.mode = c.mode;
        use(spec);
        const int npix = c.nx * c.ny;
        if (c.mode == 2) {
            // Fractional pixels, and two that cancel, whose sum depends on
            // the order of the additions.
            for (size_t i = 0; i < series_.raw.size(); ++i) series_.raw[i] += 0.37f * float(i % 7);
            for (int t = 0; t < series_.nt; ++t) {
                // Pixels 0 and 4 fall into the same running sum and are neighbours there, so they
                // cancel to exactly 0. In one plain sum, pixels 1 to 3 would be added to 1e20 in
                // between, where doubles are 16384 apart, and values near 1300 would vanish.
                series_.raw[size_t(t) * npix] = 1e20f;
                series_.raw[size_t(t) * npix + 4] = -1e20f;
            }
            ASSERT_EQ(IMOpen(8, input().c_str(), "old"), 0);
            IMAlCon(8, 1);
            for (int t = 0; t < series_.nt; ++t) {
                ASSERT_EQ(IMPosnZWT(8, 0, 0, t), 0);
                ASSERT_EQ(IMWrSec(8, series_.raw.data() + size_t(t) * npix), 0);
            }
            IMClose(8);
        }
        r_.o.siteKind[0] = 0;  // scaled to the first section
        ASSERT_EQ(run(), 0) << messages_;
        std::vector<double> mean;
        for (int t = 0; t < series_.nt; ++t) {
            double sums[4] = {0, 0, 0, 0};
            for (int p = 0; p < npix; ++p)
                sums[p < npix / 4 * 4 ? p % 4 : 0] += series_.raw[size_t(t) * npix + p];
            const double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
            // The floor keeps a section whose mean is at or below the bias from giving a zero or
            // negative divisor.
            mean.push_back(std::max(sum / npix - r_.o.Bias, 1e-10));
        }
        // Exact equality is intended. A section with mean 1260 against a first section of 1200
        // gets a factor of about 0.952, and the first section itself gets 1.
        for (int t = 0; t < series_.nt; ++t)
            EXPECT_EQ(r_.o.meanFactor[t], mean[0] / mean[size_t(t)]) << t;
        pktest::close_streams();
        ct_test::remove_tree(output());
    }
}

TEST_F(OutputImage, ActivationAndBleachSitesTakeTheirReference) {
    // The mean factor's reference is the first section for a bleach site
    // and the first post-event section for an activation site, whose
    // pre-event factors stay 1; smoothing 0 differences the sections as
    // they are.
    for (int kind : {0, 1}) {
        pktest::Record fresh;
        std::swap(r_.o, fresh.o);
        use({});
        r_.o.siteKind[0] = kind;
        r_.o.VelMap = 1;
        r_.o.VelSmoothing = requested_smoothing_ = 0;
        r_.o.lastIndex = requested_last_ = 20;
        ASSERT_EQ(run(), 0) << messages_;
        ASSERT_TRUE(reference());
        EXPECT_EQ(r_.o.lastIndex, 20);
        // The requested last index is included: sections 4 to 20 are 17 post-event sections.
        EXPECT_EQ(r_.o.postCount, 17);
        if (kind == 1) {
            for (int t = 0; t < r_.o.preCount; ++t) EXPECT_EQ(r_.o.meanFactor[t], 1.0);
        }
        publish();
        ASSERT_EQ(IMOpen(3, output().c_str(), "ro"), 0);
        IMAlCon(3, 1);
        const auto expected = pktest::load<float>(dir_.file("out.f4"));
        const int nt = series_.nt, npix = spec_.nx * spec_.ny;
        std::vector<float> plane(static_cast<size_t>(npix));
        // A sample is enough here, since MatchesTheNumpyReference covers whole planes: the first
        // section, an early post-event one and the last, at every seventh pixel.
        for (int w : {0, 1, 3}) {
            for (int t : {0, 5, nt - 1}) {
                IMPosnZWT(3, 0, w, t);
                IMRdSec(3, plane.data());
                for (int p = 0; p < npix; p += 7)
                    ASSERT_TRUE(close_to(plane[p], expected[(size_t(w) * nt + t) * npix + p],
                                         w == 3 ? 1e3 : 1))
                        << kind << " " << w << " " << t << " " << p;
            }
        }
        // Stream 3 is opened again for the other kind of site, so it must be closed within the
        // loop.
        IMClose(3);
        ct_test::remove_tree(output());
    }
}

TEST_F(OutputImage, NoPreEventPointAndIdenticalPhotosensorValues) {
    pktest::SeriesSpec spec;
    spec.event = 99.0;  // every stamp after the event
    spec.photosensor_constant = true;
    use(spec);
    r_.o.AutoRun = 1;  // warnings reach standard error as they are
    r_.o.Photosensor = 1;
    ASSERT_EQ(run(), 0);
    // The first stamp is 100, already past the event at 99. The split still keeps one section as
    // pre-event, so the average that ratios are divided by has something to average, and 33 of the
    // 34 remain.
    EXPECT_EQ(r_.o.preCount, 1);
    EXPECT_EQ(r_.o.postCount, 33);
    EXPECT_EQ(r_.o.Photosensor, 0);
    EXPECT_NE(messages_.find("===================================================="
                             "No pre-laser pulse images found. Continuing...\n"),
              std::string::npos)
        << messages_;
    EXPECT_NE(messages_.find("33 out of 34 photosensor values are identical. Disabling...\n"),
              std::string::npos)
        << messages_;
    // Once the correction is switched off each section must have a neutral factor, not one left
    // over from the readings.
    for (int t = 0; t < 34; ++t) EXPECT_EQ(r_.o.photosensorFactor[t], 1.0);
}

TEST_F(OutputImage, PhotosensorValuesThatAreNotFiniteAreLeftOut) {
    use({});
    for (const auto& [t, value] :
         {std::pair<int, double>{5, std::nan("")}, {9, std::numeric_limits<double>::infinity()}}) {
        ASSERT_EQ(IMOpen(8, input().c_str(), "old"), 0);
        ASSERT_EQ(IMAlExHdrValueZWT(8, 0, 0, t, 0, value), 0);
        // The changed value reaches the file only through this header write, so it has to come
        // before the close.
        ASSERT_EQ(IMWrHdr2(8, 1), 0);
        IMClose(8);
    }
    r_.o.AutoRun = 1;
    r_.o.Photosensor = 1;
    ASSERT_EQ(run(), 0) << messages_;
    // A status of 0 means the value was read without error, so it is the value itself that gets
    // refused.
    EXPECT_NE(messages_.find("Invalid photosensor value (nan, status=0)\n"), std::string::npos)
        << messages_;
    EXPECT_NE(messages_.find("Invalid photosensor value (inf, status=0)\n"), std::string::npos)
        << messages_;
    // All sections are checked, not just 5 and 9, because a bad reading that entered a shared
    // reference value would spoil the factors of the others.
    for (int t = 0; t < series_.nt; ++t) {
        EXPECT_TRUE(std::isfinite(r_.o.photosensorFactor[t])) << t;
        EXPECT_TRUE(std::isfinite(r_.o.combinedFactor[t])) << t;
    }
}

TEST_F(OutputImage, OutputNamesAndExtension) {
    use({});
    // A name that already contains ".lv", even in the middle, is used as it stands; "plain"
    // further down has none and becomes "plain.lv".
    pkengine::replace_text(&r_.o.Output, dir_.file("result.lv.keep").c_str());
    ASSERT_EQ(run(), 0) << messages_;
    publish();
    EXPECT_EQ(access(dir_.file("result.lv.keep").c_str(), F_OK), 0);
    EXPECT_NE(access(dir_.file("result.lv.keep.lv").c_str(), F_OK), 0);
    pkengine::replace_text(&r_.o.Output, dir_.file("plain").c_str());
    ASSERT_EQ(run(), 0) << messages_;
    int nw = 0;
    IMRtZWT(2, nullptr, &nw, nullptr, nullptr);
    EXPECT_EQ(nw, 3);
    publish();
    EXPECT_EQ(access(dir_.file("plain.lv").c_str(), F_OK), 0);
}

TEST_F(OutputImage, BadInputIsRefusedBeforeAnyOutput) {
    struct Case {
        const char* what;
        std::function<void(pktest::SeriesSpec&, PKAnalysisOptions&)> set;
        std::string message;
        // Applied to the written file.
        std::function<void(const std::string&)> damage = nullptr;
    };
    // 65536 * 65536 is 2^32, which does not fit in 32 bits and would wrap to 0, so a size computed
    // in int could pass for an empty plane.
    const auto huge_plane = [](const std::string& path) {
        put_header_int(path, offsetof(ImageFileHeader, nx), 65536);
        put_header_int(path, offsetof(ImageFileHeader, ny), 65536);
    };
    const std::vector<Case> cases = {
        {"pixel size", [](auto& s, auto&) { s.dx = 1e-9f; },
         "** Error: Invalid pixel sizes (0.000000,0.200000)\n"},
        {"pixel size NaN", [](auto& s, auto&) { s.dx = std::nanf(""); },
         "** Error: Invalid pixel sizes (nan,0.200000)\n"},
        {"plane of 65536 x 65536 pixels", [](auto&, auto&) {},
         "** Error: Unable to read input file (", huge_plane},
        {"plane of 65536 x 65536 pixels in a sparse file that holds them", [](auto&, auto&) {},
         "** Error: Invalid image size (65536 x 65536 pixels, 8 time points)",
         [&](const std::string& path) {
             huge_plane(path);
             // 8 sections of 2^32 u16 pixels after the header and records.
             ASSERT_EQ(truncate(path.c_str(), off_t(1) << 37), 0);
         }},
        {"file one byte short", [](auto&, auto&) {}, "** Error: Unable to read input file (",
         [](const std::string& path) {
             struct stat st {};
             ASSERT_EQ(stat(path.c_str(), &st), 0);
             ASSERT_EQ(truncate(path.c_str(), st.st_size - 1), 0);
         }},
        {"plane", [](auto&, auto& o) { o.Z = 1; },
         "** Error: Invalid Z number (requested=1, max=0)\n"},
        {"wavelength", [](auto&, auto& o) { o.W = -1; },
         "** Error: Invalid wave number (requested=-1, max=0)\n"},
        {"time stamp", [](auto& s, auto&) { s.ext_type = -1; },
         "** Error: Invalid time stamp (time num=1, status=707)\n"},
        {"panels", [](auto& s, auto&) { s.panels = 2; },
         "** Error: This tool is not compatible with\nimages containing panels.\n"},
    };
    for (const Case& c : cases) {
        pktest::Record fresh;
        std::swap(r_.o, fresh.o);
        pktest::SeriesSpec spec;
        spec.post = 4;
        // Runs before use() because the spec has to be changed before the file is written. Options
        // set here, such as Z and W, survive since use() does not touch them; `damage` by contrast
        // needs the finished file.
        c.set(spec, r_.o);
        use(spec);
        if (c.damage) c.damage(input());
        r_.o.Verbose = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(), 1) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_NE(messages_.find(c.message), std::string::npos) << c.what << ": " << messages_;
        // A refusal must leave nothing at the final output path, not even a partly written file.
        EXPECT_NE(access(output().c_str(), F_OK), 0) << c.what;
        pktest::close_streams();
        ct_test::remove_tree(output());
    }
    // A record of its own, with only an input path that was never written. run() works on r_, so
    // the engine is called directly and the captures are done by hand.
    pktest::Record missing;
    pkengine::replace_text(&missing.o.Input, dir_.file("absent.lv").c_str());
    missing.o.Verbose = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PK_ExtractProfiles(&missing.o), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open input file ("),
              std::string::npos);
}

// The output's records are written in its own layout (8 integers, 32
// floats); an input whose integer count says otherwise gives only what it
// holds, and zeros where it holds nothing.
TEST_F(OutputImage, ExtendedHeaderHoldsOnlyWhatTheInputHas) {
    for (int count : {0, 1, -1, 32768}) {
        SCOPED_TRACE("integer count " + std::to_string(count));
        pktest::Record fresh;
        std::swap(r_.o, fresh.o);
        pktest::SeriesSpec spec;
        spec.post = 6;
        use(spec);
        put_header_short(input(), offsetof(ImageFileHeader, extIntCount), uint16_t(count));
        // The field is read as a signed 16-bit number: -1 is stored as 65535 and reads back as -1,
        // and 32768 reads as -32768. Both count as no integers held; 0 and 1 stand for themselves.
        const int held = int16_t(uint16_t(count)) > 0 ? int16_t(uint16_t(count)) : 0;
        const std::string raw = ct_test::read_file(input());
        // Either outcome is accepted for an odd count: a refusal that leaves no output, or a run
        // whose records match the input's bytes.
        const int rc = run();
        if (rc != 0) {
            EXPECT_NE(access(output().c_str(), F_OK), 0);
        } else {
            // Every integer that differs, the first of them named.
            int wrong = 0;
            std::string first;
            for (int t = 0; t < r_.o.nt; ++t)
                for (int w = 0; w < 3; ++w) {
                    int ints[8];
                    float floats[32];
                    ASSERT_EQ(IMRtExHdrZWT(2, 0, w, t, ints, floats), 0);
                    for (int k = 0; k < 8; ++k) {
                        // Past the input's count 0; within it the input's own
                        // bytes, its records `held` integers and 32 floats.
                        int32_t want = 0;
                        // The input has one wavelength, so its records are indexed by time alone
                        // and each output wavelength is held against the same one. With one
                        // integer held, the record for t 2 starts at 1024 + 2 * 33 * 4 = 1288.
                        if (k < held)
                            std::memcpy(&want,
                                        raw.data() + 1024 + size_t(t) * (held + 32) * 4 + k * 4, 4);
                        if (ints[k] == want) continue;
                        if (wrong++ == 0)
                            first = "t " + std::to_string(t) + " w " + std::to_string(w) + " k " +
                                    std::to_string(k) + ": " + std::to_string(ints[k]) + " for " +
                                    std::to_string(want);
                    }
                }
            EXPECT_EQ(wrong, 0) << first;
        }
        pktest::close_streams();
        ct_test::remove_tree(output());
    }
}

TEST_F(OutputImage, AutoRunErrorEndsTheProcess) {
    pktest::SeriesSpec spec;
    spec.post = 2;
    use(spec);
    r_.o.AutoRun = 1;
    r_.o.W = 3;
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program and
    // the parent's record stays unchanged. The message is a regular expression, hence the escaped
    // parentheses.
    EXPECT_EXIT(PK_ExtractProfiles(&r_.o), testing::ExitedWithCode(255),
                "Invalid wave number \\(requested=3, max=0\\)");
}

}  // namespace
