/*
 * Exercises drops of dragged files onto form widgets, and tooltips, with real pointer and drag
 * traffic on an X display. For a drop, drop_on finds the widget's centre on the root window and
 * drag_at forks a drag source there; this process must keep handling events meanwhile, because the
 * source waits for its replies, and the outcome comes back over a pipe. The tooltip cases move the
 * pointer with point_at and pump events until tooltip_shown changes. A window must be displayed
 * and its events drained before a drag or pointer move is aimed at it.
 */
#include "widget_fixture.hpp"  // first: gtest before the X headers

#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/Xm.h>
#include <X11/Xatom.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "imwin/session.h"
#include "xdnd_source.hpp"

using namespace formkit_test;

namespace {

// One entry for each callback, so the size counts the drops delivered.
struct Received {
    std::vector<std::string> texts;
};

// Copies the text into a string, so nothing depends on the pointer after the callback returns.
void on_drop(const char* text, void* client) {
    static_cast<Received*>(client)->texts.push_back(text);
}

// A plain area of the given size at (x, y) of the current form.
Widget area(int x, int y, int w = 40, int h = 30) {
    return XtVaCreateManagedWidget("dropArea", xmDrawingAreaWidgetClass, current_form,
                                   XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, x,
                                   XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, y, XmNwidth, w,
                                   XmNheight, h, nullptr);
}

// The widget must be realised, since XtWindow has no window to give before that. child is not
// used, but XTranslateCoordinates needs somewhere to store it.
void root_centre(Widget w, int* x, int* y) {
    Dimension wd = 0, ht = 0;
    XtVaGetValues(w, XmNwidth, &wd, XmNheight, &ht, nullptr);
    Window child;
    XTranslateCoordinates(XtDisplay(w), XtWindow(w), DefaultRootWindow(XtDisplay(w)), wd / 2,
                          ht / 2, x, y, &child);
}

// Runs the drag source in a process of its own at root position (x, y) of
// the shell's window while this process handles its events.
DragResult drag_at(Widget shell, int x, int y, const std::string& data,
                   const std::vector<std::string>& types = {"text/uri-list"}) {
    // Has the server finish what was asked of it so far, because the drag source looks at the same
    // windows over another connection and would not see requests still buffered here.
    XSync(XtDisplay(shell), False);
    int fds[2];
    if (pipe(fds) != 0) return {};
    Window target = XtWindow(shell);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        DragResult r = drag_and_drop(getenv("DISPLAY"), target, x, y, data, types);
        // The asked type goes last because it may be empty. The parent's sscanf then matches five
        // fields instead of six, which is why it accepts five or more.
        std::string line = std::to_string(r.opened) + " " + std::to_string(r.status) + " " +
                           std::to_string(r.accepted) + " " + std::to_string(r.status_flags) + " " +
                           std::to_string(r.finished) + " " + r.asked + "\n";
        if (write(fds[1], line.data(), line.size()) < 0) _exit(2);
        _exit(0);
    }
    // Without closing this copy of the write end, the read below would block for good if the child
    // ended without writing; now it sees end of file.
    close(fds[1]);
    int status = 0;
    // The child is polled with WNOHANG between events. A blocking waitpid would stop this process
    // from answering the drag. After 25 seconds the child is killed, then reaped so that no zombie
    // stays.
    bool done =
        pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(25));
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    char buf[256] = "";
    // Reading after the child has ended works because its short line fits in the pipe's buffer.
    // One byte is kept back for the terminator.
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    DragResult r;
    if (n > 0) {
        buf[n] = '\0';
        // Parsed into locals first, so r keeps its default values unless at least five fields were
        // read.
        int opened, st, acc, fin;
        char asked[128] = "";
        long flags = 0;
        if (std::sscanf(buf, "%d %d %d %ld %d %127s", &opened, &st, &acc, &flags, &fin, asked) >=
            5) {
            r.opened = opened;
            r.status = st;
            r.accepted = acc;
            r.status_flags = flags;
            r.finished = fin;
            r.asked = asked;
        }
    }
    // Handles events of the drag that are still queued when the child has gone, so they do not run
    // into the next step.
    pump();
    return r;
}

// Drops on a widget; the data exchange of a drop may miss its short window
// on a loaded machine, so a drop that brought nothing is tried again.
DragResult drop_on(Widget w, Received& got, const std::string& data,
                   const std::vector<std::string>& types = {"text/uri-list"}) {
    int x, y;
    root_centre(w, &x, &y);
    // Drag messages go to the window of the shell, not of the widget, so climb from the widget to
    // the nearest shell.
    Widget shell = w;
    while (!XtIsShell(shell)) shell = XtParent(shell);
    // got may hold texts of earlier drops, so a new one shows as a larger size. The result
    // returned is that of the last attempt. Checks that nothing arrives call drag_at directly,
    // since here they would use up four tries.
    size_t before = got.texts.size();
    DragResult r;
    for (int attempt = 0; attempt < 4 && got.texts.size() == before; attempt++)
        r = drag_at(shell, x, y, data, types);
    return r;
}

}  // namespace

using FormDrops = FormTest;

// Two targets of one window: the shell is marked once, a drop reaches the
// widget under the pointer, decoded and without the final line break.
TEST_F(FormDrops, DropReachesTheWidgetUnderThePointer) {
    in_child([] {
        CHECK(WMInit("drops") != nullptr);
        // Static because the library hands these addresses to on_drop at a later drop.
        static Received first, second;
        Widget a = area(10, 10), b = area(80, 10);
        area(150, 10);                                           // no target
        CHECK_EQ(WMMakeWidgetXDNDAware(a, on_drop, &first), 1);  // before realising
        WMDisplay();
        drain();
        CHECK_EQ(WMMakeWidgetXDNDAware(b, on_drop, &second), 1);  // after
        drain();

        Display* d = XtDisplay(a);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* value = nullptr;
        // Room for 16 items is asked for, so a second entry written by the second target would
        // show in count. Xlib returns 32-bit items as an array of long, hence the cast below. The
        // value is the protocol version, 3.
        XGetWindowProperty(d, XtWindow(topshell), XInternAtom(d, "XdndAware", False), 0, 16, False,
                           AnyPropertyType, &type, &format, &count, &after, &value);
        CHECK_EQ(type, XA_ATOM);
        CHECK_EQ(count, 1ul);
        CHECK_EQ(reinterpret_cast<long*>(value)[0], 3l);
        XFree(value);

        DragResult r = drop_on(b, second, "file:///tmp/a%20b\r\n");
        CHECK(r.status && r.accepted && r.finished);
        // 3 when accepted against 2 when refused, below: bit 0 carries the acceptance and bit 1 is
        // set in both.
        CHECK_EQ(r.status_flags, 3l);
        CHECK_EQ(r.asked, std::string("text/uri-list"));
        CHECK_EQ(second.texts.size(), size_t(1));
        CHECK_EQ(second.texts[0], std::string("file:///tmp/a b"));
        CHECK(first.texts.empty());

        // Two files; escapes of either case.
        r = drop_on(a, first, "file:///tmp/x%2a\r\nfile:///home/u/a.dat%2A\r\n");
        CHECK_EQ(first.texts.size(), size_t(1));
        // %2a and %2A both decode to '*'. The line break between the two files stays and the last
        // one is dropped.
        CHECK_EQ(first.texts[0], std::string("file:///tmp/x*\r\nfile:///home/u/a.dat*"));

        // More than three types offered: the uri list is still asked for.
        r = drop_on(a, first, "file:///tmp/c\n",
                    {"text/plain", "STRING", "UTF8_STRING", "text/uri-list"});
        // An XDND enter message has room for three types. The uri list is the fourth here, so it
        // is found only by reading the longer list from the source window's property.
        CHECK_EQ(r.asked, std::string("text/uri-list"));
        CHECK_EQ(first.texts.back(), std::string("file:///tmp/c"));

        // Off the targets: refused, finished, nothing called.
        int x, y;
        root_centre(b, &x, &y);
        // b spans x 80 to 120, so its centre is at 100 and 70 further is 170, inside the third
        // area at 150 to 190. That area belongs to the same shell but was never made a target.
        r = drag_at(topshell, x + 70, y, "file:///tmp/z\n");
        CHECK(r.status && !r.accepted);
        CHECK_EQ(r.asked, std::string("text/uri-list"));  // converted, not fetched
        CHECK_EQ(r.status_flags, 2l);
        CHECK_EQ(first.texts.size(), size_t(2));
        CHECK_EQ(second.texts.size(), size_t(1));
    });
}

// A file field takes a dragged file as its path.
TEST_F(FormDrops, FileFieldStoresTheDroppedPath) {
    in_child([] {
        CHECK(WMInit("drops") != nullptr);
        static char file[256] = "", dir[256] = "/tmp", pat[8] = "*";
        Widget ff = WMAddGetFile("File", dir, pat, sizeof file, 30, file, nullptr, nullptr, 0, 0);
        WMDisplay();
        drain();
        struct Case {
            const char* dropped;
            const char* stored;
        } cases[] = {
            {"file:///tmp/a%20b\r\n", "/tmp/a b"},
            {"file:///home/u/a.dat\r\n", "/home/u/a.dat"},
        };
        for (const Case& c : cases) {
            // Emptied for each case, so that the retry loop and the check see what this drop
            // stored and not the path left by the one before.
            file[0] = '\0';
            int x, y;
            root_centre(ff, &x, &y);
            Widget shell = ff;
            while (!XtIsShell(shell)) shell = XtParent(shell);
            for (int attempt = 0; attempt < 4 && file[0] == '\0'; attempt++)
                drag_at(shell, x, y, c.dropped);
            CHECK_EQ(std::string(file), std::string(c.stored));
        }
    });
}

// Targets of a dialog: its dialog shell is the one marked.
TEST_F(FormDrops, DialogTargetsMarkTheirDialogShellOnce) {
    in_child([] {
        CHECK(WMInit("main") != nullptr);
        static char note[8] = "main";
        WMAddText(note, 6, 0);
        WMDisplay();
        drain();
        // From here on area() builds in the dialog, as it uses current_form, which is why the
        // dialog is begun before the two targets are made.
        Widget form = WMInitDialogBox("Drops", 0);
        static Received left_got, right_got;
        Widget a = area(10, 10), b = area(80, 10);
        CHECK_EQ(WMMakeWidgetXDNDAware(a, on_drop, &left_got), 1);
        CHECK_EQ(WMMakeWidgetXDNDAware(b, on_drop, &right_got), 1);
        WMDisplayDialogBox(form, 1);
        Widget shell = XtParent(form);
        // The property can be read only once the shell has a window.
        CHECK(pump_until([shell] { return XtIsRealized(shell); }));
        drain();
        Display* d = XtDisplay(shell);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* value = nullptr;
        XGetWindowProperty(d, XtWindow(shell), XInternAtom(d, "XdndAware", False), 0, 16, False,
                           AnyPropertyType, &type, &format, &count, &after, &value);
        // One entry although two targets were made: the second must not mark the shell again.
        CHECK_EQ(count, 1ul);
        if (value) XFree(value);
        drop_on(a, left_got, "file:///home/u/a.dat\r\n");
        CHECK_EQ(left_got.texts.size(), size_t(1));
        CHECK_EQ(left_got.texts[0], std::string("file:///home/u/a.dat"));
        CHECK(right_got.texts.empty());
    });
}

TEST_F(FormDrops, ThreeHundredTargetsAtMost) {
    in_child([] {
        CHECK(WMInit("many") != nullptr);
        static Received got[300];
        std::vector<Widget> areas;
        // Twenty columns, 22 pixels apart. Target 299 is in column 19, row 14, so at x 5 + 418 =
        // 423 and y 5 + 308 = 313; it ends at 333, above the extra area at 340.
        for (int i = 0; i < 300; i++) {
            areas.push_back(area(5 + (i % 20) * 22, 5 + (i / 20) * 22, 20, 20));
            CHECK_EQ(WMMakeWidgetXDNDAware(areas.back(), on_drop, &got[i]), 1);
        }
        Widget extra = area(5, 340, 20, 20);
        {
            Captured err;
            // got[0] is passed so that a drop wrongly delivered to the refused widget would raise
            // its count, which the last check expects to be still 1.
            CHECK_EQ(WMMakeWidgetXDNDAware(extra, on_drop, &got[0]), 0);
            CHECK_EQ(err.text(), std::string("No more than 300 XDND target windows allowed\n"));
        }
        WMDisplay();
        drain();
        // The first and the last place of the full table are tried, where an error in its bounds
        // would show.
        drop_on(areas[0], got[0], "file:///tmp/first\n");
        drop_on(areas[299], got[299], "file:///tmp/last\n");
        CHECK_EQ(got[0].texts.size(), size_t(1));
        CHECK_EQ(got[0].texts[0], std::string("file:///tmp/first"));
        CHECK_EQ(got[299].texts.size(), size_t(1));
        CHECK_EQ(got[299].texts[0], std::string("file:///tmp/last"));
        // A drop on the refused widget reaches nobody.
        int x, y;
        root_centre(extra, &x, &y);
        DragResult r = drag_at(topshell, x, y, "file:///tmp/none\n");
        CHECK(!r.accepted);
        CHECK_EQ(got[0].texts.size(), size_t(1));
    });
}

namespace {

// Looked up by name at each call, since the pop-up may not have been created yet; null until then.
Widget tooltip_shell() {
    return topshell ? XtNameToWidget(topshell, "tooltip_shell") : nullptr;
}

// Asks the server, not the toolkit, whether the pop-up is on screen. An unrealised shell has no
// window to ask about, so it counts as not shown.
bool tooltip_shown() {
    Widget s = tooltip_shell();
    if (!s || !XtIsRealized(s)) return false;
    XWindowAttributes a{};
    return XGetWindowAttributes(XtDisplay(s), XtWindow(s), &a) && a.map_state == IsViewable;
}

// Handles events for a while: until a timer of that length has fired.
void pump_for(int milliseconds) {
    // Static because Xt takes a plain function pointer and a lambda with a capture does not
    // convert to one. It is reset at each call, since it keeps its value from the call before.
    static bool fired;
    fired = false;
    XtAppAddTimeOut(
        WMRetAppContext(), unsigned(milliseconds), [](XtPointer, XtIntervalId*) { fired = true; },
        nullptr);
    pump_until([] { return fired; });
}

}  // namespace

using FormTooltips = FormTest;

// The pop-up maps once the pointer rests on the widget, below it, and
// unmaps when the pointer leaves or its time is up.
TEST_F(FormTooltips, TooltipShowsWhileThePointerRests) {
    in_child([] {
        CHECK(WMInit("tips") != nullptr);
        Widget a = area(10, 10, 60, 30), b = area(200, 10, 60, 30);
        WMAddToolTipToWidget(a, "Area %d", 1);
        WM_tooltipsetdelay(100);
        // With 0 no time limit applies, so it is the pointer leaving that must take the tooltip
        // down in the first part.
        WM_tooltipsetduration(0);
        WMDisplay();
        drain();
        // Visiting b first makes the move onto a a real entry, wherever the pointer was before.
        point_at(b);
        point_at(a);
        CHECK(pump_until(tooltip_shown));
        Widget label = XtNameToWidget(tooltip_shell(), "tooltip_label");
        CHECK(label != nullptr);
        CHECK_EQ(label_text(label), std::string("Area 1"));
        Position sx = 0, sy = 0, wx = 0, wy = 0;
        XtVaGetValues(tooltip_shell(), XmNx, &sx, XmNy, &sy, nullptr);
        XtTranslateCoords(a, 0, 0, &wx, &wy);
        CHECK_EQ(sx, wx + 2);
        // Two pixels below the widget, whose height is 30, and two to the right of its left edge.
        CHECK_EQ(sy, wy + 30 + 2);
        point_at(b);
        CHECK(pump_until([] { return !tooltip_shown(); }));

        // With a duration it goes away by itself.
        WMSetToolTipDuration(150);
        // The pointer stays on a from here, so the tooltip can go away only through its 150 ms
        // duration.
        point_at(a);
        CHECK(pump_until(tooltip_shown));
        CHECK(pump_until([] { return !tooltip_shown(); }));

        // A cleared tooltip shows nothing; a new text replaces the old one.
        point_at(b);
        WM_addtooltip(a, nullptr);
        point_at(a);
        // Absence can be checked only after the tooltip would have come up; 400 ms is well past
        // the delay of 100.
        pump_for(400);
        CHECK(!tooltip_shown());
        point_at(b);
        WM_addtooltip(a, "again");
        // Long enough that the pop-down timer is still waiting when WM_popdowntooltip is called.
        // The check after that call pumps no events, so the pop-up must be gone when it returns.
        WM_tooltipsetduration(60000);
        point_at(a);
        CHECK(pump_until(tooltip_shown));
        CHECK_EQ(label_text(label), std::string("again"));
        WM_popdowntooltip();  // its pop-down timer is pending
        CHECK(!tooltip_shown());
    });
}

// Near the bottom edge the pop-up goes above the widget, near the right
// edge it ends at the screen's edge; a combo box's tooltip is on its text.
TEST_F(FormTooltips, TooltipStaysOnScreenAndFollowsTheField) {
    in_child([] {
        CHECK(WMInit("edge") != nullptr);
        static char* items[] = {(char*)"one"};
        static char buffer[8] = "one";
        Widget combo = WMAddComboBox(buffer, items, 1, 8, 6, 1, nullptr, nullptr, 0, 0);
        WMAddToolTip("combo tip");
        WMNewRow();
        Widget a = area(0, 0, 60, 30);
        // Replaces the attachment to the form's top set by area(), which would put the widget over
        // the combo box.
        XtVaSetValues(a, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, combo, nullptr);
        WMAddToolTipToWidget(a, "a rather long tooltip text for the right edge");
        WM_tooltipsetdelay(50);
        WM_tooltipsetduration(0);
        Screen* scr = XtScreen(topshell);
        // The form is larger than 20 pixels, so it is moved back and ends up against the bottom
        // right corner, where a tooltip has no room below.
        WMSetLoc(WidthOfScreen(scr) - 20, HeightOfScreen(scr) - 20);  // kept on screen
        WMDisplay();
        drain();
        // The pointer has to enter the text child, as that is where the combo box's tooltip is
        // attached.
        Widget text = XtNameToWidget(combo, "xrtGearTextField");
        point_at(text);
        CHECK(pump_until(tooltip_shown));
        CHECK_EQ(label_text(XtNameToWidget(tooltip_shell(), "tooltip_label")),
                 std::string("combo tip"));
        point_at(a);
        // Waits for the text as well, because the combo box's tooltip may still be up just after
        // the pointer has moved.
        CHECK(pump_until([] {
            return tooltip_shown() &&
                   label_text(XtNameToWidget(tooltip_shell(), "tooltip_label")) ==
                       "a rather long tooltip text for the right edge";
        }));
        Position sx = 0, sy = 0, wx = 0, wy = 0;
        Dimension sw = 0, sh = 0;
        XtVaGetValues(tooltip_shell(), XmNx, &sx, XmNy, &sy, XmNwidth, &sw, XmNheight, &sh,
                      nullptr);
        XtTranslateCoords(a, 0, 0, &wx, &wy);
        CHECK(sy < wy);                                     // above
        // Allows a gap of up to four pixels at the right edge; the next check makes sure the
        // pop-up does not reach past it.
        CHECK(sx + int(sw) + 2 >= WidthOfScreen(scr) - 2);  // against the right edge
        CHECK(sx + int(sw) <= WidthOfScreen(scr));
    });
}

TEST_F(FormTooltips, NothingShowsWhileTooltipsAreOff) {
    in_child([] {
        CHECK(WMInit("tips") != nullptr);
        CHECK_EQ(WMAreToolTipsEnabled(), 1);
        IWSetConfigBoolean("CT_DO_TOOLTIPS", 0);
        CHECK_EQ(WMAreToolTipsEnabled(), 0);
        Widget a = area(10, 10, 60, 30), b = area(200, 10, 60, 30);
        WMAddToolTipToWidget(a, "hidden");
        WM_tooltipsetdelay(50);
        WMDisplay();
        drain();
        point_at(b);
        point_at(a);
        // Eight times the delay of 50 ms, so a tooltip that was going to show would be up by now.
        pump_for(400);
        CHECK(!tooltip_shown());
        // The text was added while tooltips were off. It must have been kept, since nothing adds
        // it again before it is expected to show.
        WMToggleToolTips();
        CHECK_EQ(WMAreToolTipsEnabled(), 1);
        point_at(b);
        point_at(a);
        CHECK(pump_until(tooltip_shown));
    });
}
