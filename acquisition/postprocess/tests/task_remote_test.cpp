// Remote task templates: the header and its folder maps, mapped paths, the
// queue styles, the first input's properties serving every file, deletion
// of outputs, refusals, and the hand-over to a stand-in queue manager (the
// queue client tests' stand-in in this same program).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/queue_protocol.h"
#include "postprocess/task_chain.h"
#include "postprocess/task_remote.h"
#include "process_state.hpp"
#include "task_internal.hpp"
#include "test_images.hpp"

using ct_test::read_file;
using ct_test::write_file;
using namespace std::chrono_literals;

namespace {

// Checks the text that postprocess::write_remote_template produces and what iSubmitTaskChainRemote
// does with it. One fixture builds an installation, data and OTF folders in a work directory,
// points the process-wide settings and options at them, fills gsChainLinks and compares the
// template written beside the input. The other writes its input and submits from a callback run as
// ctuser, against a message queue key of its own, and afterwards judges the files left behind. In
// both, options and chain have to be in place before the writer or the submission is called.
std::vector<std::string> warnings;

// Appends in order of arrival, so a test can check both how many warnings came and what the last
// one said.
void keep_warning(const std::string& text) {
    warnings.push_back(text);
}

// The size 256 is fixed here because a char pointer carries none, so the field passed in must hold
// at least 256 bytes. Longer text is cut to 255 characters and still terminated.
void set(char* field, const std::string& text) {
    std::snprintf(field, 256, "%s", text.c_str());
}

// Fixture for calling the template writer directly in the test process, with copying switched on
// and a copy folder below the local data root.
class RemoteTemplate : public ::testing::Test {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        warnings.clear();
        postprocess::set_warning_sink(keep_warning);
        base_ = dir_.file("base");
        // The empty suffix creates the base folder itself first. mkdir makes one level at a time,
        // so each parent has to stand before its children in this list.
        for (const char* sub : {"", "/bin", "/bin/x86_64", "/config"})
            mkdir((base_ + sub).c_str(), 0755);
        write_file(base_ + "/config/system.ctrc", "");
        // The environment variable and the session setting get the same folder, so a reader of
        // either one finds this base.
        dir_.setenv("CT_BASE", base_);
        IWSetConfig("CT_BASE", base_.c_str());
        d_ = dir_.path();
        for (const char* sub : {"/src", "/data", "/data/u", "/otf"})
            mkdir((d_ + sub).c_str(), 0755);
        otf_ = d_ + "/otf/lens.otf";
        write_file(otf_, "otf");
        TaskRunOptions* run = psGetTaskRunOptions();
        // This count shows up in the template header as JOB_MP_NUM_THREADS 4 when no queue setting
        // replaces it.
        run->max_cpus = 4;
        run->run_nice = 0;
        // With copying on, the tasks work on the copy below. As that lies under the local data
        // root, d_/data/u/a.lv is written as $DATA_PATH/u/a.lv.
        run->copy_inputs = 1;
        set(run->copy_destination, d_ + "/data/u/");
        // Each local root is paired with a remote one in the header's map lines. No remote OTF
        // root is set here, and the header test expects /usr/local/otf for it.
        RemoteComputationOptions* rcs = psGetRemoteComputationOptions();
        set(rcs->data_root_local, d_ + "/data/");
        set(rcs->data_root_remote, "/cluster/data/");
        set(rcs->otf_root_local, d_ + "/otf/");
        vClearTaskChain();
    }
    // The chain and the sink are global, so both are put back here rather than left for the next
    // test.
    void TearDown() override {
        vClearTaskChain();
        postprocess::set_warning_sink(nullptr);
    }

    // Writes a square image of 20 sections. The width matters to the crop border: 512 gives 16 and
    // 128 gives 6. A failed write is recorded by EXPECT, and the path is returned all the same.
    std::string image(const std::string& path, int nx = 512) {
        pp_test::ImageSpec spec;
        spec.nx = spec.ny = nx;
        spec.nz = 20;
        spec.wavelengths = {525, 1000};
        EXPECT_TRUE(pp_test::write_image(path, spec));
        return path;
    }
    // The task is set first, because the options pointer is then taken from that link. Automatic
    // OTF choice is turned off so that the file named here is the one used.
    void add_decon(int index) {
        vSetChainLinkTask(&gsChainLinks[index], TASK_DECONVOLUTION);
        auto* o = static_cast<DeconTaskOptions*>(gsChainLinks[index].options);
        o->auto_otf = 0;
        set(o->otf_file, otf_);
    }
    // The template's text; empty when none was written.
    std::string write(const std::string& input, const std::string& first = "", int ask = 0,
                      int rc_expected = 0) {
        // The template is named after `input`, while `first` supplies the image properties and
        // defaults to `input`. `ask` is a local copy, so a change the writer makes to it does not
        // reach the caller.
        std::string path;
        EXPECT_EQ(postprocess::write_remote_template(
                      input.c_str(), (first.empty() ? input : first).c_str(), &ask, &path),
                  rc_expected);
        // Kept for tests that check the template's place or its permissions.
        path_ = path;
        return rc_expected == 0 ? read_file(path) : "";
    }

    ct_test::WorkDir dir_{"trem"};
    std::string base_, d_, otf_, path_;
};

// Two links show how the chain is threaded: the deconvolution turns a.lv into a_D3D.lv, and the
// crop takes that name as its input and writes a_D3D_CRP.lv.
TEST_F(RemoteTemplate, HeaderMapsTheDataRootAndEveryTaskIsALinkBlock) {
    std::string input = image(d_ + "/src/a.lv");
    add_decon(0);
    vSetChainLinkTask(&gsChainLinks[1], TASK_CROP);
    std::string text = write(input);
    EXPECT_EQ(path_, d_ + "/src/a_task.RCStemplate");
    const std::string u = d_ + "/data/u/";
    // The header is everything before the first LINK line. The match starts at the newline of the
    // blank line before it, so the compared text keeps the newline that ends the PRE_EXE_MOVE
    // line.
    EXPECT_EQ(text.substr(0, text.find("\nLINK\n")),
              "DATA_MAP " + d_ + "/data/,/cluster/data/\nOTF_MAP " + d_ +
                  "/otf/,/usr/local/otf\nBIN_MAP " + base_ +
                  "/bin/x86_64,/usr/local/remoteComputation/bin\n\n"
                  "DATA_LOCAL_MOVE " +
                  u +
                  "\nSTATUS_FILE $DATA_PATH/u/a_status.txt\nJOB_LOG_FILE "
                  "$DATA_PATH/u/a_joblog.txt\nHOME " +
                  d_ + "\nLOGNAME " + dir_.user() +
                  "\nSGE_ROOT \nSGE_CELL \nJOB_STYLE HT\nJOB_MP_NUM_THREADS 4\nPRE_EXE_MOVE 1 " +
                  input + " " + u + "a.lv\n");
    // The OTF is moved into the copy folder first, and the engine's arguments then name it there
    // as $DATA_PATH/u/lens.otf instead of its place in the OTF folder.
    EXPECT_NE(text.find("\nLINK\nPRE_EXE_MOVE 0 " + otf_ + " " + u +
                        "lens.otf\nEXE $BIN_PATH/velquor\nARGS  $DATA_PATH/u/a.lv "
                        "$DATA_PATH/u/a_D3D.lv  $DATA_PATH/u/lens.otf  -status_file=$STATUS_FILE "
                        "   -pass=1000   -method=4 -ncycl=10     -cor     -smzline "
                        "-camIntensityOffset=50   -smooth="),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nLINK\nEXE $BIN_PATH/trimedge\nARGS  $DATA_PATH/u/a_D3D.lv "
                        "$DATA_PATH/u/a_D3D_CRP.lv   -status_file $STATUS_FILE  -Border 16 "
                        "\nENDLINK\n"),
              std::string::npos)
        << text;
    // No shell lines in a template.
    for (const char* shell : {"echo", "&>", ">>", "nice", "# Check", "\\\n"})
        EXPECT_EQ(text.find(shell), std::string::npos) << shell;
    struct stat st;
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so 0600 means that only the owner may read and write the template.
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The copy folder contains /data/u/ in the middle of its path but does not begin with the data
// root d_/data/. Only a match at the start may be replaced by $DATA_PATH.
TEST_F(RemoteTemplate, PathsOutsideTheDataRootAreWrittenInFull) {
    std::string outside = d_ + "/home/data/u/";
    // Several levels are missing here, hence mkdir -p in place of the single-level call.
    ct_test::run_program({"/bin/mkdir", "-p", outside}, dir_.file("mkdir.log"));
    set(psGetTaskRunOptions()->copy_destination, outside);
    std::string input = image(d_ + "/src/a.lv");
    vSetChainLinkTask(&gsChainLinks[0], TASK_QUICK_PROJECTION);
    std::string text = write(input);
    EXPECT_NE(text.find("STATUS_FILE " + outside + "a_status.txt\n"), std::string::npos);
    EXPECT_NE(text.find("ARGS  " + outside + "a.lv " + outside + "a_PRJ.lv  -status_file"),
              std::string::npos)
        << text;
}

TEST_F(RemoteTemplate, QueueStyleSetsTheHeaderAndTheReconstructionThreads) {
    write_file(base_ + "/config/VortaDrawerSetup.ini",
               read_file(std::string(POSTPROCESS_FIXTURES) + "/SIMicroscope.ini"));
    pp_test::ImageSpec spec;
    spec.nz = 15;
    spec.titles = {"3D 3Beam SI"};
    std::string input = d_ + "/src/si.lv";
    ASSERT_TRUE(pp_test::write_image(input, spec));
    pp_test::ImageSpec otf;
    std::string base_otf = d_ + "/otf/beam3.otf";
    ASSERT_TRUE(pp_test::write_image(base_otf, otf));
    // Both styles put the configured 8 processors in the header, in place of max_cpus. Only style
    // 1 passes them on to the reconstruction; style 0 runs it with one thread.
    struct Case {
        int style;
        const char* header;
        const char* threads;
    } cases[] = {
        {1, "JOB_STYLE MP\nJOB_MP_NUM_THREADS 8\n", "  -numthreads 8 \nENDLINK"},
        {0, "JOB_STYLE HT\nJOB_MP_NUM_THREADS 8\n", "  -numthreads 1 \nENDLINK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        IWSetConfigInt("RCS_MP_QUEUE_STYLE", c.style);
        IWSetConfigInt("RCS_MP_QUEUE_NUM_PROCS", 8);
        // Each case runs in a child process, so nothing it sets or keeps can reach the next one.
        // The settings are made before the child starts, and the folder is handed over through
        // `data` because the lambda captures nothing.
        std::string text = pp_test::in_child(
            [](void* data) -> std::string {
                vClearTaskChain();
                vSetChainLinkTask(&gsChainLinks[0], TASK_SI_RECONSTRUCTION);
                auto* o = static_cast<SIReconTaskOptions*>(gsChainLinks[0].options);
                o->per_channel_otfs = 0;
                std::snprintf(o->otf_3beam, 256, "%s/otf/beam3.otf",
                              static_cast<std::string*>(data)->c_str());
                std::string input = *static_cast<std::string*>(data) + "/src/si.lv", path;
                int ask = 0;
                // A refusal comes back as text with the last warning, so the searches below fail
                // and print the reason.
                if (postprocess::write_remote_template(input.c_str(), input.c_str(), &ask, &path) !=
                    0)
                    return "refused:" + (warnings.empty() ? "" : warnings.back());
                return read_file(path);
            },
            &d_);
        EXPECT_NE(text.find(c.header), std::string::npos) << text;
        EXPECT_NE(text.find("PRE_EXE_MOVE 0 " + base_otf + " " + d_ +
                            "/data/u/beam3.otf\nEXE $BIN_PATH/Moirex3D.fftw\nARGS  "
                            "$DATA_PATH/u/si.lv $DATA_PATH/u/si_SIR.lv $DATA_PATH/u/beam3.otf  "
                            "-inputapo 4 -triangleapo "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.threads), std::string::npos) << text;
    }
}

// b.lv is 128 pixels wide and gets border 6 by itself, but 16 when the 512 pixel a.lv is given as
// the first input.
TEST_F(RemoteTemplate, TheFirstInputsPropertiesServeEveryFile) {
    std::string a = image(d_ + "/src/a.lv", 512);
    std::string b = image(d_ + "/src/b.lv", 128);
    vSetChainLinkTask(&gsChainLinks[0], TASK_CROP);
    EXPECT_NE(write(a).find(" -Border 16 "), std::string::npos);
    EXPECT_NE(write(b, a).find(" -Border 16 "), std::string::npos);
    EXPECT_NE(write(b).find(" -Border 6 "), std::string::npos);
}

TEST_F(RemoteTemplate, ExistingOutputsAreDeletedAfterTheQuestion) {
    std::string input = image(d_ + "/src/a.lv");
    vSetChainLinkTask(&gsChainLinks[0], TASK_QUICK_PROJECTION);
    const std::string out = d_ + "/data/u/a_PRJ.lv", status = d_ + "/data/u/a_status.txt";
    std::string sink = dir_.file("dialogs.txt");
    // With the hook set, answers are queued before the call that asks, and the questions are
    // collected in the sink file.
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    // Cancel keeps them and leaves no template.
    write_file(out, "old");
    write_file(status, "old");
    WMPushDialogAnswer(0);
    write(input, "", 1, -1);
    EXPECT_EQ(read_file(out), "old");
    EXPECT_NE(access((d_ + "/src/a_task.RCStemplate").c_str(), F_OK), 0);
    // Yes deletes the output and the old status file.
    WMPushDialogAnswer(1);
    write(input, "", 1);
    // One question for each of the two writes, although an old output and an old status file were
    // both present.
    EXPECT_EQ(formkit::read_dialog_texts(sink, "QUESTION").size(), 2u);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    EXPECT_NE(access(status.c_str(), F_OK), 0);
    WMSetDialogHook(nullptr);
}

TEST_F(RemoteTemplate, TemplateThatCannotBeCreatedIsReported) {
    std::string input = image(d_ + "/src/a.lv");
    // A folder standing at the template's path makes creating the file fail for any user, even
    // root, which a permission bit would not do.
    mkdir((d_ + "/src/a_task.RCStemplate").c_str(), 0755);
    vSetChainLinkTask(&gsChainLinks[0], TASK_QUICK_PROJECTION);
    write(input, "", 0, -1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Could not create command template file " + d_ + "/src/a_task.RCStemplate");
}

// Submissions run as ctuser (the queue refuses root), handing templates to
// the queue client tests' manager stand-in.
class RemoteSubmit : public ::testing::Test {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "ctuser is missing";
        ASSERT_TRUE(base_.ok());
        key_ = ct_test::unique_queue_key(1);
        base_.setenv(LVQ_MANAGER_KEY_SETTING, std::to_string(key_));
        base_.setenv("XDG_RUNTIME_DIR", "");
        record_ = base_.file("requests.txt");
    }
    void TearDown() override {
        if (stub_ > 0) ct_test::stop_child(stub_, 15000);
        // System V queues outlive the processes that use them, so this one has to be removed
        // explicitly. Without IPC_CREAT the call only looks up an existing key, and a test that
        // made no queue finds nothing to remove.
        int left = msgget(key_, 0);
        if (left >= 0) msgctl(left, IPC_RMID, nullptr);
    }

    // Submits `input` as ctuser with the chain `kinds` and copying as
    // given; the return value, warnings written to warnings.txt.
    int submit(const std::string& input, std::vector<int> kinds, bool copy) {
        const std::string cbase = base_.base(), home = base_.home();
        return base_.run([&] {
            std::string log = home + "/warnings.txt";
            // The sink lambda captures nothing, so it reaches the log's path through a static
            // pointer. The string it points to lives until the submission has returned.
            static std::string* log_path;
            log_path = &log;
            postprocess::set_warning_sink([](const std::string& text) {
                // Messages are appended and each is closed with a bar, so a check can tell where
                // the first one ends.
                if (FILE* f = std::fopen(log_path->c_str(), "a")) {
                    std::fprintf(f, "%s|", text.c_str());
                    std::fclose(f);
                }
            });
            IWSetConfig("CT_BASE", cbase.c_str());
            pp_test::ImageSpec spec;
            spec.nz = 10;
            // 101 tells a failed image write apart from a refused submission, which gives 1.
            if (!pp_test::write_image(input, spec)) return 101;
            TaskRunOptions* run = psGetTaskRunOptions();
            run->copy_inputs = copy;
            set(run->copy_destination, home + "/");
            run->auto_run_queue = 0;
            vClearTaskChain();
            for (size_t i = 0; i < kinds.size(); ++i) vSetChainLinkTask(&gsChainLinks[i], kinds[i]);
            char* paths[] = {const_cast<char*>(input.c_str())};
            return iSubmitTaskChainRemote(1, paths, 0) == 0 ? 0 : 1;
        });
    }

    ct_test::CtuserBase base_{"trsub"};
    int key_ = 0;
    pid_t stub_ = -1;
    std::string record_;
};

TEST_F(RemoteSubmit, RefusalsComeBeforeAnyTemplate) {
    const std::string input = base_.file("a.lv");
    // The last two messages end in the bar and must match the whole first warning. The first has
    // no bar and only has to match its beginning.
    struct Case {
        std::vector<int> kinds;
        bool copy;
        std::string message;
    } cases[] = {
        {{TASK_QUICK_PROJECTION},
         false,
         "You have requested remote processing a file:\n\n    " + input +
             "\n\nthat is only visible to this workstation."},
        {{TASK_QUICK_PROJECTION, TASK_SAVE_TO_WDS},
         true,
         "Save To WDS is not available as a remote task.|"},
        {{TASK_CUSTOM_EXECUTABLE}, true, "Custom Executable is not available as a remote task.|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The log is appended to, so a message left by the previous case would stand first and be
        // compared in place of the new one.
        unlink(base_.file("warnings.txt").c_str());
        EXPECT_EQ(submit(input, c.kinds, c.copy), 1);
        EXPECT_EQ(read_file(base_.file("warnings.txt")).rfind(c.message, 0), 0u)
            << read_file(base_.file("warnings.txt"));
        EXPECT_NE(access(base_.file("a_task.RCStemplate").c_str(), F_OK), 0);
    }
}

TEST_F(RemoteSubmit, TemplateGoesToTheManagerAsAJob) {
    ASSERT_TRUE(base_.install_program("/proc/self/exe", "LVQman"));
    base_.setenv("LVQ_STUB_RECORD", record_);
    stub_ = base_.spawn({base_.program("LVQman")}, base_.file("stub.log"));
    ASSERT_GT(stub_, 0);
    ASSERT_TRUE(ct_test::wait_until([&] { return msgget(key_, 0) >= 0; }, 20s));
    const std::string input = base_.file("src/a.lv");
    mkdir(base_.file("src").c_str(), 0755);
    // The template is written beside the input, so ctuser must own this folder.
    base_.give(base_.file("src"));
    EXPECT_EQ(submit(input, {TASK_QUICK_PROJECTION}, true), 0)
        << read_file(base_.file("warnings.txt"));
    const std::string path = base_.file("src/a_task.RCStemplate");
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return read_file(record_).find("2 " + path + "\n") != std::string::npos; }, 20s))
        << read_file(record_);
    EXPECT_NE(read_file(path).find("EXE $BIN_PATH/projquick\n"), std::string::npos);
}

}  // namespace
