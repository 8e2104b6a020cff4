// Image counts and file organisation of a loaded experiment macro: the
// planned pictures, the per-loop files, writes, Z steps and wavelengths,
// the Z/W/T layout and the wavelength values of the files.

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/camera_module.h"
#include "camera/scan_dorvin.h"
#include "camera/scan_stream.h"
#include "camera/scan_zwt.h"
#include "camera/scan_zxi.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/experiment_hooks.h"
#include "formkit/formkit.h"
#include "controller_client/laser_module.h"
#include "controller_client/laser_path.h"
#include "kinetics/pk_scan.h"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"
#include "macro_internal.h"
#include "postprocess/postprocess.h"
#include "stage/panels.h"

namespace {

// The comparison covers just the prefix's length and ignores case, so a command word with further
// characters after the prefix matches too. This lets both SCANZXI formats share one branch, where
// an exact word test would need each spelling listed.
bool word_starts(const char* line, const char* prefix) {
    const std::string word = sMacroCommandWord(line);
    return strncasecmp(word.c_str(), prefix, strlen(prefix)) == 0;
}

bool word_in(const char* line, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (bMacroWordIs(line, w)) {
            return true;
        }
    }
    return false;
}

// Arguments split at runs of commas and spaces.
std::vector<std::string> split_args(const char* args) {
    // Separators leave no entry of their own, so an index into the result counts the non-empty
    // fields: "5, 0.2" gives "5" and "0.2", and "1,,3" gives two entries, not three. The callers
    // address arguments by these positions. Blank arguments give an empty vector, which callers
    // test before they take element 0.
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = args;; ++p) {
        if (*p == '\0' || *p == ',' || *p == ' ') {
            if (!cur.empty()) {
                out.push_back(cur);
            }
            cur.clear();
            // The end of the string is handled as a separator first, so the last argument is
            // stored before the loop ends.
            if (*p == '\0') {
                break;
            }
        } else {
            cur += *p;
        }
    }
    return out;
}

// Refusals of counts that no experiment can take.
constexpr const char* kLineTooManyImages =
    "Instruction %d takes the experiment past %d images.\n"
    "Revise the macro and try again.";
constexpr const char* kTooManyImages =
    "The experiment takes more than %d images.\n"
    "Revise the macro and try again.";
constexpr const char* kLineTooManyPanels =
    "Instruction %d takes the experiment past %d panels.\n"
    "Revise the macro and try again.";

// A number of a macro line: its leading decimal integer (0 when none), held
// to the range of int.
int int_arg(const std::string& text) {
    // strtol stops at the first character that is no digit and saturates on overflow, so "12abc"
    // gives 12, "abc" gives 0 and a 30-digit number ends at INT_MAX after the clamp. A plain cast
    // would instead wrap a large count into an arbitrary, possibly negative one.
    const long v = strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// A Z step of a macro line into *step: 0 when the text holds no number;
// false for a number that is not finite (or beyond a float), which no move
// and no file's Z spacing can take.
bool z_step_arg(const std::string& text, float* step) {
    if (scan_stream::numeric_float(text, step)) {
        return true;
    }
    // The failed conversion has two possible causes, and strtod's end pointer tells them apart.
    // For "abc" nothing is consumed, end equals the start, and the step counts as 0 with success.
    // For "inf" characters are consumed, so the result is false and the caller refuses the line.
    // The step is 0 in both cases.
    char* end = nullptr;
    strtod(text.c_str(), &end);
    *step = 0.0f;
    return end == text.c_str();
}

constexpr const char* kLineZStepNotFinite =
    "Instruction %d has a Z step (%s) that is not a finite number.\n"
    "Revise the macro and try again.";

// The range is symmetric, from -2147483647 to 2147483647, so a value that passes can be cast to
// int32_t without loss. The casts to the run state's 32-bit counts rely on this test having been
// made first.
bool within(long long count) {
    return count <= MACRO_MAX_IMAGES && count >= -static_cast<long long>(MACRO_MAX_IMAGES);
}

// a x b into *out; false when the product leaves +-MACRO_MAX_IMAGES.
bool times_within(long long a, long long b, long long* out) {
    // The overflow test has to come first, because a wrapped 64-bit product could fall back into
    // the permitted range. The factors are passed by value, so `out` may point at one of them, as
    // the callers do to build running products. After false, *out may hold a wrapped or oversized
    // value and must not be used.
    return !__builtin_mul_overflow(a, b, out) && within(*out);
}

// The product of the counts of the loops around line `index`; false when it
// leaves +-MACRO_MAX_IMAGES. A loop whose count is below 1 runs its body
// once, and counts so: a count of 0 or less would plan no or fewer images.
bool loop_factor(const MacroLoop* loops, int index, long long* factor) {
    // Multiplies the counts of the records whose start to end range holds the line, DO and ENDDO
    // lines included. A line inside DO 3 nested in DO 5 gets 15; the root record has count 1 and
    // changes nothing. The records must already have their ENDDO positions, since an open loop has
    // end 0 and would match no line after its start. *factor is written only on success.
    long long f = 1;
    for (const MacroLoop* l = loops; l; l = l->next) {
        const long long runs = l->count < 1 ? 1 : l->count;
        // The range test short-circuits the multiplication, so loops elsewhere in the macro cannot
        // cause a refusal. As `runs` is at least 1, the product does not shrink again, and leaving
        // at the first excess is final.
        if (l->start <= index && index <= l->end && !times_within(f, runs, &f)) {
            return false;
        }
    }
    *factor = f;
    return true;
}

// Returns the index of the first entry that matches without regard to case, so with duplicate
// names the lower index wins. A NULL table or NULL entries count as no match and give -1.
int find_name(const std::string& name, char** names, int n) {
    for (int i = 0; names && i < n; ++i) {
        if (names[i] && strcasecmp(name.c_str(), names[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// Drops writes with a NULL table or an index outside 0 to CCD_MAX_WAVES - 1. iAnalyzeLoopStructure
// depends on this: it raises a loop's wavelength count and writes the entry before it checks the
// count against CCD_MAX_WAVES at the end of the line.
void set_wave_entry(int32_t* table, int index, int value) {
    if (table && index >= 0 && index < CCD_MAX_WAVES) {
        table[index] = value;
    }
}

// Parses a MATRIX_SCAN line into the run state's plate-scan geometry and
// its Z sections and channels; false when the line does not parse.
bool matrix_scan_args(const char* line, MacroRunState* state, int* nz, int* nchannels) {
    // The parser is handed a writable buffer, so it works on a copy and the command list's own
    // text stays as loaded.
    std::string text = sMacroCommandArgs(line);
    int rows = 0, columns = 0, pattern = 0;
    float hspacing = 0, vspacing = 0;
    int ex[MATRIX_SCAN_MAX_CHANNELS] = {}, em[MATRIX_SCAN_MAX_CHANNELS] = {},
        nd[MATRIX_SCAN_MAX_CHANNELS] = {};
    float exposures[MATRIX_SCAN_MAX_CHANNELS] = {};
    if (iParseMatrixScanArgs(text.data(), &rows, &columns, &hspacing, &vspacing, &pattern, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nz, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nchannels, ex, em, nd, exposures,
                             nullptr) < 0) {
        return false;
    }
    // The geometry is stored after a successful parse, so a refused line leaves the previous
    // values in place. 8 rows by 12 columns give 96 panels; a product out of range is held at
    // MACRO_MAX_IMAGES so that it fits the 32-bit field.
    if (state) {
        long long panels = 0;
        state->matrix_rows = rows;
        state->matrix_columns = columns;
        state->matrix_hspacing = hspacing;
        state->matrix_vspacing = vspacing;
        state->matrix_pattern = pattern;
        state->matrix_panel_count =
            times_within(rows, columns, &panels) ? static_cast<int32_t>(panels) : MACRO_MAX_IMAGES;
        state->panel_count = state->matrix_panel_count;
    }
    return true;
}

constexpr const char* kZXIOtherCamera =
    "This ZXI Acquisition Experiment was designed and\n"
    "saved when a different camera was active. Either\n"
    "re-save the Experiment with the Design/Run Experiment\n"
    "tool or choose the appropriate camera in Settings";
constexpr const char* kEventListMissing =
    "A laser event list has been requested\nbut no events are currently defined. Please\n"
    "revise the experiment.";

// Channel numbers below this count are excitation filters, and those from it upwards are lasers.
// Without a filter table the count is 0, so any channel from 0 on is then taken as a laser.
int ex_filter_count() {
    return nexfilter ? *nexfilter : 0;
}

// A laser channel's laser must be usable; true for any other channel.
bool channel_laser_usable(int channel) {
    // With 6 excitation filters, channel 5 passes without a laser check, while channel 7 asks for
    // laser 1, counted from 0.
    const int nex = ex_filter_count();
    return channel < nex || iPKControlCheckLaserUsable(channel - nex, 0);
}

// The SCANPK checks shared by the image count and the loop analysis: false
// after the refusal's message.
bool scanpk_checks(int laser, int ex, int event_list) {
    // `laser` counts from 0 here, which is why the message adds 1, while `ex` is a channel number
    // that may stand for a filter or a laser. Both passes over the macro call this, so it must
    // give the same answer for the same line.
    MacroRunState& s = *psMacroRunState();
    if (!iPKControlCheckLaserUsable(laser, 0)) {
        fprintf(stderr, "Laser number %d not available\n", laser + 1);
        return false;
    }
    if (!channel_laser_usable(ex)) {
        return false;
    }
    // An event list without events does not refuse the macro: the user is told, the run state
    // keeps the fact in laser_event_list_missing, and the result is still true. List numbers of 0
    // or less mean that no list was asked for.
    if (event_list > 0 && iPKGetEventList(event_list, nullptr, nullptr, nullptr, nullptr) < 1) {
        vMacroLoadMessage("%s", kEventListMissing);
        s.laser_event_list_missing = 1;
    }
    return true;
}

// SCANZXI...: Z 1, the channels and time points of the line; false after
// the refusal.
bool scanzxi_count(const char* line, long long* w, long long* t) {
    MacroRunState& s = *psMacroRunState();
    // Cleared before parsing so that the flag reflects this scan line and not an earlier one; it
    // is raised again below when the line has more than one time point.
    s.fast_time_lapse = 0;
    const std::string word = sMacroCommandWord(line);
    int format = 0, numz = 0, numw = 0, numt = 0, ztype = 0, save = 0;
    int ex[SCANZXI_MAX_WAVES] = {}, em[SCANZXI_MAX_WAVES] = {}, nd[SCANZXI_MAX_WAVES] = {},
        cam[SCANZXI_MAX_WAVES] = {};
    float exposure[SCANZXI_MAX_WAVES] = {};
    float step = 0;
    if (iParseScanZXIArgs(sMacroCommandArgs(line), word.c_str(), &format, &numz, &numw, &numt, ex,
                          em, nd, exposure, cam, nullptr, nullptr, &step, &ztype, &save,
                          nullptr) != 0) {
        fprintf(stderr, "Error parsing %s command.\n", word.c_str());
        return false;
    }
    const int nex = ex_filter_count();
    const int current = giCamNum ? *giCamNum : 1;
    if (numw >= 1) {
        // A camera mismatch and a laser channel have different outcomes. A channel saved for
        // another camera shows the message and the count continues, whereas a channel number at or
        // above the excitation filter count refuses the macro. Without a camera number, camera 1
        // is taken as current.
        if (cam[0] == current) {
            for (int k = 0; k < numw && k < SCANZXI_MAX_WAVES; ++k) {
                if (k > 0 && cam[k] != cam[0]) {
                    vMacroLoadMessage("%s", kZXIOtherCamera);
                    break;
                }
                if (ex[k] >= nex) {
                    vMacroLoadMessage("ZXI Scans are not supported with laser illumination");
                    return false;
                }
            }
        } else {
            vMacroLoadMessage("%s", kZXIOtherCamera);
        }
    }
    // The flag has to be set before the check is called, because vCheckDeconDuringFastTimeLapse
    // reads it and returns at once while it is 0.
    if (numt > 1) {
        s.fast_time_lapse = 1;
        vCheckDeconDuringFastTimeLapse();
    }
    *w = numw;
    *t = numt;
    return true;
}

// SCANPK: its images per repeat and repeats; false after the refusal.
bool scanpk_count(const char* line, long long* t, long long* frames) {
    // The caller multiplies the two results, so 50 images with 3 repeats plan 150 pictures. They
    // are written, and the laser flags raised, only once the parse and the laser checks have
    // passed.
    MacroRunState& s = *psMacroRunState();
    int laser = 0, pre = 0, post = 0, images = 0, repeats = 0, list = 0, ex = 0, em = 0, nd = 0,
        mask = 0;
    float duration = 0, exposure = 0, run_time = 0;
    if (iParseScanPKArgs(sMacroCommandArgs(line), 0, &laser, &duration, &pre, &post, &images,
                         &repeats, &list, &ex, &em, &nd, &exposure, &mask, &run_time) != 0) {
        fprintf(stderr, "Error parsing SCANPK command.\n");
        return false;
    }
    if (!scanpk_checks(laser, ex, list)) {
        return false;
    }
    s.uses_laser = 1;
    s.has_scanpk = 1;
    *t = images;
    *frames = repeats;
    return true;
}

// DORVIN_MASR: its images and the confirmation frames before them; false
// after the refusal.
bool masr_count(const char* line, long long* t, long long* extra) {
    // The laser requirements differ by role. Depletion and imaging lasers must be usable, while an
    // activation laser must be ready, that is, already enabled. The confirmation frames go out
    // through `extra` because they are added to the image count and do not multiply it: 10000
    // images with 10 confirmation frames count 10010.
    int camera = 0, flag = 0, total = 0, depletion = 0, pre = 0, sequences = 0, events = 0;
    int channels[DORVIN_MAX_EVENTS] = {}, images[DORVIN_MAX_EVENTS] = {},
        powers[DORVIN_MAX_EVENTS] = {};
    float durations[DORVIN_MAX_EVENTS] = {};
    float depletion_power = 0, depletion_duration = 0, imaging_power = 0, exposure = 0;
    int imaging = 0, em = 0, nd = 0, mode = 0;
    if (iParseDorvinMASRArgs(sMacroCommandArgs(line), nullptr, &camera, &flag, &total, &depletion,
                             &depletion_power, &depletion_duration, &pre, &sequences, &events,
                             channels, images, powers, durations, &imaging_power, &imaging, &em,
                             &nd, &exposure, &mode) != 0) {
        fprintf(stderr, "Error parsing DORVIN_MASR command.\n");
        return false;
    }
    // Depletion lasers are numbered from 1 with 0 for none, while the laser check counts from 0,
    // hence the subtraction and the test before it.
    if (depletion > 0 && !iPKControlCheckLaserUsable(depletion - 1, 0)) {
        return false;
    }
    if (!channel_laser_usable(imaging)) {
        return false;
    }
    if (events < 1) {
        vMacroLoadMessage(
            "A localization experiment requires at least\none Activation channel to be "
            "specified.");
        return false;
    }
    const int nex = ex_filter_count();
    // Activation channels below the excitation filter count are filters and need no laser, so they
    // are passed over. The second bound keeps the walk inside the fixed arrays whatever event
    // count the line states.
    for (int e = 0; e < events && e < DORVIN_MAX_EVENTS; ++e) {
        if (channels[e] < nex) {
            continue;
        }
        if (!iPKControlIsLaserReady(channels[e] - nex)) {
            const char* name = PKLaserShortName(channels[e] - nex);
            vMacroLoadMessage(
                "Activation laser %s is not ready for use.\nYou must enable it before running "
                "this experiment.",
                name ? name : "");
            return false;
        }
    }
    *t = total;
    *extra = pre;
    return true;
}

// DORVIN_SAMR: its images; false after the refusal.
bool samr_count(const char* line, long long* t) {
    // Both the activation channel and the reporters' excitation channels are checked, since any of
    // them may be a laser. The line's total already covers its images, so the sequence and
    // reporter counts do not enter the result.
    int camera = 0, flag = 0, total = 0, sequences = 0, activation = 0, reporters = 0;
    float duration = 0;
    int ex[DORVIN_MAX_EVENTS] = {}, em[DORVIN_MAX_EVENTS] = {}, nd[DORVIN_MAX_EVENTS] = {},
        masks[DORVIN_MAX_EVENTS] = {}, images[DORVIN_MAX_EVENTS] = {};
    float exposures[DORVIN_MAX_EVENTS] = {};
    if (iParseDorvinSAMRArgs(sMacroCommandArgs(line), nullptr, &camera, &flag, &total, &sequences,
                             &activation, &duration, &reporters, ex, em, nd, exposures, masks,
                             images) != 0) {
        fprintf(stderr, "Error parsing DORVIN_SAMR command.\n");
        return false;
    }
    if (!channel_laser_usable(activation)) {
        return false;
    }
    for (int r = 0; r < reporters && r < DORVIN_MAX_EVENTS; ++r) {
        if (!channel_laser_usable(ex[r])) {
            return false;
        }
    }
    *t = total;
    return true;
}

}  // namespace

// Walks the list once, works out the images of each acquiring line and multiplies them by the
// loops around it. gLoopListStart must already describe this list, or the factors are wrong. The
// walk also fills the run state on the way: visit points, reference image settings and laser use.
// The flags uses_laser, has_scanpk, has_matrix_scan and laser_event_list_missing are only raised
// here, so they must be 0 before the call for a new macro.
int iGetTotalNumFrames(MacroCommandNode* list) {
    MacroRunState& s = *psMacroRunState();
    // The table belongs to the run state. Clearing the pointer after the free keeps a refusal
    // further down from leaving a dangling pointer that the next load would free again.
    free(s.point_table);
    s.point_table = nullptr;
    s.num_points = 0;
    s.has_ref_images = 0;
    s.num_ref_images = 0;
    s.ref_count = 1;
    // Intervals start at 1 because iCountReferenceImages divides by the first one even when the
    // macro names none.
    for (int& r : s.ref_intervals) {
        r = 1;
    }
    s.first_panel_seen = 0;

    long long total = 0;
    bool opened = false;
    for (MacroCommandNode* node = list; node && node->text; node = node->next) {
        const char* line = node->text;
        const int i = node->index;
        if (bMacroWordIs(line, "OPF")) {
            opened = true;
        } else if (bMacroWordIs(line, "OPF2")) {
            opened = true;
            const char* spec = sMacroCommandArgs(line);
            if (*spec) {
                // The expansion writes into buffers the caller provides, so both are sized for the
                // largest visit list. The exact number of points is known only afterwards, and
                // just that many are copied into the run state's table.
                std::vector<int> files(MACRO_MAX_VISIT_POINTS);
                std::vector<int> visits(MACRO_MAX_VISIT_POINTS);
                int nfiles = 0;
                int npoints = 0;
                if (iExpandPointVisitSpec(spec, files.data(), visits.data(), &nfiles, &npoints) !=
                    0) {
                    vMacroLoadMessage("Point Visit specification string %s\nis malformed.", spec);
                    return -1;
                }
                s.num_points = npoints;
                free(s.point_table);  // an earlier OPF2's
                // At least one element is requested, because calloc with a count of 0 may return
                // NULL, which would look like a failed allocation or a missing table.
                s.point_table =
                    static_cast<int32_t*>(calloc(npoints > 0 ? npoints : 1, sizeof(int32_t)));
                for (int k = 0; k < npoints; ++k) {
                    s.point_table[k] = visits[k];
                }
            }
        } else if (word_in(line, {"CCD", "AVG", "DARK", "SCANPK", "MATRIX_SCAN", "DORVIN_MASR",
                                  "DORVIN_SAMR", "SCANZWT_HYPER", "SCANZWT"}) ||
                   word_starts(line, "SCANZXI")) {
            // The factors start at 1, so CCD, AVG and DARK, which have no branch of their own
            // below, count one image per pass. The other commands replace the factors their
            // arguments define.
            long long z = 1;
            long long w = 1;
            long long t = 1;
            long long extra = 0;
            long long frames = 1;
            if (word_starts(line, "SCANZXI")) {
                if (!scanzxi_count(line, &w, &t)) {
                    return -1;
                }
            } else if (bMacroWordIs(line, "SCANPK")) {
                if (!scanpk_count(line, &t, &frames)) {
                    return -1;
                }
            } else if (bMacroWordIs(line, "DORVIN_MASR")) {
                if (!masr_count(line, &t, &extra)) {
                    return -1;
                }
            } else if (bMacroWordIs(line, "DORVIN_SAMR")) {
                if (!samr_count(line, &t)) {
                    return -1;
                }
            } else if (word_in(line, {"SCANZWT", "SCANZWT_HYPER"})) {
                s.fast_time_lapse = 0;
                int numz = 0, numw = 0, numt = 0, order = 0, save = 0, ztype = 0;
                int ex[SCANZWT_MAX_WAVES] = {}, em[SCANZWT_MAX_WAVES] = {},
                    nd[SCANZWT_MAX_WAVES] = {}, cam[SCANZWT_MAX_WAVES] = {};
                float exposure[SCANZWT_MAX_WAVES] = {};
                float zstep = 0;
                if (iParseScanZWTArgs(sMacroCommandArgs(line), &numz, &numw, &numt, &order, ex, em,
                                      nd, exposure, cam, nullptr, nullptr, &zstep, &ztype, &save,
                                      nullptr, nullptr) != 0) {
                    fprintf(stderr, "Error parsing SCANZWT command.\n");
                    return -1;
                }
                // The scan itself takes no fewer than one Z section and time point.
                if (numz < 1 || numt < 1) {
                    vMacroLoadMessage(
                        "Instruction %d asks for %d Z sections and %d time points;\n"
                        "a scan takes at least one of each. Revise the macro and try again.",
                        i + 1, numz, numt);
                    return -1;
                }
                const std::vector<std::string> a = split_args(sMacroCommandArgs(line));
                // Field 4 is read again from the text, because here the question is whether the
                // written number is finite. Text without a number passes as a step of 0.
                if (a.size() > 4 && !z_step_arg(a[4], &zstep)) {
                    vMacroLoadMessage(kLineZStepNotFinite, i + 1, a[4].c_str());
                    return -1;
                }
                const int nex = nexfilter ? *nexfilter : 0;
                for (int k = 0; k < numw; ++k) {
                    if (giCamNum && cam[k] != *giCamNum) {
                        vMacroLoadMessage(
                            "This Fast Acquisition Experiment was designed and\n"
                            "saved when a different camera was active. Either\n"
                            "re-save the Experiment with the Design/Run Experiment\n"
                            "tool or choose the appropriate camera in Settings");
                        break;
                    }
                    // Channels past the excitation filters are the lasers.
                    if (ex[k] >= nex) {
                        s.uses_laser = 1;
                        if (!iPKControlCheckLaserUsable(ex[k] - nex, 0)) {
                            return -1;
                        }
                    }
                }
                if (numt > 1) {
                    s.fast_time_lapse = 1;
                    vCheckDeconDuringFastTimeLapse();
                }
                z = numz;
                w = numw;
                t = numt;
            } else if (bMacroWordIs(line, "MATRIX_SCAN")) {
                int nz = 0, nchannels = 0;
                if (!matrix_scan_args(line, &s, &nz, &nchannels)) {
                    fprintf(stderr, "Error parsing MATRIX command.\n");
                    return -1;
                }
                s.has_matrix_scan = 1;
                // These are the sections and channels of one panel. The number of panels is
                // multiplied in after the walk, so it must not be included here as well.
                z = nz;
                w = nchannels;
            }
            // Each factor is tested by itself because two negative ones would cancel out: -2
            // channels by -3 sections would otherwise count as 6 images.
            if (z < 0 || w < 0 || t < 0 || frames < 0 || extra < 0) {
                vMacroLoadMessage(
                    "Instruction %d asks for a negative number of images.\n"
                    "Revise the macro and try again.",
                    i + 1);
                return -1;
            }
            long long images = 0;
            long long factor = 0;
            // The product is built step by step and the first failure ends the chain, so `images`
            // is meaningful only when every step passed. 2 channels by 10 sections by 5 time
            // points inside DO 3 give 20, 100 and then 300. The sums at the end cannot overflow,
            // since their parts are already bounded far below the 64-bit range.
            if (!loop_factor(gLoopListStart, i, &factor) || !times_within(w, z, &images) ||
                !times_within(images, t, &images) || !times_within(images, frames, &images) ||
                !times_within(images, factor, &images) || !within(extra + images) ||
                !within(total + extra + images)) {
                vMacroLoadMessage(kLineTooManyImages, i + 1, MACRO_MAX_IMAGES);
                return -1;
            }
            total += extra + images;
        } else if (bMacroWordIs(line, "OPF_REF")) {
            s.has_ref_images = 1;
            const std::vector<std::string> a = split_args(sMacroCommandArgs(line));
            if (!a.empty()) {
                const int v = int_arg(a[0]);
                // An interval below 1 is raised to 1, because the reference image count divides
                // the time points by it.
                s.ref_intervals[0] = v < 1 ? 1 : v;
            }
        } else if (bMacroWordIs(line, "OPF_REF2")) {
            s.has_ref_images = 1;
            const std::vector<std::string> a = split_args(sMacroCommandArgs(line));
            if (!a.empty()) {
                s.ref_count = int_arg(a[0]);
            }
            // The first argument is the reference count and the next ones are the intervals, so
            // argument k goes to entry k - 1. The bound of 5 is the size of ref_intervals; further
            // arguments are ignored.
            for (size_t k = 1; k < a.size() && k <= 5; ++k) {
                const int v = int_arg(a[k]);
                s.ref_intervals[k - 1] = v < 1 ? 1 : v;
            }
        } else if (bMacroWordIs(line, "KBW_EVENT")) {
            // laser, two values, and an event list when the second is above 0
            const std::vector<std::string> a = split_args(sMacroCommandArgs(line));
            if (!a.empty()) {
                // Laser numbers count from 1; one below 1 names no laser.
                const int laser = int_arg(a[0]);
                // Passing -1 for numbers below 1 also avoids subtracting 1 from INT_MIN, which
                // int_arg can return and which would overflow.
                if (!iPKControlCheckLaserUsable(laser >= 1 ? laser - 1 : -1, 0)) {
                    fprintf(stderr, "Laser number %d not available\n", laser);
                    return -1;
                }
            }
            // "1,50,0" is complete with three fields, while "1,50,2" is refused because a third
            // value above 0 calls for a fourth field, the event list. "1,50,2,3" names list 3.
            if (a.size() < 3 || (int_arg(a[2]) > 0 && a.size() < 4)) {
                vMacroLoadMessage("Unrecognized KBW_EVENT parameter list");
                return -1;
            }
            const int event_list = a.size() >= 4 ? int_arg(a[3]) : 0;
            if (event_list > 0 &&
                iPKGetEventList(event_list, nullptr, nullptr, nullptr, nullptr) < 1) {
                vMacroLoadMessage("%s", kEventListMissing);
                s.laser_event_list_missing = 1;
            }
            s.uses_laser = 1;
        } else if (bMacroWordIs(line, "FIRSTPANEL")) {
            s.first_panel_seen = 1;
        }
    }
    // The panels multiply the total of the whole macro, not just the plate line's share: 20 images
    // per panel on 96 panels give 1920. A single panel would change nothing, so the step starts at
    // 2.
    if (s.has_matrix_scan && s.matrix_panel_count >= 2 &&
        !times_within(total, s.matrix_panel_count, &total)) {
        vMacroLoadMessage(kTooManyImages, MACRO_MAX_IMAGES);
        return -1;
    }
    if (giTotalPics) {
        *giTotalPics = static_cast<int32_t>(total);
    }
    // The total is stored in the run state even when no OPF or OPF2 was seen, but the return value
    // is then 0. Callers can thus tell a macro that opens no image file from one with pictures to
    // save. Each step above kept the total in range, so the casts lose nothing.
    s.requested_images = static_cast<int32_t>(total);
    return opened ? static_cast<int>(total) : 0;
}

// Second pass over the list: attributes files, writes, Z steps and wavelengths to the loop
// records, and fills the filter tables that vBuildWavelengthTable reads. It must follow
// iGetTotalNumFrames, whose num_points gives DO POINTLIST its count, and needs freshly built
// records, because the loop counters are added to and not reset. The same goes for panel_count,
// which NEXTPANEL raises from its present value.
int iAnalyzeLoopStructure(MacroCommandNode* list, MacroLoop* loops) {
    MacroRunState& s = *psMacroRunState();
    s.has_scanzwt = 0;
    s.has_scanzxi = 0;
    s.has_dorvin_scan = 0;
    s.time_lapse = -1;
    s.scanpk_time_points = 0;
    int open_files = 0;
    bool filter_seen = false;
    // Holds the text of the preceding line so that an EMFILTER directly after an EXFILTER can be
    // recognised as part of the same wavelength.
    const char* previous = "";
    const int nex = nexfilter ? *nexfilter : 0;
    const int nem = nemfilter ? *nemfilter : 0;
    std::vector<int> levels;  // counts of the open loops, innermost last

    for (MacroCommandNode* node = list; node && node->text; node = node->next) {
        const char* line = node->text;
        MacroLoop* loop = loops;
        // The records are matched by number, so a line attributed to a number without a record
        // means that list and records do not belong together; the macro is refused before any
        // counter is touched.
        while (loop && loop->loop_number != node->loop_number) {
            loop = loop->next;
        }
        if (!loop) {
            vMacroLoadMessage(
                "Instruction %d doesn't appear to belong to\n"
                "the loop structure. Please revise the macro\nand try again.",
                node->index + 1);
            return -1;
        }
        const std::vector<std::string> a = split_args(sMacroCommandArgs(line));
        if (word_in(line, {"FOCUS", "MZSTAGE", "SECTIONZ"})) {
            // Each stage move counts as one step, but the record keeps just the last move's
            // distance. A move without an argument leaves 0.
            ++loop->num_zsteps;
            loop->zstep = 0.0f;
            if (!a.empty() && !z_step_arg(a[0], &loop->zstep)) {
                vMacroLoadMessage(kLineZStepNotFinite, node->index + 1, a[0].c_str());
                return -1;
            }
        } else if (word_in(line, {"USEWIN", "DISWIN"})) {
            s.selects_windows = 1;
        } else if (word_in(line, {"USEWAVE", "DISWAVE"})) {
            s.selects_waves = 1;
        } else if (word_in(line, {"OPF", "OPF2", "OPF_DORVIN"})) {
            ++open_files;
        } else if (word_in(line, {"DO", "NDO"})) {
            int count = 1;
            if (!a.empty()) {
                // POINTLIST in place of a number repeats the loop once per visited point, as
                // counted from the OPF2 line.
                count = strcasecmp(a[0].c_str(), "pointlist") == 0 ? s.num_points : int_arg(a[0]);
            }
            // Pushed even for a DO without an argument, which counts as 1, so that the matching
            // ENDDO removes this loop's entry and not that of the loop around it.
            levels.push_back(count);
        } else if (bMacroWordIs(line, "ENDDO")) {
            if (!levels.empty()) {
                levels.pop_back();
            }
        } else if (bMacroWordIs(line, "NEXTPANEL")) {
            // Adds the count of the innermost open loop, or 1 outside loops: inside DO 8 a panel
            // count of 1 becomes 9. The sum is formed in 64 bits so that the range test sees the
            // true value.
            const long long panels =
                static_cast<long long>(s.panel_count) + (levels.empty() ? 1 : levels.back());
            if (!within(panels)) {
                vMacroLoadMessage(kLineTooManyPanels, node->index + 1, MACRO_MAX_IMAGES);
                return -1;
            }
            s.panel_count = static_cast<int32_t>(panels);
        } else if (bMacroWordIs(line, "TLAPSE")) {
            // Only a value the run can wait (as TLAPSE reads it there): the
            // run timer and the countdown compute whole seconds from it.
            const double seconds = a.empty() ? -1.0 : atof(a[0].c_str());
            // A value that fails the test leaves time_lapse as it was, so the last usable TLAPSE
            // line wins and -1 remains when there was none. vAnalyzeFileOrganisation takes any
            // value from 0 up as a time lapse.
            if (!a.empty() && std::isfinite(seconds) && std::fabs(seconds) <= double(INT_MAX)) {
                s.time_lapse = static_cast<float>(seconds);
            }
        } else if (word_in(line, {"SCANZWT", "SCANZWT_HYPER"})) {
            s.has_scanzwt = 1;
        } else if (word_starts(line, "SCANZXI")) {
            s.has_scanzxi = 1;
        } else if (word_in(line, {"DORVIN_MASR", "DORVIN_SAMR"})) {
            s.has_dorvin_scan = 1;
        } else if (bMacroWordIs(line, "SCANPK")) {
            int laser = 0, ex = 0, list = 0;
            if (iParseScanPKArgs(sMacroCommandArgs(line), 0, &laser, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, &list, &ex, nullptr, nullptr, nullptr, nullptr,
                                 nullptr) != 0) {
                vMacroLoadMessage("Error parsing SCANPK command.");
                return -1;
            }
            if (!scanpk_checks(laser, ex, list)) {
                return -1;
            }
            // The first SCANPK line counts as one time point, and a later one adds the count of
            // its innermost loop. A scan followed by another inside DO 9 gives 1 + 9 = 10.
            s.scanpk_time_points =
                s.scanpk_time_points == 0
                    ? 1
                    : s.scanpk_time_points + (levels.empty() ? 1 : levels.back());
        } else if (word_in(line,
                           {"CLF", "CLF_DORVIN", "CLF_SETHEADER", "CLF2_SETHEADER", "CLF2"})) {
            --open_files;
        } else if (word_in(line, {"RATIO", "MULTIPLY", "ADD", "SUBTRACT"})) {
            ++loop->num_waves;
            // An arithmetic result takes a wavelength slot of its own but has no filter. The
            // negative codes cannot collide with filter indices, and vBuildWavelengthTable passes
            // them on unchanged as the wavelength.
            const int code = bMacroWordIs(line, "RATIO")      ? -10
                             : bMacroWordIs(line, "MULTIPLY") ? -11
                             : bMacroWordIs(line, "ADD")      ? -12
                                                              : -13;
            set_wave_entry(iFiltNum, loop->num_waves - 1, code);
        } else if (bMacroWordIs(line, "FILTERS")) {
            ++loop->num_waves;
            if (!a.empty() && a[0].find("Laser") != std::string::npos) {
                s.uses_laser = 1;
            }
            filter_seen = true;
            // The two tables are kept as inverses: iWaveNum leads from the filter to its
            // wavelength slot and iFiltNum from the slot back to the filter. With a single
            // argument the wavelength is still counted, but both tables keep their entries.
            if (a.size() >= 2) {
                const int em = find_name(a[1], emfiltername, nem);
                if (em < 0) {
                    vMacroLoadMessage("Unrecognized filter name: %s", a[1].c_str());
                    return -1;
                }
                set_wave_entry(iWaveNum, em, loop->num_waves - 1);
                set_wave_entry(iFiltNum, loop->num_waves - 1, em);
            }
        } else if (bMacroWordIs(line, "REF_IMG")) {
            if (a.size() >= 2 && a[1].find("Laser") != std::string::npos) {
                s.uses_laser = 1;
            }
        } else if (bMacroWordIs(line, "EXFILTER")) {
            ++loop->num_waves;
            int ex = a.empty() ? -1 : find_name(a[0], exfiltername, nex);
            // The laser channels follow the excitation filters.
            if (ex < 0 && !a.empty() && iLaserChannelsEnabled()) {
                int lasers = 0;
                char** names = nullptr;
                vGetLaserChannelNames(&lasers, &names);
                const int j = find_name(a[0], names, lasers);
                if (j >= 0) {
                    ex = nex + j;
                    s.uses_laser = 1;
                }
            }
            if (ex < 0) {
                vMacroLoadMessage("Unrecognized filter name: %s", a.empty() ? "" : a[0].c_str());
                return -1;
            }
            set_wave_entry(iWaveNum, ex, loop->num_waves - 1);
            // The emission filter of the excitation filter's channel (the
            // active one while there is no channel table).
            int em = actemfilter ? *actemfilter : 0;
            // Laser channels and filters may lie past the channel table or have no record there;
            // the active emission filter chosen above then stays.
            if (ex < iGetAcqModeCount() && sAcqMode[ex]) {
                em = sAcqMode[ex]->emIndex;
            }
            set_wave_entry(iFiltNum, loop->num_waves - 1, em);
            filter_seen = true;
        } else if (bMacroWordIs(line, "EMFILTER")) {
            // EXFILTER followed at once by EMFILTER describes one wavelength and counts once; the
            // entry made from the channel table is then replaced by the emission filter named
            // here. With any other command in between, the EMFILTER counts as a further
            // wavelength.
            if (strncasecmp(previous, "EXFILTER", 8) != 0) {
                ++loop->num_waves;
            }
            const int em = a.empty() ? -1 : find_name(a[0], emfiltername, nem);
            if (em < 0) {
                vMacroLoadMessage("Unrecognized filter name: %s", a.empty() ? "" : a[0].c_str());
                return -1;
            }
            filter_seen = true;
            set_wave_entry(iWaveNum, em, loop->num_waves - 1);
            set_wave_entry(iFiltNum, loop->num_waves - 1, em);
        } else if (bMacroWordIs(line, "SLFOCUS")) {
            if (!a.empty() && a[0].find("LUT") != std::string::npos) {
                s.uses_slio_lut = 1;
            }
        } else if (word_in(line, {"WRT", "WRT2", "WRTF", "WRT2F"})) {
            ++loop->num_writes;
        }
        // Tested once after the branches, so it covers every command that adds a wavelength.
        // Entries past the limit were already dropped by set_wave_entry, and the refusal keeps the
        // oversized count from reaching the layout.
        if (loop->num_waves > CCD_MAX_WAVES) {
            vMacroLoadMessage(
                "Instruction %d needs more than %d wavelengths.\n"
                "Revise the macro and try again.",
                node->index + 1, CCD_MAX_WAVES);
            return -1;
        }
        node->open_files = open_files;
        // Overwritten by each line of the loop, so the value left is the one after its last line.
        // generic_layout uses it to see whether the file was still open when the loop ended.
        loop->file_open = open_files;
        previous = line;
    }
    // A macro without filter commands images through whatever emission filter is active, so that
    // filter becomes the first wavelength.
    if (!filter_seen && actemfilter) {
        set_wave_entry(iFiltNum, 0, *actemfilter);
        set_wave_entry(iWaveNum, *actemfilter, 0);
    }
    return 0;
}

namespace {

// Copies 4 bytes, three letters and the terminating zero, so `type` must be a three-letter string.
// A NULL loop sets the global layout alone.
void set_type(MacroLoop* loop, const char* type) {
    if (cMacroLoopType) {
        memcpy(cMacroLoopType, type, 4);
    }
    if (loop) {
        memcpy(loop->type, type, 4);
    }
}

// The last SCANZWT line gives the layout.
void scanzwt_layout(MacroCommandNode* list, MacroLoop* loops) {
    for (MacroCommandNode* node = list; node && node->text; node = node->next) {
        if (!word_in(node->text, {"SCANZWT", "SCANZWT_HYPER"})) {
            continue;
        }
        const std::vector<std::string> a = split_args(sMacroCommandArgs(node->text));
        // A line too short to hold the order field ends the search, and the values from earlier
        // lines or from before the call remain.
        if (a.size() < 3) {
            break;
        }
        // The order field decides which dimension runs fastest: "1" puts the wavelengths first,
        // "2" the Z sections. Any other text leaves the type unchanged.
        if (a[2] == "1" || a[2] == "2") {
            set_type(loops, a[2] == "1" ? "WZT" : "ZWT");
        }
        if (a.size() > 3) {
            *giNumZSecs = int_arg(a[3]);
        }
        if (a.size() > 4 && gfMacro_ZStep) {
            *gfMacro_ZStep = scan_stream::float_or(a[4], 1.0f);
        }
        if (a.size() > 7) {
            *giNumWaves = int_arg(a[7]);
        }
        // Eight fields precede the channels and each channel takes seven, so with 2 channels the
        // time points are field 22. A negative channel count is taken as 0, since its conversion
        // to size_t would give a huge index. A line that ends earlier has one time point.
        const size_t t_at = 8 + 7 * static_cast<size_t>(*giNumWaves > 0 ? *giNumWaves : 0);
        *giNumTimes = a.size() > t_at ? int_arg(a[t_at]) : 1;
    }
}

// The last SCANZXI line gives the layout: one plane per channel and time
// point; format 1 (SAVE, NUMZ, ZSTEP, ZTYPE, ZBACKLASH, NUMW, ...) or format
// 2 (SAVE, ZDEPTH, ZTYPE, ZBACKLASH, NUMW, ...), then seven fields per
// channel and NUMT.
void scanzxi_layout(MacroCommandNode* list, MacroLoop* loops) {
    char type[4] = "WZT";
    // The analysis works on local copies preloaded with the present values, so fields missing from
    // the line keep what was there, and it always has a valid Z step to write to even without
    // gfMacro_ZStep.
    int z = *giNumZSecs;
    int waves = *giNumWaves;
    int times = *giNumTimes;
    float zstep = gfMacro_ZStep ? *gfMacro_ZStep : 0.0f;
    iAnalyzeScanZXIStructure(list, loops, type, psMacroRunState()->planned_pictures, &z, &waves,
                             &times, &zstep);
    *giNumZSecs = z;
    *giNumWaves = waves;
    *giNumTimes = times;
    if (gfMacro_ZStep) {
        *gfMacro_ZStep = zstep;
    }
}

// The first localization scan gives the layout: one plane per channel and
// image, the confirmation frames of DORVIN_MASR as further time points.
void dorvin_layout(MacroCommandNode* list, MacroLoop* loops) {
    MacroRunState& s = *psMacroRunState();
    for (MacroCommandNode* node = list; node && node->text; node = node->next) {
        const bool masr = bMacroWordIs(node->text, "DORVIN_MASR");
        if (!masr && !bMacroWordIs(node->text, "DORVIN_SAMR")) {
            continue;
        }
        set_type(loops, "WZT");
        if (gfMacro_ZStep) {
            *gfMacro_ZStep = 0;
        }
        *giNumZSecs = 1;
        int total = 0, pre = 0, channels = 0;
        const char* args = sMacroCommandArgs(node->text);
        // Both parsers accept NULL for values that are not wanted. The number taken as channels is
        // the activation events for DORVIN_MASR and the reporters for DORVIN_SAMR.
        const int rc = masr ? iParseDorvinMASRArgs(args, nullptr, nullptr, nullptr, &total, nullptr,
                                                   nullptr, nullptr, &pre, nullptr, &channels,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr)
                            : iParseDorvinSAMRArgs(args, nullptr, nullptr, nullptr, &total, nullptr,
                                                   nullptr, nullptr, &channels, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
        if (rc == 0) {
            *giNumWaves = channels > 0 ? channels : 1;
            // 10000 images with 10 confirmation frames give 10010 time points for DORVIN_MASR. The
            // sum is formed in 64 bits and held at MACRO_MAX_IMAGES, so the count stays positive.
            const long long times = static_cast<long long>(total) + (masr ? pre : 0);
            *giNumTimes = static_cast<int32_t>(within(times) ? times : MACRO_MAX_IMAGES);
        }
        // The planned pictures are replaced by the time points of this scan, so the reference
        // image count that builds on them starts from the layout's figure.
        s.planned_pictures = *giNumTimes;
        if (giTotalPics) {
            *giTotalPics = *giNumTimes;
        }
        break;
    }
}

// Plate scans: Z and channels of the first MATRIX_SCAN line; the time
// points are what is left of the pictures per point and field.
void plate_layout(MacroCommandNode* list) {
    MacroRunState& s = *psMacroRunState();
    // Stays 0 when the line does not parse, and the division further down is skipped for anything
    // below 2.
    long long fields = 0;
    for (MacroCommandNode* node = list; node && node->text; node = node->next) {
        if (!bMacroWordIs(node->text, "MATRIX_SCAN")) {
            continue;
        }
        std::string text = sMacroCommandArgs(node->text);
        int rows = 0, columns = 0, nz = 0, nchannels = 0;
        float zstep = 0;
        int ex[MATRIX_SCAN_MAX_CHANNELS] = {}, em[MATRIX_SCAN_MAX_CHANNELS] = {},
            nd[MATRIX_SCAN_MAX_CHANNELS] = {};
        float exposures[MATRIX_SCAN_MAX_CHANNELS] = {};
        if (iParseMatrixScanArgs(text.data(), &rows, &columns, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nz, &zstep,
                                 nullptr, nullptr, nullptr, nullptr, &nchannels, ex, em, nd,
                                 exposures, nullptr) > 0) {
            *giNumZSecs = nz;
            *giNumWaves = nchannels;
            if (gfMacro_ZStep) {
                *gfMacro_ZStep = zstep;
            }
            set_type(nullptr, "WZT");
            if (!times_within(rows, columns, &fields)) {
                fields = MACRO_MAX_IMAGES;
            }
        }
        break;
    }
    long long t = 0;
    // Sections by channels are multiplied in 64 bits and tested before dividing, since a layout
    // with a zero count would otherwise divide by zero. 1920 planned pictures with 10 sections and
    // 2 channels leave 96, and on 96 fields that is 1 time point. The divisions round down.
    const long long per = static_cast<long long>(*giNumZSecs) * *giNumWaves;
    if (per > 0) {
        t = s.planned_pictures / per;
    }
    if (s.num_points > 1) {
        t /= s.num_points;
    }
    if (fields > 1) {
        t /= fields;
    }
    *giNumTimes = static_cast<int32_t>(t);
    if (giTotalPics) {
        *giTotalPics = s.planned_pictures;
    }
}

// Layout from the loops' writes, Z steps and wavelengths.
void generic_layout(MacroLoop* loops) {
    // Infers the layout from what the loops do, since no scan command states it. The Z and
    // wavelength counts come from the loop that writes images, and the time points are whatever
    // remains of the planned pictures. planned_pictures and the loop counters must therefore be
    // final before the call.
    MacroRunState& s = *psMacroRunState();
    const int planned = s.planned_pictures;
    // Wide enough for a loop's writes times its count.
    long long z = 1;
    long long waves = 1;
    long long t = planned;
    set_type(nullptr, "WZT");
    bool fitted = true;
    if (s.do_loop_count == 0) {
        if (loops) {
            set_type(loops, "WZT");
            // Without loops a wavelength counts only if it was also written: 3 filters but 2
            // writes give 2. A result of 0 is raised to 1 by the range test below.
            waves = loops->num_writes < loops->num_waves ? loops->num_writes : loops->num_waves;
        }
    } else {
        int k = 0;
        for (const MacroLoop* l = loops; l; l = l->next) {
            // Counts the loops that write into a file still open at their end. A loop that closes
            // its file before it ends produces separate files and says nothing about the order
            // inside one.
            if (l->num_writes > 0 && l->file_open != 0) {
                ++k;
            }
        }
        // Several FIRST_Z lines mean several Z stacks one after the other, so that many writing
        // loops form one unit: 3 stacks in 3 loops reduce to 1. More than one unit left over
        // cannot be mapped to a single layout.
        if (s.first_z_line_count >= 2) {
            k /= s.first_z_line_count;
        }
        if (k > 1) {
            vMacroLoadMessage(
                "Unrecognized macro structure.\nPlease note the resulting file "
                "structure.\nYou may need to use Edit->Header after the image\nis "
                "acquired to specify the Z, W, T organization.");
            fitted = false;
        } else {
            for (MacroLoop* l = loops; l; l = l->next) {
                // Taken before the test for writes, so filters set in an outer loop or in the root
                // record count although the images are written further in.
                waves = waves > l->num_waves ? waves : l->num_waves;
                if (l->num_writes <= 0 || l->file_open == 0) {
                    continue;
                }
                // Sections fill first when there are several stacks or when the loop moves once
                // per pass with at most one filter. DO 20 with one write and one move gives 20
                // sections; with 3 filters set outside and 300 planned pictures, 300 / (3 x 20)
                // leaves 5 time points.
                if (s.first_z_line_count >= 2 || (l->num_zsteps == 1 && l->num_waves < 2)) {
                    set_type(l, "ZWT");
                    if (l->num_writes == l->num_zsteps) {
                        z = static_cast<long long>(l->num_writes) * l->count;
                        if (gfMacro_ZStep) {
                            *gfMacro_ZStep = fabsf(l->zstep);
                        }
                    } else {
                        z = 1;
                    }
                } else if ((l->num_zsteps == 0 || l->num_zsteps == 1) && l->num_waves >= 2) {
                    set_type(l, "WZT");
                    if (l->num_writes == l->num_waves) {
                        waves = l->num_writes;
                        if (l->num_zsteps == 1) {
                            z = l->count;
                            if (gfMacro_ZStep) {
                                *gfMacro_ZStep = fabsf(l->zstep);
                            }
                        }
                    } else {
                        waves = 1;
                    }
                }
            }
        }
    }
    if (fitted) {
        // A layout no file can hold gives way to the plain one.
        if (z < 1 || waves < 1 || z > MACRO_MAX_IMAGES || waves > MACRO_MAX_IMAGES) {
            z = 1;
            waves = 1;
            t = planned;
        } else {
            t = planned / (waves * z);
        }
    }
    // The planned pictures cover all points and panels, while the time points are those of a
    // single one, so both are divided out. This also applies to the plain layout kept after the
    // message.
    if (s.num_points > 1) {
        t /= s.num_points;
    }
    if (s.first_panel_seen && s.panel_count > 1) {
        t /= s.panel_count;
    }
    *giNumZSecs = static_cast<int32_t>(z);
    *giNumWaves = static_cast<int32_t>(waves);
    *giNumTimes = static_cast<int32_t>(t);
}

}  // namespace

// Finds the fields by position. In format 1 the channel count is field 5, so 2 channels put the
// time points at field 6 + 14 = 20; format 2 has one field less before the channels, which gives 4
// and 19. Except for `type` and `loops`, the pointers must be valid. Values missing from the line
// keep what the caller passed in, apart from the time points, which become 1.
int iAnalyzeScanZXIStructure(MacroCommandNode* list, MacroLoop* loops, char* type, int pictures,
                             int* z, int* waves, int* times, float* zstep) {
    (void)pictures;
    bool form2 = false;
    for (MacroCommandNode* node = list; node && node->text; node = node->next) {
        if (!word_starts(node->text, "SCANZXI")) {
            continue;
        }
        if (sMacroCommandWord(node->text).find('2') != std::string::npos) {
            form2 = true;
        }
        set_type(loops, "WZT");
        if (type) {
            memcpy(type, "WZT", 4);
        }
        const std::vector<std::string> a = split_args(sMacroCommandArgs(node->text));
        size_t at = 1;  // SAVE
        if (form2) {
            *z = 1;
            if (a.size() > at) {
                *zstep = scan_stream::float_or(a[at], 1.0f);
            }
            at += 1;
        } else {
            // The line's section count is not used: this scan delivers one plane per channel and
            // time point, so the file has a single Z section whatever the field says.
            if (a.size() > at) {
                *z = 1;
            }
            if (a.size() > at + 1) {
                *zstep = scan_stream::float_or(a[at + 1], 1.0f);
            }
            at += 2;
        }
        at += 2;  // ZTYPE, ZBACKLASH
        if (a.size() > at) {
            *waves = int_arg(a[at]);
        }
        // Steps over the channel count and seven fields per channel. A negative count is taken as
        // 0 so that the index does not wrap around.
        at += 1 + 7 * static_cast<size_t>(*waves > 0 ? *waves : 0);
        if (a.size() <= at) {
            *times = 1;
            break;
        }
        *times = int_arg(a[at]);
    }
    return 0;
}

void vCheckDeconDuringFastTimeLapse(void) {
    // Kept for the whole process, so the choice to suppress the warning holds for later macros
    // too. Deconvolution during the experiment is switched off below in either case.
    static int suppressed = 0;
    if (!iGetMacroDeconDuringExperiment() || !psMacroRunState()->fast_time_lapse) {
        return;
    }
    WMShowWarningNA(&suppressed,
                    "'Deconvolve during experiment' will not function with\n"
                    "Fast Acquisition Time Lapse < 5 seconds.\n\n"
                    "(Fast Acquisition imaging is optimized for speed\n"
                    "and consistency and therefore cannot be compromised\n"
                    "by doing simultaneous Deconvolution.)");
    vExpSetDeconDuringExperiment(0);
}

// The kind of scan selects the method: fast scans first, then localization, then plates, and the
// loop analysis for anything else. With both a SCANZWT and a SCANZXI line, SCANZWT decides. It
// relies on the flags from iAnalyzeLoopStructure and on planned_pictures, and does nothing while
// one of the three global counts is missing.
void vAnalyzeFileOrganisation(MacroCommandNode* list, MacroLoop* loops) {
    MacroRunState& s = *psMacroRunState();
    if (!giNumZSecs || !giNumWaves || !giNumTimes) {
        return;
    }
    if (s.has_scanzwt || s.has_scanzxi) {
        if (s.has_scanzwt) {
            scanzwt_layout(list, loops);
        } else {
            scanzxi_layout(list, loops);
        }
        // With a time lapse the scan is repeated by a loop, so its own time point field does not
        // give the number for the file. 360 planned pictures over 3 points with 10 sections and 2
        // wavelengths on one panel give 360 / 60 = 6. If a count is 0 the scan line's value stays.
        if (s.time_lapse >= 0) {
            const int points = s.num_points > 0 ? s.num_points : 1;
            const int panels = iGetMacroNumPanels() > 0 ? iGetMacroNumPanels() : 1;
            long long per = 0;
            if (!times_within(points, *giNumZSecs, &per) || !times_within(per, *giNumWaves, &per) ||
                !times_within(per, panels, &per)) {
                *giNumTimes = 0;  // more per time point than any experiment takes
            } else if (per > 0) {
                *giNumTimes = static_cast<int32_t>(s.planned_pictures / per);
            }
        }
    } else if (s.has_dorvin_scan) {
        dorvin_layout(list, loops);
    } else if (!s.has_dorvin_scan && s.has_matrix_scan) {
        plate_layout(list);
    } else if (!s.has_dorvin_scan) {
        generic_layout(loops);
    }
}

// Must run after vAnalyzeFileOrganisation, whose time points it multiplies, and once per load,
// because it adds to planned_pictures and *giTotalPics.
int iCountReferenceImages(void) {
    MacroRunState& s = *psMacroRunState();
    if (!s.has_ref_images || !giNumTimes) {
        return 0;
    }
    const long long points = s.num_points > 0 ? s.num_points : 1;
    const long long panels = iGetMacroNumPanels() > 0 ? iGetMacroNumPanels() : 1;
    long long refs = 0;
    bool fits = true;
    // With one reference image it is taken at every interval: 20 time points at interval 5 give 4,
    // and 3 points make 12. From 2 upwards the count applies to each time point, so 2 references
    // give 2 x 20 x 3 = 120. A count below 1 adds nothing.
    if (s.ref_count == 1) {
        fits = times_within(*giNumTimes / s.ref_intervals[0], points, &refs);
    } else if (s.ref_count >= 2) {
        fits = times_within(s.ref_count, *giNumTimes, &refs) && times_within(refs, points, &refs);
    }
    long long added = 0;
    const long long total = giTotalPics ? *giTotalPics : 0;
    // Both totals are tested before either is changed, so a refusal leaves the counts as they
    // were.
    if (!fits || !times_within(refs, panels, &added) || !within(s.planned_pictures + added) ||
        !within(total + added)) {
        vMacroLoadMessage(kTooManyImages, MACRO_MAX_IMAGES);
        return -1;
    }
    // num_ref_images leaves the panels out, while the planned pictures include them: 12 references
    // on 2 panels are stored as 12 but add 24 pictures.
    s.num_ref_images = static_cast<int32_t>(refs);
    s.planned_pictures += static_cast<int32_t>(added);
    if (giTotalPics) {
        *giTotalPics += static_cast<int32_t>(added);
    }
    return 0;
}

// Turns the filter indices collected by iAnalyzeLoopStructure into wavelength values, so it must
// run after that pass and after the layout has set giNumWaves. Slots whose filter index is outside
// the emission table keep their previous value.
void vBuildWavelengthTable(void) {
    if (!wave || !iFiltNum || !giNumWaves) {
        return;
    }
    const int n = *giNumWaves < CCD_MAX_WAVES ? *giNumWaves : CCD_MAX_WAVES;
    const int nem = nemfilter ? *nemfilter : 0;
    for (int w = 0; w < n; ++w) {
        const int f = iFiltNum[w];
        // The arithmetic codes from -10 to -13 are carried over as they are, so a computed image
        // remains recognisable in the wavelength table.
        if (f >= -13 && f <= -10) {
            wave[w] = f;
        } else if (emwavelength && f >= 0 && f < nem) {
            wave[w] = emwavelength[f];
        }
    }
    // Makes equal wavelengths distinct by raising the later one. Three slots of 525 become 525,
    // 526, 526 in the first sweep and 525, 526, 527 in the second. Comparing each slot with those
    // after it also settles clashes that an earlier increase created.
    for (int w = 0; w < n; ++w) {
        for (int w2 = w + 1; w2 < n; ++w2) {
            if (wave[w2] == wave[w]) {
                wave[w2] = wave[w] + 1;
            }
        }
    }
}

// The time point limit and the camera checks exclude each other: a macro with a localization scan
// skips the limit and must meet the camera conditions instead. has_dorvin_scan and giNumTimes must
// be set by the preceding analysis.
int iCheckLocalizationRun(void) {
    if (!psMacroRunState()->has_dorvin_scan) {
        if (giNumTimes && *giNumTimes > 65535) {
            vMacroLoadMessage("No more than %d time points can be specified\nin an experiment.",
                              65535);
            return -1;
        }
        return 0;
    }
    const int n = giCamNum ? *giCamNum : 1;
    // Camera numbers start at 1 and the table at 0. The range test comes before the access, and a
    // number outside it is treated like a camera without a record.
    const CamInfo* cam = n >= 1 && n <= K3DCAM_MAX_CAMERAS ? gsCam[n - 1] : nullptr;
    // A negative factor is the sign that this combination of camera, chip, gain and speed has not
    // been measured, and photon counts could not be derived from the images.
    if (fGetCameraElectronsPerADU(cam ? cam->type_name : "", cam ? cam->chip_name : "",
                                  cam ? cam->gain_index : 1, cam ? cam->speed_index : 1) < 0) {
        vMacroLoadMessage(
            "Localization experiments require the\ncamera in its current configuration (speed, "
            "gain, etc.)\nbe measured for Photon Counting.\n\nFollow the \"Measure Camera "
            "e-/ADU...\" protocols\nfrom the Calibration menu or Settings tool.");
        return -1;
    }
    if (iExpUseBeamConcentrator()) {
        const float pixel = fGetPixelSizeUm();
        const float limit = fExpGetLocMaxFOV();
        // Each side is compared by itself, not the area or diagonal: 512 pixels of 0.1 microns are
        // 51.2 microns wide. A side exactly at the limit is accepted.
        const float width = pixel * float(nx ? *nx : 0), height = pixel * float(ny ? *ny : 0);
        if (width > limit || height > limit) {
            vMacroLoadMessage(
                "The Field of View for Localization experiments\ncannot exceed %.1f microns due "
                "to illumination\nfield flatness requirements. Please choose a\nsmaller image "
                "size or deselect Use Beam Concentrator.",
                double(limit));
            return -1;
        }
    }
    return 0;
}
