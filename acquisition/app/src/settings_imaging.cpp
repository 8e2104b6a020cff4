// The settings dialog's Imaging tab.

#include "settings_internal.hpp"

#include <algorithm>

namespace settings {

// Fills each label on its own, since either widget may not exist yet. The set point comes from the
// camera's record, while the current temperature is requested from the camera, and a failed
// request shows N/A as well.
void set_temperature_labels() {
    CamInfo* cam = current_camera();
    Widget target = wSettingsDialogWidget("Target temperature:value");
    Widget current = wSettingsDialogWidget("Current temperature:value");
    if (target) {
        if (cam && cam->temperature_adjustable)
            WMChangeText(target, "%.2f", double(cam->temperature_set_point));
        else
            WMChangeText(target, "N/A");
    }
    if (current) {
        float t = 0.0f;
        // Only a camera that reports its temperature is asked.
        if (rec() && cam && cam->temperature_adjustable && LVCamGetTemp(rec()->giCamNum, &t) == 0)
            WMChangeText(current, "%.2f", double(t));
        else
            WMChangeText(current, "N/A");
    }
}

// Refills the gain and speed lists from the current camera, then picks the selected texts and
// hands lists and texts to the combo boxes. With no camera both lists are empty and the selections
// blank. The camera list is only read here; build_imaging fills it.
void rebuild_camera_lists() {
    Settings& s = S();
    CCDStruct* r = rec();
    CamInfo* cam = current_camera();
    std::vector<std::string> gains, speeds;
    if (cam) {
        char text[32];
        // Bounded by the camera's own count and by the array size, so a count that is too large
        // can't read past gains.
        for (int i = 0; i < cam->number_of_gains && i < LVCAM_MAX_GAINS; i++) {
            // The padding is part of the text: a gain of 1.5 becomes four spaces and 1.50. The
            // selection is therefore copied from the list below and not formatted again, so the
            // two match exactly.
            std::snprintf(text, sizeof text, "%8.2f", double(cam->gains[i]));
            gains.push_back(text);
        }
        for (int i = 0; i < cam->number_of_speeds && i < LVCAM_MAX_SPEEDS; i++)
            speeds.push_back(format_speed(cam->speeds[i]));
    }
    // set() replaces the strings that the combo boxes were given earlier, so the set_combo calls
    // further down must follow before the boxes are used again.
    s.gain_list.set(gains);
    s.speed_list.set(speeds);
    // The camera's indexes count from 1. A gain_index of 2 gives g = 1, the second entry; 0 or no
    // camera gives -1 and a blank text.
    const int g = cam ? cam->gain_index - 1 : -1;
    const int v = cam ? cam->speed_index - 1 : -1;
    copy_text(s.gain_text, g >= 0 && g < int(gains.size()) ? gains[size_t(g)] : "");
    copy_text(s.speed_text, v >= 0 && v < int(speeds.size()) ? speeds[size_t(v)] : "");
    set_combo(wSettingsDialogWidget("Gain"), s.gain_list, s.gain_text);
    set_combo(wSettingsDialogWidget("Transfer speed"), s.speed_list, s.speed_text);
    // Camera numbers count from 1, with 0 standing in when there is no record. A number outside
    // the list leaves the selection blank.
    const int n = r ? r->giCamNum : 0;
    copy_text(s.camera_text, n >= 1 && n <= s.camera_list.count()
                                 ? s.camera_list.texts[size_t(n - 1)]
                                 : std::string());
    set_combo(wSettingsDialogWidget("Camera"), s.camera_list, s.camera_text);
    set_temperature_labels();
    // Notes which camera the lists now describe. camera_cb puts -1 here, which is no camera
    // number, before it asks for a refresh.
    s.last_camera = n;
}

// The list index counts from 0 and USECAM from 1, so the first entry sends USECAM 1. BIN 1 follows
// it, so that it is sent after the change of camera.
void camera_cb(int index, const char*, void*) {
    if (index < 0) return;
    sendf("USECAM %d", index + 1);
    sendf("BIN %d", 1);
    S().last_camera = -1;
    vRefreshSettingsDialog();
    if (experiment_loaded())
        WMShowWarningNA(&S().camera_warning,
                        "Changing Cameras may affect how\nan open Experiment collects images. You "
                        "may\nneed to re-save your current Experiment from the\nDesign/Run "
                        "Experiment tool..");
}

// The count goes to two places: the acquisition record and the settings of the current acquisition
// mode. Both must be written, or the two would disagree.
void frames_cb(void*) {
    Settings& s = S();
    if (rec()) rec()->iFramesToAvg = s.frames;
    const int mode = iGetCurrentAcqMode();
    // The mode is used as an array index, so it is checked against the mode count first. With no
    // valid mode just the record is changed.
    if (sAcqMode && mode >= 0 && mode < iGetAcqModeCount())
        sAcqMode[mode]->framesToAverage = s.frames;
    if (experiment_loaded())
        WMShowWarningNA(&s.frames_warning,
                        "Changing Frame Averaging may affect how\nan open Experiment collects "
                        "images. You may\nneed to re-save your current Experiment from the\n"
                        "Design/Run Experiment tool..");
}

// Sends the camera number and the gain counted from 1: the second gain on camera 1 sends GAIN2 1
// 2. rebuild_camera_lists takes the 1 off again when it reads gain_index. speed_cb works the same
// way.
void gain_cb(int index, const char*, void*) {
    if (index >= 0 && rec()) sendf("GAIN2 %d %d", rec()->giCamNum, index + 1);
}

void speed_cb(int index, const char*, void*) {
    if (index >= 0 && rec()) sendf("SPEED2 %d %d", rec()->giCamNum, index + 1);
}

void photosensor_cb(void*) {
    Settings& s = S();
    CCDStruct* r = rec();
    if (!r) return;
    // Type 0 means there is no sensor to turn on, so the toggle is put back to 0 and redrawn with
    // its group.
    if (r->iPhotoSensorType == 0) {
        WMConfirmError("Unable to turn on the photosensor.");
        s.photosensor = 0;
        WMUpdateGroup(kCameraGroup);
        return;
    }
    // The record holds the sensor's type and not a plain 1: with type 2, on stores 2 and off
    // stores 0. Code reading the field can test it for non-zero.
    r->iUsePhotoSensor = s.photosensor ? r->iPhotoSensorType : 0;
    send("UPDATEIMGSTATSGUI");
}

void build_imaging() {
    Settings& s = S();
    CCDStruct* r = rec();
    s.page[SETTINGS_TAB_IMAGING] = s.page_count++;
    remember("Imaging", WMStartTabPage("Imaging"));
    std::vector<std::string> cameras;
    const int count = r ? r->giNumCams : 0;
    for (int i = 0; i < count; i++) {
        // The camera table is used when it covers this index, otherwise the name from the record,
        // otherwise an empty name. Without a table entry the chip is empty, so the text ends in
        // the bare separator.
        CamInfo* cam = gsLVCamInfo && i < giNumberLVCams ? gsLVCamInfo[i] : nullptr;
        std::string name =
            cam ? cam->type_name : (r->gcCamNames && r->gcCamNames[i] ? r->gcCamNames[i] : "");
        std::string chip = cam ? cam->chip_name : "";
        cameras.push_back(name + " / " + chip);
    }
    // The pick list is as wide as its longest "name / chip".
    int columns = 24;
    // The width is kept between 24 and 63 columns: a text of 10 characters gives 24, one of 40
    // gives 42, and one of 80 gives 63, the most that fits the combo buffer with its terminator.
    for (const std::string& c : cameras)
        columns = std::max(columns, std::min(int(c.size()) + 2, kComboText - 1));
    s.camera_list.set(cameras);
    // Eight rows of two cells. Widgets fill the cells in order, so the blank info buttons after
    // the measure button and the photosensor toggle are needed to keep each caption beside its
    // control.
    WMStartTable(8, 2, 0);
    caption("Camera", "Choose from list of installed cameras");
    remember("Camera", WMAddComboBox(s.camera_text, s.camera_list.items(), s.camera_list.count(),
                                     kComboText, columns, 0, camera_cb, nullptr, 0, 0));
    remember("Measure Camera e-/ADU...",
             WMAddFuncButton(
                 "Measure Camera e-/ADU...", [](void*) { send("CAMMEASUREPERF"); }, nullptr, 0,
                 kCameraGroup));
    WMAddToolTip(
        "Measure effective camera electrons/ADU conversion.\nUsed for Photon Counting in "
        "Localization experiments.");
    WMAddInfoButton(" ", nullptr);
    caption("Frames to average*",
            "If > 1, collect multiple frames and\naverage them to create "
            "each image");
    static int min_frames = 1, max_frames = 128, step = 1;
    remember("Frames to average*", WMAddIntField(&s.frames, 1, 5, 5, &min_frames, &max_frames,
                                                 &step, frames_cb, nullptr, 0, kCameraGroup));
    caption("Gain", "Choose from supported Gain settings");
    // Both lists start empty, but set() still leaves one pointer to an empty text, so items()
    // returns a usable array for the combo boxes. rebuild_camera_lists supplies the real entries.
    s.gain_list.set({});
    s.speed_list.set({});
    remember("Gain", WMAddComboBox(s.gain_text, s.gain_list.items(), 0, kComboText, 12, 0, gain_cb,
                                   nullptr, 0, kCameraGroup));
    caption("Transfer speed", "Choose from supported camera transfer speeds");
    remember("Transfer speed", WMAddComboBox(s.speed_text, s.speed_list.items(), 0, kComboText, 12,
                                             0, speed_cb, nullptr, 0, kCameraGroup));
    caption("Target temperature",
            "Temperature target set point.\n(N/A if set point is not adjustable)");
    remember("Target temperature:value", WMAddInfoButton("N/A", nullptr));
    caption("Current temperature",
            "Current temperature reported by the camera.\n(N/A if camera does not report "
            "temperature)");
    // The form holds the value and its Refresh button together, so that they take up one table
    // cell.
    WMStartForm(0, nullptr);
    remember("Current temperature:value", WMAddInfoButton("N/A     ", nullptr));
    remember("Refresh:temperature", WMAddFuncButton(
                                        "Refresh",
                                        [](void*) {
                                            if (!macro_running()) set_temperature_labels();
                                        },
                                        nullptr, 0, 0));
    WMAddToolTip("Request the current camera temperature");
    WMEndForm();
    remember("Use photosensor", WMAddToggleButton("Use photosensor", &s.photosensor, photosensor_cb,
                                                  nullptr, 0, kCameraGroup));
    WMAddToolTip("Choose whether or not to use the\nphotosensor to sample illumination");
    WMAddInfoButton(" ", nullptr);
    WMEndTable();
    WMNewRow();
    WMAddInfoButton("(* Settings change based on Excitation Filter)", nullptr);
    WMEndTabPage();
}

}  // namespace settings
