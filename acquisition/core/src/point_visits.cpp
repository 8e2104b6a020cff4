// The visit list and the walk through it.

#include "core/point_visits.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "controller_client/filter_panel.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "image_files_internal.hpp"
#include "macro/macro_program.h"
#include "stage/stage_points.h"

namespace {

// Carries out the commands that set up a list of stage points and step through it together with
// the table of open files. POINTLIST fills giPointVisitTable, FIRSTPOINT goes to entry 0 of both
// tables, and NEXTPOINT advances both indexes. Moves and autofocus are issued as command lines
// through CCDSendCommand, and the outcome is left in cmd_status as 1 or a failure value. Without a
// cmd_status pointer, the status reads as 1 and writes to it are dropped.
int status() {
    return cmd_status ? *cmd_status : 1;
}

// Runs a command line; true when it succeeded.
bool run(const char* format, int value) {
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    return CCDSendCommand(line, 1) == 1;
}

// The autofocus part of a FIRSTPOINT / NEXTPOINT argument.
struct FocusRequest {
    bool focus = false;
    bool always = false;
    std::string arguments;  // the text after "AF", at most 100 characters
};

// Upper-cases a copy of the text, so matching ignores case and the caller's string stays as it
// was. ALWAYS counts only when AF is present, and it stays in the arguments: "af 5 always" gives "
// 5 ALWAYS".
FocusRequest focus_request(const char* args) {
    FocusRequest request;
    if (!args) return request;
    std::string text(args);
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
    // FIRSTPOINT passes 0 even when no file is open, and this check turns that into a no-op.
    if (index < 0 || index >= giNumOpenFiles) return;
    FileInfo* record = psFindFileInfo(giOpenFileTable[index]);
    if (!record) return;
    // Copied first, so the message does not depend on what reopening does to the record.
    const std::string path = record->path ? record->path : "";
    if (iReopenFileStream(record) != 0)
        std::fprintf(stderr, "Failed to reopen file %s\n", path.c_str());
}

// Autofocus on the current point and store the focused position there.
// false when the autofocus failed.
bool focus_on_point(const FocusRequest& request, int point) {
    const std::string line = "AUTOFOCUS_EXP" + request.arguments;
    // The command must be accepted and also leave status 1; otherwise the stored point is not
    // replaced.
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

extern "C" {

void vPOINTLIST_com(void* args) {
    const char* spec = static_cast<const char*>(args);
    // Cleared before parsing, so a rejected list leaves no points to visit instead of the previous
    // ones.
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
            // A failure status left by the autofocus is kept; only a 1 is turned into -1.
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
    // Must run before the index advances, because it closes the file being left. With
    // POINT_VISIT_OPEN_FILES or fewer files, all stay open.
    if (giNumOpenFiles > POINT_VISIT_OPEN_FILES && giCurrentFile >= 0 &&
        giCurrentFile < giNumOpenFiles)
        vCloseFileStream(psFindFileInfo(giOpenFileTable[giCurrentFile]), 1);
    // The two indexes wrap separately: with 3 files and 2 points, successive calls from 0/0 give
    // file/point 1/1, 2/0, 0/1. An empty table keeps its index at 0.
    if (++giCurrentFile >= giNumOpenFiles) giCurrentFile = 0;
    if (++giCurrentPoint >= giNumOpenPoints) giCurrentPoint = 0;
    unpark(giCurrentFile);
    if (giNumOpenPoints > 0) {
        const int point = giPointVisitTable[giCurrentPoint];
        run("VISIT %d", point);
        // Point 0 is reached here only by wrapping round, so it is focused again only with ALWAYS.
        // A list of one point therefore needs ALWAYS to focus on any NEXTPOINT.
        if (request.focus && (giCurrentPoint > 0 || request.always) &&
            !focus_on_point(request, point)) {
            if (status() == 1) set_status(-1);
            return;
        }
    }
    update_display_mode();
    set_status(1);
}

int K3DRegisterPointVisitKeywords(void) {
    if (!ccdstruct) return 0;
    // Names and handlers pair up by position, so an entry has to be added at the same place in
    // both arrays, before the closing nullptr.
    static const char* const names[] = {"LOGNOTE",    "LOGNOTE_CUR_PT", "POINTLIST",
                                        "FIRSTPOINT", "NEXTPOINT",      nullptr};
    static const KeywordHandler handlers[] = {vLOGNOTE_com,    vLOGNOTE_CUR_PT_com, vPOINTLIST_com,
                                              vFIRSTPOINT_com, vNEXTPOINT_com,      nullptr};
    return K3DRegisterKeywords(ccdstruct, names, handlers);
}

}  // extern "C"
