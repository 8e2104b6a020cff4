// The viewer state's defaults, the command line and the rotation step.
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "viewer.hpp"

namespace voxelglance {

using namespace volspinner;

namespace {

// Puts the program's shared settings and viewer state into their starting condition and fills them
// from the command line. resetState gives the defaults, parseCommandLine overwrites them option by
// option, and assignRotation then turns the chosen preset and frame count into a step in degrees
// per frame. Parsing prints nothing itself: it appends to the caller's out and err strings and
// returns 0 to go on, -1 after help or 255 after a refusal. Options handled before a refusal keep
// their effect on the shared state.
const char kUsage[] =
    "\nUsage: %s input_file [\n"
    "   [-Output output_file] \n"
    "   [-Method Additive | MaxIntensity | Progressive | VolPack | RGBOpacity] \n"
    "   [-Quality Good | Better | Best] \n"
    "   [-Frames n_frames] \n"
    "   [-ProgressiveThreshold value] \n"
    "   [-StartAngle x:y:z] \n"
    "   [-Rotation dx:dy:dz | 360X | 180X | 360Y | 180Y | NEDiagonal | NWDiagonal] \n"
    "   [-WaveSpecs wave_no:scale_min:scale_max:scale_exp:zero_flag] \n"
    "   [-NoMenu] \n"
    "   [-Help] ]\n\n"
    "Note: Any wavelength in the input file without a\n"
    "WaveSpec parameter specified will be skipped.\n\n";

// Ignores case. It serves for option values and -help, while the other option names are compared
// exactly.
bool same(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// Whole decimal integer; false for anything else.
bool readInt(const char* v, int& out) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // The first test catches text without digits, the second anything left over, as in "12x". out
    // is left alone on failure.
    if (end == v || *end != '\0') return false;
    out = int(n);
    return true;
}

// Follows the same rule as readInt; strtof also takes forms such as 1e3.
bool readFloat(const char* v, float& out) {
    char* end = nullptr;
    const float f = std::strtof(v, &end);
    if (end == v || *end != '\0') return false;
    out = f;
    return true;
}

}  // namespace

void Ui::message(const std::string& text) {
    std::printf("%s\n", text.c_str());
    // Flushed at once so that the text gets out even when stdout is a pipe or a file.
    std::fflush(stdout);
}

void Ui::quit() {
    std::exit(0);
}

// Built on the first call. resetState assigns to the object in place, so references to it stay
// valid.
Viewer& viewer() {
    static Viewer v;
    return v;
}

Settings& render() {
    return settings();
}

void resetState() {
    // Also forgets options held in the viewer, such as wave_specs and no_menu.
    viewer() = Viewer{};
    Settings& s = settings();
    for (int w = 0; w < kSlots; ++w) volpackDestroy(w);
    s = Settings{};
    s.rgb_first = 0;
    s.additive_count_start = 0.0f;
    s.need_two_crossings = true;
    s.frames = 15;
    // Preset 3 is 180Y. The step itself is not worked out here; assignRotation has to run for
    // that.
    s.preset = 3;
    s.use_threads = sysconf(_SC_NPROCESSORS_CONF) > 1;
    // kUnset tells openInput to take the scale from the image.
    for (WaveScale& w : s.scale) w = {kUnset, kUnset, kUnset};
}

std::string usageText(const char* program) {
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, kUsage, program);
    return buffer;
}

// Presets 0 to 5 are the names in parseCommandLine, in the same order; 6 means that the step was
// given as numbers and must be kept. With fewer than 2 frames the step stays as it is, since n - 1
// would be 0.
void assignRotation() {
    Settings& s = settings();
    if (s.preset == 6 || s.frames < 2) return;
    const float n = float(s.frames);
    // Splits a full turn's step evenly over two axes: with 15 frames it is 24 degrees, and d =
    // sqrt(24 * 24 / 2), about 16.97.
    const float d = std::sqrt((360.0f / n) * (360.0f / n) / 2.0f);
    // A full turn divides by n, because one more frame would repeat the first: 360 / 15 = 24. A
    // half turn divides by n - 1 so that both ends are shown: 180 / 14, about 12.86.
    const float steps[6][3] = {{360.0f / n, 0, 0},  {180.0f / (n - 1), 0, 0},
                               {0, -360.0f / n, 0}, {0, -180.0f / (n - 1), 0},
                               {d, d, 0},           {d, -d, 0}};
    if (s.preset < 0 || s.preset > 5) return;
    for (int a = 0; a < 3; ++a) s.step[a] = steps[s.preset][a];
}

// Reports the first axis with a step, counted from 1. A diagonal therefore reads as X, and no
// rotation at all as axis 3 with step 0.
void rotationField(int& axis, float& step) {
    const Settings& s = settings();
    axis = s.step[0] != 0.0f ? 1 : s.step[1] != 0.0f ? 2 : 3;
    step = s.step[axis - 1];
}

int parseCommandLine(int argc, char** argv, std::string& out, std::string& err) {
    Settings& s = settings();
    Viewer& v = viewer();
    const char* program = argc > 0 ? argv[0] : "VoxelGlance";
    char line[600];
    // Gives back 255 so that a caller can report and return in one statement.
    auto refuse = [&](const char* fmt, const char* what) {
        std::snprintf(line, sizeof line, fmt, what);
        err += line;
        out += usageText(program);
        return 255;
    };
    // The input name is taken from the first argument alone; later words without a dash are
    // skipped.
    if (argc > 1 && argv[1][0] != '-') s.input = argv[1];
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] != '-') continue;
        if (same(word, "-help")) {
            out += usageText(program);
            return -1;  // exit 0
        }
        auto is = [&](const char* name) { return std::strcmp(word, name) == 0; };
        // Matches words such as "-W3_Scl", which take four values: minimum, maximum, exponent and
        // zero flag.
        const bool legacy = std::strlen(word) == 7 && word[1] == 'W' && word[2] >= '0' &&
                            word[2] <= '9' && std::strcmp(word + 3, "_Scl") == 0;
        const bool valued = is("-Output") || is("-Method") || is("-Quality") || is("-Frames") ||
                            is("-ProgressiveThreshold") || is("-StartAngle") || is("-Rotation") ||
                            is("-WaveSpecs");
        if (valued && i + 1 >= argc) return refuse("Improper option value: %s\n", word);
        if (legacy && i + 4 >= argc) return refuse("Improper option value: %s\n", word);
        // Stepping over the value here keeps one that starts with a dash, such as a negative
        // angle, from being read as an option.
        const char* val = valued ? argv[++i] : nullptr;
        if (is("-Output")) {
            s.output = val;
        } else if (is("-Method")) {
            int code = kMaxIntensity;
            if (same(val, "additive"))
                code = kAdditive;
            else if (same(val, "progressive"))
                code = kProgressive;
            else if (same(val, "volpack"))
                code = kVolPack;
            else if (same(val, "RGBopacity"))
                code = kRGBOpacity;
            // Any name not matched above leaves the code at maximum intensity.
            for (int& m : s.method) m = code;
            v.method_menu = code == kRGBOpacity ? 3 : code == kVolPack ? 4 : code;
        } else if (is("-Quality")) {
            if (same(val, "good"))
                s.quality = kGood;
            else if (same(val, "better"))
                s.quality = kBetter;
            else if (same(val, "best"))
                s.quality = kBest;
        } else if (is("-Frames")) {
            int n = 0;
            if (!readInt(val, n) || n < 1) return refuse("Improper option value: %s\n", val);
            s.frames = n;
        } else if (is("-ProgressiveThreshold")) {
            s.progressive_threshold = int(std::strtol(val, nullptr, 10));
        } else if (is("-StartAngle")) {
            // Angles missing at the end keep their value: "10:20" sets X and Y and leaves Z.
            std::sscanf(val, "%f:%f:%f", &s.start_angles[0], &s.start_angles[1],
                        &s.start_angles[2]);
        } else if (is("-Rotation")) {
            const char* kinds[] = {"360X", "180X", "360Y", "180Y", "NEDiagonal", "NWDiagonal"};
            int kind = -1;
            for (int k = 0; k < 6; ++k)
                if (same(val, kinds[k])) kind = k;
            if (kind < 0) {
                // Read into a local first, so that a refused value leaves the step untouched.
                float st[3];
                if (std::sscanf(val, "%f:%f:%f", &st[0], &st[1], &st[2]) != 3)
                    return refuse("Improper Rotation specification: %s\n", val);
                for (int a = 0; a < 3; ++a) s.step[a] = st[a];
                kind = 6;
            }
            s.preset = kind;
        } else if (is("-WaveSpecs")) {
            int slot = 0;
            float lo = 0, hi = 0, e = 0, zero = 0;
            char extra = 0;
            // The final %c detects trailing text: "1:0:500:1:0" gives 5 conversions,
            // "1:0:500:1:0x" gives 6 and is refused.
            if (std::sscanf(val, "%d:%f:%f:%f:%f%c", &slot, &lo, &hi, &e, &zero, &extra) != 5 ||
                slot < 0 || slot >= kSlots)
                return refuse("Improper option value: %s\n", val);
            // The first WaveSpecs clears the selection and later ones add to it, so the named
            // wavelengths are the ones left selected.
            if (!v.wave_specs)
                for (bool& f : s.selected) f = false;
            v.wave_specs = true;
            s.selected[slot] = true;
            s.scale[slot] = {lo, hi, e};
            v.zero_flag[slot] = zero;
        } else if (legacy) {
            const int slot = word[2] - '0';
            // All four values are read before the slot is changed. Unlike -WaveSpecs, this form
            // does not touch the selection.
            float r[4];
            for (int k = 0; k < 4; ++k)
                if (!readFloat(argv[i + 1 + k], r[k]))
                    return refuse("Improper option value: %s\n", argv[i + 1 + k]);
            if (slot >= kSlots) return refuse("Improper option value: %s\n", word);
            i += 4;
            s.scale[slot] = {r[0], r[1], r[2]};
            v.zero_flag[slot] = r[3];
        } else if (is("-NoMenu")) {
            v.no_menu = true;
        } else if (is("-UseThreads")) {
            s.use_threads = true;
        } else {
            err += "Unrecognized command line arguments\n";
            out += usageText(program);
            return 255;
        }
    }
    // Done after the loop because -Frames and -Rotation may come in either order.
    assignRotation();
    // Without a menu there is no later chance to choose. openInput drops the slots beyond the
    // image's wavelengths.
    if (v.no_menu && !v.wave_specs)
        for (bool& f : s.selected) f = true;
    return 0;
}

}  // namespace voxelglance
