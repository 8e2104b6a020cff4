// The design reader: small macro files read into the program's design, one
// table of files and what they leave in the design and the dialog sink,
// plus the reader's bounds and the end steps.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "experiment/design_reader.h"
#include "experiment_dialog_internal.hpp"
#include "writer_fixture.hpp"

// Declared by hand with C linkage, which must match the definition or the link fails. The fixture
// passes 0 before each test and -1 after it.
extern "C" void vSetSLIOPresenceForTests(int presence);

namespace {

using namespace writer_test;

// Put in front of most case texts. Its STANDARD line resets the design's switches, so a switch
// that a case sets beforehand does not survive a file starting with this head.
const char* const kHead =
    "#KEY Experiment Designer Keys: Don't Modify\n"
    "#KEY EXPERIMENT_TYPE STANDARD\n";

// The reader works on the global gsStandardDesign and the user settings, so each test begins by
// putting both into a known state here.
class DesignReader : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_.set_up(rig_.dir.path());
        vResetExperimentDialogForTests();
        vSetSLIOPresenceForTests(0);
        fresh_design(gsStandardDesign, "Scanora3D");
        // Emptied so that MissingFileChangesNothing can tell a failed read from one that stored
        // its path.
        IWSetConfig("K3D_LAST_EXP_MACRO", "");
    }
    void TearDown() override {
        // The presence value lives outside the fixture. Left at 0, it would carry over into
        // whatever runs next in this process.
        vSetSLIOPresenceForTests(-1);
        rig_.tear_down();
    }

    // The name matters as well as the text: the reader takes the experiment's name from it, so
    // "case.exp" gives "case".
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = rig_.dir.file(name);
        ct_test::write_file(path, text);
        return path;
    }
    // Joins the records as "first: second" lines, so an empty string means that no dialog was
    // shown. Expected texts are searched for inside this string because of the prefix.
    std::string dialogs() const {
        std::string out;
        for (const auto& r : formkit::read_dialog_records(rig_.sink))
            out += r.first + ": " + r.second + "\n";
        return out;
    }

    WriterRig rig_{"reader"};
};

// One file, the design state before it and what must hold after it. Both functions may be null,
// and the test body skips a null one.
struct ReadCase {
    const char* name;
    std::function<void(StandardDesign&)> before;  // the design before the read
    std::string file;
    // 0 also stands for files that were opened but given up, such as another experiment type or a
    // malformed ACTION line. A short CHANNEL line ends the reading too, yet still gives 1.
    int result;
    std::function<void(const StandardDesign&)> check;
    const char* dialog;  // a text the dialog sink must hold ("" none at all)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

// The action cases build on an active time-lapse. This string must be defined above kReadCases,
// whose initialisers join it into their texts: globals of one source file are initialised in order
// of definition.
const std::string kTimeLapse =
    "#KEY DO_TIME_LAPSE T\n#KEY NUM_TIME_POINTS 6\n#KEY TIME_LAPSE 0,0,30,0\n";

const ReadCase kReadCases[] = {
    {"NoDesignLinesMakeCustomWithoutReset",
     [](StandardDesign& d) {
         // Both values are the opposite of what a STANDARD line would set (time-lapse 0, Z
         // sectioning 1), so finding them unchanged proves that no reset took place.
         d.iTimeLapse = 1;
         d.iZSectioning = 0;
     },
     "# a macro edited by hand\nCCD 0.1\n", 1,
     [](const StandardDesign& d) {
         EXPECT_EQ(d.iTimeLapse, 1);
         EXPECT_EQ(d.iZSectioning, 0);
         EXPECT_EQ(iGetExperimentType(), kExperimentCustom);
     },
     "Experiment Macro has no Experiment Designer\ninformation."},
    {"OtherTypeStopsAtOnceWithSlotsCleared",
     [](StandardDesign& d) {
         // Filled slots make the clearing visible: the PK line empties the channel and the
         // reference channel before the reader gives up.
         set_channel(d.sChannel[0], 1, 0.2f);
         set_channel(d.sRefChannel[0], 0, 0.2f);
         d.iTimeLapse = 1;
     },
     "#KEY EXPERIMENT_TYPE PK\n#KEY DO_TIME_LAPSE F\n", 0,
     [](const StandardDesign& d) {
         EXPECT_EQ(d.sChannel[0].iEnabled, 0);
         EXPECT_EQ(d.sRefChannel[0].iEnabled, 0);
         // Still 1, because the DO_TIME_LAPSE F line after the type line is not reached.
         EXPECT_EQ(d.iTimeLapse, 1);
     },
     ""},
    {"ScanSequenceWords", [](StandardDesign& d) { d.iScanSequence = 1; },
     std::string(kHead) + "#KEY SCAN_SEQUENCE ZWT\n", 1,
     [](const StandardDesign& d) { EXPECT_EQ(d.iScanSequence, 2); }, ""},
    {"OlderFastTypeKey", [](StandardDesign& d) { d.iScanSequence = 2; },
     std::string(kHead) + "#KEY FAST_TYPE WZT\n", 1,
     [](const StandardDesign& d) { EXPECT_EQ(d.iScanSequence, 1); }, ""},
    {"CellTrackChannelClampedHigh", nullptr, std::string(kHead) + "#KEY CELL_TRACK_CHANNEL 9\n", 1,
     [](const StandardDesign& d) { EXPECT_EQ(d.iCellTrackChannel, 4); }, ""},
    {"CellTrackChannelClampedLow", nullptr, std::string(kHead) + "#KEY CELL_TRACK_CHANNEL -3\n", 1,
     [](const StandardDesign& d) { EXPECT_EQ(d.iCellTrackChannel, 0); }, ""},
    {"ChannelWithoutNdStopsReading", nullptr,
     std::string(kHead) +
         "#KEY DO_Z_SECTIONING F\n#KEY CHANNEL 0.200000,FITC,FITC,100%,1\n"
         "#KEY CHANNEL 0.1,DAPI,DAPI\n#KEY DO_TIME_LAPSE T\n#KEY CHANNEL 0.3,TRITC,TRITC,100%\n",
     1,
     [](const StandardDesign& d) {
         // A reset design has Z sectioning on, so the 0 shows that lines ahead of the bad one were
         // applied and are kept.
         EXPECT_EQ(d.iZSectioning, 0);
         EXPECT_EQ(d.sChannel[0].iEnabled, 1);
         EXPECT_STREQ(d.sChannel[0].cExName, "FITC");
         // The T line stands after the short CHANNEL line, so the 0 from the reset remains.
         EXPECT_EQ(d.iTimeLapse, 0);
         EXPECT_EQ(d.sChannel[2].iEnabled, 0);
     },
     "Bad CHANNEL keyword line in macro file.\nExperiment macro may be invalid"},
    {"PauseActionWithBothSpecifications", nullptr,
     std::string(kHead) + kTimeLapse +
         "#KEY DO_POINT_VISITING T\n#KEY POINT_VISIT_LIST 1-3\n"
         "#KEY ACTION PAUSE AFTER,\"1-5\",\"2,3\"\n",
     1,
     [](const StandardDesign& d) {
         const ExperimentAction& a = d.sActions[0];
         EXPECT_EQ(a.active, 1);
         EXPECT_EQ(iGetActionType(&a), Pause);
         // The first quoted list is the time points and the second the visited points; both are
         // stored without their quotes.
         EXPECT_STREQ(a.time_condition, "1-5");
         EXPECT_STREQ(a.point_condition, "2,3");
         EXPECT_EQ(a.when, AfterImaging);
     },
     ""},
    {"PeriodicWaitAction", nullptr,
     std::string(kHead) + kTimeLapse +
         "#KEY ACTION WAIT PERIODIC 30.000,\"all\"\n#KEY ACTION_WAIT_PARAMS 7\n",
     1,
     [](const StandardDesign& d) {
         const ExperimentAction& a = d.sActions[0];
         EXPECT_EQ(iGetActionType(&a), Wait);
         // PERIODIC takes the place of BEFORE or AFTER and brings its period along. With no second
         // quoted list, the point condition stays empty.
         EXPECT_EQ(a.when, DuringTimeLapse);
         EXPECT_FLOAT_EQ(a.period, 30.0f);
         EXPECT_STREQ(a.time_condition, "all");
         EXPECT_STREQ(a.point_condition, "");
         // ASSERT_NE leaves just this lambda, which is enough to keep the next line from reading
         // through a null pointer.
         ASSERT_NE(a.options, nullptr);
         EXPECT_EQ(static_cast<const WaitAction*>(a.options)->seconds, 7);
     },
     ""},
    {"WaitOptionsAfterPauseIgnored", nullptr,
     std::string(kHead) + kTimeLapse +
         "#KEY ACTION PAUSE BEFORE,\"2\"\n#KEY ACTION_WAIT_PARAMS 7\n",
     1,
     [](const StandardDesign& d) {
         EXPECT_EQ(iGetActionType(&d.sActions[0]), Pause);
         // An options line belongs to the action read before it. Wait parameters after a Pause are
         // dropped without a dialog, and they neither give the Pause a record nor open a second
         // row.
         EXPECT_EQ(d.sActions[0].options, nullptr);
         EXPECT_EQ(d.sActions[1].active, 0);
     },
     ""},
    {"SteadylineNeedsTheUnit", nullptr, std::string(kHead) + "#KEY DO_STEADYLINE T\n", 1,
     [](const StandardDesign& d) { EXPECT_EQ(d.iSteadyline, 0); }, ""},
    {"MisformedActionFails", nullptr, std::string(kHead) + kTimeLapse + "#KEY ACTION PAUSE\n", 0,
     nullptr, ""},
    {"MissingOptionValueFails", nullptr,
     std::string(kHead) + kTimeLapse +
         "#KEY ACTION RATIO_IMAGE AFTER,\"all\"\n#KEY ACTION_RATIO_PARAMS 1,2.0\n",
     0, nullptr, ""},
    {"UnknownFiltersWarnAndKeepTheRow",
     [](StandardDesign& d) { set_channel(d.sChannel[0], 2, 0.5f); },
     std::string(kHead) + "#KEY CHANNEL 0.250000,GFP,YFP,50%,1\n", 1,
     [](const StandardDesign& d) {
         EXPECT_EQ(d.sChannel[0].iEnabled, 1);
         EXPECT_EQ(d.sChannel[0].iAcqMode, 2);
         // The filter and ND names in the row outlive the read, although the line asks for GFP and
         // 50%. The exposure is still taken from the line: 0.25 replaces 0.5.
         EXPECT_STREQ(d.sChannel[0].cExName, "TRITC");
         EXPECT_STREQ(d.sChannel[0].cNdName, "100%");
         EXPECT_FLOAT_EQ(d.sChannel[0].fExposure, 0.25f);
     },
     "EX Filter GFP not found.\nExperiment macro may be invalid"},
    {"ShutterStatesByName", nullptr,
     std::string(kHead) + "#KEY CHANNEL 0.1,DAPI,DAPI,100%,1\n#KEY EX_SHUTTERS 2,Epi=T,Nowhere=T\n"
                          "#KEY EM_SHUTTERS 1,Camera=F\n",
     1,
     [](const StandardDesign& d) {
         // Shutter lines apply to the channel line before them. The leading number is followed by
         // name=T or name=F pairs; "Nowhere" matches no shutter and is passed over without a
         // dialog.
         EXPECT_EQ(d.sChannel[0].iExShutter[0], 1);
         EXPECT_STREQ(d.sChannel[0].cExShutterName, "Epi");
         EXPECT_EQ(d.sChannel[0].iEmShutter[0], 0);
     },
     ""},
    {"MultiplexedRowsByNumber",
     [](StandardDesign& d) { snprintf(d.sMultiplex[1].cExposureText, 15, "%s", "1.0000"); },
     std::string(kHead) + "#KEY MX_CHANNEL 2,0.125000,FITC,FITC,100%,Epi\n"
                          "#KEY MX_CHANNEL 7,0.500000,TRITC,TRITC,100%,Trans\n"
                          "#KEY MX_CHANNEL 1,0.250000,DAPI,DAPI\n#KEY DO_TIME_LAPSE T\n",
     1,
     [](const StandardDesign& d) {
         // Any number but 1 is the second row; a short line stops reading.
         EXPECT_FLOAT_EQ(d.sMultiplex[1].fExposure, 0.5f);
         EXPECT_STREQ(d.sMultiplex[1].cExposureText, "0.5000");
         EXPECT_STREQ(d.sMultiplex[1].cExName, "TRITC");
         EXPECT_STREQ(d.sMultiplex[1].cSource, "Trans");
         // The short line names row 1 and DAPI, but is rejected for its missing fifth value before
         // the filter reaches the row.
         EXPECT_STRNE(d.sMultiplex[0].cExName, "DAPI");
         EXPECT_EQ(d.iTimeLapse, 0);
     },
     "Bad MX_CHANNEL keyword line in macro file (token 5).\nExperiment macro may be invalid"},
    {"OutOfRangeIndicesKeepTheOldValues",
     [](StandardDesign& d) {
         // Unlike CELL_TRACK_CHANNEL, which is clamped to its range, these two keys ignore a value
         // out of range. The old values differ from 0, so a fall back to zero would show.
         d.iCellTrackMethod = 1;
         d.iPlateAFChannel = 2;
     },
     std::string(kHead) + "#KEY CELL_TRACK_METHOD_INDEX 7\n#KEY PLATE_MATRIX_AF_CHANNEL 3\n", 1,
     [](const StandardDesign& d) {
         EXPECT_EQ(d.iCellTrackMethod, 1);
         EXPECT_EQ(d.iPlateAFChannel, 2);
     },
     ""},
    {"NumbersPastTheirTypeReadAsZero", nullptr,
     std::string(kHead) + "#KEY CHANNEL nan,DAPI,DAPI,100%,99999999999\n"
                          "#KEY CHANNEL 1e50,DAPI,DAPI,100%,-4294967295\n"
                          "#KEY SECT_SPACING inf\n#KEY NUM_Z_SECTIONS 4294967301\n"
                          "#KEY SAMPLE_THICKNESS -1e39\n",
     1,
     [](const StandardDesign& d) {
         // Neither a NaN nor an infinity nor a wrapped int reaches the design.
         for (int slot = 0; slot < 2; slot++) {
             // A NaN compares unequal to everything, so plain equality with 0 catches it too. 1e50
             // fits a double but not a float, where it could end as infinity.
             EXPECT_EQ(d.sChannel[slot].fExposure, 0.0f) << slot;
             EXPECT_EQ(d.sChannel[slot].iFrequency, 1) << slot;
         }
         EXPECT_EQ(d.fSectionSpacing, 0.0f);
         // 4294967301 is 2^32 + 5, so an int that wrapped would show 5 here instead of 0.
         EXPECT_EQ(d.iNumSections, 0);
         // The largest float is about 3.4e38, so -1e39 is past it as well.
         EXPECT_EQ(d.fSampleThickness, 0.0f);
     },
     ""},
    {"StandardLineResetsSwitchesAndNamesTheDesign",
     [](StandardDesign& d) {
         // Each switch starts opposite to its reset value, so that the three checks below cannot
         // pass by accident.
         d.iTimeLapse = 1;
         d.iPanels = 1;
         d.iZSectioning = 0;
     },
     std::string(kHead), 1,
     [](const StandardDesign& d) {
         EXPECT_EQ(d.iTimeLapse, 0);
         EXPECT_EQ(d.iPanels, 0);
         EXPECT_EQ(d.iZSectioning, 1);
         // The name comes from the file name without folder and extension, replacing the one that
         // the fixture gave the design.
         EXPECT_STREQ(d.cExperimentName, "case");
         EXPECT_EQ(iGetExperimentType(), kExperimentStandard);
     },
     ""},
};

// WithParamInterface adds the parameter without a second ::testing::Test base, so the table runs
// on the same SetUp and TearDown as the single tests.
class DesignReaderCases : public DesignReader, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DesignReaderCases, ReadsTheFile) {
    const ReadCase& c = GetParam();
    StandardDesign& d = gsStandardDesign;
    // Calling an empty std::function throws std::bad_function_call, hence the test here and before
    // check.
    if (c.before) c.before(d);
    const std::string path = write("case.exp", c.file);
    EXPECT_EQ(iReadExperimentMacro(path.c_str()), c.result) << dialogs();
    if (c.check) c.check(d);
    // A given text needs to be found somewhere in the dialogs, while "" demands that there were
    // none at all.
    if (*c.dialog)
        EXPECT_NE(dialogs().find(c.dialog), std::string::npos) << dialogs();
    else
        EXPECT_EQ(dialogs(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, DesignReaderCases, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             // The case name becomes part of the test's name, so it must be unique
                             // in the table and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(DesignReader, MissingFileChangesNothing) {
    set_channel(gsStandardDesign.sChannel[0], 1, 0.2f);
    EXPECT_EQ(iReadExperimentMacro(rig_.dir.file("absent.exp").c_str()), 0);
    // The slots are cleared for a file of another type, but not when the file cannot be opened:
    // the channel set above must still be enabled.
    EXPECT_EQ(gsStandardDesign.sChannel[0].iEnabled, 1);
    const char* last = IWGetConfig("K3D_LAST_EXP_MACRO");
    // The message is evaluated on failure alone, and a failure here implies that the pointer is
    // not null.
    EXPECT_TRUE(!last || !*last) << last;
}

TEST_F(DesignReader, EndStepsStoreThePathAndClearTheModifiedMark) {
    const std::string path = write("stored.exp", std::string(kHead) + "#KEY DO_Z_SECTIONING F\n");
    // An assertion, since the stored path and the cleared mark are checked for a read that went
    // through.
    ASSERT_EQ(iReadExperimentMacro(path.c_str()), 1) << dialogs();
    EXPECT_STREQ(IWGetConfig("K3D_LAST_EXP_MACRO"), path.c_str());
    EXPECT_STREQ(cGetStandardDesignPath(), path.c_str());
    EXPECT_EQ(iIsDesignModified(), 0);
}

// Values longer than the design's buffers are cut; lines past the slots
// are left out.
TEST_F(DesignReader, LongValuesAndExtraLinesStayInBounds) {
    std::string file = std::string(kHead) + kTimeLapse + "#KEY DO_POINT_VISITING T\n";
    file += "#KEY POINT_VISIT_LIST " + std::string(300, '1') + "\n";
    file += "#KEY ACTION CUSTOM AFTER,\"" + std::string(150, '2') + "\"\n";
    // Each piece is BEEP and one backslash, five characters, so 400 of them make 2000. The
    // backslash stands for a line end, as the macro file needs the whole text on one line.
    std::string custom;
    while (custom.size() < 2000) custom += "BEEP\\";
    file += "#KEY ACTION_CUSTOM_PARAMS " + custom + "\n";
    for (int i = 0; i < 7; i++) file += "#KEY CHANNEL 0.1,DAPI,DAPI,100%,1\n";
    // With the custom action above this makes 53 action lines, more than the design has rows for;
    // the count at the end must stop at DESIGN_NUM_ACTIONS.
    for (int i = 0; i < 52; i++) file += "#KEY ACTION PAUSE AFTER,\"all\"\n";
    // A key that the design does not know, on a line far longer than the others, follows the
    // overfull lists.
    file += "#KEY EXPERIMENT_NAME_IS_A_KEY_LONGER_THAN_ANY " + std::string(1500, 'x') + "\n";
    // The 60 letters of the file name become the experiment name, which is cut as well.
    const std::string path = write(std::string(60, 'n') + ".exp", file);

    iReadExperimentMacro(path.c_str());
    const StandardDesign& d = gsStandardDesign;
    // The exact length, one less than the buffer, shows that the value was cut as late as possible
    // and still ends in a null character.
    EXPECT_EQ(strlen(d.cVisitList), size_t(DESIGN_VISIT_LIST_SIZE - 1));
    EXPECT_EQ(strlen(d.sActions[0].time_condition), size_t(ACTION_CONDITION_SIZE - 1));
    ASSERT_NE(d.sActions[0].options, nullptr);
    const char* text = static_cast<const CustomAction*>(d.sActions[0].options)->text;
    EXPECT_EQ(strlen(text), size_t(ACTION_TEXT_SIZE - 1));
    // The stored text has a real line end where the file had a backslash.
    EXPECT_EQ(std::string(text, 5), "BEEP\n");
    EXPECT_EQ(strlen(d.cExperimentName), size_t(DESIGN_NAME_SIZE - 1));
    for (const DesignChannel& c : d.sChannel) EXPECT_EQ(c.iEnabled, 1);
    EXPECT_EQ(iCountActiveActions(), DESIGN_NUM_ACTIONS);
}

}  // namespace
