// Scanora3D as a whole against a real controller: start-up with the
// "Initialize?" question, the INIT handshake and the state poll, the start-up
// macro, the single instance, and every way out of the program.

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "imwin/imfile.h"
#include "imwin/window.h"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Bytes the controller has not read on its connections (port `port`).
long unread_bytes(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    long total = 0;
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues;
        in >> slot >> local >> remote >> state >> queues;
        const unsigned local_port = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
        // An established connection (state 01) on the controller's side.
        if (int(local_port) != port || state != "01") continue;
        total += std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return total;
}

bool alive(pid_t pid) {
    return kill(pid, 0) == 0;
}

// A sleeping process in a process group of its own (not one of the
// program's forks).
pid_t foreign_sleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

class Program3D : public ProgramTest {
  protected:
    // Starts the program and answers the controller's first question.
    void start_linked(Program& p, const std::vector<std::string>& args, const std::string& tag) {
        start(p, args, tag);
        ASSERT_TRUE(press_return_on(kQuestion)) << p.output();
        // The controller logs the word of INIT,XYZ only.
        ASSERT_TRUE(controller_logged({"Client command: INIT", "Client command: INIT",
                                       "Client command: SYNC,1", "Client command: VERSION"}))
            << controller_.console() << "\n----\n"
            << p.output();
    }
    // Waits for `n` further state polls. The controller does not log "?";
    // the program reports each send at debug level ("?;\\" is 3 bytes).
    static bool polls(const Program& p, int n) {
        const char* reply = "Wrote 3 bytes. Waiting for confirmation...";
        const int before = count_of(p.output(), reply);
        return ct_test::wait_until([&] { return count_of(p.output(), reply) >= before + n; }, 30s);
    }
    static constexpr const char* kQuestion = "question_popup";
};

TEST_F(Program3D, StartsLinksRunsTheMacroAndQuitsCleanly) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "MESSAGE hello\n# a comment\nGETXYZ\nACTSHUT 17\n");
    // Auxiliary programs: one that lists itself in the PID file (the
    // program's own fork), one named relative to the base directory that
    // ends at once, and one that cannot be run.
    const std::string lister = env_.file("lister");
    ct_test::write_file(lister, "#!/bin/sh\necho $$ >> " + pid_file_ + "\nexec sleep 60\n");
    chmod(lister.c_str(), 0755);
    const std::string quitter = env_.base() + "/quitter";
    ct_test::write_file(quitter, "#!/bin/sh\necho $$ > " + env_.file("quitter.pid") + "\n");
    chmod(quitter.c_str(), 0755);
    const std::string idle = env_.file("idle");
    ct_test::write_file(idle, "#!/bin/sh\n");
    ct_test::write_file(env_.base() + "/config/K3D_AUX_PROGRAMS",
                        "# started with the program\n" + lister + "\n/quitter\n" + idle + "\n");

    Program& p = program();
    start_linked(p, {"-d"}, "main");
    ASSERT_TRUE(polls(p, 3)) << p.output();

    // Start-up turns lost-motion compensation on; then the start-up macro
    // ran: its message, the position read and the mask.
    EXPECT_TRUE(controller_logged(
        {"Client command: LMC,7\n", "Client command: C\n", "Client command: SH,17\n"}))
        << controller_.console();
    EXPECT_TRUE(ct_test::wait_until([&] {
        return p.printed("Updating Status Message: \"hello\"");
    })) << p.output();
    const char* version = IWGetConfig("CT_RECENT_IC_VERSION");
    ASSERT_NE(version, nullptr);
    EXPECT_STRNE(version, "");
    EXPECT_NE(controller_.console().find(version), std::string::npos) << version;
    // The program registers once its windows are up, after the start-up macro.
    std::string registry;
    EXPECT_TRUE(ct_test::wait_until([&] {
        registry = ct_test::read_file("/tmp/.Celestor_PIDS_" + env_.user());
        return registry.find("Scanora3D^") != std::string::npos &&
               registry.find("^" + std::to_string(p.pid)) != std::string::npos;
    })) << registry;
    auto* running = static_cast<int32_t*>(IWRtNamedSHMAdd("K3D_RUNNING_PID"));
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(*running, p.pid);

    EXPECT_TRUE(p.printed("Scanora3D: running auxiliary program...\n  " + quitter + "\n"));
    EXPECT_TRUE(p.printed("Scanora3D: Can't execute " + idle + "\n")) << p.output();
    // The child that ended is reaped (no zombie left) and the program goes on.
    pid_t ended = 0;
    ASSERT_TRUE(ct_test::wait_until([&] {
        ended = std::atoi(ct_test::read_file(env_.file("quitter.pid")).c_str());
        return ended > 0;
    }));
    EXPECT_TRUE(ct_test::wait_until([&] {
        return access(("/proc/" + std::to_string(ended)).c_str(), F_OK) != 0;
    })) << "child not reaped";
    EXPECT_TRUE(polls(p, 2));

    // The PID file: the auxiliary program, then a stranger.
    pid_t listed = 0;
    ASSERT_TRUE(ct_test::wait_until([&] {
        listed = std::atoi(ct_test::read_file(pid_file_).c_str());
        return listed > 0;
    })) << p.output();
    const pid_t stranger = foreign_sleeper();
    strays_.push_back(stranger);
    std::ofstream(pid_file_, std::ios::app) << stranger << "\n";

    // A window of the data-collection range that shutdown must delete.
    ASSERT_EQ(IMOpen(1, "23", "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 16, 16, 1, 1, 1, 1, 2, 6), 0);
    IMClose(1);
    ASSERT_EQ(IWIsWinExist(23), 1);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
    EXPECT_TRUE(controller_logged({"Client command: DISC"})) << controller_.console();
    EXPECT_EQ(IWRtNamedSHMAdd("K3D_RUNNING_PID"), nullptr);
    for (int window = 21; window <= 70; ++window) EXPECT_EQ(IWIsWinExist(window), 0) << window;
    EXPECT_TRUE(ct_test::wait_until([&] { return !alive(listed); })) << "fork not quit";
    EXPECT_TRUE(alive(stranger));
    EXPECT_NE(access(pid_file_.c_str(), F_OK), 0);

    const std::string archived = std::string(IWGetUserConfigDirectory()) + "/mc770_lv.ini";
    const std::string original = ct_test::read_file(controller_.ini_path());
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(ct_test::read_file(archived), original);
}

// The terminating signals end with 255 through the shutdown; every one but
// SIGINT says so. A link planted as the PID file is left alone.
class TerminatingSignal : public Program3D, public ::testing::WithParamInterface<int> {};

TEST_P(TerminatingSignal, EndsWith255AndRefusesAPlantedPidFileLink) {
    const int signal_number = GetParam();
    start_controller();
    const std::string target = env_.file("target");
    ct_test::write_file(target, "1\n");
    ASSERT_EQ(symlink(target.c_str(), pid_file_.c_str()), 0);

    Program& p = program();
    start_linked(p, {"-nodef", "-d"}, "main");
    // The handlers go in after the start-up's own poll: count the polls of
    // the main loop.
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }, 30s))
        << p.output();
    ASSERT_TRUE(polls(p, 2)) << p.output();
    ASSERT_EQ(kill(p.pid, signal_number), 0);
    EXPECT_EQ(p.wait_exit(), 255) << p.output();
    const std::string line =
        "Scanora3D shutting down due to signal " + std::to_string(signal_number) + "!\n";
    EXPECT_EQ(p.printed(line), signal_number != SIGINT) << p.output();
    EXPECT_NE(
        session_log().find("***** Scanora3D: Received SIGNAL " + std::to_string(signal_number)),
        std::string::npos);
    EXPECT_TRUE(p.printed("Could not open Scanora3D PID file\n")) << p.output();
    EXPECT_EQ(ct_test::read_file(target), "1\n");
    struct stat st {};
    EXPECT_EQ(lstat(pid_file_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminatingSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

TEST_F(Program3D, AKilledControllerEndsTheProgram) {
    start_controller();
    Program& p = program();
    start_linked(p, {"-nodef", "-d"}, "main");
    ASSERT_TRUE(polls(p, 2)) << p.output();
    // Killed while the program waits for a reply: stopped first, so that
    // the next poll is sent and waits, then killed.
    ASSERT_EQ(kill(controller_.pid(), SIGSTOP), 0);
    ASSERT_TRUE(ct_test::wait_until([&] { return unread_bytes(controller_.port()) > 0; }));
    ASSERT_EQ(kill(controller_.pid(), SIGKILL), 0);
    // The fatal end shows its dialog first.
    press_return_on("error_popup");
    EXPECT_EQ(p.wait_exit(), 255) << p.output();
    EXPECT_NE(session_log().find("Error receiving response from the Instrument Controller!"),
              std::string::npos)
        << session_log();
}

TEST_F(Program3D, ASecondInstanceIsRefusedUnlessDebugging) {
    // Each linked instance has a controller of its own: the debugging one
    // reads the system description written for the second controller.
    start_controller();
    ct_test::ControllerLauncher other{env_.file("mc770b")};
    ASSERT_TRUE(other.start(controller_options())) << other.error();
    Program& first = program();
    start(first, {"-nodef", "-d"}, "first");
    ASSERT_TRUE(press_return_on(kQuestion)) << first.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return first.printed("Starting main loop...\n"); }, 60s))
        << first.output();
    auto* running = static_cast<int32_t*>(IWRtNamedSHMAdd("K3D_RUNNING_PID"));
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(*running, first.pid);

    Program& second = program();
    start(second, {"-nodef"}, "second");
    EXPECT_TRUE(press_return_on("error_popup")) << second.output();
    EXPECT_EQ(second.wait_exit(), 255) << second.output();
    EXPECT_NE(session_log().find("Scanora3D is already running."), std::string::npos);
    auto* block = static_cast<int32_t*>(IWRtNamedSHMAdd("K3D_RUNNING_PID"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(*block, first.pid);

    Program& debug = program();
    write_system_description(system_description(other.port()));
    start(debug, {"-nodef", "-debug"}, "debug");
    EXPECT_TRUE(press_return_on("error_popup")) << debug.output();
    EXPECT_TRUE(press_return_on(kQuestion)) << debug.output();
    EXPECT_TRUE(ct_test::wait_until([&] { return debug.printed("Starting main loop...\n"); }, 60s))
        << debug.output();
    EXPECT_TRUE(debug.printed("Scanora3D: starting in debug mode...\n"));

    ASSERT_TRUE(registered(debug)) << debug.output();
    ASSERT_EQ(kill(debug.pid, SIGQUIT), 0);
    EXPECT_EQ(debug.wait_exit(), 0) << debug.output();
    ASSERT_TRUE(registered(first)) << first.output();
    ASSERT_EQ(kill(first.pid, SIGQUIT), 0);
    EXPECT_EQ(first.wait_exit(), 0) << first.output();
    EXPECT_EQ(IWRtNamedSHMAdd("K3D_RUNNING_PID"), nullptr);
}

}  // namespace

namespace {

using namespace program_test;

class StartupFailure : public ProgramTest {};

// Options and a missing system description end before the X connection.
TEST_F(StartupFailure, HelpAndAMissingSystemDescription) {
    const std::string program = env_.base() + "/bin/x86_64/Scanora3D";
    const std::string help = env_.file("help.out");
    EXPECT_EQ(ct_test::run_program({program, "-help"}, help, 30s), 0);
    EXPECT_NE(ct_test::read_file(help).find("Scanora3D command line options:\n"
                                            " -v      Verbose mode\n"
                                            " -nodef  Start without the user setup file\n"),
              std::string::npos)
        << ct_test::read_file(help);

    const std::string missing = env_.file("missing.out");
    EXPECT_EQ(ct_test::run_program({program, "-nodef"}, missing, 30s), 255);
    EXPECT_NE(
        ct_test::read_file(missing).find("Scanora3D: unable to read the configuration file: " +
                                         env_.base() + "/config/Scanora3D.SYS.\n"),
        std::string::npos)
        << ct_test::read_file(missing);
    EXPECT_EQ(IWRtNamedSHMAdd("K3D_RUNNING_PID"), nullptr);
}

TEST(StartupWithoutSession, EndsWith255) {
    ct_test::ArenaEnv env("k3n");
    const std::string out = env.file("out");
    EXPECT_EQ(ct_test::run_program({env.base() + "/bin/x86_64/Scanora3D"}, out, 30s), 255);
    EXPECT_NE(ct_test::read_file(out).find("Celestor must be running to start Scanora3D\n"),
              std::string::npos)
        << ct_test::read_file(out);
}

}  // namespace
