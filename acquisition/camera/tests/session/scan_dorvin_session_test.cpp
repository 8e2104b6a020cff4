// DORVIN_MASR and DORVIN_SAMR in-process over a scripted controller that
// streams the scan's images: routing into the per-channel files, the
// monitor feed, the activation panel's changes, the depletion wait, the
// refusals and a failed read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/scan_dorvin.h"
#include "camera/scan_zwt.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "camera/dorvin_files.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "ct_test/wait.hpp"
#include "imwin/imfile.h"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"
#include "scan_rig.hpp"
#include "scripted_peer.hpp"

namespace {

// Both the header bytes in frame() and ccdstruct->nx and ny in start_with() take their size from
// here, so the two sides agree. It must fit in one byte, since frame() writes it as a single char
// per dimension.
constexpr int kSize = 16;

// One update of the monitor. first_pixel identifies the image, because stream_of() gives image i
// pixels that start at i; it is -1 if the scan passed no frame.
struct Fed {
    int channel;
    int first_pixel;
    float mean, sd;
};

// Everything the scan's callbacks record, together with the switches a test sets to steer them.
// SetUp() replaces the whole object, but a second start_with() within one test does not, so tests
// that loop clear the fields they check.
struct Seen {
    std::vector<std::string> warnings, logs, errors;
    std::vector<Fed> fed;
    std::vector<int> monitor_opened;  // channel counts
    double clock = 0;
    // Starts below any real clock reading, so a monitor that never opens cannot pass for one
    // opened at time 0.
    double clock_at_monitor = -1;
    int panel_reads = 0;
    int power_change_from = -1;  // images saved before the panel offers a change
    int cancel_after = 0;        // images saved before the runner cancels (0 never)
    // Empty until start_with() has opened the files; the callbacks test for that before they call
    // it.
    std::function<int()> images_saved;
};
// Global because the callbacks below are lambdas without captures and have no other way to reach
// the running test.
Seen seen;

// One image in the stream ("1", header, pixels, "2"): pixels alternate
// `value` and `value` + 2.
std::string frame(uint16_t value) {
    // A whole frame is 642 bytes at 16 by 16: the leading "1", 128 header bytes, 512 pixel bytes
    // and the closing "2".
    std::string f(1, '1');
    std::string header(128, '\0');
    header[0] = char(kSize);
    header[2] = char(kSize);
    f += header;
    // The alternation gives values a test can work out by hand: the mean is `value` + 1 and each
    // pixel lies exactly 1 away from it. Pixels go out low byte first.
    for (int i = 0; i < kSize * kSize; i++) {
        const uint16_t v = uint16_t(value + (i % 2) * 2);
        f += char(v & 0xFF);
        f += char(v >> 8);
    }
    return f + "2";
}

// Image i carries the value i, so a pixel read back from a file or the monitor tells its place in
// the stream. The stream opens with "\S" and ends with "E\".
std::string stream_of(int images) {
    std::string s = "\\S";
    for (int i = 0; i < images; i++) s += frame(uint16_t(i));
    return s + "E\\";
}

// Filter channels: excitation 0 and 1 at 475 and 390 nm, emission 1 "FITC"
// at 525 nm, emission 2 "TRITC" at 600 nm.
int32_t g_ex_waves[2] = {475, 390};
// The index is the emission number used in the scan arguments, so entry 0, "Open", has no
// wavelength. Names and waves must stay in the same order.
int32_t g_em_waves[3] = {0, 525, 600};
// Writable arrays rather than literals, since emfiltername points to plain char pointers.
char g_open[] = "Open", g_fitc[] = "FITC", g_tritc[] = "TRITC";
char* g_em_names[3] = {g_open, g_fitc, g_tritc};

class DorvinScripted : public scan_rig::ScanRig {
  protected:
    DorvinScripted() : ScanRig("dorvin") {}
    void SetUp() override {
        seen = Seen{};
        ScanRig::SetUp();
        scan_rig::use_camera_ui({&seen.errors, &seen.errors, &seen.logs});
        ScanDorvinUi scan_ui{};
        scan_ui.warning = [](const char* t) { seen.warnings.emplace_back(t); };
        scan_ui.status = [](const char*) {};
        scan_ui.log = [](const char* t) { seen.logs.emplace_back(t); };
        // The cancel is raised from the event callback, so the scan meets it between images, as it
        // would a user's click. With cancel_after at 4, it is set at the first call that finds
        // four images saved.
        scan_ui.process_events = [] {
            if (seen.cancel_after > 0 && seen.images_saved &&
                seen.images_saved() >= seen.cancel_after)
                psMacroRunState()->scan_cancel = 1;
        };
        scan_ui.clock = [] { return seen.clock; };
        // Pausing only moves the pretend clock, so a wait of several seconds takes no real time
        // and can be measured exactly.
        scan_ui.pause = [](double s) { seen.clock += s; };
        // Returning 0 offers no change. Otherwise both events' powers are given, and only the
        // second differs from the 30 and 40 in the command, so a test can see that unchanged
        // values are not sent.
        scan_ui.panel_powers = [](int* out) {
            seen.panel_reads++;
            if (seen.power_change_from < 0 || !seen.images_saved ||
                seen.images_saved() < seen.power_change_from)
                return 0;
            out[0] = 30;
            out[1] = 45;  // from 40
            return 2;
        };
        // Durations in 100 microseconds: event 1 to 0.25 s, event 2 kept.
        scan_ui.panel_durations = [](int* out) {
            if (seen.power_change_from < 0 || !seen.images_saved ||
                seen.images_saved() < seen.power_change_from)
                return 0;
            // 2500 units of 100 microseconds are 250 ms against the 10 ms in the command; the 200
            // below is the 20 ms event 2 already has.
            out[0] = 2500;
            out[1] = 200;
            return 2;
        };
        scan_ui.show_panel = [](int, int*, int*, int*, int) {};
        scan_ui.start_countdown = [](int) {};
        scan_ui.open_monitor = [](int channels, int*) {
            seen.monitor_opened.push_back(channels);
            seen.clock_at_monitor = seen.clock;
            return 0;
        };
        scan_ui.update_monitor = [](unsigned short* f, int channel, int, float mean, float sd) {
            seen.fed.push_back({channel, f ? f[0] : -1, mean, sd});
        };
        vScanDorvinSetUi(&scan_ui);
        scan_rig::use_image_files_ui({&seen.errors, &seen.warnings, nullptr});
    }
    void TearDown() override {
        vScanDorvinSetUi(nullptr);
        psMacroRunState()->scan_cancel = 0;
        vResetImageFilesForTests();
        // These point at this file's static arrays. They are cleared before ScanRig::TearDown(),
        // which calls vFreeFilterTables(), so that call does not find tables the program never
        // allocated.
        exwavelength = emwavelength = nullptr;
        emfiltername = nullptr;
        ScanRig::TearDown();
    }

    // A controller whose scan command answers `reply`; the files of `tags`.
    void start_with(const std::string& reply, const std::string& tags) {
        // Stored before the peer starts, because the peer's handler reads reply_ when the scan
        // command arrives. The string may hold zero bytes, so it has to stay a std::string with
        // its length.
        reply_ = reply;
        peer_ = std::make_unique<link_test::ScriptedPeer>([this](const std::string& f) {
            if (const std::string camera = scan_rig::scripted_camera(f); !camera.empty())
                return camera;
            // Answers the position query. The tests also send it after a failed scan, where this
            // exact text shows that no image bytes were left on the link.
            if (f.size() >= 2 && f.compare(f.size() - 2, 2, "C;") == 0)
                return std::string("1.000,2.000,3.000");
            if (f.rfind("CAM_EXP2", 0) == 0) return std::string("!no dark here");
            if (f.rfind("CAM_SCANDORVIN", 0) == 0 || f.rfind("CAM_SCANSAMR", 0) == 0) return reply_;
            return std::string();
        });
        connect_to(peer_->port());
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        ASSERT_NO_FATAL_FAILURE(register_refresh(scan_rig::kScanRefresh));
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = kSize;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->iCalcStats = 1;
        // Tests call start_with() several times, each with a new peer, so the camera state is
        // cleared before K3DCamInit() opens the cameras again.
        vK3DCamReset();
        vLVCamReset();
        ASSERT_EQ(K3DCamInit(), 0) << link_test::RecordingUi::joined(link_test::ui().errors);
        ccdstruct->nexfilter = 2;
        ccdstruct->nemfilter = 3;
        exwavelength = g_ex_waves;
        emwavelength = g_em_waves;
        emfiltername = g_em_names;
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        data_ = env_.file("data");
        ::mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
        // The base name of the image files; with the tag "GSD" it leads to
        // data/loc/loc_GSD_K3D.lv.
        std::snprintf(cNextImageFileName, sizeof cNextImageFileName, "loc");
        *cmd_status = 1;
        // Opens one file per tag. The tests count on ids 1, 2 and 3 following the order of the
        // tags, which is why they call vResetImageFilesForTests() before starting again.
        vOPF_DORVIN_com(const_cast<char*>(tags.c_str()));
        ASSERT_EQ(*cmd_status, 1) << link_test::RecordingUi::joined(seen.errors);
        ASSERT_NE(psFindFileInfo(1), nullptr);
        // Sums the files that are open at the moment of the call. A file that has been closed
        // drops out of the total, so images in a closed GSD file do not count towards
        // power_change_from or cancel_after.
        seen.images_saved = [] {
            int n = 0;
            for (int id = 1; id <= 3; id++)
                if (const FileInfo* f = psFindFileInfo(id)) n += f->framesSaved;
            return n;
        };
    }
    // Returns the first frame that starts with `command` and all that came after it, whatever they
    // are. Entry 0 is therefore the scan command and entry 1 the next thing sent, such as a
    // cancel. The result is empty if the command never arrived.
    std::vector<std::string> frames_from(const std::string& command) const {
        std::vector<std::string> out;
        bool after = false;
        for (const std::string& f : peer_->frames()) {
            if (f.rfind(command, 0) == 0) after = true;
            if (after) out.push_back(f);
        }
        return out;
    }
    std::string reply_;
    std::unique_ptr<link_test::ScriptedPeer> peer_;
};

// Two sequences of event 1 (excitation 1, 100 images) and event 2
// (excitation 0, 50 images), reported through EM 1, then `tail`.
std::string masr(int depletion_seconds, const std::string& events) {
    // The fourth field is the depletion time and the fifth the number of pre-sequence images, 0
    // here. `events` begins with the sequence and event counts, then gives excitation, power,
    // exposure in seconds and image count for each event.
    return "1,-1,0," + std::to_string(depletion_seconds) + ",0,50,0,0.5,0.1,3,0,1,0,0.0100,1,0," +
           events;
}
const std::string kTwoEvents = "2,2,1,30,0.01,100,0,40,0.02,50";
// The wavelengths follow the excitation indices in kTwoEvents: event 1 uses index 1, which is 390
// nm, and event 2 uses index 0, which is 475 nm.
const std::string kTags = "A1_390_R1_FITC,A2_475_R1_FITC";

TEST_F(DorvinScripted, MasrRoutesEachImageToItsEventFileAndFeedsTheMonitor) {
    // Two sequences of 100 and 50 images make 300.
    ASSERT_NO_FATAL_FAILURE(start_with(stream_of(300), kTags));
    const std::string args = masr(0, kTwoEvents);
    // Goes through the keyword table, where 1 means success; the tests that call ScanDorvinMASR()
    // directly expect 0.
    EXPECT_EQ(CCDSendCommand(("DORVIN_MASR " + args).c_str(), 1), 1);
    EXPECT_EQ(*cmd_status, 1) << link_test::RecordingUi::joined(seen.warnings);
    const std::vector<std::string> sent = frames_from("CAM_SCANDORVIN");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "CAM_SCANDORVIN," + args + ";");
    EXPECT_EQ(iGetScanProgressCount(), 300);
    EXPECT_EQ(giWaitingLock, 0);

    FileInfo* first = psFindFileInfo(1);
    FileInfo* second = psFindFileInfo(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->framesSaved, 200);
    EXPECT_EQ(second->framesSaved, 100);
    // Each file is sized for the images its event receives.
    EXPECT_EQ(first->nt, 200);
    EXPECT_EQ(second->nt, 100);
    EXPECT_FLOAT_EQ(first->waves[0], 525.0f);

    // One feed per image with its event, mean and sample deviation.
    ASSERT_EQ(seen.monitor_opened, std::vector<int>{2});
    ASSERT_EQ(seen.fed.size(), 300u);
    // All 256 pixels lie 1 from the mean, so the sample deviation is sqrt(256/255), about 1.00196.
    // The tolerance of 1e-4 is tight enough to tell it from the population value of 1.
    const double sd = std::sqrt(double(kSize * kSize) / (kSize * kSize - 1));
    struct Case {
        size_t image;  // 0-based
        // The cases sit on the changeovers: images 0 to 99 belong to event 1, 100 to 149 to event
        // 2, 150 to 249 to event 1 again and 250 to 299 to event 2.
        int channel;
    } cases[] = {{0, 0}, {99, 0}, {100, 1}, {149, 1}, {150, 0}, {250, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(seen.fed[c.image].channel, c.channel) << c.image;
        EXPECT_EQ(seen.fed[c.image].first_pixel, int(c.image)) << c.image;
        EXPECT_FLOAT_EQ(seen.fed[c.image].mean, float(c.image) + 1.0f) << c.image;
        EXPECT_NEAR(seen.fed[c.image].sd, sd, 1e-4) << c.image;
    }
    // The panel is read only while a sequence remains.
    EXPECT_EQ(seen.panel_reads, 150);
}

TEST_F(DorvinScripted, PanelChangesAreSentOnlyWhileASequenceRemains) {
    // Events of 2 and 1 images over two sequences: the panel changes from
    // the second image on reach the controller once each.
    const std::string events = "2,2,1,30,0.01,2,0,40,0.02,1";
    // Set before the files are opened, since the log checked below lies beside file 1.
    ccdstruct->iSaveLogFile = 1;
    ASSERT_NO_FATAL_FAILURE(start_with(stream_of(6), kTags));
    seen.power_change_from = 2;
    EXPECT_EQ(ScanDorvinMASR(masr(0, events).c_str()), 0)
        << link_test::RecordingUi::joined(seen.warnings);
    EXPECT_EQ(*cmd_status, 1);
    // At least two frames are awaited because the peer may record what follows the scan command a
    // little after the call returns.
    EXPECT_TRUE(ct_test::wait_until([&] { return frames_from("CAM_SCANDORVIN").size() >= 2; },
                                    std::chrono::seconds(10)));
    // The frames are joined so that the checks do not depend on how the changes were split between
    // them.
    std::string after;
    for (const std::string& f : frames_from("CAM_SCANDORVIN")) after += f;
    // "A", the 0-based event and the power in three digits: event 2 to 45%. Durations follow the
    // same pattern with "D", so D02500 is event 1 at 2500 units.
    EXPECT_NE(after.find("A1045"), std::string::npos) << after;
    EXPECT_EQ(after.find("A0"), std::string::npos) << after;  // event 1 kept its power
    // The panel goes on offering the same values at each later read, so a second "A1045" would
    // mean the scan compares with the original power and not with the last one sent.
    EXPECT_EQ(after.find("A1045", after.find("A1045") + 1), std::string::npos) << after;
    EXPECT_NE(after.find("D02500"), std::string::npos) << after;
    EXPECT_EQ(after.find("D1"), std::string::npos) << after;  // event 2 kept its duration
    // The file log notes the changes.
    const std::string log = ct_test::read_file(std::string(psFindFileInfo(1)->path) + ".log");
    EXPECT_NE(log.find("Changed power for Activation channel 475 from 40% to 45%\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Changed duration for Activation pulse 390 from 10 msec to 250 msec"),
              std::string::npos)
        << log;

    // Changes offered only in the last sequence are not sent.
    ccdstruct->iSaveLogFile = 0;
    peer_.reset();
    seen.panel_reads = 0;
    vResetImageFilesForTests();
    ASSERT_NO_FATAL_FAILURE(start_with(stream_of(6), kTags));
    // The first sequence ends with the third image, so four saved images are reached only in the
    // last sequence, when the panel is no longer read. The read count stays at 3.
    seen.power_change_from = 4;
    EXPECT_EQ(ScanDorvinMASR(masr(0, events).c_str()), 0);
    EXPECT_TRUE(ct_test::wait_until([&] { return frames_from("CAM_SCANDORVIN").size() >= 2; },
                                    std::chrono::seconds(10)));
    after.clear();
    for (const std::string& f : frames_from("CAM_SCANDORVIN")) after += f;
    EXPECT_EQ(after.find("A1"), std::string::npos) << after;
    EXPECT_EQ(seen.panel_reads, 3);
}

TEST_F(DorvinScripted, DepletionOfThreeSecondsOrMoreWaitsOneSecondLess) {
    struct Case {
        int seconds;
        double waited;
    } cases[] = {{2, 0.0}, {5, 4.0}};
    // The pretend clock at the moment the monitor opens gives the length of the wait, which comes
    // before it. Five seconds wait 5 - 1 = 4, while two seconds are below the limit and wait not
    // at all.
    for (const Case& c : cases) {
        peer_.reset();
        vResetImageFilesForTests();
        ASSERT_NO_FATAL_FAILURE(start_with(stream_of(3), kTags));
        seen.clock = 0;
        seen.clock_at_monitor = -1;
        EXPECT_EQ(ScanDorvinMASR(masr(c.seconds, "1,2,1,30,0.01,2,0,40,0.02,1").c_str()), 0)
            << c.seconds;
        EXPECT_NEAR(seen.clock_at_monitor, c.waited, 1e-6) << c.seconds;
        EXPECT_EQ(psFindFileInfo(1)->framesSaved, 2) << c.seconds;
    }
}

TEST_F(DorvinScripted, RefusalsSendNothing) {
    ASSERT_NO_FATAL_FAILURE(start_with(stream_of(3), kTags));
    struct Case {
        std::string args;
        std::string warning;
    } cases[] = {
        {masr(0, "1,4,1,30,0.01,1,0,30,0.01,1,1,30,0.01,1,0,30,0.01,1"),
         "DORVIN_MASR: at most 3 activation events or reporter channels are supported."},
        {masr(0, "1,2,1,30,0.01,1"), "DORVIN_MASR: invalid arguments."},
        {masr(0, "0,1,1,30,0.01,1"), "DORVIN_MASR: invalid arguments."},
    };
    for (const Case& c : cases) {
        seen.warnings.clear();
        EXPECT_EQ(ScanDorvinMASR(c.args.c_str()), 1) << c.args;
        EXPECT_EQ(*cmd_status, -1) << c.args;
        EXPECT_EQ(seen.warnings, std::vector<std::string>{c.warning}) << c.args;
    }
    // SAMR: four reporters, and a file no tag names.
    seen.warnings.clear();
    EXPECT_EQ(ScanDorvinSAMR("1,0,0.5,0.1,3,2,1,0,0.25,2,4,0,1,0,0.01,1,1,0,1,0,0.01,1,1,0,1,0,"
                             "0.01,1,1,0,1,0,0.01,1,1"),
              1);
    EXPECT_EQ(seen.warnings, std::vector<std::string>{"DORVIN_SAMR: at most 3 activation events "
                                                      "or reporter channels are supported."});
    seen.warnings.clear();
    // The single reporter uses emission 2, "TRITC", while both open files are tagged FITC, so the
    // lookup fails before anything is sent.
    EXPECT_EQ(ScanDorvinSAMR("1,0,0.5,0.1,3,2,1,0,0.25,2,1,0,2,0,0.01,1,1"), 1);
    EXPECT_EQ(seen.warnings, std::vector<std::string>{"Error identifying Dorvin Image File"});
    EXPECT_EQ(*cmd_status, -1);
    testing::internal::CaptureStderr();
    // An argument list that is too short is reported on stderr and not through the warning
    // callback, hence the capture.
    EXPECT_EQ(ScanDorvinMASR("1,-1,0,0"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DORVIN_MASR: expected more arguments.\n");

    EXPECT_TRUE(frames_from("CAM_SCANDORVIN").empty());
    EXPECT_TRUE(frames_from("CAM_SCANSAMR").empty());
    EXPECT_EQ(giWaitingLock, 0);
}

// A broken stream is cancelled and drained to its end before the scan
// fails, so the next exchange is in step.
TEST_F(DorvinScripted, FailedReadCancelsAndDrainsTheStream) {
    // The literal is split because "E" is a hex digit: written together, "\x02E" would be read as
    // one escape. The length of 10 counts eight marker bytes and "E\".
    const std::string sync(
        "\xFF\xFF\x01\x01\xFE\xFE\x02\x02"
        "E\\",
        10);
    for (const bool samr : {false, true}) {
        peer_.reset();
        vResetImageFilesForTests();
        // "Z" stands where the second image's "1" should be. The first image is saved and the next
        // read fails, with a good frame and the synchronisation bytes still to be drained.
        ASSERT_NO_FATAL_FAILURE(
            start_with("\\S" + frame(1) + std::string("Z") + frame(2) + sync, kTags));
        seen.warnings.clear();
        const std::string command = samr ? "CAM_SCANSAMR" : "CAM_SCANDORVIN";
        const int rc = samr ? ScanDorvinSAMR("1,0,0.5,0.1,3,2,1,0,0.25,2,1,0,1,0,0.01,1,2")
                            : ScanDorvinMASR(masr(0, "2,1,1,30,0.01,2").c_str());
        EXPECT_EQ(rc, 1) << command;
        EXPECT_EQ(*cmd_status, -1) << command;
        EXPECT_EQ(giWaitingLock, 0) << command;
        EXPECT_EQ(seen.warnings, std::vector<std::string>{"Failed to read image from the camera"})
            << command;
        EXPECT_EQ(psFindFileInfo(1)->framesSaved, 1) << command;
        EXPECT_TRUE(ct_test::wait_until([&] { return frames_from(command).size() >= 2; },
                                        std::chrono::seconds(10)))
            << command;
        // The cancel byte reached the controller ahead of the next command.
        const std::vector<std::string> frames = frames_from(command);
        // Only the start of the frame is compared, because the next command may follow the cancel
        // byte in the same frame.
        EXPECT_EQ(frames[1].rfind("X", 0), 0u) << link_test::RecordingUi::joined(frames);
    }
}

// The pre-sequence images come first in the stream and go into the file
// tagged "GSD", which is then closed; the events' images follow.
TEST_F(DorvinScripted, PreSequenceImagesGoToTheGsdFile) {
    ASSERT_NO_FATAL_FAILURE(start_with(stream_of(5), kTags + ",GSD"));
    // Two pre-sequence images, then events of 2 and 1 images.
    const std::string args =
        "1,-1,0,0,2,50,0,0.5,0.1,3,0,1,0,0.0100,1,0,1,2,1,30,0.01,2,0,40,"
        "0.02,1";
    EXPECT_EQ(ScanDorvinMASR(args.c_str()), 0) << link_test::RecordingUi::joined(seen.warnings);
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(seen.warnings, std::vector<std::string>{});
    EXPECT_EQ(psFindFileInfo(1)->framesSaved, 2);
    EXPECT_EQ(psFindFileInfo(2)->framesSaved, 1);
    EXPECT_EQ(psFindFileInfo(3), nullptr);  // closed after its images
    ASSERT_EQ(seen.fed.size(), 3u);
    // The first image on the monitor is number 2, so the pre-sequence images are saved without
    // being shown.
    EXPECT_EQ(seen.fed[0].first_pixel, 2);
    EXPECT_EQ(giWaitingLock, 0);

    const std::string path = data_ + "/loc/loc_GSD_K3D.lv";
    const int stream = 9002;
    ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0) << path;
    IMAlCon(stream, 0);
    int nz = 0, nw = 0, nt = 0;
    IMRtZWT2(stream, &nz, &nw, &nt);
    // The product is checked, not the separate counts, so it does not matter which axis holds the
    // two images.
    EXPECT_EQ(nz * nw * nt, 2);
    std::vector<uint16_t> pixels(kSize * kSize);
    for (int section = 0; section < 2; section++) {
        ASSERT_EQ(IMPosn(stream, section, 0), 0) << section;
        ASSERT_EQ(IMRdSec(stream, pixels.data()), 0) << section;
        // Section n must hold the value n, which proves both the order and that no event image
        // slipped into this file.
        EXPECT_EQ(pixels[0], section) << section;
    }
    IMClose(stream);
}

// Without a GSD file, or when a pre-sequence image cannot be read, the
// scan is cancelled and its stream drained before it fails.
TEST_F(DorvinScripted, GsdFailuresCancelAndDrainTheStream) {
    const std::string sync(
        "\xFF\xFF\x01\x01\xFE\xFE\x02\x02"
        "E\\",
        10);
    const std::string args =
        "1,-1,0,0,2,50,0,0.5,0.1,3,0,1,0,0.0100,1,0,1,2,1,30,0.01,2,0,40,"
        "0.02,1";
    struct Case {
        std::string tags;
        std::string stream;
        std::string warning;
    } cases[] = {
        {kTags, "\\S" + frame(0) + frame(1) + sync, "Could not find file for GSD image frames"},
        {kTags + ",GSD", "\\S" + frame(0) + std::string("Z") + frame(1) + sync,
         "Could not read GSD image frames"},
    };
    for (const Case& c : cases) {
        peer_.reset();
        vResetImageFilesForTests();
        ASSERT_NO_FATAL_FAILURE(start_with(c.stream, c.tags));
        seen.warnings.clear();
        seen.fed.clear();
        EXPECT_EQ(ScanDorvinMASR(args.c_str()), 1) << c.warning;
        EXPECT_EQ(*cmd_status, -1) << c.warning;
        EXPECT_EQ(giWaitingLock, 0) << c.warning;
        EXPECT_EQ(seen.warnings, std::vector<std::string>{c.warning});
        EXPECT_EQ(psFindFileInfo(1)->framesSaved, 0) << c.warning;
        EXPECT_TRUE(seen.fed.empty()) << c.warning;
        EXPECT_TRUE(ct_test::wait_until([&] { return frames_from("CAM_SCANDORVIN").size() >= 2; },
                                        std::chrono::seconds(10)))
            << c.warning;
        const std::vector<std::string> frames = frames_from("CAM_SCANDORVIN");
        EXPECT_EQ(frames[1].rfind("X", 0), 0u) << link_test::RecordingUi::joined(frames);
        // The link is in step again.
        EXPECT_EQ(CCDSendCommand("IC C", 1), 1) << c.warning;
        EXPECT_STREQ(gcPCResponse, "1.000,2.000,3.000") << c.warning;
    }
}

TEST_F(DorvinScripted, SamrRoutesEachReporterIntoItsFile) {
    // Reporters EM 1 (2 images) and EM 2 (1 image), three sequences.
    ASSERT_NO_FATAL_FAILURE(start_with(stream_of(9), "A1_390_R1_FITC,A1_390_R2_TRITC"));
    // The sixth field is the number of sequences and the eleventh the number of reporters. Each
    // reporter then takes six fields, the second being its emission number and the last its images
    // per sequence.
    const std::string args = "1,0,0.5,0.1,3,3,1,0,0.25,2,2,0,1,0,0.01,1,2,0,2,0,0.01,1,1";
    EXPECT_EQ(CCDSendCommand(("DORVIN_SAMR " + args).c_str(), 1), 1);
    EXPECT_EQ(*cmd_status, 1) << link_test::RecordingUi::joined(seen.warnings);
    EXPECT_EQ(frames_from("CAM_SCANSAMR").front(), "CAM_SCANSAMR," + args + ";");
    // Each sequence gives two images to the first file and one to the second, so images 2, 5 and 8
    // are the second reporter's: 6 and 3 over three sequences.
    EXPECT_EQ(psFindFileInfo(1)->framesSaved, 6);
    EXPECT_EQ(psFindFileInfo(2)->framesSaved, 3);
    EXPECT_EQ(psFindFileInfo(1)->nt, 6);
    EXPECT_FLOAT_EQ(psFindFileInfo(2)->waves[0], 600.0f);
    // Every fifth image feeds the monitor with its reporter.
    ASSERT_EQ(seen.fed.size(), 2u);
    EXPECT_EQ(seen.fed[1].channel, 1);  // image 6: the second reporter
    EXPECT_EQ(seen.fed[1].first_pixel, 5);
}

// A cancel during the scan sends "X", drains the rest of the stream to its
// synchronisation bytes and cuts the last reporter file's time count.
TEST_F(DorvinScripted, SamrCancelDrainsAndCutsTheLastFile) {
    const std::string sync(
        "\xFF\xFF\x01\x01\xFE\xFE\x02\x02"
        "E\\",
        10);
    std::string stream = "\\S";
    // Built by hand because stream_of() would end the stream with "E\" ahead of the
    // synchronisation bytes. All nine images are sent, so five remain to be drained after the
    // cancel.
    for (int i = 0; i < 9; i++) stream += frame(uint16_t(i));
    ASSERT_NO_FATAL_FAILURE(start_with(stream + sync, "A1_390_R1_FITC,A1_390_R2_TRITC"));
    seen.cancel_after = 4;
    // A cancelled scan returns 1 as a failed one does, but leaves *cmd_status at 1 where a failure
    // sets it to -1.
    EXPECT_EQ(ScanDorvinSAMR("1,0,0.5,0.1,3,3,1,0,0.25,2,2,0,1,0,0.01,1,2,0,2,0,0.01,1,1"), 1)
        << link_test::RecordingUi::joined(seen.warnings);
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_EQ(iGetScanProgressCount(), 4);
    // Images 0, 1 and 3 went to the first file and image 2 to the second.
    EXPECT_EQ(psFindFileInfo(1)->framesSaved + psFindFileInfo(2)->framesSaved, 4);
    EXPECT_EQ(psFindFileInfo(2)->nt, 4);
    EXPECT_TRUE(ct_test::wait_until([&] { return frames_from("CAM_SCANSAMR").size() >= 2; },
                                    std::chrono::seconds(10)));
    EXPECT_EQ(frames_from("CAM_SCANSAMR")[1].rfind("X", 0), 0u);
}

}  // namespace
