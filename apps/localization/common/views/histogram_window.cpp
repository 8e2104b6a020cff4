// Histogram windows on the graph widget: data, header lines, bound labels,
// bound drags and the JPEG copy of the graph.
#include "views/histogram_window.hpp"

#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ct_platform/graph_widget.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "loccommon/loc_table.hpp"
#include "toolutils/talvanutils.h"

namespace locviews {

namespace {

constexpr char kHeaderFont[] = "-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1";
constexpr char kAxisFont[] = "-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1";
// The plus-minus sign as one ISO 8859-1 byte, to match the encoding of the fonts above. The sign
// typed into a UTF-8 source would be two bytes.
constexpr char kPlusMinus = static_cast<char>(177);

// What differs between the two kinds in wording and colour. The tag goes into the name of the
// saved JPEG, and help is passed to the help callback.
struct Look {
    const char* title;
    const char* help;
    const char* colour;
    const char* tag;
};

const Look& look(HistogramWindow::Kind kind) {
    static const Look precision{"Localization Precision Histogram",
                                "LocalizationUncertaintiesHistogram", "blue", "precision"};
    static const Look persistence{"Localization Fluorophore Persistence Histogram",
                                  "LocalizationTrackLengthHistogram", "#009900", "trackLength"};
    return kind == HistogramWindow::Precision ? precision : persistence;
}

// Unmaps the window rather than destroying it, so open() can show the same widgets again. Both the
// Close button and the window manager's close end up here.
void hide(void* client) {
    auto* w = static_cast<HistogramWindow*>(client);
    if (w->shell()) XtUnmapWidget(w->shell());
}

void closePressed(Widget, XtPointer client, XtPointer) {
    hide(client);
}

void savePressed(Widget, XtPointer client, XtPointer) {
    static_cast<HistogramWindow*>(client)->saveJpeg();
}

// Turns button 1 events into phases for pointer(): 0 for press, 1 for drag, 2 for release. Any
// other event keeps phase -1 and is dropped.
void graphEvent(Widget w, XtPointer client, XEvent* event, Boolean*) {
    int phase = -1, px = 0, py = 0;
    if (event->type == ButtonPress && event->xbutton.button == Button1) {
        phase = 0;
        px = event->xbutton.x, py = event->xbutton.y;
    } else if (event->type == ButtonRelease && event->xbutton.button == Button1) {
        phase = 2;
        px = event->xbutton.x, py = event->xbutton.y;
    } else if (event->type == MotionNotify && (event->xmotion.state & Button1Mask)) {
        phase = 1;
        px = event->xmotion.x, py = event->xmotion.y;
    }
    double x = 0, y = 0;
    // A pixel the graph can't turn into data coordinates is dropped too, so pointer() sees axis
    // values and no raw pixels.
    if (phase < 0 || !XrtPixelToData(w, px, py, &x, &y)) return;
    static_cast<HistogramWindow*>(client)->pointer(phase, x);
}

void setFont(Widget graph, const char* resource, const char* font) {
    if (!XrtSetText(graph, resource, font))
        std::fprintf(stderr, "Conversion of %s to XmFontList failed!\n", font);
}

// Buttons form a row along the bottom edge. Each is placed to the right of the widget given as
// left, or at the form's edge when that is null.
Widget button(Widget form, const char* name, Widget left) {
    Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, form, XmNbottomAttachment,
                                       XmATTACH_FORM, XmNbottomOffset, 4, XmNleftAttachment,
                                       left ? XmATTACH_WIDGET : XmATTACH_FORM, XmNleftWidget, left,
                                       XmNleftOffset, 4, nullptr);
    return b;
}

// The result points into path, so it must not outlive that string.
const char* baseName(const std::string& path) {
    const char* slash = std::strrchr(path.c_str(), '/');
    return slash ? slash + 1 : path.c_str();
}

// Runs argv without a shell and waits; its exit status, or -1.
int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call. The list is built before the fork so
    // that the child has no memory to allocate. execvp does not change the strings, which makes
    // the const_cast sound.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        // Drops the program's standard output; its error messages still go where ours go.
        if (null >= 0) ::dup2(null, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, which is then started again. Giving up would leave the
    // child unreaped.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A program that can't be started gives 127 from the child's _exit, and one killed by a signal
    // gives -1, so 0 is the one result that means success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Builds the window without showing it. If there is no shell, shell_ stays null, and open() stops
// there and tries again on its next call.
void HistogramWindow::create() {
    const Look& l = look(kind_);
    shell_ = WMGetShellWidget(l.title);
    if (!shell_) return;
    XtVaSetValues(shell_, XmNtitle, l.title, XmNiconName, l.title, nullptr);
    WMSetMwmCloseCb(shell_, hide, this);
    // Created unmanaged and managed after its children, so the layout is worked out once rather
    // than for each child.
    Widget form = XtVaCreateWidget("form", xmFormWidgetClass, shell_, nullptr);
    Widget close = button(form, "Close", nullptr);
    XtAddCallback(close, XmNactivateCallback, closePressed, this);
    Widget help = button(form, "Help", close);
    XtAddCallback(help, XmNactivateCallback, WMHelpCB, const_cast<char*>(l.help));
    Widget save = button(form, "Save Graph as JPEG", help);
    XtAddCallback(save, XmNactivateCallback, savePressed, this);
    // Eight of the ten places are used; a third further argument needs a larger array.
    Arg args[10];
    Cardinal n = 0;
    // XtSetArg is a macro that may evaluate its first argument twice, so n is raised in a separate
    // step.
    XtSetArg(args[n], XmNwidth, 700), ++n;
    XtSetArg(args[n], XmNheight, 500), ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_WIDGET), ++n;
    XtSetArg(args[n], XmNbottomWidget, close), ++n;
    XtSetArg(args[n], XmNbottomOffset, 4), ++n;
    graph_ = XrtCreateGraph(form, "histogram_graph", args, n);
    // Repainting is off until the end of the set-up, so the many settings don't each redraw the
    // graph.
    XrtSetInt(graph_, "xrtRepaint", 0);
    if (kind_ == Precision) {
        XrtSetInt(graph_, "xrtType", 2);
    } else {
        XrtSetInt(graph_, "xrtType", 5);
        XrtSetInt(graph_, "xrtXAxisLogarithmic", 1);
        XrtSetInt(graph_, "xrtYAxisLogarithmic", 1);
        // A logarithmic axis can't start at 0. Starting at 0.9, just below 1, keeps a length or a
        // count of 1 visible above the axis.
        XrtSetFloat(graph_, "xrtXAxisMin", 0.9);
        XrtSetFloat(graph_, "xrtYAxisMin", 0.9);
    }
    XrtSetInt(graph_, "xrtYTitleRotation", 2);
    XrtSetInt(graph_, "xrtXOriginPlacement", 2);
    XrtSetInt(graph_, "xrtYOriginPlacement", 2);
    XrtSetInt(graph_, "xrtGraphBorder", 1);
    XrtSetInt(graph_, "xrtBarClusterWidth", 100);
    XrtSetText(graph_, "xrtGraphBackgroundColor", "white");
    setFont(graph_, "xrtHeaderFont", kHeaderFont);
    setFont(graph_, "xrtAxisFont", kAxisFont);
    // The mask asks for motion only while button 1 is held. The handler and the button callbacks
    // keep this pointer, so the object must outlive its widgets.
    XtAddEventHandler(graph_, ButtonPressMask | ButtonReleaseMask | Button1MotionMask, False,
                      graphEvent, this);
    XtManageChild(graph_);
    XtManageChild(form);
    // Realizing gives the shell its X window, which open() needs for raising it.
    XtRealizeWidget(shell_);
    XrtSetInt(graph_, "xrtRepaint", 1);
}

void HistogramWindow::open(const std::string& table, float min, float max) {
    if (!shell_) create();
    if (!shell_) return;
    XtMapWidget(shell_);
    XRaiseWindow(XtDisplay(shell_), XtWindow(shell_));
    // Must come before table_ is assigned: the comparison needs the old name, and discard() clears
    // it. With the same table the loaded values are used again.
    if (table != table_) discard();
    table_ = table;
    min_ = min, max_ = max;
    draw();
}

// Like open(), but it neither creates, maps nor raises the window. A window that was closed is
// still redrawn, as its shell exists.
void HistogramWindow::redraw(const std::string& table, float min, float max) {
    if (!shell_) return;
    if (table != table_) discard();
    table_ = table;
    min_ = min, max_ = max;
    draw();
}

// Makes the next draw() read the table again. Clearing loaded_ also makes pointer() ignore the
// mouse until that has worked.
void HistogramWindow::discard() {
    loaded_ = false;
    values_.clear();
    table_.clear();
}

// Reads the table once and keeps the values, so a drag can redraw without loading the events
// again. After a failure loaded_ stays false, and the next draw tries again.
bool HistogramWindow::load() {
    if (loaded_) return true;
    loccommon::LocalizationEvent* events = nullptr;
    int count = 0;
    if (loccommon::loadEvents(table_.c_str(), &events, &count) != 0) {
        WMShowWarning("Could not read localization file:\n%s", table_.c_str());
        WMShowWarning("Range is too large for histogram calculation");
        return false;
    }
    if (kind_ == Precision) {
        values_ = loccommon::eventPrecisions(events, count);
    } else {
        loccommon::LocalizationHeader h;
        loccommon::readHeaderFacts(table_.c_str(), h, false);
        // Track lengths are counted by track number, so the header must state at least one track.
        // The events are freed on this way out as well.
        if (h.tracks < 1) {
            std::free(events);
            WMShowWarning("No track information in localization file:\n%s", table_.c_str());
            WMShowWarning("Range is too large for histogram calculation");
            return false;
        }
        values_ = loccommon::trackLengths(events, count, h.tracks);
    }
    // values_ and the statistics hold what the window needs, so the events can go.
    std::free(events);
    stats_ = loccommon::histogramStatistics(values_);
    loaded_ = true;
    return true;
}

// Replaces the label held in id; a negative id means there is none yet. Without the removal, each
// step of a drag would leave another label on the graph.
void HistogramWindow::label(int& id, const char* text, int index) {
    if (id >= 0) XrtTextDestroy(graph_, id);
    const int points = XrtDataPointCount(graph_, XRT_DATA, 0);
    // A bound can lie outside the plotted data, so its label goes to the nearest end: with 10
    // points, index 25 becomes 9 and -3 becomes 0. With no points the index is 0.
    index = std::clamp(index, 0, points > 0 ? points - 1 : 0);
    const char* lines[] = {text};
    id = XrtTextCreate(graph_, 0, index, XRT_ANCHOR_NORTH, 0, 0, lines, 1, "lightgray", 1);
}

// Draws everything again from the values and the current bounds. If the load or the binning fails,
// it returns before the graph is touched, so the old picture and bins_ stay.
bool HistogramWindow::draw() {
    if (!graph_ || !load()) return false;
    loccommon::HistogramBins bins;
    bool ok = false;
    if (kind_ == Precision) {
        ok = loccommon::precisionBins(values_, bins);
    } else {
        longest_ = loccommon::tableLongestTrack(table_.c_str());
        ok = loccommon::persistenceBins(values_, longest_, bins);
    }
    if (!ok) {
        std::fprintf(stderr, "Histogram procedure not capable of a large range.\n");
        WMShowWarning("Range is too large for histogram calculation");
        return false;
    }
    bins_ = bins;
    const Look& l = look(kind_);
    // No return lies between here and the line that turns repainting back on. Keep it so, or the
    // graph would stop updating.
    XrtSetInt(graph_, "xrtRepaint", 0);
    XrtDataCreate(graph_, XRT_DATA, 1);
    std::vector<float> xy;
    if (kind_ == Precision) {
        for (std::size_t i = 0; i < bins.counts.size(); ++i)
            xy.insert(xy.end(), {bins.starts[i], bins.counts[i]});
    } else {
        xy = loccommon::stepOutline(bins);
    }
    // xy holds x and y in turn, so half its size is the number of points.
    std::vector<int> indices(xy.size() / 2);
    XrtDataAppendMany(graph_, xy.data(), nullptr, static_cast<int>(indices.size()), indices.data());
    const XrtDataStyle style{2, 1, l.colour, 1, 1, l.colour, 4};
    XrtSetDataStyle(graph_, XRT_DATA, 0, &style);

    const int total = static_cast<int>(values_.size());
    char h0[256], h1[160], h2[160];
    std::string first;
    if (kind_ == Precision) {
        // The precision count uses the upper bound alone; min_ appears in the header and as a
        // label but leaves nothing out here. Track lengths are counted between both bounds.
        const int kept = loccommon::countAtMost(values_, max_);
        std::snprintf(h0, sizeof h0,
                      "Localization Precision (nm): Min = %.1f, Max = %.1f, Mean = %.1f %c %.2f",
                      stats_.min, stats_.max, stats_.mean, kPlusMinus, stats_.deviation);
        std::snprintf(h1, sizeof h1, "Image Reconstruction Min = %.1f, Max = %.1f", min_, max_);
        // An empty table would divide by zero, so its share is given as 0. For 250 of 1000 the
        // line shows 25.00%.
        std::snprintf(h2, sizeof h2, "%d of %d (%.2f%%) fluorophores included in reconstruction",
                      kept, total, total ? 100.0 * kept / total : 0.0);
        const char* lines[] = {h0, h1, h2};
        XrtSetLines(graph_, "xrtHeaderStrings", lines, 3);
        XrtSetText(graph_, "xrtXTitle", "Localization Precision (nm)");
        XrtSetText(graph_, "xrtYTitle", "# Of Detected Fluorophores");
        char text[64];
        std::snprintf(text, sizeof text, "Max %.1f", max_);
        // One point per bin, counted from zero: with bins 0.5 wide, a bound of 35.5 belongs to
        // point 71. label() limits an index beyond the last bin.
        label(maxLabel_, text, static_cast<int>(max_ / bins.width));
        std::snprintf(text, sizeof text, "Min %.1f", min_);
        label(minLabel_, text, std::max(0, static_cast<int>(min_ / bins.width)));
    } else {
        const int kept = loccommon::countBetween(values_, min_, max_);
        // Cut to 200 characters for the header. first is declared outside the branch and holds the
        // text that the lines array points to.
        first = std::string(baseName(table_)).substr(0, 200);
        std::snprintf(h0, sizeof h0,
                      "Track Lengths (frames): Min = %.0f, Max = %.0f, Mean = %.2f %c %.2f",
                      stats_.min, stats_.max, stats_.mean, kPlusMinus, stats_.deviation);
        std::snprintf(h1, sizeof h1, "Fluorophore Persistence Min = %.0f, Max = %.0f", min_, max_);
        std::snprintf(h2, sizeof h2,
                      "%d of %d (%.2f%%) tracked fluorophores included in reconstruction", kept,
                      total, total ? 100.0 * kept / total : 0.0);
        const char* lines[] = {first.c_str(), h0, h1, h2};
        XrtSetLines(graph_, "xrtHeaderStrings", lines, 4);
        XrtSetText(graph_, "xrtXTitle", "Fluorophore Persistence (# frames)");
        XrtSetText(graph_, "xrtYTitle", "# Of Tracks");
        // Two outline points per bin.
        const int lo = static_cast<int>(bins.start);
        char text[64];
        std::snprintf(text, sizeof text, "Max %.0f", max_);
        // With bins starting at 1, a bound of 12 is 11 bins on, so its label sits at outline point
        // 22.
        label(maxLabel_, text, 2 * (static_cast<int>(max_) - lo));
        std::snprintf(text, sizeof text, "Min %.0f", min_);
        label(minLabel_, text, 2 * (static_cast<int>(min_) - lo));
    }
    XrtSetInt(graph_, "xrtRepaint", 1);
    return true;
}

// Handles one mouse step: choose the bound, move it, redraw and report. It needs loaded values,
// because track lengths are limited by stats_.max.
void HistogramWindow::pointer(int phase, double x) {
    if (!graph_ || !loaded_) return;
    // The bound is chosen at the press and kept for the whole drag, so it doesn't switch when the
    // pointer passes the other bound.
    if (phase == 0)
        movingMinimum_ = kind_ == Precision
                             ? loccommon::pressMovesPrecisionMinimum(x, min_, max_)
                             : loccommon::pressMovesPersistenceMinimum(x, static_cast<int>(min_),
                                                                       static_cast<int>(max_));
    if (kind_ == Precision) {
        loccommon::dragPrecision(x, movingMinimum_, min_, max_);
    } else {
        // Track bounds are whole frames, so the drag works on int copies that are written back
        // afterwards.
        int lo = static_cast<int>(min_), hi = static_cast<int>(max_);
        loccommon::dragPersistence(x, movingMinimum_, lo, hi, static_cast<int>(stats_.max));
        min_ = static_cast<float>(lo), max_ = static_cast<float>(hi);
    }
    XrtSetInt(graph_, "xrtXMarkerMethod", 2);
    // The marker follows the pointer itself, even where the bound was held back by its limits.
    XrtSetFloat(graph_, "xrtXMarker", x);
    draw();
    if (phase == 0) XrtSetInt(graph_, "xrtXMarkerShow", 1);
    if (phase == 2) XrtSetInt(graph_, "xrtXMarkerShow", 0);
    // Both callbacks run at every step, also for the bound that did not move. Either may be unset.
    if (onMinimum) onMinimum(min_);
    if (onMaximum) onMaximum(max_);
}

// Dumps the graph to a temporary XWD file, converts that with ImageMagick and returns the JPEG's
// path, or an empty string after a warning. It waits for the conversion, so the interface stands
// still meanwhile.
std::string HistogramWindow::saveJpeg() {
    if (!graph_) return {};
    char target[TALVAN_NAME_SIZE] = "";
    if (!TalvanGenerateFileName(table_.c_str(), look(kind_).tag, "jpg", target) || !target[0]) {
        WMShowWarning("Could not save the graph of %s", table_.c_str());
        return {};
    }
    char dir[4096] = "";
    std::string dump;
    int fd = -1;
    if (IWGetPrivateDirectory(dir, sizeof dir) == 1) {
        std::string t = std::string(dir) + "/histogram.xwd.XXXXXX";
        // mkstemp writes the final name into its argument, so it needs a writable copy that ends
        // in a null. dump is taken afterwards to hold the real name.
        std::vector<char> buffer(t.begin(), t.end());
        buffer.push_back('\0');
        fd = ::mkstemp(buffer.data());
        dump = buffer.data();
    }
    if (fd < 0) {
        // dump is empty when there was no private directory, and the message then shows dir.
        WMShowWarning("Could not create temporary file %s", dump.empty() ? dir : dump.c_str());
        return {};
    }
    // After this succeeds the stream owns fd and fclose closes it; if it fails, fd has to be
    // closed directly.
    FILE* f = ::fdopen(fd, "w");
    char error[256] = "";
    int rc = f ? XrtOutputXwd(graph_, f, error, sizeof error) : -1;
    if (!f) {
        ::close(fd);
        std::snprintf(error, sizeof error, "%s", std::strerror(errno));
    } else if (std::fclose(f) != 0 && rc == 0) {
        // Buffered data may first fail to reach the disk at fclose, for example when it is full.
        // fclose stands first in the condition so that it runs after a failed dump too, whose own
        // message is then kept.
        rc = -1;
        std::snprintf(error, sizeof error, "%s", std::strerror(errno));
    }
    if (rc != 0) {
        WMShowWarning("Could not dump graphics to file. Error is:\n%s", error);
        ::unlink(dump.c_str());
        return {};
    }
    // Converted beside the target, then renamed over it.
    const std::string name = target;
    const std::size_t slash = name.rfind('/');
    // "a.jpg" gives ".", "/a.jpg" gives an empty folder so that the name below starts with one
    // slash, and "/d/a.jpg" gives "/d".
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? ""
                                                          : name.substr(0, slash);
    std::string t = folder + "/.histogram.jpg.XXXXXX";
    std::vector<char> buffer(t.begin(), t.end());
    buffer.push_back('\0');
    // The temporary file shares the target's folder because rename works within one file system.
    // An older JPEG stays whole until the new one is complete.
    const int out = ::mkstemp(buffer.data());
    bool saved = false;
    if (out >= 0) {
        ::close(out);
        // The xwd: and jpeg: prefixes name the formats, which the random endings of the temporary
        // names can't. The rename runs only if the conversion returned 0.
        saved = runProgram({"convert", "-quality", "95", "xwd:" + dump,
                            std::string("jpeg:") + buffer.data()}) == 0 &&
                ::rename(buffer.data(), target) == 0;
        // A failed conversion or rename leaves no partial file in the user's folder.
        if (!saved) ::unlink(buffer.data());
    }
    ::unlink(dump.c_str());
    if (!saved) {
        WMShowWarning("Could not save the graph as\n%s", target);
        return {};
    }
    WMPostInfo((std::string("Saved as ") + target).c_str(), 5);
    return name;
}

}  // namespace locviews
