// The localization table: the text file of localization events that the
// localization engine writes and the later engines of the chain read and
// rewrite. One writer, one reader, one rewriter.
#pragma once

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace localization {

// One number at `p` as strtod (or strtol) reads it, leading white space
// skipped; the fast conversion serves the tokens it reads whole. False when
// no number stands there; `p` moves past the number.
template <typename T>
bool scanNumber(const char*& p, const char* end, T& value) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const auto [stop, error] = std::from_chars(p, end, value);
    if (error == std::errc() && (stop == end || std::isspace(static_cast<unsigned char>(*stop)))) {
        p = stop;
        return true;
    }
    char* last = nullptr;
    if constexpr (std::is_integral_v<T>)
        value = static_cast<T>(std::strtol(p, &last, 10));
    else
        value = std::strtod(p, &last);
    if (last == p) return false;
    p = last;
    return true;
}

// One row; coordinates and precisions in the table's units.
struct TableRow {
    int startFrame = 0;
    double timeStamp = 0.0;
    double y = 0.0, yPrecision = 0.0;
    double x = 0.0, xPrecision = 0.0;
    double photons = 0.0, backgroundPhotons = 0.0;
    int track = 0;
    double psfWidth = 0.0;
};

// The header values the localization engine writes.
struct TableHeader {
    std::string image;
    int wavelength = 0;
    double pixelSizeX = 0.0, pixelSizeY = 0.0;  // micrometres
    int nPixelsX = 0, nPixelsY = 0;
    int regionXStart = 0, regionXEnd = 0, regionYStart = 0, regionYEnd = 0;
    int regionTStart = 0, regionTEnd = 0, regionTIncrement = 1;
    double psfSigma = 0.0, photonConversion = 0.0, diffractionFactor = 0.0;
    double overlapThreshold = 0.0, numericalAperture = 0.0, alphaLocalMax = 0.0;
};

extern const char kTableTitle[];
extern const char kTableNote[];
extern const char kTableColumns[];

// The local time as the fixed 24-character date text.
std::string processingDate();

// Writes the whole table (rows in nm, TRACK and PSFWIDTH as 0), the rows
// formatted on `threads` threads; false when a write failed.
bool writeLocalizationTable(std::FILE* out, const TableHeader& header,
                            const std::vector<TableRow>& rows, int threads = 1);

// What a reader keeps of a table. Absent keys read -1.
struct TableContents {
    std::vector<std::string> headerLines;  // text after the "#", file order
    bool unitsNm = false;
    bool hasUnits = false;
    double pixelSizeX = -1, pixelSizeY = -1;
    int wavelength = -1, nPixelsX = -1, nPixelsY = -1;
    int regionXStart = -1, regionXEnd = -1, regionYStart = -1, regionYEnd = -1;
    int regionTStart = -1, regionTEnd = -1, regionTIncrement = -1;
    bool ended = false;  // the "##" line was met
    std::vector<TableRow> rows;
};

// Reads a table; false when the stream cannot be read, is a device or a
// folder, or holds a line longer than 64 KiB.
bool readLocalizationTable(std::FILE* in, TableContents& table);
bool readLocalizationTable(const std::string& path, TableContents& table);

// Rows in pixels: divides by the pixel sizes in nm when the units are nm.
void rowsToPixels(const TableContents& table, std::vector<TableRow>& rows);

// Writes a changed copy: the kept header lines (the date renewed, UNITS as
// nm, the note and column lines left out), `ownKeys` (each a line without
// its "#"), the note, the column header, "##" and `rows` in nm with their
// TRACK and PSFWIDTH. False when a write failed.
bool rewriteLocalizationTable(std::FILE* out, const TableContents& table,
                              const std::vector<std::string>& ownKeys,
                              const std::vector<TableRow>& rows);

}  // namespace localization
