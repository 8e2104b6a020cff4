// The file and folder chooser under Xvfb: ordering and titles, patterns,
// folder creation, the modal calls' remembered defaults, the directory box
// and the image preview against a numpy computation.
#include "widget_fixture.hpp"  // first: gtest before the X headers

#include <Xm/List.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/twins.h"
#include "imwin/imfile.h"
#include "imwin/session.h"

using namespace formkit_test;

namespace {

// Gives an empty string where the conversion returns nothing. The converted text is allocated for
// the caller, so it is copied and then freed.
std::string xm_text(XmString s) {
    char* t = static_cast<char*>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    return out;
}

// Motif hands out a copy of a label's string, so it is freed here. The item tables read from lists
// below belong to their widget and must not be freed.
std::string label_of(Widget w) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    std::string out = xm_text(s);
    XmStringFree(s);
    return out;
}

// The names in the chooser's list (the text after "] ").
std::vector<std::string> listed(Widget dialog) {
    // The leading asterisk finds the list at whatever depth it sits in the dialog.
    Widget list = XtNameToWidget(dialog, "*file_list");
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        std::string t = xm_text(items[i]);
        // An entry without the bracketed part is kept whole, so a change of format shows up in a
        // failed comparison and not as a lost name.
        size_t at = t.find("] ");
        names.push_back(at == std::string::npos ? t : t.substr(at + 2));
    }
    return names;
}

std::vector<std::string> box_items(Widget dialog) {
    Widget box = XtNameToWidget(dialog, "*dirname");
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(box, XmNitems, &items, XmNitemCount, &count, nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) out.push_back(xm_text(items[i]));
    return out;
}

// Sets the times by hand, because files created in quick succession could share one and leave the
// date order open.
void touch(const std::string& path, time_t when) {
    ct_test::write_file(path, "x");
    struct timeval times[2] = {{when, 0}, {when, 0}};
    utimes(path.c_str(), times);
}

// Pumps events until the chooser exists and is managed, as it is found by name and only below
// topshell.
Widget open_dialog() {
    Widget dialog = nullptr;
    pump_until([&] {
        dialog = topshell ? XtNameToWidget(topshell, "file_chooser_popup.file_chooser") : nullptr;
        return dialog && XtIsManaged(dialog);
    });
    return dialog;
}

// A null path means cancel and is stored as a text of its own, so a result that is not empty shows
// that the callback has run, whichever way the chooser ended.
void chosen(const char* path, const char*, const char*, void* out) {
    *static_cast<std::string*>(out) = path ? path : "(cancelled)";
}

// Runs `action` once the modal chooser is up (from inside its loop).
struct WhileModal {
    // The object is passed by address to a timer, so it has to live until the modal call has
    // returned; the callers keep it in a local variable around that call.
    std::function<void(Widget)> action;
};
// A modal call does not return until the chooser closes, so the test acts from a timer inside its
// loop. Xt timers fire once, so while the chooser is not up yet the function sets itself again for
// 20 ms later.
void when_shown(XtPointer p, XtIntervalId*) {
    auto* w = static_cast<WhileModal*>(p);
    Widget dialog = XtNameToWidget(topshell, "file_chooser_popup.file_chooser");
    if (!dialog || !XtIsManaged(dialog)) {
        XtAppAddTimeOut(WMRetAppContext(), 20, when_shown, p);
        return;
    }
    w->action(dialog);
}

}  // namespace

using FileChooser = FormTest;

TEST_F(FileChooser, OrderTitlesAndPatterns) {
    std::string dir = env_.file("files");
    mkdir(dir.c_str(), 0755);
    // The times put the files in another order than their names do: a 1000, C 2000, b 3000, e
    // 4000. A sort by the wrong column would therefore show.
    touch(dir + "/b.lv", 3000);
    touch(dir + "/a.tif", 1000);
    touch(dir + "/C.lv", 2000);
    touch(dir + "/d.txt", 500);
    touch(dir + "/e.lv.tif", 4000);
    mkdir((dir + "/sub").c_str(), 0755);
    in_child([&] {
        CHECK(WMInit("order") != nullptr);
        WMDisplay();
        // Set before the chooser is opened, whose first listing has to follow it.
        IWSetConfigBoolean("CT_FILE_CHOOSER_SORT_DIR", 1);  // name, descending
        std::string result;
        WMShowFileChooser("Pick", dir.c_str(), "*.lv, *.tif", 256, 10, "", 0, chosen, &result,
                          nullptr);
        Widget dialog = open_dialog();
        CHECK(dialog != nullptr);
        Widget date = XtNameToWidget(dialog, "*date_title");
        Widget name = XtNameToWidget(dialog, "*name_title");
        // The mark shows the sorted column and its direction, v for descending and ^ for
        // ascending. In the name order C stands between b and e, so case is ignored.
        CHECK_EQ(label_of(name), std::string("File Name  v"));
        // Each matching file once, directories first.
        CHECK(listed(dialog) ==
              (std::vector<std::string>{"sub/", "e.lv.tif", "C.lv", "b.lv", "a.tif"}));
        // A click on the column already sorted by turns the direction round.
        click(name);
        CHECK_EQ(label_of(name), std::string("File Name  ^"));
        CHECK(listed(dialog) ==
              (std::vector<std::string>{"sub/", "a.tif", "b.lv", "C.lv", "e.lv.tif"}));
        // Grabbed before and after: the header is redrawn with the mark.
        std::string log = std::string(std::getenv("HOME")) + "/xwd.log";
        std::string display = DisplayString(XtDisplay(dialog));
        ct_test::XwdImage before, after;
        std::string error;
        CHECK(ct_test::grab_window(display, XtWindow(date),
                                   std::getenv("HOME") + std::string("/a.xwd"), log, &before,
                                   &error));
        // A click on the other column sorts by it and moves the mark there. The direction stays
        // ascending, as the click on the name left it.
        click(date);
        pump();
        CHECK_EQ(label_of(date), std::string("        Date  ^     "));
        CHECK_EQ(label_of(name), std::string("File Name"));
        CHECK(ct_test::grab_window(display, XtWindow(date),
                                   std::getenv("HOME") + std::string("/b.xwd"), log, &after,
                                   &error));
        CHECK(before.rgb != after.rgb);
        CHECK(listed(dialog) ==
              (std::vector<std::string>{"sub/", "a.tif", "C.lv", "b.lv", "e.lv.tif"}));
        // Both variables start with the opposite of what is expected, so the checks also fail if a
        // call leaves them untouched.
        int by_date = 0, descending = 1;
        CHECK(IWGetConfigBoolean("CT_FILE_CHOOSER_SORT_DATE", &by_date) == 1 && by_date == 1);
        CHECK(IWGetConfigBoolean("CT_FILE_CHOOSER_SORT_DIR", &descending) == 1 && descending == 0);
        // A new pattern relists.
        enter(XtNameToWidget(dialog, "*pattern_field"), "*.txt");
        CHECK(listed(dialog) == (std::vector<std::string>{"sub/", "d.txt"}));
        // Cancelling also calls the callback, with a null path.
        click(XtNameToWidget(dialog, "*cancel"));
        CHECK(pump_until([&] { return !result.empty(); }));
        CHECK_EQ(result, std::string("(cancelled)"));
    });
}

TEST_F(FileChooser, FolderModeCreatesOrRefusesNames) {
    // Names are taken relative to the start folder's parent.
    std::string dir = env_.file("base"), parent = env_.home();
    mkdir(dir.c_str(), 0755);
    std::string sink = env_.file("dialogs");
    in_child([&] {
        CHECK(WMInit("folders") != nullptr);
        WMDisplay();
        // Sends the chooser's questions and warnings to the sink and answers them from the queue,
        // so no dialog window waits for a user.
        WMSetDialogHook(sink.c_str());
        std::string result;
        WMShowFileChooser("Folder", (dir + "/").c_str(), "", 256, 10, "", 1, chosen, &result,
                          nullptr);
        Widget dialog = open_dialog();
        CHECK(dialog != nullptr);
        Widget name = XtNameToWidget(dialog, "*name_field");
        CHECK_EQ(text_of(name), std::string("base"));
        // A name with a blank: asked, then refused; the chooser stays.
        XmTextFieldSetString(name, const_cast<char*>("new one"));
        // The answer has to be queued before the click, because the question is asked while the
        // click is being handled.
        WMPushDialogAnswer(1);
        click(XtNameToWidget(dialog, "*ok"));
        auto warnings = formkit::read_dialog_texts(sink, "WARNING");
        CHECK(!warnings.empty());
        CHECK_EQ(warnings.back(),
                 std::string("Directory name cannot contain spaces or strange characters"));
        // Still empty, so the callback has not run: agreeing to create the folder does not help a
        // name that is refused.
        CHECK(result.empty());
        // Declining keeps it open and makes nothing.
        XmTextFieldSetString(name, const_cast<char*>("made"));
        WMPushDialogAnswer(0);
        click(XtNameToWidget(dialog, "*ok"));
        CHECK(result.empty());
        struct stat st;
        // stat must fail here, which shows that the declined question made no folder.
        CHECK(stat((parent + "/made").c_str(), &st) != 0);
        // The name field still holds "made", so the same click now asks again and this time is
        // agreed to.
        WMPushDialogAnswer(1);
        click(XtNameToWidget(dialog, "*ok"));
        CHECK(pump_until([&] { return !result.empty(); }));
        CHECK_EQ(result, parent + "/made");
        CHECK(stat((parent + "/made").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        auto asked = formkit::read_dialog_texts(sink, "CONFIRM");
        // One question for the name with a blank, one declined and one accepted. The blank is
        // therefore found only after the question.
        CHECK_EQ(asked.size(), size_t(3));
        CHECK_EQ(asked.back(), "Folder " + parent + "/made doesn't exist.\nCreate it?");
    });
}

TEST_F(FileChooser, GetFileRemembersOnlyWhenAsked) {
    std::string first = env_.file("first"), second = env_.file("second");
    mkdir(first.c_str(), 0755);
    mkdir(second.c_str(), 0755);
    touch(first + "/one.dat", 100);
    touch(second + "/two.dat", 100);
    in_child([&] {
        CHECK(WMInit("getfile") != nullptr);
        WMDisplay();
        // Picks a file in a modal chooser. The folder the chooser opened in is noted in *seen
        // before the name is typed and OK is clicked; the call's return value and path are handed
        // back.
        auto pick = [&](const char* dir, const char* file, std::string* seen) {
            WhileModal w{[&](Widget dialog) {
                *seen = text_of(XtNameToWidget(dialog, "*dirname*Text"));
                XmTextFieldSetString(XtNameToWidget(dialog, "*name_field"),
                                     const_cast<char*>(file));
                click(XtNameToWidget(dialog, "*ok"));
            }};
            // The timer is started before WMGetFile, since that call blocks. It fires inside the
            // call's own loop, while w is still alive.
            XtAppAddTimeOut(WMRetAppContext(), 0, when_shown, &w);
            char out[256] = "";
            int r = WMGetFile(out, dir, "*.dat");
            return std::make_pair(r, std::string(out));
        };
        std::string seen;
        // Nothing remembered yet: the given folder, which is then remembered.
        auto r = pick(first.c_str(), "one.dat", &seen);
        CHECK_EQ(r.first, 1);
        CHECK_EQ(r.second, first + "/one.dat");
        CHECK_EQ(seen, first);
        // Remembered defaults win over the given folder.
        r = pick(second.c_str(), "one.dat", &seen);
        // second was given, yet the chooser opened in first; one.dat exists only there.
        CHECK_EQ(seen, first);
        // Use-current off: the given folder, and nothing remembered.
        WMSetGetFileUseCurrent(0);
        r = pick(second.c_str(), "two.dat", &seen);
        CHECK_EQ(seen, second);
        CHECK_EQ(r.second, second + "/two.dat");
        char d[256], p[256];
        // Still the folder and pattern of the first pick: the one made in second with use-current
        // off has left the defaults alone.
        CHECK_EQ(WMGetDefDirPat(d, p), 1);
        CHECK_EQ(std::string(d), first + "/");
        CHECK_EQ(std::string(p), std::string("*.dat"));
        // Cancel: -1, buffer emptied.
        WhileModal cancel{[](Widget dialog) { click(XtNameToWidget(dialog, "*cancel")); }};
        XtAppAddTimeOut(WMRetAppContext(), 0, when_shown, &cancel);
        // Holds some text so that the check can see it being emptied on cancel.
        char out[256] = "x";
        CHECK_EQ(WMGetFile(out, first.c_str(), "*"), -1);
        CHECK_EQ(std::string(out), std::string(""));

        // The by-reference form is the same chooser (in the remembered folder).
        WhileModal twin{[](Widget dialog) {
            XmTextFieldSetString(XtNameToWidget(dialog, "*name_field"),
                                 const_cast<char*>("one.dat"));
            click(XtNameToWidget(dialog, "*ok"));
        }};
        XtAppAddTimeOut(WMRetAppContext(), 0, when_shown, &twin);
        // second is passed, yet the path comes from first, the remembered folder, although
        // use-current was switched off above.
        CHECK_EQ(wmgetfile_(out, second.c_str(), "*.dat"), 1);
        CHECK_EQ(std::string(out), first + "/one.dat");
    });
}

TEST_F(FileChooser, DirectoryBoxShowsParentsAndRecentPlaces) {
    std::vector<std::string> recent;
    for (const char* n : {"r1", "r2", "r3", "r4"}) {
        recent.push_back(env_.file(n));
        mkdir(recent.back().c_str(), 0755);
    }
    std::string deep = env_.file("r1/x");
    mkdir(deep.c_str(), 0755);
    in_child([&] {
        CHECK(WMInit("recent") != nullptr);
        WMDisplay();
        // Added in the order r1 to r4, so r4 is the most recent one.
        for (const std::string& r : recent) IWSetRecentDirectory(r.c_str(), 4, "std");
        // Removed only after it was recorded, so the list still names it and the box has to notice
        // that it is missing.
        rmdir(recent[1].c_str());  // r2, third most recent, is gone
        std::string result;
        WMShowFileChooser("Pick", deep.c_str(), "*", 256, 10, "", 0, chosen, &result, nullptr);
        Widget dialog = open_dialog();
        CHECK(dialog != nullptr);
        std::vector<std::string> items = box_items(dialog);
        CHECK(items.size() > 4);
        // The box starts with the folder itself, then goes up one parent at a time until "/", just
        // before the first separator.
        CHECK_EQ(items[0], deep);
        CHECK_EQ(items[1], recent[0]);
        size_t sep = 0;
        while (sep < items.size() && items[sep][0] != '-') sep++;
        CHECK_EQ(items[sep - 1], std::string("/"));
        // Entries 2 to 4 of the recent list that still exist: r3, r1.
        CHECK_EQ(items[sep + 1], recent[2]);
        CHECK_EQ(items[sep + 2], recent[0]);
        CHECK_EQ(items[sep + 3][0], '-');
        CHECK_EQ(items[sep + 4], std::string("<Home Folder>"));
    });
}

TEST_F(FileChooser, PreviewBinsTheCentreAndUsesTheScaleRecord) {
    std::string dir = env_.file("images");
    mkdir(dir.c_str(), 0755);
    std::string image = dir + "/big.dv", raw = env_.file("big.raw"), shot = env_.file("shot.raw");
    in_child([&] {
        // A 2048 x 2048 float image: a ramp with a pattern, written through
        // the image library, and its pixels for numpy.
        const int n = 2048;
        std::vector<float> pixels(size_t(n) * n);
        // A fixed start value makes the same pattern in each run; the unsigned product wraps round
        // by definition.
        uint32_t seed = 12345;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                seed = seed * 1664525u + 1013904223u;
                // The ramp is twice as steep down the image as across, so a swapped or flipped
                // preview would not match. The pattern adds up to 255 / 16, almost 16, so taking
                // single pixels in place of bin averages would show too.
                pixels[size_t(y) * n + x] = float(x + 2 * y) / 8 + float(seed >> 24) / 16;
            }
        CHECK_EQ(IMOpen(1, image.c_str(), "new"), 0);
        CHECK_EQ(IMCrHdr3(1, n, n, 1, 1, 1, 1, 0, 2), 0);
        IMAlCon(1, 1);
        CHECK_EQ(IMWrSec(1, pixels.data()), 0);
        // The header says 0 to 800 while the scale record below says 200 to 600, so a preview
        // scaled by the header would fail the comparison.
        IMAlWavMMM(1, 0, 0, 800, 400);
        CHECK_EQ(IMWrHdr(1, "", 0, 0, 800, 400), 0);
        IMClose(1);
        FILE* f = std::fopen(raw.c_str(), "wb");
        CHECK(f && std::fwrite(pixels.data(), 4, pixels.size(), f) == pixels.size());
        std::fclose(f);
        // The record is zero except for three floats, 12 bytes from offset 220: minimum, maximum
        // and exponent, the numbers the script below uses.
        unsigned char record[WM_SCALE_RECORD_SIZE] = {};
        float scaling[3] = {200, 600, 0.7f};
        std::memcpy(record + 220, scaling, 12);
        // The scale file has to be open to save a record, and is closed again before the chooser
        // is started.
        CHECK_EQ(WMOpenSclFile(), 1);
        CHECK_EQ(WMSaveSclRec(image.c_str(), record), 1);
        CHECK_EQ(WMCloseSclFile(), 0);

        CHECK(WMInit("preview") != nullptr);
        WMDisplay();
        std::string result;
        WMShowFileChooser("Pick", dir.c_str(), "*", 256, 10, "", 0, chosen, &result, nullptr);
        Widget dialog = open_dialog();
        CHECK(dialog != nullptr);
        CHECK(listed(dialog) == std::vector<std::string>{"big.dv"});
        // True makes the list call its selection callback, which is what loads the preview;
        // setting the selection silently would not.
        XmListSelectPos(XtNameToWidget(dialog, "*file_list"), 1, True);
        pump();
        Widget area = XtNameToWidget(dialog, "*preview_area");
        std::vector<std::string> values;
        WidgetList children = nullptr;
        Cardinal count = 0;
        // The four value labels share one name, so a lookup by name could not tell them apart.
        // They are taken from the parent's children in order, and the last two are checked.
        XtVaGetValues(XtParent(area), XmNchildren, &children, XmNnumChildren, &count, nullptr);
        for (Cardinal i = 0; i < count; i++)
            if (std::strcmp(XtName(children[i]), "value") == 0)
                values.push_back(label_of(children[i]));
        CHECK_EQ(values.size(), size_t(4));
        // 2048 x 2048 pixels of 4 bytes are 16777216 bytes, which is 16 x 1024 x 1024.
        CHECK_EQ(values[2], std::string("16.00 Mb"));
        CHECK_EQ(values[3], std::string("Z=1 W=1 T=1 P=1"));
        ct_test::XwdImage shown;
        std::string error;
        CHECK(ct_test::grab_window(DisplayString(XtDisplay(area)), XtWindow(area),
                                   env_.file("p.xwd"), env_.file("xwd.log"), &shown, &error));
        CHECK_EQ(shown.width, 140);
        CHECK_EQ(shown.height, 140);
        // Written as bare 32-bit pixels without a header, since numpy reads them back as 140 x 140
        // unsigned integers.
        FILE* out = std::fopen(shot.c_str(), "wb");
        CHECK(out && std::fwrite(shown.rgb.data(), 4, shown.rgb.size(), out) == shown.rgb.size());
        std::fclose(out);
    });
    std::string script = env_.file("expect.py");
    // Takes the middle 1024 x 1024 pixels and averages them into 140 x 140 bins of 7 or 8 pixels a
    // side. An average v becomes 255 * ((v - 200) / 400)^0.7, rounded down and kept within 0 to
    // 255; 400 gives 0.5^0.7 = 0.6156, so 156. The rows are reversed at the end because the first
    // image row is shown at the bottom.
    ct_test::write_file(script, R"(import sys
import numpy as np
n = 2048
img = np.fromfile(sys.argv[1], dtype=np.float32).reshape(n, n)
centre = img[512:1536, 512:1536].astype(np.float64)
idx = (np.arange(1024) * 140) // 1024
sums = np.zeros((140, 140)); counts = np.zeros((140, 140))
np.add.at(sums, (idx[:, None], idx[None, :]), centre)
np.add.at(counts, (idx[:, None], idx[None, :]), 1)
binned = (sums / counts).astype(np.float32).astype(np.float64)
t = np.clip((binned - 200.0) / (600.0 - 200.0), 0, None) ** np.float64(np.float32(0.7))
expected = np.clip(np.floor(255 * t), 0, 255)[::-1]
shot = np.fromfile(sys.argv[2], dtype=np.uint32).reshape(140, 140)
grey = (shot >> 8) & 255
assert np.all(grey == (shot & 255)) and np.all(grey == ((shot >> 16) & 255)), 'not grey'
diff = np.abs(grey.astype(np.int64) - expected.astype(np.int64))
print('ok' if diff.max() <= 1 else 'max %d' % diff.max())
)");
    std::string log = env_.file("py.log");
    // A preview that is not grey ends the script with an error, caught here. A wrong brightness
    // ends it normally but prints the difference, which is why its output is compared as well.
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", script, raw, shot}, log), 0)
        << ct_test::read_file(log);
    EXPECT_EQ(ct_test::read_file(log), "ok\n") << "within one level of rounding";
}

TEST_F(FileChooser, MultiFilePanelListsFiltersAndSelects) {
    std::string dir = env_.file("many");
    mkdir(dir.c_str(), 0755);
    for (const char* f : {"b.dat", "a.dat", "c.txt", "d.lv"}) touch(dir + "/" + f, 100);
    mkdir((dir + "/sub").c_str(), 0755);
    touch(dir + "/sub/e.dat", 100);
    in_child([&] {
        CHECK(WMInit("multi") != nullptr);
        // Static because the callback must be a plain function pointer, so its lambda cannot
        // capture.
        static int changes = 0;
        Widget panel = WMAddMultiFileSelectionBox(
            dir.c_str(), "*.dat, *.lv", 6, 300, [](void*) { changes++; }, nullptr, 0);
        CHECK(panel != nullptr);
        WMDisplay();
        pump();
        // Reads the items of the named list whole, as these lists have no date part to cut off.
        auto items = [&](const char* name) {
            Widget list = XtNameToWidget(panel, name);
            XmStringTable table = nullptr;
            int count = 0;
            XtVaGetValues(list, XmNitems, &table, XmNitemCount, &count, nullptr);
            std::vector<std::string> out;
            for (int i = 0; i < count; i++) out.push_back(xm_text(table[i]));
            return out;
        };
        // The order matters further down, where positions 2 and 3 are used for "../" and "sub/".
        CHECK(items("*dir_list") == (std::vector<std::string>{"./", "../", "sub/"}));
        CHECK(items("*file_list") == (std::vector<std::string>{"a.dat", "b.dat", "d.lv"}));
        char** paths = nullptr;
        int count = -1;
        // Nothing is selected yet, so the result is 0; the paths are not touched in that case
        // here.
        CHECK_EQ(WMMultiFileSelectionBoxGetSelections(panel, &paths, &count), 0);
        Widget files = XtNameToWidget(panel, "*file_list");
        // The second selection adds to the first, and each of them reports a change, so the count
        // is 2.
        XmListSelectPos(files, 1, True);
        XmListSelectPos(files, 3, True);
        CHECK_EQ(changes, 2);
        CHECK_EQ(WMMultiFileSelectionBoxGetSelections(panel, &paths, &count), 1);
        CHECK_EQ(count, 2);
        CHECK_EQ(std::string(paths[0]), dir + "/a.dat");
        CHECK_EQ(std::string(paths[1]), dir + "/d.lv");
        // The caller owns the result: each path is freed, then the array that held them.
        for (int i = 0; i < count; i++) std::free(paths[i]);
        std::free(paths);
        WMMultiFileSelectionBoxClearSelections(panel);
        CHECK_EQ(WMMultiFileSelectionBoxGetSelections(panel, &paths, &count), 0);
        // A new filter is taken when it changed (or when forced).
        Widget filter = XtNameToWidget(panel, "*filter_text");
        // The filter text is a folder and a pattern together, so a new one may change either.
        XmTextFieldSetString(filter, const_cast<char*>((dir + "/*.txt").c_str()));
        WMMultiFileSelectionBoxDoFilter(panel, 0);
        CHECK(items("*file_list") == std::vector<std::string>{"c.txt"});
        touch(dir + "/f.txt", 100);
        // The filter is the same as before, so the folder is not read again and the new f.txt
        // stays unseen; the forced call after it finds both files.
        WMMultiFileSelectionBoxDoFilter(panel, 0);
        CHECK_EQ(items("*file_list").size(), size_t(1));
        WMMultiFileSelectionBoxDoFilter(panel, 1);
        CHECK_EQ(items("*file_list").size(), size_t(2));
        // Double-clicking a directory moves the filter there; "../" back.
        XmListSelectPos(XtNameToWidget(panel, "*dir_list"), 3, False);
        XtCallActionProc(XtNameToWidget(panel, "*dir_list"), const_cast<char*>("ListKbdActivate"),
                         nullptr, nullptr, 0);
        // Only the folder part has moved; the pattern "*.txt" is carried along.
        CHECK_EQ(text_of(filter), dir + "/sub/*.txt");
        XmTextFieldSetString(filter, const_cast<char*>((dir + "/sub/*.dat").c_str()));
        WMMultiFileSelectionBoxDoFilter(panel, 0);
        CHECK(items("*file_list") == std::vector<std::string>{"e.dat"});
        XmListSelectPos(XtNameToWidget(panel, "*dir_list"), 2, False);
        XtCallActionProc(XtNameToWidget(panel, "*dir_list"), const_cast<char*>("ListKbdActivate"),
                         nullptr, nullptr, 0);
        // Position 2 is "../". Going up drops "sub" from the path and again keeps the pattern.
        CHECK_EQ(text_of(filter), dir + "/*.dat");
        // A file filter hides matches, and the selection names what is shown.
        WMMultiFileSelectionBoxSetFileFilter(panel, [](const char* path) {
            const std::string p = path;
            // 1 keeps a file and 0 hides it. The length is tested first, as p.size() - 6 would
            // wrap round for a shorter path.
            return p.size() < 6 || p.compare(p.size() - 6, 6, "/a.dat") != 0 ? 1 : 0;
        });
        CHECK(items("*file_list") == std::vector<std::string>{"b.dat"});
        // Position 1 is now b.dat, as a.dat is hidden. A path looked up by position in the
        // unfiltered list would come out as a.dat.
        XmListSelectPos(files, 1, False);
        CHECK_EQ(WMMultiFileSelectionBoxGetSelections(panel, &paths, &count), 1);
        CHECK_EQ(count, 1);
        CHECK_EQ(std::string(paths[0]), dir + "/b.dat");
        std::free(paths[0]);
        std::free(paths);
        // A null filter brings the hidden file back at once, without a call to relist.
        WMMultiFileSelectionBoxSetFileFilter(panel, nullptr);
        CHECK(items("*file_list") == (std::vector<std::string>{"a.dat", "b.dat"}));
    });
}

// Buttons 2 and 3 (and the wheel) step through the planes, dragging with
// button 1 scales the brightness.
TEST_F(FileChooser, PreviewStepsPlanesAndDragsBrightness) {
    std::string dir = env_.file("planes");
    mkdir(dir.c_str(), 0755);
    std::string image = dir + "/stack.dv";
    in_child([&] {
        // Four planes of 64 x 64, plane k all 100 k; shown from 0 to 400.
        std::vector<float> plane(64 * 64);
        CHECK_EQ(IMOpen(1, image.c_str(), "new"), 0);
        CHECK_EQ(IMCrHdr3(1, 64, 64, 4, 1, 1, 1, 0, 2), 0);
        IMAlCon(1, 1);
        for (int k = 0; k < 4; k++) {
            // The planes are 0, 100, 200 and 300 throughout, so one pixel is enough to tell which
            // of them is shown.
            std::fill(plane.begin(), plane.end(), float(100 * k));
            CHECK_EQ(IMWrSec(1, plane.data()), 0);
        }
        CHECK_EQ(IMWrHdr(1, "", 0, 0, 300, 150), 0);
        IMClose(1);
        unsigned char record[WM_SCALE_RECORD_SIZE] = {};
        // With an exponent of 1 the brightness is linear, 255 * value / 400, and can be worked out
        // by hand in the checks below.
        float scaling[3] = {0, 400, 1};
        std::memcpy(record + 220, scaling, 12);
        CHECK_EQ(WMOpenSclFile(), 1);
        CHECK_EQ(WMSaveSclRec(image.c_str(), record), 1);
        WMCloseSclFile();

        CHECK(WMInit("planes") != nullptr);
        WMDisplay();
        std::string result;
        WMShowFileChooser("Pick", dir.c_str(), "*", 256, 10, "", 0, chosen, &result, nullptr);
        Widget dialog = open_dialog();
        CHECK(dialog != nullptr);
        XmListSelectPos(XtNameToWidget(dialog, "*file_list"), 1, True);
        pump();
        Widget area = XtNameToWidget(dialog, "*preview_area");
        Display* d = XtDisplay(area);
        // Grabs the window and gives the lowest byte of the pixel at (70, 70), the middle of the
        // 140 x 140 preview. The picture is grey, so one colour channel will do.
        auto centre = [&] {
            ct_test::XwdImage shot;
            std::string error;
            CHECK(ct_test::grab_window(DisplayString(d), XtWindow(area), env_.file("c.xwd"),
                                       env_.file("xwd.log"), &shot, &error));
            return int(shot.rgb[size_t(70) * shot.width + 70] & 255);
        };
        // Sends a press and a release through the server, then handles them, so the preview is up
        // to date when this returns.
        auto button = [&](unsigned b) {
            XTestFakeButtonEvent(d, b, True, 0);
            XTestFakeButtonEvent(d, b, False, 0);
            XSync(d, False);
            pump();
        };
        // 255 * 200 / 400 is 127.5, rounded down to 127.
        CHECK_EQ(centre(), 127);  // the middle plane, 200
        point_at(area, 70, 70);
        button(3);
        // 255 * 300 / 400 is 191.25, so 191.
        CHECK_EQ(centre(), 191);  // plane 3
        button(3);
        CHECK_EQ(centre(), 191);  // the last plane stays
        button(2);
        CHECK_EQ(centre(), 127);
        // Button 5 is a turn of the wheel and steps forward, as button 3 does.
        button(5);
        CHECK_EQ(centre(), 191);
        // Three pixels up with button 1 held: the maximum times 1.1^3.
        XTestFakeButtonEvent(d, 1, True, 0);
        // The pointer starts at y 70, so 69, 68 and 67 are three moves of one pixel. Each is
        // handled before the next is sent, which keeps them separate steps.
        for (int y = 69; y >= 67; y--) {
            point_at(area, 70, y);
            XSync(d, False);
            pump();
        }
        // The button is let go before the grab, so the drag is over when the brightness is read.
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
        pump();
        // The maximum is now 400 * 1.331 = 532.4, and 255 * 300 / 532.4 is 143.7, so 143. Plane 3
        // is still the one shown.
        CHECK_EQ(centre(), int(255.0 * 300 / (400 * 1.1 * 1.1 * 1.1)));
    });
}
