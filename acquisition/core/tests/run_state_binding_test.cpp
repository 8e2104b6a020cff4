// The run state's disk-space check sizes images from the program record.

#include <gtest/gtest.h>

#include <string>

#include "core/ccd_record.h"
#include "ct_test/work_dir.hpp"
#include "core/macro_run_state.h"

TEST(RunStateBinding, DiskSpaceCheckUsesTheRecordsImageSize) {
    ct_test::WorkDir work("runstate");
    const std::string sys = work.file("Scanora3D.SYS");
    ct_test::write_file(sys, "MS_Number_Lenses: 1\n");
    ASSERT_NE(psLoadSystemDescription(sys.c_str()), nullptr);
    ASSERT_EQ(iPublishProgramRecord(ccdstruct), 0);
    *nx = 100;
    *ny = 50;
    vResetMacroRunState();  // no points or pictures left by earlier runs

    static std::string folder;
    folder = work.path();
    vSetMacroDataFolderSource([] { return folder.c_str(); });
    EXPECT_EQ(iCheckExperimentDiskSpace(4), 1);
    EXPECT_EQ(dGetMacroDiskSpaceNeeded(), 4.0 * (100 * 50 * 2 + 160) + 2048);
    vSetMacroDataFolderSource(nullptr);
    vFreeSystemDescription();
}
