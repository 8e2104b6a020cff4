// The record's defaults, the command line and usage text, the message
// routine and the release of the record.

#include <strings.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frap_internal.hpp"
#include "imwin/imfile.h"
#include "pkengine/pk_lmfit.h"
#include "pkengine/pk_options.h"
#include "pkengine/usage_text.hpp"

namespace frapengine {

// Formats into a fixed buffer and passes the text to FRAP_vMessage, which decides what is shown,
// stored or fatal. Text beyond 2047 characters is cut off. With the default options a call at
// error level does not return.
void message(FrapEngineOptions* options, int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    FRAP_vMessage(options, text, level);
}

// The setter returns the style that was in force. The destructor sets it again, so nested guards
// restore each other's styles in reverse order and an early return cannot leave the variant
// switched on.
SolverStyle::SolverStyle() : previous_(PK_SetSolverStyle(1)) {}
SolverStyle::~SolverStyle() {
    PK_SetSolverStyle(previous_);
}

}  // namespace frapengine

namespace {

using frapengine::message;

// Clears the pointer after freeing it, so releasing the same field twice does nothing. The memory
// must come from malloc or a relative such as strdup.
template <typename T>
void release(T*& p) {
    std::free(p);
    p = nullptr;
}

// The field owns its copy, so the argument strings need not outlive the call. The old text is
// freed first, hence text must not point into the field being replaced.
void set_text(char** field, const char* text) {
    std::free(*field);
    *field = text ? strdup(text) : nullptr;
}

// Compares whole words without regard to case: "bias" matches "Bias", but a shortened "Bia" does
// not.
bool named(const char* word, const char* name) {
    return strcasecmp(word, name) == 0;
}

// Frees the run's arrays, planes and pixel lists and closes its streams; an
// output image not yet published is removed.
void release_run(FrapEngineOptions* o);

}  // namespace

extern "C" {

// With messages off nothing is printed and the process goes on, but an error text is still kept in
// lastError. With messages on, an error is printed, stored and, if exitOnError is set, ends the
// process. So the error returns after a message call are reached only when one of the two flags is
// off.
void FRAP_vMessage(FrapEngineOptions* o, const char* text, int level) {
    if (!text) text = "";
    if (!o || !o->messagesOn) {
        if (o && level == FRAP_MSG_ERROR)
            std::snprintf(o->lastError, sizeof o->lastError, "%s", text);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
    if (level != FRAP_MSG_ERROR) return;
    std::snprintf(o->lastError, sizeof o->lastError, "%s", text);
    if (o->exitOnError) std::exit(255);
}

// Resets the record without freeing what it points to, so a used record must go through the
// release functions first. verbose is read before the reset and must already hold a value.
int FRAP_iInitOptions(FrapEngineOptions* o) {
    if (o->verbose) std::printf("Initializing FRAP analysis options...\n");
    // Every count, flag, array and result starts at zero.
    *o = FrapEngineOptions{};
    o->messagesOn = 1;
    o->exitOnError = 1;
    // Points to a literal, so this field is not among those FRAP_iFreeOptions frees.
    o->outputExtension = ".lv";
    o->inputStream = 1;
    o->outputStream = 2;
    o->separator = ' ';
    o->nx = o->ny = o->nz = o->nw = o->nt = 1;
    o->sequence = 2;
    o->dx = o->dy = o->dz = 1.0f;
    o->model = 1;
    o->numSites = 1;
    o->regionType = 1;
    o->regionFactor = 1.0;
    o->bleachThreshold = 0.3;
    o->bleachHalfWidth = 4.0;
    o->components = 1;
    o->beamRadiusX = o->beamRadiusY = 0.5;
    o->spotROI = 40.0;
    o->radialLimit = 2.0;
    o->roiSampling = 1;
    o->bias = 50.0;
    o->normToMean = 1;
    // Mode 2 is the one that -DataType f32 selects.
    o->dataType = 2;
    o->curvePoints = 50;
    return 0;
}

// Goes through the words once, and a later option overrides an earlier one. Words without a
// leading dash, unknown options and options whose values are missing at the end of the line are
// passed over silently. Returns -1 when help or the reference list was asked for, otherwise 0.
int FRAP_iParseArgs(FrapEngineOptions* o, int argc, char** argv, int* menuFlag) {
    if (o->verbose) std::printf("Parsing argument list (%d args)...\n", argc);
    int result = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg || arg[0] != '-') continue;
        const char* name = arg + 1;
        const bool has1 = i + 1 < argc;
        const bool has2 = i + 2 < argc;
        // Moves i on to the value, so the loop does not look at it as an option. That lets "-Bias
        // -5" work although the value starts with a dash. Text that is not a number reads as 0.
        auto next_int = [&]() { return std::atoi(argv[++i]); };
        auto next_double = [&]() { return std::atof(argv[++i]); };
        if (named(name, "Input") && has1) {
            set_text(&o->input, argv[++i]);
            // The file name starts as a separate copy of the input, so either can be replaced or
            // freed on its own.
            set_text(&o->inputFileName, o->input);
        } else if (named(name, "Output") && has1) {
            set_text(&o->output, argv[++i]);
        } else if (named(name, "Log") && has1) {
            set_text(&o->log, argv[++i]);
        } else if (named(name, "DataType") && has1) {
            // "same" is stored as -1, which makes the preparation keep the input's pixel type. A
            // word not in the table leaves the earlier setting in place.
            static const struct {
                const char* word;
                int mode;
            } kModes[] = {{"u8", 0},  {"i16", 1}, {"f32", 2},  {"u16", 6},
                          {"i32", 7}, {"f64", 8}, {"same", -1}};
            const char* word = argv[++i];
            for (const auto& m : kModes)
                if (named(word, m.word)) o->dataType = m.mode;
        } else if (named(name, "ZW") && has2) {
            o->W = next_int();
            o->Z = next_int();
        } else if (named(name, "Bias") && has1) {
            o->bias = next_double();
        } else if (named(name, "Bkg") && has1) {
            o->background = next_double();
        } else if (named(name, "Photosensor")) {
            o->photosensor = 1;
        } else if (named(name, "NoPhotosensor")) {
            o->photosensor = 0;
        } else if (named(name, "NormToMean")) {
            o->normToMean = 1;
        } else if (named(name, "NoNormToMean")) {
            o->normToMean = 0;
        } else if (named(name, "Model") && has1) {
            o->model = next_int();
            // A number outside 0 to 7 becomes 0, the value for which both best-fit reports write
            // nothing and return 1.
            if (o->model < 0 || o->model > 7) o->model = 0;
        } else if (named(name, "Type") && has1) {
            o->dataSource = next_int();
            if (o->dataSource < 1) o->dataSource = 1;
        } else if (named(name, "NumComponents") && has1) {
            o->components = next_int();
            if (o->components < 1) o->components = 1;
            if (o->components > 2) o->components = 2;
        } else if (named(name, "NumSites") && has1) {
            o->numSites = next_int();
            if (o->numSites < 1) o->numSites = 1;
        } else if (named(name, "T0_Offset") && has1) {
            o->t0Offset = next_double();
        } else if (named(name, "SpotROI") && has1) {
            o->spotROI = next_double();
            // Only infinity or not-a-number gets a warning. A negative size falls back to 40
            // without one, and 0 is kept.
            if (!std::isfinite(o->spotROI))
                std::fprintf(stderr, "Warning: -SpotROI %g is not a size; 40 um is used.\n",
                             o->spotROI);
            if (o->spotROI < 0 || !std::isfinite(o->spotROI)) o->spotROI = 40.0;
        } else if (named(name, "BeamRadiusX") && has1) {
            o->beamRadiusX = PK_SizeOption("BeamRadiusX", next_double(), 1.0);
        } else if (named(name, "BeamRadiusY") && has1) {
            // Hands over the X radius as it stands at this point, so a -BeamRadiusX further along
            // the line has no influence on it.
            o->beamRadiusY = PK_SizeOption("BeamRadiusY", next_double(), o->beamRadiusX);
        } else if (named(name, "ROISampling") && has1) {
            o->roiSampling = next_int();
            if (o->roiSampling < 0) o->roiSampling = 1;
        } else if (named(name, "RadialLimit") && has1) {
            o->radialLimit = PK_SizeOption("RadialLimit", next_double(), 2.0);
        } else if (named(name, "Elliptic")) {
            o->elliptic = 1;
        } else if (named(name, "Symmetric")) {
            o->elliptic = 0;
        } else if (named(name, "GenerateK")) {
            o->generateK = 1;
        } else if (named(name, "NoMenu")) {
            // The menu flag belongs to the caller, who may pass null when there is no menu to turn
            // off.
            if (menuFlag) *menuFlag = 0;
        } else if (named(name, "RefList")) {
            PK_WriteRefList(nullptr, nullptr);
            result = -1;
        } else if (named(name, "Verbose") || named(name, "v")) {
            o->verbose = 1;
            std::printf("Verbose mode is on.\n");
        } else if (named(name, "Help") || named(name, "h")) {
            // The usage text shows the record's present values as the defaults, so options placed
            // before -Help change what it prints. Parsing carries on afterwards.
            FRAP_vUsage(o, argv[0] ? argv[0] : "frapfit");
            result = -1;
        }
    }
    std::fflush(stdout);
    return result;
}

// Only reads the record, so the numbers shown are those in force at the call, not a fixed list.
void FRAP_vUsage(const FrapEngineOptions* o, const char* program) {
    pkengine::usage_head("FRAP analysis", program);
    std::printf(
        "  -ZW ZNum WNum          FRAP Z section and wavelength number (0 based) [defaults: "
        "Z=NZ/2, "
        "W=%d].\n",
        o->W);
    pkengine::usage_levels(o->bias, o->background, o->normToMean, o->photosensor);
    std::printf("  -Model Value           Recovery model [default=%d].\n", o->model);
    std::printf("  -Type Value            Recovery data type [default=%d].\n", o->dataSource);
    std::printf("  -NumComponents Value   Number of recovery components [default=%d].\n",
                o->components);
    std::printf("  -NumSites Value        Number of bleach sites [default=%d].\n", o->numSites);
    std::printf("  -T0_Offset dT          T0 offset [%.3f secs].\n", o->t0Offset);
    std::printf("  -SpotROI W             Laser spot search ROI [%f um].\n", o->spotROI);
    std::printf(
        "  -ROISampling N         Pixel increment within the beam sub-region [%d pixels].\n",
        o->roiSampling);
    pkengine::usage_shape(o->elliptic, o->generateK, FRAP_K_TABLE_PATH);
    std::puts("  -RefList               Display a list of FRAP references.");
    pkengine::usage_tail();
    std::fflush(stdout);
}

// Ends a run that went through: finishes the log, puts the image in place, publishes or drops the
// log, then frees the run's memory. Returns 1 if one of the files could not be put in place.
int FRAP_iReleaseRun(FrapEngineOptions* o) {
    // The image replaces its name only when the log was written whole, and
    // the log only when the image was.
    bool whole = true;
    // Comes before the commit, so that a full disk shows up in the log while the earlier image can
    // still be kept.
    if (o->logFile) whole = frapengine::finish_log(o);
    if (o->outputOpen && o->outputComplete && whole) {
        if (int rc = IMCommit(o->outputStream)) {
            frapengine::message(o, FRAP_MSG_ERROR, "Unable to write output file (%s, status=%d)\n",
                                o->output ? o->output : "", rc);
            whole = false;
        }
        // Cleared even when the commit failed, so release_run does not close the stream again. An
        // image that was not committed keeps the flag and is closed there.
        o->outputOpen = 0;
    }
    if (o->logFile && !frapengine::publish_log(o, whole)) whole = false;
    release_run(o);
    return whole ? 0 : 1;
}

// For a run that stopped early: the log is dropped without a finish line, and an open image is
// closed without a commit, so neither takes its final name.
int FRAP_iAbandonRun(FrapEngineOptions* o) {
    if (o->logFile) frapengine::publish_log(o, false);
    release_run(o);
    return 0;
}

}  // extern "C"

namespace {

// Leaves times, recovery and the factor arrays alone, so the results can still be read after the
// run; FRAP_iFreeOptions frees them. Pointers, count and flags are cleared, which makes a second
// call harmless.
void release_run(FrapEngineOptions* o) {
    release(o->peak);
    release(o->base);
    release(o->centreX);
    release(o->centreY);
    release(o->radiusX);
    release(o->radiusY);
    release(o->orientation);
    release(o->profileChi2);
    release(o->shiftX);
    release(o->shiftY);
    release(o->averagePre);
    release(o->planeA);
    release(o->planeB);
    release(o->planeC);
    release(o->bleachX);
    release(o->bleachY);
    o->bleachCount = 0;
    if (o->inputOpen) IMClose(o->inputStream);
    if (o->outputOpen) IMClose(o->outputStream);
    o->inputOpen = o->outputOpen = o->outputComplete = 0;
}

}  // namespace

extern "C" {

// Frees the option texts and the result arrays only. Planes, profile arrays, the log and the image
// streams belong to FRAP_iReleaseRun or FRAP_iAbandonRun, one of which has to come first.
int FRAP_iFreeOptions(FrapEngineOptions* o) {
    if (o->verbose) std::printf("Closing FRAP analysis program...\n");
    release(o->input);
    release(o->output);
    release(o->log);
    release(o->inputFileName);
    release(o->times);
    release(o->recovery);
    release(o->photosensorFactor);
    release(o->meanFactor);
    release(o->combinedFactor);
    return 0;
}

}  // extern "C"
