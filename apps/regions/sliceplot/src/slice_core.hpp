#pragma once
// SlicePlot's profile computations and its spreadsheet file, free of X: the
// pixel path of a line, the samples along it, the curve points on the
// canvas, the peak's FWHM, the distance gauge, the pointer read-out and the
// SYLK writer of the kept profiles.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace sliceplot {

struct PathPoint {
    int32_t x;
    int32_t y;
};

// Integer Bresenham path from (x0, y0) to (x1, y1), both ends included.
std::vector<PathPoint> LinePath(int x0, int y0, int x1, int y1);

// The end of a drag: with Shift it keeps the start's X (a vertical line),
// else with Control the start's Y.
void ConstrainEnd(float start_x, float start_y, bool shift, bool control, float& end_x,
                  float& end_y);

// Samples of the path in a section of `width` pixels per row, row after row,
// whose first pixel is image pixel (x_origin, y_origin).
std::vector<float> SampleAlongPath(const float* section, int width, int x_origin, int y_origin,
                                   std::span<const PathPoint> path);

struct CurvePoint {
    int16_t x;
    int16_t y;
};

// Points of one profile on a canvas of width x height for the range
// minimum ... maximum (empty when maximum <= minimum).
std::vector<CurvePoint> CurvePoints(std::span<const float> samples, double minimum, double maximum,
                                    int width, int height);

// FWHM in microns of the largest peak (the first sample equal to the
// maximum); 0 when there are 10 samples or fewer or a crossing is missing.
double PeakFwhm(std::span<const float> samples, double line_length_pixels, double spacing_x);

struct DistanceGauge {
    double minimum;
    double maximum;
    double offset;
    int precision;
};
// The horizontal gauge for a line of `length` microns on a canvas `width`
// pixels wide.
DistanceGauge DistanceGaugeFor(double length, int width);

// Line length (microns) and angle (degrees, above 180 less 360) of two ends
// in stage microns.
void LineGeometry(double x0, double y0, double x1, double y1, double& length, double& angle);

// The intensity at canvas row `y`, and its text.
double ReadoutValue(int y, double minimum, double maximum, int height);
std::string ReadoutText(double value, double minimum, double maximum);

// One kept profile.
struct SavedProfile {
    std::string image_name;
    std::string date;  // 24 characters, no newline
    float start[3];    // stage microns
    float end[3];
    float length;
    float angle;
    int z_section;   // from 1
    int time_point;  // from 1
    float time;
    float known_bias;
    float pixel_size;
    std::vector<int> wavelengths;  // one per channel
    std::vector<std::vector<float>> channels;
    std::vector<float> pixel_x, pixel_y;    // one per sample
    std::vector<float> micron_x, micron_y;  // one per sample
    float peak_fwhm;
    int samples() const { return static_cast<int>(pixel_x.size()); }
};

// The bound record: rows and columns of the sheet.
void SylkBounds(const std::vector<SavedProfile>& profiles, bool show_fwhm, int& rows, int& columns);
// The cell text of the file: a double quote is doubled and ";" written
// ";;".
std::string SylkText(const std::string& text);
// Writes the sheet. False when a write fails.
bool WriteProfilesSylk(std::FILE* file, const std::vector<SavedProfile>& profiles, bool show_fwhm);
// Writes the sheet to `path` through a temporary beside it, renamed over
// it when complete. False, with the system's reason in `error`, when it
// cannot be created or written; an existing file is then left as it was.
bool ExportProfiles(const std::string& path, const std::vector<SavedProfile>& profiles,
                    bool show_fwhm, std::string* error);

}  // namespace sliceplot
