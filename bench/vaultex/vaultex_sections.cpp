// Sections of a 2048 x 2048 16-bit image fetched through the data-management
// connector into a block of the session arena, against IMRdSec of the same
// page-cached file. The connector path must reach at least half the rate.
//
// Runs in a private session of its own (temporary HOME, user and IPC id), so
// a running session of the user is never touched.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_bench/vault.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "vaultex/vaultex_access.h"

namespace {

// One section is 2048 x 2048 pixels of 2 bytes, 8 MiB, so the eight sections take 64 MiB and six
// timed rounds move 384 MiB on each side.
constexpr int kSize = 2048;
constexpr int kSections = 8;
constexpr int kRounds = 6;
constexpr double kMiB = 1024.0 * 1024.0;

bool make_image(const std::string& path) {
    if (IMOpen(1, path.c_str(), "new") != 0) return false;
    IMCrHdr3(1, kSize, kSize, kSections, 1, 1, 1, 2, 6);
    IMWrHdr(1, "bench", 0, 0, 65535, 32000);
    std::vector<uint16_t> pix(size_t(kSize) * kSize);
    for (int s = 0; s < kSections; ++s) {
        // The cast wraps modulo 65536: pixel 10000 of section 0 is 70000 - 65536 = 4464, and the
        // same pixel of section 1 is 4465.
        for (size_t i = 0; i < pix.size(); ++i) pix[i] = uint16_t(i * 7 + s);
        if (IMWrSec(1, pix.data()) != 0) return false;
    }
    return IMClose(1) == 0;
}

using ct_bench::seconds_since;

}  // namespace

int main() {
    const std::string stage = ct_bench::require_stage("vaultex_sections", {"VAULTEX_Connector"});
    if (stage.empty()) return 2;
    ct_bench::BenchVault vault;
    if (!ct_bench::make_bench_vault(vault)) {
        std::fprintf(stderr, "vaultex_sections: the bench folders cannot be made\n");
        return 1;
    }
    const std::string& dir = vault.dir;
    const std::string& root = vault.root;

    // Starts as failure, so each break below returns 1; reaching the comparison replaces it with 0
    // or, when the ratio is missed, 2.
    int rc = 1;
    // The session has to exist before IWAlcSHM can take the block from its arena.
    if (imwin::create_session_core(size_t(64) << 20, nullptr, 0, 0, 1280, 1024) != 1) {
        std::fprintf(stderr, "vaultex_sections: no session could be made\n");
        return 1;
    }
    // The folders P and D and the file name have to match the project, dataset and image selected
    // through the connector further down.
    std::string image = root + "/projects/P/D/bench.dv";
    void* block = nullptr;
    VAULTEX_AccessContext* c = nullptr;
    // A loop that runs once: a break leaves it for the cleanup at the end, which is shared by
    // success and failure.
    do {
        if (!make_image(image)) break;
        if (VAULTEX_AccessStartConnector(0) != 0 ||
            VAULTEX_AccessConnect(nullptr, "localhost", "bench", "bench") != 0) {
            std::fprintf(stderr, "vaultex_sections: %s\n", VAULTEX_AccessGetLastErrorMessage());
            break;
        }
        size_t bytes = size_t(kSize) * kSize * 2;
        block = IWAlcSHM(1, bytes);
        c = VAULTEX_AccessGetContext();
        VAULTEX_AccessSelectProject(c, "P");
        VAULTEX_AccessSelectDataset(c, "D");
        VAULTEX_AccessSelectImage(c, "bench.dv");

        // Warm both paths: the page cache and the connector's open stream.
        IMOpen(2, image.c_str(), "ro");
        // local has two bytes per pixel, so the sections must arrive as the stored 16-bit values
        // and not widened to float.
        IMAlCon(2, 0);
        std::vector<unsigned char> local(bytes);
        for (int s = 0; s < kSections; ++s) {
            IMPosnZWT(2, s, 0, 0);
            IMRdSec(2, local.data());
        }
        if (VAULTEX_AccessGetImageSection(c, 0, 0, 0, block) != 0) {
            std::fprintf(stderr, "vaultex_sections: %s\n", VAULTEX_AccessGetLastErrorMessage());
            break;
        }

        auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r)
            for (int s = 0; s < kSections; ++s) {
                IMPosnZWT(2, s, 0, 0);
                IMRdSec(2, local.data());
            }
        double file_s = seconds_since(t0);

        t0 = std::chrono::steady_clock::now();
        // The first failed fetch ends both loops. The time measured then covers fewer sections,
        // and the check after IMClose leaves before any rate is made from it.
        bool ok = true;
        for (int r = 0; r < kRounds && ok; ++r)
            for (int s = 0; s < kSections && ok; ++s)
                ok = VAULTEX_AccessGetImageSection(c, s, 0, 0, block) == 0;
        double vx_s = seconds_since(t0);
        IMClose(2);
        if (!ok) {
            std::fprintf(stderr, "vaultex_sections: %s\n", VAULTEX_AccessGetLastErrorMessage());
            break;
        }
        // Both sides move the same 384 MiB, so the ratio equals file_s / vx_s: 0.10 s against 0.16
        // s gives 3840 and 2400 MiB/s, a ratio of 0.625, which passes.
        double mb = double(bytes) * kRounds * kSections / kMiB;
        double file_rate = mb / file_s, vx_rate = mb / vx_s;
        double ratio = vx_rate / file_rate;
        std::printf("%-34s %10s %10s\n", "path (2048x2048 16-bit sections)", "MiB/s", "ms/section");
        std::printf("%-34s %10.0f %10.2f\n", "IMRdSec, page-cached file", file_rate,
                    1000.0 * file_s / (kRounds * kSections));
        std::printf("%-34s %10.0f %10.2f\n", "through VAULTEX_Connector", vx_rate,
                    1000.0 * vx_s / (kRounds * kSections));
        std::printf("ratio %.2f (needs >= 0.50): %s\n", ratio, ratio >= 0.5 ? "PASS" : "FAIL");
        rc = ratio >= 0.5 ? 0 : 2;
    } while (false);

    // The block lies in the session arena, so it is given back before IWDetach. The folder tree
    // goes last, once the connector that serves files from it has been stopped.
    VAULTEX_AccessFreeContext(c);
    IWFreeSHM(block);
    VAULTEX_AccessStopConnector();
    IWConfigRemoveSemaphore();
    SMExit(&IW_arena_ptr, 1);
    IWDetach();
    std::filesystem::remove_all(dir);
    return rc;
}
