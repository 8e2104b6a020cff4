// ModImgLUT: gives an image window of the session a named colour table.
// "ModImgLUT <window> <table> [-nomenu]" returns 0 once the window's
// display table is set, 1 with a message for an unknown window or table.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_pixels.h"
#include "imwin/window_tables.h"

namespace {

struct Rgb {
    double r, g, b;
};

// The colour at f in [0, 1] of a table, false for an unknown name.
bool colourAt(const std::string& table, double f, Rgb& c) {
    if (table == "Thermal 1") {
        // Black through red and yellow to white.
        c.r = std::clamp(f * 3, 0.0, 1.0);
        c.g = std::clamp(f * 3 - 1, 0.0, 1.0);
        c.b = std::clamp(f * 3 - 2, 0.0, 1.0);
        return true;
    }
    if (table == "Hot To Cold") {
        // Red through yellow, green and cyan to blue.
        const double h = f * 4;
        c.r = std::clamp(2 - h, 0.0, 1.0);
        c.g = std::clamp(h < 2 ? h : 4 - h, 0.0, 1.0);
        c.b = std::clamp(h - 2, 0.0, 1.0);
        return true;
    }
    if (table == "Grey") {
        c.r = c.g = c.b = f;
        return true;
    }
    return false;
}

bool digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: ModImgLUT <window> <table> [-nomenu]\n");
        return 1;
    }
    const std::string window = argv[1], table = argv[2];
    Rgb probe{};
    if (!colourAt(table, 0, probe)) {
        std::fprintf(stderr, "ModImgLUT: unknown colour table \"%s\"\n", table.c_str());
        return 1;
    }
    if (IWAttach() != 1) {
        std::fprintf(stderr, "ModImgLUT: no session is running\n");
        return 1;
    }
    const int number = digits(window) ? std::atoi(window.c_str()) : -1;
    if (number < 1 || IWIsWinExist(number) != 1) {
        std::fprintf(stderr, "ModImgLUT: no window %s\n", window.c_str());
        return 1;
    }
    const int size = IWRtLutSize();
    const int first = IW_imwin_ptr ? IW_imwin_ptr->lutMinIndex : 0;
    if (size <= 0) {
        std::fprintf(stderr, "ModImgLUT: the session has no display table\n");
        return 1;
    }
    std::vector<int> r(first + size), g(first + size), b(first + size);
    for (int i = 0; i < size; ++i) {
        Rgb c{};
        colourAt(table, size > 1 ? double(i) / (size - 1) : 0, c);
        r[first + i] = int(c.r * 255 + 0.5);
        g[first + i] = int(c.g * 255 + 0.5);
        b[first + i] = int(c.b * 255 + 0.5);
    }
    if (IWAlLut(number, r.data(), g.data(), b.data()) < 0) {
        std::fprintf(stderr, "ModImgLUT: could not set the table of window %d\n", number);
        return 1;
    }
    return 0;
}
