/*
 * Checks that form fields stay in step with the program variables bound to them, and that the
 * library forgets fields whose dialog is gone. Values are displayed from the variable, typed text
 * is written back to it, and a changed variable reaches the screen only when its field or group is
 * refreshed. The groups of a field are bits, so a group call touches the fields that share at
 * least one bit with its mask. Each case needs WMInit before it can create fields.
 */
#include "form_fixture.hpp"

#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <cstring>

using namespace formkit_test;

namespace {

// Counts the change callbacks, so a test can tell an edit that changed the value from one that did
// not.
int calls = 0;
void count_call(void*) {
    calls++;
}

}  // namespace

using FormFields = FormTest;

TEST_F(FormFields, FormShowsBoundValuesAndReadsTypedTextBack) {
    in_child([] {
        CHECK(WMInit("values") != nullptr);
        static int pair[2] = {0, 4};
        static char name[16] = "cells";
        static char status[32] = "ready";
        // The offset is added for display, so 0 and 4 show as 1 and 5. It is set back right after
        // the field is made so that it does not carry over to later ones.
        WMSetIntFieldOffset(1);
        Widget ints =
            WMAddIntField(pair, 2, 8, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1);
        WMSetIntFieldOffset(0);
        WMNewRow();
        Widget chars = WMAddCharField(name, sizeof name, 10, count_call, nullptr, 1, 1);
        Widget text = WMAddText(status, 10, 1);
        WMDisplay();
        drain();
        CHECK_EQ(text_of(ints), std::string("1 5 "));
        CHECK_EQ(text_of(chars), std::string("cells"));
        CHECK_EQ(text_of(text), std::string("ready"));

        // Blanks and tabs around the typed text are removed, both in the buffer and in what the
        // field shows.
        type_in(chars, "  abc \t");
        CHECK_EQ(std::string(name), std::string("abc"));
        CHECK_EQ(text_of(chars), std::string("abc"));
        CHECK_EQ(calls, 1);
        // The same text again is no change.
        type_in(chars, "abc");
        CHECK_EQ(calls, 1);
        // Longer than the buffer: cut to its length less the terminator.
        type_in(chars, "abcdefghijklmnopqrstuvwxyz");
        // The 26 letters are cut to 15, since name has 16 bytes and one is for the terminator.
        CHECK_EQ(std::strlen(name), sizeof name - 1);
    });
}

TEST_F(FormFields, GroupRefreshReachesFieldsSharingABit) {
    in_child([] {
        CHECK_EQ(WMUpdateGroup(2), -1);  // no window yet
        CHECK(WMInit("groups") != nullptr);
        static int v = 1;
        // Group 6 is bits 2 and 4. Masks 0, 1 and 8 share no bit with it, so the field goes on
        // showing 1 although v is 7; 2 and 4 each match.
        Widget w = WMAddIntField(&v, 1, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 6);
        WMDisplay();
        drain();
        struct Step {
            int mask;
            int value;
            const char* shown;
        } steps[] = {{0, 7, "1 "}, {1, 7, "1 "}, {8, 7, "1 "}, {2, 7, "7"}, {4, 9, "9"}};
        for (const Step& s : steps) {
            v = s.value;
            CHECK_EQ(WMUpdateGroup(s.mask), 0);
            CHECK_EQ(text_of(w), std::string(s.shown));
        }
        // Refreshing by widget needs no group mask.
        v = 3;
        CHECK_EQ(WMUpdateField(w), 0);
        CHECK_EQ(text_of(w), std::string("3"));
    });
}

TEST_F(FormFields, AbandonedDialogForgetsItsFields) {
    in_child([] {
        CHECK(WMInit("main") != nullptr);
        static char a[4] = "a";
        Widget main_field = WMAddText(a, 2, 1);
        WMDisplay();
        drain();
        Widget dialog = WMInitDialogBox("Dialog", 0);
        static int v = 2;
        WMStartForm(1, "box");
        Widget inner =
            WMAddIntField(&v, 1, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1);
        WMEndForm();
        WMDisplayDialogBox(dialog, 1);
        drain();
        Widget shell = XtParent(dialog);
        CHECK_EQ(WMRtSubMenuShell(1), shell);
        CHECK_EQ(WMUpdateField(inner), 0);
        WMAbandonDialog(dialog);
        // The dialog is gone, so inner serves only as a value to look up. An unknown field must
        // give -1 here and must not be followed as a pointer.
        CHECK_EQ(WMUpdateField(inner), -1);
        CHECK_EQ(WMPasteWidget(inner), -1);
        CHECK(WMRtSubMenuShell(1) == nullptr);
        CHECK_EQ(WMUpdateField(main_field), 0);
        // A form is not a field and is refused the same way as a forgotten one.
        CHECK_EQ(WMUpdateField(dialog), -1);
        CHECK(WMRtSubMenuShell(2) == nullptr);
    });
}

TEST_F(FormFields, GroupsEnableAndDisableTheirFields) {
    in_child([] {
        CHECK(WMInit("sensitive") != nullptr);
        static int v = 0;
        static char t[4] = "x";
        Widget a = WMAddIntField(&v, 1, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2);
        Widget b = WMAddText(t, 2, 4);
        WMDisableGroup(2);
        CHECK(!XtIsSensitive(a));
        CHECK(XtIsSensitive(b));
        // 6 covers both groups, so a is enabled again and b is not disturbed.
        WMEnableGroup(6);
        CHECK(XtIsSensitive(a));
        WMInsensitiveGroup(4);
        CHECK(!XtIsSensitive(b));
        CHECK_EQ(WMSetSensitiveField(b, 1), 0);
        CHECK(XtIsSensitive(b));
        // Null gives 1, whereas success gives 0.
        CHECK_EQ(WMSetSensitiveField(nullptr, 1), 1);
        CHECK_EQ(WMUnpasteWidget(a), 0);
        CHECK(!XtIsManaged(a));
        CHECK_EQ(WMPasteWidget(a), 0);
        CHECK(XtIsManaged(a));
    });
}

// A scale's title is a gadget; forgetting an abandoned dialog's fields walks
// past it.
TEST_F(FormFields, AbandoningADialogWithAStatusBarForgetsItsFields) {
    in_child([] {
        CHECK(WMInit("abandon") != nullptr);
        WMDisplay();
        static int percent = 40;
        Widget form = WMInitDialogBox("Progress", 0);
        CHECK(form != nullptr);
        Widget bar = WMAddStatusBar("Done", 200, 100, &percent, 0, 0);
        CHECK(bar != nullptr);
        WMDisplayDialogBox(form, 1);
        WMAbandonDialog(form);
        // Reaching this check already shows that the walk got past the gadget, which has no window
        // of its own; the bar must then be unknown.
        CHECK_EQ(WMUpdateField(bar), -1);
    });
}
