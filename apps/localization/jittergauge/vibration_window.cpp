// The vibration window and its graphs.
#include "vibration_window.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MainW.h>
#include <Xm/Xm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ct_platform/graph_widget.h"
#include "formkit/formkit.h"
#include "imwin/session.h"

namespace jitter {

// The index is the set number in the graph. The bands are red too, like the first track, and
// differ from it in their style.
const char* const kTrackColours[10] = {"red",     "green",  "blue",        "cyan",      "yellow",
                                       "magenta", "orange", "forestGreen", "aliceBlue", "black"};

namespace {

const char kAxisFont[] = "-*-helvetica-medium-r-*-*-18-*-*-*-*-*-*-*";
const char kBoldFont[] = "-*-helvetica-bold-r-*-*-18-*-*-*-*-*-*-*";

// A font that is refused is reported on stderr and does not stop the window from being built.
void setFont(Widget graph, const char* resource, const char* font) {
    if (!XrtSetText(graph, resource, font))
        std::fprintf(stderr, "Conversion of %s to XmFontList failed!\n", font);
}

void header(Widget graph, const char* text) {
    const char* lines[] = {text};
    XrtSetLines(graph, "xrtHeaderStrings", lines, 1);
}

// Expects a cleared graph with repainting off, as update() prepares it. All twelve sets are
// created however few tracks there are, so the bands keep the indexes 10 and 11; with 4 kept
// tracks, sets 4 to 9 stay empty.
void fillGraph(Widget graph, const std::vector<VibrationTrack>& kept, bool xAxis, int frames,
               float upper, float lower) {
    XrtDataCreate(graph, XRT_DATA, kGraphSets);
    for (int set = 0; set < kGraphSets; ++set) {
        const char* colour = set < 10 ? kTrackColours[set] : "red";
        XrtDataStyle style{2, 1, colour, set < 10 ? 1 : 3, 1, colour, 1};
        XrtSetDataStyle(graph, XRT_DATA, set, &style);
    }
    // The limit concerns the drawing alone: the bands and the vibration in the header come from
    // all kept tracks.
    const int drawn = std::min<int>(static_cast<int>(kept.size()), 10);
    for (int i = 0; i < drawn; ++i) {
        const auto& d = xAxis ? kept[i].dx : kept[i].dy;
        for (int f = 0; f < kept[i].frames; ++f) XrtDataAppend(graph, i, f, d[f]);
    }
    XrtDataAppend(graph, 10, 0, upper);
    // The band ends one step past the last point: 200 frames have points at 0 to 199 and a band
    // from 0 to 200.
    XrtDataAppend(graph, 10, frames, upper);
    XrtDataAppend(graph, 11, 0, lower);
    XrtDataAppend(graph, 11, frames, lower);
}

}  // namespace

std::string proposedJpegName(const std::string& input) {
    if (input.empty()) return "VibrationGraph.jpg";
    const std::size_t dot = input.rfind('.');
    return (dot == std::string::npos ? input : input.substr(0, dot)) + "_VQ.jpg";
}

// Forks and executes argv[0], then polls for its end so that the window can go on serving events.
// Without a shell, blanks and quotes in file names reach the program unchanged. An exit by signal
// or a failed fork gives -1, a program that could not be started 127.
int runWaiting(const std::vector<std::string>& argv, const std::function<void()>& pump) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call; execvp() needs the
    // closing null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Empties the stdio buffers first, so that the child does not inherit a copy of pending
    // output.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Only standard output is redirected; error messages of the program still reach stderr.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        ::execvp(args[0], args.data());
        // Reached only when execvp() failed. The child then leaves through _exit(), which skips
        // the exit handlers and buffers inherited from the parent process.
        std::fprintf(stderr, "JitterGauge: could not start %s: %s\n", args[0],
                     std::strerror(errno));
        ::_exit(127);
    }
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // An interrupted wait is tried again; any other error means there is no child left to wait
        // for. While the child runs, r is 0 and the loop sleeps 2 ms before it pumps events.
        if (r < 0 && errno != EINTR) return -1;
        ::usleep(2000);
        if (pump) pump();
    }
}

// A negative position attaches that side to the edge of the form, otherwise it is a percentage of
// the form's height by Motif's default. build() passes (-1, 50) and (50, -1), so the two graphs
// share the height equally and follow a resize.
Widget VibrationWindow::makeGraph(Widget form, const char* title, int topPosition,
                                  int bottomPosition) {
    Arg a[12];
    Cardinal n = 0;
    XtSetArg(a[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(a[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    if (topPosition < 0) {
        XtSetArg(a[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    } else {
        XtSetArg(a[n], XmNtopAttachment, XmATTACH_POSITION), ++n;
        XtSetArg(a[n], XmNtopPosition, topPosition), ++n;
    }
    if (bottomPosition < 0) {
        XtSetArg(a[n], XmNbottomAttachment, XmATTACH_FORM), ++n;
    } else {
        XtSetArg(a[n], XmNbottomAttachment, XmATTACH_POSITION), ++n;
        XtSetArg(a[n], XmNbottomPosition, bottomPosition), ++n;
    }
    Widget frame = XtCreateManagedWidget(title, xmFrameWidgetClass, form, a, n);
    XmString t = XmStringCreateLocalized(const_cast<char*>(title));
    XtVaCreateManagedWidget("title", xmLabelWidgetClass, frame, XmNlabelString, t, XmNchildType,
                            XmFRAME_TITLE_CHILD, nullptr);
    // The label keeps its own copy of the compound string, so this one is freed here.
    XmStringFree(t);
    Widget inner = XtVaCreateManagedWidget("group", xmFormWidgetClass, frame, nullptr);
    n = 0;
    XtSetArg(a[n], XmNwidth, 800), ++n;
    XtSetArg(a[n], XmNheight, 400), ++n;
    XtSetArg(a[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(a[n], XmNbottomAttachment, XmATTACH_FORM), ++n;
    XtSetArg(a[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(a[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    Widget g = XrtCreateGraph(inner, "VibGraphW", a, n);
    XrtSetInt(g, "xrtYTitleRotation", 2);
    XrtSetInt(g, "xrtXOriginPlacement", 2);
    XrtSetInt(g, "xrtYOriginPlacement", 2);
    XrtSetInt(g, "xrtGraphBorder", 1);
    XrtSetInt(g, "xrtLegendShow", 0);
    XrtSetText(g, "xrtXTitle", "Frame Number");
    XrtSetText(g, "xrtYTitle", "Vibration (nm)");
    XrtSetText(g, "xrtGraphBackgroundColor", "gray85");
    setFont(g, "xrtAxisFont", kAxisFont);
    setFont(g, "xrtHeaderFont", kBoldFont);
    setFont(g, "xrtLegendFont", kBoldFont);
    // Managed last, once the resources are set.
    XtManageChild(g);
    return g;
}

// Must run before update() and saveJpeg(), which use the graphs and the shell without checking
// them. The callbacks registered here keep `this`, so the object must stay at its address as long
// as the window can call them.
void VibrationWindow::build(std::function<void()> run, std::function<void()> quit) {
    run_ = std::move(run);
    quit_ = std::move(quit);
    // Start folder of the file chooser; without HOME it stays empty.
    if (const char* home = std::getenv("HOME"))
        std::snprintf(directory_, sizeof directory_, "%s", home);
    WMSetShellResize(1);
    Widget form = WMInitMainWindow("System Vibration Quantification");
    // Climbs from the form to the enclosing shell, whose window carries the title and is the one
    // saveJpeg() dumps.
    shell_ = form;
    while (shell_ && !XtIsShell(shell_)) shell_ = XtParent(shell_);
    XtVaSetValues(shell_, XmNtitle, "System Vibration Quantification", nullptr);
    WMSetMwmCloseCb(
        shell_, [](void* self) { static_cast<VibrationWindow*>(self)->quit_(); }, this);
    xGraph_ = makeGraph(form, "X Vibration", -1, 50);
    yGraph_ = makeGraph(form, "Y Vibration", 50, -1);

    if (WMStartMainWindowMessageAreaForm(XtParent(form))) {
        // Static, so that the buffers handed to the input field remain valid after build()
        // returns.
        static char dir[257] = "", pattern[257] = "*.lv";
        // The callback empties the graphs, so that curves of the previous input do not stay beside
        // a new name.
        inputField_ = WMAddGetFile(
            "Input Image", dir, pattern, 256, 35, input_,
            [](void* self) { static_cast<VibrationWindow*>(self)->clear(); }, this, 1, 1);
        WMNewRow();
        WMStartForm(0, "status");
        statusLabel_ = WMAddBoldLabel("This is where all the status info will be");
        WMSetAlignment(statusLabel_, XmALIGNMENT_BEGINNING);
        WMEndForm();
        WMNewRow();
        WMAddDoneButton(
            nullptr, [](void* self) { static_cast<VibrationWindow*>(self)->quit_(); }, this, 0, 0);
        runButton_ = WMAddFuncButton(
            "Run the Calculation",
            [](void* self) {
                // Insensitive while it runs: a second press is ignored.
                auto* w = static_cast<VibrationWindow*>(self);
                WMSetSensitiveField(w->runButton_, 0);
                w->run_();
                WMSetSensitiveField(w->runButton_, 1);
            },
            this, 0, 0);
        WMAddFuncButton(
            "Save as JPEG...",
            [](void* self) {
                auto* w = static_cast<VibrationWindow*>(self);
                char dir[512] = "";
                // Without a private directory an empty name is passed on, and saveJpeg() then
                // dumps into the current directory.
                if (IWGetPrivateDirectory(dir, sizeof dir) != 1) dir[0] = '\0';
                w->saveJpeg(dir);
            },
            this, 0, 0);
        WMEndMainWindowMessageAreaForm();
    }
    status("Choose an input image to begin...");
    // Nothing is drawn until update() or clear() turns repainting on again.
    XrtSetInt(xGraph_, "xrtRepaint", 0);
    XrtSetInt(yGraph_, "xrtRepaint", 0);
    WMDisplay();
}

void VibrationWindow::status(const std::string& text) {
    if (statusLabel_) WMChangeText(statusLabel_, "%s", text.c_str());
}

// Repainting is held off while data and header go, so no half-emptied state is drawn. Graphs not
// yet built are skipped.
void VibrationWindow::clear() {
    for (Widget g : {xGraph_, yGraph_}) {
        if (!g) continue;
        XrtSetInt(g, "xrtRepaint", 0);
        XrtDataDestroy(g, XRT_DATA);
        XrtSetLines(g, "xrtHeaderStrings", nullptr, 0);
        XrtSetInt(g, "xrtRepaint", 1);
    }
    xData_ = yData_ = false;
}

void VibrationWindow::update(const VibrationSummary& s, const std::vector<VibrationTrack>& kept) {
    clear();
    // clear() has just turned repainting back on, so it is switched off again until both graphs
    // are complete.
    XrtSetInt(xGraph_, "xrtRepaint", 0);
    XrtSetInt(yGraph_, "xrtRepaint", 0);
    char text[128];
    std::snprintf(text, sizeof text, "X Movement Per Frame: X Vibration = %.2lf nm",
                  static_cast<double>(s.xVibration));
    header(xGraph_, text);
    std::snprintf(text, sizeof text, "Y Movement Per Frame: Y Vibration = %.2lf nm",
                  static_cast<double>(s.yVibration));
    header(yGraph_, text);
    fillGraph(xGraph_, kept, true, s.frames, s.xUpper, s.xLower);
    fillGraph(yGraph_, kept, false, s.frames, s.yUpper, s.yLower);
    xData_ = yData_ = true;
    XrtSetInt(xGraph_, "xrtRepaint", 1);
    XrtSetInt(yGraph_, "xrtRepaint", 1);
}

void VibrationWindow::saveJpeg(const std::string& dir) {
    const std::time_t now = std::time(nullptr);
    std::string when = std::ctime(&now);
    // ctime() ends its text with a line break, which would split the status line.
    if (!when.empty() && when.back() == '\n') when.pop_back();
    status("Saving Window as Jpeg image on " + when + "...");
    // Set on the first save only; later saves start from the pattern as the chooser left it.
    if (firstSave_) {
        std::snprintf(pattern_, sizeof pattern_, "*.jpg");
        std::snprintf(filter_, sizeof filter_, "*.jpg");
        firstSave_ = false;
    }
    char chosen[257] = "";
    for (;;) {
        // Each round starts from the proposal again, also after a refused overwrite.
        std::snprintf(chosen, sizeof chosen, "%s", proposedJpegName(input_).c_str());
        int answer = 0;
        if (chooseFile) {
            answer = chooseFile(chosen);
        } else {
            WMSetGetFileTitle("Vibration Graph File Name");
            WMSetGetFileSrc("VQ_DIR:", "VQ_JPEG_EXT:");
            answer = WMGetFile(chosen, directory_, pattern_);
        }
        // Any answer but 1, or an empty name, ends the save before a file is written.
        if (answer != 1 || !chosen[0]) return;
        struct stat st;
        // The question is asked only if the file exists; "No" goes round to the chooser again.
        if (::stat(chosen, &st) != 0 || WMConfirm("The output file exists.\nOverwrite it?")) break;
    }
    // xwd copies what is on the screen, so the closed dialogs must be gone and the window redrawn
    // before it runs.
    WMSync();
    ::usleep(1000);
    WMSync();
    const std::string dump = (dir.empty() ? std::string(".") : dir) + "/vq_plot.xwd";
    char id[32];
    std::snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(XtWindow(shell_)));
    auto pump = [] { WMProcEvent(0); };
    // Both steps are checked; the file is announced only when it was made.
    const bool dumped = runWaiting({"xwd", "-out", dump, "-id", id}, pump) == 0;
    // Conversion is tried only after a dump with status 0; a missing program (127) or a crash (-1)
    // counts as failure like any other status. The dump is removed in every case.
    const bool converted =
        dumped && runWaiting({"convert", "-quality", "95", dump, chosen}, pump) == 0;
    ::unlink(dump.c_str());
    if (converted) {
        char text[400];
        std::snprintf(text, sizeof text, "Saved file %s", chosen);
        WMPostInfo(text, 3);
    } else {
        WMShowWarning("Could not save the window as\n%s", chosen);
    }
}

}  // namespace jitter
