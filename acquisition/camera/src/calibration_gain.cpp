// The camera's electrons-per-ADU factor: its settings key, the measurement
// dialog "Measure Camera e-/ADU Conversion Factor" with its saturation test,
// the photon-transfer series, its analysis, and the photon conversion over
// the quantum-efficiency tables.

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera_internal.hpp"
#include "controller_client/filters.h"
#include "controller_client/pctalk.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"

namespace {

using k3dcam::debug_on;

const char* const kFailed =
    "Camera e- / ADU measurement failed.\nPlease validate that the suggested\nprotocol was "
    "properly followed.";

// ---- the quantum-efficiency cache ----
struct QeCache {
    // The last table lookup that succeeded, and only that one. The three fields are set together,
    // and a hit needs both the wavelength and the camera text to match.
    float wavelength = -1;
    std::string key;
    float efficiency = 1.0f;
} g_qe;

// The " / " is present even without a camera record, so the text is never empty. The same layout
// goes into the CameraType header field of a measurement file.
std::string camera_key_text(const CamInfo* cam) {
    return std::string(cam ? cam->type_name : "") + " / " + (cam ? cam->chip_name : "");
}

// Looks the wavelength up in a text table chosen by camera name. Each failure returns 1.0, which
// leaves a division by the efficiency without effect. Failures are not cached, so the next call
// tries the file again.
float quantum_efficiency(float wavelength, const std::string& key) {
    if (wavelength == g_qe.wavelength && key == g_qe.key) return g_qe.efficiency;
    std::string upper = key;
    // toupper is undefined for negative char values, hence the cast to unsigned char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const char* table = nullptr;
    // The text holds both camera type and chip name, so a match in either picks the table. The
    // first match wins: a name with both "HQ" and "CMOS" gets the HQ2 table.
    if (upper.find("HQ2") != std::string::npos || upper.find("HQ") != std::string::npos)
        table = "HQ2_QE_table.txt";
    else if (upper.find("CMOS") != std::string::npos || upper.find("EDGE") != std::string::npos)
        table = "PCO_QE_table.txt";
    else if (upper.find("EVOLVE") != std::string::npos ||
             upper.find("CASCADE") != std::string::npos ||
             upper.find("EMULATOR") != std::string::npos)
        table = "Evolve_QE_table.txt";
    if (!table) {
        std::fprintf(stderr, "QE table for camera %s doesn't exist.\n", key.c_str());
        return 1.0f;
    }
    char base[1024] = "";
    IWRetBaseDirectory(base);
    const std::string path = std::string(base) + "/config/" + table;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "QE table for camera %s doesn't exist.\n", key.c_str());
        return 1.0f;
    }
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "Could not open QE table file for camera %s.\n", key.c_str());
        return 1.0f;
    }
    int nm = 0;
    float efficiency = 0;
    float found = -1;
    // Reads pairs of whole nanometres and efficiency until one equals the wavelength exactly, with
    // no interpolation: 525 finds a 525 row, 525.5 finds none. The first text that does not parse
    // as such a pair ends the search, so a heading line would hide the rows below it.
    while (std::fscanf(f, "%d %f", &nm, &efficiency) == 2) {
        if (float(nm) == wavelength) {
            found = efficiency;
            break;
        }
    }
    std::fclose(f);
    if (std::isnan(found) || std::isinf(found)) {
        std::fprintf(stderr, "QE table for camera %s has no usable efficiency at %.0f nm.\n",
                     key.c_str(), double(wavelength));
        return 1.0f;
    }
    // Catches both a wavelength without a row (found is still -1) and a row of zero or less. This
    // case returns 1.0 without a message.
    if (!(found > 0)) return 1.0f;
    g_qe.wavelength = wavelength;
    g_qe.key = key;
    g_qe.efficiency = found;
    return found;
}

// ---- the measurement dialog ----

struct GainDialog {
    Widget shell = nullptr;
    Widget result = nullptr;
    Widget progress_bar = nullptr;
    // The ND index where the series ends. The series starts near the top of the filter list and
    // counts down to this one, which is also the setting the saturation test uses.
    int nd_index = 0;
    int images_per_level = 2;
    int progress = 0;
    // Negative until the dialog has been built. The measurement can also run without the dialog,
    // so code that uses the widgets has to allow for null ones.
    int shell_index = -1;
    std::vector<std::string> nd_names;
} g_dialog;

// The flag is reached through a pointer that may be null, which counts as no macro running. Both
// the measurement and the saturation test return silently while a macro runs.
bool macro_running() {
    return macro_is_running && *macro_is_running;
}

float fov_limit() {
    float limit = 60.0f;
    IWGetConfigFloat2("K3D_LOC_MAX_FOV", &limit, 60.0f);
    return limit;
}

// Gives 0 when there is no shared record or no ND filter set, which leaves too few levels for a
// measurement.
int nd_filters() {
    return ccdstruct && ccdstruct->havendfilter ? ccdstruct->nndfilter : 0;
}

// The bar was built on the address of g_dialog.progress, so the value is stored first and the
// field refreshed after.
void set_progress(int percent) {
    g_dialog.progress = percent;
    if (g_dialog.progress_bar) WMUpdateField(g_dialog.progress_bar);
}

void select_nd(int index) {
    char line[32];
    std::snprintf(line, sizeof line, "ND %d", index);
    k3dcam::dispatch(line);
}

// The private folder and file of a measurement.
struct MeasureFile {
    std::string folder, path;
    bool make() {
        const char* base = IWGetConfig("LV_TMP");
        // mkdtemp replaces the six X characters in place, so the pattern is copied to a writable
        // buffer with its own terminating null.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/CamMeasure_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) return false;
        folder = buffer.data();
        std::mt19937 random(unsigned(std::time(nullptr)) ^ unsigned(getpid()));
        char name[64];
        std::snprintf(name, sizeof name, "CamMeasure_%d_%d.lv", int(getpid()),
                      int(random() % 100000));
        path = folder + "/" + name;
        return true;
    }
    // The file goes first because rmdir only removes an empty folder. Clearing both names makes a
    // second call harmless.
    void remove() {
        if (!path.empty()) std::remove(path.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
        path.clear();
        folder.clear();
    }
};

// Acquires the series into the measurement file; 0, or -1 after its
// message.
int acquire_series(const std::string& path, int levels) {
    // Read once, so the header's section count and the loops below agree even if the dialog field
    // changes during the series.
    const int per_level = g_dialog.images_per_level;
    const int width = nx ? *nx : 0, height = ny ? *ny : 0;
    int stream = 0;
    if (IMOpen2(&stream, path.c_str(), "new") != 0) {
        WMShowWarning("Failed to open file %s", path.c_str());
        return -1;
    }
    // One z per repeated image, one wavelength, one time point per brightness level.
    // iAnalyzeGainMeasureImage relies on this layout: 2 images at 4 levels make 8 sections, with
    // the dark images at time 0.
    if (IMCrHdr2(stream, width, height, per_level, 1, levels, 0, 6) != 0 ||
        IMAlExHdrSize(stream, 4, 4, per_level * levels) != 0) {
        IMClose(stream);
        WMShowWarning("Failed to create header for file %s", path.c_str());
        return -1;
    }
    const float size = fGetPixelSizeUm();
    if (size >= 1e-30f) IMAlDel2(stream, size, size, 1.0f);
    const int lens = giLensIDs && giActiveLens && *giActiveLens >= 0 ? giLensIDs[*giActiveLens] : 0;
    IMAlDat(stream, 100, lens, 0, 0, 0.0f, 0.0f);
    const CamInfo* cam = k3dcam::camera_record();
    char type[2 * LVCAM_NAME_SIZE + 8];
    std::snprintf(type, sizeof type, "%s / %s", cam ? cam->type_name : "",
                  cam ? cam->chip_name : "");
    // The three descriptive fields are optional. A failure is only printed and the series goes on,
    // since the analysis does not read them.
    if (IMAlFieldChar(stream, "CameraType", type) != 0)
        std::printf("Failed to add CameraType field to the header: %s\n", path.c_str());
    // gain_index counts from 1 while the array counts from 0. An index outside the list, or no
    // camera record, gives a gain of 1.0.
    const float gain = cam && cam->gain_index >= 1 && cam->gain_index <= LVCAM_MAX_GAINS
                           ? cam->gains[cam->gain_index - 1]
                           : 1.0f;
    if (IMAlFieldFloat(stream, "CameraGain", gain) != 0)
        std::printf("Failed to add CameraGain field to the header: %s\n", path.c_str());
    if (IMAlFieldInt(stream, "CameraBinning", giActiveBinning ? *giActiveBinning : 1) != 0)
        std::printf("Failed to add CameraBinning field to the header: %s\n", path.c_str());
    // The analysis derives the factor from pixel variance, which noise filtering would change.
    // This function does not turn the filter back on; run_gain_measure does so on success and on
    // failure.
    vSetCameraNoiseFilterMode(k3dcam::camera_number(), 0);

    float low = 3.4e38f, high = -3.4e38f;
    double mean_sum = 0;
    int done = 0;
    const int total = per_level * levels;
    // Writes the latest picture and folds its statistics into the running totals. It works on
    // shared globals, so it must follow a successful read directly, before another picture
    // replaces them. With 8 images in total, the third one sets the progress to int(37.5) = 37.
    auto store = [&](int z, int t) {
        IMPosnZWT(stream, z, 0, t);
        IMWrSec(stream, gwLastPic);
        low = std::min(low, gfMin ? *gfMin : 0.0f);
        high = std::max(high, gfMax ? *gfMax : 0.0f);
        mean_sum += gfMean ? *gfMean : 0.0f;
        done++;
        set_progress(int(double(done) / total * 100.0));
    };
    int result = 0;
    vSetWaitingLock(1);
    // The dark images come first and fill time 0, because the analysis subtracts their mean and
    // variance from the later levels.
    for (int z = 0; z < per_level && result == 0; z++) {
        if (K3DCamReadSimple(1, 1, 0, 0) != 1) {
            WMShowWarning("Failed trying to get dark image from the camera");
            result = -1;
        } else {
            store(z, 0);
        }
    }
    int t = 1;
    // Counts down from the second-highest index to the chosen one; the highest is not used. With 6
    // filters and index 2 chosen, ND 4, 3 and 2 fill times 1, 2 and 3, which with the dark level
    // makes the 4 levels that iGainMeasureLevels reports.
    for (int nd = nd_filters() - 2; nd >= g_dialog.nd_index && result == 0; nd--, t++) {
        if (debug_on())
            std::printf("vRunGainMeasure: Selecting ND name %s\n",
                        ccdstruct->ndfiltername && ccdstruct->ndfiltername[nd]
                            ? ccdstruct->ndfiltername[nd]
                            : "");
        // The waiting lock is released around the filter command and taken again before the next
        // exposure. It must also end up released when a read fails, which the call after the loop
        // ensures.
        vSetWaitingLock(0);
        select_nd(nd);
        vSetWaitingLock(1);
        for (int z = 0; z < per_level && result == 0; z++) {
            if (K3DCamReadSimple(0, 1, 0, 0) != 1) {
                WMShowWarning("Failed trying to get images from the camera");
                result = -1;
            } else {
                store(z, t);
            }
        }
    }
    vSetWaitingLock(0);
    if (result == 0) {
        // Only a complete series gets its intensity range and mean. The images are equal in size,
        // so the mean of their means is the mean over the pixels of the series.
        IMAlWavMMM(stream, 0, low, high, float(mean_sum / (total > 0 ? total : 1)));
        IMWrHdr2(stream, 1);
    }
    IMClose(stream);
    return result;
}

void run_gain_measure(void*) {
    if (macro_running()) return;
    CCDStruct* r = ccdstruct;
    if (!r) return;
    // Without a built dialog nobody has chosen an end filter, so the series ends at the one now in
    // place.
    if (g_dialog.shell_index < 0) g_dialog.nd_index = r->actndfilter;
    const float size = fGetPixelSizeUm();
    const float limit = fov_limit();
    // Checked for each axis before any state is changed, so this return has nothing to restore.
    // With the default limit of 60, 512 pixels of 0.1 microns (51.2) pass and 512 of 0.16 (81.9)
    // are refused.
    if (size * float(r->nx) > limit || size * float(r->ny) > limit) {
        WMShowWarning(
            "The Field of View for Localization experiments\ncannot exceed %.1f microns due to "
            "illumination\nfield flatness requirements. Please choose a\nsmaller image size.",
            double(limit));
        return;
    }
    iSelectAcqMode(iGetCurrentAcqMode());
    set_progress(0);
    // From here to the end there is no early return: the display flag, the filter settings and the
    // wait cursor are changed now and put back at the bottom, whatever the outcome.
    const int display = r->giDisplayImagesFlag;
    r->giDisplayImagesFlag = 0;
    vSaveRestoreExEmNd(1);
    WMInstallWaitCursor(nullptr);

    MeasureFile file;
    std::string analyse;
    bool acquired = false;
    const bool emulated = iPCIsEmulator();
    const char* home = std::getenv("HOME");
    const std::string test_file = std::string(home ? home : "") + "/CamMeasureTest.lv";
    struct stat st;
    int result = -1;
    // On the emulator, a test file in the home directory takes the place of an acquisition. The
    // variable acquired then stays false, so the noise filter is left alone and the test file is
    // not deleted.
    if (emulated && home && stat(test_file.c_str(), &st) == 0) {
        analyse = test_file;
    } else {
        const int levels = iGainMeasureLevels(nd_filters(), g_dialog.nd_index);
        // Two levels is the least that works: one dark and one lit.
        if (levels < 2) {
            WMShowWarning(
                "More brightness levels will need to\nbe supplied for a valid measurement");
        } else if (!file.make()) {
            WMShowWarning("Failed to open file %s", "CamMeasure");
        } else {
            acquired = true;
            if (acquire_series(file.path, levels) == 0) analyse = file.path;
        }
    }
    if (!analyse.empty()) {
        float factor = 0;
        // The order matters: the label changes only after the factor has been both computed and
        // accepted for storage. A failed measurement therefore leaves the earlier text in place.
        if (iAnalyzeGainMeasureImage(analyse.c_str(), &factor) == 0 &&
            iStoreCameraElectronsPerADU(factor) == 0 && g_dialog.result)
            WMChangeText(g_dialog.result, "%.4f e- / ADU", double(factor));
        result = 0;
    }
    (void)result;
    if (acquired) vSetCameraNoiseFilterMode(k3dcam::camera_number(), 1);
    r->giDisplayImagesFlag = display;
    vSaveRestoreExEmNd(0);
    set_progress(0);
    WMResetCursor(nullptr);
    // With debugging on, the measurement file and its folder are kept for inspection. A failed
    // acquisition is cleaned up like a good one.
    if (acquired && !debug_on()) file.remove();
}

void saturation_test(void*) {
    if (macro_running()) return;
    const int camera = k3dcam::camera_number();
    // The test image is taken with the same filter mode as the series, so its maximum is
    // comparable. The mode is set back before the result is checked, so a failed read does not
    // leave it off.
    vSetCameraNoiseFilterMode(camera, 0);
    vSetWaitingLock(1);
    vSetWaitingLock(0);
    select_nd(g_dialog.nd_index);
    vSetWaitingLock(1);
    const int ok = K3DCamReadSimple(0, 1, 0, 0);
    vSetWaitingLock(0);
    vSetCameraNoiseFilterMode(camera, 1);
    if (ok != 1) return;
    const float level = k3dcam::saturation_level();
    const float maximum = gfMax ? *gfMax : 0.0f;
    // Static because the status bar is given its address, which has to stay valid after this
    // function returns. A maximum of 45000 against a level of 60000 gives 75.
    static int percent = 0;
    percent = int(maximum / level * 100.0f);
    char text[400];
    if (maximum >= level)
        std::snprintf(text, sizeof text,
                      "The camera saturates under these conditions.\nThe maximum intensity value "
                      "is %.0f counts.\n\nTry lowering the Maximum %%T or reducing the\n"
                      "transmitted light source aperture.",
                      double(maximum));
    else
        std::snprintf(text, sizeof text,
                      "The maximum signal (%.0f) is below\nthe camera's saturation level of %.0f.",
                      double(maximum), double(level));
    Widget form = WMInitDialogBox("Saturation Test", 1);
    if (!form) {
        WMShowInfo("%s", text);
        return;
    }
    WMAddMultiLineText(text, 0, 360, 90, 0);
    WMNewRow();
    char label[96];
    std::snprintf(label, sizeof label, "Max: %.0f of %.0f counts (%d%%)", double(maximum),
                  double(level), percent);
    WMAddStatusBar(label, 360, 100, &percent, 0, 0);
    WMNewRow();
    WMAddDoneButton(
        "Close", [](void*) {}, nullptr, 0, 0);
    WMDisplayDialogBox(form, 1);
}

void nd_chosen(int index, const char*, void*) {
    // A negative index is ignored and the earlier choice kept.
    if (index >= 0) g_dialog.nd_index = index;
}

const char* const kProtocol =
    "Localization experiments count photons: the camera's intensity units (ADU) must be\n"
    "converted to detected photons at each pixel, for the gain and speed in use.\n\n"
    "Suggested Measurement Protocol:\n\n"
    "1. Focus on the coverslip surface.\n"
    "2. Select the transmitted light source (POL) and an image size of 256x256.\n"
    "3. With an EMCCD camera, select the gain setting of future experiments.\n"
    "4. Select 50% transmission and an exposure time of 0.015 s and use Test\n"
    "   to check that the response is below saturation.\n"
    "5. Adjust the exposure or transmission to about 75% of saturation,\n"
    "   depending on the camera gain.\n"
    "6. Select Measure e-/ADU.\n";

void build_dialog() {
    g_dialog.shell_index = WMInitSubMenu("Measure Camera e-/ADU Conversion Factor");
    if (g_dialog.shell_index < 0) return;
    WMAddBoldLabel("e-/ADU Measurement Protocol");
    WMNewRow();
    WMAddMultiLineText(kProtocol, 0, 490, 410, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    // Without ND filters the whole table is left out, including the result label, so
    // g_dialog.result stays null. The Measure button is still added and then reports too few
    // levels.
    if (ccdstruct && ccdstruct->havendfilter && nd_filters() > 0) {
        g_dialog.nd_index = ccdstruct->actndfilter;
        WMStartTable(3, 3, 1);
        WMAddBoldLabel("Maximum %T");
        g_dialog.nd_names.clear();
        for (int i = 0; i < nd_filters(); i++)
            g_dialog.nd_names.emplace_back(ccdstruct->ndfiltername && ccdstruct->ndfiltername[i]
                                               ? ccdstruct->ndfiltername[i]
                                               : "");
        static std::vector<char*> names;
        names.clear();
        // The pointers are taken only once the list is complete. Adding to nd_names later could
        // move the strings and leave these pointers dangling.
        for (auto& n : g_dialog.nd_names) names.push_back(n.data());
        static char chosen[64];
        std::snprintf(chosen, sizeof chosen, "%s",
                      g_dialog.nd_index >= 0 && g_dialog.nd_index < nd_filters()
                          ? names[size_t(g_dialog.nd_index)]
                          : "");
        WMAddComboBox(chosen, names.data(), int(names.size()), sizeof chosen, 12, 0, nd_chosen,
                      nullptr, 0, 0);
        WMAddToolTip("Select maximum %%T setting to use in e-/ADU measurement");
        WMAddFuncButton("Test", saturation_test, nullptr, 0, 0);
        WMAddToolTip("Test this %%T for saturation");
        WMAddBoldLabel("# Images per level");
        // The lower bound of 2 matches the analysis, which needs a pair of images at each level to
        // obtain a variance.
        static int lowest = 2, highest = 30, step = 1;
        WMAddIntField(&g_dialog.images_per_level, 1, 4, 4, &lowest, &highest, &step, nullptr,
                      nullptr, 0, 0);
        WMAddToolTip("Specify the number of images per\nbrightness level.");
        WMAddBoldLabel("");
        WMAddBoldLabel("Measured conversion:");
        g_dialog.result = WMAddBoldLabel("- - - - - - -");
        WMSetAlignment(g_dialog.result, 0);
        WMAddToolTip("e-/ADU conversion measurement result");
        WMAddBoldLabel("");
        WMEndTable();
        WMNewRow();
    }
    g_dialog.progress_bar = WMAddProgressBar(490, 24, &g_dialog.progress, 0, 0);
    WMNewRow();
    // Done only hides the window. The dialog and its settings remain and are shown again at the
    // next call.
    WMAddFuncButton(
        "Done", [](void*) { WMUndisplaySubMenu(g_dialog.shell_index); }, nullptr, 0, 0);
    WMAddFuncButton("Measure e-/ADU", run_gain_measure, nullptr, 0, 0);
    WMAddToolTip(
        "Acquire and analyze an image sequence\nto measure effective camera e-/ADU "
        "conversion.");
}

}  // namespace

extern "C" {

// Builds the settings key shared by storing and reading, so a change here would orphan factors
// already saved. Type "Cam 1.5", chip "A/B", gain 2 and speed 1 give
// K3D_CAMERA_CAM_1_5_A_B_GAIN_2_SPD_1. A key longer than the caller's buffer is cut to fit.
void vCameraElectronsPerADUKey(const char* camera, const char* chip, int gain, int speed, char* key,
                               int size) {
    if (!key || size < 1) return;
    char raw[512];
    std::snprintf(raw, sizeof raw, "K3D_CAMERA_%s_%s_GAIN_%d_SPD_%d", camera ? camera : "",
                  chip ? chip : "", gain, speed);
    std::string text = raw;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (char& c : text) {
        if (c == ' ' || c == '.' || c == '/') c = '_';
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    std::snprintf(key, size_t(size), "%s", text.c_str());
}

// Returns -1 when no factor is stored for this combination of camera, chip, gain and speed;
// callers take a negative value to mean "not measured".
float fGetCameraElectronsPerADU(const char* camera, const char* chip, int gain, int speed) {
    char key[512];
    vCameraElectronsPerADUKey(camera, chip, gain, speed, key, sizeof key);
    float value = -1.0f;
    if (IWGetConfigFloat(key, &value) != 1) return -1.0f;
    return value;
}

int iStoreCameraElectronsPerADU(float factor) {
    // Accepts factors above 0 and up to 50. The negated comparison also rejects NaN, and the 0
    // that the analysis reports when it found no usable pair of images ends here too.
    if (!(factor > 0.0f) || factor > 50.0f || !std::isfinite(factor)) {
        WMShowWarning("%s", kFailed);
        return -1;
    }
    const CamInfo* cam = k3dcam::camera_record();
    char key[512];
    // The fallbacks used without a camera record (empty names, gain 1, speed 1) must match those
    // in fGetCameraQuantumConversion, or the stored factor would not be found again.
    vCameraElectronsPerADUKey(cam ? cam->type_name : "", cam ? cam->chip_name : "",
                              cam ? cam->gain_index : 1, cam ? cam->speed_index : 1, key,
                              sizeof key);
    IWSetConfigFloat(key, 4, factor);
    IWSaveUserConfig();
    return 0;
}

// Counts the dark level plus the filters from the second-highest index down to the selected one: 6
// filters with index 2 selected give 4. It must stay in step with the loop in acquire_series,
// since the file header is sized from it.
int iGainMeasureLevels(int nd_filters, int selected) {
    return nd_filters - selected;
}

// Photon transfer: shot noise makes the variance grow in proportion to the mean signal, and the
// slope in ADU per electron is the inverse of the wanted factor. Returns 0 when the images could
// be read, even if no usable pair was found; the factor is then 0.
int iAnalyzeGainMeasureImage(const char* path, float* factor) {
    int stream = 0;
    if (!path || IMOpen2(&stream, path, "ro") != 0) {
        WMShowWarning("Failed to open Gain Measurement image file:\n  %s", path ? path : "");
        return -1;
    }
    int size[3] = {0, 0, 0}, grid[3], mode = 0;
    float low, high, mean;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRdHdr(stream, size, grid, &mode, &low, &high, &mean);
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    if (nz < 2) {
        IMClose(stream);
        WMShowWarning("Gain Measurement: Two images per level are required.");
        return -1;
    }
    // Guards the indexing below, which assumes one wavelength and nz images for each time point.
    if (size[2] != nz * nt || nw != 1) {
        IMClose(stream);
        WMShowWarning("Gain Measurement: Expected %d image frames, found %d.", nz * nt, size[2]);
        return -1;
    }
    const long pixels = long(size[0]) * size[1];
    if (pixels < 1) {
        IMClose(stream);
        WMShowWarning("Gain Measurement: Expected %d image frames, found %d.", nz * nt, 0);
        return -1;
    }
    IMAlCon(stream, 1);
    std::vector<float> a(static_cast<size_t>(pixels)), b(static_cast<size_t>(pixels));
    double dark_mean = 0, dark_variance = 0, sum = 0;
    int dark_pairs = 0, pairs = 0;
    bool ok = true;
    for (int t = 0; t < nt && ok; t++) {
        ok = IMPosnZWT(stream, 0, 0, t) == 0 && IMRdSec(stream, a.data()) == 0;
        for (int z = 1; z < nz && ok; z++) {
            ok = IMPosnZWT(stream, z, 0, t) == 0 && IMRdSec(stream, b.data()) == 0;
            if (!ok) break;
            double s = 0, v = 0;
            for (long i = 0; i < pixels; i++) {
                s += double(a[size_t(i)]) + b[size_t(i)];
                // Subtracting two images of the same scene cancels fixed pattern and uneven
                // illumination, leaving only noise. The difference carries the variance of both
                // images, so the sum of squares is divided by twice the pixel count.
                const double d = double(a[size_t(i)]) - b[size_t(i)];
                v += d * d;
            }
            s /= 2.0 * double(pixels);
            v /= 2.0 * double(pixels);
            if (t == 0) {
                dark_mean += s;
                dark_variance += v;
                dark_pairs++;
            } else {
                // Example: variance 120 and mean 300 with dark values of 20 and 100 give 100 / 200
                // = 0.5 ADU per electron, which is 2 electrons per ADU.
                const double ratio = (v - dark_variance) / (s - dark_mean);
                // A level no brighter than the dark images can make the divisor zero; the
                // resulting infinity or NaN is left out of the average.
                if (std::isfinite(ratio)) {
                    sum += ratio;
                    pairs++;
                }
            }
            // The image just read becomes the first of the next pair, so each is read once. Three
            // images give the pairs 0-1 and 1-2.
            a.swap(b);
        }
        // The dark sums become averages here, after the last dark pair and before the first lit
        // level subtracts them.
        if (t == 0 && dark_pairs > 0) {
            dark_mean /= dark_pairs;
            dark_variance /= dark_pairs;
        }
    }
    IMClose(stream);
    const double measured = pairs > 0 && sum != 0 ? 1.0 / (sum / pairs) : 0.0;
    if (debug_on()) std::printf("iAnalyzeGainMeasureImage: Measured gain %.4f e-/ADU\n", measured);
    // Written even when a read failed and the return value is -1, so a caller must check the
    // result before using it.
    if (factor) *factor = float(measured);
    return ok ? 0 : -1;
}

// Gives photons per count: electrons per count divided by electrons per photon. A factor of 2 with
// an efficiency of 0.8 gives 2.5. A camera that has not been measured gets 1.0, which leaves
// counts unscaled.
float fGetCameraQuantumConversion(float wavelength) {
    const CamInfo* cam = k3dcam::camera_record();
    const float per_count =
        fGetCameraElectronsPerADU(cam ? cam->type_name : "", cam ? cam->chip_name : "",
                                  cam ? cam->gain_index : 1, cam ? cam->speed_index : 1);
    if (per_count < 0) {
        if (debug_on()) std::printf("Current camera hasn't been measured for Photon Counting\n");
        return 1.0f;
    }
    return per_count / quantum_efficiency(wavelength, camera_key_text(cam));
}

// Runs the measurement without needing the dialog; the number of images per level is then its
// default of 2.
void vRunGainMeasure(void) {
    run_gain_measure(nullptr);
}

void CAMMEASUREPERF_com(void*) {
    // The dialog is built once, on first use. If building fails the index stays negative, nothing
    // is shown, and the next call tries again.
    if (g_dialog.shell_index < 0) build_dialog();
    if (g_dialog.shell_index >= 0) WMDisplaySubMenu(g_dialog.shell_index);
}

}  // extern "C"
