// The form state file: what Save writes and what Restore changes.
#include "widget_fixture.hpp"  // first: gtest before the X headers

#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "formkit/dialog_hook.h"

using namespace formkit_test;

namespace {

// Nothing resets these counters. The tests that read them expect totals counted from zero, so the
// first callback of a test must find all three at 0.
int int_calls = 0, toggle_calls = 0, char_calls = 0;

// build() hands the library the addresses of these members, so a Form has to stay in place for as
// long as its widgets are used. The starting values also appear in kSaved: 5 and 7, the limits 0
// and 100 with step 1, the toggle's 1 and the text abc. Change both together.
struct Form {
    int values[2] = {5, 7};
    int min = 0, max = 100, step = 1;
    int toggle = 1;
    char text[32] = "abc";
    int indicator = 0;
    Widget int_field, toggle_button, char_field, indicator_widget, save;
};

// An int field of two values, a toggle and a hidden char field, an on/off
// indicator in the int field's group, then the Save and Restore buttons.
void build(Form& f, const std::string& path) {
    CHECK(WMInit("state") != nullptr);
    // The last argument, 4, is the group that the indicator below joins too, which is how a change
    // of the int field comes to refresh the indicator.
    f.int_field = WMAddIntField(
        f.values, 2, 8, 0, &f.min, &f.max, &f.step, [](void*) { int_calls++; }, nullptr, 0, 4);
    WMNewRow();
    f.toggle_button = WMAddToggleButton(
        "On", &f.toggle, [](void*) { toggle_calls++; }, nullptr, 0, 0);
    WMNewRow();
    f.char_field = WMAddCharField(
        f.text, sizeof f.text, 10, [](void*) { char_calls++; }, nullptr, 0, 0);
    // Hiding the field before Save gives its header in kSaved the closing 1 where the other
    // headers have 0.
    WMUnpasteWidget(f.char_field);
    WMNewRow();
    f.indicator_widget = WMAddOnOffStatus("Busy", &f.indicator, 4);
    WMNewRow();
    f.save = WMAddSaveButton(path.c_str());
    CHECK(f.save != nullptr);
    // A form takes one Save button; asking for a second returns null.
    CHECK(WMAddSaveButton(path.c_str()) == nullptr);
    WMDisplay();
    pump();
}

// Runs the button's activate callbacks directly, without a pointer event, then pumps so that
// callers check the settled state.
void press(Widget w) {
    XtCallCallbacks(w, XmNactivateCallback, nullptr);
    pump();
}

// The Restore button is placed right after Save.
Widget restore_of(Widget save) {
    // The child list belongs to the parent widget and must not be freed. Testing i + 1 < n keeps
    // children[i + 1] in range and also holds for n = 0, where n - 1 would wrap round. If save is
    // the last child the result is null.
    WidgetList children = nullptr;
    Cardinal n = 0;
    XtVaGetValues(XtParent(save), XmNchildren, &children, XmNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i + 1 < n; i++)
        if (children[i] == save) return children[i + 1];
    return nullptr;
}

// Each record is a header line followed by its data, if it has any. The int field's first data
// line is minimum, maximum, step and number of values, here 0 100 1 2, and then one value per
// line. The tests below edit copies of this text by searching for pieces of it, so a change here
// can break those searches.
const char* kSaved =
    "WM_FIELD_TYPE_UNMAP = 15 0\n0 100 1 2\n5\n7\n"
    "WM_FIELD_TYPE_UNMAP = 3 0\n1\n"
    "WM_FIELD_TYPE_UNMAP = 2 1\nabc\n"
    "WM_FIELD_TYPE_UNMAP = 18 0\n"
    "WM_FIELD_TYPE_UNMAP = 13 0\n"
    "1\n";

}  // namespace

using FormState = FormTest;

TEST_F(FormState, SaveWritesEveryFieldInOrder) {
    std::string path = env_.file("state.txt");
    in_child([&] {
        Form f;
        build(f, "state.txt");  // relative to HOME
        press(f.save);
        // The comparison is exact, so order, spacing and the final newline all count.
        CHECK_EQ(ct_test::read_file(path), std::string(kSaved));
    });
}

TEST_F(FormState, SaveNeverWritesThroughALink) {
    std::string path = env_.file("state.txt"), elsewhere = env_.file("elsewhere");
    ct_test::write_file(elsewhere, "not to be touched");
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    in_child([&] {
        Form f;
        build(f, path);
        press(f.save);
        struct stat st;
        // lstat looks at the link itself, where stat would follow it to the target. The mode is
        // read only if the call succeeded.
        CHECK(lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        CHECK_EQ(ct_test::read_file(elsewhere), std::string("not to be touched"));
    });
}

TEST_F(FormState, RestoreRunsCallbacksOnlyForChanges) {
    std::string path = env_.file("state.txt"), sink = env_.file("dialogs");
    in_child([&] {
        WMSetDialogHook(sink.c_str());
        Form f;
        build(f, path);
        press(f.save);
        Widget restore = restore_of(f.save);
        CHECK(restore != nullptr);

        // Unchanged: no callback; the char field stays hidden.
        WMPasteWidget(f.char_field);
        press(restore);
        CHECK_EQ(int_calls + toggle_calls + char_calls, 0);
        // The field was shown again just before the restore; the 1 in its saved header hides it.
        CHECK(!XtIsManaged(f.char_field));

        // Other int values: the int field's callback once, its group
        // refreshed (the indicator shows its variable).
        std::string changed = kSaved;
        // Both new values lie within 0 to 100, and two values change while the callback is
        // expected once: it runs per field, not per value.
        changed.replace(changed.find("5\n7\n"), 4, "9\n3\n");
        ct_test::write_file(path, changed);
        // Setting the variable alone does not redraw the indicator. Its widget can only show 1
        // after the restore if the int field's group was refreshed.
        f.indicator = 1;
        press(restore);
        CHECK_EQ(int_calls, 1);
        CHECK_EQ(toggle_calls + char_calls, 0);
        CHECK_EQ(f.values[0], 9);
        CHECK_EQ(f.values[1], 3);
        CHECK_EQ(text_of(f.int_field).find('9') != std::string::npos, true);
        CHECK(XmToggleButtonGetState(f.indicator_widget));

        // A changed text and toggle run theirs.
        changed = kSaved;
        // The two blanks after xyz are dropped on restore, as the check of f.text shows.
        changed.replace(changed.find("abc"), 3, "xyz  ");
        // The text "3 0\n1\n" occurs twice, in the toggle's record and at the end of the "13 0"
        // record. find returns the first, which is the toggle's.
        changed.replace(changed.find("3 0\n1\n"), 6, "3 0\n0\n");
        ct_test::write_file(path, changed);
        press(restore);
        CHECK_EQ(std::string(f.text), std::string("xyz"));
        CHECK_EQ(char_calls, 1);
        CHECK_EQ(toggle_calls, 1);
        CHECK_EQ(f.toggle, 0);
        // The sink was set before the first press, so an empty list means that neither the save
        // nor the three restores raised a dialog.
        CHECK(formkit::read_dialog_records(sink).empty());
    });
}

TEST_F(FormState, FileOfAnotherFormChangesNothing) {
    std::string path = env_.file("state.txt"), sink = env_.file("dialogs");
    in_child([&] {
        WMSetDialogHook(sink.c_str());
        Form f;
        build(f, path);
        Widget restore = restore_of(f.save);
        CHECK(restore != nullptr);
        std::string base = kSaved;
        std::string fewer = base;  // the int field with three values
        fewer.replace(fewer.find("0 100 1 2\n5\n7\n"), 14, "0 100 1 3\n9\n9\n9\n");
        std::string kinds = base;  // a float field where the int field is
        kinds.replace(kinds.find("= 15 0"), 6, "= 1 0");
        // Cutting before the char field's header leaves two complete records, so the file ends
        // early but at a record boundary.
        std::string shorter = base.substr(0, base.find("WM_FIELD_TYPE_UNMAP = 2 1"));
        std::string wide = base;  // a later value of the wrong kind
        // The int record before this one is still valid, so the mismatch shows only after part of
        // the file has been read.
        wide.replace(wide.find("3 0\n1\n"), 6, "3 0\nyes\n");
        int warnings = 0;
        for (const std::string& file : {fewer, kinds, shorter, wide}) {
            ct_test::write_file(path, file);
            press(restore);
            CHECK_EQ(f.values[0], 5);
            CHECK_EQ(f.values[1], 7);
            CHECK_EQ(f.toggle, 1);
            CHECK_EQ(std::string(f.text), std::string("abc"));
            CHECK_EQ(int_calls + toggle_calls + char_calls, 0);
            auto texts = formkit::read_dialog_texts(sink, "WARNING");
            // The sink is not emptied between passes, so the count grows by one per file, from 1
            // to 4, and back() is the newest warning.
            CHECK_EQ(int(texts.size()), ++warnings);
            CHECK_EQ(texts.back(), "The file\n" + path +
                                       "\ndoes not hold the state of this form.\nNothing was "
                                       "restored.");
        }
    });
}
