#pragma once
// The normalised output image of a photo-kinetic run, site finding, site
// regions and responses, and the sampling helpers they share. Every routine
// works on the record; those that report through PK_Message return 1 after
// an error (which ends the process under AutoRun), else 0.

#include "pkengine/pk_options.h"

#ifdef __cplusplus
extern "C" {
#endif

// Output wavelengths: normalised intensity, ratio to the average pre-event
// image, region of interest, velocity and acceleration (the last two with
// VelMap).
enum {
    PK_WAVE_INTENSITY = 0,
    PK_WAVE_RATIO = 1,
    PK_WAVE_ROI = 2,
    PK_WAVE_VELOCITY = 3,
    PK_WAVE_ACCELERATION = 4
};

// Opens Input on inputStream, splits the series at the event and writes the
// normalised image (3 or 5 wavelengths, one plane) to Output on
// outputStream; both streams stay open. Allocates the record's planes,
// normalisation factors, per-time profile arrays and the positions of
// totalSites sites. 0, or 1 after an error.
int PK_ExtractProfiles(PKAnalysisOptions* options);
// Copies each input section's extended header (plane Z, wavelength W) to
// every output wavelength of its time point, the time stamp made relative
// to T0_Offset. 0, or 1 after an error.
int PK_CopyExtendedHeader(PKAnalysisOptions* options);

// Finds NumSites event sites on the ratio at the first post-event time
// point (may lower NumSites and totalSites), places the extra sites. 0, or
// 1 when the candidate lists cannot be allocated.
int PK_FindSites(PKAnalysisOptions* options);
// Rebuilds a threshold region for time t; at t 0 sets siteReference. 0.
int PK_UpdateSiteRegion(PKAnalysisOptions* options, int site, int t);
// The threshold pixel list of the site at time t. 0.
int PK_ThresholdRegion(PKAnalysisOptions* options, int site, int t);
// Measures the mean ratio of the site region at t, paints the region into
// the region-of-interest wavelength and, at the last time point, collects
// the response. 0.
int PK_CentralFraction(PKAnalysisOptions* options, int site, int t);
// times, response and responseSigma for every time point. 0, or 1 after an
// error.
int PK_CollectResponse(PKAnalysisOptions* options);

// Gives the extra sites model 7 and their fixed positions at every time. 0.
int PK_SetExtraSites(PKAnalysisOptions* options);
// The sampling box of a site at time t: centre column and row, half-widths
// hx and hy, beam half-widths rx and ry, a combined size n, the disc radius
// (pixels). Outputs may be NULL. 0, or 1 when a pixel size is not positive.
int PK_SiteBox(const PKAnalysisOptions* options, int site, int t, int* column, int* row, int* hx,
               int* hy, int* rx, int* ry, int* n, double* radius);
// Mean of the site region's pixels in a width x height plane; 0 without a
// pixel.
double PK_SiteMean(const PKAnalysisOptions* options, int site, int t, const float* plane, int width,
                   int height);
// Mean over the in-image part of the size x size window around each pixel
// (an even size uses size + 1); nothing is written for a size below 1.
void PK_Smooth3x3(float* out, const float* in, int width, int height, int size);
// Least-squares line; slope 0.0001, intercept 0, correlation 0 when the
// count is below 1 or x or y does not vary. 0.
int PK_LineFit(const double* x, const double* y, int count, double* slope, double* intercept,
               double* correlation);
// X and Y radius at time zero into profileStats[6] and [7]. 0.
int PK_ProfileRadiusAtT0(PKAnalysisOptions* options);
// The profile summary in profileStats. 0, or 1 without a post-event point.
int PK_ProfileStats(PKAnalysisOptions* options);

#ifdef __cplusplus
}
#endif
