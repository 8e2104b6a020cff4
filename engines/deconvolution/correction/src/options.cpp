// The correction engine's options: defaults, the command line (velquor's
// prefix matching and value lists) and the syntax text.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "correction/correction.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "options.hpp"

namespace correction {

namespace {

bool flag(int argc, char** argv, const char* word) {
    return velquor::find_option(argc, argv, word) != nullptr;
}

const char* on_off(int value) {
    return value ? "on" : "off";
}

}  // namespace

// Puts each field back to its default, the file names included, so the names must be set after
// this call and before parsing.
void vInitCorrectionOptions(CorrectionOptions& options) {
    options = CorrectionOptions{};
}

// Fills the options from the command line; input_name must already be set if the ranges are to be
// read, because their limits come from the file. Returns 0, or -1 when the input cannot be opened.
// Switches and values that need no file are handled first.
int iParseCorrectionOptions(CorrectionOptions& o, int argc, char** argv) {
    if (flag(argc, argv, "-v")) o.verbose = 1;
    if (flag(argc, argv, "-report")) o.report = 1;
    // The stored order is the given number plus one, so -norder=3 is kept as 4.
    int number = 0;
    // The run limits the order to the sections; the largest int stays itself.
    if (velquor::read_int_values(argc, argv, "-norder=", &number, 1) > 0)
        o.order = number < std::numeric_limits<int>::max() ? number + 1 : number;
    // In each pair the word tested last wins, whatever their order on the command line: -bleach
    // beats -nobleach, and -lomem beats -himem. Changing the order of these lines changes which
    // one wins.
    if (flag(argc, argv, "-nobleach")) o.bleach = 0;
    if (flag(argc, argv, "-bleach")) o.bleach = 1;
    if (flag(argc, argv, "-nosmzline")) o.zline_smoothing = 0;
    if (flag(argc, argv, "-smzline")) o.zline_smoothing = 1;
    if (flag(argc, argv, "-nozline")) o.zline = 0;
    if (flag(argc, argv, "-zline")) o.zline = 1;
    // Smoothing belongs to the Z-line correction, so it goes off with it even if -smzline was
    // given. This must follow both pairs above.
    if (!o.zline) o.zline_smoothing = 0;
    if (flag(argc, argv, "-nophoton")) o.photosensor = 0;
    if (flag(argc, argv, "-photon")) o.photosensor = 1;
    if (flag(argc, argv, "-nonorm")) o.normalization = 0;
    if (flag(argc, argv, "-himem")) o.low_memory = 0;
    if (flag(argc, argv, "-lomem")) o.low_memory = 1;
    float value = 0;
    // One value serves all channels. The run treats values below 1e-10 as not given, so an offset
    // of 0 still lets the header supply one.
    if (velquor::read_float_values(argc, argv, "-camIntensityOffset=", &value, 1) > 0)
        for (float& offset : o.camera_offset) offset = value;
    // The reference time is held back until the number of time points in the file is known.
    int itref = 0;
    bool has_itref = velquor::read_int_values(argc, argv, "-itref=", &itref, 1) > 0;
    int n = velquor::read_float_values(argc, argv, "-pass=", o.pass_waves, kMaxWaves);
    // The run uses pass_count as a loop bound, so a result of zero or less from the reader is
    // stored as 0.
    o.pass_count = n > 0 ? n : 0;
    velquor::read_float_values(argc, argv, "-refPhotoSen=", o.photo_reference, kMaxWaves);

    // Without an input there are no sizes to check against; the reference time is stored as given
    // and the ranges, wavelengths and area are left alone.
    if (o.input_name.empty()) {
        if (has_itref) o.reference_time = itref;
        return 0;
    }
    // The file is opened here only to learn its sizes and is closed again below; the run opens it
    // anew.
    int stream = 0;
    IMAlPrt(0);
    frame::reachPoint("opening input");
    if (IMOpen2(&stream, o.input_name.c_str(), "ro") != 0) {
        std::printf("evenora: unable to open input file \"%s\n", o.input_name.c_str());
        return -1;
    }
    IMRtXY(stream, &o.file_nx, &o.file_ny);
    IMRtZWTP2(stream, &o.file_nz, &o.file_waves, &o.file_times, &o.file_panels);
    velquor::iGetRangeOptions(argc, argv, "-x=", o.file_nx, o.x_range);
    velquor::iGetRangeOptions(argc, argv, "-y=", o.file_ny, o.y_range);
    velquor::iGetRangeOptions(argc, argv, "-z=", o.file_nz, o.z_range);
    // get_wtswitch takes the open stream, so the close has to come after it.
    velquor::get_wtswitch(stream, argc, argv, &o.wave_count, o.wave_list, &o.first_time,
                          &o.last_time, &o.time_step);
    IMClose(stream);
    // There is no option for panels: the run covers all of them.
    o.first_panel = 0;
    o.last_panel = o.file_panels > 0 ? o.file_panels - 1 : 0;
    // Only the upper end is limited here; a negative number stays until the run raises it to 0.
    if (has_itref) o.reference_time = std::min(itref, std::max(0, o.file_times - 1));

    // The area starts as the whole selected range, in file coordinates; the run later shifts it to
    // the crop.
    o.area[0] = o.x_range[0];
    o.area[1] = o.x_range[1];
    o.area[2] = o.y_range[0];
    o.area[3] = o.y_range[1];
    int area[4] = {};
    // Only a full set of four numbers is used; with three, the default stays. On a file of 16 by
    // 12 pixels, 2:5:3:40 becomes X 2 to 5 and Y 3 to 11, because 40 is held to the last row.
    if (velquor::read_int_values(argc, argv, "-area=", area, 4) == 4) {
        for (int i = 0; i < 4; ++i) {
            const int* range = i < 2 ? o.x_range : o.y_range;
            o.area[i] = std::clamp(area[i], range[0], range[1]);
        }
    }
    return 0;
}

// Tells whether an argument belongs to this engine by comparing only the length of each table
// word. "-norder=3" matches "-norder=", but "-norder" alone does not, and "-v" matches any
// argument that starts with it. A new option needs an entry here as well as its parsing.
bool isCorrectionOption(const char* argument) {
    static const char* const words[] = {
        "-v",         "-report",  "-norder=",      "-nobleach", "-bleach",
        "-nosmzline", "-smzline", "-nozline",      "-zline",    "-nophoton",
        "-photon",    "-nonorm",  "-himem",        "-lomem",    "-camIntensityOffset=",
        "-itref=",    "-pass=",   "-refPhotoSen=", "-x=",       "-y=",
        "-z=",        "-w=",      "-t=",           "-area=",
    };
    for (const char* word : words)
        if (std::strncmp(argument, word, std::strlen(word)) == 0) return true;
    return false;
}

// The values shown as defaults are those now in o, so this is meant for options that were
// initialized but not yet changed. Without a program name only the option list gets a heading, and
// a nonzero exit_flag ends the process with status 0 instead of returning.
void vPrintCorrectionUsage(const CorrectionOptions& o, const char* program, int exit_flag) {
    if (program) {
        std::printf("%s Syntax: \n", program);
        std::printf("%s measured_file_in corrected_file_out [-options]\n", program);
        std::printf("Options (with default values)\n");
    } else {
        std::printf("\nImage Correction Options (with default values)\n");
    }
    std::printf("-h               display this list of options\n");
    std::printf("-v               enable verbose mode correction (default=%d)\n", o.verbose);
    std::printf("-itref=N         Reference time-point number - zero based (default=%d)\n",
                o.reference_time);
    std::printf("-norder=N        Polynomial fit order (default=%d,max=%d)\n", o.order, kMaxOrder);
    std::printf("-bleach          Enable photobleaching correction (default=%d)\n", o.bleach);
    std::printf("-nobleach        Disable photobleaching correction (see \"-bleach\")\n");
    std::printf("-photon          Enable photosensor correction (default=%d)\n", o.photosensor);
    std::printf("-nophoton        Disable photosensor correction (see \"-photon\")\n");
    std::printf("-smzline         Enable Z-line correction smoothing (default=%d)\n",
                o.zline_smoothing);
    std::printf("-nosmzline       Disable Z-line correction smoothing (see \"-smzline\")\n");
    std::printf("-zline           Enable Z-line correction (default=%d)\n", o.zline);
    std::printf("-nozline         Disable Z-line correction (see \"-zline\")\n");
    std::printf("-camIntensityOffset=X  Camera intensity offset (i.e. bias, default=%f)\n",
                double(o.camera_offset[0]));
    std::printf(
        "-pass=X:Y:...          Colon separated list of wavelengths to pass (default=all "
        "wavelengths)\n");
    std::printf(
        "-area=X1:X2:Y1:Y2      Colon separated list of ROI coordinates (default=entire "
        "image)\n");
    // The stored switch is low_memory, so the default of -himem is shown as its inverse.
    std::printf(
        "-himem           Use as much memory as possible to process the images (fastest, "
        "default=%d)\n",
        o.low_memory ? 0 : 1);
    std::printf(
        "-lomem           Use a low memory method of deconvolution (relatively slow, "
        "default=%d)\n",
        o.low_memory);
    std::printf("-report          Report intensity scaling table during processing (default=%s)\n",
                on_off(o.report));
    std::printf("Maximum number of Z sections allowed: %d\n", kMaxSections);
    std::fflush(stdout);
    if (exit_flag) std::exit(0);
}

}  // namespace correction
