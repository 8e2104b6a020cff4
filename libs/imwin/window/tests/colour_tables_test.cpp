// The session's shared colour tables: display look-up tables shared and per
// window, what an inverted table shows, the graphics colours and names, and
// the getters when the blocks are missing.

#include <algorithm>
#include <cstring>
#include <string>

#include "monitor_session.hpp"

namespace {

using monitor_test::MonitorSession;
using monitor_test::Rgb;

// The fill of -7 lies outside the 0 to 255 of a table entry, so an entry that a getter left alone
// can be told from one it wrote.
struct Table {
    std::vector<int> red, green, blue;
    explicit Table(int size, int fill = -7)
        : red(size, fill), green(size, fill), blue(size, fill) {}
};

class ColourTables : public MonitorSession {
  protected:
    int size() { return IWRtLutSize(); }
    // Looks up the window's three channel blocks by name, such as IW_MON_5_LUT_RED. True needs all
    // three; false means at least one is missing.
    bool own_blocks(int window) {
        for (const char* c : {"RED", "GREEN", "BLUE"})
            if (!IWRtNamedSHMAdd(("IW_MON_" + std::to_string(window) + "_LUT_" + c).c_str()))
                return false;
        return true;
    }
};

TEST_F(ColourTables, WindowTablesFallBackToTheSharedOneWhichDropsThem) {
    // The tables below are sized 256 and passed as bare pointers, so the test stops here if the
    // library's table size differs.
    ASSERT_EQ(size(), 256);
    ASSERT_NE(open_window(5, 16, 16), nullptr);
    ASSERT_NE(open_window(6, 16, 16), nullptr);
    Table shared(256), got(256);
    ASSERT_EQ(IWRtLut(-1, shared.red.data(), shared.green.data(), shared.blue.data()), 1);
    EXPECT_EQ(shared.red[200], 200);
    // A window without its own table gets the shared one.
    ASSERT_EQ(IWRtLut(5, got.red.data(), got.green.data(), got.blue.data()), 1);
    EXPECT_EQ(got.red, shared.red);
    EXPECT_EQ(got.blue, shared.blue);

    Table own(256);
    // Half the ramp, so entry 200 holds 100 where the shared table holds 200, and the comparisons
    // below can tell which table came back.
    for (int i = 0; i < 256; ++i) own.red[i] = own.green[i] = own.blue[i] = i / 2;
    EXPECT_EQ(IWAlLut(5, own.red.data(), own.green.data(), own.blue.data()), 2);
    EXPECT_TRUE(own_blocks(5));
    EXPECT_FALSE(own_blocks(6));
    ASSERT_EQ(IWRtLut(5, got.red.data(), got.green.data(), got.blue.data()), 1);
    EXPECT_EQ(got.green, own.green);
    ASSERT_EQ(IWRtLut(6, got.red.data(), got.green.data(), got.blue.data()), 1);
    EXPECT_EQ(got.green, shared.green);

    // Setting the shared table drops every displayed window's own one.
    ASSERT_EQ(IWAlLut(6, own.red.data(), own.green.data(), own.blue.data()), 2);
    // Window 6 was given a table just above so that both windows have one to lose; without it the
    // check on window 6 would pass trivially.
    EXPECT_EQ(IWAlLut(-1, shared.red.data(), shared.green.data(), shared.blue.data()), 2);
    EXPECT_FALSE(own_blocks(5));
    EXPECT_FALSE(own_blocks(6));
}

TEST_F(ColourTables, InvertedSharedRampShowsAsInvertedGrey) {
    ImageWindowRecord* rec = open_window(5, 64, 8);
    ASSERT_NE(rec, nullptr);
    std::vector<uint16_t> data(64 * 8);
    // Every row is the same ramp: column 0 holds 0, column 1 holds 15 (1000 / 63 cut to an
    // integer) and column 63 holds 1000.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) data[y * 64 + x] = uint16_t(x * 1000 / 63);
    ASSERT_TRUE(write_plane(5, 64, 8, 0, 0, 0, data));
    // 78 x 42 in all. The 14 extra columns must leave the image window 64 wide, one pixel for each
    // data column, which the width check below confirms.
    place(5, 64 + 14, 8 + 14 + 20);
    Table inverted(256);
    for (int i = 0; i < 256; ++i) inverted.red[i] = inverted.green[i] = inverted.blue[i] = 255 - i;
    ASSERT_EQ(IWAlLut(-1, inverted.red.data(), inverted.green.data(), inverted.blue.data()), 1);

    Rgb shot = screenshot(rec->imageWindow);
    ASSERT_EQ(shot.width, 64);
    // Along data row 0 low data is bright, high data dark, grey all along.
    std::vector<int> grey;
    // The pixel to sample is asked of data_to_area, so the loop assumes nothing about where data
    // row 0 lies on the screen.
    for (int x = 0; x < 64; ++x) {
        int column, row;
        data_to_area(5, 0, x, 0, column, row);
        const uint8_t* p = shot.at(column, row);
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x;
        grey.push_back(p[0]);
    }
    EXPECT_GE(grey.front(), 250);
    EXPECT_LE(grey.back(), 5);
    // Sorted when read backwards means that grey never rises from left to right; equal neighbours
    // are allowed.
    EXPECT_TRUE(std::is_sorted(grey.rbegin(), grey.rend()));
}

TEST_F(ColourTables, GraphicsColoursAndNamesAreShared) {
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
    EXPECT_EQ(red[1], 255);
    EXPECT_EQ(green[1], 0);
    // Only entry 3 changes; the others go back as they were read. The by-reference getter then has
    // to see what the C setter stored.
    red[3] = 17;
    green[3] = 34;
    blue[3] = 51;
    ASSERT_EQ(IWAlGrLut(red, green, blue), 1);
    int r[12], g[12], b[12];
    ASSERT_EQ(iwrtgrlut_(r, g, b), 1);
    EXPECT_EQ(r[3], 17);
    EXPECT_EQ(g[3], 34);
    EXPECT_EQ(b[3], 51);

    char buffers[12][12];
    char* names[12];
    for (int k = 0; k < 12; ++k) names[k] = buffers[k];
    ASSERT_EQ(IWRtColorNames(names), 1);
    EXPECT_STREQ(names[1], "Red");
    const char* set[12];
    for (int k = 0; k < 12; ++k) set[k] = names[k];
    std::string copy[12];
    // The set needs its own copies, because the next IWRtColorNames writes over the buffers that
    // names points to.
    for (int k = 0; k < 12; ++k) set[k] = (copy[k] = names[k]).c_str();
    set[4] = "Twenty characters ab";  // 20
    ASSERT_EQ(IWAlColorNames(set), 1);
    ASSERT_EQ(IWRtColorNames(names), 1);
    // A name keeps 11 characters, which with the terminator fill its 12-byte buffer. The next name
    // must come through unharmed.
    EXPECT_STREQ(names[4], "Twenty char");
    EXPECT_STREQ(names[5], copy[5].c_str());

    // The by-reference forms take blank-padded texts of a given length.
    char padded[12 * 16];
    ASSERT_EQ(iwrtcolornames_(padded, 16), 1);
    // Slot k starts at k * 16 and has no terminator, hence the explicit length: "Green" and 11
    // blanks.
    EXPECT_EQ(std::string(padded + 2 * 16, 16), "Green           ");
    // Copying just 16 bytes leaves out the literal's terminator, which would otherwise land on the
    // first character of slot 3.
    std::memcpy(padded + 2 * 16, "Moss            ", 16);
    ASSERT_EQ(iwalcolornames_(padded, 16), 1);
    ASSERT_EQ(IWRtColorNames(names), 1);
    EXPECT_STREQ(names[2], "Moss");
}

TEST_F(ColourTables, MissingBlocksLeaveTheCallersArraysAndAreMadeBySetting) {
    // One block of each colour table goes, the other two stay: a getter must fail when a single
    // channel is missing.
    for (const char* name : {"IW_MON_LUT_RED", "IW_GR_LUT_BLUE", "ColorName"})
        IWFreeNamedSHM(IWRtNamedSHMAdd(name));
    Table got(256, -7);
    EXPECT_EQ(IWRtLut(-1, got.red.data(), got.green.data(), got.blue.data()), -1);
    EXPECT_EQ(IWRtLut(5, got.red.data(), got.green.data(), got.blue.data()), -1);
    int red[12], green[12], blue[12];
    std::fill(red, red + 12, -7);
    std::fill(green, green + 12, -7);
    std::fill(blue, blue + 12, -7);
    EXPECT_EQ(IWRtGrLut(red, green, blue), -1);
    char buffer[12] = "untouched";
    char* names[12];
    for (char*& n : names) n = buffer;
    EXPECT_EQ(IWRtColorNames(names), -1);
    const char* const set[12] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    // Unlike the two table setters below, setting the names does not make the missing block.
    EXPECT_EQ(IWAlColorNames(set), -1);
    EXPECT_STREQ(buffer, "untouched");
    // Three untouched channels sum to 3 * -7 = -21; a table value written to one of them would
    // raise the sum.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(got.red[i] + got.green[i] + got.blue[i], -21);
    for (int k = 0; k < 12; ++k) ASSERT_EQ(red[k] + green[k] + blue[k], -21);

    Table ramp(256);
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = i;
    EXPECT_EQ(IWAlLut(-1, ramp.red.data(), ramp.green.data(), ramp.blue.data()), 1);
    EXPECT_EQ(IWRtLut(-1, got.red.data(), got.green.data(), got.blue.data()), 1);
    // Red is the channel whose block was removed, so this reads from the newly made one; blue[11]
    // below does the same for the graphics colours.
    EXPECT_EQ(got.red[9], 9);
    int colours[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(IWAlGrLut(colours, colours, colours), 1);
    EXPECT_EQ(IWRtGrLut(red, green, blue), 1);
    EXPECT_EQ(blue[11], 11);
}

}  // namespace
