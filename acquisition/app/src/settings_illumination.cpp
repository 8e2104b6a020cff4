// The settings dialog's Illumination tab.

#include "settings_internal.hpp"

namespace settings {

// Each test stands for one block of build_illumination, so a new block there needs its own test
// here. Otherwise a system with just that device would be reported as having no illumination
// controls.
bool has_illumination() {
    return iGetNumLamps() > 0 || iHaveCVFilter() || iHaveFieldStop() || iHaveKCSwitch();
}

// Lamps count from 1 and the labels from 0, so lamp 2 uses lamp_age[1]. The range check also
// covers the time before the tab is built, when the vector is empty. If iGetLampInfo reports
// failure, the old text stays.
void refresh_lamp_age(int lamp) {
    if (lamp < 1 || lamp > int(S().lamp_age.size())) return;
    float age = 0.0f;
    if (iGetLampInfo(lamp, nullptr, nullptr, nullptr, &age))
        WMChangeText(S().lamp_age[size_t(lamp - 1)], "%.1f", double(age));
}

// The age is read back after the reset, so the label shows what the lamp code reports and not an
// assumed zero.
void reset_lamp(int lamp) {
    vResetBulbAge(lamp);
    refresh_lamp_age(lamp);
}

// The number field and the slider edit the same s.field_stop, so both are redrawn whichever one
// was used. While a macro runs nothing is applied.
void field_stop_apply(bool image) {
    if (macro_running()) return;
    for (const char* name : {"Field Stop Aperture", "Field Stop Aperture:slider"})
        if (Widget w = wSettingsDialogWidget(name)) WMUpdateField(w);
    // The field stop is set before CCD2 is sent, so the command goes out after the new value.
    vSetFieldStop(S().field_stop);
    if (image) send("CCD2");
}

// A negative index means that no entry was chosen. The index is used directly as the mode number,
// which ties the order of kKCModes to the modes; refresh_illumination relies on the same order.
void kc_cb(int index, const char*, void*) {
    if (index < 0 || macro_running()) return;
    vSetKCSwitchingMode(index, 1);
}

// Adds a block only for each device that is present, so the widgets of an absent device are never
// remembered and lookups by name have to allow for null.
void build_illumination() {
    Settings& s = S();
    s.page[SETTINGS_TAB_ILLUMINATION] = s.page_count++;
    remember("Illumination", WMStartTabPage("Illumination"));
    const int lamps = iGetNumLamps();
    // Sized before the loop fills it by index. A negative lamp count is raised to 0 first, since
    // converting it to size_t would ask for a huge vector.
    s.lamp_age.assign(size_t(std::max(lamps, 0)), nullptr);
    if (lamps > 0) {
        WMStartTable(lamps, 4, 0);
        for (int n = 1; n <= lamps; n++) {
            char* name = nullptr;
            float age = 0.0f;
            // The name comes back as allocated memory that belongs to this loop and is freed once
            // the label text is formed. If none is returned the pointer stays null, which free
            // accepts.
            iGetLampInfo(n, &name, nullptr, nullptr, &age);
            char text[128];
            // A null or empty name falls back to the number: lamp 2 becomes Lamp "2" bulb age
            // (hours).
            if (name && *name)
                std::snprintf(text, sizeof text, "\"%s\" bulb age (hours)", name);
            else
                std::snprintf(text, sizeof text, "Lamp \"%d\" bulb age (hours)", n);
            std::free(name);
            WMAddInfoButton(text, nullptr);
            char age_text[32];
            std::snprintf(age_text, sizeof age_text, "%.1f", double(age));
            s.lamp_age[size_t(n - 1)] = WMAddBoldLabel(age_text);
            remember(("Lamp " + std::to_string(n) + ":age").c_str(), s.lamp_age[size_t(n - 1)]);
            // The lamp number itself travels in the callback's pointer argument, so no storage has
            // to outlive the loop.
            remember(("Lamp " + std::to_string(n) + ":Refresh").c_str(),
                     WMAddFuncButton(
                         "Refresh",
                         [](void* c) {
                             if (!macro_running()) refresh_lamp_age(int(intptr_t(c)));
                         },
                         reinterpret_cast<void*>(intptr_t(n)), 0, kCameraGroup));
            WMAddToolTip("Refresh the bulb age information.");
            remember(("Lamp " + std::to_string(n) + ":Reset").c_str(),
                     WMAddFuncButton(
                         " Reset  ", [](void* c) { reset_lamp(int(intptr_t(c))); },
                         reinterpret_cast<void*>(intptr_t(n)), 0, kCameraGroup));
            WMAddToolTip("Reset the bulb age counter to zero\nafter changing bulb.");
        }
        WMEndTable();
        WMNewRow();
    }
    if (iHaveCVFilter()) {
        remember("Use Beam Conditioner", WMAddToggleButton(
                                             "Use Beam Conditioner", &s.beam_conditioner,
                                             [](void*) {
                                                 if (macro_running()) return;
                                                 iSetCVFilter(S().beam_conditioner);
                                                 // The state is read back after the request, so the
                                                 // toggle's variable holds what is in use and not
                                                 // what was asked for.
                                                 S().beam_conditioner = iGetCVFilterInUse();
                                             },
                                             nullptr, 0, kCameraGroup));
        WMAddToolTip(
            "Use Beam Conditioner filter to improve cell viability.\nCaution: will block DAPI,CFP "
            "and similar blue excitation.");
        WMNewRow();
    }
    if (iHaveFieldStop()) {
        // A field in a plain row would cover the row under it.
        WMStartTable(1, 3, 0);
        WMAddInfoButton("Field Stop Aperture (Closed <-> Open)", nullptr);
        // Static because the field is given their addresses, which must stay valid after this
        // function returns.
        static int lo = 0, hi = 100, step = 1;
        remember("Field Stop Aperture",
                 WMAddIntField(
                     &s.field_stop, 1, 3, 3, &lo, &hi, &step, [](void*) { field_stop_apply(true); },
                     nullptr, 0, kCameraGroup));
        // The slider has two callbacks. The first does the full apply, with the redraw and CCD2;
        // the second just sets the field stop, without a command.
        remember("Field Stop Aperture:slider", WMAddHorSlider(
                                                   nullptr, 180, 0, 100, &s.field_stop,
                                                   [](void*) { field_stop_apply(true); }, nullptr,
                                                   [](void*, void*) {
                                                       if (!macro_running())
                                                           vSetFieldStop(S().field_stop);
                                                   },
                                                   nullptr, 0, kCameraGroup));
        WMEndTable();
        WMNewRow();
    }
    if (iHaveKCSwitch()) {
        // The list is filled before the combo box is made, because items() hands over pointers
        // into it. It lives in Settings, so those pointers outlast this function.
        s.kc_list.set(std::vector<std::string>(std::begin(kKCModes), std::end(kKCModes)));
        WMStartTable(1, 2, 0);
        // The byte f6 is the Latin-1 o with two dots. The escape ends there because h is not a hex
        // digit. The same bytes are part of the lookup name in refresh_illumination, so both must
        // be changed together.
        WMAddInfoButton("Critical/K\xf6hler illumination switching", nullptr);
        remember("Critical/K\xf6hler illumination switching",
                 WMAddComboBox(s.kc_text, s.kc_list.items(), s.kc_list.count(), kComboText, 16, 0,
                               kc_cb, nullptr, 0, kCameraGroup));
        WMEndTable();
        WMNewRow();
    }
    WMEndTabPage();
}

void refresh_illumination() {
    Settings& s = S();
    // A page number of -1 means that the tab was not built, so there is nothing to refresh.
    if (s.page[SETTINGS_TAB_ILLUMINATION] < 0) return;
    s.beam_conditioner = iHaveCVFilter() ? iGetCVFilterInUse() : 0;
    if (iHaveFieldStop()) s.field_stop = iGetFieldStop();
    if (iHaveKCSwitch()) {
        const int mode = iGetKCSwitchingMode();
        // An unexpected mode leaves the combo box as it is and keeps the index inside the three
        // entries of kKCModes.
        if (mode >= 0 && mode < 3) {
            copy_text(s.kc_text, kKCModes[mode]);
            set_combo(wSettingsDialogWidget("Critical/K\xf6hler illumination switching"), s.kc_list,
                      s.kc_text);
        }
    }
    // The field stop widgets are greyed out while a macro runs, in line with field_stop_apply,
    // which ignores them then.
    const bool on = !macro_running();
    for (const char* name : {"Field Stop Aperture", "Field Stop Aperture:slider"})
        if (Widget w = wSettingsDialogWidget(name)) {
            WMUpdateField(w);
            WMSetSensitiveField(w, on);
        }
}

}  // namespace settings
