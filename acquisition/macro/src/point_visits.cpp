// The visit list and the walk through it.

#include "macro/point_visits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "controller_client/filter_panel.h"
#include "core/acq_helpers.h"
#include "core/ccd_record.h"
#include "camera/dorvin_files.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "core/image_file_support.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"
#include "stage/panels.h"
#include "stage/stage_points.h"
#include "toolutils/talvanutils.h"

namespace {

// Expands a visit specification into tables of file streams and stage points, opens an image file
// for each listed stream, and then walks the entries one visit at a time. The open command fills
// both tables and resets the two indices; the first-visit command goes to entry zero, and the
// next-visit command advances both indices and wraps at the end. When more files are listed than
// may stay open, each is parked after opening, and a step closes the file it leaves and reopens
// the one it enters. Commands report through the shared status word, 1 for success and -1 for
// failure; it reads as 1 when none is attached.
int status() {
    return cmd_status ? *cmd_status : 1;
}

// Runs a command line; true when it succeeded.
bool run(const char* format, int value) {
    // The longest command built here, REPLACEPOINT with the most negative int, takes 30
    // characters, so the buffer does not cut it.
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    return CCDSendCommand(line, 1) == 1;
}

// The autofocus part of a FIRSTPOINT / NEXTPOINT argument.
struct FocusRequest {
    bool focus = false;
    // Only NEXTPOINT looks at this; it allows focusing again on the first point of the list.
    bool always = false;
    std::string arguments;  // the text after "AF", at most 100 characters
};

// Case does not matter, and null gives a request without focus. "always af 5" sets both flags and
// leaves " 5" as arguments; a word that follows AF, ALWAYS included, stays in the arguments.
FocusRequest focus_request(const char* args) {
    FocusRequest request;
    if (!args) return request;
    std::string text(args);
    // toupper is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = text.find("AF");
    if (at == std::string::npos) return request;
    request.focus = true;
    request.arguments = text.substr(at + 2, 100);
    request.always = text.find("ALWAYS") != std::string::npos;
    return request;
}

// The second-set file at `index`, unparked. Complains on standard error
// when it cannot be reopened.
void unpark(int index) {
    // A walk over points alone has no files, so index 0 is then out of range and nothing is
    // reopened.
    if (index < 0 || index >= giNumOpenFiles) return;
    FileInfo* record = psFindFileInfo(giOpenFileTable[index]);
    if (!record) return;
    // Copied first so that the message does not depend on what reopening does to the record.
    const std::string path = record->path ? record->path : "";
    if (iReopenFileStream(record) != 0)
        std::fprintf(stderr, "Failed to reopen file %s\n", path.c_str());
}

// Autofocus on the current point and store the focused position there.
// false when the autofocus failed.
bool focus_on_point(const FocusRequest& request, int point) {
    // No separator is added: the text after AF brings its own leading space or comma.
    const std::string line = "AUTOFOCUS_EXP" + request.arguments;
    // The command must be accepted and must also leave the status at 1; either one alone does not
    // count as focused.
    if (CCDSendCommand(line.c_str(), 1) != 1 || status() != 1) return false;
    run("REPLACEPOINT %d,false", point);
    return true;
}

void update_display_mode() {
    if (actemfilter) iUpdateDisplayMode(&sAutoDisplayMode, *actemfilter);
}

void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

}  // namespace

namespace {

// The point's label in the stage point list with path separators replaced;
// "" when it has none ("-" is what the controller keeps for no label).
std::string point_label(int number) {
    const int at = iFindStagePointByNumber(number);
    if (at < 0 || !gsStagePoint || !gsStagePoint[at].label) return "";
    std::string label = gsStagePoint[at].label;
    if (label == "-") return "";
    // The label becomes part of a file name, where a slash would start another directory level:
    // "A/1" becomes "A_1".
    for (char& c : label)
        if (c == '/') c = '_';
    return label;
}

// Counts by dividing by ten: 120, 12, 1 gives 3. Anything below 10 gives 1.
int decimal_digits(int n) {
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

extern "C" {

// The old files are closed before the argument is checked, so a rejected specification also ends
// the previous set. The point, plate and name checks all come before the first new file is
// created.
void vOPF2_com(void* args) {
    const char* spec = static_cast<const char*>(args);
    const char* syntax = "Invalid file ID. Syntax: OPF2 FileID1,FileID2,...,FileIDn";
    iCloseAllImageFiles(1, 0, 0);
    if (!spec || !*spec) {
        k3d_files::error("%s", syntax);
        set_status(-1);
        return;
    }
    if (iExpandPointVisitSpec(spec, giOpenFileTable, giPointVisitTable, &giNumOpenFiles,
                              &giNumOpenPoints) != 0) {
        // The visit table holds POINT_VISIT_MAX entries.
        k3d_files::warning(
            "Point Visit specification string %s\nrepresents more than the maximum allowed, "
            "which is %d.",
            spec, POINT_VISIT_MAX);
        giNumOpenFiles = giNumOpenPoints = 0;
        set_status(-1);
        return;
    }
    if (giNumOpenFiles < 1) {
        k3d_files::error("%s", syntax);
        set_status(-1);
        return;
    }
    giCurrentFile = giCurrentPoint = 0;
    iGetNumControllerPoints();
    // All absent points are gathered so that one warning names them together.
    std::string missing;
    for (int i = 0; i < giNumOpenPoints; ++i)
        if (iFindStagePointByNumber(giPointVisitTable[i]) < 0)
            missing += std::to_string(giPointVisitTable[i]) + " ";
    if (!missing.empty()) {
        vShowWarningThrottled(
            ("The following points are not in the\nactive point list:\n" + missing).c_str());
        // With both counts at zero, FIRSTPOINT and NEXTPOINT move no stage and reopen no file.
        giNumOpenFiles = giNumOpenPoints = 0;
        set_status(-1);
        return;
    }
    if (iMacroHasMatrixScan() && iCheckPlateScanBounds() != 0) {
        giNumOpenFiles = giNumOpenPoints = 0;
        set_status(-1);
        return;
    }
    char name[FILE_NAME_SIZE], title[FILE_TITLE_MAX + 2];
    if (!k3d_files::file_set_name(name, sizeof name, title, sizeof title)) {
        giNumOpenFiles = giNumOpenPoints = 0;
        set_status(-1);
        return;
    }
    // Read before the loop, which sets this same key to 1 for plate folders; note_plate_folder
    // needs the earlier value.
    int override_before = 0;
    IWGetConfigBoolean2("K3D_CAN_OVERRIDE_DATA_DIR", &override_before, 0);
    // Plate folders go below the data folder as it was before the first.
    const char* verified = cGetValidDataDirectory();
    const std::string data_folder = verified ? verified : ".";
    const bool plate = iMacroHasMatrixScan() != 0;
    // The width comes from the number of files, not from the point numbers. With 12 files point 3
    // is written as 03, while point 105 keeps its three digits because the width is only a
    // minimum.
    const int digits = decimal_digits(giNumOpenFiles);
    bool overwrite_all = false;
    for (int i = 0; i < giNumOpenFiles; ++i) {
        char file_name[FILE_NAME_SIZE + 16];
        const std::string label = point_label(giPointVisitTable[i]);
        if (plate && !label.empty()) {
            // Built from the saved data_folder rather than the current setting, so each labelled
            // point gets the same folder instead of one nested in the last.
            const std::string folder = data_folder + "/" + name;
            struct stat st {};
            if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0755) != 0) {
                k3d_files::warning(
                    "Could not create folder %s\n\nIt is likely that you don't have "
                    "permission\nin this folder's parent folder.",
                    folder.c_str());
            } else if (data_folder != folder) {
                k3d_files::note_plate_folder(data_folder.c_str(), override_before);
                IWSetConfig("K3D_DATA", folder.c_str());
                IWSetConfigBoolean("K3D_CAN_OVERRIDE_DATA_DIR", 1);
            }
            std::snprintf(file_name, sizeof file_name, "%s_%s", name, label.c_str());
        } else {
            std::snprintf(file_name, sizeof file_name, "%s_%0*d", name, digits,
                          giPointVisitTable[i]);
        }
        // Asked again on each pass because the plate branch may just have changed K3D_DATA.
        const char* folder_now = cGetValidDataDirectory();
        const std::string joined = std::string(folder_now ? folder_now : ".") + "/" + file_name;
        char path[TALVAN_NAME_SIZE] = "";
        // overwrite_all lives outside the loop, so an answer covering all files can carry over to
        // later passes.
        if (TalvanGenerateFileName(joined.c_str(), "K3D", "lv", path) && path[0] &&
            !k3d_files::replace_existing(path, &overwrite_all)) {
            set_status(-1);
            return;
        }
        const int rc = iOpenImageFile(giOpenFileTable[i], file_name, title, 0);
        if (rc != 0) {
            if (rc < 0) std::fprintf(stderr, "File open failed for file %s\n", file_name);
            set_status(-1);
            return;
        }
        FileInfo* record = psFindFileInfo(giOpenFileTable[i]);
        if (!record) continue;
        // A missing or non-positive count becomes 1, so no dimension of the file is zero.
        record->nz = giNumZSecs && *giNumZSecs > 0 ? *giNumZSecs : 1;
        record->nw = giNumWaves && *giNumWaves > 0 ? *giNumWaves : 1;
        record->nt = giNumTimes && *giNumTimes > 0 ? *giNumTimes : 1;
        // With panels, nt counts every panel of every time point: 12 with 3 panels is passed on as
        // 4 times and 3 panels.
        const int panels = iGetMacroNumPanels();
        const int err =
            panels < 2
                ? IMAlZWT(record->stream, record->nz, record->nw, record->nt, record->sequence)
                : IMAlZWTP(record->stream, record->nz, record->nw, record->nt / panels, panels,
                           record->sequence == FILE_SEQUENCE_WZT ? 5 : 4);
        if (err != 0) std::fprintf(stderr, "Unable to change the ZWTP size (err=%d).\n", err);
        // Parking inside the loop keeps the number of open streams from growing with the list. The
        // first file is parked too, and FIRSTPOINT reopens it.
        if (giNumOpenFiles > POINT_VISIT_OPEN_FILES) vCloseFileStream(record, 0);
    }
    k3d_files::set_opened_name(name);
    set_status(1);
}

// Replaces only the points and leaves the file table and its count alone. The point count is
// cleared first, so a rejected list leaves no points to visit.
void vPOINTLIST_com(void* args) {
    const char* spec = static_cast<const char*>(args);
    giCurrentPoint = 0;
    giNumOpenPoints = 0;
    int count = 0;
    if (!spec || iExpandListSpec(spec, POINT_VISIT_MAX, giPointVisitTable, &count, 1) != 0 ||
        count < 1) {
        k3d_files::error("Invalid point number. Syntax: POINTLIST Point#1,Point#2,...,Point#n");
        set_status(-1);
        return;
    }
    giNumOpenPoints = count;
    iGetNumControllerPoints();
    set_status(1);
}

void vFIRSTPOINT_com(void* args) {
    const FocusRequest request = focus_request(static_cast<const char*>(args));
    giCurrentFile = 0;
    unpark(0);
    if (giNumOpenPoints > 0) {
        const int point = giPointVisitTable[0];
        run("VISIT %d", point);
        giCurrentPoint = 0;
        if (request.focus && !focus_on_point(request, point)) {
            // A failed autofocus may have left the status at 1. Any other value it set is kept,
            // since it says more than -1.
            if (status() == 1) set_status(-1);
            return;
        }
    }
    update_display_mode();
    k3d_files::refresh("UPDATESTAGEGUI");
    set_status(1);
}

void vNEXTPOINT_com(void* args) {
    const FocusRequest request = focus_request(static_cast<const char*>(args));
    // The file being left is parked before the index moves on, under the same limit that OPF2
    // uses.
    if (giNumOpenFiles > POINT_VISIT_OPEN_FILES && giCurrentFile >= 0 &&
        giCurrentFile < giNumOpenFiles)
        vCloseFileStream(psFindFileInfo(giOpenFileTable[giCurrentFile]), 1);
    // The two indices wrap separately. With three points and no files, the file index stays 0
    // while the point index runs 0, 1, 2, 0.
    if (++giCurrentFile >= giNumOpenFiles) giCurrentFile = 0;
    if (++giCurrentPoint >= giNumOpenPoints) giCurrentPoint = 0;
    unpark(giCurrentFile);
    if (giNumOpenPoints > 0) {
        const int point = giPointVisitTable[giCurrentPoint];
        run("VISIT %d", point);
        // Index 0 here means that the walk has wrapped or has a single point. FIRSTPOINT handles
        // focus at the start, so only ALWAYS focuses there again.
        if (request.focus && (giCurrentPoint > 0 || request.always) &&
            !focus_on_point(request, point)) {
            if (status() == 1) set_status(-1);
            return;
        }
    }
    update_display_mode();
    set_status(1);
}

}  // extern "C"
