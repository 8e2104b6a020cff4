// The command runner (argument vectors, captured lines) and the application
// object without a session.

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ct_test/arena_env.hpp"
#include "ct_test/work_dir.hpp"
#include "desktop_common/celestor_app.hpp"
#include "desktop_common/command.hpp"
#include "formkit/dialog_hook.h"

namespace {

// Wraps a script for the cases that need shell syntax; Command itself starts sh like any other
// program.
std::vector<std::string> sh(const std::string& script) {
    return {"sh", "-c", script};
}

std::vector<std::string> lines_of(const Command& command) {
    std::vector<std::string> out;
    for (long i = 0; i < command.lineCount(); ++i) out.push_back(command.line(i));
    return out;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// The table covers a last line without newline, a carriage return that stays because one ending
// character is removed, standard error joining the same lines, and empty lines being kept.
TEST(Command, CapturedOutputBecomesLines) {
    struct Case {
        const char* script;
        std::vector<std::string> lines;
    };
    // Longer than two read buffers: pieces of 2047, 2047 and 906 characters are expected.
    const std::string long_line(5000, 'x');
    const std::vector<Case> cases = {
        {"true", {}},
        {"printf 'one\\ntwo'", {"one", "two"}},
        {"printf 'a\\r\\n'", {"a\r"}},
        {"printf 'out\\n'; printf 'err\\n' >&2", {"out", "err"}},
        {"printf '\\n\\nz\\n'", {"", "", "z"}},
        {"head -c 5000 /dev/zero | tr '\\0' x",
         {long_line.substr(0, 2047), long_line.substr(2047, 2047), long_line.substr(4094)}},
    };
    for (const Case& c : cases) {
        Command command;
        ASSERT_TRUE(command.run(sh(c.script), true)) << c.script;
        EXPECT_EQ(lines_of(command), c.lines) << c.script;
        EXPECT_EQ(command.lineCount(), long(c.lines.size())) << c.script;
    }
}

// The lines of the second run serve as the mark: each later run either captures nothing or fails,
// and must leave them as they are.
TEST(Command, LinesReplacedOnlyBySuccessfulCapturedRun) {
    Command command;
    ASSERT_TRUE(command.run(sh("echo first"), true));
    ASSERT_TRUE(command.run(sh("echo second; echo more"), true));
    EXPECT_EQ(lines_of(command), (std::vector<std::string>{"second", "more"}));

    EXPECT_TRUE(command.run(sh("echo uncaptured >/dev/null"), false));
    EXPECT_FALSE(command.captured());
    EXPECT_EQ(lines_of(command), (std::vector<std::string>{"second", "more"}));

    // The script does print a line, but status 3 keeps it from being taken over.
    EXPECT_FALSE(command.run(sh("echo failing; exit 3"), true));
    EXPECT_EQ(lines_of(command), (std::vector<std::string>{"second", "more"}));

    // The exec fails in the child, which reaches the caller as an ordinary nonzero exit status.
    EXPECT_FALSE(command.run({"/nonexistent/program"}, true));
    EXPECT_EQ(lines_of(command), (std::vector<std::string>{"second", "more"}));
    // Refused before any process is started, as there is no program name.
    EXPECT_FALSE(command.run({}, true));
}

// TMPDIR points to a directory of the test's own, so the shell's * can match nothing but the
// capture file. The listing must be empty after a successful and after a failing run.
TEST(Command, CaptureFileIsPrivateAndNeverOutlivesTheCall) {
    ct_test::WorkDir dir("cmd", false, false);
    const std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    dir.setenv("TMPDIR", tmp);
    Command command;
    // The program sees its own output file: report its mode.
    ASSERT_TRUE(command.run(sh("stat -c %a \"$TMPDIR\"/*"), true));
    EXPECT_EQ(lines_of(command), (std::vector<std::string>{"600"}));
    EXPECT_TRUE(entries(tmp).empty());
    EXPECT_FALSE(command.run(sh("exit 1"), true));
    EXPECT_TRUE(entries(tmp).empty());
}

TEST(Command, ArgumentsReachTheProgramAsOneWordEach) {
    ct_test::WorkDir dir("cmd", false, false);
    Command command;
    // A shell would run the touch and redirect into a file; passed as one plain argument, the text
    // comes back unchanged and the directory stays empty.
    const std::string hostile = "$(touch " + dir.file("pwned") + ") >& " + dir.file("out");
    // printf repeats its format for each further argument, so two arguments give two lines, and
    // the blank in the second does not split it.
    ASSERT_TRUE(command.run({"printf", "%s\\n", hostile, "two words"}, true));
    EXPECT_EQ(lines_of(command), (std::vector<std::string>{hostile, "two words"}));
    EXPECT_TRUE(entries(dir.path()).empty());
    // The display text is joined without quoting, so it is for reading and cannot be split back
    // into the arguments.
    EXPECT_EQ(Command::display({"lpstat", "-p", "lab"}), "lpstat -p lab");
}

// Without a session attach() has to return false and raise one error dialog, whose text is read
// back from the hook's file.
TEST(CelestorApp, AttachWithoutSessionShowsTheError) {
    ct_test::ArenaEnv env("cel");
    const std::string sink = env.file("dialogs");
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    CelestorApp app;
    EXPECT_FALSE(app.attach());
    WMSetDialogHook(nullptr);
    EXPECT_EQ(formkit::read_dialog_texts(sink, "ERROR"),
              (std::vector<std::string>{"Celestor must be running to complete this operation"}));
}

}  // namespace
