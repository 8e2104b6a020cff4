// The settings dialog's Lasers tab.

#include "settings_internal.hpp"

namespace settings {

// Much of this tab depends on this answer. For type 3, lasers are switched separately and the test
// laser is picked from a list; for the others a single laser is active and serves as the test
// laser too.
int module_type3() {
    return iPKControlIsModuleType3();
}

// Scales each colour part from 0..1 to four hex digits, cutting off the fraction. Red 1.0, green
// 0.5 and blue 0 give #ffff7fff0000. A part outside that range would not fit the four digits.
void laser_colour(Widget w, float wavelength) {
    float red = 0, green = 0, blue = 0;
    vWavelengthToRGB(0, &red, &green, &blue, wavelength);
    char colour[32];
    std::snprintf(colour, sizeof colour, "#%04x%04x%04x", unsigned(red * 65535.0f),
                  unsigned(green * 65535.0f), unsigned(blue * 65535.0f));
    WMSetColor(w, colour);
}

// Choosing a laser also loads its pulse duration, or 0.01 seconds if that can't be read. With -1
// the choice is cleared and the duration stays as it was.
void set_test_laser(int laser) {
    Settings& s = S();
    s.test_laser = laser;
    if (laser >= 0) {
        float seconds = 0.0f;
        s.duration = PKControlGetLaserDuration(laser, &seconds) == 0 ? seconds : 0.01f;
    }
}

// The conditions shared by the spot images and the response test. False means that the caller must
// stop before touching the hardware. `action` picks the warning slot in tirf_warning.
bool spot_checks(bool imaging, int action) {
    Settings& s = S();
    if (s.test_laser < 0) {
        WMShowWarning("Choose a valid laser to test");
        return false;
    }
    // The limit applies to imaging only: 2.0 seconds still passes and 2.5 is refused, while the
    // response test may use whatever the duration field allows.
    if (imaging && s.duration > 2.0f) {
        WMShowWarning("Duration must be less than %.2f for spot imaging", 2.0);
        return false;
    }
    if (!iPKControlCheckLaserUsable(s.test_laser, 0)) return false;
    // A splitter position above 85 gives a warning but doesn't stop the action.
    if (iPKControlHasLightPath() && PKControlGetBlenderPosition() > 85)
        WMShowWarningNA(&s.tirf_warning[action],
                        "The laser illumination is primarily going to\nthe TIRF path. You may need "
                        "to adjust the\nLaser Path Splitter to see an image of the spot");
    return true;
}

// The beam concentrator out of the laser path (its move refreshes the TIRF
// settings).
void beam_conditioner_out(bool message) {
    // Each test guards the next: the concentrator is moved only if it exists and isn't at position
    // 0 already, and the message appears only if that move succeeded and the caller wants it.
    if (iHaveLBC() && iGetLBCPosition() != 0 && iSetLBCPosition(0) == 0 && message)
        vSetMainStatusText("Turned Beam Concentrator Off");
}

// For type 3 modules the test laser may differ from the active one, so it is activated before use.
// For the others laser_toggle_cb has already activated it when choosing it.
void activate_test_laser() {
    Settings& s = S();
    if (module_type3() && iPKControlGetActiveLaser() != s.test_laser)
        PKControlActivateLaser(s.test_laser, 1, 0);
}

void image_spot_cb(void*) {
    Settings& s = S();
    // The checks come first, so a refused request changes neither the active laser nor the
    // concentrator.
    if (!spot_checks(true, 0)) return;
    activate_test_laser();
    beam_conditioner_out(true);
    PKCalibrateSingleImageSpot(s.test_laser, s.spot_em, s.duration);
    vRefreshLaserSettings();
}

void continuous_cb(void*) {
    Settings& s = S();
    // With a preview already running, both the concentrator move and the checks are skipped, so a
    // value that would now be refused doesn't block the button.
    if (!iPKLiveSpotPreviewActive()) beam_conditioner_out(true);
    if (!iPKLiveSpotPreviewActive() && !spot_checks(true, 1)) return;
    activate_test_laser();
    iPKStartLiveSpotPreview(s.test_laser, s.spot_em, s.duration);
    vRefreshLaserSettings();
}

// Acquisition modes are numbered with the nexfilter filter modes first: with nexfilter 6, mode 5
// is not a laser mode and mode 6 is. Without a record the answer is false.
bool current_mode_is_laser() {
    CCDStruct* r = rec();
    return r && iGetCurrentAcqMode() >= r->nexfilter;
}

// Measures the bleaching by the test laser and puts the two results into text buffers that the
// page displays. Laser modes are refused before any other check.
void do_test_cb(void*) {
    Settings& s = S();
    if (current_mode_is_laser()) {
        WMShowWarning(
            "Testing the Flashtrace response\nwith Laser Illumination (TIRF) \nimaging is not "
            "currently supported.");
        return;
    }
    if (!spot_checks(false, 2)) return;
    // The filter is taken out of the path before the measurement starts.
    if (iHaveCVFilter() && iGetCVFilterInUse() == 1) iSetCVFilter(0);
    WMInstallWaitCursor(nullptr);
    float percent = 0.0f, value = 0.0f;
    const int ok = iPKMeasureLaserBleach(s.test_laser, &percent, &value, s.duration);
    // The cursor is reset before the result is examined, so failure and success both get it back.
    WMResetCursor(nullptr);
    if (ok != 0) {
        std::snprintf(s.percent_change, sizeof s.percent_change, "Fail");
        // The background is emptied on failure, so a number from an earlier test doesn't stand
        // next to Fail.
        s.background[0] = 0;
    } else {
        std::snprintf(s.percent_change, sizeof s.percent_change, "%.2f", double(percent));
        std::snprintf(s.background, sizeof s.background, "%.2f", double(value));
    }
    // Only the buffers have changed so far; the two fields show the new text after this redraw.
    for (const char* name : {"% Change:value", "Background:value"})
        if (Widget w = wSettingsDialogWidget(name)) WMUpdateField(w);
}

// `client` carries the laser's index, counted from 0, and row.on already holds the new state.
// Preview, continuous acquisition and continuous illumination are stopped before any laser is
// switched.
void laser_toggle_cb(void* client) {
    Settings& s = S();
    const int i = int(intptr_t(client));
    LaserRow& row = s.lasers[size_t(i)];
    vPKStopLiveSpotPreview();
    vStopContinuousAcquire();
    vStopContinuousIllumination();
    if (module_type3()) {
        WMInstallWaitCursor(nullptr);
        // Type 3 switches this laser alone and leaves the other rows as they are.
        iPKControlLaserOnOff(i, row.on);
        WMResetCursor(nullptr);
    } else if (row.on) {
        // Other modules have one active laser. If activation fails, this row's toggle is put back
        // and the other rows keep their state, since they are cleared only after success. Turning
        // a toggle off sends no laser command here and goes straight to the refresh.
        if (PKControlActivateLaser(i, 1, 0) != 0) {
            WMShowWarning("Could not activate laser %d", i + 1);
            row.on = 0;
            WMUpdateField(row.toggle);
            return;
        }
        for (LaserRow& other : s.lasers)
            if (&other != &row) {
                other.on = 0;
                WMUpdateField(other.toggle);
            }
        // These modules get no test laser list, so the active laser becomes the test laser here.
        set_test_laser(i);
        if (PKControlGetModuleType() == 2 && current_mode_is_laser()) iSelectExFilterForEPFilter();
    }
    vRefreshLaserSettings();
}

// The power is stored only if the laser accepted it, so a refused value doesn't reach the config.
void laser_power_cb(void* client, float*) {
    Settings& s = S();
    const int i = int(intptr_t(client));
    LaserRow& row = s.lasers[size_t(i)];
    if (PKControlSetLaserPower(i, row.power) == 0) {
        char key[48];
        // The key is formed from the wavelength in whole nanometres, such as K3D_LASER_488_POWER,
        // so the stored power follows the laser even if its position in the module changes.
        std::snprintf(key, sizeof key, "K3D_LASER_%.0f_POWER",
                      double(fPKControlGetLaserWavelength(i)));
        IWSetConfigFloat(key, 2, row.power);
        IWSaveUserConfig();
    }
}

void test_laser_cb(int index, const char*, void*) {
    if (index < 0) return;
    // An unusable laser leaves the former choice and its duration in place; the refresh below runs
    // either way.
    if (iPKControlCheckLaserUsable(index, 1)) {
        set_test_laser(index);
    }
    vRefreshLaserSettings();
}

// The duration is sent only when a test laser is chosen. Lasers count from 0 in the code and from
// 1 in the message.
void duration_cb(void*, float*) {
    Settings& s = S();
    if (s.test_laser >= 0 && PKControlSetLaserDuration(s.test_laser, s.duration) != 0)
        WMShowWarning("Unable to set laser duration for laser %d\n", s.test_laser + 1);
    vRefreshLaserSettings();
}

// A label and its field, two cells of a table: a taller field in a plain row
// would cover the row under it.
void build_test_laser_list(const char* name) {
    Settings& s = S();
    // Adds nothing for other module types, so the callers must leave its row out of their tables;
    // test_rows in build_lasers does that.
    if (!module_type3()) return;
    WMAddInfoButton("Test Laser", nullptr);
    WMAddToolTip("Laser to test");
    // Called for two pages under different names. Both lists share test_text and test_list, so
    // they stand for the same choice.
    remember(name, WMAddComboBox(s.test_text, s.test_list.items(), s.test_list.count(), kComboText,
                                 6, 0, test_laser_cb, nullptr, 0, 0));
}

void build_duration(const char* name, const char* tip) {
    Settings& s = S();
    // Static because the field takes these by address. They allow 0.001 to 20 seconds with three
    // decimals.
    static float lo = 0.001f, hi = 20.0f;
    static int decimals = 3;
    WMAddInfoButton("Pulse Duration", nullptr);
    // The text goes through %s because the tooltip call reads its first argument as a format,
    // where a percent sign in the text would be misread.
    WMAddToolTip("%s", tip);
    remember(name, WMAddFloatField(&s.duration, 1, 8, 8, &lo, &hi, &decimals, duration_cb, nullptr,
                                   0, 0));
}

// Builds the status table first, then the blocks for beam expander, test pages and TIRF, each only
// if the hardware is there. The last step fills the emission list, so it must come after the combo
// boxes exist.
void build_lasers() {
    Settings& s = S();
    const int n = iPKControlGetNumLasers();
    s.page[SETTINGS_TAB_LASERS] = s.page_count++;
    remember("Lasers", WMStartTabPage("Lasers"));
    // All rows are made at once, before any widget takes the address of one; adding rows later
    // could move them and leave the widgets with dead addresses.
    s.lasers.assign(size_t(n), LaserRow{});
    std::vector<std::string> short_names;
    for (int i = 0; i < n; i++) short_names.push_back(PKLaserShortName(i));
    s.test_list.set(short_names);
    // One column for the row titles and one per laser, but at least 3, since the first row needs
    // room for title, status and Connect. One laser gives 3 columns, four give 5.
    const int columns = std::max(n + 1, 3);
    WMStartForm(1, "Laser Status");
    WMStartTable(4, columns, 0);
    WMAddInfoButton("Module Status", nullptr);
    remember("Module Status", WMAddText(s.module_status, 10, 0));
    // Counts the cells used in the first row: two, or three with Connect. The loop below fills the
    // rest, so four lasers with Connect get two blanks.
    int used = 2;
    if (module_type3()) {
        remember("Connect", WMAddFuncButton(
                                "Connect",
                                [](void*) {
                                    // The chosen test laser is dropped before reconnecting, so a
                                    // choice made earlier isn't carried over to the newly
                                    // connected module.
                                    if (iPKControlHasLasers()) {
                                        S().test_laser = -1;
                                        S().test_text[0] = 0;
                                    }
                                    if (iPKControlConnectLaser() != 0)
                                        WMShowWarning("Failed to re-connect to Laser Module");
                                    vRefreshLaserSettings();
                                },
                                nullptr, 0, 0));
        WMAddToolTip("Reconnect to the laser chassis if\nafter it has been powered On.");
        used++;
    }
    for (; used < columns; used++) WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Laser", nullptr);
    WMAddToolTip("%s", module_type3() ? "Use to toggle Lasers On/Off"
                                      : "Choose a laser as the \"active\" one");
    // Makes one toggle per laser, in the order that the status and power rows below repeat, so
    // that each column belongs to one laser.
    for (int i = 0; i < n; i++) {
        LaserRow& row = s.lasers[size_t(i)];
        row.index = i;
        char* name = nullptr;
        char* description = nullptr;
        float wavelength = 0, min_percent = 0, max_percent = 100;
        PKControlGetLaserInfo(i, &name, &description, &wavelength, nullptr, nullptr, &min_percent,
                              &max_percent, nullptr, nullptr, nullptr);
        row.min_power = min_percent;
        // If the reported maximum isn't above the minimum, 100 is used so that the power field has
        // a usable range: 0 and 0 become 0 to 100.
        row.max_power = max_percent > min_percent ? max_percent : 100.0f;
        row.toggle = WMAddToggleButton(name ? name : "", &row.on, laser_toggle_cb,
                                       reinterpret_cast<void*>(intptr_t(i)), 0, 0);
        if (description) WMAddToolTip("%s", description);
        laser_colour(row.toggle, wavelength);
        remember(("Laser " + std::to_string(i + 1)).c_str(), row.toggle);
        // Both texts were allocated by PKControlGetLaserInfo and are released once the toggle and
        // its tooltip are made; either may still be null.
        std::free(name);
        std::free(description);
    }
    // Fills the row up to `columns`. With one laser the title and its toggle take two of the three
    // cells, so one blank is added; from two lasers on none is needed.
    for (int c = n + 1; c < columns; c++) WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Status", nullptr);
    WMAddToolTip("Reports the state of the lasers");
    for (int i = 0; i < n; i++) {
        s.lasers[size_t(i)].status_text = WMAddText(s.lasers[size_t(i)].status, 11, 0);
        remember(("Laser " + std::to_string(i + 1) + ":status").c_str(),
                 s.lasers[size_t(i)].status_text);
    }
    for (int c = n + 1; c < columns; c++) WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Power (%)", nullptr);
    WMAddToolTip(
        "Set the laser's relative power (0-100).\nUse this in place of %%T (neutral density)\n"
        "when doing laser excitation imaging.");
    static int one_decimal = 1;
    for (int i = 0; i < n; i++) {
        LaserRow& row = s.lasers[size_t(i)];
        float mw = 0;
        // The power is read before the field is made, so that the field starts with the laser's
        // own setting. `mw` just receives the other output.
        PKControlGetLaserPower(i, &row.power, &mw);
        row.power_field =
            WMAddFloatField(&row.power, 1, 10, 10, &row.min_power, &row.max_power, &one_decimal,
                            laser_power_cb, reinterpret_cast<void*>(intptr_t(i)), 0, 0);
        remember(("Laser " + std::to_string(i + 1) + ":power").c_str(), row.power_field);
    }
    for (int c = n + 1; c < columns; c++) WMAddInfoButton(" ", nullptr);
    WMEndTable();
    // `left` is the layout global holding the last widget placed, so it has to be read right after
    // WMEndTable, before WMEndForm moves the layout on.
    remember("Laser Status:table", left);
    WMEndForm();
    WMNewRow();

    const int positions = iPKControlGetNumBeamExpanders();
    // With a single position there is nothing to choose, so the whole block is left out.
    if (positions > 1) {
        WMAddSeparator();
        std::vector<std::string> items;
        // The entries read 1, 2, 3, while the callback passes the list index, so the entry 1 sets
        // position 0.
        for (int p = 1; p <= positions; p++) items.push_back(std::to_string(p));
        s.expander_list.set(items);
        WMStartTable(1, 5, 0);
        WMAddInfoButton("Beam expander", nullptr);
        WMAddToolTip("Reports the position of the beam expander");
        Widget list = WMAddComboBox(
            s.expander_text, s.expander_list.items(), s.expander_list.count(), kComboText, 4, 0,
            [](int index, const char*, void*) {
                if (index >= 0) iPKControlSetBeamExpander(index);
                vRefreshLaserSettings();
            },
            nullptr, 0, 0);
        remember("Beam expander", list);
        if (PKControlHasBeamExpander()) WMSetSensitiveField(list, 0);
        WMAddInfoButton("  Size", nullptr);
        WMAddToolTip("Calculated laser spot radius (microns)\nat the imaging plane");
        remember("Size", WMAddText(s.spot_size, 8, 0));
        remember("Spot Sizes...",
                 WMAddFuncButton(
                     "Spot Sizes...", [](void*) { vShowLaserSpotSizesDialog(); }, nullptr, 0, 0));
        WMAddToolTip(
            "Access the table of back-aperture beam size\nand corresponding spot size estimates");
        WMEndTable();
        WMNewRow();
    }

    if (iPKControlHasLasers()) {
        WMAddTabManager(0, nullptr, nullptr);
        // The Test Laser row exists only for type 3, and both tables below add this count so that
        // their rows match what build_test_laser_list adds.
        const int test_rows = module_type3() ? 1 : 0;
        remember("Flashtrace Response", WMStartTabPage("Flashtrace Response"));
        WMStartTable(test_rows + 1, 2, 0);
        build_test_laser_list("Test Laser:flashtrace");
        build_duration("Pulse Duration:flashtrace",
                       "Laser pulse duration (seconds) \nfor the Flashtrace response test");
        WMEndTable();
        WMNewRow();
        // Filled row by row: the two headings and the Do Test button, then the two values and a
        // blank under the button.
        WMStartTable(2, 3, 0);
        WMAddInfoButton("% Change", nullptr);
        WMAddToolTip("100 x (Signal After / Signal Before)");
        WMAddInfoButton("Background", nullptr);
        WMAddToolTip("Signal after maximum bleaching or activation");
        remember("Do Test", WMAddFuncButton("Do Test", do_test_cb, nullptr, 0, 0));
        WMAddToolTip(
            "Do a PK response test with current\nPower and Duration settings\nusing current "
            "imaging parameters");
        remember("% Change:value", WMAddText(s.percent_change, 10, 0));
        remember("Background:value", WMAddText(s.background, 10, 0));
        WMAddInfoButton(" ", nullptr);
        WMEndTable();
        WMEndTabPage();

        remember("Spot Alignment", WMStartTabPage("Spot Alignment"));
        WMStartTable(test_rows + 2, 2, 0);
        build_test_laser_list("Test Laser:spot");
        WMAddInfoButton("Emission", nullptr);
        WMAddToolTip("EM filter for imaging the spot");
        // Starts with no entries; vRefreshSpotEmissionCombo at the end of this function fills it.
        // The index becomes spot_em, which is passed to the spot imaging calls.
        remember("Emission", WMAddComboBox(
                                 s.spot_em_text, s.spot_em_list.items(), 0, kComboText, 12, 0,
                                 [](int index, const char*, void*) {
                                     if (index >= 0) S().spot_em = index;
                                     vRefreshLaserSettings();
                                 },
                                 nullptr, 0, 0));
        build_duration("Pulse Duration:spot",
                       module_type3() ? "Laser pulse duration for imaging the spot"
                                      : "Laser pulse duration for imaging the\nspot (in seconds)");
        WMEndTable();
        WMNewRow();
        remember("Image The Spot", WMAddFuncButton("Image The Spot", image_spot_cb, nullptr, 0, 0));
        WMAddToolTip("Opens the laser shutter and acquires\nand image of the laser spot");
        remember("Continuous", WMAddFuncButton("Continuous", continuous_cb, nullptr, 0, 0));
        WMAddToolTip("Continuously image the laser spot");
        WMNewRow();
        // Uses the same s.target and target_cb that the Display tab's declarations list, so there
        // is one target setting and not a separate one for lasers.
        remember(
            "Show spot alignment target",
            WMAddToggleButton("Show spot alignment target", &s.target, target_cb, nullptr, 0, 0));
        WMAddToolTip("Shows crosshairs in the Data Collection Window");
        WMEndTabPage();
        WMEndTabManager();
        WMNewRow();
    }
    if (iHaveTIRF()) {
        WMStartForm(1, "TIRF");
        remember("TIRF Illumination Settings...",
                 WMAddFuncButton(
                     "TIRF Illumination Settings...", [](void*) { iShowTIRFSettingsWindow(); },
                     nullptr, 0, 0));
        WMAddToolTip("Settings tool for adjusting TIRF illumination");
        if (iPKControlHasLightPath()) {
            // The text is a placeholder of full width; the label is kept in split_label so that
            // the splitter's real position can be written into it.
            s.split_label = WMAddBoldLabel("(Laser Path:  100% PK <-> 0% TIRF)");
            WMAddToolTip(
                "Current Value for the Laser Path splitter.\nModify in TIRF Illumination "
                "Settings");
        }
        WMEndForm();
    }
    WMEndTabPage();
    vRefreshSpotEmissionCombo();
}

}  // namespace settings
