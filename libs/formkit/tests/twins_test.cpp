/*
 * Builds one small form window twice in the same program, first through functions that take plain
 * values and then through twins that take pointers, and compares a text dump of the two widget
 * trees. Each run works on its own set of variables with equal starting contents. The calls follow
 * the same order in both runs, because offsets, rows and the open form act on whatever is added
 * next. Return values are compared slot by slot, and a few expected strings confirm that the dumps
 * hold real content.
 */
#include "form_fixture.hpp"

#include <Xm/Form.h>
#include <Xm/Xm.h>

#include "formkit/twins.h"
#include "imwin/session.h"

using namespace formkit_test;

namespace {

// Names, attachments, offsets and texts of a widget tree, one line each.
void describe(Widget w, std::string& out) {
    // XtVaGetValues writes through these pointers in the resource's own size, so attachments must
    // be unsigned char and offsets int.
    unsigned char la = 0, ta = 0, ra = 0;
    int lo = 0, to = 0;
    XtVaGetValues(w, XmNleftAttachment, &la, XmNtopAttachment, &ta, XmNrightAttachment, &ra,
                  XmNleftOffset, &lo, XmNtopOffset, &to, nullptr);
    std::string name = XtName(w);
    if (name.rfind("tableWidget", 0) == 0) name = "tableWidget#";  // numbered per program
    // A line such as "float 310 2,3 sm [1.5]" reads: left attachment 3, top 1, right 0, left
    // offset 2, top offset 3, sensitive, managed, text 1.5.
    out += name + " " + std::to_string(la) + std::to_string(ta) + std::to_string(ra) + " " +
           std::to_string(lo) + "," + std::to_string(to) + " " + (XtIsSensitive(w) ? "s" : "i") +
           (XtIsManaged(w) ? "m" : "u");
    if (XmIsTextField(w)) out += " [" + text_of(w) + "]";
    out += "\n";
    if (XtIsComposite(w)) {
        WidgetList kids = nullptr;
        Cardinal n = 0;
        // Xt hands out the composite's own child array here, not a copy, so it must not be freed.
        XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; i++) describe(kids[i], out);
    }
}

struct Values {
    int pair[2] = {1, 2};
    float scale = 0.5f;
    char name[12] = "abc        ";  // a fixed-length buffer, blank-filled
    char status[8] = "ok";
};

}  // namespace

using FormTwins = FormTest;

// Builds the same window once through the functions and once through their
// twins; the two widget trees and results must agree.
TEST_F(FormTwins, ByReferenceFormsBuildTheSameWindow) {
    in_child([] {
        // Static because the fields go on using these addresses after the call that adds them, as
        // the later group update shows.
        static Values a, b;
        std::string by_value, by_reference;
        // Only slots 0 to 5 are filled and compared; 6 and 7 stay uninitialised.
        int results_value[8], results_ref[8];

        Widget fa = WMInit("value");
        CHECK(fa != nullptr);
        WMSetOffset(2, 0, 3, 0);
        Widget ia =
            WMAddIntField(a.pair, 2, 6, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1);
        int decimals = 1;
        // The field made under this offset shows 0.5 + 1 = 1.5, and still does after the offset
        // goes back to 0.
        WMSetFloatFieldOffset(1);
        WMAddFloatField(&a.scale, 1, 5, 0, nullptr, nullptr, &decimals, nullptr, nullptr, 0, 1);
        WMSetFloatFieldOffset(0);
        WMNewRow();
        WMStartForm(1, "box");
        a.name[3] = '\0';  // what the twin's cut leaves
        Widget ca = WMAddCharField(a.name, sizeof a.name, 8, nullptr, nullptr, 0, 2);
        WMEndForm();
        WMAttachRightSide();
        WMStartTable(1, 2, 1);
        WMAddText(a.status, 4, 4);
        WMAddText(a.status, 4, 4);
        WMEndTable();
        WMDisableGroup(2);
        // Changes the variable behind the field's back; the update of group 1 brings it to the
        // screen as "9 2".
        a.pair[0] = 9;
        results_value[0] = WMUpdateGroup(1);
        results_value[1] = WMUpdateField(ca);
        results_value[2] = WMSetSensitiveField(ia, 0);
        results_value[3] = WMUnpasteWidget(ca);
        results_value[4] = WMPasteWidget(ca);
        results_value[5] = WMSetLoc(-1, 4);
        describe(fa, by_value);
        (void)ia;

        // The twins take numbers by address, so each constant needs a variable.
        int two = 2, zero = 0, one = 1, three = 3, six = 6, eight = 8, four = 4, len = 12,
            minus = -1;
        Widget fb = wminit_("reference");
        CHECK(fb != nullptr);
        wmsetoffset_(&two, &zero, &three, &zero);
        Widget ib = wmaddintfield_(b.pair, &two, &six, &zero, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &zero, &one);
        float offset = 1, none = 0;
        wmsetfloatfieldoffset_(&offset);
        wmaddfloatfield_(&b.scale, &one, &six, &zero, nullptr, nullptr, &decimals, nullptr, nullptr,
                         &zero, &one);
        wmsetfloatfieldoffset_(&none);
        wmnewrow_();
        wmstartform_(&one, "box");
        Widget cb = wmaddcharfield_(b.name, &len, &eight, nullptr, nullptr, &zero, &two);
        wmendform_();
        wmattachrightside_();
        wmstarttable_(&one, &two, &one);
        wmaddtext_(b.status, &four, &four);
        wmaddtext_(b.status, &four, &four);
        wmendtable_();
        wmdisablegroup_(&two);
        b.pair[0] = 9;
        results_ref[0] = wmupdategroup_(&one);
        results_ref[1] = wmupdatefield_(&cb);
        results_ref[2] = wmsetsensitivefield(&ib, &zero);
        results_ref[3] = wmunpastewidget_(&cb);
        results_ref[4] = wmpastewidget_(&cb);
        results_ref[5] = wmsetloc_(&minus, &four);
        describe(fb, by_reference);

        CHECK(XtNameToWidget(fa, "tableWidget0") != nullptr);
        CHECK(XtNameToWidget(fb, "tableWidget1") != nullptr);
        // The twin has cut the blanks in the caller's own buffer, leaving "abc" of the eleven
        // characters.
        CHECK_EQ(std::string(b.name), std::string("abc"));
        // Whole dumps are compared, so an extra, lost or reordered widget fails as well.
        CHECK_EQ(by_reference, by_value);
        for (int i = 0; i < 6; i++) CHECK_EQ(results_ref[i], results_value[i]);
        // Two equal dumps could still both be wrong or nearly empty, so known pieces are looked up
        // too.
        CHECK(by_value.find("int 1") != std::string::npos);  // the fields are there
        CHECK(by_value.find("[9 2]") != std::string::npos);
        CHECK(by_value.find("[abc]") != std::string::npos);
        CHECK(by_value.find("float 310 2,3 sm [1.5]") != std::string::npos);

        char buffer[64] = "";
        CHECK_EQ(wmgetenv_("FORMKIT_TEST_UNSET_KEY", buffer), 0);
        CHECK_EQ(IWSetConfig("FORMKIT_TEST_KEY", "value 1"), 1);
        CHECK_EQ(wmgetenv_("FORMKIT_TEST_KEY", buffer), 1);
        CHECK_EQ(std::string(buffer), std::string("value 1"));
    });
}
