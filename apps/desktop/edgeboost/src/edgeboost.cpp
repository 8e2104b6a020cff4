// "Edge Enhancement": weights the pixels of the region by the gradient of a
// normalised copy of the image, stacks in 3D. The program reads and writes
// its sections itself, one wavelength, time point and panel per call.

#include <cfloat>
#include <cstdio>

#include "edge_kernel.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "procdlg/procdlg.h"

namespace {

// Registers callbacks with the processing dialog, which then drives the run: opening an input
// fills the per-wave ranges, the buffers-ready callback resets the output extremes, and a process
// call enhances one wavelength, time point and panel. EdgeEnh builds the lookup table from the
// dialog's values and hands the kernel closures that read from stream kIn and write to stream
// kOut. The write closure folds each plane's extremes into g_outRange, which keeps growing over
// the stacks of a wave until the next reset. After a completed stack, finish_wave copies those
// extremes to the output.
constexpr int kIn = 1, kOut = 2;
constexpr int kGroupWaves = 4;
constexpr const char* kTooLarge =
    "The Edge Enhancement tool cannot handle\nimages larger than 1024 x 1024.";
constexpr const char* kSaturated =
    "Output data contains values larger or smaller\nthan the output data type can handle.\n\nThe "
    "output image may appear saturated.\nYou can change the output data type using\nthe Region "
    "Details menu box.";

int g_atan = 1;
float g_fraction = 0.3f;
// Indexed by input wave and bound to the Min/Max fields by address, so an edit in the dialog
// reaches the next BuildLut directly.
float g_inRange[IP_MAX_WAVES][2];
// Indexed by output wave, unlike g_inRange; ResetMM must run before the first plane of a run is
// written.
float g_outRange[IP_MAX_WAVES][2];
// Button, label, minimum field and maximum field of each wave; null until EdgeMenu builds them.
Widget g_waveRows[IP_MAX_WAVES][4];
// The wave buttons get the address of their entry as client data, so the entries must outlive the
// dialog.
int g_waveIndex[IP_MAX_WAVES] = {0, 1, 2, 3, 4};
edgeboost::Lut g_lut;

void error(const char* text) {
    if (region->batch)
        std::fprintf(stderr, "EdgeBoost: %s\n", text);
    else
        WMConfirmError("%s", text);
}

// A side of exactly 1024 passes and 1025 does not. A stream whose size cannot be read counts as
// not too large.
bool too_large(int stream) {
    int size[3], sampling[3], start[3];
    if (IMRtSiz(stream, size, sampling, start) != 0) return false;
    return size[0] > edgeboost::kMaxSide || size[1] > edgeboost::kMaxSide;
}

// Capped at IP_MAX_WAVES because the row and range arrays have that many entries. A failed query
// gives 0, which makes OpenFile hide every row.
int input_waves() {
    int nz, nw, nt, seq;
    if (IMRtZWT(kIn, &nz, &nw, &nt, &seq) != 0) return 0;
    return nw < IP_MAX_WAVES ? nw : IP_MAX_WAVES;
}

void show_row(int w, bool shown) {
    for (Widget widget : g_waveRows[w]) {
        if (!widget) continue;
        if (shown)
            WMPasteWidget(widget);
        else
            WMUnpasteWidget(widget);
    }
}

void enable_row(int w, bool on) {
    for (Widget widget : g_waveRows[w])
        if (widget) (on ? WMEnableField : WMDisableField)(widget);
}

// The client data points into g_waveIndex; the wave is 0-based there and shown from 1 in the
// title.
void WaveButtonCB(void* client) {
    const int w = *static_cast<int*>(client);
    float min = 0, max = 0;
    IMRtWavMM(kIn, w, &min, &max);
    char title[32];
    std::snprintf(title, sizeof title, "Wave %d Info", w + 1);
    Widget form = WMInitDialogBox(title, 0);
    if (!form) return;
    // Written as a negation so that a NaN limit also takes this branch, as do equal or reversed
    // limits. The integer scaling limits are shown in their place.
    if (!(min < max)) {
        int low = 0, high = 0;
        IWRtSclMinMax(&low, &high);
        min = float(low);
        max = float(high);
        WMAddInfoButton("(Data is scaled)", nullptr);
        WMNewRow();
    }
    char line[64];
    std::snprintf(line, sizeof line, "Minimum: %f", double(min));
    WMAddInfoButton(line, nullptr);
    WMNewRow();
    std::snprintf(line, sizeof line, "Maximum: %f", double(max));
    WMAddInfoButton(line, nullptr);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton("Close", nullptr, nullptr, 0, 0);
    WMDisplayDialogBox(form, 0);
}

void EdgeMenu(int) {
    WMAddInfoButton("Atan", const_cast<char*>("EdgeBoost Method"));
    WMAddToggleButton("", &g_atan, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddInfoButton("Fraction:", const_cast<char*>("EdgeBoost Fraction"));
    // Static, because the fields are given the addresses of these limits and the form outlives
    // this call.
    static float low = 0.0f, high = 1.0f;
    static int one = 1;
    WMAddFloatField(&g_fraction, 1, 5, 8, &low, &high, &one, nullptr, nullptr, 1, 1);
    for (int w = 0; w < IP_MAX_WAVES; ++w) {
        WMNewRow();
        char label[16];
        std::snprintf(label, sizeof label, "Wave %d", w + 1);
        g_waveRows[w][0] = WMAddFuncButton(label, WaveButtonCB, &g_waveIndex[w], 0, kGroupWaves);
        g_waveRows[w][1] = WMAddInfoButton("Min/Max", nullptr);
        g_waveRows[w][2] = WMAddFloatField(&g_inRange[w][0], 1, 7, 8, nullptr, nullptr, &one,
                                           nullptr, nullptr, 0, kGroupWaves);
        g_waveRows[w][3] = WMAddFloatField(&g_inRange[w][1], 1, 7, 8, nullptr, nullptr, &one,
                                           nullptr, nullptr, 0, kGroupWaves);
    }
    // The wave rows stay grey until OpenFile enables those the input has.
    WMDisableGroup(kGroupWaves);
}

void OpenFile(int) {
    if (too_large(kIn)) {
        error(kTooLarge);
        return;
    }
    int size[3], sampling[3], mode;
    float mn, mx, mean;
    IMRdHdr(kIn, size, sampling, &mode, &mn, &mx, &mean);
    const int nw = input_waves();
    for (int w = 0; w < IP_MAX_WAVES; ++w) {
        if (w < nw) {
            IMRtWavMM(kIn, w, &g_inRange[w][0], &g_inRange[w][1]);
            show_row(w, true);
            enable_row(w, true);
        } else {
            show_row(w, false);
        }
    }
    // The ranges were changed in memory, so the fields have to be told to show them.
    WMUpdateGroup(kGroupWaves);
}

// Visits just the waves the input has; OpenFile has hidden the rows beyond them.
void ChangeWave(int) {
    const int nw = input_waves();
    for (int w = 0; w < nw; ++w) enable_row(w, region->waveSelected[w] != 0);
}

void ResetMM(int) {
    // Starts each range inside out, so the first plane written replaces both ends whatever its
    // values are.
    for (auto& r : g_outRange) {
        r[0] = FLT_MAX;
        r[1] = -FLT_MAX;
    }
    // Locks the wave rows for the length of the run; AfterDoIt enables the group again.
    WMDisableGroup(kGroupWaves);
}

void AfterDoIt(int) {
    IPUpdateStatusBar(0);
    WMEnableGroup(kGroupWaves);
}

// Runs after each completed stack, so with several time points the range stored for a wave widens
// from call to call and the last call leaves the range over all of them.
void finish_wave(int wo) {
    int mode = 2;
    IMRtMode(kOut, &mode);
    // References into g_outRange: whatever the mode check writes through them is kept for the
    // wave's next stack.
    float& mn = g_outRange[wo][0];
    float& mx = g_outRange[wo][1];
    if (!IPCheckModeMMM(mode, &mn, &mx, nullptr)) {
        if (region->batch)
            std::fprintf(stderr, "EdgeBoost: %s\n", kSaturated);
        else
            WMShowWarning("%s", kSaturated);
    }
    // The third value is the midpoint of the extremes, not an average of the pixels: 100 and 900
    // give 500.
    if (wo == 0) IPSetFirstWaveMMM(mn, mx, (mn + mx) / 2);
    IMAlWavMM(kOut, wo, mn, mx);
    if (IWRtWID(kOut) > 0) {
        const float scale[4] = {mn, mx, 1.0f, 0};
        IWAlScl(kOut, wo, scale);
        IWDisplay(kOut);
    }
}

void EdgeEnh(int) {
    if (too_large(kIn)) {
        error(kTooLarge);
        return;
    }
    int info[12], waves[IP_MAX_WAVES];
    IPGetRegionInfo(info, waves);
    int nwaves = 0;
    for (int flag : waves) nwaves += flag != 0;
    if (nwaves < 1) nwaves = 1;
    // First, last and step of the time points, ends included: 0 to 6 in steps of 2 gives 6 / 2 + 1
    // = 4. A step of 0 counts as one time point.
    int ntimes = info[11] > 0 ? (info[10] - info[9]) / info[11] + 1 : 1;
    if (ntimes < 1) ntimes = 1;
    int zwtp[8];
    IPGetCurZWTP(zwtp);
    // Entries 1 to 3 place the call in the input and 5 to 7 in the output; the two wave numbers
    // must not be swapped, as g_inRange goes by w and g_outRange by wo.
    const int w = zwtp[1], t = zwtp[2], p = zwtp[3];
    const int wo = zwtp[5], to = zwtp[6], po = zwtp[7];
    IMPosnZWTP(kIn, zwtp[0], w, t, p);

    // The region's limits include both ends, hence the + 1 in each size: 0 to 1023 is 1024 pixels.
    const int x0 = info[0], x1 = info[1], y0 = info[3], y1 = info[4];
    const int nx = x1 - x0 + 1, ny = y1 - y0 + 1, nzp = info[7] - info[6] + 1;
    int size[3], sampling[3], mode;
    float mn, mx, mean;
    IMRdHdr(kIn, size, sampling, &mode, &mn, &mx, &mean);
    float spacing[3] = {1, 1, 1};
    IMRtDel(kIn, spacing);
    // An X spacing of 0 makes this infinite or NaN; the kernel takes a ratio that is no positive
    // number as 1.
    const float zratio = spacing[2] / spacing[0];

    // Planes finished by earlier calls, with the waves run inside each time point. For 4 planes
    // and 2 waves, wave 1 of time 1 starts at 4 + 8 = 12.
    int done = nzp * w + nzp * t * nwaves;
    const int total = nzp * nwaves * ntimes;
    if (done == 0) IPUpdateStatusBar(0);
    IMWrHdr(kOut, "Gradient image.", 1, mn, mx, mean);

    // Rebuilt on each call, since the range belongs to the wave and g_lut is shared by all of
    // them.
    edgeboost::BuildLut(g_lut, g_inRange[w][0], g_inRange[w][1], g_atan != 0);
    const bool window = IWRtWID(kOut) > 0;
    edgeboost::PlaneIO io;
    io.read = [&](int k, float* plane) {
        // The kernel counts planes from 0 within the region, so the region's first section is
        // added here. The output below is addressed by k alone.
        return IMPosnZWTP(kIn, info[6] + k, w, t, p) == 0 &&
               IMRdPas(kIn, plane, nx, ny, x0, x1, y0, y1) == 0;
    };
    io.write = [&](int k, const float* plane) {
        IMPosnZWTP(kOut, k, wo, to, po);
        IMWrSec(kOut, plane);
        float pmin, pmax, pmean;
        IMCalcDen(plane, nx, ny, 0, nx - 1, 0, ny - 1, &pmin, &pmax, &pmean);
        if (pmin < g_outRange[wo][0]) g_outRange[wo][0] = pmin;
        if (pmax > g_outRange[wo][1]) g_outRange[wo][1] = pmax;
        if (window) {
            const bool colour = IWRtColorMode(kOut) != 0;
            // In colour mode just this wave moves to section k; otherwise the waves from 0 up to
            // this one move together.
            for (int wd = colour ? wo : 0; wd <= wo; ++wd) IWAlDisSec_ZWTP(kOut, k, wd, to, po);
            // Scales the display to this plane alone while the run goes on; finish_wave sets the
            // scale of the whole range.
            const float scale[4] = {pmin, pmax, 1.0f, 0};
            IWAlScl(kOut, wo, scale);
            IWDisplay(kOut);
        }
    };
    io.interrupted = [] { return IPCheckInterrupt() != 0; };
    io.advance = [&] {
        ++done;
        IPUpdateStatusBar(int(float(done) / float(total) * 100));
    };
    const edgeboost::Result r = edgeboost::Enhance(nx, ny, nzp, zratio, g_fraction, g_lut, io);
    if (r.end == edgeboost::Result::kReadFailed) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Could not read the input section at Z %d Wave %d Time %d Panel %d.",
                      info[6] + r.plane + 1, w + 1, t + 1, p + 1);
        // The message counts from 1, so plane 2 of a region starting at section 0 is reported as Z
        // 3. Returning here skips finish_wave.
        IPFailRun(text);
        return;
    }
    if (r.end == edgeboost::Result::kInterrupted) return;
    finish_wave(wo);
}

// The cast stops the compiler from checking a callback's signature, so a new callback must be
// matched by hand to the way the dialog calls it.
template <typename F>
IPFunction fn(F* f) {
    return reinterpret_cast<IPFunction>(f);
}

}  // namespace

extern "C" void IPAppSpecifics(void) {
    IPSetMenuTitle("Edge Enhancement");
    IPSetHelpTag("EdgeBoost");
    IPSetFilenameModifier("EDG");
    IPAddInput(kIn, "Input ", 0, 1, fn(OpenFile), 0);
    IPAddOutput(kOut, "Output", 0, 0, nullptr, 0);
    // EdgeEnh handles a single wavelength, time point and panel, so it depends on this setting to
    // be called once for each.
    IPSetProcType(IP_PER_WAVE_TIME_PANEL);
    IPSetCustRoutine(IP_CB_PROCESS, fn(EdgeEnh), 0);
    IPSetCustRoutine(IP_CB_OPTIONS, fn(EdgeMenu), 0);
    IPSetCustRoutine(IP_CB_BUFFERS_READY, fn(ResetMM), 0);
    IPSetCustRoutine(IP_CB_WAVE_TOGGLE, fn(ChangeWave), 0);
    IPSetCustRoutine(IP_CB_LOOPS_DONE, fn(AfterDoIt), 0);
    IPSetNoAppend();
    // EdgeEnh positions, reads and writes the sections through its closures, so the dialog must
    // not do it as well.
    IPSetNoAutoIO();
}
