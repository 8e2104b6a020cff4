#pragma once
// The photo-kinetic engine's record of options and working state, its
// defaults, the command-line parser and usage, and the engine's messages,
// K table and reference list.

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PK_MAX_FOUND_SITES 100
#define PK_MAX_EXTRA_SITES 10
#define PK_MAX_SITES (PK_MAX_FOUND_SITES + PK_MAX_EXTRA_SITES)
#define PK_K_TABLE_PATH "/tmp/frap_k_table.dat"

// Message levels of PK_Message.
enum { PK_MSG_ERROR = 0, PK_MSG_WARNING = 1, PK_MSG_INFO = 2 };

// Every text field and array is malloc'ed and owned by the record; "per
// time" arrays hold nt entries, per-site arrays PK_MAX_SITES.
typedef struct PKAnalysisOptions {
    int AutoRun;  // run without a window: messages to stderr, an error exits
    int Verbose;
    char* Input;                 // file name or window number
    char* Output;                // file name or window number
    char* Log;                   // results file name
    const char* imageExtension;  // appended to Output when not contained
    char* inputFileName;         // reported input name
    int inputStream;
    int outputStream;
    int inputOpen, outputOpen;  // the run's streams are open
    // The output image is whole: the run's close puts it in place of any
    // earlier file of its name (until then it is a private temporary).
    int outputComplete;
    FILE* resultsFile;  // written under a temporary, published at its close
    char delimiter;
    int ResultType;        // 0 log, 1 tab-delimited, 2 comma-separated
    double* profileDepth;  // per time: response minus base
    double* profileBase;
    double* profileAngle;  // radians
    double* profileMerit;
    double* profileRadiusX;  // micrometres
    double* profileRadiusY;
    // mean radius, SD, mean X radius, SD, mean Y radius, SD, X radius at T0,
    // Y radius at T0, mean orientation, SD
    double profileStats[10];
    double BeamRadiusX, BeamRadiusY;  // micrometres
    double* shiftX;                   // per time, micrometres (always zero)
    double* shiftY;
    int Type;      // 1 Gaussian profile per time point, else central fraction
    int SiteType;  // 0 bleach, 1 activation, 2 auto
    int NumSites;
    int NumExtraSites;
    int totalSites;
    int Elliptic;
    int siteKind[PK_MAX_SITES];    // 0 bleach, 1 activation, 2 auto, 3 extra
    int siteRegion[PK_MAX_SITES];  // 0 box, 1 disc, 2 threshold pixel list
    double SiteROISize;            // fraction of the beam radius
    double regionThreshold;
    double regionHalfSize;  // micrometres
    int* regionX;           // threshold pixel list of the current site
    int* regionY;
    int regionCount;
    int siteModel[PK_MAX_SITES];  // 1 smooth, 2 2D diffusion, 3 multi, 7 logistic
    int siteComponents[PK_MAX_SITES];
    double* siteX[PK_MAX_SITES];  // per time, micrometres
    double* siteY[PK_MAX_SITES];
    double extraX[PK_MAX_EXTRA_SITES];  // micrometres
    double extraY[PK_MAX_EXTRA_SITES];
    double SpotROI;      // micrometres
    double RadialLimit;  // parsed, unused
    double profileFraction;
    int ROISampling;
    double MaxActFactor;
    double activationAtT0;
    double activationFinal[2];
    double activatedFraction[2];
    double bleachedFraction;
    double postBleachFraction;
    double mobileFraction[2];
    double diffusionCoeff[2];  // um^2/s
    double componentMark[2];
    double bleachK;
    double halfTimeRatio[2];
    double timeConstant[2];  // seconds
    double halfTime[2];      // seconds
    int fitDone;
    double fitMerit;
    double fitErrors[4];  // mean |r|, SD, mean r, SD
    double lgcBase, lgcRate1, lgcRate2, lgcHalfTime;
    double lgcMerit;
    double lgcErrors[4];
    int preCount;   // pre-event time points; index of the first post-event one
    int postCount;  // post-event time points analysed
    int lastIndex;  // last time point analysed (0 on input: all)
    double* times;  // per time, seconds from the event
    double* response;
    double* responseSigma;
    double siteReference[PK_MAX_SITES];
    double Bias;
    double Bkg;
    int Photosensor;
    int NormToMean;
    double* photosensorFactor;  // per time
    double* meanFactor;
    double* combinedFactor;
    double T0_Offset;  // seconds
    double PostEventCorrFactor;
    int curvePoints;
    int GenerateK;
    int DataType;  // output pixel mode, -1 the input's
    int VelMap;
    int VelSmoothing;
    float* averagePre;  // nx x ny
    float* planeA;
    float* planeB;
    float* planeRead;
    int nx, ny, nz, nw, nt;
    int npix;
    int sequence;
    int W;             // analysed wavelength (0 based)
    int Z;             // analysed focal plane (0 based)
    float dx, dy, dz;  // micrometres
} PKAnalysisOptions;

// Sets every field to its default; names and arrays become NULL (not freed).
// 0.
int PK_InitOptions(PKAnalysisOptions* options);
// Parses single-dash options from argv[1] on; never reads past argc. 0, or -1
// when -Help, -h or -RefList was given. -NoMenu clears *menuFlag (may be
// NULL).
int PK_ParseArguments(PKAnalysisOptions* options, int argc, char** argv, int* menuFlag);
// The option list on standard output with the record's values as defaults. 0.
int PK_PrintUsage(const PKAnalysisOptions* options, const char* programName);

// A size option's value: `fallback` for a negative one, and for one that is not
// finite too, after "Warning: -<option> <value> is not a size; <fallback> is used."
double PK_SizeOption(const char* option, double value, double fallback);
// delimiter from ResultType; 1 (type 0, space) after a warning for an
// unknown type, else 0.
int PK_SetResultsDelimiter(PKAnalysisOptions* options);

// Reports `text` at a level. With AutoRun the text goes unchanged to stderr
// and an error ends the process with status 255; otherwise it is shown only
// with Verbose (information on stdout, errors and warnings on stderr).
void PK_Message(const PKAnalysisOptions* options, const char* text, int level);
// The text of the last error PK_Message was given (whatever it showed), ""
// when none; PK_ClearLastError forgets it. For windows that report a failed
// run themselves.
const char* PK_LastError(void);
void PK_ClearLastError(void);
// Where -GenerateK writes the K table: $FRAP_K_TABLE when set and not empty,
// else PK_K_TABLE_PATH.
const char* PK_KTablePath(void);
// Writes the K table (fractions first, first+step, ... below end) to `path`,
// replacing the file whole. 0, or 1 on invalid parameters or when the file
// cannot be written.
int FRAP_iGenK_Table(const PKAnalysisOptions* options, const char* path, double first, double end,
                     double step, double tolerance);
// The reference list to `path`, or to standard output when path is NULL or
// empty. 0, or 1 when the file cannot be created.
int PK_WriteRefList(const PKAnalysisOptions* options, const char* path);

#ifdef __cplusplus
}
#endif
