// The experiment macro editor in a running Scanora3D: the experiment
// dialog's Edit tool opens it on the current macro, its command list and
// usage texts, Save As and Quit, and the dialog reloading what the editor
// saved. The editor's own windows carry no names, so the test finds them by
// their place in the window tree, reads their text as the primary selection
// (as a user's copy would) and hears the bell through the X keyboard
// extension's bell events.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include "formkit/dialog_hook.h"
#include "program_fixture.hpp"

// After the test headers: Xlib's macros clash with theirs.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace program_test;

struct Box {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // on the root window
};

class MacroEditorProgram : public ProgramTest {
  protected:
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        ProgramTest::TearDown();
    }

    Display* display() {
        if (!display_) display_ = XOpenDisplay(xvfb_.display().c_str());
        return display_;
    }

    void start_program(Program& p) {
        sink_ = env_.file("editor.dialogs");
        start(p, {"-d"}, "editor", {{"WM_NAME_WINDOWS", "1"}, {"WM_DIALOG_SINK", sink_}});
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
            << p.output();
    }

    void click_at(int x, int y) {
        xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        xdotool({"click", "1"});
    }

    // A double click at root (x, y), its four events handed to the server
    // at once, so that the program sees their stamps close together however
    // slowly this process runs.
    void double_click_at(int x, int y) {
        xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        Display* d = display();
        for (int i = 0; i < 2; i++) {
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
        }
        XSync(d, False);
    }

    std::string name_of(const std::string& id) {
        std::string name = xdotool({"getwindowname", id});
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        return name;
    }

    // The viewable windows under `top`, depth first, with their places.
    std::vector<Box> tree(Window top) {
        std::vector<Box> out;
        if (!display()) return out;
        std::function<void(Window)> walk = [&](Window w) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display(), w, &root, &parent, &children, &count)) return;
            for (unsigned i = 0; i < count; i++) {
                XWindowAttributes a;
                if (!XGetWindowAttributes(display(), children[i], &a) || a.map_state != IsViewable)
                    continue;
                Box b;
                b.id = children[i];
                Window child = 0;
                XTranslateCoordinates(display(), children[i], a.root, 0, 0, &b.x, &b.y, &child);
                b.width = a.width;
                b.height = a.height;
                out.push_back(b);
                walk(children[i]);
            }
            if (children) XFree(children);
        };
        walk(top);
        return out;
    }

    // The primary selection's text, "" when no one owns it.
    std::string primary() {
        Display* d = display();
        if (!d) return "";
        const Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom property = XInternAtom(d, "EDITOR_TEXT", False);
        std::string text;
        if (XGetSelectionOwner(d, XA_PRIMARY) != None) {
            XConvertSelection(d, XA_PRIMARY, XA_STRING, property, own, CurrentTime);
            XFlush(d);
            XEvent event;
            const bool answered = ct_test::wait_until(
                [&] { return XCheckTypedWindowEvent(d, own, SelectionNotify, &event) == True; },
                5s);
            if (answered && event.xselection.property != None) {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, left = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(d, own, property, 0, 1 << 20, True, AnyPropertyType, &type,
                                       &format, &count, &left, &data) == Success &&
                    data) {
                    text.assign(reinterpret_cast<char*>(data), count);
                    XFree(data);
                }
            }
        }
        XDestroyWindow(d, own);
        return text;
    }

    // The main window's File > "Experiment..." (Ctrl+E): the experiment
    // dialog's window id.
    std::string open_experiment_dialog() {
        const std::string main = window("^K3DMain$");
        if (main.empty()) return "";
        const std::string dialog = ProgramTest::open_experiment_dialog(main);
        // From here on the keys go where the pointer is, as before.
        XSetInputFocus(display(), PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(display(), False);
        return dialog;
    }

    // The experiment dialog's Edit tool; false when no editor showed.
    bool press_edit() {
        const std::string edit = window("^Edit$");
        if (edit.empty()) return false;
        xdotool({"mousemove", "--window", edit, "10", "10"});
        xdotool({"click", "1"});
        editor_ = window("^K3DMacroEditor$");
        if (editor_.empty()) return false;
        return ct_test::wait_until([&] { return find_editor_parts(); }, 30s);
    }

    // The editor's message area, editing text and command list, found by
    // their places: the editing text and the message area (5 rows, above
    // it) at the left edge, the list at the right.
    bool find_editor_parts() {
        const std::vector<Box> boxes = tree(Window(std::stoul(editor_)));
        if (boxes.empty()) return false;
        const Box& top = boxes.front();
        message_ = text_ = list_ = Box();
        for (const Box& b : boxes) {
            if (b.x == top.x && b.width > top.width / 2 && b.height > 50 && b.height < 150 &&
                !message_.id)
                message_ = b;
            if (b.x == top.x && b.height > 150 && b.height < top.height - 100 && !text_.id)
                text_ = b;
            if (b.x > top.x + top.width / 2 && b.height > 150 && b.width > 50 && !list_.id)
                list_ = b;
        }
        return message_.id && text_.id && list_.id && message_.y < text_.y;
    }

    // Whether the primary selection belongs to a window inside `b`.
    bool selection_in(const Box& b) {
        if (!display()) return false;
        const Window owner = XGetSelectionOwner(display(), XA_PRIMARY);
        if (owner == None) return false;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display(), owner, DefaultRootWindow(display()), 0, 0, &x, &y,
                                   &child))
            return false;
        return x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height;
    }

    // The whole text of an editor text area: selected (Ctrl+/) and read as
    // the primary selection. An empty text selects nothing: "".
    std::string read_text(const Box& b) {
        click_at(b.x + 20, b.y + 10);
        xdotool({"key", "--clearmodifiers", "ctrl+slash"});
        std::string text;
        ct_test::wait_until(
            [&] {
                if (!selection_in(b)) return false;
                text = primary();
                return true;
            },
            5s);
        return text;
    }

    std::string message() { return read_text(message_); }

    // Types a path into the editor's Save As chooser and presses OK.
    bool save_as(const std::string& path) {
        click_at(text_.x + 20, text_.y + 10);
        xdotool({"key", "--clearmodifiers", "ctrl+a"});
        if (window("^SaveMacro_popup$").empty()) return false;
        // The selection field has the focus; its text is replaced whole.
        xdotool({"key", "--clearmodifiers", "ctrl+slash"});
        xdotool({"type", "--delay", "30", path});
        xdotool({"key", "--clearmodifiers", "Return"});
        return ct_test::wait_until([&] { return window("^SaveMacro_popup$", 1s).empty(); }, 30s);
    }

    // Bells rung on the display from now on are counted (bells_rung).
    bool watch_bells() {
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!display() ||
            !XkbQueryExtension(display(), &opcode, &xkb_event_, &error, &major, &minor))
            return false;
        return XkbSelectEvents(display(), XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    }
    int bells_rung() {
        if (xkb_event_ < 0) return bells_;
        XSync(display(), False);
        XEvent event;
        while (XCheckTypedEvent(display(), xkb_event_, &event))
            if (reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbBellNotify) bells_++;
        return bells_;
    }

    std::string dialog_texts() const {
        std::string out;
        for (const auto& [kind, text] : formkit::read_dialog_records(sink_))
            out += kind + ": " + text + "\n";
        return out;
    }

    std::string sink_, editor_;
    Box message_, text_, list_;
    Display* display_ = nullptr;
    int xkb_event_ = -1, bells_ = 0;
};

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The command list the editor should show: the visible keywords the
// program registered (its debug output names each, hidden ones with "^")
// and the control words, without the words left out, in byte order.
std::vector<std::string> expected_commands(const std::string& output) {
    std::vector<std::string> names;
    const std::string tag = "Registering keyword: ";
    for (size_t at = output.find(tag); at != std::string::npos; at = output.find(tag, at + 1)) {
        const size_t from = at + tag.size();
        const std::string name = output.substr(from, output.find(' ', from) - from);
        if (name[0] != '^') names.push_back(name);
    }
    for (const char* word :
         {"DO", "ENDDO", "WAIT", "UWAIT", "STOP", "TLAPSE", "PAUSE", "IF", "ENDIF"})
        names.emplace_back(word);
    std::vector<std::string> out;
    for (std::string& name : names) {
        std::string upper = name;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        static const std::vector<std::string> left_out = {
            "BITTEST", "CCDSHUT", "EM",     "EX",  "EXEM", "IPPOS", "ND",
            "NP",      "PC",      "PCEXIT", "ROT", "STOP", "SHADE", "UPDATEMAC"};
        if (std::find(left_out.begin(), left_out.end(), upper) != left_out.end()) continue;
        out.push_back(name.substr(0, 49));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The usage text of `name` in the command-help file, "" without one.
std::string usage_in(const std::string& help, const std::string& name, bool* found) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : help + "\\") {
        if (c != '\\') {
            field += c;
            continue;
        }
        if (!field.empty()) fields.push_back(field);
        field.clear();
    }
    for (size_t i = 0; i + 1 < fields.size(); i += 2)
        if (fields[i] == name) {
            *found = true;
            std::string usage = fields[i + 1];
            while (!usage.empty() && usage.back() == '\n') usage.pop_back();
            return usage;
        }
    *found = false;
    return "";
}

// Edit with no current macro: an empty editor whose command list, read
// back entry by entry (Return inserts the entry at the cursor, a newline is
// typed after it), holds the registered visible keywords and the control
// words in byte order; a selection shows the usage from the shipped file.
TEST_F(MacroEditorProgram, CommandListInByteOrderWithUsageFromTheHelpFile) {
    start_controller();
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_program(p));
    ASSERT_FALSE(open_experiment_dialog().empty()) << p.output();
    ASSERT_TRUE(press_edit()) << p.output();
    EXPECT_EQ(message(), "Use File->Open to choose a file.");
    ASSERT_EQ(read_text(text_), "");

    const std::vector<std::string> expected = expected_commands(p.output());
    ASSERT_GT(expected.size(), 20u) << p.output();
    for (const char* word : {"DO", "ENDDO", "IF", "ENDIF", "PAUSE", "TLAPSE", "UWAIT", "WAIT"})
        EXPECT_NE(std::find(expected.begin(), expected.end(), word), expected.end()) << word;

    // Each entry: Return inserts it, Shift+Tab goes to the editing text, a
    // newline, Ctrl+Tab back to the list and Down to the next entry. Two
    // rounds past the end insert the last entry again.
    click_at(list_.x + 20, list_.y + 8);
    const size_t rounds = expected.size() + 2;
    for (size_t done = 0; done < rounds;) {
        std::vector<std::string> keys = {"key", "--clearmodifiers", "--delay", "15"};
        for (size_t n = 0; n < 40 && done < rounds; n++, done++)
            for (const char* k : {"Return", "shift+Tab", "Return", "ctrl+Tab", "Down"})
                keys.push_back(k);
        xdotool(keys);
    }
    std::vector<std::string> listed;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            listed = lines_of(read_text(text_));
            return listed.size() >= rounds;
        },
        60s))
        << listed.size();
    std::vector<std::string> want = expected;
    want.push_back(expected.back());
    want.push_back(expected.back());
    EXPECT_EQ(listed, want);
    for (const char* word : {"STOP", "UPDATEMAC"})
        EXPECT_EQ(std::find(listed.begin(), listed.end(), word), listed.end()) << word;
    const std::string output = p.output();
    for (size_t at = output.find("Registering keyword: ^"); at != std::string::npos;
         at = output.find("Registering keyword: ^", at + 1)) {
        const size_t from = at + 22;
        const std::string hidden = output.substr(from, output.find(' ', from) - from);
        EXPECT_EQ(std::find(listed.begin(), listed.end(), hidden), listed.end()) << hidden;
    }

    // A selection from the keyboard shows the usage of the shipped help
    // file, or that it has none.
    const std::string help = ct_test::read_file(env_.base() + "/help/K3DMacroDescriptions");
    for (const char* name : {"SCANZWT", "ENDDO"}) {
        SCOPED_TRACE(name);
        const auto at = std::find(expected.begin(), expected.end(), name);
        ASSERT_NE(at, expected.end());
        click_at(list_.x + 20, list_.y + 8);
        std::vector<std::string> keys = {"key", "--clearmodifiers", "--delay", "15", "ctrl+Home"};
        for (auto i = expected.begin(); i != at; ++i) keys.push_back("Down");
        keys.push_back("space");
        xdotool(keys);
        bool found = false;
        const std::string usage = usage_in(help, name, &found);
        const std::string shown = found ? "Usage: " + std::string(name) + " " + usage
                                        : "No Usage Info For: " + std::string(name);
        EXPECT_TRUE(ct_test::wait_until([&] { return message() == shown; }, 30s))
            << message() << " / " << shown;
        EXPECT_EQ(found, std::string(name) == "SCANZWT");
    }
    EXPECT_EQ(dialog_texts().find("Can't read file"), std::string::npos) << dialog_texts();

    // A double click on the first entry inserts it into the editing text.
    auto count = [](const std::string& text, const std::string& word) {
        int n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            n++;
        return n;
    };
    const int before = count(read_text(text_), expected.front());
    click_at(list_.x + 20, list_.y + 8);
    xdotool({"key", "--clearmodifiers", "ctrl+Home"});
    // Apart from the focusing click, so that the two do not pair up: presses
    // pair within the multi-click time (Xt's 200 ms, 350 ms once the stage
    // view has set it), which the server's clock must have passed since.
    const unsigned long focused = server_time();
    ASSERT_NE(focused, 0u);
    EXPECT_TRUE(ct_test::wait_until([&] { return server_time() - focused > 350; }, 10s));
    double_click_at(list_.x + 20, list_.y + 8);
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return count(read_text(text_), expected.front()) == before + 1; }, 30s))
        << expected.front() << ": " << read_text(text_);
}

// A designed macro from the dialog opened with Edit shows only its lines
// before the design block; Save As refuses a name with a space, keeps a
// name holding ".exp" and adds ".exp" to another; each save makes the file
// the dialog's macro, which it reloads as a custom one.
TEST_F(MacroEditorProgram, EditShowsTheMacroBeforeItsDesignAndSaveAsReloadsTheDialog) {
    const std::string home = env_.home();
    ASSERT_EQ(home.find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._/"),
              std::string::npos)
        << home;
    start_controller();
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_program(p));
    const std::string dialog = open_experiment_dialog();
    ASSERT_FALSE(dialog.empty()) << p.output();

    // The dialog saves its design as designed.exp in the macro folder.
    const std::string name = window("^field:Experiment name$");
    ASSERT_FALSE(name.empty());
    xdotool({"mousemove", "--window", name, "5", "5"});
    xdotool({"click", "1"});
    xdotool({"key", "--clearmodifiers", "End"});
    xdotool({"key", "--clearmodifiers", "--repeat", "20", "BackSpace"});
    xdotool({"type", "--delay", "30", "designed"});
    xdotool({"key", "--clearmodifiers", "Return"});
    xdotool({"key", "--clearmodifiers", "ctrl+s"});
    const std::string designed = home + "/designed.exp";
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(designed).find("\n#KEY ") != std::string::npos; }, 30s))
        << dialog_texts();
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return name_of(dialog) == "Design/Run Experiment: designed.exp"; }, 30s))
        << name_of(dialog);
    const std::string full = ct_test::read_file(designed);
    const std::string shown = full.substr(0, full.find("#KEY "));

    ASSERT_TRUE(press_edit()) << p.output();
    EXPECT_EQ(read_text(text_), shown);
    EXPECT_EQ(message(), "Loaded file " + designed + ".");

    // A name with a space is refused with the bell; nothing is written.
    ASSERT_TRUE(watch_bells());
    ASSERT_EQ(bells_rung(), 0);
    ASSERT_TRUE(save_as(home + "/my run"));
    EXPECT_TRUE(ct_test::wait_until([&] { return bells_rung() == 1; }, 30s)) << bells_rung();
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return message() == "The file name must not contain spaces.\nPlease try again."; },
        30s))
        << message();
    struct stat st {};
    EXPECT_NE(stat((home + "/my run").c_str(), &st), 0);
    EXPECT_NE(stat((home + "/my run.exp").c_str(), &st), 0);
    EXPECT_EQ(name_of(dialog), "Design/Run Experiment: designed.exp");

    // A name holding ".exp" keeps it, another gets ".exp"; each save is
    // the text without the design lines.
    const std::string with_newline = shown.empty() || shown.back() == '\n' ? shown : shown + "\n";
    for (const auto& [typed, file] :
         {std::pair<std::string, std::string>{"run.exp.old", "run.exp.old"},
          {"run1", "run1.exp"}}) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(save_as(home + "/" + typed));
        const std::string path = home + "/" + file;
        EXPECT_TRUE(
            ct_test::wait_until([&] { return message() == "Saved file " + path + "."; }, 30s))
            << message();
        EXPECT_EQ(ct_test::read_file(path), with_newline);
        // The save sent UPDATEMAC: the dialog took the file as its macro.
        EXPECT_TRUE(ct_test::wait_until(
            [&] { return name_of(dialog) == "Design/Run Experiment: " + file; }, 30s))
            << name_of(dialog);
    }
    EXPECT_NE(stat((home + "/run1").c_str(), &st), 0);
    EXPECT_NE(stat((home + "/run.exp.old.exp").c_str(), &st), 0);
    EXPECT_EQ(ct_test::read_file(designed), full);

    // Without its design lines the reloaded macro is a custom one.
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return dialog_texts().find(
                       "WARNING: Experiment Macro has no Experiment Designer\ninformation.") !=
                   std::string::npos;
        },
        30s))
        << dialog_texts();

    // Quit without changes closes the editor at once, without a question.
    click_at(text_.x + 20, text_.y + 10);
    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    EXPECT_TRUE(ct_test::wait_until([&] { return window("^K3DMacroEditor$", 1s).empty(); }, 30s));
    EXPECT_TRUE(window("^Save Changes\\?$", 1s).empty());

    // Edit opens the current macro, now run1.exp. Quit after a change asks
    // first; Yes (the default button) saves and closes.
    ASSERT_TRUE(press_edit()) << p.output();
    const std::string run1 = home + "/run1.exp";
    EXPECT_EQ(read_text(text_), with_newline);
    click_at(text_.x + 20, text_.y + 10);
    xdotool({"key", "--clearmodifiers", "ctrl+Home"});
    xdotool({"type", "--delay", "30", "# edited"});
    xdotool({"key", "--clearmodifiers", "Return"});
    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    const std::string question = window("^Save Changes\\?$");
    ASSERT_FALSE(question.empty());
    EXPECT_EQ(ct_test::read_file(run1), with_newline);
    xdotool({"mousemove", "--window", question, "10", "10"});
    xdotool({"key", "--clearmodifiers", "Return"});
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(run1) == "# edited\n" + with_newline; }, 30s))
        << ct_test::read_file(run1);
    EXPECT_TRUE(ct_test::wait_until([&] { return window("^K3DMacroEditor$", 1s).empty(); }, 30s));
    EXPECT_TRUE(window("^Save Changes\\?$", 1s).empty());
}

}  // namespace
