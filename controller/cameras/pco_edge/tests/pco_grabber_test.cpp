// The grabber layer: board types, the grabber's line length per data
// format, buffer allocation and waits, and reorder_image's line order and
// 12-bit unpacking.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpco_me4.h"
#include "ct_test/pco_edge_sim.hpp"
#include "ct_test/work_dir.hpp"

namespace {

// Returns the last logged line that starts with the prefix, or an empty string if there is none.
// Later matches overwrite earlier ones, so a test sees the newest value of a setting that was sent
// several times.
std::string last_request(const ct_test::PcoEdgeSim& sim, const std::string& prefix) {
    std::string found;
    for (const auto& line : sim.lines())
        if (line.text.rfind(prefix, 0) == 0) found = line.text;
    return found;
}

// Each case starts its own simulated board. Because the sim is declared before the grabber, it is
// destroyed after it and still runs while the grabber goes away.
TEST(Grabber, AcceptsTheTwoCameraLinkBoards) {
    const struct {
        const char* type;
        std::uint32_t expected;
    } cases[] = {{"0xA44", 0}, {"0xA42", 0}, {"0xA41", ME4_ERR_NO_BOARD}};
    for (const auto& c : cases) {
        ct_test::PcoEdgeSim sim;
        ASSERT_TRUE(sim.start({"--board-type", c.type})) << sim.error();
        CPco_me4 grabber;
        EXPECT_EQ(grabber.Open_Grabber_edge55(0), c.expected) << c.type;
        // Closing returns 0 for the refused 0xA41 board too, so a caller may close after a failed
        // open.
        EXPECT_EQ(grabber.Close_Grabber(), 0u);
    }
}

TEST(Grabber, NoCameraOnTheBoardIsReported) {
    ct_test::PcoEdgeSim sim;
    ASSERT_TRUE(sim.start({"--no-camera"})) << sim.error();
    CPco_me4 grabber;
    // The same object is opened twice here: the refused 5.5 open must leave it fit for the 4.2
    // open that follows.
    EXPECT_EQ(grabber.Open_Grabber_edge55(0), ME4_ERR_NO_CAMERA);
    // A 4.2 grabber does not ask.
    EXPECT_EQ(grabber.Open_Grabber_edge42(0), 0u);
}

// The low digit of the format sets the bytes per pixel. A width of 2044 is raised to 2048, and
// format 5 then needs 2048 * 2 = 4096 bytes a line, while format 7 packs 12 bits a pixel and needs
// 2048 * 3 / 2 = 3072. The trailing space in each prefix keeps a longer parameter number from
// matching.
TEST(Grabber, LineLengthFollowsTheDataFormat) {
    ct_test::PcoEdgeSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    CPco_me4 grabber;
    ASSERT_EQ(grabber.Open_Grabber_edge55(0), 0u);
    grabber.Set_DataFormat(0x105);
    ASSERT_EQ(grabber.Set_Grabber_Size(2044, 100), 0u);
    EXPECT_EQ(grabber.width(), 2048);
    EXPECT_EQ(last_request(sim, "fg set 100 "), "fg set 100 4096 0");
    EXPECT_EQ(last_request(sim, "fg set 200 "), "fg set 200 100 0");
    grabber.Set_DataFormat(0x107);
    ASSERT_EQ(grabber.Set_Grabber_Size(2048, 2048), 0u);
    EXPECT_EQ(last_request(sim, "fg set 100 "), "fg set 100 3072 0");
}

TEST(Grabber, BuffersAndWaitsRefuseMisuse) {
    ct_test::PcoEdgeSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    CPco_me4 grabber;
    ASSERT_EQ(grabber.Open_Grabber_edge55(0), 0u);
    ASSERT_EQ(grabber.Set_Grabber_Size(64, 8), 0u);
    int number = 1;
    // No buffer exists yet, so the wait times out. The number starts at 1 to prove that the call
    // overwrites it with 0.
    EXPECT_EQ(grabber.Wait_For_Image(&number, 1), ME4_ERR_TIMEOUT);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(grabber.Allocate_Framebuffer(0), ME4_ERR_BUFFER_REQUEST);
    EXPECT_EQ(grabber.Allocate_Framebuffer(4), 0u);
    // A second allocation is refused while four buffers are held, and the count stays 4.
    EXPECT_EQ(grabber.Allocate_Framebuffer(4), ME4_ERR_BUFFER_REQUEST);
    EXPECT_EQ(grabber.buffers(), 4);
    // Stopping an acquisition that does not run is no failure.
    EXPECT_EQ(grabber.Stop_Aquire(), 0u);
    EXPECT_EQ(grabber.Free_Framebuffer(), 0u);
    EXPECT_EQ(grabber.Free_Framebuffer(), 0u);
}

// Rows of a 16-bit image of height h whose input line n holds the value n.
std::vector<int> rows_of(int mode, int height) {
    const int width = 8;
    // 0xFFFF marks output pixels that were never written, so the height must stay below that
    // value.
    std::vector<std::uint16_t> raw(static_cast<size_t>(width) * height), out(raw.size(), 0xFFFF);
    for (int n = 0; n < height; ++n)
        for (int x = 0; x < width; ++x)
            raw[static_cast<size_t>(n * width + x)] = static_cast<std::uint16_t>(n);
    reorder_image(out.data(), raw.data(), width, height, mode | 5, 0);
    // Inverts the result: entry n becomes the row where input line n ended up, or stays -1 if the
    // line was dropped.
    std::vector<int> placed(static_cast<size_t>(height), -1);
    for (int row = 0; row < height; ++row)
        if (out[static_cast<size_t>(row * width)] != 0xFFFF)
            placed[out[static_cast<size_t>(row * width)]] = row;
    return placed;
}

TEST(ReorderImage, PutsTheLinesOfEachReadoutModeInPlace) {
    const struct {
        int mode;
        std::vector<int> rows;  // the row of input lines 0, 1, 2, ...
    } cases[] = {
        {0x100, {0, 3, 1, 2}}, {0x200, {1, 2, 0, 3}}, {0x300, {1, 3, 0, 2}},
        {0x400, {0, 2, 1, 3}}, {0x000, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_of(c.mode, 4), c.rows) << std::hex << c.mode;
    // An odd height leaves the last input line out in a paired mode.
    EXPECT_EQ(rows_of(0x200, 5), (std::vector<int>{1, 2, 0, 3, -1}));
}

TEST(ReorderImage, Unpacks12BitGroups) {
    // Three 32-bit words hold eight 12-bit pixels, low half-word first. From 0x5678 come 0x567 and
    // the digit 8, which joins 0x12 of 0x1234 to give 0x812; the remaining 0x34 takes its last
    // digit from the next word, here 0.
    std::uint32_t raw[3] = {0x12345678, 0, 0};
    std::uint16_t out[8] = {};
    reorder_image(out, raw, 8, 1, 0x007, 0);
    EXPECT_EQ(out[0], 0x567);
    EXPECT_EQ(out[1], 0x812);
    EXPECT_EQ(out[2], 0x340);  // the rest of a's bits
}

TEST(ReorderImage, RefusesUnknownFormatsAndModes) {
    std::uint16_t raw[16] = {1, 2, 3}, out[16] = {};
    testing::internal::CaptureStderr();
    // 0x106 is 262 and has an unknown low digit; 0x505 is 1285 and has a known format but an
    // unknown mode. Each gets its own message, and the first output pixel keeps its 0 although the
    // input starts with 1.
    reorder_image(out, raw, 8, 2, 0x106, 0);
    reorder_image(out, raw, 8, 2, 0x505, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("reorder_image: 262 is an invalid data format."), std::string::npos) << err;
    EXPECT_NE(err.find("reorder_image 5x16: 1285 is an invalid data format."), std::string::npos)
        << err;
    EXPECT_EQ(out[0], 0);
}

}  // namespace
