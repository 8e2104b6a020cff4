#pragma once
// "Align Image" without its window: the field rules, the secalign argument
// list, the run as a polled child and what each end of it means.

#include <functional>
#include <string>
#include <vector>

namespace axismatch {

enum Axis { kZ = 0, kWave = 1, kTime = 2 };

struct Options {
    std::string input, output, table;
    int xr[2] = {0, 0}, yr[2] = {0, 0};
    int axis = kZ;
    int refWave = 1;  // one-based
    bool invert = false, rotation = false;
    float centre[2] = {0, 0};
    int effort = 1;
    float power = 2.0f;
    char separator = 't';
    float subtract = 0.25f;
    int precision = 1;
};

struct Sizes {
    int nx = 4096, ny = 4096, nw = 1, nz = 1, nt = 1;
};

void CheckAlignRange(Options& o, const Sizes& s);
void CheckReferenceWave(Options& o, const Sizes& s);
void CheckEffort(Options& o);
void CheckRotationCentre(Options& o, const Sizes& s);
// The axis a new input selects: Z with 2 or more sections, else
// wavelengths with more than one, else time with more than one, else `axis`.
int DefaultAxis(const Sizes& s, int axis);
// After a choice of axis: the warning when it has only one element (and the
// axis chosen again), else empty.
std::string CheckAlignAxis(Options& o, const Sizes& s);

// The program path and its 15 arguments.
std::vector<std::string> Arguments(const std::string& program, const Options& o);

struct Outcome {
    int result = 0;  // 0 done, 1 failed or cancelled by signal, 2 cancelled
    enum { kNone, kInfo, kWarning } kind = kNone;
    std::string message;
};
// The meaning of the child's wait status.
Outcome Interpret(int status);

// Runs argv (no shell) and polls its end every 20 ms, calling `poll` each
// round; a program that cannot be started exits 127. The wait status, or -1
// with errno set when the child could not be made or followed.
int Run(const std::vector<std::string>& argv, const std::function<void()>& poll = {});

}  // namespace axismatch
