#pragma once
// DeconOptions: the process-wide options record of velquor, filled by the
// command line and the run flow (velquor/options.cpp, velquor/run.cpp) and
// read by the engine library.

#include <cstdint>
#include <string>

namespace velquor {

inline constexpr int kMaxWaves = 12;

struct DeconOptions {
    // Image-library stream numbers.
    int input_stream = 1, output_stream = 2, otf_stream = 3;

    std::string input_name;        // first argument
    std::string output_name;       // second argument
    std::string output_base_name;  // output name after its last "/"
    std::string otf_name;          // third argument, "none" when empty
    std::string status_file_name;  // "%s/decon_stat_%d.txt" by default
    std::string temporary_folder = "/tmp";
    // Folder of the debug images: LV_TMP when set, else the user's private
    // folder of the suite ("" when it cannot be had: no debug images).
    std::string debug_folder;

    // Sizes in the input and of the region processed (working sizes).
    int file_nx = 1, file_ny = 1, file_nz = 1;
    int nx = 1, ny = 1, nz = 1;
    int input_waves = 1, output_waves = 1;
    int input_times = 1, output_times = 1;
    int input_panels = 1, output_panels = 1;

    int z_padding = 0;   // length of the Z transform; 0 automatic
    int otf_radial = 0;  // radial samples of the OTF (its Y size)

    float dx = 0, dy = 0, dz = 0;  // pixel spacing, micrometres

    // Inclusive pixel ranges.
    int x_range[2] = {0, 0}, y_range[2] = {0, 0}, z_range[2] = {0, 0};
    int wave_list[kMaxWaves] = {};  // input wavelength index per output one
    int first_time = 0, last_time = 0, time_step = 1;

    double prefilter_constant = 0;  // Gaussian constant a_p
    float smooth_value = 0.15f, wiener_smooth_value = 0.8f;
    float smooth_sigma = 0, wiener_smooth_sigma = 0;  // derived
    float wiener_enhancement = 0.9f;
    float wiener_sn = 0;  // derived signal-to-noise value
    float intensity_scale = 1.0f;
    double net_scaling = 1.0;  // product of the current volume's autoscale factors

    // Pre-filter limits: micrometres as given, cycles per pixel once derived.
    float prefilter_low = 0.2f, prefilter_high = 0.05f;
    float prefilter_low_squared = 0;

    float minimum_value = 0;
    float background[kMaxWaves] = {};
    float pass_waves[kMaxWaves] = {};
    int pass_count = 0;  // "-pass=" values given

    int verbose = 0;
    int method_requested = 2, method = 2;  // 1 add, 2 ratio, 3 enh add, 4 enh ratio
    int max_iterations = 10;
    int output_mode = 6;  // image pixel mode: 1, 2 or 6
    int smooth_interval = 5;
    int enhanced_iterations = 2;
    int autoscale_in_force = 1;
    int projected = 0;
    int wrap_padding = 1;
    int rolloff = 16;
    int termination_test = 1;
    int autoscale = 1;
    int prefilter_on = 1;
    int statistics_request = 0;
    int save_otf = 0, save_images = 0;
    int correct_first = 0, keep_corrected = 0;
    char file_tag[4] = {};
};

}  // namespace velquor
