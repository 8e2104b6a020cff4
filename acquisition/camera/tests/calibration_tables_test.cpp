// Calibration tables: the exposure series, the per-pixel fit against numpy
// on a generated series, replacement pairs, the table files, loading,
// USECAL, UPDATECAL (also after a binning change), unloading, writing a
// table chosen in a selection dialog and the bad elements a read uses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/camera_module.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "camera/run_support.h"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "ct_test/source_path.hpp"

// After the test headers: Xlib's macros clash with theirs.
#include <Xm/SelectioB.h>

#include "camera/calibration_dialog.h"

namespace {

std::string here() {
    std::string file = ct_test::source_path(__FILE__);
    return file.substr(0, file.rfind('/'));
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// ---- the series ----

TEST(CalibrationSeries, ExposureListAndFrames) {
    float list[20];
    ASSERT_EQ(iCalibrationExposureList(0.1f, 0.4f, 5, list), 5);
    const float expected[] = {0.0f, 0.1f, 0.1f, 0.25f, 0.25f, 0.4f};
    for (int k = 0; k <= 5; k++) EXPECT_NEAR(list[k], expected[k], 1e-6) << k;
    std::vector<int> frames;
    for (int k = 1; k <= 5; k++) frames.push_back(iCalibrationFrames(list[5], list[k]));
    EXPECT_EQ(frames, (std::vector<int>{4, 4, 2, 2, 1}));

    // The count is kept within 5 .. 19 and the list always ends at the
    // longest exposure.
    EXPECT_EQ(iCalibrationExposureList(0.1f, 3.0f, 3, list), 5);
    EXPECT_EQ(iCalibrationExposureList(0.1f, 3.0f, 25, list), 19);
    EXPECT_NEAR(list[19], 3.0f, 1e-5);
    ASSERT_EQ(iCalibrationExposureList(0.1f, 3.0f, 12, list), 12);
    EXPECT_NEAR(list[12], 3.0f, 1e-5);
    // Very short exposures average at most 16 frames.
    EXPECT_EQ(iCalibrationFrames(3.0f, 0.01f), 16);
}

TEST(CalibrationSeries, DarkHistogramBins) {
    struct Case {
        int current;
        float low, high;
        int bins;
    } cases[] = {{240, 100.0f, 130.0f, 32},   // a 30-count range
                 {240, 50.0f, 50.0f, 2},      // a flat dark image
                 {240, 0.0f, 1000.0f, 240},   // a wide range keeps 240
                 {20, 100.0f, 130.0f, 240}};  // fewer bins than the range: back to 240
    for (const Case& c : cases)
        EXPECT_EQ(iCalibrationDarkBins(c.current, c.low, c.high), c.bins)
            << c.current << " " << c.low << ".." << c.high;
}

// ---- replacement pairs ----

TEST(CalibrationPairs, BorderAndNeighbouringBadElements) {
    const int nx = 8, ny = 6;
    auto at = [&](int x, int y) { return x + nx * y; };
    // (0, 2): the left neighbour is outside; (3, 3) and (4, 3) are each
    // other's horizontal neighbours; (6, 0) has no upper neighbour either.
    const int bad[] = {at(0, 2), at(3, 3), at(4, 3), at(6, 0)};
    int triples[12];
    testing::internal::CaptureStderr();
    ASSERT_EQ(iFindReplacementPairs(nx, ny, bad, 4, triples), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const int expected[] = {at(0, 2), at(0, 3), at(0, 1),  // vertical pair
                            at(3, 3), at(3, 4), at(3, 2),  // vertical pair
                            at(4, 3), at(4, 4), at(4, 2),  // vertical pair
                            at(6, 0), at(7, 0), at(5, 0)};
    for (int i = 0; i < 12; i++) EXPECT_EQ(triples[i], expected[i]) << i;
}

TEST(CalibrationPairs, ElementWithoutPairIsLeftOut) {
    // A 1-pixel-high image: only horizontal pairs exist; the first pixel
    // has none, the second takes (2, 0) and (0, 0).
    const int bad[] = {0, 1};
    int triples[6];
    testing::internal::CaptureStderr();
    // 0 has neighbours only to the right; 1's neighbour 0 is bad, so it
    // pairs at distance 2 with ... nothing on the left either.
    EXPECT_EQ(iFindReplacementPairs(12, 1, bad, 2, triples), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("failed to find replacement for defective CCD element (0,0)"),
              std::string::npos);
    EXPECT_NE(errors.find("calibrate: failed to replace 2 elements.\n"), std::string::npos);

    const int single[] = {5};
    ASSERT_EQ(iFindReplacementPairs(12, 1, single, 1, triples), 1);
    EXPECT_EQ(triples[1], 6);
    EXPECT_EQ(triples[2], 4);
}

// ---- the fit ----

struct Series {
    int nx = 128, ny = 128, count = 13;
    std::vector<float> gain, offset;
    std::vector<std::vector<uint16_t>> images;
    float dark_mean = 0;
};

// 13 images: the rounded dark plane, then a 12-exposure series of
// 0.1 .. 1.0 s; per-pixel gain 0.5 .. 2 and offset 80 .. 120 with Poisson
// noise on 1000 electrons per second.
Series generated_series() {
    Series s;
    const long pixels = long(s.nx) * s.ny;
    std::mt19937 random(4711);
    std::uniform_real_distribution<float> gains(0.5f, 2.0f), offsets(80.0f, 120.0f);
    for (long i = 0; i < pixels; i++) {
        s.gain.push_back(gains(random));
        s.offset.push_back(offsets(random));
    }
    double sum = 0;
    for (float o : s.offset) sum += o;
    s.dark_mean = float(sum / double(pixels));
    float list[20];
    iCalibrationExposureList(0.1f, 1.0f, s.count - 1, list);
    s.images.emplace_back();
    for (float o : s.offset) s.images[0].push_back(uint16_t(o + 0.5f));
    for (int k = 1; k < s.count; k++) {
        std::vector<uint16_t> image(static_cast<size_t>(pixels));
        for (long i = 0; i < pixels; i++) {
            std::poisson_distribution<int> electrons(1000.0 * list[k]);
            image[size_t(i)] =
                uint16_t(std::lround(s.offset[size_t(i)] + s.gain[size_t(i)] * electrons(random)));
        }
        s.images.push_back(std::move(image));
    }
    return s;
}

TEST(CalibrationFit, AgreesWithLeastSquaresAndRecoversTheGenerator) {
    ct_test::WorkDir work("calfit");
    const Series s = generated_series();
    const long pixels = long(s.nx) * s.ny;
    std::vector<const uint16_t*> images;
    for (const auto& image : s.images) images.push_back(image.data());
    std::vector<float> inv(static_cast<size_t>(pixels)), offset(static_cast<size_t>(pixels)),
        corr(static_cast<size_t>(pixels));
    std::vector<uint8_t> unfit(static_cast<size_t>(pixels), 7);
    ASSERT_EQ(iFitCalibrationSeries(s.nx, s.ny, s.count, images.data(), s.dark_mean, inv.data(),
                                    offset.data(), corr.data(), unfit.data()),
              0);

    const std::string series = work.path() + "/series.raw", out = work.path() + "/fit.raw";
    {
        std::ofstream f(series, std::ios::binary);
        for (const auto& image : s.images)
            f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(pixels * 2));
    }
    char dark[32];
    std::snprintf(dark, sizeof dark, "%.9g", double(s.dark_mean));
    const std::string log = work.path() + "/numpy.log";
    ASSERT_EQ(ct_test::run_program(
                  {"/usr/bin/python3", here() + "/calibration/fit_reference.py", series,
                   std::to_string(s.count), std::to_string(s.nx), std::to_string(s.ny), dark, out},
                  log),
              0)
        << ct_test::read_file(log);
    std::vector<double> reference(static_cast<size_t>(3 * pixels));
    std::ifstream(out, std::ios::binary)
        .read(reinterpret_cast<char*>(reference.data()), std::streamsize(reference.size() * 8));

    double worst = 0, slope_error = 0, offset_error = 0;
    double gain_mean = 0;
    for (float g : s.gain) gain_mean += g;
    gain_mean /= double(pixels);
    for (long i = 0; i < pixels; i++) {
        const size_t k = size_t(i);
        const double planes[3] = {inv[k], offset[k], corr[k]};
        for (int p = 0; p < 3; p++) {
            const double want = reference[size_t(p * pixels + i)];
            worst = std::max(worst, std::fabs(planes[p] - want) / std::fabs(want));
        }
        EXPECT_EQ(unfit[k], 0);
        slope_error += std::fabs(inv[k] - gain_mean / s.gain[k]) / (gain_mean / s.gain[k]);
        offset_error += std::fabs(offset[k] - s.offset[k]);
    }
    EXPECT_LT(worst, 1e-5);
    // The generator's planes within the noise of 12 exposures.
    EXPECT_LT(slope_error / double(pixels), 0.02);
    EXPECT_LT(offset_error / double(pixels), 8.0);
}

TEST(CalibrationFit, FlatSeriesIsRefusedAndDeadPixelsAreMarked) {
    const int nx = 4, ny = 2;
    std::vector<std::vector<uint16_t>> images(6, std::vector<uint16_t>(8, 100));
    std::vector<const uint16_t*> pointers;
    for (const auto& image : images) pointers.push_back(image.data());
    std::vector<float> inv(8, -5), offset(8, -5), corr(8, -5);
    // No change of signal across the series: nothing is computed.
    EXPECT_EQ(iFitCalibrationSeries(nx, ny, 6, pointers.data(), 100.0f, inv.data(), offset.data(),
                                    corr.data(), nullptr),
              -1);
    EXPECT_EQ(inv[0], -5);

    // A series with signal but one pixel stuck at 0 and one at a constant
    // value: both are fitted as neutral and marked.
    for (int k = 1; k < 6; k++)
        for (int i = 0; i < 8; i++) images[size_t(k)][size_t(i)] = uint16_t(100 + 50 * k);
    for (auto& image : images) {
        image[2] = 0;
        image[5] = 900;
    }
    std::vector<uint8_t> unfit(8, 9);
    EXPECT_EQ(iFitCalibrationSeries(nx, ny, 6, pointers.data(), 100.0f, inv.data(), offset.data(),
                                    corr.data(), unfit.data()),
              2);
    for (int i : {2, 5}) {
        EXPECT_EQ(unfit[size_t(i)], 1) << i;
        EXPECT_EQ(inv[size_t(i)], 1.0f) << i;
        EXPECT_EQ(offset[size_t(i)], i == 2 ? 0.0f : 900.0f) << i;
        EXPECT_EQ(corr[size_t(i)], 0.0f) << i;
    }
    for (int i : {0, 1, 3, 4, 6, 7}) {
        EXPECT_EQ(unfit[size_t(i)], 0) << i;
        EXPECT_TRUE(std::isfinite(inv[size_t(i)]) && std::isfinite(offset[size_t(i)]));
    }
}

// ---- the files and the table list ----

const char* const kLensNames[] = {"60x Oil", "20x Air"};
int32_t kLensIDs[] = {10612, 10203};
int32_t kEmWaves[] = {525, 617};
char kEm0[] = "FITC", kEm1[] = "TRITC";
char* kEmNames[] = {kEm0, kEm1};

class CalibrationTables : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        vK3DCamReset();
        vResetCalibrationTables();
        vK3DCamSetUi(&kUi);
        errors().clear();
        std::memset(&camera_, 0, sizeof camera_);
        camera_.gain_index = 1;
        camera_.speed_index = 1;
        camera_.number_of_gains = 2;
        camera_.gains[0] = 1.0f;
        camera_.gains[1] = 4.0f;
        camera_.number_of_speeds = 1;
        camera_.speeds[0] = 10000000;
        gsCam[0] = &camera_;
        CCDStruct* r = ccdstruct;
        r->nx = 16;
        r->ny = 12;
        r->giCamNum = 1;
        r->giActiveBinning = 1;
        r->gfScopeMag = 1.0f;
        r->giNumLenses = 2;
        r->giActiveLens = 0;
        r->giLensIDs = kLensIDs;
        r->gcLensNames = const_cast<char**>(kLensNames);
        r->haveemfilter = 2;
        r->nemfilter = 2;
        r->emwavelength = kEmWaves;
        r->emfiltername = kEmNames;
        r->actemfilter = 0;
        r->wavelength = 525;
        r->iRmBadPix = 1;
        r->maxncorf = CCD_MAX_CORF;
        r->actcorf = CCD_MAX_CORF;
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    }
    void TearDown() override {
        vResetCalibrationTables();
        vK3DCamSetUi(nullptr);
        vK3DCamReset();
        LinkFixture::TearDown();
    }

    static std::vector<std::string>& errors() {
        static std::vector<std::string> list;
        return list;
    }
    static constexpr K3DCamUi kUi = {[](const char* t) { errors().emplace_back(t); },
                                     [](const char* t) { errors().emplace_back(t); },
                                     [](const char*, int) {}, [](const char*) {}};

    // A table of the fixture's set-up with planes offset = 100 + i and
    // inverse slope = 1 + i / 1000.
    CorrectionTable make_table(const char* name, int bad = 0) {
        CorrectionTable t{};
        t.nx = 16;
        t.ny = 12;
        t.exwave = 500;
        t.emwave = 525;
        t.scopemag = 1.0f;
        t.pixel_size = 0.1075f;
        t.camera = 1;
        t.binning = 1;
        t.roi_type = 0;
        t.gain = 1;
        t.speed = 1;
        t.lens = 10612;
        t.active = 1;
        const size_t n = 16 * 12;
        t.offset = static_cast<float*>(std::malloc(n * sizeof(float)));
        t.inv_slope = static_cast<float*>(std::malloc(n * sizeof(float)));
        for (size_t i = 0; i < n; i++) {
            t.offset[i] = 100.0f + float(i);
            t.inv_slope[i] = 1.0f + float(i) / 1000.0f;
        }
        if (bad > 0) {
            t.bad = static_cast<int32_t*>(std::malloc(size_t(bad) * 3 * sizeof(int32_t)));
            for (int i = 0; i < bad; i++) {
                t.bad[3 * i] = 20 + i * 20;
                t.bad[3 * i + 1] = 21 + i * 20;
                t.bad[3 * i + 2] = 19 + i * 20;
            }
            t.num_bad = bad;
        }
        t.name = strdup(name);
        return t;
    }
    // Writes a table file `name`.cal in the work folder; its path.
    std::string write_table(const char* name, int bad = 0) {
        CorrectionTable t = make_table(name, bad);
        const std::string path = work().path() + "/" + name + ".cal";
        EXPECT_EQ(iWriteCalibrationTableFiles(path.c_str(), &t), 0);
        vClearCorrectionTable(&t);
        return path;
    }
    int run(const std::string& line) {
        CCDSendCommand(line.c_str(), 1);
        return *cmd_status;
    }

    CamInfo camera_;
};

// A saved table and its map are ordinary files of the user (the mode of a
// new file under the umask), readable by the other programs of the suite.
TEST_F(CalibrationTables, SavedTableFilesTakeTheModeOfANewFile) {
    const mode_t kept = umask(022);
    const std::string path = write_table("shared", 2);
    umask(kept);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat((work().path() + "/shared.pix").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(CalibrationTables, FileRoundTripKeepsSetUpPlanesAndBadElements) {
    CorrectionTable t = make_table("cal1", 3);
    t.exwave = 490;
    t.binning = 2;
    t.gain = 2;
    t.speed = 3;
    t.roi_type = 1;
    t.camera = 2;
    t.scopemag = 1.5f;
    const std::string path = work().path() + "/cal1.cal";
    ASSERT_EQ(iWriteCalibrationTableFiles(path.c_str(), &t), 0);

    CorrectionTable back{};
    ASSERT_EQ(iReadCalibrationTableFiles(path.c_str(), &back), 1);
    EXPECT_EQ(back.nx, 16);
    EXPECT_EQ(back.ny, 12);
    EXPECT_EQ(back.exwave, 490);
    EXPECT_EQ(back.emwave, 525);
    EXPECT_EQ(back.binning, 2);
    EXPECT_EQ(back.gain, 2);
    EXPECT_EQ(back.speed, 3);
    EXPECT_EQ(back.lens, 10612);
    EXPECT_EQ(back.roi_type, 1);
    EXPECT_EQ(back.camera, 2);
    EXPECT_FLOAT_EQ(back.scopemag, 1.5f);
    EXPECT_FLOAT_EQ(back.pixel_size, 0.1075f);
    EXPECT_EQ(back.active, 1);
    EXPECT_STREQ(back.name, "cal1");
    for (int i = 0; i < 16 * 12; i++) {
        ASSERT_EQ(back.offset[i], t.offset[i]) << i;
        ASSERT_EQ(back.inv_slope[i], t.inv_slope[i]) << i;
    }
    ASSERT_EQ(back.num_bad, 3);
    for (int i = 0; i < 9; i++) EXPECT_EQ(back.bad[i], t.bad[i]) << i;

    // The header as other readers see it.
    int stream = 0;
    ASSERT_EQ(IMOpen2(&stream, path.c_str(), "ro"), 0);
    int nz, nw, nt, seq, mode;
    IMRtZWT(stream, &nz, &nw, &nt, &seq);
    EXPECT_EQ(nz * 10 + nw * 100 + nt, 10 + 200 + 1);
    IMRtMode(stream, &mode);
    EXPECT_EQ(mode, 2);
    float lo, hi;
    IMRtWavMM(stream, 0, &lo, &hi);
    EXPECT_EQ(lo, 100.0f);
    EXPECT_EQ(hi, 100.0f + 191.0f);
    char titles[81 * 10] = "";
    int count = 0;
    IMRtLab(stream, titles, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::string(titles).substr(0, 64),
              "Calibration Table. Offset (wave #1) and Inverse Slope (wave #2).");
    IMClose(stream);

    // The map: a count line with the date (an empty line after it), then
    // the triples.
    const std::string map = ct_test::read_file(work().path() + "/cal1.pix");
    EXPECT_TRUE(std::regex_search(
        map, std::regex("^ Number_of_bad_pixels: 3  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                        "\\d\\d:\\d\\d:\\d\\d \\d{4}\n\n")))
        << map;
    EXPECT_NE(map.find("\n      20      21      19\n      40      41      39\n"), std::string::npos)
        << map;
    vClearCorrectionTable(&back);
    vClearCorrectionTable(&t);
}

TEST_F(CalibrationTables, TableWithoutBadElementsWritesNoMap) {
    const std::string pix = work().path() + "/cal2.pix";
    write_table("cal2", 2);
    ASSERT_TRUE(exists(pix));
    // Saved again without bad elements: the old map goes with it.
    write_table("cal2");
    EXPECT_FALSE(exists(pix));
    ASSERT_EQ(iLoadCalibrationFile((work().path() + "/cal2.cal").c_str()), 1);
    EXPECT_EQ(corf[0].num_bad, 0);
    EXPECT_EQ(corf[0].bad, nullptr);
    // Nothing but the table is left in the folder.
    EXPECT_EQ(ct_test::read_file(work().path() + "/cal2.cal").size() > 0, true);
}

TEST_F(CalibrationTables, OutsideMapsAndFilesAreKeptInRange) {
    const std::string path = write_table("outside");
    const std::string pix = work().path() + "/outside.pix";
    // An index of 10^9, a short line, a negative replacement and a count
    // above the image's pixels.
    write_text(pix,
               " Number_of_bad_pixels: 100000  Sun Dec 20 10:00:00 2026\n\n"
               "      20      21      19\n"
               " 1000000000      1      2\n"
               " 1 2\n"
               "      30      -1      29\n"
               "      50      51      49\n");
    CorrectionTable t{};
    ASSERT_EQ(iReadCalibrationTableFiles(path.c_str(), &t), 1);
    ASSERT_EQ(t.num_bad, 2);
    EXPECT_EQ(t.bad[0], 20);
    EXPECT_EQ(t.bad[3], 50);
    vClearCorrectionTable(&t);

    // A camera number beyond any int (a damaged header) reads as 0.
    int edit = 0;
    ASSERT_EQ(IMOpen2(&edit, path.c_str(), "old"), 0);
    int size[3], grid[3], mode = 0;
    float low = 0, high = 0, mean = 0;
    IMRdHdr(edit, size, grid, &mode, &low, &high, &mean);
    IMAlZWT(edit, 1, 5, 1, 0);
    IMAlWavMM(edit, 2, 1e30f, 0.0f);
    IMAlZWT(edit, 1, 2, 1, 0);
    IMWrHdr2(edit, 1);
    IMClose(edit);
    ASSERT_EQ(iReadCalibrationTableFiles(path.c_str(), &t), 1);
    EXPECT_EQ(t.camera, 0);
    EXPECT_EQ(t.emwave, 525);
    vClearCorrectionTable(&t);

    // A file cut inside its extended header is refused and leaves no stream
    // open: the next free stream is the one taken before.
    {
        const std::string cut = work().path() + "/cut.cal";
        std::string bytes = ct_test::read_file(path);
        ASSERT_GT(bytes.size(), 1100u);
        write_text(cut, bytes.substr(0, 1100));
        int before = 0, after = 0;
        ASSERT_EQ(IMOpen2(&before, path.c_str(), "ro"), 0);
        IMClose(before);
        EXPECT_EQ(iReadCalibrationTableFiles(cut.c_str(), &t), -1);
        ASSERT_EQ(IMOpen2(&after, path.c_str(), "ro"), 0);
        IMClose(after);
        EXPECT_EQ(after, before);
    }

    // A map whose first line holds no count refuses the table.
    write_text(pix, " Number_of_bad_pixels: 0\n");
    EXPECT_EQ(iReadCalibrationTableFiles(path.c_str(), &t), -3);
    EXPECT_EQ(iLoadCalibrationFile(path.c_str()), 0);
    EXPECT_EQ(*ncorf, 0);

    // An image of three sections is no table.
    const std::string three = work().path() + "/three.cal";
    int stream = 0;
    ASSERT_EQ(IMOpen2(&stream, three.c_str(), "new"), 0);
    IMCrHdr2(stream, 4, 4, 3, 1, 1, 0, 2);
    std::vector<float> plane(16, 1.0f);
    for (int i = 0; i < 3; i++) IMWrSec(stream, plane.data());
    IMWrHdr2(stream, 1);
    IMClose(stream);
    EXPECT_EQ(iLoadCalibrationFile(three.c_str()), 0);
    EXPECT_EQ(iLoadCalibrationFile((work().path() + "/missing.cal").c_str()), 0);
    const std::string noname = work().path() + "/table.tab";
    write_table("table");
    std::rename((work().path() + "/table.cal").c_str(), noname.c_str());
    EXPECT_EQ(iLoadCalibrationFile(noname.c_str()), 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Unable to open calibration file " + three,
                            "Unable to open calibration file " + work().path() + "/missing.cal",
                            "The calibration file has no internal name!"}));
    EXPECT_EQ(*ncorf, 0);
}

TEST_F(CalibrationTables, SecondLoadOfTheSameSetUpDeactivatesTheFirst) {
    ASSERT_EQ(iLoadCalibrationFile(write_table("first").c_str()), 1);
    ASSERT_EQ(iLoadCalibrationFile(write_table("other").c_str()), 1);
    EXPECT_EQ(*ncorf, 2);
    EXPECT_EQ(corf[0].active, 0);
    EXPECT_EQ(corf[1].active, 1);
    EXPECT_STREQ(corf[1].name, "other");
    // The automatic choice takes the active one.
    vSelectCalibrationTable();
    EXPECT_EQ(*actcorf, 1);
    // The "no table" entry matches nothing.
    EXPECT_EQ(corf[CCD_MAX_CORF].nx, 1);
    EXPECT_EQ(corf[CCD_MAX_CORF].camera, 100000);
    EXPECT_EQ(corf[CCD_MAX_CORF].active, 0);
}

TEST_F(CalibrationTables, ListHoldsThirtyTwoTables) {
    const std::string path = write_table("full");
    for (int i = 0; i < CCD_MAX_CORF; i++) ASSERT_EQ(iLoadCalibrationFile(path.c_str()), 1) << i;
    EXPECT_EQ(iLoadCalibrationFile(path.c_str()), 0);
    CorrectionTable extra = make_table("extra");
    EXPECT_EQ(iAddCalibrationTable(&extra), -1);
    vClearCorrectionTable(&extra);
    EXPECT_EQ(*ncorf, CCD_MAX_CORF);
    EXPECT_EQ(corf[CCD_MAX_CORF].nx, 1);
}

TEST_F(CalibrationTables, UsecalChoosesByName) {
    EXPECT_EQ(run("USECAL"), -1);
    EXPECT_EQ(run("USECAL cal"), -1);
    ASSERT_EQ(iLoadCalibrationFile(write_table("cal").c_str()), 1);
    ASSERT_EQ(iLoadCalibrationFile(write_table("cal1").c_str()), 1);
    struct Case {
        const char* line;
        int status, table;
    } cases[] = {{"USECAL cal1", 1, 1},   // the whole name wins
                 {"USECAL CAL", 1, 0},    // without case
                 {"USECAL calx", 1, 0},   // a name that begins the argument
                 {"USECAL cal12", 1, 0},  // otherwise the first in list order
                 {"USECAL other", -1, -1}};
    for (const Case& c : cases) {
        *actcorf = CCD_MAX_CORF;
        EXPECT_EQ(run(c.line), c.status) << c.line;
        EXPECT_EQ(*actcorf, c.table < 0 ? CCD_MAX_CORF : c.table) << c.line;
    }
    ccdstruct->nx = 32;
    EXPECT_EQ(run("USECAL cal"), -1);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Syntax error, use: USECAL TABLENAME", "No calibration tables are available.",
                  "other is an invalid calibration name",
                  "The requested calibration file is \nincompatible with the current "
                  "image size"}));
}

TEST_F(CalibrationTables, LoadDialogListsFoldersAndTablesNotLoaded) {
    const std::string loaded = write_table("cal1");
    const std::string other = write_table("cal2");
    ASSERT_EQ(iLoadCalibrationFile(loaded.c_str()), 1);
    const std::string folder = work().path() + "/older";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    struct Case {
        std::string path;
        int listed;
    } cases[] = {
        {loaded, 0},                           // its name is a loaded table's
        {work().path() + "/cal1.cal.cal", 0},  // so is this one's
        {other, 1},
        {work().path() + "/cal2.lv", 0},  // not a table file
        {folder, 1},
        {work().path() + "/.", 0},
        {work().path() + "/..", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iCalibrationFileFilter(c.path.c_str()), c.listed) << c.path;
}

TEST_F(CalibrationTables, UpdatecalFollowsTheEmissionFilter) {
    ASSERT_EQ(iLoadCalibrationFile(write_table("green").c_str()), 1);
    *usecorf = 1;
    EXPECT_EQ(run("UPDATECAL"), 1);
    EXPECT_EQ(*actcorf, 0);
    // Another emission filter, no table for it: none active, correction on.
    ccdstruct->actemfilter = 1;
    EXPECT_EQ(run("UPDATECAL"), 1);
    EXPECT_EQ(*actcorf, CCD_MAX_CORF);
    EXPECT_EQ(*usecorf, 1);
    ccdstruct->actemfilter = 0;
    // Each compared value of the set-up keeps the table out.
    struct Change {
        const char* what;
        void (*apply)(CCDStruct*, CamInfo*);
    } changes[] = {{"size", [](CCDStruct* r, CamInfo*) { r->ny = 24; }},
                   {"magnification", [](CCDStruct* r, CamInfo*) { r->gfScopeMag = 1.5f; }},
                   {"binning", [](CCDStruct* r, CamInfo*) { r->giActiveBinning = 2; }},
                   {"gain", [](CCDStruct*, CamInfo* c) { c->gain_index = 2; }},
                   {"lens", [](CCDStruct* r, CamInfo*) { r->giActiveLens = 1; }}};
    for (const Change& change : changes) {
        CCDStruct saved = *ccdstruct;
        CamInfo camera = camera_;
        change.apply(ccdstruct, &camera_);
        run("UPDATECAL");
        EXPECT_EQ(*actcorf, CCD_MAX_CORF) << change.what;
        *ccdstruct = saved;
        camera_ = camera;
        run("UPDATECAL");
        EXPECT_EQ(*actcorf, 0) << change.what;
    }
}

TEST_F(CalibrationTables, UnloadingKeepsTheActiveTable) {
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(iLoadCalibrationFile(write_table(name, 2).c_str()), 1);
    // Loading the same set-up deactivates; activate all three again.
    for (int i = 0; i < 3; i++) corf[i].active = 1;
    *usecorf = 1;
    *actcorf = 2;
    iSetBadImageElements(1);
    EXPECT_EQ(*iNumBadImgElems, 2);
    EXPECT_EQ(iBadImgElems, corf[2].bad);

    vUnloadCalibrationTable(0);  // before the active one
    EXPECT_EQ(*ncorf, 2);
    EXPECT_EQ(*actcorf, 1);
    EXPECT_STREQ(corf[*actcorf].name, "c");
    EXPECT_EQ(*usecorf, 1);
    EXPECT_EQ(iBadImgElems, corf[1].bad);

    vUnloadCalibrationTable(1);  // the active one
    EXPECT_EQ(*ncorf, 1);
    EXPECT_EQ(*actcorf, CCD_MAX_CORF);
    EXPECT_EQ(*usecorf, 0);
    EXPECT_STREQ(corf[0].name, "b");
    EXPECT_EQ(corf[1].name, nullptr);
    EXPECT_EQ(*iNumBadImgElems, 0);
}

TEST_F(CalibrationTables, ApplyingATableMatchesFiltersAndActivatesIt) {
    ASSERT_EQ(iLoadCalibrationFile(write_table("red").c_str()), 1);
    corf[0].emwave = 617;
    corf[0].active = 0;
    vApplyCalibrationTableSettings(0);
    EXPECT_EQ(*usecorf, 1);
    EXPECT_EQ(*actcorf, 0);
    EXPECT_EQ(corf[0].active, 1);
    // A table whose emission wavelength no filter has is refused.
    corf[0].emwave = 700;
    *usecorf = 0;
    vApplyCalibrationTableSettings(0);
    EXPECT_EQ(*usecorf, 0);
    EXPECT_EQ(errors().back(), "Unable to locate appropriate emission filter.");
}

TEST_F(CalibrationTables, DescriptionNamesTheSetUp) {
    ASSERT_EQ(iLoadCalibrationFile(write_table("desc").c_str()), 1);
    char text[512];
    vFormatCalibrationDescription(0, text, sizeof text);
    EXPECT_STREQ(text,
                 "Size: 16x12, Bin 1\nLens: 60x Oil, Gain: 1.00, Mag: 1.0\nExcitation: 500, "
                 "Emission: 525\nCamera Number 1, Speed: 10000000\n");
    vFormatCalibrationDescription(-1, text, sizeof text);
    EXPECT_STREQ(text, "");
}

// A binning change with correction on chooses the table of the new binning,
// and none again when the binning goes back.
TEST_F(CalibrationTables, BinningChangeChoosesTheTableOfTheNewBinning) {
    camera_.max_columns = 1600;
    camera_.max_rows = 1400;
    ASSERT_EQ(iLoadCalibrationFile(write_table("binned").c_str()), 1);
    corf[0].binning = 2;
    *usecorf = 1;
    *actcorf = CCD_MAX_CORF;
    EXPECT_EQ(iSetBinning(2, 0), 0);
    EXPECT_EQ(*actcorf, 0);
    EXPECT_EQ(iSetBinning(1, 0), 0);
    EXPECT_EQ(*actcorf, CCD_MAX_CORF);
    // Correction off: the choice is left alone.
    *usecorf = 0;
    *actcorf = 0;
    EXPECT_EQ(iSetBinning(2, 0), 0);
    EXPECT_EQ(iSetBinning(1, 0), 0);
    EXPECT_EQ(*actcorf, 0);
}

// The selection dialog's OK writes the table its text's first word names as
// "<name>.cal" in the data folder; other answers write nothing.
TEST_F(CalibrationTables, SelectionDialogWritesTheChosenTable) {
    ASSERT_EQ(iLoadCalibrationFile(write_table("chosen", 2).c_str()), 1);
    const std::string data = work().path() + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    IWSetConfig("K3D_CAN_OVERRIDE_DATA_DIR", "True");
    IWSetConfig("K3D_DATA", data.c_str());
    const std::string table = data + "/chosen.cal", map = data + "/chosen.pix";
    auto choose = [](int reason, const char* text) {
        XmSelectionBoxCallbackStruct chosen{};
        chosen.reason = reason;
        chosen.value = XmStringCreateLocalized(const_cast<char*>(text));
        wrtcorf(nullptr, nullptr, &chosen);
        XmStringFree(chosen.value);
    };
    choose(XmCR_CANCEL, "chosen 16x12x1-500-525");
    EXPECT_FALSE(exists(table));
    choose(XmCR_OK, "");
    EXPECT_EQ(errors().back(), "No calibration table selected.");
    choose(XmCR_OK, "other 16x12x1-500-525");
    EXPECT_EQ(errors().back(), "other is an invalid calibration name");
    EXPECT_FALSE(exists(table));
    choose(XmCR_OK, "chosen 16x12x1-500-525");
    ASSERT_TRUE(exists(table)) << table;
    EXPECT_TRUE(exists(map));
    // The written file loads back as the same table.
    CorrectionTable back{};
    EXPECT_EQ(iReadCalibrationTableFiles(table.c_str(), &back), 1);
    EXPECT_EQ(back.nx, 16);
    EXPECT_EQ(back.num_bad, 2);
    vClearCorrectionTable(&back);
}

}  // namespace
