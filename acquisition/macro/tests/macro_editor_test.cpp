// The macro editor in this process on the process's X server: opening without
// the design lines, the command list and its usage texts, search and
// replace, saving (names, UPDATEMAC, failures that keep the old file) and
// quitting.

#include <gtest/gtest.h>
// (gtest before Xlib, whose macros clash with it)
#include <Xm/FileSB.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "ct_test/file_size_limit.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/session_core.h"
#include "macro/macro_editor.h"

namespace {

using namespace std::chrono_literals;

// Drives the macro editor through its own callbacks and widgets, then checks the text widget, the
// message line, the logged dialogs and the files on disk. The suite set-up writes a usage file and
// registers a fixed keyword set before any test opens the editor. The editor's windows, text and
// current file name live on from test to test, so each test opens a file of its own before it
// checks anything. Dialog texts go to a file in the work folder of the running test, which keeps
// the tests apart.
CCDStruct record_storage{};
int32_t status_word = 0;
int update_mac_calls = 0;

void update_mac(void*) {
    ++update_mac_calls;
}
void nothing(void*) {}

// One form library for the whole process (on the process's X server) and
// one keyword registry for the suite: the editor is built once.
struct Shared {
    // Only a reference: deleting Shared at the end of the suite does not end the X server, which
    // belongs to the process.
    ct_test::Xvfb& xvfb = ct_test::process_xvfb();
    ct_test::WorkDir base{"mace_base", false, false};
};
Shared* shared = nullptr;

// Each word and its usage stand between backslashes. The entries are parted by differing runs of
// newlines and backslashes on purpose: three backslashes before TLAPSE, a blank line and two
// before MESSAGE. The usage texts expected below carry none of these separators. CCD has no entry,
// which gives the "No Usage Info" case.
const char kHelp[] =
    "\\SCANZWT\\numz,zstep,numw,...\n\\\\"
    "\\TLAPSE\\seconds\n\n\\"
    "\\MESSAGE\\text\\";

class MacroEditor : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shared = new Shared;
        ASSERT_TRUE(shared->xvfb.running()) << shared->xvfb.error();
        ::mkdir(shared->base.file("help").c_str(), 0755);
        ct_test::write_file(shared->base.file("help/K3DMacroDescriptions"), kHelp);
        shared->base.setenv("CT_BASE", shared->base.path());
        imwin::forget_settings();
        vResetKeywordRegistry();
        ccdstruct = &record_storage;
        cmd_status = &status_word;
        // A save leaves its path in this buffer of the record, where the first test reads it back.
        gcDefaultMacroFile = record_storage.gcDefaultMacroFile;
        // Names and handlers are matched by index and both end with nullptr, so an added word
        // needs a handler at the same place; update_mac sits at index 7 with ^UPDATEMAC. The mix
        // of a caret, lower case and special words feeds the command list test.
        static const char* const names[] = {"SCANZWT", "CCD",        "MESSAGE", "^HIDDENWORD",
                                            "PCEXIT",  "Shade",      "WRT",     "^UPDATEMAC",
                                            "BEEP",    "aLowerWord", nullptr};
        static const KeywordHandler handlers[] = {nothing, nothing, nothing, nothing,
                                                  nothing, nothing, nothing, update_mac,
                                                  nothing, nothing, nullptr};
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, handlers), 1);
        ASSERT_NE(WMInit("Scanora3D"), nullptr);
    }
    static void TearDownTestSuite() {
        vResetKeywordRegistry();
        vUnpublishProgramRecord();
        delete shared;
        imwin::forget_settings();
        shared = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(WMSetDialogHook(dir_.file("dialogs.txt").c_str()), 1);
        // The counter is shared by the whole process, so saves made by an earlier test would
        // otherwise be counted here.
        update_mac_calls = 0;
    }
    void TearDown() override { WMSetDialogHook(nullptr); }

    // A missing widget is recorded as a failure but still returned as null, so a test that goes on
    // to use the widget asserts on it again.
    Widget find(Widget shell, const char* name) {
        Widget w = XtNameToWidget(shell, name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The reference window has a *text_w too, so the search has to start from the editor's own
    // shell.
    Widget text() { return find(wMacroEditorShell(), "*text_w"); }
    std::string get(Widget w) {
        // Both getters return an allocated copy that the caller releases with XtFree; the message
        // line may be a text field or a text widget, hence the choice.
        char* s = XmIsTextField(w) ? XmTextFieldGetString(w) : XmTextGetString(w);
        std::string out = s ? s : "";
        XtFree(s);
        return out;
    }
    std::string message() { return get(find(wMacroEditorShell(), "*text_out")); }
    void pump() {
        XtAppContext app = WMRetAppContext();
        // XSync waits until the server has handled the requests sent so far, so the events they
        // cause are queued before the loop looks. The loop handles only what is pending, because
        // XtAppProcessEvent would block on an empty queue.
        XSync(XtDisplay(wMacroEditorShell()), False);
        while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    }
    // A null or unrealized shell counts as not viewable and is never passed to the server, since
    // it has no window to ask about. IsViewable also needs every ancestor to be mapped, which is
    // stricter than the shell being managed.
    bool viewable(Widget shell) {
        XWindowAttributes a{};
        return shell && XtIsRealized(shell) &&
               XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) &&
               a.map_state == IsViewable;
    }
    bool wait_viewable(Widget shell, bool shown) {
        return ct_test::wait_until(
            [&] {
                // Events must be handled on every try: the shell's state can't follow the server
                // while this thread merely waits.
                pump();
                return viewable(shell) == shown;
            },
            20s);
    }
    // Opens a macro with `content` (written to `name` in the work folder).
    std::string open(const std::string& name, const std::string& content) {
        const std::string path = dir_.file(name);
        ct_test::write_file(path, content);
        edit_macro(path.c_str());
        return path;
    }
    void set_text(const std::string& value) {
        // The change goes through the widget, so the editor notices it as it would typing; the
        // tests of quitting and failed saves rely on the modified state becoming 1.
        XmTextSetString(text(), const_cast<char*>(value.c_str()));
    }
    // Gives one "KIND: text" line for each dialog since the test began, so an empty string means
    // that none was shown.
    std::string dialogs() const {
        std::string out;
        for (const auto& [kind, t] : formkit::read_dialog_records(dir_.file("dialogs.txt")))
            out += kind + ": " + t + "\n";
        return out;
    }
    void file_menu(int choice) {
        // The menu choice travels as a number inside the client data pointer. The tests use 0 to
        // open, 2 to save, 3 to save under a new name and 5 to quit.
        file_cb(nullptr, reinterpret_cast<XtPointer>(intptr_t(choice)), nullptr);
    }

    ct_test::WorkDir dir_{"mace"};
};

TEST_F(MacroEditor, OpensTheLinesBeforeTheDesignBlockAndSavesWithoutThem) {
    const std::string path =
        open("designed.exp", "OPF\nCCD 0.1\nWRT\n#\n#KEY EXPERIMENT_TYPE STANDARD\n#KEY A B\n");
    ASSERT_TRUE(wait_viewable(wMacroEditorShell(), true));
    // The lone "#" stays in the text: the cut comes at the first #KEY line, not at the first line
    // starting with "#".
    EXPECT_EQ(get(text()), "OPF\nCCD 0.1\nWRT\n#\n");
    EXPECT_EQ(message(), "Loaded file " + path + ".");
    EXPECT_EQ(iMacroEditorModified(), 0);
    EXPECT_EQ(cMacroEditorFileName(), path);
    EXPECT_FALSE(viewable(wReferenceMacroShell()));

    file_menu(2);  // Save
    // The editor writes what it shows, so the #KEY lines that were in the file before are gone
    // after the save.
    EXPECT_EQ(ct_test::read_file(path), "OPF\nCCD 0.1\nWRT\n#\n");
    EXPECT_EQ(message(), "Saved file " + path + ".");
    EXPECT_EQ(update_mac_calls, 1);
    EXPECT_EQ(std::string(gcDefaultMacroFile), path);
}

TEST_F(MacroEditor, CommandListHoldsControlWordsAndVisibleKeywordsInByteOrder) {
    open("list.exp", "CCD 0.1\n");
    Widget list = find(wMacroEditorShell(), "*scroll");
    XmStringTable items = nullptr;
    int count = 0;
    // The item table belongs to the list widget and must not be freed here; only the unparsed
    // copies are.
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char* s = static_cast<char*>(XmStringUnparse(items[i], nullptr, XmCHARSET_TEXT,
                                                     XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        names.emplace_back(s);
        XtFree(s);
    }
    // DO, ENDDO, ENDIF, IF, PAUSE, TLAPSE, UWAIT and WAIT were not registered and come from the
    // editor itself. The two caret words, PCEXIT and Shade were registered but are left out. In
    // byte order lower case follows all capitals, so aLowerWord comes after WRT.
    const std::vector<std::string> expected = {"BEEP",  "CCD",     "DO",    "ENDDO",     "ENDIF",
                                               "IF",    "MESSAGE", "PAUSE", "SCANZWT",   "TLAPSE",
                                               "UWAIT", "WAIT",    "WRT",   "aLowerWord"};
    EXPECT_EQ(names, expected);
}

TEST_F(MacroEditor, SelectionShowsUsageAndDoubleClickInsertsTheWord) {
    open("usage.exp", "OPF\nCLF\n");
    Widget list = find(wMacroEditorShell(), "*scroll");
    const struct {
        const char* word;
        const char* shown;
    } cases[] = {
        {"SCANZWT", "Usage: SCANZWT numz,zstep,numw,..."},
        {"TLAPSE", "Usage: TLAPSE seconds"},
        {"MESSAGE", "Usage: MESSAGE text"},
        {"CCD", "No Usage Info For: CCD"},
    };
    for (const auto& c : cases) {
        XmString item = XmStringCreateLocalized(const_cast<char*>(c.word));
        // List positions count from 1, and 0 means that the item is absent.
        const int position = XmListItemPos(list, item);
        XmStringFree(item);
        ASSERT_GT(position, 0) << c.word;
        // True makes the list run its selection callback, which is what shows the usage text.
        XmListSelectPos(list, position, True);
        EXPECT_EQ(message(), c.shown) << c.word;
    }
    EXPECT_EQ(dialogs(), "");

    // A double click on SCANZWT inserts it at the insertion position.
    XmString item = XmStringCreateLocalized(const_cast<char*>("SCANZWT"));
    XmListCallbackStruct cbs{};
    cbs.reason = XmCR_DEFAULT_ACTION;
    // The loop above selected CCD last, yet SCANZWT is inserted: the word follows this callback
    // record and not the list's selection.
    cbs.item_position = XmListItemPos(list, item);
    XmStringFree(item);
    // Position 4 lies just after "OPF" and its newline. The word goes in there without a space or
    // line end, giving "SCANZWTCLF".
    XmTextSetInsertionPosition(text(), 4);
    XtCallCallbacks(list, XmNdefaultActionCallback, &cbs);
    EXPECT_EQ(get(text()), "OPF\nSCANZWTCLF\n");
    EXPECT_EQ(iMacroEditorModified(), 1);

    // The insert button takes the selected word; without one it says so.
    XmListSelectPos(list, cbs.item_position, False);
    XmTextSetInsertionPosition(text(), 0);
    use_cb(nullptr, nullptr, nullptr);
    EXPECT_EQ(get(text()), "SCANZWTOPF\nSCANZWTCLF\n");
    XmListDeselectAllItems(list);
    use_cb(nullptr, nullptr, nullptr);
    EXPECT_EQ(message(), "No Selected Item");
}

TEST_F(MacroEditor, SearchAndReplace) {
    open("search.exp", "");
    Widget search = find(wMacroEditorShell(), "*search_text");
    Widget replace = find(wMacroEditorShell(), "*replace_text");
    enum { kFind = 0, kShowAll = 1, kReplace = 2 };
    // Replace works on the whole text and does not search what it has just inserted: "aa" with a
    // replaced by aa makes 2 replacements and gives "aaaa". Show-all counts overlapping matches,
    // so "aa" is found in "aaaa" at 0, 1 and 2. Find looks past the cursor and wraps: in "abcabc"
    // it goes from 0 to 3, and from 4 back to 0. Letter case matters.
    const struct {
        const char* text;
        const char* pattern;
        const char* replacement;
        int cursor;
        int op;
        const char* shown;
        const char* after;  // the text afterwards
    } cases[] = {
        {"aaaa", "a", "b", 0, kReplace, "Made 4 replacements.", "bbbb"},
        {"aa", "a", "aa", 0, kReplace, "Made 2 replacements.", "aaaa"},
        {"xaybxa", "a", "", 0, kReplace, "Made 2 replacements.", "xybx"},
        {"abc", "z", "y", 0, kReplace, "Pattern not found.", "abc"},
        {"aaaa", "aa", "", 0, kShowAll, "Found 3 occurrences.", "aaaa"},
        {"abcabc", "abc", "", 0, kFind, "Pattern found at position 3.", "abcabc"},
        {"abcabc", "abc", "", 4, kFind, "Pattern found at position 0.", "abcabc"},
        {"abcabc", "Abc", "", 0, kFind, "Pattern not found.", "abcabc"},
        {"", "a", "", 0, kFind, "No text to search.", ""},
        {"abc", "", "", 0, kShowAll, "Specify a search pattern.", "abc"},
        {"", "a", "b", 0, kReplace, "No text to search.", ""},
    };
    for (const auto& c : cases) {
        set_text(c.text);
        XmTextFieldSetString(search, const_cast<char*>(c.pattern));
        XmTextFieldSetString(replace, const_cast<char*>(c.replacement));
        XmTextSetInsertionPosition(text(), c.cursor);
        search_cb(nullptr, reinterpret_cast<XtPointer>(intptr_t(c.op)), nullptr);
        EXPECT_EQ(message(), c.shown) << c.text << " / " << c.pattern;
        EXPECT_EQ(get(text()), c.after) << c.text << " / " << c.pattern;
        // Only a successful find moves the cursor to the match. "Pattern not found." does not
        // contain "found at", so the failing cases skip this check.
        if (c.op == kFind && std::string(c.shown).find("found at") != std::string::npos) {
            EXPECT_EQ(XmTextGetInsertionPosition(text()), c.cursor == 0 ? 3 : 0);
        }
    }
    // A replaced text is what Save writes.
    set_text("aaaa");
    XmTextFieldSetString(search, const_cast<char*>("a"));
    XmTextFieldSetString(replace, const_cast<char*>("b"));
    search_cb(nullptr, reinterpret_cast<XtPointer>(intptr_t(kReplace)), nullptr);
    file_menu(2);
    // The newline was not in the text; the save adds it.
    EXPECT_EQ(ct_test::read_file(dir_.file("search.exp")), "bbbb\n");
}

TEST_F(MacroEditor, SaveAsNamesAndRefusals) {
    open("first.exp", "CCD 0.1\n");
    // A name without .exp gets it appended, while "run.exp.old" already contains it and is kept,
    // although it is not at the end. A null message stands for the normal "Saved file" text.
    const struct {
        const char* name;
        const char* file;  // written, or "" when refused
        const char* shown;
    } cases[] = {
        {"run1", "run1.exp", nullptr},
        {"run.exp.old", "run.exp.old", nullptr},
        {"my run", "", "The file name must not contain spaces.\nPlease try again."},
        {"a*b", "", "The file name can't contain any strange characters.\nPlease try again."},
    };
    for (const auto& c : cases) {
        const std::string name = dir_.file(c.name);
        vMacroEditorSaveAs(name.c_str());
        if (*c.file) {
            const std::string path = dir_.file(c.file);
            EXPECT_EQ(ct_test::read_file(path), "CCD 0.1\n") << c.name;
            EXPECT_EQ(message(), "Saved file " + path + ".");
            EXPECT_EQ(cMacroEditorFileName(), path);
        } else {
            EXPECT_EQ(message(), c.shown) << c.name;
            // A refused name must leave no file behind, neither as typed nor with .exp added.
            EXPECT_NE(::access((name + ".exp").c_str(), F_OK), 0) << c.name;
            EXPECT_NE(::access(name.c_str(), F_OK), 0) << c.name;
        }
    }
    // Only the two accepted names ran UPDATEMAC.
    EXPECT_EQ(update_mac_calls, 2);

    // A text without a final newline gets one; an empty text is an empty file.
    set_text("CCD 0.2");
    // Plain Save now goes to run.exp.old, the last accepted name; the refused names after it did
    // not become the current file.
    file_menu(2);
    EXPECT_EQ(ct_test::read_file(dir_.file("run.exp.old")), "CCD 0.2\n");
    set_text("");
    file_menu(2);
    EXPECT_EQ(ct_test::read_file(dir_.file("run.exp.old")), "");
    struct stat st {};
    ASSERT_EQ(::stat(dir_.file("run.exp.old").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(MacroEditor, ChoosersOpenAndSaveTheChosenFileAwayFromTheScreenEdge) {
    open("chooser.exp", "CCD 0.3\n");
    const std::string other = dir_.file("other.exp");
    ct_test::write_file(other, "WRT\n#KEY A\n");
    const struct {
        int choice;
        const char* name;
        std::string path;
    } cases[] = {
        {0, "*OpenMacro", other},
        {3, "*SaveMacro", dir_.file("run2")},
    };
    // The order matters: the first round loads other.exp, and the second saves that text as run2,
    // to which .exp is added.
    for (const auto& c : cases) {
        file_menu(c.choice);
        Widget chooser = find(wMacroEditorShell(), c.name);
        ASSERT_NE(chooser, nullptr);
        ASSERT_TRUE(XtIsManaged(chooser)) << c.name;
        Position x = 0, y = 0;
        // The position is read from the dialog shell around the chooser, because the chooser's own
        // x and y are relative to that shell.
        XtVaGetValues(XtParent(chooser), XmNx, &x, XmNy, &y, nullptr);
        EXPECT_GE(x, 50) << c.name;
        EXPECT_GE(y, 50) << c.name;
        XmFileSelectionBoxCallbackStruct cbs{};
        cbs.reason = XmCR_OK;
        cbs.value = XmStringCreateLocalized(const_cast<char*>(c.path.c_str()));
        XtCallCallbacks(chooser, XmNokCallback, &cbs);
        XmStringFree(cbs.value);
        EXPECT_FALSE(XtIsManaged(chooser)) << c.name;
    }
    // Opened without the design block, then saved under the new name.
    EXPECT_EQ(ct_test::read_file(dir_.file("run2.exp")), "WRT\n");
    EXPECT_EQ(cMacroEditorFileName(), dir_.file("run2.exp"));
    EXPECT_EQ(ct_test::read_file(other), "WRT\n#KEY A\n");
}

TEST_F(MacroEditor, FailedSavesKeepTheOldFile) {
    const std::string old_text = "OPF\nCCD 0.1\nWRT\nCLF\n";
    const std::string path = open("keep.exp", old_text);
    // The new text has 4096 characters against a limit of 1000 bytes, so the write must break off
    // partway.
    set_text(std::string(4096, 'x'));
    {
        // The disk takes only part of the new text.
        ct_test::FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(iSaveMacroText(path.c_str()), 0);
    }
    EXPECT_EQ(message(), "Warning: did not write entire file!");
    EXPECT_EQ(ct_test::read_file(path), old_text);
    // After a failed save the text still counts as changed, so quitting would ask about it, and
    // UPDATEMAC is not run.
    EXPECT_EQ(iMacroEditorModified(), 1);
    EXPECT_EQ(update_mac_calls, 0);

    // A folder the user may not write into.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user";
    const std::string folder = ct_test::make_shared_folder("mace_ro");
    const std::string locked = folder + "/locked.exp";
    ct_test::write_file(locked, old_text);
    ::chmod(locked.c_str(), 0666);
    // The file's mode 0666 would let this user write to it, so the refusal comes from the folder.
    const int status = ct_test::run_unprivileged([&] { return iSaveMacroText(locked.c_str()); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ct_test::read_file(locked), old_text);
    ct_test::remove_tree(folder);
}

TEST_F(MacroEditor, SaveRefusesASymbolicLinkAndKeepsWhatItPointsTo) {
    const std::string target = dir_.file("elsewhere.txt");
    ct_test::write_file(target, "keep me\n");
    const std::string link = dir_.file("link.exp");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    open("plain.exp", "WRT\n");
    set_text("CCD 0.1\n");
    EXPECT_EQ(iSaveMacroText(link.c_str()), 0);
    EXPECT_EQ(dialogs(), "ERROR: Can't save to " + link + ".\n");
    EXPECT_EQ(ct_test::read_file(target), "keep me\n");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and could not tell whether the link had
    // been replaced by a file.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(update_mac_calls, 0);
}

TEST_F(MacroEditor, MissingFileAndEmptyPath) {
    open("present.exp", "CCD 0.1\n");
    const std::string missing = dir_.file("missing.exp");
    edit_macro(missing.c_str());
    EXPECT_EQ(dialogs(), "ERROR: Can't read " + missing + ".\n");
    // A failed read keeps the earlier text in the editor instead of clearing it.
    EXPECT_EQ(get(text()), "CCD 0.1\n");
    edit_macro("");
    EXPECT_EQ(message(), "Use File->Open to choose a file.");
}

TEST_F(MacroEditor, QuitAsksOnlyAboutChanges) {
    open("quit.exp", "CCD 0.1\n");
    vMacroEditorOpenRefFile(open("ref.exp", "WRT\n#KEY X\n").c_str());
    // open() has loaded ref.exp into the main editor as well, so quit.exp must be brought back
    // there before the two windows are compared.
    edit_macro(dir_.file("quit.exp").c_str());
    ASSERT_TRUE(wait_viewable(wReferenceMacroShell(), true));
    EXPECT_EQ(get(find(wReferenceMacroShell(), "*text_w")), "WRT\n");
    EXPECT_EQ(cMacroEditorFileName(), dir_.file("quit.exp"));
    ASSERT_TRUE(wait_viewable(wMacroEditorShell(), true));

    // Unchanged: both windows close at once.
    file_menu(5);
    ASSERT_TRUE(wait_viewable(wMacroEditorShell(), false));
    ASSERT_TRUE(wait_viewable(wReferenceMacroShell(), false));

    // Changed: the question; No closes without saving, Yes saves first.
    for (const bool yes : {false, true}) {
        edit_macro(dir_.file("quit.exp").c_str());
        ASSERT_TRUE(wait_viewable(wMacroEditorShell(), true));
        set_text("CCD 0.5\n");
        ASSERT_EQ(iMacroEditorModified(), 1);
        file_menu(5);
        Widget question = find(wMacroEditorShell(), "*check_save");
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(XtIsManaged(question));
        XmString shown = nullptr;
        XtVaGetValues(question, XmNmessageString, &shown, nullptr);
        // The expected text is built as a compound string too, with the newline turned into a
        // separator, because XmStringCompare compares compound strings and not plain characters.
        XmString expected = XmStringCreateLtoR(
            const_cast<char*>(
                "The Experiment Macro has been modified.\nDo you want to save the changes?"),
            const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
        EXPECT_TRUE(XmStringCompare(shown, expected));
        XmStringFree(expected);
        // Reading XmNmessageString yields a copy, which the caller frees.
        XmStringFree(shown);
        XmAnyCallbackStruct cbs{};
        cbs.reason = yes ? XmCR_OK : XmCR_CANCEL;
        XtCallCallbacks(question, yes ? XmNokCallback : XmNcancelCallback, &cbs);
        ASSERT_TRUE(wait_viewable(wMacroEditorShell(), false));
        EXPECT_EQ(ct_test::read_file(dir_.file("quit.exp")), yes ? "CCD 0.5\n" : "CCD 0.1\n");
    }
}

}  // namespace
