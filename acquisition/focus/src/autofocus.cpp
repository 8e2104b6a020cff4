// The autofocus: per-lens settings, the controller's hardware autofocus
// (AUTOFOCUS, AUTOFOCUS_EXP, the settings dialog's and the matrix form),
// the bright-field stack autofocus and the DIC path finder.

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/camera_hooks.h"
#include "controller_client/filters.h"
#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/tirf.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "controller_client/shutters.h"
#include "focus/focus.h"
#include "focus_internal.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "lvlens/lvlens.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"

namespace {

// The cached settings, valid for lens g_lens only. A negative g_step marks them as not loaded, so
// the next vGetAutofocusSettings reads them again.
int g_ex = -1;
float g_step = -1;
float g_range = 0;
int g_method = 0;
float g_offset = 0;
int g_lens = -1;

// -1 until vGetBrightfieldAFSettings has read the configuration flag, then 0 or 1 until
// reset_autofocus.
int g_stack_enabled = -1;

// One flag for each entry point that shows the TIRF warning, handed to focus::warning_na by
// address, so the three are kept apart. reset_autofocus clears them together.
int g_suppress_hardware = 0;
int g_suppress_exp = 0;
int g_suppress_keyword = 0;

// Indexed by the AF_METHOD_ numbers, so the order must match them. The stack entry has to stay
// last, because it is hidden by shortening the count.
const char* const kMethodNames[] = {"Auto", "Fluorescence (Light on Dark)",
                                    "Brightfield  (Dark on Light)", "Brightfield Stack"};

const char* const kTirfWarning =
    "Autofocus with TIRF illumination is not\nsupported. Most recent Epifluorescence or\n"
    "Transmitted light channel will be used.";
const char* const kUsage =
    "Syntax error, use: AUTOFOCUS "
    "EX_FILTER_NUMBER[,Z_TEST_STEP,MAX_Z_RANGE,CONTRAST_CALC_METHOD,POST_AF_ZOFFSET]";
const char* const kUsageExp =
    "Syntax error, use: AUTOFOCUS_EXP "
    "EX_FILTER_NUMBER,EXPOSURE,[,Z_TEST_STEP,MAX_Z_RANGE,CONTRAST_CALC_METHOD,POST_AF_ZOFFSET]";

int active_ex() {
    return actexfilter ? *actexfilter : 0;
}

int ex_filter_count() {
    return nexfilter ? *nexfilter : 0;
}

int camera_number() {
    return giCamNum ? *giCamNum : 1;
}

// Puts back what vSaveRestoreExEmNd(1) saved. The keyword status is carried across the call, so
// the restore cannot replace the result the macro runner is to see.
void restore_filters() {
    const int kept = focus::status();
    vSaveRestoreExEmNd(0);
    focus::set_status(kept);
}

void beam_concentrator_off() {
    if (iHaveLBC() && iGetLBCPosition() != 0) {
        iSetLBCPosition(0);
        focus::status_line("Turned Beam Concentrator Off");
        vRefreshTIRFSettings();
    }
}

// Accepts the token only when all of it is a number: "12x" and "" fail. errno is cleared first
// because strtol sets it on overflow but never resets it, and the INT_MIN and INT_MAX tests matter
// where long is wider than int. On failure the output keeps its old value.
bool parse_int(const std::string& t, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = int(v);
    return true;
}

using focus::parse_float;

// strtok_r writes into its buffer, hence the terminated copy. Runs of separators count as one, so
// an argument cannot be left blank: "2,,0.5" gives two tokens, and AUTOFOCUS takes 0.5 as the Z
// step.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    char* save = nullptr;
    for (char* t = strtok_r(copy.data(), ", \t\r\n", &save); t;
         t = strtok_r(nullptr, ", \t\r\n", &save))
        out.emplace_back(t);
    return out;
}

// The illumination shutters as bits 0.., the camera shutters as bits 4..
int channel_shutter_mask(const AcqMode& m) {
    // For example, illumination shutters 0 and 2 with camera shutter 1 give 1 + 4 + 32 = 37.
    int mask = 0;
    for (int i = 0; i < 4; ++i)
        if (m.illuminationShutters[i]) mask |= 1 << i;
    for (int j = 0; j < 4; ++j)
        if (m.cameraShutters[j]) mask |= 1 << (4 + j);
    return mask;
}

// NULL for an index outside the table or before the table exists. Callers then use a shutter mask
// of 0.
const AcqMode* channel(int index) {
    if (!sAcqMode || index < 0 || index >= iGetAcqModeCount()) return nullptr;
    return sAcqMode[index];
}

// Only a controller reply of 1 counts as success. Step, range and offset go out with three
// decimals.
bool hardware_autofocus(float step, float range, int method, float offset) {
    return focus::controller("AUTOFOCUS,%d,%.3f,%.3f,%d,%.3f", camera_number(), double(step),
                             double(range), method, double(offset)) == 1;
}

// AUTOFOCUS and AUTOFOCUS_EXP.
void autofocus_keyword(void* args, bool with_exposure) {
    // The variables are filled with the stored settings first and then overwritten token by token,
    // so trailing arguments that are left out keep the stored values. The status ends as 1 on
    // success and -1 on every failure.
    const std::string text = args ? static_cast<const char*>(args) : "";
    int ex = -1, method = 0;
    float step = 0, range = 0, offset = 0;
    vGetAutofocusSettings(&ex, &step, &range, &method, &offset);
    float exposure = gfExposure ? *gfExposure : 0.0f;

    const std::vector<std::string> t = split(text);
    bool ok = !t.empty() && parse_int(t[0], &ex);
    // Each optional token advances the index, which is how one chain serves both keywords.
    // "2,0.1,0.5" reads as filter 2, exposure 0.1, step 0.5 with an exposure, and as filter 2,
    // step 0.1, range 0.5 without. After a bad token the rest of the chain is skipped; tokens
    // beyond the last argument are ignored.
    size_t next = 1;
    if (ok && with_exposure && t.size() > next) ok = parse_float(t[next++], &exposure);
    if (ok && t.size() > next) ok = parse_float(t[next++], &step);
    if (ok && t.size() > next) ok = parse_float(t[next++], &range);
    if (ok && t.size() > next) ok = parse_int(t[next++], &method);
    if (ok && t.size() > next) ok = parse_float(t[next++], &offset);
    if (!ok) {
        focus::error("%s", with_exposure ? kUsageExp : kUsage);
        focus::set_status(-1);
        return;
    }
    // Channel numbers from the filter count upwards are not filter channels, so the active filter
    // takes their place. With 6 filters, 0 to 5 pass and 6 is replaced.
    if (ex >= ex_filter_count()) {
        focus::warning_na(with_exposure ? &g_suppress_exp : &g_suppress_keyword, kTirfWarning);
        ex = active_ex();
    }
    beam_concentrator_off();
    // From here on every way out must go through restore_filters, or the autofocus channel would
    // stay selected.
    vSaveRestoreExEmNd(1);
    iSwitchAcqMode(ex, 1);
    vApplyActiveShutters();
    // Sent after the channel switch, so the keyword's exposure is the last one set before the
    // focus run.
    if (with_exposure && !focus::send("EXP %f", double(exposure))) {
        restore_filters();
        focus::set_status(-1);
        return;
    }
    if (method != AF_METHOD_BRIGHTFIELD_STACK) {
        // Read before the run, because a failed autofocus may leave Z anywhere in its search
        // range. The failure branch drives back to this value.
        const float start_z = focus::z();
        if (!hardware_autofocus(step, range, method, offset)) {
            focus::error("Autofocus failed. Reverting to last known Z coordinate");
            focus::controller("AZ,%.3f,1", double(start_z));
            focus::controller("WFS");
            restore_filters();
            focus::set_status(-1);
            return;
        }
    } else if (!BrightFieldAF()) {
        restore_filters();
        focus::set_status(-1);
        return;
    }
    // The autofocus moved Z, so the position is read again before the section start is reset from
    // it.
    focus::send("GETXYZ");
    vResetSectionZStart();
    restore_filters();
    focus::set_status(1);
}

// A private folder for the temporary stack (mode 0700).
std::string make_stack_folder() {
    // mkdtemp replaces the six X characters in place and therefore needs a writable, terminated
    // buffer. An empty string reports failure. The caller owns the folder and has to empty it
    // before rmdir can remove it.
    const char* base = std::getenv("LV_TMP");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/BFStack_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return "";
    return buffer.data();
}

// Returns the result of IMOpen2, 0 when the stream is open. The path is filled in either way.
int open_emulator_stack(int* stream, std::string* path) {
    char base[1024] = "";
    IWRetBaseDirectory(base);
    *path = std::string(base) + "/config/BFAutofocusEmulator.lv";
    return IMOpen2(stream, path->c_str(), "ro");
}

}  // namespace

namespace focus {

bool parse_float(const std::string& t, float* out) {
    char* end = nullptr;
    // The finite test is made after narrowing to float, so "1e39", a valid double, is refused as
    // well.
    const double v = std::strtod(t.c_str(), &end);
    // "nan" and "inf" read as numbers but would be sent as such.
    if (end == t.c_str() || *end || !std::isfinite(float(v))) return false;
    *out = float(v);
    return true;
}

// The step of -1 forces a reload of the settings, and the stack flag of -1 a new look at the
// configuration.
void reset_autofocus() {
    g_ex = -1;
    g_step = -1;
    g_range = 0;
    g_method = 0;
    g_offset = 0;
    g_lens = -1;
    g_stack_enabled = -1;
    g_suppress_hardware = g_suppress_exp = g_suppress_keyword = 0;
}

}  // namespace focus

extern "C" {

double dGetDefaultAutofocusSettings(int* ex_filter, float* z_step, float* z_range, int* method,
                                    float* offset) {
    // The depth of field sets both distances: 0.4 um gives a step of 0.4 and a range of 6.4,
    // sixteen steps. Any output may be NULL.
    const double dof = LVL_dCalcDepthOfField_um(focus::active_lens_id(), 500.0);
    if (ex_filter) *ex_filter = active_ex();
    if (z_step) *z_step = float(dof);
    if (z_range) *z_range = float(16.0 * dof);
    if (method) *method = 0;
    if (offset) *offset = 0;
    return dof;
}

void vLoadAutofocusSettings(void) {
    // Defaults go in first, so they stand when nothing is stored or the stored set belongs to
    // another lens.
    dGetDefaultAutofocusSettings(&g_ex, &g_step, &g_range, &g_method, &g_offset);
    const float default_step = g_step, default_range = g_range;
    g_lens = focus::active_lens_id();
    int lens = 0;
    // The configuration holds one set with the lens it was saved for. Saving for a second lens
    // replaces the first lens's values, which then fall back to the defaults.
    if (IWGetConfigInt("K3D_AF_LENS", &lens) && lens == g_lens) {
        IWGetConfigInt2("K3D_AF_EX_FILTER", &g_ex, active_ex());
        IWGetConfigFloat2("K3D_AF_ZSTEP", &g_step, default_step);
        IWGetConfigFloat2("K3D_AF_ZRANGE_MAX", &g_range, default_range);
        IWGetConfigFloat2("K3D_AF_POST_OFFSET_Z", &g_offset, 0.0f);
        IWGetConfigInt2("K3D_AF_CALC_METHOD", &g_method, 0);
        // A stored value that is no number would move the focus by it.
        if (!std::isfinite(g_step)) g_step = default_step;
        if (!std::isfinite(g_range)) g_range = default_range;
        if (!std::isfinite(g_offset)) g_offset = 0.0f;
    }
}

void vGetAutofocusSettings(int* ex_filter, float* z_step, float* z_range, int* method,
                           float* offset) {
    // The lens is compared on each call, so a lens change is noticed here without any
    // notification.
    if (g_step < 0 || g_lens != focus::active_lens_id()) vLoadAutofocusSettings();
    if (ex_filter) *ex_filter = g_ex;
    if (z_step) *z_step = g_step;
    if (z_range) *z_range = g_range;
    if (method) *method = g_method;
    if (offset) *offset = g_offset;
}

void vSetAutofocusSettings(int ex_filter, int method, float z_step, float z_range, float offset) {
    g_ex = ex_filter;
    g_method = method;
    g_step = z_step;
    g_range = z_range;
    g_offset = offset;
    // The lens is stored with the values, since vLoadAutofocusSettings accepts them only when it
    // matches.
    g_lens = focus::active_lens_id();
    IWSetConfigInt("K3D_AF_LENS", g_lens);
    IWSetConfigInt("K3D_AF_EX_FILTER", ex_filter);
    IWSetConfigFloat("K3D_AF_ZSTEP", 2, z_step);
    IWSetConfigFloat("K3D_AF_ZRANGE_MAX", 2, z_range);
    IWSetConfigFloat("K3D_AF_POST_OFFSET_Z", 2, offset);
    IWSetConfigInt("K3D_AF_CALC_METHOD", method);
}

void vGetBrightfieldAFSettings(int* count, const char* const** names, int* default_index) {
    if (g_stack_enabled < 0) {
        int flag = 0;
        IWGetConfigBoolean2("K3D_AF_BRIGHTFIELD_STACK_ENABLED", &flag, 0);
        g_stack_enabled = flag ? 1 : 0;
    }
    // The name table has four entries in either case; the count is what hides the stack method, so
    // a caller must not read past it.
    if (count) *count = g_stack_enabled ? 4 : 3;
    if (names) *names = kMethodNames;
    if (default_index) *default_index = 0;
}

void vAutofocus_com(void* args) {
    autofocus_keyword(args, false);
}

void vAutofocusExp_com(void* args) {
    autofocus_keyword(args, true);
}

int iDoHardwareAutofocus(void) {
    // A refusal returns before anything is saved or switched, so there is nothing to restore.
    if (!iExperimentAllowsRequest(8, 1)) return 0;
    if (iSettingsAutofocusIsSoftware() && !iGetMacroRunning() &&
        iGetCurrentAcqMode() >= ex_filter_count())
        focus::warning_na(&g_suppress_hardware, kTirfWarning);
    vSaveRestoreExEmNd(1);
    int ex = -1, method = 0;
    float step = 0, range = 0, offset = 0;
    vGetAutofocusSettings(&ex, &step, &range, &method, &offset);
    // A negative filter, or one that is already the current channel, needs no switch; the cached
    // filter then follows the active one.
    if (ex < 0 || ex == iGetCurrentAcqMode())
        g_ex = active_ex();
    else
        iSwitchAcqMode(ex, 1);
    vApplyActiveShutters();
    if (method != AF_METHOD_BRIGHTFIELD_STACK) {
        hardware_autofocus(step, range, method, offset);
    } else if (!BrightFieldAF()) {
        restore_filters();
        return 0;
    }
    // The filters go back first, so the camera and position requests that follow see the restored
    // channel.
    restore_filters();
    focus::send("CCD");
    focus::send("GETXYZ");
    vResetSectionZStart();
    focus::notify("UPDATESETTINGSGUI");
    return 1;
}

int K3DAutofocusDoMatrixSoftwareAF(int channel_index, int move_first, int binning, float* z_out,
                                   float exposure, float target_z, float z_range) {
    if (focus::verbose_on())
        std::printf("K3DAutofocusDoMatrixSoftwareAF: Using EX filter %d\n", channel_index);
    // Saved before the first change, so each failure below can restore and return 1.
    vSaveRestoreExEmNd(1);
    const AcqMode* m = channel(channel_index);
    const int mask = m ? channel_shutter_mask(*m) : 0;
    // The chain stops at the first step that fails, and the later commands are not sent. An
    // unknown channel has mask 0.
    if (iSwitchAcqMode(channel_index, 1) != 0 || !focus::send("EXP %.6f", double(exposure)) ||
        !focus::controller("SH,%d", mask) || !focus::send("ACTSHUT %d", mask)) {
        restore_filters();
        return 1;
    }
    focus::notify("UPDATEFILTERGUI");
    if (move_first) {
        // The section start is reset only after the move has succeeded and the position has been
        // read back.
        if (!focus::controller("AZ,%.3f,1", double(target_z)) || !focus::controller("WFS") ||
            !focus::send("GETXYZ")) {
            restore_filters();
            return 1;
        }
        vResetSectionZStart();
        focus::notify("UPDATESTAGEGUI");
    }
    float step = 0;
    // The step comes from the lens defaults, not from the stored settings. The range is the
    // caller's, and the command below fixes the method at 0 (Auto) and the offset at 0.
    dGetDefaultAutofocusSettings(nullptr, &step, nullptr, nullptr, nullptr);
    beam_concentrator_off();
    if (!focus::controller("AUTOFOCUS,%d,%.3f,%.3f,%d,%.3f,%d,%d", camera_number(), double(step),
                           double(z_range), 0, 0.0, binning, binning)) {
        restore_filters();
        return 1;
    }
    // Without this request the Z handed to the caller could be the one from before the autofocus.
    focus::send("GETXYZ");
    if (z_out) *z_out = focus::z();
    restore_filters();
    return 0;
}

int iFindDICPaths(int mode, int* polarizer, int* analyzer) {
    // This return leaves the outputs untouched, so callers preset them. Past it they are written
    // even when a path is missing, with -1 for the missing one.
    if (mode != AF_METHOD_BRIGHTFIELD_STACK || !ccdstruct) return 0;
    int pol = -1, ana = -1;
    for (int i = 0; i < ccdstruct->nexfilter && ccdstruct->exfiltername; ++i)
        if (ccdstruct->exfiltername[i] && std::strcmp(ccdstruct->exfiltername[i], "POL") == 0) {
            pol = i;
            break;
        }
    for (int i = 0; i < ccdstruct->nemfilter && ccdstruct->emwavelength; ++i)
        if (ccdstruct->emwavelength[i] == -50) {
            ana = i;
            break;
        }
    if (polarizer) *polarizer = pol;
    if (analyzer) *analyzer = ana;
    return pol >= 0 && ana >= 0;
}

// Takes a Z stack through the DIC paths, or opens the emulator's, has performBrightFieldAutoFocus
// pick a section and moves Z there. Callers save the filters with vSaveRestoreExEmNd(1)
// beforehand, because failures after the stack is begun restore them; after a completed run the
// caller restores.
int BrightFieldAF(void) {
    int pol = -1, ana = -1;
    iFindDICPaths(AF_METHOD_BRIGHTFIELD_STACK, &pol, &ana);
    if (pol < 0) {
        focus::error("No DIC Polarizer excitation path found");
        return 0;
    }
    if (ana < 0) {
        focus::error("No DIC Analyzer emission path found");
        return 0;
    }
    focus::status_line("Doing Brightfield Stack AF...");
    // The polarizer's excitation index also selects the channel whose shutters, exposure and ND
    // filter are used.
    const AcqMode* m = channel(pol);
    const int mask = m ? channel_shutter_mask(*m) : 0;
    const float exposure = m ? m->exposure : (gfExposure ? *gfExposure : 0.0f);
    const int nd = m ? m->ndIndex : 0;
    float backlash = 8;
    IWGetConfigFloat2("BACKLASH", &backlash, 8.0f);

    float step = 0, range = 0, offset = 0;
    vGetAutofocusSettings(nullptr, &step, &range, nullptr, &offset);
    const float current = focus::z();
    // Sections of a step and range that give none, or more than an image
    // file holds, leave the header to refuse the stack.
    const double count = step > 0 ? double(range) / step + 0.5001 : 0.0;
    // The added 0.5001 rounds to the nearest whole number: 6.4 / 0.4 gives 16.5001 and so 16
    // sections. The upper bound keeps the conversion to int defined.
    int sections = count >= 1 && count < double(INT_MAX) ? int(count) : 0;
    float spacing = std::fabs(step);
    // Centres the stack on the current Z. With 16 sections of 0.4 it starts 15 x 0.4 / 2 = 3.0
    // above.
    float start = current + float(sections - 1) * step / 2;

    std::string path, folder;
    int stream = -1;
    const bool emulated = focus::emulator();
    if (emulated) {
        // Without the emulator's image Z stays where it is and the run counts as done.
        if (open_emulator_stack(&stream, &path) != 0) {
            std::printf("Brightfield stack emulator image not found. Fabricating values\n");
            return 1;
        }
        int nw = 0, nt = 0, sequence = 0;
        float dx = 0, dy = 0;
        // The file decides the section count and spacing here, so the start is worked out again
        // from them.
        IMRtZWT(stream, &sections, &nw, &nt, &sequence);
        IMRtDel2(stream, &dx, &dy, &spacing);
        IMClose(stream);
        start = current + float(sections - 1) * spacing / 2;
    } else {
        folder = make_stack_folder();
        char name[64];
        std::snprintf(name, sizeof name, "BFStack_%d_%d.lv", int(getpid()),
                      int(std::random_device{}() & 0x7fffffff));
        path = folder + "/" + name;
        if (folder.empty() || IMOpen2(&stream, path.c_str(), "new") != 0) {
            focus::error("Failed to open file %s", path.c_str());
            if (!folder.empty()) rmdir(folder.c_str());
            restore_filters();
            return 0;
        }
        // For use only while the stream is open. The order matters: the file is closed and deleted
        // first, since rmdir removes only an empty folder.
        const auto give_up = [&](const char* format) {
            focus::error(format, path.c_str());
            IMClose(stream);
            std::remove(path.c_str());
            rmdir(folder.c_str());
            restore_filters();
            return 0;
        };
        if (IMCrHdr2(stream, nx ? *nx : 0, ny ? *ny : 0, sections, 1, 1, 2, 6) != 0)
            return give_up("Failed to create header for file %s");
        IMAlExHdrType(stream, 4, 1, sections);
        const float pixel = fGetPixelSizeUm();
        IMAlDel2(stream, pixel, pixel, std::fabs(step));
        IMAlDat(stream, 100, focus::active_lens_id(), 0, 0, 0.0f, 0.0f);
        IMAlOrig(stream, 0, 0, 0);
        IMAlWav2(stream, 0, float(emwavelength ? emwavelength[ana] : 0));
        // The step is negated because the sections run downwards from the start, which is why the
        // target below subtracts the found offset.
        if (iCamGetSimpleStack(stream, sections, pol, ana, nd, mask, -step, backlash, exposure,
                               0) != 0)
            return give_up("Failed to collect brightfield stack in file %s");
        // The header is written and the stream closed before the search opens the same file by its
        // path.
        IMWrHdr2(stream, 1);
        IMClose(stream);
    }

    float best = 0;
    // A section spacing that is no number (the emulator's stack is a file
    // from outside) gives no place to move to.
    const bool found = performBrightFieldAutoFocus(path.c_str(), &best) == 0;
    // For example, from Z 100 with 16 sections of 0.4 the start is 103. Best section 7 lies 2.8
    // below it, giving 100.2 plus the configured offset.
    const float target = start - best + offset;
    // A failed search only warns: Z is not moved and the function still returns 1.
    if (!found || !std::isfinite(target)) {
        focus::warning("BrightField Stack Autofocus failed.");
    } else {
        focus::status_line("Brightfield Stack AF adjustment: %.3f", double(target - current));
        if (emulated) {
            // With the emulator no move is sent; the position held by the program is changed
            // directly.
            focus::z() = target;
            focus::notify("UPDATESTAGEGUI");
        } else {
            focus::controller("AZ,%.4f,1", double(target));
        }
    }
    // The emulator's stack is a file to keep, not a temporary one. With debugging on, the
    // collected stack stays on disk too.
    if (!focus::debug_on() && !emulated) {
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }
    return 1;
}

}  // extern "C"
