// Client bytes as the controller serves them, in process: the command framer
// splits them, the parser reads each command and the dispatcher runs it on a
// controller whose cameras are the two emulated ones and whose lamp is
// emulated; the other devices are not configured and stay closed (the
// network too, so sends fail as for a client that has gone). Each reply is
// built as a frame.
//
// Every input starts from the same state: a fresh root folder and INI, the
// settings and hardware records restored, the cameras reopened, the lamp
// table re-read, the event queues and poll records cleared, and the
// controller clock set to the same simulated time. The modules of the
// devices that are not configured are not reset; their commands refuse
// before they change anything. Words that wait on real time (sleeps, test
// loops, the exposures and moves of scans) or start a process are skipped,
// so an input finishes in milliseconds. Console output goes to /dev/null
// while an input runs.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ct_platform/timing.hpp"
#include "mc770/cam.h"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lamp.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/net.h"
#include "mc770/mt.h"
#include "mc770/pk.h"
#include "mc770/pt.h"
#include "mc770/slio.h"

namespace {

constexpr int kMaxCommands = 64;
constexpr std::uint64_t kClockStartMs = 3600000;

const char* const kIni =
    "[Microscope Configuration]\n"
    "Network Port = 0\n"
    "Quietstep System = 0\n"
    "Number of Lamps = 1\n"
    "[Camera]\nCamera Type = 99\n"
    "[Camera 2]\nCamera Type = 99\n"
    "[Lamp 1]\nInterface = Emulated\nName = Arc\nNo Restrike Time = 0\nNo Shutoff Time = 0\n";

// Words whose handlers sleep, loop over tests or run scans and measurements
// that wait for exposures and moves in real time, and GETBACKUP, which
// starts the zip program.
const std::unordered_set<std::string_view>& skipped_words() {
    static const std::unordered_set<std::string_view> words = {
        "GETBACKUP",
        "CAM_GETTEMP",
        "SHTEST",
        "SHUTTER_SWITCH_TEST",
        "STG_LIFETEST",
        "LVIO_DBG",
        "TESTTL",
        "FILTSPDTST",
        "SLT",
        "SSIDEMO",
        "QSTEP_COMM_TEST",
        "PSTEST",
        "PCIDIO_TEST",
        "CAM_TESTLOOP",
        "CAM_TEST_RESPONSE",
        "CAM_STABILITY",
        "CAM_MEASUREDC",
        "CAM_MEASURE_BLEACH",
        "CAM_SCANZWT",
        "CAM_SCANZXI",
        "CAM_SCANZXI2",
        "CAM_SCANPK",
        "CAM_FASTPK",
        "CAM_SCANDORVIN",
        "CAM_SCANSAMR",
        "CAM_SCANGAUGE",
        "CAM_SCANROT",
        "ZXI_TEST_SCAN",
        "AUTOFOCUS",
        "GET_Z_STEP_TIME",
        "CAM_FINDBIAS",
        "FI_TEST_LBC",
        "FI_CAL_TIRF_Z",
        "SYSTEST",
        "JOYCAL",
        "REHOME",
        // The focus-hold board's sweeps, sample series, holding and window
        // search loop over counts and ranges from the command (a sweep of
        // step 0 runs until the client aborts).
        "SLIO_ZSWEEP",
        "SLIO_SAMPLE",
        "SLIO_MAINTAIN",
        "SLIO_MEASURE",
        "SLIO_SET_WINDOW_OFFSET",
    };
    return words;
}

bool skipped(const char* word) {
    std::string upper(word);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return skipped_words().count(upper) != 0;
}

std::string g_root;
ControllerSettings g_settings;
FILE* g_quiet = nullptr;

void write_ini() {
    const std::string path = g_root + "/config/mc770_lv.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::abort();
    std::fputs(kIni, f);
    std::fclose(f);
    // Drops the INI reader's section cache.
    CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
}

void remove_root() {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
}

// A private root folder, in memory where there is a memory file system:
// commands write the INI and sync it, and every input remakes the folder.
std::string make_root() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string name = std::string(base) + "/fuzz_ctl_XXXXXX";
        if (::mkdtemp(name.data())) return name;
    }
    std::abort();
}

void set_up_process() {
    g_root = make_root();
    ::setenv("mc770_lv", g_root.c_str(), 1);
    g_quiet = std::fopen("/dev/null", "w");
    if (!g_quiet) std::abort();
    g_controller.networkPort = 0;
    g_settings = g_controller;
    std::atexit(remove_root);
}

// The root folder as at start: files the last input made (move logs, INI
// backups, stored images) are gone.
void reset_root() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(g_root, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    for (const char* sub : {"/config", "/log", "/temp", "/data"})
        ::mkdir((g_root + sub).c_str(), 0755);
    write_ini();
}

// The state every input starts from.
void reset_controller() {
    reset_root();
    ct::timing::set_test_clock(kClockStartMs);
    g_controller = g_settings;
    g_lastActivitySeconds = 0.0;
    g_idleMode = 0;
    UTL_vResetService();
    IN_vResetHardware();
    CAM_iClose();
    LVCamDrvReset();
    CAM_vResetTable();
    IN_Hardware.cameraControlModel = 0;
    CAM_iOpen();
    LAMP_vFreeLamps();
    LAMP_iReadConfig(1);
    SLIO_vResetModule();
    PK_vInitEventLists();
    PT_vReset();
    MT_vReset();
    for (int q = 0; q < 3; ++q) {
        COM_Status[q] = COM_StatusRecord{};
        COM_Events[q] = COM_EventQueue{};
        for (double& axis : COM_LastSent[q]) axis = -1e35;
    }
    COM_vResetReply();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up_process(), true);
    (void)ready;
    FILE* const out = stdout;
    FILE* const err = stderr;
    stdout = stderr = g_quiet;
    reset_controller();

    NET_CommandFramer framer;
    framer.append(reinterpret_cast<const char*>(data), size);
    char raw[sizeof COM_Command.raw];
    for (int n = 0; n < kMaxCommands && framer.next(raw, sizeof raw); ++n) {
        COM_vResetReply();
        COM_iParseCommand(raw);
        if (skipped(COM_Command.word)) continue;
        COM_InNetworkCommand = 1;
        COM_iDispatchCommand(&COM_Command, COM_PORT_NETWORK);
        COM_InNetworkCommand = 0;
        const std::string frame =
            NET_sBuildFrame(COM_Reply.status, COM_Reply.msgClass, COM_Reply.text);
        if (frame.empty() || frame.back() != '\\') std::abort();
    }

    stdout = out;
    stderr = err;
    return 0;
}
