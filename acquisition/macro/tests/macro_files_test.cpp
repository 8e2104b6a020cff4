// File names an experiment creates, its planned file size, the free space of
// the data folder and the small accessors of the run state.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "core/macro_run_state.h"

namespace {

// Checks the functions around an experiment's run state by setting fields of the one shared
// MacroRunState directly and reading the results through the public calls. No macro is run. Since
// that state outlives a test, it is reset before and after each one, and the expected numbers
// build on the values a reset leaves.
class MacroFilesTest : public ::testing::Test {
  protected:
    void SetUp() override { vResetMacroRunState(); }
    void TearDown() override { vResetMacroRunState(); }
    MacroRunState& state() { return *psMacroRunState(); }

    // Fills the table with the point numbers 1 to count in visit order. A table already in the
    // state is not released here, so reset the state before a second call, as the file list test
    // does.
    void set_points(int count) {
        state().num_points = count;
        state().point_table = static_cast<int32_t*>(std::calloc(count, sizeof(int32_t)));
        for (int i = 0; i < count; ++i) state().point_table[i] = i + 1;
    }

    std::vector<std::string> file_list(const char* base) {
        char** names = nullptr;
        // The returned count leaves out the closing empty entry. Each name, that entry and the
        // array are separate allocations that the caller frees.
        const int count = K3DMacroGenerateFileList(base, &names);
        std::vector<std::string> out;
        EXPECT_NE(names, nullptr);
        if (!names) return out;
        for (int i = 0; i < count; ++i) {
            out.emplace_back(names[i]);
            std::free(names[i]);
        }
        EXPECT_STREQ(names[count], "");  // the closing empty entry
        std::free(names[count]);
        std::free(names);
        return out;
    }
};

TEST_F(MacroFilesTest, FileListNamesEachPointWithDigitsOfThePointCount) {
    EXPECT_EQ(file_list("run"), std::vector<std::string>{"run_K3D.lv"});
    state().has_ref_images = 1;
    EXPECT_EQ(file_list("run"), (std::vector<std::string>{"run_K3D.lv", "run_K3D_REF.lv"}));

    set_points(12);
    std::vector<std::string> names = file_list("/d/exp");
    // 12 points with an image and a reference file each make 24 names. The number has two digits
    // because 12 has two, so point 1 becomes "01"; with 9 points one digit is enough.
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(names.front(), "/d/exp_01_K3D.lv");
    EXPECT_EQ(names[1], "/d/exp_01_K3D_REF.lv");
    EXPECT_EQ(names.back(), "/d/exp_12_K3D_REF.lv");

    vResetMacroRunState();
    set_points(9);
    // The table now starts with 7 and ends with 9, so the first file is numbered 7 although it is
    // the first visited.
    state().point_table[0] = 7;  // visit order, numbers from the table
    names = file_list("e");
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names[0], "e_7_K3D.lv");
    EXPECT_EQ(names[8], "e_9_K3D.lv");
}

TEST_F(MacroFilesTest, FileListNamesStayWithin255Characters) {
    const std::string base(400, 'b');
    const std::vector<std::string> names = file_list(base.c_str());
    ASSERT_EQ(names.size(), 1u);
    // The 400 characters of the base alone are too long, so the name is cut to 255 in all, suffix
    // included.
    EXPECT_EQ(names[0].size(), 255u);
}

TEST_F(MacroFilesTest, PlannedFileSizeCountsImagesHeadersAndReferenceImages) {
    const double mb = 1048576.0;
    // 512 x 512 pixels of 2 bytes are 524288 bytes, or 0.5 MB.
    const double image = 512.0 * 512 * 2 / mb;
    state().requested_images = 10;
    vUpdateExperimentFileSize();
    // Without points the sum is in plain bytes: 10 x (524288 + 160) + 2048 = 5246528.
    EXPECT_NEAR(dGetMacroDiskSpaceNeeded(), 10.0 * (512 * 512 * 2 + 160) + 2048, 1e-6);

    // Two points share 10 images as 5 each; one reference image per time point.
    set_points(2);
    state().has_ref_images = 1;
    vUpdateExperimentFileSize();
    const double times = 1;  // the program record's default time count
    // Each point takes 5 images (2.5 MB), 5 headers of 160 bytes and twice 1 KB. The next line
    // adds the reference files: a header and an image per point and time, and 1 KB per point.
    double size = 2 * (5 * image + 1.0 / 1024 + 5 * 160.0 / mb + 1.0 / 1024);
    size += 2 * times * 160.0 / mb + image * 2 * times + 2 / 1024.0;
    EXPECT_NEAR(dGetMacroDiskSpaceNeeded(), size * mb, 1e-3);

    // Three reference images each time.
    state().ref_count = 3;
    vUpdateExperimentFileSize();
    size = 2 * (5 * image + 1.0 / 1024 + 5 * 160.0 / mb + 1.0 / 1024);
    // Only the image term grows with ref_count, from 1 MB to 3 MB; the header term stays as it
    // was.
    size += 2 * times * 160.0 / mb + 3 * times * image * 2 + 2 / 1024.0;
    EXPECT_NEAR(dGetMacroDiskSpaceNeeded(), size * mb, 1e-3);
}

TEST_F(MacroFilesTest, FreeSpaceMatchesWhatDfReportsForTheFolder) {
    ct_test::WorkDir work("dfree");
    const std::string command = "df -B1 --output=avail '" + work.path() + "'";
    FILE* df = popen(command.c_str(), "r");
    ASSERT_NE(df, nullptr);
    char header[64];
    double reported = -1;
    // df prints a column title first, which has to be read away before the number.
    ASSERT_NE(std::fgets(header, sizeof header, df), nullptr);
    ASSERT_EQ(std::fscanf(df, "%lf", &reported), 1);
    pclose(df);
    // Other tests write to the same file system meanwhile.
    EXPECT_NEAR(dFreeDiskBytes(work.path().c_str()), reported, 64.0 * 1048576);
}

TEST_F(MacroFilesTest, SectionStartAndCountersReadBackOnlyWhatIsSet) {
    float z = -5;
    int counter = -5;
    // While the start is unset, the call returns 0 and leaves the caller's variables alone, hence
    // the -5 markers.
    EXPECT_EQ(iGetSectionZStart(&z, &counter), 0);
    EXPECT_EQ(z, -5);
    EXPECT_EQ(counter, -5);
    state().section_z_start = 999998.5f;  // above 999998 still counts as unset
    EXPECT_EQ(iGetSectionZStart(&z, &counter), 0);
    state().section_z_start = 12.35f;
    state().z_counter = 4;
    state().t_counter = 3;
    EXPECT_EQ(iGetSectionZStart(&z, &counter), 1);
    EXPECT_FLOAT_EQ(z, 12.35f);
    EXPECT_EQ(counter, 4);
    vResetSectionZStart();
    EXPECT_EQ(iGetSectionZStart(nullptr, nullptr), 0);

    int zc = 0, middle = 9, tc = 0;
    vGetZTCounters(&zc, &middle, &tc);
    // Resetting the section start did not touch the Z counter, which is still 4.
    EXPECT_EQ(zc, 4);
    EXPECT_EQ(middle, 0);
    EXPECT_EQ(tc, 3);
    vGetZTCounters(nullptr, nullptr, nullptr);
}

TEST_F(MacroFilesTest, WaitIsReportedOnlyWhileRunning) {
    state().waiting = 1;
    state().wait_remaining = 12;
    int remaining = -1;
    // Unlike the section start, the output is overwritten here: the stored 12 is reported as 0
    // because the macro is not running.
    EXPECT_EQ(iGetTimeLapseWait(&remaining), 0);
    EXPECT_EQ(remaining, 0);
    state().running = 1;
    EXPECT_EQ(iGetTimeLapseWait(&remaining), 1);
    EXPECT_EQ(remaining, 12);
}

TEST_F(MacroFilesTest, CentreRequestEndingAfterItsWaitRestartsTheTimeLapse) {
    state().running = 1;
    state().waiting = 1;
    vCenterRequestTimeLapse(1);
    EXPECT_EQ(state().center_pending, 1);
    EXPECT_EQ(state().center_began_in_wait, 1);
    state().waiting = 0;  // the wait ended during the request
    // Taken before the request ends, so a zero time at or after it can only have been set by that
    // call.
    const double before = dMacroTimeOfDay();
    vCenterRequestTimeLapse(0);
    EXPECT_EQ(state().center_pending, 0);
    EXPECT_GE(state().time_lapse_zero, before);

    // Begun outside a wait: the time-lapse zero stays.
    state().time_lapse_zero = 5;
    vCenterRequestTimeLapse(1);
    EXPECT_EQ(state().center_began_in_wait, 0);
    vCenterRequestTimeLapse(0);
    EXPECT_EQ(state().time_lapse_zero, 5);
}

TEST_F(MacroFilesTest, MatrixGeometryIsGivenOnlyForAPlateScan) {
    int rows = -1;
    // The result is reversed from the other getters: 1 means no plate scan, with the outputs
    // untouched, and 0 means that they were filled. Null outputs are accepted.
    EXPECT_EQ(iGetMacroMatrixScanGeometry(&rows, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(rows, -1);
    state().has_matrix_scan = 1;
    state().matrix_rows = 8;
    state().matrix_columns = 12;
    state().matrix_hspacing = 9000.0f;
    state().matrix_vspacing = 4500.0f;
    state().matrix_pattern = 2;
    int columns = 0, pattern = 0;
    float h = 0, v = 0;
    EXPECT_EQ(iGetMacroMatrixScanGeometry(&rows, &columns, &h, &v, &pattern), 0);
    EXPECT_EQ(rows, 8);
    EXPECT_EQ(columns, 12);
    EXPECT_EQ(h, 9000.0f);
    EXPECT_EQ(v, 4500.0f);
    EXPECT_EQ(pattern, 2);
    EXPECT_EQ(iMacroHasMatrixScan(), 1);
}

}  // namespace
