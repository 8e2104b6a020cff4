#pragma once
// Screenshots of X windows through xwd: the dump of a true-colour window
// (32 bits per pixel, as Xvfb's depth 24 gives, or 24 packed, as some GLX
// visuals give) read back as RGB values.

#include <cstdint>
#include <string>
#include <vector>

namespace ct_test {

struct XwdImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB per pixel, row by row
};

// Reads an xwd dump; false with the reason in `error`.
bool read_xwd(const std::string& path, XwdImage* image, std::string* error);

// Dumps the window with /usr/bin/xwd on the display into `dump` (xwd's
// output appended to `log`) and reads it back; false with the reason.
bool grab_window(const std::string& display, unsigned long window, const std::string& dump,
                 const std::string& log, XwdImage* image, std::string* error);

}  // namespace ct_test
