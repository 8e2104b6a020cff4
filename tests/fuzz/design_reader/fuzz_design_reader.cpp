// A Standard experiment macro as the designer reads it back. Each input is
// written to one file of a private folder and read into a design reset to
// its start values; the program record has three filters and one shutter of
// each kind on the emulated link, dialogs go to the hook's sink and the
// settings to the private folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/ccd_record.h"
#include "experiment/design_reader.h"
#include "experiment/experiment_actions.h"
#include "experiment/standard_design.h"
#include "formkit/dialog_hook.h"

namespace {

char ex0[] = "DAPI", ex1[] = "FITC", ex2[] = "TRITC", nd0[] = "100%";
char* filters[] = {ex0, ex1, ex2};
char* nds[] = {nd0};
int32_t waves[] = {360, 488, 555};
char epi[] = "Epi", camera[] = "Camera", link[] = "emulator";
char* ex_shutters[] = {epi};
char* em_shutters[] = {camera};
int32_t active[] = {1};
CCDStruct record;

// Memory-backed when possible: every read saves the user settings.
std::string setup() {
    char shm_folder[] = "/dev/shm/fzdr.XXXXXX", tmp_folder[] = "/tmp/fzdr.XXXXXX";
    const char* folder = mkdtemp(shm_folder);
    if (!folder) folder = mkdtemp(tmp_folder);
    if (!folder) return "";
    static std::string made;
    made = folder;
    std::atexit([] { std::filesystem::remove_all(made); });
    setenv("HOME", folder, 1);
    record = CCDStruct{};
    record.giCamNum = 1;
    record.gcPCType = link;
    record.nexfilter = record.nemfilter = 3;
    record.nndfilter = 1;
    record.haveexfilter = record.haveemfilter = record.havendfilter = 1;
    record.exfiltername = record.emfiltername = filters;
    record.ndfiltername = nds;
    record.exwavelength = record.emwavelength = waves;
    record.iNumExShutters = record.iNumEmShutters = 1;
    record.cExSysNames = ex_shutters;
    record.cEmSysNames = em_shutters;
    record.iExShutterActive = record.iEmShutterActive = active;
    iPublishProgramRecord(&record);
    WMSetDialogHook("/dev/null");
    return std::string(folder) + "/design.exp";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = setup();
    if (path.empty()) return 0;
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    vClearExperimentActions();
    vSetStandardDesignDefaults(&gsStandardDesign);
    iReadExperimentMacro(path.c_str());
    vClearExperimentActions();
    return 0;
}
