// Loading and checking an experiment macro as a whole: the loop structure,
// command words, filters and open files.

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "controller_client/laser_path.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/experiment_hooks.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_macro.h"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"
#include "macro_internal.h"
#include "stage/stage_limits.h"
#include "stage/stage_view.h"

// Loads an experiment macro and checks it as a whole before a run, leaving its commands and loops
// in two global lists. iRunExperimentMacro stores the path, resets the run state and calls
// iParseExperimentMacro, which reads the file, builds the loop list and then works through the
// checks in a fixed order, stopping at the first failure. iBuildLoopStructure comes before the
// other checks and writes loop numbers and nesting levels onto the command nodes. The parse frees
// and replaces both lists, so it must not happen while a run is stepping through them.
MacroLoop* gLoopListStart = nullptr;

namespace {

// The null entry ends the table. A word added here is also exempt from the keyword lookup and from
// the dispatcher's length limit.
const char* const kControlWords[] = {"CCD",    "NDO",  "DO",      "ENDDO", "IF",
                                     "ENDIF",  "EACH", "ENDEACH", "WAIT",  "UWAIT",
                                     "TLAPSE", "AVG",  "PAUSE",   "STOP",  nullptr};

// Loops form one flat list in the order of their DO lines. Nesting is kept in nesting_level, not
// in the links.
MacroLoop* new_loop(MacroLoop* prev) {
    auto* l = static_cast<MacroLoop*>(calloc(1, sizeof(MacroLoop)));
    l->prev = prev;
    if (prev) {
        prev->next = l;
    }
    strcpy(l->type, "?");
    return l;
}

// A DO count: "pointlist" gives the points found so far (at least 1), else
// a decimal integer. false when neither.
bool read_do_count(const char* line, int points, int* count) {
    const char* args = sMacroCommandArgs(line);
    std::string word = sMacroCommandWord(args);
    if (word.empty()) {
        return false;
    }
    if (strcasecmp(word.c_str(), "pointlist") == 0) {
        *count = points > 1 ? points : 1;
        return true;
    }
    // All of the word must be digits with an optional sign, so "5x" is refused. ERANGE catches
    // values too big for long, and the INT bounds those that fit a long but not an int. Zero and
    // negative counts are accepted.
    char* end = nullptr;
    errno = 0;
    const long v = strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    *count = static_cast<int>(v);
    return true;
}

}  // namespace

std::string format_text(const char* format, ...) {
    // vsnprintf cuts longer text at 1023 characters and still terminates it.
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

void vMacroLoadMessage(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in a quoted macro line is not taken
    // as a format.
    WMShowWarning("%s", text);
}

bool bMacroIsControlWord(const char* line) {
    const std::string word = sMacroCommandWord(line);
    for (const char* const* w = kControlWords; *w; ++w) {
        if (strcasecmp(word.c_str(), *w) == 0) {
            return true;
        }
    }
    return false;
}

void vFreeLoopList(MacroLoop* head) {
    while (head) {
        MacroLoop* next = head->next;
        free(head);
        head = next;
    }
}

// Both heads are cleared after freeing, so a second call finds empty lists and does nothing.
void vFreeMacroLists(void) {
    vFreeCommandList(gCommListStart);
    gCommListStart = nullptr;
    vFreeLoopList(gLoopListStart);
    gLoopListStart = nullptr;
}

// Walks the commands once with a stack of open loops. Returns 0 with the loop list in place, or -1
// with it freed and the message shown.
int iBuildLoopStructure(MacroCommandNode* list) {
    vFreeLoopList(gLoopListStart);
    MacroLoop* root = new_loop(nullptr);
    // The root record has loop number 0 and belongs to no DO line. Numbers of real loops start at
    // 1.
    gLoopListStart = root;
    root->start = 0;
    root->end = 1;
    root->count = 1;
    root->zstep = 0.2f;

    MacroRunState& state = *psMacroRunState();
    MacroLoop* last = root;
    std::vector<MacroLoop*> open;  // innermost last
    int loop_number = 0;
    int points = 0;
    // Every refusal drops the partly built list first, so the global holds either a fully matched
    // structure or null.
    auto refuse = [&](const std::string& text) {
        vFreeLoopList(gLoopListStart);
        gLoopListStart = nullptr;
        vMacroLoadMessage("%s", text.c_str());
        return -1;
    };

    for (MacroCommandNode* node = list; node && node->text; node = node->next) {
        const char* line = node->text;
        if (bMacroWordIs(line, "OPF2")) {
            if (!gsStagePoint || giNumberStagePoints <= 0) {
                return refuse(iStageCanHoldPlate()
                                  ? "A Point Visit or Plate Scan experiment\nis requested but "
                                    "no points are defined"
                                  : "A Point Visit experiment is requested\nbut no points are "
                                    "defined");
            }
            // The expansion needs room for files and visits, but only the number of points is
            // kept. "DO pointlist" takes that number, so an OPF2 has to come before such a loop:
            // with 4 points the loop counts 4, without an OPF2 it counts 1.
            std::vector<int> files(MACRO_MAX_VISIT_POINTS);
            std::vector<int> visits(MACRO_MAX_VISIT_POINTS);
            int nfiles = 0;
            if (iExpandPointVisitSpec(sMacroCommandArgs(line), files.data(), visits.data(), &nfiles,
                                      &points) != 0) {
                state.num_points = 0;
                vFreeLoopList(gLoopListStart);
                gLoopListStart = nullptr;
                vMacroLoadMessage("Point Visit specification string %s\nis malformed.",
                                  sMacroCommandArgs(line));
                return -1;
            }
            state.num_points = points;
        } else if (bMacroWordIs(line, "DO") || bMacroWordIs(line, "NDO")) {
            int count = 0;
            if (!read_do_count(line, points, &count)) {
                return refuse(
                    format_text("Syntax error on instruction %d, use: DO N", node->index + 1));
            }
            // Tested before the push, so the stack never holds more than MACRO_MAX_NESTING loops.
            // Node indexes start at 0, hence the + 1 in the messages.
            if (static_cast<int>(open.size()) >= MACRO_MAX_NESTING) {
                return refuse(
                    format_text("Loops are nested more than %d deep at instruction %d.\n"
                                "Revise the macro and try again.",
                                MACRO_MAX_NESTING, node->index + 1));
            }
            // The running count doubles as the loop number. It goes on from its present value, so
            // the caller must have zeroed it for the first loop to be number 1.
            ++state.do_loop_count;
            MacroLoop* loop = new_loop(last);
            last = loop;
            loop->start = node->index;
            loop->end = 0;
            loop->count = count;
            loop->nesting_level = static_cast<int32_t>(open.size()) + 1;
            loop->loop_number = state.do_loop_count;
            open.push_back(loop);
            loop_number = loop->loop_number;
        } else if (bMacroWordIs(line, "ENDDO")) {
            if (open.empty()) {
                return refuse("Unmatched DO/ENDDO pair in experiment macro");
            }
            // An ENDDO closes the innermost open loop, and the enclosing loop, or 0 for none,
            // becomes the current one again.
            open.back()->end = node->index;
            open.pop_back();
            loop_number = open.empty() ? 0 : open.back()->loop_number;
        } else if (bMacroWordIs(line, "FIRST_Z")) {
            ++state.first_z_line_count;
        }
        // Written after the line was handled, so a DO already carries its own loop and an ENDDO
        // the enclosing one. The lines DO 3, CCD, ENDDO at top level get levels 1, 1 and 0.
        node->loop_number = loop_number;
        node->nesting_level = static_cast<int32_t>(open.size());
    }
    // A loop still on the stack here has no ENDDO.
    if (!open.empty()) {
        return refuse("Loop logic error in experiment macro");
    }
    return 0;
}

// Returns the first offending node, or null when every word is known. A line that begins with a
// space or comma has an empty command word and counts as unrecognized.
MacroCommandNode* sFindUnrecognizedCommand(MacroCommandNode* list) {
    for (MacroCommandNode* node = list; node && node->text; node = node->next) {
        if (bMacroIsControlWord(node->text)) {
            continue;
        }
        const std::string word = sMacroCommandWord(node->text);
        if (word.empty() || iLookupKeyword(word.c_str()) < 0) {
            return node;
        }
    }
    return nullptr;
}

namespace {

// Names must match exactly, case included, unlike command words. A null table or a null entry
// matches nothing.
bool in_names(const std::string& name, char** names, int n) {
    for (int i = 0; names && i < n; ++i) {
        if (names[i] && name == names[i]) {
            return true;
        }
    }
    return false;
}

// A run of separators counts as one, so "A, B" gives two arguments and no empty one between them.
std::vector<std::string> split_args(const char* args) {
    std::vector<std::string> out;
    std::string cur;
    bool in_word = false;
    for (const char* p = args; *p; ++p) {
        if (*p == ',' || *p == ' ') {
            if (in_word) {
                out.push_back(cur);
            }
            cur.clear();
            in_word = false;
        } else {
            cur += *p;
            in_word = true;
        }
    }
    if (in_word) {
        out.push_back(cur);
    }
    return out;
}

// The laser of a laser channel name while laser channels are offered, else
// -1.
int laser_channel(const std::string& s) {
    if (!iLaserChannelsEnabled()) {
        return -1;
    }
    int count = 0;
    char** names = nullptr;
    vGetLaserChannelNames(&count, &names);
    for (int j = 0; names && j < count && names[j]; ++j) {
        if (s == names[j]) {
            return j;
        }
    }
    return -1;
}

// A laser channel passes on its name alone here, while ex_usable also asks whether its laser can
// be used. A null count pointer means no filters.
bool ex_ok(const std::string& s) {
    return in_names(s, exfiltername, nexfilter ? *nexfilter : 0) || laser_channel(s) >= 0;
}
// A filter name, or a laser channel whose laser can be used.
bool ex_usable(const std::string& s) {
    if (in_names(s, exfiltername, nexfilter ? *nexfilter : 0)) {
        return true;
    }
    const int laser = laser_channel(s);
    return laser >= 0 && iPKControlCheckLaserUsable(laser, 0);
}
bool em_ok(const std::string& s) {
    return in_names(s, emfiltername, nemfilter ? *nemfilter : 0);
}
bool nd_ok(const std::string& s) {
    return in_names(s, ndfiltername, nndfilter ? *nndfilter : 0);
}

}  // namespace

// Returns the first command naming something unavailable, or null. Excitation, emission and
// neutral density are arguments 0 to 2 of FILTERS but 1 to 3 of REF_IMG, which has another
// argument ahead of them. Too few arguments also count as unavailable.
MacroCommandNode* sFindUnavailableFilterCommand(MacroCommandNode* list) {
    for (MacroCommandNode* node = list; node && node->text; node = node->next) {
        const std::vector<std::string> a = split_args(sMacroCommandArgs(node->text));
        bool bad = false;
        if (bMacroWordIs(node->text, "FILTERS")) {
            bad = a.size() < 3 || !ex_usable(a[0]) || !em_ok(a[1]) || !nd_ok(a[2]);
        } else if (bMacroWordIs(node->text, "EXFILTER")) {
            bad = a.empty() || !ex_ok(a[0]);
        } else if (bMacroWordIs(node->text, "EMFILTER")) {
            bad = a.empty() || !em_ok(a[0]);
        } else if (bMacroWordIs(node->text, "NDFILTER")) {
            bad = a.empty() || !nd_ok(a[0]);
        } else if (bMacroWordIs(node->text, "REF_IMG")) {
            bad = a.size() < 4 || !ex_usable(a[1]) || !em_ok(a[2]) || !nd_ok(a[3]);
        }
        if (bad) {
            return node;
        }
    }
    return nullptr;
}

// Returns 1 when the macro may run and 0 when a step refused it. Starting a run calls this again,
// so everything derived from an earlier parse is reset here.
int iParseExperimentMacro(void) {
    MacroRunState& s = *psMacroRunState();
    if (s.macro_path[0] == '\0') {
        vMacroLoadMessage("No Macro File name defined");
        return 0;
    }
    // These figures are cleared before the file is opened, so a failed load does not leave the
    // counts of the previous macro behind.
    s.planned_pictures = 0;
    s.command_count = 0;
    s.do_loop_count = 0;
    s.first_z_line_count = 0;
    free(s.point_table);
    s.point_table = nullptr;
    s.num_points = 0;
    vClearMacroCancel();
    s.fast_time_lapse = 0;
    s.has_matrix_scan = 0;
    s.uses_laser = 0;
    s.has_scanpk = 0;
    s.uses_slio_lut = 0;
    s.panel_count = 0;
    if (giNumTimes) {
        *giNumTimes = 1;
    }
    if (giNumZSecs) {
        *giNumZSecs = 1;
    }
    if (giNumWaves) {
        *giNumWaves = 1;
    }

    // The runner's position points into the command list. Both callers parse only while no run is
    // active.
    vFreeMacroLists();
    int count = 0;
    MacroCommandNode* head = nullptr;
    if (!sReadMacroCommandList(s.macro_path, &head, &count)) {
        vFreeCommandList(head);
        // The reader has already explained an over-long instruction, so a second message is left
        // out for that case.
        if (!bMacroReadRefusedLine()) {
            vMacroLoadMessage("No commands found in the macro file.");
        }
        return 0;
    }
    gCommListStart = head;
    s.command_count = count;

    if (iBuildLoopStructure(gCommListStart) != 0) {
        return 0;
    }
    // A negative count is a refusal. It is turned into 0 planned pictures, because that field is
    // also used for progress and for deciding that all pictures are taken.
    const int frames = iGetTotalNumFrames(gCommListStart);
    if (frames < 0) {
        s.planned_pictures = 0;
        return 0;
    }
    s.planned_pictures = frames;

    if (MacroCommandNode* bad = sFindUnrecognizedCommand(gCommListStart)) {
        vMacroLoadMessage("%s is an unrecognized command.\nRevise the macro and try again.",
                          bad->text);
        return 0;
    }
    if (MacroCommandNode* bad = sFindUnavailableFilterCommand(gCommListStart)) {
        if ((iPKControlHasLasers() || iHaveTIRF() == 1) && iLaserChannelsEnabled()) {
            vMacroLoadMessage(
                "Macro command:\n\n   %s \n\nrefers to an unavailable filter\n"
                "or inactive laser.",
                bad->text);
        } else {
            vMacroLoadMessage(
                "Macro command:\n\n   %s \n\nrefers to a filter (or filters)\n"
                "not currently available on the\nmicroscope. Revise the experiment\n"
                "try again.",
                bad->text);
        }
        return 0;
    }
    if (iAnalyzeLoopStructure(gCommListStart, gLoopListStart) != 0) {
        return 0;
    }
    vAnalyzeFileOrganisation(gCommListStart, gLoopListStart);
    if (iCountReferenceImages() != 0) {
        return 0;
    }
    if (iCheckExperimentDiskSpace(s.planned_pictures) == 0) {
        return 0;
    }
    if (iCheckLocalizationRun() != 0) {
        return 0;
    }
    vBuildWavelengthTable();

    // The walk stops before the empty end node, so open_files is read from the last real
    // instruction.
    MacroCommandNode* last = gCommListStart;
    while (last->next && last->next->text) {
        last = last->next;
    }
    if (last->open_files != 0) {
        vMacroLoadMessage(
            "All files must be closed before the end of the macro.\n"
            "Please revise the macro and try again.");
        return 0;
    }
    if (iDebugFlag && *iDebugFlag) {
        vPrintLoopStructure(gLoopListStart);
    }
    vExpUpdateRunProgress(0, "", 0, s.planned_pictures);
    CCDSendCommand("UPDATERUNMACROGUI", 1);
    return 1;
}

// Returns 0 when the macro was accepted and -1 otherwise. It only loads and checks; the run itself
// is started by vStartPauseContinueExperiment.
int iRunExperimentMacro(const char* path) {
    MacroRunState& s = *psMacroRunState();
    snprintf(s.macro_path, sizeof s.macro_path, "%s", path ? path : "");
    if (s.macro_path[0] == '\0') {
        vMacroLoadMessage("No Macro File Name specified");
        return -1;
    }
    if (s.running) {
        vMacroLoadMessage("You must first Cancel the experiment\nthat is currently running.");
        return -1;
    }
    vExpUpdateRunProgress(0, "", 0, s.planned_pictures);
    s.paused = 0;
    s.pause_requested = 0;
    // Makes the first macro_wp call of the next run set up its position and clocks.
    s.start_needs_init = 1;
    s.planned_pictures = 0;
    s.command_count = 0;
    s.do_loop_count = 0;
    s.selects_windows = 0;
    s.selects_waves = 0;
    s.laser_event_list_missing = 0;
    CCDSendCommand("ACTIVE ON", 1);
    if (iParseExperimentMacro() == 0) {
        return -1;
    }
    vUpdateExperimentFileSize();
    CCDSendCommand("UPDATERUNMACROGUI", 1);
    // The first design reader that recognises the file turns the tabs to
    // its page; each stores the file for Open Last Used.
    if (iExpReadExperimentMacro(s.macro_path)) {
        vExpShowStandardDesignTab();
    } else if (iPKReadExperimentMacro(s.macro_path)) {
        vExpShowFlashtraceDesignTab();
    } else if (iExpReadLocDesignMacro(s.macro_path)) {
        vExpShowLocalizationDesignTab();
    } else {
        // Open Last Used of the experiment dialog reopens the last accepted file.
        IWSetConfig("K3D_LAST_EXP_MACRO", s.macro_path);
        IWSaveUserConfig();
    }
    return 0;
}

void vPrintLoopStructure(const MacroLoop* loops) {
    for (const MacroLoop* l = loops; l; l = l->next) {
        printf(
            "K3DMacro: Loop Structure:\n"
            "   loop %d: count %d, start %d, end %d, prev %p, next %p, type %s,\n"
            "   level %d, file open %d, writes %d, Z steps %d, Z step %.3f, waves %d\n",
            l->loop_number, l->count, l->start, l->end, static_cast<const void*>(l->prev),
            static_cast<const void*>(l->next), l->type, l->nesting_level, l->file_open,
            l->num_writes, l->num_zsteps, l->zstep, l->num_waves);
    }
}
