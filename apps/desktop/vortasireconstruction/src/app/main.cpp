// VortaSIReconstruction: the SI reconstruction dialog on the processing
// framework. This file registers the program and handles its command line,
// the input and output names and the quit check.

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "postprocess/vorta_utils.h"
#include "procdlg/procdlg.h"
#include "si_names.hpp"
#include "toolutils/talvanutils.h"

namespace vortasi_app {

// Connects the dialog to the processing framework: IPAppSpecifics loads the settings and registers
// callbacks that share one State object and the framework's region. Choosing an input derives the
// output, log and command names from it and then reads the mode, OTF and k0 settings; naming an
// output derives the names again from that output. InitProc applies a command-line input before
// the output, because opening an input replaces the names. CheckQuit signals a running job through
// the pid kept in the State. The State is built on the first call of state() and lives until the
// program exits.
State& state() {
    static State s;
    return s;
}

namespace {

// The callbacks differ in signature (InitProc takes argc and argv, CheckQuit takes nothing), and
// the cast hides this from the compiler. Whoever registers a callback must match it to its hook by
// hand.
template <typename F>
IPFunction fn(F* f) {
    return reinterpret_cast<IPFunction>(f);
}

// Text longer than size - 1 characters is cut without notice, and the result is always terminated.
// `size` must be the real size of `out`. The "%s" keeps percent signs in a name literal.
void copy(char* out, size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

float config_float(const char* key, float fallback) {
    float v = fallback;
    IWGetConfigFloat2(key, &v, fallback);
    return v;
}

// A stored value its field cannot hold (not finite, out of range) is the default.
float config_float(const char* key, float fallback, float lo, float hi) {
    // Both ends of the range are accepted. A value outside it is not moved to the nearest end but
    // replaced by `fallback`, which itself is not checked.
    const float v = config_float(key, fallback);
    return std::isfinite(v) && v >= lo && v <= hi ? v : fallback;
}

int config_bool(const char* key, int fallback) {
    int v = fallback;
    IWGetConfigBoolean2(key, &v, fallback);
    return v;
}

// Runs at start-up and again for each accepted input, so choosing an input overwrites k0 angles
// held in the options with the configured ones.
void load_k0_fields() {
    State& s = state();
    float defaults[3] = {0, 0, 0};
    vGetDefaultK0Angles(defaults);
    static const char* keys[3] = {"VORTA_BASE_k0_DIR_1", "VORTA_BASE_k0_DIR_2",
                                  "VORTA_BASE_k0_DIR_3"};
    for (int i = 0; i < 3; ++i) {
        // The plain default is kept beside the configured angle, so that switching use_default_k0
        // later loses neither set.
        s.options.default_k0[i] = defaults[i];
        s.options.k0[i] = config_float(keys[i], defaults[i], -kK0Limit, kK0Limit);
    }
}

// Names of an input that is an image window: its saved file, or none.
bool window_file(int window, std::string& file) {
    char name[TALVAN_NAME_SIZE] = "";
    if (IWRtFilenameFromWin(window, 0, name) != 1 || !name[0]) return false;
    // For window 3 the marker is "WIN3". A name that contains it is taken as the window's own
    // name, not a saved file. `file` is then left untouched, and Openfile relies on it staying
    // empty to recognise a never-saved window.
    char marker[32];
    std::snprintf(marker, sizeof marker, "WIN%d", window);
    if (std::strstr(name, marker)) return false;
    file = name;
    return true;
}

// The three names are replaced together, so output, log and command file belong to the same
// source. The output goes to the framework's slot, the other two to the State.
void set_names(const vortasi::DerivedNames& names) {
    State& s = state();
    copy(region->slotNames[kOut], 256, names.output);
    copy(s.log, sizeof s.log, names.log);
    copy(s.command, sizeof s.command, names.command);
}

}  // namespace

bool LoadSettings() {
    State& s = state();
    int* waves = nullptr;
    char** names = nullptr;
    int n = iGetVortaChannelList(&waves, &names);
    // Checked before any channel is stored; the false result makes IPAppSpecifics end the program.
    if (n > kMaxChannels) {
        std::fprintf(stderr,
                     "Number of EM channels (%d) detected exceeds\nthe system's maximum of "
                     "%d.\nPlease check the VortaDrawerConfig.ini file.\n",
                     n, kMaxChannels);
        return false;
    }
    // Channels are appended, so a second call would list them twice. A missing name becomes an
    // empty text and a missing wavelength list gives 0.
    for (int i = 0; i < n; ++i) {
        ConfiguredChannel c;
        c.name = names && names[i] ? names[i] : "";
        c.value = waves ? waves[i] : 0;
        c.wavelength = std::to_string(c.value);
        s.channels.push_back(c);
    }
    s.channel_otf = config_bool("VORTA_CHANNEL_SPECIFIC_OTF", 1);
    s.use_default_k0 = config_bool("VORTA_USE_k0_DEFAULTS", 1);
    s.channel_k0 = config_bool("VORTA_CHANNEL_SPECIFIC_k0", 1);
    load_k0_fields();
    s.options.bias = config_float("VORTA_BACKGROUND_INTENSITY", 65, -kBiasLimit, kBiasLimit);
    s.options.base_linespacing = fGetBaseLineSpacing();
    s.options.wiener = config_float("VORTA_WIENER_FILTER", 0.001f, kWienerMin, kWienerMax);
    s.discard_negative = config_bool("VORTA_DO_NEGATIVE_DISCARD", 1);
    s.drift_fix = config_bool("LV_SI_DO_DRIFT_FIX", 1);
    IWGetConfigInt2("LV_SI_DRIFT_CHANNEL", &s.options.drift_channel, 1);
    if (s.options.drift_channel < 1 || s.options.drift_channel > kDriftChannelMax)
        s.options.drift_channel = 1;
    s.refine_k0 = config_bool("VORTA_REFINE_k0_TIME_LAPSE", 0);
    s.force_mod_amp = config_bool("VORTA_DO_MOD_AMP", 0);
    IWGetConfigInt2("LV_SI_RUN_METHOD", &s.run_method, kRunNow);
    // This range test relies on kRunNow being the lowest run method and kAddToQueue the highest.
    if (s.run_method < kRunNow || s.run_method > kAddToQueue) s.run_method = kRunNow;
    s.low_priority = config_bool("LV_SI_LOW_PRIORITY", 1);
    s.show_log = config_bool("LV_SI_SHOW_LOG", 1);
    s.verbose = config_bool("LV_SI_VERBOSE_LOG", 0);
    long cpus = sysconf(_SC_NPROCESSORS_CONF);
    // sysconf returns -1 on failure, which counts as one processor.
    s.processors = cpus > 0 ? int(cpus) : 1;
    s.max_cpus = s.processors;
    int limit = 0;
    // The configured limit can only lower the count: with 8 processors a limit of 4 gives 4, while
    // 0, 8 or 12 leaves 8.
    if (s.processors > 1 && IWGetConfigInt("LV_RECON_NUM_CPUS", &limit) && limit >= 1 &&
        limit < s.processors)
        s.max_cpus = limit;
    return true;
}

void SaveSettings() {
    IWSaveUserConfig();
}

namespace {

// Input chosen: stream 1 is open on it.
void Openfile(int) {
    State& s = state();
    const char* field = region->slotNames[kIn];
    s.never_saved_window = false;
    // Zero stands for a file input; otherwise this is the number of the image window.
    s.input_window = TalvanIsAWindow(field) ? std::atoi(field) : 0;
    std::string file;
    if (!s.input_window) {
        copy(s.input, sizeof s.input, field);
        set_names(vortasi::NamesForInputFile(s.input));
    } else if (window_file(s.input_window, file) && TalvanIsADatabaseURI(file.c_str())) {
        // A database name is no local file; it is refused before the file test.
        WMShowWarning(
            "An image being viewed from the database\ncannot be reconstructed directly. You "
            "must\ndownload the image from the database to\nthe local computer for SI "
            "Reconstruction to work.");
        // The refused input is cleared from the field, and the early return leaves the mode, OTF
        // and k0 settings as they were.
        region->slotNames[kIn][0] = '\0';
        WMUpdateGroup(~0);
        return;
    } else if (!file.empty() && IWFileExist(file.c_str()) == 0) {
        copy(s.input, sizeof s.input, file);
        set_names(vortasi::NamesForInputFile(s.input));
    } else {
        // With no usable file behind the window, the input becomes the window number as text, such
        // as "3".
        s.never_saved_window = true;
        copy(s.input, sizeof s.input, std::to_string(s.input_window));
        // Looks for the lowest window number not in use: with windows 1 and 2 open it gives 3. If
        // 1 to 999 are all taken it falls back to 1.
        int free_window = 1;
        while (free_window < 1000 && IWIsWinExist(free_window) == 1) ++free_window;
        if (free_window >= 1000) free_window = 1;
        set_names(vortasi::NamesForUnsavedWindow(s.input_window, free_window));
    }
    int mode = VortaGetImagingMode(kIn);
    // Must come before BaseOtfKey below, which picks its configuration key from s.mode.
    vortasi::SetMode(s.mode, mode);
    copy(s.mode_label, sizeof s.mode_label, vortasi::ModeLabel(mode));
    // The widgets are touched only once they exist, so an input can be opened earlier; the label
    // text is kept in the State either way.
    if (s.mode_widget) WMChangeText(s.mode_widget, "%s", s.mode_label);
    if (s.k0_button) WMChangeText(s.k0_button, "%s", vortasi::K0ButtonLabel(mode));
    // Replaces the base OTF of the previous input; without a configured one the name becomes
    // empty.
    const char* base = IWGetConfig(vortasi::BaseOtfKey(s.mode));
    copy(s.base_otf, sizeof s.base_otf, base ? base : "");
    const char* group = IWGetConfig(cGetSIOTFGroupKey(mode));
    copy(s.otf_group, sizeof s.otf_group, group ? group : "");
    UpdateOtfButton();
    load_k0_fields();
    RefreshGroups();
}

// Output changed.
void OutputFileCB(int) {
    State& s = state();
    if (TalvanIsAWindow(region->slotNames[kOut])) {
        // Openfile ignores its argument and derives the names from the current input again, which
        // replaces the refused window number in the output field before the warning appears.
        Openfile(kIn);
        WMShowWarning("SI Reconstruction does not support\na window as an output destination");
        return;
    }
    set_names(vortasi::NamesForOutput(region->slotNames[kOut]));
    RefreshGroups();
    (void)s;
}

// New input and after a run: the whole image is processed; only the
// wavelengths are chosen.
void vNewInFile(int) {
    for (int i = 0; i < 10; ++i)
        if (region->regionFields[i]) WMDisableField(region->regionFields[i]);
    if (region->selectRegionButton) WMDisableField(region->selectRegionButton);
    int count = 0;
    float values[IP_MAX_WAVES];
    // If the wavelengths cannot be read the count is 0 and every toggle is made insensitive. With
    // a count of 3, toggles 0, 1 and 2 can be used.
    if (IMRtWav(kIn, &count, values) != 0) count = 0;
    for (int w = 0; w < IP_MAX_WAVES; ++w)
        if (region->waveToggles[w]) WMSetSensitiveField(region->waveToggles[w], w < count);
}

void vAfterProcDone(int) {
    vNewInFile(0);
}

void InitProc(int* argc, char** argv) {
    State& s = state();
    if (*argc < 2) {
        *argc = 0;
        return;
    }
    bool input = false, output = false;
    std::string output_name;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        // An option that needs a value is recognised only when another word follows; a trailing
        // "-Input" is passed over, as are unknown words.
        bool next = i + 1 < *argc;
        if (std::strcmp(a, "-Input") == 0 && next) {
            copy(region->slotNames[kIn], 256, argv[++i]);
            input = true;
        } else if (std::strcmp(a, "-Output") == 0 && next) {
            output_name = argv[++i];
            output = true;
        } else if (std::strcmp(a, "-OTF") == 0 && next) {
            copy(s.base_otf, sizeof s.base_otf, argv[++i]);
        } else if (std::strcmp(a, "-RunMode") == 0 && next) {
            const char* m = argv[++i];
            // Case is ignored, and a word other than "queue" or "later" means run now. The result
            // replaces the configured run method.
            s.run_method = strcasecmp(m, "queue") == 0   ? kAddToQueue
                           : strcasecmp(m, "later") == 0 ? kRunLater
                                                         : kRunNow;
        } else if (std::strcmp(a, "-NoMenu") == 0) {
            s.menu = 0;
            IPSetAutoDoIt(1);
        }
    }
    if (input) {
        // The framework's standard options ("-W=...") read the input from argv[1].
        argv[1] = region->slotNames[kIn];
        // The base OTF given on the command line outlives the input's setting.
        std::string otf = s.base_otf;
        IPGetIFile(kIn);
        // Empty means that no -OTF was given, since LoadSettings does not fill base_otf; the file
        // configured for the input's mode then stays.
        if (!otf.empty()) copy(s.base_otf, sizeof s.base_otf, otf);
    }
    // After the input, whose names it replaces.
    if (output) {
        copy(region->slotNames[kOut], 256, output_name);
        IPGetOFile(kOut);
    }
}

void CheckQuit() {
    State& s = state();
    // A negative pid addresses a process group, and signal 0 only asks whether it can be
    // signalled. The test for a positive number matters because kill with 0 would address the
    // dialog's own group.
    if (s.running <= 0 || kill(-s.running, 0) != 0) return;
    // On yes the whole group gets SIGQUIT, the signal that FollowRun reports as a cancel; on no
    // the framework is told to stay open.
    if (WMConfirm("Quitting now will abort the SI Reconstruction job\nAre you sure you want to "
                  "do this?"))
        kill(-s.running, SIGQUIT);
    else
        IPSetQuitCancel(1);
}

void options_area(int) {
    SetMenu();
}

}  // namespace
}  // namespace vortasi_app

using namespace vortasi_app;

// The settings come first because the callbacks registered below work on them. The exit value -1
// reaches the caller as status 255.
extern "C" void IPAppSpecifics(void) {
    if (!LoadSettings()) std::exit(-1);
    IPSetMenuTitle("SI Reconstruction");
    IPSetHelpTag("VortaSIReconstruction");
    IPSetFilenameModifier("SIR");
    IPSetIncoreProc();
    IPEnableRGB(0);
    IPEnableDefaultOutput(0);
    IPAddInput(kIn, "Input ", 0, 1, fn(Openfile), kIn);
    // The output gets no callback of its own here; a newly named output arrives through
    // IP_CB_OUTPUT_NAMED below.
    IPAddOutput(kOut, "Output", 0, 0, nullptr, 0);
    IPSetCustRoutine(IP_CB_OUTPUT_NAMED, fn(OutputFileCB), 0);
    IPSetCustRoutine(IP_CB_WHOLE_RUN, fn(ProcData), 0);
    IPSetCustRoutine(IP_CB_COMMAND_LINE, fn(InitProc), 0);
    IPSetCustRoutine(IP_CB_OPTIONS, fn(options_area), 0);
    IPSetCustRoutine(IP_CB_DONE, fn(CheckQuit), 0);
    IPSetCusProc(IP_CB_INPUT_READ, fn(vNewInFile), 0);
    IPSetCusProc(IP_CB_RUN_END, fn(vAfterProcDone), 0);
    IPEnableStatusBar(1);
    IPEnableDataType(0);
    IPSetUseScratchInput(0);
    IPCanAddHeaderLabels(0);
    IPSetNoAutoIO();
}
