// The SI reconstruction job's option strings, command file and run-now
// arguments.
#include "si_job.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "imwin/output_file.hpp"

namespace vortasi {

namespace {

// Turns the dialog's choices into the text and words that run a reconstruction program.
// OptionString picks one of two builders by program, and its result goes either into the csh
// script of CommandFileText or through RunNowArguments, which splits it for a start without a
// shell. This continuation therefore joins lines in the script and merely separates words in the
// split. Names are written without quotes, so they must pass FileNameIsLegal first. AddGroupOtfs
// has to run before OptionString for the group's files to appear in the options.
constexpr const char* kContinue = " \\\n";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The text is formatted twice, first to measure and then to write, and a va_list cannot be
    // reused after the first pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    // vsnprintf does not count the terminator in n, hence the + 1; it lands on the string's own
    // terminator. An error or an empty result gives an empty string.
    if (n > 0) std::vsnprintf(out.data(), size_t(n) + 1, fmt, args);
    va_end(args);
    return out;
}

// The three angles come from one set as a whole. The pointer refers into `o` and is valid only as
// long as it is.
const float* k0_angles(const Options& o) {
    return o.use_default_k0 ? o.default_k0 : o.k0;
}

std::string two_beam(Program program, const Options& o, const std::vector<Channel>& channels,
                     const std::string& status_file, float na) {
    std::string s = format(" -statusFile %s", status_file.c_str()) + kContinue;
    bool first = true;
    for (const Channel& c : channels) {
        if (!c.selected) continue;
        // The selected channels share one option: 525 and 605 give " -channelSelected 525:605".
        // With none selected the option is left out.
        s += first ? format(" -channelSelected %d", c.nominal) : format(":%d", c.nominal);
        first = false;
    }
    s += kContinue;
    s += format(" -baseLinespacing %.5f", double(o.base_linespacing));
    const float* k0 = k0_angles(o);
    s += format(" -baseK0Angle %.6f:%.6f:%.6f", double(k0[0]), double(k0[1]), double(k0[2])) +
         kContinue;
    // The sense is opposite to moirex(), which names the option when the search is to be skipped.
    if (!o.skip_k0_search) s += " -doK0Search";
    s += format(" -baseWienerSNR %.5f", double(o.wiener)) + kContinue;
    s += format(" -NA %.5f", double(na));
    if (o.discard_negative) s += " -discardNegativeIntensities";
    // Options for single channels are keyed by emission wavelength, except the line spacing, which
    // uses excitation. OTFs, k0 angles and Wiener values are written for each channel that has
    // them, selected or not.
    for (const Channel& c : channels)
        for (const std::string& otf : c.otfs)
            s += format(" -channelOTF %d:%s", c.emission, otf.c_str()) + kContinue;
    for (const Channel& c : channels)
        if (c.k0)
            s += format(" -channelK0Angle %d:%f:%f:%f", c.emission, double((*c.k0)[0]),
                        double((*c.k0)[1]), double((*c.k0)[2])) +
                 kContinue;
    for (const Channel& c : channels)
        if (c.wiener)
            s += format(" -channelWienerSNR %d:%f", c.emission, double(*c.wiener)) + kContinue;
    // A line spacing of zero or less counts as not set.
    for (const Channel& c : channels)
        if (c.selected && c.linespacing > 0)
            s += format(" -channelLinespacing %d:%f", c.excitation, double(c.linespacing)) +
                 kContinue;
    // The amplitude and background options are written for Pairlume only; Trilume gets neither.
    if (program == Program::kPairlume) {
        if (o.force_mod_amp) s += " -forceAmp";
        s += format(" -baseBackground %.2f", double(o.bias));
        for (const Channel& c : channels)
            if (c.bias)
                s += format(" -channelBackground %d:%f", c.emission, double(*c.bias)) + kContinue;
    }
    return s;
}

std::string moirex(const Options& o, const std::vector<Channel>& channels,
                   const std::string& status_file) {
    std::string s;
    if (o.verbose) s += std::string(" -verbose") + kContinue;
    s += format(" -status_file %s", status_file.c_str()) + kContinue;
    s += format(" -numthreads %d", o.max_cpus);
    s += format(" -inputapo %d", o.input_apodize);
    // Only 0 and 2 add a word; with another value no output apodization option is written.
    if (o.output_apodize == 0) s += " -noapodizeout";
    if (o.output_apodize == 2) s += " -triangleapo";
    if (o.drift_fix) {
        s += " -driftfix";
        if (o.drift_channel > 0) s += format(" -driftchannel %d", o.drift_channel);
    }
    // Refining at each time point is considered only when the search itself is not skipped.
    if (o.skip_k0_search)
        s += " -nok0search";
    else if (o.refine_k0_each_time)
        s += " -refinek0alltimepoints";
    if (o.shift_negative) s += " -correctNegativeIntensities";
    if (o.discard_negative) s += " -discardNegativeIntensities";
    if (o.recalc_arrays > 1) s += format(" -recalcarray %d", o.recalc_arrays);
    // Forcing also needs a first amplitude larger than 0.0001 in size; otherwise the pair is left
    // out even when the option is on.
    if (o.force_mod_amp && std::fabs(o.mod_amp[0]) > 0.0001f)
        s += format(" -forcemodamp %.4f %.4f", double(o.mod_amp[0]), double(o.mod_amp[1]));
    s += format(" -background %.2f", double(o.bias));
    s += format(" -wiener %.5f", double(o.wiener));
    s += format(" -linespacing %.5f", double(o.base_linespacing));
    if (o.equalize == 0) s += " -noequalize";
    if (o.equalize == 2) s += " -equalizeall";
    s += kContinue;
    const float* k0 = k0_angles(o);
    s += format(" -basek0guesses %.6f %.6f %.6f", double(k0[0]), double(k0[1]), double(k0[2])) +
         kContinue;
    // Channels are skipped by position, counted from 0 over the whole list: with the second of
    // three switched off this writes " -skipchannel 1". The caller must therefore keep unselected
    // channels in the list and in order.
    for (size_t i = 0; i < channels.size(); ++i)
        if (!channels[i].selected) s += format(" -skipchannel %d \\\n", int(i));
    for (const Channel& c : channels)
        for (const std::string& otf : c.otfs)
            s += format(" -channel_otf %d %s", c.emission, otf.c_str()) + kContinue;
    for (const Channel& c : channels)
        if (c.k0)
            s += format(" -channel_k0 %d %f %f %f", c.emission, double((*c.k0)[0]),
                        double((*c.k0)[1]), double((*c.k0)[2])) +
                 kContinue;
    for (const Channel& c : channels)
        if (c.bias) s += format(" -channel_bkg %d %f", c.emission, double(*c.bias)) + kContinue;
    for (const Channel& c : channels)
        if (c.wiener)
            s += format(" -channel_wfilter %d %f", c.emission, double(*c.wiener)) + kContinue;
    for (const Channel& c : channels)
        if (c.selected && c.linespacing > 0)
            s += format(" -channel_ex_linespacing %d %f", c.excitation, double(c.linespacing)) +
                 kContinue;
    return s;
}

}  // namespace

const char* ProgramFile(Program program) {
    switch (program) {
        case Program::kPairlume:
            return "Pairlume";
        case Program::kTrilume:
            return "Trilume";
        default:
            return "Moirex3D.fftw";
    }
}

std::vector<std::string> FileArguments(Program program, const std::string& input,
                                       const std::string& otf, const std::string& output) {
    // Moirex3D takes the output before the OTF, the other two programs after it. Both the script
    // and the run-now arguments depend on this order.
    if (program == Program::kMoirex3D) return {input, output, otf};
    return {input, otf, output};
}

bool FileNameIsLegal(const std::string& path) {
    // The unsigned type matters, as isalnum is undefined for negative values. Spaces, quotes and
    // dollar signs are refused, which keeps a name in one piece in the script and in
    // RunNowArguments. An empty path passes.
    for (unsigned char c : path)
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
    return true;
}

// The numerical aperture is used only by the two-beam programs.
std::string OptionString(Program program, const Options& options,
                         const std::vector<Channel>& channels, const std::string& status_file,
                         float numerical_aperture) {
    if (program == Program::kMoirex3D) return moirex(options, channels, status_file);
    return two_beam(program, options, channels, status_file, numerical_aperture);
}

std::string CommandFileText(const std::string& base, Program program,
                            const std::vector<std::string>& files, const std::string& options,
                            const std::string& log, bool low_priority) {
    std::string s = "#!/bin/csh -f\n# Celestor SI Reconstruction Command File\n";
    s += format("\nsetenv CT_BASE %s\n\n", base.c_str());
    s += format("((%stime %s/bin/%s/%s \\\n", low_priority ? "nice " : "", base.c_str(), "x86_64",
                ProgramFile(program));
    for (const std::string& f : files) s += format(" %s \\\n", f.c_str());
    s += options;
    s += " ) \\\n";
    // csh cannot redirect standard output and error separately in one command. The inner group's
    // standard output therefore starts the log afresh, and the outer group appends what is left,
    // the error output.
    s += format(" > %s) \\\n", log.c_str());
    s += format(" >>& %s\n", log.c_str());
    return s;
}

bool WriteCommandFile(const std::string& path, const std::string& text) {
    imwin::TemporaryFile temp;
    int fd = -1;
    if (!temp.create(path, &fd)) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A write broken off by a signal is repeated, and a partial write goes on from `done`. A
        // result of 0 counts as failure, so the loop cannot spin without progress.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    // close can report an error held back from an earlier write, so it counts before the commit.
    // Commit is reached only with the whole text written.
    if (close(fd) != 0) ok = false;
    // A script: read and execute for all, less the umask.
    return ok && temp.commit(0755).empty();
}

std::optional<std::vector<float>> ChannelK0(float a, float b, float c) {
    // One zero angle makes the whole set count as not given: 0.5, 0 and 1.2 give no value.
    if (a == 0 || b == 0 || c == 0) return std::nullopt;
    return std::vector<float>{a, b, c};
}

void AddGroupOtfs(std::vector<Channel>& channels, const std::vector<GroupEntry>& group,
                  std::string& base_otf) {
    for (Channel& c : channels) {
        if (!c.selected) continue;
        for (const GroupEntry& e : group) {
            // Several entries may match one channel: two files for 525 are both added to a
            // selected channel with emission 525. Calling this again on the same channels would
            // add them a second time.
            if (e.wavelength != c.emission || e.path.empty()) continue;
            c.otfs.push_back(e.path);
            // An empty base OTF takes the first match, in channel order and then group order; a
            // name already set is kept.
            if (base_otf.empty()) base_otf = e.path;
        }
    }
}

std::vector<std::string> RunNowArguments(const std::string& program_path,
                                         const std::vector<std::string>& files,
                                         const std::string& options) {
    std::vector<std::string> argv{program_path};
    // File names go in whole and are not split, unlike the option text below.
    argv.insert(argv.end(), files.begin(), files.end());
    std::string word;
    for (char c : options) {
        // Runs of separators make no empty words: " -numthreads 4 \" and its newline give
        // "-numthreads" and "4".
        if (c == ' ' || c == '\n' || c == '\\') {
            if (!word.empty()) argv.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The options need not end in a separator; without this a closing " -baseBackground 65.00"
    // would lose its number.
    if (!word.empty()) argv.push_back(word);
    return argv;
}

}  // namespace vortasi
