// Reconstruction front end: command line, names, table-pixel region and
// the engine's vector.
#include "loccommon/roi_reconstruction.hpp"

#include <signal.h>
#include <strings.h>

#include <cmath>
#include <cstdio>

#include "toolutils/talvanutils.h"

namespace loccommon {

RoiCommandLine parseRoiCommandLine(int argc, const char* const* argv) {
    RoiCommandLine c;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] != '-') continue;
        const char* option = w + 1;
        std::string* target = nullptr;
        if (strcasecmp(option, "verbose") == 0) {
            c.verbose = true;
        } else if (strcasecmp(option, "input") == 0) {
            target = &c.input;
        } else if (strcasecmp(option, "output") == 0) {
            target = &c.output;
        } else if (strcasecmp(option, "localization") == 0) {
            target = &c.table;
        }
        if (target && i + 1 < argc) *target = std::string(argv[++i]).substr(0, 256);
    }
    return c;
}

std::string roiOutputName(const std::string& input) {
    const bool rendered = input.find("SRR.lv") != std::string::npos ||
                          input.find("SSR.lv") != std::string::npos ||
                          input.find("ROI.lv") != std::string::npos;
    char out[TALVAN_NAME_SIZE] = "";
    if (!TalvanGenerateFileName(input.c_str(), rendered ? "ROI" : "SRR_ROI", "lv", out)) return {};
    return out;
}

TableRegion tableRegion(int x, int y, int width, int height, double scale, double ox, double oy,
                        double pixelSizeX, double pixelSizeY) {
    const double dx = pixelSizeX > 0 ? ox / pixelSizeX : 0;
    const double dy = pixelSizeY > 0 ? oy / pixelSizeY : 0;
    TableRegion r;
    r.firstX = static_cast<int>(std::floor(x * scale + dx));
    r.lastX = static_cast<int>(std::ceil((x + width - 1) * scale + dx));
    r.firstY = static_cast<int>(std::floor(y * scale + dy));
    r.lastY = static_cast<int>(std::ceil((y + height - 1) * scale + dy));
    return r;
}

bool roiTooLarge(int width, int height, double scale, double pixelSizeX, double pixelSizeY,
                 double reconNm, double workingUnitMB) {
    const double r = reconNm * 0.001;
    if (!(r > 0)) return true;
    // Whole pixels, as the engine rounds its image: a single-precision pixel
    // size must not push an exact fit over the unit.
    const double columns = std::floor(std::trunc(width * scale) * pixelSizeX / r + 0.5);
    const double rows = std::floor(std::trunc(height * scale) * pixelSizeY / r + 0.5);
    return columns * rows * 4 > workingUnitMB * 1024 * 1024;
}

void buildRoiVector(EngineRun& run, const RoiArguments& a) {
    auto f = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f", v);
        return std::string(text);
    };
    run.clear();
    run.add(a.engine);
    run.add(a.table);
    run.add(a.output);
    run.add("-statusFile");
    run.add(a.statusFile);
    if (a.region) {
        run.add("-X");
        run.add(std::to_string(a.pixels.firstX) + ":" + std::to_string(a.pixels.lastX));
        run.add("-Y");
        run.add(std::to_string(a.pixels.firstY) + ":" + std::to_string(a.pixels.lastY));
    }
    if (a.tStart >= 0 && a.tEnd >= 0) {
        run.add("-T");
        run.add(std::to_string(a.tStart) + ":" + std::to_string(a.tEnd));
    }
    run.add("-TeskarPixelSize");
    run.add(f(a.pixelSize));
    run.add("-MaxPositionError");
    run.add(f(a.precisionMax));
    run.add("-MinPlotSigma");
    run.add(f(a.precisionMin));
    if (a.tracked) {
        run.add("-MinNumTimeOn");
        run.add(std::to_string(a.minTimeOn));
        if (a.minTimeOn < a.maxTimeOn) {
            run.add("-MaxNumTimeOn");
            run.add(std::to_string(a.maxTimeOn));
        }
    }
    run.add("-ImageGain");
    if (a.histogram) {
        run.add("1.0");
        run.add("-HistogramReconMode");
    } else {
        run.add(f(5.0));
    }
    if (a.combineTracks) run.add("-CombineTracks");
    if (a.plotFiducials) run.add("-PlotFiducials");
}

StepEnding roiEnding(const EngineOutcome& o) {
    StepEnding e;
    char text[256];
    switch (o.kind) {
        case EngineOutcome::LostTrack:
            e.status = "Localization Reconstruction failed";
            e.warning =
                "Lost track of Localization Reconstruction child process.\nError: " + o.error;
            return e;
        case EngineOutcome::Signaled:
            if (o.code != SIGQUIT) {
                std::snprintf(text, sizeof text,
                              "Localization Reconstruction process failed\ndue to signal %d",
                              o.code);
                e.warning = text;
            }
            return e;
        case EngineOutcome::Exited:
            break;
    }
    if (o.code == 0) {
        e.success = true;
        e.status = "Localization Reconstruction finished";
    } else if (o.code == 2) {
        e.status = "Localization Reconstruction canceled";
    } else {
        e.status = "Localization Reconstruction failed";
        e.warning = "Localization Reconstruction process failed.";
    }
    return e;
}

}  // namespace loccommon
