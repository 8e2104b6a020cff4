// Debug images of "-saveimages" (stacks) and "-saveotf" (single planes), each
// published whole under its name in the run's debug folder.

#include <algorithm>
#include <cstdio>
#include <string>

#include "frame/output_file.hpp"
#include "imwin/imfile.h"
#include "velquor/decon_engine.hpp"

namespace velquor {

namespace {

void statistics(const float* values, std::size_t n, float& lo, float& hi, float& mean) {
    lo = hi = n ? values[0] : 0.0f;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
        sum += values[i];
    }
    mean = n ? float(sum / double(n)) : 0.0f;
}

// A debug image's file: a private temporary beside `path`, published whole.
class DebugFile {
  public:
    // 0 with `stream` open on the temporary, or the library's error code.
    int open(const std::string& path, int& stream) {
        if (path.empty()) return 504;
        if (!frame::outputPathRefusal(path).empty()) return 206;
        if (!temporary_.create(path)) return 206;
        return IMOpen2(&stream, temporary_.path().c_str(), "new");
    }
    // Closes `stream` and publishes the file when `rc` is 0; returns rc, or
    // 206 when the file cannot take the image's name.
    int close(int stream, int rc) {
        int closed = IMClose(stream);
        if (rc == 0) rc = closed;
        if (rc == 0 && !temporary_.commit().empty()) rc = 206;
        return rc;
    }

  private:
    frame::TemporaryFile temporary_;
};

}  // namespace

std::string debug_image_path(const DeconOptions& options, const char* name) {
    if (options.debug_folder.empty() || !name || !*name) return "";
    return options.debug_folder + "/" + name;
}

int iWriteDebugStack(const char* name, int index, const float* volume, int nx, int ny, int nz,
                     float dx, float dy, float dz, float wavelength) {
    if (!name || !*name) return 504;
    std::string path = name;
    if (index > 0) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%04d", index);
        path += suffix;
    }
    path += ".pnl";
    DebugFile file;
    int stream = 0;
    if (int rc = file.open(path, stream)) return rc;
    IMAlCon(stream, 1);
    const std::size_t n = std::size_t(nx) * ny * nz;
    float lo, hi, mean;
    statistics(volume, n, lo, hi, mean);
    int rc = IMCrHdr2(stream, nx, ny, nz, 1, 1, 0, 2);
    if (rc == 0) rc = IMAlDel2(stream, dx, dy, dz);
    if (rc == 0) rc = IMAlWav(stream, 1, &wavelength);
    if (rc == 0) rc = IMAlWavMMM(stream, 0, lo, hi, mean);
    if (rc == 0) rc = IMAlScl2(stream, 0, std::max(0.0f, lo), hi / 2.0f, 1.0f, 0.0f);
    if (rc == 0) rc = IMWrHdr2(stream, 1);
    for (int z = 0; rc == 0 && z < nz; ++z) {
        rc = IMPosn(stream, z, 0);
        if (rc == 0) rc = IMWrSec(stream, volume + std::size_t(z) * nx * ny);
    }
    return file.close(stream, rc);
}

int iWriteDebugPlane(const char* name, int header_stream, const float* plane, int nx, int ny) {
    DebugFile file;
    int stream = 0;
    if (int rc = file.open(name ? name : "", stream)) return rc;
    IMAlCon(stream, 1);
    float lo, hi, mean;
    statistics(plane, std::size_t(nx) * ny, lo, hi, mean);
    int rc = IMTrHdr(stream, header_stream);
    if (rc == 0) rc = IMCrHdr2(stream, nx, ny, 1, 1, 1, 0, 2);
    if (rc == 0) rc = IMAlWavMMM(stream, 0, lo, hi, mean);
    if (rc == 0) rc = IMWrHdr2(stream, 1);
    if (rc == 0) rc = IMPosn(stream, 0, 0);
    if (rc == 0) rc = IMWrSec(stream, plane);
    return file.close(stream, rc);
}

}  // namespace velquor
