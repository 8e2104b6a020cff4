// The options record of deconvolution during an experiment takes its method
// from the settings store.

#include <gtest/gtest.h>

#include "imwin/session.h"
#include "postprocess/postprocess.h"
#include "process_state.hpp"

TEST(DeconTimeParams, MethodNamedInAnyCaseByTheSettingIsTaken) {
    pp_test::FreshState fresh;
    IWSetConfig("LV_DECON_DEFAULT_METHOD", "RaTiO");
    DeconTimeParams* params = psGetTimeDeconParams();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params, gsTimeDeconParams);
    EXPECT_EQ(params->method, DECON_RATIO);
    EXPECT_EQ(params->menu_position, 0);
    // Made once: a later change of the setting does not replace it.
    IWSetConfig("LV_DECON_DEFAULT_METHOD", "additive");
    EXPECT_EQ(psGetTimeDeconParams()->method, DECON_RATIO);
}
