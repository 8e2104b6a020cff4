// The main keyword table: one list of names and handlers, registered once.

#include "app/main_keywords.h"

#include <strings.h>

#include "camera/calibration.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "camera/cell_tracking.h"
#include "camera/dorvin_files.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "app/main_window.h"
#include "macro/point_visits.h"
#include "camera/reference_images.h"
#include "core/startup_macro.h"
#include "macro/macro_run.h"
#include "macro/ratio_monitor.h"

extern "C" {

// Two parallel arrays, joined by position, tie each keyword name to the function that carries it
// out. K3DRegisterMainKeywords passes both to the keyword registry together with the shared record
// ccdstruct, after a walk through the registry has shown that this table is not there yet. That
// walk recognises the table by its first two names, so the start of the list serves as its
// signature as well as being ordinary entries. A name inserted, moved or removed here needs the
// same change at the same position in kMainHandlers, or the names after it are paired with the
// wrong functions.
const char* const gcMainKeywordNames[MAIN_KEYWORD_COUNT + 1] = {"SIZE",
                                                                "AUTOSCALE",
                                                                "AUTORANGE",
                                                                "DISPLAY",
                                                                "^AUTOVIEW",
                                                                "^UPDATESCR",
                                                                "WRT",
                                                                "WRTF",
                                                                "OPF",
                                                                "CLF",
                                                                "CLF_SETHEADER",
                                                                "WRT2",
                                                                "WRT2F",
                                                                "OPF2",
                                                                "CLF2",
                                                                "CLF2_SETHEADER",
                                                                "WRT_HDRS",
                                                                "NEXTFILE",
                                                                "NEXTPOINT",
                                                                "FIRSTPOINT",
                                                                "POINTLIST",
                                                                "NEXT_Z",
                                                                "FIRST_Z",
                                                                "NEXT_T",
                                                                "FIRST_T",
                                                                "EXP",
                                                                "LENS",
                                                                "USEWIN",
                                                                "DISWIN",
                                                                "USEWAVE",
                                                                "DISBANK",
                                                                "USEBANK",
                                                                "SAVEDEF",
                                                                "VERBOSE",
                                                                "UPDATECAL",
                                                                "MAG",
                                                                "BIN",
                                                                "GAIN",
                                                                "^SETROI",
                                                                "USECAL",
                                                                "ACTIVE",
                                                                "STATS",
                                                                "HIST",
                                                                "SPEED",
                                                                "USECAM",
                                                                "FLIP",
                                                                "LOGNOTE",
                                                                "LOGNOTE_CUR_PT",
                                                                "^UPDATEMAC",
                                                                "^UPDATELENSCAMGUI",
                                                                "^UPDATEIMGSTATSGUI",
                                                                "^CALCULATEIMGHIST",
                                                                "^SETMAINGUISTATE",
                                                                "^SETSTATSGUISTATE",
                                                                "^SETCAMLENSGUISTATE",
                                                                "^UPDATESCRATCHFILEDIALOG",
                                                                "OPF_REF",
                                                                "CLF_REF",
                                                                "REF_IMG",
                                                                "OPF_REF2",
                                                                "CLF_REF2",
                                                                "REF_IMG2",
                                                                "DO_CELL_TRACK",
                                                                "INIT_CELL_TRACK",
                                                                "FINISH_CELL_TRACK",
                                                                "KBW_EVENT",
                                                                "SETUP_RATIO",
                                                                "SHOW_RATIO",
                                                                "SCANZWT_SETUP_RATIO",
                                                                "OPF_DORVIN",
                                                                "CLF_DORVIN",
                                                                nullptr};

}  // extern "C"

namespace {

// The comment beside each handler repeats the name at the same index in gcMainKeywordNames; the
// compiler does not compare the two, so keep them in step by hand. Both arrays have the fixed size
// MAIN_KEYWORD_COUNT + 1: an entry too many is a compile error, while an entry too few compiles
// and leaves a null slot before the end. Some functions stand for several names: usewin_com serves
// USEWIN and DISWIN, and usewave_com serves USEWAVE, DISBANK and USEBANK. A change to one of these
// functions therefore reaches all of its keywords.
const KeywordHandler kMainHandlers[MAIN_KEYWORD_COUNT + 1] = {
    size_com,                       // SIZE
    autoscale_com,                  // AUTOSCALE
    autorange_com,                  // AUTORANGE
    display_com,                    // DISPLAY
    autoview_com,                   // ^AUTOVIEW
    updatescr_com,                  // ^UPDATESCR
    vWRT_com,                       // WRT
    vWRTF_com,                      // WRTF
    openfile_OPF,                   // OPF
    vCLF_com,                       // CLF
    vCLF_SETHEADER_com,             // CLF_SETHEADER
    vWRT2_com,                      // WRT2
    vWRT2F_com,                     // WRT2F
    vOPF2_com,                      // OPF2
    vCLF2_com,                      // CLF2
    vCLF2_SETHEADER_com,            // CLF2_SETHEADER
    vWRT_HDRS_com,                  // WRT_HDRS
    vNEXTFILE_com,                  // NEXTFILE
    vNEXTPOINT_com,                 // NEXTPOINT
    vFIRSTPOINT_com,                // FIRSTPOINT
    vPOINTLIST_com,                 // POINTLIST
    nextz_com,                      // NEXT_Z
    firstz_com,                     // FIRST_Z
    nextt_com,                      // NEXT_T
    firstt_com,                     // FIRST_T
    exp_com,                        // EXP
    lens_com,                       // LENS
    usewin_com,                     // USEWIN
    usewin_com,                     // DISWIN
    usewave_com,                    // USEWAVE
    usewave_com,                    // DISBANK
    usewave_com,                    // USEBANK
    savedef_com,                    // SAVEDEF
    verbose_com,                    // VERBOSE
    UPDATECAL_com,                  // UPDATECAL
    mag_com,                        // MAG
    bin_com,                        // BIN
    gain_com,                       // GAIN
    setroi_com,                     // ^SETROI
    USECAL_com,                     // USECAL
    active_command,                 // ACTIVE
    stats_com,                      // STATS
    hist_com,                       // HIST
    speed_com,                      // SPEED
    usecam_com,                     // USECAM
    flip_com,                       // FLIP
    vLOGNOTE_com,                   // LOGNOTE
    vLOGNOTE_CUR_PT_com,            // LOGNOTE_CUR_PT
    update_macro_command,           // ^UPDATEMAC
    update_lens_cam_command,        // ^UPDATELENSCAMGUI
    update_image_stats_command,     // ^UPDATEIMGSTATSGUI
    calculate_histogram_command,    // ^CALCULATEIMGHIST
    main_gui_state_command,         // ^SETMAINGUISTATE
    set_stats_gui_state_command,    // ^SETSTATSGUISTATE
    cam_lens_gui_state_command,     // ^SETCAMLENSGUISTATE
    update_scratch_dialog_command,  // ^UPDATESCRATCHFILEDIALOG
    vOPF_REF_com,                   // OPF_REF
    vCLF_REF_com,                   // CLF_REF
    vREF_IMG_com,                   // REF_IMG
    vOPF_REF2_com,                  // OPF_REF2
    vCLF_REF2_com,                  // CLF_REF2
    vREF_IMG2_com,                  // REF_IMG2
    vDO_CELL_TRACK_com,             // DO_CELL_TRACK
    vINIT_CELL_TRACK_com,           // INIT_CELL_TRACK
    vFINISH_CELL_TRACK_com,         // FINISH_CELL_TRACK
    kbw_event_com,                  // KBW_EVENT
    setup_ratio_com,                // SETUP_RATIO
    show_ratio_com,                 // SHOW_RATIO
    scanzwt_setup_ratio_com,        // SCANZWT_SETUP_RATIO
    vOPF_DORVIN_com,                // OPF_DORVIN
    vCLF_DORVIN_com,                // CLF_DORVIN
    nullptr};

// The table is in the registry when a node "SIZE" that opens a table is
// followed by "AUTOSCALE" (a keyword of the same name registered earlier
// does not count).
bool registered() {
    // A node matches when it was first in its own table, is named SIZE and has AUTOSCALE as its
    // successor, with letter case ignored. For example, a SIZE at position 0 of another table that
    // is followed by EXP fails the last test, and the walk goes on to later nodes. The test of
    // n->next comes before its keyword is read, because the last node has no successor. Putting a
    // new keyword in front of SIZE, or between SIZE and AUTOSCALE, makes this search miss the
    // table; change the names tested here together with the start of the list.
    for (const KeywordNode* n = psKeywordListHead(); n; n = n->next)
        if (n->table_position == 0 && strcasecmp(n->keyword, "SIZE") == 0 && n->next &&
            strcasecmp(n->next->keyword, "AUTOSCALE") == 0)
            return true;
    // Reached for an empty registry too, since the loop body then does not run; the caller takes
    // this as leave to register the table.
    return false;
}

}  // namespace

extern "C" {

// Returns 1 when the table is in the registry, whether this call put it there or an earlier one
// did, and 0 when it could not be registered. Callers can therefore repeat the call: a second one
// finds SIZE followed by AUTOSCALE and returns 1 without adding the names again. The result does
// not tell a new registration from an old one.
int K3DRegisterMainKeywords(void) {
    // The record is handed to the registry along with the table, so it has to exist first. A 0
    // from here leaves the registry as it was, and the call can be made again once ccdstruct is
    // set.
    if (!ccdstruct) return 0;
    // This test must stay ahead of the registration below, since it is what keeps a repeated call
    // from handing over the same table twice.
    if (registered()) return 1;
    // No length is passed, only the two arrays, so the nullptr that closes each of them has to
    // stay last. The registry's answer is narrowed to the two values this function promises: 1
    // stays 1, and whatever else comes back, such as -1 or 2, is reported as 0.
    return K3DRegisterKeywords(ccdstruct, gcMainKeywordNames, kMainHandlers) == 1 ? 1 : 0;
}

}  // extern "C"
