// The localization design file: the checks before saving, the macro of
// OPF_DORVIN, DORVIN_MASR and CLF_DORVIN with its "#KEY" design block, and
// the reading back of those lines.

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/calibration.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "experiment/experiment_dialog.h"
#include "experiment/loc_design.h"
#include "experiment/macro_file.h"
#include "formkit/formkit.h"
#include "imwin/output_file.hpp"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "loc_design_internal.hpp"
#include "lvlens/lvlens.h"
#include "focus/focus_hold.h"

using namespace locdesign;

namespace {

constexpr const char* kDefaultName = "Scanora3DSMS";

bool debugging() {
    return iDebugFlag && *iDebugFlag;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text shorter than 512 characters is built in the local buffer. For longer text, vsnprintf has
// reported the full length, and a second pass writes into a string of that size plus one for the
// closing zero, which is then dropped. The argument list is started again because the first pass
// used it up.
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string out(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    out.resize(size_t(n));
    return out;
}

std::string short_name(int laser) {
    const char* name = PKLaserShortName(laser);
    return name ? name : "";
}

// Segments store an excitation channel in which the lasers follow the filters, so with 6 filters
// channel 8 is laser 2.
int segment_laser(const ActivationSegment& s) {
    return s.channel - ex_filter_count();
}

// Camera numbers count from 1 while gsCam counts from 0. Without a number the first camera is
// taken, and a number out of range gives null.
const CamInfo* current_camera() {
    const int n = giCamNum ? *giCamNum : 1;
    return n >= 1 && n <= K3DCAM_MAX_CAMERAS ? gsCam[n - 1] : nullptr;
}

// Without a camera record the lookup is made with empty names and index 1 for gain and speed.
// design_is_valid takes a negative result to mean that this configuration has not been measured.
float camera_electrons_per_adu() {
    const CamInfo* cam = current_camera();
    return fGetCameraElectronsPerADU(cam ? cam->type_name : "", cam ? cam->chip_name : "",
                                     cam ? cam->gain_index : 1, cam ? cam->speed_index : 1);
}

int active_lens_id() {
    if (!ccdstruct || !ccdstruct->giLensIDs) return 0;
    const int active = ccdstruct->giActiveLens;
    if (active < 0 || active >= ccdstruct->giNumLenses) return 0;
    return ccdstruct->giLensIDs[active];
}

// The checks before a save: true when the design may be written.
bool design_is_valid(const LocalizationDesign& d) {
    // The checks run from the laser to the rows and stop at the first refusal, so the user sees
    // one message at a time. A laser whose state cannot be read refuses the save without a
    // message.
    int state = 0;
    if (PKControlGetLaserState(d.imaging_laser, &state) != 0) return false;
    // States 2 and 3 pass without a question. In other states the user may still go on, because
    // the laser can be made ready before the run.
    if (state != 2 && state != 3) {
        const std::string name = short_name(d.imaging_laser);
        if (!WMConfirm("Requested imaging laser (%s) is not ready \nfor use. If you continue, you "
                       "will \nneed to activate laser %s before \nrunning the "
                       "experiment.\n\nDo you want to continue?",
                       name.c_str(), name.c_str()))
            return false;
    }
    if (d.count < 1) {
        WMConfirmError("You must define at least one\nActivation Pulse / Imaging Sequence");
        return false;
    }
    if (camera_electrons_per_adu() < 0) {
        WMShowWarning(
            "Localization experiments require the\ncamera in its current configuration (speed, "
            "gain, etc.)\nbe measured for Photon Counting.\n\nFollow the \"Measure Camera "
            "e-/ADU...\" protocols\nfrom the Calibration menu or Settings tool.");
        return false;
    }
    for (int r = 0; r < LOC_MAX_SEGMENTS; ++r) {
        if (!d.row_on[r]) continue;
        const ActivationSegment& s = d.segments[r];
        // The product is formed as long so that two large int values do not overflow before the
        // comparison. The limit applies to each row by itself, not to the sum of the rows.
        if (long(s.images) * long(d.repeats) > LOC_MAX_TOTAL_IMAGES) {
            WMConfirmError(
                "The Number of Images per Sequence segment\ntimes the Number of Sequence "
                "repeats\ncannot exceed %d.",
                LOC_MAX_TOTAL_IMAGES);
            return false;
        }
        // A duration of zero or less stands for continuous activation, which is accepted only with
        // continuous illumination and, by the check further down, only as the sole activation.
        if (s.duration <= 0 && !d.continuous) {
            WMConfirmError(
                "Continuous Activation can only be used\nalong with Continuous Illumination.");
            return false;
        }
        if (segment_laser(s) == d.imaging_laser) {
            WMConfirmError(
                "A laser used for Reporter Imaging can not\nalso be used as an Activation "
                "source.");
            return false;
        }
        if (s.duration <= 0 && d.count > 1) {
            WMConfirmError(
                "Continuous Activation cannot be used\nfor multi-Activation experiments. "
                "Choose\na valid, non-zero pulse duration for all Activations.");
            return false;
        }
        // Each row is compared with the other rows that are on. Rows may share a laser channel,
        // but then their powers must be exactly equal.
        for (int o = 0; o < LOC_MAX_SEGMENTS; ++o) {
            if (o == r || !d.row_on[o]) continue;
            const ActivationSegment& other = d.segments[o];
            if (other.channel == s.channel && other.power != s.power) {
                WMConfirmError(
                    "Multiple Activations with the same\nlaser must use the same power setting.");
                return false;
            }
        }
    }
    return true;
}

char** ex_shutter_names() {
    return ccdstruct ? ccdstruct->cExSysNames : nullptr;
}

char** em_shutter_names() {
    return ccdstruct ? ccdstruct->cEmSysNames : nullptr;
}

// The excitation channel of a laser channel name: the channel lookup, else
// the laser whose "%3dLaser" channel name it is.
int laser_channel_by_name(const std::string& name) {
    // The channel list is asked first. The fallback rebuilds each laser's name from its wavelength
    // cut to a whole number, so 561.4 gives "561Laser", and returns the channel that follows the
    // filters.
    const int found = iFindChannelByName(name.c_str(), 0);
    if (found >= 0) return found;
    const int lasers = iPKControlGetNumLasers();
    for (int l = 0; l < lasers; ++l)
        if (format("%3dLaser", int(fPKControlGetLaserWavelength(l))) == name)
            return ex_filter_count() + l;
    return -1;
}

// Builds one name per activation, joined by commas. For two activations with lasers named 405 and
// 488 and a filter named Red, the result is "A1_405_R1_Red,A2_488_R1_Red". macro_text uses the
// same list to open and to close the file set, so the two lines agree.
std::string image_set_names(const LocalizationDesign& d) {
    std::string names;
    for (int k = 1; k <= d.count; ++k) {
        if (k > 1) names += ",";
        names += format("A%d_%s_R%d_%s", k, short_name(segment_laser(d.segments[k - 1])).c_str(), 1,
                        d.em_filter_name);
    }
    return names;
}

// Writes the count first and then name=T or name=F for each shutter, for example
// "2,Left=T,Right=F". read_shutters relies on this layout and skips the count.
std::string shutter_line(const char* key, int count, char** names, const int* flags) {
    std::string line = format("#KEY %s %d", key, count);
    for (int i = 0; i < count; ++i)
        line += format(",%s=%s", names && names[i] ? names[i] : "", flags[i] ? "T" : "F");
    return line + "\n";
}

std::string macro_text(const LocalizationDesign& d, double depth_of_field) {
    // The counts are limited to the size of the design's flag arrays, since the instrument may
    // report more shutters than these hold.
    const int ex_count = std::min(iNumExShutters ? *iNumExShutters : 0, LOC_MAX_SHUTTERS);
    const int em_count = std::min(iNumEmShutters ? *iNumEmShutters : 0, LOC_MAX_SHUTTERS);
    const bool gsd = d.gsd_on != 0;
    // Focus hold goes into the scan command only when the hardware is present. The SL_FREQUENCY
    // key below ignores the hardware, so the user's choice survives a save on an instrument
    // without it.
    const bool focus = d.use_focus_hold && iIsSLIOPresent();
    const std::string sets = image_set_names(d);

    std::string t = format("# Created by Lumenvale Dorvin Designer (%s)\n\n", d.experiment_name);
    t += "# Open the image file set\n";
    t += "OPF_DORVIN " + sets;
    if (gsd && d.gsd_conf_images > 0) t += ",GSD";
    t += "\n\n# Dorvin Scan request\n";
    // The command has 18 fixed values, the last being the number of activations, followed by four
    // values for each activation; two activations make 26. The order and number of the values must
    // stay as they are for whatever reads the command. Without GSD, its laser field is -1 and its
    // other fields are 0; with GSD, the laser is counted from 1.
    t += format("DORVIN_MASR %d,%d,%d,%.4f,%d,%.1f,%d,%.4f,%.4f,%d,%d,%d,%d,%.4f,%d,%d,%d,%d",
                giCamNum ? *giCamNum : 1, gsd ? d.imaging_laser + 1 : -1, gsd ? d.gsd_power : 0,
                gsd ? double(d.gsd_duration) : 0.0, gsd ? d.gsd_conf_images : 0,
                double(d.laser_power), focus ? d.focus_every : 0, depth_of_field,
                double(d.focus_threshold), d.focus_iterations, ex_filter_count() + d.imaging_laser,
                d.em_filter, 0, double(d.exposure),
                iPKShutterMaskFromArrays(ex_count, d.ex_shutters, em_count, d.em_shutters),
                d.continuous, d.repeats, d.count);
    for (int k = 0; k < d.count; ++k) {
        const ActivationSegment& s = d.segments[k];
        t += format(",%d,%.4f,%.4f,%d", s.channel, double(s.power), double(s.duration), s.images);
    }
    t += "\n\n# Close the Image file set\n";
    t += "CLF_DORVIN " + sets + "\n";
    // From here on the macro holds the "#KEY" lines, which iReadLocDesignMacro uses to rebuild the
    // design. A key renamed here must be renamed there too.
    t += "BEEP\n#\n#\n#KEY Dorvin Experiment Designer Keys: Don't Modify\n#\n";
    // Has to come before the other design keys, because the reader clears the rows when it meets
    // this line.
    t += "#KEY EXPERIMENT_TYPE DORVIN\n";
    t += "#KEY DORVIN_STYLE MASR\n";
    t += format("#KEY SL_FREQUENCY %d\n", d.use_focus_hold ? d.focus_every : 0);
    t += format("#KEY SL_THRESHOLD %.6f\n", double(d.focus_threshold));
    t += format("#KEY SL_ITERATIONS %d\n", d.focus_iterations);
    t += format("#KEY PULSE_SEQ_REPEATS %d\n", d.repeats);
    t += gsd ? "#KEY DO_GSD True\n" : "#KEY DO_GSD False\n";
    // The GSD details are written only when GSD is on. Reading a macro without them leaves the
    // design's earlier GSD numbers in place, with GSD itself switched off.
    if (gsd) {
        t += format("#KEY GSD_POWER %d\n", d.gsd_power);
        t += format("#KEY GSD_DURATION %.6f\n", double(d.gsd_duration));
        t += format("#KEY GSD_SETTLING %.6f\n", double(d.gsd_settling));
        t += format("#KEY GSD_CONF_IMAGES %d\n", d.gsd_conf_images);
    }
    t += format("#KEY USE_BEAM_CONCENTRATOR %s\n", d.use_beam_concentrator ? "True" : "False");
    // The reader depends on this order: exposure, laser channel, emission filter, power and the
    // continuous flag.
    t += format("#KEY CHANNEL %.4f,%s,%s,%.1f,%d\n", double(d.exposure), d.imaging_channel_name,
                d.em_filter_name, double(d.laser_power), d.continuous);
    if (ex_count > 0) t += shutter_line("EX_SHUTTERS", ex_count, ex_shutter_names(), d.ex_shutters);
    if (em_count > 0) t += shutter_line("EM_SHUTTERS", em_count, em_shutter_names(), d.em_shutters);
    for (int k = 0; k < LOC_MAX_SEGMENTS; ++k) {
        if (!d.row_on[k]) continue;
        const ActivationSegment& s = d.segments[k];
        t +=
            format("#KEY PULSE_SEQ_SEGMENT %s,%.4f,%.4f,%d\n", short_name(segment_laser(s)).c_str(),
                   double(s.power), double(s.duration), s.images);
    }
    t += "#\n#\n";
    return t;
}

// Writes `text` to a new temporary file in the file's folder and renames it
// over the file, so that a failure leaves an existing file as it was; a
// destination that is not a regular file (a symbolic link) is refused.
bool write_whole(const std::string& path, const std::string& text) {
    if (!imwin::outputPathRefusal(path).empty()) return false;
    imwin::TemporaryFile temporary;
    int fd = -1;
    if (!temporary.create(path, &fd)) return false;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from the count done so far.
        // An interrupted call is repeated, and any other failure ends the loop with the count too
        // low, which is caught below.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // The result of close counts as well, since some file systems report a failed write only then.
    // The file is renamed into place only after the whole text was written and closed.
    const bool closed = ::close(fd) == 0;
    if (done != text.size() || !closed) return false;
    return temporary.commit(0644).empty();
}

// A design line's decimal field: false unless it reads whole as a finite
// number.
bool finite_field(const std::string& text, float* value) {
    const char* start = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    // Refuses an empty field, trailing characters, infinity, NaN and numbers too large for a
    // float. "12.5" passes, while "12.5x" and "1e39" do not. The output is left untouched on
    // failure.
    if (end == start || *end != '\0' || !std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
    *value = float(v);
    return true;
}

// A segment's image count: a whole number the scan can take (1 to 65535).
bool image_count_field(const std::string& text, int* value) {
    const char* start = text.c_str();
    char* end = nullptr;
    const long v = std::strtol(start, &end, 10);
    // Numbers too large for a long are caught as well, because strtol then returns its limit,
    // which lies far above 65535.
    if (end == start || *end != '\0' || v < 1 || v > 65535) return false;
    *value = int(v);
    return true;
}

// Empty fields are kept: "a,,b" gives three fields and an empty text gives one. The result
// therefore has at least one element, and callers may use the first without a check.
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

void read_shutters(const std::string& value, int count, char** names, int* flags, char* em_text,
                   size_t em_text_size) {
    const std::vector<std::string> fields = split_commas(value);
    // Starts at 1 because the first field is the shutter count. Shutters are matched by name and
    // not by position, so a macro still reads correctly when the instrument lists them in another
    // order. Names unknown here are ignored, and shutters the line does not mention keep their
    // flags.
    for (size_t i = 1; i < fields.size(); ++i) {
        const size_t eq = fields[i].find('=');
        if (eq == std::string::npos) continue;
        const std::string name = fields[i].substr(0, eq), state = fields[i].substr(eq + 1);
        for (int s = 0; s < count && s < LOC_MAX_SHUTTERS; ++s) {
            if (!names || !names[s] || name != names[s]) continue;
            flags[s] = state == "T" ? 1 : 0;
            // Only the emission side passes a text buffer. If several shutters are open, the last
            // one read gives the text.
            if (em_text && flags[s]) copy_text(em_text, em_text_size, names[s]);
        }
    }
}

// Finds the laser from the name that macro_text wrote. The first match wins, and -1 tells the
// caller that this instrument has no such laser.
int laser_by_short_name(const std::string& name) {
    const int lasers = iPKControlGetNumLasers();
    for (int l = 0; l < lasers; ++l)
        if (short_name(l) == name) return l;
    return -1;
}

}  // namespace

extern "C" {

int iSaveLocDesignMacro(int ask_name) {
    LocalizationDesign& d = *psLocDesign();
    if (!design_is_valid(d)) return 0;

    const std::string default_name = std::string(d.experiment_name) + ".exp";
    char name[512];
    copy_text(name, sizeof name, default_name.c_str());
    bool prompt = ask_name != 0;
    // Repeats until the name passes the character check or the user cancels. Even when no prompt
    // was asked for, the default name is checked, and a bad one leads to the prompt.
    while (true) {
        if (prompt &&
            WMPromptString("Experiment Macro File Name:", name, default_name.c_str()) != 1)
            return 0;
        const int check = iCheckFileNameChars(name);
        if (check == 0) break;
        WMConfirmError(check == 1   ? "The file name must not contain spaces.\nPlease try again."
                       : check == 2 ? "The file name can't contain strange characters.\nPlease try "
                                      "again."
                                    : "The file name must have at least one character.\nPlease "
                                      "try again.");
        prompt = true;
    }
    // A name typed by the user becomes the experiment's name, so the heading of the macro agrees
    // with its file name.
    if (default_name != name) {
        char base[257];
        vExperimentNameFromFileName(name, base, sizeof base);
        copy_text(d.experiment_name, sizeof d.experiment_name, base);
    }
    char path[512];
    cFormMacroPath(path, sizeof path, name);
    struct stat st {};
    // A file under the default experiment name is overwritten without asking; for other names the
    // user must confirm. The comparison ignores case.
    if (::stat(path, &st) == 0 && strcasecmp(d.experiment_name, kDefaultName) != 0 &&
        !WMConfirm("Macro File %s Exists.\nDo you want to Overwrite it?", path))
        return 0;
    copy_text(d.path, sizeof d.path, path);
    // Worked out at the time of saving from the lens that is active now, and written into the scan
    // command.
    const double depth = LVL_dCalcDepthOfField_um(active_lens_id(), 500.0);
    if (debugging()) std::printf("Saving experiment macro %s\n", path);
    if (!write_whole(path, macro_text(d, depth))) {
        WMConfirmError("Couldn't create macro file %s!", path);
        return 0;
    }
    vSetMainStatusf("Saved Macro %s\n", path);
    if (ccdstruct)
        copy_text(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile, path);
    vSetExperimentType(kExperimentLocalization);
    CCDSendCommand("UPDATEMAC", 1);
    // The design is marked clean only here, after the file was written. Each failure above returns
    // 0 with the flag unchanged.
    d.modified = 0;
    refresh_page();
    return 1;
}

// Reads the "#KEY" lines straight into the shared design, so keys missing from the file leave
// their settings as they were. The path must not point into the design's own path field, which is
// written further down. Returns 1 once the file has been read, even after a warning about a bad
// line.
int iReadLocDesignMacro(const char* path) {
    if (!path || iHaveTIRF() == 0) return 0;
    FILE* in = std::fopen(path, "r");
    if (!in) return 0;
    LocalizationDesign& d = *psLocDesign();
    bool design_info = false;
    int next_row = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, in)) {
        if (std::strlen(line) < 5 || std::strncmp(line, "#KEY", 4) != 0) continue;
        char key[256] = "", value[1024] = "";
        // The value ends at the first white space, and a line with a key but no value is passed
        // over.
        if (std::sscanf(line + 4, " %255s %1023s", key, value) != 2) continue;
        const std::string k = key, v = value;
        design_info = true;
        if (k == "EXPERIMENT_TYPE") {
            // A macro of another experiment type is refused here, before its name or rows reach
            // the design.
            if (v != "DORVIN") {
                std::fclose(in);
                return 0;
            }
            const char* slash = std::strrchr(path, '/');
            vExperimentNameFromFileName(slash ? slash + 1 : path, d.experiment_name,
                                        sizeof d.experiment_name);
            vResetLocDesignRows();
            next_row = 0;
        } else if (k == "DORVIN_STYLE") {
        } else if (k == "DO_GSD") {
            d.gsd_on = strcasecmp(value, "True") == 0 ? 1 : 0;
        } else if (k == "GSD_POWER") {
            d.gsd_power = std::atoi(value);
        } else if (k == "GSD_DURATION") {
            d.gsd_duration = float(std::atof(value));
        } else if (k == "GSD_SETTLING") {
            d.gsd_settling = float(std::atof(value));
        } else if (k == "GSD_CONF_IMAGES") {
            d.gsd_conf_images = std::atoi(value);
        } else if (k == "USE_BEAM_CONCENTRATOR") {
            d.use_beam_concentrator = strcasecmp(value, "True") == 0 ? 1 : 0;
        } else if (k == "SL_FREQUENCY") {
            // A frequency of 0 means that focus hold is off. The interval then goes back to 2, the
            // default, so that switching it on again starts from a usable number.
            const int every = std::atoi(value);
            d.use_focus_hold = every != 0 ? 1 : 0;
            d.focus_every = every != 0 ? every : 2;
        } else if (k == "SL_THRESHOLD") {
            d.focus_threshold = float(std::atof(value));
        } else if (k == "SL_ITERATIONS") {
            d.focus_iterations = std::atoi(value);
        } else if (k == "CHANNEL") {
            const std::vector<std::string> f = split_commas(v);
            float exposure = 0, power = 0;
            // The numbers are checked before any of them is stored, so a bad line changes nothing
            // in the channel settings. The break leaves the reading loop, and the lines after it
            // are not read.
            if (f.size() < 4 || !finite_field(f[0], &exposure) || !finite_field(f[3], &power)) {
                WMShowWarning(
                    "Dorvin Experiment: Bad CHANNEL keyword line in macro file.\nExperiment "
                    "macro may be invalid");
                break;
            }
            d.exposure = exposure;
            std::snprintf(d.exposure_text, sizeof d.exposure_text, "%6.4f", double(d.exposure));
            const int ex = laser_channel_by_name(f[1]);
            // A laser or filter unknown to this instrument keeps the design's present choice,
            // index and name alike, while exposure and power are still taken from the file.
            if (ex >= 0) {
                d.imaging_laser = ex - ex_filter_count();
                copy_text(d.imaging_channel_name, sizeof d.imaging_channel_name, f[1].c_str());
            }
            const int em = iFindChannelByName(f[2].c_str(), 1);
            if (em >= 0) {
                d.em_filter = em;
                copy_text(d.em_filter_name, sizeof d.em_filter_name, f[2].c_str());
            }
            d.laser_power = power;
            // The continuous flag is optional, so a line with only four fields is accepted and
            // keeps the present setting.
            if (f.size() > 4) d.continuous = std::atoi(f[4].c_str());
        } else if (k == "EX_SHUTTERS") {
            read_shutters(v, iNumExShutters ? *iNumExShutters : 0, ex_shutter_names(),
                          d.ex_shutters, nullptr, 0);
        } else if (k == "EM_SHUTTERS") {
            read_shutters(v, iNumEmShutters ? *iNumEmShutters : 0, em_shutter_names(),
                          d.em_shutters, d.em_shutter_text, sizeof d.em_shutter_text);
        } else if (k == "PULSE_SEQ_REPEATS") {
            d.repeats = std::atoi(value);
        } else if (k == "PULSE_SEQ_SEGMENT") {
            // Segments beyond the design's rows are passed over without a warning.
            if (next_row >= LOC_MAX_SEGMENTS) continue;
            const int row = next_row++;
            // The row is switched off, and the count cut back to the rows before it, until the
            // line proves good. If the third segment is bad after two good ones, row 2 stays off
            // and the count stays 2. Rows left from an earlier design are not counted either.
            d.row_on[row] = 0;
            d.count = std::min(d.count, row);
            const std::vector<std::string> f = split_commas(v);
            const int laser = laser_by_short_name(f[0]);
            if (laser < 0) {
                WMShowWarning(
                    "Bad PULSE_SEQ_SEGMENT keyword line in macro file. (Activation "
                    "wavelength)\nExperiment macro may be invalid");
                break;
            }
            float power = 0, duration = 0;
            int images = 0;
            if (f.size() < 4 || !finite_field(f[1], &power) || !finite_field(f[2], &duration) ||
                !image_count_field(f[3], &images)) {
                WMShowWarning(
                    "Bad PULSE_SEQ_SEGMENT keyword line in macro file.\nExperiment macro may be "
                    "invalid");
                break;
            }
            // Switches the row on and recounts the run of rows from the top.
            vSetLocDesignRow(row, laser, power, duration, images);
        }
    }
    std::fclose(in);

    copy_text(d.path, sizeof d.path, path);
    // Waits until the whole file is read, because the range depends on the imaging laser, and the
    // power from the file is clamped to it.
    read_power_range(d);
    d.modified = 0;
    refresh_page();
    if (design_info) {
        vSetExperimentType(kExperimentLocalization);
    } else {
        // A file without a single design key is still accepted as an experiment, but as a custom
        // one, since the design page cannot show what it does.
        WMShowWarning(
            "Experiment Macro has no Experiment Designer\ninformation. Although the experiment "
            "may still\nbe valid, the Design Experiment tab page will not\nreflect the "
            "experiment contents.\n\n(The macro file may have been edited.)\n");
        vSetExperimentType(kExperimentCustom);
    }
    if (iHaveLBC()) {
        // Both sides are reduced to 0 or 1 before they are compared. A difference only brings a
        // warning; the hardware is not moved from here.
        const int current = iGetLBCPosition() ? 1 : 0;
        if (current != (d.use_beam_concentrator ? 1 : 0))
            WMShowWarning(
                "The Localization experiment is requesting\nthat the Laser Beam Concentrator is "
                "%s,\nbut it is currently %s. Please use the\nTIRF settings tool to set the state "
                "of the\nhardware properly or change the experiment design.",
                d.use_beam_concentrator ? "In" : "Out", current ? "In" : "Out");
    }
    // Remembers the macro in the user settings. Files refused earlier return before this point and
    // are not remembered.
    IWSetConfig("K3D_LAST_EXP_MACRO", path);
    IWSaveUserConfig();
    return 1;
}

}  // extern "C"
