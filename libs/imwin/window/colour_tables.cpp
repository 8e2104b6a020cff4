// The session's shared colour tables: display look-up tables (one shared
// and one per window), the twelve graphics colours and their names, all in
// named arena blocks that every display process reads.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imwin/window.h"
#include "imwin/window_pixels.h"
#include "imwin/window_tables.h"

namespace {

constexpr int kGraphicsColours = 12;
// Includes the closing NUL, so a stored colour name has at most 11 characters.
constexpr int kNameBytes = 12;
constexpr int kReloadTablesRequest = 33;
const char* const kChannels[3] = {"RED", "GREEN", "BLUE"};

// A negative window selects the shared table: -1 and channel 0 give IW_MON_LUT_RED, window 2 gives
// IW_MON_2_LUT_RED. Writers and readers must both build names here to meet at the same block.
std::string block_name(int window, int channel) {
    char name[48];
    if (window < 0)
        std::snprintf(name, sizeof name, "IW_MON_LUT_%s", kChannels[channel]);
    else
        std::snprintf(name, sizeof name, "IW_MON_%d_LUT_%s", window, kChannels[channel]);
    return name;
}

// The count matters only when the block is new; an existing one is returned without a check of its
// size. The result is null if the block can be neither found nor made.
int32_t* find_or_make(const std::string& name, int count) {
    if (auto* found = static_cast<int32_t*>(IWRtNamedSHMAdd(name.c_str()))) return found;
    return static_cast<int32_t*>(IWAlcNamedSHM(count, sizeof(int32_t), name.c_str()));
}

// Has every displayed window reload the tables and redraw; the number of
// windows, 1 when none is displayed. With `drop_own` each loses its own
// display table first.
int refresh_displayed(bool drop_own) {
    int max = IWRtMaxWin();
    if (max <= 0) return 1;
    // Sized for the largest possible number of windows, since IWRtDisWinList is given no limit.
    std::vector<int> list(size_t(max), 0);
    int count = 0;
    if (IWRtDisWinList(&count, list.data()) != 1 || count <= 0) return 1;
    for (int i = 0; i < count; ++i) {
        int window = list[size_t(i)];
        // The window's own tables go before the reload request, so that a lookup made in answer to
        // it finds only the shared ones.
        if (drop_own)
            for (int c = 0; c < 3; ++c)
                if (void* own = IWRtNamedSHMAdd(block_name(window, c).c_str())) IWFreeNamedSHM(own);
        IKSignalMonitor(window, 0, 0, kReloadTablesRequest);
        IKDisplay(window);
    }
    return count;
}

}  // namespace

extern "C" {

// Stores a display table for one window, or the shared one for any negative window. Returns the
// number of displayed windows refreshed, 1 if there are none, or -1 on failure. Setting the shared
// table also removes the own tables of the displayed windows, which would otherwise hide it.
int IWAlLut(int window, const int* red, const int* green, const int* blue) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb) IWAttach();
    // Read again because attaching may have set the pointer since the first look.
    scb = IW_imwin_ptr;
    int size = IWRtLutSize();
    if (!scb || size <= 0 || !red || !green || !blue) return -1;
    if (window < -1) window = -1;
    if (window >= IWRtMaxWin()) {
        std::fprintf(stderr, "IWAlLut: no window %d in the session\n", window);
        return -1;
    }
    const int* from[3] = {red, green, blue};
    int32_t* blocks[3];
    // All three blocks are obtained before any is filled, so a failed allocation does not leave a
    // table with mixed old and new channels.
    for (int c = 0; c < 3; ++c) {
        blocks[c] = find_or_make(block_name(window, c), size);
        if (!blocks[c]) {
            std::fprintf(stderr, "IWAlLut: unable to allocate look-up table %s\n",
                         block_name(window, c).c_str());
            return -1;
        }
    }
    // Blocks count from 0 but the caller's arrays from lutMinIndex: with a minimum of 16 and a
    // size of 200, red[16] to red[215] go to entries 0 to 199. The caller's arrays must reach that
    // far.
    int first = scb->lutMinIndex;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < size; ++i) blocks[c][i] = from[c][first + i];
    return refresh_displayed(window == -1);
}

// Reads back what IWAlLut stored, at the same offset, and leaves the caller's entries below
// lutMinIndex untouched. Returns 1, or -1 if there is no table to read.
int IWRtLut(int window, int* red, int* green, int* blue) {
    if (!IW_imwin_ptr) IWAttach();
    SessionControlBlock* scb = IW_imwin_ptr;
    int size = IWRtLutSize();
    if (!scb || size <= 0 || !red || !green || !blue) return -1;
    const int32_t* blocks[3] = {nullptr, nullptr, nullptr};
    bool own = window >= 0;
    // A window's own table counts only if all three channels exist; otherwise all three are taken
    // from the shared table, so the two are never mixed.
    for (int c = 0; own && c < 3; ++c) {
        blocks[c] = static_cast<const int32_t*>(IWRtNamedSHMAdd(block_name(window, c).c_str()));
        own = blocks[c] != nullptr;
    }
    if (!own)
        for (int c = 0; c < 3; ++c) {
            blocks[c] = static_cast<const int32_t*>(IWRtNamedSHMAdd(block_name(-1, c).c_str()));
            if (!blocks[c]) return -1;
        }
    int* to[3] = {red, green, blue};
    int first = scb->lutMinIndex;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < size; ++i) to[c][first + i] = blocks[c][i];
    return 1;
}

// The graphics tables are shared by all windows and indexed from 0, without the lutMinIndex
// offset; each array must hold twelve values.
int IWAlGrLut(const int* red, const int* green, const int* blue) {
    if (!IW_imwin_ptr) IWAttach();
    if (!IW_imwin_ptr || !red || !green || !blue) return -1;
    const int* from[3] = {red, green, blue};
    char name[32];
    for (int c = 0; c < 3; ++c) {
        std::snprintf(name, sizeof name, "IW_GR_LUT_%s", kChannels[c]);
        int32_t* block = find_or_make(name, kGraphicsColours);
        if (!block) {
            std::fprintf(stderr, "IWAlGrLut: unable to allocate graphics table %s\n", name);
            return -1;
        }
        for (int k = 0; k < kGraphicsColours; ++k) block[k] = from[c][k];
    }
    // Passing false leaves each window's own display table in place, as only the graphics colours
    // have changed.
    refresh_displayed(false);
    return 1;
}

int IWRtGrLut(int* red, int* green, int* blue) {
    if (!IW_imwin_ptr) IWAttach();
    if (!red || !green || !blue) return -1;
    const int32_t* blocks[3];
    char name[32];
    // Every channel is located before anything is copied, so on failure the caller's arrays are
    // unchanged.
    for (int c = 0; c < 3; ++c) {
        std::snprintf(name, sizeof name, "IW_GR_LUT_%s", kChannels[c]);
        blocks[c] = static_cast<const int32_t*>(IWRtNamedSHMAdd(name));
        if (!blocks[c]) return -1;
    }
    int* to[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c) std::copy(blocks[c], blocks[c] + kGraphicsColours, to[c]);
    return 1;
}

// The ColorName block holds twelve pointers to texts and must already exist, as it is not created
// here. A null entry on either side leaves that name alone, so a caller can change single names.
// Windows are not asked to redraw.
int IWAlColorNames(const char* const* names) {
    if (!IW_imwin_ptr) IWAttach();
    auto* block = static_cast<char* const*>(IWRtNamedSHMAdd("ColorName"));
    if (!block || !names) return -1;
    for (int k = 0; k < kGraphicsColours; ++k) {
        if (!block[k] || !names[k]) continue;
        // Longer names are cut to 11 characters: "Light Yellow" is stored as "Light Yello".
        std::strncpy(block[k], names[k], kNameBytes - 1);
        block[k][kNameBytes - 1] = '\0';
    }
    return 1;
}

// Each non-null entry must point to at least 12 bytes. A colour with no stored text gives an empty
// name.
int IWRtColorNames(char** names) {
    if (!IW_imwin_ptr) IWAttach();
    auto* block = static_cast<char* const*>(IWRtNamedSHMAdd("ColorName"));
    if (!block || !names) return -1;
    for (int k = 0; k < kGraphicsColours; ++k)
        if (names[k]) std::snprintf(names[k], kNameBytes, "%s", block[k] ? block[k] : "");
    return 1;
}

// Takes the names as one run of twelve fields of length characters each, not necessarily ended by
// a NUL; with length 8 the third name starts at offset 16. Trailing blanks are padding and are
// removed before storing.
int iwalcolornames_(const char* names, int length) {
    if (!names || length <= 0) return -1;
    // Given its full size at once, because growing it later could move the strings and leave the
    // collected pointers dangling.
    std::vector<std::string> texts(kGraphicsColours);
    std::vector<const char*> pointers(kGraphicsColours);
    for (int k = 0; k < kGraphicsColours; ++k) {
        const char* text = names + size_t(k) * length;
        std::string name(text, strnlen(text, size_t(length)));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        texts[k] = name;
        pointers[k] = texts[k].c_str();
    }
    return IWAlColorNames(pointers.data());
}

// Writes the same fixed-length layout that iwalcolornames_ reads, so names must have room for
// twelve times length characters. If the names cannot be read, it is left untouched.
int iwrtcolornames_(char* names, int length) {
    if (!names || length <= 0) return -1;
    char texts[kGraphicsColours][kNameBytes];
    char* pointers[kGraphicsColours];
    for (int k = 0; k < kGraphicsColours; ++k) pointers[k] = texts[k];
    int rc = IWRtColorNames(pointers);
    if (rc != 1) return rc;
    // Blank padded, as a by-reference caller's fixed-length texts are.
    for (int k = 0; k < kGraphicsColours; ++k) {
        char* out = names + size_t(k) * length;
        // A name longer than the field is cut, and a shorter one is filled up with blanks; no NUL
        // is written in either case.
        size_t n = std::min(std::strlen(texts[k]), size_t(length));
        std::memcpy(out, texts[k], n);
        std::memset(out + n, ' ', size_t(length) - n);
    }
    return 1;
}

}  // extern "C"
