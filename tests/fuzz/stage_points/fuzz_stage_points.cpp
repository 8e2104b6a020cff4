// A point-list file from outside opened as "Open List" does, into the stage
// point table with the controller link in emulator mode; the table is then
// saved and opened again, which must give as many points. The program
// record is published once; dialogs go to a sink that discards them; files
// (and the settings the link saves) live in one private folder per process.

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/dialog_hook.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "stage_internal.hpp"

namespace {

void ignore(void*) {}

const char* const kNotes[] = {"^UPDATEEXPDESIGNFSIZE", "UPDATEMAC", "^UPDATESETTINGSGUI",
                              "^UPDATESTAGEGUI", nullptr};
const KeywordHandler kNoteHandlers[] = {ignore, ignore, ignore, ignore, nullptr};

struct Setup {
    Setup() {
        char name[] = "/tmp/fuzz_stage_points_XXXXXX";
        if (!mkdtemp(name)) std::abort();
        folder = name;
        input = folder + "/input.pts";
        saved = folder + "/saved.pts";
        setenv("HOME", folder.c_str(), 1);
        WMSetDialogHook("/dev/null");
        record.gcPCType = transport;
        record.havexymotor = 1;
        record.havezmotor = 2;
        ccdstruct = &record;
        if (iPublishProgramRecord(&record) != 0) std::abort();
        if (iPCRegisterKeywords() != 1 || K3DStageInit() != 0 ||
            K3DRegisterKeywords(&record, kNotes, kNoteHandlers) != 1)
            std::abort();
        if (iPCInit("emulator") != 0 || iPCIsEmulator() != 1) std::abort();
    }
    ~Setup() {
        stage::reset_point_table();
        // The files and the settings the link saved at its start.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    CCDStruct record{};
    char transport[16] = "emulator";
    std::string folder, input, saved;
};

Setup& setup() {
    static Setup s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& s = setup();
    FILE* f = std::fopen(s.input.c_str(), "wb");
    if (!f) return 0;
    bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;

    const int read = iReadPointListFile(s.input.c_str());
    // A refused file (-1) leaves the table as it was: empty.
    if (read < -1 || giNumberStagePoints != (read == -1 ? 0 : read)) __builtin_trap();
    if (read > 0) {
        if (iWritePointListFile(s.saved.c_str()) != 1) __builtin_trap();
        if (iReadPointListFile(s.saved.c_str()) != read) __builtin_trap();
        for (int i = 0; i < giNumberStagePoints; ++i)
            if (!gsStagePoint[i].label) __builtin_trap();
    }
    stage::reset_point_table();
    std::remove(s.input.c_str());
    std::remove(s.saved.c_str());
    return 0;
}
