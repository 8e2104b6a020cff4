#pragma once
// Plate-scan image files for the export's tests.
#include <cstdint>
#include <string>
#include <vector>

#include "imwin/imfile.h"

namespace platescan_test {

// A small image file, with the acquisition protocol field when `tagged`.
inline bool write_scan_file(const std::string& path, bool tagged) {
    const int st = 43;
    if (IMOpen(st, path.c_str(), "new") != 0) return false;
    if (IMCrHdr3(st, 8, 8, 1, 1, 1, 1, 0, 6) != 0) return false;
    if (tagged) {
        const char protocol[] = "<protocol plate=\"96\"/>";
        if (IMAlFieldBinary(st, "AcquireTessalyProtocolContents", protocol, sizeof protocol) != 0)
            return false;
    }
    std::vector<uint16_t> plane(64, 7);
    if (IMPosnZWT(st, 0, 0, 0) != 0 || IMWrSec(st, plane.data()) != 0) return false;
    const int rc = IMWrHdr2(st, 1);
    IMClose(st);
    return rc == 0;
}

}  // namespace platescan_test
