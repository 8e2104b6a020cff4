// The snapshot dialog "Scanora3D Snapshot": saves one image per chosen
// channel (up to five) into "<name>_snapshot_K3D.lv" in the data folder,
// optionally deconvolved in 2-D, or one optical-axis-integration image per
// channel through the ZXI scan. The name's trailing number counts on after
// each snapshot.

#include <X11/Intrinsic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/pctalk.h"
#include "controller_client/acq_modes.h"
#include "core/acquisition_helpers.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "program_internal.hpp"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/settings_dialog_testing.h"
#include "experiment/post_processing.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/imfile.h"
#include "controller_client/laser_module.h"
#include "core/macro_run_state.h"

namespace {

// Builds the snapshot dialog once and keeps its whole state in one static object, whose fields the
// widgets edit directly. Each of the five slots pairs a toggle with an index that serves both as
// position in the channel name list and as acquisition mode number. "Do It" checks every input
// first, then opens the file, acquires through one ZXI command or a loop over the modes, and
// finally restores the settings it changed. The C functions at the end show the dialog and reload
// its channels from outside.
constexpr int kSlots = 5;
constexpr int kChannelText = 10;  // 9 characters
// ZXI frames reach their file through this ID, so do_it refuses to start while another open file
// carries it. Ordinary snapshots use the other ID and save through the file pointer instead.
constexpr int kZxiFileId = 9999900;
constexpr int kSnapshotFileId = 9999998;
// Added only when the path is made, never to the name field. The number therefore stays at the end
// of the name, where it can be counted on.
const char kSuffix[] = "_snapshot_K3D.lv";

// Copies the four global layout positions when constructed and puts them back when it goes out of
// scope. Building a window moves these globals, so without it a form being laid out elsewhere
// would continue in the wrong place.
struct LayoutScope {
    Widget form = current_form, row = xstart, last = left, above = top;
    ~LayoutScope() { current_form = form, xstart = row, left = last, top = above; }
};

// The addresses of these fields are handed to the widgets, so the object must not be moved or
// copied while the window exists. N() holds the only instance.
struct Snapshot {
    // Stays negative until build() has run; both C functions test it for that.
    int window = -1;
    bool shown = false;
    char name[FILE_NAME_SIZE] = "";
    int use[kSlots] = {1, 0, 0, 0, 0};
    // Values from nexfilter upward mean laser channels, see laser_channel().
    int index[kSlots] = {0, 1, 2, 3, 4};
    char text[kSlots][kChannelText] = {};
    Widget list[kSlots] = {};
    Widget toggle[kSlots] = {};
    int decon = 0;
    int zxi = 0;
    float thickness = 5.0f;
    int show = 1;
    int short_warning = 0;
    std::vector<std::string> names;
    // Pointers into the strings of names, not copies. Any change to names leaves them dangling
    // until load_channel_names fills the list again.
    std::vector<char*> items;
    Widget thickness_label = nullptr, thickness_field = nullptr, name_field = nullptr;
    std::map<std::string, Widget> widgets;
};

Snapshot& N() {
    static Snapshot s;
    return s;
}

CCDStruct* rec() {
    return ccdstruct;
}

// Refresh keywords are dispatched only where they are registered.
void refresh(const char* line) {
    char keyword[KEYWORD_NAME_MAX + 1];
    // The scan stops at the first blank, so only the keyword of a longer line is looked up. The
    // width of 50 requires KEYWORD_NAME_MAX to be at least 50.
    std::sscanf(line, "%50s", keyword);
    if (iLookupKeyword(keyword) >= 0) CCDSendCommand(line, 1);
}

// Rebuilds names and items together. If the query fails, both the old names and the old pointers
// are gone and the lists come out empty.
void load_channel_names() {
    Snapshot& s = N();
    int count = 0, longest = 0;
    char** names = nullptr;
    s.names.clear();
    if (iGetExChannelNameList(&count, &names, &longest) >= 0 && names) {
        for (int i = 0; i < count; i++) s.names.push_back(names[i] ? names[i] : "");
        // The strings have been copied into names by now, so the list can be released.
        vFreeStringList(count, names);
    }
    s.items.clear();
    // Runs only after names is complete: adding a string can move the earlier ones and would spoil
    // pointers already taken.
    for (std::string& n : s.names) s.items.push_back(n.data());
    // Gives items.data() a real entry to point at. The lists are still told names.size(), which is
    // 0 in this case.
    if (s.items.empty()) s.items.push_back(const_cast<char*>(""));
}

// Writes the slot's channel name into its text and, once the list exists, reloads the list with
// the current items. An index without a name gives empty text, which do_it rejects for a selected
// slot. Names are cut to 9 characters.
void show_slot(int slot) {
    Snapshot& s = N();
    const int i = s.index[slot];
    std::snprintf(s.text[slot], kChannelText, "%s",
                  i >= 0 && i < int(s.names.size()) ? s.names[size_t(i)].c_str() : "");
    if (s.list[slot])
        WMResetComboBox(s.list[slot], s.items.data(), int(s.names.size()), s.text[slot],
                        kChannelText);
}

// The flags themselves serve as sensitivity: a channel list is usable only while its slot is on,
// and the thickness only while ZXI is on.
void follow_toggles() {
    Snapshot& s = N();
    for (int k = 0; k < kSlots; k++)
        if (s.list[k]) WMSetSensitiveField(s.list[k], s.use[k]);
    if (s.thickness_label) WMSetSensitiveField(s.thickness_label, s.zxi);
    if (s.thickness_field) WMSetSensitiveField(s.thickness_field, s.zxi);
}

// Called whenever a slot, a channel, the ZXI toggle or the thickness changes. Besides the warning
// it updates which fields are usable, so follow_toggles must run even when ZXI is off.
void short_exposure_check() {
    Snapshot& s = N();
    if (s.zxi) {
        // Starts far above the limit, so no warning appears when no selected slot has a valid
        // mode.
        float shortest = 99999.0f;
        for (int k = 0; k < kSlots; k++) {
            const int i = s.index[k];
            if (!s.use[k] || i < 0 || !sAcqMode || i >= iGetAcqModeCount()) continue;
            shortest = std::min(shortest, sAcqMode[i]->exposure);
        }
        // Both limits are strict. The default thickness of 5.0 never warns, while 8.0 with a
        // shortest exposure of 0.2 seconds does. Byte 181 is the micro sign in Latin-1, which with
        // the m after it forms the unit.
        if (s.thickness > 5.0f && shortest < 0.5f)
            WMShowWarningNA(&s.short_warning,
                            "When ZXI scanning is enabled, the exposure time specifies\nthe time "
                            "allocated for the entire Z scan. The combination\nof a short exposure "
                            "(%.3f secs) and a long Z scan (%.1f %cm)\ncan result in an incomplete "
                            "Z scan.\n",
                            double(shortest), double(s.thickness), char(181));
    }
    follow_toggles();
}

// With automatic versions on, makes sure that the name ends in a digit. "cell" becomes "cell01",
// "cell7" is kept, and the single character "7" first becomes "7_" and then "7_01".
void name_cb(void*) {
    Snapshot& s = N();
    if (giAutoVersionNames && s.name[0]) {
        std::string name = s.name;
        if (name.size() < 2) name += "_";
        if (!std::isdigit(static_cast<unsigned char>(name.back()))) name += "01";
        // Keeps one character spare beyond the terminating null, the same limit do_it applies
        // before counting on. A name that is too long is left as typed.
        if (name.size() + 1 >= sizeof s.name) {
            WMShowWarning("The file name is too long.");
        } else {
            std::snprintf(s.name, sizeof s.name, "%s", name.c_str());
        }
    }
    if (s.name_field) WMUpdateField(s.name_field);
}

// The excitation filters come first in the numbering and the lasers follow. With 6 filters, index
// 7 is a laser, and do_it asks for it as laser 1.
bool laser_channel(int index) {
    CCDStruct* r = rec();
    return r && index >= r->nexfilter;
}

void warn(const char* text) {
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    WMShowWarning("%s", text);
}

// The snapshot itself ("Do It").
void do_it(void*) {
    // All refusals come before the first change of state, so a refused snapshot leaves the files,
    // the acquisition mode and the flags untouched.
    Snapshot& s = N();
    CCDStruct* r = rec();
    if (!r) return;
    MacroRunState* run = psMacroRunState();
    // A paused or waiting macro counts as well as a running one. An ordinary snapshot skips this
    // test and depends on iExperimentAllowsRequest below.
    if (s.zxi && (iGetMacroRunning() || iGetMacroPauseState() || run->waiting)) {
        warn("An ZXI Snapshot cannot be taken during\na running or paused experiment.");
        return;
    }
    // The ZXI scan saves into the first open file with its ID: a current
    // file opened before would receive the snapshot's frames.
    if (s.zxi) {
        if (const FileInfo* open = psFindFileInfo(kZxiFileId)) {
            WMShowWarning("A ZXI Snapshot cannot be taken while the image file\n%s\nis open.",
                          open->path ? open->path : "");
            return;
        }
    }
    if (!iExperimentAllowsRequest(4, 1)) {
        warn("The experiment must be paused\nto take a snapshot");
        return;
    }
    if (!s.name[0]) {
        warn("You must supply an Image File Name.");
        return;
    }
    std::string path;
    // A name that starts with a slash is taken as a full path. Otherwise "cell01" in the folder
    // /data gives /data/cell01_snapshot_K3D.lv.
    if (s.name[0] == '/') {
        path = std::string(s.name) + kSuffix;
    } else {
        const char* folder = cGetValidDataDirectory();
        path = std::string(folder ? folder : ".") + "/" + s.name + kSuffix;
    }
    // The path and the counted-on name must both fit their buffers.
    if (path.size() >= FILE_NAME_SIZE ||
        (giAutoVersionNames && std::strlen(s.name) + 1 >= sizeof s.name)) {
        warn("The file name is too long.");
        return;
    }
    // The whole path is tested, so a blank in the data folder's name is refused too.
    switch (iCheckFileNameChars(path.c_str())) {
        case 1:
            warn("The file name must not contain spaces.");
            return;
        case 2:
            warn("The file name can't contain strange characters.");
            return;
        case 3:
            warn("The name must have at least one character.");
            return;
        default:
            break;
    }
    const bool exists = access(path.c_str(), F_OK) == 0;
    // Only asks; the old file is removed further down, after the channel checks. If one of those
    // fails, the file is still there.
    if (exists && !WMConfirm("File %s exists. Overwrite it?", path.c_str())) return;
    int used = 0;
    // This count also goes into the new file's creation and into the head of the ZXI command.
    for (int k = 0; k < kSlots; k++) used += s.use[k] ? 1 : 0;
    if (used == 0) {
        warn("You must specify at least one channel");
        return;
    }
    for (int k = 0; k < kSlots; k++) {
        if (!s.use[k]) continue;
        // Empty text means that the slot's index had no channel name when it was last shown.
        if (!s.text[k][0]) {
            warn("You must specify valid filters\nfor each selected channel");
            return;
        }
        // Lasers are refused outright for ZXI; for an ordinary snapshot each selected one must
        // report ready.
        if (laser_channel(s.index[k])) {
            if (s.zxi) {
                warn("ZXI Scans are not supported with laser illumination");
                return;
            }
            if (!iPKControlIsLaserReady(s.index[k] - r->nexfilter)) {
                WMShowWarning("%s for channel %d is not ready.", s.text[k], k + 1);
                return;
            }
        }
    }

    // These four values are read before anything is switched and are put back at the end, so the
    // snapshot does not alter the user's settings.
    const int kept_mode = iGetCurrentAcqMode();
    const int kept_decon = giDeconvolve2D;
    const int kept_display = r->giDisplayImagesFlag;
    const int kept_post = iPostProcessingEnabled();

    if (exists) unlink(path.c_str());
    FileInfo* file =
        psCreateFileInfo(s.zxi ? kZxiFileId : kSnapshotFileId, path.c_str(), "new", 1, used, 1, 1);
    if (!file) {
        WMShowWarning("Failed to open file %s", path.c_str());
        iSwitchAcqMode(kept_mode, 1);
        return;
    }
    IMCrExHdr(file->stream, -1, -1);
    std::string title = "Scanora3D Snapshot Image";
    if (s.zxi) title += " (ZXI)";
    if (s.decon) title += " (Deconvolved)";
    char titles[IM_TITLE_BYTES] = {};
    std::snprintf(titles, sizeof titles, "%s", title.c_str());
    std::snprintf(file->title, sizeof file->title, "%s", titles);
    IMAlLab2(file->stream, titles, 0, 1);
    const float pixel = fGetPixelSizeUm();
    // The Z step can be negative, depending on direction, but a spacing in the header is a
    // distance.
    const float spacing[3] = {pixel, pixel, std::fabs(r->gfGUI_ZStep)};
    IMAlDel(file->stream, spacing);
    int lens = 0;
    // The lens ID stays 0 unless the active lens is a valid index into the table.
    if (r->giLensIDs && r->giActiveLens >= 0 && r->giActiveLens < r->giNumLenses)
        lens = r->giLensIDs[r->giActiveLens];
    IMAlDat(file->stream, 100, lens, 0, 0, 0.0f, 0.0f);

    // From here on errors leave the loops with break, not return. A return would skip the code at
    // the end that closes the file, restores the settings and releases this lock.
    vSetWaitingLock(1);
    const int em = r->actemfilter;
    // Tests the emission filter active before any channel is switched, and the result holds for
    // the whole snapshot. The null and range checks must come before the wavelength is read.
    if (s.decon && r->emwavelength && em >= 0 && em < r->nemfilter && r->emwavelength[em] > 200) {
        giDeconvolve2D = 1;
        r->giDisplayImagesFlag = 1;
        giWriteDeconvolvedFrame = 1;
    }

    const int modes = iGetAcqModeCount();
    if (s.zxi) {
        char line[1024];
        // The head holds the thickness and the channel count, and seven fields per channel are
        // appended. Thickness 5 with two channels starts as "SCANZXI2 1,5.0000,1,8.0000,2".
        int n = std::snprintf(line, sizeof line, "SCANZXI2 %d,%.4f,%d,%.4f,%d", 1,
                              double(s.thickness), 1, 8.0, used);
        for (int k = 0; k < kSlots; k++) {
            const int i = s.index[k];
            if (!s.use[k] || i < 0 || i >= modes || !sAcqMode) continue;
            const AcqMode& m = *sAcqMode[i];
            int mask = 0;
            int32_t ill[ACQ_MODE_MAX_SHUTTERS], cam[ACQ_MODE_MAX_SHUTTERS];
            for (int j = 0; j < ACQ_MODE_MAX_SHUTTERS; j++) {
                // The mode's shutter flags are copied into int32_t arrays, the form in which they
                // are passed on to be packed into one mask.
                ill[j] = m.illuminationShutters[j];
                cam[j] = m.cameraShutters[j];
            }
            iShutterMaskConvert(&mask, ill, r->iNumExShutters, cam, r->iNumEmShutters,
                                SHUTTER_FLAGS_TO_MASK);
            n += std::snprintf(line + n, sizeof line - size_t(n), ",%d,%d,%d,%.3f,%d,%d,%d",
                               m.exIndex, m.emIndex, m.ndIndex, double(m.exposure), r->giCamNum, 3,
                               mask);
            // snprintf returns the length it wanted, so n can pass the end of the buffer. Without
            // this stop, the remaining size would wrap to a huge number on the next pass.
            if (n >= int(sizeof line)) break;
        }
        WMLogMessage("K3DSnapshot [ZXI]: %s", line);
        // One command covers all channels; no image is saved from here.
        CCDSendCommand(line, 1);
    } else {
        int wave = 0;
        for (int k = 0; k < kSlots; k++) {
            const int i = s.index[k];
            if (!s.use[k] || i < 0 || i >= modes) continue;
            // Selects the channel's mode before its shutters are applied and the image is taken.
            // The mode in use beforehand returns only after the file is closed.
            iSwitchAcqMode(i, 0);
            vApplyActiveShutters();
            // With more than one frame to average, AVG replaces the single CCD exposure, and
            // success is read from cmd_status instead of the return value.
            if (r->iFramesToAvg > 1) {
                char line[32];
                std::snprintf(line, sizeof line, "AVG %d", r->iFramesToAvg);
                CCDSendCommand(line, 1);
                if (!cmd_status || *cmd_status != 1) {
                    WMConfirmError("Frame Average Acquisition failed!");
                    break;
                }
            } else if (CCDSendCommand("CCD", 1) != 1) {
                WMConfirmError("Image Acquisition failed!");
                break;
            }
            // Read after the mode switch, so the stored wavelength belongs to this channel. It is
            // 0 when the filter index is out of range.
            const int active_em = r->actemfilter;
            // The header has room for a fixed number of wavelengths; images beyond that are still
            // saved, without one.
            if (wave < FILE_MAX_WAVES)
                file->waves[wave++] = r->emwavelength && active_em >= 0 && active_em < r->nemfilter
                                          ? float(r->emwavelength[active_em])
                                          : 0.0f;
            if (iSaveImageToFile(file, 1) != 0) break;
        }
    }

    // Post-processing controls are off while the file is closed and the settings are restored;
    // their earlier state returns a few lines below.
    vSetPostProcessingSensitive(0);
    iCloseImageFile(file, s.show, nullptr, 0);
    if (!s.show) {
        const std::string note = "Saved image file:\n" + path;
        WMPostInfo(note.c_str(), 5);
    }
    iSwitchAcqMode(kept_mode, 1);
    giDeconvolve2D = kept_decon;
    r->giDisplayImagesFlag = kept_display;
    giWriteDeconvolvedFrame = 0;
    vSetPostProcessingSensitive(kept_post);
    if (giAutoVersionNames && s.name[0]) {
        // Counts on after the file was written under the old name, so the next press uses a new
        // one. The field is redrawn because its buffer was changed behind it.
        vIncrementFileNameNumber(s.name);
        if (s.name_field) WMUpdateField(s.name_field);
    }
    // These bring other windows up to date after the mode changes. refresh() drops any keyword
    // that is not registered.
    refresh("UPDATESETTINGSGUI");
    refresh("UPDATEIMGSTATSGUI");
    refresh("SETRUNMACROGUISTATE");
    refresh("UPDATERUNMACROGUI");
    vSetWaitingLock(0);
}

// Runs once, on first showing. The channel names must be loaded before the lists are made, since
// the lists are given pointers into them.
void build() {
    k3d::register_window_hooks();
    Snapshot& s = N();
    CCDStruct* r = rec();
    LayoutScope keep;
    s.window = WMInitSubMenu("Scanora3D Snapshot");
    load_channel_names();
    s.decon = giDeconvolve2D ? 1 : 0;
    s.index[0] = iGetCurrentAcqMode();
    const int filters = r ? r->nexfilter : 0;
    // Slots beyond the filter count fall back to channel 0. With 3 filters the indexes are the
    // current mode, 1, 2, 0, 0.
    for (int k = 1; k < kSlots; k++) s.index[k] = k < filters ? k : 0;

    WMAddInfoButton("Image File Name", nullptr);
    WMAddToolTip("Supply a name for the image file.\nDestination will be the current Data folder");
    s.name_field = WMAddCharField(s.name, sizeof s.name, 20, name_cb, nullptr, 0, 0);
    s.widgets["Image File Name"] = s.name_field;
    WMAddSeparator();
    s.widgets["Deconvolve (2D) Images"] =
        WMAddToggleButton("Deconvolve (2D) Images", &s.decon, nullptr, nullptr, 0, 0);
    WMAddToolTip("Do a simple deconvolution on\neach image before saving");
    WMNewRow();
    s.widgets["Do ZXI Scan"] = WMAddToggleButton(
        "Do ZXI Scan", &s.zxi, [](void*) { short_exposure_check(); }, nullptr, 0, 0);
    WMAddToolTip("Scan a depth range as an\nOptical Axis Integration image");
    WMAddInfoButton("    ", nullptr);
    s.thickness_label = WMAddInfoButton("Thickness", nullptr);
    WMAddToolTip("ZXI Z scan range. Focus will\nstart half this thickness away.");
    // Static because the field is given their addresses and may use them after this function has
    // returned.
    static float lo = 0.0f, hi = 50.0f;
    static int decimals = 2;
    s.thickness_field = WMAddFloatField(
        &s.thickness, 1, 6, 8, &lo, &hi, &decimals, [](void*, float*) { short_exposure_check(); },
        nullptr, 0, 0);
    s.widgets["Thickness"] = s.thickness_field;
    s.widgets["Thickness:label"] = s.thickness_label;
    WMAddSeparator();
    WMAddInfoButton("Select Channels", nullptr);
    WMAddToolTip(
        "Choose channels to save by specifying\nExcitation. Emission, Exposure, etc. will\n"
        "follow main Scanora3D settings.");
    WMNewRow();
    WMStartTable(kSlots, 2, 0);
    for (int k = 0; k < kSlots; k++) {
        const std::string label = std::to_string(k + 1);
        s.toggle[k] = WMAddToggleButton(
            label.c_str(), &s.use[k], [](void*) { short_exposure_check(); }, nullptr, 0, 0);
        const int i = s.index[k];
        std::snprintf(s.text[k], kChannelText, "%s",
                      i >= 0 && i < int(s.names.size()) ? s.names[size_t(i)].c_str() : "");
        s.list[k] = WMAddComboBox(
            s.text[k], s.items.data(), int(s.names.size()), kChannelText, 10, 0,
            [](int index, const char*, void* client) {
                if (index < 0) return;
                // The client pointer carries the slot number itself. The index must be stored
                // before the check, which reads the exposure of the newly chosen mode.
                N().index[int(intptr_t(client))] = index;
                short_exposure_check();
            },
            reinterpret_cast<void*>(intptr_t(k)), 0, 0);
        s.widgets["Slot " + label] = s.toggle[k];
        s.widgets["Slot " + label + ":channel"] = s.list[k];
    }
    WMEndTable();
    WMAddSeparator();
    s.widgets["Done"] = WMAddDoneButton(
        "Done",
        [](void*) {
            // Only hides the window. The widgets and choices remain and reappear at the next
            // showing.
            WMUndisplaySubMenu(N().window);
            N().shown = false;
        },
        nullptr, 0, 0);
    WMAddToolTip("Close this window");
    s.widgets["Do It"] = WMAddFuncButton("Do It", do_it, nullptr, 0, 0);
    WMAddToolTip("Save the image to disk");
    s.widgets["Show Image"] = WMAddToggleButton("Show Image", &s.show, nullptr, nullptr, 0, 0);
    WMAddToolTip("Show the image in a window\nafter it has been saved");
    WMAddHelpButton("K3DSnapshot");
    // Comes last because it needs the lists and the thickness widgets to exist.
    follow_toggles();
}

}  // namespace

Widget wSnapshotDialogWidget(const char* name) {
    // Null is looked up as an empty name. find is used because operator[] would add an entry for
    // each unknown name.
    auto it = N().widgets.find(name ? name : "");
    return it == N().widgets.end() ? nullptr : it->second;
}

int iSnapshotDialogShown(void) {
    return N().shown ? 1 : 0;
}

const char* cSnapshotImageName(void) {
    return N().name;
}

extern "C" {

int K3DShowSnapshotDialog(void) {
    Snapshot& s = N();
    // Later calls show the existing window with its earlier choices.
    if (s.window < 0) build();
    WMDisplaySubMenu(s.window);
    s.shown = true;
    // The suggested name is taken only when the field is empty, so a typed or counted-on name
    // survives closing and reopening.
    if (!s.name[0]) {
        std::snprintf(s.name, sizeof s.name, "%s", cNextImageFileName);
        if (s.name_field) WMUpdateField(s.name_field);
    }
    return 1;
}

// Does nothing until the dialog has been built, as build() loads the names itself. Afterwards it
// points every slot at one reference channel, which replaces the user's choices but leaves the
// slot toggles as they are.
void vRefreshSnapshotChannels(void) {
    Snapshot& s = N();
    CCDStruct* r = rec();
    if (s.window < 0 || !r) return;
    load_channel_names();
    const int current = iGetCurrentAcqMode();
    int reference = 0;
    // The current mode serves when a valid excitation filter is active, or when lasers are enabled
    // and the mode lies in their range. With 4 filters, none active and mode 5, the reference is 5
    // with lasers enabled and 0 without.
    if ((r->actexfilter >= 0 && r->actexfilter < r->nexfilter) ||
        (iLaserChannelsEnabled() && current >= r->nexfilter))
        reference = current;
    for (int k = 0; k < kSlots; k++) {
        s.index[k] = reference;
        // Needed even where the index is unchanged: the reload replaced the strings, and the list
        // must be given the new pointers.
        show_slot(k);
    }
}

}  // extern "C"
