// The PSF tool's starting sigma, argument vector, endings and histogram,
// and the histogram of a generated bead image fitted by the real engine.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "movie.hpp"
#include "psf_tool.hpp"

using loccommon::LocalizationEvent;

namespace {

// Builds events in which only psfWidth is set, the one field buildHistogram reads; the others keep
// their initial values.
std::vector<LocalizationEvent> widths(const std::vector<double>& w) {
    std::vector<LocalizationEvent> out(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) out[i].psfWidth = w[i];
    return out;
}

}  // namespace

TEST(PsfTool, StartingSigmaFromWavelengthApertureAndPixel) {
    // The first two rows share 680 * 0.21 / 1.4 = 102 nm: over 80 nm pixels this is 1.275, over
    // 200 nm pixels 0.51, raised to 1.0. The last two have a pixel size or aperture of 0 and must
    // return the current sigma with the warning flag set.
    const struct {
        float wavelength, na, dx, current, sigma;
        bool warned;
    } cases[] = {
        {680, 1.4f, 0.08f, 1.2f, 1.275f, false},
        {680, 1.4f, 0.2f, 1.2f, 1.0f, false},
        {680, 1.4f, 0.0f, 1.2f, 1.2f, true},
        {680, 0.0f, 0.1f, 1.3f, 1.3f, true},
    };
    for (const auto& c : cases) {
        const auto s = psfgauge::defaultSigma(c.wavelength, c.na, c.dx, c.current);
        EXPECT_NEAR(s.sigma, c.sigma, 1e-5) << c.dx;
        EXPECT_EQ(s.warned, c.warned) << c.dx;
    }
    EXPECT_EQ(psfgauge::sigmaWarning(1.2f),
              "DefaultPSFSigma: This Pixel Size and Wavelength\nnot found in the table of "
              "supported values.\nUsing 1.20 as a starting point.");
}

TEST(PsfTool, CommandLine) {
    // Mixes case in both known options and adds a bare word and an unknown option, which must be
    // skipped without disturbing the ones after them.
    const char* a[] = {"DorvinPsfGauge", "beads", "-VERBOSE", "-other", "-Input", "/data/b.lv"};
    const auto c = psfgauge::parseCommandLine(6, a);
    EXPECT_TRUE(c.verbose);
    EXPECT_EQ(c.input, "/data/b.lv");
    // As the last word, -input has no value to take, so the name stays empty and argv is not read
    // past its end.
    const char* last[] = {"DorvinPsfGauge", "-input"};
    EXPECT_EQ(psfgauge::parseCommandLine(2, last).input, "");
}

TEST(PsfTool, ArgumentVector) {
    psfgauge::RunArguments a;
    a.engine = "/base/bin/x86_64/PsfGauge";
    a.input = "/data/beads.lv";
    a.output = "/home/u/.celestor_private/psfgaugeout_7.txt";
    a.statusFile = "/home/u/.celestor_private/PsfGauge_stat_7.txt";
    a.numericalAperture = 1.4f;
    a.psfSigma = 1.275f;
    // The ranges are inclusive, so these become 10:73 (10 + 64 - 1) and 5:104 (5 + 100 - 1).
    a.region.x0 = 10, a.region.width = 64, a.region.y0 = 5, a.region.height = 100;
    a.region.t0 = 0, a.region.t1 = 9, a.region.tIncrement = 1;
    loccommon::EngineRun run;
    psfgauge::buildRunVector(run, a);
    const std::vector<std::string> expected{a.engine,     a.input,
                                            a.output,     "-numericalAperture",
                                            "1.40000",    "-psfSigma",
                                            "1.27500",    "-overlapThreshold",
                                            "0.10000",    "-intensityThresholdFactor",
                                            "6.00000",    "-statusFile",
                                            a.statusFile, "-X",
                                            "10:73",      "-Y",
                                            "5:104",      "-T",
                                            "0:9:1"};
    EXPECT_EQ(run.words(), expected);
    // A negative first frame drops -T and its value, two words less. Reusing the same run also
    // shows that the vector is cleared: otherwise the second set would be added to the first.
    a.region.t0 = -1;
    psfgauge::buildRunVector(run, a);
    EXPECT_EQ(run.words().size(), expected.size() - 2);
}

TEST(PsfTool, Endings) {
    using loccommon::EngineOutcome;
    // Exit code 127 stands for any code other than 0 and 2. SIGQUIT must read as a cancel without
    // a warning, while SIGKILL gives a warning and an empty status, which leaves the dialog's
    // status line as it was.
    const struct {
        EngineOutcome::Kind kind;
        int code;
        bool success;
        const char* status;
        const char* warning;
    } cases[] = {
        {EngineOutcome::Exited, 0, true, "Localization PSF Analysis finished", ""},
        {EngineOutcome::Exited, 2, false, "Localization PSF Analysis canceled", ""},
        {EngineOutcome::Exited, 127, false, "Localization PSF Analysis failed",
         "Localization PSF Analysis process failed."},
        {EngineOutcome::Signaled, SIGQUIT, false, "Localization PSF Analysis canceled", ""},
        {EngineOutcome::Signaled, SIGKILL, false, "",
         "Localization PSF Analysis process failed\ndue to signal 9"},
    };
    for (const auto& c : cases) {
        EngineOutcome o;
        o.kind = c.kind;
        o.code = c.code;
        const auto e = psfgauge::runEnding(o);
        EXPECT_EQ(e.success, c.success) << c.code;
        EXPECT_EQ(e.status, c.status) << c.code;
        EXPECT_EQ(e.warning, c.warning) << c.code;
    }
}

TEST(PsfTool, HistogramBinsAndAxis) {
    // The range 1.0 to 2.0 over 64 bins gives a width of exactly 0.015625, so the expected bins
    // can be worked out by hand.
    const auto three = widths({1.0, 1.5, 2.0});
    psfgauge::Histogram h;
    ASSERT_TRUE(psfgauge::buildHistogram(three.data(), 3, 0, 0.1f, h));
    EXPECT_FLOAT_EQ(h.width, 0.015625f);
    EXPECT_EQ(h.counts[0], 1);
    // (1.5 - 1.0) / 0.015625 is 32. The maximum comes out as 64, one past the last bin, and must
    // be counted in 63.
    EXPECT_EQ(h.counts[32], 1);
    EXPECT_EQ(h.counts[63], 1);
    // Here the widths fill exactly the default axis of one to two pixels, so neither end is moved.
    EXPECT_DOUBLE_EQ(h.axisMin, 1.0);
    EXPECT_DOUBLE_EQ(h.axisMax, 2.0);
    EXPECT_FLOAT_EQ(h.positions[63], 63 * 0.015625f + 1.0f);
    EXPECT_EQ(h.header[0], "Calculated PSF Size Factor (pixels): 1.500");
    // The deviation of 0.500 is the one with n - 1 in the divisor: the squares sum to 0.5, and 0.5
    // / 2 has the root 0.5. The byte b1 is the Latin-1 plus-minus sign.
    EXPECT_EQ(h.header[1], "Fit Statistics: Min = 1.000, Max = 2.000, Mean = 1.500 \xb1 0.500");
    EXPECT_EQ(h.xTitle, "PSF Size Factor (pixels)");

    // The same widths in nanometres: the factor is 1000 * 0.1 = 100, which scales the range and
    // the axis alike, so the bins hold the same counts.
    ASSERT_TRUE(psfgauge::buildHistogram(three.data(), 3, 1, 0.1f, h));
    EXPECT_FLOAT_EQ(h.factor, 100);
    EXPECT_FLOAT_EQ(h.min, 100);
    EXPECT_FLOAT_EQ(h.max, 200);
    EXPECT_DOUBLE_EQ(h.axisMin, 100);
    EXPECT_DOUBLE_EQ(h.axisMax, 200);
    EXPECT_EQ(h.counts[63], 1);
    EXPECT_EQ(h.header[0], "Calculated PSF Size Factor (nanometers): 150.000");

    // The 0 and the -1 are left out before the statistics, or the minimum would be -1. The three
    // equal widths have a range of 0 and fall into bin 0 at the substitute width.
    const auto equal = widths({1.3, 1.3, 1.3, 0, -1});
    ASSERT_TRUE(psfgauge::buildHistogram(equal.data(), 5, 0, 0.1f, h));
    EXPECT_FLOAT_EQ(h.width, 0.0005f);
    EXPECT_EQ(h.counts[0], 3);

    // Ranges that cannot be binned, and no positive width at all.
    const auto large = widths({1.0, 700.0});
    // 700 pixels become 70000 nanometres, above the limit of 65536; in pixels the same widths
    // would be accepted.
    EXPECT_FALSE(psfgauge::buildHistogram(large.data(), 2, 1, 0.1f, h));
    const auto none = widths({0, -2});
    EXPECT_FALSE(psfgauge::buildHistogram(none.data(), 2, 0, 0.1f, h));

    // The table's pixel size scales the nanometres: one that is not a number
    // is refused, one of 0 puts every width in bin 0.
    EXPECT_FALSE(psfgauge::buildHistogram(three.data(), 3, 1, std::nanf(""), h));
    ASSERT_TRUE(psfgauge::buildHistogram(three.data(), 3, 1, 0.0f, h));
    EXPECT_FLOAT_EQ(h.width, 0.0005f);
    EXPECT_EQ(h.counts[0], 3);
}

// Gaussian beads of sigma 1.5 pixels fitted by the engine: the histogram's
// mean is the beads' width in both units.
TEST(PsfToolGroundTruth, BeadWidthsOfAGeneratedImage) {
    ct_test::WorkDir dir("psg");
    const char* stage = std::getenv("CT_STAGE");
    // The engine is run from the directory in CT_STAGE; without that variable the test fails and
    // is not skipped.
    ASSERT_NE(stage, nullptr);
    movie::Spec spec;
    spec.columns = spec.rows = 96;
    spec.pixelSize = 0.1f;
    spec.sigma = 1.5;
    spec.background = 10;
    // The fixed seed makes the generated beads and noise repeat from run to run with the same
    // library.
    std::mt19937_64 rng(122);
    const auto beads = movie::gridSpots(spec, 16, 8, 30000, rng);
    std::vector<std::vector<float>> frames;
    // Point-sampled Gaussians, the model the engine fits.
    for (int t = 0; t < 3; ++t) {
        std::vector<float> frame(spec.columns * spec.rows);
        for (int r = 0; r < spec.rows; ++r)
            for (int c = 0; c < spec.columns; ++c) {
                // The expected count of a pixel is the background plus the Gaussian of each bead
                // at the pixel's centre. Dividing by 2 * pi * sigma squared, about 14.14 here,
                // makes a bead's pixels add up to roughly its photon number.
                double mu = spec.background;
                for (const auto& b : beads) {
                    const double d2 = (r - b.row) * (r - b.row) + (c - b.column) * (c - b.column);
                    mu += b.photons / (2 * M_PI * spec.sigma * spec.sigma) *
                          std::exp(-d2 / (2 * spec.sigma * spec.sigma));
                }
                // Each pixel is drawn from a Poisson distribution around its expected count, so
                // the three frames show the same beads with different noise.
                std::poisson_distribution<int> noise(mu);
                // Pixels are stored row by row, with the column running fastest.
                frame[r * spec.columns + c] = static_cast<float>(noise(rng));
            }
        frames.push_back(frame);
    }
    const std::string in = dir.file("beads.lv");
    ASSERT_TRUE(movie::write(in, spec, frames));

    psfgauge::RunArguments a;
    a.engine = std::string(stage) + "/bin/x86_64/PsfGauge";
    a.input = in;
    a.output = dir.file("psfgaugeout.txt");
    a.statusFile = dir.file("PsfGauge_stat.txt");
    a.numericalAperture = 1.4f;
    // The starting sigma differs from the true 1.5, so a result near 1.5 has to come from the fit
    // and not from the start value.
    a.psfSigma = 1.2f;
    a.region.width = a.region.height = 96;
    // Both ends count, so 0 to 2 covers all three frames.
    a.region.t0 = 0, a.region.t1 = 2;
    loccommon::EngineRun run;
    psfgauge::buildRunVector(run, a);
    // If the engine fails, its log is added to the test's message. Nothing below makes sense
    // without its table, hence the ASSERT.
    ASSERT_EQ(ct_test::run_program(run.words(), dir.file("engine.log")), 0)
        << ct_test::read_file(dir.file("engine.log"));
    LocalizationEvent* events = nullptr;
    int count = 0;
    ASSERT_EQ(loccommon::loadEvents(a.output.c_str(), &events, &count), 0);
    loccommon::LocalizationHeader header;
    // The pixel size is taken from the table the engine wrote and not from spec, so the nanometre
    // check also covers its way from the image into the table.
    loccommon::readHeaderFacts(a.output.c_str(), header, false);
    psfgauge::Histogram pixels, nm;
    // EXPECT and not ASSERT, so that a refusal still reaches the free below.
    EXPECT_TRUE(psfgauge::buildHistogram(events, count, 0, header.pixelSizeX, pixels));
    EXPECT_TRUE(psfgauge::buildHistogram(events, count, 1, header.pixelSizeX, nm));
    // The loaded events belong to the caller; both histograms hold their own values and need them
    // no longer.
    std::free(events);
    // Each bead should be found in each of the three frames; up to 3 misses in total are
    // tolerated.
    EXPECT_GE(count, static_cast<int>(beads.size()) * 3 - 3);
    // Both tolerances are 2 percent: 0.03 of 1.5 pixels, and 3 of 1.5 * 100 = 150 nanometres.
    EXPECT_NEAR(pixels.mean, 1.5, 0.03);
    EXPECT_NEAR(nm.mean, 150, 3);
}
