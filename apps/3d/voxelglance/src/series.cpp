// One projection of the loaded volume, and the rotating projection series
// written into a new image.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "formkit/notes.h"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "render/render.h"
#include "toolutils/talvanutils.h"
#include "viewer.hpp"

namespace voxelglance {

using namespace volspinner;

namespace {

// Text beyond 255 characters is cut off. A format with one conversion simply ignores b.
std::string format(const char* fmt, int a, int b = 0) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

// Statistics of one written projection of one wavelength.
struct Written {
    float min, max, mean;
};

// A name made of digits alone stands for an image window, anything else for a file: "12" is a
// window, "12.dat" is not, nor is an empty name.
bool windowNumber(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The per-user colour-blend note file; empty when its folder cannot be made.
std::string noteFile() {
    // The folder is .celestor_ plus the host name under HOME, or under the current directory when
    // HOME is unset. The size passed to gethostname leaves the last byte of the buffer zero, so a
    // cut host name is still terminated.
    const char* home = std::getenv("HOME");
    char host[256] = "";
    std::string folder = std::string(home ? home : ".") + "/.celestor";
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) folder += std::string("_") + host;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0755) != 0) {
        std::printf("Could not create user config directory\n");
        return "";
    }
    return folder + "/color_blend_db";
}

// An output window's file name and colour mode after the input, and the
// input's colour-blend note under the output's name.
void nameOutputWindow(const Settings& s, int nw_out) {
    // A window input hands on its own colour mode; a file input sets mode 0 only when several
    // wavelengths are involved.
    const bool input_window = windowNumber(s.input);
    if (input_window)
        IWAlColorMode(kOutput, IWRtColorMode(kInput));
    else if (s.nw > 1 || nw_out > 1)
        IWAlColorMode(kOutput, 0);
    std::string name = s.input;
    char own[TALVAN_NAME_SIZE] = "";
    if (input_window) {
        IWRtFilename(kInput, 0, own);
        // A window input is named by the file behind it, asked first by stream and then by window
        // number. A name holding the tag, such as WIN3 for input "3", counts as no file name, and
        // the output then stays unnamed.
        if (!own[0]) IWRtFilenameFromWin(std::atoi(s.input.c_str()), 0, own);
        char tag[32];
        std::snprintf(tag, sizeof tag, "WIN%d", std::atoi(s.input.c_str()));
        name = own[0] && std::strstr(own, tag) == nullptr ? own : "";
    }
    if (name.empty()) return;
    char out[TALVAN_NAME_SIZE] = "";
    if (TalvanGenerateFileName(name.c_str(), "VOL", "lv", out) != 1) return;
    IWAlFilename(kOutput, 0, out);
    if (!input_window) return;
    const std::string notes = noteFile();
    // Only a float note is copied, from the input's name to the output's. Every path after a
    // successful open has to reach the close below.
    if (notes.empty() || WMOpenNoteFile(notes.c_str()) == 0) return;
    if (WMNoteRecord* r = get_rec(own, 0); r && r->kind == WM_NOTE_FLOAT)
        WMSetFloatNote(out, r->count, r->floats);
    WMCloseNoteFile(notes.c_str());
}

}  // namespace

// Classification happens only for selected slots that hold data and have no context yet, so
// calling this again for each time point costs nothing where contexts exist. It divides by the Y
// spacing, which runSeries first makes non-zero.
void buildVolPackContexts(Ui& ui) {
    Settings& s = settings();
    const float ratio = s.spacing[2] / s.spacing[1];
    for (int slot : selectedWaves()) {
        if (s.volume[slot].empty() || volpackHasContext(slot)) continue;
        ui.status("Analyzing volume data...");
        // A slot whose classification fails keeps no context and renders
        // as zeros.
        if (!volpackSetup(slot, ratio)) volpackDestroy(slot);
        ui.status("");
    }
}

// Flag 1 drops the contexts of all slots, not only the selected ones, and leaves rebuilding to
// buildVolPackContexts. Other values keep the classification and only shade again.
void volpackPropertiesChanged(int flag) {
    for (int w = 0; w < kSlots; ++w)
        if (flag == 1) volpackDestroy(w);
    if (flag != 1) volpackReshade();
}

// The method of slot 0 picks VolPack for all slots; otherwise the quality picks forward projection
// or ray casting. xy_step is the reduction in the forward case and the sampling step for rays;
// fast reaches only the rays, and VolPack uses neither.
bool renderProjection(std::vector<Frame>& frames, int xy_step, bool fast,
                      const float* volpack_angles) {
    Settings& s = settings();
    bool ok = false;
    if (s.method[0] == kVolPack) {
        float angles[3] = {0, 0, 0};
        if (volpack_angles)
            std::copy(volpack_angles, volpack_angles + 3, angles);
        else
            icalc_angles_C(angles, s.matrix);
        volpackSetModel(angles);
        ok = volpackRenderAll(frames);
        const int W = s.original_size ? s.width : s.size;
        const int H = s.original_size ? s.height : s.size;
        // A slot without a VolPack image gets zeros of the full output size, so callers can write
        // W times H floats for each frame. W and H follow the same choice as in runSeries, which
        // sizes the file with them.
        for (Frame& f : frames)
            if (f.image.empty()) {
                f.image.assign(size_t(W) * size_t(H), 0.0f);
                f.min = f.max = f.mean = 0;
            }
    } else if (s.quality == kGood) {
        RenderOptions o;
        o.reduction = xy_step;
        ok = renderForward(frames, o);
    } else {
        RenderOptions o;
        o.xy_step = xy_step;
        o.fast = fast;
        o.workers = int(std::thread::hardware_concurrency());
        ok = renderRays(frames, o);
    }
    return ok;
}

// The output is created only after the checks and the first load succeed, gets a provisional
// header, then its sections, and finally a header with the true extent and statistics. The matrix
// in the settings serves as the running orientation meanwhile.
int runSeries(Ui& ui) {
    Settings& s = settings();
    Viewer& v = viewer();
    if (s.input == s.output) {
        ui.message("You can't use the same file/window for Input and Output");
        return -1;
    }
    if (!checkMethod(ui)) return -1;
    if (s.frames < 1) {
        ui.message("Number of Projections must be at least 1");
        return -1;
    }
    if (v.need_reload || s.loaded_t < 0) {
        if (!loadVolume(ui, s.t_start)) return -1;
    }
    // A spacing of zero would make the ratio in buildVolPackContexts a division by zero.
    for (float& d : s.spacing)
        if (d == 0.0f) d = 1.0f;
    computeOutputSize();
    const int W = s.original_size ? s.width : s.size;
    const int H = s.original_size ? s.height : s.size;
    const std::vector<int> list = selectedWaves();
    const bool rgb = s.method[0] == kRGBOpacity;
    const int nw_out = int(list.size());
    // Both ends count when the increment reaches them: times 0 to 5 by 2 give 5 / 2 + 1 = 3
    // points, namely 0, 2 and 4. An end at or before the start counts as one.
    const int nt_out = s.t_start < s.t_end ? (s.t_end - s.t_start) / s.t_inc + 1 : 1;
    const int seq = nw_out > 1 || rgb ? 1 : 0;

    if (IMOpen(kOutput, s.output.c_str(), "new") != 0) {
        char buffer[600];
        std::snprintf(buffer, sizeof buffer, "Error creating %.512s", s.output.c_str());
        ui.message(buffer);
        return -1;
    }
    // The input's header is taken over first, so the calls below replace just the fields that
    // differ for a projection series.
    IMTrHdr(kOutput, kInput);
    IMAlMode(kOutput, 0);
    const int start[3] = {s.x_start, s.y_start, s.z_start};
    int size[3] = {W, H, s.frames};
    IMAlSiz(kOutput, size, start);
    IMAlZWTP(kOutput, s.frames, std::max(nw_out, 1), nt_out, 1, seq);
    int ext_type = 0;
    IMRtExHdrType(kInput, &ext_type);
    // Room is made for the full series, even if it ends early: 36 projections of 2 wavelengths at
    // 3 time points need 216 sections.
    IMAlExHdrType(kOutput, ext_type, 1, nt_out * s.frames * std::max(nw_out, 1));
    // This fills s.step, so it has to run before the step matrix is built from it.
    assignRotation();
    int axis = 3;
    float axis_step = 0;
    rotationField(axis, axis_step);
    IMAlDat(kOutput, 1, v.lens, axis, s.frames, axis_step, 0.0f);
    IMAlOrig(kOutput, 0, 0, 0);
    std::vector<float> waves;
    if (rgb) {
        for (const char* name : {"blend_red", "blend_green", "blend_blue"})
            waves.push_back(float(IWRtSpecialWavelengthValue(name)));
    } else {
        for (int slot : list) waves.push_back(s.waves[slot]);
    }
    if (!waves.empty()) IMAlWav(kOutput, int(waves.size()), waves.data());
    IMAlCon(kOutput, 1);
    auto remove_output = [&]() {
        IMClose(kOutput);
        std::remove(s.output.c_str());
    };
    // The header goes out before the sections with zero statistics; the real ones are known only
    // at the end, where it is written again.
    if (IMWrHdr(kOutput, nullptr, -1, 0, 0, 0) != 0) {
        ui.message("Error writing the header of the output");
        remove_output();
        return -1;
    }
    if (windowNumber(s.output)) nameOutputWindow(s, nw_out);
    // With no wavelength selected the output is a header alone. Leaving here also guarantees that
    // total[0] exists below.
    if (list.empty()) {
        IMClose(kOutput);
        return 0;
    }
    ui.progress(0);
    ui.status("Generating projections...");

    float step[9];
    icalc_matrix_C(s.step, step);
    icalc_matrix_C(s.start_angles, s.matrix);
    // written[t][i][k]
    std::vector<std::vector<std::vector<Written>>> written;
    // Per wavelength the running min, max and sum of means over the
    // projections written so far.
    std::vector<Written> running(size_t(nw_out), Written{kUnset, -kUnset, 0.0f});
    const bool output_window = windowNumber(s.output);
    // The extent to keep must be a full block of projections by time points. A stop in the first
    // time point keeps the projections done so far; a later stop drops the unfinished time point
    // whole. With 36 projections each, stopping after 10 of the third point keeps 2 times 36.
    int kept_t = 0, kept_z = s.frames;
    bool failed = false, stop = false;
    int t_index = 0;
    for (int t = s.t_start; t <= s.t_end && !stop; t += s.t_inc, ++t_index) {
        // With equal start and end and an increment of 0, t would never advance; this ends the
        // loop after the one time point.
        if (t_index >= nt_out) break;
        if (t != s.loaded_t && !loadVolume(ui, t)) {
            // An interrupt keeps the complete time points as a failure does.
            if (!v.load_interrupted) {
                ui.message(
                    format("Loading time point %d failed; the series ends before projection %d",
                           t + 1, t_index * s.frames + 1));
                failed = true;
            }
            stop = true;
            kept_t = t_index;
            break;
        }
        if (s.method[0] == kVolPack) buildVolPackContexts(ui);
        written.emplace_back();
        for (int i = 0; i < s.frames; ++i) {
            if (rgb && output_window) {
                const int colours[5] = {1, 2, 4, 0, 0};
                IWAlImgColor(kOutput, colours);
                IWAlColorMode(kOutput, 0);
                IWDisplay(kOutput);
            }
            std::vector<Frame> frames;
            // The first projection hands VolPack the start angles themselves; later ones have
            // their angles worked out from the turned matrix.
            bool ok = renderProjection(frames, 1, false, i == 0 ? s.start_angles : nullptr);
            std::vector<Written> stats;
            for (size_t k = 0; ok && k < frames.size() && k < size_t(nw_out); ++k) {
                const Frame& f = frames[k];
                ui.processEvents();
                Written& r = running[k];
                r.min = std::min(r.min, f.min);
                r.max = std::max(r.max, f.max);
                r.mean += f.mean;
                // The events just processed may have closed the window, so it is checked before
                // anything more is sent to it.
                if (output_window && IWDoesWinExist(kOutput) != 1) {
                    ui.message("Output window has been closed. Exiting...");
                    ui.quit();
                    return -1;
                }
                // The sum stands in for the mean until the run ends.
                IMAlWavMMM(kOutput, int(k), r.min, r.max, r.mean);
                const float scale[4] = {f.min, f.max, 0.0f, 0.0f};
                if (output_window) IWAlScl(kOutput, int(k), scale);
                // The position must be set before the write, as it decides where the section
                // lands. A failure falls through to the checks after the loop, which tell a closed
                // window from a write error.
                if (IMPosnZWTP(kOutput, i, int(k), t_index, 0) != 0 ||
                    IMWrSec(kOutput, f.image.data()) != 0) {
                    ok = false;
                    break;
                }
                stats.push_back({f.min, f.max, f.mean});
                double value = 0;
                // Each projection takes this value from the input's section z_start at the loaded
                // time point; if it cannot be read, nothing is set.
                if (IMRtExHdrValueZWTP(kInput, s.z_start, rgb ? int(k) : list[k], s.loaded_t, 0, 1,
                                       &value) == 0)
                    IMAlExHdrValueZWTP(kOutput, i, int(k), t_index, 0, 1, value);
                if (output_window) {
                    IWAlDisSec_ZWT(kOutput, i, int(k), t_index);
                    IWAlZWTMMM(kOutput, i, int(k), t_index, f.min, f.max, f.mean);
                    IWDisplay(kOutput);
                }
            }
            if (!ok && output_window && IWDoesWinExist(kOutput) != 1) {
                ui.message("Output window has been closed. Exiting...");
                ui.quit();
                return -1;
            }
            if (!ok) {
                ui.message(
                    format("Writing projection %d of time point %d failed", i + 1, t_index + 1));
                failed = stop = true;
                if (t_index == 0) {
                    kept_t = 1;
                    kept_z = i;
                } else {
                    kept_t = t_index;
                }
                break;
            }
            // Statistics are stored only once all wavelengths of the projection are written. The
            // totals later index them by every k below nw_out.
            written.back().push_back(std::move(stats));
            const int done = i + t_index * s.frames + 1;
            // Projection 5 of the second of two time points, with 10 projections each, is 15 of 20
            // and shows 75.
            ui.progress(std::min(100, done * 100 / (s.frames * nt_out)));
            // The interrupt is looked at after the projection is complete, so i + 1 projections
            // count here, where a failure keeps only i.
            if (ui.interrupted()) {
                stop = true;
                if (t_index == 0) {
                    kept_t = 1;
                    kept_z = i + 1;
                } else {
                    kept_t = t_index;
                }
                break;
            }
            // The matrix is turned by one more step in place, so projection i shows the start
            // orientation turned i times.
            vMatrixMultiply3(s.matrix, step, s.matrix);
        }
        // Each time point starts from the same orientation, and a stopped series also leaves the
        // start orientation behind.
        icalc_matrix_C(s.start_angles, s.matrix);
        if (!stop) kept_t = t_index + 1;
    }
    v.written_projections = kept_z;
    v.written_times = kept_t;
    // Nothing complete remains, so the output is removed. That is an error after a failure, but
    // not after an interrupt.
    if (kept_t == 0 || kept_z == 0) {
        remove_output();
        ui.progress(0);
        ui.status("");
        return failed ? -1 : 0;
    }
    if (kept_t != nt_out || kept_z != s.frames) {
        size[2] = kept_z;
        IMAlSiz(kOutput, size, start);
        IMAlZWTP(kOutput, kept_z, nw_out, kept_t, 1, seq);
        if (output_window) {
            for (int k = 0; k < nw_out; ++k) IWAlDisSec_ZWT(kOutput, kept_z - 1, k, kept_t - 1);
            IWDisplay(kOutput);
        }
    }
    // The totals are computed afresh from the kept projections, because the running values may
    // include dropped ones and hold a sum in place of the mean. The count n cannot be zero, as
    // both extents are above zero here.
    std::vector<Written> total(size_t(nw_out), Written{kUnset, -kUnset, 0.0f});
    for (int k = 0; k < nw_out; ++k) {
        double sum = 0;
        int n = 0;
        for (int tt = 0; tt < kept_t; ++tt)
            for (int i = 0; i < kept_z; ++i) {
                const Written& w = written[size_t(tt)][size_t(i)][size_t(k)];
                total[size_t(k)].min = std::min(total[size_t(k)].min, w.min);
                total[size_t(k)].max = std::max(total[size_t(k)].max, w.max);
                sum += w.mean;
                ++n;
            }
        total[size_t(k)].mean = float(sum / n);
        IMAlWavMMM(kOutput, k, total[size_t(k)].min, total[size_t(k)].max, total[size_t(k)].mean);
    }
    // This depth replaces the number of projections given to IMAlDat earlier. A size of 256 with
    // rel[2] of 0.5 gives 512; a rel[2] of zero or less leaves 1.
    int depth = 1;
    if (s.original_size)
        depth = s.z_count;
    else if (s.rel[2] > 0.0f)
        depth = int(std::floor(float(s.size) / s.rel[2]));
    IMAlDat(kOutput, 1, v.lens, axis, depth, axis_step, 0.0f);
    // The header's overall statistics are those of the first wavelength. If this write fails the
    // file is still closed and kept, but the run reports failure.
    if (IMWrHdr(kOutput, nullptr, -1, total[0].min, total[0].max, total[0].mean) != 0) {
        ui.message("Error writing the header of the output");
        failed = true;
    }
    IMClose(kOutput);
    ui.progress(0);
    ui.status("");
    return failed ? -1 : 0;
}

}  // namespace voxelglance
