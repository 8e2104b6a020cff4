// The engine-run protocol with small shell engines whose status lines and
// exit codes the tests choose.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "loccommon/engine_run.hpp"
#include "ct_test/work_dir.hpp"

using namespace loccommon;

namespace {

// Releases a shell engine blocked in `read < fifo`, once it opened the fifo.
bool release(const std::string& fifo) {
    // Opening a fifo for writing with O_NONBLOCK fails at once when no reader has it open, so
    // false means the shell has not reached its `read` yet and the caller may try again at the
    // next pump. A blocking open would stall the pump, and the run loop with it.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    return true;
}

// Runs `script` under /bin/sh with a pump that ends a stuck engine after
// a bounded time.
struct ShellEngine {
    EngineRun run;
    std::vector<std::pair<int, std::string>> progress;
    // pumps counts every pump of the run; pumpsAfterCancel counts only those from the moment the
    // cancelSent hook has set cancelled.
    int pumps = 0, pumpsAfterCancel = 0;
    bool cancelled = false;
    // The test's own step, run inside each pump after the counters are updated. It may be left
    // empty.
    std::function<void()> onPump;

    // Hands the script to the shell as one `-c` argument and runs it to its end. Each call adds
    // its words to run again, so the tests build a new ShellEngine for each script.
    EngineOutcome go(const std::string& script, const std::string& log, const std::string& status) {
        run.add("/bin/sh");
        run.add("-c");
        run.add(script);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        EngineHooks hooks;
        hooks.progress = [&](int p, const std::string& m) { progress.emplace_back(p, m); };
        hooks.cancelSent = [&] { cancelled = true; };
        // The hooks refer to this object and its counters by reference and are used while go is on
        // the stack. The order matters: onPump sees counts that already include the current pump,
        // and the deadline is checked last.
        hooks.pump = [&, deadline] {
            ++pumps;
            if (cancelled) ++pumpsAfterCancel;
            if (onPump) onPump();
            // The pid test must come first: kill with pid 0 signals the caller's whole process
            // group, and with -1 every process it may signal. Past 60 seconds SIGKILL ends the
            // engine, since a script can trap or ignore other signals.
            if (std::chrono::steady_clock::now() > deadline && run.pid() > 0)
                ::kill(run.pid(), SIGKILL);
        };
        return run.run(log, status, hooks);
    }
};

}  // namespace

TEST(EngineRun, ProgressFollowsTheStatusFileAndTheFileIsRemoved) {
    ct_test::WorkDir dir("erp");
    const std::string st = dir.file("stat.txt"), fifo = dir.file("go");
    // The shell blocks while opening the fifo for reading until a writer opens it, which lets the
    // test hold the engine at a chosen point without sleeping.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ShellEngine e;
    int released = 0;
    // One release per progress report: the first waits for one report, the second for two. The
    // engine therefore can't overwrite or outlive a status before the run loop has reported it. A
    // release that finds no reader leaves the count alone and is tried at the next pump.
    e.onPump = [&] {
        const std::size_t want = released == 0 ? 1 : 2;
        if (released < 2 && e.progress.size() >= want && release(fifo)) ++released;
    };
    // The second status is written beside the first and moved over it, so a poll at that moment
    // reads either the whole old text or the whole new one. Only `echo` writes to standard output;
    // both printf calls go to status files.
    const std::string script = "printf '10.7\\nWorking' > " + st + "; read x < " + fifo +
                               "; printf '55\\nWorking' > " + st + ".n; mv " + st + ".n " + st +
                               "; read x < " + fifo + "; echo engine line; exit 0";
    const EngineOutcome o = e.go(script, dir.file("log.txt"), st);
    EXPECT_EQ(o.kind, EngineOutcome::Exited);
    EXPECT_EQ(o.code, 0);
    // An assertion that stops the test, because the next lines index the first two reports.
    ASSERT_GE(e.progress.size(), 2u);
    // 10.7 in the file is reported as 10: the fraction is cut off, where rounding would give 11.
    EXPECT_EQ(e.progress[0], std::make_pair(10, std::string("Working")));
    EXPECT_EQ(e.progress[1], std::make_pair(55, std::string("Working")));
    // The script leaves the status file in place, as its `mv` only replaces it, so its absence
    // here is the work of run.
    EXPECT_EQ(::access(st.c_str(), F_OK), -1);
    EXPECT_EQ(ct_test::read_file(dir.file("log.txt")), "engine line\n");
    EXPECT_TRUE(localizationEnding(o, false).success);
}

TEST(EngineRun, CancelSendsQuitOnceAndKeepsServingEvents) {
    ct_test::WorkDir dir("erc");
    const std::string fifo = dir.file("go"), ready = dir.file("ready");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ShellEngine e;
    bool released = false, asked = false;
    // Two steps driven from the pump: ask for the cancel once the ready file shows that the shell
    // has set its trap, then let the engine go after 50 further pumps. A cancel asked for earlier
    // could reach the shell before it ignores SIGQUIT and end it by the signal.
    e.onPump = [&] {
        if (!asked && ::access(ready.c_str(), F_OK) == 0) {
            e.run.requestCancel();
            asked = true;
        }
        // The engine still runs while these 50 pumps pass, so reaching the count shows that the
        // loop goes on serving events between sending the cancel and the engine's end. Without
        // those pumps the fifo stays shut until the deadline.
        if (!released && e.pumpsAfterCancel >= 50) released = release(fifo);
    };
    // The engine ignores SIGQUIT and ends as a cancelled engine does.
    const EngineOutcome o =
        e.go("trap '' QUIT; : > " + ready + "; read x < " + fifo + "; exit 4", "", "");
    EXPECT_TRUE(e.cancelled);
    EXPECT_GE(e.pumpsAfterCancel, 50);
    // The signal was ignored, so the outcome is a normal exit with code 4, and the cancelled
    // status comes from that code.
    EXPECT_EQ(o.kind, EngineOutcome::Exited);
    EXPECT_EQ(localizationEnding(o, false).status, "Localization calculation canceled");
}

TEST(EngineRun, EndingsOfTheLocalizationStep) {
    struct Case {
        const char* script;
        // Passed as the second argument of localizationEnding. It turns exit 11 from a failure
        // with a warning into a success with empty texts.
        bool test;
        bool success;
        const char* status;
        const char* warning;
    } cases[] = {
        {"exit 2", false, false, "Localization calculation canceled", ""},
        {"exit 4", false, false, "Localization calculation canceled", ""},
        {"exit 7", false, false, "Localization calculation failed",
         "Localization calculation failed.\nError is: Invalid Input Image ROI size"},
        {"exit 11", false, false, "Insufficient number of events detected",
         "Insufficient number of events detected\nUnable to process the data set"},
        {"exit 11", true, true, "", ""},
        {"exit 12", false, false, "Localization calculation failed",
         "Localization calculation failed.\nError is: Unknown"},
        {"kill -9 $$", false, false, "Localization calculation failed",
         "Localization calculation process failed\ndue to signal 9"},
        {"kill -QUIT $$", false, false, "Localization calculation canceled", ""},
    };
    // `$$` is the shell's own pid, so the two kill scripts end the engine itself by a signal.
    // Signal 9 is a failure that names the number, while SIGQUIT counts as a cancel and gives no
    // warning, as exits 2 and 4 do.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ShellEngine e;
        const StepEnding end = localizationEnding(e.go(c.script, "", ""), c.test);
        EXPECT_EQ(end.success, c.success);
        EXPECT_EQ(end.status, c.status);
        EXPECT_EQ(end.warning, c.warning);
    }
}

TEST(EngineRun, MissingEngineExits127AndSaysSoInTheLog) {
    ct_test::WorkDir dir("erm");
    EngineRun run;
    // The new work directory holds no engine, so the path names a file that does not exist. The
    // run also gets empty hooks and no status file name.
    const std::string engine = enginePath(dir.path(), "DorvinLocalization");
    run.add(engine);
    const std::string log = dir.file("log.txt");
    const EngineOutcome o = run.run(log, "", {});
    // A failed start shows up as an ordinary exit with 127, the code shells use for a command not
    // found. The ending has no text of its own for it and says Unknown, as for exit 12; the reason
    // stands only in the log.
    EXPECT_EQ(o.kind, EngineOutcome::Exited);
    EXPECT_EQ(o.code, 127);
    EXPECT_EQ(localizationEnding(o, false).warning,
              "Localization calculation failed.\nError is: Unknown");
    EXPECT_EQ(ct_test::read_file(log),
              "DorvinAnalysis: could not start " + engine + ": No such file or directory\n");
}

TEST(EngineRun, EndingsOfTheDriftStep) {
    EngineOutcome o;
    o.kind = EngineOutcome::Exited;
    o.code = 0;
    // The second argument says whether the output file exists. Exit 0 alone is not a success:
    // without the file it becomes a warning, and with it the step has succeeded.
    EXPECT_EQ(driftEnding(o, false).warning,
              "Drift Correction process failed.\nNo output file created.");
    EXPECT_TRUE(driftEnding(o, true).success);
    o.code = 1;
    // An existing output file does not rescue a failing exit code.
    EXPECT_EQ(driftEnding(o, true).warning, "Drift Correction process failed.");
    o.code = 2;
    EXPECT_EQ(driftEnding(o, true).status, "Drift Correction canceled");
    // The code is still 2 from the step above, which would read as canceled, so this also shows
    // that the kind is looked at before the code.
    o.kind = EngineOutcome::LostTrack;
    o.error = "No child processes";
    EXPECT_EQ(driftEnding(o, true).warning,
              "Lost track of Drift Correction child process.\nError: No child processes");
}

TEST(EngineRun, ArgumentVectors) {
    LocalizationArguments a;
    a.engine = "/b/bin/x86_64/DorvinLocalization";
    a.input = "in.lv";
    a.output = "out.txt";
    a.statusFile = "/p/st.txt";
    a.photonFactor = 0.5;
    a.width = a.height = 64;
    // The end 2 lies before the start 5, which gives the single frame 5, written below as 5:5:1.
    a.frames = localizationFrames(5, 2, 1, 100, false, -1);
    a.threads = 7;
    EngineRun run;
    buildLocalizationVector(run, a);
    // The words in exact order. The alphas, sigma, threshold and aperture are not set above, so
    // their values are the struct's defaults. Ranges are written with an inclusive end: width 64
    // from 0 becomes 0:63. The aperture and photon factor carry five decimals, the other fractions
    // four.
    const std::vector<std::string> expected = {a.engine,
                                               "in.lv",
                                               "out.txt",
                                               "-statusFile",
                                               "/p/st.txt",
                                               "-doGaussianMultiKernelModelFitting",
                                               "-alphaLocalMax",
                                               "0.0500",
                                               "-alphaAmplitude",
                                               "0.0500",
                                               "-alphaDistance",
                                               "0.0500",
                                               "-alphaResidual",
                                               "0.0500",
                                               "-psfSigma",
                                               "1.0000",
                                               "-overlapThreshold",
                                               "0.1500",
                                               "-numericalAperture",
                                               "1.00000",
                                               "-photonConversionFactor",
                                               "0.50000",
                                               "-X",
                                               "0:63",
                                               "-Y",
                                               "0:63",
                                               "-T",
                                               "5:5:1",
                                               "-numThreads",
                                               "7"};
    EXPECT_EQ(run.words(), expected);
    a.test = true;
    // Building again on the same run starts a new vector. Had the words been appended, index 6
    // would still hold -alphaLocalMax.
    buildLocalizationVector(run, a);
    EXPECT_EQ(run.words()[6], "-dnmf");

    // With the flag set and a current frame of 7, the range runs from there to the end of the 20
    // frames: 20 - 7 = 13.
    const FrameRange current = localizationFrames(0, 19, 1, 20, true, 7);
    EXPECT_EQ(current.first, 7);
    EXPECT_EQ(current.count, 13);
    // With the flag set but no current frame (-1), the whole file is taken, 0 and 20, and the
    // asked range 3 to 50 is not used.
    const FrameRange file = localizationFrames(3, 50, 2, 20, true, -1);
    EXPECT_EQ(file.first, 0);
    EXPECT_EQ(file.count, 20);
    // All processors, or all but one, and never none: a one-processor
    // machine still runs one worker.
    const struct {
        // Zero and -1 are among the cases because sysconf returns -1 when it can't tell the
        // number.
        long processors;
        bool highest;
        int threads;
    } machines[] = {{1, false, 1}, {1, true, 1},  {2, false, 1}, {8, false, 7},
                    {8, true, 8},  {0, false, 1}, {-1, true, 1}};
    for (const auto& m : machines)
        EXPECT_EQ(engineThreadsFor(m.processors, m.highest), m.threads)
            << m.processors << (m.highest ? " highest" : "");
    // Counts the configured processors, not just those online; engineThreads must agree with the
    // same count for both settings.
    const long here = ::sysconf(_SC_NPROCESSORS_CONF);
    EXPECT_EQ(engineThreads(true), engineThreadsFor(here, true));
    EXPECT_EQ(engineThreads(false), engineThreadsFor(here, false));

    DriftArguments d;
    d.engine = "drift";
    d.input = "a_LOC.txt";
    d.output = "a_LDC.txt";
    d.statusFile = "st";
    d.driftTable = "a_drf.table";
    buildDriftVector(run, d);
    EXPECT_EQ(run.words(), (std::vector<std::string>{
                               "drift", "a_LOC.txt", "a_LDC.txt", "-statusFile", "st",
                               "-doAbsoluteDriftCorrection", "-TeskarPixelSize", "20.0000",
                               "-TimeInterval", "10.0000", "-DriftTableFile", "a_drf.table"}));
    d.centerOfMass = true;
    d.showResults = false;
    buildDriftVector(run, d);
    // The two changed switches together bring the 12 words above down to 10, and the method at
    // index 5 is replaced in place.
    EXPECT_EQ(run.words().size(), 10u);
    EXPECT_EQ(run.words()[5], "-doCenterOfMassDriftCorrection");
}
