// SectionStats: a diagnostic report on one image file: its header, the
// channels' camera values and the stability of the acquisition as the
// sections' extended-header values show it (intervals, photosensor,
// intensity, their ratios and spreads), optional per-section listings and
// difference histograms. "-B" also writes a bias into every section.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imwin/imfile.h"

namespace {

// One stream number serves both opens in main: the -B pass closes the stream before the report
// opens the same file again as "ro".
constexpr int kStream = 1;
// The exit status of every early return on bad arguments, a failed open or an image that is
// refused; asking for help with -h gives it too.
constexpr int kFailed = 255;
constexpr size_t kNameCharacters = 511;
constexpr int kChannels = 12;
// The floor for intervals that are divided by, or reported as a mean or extreme. It caps the frame
// rate at 999 and keeps equal or backward times from giving a zero or negative divisor.
constexpr double kShortestInterval = 0.001001001001001001;  // 1/999 s
// The floor for the means of AVG, PS and their ratios in group_stats. The printers divide by these
// means for the percentages, so a mean of 0 must not reach them.
constexpr double kSmallestMean = 1e-30;

// Every switch starts off and the bias at 0, so a plain run prints the header block and the group
// statistics only.
struct Options {
    bool intensity = false, ratios = false, mmm = false, xyz = false, timing = false;
    bool recompute = false, histograms = false, verbose = false, fix_header = false;
    double bias = 0.0;
    // True when some option asks for a line per section. The -r and -dhist switches do not count:
    // -r only changes where the listed values come from, and -dhist prints its own block at the
    // end.
    bool listing() const { return intensity || ratios || mmm || xyz || timing; }
};

// The defaults shown are the current contents of `o`, not constants: main calls this with the
// options parsed so far, so "-i -h" prints default=1 for -i.
void print_syntax(const char* program, const Options& o) {
    std::printf("%s syntax:  \n%% %s [options] filename\n", program, program);
    std::printf("Options:\n");
    std::printf("  -i     Report intensity values for each section [default=%d].\n", o.intensity);
    std::printf("  -a     Report intensity ratios for each section [default=%d].\n", o.ratios);
    std::printf("  -m     Report min/max/mean values for each section [default=%d].\n", o.mmm);
    std::printf("  -xyz   Report XYZ values each section [default=%d].\n", o.xyz);
    std::printf("  -t     Report timing values each section [default=%d].\n", o.timing);
    std::printf("  -b val Bias to be subtracted [default=%f].\n", o.bias);
    std::printf("  -B val Bias to be subtracted. Fix image header too [default=%f].\n", o.bias);
    std::printf("  -r     Recalculate the intensity statistics for each section [default=%d].\n",
                o.recompute);
    std::printf(
        "  -dhist Calculate histograms of the intensity difference between adjacent sections "
        "[default=%d].\n",
        o.histograms);
    std::printf("  -h     Present this list of options\n");
    std::printf("  -v     Verbose output [default=%d].\n", o.verbose);
    std::printf("\n");
    std::printf("Note: in most cases listed above, the calculations are based on\n");
    std::printf("      header values rather than actual pixel data.\n");
}

// One extended-header value of a section; 0 when it is not there.
double value(int z, int w, int t, int p, int code) {
    // A caller cannot tell a missing value from a stored 0. The report relies on this to print
    // zeros, for example as the exposure time of a file without an extended header.
    double v = 0;
    if (IMRtExHdrValueZWTP(kStream, z, w, t, p, code, &v) != 0) return 0;
    return v;
}

// The values of one section the report uses.
struct Section {
    double ps = 0, time = 0, x = 0, y = 0, z = 0, min = 0, max = 0, mean = 0;
};

// The last argument of value() picks the field: 0 for ps, 1 for time, 2 to 4 for x, y and z, 5 to
// 7 for min, max and mean. The tests generate their images with the same numbers, so both have to
// change together.
Section read_section(int z, int w, int t, int p) {
    Section s;
    s.x = value(z, w, t, p, 2);
    s.y = value(z, w, t, p, 3);
    s.z = value(z, w, t, p, 4);
    s.min = value(z, w, t, p, 5);
    s.max = value(z, w, t, p, 6);
    s.mean = value(z, w, t, p, 7);
    s.time = value(z, w, t, p, 1);
    s.ps = value(z, w, t, p, 0);
    return s;
}

// Interval statistics of one group: each section against the one before.
struct Group {
    // One less than the number of sections. The means of DT, AVG, PS and AVG/PS divide by it.
    int n = 0;  // intervals
    double dt_min = 0, dt_max = 0, dt_mean = 0, dt_sd = 0;
    double avg_mean = 0, avg_sd = 0;
    double ps_min = 0, ps_max = 0, ps_mean = 0, ps_sd = 0;
    double ratio_mean = 0, ratio_sd = 0;    // AVG/PS
    double avg_dt_mean = 0, avg_dt_sd = 0;  // AVG/DT over DT > 0
    double ps_dt_mean = 0, ps_dt_sd = 0;    // PS/DT over DT > 0
    // The inverse of dt_mean, or 999 when the mean interval lies under kShortestInterval.
    double fps = 0;
};

// `sections` holds the group's sections in order; the first only gives the
// starting time. `spread_divisor` divides the squared deviations of DT, AVG,
// PS and AVG/PS; `rate_divisor` those of AVG/DT and PS/DT, from the count of
// positive intervals.
Group group_stats(const std::vector<Section>& sections, double bias, int spread_divisor,
                  int (*rate_divisor)(int)) {
    Group g;
    // At least two sections are needed: with fewer, the lists below stay empty and the min_element
    // results could not be dereferenced. The callers in main pass four or more.
    g.n = int(sections.size()) - 1;
    std::vector<double> dt, avg, ps, ratio, avg_dt, ps_dt;
    for (size_t k = 1; k < sections.size(); ++k) {
        // Section k supplies its own mean and ps but shares the interval with section k - 1. Times
        // 0, 0.2, 0.2, 0.6, 0.8 give the intervals 0.2, 0, 0.4, 0.2.
        const double d = sections[k].time - sections[k - 1].time;
        const double a = sections[k].mean - bias;
        dt.push_back(d);
        avg.push_back(a);
        ps.push_back(sections[k].ps);
        ratio.push_back(a / sections[k].ps);
        // A rate needs time to have passed, so equal or backward times are left out here, though
        // they still count in the DT statistics. Both rate lists grow together, which lets one
        // count serve for the two.
        if (d > 0) {
            avg_dt.push_back(a / d);
            ps_dt.push_back(sections[k].ps / d);
        }
    }
    // The count is passed in rather than taken from the list, because the rate lists may be empty
    // and then need a divisor of 1 to give a mean of 0.
    auto mean_of = [](const std::vector<double>& v, double count) {
        double sum = 0;
        for (double x : v) sum += x;
        return sum / count;
    };
    // The root of the summed squared deviations over `divisor`. For the intervals 0.2, 0, 0.4, 0.2
    // with mean 0.2 and divisor 3 the sum is 0.08 and the result about 0.163.
    auto spread = [](const std::vector<double>& v, double mean, double divisor) {
        double sum = 0;
        for (double x : v) sum += (x - mean) * (x - mean);
        return std::sqrt(sum / divisor);
    };
    // The number of positive intervals, which may be anything from 0 to n.
    const int c = int(avg_dt.size());
    const double c_mean = c > 0 ? c : 1;
    g.dt_min = *std::min_element(dt.begin(), dt.end());
    g.dt_max = *std::max_element(dt.begin(), dt.end());
    g.ps_min = *std::min_element(ps.begin(), ps.end());
    g.ps_max = *std::max_element(ps.begin(), ps.end());
    g.dt_mean = mean_of(dt, g.n);
    g.avg_mean = mean_of(avg, g.n);
    g.ps_mean = mean_of(ps, g.n);
    g.ratio_mean = mean_of(ratio, g.n);
    g.avg_dt_mean = mean_of(avg_dt, c_mean);
    g.ps_dt_mean = mean_of(ps_dt, c_mean);
    // The spreads have to come before the floors below, since they measure the distance from the
    // true mean. A raised mean would add its own offset to each deviation.
    g.dt_sd = spread(dt, g.dt_mean, spread_divisor);
    g.avg_sd = spread(avg, g.avg_mean, spread_divisor);
    g.ps_sd = spread(ps, g.ps_mean, spread_divisor);
    g.ratio_sd = spread(ratio, g.ratio_mean, spread_divisor);
    g.avg_dt_sd = spread(avg_dt, g.avg_dt_mean, rate_divisor(c));
    g.ps_dt_sd = spread(ps_dt, g.ps_dt_mean, rate_divisor(c));
    // Only the mean is raised, while dt_min and dt_max keep their raw values. A mean interval of
    // 0.1 s gives 10 fps; a mean of 0, as when no times are stored, gives 999.
    if (g.dt_mean < kShortestInterval) {
        g.dt_mean = kShortestInterval;
        g.fps = 999;
    } else {
        g.fps = 1.0 / g.dt_mean;
    }
    // A zero or negative mean becomes 1e-30, for example the mean of AVG when the bias equals
    // every section's mean. The percentages then have a positive divisor.
    for (double* m : {&g.avg_mean, &g.ps_mean, &g.ratio_mean, &g.avg_dt_mean, &g.ps_dt_mean})
        *m = std::max(*m, kSmallestMean);
    return g;
}

// One less than the count, as for a sample deviation. With 0 or 1 rates the squared sum is 0
// anyway, so the 1 only avoids dividing by zero.
int z_rate_divisor(int c) {
    return c > 1 ? c - 1 : 1;
}

// Time groups divide by the count itself, unlike the z groups. Four positive intervals give 4 here
// and 3 in z_rate_divisor. With 0 or 1 rates the squared sum is 0, so the 2 only has to be
// non-zero.
int t_rate_divisor(int c) {
    return c > 1 ? c : 2;
}

// The percentages divide by means that group_stats has already floored, so a Group should come
// from there and not be filled by hand.
void print_z_group(const Group& g) {
    std::printf("  Timing: %.4f/ %.4f/ %.4f +/- %.4f secs (CV=%6.2f%%, n=%d, fps=%7.3f)\n",
                g.dt_min, g.dt_max, g.dt_mean, g.dt_sd, g.dt_sd * 100 / g.dt_mean, g.n, g.fps);
    // How far the longest interval exceeds the mean: with a maximum of 0.4 s and a mean of 0.2 s
    // this prints 0.2 and 100%.
    std::printf("  Max Disruption: %12.4f (%7.3f%%)\n", g.dt_max - g.dt_mean,
                (g.dt_max - g.dt_mean) * 100 / g.dt_mean);
    std::printf("  Avg AvgI:       %9.2f +/- %9.3f    (%7.3f%%)\n", g.avg_mean, g.avg_sd,
                g.avg_sd * 100 / g.avg_mean);
    std::printf("  PS:          %9.6e / %9.6e / %9.6e +/- %9.2e (%7.3f%%)\n", g.ps_min, g.ps_max,
                g.ps_mean, g.ps_sd, g.ps_sd * 100 / g.ps_mean);
    std::printf("  Avg AvgI/PS: %9.6e +/- %9.2e (%7.3f%%)\n", g.ratio_mean, g.ratio_sd,
                g.ratio_sd * 100 / g.ratio_mean);
    std::printf("  Avg AvgI/DT: %9.6e +/- %9.2e (%7.3f%%)\n", g.avg_dt_mean, g.avg_dt_sd,
                g.avg_dt_sd * 100 / g.avg_dt_mean);
    std::printf("  Avg   PS/DT: %9.6e +/- %9.2e (%7.3f%%)\n", g.ps_dt_mean, g.ps_dt_sd,
                g.ps_dt_sd * 100 / g.ps_dt_mean);
}

// The same figures as print_z_group in the same order, but with other field widths, precisions and
// spacing. The tests compare whole reports character by character, so the two formats cannot be
// merged without changing the output.
void print_t_group(const Group& g) {
    std::printf("  Timing: %.4f/ %.4f/ %.4f +/- %.4f secs (CV=%6.2f%%, n=%d, fps=%7.3f)\n",
                g.dt_min, g.dt_max, g.dt_mean, g.dt_sd, g.dt_sd * 100 / g.dt_mean, g.n, g.fps);
    std::printf("  Max Disruption: %9.2f (%7.3f%%)\n", g.dt_max - g.dt_mean,
                (g.dt_max - g.dt_mean) * 100 / g.dt_mean);
    std::printf("  Avg AvgI:       %9.2f +/- %9.3f    (%7.3f%%)\n", g.avg_mean, g.avg_sd,
                g.avg_sd * 100 / g.avg_mean);
    std::printf("  PS:          %9.6e/ %9.6e/ %9.6e +/- %9.6e (%7.3f%%)\n", g.ps_min, g.ps_max,
                g.ps_mean, g.ps_sd, g.ps_sd * 100 / g.ps_mean);
    std::printf("  Avg AvgI/PS: %9.6e +/- %9.6e (%7.3f%%)\n", g.ratio_mean, g.ratio_sd,
                g.ratio_sd * 100 / g.ratio_mean);
    std::printf("  Avg AvgI/DT: %9.6e +/- %9.6e (%7.3f%%)\n", g.avg_dt_mean, g.avg_dt_sd,
                g.avg_dt_sd * 100 / g.avg_dt_mean);
    std::printf("  Avg   PS/DT: %9.6e +/- %9.6e (%7.3f%%)\n", g.ps_dt_mean, g.ps_dt_sd,
                g.ps_dt_sd * 100 / g.ps_dt_mean);
}

// What the groups add up to.
struct Overall {
    // Stays 0 when the image is too small for groups. The overall block is printed only from two
    // groups up, so its divisions by this count are never by zero.
    int groups = 0;
    // The extremes start far outside any plausible interval so that the first group replaces them.
    double min_interval = 1e30, max_interval = -1e30, mean_sum = 0;
    double min_sd = 1e30, max_sd = -1e30, sd_sum = 0;
    void add(const Group& g) {
        ++groups;
        min_interval = std::min(min_interval, g.dt_min);
        max_interval = std::max(max_interval, g.dt_max);
        // Adds the floored group mean, whereas the minimum and maximum above take raw intervals
        // and are floored only when main prints them.
        mean_sum += g.dt_mean;
        min_sd = std::min(min_sd, g.dt_sd);
        max_sd = std::max(max_sd, g.dt_sd);
        sd_sum += g.dt_sd;
    }
};

// `title` is used as a printf format and must hold exactly one conversion for a double, the bin
// width. `least` is the smallest width allowed.
void print_histogram(const char* title, const std::vector<double>& differences, double least) {
    int table[32] = {};
    // With no differences, as for a single plane, both limits stay 0, the width is `least` and
    // only the title is printed.
    double lo = 0, hi = 0;
    if (!differences.empty()) {
        lo = *std::min_element(differences.begin(), differences.end());
        hi = *std::max_element(differences.begin(), differences.end());
    }
    // The width depends on the range of the data, but the bins are anchored at zero and not at
    // `lo`: bin 16 starts at a difference of 0.
    const double width = std::max(least, (hi - lo) / 16);
    // Held within the table before the cast: a difference of header values
    // that are not finite has no int.
    for (double d : differences) {
        // Differences of 3 with width 4 give 16.75 and so bin 16, the one from 0 to 4. Differences
        // of 10 with width 2 give bin 21, which starts at 10. The negated comparison also sends a
        // NaN to bin 0, and whatever lies beyond the table is counted in an end bin.
        const double bin = d / width + 16;
        ++table[!(bin >= 0) ? 0 : bin >= 31 ? 31 : int(bin)];
    }
    std::printf(title, width);
    // Empty bins are trimmed at both ends but printed in the middle. If the table is empty, first
    // ends at 32 and last at -1, so the loop prints no rows.
    int first = 0, last = 31;
    while (first < 32 && table[first] == 0) ++first;
    while (last >= 0 && table[last] == 0) --last;
    // Each row holds a running number that starts at 1 with the first filled bin, the lower edge
    // of the bin and its count.
    for (int bin = first; bin <= last; ++bin)
        std::printf("%5d %8.1f %6d\n", bin - first + 1, (bin - 16) * width, table[bin]);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const char* program = argv[0];
    if (argc < 2) {
        print_syntax(program, o);
        return kFailed;
    }
    // Parsing stops at an empty argument. Words that match no option are passed over without a
    // message, which is how the file name gets through this loop.
    for (int i = 1; i < argc && argv[i][0] != 0; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "-i") == 0)
            o.intensity = true;
        else if (std::strcmp(word, "-a") == 0)
            o.ratios = true;
        else if (std::strcmp(word, "-m") == 0)
            o.mmm = true;
        else if (std::strcmp(word, "-xyz") == 0)
            o.xyz = true;
        else if (std::strcmp(word, "-t") == 0)
            o.timing = true;
        else if (std::strcmp(word, "-r") == 0)
            o.recompute = true;
        else if (std::strcmp(word, "-dhist") == 0)
            o.histograms = true;
        else if (std::strcmp(word, "-v") == 0)
            o.verbose = true;
        else if (std::strcmp(word, "-h") == 0) {
            print_syntax(program, o);
            // Help ends the run at once, before the file is opened; options after -h are not
            // looked at.
            return kFailed;
        } else if (strcasecmp(word, "-b") == 0) {
            // The comparison above ignores case, so this one tells the two apart: both set the
            // bias, and only the capital form asks for writing to the file.
            if (std::strcmp(word, "-B") == 0) o.fix_header = true;
            if (i + 1 < argc && argv[i + 1][0] != 0) {
                // The bias goes into every section's header with -B: only a
                // finite number is taken.
                const char* text = argv[++i];
                char* end = nullptr;
                // strtod sets errno on a range error but does not clear it on success, so an older
                // value would be mistaken for an error.
                errno = 0;
                const double bias = std::strtod(text, &end);
                // In order: no number at all, text after the number as in "12abc", a value out of
                // range as in "1e999", and "nan" or "inf", which strtod accepts as valid.
                if (end == text || *end || errno == ERANGE || !std::isfinite(bias)) {
                    std::printf("The bias \"%s\" is not a number\n", text);
                    return kFailed;
                }
                o.bias = bias;
            }
        }
    }
    // The name is the last argument, wherever the options stand, so options have to come before
    // it.
    const char* name = argv[argc - 1];
    if (std::strlen(name) > kNameCharacters) {
        std::printf("The file name is longer than %zu characters\n", kNameCharacters);
        return kFailed;
    }

    // This pass runs and closes the file before the report opens it, so the channel lines below
    // already show the new value in the Offset column.
    if (o.fix_header) {
        if (IMOpen(kStream, name, "old") == 0) {
            // The bias goes to field 14 of all sections, in every channel alike; the pixels
            // themselves are not changed.
            int nz = 0, nw = 0, nt = 0, np = 0;
            IMRtZWTP2(kStream, &nz, &nw, &nt, &np);
            for (int t = 0; t < nt; ++t)
                for (int p = 0; p < np; ++p)
                    for (int w = 0; w < nw; ++w)
                        for (int z = 0; z < nz; ++z)
                            IMAlExHdrValueZWTP(kStream, z, w, t, p, 14, o.bias);
            // The header is written after the values are altered and before the stream closes.
            IMWrHdr2(kStream, 1);
            IMClose(kStream);
        } else {
            // Not fatal here: the run goes on and still tries to open the file read-only for the
            // report.
            std::fprintf(stderr, "Unable to open \"%s\" to modify the bias level.\n", name);
        }
    }

    if (IMOpen(kStream, name, "ro") != 0) return kFailed;
    IMAlCon(kStream, 1);
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, sequence = 0;
    IMRtXY(kStream, &nx, &ny);
    IMRtZWTP(kStream, &nz, &nw, &nt, &np, &sequence);
    if (nw > kChannels) {
        std::printf("%s has %d channels; at most %d are handled\n", name, nw, kChannels);
        IMClose(kStream);
        return kFailed;
    }
    float spacing[3] = {0, 0, 0};
    IMRtDel(kStream, spacing);
    // Only the first section is asked; its exposure stands for the whole file.
    const double exposure = value(0, 0, 0, 0, 8);
    int ext_type = 0, ext_bytes = 0, ints = 0, floats = 0;
    IMRtExHdrInfo(kStream, &ext_type, &ext_bytes, &ints, &floats);
    // A file's extended header may hold only named fields: without values
    // per section it counts as none.
    const bool no_values = ext_bytes < 1 || ints + floats < 1;
    std::vector<float> pixels;
    // Without header values the pixels are the only source of statistics, so they are needed then
    // even if -r was not given.
    const bool need_pixels = o.recompute || no_values;
    // The report walks every section's values, with pixels or without.
    if (int rc = IMCheckDataSize(kStream); rc != 0) {
        std::printf("%s: %s\n", name, IMRtErrText(rc));
        IMClose(kStream);
        return kFailed;
    }
    try {
        // The factors are widened before multiplying: 50000 by 50000 pixels is 2.5e9, more than a
        // 32-bit int holds.
        if (need_pixels) pixels.resize(size_t(nx) * size_t(ny));
    } catch (const std::bad_alloc&) {
        // The buffer stays empty, so the listing falls back to header values, and pixel_stats
        // reports zeros if there are none.
        o.recompute = false;
    }

    std::printf("-----------------------------------\n");
    std::printf("Image File:      %s\n", name);
    std::printf("Image XY:        %d %d\n", nx, ny);
    std::printf("Image ZWTP:      %d %d %d %d (Sequence: %s)\n", nz, nw, nt, np,
                IMRtImgSequenceText(sequence));
    std::printf("Pixel Size:      %.3f %.3f %.3f um\n", double(spacing[0]), double(spacing[1]),
                double(spacing[2]));
    std::printf("Bkg Subtraction: %.3f\n", o.bias);
    std::printf("Exposure Time:   %.3f\n", exposure);
    std::printf("\n");
    std::printf("Extended Header (%d bytes):\n", ext_bytes);
    // The values come from the first section of each channel, at z, t and p of 0.
    for (int w = 0; w < nw; ++w)
        std::printf("Channel %d Gain/Offset/Bkg: %.3f, %.3f, %.3f\n", w + 1, value(0, w, 0, 0, 12),
                    value(0, w, 0, 0, 14), value(0, w, 0, 0, 15));
    std::printf("\n");

    // Sets the results to 0 first, so a section that cannot be read is listed with zeros. An empty
    // buffer is tested before the stream is touched, and the section must be positioned before it
    // is read.
    auto pixel_stats = [&](int z, int w, int t, int p, double& mn, double& mx, double& mean) {
        mn = mx = mean = 0;
        if (pixels.empty() || IMPosnZWTP(kStream, z, w, t, p) != 0 ||
            IMRdSec(kStream, pixels.data()) != 0)
            return false;
        float a = 0, b = 0, c = 0;
        // The limits are inclusive, hence nx - 1 and ny - 1 for the whole section.
        IMCalcDen(pixels.data(), nx, ny, 0, nx - 1, 0, ny - 1, &a, &b, &c);
        mn = a;
        mx = b;
        mean = c;
        return true;
    };

    // This branch ends the run with status 0. Listings, groups and histograms all need header
    // values, so their options have no effect here.
    if (no_values) {
        std::printf("No extended header. Calculating intensity statistics for each section...\n");
        for (int t = 0; t < nt; ++t)
            for (int p = 0; p < np; ++p)
                for (int w = 0; w < nw; ++w)
                    for (int z = 0; z < nz; ++z) {
                        double mn, mx, mean;
                        pixel_stats(z, w, t, p, mn, mx, mean);
                        std::printf("MMM: %10.1f %10.1f %10.1f\n", mn, mx, mean);
                    }
        std::printf("\n");
        IMClose(kStream);
        return 0;
    }

    if (o.listing()) {
        // Starting from the first section's own time makes the first DT 0.
        double previous = value(0, 0, 0, 0, 1);
        for (int t = 0; t < nt; ++t)
            for (int p = 0; p < np; ++p)
                for (int w = 0; w < nw; ++w)
                    for (int z = 0; z < nz; ++z) {
                        Section s = read_section(z, w, t, p);
                        // Replaces min, max and mean for this listing only; the groups and
                        // histograms below read the header again.
                        if (o.recompute) pixel_stats(z, w, t, p, s.min, s.max, s.mean);
                        // Measured against the section listed just before, with z running fastest,
                        // then w, p and t. At the start of a new channel that is the last plane of
                        // the previous one, so the value can be negative.
                        const double dt = s.time - previous;
                        // Only the ratios use the floored interval, while the DT columns print the
                        // raw one. The first section, with a DT of 0, is thus divided by 1/999 s:
                        // an AVG of 500 gives an AVG/DT of 499500.
                        const double dtf = std::max(dt, kShortestInterval);
                        const double avg = s.mean - o.bias;
                        previous = s.time;
                        std::printf("ZWTP: %3d %d %4d %4d", z, w, t, p);
                        if (o.xyz) std::printf(", XYZ: %9.2f %9.2f %9.2f", s.x, s.y, s.z);
                        if (o.intensity)
                            std::printf(", AVG: %10.1f, PS: %10.7e, DT: %8.4f secs", avg, s.ps, dt);
                        if (o.mmm)
                            std::printf(", Min: %10.2f, Max: %10.2f, Mean: %10.2f counts", s.min,
                                        s.max, s.mean);
                        if (o.ratios)
                            std::printf(", AVG/PS: %10.4e, AVG/DT: %10.4e, PS/DT: %10.4e",
                                        avg / s.ps, avg / dtf, s.ps / dtf);
                        if (o.timing) std::printf(", T: %10.4f secs, DT: %8.4f secs", s.time, dt);
                        std::printf("\n");
                    }
    }

    Overall overall;
    bool grouped = false;
    // Planes take precedence: with more than 3 of them each z series is a group, even if there are
    // more time points. Otherwise time series are used, and an image with at most 3 of both gets
    // no groups.
    if (nz > 3) {
        grouped = true;
        for (int t = 0; t < nt; ++t)
            for (int p = 0; p < np; ++p)
                for (int w = 0; w < nw; ++w) {
                    std::vector<Section> sections;
                    for (int z = 0; z < nz; ++z) sections.push_back(read_section(z, w, t, p));
                    // nz planes give nz - 1 intervals, so nz - 2 is the sample divisor; it is at
                    // least 2 here because nz is over 3.
                    Group g = group_stats(sections, o.bias, nz - 2, z_rate_divisor);
                    // The axis the group runs along shows its length, the others their index: "10,
                    // 0, 0, 0" is the group of ten planes at w, t and p of 0.
                    std::printf("ZWTP %3d,%3d,%3d,%3d Stats:\n", nz, w, t, p);
                    print_z_group(g);
                    overall.add(g);
                }
    } else if (nt > 3) {
        grouped = true;
        for (int p = 0; p < np; ++p)
            for (int w = 0; w < nw; ++w)
                for (int z = 0; z < nz; ++z) {
                    std::vector<Section> sections;
                    for (int t = 0; t < nt; ++t) sections.push_back(read_section(z, w, t, p));
                    Group g = group_stats(sections, o.bias, nt - 2, t_rate_divisor);
                    // Here the third number is the count of time points, and the first is the
                    // plane the series belongs to.
                    std::printf("ZWTP %3d,%3d,%3d,%3d Stats:\n", z, w, nt, p);
                    print_t_group(g);
                    overall.add(g);
                }
    }

    // The time from one stack to the next, taken at the first plane, channel and p. With a single
    // plane this series is already the first time group, so it is not repeated.
    if (grouped && nt > 3 && nz > 1) {
        std::vector<double> intervals;
        for (int t = 1; t < nt; ++t)
            intervals.push_back(value(0, 0, t, 0, 1) - value(0, 0, t - 1, 0, 1));
        double sum = 0;
        for (double d : intervals) sum += d;
        const double mean = sum / (nt - 1);
        double squares = 0;
        for (double d : intervals) squares += (d - mean) * (d - mean);
        std::printf("\n");
        std::printf("Z0,W0 Timing Statistics (n=%d):\n", nt - 1);
        std::printf("  Min Interval: %12.4f secs\n",
                    *std::min_element(intervals.begin(), intervals.end()));
        std::printf("  Max Interval: %12.4f secs\n",
                    *std::max_element(intervals.begin(), intervals.end()));
        std::printf("  Avg Interval: %12.4f +/- %12.6f secs\n", mean,
                    std::sqrt(squares / (nt - 2)));
    }

    // With one group these lines would only repeat its own figures.
    if (grouped && overall.groups > 1) {
        const double raw_mean = overall.mean_sum / overall.groups;
        const double mean = std::max(raw_mean, kShortestInterval);
        const double fps = raw_mean < kShortestInterval ? 999 : 1.0 / mean;
        // Intervals of 0, 0.2 and 0.4 s with a mean of 0.2 s print a minimum of 0.0010, raised by
        // the floor, and a maximum of 0.4 that lies 100% above the mean.
        const double lo = std::max(overall.min_interval, kShortestInterval);
        const double hi = std::max(overall.max_interval, kShortestInterval);
        std::printf("\n");
        std::printf("Overall Timing Statistics (n=%d):\n", overall.groups);
        std::printf("  Min Interval: %12.4f secs (%10.6f below avg, %10.7f%%)\n", lo, mean - lo,
                    (mean - lo) * 100 / mean);
        std::printf("  Max Interval: %12.4f secs (%10.6f above avg, %10.7f%%)\n", hi, hi - mean,
                    (hi - mean) * 100 / mean);
        std::printf("  Avg Interval: %12.4f secs (%10.6f fps)\n", mean, fps);
        std::printf("  Min SD:       %12.4f secs\n", std::max(overall.min_sd, kShortestInterval));
        std::printf("  Max SD:       %12.4f secs\n", std::max(overall.max_sd, kShortestInterval));
        std::printf("  Avg SD:       %12.4f secs\n",
                    std::max(overall.sd_sum / overall.groups, kShortestInterval));
    }

    if (o.histograms) {
        std::printf("Calculating intensity histograms (nz=%d)...\n", nz);
        for (int t = 0; t < nt; ++t)
            for (int p = 0; p < np; ++p)
                for (int w = 0; w < nw; ++w) {
                    std::vector<double> intensity, photosensor;
                    // Plane against plane within one stack, from header values. The bias is not
                    // subtracted, as it would cancel out in a difference.
                    for (int z = 1; z < nz; ++z) {
                        intensity.push_back(value(z, w, t, p, 7) - value(z - 1, w, t, p, 7));
                        photosensor.push_back(value(z, w, t, p, 0) - value(z - 1, w, t, p, 0));
                    }
                    print_histogram("\nIntensity Difference Histogram (%.1f)\n", intensity, 4.0);
                    print_histogram("\nPhotosensor Difference Histogram (%.1f)\n", photosensor,
                                    2.0);
                }
    }

    std::printf("\n");
    IMClose(kStream);
    return 0;
}
