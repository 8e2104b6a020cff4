#include "form_fixture.hpp"

#include <Xm/Xm.h>

#include <cstring>

namespace formkit {
// The drop handling of file fields, as both drop protocols call it.
void drop_file_name(Widget w, const char* text);
}  // namespace formkit

using namespace formkit_test;

namespace {

int calls = 0;
void count_call(void*) {
    calls++;
}

std::string last_logged() {
    std::string all =
        ct_test::read_file(std::string(std::getenv("HOME")) + "/celestor-logs/celestorlog.txt");
    size_t start = all.rfind("\n[", all.size() >= 2 ? all.size() - 2 : 0);
    start = start == std::string::npos ? 0 : start + 1;
    size_t text = all.find("]: ", start);
    if (text == std::string::npos) return "";
    return all.substr(text + 3, all.size() - text - 4);
}

std::string xm_text(XmString s) {
    char* t = static_cast<char*>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    return out;
}

Widget chooser_button(Widget field) {
    Widget b = nullptr;
    XtVaGetValues(field, XmNleftWidget, &b, nullptr);
    return b;
}

// The chooser dialog over the main window, once it is shown.
Widget shown_chooser() {
    Widget dialog = nullptr;
    ct_test::wait_until([&] {
        drain();
        dialog = XtNameToWidget(topshell, "file_chooser_popup.file_chooser");
        return dialog && XtIsManaged(dialog);
    });
    return dialog;
}

// The chooser's current directory, as its directory box shows it.
std::string directory_of(Widget dialog) {
    return text_of(XtNameToWidget(dialog, "*dirname*Text")) + "/";
}

}  // namespace

using FormFileField = FormTest;

// Dropped names lose "file:" and extra leading slashes and their trailing
// line end; several names or a name too long for the field are refused
// with a warning and leave the buffer alone.
TEST_F(FormFileField, DroppedNamesAreCleanedOrRefused) {
    in_child([] {
        CHECK(WMInit("drops") != nullptr);
        static char file[16] = "old";
        static char dir[4] = "", pat[4] = "";
        static int other = 1;
        WMSetGetFileUseCurrent(0);
        Widget ff =
            WMAddGetFile("File", dir, pat, sizeof file, 15, file, count_call, nullptr, 0, 3);
        Widget mirror =
            WMAddIntField(&other, 1, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2);
        WMDisplay();
        drain();
        struct Case {
            const char* dropped;
            const char* stored;
            const char* warning;
        } cases[] = {
            {"file:///home/u/a.dat", "/home/u/a.dat", nullptr},
            {"file:///tmp/a b\r\n", "/tmp/a b", nullptr},
            {"//tmp/x \t", "/tmp/x", nullptr},
            {"file:/a\r\nfile:/b\r\n", "/tmp/x",
             "WMShowWarning: Only a single file icon can be\ndropped in a text field"},
            {"/tmp/0123456789abcdef", "/tmp/x",
             "WMShowWarning: Icon path name:\n\n/tmp/0123456789abcdef\n\nis longer than the "
             "space\nprovided in the text field (15)."},
        };
        int expected_calls = 0;
        for (const Case& c : cases) {
            other++;
            formkit::drop_file_name(ff, c.dropped);
            drain();
            CHECK_EQ(std::string(file), std::string(c.stored));
            CHECK_EQ(text_of(ff), std::string(c.stored));
            if (c.warning) {
                CHECK_EQ(last_logged(), std::string(c.warning));
            } else {
                expected_calls++;
                // The group is refreshed after every accepted drop.
                CHECK_EQ(text_of(mirror), std::to_string(other));
            }
            CHECK_EQ(calls, expected_calls);
        }
    });
}

// The chooser opens with the field's title in the remembered directory; the
// chosen path goes into the buffer and the directory is remembered for the
// next field with the same note keys.
TEST_F(FormFileField, ChooserButtonStoresTheChosenPath) {
    std::string data = env_.file("data");
    std::string other = env_.file("other");
    ASSERT_EQ(system(("mkdir -p " + data + " " + other).c_str()), 0);
    ct_test::write_file(data + "/a.dat", "x");
    in_child([&] {
        CHECK(WMInit("chooser") != nullptr);
        static char file[256] = "";
        static char dir[256], pat[16] = "*.dat";
        std::snprintf(dir, sizeof dir, "%s", data.c_str());
        WMSetGetFileTitle("Pick");
        Widget ff =
            WMAddGetFile("File", dir, pat, sizeof file, 30, file, count_call, nullptr, 0, 0);
        WMNewRow();
        static char file2[256] = "", dir2[256], pat2[8] = "*";
        std::snprintf(dir2, sizeof dir2, "%s", other.c_str());
        // Same note keys, defaults already remembered: its own directory is
        // not used.
        Widget second =
            WMAddGetFile("More", dir2, pat2, sizeof file2, 30, file2, nullptr, nullptr, 0, 0);
        WMNewRow();
        static char file3[256] = "", pat3[8] = "*";
        WMSetGetFileUseCurrent(0);
        Widget own =
            WMAddGetFile("Own", dir2, pat3, sizeof file3, 30, file3, nullptr, nullptr, 0, 0);
        WMDisplay();
        drain();

        click(chooser_button(ff));
        Widget dialog = shown_chooser();
        CHECK(dialog != nullptr);
        XmString title = nullptr;
        XtVaGetValues(dialog, XmNdialogTitle, &title, nullptr);
        CHECK_EQ(xm_text(title), std::string("Pick"));
        XmStringFree(title);
        CHECK_EQ(directory_of(dialog), data + "/");
        XmTextFieldSetString(XtNameToWidget(dialog, "*name_field"), const_cast<char*>("a.dat"));
        click(XtNameToWidget(dialog, "*ok"));
        CHECK(ct_test::wait_until([] {
            drain();
            return calls == 1;
        }));
        CHECK_EQ(std::string(file), data + "/a.dat");
        CHECK_EQ(text_of(ff), data + "/a.dat");

        // The next field with the note keys starts where the last choice was.
        click(chooser_button(second));
        dialog = shown_chooser();
        CHECK(dialog != nullptr);
        CHECK_EQ(directory_of(dialog), data + "/");
        XmString t = nullptr;
        XtVaGetValues(dialog, XmNdialogTitle, &t, nullptr);
        CHECK_EQ(xm_text(t), std::string("Select File"));  // the title was one-shot
        XmStringFree(t);
        click(XtNameToWidget(dialog, "*cancel"));
        CHECK(ct_test::wait_until([] {
            drain();
            return XtNameToWidget(topshell, "file_chooser_popup") == nullptr;
        }));
        CHECK_EQ(std::string(file2), std::string(""));

        // A field made with WMSetGetFileUseCurrent(0) starts in its own folder.
        click(chooser_button(own));
        dialog = shown_chooser();
        CHECK(dialog != nullptr);
        CHECK_EQ(directory_of(dialog), other + "/");
    });
}
