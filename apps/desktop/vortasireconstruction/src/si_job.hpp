#pragma once
// The SI reconstruction job without X: the file-name rule, the option
// string of the two program styles, the csh command file and the argument
// vector of a run now. The dialog resolves settings and per-channel values
// and hands them in.

#include <optional>
#include <string>
#include <vector>

namespace vortasi {

// Which program reconstructs: Pairlume (two-beam), Trilume (2D three-beam,
// two-beam style without modulation and bias pieces) or Moirex3D.fftw.
enum class Program { kPairlume, kTrilume, kMoirex3D };

// The program file of the folder bin/x86_64 of the base directory.
const char* ProgramFile(Program program);

// The three file arguments in the program's order: input, OTF, output for
// the two-beam programs; input, output, OTF for Moirex3D.
std::vector<std::string> FileArguments(Program program, const std::string& input,
                                       const std::string& otf, const std::string& output);

// True when every character is a letter, a digit, '-', '.', '/' or '_'.
bool FileNameIsLegal(const std::string& path);

// The reconstruction options as the dialog holds them.
struct Options {
    bool use_default_k0 = true;
    float k0[3] = {0, 0, 0};
    float default_k0[3] = {0, 0, 0};  // the configured angles
    float bias = 65;
    float base_linespacing = 0;
    float wiener = 0.001f;
    int equalize = 1;  // 0 None, 1 Each Z, 2 All Z
    bool shift_negative = false;
    bool discard_negative = true;
    int input_apodize = 4;
    int output_apodize = 2;  // 0 None, 1 Standard, 2 Triangle
    bool drift_fix = true;
    int drift_channel = 1;
    bool skip_k0_search = false;
    bool refine_k0_each_time = false;
    int recalc_arrays = 1;
    bool force_mod_amp = false;
    float mod_amp[2] = {0, 0};
    bool verbose = false;  // "Verbose Logging" or the session's verbose setting
    int max_cpus = 1;
};

// One wavelength of the input and what applies to it.
struct Channel {
    int nominal = 0;     // the header's wavelength
    int excitation = 0;  // extended-header value 10 of its first section
    int emission = 0;    // value 11, or the nominal wavelength
    bool selected = false;
    // Per-channel values, filled only for selected channels whose
    // channel-specific option is on and whose value was found.
    std::vector<std::string> otfs;         // group files of this emission wavelength
    std::optional<std::vector<float>> k0;  // three angles, none 0
    std::optional<float> wiener;
    std::optional<float> bias;
    float linespacing = 0;  // configured, by excitation wavelength; 0 none
};

// The option string of the program's style, with the line continuations
// (" \\\n") of the command file. `numerical_aperture` is used by the
// two-beam style only. The string has no length limit.
std::string OptionString(Program program, const Options& options,
                         const std::vector<Channel>& channels, const std::string& status_file,
                         float numerical_aperture);

// The command file's text: csh, CT_BASE, the timed program with the three
// file arguments and the option string, its output to the log file and the
// timing and errors appended to it.
std::string CommandFileText(const std::string& base, Program program,
                            const std::vector<std::string>& files, const std::string& options,
                            const std::string& log, bool low_priority);

// Writes the command file whole (a temporary beside it, renamed over it)
// and adds read and execute for everybody to its mode. False with errno
// set when it cannot be created or written.
bool WriteCommandFile(const std::string& path, const std::string& text);

// The per-channel k0 angles of a channel: none when any of the three is 0.
std::optional<std::vector<float>> ChannelK0(float a, float b, float c);

// One entry of an OTF group: emission wavelength and OTF file.
struct GroupEntry {
    int wavelength = 0;
    std::string path;
};

// Gives each selected channel the group's files of its emission wavelength,
// in group order; the first such file becomes the base OTF when none is
// set. Entries matching no selected channel add nothing.
void AddGroupOtfs(std::vector<Channel>& channels, const std::vector<GroupEntry>& group,
                  std::string& base_otf);

// The argument vector of a run now: the program path, the file arguments,
// then the option string split at blanks, line feeds and backslashes.
std::vector<std::string> RunNowArguments(const std::string& program_path,
                                         const std::vector<std::string>& files,
                                         const std::string& options);

}  // namespace vortasi
