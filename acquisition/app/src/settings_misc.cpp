// The settings dialog's Misc tab.

#include "settings_internal.hpp"

namespace settings {

// Builds and runs the Misc tab: the lost-motion toggle, the stage view options and, where a wheel
// has more than one set, the filter wheel set lists. The wheel helpers read the shared CCD record
// by wheel number, 0 for excitation, 1 for emission and 2 for eyepiece, and the same number
// indexes the labels, lists and choices in Settings. Choosing a set only records it and enables
// the Activate button; that button opens the wizard, whose finishing button sends all three sets
// at once. build_misc must run before refresh_sets has lists to fill.
CCDStruct* wheel_record() {
    return rec();
}

// Without a record the count is 0, so build_misc leaves out the whole filter set form. Wheel
// numbers other than 0 and 1 fall through to the eyepiece wheel here and in the two functions
// below.
int wheel_sets(int wheel) {
    CCDStruct* r = wheel_record();
    if (!r) return 0;
    return wheel == 0   ? r->giNumExFilterWheelSets
           : wheel == 1 ? r->giNumEmFilterWheelSets
                        : r->giNumEpFilterWheelSets;
}
// Gives -1 when there is no record. Callers must test for a negative value before using the result
// as an index into the set names.
int active_set(int wheel) {
    CCDStruct* r = wheel_record();
    if (!r) return -1;
    return wheel == 0   ? r->giActiveExFilterWheelSet
           : wheel == 1 ? r->giActiveEmFilterWheelSet
                        : r->giActiveEpFilterWheelSet;
}
// The array belongs to the record and is not copied. It can be null, and its length is
// wheel_sets() for the same wheel, so check both before indexing.
char** set_names(int wheel) {
    CCDStruct* r = wheel_record();
    if (!r) return nullptr;
    return wheel == 0   ? r->gcExFilterWheelSetNames
           : wheel == 1 ? r->gcEmFilterWheelSetNames
                        : r->gcEpFilterWheelSetNames;
}

// These strings are keys as well as labels: build_misc registers each list under its label and
// refresh_sets finds it again by the same text. The order must follow the wheel numbers 0, 1, 2.
const char* const kWheelLabels[3] = {"Excitation filter wheel", "Emission filter wheel",
                                     "Eyepiece filter wheel"};

// Shared by the three set lists; the client pointer carries the wheel number itself, not an
// address. The choice is only stored here, and nothing reaches the hardware until activate_sets
// runs.
void set_chosen_cb(int index, const char*, void* client) {
    Settings& s = S();
    const int wheel = int(intptr_t(client));
    // A negative index is no list entry, so the earlier choice, the label and the button stay as
    // they were.
    if (index < 0) return;
    s.set_choice[wheel] = index;
    // The flag is nonzero when the label still has to be written. Clearing it means later choices
    // skip the label until activate_sets blanks the text and sets the flag again.
    if (s.pending) {
        std::snprintf(s.set_info, sizeof s.set_info, "<<< Pending Activation");
        set_label("Filter Wheel Sets:info", s.set_info);
        s.pending = 0;
    }
    set_sensitive("Activate Filter Sets...", true);
}

// Sends the stored choices for all three wheels in one request, then puts the info label and the
// Activate button back to their idle state. The wizard calls it from its finishing button.
void activate_sets() {
    Settings& s = S();
    vSetMainStatusText("Requesting new Filter Wheel Set selection...");
    WMInstallWaitCursor(nullptr);
    int chosen[3];
    // The request takes a set for every wheel, so a wheel with no choice is sent its current set.
    // With choices 2, -1, -1 and active sets 0, 1, 0, the call gets 2, 1, 0.
    for (int w = 0; w < 3; w++) chosen[w] = s.set_choice[w] >= 0 ? s.set_choice[w] : active_set(w);
    iSetActiveFilterSets(chosen[0], chosen[1], chosen[2]);
    s.set_info[0] = 0;
    set_label("Filter Wheel Sets:info", " ");
    // Arms the label again, so the next choice in a list shows the pending note.
    s.pending = 1;
    set_sensitive("Activate Filter Sets...", false);
    vSetMainStatusText("Done.");
    WMResetCursor(nullptr);
}

// The activation wizard's state while it is open.
struct Wizard {
    // These stay null while no wizard is open. next is also null when the wizard is built without
    // instructions, and skip holds whichever button finishes: "Skip", later renamed "Finish", or
    // "OK".
    Widget form = nullptr, display = nullptr, info = nullptr, next = nullptr, skip = nullptr;
    // Counts the instruction on display: 0 is the opening question, 1 the excitation filter, 2 the
    // beam combiner and 3 the polychroic turret.
    int step = 0;
    bool done = false;
};
Wizard wizard;

// Finds the hardware instructions for the chosen excitation set by comparing its name with the
// names in gsMXWSets. Only the excitation wheel decides; the other two choices play no part. The
// result points into that global table and is null when no name matches.
const MXWSet* chosen_mxw_set() {
    Settings& s = S();
    const int ex = s.set_choice[0] >= 0 ? s.set_choice[0] : active_set(0);
    char** names = set_names(0);
    // The index is checked against the current set count as well as for being negative, because it
    // may come from a stored choice. A null name makes the loop below end at once.
    const char* name = names && ex >= 0 && ex < wheel_sets(0) ? names[ex] : nullptr;
    for (int i = 0; name && gsMXWSets && i < giNumMXWSets; i++)
        if (gsMXWSets[i] && gsMXWSets[i]->setName && std::strcmp(gsMXWSets[i]->setName, name) == 0)
            return gsMXWSets[i];
    return nullptr;
}

// Closes the dialog and replaces the whole state, so no widget pointer of the closed form is left
// in wizard. A second call finds form null and does not abandon the dialog twice.
void wizard_close() {
    if (wizard.form) WMAbandonDialog(wizard.form);
    wizard = Wizard{};
    wizard.done = true;
}

// Runs for "Skip", "Finish" and "OK" alike. The sets are activated and the wizard closed before
// the warning about an open experiment appears.
void wizard_finish(void*) {
    activate_sets();
    wizard_close();
    if (experiment_loaded())
        WMShowWarningNA(&S().sets_warning,
                        "Changing Filter Wheel Sets may have invalidated\nthe filter selections of "
                        "an open Experiment. You may\nwant to review and re-save your current "
                        "Experiment \nfrom the Design/Run Experiment tool.");
}

// Advances the step first and then shows the text for the new step. The set is looked up again on
// each press, so the text follows the choice as it stands at that moment.
void wizard_next(void*) {
    const MXWSet* set = chosen_mxw_set();
    char text[512];
    wizard.step++;
    if (wizard.step == 1 && set) {
        std::snprintf(text, sizeof text,
                      "Insert the %s filter into the appropriate slot of the secondary excitation "
                      "tube.",
                      set->ex2 ? set->ex2 : "");
    } else if (wizard.step == 1 || wizard.step == 2) {
        // Without a matching set there is no excitation filter to name, so step 1 is passed over.
        // The first press then goes from 0 to 1 and on to 2, showing position 1 (Normal), and the
        // second press shows step 3; with a set it takes three presses.
        wizard.step = 2;
        std::snprintf(text, sizeof text,
                      "Move the MPX beam combiner to position %d (%s)                        ",
                      set ? set->beamCombinerPosition : 1,
                      set && set->beamCombiner ? set->beamCombiner : "Normal");
    } else if (wizard.step == 3) {
        std::snprintf(text, sizeof text,
                      "Move the polychroic turret to position %d (%s).                     ",
                      set ? set->polychroicPosition : 1,
                      set && set->polychroicName ? set->polychroicName : "Standard");
        // This is the last instruction, so Next is disabled and the button that has been finishing
        // the wizard all along is merely renamed. A further call would make step 4 and end in the
        // error branch.
        WMSetSensitiveField(wizard.next, 0);
        WMChangeText(wizard.skip, "Finish");
        WMChangeText(wizard.info, "Push the Finish button to activate the new sets.");
    } else {
        std::fprintf(stderr,
                     "activate_filter_set_wizard_next_cb: invalid wizard state detected, %d.\n",
                     wizard.step);
        WMConfirmError("An internal error occurred and this wizard will close.");
        wizard_close();
        // wizard_close has set the display pointer to null and text was never filled in this
        // branch, so the update below must not be reached.
        return;
    }
    WMUpdateMultiLineText(wizard.display, text);
}

// Opens the wizard from a fresh state, which puts the step back to 0 whatever an earlier run left
// behind.
void show_wizard(void*) {
    LayoutScope keep;
    wizard = Wizard{};
    wizard.form = WMInitDialogBox("Activate Filter Set Wizard", 1);
    wizard.display =
        WMAddMultiLineText("Are the selected filter wheels currently installed?", 0, 60, 4, 0);
    WMNewRow();
    // Decides the wizard's form: step-by-step instructions with Next and Skip, or a single OK
    // button. Both forms finish through wizard_finish.
    const bool mxw = cGetMXWSetupPath() == 1;
    wizard.info = WMAddInfoButton(
        mxw ? "Use \"Skip\" to immediately activate the selected sets." : " ", nullptr);
    WMNewRow();
    if (mxw) {
        wizard.next = WMAddFuncButton("Next >>>", wizard_next, nullptr, 0, 0);
        WMAddToolTip("Go to Next instruction");
        wizard.skip = WMAddFuncButton("Skip", wizard_finish, nullptr, 0, 0);
        WMAddToolTip("Skip instructions and activate selected filter sets immediately");
    } else {
        wizard.skip = WMAddFuncButton("OK", wizard_finish, nullptr, 0, 0);
        WMAddToolTip("Activate the requested filter set now");
    }
    WMAddDoneButton(
        "Cancel", [](void*) { wizard_close(); }, nullptr, 0, 0);
    WMAddToolTip("Cancel request to activate selected filter sets");
    WMAddHelpButton("ActivateFilterSetWizard");
    S().widgets["Wizard:display"] = wizard.display;
    S().widgets["Wizard:info"] = wizard.info;
    if (wizard.next) S().widgets["Wizard:Next >>>"] = wizard.next;
    // One key serves both forms, so a lookup finds the finishing button whether it reads "Skip",
    // "Finish" or "OK".
    S().widgets["Wizard:finish"] = wizard.skip;
    WMDisplayDialogBox(wizard.form, 1);
}

// Lays the tab out from top to bottom, reading each current state just before its widget is made.
// The toggles and lists are given addresses inside Settings, so that object must stay in place
// while the dialog exists; the callbacks fetch it again through S().
void build_misc() {
    Settings& s = S();
    s.page[SETTINGS_TAB_MISC] = s.page_count++;
    remember("Misc", WMStartTabPage("Misc"));
    WMStartForm(1, "Stage Motion");
    K3DGetCurrentLMCState(&s.lmc);
    // Reduces any nonzero state to 1, so the toggle starts from a plain 0 or 1.
    s.lmc = s.lmc ? 1 : 0;
    remember("Allow Lost Motion Compensation (LMC)",
             WMAddToggleButton(
                 "Allow Lost Motion Compensation (LMC)", &s.lmc,
                 [](void*) { K3DSetCurrentLMCState(S().lmc, 1); }, nullptr, 0, 0));
    WMAddToolTip(
        "LMC is necessary for proper stage motion.\nIt normally should not be disabled. If "
        "turned\nOff, it will be reset On when Scanora3D is restarted");
    WMEndForm();
    WMNewRow();

    WMStartForm(1, "Stage View Options");
    s.mosaic_list.set(std::vector<std::string>(std::begin(kMosaicNames), std::end(kMosaicNames)));
    int frames = 0;
    IWGetConfigInt2("K3D_SPIRALMOSAIC_FRAMES", &frames, 25);
    // Entry 1 is what the list shows if the configured frame count, 25 when none is set, matches
    // no entry of kMosaicFrames.
    int mosaic = 1;
    for (int i = 0; i < 5; i++)
        if (kMosaicFrames[i] == frames) mosaic = i;
    copy_text(s.mosaic_text, kMosaicNames[mosaic]);
    // Labelled lists go in tables: a list in a plain row would cover the row
    // under it.
    WMStartTable(1, 2, 0);
    WMAddInfoButton("Spiral Mosaic", nullptr);
    remember("Spiral Mosaic",
             WMAddComboBox(
                 s.mosaic_text, s.mosaic_list.items(), s.mosaic_list.count(), kComboText, 6, 0,
                 [](int index, const char*, void*) {
                     // kMosaicFrames is read with this index, so both ends are checked. The
                     // setting stores the frame count, not the list position, which is why the
                     // loop above has to search for it.
                     if (index < 0 || index > 4) return;
                     IWSetConfigInt("K3D_SPIRALMOSAIC_FRAMES", kMosaicFrames[index]);
                 },
                 nullptr, 0, 0));
    WMEndTable();
    WMNewRow();
    s.trails = iShowStageTrails();
    s.thumbnails = iShowStageThumbnails();
    s.numbers = iShowStagePointNumbers();
    remember("Show stage trails",
             WMAddToggleButton(
                 "Show stage trails", &s.trails, [](void*) { vSetStageShowTrails(S().trails); },
                 nullptr, 0, 0));
    WMAddToolTip("Toggle the display of stage motion\ntrails On and Off");
    WMNewRow();
    remember("Show stage thumbnails",
             WMAddToggleButton(
                 "Show stage thumbnails", &s.thumbnails,
                 [](void*) { vSetStageShowThumbnails(S().thumbnails); }, nullptr, 0, 0));
    WMAddToolTip("Toggle the display of stage thumbnail\nimages On and Off");
    WMAddInfoButton("     Resolution", nullptr);
    WMAddToolTip(
        "Set the rendering resolution of the thumbnail\nimages on the stage view. Higher "
        "resolution \nmay be slower to draw.");
    s.thumb_list.set(
        std::vector<std::string>(std::begin(kThumbnailNames), std::end(kThumbnailNames)));
    const int resolution = iGetThumbnailResolution();
    // A resolution outside 0 to 2 shows the first name instead of reading past the table.
    copy_text(s.thumb_text, kThumbnailNames[resolution >= 0 && resolution < 3 ? resolution : 0]);
    remember("Resolution",
             WMAddComboBox(
                 s.thumb_text, s.thumb_list.items(), s.thumb_list.count(), kComboText, 8, 0,
                 [](int index, const char*, void*) {
                     if (index < 0) return;
                     vSetThumbnailResolution(index);
                     // Entry 0 is the lowest setting and needs no warning about drawing speed.
                     if (index > 0)
                         WMShowWarningNA(&S().thumb_warning,
                                         "Increasing the thumbnail rendering resolution\nmay "
                                         "impact the drawing performance of the Stage View.");
                 },
                 nullptr, 0, 0));
    WMNewRow();
    remember("Show point numbers",
             WMAddToggleButton(
                 "Show point numbers", &s.numbers, [](void*) { vSetStageShowNumbers(S().numbers); },
                 nullptr, 0, 0));
    WMAddToolTip("Toggle the display of the numbers of\nmarked point locations On and Off");
    WMEndForm();
    WMNewRow();

    // A wheel with one set offers no choice. If that holds for all three, the form, its button and
    // its info label are not created, and code that looks them up must cope with null widgets.
    if (wheel_sets(0) > 1 || wheel_sets(1) > 1 || wheel_sets(2) > 1) {
        static const char* const tips[3] = {"Select the currently installed\nEX filter wheel set",
                                            "Select the currently installed\nEM filter wheel set",
                                            "Select the currently installed\nEP filter wheel set"};
        WMStartForm(1, "Filter Wheel Sets");
        int rows = 0;
        // The table needs its row count beforehand, so this test must agree with the one that
        // skips wheels below. With 3, 1 and 2 sets there are two rows, for wheels 0 and 2.
        for (int w = 0; w < 3; w++) rows += wheel_sets(w) > 1;
        WMStartTable(rows, 2, 0);
        for (int w = 0; w < 3; w++) {
            if (wheel_sets(w) <= 1) continue;
            std::vector<std::string> names;
            char** list = set_names(w);
            // A missing name becomes an empty entry rather than being dropped, so a list position
            // stays equal to the set number that is later activated.
            for (int i = 0; i < wheel_sets(w); i++) names.push_back(list && list[i] ? list[i] : "");
            s.set_list[w].set(names);
            WMAddInfoButton(kWheelLabels[w], nullptr);
            WMAddToolTip("%s", tips[w]);
            remember(kWheelLabels[w],
                     WMAddComboBox(s.set_text[w], s.set_list[w].items(), s.set_list[w].count(),
                                   kComboText, 16, 0, set_chosen_cb,
                                   reinterpret_cast<void*>(intptr_t(w)), 0, 0));
        }
        WMEndTable();
        WMNewRow();
        Widget activate = WMAddFuncButton("Activate Filter Sets...", show_wizard, nullptr, 0, 0);
        WMAddToolTip(
            "Once the EX, EM, and EP filter sets\nhave been selected and identified by\nthe "
            "settings above, choose this to activate\nthe selections.");
        remember("Activate Filter Sets...", activate);
        // There is nothing to activate yet; set_chosen_cb enables the button once a set is picked.
        WMSetSensitiveField(activate, 0);
        remember("Filter Wheel Sets:info", WMAddInfoButton("                        ", nullptr));
        WMEndForm();
    }
    WMEndTabPage();
}

// Brings the lists back to the sets in use. Choices that were made but not activated are
// overwritten here.
void refresh_sets() {
    Settings& s = S();
    for (int w = 0; w < 3; w++) {
        Widget list = wSettingsDialogWidget(kWheelLabels[w]);
        // Wheels with a single set have no list, so their stored choice is left alone and
        // activate_sets uses the stored value or the active set.
        if (!list) continue;
        const int a = active_set(w);
        // An active set that is negative or beyond the list shows as empty text.
        copy_text(s.set_text[w], a >= 0 && a < s.set_list[w].count()
                                     ? s.set_list[w].texts[size_t(a)]
                                     : std::string());
        s.set_choice[w] = a;
        set_combo(list, s.set_list[w], s.set_text[w]);
        // The lists are locked while a macro runs, so sets cannot be chosen in the middle of it.
        WMSetSensitiveField(list, !macro_running());
    }
}

}  // namespace settings
