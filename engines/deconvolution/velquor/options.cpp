// velquor's option parsing, syntax text and selection of ranges,
// wavelengths and time points.
#include "options.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imwin/imfile.h"

namespace velquor {

namespace {

// The pieces of a valued option's argument after its word.
std::vector<std::string> value_pieces(const char* rest, int max) {
    // strtok_r skips runs of separators, so an empty place is not kept: "1::3" gives the two
    // pieces "1" and "3", and an option with nothing after its "=" gives none.
    std::vector<std::string> pieces;
    // strtok_r writes null bytes into the text it splits, so it works on a copy and argv stays as
    // it was for later searches.
    std::string copy = rest;
    char* save = nullptr;
    // A blank does not separate in this first call, so blanks ahead of the first value stay in its
    // piece, where sscanf skips them.
    char* token = strtok_r(copy.data(), ",:", &save);
    // Pieces past max are dropped without a message: "-prefilter=.35:.25:.1" is read with a max of
    // 2 and yields .35 and .25.
    while (token && int(pieces.size()) < max) {
        pieces.emplace_back(token);
        token = strtok_r(nullptr, ", :", &save);
    }
    return pieces;
}

// One value as sscanf reads it; a float that is not finite (NaN, infinity,
// beyond the float range) and an integer outside the int range do not read.
bool read_value(const std::string& piece, float& value) {
    // A readable start is enough for sscanf: "2.5um" gives 2.5, while "um" converts nothing and
    // fails.
    return std::sscanf(piece.c_str(), "%f", &value) == 1 && std::isfinite(value);
}

bool read_value(const std::string& piece, int& value) {
    // Reading into 64 bits lets the range test see what an int cannot hold: 3000000000 is read
    // whole and then refused. A fraction is cut at its point, so "2.7" gives 2.
    long long wide = 0;
    if (std::sscanf(piece.c_str(), "%lld", &wide) != 1) return false;
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        return false;
    value = int(wide);
    return true;
}

// Shared body of read_float_values and read_int_values; T picks the read_value overload. An absent
// option (-1) is kept apart from one without a readable value (0), and get_wtswitch depends on
// that difference.
template <typename T>
int read_values(int argc, char** argv, const char* word, T* values, int max) {
    const char* arg = find_option(argc, argv, word);
    if (!arg) return -1;
    // The option words passed here carry their own "=", so the values start right after the word's
    // length.
    std::vector<std::string> pieces = value_pieces(arg + std::strlen(word), max);
    int count = 0;
    for (const std::string& piece : pieces) {
        // The value goes through a local, so a failing piece leaves the caller's array untouched
        // from its place on. Callers that load current settings into the array first keep them
        // there: "-smooth=.2:x" stores .2 and leaves the second entry.
        T value{};
        if (!read_value(piece, value)) {
            std::fprintf(stderr, "Failed while parsing option \"%s\", value number %d\n", word,
                         count + 1);
            break;
        }
        values[count++] = value;
    }
    return count;
}

bool flag(int argc, char** argv, const char* word) {
    // A non-null pointer counts as true. Since find_option matches by prefix, a longer argument
    // sets the flag too: "-v2" also answers to "-v".
    return find_option(argc, argv, word);
}

// The text is passed as data for "%s", so a percent sign in the syntax text would need no
// doubling.
void line(const char* text) {
    std::printf("%s\n", text);
}

}  // namespace

const char* find_option(int argc, char** argv, const char* word) {
    // "-h" is compared as a whole word because, as a prefix, it would catch every argument
    // starting with those two characters and end the run with the syntax text.
    bool help = std::strcmp(word, "-h") == 0;
    size_t length = std::strlen(word);
    // The first match wins: with "-z=1:2 -z=4:5" the second argument has no effect.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (help) {
            if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-help") == 0) return arg;
        } else if (std::strncmp(arg, word, length) == 0) {
            return arg;
        }
    }
    return nullptr;
}

int read_float_values(int argc, char** argv, const char* word, float* values, int max) {
    return read_values(argc, argv, word, values, max);
}

int read_int_values(int argc, char** argv, const char* word, int* values, int max) {
    return read_values(argc, argv, word, values, max);
}

namespace {

// Every word iParseDeconOptions and get_wtswitch read ("-h" and "-help"
// end the run before).
const char* const kOptionWords[] = {
    "-status_file=", "-v",        "-sub=",   "-pass=",   "-prefilter=", "-smooth=",    "-scale=",
    "-ncycl=",       "-MaxIter=", "-nzpad=", "-nsmod=",  "-wiener=",    "-wrap",       "-noterm",
    "-noautoscale",  "-int16",    "-uint16", "-mode2",   "-float",      "-i2iter",     "-2D",
    "-apodize=",     "-rolloff=", "-min=",   "-method=", "-saveotf",    "-saveimages", "-x=",
    "-y=",           "-z=",       "-w=",     "-t=",      "-keepcor",    "-cor",
};

}  // namespace

void report_unknown_options(int argc, char** argv, bool (*also_known)(const char*)) {
    // Starts behind the program name and the three file names. A prefix match is enough because
    // find_option matches the same way. A new option word has to go into kOptionWords as well, or
    // this would report it as unknown although it takes effect.
    for (int i = 4; i < argc; ++i) {
        const char* arg = argv[i];
        bool known = std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-help") == 0 ||
                     (also_known && also_known(arg));
        for (const char* word : kOptionWords)
            if (!known && std::strncmp(arg, word, std::strlen(word)) == 0) known = true;
        if (!known) std::fprintf(stderr, "velquor: unknown option \"%s\"\n", arg);
    }
}

void vInitDeconOptions(DeconOptions& options) {
    // The defaults come from the type itself, so this also clears whatever an earlier use left in
    // the object.
    options = DeconOptions{};
}

void vPrintDeconUsage(const DeconOptions& o, const char* program) {
    // The printed defaults are the current fields of o. The callers therefore print before any
    // option is read; after parsing, the text would show the user's settings as defaults.
    std::printf("%s Syntax: \n", program);
    std::printf("%s measured_file_in deconvolved_file_out psf_file [-options]\n", program);
    line("Options (with default values)");
    line("-h               display this list of options");
    std::printf("-v               enable verbose mode deconvolution (default=%s)\n",
                o.verbose == 0 ? "no" : "yes");
    std::printf("-rolloff=%d      border roll-off in the x,y plane (in pixels)\n", o.rolloff);
    std::printf("-apodize=%d      same as \"-rolloff\"\n", o.rolloff);
    std::printf("-saveotf         save modified OTF images (default=%d)\n", o.save_otf);
    std::printf("-saveimages      save intermediate images for debug (default=%d)\n",
                o.save_images);
    std::printf("-noterm          flag to supress termination criteria (default=%d)\n",
                o.termination_test);
    std::printf("-noautoscale     flag to disallow autoscaling for saturation (default=%d)\n",
                o.autoscale);
    std::printf("-method=%d        deconvolution method choice (%d=ratio, %d=enhanced ratio)\n",
                o.method_requested, 2, 4);
    std::printf("-MaxIter=%d      maximum number of refinement cycles\n", o.max_iterations);
    std::printf("-ncycl=%d        same as \"-MaxIter\"\n", o.max_iterations);
    std::printf("-wrap            use wrap around padding (default=%d)\n", o.wrap_padding);
    line("-nowrap          dont use wrap around padding (see \"-wrap\"))");
    line("-dontwrap        dont use wrap around padding (see \"-wrap\"))");
    line("-smooth=.15:.8   smoothing values (0-1) for general decon and wiener filters");
    line("-sub=0:0:0:0:0   bkg vals to subtract from observed data for each wavelength");
    std::printf("-nsmod=%d         # of cycles between applications of smoothing\n",
                o.smooth_interval);
    std::printf("-wiener=%.2f     amount of Wiener filter enhancement (on a scale of 0 to 1)\n",
                double(o.wiener_enhancement));
    line("                 to  use during enhanced deconvolution method");
    line("-nzpad=N          number of z sections to pad up to during filtering");
    line("                 (default = next power_of_2 above nz*1.25)");
    line("-prefilter=.35:.25 reciprocal micron resolution limits for Gaussian");
    line("                   pre-filter - Gaussian starts at first value ");
    line("                   (low-res), is down by 3-sigma at second value");
    line("                   (hi-res), and is 0 thereafter. Use 0,0 to disable prefiltering");
    line("-scale=1.        intensity scale applied to the measured image");
    line(
        "-2D              process sections as projected, 2D sections (default is unprojected, 3D "
        "decon)");
    std::printf(
        "-min=X           The minimum value allowed in the deconvolved data (default=%.1f).\n",
        double(o.minimum_value));
    line("-int8            Save final image as byte");
    line("-int16           Save final image as signed 16-bit");
    line("-uint16          Save final image as unsigned 16-bit");
    line("-float           Save final image as floating point 32-bit");
    line("-status_file=NAME Status file name (default is generated from PID)");
    std::printf("-cor             Apply image correction before deconvolution (default=%d)\n",
                o.correct_first);
    std::printf("-keepcor         Keep the correction image rather than deleting it (default=%d)\n",
                o.keep_corrected);
    std::fflush(stdout);
}

int iGetRangeOptions(int argc, char** argv, const char* word, int n, int range[2]) {
    // The last index; a corrupt size cannot take it below the smallest int.
    const int last = n > std::numeric_limits<int>::min() ? n - 1 : n;
    // The whole axis is the answer both for an absent option and for one whose first value does
    // not read, since either leaves count at 0 or below.
    range[0] = 0;
    range[1] = last;
    int values[2] = {0, 0};
    int count = read_int_values(argc, argv, word, values, 2);
    if (count <= 0) return 0;
    range[0] = values[0];
    // A single value selects one index: "-z=3" gives the range 3 to 3.
    range[1] = count == 1 ? values[0] : values[1];
    // The start is settled before the end is compared with it, and each rule overwrites code, so
    // the last one applied is reported. With n = 100, "-x=-5:200" becomes 0 to 99 with code 8, and
    // "-x=50:20" becomes 50 to 50 with code 4.
    int code = 0;
    if (range[0] < 0) {
        range[0] = 0;
        code = 1;
    }
    // With n = 5, "-z=7" has both ends at 7: the start drops to 4 here, then the end drops to 4
    // below, and code ends as 8.
    if (range[0] > last) {
        range[0] = last;
        code = 2;
    }
    if (range[1] < range[0]) {
        range[1] = range[0];
        code = 4;
    }
    if (range[1] > last) {
        range[1] = last;
        code = 8;
    }
    // Clamping is not an error: iParseDeconOptions ignores the returned code and works with the
    // corrected range.
    if (code)
        std::printf("Invalid range type 0x%02x used for option \"%s\" (max=%d)\n", code, word, n);
    return code;
}

int get_wtswitch(int stream, int argc, char** argv, int* wave_count, int* wave_list,
                 int* first_time, int* last_time, int* time_step) {
    *wave_count = 1;
    // Every output gets a usable value before the first check, so a return of 1 still leaves one
    // wavelength (index 0) and one time point behind.
    wave_list[0] = 0;
    *first_time = 0;
    *last_time = 0;
    *time_step = 1;
    if (stream < 1) {
        std::printf("get_wtswitch: invalid stream number %d\n", stream);
        return 1;
    }
    int nz = 0, nw = 0, nt = 0;
    if (int rc = IMRtZWT2(stream, &nz, &nw, &nt)) {
        std::printf("get_wtswitch: unable to get ZWT information from stream %d (err=%d, \"%s\")\n",
                    stream, rc, IMRtErrText(rc));
        return 1;
    }
    if (nw < 1) {
        std::printf("get_wtswitch: invalid number of wavelengths in the input file (%d)\n", nw);
        return 1;
    }
    // The request array below has kMaxWaves entries and the caller's wave_list has to hold as
    // many, so a larger file is refused before the loops fill them.
    if (nw > kMaxWaves) {
        std::printf("get_wtswitch: too many wave channels in the input file (%d/%d)\n", nw,
                    kMaxWaves);
        return 1;
    }

    float requested[kMaxWaves] = {};
    // A negative count means no "-w=" at all and selects every wavelength. A "-w=" without a
    // readable value gives 0 and so selects none, which iParseDeconOptions turns into an error.
    int asked = read_float_values(argc, argv, "-w=", requested, kMaxWaves);
    if (asked < 0) {
        *wave_count = nw;
        for (int w = 0; w < nw; ++w) wave_list[w] = w;
    } else {
        float file_waves[IM_MAX_WAVES] = {};
        for (int w = 0; w < nw; ++w) IMRtWav2(stream, w, &file_waves[w]);
        int taken = 0;
        for (int i = 0; i < asked; ++i) {
            int found = -1;
            // Wavelengths are floats, so a request matches within 0.001 instead of exactly. The
            // search stops at the first channel that fits.
            for (int w = 0; w < nw && found < 0; ++w)
                if (std::fabs(file_waves[w] - requested[i]) < 0.001f) found = w;
            // A request that cannot be used is reported and skipped; the remaining ones are still
            // tried.
            if (found < 0) {
                std::printf("get_wtswitch: invalid wavelength requested at the command line.\n");
                std::printf("              wave number %d, wavelength %.3f\n", i + 1,
                            double(requested[i]));
                std::printf("              Requested wavelength not found in image.\n");
                continue;
            }
            // Keeps wave_list strictly ascending. For a file with 457, 525 and 617,
            // "-w=525:457:617" takes index 1, skips 457 because 0 is not above 1, then takes index
            // 2: the list is 1, 2 and the count 2.
            if (taken > 0 && found <= wave_list[taken - 1]) {
                std::printf("get_wtswitch: invalid wavelength requested at the command line\n");
                std::printf("              wave number %d, wavelength %.3f\n", i + 1,
                            double(requested[i]));
                std::printf(
                    "              Wavelength order may not be changed and wavelengths may not be "
                    "duplicated.\n");
                continue;
            }
            wave_list[taken++] = found;
        }
        *wave_count = taken;
    }

    // Time points are counted from 0; a file that states none is treated as having one.
    int last = nt < 1 ? 0 : nt - 1;
    int times[3] = {0, 0, 1};
    int given = read_int_values(argc, argv, "-t=", times, 3);
    // Without a readable "-t=" value the selection is the whole series in steps of 1.
    if (given <= 0) {
        *first_time = 0;
        *last_time = last;
        *time_step = 1;
        return 0;
    }
    int first = times[0];
    if (first < 0) first = 0;
    if (first > last) first = last;
    // One value selects one time point. For a file of 8 points, "-t=2:10:3" gives first 2, end 7
    // and step 3, which visits points 2 and 5.
    int end = given >= 2 ? times[1] : first;
    if (end < first) end = first;
    // The end is limited here, but the step is handed on as given; Run::execute brings it into its
    // valid range before any loop uses it.
    if (end > last) end = last;
    *first_time = first;
    *last_time = end;
    *time_step = given >= 3 ? times[2] : 1;
    return 0;
}

ParseOutcome iParseDeconOptions(DeconOptions& o, int argc, char** argv) {
    // Help comes before everything else, so no option has changed o when its defaults are printed
    // and no file is opened.
    if (find_option(argc, argv, "-h")) {
        vPrintDeconUsage(o, argv[0]);
        return {true, 0};
    }
    o.input_name = argc > 1 ? argv[1] : "";
    o.output_name = argc > 2 ? argv[2] : "";
    o.otf_name = argc > 3 ? argv[3] : "";
    // A blank name for the OTF becomes the word "none", which is later opened and reported like
    // any other name.
    if (o.otf_name.empty() || o.otf_name[0] == ' ') o.otf_name = "none";
    // The part after the last slash names the corrected image in the temporary folder:
    // "/data/a/out.dv" gives "out.dv".
    size_t slash = o.output_name.rfind('/');
    o.output_base_name =
        slash == std::string::npos ? o.output_name : o.output_name.substr(slash + 1);

    // run_velquor builds this same string again to tell its own status file from one the user
    // named, so the two expressions have to stay alike.
    o.status_file_name =
        o.temporary_folder + "/decon_stat_" + std::to_string(long(getpid())) + ".txt";
    if (const char* arg = find_option(argc, argv, "-status_file=")) {
        const char* value = arg + std::strlen("-status_file=");
        // "-status_file=" with nothing behind it keeps the generated name.
        if (*value) o.status_file_name = value;
    }

    // "-v2" matches both tests, so the level is set to 1 first and raised to 2 after; the reverse
    // order would leave it at 1.
    if (flag(argc, argv, "-v")) o.verbose = 1;
    if (flag(argc, argv, "-v2")) o.verbose = 2;
    if (o.verbose > 0) std::printf("Verbose mode set to %d...\n", o.verbose);

    float sub[kMaxWaves] = {};
    int n = read_float_values(argc, argv, "-sub=", sub, kMaxWaves);
    // An absent option gives n = -1 and the loop does not run; with fewer values than wavelengths,
    // the remaining entries keep their defaults.
    for (int i = 0; i < n; ++i) o.background[i] = sub[i];

    n = read_float_values(argc, argv, "-pass=", o.pass_waves, kMaxWaves);
    o.pass_count = n > 0 ? n : 0;

    // Starts from the current limits, so a single value replaces the first one and the second
    // stays.
    float limits[2] = {o.prefilter_low, o.prefilter_high};
    n = read_float_values(argc, argv, "-prefilter=", limits, 2);
    if (n > 0) {
        for (float& limit : limits)
            if (limit < 0) limit = 0;
        // The order typed does not matter: ".25:.35" and ".35:.25" both store .35 in prefilter_low
        // and .25 in prefilter_high. Negative values have become 0 by now.
        o.prefilter_low = std::fmax(limits[0], limits[1]);
        o.prefilter_high = std::fmin(limits[0], limits[1]);
    }

    float smooth[2] = {o.smooth_value, o.wiener_smooth_value};
    if (read_float_values(argc, argv, "-smooth=", smooth, 2) > 0) {
        o.smooth_value = smooth[0];
        o.wiener_smooth_value = smooth[1];
    }
    float value = 0;
    if (read_float_values(argc, argv, "-scale=", &value, 1) > 0) o.intensity_scale = value;

    // One scratch variable serves all integer options; it is copied only when a value was read, so
    // a leftover from the option before cannot slip in.
    int number = 0;
    if (read_int_values(argc, argv, "-ncycl=", &number, 1) > 0) o.max_iterations = number;
    // "-MaxIter=" is read after "-ncycl=" and wins when both are given, wherever they stand on the
    // command line. "-rolloff=" wins over "-apodize=" in the same way.
    if (read_int_values(argc, argv, "-MaxIter=", &number, 1) > 0) o.max_iterations = number;
    if (read_int_values(argc, argv, "-nzpad=", &number, 1) > 0) o.z_padding = number;
    if (read_int_values(argc, argv, "-nsmod=", &number, 1) > 0) o.smooth_interval = number;
    if (read_float_values(argc, argv, "-wiener=", &value, 1) > 0) o.wiener_enhancement = value;
    if (flag(argc, argv, "-wrap")) o.wrap_padding = 1;
    if (flag(argc, argv, "-noterm")) o.termination_test = 0;
    if (flag(argc, argv, "-noautoscale")) o.autoscale = 0;
    // The pixel type follows the order of these tests, not that of the arguments: "-float -int16"
    // ends with mode 2.
    if (flag(argc, argv, "-int16")) o.output_mode = 1;
    if (flag(argc, argv, "-uint16")) o.output_mode = 6;
    if (flag(argc, argv, "-mode2")) o.output_mode = 2;
    if (flag(argc, argv, "-float")) o.output_mode = 2;
    if (read_int_values(argc, argv, "-apodize=", &number, 1) > 0) o.rolloff = number;
    if (read_int_values(argc, argv, "-rolloff=", &number, 1) > 0) o.rolloff = number;
    if (read_float_values(argc, argv, "-min=", &value, 1) > 0) o.minimum_value = value;
    if (read_int_values(argc, argv, "-method=", &number, 1) > 0) o.method_requested = number;
    if (flag(argc, argv, "-saveotf")) o.save_otf = 1;
    if (flag(argc, argv, "-saveimages")) o.save_images = 1;
    if (flag(argc, argv, "-2D")) o.projected = 1;
    if (flag(argc, argv, "-keepcor")) o.keep_corrected = 1;
    if (flag(argc, argv, "-cor")) o.correct_first = 1;

    // An unknown method does not end the run; it is replaced by 4 so that later code sees a value
    // from 1 to 4.
    if (o.method_requested < 1 || o.method_requested > 4) {
        std::fflush(stdout);
        std::fprintf(stderr, "Unrecognized method (%d). Use %d,%d,%d, or %d.\n", o.method_requested,
                     1, 2, 3, 4);
        std::fprintf(stderr, "Switching to method %d -- Enhanced Ratio. \n", 4);
        o.method_requested = 4;
    }
    o.method = o.method_requested;
    // Run::execute multiplies its progress plan by this count, so zero or a negative number ends
    // the run here with status 1.
    if (o.max_iterations < 1) {
        std::fflush(stdout);
        std::fprintf(stderr, "velquor: the maximum number of iterations must be at least 1 (%d).\n",
                     o.max_iterations);
        return {true, 1};
    }

    if (o.input_name.empty()) return {};
    // A failed open does not stop the parsing outcome: the run goes on, and Run::execute quits
    // with status 1 when its own open of the input fails.
    if (IMOpen(o.input_stream, o.input_name.c_str(), "ro")) {
        std::printf("velquor: unable to open input file (A) \"%s\"\n", o.input_name.c_str());
        return {};
    }
    int nx = 1, ny = 1, nz = 1, nw = 1, nt = 1, np = 1;
    IMRtXY(o.input_stream, &nx, &ny);
    IMRtZWTP2(o.input_stream, &nz, &nw, &nt, &np);
    o.file_nx = nx;
    o.file_ny = ny;
    o.file_nz = nz;
    o.input_waves = nw;
    o.input_times = nt;
    o.input_panels = np;
    // Ranges can be checked only now that the sizes are known. The options are looked up in argv
    // again, which the splitting on copies has left intact.
    iGetRangeOptions(argc, argv, "-x=", nx, o.x_range);
    iGetRangeOptions(argc, argv, "-y=", ny, o.y_range);
    iGetRangeOptions(argc, argv, "-z=", nz, o.z_range);
    int count = 0;
    int rc = get_wtswitch(o.input_stream, argc, argv, &count, o.wave_list, &o.first_time,
                          &o.last_time, &o.time_step);
    // Closed before the result is examined, so the error returns below leave no open stream;
    // Run::execute opens the file anew.
    IMClose(o.input_stream);
    if (rc) return {true, 1};
    // Reached when "-w=" was given but none of its values could be used.
    if (count < 1) {
        std::fflush(stdout);
        std::fprintf(stderr, "velquor: no wavelength selected with \"-w=\".\n");
        return {true, 1};
    }
    o.output_waves = count;
    return {};
}

}  // namespace velquor
