// The task builder panel's rows and run options on a real form, and the
// validation of a chain before it is submitted.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "ct_test/unprivileged.hpp"
#include "ct_test/work_dir.hpp"
#include "form_fixture.hpp"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_builder.h"
#include "postprocess/task_chain.h"
#include "process_state.hpp"
#include "task_internal.hpp"

using formkit_test::drain;
using formkit_test::FormTest;

// The row buttons' text as the program stores it, declared here by hand. The declaration must
// agree with the program's definition, one string of at most 14 characters and its terminator per
// link, because the linker does not compare array bounds.
extern "C" char gcLinkSelectString[TASK_CHAIN_LINKS][15];

namespace {

// Gives a widget's label as plain text, or "" when the compound string has no text in the default
// character set. Both the compound string and the extracted text are copies owned by the caller,
// so both are freed here.
std::string label_of(Widget w) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    char* text = nullptr;
    XmStringGetLtoR(s, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text);
    std::string out = text ? text : "";
    XtFree(text);
    XmStringFree(s);
    return out;
}

// The panel's row widgets, in row order.
struct Rows {
    // Three parallel lists: the same index in each means the same row. build() checks that all
    // three have TASK_CHAIN_LINKS entries, so the tests can index them by row.
    std::vector<Widget> button, menu, options;
};

// Walks the widget tree depth first, so the lists come out in row order as long as the panel
// creates its rows from top to bottom. Pulldown panes live in popup shells, which are not among
// XmNchildren, so menu entries are not collected.
void collect(Widget w, Rows& rows) {
    if (XmIsPushButton(w)) {
        const std::string label = label_of(w);
        // The same button reads "+" or "-" depending on whether its row is in use, so both texts
        // count as the row's button.
        if (label == "+" || label == "-") rows.button.push_back(w);
        if (label == "  ...  ") rows.options.push_back(w);
    }
    if (XmIsRowColumn(w)) {
        // An option menu is a RowColumn of its own type. Plain RowColumns are just containers and
        // are only descended into.
        unsigned char type = 0;
        XtVaGetValues(w, XmNrowColumnType, &type, nullptr);
        if (type == XmMENU_OPTION) rows.menu.push_back(w);
    }
    if (!XtIsComposite(w)) return;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    const std::vector<Widget> kids(children, children + count);
    for (Widget k : kids) collect(k, rows);
}

// Runs the activate callbacks directly, with no pointer event and no check of sensitivity. A
// greyed button can therefore be "pressed" too, which the row removal test relies on.
void press(Widget button) {
    XtCallCallbacks(button, XmNactivateCallback, nullptr);
    drain();
}

// Chooses entry `index` of an option menu as the user does.
void choose(Widget option_menu, int index) {
    Widget pulldown = nullptr;
    XtVaGetValues(option_menu, XmNsubMenuId, &pulldown, nullptr);
    CHECK(pulldown != nullptr);
    WidgetList items = nullptr;
    Cardinal count = 0;
    XtVaGetValues(pulldown, XmNchildren, &items, XmNnumChildren, &count, nullptr);
    // The index is a position in the pane. The tests pass a task kind as the index, which works
    // only while the entries stand in the order of the kinds.
    CHECK(index < int(count));
    press(items[index]);
}

std::vector<std::string> warnings;
void keep_warning(const std::string& text) {
    warnings.push_back(text);
}

// Builds the panel in the main window and finds its rows.
Rows build() {
    // The panel is built between WMInit and WMDisplay, so it is complete when the window is first
    // shown; drain() then handles the events that follow from showing it.
    CHECK(WMInit("taskbuilder") != nullptr);
    Widget form = vBuildTaskBuilderPanel();
    CHECK(form != nullptr);
    WMDisplay();
    drain();
    Rows rows;
    collect(form, rows);
    CHECK_EQ(rows.button.size(), size_t(TASK_CHAIN_LINKS));
    CHECK_EQ(rows.menu.size(), size_t(TASK_CHAIN_LINKS));
    CHECK_EQ(rows.options.size(), size_t(TASK_CHAIN_LINKS));
    return rows;
}

// Each case starts from the process state of a new program.
class TaskBuilderPanel : public FormTest {
  protected:
    pp_test::FreshState fresh_;
};

// Rows fill from the top and empty from the bottom: each press uses the next free row, and only
// the last row in use may be given up.
TEST_F(TaskBuilderPanel, OnlyTheLastRowInUseCanBeRemoved) {
    in_child([] {
        vClearTaskChain();
        const Rows rows = build();
        // With an empty chain the first row shows its "+" button, while its menu and options
        // button are greyed and the buttons of the later rows are hidden.
        CHECK(XtIsManaged(rows.button[0]));
        CHECK(!XtIsSensitive(rows.menu[0]));
        CHECK(!XtIsSensitive(rows.options[0]));
        for (int r = 1; r < TASK_CHAIN_LINKS; ++r) CHECK(!XtIsManaged(rows.button[r]));

        // Uses rows 0, 1 and 2 in turn. Row 3 must then offer the next "+", and of the rows in use
        // just row 2 has an active button.
        for (int r = 0; r < 3; ++r) press(rows.button[r]);
        CHECK_EQ(iGetTaskChainLength(), 3);
        CHECK(XtIsSensitive(rows.menu[0]));
        CHECK(XtIsManaged(rows.menu[2]));
        CHECK(XtIsManaged(rows.button[3]));
        CHECK(!XtIsSensitive(rows.button[0]));
        CHECK(!XtIsSensitive(rows.button[1]));
        CHECK(XtIsSensitive(rows.button[2]));
        CHECK_EQ(label_of(rows.button[2]), std::string("-"));
        CHECK_EQ(std::string(gcLinkSelectString[2]), std::string("-"));

        // Row 2 is refused while row 3 is in use; removing row 3 frees row 2.
        press(rows.button[1]);
        // The press went past the greyed state of the button, so the unchanged length shows that
        // the callback itself refuses the removal.
        CHECK_EQ(iGetTaskChainLength(), 3);
        press(rows.button[2]);
        CHECK_EQ(iGetTaskChainLength(), 2);
        CHECK(XtIsSensitive(rows.button[1]));
        CHECK(!XtIsManaged(rows.button[3]));
        CHECK(!XtIsManaged(rows.menu[2]));
        CHECK_EQ(label_of(rows.button[2]), std::string("+"));
    });
}

// A row remembers its task kind when it is removed, but not its edited options: adding it again
// gives the same kind with default values.
TEST_F(TaskBuilderPanel, MenuChoicesSetTheKindWithFreshDefaults) {
    in_child([] {
        vClearTaskChain();
        postprocess::set_warning_sink(keep_warning);
        const Rows rows = build();
        press(rows.button[0]);
        choose(rows.menu[0], TASK_STITCH);
        CHECK_EQ(gsChainLinks[0].kind, int(TASK_STITCH));
        auto* o = static_cast<StitchTaskOptions*>(gsChainLinks[0].options);
        // The default is noted before the edit, because the record behind the link is changed at
        // "Done" and set up anew when the row is added again.
        const float reduction = o->reduction;
        // Edited in the row's dialog.
        press(rows.options[0]);
        CHECK(postprocess::task_dialog_shown(TASK_STITCH));
        formkit_test::enter(postprocess::task_dialog_control(TASK_STITCH, "field:Reduction Factor"),
                            "9");
        drain();
        press(postprocess::task_dialog_control(TASK_STITCH, "Done"));
        CHECK_EQ(static_cast<StitchTaskOptions*>(gsChainLinks[0].options)->reduction, 9.0f);
        press(rows.button[0]);  // removed
        CHECK_EQ(iGetTaskChainLength(), 0);
        press(rows.button[0]);  // added again: Stitch with its defaults
        CHECK_EQ(iGetTaskChainLength(), 1);
        CHECK_EQ(gsChainLinks[0].kind, int(TASK_STITCH));
        CHECK_EQ(static_cast<StitchTaskOptions*>(gsChainLinks[0].options)->reduction, reduction);

        // Without data-management access Save to WDS falls back to
        // Deconvolution with a warning.
        choose(rows.menu[0], TASK_SAVE_TO_WDS);
        CHECK_EQ(gsChainLinks[0].kind, int(TASK_DECONVOLUTION));
        // The sink has been in place since before the panel was built, so a count of one also
        // shows that the earlier steps raised no warning.
        CHECK_EQ(warnings.size(), size_t(1));
        CHECK_EQ(warnings[0], std::string("WDS Database Access is not enabled on this computer."));
    });
}

TEST_F(TaskBuilderPanel, ReadingAChainShowsItsRows) {
    const std::string chain = env_.file("two.tchn");
    in_child([chain] {
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_DECONVOLUTION);
        vSetChainLinkTask(&gsChainLinks[1], TASK_QUICK_PROJECTION);
        CHECK_EQ(iWriteTaskChainFile(chain.c_str()), 0);
        vClearTaskChain();
        const Rows rows = build();
        // Four rows are in use before a chain of two is loaded. The load must therefore shrink the
        // panel: rows 2 and 3 lose their menus, row 2 turns back to "+" and row 3 is hidden.
        for (int r = 0; r < 4; ++r) press(rows.button[r]);
        CHECK_EQ(iLoadTaskChain(chain.c_str()), 0);
        drain();
        CHECK_EQ(iGetTaskChainLength(), 2);
        CHECK_EQ(label_of(rows.button[1]), std::string("-"));
        CHECK(!XtIsSensitive(rows.button[0]));
        CHECK(XtIsManaged(rows.button[2]));
        CHECK_EQ(label_of(rows.button[2]), std::string("+"));
        CHECK(!XtIsManaged(rows.button[3]));
        CHECK(!XtIsManaged(rows.menu[2]));
    });
}

// ---- validation ----

struct Case {
    const char* name;
    int copy;            // copy inputs first
    const char* dest;    // destination; "@" a writable folder, "#" a read-only one, "%"
                         // a writable one whose name fills the field
    int tasks;           // Deconvolution tasks in the chain
    int valid;           // expected answer
    // An empty text here matches any message, since every string starts with the empty string.
    const char* starts;  // expected message start
};

// The checks run as an unprivileged user. Root would be refused before these rules are reached,
// and the folder permissions would not stop root from writing to the locked folder.
TEST(TaskChainValidation, RulesInOrder) {
    pp_test::FreshState fresh;
    ASSERT_TRUE(ct_test::can_run_unprivileged());
    const std::string shared = ct_test::make_shared_folder("tbv");
    const std::string locked = shared + "/locked";
    const std::string open = shared + "/open";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, so chmod is needed to let the other user
    // write here.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    // A writable folder whose name fills the destination field: no room for
    // the final slash the script's paths need.
    std::string full = open;
    while (255 - full.size() > 201) full += "/" + std::string(150, 'd');
    full += "/" + std::string(255 - full.size() - 1, 'e');
    // Creates the nested folders from the outside in, stopping at each slash and at the end of the
    // path. It starts after the slash that follows `open`, which exists already.
    for (size_t at = open.size() + 1; at <= full.size(); ++at) {
        if (at < full.size() && full[at] != '/') continue;
        const std::string part = full.substr(0, at);
        ASSERT_EQ(mkdir(part.c_str(), 0777), 0) << part;
        ASSERT_EQ(chmod(part.c_str(), 0777), 0);
    }
    ASSERT_EQ(full.size(), 255u);
    // The first and third cases differ in copying: a chain without tasks is refused, unless
    // copying the input files is the whole job.
    const Case cases[] = {
        {"empty chain", 0, "", 0, 0, "There are no tasks defined"},
        {"one task", 0, "", 1, 1, ""},
        {"copy only", 1, "@", 0, 1, ""},
        {"copy without destination", 1, "", 1, 0,
         "You have requested that the input files be copied\nbefore processing, but not"},
        {"strange characters", 1, "/tmp/a b", 1, 0,
         "You have requested that the input files be copied\nto a destination that is not"},
        {"missing folder", 1, "/tmp/ct-no-such-folder", 1, 0,
         "You have requested that the input files be copied\nbefore processing, but provided"},
        {"no room for the slash", 1, "%", 1, 0,
         "You have requested that the input files be copied\nto a destination that is not"},
        {"locked folder", 1, "#", 1, 0,
         "You have requested that the input files be copied\nbefore processing, but you"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dest = c.dest;
        if (dest == "@") dest = open;
        if (dest == "#") dest = locked;
        if (dest == "%") dest = full;
        std::string got_message;
        // The outcome comes back as a number: 0 for success, 10 or 11 for a wrong answer of 0 or
        // 1, 20 for a wrong message and 30 for a destination without its final slash.
        const int status = ct_test::run_unprivileged([&] {
            vClearTaskChain();
            for (int i = 0; i < c.tasks; ++i)
                vSetChainLinkTask(&gsChainLinks[i], TASK_DECONVOLUTION);
            TaskRunOptions* o = psGetTaskRunOptions();
            o->copy_inputs = c.copy;
            snprintf(o->copy_destination, sizeof o->copy_destination, "%s", dest.c_str());
            char message[512];
            const int valid = iValidateTaskChain(message, 500);
            if (valid != c.valid) return 10 + valid;
            if (std::string(message).rfind(c.starts, 0) != 0) return 20;
            // A valid destination gets its final slash.
            if (valid && c.copy && o->copy_destination != dest + "/") return 30;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }
    ct_test::remove_tree(shared);
}

// The counterpart of the unprivileged cases: it applies when the tests run with a user id below
// 100 and is skipped otherwise.
TEST(TaskChainValidation, RootIsRefused) {
    pp_test::FreshState fresh;
    if (getuid() >= 100) GTEST_SKIP() << "runs as an ordinary user";
    vClearTaskChain();
    vSetChainLinkTask(&gsChainLinks[0], TASK_DECONVOLUTION);
    char message[512];
    // The chain itself is valid, so the refusal can come only from the user check.
    EXPECT_EQ(iValidateTaskChain(message, 500), 0);
    EXPECT_STREQ(message,
                 "You can not add jobs to the queue\nif you are logged in as the root user.");
    vClearTaskChain();
}

TEST(TaskChainValidation, TaskProblemsComeFromTheSubmissionCheck) {
    pp_test::FreshState fresh;
    const int status = ct_test::run_unprivileged([] {
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_CUSTOM_EXECUTABLE);
        vSetChainLinkTask(&gsChainLinks[1], TASK_DECONVOLUTION);
        // Copying is turned off so that no destination rule can answer before the check of the
        // task order. A result of 1 means the chain was accepted, 2 that the text differs.
        psGetTaskRunOptions()->copy_inputs = 0;
        char message[512];
        if (iValidateTaskChain(message, 500) != 0) return 1;
        return std::string(message) ==
                       "If a Custom Executable is specified,\nit must be the last task in the list."
                   ? 0
                   : 2;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
