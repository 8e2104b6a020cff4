// Task command files run by bash as the unprivileged user against stub
// engines that record their arguments: exact argv for hostile input names,
// the exit check stopping the chain, the crop replacing its input; and the
// overwrite question across inputs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "process_state.hpp"
#include "test_images.hpp"
#include "toolutils/talvanutils.h"

using ct_test::read_file;
using ct_test::write_file;

namespace {

void ignore_warning(const std::string&) {}

// A stub that writes its arguments, one a line, to $HOME/<name>.argv and
// then runs `action` (with "$@" at hand).
std::string stub(const std::string& name, const std::string& action) {
    return "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/" + name +
           ".argv\"\n" + action + "\n";
}

class TaskRun : public ::testing::Test {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        ASSERT_TRUE(base_.ok());
        postprocess::set_warning_sink(ignore_warning);
        base_.setenv("XDG_RUNTIME_DIR", "");
    }
    void TearDown() override { postprocess::set_warning_sink(nullptr); }

    void install(const std::string& name, const std::string& action) {
        std::string src = base_.root() + "/" + name + ".stub";
        write_file(src, stub(name, action));
        ASSERT_TRUE(base_.install_program(src, name));
    }

    // As ctuser: writes the input's script with the chain `chain` builds,
    // runs it with bash and returns bash's exit status (or 100 + the
    // writer's failure).
    // `write`, when given, writes the input instead of a header-only image.
    int run_chain(const std::string& input, void (*chain)(),
                  bool (*write)(const std::string&) = nullptr) {
        const std::string cbase = base_.base();
        return base_.run([&] {
            IWSetConfig("CT_BASE", cbase.c_str());
            psGetTaskRunOptions()->max_cpus = 1;
            psGetTaskRunOptions()->run_nice = 0;
            psGetTaskRunOptions()->copy_inputs = 0;
            pp_test::ImageSpec spec;
            spec.nz = 10;
            spec.wavelengths = {525, 605};
            if (write ? !write(input) : !pp_test::write_image(input, spec)) return 101;
            vClearTaskChain();
            chain();
            char script[1024];
            int ask = 0;
            if (iWriteTaskCommandFile(input.c_str(), &ask, script, sizeof script) != 0) return 102;
            return ct_test::run_program({"/bin/bash", script}, base_.file("run.log"));
        });
    }

    bool pwned_anywhere() {
        return ct_test::run_program({"/bin/bash", "-c", "test -n \"$(find \"$1\" -name pwned)\"",
                                     "find", base_.root()},
                                    base_.root() + "/find.log") == 0;
    }

    ct_test::CtuserBase base_{"trun"};
};

TEST_F(TaskRun, HostileInputNameReachesTheEnginesAsOneArgument) {
    // The crop stub writes "cropped" as its output; the projection stub
    // copies what it reads.
    install("trimedge", "printf cropped > \"$2\"");
    install("projquick", "cat \"$1\" > \"$HOME/projected\"");
    std::string folder = base_.file("in dir $(touch pwned)");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    base_.give(folder);
    std::string input = folder + "/cells 'x' $(touch pwned).lv";
    ASSERT_EQ(run_chain(input,
                        [] {
                            vSetChainLinkTask(&gsChainLinks[0], TASK_CROP);
                            auto* crop = static_cast<CropTaskOptions*>(gsChainLinks[0].options);
                            crop->keep_input = 0;
                            vSetChainLinkTask(&gsChainLinks[1], TASK_QUICK_PROJECTION);
                        }),
              0)
        << read_file(base_.file("run.log"));
    char cropped[256], status[256];
    ASSERT_EQ(TalvanGenerateFileName(input.c_str(), "CRP", "lv", cropped), 1);
    ASSERT_EQ(TalvanGenerateFileName(input.c_str(), "status", "txt", status), 1);
    EXPECT_EQ(read_file(base_.file("trimedge.argv")),
              input + "\n" + cropped + "\n-status_file\n" + status + "\n-Border\n6\n")
        << read_file(base_.file("run.log"));
    // The cropped data lies under the input's name, and the projection read it.
    EXPECT_EQ(read_file(input), "cropped");
    EXPECT_NE(access(cropped, F_OK), 0);
    EXPECT_EQ(read_file(base_.file("projected")), "cropped");
    EXPECT_EQ(read_file(base_.file("projquick.argv")).substr(0, input.size() + 1), input + "\n");
    EXPECT_FALSE(pwned_anywhere());
}

TEST_F(TaskRun, FailingEngineStopsTheChainAtItsExitCheck) {
    install("zshifter", "exit 1");
    install("trimedge", "exit 0");
    std::string input = base_.file("cells.lv");
    EXPECT_EQ(run_chain(input,
                        [] {
                            vSetChainLinkTask(&gsChainLinks[0], TASK_CHROMATIC_CORRECTION);
                            vSetChainLinkTask(&gsChainLinks[1], TASK_CROP);
                        }),
              1);
    EXPECT_NE(read_file(base_.file("zshifter.argv")), "");
    EXPECT_NE(access(base_.file("trimedge.argv").c_str(), F_OK), 0);
}

// A 32 x 24 x 6 16-bit stack with a bright block in the middle sections.
bool write_stack(const std::string& path) {
    const int nx = 32, ny = 24, nz = 6;
    if (IMOpen(7, path.c_str(), "new") != 0) return false;
    IMAlCon(7, 0);
    IMCrHdr2(7, nx, ny, nz, 1, 1, 0, 6);
    std::vector<uint16_t> plane(size_t(nx) * ny);
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                plane[size_t(y) * nx + x] =
                    uint16_t(100 + x + y + 10 * z +
                             (x > 8 && x < 20 && y > 6 && y < 16 && z > 1 && z < 4 ? 3000 : 0));
        if (IMWrSec(7, plane.data()) != 0) return false;
    }
    IMWrHdr2(7, 1);
    IMClose(7);
    return true;
}

// The sizes, mode and maximum of an image file; false when it cannot be read.
bool read_header(const std::string& path, int size[3], int& mode, float& max) {
    if (IMOpen(8, path.c_str(), "ro") != 0) return false;
    int sampling[3];
    float min = 0, mean = 0;
    IMRdHdr(8, size, sampling, &mode, &min, &max, &mean);
    IMClose(8);
    return true;
}

TEST_F(TaskRun, QuickProjectionAndVolumeRenderingRunTheStagedPrograms) {
    ASSERT_TRUE(base_.stage_program("projquick"));
    ASSERT_TRUE(base_.stage_program("volspinner"));
    ASSERT_TRUE(base_.stage_libraries());
    int size[3] = {}, mode = -1;
    float max = 0;
    // Quick projection: one section holding each pixel's brightest value.
    const std::string cells = base_.file("cells.lv");
    ASSERT_EQ(
        run_chain(
            cells, [] { vSetChainLinkTask(&gsChainLinks[0], TASK_QUICK_PROJECTION); }, write_stack),
        0)
        << read_file(base_.file("run.log"));
    char projected[256];
    ASSERT_EQ(TalvanGenerateFileName(cells.c_str(), "PRJ", "lv", projected), 1);
    ASSERT_TRUE(read_header(projected, size, mode, max)) << read_file(base_.file("run.log"));
    EXPECT_EQ(size[0], 32);
    EXPECT_EQ(size[1], 24);
    EXPECT_EQ(size[2], 1);
    EXPECT_EQ(max, 100.0f + 19 + 15 + 30 + 3000);  // the block's far corner
    // Volume rendering: the task's 15 frames of bytes, the block among them.
    const std::string beads = base_.file("beads.lv");
    ASSERT_EQ(
        run_chain(
            beads, [] { vSetChainLinkTask(&gsChainLinks[0], TASK_VOLUME_RENDERING); }, write_stack),
        0)
        << read_file(base_.file("run.log"));
    char rendered[256];
    ASSERT_EQ(TalvanGenerateFileName(beads.c_str(), "VOL", "lv", rendered), 1);
    ASSERT_TRUE(read_header(rendered, size, mode, max)) << read_file(base_.file("run.log"));
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(size[0], size[1]);
    EXPECT_GE(size[0], 32);
    EXPECT_EQ(size[2], 15);
    EXPECT_GT(max, 0.0f);
}

// Made when the test program starts, so that no copy of a program holds it
// and the children share it.
const std::string kCredential = "Zq9-" + std::to_string(getpid()) + "-credential";
const std::string& credential_text() {
    return kCredential;
}

void upload_chain() {
    vSetChainLinkTask(&gsChainLinks[0], TASK_SAVE_TO_WDS);
    auto* o = static_cast<WDSTaskOptions*>(gsChainLinks[0].options);
    std::snprintf(o->host, sizeof o->host, "db.example");
    std::snprintf(o->user, sizeof o->user, "ann");
    std::snprintf(o->credential, sizeof o->credential, "%s", credential_text().c_str());
    std::snprintf(o->project, sizeof o->project, "P");
    std::snprintf(o->dataset, sizeof o->dataset, "D");
    std::snprintf(o->category_group, sizeof o->category_group, "Cells");
    std::snprintf(o->annotation, sizeof o->annotation, "$(touch pwned)");
}

TEST_F(TaskRun, UploadGetsItsArgumentsInOrderAndTheCredentialByReference) {
    // The stub reads the credential through the "@<path>" reference.
    install("VAULTEXImporter.sh", "cat \"${2#@}\" > \"$HOME/credential.seen\"");
    const std::string started = base_.root() + "/started";
    write_file(started, "");
    std::string input = base_.file("cells.lv");
    ASSERT_EQ(run_chain(input, upload_chain), 0) << read_file(base_.file("run.log"));
    std::string argv = read_file(base_.file("VAULTEXImporter.sh.argv"));
    size_t at = argv.find("\n@");
    ASSERT_NE(at, std::string::npos) << argv;
    std::string credential = argv.substr(at + 2, argv.find('\n', at + 1) - at - 2);
    EXPECT_EQ(credential.rfind(base_.home() + "/.celestor_private/", 0), 0u) << credential;
    char status[256], cancel[256];
    ASSERT_EQ(TalvanGenerateFileName(input.c_str(), "status", "txt", status), 1);
    ASSERT_EQ(TalvanGenerateFileName(input.c_str(), "cancel", "txt", cancel), 1);
    EXPECT_EQ(argv, "ann\n@" + credential + "\ndb.example\n" + input +
                        "\n/P/D/cells.lv\nCells\n\n$(touch pwned)\n" + status + "\n" + cancel +
                        "\n");
    EXPECT_EQ(read_file(base_.file("credential.seen")), credential_text());
    // Gone after the job; in no script, log or file under /tmp.
    EXPECT_NE(access(credential.c_str(), F_OK), 0);
    base_.give(base_.file("credential.seen"));
    unlink(base_.file("credential.seen").c_str());
    // Under /tmp only what changed since the test began needs reading.
    ct_test::run_program({"/bin/bash", "-c",
                          "grep -rlF \"$1\" \"$2\"; find /tmp -xdev -type f -newer \"$3\" "
                          "-exec grep -lF \"$1\" {} + 2>/dev/null; true",
                          "scan", credential_text(), base_.root(), started},
                         base_.root() + "/grep.log");
    EXPECT_EQ(read_file(base_.root() + "/grep.log"), "");
    EXPECT_FALSE(pwned_anywhere());
}

TEST(TaskOverwrite, YesToAllAtTheFirstInputAsksNoMore) {
    pp_test::FreshState fresh;
    ct_test::WorkDir dir("tovw");
    postprocess::set_warning_sink(ignore_warning);
    IWSetConfig("CT_BASE", dir.path().c_str());
    psGetTaskRunOptions()->copy_inputs = 0;
    vClearTaskChain();
    vSetChainLinkTask(&gsChainLinks[0], TASK_CROP);
    std::vector<std::string> inputs;
    for (const char* name : {"a.lv", "b.lv"}) {
        pp_test::ImageSpec spec;
        inputs.push_back(dir.file(name));
        ASSERT_TRUE(pp_test::write_image(inputs.back(), spec));
        char out[256];
        ASSERT_EQ(TalvanGenerateFileName(inputs.back().c_str(), "CRP", "lv", out), 1);
        write_file(out, "old");
    }
    std::string sink = dir.file("dialogs.txt");
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    WMPushDialogAnswer(2);  // "Yes To All"
    int ask = 1;
    char script[512];
    EXPECT_EQ(iWriteTaskCommandFile(inputs[0].c_str(), &ask, script, sizeof script), 0);
    EXPECT_EQ(ask, 0);
    EXPECT_EQ(iWriteTaskCommandFile(inputs[1].c_str(), &ask, script, sizeof script), 0);
    std::vector<std::string> questions = formkit::read_dialog_texts(sink, "QUESTION");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(inputs[0]), std::string::npos);

    // Cancel leaves no script.
    ask = 1;
    WMPushDialogAnswer(0);
    EXPECT_EQ(iWriteTaskCommandFile(inputs[1].c_str(), &ask, script, sizeof script), -1);
    EXPECT_NE(access(dir.file("b_task.sh").c_str(), F_OK), 0);
    WMSetDialogHook(nullptr);
    vClearTaskChain();
    postprocess::set_warning_sink(nullptr);
}

}  // namespace
