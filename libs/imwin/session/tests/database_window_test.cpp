// Sections of a database window: the section order of every image sequence,
// and a section fetched through the connector into the window's memory.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../services/vaultex/tests/vaultex_fixture.hpp"

namespace {

// Checks how a section number of a database window splits into z, wave and time, and that a
// section's pixels arrive unchanged from the server. The fixture builds window 1 by hand in shared
// memory, so no display process is needed. The image stream library serves as the yardstick: the
// tests write a file with it, ask it for the same section and compare. The small 24 x 16 images
// give sections of 384 pixels or 768 bytes.
constexpr int kNx = 24, kNy = 16;

class DatabaseWindow : public vaultex_test::Vaultex {
  protected:
    // Window 1 as the display process lays out a database window.
    ImageWindowRecord& make_window(const char* path, int z, int w, int t, int sequence) {
        // Must run with a session present, since the record, the image block and the section
        // entries all live in its shared memory.
        ImageWindowRecord& rec = IW_imwin_ptr->windows[1];
        auto* info = static_cast<ImageWindowInfo*>(IWAlcSHM(1, sizeof(ImageWindowInfo)));
        info->header.nx = kNx;
        info->header.ny = kNy;
        info->header.sectionCount = z * w * t;
        info->header.pixelMode = 6;
        info->header.waveCount = uint16_t(w);
        info->header.timeCount16 = uint16_t(t);
        info->header.imageSequence = int16_t(sequence);
        rec.info = info;
        rec.exists = 1;
        rec.viewWindow = 1;
        std::strcpy(rec.attachedPath, path);
        rec.sections = static_cast<SectionNode**>(IWAlcSHM(z * w * t, sizeof(SectionNode*)));
        for (int s = 0; s < z * w * t; ++s) {
            rec.sections[s] = static_cast<SectionNode*>(IWAlcSHM(1, sizeof(SectionNode)));
            // Source 2 marks a section still to be read from the attached image; loading it turns
            // this into 0.
            rec.sections[s]->source = 2;
        }
        rec.sectionEntries = z * w * t;
        rec.sectionPixels = kNx * kNy;
        rec.sectionBytes = kNx * kNy * 2;
        // Set before IKInitImgMem, which takes its first unit out of the working set.
        IW_imwin_ptr->workingUnitBytes = 1u << 20;
        IW_imwin_ptr->workingSetBytes = 5u << 20;
        IKInitImgMem();
        return rec;
    }
};

TEST_F(DatabaseWindow, SectionOfSequenceOne) {
    make_window("vaultex:pdi:P/D/img.dv", 4, 3, 1, 1);
    int z = -1, w = -1, t = -1;
    // With three waves running fastest, 7 = 2 * 3 + 1, hence z 2 and wave 1.
    imwin::image_memory_section_zwt(1, 7, &z, &w, &t);
    EXPECT_EQ(z, 2);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(t, 0);
}

// Every sequence decomposes as the image streams number their sections.
TEST_F(DatabaseWindow, EverySequenceMatchesTheStreamOrder) {
    // 4 * 3 * 2 makes the 24 sections looped over below. The window is built once, and only its
    // sequence number changes from round to round.
    make_window("vaultex:pdi:P/D/img.dv", 4, 3, 2, 0);
    const int stream = 40;
    for (int sequence = 0; sequence <= 14; ++sequence) {
        std::string file = env_.file("order.dv");
        ASSERT_EQ(IMOpen(stream, file.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(stream, kNx, kNy, 4, 3, 2, 1, sequence, 6), 0);
        IW_imwin_ptr->windows[1].info->header.imageSequence = int16_t(sequence);
        for (int s = 0; s < 24; ++s) {
            int z = 0, w = 0, t = 0, fz = 0, fw = 0, ft = 0;
            imwin::image_memory_section_zwt(1, s, &z, &w, &t);
            ASSERT_EQ(IMRtZWTNum(stream, &fz, &fw, &ft, s), 0);
            // Each index is below 10, so the three fit into one number without overlap: z 3, w 2,
            // t 1 reads as 321.
            EXPECT_EQ(z * 100 + w * 10 + t, fz * 100 + fw * 10 + ft)
                << "sequence " << sequence << " section " << s;
        }
        IMClose(stream);
    }
}

TEST_F(DatabaseWindow, SectionOfSequenceThirteenComesFromTheServer) {
    // An image of sequence 13 (TWPZ) in the server's tree.
    std::string image = root_ + "/projects/P/D/s13.dv";
    const int stream = 41;
    ASSERT_EQ(IMOpen(stream, image.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(stream, kNx, kNy, 3, 2, 2, 1, 13, 6), 0);
    ASSERT_EQ(IMWrHdr(stream, "sequence 13", 0, 0, 65520, 30000), 0);
    std::vector<uint16_t> pixels(size_t(kNx) * kNy);
    for (int s = 0; s < 12; ++s) {
        // Sections start 1000 apart and hold 384 pixels, so no value occurs in two of them, and
        // the largest, 11383, fits in 16 bits.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(s * 1000 + i);
        ASSERT_EQ(IMWrSec(stream, pixels.data()), 0);
    }
    // Closed before the server starts, so that the server finds a finished file.
    ASSERT_EQ(IMClose(stream), 0);
    start();
    login();

    ImageWindowRecord& rec = make_window("vaultex:pdi:P/D/s13.dv", 3, 2, 2, 13);
    const int section = 7;
    // The window knows only the database path, so the pixels must come through the connector.
    ASSERT_EQ(IKCheckILImg(1, section, IW_IMG_MEM), 1);
    SectionNode& sec = *rec.sections[section];
    EXPECT_EQ(sec.source, 0);

    int z = 0, w = 0, t = 0;
    // The same file is now read directly, with the position worked out by the stream library and
    // not by the window code.
    ASSERT_EQ(IMOpen(stream, image.c_str(), "ro"), 0);
    IMAlCon(stream, 0);
    ASSERT_EQ(IMRtZWTNum(stream, &z, &w, &t, section), 0);
    ASSERT_EQ(IMPosnZWT(stream, z, w, t), 0);
    std::vector<uint16_t> local(pixels.size());
    ASSERT_EQ(IMRdSec(stream, local.data()), 0);
    IMClose(stream);
    EXPECT_EQ(std::memcmp(sec.data, local.data(), local.size() * 2), 0);
    // Guards against both readings agreeing on a wrong section: section 7 must begin with 7000.
    EXPECT_EQ(local[0], section * 1000);
}

}  // namespace
