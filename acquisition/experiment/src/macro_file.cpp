// Experiment macro files: place and name, line form, header lines and the
// design block of the Standard design.

#include "experiment/macro_file.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "controller_client/filters.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "experiment/design_fragments.h"
#include "experiment/experiment_actions.h"
#include "experiment/standard_design.h"
#include "imwin/session.h"
#include "stage/stage_limits.h"

namespace {

// Builds the paths and names of experiment macro files and writes the text that describes a
// Standard design in them. vWriteStandardDesignBlock goes through the design in a fixed order and
// writes "#KEY" lines, leaving out the details of features that are switched off. What depends on
// the instrument, such as shutters, polychroic and plate support, comes from a DesignLineSystem,
// which the caller passes in or vGetDesignLineSystem fills from the current state. The block ends
// with the action lines of vWriteActionDesignLines, which can also be called alone. Text helpers
// cut to the buffer size, and iAppendMacroExtension alone reports that as an error.
void copy_text(char* buffer, size_t size, const char* text) {
    if (!buffer || size == 0) {
        return;
    }
    snprintf(buffer, size, "%s", text ? text : "");
}

// Values other than 1 and 2 fall back to T_SCAN, so the key is never written without a word.
const char* shutter_each_word(int method) {
    switch (method) {
        case 1:
            return "EXPOSURE";
        case 2:
            return "Z_SCAN";
        default:
            return "T_SCAN";
    }
}

// Mode 0 and any number outside 1 to 4 come out as NORMAL.
const char* readout_word(int mode) {
    switch (mode) {
        case 1:
            return "SLOW";
        case 2:
            return "MEDIUM";
        case 3:
            return "FAST";
        case 4:
            return "SUPER_FAST";
        default:
            return "NORMAL";
    }
}

// Adds the "#KEY " prefix and the newline itself, so formats must contain neither. The attribute
// makes the compiler check the arguments against the format, as it does for printf.
void write_key(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void write_key(FILE* file, const char* format, ...) {
    fputs("#KEY ", file);
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
    fputc('\n', file);
}

// ",name=T" per shutter after the count.
void write_shutter_line(FILE* file, const char* key, int count, const char* const* names,
                        const int* states) {
    // With two shutters A and B, the first open, the key EX_SHUTTERS gives "#KEY EX_SHUTTERS
    // 2,A=T,B=F".
    fprintf(file, "#KEY %s %d", key, count);
    for (int i = 0; i < count; ++i) {
        const char* name = names && names[i] ? names[i] : "";
        // The design stores DESIGN_MAX_SHUTTERS states per channel. If the instrument has more
        // shutters, the extra ones are listed as F instead of being read past the end of the
        // array.
        const int on = i < DESIGN_MAX_SHUTTERS ? states[i] : 0;
        fprintf(file, ",%s=%s", name, cDesignSwitch(on));
    }
    fputc('\n', file);
}

// Writes the CHANNEL line first and its shutter lines right after it. The shutter lines carry no
// channel name or number, so only this order ties them to their channel. The prefix is empty for
// imaging channels and "REF_" for reference ones.
void write_channel_lines(FILE* file, const char* prefix, const DesignChannel& channel,
                         int frequency, const DesignLineSystem& system) {
    write_key(file, "%sCHANNEL %.6f,%s,%s,%s,%d", prefix, channel.fExposure, channel.cExName,
              channel.cEmName, channel.cNdName, frequency);
    char key[32];
    // An instrument without shutters of a kind gets no line for it, rather than a line with a
    // count of 0.
    if (system.num_ex_shutters > 0) {
        snprintf(key, sizeof key, "%sEX_SHUTTERS", prefix);
        write_shutter_line(file, key, system.num_ex_shutters, system.ex_names, channel.iExShutter);
    }
    if (system.num_em_shutters > 0) {
        snprintf(key, sizeof key, "%sEM_SHUTTERS", prefix);
        write_shutter_line(file, key, system.num_em_shutters, system.em_names, channel.iEmShutter);
    }
}

// The table is indexed by the number from iGetActionType, so its order must follow those numbers
// and the upper bound must grow with it. A number outside 0 to 10 gives null, and the caller then
// skips the action.
const char* action_type_word(int type) {
    static const char* const words[] = {"PAUSE",         "LASER",    "AUTOFOCUS",  "WAIT",
                                        "CHANGE_TLAPSE", "LOG_NOTE", "CUSTOM",     "RATIO_IMAGE",
                                        "CELL_TRACK",    "SL_FOCUS", "TRIGGER_TTL"};
    return type >= 0 && type <= 10 ? words[type] : nullptr;
}

// Looks at active slots only; an action that is set up but inactive doesn't count.
bool has_action_type(const StandardDesign& design, int type) {
    for (const ExperimentAction& action : design.sActions) {
        if (action.active && iGetActionType(&action) == type) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

// Tries the LV_MACRO setting, then HOME, then the current directory. An empty value is treated
// like a missing one, so the result is never an empty folder unless the buffer is too small to
// hold it.
char* cGetMacroFolder(char* buffer, size_t size) {
    const char* folder = IWGetConfig("LV_MACRO");
    if (!folder || !*folder) {
        folder = getenv("HOME");
    }
    if (!folder || !*folder) {
        folder = ".";
    }
    copy_text(buffer, size, folder);
    return buffer;
}

// Joins folder and name with a slash. A path that is too long is cut without any sign to the
// caller, first to EXP_MACRO_PATH_MAX and then to the buffer. A null name gives the folder with a
// trailing slash.
char* cFormMacroPath(char* buffer, size_t size, const char* file_name) {
    if (!buffer || size == 0) {
        return buffer;
    }
    char folder[EXP_MACRO_PATH_MAX + 1];
    cGetMacroFolder(folder, sizeof folder);
    std::string path = std::string(folder) + "/" + (file_name ? file_name : "");
    if (path.size() > EXP_MACRO_PATH_MAX) {
        path.resize(EXP_MACRO_PATH_MAX);
    }
    copy_text(buffer, size, path.c_str());
    return buffer;
}

// Returns 0 on success and -1 for a null argument, an empty buffer or a result that doesn't fit.
// In the last case the buffer holds the shortened text, so the return value has to be checked
// before it is used.
int iAppendMacroExtension(const char* name, char* buffer, size_t size) {
    if (!name || !buffer || size == 0) {
        return -1;
    }
    const size_t length = strlen(name);
    const size_t ext = strlen(EXP_MACRO_EXTENSION);
    // The length test comes first so that the comparison doesn't start before the beginning of a
    // short name. Names of four characters or fewer therefore get the extension added without a
    // comparison. The match is case-sensitive.
    const bool has_ext = length > 4 && strcmp(name + length - ext, EXP_MACRO_EXTENSION) == 0;
    const int written = snprintf(buffer, size, "%s%s", name, has_ext ? "" : EXP_MACRO_EXTENSION);
    return written < 0 || static_cast<size_t>(written) >= size ? -1 : 0;
}

// Removes only what follows the last dot, so "scan.v2.x" becomes "scan.v2". A name without a dot
// is kept whole, and a null name gives an empty string.
void vExperimentNameFromFileName(const char* file_name, char* buffer, size_t size) {
    copy_text(buffer, size, file_name);
    if (!buffer || size == 0) {
        return;
    }
    char* dot = strrchr(buffer, '.');
    if (dot) {
        *dot = '\0';
    }
}

// Ignores case, and a null name doesn't count as the default.
int iIsDefaultExperimentName(const char* name) {
    return name && strcasecmp(name, EXP_DEFAULT_EXPERIMENT_NAME) == 0;
}

// Indents by depth and then prints. Unlike write_key it adds no newline, so the format has to
// bring its own.
void vWriteMacroLine(FILE* file, int depth, const char* format, ...) {
    vWriteIndent(file, depth);
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
}

// Any non-zero value counts as on, so callers can pass flags and conditions directly.
const char* cDesignSwitch(int on) {
    return on ? "T" : "F";
}

// Uses the same numbering as cStartPositionName: 0 is the middle, 1 the bottom and anything else
// the top. The two must be changed together, or the text shown and the keyword in the file would
// disagree.
const char* cStartPositionKeyword(int position) {
    switch (position) {
        case 0:
            return "MIDDLE";
        case 1:
            return "BOTTOM";
        default:
            return "TOP";
    }
}

const char* cStartPositionName(int position) {
    switch (position) {
        case 0:
            return "Middle of Sample";
        case 1:
            return "Bottom of Sample (most + Z)";
        default:
            return "Top of Sample (most - Z)";
    }
}

// The lines start with "#" and a blank line separates them from what follows. A missing or empty
// release is written as "Unknown".
void vWriteMacroHeader(FILE* file, const char* release, const char* experiment_name) {
    fprintf(file, "# Created by Lumenvale Experiment Designer (version: %s)\n",
            release && *release ? release : "Unknown");
    fprintf(file, "# Experiment Macro Name: %s\n", experiment_name ? experiment_name : "");
    fputc('\n', file);
}

// Fills the structure with borrowed pointers: shutter names stay in the global tables, and the
// polychroic name may be the design's own. The result should not be used after the design is gone.
// The design may be null; the polychroic then comes from the turret.
void vGetDesignLineSystem(const StandardDesign* design, DesignLineSystem* system) {
    if (!system) {
        return;
    }
    *system = DesignLineSystem{};
    // The globals may be unset. The counts then stay 0 from the reset above, and no shutter lines
    // are written.
    if (iNumExShutters && cExSysNames && *iNumExShutters > 0) {
        system->num_ex_shutters = *iNumExShutters;
        system->ex_names = cExSysNames;
    }
    if (iNumEmShutters && cEmSysNames && *iNumEmShutters > 0) {
        system->num_em_shutters = *iNumEmShutters;
        system->em_names = cEmSysNames;
    }
    // The polychroic: the design's choice, else the turret's current position.
    system->polychroic_known = iMTPositionKnown() && iGetNumMTFilters() > 1 ? 1 : 0;
    system->polychroic_name = nullptr;
    if (system->polychroic_known) {
        // The design's choice needs both an index of 0 or more and a non-empty name. With either
        // one missing, the turret is asked instead.
        if (design && design->iPolychroic >= 0 && design->cPolychroicName[0]) {
            system->polychroic_name = design->cPolychroicName;
        } else {
            const char* name = nullptr;
            // If the query fails the name stays null, and the block then leaves out the POLYCHROIC
            // line although the turret position is known.
            if (iGetMTFilterInfo(iGetCurrentMTFilter(), &name, nullptr, nullptr, nullptr))
                system->polychroic_name = name;
        }
    }
    system->have_mx_setup = cGetMXWSetupPath() ? 1 : 0;
    system->stage_can_hold_plate = iStageCanHoldPlate() ? 1 : 0;
    system->cell_track_method = design ? design->cCellTrackMethodName : nullptr;
}

// Writes nothing if file or design is null. Most features have a DO_ line that is written even
// when off, with the details following only when they apply. Passing system_in makes the output
// independent of the instrument's current state.
void vWriteStandardDesignBlock(FILE* file, const StandardDesign* design,
                               const DesignLineSystem* system_in) {
    if (!file || !design) {
        return;
    }
    DesignLineSystem system{};
    if (system_in) {
        system = *system_in;
    } else {
        vGetDesignLineSystem(design, &system);
    }
    const StandardDesign& d = *design;

    fputs("#\n#\n", file);
    fputs(EXP_DESIGN_KEYS_LINE "\n", file);
    fputs("#\n", file);

    write_key(file, "EXPERIMENT_TYPE STANDARD");
    write_key(file, "SCAN_SEQUENCE %s", d.iScanSequence == 1 ? "WZT" : "ZWT");
    write_key(file, "DO_FAST_ACQUISITION %s", cDesignSwitch(d.iFastAcquisition));
    // Plate scans use these two settings too, so they can appear after "DO_FAST_ACQUISITION F".
    if (d.iFastAcquisition || d.iPlateScan) {
        write_key(file, "FAST_SHUTTER_EACH %s", shutter_each_word(d.iFastShutterMethod));
        write_key(file, "FAST_READOUT_MODE %s", readout_word(d.iFastReadoutMode));
    }
    write_key(file, "LAMPS_OFF_AT_END %s", cDesignSwitch(d.iLampsOff));

    write_key(file, "DO_Z_SECTIONING %s", cDesignSwitch(d.iZSectioning));
    if (d.iZSectioning) {
        write_key(file, "Z_APPLY_BACKLASH %s", cDesignSwitch(d.iApplyBacklash));
        if (d.iApplyBacklash) {
            write_key(file, "Z_BACKLASH %.4f", d.fBacklash);
        }
        write_key(file, "Z_START_POSITION %s", cStartPositionKeyword(d.iZStartPosition));
        write_key(file, "SECT_SPACING %.4f", d.fSectionSpacing);
        write_key(file, "NUM_Z_SECTIONS %d", d.iNumSections);
        write_key(file, "SAMPLE_THICKNESS %.4f", d.fSampleThickness);
    }

    for (const DesignChannel& channel : d.sChannel) {
        if (channel.iEnabled) {
            // The channel frequency matters only over several time points. Without a time lapse 1
            // is written, so a stored frequency of 5 doesn't reach the file. Reference channels
            // further down keep their own value in both cases.
            write_channel_lines(file, "", channel, d.iTimeLapse ? channel.iFrequency : 1, system);
        }
    }
    if (system.polychroic_known && system.polychroic_name) {
        // Cuts the name to 20 characters.
        write_key(file, "POLYCHROIC %.20s", system.polychroic_name);
    }

    write_key(file, "DO_REFERENCE_IMAGE %s", cDesignSwitch(d.iReferenceImage));
    if (d.iReferenceImage) {
        write_key(file, "REF_START_POSITION %s", cStartPositionKeyword(d.iRefZPosition));
        for (const DesignChannel& channel : d.sRefChannel) {
            if (channel.iEnabled) {
                write_channel_lines(file, "REF_", channel, channel.iFrequency, system);
            }
        }
    }

    write_key(file, "DO_CELL_TRACK %s", cDesignSwitch(d.iCellTracking));
    // An active cell tracking action needs the same settings, so they are written for it even when
    // DO_CELL_TRACK is F.
    if (d.iCellTracking || has_action_type(d, CellTrack)) {
        write_key(file, "CELL_TRACK_CHANNEL %d", d.iCellTrackChannel);
        write_key(file, "CELL_TRACK_ROI_PERCENT %d", d.iCellTrackRoiPercent);
        write_key(file, "CELL_TRACK_MOVE_THRESHOLD %.4f", d.fCellTrackThreshold);
        write_key(file, "CELL_TRACK_METHOD_INDEX %d", d.iCellTrackMethod);
    }

    // Autofocus is written as on only if there is a time lapse or a list of points to visit. The
    // design may still have it ticked from before, and the line then says F.
    write_key(file, "DO_AUTOFOCUS %s",
              cDesignSwitch(d.iAutofocus && (d.iTimeLapse || d.iPointVisiting)));
    write_key(file, "DO_STEADYLINE %s",
              cDesignSwitch(d.iSteadyline && (d.iTimeLapse || d.iPointVisiting || d.iPanels)));
    // Tests the design's own flag and not the combined condition above. With iSteadyline set but
    // no time lapse, points or panels, the file gets "DO_STEADYLINE F" and still keeps threshold
    // and iterations.
    if (d.iSteadyline) {
        write_key(file, "STEADYLINE_THRESHOLD %.3f", d.fSteadylineThreshold);
        write_key(file, "STEADYLINE_ITERATIONS %d", d.iSteadylineIterations);
    }
    write_key(file, "DO_ZXI_SCANNING %s", cDesignSwitch(d.iZXIScan));

    write_key(file, "DO_TIME_LAPSE %s", cDesignSwitch(d.iTimeLapse));
    if (d.iTimeLapse) {
        write_key(file, "NUM_TIME_POINTS %d", d.iTimePoints);
        write_key(file, "TIME_LAPSE %d,%d,%d,%d", d.iInterval[0], d.iInterval[1], d.iInterval[2],
                  d.iInterval[3]);
        write_key(file, "TOTAL_TIME %d,%d,%d,%d", d.iTotalTime[0], d.iTotalTime[1], d.iTotalTime[2],
                  d.iTotalTime[3]);
    }

    write_key(file, "DO_POINT_VISITING %s", cDesignSwitch(d.iPointVisiting));
    if (d.iPointVisiting) {
        write_key(file, "POINT_VISIT_LIST %s", d.cVisitList);
    }

    write_key(file, "DO_PANEL_COLLECTION %s", cDesignSwitch(d.iPanels));
    if (d.iPanels) {
        write_key(file, "PANEL_OVERLAP %d", d.iPanelOverlap);
        write_key(file, "PANEL_AUTOFOCUS %s", cDesignSwitch(d.iPanelAutofocus));
        write_key(file, "PANEL_SEPARATION %.4f", d.fPanelSeparation);
        write_key(file, "PANEL_START_X %.4f", d.fPanelStartX);
        write_key(file, "PANEL_START_Y %.4f", d.fPanelStartY);
        write_key(file, "PANEL_END_X %.4f", d.fPanelEndX);
        write_key(file, "PANEL_END_Y %.4f", d.fPanelEndY);
    }

    // Without a setup file the DO_MX_CHANNELS line is missing altogether, which differs from F,
    // where the feature exists but is off.
    if (system.have_mx_setup) {
        write_key(file, "DO_MX_CHANNELS %s", cDesignSwitch(d.iMultiplexed));
        if (d.iMultiplexed) {
            write_key(file, "MX_CHANNEL_SET %d", d.iMultiplexSet);
            for (int i = 0; i < 2; ++i) {
                const DesignMultiplexRow& row = d.sMultiplex[i];
                // Rows are numbered from 1 in the file, so sMultiplex[0] becomes "MX_CHANNEL 1".
                write_key(file, "MX_CHANNEL %d,%.6f,%s,%s,%s,%s", i + 1, row.fExposure, row.cExName,
                          row.cEmName, row.cNdName, row.cSource);
            }
        }
    }

    if (system.stage_can_hold_plate) {
        write_key(file, "DO_PLATE_SCAN %s", cDesignSwitch(d.iPlateScan));
        if (d.iPlateScan) {
            write_key(file, "PLATE_MATRIX_ROWS %d", d.iPlateRows);
            write_key(file, "PLATE_MATRIX_COLS %d", d.iPlateCols);
            write_key(file, "PLATE_MATRIX_SCAN_PATTERN %d", d.iPlatePattern);
            write_key(file, "PLATE_MATRIX_SEPARATION %.3f", d.fPlateSeparation);
            // Written as 1 or 0, unlike the T or F of the other switches.
            write_key(file, "PLATE_MATRIX_DO_AF %d", d.iPlateDoAutofocus ? 1 : 0);
            write_key(file, "PLATE_MATRIX_AF_METHOD %d", d.iPlateAFMethod);
            write_key(file, "PLATE_MATRIX_AF_MODE %d", d.iPlateAFModel);
            write_key(file, "PLATE_MATRIX_AF_CHANNEL %d", d.iPlateAFChannel);
            write_key(file, "PLATE_MATRIX_AF_EXPOSURE %.6f", d.fPlateAFExposure);
            write_key(file, "PLATE_MATRIX_AF_BINNING %d", d.iPlateAFBinning);
            write_key(file, "PLATE_MATRIX_AF_LONG_RANGE %.4f", d.fPlateAFLongRange);
            write_key(file, "PLATE_MATRIX_AF_SHORT_RANGE %.4f", d.fPlateAFShortRange);
        }
    }

    // The actions belong to the block, so they go in before its closing "#" lines.
    vWriteActionDesignLines(file, d.sActions, DESIGN_NUM_ACTIONS);

    fputs("#\n#\n", file);
}

// Writes an ACTION line for each usable slot, followed by a parameter line where the type has one.
// The parameter line has no slot number, so it must come directly after its ACTION line. Inactive
// slots and unknown types are passed over, and the order of the slots is kept.
void vWriteActionDesignLines(FILE* file, const ExperimentAction* actions, int count) {
    if (!file || !actions) {
        return;
    }
    for (int slot = 0; slot < count; ++slot) {
        const ExperimentAction& action = actions[slot];
        if (!action.active) {
            continue;
        }
        const int type = iGetActionType(&action);
        const char* word = action_type_word(type);
        if (!word) {
            continue;
        }
        const void* options = action.options;
        // Checked before anything is printed, so a custom action without text leaves no ACTION
        // line behind.
        if (type == Custom &&
            (!options || static_cast<const CustomAction*>(options)->text[0] == '\0')) {
            continue;
        }

        char timing[32];
        if (action.when == BeforeImaging) {
            snprintf(timing, sizeof timing, "BEFORE");
        } else if (action.when == AfterImaging) {
            snprintf(timing, sizeof timing, "AFTER");
        } else {
            // Everything that is neither before nor after imaging is periodic and carries its
            // period: 2.5 gives "PERIODIC 2.500".
            snprintf(timing, sizeof timing, "PERIODIC %.3f", action.period);
        }
        fprintf(file, "#KEY ACTION %s %s,\"%s\"", word, timing, action.time_condition);
        // The time condition is always written, as "" when empty, while the point condition is
        // added only if there is one. A line thus has either one or two quoted parts.
        if (action.point_condition[0]) {
            char points[ACTION_CONDITION_SIZE + 8];
            snprintf(points, sizeof points, ",\"%s\"", action.point_condition);
            fprintf(file, "%.119s", points);
        }
        fputc('\n', file);
        // An action without options is still listed, just without a parameter line.
        if (!options) {
            continue;
        }

        switch (type) {
            case LaserEvent: {
                const auto* laser = static_cast<const LaserEventAction*>(options);
                write_key(file, "ACTION_LASER_PARAMS %d,%.6f,%d,%d,%d,%d,%d", laser->laser,
                          laser->duration, laser->pattern, laser->event_set,
                          laser->number_of_events, laser->motion, laser->focus_point);
                break;
            }
            case Autofocus: {
                const auto* af = static_cast<const AutofocusAction*>(options);
                // When the parameters are determined automatically there are no fixed numbers to
                // store, so only the ACTION line is written.
                if (!af->auto_determine) {
                    write_key(file, "ACTION_AUTOFOCUS_PARAMS %d,%.2f,%.2f,%d,%.2f", af->filter,
                              af->step, af->range, af->method, af->offset);
                }
                break;
            }
            case Wait:
                write_key(file, "ACTION_WAIT_PARAMS %d",
                          static_cast<const WaitAction*>(options)->seconds);
                break;
            case ChangeTimeLapse:
                write_key(file, "ACTION_CHANGE_TLAPSE_PARAMS %.4f",
                          static_cast<const ChangeTimeLapseAction*>(options)->interval);
                break;
            case LogNote: {
                const auto* note = static_cast<const LogNoteAction*>(options);
                // The first number says where the note comes from. A 0 is followed by the note's
                // own text; any other value means the run's note is used and no text follows.
                if (note->use_run_note) {
                    write_key(file, "ACTION_LOG_NOTE_PARAMS %d", note->use_run_note);
                } else {
                    write_key(file, "ACTION_LOG_NOTE_PARAMS %d,%s", 0, note->note);
                }
                break;
            }
            case Custom: {
                fputs("#KEY ACTION_CUSTOM_PARAMS ", file);
                for (const char* c = static_cast<const CustomAction*>(options)->text; *c; ++c) {
                    // A key has to stay on one line, so each newline in the text becomes a
                    // backslash: two lines "a" and "b" are written as "a\b".
                    fputc(*c == '\n' ? '\\' : *c, file);
                }
                fputc('\n', file);
                break;
            }
            case RatioImage: {
                const auto* ratio = static_cast<const RatioImageAction*>(options);
                write_key(file, "ACTION_RATIO_PARAMS %d,%.2f,%.2f", ratio->channel1_numerator,
                          ratio->background1, ratio->background2);
                break;
            }
            case Steadyline: {
                const auto* sl = static_cast<const SteadylineAction*>(options);
                write_key(file, "ACTION_SL_FOCUS_PARAMS %.2f,%d", sl->threshold, sl->iterations);
                break;
            }
            case TriggerTTL: {
                const auto* ttl = static_cast<const TriggerTTLAction*>(options);
                write_key(file, "ACTION_TTL_PARAMS %d,%d,%d", ttl->channel, ttl->on,
                          ttl->duration_ms);
                break;
            }
            // Types without parameters of their own end here, such as cell tracking, whose
            // settings are in the CELL_TRACK_ lines of the block.
            default:
                break;
        }
    }
}

}  // extern "C"
