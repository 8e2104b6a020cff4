// SAVEDEF: the start-up macro and the emission filter set's macro written
// from the current state, each through a temporary file renamed over the
// old one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera/camera_module.h"
#include "controller_client/laser_path.h"
#include "controller_client/shutters.h"
#include "camera/acq_commands.h"
#include "controller_client/acq_modes.h"
#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/startup_macro.h"
#include "formkit/formkit.h"

namespace {

bool verbose_on() {
    return verbose && *verbose;
}

// A null flag counts as OFF.
const char* on_off(const int32_t* flag) {
    return flag && *flag ? "ON" : "OFF";
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[1024];
    // Text beyond 1023 characters is cut, so callers format one macro line at a time and append
    // it.
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// The name of channel c as ^GROUP expects it back.
std::string channel_name(const CCDStruct* r, int c) {
    // Channels count from 0, filters first and lasers after them: with 6 filters, channel 7 is
    // laser 1. A laser without a name of its own falls back to its mode's name, so sAcqMode[c]
    // must not be null here; channel_block checks that before calling.
    if (c < r->nexfilter) return r->exfiltername && r->exfiltername[c] ? r->exfiltername[c] : "";
    int count = 0;
    char** names = nullptr;
    vGetLaserChannelNames(&count, &names);
    const int laser = c - r->nexfilter;
    if (names && laser < count && names[laser]) return names[laser];
    return sAcqMode[c]->name;
}

// One GROUP line per channel, then EXFILTER for a filter channel.
std::string channel_block(const CCDStruct* r) {
    std::string out;
    int channels = iGetAcqModeCount();
    // Without laser channels the list ends at the last excitation filter.
    if (!iLaserChannelsEnabled()) channels = std::min(channels, int(r->nexfilter));
    for (int c = 0; sAcqMode && c < channels; c++) {
        AcqMode* mode = sAcqMode[c];
        if (!mode) continue;
        // The macro counts from 1. A filter channel writes its mode's filter position, while a
        // laser channel writes its own channel number: with 6 filters, c = 7 gives 8.
        const int excitation = c < r->nexfilter ? mode->exIndex + 1 : c + 1;
        int mask = 0;
        iShutterMaskConvert(&mask, mode->illuminationShutters, ACQ_MODE_MAX_SHUTTERS >= 4 ? 4 : 0,
                            mode->cameraShutters, ACQ_MODE_MAX_SHUTTERS, SHUTTER_FLAGS_TO_MASK);
        // Filter indexes are stored from 0 and written from 1, so emIndex 0 appears as 1; gain
        // index and camera number are written as stored.
        out += format("GROUP %d \"%s\" %d %d %d %.6f %.2f %d %d %d %d %d %d\n", c + 1,
                      channel_name(r, c).c_str(), excitation, mode->emIndex + 1, mode->ndIndex + 1,
                      double(mode->exposure), double(mode->targetMaxIntensity), mask,
                      mode->gainIndex[0], mode->camera, mode->framesToAverage, mode->window,
                      mode->displayOption);
    }
    // Written after the GROUP lines, and only when the current mode is a filter channel. A current
    // laser channel, or an index below 0, leaves the line out.
    const int current = iGetCurrentAcqMode();
    if (current >= 0 && current < r->nexfilter && r->exfiltername && r->exfiltername[current])
        out += format("EXFILTER %s\n", r->exfiltername[current]);
    return out;
}

std::string startup_text(const CCDStruct* r) {
    std::string out;
    // The active lens index is checked against the lens count before it is used to read the name
    // table.
    const char* lens = r->gcLensNames && r->giActiveLens >= 0 && r->giActiveLens < r->giNumLenses &&
                               r->gcLensNames[r->giActiveLens]
                           ? r->gcLensNames[r->giActiveLens]
                           : "";
    out += format("USECAM %d\n", r->giCamNum);
    out += format("SIZE %d %d\n", r->nx, r->ny);
    out += format("EXP %f\n", double(r->gfExposure));
    out += format("BIN %d\n", r->giActiveBinning);
    out += format("LENS %s\n", lens);
    // Macro camera numbers start at 1 and gsCam at 0, so camera 1 is gsCam[0]. Cameras without a
    // record are left out.
    for (int i = 1; i <= std::min(int(r->giNumCams), K3DCAM_MAX_CAMERAS); i++) {
        const CamInfo* cam = gsCam[i - 1];
        if (!cam) continue;
        out += format("GAIN2 %d %d\n", i, cam->gain_index);
        out += format("SPEED2 %d %d\n", i, cam->speed_index);
    }
    // Repeated after the per-camera lines, so the current camera is the last one the macro selects
    // by USECAM.
    out += format("USECAM %d\n", r->giCamNum);
    out += r->gfScopeMag != 1.0f ? "MAG ON\n" : "MAG OFF\n";
    out += format("XSTEP %f\n", double(r->gfGUI_XStep));
    out += format("YSTEP %f\n", double(r->gfGUI_YStep));
    out += format("ZSTEP %f\n", double(r->gfGUI_ZStep));
    out += format("AUTOSCALE %s\n", on_off(&r->autoscale));
    out += format("AUTORANGE %s\n", giAutoHistRange ? "ON" : "OFF");
    out += format("STATS %s\n", on_off(&r->iCalcStats));
    out += format("HIST %s\n", on_off(&r->giHistogram));
    out += format("AUTOVIEW %s\n", on_off(&r->giLaunchViewerFlag));
    // The channel lines belong here only while there is at most one filter wheel set of each kind.
    // With several emission sets, iSaveDefaults writes them to a macro named after the active set.
    if (r->giNumExFilterWheelSets <= 1 && r->giNumEmFilterWheelSets <= 1 && r->haveexfilter)
        out += channel_block(r);
    const int turret = iGetCurrentMTFilter();
    if (iGetNumMTFilters() > 0) {
        const MTFilterRecord* position = pGetMTFilterRecord(turret);
        if (position && position->name && position->name[0])
            out += format("SET_POLYCHROIC %s\n", position->name);
    }
    return out;
}

// Writes `text` to a temporary file beside `path` and renames it over
// `path`: the old file stays whole when anything fails. True when written.
bool replace_file(const std::string& path, const std::string& text) {
    const size_t slash = path.rfind('/');
    // The temporary file goes in the target's own folder because rename cannot cross file systems.
    // For "/home/u/a.exp" the folder is "/home/u"; a bare file name uses the current folder.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string temporary = folder + "/.Scanora3D.exp.XXXXXX";
    // mkstemp replaces the XXXXXX in place, so temporary afterwards holds the real name needed for
    // rename and unlink.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    // The mode a new file would get, or the old file's.
    struct stat st {};
    mode_t mode = 0;
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back straight away. A mask of 022
        // gives mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // mkstemp creates the file with mode 0600, which the rename would otherwise carry over to the
    // macro.
    fchmod(fd, mode);
    FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It runs even
    // after a short write, and both results must be good before the old file is replaced.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void savedef_com(void*) {
    iSaveDefaults();
}

// Returns 1 when every file that applies was written. A 0 can also come after the start-up macro
// was already replaced, when the filter set's macro fails.
int iSaveDefaults(void) {
    const CCDStruct* r = ccdstruct;
    if (!r) return 0;
    char path[512];
    vGetStartupMacroName(path, sizeof path);
    if (verbose_on()) std::printf("Saving Scanora3D configuration startup macro\n");
    if (!replace_file(path, startup_text(r))) return 0;
    WMLogMessage("Scanora3D: Saved Startup File %s\n", path);

    const int active = r->giActiveEmFilterWheelSet;
    // With at most one emission set, or no usable name for the active one, the start-up macro
    // alone counts as success.
    if (r->giNumEmFilterWheelSets <= 1 || active < 0 || active >= r->giNumEmFilterWheelSets ||
        !r->gcEmFilterWheelSetNames || !r->gcEmFilterWheelSetNames[active])
        return 1;
    const char* set = r->gcEmFilterWheelSetNames[active];
    // The set name comes from the controller: it names a file in the home
    // folder, never another folder.
    if (!set[0] || std::strchr(set, '/')) return 0;
    const char* home = std::getenv("HOME");
    // HOME "/home/u" and set "A" give "/home/u/Scanora3D_FW_A.exp", so each set keeps its own
    // file.
    const std::string macro = format("%s/Scanora3D_FW_%s.exp", home ? home : "", set);
    if (verbose_on()) std::printf("Saving Scanora3D filter set macro %s\n", macro.c_str());
    if (!replace_file(macro, channel_block(r))) return 0;
    WMLogMessage("Scanora3D: Saved Filter Wheel Startup File %s\n", macro.c_str());
    return 1;
}

}  // extern "C"
