// An experiment macro from outside, loaded and checked as the run page
// opens one: read into the command list, the loop structure built, the
// images counted, the commands and filters checked, the file layout,
// reference images and wavelength table worked out. The program record
// offers the filters DAPI, FITC and TRITC and three marked points;
// the keywords are registered with handlers that do nothing. Dialogs go to
// a sink that discards them. The macro is a memory file named by its
// /proc/self/fd path; the data folder whose free space is checked is /tmp.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/dialog_hook.h"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"
#include "stage/stage_view.h"

namespace {

void ignore(void*) {}

// The words an experiment macro uses; control words are the loader's own.
const char* const kWords[] = {
    "OPF",           "OPF2",           "CLF",         "CLF2",
    "CLF_SETHEADER", "CLF2_SETHEADER", "WRT",         "WRT2",
    "WRTF",          "WRT2F",          "CCD_SNAP",    "DARK",
    "SCANZWT",       "SCANZWT_HYPER",  "SCANZXI",     "SCANZXI2",
    "SCANPK",        "MATRIX_SCAN",    "DORVIN_MASR", "DORVIN_SAMR",
    "OPF_DORVIN",    "CLF_DORVIN",     "EXFILTER",    "EMFILTER",
    "FILTERS",       "NDFILTER",       "FOCUS",       "MZSTAGE",
    "SECTIONZ",      "FIRST_Z",        "NEXT_Z",      "FIRST_T",
    "NEXT_T",        "OPF_REF",        "OPF_REF2",    "CLF_REF",
    "REF_IMG",       "KBW_EVENT",      "FIRSTPANEL",  "NEXTPANEL",
    "PANEL",         "USEWIN",         "DISWIN",      "USEWAVE",
    "DISWAVE",       "RATIO",          "MULTIPLY",    "ADD",
    "SUBTRACT",      "SLFOCUS",        "MESSAGE",     "EXP",
    "NEXTPOINT",     "FIRSTPOINT",     "POINTLIST",   "^UPDATERUNMACROGUI",
    "ACTIVE",        nullptr};

char dapi[] = "DAPI", fitc[] = "FITC", tritc[] = "TRITC";
char nd_full[] = "100%", nd_half[] = "50%";
char* filter_names[] = {dapi, fitc, tritc};
char* nd_names[] = {nd_full, nd_half};
int32_t em_waves[] = {455, 528, 605};

struct Setup {
    Setup() {
        macro_fd = memfd_create("input.exp", MFD_CLOEXEC);
        if (macro_fd < 0) std::abort();
        macro = "/proc/self/fd/" + std::to_string(macro_fd);
        record.giCamNum = 1;
        record.nexfilter = 3;
        record.nemfilter = 3;
        record.nndfilter = 2;
        record.exfiltername = filter_names;
        record.emfiltername = filter_names;
        record.ndfiltername = nd_names;
        record.emwavelength = em_waves;
        if (iPublishProgramRecord(&record) != 0) std::abort();
        std::vector<KeywordHandler> handlers;
        for (const char* const* w = kWords; *w; ++w) handlers.push_back(ignore);
        handlers.push_back(nullptr);
        if (K3DRegisterKeywords(&record, kWords, handlers.data()) != 1) std::abort();
        WMSetDialogHook("/dev/null");
        vSetMacroDataFolderSource([] { return "/tmp"; });
        for (int16_t number : {4, 9, 12}) {
            StagePointRecord point{};
            point.number = number;
            point.setPointId = -1;
            points.push_back(point);
        }
    }
    CCDStruct record{};
    int macro_fd = -1;
    std::string macro;
    std::vector<StagePointRecord> points;
};

Setup& the_setup() {
    static Setup s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& s = the_setup();
    if (ftruncate(s.macro_fd, 0) != 0) return 0;
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(s.macro_fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return 0;
        done += static_cast<size_t>(n);
    }

    vResetMacroRunState();
    gsStagePoint = s.points.data();
    giNumberStagePoints = static_cast<int>(s.points.size());
    MacroRunState& state = *psMacroRunState();
    std::snprintf(state.macro_path, sizeof state.macro_path, "%s", s.macro.c_str());
    const int accepted = iParseExperimentMacro();
    if (accepted && (state.num_points < 0 || state.num_points > MACRO_MAX_VISIT_POINTS ||
                     (state.num_points > 0 && !state.point_table)))
        __builtin_trap();
    vFreeMacroLists();
    vResetMacroRunState();
    gsStagePoint = nullptr;
    giNumberStagePoints = 0;
    return 0;
}
