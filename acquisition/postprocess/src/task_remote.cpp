// Remote task templates: the header of folder maps and job settings, then
// one LINK block per task with the program and its arguments on one line,
// written by the same block writers as the local script.

#include "postprocess/task_remote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/queue_client.h"
#include "postprocess/task_chain.h"
#include "runutils/ct_run_utils.h"
#include "task_internal.hpp"
#include "task_writer.hpp"

using namespace postprocess;

namespace {

// Turns the configured task chain into one template file per input and hands each template to the
// queue. iSubmitTaskChainRemote refuses unsuitable inputs and chains before anything is written,
// then writes and sends the templates one at a time. The writer walks gsChainLinks in order and
// fills in each link's input and output, so the chain itself holds the names of the input handled
// last. The settings live in this single struct, which psGetRemoteComputationOptions fills from
// the configuration and hands out by pointer.
RemoteComputationOptions options;

// A field that already holds text is kept, so the configuration matters only while the field is
// empty. A null key goes straight to the fallback. The field must have 256 bytes, and longer text
// is cut to 255 characters.
void text_setting(char* field, const char* key, const std::string& fallback) {
    if (field[0]) return;
    const char* v = key ? IWGetConfig(key) : nullptr;
    std::snprintf(field, 256, "%s", v && *v ? v : fallback.c_str());
}

// "$DATA_PATH/" and the rest under the local data root, else the path.
std::string header_path(const std::string& path, const std::string& root) {
    // The root is compared as a plain prefix, and a path equal to the root stays as it is. With
    // root "/", "/data/a_status.txt" becomes "$DATA_PATH/data/a_status.txt".
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0)
        return "$DATA_PATH/" + path.substr(root.size());
    return path;
}

// An unset variable becomes an empty string, because a std::string must not be built from a null
// pointer.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

// Returns 0 with the template's path stored, or -1 with the unfinished template removed. A null
// ask_overwrite means the overwrite question is not asked. The image properties come from
// first_input, not from input.
int postprocess::write_remote_template(const char* input, const char* first_input,
                                       int* ask_overwrite, std::string* template_path) {
    TaskRunOptions* run = psGetTaskRunOptions();
    RemoteComputationOptions* rcs = psGetRemoteComputationOptions();
    const std::string root = rcs->data_root_local;
    const int n = iGetTaskChainLength();
    int ask = ask_overwrite ? *ask_overwrite : 0;
    std::string path = generate(input, "task", "RCStemplate");
    // The destination and the file name are joined without a separator, so copy_destination has to
    // end in a slash: "/scratch/" and "/home/u/a.lv" give "/scratch/a.lv".
    std::string working =
        run->copy_inputs ? std::string(run->copy_destination) + base_name(input) : input;
    std::string status = generate(working.c_str(), "status", "txt");
    std::string joblog = generate(working.c_str(), "joblog", "txt");
    // Old status and log files are collected here, and the block writers add existing outputs
    // through Script::output_exists. Deletion waits until the template is complete, so a refused
    // or failed run leaves these files in place.
    std::vector<std::string> to_delete;
    for (const std::string& p : {status, joblog})
        if (exists(p)) to_delete.push_back(p);

    // O_NOFOLLOW makes the open fail when the template name is a symbolic link, and O_TRUNC
    // replaces an older template. An empty path, meaning that no name could be generated, skips
    // the open and ends in the same warning.
    int fd = path.empty()
                 ? -1
                 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
        // When fdopen fails the descriptor still belongs to this function and must be closed here.
        if (fd >= 0) close(fd);
        warn("Could not create command template file %s", path.empty() ? input : path.c_str());
        return -1;
    }
    // Used while the stream is still open, both for a failed block and for the answer "No".
    auto abandon = [&]() {
        std::fclose(out);
        unlink(path.c_str());
        return -1;
    };
    Script s;
    s.f = out;
    s.remote = true;
    s.first_input = first_input;
    s.data_root = root;
    s.otf_root = rcs->otf_root_local;
    // Zero stands for "not multi processor"; write_si_recon then asks for one thread.
    s.mp_threads = rcs->queue_style == 1 ? rcs->num_procs : 0;
    s.to_delete = &to_delete;

    s.printf("DATA_MAP %s,%s\n", rcs->data_root_local, rcs->data_root_remote);
    s.printf("OTF_MAP %s,%s\n", rcs->otf_root_local, rcs->otf_root_remote);
    s.printf("BIN_MAP %s,%s\n\n", rcs->bin_dir_local, rcs->bin_dir_remote);
    if (run->copy_inputs) s.printf("DATA_LOCAL_MOVE %s\n", run->copy_destination);
    s.printf("STATUS_FILE %s\n", header_path(status, root).c_str());
    s.printf("JOB_LOG_FILE %s\n", header_path(joblog, root).c_str());
    s.printf("HOME %s\n", env_text("HOME").c_str());
    s.printf("LOGNAME %s\n", env_text("LOGNAME").c_str());
    s.printf("SGE_ROOT %s\n", rcs->sge_root);
    s.printf("SGE_CELL %s\n", rcs->sge_cell);
    s.printf("JOB_STYLE %s\n", rcs->queue_style == 1 ? "MP" : "HT");
    s.printf("JOB_MP_NUM_THREADS %d\n", rcs->num_procs);
    if (run->copy_inputs) s.printf("PRE_EXE_MOVE 1 %s %s\n", input, working.c_str());

    // The first input's properties serve every file of the submission.
    ImageProps props;
    // Unreadable properties bring a warning but do not stop the job; the blocks are then written
    // from whatever props holds.
    if (!read_props(first_input, props))
        warn("Was not able to get image properties\nof the first image in a task chain.");
    // write_decon stores its border width here, so the value left by the previous input is cleared
    // first.
    giLastNumBorderRolloffPixels = -1;
    std::string current = working;
    int mark = 0;
    // The props keep describing the submitted image, so write_align has to be told when a
    // reconstruction came before it.
    bool after_si = false;
    for (int i = 0; i < n; ++i) {
        TaskLink& link = gsChainLinks[i];
        std::snprintf(link.input, sizeof link.input, "%s", current.c_str());
        link.output[0] = '\0';
        s.put("\nLINK\n");
        if (write_block(s, link, &mark, props, after_si) != 0) return abandon();
        s.put("\nENDLINK\n");
        if (link.kind == TASK_SI_RECONSTRUCTION) after_si = true;
        // Kinds up to TASK_STITCH hand their output to the next link, while later kinds leave the
        // current image unchanged. This depends on the order of the enum values.
        if (link.kind <= TASK_STITCH) current = link.output;
        // Also notices an existing output that the block writer did not report. The comparison
        // with input keeps the submitted file from counting as something to be overwritten.
        if (ask && !mark && current != input && exists(current)) mark = 1;
    }

    if (mark && ask) {
        char message[800];
        std::snprintf(message, sizeof message,
                      "Some output files in the processing chain for file:\n\n      %s\n\nalready "
                      "exist. Are you sure you want to overwrite them?",
                      input);
        int answer = WMQuestion(message, "Yes", "Yes To All");
        // Answer 0 drops the template, and answer 2 clears the caller's flag so that later inputs
        // are not asked about. Another answer accepts this input alone.
        if (answer == 0) return abandon();
        if (answer == 2 && ask_overwrite) *ask_overwrite = 0;
    }
    // Buffered text may reach the disk only at this point, so a full disk can show up here. The
    // stream is gone even on failure, which is why abandon, with its own fclose, can't be used.
    if (std::fclose(out) != 0) {
        unlink(path.c_str());
        warn("Could not create command template file %s", path.c_str());
        return -1;
    }
    // The mode given to open applies only to a newly created file; this also sets it on a template
    // that already existed.
    chmod(path.c_str(), 0600);
    for (const std::string& d : to_delete) {
        struct stat st;
        // Missing files and directories are passed over, so a path listed twice is skipped the
        // second time.
        if (stat(d.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        std::printf("Deleting output file %s\n", d.c_str());
        unlink(d.c_str());
    }
    if (template_path) *template_path = path;
    return 0;
}

extern "C" {

// Each call returns the same struct, so the dialog can bind its widgets to the fields. Texts are
// looked up only while empty, but the two numbers are read again on each call and overwrite
// unsaved changes. A style other than 1 becomes 0, and the processor count is held to 1 to 24, so
// 40 gives 24.
RemoteComputationOptions* psGetRemoteComputationOptions(void) {
    RemoteComputationOptions& o = options;
    text_setting(o.data_root_local, "RCS_DATA_ROOT_DIR_LOCAL", "/");
    text_setting(o.data_root_remote, "RCS_DATA_ROOT_DIR_REMOTE", "/");
    text_setting(o.otf_root_local, nullptr, "/usr/local/otf");
    text_setting(o.otf_root_remote, "RCS_OTF_DIR", "/usr/local/otf");
    text_setting(o.bin_dir_local, nullptr, base_dir() + "/bin/x86_64");
    text_setting(o.bin_dir_remote, "RCS_BIN_DIR", "/usr/local/remoteComputation/bin");
    text_setting(o.sge_root, "RCS_SGE_ROOT", "");
    text_setting(o.sge_cell, "RCS_SGE_CELL", "");
    IWGetConfigInt2("RCS_MP_QUEUE_STYLE", &o.queue_style, 0);
    IWGetConfigInt2("RCS_MP_QUEUE_NUM_PROCS", &o.num_procs, 4);
    if (o.queue_style != 1) o.queue_style = 0;
    if (o.num_procs < 1) o.num_procs = 1;
    if (o.num_procs > 24) o.num_procs = 24;
    return &o;
}

// Returns 0, or -1 at the first problem. Jobs sent before a later input fails stay in the queue.
int iSubmitTaskChainRemote(int count, char** paths, int ask_overwrite) {
    if (count < 1 || !paths) {
        warn("No input files have been specified.");
        return -1;
    }
    // The limit covers every user id below 100, not just root's 0.
    if (getuid() < 100) {
        warn("You can not add jobs to the remote queue\nif you are logged in as the root user.");
        return -1;
    }
    TaskRunOptions* run = psGetTaskRunOptions();
    if (!run->copy_inputs) {
        for (int i = 0; i < count; ++i) {
            if (!CTIsFilesystemLocal(paths[i])) continue;
            warn(
                "You have requested remote processing a file:\n\n    %s\n\nthat is only visible "
                "to this workstation. The input\nfiles must be on a shared file system for the "
                "remote\nserver to process them.\n\nYou may use the \"Move Input Files Before "
                "Processing\"\ncapability to put the files where the remote computation\nserver "
                "can access them.",
                paths[i]);
            return -1;
        }
    } else if (access(run->copy_destination, W_OK) != 0) {
        warn("Can not write to the folder:\n\n    %s\n\nchosen for moving the input files.",
             run->copy_destination);
        return -1;
    }
    const int n = iGetTaskChainLength();
    for (int i = 0; i < n; ++i) {
        const TaskLink& link = gsChainLinks[i];
        // The same rule as in chain_task_problem. That function's other checks have no part here,
        // since both kinds they concern are refused outright below.
        if (link.kind == TASK_CORRECTION) {
            auto* o = static_cast<const CorrectionTaskOptions*>(link.options);
            if (!o->do_norm && !o->use_photosensor && !o->do_zline) {
                warn("Image Correction will not work with all options Off.");
                return -1;
            }
        }
        if (link.kind == TASK_SAVE_TO_WDS) {
            warn("Save To WDS is not available as a remote task.");
            return -1;
        }
        if (link.kind == TASK_CUSTOM_EXECUTABLE) {
            warn("Custom Executable is not available as a remote task.");
            return -1;
        }
    }
    // A local copy lets "Yes To All" last through this submission and no longer.
    int ask = ask_overwrite;
    for (int f = 0; f < count; ++f) {
        std::string path;
        if (write_remote_template(paths[f], paths[0], &ask, &path) != 0) return -1;
        if (!iSendJobToLVQman(path.c_str())) {
            warn("Failed to add the job to the queue");
            return -1;
        }
        if (run->auto_run_queue) iRunLVQmanQueueNow();
    }
    return 0;
}

}  // extern "C"

// Empties the text fields so that the next psGetRemoteComputationOptions call reads the
// configuration again. The struct is assigned in place, so pointers to it stay valid.
void postprocess::reset_remote_options() {
    options = RemoteComputationOptions{};
}
