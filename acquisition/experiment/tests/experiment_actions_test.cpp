// The action rows of the Standard design: the action menu, adding and
// removing rows, the checks before a save and the action blocks.

#include <string.h>

#include <functional>

#include "design_fragments_fixture.hpp"
#include "experiment/experiment_dialog.h"
#include "stage/stage_points.h"

namespace {

using design_test::DesignTest;
using design_test::fake;
using Dialogs = std::vector<std::pair<std::string, std::string>>;

// Gives each test a ten-point time-lapse design. A test fills rows of design.sActions through
// add(), then either checks them with iValidateActions() or turns them into command text through
// write(), and compares the text and the dialogs raised on the way. The free functions under test
// are called without the design as an argument, so they work on the same shared design that the
// test edits.
class ExperimentActions : public DesignTest {
  public:
    void SetUp() override {
        DesignTest::SetUp();
        design.iTimeLapse = 1;
        design.iTimePoints = 10;
        giBacklashRemovalApplies = 0;
    }
    // Makes row `row` an active action of `type` with the row-added defaults.
    ExperimentAction& add(int row, int type, const char* times, int when = AfterImaging,
                          const char* points = "") {
        // The row is filled in directly and not through vToggleActionRow(), so neither the
        // time-lapse check nor the rule about neighbouring rows applies here, and a caller can
        // build designs that the dialog would refuse.
        ExperimentAction& a = design.sActions[row];
        a.active = 1;
        // type_choice holds an index into the current menu, not the type code. The type must
        // therefore be on the menu already: a laser row needs fake.has_lasers set and
        // iBuildActionMenu() called before add(), or the choice is -1.
        a.type_choice = iActionChoiceForType(type);
        EXPECT_GE(a.type_choice, 0) << "type " << type << " not offered";
        // This must follow type_choice, which decides the kind of options block. The row-added
        // defaults leave the time condition and When alone, whereas the type-chosen ones would
        // reset them to "all" and AfterImaging.
        vCreateActionOptions(&a, ACTION_DEFAULTS_ROW_ADDED);
        snprintf(a.time_condition, sizeof a.time_condition, "%s", times);
        snprintf(a.point_condition, sizeof a.point_condition, "%s", points);
        a.when = when;
        return a;
    }
    // Returns the text that iWriteActions() produces for the rows of one When. The writer's own
    // success value goes to `result` if the caller passes a pointer, since the text alone can't
    // tell a refusal from having nothing to write.
    std::string write(int when, int time_lapse = 1, int point_visiting = 1, int* result = nullptr,
                      int start_level = 0) {
        int level = start_level;
        int ok = 0;
        std::string text = capture(
            [&](FILE* f, int* l) { ok = iWriteActions(f, l, when, time_lapse, point_visiting); },
            &level);
        if (result) *result = ok;
        // Each block that is opened has to be closed again, so the nesting level must come back to
        // its starting value, also when the writer refuses the actions. Otherwise everything
        // written afterwards would be indented wrongly.
        EXPECT_EQ(level, start_level);
        return text;
    }
};

TEST_F(ExperimentActions, MenuOffersLasersAndSteadylineOnlyWhenPresent) {
    std::vector<std::string> names;
    for (int i = 0; i < iGetActionMenuCount(); ++i) names.push_back(pcGetActionMenuNames()[i]);
    EXPECT_EQ(names, (std::vector<std::string>{"Autofocus", "Cell Track", "Pause", "Wait",
                                               "Change Time-lapse", "Ratio Image", "Add Log Note",
                                               "Trigger TTL", "Custom"}));
    // The nine entries have choices 0 to 8, so 9 is the first index past the end and gives -1. A
    // type that is not on the menu gives -1 in the other direction.
    EXPECT_EQ(iActionTypeForChoice(0), Autofocus);
    EXPECT_EQ(iActionTypeForChoice(8), Custom);
    EXPECT_EQ(iActionTypeForChoice(9), -1);
    EXPECT_EQ(iActionChoiceForType(LaserEvent), -1);

    fake.has_lasers = 1;
    fake.steadyline = 1;
    // The two optional entries go in front, so every other choice moves up by two: Autofocus
    // changes from 0 to 2. A type_choice stored before a rebuild would then name a different
    // action.
    EXPECT_EQ(iBuildActionMenu(), 11);
    EXPECT_STREQ(pcGetActionMenuNames()[0], "Laser Event");
    EXPECT_STREQ(pcGetActionMenuNames()[1], "Steadyline");
    const int codes[] = {LaserEvent,      Steadyline, Autofocus, CellTrack,  Pause, Wait,
                         ChangeTimeLapse, RatioImage, LogNote,   TriggerTTL, Custom};
    // Checks both lookups against the same table, so that converting a choice to a type and back
    // returns the same choice.
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(iActionTypeForChoice(i), codes[i]) << i;
        EXPECT_EQ(iActionChoiceForType(codes[i]), i) << i;
    }
}

TEST_F(ExperimentActions, TypeChosenDefaults) {
    ExperimentAction& a = design.sActions[0];
    // The time condition and When start with values other than the defaults, so that the reset to
    // "all" and AfterImaging can be seen.
    snprintf(a.time_condition, sizeof a.time_condition, "3");
    a.when = BeforeImaging;
    a.type_choice = iActionChoiceForType(RatioImage);
    vCreateActionOptions(&a, ACTION_DEFAULTS_TYPE_CHOSEN);
    EXPECT_STREQ(a.time_condition, "all");
    EXPECT_EQ(a.when, AfterImaging);
    auto* ratio = static_cast<RatioImageAction*>(a.options);
    // The checks below read through this pointer, so a null has to end the test here.
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(ratio->channel1_numerator, 1);
    EXPECT_FLOAT_EQ(ratio->background1, 100.0f);
    EXPECT_FLOAT_EQ(ratio->background2, 100.0f);

    // Added rows keep their time condition and When.
    snprintf(a.time_condition, sizeof a.time_condition, "3");
    a.when = BeforeImaging;
    vCreateActionOptions(&a, ACTION_DEFAULTS_ROW_ADDED);
    EXPECT_STREQ(a.time_condition, "3");
    EXPECT_EQ(a.when, BeforeImaging);

    a.type_choice = iActionChoiceForType(Wait);
    // The number of seconds depends on how the row came about: 1 when the user picks the type, 0
    // when the row is added. Rows made by add() therefore start at 0 seconds.
    vCreateActionOptions(&a, ACTION_DEFAULTS_TYPE_CHOSEN);
    EXPECT_EQ(static_cast<WaitAction*>(a.options)->seconds, 1);
    vCreateActionOptions(&a, ACTION_DEFAULTS_ROW_ADDED);
    EXPECT_EQ(static_cast<WaitAction*>(a.options)->seconds, 0);

    a.type_choice = iActionChoiceForType(Pause);
    vCreateActionOptions(&a, ACTION_DEFAULTS_TYPE_CHOSEN);
    // A pause has no settings, so a null options pointer is a normal state for an active row and
    // not a sign of failure.
    EXPECT_EQ(a.options, nullptr);

    // Cell tracking takes the tracking settings once, when never set.
    design.iCellTrackChannel = -1;
    // A negative channel and threshold mean that tracking was never set. Channel 0 is a real
    // choice, which is why the second call below must leave it at 0 and not fill in 2 again.
    design.fCellTrackThreshold = -1.0f;
    a.type_choice = iActionChoiceForType(CellTrack);
    vCreateActionOptions(&a, ACTION_DEFAULTS_TYPE_CHOSEN);
    EXPECT_EQ(design.iCellTrackChannel, 2);
    EXPECT_FLOAT_EQ(design.fCellTrackThreshold, 0.5f);
    design.iCellTrackChannel = 0;
    vCreateActionOptions(&a, ACTION_DEFAULTS_TYPE_CHOSEN);
    EXPECT_EQ(design.iCellTrackChannel, 0);
}

// Records what the row view was told.
std::vector<std::string> view_calls;

// vToggleActionRow() adds an inactive row and removes an active one. The active rows must stay one
// unbroken run from row 0, so only the row just after the run can be added and only its last row
// removed.
TEST_F(ExperimentActions, RowsAreAddedAndRemovedAtTheEnd) {
    view_calls.clear();
    ActionRowView view{};
    // The callbacks write to view_calls at namespace scope, so these lambdas need no captures.
    view.show_row = [](int row, int shown) {
        view_calls.push_back("show " + std::to_string(row) + " " + std::to_string(shown));
    };
    view.set_button = [](int row, const char* label, int shown, int sensitive, int) {
        view_calls.push_back("button " + std::to_string(row) + " '" + label + "' " +
                             std::to_string(shown) + std::to_string(sensitive));
    };
    // The view is a local of this test, so it is withdrawn with a null pointer at the end, before
    // it goes out of scope.
    vSetActionRowView(&view);

    vToggleActionRow(0);
    vToggleActionRow(1);
    EXPECT_EQ(iCountActiveActions(), 2);
    // Rows 1 and 0 got their defaults (Autofocus is menu entry 0).
    ASSERT_NE(design.sActions[1].options, nullptr);

    // Row 0 is followed by an active row and stays.
    vToggleActionRow(0);
    // Removing row 0 now would leave row 1 active behind a gap, so the toggle is ignored.
    EXPECT_TRUE(design.sActions[0].active);
    // A row after an inactive one cannot be added.
    vToggleActionRow(3);
    // Row 2 is still inactive, so adding row 3 would also leave a gap.
    EXPECT_FALSE(design.sActions[3].active);

    view_calls.clear();
    vToggleActionRow(1);
    EXPECT_FALSE(design.sActions[1].active);
    // The two digits are shown and sensitive, so "01" is a hidden button. After row 1 goes, row 2
    // can no longer be added and loses its '+', row 0 is the last active row and gets the ' - '
    // back, and row 1 offers '+' again.
    EXPECT_EQ(view_calls, (std::vector<std::string>{"show 1 0", "button 2 '+' 01",
                                                    "button 0 ' - ' 11", "button 1 '+' 11"}));
    // The last row has no next row.
    for (int row = 1; row < MAX_EXPERIMENT_ACTIONS; ++row) vToggleActionRow(row);
    EXPECT_EQ(iCountActiveActions(), MAX_EXPERIMENT_ACTIONS);
    // Removing the final row must not touch a button beyond the end of the array, as there is no
    // row MAX_EXPERIMENT_ACTIONS.
    vToggleActionRow(MAX_EXPERIMENT_ACTIONS - 1);
    EXPECT_EQ(iCountActiveActions(), MAX_EXPERIMENT_ACTIONS - 1);
    vSetActionRowView(nullptr);
}

TEST_F(ExperimentActions, AddingToASingleTimePointDesignIsRefused) {
    design.iTimePoints = 1;
    vToggleActionRow(0);
    EXPECT_FALSE(design.sActions[0].active);
    EXPECT_EQ(dialogs(),
              (Dialogs{{"WARNING", "Actions are only valid for Time-lapse experiments"}}));
}

TEST_F(ExperimentActions, Validation) {
    const std::string help = gcActionConditionHelp;
    // A result of 1 can still come with a dialog: a wrong When is corrected with an INFO message
    // and the check goes on, while a WARNING or ERROR in this table goes with a result of 0.
    struct Case {
        const char* name;
        // The setup gets the test as an argument and runs later in the loop, after the design has
        // been reset. Running it while the table is built would lose its changes.
        std::function<void(ExperimentActions&)> setup;
        int result;
        Dialogs shown;
    };
    const Case cases[] = {
        {"one time point",
         [](ExperimentActions& t) {
             t.add(0, Pause, "1");
             t.design.iTimePoints = 1;
         },
         0,
         {{"WARNING", "Actions can only be used in time-lapse experiments."}}},
        {"no time condition",
         [](ExperimentActions& t) { t.add(0, Pause, "  "); },
         0,
         {{"WARNING", "You must provide a Time Points\nspecification for each action."}}},
        {"time condition naming nothing",
         [](ExperimentActions& t) { t.add(0, Pause, "abc"); },
         0,
         {{"WARNING", "Action Time Points specification \"abc\" is invalid.\n\n" + help}}},
        {"malformed time condition",
         [](ExperimentActions& t) { t.add(0, Pause, "every x"); },
         0,
         {{"WARNING", "Action Time Points specification \"every x\" is invalid.\n\n" + help}}},
        {"every time point",
         [](ExperimentActions& t) { t.add(0, Pause, "2 then every 3"); },
         1,
         {}},
        {"all points of a visit list",
         [](ExperimentActions& t) {
             // "all" passes only because there is a visit list to refer to. The next case has the
             // same row with an empty list and is refused.
             strcpy(t.design.cVisitList, "1-3");
             t.add(0, Pause, "2", AfterImaging, "all");
         },
         1,
         {}},
        {"all points without a visit list",
         [](ExperimentActions& t) { t.add(0, Pause, "2", AfterImaging, "all"); },
         0,
         {{"WARNING",
           "Action Visited Point specification \"all\" is not found\nin the points "
           "requested for this experiment: \"\".\n\n" +
               help}}},
        {"points inside the visit list",
         [](ExperimentActions& t) {
             // The list is compared by the points it covers and not as text: "1-3,7" stands for 1,
             // 2, 3 and 7, so "3,7" lies within it.
             strcpy(t.design.cVisitList, "1-3,7");
             t.add(0, Pause, "2", AfterImaging, "3,7");
         },
         1,
         {}},
        {"a point outside the visit list",
         [](ExperimentActions& t) {
             // Point 2 is in the list but 5 is not, and one missing point is enough to refuse the
             // whole condition.
             strcpy(t.design.cVisitList, "1-3");
             t.add(0, Pause, "2", AfterImaging, "2,5");
         },
         0,
         {{"WARNING",
           "Action Visited Point specification \"2,5\" is not found\nin the points "
           "requested for this experiment: \"1-3\".\n\n" +
               help}}},
        {"ratio image before imaging",
         [](ExperimentActions& t) {
             // The ratio checks on channels and Z stack have to pass first for the row to be
             // accepted, so the design gets a single plane and two channels, leaving When as the
             // only thing to correct.
             t.design.iZSectioning = 0;
             t.design.sChannel[0].iEnabled = t.design.sChannel[1].iEnabled = 1;
             t.add(0, RatioImage, "all", BeforeImaging);
         },
         1,
         {{"INFO",
           "Ratio Imaging Action must occur AFTER imaging.\nThe setting has been changed."}}},
        {"ratio image of one channel",
         [](ExperimentActions& t) {
             t.design.iZSectioning = 0;
             t.design.sChannel[0].iEnabled = 1;
             t.add(0, RatioImage, "all");
         },
         0,
         {{"ERROR",
           "Ratio Imaging is only\nvalid if 2 channels are selected.\nExperiment not saved."}}},
        {"ratio image of a Z stack",
         [](ExperimentActions& t) {
             // With iMultiplexed set the row gets past the two-channel check although no second
             // channel is enabled here, so the refusal comes from the Z stack that the fixture's
             // design has.
             t.design.iMultiplexed = 1;
             t.add(0, RatioImage, "all");
         },
         0,
         {{"ERROR",
           "Ratio Imaging is only\navailable for 2-D experiments.\nExperiment not saved."}}},
        {"time-lapse change before imaging",
         [](ExperimentActions& t) { t.add(0, ChangeTimeLapse, "5", BeforeImaging); },
         1,
         {{"INFO",
           "Change Time-lapse Action must occur AFTER imaging.\nThe setting has been changed."}}},
        {"the first failing row ends the check",
         [](ExperimentActions& t) {
             // Both rows are wrong in different ways. Only the message for row 0 may appear, so
             // the user gets one dialog per attempt to save.
             t.add(0, Pause, "");
             t.add(1, Pause, "abc");
         },
         0,
         {{"WARNING", "You must provide a Time Points\nspecification for each action."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the design and the recorded dialogs between cases. Ending on SetUp() matters,
        // because the framework calls TearDown() once more after the test body.
        TearDown();
        SetUp();
        c.setup(*this);
        EXPECT_EQ(iValidateActions(), c.result);
        EXPECT_EQ(dialogs(), c.shown);
        if (c.result) {
            for (const ExperimentAction& a : design.sActions) {
                // Types with a fixed When must have been moved after imaging by the time
                // validation succeeds. A pause may run at other times, so it is left out.
                if (a.active && iGetActionType(&a) != Pause) {
                    EXPECT_EQ(a.when, AfterImaging);
                }
            }
        }
    }
}

TEST_F(ExperimentActions, CapitalAllIsExpandedOverTheMarkedPoints) {
    // Marked points 4 and 9: "ALL" names both, "all" is taken as it stands.
    StagePointRecord points[2]{};
    points[0].number = 4;
    points[1].number = 9;
    // The stage points are globals shared with other tests, and `points` lives only in this test,
    // so the old pointer and count are put back at the end.
    StagePointRecord* saved_points = gsStagePoint;
    const int saved_count = giNumberStagePoints;
    gsStagePoint = points;
    giNumberStagePoints = 2;
    strcpy(design.cVisitList, "4");
    add(0, Pause, "2", AfterImaging, "all");
    EXPECT_EQ(iValidateActions(), 1);
    strcpy(design.sActions[0].point_condition, "ALL");
    // Case matters here. "ALL" becomes points 4 and 9, and the visit list "4" lacks 9, so the row
    // that passed as "all" now fails. With "4,9" as the list it passes.
    EXPECT_EQ(iValidateActions(), 0);
    strcpy(design.cVisitList, "4,9");
    EXPECT_EQ(iValidateActions(), 1);
    gsStagePoint = saved_points;
    giNumberStagePoints = saved_count;
}

TEST_F(ExperimentActions, LaserNotActiveAsksBeforeSaving) {
    fake.has_lasers = 1;
    iBuildActionMenu();
    ExperimentAction& a = add(0, LaserEvent, "2");
    // Lasers are counted from 0 in the options but from 1 in the message, so 1 appears as laser 2
    // in the text below.
    static_cast<LaserEventAction*>(a.options)->laser = 1;
    // The answer is queued before the call that opens the dialog. Answering 0 stops the save and 1
    // lets it go on.
    WMPushDialogAnswer(0);
    EXPECT_EQ(iValidateActions(), 0);
    WMPushDialogAnswer(1);
    EXPECT_EQ(iValidateActions(), 1);
    const Dialogs shown = dialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "CONFIRM");
    EXPECT_EQ(
        shown[0].second,
        "Requested laser number (2) is not\nthe currently active laser. If you\ncontinue, you "
        "will need to activate\nlaser 2 before running the experiment.\n\nDo you want to "
        "continue?");
    // The four-laser module does not ask.
    fake.type3 = 1;
    EXPECT_EQ(iValidateActions(), 1);
    // dialogs() still holds the two earlier questions, so an unchanged count of 2 shows that no
    // third one was asked.
    EXPECT_EQ(dialogs().size(), 2u);
}

TEST_F(ExperimentActions, BlocksNestTwoBlanksPerLevel) {
    ExperimentAction& a = add(0, Pause, "2-4", DuringTimeLapse, "1,2");
    // The period is used for the EACH line, which appears only in this DuringTimeLapse block.
    a.period = 30.0f;
    int ok = 0;
    // Starting at level 1 gives the outer IF two blanks. The point condition, the period and the
    // commands each go one level deeper, so PAUSE is at level 4 with eight blanks, and the blocks
    // close in reverse order.
    EXPECT_EQ(write(DuringTimeLapse, 1, 1, &ok, 1),
              "\n"
              "  # Conditional Processing Actions (T=Time Point, P=Visited Point)\n"
              "  IF T=2-4\n"
              "    # For internal point visit loop in Periodic Processing\n"
              "    IF P=1,2\n"
              "      # Periodic processing of commands during timelapse wait\n"
              "      EACH 30.000\n"
              "        LOGNOTE_CUR_PT Action Note: Pausing Experiment\n"
              "        PAUSE\n"
              "      ENDEACH\n"
              "    ENDIF\n"
              "  ENDIF\n"
              "\n");
    EXPECT_EQ(ok, 1);
}

TEST_F(ExperimentActions, OnlyRowsOfThatWhenAreWritten) {
    add(0, Pause, "2", BeforeImaging);
    add(1, CellTrack, "3");
    EXPECT_EQ(write(AfterImaging),
              "\n# Conditional Processing Actions (T=Time Point, P=Visited Point)\nIF T=3\n"
              "  LOGNOTE_CUR_PT Action Note: Performing Cell Track\n  DO_CELL_TRACK\nENDIF\n\n");
    // With no row for this When, not even the heading comment is written.
    EXPECT_EQ(write(DuringTimeLapse), "");
    // Nothing without a time-lapse or with plate scanning.
    int ok = 0;
    EXPECT_EQ(write(BeforeImaging, 0, 1, &ok), "");
    // Having nothing to write counts as success. write() starts its flag at 0, so the 1 comes from
    // the writer itself.
    EXPECT_EQ(ok, 1);
    design.iPlateScan = 1;
    EXPECT_EQ(write(BeforeImaging, 1, 1, &ok), "");
    EXPECT_EQ(ok, 1);
}

TEST_F(ExperimentActions, FastTimeLapseRefusesActions) {
    design.iFastTimeLapse = 1;
    add(0, Wait, "2");
    int ok = 1;
    write(AfterImaging, 1, 1, &ok);
    EXPECT_EQ(ok, 0);
    const Dialogs shown = dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "ERROR");
    // rfind() with position 0 can match only at the very start, so this is a test for a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(shown[0].second.rfind("The  \"Wait\"  Action cannot be used\nwith Fast Acquisition "
                                    "Time-lapse < 5.0 seconds.\n",
                                    0),
              0u);

    // A ratio image fails the save without a message.
    TearDown();
    SetUp();
    design.iFastTimeLapse = 1;
    add(0, RatioImage, "all");
    ok = 1;
    write(AfterImaging, 1, 1, &ok);
    EXPECT_EQ(ok, 0);
    // Unlike the Wait row above, the refusal shows only in the return value, so a caller can't
    // rely on the user having seen a dialog.
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(ExperimentActions, PointConditionNeedsPointVisiting) {
    // The row depends on point 1, while the write() call below passes 0 for point visiting, so the
    // condition has nothing to refer to and the save is refused.
    add(0, Pause, "2", AfterImaging, "1");
    int ok = 1;
    write(AfterImaging, 1, 0, &ok);
    EXPECT_EQ(ok, 0);
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].second,
              "A Point Visit dependent action has\nbeen specified, but Point Visiting\nhas been "
              "disabled.\n\nEither re-specify the actions so they\ndon't reference Visited Points, "
              "or\nenable Point Visiting.");
}

TEST_F(ExperimentActions, Bodies) {
    struct Case {
        const char* name;
        int type;
        std::function<void(ExperimentAction&)> options;
        const char* body;  // at level 1
    };
    const Case cases[] = {
        {"wait", Wait,
         [](ExperimentAction& a) { static_cast<WaitAction*>(a.options)->seconds = 5; },
         "  LOGNOTE_CUR_PT Action Note: Waiting for 5 seconds\n  WAIT 5\n"},
        {"time-lapse change", ChangeTimeLapse,
         [](ExperimentAction& a) {
             static_cast<ChangeTimeLapseAction*>(a.options)->interval = 2.5f;
         },
         "  LOGNOTE_CUR_PT Action Note: Changing Time-lapse to 2.500 seconds\n  CHANGE_TLAPSE "
         "2.500\n"},
        {"run note", LogNote, [](ExperimentAction&) {}, "  LOGNOTE_CUR_PT \n"},
        {"own note", LogNote,
         [](ExperimentAction& a) {
             // A new note row uses the run note, which is empty in this design and gives the bare
             // command in the case above. Clearing use_run_note selects the row's own text. If
             // that is empty too, no command is written and no warning shown.
             auto* n = static_cast<LogNoteAction*>(a.options);
             n->use_run_note = 0;
             strcpy(n->note, "Drug added");
         },
         "  LOGNOTE_CUR_PT Drug added\n"},
        {"empty own note", LogNote,
         [](ExperimentAction& a) { static_cast<LogNoteAction*>(a.options)->use_run_note = 0; }, ""},
        {"custom text", Custom,
         [](ExperimentAction& a) {
             // Each line of the text is indented to the current level. The final line break leaves
             // one more empty line, which is why the expected body ends in a line of two blanks.
             strcpy(static_cast<CustomAction*>(a.options)->text, "BEEP\nWAIT 2\n");
         },
         "  LOGNOTE_CUR_PT Action Note: Performing Custom Action\n  BEEP\n  WAIT 2\n  \n"},
        {"trigger", TriggerTTL,
         [](ExperimentAction& a) {
             // The command holds channel, state and duration in that order. The log note gives
             // only the channel and duration, so Off shows in the TTL line alone.
             auto* t = static_cast<TriggerTTLAction*>(a.options);
             t->channel = 2;
             t->on = 0;
             t->duration_ms = 40;
         },
         "  LOGNOTE_CUR_PT Action Note: Triggering TTL channel 2 for 40 milliseconds\n  TTL "
         "2,Off,40\n"},
        {"ratio image", RatioImage, [](ExperimentAction&) {},
         "  LOGNOTE_CUR_PT Action Note: Ratioing channels\n  SHOW_RATIO\n"},
        {"autofocus of the first channel", Autofocus, [](ExperimentAction&) {},
         "  LOGNOTE_CUR_PT Action Note: Performing Autofocus\n\n  AUTOFOCUS_EXP 2,0.300000\n"},
        {"autofocus of its own filter", Autofocus,
         [](ExperimentAction& a) {
             auto* af = static_cast<AutofocusAction*>(a.options);
             // Without automatic choice the command carries the action's own filter and settings,
             // six values in place of the two seen in the case above.
             af->auto_determine = 0;
             af->filter = 0;
         },
         "  LOGNOTE_CUR_PT Action Note: Performing Autofocus\n\n"
         "  AUTOFOCUS_EXP 0,0.1000,0.5000,20.0000,1,0.2500\n"},
        {"autofocus without options", Autofocus,
         [](ExperimentAction& a) { vFreeActionOptions(&a); },
         "  LOGNOTE_CUR_PT Action Note: Performing Autofocus\n\n  AUTOFOCUS_EXP 3,0.400000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Single plane, two channels, the second on filter 2.
        design.iZSectioning = 0;
        design.sChannel[0].iEnabled = design.sChannel[1].iEnabled = 1;
        design.sChannel[0].iAcqMode = 4;
        design.sChannel[1].iAcqMode = 2;
        // add() returns a reference to the row in the design, so the changes made by c.options are
        // what write() reads.
        c.options(add(0, c.type, "1"));
        // Point visiting is off, which is accepted here because no row in the table has a point
        // condition.
        EXPECT_EQ(write(AfterImaging, 1, 0),
                  std::string("\n# Conditional Processing Actions (T=Time Point, P=Visited Point)\n"
                              "IF T=1\n") +
                      c.body + "ENDIF\n\n");
    }
}

TEST_F(ExperimentActions, BlankCustomTextIsSkippedWithAWarning) {
    // The text of a newly added Custom row is blank. The IF block is still opened and closed, but
    // neither a log note nor a command goes inside it.
    add(0, Custom, "1");
    EXPECT_EQ(write(AfterImaging),
              "\n# Conditional Processing Actions (T=Time Point, P=Visited Point)\n"
              "IF T=1\nENDIF\n\n");
    EXPECT_EQ(dialogs(), (Dialogs{{"WARNING", "Custom Action specification is blank. Skipping."}}));
}

TEST_F(ExperimentActions, AutofocusActionMovesTheFocusAroundTheStack) {
    // From the end of a Z loop: to the middle, autofocus, the point is
    // replaced and the focus goes to the start of the next stack.
    design.iNumVisitPoints = 2;
    add(0, Autofocus, "1");
    // This global records where the text written so far leaves the focus. The writer picks its
    // moves from it and updates it, so it must be set before the call.
    giZPositionState = EndOfSectioning;
    EXPECT_EQ(write(AfterImaging, 1, 1),
              "\n# Conditional Processing Actions (T=Time Point, P=Visited Point)\nIF T=1\n"
              "  LOGNOTE_CUR_PT Action Note: Performing Autofocus\n"
              "\n  # Move to middle point from end of sectioning.\n  FOCUS 6.500\n"
              "\n  AUTOFOCUS_EXP 3,0.400000\n"
              "  REPLACEPOINT\n"
              "\n  # Move to start of sectioning from initial point.\n  FOCUS 6.300\n"
              "ENDIF\n\n");
    // The moves of 6.500 to the middle and 6.300 to the start add up to 12.800 from the end of the
    // stack. The state has to follow them, or the next moves would be worked out from the wrong
    // place.
    EXPECT_EQ(giZPositionState, StartOfSectioning);
}

TEST_F(ExperimentActions, LaserEventMovesToItsFocusPointAndBack) {
    fake.has_lasers = 1;
    iBuildActionMenu();
    ExperimentAction& a = add(0, LaserEvent, "2");
    auto* event = static_cast<LaserEventAction*>(a.options);
    EXPECT_EQ(event->action_flag, 1);
    EXPECT_EQ(event->number_of_events, 1);
    EXPECT_STREQ(event->short_name, "488");
    event->duration = 0.5f;
    // In the text below the last two values of the command are 6.300 and -6.300. They cancel out,
    // so the focus ends where it began.
    event->focus_point = DESIGN_Z_BOTTOM;
    EXPECT_EQ(
        write(AfterImaging),
        "\n# Conditional Processing Actions (T=Time Point, P=Visited Point)\nIF T=2\n"
        "  # Request a Laser event (bottom of sample)\n"
        "  LOGNOTE_CUR_PT Note: Performing Laser Event (Duration 0.500 sec, Number of Events 1)\n"
        "  KBW_EVENT 1,0.500000,0,1,1,25.000,6.300,-6.300\n"
        "ENDIF\n\n");

    fake.type3 = 1;
    // Without a Z stack the focus values are written as 0.000 and the heading says there is no
    // move, although focus_point still asks for the bottom. The laser name in the note comes with
    // type3.
    design.iZSectioning = 0;
    std::string text = write(AfterImaging);
    EXPECT_NE(
        text.find("  # Request a Laser event (no Z move)\n"
                  "  LOGNOTE_CUR_PT Note: Performing Laser Event (Laser 488 nm, Duration 0.500 "
                  "sec, Number of Events 1)\n"
                  "  KBW_EVENT 1,0.500000,0,1,1,0.000,0.000,0.000\n"),
        std::string::npos)
        << text;
}

TEST_F(ExperimentActions, WhenCorrections) {
    ExperimentAction& a = add(0, ChangeTimeLapse, "2", BeforeImaging);
    vActionWhenChanged(0);
    EXPECT_EQ(a.when, AfterImaging);
    EXPECT_EQ(dialogs(),
              (Dialogs{{"INFO",
                        "The Change Time-lapse Action must occur AFTER imaging.\nThe setting "
                        "has been changed."}}));
    // Choosing the ratio type moves the row after imaging and warns about
    // a Z stack of one channel.
    ExperimentAction& b = add(1, Pause, "2", BeforeImaging);
    // Sets the choice first and then calls the handler, which reads the new type from the row.
    b.type_choice = iActionChoiceForType(RatioImage);
    vActionTypeChanged(1);
    EXPECT_EQ(b.when, AfterImaging);
    EXPECT_STREQ(b.time_condition, "all");
    const Dialogs shown = dialogs();
    // The list still includes the message for row 0. The two others are the ratio warnings, so
    // moving row 1 after imaging was done without a message of its own.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].second, "Ratio Imaging is only\nvalid if 2 channels are selected");
    EXPECT_EQ(shown[2].second, "Ratio Imaging is only\navailable for 2-D experiments");
}

TEST_F(ExperimentActions, AutofocusSettingsChangeMarksAStandardDesignThatUsesAutofocus) {
    struct Case {
        int type;
        int design_autofocus;
        int autofocus_action;
        int modified;
    };
    // The design is marked only if it is a Standard one and uses autofocus in the design itself or
    // in an action. Either use is enough, and a Custom design stays unmarked even with both.
    const Case cases[] = {
        {kExperimentStandard, 0, 0, 0},
        {kExperimentStandard, 1, 0, 1},
        {kExperimentStandard, 0, 1, 1},
        {kExperimentCustom, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << c.design_autofocus << c.autofocus_action);
        vClearExperimentActions();
        // Clears the mark left by the case before. Without this the 1 from the third case would
        // carry over into the fourth, which expects 0.
        vSetDesignModified(0);
        vSetExperimentType(c.type);
        design.iAutofocus = c.design_autofocus;
        if (c.autofocus_action) add(0, Autofocus, "2");
        vAutofocusSettingsChanged();
        EXPECT_EQ(iIsDesignModified(), c.modified);
    }
    // The modified mark and the experiment type are shared state, so they are put back for the
    // tests that run later.
    vSetDesignModified(0);
    vSetExperimentType(kExperimentNone);
}

}  // namespace
