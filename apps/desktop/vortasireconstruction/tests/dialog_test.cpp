// VortaSIReconstruction with its dialog up in a launched session: the mode
// label and the per-channel k0 button for each acquisition type, stored
// options, a two-beam command file of "Run Later" and a run into an image
// window, the controls found by the names of their windows.

#include "monitor_session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "si_fixture.hpp"

#include "field_text.hpp"

namespace {

using namespace std::chrono_literals;

// Drives the dialog program from outside, as a user would. A test writes its input files, sets
// environment variables, starts the program as a child process, finds its controls by window name
// and works them with xdotool. Results are read back from what the program and its engine leave
// behind: settings, command files, logs, recorded dialog texts, image windows and the screen.
// Variables, answers and a replaced engine have to be in place before start(), since the child
// inherits the environment at the fork. The fixture tracks one child in pid_, so stop() comes
// before another start().
class SIDialog : public monitor_test::MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be looked for here before its session is used.
        if (HasFatalFailure()) return;
        ct_test::write_file(env_.base() + "/config/VortaDrawerSetup.ini",
                            ct_test::read_file(FIXTURES "/VortaDrawerSetup.ini"));
        // dialogs() reads this same file, so the name here and the name there have to agree.
        env_.dir().setenv("WM_DIALOG_SINK", env_.file("dialogs.txt"));
        env_.dir().setenv("WM_NAME_WINDOWS", "1");
        env_.dir().setenv("LV_DATA", env_.home());
        registry_ = "/tmp/.Celestor_PIDS_" + env_.user();
    }
    void TearDown() override {
        // The program is ended and reaped first, so that it is no longer running when its registry
        // file is removed and the session under it is taken down.
        stop();
        std::remove(registry_.c_str());
        MonitorSession::TearDown();
    }

    // An image of nz sections of one wavelength with an acquisition title.
    void write_input(const std::string& path, int nz, float dz, const std::string& label) {
        // Stream 40 stays clear of windows 1 and 2, which one test has open in this process while
        // it writes an OTF through this helper. The ASSERTs below leave only this helper when they
        // fail, which is why callers check HasFatalFailure() before they go on.
        const int stream = 40;
        ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0) << path;
        ASSERT_EQ(IMCrHdr3(stream, 8, 8, nz, 1, 1, 1, 0, 6), 0);
        const float wave = 525, spacing[3] = {0.1f, 0.1f, dz};
        ASSERT_EQ(IMAlWav(stream, 1, &wave), 0);
        IMAlDel(stream, spacing);
        if (!label.empty()) {
            std::string title = label;  // one 80-character title
            title.resize(80, ' ');
            IMAlLab(stream, title.c_str(), 1);
        }
        ASSERT_EQ(IMWrHdr2(stream, 1), 0);
        // One section is 8 by 8 pixels, hence 64 values; the same constant plane is written for
        // each z.
        std::vector<uint16_t> plane(64, 100);
        for (int z = 0; z < nz; ++z) {
            ASSERT_EQ(IMPosnZWTP(stream, z, 0, 0, 0), 0);
            ASSERT_EQ(IMWrSec(stream, plane.data()), 0);
        }
        ASSERT_EQ(IMWrHdr(stream, "test input", 1, 0, 100, 100), 0);
        IMClose(stream);
    }

    // Forks and runs the program with the given arguments, its standard output and errors appended
    // to run.log. Appending keeps the text of earlier starts, so a test that starts the program
    // several times has it all in one log for its failure messages.
    void start(const std::vector<std::string>& args) {
        std::vector<std::string> all{env_.base() + "/bin/x86_64/VortaSIReconstruction"};
        all.insert(all.end(), args.begin(), args.end());
        const std::string log = env_.file("run.log");
        // Text still buffered at the fork would exist in both processes, so it is flushed
        // beforehand.
        std::fflush(nullptr);
        // Taken before the fork, because getpid() in the child would give the child's own number
        // instead of the parent's.
        pid_t parent = getpid();
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ct_test::end_with_parent(parent);
            // Derived names without a folder land in the test's home.
            if (chdir(env_.home().c_str()) != 0) _exit(127);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            // The pointers refer to the strings in `all`, which therefore has to stay unchanged
            // until execv; execv finds the end of the arguments by the null pointer.
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit ends the child without running the exit
            // handlers it inherited from the test process.
            _exit(127);
        }
    }

    // Kills the program without asking it and reaps it. The guard matters: kill() with -1 would
    // signal every process the user may signal, and with 0 the whole process group. Setting pid_
    // back to -1 makes a second call, such as the one in TearDown, do nothing.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        ct_test::wait_child(pid_, 30s);
        pid_ = -1;
    }

    // True when a visible window of that name appears.
    bool shows(const std::string& name) {
        // Polls for up to 20 seconds, since the dialog comes up in its own time. The name is
        // anchored at both ends but is read as a regular expression, so the dots of "Group: g1..."
        // match any characters. xdotool prints one id per line, and one readable number counts as
        // found.
        return ct_test::wait_until(
            [&] {
                std::string cmd = "DISPLAY=" + xvfb_.display() +
                                  " xdotool search --onlyvisible --name '^" + name +
                                  "$' 2>/dev/null";
                FILE* pipe = popen(cmd.c_str(), "r");
                if (!pipe) return false;
                unsigned long id = 0;
                bool found = std::fscanf(pipe, "%lu", &id) == 1;
                pclose(pipe);
                return found;
            },
            20s);
    }

    // The id of the visible window of that name, 0 when none appears.
    unsigned long window(const std::string& name) {
        // Searches as shows() does but keeps the number read. When several visible windows bear
        // the name, the first one listed is taken; id stays 0 as long as nothing can be read, so
        // callers compare with 0 before using it.
        unsigned long id = 0;
        ct_test::wait_until(
            [&] {
                std::string cmd = "DISPLAY=" + xvfb_.display() +
                                  " xdotool search --onlyvisible --name '^" + name +
                                  "$' 2>/dev/null";
                FILE* pipe = popen(cmd.c_str(), "r");
                if (!pipe) return false;
                bool found = std::fscanf(pipe, "%lu", &id) == 1;
                pclose(pipe);
                return found;
            },
            20s);
        return id;
    }

    // Replaces a field's text and presses Return in it.
    void type_into(unsigned long field, const std::string& text) {
        // The raise ends in ";", so its failure does not matter, while the click and the key steps
        // are joined by "&&" and decide the result. End followed by shift+Home selects the old
        // text and BackSpace deletes it. The text stands in single quotes for the shell and so
        // must not contain one.
        const std::string out = env_.file("xdotool.out");
        const std::string d = "DISPLAY=" + xvfb_.display() + " xdotool ";
        std::string cmd = d + "windowraise " + std::to_string(field) + " >" + out + " 2>&1; " + d +
                          "mousemove --window " + std::to_string(field) + " 5 5 click 1 >>" + out +
                          " 2>&1 && " + d + "key End shift+Home BackSpace type '" + text + "' >>" +
                          out + " 2>&1 && " + d + "key Return >>" + out + " 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << ct_test::read_file(out);
    }

    // Raises the window, then clicks 5 pixels inside its upper left corner. It works on the window
    // id, so a button found once can be clicked again after its label has changed, as with "Do It"
    // and "Interrupt".
    void click(unsigned long w) {
        const std::string out = env_.file("xdotool.out");
        const std::string d = "DISPLAY=" + xvfb_.display() + " xdotool ";
        std::string cmd = d + "windowraise " + std::to_string(w) + " >" + out + " 2>&1; " + d +
                          "mousemove --window " + std::to_string(w) + " 5 5 click 1 >>" + out +
                          " 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << ct_test::read_file(out);
    }

    // The programs of the base directory with `name` (the engine by default)
    // replaced by `program`: the staged bin folder becomes a folder of links.
    void use_engine(const std::string& program, const std::string& name = "Moirex3D.fftw") {
        namespace fs = std::filesystem;
        const fs::path bin = env_.base() + "/bin";
        // The order counts here: the real folder behind bin is resolved first, then fs::remove
        // takes away the link and leaves the staged folder alone. A second call in the same test
        // would fail, because bin is by then a folder with entries, which fs::remove refuses to
        // delete.
        const fs::path stage = fs::canonical(bin);
        fs::remove(bin);
        fs::create_directories(bin / "x86_64");
        // x86_64 is skipped because a real folder of that name has just been made. Likewise the
        // loop below leaves out `name`, as creating the final link fails when its path is already
        // taken.
        for (const auto& e : fs::directory_iterator(stage))
            if (e.path().filename() != "x86_64")
                fs::create_symlink(e.path(), bin / e.path().filename());
        for (const auto& e : fs::directory_iterator(stage / "x86_64"))
            if (e.path().filename() != name)
                fs::create_symlink(e.path(), bin / "x86_64" / e.path().filename());
        fs::create_symlink(program, bin / "x86_64" / name);
    }

    // The text of the status field below the run's progress bar: of the
    // unlabelled fields, the one telling of the reconstruction.
    std::string status_text() {
        // Collects the visible fields whose name is "field:" with no label after it, reads the
        // text of each and keeps the one that begins with "SI Reconstruction". The result is empty
        // when no field has such a text, so callers poll until the wanted text is there.
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display) return "no display";
        std::string cmd = "DISPLAY=" + xvfb_.display() +
                          " xdotool search --onlyvisible --name '^field:$' 2>/dev/null";
        std::vector<std::string> fields;
        if (FILE* pipe = popen(cmd.c_str(), "r")) {
            for (unsigned long id = 0; std::fscanf(pipe, "%lu", &id) == 1;)
                fields.push_back(std::to_string(id));
            pclose(pipe);
        }
        std::string status;
        for (const std::string& field : fields) {
            const std::string text =
                program_test::field_text(display, field, [&](const auto& args) {
                    // field_text calls this with the xdotool arguments it needs; each is put in
                    // single quotes for the shell. A failing command is recorded as a test failure
                    // but does not stop the reading.
                    std::string line = "DISPLAY=" + xvfb_.display() + " xdotool";
                    for (const std::string& a : args) line += " '" + a + "'";
                    line += " >/dev/null 2>&1";
                    if (system(line.c_str()) != 0) ADD_FAILURE() << line;
                });
            if (text.rfind("SI Reconstruction", 0) == 0) status = text;
        }
        XCloseDisplay(display);
        return status;
    }

    // The top-level window holding `inside`.
    unsigned long top_window(unsigned long inside) {
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display) return 0;
        Window top = inside, root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // Climbs from parent to parent until the parent is the root window. Each successful
        // XQueryTree call allocates a list of children; the loop frees it before the next call,
        // and the line after the loop frees the last one.
        while (XQueryTree(display, top, &root, &parent, &children, &count) && parent != root) {
            if (children) XFree(children);
            top = parent;
        }
        if (children) XFree(children);
        XCloseDisplay(display);
        return top;
    }

    // What the window manager's close button sends to the dialog's shell.
    void close_dialog(unsigned long inside) {
        // Builds the WM_PROTOCOLS client message that carries WM_DELETE_WINDOW. With an empty
        // event mask, XSendEvent delivers it to the client that created the window, here the
        // program under test. XCloseDisplay also sends out what is still queued, so no separate
        // flush is needed.
        const unsigned long top = top_window(inside);
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display, nullptr);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = top;
        ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, top, False, NoEventMask, &ev);
        XCloseDisplay(display);
    }

    // The recorded texts are not cleared between the steps of a test, so later checks use an index
    // or a total count: two CONFIRM entries mean two questions since the test began.
    std::vector<std::string> dialogs(const std::string& kind) {
        return formkit::read_dialog_texts(env_.file("dialogs.txt"), kind);
    }

    // -1 means that no child is running.
    pid_t pid_ = -1;
    std::string registry_;
};

TEST_F(SIDialog, EachAcquisitionTypeShowsItsModeAndK0Button) {
    struct Case {
        const char* title;
        int nz;
        const char* label;
        const char* k0_button;
    };
    const Case cases[] = {
        {"2D 2Beam SI", 15, "Processing Mode: 2D, 2 Beam Reconstruction",
         "Set Up k0 for 3D/2D SI..."},
        {"3D 2Beam SI", 15, "Processing Mode: 3D, 2 Beam Reconstruction",
         "Set Up k0 for 3D/2D SI..."},
        {"2D TIRF SI", 15, "Processing Mode: TIRF, 2 Beam Reconstruction",
         "Set Up k0 for TIRF SI..."},
        {"2D 3Beam SI", 15, "Processing Mode: 2D, 3 Beam Reconstruction",
         "Set Up k0 for 3D/2D SI..."},
        {"3D 3Beam SI", 15, "Processing Mode: 3D, 3 Beam Reconstruction",
         "Set Up k0 for 3D/2D SI..."},
        // One plane and no title: a conventional image.
        {"", 1, "Warning: UNKNOWN ACQUISITION TYPE", "Set Up k0 for 3D/2D SI..."},
    };
    // Numbers the inputs, in0.lv to in5.lv, so that each case writes and opens a file of its own.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string in = env_.file("in" + std::to_string(n++) + ".lv");
        write_input(in, c.nz, 0.125f,
                    *c.title ? std::string(c.title) + " acquisition" : std::string());
        ASSERT_FALSE(HasFatalFailure());
        start({"-Input", in});
        EXPECT_TRUE(shows(c.label)) << ct_test::read_file(env_.file("run.log"));
        EXPECT_TRUE(shows(c.k0_button));
        // Several cases share the label of the k0 button, so a dialog left open from the case
        // before could satisfy the next search.
        stop();
    }
}

TEST_F(SIDialog, AChangedWienerConstantIsInTheSettingsFileAtOnce) {
    const std::string in = env_.file("in.lv");
    write_input(in, 40, 0.125f, "3D 3Beam SI acquisition");
    ASSERT_FALSE(HasFatalFailure());
    start({"-Input", in});
    const unsigned long field = window("field:Wiener Filter Constant");
    ASSERT_NE(field, 0u) << ct_test::read_file(env_.file("run.log"));
    type_into(field, "0.004");
    const std::string settings = std::string(IWGetUserConfigDirectory()) + "/user.ctrc";
    // The program writes its settings in its own time, hence the polling. Key and value are looked
    // for separately, which leaves the layout of the line between them open.
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return ct_test::read_file(settings).find("VORTA_WIENER_FILTER") != std::string::npos &&
                   ct_test::read_file(settings).find("0.004") != std::string::npos;
        },
        20s))
        << ct_test::read_file(settings);
}

TEST_F(SIDialog, AChannelBiasOfZeroKeepsTheStoredValue) {
    // The name is what BiasKey("GFP", "525") returns. Supplied through the environment, the value
    // 80 is known to the program without being in the user's settings file, so a later entry there
    // could only come from the dialog.
    env_.dir().setenv("VORTA_GFP_525_BKG", "80");
    const std::string in = env_.file("in.lv");
    write_input(in, 40, 0.125f, "3D 3Beam SI acquisition");
    ASSERT_FALSE(HasFatalFailure());
    start({"-Input", in});
    const unsigned long toggle = window("Use Channel-Specific Bias Offset");
    ASSERT_NE(toggle, 0u) << ct_test::read_file(env_.file("run.log"));
    click(toggle);
    const unsigned long button = window("Set Up Bias Offsets...");
    ASSERT_NE(button, 0u);
    click(button);
    const unsigned long green = window("field:525"), red = window("field:605");
    ASSERT_NE(green, 0u) << "the bias dialog did not open";
    ASSERT_NE(red, 0u);
    type_into(green, "0");
    type_into(red, "12.5");
    click(window("OK"));
    const std::string settings = std::string(IWGetUserConfigDirectory()) + "/user.ctrc";
    // Both fields are confirmed by the same OK. Waiting for the key of the 605 nm channel shows
    // that the values were saved; otherwise the missing 525 nm key checked below could just mean
    // that nothing had been written yet.
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return ct_test::read_file(settings).find("VORTA_mCherry_605_BKG") != std::string::npos;
        },
        20s))
        << ct_test::read_file(settings);
    // The 12.5 typed above is stored with two decimals.
    EXPECT_NE(ct_test::read_file(settings).find("12.50"), std::string::npos)
        << ct_test::read_file(settings);
    EXPECT_EQ(ct_test::read_file(settings).find("VORTA_GFP_525_BKG"), std::string::npos)
        << ct_test::read_file(settings);
}

}  // namespace

namespace {

TEST_F(SIDialog, ARunIntoAnExistingWindowAsksFirstThenScalesAndOverlaysIt) {
    use_engine(WINDOW_ENGINE);
    // A never-saved input window; its output is the first free window, 2.
    ASSERT_NE(open_window(1, 8, 8, 40, 1), nullptr);
    const std::vector<uint16_t> plane(64, 100);
    for (int z = 0; z < 40; ++z) ASSERT_TRUE(write_plane(1, 8, 8, z, 0, 0, plane));
    std::string title = "3D 3Beam SI acquisition";
    title.resize(80, ' ');
    IMAlLab(1, title.c_str(), 1);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    const std::string otf = env_.file("beads.otf");
    write_input(otf, 1, 0.1f, "");
    ASSERT_FALSE(HasFatalFailure());
    env_.dir().setenv("VORTA_BASE_OTF", otf);
    env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_OTF", "0");
    env_.dir().setenv("LV_SI_SHOW_LOG", "0");
    const std::string answers = env_.file("answers.txt");
    // One answer per question in the order asked: 0 is No for the first click on "Do It", 1 is Yes
    // for the second.
    ct_test::write_file(answers, "0\n1\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    // The dialog picks window 2 as its output while it comes up. Window 2 is therefore opened only
    // once "Do It" has been found; had it existed earlier, it would not have been the first free
    // window.
    start({"-Input", "1"});
    const unsigned long do_it = window("  Do It  ");
    ASSERT_NE(do_it, 0u) << ct_test::read_file(env_.file("run.log"));

    // Window 2 appears before "Do It": No keeps it and runs nothing.
    ASSERT_NE(open_window(2, 8, 8, 1, 1), nullptr);
    IMClose(2);
    click(do_it);
    ASSERT_TRUE(ct_test::wait_until([&] { return !dialogs("CONFIRM").empty(); }, 20s))
        << ct_test::read_file(env_.file("dialogs.txt"));
    EXPECT_EQ(dialogs("CONFIRM")[0], "Output window 2 exists.\nDo you want to overwrite it?");
    // A run would have made this log, as the end of the test shows; its absence means that No
    // started nothing.
    EXPECT_FALSE(std::filesystem::exists(env_.file("win1_SIR_log.txt")));

    // Yes: the engine fills the window with scaling 0-1 in one-wavelength
    // mode; afterwards each wavelength shows its data range, overlaid.
    click(do_it);
    float first[4] = {}, second[4] = {};
    // A dialog of kind ERROR or WARNING also ends the wait, so a failed run is reported at once
    // and not after 60 seconds. For that reason the assertion below checks again that there were
    // no such dialogs.
    const bool done = ct_test::wait_until(
        [&] {
            if (!dialogs("ERROR").empty() || !dialogs("WARNING").empty()) return true;
            return IKRtScl(2, 1, second) == 1 && second[0] == 1000 && second[1] == 1063 &&
                   IKRtColorMode(2) == 0;
        },
        60s);
    ASSERT_TRUE(done && dialogs("ERROR").empty() && dialogs("WARNING").empty())
        << "scaling " << second[0] << "-" << second[1] << ", colour mode " << IKRtColorMode(2)
        << "\n"
        << ct_test::read_file(env_.file("win1_SIR_log.txt"))
        << ct_test::read_file(env_.file("dialogs.txt")) << ct_test::read_file(env_.file("run.log"));
    // The two wavelengths have ranges far apart, 10 to 73 and 1000 to 1063, so scaling taken from
    // the wrong wavelength would show.
    ASSERT_EQ(IKRtScl(2, 0, first), 1);
    EXPECT_EQ(first[0], 10);
    EXPECT_EQ(first[1], 73);
    EXPECT_EQ(dialogs("CONFIRM").size(), 2u);
    // The log of a never-saved input is named after its window.
    EXPECT_TRUE(std::filesystem::exists(env_.file("win1_SIR_log.txt")));
}

TEST_F(SIDialog, AnOtfGroupMatchingNoChannelIsDroppedWhenTheGroupsOpen) {
    const std::string in = env_.file("in.lv"), otf = env_.file("far.otf");
    write_input(in, 40, 0.125f, "3D 3Beam SI acquisition");
    write_input(otf, 1, 0.1f, "");
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = std::string(std::getenv("HOME")) + "/CelestorConfig";
    // The result of mkdir is not looked at, since the folder may exist already.
    mkdir(folder.c_str(), 0755);
    // No configured channel has 999 nm.
    ct_test::write_file(folder + "/VortaOTFGroup_stale.txt", "1\n999;" + otf + "\n");
    env_.dir().setenv("VORTA_3BEAM_OTF_GROUP", "stale");
    start({"-Input", in});
    // The button bears the stored group's name until it is clicked. Afterwards the group dialog is
    // up and the button is back at the label it has without a group, which shows that the group
    // was dropped.
    const unsigned long button = window("Group: stale...");
    ASSERT_NE(button, 0u) << ct_test::read_file(env_.file("run.log"));
    click(button);
    EXPECT_TRUE(shows("Vorta Channel OTF Groups"));
    EXPECT_TRUE(shows("Set Up OTF Groups..."));
}

TEST_F(SIDialog, ANewOtfGroupWithATakenNameIsAskedAgainThenSaved) {
    const std::string in = env_.file("in.lv");
    write_input(in, 40, 0.125f, "3D 3Beam SI acquisition");
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = std::string(std::getenv("HOME")) + "/CelestorConfig";
    mkdir(folder.c_str(), 0755);
    ct_test::write_file(folder + "/VortaOTFGroup_g1.txt", "1\n525;" + in + "\n");
    const std::string answers = env_.file("answers.txt");
    // The first name is taken by the group file written above and leads to the warning; the second
    // is free.
    ct_test::write_file(answers, "g1\ng2\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({"-Input", in});
    const unsigned long button = window("Set Up OTF Groups...");
    ASSERT_NE(button, 0u) << ct_test::read_file(env_.file("run.log"));
    click(button);
    const unsigned long add = window("New...");
    ASSERT_NE(add, 0u);
    click(add);
    // The file of g2 appears only after the second prompt was answered, so the prompts and the
    // warning can be counted below without further waiting.
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return std::filesystem::exists(folder + "/VortaOTFGroup_g2.txt"); }, 20s))
        << ct_test::read_file(env_.file("dialogs.txt"));
    EXPECT_EQ(dialogs("PROMPT").size(), 2u);
    EXPECT_EQ(dialogs("WARNING"),
              std::vector<std::string>{
                  "This group name already exists.\nPlease provide a unique group name."});
    // The new group is current.
    EXPECT_TRUE(shows("Group: g2..."));
    EXPECT_EQ(ct_test::read_file(folder + "/VortaOTFGroup_g1.txt"), "1\n525;" + in + "\n");
}

// A group row naming a file that is gone: OK refuses to save the group,
// names the file, and keeps the group file and the dialog.
TEST_F(SIDialog, AnOtfGroupRowNamingAMissingFileIsNotSaved) {
    const std::string in = env_.file("in.lv"), gone = env_.file("gone.otf");
    write_input(in, 40, 0.125f, "3D 3Beam SI acquisition");
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = std::string(std::getenv("HOME")) + "/CelestorConfig";
    mkdir(folder.c_str(), 0755);
    const std::string group = folder + "/VortaOTFGroup_g1.txt";
    // 525 nm belongs to a configured channel, unlike the 999 nm of the stale group, so the row
    // stays in the dialog and the missing file is what OK stumbles over. Nothing in this test
    // creates `gone`.
    ct_test::write_file(group, "1\n525;" + gone + "\n");
    env_.dir().setenv("VORTA_3BEAM_OTF_GROUP", "g1");
    start({"-Input", in});
    const unsigned long button = window("Group: g1...");
    ASSERT_NE(button, 0u) << ct_test::read_file(env_.file("run.log"));
    click(button);
    const unsigned long ok = window("OK");
    ASSERT_NE(ok, 0u);
    click(ok);
    // The warning marks the moment when OK has been handled; only then do the open dialog and the
    // unchanged group file say anything.
    EXPECT_TRUE(ct_test::wait_until([&] { return !dialogs("WARNING").empty(); }, 20s));
    EXPECT_EQ(dialogs("WARNING"),
              std::vector<std::string>{"File:\n    " + gone +
                                       "\ndoes not exist. Unable to save the OTF Group."});
    EXPECT_TRUE(shows("Vorta Channel OTF Groups"));
    EXPECT_EQ(ct_test::read_file(group), "1\n525;" + gone + "\n");
}

// "Do It" runs the reconstruction now with the real engine: the status field
// ends at "SI Reconstruction Finished", the output has doubled X and Y and
// finite pixels, the OTF is kept under "ParameterFiles", the status file is
// gone and the viewer shows the output.
TEST_F(SIDialog, RunNowFromTheDialogReconstructsAndSaysFinished) {
    si_test::SimSpec spec;
    spec.nx = 32;
    spec.nz = 8;
    const si_test::SmallData d = si_test::small_data(env_.dir(), spec, "beads");
    ASSERT_FALSE(HasFatalFailure());
    env_.dir().setenv("LV_SI_DO_DRIFT_FIX", "0");
    env_.dir().setenv("LV_SI_SHOW_LOG", "0");
    env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_OTF", "0");
    env_.dir().setenv("VORTA_USE_k0_DEFAULTS", "0");
    // With the default angles switched off, the run uses these settings, which hold the very
    // angles the test data was made with.
    for (int i = 0; i < 3; ++i)
        env_.dir().setenv("VORTA_BASE_k0_DIR_" + std::to_string(i + 1),
                          std::to_string(spec.angles[i]));
    // "Show image when finished" is on: a viewer that notes its arguments.
    const std::string viewer = env_.file("viewer"), viewed = env_.file("viewed.txt");
    // printf repeats its format for each argument, so the count comes first and every item ends in
    // "|". One argument gives "1|<output>|", and an extra or a split argument would change both
    // the count and the text.
    ct_test::write_file(viewer, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >" + viewed + "\n");
    chmod(viewer.c_str(), 0755);
    // Only the viewer is replaced here; Moirex3D.fftw remains a link to the staged engine.
    use_engine(viewer, "LVview");
    start({"-Input", d.raw, "-OTF", d.otf});
    const unsigned long do_it = window("  Do It  ");
    ASSERT_NE(do_it, 0u) << ct_test::read_file(env_.file("run.log"));
    click(do_it);
    const std::string output = env_.file("beads_SIR.lv");
    std::string status;
    // Either final text ends the wait, so a failed run does not use up the 120 seconds; the
    // assertion after it tells the two apart.
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            status = status_text();
            return status == "SI Reconstruction Finished" || status == "SI Reconstruction Failed";
        },
        120s))
        << status;
    ASSERT_EQ(status, "SI Reconstruction Finished")
        << ct_test::read_file(env_.file("dialogs.txt"))
        << ct_test::read_file(env_.file("beads_SIR_log.txt"));
    const std::string header = si_test::python_header(output, env_.file("header.log"));
    // nx of 32 becomes 64, while the 8 sections stay 8.
    EXPECT_NE(header.find("size 64 64 8\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("nan"), std::string::npos) << header;
    EXPECT_EQ(header.find("inf"), std::string::npos) << header;
    EXPECT_EQ(ct_test::read_file(env_.file("ParameterFiles/beads.otf")), ct_test::read_file(d.otf));
    EXPECT_FALSE(std::filesystem::exists(env_.file("beads_status.txt")));
    EXPECT_TRUE(dialogs("WARNING").empty()) << ct_test::read_file(env_.file("dialogs.txt"));
    // The viewer gets the output's name as its one argument.
    EXPECT_TRUE(
        ct_test::wait_until([&] { return ct_test::read_file(viewed) == "1|" + output + "|"; }, 20s))
        << ct_test::read_file(viewed);
}

// "Run Later" for a 3D two-beam input of two wavelengths: with both toggles
// off "Do It" is refused before anything is written; with the second one on
// the command file is the one written out here, with the first wavelength's
// line spacing left out.
TEST_F(SIDialog, RunLaterWritesTheTwoBeamCommandFileOfTheSelectedWavelength) {
    // The input carries this lens number in its header, and the lens's na of 1.42 comes back in
    // the expected command file as "-NA 1.42000".
    ct_test::write_file(env_.base() + "/config/lvlenses.tab",
                        "id=10612\nname=PlanApo 60X\nna=1.42\n");
    const std::string in = env_.file("two.lv"), otf = env_.file("two.otf");
    {
        // Written out here because write_input makes files of one wavelength without an extended
        // header, and this test needs two wavelengths with their own excitation and emission
        // values.
        const int stream = 40;
        ASSERT_EQ(IMOpen(stream, in.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(stream, 8, 8, 15, 2, 1, 1, 0, 6), 0);
        const float waves[2] = {525, 605}, spacing[3] = {0.1f, 0.1f, 0.125f};
        ASSERT_EQ(IMAlWav(stream, 2, waves), 0);
        IMAlDel(stream, spacing);
        IMAlLensID(stream, 10612);
        std::string title = "3D 2Beam SI acquisition";
        title.resize(80, ' ');
        IMAlLab(stream, title.c_str(), 1);
        // Excitation and emission: 488/525 (a configured line spacing) and 561/605.
        ASSERT_EQ(IMCrExHdr(stream, 4, 1), 0);
        IMAlExHdrValueZWT(stream, 0, 0, 0, 10, 488);
        IMAlExHdrValueZWT(stream, 0, 0, 0, 11, 525);
        IMAlExHdrValueZWT(stream, 0, 1, 0, 10, 561);
        IMAlExHdrValueZWT(stream, 0, 1, 0, 11, 605);
        ASSERT_EQ(IMWrHdr2(stream, 1), 0);
        std::vector<uint16_t> plane(64, 100);
        for (int w = 0; w < 2; ++w)
            for (int z = 0; z < 15; ++z) {
                ASSERT_EQ(IMPosnZWTP(stream, z, w, 0, 0), 0);
                ASSERT_EQ(IMWrSec(stream, plane.data()), 0);
            }
        ASSERT_EQ(IMWrHdr(stream, "test input", 1, 0, 100, 100), 0);
        IMClose(stream);
    }
    write_input(otf, 1, 0.1f, "3D 2Beam SI OTF");
    ASSERT_FALSE(HasFatalFailure());
    // With this setting "Do It" writes the command file and reports it in a POSTINFO dialog
    // instead of running the engine.
    env_.dir().setenv("LV_SI_RUN_METHOD", "1");
    env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_OTF", "0");
    // The overwrite question of the second run: No, then Yes.
    const std::string answers = env_.file("answers.txt");
    ct_test::write_file(answers, "0\n1\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({"-Input", in, "-OTF", otf});
    const unsigned long do_it = window("  Do It  ");
    ASSERT_NE(do_it, 0u) << ct_test::read_file(env_.file("run.log"));
    const unsigned long green = window("525"), red = window("605");
    ASSERT_NE(green, 0u);
    ASSERT_NE(red, 0u);
    const std::string cmd = env_.file("two_SIR_cmd.sh");

    // Both wavelengths are on when the dialog opens, so one click on each turns them off.
    click(green);
    click(red);
    click(do_it);
    ASSERT_TRUE(ct_test::wait_until([&] { return !dialogs("WARNING").empty(); }, 20s))
        << ct_test::read_file(env_.file("dialogs.txt"));
    EXPECT_EQ(dialogs("WARNING"),
              std::vector<std::string>{"You must choose at least one wavelength channel"});
    EXPECT_FALSE(std::filesystem::exists(cmd));

    // Turns 605 back on while 525 stays off, which is why the file below has "-channelSelected
    // 605" and no values for 525.
    click(red);
    click(do_it);
    ASSERT_TRUE(ct_test::wait_until([&] { return !dialogs("POSTINFO").empty(); }, 20s))
        << ct_test::read_file(env_.file("dialogs.txt")) << ct_test::read_file(env_.file("run.log"));
    EXPECT_EQ(dialogs("POSTINFO"), std::vector<std::string>{"Command file " + cmd + " saved"});
    const std::string base = env_.base(), log = env_.file("two_SIR_log.txt");
    // The whole text is compared, so spacing, line continuations and option order all count. The
    // three files stand in the two-beam order of input, OTF and output. Wiener constant and bias
    // were not set by the test and show the defaults of Options: 0.001 with five decimals and 65
    // with two.
    const std::string expected =
        "#!/bin/csh -f\n"
        "# Celestor SI Reconstruction Command File\n"
        "\nsetenv CT_BASE " +
        base +
        "\n\n"
        "((nice time " +
        base + "/bin/x86_64/Pairlume \\\n " + in + " \\\n " + otf + " \\\n " +
        env_.file("two_SIR.lv") +
        " \\\n"
        " -statusFile " +
        env_.file("two_status.txt") +
        " \\\n"
        " -channelSelected 605 \\\n"
        " -baseLinespacing 0.20650"
        " -baseK0Angle 0.100000:1.200000:2.300000 \\\n"
        " -doK0Search -baseWienerSNR 0.00100 \\\n"
        " -NA 1.42000 -discardNegativeIntensities -baseBackground 65.00"
        " ) \\\n"
        " > " +
        log +
        ") \\\n"
        " >>& " +
        log + "\n";
    EXPECT_EQ(ct_test::read_file(cmd), expected);
    struct stat st;
    ASSERT_EQ(stat(cmd.c_str(), &st), 0);
    // Masking with 0555 looks at the read and execute bits for owner, group and others; write bits
    // are ignored, as they depend on the umask.
    EXPECT_EQ(st.st_mode & 0555, 0555u);

    // An existing command file is overwritten only when the user says so.
    ct_test::write_file(cmd, "# the user's own edits\n");
    click(do_it);
    ASSERT_TRUE(ct_test::wait_until([&] { return !dialogs("CONFIRM").empty(); }, 20s))
        << ct_test::read_file(env_.file("dialogs.txt"));
    EXPECT_EQ(dialogs("CONFIRM")[0],
              "Command file " + cmd + " exists.\nDo you want to overwrite it?");
    EXPECT_EQ(ct_test::read_file(cmd), "# the user's own edits\n");
    click(do_it);
    ASSERT_TRUE(ct_test::wait_until([&] { return dialogs("POSTINFO").size() == 2; }, 20s))
        << ct_test::read_file(env_.file("dialogs.txt"));
    EXPECT_EQ(dialogs("CONFIRM").size(), 2u);
    EXPECT_EQ(ct_test::read_file(cmd), expected);
}

// Stored options outside what their fields hold (not a number, past the
// range) are not handed to the engine: the defaults take their place.
TEST_F(SIDialog, StoredOptionsOutsideTheirFieldsRangesRunWithTheDefaults) {
    const std::string in = env_.file("three.lv"), otf = env_.file("three.otf");
    write_input(in, 15, 0.125f, "3D 3Beam SI acquisition");
    write_input(otf, 1, 0.1f, "3D 3Beam SI OTF");
    ASSERT_FALSE(HasFatalFailure());
    env_.dir().setenv("LV_SI_RUN_METHOD", "1");
    env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_OTF", "0");
    // Each value is out of bounds in its own way: "nan" is accepted by the usual text-to-float
    // functions and fails comparisons with both ends of a range, 1e30 is a finite number far too
    // large, and channel 9 does not exist in an input of one wavelength.
    env_.dir().setenv("VORTA_WIENER_FILTER", "nan");
    env_.dir().setenv("VORTA_BACKGROUND_INTENSITY", "1e30");
    env_.dir().setenv("LV_SI_DRIFT_CHANNEL", "9");
    start({"-Input", in, "-OTF", otf});
    const unsigned long do_it = window("  Do It  ");
    ASSERT_NE(do_it, 0u) << ct_test::read_file(env_.file("run.log"));
    click(do_it);
    ASSERT_TRUE(ct_test::wait_until([&] { return !dialogs("POSTINFO").empty(); }, 20s))
        << ct_test::read_file(env_.file("dialogs.txt")) << ct_test::read_file(env_.file("run.log"));
    const std::string cmd = ct_test::read_file(env_.file("three_SIR_cmd.sh"));
    // The values are the defaults of Options: drift channel 1, bias 65 and Wiener constant 0.001.
    // A three-beam 3D input goes to Moirex3D, whose options are called -background and -wiener
    // where the two-beam style has -baseBackground and -baseWienerSNR.
    EXPECT_NE(cmd.find(" -driftfix -driftchannel 1"), std::string::npos) << cmd;
    EXPECT_NE(cmd.find(" -background 65.00 -wiener 0.00100"), std::string::npos) << cmd;
}

// A run of an engine that reports its progress and waits for its end: the
// dialog's progress shows; "Interrupt" answered Yes sends it SIGQUIT and the
// status says "SI Reconstruction Canceled"; an engine ignoring SIGQUIT is
// killed and the dialog warns with signal 9; the window manager's close
// during a run asks, and Yes ends the run and the program.
TEST_F(SIDialog, InterruptAndQuittingDuringRunNowEndTheRun) {
    const std::string in = env_.file("in.lv"), otf = env_.file("beads.otf");
    write_input(in, 40, 0.125f, "3D 3Beam SI acquisition");
    write_input(otf, 1, 0.1f, "");
    ASSERT_FALSE(HasFatalFailure());
    const std::string log = env_.file("engine.log"), stubborn = env_.file("stubborn");
    const std::string go = env_.file("go"), engine = env_.file("waiting_engine");
    // Reports 40 % once `go` exists; ignores SIGQUIT while `stubborn` exists.
    std::string script = R"(#!/bin/sh
while [ $# -gt 0 ]; do
  [ "$1" = -status_file ] && status=$2
  shift
done
if [ -e STUBBORN ]; then
  trap 'echo ignored >>LOG' QUIT
else
  trap 'echo quit >>LOG; exit 2' QUIT
fi
echo start >>LOG
while [ ! -e GO ]; do sleep 0.05; done
printf '40\nSI Reconstruction at forty percent\n' >"$status"
while :; do sleep 0.05; done
)";
    // Puts the real paths in place of the three marks. Each search begins again at the start of
    // the script, so a path must not contain its own mark, or the loop would not end.
    for (const auto& [mark, path] :
         {std::pair<std::string, std::string>{"STUBBORN", stubborn}, {"LOG", log}, {"GO", go}})
        for (size_t at; (at = script.find(mark)) != std::string::npos;)
            script.replace(at, mark.size(), path);
    ct_test::write_file(engine, script);
    chmod(engine.c_str(), 0755);
    use_engine(engine);
    env_.dir().setenv("LV_SI_SHOW_LOG", "0");
    env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_OTF", "0");
    const std::string answers = env_.file("answers.txt");
    // Three questions come up, each answered Yes: one for each of the two interrupts and one for
    // closing the dialog.
    ct_test::write_file(answers, "1\n1\n1\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({"-Input", in, "-OTF", otf});
    const unsigned long do_it = window("  Do It  ");
    ASSERT_NE(do_it, 0u) << ct_test::read_file(env_.file("run.log"));
    // Counts how often a word stands in the engine's log, which grows over the three runs; "start"
    // counted twice means that the second run has begun.
    auto count = [&](const std::string& word) {
        const std::string text = ct_test::read_file(log);
        size_t n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            ++n;
        return n;
    };
    std::string status;
    // Leaves the text read last in `status`, so that a failed expectation can print what the field
    // really said.
    auto status_is = [&](const std::string& want) {
        return ct_test::wait_until([&] { return (status = status_text()) == want; }, 30s);
    };

    click(do_it);
    ASSERT_TRUE(ct_test::wait_until([&] { return count("start") == 1; }, 30s))
        << ct_test::read_file(env_.file("run.log")) << ct_test::read_file(env_.file("dialogs.txt"));
    // The progress bar and the message change once the engine reports (the
    // status field cannot be read while the run holds it insensitive).
    const unsigned long top = top_window(do_it);
    // The engine reports nothing until `go` exists. The picture is allowed to settle before the
    // file is made, so a change after that comes from the report and not from the dialog still
    // redrawing for the new run.
    monitor_test::Rgb before = screenshot(top);
    ct_test::wait_until([&] {  // settled: two pictures alike
        monitor_test::Rgb again = screenshot(top);
        const bool same = again.bytes == before.bytes;
        before = std::move(again);
        return same;
    });
    // The file stays in place, so the second and third runs report their progress without waiting.
    ct_test::write_file(go, "");
    EXPECT_TRUE(ct_test::wait_until([&] { return screenshot(top).bytes != before.bytes; }, 30s));
    click(do_it);  // now "Interrupt"
    EXPECT_TRUE(status_is("SI Reconstruction Canceled"))
        << status << "\n"
        << ct_test::read_file(env_.file("dialogs.txt"));
    EXPECT_EQ(dialogs("CONFIRM"), std::vector<std::string>{"Are You Sure?"});
    // "quit" is written by the engine's trap, so the run was ended by SIGQUIT and not by a kill.
    EXPECT_EQ(ct_test::read_file(log), "start\nquit\n");
    EXPECT_TRUE(dialogs("WARNING").empty());

    ct_test::write_file(stubborn, "");
    click(do_it);
    ASSERT_TRUE(ct_test::wait_until([&] { return count("start") == 2; }, 30s));
    click(do_it);
    EXPECT_TRUE(ct_test::wait_until([&] { return !dialogs("WARNING").empty(); }, 30s));
    EXPECT_EQ(dialogs("WARNING"),
              std::vector<std::string>{"SI Reconstruction process failed\ndue to signal 9"});
    // Shows that SIGQUIT was tried before signal 9; the number of attempts is left open.
    EXPECT_GE(count("ignored"), 1u) << ct_test::read_file(log);
    EXPECT_TRUE(status_is("SI Reconstruction Failed")) << status;
    // Removed before the next click, so that the third engine sets the trap that obeys SIGQUIT.
    std::remove(stubborn.c_str());

    click(do_it);
    ASSERT_TRUE(ct_test::wait_until([&] { return count("start") == 3; }, 30s))
        << ct_test::read_file(env_.file("run.log"));
    close_dialog(do_it);
    // waitpid with WNOHANG returns 0 while the program is still running and its pid once it has
    // ended, which also reaps it. pid_ is then cleared by hand, so that TearDown does not signal a
    // number that may belong to another process by now.
    EXPECT_TRUE(ct_test::wait_until([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 30s))
        << ct_test::read_file(env_.file("dialogs.txt"));
    pid_ = -1;
    const std::vector<std::string> asked = dialogs("CONFIRM");
    ASSERT_EQ(asked.size(), 3u) << ct_test::read_file(env_.file("dialogs.txt"));
    EXPECT_EQ(asked[2],
              "Quitting now will abort the SI Reconstruction job\nAre you sure you want to do "
              "this?");
    // The first and third engines log "quit" once each, while the second logs "ignored". The
    // engine may take a moment longer to end than the dialog, hence the wait.
    EXPECT_TRUE(ct_test::wait_until([&] { return count("quit") == 2; }, 10s))
        << ct_test::read_file(log);
}

}  // namespace
