#pragma once
// The region statistics tool's results file and measurements, without a
// dialog: the results name of a new input, the region statistics of one
// section, and the title block and rows of the delimited text file.

#include <cstdio>
#include <string>
#include <vector>

namespace areatally {

struct Stats {
    float min = 0, max = 0;
    double mean = 0, sd = 0;  // sd with n - 1; 0 for one pixel
};
Stats region_stats(const float* values, size_t count);

// "AreaTally.txt" in the LV_TMP folder, else in /tmp.
std::string fallback_results_path();
// Cut at the first ".lv"; ".txt" appended when the name holds none.
std::string results_name_for(const std::string& input);
// 1 when the file could be written: write access to it, or to its folder
// when it does not exist. Nothing is created or emptied.
bool can_write(const std::string& path);
// The results name for a new input, checked for write access; the fallback
// when that fails, empty when both fail.
std::string choose_results_name(const std::string& input);
// Opens the results file of a run, replacing its contents (".txt" appended
// when missing); the fallback file is opened without following links.
// Null when it cannot be opened.
FILE* open_results(std::string name);

struct Title {
    std::string dataFile;
    std::string date;  // ctime form, ending with a newline
    std::string lensName;
    int lensId = 0;
    float dx = 0, dy = 0, dz = 0;
    int width = 0, height = 0, nz = 0, nw = 0, nt = 0;
    std::vector<float> waves;  // values of the selected wavelengths
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0, t0 = 0, t1 = 0;  // from 0
};
void write_title(FILE* file, char delimiter, const Title& title);
// The six leading values of a row: Z and time numbers from 1, stage
// position and time.
void write_row_start(FILE* file, char delimiter, int z, int t, double x, double y, double zpos,
                     double time);
void write_wave(FILE* file, char delimiter, const Stats& stats, double photosensor);

}  // namespace areatally
