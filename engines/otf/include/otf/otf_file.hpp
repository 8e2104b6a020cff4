#pragma once
// OTF files: image files of real 32-bit floats with x = axial frequency kz
// (transform order: the upper half holds negative kz), y = radial frequency
// kr, pixel spacing (dkz, dkr, 1.0) in cycles per micrometre, one section per
// wavelength, and the emission wavelengths in nm in the wavelength list.

#include <complex>
#include <string>
#include <vector>

#include "imwin/output_file.hpp"

namespace otf {

// Writes an OTF in order: open new, header (copied or created), layout,
// sections, header with min/max/mean and one added title, close.
class OTFWriter {
  public:
    OTFWriter() = default;
    ~OTFWriter();
    OTFWriter(const OTFWriter&) = delete;
    OTFWriter& operator=(const OTFWriter&) = delete;

    // Opens `path` as a new image file on `stream` (conversion off). The
    // header starts as a copy of `source_stream`'s when that is non-zero.
    int open(int stream, const std::string& path, int source_stream = 0);
    // Mode 2, nkz x nkr x sections (start 0, 0, 0), spacing (dkz, dkr, 1.0).
    // Wavelengths are set when `waves` is not empty (else kept from the copy).
    int set_layout(int nkz, int nkr, int sections, float dkz, float dkr,
                   const std::vector<float>& waves);
    // Writes the next section (nkz * nkr floats); statistics accumulate.
    int write_section(const float* data);
    // Writes the header with the statistics of the written values, adding
    // `title` at the bottom of the title list, and closes the stream.
    int finish(const std::string& title);
    // The same with the header's minimum, maximum and mean given.
    int finish(const std::string& title, float min, float max, float mean);
    int stream() const { return stream_; }

  private:
    int stream_ = 0;
    int nkz_ = 0, nkr_ = 0;
    double sum_ = 0;
    long count_ = 0;
    float min_ = 0, max_ = 0;
};

// An OTF under construction: an exclusive temporary beside `destination`
// (see frame::TemporaryFile), renamed over it by commit and removed by
// discard, by destruction, and by SIGINT, SIGQUIT or SIGTERM, after which the
// signal takes its default action. One at a time per process.
class PendingOTF {
  public:
    PendingOTF() = default;
    ~PendingOTF();
    PendingOTF(const PendingOTF&) = delete;
    PendingOTF& operator=(const PendingOTF&) = delete;

    // "" when the temporary was made; otherwise the reason (the refusal of a
    // destination that is not a regular file, or the system's error text).
    std::string create(const std::string& destination);
    const std::string& path() const { return temporary_.path(); }
    // Renames the temporary over the destination; "" or the reason (the
    // temporary is then removed).
    std::string commit();
    void discard();

  private:
    imwin::TemporaryFile temporary_;
};

// The wavelength of an OTF chosen for an image wavelength.
struct OTFChoice {
    int index = 0;         // 0-based wavelength (section) index
    float wavelength = 0;  // the OTF's wavelength, nm
    float scale = 1;       // OTF wavelength / image wavelength
};

// The nearest of `waves` to `image_wavelength` (the first on a tie).
OTFChoice nearest_wavelength(const std::vector<float>& waves, float image_wavelength);

// An OTF as the deconvolution engine reads it.
struct OTFData {
    int nkz = 0, nkr = 0;
    float dkz = 0, dkr = 0;  // steps, scaled to the image wavelength
    OTFChoice choice;
    std::vector<float> values;  // nkz * nkr, x fastest

    // Linear interpolation at |kz| (x from sample 0 upward) and kr; 0 beyond
    // the last sample on either axis and for a frequency that is not a number.
    float at(float kz, float kr) const;
};

// Opens `path` read-only on `stream`, checks that the file holds what its
// header claims (the library's account of it in `error`), mode 2 and the wavelength count,
// picks the wavelength nearest `image_wavelength`, reads its section and
// scales the steps. Returns 0, or 1 with `error` set (the file is closed).
int read_otf(int stream, const std::string& path, float image_wavelength, OTFData& otf,
             std::string& error);

// An SI band OTF: complex 32-bit floats (mode 4), x = kz (nzotf samples,
// transform order), y = kr (nrotf samples), one section per band order; the
// steps are the header's pixel spacing.
struct SIBandOTF {
    int nzotf = 0, nrotf = 0;
    float dkzotf = 0, dkrotf = 0;
    // bands[m][ir * nzotf + iz], kz fastest.
    std::vector<std::vector<std::complex<float>>> bands;
};

// What read_si_band_otf found.
enum class SIBandOTFStatus {
    Read,        // `otf` holds the first `orders` sections
    OpenFailed,  // the file does not open; `error` holds the library's text
    NotBandOTF,  // wrong mode, too few sections, rows or columns, or a step <= 0
    ReadFailed,  // a header query, positioning or section read failed; `error` says which
};

// The header as read_si_band_otf judged it (filled as far as it was read).
struct SIBandOTFHeader {
    int mode = 0, nzotf = 0, nrotf = 0, sections = 0;
};

// Opens `path` read-only on `stream` with conversion off, requires mode 4,
// at least `orders` sections, nrotf >= 2, nzotf >= 1 and positive steps, and
// reads sections 0 to orders - 1. The stream is closed on every return.
SIBandOTFStatus read_si_band_otf(int stream, const std::string& path, int orders, SIBandOTF& otf,
                                 SIBandOTFHeader& header, std::string& error);

}  // namespace otf
