// The Convert PSF to OTF dialog in-process against a launched session: the
// real tramblex on a generated bead, the printed command and the words a
// recording stub receives, the sub-image rules and unsaved window input.

#include "monitor_session.hpp"
// clang-format off
#include "otf_app.hpp"
#include "stub_bin.hpp"
// clang-format on

#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"

namespace {

namespace fs = std::filesystem;

// A Gaussian bead (sigma 1.5 voxels) in a 64 x 64 x 32 stack on a flat
// background, with the lens id in the header.
bool write_bead(const std::string& path, int lens) {
    const int st = 41, nx = 64, ny = 64, nz = 32;
    if (IMOpen(st, path.c_str(), "new") != 0) return false;
    IMAlCon(st, 1);
    if (IMCrHdr2(st, nx, ny, nz, 1, 1, 0, 2) != 0) return false;
    const float wave = 525.0f;
    IMAlWav(st, 1, &wave);
    IMAlDel2(st, 0.1f, 0.1f, 0.2f);
    IMAlLensID(st, lens);
    std::vector<float> plane(size_t(nx) * ny);
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                // The centre lies between voxels in all three directions, so no voxel holds the
                // full peak.
                const double r2 =
                    (x - 31.3) * (x - 31.3) + (y - 32.6) * (y - 32.6) + (z - 15.4) * (z - 15.4);
                plane[size_t(y) * nx + x] = float(100 + 10000 * std::exp(-r2 / (2 * 1.5 * 1.5)));
            }
        // One plane buffer serves all sections, so each is written before the next z overwrites
        // it.
        if (IMPosnZWT(st, z, 0, 0) != 0 || IMWrSec(st, plane.data()) != 0) return false;
    }
    // 10100 is the peak of the formula, 100 + 10000. The nearest voxel, x 31, y 33, z 15, reaches
    // only about 9229.
    const int rc = IMWrHdr(st, "bead", 0, 100, 10100, 200);
    IMClose(st);
    return rc == 0;
}

// The final newline adds no extra entry, but an empty line in the middle is kept, so an empty
// argument in a record would show up.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Gives each test its own data folder, a recording LVview and a file that collects dialogs, then
// starts the dialog in the test process.
class OtfDialog : public monitor_test::MonitorSession {
  protected:
    // The dialog's form library keeps its display for the process.
    OtfDialog() : MonitorSession(monitor_test::ProcessXServer{}) {}
    void SetUp() override {
        MonitorSession::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so it has to be checked
        // here before the session is used.
        if (HasFatalFailure()) return;
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        bin_ = desktop_test::private_bin(env_.base(), {"LVview"});
        viewerArgs_ = data_ + "/lvview.args";
        desktop_test::write_recorder(bin_ + "/LVview", viewerArgs_);
        sink_ = env_.file("dialogs");
        // Set before start(), so that dialogs raised from then on are recorded in the sink file.
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        otfapp::start();
    }
    void TearDown() override {
        // The form library lives on between tests. The dialog drops its widget handles first, so
        // none of them still refers to a forgotten window when the next test calls start().
        otfapp::reset();
        WMForgetWindows();
        WMSetDialogHook(nullptr);
        MonitorSession::TearDown();
    }
    // Puts a recorder in the place of tramblex and returns the path of its record. The text in
    // then ends the script and so sets the exit status. Deleting the old record first means that
    // one found later comes from a later run.
    std::string stub_tramblex(const std::string& then) {
        const std::string record = data_ + "/tramblex.args";
        fs::remove(record);
        fs::remove(bin_ + "/tramblex");
        desktop_test::write_recorder(bin_ + "/tramblex", record, then);
        return record;
    }

    std::string data_, bin_, sink_, viewerArgs_;
};

TEST_F(OtfDialog, RealTramblexWritesTheOtfAndThenTheViewerOpensIt) {
    // A shell would split this name at the blanks and run the part in brackets, which would create
    // a file named pwned.
    const std::string psf = data_ + "/my bead $(touch pwned).lv";
    ASSERT_TRUE(write_bead(psf, 0));
    otfapp::set_psf(psf.c_str());
    ASSERT_TRUE(otfapp::do_it_enabled());
    const std::string otf = otfapp::command().otf;
    EXPECT_EQ(fs::path(otf).extension(), ".otf");
    EXPECT_EQ(fs::path(otf).parent_path(), data_);
    otfapp::set_view_result(1);
    testing::internal::CaptureStdout();
    const int status = otfapp::press_do_it();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    EXPECT_TRUE(fs::exists(otf));
    // The two blanks before -smz surround the absent -cf, and the one at the end stands before the
    // absent lens option.
    const std::string line = env_.base() + "/bin/x86_64/tramblex " + psf + " " + otf +
                             " -sym -ratio=0. -rolloff=8  -smz  -x=0:63 -y=0:63 ";
    EXPECT_EQ(printed.rfind("tramblex command:\n" + line + "\n", 0), 0u) << printed;
    // press_do_it() waits for tramblex but not for the viewer, so its record is polled for.
    ASSERT_TRUE(
        ct_test::wait_until([&] { return fs::exists(viewerArgs_); }, std::chrono::seconds(20)));
    // The recorder writes the number of arguments first, then one argument per line.
    EXPECT_EQ(ct_test::read_file(viewerArgs_), "1\n" + otf + "\n");
    EXPECT_FALSE(fs::exists(data_ + "/pwned"));
    // A relative name would land in the working directory, so that is checked besides the data
    // folder.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OtfDialog, WordsOfTheCommandAndAFailedRun) {
    const std::string psf = data_ + "/bead.lv";
    ASSERT_TRUE(write_bead(psf, 10612));
    otfapp::set_psf(psf.c_str());
    EXPECT_EQ(otfapp::command().lens, 10612);
    // Roll-off 8 on 64 pixels: a size of 10 and a centre of 5 are refused.
    otfapp::set_sub_image(5, 20, 10, 30);
    const otfforge::SubImage& s = otfapp::command().sub;
    // The y values are accepted: y0 is 20 - 15 = 5 and y1 is 5 + 30 = 35. In x both values fall
    // back, which gives the full 0 to 63.
    EXPECT_EQ((std::vector<int>{s.cx, s.cy, s.sx, s.sy, s.x0, s.x1, s.y0, s.y1}),
              (std::vector<int>{32, 20, 64, 30, 0, 63, 5, 35}));
    otfapp::set_confocal(1);
    otfapp::set_view_result(1);
    const std::string record = stub_tramblex("exit 1\n");
    testing::internal::CaptureStdout();
    const int status = otfapp::press_do_it();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The leading 10 counts two names and eight options. The program's own path is not among them.
    EXPECT_EQ(
        lines(ct_test::read_file(record)),
        (std::vector<std::string>{"10", psf, data_ + "/bead.otf", "-sym", "-ratio=0.", "-rolloff=8",
                                  "-cf", "-smz", "-x=0:63", "-y=5:35", "-lens=10612"}));
    // Nothing is shown for a failed run, and the viewer is not started.
    EXPECT_TRUE(formkit::read_dialog_records(sink_).empty());
    EXPECT_FALSE(fs::exists(viewerArgs_));

    // An existing OTF is replaced only when the user agrees.
    ct_test::write_file(data_ + "/bead.otf", "old");
    // With the old record gone, its absence after the refusal shows that tramblex did not run.
    fs::remove(record);
    // The answer has to be queued before Do It is pressed, as the question comes up inside that
    // call.
    WMPushDialogAnswer(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(otfapp::press_do_it(), -1);
    // The command is printed only after the overwrite question, so a refusal prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "CONFIRM"),
              std::vector<std::string>{"Output file " + data_ +
                                       "/bead.otf\nexists. Do you want to overwrite it?"});
    EXPECT_FALSE(fs::exists(record));

    // The limit for 64 pixels is 64 / 4 = 16, so 17 falls back to 8 while 16 is kept.
    otfapp::set_rolloff(17);
    EXPECT_EQ(otfapp::command().rolloff, 8);
    otfapp::set_rolloff(16);
    EXPECT_EQ(otfapp::command().rolloff, 16);
}

TEST_F(OtfDialog, UnsavedWindowIsRefusedAndASavedOneTakesItsFile) {
    // The window has a picture but no file behind it, which is the case the dialog must refuse.
    ASSERT_NE(open_window(1, 32, 32), nullptr);
    IMClose(1);
    otfapp::set_psf("1");
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "WARNING"),
              std::vector<std::string>{"Unsaved images can not be stitched.\n\nPlease Save the "
                                       "image as a file and\ntry again."});
    EXPECT_EQ(otfapp::command().psf, "");

    const std::string psf = data_ + "/saved.lv";
    ASSERT_TRUE(write_bead(psf, 0));
    // The same window now names an existing file, so the same entry "1" is accepted.
    IKAlFilename(1, 0, psf.c_str());
    otfapp::set_psf("1");
    EXPECT_EQ(otfapp::command().psf, psf);
    // The output name is built from the window's file, not from the number typed in.
    EXPECT_EQ(otfapp::command().otf, data_ + "/saved.otf");
}

}  // namespace
