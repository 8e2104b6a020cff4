#pragma once
// Super-resolution rendering of a localization table: molecules (one per
// localization or one per track), their selection, histogram or Gaussian
// plotting on a fine grid, and the one-section float image written.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rendering {

struct Settings {
    bool HistogramReconMode = false;
    bool CombineTracks = false;
    bool PlotFiducials = false;
    int32_t xStart = -1, xEnd = -1, yStart = -1, yEnd = -1, tStart = -1, tEnd = -1;
    double TeskarPixelSize = 10.0;  // nm
    double MaxPositionError = 100.0;
    double MinPlotSigma = 1.0;
    int32_t MinNumTimeOn = 1;
    int32_t MaxNumTimeOn = 2147483647;
    double ImageGain = 5.0;
};
Settings& settings();

// One table row; positions and precisions in input pixels.
struct FeatureEntity {
    int32_t startFrame = 0;
    double timeStamp = 0;
    double y = 0, yPrecision = 0;
    double x = 0, xPrecision = 0;
    double photons = 0, backgroundPhotons = 0;
    int32_t track = -1;
};

// One molecule: position in input pixels, sigma in micrometres.
struct TrackInfoEntity {
    double y = 0, x = 0;
    double sigma = 0;
    int32_t startFrame = 0;
    int32_t timeOn = 1;
    int32_t track = -1;
};

using TrackIndex = std::map<int32_t, std::vector<std::size_t>>;

// What the reader gives; -1 for an absent key.
struct TableValues {
    std::vector<TrackInfoEntity> molecules;
    int32_t wavelength = -1, nPixelsY = -1, nPixelsX = -1;
    double pixelSizeX = -1.0, pixelSizeY = -1.0;  // nm
    std::vector<int32_t> fiducials;
};

// Appends the molecules of the rows (combined per track when asked and the
// rows carry more than one track number).
void combineTracks(const std::vector<FeatureEntity>& rows, const TrackIndex& index,
                   double pixelSizeX, double pixelSizeY, double psfSigma, bool combine,
                   std::vector<TrackInfoEntity>& molecules);

bool isFiducial(const std::vector<int32_t>& fiducials, int32_t track);

// Reads the table; ends the process with 1 on failure.
void readTrackInfoEntity(const std::string& path, TableValues& values);

// Zeroed memory for large images, mapped whole and touched only where
// written; throws std::bad_alloc when it cannot be had.
template <typename T>
class ImageBuffer {
  public:
    ImageBuffer() = default;
    explicit ImageBuffer(std::size_t count);
    ~ImageBuffer() { release(); }
    ImageBuffer(ImageBuffer&& other) noexcept { *this = std::move(other); }
    ImageBuffer& operator=(ImageBuffer&& other) noexcept;
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    T* data() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    void release();

  private:
    T* data_ = nullptr;
    std::size_t count_ = 0, bytes_ = 0;
};

// The rendered image: H rows of W output pixels over ny x nx input pixels,
// the values (grid times gain) and their statistics.
struct Rendered {
    int64_t H = 0, W = 0, nx = 0, ny = 0;
    ImageBuffer<float> values;
    float min = 0, max = 0, mean = 0;
    double sd = 0;
};

// Checks the header and the region, selects and plots the molecules (which
// it empties) and fills `image`; ends the process with 1 on the failures of
// the rendering.
void renderImage(TableValues& table, Settings s, Rendered& image);

// Reads, renders and writes frame::state()'s paths; ends the process with 1
// on every failure.
void reconstructSuperResolutionImage(const std::string& input, const std::string& output);

}  // namespace rendering
