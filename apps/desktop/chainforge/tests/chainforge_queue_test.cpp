// ChainForge in a session of ctuser submitting to LVQman and lvqd: the
// "Submit To Queue" action and a type 2 request of another program each
// queue one job per file, which the daemon runs against a stub engine.
#include "lvqman_fixture.hpp"
// X and Motif after the fixture (gtest first).
#include <Xm/Xm.h>

#include "chainforge.hpp"
#include "ct_test/process.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "postprocess/task_builder.h"
#include "postprocess/task_chain.h"
#include "xt_pump.hpp"

using namespace lvqman_test;

namespace {

// A 4 x 4 x 1 image file of unsigned 16-bit pixels; true when written.
bool write_image(const std::string& path) {
    const int stream = 40;
    if (IMOpen(stream, path.c_str(), "new") != 0) return false;
    const float wave = 528;
    std::vector<uint16_t> plane(16, 7);
    // The chain keeps the order of header, wavelength, position and pixels and stops at the first
    // call that fails; the stream is closed either way.
    bool ok = IMCrHdr3(stream, 4, 4, 1, 1, 1, 1, 0, 6) == 0 && IMAlWav(stream, 1, &wave) == 0 &&
              IMWrHdr2(stream, 1) == 0 && IMPosnZWTP(stream, 0, 0, 0, 0) == 0 &&
              IMWrSec(stream, plane.data()) == 0 && IMWrHdr(stream, "test", 0, 0, 7, 7) == 0;
    IMClose(stream);
    return ok;
}

// Requests are taken from the queue only while this process handles its events, so waiting for
// their effects has to go through here and not through a plain sleep.
bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 60s) {
    return formkit_test::pump_until(WMRetAppContext(), cond, timeout);
}

// Adds to the queue fixture what a builder session needs: the staged programs, a stub engine and a
// request key of the test's own. The settings are made before the test starts the daemon, the
// session and the window, which read them from the environment they inherit.
class ChainForgeQueue : public LVQmanTest {
  protected:
    void SetUp() override {
        LVQmanTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* p : {"ChainForge", "session_launcher", "Monitor"})
            ASSERT_TRUE(base_.stage_program(p)) << p << " is not staged";
        // The stub crops nothing: it notes its first argument in trimedge.calls, copies that file
        // to the second argument and writes 100 and "Crop done" to the file named by STATUS_FILE.
        // The test learns from the notes which inputs were run.
        const std::string stub = base_.file("trimedge.stub");
        ct_test::write_file(stub,
                            "#!/bin/bash\nprintf '%s\\n' \"$1\" >> \"$HOME/trimedge.calls\"\n"
                            "cp \"$1\" \"$2\"\nprintf '100\\nCrop done\\n' > \"$STATUS_FILE\"\n");
        ASSERT_TRUE(base_.install_program(stub, "trimedge"));
        builder_key_ = ct_test::unique_queue_key(2);
        base_.setenv(chainforge::kQueueKeySetting, std::to_string(builder_key_));
        // The session's segments under an identity of this test alone.
        base_.setenv("CT_IPC_UID", std::to_string(3000000u + unsigned(getpid()) % 1000000u));
        base_.setenv("CT_SIZE", "64");
    }
    void TearDown() override {
        // A System V queue outlives its processes. One still here counts as a failure and is then
        // removed, so that it does not stay in the system.
        if (int id = msgget(builder_key_, 0); id >= 0) {
            ADD_FAILURE() << "the task builder's request queue is left";
            msgctl(id, IPC_RMID, nullptr);
        }
        LVQmanTest::TearDown();
    }
    key_t builder_key_ = 0;
};

TEST_F(ChainForgeQueue, SubmissionsAndRequestsQueueJobsThatTheDaemonRuns) {
    start_daemon();
    const std::string a = base_.file("a.lv"), b = base_.file("b.lv");
    const std::string calls = base_.file("trimedge.calls");
    const std::string sink = base_.file("dialogs.txt");
    as_ctuser([&] {
        const std::string launcher = base_.program("session_launcher");
        const std::string session_log = base_.file("session.log");
        CHILD_CHECK(ct_test::run_program({launcher, "start"}, session_log) == 0);
        struct StopSession {
            std::string launcher, log;
            ~StopSession() { ct_test::run_program({launcher, "stop"}, log); }
        } stop{launcher, session_log};
        CHILD_CHECK(write_image(a));
        CHILD_CHECK(write_image(b));
        CHILD_CHECK(WMSetDialogHook(sink.c_str()) == 1);
        char name[] = "ChainForge";
        std::string first = a;
        char* argv[] = {name, first.data(), nullptr};
        CHILD_CHECK(chainforge::Start(2, argv) == chainforge::kRunLoop);
        // Declared after `stop` and so destroyed before it: the request queue goes while the
        // session is still up. An id below 0 means that there is no queue to remove.
        struct RemoveQueue {
            ~RemoveQueue() {
                if (chainforge::RequestQueue() >= 0)
                    msgctl(chainforge::RequestQueue(), IPC_RMID, nullptr);
            }
        } remove_queue;
        // The chain is a single crop, so each file gives one job and one line in the stub's notes.
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_CROP);
        vShowTaskBuilderRows();
        psGetTaskRunOptions()->copy_inputs = 0;
        // With auto-run off the first job waits in the queue. The later type 2 request turns it
        // on, which lets both jobs run.
        vSetAutoRunQueue(0);

        // "Submit To Queue": the job is queued, the list emptied.
        chainforge::SubmitToQueue(true);
        CHILD_CHECK(chainforge::Files().empty());
        CHILD_CHECK(formkit::read_dialog_texts(sink, "ERROR").empty());
        CHILD_CHECK(!exists(calls));

        // A type 2 request from another process: auto-run on, so both jobs run.
        pid_t sender = fork();
        if (sender == 0) {
            struct {
                long type;
                char text[2049];
            } request{};
            request.type = 2;
            std::snprintf(request.text, sizeof request.text, "%s", b.c_str());
            int id = msgget(builder_key_, 0);
            // The size counts the text and its null but not the type. _exit matters here: it skips
            // `stop` and `remove_queue`, whose copies in this child would end the session and the
            // queue the parent still uses.
            _exit(id >= 0 && msgsnd(id, &request, b.size() + 1, 0) == 0 ? 0 : 1);
        }
        // The sender needs no event handling here: its message lies in the queue until the loop
        // below takes it.
        CHILD_CHECK(ct_test::wait_child(sender) == 0);
        CHILD_CHECK(pump_until([&] { return psGetTaskRunOptions()->auto_run_queue == 1; }));
        CHILD_CHECK(pump_until([&] {
            std::string ran = ct_test::read_file(calls);
            // The stub writes one path per line, so the newline makes the match end where the path
            // ends.
            return contains(ran, a + "\n") && contains(ran, b + "\n");
        }));
        CHILD_CHECK(chainforge::Files().empty());
        // The sink keeps the dialogs since the hook was set, so these checks cover both
        // submissions.
        CHILD_CHECK(formkit::read_dialog_texts(sink, "ERROR").empty());
        CHILD_CHECK(formkit::read_dialog_texts(sink, "WARNING").empty());
    });
}

}  // namespace
