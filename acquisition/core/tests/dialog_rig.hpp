/*
 * Stands up a small fake acquisition program around the dialogs and gives the cases a way to drive
 * their widgets and see what they send. publish() must run first: it fills the shared Microscope,
 * makes it the program record, routes the listed keywords to record_command() and starts the form
 * library. After that choose(), toggle(), press() and enter() act on a widget and then drain
 * pending events, so that commands() can be checked straight afterwards. The state lives in
 * function-local statics, one copy per process, and a failed step throws ChildFailure.
 */
#pragma once
// A small microscope for the settings and snapshot dialog cases: a program
// record with three excitation filters (DAPI, FITC, TRITC), three emission
// filters (460, 520, 590 nm), two emission wheel sets and one camera; every
// macro command the dialogs dispatch goes to a recorder. Each case runs in
// a child of the form tests' fixture on its own Xvfb.

#include <Xm/ComboBox.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "camera/cam_info.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/settings_dialog.h"
#include "app/settings_dialog_testing.h"
#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/session.h"

namespace dialog_rig {

using formkit_test::ChildFailure;

inline std::vector<std::string>& commands() {
    static std::vector<std::string> lines;
    return lines;
}

// What a recorded command does besides being recorded.
inline std::function<void(const std::string& keyword, const std::string& args)>& on_command() {
    static std::function<void(const std::string&, const std::string&)> fn;
    return fn;
}

// The list ends with nullptr because publish() stops its loop there, so a new keyword goes before
// it. A keyword missing here gets no recorder from publish().
inline const char* const kRecorded[] = {"DISPMODE",
                                        "USEWIN",
                                        "USEWAVE",
                                        "STATS",
                                        "AUTOSCALE",
                                        "UPDATESCR",
                                        "HIST",
                                        "AUTORANGE",
                                        "DISPLAY",
                                        "USECAM",
                                        "BIN",
                                        "GAIN2",
                                        "SPEED2",
                                        "CAMMEASUREPERF",
                                        "SAVEDEF",
                                        "UPDATEFILTERGUI",
                                        "UPDATEIMGSTATSGUI",
                                        "CCD",
                                        "CCD2",
                                        "AVG",
                                        "IC",
                                        "FILTERS",
                                        "EXP",
                                        "ACTSHUT",
                                        "SCANZXI2",
                                        "SETRUNMACROGUISTATE",
                                        "UPDATERUNMACROGUI",
                                        "ACTIVATELASER",
                                        "LASER_ON_OFF",
                                        nullptr};

// A handler gets only its argument text, so the keyword is found by walking the registry for the
// node whose args pointer is the current one. With no current arguments the keyword stays empty.
// BIN called with "2" is stored as "BIN 2", and BIN with null or empty arguments as "BIN", without
// a trailing space; these are the exact strings sent() compares.
inline void record_command(void* args) {
    const KeywordArgs* a = psCurrentKeywordArgs();
    std::string keyword;
    for (const KeywordNode* n = psKeywordListHead(); n; n = n->next)
        if (a && n->args == a) keyword = n->keyword;
    const std::string text = args ? static_cast<const char*>(args) : "";
    commands().push_back(text.empty() ? keyword : keyword + " " + text);
    // The hook runs after the line is stored, so it can already find its own command in
    // commands().
    if (on_command()) on_command()(keyword, text);
}

inline bool sent(const std::string& line) {
    for (const std::string& c : commands())
        if (c == line) return true;
    return false;
}

inline int count_sent(const std::string& line) {
    int n = 0;
    for (const std::string& c : commands()) n += c == line ? 1 : 0;
    return n;
}

// The record's fields are plain char pointers, while literals are const. The cast only satisfies
// the type: writing through such a pointer is undefined, so these names must be treated as
// read-only.
inline char* c(const char* s) {
    return const_cast<char*>(s);
}

// Owns the arrays that the record and the camera list point into, so it has to live as long as
// they are published. Filter entries with the same index belong together: index 1 is FITC with 490
// nm excitation and 520 nm emission.
struct Microscope {
    CCDStruct record{};
    char* ex_names[3] = {c("DAPI"), c("FITC"), c("TRITC")};
    int32_t ex_waves[3] = {360, 490, 550};
    char* em_names[3] = {c("DAPI"), c("FITC"), c("TRITC")};
    int32_t em_waves[3] = {460, 520, 590};
    char* nd_names[1] = {c("100")};
    float nd_density[1] = {0.0f};
    char* camera_names[CCD_MAX_CAMERAS] = {c("emulator")};
    char* em_sets[2] = {c("Standard"), c("Quad")};
    char link[16] = "emulator";
    int32_t ex_active[2] = {1, 0};
    char* ex_shutters[2] = {c("Epi"), c("Trans")};
    uint16_t pixels[16] = {};
    CamInfo camera{};
    CamInfo* cameras[1] = {&camera};
};

inline Microscope& scope() {
    static Microscope m;
    return m;
}

// Publishes the record and the channel table, registers the recorder and
// initialises the form library.
inline void publish() {
    Microscope& m = scope();
    CCDStruct& r = m.record;
    // Starts from a zeroed record, so fields a case changed before a repeated call do not survive;
    // the pointers and counts are set again below.
    r = CCDStruct{};
    r.giCamNum = 1;
    r.giNumCams = 1;
    r.gcCamNames = m.camera_names;
    r.gcPCType = m.link;
    r.gfExposure = 0.1f;
    r.nx = r.ny = 4;
    r.diswid = 21;
    r.iFramesToAvg = 1;
    r.iCalcStats = 1;
    r.giDisplayImagesFlag = 1;
    r.giTakeImageAfterVisitFlag = 1;
    r.gfGUI_ZStep = 0.5f;
    r.haveexfilter = r.haveemfilter = r.havendfilter = 1;
    r.nexfilter = 3;
    r.exfiltername = m.ex_names;
    r.exwavelength = m.ex_waves;
    r.nemfilter = 3;
    r.emfiltername = m.em_names;
    r.emwavelength = m.em_waves;
    r.nndfilter = 1;
    r.ndfiltername = m.nd_names;
    r.ndindex = m.nd_density;
    r.iNumExShutters = 2;
    r.cExSysNames = m.ex_shutters;
    r.iExShutterActive = m.ex_active;
    r.giNumEmFilterWheelSets = 2;
    r.giActiveEmFilterWheelSet = 0;
    r.gcEmFilterWheelSetNames = m.em_sets;
    r.giActiveExFilterWheelSet = r.giActiveEpFilterWheelSet = -1;
    r.gwLastPic = m.pixels;
    if (iPublishProgramRecord(&r) != 0) throw ChildFailure{"record not published"};
    vResetKeywordRegistry();
    // Keyword errors land in the same list with the prefix "ERROR ", so a case can look for them
    // with sent() and see their place among the commands.
    vSetKeywordErrorSink(
        [](const char* text) { commands().push_back(std::string("ERROR ") + text); });
    // Static, so that the table outlives this call. It has as many slots as kRecorded, and the
    // slot opposite the closing nullptr stays null.
    static KeywordHandler handlers[sizeof kRecorded / sizeof kRecorded[0]];
    for (size_t i = 0; kRecorded[i]; i++) handlers[i] = record_command;
    K3DRegisterKeywords(&r, kRecorded, handlers);

    // One channel per excitation filter, each with its own emission filter.
    if (iMakeAcqModeTable(3) != 0) throw ChildFailure{"no channel table"};
    const float exposures[3] = {0.1f, 0.2f, 0.3f};
    for (int i = 0; i < 3; i++) {
        AcqMode& a = *sAcqMode[i];
        std::snprintf(a.name, sizeof a.name, "%s", m.ex_names[i]);
        a.exIndex = a.emIndex = i;
        a.exposure = exposures[i];
        a.framesToAverage = 1;
        a.illuminationShutters[0] = 1;
        a.camera = 1;
    }

    // The camera: two gains, a slow and a fast read-out.
    CamInfo& cam = m.camera;
    cam = CamInfo{};
    std::snprintf(cam.type_name, sizeof cam.type_name, "Emulator");
    std::snprintf(cam.chip_name, sizeof cam.chip_name, "Chip14");
    cam.number_of_gains = 2;
    cam.gains[0] = 1.0f;
    cam.gains[1] = 2.5f;
    cam.gain_index = 1;
    cam.number_of_speeds = 2;
    cam.speeds[0] = 500;
    cam.speeds[1] = 10000;
    cam.speed_index = 2;
    cam.bits_per_pixel = 14;
    gsLVCamInfo = m.cameras;
    giNumberLVCams = 1;

    if (!WMInit("Scanora3D")) throw ChildFailure{"no main window"};
    // Cleared last, so that a case starts from an empty list whatever the setup above dispatched.
    commands().clear();
}

inline void drain() {
    formkit_test::drain();
}

// Handles events until `cond` holds, at most 10 seconds; its last value.
inline bool pump_until(const std::function<bool()>& cond) {
    XtAppContext app = WMRetAppContext();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond() && std::chrono::steady_clock::now() < end) {
        bool tick = false;
        // XtAppProcessEvent blocks until there is something to handle. The 20 ms timer guarantees
        // that, so the condition and the deadline are looked at again even when no X event
        // arrives.
        XtIntervalId id = XtAppAddTimeOut(
            app, 20, [](XtPointer t, XtIntervalId*) { *static_cast<bool*>(t) = true; }, &tick);
        XtAppProcessEvent(app, XtIMAll);
        // A timer that has not fired still holds the address of tick, which goes out of scope
        // here, so it must be removed. One that fired is already gone from Xt.
        if (!tick) XtRemoveTimeOut(id);
    }
    // Asked once more after the loop, so cond should have no side effects.
    return cond();
}

// Picks item `index` of a combo box as a click in its list does; the
// program's callback runs once the list has closed, and `done` tells when
// it has.
inline void choose(Widget combo, int index, const std::function<bool()>& done) {
    if (!combo) throw ChildFailure{"no such combo box"};
    XEvent ev{};
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.display = XtDisplay(combo);
    ev.xbutton.window = XtWindow(combo);
    XmComboBoxCallbackStruct cb{};
    cb.reason = XmCR_SELECT;
    cb.event = &ev;
    cb.item_position = index;
    // This runs the callbacks directly and bypasses the widget's own selection code, so the combo
    // box does not move to the item unless a callback moves it.
    XtCallCallbacks(combo, XmNselectionCallback, &cb);
    if (!pump_until(done)) throw ChildFailure{"the pick had no effect"};
    drain();
}

// The same, done once the dispatched command `line` was recorded.
inline void choose(Widget combo, int index, const std::string& line) {
    // sent() searches the whole list, so a line recorded earlier ends the wait at once. Clear
    // commands() before a pick that dispatches the same line again.
    choose(combo, index, [&] { return sent(line); });
}

inline void toggle(Widget w, bool on) {
    if (!w) throw ChildFailure{"no such toggle"};
    XmToggleButtonSetState(w, on ? True : False, True);
    drain();
}

inline void press(Widget button) {
    if (!button) throw ChildFailure{"no such button"};
    XmPushButtonCallbackStruct cb{};
    cb.reason = XmCR_ACTIVATE;
    XtCallCallbacks(button, XmNactivateCallback, &cb);
    drain();
}

inline void enter(Widget w, const char* text) {
    if (!w) throw ChildFailure{"no such field"};
    formkit_test::enter(w, text);
    drain();
}

// The text a combo box or text field shows.
inline std::string text_of(Widget w) {
    if (!w) return "(none)";
    // A combo box keeps its text in a child of this name; a plain text field has no such child and
    // is read itself.
    if (Widget inner = XtNameToWidget(w, "xrtGearTextField")) w = inner;
    return formkit_test::text_of(w);
}

// The items of a combo box's list.
inline std::vector<std::string> items_of(Widget combo) {
    std::vector<std::string> out;
    Widget list = nullptr;
    if (combo) XtVaGetValues(combo, XmNlist, &list, nullptr);
    if (!list) return out;
    XmStringTable items = nullptr;
    int count = 0;
    // XmNitems hands back the list's own table, so neither it nor its strings may be freed here.
    // The text made by XmStringGetLtoR is a copy and has to be.
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    for (int i = 0; i < count; i++) {
        char* s = nullptr;
        // An item without text in the default tag is left out, so positions in the result can then
        // differ from those in the list.
        if (XmStringGetLtoR(items[i], XmFONTLIST_DEFAULT_TAG, &s) && s) {
            out.push_back(s);
            XtFree(s);
        }
    }
    return out;
}

inline std::string sink() {
    return std::string(getenv("HOME")) + "/dialogs.txt";
}
inline std::vector<std::string> texts(const char* kind) {
    return formkit::read_dialog_texts(sink(), kind);
}

}  // namespace dialog_rig
