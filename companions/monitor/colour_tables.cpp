// The session's colour tables: the display look-up table shared by every
// window (a grey ramp at first), the twelve graphics colours and their names.
// Table entries are 32-bit channel values 0..255.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "imwin/session.h"
#include "monitor.hpp"

namespace monitor {
namespace {

constexpr int kGraphicsColours = 12;
constexpr int kNameBytes = 12;
const char* const kChannels[3] = {"RED", "GREEN", "BLUE"};

// Cuts trailing blanks only: "RED  " becomes "RED", and a name of blanks becomes empty.
std::string trimmed(const char* padded) {
    std::string name(padded);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

int32_t* make_block(int count, const char* name) {
    if (auto* found = static_cast<int32_t*>(IWRtNamedSHMAdd(name))) return found;
    return static_cast<int32_t*>(IWAlcNamedSHM(count, sizeof(int32_t), name));
}

}  // namespace

// Table indices start at first: with first 10, index 12 reads entry 2. An index outside the table
// gives black.
void ColourTable::at(int index, uint8_t& r, uint8_t& g, uint8_t& b) const {
    int i = index - first;
    if (i < 0 || i >= int(red.size())) {
        r = g = b = 0;
        return;
    }
    r = red[i];
    g = green[i];
    b = blue[i];
}

void make_session_tables(Display* display) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb) return;
    scb->lutMinIndex = 0;
    scb->lutMaxIndex = 255;
    int size = scb->lutMaxIndex - scb->lutMinIndex + 1;
    char name[32];
    for (const char* channel : kChannels) {
        std::snprintf(name, sizeof name, "IW_MON_LUT_%s", channel);
        // A table already in the session keeps its values; only a new one gets the ramp.
        if (IWRtNamedSHMAdd(name)) continue;
        auto* table = static_cast<int32_t*>(IWAlcNamedSHM(size, sizeof(int32_t), name));
        if (!table) continue;
        // For 256 entries this is table[i] = i; the max keeps a single entry from dividing by 0.
        for (int i = 0; i < size; ++i) table[i] = i * 255 / std::max(size - 1, 1);
    }

    int32_t* graphics[3];
    for (int c = 0; c < 3; ++c) {
        std::snprintf(name, sizeof name, "IW_GR_LUT_%s", kChannels[c]);
        graphics[c] = make_block(kGraphicsColours, name);
    }
    Colormap colormap = DefaultColormap(display, DefaultScreen(display));
    for (int k = 0; k < kGraphicsColours; ++k) {
        XColor colour;
        // Zeroed so that a name X cannot parse leaves the entry black.
        std::memset(&colour, 0, sizeof colour);
        if (!XParseColor(display, colormap, trimmed(IW_color_names[k]).c_str(), &colour))
            std::fprintf(stderr, "Monitor: unknown colour %s\n", IW_color_names[k]);
        uint16_t channel[3] = {colour.red, colour.green, colour.blue};
        // X gives 16-bit channels; the high byte takes 65535 to 255.
        for (int c = 0; c < 3; ++c)
            if (graphics[c]) graphics[c][k] = channel[c] >> 8;
    }

    if (IWRtNamedSHMAdd("ColorName")) return;
    auto* names = static_cast<char**>(IWAlcNamedSHM(kGraphicsColours, sizeof(char*), "ColorName"));
    if (!names) return;
    for (int k = 0; k < kGraphicsColours; ++k) {
        names[k] = static_cast<char*>(IWAlcSHM(1, kNameBytes));
        // 12 bytes hold 11 characters and the closing null; a longer name is cut.
        if (names[k]) std::snprintf(names[k], kNameBytes, "%s", trimmed(IW_color_names[k]).c_str());
    }
}

// Takes the window's own table if it is complete, else the shared one, and a grey ramp for a
// channel with no block, so the result has size entries in each channel whatever exists.
ColourTable display_table(int window) {
    SessionControlBlock* scb = IW_imwin_ptr;
    ColourTable table;
    int first = scb ? scb->lutMinIndex : 0;
    int size = scb ? scb->lutMaxIndex - first + 1 : 0;
    // No control block, or a range with max below min, falls back to indices 0 to 255.
    if (size <= 0) {
        first = 0;
        size = 256;
    }
    table.first = first;
    const int32_t* blocks[3] = {nullptr, nullptr, nullptr};
    char name[48];
    bool own = true;
    for (int c = 0; c < 3; ++c) {
        std::snprintf(name, sizeof name, "IW_MON_%d_LUT_%s", window, kChannels[c]);
        blocks[c] = static_cast<const int32_t*>(IWRtNamedSHMAdd(name));
        // One missing channel rejects the window's own table as a whole, so channels of two tables
        // are not mixed.
        own = own && blocks[c];
    }
    if (!own)
        for (int c = 0; c < 3; ++c) {
            std::snprintf(name, sizeof name, "IW_MON_LUT_%s", kChannels[c]);
            blocks[c] = static_cast<const int32_t*>(IWRtNamedSHMAdd(name));
        }
    std::vector<uint8_t>* channels[3] = {&table.red, &table.green, &table.blue};
    for (int c = 0; c < 3; ++c) {
        channels[c]->resize(size_t(size));
        for (int i = 0; i < size; ++i) {
            // Entries are 32-bit and may lie outside a byte, so they are clamped before narrowing:
            // 300 becomes 255 and -5 becomes 0.
            int value = blocks[c] ? blocks[c][i] : i * 255 / std::max(size - 1, 1);
            (*channels[c])[i] = uint8_t(std::clamp(value, 0, 255));
        }
    }
    return table;
}

}  // namespace monitor
