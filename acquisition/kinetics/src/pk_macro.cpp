// The Flashtrace experiment macro: the writer (the command lines the runner
// executes and the "#KEY" lines the designer reads back) and the reader.

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "controller_client/laser_path.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "core/experiment_hooks.h"
#include "formkit/formkit.h"
#include "imwin/output_file.hpp"
#include "imwin/session.h"
#include "kinetics/pk_design.h"
#include "kinetics/pk_designer.h"
#include "kinetics/pk_macro.h"
#include "pk_design_internal.hpp"
#include "controller_client/laser_module_messages.hpp"
#include "pk_macro_internal.hpp"

namespace {

constexpr const char* kDefaultName = "Scanora3DPK";
constexpr const char* kCenterText = "Use Current Center Point";
constexpr const char* kPatternText = "Use Bleach Event Specification";
constexpr const char* kPositionText = "Optimize for Position";
constexpr const char* kSpeedText = "Optimize for Speed";

int repeats_warned = 0, fast_warned = 0, pre_interval_warned = 0, post_interval_warned = 0;

void copy_text(char* to, size_t size, const std::string& from) {
    std::snprintf(to, size, "%s", from.c_str());
}

std::string macro_dir() {
    const char* dir = IWGetConfig("LV_MACRO");
    if (!dir || !dir[0]) dir = std::getenv("HOME");
    return dir ? dir : "";
}

int shutter_count(int count) {
    return std::max(0, std::min(count, PK_MAX_SHUTTERS));
}

int ex_shutters() {
    return ccdstruct ? shutter_count(ccdstruct->iNumExShutters) : 0;
}

int em_shutters() {
    return ccdstruct ? shutter_count(ccdstruct->iNumEmShutters) : 0;
}

char** ex_shutter_names() {
    return ccdstruct ? ccdstruct->cExSysNames : nullptr;
}

char** em_shutter_names() {
    return ccdstruct ? ccdstruct->cEmSysNames : nullptr;
}

const char* shutter_name(char** names, int i) {
    return names && names[i] ? names[i] : "";
}

// The scan request's fields, each with the label of the debug listing;
// field 13 given.
std::vector<std::pair<const char*, std::string>> scan_fields(const PKDesignSettings& d,
                                                             const PKEvent& e, int time_mark) {
    int slots = 0;
    psPKGetSet(e.activeSet, &slots);
    const int pattern_index = e.pattern == 1 && slots > 0 ? e.activeSet + 1 : 0;
    const int mask =
        iPKShutterMaskFromArrays(ex_shutters(), d.exShutters, em_shutters(), d.emShutters);
    return {{"Image Exposure", pk::format("%.6f", double(d.exposure))},
            {"Shutter Mask", pk::format("%d", mask)},
            {"Shutter Control", pk::format("%d", d.timeCourseStyle == 2 ? 3 : 0)},
            {"Camera Mode", pk::format("%d", 3)},
            {"EX Filter", pk::format("%d", d.exIndex)},
            {"EMFilter", pk::format("%d", d.emIndex)},
            {"NDFilter", pk::format("%d", d.ndIndex)},
            {"Image Between Events", pk::format("%d", d.imagesBetween)},
            {"Laser Number", pk::format("%d", e.laser + 1)},
            {"Laser Power", pk::format("%.3f", -1.0)},
            {"Event Duration", pk::format("%.6f", double(e.duration))},
            {"Event Pattern Index", pk::format("%d", pattern_index)},
            {"Event Time Mark", pk::format("%d", time_mark)},
            {"Event Repeats", pk::format("%d", e.numEvents)},
            {"Pre Event Images", pk::format("%d", d.preImages)},
            {"Post Event Images", pk::format("%d", d.postImages)},
            {"Expected Half Time", pk::format("%.3f", double(d.halfTime))},
            {"Total Time", pk::format("%.3f", double(d.imagingDuration))},
            {"Number Time Measurement Segments", pk::format("%d", d.segments)},
            {"Time Course Style", pk::format("%d", d.timeCourseStyle == 0 ? 1 : 0)},
            {"Interval between Pre Images", pk::format("%.3f", double(d.preInterval))},
            {"Whole Experiment Repeats", pk::format("%d", 1)},
            {"Time Lapse between Repeats", pk::format("%.3f", 0.0)}};
}

std::string scan_request(const PKDesignSettings& d, const PKEvent& e, int time_mark) {
    std::string line = "SCANPK ";
    const char* separator = "";
    for (const auto& field : scan_fields(d, e, time_mark)) {
        line += separator + field.second;
        separator = ",";
    }
    return line + "\n";
}

// The debug listing of the scan request.
void print_scan_request(const PKDesignSettings& d, const PKEvent& e) {
    std::printf("--- SCANPK Command Contents\n\n");
    for (const auto& field : scan_fields(d, e, d.timeMark))
        std::printf("%s: %s\n", field.first, field.second.c_str());
    std::printf("\n");
}

std::string shutter_key(const char* key, int n, char** names, const int* flags) {
    if (n < 1) return "";
    std::string line = pk::format("#KEY %s %d", key, n);
    for (int i = 0; i < n; i++)
        line += pk::format(",%s=%s", shutter_name(names, i), flags[i] ? "T" : "F");
    return line + "\n";
}

std::string macro_text(const PKDesignSettings& d, const PKEvent& e) {
    static const char* const kMarks[] = {"NONE", "START", "MIDDLE", "END"};
    static const char* const kStyles[] = {"AUTO", "REGULAR", "FAST"};
    std::string t;
    t += pk::format("# Created by Lumenvale Flashtrace Designer (%s)\n", d.experimentName);
    t += "\n# Open the image file\nOPF\n";
    t += "\n# Flashtrace Scan request\n";
    t += scan_request(d, e, d.timeMark);
    if (d.repeats > 1) {
        t += "\n# Experiment Repeat Sequence\n";
        t += pk::format("DO %d\n", d.repeats - 1);
        if (d.timeLapse >= 0.9999f) t += pk::format("    WAIT %.0f\n", double(d.timeLapse));
        t += "    " + scan_request(d, e, 0);
        t += "ENDDO\n";
    }
    t += "\n# Close the Image file\nCLF\n";
    t += "BEEP\n";
    t += "#\n#\n";
    t += "#KEY PK Experiment Designer Keys: Don't Modify\n";
    t += "#\n";
    t += "#KEY EXPERIMENT_TYPE PK\n";
    t += pk::format("#KEY LASER_CHANNEL %s\n", e.laserName);
    t += pk::format("#KEY DURATION %.6f\n", double(e.duration));
    t += pk::format("#KEY EVENT_REPEATS %d\n", e.numEvents);
    t += pk::format("#KEY EVENT_TIME_MARK %s\n",
                    kMarks[d.timeMark >= 0 && d.timeMark < 4 ? d.timeMark : 0]);
    t += pk::format("#KEY EVENT_MOTION_OPTIMIZE %s\n", e.motion == 0 ? "POSITION" : "SPEED");
    t += pk::format("#KEY EVENT_BLEACH %s\n", e.pattern == 0 ? "CENTER" : "PATTERN");
    t += pk::format("#KEY CHANNEL %.4f,%s,%s,%s\n", double(d.exposure), d.exName, d.emName,
                    d.ndName);
    t += shutter_key("EX_SHUTTERS", ex_shutters(), ex_shutter_names(), d.exShutters);
    t += shutter_key("EM_SHUTTERS", em_shutters(), em_shutter_names(), d.emShutters);
    t += pk::format(
        "#KEY TIME_COURSE_STYLE %s\n",
        kStyles[d.timeCourseStyle >= 0 && d.timeCourseStyle < 3 ? d.timeCourseStyle : 0]);
    t += pk::format("#KEY PRE_EVENT_IMAGES %d\n", d.preImages);
    t += pk::format("#KEY POST_EVENT_IMAGES %d\n", d.postImages);
    t += pk::format("#KEY PRE_IMAGE_TIME_INTERVAL %.3f\n", double(d.preInterval));
    if (d.timeCourseStyle == 0)
        t += pk::format("#KEY EXPECTED_HALFTIME %.3f\n", double(d.halfTime));
    if (d.timeCourseStyle == 1) {
        t += pk::format("#KEY POST_IMAGE_TIME_INTERVAL %.3f\n", double(d.postInterval));
        t += pk::format("#KEY IMAGING_DURATION %.3f\n", double(d.imagingDuration));
    }
    t += pk::format("#KEY ENTIRE_EXP_REPEATS %d\n", d.repeats);
    t += pk::format("#KEY EXP_REPEATS_TIMELAPSE %.3f\n", double(d.timeLapse));
    t += "#\n#\n";
    return t;
}

// Writes `text` to a temporary file beside `path` and renames it over
// `path` (a link there is refused). The file keeps the old file's mode, or
// takes that of a new one.
bool write_whole(const std::string& path, const std::string& text) {
    struct stat st {};
    const unsigned mode = ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0666;
    imwin::TemporaryFile temporary;
    int fd = -1;
    if (!temporary.create(path, &fd)) return false;
    FILE* out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = std::fclose(out) == 0;
    return written && closed && temporary.commit(mode).empty();
}

int find_name(char** names, int count, const std::string& name) {
    for (int i = 0; names && i < count; i++)
        if (names[i] && name == names[i]) return i;
    return -1;
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        out.push_back(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// false: a bad CHANNEL line ends the reading.
bool read_channel(PKDesignSettings& d, const std::string& value) {
    const std::vector<std::string> f = split_commas(value);
    d.exposure = float(std::atof(f[0].c_str()));
    std::snprintf(d.exposureText, sizeof d.exposureText, "%6.4f", double(d.exposure));
    if (f.size() < 4) {
        WMShowWarning(
            "PK Experiment: Bad CHANNEL keyword line in macro file.\nExperiment macro may be "
            "invalid");
        return false;
    }
    const CCDStruct* r = ccdstruct;
    if (!r) return true;
    const int filters = r->nexfilter;
    int ex = find_name(r->exfiltername, filters, f[1]);
    if (ex < 0 && iLaserChannelsEnabled()) {
        int count = 0;
        char** names = nullptr;
        vGetLaserChannelNames(&count, &names);
        const int laser = find_name(names, count, f[1]);
        if (laser >= 0) ex = filters + laser;
    }
    if (ex >= 0) {
        d.exIndex = ex;
        copy_text(d.exName, sizeof d.exName, f[1]);
    } else {
        WMShowWarning(
            "PK Experiment: Requested EX Filter %s not found.\nExperiment macro may be invalid",
            f[1].c_str());
    }
    const int em = find_name(r->emfiltername, r->nemfilter, f[2]);
    if (em >= 0) {
        d.emIndex = em;
        copy_text(d.emName, sizeof d.emName, f[2]);
    } else {
        WMShowWarning(
            "PK Experiment: Requested EM Filter %s not found.\nExperiment macro may be invalid",
            f[2].c_str());
    }
    const int nd = find_name(r->ndfiltername, r->nndfilter, f[3]);
    if (nd >= 0) {
        d.ndIndex = nd;
        copy_text(d.ndName, sizeof d.ndName, f[3]);
    } else {
        WMShowWarning(
            "PK Experiment: Requested ND Filter %s not found.\nExperiment macro may be invalid",
            f[3].c_str());
    }
    return true;
}

void read_shutters(const std::string& value, int n, char** names, int* flags, char* remembered,
                   size_t remembered_size) {
    const std::vector<std::string> f = split_commas(value);
    for (size_t i = 1; i < f.size(); i++) {
        const size_t eq = f[i].find('=');
        if (eq == std::string::npos) continue;
        const std::string name = f[i].substr(0, eq), flag = f[i].substr(eq + 1);
        for (int s = 0; s < n; s++) {
            if (name != shutter_name(names, s)) continue;
            flags[s] = flag == "T" ? 1 : 0;
            if (flags[s]) copy_text(remembered, remembered_size, name);
        }
    }
}

std::string base_name_without_extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

void set_macro_path(PKDesignSettings& d, const std::string& path) {
    std::free(d.macroPath);
    d.macroPath = strdup(path.c_str());
}

}  // namespace

void pk::warn_event_repeats() {
    WMShowWarningNA(&repeats_warned,
                    "Multiple Event repeats with\na single bleach event may cause\nthe laser "
                    "shutter to work improperly.\n\nConsider increasing the laser event\nDuration "
                    "instead of using Event repeats");
}

namespace pk {

int read_design_keys(FILE* in, const char* path, bool* designer) {
    PKDesignSettings& d = *psPKDesign();
    PKEvent& e = *d.event;
    bool designer_info = false;
    char line[1024];
    while (std::fgets(line, sizeof line, in)) {
        if (std::strlen(line) < 5 || std::strncmp(line, "#KEY", 4) != 0) continue;
        designer_info = true;
        char key[1024] = "", value[1024] = "";
        if (std::sscanf(line + 5, "%1023s %1023s", key, value) != 2) continue;
        const std::string k = key, v = value;
        if (k == "EXPERIMENT_TYPE") {
            if (v != "PK") return 0;
            const std::string base = base_name_without_extension(path);
            copy_text(d.experimentName, sizeof d.experimentName, base);
            vPKSetDesignDefaults();
        } else if (k == "LASER_CHANNEL") {
            for (int l = 0; l < iPKControlGetNumLasers(); l++)
                if (v == PKLaserShortName(l)) {
                    e.laser = l;
                    copy_text(e.laserName, sizeof e.laserName, v);
                    break;
                }
        } else if (k == "DURATION") {
            e.duration = float(std::atof(value));
        } else if (k == "EVENT_REPEATS") {
            e.numEvents = std::atoi(value);
        } else if (k == "EVENT_TIME_MARK") {
            d.timeMark = v == "START" ? 1 : v == "MIDDLE" ? 2 : v == "END" ? 3 : 0;
        } else if (k == "EVENT_MOTION_OPTIMIZE") {
            e.motion = v == "POSITION" ? 0 : 1;
            copy_text(e.motionText, sizeof e.motionText,
                      e.motion == 0 ? kPositionText : kSpeedText);
        } else if (k == "EVENT_BLEACH") {
            e.pattern = v == "CENTER" ? 0 : 1;
            copy_text(e.patternText, sizeof e.patternText,
                      e.pattern == 0 ? kCenterText : kPatternText);
        } else if (k == "CHANNEL") {
            if (!read_channel(d, v)) break;
        } else if (k == "EX_SHUTTERS") {
            read_shutters(v, ex_shutters(), ex_shutter_names(), d.exShutters, d.exShutterName,
                          sizeof d.exShutterName);
        } else if (k == "EM_SHUTTERS") {
            read_shutters(v, em_shutters(), em_shutter_names(), d.emShutters, d.emShutterName,
                          sizeof d.emShutterName);
        } else if (k == "TIME_COURSE_STYLE") {
            if (v == "AUTO")
                d.timeCourseStyle = 0;
            else if (v == "REGULAR")
                d.timeCourseStyle = 1;
            else if (v == "FAST")
                d.timeCourseStyle = 2;
        } else if (k == "PRE_EVENT_IMAGES") {
            d.preImages = std::atoi(value);
        } else if (k == "POST_EVENT_IMAGES") {
            d.postImages = std::atoi(value);
        } else if (k == "PRE_IMAGE_TIME_INTERVAL") {
            d.preInterval = float(std::atof(value));
        } else if (k == "EXPECTED_HALFTIME") {
            d.halfTime = float(std::atof(value));
        } else if (k == "POST_IMAGE_TIME_INTERVAL") {
            d.postInterval = float(std::atof(value));
        } else if (k == "IMAGING_DURATION") {
            d.imagingDuration = float(std::atof(value));
        } else if (k == "ENTIRE_EXP_REPEATS") {
            d.repeats = std::atoi(value);
        } else if (k == "EXP_REPEATS_TIMELAPSE") {
            d.timeLapse = float(std::atof(value));
        }
    }
    *designer = designer_info;
    return 1;
}

}  // namespace pk

extern "C" {

int iPKSaveExperimentMacro(int ask) {
    PKDesignSettings& d = *psPKDesign();
    PKEvent* e = psPKDesignerEvent();
    if (!e) return 0;
    pkdraw::set_current_event(e);
    const std::string short_name = PKLaserShortName(e->laser);
    if (iPKControlIsModuleType3()) {
        int state = 0;
        if (PKControlGetLaserState(e->laser, &state) != 0) return 0;
        if (state != 2 && state != 3 &&
            !WMConfirm(
                "Requested laser (%s) is not ready \nfor use. If you continue, you will \nneed "
                "to activate laser %s before \nrunning the experiment.\n\nDo you want to "
                "continue?",
                short_name.c_str(), short_name.c_str()))
            return 0;
    } else if (e->laser != iPKControlGetActiveLaser() &&
               !WMConfirm(
                   "Requested laser (%s) is not\nthe currently active laser. If you\ncontinue, "
                   "you will need to activate\nlaser %s before running the experiment.\n\nDo "
                   "you want to continue?",
                   short_name.c_str(), short_name.c_str())) {
        return 0;
    }
    if (e->pattern == 1) {
        pkdraw::abandon_line_point();
        pkdraw::abandon_open_polygon();
        d.mode = kPKModeSelect;
        int slots = 0;
        psPKGetSet(e->activeSet, &slots);
        if (slots == 0) {
            if (!WMConfirm(
                    "No Bleach Events are defined\nfor the currently active set.\n\nDo you want "
                    "to revert to a single bleach\npoint in the center?"))
                return 0;
            e->pattern = 0;
            copy_text(e->patternText, sizeof e->patternText, kCenterText);
        }
    }
    if (e->numEvents > 1 && !e->hosted && (e->pattern == 0 || iPKDefinedPoints(e->activeSet) < 2))
        pk::warn_event_repeats();
    if (d.timeCourseStyle == 2 && e->pattern == 1) {
        WMShowWarningNA(&fast_warned,
                        "The %s time course option\nis incompatible with complex bleach events. "
                        "\nEvent pattern changed to Use Current Center Point.",
                        "As Fast As Possible");
        e->pattern = 0;
        copy_text(e->patternText, sizeof e->patternText, kCenterText);
        if (iPKDesignerBuilt()) WMUpdateGroup(512);
    }
    if (d.exposure > d.preInterval)
        WMShowWarningNA(
            &pre_interval_warned,
            "The Pre-event imaging interval should\nbe greater than the Exposure time.");
    else if (d.exposure > d.postInterval)
        WMShowWarningNA(
            &post_interval_warned,
            "The Post-event imaging interval should\nbe greater than the Exposure time.");

    const std::string default_name = std::string(d.experimentName) + ".exp";
    char name[512];
    copy_text(name, sizeof name, default_name);
    bool prompt = ask != 0;
    while (true) {
        if (prompt &&
            WMPromptString("Experiment Macro File Name:", name, default_name.c_str()) != 1)
            return 0;
        const int check = iCheckFileNameChars(name);
        if (check == 0) break;
        WMConfirmError(check == 1   ? "The file name must not contain spaces.\nPlease try again."
                       : check == 2 ? "The file name can't contain strange characters.\nPlease try "
                                      "again."
                                    : "The file name must have at least one character.\nPlease try "
                                      "again.");
        prompt = true;
    }
    if (default_name != name) {
        std::string base = name;
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos) base.resize(dot);
        copy_text(d.experimentName, sizeof d.experimentName, base);
    }
    const std::string path = macro_dir() + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && strcasecmp(d.experimentName, kDefaultName) != 0 &&
        !WMConfirm("Macro File %s Exists.\nDo you want to Overwrite it?", path.c_str()))
        return 0;
    set_macro_path(d, path);
    if (pk::debug_on()) {
        std::printf("Saving experiment macro %s\n", path.c_str());
        print_scan_request(d, *e);
    }
    if (!write_whole(path, macro_text(d, *e))) {
        WMConfirmError("Couldn't create macro file %s!", path.c_str());
        return 0;
    }
    vSetMainStatusf("Saved Macro %s\n", path.c_str());
    if (ccdstruct)
        std::snprintf(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile, "%s",
                      path.c_str());
    vExpSetExperimentType(kExperimentFlashtrace);
    pk::refresh("UPDATEMAC");
    vPKMarkModified(e, 0);
    return 1;
}

int iPKReadExperimentMacro(const char* path) {
    PKDesignSettings& d = *psPKDesign();
    if (iPKControlHasLasers() == 0 || !d.event || !path) return 0;
    FILE* in = std::fopen(path, "r");
    if (!in) return 0;
    PKEvent& e = *d.event;
    const int old_pattern = e.pattern;
    bool designer_info = false;
    if (!pk::read_design_keys(in, path, &designer_info)) {
        std::fclose(in);
        return 0;
    }
    std::fclose(in);
    set_macro_path(d, path);
    if (iPKDesignerBuilt()) WMUpdateGroup(512);
    vPKColorChannelCombos();
    // The drawing follows the pattern read: handlers, graphics when it
    // changed, and the tools.
    vPKSetImageWindowHandlers(&e, e.pattern != old_pattern ? 1 : 0);
    vPKEnableBleachEventForm(&e);
    vPKUpdateTimeCourseFields();
    vPKMarkModified(&e, 0);
    if (designer_info) {
        vExpSetExperimentType(kExperimentFlashtrace);
    } else {
        WMShowWarning(
            "Experiment Macro has no Experiment Designer\ninformation. Although the experiment may "
            "still\nbe valid, the Design Experiment tab page will not\nreflect the experiment "
            "contents.\n\n(The macro file may have been edited.)\n");
        vExpSetExperimentType(kExperimentCustom);
    }
    IWSetConfig("K3D_LAST_EXP_MACRO", path);
    IWSaveUserConfig();
    return 1;
}

void vPKResetDesigner(void) {
    iPKRemoveEventGraphics(nullptr);
    vPKSetDesignDefaults();
    if (ccdstruct && ccdstruct->gcDefaultMacroFile[0])
        iPKReadExperimentMacro(ccdstruct->gcDefaultMacroFile);
    vPKMarkModified(psPKDesign()->event, 0);
    if (iPKDesignerBuilt()) WMUpdateGroup(512);
}

}  // extern "C"
