// The record's defaults, the command-line parser and the usage text.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "pk_internal.hpp"
#include "pkengine/pk_options.h"
#include "pkengine/usage_text.hpp"

namespace {

const char* yes_no(int flag) {
    return flag ? "yes" : "no";
}

// Reads the arguments an option takes, never past the list.
class Arguments {
  public:
    Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool more() const { return next_ < argc_; }
    // Once the list is used up this returns null, and next_ stays where it is, so further calls
    // return null again.
    const char* take() { return more() ? argv_[next_++] : nullptr; }
    // False means only that the list has run out, and value is then untouched. The next word is
    // taken whatever it looks like, so negative numbers such as "-Bias -5" work. Text that is no
    // number still counts as taken, and atoi turns it into 0.
    bool take_int(int& value) {
        const char* text = take();
        if (!text) return false;
        value = std::atoi(text);
        return true;
    }
    bool take_double(double& value) {
        const char* text = take();
        if (!text) return false;
        value = std::atof(text);
        return true;
    }

  private:
    int argc_;
    char** argv_;
    // Starts at 1 because argv[0] is the program name, so an argc of 0 or 1 yields no arguments.
    int next_ = 1;
};

// On return ResultType is 0, 1 or 2 and the delimiter matches it. Any other code is reported and
// replaced by 0.
void set_delimiter_for(PKAnalysisOptions* o) {
    switch (o->ResultType) {
        case 0:
            o->delimiter = ' ';
            break;
        case 1:
            o->delimiter = '\t';
            break;
        case 2:
            o->delimiter = ',';
            break;
        default:
            // The message has to come before the reset below, since it prints the rejected code.
            pkengine::message(o, PK_MSG_WARNING, "Warning: %d is an invalid results file type.\n",
                              o->ResultType);
            o->ResultType = 0;
            o->delimiter = ' ';
    }
}

// Writes mode only on a match, so an unknown word leaves the caller's setting as it was. The
// comparison is case sensitive, unlike that of the option names: "F32" is not found.
bool data_type_of(const char* word, int& mode) {
    // The -1 of "same" makes open_output() skip its IMAlMode call, so the output keeps the mode it
    // has after the header copy.
    static const struct {
        const char* word;
        int mode;
    } kModes[] = {{"f32", 2}, {"f64", 8}, {"i16", 1},  {"i32", 7},
                  {"u8", 0},  {"u16", 6}, {"same", -1}};
    for (const auto& m : kModes)
        if (std::strcmp(word, m.word) == 0) return mode = m.mode, true;
    return false;
}

}  // namespace

extern "C" {

int PK_InitOptions(PKAnalysisOptions* o) {
    // Verbose is read before the record is cleared, so the caller must hand over a record in which
    // it already has a value.
    if (o->Verbose) PK_Message(o, "Initializing PK analysis options...\n", PK_MSG_INFO);
    // This overwrites every pointer without freeing it, so a record that owns text or buffers has
    // to release them before it is initialised again. Fields not set below stay 0, among them Bkg,
    // T0_Offset, VelMap and lastIndex, whose 0 means no limit on the time points.
    std::memset(o, 0, sizeof *o);
    // Points at a string literal, so it must never be freed or written through.
    o->imageExtension = ".lv";
    o->inputStream = 1;
    o->outputStream = 2;
    o->delimiter = ' ';
    o->BeamRadiusX = 0.5;
    o->BeamRadiusY = 0.5;
    o->SiteType = 2;
    o->NumSites = 1;
    o->totalSites = 1;
    for (int s = 0; s < PK_MAX_SITES; ++s) {
        o->siteKind[s] = 2;
        o->siteRegion[s] = 1;
        o->siteModel[s] = 1;
        o->siteComponents[s] = 1;
    }
    o->SiteROISize = 1.0;
    o->regionThreshold = 0.3;
    o->regionHalfSize = 4.0;
    o->SpotROI = 40.0;
    o->RadialLimit = 2.0;
    o->profileFraction = 0.9999;
    o->ROISampling = 1;
    o->MaxActFactor = 1.0;
    o->activationAtT0 = 1.0;
    o->bleachedFraction = 1.0;
    o->Bias = 50.0;
    o->NormToMean = 1;
    o->PostEventCorrFactor = 1.0;
    o->curvePoints = 50;
    o->DataType = 2;
    o->VelSmoothing = 3;
    o->nx = o->ny = o->nz = o->nw = o->nt = 1;
    o->sequence = 2;
    o->dx = o->dy = o->dz = 1.0f;
    return 0;
}

// An invalid code is the only case in which set_delimiter_for() changes ResultType, so a
// difference from the saved value signals the failure: 5 becomes 0 and the result is 1, while 2
// stays 2 and the result is 0.
int PK_SetResultsDelimiter(PKAnalysisOptions* o) {
    int type = o->ResultType;
    set_delimiter_for(o);
    return type == o->ResultType ? 0 : 1;
}

double PK_SizeOption(const char* option, double value, double fallback) {
    // This test has to come first: NaN < 0 is false, so NaN would pass the range check below as if
    // it were a size.
    if (!std::isfinite(value)) {
        std::fprintf(stderr, "Warning: -%s %g is not a size; %g is used.\n", option, value,
                     fallback);
        return fallback;
    }
    // A negative size is replaced without a message, and zero is accepted: with a fallback of 2.0,
    // -1 gives 2.0 and 0 gives 0.
    return value < 0 ? fallback : value;
}

// Returns 0, or -1 once -RefList or -Help has printed its text; parsing still runs to the end of
// the list, so later options take effect too. Unknown options are passed over silently, and a
// repeated option overrides the earlier one. menuFlag may be null.
int PK_ParseArguments(PKAnalysisOptions* o, int argc, char** argv, int* menuFlag) {
    if (o->Verbose) pkengine::message(o, PK_MSG_INFO, "Parsing argument list (%d args)...\n", argc);
    int result = 0;
    Arguments args(argc, argv);
    while (args.more()) {
        const char* arg = args.take();
        if (!arg || arg[0] != '-') continue;
        const char* word = arg + 1;
        // Compares the whole word without regard to case, so "-zw" cannot be taken for "-Z" and
        // the order of the branches does not matter.
        auto is = [word](const char* name) { return strcasecmp(word, name) == 0; };
        int n = 0;
        double v = 0;
        if (is("Input")) {
            if (const char* name = args.take()) {
                pkengine::replace_text(&o->Input, name);
                pkengine::replace_text(&o->inputFileName, name);
            }
        } else if (is("Output")) {
            if (const char* name = args.take()) pkengine::replace_text(&o->Output, name);
        } else if (is("Log")) {
            if (const char* name = args.take()) pkengine::replace_text(&o->Log, name);
        } else if (is("ResultType")) {
            if (args.take_int(n)) {
                // A negative code becomes 0 quietly, while one that is too large reaches
                // set_delimiter_for() and is reported there.
                o->ResultType = n < 0 ? 0 : n;
                set_delimiter_for(o);
            }
        } else if (is("DataType")) {
            if (const char* type = args.take()) data_type_of(type, o->DataType);
        } else if (is("VelMap")) {
            o->VelMap = 1;
        } else if (is("VelSmoothing")) {
            if (args.take_int(n)) {
                // A smoothing kernel needs a centre pixel, so its size must be odd: 4 becomes 5.
                // Negative sizes become 0, which turns smoothing off.
                if (n < 0) n = 0;
                if (n > 0 && n % 2 == 0) ++n;
                o->VelSmoothing = n;
            }
        } else if (is("ZW")) {
            // Z comes first, then W. If only one number follows, W keeps its value.
            if (args.take_int(n)) o->Z = n;
            if (args.take_int(n)) o->W = n;
        } else if (is("Z")) {
            if (args.take_int(n)) o->Z = n;
        } else if (is("W")) {
            if (args.take_int(n)) o->W = n;
        } else if (is("Bias")) {
            if (args.take_double(v)) o->Bias = v;
        } else if (is("Bkg")) {
            if (args.take_double(v)) o->Bkg = v;
        } else if (is("Photosensor")) {
            o->Photosensor = 1;
        } else if (is("NoPhotosensor")) {
            o->Photosensor = 0;
        } else if (is("NormToMean")) {
            o->NormToMean = 1;
        } else if (is("NoNormToMean")) {
            o->NormToMean = 0;
        } else if (is("Model")) {
            if (args.take_int(n)) o->siteModel[0] = (n < 0 || n > 8) ? 0 : n;
        } else if (is("SiteType")) {
            if (args.take_int(n)) o->SiteType = (n < 0 || n > 2) ? 2 : n;
        } else if (is("Type")) {
            if (args.take_int(n)) o->Type = n < 1 ? 1 : n;
        } else if (is("NumComponents")) {
            if (args.take_int(n)) o->siteComponents[0] = n < 1 ? 1 : (n > 2 ? 2 : n);
        } else if (is("NumSites")) {
            if (args.take_int(n)) {
                o->NumSites = n < 0 ? 0 : (n > PK_MAX_FOUND_SITES ? PK_MAX_FOUND_SITES : n);
                // This branch and -NumExtraSites both recompute the total, so the two options may
                // come in either order.
                o->totalSites = o->NumSites + o->NumExtraSites;
            }
        } else if (is("NumExtraSites")) {
            if (args.take_int(n)) {
                // The limit must be applied before the loop, as n is both the number of X Y pairs
                // read and the bound for extraX and extraY. Surplus pairs stay in the list, where
                // the main loop passes over them.
                n = n < 0 ? 0 : (n > PK_MAX_EXTRA_SITES ? PK_MAX_EXTRA_SITES : n);
                o->NumExtraSites = n;
                for (int s = 0; s < n; ++s) {
                    const char* x = args.take();
                    const char* y = args.take();
                    // sscanf leaves the coordinate unchanged if the text is no number.
                    if (x) std::sscanf(x, "%lf", &o->extraX[s]);
                    if (y) std::sscanf(y, "%lf", &o->extraY[s]);
                }
                o->totalSites = n + o->NumSites;
            }
        } else if (is("MaxActFactor")) {
            // Anything below 1.0001 is raised to it, so a factor given here stays above 1.
            if (args.take_double(v)) o->MaxActFactor = v < 1.0001 ? 1.0001 : v;
        } else if (is("T0_Offset")) {
            if (args.take_double(v)) o->T0_Offset = v;
        } else if (is("PostEventCorrFactor")) {
            if (args.take_double(v)) o->PostEventCorrFactor = v;
        } else if (is("LastTime")) {
            // The option counts time points from 1 and the field from 0: "-LastTime 20" stores 19.
            if (args.take_int(n)) o->lastIndex = n < 1 ? 0 : n - 1;
        } else if (is("SpotROI")) {
            if (args.take_double(v)) {
                if (!std::isfinite(v))
                    std::fprintf(stderr, "Warning: -SpotROI %g is not a size; 40 um is used.\n", v);
                o->SpotROI = v < 0 || !std::isfinite(v) ? 40.0 : v;
            }
        } else if (is("SiteROISize")) {
            if (args.take_double(v)) o->SiteROISize = PK_SizeOption("SiteROISize", v, 1.0);
        } else if (is("BeamRadiusX")) {
            if (args.take_double(v)) o->BeamRadiusX = PK_SizeOption("BeamRadiusX", v, 1.0);
        } else if (is("BeamRadiusY")) {
            // The fallback is the X radius as it stands at this point. After PK_InitOptions(),
            // "-BeamRadiusX 0.8 -BeamRadiusY -1" gives 0.8 for both, whereas with the two options
            // swapped Y becomes 0.5.
            if (args.take_double(v))
                o->BeamRadiusY = PK_SizeOption("BeamRadiusY", v, o->BeamRadiusX);
        } else if (is("ROISampling")) {
            if (args.take_int(n)) o->ROISampling = n < 0 ? 1 : n;
        } else if (is("RadialLimit")) {
            if (args.take_double(v)) o->RadialLimit = PK_SizeOption("RadialLimit", v, 2.0);
        } else if (is("Elliptic")) {
            o->Elliptic = 1;
        } else if (is("Symmetric")) {
            o->Elliptic = 0;
        } else if (is("GenerateK")) {
            o->GenerateK = 1;
        } else if (is("NoMenu")) {
            if (menuFlag) *menuFlag = 0;
        } else if (is("AutoRun")) {
            o->AutoRun = 1;
        } else if (is("NoAutoRun")) {
            o->AutoRun = 0;
        } else if (is("RefList")) {
            PK_WriteRefList(o, nullptr);
            result = -1;
        } else if (is("Verbose") || is("v")) {
            o->Verbose = 1;
            std::puts("Verbose mode is on.");
        } else if (is("Help") || is("h")) {
            PK_PrintUsage(o, argv[0]);
            result = -1;
        }
    }
    // Runs even when no -SiteType was given, and gives every site the same kind, so values put
    // into siteKind before parsing are lost. set_factors() later picks its reference by
    // siteKind[0].
    for (int s = 0; s < PK_MAX_SITES; ++s) o->siteKind[s] = o->SiteType;
    return result;
}

// The defaults shown are the record's current values, so options parsed before -Help appear as
// defaults: "-Bias 20 -Help" passes 20 to the levels section.
int PK_PrintUsage(const PKAnalysisOptions* o, const char* program) {
    pkengine::usage_head("PK analysis", program);
    std::printf("  -ResultType Code       Results file type (%d=%s, %d=%s, %d=%s)\n", 0,
                "Log File (.log)", 1, "Tab Delimited (.txt)", 2, "Comma Separated (.csv)");
    std::puts("  -Z ZNum                Active Z section (0 based) [default: ZNum=NZ/2].");
    std::printf("  -W WNum                Active wavelength number (0 based) [default: WNum=%d].\n",
                o->W);
    pkengine::usage_levels(o->Bias, o->Bkg, o->NormToMean, o->Photosensor);
    std::printf(
        "  -VelMap                Calculate intensity velocity and acceleration maps "
        "[default=%s].\n",
        yes_no(o->VelMap));
    std::printf(
        "  -VelSmoothing Size     Velocity map smoothing kernel size in pixels [default=%d, "
        "0=no smoothing].\n",
        o->VelSmoothing);
    std::printf(
        "  -Model Value           Recovery model [default=%d, smooth curve=%d, 2D diffusion=%d, "
        "2 component=%d, logistic=%d].\n",
        o->siteModel[0], 1, 2, 3, 7);
    std::printf("  -Type Value            Recovery data type [default=%d].\n", o->Type);
    std::printf(
        "  -SiteType Value        PK site type [default=%d, bleach=%d, activation=%d, auto=%d].\n",
        o->SiteType, 0, 1, 2);
    std::printf("  -NumComponents Value   Number of recovery components [default=%d].\n",
                o->siteComponents[0]);
    std::printf("  -NumSites Value        Expected number of PK event sites [default=%d].\n",
                o->NumSites);
    std::printf("  -NumExtraSites N X1 Y1... XN YN   Number of extra PK sites [default=%d].\n",
                o->NumExtraSites);
    std::printf(
        "  -MaxActFactor Value    Maximum activation factor. Values <=1 will set "
        "MaxActFactor=4xA(0) [default=%.1f].\n",
        o->MaxActFactor);
    std::printf("  -T0_Offset dT          T0 offset [default=%.3f secs].\n", o->T0_Offset);
    std::printf(
        "  -PostEventCorrFactor   Post-event intensity correction factor [default=%.3f X].\n",
        o->PostEventCorrFactor);
    std::puts("  -LastTime N            Last time point number [default=number of time points]");
    std::printf("  -SpotROI W             Laser spot search ROI [default=%.2f um].\n", o->SpotROI);
    std::printf(
        "  -SiteROISize X         PK Site ROI size as a fraction of spot size [default=%.2f X].\n",
        o->SiteROISize);
    std::printf(
        "  -ROISampling N         Pixel increment within the beam sub-region [default=%d "
        "pixels].\n",
        o->ROISampling);
    pkengine::usage_shape(o->Elliptic, o->GenerateK, PK_K_TABLE_PATH);
    std::puts("  -RefList               Display a list of PA and FRAP references.");
    std::printf(
        "  -AutoRun               Run automatically rather than presenting UI (default=%s).\n",
        yes_no(o->AutoRun));
    std::puts("  -NoAutoRun             See \"-AutoRun\".");
    pkengine::usage_tail();
    return 0;
}

}  // extern "C"
