// Three 256 MB files uploaded with VAULTEXUtilsUploadAll through the
// companion connector into its server tree, against cp of the same files
// into a folder of the same file system; the source files are read once
// before either side runs, so both start from a warm page cache. The upload
// must reach at least 0.8 of cp's rate.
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

double run_cp(const std::vector<std::string>& files, const std::string& to) {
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
    double s = ct_bench::seconds_since(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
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
    if (!ct_bench::make_bench_vault(stage, vault)) {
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
        double cp_s = run_cp(paths, copies);
        std::filesystem::remove_all(copies);
        sync();
        if (cp_s <= 0) {
            std::fprintf(stderr, "vaultex_upload: cp failed\n");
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
        double cp_rate = mb / cp_s, up_rate = mb / upload_s;
        double ratio = up_rate / cp_rate;
        std::printf("%-44s %10s %10s\n", "path (3 files of 256 MiB)", "MiB/s", "s");
        std::printf("%-44s %10.0f %10.3f\n", "cp into the same file system", cp_rate, cp_s);
        std::printf("%-44s %10.0f %10.3f\n", "VAULTEXUtilsUploadAll (worker done)", up_rate,
                    upload_s);
        std::printf("%-44s %10.0f %10.3f\n", "VAULTEXUtilsUploadAll (completion reported)",
                    mb / reported_s, reported_s);
        std::printf("ratio %.2f (needs >= 0.80): %s\n", ratio, ratio >= 0.8 ? "PASS" : "FAIL");
        rc = ratio >= 0.8 ? 0 : 2;
    } while (false);

    VAULTEXUtilsFreeContext(c);
    VAULTEX_AccessStopConnector();
    IWConfigRemoveSemaphore();
    SMExit(&IW_arena_ptr, 1);
    IWDetach();
    std::filesystem::remove_all(dir);
    return rc;
}
