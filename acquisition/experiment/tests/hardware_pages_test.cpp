// The instrument-dependent parts of the Standard designer, built in-process
// on an Xvfb of their own: multiplexed channel imaging with the sets of
// "MXWSetup.ini", the camera-shutter choice of the channel rows, the Plate
// page and the Steadyline toggles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "experiment/macro_file.h"
#include "controller_client/laser_module.h"
#include "designer_form_support.hpp"
#include "experiment/design_fragments.h"
#include "experiment/design_reader.h"
#include "stage/plate_viewer.h"
#include "experiment/experiment_dialog.h"
#include "experiment/hardware_pages.h"
#include "experiment/standard_design.h"
#include "experiment/standard_designer.h"
#include "ct_platform/gear_widgets.h"

using standard_designer::hardware_field;
using standard_designer::HardwareField;
using namespace designer_test;

namespace {

// Two sets: the first named like the second filter wheel set, the second
// with an EX1 that no excitation filter carries.
const char* const kSetup =
    "[Set 1]\n"
    "Set Name = CFP-YFP\n"
    "EX1 = DAPI\n"
    "EX2 = FITC\n"
    "EM1 = DAPI\n"
    "EM2 = FITC\n"
    "Beam Combiner = BC-50\n"
    "Beam Combiner Position = 2\n"
    "Polychroic Name = Dual\n"
    "Polychroic Position = 3\n"
    "EX1 Shutter = Epi\n"
    "EX2 Shutter = Trans\n"
    "[Set 2]\n"
    "Set Name = Other\n"
    "EX1 = Cy5\n"
    "EX2 = FITC\n"
    "EM1 = Cy5\n"
    "EM2 = FITC\n"
    "EX1 Shutter = Epi\n"
    "EX2 Shutter = Trans\n";

// A focus-hold unit that is present or not.
int steadyline = 0;
// s{} zeroes the hooks this table does not set. The lambda reads the steadyline variable at each
// call, so a test that assigns it before building gets that value without another table. The table
// is static because vSetDesignSystem takes its address.
const DesignSystem kSystem = [] {
    DesignSystem s{};
    s.steadyline_present = [] { return steadyline; };
    return s;
}();

// The label of the tab of `page`, and whether that page is the one shown.
std::string tab_label(Widget page) {
    // A page is matched to its tab by the index TabManagerFindPage reports, and that index is
    // compared with the manager's current page. A page labelled "Multiplexed *" that is showing
    // thus gives "Multiplexed * (shown)", so one string comparison checks label, star and
    // visibility together.
    Widget manager = nullptr;
    int index = -1;
    // A null page, or one that no tab manager holds, returns a text that matches no expected
    // label, so the check fails with something readable and no null widget is used.
    if (!page || !gear::TabManagerFindPage(page, &manager, &index)) return "(no page)";
    XmString label = nullptr;
    XtVaGetValues(gear::TabManagerTab(manager, index), XmNlabelString, &label, nullptr);
    char* text = nullptr;
    std::string out;
    // XmStringGetLtoR allocates the text only when it succeeds, so it is freed inside this branch.
    // The label fetched from the widget is a copy and is freed separately below.
    if (label && XmStringGetLtoR(label, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text)) {
        out = text;
        XtFree(text);
    }
    if (label) XmStringFree(label);
    return out + (gear::TabManagerCurrentPage(manager) == index ? " (shown)" : "");
}

// Adds to the designer fixture only the setup file. A test that wants multiplexed imaging calls
// with_multiplex_sets() before its child body; one that leaves the call out tests a system without
// sets.
class HardwarePages : public DesignerFormTest {
  protected:
    // The file has to be in place before vReadMXWSetup() runs, and each body that needs the sets
    // calls that first.
    void with_multiplex_sets() {
        ct_test::write_file(env_.base() + "/config/MXWSetup.ini", kSetup);
    }
};

// Follows one design through the whole switch: conventional rows on, multiplexed on, both on,
// multiplexed off, then a change of set. The steps build on each other's state, so their order
// matters.
TEST_F(HardwarePages, MultiplexedImagingReplacesTheChannelRows) {
    with_multiplex_sets();
    in_child([] {
        // The sets are read before the form is built because the multiplexed widgets exist only
        // when at least one set is configured; NoMultiplexedPageWithoutSets checks the other case.
        vReadMXWSetup();
        build("emulator");
        StandardDesign& d = gsStandardDesign;
        CHECK_EQ(iMultiplexSetsConfigured(), 1);
        Widget on = hardware_field(HardwareField::kMultiplexedToggle);
        CHECK(on != nullptr);
        CHECK(!XtIsSensitive(hardware_field(HardwareField::kMultiplexedTable)));
        using standard_designer::channel_tab_page;
        vRefreshDesignerForm();
        CHECK_EQ(tab_label(channel_tab_page(false)), std::string("Conventional (shown)"));
        CHECK_EQ(tab_label(channel_tab_page(true)), std::string("Multiplexed"));
        // Two rows are switched on so that the later check over sChannel has something to find:
        // multiplexed imaging must clear them all, not just the first. They also put the star on
        // the Conventional tab.
        vToggleChannelRow_cb(0);
        vToggleChannelRow_cb(1);
        CHECK_EQ(d.sChannel[1].iEnabled, 1);
        vRefreshDesignerForm();
        CHECK_EQ(tab_label(channel_tab_page(false)), std::string("Conventional * (shown)"));

        // With the emulator the current set applies without the wheel check.
        d.iMultiplexSet = 0;
        // Cleared here so that the modified flag checked further down can only come from the
        // toggle and what it sets off, not from the row changes above.
        vSetDesignModified(0);
        toggle(on, true);
        CHECK(texts("ERROR").empty());
        CHECK_EQ(d.iMultiplexed, 1);
        for (const DesignChannel& c : d.sChannel) CHECK_EQ(c.iEnabled, 0);
        // The pair is filled from the chosen set: EX1 and EX2 of "[Set 1]" give DAPI and FITC, and
        // its EX1 Shutter and EX2 Shutter lines give the sources Epi and Trans.
        CHECK_EQ(std::string(d.sMultiplex[0].cExName) + "/" + d.sMultiplex[1].cExName,
                 std::string("DAPI/FITC"));
        CHECK_EQ(std::string(d.sMultiplex[0].cSource) + "/" + d.sMultiplex[1].cSource,
                 std::string("Epi/Trans"));
        // The exposure is not in the setup file. It comes from the filter that EX1 names, 0.25
        // here, and is kept as text with four decimals.
        CHECK_EQ(std::string(d.sMultiplex[0].cExposureText), std::string("0.2500"));
        CHECK_EQ(std::string(d.sMultiplex[0].cNdName), std::string("100"));
        // The last two lines of the hint carry the set's own values: position 2 and BC-50 from the
        // Beam Combiner lines, position 3 and Dual from the Polychroic lines.
        const std::string hint =
            "* Place FITC filter in the secondary Filter Slot\n* Be sure that Beam Combiner is "
            "at position 2 (BC-50)\n* Be sure that the Polychroic is at position 3 (Dual)";
        CHECK_EQ(std::string(d.cMultiplexHint), hint);
        // The text is checked twice, in the design and in the widget, because the form must show
        // what the design holds.
        CHECK_EQ(text_of(hardware_field(HardwareField::kMultiplexedHint)), hint);
        CHECK(XtIsSensitive(hardware_field(HardwareField::kMultiplexedTable)));
        CHECK_EQ(iIsDesignModified(), 1);
        // The starred tab moves to the page now shown.
        CHECK_EQ(tab_label(channel_tab_page(false)), std::string("Conventional"));
        CHECK_EQ(tab_label(channel_tab_page(true)), std::string("Multiplexed * (shown)"));

        // A design that holds both (read back from a file) keeps the
        // multiplexed pair: the refresh switches the imaging rows off.
        d.sChannel[0].iEnabled = 1;
        vRefreshDesignerForm();
        CHECK_EQ(d.sChannel[0].iEnabled, 0);
        CHECK_EQ(tab_label(channel_tab_page(true)), std::string("Multiplexed * (shown)"));

        // Off again: the rows stay off, the hint is cleared and the
        // Conventional page comes back.
        toggle(on, false);
        // Switching off does not bring back the two rows that were on before the toggle; the user
        // starts again with no channel enabled.
        CHECK_EQ(d.iMultiplexed, 0);
        for (const DesignChannel& c : d.sChannel) CHECK_EQ(c.iEnabled, 0);
        CHECK(!XtIsSensitive(hardware_field(HardwareField::kMultiplexedTable)));
        CHECK_EQ(text_of(hardware_field(HardwareField::kMultiplexedHint)), std::string());
        CHECK_EQ(tab_label(channel_tab_page(false)), std::string("Conventional (shown)"));
        CHECK_EQ(tab_label(channel_tab_page(true)), std::string("Multiplexed"));

        // An EX1 no filter carries keeps exposure 1 and the ND name.
        d.sMultiplex[0].fExposure = 2.0f;
        // The two exposures differ from each other and from the filters' 0.25, so the checks below
        // tell a kept value from one that was written again.
        d.sMultiplex[1].fExposure = 3.0f;
        // Set index 1 is "[Set 2]". Its EX1, Cy5, matches no filter, so exposure 2.0 stays; its
        // EX2, FITC, does match, so 3.0 becomes 0.25. The name Cy5 is taken over all the same.
        vMultiplexedSetChanged(1);
        CHECK_EQ(d.iMultiplexSet, 1);
        CHECK_EQ(iGetMultiplexChannelSet(), 1);
        CHECK_EQ(std::string(d.sMultiplex[0].cExName), std::string("Cy5"));
        CHECK_EQ(d.sMultiplex[0].fExposure, 2.0f);
        CHECK_EQ(std::string(d.sMultiplex[0].cNdName), std::string("100"));
        CHECK_EQ(d.sMultiplex[1].fExposure, 0.25f);

        // No set: multiplexed imaging off.
        d.iMultiplexed = 1;
        // The flag is set by hand just before, so the 0 that follows must come from the call with
        // index -1.
        vMultiplexedSetChanged(-1);
        CHECK_EQ(d.iMultiplexed, 0);
    });
}

// Over a real link the wheel decides: the toggle is accepted only if the active filter wheel set
// has the name of a configured multiplex set. Wheel set 0 has no such name and is refused; wheel
// set 1 matches "[Set 1]".
TEST_F(HardwarePages, RealLinkNeedsAMultiplexCapableFilterSet) {
    with_multiplex_sets();
    struct Case {
        int active_wheel_set;
        bool accepted;
    };
    for (const Case c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.active_wheel_set);
        in_child([c] {
            vReadMXWSetup();
            build("network", 1, c.active_wheel_set);
            StandardDesign& d = gsStandardDesign;
            // Error texts of the earlier case are still in the sink, so this case compares with
            // the count it started from: unchanged when accepted, one more when refused.
            const size_t errors = texts("ERROR").size();  // the sink outlives a case
            // Starts on the set that does not match, so that index 0 after an accepted toggle
            // shows that the set was chosen by the wheel's name and not left as it was.
            d.iMultiplexSet = 1;
            toggle(hardware_field(HardwareField::kMultiplexedToggle), true);
            CHECK_EQ(d.iMultiplexed, c.accepted ? 1 : 0);
            if (c.accepted) {
                CHECK_EQ(texts("ERROR").size(), errors);
                CHECK_EQ(d.iMultiplexSet, 0);  // the set named like the wheel set
                CHECK_EQ(iGetMultiplexChannelSet(), 0);
            } else {
                // A refusal leaves multiplexed imaging off and reports exactly one error, whose
                // text is compared in full.
                CHECK_EQ(texts("ERROR").size(), errors + 1);
                CHECK_EQ(texts("ERROR").back(),
                         std::string("The currently selected filter set is not Multiplex "
                                     "capable."));
            }
        });
    }
}

// Without the setup file the set count is 0 and the toggle is not created at all, so code using
// hardware_field() for these widgets has to expect null.
TEST_F(HardwarePages, NoMultiplexedPageWithoutSets) {
    in_child([] {
        vReadMXWSetup();
        build("emulator");
        CHECK_EQ(iMultiplexSetsConfigured(), 0);
        CHECK(hardware_field(HardwareField::kMultiplexedToggle) == nullptr);
    });
}

TEST_F(HardwarePages, CameraShutterChoiceLeavesOneShutterOn) {
    in_child([] {
        build("emulator", 2);
        StandardDesign& d = gsStandardDesign;
        // Both shutters are switched on in an imaging row and in a reference row, a state the
        // choice must reduce to one. Setting only the chosen shutter, without clearing the other,
        // would fail the checks below.
        for (DesignChannel* c : {&d.sChannel[0], &d.sRefChannel[2]}) {
            c->iEmShutter[0] = 1;
            c->iEmShutter[1] = 1;
        }
        // The rows' camera-shutter combo boxes.
        vToggleChannelRow_cb(0);
        Widget combo = standard_designer::rows(DESIGN_IMAGING_ROWS)[0].em_shutter;
        CHECK(combo != nullptr);
        vSetDesignModified(0);
        pick(combo, 1, [&d] { return d.sChannel[0].iEmShutter[0] == 0; });
        CHECK_EQ(d.sChannel[0].iEmShutter[1], 1);
        // The sum runs over the whole shutter array, so a shutter beyond the first two that was
        // left on would be noticed as well.
        int on = 0;
        for (int s : d.sChannel[0].iEmShutter) on += s;
        CHECK_EQ(on, 1);
        CHECK_EQ(iIsDesignModified(), 1);

        // The reference row is changed by calling its callback directly: shutter 0 for row 2.
        // Shutter 1 has to go off, the reverse of the imaging row's choice.
        vRefChannelCameraShutterChanged_cb(0, 2);
        CHECK_EQ(d.sRefChannel[2].iEmShutter[0], 1);
        CHECK_EQ(d.sRefChannel[2].iEmShutter[1], 0);
    });
}

// The options are created only when the unit is present, and even then they stay insensitive until
// the design has Steadyline on.
TEST_F(HardwarePages, SteadylineTogglesOnlyWithTheUnit) {
    for (int present : {0, 1}) {
        SCOPED_TRACE(present);
        in_child([present] {
            // The variable and the hook table must be set before build(), since the presence of
            // the unit decides which widgets are made.
            steadyline = present;
            vSetDesignSystem(&kSystem);
            build("emulator");
            Widget options = hardware_field(HardwareField::kSteadylineOptions);
            CHECK_EQ(options != nullptr, present == 1);
            // Without the unit there is no widget to test further; the return ends only this
            // case's body, and the loop goes on.
            if (!options) return;
            CHECK(!XtIsSensitive(options));
            // The design is changed directly, not through the toggle, so it takes a refresh to
            // bring the new state to the widgets.
            gsStandardDesign.iSteadyline = 1;
            vRefreshDesignerForm();
            drain();
            CHECK(XtIsSensitive(options));
        });
    }
}

// Builds the Plate page alone in its own window, without the rest of the designer, once without
// and once with the Steadyline unit.
TEST_F(HardwarePages, PlatePageFieldsAndSettings) {
    for (int present : {0, 1}) {
        SCOPED_TRACE(present);
        in_child([present] {
            steadyline = present;
            vSetDesignSystem(&kSystem);
            publish_system("emulator");
            CHECK(WMInit("K3DPlate") != nullptr);
            standard_designer::build_plate_page();
            WMDisplay();
            drain();
            StandardDesign& d = gsStandardDesign;
            // Only with the Steadyline unit is the autofocus method offered.
            CHECK_EQ(hardware_field(HardwareField::kPlateAFMethod) != nullptr, present == 1);
            CHECK(!XtIsManaged(hardware_field(HardwareField::kOverscanLabel)));
            CHECK(!XtIsSensitive(hardware_field(HardwareField::kPlateForm)));
            CHECK(!XtIsSensitive(hardware_field(HardwareField::kPlateViewerButton)));
            vSetDesignModified(0);
            toggle(hardware_field(HardwareField::kPlateToggle), true);
            CHECK_EQ(d.iPlateScan, 1);
            CHECK(XtIsSensitive(hardware_field(HardwareField::kPlateForm)));
            CHECK(XtIsSensitive(hardware_field(HardwareField::kPlateViewerButton)));
            CHECK_EQ(iIsDesignModified(), 1);
            // The viewer opens from here to select wells.
            vSetPlateViewerMode(PLATE_VIEWER_VISIT);
            XtCallCallbacks(hardware_field(HardwareField::kPlateViewerButton), XmNactivateCallback,
                            nullptr);
            drain();
            CHECK_EQ(iGetPlateViewerMode(), PLATE_VIEWER_SELECT);
            if (present) {
                // List item 0 is stored as method 1, in the design and in the setting, so the
                // stored value is one above the list index.
                pick(hardware_field(HardwareField::kPlateAFMethod), 0,
                     [&d] { return d.iPlateAFMethod == 1; });
                CHECK_EQ(setting("K3D_PLATE_AUTOFOCUS_METHOD"), std::string("1"));
            }
        });
    }
}

// Laser channels come after the filters in the acquisition mode table. With three filters at
// indices 0 to 2 the first laser is mode 3, and a row that takes this mode gets its name, emission
// filter and exposure.
TEST_F(HardwarePages, LaserChannelsFollowTheFilters) {
    in_child([] {
        publish_system("emulator");
        // The emulated controller's illumination shutters have lasers behind
        // them; with an outside TIRF the lasers are channels.
        IWSetConfig("K3D_EMULATE_KBW", "yes");
        IWSetConfig("K3D_LASER_EMULATION", "q6");
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "yes");
        CCDStruct* r = ccdstruct;
        // The shutter counts and lists are emptied so that init_shutter_lists() starts from none.
        // The laser names are built after it, and the mode table last because its size needs the
        // number of lasers.
        r->iNumExShutters = r->iNumEmShutters = 0;
        r->iExShutterActive = r->iEmShutterActive = nullptr;
        r->cExSysNames = r->cEmSysNames = nullptr;
        init_shutter_lists(1);
        CHECK_EQ(iPKControlHasLasers(), 1);
        vBuildLaserChannelNames();
        CHECK_EQ(iLaserChannelsEnabled(), 1);
        const int lasers = iPKControlGetNumLasers();
        CHECK(lasers > 0);
        CHECK_EQ(iMakeAcqModeTable(3 + lasers), 0);
        // Mode 3 gets an emission index and an exposure of its own, so the row's values after
        // take_mode() can be traced to this entry.
        sAcqMode[3]->emIndex = 1;
        sAcqMode[3]->exposure = 0.5f;
        CHECK(WMInit("K3DDesigner") != nullptr);
        vCreateStandardDesignerTab(current_form);
        WMDisplay();
        drain();

        int count = 0;
        char** names = standard_designer::excitation_names(&count);
        CHECK_EQ(count, 3 + lasers);
        char first[16];
        // The wavelength is cut to a whole number and padded to three digits: 488.9 would give
        // "488Laser" and 95 would give "095Laser".
        snprintf(first, sizeof first, "%.3dLaser", int(fPKControlGetLaserWavelength(0)));
        CHECK_EQ(std::string(names[2]), std::string("DIC"));
        CHECK_EQ(std::string(names[3]), std::string(first));
        standard_designer::take_mode(DESIGN_IMAGING_ROWS, 0, 3);
        const DesignChannel& c = gsStandardDesign.sChannel[0];
        CHECK_EQ(std::string(c.cExName), std::string(first));
        CHECK_EQ(c.iEmFilter, 1);
        CHECK_EQ(c.fExposure, 0.5f);
    });
}

// A saved design read back on a system with laser channels: rows naming a
// laser take the channel after the filters, in imaging and reference rows;
// with the beam conditioner in use only an imaging row below 460 nm warns.
TEST_F(HardwarePages, ReaderTakesLaserChannelsAndWarnsOfTheBeamConditioner) {
    in_child([] {
        publish_system("emulator");
        IWSetConfig("K3D_EMULATE_KBW", "yes");
        IWSetConfig("K3D_LASER_EMULATION", "q6");
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "yes");
        CCDStruct* r = ccdstruct;
        r->iNumExShutters = r->iNumEmShutters = 0;
        r->iExShutterActive = r->iEmShutterActive = nullptr;
        r->cExSysNames = r->cEmSysNames = nullptr;
        init_shutter_lists(1);
        vBuildLaserChannelNames();
        CHECK_EQ(iLaserChannelsEnabled(), 1);
        char laser[16];
        snprintf(laser, sizeof laser, "%.3dLaser", int(fPKControlGetLaserWavelength(0)));
        vResetLightPath();
        // With argument 1 the light path reports the conditioner's filter in use, which the first
        // reading below needs for its warning.
        vInitLightPath(1);
        CHECK_EQ(iGetCVFilterInUse(), 1);

        const std::string path = std::string(getenv("HOME")) + "/lasers.exp";
        // The rows cover four cases: a laser that exists, the filters DAPI and FITC, and a laser
        // name that no channel has. The reference rows repeat DAPI and the existing laser, to show
        // that they resolve names alike but do not warn of the conditioner.
        ct_test::write_file(path, std::string("#KEY Experiment Designer Keys: Don't Modify\n"
                                              "#KEY EXPERIMENT_TYPE STANDARD\n"
                                              "#KEY CHANNEL 0.500000,") +
                                      laser +
                                      ",FITC,100,1\n"
                                      "#KEY CHANNEL 0.100000,DAPI,DAPI,100,1\n"
                                      "#KEY CHANNEL 0.200000,FITC,FITC,10,1\n"
                                      "#KEY CHANNEL 0.300000,999Laser,FITC,100,1\n"
                                      "#KEY DO_REFERENCE_IMAGE T\n"
                                      "#KEY REF_CHANNEL 0.050000,DAPI,DAPI,100,1\n"
                                      "#KEY REF_CHANNEL 0.060000," +
                                      laser + ",DAPI,100,1\n");
        const StandardDesign& d = gsStandardDesign;
        iReadExperimentMacro(path.c_str());
        // Names resolve to mode indices: the laser to 3, the first after the filters, DAPI to 0
        // and FITC to 1. The third row's ND value 10 becomes index 1.
        CHECK_EQ(d.sChannel[0].iAcqMode, 3);
        CHECK_EQ(std::string(d.sChannel[0].cExName), std::string(laser));
        CHECK_EQ(d.sChannel[0].iEmFilter, 0);
        CHECK_EQ(d.sChannel[0].fExposure, 0.5f);
        CHECK_EQ(d.sChannel[1].iAcqMode, 0);
        CHECK_EQ(d.sChannel[2].iAcqMode, 1);
        CHECK_EQ(d.sChannel[2].iNdFilter, 1);
        CHECK_EQ(d.sRefChannel[1].iAcqMode, 3);
        CHECK_EQ(std::string(d.sRefChannel[1].cExName), std::string(laser));
        const std::string conditioner =
            "Warning: DAPI excitation may be incompatible\nwith the Beam Conditioner. You will "
            "get\nsignificantly reduced response below 460 nm\nwith the Beam Conditioner "
            "On.\n\n(Check Settings->Illumination)";
        const std::string missing =
            "EX Filter 999Laser not found.\nExperiment macro may be invalid";
        // Exactly two warnings, in the order of the rows. DAPI occurs in an imaging row and in a
        // reference row, yet the conditioner text appears once, for the imaging row.
        CHECK_EQ(joined(texts("WARNING")), conditioner + " | " + missing);

        // A light path read from a controller that reports no filter (none
        // answers here): no row warns of the beam conditioner.
        vResetLightPath();
        vInitLightPath(0);
        CHECK_EQ(iGetCVFilterInUse(), 0);
        // The sink still holds the first reading's warnings; emptying it leaves only those of the
        // second reading to compare.
        ct_test::write_file(sink(), "");
        iReadExperimentMacro(path.c_str());
        CHECK_EQ(joined(texts("WARNING")), missing);
        CHECK_EQ(std::string(d.sChannel[1].cExName), std::string("DAPI"));
    });
}

// The design block as the writer makes it for the running system.
std::string design_block() {
    // The writer needs an open stdio stream, so the block goes through a file in the home folder.
    // The stream is closed before the file is read back, or buffered lines could be absent from
    // the result.
    const std::string path = std::string(getenv("HOME")) + "/block.txt";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) throw ChildFailure{"no block file"};
    vWriteStandardDesignBlock(f, &gsStandardDesign, nullptr);
    fclose(f);
    return ct_test::read_file(path);
}

TEST_F(HardwarePages, DesignLinesFollowTheTurretAndTheMultiplexedSetup) {
    with_multiplex_sets();
    in_child([] {
        vReadMXWSetup();
        // The turret's positions are loaded before build(), because the polychroic field is
        // created only when there is a turret.
        CHECK_EQ(iLoadMTFilters(1), 1);  // the emulator's three positions
        build("emulator");
        StandardDesign& d = gsStandardDesign;
        Widget polychroic = hardware_field(HardwareField::kPolychroic);
        CHECK(polychroic != nullptr);
        CHECK_EQ(d.iPolychroic, 0);  // the current position
        CHECK_EQ(text_of(polychroic), std::string("Quad"));
        pick(polychroic, 1, [&d] { return d.iPolychroic == 1; });
        CHECK_EQ(std::string(d.cPolychroicName), std::string("CFP/YFP"));
        CHECK_EQ(iIsDesignModified(), 1);

        // The block holds the polychroic by name, not by position. The multiplex line is written
        // with F although the feature is off, because sets are configured.
        const std::string block = design_block();
        CHECK(block.find("#KEY POLYCHROIC CFP/YFP\n") != std::string::npos);
        CHECK(block.find("#KEY DO_MX_CHANNELS F\n") != std::string::npos);
        // The emulated stage cannot hold a plate.
        CHECK(block.find("DO_PLATE_SCAN") == std::string::npos);

        // A design read back shows its own polychroic, not the turret's.
        const char* third = nullptr;
        CHECK(iGetMTFilterInfo(2, &third, nullptr, nullptr, nullptr) && third);
        // The block just written is reused with only the seven characters of "CFP/YFP" replaced.
        // The check above has shown that the name is there; find() would otherwise return npos and
        // replace() would throw.
        std::string other = block;
        other.replace(other.find("CFP/YFP"), 7, third);
        const std::string path = std::string(getenv("HOME")) + "/third.exp";
        ct_test::write_file(path, other);
        CHECK_EQ(iReadExperimentMacro(path.c_str()), 1);
        drain();
        // Three positions are now distinct: the turret is at 0, the design was at 1, and the file
        // names the one at index 2. Only a value taken from the file gives 2.
        CHECK_EQ(d.iPolychroic, 2);
        CHECK_EQ(text_of(polychroic), std::string(third));
    });
}

TEST_F(HardwarePages, RefreshExposureConditionsTakesTheTurretAndThePairsExposures) {
    with_multiplex_sets();
    in_child([] {
        vReadMXWSetup();
        CHECK_EQ(iLoadMTFilters(1), 1);
        build("emulator");
        StandardDesign& d = gsStandardDesign;
        Widget polychroic = hardware_field(HardwareField::kPolychroic);
        // The pick changes the design but does not turn the turret, so the two disagree until the
        // refresh brings the design back to the turret's Quad.
        pick(polychroic, 1, [&d] { return d.iPolychroic == 1; });
        d.iMultiplexSet = 0;
        toggle(hardware_field(HardwareField::kMultiplexedToggle), true);
        CHECK_EQ(std::string(d.sMultiplex[1].cExposureText), std::string("0.2500"));

        system_of_test().record.gfExposure = 0.5f;  // the filters' exposure changed
        vSetDesignModified(0);
        refresh_exposure_conditions_cb(-1);
        CHECK_EQ(d.iPolychroic, iGetCurrentMTFilter());
        CHECK_EQ(std::string(d.cPolychroicName), std::string("Quad"));
        CHECK_EQ(text_of(polychroic), std::string("Quad"));
        // Both members of the pair follow the new filter exposure, from 0.2500 to 0.5000, although
        // the set itself has not changed.
        CHECK_EQ(std::string(d.sMultiplex[0].cExposureText), std::string("0.5000"));
        CHECK_EQ(std::string(d.sMultiplex[1].cExposureText), std::string("0.5000"));
        CHECK_EQ(iIsDesignModified(), 1);
    });
}

// The counterpart of the turret test: with neither turret nor sets the lines are left out
// altogether, not written with an empty name or F.
TEST_F(HardwarePages, NoTurretAndNoSetupWriteNoLines) {
    in_child([] {
        vReadMXWSetup();
        build("emulator");
        CHECK(hardware_field(HardwareField::kPolychroic) == nullptr);
        const std::string block = design_block();
        CHECK(block.find("POLYCHROIC") == std::string::npos);
        CHECK(block.find("DO_MX_CHANNELS") == std::string::npos);
    });
}

}  // namespace
