// The movie saver in a launched session under Xvfb: movies read back frame
// by frame, the shown order, interrupting, the questions and warnings.

#include "monitor_session.hpp"
// clang-format off
#include "framereel.hpp"
// clang-format on

#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/window_interface.h"

namespace {

// Runs the movie saver inside the test process on a synthetic window and checks what it shows,
// writes and asks. Each test writes a window file with spot_window, opens the dialog with
// start_dialog and then calls the program's own callbacks as its widgets would. framereel::state()
// hands out pointers to the program's live values, so a test can set a field, call the callback
// that takes it up and read the result through the same object. Movies are decoded with ffmpeg and
// judged by where the bright spot lies; dialog texts come back from the sink file that SetUp
// installs.
constexpr int kSize = 64, kWindow = 96, kSections = 10;

// Names in a folder in readdir order, which is unspecified, so callers here only ask whether the
// list is empty. A folder that cannot be opened gives an empty list too.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Fixture that owns the session, a private temporary folder, a data folder for window files and
// movies, and the file that records dialogs.
class FrameReel : public monitor_test::MonitorSession {
  protected:
    // The dialog's form library keeps its display for the process.
    FrameReel() : MonitorSession(monitor_test::ProcessXServer{}) {}
    void SetUp() override {
        MonitorSession::SetUp();
        // An ASSERT in the base SetUp only returns from that function, so the failure has to be
        // asked for here before env_ is used.
        if (HasFatalFailure()) return;
        tmp_ = env_.file("tmp");
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        // The frame folder is made below TMPDIR. Pointing it at an otherwise empty folder lets a
        // test prove that nothing was left behind just by listing tmp_.
        env_.dir().setenv("TMPDIR", tmp_);
        sink_ = env_.file("dialogs");
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
    }
    // The program's windows stay for the process: the next test's dialogs
    // (the file chooser) take the shell of its own program, not this one.
    void TearDown() override {
        // The program's state and the remembered shell are process-wide, so both are cleared
        // before the base class takes the session down.
        framereel::reset();
        WMSetMostRecentShell(nullptr);
        MonitorSession::TearDown();
    }

    // Window 1 of `sections` Z sections, each with a bright 4 x 4 spot five
    // columns further right than the section before, near the data's first
    // rows (the bottom of the displayed picture).
    void spot_window(int sections, const std::string& file) {
        ASSERT_NE(open_window(1, kSize, kSize, sections), nullptr);
        for (int z = 0; z < sections; ++z) {
            std::vector<uint16_t> plane(size_t(kSize) * kSize, 0);
            // The spot covers rows 8 to 11 and four columns from spot(z). All other pixels stay 0,
            // so a decoded frame has one bright area.
            for (int y = 8; y < 12; ++y)
                for (int x = 0; x < 4; ++x) plane[size_t(y) * kSize + size_t(spot(z) + x)] = 1000;
            ASSERT_TRUE(write_plane(1, kSize, kSize, z, 0, 0, plane));
        }
        // The window is 96 x 96 pixels while the data is 64 x 64. The movie takes the window's
        // size, which is why the tests expect width and height 96.
        place(1, kWindow, kWindow);
        ASSERT_EQ(IWAlFilename(1, 0, file.c_str()), 1);
        IMClose(1);  // the program opens stream 1 itself
    }
    // First column of the spot in 0-based section z: 4, 9, 14 and so on, up to 49 for the tenth
    // section. With 64 columns at most 12 sections fit (59 to 62 for z = 11); a 13th would start
    // at 64 and run into the next row.
    static int spot(int z) { return 4 + 5 * z; }

    // Starts the program as the command line "FrameReel 1" would, for window 1. The count 2 leaves
    // out the closing null pointer.
    void start_dialog() {
        char name[] = "FrameReel", one[] = "1";
        char* argv[] = {name, one, nullptr};
        ASSERT_TRUE(framereel::start(2, argv));
    }

    std::vector<std::string> texts(const char* kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }

    // The spot's column in each decoded frame of the movie; its mean row
    // over all frames into *row.
    std::vector<int> spot_columns(const std::string& movie, int* width, int* height, int* row) {
        const std::string raw = env_.file("frames.raw");
        // ffmpeg is run without -y and would not overwrite an existing output file, and the format
        // test decodes three movies into this same name.
        std::remove(raw.c_str());
        EXPECT_EQ(ct_test::run_program({"/usr/bin/ffmpeg", "-v", "error", "-i", movie, "-f",
                                        "rawvideo", "-pix_fmt", "gray", raw},
                                       env_.file("ffmpeg.log")),
                  0)
            << ct_test::read_file(env_.file("ffmpeg.log"));
        std::vector<int> columns;
        long row_sum = 0, row_count = 0;
        const std::string bytes = ct_test::read_file(raw);
        // Gray output has one byte a pixel, so a frame is width times height bytes, 9216 for 96 x
        // 96, with nothing between frames.
        const size_t frame = size_t(*width) * size_t(*height);
        // An incomplete frame at the end is not counted. The test for frame > 0 keeps a zero size
        // from looping forever, since the offset would then never grow.
        for (size_t at = 0; frame > 0 && at + frame <= bytes.size(); at += frame) {
            long sum = 0, count = 0;
            // Positions above 200 are averaged to find the spot despite blurred edges from lossy
            // coding. Offset 5000 in a 96-wide frame is row 52, column 8.
            for (size_t p = 0; p < frame; ++p)
                if (static_cast<unsigned char>(bytes[at + p]) > 200) {
                    sum += long(p % size_t(*width));
                    ++count;
                    row_sum += long(p / size_t(*width));
                    ++row_count;
                }
            // A frame without a bright pixel yields -1 and still takes its place, so the vector's
            // size remains the number of decoded frames.
            columns.push_back(count ? int(sum / count) : -1);
        }
        *row = row_count ? int(row_sum / row_count) : -1;
        return columns;
    }

    // ffprobe's counted frames, width, height and rate of the first stream.
    std::string probe(const std::string& movie) {
        const std::string log = env_.file("probe.log");
        // The old log goes first, so the text returned below cannot be that of the previous movie
        // when a test probes several.
        std::remove(log.c_str());
        EXPECT_EQ(ct_test::run_program(
                      {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                       "-show_entries", "stream=nb_read_frames,width,height,r_frame_rate", "-of",
                       "default=noprint_wrappers=1", movie},
                      log),
                  0);
        return ct_test::read_file(log);
    }

    std::string tmp_, data_, sink_;
};

// Frame hook that presses Interrupt from inside the capture. Acting on frame 3 exactly makes the
// number of written frames predictable.
void interrupt_after_three(int frame) {
    if (frame == 3) InterruptIt(nullptr);
}

TEST_F(FrameReel, DoItMakesEachFormatFromTheSectionsInOrder) {
    spot_window(kSections, data_ + "/cells.img");
    start_dialog();
    framereel::State s = framereel::state();
    ASSERT_TRUE(*s.valid_input && *s.valid_output);
    EXPECT_EQ(std::string(s.movie_path), data_ + "/cells.mov");
    EXPECT_EQ(s.z[1], kSections);
    // Ten sections at the starting rate of 5 frames a second, the rate ffprobe reports below, make
    // 2.0 seconds.
    EXPECT_STREQ(s.duration_text, "2.0 sec");

    // Indexed by the format number: 0 Quicktime, 1 AVI, 2 MPEG.
    const char* extensions[] = {".mov", ".avi", ".mpg"};
    for (int format = 0; format < 3; ++format) {
        SelectOutputFormat(format, nullptr, nullptr);
        const std::string movie = data_ + "/cells" + extensions[format];
        ASSERT_EQ(std::string(s.movie_path), movie);
        // MakeMovie returns only when the movie is done or given up, so the status and the file
        // can be checked right after it.
        MakeMovie(nullptr);
        EXPECT_STREQ(s.status_text, "Finished") << format;
        ASSERT_TRUE(exists(movie)) << format;
        EXPECT_EQ(framereel::frames_written(), kSections);
        const std::string info = probe(movie);
        EXPECT_NE(info.find("width=96"), std::string::npos) << info;
        EXPECT_NE(info.find("height=96"), std::string::npos) << info;
        EXPECT_NE(info.find("nb_read_frames=10"), std::string::npos) << info;
        // An MPEG-1 stream can code only a fixed set of frame rates, and 5 is not among them, so
        // the .mpg movie's rate is not compared.
        if (format != 2) {
            EXPECT_NE(info.find("r_frame_rate=5/1"), std::string::npos) << info;
        }
        int width = kWindow, height = kWindow, row = -1;
        const std::vector<int> columns = spot_columns(movie, &width, &height, &row);
        // Upright frames: the spot is in the lower half of the picture.
        EXPECT_GT(row, kWindow / 2) << format;
        ASSERT_EQ(columns.size(), size_t(kSections)) << format;
        // The spot moves five pixels a section, starting where section 1 has it.
        for (int z = 1; z < kSections; ++z)
            EXPECT_NEAR(columns[size_t(z)] - columns[0], spot(z) - spot(0), 1)
                << format << " " << z;
        // Checked after each format, because a later run could otherwise hide which one left its
        // frames or playlist.
        EXPECT_TRUE(entries(tmp_).empty()) << format;
    }
    EXPECT_TRUE(texts("WARNING").empty());
}

TEST_F(FrameReel, PreviewShowsTheSectionsInTheChosenOrder) {
    spot_window(kSections, data_ + "/cells.img");
    start_dialog();
    framereel::State s = framereel::state();
    *s.frame_rate = 1000;
    // The field takes 1000 but the callback limits it: ten frames last "1.0 sec" below, so the
    // rate in use is 10.
    SetFrameRate(nullptr);

    SelectLoopMode(2, nullptr, nullptr);
    s.z[1] = 5;
    SetZEnd(nullptr);
    // Sections 1 to 5 forward and back are 10 frames, and 10 / 10 gives 1.0 second.
    EXPECT_STREQ(s.duration_text, "1.0 sec");
    SelectPreview(nullptr);
    // The log holds 1-based "section:time" pairs. Section 5 appears twice in a row, because the
    // backward pass starts again at the end section.
    EXPECT_EQ(framereel::shown_log(), "1:1 2:1 3:1 4:1 5:1 5:1 4:1 3:1 2:1 1:1 ");
    EXPECT_STREQ(s.status_text, " ");

    SelectLoopMode(0, nullptr, nullptr);
    s.z[1] = 10;
    s.z[2] = 3;
    // This one callback takes up the new end as well as the step: the duration becomes 10 div 3 =
    // 3 frames over 10 a second.
    SetZIncrement(nullptr);
    EXPECT_STREQ(s.duration_text, "0.3 sec");  // 3 frames at 10 fps
    SelectPreview(nullptr);
    // The preview shows four sections although the duration counts three: 1, 4, 7 and 10 all lie
    // within the inclusive range.
    EXPECT_EQ(framereel::shown_log(), "1:1 4:1 7:1 10:1 ");
    EXPECT_TRUE(entries(tmp_).empty());
}

TEST_F(FrameReel, InterruptCancelsAndLeavesNothing) {
    spot_window(kSections, data_ + "/cells.img");
    start_dialog();
    framereel::State s = framereel::state();
    SelectOutputFormat(1, nullptr, nullptr);
    framereel::set_frame_hook(interrupt_after_three);
    MakeMovie(nullptr);
    // The hook is process-wide, so it is taken out before another test makes a movie.
    framereel::set_frame_hook(nullptr);
    EXPECT_STREQ(s.status_text, "Canceled");
    // The frame during which the interrupt came is still counted, and none follows it.
    EXPECT_EQ(framereel::frames_written(), 3);
    EXPECT_EQ(*s.percent_done, 0);
    EXPECT_FALSE(exists(data_ + "/cells.avi"));
    EXPECT_TRUE(entries(tmp_).empty());
}

// Types a name into the file chooser once it is shown and presses OK.
void choose_when_shown(XtPointer name, XtIntervalId*) {
    // Over the window dialogs appear on: the first program window of the
    // process, when earlier tests opened theirs.
    Widget dialog = nullptr;
    for (Widget shell : {baseshell, topshell})
        if (!dialog && shell) dialog = XtNameToWidget(shell, "file_chooser_popup.file_chooser");
    if (!dialog || !XtIsManaged(dialog)) {
        // The chooser is not up yet, so the timer arms itself again every 20 ms. This works
        // because SelectOutputFile keeps dispatching events while it waits for the answer.
        XtAppAddTimeOut(WMRetAppContext(), 20, choose_when_shown, name);
        return;
    }
    XmTextFieldSetString(XtNameToWidget(dialog, "*name_field"), static_cast<char*>(name));
    // Calling the button's callbacks directly has the effect of a click without needing pointer
    // events or focus.
    XtCallCallbacks(XtNameToWidget(dialog, "*ok"), XmNactivateCallback, nullptr);
}

TEST_F(FrameReel, MovieFileChooserSetsTheOutputPath) {
    spot_window(3, data_ + "/cells.img");
    start_dialog();
    framereel::State s = framereel::state();
    SelectOutputFormat(1, nullptr, nullptr);
    const std::string out = env_.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    // The base name is cut at its first dot and gets the extension of the chosen format, so
    // "run.2.tif" becomes "run.avi".
    std::string chosen = out + "/run.2.tif";
    // The timer must be armed before SelectOutputFile, which does not return until the chooser is
    // answered. It keeps a bare pointer into chosen, so that string has to stay alive and
    // unchanged until then.
    XtAppAddTimeOut(WMRetAppContext(), 0, choose_when_shown, chosen.data());
    SelectOutputFile(nullptr);
    EXPECT_EQ(std::string(s.movie_path), out + "/run.avi");
    EXPECT_TRUE(*s.valid_output);
    EXPECT_TRUE(texts("WARNING").empty());

    // A folder that does not exist is refused.
    chosen = env_.file("missing") + "/run.avi";
    XtAppAddTimeOut(WMRetAppContext(), 0, choose_when_shown, chosen.data());
    SelectOutputFile(nullptr);
    EXPECT_FALSE(*s.valid_output);
    EXPECT_EQ(texts("WARNING"), (std::vector<std::string>{"Error: Output directory is invalid."}));
}

TEST_F(FrameReel, OverwriteAnsweredNoKeepsTheOldMovie) {
    spot_window(3, data_ + "/cells.img");
    start_dialog();
    framereel::State s = framereel::state();
    SelectOutputFormat(1, nullptr, nullptr);
    ct_test::write_file(data_ + "/cells.avi", "old movie");
    // The answer is queued before the question is asked; 0 is No. Without it the confirmation
    // would wait for a user.
    WMPushDialogAnswer(0);
    MakeMovie(nullptr);
    EXPECT_EQ(ct_test::read_file(data_ + "/cells.avi"), "old movie");
    EXPECT_EQ(
        texts("CONFIRM"),
        (std::vector<std::string>{"Movie Output File Exists.\nDo you want to overwrite it?"}));
    EXPECT_TRUE(entries(tmp_).empty());
    EXPECT_STRNE(s.status_text, "Finished");
}

TEST_F(FrameReel, QuicktimeNeedsFfmpegOnThePath) {
    spot_window(3, data_ + "/cells.img");
    start_dialog();
    framereel::State s = framereel::state();
    SelectOutputFormat(1, nullptr, nullptr);
    // PATH now names only the data folder, which holds no ffmpeg, so the switch to Quicktime must
    // be refused and AVI with its path kept.
    env_.dir().setenv("PATH", data_);
    SelectOutputFormat(0, nullptr, nullptr);
    EXPECT_EQ(*s.output_format, 1);
    EXPECT_STREQ(s.format_text, "AVI");
    EXPECT_EQ(std::string(s.movie_path), data_ + "/cells.avi");
    EXPECT_EQ(texts("WARNING"),
              (std::vector<std::string>{"Quicktime movie creation is not available."}));
}

// With one section and one time point neither loop can be switched on, so the frame count is 0 and
// the duration reads 0.0 seconds.
TEST_F(FrameReel, OneSectionWindowHasNothingToStep) {
    spot_window(1, data_ + "/single.img");
    start_dialog();
    framereel::State s = framereel::state();
    EXPECT_FALSE(framereel::z_toggle_sensitive());
    EXPECT_FALSE(framereel::time_toggle_sensitive());
    EXPECT_EQ(*s.loop_z, 0);
    EXPECT_EQ(*s.loop_time, 0);
    EXPECT_STREQ(s.duration_text, "0.0 sec");
}

TEST_F(FrameReel, MovieMakerThatWritesNothingIsReported) {
    spot_window(3, data_ + "/cells.img");
    start_dialog();
    const std::string fake = env_.file("fakebase");
    ASSERT_EQ(system(("mkdir -p " + fake + "/bin/x86_64").c_str()), 0);
    ct_test::write_file(fake + "/bin/x86_64/reelvane", "#!/bin/sh\nexit 0\n");
    chmod((fake + "/bin/x86_64/reelvane").c_str(), 0755);
    // The movie maker is looked up below CT_BASE, so changing it puts the script in the real
    // program's place.
    IWSetConfig("CT_BASE", fake.c_str());
    SelectOutputFormat(1, nullptr, nullptr);
    MakeMovie(nullptr);
    EXPECT_EQ(texts("WARNING"), (std::vector<std::string>{"Error: Failed to create the movie"}));
    EXPECT_TRUE(entries(tmp_).empty());
}

}  // namespace
