// A processing-function program for the framework's tests: its routine is
// chosen with PROCDLG_TEST_ROUTINE:
//   double    out = 2 * in + 1, per section (the default)
//   identity  out = in, per section (the output shares the input's buffer)
//   gate      as double, but each section first waits for a byte on the
//             file descriptor PROCDLG_TEST_GATE_FD and reports on
//             PROCDLG_TEST_READY_FD
//   timesum   per wavelength, time point and panel: the running sum over the
//             selected time points
//   type2     per wavelength and panel: the sum over the selected time
//             points, stored at every time point
//   whole     replaces the framework's run and writes out = 3 * in itself
// PROCDLG_TEST_BATCH=1 runs in batch mode; PROCDLG_TEST_MODE sets the output
// pixel mode; PROCDLG_TEST_LOG names a file that gets one line per routine
// call, each accepted input and each region drawn; PROCDLG_TEST_LIST one that
// gets the wavelength list text of each accepted input, PROCDLG_TEST_CLOSE_LOG
// one that gets a line each time the open inputs are closed;
// PROCDLG_TEST_NOMATCHZ=1 lets appends differ in Z; PROCDLG_TEST_SCRATCH=1
// accepts scratch windows as input.

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "imwin/imwin.h"
#include "procdlg/procdlg.h"

namespace {

constexpr int kIn = 1, kOut = 2;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void log_call(const char* what) {
    std::string path = env("PROCDLG_TEST_LOG");
    if (path.empty()) return;
    int zwtp[8];
    IPGetCurZWTP(zwtp);
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s in %d %d %d %d out %d %d %d %d\n", what, zwtp[0], zwtp[1], zwtp[2],
                     zwtp[3], zwtp[4], zwtp[5], zwtp[6], zwtp[7]);
        std::fclose(f);
    }
}

void gate() {
    std::string ready = env("PROCDLG_TEST_READY_FD"), gate = env("PROCDLG_TEST_GATE_FD");
    if (!ready.empty()) {
        char c = 'r';
        if (write(std::atoi(ready.c_str()), &c, 1) != 1) std::_Exit(4);
    }
    if (!gate.empty()) {
        char c;
        ssize_t n;
        while ((n = read(std::atoi(gate.c_str()), &c, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) std::_Exit(4);
    }
}

// out = in (or 2 in + 1) and the section's minimum, maximum and sum of out,
// in one pass. Also built for AVX2, chosen at load time: the vectorised loop
// there takes half the time of the baseline one. The identity in place only
// reads.
__attribute__((target_clones("avx2", "default"))) void transform_with_stats(const float* in,
                                                                            float* out, size_t n,
                                                                            bool scale,
                                                                            float* stats) {
    float low = stats[0], high = stats[1];
    double sum = 0;
    if (!scale && in == out) {
        // Four quarters reduced side by side: one running sum would make each
        // addition wait for the one before it.
        const size_t q = n / 4;
        const float *a = in, *b = in + q, *c = in + 2 * q, *d = in + 3 * q;
        double sa = 0, sb = 0, sc = 0, sd = 0;
        for (size_t i = 0; i < q; ++i) {
            low = std::min(low, std::min(std::min(a[i], b[i]), std::min(c[i], d[i])));
            high = std::max(high, std::max(std::max(a[i], b[i]), std::max(c[i], d[i])));
            sa += a[i];
            sb += b[i];
            sc += c[i];
            sd += d[i];
        }
        sum = (sa + sb) + (sc + sd);
        for (size_t i = 4 * q; i < n; ++i) {
            low = std::min(low, in[i]);
            high = std::max(high, in[i]);
            sum += in[i];
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const float v = scale ? 2 * in[i] + 1 : in[i];
            out[i] = v;
            low = std::min(low, v);
            high = std::max(high, v);
            sum += v;
        }
    }
    stats[0] = low;
    stats[1] = high;
    stats[2] += float(sum);
}

void per_section(int* dims, float* stats, int scale) {
    log_call("section");
    if (env("PROCDLG_TEST_ROUTINE") == "gate") gate();
    const float* in = IPGetDataPtr(kIn);
    float* out = IPGetDataPtr(kOut);
    size_t n = size_t(dims[0]) * size_t(dims[1]);
    transform_with_stats(in, out, n, scale != 0, stats);
}

// Reads the selected planes of the current input section into `planes`.
void read_stack(std::vector<float>& planes, int t) {
    int zwtp[8];
    IPGetCurZWTP(zwtp);
    size_t n = size_t(region->nx) * size_t(region->ny);
    planes.assign(n * size_t(region->zCount), 0);
    for (int zi = 0; zi < region->zCount; ++zi) {
        IMPosnZWTP(kIn, region->z0 + zi * region->dz, zwtp[1], t, zwtp[3]);
        IMRdPas(kIn, planes.data() + n * size_t(zi), region->nx, region->ny, region->x0, region->x1,
                region->y0, region->y1);
    }
}

void write_stack(const std::vector<float>& planes, int t_out) {
    int zwtp[8];
    IPGetCurZWTP(zwtp);
    size_t n = size_t(region->nx) * size_t(region->ny);
    for (int zi = 0; zi < region->zCount; ++zi) {
        IMPosnZWTP(kOut, zi, zwtp[5], t_out, zwtp[7]);
        IMWrSec(kOut, planes.data() + n * size_t(zi));
    }
}

std::map<std::pair<int, int>, std::vector<float>> g_sums;

void time_sum(int) {
    log_call("timesum");
    gate();
    int zwtp[8];
    IPGetCurZWTP(zwtp);
    std::vector<float> planes;
    read_stack(planes, zwtp[2]);
    auto& sum = g_sums[{zwtp[1], zwtp[3]}];
    if (zwtp[6] == 0) sum.assign(planes.size(), 0);
    for (size_t i = 0; i < planes.size(); ++i) sum[i] += planes[i];
    write_stack(sum, zwtp[6]);
}

void type2(int) {
    log_call("type2");
    std::vector<float> planes, sum;
    for (int t = region->t0; t <= region->t1; t += region->dt) {
        read_stack(planes, t);
        sum.resize(planes.size(), 0);
        for (size_t i = 0; i < planes.size(); ++i) sum[i] += planes[i];
    }
    for (int ti = 0; ti < region->tCount; ++ti) write_stack(sum, ti);
}

void whole(int) {
    log_call("whole");
    int out = region->outputList[0];
    if (out <= 0) return;
    int waves = 0;
    float values[5];
    for (int w = 0; w < 5; ++w)
        if (region->waveSelected[w]) values[waves++] = float(region->waveValues[w]);
    int nz = (region->z1 - region->z0) / region->dz + 1;
    int nt = (region->t1 - region->t0) / region->dt + 1;
    if (IMOpen(out, region->slotNames[out], "new") != 0) return;
    IMTrHdr(out, kIn);
    IMAlMode(out, 2);
    int size[3] = {region->nx, region->ny, nz * waves * nt}, start[3] = {0, 0, 0};
    IMAlSiz(out, size, start);
    IMAlZWTP(out, nz, waves, nt, 1, 0);
    IMAlWav(out, waves, values);
    IMWrHdr2(out, 1);
    IMAlCon(out, 1);
    std::vector<float> buffer(size_t(region->nx) * size_t(region->ny));
    int wo = 0;
    for (int w = 0; w < 5; ++w) {
        if (!region->waveSelected[w]) continue;
        for (int t = region->t0, to = 0; t <= region->t1; t += region->dt, ++to)
            for (int z = region->z0, zo = 0; z <= region->z1; z += region->dz, ++zo) {
                IMPosnZWTP(kIn, z, w, t, 0);
                IMRdPas(kIn, buffer.data(), region->nx, region->ny, region->x0, region->x1,
                        region->y0, region->y1);
                for (float& v : buffer) v *= 3;
                IMPosnZWTP(out, zo, wo, to, 0);
                IMWrSec(out, buffer.data());
                IPCheckInterrupt();
            }
        ++wo;
    }
    IMWrHdr(out, "whole", 0, 0, 0, 0);
    IMClose(out);
}

// Notes every accepted input (the slot's name) in the call log, and its
// wavelength list text in the file PROCDLG_TEST_LIST names.
void input_read(int) {
    std::string path = env("PROCDLG_TEST_LOG");
    if (!path.empty())
        if (FILE* f = std::fopen(path.c_str(), "a")) {
            std::fprintf(f, "input %s\n", region->slotNames[kIn]);
            std::fclose(f);
        }
    path = env("PROCDLG_TEST_LIST");
    if (!path.empty())
        if (FILE* f = std::fopen(path.c_str(), "a")) {
            std::fprintf(f, "%s|\n", region->waveListText);
            std::fclose(f);
        }
}

// Notes each close of the open inputs in the file PROCDLG_TEST_CLOSE_LOG
// names.
void input_closed(int) {
    std::string path = env("PROCDLG_TEST_CLOSE_LOG");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "closed\n");
        std::fclose(f);
    }
}

// Notes every region drawn on the input.
void region_drawn(int) {
    std::string path = env("PROCDLG_TEST_LOG");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "drawn %d %d %d %d\n", region->x0, region->y0, region->x1, region->y1);
        std::fclose(f);
    }
}

void command_line(int* argc, char** argv) {
    if (*argc > 1) {
        std::snprintf(region->slotNames[kIn], 256, "%s", argv[1]);
        IPGetIFile(kIn);
    }
    if (*argc > 2 && argv[2][0] != '-') {
        std::snprintf(region->slotNames[kOut], 256, "%s", argv[2]);
        IPGetOFile(kOut);
    }
}

template <typename F>
IPFunction fn(F* f) {
    return reinterpret_cast<IPFunction>(f);
}

void section_scaled(int* dims, float* stats, int) {
    per_section(dims, stats, 1);
}
void section_identity(int* dims, float* stats, int) {
    per_section(dims, stats, 0);
}

}  // namespace

extern "C" void IPAppSpecifics(void) {
    IPSetMenuTitle("Procdlg Test");
    IPSetFilenameModifier("PDT");
    IPAddInput(kIn, "Input", 0, 1, nullptr, 0);
    IPAddOutput(kOut, "Output", 0, 0, nullptr, 0);
    IPEnableDoSec();
    IPCanSupportPanelFiles(env("PROCDLG_TEST_PANELS") == "1");
    IPSetUseScratchInput(env("PROCDLG_TEST_SCRATCH") == "1");
    if (env("PROCDLG_TEST_NOMATCHZ") == "1") IPSetMustMatchZToAppend(0);
    if (!env("PROCDLG_TEST_PROCTYPE").empty())
        IPSetProcType(std::atoi(env("PROCDLG_TEST_PROCTYPE").c_str()));
    const std::string routine = env("PROCDLG_TEST_ROUTINE");
    if (routine == "timesum") {
        IPSetProcType(1);
        IPSetCustRoutine(IP_CB_PROCESS, fn(time_sum), 0);
    } else if (routine == "type2") {
        IPSetProcType(2);
        IPSetCustRoutine(IP_CB_PROCESS, fn(type2), 0);
    } else if (routine == "whole") {
        IPSetCustRoutine(IP_CB_WHOLE_RUN, fn(whole), 0);
    } else if (routine == "identity") {
        // The output shares the input's buffer: the routine only measures it.
        IPSetIncoreProc();
        IPSetCustRoutine(IP_CB_PROCESS, fn(section_identity), 0);
    } else {
        IPSetCustRoutine(IP_CB_PROCESS, fn(section_scaled), 0);
    }
    IPSetCustRoutine(IP_CB_COMMAND_LINE, fn(command_line), 0);
    IPSetCustRoutine(IP_CB_INPUT_READ, fn(input_read), 0);
    IPSetCustRoutine(IP_CB_REGION_DRAWN, fn(region_drawn), 0);
    IPSetCustRoutine(IP_CB_INPUT_CLOSED, fn(input_closed), 0);
    if (env("PROCDLG_TEST_BATCH") == "1") {
        IPSetAutoDoIt(1);
        IPEnableDefaultOutput(0);
    }
    if (!env("PROCDLG_TEST_MODE").empty())
        IPSetDefOutPutMode(std::atoi(env("PROCDLG_TEST_MODE").c_str()));
}
