// The Stitch dialog in-process against a launched session: the wavelength
// toggles, the reduction and montage rules, a run compared with panelweave,
// Cancel, the viewer's argument, and the command line.

#include "program_session.hpp"
// clang-format off
#include "stitch_app.hpp"
// clang-format on

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_interface.h"
#include "panels_fixture.hpp"

namespace {

namespace fs = std::filesystem;

using namespace stitch_test;

// Reads raw bytes. A file that cannot be opened gives an empty string, so callers check separately
// that it exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the run is writing `output`: until it ends, the file is written
// under a temporary name beside it.
bool being_written(const fs::path& output) {
    // For cancel.lv the prefix is ".cancel.lv."; the finished file has no leading dot and so does
    // not match.
    const std::string prefix = "." + output.filename().string() + ".";
    for (const auto& e : fs::directory_iterator(output.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

// The percentage at which cancel_hook presses the button; -1 means disarmed.
int g_cancelAt = -1;
std::string g_cancelOutput;
// What the hook saw just before it cancelled, which tells a cancel during writing from one that
// came too early.
bool g_outputSeen = false;
void cancel_hook(int percent) {
    if (g_cancelAt >= 0 && percent >= g_cancelAt) {
        // Disarmed before the press, so that a later progress report does not press the button
        // again.
        g_cancelAt = -1;
        // Looked up before the press, because a cancelled run removes its file.
        g_outputSeen = being_written(g_cancelOutput);
        stitchapp::press_do_it();  // the button reads Cancel while running
    }
}

// The dialog runs in this process; the rig's X helpers drive its window.
class StitchDialog : public regions_test::ProgramSession {
  protected:
    // The dialog's form library keeps its display for the process.
    StitchDialog() : ProgramSession("Stitch", monitor_test::ProcessXServer{}) {}
    void SetUp() override {
        ProgramSession::SetUp();
        // A fatal assertion in the base's SetUp only returns from that function, so it must be
        // tested for here before env_ is used.
        if (HasFatalFailure()) return;
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        input_ = data_ + "/panels.lv";
        ASSERT_TRUE(write_panels(input_));
        stub_viewer();
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
    }
    // The dialog lives in this process and would carry its state into the next case, so it is
    // reset first, while the session is still up.
    void TearDown() override {
        stitchapp::reset();
        // The next case's window is the one shown, and the only one found.
        WMForgetWindows();
        WMSetDialogHook(nullptr);
        ProgramSession::TearDown();
    }

    // The base's programs, with a viewer that records its arguments.
    void stub_viewer() {
        const fs::path bin = fs::path(env_.base()) / "bin";
        // bin is a symbolic link to a staged directory. It becomes a real directory of links to
        // the single programs, so that LVview can be replaced without touching the stage. The
        // target is read before the link is removed.
        const fs::path stage = fs::read_symlink(bin);
        fs::remove(bin);
        fs::create_directories(bin / "x86_64");
        for (const auto& e : fs::directory_iterator(stage / "x86_64"))
            if (e.path().filename() != "LVview")
                fs::create_symlink(e.path(), bin / "x86_64" / e.path().filename());
        viewerArgs_ = data_ + "/lvview.args";
        const std::string stub = (bin / "x86_64" / "LVview").string();
        // The stub writes its argument count and then each argument on its own line. It writes to
        // a .tmp file and renames it, so a test that waits for the final name never reads a
        // half-written list.
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << viewerArgs_
                            << ".tmp'\nmv '" << viewerArgs_ << ".tmp' '" << viewerArgs_ << "'\n";
        fs::permissions(stub, fs::perms::owner_all);
    }

    // argv points into name and the by-value copies in words, which stay alive through both calls
    // below.
    void start_dialog(std::vector<std::string> words = {}) {
        std::vector<char*> argv;
        std::string name = "Stitch";
        argv.push_back(name.data());
        for (auto& w : words) argv.push_back(w.data());
        ASSERT_EQ(stitchapp::prepare(int(argv.size()), argv.data()), 0);
        ASSERT_TRUE(stitchapp::start());
    }

    // A visible window of that name, this process's events served meanwhile
    // (windows take their names when they map).
    std::string find_served(const std::string& name) {
        std::string id;
        ct_test::wait_until(
            [&] {
                // The window belongs to this process, so a plain wait would keep it from ever
                // being mapped; each poll serves the pending events first.
                WMProcEvent(0);
                id = xdotool("search --onlyvisible --name '^" + name + "$'");
                return !id.empty();
            },
            std::chrono::seconds(20));
        // xdotool prints one id per line and the first is taken. After a timeout the result is
        // empty.
        return id.substr(0, id.find('\n'));
    }

    std::string data_, input_, viewerArgs_;
};

TEST_F(StitchDialog, NewInputShowsItsWavelengthsAndEstimate) {
    start_dialog();
    stitchapp::set_input(input_.c_str());
    EXPECT_EQ(stitchapp::wave_toggles_shown(), 3);
    // The labels are rounded, not cut off: 525.6 becomes 526. A toggle without a wavelength reads
    // "------".
    EXPECT_EQ(stitchapp::wave_toggle_label(0), "452");
    EXPECT_EQ(stitchapp::wave_toggle_label(1), "526");
    EXPECT_EQ(stitchapp::wave_toggle_label(2), "617");
    EXPECT_EQ(stitchapp::wave_toggle_label(3), "------");
    const STC_StitchOptions* o = stitchapp::record();
    EXPECT_EQ(o->outputName != nullptr, true);
    const int nx = kStitchedX, ny = kStitchedY;
    char want[80];
    // Two bytes per pixel, with the factor 1/1048576 turning bytes into megabytes: 134 * 112 * 2 =
    // 30016 bytes, printed as 0.03.
    std::snprintf(want, sizeof want, "%d x %d x 1 x 1 (%.2f Mb/channel)", nx, ny,
                  nx * ny * 2 * 9.5367431640625e-7);
    EXPECT_EQ(stitchapp::dimensions_text(), want);
}

TEST_F(StitchDialog, ImageWindowInputNeedsASavedFile) {
    start_dialog();
    ASSERT_NE(open_window(1, kPanelX, kPanelY), nullptr);
    IMClose(1);
    // A bare number as input names an image window instead of a file. The window has no file name
    // yet, so the input is refused and the record's name stays empty.
    stitchapp::set_input("1");
    EXPECT_EQ(texts("WARNING"),
              std::vector<std::string>{"Unsaved images can not be stitched.\n\nPlease Save the "
                                       "image as a file and\ntry again."});
    EXPECT_STREQ(stitchapp::record()->inputName, "");

    // Once the window has a file name, the same "1" resolves to that path.
    IKAlFilename(1, 0, input_.c_str());
    stitchapp::set_input("1");
    EXPECT_STREQ(stitchapp::record()->inputName, input_.c_str());
    EXPECT_EQ(stitchapp::wave_toggles_shown(), 3);
    // Still the one warning from the first attempt, so the second was accepted silently.
    EXPECT_EQ(texts("WARNING").size(), 1u);
}

TEST_F(StitchDialog, ReductionAndMontageRules) {
    start_dialog();
    stitchapp::set_input(input_.c_str());
    stitchapp::set_reduction(16);
    EXPECT_EQ(stitchapp::interpolation(), 1);
    stitchapp::set_reduction(20);
    // Checked after both reductions, so the two together give exactly one message.
    EXPECT_EQ(texts("INFO"), std::vector<std::string>{
                                 "Switching to bilinear interpolation due to the large reduction "
                                 "factor."});

    // Montage and panel connection exclude each other: turning one on turns the other off and
    // posts a message, in the order checked below.
    stitchapp::set_create_montage(1);
    EXPECT_EQ(stitchapp::create_montage(), 1);
    EXPECT_EQ(stitchapp::connect_panels(), 0);
    stitchapp::set_connect_panels(1);
    EXPECT_EQ(stitchapp::create_montage(), 0);
    EXPECT_EQ(stitchapp::connect_panels(), 1);
    EXPECT_EQ(texts("POSTINFO"),
              (std::vector<std::string>{"Panel connection is disabled with montage creation.",
                                        "Montage creation is disabled with panel connection."}));

    // The rows follow from the nine panels: 3 columns give 3 rows. A request for 12 columns is cut
    // to 9, which leaves 1 row.
    stitchapp::set_montage_cols(3);
    EXPECT_EQ(stitchapp::montage_rows(), 3);
    stitchapp::set_montage_cols(12);
    EXPECT_EQ(stitchapp::montage_cols(), 9);
    EXPECT_EQ(stitchapp::montage_rows(), 1);
    EXPECT_EQ(texts("INFO").back(), "The maximum number of columns is 9.");
    EXPECT_EQ(stitchapp::record()->montageCols, 9);
}

TEST_F(StitchDialog, DoItMatchesPanelweaveAndOpensTheViewer) {
    start_dialog();
    stitchapp::set_input(input_.c_str());
    // The name holds shell syntax that must stay plain text. If a shell expanded it, a file
    // "pwned" would appear in the data or working directory, and both are checked below.
    const std::string out = data_ + "/a $(touch pwned) `b`.lv";
    stitchapp::set_output(out.c_str());
    // The run is over when this returns, so the output can be checked at once.
    stitchapp::press_do_it();
    ASSERT_TRUE(fs::exists(out)) << ct_test::read_file(sink_);
    EXPECT_EQ(stitchapp::status_text(), "Done.");
    EXPECT_TRUE(texts("ERROR").empty());

    int nx = 0, ny = 0;
    ASSERT_EQ(IMOpen(22, out.c_str(), "ro"), 0);
    IMRtXY(22, &nx, &ny);
    IMClose(22);
    char dims[40];
    std::snprintf(dims, sizeof dims, "%d x %d x", nx, ny);
    // The text must start with the size read back from the file, so the estimate is held to the
    // real result.
    EXPECT_EQ(stitchapp::dimensions_text().rfind(dims, 0), 0u) << stitchapp::dimensions_text();

    // The viewer is a separate process and may write its arguments after the run has ended.
    ASSERT_TRUE(
        ct_test::wait_until([&] { return fs::exists(viewerArgs_); }, std::chrono::seconds(20)));
    // The leading 1 is the argument count: the name arrived as one word in spite of its spaces.
    EXPECT_EQ(slurp(viewerArgs_), "1\n" + out + "\n");
    EXPECT_FALSE(fs::exists(data_ + "/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    const std::string ref = data_ + "/ref.lv";
    // The reference run connects panels with plus polarities; the dialog's own settings must
    // amount to the same for the bytes to agree.
    EXPECT_EQ(ct_test::run_program({PANELWEAVE, "-input", input_, "-output", ref, "-Connect",
                                    "-PolarityX", "1", "-PolarityY", "1", "-Verbose"},
                                   env_.file("panelweave.log")),
              0)
        << ct_test::read_file(env_.file("panelweave.log"));
    const std::string a = slurp(ref), b = slurp(out);
    // Finds the first differing byte for the failure message. Reaching the end of both files at
    // equal sizes means they are identical.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    EXPECT_TRUE(a.size() == b.size() && at == a.size())
        << "panelweave differs from byte " << at << " (sizes " << a.size() << ", " << b.size()
        << ")";
}

TEST_F(StitchDialog, CancelRemovesTheOutput) {
    start_dialog();
    stitchapp::set_input(input_.c_str());
    const std::string out = data_ + "/cancel.lv";
    stitchapp::set_output(out.c_str());
    // The hook reads both globals, so they are set before it is installed.
    g_cancelOutput = out;
    g_cancelAt = 30;  // the output is open by then
    stitchapp::set_progress_hook(cancel_hook);
    stitchapp::press_do_it();
    EXPECT_TRUE(g_outputSeen) << "cancelled before the output was written";
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(texts("POSTINFO"),
              std::vector<std::string>{"Stitch operation canceled. File removed."});
    EXPECT_EQ(stitchapp::do_it_label(), "Do It");
    EXPECT_FALSE(fs::exists(viewerArgs_));
}

// The progress hook of a test body.
std::function<void(int)> g_onProgress;
void progress_hook(int percent) {
    if (g_onProgress) g_onProgress(percent);
}

// A new input chosen while a run is under way leaves the run and its input
// alone: the output equals an undisturbed run's.
TEST_F(StitchDialog, ANewInputDuringARunWaitsForItsEnd) {
    start_dialog();
    const std::string other = data_ + "/other.lv";
    ASSERT_TRUE(write_panels(other));
    stitchapp::set_input(input_.c_str());
    const std::string plain = data_ + "/plain.lv";
    stitchapp::set_output(plain.c_str());
    // This undisturbed run supplies the bytes that the disturbed one is compared with.
    stitchapp::press_do_it();
    ASSERT_TRUE(fs::exists(plain));

    const std::string out = data_ + "/disturbed.lv";
    stitchapp::set_output(out.c_str());
    bool changed = false;
    g_onProgress = [&](int percent) {
        // Progress goes on past 30, so the flag keeps the input from being set again at each
        // report.
        if (percent >= 30 && !changed) {
            changed = true;
            stitchapp::set_input(other.c_str());
        }
    };
    stitchapp::set_progress_hook(progress_hook);
    stitchapp::press_do_it();
    g_onProgress = nullptr;
    EXPECT_TRUE(changed);
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
    ASSERT_TRUE(fs::exists(out));
    // The sizes are compared first for a readable failure. The contents go through EXPECT_TRUE,
    // which does not print two binary files.
    EXPECT_EQ(slurp(out).size(), slurp(plain).size());
    EXPECT_TRUE(slurp(out) == slurp(plain)) << "the disturbed run differs";
    // After the run the field takes a new input again.
    stitchapp::set_input(other.c_str());
    EXPECT_EQ(stitchapp::do_it_label(), "Do It");
}

// Unlike the test with cancel_hook, this one sends a real click through the X server, so the
// button's own event path is covered.
TEST_F(StitchDialog, CancelButtonOfTheWindowStopsTheRun) {
    start_dialog();
    stitchapp::set_input(input_.c_str());
    const std::string out = data_ + "/clicked.lv";
    stitchapp::set_output(out.c_str());
    // Events must be served until the window is mapped, or the search for its button during the
    // run could find nothing.
    ASSERT_FALSE(find_served("Do It").empty()) << names();
    // The click is served by the next progress report, which must see the
    // cancel request.
    bool clicked = false, requestSeen = false, outputSeen = false;
    g_onProgress = [&](int percent) {
        if (clicked || percent < 30) return;
        clicked = true;
        outputSeen = being_written(out);
        const std::string id = find("Cancel", std::chrono::seconds(10));
        // Without the button nothing is clicked: the run goes on and requestSeen stays false for
        // the check below.
        if (id.empty()) return;
        press(id);
        // The run stands still inside this callback, so events are served here until the click has
        // set cancelRequest. The run can then see it when the callback returns, whatever the
        // machine's speed.
        requestSeen = ct_test::wait_until(
            [] {
                WMProcEvent(0);
                return stitchapp::record()->cancelRequest == 1;
            },
            std::chrono::seconds(20));
    };
    stitchapp::set_progress_hook(progress_hook);
    stitchapp::press_do_it();
    g_onProgress = nullptr;
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(requestSeen) << "the click did not reach the Cancel button\n" << names();
    EXPECT_TRUE(outputSeen) << "cancelled before the output was written";
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(texts("POSTINFO"),
              std::vector<std::string>{"Stitch operation canceled. File removed."});
    EXPECT_FALSE(find_served("Do It").empty()) << names();
    EXPECT_EQ(stitchapp::status_text(), "Done.");
}

TEST_F(StitchDialog, SavedRotationAndThresholdsAreReadBack) {
    // Set before the dialog starts, because the rotation is read during the start.
    ASSERT_EQ(IWSetConfig("STITCH_ROTATION_DEGREES", "90.00000"), 1);
    ASSERT_EQ(IWSetConfig("STITCH_HOT_INTENSITY", "750.5000"), 1);
    ASSERT_EQ(IWSetConfig("STITCH_HOT_SLOPE", "3.2500"), 1);
    start_dialog();
    // The record holds radians. EXPECT_DOUBLE_EQ allows almost no difference, so pi must have the
    // same digits as in the dialog: 90 degrees is 1.570796327.
    EXPECT_DOUBLE_EQ(stitchapp::record()->rotation, 90 * 3.141592654 / 180);
    // The thresholds are read when More Options is first built.
    EXPECT_EQ(stitchapp::record()->hotPixThreshold, 500.0f);
    stitchapp::open_more_options();
    EXPECT_EQ(stitchapp::record()->hotPixThreshold, 750.5f);
    EXPECT_EQ(stitchapp::record()->hotPixSlope, 3.25f);
}

TEST_F(StitchDialog, BadPolaritySettingFallsBackToPlus) {
    // One bad and one good value, which shows that the axes are judged apart: X falls back to 1
    // with a message, while Y keeps its -1 silently.
    ASSERT_EQ(IWSetConfig("X_STAGE_POLARITY", "left"), 1);
    ASSERT_EQ(IWSetConfig("Y_STAGE_POLARITY", "-1"), 1);
    // The message is printed during the start, so the capture must begin before it.
    testing::internal::CaptureStderr();
    start_dialog();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid X stage polarity in configuration.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Invalid Y stage polarity"), std::string::npos) << err;
    EXPECT_EQ(stitchapp::polarity_factor(0), 1.0f);
    EXPECT_EQ(stitchapp::polarity_factor(1), -1.0f);
    EXPECT_EQ(stitchapp::record()->polarity[1], -1.0f);
}

// No session is needed, since the program stops at its arguments. The whole log is compared, so
// further output would also fail the test.
TEST(StitchProgram, InvalidCommandLineExits255) {
    ct_test::WorkDir dir{"stitch_cl"};
    const std::string log = dir.file("log");
    EXPECT_EQ(ct_test::run_program({STITCH_PROGRAM, "-Offset"}, log), 255);
    EXPECT_EQ(ct_test::read_file(log),
              "An offset value must be provided with \"-Offset\"\n"
              "Stitch: invalid command line arguments.\n");
}

}  // namespace
