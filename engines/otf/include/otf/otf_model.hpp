#pragma once
// What the theoretical OTF programs share: their console (banner, prompt,
// switches, report lines, stop), the paraxial geometry, the grid's
// statistics, scaling, kz mirror and small-value cut, and the output file.
#include <string>

#include "otf/otf_file.hpp"

namespace otf::model {

// The largest grid, 2 NZF x NRF values.
constexpr long kMaxPixels = 524288;

// Flushes standard output, writes `closing` (when not null) to standard
// error; the exit status after a stop, 1.
int stop(const char* closing);

// The rule and the program line that open the report.
void print_title();
// The rule and the task line that follow it.
void print_task();
// The OTF file name: the first positional argument, else asked for.
std::string ask_filename();

// True when an argument holds the switch, with or without a value.
bool present(const char* sw);
// The first value of a real switch that carries at least one.
void first_real(const char* sw, float& value);
// The values of a real switch that carries exactly `count` of them.
void exact_reals(const char* sw, float* values, int count);

// "-dimen=NZF,NRF": taken when it carries exactly two values, or at least
// two with `at_least`.
void read_dimensions(long& nzf, long& nrf, bool at_least);

// "-nosmall" sets values at or below the threshold ("-nosmall=T", else 0)
// to 0.
struct SmallValues {
    bool remove = false;
    float threshold = 0;
};
SmallValues read_small_values();

// One report line: the label padded to 45 characters, then the values.
void line(const char* label, const std::string& values);

// The objective's geometry in the paraxial model.
struct Paraxial {
    double lambda = 0;  // emission wavelength, um
    double alpha = 0;   // half aperture angle, radians
    double F = 0;       // f-number
    double fr = 0;      // lateral cut-off, cycles/um
    double fz = 0;      // axial cut-off, cycles/um
};
// False, with its message, when the NA, the index or the wavelength is not
// positive, or the NA is not below the index.
bool aperture_fits(float na, float index, float lambda_nm);
Paraxial paraxial(float na, float index, float lambda_nm);

// False when NZF or NRF is below 1 or the grid exceeds kMaxPixels.
bool grid_fits(long nzf, long nrf);

// The statistics of the grid's kz >= 0 half.
struct Statistics {
    double min = 0, max = 0, mean = 0;
};

// Prints the statistics, scales the kz >= 0 half of each row to the maximum
// (when it is positive) with the statistics, prints them again, copies
// kz = 1 ... NZF - 2 into the upper half of each row (negative kz) and
// removes the small values. The figures print `width` wide with `decimals`.
void finish_grid(float* grid, long nzf, long nrf, Statistics& stats, int width, int decimals,
                 const SmallValues& small);

// The OTF being written: a temporary beside the named file, renamed over it
// when complete and removed otherwise.
class Output {
  public:
    // Creates the temporary and an nx x nrf OTF header with steps dkz, dkr
    // and the wavelength. False after " Error N while opening NAME".
    bool open(const std::string& name, long nx, long nrf, double dkz, double dkr, double lambda_um);
    // Writes the grid, the header with `title` and the statistics, and
    // renames the file into place. False after " Error N while writing
    // NAME[: reason]".
    bool write(const float* grid, const char* title, const Statistics& stats);

  private:
    std::string name_;
    PendingOTF pending_;
    OTFWriter writer_;
};

// main of a model program: the arguments recorded, `run` called, an
// exception reported as "program: what" with exit status 1.
int program_main(const char* program, int argc, char** argv, int (*run)());

}  // namespace otf::model
