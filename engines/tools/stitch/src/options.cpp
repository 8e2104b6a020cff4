// Options of the stitch engine: defaults, the command line, the usage text,
// the engine's own copy of the record and the status report.

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/numbers.hpp"
#include "stitch/stitch.h"

namespace {

// Fills a STC_StitchOptions record with defaults, changes it from argv, prints it as help and
// keeps one process-wide copy for the engine. A record must be zeroed and initialised before it is
// parsed, because storing a name first frees the old one. The parser walks argv from left to
// right, so later options override or react to earlier ones, and conflicts that do not depend on
// order are settled after the loop. Setting copies the caller's record into g_engine_options, and
// getting hands out a pointer to that shared copy. Strings and buffers come from malloc or calloc,
// so the release function can free them.
char* copy_text(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char* c = static_cast<char*>(std::malloc(n + 1));
    if (c) std::memcpy(c, text, n + 1);
    return c;
}

// Replaces an owned string. The field must be null or come from malloc; free ignores null, so the
// first store needs no special case. The old string goes before the new one is copied, so text
// must not point into the field's current value. A null text or a failed allocation leaves the
// field null.
void store_text(char*& field, const char* text) {
    std::free(field);
    field = copy_text(text);
}

using frame::read_double;
using frame::read_float;
using frame::read_int;

// Any nonzero value counts as yes, so a setting with more than two states, such as darkBorder, has
// to be compared with the wanted state before it is passed in.
const char* yes_no(int flag) {
    return flag ? "yes" : "no";
}

// Compares whole words and ignores case: "-nolog" and "-NoLog" are the same option, while
// "-NoLogs" is neither.
bool is(const char* word, const char* option) {
    return strcasecmp(word, option) == 0;
}

// Compares just the first strlen(prefix) characters, again ignoring case, and leaves the rest of
// the word to the caller. It serves options that carry a number in their name, such as
// FixedOffset3 or AlignWave2=.
bool starts(const char* word, const char* prefix) {
    return strncasecmp(word, prefix, std::strlen(prefix)) == 0;
}

// Null until STC_iGetSetStitchOptions first stores a record. It is a plain global without a lock,
// so threads that set and get options must do their own locking.
STC_StitchOptions* g_engine_options = nullptr;

}  // namespace

// Sets defaults field by field and does not clear the record. The name strings, the raw and trans
// buffers, the display scaling and the status callback are not touched, so a new record has to
// come zeroed, as calloc gives it. The histogram and hot pixel pointers are overwritten without a
// free, so a record that already holds such buffers would lose them here.
extern "C" void STC_vInitStitchOptions(STC_StitchOptions* o) {
    if (!o) return;
    o->stitchAxis = 'A';
    o->logging = 0;
    o->firstZ = o->lastZ = -1;
    o->firstT = o->lastT = -1;
    for (int& w : o->waveSelected) w = 0;
    o->inStream = o->outStream = 0;
    // Matches none of the modes listed in STC_fCalcOutputBytes, which then counts 2 bytes a pixel.
    o->outPixelMode = -1;
    o->reduction[0] = o->reduction[1] = o->reduction[2] = 1.0f;
    o->rotation = 0;
    o->pixelSizeAdjustment[0] = o->pixelSizeAdjustment[1] = 1.0f;
    o->polarity[0] = o->polarity[1] = -1.0f;
    o->presetMode = 0;
    o->positive = 0;
    // Cutting negative pixels to 0 is the treatment in force until the command line picks another
    // one; the parser keeps exactly one of positive, noNegative and saturate set.
    o->noNegative = 1;
    o->saturate = 0;
    o->fixedScale = 0;
    o->fixedScaleFactor = 1.0;
    o->fixedOffset = 0;
    for (double& v : o->fixedOffsets) v = 0;
    o->autoScale = 0;
    o->autoScaleMax = 10.0f;
    // A gain of 1 and an offset of 0 describe unscaled data. writeSection stores both in the
    // extended header even when auto scaling is off, so they need these values from the start.
    o->autoScaleGain = 1.0f;
    o->autoScaleOffset = 0.0f;
    o->displayThresh = 0;
    o->displayThreshLow = 0.05f;
    o->displayThreshHigh = 0.005f;
    o->pixNoiseFilter = 0;
    o->pixNoiseSigma = 1.0f;
    o->speckNoiseFilter = 0;
    o->speckNoiseSigma1 = 1.0f;
    o->speckNoiseSigma2 = 2.0f;
    // These limits are the ends of the finite float range, so by default the output's data type
    // alone decides how far mode_range lets values go.
    o->minValue = -3.4028234663852886e38;
    o->maxValue = 3.4028234663852886e38;
    o->tdi = 0;
    o->autoTdi = 0;
    o->overlapMethod = 0;
    o->spare = 0;
    o->verbose = 0;
    o->flatteningActive = 0;
    o->flatten = 0;
    // Three states: 0 is off, 1 is on and 2 leaves the decision to automatic detection.
    o->darkBorder = 0;
    o->minPanelsForFlattening = 16;
    o->smoothenFlattener = 1;
    o->connect = 0;
    o->removeSpecks = 0;
    o->removeHotPix = 0;
    o->hotPixelCount = 0;
    o->hotPixels = nullptr;
    o->crop = 0;
    o->alignPanels = 0;
    o->alignWaves = 0;
    o->allWavesAligned = 0;
    for (int i = 0; i < STC_MAX_WAVES; ++i) o->waveShiftX[i] = o->waveShiftY[i] = 0;
    o->photosensorNormalize = 0;
    o->bkgOffsetWarning = 0;
    // The window and the fraction each have a working twin. The parser also writes both of a pair
    // together, so code that changes one here should change the other.
    o->bkgWindow = o->bkgWindowWork = 0.0f;
    o->bkgFraction = o->bkgFractionWork = 0.6f;
    o->exposureNormalize = 0;
    o->exposureReference = 1.0f;
    o->exposureScale = 1.0f;
    o->hotPixThreshold = 500.0f;
    o->hotPixSlope = 2.0f;
    o->speckSlope = 260.0f;
    o->speckWidth = 30.0f;
    o->interpolation = 0;
    o->offset = 0.0f;
    o->displayExponent = 1.0f;
    for (int i = 0; i < STC_MAX_WAVES; ++i) {
        o->histograms[i] = nullptr;
        o->histLow[i] = 0.0f;
        o->histHigh[i] = 65535.0f;
    }
    // This is also the length of each histogram buffer. calcHistogram allocates it on first use
    // and later calls index it by the current histBins, so the number must not grow while a slot
    // holds a buffer.
    o->histBins = 65536;
    o->montage = 0;
    o->montageCols = o->montageRows = 0;
    o->montageColSpacing = o->montageRowSpacing = -100001;
    o->compactGaps = 0;
}

// The "default" values shown are those in the record at this moment. After "-Montage -Help" the
// montage line therefore says yes, as -Montage was parsed first. The record is read without a null
// check, so callers must pass a real one.
extern "C" void STC_vPrintStitchUsage(STC_StitchOptions* o) {
    // Two spaces and a 28 character option field put the text in column 30, the same width as pad
    // below. A newline is added just when the text lacks one, so both styles of text end their
    // line once.
    auto line = [](const char* option, const std::string& text) {
        std::printf("  %-28s%s", option, text.c_str());
        if (text.empty() || text.back() != '\n') std::printf("\n");
    };
    // Formats into a fixed buffer and returns a string. snprintf cuts off anything beyond 511
    // characters, so a longer help text would lose its end without an error.
    auto f = [](const char* format, auto... values) {
        char b[512];
        std::snprintf(b, sizeof b, format, values...);
        return std::string(b);
    };
    const std::string pad(30, ' ');
    std::printf("\nStitch program syntax:\n");
    std::printf("panelweave [options]\n");
    std::printf("  Options:\n");
    line("-Input FileName", "Input file name or window number.");
    line("-Output FileName", "Output file name or window number.");
    line("-Log FileName", f("Enable stitch process logging (default=%s).\n",
                            o->logging ? "logging on" : "logging off"));
    line("-NoLog", "Disable log file generation.");
    line("-StitchByZ", "Stitch images along the Z dimension.");
    line("-StitchByT", "Stitch images along the T dimension.");
    line("-StitchByP", "Stitch images along the P dimension.");
    line("-StitchByA",
         f("Automatically determine the stitch axis (default axis=%c).\n", o->stitchAxis));
    line("-TDI", f("Input file contains TDI panels (default=%s).\n", yes_no(o->tdi)));
    line("-AutoTDI",
         f("Automatically determine whether input file contains TDI panels (default=%s).\n",
           yes_no(o->autoTdi)));
    line("-Reduction Factor",
         f("Reduce images by the factor indicated (default=%f, fractional values OK)\n",
           double(o->reduction[0])));
    line("-PixelSizeAdjustment Factor",
         f("Size scaling factor to correct for magnification problems (default=%f).\n",
           double(o->pixelSizeAdjustment[0])));
    line("-BkgWindow Counts",
         f("The width of the background window used for flattening (counts, default=%.3f).\n",
           double(o->bkgWindow)));
    line("-BkgFraction Fraction",
         f("The fraction of pixel counts considered during bkg determination (default=%f).\n",
           double(o->bkgFraction)));
    line("-Flatten", f("Flatten panel intensity curvature (default=%s).\n", yes_no(o->flatten)));
    line("-NoFlatten", "See \"-Flatten\".");
    line("-DarkBorderAuto",
         "Automatically determine the presence of a dark border (see \"-DarkBorder\").");
    // Compared with 1 because the automatic state, 2, would otherwise print as yes.
    line("-DarkBorder", f("The scan has a dark border around the real object (default=%s).\n",
                          yes_no(o->darkBorder == 1)));
    line("-NoDarkBorder", "See \"-DarkBorder\"");
    line("-MinPanelsForFlattening Num",
         f("Minimum number of panels for flattening (default=%d).\n", o->minPanelsForFlattening));
    line("-SmoothenFlattener",
         f("Smoothen the TDI panel flattener (default=%s)\n", yes_no(o->smoothenFlattener)));
    line("-NoSmoothenFlattener", "See \"-SmoothenFlattener\"");
    line("-Connect", f("Apply panel connection (default=%s).\n", yes_no(o->connect)));
    line("-NoConnect", "See \"-Connect\".");
    line("-OverlapMethod N",
         f("Overlap calculation method (default=%d, overwrite=%d, avg=%d, sum=%d, max=%d)\n",
           o->overlapMethod, 0, 1, 2, 3));
    line("-Align", f("Align adjacent TDI panels (default=%s).\n", yes_no(o->alignPanels)));
    line("-NoAlign", "See \"-Align\".");
    line("-Crop",
         f("Crop blank pixels around border of stitched image (default=%s).\n", yes_no(o->crop)));
    line("-NoCrop", "See \"-Crop\".");
    line("-Positive", f("Make all values positive. Shift all pixel intensities up (default=%s).\n",
                        yes_no(o->noNegative)));
    line("-NoNegative", "Make all values positive by setting negative values to 0.");
    line("-Saturate",
         f("Set negative values to the saturated intensity (default=%s).\n", yes_no(o->saturate)));
    line("-RemoveSpecks",
         f("Remove bright specks in the image (default=%s).\n", yes_no(o->removeSpecks)));
    line("-RemoveHotPix Thresh Slope",
         f("Remove hot pixels (present in every panel, default=%s, T=%.0f, S=%.1f).\n",
           yes_no(o->removeHotPix), double(o->hotPixThreshold), double(o->hotPixSlope)));
    line("-FixedOffsetN OffsetValue",
         f("Subtract the offset value to the channel N of the final result (default=%s, %.2f).\n",
           yes_no(o->fixedOffset), o->fixedOffsets[0]));
    line("-FixedScale ScalingFactor",
         f("Scale the output pixel intensities using the specified factor (default=%s, %.4fX).\n",
           yes_no(o->fixedScale), o->fixedScaleFactor));
    line("-AutoScale", f("Auto scale the output using the display thresholds (default=%s).\n",
                         yes_no(o->autoScale)));
    line("-AutoScaleMax MaxFactor", "Maximum auto scaling factor (default = 10).");
    line("-DisplayThresh LoFrac HiFrac", "Calculate and set the low and high display thresholds.");
    line("-DisplayExponent Exponent", "Display exponent for all wavelengths (default=1.00).");
    line("-MinValue Value",
         f("The minimum allowed value in the stitched image (default=%6.1e).\n", o->minValue));
    line("-MaxValue Value",
         f("The maximum allowed value in the stitched image (default=%6.1e).\n", o->maxValue));
    line("-PixNoiseFilter SigmaFactor", f("Apply a pixel noise filter (default=%s, %.2f).\n",
                                          yes_no(o->pixNoiseFilter), double(o->pixNoiseSigma)));
    // This option with its two arguments is wider than the 28 character field, so it is printed
    // directly with a single space before its text.
    std::printf(
        "  -SpeckNoiseFilter SigFactor1 SigFactor2 %s",
        f("Apply a speck noise filter (default=%s, %.2f/%.2f).\n", yes_no(o->speckNoiseFilter),
          double(o->speckNoiseSigma1), double(o->speckNoiseSigma2))
            .c_str());
    line("-NoPixNoiseFilter", "Do not apply the pixel noise filter (see -PixNoiseFilter).");
    line("-Offset",
         f("Expected bias level offset of the images (default=%f).\n", double(o->offset)));
    // The record holds radians while the option takes degrees, so the value is turned back here: a
    // stored 1.5708 prints as about 90.
    line("-Rotation Angle",
         f("Adjust for camera/stage rotation angle (%f).\n", o->rotation * 180.0 / M_PI));
    line("-PolarityX Dir",
         f("Set the X stage polarity (use 1 or -1, default=%d).\n", int(o->polarity[0])));
    line("-PolarityY Dir",
         f("Set the Y stage polarity (use 1 or -1, default=%d).\n", int(o->polarity[1])));
    line("-Interpolate Method",
         "Set the interpolation method [\"bilinear\" or \"neighbor\" (default)].");
    line("-Normalize Method",
         "Set the intensity normalization method (\"photosensor\" or \"exposure\",");
    std::printf("%sdefault is no normalization).\n", pad.c_str());
    line("-NoMenu", "Disable the graphical user interface, if appropriate.");
    line("-CompactGaps", f("Compact panel gaps (default=%s)\n", yes_no(o->compactGaps)));
    line("-Montage", "Montage the panels rather than stitching by XY or panel coordinates.");
    std::printf(
        "%scols, rows, and spacing will be determined automatically unless explicitly "
        "specified.\n",
        pad.c_str());
    std::printf("%s(default=%s).\n", pad.c_str(), yes_no(o->montage));
    line("-MontageCols", "Number of montage cols (use 0 for auto set).");
    line("-MontageRows", "Number of montage rows (use 0 for auto set).");
    line("-MontageColSpacing", "Pixel spacing between montage cols (use -1 for auto set).");
    line("-MontageRowSpacing", "Pixel spacing between montage rows (use -1 for auto set).");
    line("-Verbose", f("Operate in verbose mode (default=%s).\n", yes_no(o->verbose)));
    line("-Help", "Display this list of stitch options.");
}

// Returns 0 on success, 1 when a value is missing or unreadable, and -1 when help was printed.
// Some errors end the parse at once, others just set the result and go on. Changes go straight
// into the caller's record, so after a 1 it may be partly updated and the checks behind the loop
// may not have run. menu may be null and is written by -NoMenu alone.
extern "C" int STC_iParseStitchArgs(STC_StitchOptions* o, int argc, char** argv, int* menu) {
    if (!o) return 1;
    int result = 0;
    // With argc 4 and i at 1, argv[2] and argv[3] remain, and the result is 2. Options that need
    // values test this before they index argv.
    auto left = [&](int i) { return argc - 1 - i; };  // values after argv[i]
    // Fixed scaling beats auto scaling whichever comes first: this handles an -AutoScale that was
    // already seen, and the -AutoScale branch refuses to switch on after a fixed option.
    auto disable_auto_scale = [&](const char* message) {
        if (o->autoScale) {
            std::fputs(message, stderr);
            o->autoScale = 0;
        }
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Skips null entries and words without a leading dash. Values that belong to an option are
        // normally stepped over by that option's branch, so a stray word here does no more than
        // get ignored.
        if (!a || a[0] != '-') continue;
        const char* w = a + 1;
        // Takes the next word as it is, even if it starts with a dash: "-Input -Log" stores "-Log"
        // as the input name.
        auto text_value = [&](char*& field) {
            if (left(i) < 1) return false;
            store_text(field, argv[++i]);
            return true;
        };
        // Picks the reader from the pointer's type, so the field or local passed in decides how
        // the text is parsed. Since the next word is consumed without looking at its first
        // character, negative numbers such as "-Offset -5" work and are not mistaken for options.
        auto number = [&](auto* value) -> bool {
            if (left(i) < 1) return false;
            bool ok;
            if constexpr (std::is_same_v<std::remove_pointer_t<decltype(value)>, int>)
                ok = read_int(argv[i + 1], value);
            else if constexpr (std::is_same_v<std::remove_pointer_t<decltype(value)>, float>)
                ok = read_float(argv[i + 1], value);
            else
                ok = read_double(argv[i + 1], value);
            ++i;
            return ok;
        };
        // A value that is missing or cannot be read ends the parse.
        auto stop = [&](const char* message) {
            if (message) std::fputs(message, stderr);
            return 1;
        };

        if (is(w, "Input")) {
            if (!text_value(o->inputName)) return stop(nullptr);
        } else if (is(w, "Output")) {
            if (!text_value(o->outputName)) return stop(nullptr);
        } else if (is(w, "StatusFile")) {
            if (!text_value(o->statusFileName)) return stop(nullptr);
        } else if (is(w, "Log")) {
            // Logging is switched on after the name is stored. A later -NoLog clears the flag but
            // keeps the name.
            if (!text_value(o->logName)) return stop(nullptr);
            o->logging = 1;
        } else if (is(w, "NoLog")) {
            o->logging = 0;
        } else if (is(w, "StitchByZ")) {
            o->stitchAxis = 'Z';
        } else if (is(w, "StitchByT") || is(w, "StitchByTime")) {
            o->stitchAxis = 'T';
        } else if (is(w, "StitchByP")) {
            o->stitchAxis = 'P';
        } else if (is(w, "StitchByA")) {
            o->stitchAxis = 'A';
        } else if (is(w, "AutoTDI")) {
            o->autoTdi = 1;
        } else if (is(w, "TDI")) {
            o->tdi = 1;
        } else if (is(w, "Reduction")) {
            float factor = 1;
            if (!number(&factor)) return stop(nullptr);
            // The factor applies to the first two axes; the third keeps its default of 1.
            o->reduction[0] = o->reduction[1] = factor;
            // By the numbering in the usage text, a real change of size turns overwrite (0) and
            // max (3) into averaging (1). With the defaults, "-Reduction 2" gives method 1, while
            // "-Reduction 1" changes nothing. An -OverlapMethod that follows on the command line
            // still wins.
            if ((o->overlapMethod == 0 || o->overlapMethod == 3) &&
                std::fabs(factor - 1.0f) > 0.0001f)
                o->overlapMethod = 1;
        } else if (is(w, "PixelSizeAdjustment")) {
            float factor = 1;
            if (!number(&factor)) return stop(nullptr);
            // Written as a negated test so that NaN is caught along with zero and negative
            // factors; each of them becomes 1, which means no adjustment.
            if (!(factor > 0)) factor = 1.0f;
            o->pixelSizeAdjustment[0] = o->pixelSizeAdjustment[1] = factor;
        } else if (is(w, "BkgFraction")) {
            float f = 0;
            if (!number(&f)) return stop(nullptr);
            // Keeps the fraction within 0 to 1: 1.5 becomes 1 and -0.2 becomes 0.
            f = f < 0 ? 0 : (f > 1 ? 1 : f);
            o->bkgFraction = o->bkgFractionWork = f;
        } else if (is(w, "BkgWindow")) {
            float f = 0;
            if (!number(&f)) return stop(nullptr);
            o->bkgWindow = o->bkgWindowWork = f;
        } else if (is(w, "Flatten")) {
            o->flatten = 1;
        } else if (is(w, "NoFlatten")) {
            o->flatten = 0;
        } else if (is(w, "DarkBorderAuto")) {
            o->darkBorder = 2;
        } else if (is(w, "DarkBorder")) {
            o->darkBorder = 1;
        } else if (is(w, "NoDarkBorder")) {
            o->darkBorder = 0;
        } else if (is(w, "MinPanelsForFlattening")) {
            if (!number(&o->minPanelsForFlattening)) return stop(nullptr);
        } else if (is(w, "ZELK")) {
            // A preset that sets several options at once. It is applied where it stands, so
            // options after it can undo parts of it: "-ZELK -NoConnect" keeps the rest and leaves
            // connection off.
            o->presetMode = 1;
            o->autoTdi = 1;
            o->flatten = 1;
            o->flatteningActive = 1;
            o->connect = 1;
            o->smoothenFlattener = 0;
        } else if (is(w, "ZELK_Ver")) {
            // Ends the whole process from inside the parser, so a program that embeds the engine
            // does not get control back. Output is flushed first.
            std::printf("20080915\n");
            std::fflush(stdout);
            std::exit(0);
        } else if (is(w, "SmoothenFlattener")) {
            o->smoothenFlattener = 1;
        } else if (is(w, "NoSmoothenFlattener")) {
            o->smoothenFlattener = 0;
        } else if (is(w, "Crop")) {
            o->crop = 1;
        } else if (is(w, "NoCrop")) {
            o->crop = 0;
        } else if (is(w, "AlignWaves")) {
            o->alignWaves = 1;
            o->allWavesAligned = 1;
        } else if (is(w, "AlignWaves=")) {
            // This spelling has to be tested before the "AlignWave" prefix branch near the end,
            // which would accept the word too, fail to read "s" as a wave number and ignore it.
            o->alignWaves = 1;
            o->allWavesAligned = 0;
        } else if (is(w, "NoAlignWaves")) {
            o->alignWaves = 0;
            o->allWavesAligned = 0;
        } else if (is(w, "NoAlign")) {
            o->alignPanels = 0;
        } else if (is(w, "Align")) {
            o->alignPanels = 1;
        } else if (is(w, "Connect")) {
            o->connect = 1;
        } else if (is(w, "NoConnect")) {
            o->connect = 0;
        } else if (is(w, "OverlapMethod")) {
            if (!number(&o->overlapMethod)) return stop(nullptr);
            // Negative methods fall back to 0. There is no upper check, so larger numbers are
            // stored as given.
            if (o->overlapMethod < 0) o->overlapMethod = 0;
        } else if (is(w, "Positive") || is(w, "NoNegative") || is(w, "Saturate")) {
            // The three treatments of negative pixels exclude each other. Each of these options
            // sets its own flag and clears the other two, so the last one on the command line
            // counts.
            o->positive = is(w, "Positive");
            o->noNegative = is(w, "NoNegative");
            o->saturate = is(w, "Saturate");
        } else if (is(w, "RemoveSpecks")) {
            o->removeSpecks = 1;
            // Read into locals so that a bad pair leaves the default slope and width in place. The
            // flag stays on, the result becomes 1, and parsing goes on with the next word.
            float slope = 0, width = 0;
            if (left(i) < 2 || !read_float(argv[i + 1], &slope) ||
                !read_float(argv[i + 2], &width)) {
                std::fputs("A slope and width must be provided with \"-RemoveSpecks\"\n", stderr);
                result = 1;
            } else {
                o->speckSlope = slope;
                o->speckWidth = width;
                i += 2;
            }
        } else if (is(w, "Offset")) {
            if (!number(&o->offset))
                return stop("An offset value must be provided with \"-Offset\"\n");
        } else if (is(w, "RemoveHotPix")) {
            o->removeHotPix = 1;
            // Both thresholds are read straight into the record, so the first one may already be
            // stored when the second fails. i moves just after both have been read.
            if (left(i) < 2 || !read_float(argv[i + 1], &o->hotPixThreshold) ||
                !read_float(argv[i + 2], &o->hotPixSlope))
                return stop(
                    "Two thresholds must be provided with \"-RemoveHotPix\". The first is for "
                    "intensity and the second is for slope.\n");
            i += 2;
        } else if (is(w, "FixedScale")) {
            // The flag follows the value, so an unreadable factor never turns fixed scaling on.
            if (!number(&o->fixedScaleFactor)) return stop(nullptr);
            o->fixedScale = 1;
            disable_auto_scale(
                "\"-FixedScale\" takes precedence over \"-AutoScale\". Disabling auto "
                "scaling...\n");
        } else if (starts(w, "FixedOffset")) {
            // Matches by prefix because the channel number is part of the option word. The flag is
            // set before the value is read and also triggers the flattening rule after the loop.
            o->fixedOffset = 1;
            double value = 0;
            if (!number(&value)) return stop(nullptr);
            int channel = 0;
            // 11 is the length of "FixedOffset", so this reads what follows it. Channels count
            // from 1 and the array from 0: "-FixedOffset3 120" sets fixedOffsets[2] to 120. A
            // missing or out of range channel stores no offset, though its value has been
            // consumed.
            if (read_int(w + 11, &channel) && channel >= 1 && channel <= STC_MAX_WAVES)
                o->fixedOffsets[channel - 1] = value;
            disable_auto_scale(
                "\"-FixedOffset\" takes precedence over \"-AutoScale\". Disabling auto "
                "scaling...\n");
        } else if (is(w, "AutoScale")) {
            // Ignored with a message when a fixed scale or offset came earlier; an -AutoScale that
            // comes first is cancelled by disable_auto_scale instead.
            if (o->fixedScale || o->fixedOffset) {
                o->autoScale = 0;
                std::fputs(
                    "\"-FixedScale\" and \"-FixedOffset\" take precedence over \"-AutoScale\". "
                    "Ignoring \"-AutoScale\"...\n",
                    stderr);
            } else {
                o->autoScale = 1;
            }
        } else if (is(w, "NoAutoScale")) {
            o->autoScale = 0;
        } else if (is(w, "AutoScaleMax")) {
            // Sets the limit without switching auto scaling on; that still takes -AutoScale.
            if (!number(&o->autoScaleMax))
                return stop("A max scale factor must be provided with \"-AutoScaleMax\"\n");
        } else if (is(w, "MinValue")) {
            if (!number(&o->minValue))
                return stop("A minimum allowed intensity value \"-MinValue\"\n");
        } else if (is(w, "MaxValue")) {
            if (!number(&o->maxValue))
                return stop("A maximum allowed intensity value \"-MaxValue\"\n");
        } else if (is(w, "PixNoiseFilter")) {
            o->pixNoiseFilter = 1;
            if (!number(&o->pixNoiseSigma))
                return stop(
                    "A bkg SD threshold factor must be provided with \"-PixNoiseFilter\"\n");
        } else if (is(w, "NoPixNoiseFilter")) {
            o->pixNoiseFilter = 0;
        } else if (is(w, "SpeckNoiseFilter")) {
            o->speckNoiseFilter = 1;
            if (left(i) < 2 || !read_float(argv[i + 1], &o->speckNoiseSigma1) ||
                !read_float(argv[i + 2], &o->speckNoiseSigma2))
                return stop(
                    "Two SD threshold factors (low & high) must be provided with "
                    "\"-SpeckNoiseFilter\"\n");
            i += 2;
        } else if (is(w, "NoSpeckNoiseFilter")) {
            o->speckNoiseFilter = 0;
        } else if (is(w, "PolarityX") || is(w, "PolarityY")) {
            int axis = is(w, "PolarityX") ? 0 : 1;
            int d = 0;
            if (!number(&d)) return stop(nullptr);
            // Polarity is a sign, and writeSection tests it against 0 to choose a stage limit.
            // Other integers, such as 0 or 2, are reported and become +1.
            if (d != 1 && d != -1) {
                std::fprintf(stderr,
                             axis ? "Invalid Y stage polarity (%d). Setting to +1...\n"
                                  : "Invalid X stage polarity (%d). Setting to +1...\n",
                             d);
                d = 1;
            }
            o->polarity[axis] = float(d);
        } else if (is(w, "DisplayExponent")) {
            float e = 0;
            // A bad value leaves i where it is, so the next word is looked at again as a possible
            // option of its own. The parse continues with a result of 1.
            if (left(i) < 1 || !read_float(argv[i + 1], &e)) {
                std::fputs("Display scale exponent must be provided with \"-DisplayExponent\"\n",
                           stderr);
                result = 1;
            } else {
                ++i;
                // Zero, negative and tiny exponents are replaced by 1, the default.
                o->displayExponent = e < 0.00001f ? 1.0f : e;
            }
        } else if (is(w, "DisplayThresh")) {
            o->displayThresh = 1;
            float lo = 0, hi = 0;
            if (left(i) < 2 || !read_float(argv[i + 1], &lo) || !read_float(argv[i + 2], &hi)) {
                std::fputs(
                    "Display scale thresholds (Lo & Hi) must be provided with "
                    "\"-DisplayThresh\"\n",
                    stderr);
                result = 1;
            } else {
                i += 2;
                // Both thresholds are fractions of the pixel count, so they are held within 0 to
                // 1; calcDispScaleValue multiplies them by the number of pixels.
                o->displayThreshLow = lo < 0 ? 0 : (lo > 1 ? 1 : lo);
                o->displayThreshHigh = hi < 0 ? 0 : (hi > 1 ? 1 : hi);
            }
        } else if (is(w, "Rotation")) {
            double degrees = 0;
            if (!number(&degrees)) return stop(nullptr);
            // Stored in radians because the crop step passes it to std::tan: 180 becomes 3.14159.
            o->rotation = degrees * M_PI / 180.0;
        } else if (is(w, "Interpolate")) {
            if (left(i) < 1) return stop(nullptr);
            // Anything other than "bilinear" selects 0, so a misspelt method is taken as neighbor
            // without a message.
            o->interpolation = is(argv[++i], "bilinear") ? 1 : 0;
        } else if (is(w, "Normalize")) {
            if (left(i) < 1) return stop(nullptr);
            // An unknown method is consumed and ignored. The two flags are independent, so giving
            // the option twice can switch on both normalizations.
            const char* method = argv[++i];
            if (is(method, "photosensor"))
                o->photosensorNormalize = 1;
            else if (is(method, "exposure"))
                o->exposureNormalize = 1;
        } else if (is(w, "NoMenu")) {
            if (menu) *menu = 0;
        } else if (w[0] == 'W' && w[1] >= '0' && w[1] <= '9' && is(w + 2, "_Scl")) {
            // The digit in the word picks the slot: "-W2_Scl" fills displayScaling[2], counting
            // from 0, unlike the channel in -FixedOffsetN. The W must be upper case here. The
            // tests run from left to right, so a word as short as "W" stops at its terminator and
            // w + 2 is not read.
            int slot = w[1] - '0';
            if (left(i) < 4) return stop(nullptr);
            for (int k = 0; k < 4; ++k)
                if (!read_float(argv[i + 1 + k], &o->displayScaling[slot][k])) return stop(nullptr);
            i += 4;
        } else if (is(w, "CompactGaps")) {
            o->compactGaps = 1;
        } else if (is(w, "Montage")) {
            o->montage = 1;
        } else if (is(w, "MontageCols")) {
            if (!number(&o->montageCols)) return stop(nullptr);
        } else if (is(w, "MontageRows")) {
            if (!number(&o->montageRows)) return stop(nullptr);
        } else if (is(w, "MontageColSpacing")) {
            if (!number(&o->montageColSpacing)) return stop(nullptr);
        } else if (is(w, "MontageRowSpacing")) {
            if (!number(&o->montageRowSpacing)) return stop(nullptr);
        } else if (is(w, "Verbose") || is(w, "v")) {
            o->verbose = 1;
            std::printf("Verbose mode is on.\n");
        } else if (is(w, "Help") || is(w, "h")) {
            STC_vPrintStitchUsage(o);
            // Parsing continues after the help text, so this -1 is replaced by 1 if a later option
            // fails. Callers should test for nonzero and not for -1 alone.
            result = -1;
        } else if (starts(w, "AlignWave") && w[std::strlen(w) - 1] == '=') {
            // The prefix has 9 characters and the word ends in '=', so its length is at least 10
            // and the count cannot go below 0. For "AlignWave12=" the length is 12 and the 2
            // characters from position 9 give "12".
            std::string n(w + 9, std::strlen(w) - 10);
            int wave = 0;
            // Wave numbers count from 1. With a bad number the option is skipped without an error
            // and its two values stay in argv, where the loop passes over them.
            if (!read_int(n.c_str(), &wave) || wave < 1 || wave > STC_MAX_WAVES) continue;
            if (left(i) < 2 || !read_int(argv[i + 1], &o->waveShiftX[wave - 1]) ||
                !read_int(argv[i + 2], &o->waveShiftY[wave - 1]))
                return stop(nullptr);
            i += 2;
        }
        // Any other option word is ignored.
    }
    // Tested after the loop so that the order of -Connect and -Montage does not matter. Montage
    // wins, and the return value is not affected.
    if (o->connect && o->montage) {
        std::fputs("Stitch: warning. Panel connection and montage options are incompatible.\n",
                   stderr);
        std::fputs("        Disabling panel connection.\n", stderr);
        o->connect = 0;
    }
    // Fixed offsets bring flattening and automatic dark border detection with them. As this runs
    // last, it also overrides an explicit -NoFlatten or -NoDarkBorder.
    if (o->fixedOffset) {
        o->flatten = 1;
        o->darkBorder = 2;
    }
    return result;
}

// Type 1 stores *options in the engine's copy and type 2 points *options at that copy; both return
// 0 on success and 1 on failure. The stored copy is shallow: names and buffers are then shared by
// both records, so they must be freed through just one of them.
extern "C" int STC_iGetSetStitchOptions(STC_StitchOptions** options, int type) {
    if (!options) {
        std::fputs("STC_iGetSetStitchOptions: null pointer used for option information (1).\n",
                   stderr);
        return 1;
    }
    if (type == 1) {
        if (!*options) {
            std::fputs(
                "STC_iGetSetStitchOptions: null stitch options encountered while setting "
                "options.\n",
                stderr);
            return 1;
        }
        // The copy is allocated once, on the first set, and reused. A failed allocation leaves the
        // global null, so a later call can try again.
        if (!g_engine_options) {
            g_engine_options =
                static_cast<STC_StitchOptions*>(std::calloc(1, sizeof(STC_StitchOptions)));
            if (!g_engine_options) return 1;
            STC_vInitStitchOptions(g_engine_options);
        }
        // A caller that got its pointer from type 2 may pass it back here. Source and target are
        // then the same memory, which memcpy does not allow, and there is nothing to copy.
        if (*options != g_engine_options) std::memcpy(g_engine_options, *options, sizeof **options);
        return 0;
    }
    if (type == 2) {
        if (!g_engine_options) {
            std::fputs(
                "STC_iGetSetStitchOptions: options must be set before they can be retrieved.\n",
                stderr);
            return 1;
        }
        *options = g_engine_options;
        // No copy is made: changes through this pointer act on the engine's options at once, and a
        // later set changes what the pointer shows.
        return 0;
    }
    std::fputs("STC_iGetSetStitchOption: invalid argument.\n", stderr);
    return 1;
}

// Does nothing without a record or a callback and returns 0 in each case. The callback runs on the
// calling thread, so the stitch waits for it; writeSection reads cancelRequest right after such a
// call.
extern "C" int STC_iReportStatus(STC_StitchOptions* o, const char* message, float fraction) {
    if (o && o->statusCallback) o->statusCallback(message, fraction);
    return 0;
}

// Without freeRecord just the histograms go and the record stays usable. With it the record itself
// is freed too, so it must have come from malloc or calloc, and the caller's pointer is dead
// afterwards.
extern "C" void STC_vFreeStitchBuffers(STC_StitchOptions* o, int freeRecord) {
    if (!o) return;
    for (auto& h : o->histograms) {
        std::free(h);
        // Null makes calcHistogram allocate a zeroed buffer next time. This is how counting starts
        // afresh, since that function adds to a buffer it finds.
        h = nullptr;
    }
    if (freeRecord) {
        std::free(o->inputName);
        std::free(o->outputName);
        std::free(o->statusFileName);
        std::free(o->logName);
        std::free(o->rawX);
        std::free(o->rawY);
        std::free(o->transX);
        std::free(o->transY);
        std::free(o->hotPixels);
        std::free(o);
    }
}

extern "C" float STC_fCalcOutputBytes(STC_StitchOptions* o) {
    if (!o) return 0;
    int bytes = 2;
    switch (o->outPixelMode) {
        case 0:
            bytes = 1;
            break;
        case 1:
        case 6:
            bytes = 2;
            break;
        case 2:
        case 7:
        case 8:
            bytes = 4;
            break;
        default:
            bytes = 2;
            break;
    }
    // The product starts from a double, so large images do not overflow int: 50000 x 50000 is
    // already 2.5e9. With mode 2, sizes of 1000, 1000, 10 and 1 give 40000000 bytes. The float
    // result keeps about 7 digits, so treat it as an estimate.
    return float(double(o->outSize[0]) * o->outSize[1] * o->outSize[2] * o->outSize[4] * bytes);
}
