// Answers from outside to the controller's configuration wizard: the input
// is the whole answer stream of one wizard run over a small INI file of a
// serial-motor system with an arc lamp, which the run edits. Each input
// starts from the same INI in the process's scratch folder; an input that
// ends early stops the run as end of input does. The wizard's prompts and
// the INI library's warnings go nowhere; standard error stays for the
// fuzzer's report.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_scratch_folder.hpp"
#include "lvconfig/wizard.hpp"
#include "mc770/cfg.h"

namespace {

std::string g_root;  // the -d folder
std::string g_ini_text;
std::FILE* g_null = nullptr;

void quiet(const char*) {}
int no_verbosity() {
    return 0;
}

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    std::ifstream seed(WIZARD_SEED_INI);
    std::ostringstream text;
    text << seed.rdbuf();
    g_ini_text = text.str();
    if (g_ini_text.empty()) std::abort();
    g_root = ct_fuzz::make_scratch_folder("fuzz_wizard");
    // The installation the wizard changes besides the INI (its motor
    // library) is the scratch one too.
    setenv("mc770_lv", (g_root + "/mc770_lv").c_str(), 1);
    g_null = std::fopen("/dev/null", "w");
    if (!g_null) std::abort();
    // The INI library's warnings (missing sections and files) would flood
    // the run.
    CFG_vSetOutput(CFG_Output{quiet, quiet, nullptr, no_verbosity});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up();
    // A fresh installation: the INI, nothing else (no backups of earlier
    // inputs).
    const std::string base = g_root + "/mc770_lv";
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    std::filesystem::create_directories(base + "/config");
    std::filesystem::create_directories(base + "/bin");
    {
        std::ofstream ini(base + "/config/mc770_lv.ini", std::ios::binary);
        ini << g_ini_text;
    }
    std::string answers(reinterpret_cast<const char*>(data), size);
    std::FILE* in = fmemopen(answers.data(), answers.size() + (answers.empty() ? 1 : 0), "r");
    if (!in) return 0;
    WIZ_vSetStreams(in, g_null);
    // The wizard prints to the standard streams too: they go nowhere for
    // the run, while the fuzzer's and the sanitizers' lines still reach the
    // descriptors.
    std::FILE* const out = stdout;
    std::FILE* const err = stderr;
    stdout = g_null;
    stderr = g_null;
    lvconfig::Wizard wizard(lvconfig::compute_locations(g_root.c_str(), nullptr));
    try {
        wizard.run();
    } catch (const lvconfig::InputEnded&) {
    }
    stdout = out;
    stderr = err;
    WIZ_vSetStreams(nullptr, nullptr);
    std::fclose(in);
    return 0;
}
