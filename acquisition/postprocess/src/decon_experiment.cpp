// Deconvolution during an experiment. The X thread copies each written time
// point into a chunk file and queues it as a part of its file's job; one
// worker thread runs the parts in order, each through a bash script that
// starts velquor with a status file, and joins a job's part outputs with
// seriesjoin once its last part is done. A 1 s time-out shows the running
// part's progress. The job list, part states and the cancel and finishing
// flags are shared under one mutex, never held while a child runs.

#include "postprocess/decon_experiment.h"

#include <X11/Intrinsic.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/status_area.h"
#include "decon_jobs.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "lvlens/lvlens.h"
#include "core/macro_run_state.h"
#include "postprocess/postprocess.h"
#include "toolutils/talvanutils.h"

namespace {

// Size of the per-wavelength arrays. A slot at or beyond the file's wavelength count keeps 0 in
// pass and -1 in photo.
constexpr int kWaves = 5;
// Part states. A part leaves kWaiting once, through kRunning to kDone or kFailed, or straight to
// kFailed when its script cannot be started.
constexpr int kWaiting = 1, kRunning = 2, kFailed = 3, kDone = 4;

// One time point's work. The four names all derive from the chunk path, so clean_up can delete the
// files without further bookkeeping. After queueing, the worker alone changes state and pid, under
// g_mutex.
struct DeconPart {
    std::string chunk, output, log, script;
    int pass[kWaves] = {0, 0, 0, 0, 0};
    int state = kWaiting;
    pid_t pid = 0;
};

// One image file's deconvolution. The slot index in parts is the time index, and a slot stays null
// until that time point has been queued. parts_finished counts failed parts too, so a failure
// cannot keep the job open.
struct DeconJob {
    std::string file, output, log, otf;
    // Borrowed from psGetTimeDeconParams and not freed here. Each part copies the record when its
    // script is written, so a part runs with the values of that moment.
    DeconTimeParams* options = nullptr;
    // Photosensor reference values taken at time index 0 and used for every part of the job; -1
    // stands for no value.
    double photo[kWaves] = {-1, -1, -1, -1, -1};
    int nx = 0, ny = 0, nz = 0;
    int part_count = 0, parts_finished = 0;
    std::vector<std::unique_ptr<DeconPart>> parts;  // part_count + 1 slots
};

std::mutex g_mutex;
std::condition_variable g_wake;
// Changes under g_mutex with every arrival or cancel. Comparing it with an earlier reading tells
// the worker whether something came in while it was not waiting.
unsigned long g_events = 0;  // queued time points and cancels
// Worked through from the front. Jobs are held by pointer, so the address of the front job stays
// valid when a new job makes the vector grow; the worker is the one that erases.
std::vector<std::unique_ptr<DeconJob>> g_jobs;
int g_num_jobs = 0;
bool g_cancel = false;
bool g_finishing = false;
// True from the moment a worker is decided on until it has found the list empty, both under
// g_mutex, so two workers cannot run at once.
bool g_worker = false;
XtIntervalId g_watch = 0;
// Belongs to the X thread and is therefore used without the mutex.
bool g_watch_active = false;
std::string g_otf_folder;
// Negative means not read yet; cpu_limit then asks the settings.
int g_cpu_limit = -1;
std::string g_last_status;
bool g_finishing_shown = false;

bool verbose_on() {
    return verbose && *verbose;
}

void default_status(const char* text) {
    // The text goes in as an argument, not as the format, because file names in it may contain a
    // percent sign.
    vSetMainStatusf("%s", text);
}
void (*g_status_sink)(const char*) = default_status;

void show_status(const char* format, ...) __attribute__((format(printf, 1, 2)));
void show_status(const char* format, ...) {
    // Cuts the text to 100 characters. The cut text is what g_last_status keeps, and the watcher
    // builds its own text in a buffer of the same size, so the two can be compared.
    char text[101];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_last_status = text;
    g_status_sink(text);
}

// A message on the error stream and, with the program's prefix, in the log.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::fputs(text, stderr);
    WMLogMessage("Scanora3D: %s", text);
}

std::string last_component(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string install_base() {
    char base[256] = "";
    IWRetBaseDirectory(base);
    return base;
}

// Falls back to 1 when the system cannot tell, so the result is at least 1.
int processors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

// Guards g_cpu_limit alone. Being separate from g_mutex, it lets a slow settings lookup go on
// without blocking the job list.
std::mutex g_cpu_mutex;

void remove_file(const std::string& path) {
    if (!path.empty()) unlink(path.c_str());
}

// Creates (or empties) a regular file without following a link.
int create_private(const std::string& path, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    // The mode given to open is reduced by the umask and ignored for a file that already exists,
    // so it is set again here. A script left over with mode 0600, for example, becomes 0700 and
    // can be executed.
    if (fd >= 0 && fchmod(fd, mode) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Takes over the malloc'ed name and frees it. The result is empty when there is no private
// directory; remove_file ignores an empty path.
std::string status_file(const std::string& chunk) {
    char* name = cDeconStatusFileName(chunk.c_str());
    std::string s = name ? name : "";
    std::free(name);
    return s;
}

// ---- the chunk of one time point ----

int fail_chunk(int stream, const std::string& chunk, const char* what) {
    std::fprintf(stderr, "(iStartDeconChunk): %s failed:  output file %s\n", what, chunk.c_str());
    WMLogMessage("Scanora3D (iStartDeconChunk): %s failed:  output file %s\n", what, chunk.c_str());
    IMClose(stream);
    unlink(chunk.c_str());
    return -1;
}

// Copies time index t of the experiment's file into a file of its own with a single time point, so
// velquor can work on it while the acquisition goes on writing. Returns 0 or -1; on -1 after
// opening, no chunk is left behind. Runs without g_mutex, since the copy may take long.
int iStartDeconChunk(FileInfo* file, int t, int stream, const std::string& chunk) {
    const int in = file->stream;
    // The source stream's dimensions are set from the file record and its header written before
    // sections are located by z, wavelength and time below.
    IMAlZWT(in, file->nz, file->nw, file->nt, file->sequence);
    IMWrHdr2(in, 1);
    int nx = 0, ny = 0, bytes = 0;
    IMRtXY(in, &nx, &ny);
    IMRtBytesPerPixel(in, &bytes);
    std::vector<unsigned char> section;
    try {
        // One section is held at a time. A 512 by 512 image with 2 bytes per pixel needs 524288
        // bytes; 2 is also assumed when the stream gives no usable pixel size.
        section.resize(size_t(nx) * size_t(ny) * size_t(bytes > 0 ? bytes : 2));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, " **** Memory allocation failed (deconvolve time point %d)\n", t);
        WMLogMessage("Scanora3D: **** Memory allocation failed (deconvolve time point %d)\n", t);
        return -1;
    }
    struct stat st {};
    // A planted link or other non-file in the chunk's place is refused.
    if (lstat(chunk.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "(iStartDeconChunk): Could not open output file %s\n", chunk.c_str());
        WMLogMessage("Scanora3D (iStartDeconChunk): Could not open output file %s\n",
                     chunk.c_str());
        return -1;
    }
    if (IMOpen(stream, chunk.c_str(), "new") != 0) {
        std::fprintf(stderr, "(iStartDeconChunk): Could not open output file %s\n", chunk.c_str());
        WMLogMessage("Scanora3D (iStartDeconChunk): Could not open output file %s\n",
                     chunk.c_str());
        unlink(chunk.c_str());
        return -1;
    }
    if (IMTrHdr(stream, in) != 0) return fail_chunk(stream, chunk, "IMTrHdr");
    // The header just copied describes the whole time lapse, so the time count is brought down to
    // 1 before any section is written.
    IMAlZWT(stream, file->nz, file->nw, 1, file->sequence);
    IMAlWav(stream, file->nw, file->waves);
    int ints = 0, floats = 0;
    // A failed query is treated like a file without extended header, and the record copy below is
    // then left out.
    if (IMRtExHdrSize(in, &ints, &floats) != 0) ints = floats = 0;
    const bool records = ints + floats > 0;
    if (records) IMAlExHdrSize(stream, ints, floats, file->nw * file->nz);
    for (int w = 0; w < file->nw; w++)
        for (int z = 0; z < file->nz; z++) {
            // Reads at time t but writes at time 0, the one time point the chunk has.
            if (IMPosnZWT(in, z, w, t) != 0 || IMRdSec(in, section.data()) != 0)
                return fail_chunk(stream, chunk, "IMRdSec");
            if (IMPosnZWT(stream, z, w, 0) != 0 || IMWrSec(stream, section.data()) != 0)
                return fail_chunk(stream, chunk, "IMWrSec");
            if (records) {
                // The same section has different numbers in the two files, because the source
                // counts all time points. Each file is asked for its own number before the record
                // is copied.
                int from = 0, to = 0;
                IMRtSecNum2(in, z, w, t, 0, &from);
                IMRtSecNum2(stream, z, w, 0, 0, &to);
                IMTrExHdr(stream, in, to, from);
            }
        }
    if (IMWrHdr2(stream, 1) != 0) return fail_chunk(stream, chunk, "IMWrSec");
    IMClose(stream);
    return 0;
}

// ---- running a part ----

// Waits for the part's script; its state from the way it ended.
int wait_part(DeconPart& part, pid_t pid) {
    int status = 0;
    pid_t r;
    // A signal handler can interrupt the wait while the child is still running; the wait is then
    // repeated.
    do r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    const char* chunk = part.chunk.c_str();
    if (r != pid) {
        report("tWatchJobsThread: Deconvolve of %s terminated for an unknown reason.\n", chunk);
        return kFailed;
    }
    if (WIFEXITED(status)) {
        if (verbose_on())
            std::printf("tWatchJobsThread: Deconvolve of %s finished with a status of %d\n", chunk,
                        WEXITSTATUS(status));
        return WEXITSTATUS(status) == 0 ? kDone : kFailed;
    }
    if (WIFSIGNALED(status))
        report("tWatchJobsThread: Deconvolve of %s exited due to signal %d.\n", chunk,
               WTERMSIG(status));
    else if (WIFSTOPPED(status))
        report("tWatchJobsThread: Deconvolve of %s was stopped by signal %d.\n", chunk,
               WSTOPSIG(status));
    else
        report("tWatchJobsThread: Deconvolve of %s failed for unknown reasons.\n", chunk);
    return kFailed;
}

// Writes the part's script and starts it; its process id, or -1.
pid_t iRunDeconPart(const DeconJob& job, const DeconPart& part) {
    if (verbose_on()) std::printf("tWatchJobsThread: Running job %s\n", part.chunk.c_str());
    const int fd = create_private(part.script, 0700);
    if (fd < 0) {
        const char* why = std::strerror(errno);
        std::fprintf(stderr, "iRunDeconPart: Could not create command file %s:\n   %s.\n",
                     part.script.c_str(), why);
        WMLogMessage("iRunDeconPart: Could not create command file %s:\n   %s.\n",
                     part.script.c_str(), why);
        return -1;
    }
    decon_jobs::ScriptSpec spec;
    spec.base = install_base();
    spec.chunk = part.chunk;
    spec.output = part.output;
    spec.otf = job.otf;
    spec.status = status_file(part.chunk);
    spec.log = part.log;
    spec.cpus = decon_jobs::cpu_limit();
    spec.nx = job.nx;
    spec.ny = job.ny;
    spec.nz = job.nz;
    std::memcpy(spec.pass, part.pass, sizeof spec.pass);
    std::memcpy(spec.photo, job.photo, sizeof spec.photo);
    spec.options = *job.options;
    const std::string text = decon_jobs::part_script(spec);
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // The descriptor is closed first, whether or not the write succeeded. It also has to be closed
    // before execv, because the kernel refuses to execute a file that is open for writing. A short
    // write counts as a failure, so half a script is not run.
    if (close(fd) != 0 || !written) {
        std::fprintf(stderr, "iRunDeconPart: Closing of file %s failed: %s\n", part.script.c_str(),
                     std::strerror(errno));
        return -1;
    }
    if (verbose_on())
        std::printf("iRunDeconPart: Running %s for file %s\n%s", part.script.c_str(),
                    part.chunk.c_str(), text.c_str());
    // An old log would otherwise stay, since the child opens it for appending.
    remove_file(part.log);
    // Worked out before the fork, so the child has only plain system calls to make. In a program
    // with several threads, the child may find library locks held by threads it does not have.
    const bool single_cpu = processors() < 2;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "iRunDeconPart: Execution of file %s failed: %s\n",
                     part.script.c_str(), std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        // Asks for the weakest priority, which the script and velquor inherit; on a single
        // processor they then give way to the acquisition.
        if (single_cpu) setpriority(PRIO_PROCESS, 0, 20);
        // The script redirects velquor into this same file. With O_APPEND, what the script itself
        // prints afterwards lands behind velquor's output instead of over it. If the open fails,
        // the script keeps the program's own output streams.
        const int log = open(part.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        char* argv[] = {const_cast<char*>(part.script.c_str()), nullptr};
        // The script can still look busy when another thread forked while it was open for writing:
        // that child holds a copy of the descriptor until its own exec. Up to five tries, a second
        // apart, bridge this; any other error ends the loop at once.
        for (int attempt = 0; attempt < 5; attempt++) {
            execv(argv[0], argv);
            if (errno != ETXTBSY) break;
            sleep(1);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which belong
        // to the running program.
        _exit(126);
    }
    return pid;
}

// ---- finishing a job ----

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies in blocks of 64 KB. A log that cannot be opened adds nothing, and a short write ends the
// copy.
void append_file(int to, const std::string& path) {
    const int from = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) return;
    char buffer[65536];
    ssize_t n;
    while ((n = read(from, buffer, sizeof buffer)) > 0)
        if (write(to, buffer, size_t(n)) != n) break;
    close(from);
}

// Joins the finished parts; false when the list file cannot be made.
bool vFinishTheDeconJob(DeconJob& job) {
    const std::string list = job.file + "_flist";
    std::vector<DeconPart*> parts;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The slots are read under the mutex because the X thread may resize the vector. The parts
        // are separate allocations, so the collected pointers stay good after the lock is
        // released.
        for (int i = 0; i < job.part_count && i < int(job.parts.size()); i++)
            if (job.parts[size_t(i)]) parts.push_back(job.parts[size_t(i)].get());
    }
    const int fd = create_private(list, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "Could not create file list file for reassembling time lapse\n");
        WMLogMessage("Scanora3D: Could not create file list file for reassembling time lapse\n");
        return false;
    }
    std::string names;
    for (DeconPart* part : parts)
        if (part->state == kDone && exists(part->output)) names += part->output + "\n";
    const bool listed = write(fd, names.data(), names.size()) == ssize_t(names.size());
    close(fd);
    if (listed) {
        const std::string joiner = install_base() + "/bin/x86_64/seriesjoin";
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Gives seriesjoin an empty standard input, so it cannot wait for or take input meant
            // for the program.
            const int null_in = open("/dev/null", O_RDONLY);
            if (null_in >= 0) dup2(null_in, 0);
            char* argv[] = {const_cast<char*>(joiner.c_str()),
                            const_cast<char*>(job.output.c_str()), const_cast<char*>(list.c_str()),
                            nullptr};
            execv(argv[0], argv);
            _exit(127);
        }
        int status = -1;
        if (pid > 0) {
            // The join has to be over before this function returns, because the list file and then
            // the part outputs it reads are deleted.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (verbose_on())
            std::printf("vFinishTheDeconJob: seriesjoin finished with a status of %d\n",
                        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    unlink(list.c_str());

    const int log = create_private(job.log, 0644);
    // Logs of failed parts are included, so the reason for a gap in the result can be found after
    // the part files are gone.
    for (DeconPart* part : parts)
        if (log >= 0) append_file(log, part->log);
    if (log >= 0) close(log);

    if (giLaunchViewerFlag && *giLaunchViewerFlag && iGetMacroNumPoints() <= 3)
        vLaunchImageViewer(job.output.c_str());
    return true;
}

// ---- the worker ----

// Waits (g_mutex held) until a time point is queued or a cancel comes, at
// most `ms`: the worker idles between time points without spinning.
void idle(std::unique_lock<std::mutex>& lock, int ms) {
    const unsigned long seen = g_events;
    g_wake.wait_for(lock, std::chrono::milliseconds(ms), [seen] { return g_events != seen; });
}

// The part count after a cancel: the time points that arrived.
void truncate_after_cancel(DeconJob& job) {
    int arrived = 0;
    for (int i = 0; i < job.part_count && i < int(job.parts.size()); i++)
        if (job.parts[size_t(i)]) arrived++;
    if (verbose_on()) {
        std::printf("tWatchJobsThread: Reconfiguring Deconvolve job list after cancel.\n");
        std::printf("tWatchJobsThread: Before truncate, number of parts is %d\n", job.part_count);
        std::printf("tWatchJobsThread: After truncate, number of parts is %d\n", arrived);
    }
    job.part_count = arrived;
}

// Passes over the slots again and again, running what has arrived, until as many parts are
// finished as the job expects. The mutex is taken for short looks at the shared state and released
// while a script is written, started or waited for.
void work_on(DeconJob& job) {
    for (;;) {
        int count;
        unsigned long events;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (g_cancel) truncate_after_cancel(job);
            if (job.parts_finished >= job.part_count) return;
            count = job.part_count;
            // Remembered before the pass, so that the end of the pass can tell whether something
            // arrived behind the slot being looked at.
            events = g_events;
        }
        bool ran = false;
        for (int i = 0; i < count; i++) {
            DeconPart* part = nullptr;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                // Checked before each part, since a cancel can come during the long run of the
                // previous one. The count may shrink below i, which ends the pass.
                if (g_cancel) truncate_after_cancel(job);
                if (i >= job.part_count) break;
                part = job.parts[size_t(i)].get();
            }
            // A null slot has not arrived yet, and a part that is not waiting was handled in an
            // earlier pass; both are passed over.
            if (!part || part->state != kWaiting) continue;
            ran = true;
            const pid_t pid = iRunDeconPart(job, *part);
            if (pid < 0) {
                report("tWatchJobsThread: Deconvolve of %s execution failed.\n",
                       part->chunk.c_str());
                std::lock_guard<std::mutex> lock(g_mutex);
                part->state = kFailed;
                // A part that could not be started counts as finished. Without this the job would
                // wait for it without end.
                job.parts_finished++;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                part->state = kRunning;
                part->pid = pid;
            }
            const int state = wait_part(*part, pid);
            std::lock_guard<std::mutex> lock(g_mutex);
            part->state = state;
            part->pid = 0;
            job.parts_finished++;
        }
        if (!ran) {
            std::unique_lock<std::mutex> lock(g_mutex);
            // Sleeps only when the pass found nothing and nothing came in during it; otherwise the
            // next pass starts at once.
            if (g_events == events) idle(lock, 200);
        }
    }
}

// Call with g_mutex held, after the join. Removes the parts' working files, including the status
// files the watcher looks for; the joined output and the job's log stay.
void clean_up(DeconJob& job) {
    for (auto& part : job.parts) {
        if (!part) continue;
        remove_file(part->log);
        remove_file(part->chunk);
        remove_file(part->output);
        remove_file(part->script);
        remove_file(status_file(part->chunk));
    }
}

void tWatchJobsThread() {
    for (;;) {
        DeconJob* job = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // The pointer is used after the lock is released. This holds because jobs are erased
            // by this thread alone.
            if (!g_jobs.empty()) job = g_jobs.front().get();
        }
        if (!job) {
            std::unique_lock<std::mutex> lock(g_mutex);
            if (g_jobs.empty()) idle(lock, 200);
            continue;
        }
        work_on(*job);
        // When the list file cannot be created, for example on a full disk, the job stays at the
        // front and is tried again after a second. work_on then returns at once, as its parts are
        // already finished.
        if (!vFinishTheDeconJob(*job)) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        g_finishing = true;
        clean_up(*job);
        g_jobs.erase(g_jobs.begin());
        g_num_jobs = int(g_jobs.size());
        // The empty list and the cleared g_worker are seen as one step under the lock. A time
        // point queued later finds g_worker false and starts a new worker, so none is left without
        // one.
        if (g_jobs.empty()) {
            if (verbose_on())
                std::printf("vCleanUpDeconJob: Cleaning up job list and exiting the thread\n");
            g_num_jobs = 0;
            g_finishing = false;
            g_worker = false;
            return;
        }
        g_finishing = false;
    }
}

// ---- the status watcher ----

std::string display_name(const std::string& chunk) {
    std::string name = last_component(chunk);
    const size_t underscore = name.rfind('_');
    if (underscore != std::string::npos) name.resize(underscore);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// Line 1 of a status file (percentage) and line 2 (message); false when
// it cannot be read.
bool read_status(const std::string& path, double* percent) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    // Up to 20 characters of the first line and 50 of the second are read. The second line is not
    // needed for success and its text is not passed on.
    char line[21] = "", message[51] = "";
    const bool ok = std::fgets(line, sizeof line, f) != nullptr;
    if (ok) std::fgets(message, sizeof message, f);
    std::fclose(f);
    *percent = std::atof(line);
    return ok;
}

void vWatchDeconStatus(XtPointer, XtIntervalId*);

// An Xt time-out fires once, so each watcher pass has to arm the next. Without an application
// context no time-out is set, but the flag still goes on and watch_once can drive the watcher.
void arm_watcher() {
    XtAppContext app = WMRetAppContext();
    g_watch_active = true;
    g_watch = app ? XtAppAddTimeOut(app, 1000, vWatchDeconStatus, nullptr) : 0;
}

// Gathers the texts under the mutex and shows them after releasing it. A status sink that asked
// for iGetNumDeconJobs, for instance, would otherwise lock the same mutex a second time and hang.
void vWatchDeconStatus(XtPointer, XtIntervalId*) {
    g_watch = 0;
    bool finishing, alive;
    struct Shown {
        std::string text, remove;
    };
    std::vector<Shown> shown;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        finishing = g_finishing;
        alive = g_worker;
        if (!finishing) {
            bool running = false;
            for (auto& job : g_jobs) {
                for (size_t i = 0; i < job->parts.size(); i++) {
                    DeconPart* part = job->parts[i].get();
                    if (!part) continue;
                    const std::string status = status_file(part->chunk);
                    // The status file also marks a result as not yet announced. It is deleted once
                    // "done" or "failed" has been shown, so later passes skip that part.
                    if (access(status.c_str(), R_OK) != 0) continue;
                    const std::string name = display_name(part->chunk);
                    char text[101];
                    if (part->state == kRunning) {
                        double percent = 0;
                        if (read_status(status, &percent)) {
                            // Time points are shown from 1, so slot 0 is T=1. The percentage is
                            // cut, not rounded: 42.9 shows as 42.
                            std::snprintf(text, sizeof text, "Decon of %s T=%d %d%% done",
                                          name.c_str(), int(i) + 1, int(percent));
                            if (verbose_on()) std::printf("Found job %s running\n", name.c_str());
                            // Progress that has not moved since the last text is not shown again.
                            if (g_last_status != text) shown.push_back({text, ""});
                        }
                        running = true;
                    } else if (part->state == kDone) {
                        std::snprintf(text, sizeof text, "Decon of %s T=%d is done.", name.c_str(),
                                      int(i) + 1);
                        shown.push_back({text, status});
                    } else if (part->state == kFailed) {
                        std::snprintf(text, sizeof text, "Decon of %s T=%d failed.", name.c_str(),
                                      int(i) + 1);
                        shown.push_back({text, status});
                    }
                }
                // Jobs run one after another, so the jobs behind the one with a running part have
                // nothing to show yet.
                if (running) break;
            }
        }
    }
    for (const Shown& s : shown) {
        show_status("%s", s.text.c_str());
        // Deleted after its text was shown, for finished parts only; a running part has an empty
        // name here because velquor is still using its file.
        if (!s.remove.empty()) unlink(s.remove.c_str());
    }
    if (finishing) {
        if (!g_finishing_shown) show_status("Finishing deconvolution jobs...");
        g_finishing_shown = true;
    } else {
        g_finishing_shown = false;
    }
    if (alive) {
        if (verbose_on()) std::printf("Re-Adding Timeout to watch decon status\n");
        arm_watcher();
    } else {
        g_watch_active = false;
        show_status("Deconvolution jobs finished.");
        if (verbose_on()) std::printf("Decon timeout finished\n");
    }
}

// ---- queueing ----

// Job for time index 0; null (warned, logged) when no OTF is found.
DeconJob* create_job(FileInfo* file) {
    auto job = std::make_unique<DeconJob>();
    job->file = file->path;
    char name[TALVAN_NAME_SIZE];
    TalvanGenerateFileName(file->path, "D3D", "lv", name);
    job->output = name;
    TalvanGenerateFileName(file->path, "D3D_log", "txt", name);
    job->log = name;
    // Read once and kept; forget_settings empties it so that the next job reads the setting again.
    if (g_otf_folder.empty()) {
        const char* folder = IWGetConfig("LV_OTF");
        g_otf_folder = folder && *folder ? folder : "/usr/local/otf";
    }
    int type = 0, lens = 0, d1 = 0, d2 = 0;
    float v1 = 0, v2 = 0;
    IMRtDat(file->stream, &type, &lens, &d1, &d2, &v1, &v2);
    // A setting for the lens comes first: lens 7 looks for LENS_7_OTF, a file name within the OTF
    // folder. Without it, the name is generated from the lens number.
    const std::string key = "LENS_" + std::to_string(lens) + "_OTF";
    const char* named = IWGetConfig(key.c_str());
    if (named && *named) {
        job->otf = g_otf_folder + "/" + named;
    } else {
        char* library = nullptr;
        if (LVL_iGenerateOTFLibraryFileName(lens, &library, g_otf_folder.c_str()) == 0 && library &&
            *library)
            job->otf = g_otf_folder + "/" + library;
        std::free(library);
    }
    if (job->otf.empty()) {
        WMShowWarning("Can not deconvolve file:\n   %s.\n\nOTF file not found.", job->file.c_str());
        WMLogMessage("Scanora3D: Can not deconvolve file:\n   %s.\n\nOTF file not found.",
                     job->file.c_str());
        return nullptr;
    }
    job->options = psGetTimeDeconParams();
    job->part_count = file->nt;
    // A file announcing 20 time points gets 21 empty slots; a negative count is treated as 0 and
    // gives one.
    job->parts.resize(size_t(file->nt > 0 ? file->nt : 0) + 1);
    IMRtXY(file->stream, &job->nx, &job->ny);
    job->nz = file->nz;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_jobs.push_back(std::move(job));
    g_num_jobs = int(g_jobs.size());
    return g_jobs.back().get();
}

// Call with g_mutex held. Compares the path text exactly, so the same file under another spelling
// is not found.
DeconJob* find_job(const char* path) {
    for (auto& job : g_jobs)
        if (job->file == path) return job.get();
    return nullptr;
}

}  // namespace

namespace decon_jobs {

// Between single quotes bash expands nothing, so spaces, dollars and backquotes in a path stay
// plain text. A quote inside closes the string, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'.
std::string shell_quote(const std::string& path) {
    std::string q = "'";
    for (char c : path) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Builds the text without touching files or shared state. The velquor command is put together from
// fragments ending in a backslash and line break; the log redirection is its last line, so new
// options have to go before it.
std::string part_script(const ScriptSpec& s) {
    const DeconTimeParams& o = s.options;
    std::string out;
    // vasprintf allocates as much as the text needs, so long paths are not cut.
    auto add = [&out](const char* format, ...) {
        va_list ap;
        va_start(ap, format);
        char* text = nullptr;
        if (vasprintf(&text, format, ap) >= 0) {
            out += text;
            std::free(text);
        }
        va_end(ap);
    };
    add("#!/bin/bash \n");
    add("#\n# Scanora3D Deconvolve Time Point Task\n#\n");
    add("echo ---- Starting Deconvolve Task at `date`\n\n");
    // A limit of 1 or less sets nothing, leaving the thread count to the environment.
    if (s.cpus > 1) add("export OMP_NUM_THREADS=%d\n\n", s.cpus);
    add("%s %s %s \\\n", shell_quote(s.base + "/bin/x86_64/velquor").c_str(),
        shell_quote(s.chunk).c_str(), shell_quote(s.output).c_str());
    add("  %s \\\n", shell_quote(s.otf).c_str());
    add("  -status_file=%s \\\n", shell_quote(s.status).c_str());
    add("  -method=%d -ncycl=%d \\\n", o.method, o.cycles);
    if (o.projected) add("  -2D ");
    // Nonzero values are joined with colons: 100 and 150 give -pass=100:150. With no nonzero value
    // the option is left out.
    std::string pass;
    for (int w = 0; w < kWaves; w++)
        if (s.pass[w]) pass += (pass.empty() ? "-pass=" : ":") + std::to_string(s.pass[w]);
    if (!pass.empty()) add("  %s \\\n", pass.c_str());
    if (o.apply_correction) {
        const bool zline = o.zline_correction != 0;
        add("  -cor %s %s %s %s %s -camIntensityOffset=%d \\\n",
            o.normalize_intensity ? "" : "-nonorm",
            !o.normalize_intensity || !o.use_photosensor ? "-nophoton" : "",
            o.bleach_correction ? "" : "-nobleach", zline ? "" : "-nozline",
            zline && o.zline_smoothing ? "-smzline" : "", o.camera_offset);
        char refs[160];
        // snprintf returns the length it wanted, which may exceed the buffer. The test in the loop
        // stops before such an n is used as an offset. With one wavelength reading 1200 the text
        // is -refPhotoSen=1200:-1:-1:-1:-1.
        int n = std::snprintf(refs, sizeof refs, "-refPhotoSen=%.0f", s.photo[0]);
        for (int w = 1; w < kWaves && n < int(sizeof refs); w++)
            n += std::snprintf(refs + n, sizeof refs - size_t(n), ":%.0f", s.photo[w]);
        add("  %s \\\n", refs);
    }
    // The border grows with the image but is at least 6 pixels: 512 + 512 gives 1024 / 64 = 16,
    // and 384 is the first sum to reach 6 by division.
    const int rolloff = s.nx + s.ny > 383 ? (s.nx + s.ny) / 64 : 6;
    add("  -smooth=%f:%f -apodize=%d -nsmod=%d -wiener=%f \\\n", o.smoothing, o.wiener_smoothing,
        rolloff, o.smoothing_interval, o.wiener_enhancement);
    // Finds the smallest power of two not below nz; the z padding is twice that, at least 64. For
    // nz = 40 this gives 64 and then 128; for nz = 10 it gives 16, then 32, raised to 64.
    int power = 1;
    while (power < s.nz) power *= 2;
    const int nzpad = std::max(64, 2 * power);
    add("  -nzpad=%d -prefilter=%f:%f -scale=%f -mem -i2iter -noautoscale \\\n", nzpad,
        o.prefilter[0], o.prefilter[1], o.intensity_scale);
    add(" &> %s\n", shell_quote(s.log).c_str());
    // The status has to be saved right after velquor, because the echo below sets $? anew. The
    // script's exit with this value is what wait_part judges the part by.
    add("DECON_STATUS=$?\n");
    add("echo Decon Status is $DECON_STATUS\n");
    add("exit $DECON_STATUS \n");
    return out;
}

// A null sink brings back the main status line.
void set_status_sink(void (*sink)(const char*)) {
    g_status_sink = sink ? sink : default_status;
}

void watch_once() {
    if (g_watch_active) vWatchDeconStatus(nullptr, nullptr);
}

int worker_alive() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_worker ? 1 : 0;
}

int cpu_limit() {
    std::lock_guard<std::mutex> lock(g_cpu_mutex);
    // Without the setting, one processor is left free: 8 processors give 7. A single one gives 0,
    // for which part_script sets no thread count.
    if (g_cpu_limit < 0) IWGetConfigInt2("LV_DECON_NUM_CPUS", &g_cpu_limit, processors() - 1);
    return g_cpu_limit;
}

void set_cpu_limit(int cpus) {
    std::lock_guard<std::mutex> lock(g_cpu_mutex);
    g_cpu_limit = cpus;
}

void forget_settings() {
    g_otf_folder.clear();
    set_cpu_limit(-1);
}

}  // namespace decon_jobs

extern "C" {

// Called on the X thread once per written time point; free_stream is the image stream used for the
// chunk. Index 0 creates the job, and later indexes must find it by path. The chunk is copied
// first without the mutex, then the part is put into its slot and the worker and watcher are
// started if needed. 0 when queued, else -1.
int K3DDeconvolveTimePoint(struct FileInfo* file, int t, int free_stream) {
    if (!file || !file->path) return -1;
    DeconJob* job = nullptr;
    if (t != 0) {
        // A negative index (a time lapse without FIRST_T) belongs to no job.
        if (t > 0) {
            std::lock_guard<std::mutex> lock(g_mutex);
            job = find_job(file->path);
        }
        if (!job) {
            std::fprintf(stderr,
                         "K3DDeconvolveTimePoint: Could not identify a deconvolution Job for file "
                         "%s\n",
                         file->path);
            WMLogMessage(
                "K3DDeconvolveTimePoint: Could not identify a deconvolution Job for file %s\n",
                file->path);
            return -1;
        }
    } else {
        job = create_job(file);
        if (!job) return -1;
    }

    const std::string chunk = std::string(file->path) + "_t" + std::to_string(t);
    if (iStartDeconChunk(file, t, free_stream, chunk) != 0) return -1;

    if (t == 0) {
        // The reference is the value at the middle section of each wavelength at time 0. It is
        // stored before the first part is queued, so every script gets it; a missing wavelength or
        // value gives -1.
        for (int w = 0; w < kWaves; w++) {
            double value = -1.0;
            if (w >= file->nw ||
                IMRtExHdrValueZWT(file->stream, file->nz / 2, w, 0, 0, &value) != 0)
                value = -1.0;
            job->photo[w] = value;
        }
    }

    auto part = std::make_unique<DeconPart>();
    part->chunk = chunk;
    part->output = chunk + "_D3D";
    part->log = chunk + "_LOG";
    part->script = chunk + ".sh";
    for (int w = 0; w < kWaves && w < file->nw && w < FILE_MAX_WAVES; w++) {
        const float value = file->waves[w];
        // Values up to 200 and from 1000 are handed on as whole numbers, those between become 0
        // and are left out of the script: 525 gives 0, while 100 and 1100 are kept.
        part->pass[w] = value != 0 && (value <= 200 || value >= 1000) ? int(value) : 0;
    }

    bool start_worker = false;
    {
        // From here the worker can see the part, so it must be complete before it is stored.
        std::lock_guard<std::mutex> lock(g_mutex);
        // The job may have been joined meanwhile (a cancel ended it).
        if (find_job(file->path) != job) {
            // No part refers to this chunk, so clean_up would not find it; it is deleted here.
            unlink(chunk.c_str());
            return -1;
        }
        if (size_t(t) >= job->parts.size()) job->parts.resize(size_t(t) + 1);
        job->parts[size_t(t)] = std::move(part);
        job->options->projected = iMacroHasScanZXI();
        // A new time point withdraws an earlier cancel; the worker would otherwise cut the job
        // down to the parts present so far.
        g_cancel = false;
        g_events++;
        // Set under the lock before the thread exists, so a further call cannot start a second
        // one.
        if (!g_worker) start_worker = g_worker = true;
    }
    g_wake.notify_all();
    // Nobody joins the thread; it ends by itself when the job list is empty.
    if (start_worker) std::thread(tWatchJobsThread).detach();
    if (!g_watch_active) {
        if (verbose_on()) std::printf("Adding Timeout to watch decon status\n");
        arm_watcher();
    }
    return 0;
}

// Sets a flag and wakes the worker, then returns without waiting. A running script is not killed,
// and parts already queued are still deconvolved and joined; just the time points yet to come are
// given up.
void K3DDeconvolveCancelWatcherThread(void) {
    if (verbose_on()) std::printf("K3DDeconvolveCancelWatcherThread: Got cancel request\n");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_cancel = true;
        g_events++;
    }
    g_wake.notify_all();
}

// True from the creation of the job until its parts are joined and cleaned up. A null path gives
// 0.
int iIsDeconJobFile(const char* path) {
    if (!path) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    return find_job(path) ? 1 : 0;
}

int iGetNumDeconJobs(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_num_jobs;
}

// The caller frees the result. "/data/cell.lv_t3" gives "cell.lv_t3_stat" in the private
// directory. The script and the watcher both build the name here, which is how they meet at the
// same file. NULL for a null or empty name, or without a private directory.
char* cDeconStatusFileName(const char* name) {
    if (!name || !*name) return nullptr;
    char folder[4096];
    if (IWGetPrivateDirectory(folder, sizeof folder) != 1) return nullptr;
    const std::string path = std::string(folder) + "/" + last_component(name) + "_stat";
    return strdup(path.c_str());
}

}  // extern "C"
