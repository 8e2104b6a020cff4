#pragma once
// The results file of a photo-kinetic run and its report sections, the
// site fits (recovery, activation, logistic compartment, Gaussian profile),
// the model-curve generators and the run itself.

#include <stdio.h>

#include "pkengine/pk_options.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results file. Every writer returns 1 without writing when no file is open.
// Starts the file named by Log and writes the header; the handle, or NULL
// when no name is set, a file is already open or the file cannot be created
// (a warning names the reason; a symbolic link at the name is refused). The
// file is written under a temporary beside the name and replaces an earlier
// file of that name only when PK_CloseResults completes it.
FILE* PK_OpenResults(PKAnalysisOptions* options);
int PK_WriteMeasurementInfo(PKAnalysisOptions* options);
// The section of a site without a fitted model.
int PK_WriteSiteResponse(PKAnalysisOptions* options, int site);
// The closing site table and finish line; closes the file and puts it in
// place. 0; 1 without a file, or (after an error message) when the file
// could not be written whole, the name then left as it was.
int PK_CloseResults(PKAnalysisOptions* options);

// Best-fit sections. The four recovery and activation writers also return 1
// for a site of model 0, LGC_WriteResults for a site whose model is not 7.
int FRAP_WriteResults(PKAnalysisOptions* options, int site);
int FRAP_N_WriteResults(PKAnalysisOptions* options, int site);
int PA_WriteResults(PKAnalysisOptions* options, int site);
int PA_N_WriteResults(PKAnalysisOptions* options, int site);
int LGC_WriteResults(PKAnalysisOptions* options, int site);
int GN_WriteProfileResults(PKAnalysisOptions* options, int site);

// Fits of a site's response. Each starts from the default results, so a fit
// that never converges reports those (with a warning), never another
// site's. 0, or 1 after a message (no points, no memory, bad component
// count).
int PK_FitResponse(PKAnalysisOptions* options, int site);
int FRAP_N_FitRecovery(PKAnalysisOptions* options, int site);
// Orders the fitted components by descending diffusion coefficient; equal
// ones keep their order. 0.
int FRAP_SortComponents(PKAnalysisOptions* options, int site);
int LGC_FitResponse(PKAnalysisOptions* options, int site);

// Gaussian concentration profile at time t (Type 1). a = (base, depth,
// x0, y0, a, b, angle); value base + depth exp(-(a u^2 + b v^2)).
double GN_EllipticModel(const double* a, double x, double y);
// Forward differences with step 0.3 over the first `count` parameters.
void GN_EllipticModelDerivs(const double* a, int count, double* derivs, double x, double y);
// Curvature (rows of 9), gradient and merit sum |r| / sigma^2 over points
// (x, y, v, sigma); elliptic selects the 7-parameter model, else GN_Model.
int GN_LMCurvature(const double* x, const double* y, const double* v, const double* sigma, int n,
                   const double* a, int mfit, int elliptic, double alpha[][9], double* beta,
                   double* chisq);
// One Levenberg-Marquardt step as the other instances (pk_lmfit.h).
int GN_LMStep(const double* x, const double* y, const double* v, const double* sigma, int n,
              double* a, int ma, int mfit, int elliptic, double covar[][9], double alpha[][9],
              double* chisq, double* lambda);
int PK_FitProfile(PKAnalysisOptions* options, int site, int t);
// The fitted surface of time t into planeB. 0.
int PK_PaintProfile(PKAnalysisOptions* options, int site, int t);
// siteReference of the site: mean of averagePre where the spot's q < limit.
// 0, or 1 without averagePre.
int PK_SpotReferenceMean(PKAnalysisOptions* options, int site, double limit);

// Model curves for graphs: count points (two pre-event ones at 1.0, then
// the model); *x and *y are malloc'ed and owned by the caller. 0, or 1
// after a warning.
int FRAP_iGenModelRecoveryData(const PKAnalysisOptions* options, const double* D, const double* f,
                               int N, int count, double** x, double** y, double wx, double wy,
                               double F0, double start, double end);
int PA_iGenModelRecoveryData(const PKAnalysisOptions* options, const double* D, const double* f,
                             int N, int count, double** x, double** y, double wx, double wy,
                             double A0, double M, double start, double end);
int LGC_iGenModelRecoveryData(const PKAnalysisOptions* options, int count, double** x, double** y,
                              double base, double R1, double R2, double halfTime, double start,
                              double end);

// The run: every site of the series into the normalised image and one
// results file. 0, or 1 when the image step or a recovery fit failed.
int PK_AnalyzeAllSites(PKAnalysisOptions* options);
int PK_AnalyzeSite(PKAnalysisOptions* options, int site, int first);
// Closes the results file and the image streams, frees the run's buffers.
// A complete output image and the results file are put in place of their
// names. 0, or 1 (after an error message) when either could not be written
// whole: neither replaces its name then.
int PK_CloseAnalysis(PKAnalysisOptions* options);
// Ends a failed run as PK_CloseAnalysis does, but removes its output image
// and results file instead of publishing them, so that earlier files of
// their names stay as they were. 0.
int PK_AbandonRun(PKAnalysisOptions* options);
// Frees the names and series the record still owns. 0.
int PK_FreeOptions(PKAnalysisOptions* options);

#ifdef __cplusplus
}
#endif
