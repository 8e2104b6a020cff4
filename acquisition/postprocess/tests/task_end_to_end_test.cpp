// A chain of SI reconstruction then crop on a generated three-beam 3D raw
// stack, its task command file run by the queue daemon as ctuser: the real
// reconstruction engine writes the doubled float image and the crop stub
// runs on it.

#include <gtest/gtest.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/queue_protocol.h"
#include "postprocess/task_chain.h"
#include "process_state.hpp"
#include "si_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using ct_test::read_file;
using ct_test::write_file;

// Drops the warnings raised while the script is written; the case judges that step by its result.
void ignore_warning(const std::string&) {}

TEST(TaskEndToEnd, ReconstructionThenCropRunThroughTheQueueDaemon) {
    pp_test::FreshState fresh;
    // A machine without the user skips the case, while a failure in the staging below counts as an
    // error.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "ctuser is missing";
    ct_test::CtuserBase base("te2e");
    ASSERT_TRUE(base.ok());
    ASSERT_TRUE(base.stage_program("lvqd"));
    ASSERT_TRUE(base.stage_program("Moirex3D.fftw"));
    ASSERT_TRUE(base.stage_libraries());
    const std::string crop_stub = base.file("trimedge.stub");
    // The stub writes its arguments one per line, copies its first argument to its second, and
    // replaces the status file with two lines. The checks at the end rely on all three.
    write_file(crop_stub,
               "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
               "\"$HOME/trimedge.argv\"\ncp \"$1\" \"$2\"\nprintf '100\\nCrop done\\n' > "
               "\"$STATUS_FILE\"\n");
    ASSERT_TRUE(base.install_program(crop_stub, "trimedge"));

    // The microscope with the generated data's angles and line spacing.
    si_test::SimSpec spec;
    spec.nx = 64;
    spec.nz = 4;
    const std::string config = base.base() + "/config";
    mkdir(config.c_str(), 0755);
    write_file(config + "/VortaDrawerSetup.ini",
               "[Configuration]\nfile_format: 3\n\n[Microscope]\nk0: 0.337383 -0.709108 "
               "-1.758319\nlinespacing: 0.2205\n\n[Drawer 1]\nname: Standard\nEast: 525 GFP\n");
    write_file(config + "/system.ctrc", "");
    // Handed to ctuser once both settings files are in place.
    base.give(config);

    const std::string raw = base.file("beads.lv"), otf = base.file("beads.otf");
    si_test::write_raw(raw, spec, si_test::simulate(spec, si_test::make_phantom(spec)));
    si_test::write_band_otf(otf, spec);
    // A fatal assertion inside a helper returns from that helper alone, so the case has to ask
    // whether one failed before it goes on.
    ASSERT_FALSE(HasFatalFailure());
    base.give(raw);
    base.give(otf);

    // The daemon learns the key from its environment and the test opens the queue with the same
    // number. The setting must be made before the daemon is spawned.
    const int key = ct_test::unique_queue_key(2);
    base.setenv(LVQ_DAEMON_KEY_SETTING, std::to_string(key));
    const std::string cbase = base.base();
    const std::string script = base.file("beads_task.sh");
    ASSERT_EQ(base.run([&] {
        postprocess::set_warning_sink(ignore_warning);
        IWSetConfig("CT_BASE", cbase.c_str());
        psGetTaskRunOptions()->max_cpus = 2;
        psGetTaskRunOptions()->run_nice = 0;
        psGetTaskRunOptions()->copy_inputs = 0;
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_SI_RECONSTRUCTION);
        auto* si = static_cast<SIReconTaskOptions*>(gsChainLinks[0].options);
        std::snprintf(si->otf_3beam, sizeof si->otf_3beam, "%s", otf.c_str());
        si->per_channel_otfs = si->per_channel_k0 = si->per_channel_wfilters = 0;
        si->per_channel_bkg = 0;
        si->background = 100;
        // The crop is given no input name here. As the second link it works on the output of the
        // first, which the recorded arguments confirm later.
        vSetChainLinkTask(&gsChainLinks[1], TASK_CROP);
        char path[1024];
        int ask = 0;
        // Success needs both a written script and the expected name: beads.lv gives beads_task.sh.
        return iWriteTaskCommandFile(raw.c_str(), &ask, path, sizeof path) == 0 && script == path
                   ? 0
                   : 1;
    }),
              0);

    const std::string log = base.file("lvqd.log");
    const pid_t daemon = base.spawn({base.program("lvqd"), "-v"}, log);
    ASSERT_GT(daemon, 0);
    int queue = -1;
    // With no create flag msgget succeeds only once the queue exists, so this waits for the daemon
    // to set it up.
    ASSERT_TRUE(ct_test::wait_until([&] { return (queue = msgget(key, 0)) >= 0; }, 20s))
        << read_file(log);
    auto send = [&](long kind, const std::string& text) {
        QueueDaemonRequest request{};
        request.mtype = kind;
        std::memcpy(request.mtext, text.c_str(), text.size() + 1);
        // The size counts the text and its terminating zero but not the `mtype` field, as msgsnd
        // requires. The text with its zero must fit in `mtext`.
        return msgsnd(queue, &request, text.size() + 1, 0) == 0;
    };
    // The script is queued before the start request, so there is a job to run when it arrives.
    ASSERT_TRUE(send(LVQD_ADD, "ctuser; " + script));
    ASSERT_TRUE(send(LVQD_START, "ctuser"));

    // The daemon's list says when the job has finished.
    const std::string listing = base.file("listing.txt");
    bool asked = false;
    std::string jobs;
    const bool finished = ct_test::wait_until(
        [&] {
            // One request is outstanding at a time. A listing that has appeared is read and
            // deleted, and the next poll asks anew. One caught half written merely lacks the word
            // and is asked for again; a failed send leaves `asked` false and is retried.
            if (access(listing.c_str(), F_OK) == 0) {
                jobs = read_file(listing);
                unlink(listing.c_str());
                asked = false;
                return jobs.find(";Finished;") != std::string::npos;
            }
            if (!asked) asked = send(LVQD_LIST, "ctuser; " + listing);
            return false;
        },
        240s);
    const std::string argv_file = base.file("trimedge.argv");
    const std::string sir = base.file("beads_SIR.lv");
    // Stopped before the result is asserted, so that a timeout doesn't leave the daemon running.
    ct_test::stop_child(daemon, 15000);
    ASSERT_TRUE(finished) << jobs << read_file(log) << read_file(base.file("beads_SIR_log.txt"));
    // Equal positions mean that the first finished entry is followed directly by 100.
    EXPECT_EQ(jobs.find(";Finished;100"), jobs.find(";Finished;")) << jobs;

    // The crop read the reconstruction and its copy took the input's name;
    // the status file holds the last task's lines.
    const std::string args = read_file(argv_file);
    // A test for the beginning of the text: the input and output come first, and further arguments
    // may follow.
    EXPECT_EQ(args.rfind(sir + "\n" + base.file("beads_SIR_CRP.lv") + "\n", 0), 0u) << args;
    EXPECT_EQ(read_file(base.file("beads_status.txt")), "100\nCrop done\n");

    // Doubled X and Y, float pixels, read independently.
    const std::string header = base.file("header.txt");
    // Unpacks the first 16 bytes as four little-endian integers, without the image library. The 64
    // pixels of the input become 128 in X and Y, the 4 sections stay, and 2 is the mode for float
    // pixels.
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", "-c",
                                    "import struct,sys; d=open(sys.argv[1],'rb').read(16); "
                                    "print(*struct.unpack('<4i', d))",
                                    sir},
                                   header, 60s),
              0)
        << read_file(header);
    EXPECT_EQ(read_file(header), "128 128 4 2\n") << read_file(base.file("beads_SIR_log.txt"));
}

}  // namespace
