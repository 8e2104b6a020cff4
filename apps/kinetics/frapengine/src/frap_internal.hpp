#pragma once
// What the engine's source files share.

#include "frapengine/frap_engine.h"
#include "pkengine/image_support.hpp"

namespace frapengine {

// FRAP_vMessage with a printf format.
void message(FrapEngineOptions* options, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes the finish line of the open log and flushes it; false without a
// log, or after an error message when a write failed.
bool finish_log(FrapEngineOptions* options);
// Closes the log: with `publish` it replaces its name (false after an error
// message when it cannot), otherwise it is removed.
bool publish_log(FrapEngineOptions* options, bool publish);

using pkengine::read_plane;
using pkengine::write_plane;

// Selects the FRAP-only Gauss-Jordan variant for the lifetime of the guard.
class SolverStyle {
  public:
    SolverStyle();
    ~SolverStyle();
    SolverStyle(const SolverStyle&) = delete;
    SolverStyle& operator=(const SolverStyle&) = delete;

  private:
    int previous_;
};

}  // namespace frapengine
