#pragma once
// A private Standard design and a fixed system table for the fragment and
// action tests, with the text a writer call produces and the dialogs it
// showed.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "experiment/design_fragments.h"
#include "experiment/experiment_actions.h"
#include "experiment/standard_design.h"
#include "formkit/dialog_hook.h"

namespace design_test {

// System answers the tests set.
struct FakeSystem {
    int software_autofocus = 0;
    int has_lasers = 0;
    int steadyline = 0;
    int type3 = 0;
    int active_laser = 0;
};
inline FakeSystem fake;

inline void install_fake_system() {
    DesignSystem s{};
    s.autofocus_is_software = [] { return fake.software_autofocus; };
    s.autofocus_settings = [](int* filter, float* step, float* range, int* method, float* offset) {
        *filter = 1;
        *step = 0.5f;
        *range = 20.0f;
        *method = 1;
        *offset = 0.25f;
    };
    s.num_ex_filters = [] { return 4; };
    s.active_ex_filter = [] { return 3; };
    // Mode m exposes for (m + 1) / 10 seconds.
    s.mode_exposure = [](int mode) { return static_cast<float>(mode + 1) / 10.0f; };
    s.num_ex_shutters = [] { return 2; };
    s.num_em_shutters = [] { return 1; };
    s.has_lasers = [] { return fake.has_lasers; };
    s.laser_module_type3 = [] { return fake.type3; };
    s.active_laser = [] { return fake.active_laser; };
    s.laser_wavelength = [](int laser) { return 488.0f + 100.0f * laser; };
    s.steadyline_present = [] { return fake.steadyline; };
    s.intensity_offset = [] { return 100; };
    s.cell_tracking_method = [] { return 1; };
    s.cell_tracking_channel = [] { return 2; };
    s.cell_tracking_min_move = [] { return 0.5f; };
    vSetDesignSystem(&s);
}

// Z sectioning of 64 x 0.2 um from the middle, backlash removal of 25 um.
class DesignTest : public ::testing::Test {
  public:
    void SetUp() override {
        fake = FakeSystem{};
        install_fake_system();
        vSetStandardDesignDefaults(&design);
        design.iZSectioning = 1;
        design.iNumSections = 64;
        design.fSectionSpacing = 0.2f;
        design.fSampleThickness = 12.8f;
        design.iZStartPosition = DESIGN_Z_MIDDLE;
        design.fZScanStartOffset = 0.0f;
        design.fZScanAdjustment = 0.0f;
        design.fZScanDirection = -1.0f;
        design.iApplyBacklash = 1;
        design.fBacklash = 25.0f;
        vSetFragmentDesign(&design);
        vClearExperimentActions();
        iBuildActionMenu();
        giZPositionState = InitialPoint;
        giBacklashRemovalApplies = 1;
        remove(dir.file("dialogs.txt").c_str());
        ASSERT_EQ(WMSetDialogHook(dir.file("dialogs.txt").c_str()), 1);
    }
    void TearDown() override {
        WMSetDialogHook(nullptr);
        vClearExperimentActions();
        vSetFragmentDesign(nullptr);
        vSetDesignSystem(nullptr);
        iBuildActionMenu();
    }

    // What `write` appends to a file, written at indent `level` (updated).
    std::string capture(const std::function<void(FILE*, int*)>& write, int* level = nullptr) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* file = open_memstream(&buffer, &size);
        int local = 0;
        write(file, level ? level : &local);
        fclose(file);
        std::string text(buffer, size);
        free(buffer);
        return text;
    }

    // The dialogs shown so far, as (kind, text).
    std::vector<std::pair<std::string, std::string>> dialogs() const {
        return formkit::read_dialog_records(dir.file("dialogs.txt"));
    }

    ct_test::WorkDir dir{"dsg"};
    StandardDesign design{};
};

}  // namespace design_test
