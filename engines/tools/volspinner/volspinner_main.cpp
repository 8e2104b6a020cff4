// volspinner: a rotation series of a 3D image written as unsigned 8-bit
// frames, for every time point and panel.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "imwin/imfile.h"
#include "render/render.h"
#include "toolframe/toolframe.hpp"
#include "volspinner.hpp"

using namespace volspinner;

namespace {

// Turns the command line into a rotation series of byte frames. parse fills the shared Settings,
// openInput completes and checks them against the input's header, waveScales settles the intensity
// range of each wavelength, and render loads one time point and panel at a time and writes its
// frames. The order matters: box and ranges need the header's dimensions, load needs the scales to
// make bytes, and createOutput needs the frame size that load computes last. Until the output
// exists, a refused setting just prints its message and exits; afterwards failures go through
// fail, which discards the unfinished output.
const char kUsage[] =
    "\nUsage: %s input_file output_file [\n"
    "   [-status_file filename] \n"
    "   [-Method Additive | MaxIntensity* | Progressive | VolPack | RGBOpacity] \n"
    "   [-Quality Good | Better | Best* ] \n"
    "   [-Frames n_frames] (default 15) \n"
    "   [-ProgressiveThreshold value] (default 20) \n"
    "   [-X start_pixel:end_pixel]   (start_pixel is 1-based)\n"
    "   [-Y start_pixel:end_pixel]  (start_pixel is 1-based)\n"
    "   [-Z start_section:end_section] (start_section is 1-based)\n"
    "   [-T start_time_point:end_time_point:increment] (1-based values)\n"
    "   [-P start_panel:end_panel] (1-based values)\n"
    "   [-StartAngle x:y:z] (default 0:0:0) \n"
    "   [-Rotation dx:dy:dz | 360X | 180X | 360Y | 180Y* | NEDiagonal | NWDiagonal] \n"
    "   [-WaveSpecs wave_no:scale_min:scale_max:scale_exp] (wave_no is 1-based index)\n"
    "   [-AutoScale] (removes 10 percent above background)\n"
    "   [-OriginalSize] \n"
    "   [-UseThreads] (slower on hyperthreaded CPUs!)\n"
    "   [-Verbose] \n"
    "   [-Help] ]\n\n"
    "  * = default\n\n"
    "Note: If any WaveSpecs are specified, any\n"
    "wavelength in the input file without a\n"
    "WaveSpecs parameter specified will be skipped.\n\n";
// Shared by fail and the termination set-up in main, so both report a failed run in the same
// words.
const char kFailed[] = "Volume Rendering Failed. Output removed.";
constexpr size_t kNameLimit = 255;

const char* g_program = "volspinner";
// Set by createOutput once the output is open; fail uses it to tell whether there is an output to
// discard and a failure to put in the status.
bool g_output_created = false;

// Does not return, so parse may call it in the middle of a branch without a return after it. The
// program name fills the single %s of kUsage.
[[noreturn]] void usage(int code) {
    std::printf(kUsage, g_program);
    toolframe::exitTool(code);
}

// A failure once rendering has begun: the output goes, the status says so.
[[noreturn]] void fail() {
    IMClose(kIn);
    // A failure before createOutput has opened the file leaves no output to discard, and then no
    // failure status is written either.
    if (g_output_created) {
        IMClose(kOut);  // the unfinished output goes; an earlier file stays
        toolframe::status(0.0, kFailed);
    }
    toolframe::exitTool(-1);
}

// Reads the options from left to right into Settings, so a repeated option generally overrides the
// earlier one. Positions are given 1-based and stored 0-based; they are not compared with the
// image here, because the input is not open yet. openInput does that.
void parse(int argc, char** argv) {
    Settings& s = settings();
    // Tested before the argument count: a lone -help has argc 2 and would otherwise exit with -1
    // instead of 0.
    if (argc > 1 && toolframe::sameWord(argv[1], "-help")) usage(0);
    if (argc < 3) usage(-1);
    s.input = argv[1];
    s.output = argv[2];
    if (s.input.size() > kNameLimit || s.output.size() > kNameLimit) usage(-1);
    // Remembers that a -WaveSpecs was seen: only the first one clears the selection, and a later
    // -AutoScale is turned down.
    bool wave_specs = false;
    for (int i = 3; i < argc; ++i) {
        const char* word = argv[i];
        // A word without a leading dash is passed over silently; it is not an error.
        if (word[0] != '-') continue;
        const char* o = word + 1;
        auto is = [&](const char* name) { return toolframe::sameWord(o, name); };
        // Lists the options that consume the next word. That word is taken even when it starts
        // with a dash, so -StartAngle -10:0:0 works.
        const bool has_value = is("status_file") || is("Method") || is("Quality") || is("Frames") ||
                               is("ProgressiveThreshold") || is("X") || is("Y") || is("Z") ||
                               is("T") || is("P") || is("StartAngle") || is("Rotation") ||
                               is("WaveSpecs");
        if (has_value && i + 1 >= argc) usage(-1);
        const char* v = has_value ? argv[++i] : nullptr;
        int a = 0, b = 0, c = 0;
        if (is("status_file")) {
            toolframe::setStatusFile(v);
        } else if (is("Method")) {
            // The word is kept as typed for report, while a word that matches none of the names
            // below selects Max Intensity.
            s.method_word = v;
            int code = kMaxIntensity;
            if (toolframe::sameWord(v, "additive"))
                code = kAdditive;
            else if (toolframe::sameWord(v, "progressive"))
                code = kProgressive;
            else if (toolframe::sameWord(v, "volpack"))
                code = kVolPack;
            else if (toolframe::sameWord(v, "RGBopacity"))
                code = kRGBOpacity;
            // One method applies to the whole run, so each slot gets the same code and the code
            // below can look at method[0] alone.
            for (int& m : s.method) m = code;
        } else if (is("Quality")) {
            s.quality_word = v;
            if (toolframe::sameWord(v, "good"))
                s.quality = kGood;
            else if (toolframe::sameWord(v, "better"))
                s.quality = kBetter;
            else if (toolframe::sameWord(v, "best"))
                s.quality = kBest;
        } else if (is("Frames")) {
            // The frame count sizes the output: a whole number of at least 1.
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so a value left from
            // an earlier call would look like a range error.
            errno = 0;
            const long n = std::strtol(v, &end, 10);
            // Refuses an empty number, trailing text (12x), overflow and values below 1. The
            // INT_MAX test is needed where long is wider than int, so that the cast below keeps
            // the value.
            if (end == v || *end != '\0' || errno == ERANGE || n < 1 || n > INT_MAX) {
                std::fprintf(stderr, "Error: -Frames %s: the number of frames must be at least 1\n",
                             v);
                toolframe::exitTool(-1);
            }
            s.frames = int(n);
        } else if (is("ProgressiveThreshold")) {
            s.progressive_threshold = int(std::strtol(v, nullptr, 10));
        } else if (is("X") || is("Y") || is("Z")) {
            // A missing end stays 0, so a lone "5" gives a = 5, b = 0 and is refused by the b < a
            // test.
            std::sscanf(v, "%d:%d", &a, &b);
            // References to the chosen axis's fields let one branch serve X, Y and Z.
            int& start = is("X") ? s.x_start : is("Y") ? s.y_start : s.z_start;
            int& count = is("X") ? s.width : is("Y") ? s.height : s.z_count;
            // An end before the start sizes nothing (and its count could
            // read as the unset -1, the whole extent).
            if (b < a) {
                std::fprintf(stderr, "Error: -%s %s selects no pixels of the image\n", o, v);
                toolframe::exitTool(-1);
            }
            // The given end is inclusive: 11:20 becomes start 10 and count 20 - 10 = 10.
            start = a - 1;
            count = b - (a - 1);
        } else if (is("T")) {
            // Omitted parts stay 0 and turn into "unset" below: "3" gives t_start 2, t_end -1 and
            // t_inc 0, which openInput completes to every time point from the third to the last.
            std::sscanf(v, "%d:%d:%d", &a, &b, &c);
            s.t_text = v;
            s.t_start = a - 1;
            s.t_end = b - 1;
            s.t_inc = c;
        } else if (is("P")) {
            // As with -T, an omitted end becomes -1, which openInput reads as the last panel.
            std::sscanf(v, "%d:%d", &a, &b);
            s.p_text = v;
            s.p_start = a - 1;
            s.p_end = b - 1;
        } else if (is("StartAngle")) {
            std::sscanf(v, "%f:%f:%f", &s.start_angles[0], &s.start_angles[1], &s.start_angles[2]);
        } else if (is("Rotation")) {
            const char* presets[] = {"360X", "180X", "360Y", "180Y", "NEDiagonal", "NWDiagonal"};
            // -1 means that no preset name matched; the value must then be three angles, and
            // preset 6 marks the step as given by the user.
            s.preset = -1;
            for (int p = 0; p < 6; ++p)
                if (toolframe::sameWord(v, presets[p])) s.preset = p;
            if (s.preset < 0) {
                if (std::sscanf(v, "%f:%f:%f", &s.step[0], &s.step[1], &s.step[2]) != 3) {
                    std::fprintf(stderr, "Improper Rotation specification: %s\n", v);
                    usage(-1);
                }
                s.preset = 6;
            }
        } else if (is("WaveSpecs")) {
            // The first -WaveSpecs deselects all slots, and each one then selects its own, so only
            // the wavelengths named are rendered.
            if (!wave_specs)
                for (bool& f : s.selected) f = false;
            wave_specs = true;
            int w = 0;
            float lo = 0, hi = 0, e = 0;
            std::sscanf(v, "%d:%f:%f:%f", &w, &lo, &hi, &e);
            // w is still 0 when the value does not start with a number, so this also refuses
            // malformed text before w - 1 is used as an index.
            if (w < 1 || w > kSlots) usage(-1);
            // Parts left out of the value are 0; toByte treats an exponent of 0 as linear.
            s.scale[w - 1] = {lo, hi, e};
            s.selected[w - 1] = true;
            // Makes the order of the options irrelevant: an -AutoScale given earlier is cancelled
            // here, and one given later is refused with a warning.
            s.autoscale = false;
        } else if (is("AutoScale")) {
            if (wave_specs)
                std::fprintf(stderr,
                             "Warning: AutoScale can not be specified if\nWaveSpecs are also "
                             "specified. AutoScale disabled\n");
            else
                s.autoscale = true;
        } else if (is("OriginalSize")) {
            s.original_size = true;
        } else if (is("UseThreads")) {
            s.use_threads = true;
        } else if (is("Verbose")) {
            s.verbose = true;
            toolframe::reportSignals(true, 2);
        } else if (is("help")) {
            usage(0);
        } else {
            std::fprintf(stderr, "Unrecognized command line arguments\n");
            usage(-1);
        }
    }
}

// Sets the rotation in degrees between two frames. Full turns divide by F, so that the frame after
// the last would repeat the first; half turns divide by F - 1, so that both ends are shown. With
// 15 frames, 360Y steps by 24 degrees and 180Y by 180 / 14 = 12.86.
void stepFromPreset() {
    Settings& s = settings();
    // Preset 6 keeps the user's step. A single frame needs no step, and F - 1 would be a zero
    // divisor.
    if (s.preset == 6 || s.frames <= 1) return;
    const float F = float(s.frames);
    // Equal parts for x and y whose combined length is the full-turn step: for 15 frames 16.97
    // each, and sqrt(16.97 x 16.97 x 2) = 24.
    const float diagonal = float(std::sqrt(double(360.0f / F) * double(360.0f / F) * 0.5));
    switch (s.preset) {
        case 0:
            s.step[0] = 360.0f / F, s.step[1] = 0, s.step[2] = 0;
            break;
        case 1:
            s.step[0] = 180.0f / (F - 1), s.step[1] = 0, s.step[2] = 0;
            break;
        case 2:
            s.step[0] = 0, s.step[1] = -360.0f / F, s.step[2] = 0;
            break;
        case 3:
            s.step[0] = 0, s.step[1] = -180.0f / (F - 1), s.step[2] = 0;
            break;
        case 4:
            s.step[0] = diagonal, s.step[1] = diagonal, s.step[2] = 0;
            break;
        case 5:
            s.step[0] = diagonal, s.step[1] = -diagonal, s.step[2] = 0;
            break;
        default:
            break;
    }
}

// Opens the input, copies its facts into Settings and replaces the unset or excessive ranges that
// parse left. Whatever is refused here ends the run before an output is opened.
void openInput() {
    Settings& s = settings();
    if (IMOpen(kIn, s.input.c_str(), "ro") != 0 || IMCheckDataSize(kIn) != 0) {
        std::fprintf(stderr, "Error opening %s\n", s.input.c_str());
        toolframe::exitTool(-1);
    }
    if (s.verbose) std::printf("Opened input file %s\n", s.input.c_str());
    IMRtXY(kIn, &s.nx, &s.ny);
    int seq = 0;
    IMRtZWTP(kIn, &s.nz, &s.nw, &s.nt, &s.np, &seq);
    if (s.nw == 0) s.nw = 1;
    int count = 0;
    // Holds more wavelengths than the kSlots kept, since the call is not told how many it may
    // store.
    float waves[32] = {};
    IMRtWav(kIn, &count, waves);
    for (int w = 0; w < kSlots; ++w) s.waves[w] = waves[w];
    IMRtDel(kIn, s.spacing);
    if (s.nz < 2) {
        IMClose(kIn);
        std::fprintf(stderr,
                     "The image file must contain more than one\nZ section to do Volume "
                     "Viewing.\n");
        toolframe::exitTool(-1);
    }
    if (s.nz > 2048) {
        std::fprintf(stderr, "The image file has too many Z sections to do Volume Viewing.\n");
        IMClose(kIn);
        toolframe::exitTool(-1);
    }
    // Fits a start and count to an axis of n voxels. An unset start becomes 0 and a count of -1
    // the whole axis. With n = 100, start 150 is pulled back to 98 and a count of 10 is then cut
    // to the 2 voxels left.
    auto complete = [](int& start, int& count, int n) {
        start = start < 0 ? 0 : std::min(start, n - 2);
        count = count == -1 ? n : std::min(count, n - start);
    };
    complete(s.x_start, s.width, s.nx);
    complete(s.y_start, s.height, s.ny);
    complete(s.z_start, s.z_count, s.nz);
    // The relative spacing sizes the frames (S x S) and steps the rays: it
    // must be finite, and S must stay a size a section can have.
    const float* d = s.spacing;
    auto usable = [](float v) { return std::isfinite(v) && v > 0; };
    // Two usable spacings can still have an unusable ratio. 1e30 / 1e-20 overflows a float to
    // infinity, whose reciprocal is 0; a ratio that underflows to 0 has an infinite reciprocal.
    // Both are refused.
    if (!usable(d[0]) || !usable(d[1]) || !usable(d[2]) || !usable(1.0f / (d[1] / d[0])) ||
        !usable(1.0f / (d[2] / d[0]))) {
        std::fprintf(stderr,
                     "The image file's pixel spacing (%g, %g, %g) cannot be used for Volume "
                     "Viewing.\n",
                     d[0], d[1], d[2]);
        IMClose(kIn);
        toolframe::exitTool(-1);
    }
    {
        // The box's diagonal in units of x pixels, worked out in double so that large ratios do
        // not overflow. A 512 x 512 x 64 box with spacing 0.1, 0.1, 0.3 has rz = 3 and a diagonal
        // of about 749.
        const double ry = double(d[1]) / d[0], rz = double(d[2]) / d[0];
        const double w = s.width, h = s.height, z = s.z_count;
        const double diagonal = std::sqrt(ry * ry * h * h + w * w + rz * rz * z * z);
        // Written as a negated "less than" so that a NaN is refused too.
        if (!(diagonal < kMaxFrameSize)) {
            std::fprintf(stderr,
                         "The image file's pixel spacing (%g, %g, %g) makes frames too large "
                         "for Volume Viewing.\n",
                         d[0], d[1], d[2]);
            IMClose(kIn);
            toolframe::exitTool(-1);
        }
    }
    // Both ends are pulled back to the last time point, so -T 50:60 on 10 time points renders the
    // tenth. Only a reversed range such as 5:3 reaches the refusal below.
    s.t_start = s.t_start < 0 ? 0 : std::min(s.t_start, s.nt - 1);
    s.t_end = s.t_end < 0 ? s.nt - 1 : std::min(s.t_end, s.nt - 1);
    if (s.t_inc < 1) s.t_inc = 1;
    // Unlike the time range, the start is not capped: -P 5:6 on 3 panels gives start 4 and end 2
    // and is refused below.
    if (s.p_start < 0) s.p_start = 0;
    if (s.p_end < 0 || s.p_end >= s.np) s.p_end = s.np - 1;
    if (s.t_start > s.t_end) {
        std::fprintf(stderr, "Error: -T %s selects no time point of the image\n", s.t_text.c_str());
        IMClose(kIn);
        toolframe::exitTool(-1);
    }
    if (s.p_start > s.p_end) {
        std::fprintf(stderr, "Error: -P %s selects no panel of the image\n", s.p_text.c_str());
        IMClose(kIn);
        toolframe::exitTool(-1);
    }
}

// Prints the settings as completed by openInput, with positions turned back to 1-based. Each line
// is flushed, so a redirected log shows it before the rendering starts.
void report() {
    const Settings& s = settings();
    auto line = [](const char* fmt, auto... args) {
        std::printf(fmt, args...);
        std::fflush(stdout);
    };
    line("Input %s, Output %s\n", s.input.c_str(), s.output.c_str());
    line("Rendering %d frames\n", s.frames);
    line("Method is %s, Quality %s\n", s.method_word.c_str(), s.quality_word.c_str());
    line("AutoScale is %s\n", s.autoscale ? "True" : "False");
    line("Use Threads is %s\n", s.use_threads ? "True" : "False");
    line("Start X, Y, width, height: %d %d %d %d\n", s.x_start + 1, s.y_start + 1, s.width,
         s.height);
    line("Start Z, Number of Z sections: %d %d\n", s.z_start + 1, s.z_count);
    line("Time start, end, increment: %d %d %d\n", s.t_start + 1, s.t_end + 1, s.t_inc);
    line("Panel start, end: %d %d\n", s.p_start + 1, s.p_end + 1);
    line("\n");
}

// Gives every wavelength of the input that has no -WaveSpecs a linear scale over the range in the
// header. Must follow openInput, which sets nw, and precede load, whose toByte uses the result.
void waveScales() {
    Settings& s = settings();
    std::vector<float> section;
    for (int w = 0; w < kSlots && w < s.nw; ++w) {
        if (s.scale[w].min != kUnset) continue;
        s.scale[w].exp = 1;
        IMRtWavMM(kIn, w, &s.scale[w].min, &s.scale[w].max);
        // Only the middle Z section of the first time point and panel is sampled, and its
        // background becomes the minimum for the whole series. If it cannot be read, the header's
        // minimum stays.
        if (s.autoscale) {
            section.resize(size_t(s.nx) * size_t(s.ny));
            IMAlCon(kIn, 1);
            if (IMPosnZWTP(kIn, s.nz / 2, w, 0, 0) == 0 && IMRdSec(kIn, section.data()) == 0)
                s.scale[w].min = fHistogramBackground(section.data(), s.nx * s.ny);
        }
    }
    // Slots beyond the input's wavelengths are deselected, even those named by -WaveSpecs, so load
    // does not try to read them. If nothing is left, render refuses the run.
    for (int w = s.nw; w < kSlots; ++w) s.selected[w] = false;
}

// Maps min..max to 0..255, dropping fractions and clamping values outside. With min 100 and max
// 1100, 600 gives 500 x 255 / 1000 = 127.5, stored as 127.
uint8_t toByte(float v, const WaveScale& sc) {
    const float R = 255.0f;
    float b;
    if (sc.exp == 0.0f || sc.exp == 1.0f) {
        b = (v - sc.min) * R / (sc.max - sc.min);
    } else {
        // k scales max - min to 255^(1/exp), so that raising it to exp yields 255 again at the
        // maximum. For exp 0.5 the maximum becomes 65025 and its root 255, while the middle of the
        // range becomes 180.
        const float k = std::exp(std::log(R) / sc.exp - std::log(R)) * R / (sc.max - sc.min);
        const float t = (v - sc.min) * k;
        // pow of a negative number with a fractional exponent is NaN, so values at or below the
        // minimum go straight to 0.
        b = t > 0.0f ? std::pow(t, sc.exp) : 0.0f;
    }
    // The negated test also turns NaN into 0, as when min equals max and v equals both. Clamping
    // must come before the cast, since converting a float outside the byte range is undefined.
    if (!(b > 0.0f)) return 0;
    if (b > 255.0f) return 255;
    return uint8_t(b);
}

// Replaces the byte volumes with the selected box at time t and panel p, both 0-based, and renews
// what is derived from them. A read failure ends the run.
void load(int t, int p) {
    Settings& s = settings();
    if (s.verbose) std::printf("Loading data for %d Z sections\n", s.z_count);
    const size_t plane = size_t(s.width) * size_t(s.height);
    std::vector<float> patch(plane);
    IMAlCon(kIn, 1);
    for (int w = 0; w < kSlots; ++w) {
        // A context belongs to the volume being replaced. With it gone, render finds the slot
        // without one and sets it up from the new data.
        volpackDestroy(w);
        if (!s.selected[w]) continue;
        s.volume[w].assign(plane * size_t(s.z_count), 0);
        for (int i = 0; i < s.z_count; ++i) {
            // The patch is named by inclusive corners, hence the - 1: start 10 with width 10 reads
            // columns 10 to 19.
            if (IMPosnZWTP(kIn, s.z_start + i, w, t, p) != 0 ||
                IMRdPas(kIn, patch.data(), s.width, s.height, s.x_start, s.x_start + s.width - 1,
                        s.y_start, s.y_start + s.height - 1) != 0) {
                std::fprintf(stderr, "Failed reading input data\n");
                fail();
            }
            uint8_t* out = s.volume[w].data() + size_t(i) * plane;
            for (size_t j = 0; j < plane; ++j) out[j] = toByte(patch[j], s.scale[w]);
        }
        // Spans and block maxima are taken from the bytes, so they must be computed after the
        // conversion and again for each load.
        computeRowSpans(w);
    }
    // Tells render's loop which volume is in memory, so that it is not read twice.
    s.loaded_t = t;
    s.loaded_p = p;
    computeOutputSize();
}

// Opens the output and writes its first header; n_out returns the number of wavelengths per frame.
// load must have run, because s.size is the frame size unless the original size is asked for.
void createOutput(int nt_out, int np_out, int& n_out) {
    Settings& s = settings();
    const bool rgb = s.method[0] == kRGBOpacity;
    std::vector<float> waves;
    if (rgb) {
        // RGBOpacity yields three colour images, which match no single input wavelength and are
        // marked with negative numbers.
        waves = {-1, -2, -3};
    } else {
        for (int w = 0; w < kSlots; ++w)
            if (s.selected[w]) waves.push_back(s.waves[w]);
    }
    n_out = int(waves.size());
    // In this mode the file takes its final place only through IMCommit at the end of render;
    // closing it without that discards it.
    if (IMOpen(kOut, s.output.c_str(), "new_atomic") != 0) {
        std::fprintf(stderr, "Could not create output file %s\n", s.output.c_str());
        fail();
    }
    // Set directly after the open, so that any later failure discards the output.
    g_output_created = true;
    if (s.verbose) std::printf("Creating output file %s\n", s.output.c_str());
    // Copies the input's header first; the calls after it replace what differs, so they must not
    // move above it.
    IMTrHdr(kOut, kIn);
    IMAlMode(kOut, 0);
    // The Z axis of the output counts rotation frames, not sections of the volume.
    const int size[3] = {s.original_size ? s.width : s.size, s.original_size ? s.height : s.size,
                         s.frames};
    const int start[3] = {s.x_start, s.y_start, s.z_start};
    IMAlSiz(kOut, size, start);
    IMAlZWTP(kOut, s.frames, n_out, nt_out, np_out, (n_out > 1 || rgb) ? 1 : 0);
    int type = 0;
    IMRtExHdrType(kIn, &type);
    // One extended header record per output section: 15 frames, 2 wavelengths, 3 time points and 1
    // panel need 90.
    IMAlExHdrType(kOut, type, 1, np_out * s.frames * nt_out * n_out);
    IMAlFieldInt(kOut, "VolumeRendered", 1);
    IMAlOrig(kOut, 0, 0, 0);
    IMAlWav(kOut, n_out, waves.data());
    if (IMWrHdr2(kOut, 1) != 0) {
        std::fprintf(stderr, "Could not create output file %s\n", s.output.c_str());
        fail();
    }
    IMAlCon(kOut, 1);
}

// Statistics over the whole run, one entry per output wavelength. Frames all have the same size,
// so the sum of their means divided by their number is the mean over all pixels.
struct RunStats {
    std::vector<float> min, max;
    std::vector<double> mean_sum;
};

// Renders rotation f with the current matrix or VolPack model and writes each wavelength as
// section f of the given output time and panel. t_out and p_out count output positions, not input
// ones.
void writeFrame(int f, int t_out, int p_out, RunStats& stats) {
    Settings& s = settings();
    std::vector<Frame> frames;
    bool ok = false;
    if (s.method[0] == kVolPack) {
        // render sets the model for the next frame after each one, so at frame 0 the model may
        // still be that of the previous time point's end and has to go back to the start angles.
        if (f == 0) volpackSetModel(s.start_angles);
        ok = volpackRenderAll(frames);
    } else if (s.quality == kGood) {
        // Good uses forward projection; Better and Best cast rays.
        ok = renderForward(frames);
    } else {
        ok = renderRays(frames);
    }
    if (!ok) fail();
    // Maps output wavelength k back to its input slot, which the extended header value below is
    // read from.
    const std::vector<int> list = selectedWaves();
    for (size_t k = 0; k < frames.size(); ++k) {
        Frame& fr = frames[k];
        // A wavelength without an image still gets a section, filled with zeros and cropped like
        // the others, so that no position of the output stays unwritten.
        if (fr.image.empty()) {
            finishFrame(std::vector<float>(size_t(s.size) * size_t(s.size), 0.0f), fr, false);
        }
        stats.min[k] = std::min(stats.min[k], fr.min);
        stats.max[k] = std::max(stats.max[k], fr.max);
        stats.mean_sum[k] += fr.mean;
        if (IMPosnZWTP(kOut, f, int(k), t_out, p_out) != 0 || IMWrSec(kOut, fr.image.data()) != 0) {
            std::fprintf(stderr, "Failed writing output data\n");
            fail();
        }
        double value = 0;
        const int slot = k < list.size() ? list[k] : 0;
        // Carries over one value from the first section of the box; if the input has none, the
        // output's is left alone.
        if (IMRtExHdrValueZWTP(kIn, s.z_start, slot, s.loaded_t, s.loaded_p, 1, &value) == 0)
            IMAlExHdrValueZWTP(kOut, f, int(k), t_out, p_out, 1, value);
    }
}

// Runs the series: checks the selection, creates the output, renders all panels, time points and
// rotations, then writes the final statistics and commits. The refusals come before createOutput,
// so they need no clean-up of an output.
void render() {
    Settings& s = settings();
    if (s.method[0] == kRGBOpacity) {
        // The colours and the opacity are taken from slots 1 to 4, so five wavelengths must exist
        // and -WaveSpecs must not have left any of those four out.
        bool ok = s.nw >= 5;
        for (int w = 1; w <= 4; ++w) ok = ok && s.selected[w];
        if (!ok) {
            std::fprintf(stderr, "The selected rendering method requires 5 wavelengths.\n");
            IMClose(kIn);
            toolframe::exitTool(-1);
        }
    }
    if (selectedWaves().empty()) {
        std::fprintf(stderr, "No wavelength of the input is selected.\n");
        IMClose(kIn);
        toolframe::exitTool(-1);
    }
    // A volume is loaded before the output is created because load computes the frame size. If the
    // run starts at another time point, the loop loads that one.
    if (s.loaded_t < 0) load(0, s.p_start);
    // Integer division counts only whole increments: -T 2:9:3 gives (8 - 1) / 3 + 1 = 3 time
    // points, the second, fifth and eighth.
    const int nt_out = (s.t_end - s.t_start) / s.t_inc + 1, np_out = s.p_end - s.p_start + 1;
    int n_out = 0;
    createOutput(nt_out, np_out, n_out);
    if (s.verbose) std::printf("Rendering for %d time points\n", nt_out);
    // Minimum and maximum start at opposite extremes, so the first frame replaces both.
    RunStats stats{std::vector<float>(size_t(n_out), kUnset),
                   std::vector<float>(size_t(n_out), -kUnset), std::vector<double>(size_t(n_out))};
    float out_spacing[3] = {1, 1, 1};
    IMRtDel(kOut, out_spacing);
    // A zero spacing would make the Z scale passed to volpackSetup a division by zero.
    for (float& v : out_spacing)
        if (v == 0.0f) v = 1.0f;
    stepFromPreset();
    float step[9];
    // The step matrix is fixed for the run; s.matrix holds the current orientation and starts from
    // the start angles.
    icalc_matrix_C(s.step, step);
    icalc_matrix_C(s.start_angles, s.matrix);
    toolframe::status(0.0, "Starting Volume Rendering");
    const double total = double(np_out) * s.frames * nt_out;
    int done = 0;
    for (int p = s.p_start; p <= s.p_end; ++p) {
        int t_out = 0;
        for (int t = s.t_start; t <= s.t_end; t += s.t_inc, ++t_out) {
            if (s.loaded_t != t || s.loaded_p != p) load(t, p);
            if (s.method[0] == kVolPack) {
                if (s.verbose) std::printf("Classifying data volume for VolPack method\n");
                for (int w = 0; w < kSlots; ++w)
                    if (s.selected[w] && !s.volume[w].empty() && !volpackHasContext(w) &&
                        !volpackSetup(w, out_spacing[2] / out_spacing[1]))
                        fail();
            }
            for (int f = 0; f < s.frames; ++f) {
                if (s.verbose)
                    std::printf("Generating frame %d for panel %d, time %d\n", f + 1, p + 1, t + 1);
                toolframe::status(done * 100.0 / total, "Volume Rendering frames...");
                writeFrame(f, t_out, p - s.p_start, stats);
                ++done;
                // Adds one step to the orientation after each frame, so frame f is seen f steps
                // from the start angles.
                vMatrixMultiply3(s.matrix, step, s.matrix);
                if (s.method[0] == kVolPack) {
                    float angles[3] = {0, 0, 0};
                    icalc_angles_C(angles, s.matrix);
                    if (s.verbose)
                        std::printf("Rotation Angles %f %f %f\n", double(angles[0]),
                                    double(angles[1]), double(angles[2]));
                    volpackSetModel(angles);
                }
            }
            // Each time point and panel starts from the same orientation; without this a
            // 180-degree series would go on from where the previous one stopped.
            icalc_matrix_C(s.start_angles, s.matrix);
        }
    }
    for (int k = 0; k < n_out; ++k) {
        const float mean = total > 0 ? float(stats.mean_sum[size_t(k)] / total) : 0.0f;
        if (s.verbose)
            std::printf("Wave %d, Min/Max/Mean: %.0f/%.0f/%.2f\n", k + 1,
                        double(stats.min[size_t(k)]), double(stats.max[size_t(k)]), double(mean));
        IMAlWavMMM(kOut, k, stats.min[size_t(k)], stats.max[size_t(k)], mean);
        // From here on entry 0 holds the mean and no longer the sum, because the header call below
        // takes the first wavelength's statistics.
        if (k == 0) stats.mean_sum[0] = mean;
    }
    IMAlFieldInt(kOut, "VolumeRendered", 1);
    if (IMWrHdr(kOut, nullptr, -1, stats.min[0], stats.max[0], float(stats.mean_sum[0])) != 0) {
        std::fprintf(stderr, "Failed writing output data\n");
        fail();
    }
    // Must come after the last section and the final header, as it makes the output permanent. The
    // finished status follows only once it has succeeded.
    if (IMCommit(kOut) != 0) {
        std::fprintf(stderr, "Failed writing output data\n");
        fail();
    }
    IMClose(kIn);
    toolframe::status(100.0, "Volume Rendering Finished");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0) g_program = argv[0];
    // Installed before the arguments are read, so it is in place before any file is opened.
    toolframe::installTermination(kFailed, -1, kFailed, -1);
    try {
        parse(argc, argv);
        openInput();
        if (settings().verbose) report();
        waveScales();
        const std::clock_t begun = std::clock();
        render();
        if (settings().verbose)
            std::printf("Rendering took %.2f seconds\n",
                        double(std::clock() - begun) / CLOCKS_PER_SEC);
    } catch (const std::bad_alloc&) {
        // An allocation that fails anywhere in the run ends here, and fail discards an output
        // already begun.
        std::fprintf(stderr, "volspinner: out of memory\n");
        fail();
    } catch (const std::system_error& e) {
        // std::thread throws this when a thread cannot be started.
        std::fprintf(stderr, "volspinner: %s\n", e.what());
        fail();
    }
    toolframe::exitTool(0);
}
