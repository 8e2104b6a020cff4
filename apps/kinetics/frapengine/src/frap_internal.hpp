#pragma once
// What the engine's source files share.

#include "frapengine/frap_engine.h"

namespace frapengine {

// FRAP_vMessage with a printf format.
void message(FrapEngineOptions* options, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reads / writes plane (0, wave, t) of a stream as floats; the library's
// status.
int read_plane(int stream, int z, int wave, int t, float* plane);
int write_plane(int stream, int wave, int t, const float* plane);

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
