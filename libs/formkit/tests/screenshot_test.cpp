/*
 * Draws a dialog with a toolbar, tabs, a combo box, a spin box and a progress bar, dumps its
 * window with xwd and checks colours in the dump. The rectangles of the bar and of two tabs, taken
 * in the shell's coordinates by rect_in, go as arguments to the embedded Python script. The script
 * prints the filled share and the tab colour ratios, which run() collects and sscanf parses, so
 * the argument order and output format must agree on both sides. The dump is taken only once the
 * shell is viewable and its exposures are handled.
 */
#include "widget_fixture.hpp"  // first: gtest before the X headers

#include <Xm/Label.h>
#include <Xm/Xm.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

using namespace formkit_test;

namespace {

// Reads an X window dump and prints the filled share of the bar's middle
// row and the colour ratio of the inactive to the active tab (the most
// common colour inside each tab).
const char* kSampler = R"(
import sys
import numpy as np

path = sys.argv[1]
bar = [int(v) for v in sys.argv[2:6]]
active = [int(v) for v in sys.argv[6:10]]
inactive = [int(v) for v in sys.argv[10:14]]
fill = int(sys.argv[14], 16)
data = open(path, 'rb').read()
h = np.frombuffer(data[:100], dtype='>u4')
header_size, depth, width, height = int(h[0]), int(h[3]), int(h[4]), int(h[5])
byte_order, bpp, bpl = int(h[7]), int(h[11]), int(h[12])
masks = [int(h[14]), int(h[15]), int(h[16])]
ncolors = int(h[19])
offset = header_size + 12 * ncolors
assert bpp == 32, bpp
rows = np.frombuffer(data[offset:offset + bpl * height], dtype='<u4' if byte_order == 0 else '>u4')
img = rows.reshape(height, bpl // 4)[:, :width]

def rgb(p):
    out = []
    for m in masks:
        shift = (m & -m).bit_length() - 1
        out.append((int(p) & m) >> shift)
    return out

def mode(x, y, w, hh):
    region = img[y + 4:y + hh - 4, x + 4:x + w - 4].ravel()
    values, counts = np.unique(region, return_counts=True)
    return values[np.argmax(counts)]

x, y, w, hh = bar
row = img[y + hh // 2, x:x + w]
filled = sum(1 for p in row if rgb(p) == [(fill >> 16) & 255, (fill >> 8) & 255, fill & 255])
a = rgb(mode(*active))
i = rgb(mode(*inactive))
ratios = [i[k] / a[k] for k in range(3) if a[k] > 0]
print('fill %.4f' % (filled / w))
print('ratio ' + ' '.join('%.4f' % r for r in ratios))
print('active %d %d %d inactive %d %d %d' % tuple(a + i))
)";

struct Rect {
    int x, y, w, h;
};

// A widget's rectangle in the coordinates of the shell's window.
Rect rect_in(Widget w, Widget shell) {
    // These must be of type Dimension: XtVaGetValues writes a value of the resource's own size
    // through the pointer, which would fill only part of an int.
    Dimension wd = 0, ht = 0;
    XtVaGetValues(w, XmNwidth, &wd, XmNheight, &ht, nullptr);
    Window child;
    int x = 0, y = 0;
    // Translates the widget's origin through all the windows between it and the shell, whereas
    // XmNx and XmNy are relative to the direct parent only. Both widgets must be realized.
    XTranslateCoordinates(XtDisplay(w), XtWindow(w), XtWindow(shell), 0, 0, &x, &y, &child);
    return {x, y, wd, ht};
}

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is dropped, so a failure shows only in the text.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

}  // namespace

using FormScreenshot = FormTest;

TEST_F(FormScreenshot, TabsToolbarBoxesAndProgressBarAsDrawn) {
    write_pixmap(env_.base());
    const std::string dir = env_.home();
    in_child([dir] {
        CHECK(WMInit("shot") != nullptr);
        static char note[8] = "main";
        WMAddText(note, 6, 0);
        WMDisplay();
        drain();

        Widget form = WMInitDialogBox("Screenshot", 0);
        CHECK(form != nullptr);
        WMStartToolbar(1);
        WMAddToolbarTool("open", 0, "tool.xpm", "Open", 0, nullptr, nullptr);
        WMAddToolbarTool("save", 1, "tool.xpm", "Save", 4, nullptr, nullptr);
        WMEndToolbar();
        WMNewRow();
        Widget top_tabs = WMAddTabManager(0, nullptr, nullptr);
        WMStartTabPage("Boxes");
        static char* items[] = {(char*)"red", (char*)"green", (char*)"blue"};
        static char colour[16] = "green";
        WMAddComboBox(colour, items, 3, 16, 8, 0, nullptr, nullptr, 0, 0);
        static int value = 5, lo = 0, hi = 99;
        WMAddSpinBox(&value, &lo, &hi, 0, nullptr, nullptr, 0, 0);
        WMEndTabPage();
        WMStartTabPage("Other tab");
        static char other[8] = "other";
        WMAddText(other, 6, 0);
        WMEndTabPage();
        WMEndTabManager();
        WMNewRow();
        WMAddTabManager(1, nullptr, nullptr);
        WMStartTabPage("Progress");
        // Static, as the bar is given its address. On a bar 200 pixels wide 40 % is 80 pixels, and
        // one pixel more or less gives 0.395 to 0.405, inside the limits checked at the end.
        static int progress = 40;
        Widget bar = WMAddProgressBar(200, 16, &progress, 0, 0);
        WMEndTabPage();
        WMStartTabPage("More");
        static char more[8] = "more";
        WMAddText(more, 6, 0);
        WMEndTabPage();
        WMEndTabManager();
        WMDisplayDialogBox(form, 1);
        Widget shell = XtParent(form);
        // Events have to be handled for the shell to appear, and xwd cannot read the image of a
        // window that is not viewable.
        CHECK(pump_until([shell] {
            XWindowAttributes a{};
            return XtIsRealized(shell) &&
                   XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) &&
                   a.map_state == IsViewable;
        }));
        // Everything drawn: a round trip after the exposures are handled.
        for (int i = 0; i < 3; i++) {
            // Repeated because handling one batch of exposures can cause further drawing.
            XmUpdateDisplay(shell);
            drain();
        }

        Widget tabs = XtNameToWidget(top_tabs, "tabs");
        std::vector<Widget> top = pane_children(tabs);
        // Guards the indexing below: top[0] is the tab of "Boxes", taken as the active one, and
        // top[1] that of "Other tab".
        CHECK_EQ(top.size(), size_t(2));
        Rect b = rect_in(bar, shell), active = rect_in(top[0], shell),
             inactive = rect_in(top[1], shell);
        std::string xwd = dir + "/shot.xwd";
        std::string grab = "xwd -silent -id " + std::to_string(XtWindow(shell)) + " -out " + xwd;
        CHECK_EQ(std::system(grab.c_str()), 0);
        std::ofstream(dir + "/sample.py") << kSampler;
        // The trailing space lets the results be joined directly into one command line.
        auto nums = [](Rect r) {
            return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) +
                   " " + std::to_string(r.h) + " ";
        };
        // The script reads the dump's path first, then four numbers each for the bar, the active
        // and the inactive tab, and last the fill colour in hex, here red 30, green 80, blue 180.
        // Pixels must equal it exactly to count as filled. Errors are sent to the same output, so
        // a traceback lands in out and fails the parse.
        std::string out = run("/usr/bin/python3 " + dir + "/sample.py " + xwd + " " + nums(b) +
                              nums(active) + nums(inactive) + "1e50b4 2>&1");
        double fill = 0, r[3] = {0, 0, 0};
        // Four values require all three ratios. The script leaves out a colour component that is 0
        // in the active tab, so such a colour fails here rather than passing with fewer ratios.
        CHECK(std::sscanf(out.c_str(), "fill %lf\nratio %lf %lf %lf", &fill, &r[0], &r[1], &r[2]) ==
              4);
        // About 40 % filled (a pixel either way).
        CHECK(fill > 0.39 && fill < 0.41);
        // Each colour component of the inactive tab is 0.85 of the active
        // one (to the 8-bit rounding of the screen).
        for (double ratio : r) CHECK(ratio > 0.83 && ratio < 0.87);
    });
}
