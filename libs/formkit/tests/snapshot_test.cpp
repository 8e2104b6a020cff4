// Snapshot names and captures under Xvfb (checked with PIL), and JPEG
// thumbnails decoded against PIL's decode of the same bytes.
#include "widget_fixture.hpp"  // first: gtest before the X headers

#include <Xm/DrawingA.h>
#include <Xm/PushB.h>
#include <Xm/Scale.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/snapshot.hpp"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"

using namespace formkit_test;

namespace {

// Checks how snapshot names are numbered, how JPEG thumbnails decode compared with PIL, and how
// the snapshot dialog saves a window. The dialog tests run in a child process: they start the
// forms, direct dialog messages to a file, paint a window of known colours, open the dialog and
// press its button through the widget callbacks. Since the capture runs later from a time-out,
// they must keep the event loop going until a message is recorded. The parent then examines the
// files left on disk.
TEST(SnapshotNames, NumberingCutsAndWraps) {
    // The sequence number becomes a two-digit ending that replaces an old one: "cell_01" with 2
    // gives "cell_02". At 99 the count returns to 1, so "cell_98" becomes "cell_01". "_00" and
    // "_1" are not taken as old endings and stay, while "_7x" is cut. An empty name stays empty,
    // and without automatic numbering the old ending is only removed.
    struct Case {
        const char* typed;
        bool auto_sequence;
        int sequence;
        const char* shown;
        int sequence_after;
    } cases[] = {
        {"cell", true, 1, "cell_01", 1},     {"cell_01", true, 2, "cell_02", 2},
        {"cell_98", true, 99, "cell_01", 1}, {"cell_07", true, 1, "cell_01", 1},
        {"cell_7x", true, 3, "cell_03", 3},  {"ab_00", true, 1, "ab_00_01", 1},
        {"ab_00", false, 1, "ab_00", 1},     {"cell_07", false, 5, "cell", 5},
        {"a_1", true, 1, "a_1_01", 1},       {"", true, 4, "", 4},
    };
    for (const Case& c : cases) {
        // The function may change the counter through the pointer, so it gets a copy and the case
        // keeps its starting value for comparison.
        int sequence = c.sequence;
        EXPECT_EQ(formkit::snapshot::renumbered(c.typed, c.auto_sequence, &sequence), c.shown)
            << c.typed;
        EXPECT_EQ(sequence, c.sequence_after) << c.typed;
    }
    EXPECT_TRUE(formkit::snapshot::valid_path("/tmp/a-b_c/x.1.jpg"));
    EXPECT_FALSE(formkit::snapshot::valid_path("/tmp/a b/x.jpg"));
    EXPECT_FALSE(formkit::snapshot::valid_path("/tmp/x;rm.jpg"));
}

// ---- thumbnails ----

class JpegThumb : public ::testing::Test {
  protected:
    void SetUp() override {
        // PIL writes the JPEGs and its own decode of each (top row first).
        std::string script = dir_.file("make.py");
        // Expected pixels come from PIL's decode of the finished JPEG, not from the source image,
        // since compression alters them. The fixed seed makes the same noise each run. cut.jpg
        // keeps three fifths of the bytes of big.jpg, and PIL must be told to accept truncated
        // data before it will load that.
        ct_test::write_file(script, R"(import sys, io, random
from PIL import Image, ImageFile
out = sys.argv[1]
def save(img, name, **kw):
    img.save(out + '/' + name + '.jpg', 'JPEG', **kw)
    data = open(out + '/' + name + '.jpg', 'rb').read()
    open(out + '/' + name + '.pil', 'wb').write(Image.open(io.BytesIO(data)).tobytes())
rgb = Image.new('RGB', (4, 2))
rgb.putdata([(250, 10, 10), (10, 250, 10), (10, 10, 250), (240, 240, 20),
             (20, 240, 240), (240, 20, 240), (128, 128, 128), (30, 60, 90)])
save(rgb, 'rgb', quality=100, subsampling=0)
grey = Image.new('L', (4, 2))
grey.putdata([0, 40, 80, 120, 160, 200, 240, 255])
save(grey, 'grey', quality=100)
random.seed(7)
big = Image.new('RGB', (64, 48))
big.putdata([(40 + random.randrange(180), 40 + random.randrange(180), 40 + random.randrange(180))
             for _ in range(64 * 48)])
save(big, 'big', quality=90)
data = open(out + '/big.jpg', 'rb').read()
cut = data[:len(data) * 3 // 5]
open(out + '/cut.jpg', 'wb').write(cut)
ImageFile.LOAD_TRUNCATED_IMAGES = True
img = Image.open(io.BytesIO(cut))
img.load()
open(out + '/cut.pil', 'wb').write(img.tobytes())
)");
        std::string log = dir_.file("py.log");
        // A fatal failure here keeps the test body from running, so no test compares against files
        // that were never made.
        ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", script, dir_.path()}, log), 0)
            << ct_test::read_file(log);
    }
    std::string bytes(const std::string& name) { return ct_test::read_file(dir_.file(name)); }
    // Our decode with the top row first, as PIL gives it.
    std::string decoded(const std::string& jpeg, int width, int height, int components) {
        // The cast comes first so that the product is computed in size_t. Zero filling leaves rows
        // that are never decoded black, as in PIL's output.
        std::vector<unsigned char> out(size_t(width) * height * components, 0);
        int ok = WMDecodeJpegThumb(nullptr, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                   int(jpeg.size()), width, height, 1, out.data());
        return ok == 1 ? std::string(out.begin(), out.end()) : "(failed)";
    }
    ct_test::WorkDir dir_{"jp"};
};

TEST_F(JpegThumb, ColourAndGreyMatchPil) {
    std::string rgb = bytes("rgb.jpg");
    EXPECT_EQ(decoded(rgb, 4, 2, 3), bytes("rgb.pil"));
    EXPECT_EQ(decoded(bytes("grey.jpg"), 4, 2, 1), bytes("grey.pil"));
    // Bottom first: the first scanline lands in the second row.
    std::vector<unsigned char> out(24, 0);
    // Here the path is given and the data are null, so the file itself is read. A row is 4 pixels
    // of 3 bytes, so the first scanline lands at byte 12.
    ASSERT_EQ(WMDecodeJpegThumb(dir_.file("rgb.jpg").c_str(), nullptr, 0, 4, 2, 0, out.data()), 1);
    std::string pil = bytes("rgb.pil");
    EXPECT_EQ(std::string(out.begin() + 12, out.end()), pil.substr(0, 12));
    EXPECT_EQ(std::string(out.begin(), out.begin() + 12), pil.substr(12, 12));
    // A larger buffer is fine; the decoded size is what is written.
    EXPECT_EQ(decoded(rgb, 8, 8, 3).substr(0, 24), pil);
}

TEST_F(JpegThumb, TruncatedDataDecodeAsFarAsTheyGo) {
    // Truncated data still count as a success; "(failed)" would not pass the size check below.
    std::string ours = decoded(bytes("cut.jpg"), 64, 48, 3);
    std::string pil = bytes("cut.pil");
    ASSERT_EQ(ours.size(), pil.size());
    // PIL leaves the rows it never reached black; every row it decoded is ours.
    size_t stride = 64 * 3;
    int rows = 0;
    for (int r = 0; r < 48; r++) {
        std::string theirs = pil.substr(r * stride, stride);
        // Source pixels are 40 or brighter in each channel, so a row of nothing but zeros marks
        // the first one PIL did not reach.
        if (theirs == std::string(stride, '\0')) break;
        EXPECT_EQ(ours.substr(r * stride, stride), theirs) << "row " << r;
        rows++;
    }
    // Without this lower limit the test would pass even if the loop had stopped at row 0 and
    // compared nothing.
    EXPECT_GE(rows, 16);
    std::string whole = decoded(bytes("big.jpg"), 64, 48, 3);
    EXPECT_EQ(whole, bytes("big.pil"));
    EXPECT_NE(ours, whole) << "the cut lost data";
}

TEST_F(JpegThumb, BadInputReturnsZero) {
    std::string rgb = bytes("rgb.jpg");
    // Keeps the two-byte JPEG start marker, so the input passes a check of the first bytes and
    // fails only in what follows.
    std::string corrupt = rgb.substr(0, 2) + std::string(200, '\x55');
    std::string flipped = rgb;
    // Inverts bytes 20 to 59, which damages the header data while the beginning of the file stays
    // intact.
    for (size_t i = 20; i < 60 && i < flipped.size(); i++) flipped[i] = char(~flipped[i]);
    for (const std::string& data : {corrupt, flipped, std::string("not a jpeg at all")})
        EXPECT_EQ(decoded(data, 4, 2, 3), "(failed)");
    // Larger than the buffer: refused, nothing written.
    std::vector<unsigned char> out(6 * 3, 0xEE);
    // The image is 4 by 2 and the buffer 2 by 3: the height would fit, the width does not, and one
    // side too large is enough for refusal.
    EXPECT_EQ(WMDecodeJpegThumb(nullptr, reinterpret_cast<const unsigned char*>(rgb.data()),
                                int(rgb.size()), 2, 3, 1, out.data()),
              0);
    // The 0xEE filler would show even a single byte written before the size was refused.
    EXPECT_EQ(out, std::vector<unsigned char>(18, 0xEE));
    EXPECT_EQ(WMDecodeJpegThumb(dir_.file("absent.jpg").c_str(), nullptr, 0, 4, 2, 1, out.data()),
              0);
    // With neither a path nor data there is nothing to decode, and the result is 0.
    EXPECT_EQ(WMDecodeJpegThumb(nullptr, nullptr, 0, 4, 2, 1, out.data()), 0);
}

// ---- the dialog ----

void widgets_of(Widget w, WidgetClass cls, std::vector<Widget>& out) {
    // The parent is added before its children, and children in the order of the XmNchildren list;
    // callers rely on this when they pick a field or slider by index. The class must be equal, so
    // widgets of a subclass are not collected.
    if (XtClass(w) == cls) out.push_back(w);
    if (!XtIsComposite(w)) return;
    WidgetList children = nullptr;
    Cardinal n = 0;
    // The list returned belongs to the composite widget and must not be freed or changed here.
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i < n; i++) widgets_of(children[i], cls, out);
}

// Returns the first push button with exactly this label, or null. Callers pass the result on to
// XtCallCallbacks, so the label must match the dialog's text.
Widget button_labelled(Widget root, const std::string& text) {
    std::vector<Widget> buttons;
    widgets_of(root, xmPushButtonWidgetClass, buttons);
    for (Widget b : buttons) {
        XmString s = nullptr;
        XtVaGetValues(b, XmNlabelString, &s, nullptr);
        char* t = static_cast<char*>(
            XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        // The text is copied before it is freed. XmNlabelString hands out a copy of the compound
        // string, so both that and the unparsed text must be released for each button, also when
        // the button matches.
        std::string label = t ? t : "";
        XtFree(t);
        XmStringFree(s);
        if (label == text) return b;
    }
    return nullptr;
}

// A 300 x 200 window, red on the left half and blue on the right.
struct Painted {
    Widget shell, area;
};
// Needs WMInit first, because the new shell is made on the display of topshell. It is a top-level
// window of its own, so the capture shows nothing of the program's forms.
Painted painted_window() {
    Widget shell = XtVaAppCreateShell("painted", "Painted", applicationShellWidgetClass,
                                      XtDisplay(topshell), XmNx, 40, XmNy, 40, nullptr);
    Widget area =
        XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, shell, XmNwidth, 300, XmNheight,
                                200, XmNmarginWidth, 0, XmNmarginHeight, 0, nullptr);
    auto paint = [](Widget w, XtPointer, XtPointer) {
        Display* d = XtDisplay(w);
        GC gc = XCreateGC(d, XtWindow(w), 0, nullptr);
        // The pixel value is used directly, without allocating a colour, which relies on a visual
        // with 8 bits each of red, green and blue. 0xC82828 is then (200, 40, 40) and 0x283CC8
        // below is (40, 60, 200), the colours the Python check expects.
        XSetForeground(d, gc, 0xC82828);
        XFillRectangle(d, XtWindow(w), gc, 0, 0, 150, 200);
        XSetForeground(d, gc, 0x283CC8);
        XFillRectangle(d, XtWindow(w), gc, 150, 0, 150, 200);
        XFreeGC(d, gc);
    };
    XtAddCallback(area, XmNexposeCallback, paint, nullptr);
    XtRealizeWidget(shell);
    // Lets the expose event arrive, so that the halves are painted before a snapshot is taken.
    pump();
    return {shell, area};
}

class Snapshots : public FormTest {
  protected:
    // Sets the delay slider (the first one) to 0 as a user would.
    static void no_delay(Widget dialog) {
        std::vector<Widget> scales;
        widgets_of(dialog, xmScaleWidgetClass, scales);
        CHECK(!scales.empty());
        XmScaleSetValue(scales[0], 0);
        // XmScaleSetValue moves the slider without calling its value-changed callbacks, so the
        // dialog would keep its old delay unless they are called here with a filled-in structure.
        XmScaleCallbackStruct cb{};
        cb.reason = XmCR_VALUE_CHANGED;
        cb.value = 0;
        XtCallCallbacks(scales[0], XmNvalueChangedCallback, &cb);
    }
    // The dialog has two fields, in creation order: index 0 is the directory and index 1 the file
    // name.
    static std::vector<Widget> text_fields(Widget dialog) {
        std::vector<Widget> fields;
        widgets_of(dialog, xmTextFieldWidgetClass, fields);
        return fields;
    }
};

TEST_F(Snapshots, CaptureWritesTheWindowAsJpeg) {
    std::string out = env_.file("shots"), sink = env_.file("dialogs");
    mkdir(out.c_str(), 0755);
    in_child([&] {
        CHECK(WMInit("snapper") != nullptr);
        WMDisplay();
        WMSetDialogHook(sink.c_str());
        Painted p = painted_window();
        CHECK(WMSaveSnapshot(p.shell, p.area, out.c_str(), "cell") >= 0);
        pump();
        // The dialog is looked up as sub menu 1, so these tests must not create another one before
        // it.
        Widget dialog = WMRtSubMenuShell(1);
        CHECK(dialog != nullptr);
        std::vector<Widget> fields = text_fields(dialog);
        CHECK_EQ(fields.size(), size_t(2));
        // The name was given as "cell"; the dialog already shows it with the first number added.
        CHECK_EQ(text_of(fields[1]), std::string("cell_01"));
        no_delay(dialog);
        Widget do_it = button_labelled(dialog, "Do It");
        CHECK(do_it != nullptr);
        XtCallCallbacks(do_it, XmNactivateCallback, nullptr);
        // The capture waits for its time-out, also with delay 0.
        std::string jpeg = out + "/cell_01.jpg";
        struct stat st;
        CHECK(stat(jpeg.c_str(), &st) != 0);
        // Running the event loop is what lets the time-out fire. Any recorded message ends the
        // wait, so the text is compared afterwards.
        CHECK(pump_until([&] { return !formkit::read_dialog_records(sink).empty(); },
                         std::chrono::seconds(30)));
        CHECK_EQ(formkit::read_dialog_records(sink).back().second, "File saved as:\n" + jpeg);
        // The counter moves on after a save, ready for the next press.
        CHECK_EQ(text_of(fields[1]), std::string("cell_02"));
        // A name with a blank is refused before anything runs.
        enter(fields[1], "my cell");
        XtCallCallbacks(do_it, XmNactivateCallback, nullptr);
        auto warnings = formkit::read_dialog_texts(sink, "WARNING");
        CHECK(!warnings.empty());
        // The warning is there right after the press, without pumping. It quotes the full path
        // with the number added, so "my cell" appears as "my cell_02.jpg".
        CHECK_EQ(warnings.back(), "The file name\n\n" + out + "/my cell_02.jpg\n\nis invalid. It " +
                                      "must not have\nspaces or odd characters in it");
    });
    std::string script = env_.file("check.py");
    // Each half is cropped 10 pixels inside its edges, clear of the seam at 150 where JPEG blurs
    // the colours, and averaged to one pixel. A channel may differ by up to 12 to allow for
    // compression loss.
    ct_test::write_file(script, R"(import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert('RGB')
w, h = img.size
left = img.crop((10, 10, 140, 190)).resize((1, 1), Image.BOX).getpixel((0, 0))
right = img.crop((160, 10, 290, 190)).resize((1, 1), Image.BOX).getpixel((0, 0))
near = lambda a, b: all(abs(x - y) <= 12 for x, y in zip(a, b))
print(w, h, near(left, (200, 40, 40)), near(right, (40, 60, 200)))
)");
    std::string log = env_.file("py.log");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", script, out + "/cell_01.jpg"}, log), 0)
        << ct_test::read_file(log);
    EXPECT_EQ(ct_test::read_file(log), "300 200 True True\n");
}

TEST_F(Snapshots, CaptureIsNeverWrittenThroughALink) {
    std::string out = env_.file("shots"), sink = env_.file("dialogs");
    std::string elsewhere = env_.file("elsewhere");
    mkdir(out.c_str(), 0755);
    ct_test::write_file(elsewhere, "not to be touched");
    const std::string jpeg = out + "/cell_01.jpg";
    // The link takes exactly the name the first capture will use, so the capture meets it as an
    // existing file.
    ASSERT_EQ(symlink(elsewhere.c_str(), jpeg.c_str()), 0);
    in_child([&] {
        CHECK(WMInit("snapper") != nullptr);
        WMDisplay();
        WMSetDialogHook(sink.c_str());
        WMPushDialogAnswer(1);  // overwrite the existing name
        Painted p = painted_window();
        CHECK(WMSaveSnapshot(p.shell, p.area, out.c_str(), "cell") >= 0);
        pump();
        Widget dialog = WMRtSubMenuShell(1);
        no_delay(dialog);
        XtCallCallbacks(button_labelled(dialog, "Do It"), XmNactivateCallback, nullptr);
        CHECK(pump_until([&] { return !formkit::read_dialog_texts(sink, "WARNING").empty(); },
                         std::chrono::seconds(30)));
        CHECK_EQ(formkit::read_dialog_texts(sink, "WARNING").back(),
                 "The JPEG file could not be written:\n" + jpeg + " is not a regular file.");
        // POSTINFO is the kind that would announce a saved file; its absence shows that the
        // refusal was not followed by a success message.
        CHECK(formkit::read_dialog_texts(sink, "POSTINFO").empty());
    });
    struct stat st;
    ASSERT_EQ(lstat(jpeg.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ct_test::read_file(elsewhere), "not to be touched");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
        (void)e;
        ++entries;
    }
    // The one entry is the link itself.
    EXPECT_EQ(entries, 1) << "no temporary file left beside the link";
}

TEST_F(Snapshots, FailedConvertPostsNoSavedNotice) {
    std::string out = env_.file("shots"), sink = env_.file("dialogs"), bin = env_.file("bin");
    mkdir(out.c_str(), 0755);
    mkdir(bin.c_str(), 0755);
    // The folder gets a link to xwd and nothing else, so the window can still be dumped while the
    // conversion step cannot start.
    ASSERT_EQ(symlink("/usr/bin/xwd", (bin + "/xwd").c_str()), 0);
    in_child([&] {
        CHECK(WMInit("snapper") != nullptr);
        WMDisplay();
        WMSetDialogHook(sink.c_str());
        Painted p = painted_window();
        // Set inside the child, so the PATH of the test process and of later tests stays as it
        // was.
        setenv("PATH", bin.c_str(), 1);  // xwd alone, no convert
        CHECK(WMSaveSnapshot(p.shell, p.area, out.c_str(), "cell") >= 0);
        pump();
        Widget dialog = WMRtSubMenuShell(1);
        no_delay(dialog);
        XtCallCallbacks(button_labelled(dialog, "Do It"), XmNactivateCallback, nullptr);
        CHECK(pump_until([&] { return !formkit::read_dialog_texts(sink, "WARNING").empty(); },
                         std::chrono::seconds(30)));
        CHECK_EQ(formkit::read_dialog_texts(sink, "WARNING").back(),
                 "The JPEG file could not be written (convert failed):\n" + out + "/cell_01.jpg");
        CHECK(formkit::read_dialog_texts(sink, "POSTINFO").empty());
        // A directory with a blank is refused with the invalid-name warning.
        std::string spaced = out + "/a b";
        // The folder really exists, so the refusal can come only from the blank in its name and
        // not from a missing directory.
        mkdir(spaced.c_str(), 0755);
        enter(text_fields(dialog)[0], spaced.c_str());
        XtCallCallbacks(button_labelled(dialog, "Do It"), XmNactivateCallback, nullptr);
        // The expected name is cell_02: the number moved on after the first attempt even though
        // its conversion failed.
        CHECK_EQ(formkit::read_dialog_texts(sink, "WARNING").back(),
                 "The file name\n\n" + spaced + "/cell_02.jpg\n\nis invalid. It must not have\n" +
                     "spaces or odd characters in it");
    });
}

}  // namespace
