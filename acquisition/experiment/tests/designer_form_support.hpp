#pragma once
// What the designer's in-process form cases share: a small published
// microscope, the designer built in a window of its own, driving its
// fields as the user does, and the user settings file as a Python reader
// sees it. Every case runs in a child of the form tests' fixture.

#include <gtest/gtest.h>

#include <Xm/ComboBox.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "controller_client/light_path.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "core/keywords_testing.h"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "experiment/design_fragments.h"
#include "experiment/experiment_actions.h"
#include "experiment/standard_design.h"
#include "experiment/standard_designer.h"
#include "experiment_dialog_internal.hpp"
#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"

extern "C" void vSetSLIOPresenceForTests(int presence);

namespace designer_test {

using formkit_test::ChildFailure;

// The published microscope: three excitation filters (the last "DIC"), two
// emission filters named like two of them, clear and 10 % ND, one
// illumination shutter "Epi" and `em_shutters` camera shutters ("Left",
// "Right"); `kind` names the first camera and the controller link.
struct System {
    char* ex_names[3] = {const_cast<char*>("DAPI"), const_cast<char*>("FITC"),
                         const_cast<char*>("DIC")};
    int32_t ex_waves[3] = {360, 490, 0};
    char* em_names[2] = {const_cast<char*>("FITC"), const_cast<char*>("DAPI")};
    int32_t em_waves[2] = {520, 460};
    char* nd_names[2] = {const_cast<char*>("100"), const_cast<char*>("10")};
    float nd_density[2] = {0.0f, 1.0f};
    char* ex_shutter_names[2] = {const_cast<char*>("Epi"), const_cast<char*>("Trans")};
    int32_t ex_shutters_active[2] = {1, 0};
    char* em_shutter_names[2] = {const_cast<char*>("Left"), const_cast<char*>("Right")};
    int32_t em_shutters_active[2] = {1, 0};
    char* wheel_sets[2] = {const_cast<char*>("Standard"), const_cast<char*>("CFP-YFP")};
    char* camera_names[CCD_MAX_CAMERAS] = {};
    char camera_name[16] = "";
    char link_type[16] = "";
    CCDStruct record{};
};

inline System& system_of_test() {
    static System s;
    return s;
}

inline void publish_system(const char* kind, int em_shutters = 1, int active_wheel_set = 0) {
    System& s = system_of_test();
    CCDStruct& r = s.record;
    r = CCDStruct{};
    snprintf(s.camera_name, sizeof s.camera_name, "%s", kind);
    snprintf(s.link_type, sizeof s.link_type, "%s", kind);
    s.camera_names[0] = s.camera_name;
    r.giCamNum = 1;
    r.gcCamNames = s.camera_names;
    r.gcPCType = s.link_type;
    r.gfExposure = 0.25f;
    r.haveexfilter = r.haveemfilter = r.havendfilter = 1;
    r.nexfilter = 3;
    r.exfiltername = s.ex_names;
    r.exwavelength = s.ex_waves;
    r.nemfilter = 2;
    r.emfiltername = s.em_names;
    r.emwavelength = s.em_waves;
    r.nndfilter = 2;
    r.ndfiltername = s.nd_names;
    r.ndindex = s.nd_density;
    r.iNumExShutters = 1;
    r.cExSysNames = s.ex_shutter_names;
    r.iExShutterActive = s.ex_shutters_active;
    r.iNumEmShutters = em_shutters;
    r.cEmSysNames = s.em_shutter_names;
    r.iEmShutterActive = s.em_shutters_active;
    r.giNumExFilterWheelSets = 2;
    r.giActiveExFilterWheelSet = active_wheel_set;
    r.gcExFilterWheelSetNames = s.wheel_sets;
    if (iPublishProgramRecord(&r) != 0) throw ChildFailure{"record not published"};
    vResetKeywordRegistry();
}

inline void drain() {
    formkit_test::drain();
}

// Builds the designer in a window of its own, as the experiment dialog does
// on its "Design" page.
inline void build(const char* kind = "emulator", int em_shutters = 1, int active_wheel_set = 0) {
    publish_system(kind, em_shutters, active_wheel_set);
    CT_CHECK(WMInit("K3DDesigner") != nullptr);
    vCreateStandardDesignerTab(current_form);
    WMDisplay();
    drain();
}

inline Widget inner(Widget w) {
    if (Widget text = XtNameToWidget(w, "xrtGearTextField")) return text;
    return w;
}

// The text a field, a combo box or a text widget shows.
inline std::string text_of(Widget w) {
    if (!w) return "(none)";
    w = inner(w);
    char* s = XmIsText(w) ? XmTextGetString(w) : XmTextFieldGetString(w);
    std::string t = s ? s : "";
    XtFree(s);
    return t;
}

inline std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Types a whole text into a field and presses Return.
inline void enter(Widget w, const char* text) {
    if (!w) throw ChildFailure{std::string("no field for ") + text};
    formkit_test::enter(inner(w), text);
    drain();
}

inline void press(Widget button) {
    if (!button) throw ChildFailure{"no button"};
    XmPushButtonCallbackStruct cb{};
    cb.reason = XmCR_ACTIVATE;
    XtCallCallbacks(button, XmNactivateCallback, &cb);
    drain();
}

inline void toggle(Widget w, bool on) {
    if (!w) throw ChildFailure{"no toggle"};
    XmToggleButtonSetState(w, on ? True : False, True);
    drain();
}

// Chooses entry `index` of an option menu as a click on it does.
inline void choose(Widget option_menu, int index) {
    if (!option_menu) throw ChildFailure{"no option menu"};
    Widget pulldown = nullptr;
    XtVaGetValues(option_menu, XmNsubMenuId, &pulldown, nullptr);
    CT_CHECK(pulldown != nullptr);
    WidgetList items = nullptr;
    Cardinal count = 0;
    XtVaGetValues(pulldown, XmNchildren, &items, XmNnumChildren, &count, nullptr);
    CT_CHECK(index < int(count));
    press(items[index]);
}

// Handles events until `cond` holds, at most 10 seconds; its last value.
inline bool pump_until(const std::function<bool()>& cond) {
    XtAppContext app = WMRetAppContext();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond() && std::chrono::steady_clock::now() < end) {
        bool tick = false;
        XtIntervalId id = XtAppAddTimeOut(
            app, 20, [](XtPointer t, XtIntervalId*) { *static_cast<bool*>(t) = true; }, &tick);
        XtAppProcessEvent(app, XtIMAll);
        if (!tick) XtRemoveTimeOut(id);
    }
    return cond();
}

// Picks item `index` (0-based) of a combo box as a click in its list does;
// the program's callback runs once the list has closed, and `done` tells
// when it has.
inline void pick(Widget combo, int index, const std::function<bool()>& done) {
    if (!combo) throw ChildFailure{"no combo box"};
    XEvent ev{};
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.display = XtDisplay(combo);
    ev.xbutton.window = XtWindow(combo);
    XmComboBoxCallbackStruct cb{};
    cb.reason = XmCR_SELECT;
    cb.event = &ev;
    cb.item_position = index;
    XtCallCallbacks(combo, XmNselectionCallback, &cb);
    if (!pump_until(done)) throw ChildFailure{"the pick had no effect"};
    drain();
}

// The entry an option menu shows.
inline int shown_entry(Widget option_menu) {
    Widget pulldown = nullptr, history = nullptr;
    XtVaGetValues(option_menu, XmNsubMenuId, &pulldown, XmNmenuHistory, &history, nullptr);
    WidgetList items = nullptr;
    Cardinal count = 0;
    XtVaGetValues(pulldown, XmNchildren, &items, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; i++)
        if (items[i] == history) return int(i);
    return -1;
}

// Dialog texts joined with " | ".
inline std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "" : " | ") + t;
    return out;
}

inline bool shown(Widget dialog) {
    return dialog && XtIsManaged(dialog);
}

// The user settings file as a Python reader of "KEY value" lines sees it
// (the last line of a key wins).
inline std::map<std::string, std::string> saved_settings() {
    const std::string path = std::string(IWGetUserConfigDirectory()) + "/user.ctrc";
    const std::string out = std::string(getenv("HOME")) + "/settings.txt";
    const int rc = ct_test::run_program(
        {"/usr/bin/python3", "-c",
         "import sys\n"
         "d = {}\n"
         "for line in open(sys.argv[1], encoding='latin-1'):\n"
         "    parts = line.rstrip('\\n').split(None, 1)\n"
         "    if len(parts) == 2: d[parts[0]] = parts[1]\n"
         "open(sys.argv[2], 'w').write(''.join('%s=%s\\n' % kv for kv in sorted(d.items())))\n",
         path, out},
        std::string(getenv("HOME")) + "/python.log");
    if (rc != 0) throw ChildFailure{"the settings reader failed"};
    std::map<std::string, std::string> values;
    std::istringstream lines(ct_test::read_file(out));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

inline std::string setting(const char* key) {
    const auto values = saved_settings();
    const auto it = values.find(key);
    return it == values.end() ? "(missing)" : it->second;
}

// Form cases with the dialog hook writing to the test's sink.
class DesignerFormTest : public formkit_test::FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        ct_test::write_file(env_.base() + "/config/system.ctrc", "");
    }

    void in_child(const std::function<void()>& body) {
        FormTest::in_child([&body] {
            // The light path, laser module and TIRF are read again, not
            // taken from an earlier test of this process.
            vResetLightPath();
            vPKControlResetForTesting();
            vResetTIRFForTesting();
            // The design and the dialog's marks start from program start.
            vSetStandardDesignDefaults(&gsStandardDesign);
            vResetExperimentDialogForTests();
            // The action menu is built again from this test's system.
            vSetDesignSystem(nullptr);
            vSetSLIOPresenceForTests(-1);
            vResetActionMenuForTests();
            WMSetDialogHook(sink().c_str());
            body();
        });
    }

    static std::string sink() { return std::string(getenv("HOME")) + "/dialogs.txt"; }
    static std::vector<std::string> texts(const char* kind) {
        return formkit::read_dialog_texts(sink(), kind);
    }
};

}  // namespace designer_test
