// The reconstruction front end's command line, names, table-pixel region,
// size check and vector.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "loccommon/region.hpp"
#include "loccommon/roi_reconstruction.hpp"

using namespace loccommon;

namespace {

std::string joined(const EngineRun& run) {
    std::string out;
    for (const std::string& w : run.words()) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

TEST(RoiReconstruction, CommandLine) {
    const char* argv[] = {"DorvinReconstructionUI",
                          "-Input",
                          "5",
                          "stray",
                          "-LOCALIZATION",
                          "t.txt",
                          "-bogus",
                          "-verbose",
                          "-output"};
    const RoiCommandLine c = parseRoiCommandLine(9, argv);
    EXPECT_TRUE(c.verbose);
    EXPECT_EQ(c.input, "5");
    EXPECT_EQ(c.table, "t.txt");
    EXPECT_EQ(c.output, "");  // no word after the last option
}

TEST(RoiReconstruction, OutputNames) {
    // A rendered input takes only "ROI", so both name the same region image.
    EXPECT_EQ(roiOutputName("/d/cells.lv"), "/d/cells_SRR_ROI.lv");
    EXPECT_EQ(roiOutputName("/d/cells_SRR.lv"), "/d/cells_SRR_ROI.lv");
    EXPECT_EQ(roiOutputName("/d/cells_ROI.lv"), "/d/cells_ROI.lv");
}

TEST(RoiReconstruction, TablePixelsAndWidening) {
    // Input pixels of 0.2 um over table pixels of 0.1 um.
    TableRegion r = tableRegion(10, 3, 5, 2, 2, 0, 0, 0.1, 0.1);
    EXPECT_EQ(r.firstX, 20);
    EXPECT_EQ(r.lastX, 28);
    EXPECT_EQ(r.firstY, 6);
    EXPECT_EQ(r.lastY, 8);
    // An origin of 5 um on the copy shifts by 50 table pixels.
    r = tableRegion(7, 0, 4, 4, 1, 5.0, 0, 0.1, 0.1);
    EXPECT_EQ(r.firstX, 57);
    // A 3-pixel drag at 508 of 512 becomes 10 wide from 502; near 0 it
    // starts at 0.
    int rect[4] = {508, 100, 510, 140};
    widenDraggedRectangle(rect, 512, 512, 10);
    EXPECT_EQ(rect[0], 502);
    EXPECT_EQ(rect[2], 511);
    EXPECT_EQ(rect[1], 100);
    int small[4] = {2, 2, 3, 3};
    widenDraggedRectangle(small, 6, 6, 10);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[2], 9);
}

TEST(RoiReconstruction, SizeCheck) {
    // 512 x 512 pixels of 0.1 um at 5 nm: 10240 x 10240 x 4 bytes.
    EXPECT_FALSE(roiTooLarge(512, 512, 1, 0.1, 0.1, 5, 400));
    EXPECT_TRUE(roiTooLarge(512, 512, 1, 0.1, 0.1, 5, 399));
    // The same with the pixel size as an image header holds it.
    EXPECT_FALSE(roiTooLarge(512, 512, 1, 0.1f, 0.1f, 5, 400));
    EXPECT_TRUE(roiTooLarge(512, 512, 1, 0.1f, 0.1f, 5, 399));
    EXPECT_TRUE(roiTooLarge(513, 512, 1, 0.1f, 0.1f, 5, 400));
}

TEST(RoiReconstruction, Vector) {
    RoiArguments a;
    a.engine = "/b/DorvinReconstruction";
    a.table = "t.txt";
    a.output = "o.lv";
    a.statusFile = "/p/DorvinReconstruction_stat_1.txt";
    a.pixels = {20, 28, 6, 8};
    a.tStart = 0, a.tEnd = 9;
    a.tracked = true, a.minTimeOn = 3, a.maxTimeOn = 3;
    EngineRun run;
    buildRoiVector(run, a);
    EXPECT_EQ(joined(run),
              "/b/DorvinReconstruction t.txt o.lv -statusFile /p/DorvinReconstruction_stat_1.txt "
              "-X 20:28 -Y 6:8 -T 0:9 -TeskarPixelSize 5.0000 -MaxPositionError 100.0000 "
              "-MinPlotSigma 5.0000 -MinNumTimeOn 3 -ImageGain 5.0000");
    // T start -1: no -T; no tracks: no persistence; no region: no -X/-Y.
    a.tStart = -1, a.tracked = false, a.region = false, a.histogram = true;
    a.combineTracks = true, a.plotFiducials = true;
    buildRoiVector(run, a);
    EXPECT_EQ(joined(run),
              "/b/DorvinReconstruction t.txt o.lv -statusFile /p/DorvinReconstruction_stat_1.txt "
              "-TeskarPixelSize 5.0000 -MaxPositionError 100.0000 -MinPlotSigma 5.0000 "
              "-ImageGain 1.0 -HistogramReconMode -CombineTracks -PlotFiducials");
}

TEST(RoiReconstruction, Endings) {
    EngineOutcome o;
    o.kind = EngineOutcome::Exited;
    o.code = 2;
    EXPECT_EQ(roiEnding(o).status, "Localization Reconstruction canceled");
    EXPECT_FALSE(roiEnding(o).success);
    o.code = 1;
    EXPECT_EQ(roiEnding(o).warning, "Localization Reconstruction process failed.");
    o.kind = EngineOutcome::Signaled;
    o.code = SIGKILL;
    EXPECT_EQ(roiEnding(o).warning, "Localization Reconstruction process failed\ndue to signal 9");
}
