// Three 256 MB files uploaded with VAULTEXUtilsUploadAll through the
// companion connector into its server tree, against cp of the same files
// into a folder of the same file system followed by fsync of each copy and of
// the folder (a finished upload is on disk, so the reference is a copy that
// is too); the source files are read once before either side runs, so both
// start from a warm page cache. The upload must take at most the synced
// copy's time; plain cp's part of it is shown beside it.
//
// Runs in a private session of its own (temporary HOME, user and IPC id) and
// without an X display: the progress watch runs on the toolkit's time-outs.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Intrinsic.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_bench/vault.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "vaultex/vaultex_utils.h"

namespace {

constexpr size_t kFileBytes = size_t(256) << 20;
constexpr int kFiles = 3;
constexpr double kMiB = 1024.0 * 1024.0;

int g_done = 99;
void on_done(int code, const char*) {
    g_done = code;
}

bool write_file(const std::string& path, unsigned seed) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<uint32_t> block((size_t(4) << 20) / 4);
    uint32_t x = seed * 2654435761u + 1;
    bool ok = true;
    for (size_t done = 0; ok && done < kFileBytes; done += block.size() * 4) {
        for (auto& v : block) v = (x = x * 1664525u + 1013904223u);
        ok = write(fd, block.data(), block.size() * 4) == ssize_t(block.size() * 4);
    }
    return close(fd) == 0 && ok;
}

void read_through(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(size_t(4) << 20);
    while (fd >= 0 && read(fd, buffer.data(), buffer.size()) > 0) {
    }
    if (fd >= 0) close(fd);
}

// Flushes the file or folder at `path` to disk.
bool sync_path(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// Seconds of cp of `files` into `to`, in `plain`, and of the copy with each
// copy and the folder flushed to disk; -1 when a step fails.
double run_synced_cp(const std::vector<std::string>& files, const std::string& to, double& plain) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv = {const_cast<char*>("cp")};
        for (const auto& f : files) argv.push_back(const_cast<char*>(f.c_str()));
        argv.push_back(const_cast<char*>(to.c_str()));
        argv.push_back(nullptr);
        execvp("cp", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    plain = ct_bench::seconds_since(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    for (const auto& f : files)
        if (!sync_path(to + "/" + std::filesystem::path(f).filename().string())) return -1;
    if (!sync_path(to)) return -1;
    return ct_bench::seconds_since(t0);
}

int state_of(VAULTEXUtilsContext* c) {
    pthread_mutex_lock(&c->mutex);
    int s = c->state;
    pthread_mutex_unlock(&c->mutex);
    return s;
}

}  // namespace

int main() {
    const std::string stage = ct_bench::require_stage("vaultex_upload", {"VAULTEX_Connector"});
    if (stage.empty()) return 2;
    ct_bench::BenchVault vault;
    if (!ct_bench::make_bench_vault(vault)) {
        std::fprintf(stderr, "vaultex_upload: the bench folders cannot be made\n");
        return 1;
    }
    unsetenv("DISPLAY");
    const std::string& dir = vault.dir;
    const std::string data = dir + "/data", copies = dir + "/copies";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(copies);

    if (imwin::create_session_core(size_t(64) << 20, nullptr, 0, 0, 1280, 1024) != 1) {
        std::fprintf(stderr, "vaultex_upload: no session could be made\n");
        return 1;
    }
    int rc = 1;
    VAULTEXUtilsContext* c = nullptr;
    do {
        std::vector<std::string> names, paths;
        bool made = true;
        for (int i = 0; i < kFiles; ++i) {
            names.push_back("file" + std::to_string(i) + ".dat");
            paths.push_back(data + "/" + names.back());
            made = made && write_file(paths.back(), unsigned(i + 1));
        }
        if (!made) {
            std::fprintf(stderr, "vaultex_upload: the source files cannot be written\n");
            break;
        }
        for (const auto& p : paths) read_through(p);
        if (VAULTEX_AccessStartConnector(0) != 0 ||
            VAULTEX_AccessConnect(nullptr, "localhost", "bench", "bench") != 0) {
            std::fprintf(stderr, "vaultex_upload: %s\n", VAULTEX_AccessGetLastErrorMessage());
            break;
        }
        WMInitApp();
        VAULTEXUtilsCreateContext(&c);
        VAULTEXUtilsCheckConnected(c, 0);
        c->connected = 1;
        for (const auto& n : names) {
            int i = VAULTEXUtilsAddFileSpec(c, n.c_str());
            VAULTEXUtilsSetFileSpec(c, i, n.c_str(), "P", "D", nullptr, nullptr, nullptr);
        }

        // Each side starts with no dirty pages left by the other.
        sync();
        double cp_s = 0;
        const double synced_s = run_synced_cp(paths, copies, cp_s);
        std::filesystem::remove_all(copies);
        sync();
        if (synced_s <= 0) {
            std::fprintf(stderr, "vaultex_upload: cp or its fsync failed\n");
            break;
        }
        auto t0 = std::chrono::steady_clock::now();
        if (VAULTEXUtilsUploadAll(c, data.c_str(), nullptr, on_done) != 1) {
            std::fprintf(stderr, "vaultex_upload: the upload was refused\n");
            break;
        }
        // The worker's end, seen at a fine grain; then the watch's report.
        while (state_of(c) < VAULTEX_UPLOAD_FINISHED) usleep(500);
        double upload_s = ct_bench::seconds_since(t0);
        XtAppContext app = WMRetAppContext();
        while (g_done == 99) XtAppProcessEvent(app, XtIMTimer);
        double reported_s = ct_bench::seconds_since(t0);
        if (g_done != 0) {
            std::fprintf(stderr, "vaultex_upload: the upload ended with %d: %s\n", g_done,
                         c->failure);
            break;
        }
        double mb = double(kFileBytes) * kFiles / kMiB;
        const double ratio = upload_s / synced_s;
        std::printf("%-44s %10s %10s\n", "path (3 files of 256 MiB)", "MiB/s", "s");
        std::printf("%-44s %10.0f %10.3f\n", "cp and fsync (reference)", mb / synced_s, synced_s);
        std::printf("%-44s %10.0f %10.3f\n", "  of it cp alone (for information)", mb / cp_s, cp_s);
        std::printf("%-44s %10.0f %10.3f\n", "VAULTEXUtilsUploadAll (worker done)", mb / upload_s,
                    upload_s);
        std::printf("%-44s %10.0f %10.3f\n", "VAULTEXUtilsUploadAll (completion reported)",
                    mb / reported_s, reported_s);
        std::printf("upload / cp and fsync: %.2f of its time (target <= 1.00): %s\n", ratio,
                    ratio <= 1.0 ? "PASS" : "FAIL");
        rc = ratio <= 1.0 ? 0 : 2;
    } while (false);

    VAULTEXUtilsFreeContext(c);
    VAULTEX_AccessStopConnector();
    IWConfigRemoveSemaphore();
    SMExit(&IW_arena_ptr, 1);
    IWDetach();
    std::filesystem::remove_all(dir);
    return rc;
}
