// The imaging mode's label, program family, flags and setting keys.
#include <gtest/gtest.h>

#include "si_mode.hpp"

namespace {

using vortasi::Program;

// The known modes run from 2 to 6; 0 and 7 stand for the values on either side. In a fresh state
// both fall back to the three-beam 3D program and its keys, and only the label tells of the
// unknown mode.
TEST(SIMode, EachModeHasItsLabelProgramAndKeys) {
    struct Case {
        int mode;
        const char* label;
        Program program;
        const char* base_otf;
        const char* k0_button;
        const char* k0_key;
    } cases[] = {
        {2, "Processing Mode: 2D, 2 Beam Reconstruction", Program::kPairlume,
         "VORTA_BASE_2BEAM_OTF", "Set Up k0 for 3D/2D SI...", "VORTA_2D3DSI_GFP_525_DIR2_k0"},
        {3, "Processing Mode: 3D, 2 Beam Reconstruction", Program::kPairlume,
         "VORTA_BASE_2BEAM_OTF", "Set Up k0 for 3D/2D SI...", "VORTA_2D3DSI_GFP_525_DIR2_k0"},
        {4, "Processing Mode: TIRF, 2 Beam Reconstruction", Program::kPairlume,
         "VORTA_BASE_2BEAM_TIRF_OTF", "Set Up k0 for TIRF SI...", "VORTA_TIRFSI_GFP_525_DIR2_k0"},
        {5, "Processing Mode: 2D, 3 Beam Reconstruction", Program::kTrilume, "VORTA_BASE_OTF",
         "Set Up k0 for 3D/2D SI...", "VORTA_2D3DSI_GFP_525_DIR2_k0"},
        {6, "Processing Mode: 3D, 3 Beam Reconstruction", Program::kMoirex3D, "VORTA_BASE_OTF",
         "Set Up k0 for 3D/2D SI...", "VORTA_2D3DSI_GFP_525_DIR2_k0"},
        {0, "Warning: UNKNOWN ACQUISITION TYPE", Program::kMoirex3D, "VORTA_BASE_OTF",
         "Set Up k0 for 3D/2D SI...", "VORTA_2D3DSI_GFP_525_DIR2_k0"},
        {7, "Warning: UNKNOWN ACQUISITION TYPE", Program::kMoirex3D, "VORTA_BASE_OTF",
         "Set Up k0 for 3D/2D SI...", "VORTA_2D3DSI_GFP_525_DIR2_k0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Must be new for each case, since a state remembers earlier modes and would carry one
        // row's result into the next.
        vortasi::ModeState state;
        vortasi::SetMode(state, c.mode);
        // The labels and the k0 key go by the mode number alone, while the program and the OTF key
        // go by the state that SetMode has filled.
        EXPECT_STREQ(vortasi::ModeLabel(c.mode), c.label);
        EXPECT_EQ(vortasi::ProgramFor(state), c.program);
        EXPECT_STREQ(vortasi::BaseOtfKey(state), c.base_otf);
        EXPECT_STREQ(vortasi::K0ButtonLabel(c.mode), c.k0_button);
        // The direction is put into the key as given, so 2 becomes DIR2 without any shift.
        EXPECT_EQ(vortasi::K0Key(c.mode, "GFP", "525", 2), c.k0_key);
    }
    // Bias and Wiener keys take no mode, so these settings are shared by all modes of a channel.
    EXPECT_EQ(vortasi::BiasKey("GFP", "525"), "VORTA_GFP_525_BKG");
    EXPECT_EQ(vortasi::WienerKey("GFP", "525"), "VORTA_GFP_525_WFilter");
}

TEST(SIMode, AnUnknownModeAfterA2DThreeBeamInputStaysTwoDThreeBeam) {
    vortasi::ModeState state;
    vortasi::SetMode(state, 5);
    // The unknown mode does not clear what mode 5 left in the state, so the program stays Trilume;
    // in a fresh state mode 0 would give Moirex3D.
    vortasi::SetMode(state, 0);
    EXPECT_EQ(vortasi::ProgramFor(state), Program::kTrilume);
    vortasi::SetMode(state, 3);
    EXPECT_EQ(vortasi::ProgramFor(state), Program::kPairlume) << "two-beam comes first";
    // Mode 6 clears what modes 5 and 3 left behind, so the unknown mode 1 after it ends at
    // Moirex3D again.
    vortasi::SetMode(state, 6);
    vortasi::SetMode(state, 1);
    EXPECT_EQ(vortasi::ProgramFor(state), Program::kMoirex3D);
}

}  // namespace
