// The argument vectors, size check and endings of the tracking, fiducial
// correction and reconstruction steps.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "loccommon/chain_steps.hpp"

using namespace loccommon;

namespace {

std::string joined(const EngineRun& run) {
    std::string out;
    for (const std::string& w : run.words()) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

TEST(ChainSteps, TrackingVector) {
    TrackingArguments a;
    a.engine = "/b/DorvinLocalizationRefinement";
    a.input = "in_LDC.txt";
    a.output = "in_LDCTracked.txt";
    a.fiducialList = "in_LDCTracked.txt_fiducials";
    a.maxStd = 100;
    a.searchRadius = 80;
    a.gapWindow = 3;
    a.fiducialPercent = 90;
    EngineRun run;
    buildTrackingVector(run, a);
    EXPECT_EQ(joined(run),
              "/b/DorvinLocalizationRefinement in_LDC.txt in_LDCTracked.txt -maxStd 100.0000 "
              "-searchRadius 80.0000 -gapPenalty 1.5000 -timeWindow 4");
    a.fiducials = true;
    struct Case {
        long frames;
        const char* count;
    } const cases[] = {{250000, "250"}, {99999, "100"}, {100000, "100"}, {20, "100"}};
    for (const Case& c : cases) {
        a.frames = c.frames;
        buildTrackingVector(run, a);
        EXPECT_EQ(joined(run),
                  std::string("/b/DorvinLocalizationRefinement in_LDC.txt in_LDCTracked.txt "
                              "in_LDCTracked.txt_fiducials -maxStd 100.0000 -searchRadius 80.0000 "
                              "-gapPenalty 1.5000 -timeWindow 4 -fiducialThreshold 0.9000 "
                              "-fiducialCount ") +
                      c.count)
            << c.frames;
    }
}

TEST(ChainSteps, FiducialNumbers) {
    EXPECT_EQ(fiducialNumbers({2, 4}), "2,4");
    EXPECT_EQ(fiducialNumbers({}), "");
    std::vector<int> many(30, 10);
    const std::string s = fiducialNumbers(many);
    EXPECT_LE(s.size(), 50u);
    EXPECT_EQ(s.back(), '0');
    EngineRun run;
    buildFiducialVector(run, "/b/F", "t.txt", "t_LDF.txt", "2,4");
    EXPECT_EQ(joined(run), "/b/F t.txt t_LDF.txt -fiducials 2,4");
}

TEST(ChainSteps, ReconstructionVector) {
    ReconstructionArguments a;
    a.engine = "/b/DorvinReconstruction";
    a.input = "t.txt";
    a.output = "t_SRR.lv";
    a.x0 = 4, a.width = 32, a.y0 = 8, a.height = 16;
    a.first = 0, a.last = 29;
    a.pixelSize = 10, a.precisionMin = 5, a.precisionMax = 100;
    const std::string head =
        "/b/DorvinReconstruction t.txt t_SRR.lv -X 4:35 -Y 8:23 -T 0:29 -TeskarPixelSize 10.0000 "
        "-MaxPositionError 100.0000 -MinPlotSigma 5.0000";
    struct Case {
        bool tracked;
        int min, max;
        bool histogram, combine, fiducials;
        std::string tail;
    } const cases[] = {
        {true, 2, 40, false, false, false, " -MinNumTimeOn 2 -MaxNumTimeOn 30 -ImageGain 5.0000"},
        {true, 5, 5, false, false, false, " -MinNumTimeOn 5 -ImageGain 5.0000"},
        {true, 2, 10, false, true, true,
         " -MinNumTimeOn 2 -MaxNumTimeOn 10 -ImageGain 5.0000 -CombineTracks -PlotFiducials"},
        // A table without tracks gets neither persistence option.
        {false, 1, 0, true, false, false, " -ImageGain 1.0 -HistogramReconMode"},
    };
    for (const Case& c : cases) {
        a.tracked = c.tracked;
        a.minTimeOn = c.min, a.maxTimeOn = c.max;
        a.histogram = c.histogram, a.combineTracks = c.combine, a.plotFiducials = c.fiducials;
        EngineRun run;
        buildReconstructionVector(run, a);
        EXPECT_EQ(joined(run), head + c.tail);
    }
}

TEST(ChainSteps, SizeCheck) {
    // 20000 x 20000 rendered pixels in a working unit of 1 MB.
    EXPECT_TRUE(reconstructionTooLarge(2000, 2000, 0.1, 0.1, 10, 1));
    // 4096 x 4096 floats fit 100 MB; 10240 x 10240 need exactly 400 MB.
    EXPECT_FALSE(reconstructionTooLarge(4096, 4096, 0.01, 0.01, 10, 100));
    EXPECT_FALSE(reconstructionTooLarge(10240, 10240, 0.01, 0.01, 10, 400));
    EXPECT_TRUE(reconstructionTooLarge(10240, 10240, 0.01, 0.01, 10, 399));
    // The same with the spacing as an image header holds it.
    EXPECT_FALSE(reconstructionTooLarge(512, 512, 0.1f, 0.1f, 5, 400));
    EXPECT_TRUE(reconstructionTooLarge(512, 512, 0.1f, 0.1f, 5, 399));
    EXPECT_TRUE(reconstructionTooLarge(512, 513, 0.1f, 0.1f, 5, 400));
}

TEST(ChainSteps, Endings) {
    EngineOutcome o;
    o.kind = EngineOutcome::Exited;
    o.code = 0;
    EXPECT_TRUE(trackingEnding(o, true).success);
    StepEnding e = trackingEnding(o, false);
    EXPECT_FALSE(e.success);
    EXPECT_EQ(e.warning, "Tracking Analysis process failed.\nNo output file created.");
    o.code = 1;
    EXPECT_EQ(trackingEnding(o, true).warning, "Tracking Analysis process failed.");
    EXPECT_EQ(fiducialEnding(o).warning,
              "Fiducial Correction calculation process failed.\nError:\n1");
    EXPECT_EQ(fiducialEnding(o).status, "Fiducial Correction calculation failed");
    o.code = 2;
    e = reconstructionEnding(o);
    EXPECT_EQ(e.status, "Reconstruction calculation canceled");
    EXPECT_TRUE(e.warning.empty());
    o.code = 0;
    EXPECT_EQ(reconstructionEnding(o).status, "Reconstruction calculation finished");
    o.kind = EngineOutcome::Signaled;
    o.code = SIGKILL;
    EXPECT_EQ(reconstructionEnding(o).warning,
              "Reconstruction calculation process failed\ndue to signal 9");
    o.code = SIGQUIT;
    EXPECT_EQ(trackingEnding(o, true).status, "Tracking Analysis canceled");
    o.kind = EngineOutcome::LostTrack;
    o.error = "No child processes";
    EXPECT_EQ(fiducialEnding(o).warning,
              "Lost track of Fiducial Correction calculation child process.\nError: No child "
              "processes");
}
