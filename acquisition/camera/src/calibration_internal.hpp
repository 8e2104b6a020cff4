#pragma once
// What the calibration dialog shares with the procedure behind it: the four
// histograms with their threshold bars, and the state of the last
// calibration (series settings, planes, flags and bad elements).

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace calibration {

// One histogram panel over a plane: bins, the pixels of every bin and the
// two threshold bars (bin indices) that exclude the bins outside them.
struct Histogram {
    const char* name = "";
    const char* format = "%f";  // of the bar labels
    const char* colour = "white";
    int colour_index = 0;  // of the excluded pixels' graphics
    int bins = 240;
    float low_value = 0, high_value = 0;  // data minimum and maximum
    std::vector<int> counts;
    std::vector<std::vector<std::pair<uint16_t, uint16_t>>> pixels;  // (x, y) per bin
    int low = 0, high = 0;                                           // bar bins
    float low_bar = 0, high_bar = 0;                                 // bar values
    int excluded = 0;
    int graphics = -1;  // ID on the image window

    // Counts the plane (nx x ny) into `bins` bins over its range and puts
    // the bars at the ends. False when a bin count above 254 is asked for.
    bool build(const float* plane, int nx, int ny);
    void clear();
    // The bin a value falls into.
    int bin_of(float value) const;
    // Moves the bar nearer to pointer x of a drawing area `width` wide (the
    // high one on a tie) and recounts the excluded pixels.
    void move_bar(int x, int width);
    // Puts the bars at two bins (low <= high) and recounts the excluded
    // pixels.
    void set_bars(int low_bin, int high_bin);
    // The pixels of the bins above the high bar, then below the low bar.
    std::vector<std::pair<uint16_t, uint16_t>> excluded_pixels() const;
    float value_of_bin(int bin) const;
};

// Statistics of a plane: minimum, maximum, mean and standard deviation
// (divisor count - 1).
struct PlaneStats {
    float minimum = 0, maximum = 0, mean = 0, deviation = 0;
};
PlaneStats plane_stats(const float* plane, long count);

enum Panel { kDark = 0, kSlope = 1, kOffset = 2, kCorr = 3 };

struct State {
    // series settings
    int dark_images = 4;
    float dark_exposure = 0.1f;
    float shortest = 0.1f, longest = 1.0f;
    int exposures = 12;
    float list[20] = {};
    int list_length = 13;  // exposures + 1
    // flags
    bool built = false, calibrated = false, saved = false, cancel = false, active = false;
    bool running = false;
    // the last calibration
    int nx = 0, ny = 0;
    std::vector<float> dark, correlation;
    float* inv_slope = nullptr;  // malloc'd; a saved table takes them over
    float* offset = nullptr;
    std::vector<uint8_t> unfit;
    PlaneStats stats[4];
    Histogram panels[4];
    std::vector<int> triples;  // the bad elements of the last save
    int total_excluded = 0;
    int box = -1;                // box graphics ID on the image window
    int saved_replacement = -1;  // iRmBadPix during a calibration
    int saved_photosensor = -1;  // iUsePhotoSensor while the dialog is open
    // Runs between images (pending window events); the dialog's Done may
    // set `cancel` meanwhile.
    void (*process_events)() = nullptr;
};

State& state();

// Prepares the dialog state for showing (size, flags, series defaults).
// False when the table list is full (after the error dialog).
bool prepare_dialog();
// Rebuilds the exposure list from the settings; `length_too` also changes
// its length.
void rebuild_list(bool length_too);
// The procedure of "Calibrate": 0 done (histograms active), 1 stopped.
int collect_data();
// The procedure of "Save": 0 saved or refused for room, 1 prompt
// cancelled or no calibration.
int find_bad_pixels();
// Frees the planes not saved into a table and the histograms.
void leave();
// Gathers the bad pixels of the four panels (Dark, Slope, Offset, Corr;
// each above its high bar then below its low bar) and the pixels the fit
// could not fit, without repeats, as image indices.
std::vector<int> gather_bad_pixels();

}  // namespace calibration
