#pragma once
// What the engine's source files share: formatted messages and the release
// of the record's buffers.

#include "pkengine/image_support.hpp"
#include "pkengine/pk_options.h"

namespace pkengine {

// PK_Message with a printf format.
void message(const PKAnalysisOptions* options, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Frees the run's image planes, threshold lists, per-time profile arrays,
// per-site positions and shifts, leaving each reference NULL.
void release_run_buffers(PKAnalysisOptions* options);
// Frees the names, the response arrays and the normalisation factors.
void release_names_and_series(PKAnalysisOptions* options);

// Writes the closing table and finish line of the open results file and
// flushes it; false without a file, or after an error message when a write
// failed.
bool finish_results(PKAnalysisOptions* options);
// Closes the results file: with `publish` it replaces its name (false after
// an error message when it cannot), otherwise it is removed.
bool publish_results(PKAnalysisOptions* options, bool publish);

// malloc'ed copy of a text (NULL for NULL); frees *field first.
void replace_text(char** field, const char* text);

}  // namespace pkengine

namespace pkengine {

// Sets every pixel of the site region at time t to v.
void paint_region(const PKAnalysisOptions* options, int site, int t, float* plane, int width,
                  int height, float v);

}  // namespace pkengine
