// "Add To Queue" as ctuser: the program, started with "-NoMenu", hands its
// csh command file to LVQman, and lvqd runs it with the real engine.
#include "lvqman_fixture.hpp"

#include "ct_test/process.hpp"
#include "formkit/dialog_hook.h"
#include "postprocess/queue_client.h"
#include "si_fixture.hpp"

using namespace lvqman_test;

namespace {

// The job crosses three processes: the program writes and queues the command file, the calls of
// the queue client release it, and the daemon runs it. The test therefore judges the end by the
// daemon's log and the files left in the home directory, not by a return value.
TEST_F(LVQmanTest, AddToQueueRunsTheCommandFileUnderTheDaemon) {
    for (const char* p : {"VortaSIReconstruction", "Moirex3D.fftw", "session_launcher", "Monitor"})
        ASSERT_TRUE(base_.stage_program(p)) << p << " is not staged";
    ct_test::write_file(base_.base() + "/config/VortaDrawerSetup.ini",
                        ct_test::read_file(FIXTURES "/VortaDrawerSetup.ini"));
    si_test::SimSpec spec;
    spec.nx = 32;
    spec.nz = 8;
    const std::string home = base_.home();
    const std::string in = home + "/beads.lv", otf = home + "/beads.otf";
    si_test::write_raw(in, spec, si_test::simulate(spec, si_test::make_phantom(spec)));
    si_test::write_band_otf(otf, spec);
    // A fatal assertion inside a helper function only leaves that helper, so this check is what
    // stops the test before it goes on with input files that were not written.
    ASSERT_FALSE(HasFatalFailure());
    base_.give(in);
    base_.give(otf);
    // The value comes from the process id, so test processes running side by side do not share it:
    // pid 4242 gives 3104242. It stays within 3100000 to 4099999.
    base_.setenv("CT_IPC_UID", std::to_string(3100000u + unsigned(getpid()) % 1000000u));
    base_.setenv("CT_SIZE", "64");
    base_.setenv("LV_RECON_NUM_CPUS", "1");
    base_.setenv("LV_SI_DO_DRIFT_FIX", "0");
    base_.setenv("VORTA_CHANNEL_SPECIFIC_OTF", "0");
    base_.setenv("VORTA_CHANNEL_SPECIFIC_k0", "0");
    base_.setenv("VORTA_USE_k0_DEFAULTS", "0");
    // The variable names count from 1 while the array counts from 0, so angles[0] goes into
    // VORTA_BASE_k0_DIR_1.
    for (int i = 0; i < 3; ++i)
        base_.setenv("VORTA_BASE_k0_DIR_" + std::to_string(i + 1), std::to_string(spec.angles[i]));
    const std::string sink = home + "/dialogs.txt";
    base_.setenv("WM_DIALOG_SINK", sink);
    start_daemon();
    const std::string program = base_.program("VortaSIReconstruction");
    as_ctuser([&] {
        const std::string launcher = base_.program("session_launcher");
        const std::string session_log = base_.file("session.log");
        CHILD_CHECK(ct_test::run_program({launcher, "start"}, session_log) == 0);
        // The destructor stops the session when the lambda's scope is left, which is after the
        // wait for the job. Moving the object into a smaller scope would end the session while the
        // job still needs it.
        struct StopSession {
            std::string launcher, log;
            ~StopSession() { ct_test::run_program({launcher, "stop"}, log); }
        } stop{launcher, session_log};
        const std::string log = home + "/program.log";
        // Exit status 0 only tells that the command file was written and handed over; the
        // reconstruction itself has not run yet. From the output name result.lv come
        // result_SIR_cmd.sh, result_SIR_log.txt and result_SIR.lv.
        CHILD_CHECK(ct_test::run_program({program, "-NoMenu", "-RunMode", "queue", "-Input", in,
                                          "-Output", home + "/result.lv", "-OTF", otf},
                                         log, std::chrono::seconds(60)) == 0);
        CHILD_CHECK(formkit::read_dialog_texts(sink, "ERROR").empty());
        CHILD_CHECK(formkit::read_dialog_texts(sink, "WARNING").empty());
        CHILD_CHECK(exists(home + "/result_SIR_cmd.sh"));
        // The user's "Run" in LVQman.
        CHILD_CHECK(iOpenLVQmanQueue() == 1);
        CHILD_CHECK(iRunLVQmanQueueNow() == 1);
        // Any of the three endings stops the wait, so a failed job is reported at once instead of
        // after 120 seconds. Which ending it was is decided below, where only "finished" passes.
        CHILD_CHECK(ct_test::wait_until(
            [&] {
                std::string log = ct_test::read_file(daemon_log_);
                return contains(log, "job 1 finished") || contains(log, "job 1 exit") ||
                       contains(log, "job 1 ended");
            },
            std::chrono::seconds(120)));
    });
    // The streamed files are read only if the expectation fails, so it does no harm that some of
    // them may be absent after a good run.
    EXPECT_TRUE(contains(ct_test::read_file(daemon_log_), "job 1 finished"))
        << ct_test::read_file(daemon_log_) << "\n--- log:\n"
        << ct_test::read_file(home + "/result_SIR_log.txt") << "\n--- job:\n"
        << ct_test::read_file(home + "/.celestor_private/lvqd_job_1.log") << "\n--- command file:\n"
        << ct_test::read_file(home + "/result_SIR_cmd.sh");
    EXPECT_TRUE(exists(home + "/result_SIR.lv"));
    // The timing report of csh follows the program's output in the log.
    EXPECT_TRUE(contains(ct_test::read_file(home + "/result_SIR_log.txt"), "Starting SI"))
        << ct_test::read_file(home + "/result_SIR_log.txt");
}

}  // namespace
