// "Resample 2D": each XY section of the region resampled onto a grid that
// may be magnified, rotated, shifted and skewed; sections are read and
// written by the framework.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "procdlg/procdlg.h"
#include "resample.hpp"

namespace {

constexpr int kIn = 1, kOut = 2;
constexpr int kGroupOptions = 4;

// The option fields hold addresses inside this object, so it is changed in place and must not
// move.
planeresize::Options g_options;
// Links two steps of a run: FixOutputHeader passes it to OutputHeader, and ProcData passes it on
// to Resample.
planeresize::Matrix g_matrix;
// The output section, in the framework's own allocation (it frees the slot
// buffers before the next run allocates them again).
float* g_outBuffer = nullptr;
// Number of pixels in g_outBuffer, kept to notice a change of the output size.
size_t g_outCount = 0;

// Asks the framework on each call, so no stored copy can fall behind when the user changes the
// region.
planeresize::Region current_region() {
    int info[12], waves[IP_MAX_WAVES];
    IPGetRegionInfo(info, waves);
    return {info[0], info[1], info[3], info[4]};
}

void refresh() {
    WMUpdateGroup(kGroupOptions);
}

void NewArea(int) {
    planeresize::NewArea(g_options, current_region());
    refresh();
}

// Output size, magnification and reduction each have a handler of their own, which tells the
// resampling rules which one was edited. The refresh then shows the options as those rules left
// them.
void NewDim(void*) {
    planeresize::NewDim(g_options, current_region());
    refresh();
}

void NewMag(void*, float*) {
    planeresize::NewMag(g_options, current_region());
    refresh();
}

void NewReduction(void*, float*) {
    planeresize::NewReduction(g_options, current_region());
    refresh();
}

void NewInputFile(int) {
    int size[3], sampling[3], mode;
    float mn, mx, mean;
    IMRdHdr(kIn, size, sampling, &mode, &mn, &mx, &mean);
    // Starts with right angles, so cell[5], the last of the three angles and the only entry used
    // here, has a usable value even if the call sets nothing.
    float cell[6] = {0, 0, 0, 90, 90, 90};
    IMRtCel(kIn, cell);
    planeresize::NewInput(g_options, size[0], size[1], current_region(), cell[5]);
    refresh();
}

void FixOutputHeader(int) {
    planeresize::Header in{};
    int start[3];
    IMRtSiz(kIn, in.size, in.sampling, start);
    IMRtCel(kIn, in.cell);
    IMRtDel(kIn, in.spacing);
    int osize[3], osampling[3], ostart[3];
    IMRtSiz(kOut, osize, osampling, ostart);
    // The number of sections is taken from the output stream; the other header values start from
    // the input.
    in.size[2] = osize[2];
    const planeresize::Header out = planeresize::OutputHeader(g_options, in, g_matrix);
    const int zero[3] = {0, 0, 0};
    IMAlSiz(kOut, out.size, zero);
    IMAlCel(kOut, out.cell);
    IMAlDel(kOut, out.spacing);
}

// Do It: an output size that cannot be resampled into refuses the run
// before the output is opened.
void CheckRun(int* ok, int) {
    // An empty text means the size is accepted, and *ok then keeps the value the framework gave
    // it.
    const std::string refusal = planeresize::OutputSizeRefusal(g_options);
    if (refusal.empty()) return;
    // A batch run has no user to answer a warning window, so the text goes to stderr.
    if (region->batch)
        std::fprintf(stderr, "%s\n", refusal.c_str());
    else
        WMShowWarning("%s", refusal.c_str());
    *ok = 0;
}

void ProcData(int*, float* stats, int) {
    // Sizes checked by CheckRun.
    const size_t n = size_t(g_options.outSize[0]) * size_t(g_options.outSize[1]);
    // The buffer is reused only if the slot still holds it and the size is unchanged. Size alone
    // would not do, because the framework may have replaced the buffer between runs.
    float* current = IPGetDataPtr(kOut);
    if (current != g_outBuffer || n != g_outCount) {
        // calloc here and memset in the other branch both give Resample a zeroed section, so
        // nothing of the previous one carries over.
        float* fresh = static_cast<float*>(std::calloc(n, sizeof(float)));
        if (!fresh) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "Not enough memory for an output section of %d x %d pixels.",
                          g_options.outSize[0], g_options.outSize[1]);
            IPFailRun(text);
            return;
        }
        // Released only once the new block exists, so a failed allocation leaves the slot with its
        // old buffer. IPSetDataPtr must follow, or the slot would keep a freed pointer.
        std::free(current);
        g_outBuffer = fresh;
        g_outCount = n;
        IPSetDataPtr(kOut, g_outBuffer);
    } else {
        std::memset(g_outBuffer, 0, n * sizeof(float));
    }
    planeresize::Resample(g_options, g_matrix, current_region(), IPGetDataPtr(kIn), g_outBuffer,
                          stats);
}

void SetMenu(int) {
    // The limits and digit counts are static because the fields are given their addresses, which
    // must stay valid after this function returns.
    static int four = 4, d4 = 4, d2 = 2, d3 = 3;
    static float rmin = -90.0f, rmax = 90.0f;
    // Magnifications and reductions of 0 are taken as 1; below 0 none runs.
    static float factor_min = 0.0f, factor_max = 1000.0f;
    // 1 << 20 is 1048576 pixels a side. Two such sides make 2^40 pixels, more than a 32-bit int
    // holds, hence the size_t product in ProcData.
    static int size_min = 4, size_max = 1 << 20;
    // Six rows of two cells, an info button and its field. Another option in the table needs a
    // higher row count.
    WMStartTable(6, 2, 0);
    WMAddInfoButton("Z Rotation", const_cast<char*>("PlaneResize ZRotation"));
    // Rotation, shift and angle have no callback, so editing them recalculates no other field; the
    // run reads them from g_options.
    WMAddFloatField(&g_options.rotation, 1, 12, 12, &rmin, &rmax, &d4, nullptr, nullptr, 0,
                    kGroupOptions);
    WMAddInfoButton("Shift In XY", const_cast<char*>("PlaneResize ShiftInXY"));
    WMAddFloatField(g_options.shift, 2, 8, 12, nullptr, nullptr, &d4, nullptr, nullptr, 0,
                    kGroupOptions);
    WMAddInfoButton("Angle Between Axes", const_cast<char*>("PlaneResize AngleBetweenAxes"));
    WMAddFloatField(&g_options.angle, 1, 8, 12, nullptr, nullptr, &d2, nullptr, nullptr, 0,
                    kGroupOptions);
    WMAddInfoButton("Magnification In XY", const_cast<char*>("PlaneResize MagnificationInXY"));
    WMAddFloatField(g_options.mag, 2, 8, 12, &factor_min, &factor_max, &d3, NewMag, nullptr, 0,
                    kGroupOptions);
    WMAddInfoButton("XY Reduction Factor", const_cast<char*>("PlaneResize XYReductionFactor"));
    WMAddFloatField(g_options.reduction, 2, 8, 12, &factor_min, &factor_max, &d3, NewReduction,
                    nullptr, 0, kGroupOptions);
    WMAddInfoButton("Output XY Size", const_cast<char*>("PlaneResize OutputXYSize"));
    WMAddIntField(g_options.outSize, 2, 10, 10, &size_min, &size_max, &four, NewDim, nullptr, 0,
                  kGroupOptions);
    WMEndTable();
    WMNewRow();
    WMAddToggleButton("Keep Cell Dimensions", &g_options.keepCell, nullptr, nullptr, 0,
                      kGroupOptions);
}

// ProcData reads g_options while sections are processed, so the fields are locked during the run.
// A new size halfway through would no longer match the output header. AfterRun unlocks them.
void BeforeRun(int) {
    WMDisableGroup(kGroupOptions);
}

void AfterRun(int) {
    WMEnableGroup(kGroupOptions);
}

// The handlers differ in their parameters but are registered as one type. The cast turns off the
// compiler's check, so each handler must have the parameters that the framework passes for its
// slot.
template <typename F>
IPFunction fn(F* f) {
    return reinterpret_cast<IPFunction>(f);
}

}  // namespace

extern "C" void IPAppSpecifics(void) {
    // Assigning in place restores the defaults and keeps the addresses used by the fields.
    g_options = planeresize::Options{};
    IPSetMenuTitle("Resample 2D");
    IPSetHelpTag("PlaneResize");
    IPSetFilenameModifier("RSP");
    IPAddInput(kIn, "Input ", 0, 1, fn(NewInputFile), 0);
    IPAddOutput(kOut, "Output", 0, 0, fn(FixOutputHeader), 0);
    IPSetCustRoutine(IP_CB_RUN_CHECK, fn(CheckRun), 0);
    IPSetCustRoutine(IP_CB_PROCESS, fn(ProcData), 0);
    IPSetCustRoutine(IP_CB_OPTIONS, fn(SetMenu), 0);
    // A changed region and a newly drawn one need the same update, so both events share NewArea.
    IPSetCustRoutine(IP_CB_REGION_CHANGED, fn(NewArea), 0);
    IPSetCustRoutine(IP_CB_REGION_DRAWN, fn(NewArea), 0);
    IPSetCustRoutine(IP_CB_BUFFERS_READY, fn(BeforeRun), 0);
    IPSetCustRoutine(IP_CB_LOOPS_DONE, fn(AfterRun), 0);
}
