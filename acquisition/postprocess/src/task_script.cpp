// Task command files: the bash script of one input file with the blocks of
// its chain's tasks. Paths and exported values are single-quoted so that
// blanks, quotes, "$" and backticks in names stay plain text.

#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "lvlens/lvlens.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "postprocess/vorta_utils.h"
#include "runutils/ct_run_utils.h"
#include "task_internal.hpp"
#include "task_writer.hpp"
#include "toolutils/talvanutils.h"

namespace postprocess {

// Writes the bash script for one input by walking the task chain, and supplies the naming, quoting
// and header-reading helpers that the block writers share. iWriteTaskCommandFile checks the chain,
// opens the script, writes the environment and then passes each link to write_block, which picks
// the writer by task kind. A link's output name becomes the next link's input, and a writer's
// failure makes the caller discard the script. The remote template goes through the same
// write_block, with Script::remote switching the form of the text. The chain links, the border
// width and the OTF folder are process-wide state.
bool read_props(const char* path, ImageProps& p) {
    int stream = 0;
    if (IMOpen2(&stream, path, "ro") != 0) return false;
    bool ok = true;
    int size[3], sampling[3], mode;
    float mn, mx, mean;
    if (IMRdHdr(stream, size, sampling, &mode, &mn, &mx, &mean) != 0) ok = false;
    if (ok) {
        p.nx = size[0];
        p.ny = size[1];
        IMRtZWTP2(stream, &p.nz, &p.nw, &p.nt, &p.np);
        float waves[32] = {0};
        int count = 0;
        if (IMRtWav(stream, &count, waves) == 0) {
            // The buffer holds 32 wavelengths. Each pass adds one entry to both lists, so
            // excitations[i] belongs to wavelengths[i]; an excitation that can't be read is
            // entered as 0.
            for (int i = 0; i < count && i < 32; ++i) {
                p.wavelengths.push_back(static_cast<int>(waves[i]));
                double ex = 0;
                if (IMRtExHdrValueZWT(stream, 0, i, 0, 10, &ex) != 0) ex = 0;
                // Adding 0.5 rounds the excitation, so 487.6 gives 488, whereas the wavelength
                // above is cut to its whole part.
                p.excitations.push_back(static_cast<int>(ex + 0.5));
            }
        }
        IMRtLensID(stream, &p.lens);
        IMRtDel(stream, p.del);
        p.si_mode = VortaGetImagingMode(stream);
    }
    // Reached after a failed header read too, so an opened stream is closed on both paths.
    IMClose(stream);
    return ok;
}

// Bash expands nothing between single quotes. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', which still
// counts as one argument.
std::string q(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The setting wins over the environment variable, and the result is empty when neither is set.
std::string base_dir() {
    const char* v = IWGetConfig("CT_BASE");
    if (!v || !*v) v = std::getenv("CT_BASE");
    return v ? v : "";
}

// An empty result means that no name could be made. Callers have to test for it before using the
// name.
std::string generate(const char* input, const char* tag, const char* ext) {
    char out[TALVAN_NAME_SIZE];
    if (!TalvanGenerateFileName(input, tag, ext, out)) return "";
    return out;
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/x/a.lv" gives "/x", "/a.lv" gives "/", and a bare "a.lv" gives ".".
std::string dir_name(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// access follows symbolic links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

// The field must have 256 bytes; longer text is cut to fit with its terminator.
void copy_text_to(char* field, const std::string& text) {
    std::snprintf(field, 256, "%s", text.c_str());
}

void Script::printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
}

// Templates get no heading or echo. The backticks around date are written as they are, so the time
// is taken when the script runs, not when it is written.
void Script::block_start(const char* title, const char* start) {
    if (!remote) printf("#\n# %s\n#\necho ---- Starting %s at `date`\n\n", title, start);
}

// For a template the result holds the EXE line and the start of the ARGS line, so the arguments
// must follow directly, and any PRE_EXE_MOVE line must already be written. For a script it is the
// quoted program path, with nice in front when run_nice is set.
std::string Script::prog(const char* program) const {
    if (remote) return std::string("EXE $BIN_PATH/") + program + "\nARGS ";
    std::string prefix = psGetTaskRunOptions()->run_nice ? "nice -n 18 " : "";
    return prefix + q(base_dir() + "/bin/x86_64/" + program);
}

// The result starts with a blank, so callers join arguments without one of their own. With root
// "/", "/x/a.lv" gives " $DATA_PATH/x/a.lv"; a path outside the root is passed on unchanged.
std::string Script::mapped(const std::string& path) const {
    if (path.size() > data_root.size() && path.compare(0, data_root.size(), data_root) == 0)
        return " $DATA_PATH/" + path.substr(data_root.size());
    return " " + path;
}

std::string Script::mapped_otf(const std::string& path) const {
    if (path.size() > otf_root.size() && path.compare(0, otf_root.size(), otf_root) == 0)
        return " $OTF_PATH/" + path.substr(otf_root.size());
    return " " + path;
}

// The mark is set but not cleared here, so one existing output anywhere in the chain is enough to
// raise the overwrite question. Only remote runs list the file for deletion.
void Script::output_exists(const std::string& path, int* mark) const {
    if (!exists(path)) return;
    *mark = 1;
    if (remote && to_delete) to_delete->push_back(path);
}

// The text is cut to 499 characters, then goes to the warning sink if one is installed and
// otherwise to a dialog box.
void error(const char* format, ...) {
    char text[500];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text is passed through "%s" so that a percent sign in a file name is not read
    // as a format.
    if (has_warning_sink())
        warn("%s", text);
    else
        WMConfirmError("%s", text);
}

}  // namespace postprocess

using namespace postprocess;

namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The OTF folder, found once per process.
std::string otf_folder;

// "$?" is the status of the command just before this text. A non-zero status ends the script with
// 1, so later tasks don't run.
void exit_check(Script& s) {
    s.put("\n# Check exit status\nif [ \"$?\" != \"0\" ]; then\n    exit 1\nfi\n\n");
}

}  // namespace

// Writes the deconvolution block; 0, or -1 after a message.
int postprocess::write_decon(Script& s, TaskLink& link, int* mark, const ImageProps& p) {
    auto* o = static_cast<DeconTaskOptions*>(link.options);
    // The folder is remembered after the first use, so a changed LV_OTF has no effect until
    // reset_otf_folder is called.
    if (otf_folder.empty()) {
        const char* v = IWGetConfig("LV_OTF");
        otf_folder = v && *v ? v : "/usr/local/otf";
    }
    std::string out = generate(link.input, "D3D", "lv");
    std::string log = generate(link.input, "D3D_log", "txt");
    if (out.empty() || log.empty()) {
        postprocess::warn("Can not deconvolve file:\n   %s.\n\nThe output name is too long.",
                          link.input);
        return -1;
    }
    // The caller takes link.output as the next link's input, so it must be filled before this
    // function succeeds.
    copy_text_to(link.output, out);
    copy_text_to(o->log_file, log);

    if (!s.remote && !CTIsFilesystemLocal(out.c_str())) {
        WMLogMessage("DECONVOLUTION TASK WARNING: Request made to save to non-local filesystem: %s",
                     out.c_str());
        // The flag starts set when NEVER_ASK_FSTYPE is on, and otherwise comes from the stored
        // setting. It is stored back after the call, and an answer other than 1 gives up the whole
        // chain.
        int never = 0, flag = 0;
        if (IWGetConfigBoolean("NEVER_ASK_FSTYPE", &never) && never)
            flag = 1;
        else
            IWGetConfigBoolean("^DECON_ASK_FSTYPE_NA", &flag);
        int answer = WMConfirmNA(
            &flag,
            "WARNING: The destination you have chosen for deconvolution:\n\n   ( %s )\n\nappears "
            "to be something other than a local hard drive.\n\nThis is NOT SUPPORTED by Celestor "
            "and may result in\ndeconvolution failing.\n\nAre you sure you want to continue?",
            out.c_str());
        IWSetConfigBoolean("^DECON_ASK_FSTYPE_NA", flag);
        if (answer != 1) return -1;
    }

    std::string otf;
    // In automatic mode a setting for the lens wins, for example LENS_10_OTF for lens 10, and the
    // lens library's file name is the second choice. Both are taken relative to the OTF folder,
    // while a file chosen by the user is used as given.
    if (o->auto_otf) {
        char key[32];
        std::snprintf(key, sizeof key, "LENS_%d_OTF", p.lens);
        const char* name = IWGetConfig(key);
        if (name && *name) {
            otf = otf_folder + "/" + name;
        } else {
            char* lib = nullptr;
            if (LVL_iGenerateOTFLibraryFileName(p.lens, &lib, otf_folder.c_str()) == 0 && lib)
                otf = otf_folder + "/" + lib;
            // The name belongs to the caller of the library function; free accepts the null left
            // when nothing was returned.
            free(lib);
        }
    } else {
        otf = o->otf_file;
    }
    if (otf.empty()) {
        postprocess::warn("Can not deconvolve file:\n   %s.\n\nOTF file not found.", link.input);
        return -1;
    }
    // Tested now, so that the user hears of an unreadable OTF before the job is run.
    if (access(otf.c_str(), R_OK) != 0) {
        postprocess::warn(
            "Can not deconvolve file:\n   %s.\n\nOTF file:\n   %s\n\ncould not be read.",
            link.input, otf.c_str());
        return -1;
    }

    // The border is 1/64 of width plus height, with a floor of 6: 512 by 512 gives 1024 / 64 = 16,
    // and 100 by 100 gives 6. At the threshold 384 / 64 is also 6, so there is no jump.
    int border = p.nx + p.ny < 384 ? 6 : (p.nx + p.ny) / 64;
    giLastNumBorderRolloffPixels = border;
    int nzpad = 64;
    // Up to 32 sections the padding is 64. Above that it is twice the next power of two: 33 to 64
    // sections give 128, and 65 give 256.
    if (p.nz > 32) {
        int power = 1;
        while (power < p.nz) power *= 2;
        nzpad = 2 * power;
    }
    // Comes after the checks, so a block that is refused neither raises the overwrite question nor
    // lists a file for deletion.
    s.output_exists(out, mark);

    const char* end = s.end();
    s.block_start("Deconvolve Task", "Deconvolve Task");
    if (s.remote) {
        TaskRunOptions* run = psGetTaskRunOptions();
        std::string mapped_otf = s.mapped_otf(otf);
        // When inputs are moved the OTF moves with them, and its new path is mapped as data rather
        // than against the OTF root. The move line has to be written before prog starts the EXE
        // line.
        if (run->copy_inputs) {
            std::string moved = std::string(run->copy_destination) + base_name(otf);
            s.printf("PRE_EXE_MOVE 0 %s %s\n", otf.c_str(), moved.c_str());
            mapped_otf = s.mapped(moved);
        }
        s.printf("%s%s%s %s", s.prog(link.program1).c_str(), s.mapped(link.input).c_str(),
                 s.mapped(out).c_str(), mapped_otf.c_str());
        s.put("  -status_file=$STATUS_FILE ");
    } else {
        s.printf("%s %s", s.prog(link.program1).c_str(), end);
        s.printf("%s %s %s", q(link.input).c_str(), q(out).c_str(), end);
        s.printf("  %s %s", q(otf).c_str(), end);
        s.printf("  -status_file=\"$STATUS_FILE\" %s", end);
    }
    std::string pass;
    for (int w : p.wavelengths) {
        // Wavelengths from 201 to 999 are processed, and the others are listed to pass through:
        // 528, 100 and 50 give "-pass=100:50".
        if (w >= 201 && w <= 999) continue;
        pass += (pass.empty() ? "  -pass=" : ":") + std::to_string(w);
    }
    s.printf(" %s %s", pass.c_str(), end);
    s.printf("  -method=%d -ncycl=%d %s %s %s", iDeconMethodCode(o->method), o->num_cycles,
             o->decon_projections ? "-2D" : "", o->save_float ? "-float" : "", end);
    if (o->do_corr) {
        // Some switches depend on others: -nophoton is also written when normalization is off, and
        // -smzline needs both do_zline and do_zsmooth.
        s.printf("  -cor %s %s %s %s %s -camIntensityOffset=%d %s", o->do_norm ? "" : "-nonorm",
                 !o->do_norm || !o->use_photosensor ? "-nophoton" : "",
                 o->do_bleach ? "" : "-nobleach", o->do_zline ? "" : "-nozline",
                 o->do_zline && o->do_zsmooth ? "-smzline" : "", o->cam_offset, end);
    }
    s.printf("  -smooth=%f:%f -apodize=%d -nsmod=%d -wiener=%f %s", o->smooth[0], o->smooth[1],
             border, o->nsmod, o->wiener, end);
    s.printf("  -nzpad=%d -prefilter=%f:%f -scale=%f -mem -i2iter %s %s", nzpad, o->prefilter[0],
             o->prefilter[1], o->scale, p.nt >= 2 ? "-noautoscale" : "", end);
    // "&>" sends both output and error text to the log; it ends the command, so no argument may
    // follow it.
    if (!s.remote) s.printf("&>%s\n", q(log).c_str());
    return 0;
}

// Writes the image correction block; 0, or -1 after a message.
int postprocess::write_correction(Script& s, TaskLink& link, int* mark, const ImageProps& p) {
    auto* o = static_cast<CorrectionTaskOptions*>(link.options);
    std::string out = generate(link.input, "COR", "lv");
    std::string plot = generate(link.input, "COR_plt", "txt");
    std::string log = generate(link.input, "COR_log", "txt");
    // The block needs three names, and one that can't be made refuses the task before link.output
    // is changed.
    if (out.empty() || plot.empty() || log.empty()) {
        postprocess::warn("Can not correct file:\n   %s.\n\nThe output name is too long.",
                          link.input);
        return -1;
    }
    copy_text_to(link.output, out);
    copy_text_to(o->log_file, log);
    s.output_exists(out, mark);

    const char* end = s.end();
    s.block_start("Image Correction Task", "Image Correction Task");
    if (s.remote)
        s.printf("%s%s%s%s", s.prog(link.program1).c_str(), s.mapped(link.input).c_str(),
                 s.mapped(out).c_str(), s.mapped(plot).c_str());
    else
        s.printf("%s %s %s %s %s", s.prog(link.program1).c_str(), q(link.input).c_str(),
                 q(out).c_str(), q(plot).c_str(), end);
    if (!p.wavelengths.empty()) {
        std::string in_range, pass;
        for (int w : p.wavelengths) {
            // Sorts the wavelengths into the two lists the program takes: 528, 608 and 1200 give
            // "-w=528:608" and "-pass=1200". A list without entries leaves its option out.
            std::string& list = w >= 201 && w <= 999 ? in_range : pass;
            list += (list.empty() ? "" : ":") + std::to_string(w);
        }
        // The joined temporary string lives until the whole printf call has ended, so the pointer
        // from c_str stays valid during it.
        s.printf("%s  %s", in_range.empty() ? "" : ("  -w=" + in_range).c_str(), end);
        s.printf("%s %s", pass.empty() ? "" : ("  -pass=" + pass).c_str(), end);
    } else {
        s.printf(" %s", end);
    }
    s.printf("%s%s%s%s%s -camIntensityOffset=%d  %s", o->do_norm ? "" : " -nonorm",
             o->use_photosensor ? "" : " -nophoton", o->do_bleach ? "" : " -nobleach",
             o->do_zline ? "" : " -nozline", o->do_zsmooth ? " -smzline" : "", o->cam_offset, end);
    if (!s.remote) s.printf("&>%s\n", q(log).c_str());
    return 0;
}

// Returns the writer's result. An unknown kind gives -1 without a message, and only write_align
// needs to know whether a reconstruction came earlier.
int postprocess::write_block(Script& s, TaskLink& link, int* mark, ImageProps& p, bool after_si) {
    switch (link.kind) {
        case TASK_DECONVOLUTION:
            return write_decon(s, link, mark, p);
        case TASK_CORRECTION:
            return write_correction(s, link, mark, p);
        case TASK_CHROMATIC_CORRECTION:
            return write_chromatic(s, link, mark, p);
        case TASK_SI_RECONSTRUCTION:
            return write_si_recon(s, link, mark, p);
        case TASK_ALIGN_IMAGE:
            return write_align(s, link, mark, p, after_si);
        case TASK_CROP:
            return write_crop(s, link, mark, p);
        case TASK_QUICK_PROJECTION:
            return write_projection(s, link, mark, p);
        case TASK_VOLUME_RENDERING:
            return write_volume(s, link, mark, p);
        case TASK_STITCH:
            return write_stitch(s, link, mark, p);
        case TASK_EXPORT:
            return write_export(s, link, mark, p);
        case TASK_SAVE_TO_WDS:
            return write_wds(s, link, mark, p);
        case TASK_CUSTOM_EXECUTABLE:
            return write_custom(s, link, mark, p);
        default:
            return -1;
    }
}

// Returns the first problem in chain order, or null when there is none, as for an empty chain. The
// texts are literals, so the caller must not free them.
const char* postprocess::chain_task_problem() {
    const int n = iGetTaskChainLength();
    for (int i = 0; i < n; ++i) {
        const TaskLink& link = gsChainLinks[i];
        if (link.kind == TASK_CORRECTION) {
            auto* o = static_cast<const CorrectionTaskOptions*>(link.options);
            // Bleach correction on its own does not count: one of normalization, photosensor or
            // z-line must be on.
            if (!o->do_norm && !o->use_photosensor && !o->do_zline)
                return "Image Correction will not work with all options Off.";
        }
        if (link.kind == TASK_SAVE_TO_WDS) {
            auto* o = static_cast<const WDSTaskOptions*>(link.options);
            if (!o->host[0] || !o->user[0] || !o->credential[0] || !o->project[0] || !o->dataset[0])
                return "To Save To WDS, you must provide:\n    Database Host Name, User, "
                       "Password,\n    Project, and Dataset.\n    (select the task Options "
                       "button)";
        }
        // Every position but the last is refused, so a chain can't hold two custom executables
        // either.
        if (link.kind == TASK_CUSTOM_EXECUTABLE && i != n - 1)
            return "If a Custom Executable is specified,\nit must be the last task in the list.";
    }
    return nullptr;
}

extern "C" {

// Null text is treated as empty. The size must cover the added quotes and the terminator: "a b"
// needs 6 bytes. When the buffer is missing or too small the result is -1 and nothing is written.
int iShellQuote(const char* text, char* out, size_t size) {
    std::string quoted = q(text ? text : "");
    if (!out || quoted.size() + 1 > size) return -1;
    std::memcpy(out, quoted.c_str(), quoted.size() + 1);
    return 0;
}

int iCheckTaskChainForSubmission(void) {
    if (const char* problem = postprocess::chain_task_problem()) {
        postprocess::warn("%s", problem);
        return -1;
    }
    return 0;
}

// Returns 0 with the script's path copied to script, if given, or -1. After "Yes To All" the
// caller's flag is cleared, so passing the same flag for the next input skips the question.
int iWriteTaskCommandFile(const char* input, int* ask_overwrite, char* script, size_t size) {
    if (!input || !*input) return -1;
    if (const char* problem = postprocess::chain_task_problem()) {
        postprocess::warn("%s", problem);
        return -1;
    }
    int ask = ask_overwrite ? *ask_overwrite : 0;
    TaskRunOptions* run = psGetTaskRunOptions();
    std::string script_path = generate(input, "task", "sh");
    std::string status = generate(input, "status", "txt");
    if (script_path.empty() || status.empty()) {
        postprocess::warn("Could not create command script file %s", input);
        return -1;
    }
    // With copied inputs the status file goes beside the copy, while the script itself stays
    // beside the original input.
    if (run->copy_inputs) status = std::string(run->copy_destination) + base_name(status);

    int fd = open(script_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        postprocess::warn("Could not create command script file %s", script_path.c_str());
        return -1;
    }
    // Collects side files that go with the script, so that giving up removes them together with
    // it.
    std::vector<std::string> made;
    Script s;
    s.f = f;
    s.made = &made;
    s.first_input = input;
    auto abandon = [&]() {
        std::fclose(f);
        unlink(script_path.c_str());
        for (const std::string& m : made) unlink(m.c_str());
        return -1;
    };

    std::string base = base_dir();
    s.put("#!/bin/bash \n# Celestor Task Command File\n");
    // Without a positive limit the variable is not set by the script.
    if (run->max_cpus > 0) s.printf("export OMP_NUM_THREADS=%d\n", run->max_cpus);
    s.printf("export STATUS_FILE=%s\n", q(status).c_str());
    s.printf("export HOME=%s\n", q(env_or_empty("HOME")).c_str());
    s.printf("export LOGNAME=%s\n", q(env_or_empty("LOGNAME")).c_str());
    s.printf("export CT_BASE=%s\n", q(base).c_str());
    s.printf("export LV_BASE=%s\n", q(base).c_str());
    s.printf("export LD_LIBRARY_PATH=%s\n\n", q(base + "/lib/x86_64").c_str());

    // Cleared before the blocks are written, since write_decon leaves its border width here for
    // the process.
    giLastNumBorderRolloffPixels = -1;
    ImageProps props;
    if (!read_props(input, props))
        postprocess::warn(
            "Was not able to get image properties\nof the first image in a task chain.");

    std::string current = input;
    if (run->copy_inputs) {
        std::string copy = std::string(run->copy_destination) + base_name(input);
        // When the destination is the input's own folder both names are the same, and there is
        // nothing to copy.
        if (copy != input) {
            s.printf("echo ---- Copying input files to %s\n", q(run->copy_destination).c_str());
            s.put("echo Copying input file > \"$STATUS_FILE\"\n");
            // The star stands outside the quotes so that bash expands it; files whose names begin
            // with the input's full name are copied along with it.
            s.printf("cp %s* %s\n\n", q(input).c_str(), q(run->copy_destination).c_str());
            exit_check(s);
            current = copy;
        }
    }

    int mark = 0;
    bool after_si = false;
    int n = iGetTaskChainLength();
    for (int i = 0; i < n; ++i) {
        TaskLink& link = gsChainLinks[i];
        std::snprintf(link.input, sizeof link.input, "%s", current.c_str());
        // Cleared first so that an output name left from an earlier input can't be taken for this
        // one's.
        link.output[0] = '\0';
        int rc = write_block(s, link, &mark, props, after_si);
        if (rc != 0) return abandon();
        if (link.kind == TASK_SI_RECONSTRUCTION) after_si = true;
        // Kinds after TASK_STITCH in the enum don't produce the next link's image, so the current
        // one is kept.
        if (link.kind <= TASK_STITCH) current = link.output;
        exit_check(s);
        s.put("\necho ---- Finished Task at `date`\n\n");
        if (ask && !mark && current != input && exists(current)) mark = 1;
    }

    if (mark && ask) {
        char message[800];
        std::snprintf(message, sizeof message,
                      "Some output files in the processing chain for file:\n\n      %s\n\nalready "
                      "exist. Are you sure you want to overwrite them?",
                      input);
        int answer = WMQuestion(message, "Yes", "Yes To All");
        // Asked after the whole chain is written, because only then are all the output names
        // known.
        if (answer == 0) return abandon();
        if (answer == 2 && ask_overwrite) *ask_overwrite = 0;
    }

    // The stream is closed whether or not this succeeds, so the failure path only unlinks and
    // doesn't go through abandon.
    if (std::fclose(f) != 0) {
        unlink(script_path.c_str());
        postprocess::warn("Could not create command script file %s", script_path.c_str());
        return -1;
    }
    // Makes a script that already existed executable too, since open sets the mode only on files
    // it creates.
    chmod(script_path.c_str(), 0700);
    if (script) std::snprintf(script, size, "%s", script_path.c_str());
    return 0;
}

}  // extern "C"

// Makes the next write_decon look up LV_OTF again.
void postprocess::reset_otf_folder() {
    otf_folder.clear();
}
