// The Align Image dialog in-process against a launched session: a run of
// the real secalign on sections moved by known amounts, the argument list a
// recording stub receives, each end of a run, and the field rules.

#include "monitor_session.hpp"
// clang-format off
#include "align_app.hpp"
#include "stub_bin.hpp"
// clang-format on

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>

#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"

namespace {

namespace fs = std::filesystem;

// Gaussian spots of several sizes, at random places away from the borders.
struct Spots {
    struct Spot {
        double x, y, sigma, height;
    };
    std::vector<Spot> spots;
    // The fixed seed gives the same spots on each run. Centres lie in the middle half of the
    // image, 24 to 72 for a size of 96, so small shifts keep them inside.
    explicit Spots(int size) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> at(size * 0.25, size * 0.75), s(2.5, 6), h(200, 900);
        for (int k = 0; k < 14; ++k) spots.push_back({at(rng), at(rng), s(rng), h(rng)});
    }
    // A background of 100 plus the sum of the spots. It takes fractional positions, which lets
    // write_stack move sections by parts of a pixel without resampling.
    double operator()(double x, double y) const {
        double v = 100;
        for (const Spot& p : spots) {
            const double r2 = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
            v += p.height * std::exp(-r2 / (2 * p.sigma * p.sigma));
        }
        return v;
    }
};

// nz sections of nw wavelengths; section z shows the spots moved by
// -shift[z] (its content at x is the first section's at x + dx).
bool write_stack(const std::string& path, int nx, int ny, int nz, int nw,
                 const std::vector<std::pair<double, double>>& shift = {}) {
    const int st = 31;
    if (IMOpen(st, path.c_str(), "new") != 0) return false;
    IMAlCon(st, 1);
    if (IMCrHdr2(st, nx, ny, nz, nw, 1, 0, 2) != 0) return false;
    std::vector<float> waves(static_cast<size_t>(nw));
    // Gives 450, 530 and 610 for three wavelengths.
    for (int w = 0; w < nw; ++w) waves[size_t(w)] = 450.0f + 80 * w;
    IMAlWav(st, nw, waves.data());
    IMAlDel2(st, 0.1f, 0.1f, 0.2f);
    const Spots f(nx);
    std::vector<float> plane(size_t(nx) * ny);
    for (int w = 0; w < nw; ++w)
        for (int z = 0; z < nz; ++z) {
            // Sections beyond the end of the list are not moved, so an empty list writes identical
            // planes.
            const double dx = size_t(z) < shift.size() ? shift[size_t(z)].first : 0;
            const double dy = size_t(z) < shift.size() ? shift[size_t(z)].second : 0;
            // With dx = 1.6 the first pixel samples the spots at 2.6, where an unmoved section
            // samples them at 1. That offset is what secalign has to find.
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    plane[size_t(y) * nx + x] = float(f(x + 1 + dx, y + 1 + dy));
            if (IMPosnZWT(st, z, w, 0) != 0 || IMWrSec(st, plane.data()) != 0) return false;
        }
    // The result is kept until the stream has been closed, so closing happens whether or not the
    // header was written.
    const int rc = IMWrHdr(st, "spots", 0, 0, 2000, 500);
    IMClose(st);
    return rc == 0;
}

struct Row {
    int z = 0;
    double dx = 0, dy = 0;
};
// Reads the first five columns of each row, parted by tabs or spaces, and keeps section, dx and
// dy. Rows that do not parse are dropped, so callers compare the row count as well.
std::vector<Row> shift_table(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream l(line);
        Row r;
        int w = 0, t = 0;
        if (l >> r.z >> w >> t >> r.dx >> r.dy) rows.push_back(r);
    }
    return rows;
}

// Empty lines are kept, because an option that is off reaches secalign as an empty argument and
// must show up in the comparison.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Starts the dialog inside the test process with its message boxes written to a file and the
// viewer replaced by a recorder. The dialog's state is global, so TearDown has to reset it or one
// test's fields would reach the next.
class AlignDialog : public monitor_test::MonitorSession {
  protected:
    // The dialog's form library keeps its display for the process.
    AlignDialog() : MonitorSession(monitor_test::ProcessXServer{}) {}
    void SetUp() override {
        MonitorSession::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it must be checked
        // before env_ is used.
        if (HasFatalFailure()) return;
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        bin_ = desktop_test::private_bin(env_.base(), {"LVview"});
        viewerArgs_ = data_ + "/lvview.args";
        // The recorder's file shows whether the viewer was started and with what arguments.
        desktop_test::write_recorder(bin_ + "/LVview", viewerArgs_);
        sink_ = env_.file("dialogs");
        // Set before start(), so that dialogs shown while the window is built are captured too.
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        ASSERT_TRUE(alignapp::start());
    }
    void TearDown() override {
        // Undoes SetUp in reverse, with the session closed last.
        alignapp::reset();
        WMSetDialogHook(nullptr);
        MonitorSession::TearDown();
    }
    // secalign replaced by a script that records its arguments, then runs `then`.
    std::string stub_secalign(const std::string& then = "exit 0\n") {
        const std::string record = data_ + "/secalign.args";
        // With the old record gone, a record found later proves that the stub ran again.
        fs::remove(record);
        desktop_test::write_recorder(bin_ + "/secalign", record, then);
        return record;
    }
    // Returns the texts of one kind since the sink was last removed, so earlier dialogs of a test
    // are included.
    std::vector<std::string> texts(const char* kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }

    std::string data_, bin_, sink_, viewerArgs_;
};

// Covers the whole path with the real program: derived names, default region, shift table, output
// image and viewer.
TEST_F(AlignDialog, RealSecalignFindsTheKnownShifts) {
    const std::vector<std::pair<double, double>> shift{
        {0, 0}, {1.6, -0.7}, {3.1, 0.4}, {2.2, 2.5}, {-0.9, 1.3}};
    // The blank tests the naming too: the derived names have an underscore in its place.
    const std::string in = data_ + "/moved cells.lv";
    ASSERT_TRUE(write_stack(in, 96, 96, int(shift.size()), 1, shift));
    alignapp::set_input(in.c_str());
    ASSERT_TRUE(alignapp::do_it_enabled());
    // This reference stays bound to the dialog's own record, so o.table and o.output can still be
    // used after the run.
    const axismatch::Options& o = alignapp::options();
    EXPECT_EQ(o.output, data_ + "/moved_cells_ALN.lv");
    EXPECT_EQ(o.table, data_ + "/moved_cells_ALN.tab");
    EXPECT_EQ(o.axis, axismatch::kZ);
    EXPECT_EQ((std::vector<int>{o.xr[0], o.xr[1], o.yr[0], o.yr[1]}),
              (std::vector<int>{0, 95, 0, 95}));
    // 0 asks for the finest shifts; the table is compared to within 0.1 pixel against fractions
    // such as 1.6 and -0.7.
    alignapp::set_precision(0);
    ASSERT_EQ(alignapp::press_do_it(), 0) << ct_test::read_file(sink_);
    const std::vector<Row> rows = shift_table(ct_test::read_file(o.table));
    ASSERT_EQ(rows.size(), shift.size()) << ct_test::read_file(o.table);
    for (size_t z = 0; z < rows.size(); ++z) {
        SCOPED_TRACE(z);
        EXPECT_EQ(rows[z].z, int(z));
        EXPECT_NEAR(rows[z].dx, shift[z].first, 0.1);
        EXPECT_NEAR(rows[z].dy, shift[z].second, 0.1);
    }
    EXPECT_TRUE(fs::exists(o.output));
    // The viewer is a separate process and may write its record after press_do_it() has returned.
    ASSERT_TRUE(
        ct_test::wait_until([&] { return fs::exists(viewerArgs_); }, std::chrono::seconds(20)));
    // The record holds the argument count and then one argument a line.
    EXPECT_EQ(ct_test::read_file(viewerArgs_), "1\n" + o.output + "\n");
}

// Checks the exact words secalign receives, the verbose listing and the overwrite question.
TEST_F(AlignDialog, SixteenArgumentsReachSecalign) {
    // The name holds a blank and shell syntax; it must arrive unchanged as one argument.
    const std::string in = data_ + "/waves $(touch pwned).lv";
    // One section and three wavelengths: the default axis becomes wavelength, and choosing Z must
    // be refused.
    ASSERT_TRUE(write_stack(in, 512, 16, 1, 3));
    const std::string record = stub_secalign();
    alignapp::set_input(in.c_str());
    EXPECT_EQ(alignapp::options().axis, axismatch::kWave);
    alignapp::set_axis(axismatch::kZ);
    EXPECT_EQ(texts("WARNING"), std::vector<std::string>{"Align a different axis. The image "
                                                         "contains only one Z section."});
    EXPECT_EQ(alignapp::options().axis, axismatch::kWave);
    // Given backwards, to be swapped into 100:300.
    alignapp::set_x_range(300, 100);
    // Beyond both ends of a height of 16, to be cut to 0:15.
    alignapp::set_y_range(-3, 40);
    alignapp::set_view_result(0);
    const std::string stem = data_ + "/out `touch pwned`";
    alignapp::set_output((stem + ".lv").c_str());
    alignapp::set_table((stem + ".tab").c_str());
    // Verbose is read when Do It runs, so switching it on after start() still takes effect.
    std::string name = "AxisMatch", verbose = "-v";
    char* argv[] = {name.data(), verbose.data()};
    alignapp::prepare(2, argv);
    testing::internal::CaptureStdout();
    ASSERT_EQ(alignapp::press_do_it(), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // 15 counts the arguments after the program name. The two empty strings are rotation and
    // invert switched off, the centre is 512/2 and 16/2, and reference wavelength 1 is sent as 0.
    EXPECT_EQ(
        lines(ct_test::read_file(record)),
        (std::vector<std::string>{"15", in, stem + ".lv", stem + ".tab", "-power=2.00", "-space=t",
                                  "-sub=0.25", "-subsamp=1", "-W", "-searches=1", "",
                                  "-cent=256.00:8.00", "-wref=0", "", "-x=100:300", "-y=0:15"}));
    EXPECT_FALSE(fs::exists(data_ + "/pwned"));
    EXPECT_FALSE(fs::exists(viewerArgs_));
    // Verbose: each argument by position, then the result.
    const std::vector<std::string> shown = lines(printed);
    // One heading, 16 words and the return value make 18 lines.
    ASSERT_EQ(shown.size(), 18u) << printed;
    EXPECT_EQ(shown[0], "Command and arguments:");
    EXPECT_EQ(shown[1], "Arg 0: " + bin_ + "/secalign");
    EXPECT_EQ(shown[11], "Arg 10: ");
    EXPECT_EQ(shown[16], "Arg 15: -y=0:15");
    EXPECT_EQ(shown[17], "secalign return value 0");

    // An existing output is replaced only when the user agrees.
    ct_test::write_file(stem + ".lv", "old");
    // The earlier run's record has to go, or the check that secalign was not started would find
    // it.
    fs::remove(record);
    // Queues a "no" for the coming question; otherwise the run would need someone to answer it.
    WMPushDialogAnswer(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(alignapp::press_do_it(), -1);
    // The refusal comes before the verbose listing, so nothing is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(texts("CONFIRM"),
              std::vector<std::string>{"Output file " + stem + ".lv\nexists. Overwrite the file?"});
    EXPECT_FALSE(fs::exists(record));
}

// Runs Do It once for each way the child can end and compares both the result and the one dialog
// shown.
TEST_F(AlignDialog, EachEndOfARunIsShown) {
    const std::string in = data_ + "/stack.lv";
    ASSERT_TRUE(write_stack(in, 32, 32, 3, 1));
    alignapp::set_input(in.c_str());
    struct Case {
        const char* what;
        const char* script;  // nullptr: no secalign at all
        int result;
        const char* kind;
        const char* text;
    };
    // The signal case uses exec so that the signalled process is the one the dialog waits for, and
    // restores SIGQUIT's default action because an ignored signal stays ignored across exec. In
    // the last case the child itself starts, but execv fails and it exits 127.
    const Case cases[] = {
        {"cancelled", "exit 2\n", 2, "INFO", "Align Image Canceled"},
        {"quit by signal",
         "exec /usr/bin/python3 -c 'import os, signal; signal.signal(signal.SIGQUIT, "
         "signal.SIG_DFL); os.kill(os.getpid(), signal.SIGQUIT)'\n",
         1, "INFO", "Align Image Canceled"},
        {"killed", "kill -KILL $$\n", 1, "WARNING", "Align Image process failed\ndue to signal 9"},
        {"failed", "exit 1\n", 1, "WARNING", "Vorta Align Image process failed."},
        {"not startable", nullptr, 1, "WARNING", "Vorta Align Image process failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying the sink for each case lets the count below prove that exactly one dialog
        // appeared.
        fs::remove(sink_);
        if (c.script)
            stub_secalign(c.script);
        else
            fs::remove(bin_ + "/secalign");
        EXPECT_EQ(alignapp::press_do_it(), c.result);
        EXPECT_EQ(texts(c.kind), std::vector<std::string>{c.text});
        EXPECT_EQ(formkit::read_dialog_records(sink_).size(), 1u);
    }
    // None of the cases returned 0, so the viewer must not have been started although View Result
    // is on.
    EXPECT_FALSE(fs::exists(viewerArgs_));
}

// Drives the setters without a run: a refused file, out-of-range fields, a single-element axis,
// and a window number as input.
TEST_F(AlignDialog, FieldRules) {
    ct_test::write_file(data_ + "/notes.lv", "not an image");
    alignapp::set_input((data_ + "/notes.lv").c_str());
    ASSERT_EQ(texts("WARNING").size(), 1u);
    // Only the start is compared, since the rest is the image library's own error text.
    EXPECT_EQ(
        texts("WARNING")[0].rfind("Input image specified must be a Lumenvale image.\n\nError: ", 0),
        0u);
    // The refused name is cleared and Do It stays disabled, as no input has been accepted yet.
    EXPECT_EQ(alignapp::options().input, "");
    EXPECT_FALSE(alignapp::do_it_enabled());

    const std::string in = data_ + "/times.lv";
    // 64 by 40 with one section and two wavelengths; the limits expected below follow from these
    // sizes.
    ASSERT_TRUE(write_stack(in, 64, 40, 1, 2));
    alignapp::set_input(in.c_str());
    // Wavelength 3 of 2 falls back to 1, while 2 is the last one allowed and is kept.
    alignapp::set_reference_wave(3);
    EXPECT_EQ(alignapp::options().refWave, 1);
    alignapp::set_reference_wave(2);
    EXPECT_EQ(alignapp::options().refWave, 2);
    alignapp::set_effort(21);
    EXPECT_EQ(alignapp::options().effort, 20);
    // 70 lies beyond the width of 64 and becomes 32; 10 fits the height of 40 and stays.
    alignapp::set_rotation(1, 70, 10);
    EXPECT_EQ(alignapp::options().centre[0], 32.0f);
    EXPECT_EQ(alignapp::options().centre[1], 10.0f);
    // The image has one time point, so the axis returns to wavelength, the first with more than
    // one element.
    alignapp::set_axis(axismatch::kTime);
    EXPECT_EQ(texts("WARNING").back(),
              "Align a different axis. The image contains only one time-point.");
    EXPECT_EQ(alignapp::options().axis, axismatch::kWave);

    // An image window: its saved file becomes the input; without one the
    // names stay as they were.
    ASSERT_NE(open_window(1, 48, 20, 4), nullptr);
    IMClose(1);
    alignapp::set_input("1");
    EXPECT_EQ(alignapp::options().input, "1");
    // Still the name derived from times.lv, while the sizes, region and axis below already come
    // from the window.
    EXPECT_EQ(alignapp::options().output, data_ + "/times_ALN.lv");
    EXPECT_EQ(alignapp::sizes().nz, 4);
    // Four sections move the axis from wavelength back to Z.
    EXPECT_EQ(alignapp::options().axis, axismatch::kZ);
    EXPECT_EQ(alignapp::options().xr[1], 47);
    // Once the window is tied to an existing file, the same number resolves to that file's name.
    IKAlFilename(1, 0, in.c_str());
    alignapp::set_input("1");
    EXPECT_EQ(alignapp::options().input, in);
}

}  // namespace
