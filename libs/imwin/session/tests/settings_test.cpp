// The settings store: files, process table, the session layer shared by all
// programs, and saving.

#include <fcntl.h>
#include <semaphore.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.hpp"

using ct_test::ArenaEnv;
using session_test::as_other_program;
using session_test::Session;

namespace {

// Checks where a setting's value comes from, who sees it and what is saved. A lookup draws on the
// environment, the user file and the site file, and the process table keeps values for later
// calls; in a session a shared copy carries them to other programs. The Settings tests run without
// a session, those on Session with one, using forked children as the other programs. Files have to
// be written before the first lookup of a key, because a session remembers even a miss.
std::string user_file() {
    return std::string(IWGetUserConfigDirectory()) + "/user.ctrc";
}

// A missing key becomes the text "(null)", since a std::string cannot be built from a null
// pointer; a key with an empty value stays distinct from it.
std::string value_of(const char* key) {
    const char* v = IWGetConfig(key);
    return v ? v : "(null)";
}

class Settings : public session_test::SettingsTest {};

TEST_F(Settings, FileLinesAndTypedValues) {
    ArenaEnv env("set");
    ASSERT_NE(IWGetUserConfigDirectory(), nullptr);
    // rfind with position 0 can only match at the start, so a result of 0 means the path begins
    // with this prefix.
    EXPECT_EQ(std::string(IWGetUserConfigDirectory()).rfind(env.home() + "/.celestor_", 0), 0u);
    // Keys ignore case and the first line wins, so Zoom is 2.5 and not 9. Blanks or tabs may
    // separate key and value, and blanks at the end of a line are dropped.
    ct_test::write_file(user_file(),
                        "Zoom   2.5  \n"
                        "ZOOM 9\n"
                        "LensMag\t\t60\n"
                        "BINNING 2\n"
                        "Flag1 True\nFlag2 yes\nFlag3 t\nFlag4 Y\nFlag5 1\n"
                        "Flag6 false\nFlag7 NO\nFlag8 f\nFlag9 n\nFlag10 0\nFlag11 maybe\n"
                        "Count 42\nRatio 0.25\nWords not a number\n");
    // The site file supplies only what the user file lacks: SiteKey is found here, while Zoom 1.0
    // loses to the user's 2.5.
    ct_test::write_file(env.base() + "/config/system.ctrc", "SiteKey from the site\nZoom 1.0\n");

    struct Case {
        const char* key;
        const char* value;
    };
    const Case text_cases[] = {
        {"Zoom", "2.5"},       {"zoom", "2.5"},  {"ZOOM", "2.5"},
        {"lensmag", "60"},     {"binning", "2"}, {"SiteKey", "from the site"},
        {"Missing", "(null)"},
    };
    for (const auto& c : text_cases) EXPECT_EQ(value_of(c.key), c.value) << c.key;

    const struct {
        const char* key;
        int result, out;
    } booleans[] = {{"Flag1", 1, 1}, {"Flag2", 1, 1},  {"Flag3", 1, 1},   {"Flag4", 1, 1},
                    {"Flag5", 1, 1}, {"Flag6", 1, 0},  {"Flag7", 1, 0},   {"Flag8", 1, 0},
                    {"Flag9", 1, 0}, {"Flag10", 1, 0}, {"Flag11", 0, -7}, {"Missing", 0, -7}};
    for (const auto& b : booleans) {
        // -7 is neither truth value, so it shows that a missing key or an unknown word such as
        // "maybe" leaves the output untouched.
        int out = -7;
        EXPECT_EQ(IWGetConfigBoolean(b.key, &out), b.result) << b.key;
        EXPECT_EQ(out, b.out) << b.key;
    }
    int out = -7;
    EXPECT_EQ(IWGetConfigBoolean2("Missing", &out, 1), 0);
    EXPECT_EQ(out, 1);
    out = -7;
    // The default of IWGetConfigBoolean2 is for a missing key only. Flag11 exists with the text
    // "maybe", so the output keeps its -7.
    EXPECT_EQ(IWGetConfigBoolean2("Flag11", &out, 1), 0);
    EXPECT_EQ(out, -7);

    int n = 0;
    EXPECT_EQ(IWGetConfigInt("Count", &n), 1);
    EXPECT_EQ(n, 42);
    n = 5;
    EXPECT_EQ(IWGetConfigInt("Words", &n), 0);
    EXPECT_EQ(n, 5);
    // The integer form differs from the boolean one: it stores the default also when the key
    // exists but its text is no number.
    EXPECT_EQ(IWGetConfigInt2("Words", &n, 17), 0);
    EXPECT_EQ(n, 17);
    float f = 0;
    EXPECT_EQ(IWGetConfigFloat("Ratio", &f), 1);
    EXPECT_FLOAT_EQ(f, 0.25f);
    EXPECT_EQ(IWGetConfigFloat2("Missing", &f, 1.5f), 0);
    EXPECT_FLOAT_EQ(f, 1.5f);
    double d = 0;
    EXPECT_EQ(IWGetConfigDouble2("Ratio", &d, 9), 1);
    EXPECT_DOUBLE_EQ(d, 0.25);

    // The second argument is the number of digits after the point, so 3.14159 is kept as the text
    // 3.14.
    IWSetConfigFloat("Pi", 2, 3.14159f);
    EXPECT_EQ(value_of("Pi"), "3.14");
    IWSetConfigInt("Count", -3);
    EXPECT_EQ(value_of("Count"), "-3");
    IWSetConfigBoolean("Flag11", 1);
    EXPECT_EQ(value_of("Flag11"), "True");
    char buf[64];
    // iwgetconfig_ copies the value into the caller's buffer and returns that buffer, or null for
    // a missing key.
    EXPECT_EQ(iwgetconfig_("Pi", buf), buf);
    EXPECT_STREQ(buf, "3.14");
    EXPECT_EQ(iwgetconfig_("Missing", buf), nullptr);

    // The environment comes before the files.
    env.dir().setenv("EnvKey", "from env");
    EXPECT_EQ(value_of("EnvKey"), "from env");
}

TEST_F(Settings, SiteFileDefaultsToTheBuiltInBase) {
    ArenaEnv env("site");
    env.dir().unsetenv("CT_BASE");
    testing::internal::CaptureStderr();
    // A key that is set nowhere sends the lookup as far as the site file, which brings out the
    // message with its path. The check therefore needs a machine with no such file under the
    // built-in base.
    EXPECT_EQ(IWGetConfig("NothingHere"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("Unable to find CT configuration file: /usr/local/Celestor/config/system.ctrc\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(value_of("CT_BASE"), "/usr/local/Celestor");
}

TEST_F(Settings, SavingRewritesChangedKeysAndKeepsABackup) {
    ArenaEnv env("save");
    ASSERT_NE(IWGetUserConfigDirectory(), nullptr);
    // Saving drops a changed key's old line and appends the new pair, so "Second 5" goes and
    // "Second 7" comes at the end. The empty value removes "OldKey 1". Here, unlike in lookups,
    // spelling and separator count: the OldKey line with a tab and the OLDKEY line both stay. The
    // blank line disappears.
    const std::string before = "OldKey 1\nKeep this\nOldKey\t2\n\nSecond 5\nOLDKEY 3\n";
    ct_test::write_file(user_file(), before);
    IWSetConfig("Second", "6");
    IWSetConfig("NewKey", "a b");
    IWSetConfig("OldKey", "");
    IWSetConfig("^Session", "never saved");
    // Setting a key again replaces its value but keeps its place, so Second is still written ahead
    // of NewKey.
    IWSetConfig("Second", "7");
    EXPECT_EQ(IWSaveUserConfig(), 0);
    EXPECT_EQ(ct_test::read_file(user_file()),
              "Keep this\nOldKey\t2\nOLDKEY 3\nSecond 7\nNewKey a b\n");
    EXPECT_EQ(ct_test::read_file(user_file() + ".bak"), before);
    EXPECT_EQ(_iwsaveuserconfig(), 0);  // the same pairs again
    EXPECT_EQ(ct_test::read_file(user_file()),
              "Keep this\nOldKey\t2\nOLDKEY 3\nSecond 7\nNewKey a b\n");
}

TEST_F(Settings, SavingWithoutASettingsDirectoryFails) {
    ArenaEnv env("nodir");
    ct_test::write_file(env.file("plain"), "");
    // A regular file in place of the home directory makes creation fail even for root, whom mere
    // permissions would not stop.
    env.dir().setenv("HOME", env.file("plain"));  // a file: no directory below it
    IWSetConfig("Key", "value");
    testing::internal::CaptureStdout();
    EXPECT_EQ(IWSaveUserConfig(), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not create user config directory\n");
}

// Threads of one program set and read keys of the process table at once
// (an upload worker writes session keys while the interface writes others).
TEST_F(Settings, ThreadsShareTheProcessTable) {
    ArenaEnv env("threads");
    ct_test::write_file(user_file(), "FromFile yes\n");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            const std::string key = "ThreadKey" + std::to_string(t);
            for (int i = 0; i < 3000; ++i) {
                IWSetConfigInt(key.c_str(), i);
                int back = -1;
                // Each thread has its own number key, so whatever the others do it must read back
                // exactly the i it has just set. Failures are counted in an atomic and checked
                // after the join.
                if (IWGetConfigInt(key.c_str(), &back) != 1 || back != i) ++wrong;
                if (value_of("FromFile") != "yes") ++wrong;
                IWSetConfig("Shared", "x");
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(IWSaveUserConfig(), 0);
    const std::string saved = ct_test::read_file(user_file());
    // The loops end at i = 2999, so that is the value each thread's key must have in the file.
    for (int t = 0; t < 4; ++t)
        EXPECT_NE(saved.find("ThreadKey" + std::to_string(t) + " 2999\n"), std::string::npos)
            << saved;
}

TEST_F(Session, KeyFoundNowhereStaysUnsetUntilSomeProgramSetsIt) {
    EXPECT_EQ(IWGetConfig("LateKey"), nullptr);
    ct_test::write_file(user_file(), "LateKey from file\n");
    // The first lookup recorded in the session that the key has no value, so the line written
    // since is not seen, not even by the program that attaches next.
    EXPECT_EQ(IWGetConfig("LateKey"), nullptr);
    EXPECT_EQ(as_other_program([] { return IWGetConfig("LateKey") == nullptr ? 0 : 1; }), 0);
    EXPECT_EQ(as_other_program([] { return IWSetConfig("LateKey", "set by B") == 1 ? 0 : 1; }), 0);
    EXPECT_EQ(value_of("LateKey"), "set by B");
    EXPECT_EQ(as_other_program([] {
                  IWSetConfig("^SESSION_ONLY", "x");
                  return IWSaveUserConfig();
              }),
              0);
    // A key that begins with ^ reaches other programs through the session but is left out of the
    // saved file.
    EXPECT_EQ(value_of("^SESSION_ONLY"), "x");
    EXPECT_EQ(ct_test::read_file(user_file()).find("SESSION_ONLY"), std::string::npos);
}

// A value that other programs cannot see is not reported as set: neither
// while the settings guard is held elsewhere nor when the arena has no room.
TEST_F(Session, SettingThatOtherProgramsCannotSeeAnswersMinusOne) {
    ASSERT_EQ(IWSetConfig("Shared", "old"), 1);
    sem_t* guard = sem_open(("/IWConfigSem_" + env_.user()).c_str(), 0);
    ASSERT_NE(guard, SEM_FAILED);
    // A POSIX semaphore has no owner, so holding it in this same process blocks IWSetConfig just
    // as another program would.
    ASSERT_EQ(sem_wait(guard), 0);
    testing::internal::CaptureStderr();
    const int held = IWSetConfig("Shared", "while held");
    const std::string err = testing::internal::GetCapturedStderr();
    // The guard is given back before the checks, as a failing ASSERT would leave the test with it
    // still held.
    sem_post(guard);
    sem_close(guard);
    EXPECT_EQ(held, -1);
    EXPECT_NE(err.find("Config Protection Semaphore could not be acquired"), std::string::npos)
        << err;
    // The session's copy, which other programs read, is the old one.
    auto* shared = static_cast<const char*>(IWRtNamedSHMAdd("Shared"));
    ASSERT_NE(shared, nullptr);
    EXPECT_STREQ(shared, "old");

    // Twice the size of the whole arena cannot fit, however empty the arena is.
    const std::string huge(ArenaEnv::kSessionHeap * 2, 'x');
    testing::internal::CaptureStdout();
    EXPECT_EQ(IWSetConfig("Shared", huge.c_str()), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(value_of("Shared"), huge);  // this process keeps it
    // The old shared value is gone too, so other programs do not go on reading "small" leftovers
    // of a value that this process has replaced.
    EXPECT_EQ(IWRtNamedSHMAdd("Shared"), nullptr);
    EXPECT_EQ(IWSetConfig("Shared", "small again"), 1);
}

TEST_F(Session, LookupsNeverMissAKeyThatIsBeingSetAgainAndAgain) {
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    std::fflush(nullptr);
    pid_t reader = fork();
    if (reader == 0) {
        IWDetach();
        if (IWAttach() != 1) _exit(100);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(101);
        int misses = 0;
        long lookups = 0;
        // A read from the empty pipe now returns at once, so the loop keeps looking up Busy until
        // the writer sends its byte.
        fcntl(done[0], F_SETFL, O_NONBLOCK);
        while (read(done[0], &c, 1) != 1) {
            if (!IWGetConfig("Busy")) ++misses;
            ++lookups;
        }
        // An exit status has eight bits, and 256 misses would come out as 0. The cap of 99 also
        // keeps misses apart from the setup failures 100 and 101.
        _exit(misses > 99 ? 99 : misses);
    }
    ASSERT_GT(reader, 0);
    // Busy must have a value before the reader is let go, or its first lookups would count as
    // misses.
    IWSetConfig("Busy", "0");
    ASSERT_EQ(write(go[1], "g", 1), 1);
    for (int i = 1; i <= 10000; ++i) IWSetConfigInt("Busy", i);
    ASSERT_EQ(write(done[1], "d", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "lookups that found no value";
    EXPECT_EQ(value_of("Busy"), "10000");
}

}  // namespace
