// Command-line parsing, usage text and thread rule of the SI engine.
#include "si/options.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace si {

// Turns the command-line words into an SIReconOptions and a few globals, and settles the thread
// count. commandline walks argv with one index; each option checks its values through the strict
// number readers and moves the index past them. A bad word prints a message and ends parsing with
// 0, and the options read before it stay set. decideThreadCount starts from giNumThreads, so it
// has to run after commandline for -numthreads to take effect.
int giDebug = 0;
// A value below 1 means that no count was chosen and lets decideThreadCount pick one.
int giNumThreads = -1;
// The extra byte is for the terminator, so a path of exactly kMaxPath characters still fits.
char gcStatusFile[kMaxPath + 1] = "";

SIReconOptions::SIReconOptions() {
    // Channels start enabled because -skipchannel can only switch them off.
    for (bool& e : channel_enabled) e = true;
}

namespace {

bool has_digit(const char* word) {
    // The cast matters: isdigit is undefined for negative values, which a plain char above 127 can
    // become.
    for (const char* p = word; *p; ++p)
        if (std::isdigit(static_cast<unsigned char>(*p))) return true;
    return false;
}

}  // namespace

// Accepts an optional leading sign followed by digits. A word without digits, such as a lone "-",
// returns 1 and leaves *value alone, so callers load the default beforehand; "1-2" returns 0.
int getinteger(const char* word, int* value) {
    if (!word) return 0;
    for (const char* p = word; *p; ++p) {
        const bool sign = p == word && (*p == '+' || *p == '-');
        if (!sign && !std::isdigit(static_cast<unsigned char>(*p))) return 0;
    }
    if (!has_digit(word)) return 1;
    // A whole number the int range does not hold is refused.
    errno = 0;
    // 3000000000 fits long long and fails the INT_MAX test. A number too long even for long long
    // shows up through errno, which strtoll does not reset on success, hence the clearing before
    // the call.
    const long long wide = std::strtoll(word, nullptr, 10);
    if (errno == ERANGE || wide < INT_MIN || wide > INT_MAX) return 0;
    *value = int(wide);
    return 1;
}

// Takes digits with an optional leading sign and at most one point, so ".5" passes while "1e-3",
// "inf" and "nan" return 0. As in getinteger, a word without digits succeeds and keeps the old
// value.
int getfloat(const char* word, float* value) {
    if (!word) return 0;
    int points = 0;
    for (const char* p = word; *p; ++p) {
        const bool sign = p == word && (*p == '+' || *p == '-');
        if (*p == '.') {
            if (++points > 1) return 0;
        } else if (!sign && !std::isdigit(static_cast<unsigned char>(*p))) {
            return 0;
        }
    }
    if (!has_digit(word)) return 1;
    // So many digits that the float is infinite are refused.
    float read = 0;
    // The number is read into a local first, so a refused word leaves *value as it was.
    if (std::sscanf(word, "%f", &read) != 1 || !std::isfinite(read)) return 0;
    *value = read;
    return 1;
}

// Stops at the first bad word, by which time earlier values are already stored; commandline
// therefore passes temporary arrays. The caller must make sure that count words exist.
int getfloats(char** words, float* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!getfloat(words[i], &values[i])) return 0;
    return 1;
}

// Follows the same rule as getfloats: values before a refused word have already been written.
int getintegers(char** words, int* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!getinteger(words[i], &values[i])) return 0;
    return 1;
}

void Usage() {
    // Neighbouring literals with no comma between them join into one entry, so a dropped comma
    // would run two options together on one line.
    static const char* const lines[] = {
        "Usage:\nMoirex3D [[input file] [output file] [OTF file]] [Options]",
        "\nOptions:\n\t-ndirs N -- number of directions in data (default is 3)",
        "\t-nphases N -- number of phases in data (default is 5)",
        "\t-skipchannel x -- x is a zero-based channel number to skip",
        "\t-recalcarray -- how many times do you want to re-calculuate overlapping arrays "
        "(default is 1)",
        "\t-inputapo N -- number of pixels to apodize the input data (-1 to cosine apodize)",
        "\t-forcemodamp f1 f2 -- force the modulation amplitude to be f1 and f2",
        "\t-nok0search -- do not want to search for the best k0",
        "\t-refinek0alltimepoints -- refine k0 for all time points (default is use 1st time "
        "point only)",
        "\t-noapodizeout -- do not want to apodize the output data",
        "\t-triangleapo -- triangle apodize the output data",
        "\t-nosuppress -- do not want to suppress singularity at OTF origins",
        "\t-scratch -- to use scratch files as temporary storage",
        "\t-noequalize -- no equalization of input data",
        "\t-equalizeall -- to equalize images of all sections and directions",
        "\t-wiener f -- set wiener constant to be f (default is 0.001)",
        "\t-background f -- set the constant background intensity (default is 65)",
        "\t-driftfix -- to estimate and then fix drift in 3D",
        "\t-driftchannel -- specify which channel to use (default is first channel)",
        "\t-2lenses -- to use double-lens algorithm",
        "\t-usecorr -- to correct artifacts caused by CCD",
        "\t-maxiter x -- the number of iterations in deconvolution",
        "\t-numthreads x -- the maximum number of process threads to use",
        "\t-linespacing f -- override default line spacing with this value",
        "\t-correctNegativeIntensities -- shift all image intensities up so there are no "
        "negative intensities",
        "\t-discardNegativeIntensities -- set all negative intensities to zero",
        "\t-basek0guesses ang1 ang2 ang3 -- k0 guess angles for first or all channels (if none "
        "other are specified)",
        "\t-channel_otf wavelength otf_file -- optional channel-specific OTF file",
        "\t-channel_k0 wavelength k0_1 k0_2 k0_3 -- optional channel-specific k0 angles",
        "\t-channel_bkg wavelength bkg_val -- optional channel-specific background values to "
        "subtract",
        "\t-channel_wfilter wavelength wfilter_val -- optional channel-specific wiener filter "
        "constants",
        "\t-channel_ex_linespacing wavelength f -- optional EX-channel-specific linespacing "
        "value",
        "\t-status_file file -- status file for controlling program to watch",
        "\t-help or -h -- print this message",
    };
    for (const char* line : lines) std::printf("%s\n", line);
}

namespace {

// Reports the overlong name itself, so callers only have to return 0.
bool path_fits(const char* word) {
    if (std::strlen(word) <= size_t(kMaxPath)) return true;
    std::fprintf(stderr, "Error: file name longer than 255 characters: %s\n", word);
    return false;
}

// The next free entry of a table, or null when all 12 are taken.
template <class Entry>
Entry* free_entry(Entry (&table)[kTableEntries]) {
    // An entry counts as free until its wavelength is written; asking twice without writing
    // returns the same entry.
    for (Entry& e : table)
        if (e.wavelength == kEmptyWavelength) return &e;
    return nullptr;
}

}  // namespace

// Returns 1 when every word was consumed, and 0 after an error or a help request. Options apply in
// the order given, so a repeated one overwrites its earlier value, and -forcemodamp depends on an
// -nphases that stands before it.
int commandline(int argc, char** argv, SIReconOptions& o) {
    std::printf("Options:\n");
    int i = 1;
    // The values of the option at word i: words i+1 .. i+count, all present.
    auto values = [&](int count) { return i + count < argc; };
    // Gives back 0 so that a caller can report and fail in one return statement.
    auto refuse = [&](const char* name) {
        std::fprintf(stderr, "Error: Invalid input for switch %s\n", name);
        return 0;
    };
    auto echo1 = [&]() { std::printf("  %s %s\n", argv[i], argv[i + 1]); };
    auto echo2 = [&]() { std::printf("  %s %s %s\n", argv[i], argv[i + 1], argv[i + 2]); };
    // v starts from the current setting, which a word without digits therefore keeps. The target
    // changes only after the word is present, readable and accepted by valid, and i then moves
    // past the switch and its value.
    auto int_option = [&](const char* name, int& target, auto valid) {
        int v = target;
        if (!values(1) || !getinteger(argv[i + 1], &v) || !valid(v)) return refuse(name);
        target = v;
        echo1();
        i += 2;
        return 1;
    };
    // No temporary is needed here because getfloat writes its target only on success.
    auto float_option = [&](const char* name, float& target) {
        if (!values(1) || !getfloat(argv[i + 1], &target)) return refuse(name);
        echo1();
        i += 2;
        return 1;
    };
    auto any = [](int) { return true; };
    // Wavelength and a number, into the next free entry of a table.
    auto value_table = [&](const char* name, ValueEntry(&table)[kTableEntries]) {
        ValueEntry* e = free_entry(table);
        int wave = kEmptyWavelength;
        float value = 0;
        if (!e || !values(2) || !getinteger(argv[i + 1], &wave) || !getfloat(argv[i + 2], &value))
            return refuse(name);
        // The entry is claimed only once both numbers have been read, so a refused option leaves
        // it free. A full table is refused in the same way as a bad number.
        e->wavelength = wave;
        e->value = value;
        echo2();
        i += 3;
        return 1;
    };

    // Each branch must advance i or return; a new option that does neither would loop forever on
    // the same word.
    while (i < argc) {
        const char* w = argv[i];
        auto is = [&](const char* word) { return std::strcmp(w, word) == 0; };
        int ok = 1;
        if (is("-ndirs")) {
            ok = int_option("-ndirs", o.ndirs, [](int v) { return v >= 1 && v <= 3; });
        } else if (is("-nphases")) {
            ok = int_option("-phases", o.nphases, [](int v) { return v >= 3 && v <= 5; });
        } else if (is("-skipchannel")) {
            int x = -1;
            if (!values(1) || !getinteger(argv[i + 1], &x)) return refuse("-skipchannel");
            // A channel number outside the table is echoed but changes nothing; the test keeps the
            // write inside the array.
            if (x >= 0 && x < kMaxChannels) o.channel_enabled[x] = false;
            echo1();
            i += 2;
        } else if (is("-recalcarray")) {
            ok = int_option("-recalarray", o.recalcarray, any);
        } else if (is("-inputapo")) {
            ok = int_option("-inputapo", o.inputapo, any);
        } else if (is("-maxiter")) {
            ok = int_option("-maxiter", o.maxiter, any);
        } else if (is("-numthreads")) {
            ok = int_option("-numthreads", giNumThreads, any);
        } else if (is("-rzoom")) {
            ok = int_option("-rzoom", o.rzoom, [](int v) { return v >= 1; });
        } else if (is("-zzoom")) {
            ok = int_option("-zzoom", o.zzoom, [](int v) { return v >= 1; });
        } else if (is("-driftchannel")) {
            ok = int_option("-driftchannel", o.driftchannel, any);
        } else if (is("-wiener")) {
            ok = float_option("-wiener", o.wiener);
        } else if (is("-linespacing")) {
            ok = float_option("-linespacing", o.linespacing);
        } else if (is("-background")) {
            ok = float_option("-background", o.background);
        } else if (is("-basek0guesses")) {
            // The copy carries the present angles, so a word without digits keeps its angle and a
            // refused word changes none.
            float a[3] = {o.base_angles[0], o.base_angles[1], o.base_angles[2]};
            if (!values(3) || !getfloats(argv + i + 1, a, 3)) return refuse("-basek0guesses");
            for (int k = 0; k < 3; ++k) o.base_angles[k] = a[k];
            std::printf("  %s %s %s %s\n", w, argv[i + 1], argv[i + 2], argv[i + 3]);
            i += 4;
        } else if (is("-forcemodamp")) {
            // One amplitude is expected per side order: 3 phases take one value, 4 or 5 take two.
            // The count uses nphases as it stands at this point of the command line.
            const int n = o.nphases / 2;
            float f[2] = {o.forced_amplitude[0], o.forced_amplitude[1]};
            if (!values(n) || !getfloats(argv + i + 1, f, n)) return refuse("-forcemodamp");
            for (int k = 0; k < n; ++k) {
                // The test covers values kept from before as well as newly read ones, since a word
                // without digits leaves f[k] at its earlier setting.
                if (!(f[k] > 0)) {
                    std::fprintf(stderr, "Error: No zero or negative value allowed for forceamp\n");
                    return 0;
                }
                o.forced_amplitude[k] = f[k];
            }
            i += 1 + n;
        } else if (is("-channel_otf")) {
            OTFEntry* e = free_entry(o.channel_otf);
            int wave = kEmptyWavelength;
            if (!e || !values(2) || !getinteger(argv[i + 1], &wave)) return refuse("-channel_otf");
            if (!path_fits(argv[i + 2])) return 0;
            // The wavelength marks the entry as used, so it is set only after the path length has
            // been accepted.
            e->wavelength = wave;
            e->path = argv[i + 2];
            echo2();
            i += 3;
        } else if (is("-channel_k0")) {
            K0Entry* e = free_entry(o.channel_k0);
            int wave = kEmptyWavelength;
            float a[3] = {0, 0, 0};
            if (!e || !values(4) || !getinteger(argv[i + 1], &wave) ||
                !getfloats(argv + i + 2, a, 3))
                return refuse("-channel_k0");
            e->wavelength = wave;
            for (int k = 0; k < 3; ++k) e->angles[k] = a[k];
            std::printf("  %s %s %s %s %s\n", w, argv[i + 1], argv[i + 2], argv[i + 3],
                        argv[i + 4]);
            i += 5;
        } else if (is("-channel_bkg")) {
            ok = value_table("-channel_bkg", o.channel_bkg);
        } else if (is("-channel_wfilter")) {
            ok = value_table("-channel_wfilter", o.channel_wiener);
        } else if (is("-channel_ex_linespacing")) {
            ok = value_table("-channel_ex_linespacing", o.channel_ex_linespacing);
        } else if (is("-status_file")) {
            if (!values(1)) return refuse("-status_file");
            if (!path_fits(argv[i + 1])) return 0;
            std::snprintf(gcStatusFile, sizeof gcStatusFile, "%s", argv[i + 1]);
            echo1();
            i += 2;
        } else if (is("-help") || is("-h")) {
            Usage();
            // Help ends parsing with the same 0 as an error, and the remaining words are not
            // looked at.
            return 0;
        } else {
            // Describes a switch that takes no value. A lambda without captures converts to the
            // plain function pointer, so such a switch needs just one table row.
            struct Flag {
                const char* word;
                void (*set)(SIReconOptions&);
            };
            // Some rows share a field: -noapodizeout and -triangleapo both set apodize_output, and
            // -noequalize and -equalizeall both set equalize, so the later word wins.
            static const Flag flags[] = {
                {"-verbose", [](SIReconOptions&) { giDebug = 1; }},
                {"-nok0search", [](SIReconOptions& s) { s.k0search = false; }},
                {"-refinek0alltimepoints",
                 [](SIReconOptions& s) { s.refine_all_timepoints = true; }},
                {"-noapodizeout", [](SIReconOptions& s) { s.apodize_output = 0; }},
                {"-triangleapo", [](SIReconOptions& s) { s.apodize_output = 2; }},
                {"-nosuppress", [](SIReconOptions& s) { s.suppress = false; }},
                {"-scratch", [](SIReconOptions& s) { s.scratch = true; }},
                {"-zpad", [](SIReconOptions& s) { s.zpad = true; }},
                {"-noequalize", [](SIReconOptions& s) { s.equalize = 0; }},
                {"-equalizeall", [](SIReconOptions& s) { s.equalize = 2; }},
                {"-driftfix", [](SIReconOptions& s) { s.driftfix = true; }},
                {"-2lenses", [](SIReconOptions& s) { s.twolenses = true; }},
                {"-usecorr", [](SIReconOptions& s) { s.usecorr = true; }},
                {"-makemodel", [](SIReconOptions& s) { s.makemodel = true; }},
                {"-correctNegativeIntensities",
                 [](SIReconOptions& s) { s.correct_negative = true; }},
                {"-discardNegativeIntensities",
                 [](SIReconOptions& s) { s.discard_negative = true; }},
            };
            const Flag* flag = nullptr;
            for (const Flag& f : flags)
                if (is(f.word)) flag = &f;
            if (flag) {
                flag->set(o);
                std::printf("  %s\n", w);
                ++i;
                // Flags have already moved i by one word, so they skip the positional handling and
                // the ok test.
                continue;
            }
            // Positional by place: 1 input, 2 output, 3 base OTF.
            if (i > 3) {
                std::fprintf(stderr, "Error: Invalid command line option %s\n", w);
                Usage();
                return 0;
            }
            if (!path_fits(w)) return 0;
            // The place is the argv index, not a count of names seen. With "in out -ndirs 3" the
            // third word is a switch, so no base OTF is taken. Words in places 1 to 3 that match
            // no switch are used as file names.
            if (i == 1) {
                o.input = w;
                std::printf("  Input File: %s\n", w);
            } else if (i == 2) {
                o.output = w;
                std::printf("  Output File: %s\n", w);
            } else {
                o.otf = w;
                std::printf("  Base OTF File: %s\n\n", w);
            }
            ++i;
        }
        // The helpers have already printed their message, so only the result is passed on.
        if (!ok) return 0;
    }
    std::printf("\n\n");
    return 1;
}

// An explicit count comes first, then OMP_NUM_THREADS, then the number of configured processors;
// the result is then capped. With no -numthreads, a variable of 16 and 12 processors, the count
// goes from 16 to 12 and then to 8.
void decideThreadCount() {
    const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
    if (giNumThreads < 1) {
        if (const char* env = std::getenv("OMP_NUM_THREADS")) giNumThreads = std::atoi(env);
        // atoi yields 0 for text that is not a number, so such a variable falls through to the
        // processor count, or to 1 if that is unknown.
        if (giNumThreads < 1) giNumThreads = int(processors > 0 ? processors : 1);
    }
    // sysconf can return -1, and the cap is skipped then so that the count does not turn negative.
    if (processors > 0 && giNumThreads > processors) giNumThreads = int(processors);
    if (giNumThreads > 8) {
        std::printf("Limiting number of threads to 8\n");
        giNumThreads = 8;
    }
}

}  // namespace si
