// Text fragments of the Standard experiment macro and the focus-position
// state the writer shares with them; the system table they ask.

#include "experiment/design_fragments.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "controller_client/acq_modes.h"
#include "core/acquisition_helpers.h"
#include "camera/cell_tracking.h"
#include "core/ccd_record.h"
#include "experiment/standard_design.h"
#include "focus/focus.h"
#include "focus/focus_hold.h"
#include "controller_client/laser_module.h"
#include "stage/stage_keywords.h"

// Writes the text fragments of a macro: filter and shutter selection, autofocus arguments, the Z
// loop, reference images and the focus moves between them. The writers read the design chosen by
// vSetFragmentDesign and ask hardware questions through a table of function pointers that
// vSetDesignSystem can override entry by entry. FOCUS moves are relative, so giZPositionState
// records where the text written so far leaves the focus, and the next fragment works out its
// distance from that. Fragments must therefore be written in the order in which the macro will run
// them.
int giZPositionState = InitialPoint;
// Nonzero makes vWriteMoveToSectioningStart overshoot by the design's backlash and come back in
// several steps instead of writing one move. The code here only reads it.
int giBacklashRemovalApplies = 0;

namespace {

// Null selects the global gsStandardDesign. The pointer is kept without a copy, so the design
// passed in must outlive its use by the writers.
StandardDesign* fragment_design = nullptr;

// ---- default answers of the system table

int default_autofocus_is_software() {
    return iSettingsAutofocusIsSoftware();
}

// The autofocus settings of the active lens.
void default_autofocus_settings(int* filter, float* step, float* range, int* method,
                                float* offset) {
    vGetAutofocusSettings(filter, step, range, method, offset);
}

// With no ccdstruct the count is 0, so no channel passes the range test in iAutofocusChannelFilter
// and the active filter is used instead.
int default_num_ex_filters() {
    return ccdstruct ? ccdstruct->nexfilter : 0;
}
int default_active_ex_filter() {
    return ccdstruct ? ccdstruct->actexfilter : 0;
}
// Gives null for a missing table, a mode out of range or an empty slot, so callers need a single
// test before using the mode.
const AcqMode* acq_mode(int mode) {
    return sAcqMode && mode >= 0 && mode < iGetAcqModeCount() ? sAcqMode[mode] : nullptr;
}

// The mode's own exposure; the current exposure without a channel table.
float default_mode_exposure(int mode) {
    if (const AcqMode* m = acq_mode(mode)) return m->exposure;
    return ccdstruct ? ccdstruct->gfExposure : 0.0f;
}
// The laser mode while a laser channel is selected, else the active filter
// (as the table in use gives it).
int default_current_acq_mode() {
    if (ccdstruct) {
        const int mode = iGetCurrentAcqMode();
        if (mode >= ccdstruct->nexfilter) return mode;
    }
    // Goes through the table rather than calling default_active_ex_filter directly, so an
    // overridden active_ex_filter is honoured here too.
    return psGetDesignSystem()->active_ex_filter();
}
// The result is at least 1: an unknown mode and a stored count of 0 or 1 all give 1.
int default_mode_frames(int mode) {
    const AcqMode* m = acq_mode(mode);
    return m && m->framesToAverage > 1 ? m->framesToAverage : 1;
}
int default_num_ex_shutters() {
    return ccdstruct ? ccdstruct->iNumExShutters : 0;
}
int default_num_em_shutters() {
    return ccdstruct ? ccdstruct->iNumEmShutters : 0;
}
int default_has_lasers() {
    // -1: the laser module could not be read.
    return iPKControlHasLasers() > 0 ? 1 : 0;
}
int default_laser_module_type3() {
    return iPKControlIsModuleType3();
}
int default_active_laser() {
    return iPKControlGetActiveLaser();
}
float default_laser_wavelength(int laser) {
    return fPKControlGetLaserWavelength(laser);
}
int default_steadyline_present() {
    return iIsSLIOPresent();
}
int default_intensity_offset() {
    return ccdstruct ? ccdstruct->giIntensityOffset : 0;
}
int default_cell_tracking_method() {
    return iGetCellTrackingMethod();
}
int default_cell_tracking_channel() {
    return iGetCellTrackingChannel();
}
float default_cell_tracking_min_move() {
    return fGetCellTrackingMinMove();
}

// The entries are matched to the fields of DesignSystem by position. Many share the same
// signature, so two swapped entries would compile without complaint; keep the order in step with
// the struct.
const DesignSystem default_system = {
    default_autofocus_is_software,  default_autofocus_settings,   default_num_ex_filters,
    default_active_ex_filter,       default_mode_exposure,        default_num_ex_shutters,
    default_num_em_shutters,        default_has_lasers,           default_laser_module_type3,
    default_active_laser,           default_laser_wavelength,     default_steadyline_present,
    default_intensity_offset,       default_cell_tracking_method, default_cell_tracking_channel,
    default_cell_tracking_min_move, default_current_acq_mode,     default_mode_frames,
};

// The working copy that the writers call through. Its address stays the same when the entries are
// replaced, so a pointer from psGetDesignSystem sees later overrides.
DesignSystem current_system = default_system;

// Resolved on each call, so a change made by vSetFragmentDesign takes effect with the next
// fragment.
StandardDesign& design() {
    return fragment_design ? *fragment_design : gsStandardDesign;
}

void blank(FILE* file) {
    fputc('\n', file);
}

// -0.0 prints as "-0.000"; moves of nothing are written as 0.000.
float unsigned_zero(float value) {
    // Negative zero compares equal to zero, so the test catches it and the positive literal is
    // returned; other values pass through unchanged.
    return value == 0.0f ? 0.0f : value;
}

// The Z moves depend on this test. Sectioning switched on with a count of 1 is treated as a single
// plane and gets no moves.
bool multi_plane(const StandardDesign& d) {
    return d.iZSectioning && d.iNumSections > 1;
}

// Keeps a count reported by the system table between 0 and DESIGN_MAX_SHUTTERS before it is used
// as the length of a channel's shutter arrays.
int clamp_shutters(int count) {
    if (count < 0) return 0;
    return count > DESIGN_MAX_SHUTTERS ? DESIGN_MAX_SHUTTERS : count;
}

}  // namespace

extern "C" {

void vSetFragmentDesign(StandardDesign* d) {
    fragment_design = d;
}
StandardDesign* psGetFragmentDesign(void) {
    return &design();
}

const DesignSystem* psGetDesignSystem(void) {
    return &current_system;
}

// Starts again from the defaults, so overrides from an earlier call do not linger, and null simply
// restores the defaults. The entries are copied, so the caller's table need not stay alive. Do not
// pass the pointer from psGetDesignSystem: the reset overwrites that table before it is read.
void vSetDesignSystem(const DesignSystem* system) {
    current_system = default_system;
    if (!system) return;
// A null entry keeps its default, so a caller may fill in only the questions it wants to answer. A
// field added to DesignSystem needs its own line below, or its override is ignored.
#define TAKE(field) \
    if (system->field) current_system.field = system->field
    TAKE(autofocus_is_software);
    TAKE(autofocus_settings);
    TAKE(num_ex_filters);
    TAKE(active_ex_filter);
    TAKE(mode_exposure);
    TAKE(num_ex_shutters);
    TAKE(num_em_shutters);
    TAKE(has_lasers);
    TAKE(laser_module_type3);
    TAKE(active_laser);
    TAKE(laser_wavelength);
    TAKE(steadyline_present);
    TAKE(intensity_offset);
    TAKE(cell_tracking_method);
    TAKE(cell_tracking_channel);
    TAKE(cell_tracking_min_move);
    TAKE(current_acq_mode);
    TAKE(mode_frames);
#undef TAKE
}

void vWriteIndent(FILE* file, int level) {
    for (int i = 0; i < level; ++i) fputs("  ", file);
}

// Adds no line end. The format must bring its own newline, or leave it out where more text is to
// follow on the same line.
void vWriteIndentedLine(FILE* file, int level, const char* format, ...) {
    vWriteIndent(file, level);
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
}

int iDesignChannelShutterMask(const DesignChannel* channel) {
    int mask = 0;
    // The converter takes non-const pointers, hence the casts; SHUTTER_FLAGS_TO_MASK selects the
    // direction from the per-shutter flags to the packed mask.
    iShutterMaskConvert(&mask, const_cast<int32_t*>(channel->iExShutter),
                        clamp_shutters(current_system.num_ex_shutters()),
                        const_cast<int32_t*>(channel->iEmShutter),
                        clamp_shutters(current_system.num_em_shutters()), SHUTTER_FLAGS_TO_MASK);
    return mask;
}

// An index outside the channel table writes nothing at all. The window and wave lines appear only
// when window_flag is set and their values are in range.
void vWriteChannelFilterLines(FILE* file, int* level, int channel, int window_flag) {
    if (channel < 0 || channel >= DESIGN_NUM_CHANNELS) return;
    const DesignChannel& c = design().sChannel[channel];
    blank(file);
    vWriteIndentedLine(file, *level, "# Select Ex, Em, Nd Filters\n");
    vWriteIndentedLine(file, *level, "FILTERS %s,%s,%s\n", c.cExName, c.cEmName, c.cNdName);
    if (window_flag) {
        // One unsigned comparison checks both ends: values below 21 wrap round to huge numbers, so
        // only windows 21 to 70 pass.
        if (static_cast<unsigned>(c.iWindow - 21) <= 49u)
            vWriteIndentedLine(file, *level, "USEWIN %d\n", c.iWindow);
        // The same wrap rejects negative values. Stored waves 0 to 2 are written as 1 to 3.
        if (static_cast<unsigned>(c.iWave) <= 2u)
            vWriteIndentedLine(file, *level, "USEWAVE %d\n", c.iWave + 1);
    }
    vWriteIndentedLine(file, *level, "ACTSHUT %d\n", iDesignChannelShutterMask(&c));
}

// Takes the first enabled channel whose mode is an excitation filter. Modes at or above the filter
// count are passed over, and the active filter is the answer when no channel qualifies.
int iAutofocusChannelFilter(void) {
    const StandardDesign& d = design();
    int filters = current_system.num_ex_filters();
    for (const DesignChannel& c : d.sChannel)
        if (c.iEnabled && c.iAcqMode >= 0 && c.iAcqMode < filters) return c.iAcqMode;
    return current_system.active_ex_filter();
}

// Software autofocus gets two fields, the filter and its exposure, for example "2,0.5000".
// Otherwise six fields are written, and the filter comes from the autofocus settings rather than
// from the design's channels. The text ends with a newline, so it must be the last thing on its
// macro line. A null buffer or zero size does nothing.
void vFormatAutofocusArguments(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    if (current_system.autofocus_is_software()) {
        int filter = iAutofocusChannelFilter();
        snprintf(buffer, size, "%d,%.4f\n", filter, current_system.mode_exposure(filter));
        return;
    }
    int filter = 0, method = 0;
    float step = 0.0f, range = 0.0f, offset = 0.0f;
    current_system.autofocus_settings(&filter, &step, &range, &method, &offset);
    snprintf(buffer, size, "%d,%.4f,%.4f,%.4f,%d,%.4f\n", filter,
             current_system.mode_exposure(filter), step, range, method, offset);
}

void vWriteAutofocusArguments(FILE* file) {
    char text[160];
    vFormatAutofocusArguments(text, sizeof text);
    fputs(text, file);
}

// The autofocus form is used only when autofocus is on and neither Steadyline nor a plate scan is.
void vWriteFirstPoint(FILE* file, int* level) {
    const StandardDesign& d = design();
    blank(file);
    if (!d.iAutofocus || d.iSteadyline || d.iPlateScan) {
        vWriteIndentedLine(file, *level, "FIRSTPOINT\n");
    } else {
        // No newline here, because vWriteAutofocusArguments completes the line and ends it.
        vWriteIndentedLine(file, *level, "FIRSTPOINT AF,");
        vWriteAutofocusArguments(file);
    }
    // Later Z moves are measured from this point, so the state is reset whatever came before.
    giZPositionState = InitialPoint;
}

// Both forms take the same threshold and iteration count; the flag selects HoldAndMaintain before
// a time point and Maintain before the next stage point.
void vWriteSteadylineMaintain(FILE* file, int* level, int before_time_point) {
    const StandardDesign& d = design();
    blank(file);
    if (before_time_point) {
        vWriteIndentedLine(file, *level,
                           "# Do Steadyline maintenance just before the next time point\n");
        vWriteIndentedLine(file, *level, "SLFOCUS HoldAndMaintain,%.3f,%d\n",
                           d.fSteadylineThreshold, d.iSteadylineIterations);
    } else {
        vWriteIndentedLine(file, *level, "# Do Steadyline maintenance for the next point\n");
        vWriteIndentedLine(file, *level, "SLFOCUS Maintain,%.3f,%d\n", d.fSteadylineThreshold,
                           d.iSteadylineIterations);
    }
}

// Raises the caller's indent level for the loop body. Pair it with vWriteZLoopEnd, which lowers
// the level again and writes the closing ENDDO.
void vWriteZLoopStart(FILE* file, int* level) {
    blank(file);
    vWriteIndentedLine(file, *level, "# Z sectioning loop.\n");
    vWriteIndentedLine(file, *level, "FIRST_Z\n");
    vWriteIndentedLine(file, *level, "DO %d\n", design().iNumSections);
    ++*level;
}

void vWriteZLoopEnd(FILE* file, int* level) {
    const StandardDesign& d = design();
    // Only the sign of the setting counts, and zero is taken as negative.
    float direction = d.fZScanDirection > 0.0f ? 1.0f : -1.0f;
    blank(file);
    // The step stands inside the loop and so also runs after the last section: 5 sections at 0.5
    // travel 2.5, not 2.0. The moves written from EndOfSectioning allow for that extra spacing.
    vWriteIndentedLine(file, *level, "SECTIONZ %.3f\n", direction * d.fSectionSpacing);
    vWriteIndentedLine(file, *level, "NEXT_Z\n");
    // Lowered before ENDDO so that it lines up with its DO; the test keeps the level from going
    // negative.
    if (*level > 0) --*level;
    vWriteIndentedLine(file, *level, "ENDDO\n");
    giZPositionState = EndOfSectioning;
}

// Works out the relative move from the current focus state to the requested plane, the backlash to
// use and a label for the macro comment. It writes nothing and leaves the state alone, and any
// output pointer may be null.
void vComputeReferenceMove(int position, float* move, float* backlash, const char** label) {
    // Indexed by position, so the order must match the values of DESIGN_Z_MIDDLE, DESIGN_Z_BOTTOM
    // and DESIGN_Z_TOP.
    static const char* const labels[3] = {"mid-stack", "bottom of sample", "top of sample"};
    const StandardDesign& d = design();
    // An unknown position becomes the middle, which also keeps the label index within the array.
    if (position < DESIGN_Z_MIDDLE || position > DESIGN_Z_TOP) position = DESIGN_Z_MIDDLE;
    float m = 0.0f;
    const char* text = labels[position];
    float b = d.fBacklash;
    if (!multi_plane(d)) {
        text = "no Z move";
        b = 0.0f;
    } else {
        const float n = static_cast<float>(d.iNumSections);
        const float dz = d.fSectionSpacing;
        const float t = d.fSampleThickness;
        // Distance from the middle plane to either outer plane. There is one gap fewer than there
        // are sections: 5 sections at 0.5 give 1.0.
        const float half_span = (n - 1.0f) / 2.0f * dz;
        switch (giZPositionState) {
            case EndOfSectioning:
                // The focus stands one spacing past the last section. With 5 sections at 0.5 the
                // middle is 1.5 back and the top plane 0.5 back.
                m = position == DESIGN_Z_MIDDLE   ? (n + 1.0f) / 2.0f * dz
                    : position == DESIGN_Z_BOTTOM ? t
                                                  : dz;
                break;
            case StartOfSectioning:
                m = position == DESIGN_Z_MIDDLE   ? -(t / 2.0f + dz / 2.0f)
                    : position == DESIGN_Z_BOTTOM ? -t
                                                  : 0.0f;
                break;
            case MiddleOfSectioning:
                m = 0.0f;
                // The image is taken where the focus already is, so the label says mid-stack
                // whatever position was asked for.
                text = labels[DESIGN_Z_MIDDLE];
                break;
            default:  // InitialPoint
                switch (d.iZStartPosition) {
                    case DESIGN_Z_BOTTOM:
                        // A bottom start puts the initial point on the first plane, and the others
                        // lie in the negative direction: with 5 sections at 0.5 the middle is at
                        // -1.0 and the top at -2.0.
                        m = position == DESIGN_Z_MIDDLE   ? -half_span
                            : position == DESIGN_Z_BOTTOM ? 0.0f
                                                          : -(n - 1.0f) * dz;
                        break;
                    case DESIGN_Z_TOP:
                        m = position == DESIGN_Z_MIDDLE   ? half_span
                            : position == DESIGN_Z_BOTTOM ? (n - 1.0f) * dz
                                                          : 0.0f;
                        break;
                    default:
                        m = position == DESIGN_Z_MIDDLE   ? 0.0f
                            : position == DESIGN_Z_BOTTOM ? half_span
                                                          : -half_span;
                        break;
                }
                break;
        }
    }
    if (move) *move = unsigned_zero(m);
    if (backlash) *backlash = b;
    if (label) *label = text;
}

// Writes one REF_IMG2 line that covers all enabled reference channels, or nothing when none is
// enabled.
void vWriteReferenceImage(FILE* file, int* level, int return_flag) {
    const StandardDesign& d = design();
    int count = 0;
    // Counted in a separate pass because the number goes ahead of the channel groups on the line
    // and must equal the number of groups written below.
    for (const DesignChannel& c : d.sRefChannel) count += c.iEnabled ? 1 : 0;
    if (count == 0) return;
    float move = 0.0f, backlash = 0.0f;
    const char* label = "";
    vComputeReferenceMove(d.iRefZPosition, &move, &backlash, &label);
    vWriteIndentedLine(file, *level, "# Acquire a reference image (%s)\n", label);
    // The last field is the move back, the exact opposite of the move out, or zero when the caller
    // wants no return. Negating a zero move gives negative zero again, so it is cleaned a second
    // time.
    vWriteIndentedLine(file, *level, "REF_IMG2 %d,%.3f,%.3f,%.3f", count, backlash, move,
                       return_flag ? unsigned_zero(-move) : 0.0f);
    for (const DesignChannel& c : d.sRefChannel) {
        if (!c.iEnabled) continue;
        fprintf(file, ",%.6f,%s,%s,%s,%d,%d", c.fExposure, c.cExName, c.cEmName, c.cNdName,
                iDesignChannelShutterMask(&c), c.iFrequency);
    }
    // Ends the REF_IMG2 line, which has been left open so far; it does not add an empty line.
    blank(file);
}

// Writes the relative move to the first plane and sets the state to StartOfSectioning. A
// single-plane design writes nothing and keeps its state. The result is 0 on every path.
int vWriteMoveToSectioningStart(FILE* file, int* level) {
    const StandardDesign& d = design();
    if (!multi_plane(d)) return 0;
    const float n = static_cast<float>(d.iNumSections);
    const float dz = d.fSectionSpacing;
    const int start = d.iZStartPosition;
    const int state = giZPositionState;
    float u = 0.0f;
    switch (state) {
        case StartOfSectioning:
            blank(file);
            u = start == DESIGN_Z_BOTTOM ? 0.0f : start == DESIGN_Z_TOP ? n * dz : n * dz / 2.0f;
            break;
        case EndOfSectioning:
            // Undoes the whole loop, including the step after the last section: 5 sections at 0.5
            // need 2.5.
            u = n * dz;
            break;
        case MiddleOfSectioning:
            blank(file);
            u = (n - 1.0f) * dz / 2.0f;
            break;
        default:  // InitialPoint
            blank(file);
            if (start == DESIGN_Z_BOTTOM) {
                vWriteIndentedLine(file, *level,
                                   "# Starting Scan From Farthest Z (Bottom of sample)\n");
                u = 0.0f;
            } else if (start == DESIGN_Z_TOP) {
                vWriteIndentedLine(file, *level,
                                   "# Starting Scan From Closest Z (Top of sample)\n");
                // From the top plane the scan start lies the full stack away, one gap fewer than
                // the sections: 5 sections at 0.5 give 2.0. A middle start needs half of that,
                // 1.0.
                u = (n - 1.0f) * dz;
            } else {
                vWriteIndentedLine(file, *level,
                                   "# Starting Scan From Current Focus (Middle of sample)\n");
                u = (n - 1.0f) * dz / 2.0f;
            }
            break;
    }
    const float z0 = d.fZScanStartOffset;
    if (giBacklashRemovalApplies) {
        const float b = d.fBacklash;
        const char* comment =
            state == EndOfSectioning
                ? "# Move to start of sectioning from end of scan. Remove backlash.\n"
            : state == MiddleOfSectioning
                ? "# Move to start of sectioning from middle of sample. Remove backlash.\n"
                : "# Move to start of sectioning from initial point. Remove backlash.\n";
        vWriteIndentedLine(file, *level, "%s", comment);
        // Overshoots the target by the backlash; the moves that follow take the overshoot back, so
        // the start is approached from one side. With u 2.0, no offset and backlash 4.0 the lines
        // read 6.000, -3.800, -0.100 and -0.100, which add up to 2.0.
        vWriteIndentedLine(file, *level, "FOCUS %.3f\n", u + z0 + b);
        // Stops 0.2 short of the full return and leaves that distance to the two closing steps of
        // 0.1. If the backlash is exactly 0.2 the move is zero, hence the sign cleanup.
        vWriteIndentedLine(file, *level, "FOCUS %.3f\n", unsigned_zero(-(b - 0.2f)));
        // Written before the two closing steps, so the last movement is still made by them. The
        // adjustment shifts the final position by its own amount.
        if (d.fZScanAdjustment != 0.0f) {
            blank(file);
            vWriteIndentedLine(file, *level, "# Z Scan Adjustment.\n");
            vWriteIndentedLine(file, *level, "FOCUS %.3f\n", d.fZScanAdjustment);
        }
        vWriteIndentedLine(file, *level, "FOCUS %.3f\n", -0.1f);
        vWriteIndentedLine(file, *level, "FOCUS %.3f\n", -0.1f);
    } else if (state != StartOfSectioning) {
        vWriteIndentedLine(file, *level, "%s",
                           state == EndOfSectioning
                               ? "# Move to start of sectioning from end of scan.\n"
                               : "# Move to start of sectioning from initial point.\n");
        vWriteIndentedLine(file, *level, "FOCUS %.3f\n", unsigned_zero(u + z0));
    }
    giZPositionState = StartOfSectioning;
    return 0;
}

int vWriteReturnToInitialPoint(FILE* file, int* level) {
    const StandardDesign& d = design();
    const int state = giZPositionState;
    const int start = d.iZStartPosition;
    if (state == InitialPoint) return 0;
    // The middle plane is the initial point for a middle start, so there is nothing to move. The
    // state stays MiddleOfSectioning.
    if (state == MiddleOfSectioning && start == DESIGN_Z_MIDDLE) return 0;
    if (!multi_plane(d)) return 0;
    const float n = static_cast<float>(d.iNumSections);
    const float dz = d.fSectionSpacing;
    const float t = d.fSampleThickness;
    float b = 0.0f;
    const char* comment = "";
    switch (state) {
        case EndOfSectioning:
            comment = "# Move to initial point from end of sectioning.\n";
            // The loop ends one spacing past the last section; from the top
            // that is one spacing below the initial point for any count.
            b = start == DESIGN_Z_BOTTOM ? t : start == DESIGN_Z_TOP ? dz : t / 2.0f + dz / 2.0f;
            break;
        case StartOfSectioning:
            comment = "# Move to initial point from start of sectioning.\n";
            // The reverse of the move that led from the initial point to the first plane, so a
            // bottom start needs none.
            b = start == DESIGN_Z_BOTTOM ? 0.0f
                : start == DESIGN_Z_TOP  ? -(n - 1.0f) * dz
                                         : -(n - 1.0f) * dz / 2.0f;
            break;
        default:  // MiddleOfSectioning, start bottom or top
            comment = "# Move to initial point from middle of sectioning.\n";
            b = start == DESIGN_Z_BOTTOM ? -(t / 2.0f + dz / 2.0f) : t / 2.0f + dz / 2.0f;
            break;
    }
    // Moves no larger than DESIGN_MIN_FOCUS_MOVE are left out together with their comment, but the
    // state below is updated all the same.
    if (fabsf(b) > DESIGN_MIN_FOCUS_MOVE) {
        blank(file);
        vWriteIndentedLine(file, *level, "%s", comment);
        vWriteIndentedLine(file, *level, "FOCUS %.3f\n", b);
    }
    giZPositionState = InitialPoint;
    return 0;
}

int vWriteMoveToMiddle(FILE* file, int* level) {
    const StandardDesign& d = design();
    // Already on the middle plane; the state stays InitialPoint.
    if (giZPositionState == InitialPoint && d.iZStartPosition == DESIGN_Z_MIDDLE) return 0;
    if (!multi_plane(d)) return 0;
    const float n = static_cast<float>(d.iNumSections);
    const float dz = d.fSectionSpacing;
    const bool from_end = giZPositionState == EndOfSectioning;
    // From the end of the loop, 5 sections at 0.5 with thickness 2.5 give 1.5; from the first
    // plane the middle is -1.0 away.
    const float move = from_end ? d.fSampleThickness / 2.0f + dz / 2.0f : -(n - 1.0f) * dz / 2.0f;
    if (fabsf(move) > DESIGN_MIN_FOCUS_MOVE) {
        blank(file);
        vWriteIndentedLine(file, *level, "%s",
                           from_end ? "# Move to middle point from end of sectioning.\n"
                                    : "# Move to middle point from start of sectioning.\n");
        vWriteIndentedLine(file, *level, "FOCUS %.3f\n", move);
    }
    giZPositionState = MiddleOfSectioning;
    return 0;
}

// Chooses the focus move between acquisitions. Without autofocus the focus goes to the sectioning
// start, except that Steadyline with a bottom or top start goes back to the initial point. With
// the flag set, the design's own autofocus and Steadyline settings decide.
int vWriteZRepositioning(FILE* file, int* level, int autofocus_flag) {
    const StandardDesign& d = design();
    const bool middle_start = d.iZStartPosition == DESIGN_Z_MIDDLE;
    blank(file);
    if (!autofocus_flag) {
        if (d.iSteadyline && !middle_start) return vWriteReturnToInitialPoint(file, level);
        return vWriteMoveToSectioningStart(file, level);
    }
    if (d.iAutofocus || (d.iSteadyline && middle_start)) {
        // Only a Z loop leaves the focus away from the middle.
        if (multi_plane(d)) {
            const float n = static_cast<float>(d.iNumSections);
            vWriteIndentedLine(file, *level, "# Move to middle of stack to aid AutoFocus\n");
            // The distance is counted from the end of a Z loop, one spacing past the last section,
            // so this belongs after vWriteZLoopEnd. For 5 sections at 0.5 it is 1.5.
            vWriteIndentedLine(file, *level, "FOCUS %.3f\n", (n + 1.0f) / 2.0f * d.fSectionSpacing);
        }
        // The point reached counts as the new initial point, and the next move to the sectioning
        // start is worked out from there.
        giZPositionState = InitialPoint;
        return 0;
    }
    if (!d.iSteadyline) return vWriteMoveToSectioningStart(file, level);
    // Only Steadyline with a bottom or top start and no autofocus gets this far.
    return vWriteReturnToInitialPoint(file, level);
}

}  // extern "C"
