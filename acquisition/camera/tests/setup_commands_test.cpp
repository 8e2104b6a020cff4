// The acquisition set-up commands (SIZE, BIN, GAIN, SPEED, EXP, USECAM,
// FLIP, the switches, USEWIN, USEWAVE) against a scripted loopback
// controller with one camera, and the live histogram polygon.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "controller_client/pc_keywords.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;

// A 1024 x 1024 camera, bins up to 4, gains 1.0, 2.0, 2.005, three speeds,
// exposures 0.001 .. 300 s.
const char* const kInfo =
    "3,1024,1024,4,4,2,12,3,6.45,6.45,0.001,300.0,-60.0,60.0,\"CoolSnap_HQ\",\"ICX285\",3,1.0,"
    "2.0,2.005,3,20000,10000,5000,-30.0,1";

// Each test starts with a loopback controller, one camera, a 512 x 512 image at binning 1 and no
// open file. Commands go through run(), which first notes how many dialogs exist, so dialogs() and
// first_dialog() show what that command caused. frames() counts what the controller received;
// comparing it before and after a command tells whether the command talked to the camera.
class SetupCommands : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        vLVCamReset();
        vK3DCamReset();
        // The UI callbacks do nothing here; the tests read dialog texts from the record file of
        // the dialog hook instead.
        K3DCamUi ui{};
        ui.error = [](const char*) {};
        ui.warning = [](const char*) {};
        ui.post_info = [](const char*, int) {};
        ui.log = [](const char*) {};
        vK3DCamSetUi(&ui);
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        // The record and the global point at the same array, which the fixture owns, so neither
        // pointer may be used once the fixture is gone. The slots after the one name stay null.
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = 512;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->giImageMultiple = 4;
        sink_ = work().path() + "/dialogs";
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        // A command missing from this table is answered with an empty string. The lambda below
        // shares ownership of the map, so the map lasts as long as the peer keeps the lambda and
        // not just until SetUp returns.
        auto table =
            std::make_shared<std::map<std::string, std::string>>(std::map<std::string, std::string>{
                {"CAM_GETNUM", "1"}, {"CAM_GETINFO,1,3", kInfo}, {"CAM_GETOFFSET,1", "100.0"}});
        peer_ = std::make_unique<ScriptedPeer>([table](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = table->find(command);
            return it == table->end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
        // The camera is set up from the replies in the table, so the link has to be connected
        // before this call. A failed assertion in SetUp skips the test body, but TearDown still
        // runs.
        ASSERT_EQ(K3DCamInit(), 0);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        ASSERT_NE(gsCam[0], nullptr);
        cam_ = gsCam[0];
        giNumOpenFiles = 0;
    }
    // This has to cope with a SetUp that stopped half way. The open-file count, the dialog hook
    // and the UI callbacks are process-wide and would otherwise carry over into the next test. The
    // camera state is reset before the base class takes its part down.
    void TearDown() override {
        giNumOpenFiles = 0;
        WMSetDialogHook(nullptr);
        vK3DCamSetUi(nullptr);
        vK3DCamReset();
        vLVCamReset();
        LinkFixture::TearDown();
    }
    // Dispatches `line`: its status, and the dialog texts it showed.
    int run(const std::string& line) {
        // The record file grows through the whole test, so the count taken before the dispatch
        // marks where the dialogs of this command begin.
        seen_ = formkit::read_dialog_records(sink_).size();
        CCDSendCommand(line.c_str(), 1);
        return *cmd_status;
    }
    // The dialogs of the last command.
    std::vector<std::pair<std::string, std::string>> dialogs() const {
        auto all = formkit::read_dialog_records(sink_);
        return std::vector<std::pair<std::string, std::string>>(all.begin() + long(seen_),
                                                                all.end());
    }
    std::string first_dialog() const {
        // An empty string stands for "no dialog", which lets a table of cases write "" for a
        // command that has to stay silent.
        auto d = dialogs();
        return d.empty() ? std::string() : d.front().second;
    }
    size_t frames() const { return peer_->frames().size(); }

    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::unique_ptr<ScriptedPeer> peer_;
    std::string sink_;
    size_t seen_ = 0;
    CamInfo* cam_ = nullptr;
};

// Each refusal has to return -1, show its own text, leave 512 x 512 in the record and send
// nothing. At binning 2, 1000 x 2 = 2000 exceeds the 1024 elements of the chip. With 256 x 1000
// the X side fits (512), so the message names Y. 510 is within the limits but leaves a remainder
// of 2 when divided by 4.
TEST_F(SetupCommands, SizeRefusalsKeepTheSize) {
    struct Case {
        const char* line;
        int bin;
        const char* text;
    } cases[] = {
        {"SIZE 2048 512", 1, "The maximum image size is 1024x1024. Try a smaller size."},
        {"SIZE 2 512", 1, "The image size must be at least 4x4."},
        {"SIZE 1000 1000", 2,
         "The X image size (1000) is too large for the current bin size (2).\nThe image size "
         "multiplied by the bin size must be less than 1024."},
        {"SIZE 256 1000", 2,
         "The Y image size (1000) is too large for the current bin size (2).\nThe image size "
         "multiplied by the bin size must be less than 1024."},
        {"SIZE 510 512", 1, "The image dimensions must be a multiple of 4."},
        {"SIZE 5", 1, "Syntax error, use: SIZE NX NY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The binning is written straight into the record, so no BIN command adds frames or
        // dialogs of its own.
        ccdstruct->giActiveBinning = c.bin;
        const size_t before = frames();
        EXPECT_EQ(run(c.line), -1);
        EXPECT_EQ(first_dialog(), c.text);
        EXPECT_EQ(ccdstruct->nx, 512);
        EXPECT_EQ(ccdstruct->ny, 512);
        EXPECT_EQ(frames(), before);
    }
}

TEST_F(SetupCommands, SizeChangesConfigureTheCameraAndTheSameSizeDoesNot) {
    size_t before = frames();
    // Asking for the size already in force succeeds without a frame and without a dialog.
    EXPECT_EQ(run("SIZE 512 512"), 1);
    EXPECT_EQ(frames(), before);
    EXPECT_TRUE(dialogs().empty());

    EXPECT_EQ(run("SIZE 256 128"), 1);
    EXPECT_EQ(ccdstruct->nx, 256);
    EXPECT_EQ(ccdstruct->ny, 128);
    std::vector<std::string> all = peer_->frames();
    bool configured = false;
    // Any frame after the mark may be the configuration, as other commands can surround it.
    // Matching the beginning alone leaves the remaining fields of CAM_SETUP open.
    for (size_t i = before; i < all.size(); i++)
        configured = configured || all[i].rfind("CAM_SETUP,1,0.100000,256,128,1,1,", 0) == 0;
    EXPECT_TRUE(configured) << link_test::RecordingUi::joined(all);

    // With a file open the question comes first; No keeps everything.
    giNumOpenFiles = 1;
    // The answer is queued before the command runs, because the question is asked during the
    // dispatch. 0 is the No that makes SIZE return -1 and keep 256 x 128.
    WMPushDialogAnswer(0);
    before = frames();
    EXPECT_EQ(run("SIZE 512 512"), -1);
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].first, "CONFIRM");
    EXPECT_EQ(ccdstruct->nx, 256);
    EXPECT_EQ(frames(), before);
}

TEST_F(SetupCommands, BinIsRefusedWhileAFileIsOpenOrOutOfRange) {
    giNumOpenFiles = 1;
    EXPECT_EQ(run("BIN 2"), -1);
    EXPECT_EQ(first_dialog(),
              "You may not change the bin size while a file is opened.\nPlease close the file "
              "before trying again.");
    // The count has to go back to 0 first, or the open-file refusal would hide the range check.
    // The camera bins up to 4, so 9 is refused with the list 1 to 4, and the binning stays 1 until
    // the valid BIN 2.
    giNumOpenFiles = 0;
    EXPECT_EQ(run("BIN 9"), -1);
    EXPECT_EQ(first_dialog(), "9 is an invalid BIN size.\nValid choices:\n1\n2\n3\n4\n");
    EXPECT_EQ(ccdstruct->giActiveBinning, 1);
    EXPECT_EQ(run("BIN 2"), 1);
    EXPECT_EQ(ccdstruct->giActiveBinning, 2);
}

// The gains are 1.0, 2.0 and 2.005. For GAIN 2 both 2.0 and 2.005 lie within 0.01, and the later
// one wins, so the index, which counts from 1, becomes 3. 1.5 is near none of them and leaves the
// index at 3. The message prints two decimals, so 2.005 is listed as 2.01X.
TEST_F(SetupCommands, GainPicksTheLastEntryWithinOneHundredth) {
    EXPECT_EQ(run("GAIN 2"), 1);
    EXPECT_EQ(cam_->gain_index, 3);
    EXPECT_EQ(run("GAIN 1.5"), -1);
    EXPECT_EQ(first_dialog(),
              "Unable to set gain to 1.50X.\nValid gain settings are: 1.00X 2.00X 2.01X ");
    EXPECT_EQ(cam_->gain_index, 3);
    EXPECT_EQ(run("GAIN"), -1);
    EXPECT_EQ(first_dialog(), "Syntax error, use: GAIN X (where X=gain value)");
}

// A speed the camera does not list is no failure: the status is 1, index 1 (20000 KHz) is chosen,
// and a POSTINFO dialog names both speeds.
TEST_F(SetupCommands, UnknownSpeedFallsBackToTheFirstAndStillConfigures) {
    EXPECT_EQ(run("SPEED 999"), 1);
    EXPECT_EQ(cam_->speed_index, 1);
    auto d = dialogs();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].first, "POSTINFO");
    EXPECT_EQ(d[0].second, "Camera speed (999 KHz) is invalid, switching to 20000 KHz");
    // The last frame the controller got is a camera command, so the fallback still reached the
    // camera.
    EXPECT_EQ(peer_->frames().back().rfind("CAM_", 0), 0u);
}

TEST_F(SetupCommands, ExposureLimitsAndBlankValue) {
    const float before = ccdstruct->gfExposure;
    // A missing value and a word that is no number both count as success and leave the exposure
    // alone.
    EXPECT_EQ(run("EXP"), 1);
    EXPECT_EQ(run("EXP soon"), 1);
    EXPECT_FLOAT_EQ(ccdstruct->gfExposure, before);
    // The camera takes 0.001 to 300 s, so 0.0001 and 301 fall just outside either end. The lower
    // limit is printed with six decimals, the upper one without.
    EXPECT_EQ(run("EXP 0.0001"), -1);
    EXPECT_EQ(first_dialog(), "The exposure must be greater\nthan or equal to 0.001000 seconds.");
    EXPECT_EQ(run("EXP 301"), -1);
    EXPECT_EQ(first_dialog(), "The exposure must be less than\nor equal to 300 seconds.");
    // A value that is no number of seconds never reaches the camera.
    const size_t sent = frames();
    // Ordered comparisons with NaN are false, so a plain "smaller than the minimum" test would let
    // it through. The expected outcome is the lower-limit message, an unchanged exposure and no
    // frame.
    EXPECT_EQ(run("EXP nan"), -1);
    EXPECT_EQ(first_dialog(), "The exposure must be greater\nthan or equal to 0.001000 seconds.");
    EXPECT_FLOAT_EQ(ccdstruct->gfExposure, before);
    EXPECT_EQ(frames(), sent);
    EXPECT_EQ(run("EXP 0.25"), 1);
    EXPECT_FLOAT_EQ(ccdstruct->gfExposure, 0.25f);
}

// The table holds commands that must not change the record. FLIP 3 is the odd one: it returns 1
// and shows nothing, yet the value 1 set below is still there afterwards, while FLIP 10 is stored.
// HIST O is refused because O could begin either ON or OFF in no decided way.
TEST_F(SetupCommands, SwitchesWindowsAndInvalidValues) {
    struct Case {
        const char* line;
        int status;
        const char* text;  // "" none
    } cases[] = {
        {"FLIP 3", 1, ""},
        {"FLIP", -1, "Syntax error, use: FLIP N"},
        {"DISWIN 20", -1, "Invalid Scanora3D window number.\nValid numbers: 21-70"},
        {"USEWAVE 4", -1, "Invalid display wave number.\nValid numbers: 1-3"},
        {"HIST O", -1, "Syntax error, use: HIST [ON] [OFF]"},
        {"VERBOSE", -1, "Syntax error, use: VERBOSE [ON] [OFF] [DEBUG]"},
    };
    // Both start values differ from the ones the table asks for (3 and 20), so a value stored by
    // mistake would show up in the checks after the loop.
    ccdstruct->iFlipRotate = 1;
    ccdstruct->diswid = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.status);
        EXPECT_EQ(first_dialog(), c.text);
    }
    EXPECT_EQ(ccdstruct->iFlipRotate, 1);
    EXPECT_EQ(ccdstruct->diswid, 21);
    EXPECT_EQ(run("FLIP 10"), 1);
    EXPECT_EQ(ccdstruct->iFlipRotate, 10);

    ccdstruct->giHistogram = 1;
    EXPECT_EQ(run("HIST OFF"), 1);
    EXPECT_EQ(ccdstruct->giHistogram, 0);
    // The flag goes back to 1 before HIST NO, so that the 0 afterwards proves NO switches off just
    // as OFF does. The lower-case "on" shows that case does not matter.
    ccdstruct->giHistogram = 1;
    EXPECT_EQ(run("HIST NO"), 1);
    EXPECT_EQ(ccdstruct->giHistogram, 0);
    EXPECT_EQ(run("HIST on"), 1);
    EXPECT_EQ(ccdstruct->giHistogram, 1);
}

TEST_F(SetupCommands, UseCamRefusesAnUnknownCamera) {
    ccdstruct->giNumCams = 2;
    // The complaint about an unknown camera goes to stderr and not to a dialog, so the capture has
    // to start before the command. The status is 1 even so; camera 1 stays selected. Leaving the
    // number out is a syntax error with -1.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("USECAM 7"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid camera number (7).\n");
    EXPECT_EQ(ccdstruct->giCamNum, 1);
    EXPECT_EQ(run("USECAM"), -1);
    EXPECT_EQ(first_dialog(), "Syntax error, use: USECAM NUMBER");
}

// The Aux. Mag. toggle flips the scope magnification by its present value;
// the lens choice runs LENS with the name.
TEST_F(SetupCommands, AuxMagToggleAndLensChoice) {
    // The lens list is an array of writable char pointers, so the names are local arrays and not
    // literals. The record points into this stack frame until the end of the test, where the list
    // is cleared again.
    char lens_10[] = "10x", lens_40[] = "40x";
    char* lenses[] = {lens_10, lens_40};
    ccdstruct->gcLensNames = lenses;
    ccdstruct->giNumLenses = 2;
    ccdstruct->giActiveLens = 0;
    ccdstruct->gfScopeMagConfig = 1.6f;
    ccdstruct->gfScopeMag = 1.0f;
    // The factor goes from 1.0 to the configured 1.6, with one stage refresh, and the second
    // toggle brings it back to 1.0.
    toggle_scopemag(nullptr);
    EXPECT_FLOAT_EQ(ccdstruct->gfScopeMag, 1.6f);
    EXPECT_EQ(link_test::refreshes(), (std::vector<std::string>{"UPDATESTAGEGUI"}));
    toggle_scopemag(nullptr);
    EXPECT_FLOAT_EQ(ccdstruct->gfScopeMag, 1.0f);

    // Lens names match without regard to case, and the active index counts from 0, so 40X gives 1.
    // An unknown name keeps that index.
    selectlens(nullptr, "40X");
    EXPECT_EQ(ccdstruct->giActiveLens, 1);
    selectlens(nullptr, "60x");
    EXPECT_EQ(ccdstruct->giActiveLens, 1);
    // No run() has moved the mark, so this is the first dialog of the whole test; the valid choice
    // before it therefore showed none.
    EXPECT_EQ(first_dialog(), "60x is an invalid lens name.\nValid choices:\n10x\n40x\n");
    ccdstruct->gcLensNames = nullptr;
    ccdstruct->giNumLenses = 0;
}

// The polygon computed directly from its definition.
std::vector<std::pair<int, int>> reference_polygon(const std::vector<uint16_t>& image, int n,
                                                   int gw, int gh, int lo, int hi) {
    // Bins 1 to n live in cells 32 to n + 31; the cells on both sides collect values outside the
    // range. Counts start at 1 up to the last bin, so an empty bin has root 1 and is drawn with
    // height 0. The cells above start at 0.
    std::vector<long> e(548, 0);
    for (int i = 0; i <= n + 31; i++) e[size_t(i)] = 1;
    // The divisor is never smaller than n + 1, so a narrow range is not stretched. With n = 420,
    // the range 0..4095 gives 420 / 4096, and 4095 lands at 419, the last bin. The range
    // 20000..20050 gives 420 / 421, about one bin for each value, and 20050 lands at 49.
    const double s = double(n) / (double(std::max(n, hi - lo)) + 1.0);
    for (uint16_t v : image) {
        // The cast cuts toward zero, so a value slightly below lo can still fall into the first
        // bin. The clamp keeps far values inside the array: for 1000..3000, the pixel 0 gives -209
        // + 32 = -177 and is counted in cell 0.
        int k = int((double(v) - lo) * s) + 32;
        e[size_t(std::min(std::max(k, 0), 547))]++;
    }
    // The first bin gets its root without smoothing, since the loop starts at the second.
    e[32] = long(std::sqrt(double(e[32])));
    long m = e[32];
    // The smoothing works in place and has to run upward: the two cells to the left usually hold
    // finished roots, the others raw counts. With raw counts of 100 and nothing below the range,
    // cell 32 becomes 10, and cell 33 takes 1 + 10 + 300 = 311, 311 / 5 = 62, root 7. Averaging
    // from a copy would give another curve.
    for (int i = 33; i <= n + 31; i++) {
        long sum = e[size_t(i - 2)] + e[size_t(i - 1)] + e[size_t(i)] + e[size_t(i + 1)] +
                   e[size_t(i + 2)];
        e[size_t(i)] = long(std::sqrt(double(sum / 5)));
        m = std::max(m, e[size_t(i)]);
    }
    // Ten pixels stay free on either side. The highest bin fills the full height gh; for m = 7 and
    // gh = 120 one step is 20 pixels. When no bin exceeds 1, m - 1 would be a zero divisor, so the
    // scale is 1.
    const double u = double(gw - 20) / n, v = m < 2 ? 1.0 : double(gh) / double(m - 1);
    std::vector<std::pair<int, int>> points = {{10, gh - 1}};
    for (int k = 1; k <= n; k++)
        points.emplace_back(int((k - 1) * u + 10.5), gh - int((e[size_t(31 + k)] - 1) * v + 0.5));
    // Two base-line points close the outline, which makes n + 3 points in all: 423 for 420 bins.
    points.emplace_back(int(u * n + 10.5), gh - 1);
    points.emplace_back(10, gh - 1);
    return points;
}

TEST(HistogramPolygon, MatchesItsDefinitionOverWideAndNarrowRanges) {
    struct Case {
        int values, step, lo, hi, side;  // pixel i holds (i * step) % values
    };
    // Small and large images (the large ones more pixels than values), and
    // values on both sides of the range; images counted in parts (an odd
    // side splits unevenly), one range twice over and then another.
    const Case cases[] = {{4096, 1, 0, 4095, 64},         {100, 1, 0, 99, 64},
                          {65536, 37, 1000, 3000, 64},    {4096, 1, 0, 4095, 512},
                          {65536, 37, 1000, 3000, 512},   {60000, 7, 20000, 20050, 300},
                          {65536, 37, 1000, 3000, 1023},  {65536, 41, 1000, 3000, 1024},
                          {65536, 37, 20000, 20050, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.values) + " values, " + std::to_string(c.side) + " side");
        std::vector<uint16_t> image(size_t(c.side) * size_t(c.side));
        // With 4096 values and a side of 64 each value occurs once, nearly ten to a bin; a side of
        // 512 gives 64 of each.
        for (size_t i = 0; i < image.size(); i++)
            image[i] = uint16_t(i * size_t(c.step) % size_t(c.values));
        vBuildHistogramPolygon(image.data(), c.side, c.side, 420, 460, 120, c.lo, c.hi);
        ASSERT_EQ(giHistGraphPoints, 423);
        auto expected = reference_polygon(image, 420, 460, 120, c.lo, c.hi);
        for (int k = 0; k < 423; k++) {
            EXPECT_EQ(gxpHistGraph[k].x, expected[size_t(k)].first) << k;
            EXPECT_EQ(gxpHistGraph[k].y, expected[size_t(k)].second) << k;
        }
        // The first bin is drawn on the scale of the others.
        EXPECT_GE(gxpHistGraph[1].y, 0);
    }
    testing::internal::CaptureStderr();
    // The count is cleared by hand because the loop left it at 423. Both refused calls have to
    // leave it at 0: 484 bins bring the memory message, 10 bins on a width of 20 the specification
    // message.
    giHistGraphPoints = 0;
    uint16_t one = 0;
    vBuildHistogramPolygon(&one, 1, 1, 484, 460, 120, 0, 10);
    vBuildHistogramPolygon(&one, 1, 1, 10, 20, 120, 0, 10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Insufficent available memory for a histogram.\nInvalid histogram specification.\n");
    EXPECT_EQ(giHistGraphPoints, 0);
}

}  // namespace

namespace {

// A chip-wide bad-element list of two triples: one at the chip centre (on
// every centred image), one near the chip corner (only on the whole chip).
void set_chip_list() {
    // A triple is six integers: the bad element, then its left and right neighbours, as x, y
    // pairs. The count below is in triples, so twelve integers make 2.
    static const int kTriples[] = {512, 512, 511, 512, 513, 512, 10, 10, 9, 10, 11, 10};
    // The record owns this list, so the old one is freed and the new one comes from malloc, where
    // a later free can release it.
    std::free(ccdstruct->iBadCCDCoords);
    ccdstruct->iBadCCDCoords = static_cast<int32_t*>(std::malloc(sizeof kTriples));
    std::memcpy(ccdstruct->iBadCCDCoords, kTriples, sizeof kTriples);
    ccdstruct->iNumBadCCDCoords = 2;
    ccdstruct->iRmBadPix = 1;
}

// The same polygon from numpy, for ramps over 4096 values (about ten in a
// bin) and over 100 values (at most one in a bin).
TEST(HistogramPolygon, EqualsANumpyEvaluationOnRamps) {
    ct_test::WorkDir work("hp");
    struct Case {
        int values, lo, hi;
    };
    for (const Case& c : {Case{4096, 0, 4095}, Case{100, 0, 99}}) {
        SCOPED_TRACE(std::to_string(c.values) + " values");
        const int side = 64;
        std::vector<uint16_t> image(size_t(side) * size_t(side));
        // 64 x 64 pixels are 4096, so the wide ramp holds each value once and the narrow one holds
        // each of its 100 values 40 or 41 times.
        for (size_t i = 0; i < image.size(); i++) image[i] = uint16_t(i % size_t(c.values));
        vBuildHistogramPolygon(image.data(), side, side, 420, 460, 120, c.lo, c.hi);
        ASSERT_EQ(giHistGraphPoints, 423);
        const std::string out = work.file("polygon.txt"), log = work.file("numpy.log");
        ASSERT_EQ(ct_test::run_program(
                      {"/usr/bin/python3",
                       std::string(CAMERA_TESTS_DIR) + "/histogram/polygon_reference.py",
                       std::to_string(c.values), "1", std::to_string(c.lo), std::to_string(c.hi),
                       std::to_string(side), "420", "460", "120", out},
                      log),
                  0)
            << ct_test::read_file(log);
        std::istringstream in(ct_test::read_file(out));
        int k = 0;
        for (int x, y; in >> x >> y; k++) {
            // This stops an overlong output before it indexes past the polygon. Output that is
            // short or unreadable ends the loop early and fails the count of 423 after it.
            ASSERT_LT(k, 423);
            EXPECT_EQ(gxpHistGraph[k].x, x) << k;
            EXPECT_EQ(gxpHistGraph[k].y, y) << k;
        }
        EXPECT_EQ(k, 423);
    }
}

}  // namespace

// The image is centred on the 1024 x 1024 chip. At 512 it covers elements 256 to 767, so the
// triple at (512, 512) is on it and the one at (10, 10) is not: one bad element. The full size has
// both, and 256 again just the first.
TEST_F(SetupCommands, SizeMapsTheBadElementsToTheNewImage) {
    set_chip_list();
    EXPECT_EQ(run("SIZE 512 512"), 1);  // the same size: only the list is mapped
    EXPECT_EQ(ccdstruct->iNumBadImgElems, 1);
    EXPECT_EQ(run("SIZE 1024 1024"), 1);
    EXPECT_EQ(ccdstruct->iNumBadImgElems, 2);
    ASSERT_NE(ccdstruct->iBadImgElems, nullptr);
    // On the full chip, image and chip coordinates agree, so the first mapped element has to
    // convert back to (512, 512).
    int element = ccdstruct->iBadImgElems[0], point[2] = {0, 0};
    ASSERT_EQ(LVCamElementToXY(1, &element, point, 0), 0);
    EXPECT_EQ(point[0], 512);
    EXPECT_EQ(point[1], 512);
    EXPECT_EQ(run("SIZE 256 256"), 1);
    EXPECT_EQ(ccdstruct->iNumBadImgElems, 1);
    // The global is an alias of the record's list and not a second copy. Dropping the list must
    // clear both pointers, or one would be left pointing at released memory.
    EXPECT_EQ(iBadImgElems, ccdstruct->iBadImgElems);
    iSetBadImageElements(0);
    EXPECT_EQ(ccdstruct->iNumBadImgElems, 0);
    EXPECT_EQ(ccdstruct->iBadImgElems, nullptr);
    EXPECT_EQ(iBadImgElems, nullptr);
}

// The warning looks at the command status: -400 appends the sentence about image and bin size,
// while 1 and -1 leave the text alone. A text with %s and %d has to appear literally, so it may
// not serve as a format. Long texts are cut: 200 characters show as 127.
TEST_F(SetupCommands, CameraWarningExplainsAGeometryRefusal) {
    struct Case {
        int status;
        std::string text, shown;
    } cases[] = {
        {1, "Unable to change the CCD bin size.", "Unable to change the CCD bin size."},
        {-1, "Unable to change the CCD bin size.", "Unable to change the CCD bin size."},
        {-400, "Unable to change the CCD bin size.",
         "Unable to change the CCD bin size.\nThe combination of image size and bin size is too "
         "large."},
        {-400, "%s %d", "%s %d\nThe combination of image size and bin size is too large."},
        {1, std::string(200, 'x'), std::string(127, 'x')},
    };
    for (const Case& c : cases) {
        // vShowCameraWarning is called without run(), so the dialog mark is moved by hand.
        seen_ = formkit::read_dialog_records(sink_).size();
        *cmd_status = c.status;
        vShowCameraWarning(c.text.c_str());
        ASSERT_EQ(dialogs().size(), 1u) << c.text;
        EXPECT_EQ(dialogs()[0], std::make_pair(std::string("WARNING"), c.shown));
    }
}
