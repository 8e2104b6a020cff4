// The Stitch dialog in-process against a launched session: the wavelength
// toggles, the reduction and montage rules, a run compared with panelweave,
// Cancel, the viewer's argument, and the command line.

#include "monitor_session.hpp"
// clang-format off
#include "stitch_app.hpp"
// clang-format on

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_interface.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPanelX = 48, kPanelY = 40, kStepX = 43, kStepY = 36;  // 10 % overlap
constexpr float kPixel = 0.125f;

// 3 x 3 panels of three wavelengths cut from one known image.
bool write_panels(const std::string& path) {
    if (IMOpen(21, path.c_str(), "new") != 0) return false;
    if (IMCrHdr3(21, kPanelX, kPanelY, 1, 3, 1, 9, 0, 6) != 0) return false;
    IMAlDel2(21, kPixel, kPixel, 0.25f);
    const float waves[3] = {452.4f, 525.6f, 617.0f};
    IMAlWav(21, 3, waves);
    IMAlCon(21, 1);
    std::vector<float> section(size_t(kPanelX) * kPanelY);
    for (int w = 0; w < 3; ++w)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int p = r * 3 + c;
                for (int y = 0; y < kPanelY; ++y)
                    for (int x = 0; x < kPanelX; ++x) {
                        const int gx = c * kStepX + x, gy = r * kStepY + y;
                        section[size_t(y) * kPanelX + x] = float(200 + 7 * gx + 3 * gy + 50 * w);
                    }
                IMAlExHdrValueZWTP(21, 0, w, 0, p, 2, 500.0 + c * kStepX * double(kPixel));
                IMAlExHdrValueZWTP(21, 0, w, 0, p, 3, 800.0 + r * kStepY * double(kPixel));
                if (IMPosnZWTP(21, 0, w, 0, p) != 0 || IMWrSec(21, section.data()) != 0)
                    return false;
            }
    const int rc = IMWrHdr2(21, 1);
    IMClose(21);
    return rc == 0;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int g_cancelAt = -1;
std::string g_cancelOutput;
bool g_outputSeen = false;
void cancel_hook(int percent) {
    if (g_cancelAt >= 0 && percent >= g_cancelAt) {
        g_cancelAt = -1;
        g_outputSeen = fs::exists(g_cancelOutput);
        stitchapp::press_do_it();  // the button reads Cancel while running
    }
}

class StitchDialog : public monitor_test::MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        input_ = data_ + "/panels.lv";
        ASSERT_TRUE(write_panels(input_));
        stub_viewer();
        sink_ = env_.file("dialogs");
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
    }
    void TearDown() override {
        stitchapp::set_progress_hook(nullptr);
        stitchapp::finish();
        WMSetDialogHook(nullptr);
        MonitorSession::TearDown();
    }

    // The base's programs, with a viewer that records its arguments.
    void stub_viewer() {
        const fs::path bin = fs::path(env_.base()) / "bin";
        const fs::path stage = fs::read_symlink(bin);
        fs::remove(bin);
        fs::create_directories(bin / "x86_64");
        for (const auto& e : fs::directory_iterator(stage / "x86_64"))
            if (e.path().filename() != "LVview")
                fs::create_symlink(e.path(), bin / "x86_64" / e.path().filename());
        viewerArgs_ = data_ + "/lvview.args";
        const std::string stub = (bin / "x86_64" / "LVview").string();
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << viewerArgs_
                            << ".tmp'\nmv '" << viewerArgs_ << ".tmp' '" << viewerArgs_ << "'\n";
        fs::permissions(stub, fs::perms::owner_all);
    }

    void start_dialog(std::vector<std::string> words = {}) {
        std::vector<char*> argv;
        std::string name = "Stitch";
        argv.push_back(name.data());
        for (auto& w : words) argv.push_back(w.data());
        ASSERT_EQ(stitchapp::prepare(int(argv.size()), argv.data()), 0);
        ASSERT_TRUE(stitchapp::start());
    }

    std::vector<std::string> texts(const char* kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }

    std::string data_, input_, sink_, viewerArgs_;
};

TEST_F(StitchDialog, NewInputShowsItsWavelengthsAndEstimate) {
    start_dialog();
    stitchapp::set_input(input_.c_str());
    EXPECT_EQ(stitchapp::wave_toggles_shown(), 3);
    EXPECT_EQ(stitchapp::wave_toggle_label(0), "452");
    EXPECT_EQ(stitchapp::wave_toggle_label(1), "526");
    EXPECT_EQ(stitchapp::wave_toggle_label(2), "617");
    EXPECT_EQ(stitchapp::wave_toggle_label(3), "------");
    const STC_StitchOptions* o = stitchapp::record();
    EXPECT_EQ(o->outputName != nullptr, true);
    const int nx = kPanelX + 2 * kStepX, ny = kPanelY + 2 * kStepY;
    char want[80];
    std::snprintf(want, sizeof want, "%d x %d x 1 x 1 (%.2f Mb/channel)", nx, ny,
                  nx * ny * 2 * 9.5367431640625e-7);
    EXPECT_EQ(stitchapp::dimensions_text(), want);
}

TEST_F(StitchDialog, ImageWindowInputNeedsASavedFile) {
    start_dialog();
    ASSERT_NE(open_window(1, kPanelX, kPanelY), nullptr);
    IMClose(1);
    stitchapp::set_input("1");
    EXPECT_EQ(texts("WARNING"),
              std::vector<std::string>{"Unsaved images can not be stitched.\n\nPlease Save the "
                                       "image as a file and\ntry again."});
    EXPECT_STREQ(stitchapp::record()->inputName, "");

    IKAlFilename(1, 0, input_.c_str());
    stitchapp::set_input("1");
    EXPECT_STREQ(stitchapp::record()->inputName, input_.c_str());
    EXPECT_EQ(stitchapp::wave_toggles_shown(), 3);
    EXPECT_EQ(texts("WARNING").size(), 1u);
}

TEST_F(StitchDialog, ReductionAndMontageRules) {
    start_dialog();
    stitchapp::set_input(input_.c_str());
    stitchapp::set_reduction(16);
    EXPECT_EQ(stitchapp::interpolation(), 1);
    stitchapp::set_reduction(20);
    EXPECT_EQ(texts("INFO"), std::vector<std::string>{
                                 "Switching to bilinear interpolation due to the large reduction "
                                 "factor."});

    stitchapp::set_create_montage(1);
    EXPECT_EQ(stitchapp::create_montage(), 1);
    EXPECT_EQ(stitchapp::connect_panels(), 0);
    stitchapp::set_connect_panels(1);
    EXPECT_EQ(stitchapp::create_montage(), 0);
    EXPECT_EQ(stitchapp::connect_panels(), 1);
    EXPECT_EQ(texts("POSTINFO"),
              (std::vector<std::string>{"Panel connection is disabled with montage creation.",
                                        "Montage creation is disabled with panel connection."}));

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
    const std::string out = data_ + "/a $(touch pwned) `b`.lv";
    stitchapp::set_output(out.c_str());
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
    EXPECT_EQ(stitchapp::dimensions_text().rfind(dims, 0), 0u) << stitchapp::dimensions_text();

    ASSERT_TRUE(
        ct_test::wait_until([&] { return fs::exists(viewerArgs_); }, std::chrono::seconds(20)));
    EXPECT_EQ(slurp(viewerArgs_), "1\n" + out + "\n");
    EXPECT_FALSE(fs::exists(data_ + "/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    const std::string ref = data_ + "/ref.lv";
    EXPECT_EQ(ct_test::run_program({PANELWEAVE, "-input", input_, "-output", ref, "-Connect",
                                    "-PolarityX", "1", "-PolarityY", "1", "-Verbose"},
                                   env_.file("panelweave.log")),
              0)
        << ct_test::read_file(env_.file("panelweave.log"));
    const std::string a = slurp(ref), b = slurp(out);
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

TEST_F(StitchDialog, BadPolaritySettingFallsBackToPlus) {
    ASSERT_EQ(IWSetConfig("X_STAGE_POLARITY", "left"), 1);
    ASSERT_EQ(IWSetConfig("Y_STAGE_POLARITY", "-1"), 1);
    testing::internal::CaptureStderr();
    start_dialog();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid X stage polarity in configuration.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Invalid Y stage polarity"), std::string::npos) << err;
    EXPECT_EQ(stitchapp::polarity_factor(0), 1.0f);
    EXPECT_EQ(stitchapp::polarity_factor(1), -1.0f);
    EXPECT_EQ(stitchapp::record()->polarity[1], -1.0f);
}

TEST(StitchProgram, InvalidCommandLineExits255) {
    ct_test::WorkDir dir{"stitch_cl"};
    const std::string log = dir.file("log");
    EXPECT_EQ(ct_test::run_program({STITCH_PROGRAM, "-Offset"}, log), 255);
    EXPECT_EQ(ct_test::read_file(log),
              "An offset value must be provided with \"-Offset\"\n"
              "Stitch: invalid command line arguments.\n");
}

}  // namespace
