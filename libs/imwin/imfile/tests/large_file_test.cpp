// Large files: 64-bit offsets on a sparse file beyond 4 GiB, and the disk
// blocks reserved ahead of large section writes.
#include <sys/stat.h>

#include "imfile_fixture.hpp"

using LargeFile = ImageFileTest;

TEST_F(LargeFile, LastSectionOfSparseFileBeyondFourGiB) {
    // 2048 x 2048 x 2 bytes = 8 MiB per section; 600 sections = 4.7 GiB.
    const int nx = 2048, ny = 2048, nz = 600;
    std::string f = path("big.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, nx, ny, nz, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    int ext = 0;
    IMRtSpg(1, nullptr, &ext);
    std::vector<uint16_t> sec(size_t(nx) * ny);
    for (size_t i = 0; i < sec.size(); ++i) sec[i] = uint16_t(i * 31 + 7);
    ASSERT_EQ(IMPosnZWT(1, nz - 1, 0, 0), 0);
    ASSERT_EQ(IMWrSec(1, sec.data()), 0);
    ASSERT_EQ(IMClose(1), 0);

    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    const int64_t section_bytes = int64_t(nx) * ny * 2;
    EXPECT_EQ(int64_t(st.st_size), 1024 + ext + section_bytes * nz);
    EXPECT_GT(int64_t(st.st_size), int64_t(4) << 30);

    ASSERT_EQ(open(2, f, "ro"), 0);
    std::vector<uint16_t> back(sec.size(), 0);
    ASSERT_EQ(IMPosn(2, nz - 1, 0), 0);
    ASSERT_EQ(IMRdSec(2, back.data()), 0);
    EXPECT_EQ(back, sec);
    // Its last line read on its own sits at the right offset too.
    std::vector<uint16_t> line(nx);
    ASSERT_EQ(IMPosn(2, nz - 1, ny - 1), 0);
    ASSERT_EQ(IMRdLin(2, line.data()), 0);
    EXPECT_EQ(line[size_t(nx) - 1], sec.back());
    ASSERT_EQ(IMClose(2), 0);
    std::remove(f.c_str());
}

TEST_F(LargeFile, BlocksReservedAheadOfSectionsAreGivenBackAtClose) {
    // 1024 x 1024 x 2 bytes = 2 MiB per section, written one after another.
    const int nx = 1024, ny = 1024, nz = 5;
    std::string f = path("reserve.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, nx, ny, nz, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    std::vector<uint16_t> sec(size_t(nx) * ny);
    for (int z = 0; z < nz; ++z) {
        for (size_t i = 0; i < sec.size(); ++i) sec[i] = uint16_t(i * 7 + size_t(z));
        ASSERT_EQ(IMWrSec(1, sec.data()), 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    const int64_t size = int64_t(st.st_size);
    // While open, a file system that reserves holds more blocks than bytes.
    const bool reserved = int64_t(st.st_blocks) * 512 > size + (int64_t(8) << 20);
    ASSERT_EQ(IMClose(1), 0);

    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_size), size);
    EXPECT_LT(int64_t(st.st_blocks) * 512, size + (int64_t(1) << 20))
        << (reserved ? "reserved blocks were kept" : "no reservation was taken");

    ASSERT_EQ(open(2, f, "ro"), 0);
    std::vector<uint16_t> back(sec.size(), 0);
    ASSERT_EQ(IMPosn(2, nz - 1, 0), 0);
    ASSERT_EQ(IMRdSec(2, back.data()), 0);
    EXPECT_EQ(back, sec);
    ASSERT_EQ(IMClose(2), 0);
}
