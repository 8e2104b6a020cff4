// The text fragments of the Standard macro: focus moves with and without
// backlash removal, the reference position table, the Z loop, filter
// selection, first point and autofocus arguments.

#include <string.h>

#include "design_fragments_fixture.hpp"

namespace {

using design_test::DesignTest;
using design_test::fake;

using DesignFragments = DesignTest;

TEST_F(DesignFragments, MoveToSectioningStartRemovesBacklashFromTheMiddle) {
    // The level is the indent depth, two spaces a step. The writer must leave it as it found it,
    // since a focus move opens no block.
    int level = 1;
    std::string text = capture(vWriteMoveToSectioningStart, &level);
    EXPECT_EQ(text,
              "\n"
              "  # Starting Scan From Current Focus (Middle of sample)\n"
              "  # Move to start of sectioning from initial point. Remove backlash.\n"
              "  FOCUS 31.300\n"
              "  FOCUS -24.800\n"
              "  FOCUS -0.100\n"
              "  FOCUS -0.100\n");
    EXPECT_EQ(level, 1);
    // The writers share giZPositionState as their record of where the macro has left the focus,
    // and the next one computes its move from it. A wrong state here would shift the later moves.
    EXPECT_EQ(giZPositionState, StartOfSectioning);
}

TEST_F(DesignFragments, MoveToSectioningStartWithoutBacklashIsOneMove) {
    // SetUp turns this global on for each test. With it off the same 6.3 um is written as one
    // move, although design.iApplyBacklash is still 1.
    giBacklashRemovalApplies = 0;
    EXPECT_EQ(capture(vWriteMoveToSectioningStart),
              "\n# Starting Scan From Current Focus (Middle of sample)\n"
              "# Move to start of sectioning from initial point.\n"
              "FOCUS 6.300\n");
    EXPECT_EQ(giZPositionState, StartOfSectioning);
}

// The offset joins the first move, 6.3 + 1.0 + 25.0 = 32.3, while the adjustment gets a line of
// its own. It comes before the two -0.100 steps, so a positive adjustment does not undo the final
// approach in the negative direction. The net move is 6.3 + 1.0 + 0.5 = 7.8.
TEST_F(DesignFragments, MoveToSectioningStartAddsOffsetAndAdjustment) {
    design.fZScanStartOffset = 1.0f;
    design.fZScanAdjustment = 0.5f;
    EXPECT_EQ(capture(vWriteMoveToSectioningStart),
              "\n# Starting Scan From Current Focus (Middle of sample)\n"
              "# Move to start of sectioning from initial point. Remove backlash.\n"
              "FOCUS 32.300\n"
              "FOCUS -24.800\n"
              "\n# Z Scan Adjustment.\n"
              "FOCUS 0.500\n"
              "FOCUS -0.100\n"
              "FOCUS -0.100\n");
}

// The move depends on both the recorded state and the start choice. From the initial point it is 0
// for a bottom start, 63 * 0.2 = 12.6 for a top start and half of that for the middle. From the
// end of a scan it is 64 * 0.2 = 12.8, because the loop has also stepped after its last section.
TEST_F(DesignFragments, MoveToSectioningStartByStateAndStartChoice) {
    struct Case {
        int state;
        int start;
        const char* expected;
    };
    // A zero move from the initial point is still written as FOCUS 0.000, unlike the return move,
    // which leaves out a move of 0. The "Starting Scan" heading appears only in the rows that
    // begin at InitialPoint.
    const Case cases[] = {
        {InitialPoint, DESIGN_Z_BOTTOM,
         "\n# Starting Scan From Farthest Z (Bottom of sample)\n"
         "# Move to start of sectioning from initial point.\nFOCUS 0.000\n"},
        {InitialPoint, DESIGN_Z_TOP,
         "\n# Starting Scan From Closest Z (Top of sample)\n"
         "# Move to start of sectioning from initial point.\nFOCUS 12.600\n"},
        {EndOfSectioning, DESIGN_Z_MIDDLE,
         "# Move to start of sectioning from end of scan.\nFOCUS 12.800\n"},
        {MiddleOfSectioning, DESIGN_Z_MIDDLE,
         "\n# Move to start of sectioning from initial point.\nFOCUS 6.300\n"},
        // Already there: only the lead-in blank line.
        {StartOfSectioning, DESIGN_Z_MIDDLE, "\n"},
    };
    giBacklashRemovalApplies = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " start " << c.start);
        // The state has to be set for each row, since the call before it has moved it to
        // StartOfSectioning.
        giZPositionState = c.state;
        design.iZStartPosition = c.start;
        EXPECT_EQ(capture(vWriteMoveToSectioningStart), c.expected);
        EXPECT_EQ(giZPositionState, StartOfSectioning);
    }
}

// There are two ways to have a single plane: sectioning off, whatever the section count says, or
// sectioning on with one section. In both, the three move writers must leave the state alone as
// well as the file.
TEST_F(DesignFragments, SinglePlaneWritesNoFocusMoves) {
    for (int sectioning : {0, 1}) {
        SCOPED_TRACE(sectioning);
        design.iZSectioning = sectioning;
        design.iNumSections = sectioning ? 1 : 64;
        for (int state : {InitialPoint, EndOfSectioning, StartOfSectioning, MiddleOfSectioning}) {
            giZPositionState = state;
            EXPECT_EQ(capture(vWriteMoveToSectioningStart), "");
            EXPECT_EQ(capture(vWriteReturnToInitialPoint), "");
            EXPECT_EQ(capture(vWriteMoveToMiddle), "");
            EXPECT_EQ(giZPositionState, state);
        }
    }
}

// Without sectioning the three distances after the channel count are zero, even though the state
// says the focus is at the end of a scan and the last argument is 1.
TEST_F(DesignFragments, ReferenceImageWithoutSectioningHasNoZMove) {
    design.iZSectioning = 0;
    design.iReferenceImage = 1;
    DesignChannel& ref = design.sRefChannel[0];
    ref.iEnabled = 1;
    ref.fExposure = 0.05f;
    strcpy(ref.cExName, "DIC");
    strcpy(ref.cEmName, "Open");
    strcpy(ref.cNdName, "ND0");
    // Excitation shutter n sets bit n of the mask, so shutter 1 gives the first 2 after ND0. The
    // second 2 is the frequency.
    ref.iExShutter[1] = 1;  // bit 1
    ref.iFrequency = 2;
    giZPositionState = EndOfSectioning;
    EXPECT_EQ(capture([](FILE* f, int* l) { vWriteReferenceImage(f, l, 1); }),
              "# Acquire a reference image (no Z move)\n"
              "REF_IMG2 1,0.000,0.000,0.000,0.050000,DIC,Open,ND0,2,2\n");
    EXPECT_EQ(giZPositionState, EndOfSectioning);
}

// The line starts with the number of enabled channels, here 2, and then holds the backlash, the
// move and the return move. Channels 1 and 3 are listed one after the other, with no placeholder
// for the disabled channel 2.
TEST_F(DesignFragments, ReferenceImageMovesAndReturns) {
    design.iRefZPosition = DESIGN_Z_BOTTOM;
    for (int i : {1, 3}) {
        DesignChannel& ref = design.sRefChannel[i];
        ref.iEnabled = 1;
        ref.fExposure = 0.1f * i;
        snprintf(ref.cExName, sizeof ref.cExName, "EX%d", i);
        snprintf(ref.cEmName, sizeof ref.cEmName, "EM%d", i);
        snprintf(ref.cNdName, sizeof ref.cNdName, "ND%d", i);
        // Emission shutters start at bit 4 even though the fake system reports two excitation
        // shutters, so emission shutter 0 gives a mask of 16.
        ref.iEmShutter[0] = 1;  // bit 4
        ref.iFrequency = 1;
    }
    giZPositionState = EndOfSectioning;
    int level = 2;
    EXPECT_EQ(capture([](FILE* f, int* l) { vWriteReferenceImage(f, l, 1); }, &level),
              "    # Acquire a reference image (bottom of sample)\n"
              "    REF_IMG2 2,25.000,12.800,-12.800,0.100000,EX1,EM1,ND1,16,1,"
              "0.300000,EX3,EM3,ND3,16,1\n");
    // The last argument decides the return: 1 writes the move negated, -12.800, and 0 writes
    // 0.000. The state is not set again, so the same 12.800 also shows that the first call left it
    // at EndOfSectioning.
    EXPECT_EQ(capture([](FILE* f, int* l) { vWriteReferenceImage(f, l, 0); }),
              "# Acquire a reference image (bottom of sample)\n"
              "REF_IMG2 2,25.000,12.800,0.000,0.100000,EX1,EM1,ND1,16,1,"
              "0.300000,EX3,EM3,ND3,16,1\n");
}

// The reference image being switched on is not enough; with no channel enabled, not even the
// heading comment is written.
TEST_F(DesignFragments, ReferenceImageNeedsAnEnabledChannel) {
    design.iReferenceImage = 1;
    EXPECT_EQ(capture([](FILE* f, int* l) { vWriteReferenceImage(f, l, 1); }), "");
}

TEST_F(DesignFragments, ReferencePositionTable) {
    // 64 sections of 0.2 um: T 12.8, (n+1)/2 dz 6.5, (n-1)/2 dz 6.3, (n-1) dz 12.6.
    struct Case {
        int state;
        int start;
        int position;
        float move;
        const char* label;
    };
    // Positive moves lead towards the bottom of the sample. The end of a scan lies one spacing
    // past the top section, so from there the top is 0.2 away, the middle 6.3 + 0.2 = 6.5 and the
    // bottom 12.6 + 0.2 = 12.8. From the initial point that extra spacing is absent, which gives
    // 6.3 and 12.6.
    const Case cases[] = {
        {EndOfSectioning, DESIGN_Z_TOP, DESIGN_Z_MIDDLE, 6.5f, "mid-stack"},
        {EndOfSectioning, DESIGN_Z_MIDDLE, DESIGN_Z_BOTTOM, 12.8f, "bottom of sample"},
        {EndOfSectioning, DESIGN_Z_MIDDLE, DESIGN_Z_TOP, 0.2f, "top of sample"},
        {StartOfSectioning, DESIGN_Z_MIDDLE, DESIGN_Z_MIDDLE, -6.5f, "mid-stack"},
        {StartOfSectioning, DESIGN_Z_MIDDLE, DESIGN_Z_BOTTOM, -12.8f, "bottom of sample"},
        {StartOfSectioning, DESIGN_Z_BOTTOM, DESIGN_Z_TOP, 0.0f, "top of sample"},
        {InitialPoint, DESIGN_Z_MIDDLE, DESIGN_Z_MIDDLE, 0.0f, "mid-stack"},
        {InitialPoint, DESIGN_Z_MIDDLE, DESIGN_Z_BOTTOM, 6.3f, "bottom of sample"},
        {InitialPoint, DESIGN_Z_MIDDLE, DESIGN_Z_TOP, -6.3f, "top of sample"},
        {InitialPoint, DESIGN_Z_BOTTOM, DESIGN_Z_MIDDLE, -6.3f, "mid-stack"},
        {InitialPoint, DESIGN_Z_BOTTOM, DESIGN_Z_TOP, -12.6f, "top of sample"},
        {InitialPoint, DESIGN_Z_TOP, DESIGN_Z_MIDDLE, 6.3f, "mid-stack"},
        {InitialPoint, DESIGN_Z_TOP, DESIGN_Z_BOTTOM, 12.6f, "bottom of sample"},
        {MiddleOfSectioning, DESIGN_Z_TOP, DESIGN_Z_BOTTOM, 0.0f, "mid-stack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "state " << c.state << " start " << c.start << " position " << c.position);
        giZPositionState = c.state;
        design.iZStartPosition = c.start;
        // No row expects -1, so an output that the function fails to set shows up as a mismatch.
        float move = -1.0f, backlash = -1.0f;
        const char* label = nullptr;
        vComputeReferenceMove(c.position, &move, &backlash, &label);
        // The moves are float products and sums, so they are compared with a tolerance far below
        // the 0.001 um that the macro text resolves.
        EXPECT_NEAR(move, c.move, 1e-4);
        EXPECT_FLOAT_EQ(backlash, 25.0f);
        EXPECT_STREQ(label, c.label);
    }
}

TEST_F(DesignFragments, ReturnToInitialPoint) {
    struct Case {
        int state;
        int start;
        const char* expected;
    };
    // The start choice says which section the initial point is. After a full scan the way back is
    // 6.5 for the middle, 12.8 for the bottom and 0.2 for the top. From the start of sectioning
    // the return is the opposite of the move that led there, for example -12.6 for a top start.
    const Case cases[] = {
        {EndOfSectioning, DESIGN_Z_MIDDLE,
         "\n# Move to initial point from end of sectioning.\nFOCUS 6.500\n"},
        {EndOfSectioning, DESIGN_Z_BOTTOM,
         "\n# Move to initial point from end of sectioning.\nFOCUS 12.800\n"},
        // The loop ends one spacing past the last section.
        {EndOfSectioning, DESIGN_Z_TOP,
         "\n# Move to initial point from end of sectioning.\nFOCUS 0.200\n"},
        {StartOfSectioning, DESIGN_Z_MIDDLE,
         "\n# Move to initial point from start of sectioning.\nFOCUS -6.300\n"},
        {StartOfSectioning, DESIGN_Z_TOP,
         "\n# Move to initial point from start of sectioning.\nFOCUS -12.600\n"},
        {StartOfSectioning, DESIGN_Z_BOTTOM, ""},  // a move of 0
        {MiddleOfSectioning, DESIGN_Z_BOTTOM,
         "\n# Move to initial point from middle of sectioning.\nFOCUS -6.500\n"},
        {MiddleOfSectioning, DESIGN_Z_TOP,
         "\n# Move to initial point from middle of sectioning.\nFOCUS 6.500\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " start " << c.start);
        giZPositionState = c.state;
        design.iZStartPosition = c.start;
        EXPECT_EQ(capture(vWriteReturnToInitialPoint), c.expected);
        // The state becomes InitialPoint even in the row that writes no text, because a move of 0
        // means the focus is already there.
        EXPECT_EQ(giZPositionState, InitialPoint);
    }
}

TEST_F(DesignFragments, TinyReturnMoveWritesNothingButResetsTheState) {
    // From the end of a top-started scan the return is one spacing.
    design.iZStartPosition = DESIGN_Z_TOP;
    design.iNumSections = 2;
    // Both spacings give a return move too small to be written. The cut-off lies between 0.0099,
    // which is dropped, and 0.011, which is written below.
    for (float spacing : {0.0099f, 0.005f}) {
        SCOPED_TRACE(spacing);
        design.fSectionSpacing = spacing;
        design.fSampleThickness = 2 * spacing;
        giZPositionState = EndOfSectioning;
        EXPECT_EQ(capture(vWriteReturnToInitialPoint), "");
        EXPECT_EQ(giZPositionState, InitialPoint);
    }
    // The sample thickness still holds 2 * 0.005 = 0.010 from the loop. The 0.011 written
    // therefore follows the section spacing, not the thickness.
    design.fSectionSpacing = 0.011f;
    giZPositionState = EndOfSectioning;
    EXPECT_EQ(capture(vWriteReturnToInitialPoint),
              "\n# Move to initial point from end of sectioning.\nFOCUS 0.011\n");
}

// Here the state stays as it was, unlike a zero move from the start of sectioning, which writes
// nothing but sets InitialPoint. Code that runs next must accept MiddleOfSectioning with a middle
// start as being at the point's focus.
TEST_F(DesignFragments, ReturnIsSkippedWhereTheFocusAlreadyIs) {
    giZPositionState = MiddleOfSectioning;  // with the middle start choice
    EXPECT_EQ(capture(vWriteReturnToInitialPoint), "");
    EXPECT_EQ(giZPositionState, MiddleOfSectioning);
}

// The way to the middle is 6.5 from the end of the loop but 6.3 from its start, since only the end
// includes the extra step past the last section.
TEST_F(DesignFragments, MoveToMiddle) {
    giZPositionState = EndOfSectioning;
    EXPECT_EQ(capture(vWriteMoveToMiddle),
              "\n# Move to middle point from end of sectioning.\nFOCUS 6.500\n");
    EXPECT_EQ(giZPositionState, MiddleOfSectioning);

    giZPositionState = StartOfSectioning;
    EXPECT_EQ(capture(vWriteMoveToMiddle),
              "\n# Move to middle point from start of sectioning.\nFOCUS -6.300\n");
    EXPECT_EQ(giZPositionState, MiddleOfSectioning);

    // From the point's own focus with the middle start the focus is there.
    giZPositionState = InitialPoint;
    EXPECT_EQ(capture(vWriteMoveToMiddle), "");
    EXPECT_EQ(giZPositionState, InitialPoint);
}

// Head and tail work as a pair through the level: the head raises it for the loop body and the
// tail lowers it again after indenting its own steps at the body's level. The step is inside the
// loop, so it also runs after section 64 and leaves the focus 64 * 0.2 = 12.8 um from the start;
// the recorded EndOfSectioning stands for that place.
TEST_F(DesignFragments, ZLoopHeadAndTailKeepTheIndent) {
    int level = 1;
    std::string head = capture(vWriteZLoopStart, &level);
    EXPECT_EQ(head, "\n  # Z sectioning loop.\n  FIRST_Z\n  DO 64\n");
    EXPECT_EQ(level, 2);
    std::string tail = capture(vWriteZLoopEnd, &level);
    EXPECT_EQ(tail, "\n    SECTIONZ -0.200\n    NEXT_Z\n  ENDDO\n");
    EXPECT_EQ(level, 1);
    EXPECT_EQ(giZPositionState, EndOfSectioning);

    // The step is the spacing times the scan direction, so its sign flips with the direction. The
    // level is set to 1 because the tail expects to be called inside the loop body; ENDDO then
    // lands at level 0.
    design.fZScanDirection = 1.0f;
    level = 1;
    EXPECT_EQ(capture(vWriteZLoopEnd, &level), "\n  SECTIONZ 0.200\n  NEXT_Z\nENDDO\n");
}

TEST_F(DesignFragments, ChannelFilterLines) {
    DesignChannel& c = design.sChannel[2];
    strcpy(c.cExName, "FITC");
    strcpy(c.cEmName, "GFP");
    strcpy(c.cNdName, "100%");
    // The shutter mask is the same in each row: bit 0 for excitation shutter 0 plus bit 4 for
    // emission shutter 0, 1 + 16 = 17.
    c.iExShutter[0] = 1;
    c.iEmShutter[0] = 1;
    struct Case {
        int window;
        int wave;
        int window_flag;
        const char* extra;
    };
    // Windows 21 and 70 produce the two extra lines, while 20 and 71 do not. The wave is stored
    // from 0 and written from 1, so wave 2 becomes USEWAVE 3. The last row has a usable window and
    // wave, but its flag of 0 suppresses the lines.
    const Case cases[] = {
        {-1, -1, 1, ""},
        {21, 0, 1, "USEWIN 21\nUSEWAVE 1\n"},
        {70, 2, 1, "USEWIN 70\nUSEWAVE 3\n"},
        {71, 3, 1, ""},
        {20, -1, 1, ""},
        {30, 1, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.window << "/" << k.wave << "/" << k.window_flag);
        c.iWindow = k.window;
        c.iWave = k.wave;
        EXPECT_EQ(
            capture([&](FILE* f, int* l) { vWriteChannelFilterLines(f, l, 2, k.window_flag); }),
            std::string("\n# Select Ex, Em, Nd Filters\nFILTERS FITC,GFP,100%\n") + k.extra +
                "ACTSHUT 17\n");
    }
}

TEST_F(DesignFragments, FirstPointAndAutofocusArguments) {
    // FIRSTPOINT brings the recorded state back to InitialPoint whatever it was, so the moves
    // written after it are computed from the point's own focus.
    giZPositionState = EndOfSectioning;
    EXPECT_EQ(capture(vWriteFirstPoint), "\nFIRSTPOINT\n");
    EXPECT_EQ(giZPositionState, InitialPoint);

    design.iAutofocus = 1;
    // The arguments are filter, exposure, step, range, method and offset from the fake settings.
    // The exposure is looked up by filter: filter 1 gives (1 + 1) / 10 = 0.2 s.
    EXPECT_EQ(capture(vWriteFirstPoint), "\nFIRSTPOINT AF,1,0.2000,0.5000,20.0000,1,0.2500\n");

    // Software autofocus: the first enabled channel with a filter mode (mode
    // 4 is a laser), else the active filter.
    fake.software_autofocus = 1;
    // No channel is enabled yet, so the active filter 3 is used, with an exposure of (3 + 1) / 10
    // = 0.4 s.
    EXPECT_EQ(capture([](FILE* f, int*) { vWriteAutofocusArguments(f); }), "3,0.4000\n");
    design.sChannel[0].iEnabled = 1;
    // The fake system has four excitation filters, modes 0 to 3, so mode 4 is passed over although
    // its channel is enabled and comes first. Channel 1 with mode 2 is taken instead, at 0.3 s.
    design.sChannel[0].iAcqMode = 4;
    design.sChannel[1].iEnabled = 1;
    design.sChannel[1].iAcqMode = 2;
    EXPECT_EQ(capture([](FILE* f, int*) { vWriteAutofocusArguments(f); }), "2,0.3000\n");

    // Either option alone drops the autofocus arguments while iAutofocus is still 1. Each flag is
    // cleared again after its turn, so the second is tested without the first.
    for (int* off : {&design.iSteadyline, &design.iPlateScan}) {
        *off = 1;
        EXPECT_EQ(capture(vWriteFirstPoint), "\nFIRSTPOINT\n");
        *off = 0;
    }
}

// The last argument selects the command, Maintain for 0 and HoldAndMaintain for 1. The threshold
// and the iteration count are written the same way for both.
TEST_F(DesignFragments, SteadylineMaintenance) {
    design.fSteadylineThreshold = 0.15f;
    design.iSteadylineIterations = 3;
    int level = 1;
    EXPECT_EQ(capture([](FILE* f, int* l) { vWriteSteadylineMaintain(f, l, 0); }, &level),
              "\n  # Do Steadyline maintenance for the next point\n  SLFOCUS Maintain,0.150,3\n");
    EXPECT_EQ(capture([](FILE* f, int* l) { vWriteSteadylineMaintain(f, l, 1); }),
              "\n# Do Steadyline maintenance just before the next time point\n"
              "SLFOCUS HoldAndMaintain,0.150,3\n");
}

TEST_F(DesignFragments, Repositioning) {
    giBacklashRemovalApplies = 0;
    // Before an autofocus the focus goes to the middle of the stack.
    design.iAutofocus = 1;
    // With a middle start the middle of the stack is also the point's own focus, so the 6.500 move
    // ends at InitialPoint.
    giZPositionState = EndOfSectioning;
    EXPECT_EQ(capture([](FILE* f, int* l) { vWriteZRepositioning(f, l, 1); }),
              "\n# Move to middle of stack to aid AutoFocus\nFOCUS 6.500\n");
    EXPECT_EQ(giZPositionState, InitialPoint);

    // Otherwise back to the start of sectioning.
    design.iAutofocus = 0;
    // The call above left InitialPoint, so the end of the scan has to be recorded again; otherwise
    // the move would be 6.3 instead of 12.8.
    giZPositionState = EndOfSectioning;
    EXPECT_EQ(capture([](FILE* f, int* l) { vWriteZRepositioning(f, l, 1); }),
              "\n# Move to start of sectioning from end of scan.\nFOCUS 12.800\n");

    // Focus hold with a bottom start returns to the point's focus.
    design.iSteadyline = 1;
    design.iZStartPosition = DESIGN_Z_BOTTOM;
    // The last argument makes no difference in this case. The first blank line comes before the
    // text that vWriteReturnToInitialPoint gives for the same state and start, which opens with a
    // blank line of its own.
    for (int flag : {0, 1}) {
        // The first pass leaves InitialPoint, so the state is set inside the loop to give both
        // flags the same starting place.
        giZPositionState = EndOfSectioning;
        EXPECT_EQ(capture([&](FILE* f, int* l) { vWriteZRepositioning(f, l, flag); }),
                  "\n\n# Move to initial point from end of sectioning.\nFOCUS 12.800\n");
        EXPECT_EQ(giZPositionState, InitialPoint);
    }
}

}  // namespace
