// The FRAP-only engine in process: recovery and profile fits against
// generated ground truth, bleach sites, the image preparation and the
// results log against independent references.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "frap_series.hpp"
#include "imwin/imfile.h"

namespace {

using fraptest::Record;
using fraptest::SeriesSpec;

// The tolerance is a share of the true value: 5e-3 on a truth of 20 allows 0.1. A truth of 0 would
// ask for an exact match. A miss is reported without ending the test, so the other quantities are
// still checked.
void expect_relative(double value, double truth, double tolerance, const char* what) {
    EXPECT_LE(std::fabs(value - truth), tolerance * std::fabs(truth))
        << what << ": " << value << " against " << truth;
}

// A record set up to analyse `input` into `output` with messages kept quiet.
void prepare_record(Record& r, const ct_test::WorkDir& dir, const std::string& input,
                    const std::string& log = "") {
    r.set(&r.o.input, input);
    // The name has no extension; the engine adds ".lv", and dump_preparation later opens the file
    // under that name.
    r.set(&r.o.output, dir.file("out"));
    if (!log.empty()) r.set(&r.o.log, log);
    // Normalisation stays off unless a test turns it on afterwards, so settings of a case must
    // follow this call.
    r.o.normToMean = 0;
}

// Runs the Python reference script on the files in the work folder and expects exit status 0
// within 120 seconds. The script's own output goes to a log that is shown when it fails, so a
// mismatch can be read from the test report.
bool reference(const std::string& command, const ct_test::WorkDir& dir) {
    const std::string log = dir.file(command + ".ref.log");
    const int status = ct_test::run_program(
        {"/usr/bin/python3", FRAP_REFERENCE, command, dir.path()}, log, std::chrono::seconds(120));
    EXPECT_EQ(status, 0) << ct_test::read_file(log);
    return status == 0;
}

// Runs every site, capturing the engine's messages.
int run_quiet(Record& r, std::string* messages = nullptr) {
    // Both captures must be closed again before returning, or the next capture in the same process
    // would fail. Standard output is dropped, while standard error carries the engine's messages
    // and can be handed to the caller.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int rc = fraptest::run_all(r.o);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (messages) *messages = err;
    return rc;
}

TEST(FrapRecovery, RecoversTruthWithoutNoise) {
    ct_test::WorkDir dir("frap");
    for (int model : {1, 2}) {
        SeriesSpec spec;
        fraptest::write_series(dir.file("in.lv"), spec);
        Record r;
        prepare_record(r, dir, dir.file("in.lv"));
        r.o.model = model;
        r.o.beamRadiusX = r.o.beamRadiusY = spec.beam;
        // A failed run would leave nothing worth comparing, so this one ends the test and shows
        // the engine's last error.
        ASSERT_EQ(run_quiet(r), 0) << r.o.lastError;
        const fraptest::Truth t = fraptest::truth(spec);
        EXPECT_TRUE(r.o.fitValid);
        expect_relative(r.o.postBleachFraction, t.F0, 5e-3, "F(0)");
        expect_relative(r.o.mobileFraction[0], t.mobile, 5e-3, "mobile fraction");
        expect_relative(r.o.halfTime[0], t.halfTime, 5e-3, "half-time");
        expect_relative(r.o.diffusionCoeff[0], t.D, 5e-3, "D");
        EXPECT_NEAR(r.o.preIntensity, spec.level, 1e-3);
        // centreX is in length units, hence the factor dx. The search may settle up to 8 pixels
        // from the middle at 32, a far looser limit than those on the fitted values.
        EXPECT_NEAR(r.o.centreX[r.o.preCount], 32 * spec.dx, 8 * spec.dx);
    }
}

// Fits 100 series that differ only in their noise and compares the mean of each quantity with the
// truth. A single noisy fit may be well off; a shift of the mean beyond its standard error shows a
// bias.
TEST(FrapRecovery, NoisyEstimatesAreUnbiased) {
    ct_test::WorkDir dir("frapnoise");
    const int runs = 100;
    std::vector<double> values[4];
    SeriesSpec spec;
    spec.noise = true;
    for (int seed = 1; seed <= runs; ++seed) {
        // The seed is the run number, so a failure comes back with the same data.
        spec.seed = unsigned(seed);
        fraptest::write_series(dir.file("in.lv"), spec);
        Record r;
        prepare_record(r, dir, dir.file("in.lv"));
        r.o.model = 2;
        r.o.beamRadiusX = r.o.beamRadiusY = spec.beam;
        ASSERT_EQ(run_quiet(r), 0) << r.o.lastError;
        values[0].push_back(r.o.postBleachFraction);
        values[1].push_back(r.o.mobileFraction[0]);
        values[2].push_back(r.o.halfTime[0]);
        values[3].push_back(r.o.diffusionCoeff[0]);
    }
    const fraptest::Truth t = fraptest::truth(spec);
    const double truths[4] = {t.F0, t.mobile, t.halfTime, t.D};
    const char* names[4] = {"F(0)", "mobile fraction", "half-time", "D"};
    for (int k = 0; k < 4; ++k) {
        double mean = 0, s = 0;
        for (double v : values[k]) mean += v;
        mean /= runs;
        for (double v : values[k]) s += (v - mean) * (v - mean);
        // Standard error of the mean: a spread of 0.01 over 100 runs gives 0.001, and the mean may
        // then be off by 0.003.
        const double se = std::sqrt(s / (runs - 1)) / std::sqrt(double(runs));
        // Three standard errors: without noise F(0) already comes out about
        // 0.8 standard error low (the steps derive K at a coarser tolerance
        // than the truth's), and noise adds about as much again; even with
        // the truth made at the steps' tolerance it stays 1.75 low. One
        // standard error would also fail a third of unbiased estimates.
        EXPECT_LE(std::fabs(mean - truths[k]), 3 * se)
            << names[k] << ": mean " << mean << " truth " << truths[k] << " se " << se;
    }
}

TEST(FrapProfile, SymmetricAndEllipticSpots) {
    ct_test::WorkDir dir("frapprof");
    struct Case {
        double rx, ry, angle;
        int elliptic;
    } cases[] = {{1.0, 1.0, 0.0, 0}, {1.0, 1.0, 0.0, 1}, {1.2, 0.8, 0.3, 1}, {0.8, 1.2, 0.3, 1}};
    // The cases fit a round spot both ways, then a tilted ellipse with the longer axis given first
    // and second. The last two check that the radii come out ordered whichever way the spot was
    // described.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "radii " << c.rx << " " << c.ry << " elliptic " << c.elliptic);
        SeriesSpec spec;
        spec.post = 12;
        spec.spots = {{32, 32, c.rx, c.ry, c.angle, 0.6}};
        fraptest::write_series(dir.file("in.lv"), spec);
        Record r;
        prepare_record(r, dir, dir.file("in.lv"));
        // Source 1 sends each post-bleach time through FRAP_iFitProfile, and model 0 ends the run
        // after it, so only the profile fit is tested here.
        r.o.dataSource = 1;
        r.o.model = 0;
        r.o.elliptic = c.elliptic;
        r.o.beamRadiusX = r.o.beamRadiusY = 1.0;
        ASSERT_EQ(run_quiet(r), 0) << r.o.lastError;
        for (int t = r.o.preCount; t < r.o.nt; ++t) {
            // FRAP_iFitProfile swaps the axes when needed, so a spot of 0.8 by 1.2 has to be
            // reported as 1.2 by 0.8, just like one of 1.2 by 0.8.
            EXPECT_GE(r.o.radiusX[t], r.o.radiusY[t]);
            expect_relative(r.o.radiusX[t], std::max(c.rx, c.ry), 0.01, "radius X");
            expect_relative(r.o.radiusY[t], std::min(c.rx, c.ry), 0.01, "radius Y");
            if (!c.elliptic) {
                // Exact equality holds because the symmetric fit writes both radii from one value
                // and sets the orientation to 0.
                EXPECT_EQ(r.o.radiusX[t], r.o.radiusY[t]);
                EXPECT_EQ(r.o.orientation[t], 0.0);
            }
            EXPECT_NEAR(r.o.centreX[t], 32 * spec.dx, 0.01);
            // The curve is base + peak of the fitted spot, its value at the centre: a spot of
            // depth 0.6 starts at 0.4 at time 0 and returns towards 1 with a time constant of 20.
            EXPECT_NEAR(r.o.recovery[t], 1.0 - 0.6 * std::exp(-fraptest::stamp(spec, t) / 20.0),
                        2e-3);
        }
    }
}

TEST(FrapSites, FarSpotsAreFoundAndCloseOnesMerge) {
    ct_test::WorkDir dir("frapsites");
    {
        SeriesSpec spec;
        spec.discs = {{18, 20, 8}, {46, 44, 8}};
        fraptest::write_series(dir.file("in.lv"), spec);
        Record r;
        prepare_record(r, dir, dir.file("in.lv"));
        r.o.numSites = 2;
        r.o.beamRadiusX = r.o.beamRadiusY = spec.beam;
        std::vector<std::pair<double, double>> centres;
        testing::internal::CaptureStderr();
        // The sites are run one by one instead of through run_quiet, because each site overwrites
        // the centre of the one before. Preparation is asked for only at site 0.
        for (int site = 0; site < r.o.numSites; ++site) {
            ASSERT_EQ(FRAP_iRunSite(&r.o, site, site == 0), 0);
            centres.emplace_back(r.o.centreX[r.o.preCount] / spec.dx,
                                 r.o.centreY[r.o.preCount] / spec.dy);
        }
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages.find("Unable to find"), std::string::npos) << messages;
        ASSERT_EQ(centres.size(), 2u);
        // The first site is the one with the lowest box sum; both are deep alike.
        for (const auto& [x, y] : centres) {
            // Either order of the two spots is accepted, since their sums are alike and small
            // differences decide which comes first.
            const bool first = std::hypot(x - 18, y - 20) <= 4;
            const bool second = std::hypot(x - 46, y - 44) <= 4;
            EXPECT_TRUE(first || second) << x << "," << y;
        }
        // The spots lie about 36.9 pixels apart. A distance above 20 proves that two different
        // spots were found, which the check above alone does not: it would also pass with the same
        // spot twice.
        EXPECT_GT(
            std::hypot(centres[0].first - centres[1].first, centres[0].second - centres[1].second),
            20);
    }
    {
        SeriesSpec spec;
        // Two discs only 8 pixels apart. Once the first centre is chosen, each remaining candidate
        // falls within the minimum separation of geometry(), so one site is left.
        spec.discs = {{28, 32, 6}, {36, 32, 6}};
        fraptest::write_series(dir.file("in.lv"), spec);
        Record r;
        prepare_record(r, dir, dir.file("in.lv"));
        r.o.numSites = 2;
        r.o.beamRadiusX = r.o.beamRadiusY = 1.0;
        std::string messages;
        EXPECT_EQ(run_quiet(r, &messages), 0);
        EXPECT_NE(messages.find("Unable to find all requested bleach sites (1/2)\n"),
                  std::string::npos)
            << messages;
        // The search writes the lowered count back into the record, which is how callers learn
        // that fewer sites exist.
        EXPECT_EQ(r.o.numSites, 1);
    }
}

TEST(FrapSites, PercentBleachWithoutBleachedPixelsUsesTheMiddle) {
    ct_test::WorkDir dir("frappct");
    SeriesSpec spec;
    spec.F0 = 0.9;  // a ratio of 0.9 never falls below 1 - 0.3
    fraptest::write_series(dir.file("in.lv"), spec);
    Record r;
    prepare_record(r, dir, dir.file("in.lv"));
    // Region type 2 averages the listed bleached pixels. As none qualifies here,
    // percent_bleach_list has to fall back to the single middle pixel of its box.
    r.o.regionType = 2;
    r.o.model = 0;
    r.o.beamRadiusX = r.o.beamRadiusY = spec.beam;
    ASSERT_EQ(run_quiet(r), 0);
    ASSERT_EQ(r.o.bleachCount, 1);
    // With one pixel in the region the mean is that pixel's ratio, so the first curve point must
    // equal the generated recovery at time 0.
    EXPECT_NEAR(r.o.recovery[r.o.preCount], fraptest::recovery(spec, 0.0), 1e-6);
}

// Sizes from the options that no image holds (a beam, a search area or a
// site count far past the image, NaN) are measured within the image.
TEST(FrapSites, SizesBeyondTheImageStayWithinIt) {
    ct_test::WorkDir dir("frapfar");
    SeriesSpec spec;
    spec.post = 10;
    fraptest::write_series(dir.file("in.lv"), spec);
    struct Case {
        const char* what;
        std::function<void(FrapEngineOptions&)> set;
        const char* message;
    };
    const double nan = std::nan("");
    // Each case changes one setting, and a null message means that none is looked for. The huge
    // beam leaves no room for a search box, so 0 of 1 sites are found and the image middle is
    // used. Twenty million sites would ask for four thousand million candidates; the list is held
    // to the number of search centres instead.
    const std::vector<Case> cases = {
        {"beam radius of 1e12 um", [](auto& o) { o.beamRadiusX = o.beamRadiusY = 1e12; },
         "Unable to find all requested bleach sites (0/1)\n"},
        {"beam radius NaN", [&](auto& o) { o.beamRadiusX = o.beamRadiusY = nan; }, nullptr},
        {"twenty million sites", [](auto& o) { o.numSites = 20000000; },
         "Unable to find all requested bleach sites ("},
        {"percent-bleach search half-width of 1e12 um",
         [](auto& o) {
             o.regionType = 2;
             // The half-width is cut to the image when the list is built, so the list needs no
             // more entries than the image has pixels.
             o.bleachHalfWidth = 1e12;
         },
         nullptr},
        {"profile search region NaN",
         [&](auto& o) {
             o.dataSource = 1;
             // A NaN search size is taken as a fraction of 0.01, and the fit then works on 16
             // pixels each way.
             o.spotROI = nan;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        prepare_record(r, dir, dir.file("in.lv"));
        r.o.model = 0;
        r.o.beamRadiusX = r.o.beamRadiusY = spec.beam;
        // Applied last, so that a case can override the beam radius set just above.
        c.set(r.o);
        std::string messages;
        EXPECT_EQ(run_quiet(r, &messages), 0) << r.o.lastError;
        if (c.message) {
            EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        }
        EXPECT_GE(r.o.numSites, 1);
        // This matters for the case with twenty million sites: the count must have come down to
        // what was found. For the others it holds from the start.
        EXPECT_LT(r.o.numSites, 20000000);
    }
}

// The raw series and the engine's first two output wavelengths for the
// numpy reference.
void dump_preparation(const ct_test::WorkDir& dir, const SeriesSpec& spec,
                      const std::vector<float>& raw, const Record& r, bool photosensor, bool norm,
                      double t0) {
    const int nt = spec.pre + spec.post, npix = spec.nx * spec.ny;
    // Plain float32 values without a header, four bytes each, in the order write_series returned
    // them; the dimensions travel in spec.json.
    std::ofstream(dir.file("raw.f32"), std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size() * 4));
    std::ostringstream json;
    // Seventeen significant digits bring a double back unchanged, so the reference computes with
    // the same numbers as the engine.
    json.precision(17);
    json << "{\"nx\":" << spec.nx << ",\"ny\":" << spec.ny << ",\"nt\":" << nt
         << ",\"bias\":" << r.o.bias << ",\"bkg\":" << r.o.background
         << ",\"photosensor\":" << (photosensor ? "true" : "false")
         << ",\"norm\":" << (norm ? "true" : "false") << ",\"t0\":" << t0 << ",\"photo\":[";
    // The photosensor reading is linear in time: with a step of 10, time index 3 reads 30 above
    // the first.
    for (int t = 0; t < nt; ++t)
        json << (t ? "," : "") << spec.photosensor + spec.photosensor_step * t;
    json << "],\"stamps\":[";
    for (int t = 0; t < nt; ++t) json << (t ? "," : "") << fraptest::stamp(spec, t);
    json << "]}";
    ct_test::write_file(dir.file("spec.json"), json.str());
    // The capture keeps the image library's messages out of the test output until the stream is
    // closed again.
    testing::internal::CaptureStderr();
    IMOpen(8, (dir.file("out") + ".lv").c_str(), "ro");
    IMAlCon(8, 1);
    std::vector<float> plane(static_cast<size_t>(npix));
    // One file per wavelength, holding its planes in time order, so each file has nt * npix
    // floats.
    for (int w = 0; w < 2; ++w) {
        std::ofstream out(dir.file("out_w" + std::to_string(w) + ".f32"), std::ios::binary);
        for (int t = 0; t < nt; ++t) {
            IMPosnZWT(8, 0, w, t);
            IMRdSec(8, plane.data());
            out.write(reinterpret_cast<const char*>(plane.data()), std::streamsize(npix * 4));
        }
    }
    IMClose(8);
    testing::internal::GetCapturedStderr();
}

TEST(FrapPreparation, MatchesFloat32Reference) {
    ct_test::WorkDir dir("frapprep");
    // The cases cover photosensor correction with normalisation, a background of 20 without the
    // photosensor, a constant photosensor, and a time offset of -5 that leaves no pre-bleach
    // image.
    struct Case {
        bool photosensor, norm, noise;
        double step, t0, bkg;
        const char* message;  // expected among the messages, or ""
    } cases[] = {
        {true, true, true, 10, 0, 0, ""},
        {false, true, true, 10, 0, 20, ""},
        {true, false, false, 0, 0, 0,
         "64 out of 65 photosensor values are identical. Disabling...\n"},
        {false, false, true, 10, -5, 0, "No pre-bleach images found. Continuing...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "photosensor " << c.photosensor << " norm " << c.norm << " t0 " << c.t0);
        SeriesSpec spec;
        spec.noise = c.noise;
        // A step of 0 gives the same reading at each time. The engine then has to report 64 of 65
        // values as identical and switch the correction off.
        spec.photosensor_step = c.step;
        std::vector<float> raw = fraptest::write_series(dir.file("in.lv"), spec);
        Record r;
        prepare_record(r, dir, dir.file("in.lv"));
        r.o.photosensor = c.photosensor;
        r.o.normToMean = c.norm;
        r.o.t0Offset = c.t0;
        r.o.background = c.bkg;
        r.o.model = 0;
        std::string messages;
        ASSERT_EQ(run_quiet(r, &messages), 0) << messages;
        if (*c.message) {
            EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        }
        if (c.t0 < 0) {
            // Without any image before the bleach the engine still counts one as pre-bleach, so
            // that there is something to divide by.
            EXPECT_EQ(r.o.preCount, 1);
            // The message has to follow the 52 equals signs directly, with no line break between
            // them.
            EXPECT_NE(messages.find(std::string(52, '=') + "No pre-bleach"), std::string::npos);
        }
        // The run is released before its output file is opened for reading, so that the planes
        // read are those of a finished file.
        FRAP_iReleaseRun(&r.o);
        dump_preparation(dir, spec, raw, r, c.photosensor, c.norm, c.t0);
        // The result is not needed here: a mismatch has already been recorded inside reference(),
        // and the next case can still run.
        reference("prep", dir);
    }
}

TEST(FrapPreparation, BadInputsEndTheRunWithTheirMessage) {
    ct_test::WorkDir dir("frapbad");
    // Each case spoils one thing: the pixel size (zero or NaN), the Z number, the wave number or
    // the file name. A series with one Z section and one wavelength has 0 as its highest index, so
    // 1 and 2 are out of range.
    struct Case {
        float spacing;
        int Z, W;
        const char* input;
        const char* message;
    } cases[] = {
        {0.0f, 0, 0, "in.lv", "Invalid pixel sizes (0.000000,0.000000)\n"},
        {std::nanf(""), 0, 0, "in.lv", "Invalid pixel sizes (nan,nan)\n"},
        {0.1f, 1, 0, "in.lv", "Invalid Z number (requested=1, max=0)\n"},
        {0.1f, 0, 2, "in.lv", "Invalid wave number (requested=2, max=0)\n"},
        {0.1f, 0, 0, "missing.lv", nullptr},
    };
    for (const Case& c : cases) {
        SeriesSpec spec;
        spec.dx = spec.dy = c.spacing;
        spec.post = 5;
        fraptest::write_series(dir.file("in.lv"), spec);
        Record r;
        prepare_record(r, dir, dir.file(c.input));
        r.o.Z = c.Z;
        r.o.W = c.W;
        std::string messages;
        EXPECT_EQ(run_quiet(r, &messages), 1);
        // The message for the missing file contains the path of the work folder, so it cannot
        // stand in the table and is put together here.
        const std::string expected =
            c.message ? c.message : "Unable to open input file (" + dir.file(c.input) + ").\n";
        // The stored error must match in full, while the captured stream may hold other messages
        // around it.
        EXPECT_EQ(r.o.lastError, expected);
        EXPECT_NE(messages.find(expected), std::string::npos);
    }
}

TEST(FrapPreparation, OutputExtensionIsAddedOnce) {
    ct_test::WorkDir dir("frapext");
    SeriesSpec spec;
    spec.post = 5;
    fraptest::write_series(dir.file("in.lv"), spec);
    // A name without an extension gains ".lv" and one that already ends in it stays as it is. The
    // check after the loop makes sure that no doubled extension was written.
    for (const std::string name : {"plain", "named.lv"}) {
        Record r;
        prepare_record(r, dir, dir.file("in.lv"));
        r.set(&r.o.output, dir.file(name));
        r.o.model = 0;
        ASSERT_EQ(run_quiet(r), 0);
        FRAP_iReleaseRun(&r.o);
        const std::string made = name == "plain" ? "plain.lv" : "named.lv";
        EXPECT_EQ(access(dir.file(made).c_str(), F_OK), 0) << made;
    }
    EXPECT_NE(access(dir.file("named.lv.lv").c_str(), F_OK), 0);
}

// The values of the record after a site, for the log reference.
std::string site_json(const FrapEngineOptions& o) {
    std::ostringstream j;
    j.precision(17);
    // Each array starts with a comma, so it can only be written after the plain fields below have
    // opened the object.
    auto array = [&](const char* name, const double* v, int n) {
        j << ",\"" << name << "\":[";
        for (int i = 0; i < n; ++i) j << (i ? "," : "") << v[i];
        j << "]";
    };
    j << "{\"site\":" << o.currentSite << ",\"model\":" << o.model << ",\"source\":" << o.dataSource
      << ",\"components\":" << o.components << ",\"F0\":" << o.postBleachFraction
      << ",\"bleached\":" << o.bleachedFraction << ",\"K\":" << o.K << ",\"chi2\":" << o.chiSquared
      << ",\"err\":" << o.avgError << ",\"errsd\":" << o.avgErrorSD << ",\"abs\":" << o.avgAbsError
      << ",\"abssd\":" << o.avgAbsErrorSD << ",\"I\":" << o.preIntensity
      << ",\"pre\":" << o.preCount << ",\"post\":" << o.postCount << ",\"last\":" << o.lastIndex
      << ",\"t0\":" << o.t0Offset << ",\"bias\":" << o.bias << ",\"bkg\":" << o.background
      << ",\"photosensor\":" << o.photosensor << ",\"norm\":" << o.normToMean
      << ",\"points\":" << o.curvePoints << ",\"beamx\":" << o.beamRadiusX
      << ",\"beamy\":" << o.beamRadiusY << ",\"elliptic\":" << o.elliptic
      << ",\"sampling\":" << o.roiSampling;
    // Both component slots are written even for one component; the second then holds the zeros
    // left by clear_results or by the empty record.
    array("mobile", o.mobileFraction, 2);
    array("tau", o.timeConstant, 2);
    array("B", o.halfTimeRatio, 2);
    array("half", o.halfTime, 2);
    array("D", o.diffusionCoeff, 2);
    array("stats", o.profileStats, 10);
    // The arrays from here on have one entry per time point, pre-bleach times included, so the
    // reference can use the same time index throughout.
    array("times", o.times, o.nt);
    array("recovery", o.recovery, o.nt);
    array("cx", o.centreX, o.nt);
    array("cy", o.centreY, o.nt);
    array("peak", o.peak, o.nt);
    array("base", o.base, o.nt);
    array("sx", o.shiftX, o.nt);
    array("sy", o.shiftY, o.nt);
    array("rx", o.radiusX, o.nt);
    array("ry", o.radiusY, o.nt);
    array("rot", o.orientation, o.nt);
    array("xsq", o.profileChi2, o.nt);
    j << "}";
    return j.str();
}

TEST(FrapLog, MatchesFormattedReference) {
    ct_test::WorkDir dir("fraplog");
    struct Case {
        const char* name;
        int model, source, sites, components, elliptic;
        double t0;
    } cases[] = {
        {"two sites, 2D diffusion", 2, 0, 2, 1, 0, 0},
        {"smooth curve, time offset", 1, 0, 1, 1, 0, 0.2},
        {"two components", 3, 0, 1, 2, 0, 0},
        {"profile without a model", 0, 1, 1, 1, 0, 0},
        {"elliptic profile with a fit", 2, 1, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesSpec spec;
        spec.noise = true;
        // Profile fits need a Gaussian spot and the two-site case needs two separate discs; the
        // other cases use the default series.
        if (c.source == 1) {
            spec.spots = {{32, 32, 1.1, 0.9, 0.2, 0.6}};
        } else if (c.sites == 2) {
            spec.discs = {{18, 20, 8}, {46, 44, 8}};
        }
        fraptest::write_series(dir.file("in.lv"), spec);
        const std::string log = dir.file("run.log");
        Record r;
        prepare_record(r, dir, dir.file("in.lv"), log);
        r.o.model = c.model;
        r.o.dataSource = c.source;
        r.o.numSites = c.sites;
        r.o.components = c.components;
        r.o.elliptic = c.elliptic;
        r.o.t0Offset = c.t0;
        r.o.beamRadiusX = r.o.beamRadiusY = c.source == 1 ? 1.0 : spec.beam;
        std::string sites;
        testing::internal::CaptureStderr();
        // numSites is read again each round because the search may lower it.
        for (int site = 0; site < r.o.numSites; ++site) {
            ASSERT_EQ(FRAP_iRunSite(&r.o, site, site == 0), 0) << r.o.lastError;
            // The values are taken right after the site's run, since the next site writes over the
            // same record.
            sites += (site ? "," : "") + site_json(r.o);
        }
        testing::internal::GetCapturedStderr();
        // The file names are copied before the release and used after it, when the record's own
        // strings may be gone.
        const std::string input = r.o.inputFileName, output = r.o.output;
        FRAP_iReleaseRun(&r.o);
        ct_test::write_file(dir.file("run.json"), "{\"input\":\"" + input + "\",\"output\":\"" +
                                                      output + "\",\"log\":\"" + log +
                                                      "\",\"sites\":[" + sites + "]}");
        reference("log", dir);
        const std::string text = ct_test::read_file(log);
        // Headings count sites from 1, while currentSite counts from 0.
        if (c.sites == 2) {
            EXPECT_NE(text.find("Bleach Site 1\n"), std::string::npos);
            EXPECT_NE(text.find("Bleach Site 2\n"), std::string::npos);
        }
        // Model 0 makes no recovery fit, so the log must not contain a section of best-fit
        // results.
        if (c.model == 0) {
            EXPECT_EQ(text.find("Best-Fit Results -"), std::string::npos);
        }
    }
}

TEST(FrapLog, EmptyOrUnwritablePathsLetTheRunGoOn) {
    ct_test::WorkDir dir("fraplog2");
    SeriesSpec spec;
    spec.post = 10;
    fraptest::write_series(dir.file("in.lv"), spec);
    {
        Record r;
        prepare_record(r, dir, dir.file("in.lv"), "");
        r.o.beamRadiusX = r.o.beamRadiusY = spec.beam;
        EXPECT_EQ(run_quiet(r), 0);
        // An empty path means that no log is wanted: the run succeeds and no file is opened.
        EXPECT_EQ(r.o.logFile, nullptr);
    }
    {
        Record r;
        // The folder does not exist, so the log cannot be created. FRAP_iRunSite does not act on
        // the result of FRAP_iOpenLog, so the run must carry on, print the message and still end
        // with a valid fit.
        const std::string log = dir.file("no/such/folder/run.log");
        prepare_record(r, dir, dir.file("in.lv"), log);
        r.o.beamRadiusX = r.o.beamRadiusY = spec.beam;
        std::string messages;
        EXPECT_EQ(run_quiet(r, &messages), 0);
        EXPECT_NE(messages.find("Unable to open FRAP log file (" + log + ").\n"), std::string::npos)
            << messages;
        EXPECT_TRUE(r.o.fitValid);
    }
}

}  // namespace

namespace {

// A "recovery" to ten times the pre-bleach level needs a mobile fraction
// above 10, which no pass accepts.
TEST(FrapRecovery, NonConvergedFitKeepsItsValuesWithoutTheValidFlag) {
    // The record is filled by hand and passed straight to the fit, with no image files involved.
    // Indices 2 to 39 are the 38 points used.
    Record r;
    FrapEngineOptions& o = r.o;
    o.nt = 40;
    o.preCount = 2;
    o.postCount = 38;
    o.lastIndex = 39;
    o.model = 1;
    o.times = static_cast<double*>(std::calloc(size_t(o.nt), sizeof(double)));
    o.recovery = static_cast<double*>(std::calloc(size_t(o.nt), sizeof(double)));
    for (int t = 0; t < o.nt; ++t) {
        // The first post-bleach point lies at time 0, where its sigma falls back to 0.01.
        o.times[t] = t - o.preCount;
        // The curve rises from 0.2 towards 10 and ends near 9.99. Half of first plus last is about
        // 5.1, and the last point below it is at time 3, so the fit starts with a fraction of 9.99
        // and a time constant of 3, and then climbs past 10.
        o.recovery[t] = t < o.preCount ? 1.0 : 0.2 + 9.8 * (1 - std::exp(-o.times[t] / 5));
    }
    testing::internal::CaptureStderr();
    // A fit that is not accepted is no error of the call: it returns 0, and only fitValid and the
    // warning tell the difference.
    EXPECT_EQ(FRAP_iFitRecovery(&o), 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(o.fitValid);
    // The values of the last pass are stored all the same, so they can be inspected.
    EXPECT_GT(o.mobileFraction[0], 10.0);
    EXPECT_NE(messages.find("Recovery fit of site 1 did not converge.\n"), std::string::npos)
        << messages;
}

}  // namespace
