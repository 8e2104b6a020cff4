#pragma once
// volspinner's process-wide settings and the renderers that read them.
#include <cstdint>
#include <string>
#include <vector>

namespace volspinner {

constexpr int kIn = 1;
constexpr int kOut = 2;
constexpr int kSlots = 5;
constexpr float kUnset = 3.4028235e38f;
// Frames are S x S pixels; S x S must fit a section's pixel count.
constexpr double kMaxFrameSize = 46336;

enum Method { kAdditive = 0, kMaxIntensity = 1, kProgressive = 2, kRGBOpacity = 3, kVolPack = 4 };
enum Quality { kBest = 0, kBetter = 1, kGood = 2 };

struct WaveScale {
    float min = kUnset, max = 0, exp = 0;
};

// The first and last non-zero voxel of one row (first > last: none).
struct RowSpan {
    int first = 0, last = -1;
};

// Per slot the brightest voxel of each kBlock x kBlock x kBlock block of
// the byte volume (x fastest). Each block also lists its brightest voxels,
// at most kTopVoxels of them, by row of the volume (row z x height + y:
// columns top_x[top_at[row]] .. top_x[top_at[row + 1] - 1], increasing, with
// their values in top_value), and keeps in rest[b] the brightest of its
// other voxels. The forward renderer's Max Intensity takes the listed voxels
// first, and a whole block only where the pixels it reaches still hold less
// than rest[b].
constexpr int kBlock = 8;
constexpr int kTopVoxels = kBlock * kBlock * kBlock / 8;
struct BlockMaxima {
    std::vector<uint8_t> max;
    std::vector<uint32_t> top_at;
    std::vector<uint16_t> top_x;
    std::vector<uint8_t> top_value;
    std::vector<uint8_t> rest;
    int nx = 0, ny = 0, nz = 0;
};

struct Settings {
    std::string input, output;
    bool verbose = false;
    int method[kSlots] = {1, 1, 1, 1, 1};
    std::string method_word = "MaxIntensity", quality_word = "Best";
    int quality = kBest;
    int frames = 15;
    int progressive_threshold = 20;
    bool autoscale = false, original_size = false, use_threads = false;
    // Loaded box, 0-based; -1 until completed from the input.
    int x_start = -1, y_start = -1, z_start = -1, width = -1, height = -1, z_count = -1;
    int t_start = -1, t_end = -1, t_inc = -1, p_start = -1, p_end = -1;
    std::string t_text, p_text;  // the -T and -P values as given, for messages
    float start_angles[3] = {0, 0, 0}, step[3] = {0, 0, 0};
    int preset = 3;
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    WaveScale scale[kSlots];
    bool selected[kSlots] = {true, true, true, true, true};
    // Input facts.
    int nx = 0, ny = 0, nz = 0, nw = 1, nt = 1, np = 1;
    float waves[kSlots] = {};
    float spacing[3] = {1, 1, 1};
    // Per slot the byte volume of the loaded box: z_count slices of
    // width x height bytes, rows of width bytes.
    std::vector<uint8_t> volume[kSlots];
    // Per slot and row (z x height + y) of the byte volume, its span.
    std::vector<RowSpan> spans[kSlots];
    // Per slot, valid while its spans are.
    BlockMaxima blocks[kSlots];
    int loaded_t = -1, loaded_p = -1;
    // Relative spacing and output size.
    float rel[3] = {1, 1, 1};
    int size = 0;
    // Renderer conventions that differ between the programs sharing it:
    // the first of the three RGBOpacity colour slots (the opacity slot
    // follows them), the count an Additive forward pixel starts from, and
    // the sample step along a ray (1 to 4).
    int rgb_first = 1;
    float additive_count_start = 1.0f;
    int z_step = 1;
    // A ray with a single box crossing stays 0 (else the missing crossing
    // counts as 0).
    bool need_two_crossings = false;
};

// Per-call choices of the renderers (the defaults render a full frame).
struct RenderOptions {
    // Ray casting: rays every `xy_step` pixels, the rest filled linearly.
    int xy_step = 1;
    // Ray casting: nearest samples whatever the quality.
    bool fast = false;
    // Forward projection: voxels every `reduction` along each axis, the
    // image that many times smaller about its centre.
    int reduction = 1;
    // Ray casting with use-threads: up to this many workers in all, each
    // wavelength's rows split over its share of them (the image does not
    // change).
    int workers = 0;
};

Settings& settings();

// One output wavelength's frame and its statistics.
struct Frame {
    std::vector<float> image;
    float min = 0, max = 0, mean = 0;
};

// The slots rendered, in order (three colour slots for RGBOpacity).
std::vector<int> selectedWaves();
// Computes the relative spacing and the output size S from the view box.
void computeOutputSize();
// Renders one frame for every output wavelength; false after an
// allocation failure (its message printed).
bool renderForward(std::vector<Frame>& frames, const RenderOptions& options = {});
bool renderRays(std::vector<Frame>& frames, const RenderOptions& options = {});

// Fills the pixels between the computed rays of a W x H image rendered
// every `step` pixels from (1, 1): linear within rows, then between rows;
// beyond the last computed column or row the last computed value.
void fillReducedSampling(float* image, int W, int H, int step);

// VolPack method. The options' defaults are volspinner's fixed values.
struct VolPackOptions {
    int density_x[3] = {0, 24, 255};
    float density_y[3] = {0.0f, 1.0f, 1.0f};
    int gradient_x[4] = {0, 5, 20, 221};
    float gradient_y[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    double ambient[3] = {0.18, 0.18, 0.18};
    double diffuse[3] = {0.35, 0.35, 0.35};
    double specular[3] = {0.39, 0.39, 0.39};
    double shininess = 10.0;
    double light_dir[3] = {-0.2, -0.2, -1.0};
    double depth_cue_start = 1.0, depth_cue_density = 1.0;
    int depth_cueing = 1, lighting = 1, two_sided = 0;
};
VolPackOptions& volpackOptions();
// Classifications done so far (each context build classifies once).
int volpackClassifications();
// Applies the shading options again to every existing context.
void volpackReshade();
bool volpackSetup(int slot, float z_scale);
void volpackSetModel(const float angles[3]);
// Renders every output wavelength; false after a failure (message printed).
bool volpackRenderAll(std::vector<Frame>& frames);
void volpackDestroy(int slot);
bool volpackHasContext(int slot);

// Finds the rows' spans and the blocks' maxima of a loaded slot.
void computeRowSpans(int slot);

// Crops (OriginalSize) an S x S image into the frame and measures it.
void finishFrame(std::vector<float>&& square, Frame& frame, bool rgb);
// The same for an S x S byte image (no RGB/Opacity rules).
void finishFrame(const uint8_t* square, Frame& frame);

}  // namespace volspinner
