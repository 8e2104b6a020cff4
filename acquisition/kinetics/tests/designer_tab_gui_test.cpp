// The Flashtrace designer tab on a real X server, driven through its
// widgets: the bleach tools' frame follows the event pattern, the tool
// toggles and the active set reach the drawing state of every form, a laser
// excitation channel makes %T insensitive, the channel and its shutters
// follow the acquisition channels, the uniform time course couples its
// fields, a run locks the drawing, the experiment dialog's Save and Close
// take the Flashtrace design on its page, its Run page offers the progress
// graph for a Flashtrace macro, and the form instances end at 52.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controller_client/laser_path.h"
#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "ct_test/child.hpp"
#include "ct_test/xvfb.hpp"
#include "experiment/experiment_dialog.h"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_design.h"
#include "kinetics/pk_designer.h"
#include "kinetics/pk_macro.h"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"

// X and Motif after GoogleTest: Xlib's None would hide the test library's own.
#include <X11/Intrinsic.h>
#include <Xm/ComboBox.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include "ct_platform/gear_widgets.h"

extern "C" Widget wExperimentDialogWidget(const char* name);

namespace {

#define CHECK(cond) CT_CHECK(cond)
#define CHECK_EQ(a, b) CT_CHECK_EQ(a, b)

// Handles the pending X events, then lets the event loop go idle once so
// that work procedures (a choice's callback runs in one) have run.
void drain() {
    XtAppContext app = WMRetAppContext();
    XSync(XtDisplay(topshell), False);
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    bool fired = false;
    XtAppAddTimeOut(
        app, 5, [](XtPointer flag, XtIntervalId*) { *static_cast<bool*>(flag) = true; }, &fired);
    while (!fired) XtAppProcessEvent(app, XtIMAll);
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
}

std::string text_of(Widget w) {
    if (gear::IsComboBox(w)) w = gear::ComboBoxText(w);
    char* s = XmTextFieldGetString(w);
    std::string t = s ? s : "";
    XtFree(s);
    return t;
}

// Types a whole text into a field and presses Return.
void enter(Widget w, const char* text) {
    XmTextFieldSetString(w, const_cast<char*>(text));
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = XtDisplay(w);
    ev.xkey.window = XtWindow(w);
    XtCallActionProc(w, const_cast<char*>("activate"), &ev, nullptr, 0);
    drain();
}

// Picks item `index` of a choice as a click in its list does.
void choose(Widget combo, int index) {
    Widget list = gear::ComboBoxList(combo);
    XEvent ev{};
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.display = XtDisplay(list);
    ev.xbutton.window = XtWindow(list);
    XmComboBoxCallbackStruct cb{};
    cb.reason = XmCR_SELECT;
    cb.event = &ev;
    cb.item_position = index;
    XtCallCallbacks(combo, XmNselectionCallback, &cb);
    drain();
}

// Switches a toggle as a click does.
void toggle(Widget w, bool on) {
    XmToggleButtonSetState(w, on ? True : False, True);
    drain();
}

bool toggle_on(Widget w) {
    return XmToggleButtonGetState(w) == True;
}

Widget part(const char* key) {
    Widget w = wPKDesignerWidget(key);
    if (!w) throw ct_test::ChildFailure{std::string("no widget ") + key};
    return w;
}

char ex0[] = "DAPI", ex1[] = "FITC", em0[] = "Quad", em1[] = "GFP", nd0[] = "100%", nd1[] = "10%";
char* ex_names[] = {ex0, ex1};
char* em_names[] = {em0, em1};
char* nd_names[] = {nd0, nd1};
int32_t ex_waves[] = {360, 490};
int32_t em_waves[] = {450, 520};

class DesignerTab : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        sink_ = work().file("dialogs");
    }

    // Builds the tab in a window of its own (or hosted by the experiment
    // dialog), in a child, then runs `body`.
    void with_tab(const std::function<void()>& body, bool hosted = false) {
        ct_test::expect_child_passes([&] {
            set_transport("emulator", 0);
            IWSetConfig("K3D_EMULATE_KBW", "yes");
            IWSetConfig("K3D_LASER_EMULATION", "q6");
            CHECK(WMSetDialogHook(sink_.c_str()) == 1);
            ccdstruct->nexfilter = 2, ccdstruct->exfiltername = ex_names;
            ccdstruct->nemfilter = 2, ccdstruct->emfiltername = em_names;
            ccdstruct->nndfilter = 2, ccdstruct->ndfiltername = nd_names;
            ccdstruct->exwavelength = ex_waves, ccdstruct->emwavelength = em_waves;
            // The emulator's illumination shutters have lasers behind them;
            // with an outside TIRF the lasers are channels after the filters.
            IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "yes");
            CCDStruct* r = ccdstruct;
            r->iNumExShutters = r->iNumEmShutters = 0;
            r->iExShutterActive = r->iEmShutterActive = nullptr;
            r->cExSysNames = r->cEmSysNames = nullptr;
            init_shutter_lists(1);
            vPKResetDesignForTesting();
            CHECK_EQ(iPKControlHasLasers(), 1);
            vBuildLaserChannelNames();
            CHECK_EQ(iLaserChannelsEnabled(), 1);
            CHECK_EQ(iMakeAcqModeTable(2 + iPKControlGetNumLasers()), 0);
            if (prepare_) prepare_();
            CHECK(WMInit("K3DMain") != nullptr);
            if (hosted) {
                K3DShowExperimentDialog();
            } else {
                CHECK_EQ(vCreatePKDesignerTab(nullptr), 0);
                WMDisplay();
            }
            drain();
            body();
        });
    }
    std::vector<std::string> warnings() const {
        return formkit::read_dialog_texts(sink_, "WARNING");
    }

    std::string sink_;
    ct_test::Xvfb xvfb_;
    // Runs in the child before the tab is built.
    std::function<void()> prepare_;
};

std::vector<int> flags(const int32_t* f, int n) {
    return std::vector<int>(f, f + n);
}

// Channel `i`: its emission and ND filters, its exposure and shutters.
void set_channel(int i, int em, int nd, float exposure, std::vector<int> ill,
                 std::vector<int> cam) {
    AcqMode& m = *sAcqMode[i];
    m.emIndex = em, m.ndIndex = nd, m.exposure = exposure;
    for (size_t k = 0; k < ill.size(); k++) m.illuminationShutters[k] = ill[k];
    for (size_t k = 0; k < cam.size(); k++) m.cameraShutters[k] = cam[k];
}

TEST_F(DesignerTab, BleachToolsFollowThePatternAndReachEveryForm) {
    with_tab([] {
        CHECK_EQ(iPKFormInstances(), 1);
        PKEvent* e = psPKDesignerEvent();
        CHECK(e != nullptr);
        CHECK_EQ(e->formInstance, 0);
        CHECK(!XtIsSensitive(part("tool_frame")));
        choose(part("pattern"), 1);
        CHECK_EQ(e->pattern, 1);
        CHECK(XtIsSensitive(part("tool_frame")));
        CHECK_EQ(psPKDesign()->modified, 1);

        // A second form, as a laser action dialog builds it, shows the
        // tool chosen in the first.
        WMInitDialogBox("Laser action", 0);
        PKEvent* hosted = psNewPKEvent(1);
        CHECK(vCreateLaserEventSettingsForm(hosted) != nullptr);
        CHECK_EQ(hosted->formInstance, 1);
        vPKSetCurrentEvent(e);

        toggle(part("Point"), true);
        CHECK_EQ(psPKDesign()->mode, int(kPKModePoint));
        CHECK(!toggle_on(part("S")));
        toggle(part("Poly"), true);
        CHECK_EQ(psPKDesign()->mode, int(kPKModePolygon));
        CHECK(!toggle_on(part("Point")));
        // Switching a tool off selects; S cannot be switched off.
        toggle(part("Poly"), false);
        CHECK_EQ(psPKDesign()->mode, int(kPKModeSelect));
        toggle(part("S"), false);
        CHECK(toggle_on(part("S")));
        CHECK_EQ(psPKDesign()->mode, int(kPKModeSelect));

        choose(part("active_set"), 2);
        CHECK_EQ(e->activeSet, 2);
        // The tool icons replace the texts.
        unsigned char type = 0;
        XtVaGetValues(part("Line"), XmNlabelType, &type, nullptr);
        CHECK_EQ(int(type), int(XmPIXMAP));

        // The fastest time course takes the pattern back to the centre
        // point, and the tools with it.
        choose(part("style"), 2);
        CHECK_EQ(e->pattern, 0);
        CHECK(!XtIsSensitive(part("tool_frame")));
    });
}

// The background of a choice's text as red, green, blue fractions.
std::vector<double> text_colour(Widget combo) {
    Widget text = gear::ComboBoxText(combo);
    Pixel pixel = 0;
    XtVaGetValues(text, XmNbackground, &pixel, nullptr);
    XColor c{};
    c.pixel = pixel;
    Display* d = XtDisplay(text);
    XQueryColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
    return {c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0};
}

bool colour_near(const std::vector<double>& a, const std::vector<double>& b) {
    for (size_t i = 0; i < 3; i++)
        if (std::abs(a[i] - b[i]) > 0.01) return false;
    return true;
}

// The EX and EM choices show their wavelength's colour in their text.
TEST_F(DesignerTab, TheChannelChoicesShowTheirWavelengthsColour) {
    with_tab([] {
        // DAPI 360 nm (below 380: dim blue), Quad 450 nm (blue-green).
        CHECK(colour_near(text_colour(part("ex")), {0, 0, 0.5}));
        CHECK(colour_near(text_colour(part("em")), {0, 0.2, 1}));
        choose(part("ex"), 1);
        // FITC 490 nm.
        CHECK(colour_near(text_colour(part("ex")), {0, 1, 1}));
    });
}

TEST_F(DesignerTab, ALaserExcitationMakesTransmissionInsensitive) {
    with_tab([] {
        // A single camera shutter gives no shutter column.
        CHECK(wPKDesignerWidget("em_shutter") == nullptr);
        CHECK(XtIsSensitive(part("nd")));
        // Filters first, then one "%.3dLaser" entry per laser.
        choose(part("ex"), 2);
        CHECK_EQ(psPKDesign()->exIndex, 2);
        CHECK(std::string(psPKDesign()->exName).find("Laser") != std::string::npos);
        CHECK(!XtIsSensitive(part("nd")));
        choose(part("ex"), 1);
        CHECK(XtIsSensitive(part("nd")));
    });
}

char ccd1[] = "CCD1", ccd2[] = "CCD2";
char* camera_shutters[] = {ccd1, ccd2, nullptr};
int32_t camera_active[] = {1, 0};
char cfp[] = "CFP", yfp[] = "YFP";
char* other_ex_names[] = {cfp, yfp};

TEST_F(DesignerTab, TheChannelFollowsTheAcquisitionChannelsWithTheirShutters) {
    prepare_ = [] {
        // Two camera shutters: the channel setup gets its shutter column.
        ccdstruct->iNumEmShutters = 2;
        ccdstruct->cEmSysNames = camera_shutters;
        ccdstruct->iEmShutterActive = camera_active;
        ccdstruct->actexfilter = 1, ccdstruct->actemfilter = 1, ccdstruct->actndfilter = 1;
        set_channel(0, 0, 0, 0.2f, {0, 0, 1, 0}, {1, 0});
        set_channel(1, 0, 0, 0.3f, {1, 1, 0, 0}, {0, 1});
        set_channel(3, 1, 0, 0.4f, {0, 0, 1, 1}, {1, 0});
    };
    with_tab([] {
        PKDesignSettings& d = *psPKDesign();
        // The tab starts at the current channel with the active filters
        // and the channel's shutters.
        CHECK_EQ(d.exIndex, 1);
        CHECK_EQ(text_of(part("ex")), std::string("FITC"));
        CHECK_EQ(text_of(part("em")), std::string("GFP"));
        CHECK_EQ(text_of(part("nd")), std::string("10%"));
        CHECK(flags(d.exShutters, 4) == (std::vector<int>{1, 1, 0, 0}));
        CHECK(flags(d.emShutters, 2) == (std::vector<int>{0, 1}));
        CHECK_EQ(text_of(part("em_shutter")), std::string("CCD2"));

        // Another excitation takes that channel's filters, exposure and
        // shutters.
        choose(part("ex"), 0);
        CHECK_EQ(text_of(part("em")), std::string("Quad"));
        CHECK_EQ(text_of(part("exposure")), std::string("0.2000"));
        CHECK(flags(d.exShutters, 4) == (std::vector<int>{0, 0, 1, 0}));
        CHECK_EQ(std::string(d.exShutterName), std::string("LASER"));
        CHECK(flags(d.emShutters, 2) == (std::vector<int>{1, 0}));
        CHECK_EQ(text_of(part("em_shutter")), std::string("CCD1"));

        // The shutter choice flags one camera shutter.
        vPKMarkModified(d.event, 0);
        choose(part("em_shutter"), 1);
        CHECK(flags(d.emShutters, 2) == (std::vector<int>{0, 1}));
        CHECK_EQ(d.modified, 1);

        // A channel-table change rebuilds the choices at the current
        // channel; it marks only a Flashtrace design that has a file.
        vPKMarkModified(d.event, 0);
        std::free(d.macroPath);
        d.macroPath = nullptr;
        ccdstruct->exfiltername = other_ex_names;
        ccdstruct->actexfilter = 1, ccdstruct->actemfilter = 0;
        vRefreshChannelRows();
        drain();
        CHECK_EQ(d.exIndex, 1);
        CHECK_EQ(text_of(part("ex")), std::string("YFP"));
        CHECK_EQ(text_of(part("em")), std::string("Quad"));
        CHECK(flags(d.emShutters, 2) == (std::vector<int>{0, 1}));
        CHECK_EQ(d.modified, 0);
        // The rebuilt list offers the new names.
        choose(part("ex"), 0);
        CHECK_EQ(std::string(d.exName), std::string("CFP"));
        CHECK_EQ(d.exIndex, 0);

        // A selected laser is the current channel.
        vPKMarkModified(d.event, 0);
        d.macroPath = strdup("/tmp/design.exp");
        vSetExperimentType(kExperimentFlashtrace);
        giActiveLaserIndex = 1;
        CHECK_EQ(iGetCurrentAcqMode(), 3);
        vPKUpdateLaserChannelList();
        drain();
        CHECK_EQ(d.exIndex, 3);
        CHECK_EQ(text_of(part("ex")), std::string("488Laser"));
        CHECK(!XtIsSensitive(part("nd")));
        CHECK(flags(d.exShutters, 4) == (std::vector<int>{0, 0, 1, 1}));
        CHECK_EQ(d.modified, 1);
        giActiveLaserIndex = -1;
    });
}

TEST_F(DesignerTab, ARunLocksTheDrawingAndItsEndReturnsToSelect) {
    with_tab(
        [] {
            PKEvent* e = psPKDesignerEvent();
            vShowFlashtraceDesignTab();
            drain();
            choose(part("pattern"), 1);
            CHECK_EQ(e->pattern, 1);
            toggle(part("Line"), true);
            CHECK_EQ(psPKDesign()->mode, int(kPKModeLine));

            CCDSendCommand("SETRUNMACROGUISTATE OFF", 0);
            drain();
            CHECK(XtIsSensitive(part("show_graphics")));
            CHECK_EQ(psPKDesign()->mode, int(kPKModeLine));

            CCDSendCommand("SETRUNMACROGUISTATE ON", 0);
            drain();
            CHECK_EQ(psPKDesign()->mode, int(kPKModeSelect));
            CHECK(toggle_on(part("S")));
            CHECK(!toggle_on(part("Line")));
        },
        true);
}

TEST_F(DesignerTab, AnOpenedDesignSetsTheToolsAndTimeCourseFields) {
    const std::string pattern = work().file("pattern.exp"), centre = work().file("centre.exp");
    ct_test::write_file(pattern,
                        "#KEY EXPERIMENT_TYPE PK\n#KEY EVENT_BLEACH PATTERN\n"
                        "#KEY TIME_COURSE_STYLE REGULAR\n");
    ct_test::write_file(centre,
                        "#KEY EXPERIMENT_TYPE PK\n#KEY EVENT_BLEACH CENTER\n"
                        "#KEY TIME_COURSE_STYLE AUTO\n");
    with_tab([&] {
        CHECK(!XtIsSensitive(part("tool_frame")));
        CHECK(!XtIsSensitive(part("duration")));
        CHECK_EQ(iPKReadExperimentMacro(pattern.c_str()), 1);
        drain();
        CHECK_EQ(psPKDesignerEvent()->pattern, 1);
        CHECK(XtIsSensitive(part("tool_frame")));
        CHECK(XtIsSensitive(part("duration")));
        CHECK(!XtIsSensitive(part("half_time")));
        CHECK_EQ(iPKReadExperimentMacro(centre.c_str()), 1);
        drain();
        CHECK(!XtIsSensitive(part("tool_frame")));
        CHECK(XtIsSensitive(part("half_time")));
    });
}

TEST_F(DesignerTab, UniformTimeCourseCouplesItsFields) {
    with_tab([] {
        PKDesignSettings& d = *psPKDesign();
        CHECK(XtIsSensitive(part("half_time")));
        CHECK(!XtIsSensitive(part("duration")));
        choose(part("style"), 1);
        CHECK(XtIsSensitive(part("duration")));
        CHECK(XtIsSensitive(part("post_interval")));
        CHECK(!XtIsSensitive(part("half_time")));
        enter(part("post_images"), "32");
        enter(part("post_interval"), "1.0");
        CHECK_EQ(text_of(part("duration")), std::string("31.000"));
        enter(part("duration"), "62");
        CHECK_EQ(text_of(part("post_interval")), std::string("2.000"));

        // Leaving Uniform restores the count set before it; coming back
        // keeps that count.
        enter(part("post_images"), "40");
        choose(part("style"), 0);
        CHECK_EQ(d.postImages, 32);
        choose(part("style"), 1);
        CHECK_EQ(text_of(part("post_images")), std::string("32"));

        choose(part("style"), 2);
        CHECK(!XtIsSensitive(part("duration")));
        CHECK(!XtIsSensitive(part("half_time")));
        CHECK(XtIsSensitive(part("post_images")));
    });
}

// A stored shortest pulse that is no number leaves the duration its
// default range instead of taking any value.
TEST_F(DesignerTab, AShortestPulseThatIsNoNumberKeepsTheDefaultRange) {
    prepare_ = [] { IWSetConfig("MIN_LASER_PULSE_TIME", "nan"); };
    with_tab([] {
        PKEvent* e = psPKDesign()->event;
        CHECK(e != nullptr);
        enter(part("pulse"), "0.5");
        CHECK_EQ(e->duration, 0.5f);
        for (const char* refused : {"-1", "0.0001", "21"}) {
            enter(part("pulse"), refused);
            CHECK_EQ(e->duration, 0.5f);
        }
    });
}

TEST_F(DesignerTab, TheExperimentDialogHostsTheTabAndAsksBeforeLeavingChanges) {
    with_tab(
        [this] {
            CHECK_EQ(iPKFormInstances(), 1);
            CHECK_EQ(iGetExperimentDesignPage(), 0);
            PKEvent* e = psPKDesignerEvent();
            CHECK(e != nullptr);
            vPKSetCurrentEvent(psNewPKEvent(1));
            vShowFlashtraceDesignTab();
            drain();
            CHECK_EQ(iGetExperimentDesignPage(), 1);
            // Shown, the tab's own event is current again.
            CHECK(psPKDesign()->event == e);

            vPKMarkModified(e, 1);
            WMPushDialogAnswer(0);
            vShowStandardDesignTab();
            drain();
            CHECK_EQ(iGetExperimentDesignPage(), 1);
            const auto q = formkit::read_dialog_texts(sink_, "QUESTION");
            CHECK(!q.empty());
            CHECK_EQ(q.back(),
                     std::string("Do you want to save your\nPK experiment design changes?"));
        },
        true);
}

TEST_F(DesignerTab, SaveAndCloseOfTheExperimentDialogTakeTheFlashtraceDesign) {
    const std::string folder = work().file("macros");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    with_tab(
        [&] {
            IWSetConfig("LV_MACRO", folder.c_str());
            vShowFlashtraceDesignTab();
            drain();
            CHECK_EQ(iGetExperimentDesignPage(), 1);
            // Save on the Flashtrace page writes the Flashtrace design, not
            // the Standard one.
            CHECK_EQ(iSaveExperimentDesign(0), 1);
            const std::string pk = ct_test::read_file(folder + "/Scanora3DPK.exp");
            CHECK(pk.find("\nSCANPK ") != std::string::npos);
            CHECK(pk.find("#KEY EXPERIMENT_TYPE PK\n") != std::string::npos);
            struct stat st;
            CHECK(stat((folder + "/Scanora3D.exp").c_str(), &st) != 0);
            CHECK_EQ(iGetExperimentType(), int(kExperimentFlashtrace));

            // Close asks about a changed Flashtrace design: Cancel keeps the
            // dialog, No drops the changes and closes it.
            vPKMarkModified(psPKDesignerEvent(), 1);
            const std::string question = "Do you want to save your\nPK experiment design changes?";
            WMPushDialogAnswer(0);
            CHECK_EQ(iCloseExperimentDialog(), 0);
            CHECK_EQ(iIsExperimentDialogShown(), 1);
            auto q = formkit::read_dialog_texts(sink_, "QUESTION");
            CHECK(!q.empty());
            CHECK_EQ(q.back(), question);
            WMPushDialogAnswer(2);
            CHECK_EQ(iCloseExperimentDialog(), 1);
            CHECK_EQ(iIsExperimentDialogShown(), 0);
            CHECK_EQ(iPKDesignChanged(), 0);
            q = formkit::read_dialog_texts(sink_, "QUESTION");
            CHECK_EQ(q.back(), question);
        },
        true);
}

// Save from the Run page takes no design page's word for it: with nothing
// modified it saves the type saved last, though the Flashtrace page was
// the one shown before.
TEST_F(DesignerTab, SaveFromTheRunPageTakesTheDesignSavedLast) {
    const std::string folder = work().file("macros");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    with_tab(
        [&] {
            IWSetConfig("LV_MACRO", folder.c_str());
            const std::string standard = folder + "/Scanora3D.exp";
            const std::string flashtrace = folder + "/Scanora3DPK.exp";
            CHECK_EQ(iGetExperimentDesignPage(), 0);
            CHECK_EQ(iSaveExperimentDesign(0), 1);
            CHECK(ct_test::read_file(standard).find("#KEY EXPERIMENT_TYPE STANDARD\n") !=
                  std::string::npos);
            unlink(standard.c_str());

            vShowFlashtraceDesignTab();
            drain();
            CHECK_EQ(iGetExperimentDesignPage(), 1);
            vShowRunPage();
            drain();
            CHECK_EQ(iSaveExperimentDesign(0), 1);
            CHECK(ct_test::read_file(standard).find("#KEY EXPERIMENT_TYPE STANDARD\n") !=
                  std::string::npos);
            struct stat st;
            CHECK(stat(flashtrace.c_str(), &st) != 0);

            // A changed Flashtrace design comes before the type saved last.
            vPKMarkModified(psPKDesignerEvent(), 1);
            CHECK_EQ(iSaveExperimentDesign(0), 1);
            CHECK(ct_test::read_file(flashtrace).find("#KEY EXPERIMENT_TYPE PK\n") !=
                  std::string::npos);
        },
        true);
}

TEST_F(DesignerTab, TheRunPageOffersTheProgressGraphForAFlashtraceMacroOnly) {
    with_tab(
        [] {
            Widget graph = wExperimentDialogWidget("show_pk");
            CHECK(graph != nullptr);
            CHECK(!XtIsSensitive(graph));
            CHECK_EQ(iShowPKProgressGraph(), 1);
            MacroRunState& s = *psMacroRunState();
            s.has_scanpk = 1;
            iUpdateRunMacroGui(nullptr);
            drain();
            CHECK(XtIsSensitive(graph));
            toggle(graph, false);
            CHECK_EQ(iShowPKProgressGraph(), 0);
            toggle(graph, true);
            CHECK_EQ(iShowPKProgressGraph(), 1);
            // A plate scan switches it off.
            s.has_matrix_scan = 1;
            iUpdateRunMacroGui(nullptr);
            drain();
            CHECK(!XtIsSensitive(graph));
            CHECK_EQ(iShowPKProgressGraph(), 0);
            CHECK(!toggle_on(graph));
        },
        true);
}

TEST_F(DesignerTab, FormInstancesEndAtFiftyTwo) {
    with_tab([this] {
        WMInitDialogBox("Laser actions", 0);
        for (int i = 1; i < PK_MAX_FORMS; i++)
            CHECK(vCreateLaserEventSettingsForm(psNewPKEvent(1)) != nullptr);
        CHECK_EQ(iPKFormInstances(), 52);
        PKEvent* extra = psNewPKEvent(1);
        extra->formInstance = -1;
        CHECK(vCreateLaserEventSettingsForm(extra) == nullptr);
        CHECK_EQ(iPKFormInstances(), 52);
        CHECK_EQ(extra->formInstance, -1);
        const auto w = warnings();
        CHECK(!w.empty());
        CHECK_EQ(w.back(), std::string("No more than 52 laser event forms can be used."));
    });
}

}  // namespace
