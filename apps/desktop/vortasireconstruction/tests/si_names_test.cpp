// The SI reconstruction dialog's derived names.
#include <gtest/gtest.h>

#include "si_names.hpp"

namespace {

TEST(SINames, FilesWindowsAndOutputsDeriveTheirNames) {
    // An input file's names stay in its folder and take _SIR before their own endings, in place of
    // .lv.
    auto file = vortasi::NamesForInputFile("/data/cell_01.lv");
    EXPECT_EQ(file.output, "/data/cell_01_SIR.lv");
    EXPECT_EQ(file.log, "/data/cell_01_SIR_log.txt");
    EXPECT_EQ(file.command, "/data/cell_01_SIR_cmd.sh");

    // The first argument, 3, appears in the log and command names; the second, 1, becomes the
    // output text.
    auto window = vortasi::NamesForUnsavedWindow(3, 1);
    EXPECT_EQ(window.output, "1");
    EXPECT_EQ(window.log, "win3_SIR_log.txt");
    EXPECT_EQ(window.command, "win3_SIR_cmd.sh");

    // A chosen output is kept as it stands, so no _SIR is added.
    auto output = vortasi::NamesForOutput("/out/recon.lv");
    EXPECT_EQ(output.output, "/out/recon.lv");
    EXPECT_EQ(output.log, "/out/recon_log.txt");
    EXPECT_EQ(output.command, "/out/recon_cmd.sh");

    EXPECT_EQ(vortasi::StatusFileFor("/data/cell_01.lv"), "/data/cell_01_status.txt");
    EXPECT_EQ(vortasi::ParameterFolder("/data/cell_01_SIR_log.txt"), "/data/ParameterFiles");
    // A bare name yields "." as its folder.
    EXPECT_EQ(vortasi::ParameterFolder("win3_SIR_log.txt"), "./ParameterFiles");
}

}  // namespace
