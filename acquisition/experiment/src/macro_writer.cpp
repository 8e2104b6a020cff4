// The experiment macro writer of the Standard design: design checks, the
// file name, and the command part, written through a temporary file that
// replaces the old file only when it is complete.

#include "experiment/macro_writer.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "camera/camera_module.h"
#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "experiment/design_fragments.h"
#include "experiment/design_reader.h"
#include "experiment/experiment_actions.h"
#include "experiment/experiment_dialog.h"
#include "experiment/macro_file.h"
#include "experiment/standard_design.h"
#include "formkit/formkit.h"
#include "imwin/output_file.hpp"
#include "imwin/session.h"
#include "macro/macro_program.h"
#include "runutils/ct_run_utils.h"
#include "stage/point_list.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"

namespace {

// These texts reach the user through append(), one for each scan kind that puts its whole
// acquisition on a single command line.
const char kFastTooLong[] = "Fast Acquire macro too long.\nExperiment generation failed.";
const char kZxiTooLong[] = "Scan ZXI macro too long.\nExperiment generation failed.";
const char kPlateTooLong[] = "Matrix Scan macro too long.\nExperiment generation failed.";

// "Don't show again" flags of the writer's own warnings.
int giAutofocusLaserWarningOff = 0;
int giFastAcquisitionWarningOff = 0;

// The keyword variables are pointers that may be null. A null one yields the fallback, which is 0
// unless the caller gives another; the camera number, for example, falls back to 1.
int record_int(const int32_t* field, int fallback = 0) {
    return field ? *field : fallback;
}

int num_ex_filters() {
    return psGetDesignSystem()->num_ex_filters();
}

int mode_average_count(int mode) {
    return psGetDesignSystem()->mode_frames(mode);
}

// The current acquisition mode: the laser mode while a laser channel is
// selected, else the active excitation filter.
int current_acq_mode() {
    return psGetDesignSystem()->current_acq_mode();
}

// Clamps the count to 0..DESIGN_MAX_SHUTTERS. multiplexed_acquisition() uses the result as the
// bound of loops over arrays of exactly that size, so a larger keyword value must not get through.
int shutter_count(const int32_t* field) {
    const int n = record_int(field);
    return n < 0 ? 0 : (n > DESIGN_MAX_SHUTTERS ? DESIGN_MAX_SHUTTERS : n);
}

// Packs the shutter flags of one design row into the integer that ends its command segment. The
// converter takes non-const pointers, hence the casts.
int channel_mask(const DesignChannel& channel) {
    int mask = 0;
    iShutterMaskConvert(&mask, const_cast<int32_t*>(channel.iExShutter),
                        shutter_count(iNumExShutters), const_cast<int32_t*>(channel.iEmShutter),
                        shutter_count(iNumEmShutters), SHUTTER_FLAGS_TO_MASK);
    return mask;
}

// Mask of the active shutters (the current acquisition mode's states).
int current_mode_mask() {
    // A null state array is paired with a count of 0, so the converter is never given a shutter
    // count for an array that does not exist.
    int mask = 0;
    iShutterMaskConvert(&mask, iExShutterActive,
                        iExShutterActive ? shutter_count(iNumExShutters) : 0, iEmShutterActive,
                        iEmShutterActive ? shutter_count(iNumEmShutters) : 0,
                        SHUTTER_FLAGS_TO_MASK);
    return mask;
}

// Inactive entries are ignored, so an action that is set up but switched off has no influence on
// the macro or the checks.
bool has_action(const StandardDesign& design, int type) {
    for (const ExperimentAction& action : design.sActions) {
        if (action.active && iGetActionType(&action) == type) {
            return true;
        }
    }
    return false;
}

// Searches in array order, so the first of several active actions of the same type wins. The
// pointer leads into the design and stays valid only as long as the design does.
const ExperimentAction* first_action(const StandardDesign& design, int type) {
    for (const ExperimentAction& action : design.sActions) {
        if (action.active && iGetActionType(&action) == type) {
            return &action;
        }
    }
    return nullptr;
}

// Returns the number of points a visit list expands to; a null, empty or unexpandable list counts
// as 0, which check_design() turns into a refusal. The tables are static scratch space that each
// call overwrites, and their contents are not used afterwards.
int valid_visit_points(const char* spec) {
    static int file_table[MACRO_MAX_VISIT_POINTS];
    static int visit_table[MACRO_MAX_VISIT_POINTS];
    int file_count = 0, point_count = 0;
    if (!spec || !*spec ||
        iExpandPointVisitSpec(spec, file_table, visit_table, &file_count, &point_count) != 0) {
        return 0;
    }
    return point_count;
}

// One macro write: the design, the derived values and the open file.
class MacroWrite {
  public:
    // Refers to the caller's design but keeps its own copy of the derived values. The design is
    // not read-only here: build_scan_heads() stores chosen values in it. The file stays the
    // caller's to flush and close.
    MacroWrite(StandardDesign* design, FILE* file, const MacroDerived& derived)
        : d_(*design), v_(derived), f_(file) {}

    // The command part and the design block. False when the file must be
    // abandoned (the reason has been shown).
    bool write(const char* release);

  private:
    // The attribute counts the implicit object as argument 1, so the format is argument 2 and the
    // values start at 3.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void blank() { fputc('\n', f_); }
    // Appends `segment` to a scan command; false (with the message) when it
    // would pass the dispatcher's line limit.
    bool append(std::string& command, const char* segment, const char* too_long);
    bool append_row_segment(int row, bool last);
    void channel_segment(const DesignChannel& c, int readout, char* out, size_t size) const;
    void build_scan_heads();
    void autofocus_line();
    void cell_track_block();
    void panel_line(const char* word);
    void acquire(int mode, float exposure, int frequency, bool frequency_form);
    void focus_hold_move();
    bool acquisition();
    bool multiplexed_acquisition();

    StandardDesign& d_;
    MacroDerived v_;
    FILE* f_;
    // Current nesting level of the macro text. Its address goes to the fragment writers so that
    // their lines indent with the rest; every loop opened in write() raises it and must lower it
    // again under the same condition.
    int depth_ = 0;
    // A write uses at most one of these, chosen by scan_kind. build_scan_heads() sets the head,
    // the channel segments are appended next, and step 17 of write() prints the finished line.
    std::string fast_, zxi_, plate_;
    // Set as soon as the reference image lines are written, because they can come from
    // acquisition() or from later steps; step 18 tests it to avoid writing them twice.
    bool reference_written_ = false;
};

// Writes one complete line: indent, formatted text, newline. Lines that are put together in pieces
// call vWriteIndent() and write to the file directly instead.
void MacroWrite::line(const char* format, ...) {
    vWriteIndent(f_, depth_);
    va_list args;
    va_start(args, format);
    vfprintf(f_, format, args);
    va_end(args);
    fputc('\n', f_);
}

bool MacroWrite::append(std::string& command, const char* segment, const char* too_long) {
    // The length is tested before anything is added, so a refused segment leaves the command
    // unchanged. A command of exactly EXP_SCAN_COMMAND_MAX characters is still accepted.
    if (command.size() + strlen(segment) > EXP_SCAN_COMMAND_MAX) {
        WMConfirmError("%s", too_long);
        return false;
    }
    command += segment;
    return true;
}

void MacroWrite::channel_segment(const DesignChannel& c, int readout, char* out,
                                 size_t size) const {
    // The leading comma lets segments follow the head and one another directly. Mode 2, emission
    // filter 1, ND filter 0, 0.05 exposure, camera 1, readout 3 and mask 5 give
    // ",2,1,0,0.050000,1,3,5".
    snprintf(out, size, ",%d,%d,%d,%.6f,%d,%d,%d", c.iAcqMode, c.iEmFilter, c.iNdFilter,
             c.fExposure, record_int(giCamNum, 1), readout, channel_mask(c));
}

// The segment of one channel row for the scan command of the design.
bool MacroWrite::append_row_segment(int row, bool /*last*/) {
    const DesignChannel& c = d_.sChannel[row];
    char segment[160];
    switch (v_.scan_kind) {
        case MACRO_SCAN_FAST:
            channel_segment(c, d_.iFastReadoutMode, segment, sizeof segment);
            return append(fast_, segment, kFastTooLong);
        case MACRO_SCAN_ZXI:
            // A ZXI row uses readout value 3 instead of the design's fast readout mode, the same
            // value build_scan_heads() writes for a ZXI scan without channels.
            channel_segment(c, 3, segment, sizeof segment);
            return append(zxi_, segment, kZxiTooLong);
        case MACRO_SCAN_PLATE:
            // Plate rows carry neither camera nor readout mode; the readout mode stands once in
            // the MATRIX_SCAN head for all rows.
            snprintf(segment, sizeof segment, ",%d,%d,%d,%.6f,%d", c.iAcqMode, c.iEmFilter,
                     c.iNdFilter, c.fExposure, channel_mask(c));
            return append(plate_, segment, kPlateTooLong);
        default:
            // Conventional imaging has no single scan command to extend, so there is nothing to do
            // and nothing that can fail.
            return true;
    }
}

// Must run before any segment is appended, since it assigns the command string anew. Each head
// ends in a channel count, and exactly that many segments have to follow. With no channel enabled
// the head is completed here, with a count of 1 and a segment built from the active filters,
// exposure and shutters.
void MacroWrite::build_scan_heads() {
    const int pv = d_.iPointVisiting ? 2 : 1;
    const int sections = d_.iZSectioning ? d_.iNumSections : 1;
    // The step is signed: a direction of -1 with a spacing of 0.2 is written as -0.2000.
    const float zstep = d_.fZScanDirection * d_.fSectionSpacing;
    // The command arguments are positional, so the backlash value cannot be left out; -1 is
    // written when there is only one plane or backlash is not applied.
    const float backlash =
        (d_.iZSectioning && d_.iNumSections >= 2 && d_.iApplyBacklash) ? d_.fBacklash : -1.0f;
    const int ex = record_int(actexfilter), em = record_int(actemfilter),
              nd = record_int(actndfilter);
    const float exposure = gfExposure ? *gfExposure : 0.0f;
    const int camera = record_int(giCamNum, 1);
    const int mask = current_mode_mask();
    char text[400];

    // The scan start position decides the scan type: position 0 gives type 1 and position 1 gives
    // type 0, while other positions keep the stored type. The value goes into the design itself,
    // before step 28 writes the design block from it.
    if (v_.scan_kind == MACRO_SCAN_FAST || v_.scan_kind == MACRO_SCAN_ZXI) {
        if (d_.iZStartPosition == 0) {
            d_.iFastScanType = 1;
        } else if (d_.iZStartPosition == 1) {
            d_.iFastScanType = 0;
        }
    }
    switch (v_.scan_kind) {
        case MACRO_SCAN_FAST:
            if (v_.channel_count == 0) {
                // The literal 1 is the channel count, and the seven values after it have the same
                // layout as channel_segment().
                snprintf(text, sizeof text,
                         "SCANZWT %d,%d,%d,%d,%.4f,%d,%.4f,%d,%d,%d,%d,%.6f,%d,%d,%d", pv,
                         d_.iFastShutterMethod, d_.iScanSequence, sections, zstep, d_.iFastScanType,
                         backlash, 1, ex, em, nd, exposure, camera, d_.iFastReadoutMode, mask);
            } else {
                // Five sections of 0.2 without point visiting, with shutter method 1, sequence 1,
                // scan type 1, no backlash and two channels give "SCANZWT
                // 1,1,1,5,0.2000,1,-1.0000,2", to which two row segments are then appended.
                snprintf(text, sizeof text, "SCANZWT %d,%d,%d,%d,%.4f,%d,%.4f,%d", pv,
                         d_.iFastShutterMethod, d_.iScanSequence, sections, zstep, d_.iFastScanType,
                         backlash, v_.channel_count);
            }
            fast_ = text;
            break;
        case MACRO_SCAN_ZXI: {
            // No test for sectioning is needed, because vDeriveMacroValues() selects the ZXI kind
            // only when there are at least two planes.
            const float zxi_backlash = d_.iApplyBacklash ? d_.fBacklash : -1.0f;
            if (v_.channel_count == 0) {
                snprintf(text, sizeof text, "SCANZXI2 %d,%.4f,%d,%.4f,%d,%d,%d,%d,%.6f,%d,%d,%d",
                         pv, d_.fSampleThickness, d_.iFastScanType, zxi_backlash, 1, ex, em, nd,
                         exposure, camera, 3, mask);
            } else {
                snprintf(text, sizeof text, "SCANZXI2 %d,%.4f,%d,%.4f,%d", pv, d_.fSampleThickness,
                         d_.iFastScanType, zxi_backlash, v_.channel_count);
            }
            zxi_ = text;
            break;
        }
        case MACRO_SCAN_PLATE: {
            // A negative autofocus channel means none has been chosen. The first enabled row
            // supplies its acquisition mode; if that is negative, or no row is enabled, the active
            // excitation filter is used. The choice is stored in the design, so a later write
            // keeps it.
            if (d_.iPlateAFChannel < 0) {
                int channel = ex;
                for (const DesignChannel& c : d_.sChannel) {
                    if (c.iEnabled) {
                        channel = c.iAcqMode >= 0 ? c.iAcqMode : ex;
                        break;
                    }
                }
                d_.iPlateAFChannel = channel;
            }
            // The thickness doubles as the ZXI switch of the plate command: -1 is written when no
            // ZXI scan is wanted.
            const float thickness = d_.iZXIScan ? d_.fSampleThickness : -1.0f;
            // The one plate separation is written twice, for two arguments of the command. The
            // autofocus method becomes 0 when plate autofocus is off, whatever method the design
            // holds. The returned length is where the channel part is added.
            int n = snprintf(text, sizeof text,
                             "MATRIX_SCAN %d,%d,%.4f,%.4f,%d,%d,%d,%d,%.6f,%d,%.4f,%.4f,%d,%.4f,"
                             "%.4f,%d,%d,%d",
                             d_.iPlateRows, d_.iPlateCols, d_.fPlateSeparation, d_.fPlateSeparation,
                             d_.iPlatePattern, d_.iPlateDoAutofocus ? d_.iPlateAFMethod : 0,
                             d_.iPlateAFModel, d_.iPlateAFChannel, d_.fPlateAFExposure,
                             d_.iPlateAFBinning, d_.fPlateAFLongRange, d_.fPlateAFShortRange,
                             sections, zstep, thickness, d_.iFastShutterMethod, d_.iScanSequence,
                             d_.iFastReadoutMode);
            if (v_.channel_count == 0) {
                // This is the plate form of the segment for the active settings: count 1, three
                // filters, exposure and shutter mask, matching the plate layout of
                // append_row_segment().
                snprintf(text + n, sizeof text - n, ",%d,%d,%d,%d,%.6f,%d", 1, ex, em, nd, exposure,
                         mask);
            } else {
                snprintf(text + n, sizeof text - n, ",%d", v_.channel_count);
            }
            plate_ = text;
            break;
        }
        default:
            break;
    }
}

void MacroWrite::autofocus_line() {
    line("# Image Contrast-based Autofocus");
    vWriteIndent(f_, depth_);
    fputs("AUTOFOCUS_EXP ", f_);
    // Nothing here ends the line; that is left to the argument writer, as in panel_line() and step
    // 21.
    vWriteAutofocusArguments(f_);
    // Records the focus as being at the initial point, so lines written after the autofocus start
    // from that state and not from an earlier move.
    giZPositionState = InitialPoint;
}

void MacroWrite::cell_track_block() {
    blank();
    line("# Do Cell Tracking");
    line("DO_CELL_TRACK");
}

// "FIRSTPANEL" or "NEXTPANEL" with the focus-hold and autofocus parts.
void MacroWrite::panel_line(const char* word) {
    // Builds one line from up to three parts. With both focus options on, a threshold of 0.05 and
    // 3 iterations, it begins "FIRSTPANEL SLFOCUS Maintain,0.050,3; AUTOFOCUS_EXP " and the
    // autofocus arguments complete it.
    vWriteIndent(f_, depth_);
    fputs(word, f_);
    if (d_.iSteadyline) {
        fprintf(f_, " SLFOCUS Maintain,%.3f,%d", d_.fSteadylineThreshold, d_.iSteadylineIterations);
    }
    if (d_.iPanelAutofocus) {
        // The semicolon separates two commands on the same line, so it is needed only when the
        // Steadyline part came before.
        if (d_.iSteadyline) {
            fputc(';', f_);
        }
        fputs(" AUTOFOCUS_EXP ", f_);
        vWriteAutofocusArguments(f_);
    } else {
        fputc('\n', f_);
    }
}

// The acquisition of one conventional image and its write command.
void MacroWrite::acquire(int mode, float exposure, int frequency, bool frequency_form) {
    const int average = mode_average_count(mode);
    // An exposure below 0.0009 counts as not given and is left out of the command. acquisition()
    // relies on this by passing 0 when no channel is enabled.
    if (exposure < 0.0009f) {
        if (average < 2) {
            line("CCD");
        } else {
            line("AVG %d", average);
        }
    } else if (average < 2) {
        // A frequency of 3 in a time-lapse gives "CCD 0.100000,ONLY IF T=every 3". A frequency of
        // 1 means every time point and needs no condition.
        if (frequency_form && v_.time_lapse && frequency >= 2) {
            line("CCD %.6f,ONLY IF T=every %d", exposure, frequency);
        } else {
            line("CCD %.6f", exposure);
        }
    } else {
        line("AVG %d,%.6f", average, exposure);
    }
    line("%s", v_.write_command);
}

void MacroWrite::focus_hold_move() {
    // Start position 0 needs no move here. For a fast scan only the recorded state is reset and no
    // move is written; the other kinds get both.
    if (d_.iSteadyline && d_.iZStartPosition != 0) {
        giZPositionState = InitialPoint;
        if (v_.scan_kind != MACRO_SCAN_FAST) {
            vWriteMoveToSectioningStart(f_, &depth_);
        }
    }
}

// Finds a filter name in one of the name lists (0 excitation, 1 emission,
// 2 ND); -1 when absent.
int find_filter(const char* name, int list) {
    // Filter names are compared without regard to case and the first match wins. A missing list,
    // or a null entry within one, is skipped and not treated as an error.
    char** names = nullptr;
    int count = 0;
    switch (list) {
        case 0:
            names = exfiltername;
            count = record_int(nexfilter);
            break;
        case 1:
            names = emfiltername;
            count = record_int(nemfilter);
            break;
        default:
            names = ndfiltername;
            count = record_int(nndfilter);
            break;
    }
    for (int i = 0; names && i < count; ++i) {
        if (names[i] && strcasecmp(names[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

// Writes exactly two exposures, which is why vDeriveMacroValues() sets the channel count to 2 for
// multiplexed designs. For the scan kinds each row becomes a segment; for conventional imaging it
// becomes its own filter, shutter and acquisition lines.
bool MacroWrite::multiplexed_acquisition() {
    const int nex = shutter_count(iNumExShutters);
    const int nem = shutter_count(iNumEmShutters);
    for (int k = 0; k < 2; ++k) {
        const DesignMultiplexRow& row = d_.sMultiplex[k];
        int32_t ex_states[DESIGN_MAX_SHUTTERS] = {};
        int32_t em_states[DESIGN_MAX_SHUTTERS] = {};
        for (int s = 0; s < nex; ++s) {
            // Opens every excitation shutter whose system name equals the row's light source. This
            // comparison is exact, including case, unlike the filter lookup below.
            ex_states[s] =
                cExSysNames && cExSysNames[s] && strcmp(cExSysNames[s], row.cSource) == 0;
        }
        // The first emission shutter is opened for both rows whenever the system has any emission
        // shutter.
        if (nem > 0) {
            em_states[0] = 1;
        }
        int mask = 0;
        iShutterMaskConvert(&mask, ex_states, nex, em_states, nem, SHUTTER_FLAGS_TO_MASK);
        const int ex = find_filter(row.cExName, 0);
        const int em = find_filter(row.cEmName, 1);
        // Both exposures share the ND filter of the first row, as does the FILTERS line further
        // down.
        const int nd = find_filter(d_.sMultiplex[0].cNdName, 2);
        char segment[160];
        switch (v_.scan_kind) {
            case MACRO_SCAN_FAST:
            case MACRO_SCAN_ZXI:
                snprintf(segment, sizeof segment, ",%d,%d,%d,%.6f,%d,%d,%d", ex, em, nd,
                         row.fExposure, record_int(giCamNum, 1), d_.iFastReadoutMode, mask);
                if (!append(v_.scan_kind == MACRO_SCAN_FAST ? fast_ : zxi_, segment,
                            v_.scan_kind == MACRO_SCAN_FAST ? kFastTooLong : kZxiTooLong)) {
                    return false;
                }
                break;
            case MACRO_SCAN_PLATE:
                snprintf(segment, sizeof segment, ",%d,%d,%d,%.6f,%d", ex, em, nd, row.fExposure,
                         mask);
                if (!append(plate_, segment, kPlateTooLong)) {
                    return false;
                }
                break;
            default: {
                // Window and wave of imaging rows 1 and 2.
                const DesignChannel& slot = d_.sChannel[k];
                line("FILTERS %s,%s,%s", row.cExName, row.cEmName, d_.sMultiplex[0].cNdName);
                // One unsigned comparison tests both ends of the range: windows 21 to 70 give 0 to
                // 49 and pass, while 20 gives -1, which becomes a huge unsigned value and fails.
                // Outside the range no USEWIN line is written.
                if (static_cast<unsigned>(slot.iWindow - 21) <= 49u) {
                    line("USEWIN %d", slot.iWindow);
                }
                // Accepts stored waves 0 to 2 and writes them as 1 to 3; a negative value turns
                // into a large unsigned number and is skipped.
                if (static_cast<unsigned>(slot.iWave) <= 2u) {
                    line("USEWAVE %d", slot.iWave + 1);
                }
                line("ACTSHUT %d", mask);
                // The frequency form is off, so multiplexed exposures carry no time point
                // condition.
                acquire(ex, row.fExposure, 1, false);
                break;
            }
        }
    }
    return true;
}

// For conventional imaging this writes the acquisition lines themselves. For the scan kinds it
// only extends the command string, which step 17 prints afterwards. False means a command grew too
// long.
bool MacroWrite::acquisition() {
    const bool conventional = v_.scan_kind == MACRO_SCAN_CONVENTIONAL;
    if (d_.iMultiplexed) {
        return multiplexed_acquisition();
    }
    if (v_.channel_count == 0) {
        // For a scan kind the head already holds the active settings. Conventional imaging passes
        // exposure 0, so a plain CCD or AVG line without an exposure is written.
        if (conventional) {
            acquire(psGetDesignSystem()->active_ex_filter(), 0.0f, 1, false);
        }
        return true;
    }
    // The last enabled row must be known beforehand, because the reference image and cell tracking
    // lines belong after the final channel and not after each one.
    int last = -1;
    for (int row = 0; row < DESIGN_NUM_CHANNELS; ++row) {
        if (d_.sChannel[row].iEnabled) {
            last = row;
        }
    }
    for (int row = 0; row < DESIGN_NUM_CHANNELS; ++row) {
        const DesignChannel& c = d_.sChannel[row];
        if (!c.iEnabled) {
            continue;
        }
        const bool is_last = row == last;
        // With exactly one channel, write() has already appended the segment or arranged the
        // filter lines in steps 8 and 10; repeating it here would add a second segment to a
        // command that announces one channel.
        if (v_.channel_count > 1) {
            if (!append_row_segment(row, is_last)) {
                return false;
            }
            if (conventional) {
                vWriteChannelFilterLines(f_, &depth_, row, 1);
                // Sequence 2 runs through all planes of one channel before the next, so each
                // channel opens its own Z loop after its filters are set. In the other order one
                // loop encloses all channels and is opened by step 15.
                if (d_.iScanSequence == 2 && v_.multi_plane) {
                    vWriteZLoopStart(f_, &depth_);
                }
            }
        }
        if (!conventional) {
            continue;
        }
        acquire(c.iAcqMode, c.fExposure, c.iFrequency, true);
        // This also closes the loop of a single-channel design with sequence 2, whose start was
        // written by step 15.
        if (d_.iScanSequence == 2 && v_.multi_plane) {
            vWriteZLoopEnd(f_, &depth_);
            if (is_last) {
                if (d_.iReferenceImage) {
                    vWriteReferenceImage(f_, &depth_, d_.iPointVisiting ? 0 : 1);
                    reference_written_ = true;
                }
                if (v_.cell_tracking) {
                    cell_track_block();
                }
            }
            // The last argument distinguishes the final return, 1, from a return between two
            // channels, 0.
            vWriteZRepositioning(f_, &depth_, is_last ? 1 : 0);
        }
    }
    return true;
}

// Writes the macro strictly from top to bottom, since the commands run in that order. Loops nest
// as time, then points, then panels, then planes, and are closed in reverse. A false return leaves
// an incomplete text that the caller must not commit.
bool MacroWrite::write(const char* release) {
    const bool pv = d_.iPointVisiting != 0;
    const bool plate = d_.iPlateScan != 0;
    // Steadyline can be switched on for the whole experiment or occur only as an action; either
    // way the focus hold must be enabled before it is used.
    const bool sl_any = d_.iSteadyline || has_action(d_, Steadyline);
    const bool conventional = v_.scan_kind == MACRO_SCAN_CONVENTIONAL;
    const bool tl = v_.time_lapse != 0;
    // The position state is a global shared with the fragment writers and still holds the value of
    // the previous write, so it is reset before the first line.
    giZPositionState = InitialPoint;

    // 1. header
    vWriteMacroHeader(f_, release, d_.cExperimentName);

    // 2. panels
    if (d_.iPanels) {
        // The grid for the current image size, binning, lens and magnification.
        iUpdatePanelGridOf(&d_);
        // The name stays "Unknown" when the lens list is absent, the index is out of range or the
        // entry is null; the lens appears only in a macro comment.
        const char* lens = "Unknown";
        if (gcLensNames && giNumLenses && d_.iGridLens >= 0 && d_.iGridLens < *giNumLenses &&
            gcLensNames[d_.iGridLens]) {
            lens = gcLensNames[d_.iGridLens];
        }
        blank();
        line("# Setup panel collection.");
        line("# Designed for: %dx%d images, %dx%d binning, %s lens, %.1fX optivar",
             d_.iGridImageWidth, d_.iGridImageHeight, d_.iGridBinning, d_.iGridBinning, lens,
             d_.fGridMagnification);
        // The same overlap serves both directions. The last value is the number of panels, so a
        // grid of 3 rows and 4 columns gives 12, the count the panel loop of step 13 repeats.
        line("PANEL %.3f,%.3f,%.3f,%.3f,%d,%d,%d", d_.fPanelStartX, d_.fPanelStartY, d_.fPanelEndX,
             d_.fPanelEndY, d_.iPanelOverlap, d_.iPanelOverlap, d_.iGridRows * d_.iGridCols);
    }

    // 3. scan command heads
    build_scan_heads();

    // 4. cell tracking
    if (v_.cell_tracking || has_action(d_, CellTrack)) {
        blank();
        line("# Initialize Cell Tracking");
        line("INIT_CELL_TRACK,%d,%s,%d,%.3f", d_.iCellTrackChannel, d_.cCellTrackMethodName,
             d_.iCellTrackRoiPercent, d_.fCellTrackThreshold);
    }

    // 5. polychroic
    DesignLineSystem system{};
    // Filled once and used twice: for the polychroic line here and for the design block at the
    // very end.
    vGetDesignLineSystem(&d_, &system);
    if (system.polychroic_known && system.polychroic_name) {
        blank();
        line("# Move Polychroic Turret In To Place");
        line("SET_POLYCHROIC %s", system.polychroic_name);
    }

    // 6. focus hold
    if (sl_any && (tl || pv || d_.iPanels) && !plate) {
        blank();
        line("# Enable focus maintenance");
        line("SLFOCUS Enable");
    }
    if (plate && (d_.iPlateAFMethod == 1 || d_.iPlateAFMethod == 3)) {
        if (d_.iPlateDoAutofocus) {
            blank();
            line("# Enable Long-Range Steadyline for plate scanning");
            line("SLFOCUS EnableLUT");
        }
        blank();
        line("# Do a Short-Range Steadyline calibration for this plate");
        line("SLFOCUS Calibrate,0");
    }
    // Covers time-lapse runs without point visiting that image one plane or use a scan command,
    // and Steadyline together with panels. A conventional multi-plane time-lapse gets its
    // calibration in step 7, after the image file is opened.
    if (sl_any &&
        ((tl && !pv &&
          (!v_.multi_plane || v_.scan_kind == MACRO_SCAN_FAST || v_.scan_kind == MACRO_SCAN_ZXI)) ||
         (d_.iSteadyline && d_.iPanels))) {
        blank();
        line("# Initial Short-Range Steadyline maintenance calibration");
        line("SLFOCUS Calibrate");
    }

    // 7. image files and the first focus move
    if (pv || plate) {
        blank();
        line("# Open image files for Point Visiting");
        // The opening command must match the closing one in step 25: OPF2 with CLF2 for points and
        // plates, OPF with CLF otherwise.
        line("OPF2 %s", d_.cVisitList);
    } else {
        blank();
        line("# Open image file");
        line("OPF");
    }
    if (d_.iReferenceImage && v_.reference_count > 0) {
        blank();
        line("# Open image file for Reference Image");
        vWriteIndent(f_, depth_);
        // Assembled in pieces because the number of values varies: two enabled reference rows with
        // frequencies 1 and 5 give "OPF_REF2 2,1,5".
        fprintf(f_, "OPF_REF2 %d", v_.reference_count);
        for (const DesignChannel& c : d_.sRefChannel) {
            if (c.iEnabled) {
                fprintf(f_, ",%d", c.iFrequency);
            }
        }
        fputc('\n', f_);
    }
    giZPositionState = InitialPoint;
    if (!pv && !plate && conventional) {
        if (tl && sl_any && v_.multi_plane) {
            blank();
            line("# Initial Short-Range Steadyline maintenance calibration");
            line("SLFOCUS Calibrate");
        }
        // The move is left out here when a later step takes care of it: inside the time loop with
        // autofocus or Steadyline (step 14), or after the first panel (step 13).
        if ((!tl || (!d_.iSteadyline && !d_.iAutofocus)) && !d_.iPanels) {
            vWriteMoveToSectioningStart(f_, &depth_);
        }
    }

    // 8. exactly one channel
    int only_row = -1;
    // A count of 1 in a design that is not multiplexed proves that one row is enabled, so the
    // search finds it and only_row is a valid index afterwards.
    if (!d_.iMultiplexed && v_.channel_count == 1) {
        for (int row = 0; row < DESIGN_NUM_CHANNELS; ++row) {
            if (d_.sChannel[row].iEnabled) {
                only_row = row;
                break;
            }
        }
        // Completes the scan command, since acquisition() skips the segment of a lone channel.
        if (!append_row_segment(only_row, true)) {
            return false;
        }
        // One channel never changes filters, so setting them once ahead of the loops is enough. In
        // a time-lapse the lines are written in step 10 instead.
        if (conventional && !tl) {
            vWriteChannelFilterLines(f_, &depth_, only_row, 1);
        }
    }

    // 9. ratio imaging
    const ExperimentAction* ratio = first_action(d_, RatioImage);
    if (!plate && ratio) {
        // Ratio imaging needs two channels, a time-lapse, and either a single plane or a ZXI scan.
        // Otherwise the user gets a warning with the reason and the macro is still written,
        // without the ratio setup.
        if (v_.channel_count == 2 && (!d_.iZSectioning || d_.iZXIScan) && d_.iTimeLapse) {
            const auto* options = static_cast<const RatioImageAction*>(ratio->options);
            line("# Set up Ratio Imaging monitoring");
            // An action without options uses numerator channel 1 and no background, which gives
            // "SETUP_RATIO 1,0.00,0.00".
            line("SETUP_RATIO %d,%.2f,%.2f", options ? options->channel1_numerator : 1,
                 options ? options->background1 : 0.0f, options ? options->background2 : 0.0f);
            // With fast time-lapse there is no macro loop in which a time condition could be
            // tested, so the action's condition is handed over in a command of its own.
            if (v_.fast_time_lapse) {
                line("SCANZWT_SETUP_RATIO %s", ratio->time_condition);
            }
        } else if (v_.channel_count != 2) {
            WMShowWarning("%s", "Ratio Imaging is only\nvalid if 2 channels are selected");
        } else if (d_.iZSectioning && !d_.iZXIScan) {
            WMShowWarning("%s", "Ratio Imaging is only\navailable for 2-D experiments");
        } else {
            WMShowWarning("%s", "Ratio Imaging is only\navailable for time-lapse experiments");
        }
    }

    // 10. conventional time-lapse loop
    if (tl && !v_.fast_time_lapse) {
        // Fast time-lapse gets no loop; its time points and interval become part of the scan
        // command in step 17.
        blank();
        line("# Time-lapse loop.");
        line("FIRST_T");
        line("DO %d", d_.iTimePoints);
        ++depth_;
        // Only a single channel is handled here; several channels switch filters within
        // acquisition().
        if (only_row >= 0) {
            vWriteChannelFilterLines(f_, &depth_, only_row, 0);
        }
    }

    // 11. point visiting
    if (pv || plate) {
        // Positions on the first point before the loop. Each pass then images and moves on at its
        // end, so the focus steps below are repeated in step 21 after NEXTPOINT.
        vWriteFirstPoint(f_, &depth_);
        if (pv && d_.iSteadyline && !plate) {
            vWriteSteadylineMaintain(f_, &depth_, 0);
        }
        if (d_.iAutofocus && d_.iSteadyline && !plate) {
            autofocus_line();
        }
        // With panels the move to the sectioning start has to wait until the stage is on the first
        // panel.
        if (conventional && !d_.iPanels) {
            vWriteMoveToSectioningStart(f_, &depth_);
        }
        blank();
        line("# Point visiting loop.");
        line("DO PointList");
        ++depth_;
    }

    // 12. actions before imaging
    if (!iWriteActions(f_, &depth_, BeforeImaging, v_.time_lapse, d_.iPointVisiting)) {
        return false;
    }

    // 13. panels
    if (d_.iPanels) {
        blank();
        line("# Move to the first panel.");
        if (pv) {
            line("# Panel positions will be re-centered around visited point.");
        }
        panel_line("FIRSTPANEL");
        // Fast and ZXI scans are excluded because their planes are taken by the scan command, not
        // by a Z loop in the macro.
        if (d_.iZSectioning && !d_.iFastAcquisition && !d_.iZXIScan) {
            vWriteMoveToSectioningStart(f_, &depth_);
        }
        blank();
        line("# Panel collection.");
        line("DO %d", d_.iGridRows * d_.iGridCols);
        ++depth_;
    }

    // 14. focus before imaging
    if (!tl) {
        focus_hold_move();
    } else if (!d_.iAutofocus && !d_.iSteadyline) {
        // nothing
    } else if (!d_.iAutofocus && d_.iSteadyline && d_.iZStartPosition != 0) {
        focus_hold_move();
    } else if (pv || plate) {
        // With points the autofocus belongs to the point moves of steps 11 and 21, so only the
        // focus-hold move is written here, even when autofocus is on.
        focus_hold_move();
    } else if (d_.iAutofocus) {
        // Autofocus is repeated at every time point. It leaves the focus at the initial point, so
        // conventional imaging has to move to the sectioning start again.
        autofocus_line();
        if (conventional) {
            vWriteMoveToSectioningStart(f_, &depth_);
        }
    }

    // 15. conventional Z loop
    if (v_.conventional_z_loop && (d_.iScanSequence == 1 || v_.channel_count < 2)) {
        // One loop encloses all channels for sequence 1, or when there are fewer than two
        // channels. It is closed in step 18, except for one channel with sequence 2, which
        // acquisition() closes.
        vWriteZLoopStart(f_, &depth_);
    }

    // 16. acquisition
    if (!acquisition()) {
        return false;
    }

    // 17. scan command
    if (v_.scan_kind == MACRO_SCAN_FAST || v_.scan_kind == MACRO_SCAN_ZXI) {
        const bool fast = v_.scan_kind == MACRO_SCAN_FAST;
        std::string& command = fast ? fast_ : zxi_;
        if (v_.fast_time_lapse) {
            // The time values come after all channel segments and count towards the line limit: 50
            // time points at 0.25 seconds add ",50,0.250".
            char segment[64];
            snprintf(segment, sizeof segment, ",%d,%.3f", d_.iTimePoints, v_.interval);
            if (!append(command, segment, fast ? kFastTooLong : kZxiTooLong)) {
                return false;
            }
        }
        blank();
        line(fast ? "# Fast Acquire command." : "# ZXI Scan command.");
        line("%s", command.c_str());
        if (d_.iReferenceImage && v_.reference_count > 0) {
            // The scan command does its own focus moves, so the recorded state is reset before the
            // reference image lines are written.
            giZPositionState = InitialPoint;
            vWriteReferenceImage(f_, &depth_, pv ? 0 : 1);
            reference_written_ = true;
        }
        if (v_.cell_tracking) {
            cell_track_block();
        }
    } else if (v_.scan_kind == MACRO_SCAN_PLATE) {
        blank();
        line("# Matrix Scan command.");
        line("%s", plate_.c_str());
    }

    // 18. after the acquisition
    if (v_.conventional_z_loop && (d_.iScanSequence == 1 || v_.channel_count == 0)) {
        // With sequence 2, acquisition() closes a loop per channel row. When no row is enabled it
        // closes none, so that case belongs here together with sequence 1.
        vWriteZLoopEnd(f_, &depth_);
        if (d_.iReferenceImage && !reference_written_) {
            vWriteReferenceImage(f_, &depth_, pv ? 0 : 1);
            reference_written_ = true;
        }
        if (v_.cell_tracking) {
            cell_track_block();
        }
        // Panels and plain time-lapse runs come back to the same focus range on the next pass, so
        // the focus must be returned. Point loops go on with NEXTPOINT, after which the state is
        // reset anyway.
        if (d_.iPanels || (tl && !pv && !plate)) {
            vWriteZRepositioning(f_, &depth_, 1);
        }
    } else if (v_.scan_kind != MACRO_SCAN_FAST && v_.cell_tracking && !v_.multi_plane &&
               !v_.fast_time_lapse) {
        // Fast and ZXI scans had their tracking lines in step 17 and multi-plane imaging has them
        // after its Z loop, so this is reached only without either.
        cell_track_block();
    } else if (d_.iReferenceImage && !v_.multi_plane && !reference_written_) {
        vWriteReferenceImage(f_, &depth_, 0);
        reference_written_ = true;
    }

    // 19. actions after imaging
    if (!iWriteActions(f_, &depth_, AfterImaging, v_.time_lapse, d_.iPointVisiting)) {
        return false;
    }

    // 20. next panel
    if (d_.iPanels) {
        blank();
        line("# Move to the next panel.");
        panel_line("NEXTPANEL");
        --depth_;
        line("ENDDO");
    }

    // 21. next point
    if (pv || plate) {
        blank();
        line("# Move to next visited point");
        // With Steadyline on, a plain NEXTPOINT is written and the separate autofocus line follows
        // after the focus hold below. Without it the autofocus arguments ride on the NEXTPOINT
        // command itself. Plates take the plain form.
        if (!d_.iAutofocus || plate || d_.iSteadyline) {
            line("NEXTPOINT");
        } else {
            vWriteIndent(f_, depth_);
            fputs("NEXTPOINT AF,", f_);
            vWriteAutofocusArguments(f_);
        }
        // The stage is now on another point, so the state left by the previous point's planes no
        // longer applies.
        giZPositionState = InitialPoint;
        if (d_.iSteadyline && !plate) {
            vWriteSteadylineMaintain(f_, &depth_, 0);
        }
        if (d_.iAutofocus && d_.iSteadyline && !plate) {
            autofocus_line();
        }
        if (conventional && !d_.iPanels) {
            vWriteMoveToSectioningStart(f_, &depth_);
        }
        --depth_;
        line("ENDDO");
    }

    // 22. actions during the time-lapse wait
    if (!iWriteActions(f_, &depth_, DuringTimeLapse, v_.time_lapse, d_.iPointVisiting)) {
        return false;
    }

    // 23. end of the conventional time-lapse loop
    if (tl && !v_.fast_time_lapse) {
        blank();
        line("# Update all open file headers");
        // Stands after the panel and point loops have ended, so the headers are updated once per
        // time point.
        line("WRT_HDRS");
        if (d_.iSteadyline && !pv && !plate) {
            vWriteSteadylineMaintain(f_, &depth_, 1);
        }
        blank();
        line("# Time Lapse wait. Will wait %.3f seconds", v_.interval);
        line("# from the beginning of the current time point");
        line("TLAPSE %.3f", v_.interval);
        line("NEXT_T");
        --depth_;
        line("ENDDO");
    }

    // 24. back to the first point
    if (pv || plate) {
        const int autofocus = d_.iAutofocus;
        // Autofocus is switched off just for this call, so that the final return to the first
        // point does not focus again. The setting must be restored, because step 28 writes the
        // design block from the same design.
        d_.iAutofocus = 0;
        vWriteFirstPoint(f_, &depth_);
        d_.iAutofocus = autofocus;
    }

    // 25. close the files
    blank();
    line("# Close image file(s) ");
    if (d_.iReferenceImage) {
        // check_design() refuses a reference image without enabled reference rows, so a file
        // closed here was also opened in step 7.
        line("CLF_REF2");
    }
    if (pv || plate) {
        line("CLF2");
    } else {
        line("CLF");
        // Only needed without points, since step 24 has already led the other designs back to
        // their first point.
        vWriteReturnToInitialPoint(f_, &depth_);
    }

    // 26. cell tracking
    if (v_.cell_tracking) {
        blank();
        line("# Finalize Cell Tracking");
        line("FINISH_CELL_TRACK");
    }

    // 27. lamps
    if (d_.iLampsOff) {
        blank();
        line("# Turn lamps off");
        line("LAMPS_OFF");
    }

    // 28. end and design block
    line("BEEP");
    blank();
    // Comes last so that the block holds the design as this write leaves it, including the scan
    // type and plate autofocus channel chosen in step 3.
    vWriteStandardDesignBlock(f_, &d_, &system);
    return true;
}

// The design checks before the file name is chosen; false when the design
// is refused (the reason has been shown).
bool check_design(StandardDesign& d, const MacroDerived& v) {
    // The first refusal ends the checks, so the user sees one reason at a time. Some steps only
    // warn or ask, and go on when the user agrees. No file has been touched at this stage.
    const bool sl_any = d.iSteadyline || has_action(d, Steadyline);
    const int nex = num_ex_filters();

    // 1. image-contrast autofocus with laser illumination
    bool any_row = false;
    for (const DesignChannel& c : d.sChannel) {
        any_row = any_row || c.iEnabled;
    }
    // Acquisition modes count the excitation filters first and the lasers after them: with 6
    // filters, modes 0 to 5 are filters and 6 upwards are lasers. Without enabled rows the current
    // mode of the system decides.
    const bool first_laser = any_row ? (d.sChannel[0].iEnabled && d.sChannel[0].iAcqMode >= nex)
                                     : current_acq_mode() >= nex;
    if (iSettingsAutofocusIsSoftware() && first_laser &&
        (d.iAutofocus || has_action(d, Autofocus))) {
        WMShowWarningNA(&giAutofocusLaserWarningOff, "%s",
                        "Autofocus with TIRF illumination is not\nsupported. Most recent "
                        "Epifluorescence or\nTransmitted light channel will be used.");
    }

    // 2. time-lapse with a single time point
    if (d.iTimeLapse && d.iTimePoints < 2) {
        // Tests the design's own switch, because the derived time_lapse flag is already 0 for a
        // single time point. Plates are exempt from the autofocus and Steadyline refusals, and
        // panels from the latter.
        if (d.iCellTracking) {
            WMConfirmError("%s", "Cell Tracking requires multiple\ntime points be defined.");
            return false;
        }
        if (d.iAutofocus && !d.iPlateScan) {
            WMConfirmError("%s", "Autofocus requires multiple\ntime points be defined.");
            return false;
        }
        if (d.iSteadyline && !d.iPlateScan && !d.iPanels) {
            WMConfirmError("%s", "Steadyline requires multiple\ntime points be defined.");
            return false;
        }
    }

    // 3. channel frequencies with fast acquisition
    if (d.iTimeLapse && d.iTimePoints >= 2 && d.iFastAcquisition) {
        // The channel segments of a scan command have no place for a frequency, so a value above 1
        // could not be carried out.
        for (const DesignChannel& c : d.sChannel) {
            if (c.iEnabled && c.iFrequency > 1) {
                WMConfirmError("%s",
                               "Channel time point frequency control\nis not compatible with Fast "
                               "Acquisition.\n\nEither set each channel's Frequency to 1\nor "
                               "disable Fast Acquisition.");
                return false;
            }
        }
    }

    // 4. scan kinds
    if (v.scan_kind != MACRO_SCAN_PLATE) {
        if (v.scan_kind == MACRO_SCAN_ZXI && v.laser_channel) {
            WMShowWarning("%s", "ZXI Scans are not supported with laser illumination");
            return false;
        }
        // build_scan_heads() has a fast scan type only for start positions 0 and 1, so position 2
        // is refused for multi-plane fast scans, and below for ZXI scans.
        if (v.scan_kind == MACRO_SCAN_FAST && v.multi_plane && d.iZStartPosition == 2) {
            WMConfirmError(
                "\"%s\" is not a valid scan start\npoint when Fast Acquisition is "
                "enabled.",
                cStartPositionName(2));
            return false;
        }
        if (v.scan_kind == MACRO_SCAN_ZXI && d.iZStartPosition == 2) {
            WMConfirmError("\"%s\" is not a valid scan start\npoint when ZXI Scan is enabled.",
                           cStartPositionName(2));
            return false;
        }
    }

    // 5. time points
    if (v.time_lapse) {
        if (d.iTimePoints > EXP_MAX_TIME_POINTS) {
            WMConfirmError("The number of time points must\nbe less than %d", EXP_MAX_TIME_POINTS);
            return false;
        }
        if (v.fast_time_lapse && d.iAutofocus) {
            WMConfirmError(
                "Autofocus cannot be used with Fast\nAcquisition Time-lapse < %.1f "
                "seconds.\n\n(Fast Acquisition imaging is optimized for speed\nand "
                "consistency and therefore cannot be interrupted\nto perform "
                "Autofocus.)",
                EXP_FAST_TLAPSE_SECONDS);
            return false;
        }
    }

    // 6. reference image with fast time-lapse
    if (d.iReferenceImage && v.fast_time_lapse) {
        // For ZXI scans vDeriveMacroValues() has already turned fast time-lapse off when a
        // reference image is wanted, so this refusal concerns designs with Fast Acquisition on.
        WMConfirmError(
            "A Reference Image cannot be created when doing\nFast Acquisition or ZXI "
            "imaging (with < %.2f second Time-lapse).",
            EXP_FAST_TLAPSE_SECONDS);
        return false;
    }

    // 7. point visiting needs points
    if (d.iPointVisiting && valid_visit_points(d.cVisitList) < 1) {
        // An empty list and one that cannot be expanded both count as 0 points and end here.
        WMConfirmError("%s",
                       "You must supply a list of valid points\nto do a Point Visiting experiment");
        return false;
    }

    // 8. cell tracking with fast time-lapse
    if (v.cell_tracking && v.fast_time_lapse) {
        WMConfirmError("%s",
                       "You must use the Conventional Time Lapse option\nto perform Cell Tracking "
                       "with Fast Acquisition.\n(See Fast Acquisition Options)");
        return false;
    }

    // 9. several channels with the shutter open for the entire scan
    const bool fast_or_plate = d.iFastAcquisition || (d.iPlateScan && !d.iZXIScan);
    if (v.channel_count > 1 && fast_or_plate && d.iFastShutterMethod == 3) {
        WMConfirmError(
            "Multi-channel %s acquisition is not supported\nwhen shutter behavior is "
            "set to \"Entire Scan\"",
            d.iPlateScan ? "plate scan" : "fast");
        return false;
    }

    // 10. laser and filter channels with the shutter open per Z scan
    if ((d.iFastShutterMethod == 2 || d.iFastShutterMethod == 3) && d.iZSectioning &&
        d.iNumSections > 1 && fast_or_plate && v.laser_channel && v.filter_channel &&
        d.iScanSequence == 1) {
        WMConfirmError("%s",
                       "Combining Laser and Non-Laser Illumination is not\nsupported when Fast "
                       "Acquisition Open Shutter\nbehavior is set to \"Z Scan\" and Scan Sequence "
                       "is\n\"Wavelength then Z\".");
        return false;
    }

    // 11. actions
    if (!iValidateActions()) {
        // Unlike the other refusals, a failed action check also marks the design as modified.
        vSetDesignModified(1);
        return false;
    }

    // 12. reference image without channels
    if (d.iReferenceImage && v.reference_count == 0) {
        WMConfirmError("%s",
                       "A Reference Image has been requested\nbut no channels have been defined.");
        return false;
    }

    // 13. multiplexed imaging with the shutter open for the entire scan
    if (d.iMultiplexed && d.iFastAcquisition && d.iScanSequence == 2 && d.iFastShutterMethod == 3) {
        WMShowWarning("%s",
                      "A combination of Fast Acquisition with \"Z then Wavelength\"\nand shutter "
                      "open for \"Entire Scan\" will not provide \nthe expected Multiplexed "
                      "imaging.");
    }

    // 14. exposures shorter than the shutter
    if (v.scan_kind != MACRO_SCAN_FAST && v.scan_kind != MACRO_SCAN_ZXI) {
        // Fast and ZXI scans are exempt; the minimum concerns a shutter that opens and closes for
        // each exposure.
        const float minimum = fGetShutterMinTime();
        for (const DesignChannel& c : d.sChannel) {
            if (c.iEnabled && c.fExposure < minimum) {
                if (!WMConfirm("You have specified an exposure time\nthat is shorter than the "
                               "minimum time\nrequired to open and close the shutter\nin Normal "
                               "(non Fast-acquire) mode. If\nyou attempt this, you may have "
                               "unexpected\nresults. The minimum time to open and close\nthe "
                               "shutter is %.6f seconds.\n\nAre you sure you want to continue?",
                               minimum)) {
                    return false;
                }
                // One confirmation covers all rows, so the search stops at the first short
                // exposure.
                break;
            }
        }
    }

    // 15. point visiting and the scan start
    if (d.iPointVisiting) {
        // Only a question: a start other than position 0 is allowed if the points were marked to
        // suit it.
        if (v.multi_plane && d.iZStartPosition != 0) {
            const char* name = cStartPositionName(d.iZStartPosition);
            if (!WMConfirm("The scan start point is set to \n\"%s\" and\nyou have selected Point "
                           "Visiting.\nPoints are typically marked at their\nbest focus. Please "
                           "make sure that\n\"%s\" \nis consistent with how the points are "
                           "marked.\n\nAre you sure you want to continue?",
                           name, name)) {
                return false;
            }
        }
        // Applies to Steadyline used as an action as well as for the whole experiment. A nonzero
        // result means that some listed point lacks its calibration.
        if (sl_any && iCheckPointsSLIOCalibrated(d.cVisitList)) {
            WMConfirmError("%s",
                           "Some of the points requested to be\nvisited have not been calibrated "
                           "for\nSteadyline. Use the Point List tool\nto Replace the points of "
                           "interest. This\nwill calibrate the points for focus\nmaintenance.");
            return false;
        }
    }

    // 16. focus hold with fast time-lapse
    if (v.fast_time_lapse && sl_any) {
        WMConfirmError("%s",
                       "Steadyline can not be used when\nFast Time-lapse is enabled. Disable\nFast "
                       "Acquisition or choose:\n\n   \"Use Conventional Time-lapse\"\n\nin Fast "
                       "Acquisition Options.");
        return false;
    }
    return true;
}

// Asks for a file name until one is accepted. False on Cancel.
bool ask_file_name(const char* proposed, char* accepted, size_t size) {
    // A negative id means there is no experiment dialog to attach the prompt to. The shell is set
    // again in each round, before the prompt opens.
    const int dialog = iGetExperimentDialogId();
    for (;;) {
        if (dialog >= 0) {
            Widget shell = WMRtSubMenuShell(dialog);
            if (shell) {
                WMSetMostRecentShell(shell);
            }
        }
        char typed[512] = "";
        if (WMPromptString("Experiment Macro File Name:", typed, proposed) != 1) {
            return false;
        }
        if (typed[0] == '\0') {
            WMConfirmError("%s",
                           "The file name must have at least one character.\nPlease try "
                           "again.");
            continue;
        }
        // The extension is added before the check, so the characters of the complete file name are
        // tested. Code 2 stands for forbidden characters and code 1 for spaces; both lead back to
        // the prompt.
        iAppendMacroExtension(typed, accepted, size);
        const int chars = iCheckFileNameChars(accepted);
        if (chars == 2) {
            WMConfirmError("%s",
                           "The file name can't contain strange characters.\nPlease try again.");
            continue;
        }
        if (chars == 1) {
            WMConfirmError("%s", "The file name must not contain spaces.\nPlease try again.");
            continue;
        }
        return true;
    }
}

}  // namespace

extern "C" {

const char* cGetAcquireReleaseString(void) {
    static std::string text;
    // The text is worked out on the first call and kept for the life of the process, so the
    // returned pointer stays valid. A failed lookup is kept too, as "Unknown".
    if (text.empty()) {
        char version[200] = "", release[200] = "", date[200] = "";
        // Version "4.1" and release "12" have 5 characters together and give "4.1 Release 12".
        // More than 19 characters in total give "Unknown".
        if (CTRpmShowInstalledVersion("Celestor-LV-Acquire", version, release, date) &&
            std::strlen(version) + std::strlen(release) <= 19)
            text = std::string(version) + " Release " + release;
        else
            text = "Unknown";
    }
    return text.c_str();
}

void vDeriveMacroValues(const StandardDesign* design, MacroDerived* derived) {
    if (!design || !derived) {
        return;
    }
    const StandardDesign& d = *design;
    // Everything is built in a zeroed local and copied out at the end, so flags not set below are
    // 0 and a call with a null argument leaves the result untouched.
    MacroDerived v{};
    const int nex = num_ex_filters();
    // Sectioning with a single section counts as one plane, and the macro is then written without
    // a Z loop.
    v.multi_plane = d.iZSectioning && d.iNumSections >= 2;
    // The two exposures of a multiplexed design do not come from the channel rows, so the rows are
    // not counted and both the laser and filter flags stay 0.
    if (d.iMultiplexed) {
        v.channel_count = 2;
    } else {
        for (const DesignChannel& c : d.sChannel) {
            if (!c.iEnabled) {
                continue;
            }
            ++v.channel_count;
            if (c.iAcqMode >= nex) {
                v.laser_channel = 1;
            } else {
                v.filter_channel = 1;
            }
        }
    }
    v.time_lapse = d.iTimeLapse && d.iTimePoints >= 2;
    // The interval is stored as hours, minutes, seconds and milliseconds: 0, 1, 30 and 500 give
    // 90.5 seconds.
    v.interval = static_cast<float>(d.iInterval[0]) * 3600.0f +
                 static_cast<float>(d.iInterval[1]) * 60.0f + static_cast<float>(d.iInterval[2]) +
                 static_cast<float>(d.iInterval[3]) * 0.001f;
    int always_conventional = 0;
    // Either the configuration setting or the design's own option is enough to force the
    // conventional loop.
    IWGetConfigBoolean2("K3D_ALWAYS_CONVENTIONAL_TLAPSE", &always_conventional, 0);
    always_conventional = always_conventional || d.iAlwaysConventionalTLapse;
    // In a fast time-lapse the scan command itself runs through the time points. That works only
    // if nothing else has to happen between them, so points and panels rule it out, as does an
    // interval of EXP_FAST_TLAPSE_SECONDS or longer.
    v.fast_time_lapse = v.time_lapse && (d.iFastAcquisition || (v.multi_plane && d.iZXIScan)) &&
                        !d.iPointVisiting && v.interval < EXP_FAST_TLAPSE_SECONDS && !d.iPanels &&
                        !always_conventional;
    // The reference image needs macro lines at each time point, so a ZXI scan falls back to the
    // conventional loop instead of being refused.
    if (v.multi_plane && d.iZXIScan && d.iReferenceImage) {
        v.fast_time_lapse = 0;
    }
    // The order sets the priority: plate, then ZXI, then fast, then conventional. A ZXI design
    // with a single plane falls through to fast or conventional.
    if (d.iPlateScan) {
        v.scan_kind = MACRO_SCAN_PLATE;
    } else if (d.iZXIScan && v.multi_plane) {
        v.scan_kind = MACRO_SCAN_ZXI;
    } else if (d.iFastAcquisition) {
        v.scan_kind = MACRO_SCAN_FAST;
    } else {
        v.scan_kind = MACRO_SCAN_CONVENTIONAL;
    }
    // Holds only in a real time-lapse, so the tracking lines are never written for a single time
    // point.
    v.cell_tracking = d.iCellTracking && v.time_lapse;
    if (d.iReferenceImage) {
        for (const DesignChannel& c : d.sRefChannel) {
            v.reference_count += c.iEnabled ? 1 : 0;
        }
    }
    v.conventional_z_loop = v.multi_plane && v.scan_kind == MACRO_SCAN_CONVENTIONAL;
    v.backlash = v.multi_plane && d.iApplyBacklash;
    // Gives one of four commands: "WRT", "WRT2" with point visiting, and "WRTF" or "WRT2F" when
    // the time points exceed EXP_WRITE_LAST_TIME_POINTS.
    snprintf(v.write_command, sizeof v.write_command, "WRT%s%s", d.iPointVisiting ? "2" : "",
             d.iTimePoints > EXP_WRITE_LAST_TIME_POINTS ? "F" : "");
    *derived = v;
}

// Returns 1 only when the finished macro is in place. A null design, a refused check, Cancel, a
// declined overwrite and a file error all return 0.
int iWriteExperimentMacroDesign(StandardDesign* design, int ask_name) {
    if (!design) {
        return 0;
    }
    StandardDesign& d = *design;
    // The fragment writers take their design from a shared setting and not from an argument, so it
    // is pointed at this design for the duration of the call.
    StandardDesign* previous = psGetFragmentDesign();
    vSetFragmentDesign(design);
    struct Restore {
        StandardDesign* design;
        // The destructor puts the former design back on every return path, of which there are many
        // below. The standard design is put back as null.
        ~Restore() { vSetFragmentDesign(design); }
    } restore{previous == &gsStandardDesign ? nullptr : previous};

    MacroDerived v{};
    vDeriveMacroValues(&d, &v);
    // Both values are stored before the checks and the writing, so that code reading the global or
    // the design sees the values of this write.
    giBacklashRemovalApplies = v.backlash;
    d.iFastTimeLapse = v.fast_time_lapse;
    // Runs before the name prompt and before any file is opened, so a refused design leaves an
    // existing macro as it was.
    if (!check_design(d, v)) {
        return 0;
    }

    // File name.
    char proposed[DESIGN_NAME_SIZE + 8];
    snprintf(proposed, sizeof proposed, "%s%s", d.cExperimentName, EXP_MACRO_EXTENSION);
    // Room for any typed name and its extension; the path is cut later.
    char file_name[2 * EXP_MACRO_PATH_MAX];
    if (ask_name) {
        if (!ask_file_name(proposed, file_name, sizeof file_name)) {
            return 0;
        }
        // A changed file name renames the experiment as well. This must happen here, since the
        // overwrite question, the macro header and the design block all use the experiment name.
        if (strcmp(file_name, proposed) != 0) {
            vExperimentNameFromFileName(file_name, d.cExperimentName, sizeof d.cExperimentName);
        }
    } else {
        snprintf(file_name, sizeof file_name, "%s", proposed);
    }
    char path[EXP_MACRO_PATH_MAX + 1];
    cFormMacroPath(path, sizeof path, file_name);

    // A path that is not a regular file (a symbolic link) is never replaced.
    if (!imwin::outputPathRefusal(path).empty()) {
        WMConfirmError("Couldn't create macro file %s!", path);
        return 0;
    }
    struct stat existing {};
    // Kept for two later uses: the overwrite question, and the permissions given to the new file.
    const bool exists = stat(path, &existing) == 0;
    // A macro with the default experiment name is overwritten without asking.
    if (exists && !iIsDefaultExperimentName(d.cExperimentName)) {
        if (!WMConfirm("Macro File %s Exists.\nDo you want to Overwrite it?", path)) {
            return 0;
        }
    }

    // The file is written under a temporary name and replaces the old one
    // only when it is complete; the new file keeps the old one's permissions.
    imwin::TemporaryFile temporary;
    int fd = -1;
    FILE* file = temporary.create(path, &fd) ? fdopen(fd, "w") : nullptr;
    if (!file) {
        // If the temporary file was created but no stream could be made from it, the descriptor is
        // still open and has to be closed by hand; otherwise fclose() takes care of it.
        if (fd >= 0) close(fd);
        WMConfirmError("Couldn't create macro file %s!", path);
        return 0;
    }
    vSetStandardDesignPath(path);
    if (iDebugFlag && *iDebugFlag) {
        printf("Saving experiment macro %s\n", path);
    }

    MacroWrite writer(design, file, v);
    const bool written = writer.write(cGetAcquireReleaseString());
    // Buffered output can fail late, for example on a full disk, so flush, error flag and close
    // are all checked before the old file is replaced. They run even when the writer gave up, so
    // the stream is closed in every case.
    const bool flushed = fflush(file) == 0 && !ferror(file);
    const bool closed = fclose(file) == 0;
    if (!written || !flushed || !closed) {
        // When write() itself returned false, the user has already seen the reason and gets no
        // second message.
        if (written) {
            WMConfirmError("Couldn't create macro file %s!", path);
        }
        return 0;
    }
    // An existing mode of 0100644 is masked to 0644 and so carried over; a new file is given 0666.
    // A non-empty result is an error text, and the write then counts as failed.
    if (!temporary.commit(exists ? existing.st_mode & 07777 : 0666).empty()) {
        WMConfirmError("Couldn't create macro file %s!", path);
        return 0;
    }

    if (gcDefaultMacroFile) {
        snprintf(gcDefaultMacroFile, CCD_MACRO_FILE_SIZE, "%s", path);
    }
    vSetExperimentType(kExperimentStandard);
    // Sent only after the file is in place and the default macro name points to it, so a reader of
    // the macro finds the complete new text.
    CCDSendCommand("UPDATEMAC", 1);
    if (d.iFastAcquisition && !d.iZXIScan && !d.iPlateScan) {
        WMShowWarningNA(&giFastAcquisitionWarningOff, "%s",
                        "Warning: In Fast Acquisition Mode, using a combination\nof very short "
                        "exposure times, large image sizes, and a \nlarge number of sections may "
                        "lead to inconsistent image\nintervals. The camera may be able to "
                        "acquire images faster\nthan the system can process them.");
    }
    vSetMainStatusf("Saved Macro %s\n", path);
    // Cleared only at the end of a successful write; every earlier return leaves the design's
    // modified mark standing.
    vSetDesignModified(0);
    return 1;
}

// Writes the shared standard design, which the call may change: a name typed at the prompt becomes
// its experiment name.
int iWriteExperimentMacro(int ask_name) {
    return iWriteExperimentMacroDesign(&gsStandardDesign, ask_name);
}

}  // extern "C"
