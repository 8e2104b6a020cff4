// lv2Olvenra: exports a folder of plate-scan image files for the Olvenra
// viewer. Every file of the extension is copied into <outdir>/<resname>/
// with a manifest "<resname>_manifest.txt", or that folder is packed as
// <outdir>/<resname>.zip. The result is built under a hidden temporary
// folder in <outdir> and renamed into place once complete.
//
// Exit status 0 done; 1 bad arguments, an unusable folder or a failed copy;
// 2 interrupted by SIGINT (the partial output removed).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Set once by the SIGINT handler and never cleared, so every later check still sees an interrupt
// that arrived during an earlier step.
volatile sig_atomic_t g_interrupted = 0;

// Only stores the flag, because little else is allowed in a signal handler; copy_file, pack,
// test_pause and run poll it and do the cleanup in normal code.
void on_interrupt(int) {
    g_interrupted = 1;
}

struct Args {
    std::string indir, outdir, resname, ext;
    bool zip = false;
};

const char kUsage[] =
    "usage: lv2Olvenra -indir <folder> -outdir <folder> -resname <name> -ext <extension> -v "
    "[-zip]\n";

// Accepts the options in one fixed order only: key k sits at argv[1 + 2k] and its value right
// after it, so -outdir (k = 1) is argv[3] and its folder argv[4]. That makes 10 arguments with the
// program name and -v, or 11 with -zip. -v is required but not recorded.
bool parse(int argc, char** argv, Args& a) {
    if (argc != 10 && argc != 11) return false;
    const char* keys[4] = {"-indir", "-outdir", "-resname", "-ext"};
    std::string* values[4] = {&a.indir, &a.outdir, &a.resname, &a.ext};
    for (int k = 0; k < 4; ++k) {
        if (std::strcmp(argv[1 + 2 * k], keys[k]) != 0) return false;
        *values[k] = argv[2 + 2 * k];
    }
    if (std::strcmp(argv[9], "-v") != 0) return false;
    if (argc == 11) {
        if (std::strcmp(argv[10], "-zip") != 0) return false;
        a.zip = true;
    }
    return true;
}

// A name that stays one component of a path.
bool plain_name(const std::string& name) {
    // The name is joined onto the output and temporary folders, so a slash or ".." would lead the
    // result out of them, and "." would name the folder itself.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// `how` takes access() bits. A folder needs X_OK besides R_OK, since listing its names is not
// enough to open the files in it.
bool usable_folder(const std::string& path, int how) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), how) == 0;
}

// The regular files of the folder whose names end with the extension, in
// name order; names beginning with "." are left out.
bool list_inputs(const std::string& dir, const std::string& ext, std::vector<std::string>& names) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || name.size() < ext.size()) continue;
        // A plain suffix test with no dot implied: "dv" also takes "xdv", and an empty extension
        // takes every name not starting with a dot.
        if (name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed and its contents are
        // copied.
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

// Copies in chunks, stopping early on an interrupt. 0 done, 1 failed, 2 interrupted.
int copy_file(const std::string& from, const std::string& to, long long& bytes) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 1;
    // O_EXCL makes an existing destination an error instead of overwriting it.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return 1;
    }
    std::vector<char> buffer(1 << 16);
    int rc = 0;
    bytes = 0;
    for (;;) {
        // Checked once per chunk of at most 64 KiB, so an interrupt does not wait for the end of a
        // large file.
        if (g_interrupted) {
            rc = 2;
            break;
        }
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = 1;
            break;
        }
        if (n == 0) break;
        ssize_t done = 0;
        // write may take fewer bytes than asked, so the rest is offered again until the chunk is
        // out.
        while (done < n) {
            const ssize_t w = write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                rc = 1;
                break;
            }
            done += w;
        }
        if (rc) break;
        bytes += n;
    }
    close(in);
    // Some write errors are reported only at close, so a failure here fails the copy, but it does
    // not replace an earlier result.
    if (close(out) != 0 && rc == 0) rc = 1;
    return rc;
}

// Runs zip in `dir` on `entries` (in that order) into `archive`; 0 done,
// 1 failed, 2 interrupted.
int pack(const std::string& dir, const std::vector<std::string>& entries,
         const std::string& archive) {
    // The array borrows the strings of `entries` and `archive`, which must stay unchanged until
    // the exec.
    std::vector<const char*> argv{"zip", "-q", archive.c_str()};
    for (const std::string& e : entries) argv.push_back(e.c_str());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        // An ignored signal stays ignored across exec. Ctrl-C reaches the whole foreground group,
        // so without this zip could die by itself and look like a failure; the parent stops it
        // instead.
        signal(SIGINT, SIG_IGN);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execvp("zip", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, 0);
        if (done == pid) break;
        // The wait ends early with EINTR when a signal arrives; unless that was an interrupt, it
        // is simply taken up again.
        if (errno != EINTR) return 1;
        if (g_interrupted) {
            kill(pid, SIGTERM);
            // Reaps zip before returning, so that it no longer writes into the temporary folder
            // when run removes it.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return 2;
        }
    }
    // Catches an interrupt that did not break the wait, for example one that came just before it.
    if (g_interrupted) return 2;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// A pause after each file, for tests that interrupt a run midway.
void test_pause() {
    if (const char* ms = std::getenv("LV2OLVENRA_FILE_DELAY_MS")) {
        const long wait = std::strtol(ms, nullptr, 10);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
        // Sleeps in 5 ms slices so that an interrupt cuts the pause short.
        while (!g_interrupted && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int run(const Args& a) {
    if (!plain_name(a.resname)) {
        std::fprintf(stderr, "lv2Olvenra: the result name \"%s\" is not a plain file name\n",
                     a.resname.c_str());
        return 1;
    }
    if (!usable_folder(a.indir, R_OK | X_OK)) {
        std::fprintf(stderr, "lv2Olvenra: input folder \"%s\" is missing or cannot be read\n",
                     a.indir.c_str());
        return 1;
    }
    if (!usable_folder(a.outdir, R_OK | W_OK | X_OK)) {
        std::fprintf(stderr, "lv2Olvenra: output folder \"%s\" is missing or cannot be written\n",
                     a.outdir.c_str());
        return 1;
    }
    const std::string target = a.outdir + "/" + a.resname + (a.zip ? ".zip" : "");
    struct stat st, in;
    // Compares device and inode, so the input folder is recognised under another spelling or
    // through a link. It comes before the existence test, which would otherwise answer with a less
    // helpful message.
    if (!a.zip && stat(target.c_str(), &st) == 0 && stat(a.indir.c_str(), &in) == 0 &&
        st.st_dev == in.st_dev && st.st_ino == in.st_ino) {
        std::fprintf(stderr,
                     "lv2Olvenra: the result \"%s\" would be the input folder; choose another "
                     "output folder or result name\n",
                     target.c_str());
        return 1;
    }
    // lstat also finds a dangling link, which stat would report as absent.
    if (lstat(target.c_str(), &st) == 0) {
        std::fprintf(stderr, "lv2Olvenra: \"%s\" exists already\n", target.c_str());
        return 1;
    }
    std::vector<std::string> names;
    if (!list_inputs(a.indir, a.ext, names)) {
        std::fprintf(stderr, "lv2Olvenra: input folder \"%s\" cannot be read\n", a.indir.c_str());
        return 1;
    }
    // mkdtemp replaces the six X's in place. Being inside outdir keeps the final rename on one
    // file system, where it needs no copying.
    std::string temp = a.outdir + "/.lv2olvenra.XXXXXX";
    if (!mkdtemp(temp.data())) {
        std::fprintf(stderr, "lv2Olvenra: cannot make a folder in \"%s\": %s\n", a.outdir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const std::string work = temp + "/" + a.resname;
    // From here on failures set rc instead of returning: later stages are skipped, but control
    // still reaches the removal of the temporary folder.
    int rc = mkdir(work.c_str(), 0755) == 0 ? 0 : 1;
    std::string manifest;
    std::printf("lv2Olvenra: %zu files of \"%s\" from %s\n", names.size(), a.ext.c_str(),
                a.indir.c_str());
    std::fflush(stdout);
    for (const std::string& name : names) {
        if (rc) break;
        long long bytes = 0;
        rc = copy_file(a.indir + "/" + name, work + "/" + name, bytes);
        if (rc == 1) std::fprintf(stderr, "lv2Olvenra: cannot copy %s\n", name.c_str());
        if (rc) break;
        // One line per copied file: name, tab, byte count. With no matching files the manifest is
        // empty and the result is still made.
        manifest += name + "\t" + std::to_string(bytes) + "\n";
        std::printf("lv2Olvenra: %s (%lld bytes)\n", name.c_str(), bytes);
        std::fflush(stdout);
        test_pause();
        if (g_interrupted) rc = 2;
    }
    if (rc == 0) {
        const std::string path = work + "/" + a.resname + "_manifest.txt";
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f || std::fputs(manifest.c_str(), f) < 0) rc = 1;
        // fputs may only fill the buffer, so a full disk can first show up at fclose.
        if (f && std::fclose(f) != 0) rc = 1;
        if (rc) std::fprintf(stderr, "lv2Olvenra: cannot write the manifest\n");
    }
    if (rc == 0 && a.zip) {
        const std::string archive = temp + "/" + a.resname + ".zip";
        // The folder entry comes first, then the files in name order and the manifest last, all
        // relative to `temp`, so that the archive unpacks into one folder named after the result.
        std::vector<std::string> entries{a.resname + "/"};
        for (const std::string& name : names) entries.push_back(a.resname + "/" + name);
        entries.push_back(a.resname + "/" + a.resname + "_manifest.txt");
        rc = pack(temp, entries, archive);
        if (rc == 1) std::fprintf(stderr, "lv2Olvenra: zip failed\n");
        if (rc == 0 && rename(archive.c_str(), target.c_str()) != 0) rc = 1;
    } else if (rc == 0 && rename(work.c_str(), target.c_str()) != 0) {
        rc = 1;
    }
    if (rc == 0 && g_interrupted) {
        // Interrupted after the rename: the output is complete but unwanted.
        std::error_code ec;
        // The target did not exist at the start and rc 0 means the rename succeeded, so what is
        // removed here is this run's own output.
        fs::remove_all(target, ec);
        rc = 2;
    }
    std::error_code ec;
    // Done on success too: after a zip run the unpacked copy is still in there. The error_code
    // form does not throw on a file system error, so rc stands.
    fs::remove_all(temp, ec);
    if (rc == 2) {
        std::printf("lv2Olvenra: interrupted, output removed\n");
    } else if (rc == 0) {
        std::printf("lv2Olvenra: wrote %s\n", target.c_str());
    }
    std::fflush(stdout);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait for zip returns at once
    sigaction(SIGINT, &sa, nullptr);
    Args a;
    if (!parse(argc, argv, a)) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // Turns an exception, such as a failed allocation, into exit status 1 with a message instead
    // of an abort.
    try {
        return run(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lv2Olvenra: %s\n", e.what());
        return 1;
    }
}
