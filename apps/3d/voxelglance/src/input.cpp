// Opening the input image and loading its wavelengths into byte volumes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "toolutils/talvanutils.h"
#include "viewer.hpp"

namespace voxelglance {

using namespace volspinner;

namespace {

// Opens the input image or image window, checks that it can be viewed as a volume and turns its
// selected wavelengths into byte volumes. openInput records the header, resets the region to the
// whole image and fills in missing scales; loadVolume then reads that region for one time point,
// section by section. checkMethod compares the rendering method with the kind of input. The
// functions share the settings, the viewer state and the stream kInput, whose open state is kept
// in input_open. need_reload and loaded_t tell callers whether the volumes in memory still match
// the settings.
std::string format(const char* fmt, int a, int b = 0) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

// True for an input of 4 wavelengths made by colour blending with opacity.
bool blendedInput() {
    const Settings& s = settings();
    if (s.nw != 4) return false;
    const char* names[3] = {"blend_red", "blend_green", "blend_blue"};
    for (int k = 0; k < 3; ++k) {
        const int code = IWRtSpecialWavelengthValue(names[k]);
        // A code of 0 counts as no match, so that an unset wavelength of 0 cannot pass for a
        // blended colour. The three colours must also be in this order.
        if (code == 0 || int(s.waves[k]) != code) return false;
    }
    return true;
}

}  // namespace

void closeInput() {
    Viewer& v = viewer();
    // The flag makes a second call do nothing.
    if (v.input_open) IMClose(kInput);
    v.input_open = false;
}

bool openInput(Ui& ui) {
    Settings& s = settings();
    Viewer& v = viewer();
    if (v.input_open) {
        IMClose(kInput);
        v.input_open = false;
        // Limits belonging to the former input must not carry over. On a first opening this is
        // skipped, so scales from the command line survive.
        for (WaveScale& w : s.scale) w = {kUnset, kUnset, kUnset};
    }
    if (IMOpen(kInput, s.input.c_str(), "ro") != 0) {
        char buffer[600];
        std::snprintf(buffer, sizeof buffer, "Error opening %.512s", s.input.c_str());
        ui.message(buffer);
        return false;
    }
    IMRtXY(kInput, &s.nx, &s.ny);
    int sections = 0, seq = 0;
    IMRtZWTP(kInput, &s.nz, &s.nw, &s.nt, &s.np, &seq);
    // A name made up of digits alone is taken as a window number.
    v.window_input =
        !s.input.empty() && s.input.find_first_not_of("0123456789") == std::string::npos;
    if (v.window_input) {
        const char* refusal = nullptr;
        if (IWRtScratchSize(kInput) > 0)
            refusal = "A Data Collection (\"scratch\") window is\nnot valid input to this tool.";
        else if (s.nz < 2)
            refusal = "An image with a single Z is\nnot valid input to this tool.";
        if (refusal) {
            IMClose(kInput);
            v.window_input = false;
            // A refused window's number is dropped, unlike a file name, which is kept when a later
            // check fails.
            s.input.clear();
            ui.message(refusal);
            return false;
        }
    }
    {
        int size[3] = {0, 0, 0}, sampling[3], start[3];
        IMRtSiz(kInput, size, sampling, start);
        sections = size[2];
    }
    v.header[0] = s.nx;
    v.header[1] = s.ny;
    v.header[2] = sections;
    v.header[3] = s.nz;
    v.header[4] = s.nw;
    v.header[5] = s.nt;
    int count = 0;
    // Entries the header does not fill stay 0.
    float waves[32] = {};
    IMRtWav(kInput, &count, waves);
    for (int w = 0; w < kSlots; ++w) s.waves[w] = waves[w];
    int type = 0, d1 = 0, d2 = 0;
    float f1 = 0, f2 = 0;
    IMRtDat(kInput, &type, &v.lens, &d1, &d2, &f1, &f2);
    IMRtDel(kInput, s.spacing);
    // The scales size the projection: a spacing that is no positive number
    // counts as 1, as 0 does.
    for (float& d : s.spacing)
        if (!(d > 0.0f) || !std::isfinite(d)) d = 1.0f;
    // Set before the remaining checks, since closeInput closes the stream on a refusal only if
    // this is set.
    v.input_open = true;
    v.need_reload = true;
    const char* refusal = nullptr;
    if (s.nz < 2)
        refusal = "The image file must contain more than one\nZ section to do Volume Viewing.";
    else if (s.np >= 2)
        refusal = "Image files containing panels are not\ncompatible for Volume Viewing.";
    else if (s.nz > kMaxSections)
        refusal = "The image file has too many Z sections to do Volume Viewing.";
    // The relative spacing sizes the S x S frames of every view of the
    // volume; the whole volume gives the largest.
    char too_large[200];
    if (!refusal) {
        // Lengths are measured in X pixels. With spacing 0.1, 0.1, 0.2 and 512 x 512 x 50 voxels,
        // rz is 2 and the diagonal is sqrt(512 * 512 + 512 * 512 + 100 * 100), about 731.
        const double ry = double(s.spacing[1]) / s.spacing[0];
        const double rz = double(s.spacing[2]) / s.spacing[0];
        const double w = s.nx, h = s.ny, d = s.nz;
        if (!(std::sqrt(ry * ry * h * h + w * w + rz * rz * d * d) < volspinner::kMaxFrameSize)) {
            std::snprintf(too_large, sizeof too_large,
                          "The image file's pixel spacing (%g, %g, %g) makes frames too "
                          "large\nfor Volume Viewing.",
                          s.spacing[0], s.spacing[1], s.spacing[2]);
            // The text is used after this block ends, which is why its buffer is declared outside.
            refusal = too_large;
        }
    }
    if (refusal) {
        closeInput();
        ui.message(refusal);
        return false;
    }
    // A region chosen for an earlier input may not fit this one, so the whole image is taken.
    s.x_start = s.y_start = s.z_start = 0;
    s.width = s.nx;
    s.height = s.ny;
    s.z_count = s.nz;
    s.t_start = 0;
    s.t_end = s.nt - 1;
    s.t_inc = 1;
    for (int w = 0; w < kSlots; ++w) {
        v.zsub_start[w] = 0;
        // The last section is included in the range.
        v.zsub_end[w] = s.nz - 1;
    }
    // Must come before the loop below, which would otherwise deselect slot 0 as well.
    if (s.nw == 0) s.nw = 1;
    for (int w = 0; w < kSlots; ++w) {
        if (w >= s.nw) {
            s.selected[w] = false;
            continue;
        }
        // One unset value is enough to replace all three.
        if (s.scale[w].min == kUnset || s.scale[w].max == kUnset || s.scale[w].exp == kUnset) {
            s.scale[w].exp = 1;
            float shown[4] = {};
            // An image window supplies the limits it is displayed with; a file, or a window whose
            // scale cannot be had, supplies the wavelength's stored minimum and maximum.
            if (v.window_input && IWRtScl(kInput, w, shown) >= 0) {
                s.scale[w].min = shown[0];
                s.scale[w].max = shown[1];
            } else {
                IMRtWavMM(kInput, w, &s.scale[w].min, &s.scale[w].max);
            }
        }
    }
    // -1 marks that no time point is loaded.
    s.loaded_t = -1;
    return true;
}

// Works both ways: RGB/Opacity needs a blended input with all four wavelengths selected, and a
// blended input accepts no other method. The method of slot 0 stands for all, and with no input
// open there is nothing to object to.
bool checkMethod(Ui& ui) {
    const Settings& s = settings();
    if (!viewer().input_open) return true;
    const bool blended = blendedInput();
    if (s.method[0] == kRGBOpacity) {
        bool ok = blended;
        for (int w = 0; w < 4; ++w) ok = ok && s.selected[w];
        if (!ok) {
            ui.message(
                "Input image must be created with the\nBlend Colors tool with \"Opacity\" "
                "enabled\nto use RGB/Opacity method");
            return false;
        }
    } else if (blended) {
        ui.message(
            "Input RGB/Opacity image is only compatible\nwith the RGB/Opacity rendering method");
        return false;
    }
    return true;
}

// Replaces the volumes of all slots with time point t. On success need_reload is cleared; after a
// read error or an interruption it is set, so the next render loads again.
bool loadVolume(Ui& ui, int t) {
    Settings& s = settings();
    Viewer& v = viewer();
    if (!v.input_open) {
        ui.message("Please specify a valid input image");
        return false;
    }
    if (s.x_start + s.width > s.nx || s.y_start + s.height > s.ny || s.z_start + s.z_count > s.nz ||
        s.width < 1 || s.height < 1 || s.z_count < 1) {
        ui.message("Bad Loading Parameters");
        return false;
    }
    v.load_interrupted = false;
    const size_t plane = size_t(s.width) * size_t(s.height);
    // One section of floats, reused for each read.
    std::vector<float> patch(plane);
    int selected = 0;
    for (int w = 0; w < kSlots; ++w) selected += s.selected[w] ? 1 : 0;
    const int total = std::max(selected * s.z_count, 1);
    int done = 0;
    ui.progress(0);
    ui.status("Loading image data...");
    IMAlCon(kInput, 1);
    // Empties the slot in progress. Slots finished earlier keep their data, but loaded_t = -1 and
    // need_reload mark the whole set as out of date.
    auto stop = [&](int slot) {
        s.volume[slot].clear();
        s.spans[slot].clear();
        ui.progress(0);
        ui.status("");
        v.need_reload = true;
        s.loaded_t = -1;
        return false;
    };
    for (int w = 0; w < kSlots; ++w) {
        volpackDestroy(w);
        if (!s.selected[w]) {
            // Deselected slots give up their data, so a volume from an earlier load is not left
            // behind.
            s.volume[w].clear();
            s.spans[w].clear();
            continue;
        }
        // Zeros matter here: sections outside the wavelength's own Z range are not read and stay
        // blank.
        s.volume[w].assign(plane * size_t(s.z_count), 0);
        const ScaleSpec spec{s.scale[w].min, s.scale[w].max, s.scale[w].exp};
        for (int z = 0; z < s.z_count; ++z) {
            // The Z range counts sections of the image, not of the region. With z_start 10 and a
            // range from 12, the volume's sections 0 and 1 stay 0.
            const int section = s.z_start + z;
            if (section >= v.zsub_start[w] && section <= v.zsub_end[w]) {
                if (IMPosnZWTP(kInput, section, w, t, 0) != 0 ||
                    IMRdPas(kInput, patch.data(), s.width, s.height, s.x_start,
                            s.x_start + s.width - 1, s.y_start, s.y_start + s.height - 1) != 0) {
                    ui.message(
                        format("Error reading section %d of wavelength %d", section + 1, w + 1));
                    return stop(w);
                }
                vScaleImg(patch.data(), s.volume[w].data() + size_t(z) * plane, 0, s.width,
                          s.height, &spec, 1);
            }
            // Skipped sections count too, so that progress reaches 100.
            ++done;
            ui.progress(done * 100 / total);
            if (ui.interrupted()) {
                // Lets callers tell an interruption from a read error, as both return false.
                v.load_interrupted = true;
                return stop(w);
            }
        }
        // Needs the finished volume, so it comes after the last section.
        if (s.method[w] != kVolPack) computeRowSpans(w);
    }
    ui.progress(0);
    ui.status("");
    v.need_reload = false;
    s.loaded_t = t;
    s.rel[0] = 1.0f;
    return true;
}

}  // namespace voxelglance
