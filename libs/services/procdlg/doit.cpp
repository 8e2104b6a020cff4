// Do It: the checks, the output image, the section buffers, the loops of
// the processing types, statistics, progress, interrupt and the output
// header.

#include <X11/Intrinsic.h>

#include <cfloat>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "internal.hpp"

namespace procdlg {

// Does nothing until the dialog is mapped, so a batch run can report progress freely without
// touching a window.
void refresh_progress() {
    if (g.dialogMapped) WMUpdateGroup(kGroupProgress);
}

namespace {

constexpr const char* kSaturated =
    "Output data contains values larger or smaller\nthan the output data type can handle.\n\nThe "
    "output image may appear saturated.\nYou can change the output data type using\nthe Region "
    "Details menu box.";
// Posted when a run of type 0 is interrupted. Its finished sections stay usable, unlike the output
// of types 1 and 2, which gets kDeleted.
constexpr const char* kTruncated = "Output Image was truncated due to Interrupt request.";
constexpr const char* kDeleted =
    "Because of the interruption of this process, the \noutput image is unusable. It has therefore "
    "been deleted.";

// State of a single run. IPDoIt assigns a fresh Run{} once its checks have passed, so flags such
// as failed and clampWarned don't carry over into the next run.
struct Run {
    int out = -1;         // the first output slot, -1 without outputs
    int first = -1;       // the first input slot
    bool stop = false;    // the loops end after the current section
    bool failed = false;  // a section or header transfer failed
    bool clampWarned = false;
    bool replacing = false;  // the output is written beside an earlier file it replaces at the end
    // Statistics of the wavelength in progress. The loops reset them to FLT_MAX, -FLT_MAX and 0 so
    // that the first section's values replace them.
    float runMin = 0, runMax = 0, runSum = 0;
    // Counts of extended header integers and floats, filled by IMRtExHdrInfo. When both are zero,
    // process_section skips the header copy.
    int extInts = 0, extFloats = 0;
    std::vector<int> ints;
    std::vector<float> floats;
    // Values of the selected wavelengths, packed to the front: with channels 0 and 2 selected,
    // entries 0 and 1 are filled.
    float waves[IP_MAX_WAVES] = {};
};
Run r;

// Tests for more than 0, so slot 0 counts as no output, just like the initial -1.
bool outputs() {
    return r.out > 0;
}
bool output_is_window() {
    return outputs() && IWRtWID(r.out) > 0;
}

// Text longer than g.progressText is cut by vsnprintf, not written past its end.
void progress_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g.progressText, sizeof g.progressText, format, args);
    va_end(args);
    refresh_progress();
}

void set_progress(int value) {
    g.progress = value < 0 ? 0 : value > 100 ? 100 : value;
    refresh_progress();
}

// Shown once per run, however many sections exceed the range: run_all_sections calls this after
// each section and finish_output may call it again.
void saturation_warning() {
    if (r.clampWarned) return;
    r.clampWarned = true;
    if (region->batch)
        std::fprintf(stderr, "%s: %s\n", g.program, kSaturated);
    else
        WMShowWarning("%s", kSaturated);
}

// Removes the output of this run: a window is deleted, a file closed and
// removed (types 1 and 2 after an interrupt, a failure with nothing complete).
// An earlier file the run was to replace stays as it was.
void delete_output() {
    if (!outputs()) return;
    if (output_is_window()) {
        IWDeleteWin(r.out, 1);
        IMClose(r.out);
    } else {
        IMClose(r.out);
        // createdFile is empty while an earlier file waits to be replaced, so nothing is removed
        // by name in that case.
        if (!g.createdFile.empty()) std::remove(g.createdFile.c_str());
    }
    // IPDoIt collects its outputs by this kind, so the slot stays listed for the next run.
    region->slotKinds[r.out] = IP_SLOT_OUTPUT_NAMED;
    keep_run_output();
}

// Cuts the output to the wavelengths or time points that are complete;
// false when nothing is complete (only possible after a failure).
bool cut_output(bool after_failure) {
    // Works from curOut as the loops left it, and moves curOut back to the last section kept. In a
    // later wavelength the whole current one is dropped: with co[1] = 2, 3 time points, 10 Z and 1
    // panel, 2 * 3 * 10 = 60 sections remain. In the first wavelength the current time point is
    // dropped instead: co[2] = 4 leaves 4 * 10 = 40.
    int* co = region->curOut;
    int zc = region->zCount, tc = region->tCount, pc = region->panelCount;
    int size[3], sampling[3], start[3];
    // Reads the present size first, so that X, Y and the start values go back unchanged and just
    // the section count differs.
    IMRtSiz(r.out, size, sampling, start);
    if (co[1] > 0) {
        size[2] = co[1] * tc * zc * pc;
        IMAlSiz(r.out, size, start);
        co[1]--;
        co[0] = zc - 1;
        co[2] = tc - 1;
        co[3] = pc - 1;
    } else if (co[2] > 0) {
        size[2] = co[2] * zc * pc;
        IMAlSiz(r.out, size, start);
        co[2]--;
        co[0] = zc - 1;
        co[3] = pc - 1;
    } else if (after_failure) {
        return false;
    }
    // curOut holds indices from zero and the header takes counts, hence the + 1 on each.
    IMAlZWTP(r.out, co[0] + 1, co[1] + 1, co[2] + 1, co[3] + 1, 0);
    if (output_is_window()) IWAlDisSec_ZWTP(r.out, co[0], co[1], co[2], co[3]);
    return true;
}

// A failed transfer ends the run: batch removes what the run made and
// exits 1; interactively the output keeps what is complete.
void transfer_failed(const char* what, int slot, const int* zwtp, int code) {
    // Positions are shown counting from 1. Pass a null zwtp for errors that belong to no section,
    // such as header writes. Interactively this function returns, so the caller must leave its own
    // work; the loops then end on r.stop.
    char text[400];
    if (zwtp)
        std::snprintf(text, sizeof text,
                      "Could not %s slot %d at Z %d Wave %d Time %d Panel %d: %s", what, slot,
                      zwtp[0] + 1, zwtp[1] + 1, zwtp[2] + 1, zwtp[3] + 1, IMRtErrText(code));
    else
        std::snprintf(text, sizeof text, "Could not %s slot %d: %s", what, slot, IMRtErrText(code));
    if (region->batch) {
        std::fprintf(stderr, "%s: %s\n", g.program, text);
        batch_exit(1);
    }
    WMConfirmError("%s", text);
    r.failed = true;
    r.stop = true;
}

// A quit request ends the program inside a run: what the run made goes
// first, and an earlier file stays as it was.
void quit_during_run() {
    if (!g.quitSignal) return;
    // Cleared before the output is discarded and the request handled, so the program no longer
    // counts as running when handle_quit_request starts.
    g.running = 0;
    discard_run_output(r.out);
    handle_quit_request();
}

// Acts on a quit request or interrupt noticed after a section.
void after_section_events() {
    // Pending events are handled here, with the run still on the stack. This is how a press of the
    // Interrupt button reaches IPDoIt, which sets g.interrupt; the callers test that flag right
    // after this function.
    WMProcEvent(0);
    quit_during_run();
}

// One section of processing type 0; false when the run must end.
bool process_section() {
    // Both point into region, so the callback can read the current position there, and cut_output
    // changes the same indices the loops count with. The order is fixed: read inputs, position the
    // output, call the routine, write, then handle events.
    int* ci = region->curIn;
    int* co = region->curOut;
    if (outputs() && (r.extInts > 0 || r.extFloats > 0)) {
        if (IMRtExHdrZWTP(r.first, ci[0], ci[1], ci[2], ci[3], r.ints.data(), r.floats.data()) == 0)
            IMAlExHdrZWTP(r.out, co[0], co[1], co[2], co[3], r.ints.data(), r.floats.data());
    }
    // Each open input is read at the same Z, wave, time and panel, so further inputs need at least
    // the positions the region selects.
    for (int s = 1; s < IP_SLOTS; ++s) {
        if (region->slotKinds[s] != IP_SLOT_INPUT_OPEN) continue;
        int code = IMPosnZWTP(s, ci[0], ci[1], ci[2], ci[3]);
        if (code == 0)
            code = IMRdPas(s, region->slotBuffers[s], region->nx, region->ny, region->x0,
                           region->x1, region->y0, region->y1);
        if (code != 0) {
            transfer_failed("read input", s, ci, code);
            return false;
        }
    }
    // A scratch window holds a limited number of sections, so a higher Z goes to its last one:
    // with a size of 5, index 7 becomes 4.
    if (region->sectionMode != IP_ALL_SECTIONS && outputs()) {
        int scratch = IWRtScratchSize(r.out);
        if (scratch > 0 && co[0] >= scratch) co[0] = scratch - 1;
    }
    if (outputs()) {
        // IMWrSec takes no coordinates and writes where the stream stands. A routine that moves
        // the output's position therefore changes where its section lands.
        int code = IMPosnZWTP(r.out, co[0], co[1], co[2], co[3]);
        if (code != 0) {
            transfer_failed("write output", r.out, co, code);
            return false;
        }
    }
    // Minimum, maximum and sum, to be filled in by the routine. The start values are extremes, so
    // a routine that leaves them alone doesn't affect runMin or runMax.
    float section[3] = {FLT_MAX, -FLT_MAX, 0};
    progress_text("Z: %d Wave: %d Time: %d Panel: %d", ci[0] + 1, ci[1] + 1, ci[2] + 1, ci[3] + 1);
    if (IPFunction fn = callback(IP_CB_PROCESS)) {
        // A local copy: changes the routine makes to these dimensions don't reach the region.
        int dims[3] = {region->nx, region->ny, region->totalSections};
        reinterpret_cast<void (*)(int*, float*, int)>(fn)(dims, section,
                                                          region->callbackArgs[IP_CB_PROCESS]);
    }
    // A routine that ended the run (IPFailRun) left no section to write.
    if (r.failed) return false;
    if (section[0] < r.runMin) r.runMin = section[0];
    if (section[1] > r.runMax) r.runMax = section[1];
    if (outputs()) {
        r.runSum += section[2];
        // The mean divides by the output's own X and Y size, which may differ from the region's;
        // the region's size is the starting value for the call.
        int onx = region->nx, ony = region->ny;
        IMRtXY(r.out, &onx, &ony);
        float mean = section[2] / (float(onx) * float(ony));
        bool window = output_is_window();
        if (window) {
            if (IWRtColorMode(r.out) != 0) {
                IWAlDisSec_ZWTP(r.out, co[0], co[1], co[2], co[3]);
            } else {
                for (int j = 0; j <= co[1]; ++j)
                    if (j < IP_MAX_WAVES && region->waveSelected[j])
                        IWAlDisSec_ZWTP(r.out, co[0], j, co[2], co[3]);
            }
            if (!region->noAutoscale) {
                const float scale[4] = {section[0], section[1], 1, 0};
                IWAlScl(r.out, co[1], scale);
                IWAlSecScl(r.out, 0, scale);
            }
        }
        int code = IMWrSec(r.out, region->slotBuffers[r.out]);
        if (code != 0) {
            transfer_failed("write output", r.out, co, code);
            return false;
        }
        if (window) {
            IWAlZWTPMMM(r.out, co[0], co[1], co[2], co[3], section[0], section[1], mean);
            if (!region->noAutoscale) IWDisplay(r.out);
        }
    }
    // Events wait until the section is written and its statistics are stored, so an interrupt
    // can't leave a half-written section.
    after_section_events();
    // An interrupt still returns true, because this section was processed; the loops end through
    // r.stop instead. Since cut_output may have lowered curOut, callers must not assume it still
    // names the section just written.
    if (g.interrupt == 1) {
        if (outputs()) {
            cut_output(false);
            WMPostInfo(kTruncated, 5);
        }
        r.stop = true;
        // The request is used up here. Left set, it would still be seen by a later
        // IPCheckInterrupt.
        g.interrupt = 0;
        WMUpdateGroup(kGroupRegion);
    }
    return true;
}

// Closes the output; a file written beside its name replaces it now. When
// that fails the stream is gone: what the run made at the name goes too and
// the run fails.
void close_output() {
    int code = IMCommit(r.out);
    region->slotKinds[r.out] = IP_SLOT_OUTPUT_NAMED;
    if (code != 0 && !g.createdFile.empty()) std::remove(g.createdFile.c_str());
    keep_run_output();
    // Comes last because transfer_failed leaves the program in batch: the leftover file must be
    // gone and the slot restored before that.
    if (code != 0) transfer_failed("write output", r.out, nullptr, code);
}

// Per-wavelength statistics of the output.
void finish_wave(float mean) {
    // Runs once per output wavelength, after its last section. runMin and runMax have by then been
    // clamped to the output type by run_all_sections.
    int w = region->curOut[1];
    if (w == 0) IPSetFirstWaveMMM(r.runMin, r.runMax, mean);
    IMAlWavMMM(r.out, w, r.runMin, r.runMax, mean);
    if (!region->noAutoscale) {
        const float scale[4] = {r.runMin, r.runMax, 1, 0};
        IWAlScl(r.out, w, scale);
    }
}

// Processes the section shown in the first input's window. Without a displayed section, curIn
// keeps the position it had.
void run_current_section() {
    r.runMin = FLT_MAX;
    r.runMax = -FLT_MAX;
    r.runSum = 0;
    int z = 0, w = 0, t = 0, p = 0;
    if (r.first > 0 && IWRtDisSec_ZWTP(r.first, &z, &w, &t, &p) >= 0) {
        region->curIn[0] = z;
        region->curIn[1] = w;
        region->curIn[2] = t;
        region->curIn[3] = p;
        // The Z range shrinks to this one section, and the Region group is redrawn below to show
        // it.
        region->z0 = region->z1 = z;
    }
    WMUpdateGroup(kGroupRegion);
    if (process_section() && outputs()) {
        // One section was processed, so its pixel count alone is the divisor.
        float mean = r.runSum / (float(region->nx) * float(region->ny));
        if (region->curOut[1] == 0) IPSetFirstWaveMMM(r.runMin, r.runMax, mean);
        IMAlWavMMM(r.out, region->curOut[1], r.runMin, r.runMax, mean);
    }
    progress_text("%16s", "");
}

// Runs wavelength, time, panel and Z from outermost to innermost, the nesting cut_output relies on
// when it drops the unfinished part. Input indices follow the region's start and step, while
// output indices count up by one.
void run_all_sections() {
    int total = IPCalcTotalNoSecs();
    // The count divides range by step and can give 0: a single Z with dz = 2 gives 1 / 2 = 0, yet
    // that section is still processed. The floor keeps the percentage finite.
    if (total < 1) total = 1;
    set_progress(0);
    int n = 0;
    int* ci = region->curIn;
    int* co = region->curOut;
    // Output wavelengths are packed: with channels 0 and 2 selected and firstOutWave 0, they
    // become output waves 0 and 1. In append mode prepare_output leaves firstOutWave as it is.
    co[1] = g.firstOutWave;
    for (int w = 0; w < IP_MAX_WAVES && !r.stop; ++w) {
        if (!region->waveSelected[w]) continue;
        ci[1] = w;
        r.runMin = FLT_MAX;
        r.runMax = -FLT_MAX;
        r.runSum = 0;
        if (outputs()) IWAlScl(r.out, co[1], region->waveScaling[w]);
        // Kept to find out after the loops whether cut_output dropped this wavelength, which it
        // does by lowering co[1].
        int wave_before = co[1];
        co[2] = 0;
        for (int t = region->t0; t <= region->t1 && !r.stop; t += region->dt, ++co[2]) {
            ci[2] = t;
            for (int p = 0; p < region->panelCount && !r.stop; ++p) {
                ci[3] = co[3] = p;
                co[0] = 0;
                for (int z = region->z0; z <= region->z1 && !r.stop; z += region->dz, ++co[0]) {
                    ci[0] = z;
                    // This leaves just the Z loop; the outer loops end because a failure also sets
                    // r.stop.
                    if (!process_section()) break;
                    int mode = region->slotModes[r.out > 0 ? r.out : 0];
                    // Clamps the running minimum and maximum in place after each section. The mean
                    // isn't known until the wavelength ends, so it isn't passed.
                    if (outputs() && !IPCheckModeMMM(mode, &r.runMin, &r.runMax, nullptr))
                        saturation_warning();
                    ++n;
                    // Truncated to whole percent: 25 of 200 sections is 12.5 and shows as 12.
                    set_progress(int(double(n) / double(total) * 100.0));
                    if (r.stop) break;
                }
            }
            // A stopped run leaves the output's time index at the time point
            // it stopped in: a failure keeps only the time points before it.
            if (r.stop) break;
        }
        // Leaves co[1] and co[2] at the failed position, which IPDoIt's cut_output(true) needs to
        // find what is complete.
        if (r.failed) break;
        // A wavelength the interrupt discarded keeps no statistics.
        bool discarded = co[1] < wave_before;
        if (outputs() && !discarded) {
            // Sections in one wavelength: a total of 60 over 2 wavelengths gives 30, so the mean
            // divides by 30 times the pixels of a section.
            int per_wave = region->waveCount > 0 ? region->totalSections / region->waveCount : 1;
            float mean = r.runSum / (float(region->nx) * float(region->ny) *
                                     float(per_wave > 1 ? per_wave : 1));
            finish_wave(mean);
        }
        if (r.stop) break;
        co[1]++;
    }
    set_progress(0);
    progress_text("%16s", "");
}

// Types 1 and 2; false when the run was interrupted (the output is gone).
bool run_per_wave() {
    // Unlike process_section, this loop transfers no sections itself: it sets curIn and curOut to
    // the start of a Z stack and leaves the rest to the routine.
    int* ci = region->curIn;
    int* co = region->curOut;
    if (outputs()) IMPosnZWTP(r.out, 0, g.firstOutWave, 0, 0);
    IPFunction fn = callback(IP_CB_PROCESS);
    // Without a routine there is nothing to loop over, and the run counts as completed.
    if (!fn) return true;
    co[1] = g.firstOutWave;
    for (int w = 0; w < IP_MAX_WAVES; ++w) {
        if (!region->waveSelected[w]) continue;
        ci[1] = w;
        if (outputs()) IWAlScl(r.out, co[1], region->waveScaling[w]);
        co[2] = 0;
        for (int t = region->t0; t <= region->t1; ++co[2]) {
            ci[2] = t;
            for (int p = 0; p < region->panelCount; ++p) {
                ci[3] = co[3] = p;
                progress_text("Wave: %d Time: %d Panel: %d", w + 1, t + 1, p + 1);
                co[0] = 0;
                ci[0] = region->z0;
                reinterpret_cast<void (*)(int)>(fn)(region->callbackArgs[IP_CB_PROCESS]);
                // True means not interrupted. IPDoIt looks at r.failed before it uses the result,
                // so a failure still takes the failure path.
                if (r.failed) return true;
                after_section_events();
                // A partly processed stack can't be cut to a usable size here, so the whole output
                // goes, in contrast to process_section.
                if (g.interrupt) {
                    if (region->batch) {
                        std::fprintf(stderr, "%s: %s\n", g.program, kDeleted);
                        batch_exit(1);
                    }
                    WMShowWarning("%s", kDeleted);
                    delete_output();
                    g.interrupt = 0;
                    set_progress(0);
                    return false;
                }
            }
            // This type is called once per wavelength and panel, with the time index left at t0.
            // The other type goes on through the time points, which is why t advances here and not
            // in the loop header.
            if (region->procType == IP_PER_WAVE_PANEL) break;
            t += region->dt;
        }
        co[1]++;
    }
    progress_text("%16s", "");
    return true;
}

// Step 19 of a run, reached from every path.
void ending() {
    // Undoes what IPDoIt disabled, so each return after g.running is set must pass through here or
    // the dialog stays locked.
    g.running = 0;
    reset_do_it_label();
    if (g.doneButton) WMEnableField(g.doneButton);
    // With all sections the button stayed enabled as Interrupt, so it needs enabling again just in
    // the current-section modes.
    if (region->doItButton && region->sectionMode != IP_ALL_SECTIONS)
        WMEnableField(region->doItButton);
    // Enables the groups as a whole, so the fields that were insensitive before the run must be
    // disabled again afterwards, as the lines below do.
    WMEnableGroup(kGroupRegion | kGroupSlots);
    if (!g.dataTypeEnabled) {
        if (g.dataTypeCaption) WMDisableField(g.dataTypeCaption);
        if (g.dataTypeMenu) WMDisableField(g.dataTypeMenu);
    }
    for (int w = 0; w < IP_MAX_WAVES; ++w)
        if (region->waveToggles[w]) {
            g.toggleSensitive[w] ? WMEnableField(region->waveToggles[w])
                                 : WMDisableField(region->waveToggles[w]);
        }
    // Called after failed and interrupted runs too, with g.running already 0 and the fields
    // restored.
    call_plain(IP_CB_RUN_END);
    if (g.dialogMapped) WMResetCursor(nullptr);
    if (g.quitSignal) handle_quit_request();
}

// The extent holds last X at 1, last Y at 4, first and last Z at 6 and 7, first and last time at 9
// and 10. With a last X of 511, x0 = 100 and nx = 412 just fits, since 100 + 412 - 1 = 511.
bool region_inside() {
    const int* e = region->inputExtent;
    const auto& a = *region;
    if (a.x0 < 0 || a.y0 < 0 || a.nx < 1 || a.ny < 1) return false;
    // In 64 bits: a start and width from the command line can pass the int range.
    if (int64_t(a.x0) + a.nx - 1 > e[1] || int64_t(a.y0) + a.ny - 1 > e[4]) return false;
    // A step below 1 is refused here because IPDoIt later divides by dz and dt, and the loops
    // would not advance.
    if (a.dz < 1 || a.z0 < e[6] || a.z1 > e[7] || a.z0 > a.z1) return false;
    if (a.dt < 1 || a.t0 < e[9] || a.t1 > e[10] || a.t0 > a.t1) return false;
    return true;
}

// Creates or prepares the first output (step 10); false ends the run.
bool prepare_output(const int start[3], const float origin[3]) {
    // start and origin arrive already moved to the region's corner. Append mode skips creation and
    // header setup and does just the final steps.
    int out = r.out;
    if (!IPCheckOFile(out)) return false;
    const bool current = region->sectionMode != IP_ALL_SECTIONS;
    char* name = region->slotNames[out];
    if (!region->appendMode) {
        bool reuse = false;
        if (current) {
            int window = IWRtWID(out);
            // The scratch window of an earlier run is used again while it still exists; once
            // closed, a new one is opened.
            if (region->sectionMode == IP_CURRENT_SECTION_OPEN && window > 0 &&
                IWIsWinExist(window))
                reuse = true;
        }
        if (!reuse) {
            // A new output file is written beside its name and put in place
            // when complete, so a failed run leaves an earlier file as it
            // was. A hard-linked file is written in place, for its other
            // names. Window numbers and database names are left to IMOpen.
            struct stat st;
            // A name made up of digits alone, such as 12, is a window number, and a colon marks a
            // database name; 12a still counts as a file.
            const bool file_name = std::strspn(name, "0123456789") != std::strlen(name) &&
                                   std::strchr(name, ':') == nullptr;
            // lstat looks at a symbolic link itself, not its target. A link is therefore not a
            // regular file here and gets no second attempt in place.
            const bool earlier = file_name && lstat(name, &st) == 0;
            bool atomic =
                !current && file_name && !(earlier && S_ISREG(st.st_mode) && st.st_nlink > 1);
            int code = IMOpen(out, name, current ? "scratch" : atomic ? "new_atomic" : "new");
            // A folder that takes no new file still lets an earlier one be
            // written in place.
            if (code != 0 && atomic && earlier && S_ISREG(st.st_mode)) {
                atomic = false;
                code = IMOpen(out, name, "new");
            }
            if (code != 0) {
                char text[400];
                std::snprintf(text, sizeof text, "Unable to open: %s", name);
                report_error(text, text);
                return false;
            }
            if (current) {
                WMLogMessage("%s: Opened Scratch file %s", g.program, name);
                g.scratchOutput = out;
                // The next run can now find and reuse this window, and IPDoIt leaves the output
                // open instead of finishing and closing it.
                region->sectionMode = IP_CURRENT_SECTION_OPEN;
            } else {
                WMLogMessage("%s: Opened Output %s", g.program, name);
                g.scratchOutput = 0;
                // The file at the name is this run's own unless an earlier
                // one waits for the atomic output to replace it.
                r.replacing = atomic && earlier && g.createdFile.empty();
                if (IWRtWID(out) <= 0 && g.createdFile.empty() && !atomic) g.createdFile = name;
            }
        }
        // From here on a reused scratch window is treated like a new one, because the region or
        // data type may have changed since the last run.
        region->slotKinds[out] = IP_SLOT_OUTPUT_NAMED;
        // The input's header is the starting point. The calls below replace what differs, so they
        // have to follow it.
        IMTrHdr(out, r.first);
        int mode = region->slotModes[r.first];
        // The value 3 keeps the first input's data type; other values are used as the output mode
        // directly.
        if (region->outputDataType != 3) mode = region->outputDataType;
        IMAlMode(out, mode);
        region->slotModes[out] = mode;
        int size[3] = {region->nx, region->ny, current ? 1 : region->totalSections};
        IMAlSiz(out, size, start);
        if (current) {
            IMAlZWTP(out, 1, 1, 1, 1, 0);
            float wave = float(region->waveValues[region->curIn[1]]);
            IMAlWav(out, 1, &wave);
        } else {
            IMAlZWTP(out, region->zCount, region->waveCount, region->tCount, region->panelCount, 0);
            IMAlWav(out, region->waveCount, r.waves);
        }
        IMAlOrig(out, origin[0], origin[1], origin[2]);
        int flags[IP_MAX_WAVES] = {};
        if (current)
            flags[0] = 1;
        else
            std::memcpy(flags, region->waveSelected, sizeof flags);
        IMTrExHdr4(out, r.first, region->z0, region->z1, region->dz, flags, IP_MAX_WAVES,
                   region->t0, region->t1, region->dt, 0, region->panelCount - 1);
        if (r.extInts + r.extFloats > 0 && (region->x0 > 0 || region->y0 > 0) && !current) {
            float d[3] = {1, 1, 1};
            IMRtDel(r.first, d);
            int wi = 0;
            for (int w = 0; w < IP_MAX_WAVES; ++w) {
                if (!region->waveSelected[w]) continue;
                for (int p = 0; p < region->panelCount; ++p)
                    for (int ti = 0; ti < region->tCount; ++ti)
                        for (int zi = 0; zi < region->zCount; ++zi) {
                            double v2 = 0, v3 = 0, v4 = 0;
                            IMRtExHdrValueZWTP(r.first, zi, wi, ti, p, 2, &v2);
                            IMRtExHdrValueZWTP(r.first, zi, wi, ti, p, 3, &v3);
                            IMRtExHdrValueZWTP(r.first, zi, wi, ti, p, 4, &v4);
                            IMAlExHdrValueZWTP(out, zi, wi, ti, p, 2, v2 - region->x0 * d[0]);
                            IMAlExHdrValueZWTP(out, zi, wi, ti, p, 3, v3 - region->y0 * d[1]);
                            IMAlExHdrValueZWTP(out, zi, wi, ti, p, 4, v4 + region->z0 * d[2]);
                        }
                ++wi;
            }
        }
        int n = 0;
        for (int w = 0; w < IP_MAX_WAVES; ++w)
            if (region->waveSelected[w]) IWAlScl(out, n++, region->waveScaling[w]);
        float spacing[3] = {1, 1, 1};
        IMRtDel(r.first, spacing);
        // Skipped sections widen the Z spacing: 0.2 with dz = 3 becomes 0.6.
        spacing[2] *= float(region->dz);
        IMAlDel(out, spacing);
        g.firstOutWave = 0;
        int code = IMWrHdr2(out, 1);
        if (code != 0) {
            transfer_failed("write the header of output", out, nullptr, code);
            // Needed here because IPDoIt goes straight to ending() when this function returns
            // false, past its own cleanup of failed runs.
            delete_output();
            return false;
        }
        char file[256] = "";
        if (IWRtFilename(r.first, 0, file) == 1 && strncasecmp(file, "vaultex:", 8) == 0)
            IWVAULTEXOpenImage(file, 0);
    }
    IMAlCon(out, region->slotModes[out] == 2 ? 0 : 1);
    if (IWRtWID(out) > 0) IWAlWinSavedFlag(out, 0);
    IPBuildOutputFilename();
    // Output callbacks are looked up by slot number, and the slot is also their argument.
    if (IPFunction fn = callback(out)) reinterpret_cast<void (*)(int)>(fn)(out);
    IPSetWindowColors(out);
    return true;
}

// A section buffer, zeroed. Buffers of a few megabytes lie in huge pages
// where the system offers them: a 1024 x 1024 section then takes two page
// faults on its first read instead of a thousand. Freed with std::free.
float* section_buffer(size_t count) {
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t bytes = count * sizeof(float);
    // The limit is 4 MiB. A section of 1024 x 1024 floats is exactly that size and takes the huge
    // page path; smaller ones come from calloc.
    if (bytes < 2 * kHugePage) return static_cast<float*>(std::calloc(count, sizeof(float)));
    // Rounds up to whole huge pages: 1024 x 1025 floats are 4198400 bytes and get 6 MiB.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    // A hint whose result can be ignored, as the memory works with ordinary pages too. It comes
    // before memset because memset is the first to touch the pages.
    madvise(p, rounded, MADV_HUGEPAGE);
    std::memset(p, 0, bytes);
    return static_cast<float*>(p);
}

void allocate_buffers() {
    // With noAutoIO set the slot buffers stay untouched, whatever they hold.
    if (region->noAutoIO) return;
    size_t count = size_t(region->nx) * size_t(region->ny);
    // Types 1 and 2 get room for a whole Z stack: 512 x 512 with 20 sections is 5242880 floats per
    // slot.
    if (region->procType != IP_PER_SECTION) count *= size_t(region->zCount);
    for (int s = 1; s < IP_SLOTS; ++s) {
        if (region->slotKinds[s] != IP_SLOT_INPUT_OPEN) continue;
        std::free(region->slotBuffers[s]);
        region->slotBuffers[s] = section_buffer(count);
    }
    // The list ends at the first entry that isn't positive; IPDoIt fills the unused places with
    // -1.
    for (int k = 0; k < IP_SLOTS && region->outputList[k] > 0; ++k) {
        int s = region->outputList[k];
        if (region->inCore) {
            // In core, the output shares the buffer of slot 1 and the result overwrites the input.
            // The inputs must be allocated first, or this would copy a pointer that has just been
            // freed.
            region->slotBuffers[s] = region->slotBuffers[1];
        } else {
            std::free(region->slotBuffers[s]);
            region->slotBuffers[s] = section_buffer(count);
        }
    }
}

void finish_output() {
    char title[160];
    // Positions count from 1 and steps are given as they are: x0 = 0 and x1 = 511 are written as
    // X:(1 512).
    std::snprintf(title, sizeof title, "X:(%d %d) Y:(%d %d) Z:(%d %d %d) T:(%d %d %d)",
                  region->x0 + 1, region->x1 + 1, region->y0 + 1, region->y1 + 1, region->z0 + 1,
                  region->z1 + 1, region->dz, region->t0 + 1, region->t1 + 1, region->dt);
    // Clamps the three header values in place, so it must run before they are written.
    if (!IPCheckModeMMM(region->slotModes[r.out], &g.firstMin, &g.firstMax, &g.firstMean))
        saturation_warning();
    int code = IMWrHdr(r.out, title, 1, g.firstMin, g.firstMax, g.firstMean);
    if (code == 0 && g.headerLabel[0])
        code = IMWrHdr(r.out, g.headerLabel, 1, g.firstMin, g.firstMax, g.firstMean);
    if (code != 0) {
        transfer_failed("write the header of output", r.out, nullptr, code);
        delete_output();
        return;
    }
    // Display comes first, because close_output ends the stream the window is drawn through.
    if (output_is_window()) IWDisplay(r.out);
    close_output();
}

}  // namespace
}  // namespace procdlg

using namespace procdlg;

extern "C" {

// Serves as both Do It and Interrupt. A call during a run asks for confirmation and sets a flag
// that the loops act on after the current section or routine call. Otherwise it checks the
// request, locks the dialog, runs the loops and unlocks through ending().
void IPDoIt(void) {
    if (g.running) {
        if (WMConfirm("Are You Sure?")) {
            g.interrupt = 1;
            call_plain(IP_CB_INTERRUPT);
        }
        return;
    }
    int ok = 1;
    bool any = false;
    for (int w = 0; w < IP_MAX_WAVES; ++w) any = any || region->waveSelected[w];
    if (!any) {
        if (region->batch)
            std::fprintf(stderr, "You must choose at least one wavelength channel\n");
        else
            WMShowWarning("You must choose at least one wavelength channel");
        ok = 0;
    } else if (IPFunction fn = callback(IP_CB_RUN_CHECK)) {
        // The application's check can refuse the run by clearing ok. The region test comes after
        // it and so covers any limits the check has changed.
        reinterpret_cast<void (*)(int*, int)>(fn)(&ok, region->callbackArgs[IP_CB_RUN_CHECK]);
    }
    if (!region_inside()) {
        const char* text =
            "Region specified is outside of input image boundaries.\nSelect "
            "different region parameters to continue.";
        if (region->batch)
            std::fprintf(stderr, "%s\n", text);
        else
            WMShowWarning("%s", text);
        ok = 0;
    }
    if (!ok) {
        if (region->batch) batch_exit(1);
        return;
    }
    r = Run{};
    // A batch run's dialog is never mapped: no window to show the cursor on.
    if (g.dialogMapped) WMInstallWaitCursor(nullptr);
    // Recorded before the groups are disabled, since afterwards each toggle would read as
    // insensitive. ending() restores from this.
    for (int w = 0; w < IP_MAX_WAVES; ++w)
        g.toggleSensitive[w] = region->waveToggles[w] && XtIsSensitive(region->waveToggles[w]);
    WMDisableGroup(kGroupRegion | kGroupSlots);
    g.running = 1;
    g.interrupt = 0;
    if (region->doItButton) {
        if (region->sectionMode == IP_ALL_SECTIONS) {
            WMChangeText(region->doItButton, "Interrupt");
            WMEnableField(region->doItButton);
        } else {
            WMDisableField(region->doItButton);
        }
    }
    if (g.doneButton) WMDisableField(g.doneButton);

    // This callback replaces the built-in run: it gets the list of output slots, but no output is
    // opened, no section counts are computed and no buffers are allocated for it.
    if (callback(IP_CB_WHOLE_RUN)) {
        int n = 0;
        for (int s = 0; s < IP_SLOTS; ++s)
            if (region->slotKinds[s] == IP_SLOT_OUTPUT_NAMED) region->outputList[n++] = s;
        for (; n < IP_SLOTS; ++n) region->outputList[n] = -1;
        call_plain(IP_CB_WHOLE_RUN);
        ending();
        return;
    }
    r.first = first_input_slot();
    int n = 0;
    for (int s = 0; s < IP_SLOTS; ++s)
        if (region->slotKinds[s] == IP_SLOT_OUTPUT_NAMED) region->outputList[n++] = s;
    for (int k = n; k < IP_SLOTS; ++k) region->outputList[k] = -1;
    // Each expected output needs a named slot; otherwise the run ends before any file is opened.
    if (n != g.outputCount) {
        report_error("Unspecified Output Filename ", "Unspecified Output Filename ");
        ending();
        return;
    }
    int wc = 0;
    for (int w = 0; w < IP_MAX_WAVES; ++w)
        if (region->waveSelected[w]) r.waves[wc++] = float(region->waveValues[w]);
    region->waveCount = wc;
    // Counts the steps the loops take: t0 = 2, t1 = 10 and dt = 3 give 8 / 3 + 1 = 3, for the
    // times 2, 5 and 8.
    region->tCount = (region->t1 - region->t0) / region->dt + 1;
    region->zCount = (region->z1 - region->z0) / region->dz + 1;
    region->totalSections = wc * region->tCount * region->panelCount * region->zCount;

    int size[3] = {}, sampling[3] = {}, start[3] = {};
    float origin[3] = {}, spacing[3] = {1, 1, 1};
    int type = 0, bytes = 0;
    IMRtSiz(r.first, size, sampling, start);
    start[0] += region->x0;
    start[1] += region->y0;
    start[2] += region->z0;
    IMRtOrig(r.first, &origin[0], &origin[1], &origin[2]);
    IMRtDel(r.first, spacing);
    // Moves the origin to the region's corner in the input's units: origin 10, x0 = 100 and
    // spacing 0.1 give 20. The spacing must have been read before this.
    origin[0] += float(region->x0) * spacing[0];
    origin[1] += float(region->y0) * spacing[1];
    origin[2] += float(region->z0) * spacing[2];
    IMRtExHdrInfo(r.first, &type, &bytes, &r.extInts, &r.extFloats);
    // At least one element, so that data() gives a usable pointer even without extended header
    // values.
    r.ints.assign(size_t(r.extInts > 0 ? r.extInts : 1), 0);
    r.floats.assign(size_t(r.extFloats > 0 ? r.extFloats : 1), 0);

    if (g.outputCount > 0) {
        // The loops prepare and write this first output alone; the other listed outputs just
        // receive buffers.
        r.out = region->outputList[0];
        if (!prepare_output(start, origin)) {
            ending();
            return;
        }
    }
    if (g.labelsMenu >= 0) UpdateLabelsMenu();
    allocate_buffers();
    call_plain(IP_CB_BUFFERS_READY);
    bool completed = true;
    if (region->procType == IP_PER_SECTION) {
        if (region->sectionMode != IP_ALL_SECTIONS)
            run_current_section();
        else
            run_all_sections();
    } else {
        completed = run_per_wave();
    }
    if (r.failed) {
        if (outputs()) {
            // A failed run keeps what is complete, but never in place of an
            // earlier file.
            if (region->appendMode) {
                // In append mode the file held data before this run, so it isn't cut or deleted by
                // the steps below.
                discard_run_output(r.out);
            } else if (region->procType != IP_PER_SECTION || r.replacing || !cut_output(true)) {
                delete_output();
            } else {
                // The reduced size has to reach the header before the file is closed.
                if (IMWrHdr2(r.out, 1) != 0)
                    delete_output();
                else
                    close_output();
            }
        }
        set_progress(0);
        ending();
        return;
    }
    // An interrupted run of type 0 still comes through here, so its shortened output gets its
    // final header. An interrupted run of types 1 and 2 has no output left to finish.
    if (completed) {
        call_plain(IP_CB_LOOPS_DONE);
        if (outputs() && region->sectionMode != IP_CURRENT_SECTION_OPEN) finish_output();
        set_progress(0);
    }
    ending();
}

// For processing routines that can't go on. In interactive use it returns, so the routine must
// return as well; the loops then see r.failed and write nothing more of that section.
void IPFailRun(const char* text) {
    if (region->batch) {
        std::fprintf(stderr, "%s: %s\n", g.program, text);
        batch_exit(1);
    }
    WMConfirmError("%s", text);
    r.failed = true;
    r.stop = true;
}

// Lets a long routine poll for an interrupt between its own steps. The flag is reported but not
// cleared, so the loop still sees it once the routine returns.
int IPCheckInterrupt(void) {
    WMProcEvent(0);
    if (g.running)
        quit_during_run();
    else
        handle_quit_request();
    return g.interrupt;
}

void IPUpdateStatusBar(int percentage) {
    if (!g.statusBar) return;
    set_progress(percentage);
}

// Maps a second stage onto the upper half of the bar: 0 gives 50, 60 gives 80 and 100 gives 100.
// Larger values are held at 100 by set_progress.
void update_status_comp_cb(int value) {
    int half = value / 2;
    if (half > 100) half = 100;
    IPUpdateStatusBar(50 + half);
}

void IPPostInfo(const char* text) {
    // The text is passed as an argument, not as the format, so percent signs in it are harmless.
    // It is cut after 50 characters, and null clears the line.
    progress_text("%.50s", text ? text : "");
}

// Returns 1 when the values fit the mode and 0 when any had to be clamped in place. In mode 0, a
// minimum of -3 and a maximum of 300 become 0 and 255. Modes 2 and 4 have no limits here, and
// modes not named use the signed 16-bit range.
int IPCheckModeMMM(int mode, float* min, float* max, float* mean) {
    if (mode == 2 || mode == 4) return 1;
    double low = -32768, high = 32767;
    if (mode == 0) {
        low = 0;
        high = 255;
    } else if (mode == 6) {
        low = 0;
        high = 65535;
    }
    int result = 1;
    // Minimum and maximum are checked as a pair, so passing just one of them leaves it unchecked.
    // The mean is tested separately and may be null.
    if (min && max &&
        (double(*min) < low || double(*min) > high || double(*max) < low || double(*max) > high)) {
        *min = float(double(*min) < low ? low : double(*min) > high ? high : double(*min));
        *max = float(double(*max) < low ? low : double(*max) > high ? high : double(*max));
        result = 0;
    }
    if (mean && (double(*mean) < low || double(*mean) > high)) {
        *mean = float(double(*mean) < low ? low : high);
        result = 0;
    }
    return result;
}

int IPCalcTotalNoSecs(void) {
    int waves = 0;
    for (int w = 0; w < IP_MAX_WAVES; ++w) waves += region->waveSelected[w] ? 1 : 0;
    // Can be called before the region has been checked, so a step below 1 counts as 1 to avoid
    // dividing by zero.
    int dz = region->dz > 0 ? region->dz : 1, dt = region->dt > 0 ? region->dt : 1;
    return ((region->z1 - region->z0 + 1) / dz) * ((region->t1 - region->t0 + 1) / dt) *
           region->panelCount * waves;
}

}  // extern "C"
