// reelvane: a movie (QuickTime, AVI or MPEG) from an image or from a list of
// JPEG frames. Frames of an image are written as JPEGs into a temporary
// folder, optionally stamped by ImageMagick's mogrify, and encoded by ffmpeg
// or, without it, mencoder. Outside programs are started with argument
// lists, never through a shell.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "frame/status_file.hpp"
#include "frame/termination.hpp"
#include "framesave/colours.hpp"
#include "framesave/framesave.h"
#include "frame_list.hpp"
#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "toolframe/toolframe.hpp"

namespace {

// Turns options into a movie in one pass: parseOptions fills the global g, a Frames value is
// filled either from a list or by rendering the image, and its folder is handed to one encoder,
// whose output takes the final name only when complete. Failures found on the way end through
// endRun, whose helpers stop the program held in g_child and empty the folder held in
// g_made_folder; a termination is given the same helpers. Those globals must therefore be set as
// soon as the child or the folder exists. Frames made here are removed, frames named in a list are
// not.
constexpr int kIn = 1;
// Map entry of a colour plane that no channel fills. It lies outside the channel numbers 0 to 2,
// so it cannot be mistaken for one.
constexpr int kNoWave = 5;
const char kFailed[] = "Movie Creation Failed or was terminated.";

const char kUsage[] =
    "usage: %s infile outfile \n"
    "   Optional Arguments:\n"
    "     [ -JPEGQuality factor (0-1.0)]            (default:  .90)\n"
    "     [ -Quicktime ]                            (default is Quicktime)\n"
    "     [ -AVI ]                                  (default is Quicktime)\n"
    "     [ -MPEG ]                                 (default is Quicktime)\n"
    "     [ -FrameRate rate (frames/sec) ]          (default: 10.0)\n"
    "     [ -Z startZ:endZ ]                        (default:  all)\n"
    "     [ -T startT:endT:Tincrement ]             (default:  all)\n"
    "     [ -Grayscale ]                            (default:  on for single channel otherwise "
    "off)\n"
    "     [ -AlwaysColor ]                          (default:  off)\n"
    "     [ -AnimationStyle (Forward | \n"
    "               Backward | ForwardAndBackward ] (default:  Forward)\n"
    "     [ -Annotate ]                             (default:  off)\n"
    "     [ -ScaleBar ]                             (default:  off)\n"
    "     [ -InputJPEGList ]                        (default:  false)\n"
    "     [ -Size WxH ]                             (default:  all)\n"
    "     [ -Verbose ]                              (default:  off)\n"
    "     [ -help]\n"
    "\nIf -InputJPEGList is specified, the infile argument\n"
    "is a text file with a list of already-created JPEG\n"
    "image files. Therefore, only -FrameRate and -Verbose\n"
    "are significant. Also -Size must be specified when\n"
    "-InputJPEGList is used.";

// creatingMessage and encodeWithFfmpeg treat whatever is neither kQuickTime nor kAvi as MPEG, so a
// further type needs a branch of its own in both.
enum MovieType { kQuickTime = 0, kAvi = 1, kMpeg = 2 };
enum Style { kForward, kBackward, kForwardAndBackward };

// The command line's settings, with the defaults of a run without options. The Z and T ranges
// count from 0 and include their ends; an end that is negative or below its start means the whole
// range of the image.
struct Options {
    float quality = 0.90f;
    int type = kQuickTime;
    float rate = 10.0f;
    int z_start = 0, z_end = -1;
    int t_start = 0, t_end = -1, t_step = 1;
    bool grayscale = false, always_color = false, annotate = false, scale_bar = false;
    bool jpeg_list = false, verbose = false;
    int style = kForward;
    // Zero means not yet known: filled by -Size, by identify for a JPEG list, or from the image
    // itself.
    int width = 0, height = 0;
    std::string status_file;
};

// Global because the option handlers in parseOptions capture nothing and can only write to a place
// like this.
Options g;
std::string g_input, g_output;

// Does nothing without a status file. The inner block lets go of the status lock before holdAt is
// called.
void status(double percent, const std::string& message) {
    if (g.status_file.empty()) return;
    {
        std::lock_guard<std::mutex> lock(frame::statusLock());
        frame::StatusWriteOptions how;
        how.final_newline = true;
        frame::updateStatus(g.status_file.c_str(), message, percent, how);
    }
    toolframe::holdAt(message);
}

// The frame folder this run made, for the termination to empty and remove;
// set once, before the first frame is written.
char g_made_folder[PATH_MAX];
// Set only after g_made_folder holds the full path, so whoever sees true can use the path.
std::atomic<bool> g_have_made_folder{false};
// The outside program running now, in a process group of its own.
std::atomic<pid_t> g_child{0};

// Ends the outside program, if one runs, with this process.
void stopChild() {
    // The exchange hands the pid to one caller only, so the child is not killed and reaped twice.
    // The negative pid addresses the whole group, which takes in programs the child itself
    // started; runProgram has to have made that group.
    const pid_t pid = g_child.exchange(0);
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
}

// Works from the folder's real content and not from the list of names, so a half-written frame or
// a leftover of mogrify goes too. After removeFrames has done its work the folder is gone, opendir
// gives null and rmdir merely fails.
void removeMadeFolder() {
    if (!g_have_made_folder.exchange(false)) return;
    if (DIR* d = opendir(g_made_folder)) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            // Flag 0 removes files but no subfolders; if one were there, the rmdir below would
            // fail and the folder would stay.
            unlinkat(dirfd(d), e->d_name, 0);
        }
        closedir(d);
    }
    rmdir(g_made_folder);
}

// What a termination does before it removes the run's paths.
void endHelpers() {
    // The child goes first: still running, it could write another file into the folder after it
    // was emptied, and rmdir would then fail.
    stopChild();
    removeMadeFolder();
}

// Every end of the run: no outside program and no frame folder outlive it.
[[noreturn]] void endRun(int code) {
    endHelpers();
    toolframe::exitTool(code);
}

// The suite's temporary folder: LV_TMP when set, else /tmp.
std::string temporaryFolder() {
    const char* configured = std::getenv("LV_TMP");
    // An unset and an empty LV_TMP are treated alike. "/scratch/ " becomes "/scratch", while "/"
    // alone is cut down to nothing and so gives "/tmp".
    std::string folder = configured ? configured : "";
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '/')) folder.pop_back();
    return folder.empty() ? "/tmp" : folder;
}

// Whether `name` is one of the frame names a run writes ("Frame" and five or
// more digits, ".jpg").
bool isFrameName(const char* name) {
    if (std::strncmp(name, "Frame", 5) != 0) return false;
    const char* p = name + 5;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    // "Frame00012.jpg" passes; "Frame12.jpg" has too few digits, and "Frame00012.jpg.bak" has text
    // left after the ending.
    return digits >= 5 && std::strcmp(p, ".jpg") == 0;
}

// Removes the frame folders that runs killed outright left in `folder`: named
// as the run names them (seconds, then six characters), the user's own, not
// a link, holding frames and nothing else, and locked by no live run (a run
// holds its folder locked from its making to its end). An empty folder is
// left alone: another run may have just made it.
void removeStaleFrameFolders(const std::string& folder) {
    // A folder that cannot be opened is simply not tidied; the run goes on.
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        const size_t length = std::strlen(name);
        // Seven is one digit plus the six characters mkdtemp fills in. "123456789aB3xYz" passes,
        // since the nine characters before the last six are digits.
        if (length < 7 ||
            !std::all_of(name, name + length - 6, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a link to a folder fails the S_ISDIR
        // test.
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        // The entry may have changed since the stat, so O_NOFOLLOW and O_DIRECTORY make the same
        // demands again at the opening. From here on the work goes through this descriptor, not
        // through the name.
        const int fd = openat(dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // LOCK_NB makes a folder held by a live run fail at once instead of waiting for that run
        // to end. Once fdopendir succeeds, the stream owns fd; when either call fails, fd is still
        // ours and is closed below.
        DIR* frames = flock(fd, LOCK_EX | LOCK_NB) == 0 ? fdopendir(fd) : nullptr;
        if (!frames) {
            close(fd);
            continue;
        }
        std::vector<std::string> names;
        // The whole folder is read before anything is deleted, so a single foreign entry, be it a
        // subfolder, a link or another name, spares all of it.
        bool only_frames = true;
        while (dirent* f = readdir(frames)) {
            if (std::strcmp(f->d_name, ".") == 0 || std::strcmp(f->d_name, "..") == 0) continue;
            struct stat fs;
            only_frames = only_frames && isFrameName(f->d_name) &&
                          fstatat(fd, f->d_name, &fs, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(fs.st_mode);
            names.push_back(f->d_name);
        }
        if (only_frames && !names.empty()) {
            for (const std::string& frame : names) unlinkat(fd, frame.c_str(), 0);
            // The folder comes after its files, since only an empty one can be removed. The lock
            // is still held here.
            unlinkat(dirfd(d), name, AT_REMOVEDIR);
        }
        closedir(frames);  // closes fd and releases the lock
    }
    closedir(d);
}

// An executable named `name` in a folder of PATH.
bool onPath(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string list = path;
    size_t from = 0;
    // The comparison is <= so that an empty last entry counts: for "/bin:" the first round ends at
    // 4, the second starts at 5, the length of the list, and finds "", which stands for the
    // current folder.
    while (from <= list.size()) {
        size_t to = list.find(':', from);
        if (to == std::string::npos) to = list.size();
        std::string dir = list.substr(from, to - from);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        // Folders can carry the execute bit too, hence the test for a regular file.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

// The pointers lead into the strings of `words`, which must outlive the list and stay unchanged
// while it is in use. The closing null is what execvp needs to find the end.
std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> list;
    for (std::string& w : words) list.push_back(w.data());
    list.push_back(nullptr);
    return list;
}

// Starts words[0] (searched on PATH) and waits: its wait status, or -1.
// With `out`, the child's standard output is read from a pipe into it.
int runProgram(std::vector<std::string> words, std::string* out = nullptr) {
    int pipe_fds[2] = {-1, -1};
    if (out && pipe(pipe_fds) != 0) return -1;
    // Empties our buffers before the fork, so that earlier messages come out ahead of the
    // program's own and the child holds no copy of them.
    std::fflush(nullptr);
    std::vector<char*> list = argvOf(words);
    // Remembered before the fork, for the child to compare with its parent afterwards.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        if (out) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        return -1;
    }
    if (pid == 0) {
        // Its own group, so that the run can end it with whatever it
        // started; and it ends when this process dies outright.
        setpgid(0, 0);
        // Asks the kernel to kill the child when its parent dies. If the parent died before this
        // call no signal would come, so the comparison of the parent's pid below catches that
        // case.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        if (out) {
            // The pipe becomes standard output, and both original descriptors are closed so that
            // the program does not inherit spare ends.
            dup2(pipe_fds[1], 1);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        execvp(list[0], list.data());
        std::fprintf(stderr, "Exec of process failed: %s\n", std::strerror(errno));
        // Reached only when execvp failed. _exit leaves without running the exit handlers
        // inherited from the parent, and 127 is the shell's usual status for a command that could
        // not be started.
        _exit(127);
    }
    // Done in the parent as well as in the child, because either may run first; the group has to
    // exist before stopChild can signal it through g_child.
    setpgid(pid, pid);
    g_child.store(pid);
    if (out) {
        // While the parent kept its own writing end open, the read loop would never see the end of
        // the stream.
        close(pipe_fds[1]);
        char buffer[256];
        ssize_t n;
        // Read to the end before waiting: a child that fills the pipe blocks until somebody reads,
        // and waiting first would leave both stuck.
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            out->append(buffer, size_t(n));
        }
        close(pipe_fds[0]);
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0)
        if (errno != EINTR) {
            // Cleared on both ways out, since a reaped pid may be given to another process and
            // stopChild must not signal that one.
            g_child.store(0);
            return -1;
        }
    g_child.store(0);
    return wait_status;
}

// Seconds as hours, minutes, seconds and thousandths: 3725.25 gives 1 hour, 2 minutes, 5 seconds
// and 250 ms, so "01:02:05.250". The sign is taken off first and put in front, so the parts are
// worked out from a positive time.
std::string formatTimeStamp(double t) {
    const bool negative = t < 0;
    if (negative) t = -t;
    const int hours = int(t / 3600);
    const int minutes = int((t - hours * 3600.0) / 60);
    const int seconds = int(t - hours * 3600.0 - minutes * 60.0);
    const double ms = (t - hours * 3600.0 - minutes * 60.0 - seconds) * 1000.0;
    char text[64];
    std::snprintf(text, sizeof text, "%s%02d:%02d:%02d.%03.0f", negative ? "-" : "", hours, minutes,
                  seconds, ms);
    return text;
}

// The scale bar's length in micrometres for pixels of `dx`.
float scaleBarLength(float dx, int limit) {
    // Starts at 500 and steps down until the bar fits into `limit` pixels, in steps that shrink
    // with the length. With dx 0.25 and limit 100 the length must be 25 or less: 500, 400 and so
    // on to 100, then 90 down to 30, then 20, which makes 80 pixels.
    float length = 500;
    while (length / dx > float(limit)) {
        if (length > 100)
            length -= 100;
        else if (length > 20)
            length -= 10;
        else if (length >= 10)
            length -= 5;
        else if (length > 1)
            length -= 1;
        else
            length /= 2;
    }
    return length;
}

// Stamps a text at the bottom left and a scale bar above it.
void annotateFrame(const std::string& file, const std::string& text, int bar,
                   const std::string& label, int height) {
    // With neither text nor bar no program is started and the JPEG stays as it was written.
    if (text.empty() && bar < 1) return;
    std::vector<std::string> words = {"mogrify",     "-fill", "white", "-pointsize", "16",
                                      "-colorspace", "YCbCr", "-font", "Helvetica"};
    char draw[512];
    if (!text.empty()) {
        std::snprintf(draw, sizeof draw, "text %d,%d \"%s\"", 10, height - 10, text.c_str());
        words.insert(words.end(), {"-draw", draw});
    }
    if (bar >= 1) {
        // With a text on the bottom line the bar moves 24 pixels up to leave room for it.
        const int y = text.empty() ? height - 10 : height - 34;
        // Centres the label over the bar, reckoning 8 pixels a character: a bar of 80 with the
        // label "20" gives 40 + 10 - 8 = 42.
        const int x = int(bar / 2.0 + 10 - 4.0 * double(label.size()));
        std::snprintf(draw, sizeof draw, "text %d,%d \"%s\"", x, y - 4, label.c_str());
        words.insert(words.end(), {"-draw", draw, "-stroke", "white", "-strokewidth", "3"});
        std::snprintf(draw, sizeof draw, "line %d,%d %d,%d", 10, y, bar + 10, y);
        words.insert(words.end(), {"-draw", draw});
    }
    words.push_back(file);
    // mogrify rewrites the frame in place. Its status is not looked at: a frame that could not be
    // stamped does not end the run.
    runProgram(words);
}

// The whole text of a value option as a finite number within what `fits`
// allows; else a refusal naming the option and `expected`, exit 1.
float readNumber(const char* option, const char* text, bool (*fits)(double), const char* expected) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // Four ways to fail before the range test: no number at all, text after it as in "0.5x", a
    // value outside double's range, and "nan" or "inf", which strtod accepts.
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value) || !fits(value)) {
        std::fprintf(stderr, "Error: -%s %s: %s\n", option, text, expected);
        endRun(1);
    }
    return float(value);
}

// The handlers store straight into g; where an option is given twice, the later one wins.
void parseOptions(int argc, char** argv) {
    toolframe::CommandLine line;
    line.usage = kUsage;
    line.base_name = false;
    line.options = {
        {"verbose", false, [](const char*) { g.verbose = true; }},
        {"Z", true,
         [](const char* v) {
             int a = 0, b = 0;
             // Users count from 1, the code from 0: "3:5" is stored as 2 and 4. Text without two
             // numbers leaves the defaults, meaning all sections.
             if (std::sscanf(v, "%d:%d", &a, &b) == 2) {
                 g.z_start = a - 1;
                 g.z_end = b - 1;
             }
         }},
        {"T", true,
         [](const char* v) {
             int a = 0, b = 0, c = 1;
             const int n = std::sscanf(v, "%d:%d:%d", &a, &b, &c);
             if (n >= 2) {
                 g.t_start = a - 1;
                 g.t_end = b - 1;
                 // The step is optional: "1:9" gives step 1 and "1:9:4" gives 4. It is stored as
                 // given; makeImageFrames raises a step below 1 to 1.
                 g.t_step = n == 3 ? c : 1;
             }
         }},
        {"JPEGQuality", true,
         [](const char* v) {
             g.quality = readNumber(
                 "JPEGQuality", v, [](double q) { return q >= 0 && q <= 1; },
                 "the quality must be a number from 0 to 1");
         }},
        {"Grayscale", false, [](const char*) { g.grayscale = true; }},
        {"AlwaysColor", false, [](const char*) { g.always_color = true; }},
        {"FrameRate", true,
         [](const char* v) {
             g.rate = readNumber(
                 "FrameRate", v, [](double r) { return r > 0 && r <= 1e6; },
                 "the frame rate must be a positive number of frames per second");
         }},
        {"Annotate", false, [](const char*) { g.annotate = true; }},
        {"ScaleBar", false, [](const char*) { g.scale_bar = true; }},
        {"status_file", true,
         [](const char* v) {
             g.status_file = v;
             toolframe::setStatusFile(v);
         }},
        {"Size", true,
         [](const char* v) {
             int w = 0, h = 0;
             if (std::sscanf(v, "%dx%d", &w, &h) == 2) {
                 g.width = w;
                 g.height = h;
             }
         }},
        {"AnimationStyle", true,
         [](const char* v) {
             if (toolframe::sameWord(v, "Forward"))
                 g.style = kForward;
             else if (toolframe::sameWord(v, "Backward"))
                 g.style = kBackward;
             else if (toolframe::sameWord(v, "ForwardAndBackward"))
                 g.style = kForwardAndBackward;
         }},
        {"InputJPEGList", false, [](const char*) { g.jpeg_list = true; }},
        {"AVI", false, [](const char*) { g.type = kAvi; }},
        {"QT", false, [](const char*) { g.type = kQuickTime; }},
        {"quicktime", false, [](const char*) { g.type = kQuickTime; }},
        {"mpeg", false, [](const char*) { g.type = kMpeg; }},
    };
    // Added after the others because it captures `line` itself, by reference; it is good only
    // while this function runs, which covers the parse call below.
    line.options.push_back(
        {"help", false, [&](const char*) { toolframe::usageExit(line, argv[0]); }});
    toolframe::parse(line, argc, argv, g_input, g_output);
}

// What both sources of frames hand to main. The encoders are given only the folder; the names
// serve for numbering, progress and removal.
struct Frames {
    std::string folder;  // where the encoder finds the frames
    std::vector<std::string> names;
    // readJpegList leaves it false, which keeps the user's own JPEG files from being deleted at
    // the end.
    bool remove = false;  // made here: removed at the end
};

// Removes the frames this run made, and their folder.
void removeFrames(const Frames& frames) {
    if (!frames.remove) return;
    for (const std::string& name : frames.names) std::remove(name.c_str());
    if (!frames.folder.empty()) rmdir(frames.folder.c_str());
}

// For failures after the frames are there; earlier ones call endRun directly, since they have
// nothing in `frames` to remove.
[[noreturn]] void failRun(const Frames& frames) {
    removeFrames(frames);
    endRun(-1);
}

void readJpegList(Frames& frames) {
    if (g.verbose) std::printf("Opening file with list of JPEG files: %s\n", g_input.c_str());
    FILE* list = std::fopen(g_input.c_str(), "r");
    if (!list) {
        std::fprintf(stderr, "Failed to open input file %s\n", g_input.c_str());
        endRun(-1);
    }
    frames.names = reelvane::readFrameList(list);
    std::fclose(list);
    // A usable -Size wins; identify is asked only without one, and only about the first frame.
    // Should it fail, the size stays unset and the test below ends the run.
    if (!frames.names.empty() && (g.width <= 0 || g.height <= 0) &&
        access("/usr/bin/identify", X_OK) == 0) {
        std::vector<std::string> words = {"/usr/bin/identify", "-format", "%wx%h", frames.names[0]};
        if (g.verbose)
            std::printf("Executing %s %s %s %s to get w/h\n", words[0].c_str(), words[1].c_str(),
                        words[2].c_str(), words[3].c_str());
        std::string size;
        runProgram(words, &size);
        int w = 0, h = 0;
        if (std::sscanf(size.c_str(), "%dx%d", &w, &h) == 2) {
            g.width = w;
            g.height = h;
            if (g.verbose) std::printf("Found file to be %d x %d\n", w, h);
        }
    }
    if (g.width <= 0 || g.height <= 0) {
        std::fprintf(stderr, "When using -InputJPEGList you must\nalso specify -Size WxH\n");
        endRun(-1);
    }
    // The code below takes names[0], so an empty list must end here.
    if (frames.names.empty()) {
        std::fprintf(stderr, "No JPEG files are listed in %s\n", g_input.c_str());
        endRun(-1);
    }
    const std::string& first = frames.names[0];
    const size_t slash = first.rfind('/');
    // "a.jpg" gives ".", "/a.jpg" gives "/" and "/x/a.jpg" gives "/x"; a plain substr would turn
    // the second into an empty name.
    frames.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : first.substr(0, slash);
}

// Opens the image, makes the locked folder, settles ranges, colours and scale bar, and then writes
// one JPEG per step through the lambdas below: forward and backward call frameSet, which calls
// read and write.
void makeImageFrames(Frames& frames) {
    if (g.verbose) std::printf("Opening input file %s\n", g_input.c_str());
    if (IMOpen(kIn, g_input.c_str(), "ro") != 0) {
        std::fprintf(stderr, "Failed to open input file %s\n", g_input.c_str());
        endRun(-1);
    }
    IMAlCon(kIn, 1);
    if (int rc = IMCheckDataSize(kIn); rc != 0) {
        std::fprintf(stderr, "Failed to open input file %s\n%s\n", g_input.c_str(),
                     IMRtErrText(rc));
        IMClose(kIn);
        endRun(-1);
    }
    removeStaleFrameFolders(temporaryFolder());
    char folder[PATH_MAX];
    // Seconds and then the six characters mkdtemp fills in: the form removeStaleFrameFolders looks
    // for, so the two must change together.
    std::snprintf(folder, sizeof folder, "%s/%ldXXXXXX", temporaryFolder().c_str(),
                  long(std::time(nullptr)));
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "Could not create the frame folder %s: %s\n", folder,
                     std::strerror(errno));
        IMClose(kIn);
        endRun(-1);
    }
    // Locked to the end of the process (the descriptor is never closed), so
    // that the next run tells it from a killed run's.
    if (const int lock = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); lock >= 0)
        flock(lock, LOCK_EX | LOCK_NB);
    frames.folder = folder;
    frames.remove = true;
    // Both arrays are PATH_MAX long, as this copy requires. The path goes in before the flag is
    // raised, since a termination may come between the two.
    std::memcpy(g_made_folder, folder, sizeof g_made_folder);
    g_have_made_folder.store(true);
    const std::string prefix = frames.folder + "/Frame";

    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0;
    IMRtXY(kIn, &nx, &ny);
    IMRtZWTP2(kIn, &nz, &nw, &nt, &np);
    g.width = nx;
    g.height = ny;
    // Clamped to the image: with 10 sections "3:5" gives 2 to 4, and "0:99" gives 0 to 9 instead
    // of -1 to 98.
    int z0 = 0, z1 = nz - 1;
    if (g.z_end >= 0 && g.z_end >= g.z_start) {
        z0 = std::max(g.z_start, 0);
        z1 = std::min(g.z_end, nz - 1);
    }
    std::vector<int> times;
    if (g.t_end < 0 || g.t_end < g.t_start) {
        for (int t = 0; t < nt; ++t) times.push_back(t);
    } else {
        // A step of 0 or less would keep the loop from ever ending. "1:9:4" on a long enough
        // series collects 0, 4 and 8.
        const int step = std::max(g.t_step, 1);
        // Counted wide: a step past the int range ends the loop.
        for (long long t = std::max(g.t_start, 0); t <= std::min(g.t_end, nt - 1); t += step)
            times.push_back(int(t));
    }
    // Sized from the file's own channel count, before that is cut to 3, because IMRtWav is not
    // told how much room there is.
    std::vector<float> waves(size_t(std::max(nw, 1)) + 16, 0.0f);
    int count = 0;
    IMRtWav(kIn, &count, waves.data());
    if (nw > 3) {
        std::fprintf(stderr, "Only the first 3 channels will be used\n");
        nw = 3;
    }
    ScaleSpec records[3] = {};
    for (int w = 0; w < nw; ++w) {
        IMRtWavMM(kIn, w, &records[w].min, &records[w].max);
        records[w].gamma = 1;
    }
    // Two or more channels share one colour frame, so the grey path below sees a single channel at
    // most.
    bool colour = nw >= 2 || g.always_color;
    if (nw >= 2 && g.grayscale) std::printf("Switching to 24-bit for multi-channels\n");
    const auto colours = framesave::wavelengthColours(waves.data(), nw, framesave::kGreenFirst);

    const int nzr = z1 - z0 + 1, ntr = int(times.size());
    // Widened to long before multiplying. 10 sections at 4 times make 40 frames, and 80 when
    // played both ways.
    long frame_count = long(nzr) * ntr * (colour ? 1 : nw);
    if (g.style == kForwardAndBackward) frame_count *= 2;
    // A Z range starting beyond the last section makes the count negative; as a size_t that would
    // ask for an enormous amount of memory, so it is held at 0.
    frames.names.reserve(size_t(std::max(frame_count, 0L)));

    float spacing[3] = {0, 0, 0};
    IMRtDel(kIn, spacing);
    int bar = 0;
    std::string label;
    // A pixel spacing that is not a positive number gives no bar.
    if (g.scale_bar && std::isfinite(spacing[0]) && spacing[0] > 0) {
        const float length = scaleBarLength(spacing[0], colour ? 100 : 150);
        label = std::to_string(int(std::lround(length)));
        // The bar is measured back from the chosen length, so it agrees with its label: 20 at a
        // spacing of 0.25 is 80 pixels.
        bar = int(length / spacing[0]);
    }

    // Multiplied as size_t, since width times height can exceed an int. The three colour planes
    // lie one behind the other, colour c beginning at c * plane.
    const size_t plane = size_t(nx) * size_t(ny);
    std::vector<float> planes(3 * plane);
    const int quality = int(g.quality * 100);
    auto read = [&](int z, int w, int t, float* into) {
        return IMPosnZWTP(kIn, z, w, t, 0) == 0 && IMRdSec(kIn, into) == 0;
    };
    // Names only what varies over the movie: Z with several sections, T with several times,
    // nothing for a single picture. T is the section's time stamp where one can be read, else the
    // time's number counted from 1.
    auto text = [&](int z, int t) -> std::string {
        if (!g.annotate) return "";
        char out[128];
        double seconds = 0;
        const bool stamped = IMRtExHdrValueZWT(kIn, z, 0, t, 1, &seconds) == 0;
        if (nzr > 1) {
            if (ntr == 1)
                std::snprintf(out, sizeof out, "Z=%3d", z + 1);
            else if (stamped)
                std::snprintf(out, sizeof out, "Z=%3d T=%s", z + 1,
                              formatTimeStamp(seconds).c_str());
            else
                std::snprintf(out, sizeof out, "Z=%3d T=%3d", z + 1, t + 1);
        } else if (ntr > 1) {
            if (stamped)
                std::snprintf(out, sizeof out, "T=%s", formatTimeStamp(seconds).c_str());
            else
                std::snprintf(out, sizeof out, "T=%3d", t + 1);
        } else {
            return "";
        }
        return out;
    };
    auto write = [&](int z, int t, const int map[3]) {
        char name[4200];
        // The number is the count of frames so far, so the first is Frame00000.jpg. The encoders
        // pick the frames up by pattern, and the leading zeros keep order by name equal to order
        // of writing. isFrameName knows this form too.
        std::snprintf(name, sizeof name, "%s%.5d.jpg", prefix.c_str(), int(frames.names.size()));
        if (g.verbose) std::printf("Creating %s\n", name);
        TBKJPEGSaveFile(name, planes.data(), 0, map, nx, ny, 1, 1, TBK_RGB24, quality, records,
                        nullptr, 0, 100);
        annotateFrame(name, text(z, t), bar, label, ny);
        // Added before the status call, so that the percentage includes this frame: the 20th of 80
        // reports 25.
        frames.names.push_back(name);
        status(double(frames.names.size()) * 100.0 / double(frame_count), "Creating Movie Frames");
    };
    auto frameSet = [&](int z, int t) {
        if (colour) {
            // The buffer is shared by all frames; clearing it keeps the last frame's pixels out of
            // planes that are not read this time.
            std::fill(planes.begin(), planes.end(), 0.0f);
            int map[3] = {kNoWave, kNoWave, kNoWave};
            for (int w = 0; w < nw; ++w) {
                const int c = colours[size_t(w)];
                // A channel without a colour is left out; its number must not be used as an index
                // into map or planes.
                if (c == framesave::kNone) continue;
                // A failed read is reported but does not stop the run: the frame is still written,
                // so the numbering and the total stay as counted.
                if (!read(z, w, t, planes.data() + size_t(c) * plane))
                    std::fprintf(stderr, "Failed reading input data\n");
                map[c] = w;
            }
            write(z, t, map);
            return;
        }
        for (int w = 0; w < nw; ++w) {
            if (!read(z, w, t, planes.data())) std::fprintf(stderr, "Failed reading input data\n");
            // Grey in an RGB file is the same plane three times, and the map names the same
            // channel for all three.
            std::copy(planes.begin(), planes.begin() + long(plane), planes.begin() + long(plane));
            std::copy(planes.begin(), planes.begin() + long(plane),
                      planes.begin() + 2 * long(plane));
            const int map[3] = {w, w, w};
            write(z, t, map);
        }
    };
    // Time is the outer loop, so a whole Z stack is shown before the next time. backward is the
    // exact reverse.
    auto forward = [&]() {
        for (int t : times)
            for (int z = z0; z <= z1; ++z) frameSet(z, t);
    };
    auto backward = [&]() {
        for (int i = ntr - 1; i >= 0; --i)
            for (int z = z1; z >= z0; --z) frameSet(z, times[size_t(i)]);
    };
    // kForwardAndBackward passes both tests. The frames are rendered again for the way back, and
    // the one at the turn appears twice.
    if (g.style != kBackward) forward();
    if (g.style != kForward) backward();
    IMClose(kIn);
}

// The first ffmpeg of the install base and the usual folders that may be
// executed; "" when there is none.
std::string findFfmpeg() {
    std::vector<std::string> candidates;
    // The install base's own ffmpeg is tried before the usual folders; without CT_BASE only those
    // three are searched.
    if (const char* base = std::getenv("CT_BASE"))
        candidates.push_back(std::string(base) + "/bin/x86_64/ffmpeg");
    for (const char* c : {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg", "/bin/ffmpeg"})
        candidates.push_back(c);
    for (const std::string& c : candidates)
        if (access(c.c_str(), X_OK) == 0) return c;
    return "";
}

const char* creatingMessage() {
    return g.type == kQuickTime ? "Creating QuickTime movie from frames..."
           : g.type == kAvi     ? "Creating AVI movie from frames..."
                                : "Creating MPEG movie from frames...";
}

// Runs the encoder's words; false after a message when it did not succeed.
bool runEncoder(std::vector<std::string> words) {
    // With an inherited "ignore" for SIGCHLD the kernel would reap the child itself, and waitpid
    // would fail without a status.
    signal(SIGCHLD, SIG_DFL);
    // The encoder runs in a background group of the terminal, where reading from it or changing
    // its modes would stop the process. Ignored signals stay ignored across exec, so this reaches
    // the encoder.
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    const int wait_status = runProgram(words);
    // The -1 of runProgram is not a wait status and has to be ruled out before the macros look at
    // it.
    if (wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return true;
    // An exit code is shown as it is and a signal as 128 plus its number: an encoder ended by
    // SIGKILL, 9, reports 137.
    const int code = wait_status == -1        ? -1
                     : WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                              : 128 + WTERMSIG(wait_status);
    std::fprintf(stderr, "reelvane: %s failed (status %d)\n", words[0].c_str(), code);
    return false;
}

// The encoders write the movie to `target`, a private temporary beside the
// output that replaces it once the movie is complete; its name has no
// extension, so ffmpeg is told the container.
bool encodeWithFfmpeg(const std::string& folder, int q, const std::string& target) {
    const std::string ffmpeg = findFfmpeg();
    if (ffmpeg.empty()) {
        std::fprintf(stderr, "Could not find ffmpeg executable\n");
        return false;
    }
    std::printf("Using ffmpeg executable: %s\n", ffmpeg.c_str());
    status(90, creatingMessage());
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.2f", double(g.rate));
    // No shell expands the star; ffmpeg does so itself, because the words below ask for the glob
    // pattern type.
    const std::string pattern = folder + "/*.jpg", qs = std::to_string(q);
    // -y lets ffmpeg write over a target that exists instead of asking, which nobody might be
    // there to answer.
    std::vector<std::string> words = {"ffmpeg", "-y", "-hide_banner"};
    if (g.type == kQuickTime) {
        if (!g.verbose) words.insert(words.end(), {"-loglevel", "quiet"});
        // Place matters to ffmpeg: options before -i describe the frames being read, those after
        // it the movie being written.
        words.insert(words.end(),
                     {"-f",      "image2",        "-vcodec",    "mjpeg",    "-framerate",
                      rate,      "-pattern_type", "glob",       "-i",       pattern,
                      "-vcodec", "prores",        "-profile:v", "1",        "-qscale:v",
                      qs,        "-vendor",       "ap10",       "-pix_fmt", "yuv422p10le",
                      "-f",      "mov",           target});
    } else if (g.type == kAvi) {
        words.insert(words.end(), {"-f", "image2", "-vcodec", "mjpeg", "-framerate", rate,
                                   "-pattern_type", "glob", "-i", pattern, "-vcodec", "msmpeg4v2",
                                   "-qscale:v", qs, "-pix_fmt", "yuv420p", "-f", "avi", target});
    } else {
        words.insert(words.end(), {"-f", "image2", "-vcodec", "mjpeg", "-pattern_type", "glob",
                                   "-i", pattern, "-vcodec", "mpeg1video", "-qscale:v", qs,
                                   "-pix_fmt", "yuv420p", "-b:v", "640k", "-f", "mpeg", target});
    }
    if (g.verbose) {
        std::printf("\nreelvane: Movie creation command and Args: ");
        for (const std::string& w : words) std::printf("%s ", w.c_str());
        std::printf("\n");
    }
    return runEncoder(words);
}

bool encodeWithMencoder(const std::string& folder, int q, const std::string& target) {
    status(90, creatingMessage());
    char fps[64], opts[96];
    std::snprintf(fps, sizeof fps, "fps=%.2f", double(g.rate));
    // Quality 0.90 for an AVI gives "vcodec=msmpeg4v2:vqscale=5". QuickTime does not get here, as
    // main refuses it without ffmpeg, so the other case is MPEG.
    std::snprintf(opts, sizeof opts, "vcodec=%s:vqscale=%d",
                  g.type == kAvi ? "msmpeg4v2" : "mpeg1video", q);
    std::vector<std::string> words = {"mencoder",  "mf://" + folder + "/*.jpg",
                                      "-mf",       fps,
                                      "-o",        target,
                                      "-ovc",      "lavc",
                                      "-lavcopts", opts};
    if (g.verbose) {
        std::string line;
        for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
        std::printf("mencoder command: %s\n", line.c_str());
    }
    return runEncoder(words);
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before anything else, so that a termination finds endHelpers in place by the time
    // a child or a folder exists.
    toolframe::installTermination(kFailed, -1, kFailed, -1, endHelpers);
    parseOptions(argc, argv);

    // Checked before any frame is made, so a run that cannot end in a movie fails at once.
    const bool have_ffmpeg = onPath("ffmpeg"), have_mencoder = onPath("mencoder");
    if (!have_ffmpeg && g.type == kQuickTime) {
        std::fprintf(stderr, "Quicktime movies cannot be created without the ffmpeg package\n");
        endRun(-1);
    }
    if (!have_ffmpeg && !have_mencoder) {
        std::fprintf(stderr,
                     "Movies cannot be created without the ffmpeg\nor mencoder video encoder "
                     "package\n");
        endRun(-1);
    }
    status(0, "Movie Creation Starting...");

    Frames frames;
    if (g.jpeg_list)
        readJpegList(frames);
    else
        makeImageFrames(frames);

    // The encoders' scale runs the other way, smaller being better: quality 1 gives 2, and 0.90
    // gives 3.1, cut to 3, plus 2, so 5.
    const int q = int(g.quality * -31 + 31) + 2;
    // An earlier movie at the name stays until this one is complete.
    imwin::TemporaryFile movie;
    if (const std::string refusal = imwin::outputPathRefusal(g_output); !refusal.empty()) {
        std::fprintf(stderr, "Could not create the movie: %s\n", refusal.c_str());
        failRun(frames);
    }
    if (!movie.create(g_output)) {
        std::fprintf(stderr, "Could not create the movie %s: %s\n", g_output.c_str(),
                     std::strerror(errno));
        failRun(frames);
    }
    const bool made = have_ffmpeg ? encodeWithFfmpeg(frames.folder, q, movie.path())
                                  : encodeWithMencoder(frames.folder, q, movie.path());
    if (!made) {
        // Called by hand because failRun does not return, so the destructor of `movie` cannot be
        // counted on.
        movie.discard();
        failRun(frames);
    }
    // An empty string means success. Until this call succeeds, the output name still holds
    // whatever was there before.
    if (const std::string failure = movie.commit(); !failure.empty()) {
        std::fprintf(stderr, "Could not create the movie %s: %s\n", g_output.c_str(),
                     failure.c_str());
        failRun(frames);
    }
    removeFrames(frames);
    // Reached only after a complete movie; the failures above leave the status file to the code
    // that ends the run.
    if (!g.status_file.empty()) std::remove(g.status_file.c_str());
    endRun(0);
}
