// Reads with a calibration table: CCD chooses the table of the current
// set-up and the image is corrected with its planes and bad elements, or
// read as it comes when correction does not apply; and the e-/ADU
// measurement's series. The camera is a scripted loopback controller
// answering each exposure with a ramp image.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "controller_client/pc_keywords.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "ct_test/arena_env.hpp"
#include "formkit/dialog_hook.h"
#include "image_frames.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"
#include "scripted_peer.hpp"
#include "tbkshmem/tbkshmem.h"

namespace {

// Both sides of an image. At 8 by 8 there are 64 pixels, and the same value sizes the scripted
// answer, the record's nx and ny and the table's planes, so an image and its table agree in size.
constexpr int kSize = 8;
const char* const kInfo =
    "3,1024,1024,4,4,2,12,2,6.45,6.45,0.01,300.0,-60.0,60.0,\"CoolCam\",\"ICX285\",2,1.0,"
    "2.0,2,20000,10000,-30.0,1";

// Raw pixel k of every image.
uint16_t raw(int k) {
    // A ramp from 1000 at k = 0 to 1630 at k = 63, so neighbouring pixels differ and a read that
    // shifts or reorders pixels shows up in the comparisons.
    return uint16_t(1000 + 10 * k);
}

// Plays the controller: takes one frame and returns its answer. The closing semicolon is dropped
// first so that the comparisons below can use bare commands. A frame that matches nothing, such as
// "ND,4;", gets an empty string.
std::string answer(const std::string& frame) {
    std::string command = frame;
    if (!command.empty() && command.back() == ';') command.pop_back();
    if (command == "CAM_GETNUM") return "1";
    if (command == "CAM_GETINFO,1,3") return kInfo;
    if (command == "CAM_GETOFFSET,1") return "100.0";
    if (command == "C") return "1.000,2.000,3.000";
    // Matched by its beginning only, because exposure time and the last argument differ between
    // calls, as in "CAM_EXP2,1,0.100000,0" and "CAM_EXP2,1,0.100000,1".
    if (command.rfind("CAM_EXP2,1,", 0) == 0) return "AB";
    if (command == "CAM_READ2,1") {
        std::vector<uint16_t> pixels(kSize * kSize);
        for (int k = 0; k < kSize * kSize; k++) pixels[size_t(k)] = raw(k);
        return "1" + camera_test::image_header(kSize, kSize, 1, 1, 100, 0, false) +
               camera_test::pixel_bytes(pixels, false) + "2";
    }
    return std::string();
}

// Parallel to kEmNames: filter 0 is FITC at 525 and filter 1 is TRITC at 617. The fixture's table
// is made for 525, so it fits filter 0 only.
int32_t kEmWaves[] = {525, 617};
char kEm0[] = "FITC", kEm1[] = "TRITC";
char* kEmNames[] = {kEm0, kEm1};
// Parallel to kExNames, where entry 0 is EPI and entry 1 TRANS. A test switches these flags, and
// as a global the array outlives the test, so SetUp sets it back to {1, 0}.
int32_t kExActive[2] = {1, 0};
char kTrans[] = "TRANS", kEpi[] = "EPI";
char* kExNames[] = {kEpi, kTrans};
char kNd0[] = "100%", kNd1[] = "50%", kNd2[] = "25%", kNd3[] = "10%", kNd4[] = "5%", kNd5[] = "1%";
char* kNdNames[] = {kNd0, kNd1, kNd2, kNd3, kNd4, kNd5};
// With 8 pixels of 0.1 the field is 0.8 um wide, far below the 60 um limit of the measurement. No
// SetUp restores this value, so a test that changes it must put it back itself.
float kPixSizes[] = {0.1f};

class CalibratedReads : public link_test::LinkFixture {
  protected:
    // Brings up session, record, dialogs, controller link and camera in that order, then adds the
    // table. A failed ASSERT leaves this method at once, but TearDown still runs, so TearDown has
    // to cope with a partly built fixture.
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        // Set only once the session core exists; TearDown reads it to decide whether there is a
        // session to detach from.
        session_ = true;
        vLVCamReset();
        vK3DCamReset();
        vK3DCamSetUi(nullptr);
        vResetMacroRunState();
        vResetImageFilesForTests();
        vResetCalibrationTables();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        CCDStruct* r = ccdstruct;
        r->gcCamNames = camera_names_;
        // The name list is reachable through the record and through a separate global, and both
        // are pointed at the same array so that code using either sees the same names. The
        // excitation shutter values below are doubled for the same reason.
        gcCamNames = camera_names_;
        r->nx = r->ny = kSize;
        r->giActiveBinning = 1;
        r->giCamNum = 1;
        r->giImageMultiple = 4;
        r->iCalcStats = 1;
        r->giDisplayImagesFlag = 0;
        r->maxncorf = CCD_MAX_CORF;
        // One past the last usable index, meaning that no table is chosen. A later value of 0
        // therefore shows that a read made the choice itself.
        r->actcorf = CCD_MAX_CORF;
        r->gfScopeMag = 1.0f;
        r->haveemfilter = 2;
        r->nemfilter = 2;
        r->emwavelength = kEmWaves;
        r->emfiltername = kEmNames;
        r->wavelength = 525;
        r->iNumExShutters = 2;
        r->iExShutterActive = kExActive;
        r->cExSysNames = kExNames;
        iNumExShutters = &r->iNumExShutters;
        iExShutterActive = kExActive;
        cExSysNames = kExNames;
        kExActive[0] = 1;
        kExActive[1] = 0;
        sink_ = work().path() + "/dialogs";
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        // The peer has to exist before connect_to, which needs its port, and the link has to stand
        // before K3DCamInit, whose status is checked next.
        peer_ = std::make_unique<link_test::ScriptedPeer>(answer);
        connect_to(peer_->port());
        ASSERT_EQ(K3DCamInit(), 0);
        link_test::register_refresh_recorder();
        psMacroRunState()->running = 1;
        r->iRmBadPix = 1;
        // Comes after K3DCamInit because add_table copies the gain and speed indices from
        // gsCam[0]; a table with other indices would not fit the current set-up.
        add_table("flat", 525);
    }
    void TearDown() override {
        vResetCalibrationTables();
        WMSetDialogHook(nullptr);
        vResetImageFilesForTests();
        vResetMacroRunState();
        vK3DCamReset();
        vLVCamReset();
        vSetWaitingLock(0);
        peer_.reset();
        LinkFixture::TearDown();
        // The session goes last, after the peer and the link fixture, and only if SetUp got as far
        // as creating it.
        if (session_) {
            IWConfigRemoveSemaphore();
            SMExit(&IW_arena_ptr, 1);
            IWDetach();
        }
    }
    // A table of the current set-up: offset 900 + k, inverse slope
    // 1 + k / 100, and pixel 9 bad (replaced by 10 and 8).
    void add_table(const char* name, int emwave) {
        CorrectionTable t{};
        t.nx = t.ny = kSize;
        t.exwave = 500;
        t.emwave = emwave;
        t.scopemag = 1.0f;
        t.camera = 1;
        t.binning = 1;
        // Without a camera record the index falls back to 1, as does the speed below.
        t.gain = gsCam[0] ? gsCam[0]->gain_index : 1;
        t.speed = gsCam[0] ? gsCam[0]->speed_index : 1;
        t.active = 1;
        const size_t n = kSize * kSize;
        // The planes, the bad element list and the name are allocated one by one and not freed
        // here: once added, they belong to the table in the list, which vResetCalibrationTables
        // clears.
        t.offset = static_cast<float*>(std::malloc(n * sizeof(float)));
        t.inv_slope = static_cast<float*>(std::malloc(n * sizeof(float)));
        for (size_t k = 0; k < n; k++) {
            t.offset[k] = 900.0f + float(k);
            t.inv_slope[k] = 1.0f + float(k) / 100.0f;
        }
        t.num_bad = 1;
        t.bad = static_cast<int32_t*>(std::malloc(3 * sizeof(int32_t)));
        // One triple per bad element: the element's own index, then the two pixels whose mean
        // replaces it.
        t.bad[0] = 9;
        t.bad[1] = 10;
        t.bad[2] = 8;
        t.name = strdup(name);
        ASSERT_GE(iAddCalibrationTable(&t), 0);
    }
    // The expected value of an ordinary pixel: subtract its offset, multiply by its inverse slope,
    // add 100, and round through the extra 0.5 because the cast truncates. For k = 10 this is
    // (1100 - 910) * 1.10 + 100.5 = 309.5, giving 309; for k = 8 it is 172 * 1.08 + 100.5 =
    // 286.26, giving 286.
    static uint16_t corrected(int k) {
        const double v = (double(raw(k)) - (900.0 + k)) * (1.0 + k / 100.0) + 100.5;
        return uint16_t(v);
    }
    // Runs the CCD keyword and hands back the status it leaves; the tests expect 1 for a completed
    // read.
    int ccd() {
        CCDSendCommand("CCD", 1);
        return *cmd_status;
    }

    ct_test::ArenaEnv env_{"cal"};
    std::unique_ptr<link_test::ScriptedPeer> peer_;
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::string sink_;
    bool session_ = false;
};

// The e-/ADU measurement over the same camera: six ND filters, the
// selected one 3.
class GainMeasureRun : public CalibratedReads {
  protected:
    // The base SetUp runs first, since it connects the camera and fills the record that is
    // extended here.
    void SetUp() override {
        CalibratedReads::SetUp();
        CCDStruct* r = ccdstruct;
        r->havendfilter = 2;
        r->nndfilter = 6;
        r->ndfiltername = kNdNames;
        r->actndfilter = 3;
        r->giNumLenses = 1;
        r->gfPixSizes = kPixSizes;
        tmp_ = work().path() + "/tmp";
        mkdir(tmp_.c_str(), 0755);
        IWSetConfig("LV_TMP", tmp_.c_str());
    }
    // The measurement folders left in LV_TMP.
    std::vector<std::string> folders() const {
        // Collects full paths by name prefix; if LV_TMP cannot be opened the list is simply empty.
        std::vector<std::string> out;
        if (DIR* dir = opendir(tmp_.c_str())) {
            while (dirent* e = readdir(dir))
                if (std::string(e->d_name).rfind("CamMeasure_", 0) == 0)
                    out.push_back(tmp_ + "/" + e->d_name);
            closedir(dir);
        }
        return out;
    }
    // Keeps only exposures and ND filter moves from the frames after index `from`, in sending
    // order. Start-up traffic and image reads drop out, so a test can compare the bare sequence of
    // the series.
    std::vector<std::string> sent_after(size_t from) const {
        auto all = peer_->frames();
        std::vector<std::string> out;
        for (size_t i = from; i < all.size(); i++)
            if (all[i].rfind("CAM_EXP2", 0) == 0 || all[i].rfind("ND,", 0) == 0)
                out.push_back(all[i]);
        return out;
    }
    std::string tmp_;
};

TEST_F(CalibratedReads, CcdChoosesTheTableAndCorrectsEveryPixel) {
    *usecorf = 1;
    ASSERT_EQ(ccd(), 1);
    EXPECT_EQ(*actcorf, 0);  // chosen before the exposure
    ASSERT_NE(gwLastPic, nullptr);
    for (int k = 0; k < kSize * kSize; k++) {
        // Pixel 9 is the table's bad element and is checked separately below.
        if (k == 9) continue;
        ASSERT_EQ(gwLastPic[k], corrected(k)) << k;
    }
    // The bad element is the mean of its pair after correction.
    EXPECT_EQ(gwLastPic[9], uint16_t((unsigned(corrected(10)) + corrected(8)) >> 1));
    EXPECT_EQ(*iNumBadImgElems, 1);
}

TEST_F(CalibratedReads, ReadsGoUncorrectedWhereCorrectionDoesNotApply) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and work on globals and the
        // record alone.
        void (*set)();
    } cases[] = {
        {"correction off", [] { *usecorf = 0; }},
        {"no table for the emission filter", [] { ccdstruct->actemfilter = 1; }},
        {"transmitted light", [] { kExActive[0] = 0, kExActive[1] = 1; }},
        {"unknown emission wavelength",
         [] {
             // The filter wheel is switched off together with the wavelength, because the filter
             // list would still offer 525 for filter 0.
             ccdstruct->haveemfilter = 0;
             ccdstruct->wavelength = -1;
         }},
    };
    for (const Case& c : cases) {
        *usecorf = 1;
        // Every case starts from the set-up that does get corrected. Without this reset a change
        // from an earlier case, such as the other emission filter, would still be in force and
        // could hide what the present case does.
        ccdstruct->actemfilter = 0;
        ccdstruct->haveemfilter = 2;
        ccdstruct->wavelength = 525;
        kExActive[0] = 1;
        kExActive[1] = 0;
        c.set();
        ASSERT_EQ(ccd(), 1) << c.what;
        ASSERT_NE(gwLastPic, nullptr);
        for (int k = 0; k < kSize * kSize; k++)
            ASSERT_EQ(gwLastPic[k], raw(k)) << c.what << " " << k;
    }
}

}  // namespace

namespace {

TEST_F(GainMeasureRun, SeriesRunsFromTheDarkImagesDownToTheSelectedFilter) {
    ccdstruct->iDebugFlag = 1;  // keeps the file
    // Frames sent during SetUp lie before this count and are left out of the comparison.
    const size_t before = peer_->frames().size();
    vRunGainMeasure();
    // Two dark images, then two images at each of ND 4 and ND 3.
    EXPECT_EQ(sent_after(before),
              (std::vector<std::string>{"CAM_EXP2,1,0.100000,0;", "CAM_EXP2,1,0.100000,0;", "ND,4;",
                                        "CAM_EXP2,1,0.100000,1;", "CAM_EXP2,1,0.100000,1;", "ND,3;",
                                        "CAM_EXP2,1,0.100000,1;", "CAM_EXP2,1,0.100000,1;"}));
    const auto kept = folders();
    ASSERT_EQ(kept.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(kept[0].c_str(), &st), 0);
    // The mask removes the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    DIR* dir = opendir(kept[0].c_str());
    ASSERT_NE(dir, nullptr);
    std::string file;
    // The image file inside the folder carries the same prefix as the folder itself, so the search
    // also passes over the "." and ".." entries.
    while (dirent* e = readdir(dir))
        if (std::string(e->d_name).rfind("CamMeasure_", 0) == 0) file = kept[0] + "/" + e->d_name;
    closedir(dir);
    ASSERT_FALSE(file.empty());
    int stream = 0;
    ASSERT_EQ(IMOpen2(&stream, file.c_str(), "ro"), 0);
    int nz, nw, nt, seq;
    IMRtZWT(stream, &nz, &nw, &nt, &seq);
    // Two sections for the two images at each level and three time points for the dark level, ND 4
    // and ND 3: 2 * 3 = 6 images, matching the six exposures sent.
    EXPECT_EQ(nz, 2);
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(nt, 3);
    int binning = 0;
    float gain = 0;
    EXPECT_EQ(IMRtFieldInt(stream, "CameraBinning", &binning), 0);
    EXPECT_EQ(binning, 1);
    EXPECT_EQ(IMRtFieldFloat(stream, "CameraGain", &gain), 0);
    IMClose(stream);
    // Every image of the ramp is the same: no signal change, so the
    // measurement fails with its warning.
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "WARNING").back(),
              "Camera e- / ADU measurement failed.\nPlease validate that the suggested\nprotocol "
              "was properly followed.");
}

// The debug flag is not set here. The ramp shows no change of signal in this run either, so the
// folder must also go when the measurement fails.
TEST_F(GainMeasureRun, WithoutDebuggingTheFolderGoes) {
    vRunGainMeasure();
    EXPECT_TRUE(folders().empty());
}

TEST_F(GainMeasureRun, RefusesTooFewLevelsAndTooLargeAField) {
    ccdstruct->actndfilter = 5;  // one level: the dark series only
    // Taken once ahead of both runs, so the check further down covers them together: neither may
    // expose an image or move a filter.
    size_t before = peer_->frames().size();
    vRunGainMeasure();
    ccdstruct->actndfilter = 3;
    // 8 pixels of 10 um make a field of 80 um, above the limit of 60.
    kPixSizes[0] = 10.0f;  // 80 um across
    vRunGainMeasure();
    // Restored before the checks, since the array is shared with the other tests.
    kPixSizes[0] = 0.1f;
    EXPECT_TRUE(sent_after(before).empty());
    // The whole list is compared, so each refused run must give exactly one warning, in the order
    // of the runs.
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "WARNING"),
              (std::vector<std::string>{
                  "More brightness levels will need to\nbe supplied for a valid measurement",
                  "The Field of View for Localization experiments\ncannot exceed 60.0 microns due "
                  "to illumination\nfield flatness requirements. Please choose a\nsmaller image "
                  "size."}));
    EXPECT_TRUE(folders().empty());
}

}  // namespace
