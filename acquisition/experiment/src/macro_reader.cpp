// The design reader: fills the Standard design from the "#KEY" lines of an
// experiment macro file, so that a saved experiment opens on the designer.

#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "camera/cell_tracking.h"
#include "core/keywords.h"
#include "core/macro_run_state.h"
#include "experiment/design_reader.h"
#include "experiment/experiment_actions.h"
#include "experiment/experiment_dialog.h"
#include "experiment/macro_file.h"
#include "experiment/macro_writer.h"
#include "experiment/run_control.h"
#include "experiment/standard_designer.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "focus/focus_hold.h"
#include "controller_client/laser_module.h"
#include "stage/point_list.h"
#include "stage/stage_limits.h"

namespace {

// fgets() takes at most 1023 characters at a time. The rest of a longer line comes back as a
// further piece, which run() passes over unless that piece itself starts with "#KEY".
constexpr int kLineSize = 1024;
// One byte short of the buffer, so that the terminator left by the memset() in action_options()
// survives the longest text.
constexpr int kCustomTextMax = ACTION_TEXT_SIZE - 1;

// The design is one global that the whole read writes into directly. Nothing is staged or rolled
// back: a read that ends early leaves the values stored up to that line.
StandardDesign& design() {
    return gsStandardDesign;
}

// Cuts text that is too long and still terminates it; a null text becomes an empty string.
void copy_cut(char* out, size_t size, const char* text) {
    snprintf(out, size, "%s", text ? text : "");
}

// A number the reader cannot hold reads as 0, as a non-number does, with a line
// on standard error: never a wrapped or infinite value.
int read_int(const char* value) {
    // strtol() sets errno on overflow but does not clear it on success, so a stale ERANGE from an
    // earlier call would turn a good number into 0.
    errno = 0;
    const long v = strtol(value, nullptr, 10);
    // Both tests are needed: where long has 64 bits, 3000000000 parses without ERANGE and only the
    // int limits refuse it; where long has 32 bits, ERANGE does.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        fprintf(stderr, "Macro value %s is not a usable number; 0 is used\n", value);
        return 0;
    }
    return int(v);
}

float read_float(const char* value) {
    const double v = strtod(value, nullptr);
    // strtod() accepts "inf" and "nan" and returns infinity on overflow, which isfinite() refuses.
    // A value such as 1e39 is finite as a double but above FLT_MAX, and the cast to float would be
    // undefined.
    if (!isfinite(v) || fabs(v) > FLT_MAX) {
        fprintf(stderr, "Macro value %s is not a usable number; 0 is used\n", value);
        return 0.0f;
    }
    return float(v);
}

// Only the exact text "T" is true. "t", "TRUE" or a "T" followed by a blank all read as false.
bool read_flag(const char* value) {
    return strcmp(value, "T") == 0;
}

// The value split at commas; empty items do not count.
std::vector<std::string> split(const char* value) {
    std::vector<std::string> items;
    std::string item;
    for (const char* c = value;; ++c) {
        // The terminator takes the same branch as a comma, so the last item is stored before the
        // loop ends. Since empty items are dropped, later ones move up: "a,,b" gives two items
        // with "b" at index 1, and "" gives an empty list.
        if (*c == ',' || *c == '\0') {
            if (!item.empty()) items.push_back(item);
            item.clear();
            if (*c == '\0') break;
        } else {
            item += *c;
        }
    }
    return items;
}

// A negative count in the camera record is treated as an empty table, so loops and index sums can
// rely on a count of 0 or more.
int filter_count(const int32_t& n) {
    return n > 0 ? n : 0;
}

// Index of the first filter of the table named `name`, -1 when none is.
int find_filter(char** names, int count, const char* name) {
    // A null table and null entries are skipped. The match is exact and case-sensitive, and with
    // duplicate names the lowest index wins.
    for (int i = 0; names && i < count; i++)
        if (names[i] && strcmp(names[i], name) == 0) return i;
    return -1;
}

// An unknown word returns `current`, so a misspelt position leaves the design's setting as it was.
int start_position(const char* word, int current) {
    if (strcmp(word, "MIDDLE") == 0) return DESIGN_Z_MIDDLE;
    if (strcmp(word, "BOTTOM") == 0) return DESIGN_Z_BOTTOM;
    if (strcmp(word, "TOP") == 0) return DESIGN_Z_TOP;
    return current;
}

// Number and form text are set together so that they cannot disagree; 0.05 is shown as "0.0500".
void set_exposure(DesignChannel& c, float exposure) {
    c.fExposure = exposure;
    snprintf(c.cExposureText, sizeof c.cExposureText, "%6.4f", double(exposure));
}

// One read of one file.
class Reader {
  public:
    explicit Reader(const char* path) : path_(path) {}
    // 1 or 0 as iReadExperimentMacro.
    int run();

  private:
    // kGoOn reads the next line. kStop ends the reading but keeps what was read, and finish()
    // still runs. kFail makes run() return 0 at once, without finish(), so the form is not
    // refreshed and the design path is not set.
    enum class Line { kGoOn, kStop, kFail };

    Line key(const char* key, const char* value, bool has_value);
    Line channel(const char* value, bool reference);
    void shutters(const char* value, bool reference, bool emission);
    Line multiplex_channel(const char* value);
    Line action(const char* value);
    Line action_options(const char* key, const char* value);
    void start_standard();
    int finish();

    // The *_PARAMS lines apply to the ACTION line before them. actions_ also counts ACTION lines
    // beyond the table, so the parameters of an ignored action find null here instead of
    // overwriting the last stored action.
    ExperimentAction* last_action() {
        return actions_ > 0 && actions_ <= DESIGN_NUM_ACTIONS ? &design().sActions[actions_ - 1]
                                                              : nullptr;
    }

    // Only the pointer is kept, so the caller's string must outlive the read.
    const char* path_;
    // Index of the latest CHANNEL line, -1 before the first. It moves on for each such line, even
    // past the table, and tells shutters() which row its line belongs to. ref_slot_ does the same
    // for REF_CHANNEL.
    int slot_ = -1;
    int ref_slot_ = -1;
    int actions_ = 0;
    // Set by the first "#KEY" line of whatever kind; finish() uses it to choose between a Standard
    // and a Custom experiment.
    bool found_ = false;
    // Filled once at the start of run() and used by channel() to resolve laser names. The reader
    // does not free the table.
    int laser_count_ = 0;
    char** laser_names_ = nullptr;
};

// Runs when the EXPERIMENT_TYPE line is met, not when the file is opened, so the design is reset
// at that point of the file and the lines after it fill it.
void Reader::start_standard() {
    StandardDesign& d = design();
    // The name comes from the part after the last slash: "/data/run1.mac" passes "run1.mac" on,
    // and a path without a slash is passed whole.
    const char* base = strrchr(path_, '/');
    vExperimentNameFromFileName(base ? base + 1 : path_, d.cExperimentName,
                                sizeof d.cExperimentName);
    for (ExperimentAction& a : d.sActions) a.active = 0;
    // The action rows are form items, so they can be reset only once the designer form has been
    // built.
    if (iStandardDesignerBuilt()) standard_designer::reset_action_rows();
    vResetStandardDesign();
}

Reader::Line Reader::channel(const char* value, bool reference) {
    StandardDesign& d = design();
    // A reference to the member, so the increment below lasts beyond this call and the following
    // shutter lines see the new index.
    int& index = reference ? ref_slot_ : slot_;
    const char* kind = reference ? "REF_CHANNEL" : "CHANNEL";
    // Incremented before the limit test, so that shutter lines after a surplus channel are dropped
    // by the range check in shutters() and do not change the last row.
    ++index;
    if (index >= DESIGN_NUM_CHANNELS) {
        fprintf(stderr, "Ignoring %s line past the %dth: %s\n", kind, DESIGN_NUM_CHANNELS, value);
        return Line::kGoOn;
    }
    DesignChannel& c = reference ? d.sRefChannel[index] : d.sChannel[index];
    // An ordinary channel line turns multiplexing off. A DO_MX_CHANNELS line therefore has an
    // effect only if no CHANNEL line follows it.
    if (!reference) d.iMultiplexed = 0;
    c.iEnabled = 1;

    const std::vector<std::string> items = split(value);
    // Four items are required: exposure, excitation, emission and neutral density names. A shorter
    // line ends the reading, but the rows before it are kept and finish() still shows them.
    if (items.size() < 4) {
        WMConfirmError("Bad %s keyword line in macro file.\nExperiment macro may be invalid", kind);
        return Line::kStop;
    }
    set_exposure(c, read_float(items[0].c_str()));
    // The fifth item is optional. With "0.05,A,B,C,5" the frequency is 5; with four items it is 1,
    // and a zero, negative or unreadable figure is raised to 1.
    c.iFrequency = items.size() > 4 ? read_int(items[4].c_str()) : 1;
    if (c.iFrequency < 1) c.iFrequency = 1;
    const char* prefix = reference ? "Reference Image " : "";
    // Without a camera record there are no filter tables to search, so exposure and frequency are
    // kept and the names are left unresolved.
    if (!ccdstruct) return Line::kGoOn;

    const int nex = filter_count(ccdstruct->nexfilter);
    const char* ex = items[1].c_str();
    const int filter = find_filter(ccdstruct->exfiltername, nex, ex);
    if (filter >= 0) {
        c.iAcqMode = filter;
        copy_cut(c.cExName, sizeof c.cExName, ccdstruct->exfiltername[filter]);
        // A missing wavelength table gives 0, which lies outside the 1 to 459 range tested below,
        // so no warning is raised for an unknown wavelength.
        const int wavelength = ccdstruct->exwavelength ? ccdstruct->exwavelength[filter] : 0;
        if (!reference && wavelength >= 1 && wavelength <= 459 && iGetCVFilterInUse())
            WMShowWarning(
                "Warning: %s excitation may be incompatible\nwith the Beam Conditioner. You will "
                "get\nsignificantly reduced response below 460 nm\nwith the Beam Conditioner "
                "On.\n\n(Check Settings->Illumination)",
                ccdstruct->exfiltername[filter]);
    } else {
        // Lasers are searched only after the filter table has failed, so a filter wins over a
        // laser of the same name.
        const int laser = iLaserChannelsEnabled() && laser_count_ > 0
                              ? find_filter(laser_names_, laser_count_, ex)
                              : -1;
        if (laser >= 0) {
            // Lasers are numbered straight after the excitation filters in one shared index: with
            // 6 filters, laser 2 is stored as mode 8.
            c.iAcqMode = nex + laser;
            copy_cut(c.cExName, sizeof c.cExName, laser_names_[laser]);
            if (!reference) iPKControlCheckLaserUsable(laser, 0);
        } else {
            // The row stays enabled and keeps the mode and name it already had; the warning does
            // not stop the read.
            WMShowWarning("%sEX Filter %s not found.\nExperiment macro may be invalid", prefix, ex);
        }
    }
    const int em =
        find_filter(ccdstruct->emfiltername, filter_count(ccdstruct->nemfilter), items[2].c_str());
    if (em >= 0) {
        c.iEmFilter = em;
        copy_cut(c.cEmName, sizeof c.cEmName, ccdstruct->emfiltername[em]);
    } else {
        WMShowWarning("%sEM Filter %s not found.\nExperiment macro may be invalid", prefix,
                      items[2].c_str());
    }
    const int nd =
        find_filter(ccdstruct->ndfiltername, filter_count(ccdstruct->nndfilter), items[3].c_str());
    if (nd >= 0) {
        c.iNdFilter = nd;
        copy_cut(c.cNdName, sizeof c.cNdName, ccdstruct->ndfiltername[nd]);
    } else {
        WMShowWarning("%sND Filter %s not found.\nExperiment macro may be invalid", prefix,
                      items[3].c_str());
    }
    return Line::kGoOn;
}

void Reader::shutters(const char* value, bool reference, bool emission) {
    const int index = reference ? ref_slot_ : slot_;
    // Drops a shutter line that comes before the first channel line, when the index is still -1,
    // or after a channel line beyond the table.
    if (index < 0 || index >= DESIGN_NUM_CHANNELS || !ccdstruct) return;
    DesignChannel& c = reference ? design().sRefChannel[index] : design().sChannel[index];
    int count = filter_count(emission ? ccdstruct->iNumEmShutters : ccdstruct->iNumExShutters);
    char** names = emission ? ccdstruct->cEmSysNames : ccdstruct->cExSysNames;
    // The state arrays of a channel are bounded by DESIGN_MAX_SHUTTERS, whatever number the camera
    // record reports.
    if (count > DESIGN_MAX_SHUTTERS) count = DESIGN_MAX_SHUTTERS;
    int* states = emission ? c.iEmShutter : c.iExShutter;
    char* shown = emission ? c.cEmShutterName : c.cExShutterName;

    // Text before the first comma is skipped and the rest is read as name=state pairs. From
    // "0,A=T,B=F" the first pass yields "A" and "T", the second "B" and "F", and the missing comma
    // after "F" makes p null and ends the loop.
    const char* p = strchr(value, ',');
    while (p) {
        const char* name = p + 1;
        const char* equals = strchr(name, '=');
        if (!equals) break;
        const char* state = equals + 1;
        const char* comma = strchr(state, ',');
        const std::string pair_name(name, size_t(equals - name));
        const std::string pair_state =
            comma ? std::string(state, size_t(comma - state)) : std::string(state);
        // A last pair with nothing after its equals sign is dropped, and that shutter keeps its
        // state.
        if (!comma && pair_state.empty()) break;
        // Moved on before the `continue` below, which would otherwise repeat the same pair for
        // ever.
        p = comma;
        if (count == 0 || !names) continue;
        const bool on = pair_state == "T";
        for (int i = 0; i < count; i++) {
            // The search goes on after a match, so shutters that share a name all get the same
            // state.
            if (!names[i] || pair_name != names[i]) continue;
            states[i] = on ? 1 : 0;
            // The row has room for one name only, so the last shutter switched on is the one
            // shown, cut to 9 characters for a reference channel and 10 otherwise. Switching a
            // shutter off does not clear the text.
            if (on) snprintf(shown, DESIGN_SHUTTER_NAME_SIZE, "%.*s", reference ? 9 : 10, names[i]);
        }
    }
}

Reader::Line Reader::multiplex_channel(const char* value) {
    printf("%s\n", value);
    const std::vector<std::string> items = split(value);
    if (items.size() < 6) {
        // The number reported is the first missing item, counted from 1: a line with three items
        // names token 4.
        WMConfirmError(
            "Bad MX_CHANNEL keyword line in macro file (token %d).\nExperiment macro may be "
            "invalid",
            int(items.size()) + 1);
        return Line::kStop;
    }
    // There are two rows. Item 1 selects the first, and any other number, including unreadable
    // text that reads as 0, selects the second. The names are stored as text without a search in
    // the filter tables.
    DesignMultiplexRow& row = design().sMultiplex[read_int(items[0].c_str()) == 1 ? 0 : 1];
    row.fExposure = read_float(items[1].c_str());
    snprintf(row.cExposureText, sizeof row.cExposureText, "%6.4f", double(row.fExposure));
    copy_cut(row.cExName, sizeof row.cExName, items[2].c_str());
    copy_cut(row.cEmName, sizeof row.cEmName, items[3].c_str());
    copy_cut(row.cNdName, sizeof row.cNdName, items[4].c_str());
    copy_cut(row.cSource, sizeof row.cSource, items[5].c_str());
    return Line::kGoOn;
}

int action_type_of(const std::string& kind) {
    static const struct {
        const char* word;
        int type;
    } kinds[] = {{"LASER", LaserEvent},
                 {"PAUSE", Pause},
                 {"SL_FOCUS", Steadyline},
                 {"AUTOFOCUS", Autofocus},
                 {"WAIT", Wait},
                 {"CHANGE_TLAPSE", ChangeTimeLapse},
                 {"LOG_NOTE", LogNote},
                 {"RATIO_IMAGE", RatioImage},
                 {"CELL_TRACK", CellTrack},
                 {"TRIGGER_TTL", TriggerTTL},
                 {"CUSTOM", Custom}};
    for (const auto& k : kinds)
        if (kind == k.word) return k.type;
    // No such word. action() then leaves the row's type choice alone.
    return -1;
}

Reader::Line Reader::action(const char* value) {
    const char* blank = strchr(value, ' ');
    const char* comma = blank ? strchr(blank + 1, ',') : nullptr;
    // The line must read KIND WHEN,CONDITION with none of the three empty. Anything else fails the
    // whole read, unlike a short channel line, which only stops it.
    if (!blank || blank == value || !comma || comma == blank + 1 || comma[1] == '\0') {
        fprintf(stderr, "Misformed ACTION key in macro\n");
        return Line::kFail;
    }
    if (actions_ >= DESIGN_NUM_ACTIONS) {
        fprintf(stderr, "Ignoring ACTION line past the %dth: %s\n", DESIGN_NUM_ACTIONS, value);
        // Counted although nothing is stored, so that last_action() returns null for the parameter
        // lines that belong to this action.
        ++actions_;
        return Line::kGoOn;
    }
    const std::string kind(value, size_t(blank - value));
    const std::string when(blank + 1, size_t(comma - blank - 1));
    std::string condition(comma + 1);
    // Takes off the outer quotes and then splits at the inner pair. The text "all","1-3" becomes
    // all","1-3 and gives the time condition all and the points 1-3. With "all","" the trailing
    // quotes all go, no second inner quote is left, and the points are empty.
    if (!condition.empty() && condition[0] == '"') condition.erase(0, 1);
    while (!condition.empty() && (condition.back() == '"' || condition.back() == '\n'))
        condition.pop_back();
    std::string points;
    const size_t quote = condition.find('"');
    if (quote != std::string::npos) {
        const size_t next = condition.find('"', quote + 1);
        if (next != std::string::npos) points = condition.substr(next + 1);
        condition.resize(quote);
    }

    ExperimentAction& a = design().sActions[actions_];
    copy_cut(a.time_condition, sizeof a.time_condition, condition.c_str());
    copy_cut(a.point_condition, sizeof a.point_condition, points.c_str());
    // Marked inactive ahead of the vToggleActionRow() call below, so that the toggle starts from
    // the same state whatever the row held before.
    a.active = 0;
    if (when == "BEFORE") {
        a.when = BeforeImaging;
    } else if (when == "AFTER") {
        a.when = AfterImaging;
    } else {
        // Every word other than BEFORE and AFTER lands here. The period is the number after the
        // first gap: "DURING 5" gives 5, while "DURING" alone leaves the period unchanged.
        a.when = DuringTimeLapse;
        const size_t gap = when.find_first_of(" ,");
        if (gap != std::string::npos) {
            const size_t start = when.find_first_not_of(" ,", gap);
            if (start != std::string::npos) a.period = read_float(when.c_str() + start);
        }
    }
    const int type = action_type_of(kind);
    if (type >= 0) {
        // The row stores a position in the type list, not the type itself; a type without a
        // position falls back to the first entry.
        const int choice = iActionChoiceForType(type);
        a.type_choice = choice >= 0 ? choice : 0;
    }
    // Called with the row's own index, so it must come before the increment, and after the timing
    // and type have been stored.
    vToggleActionRow(actions_);
    ++actions_;
    return Line::kGoOn;
}

Reader::Line Reader::action_options(const char* key, const char* value) {
    ExperimentAction* a = last_action();
    if (!a) return Line::kGoOn;
    // The type is taken from the action row, and each branch below ignores its line when the type
    // does not match, so a stray parameter line cannot write into the options of another kind of
    // action.
    const int type = iGetActionType(a);
    const std::vector<std::string> items = split(value);
    // These helpers index without a check of their own. Each branch has to test items.size()
    // before using them.
    auto item_int = [&](size_t i) { return read_int(items[i].c_str()); };
    auto item_float = [&](size_t i) { return read_float(items[i].c_str()); };
    auto fail = [](const char* text) {
        fputs(text, stderr);
        return Line::kFail;
    };
    // Used by the ratio and TTL branches, which create missing options with the defaults of a
    // newly added row. The result can still be null, so they test it. The other branches skip the
    // line when there are no options.
    auto ensure_options = [&] {
        if (!a->options) vCreateActionOptions(a, ACTION_DEFAULTS_ROW_ADDED);
        return a->options;
    };

    if (strcmp(key, "ACTION_LASER_PARAMS") == 0) {
        if (type != LaserEvent || !a->options) return Line::kGoOn;
        if (items.size() < 6) return fail("Invalid LASER_PARAMS token\n");
        auto* laser = static_cast<LaserEventAction*>(a->options);
        laser->laser = item_int(0);
        laser->duration = item_float(1);
        laser->pattern = item_int(2);
        laser->event_set = item_int(3);
        laser->number_of_events = item_int(4);
        laser->motion = item_int(5);
        // The focus point is optional; a line with six items leaves it as it is.
        if (items.size() > 6) laser->focus_point = item_int(6);
    } else if (strcmp(key, "ACTION_RATIO_PARAMS") == 0) {
        if (type != RatioImage) return Line::kGoOn;
        if (items.size() < 3) return fail("Invalid RATIO_PARAMS token\n");
        auto* ratio = static_cast<RatioImageAction*>(ensure_options());
        if (!ratio) return Line::kGoOn;
        ratio->channel1_numerator = item_int(0);
        ratio->background1 = item_float(1);
        ratio->background2 = item_float(2);
    } else if (strcmp(key, "ACTION_TTL_PARAMS") == 0) {
        if (type != TriggerTTL) return Line::kGoOn;
        if (items.size() < 3) return fail("Invalid TTL_PARAMS token\n");
        auto* ttl = static_cast<TriggerTTLAction*>(ensure_options());
        if (!ttl) return Line::kGoOn;
        ttl->channel = item_int(0);
        ttl->on = item_int(1);
        ttl->duration_ms = item_int(2);
    } else if (strcmp(key, "ACTION_CHANGE_TLAPSE_PARAMS") == 0) {
        if (type != ChangeTimeLapse || !a->options || items.empty()) return Line::kGoOn;
        static_cast<ChangeTimeLapseAction*>(a->options)->interval = item_float(0);
    } else if (strcmp(key, "ACTION_WAIT_PARAMS") == 0) {
        if (type != Wait || !a->options || items.empty()) return Line::kGoOn;
        static_cast<WaitAction*>(a->options)->seconds = item_int(0);
    } else if (strcmp(key, "ACTION_SL_FOCUS_PARAMS") == 0) {
        if (type != Steadyline || !a->options) return Line::kGoOn;
        if (items.empty()) return fail("Invalid SL_FOCUS_PARAMS Move Threshold token\n");
        if (items.size() < 2) return fail("Invalid SL_FOCUS_PARAMS Max Iterations token\n");
        auto* sl = static_cast<SteadylineAction*>(a->options);
        sl->threshold = item_float(0);
        sl->iterations = item_int(1);
    } else if (strcmp(key, "ACTION_AUTOFOCUS_PARAMS") == 0) {
        if (type != Autofocus || !a->options) return Line::kGoOn;
        auto* af = static_cast<AutofocusAction*>(a->options);
        // Explicit values in the macro replace automatic determination. The flag is cleared before
        // the item count is tested, so it stays cleared even if the line then fails.
        af->auto_determine = 0;
        static const char* const missing[] = {
            "Invalid AUTOFOCUS_PARAMS filter number token\n",
            "Invalid AUTOFOCUS_PARAMS z step token\n", "Invalid AUTOFOCUS_PARAMS z range token\n",
            "Invalid AUTOFOCUS_PARAMS contrast calc method token\n",
            "Invalid AUTOFOCUS_PARAMS z offset token\n"};
        // The number of items present is also the index of the first one missing: with two items,
        // missing[2] reports the z range. The test for fewer than five keeps the index inside the
        // table.
        if (items.size() < 5) return fail(missing[items.size()]);
        af->filter = item_int(0);
        af->step = item_float(1);
        af->range = item_float(2);
        af->method = item_int(3);
        af->offset = item_float(4);
    } else if (strcmp(key, "ACTION_LOG_NOTE_PARAMS") == 0) {
        if (type != LogNote || !a->options) return Line::kGoOn;
        if (items.empty()) return fail("Invalid LOG_NOTE_PARAMS token\n");
        auto* note = static_cast<LogNoteAction*>(a->options);
        note->use_run_note = item_int(0);
        if (note->use_run_note == 0) {
            // The note is taken from the raw value, not from the split items, so its own commas
            // survive: "0,cells fine, go on" stores "cells fine, go on". A line without a comma
            // stores an empty note.
            const char* rest = strchr(value, ',');
            copy_cut(note->note, sizeof note->note, rest ? rest + 1 : "");
        }
    } else if (strcmp(key, "ACTION_CUSTOM_PARAMS") == 0) {
        if (type != Custom || !a->options) return Line::kGoOn;
        char* text = static_cast<CustomAction*>(a->options)->text;
        // Clearing the whole buffer provides the terminator, since the loop below copies
        // characters only.
        memset(text, 0, ACTION_TEXT_SIZE);
        // A macro key fills a single line, so a backslash stands for a line break in the text: a\b
        // becomes two lines, "a" and "b".
        for (int i = 0; value[i] && i < kCustomTextMax; i++)
            text[i] = value[i] == '\\' ? '\n' : value[i];
    }
    return Line::kGoOn;
}

// Without a value, `value` is still a valid empty string, never null. Keys that react to a missing
// value are handled first; the test after them lets all the others assume there is one.
Reader::Line Reader::key(const char* key, const char* value, bool has_value) {
    StandardDesign& d = design();
    auto is = [key](const char* name) { return strcmp(key, name) == 0; };

    if (is("EXPERIMENT_TYPE")) {
        // A missing or different type fails the read, since only Standard experiments can be shown
        // on the designer.
        if (!has_value || strcmp(value, "STANDARD") != 0) return Line::kFail;
        start_standard();
        return Line::kGoOn;
    }
    if (is("DO_CELL_TRACK")) {
        // A missing value switches tracking off, whereas most other switches keep their setting in
        // that case.
        d.iCellTracking = has_value && read_flag(value) ? 1 : 0;
        return Line::kGoOn;
    }
    if (is("SCAN_SEQUENCE") || is("FAST_TYPE")) {
        // The combo follows the design on the next refresh, also without a value.
        if (has_value)
            d.iScanSequence = strcmp(value, "WZT") == 0 ? DESIGN_SEQ_WAVELENGTH_THEN_Z
                                                        : DESIGN_SEQ_Z_THEN_WAVELENGTH;
        return Line::kGoOn;
    }
    if (!has_value) return Line::kGoOn;

    if (is("DO_FAST_ACQUISITION")) {
        d.iFastAcquisition = read_flag(value);
    } else if (is("FAST_SHUTTER_EACH")) {
        if (strcmp(value, "EXPOSURE") == 0) d.iFastShutterMethod = 1;
        if (strcmp(value, "Z_SCAN") == 0) d.iFastShutterMethod = 2;
        if (strcmp(value, "T_SCAN") == 0) d.iFastShutterMethod = 3;
    } else if (is("FAST_READOUT_MODE")) {
        static const char* const modes[] = {"NORMAL", "SLOW", "MEDIUM", "FAST", "SUPER_FAST"};
        // The position in the table is the stored mode, so the order of the words matters: MEDIUM
        // stores 2. An unknown word changes nothing.
        for (int i = 0; i < 5; i++)
            if (strcmp(value, modes[i]) == 0) d.iFastReadoutMode = i;
    } else if (is("LAMPS_OFF_AT_END")) {
        d.iLampsOff = read_flag(value);
    } else if (is("DO_Z_SECTIONING")) {
        d.iZSectioning = read_flag(value);
    } else if (is("Z_APPLY_BACKLASH")) {
        d.iApplyBacklash = read_flag(value);
    } else if (is("Z_BACKLASH")) {
        d.fBacklash = read_float(value);
    } else if (is("Z_START_POSITION")) {
        d.iZStartPosition = start_position(value, d.iZStartPosition);
    } else if (is("SECT_SPACING")) {
        d.fSectionSpacing = read_float(value);
    } else if (is("NUM_Z_SECTIONS")) {
        d.iNumSections = read_int(value);
    } else if (is("SAMPLE_THICKNESS")) {
        d.fSampleThickness = read_float(value);
    } else if (is("CHANNEL")) {
        return channel(value, false);
    } else if (is("EX_SHUTTERS") || is("EM_SHUTTERS")) {
        shutters(value, false, is("EM_SHUTTERS"));
    } else if (is("POLYCHROIC")) {
        // With an unknown position or a single filter there is nothing to choose, so the line is
        // ignored without a warning.
        if (iMTPositionKnown() && iGetNumMTFilters() > 1) {
            int found = -1;
            for (int i = 0; i < iGetNumMTFilters() && found < 0; i++) {
                const char* name = nullptr;
                if (iGetMTFilterInfo(i, &name, nullptr, nullptr, nullptr) && name &&
                    strcmp(name, value) == 0)
                    found = i;
            }
            // Index and name are stored together, and only for an installed polychroic; otherwise
            // both keep their previous values.
            if (found >= 0) {
                d.iPolychroic = found;
                copy_cut(d.cPolychroicName, sizeof d.cPolychroicName, value);
            } else {
                WMShowWarning(
                    "Polychroic %s is not installed\nin the system. Using current "
                    "Polychroic.",
                    value);
            }
        }
    } else if (is("DO_REFERENCE_IMAGE")) {
        d.iReferenceImage = read_flag(value);
    } else if (is("REF_START_POSITION")) {
        d.iRefZPosition = start_position(value, d.iRefZPosition);
    } else if (is("REF_CHANNEL")) {
        return channel(value, true);
    } else if (is("REF_EX_SHUTTERS") || is("REF_EM_SHUTTERS")) {
        shutters(value, true, is("REF_EM_SHUTTERS"));
    } else if (is("CELL_TRACK_CHANNEL")) {
        const int channel = read_int(value);
        // Limited to 0 to 4, so 7 becomes 4 and a negative number becomes 0.
        d.iCellTrackChannel = channel < 0 ? 0 : channel > 4 ? 4 : channel;
    } else if (is("CELL_TRACK_ROI_PERCENT")) {
        d.iCellTrackRoiPercent = read_int(value);
    } else if (is("CELL_TRACK_MOVE_THRESHOLD")) {
        d.fCellTrackThreshold = read_float(value);
    } else if (is("CELL_TRACK_METHOD_INDEX")) {
        int count = 0;
        const char* const* names = nullptr;
        vGetCellTrackingMethods(&count, &names, nullptr);
        const int method = read_int(value);
        // The index comes from the file and may not fit the methods available now, so it is
        // checked before it is used on the name table. An index out of range keeps the earlier
        // method.
        if (names && method >= 0 && method < count) {
            d.iCellTrackMethod = method;
            copy_cut(d.cCellTrackMethodName, sizeof d.cCellTrackMethodName, names[method]);
        }
    } else if (is("DO_AUTOFOCUS")) {
        d.iAutofocus = read_flag(value);
    } else if (is("STEADYLINE_THRESHOLD")) {
        d.fSteadylineThreshold = read_float(value);
    } else if (is("STEADYLINE_ITERATIONS")) {
        d.iSteadylineIterations = read_int(value);
    } else if (is("DO_STEADYLINE")) {
        // Stays off when the focus hardware is absent, even if the macro asks for it.
        d.iSteadyline = read_flag(value) && iIsSLIOPresent() ? 1 : 0;
    } else if (is("DO_ZXI_SCANNING")) {
        d.iZXIScan = read_flag(value);
    } else if (is("DO_TIME_LAPSE")) {
        d.iTimeLapse = read_flag(value);
    } else if (is("NUM_TIME_POINTS")) {
        // A count the form could not hold keeps the previous one.
        const int points = read_int(value);
        // Unreadable text reaches this test as 0 and is refused along with real zeros.
        if (points >= 1 && points <= EXP_MAX_TIME_POINTS)
            d.iTimePoints = points;
        else
            fprintf(stderr, "Ignoring NUM_TIME_POINTS %s: not 1 to %d\n", value,
                    EXP_MAX_TIME_POINTS);
    } else if (is("TIME_LAPSE")) {
        // sscanf() stores only the numbers it manages to read: "0,5" sets the first two fields and
        // leaves the other two as they were.
        sscanf(value, "%d,%d,%d,%d", &d.iInterval[0], &d.iInterval[1], &d.iInterval[2],
               &d.iInterval[3]);
    } else if (is("TOTAL_TIME")) {
        sscanf(value, "%d,%d,%d,%d", &d.iTotalTime[0], &d.iTotalTime[1], &d.iTotalTime[2],
               &d.iTotalTime[3]);
    } else if (is("DO_POINT_VISITING")) {
        d.iPointVisiting = read_flag(value);
    } else if (is("POINT_VISIT_LIST")) {
        copy_cut(d.cVisitList, sizeof d.cVisitList, value);
    } else if (is("DO_PANEL_COLLECTION")) {
        d.iPanels = read_flag(value);
    } else if (is("PANEL_AUTOFOCUS")) {
        d.iPanelAutofocus = read_flag(value);
    } else if (is("PANEL_OVERLAP")) {
        d.iPanelOverlap = read_int(value);
    } else if (is("PANEL_SEPARATION")) {
        d.fPanelSeparation = read_float(value);
    } else if (is("PANEL_START_X")) {
        d.fPanelStartX = read_float(value);
    } else if (is("PANEL_START_Y")) {
        d.fPanelStartY = read_float(value);
    } else if (is("PANEL_END_X")) {
        d.fPanelEndX = read_float(value);
    } else if (is("PANEL_END_Y")) {
        d.fPanelEndY = read_float(value);
    } else if (is("ACTION")) {
        return action(value);
    } else if (strncmp(key, "ACTION_", 7) == 0 && strlen(key) > 7 &&
               strcmp(key + strlen(key) - 7, "_PARAMS") == 0) {
        // Reached by each key that starts with ACTION_ and ends in _PARAMS. action_options()
        // ignores those it does not know.
        return action_options(key, value);
    } else if (is("DO_MX_CHANNELS")) {
        // Multiplexing needs a configured setup path; without one the flag keeps its value.
        if (cGetMXWSetupPath()) d.iMultiplexed = read_flag(value);
    } else if (is("MX_CHANNEL_SET")) {
        d.iMultiplexSet = read_int(value);
    } else if (is("MX_CHANNEL")) {
        return multiplex_channel(value);
    } else if (is("DO_PLATE_SCAN")) {
        if (iStageCanHoldPlate()) d.iPlateScan = read_flag(value);
    } else if (is("PLATE_MATRIX_ROWS")) {
        d.iPlateRows = read_int(value);
    } else if (is("PLATE_MATRIX_COLS")) {
        d.iPlateCols = read_int(value);
    } else if (is("PLATE_MATRIX_SEPARATION")) {
        d.fPlateSeparation = read_float(value);
    } else if (is("PLATE_MATRIX_SCAN_PATTERN")) {
        d.iPlatePattern = read_int(value);
    } else if (is("PLATE_MATRIX_DO_AF")) {
        d.iPlateDoAutofocus = read_int(value);
    } else if (is("PLATE_MATRIX_AF_METHOD")) {
        d.iPlateAFMethod = read_int(value);
    } else if (is("PLATE_MATRIX_AF_MODE")) {
        d.iPlateAFModel = read_int(value);
    } else if (is("PLATE_MATRIX_AF_CHANNEL")) {
        const int channel = read_int(value);
        // The channel is an index into the excitation filters, so it is accepted only when the
        // camera record is there to check it against.
        if (ccdstruct && channel >= 0 && channel < filter_count(ccdstruct->nexfilter))
            d.iPlateAFChannel = channel;
    } else if (is("PLATE_MATRIX_AF_EXPOSURE")) {
        d.fPlateAFExposure = read_float(value);
    } else if (is("PLATE_MATRIX_AF_BINNING")) {
        d.iPlateAFBinning = read_int(value);
    } else if (is("PLATE_MATRIX_AF_LONG_RANGE")) {
        d.fPlateAFLongRange = read_float(value);
    } else if (is("PLATE_MATRIX_AF_SHORT_RANGE")) {
        d.fPlateAFShortRange = read_float(value);
    }
    // Unknown keys also arrive here and are passed over without a message.
    return Line::kGoOn;
}

// Runs after a complete read and after one stopped by a bad line. It first brings the form into
// step with the design, then records the file as the last experiment, and only then checks the
// result. A return of 0 can therefore mean that the design is loaded but did not pass the checks.
int Reader::finish() {
    StandardDesign& d = design();
    vSetStandardDesignPath(path_);
    for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++) {
        // All rows are refreshed, not just those the file named, so that rows disabled at the
        // start of run() are shown that way too.
        vShowChannelRow(slot);
        vRefreshRefChannelRow(slot);
    }
    if (iStandardDesignerBuilt()) WMUpdateGroup(DESIGN_GROUPS_ALL);
    // A plate scan visits every point, so it replaces whatever list a POINT_VISIT_LIST line gave.
    if (d.iPlateScan) {
        copy_cut(d.cVisitList, sizeof d.cVisitList, "all");
        vParsePointVisitSpec(0);
    }
    // Panels win over a plate scan when a file asks for both. This comes after the block above, so
    // the visit list is already "all" by then.
    if (d.iPanels) {
        d.iPlateScan = 0;
        vSetDesignModified(1);
        vRefreshDesignerForm();
        iUpdatePanelGrid();
        vUpdateDesignFileSize();
        CCDSendCommand("UPDATESTAGEGUI", 1);
    }
    vRefreshDesignerForm();
    vUpdateDesignFileSize();
    // Must follow the panel block, which marks the design as modified; a design just read should
    // count as unchanged.
    vSetDesignModified(0);
    if (found_) {
        vSetExperimentType(kExperimentStandard);
    } else {
        // Static, so the flag handed to the warning lasts from one read to the next.
        static int no_design_warning_off = 0;
        WMShowWarningNA(&no_design_warning_off,
                        "Experiment Macro has no Experiment Designer\ninformation. Although the "
                        "experiment may still\nbe valid, the Design Experiment tab page will "
                        "not\nreflect the experiment contents.\n\n(The macro file may have been "
                        "edited.)\n");
        vSetExperimentType(kExperimentCustom);
        // The design says nothing about this file: the Run page keeps the
        // figure the runner counted from the macro's own commands.
        vShowDiskSpaceRequired(float(dGetMacroDiskSpaceNeeded() / 1048576.0));
    }
    // Saved before the checks below, so a file that fails them is still remembered as the last
    // one.
    IWSetConfig("K3D_LAST_EXP_MACRO", path_);
    IWSaveUserConfig();
    // Steadyline can be in use through the design's own switch or through an active action; either
    // one requires calibrated points when points are visited.
    if (d.iPointVisiting && (d.iSteadyline || iHasActiveActionOfType(Steadyline)) &&
        iCheckPointsSLIOCalibrated(d.cVisitList)) {
        WMConfirmError(
            "Some of the points requested to be\nvisited have not been calibrated "
            "for\nSteadyline. Use the Marked Points List\ntool to Replace the points of "
            "interest. This\nwill calibrate the points for focus\nmaintenance.");
        return 0;
    }
    if (iValidateActions()) return 1;
    // The actions did not pass, so the design is marked as modified again and the caller gets 0.
    vSetDesignModified(1);
    return 0;
}

int Reader::run() {
    // Fetched before the first line is read, because channel() needs the names to resolve laser
    // channels.
    vGetLaserChannelNames(&laser_count_, &laser_names_);
    FILE* file = fopen(path_, "r");
    if (!file) return 0;
    StandardDesign& d = design();
    // Rows start disabled and each channel line enables its own, so channels of the previous
    // design do not linger. This comes after the file has been opened: a file that cannot be
    // opened leaves the design untouched.
    for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++) {
        d.sChannel[slot].iEnabled = 0;
        d.sRefChannel[slot].iEnabled = 0;
    }
    char line[kLineSize];
    while (fgets(line, sizeof line, file)) {
        // The length test guarantees that line + 5 is still inside the string. The bare line
        // "#KEY" with its line feed has length 5 and gives an empty key, which matches nothing.
        if (strlen(line) < 5 || strncmp(line, "#KEY", 4) != 0) continue;
        found_ = true;
        char* p = line + 5;
        while (*p == ' ') ++p;
        char* end = p;
        while (*end && *end != ' ' && *end != '\n') ++end;
        // Only a blank after the key announces a value. From "#KEY NUM_Z_SECTIONS 12" the key is
        // NUM_Z_SECTIONS and the value 12; later blanks stay part of the value.
        const bool has_value = *end == ' ';
        char* value = end;
        // At the end of the string there is nothing to step over, so `value` stays on the
        // terminator and reads as empty.
        if (*end) {
            *end = '\0';
            value = end + 1;
        }
        if (char* feed = strchr(value, '\n')) *feed = '\0';
        // A key followed by one blank and nothing else counts as having no value.
        const Line result = key(p, value, has_value && *value != '\0');
        if (result == Line::kFail) {
            fclose(file);
            return 0;
        }
        // Leaves the loop only; the file is closed below and finish() still runs on what was read.
        if (result == Line::kStop) break;
    }
    fclose(file);
    return finish();
}

}  // namespace

extern "C" {

// Returns 1 only when the file was read and its points and actions passed the checks in finish().
// A null or empty path gives 0 and leaves the design alone.
int iReadExperimentMacro(const char* path) {
    if (!path || !*path) return 0;
    Reader reader(path);
    return reader.run();
}

}  // extern "C"
