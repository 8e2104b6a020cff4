#pragma once
// What a simulated camera sees: a flat field of a set photon rate with
// Poisson shot noise, a conversion gain, Gaussian read noise, a bias, dark
// current and hot pixels. Frames are a pure function of the scene, the
// read-out geometry, the exposure and a frame seed, so a test can make the
// same frame again.

#include <cstdint>
#include <vector>

namespace sim {

struct HotPixel {
    int x, y;             // 0-based sensor pixel
    std::uint16_t value;  // counts
};

// What lies under the objective. The image moves with the stage: sensor
// pixel (x, y) at binning 1 shows the specimen point
// S^-1 * R(rotation) * ((x - cx) * pixel, (y - cy) * pixel) - stage in
// micrometres, cx and cy the sensor's centre and S = diag(scaleX, scaleY):
// a stage move of d shows as an image displacement of S d turned by the
// rotation.
enum class SpecimenKind {
    None,        // a flat field
    Beads,       // fluorescent beads, one in each 12 um cell at a fixed random place
    Texture,     // absorbing specks, one in each 5 um cell, on a bright field
    Gauge,       // bright discs of 15 um on a 500 um grid, one at the origin
    Spot,        // a single bright disc of 15 um at the origin
    Phase,       // transparent specks, one in each 5 um cell, on a bright field: no
                 // contrast in focus, most at one depth of field either side,
                 // dark above the focal plane and bright below
    Resolution,  // sub-resolution beads at several depths and filaments, some in
                 // pairs closer than the resolution, blurred by a 3D Gaussian
                 // point spread function (resolution_beads, resolution_filaments)
};

struct Specimen {
    SpecimenKind kind = SpecimenKind::None;
    double focalPlane = 0;  // stage Z of best focus
    double rotation = 0;    // camera rotation, degrees
    double scaleX = 1, scaleY = 1;
    double pixel = 0.5;        // micrometres per sensor pixel
    double brightness = 2000;  // electrons per second per sensor pixel at a bead's peak
    double depthOfField = 1;   // Z distance that doubles a feature's blur area
    // Resolution: the point spread function's standard deviations (um).
    double psfLateral = 0.1, psfAxial = 0.3;
};

// The Resolution specimen's features, in specimen micrometres; z is the
// depth from the focal plane.
struct Bead {
    double x, y, z;
};
// A straight filament from (x0, y0) to (x1, y1) at depth z, one point
// source's peak brightness per 0.25 um of length.
struct Filament {
    double x0, y0, x1, y1, z;
};
// Beads in the left two thirds of a 54 um field around the origin.
std::vector<Bead> resolution_beads();
// Filaments in its right third; the first two are the close pair, parallel
// along Y and kResolutionPairGap apart.
std::vector<Filament> resolution_filaments();
constexpr double kResolutionPairGap = 0.43;

// The Gaussian approximation of a widefield point spread function: lateral
// and axial standard deviations (um) at `wavelength` nm through an
// objective of numerical aperture `na` in a medium of index `n`.
void widefield_sigma(double wavelength, double na, double n, double* lateral, double* axial);

struct Scene {
    double photonRate = 0;      // electrons per second per sensor pixel (light)
    double conversionGain = 1;  // electrons per count
    double readNoise = 0;       // electrons (rms) per read-out pixel
    double bias = 0;            // counts
    double darkCurrent = 0;     // electrons per second per sensor pixel
    int fullScale = 65535;
    std::vector<HotPixel> hot;
    Specimen specimen;
};

// Where the stage is when a frame starts (micrometres, its own units).
struct StagePosition {
    double x = 0, y = 0, z = 0;
};

// One read-out area: 0-based first column and row, size in read-out pixels,
// binning.
struct Readout {
    int x0 = 0, y0 = 0;
    int columns = 0, rows = 0;
    int binX = 1, binY = 1;
};

// Fills `out` (columns x rows, row-major) with one frame of `exposure`
// seconds; `light` false makes a dark frame (the shutter closed).
void render_frame(const Scene& scene, const Readout& readout, double exposure, bool light,
                  std::uint64_t seed, std::uint16_t* out);
// The same with the specimen seen from `stage` on a sensor of
// sensor_columns x sensor_rows.
void render_frame(const Scene& scene, const Readout& readout, double exposure, bool light,
                  std::uint64_t seed, const StagePosition& stage, int sensor_columns,
                  int sensor_rows, std::uint16_t* out);
// The light (electrons per second per sensor pixel) of the specimen at
// specimen point (x, y) micrometres with the focus at z, background included.
double specimen_light(const Scene& scene, double x, double y, double z);
// Reads the stage state file ("<channel> <position>" lines; X, Y, Z on
// channels 1, 2, 3); false when it cannot be read.
bool read_stage_state(const char* path, StagePosition* stage);

// Reads "key=value" words (rate, gain, read, bias, dark, hot=X:Y:V; the
// specimen: specimen=beads|texture|gauge|spot|phase|resolution, focal=Z,
// rotation=DEG, scale=SX:SY, pixel=UM, bright=E, dof=UM, psf=LATERAL:AXIAL
// in um) into the scene; false for an unknown key.
bool parse_scene_word(Scene* scene, const char* word);

}  // namespace sim
