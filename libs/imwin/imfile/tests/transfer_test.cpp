// The transfer layer: unbuffered partial transfers are continued, at most
// eleven calls are made, and short transfers are reported; buffered
// sections that cannot reach the file are reported too.
#include <algorithm>
#include <fstream>

#include "../stream.hpp"
#include "ct_test/file_size_limit.hpp"
#include "imfile_fixture.hpp"

namespace {

int g_calls = 0;
size_t g_per_call = 0;

long partial_read(int fd, void* buffer, size_t bytes) {
    ++g_calls;
    return ::read(fd, buffer, std::min(bytes, g_per_call));
}

long failing_write(int, const void*, size_t) {
    ++g_calls;
    return -1;
}

class UnbufferedTransfer : public ImageFileTest {
  protected:
    void TearDown() override {
        imfile::g_read_call = saved_read_;
        imfile::g_write_call = saved_write_;
    }
    long (*saved_read_)(int, void*, size_t) = imfile::g_read_call;
    long (*saved_write_)(int, const void*, size_t) = imfile::g_write_call;
};

}  // namespace

TEST_F(UnbufferedTransfer, PartialReadsAreContinued) {
    std::string f = path("u.dv");
    make_file(1, f, 500, 2, 1, 1, 1, 6);  // lines of 1000 bytes
    ASSERT_EQ(open(2, f, "ro_unbuffered"), 0);
    std::vector<uint16_t> line(500);
    imfile::g_read_call = partial_read;
    g_calls = 0;
    g_per_call = 100;
    testing::internal::CaptureStderr();
    ASSERT_EQ(IMRdLin(2, line.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_calls, 10);
    EXPECT_EQ(line[499], 499);

    g_calls = 0;
    g_per_call = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMRdLin(2, line.data()), 212);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_calls, 11);
    EXPECT_NE(err.find("iStreamFileRead: too many retries (11), only 0 elements read...\n"),
              std::string::npos);
    EXPECT_NE(err.find("IMRdLin 2: only 0 pixels read (EOF=0).\n"), std::string::npos);
}

TEST_F(UnbufferedTransfer, FailedWritesAreReported) {
    std::string f = path("w.dv");
    make_file(1, f, 8, 8, 1, 1, 1, 6);
    ASSERT_EQ(open(2, f, "old_unbuffered"), 0);
    std::vector<uint16_t> sec(64, 1);
    imfile::g_write_call = failing_write;
    g_calls = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMWrSec(2, sec.data()), 213);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_calls, 11);
    EXPECT_NE(err.find("IMWrSec 2: incorrect number of pixels written.\n"), std::string::npos);
}

using BufferedTransfer = ImageFileTest;

TEST_F(BufferedTransfer, SectionsThatCannotReachTheFileAreReported) {
    // Small sections go through the stream buffer, large ones around it;
    // either way a file that cannot grow fails the write.
    struct Case {
        int nx, ny;
    };
    for (const Case c : {Case{8, 8}, Case{1024, 1024}}) {
        std::string f = path("full" + std::to_string(c.nx) + ".dv");
        ASSERT_EQ(open(1, f, "new"), 0);
        ASSERT_EQ(IMCrHdr3(1, c.nx, c.ny, 2, 1, 1, 1, 2, 6), 0);
        ASSERT_EQ(IMWrHdr2(1, 1), 0);
        std::vector<uint16_t> sec(size_t(c.nx) * c.ny, 7);
        int rc = 0;
        std::string err;
        {
            ct_test::FileSizeLimit limit(1024);  // the header only
            ASSERT_TRUE(limit.active());
            testing::internal::CaptureStderr();
            rc = IMWrSec(1, sec.data());
            err = testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(rc, 213) << c.nx;
        EXPECT_NE(err.find("IMWrSec 1: incorrect number of pixels written.\n"), std::string::npos)
            << err;
        testing::internal::CaptureStderr();
        IMClose(1);
        testing::internal::GetCapturedStderr();
    }
}

namespace {

// Bytes this process has read through system calls so far.
long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace

TEST_F(BufferedTransfer, LargeSectionsAreReadOnceAndWrittenWithoutReading) {
    // Positioning a buffered file between large transfers must not fill the
    // stream buffer at the new place: each section's bytes are read once,
    // and writing sections reads nothing back.
    constexpr int kN = 1024, kSections = 4;
    const size_t section_bytes = size_t(kN) * kN * 2;
    const std::string in = path("large.dv"), out = path("copy.dv");
    make_file(1, in, kN, kN, kSections, 1, 1, 6);
    ASSERT_GE(bytes_read_so_far(), 0);
    struct Case {
        const char* what;
        int convert;  // 0: as stored, 1: as floats (staged)
    };
    for (const Case c : {Case{"as stored", 0}, Case{"as floats", 1}}) {
        ASSERT_EQ(open(1, in, "ro"), 0);
        ASSERT_EQ(open(2, out, "new"), 0);
        ASSERT_EQ(IMTrHdr(2, 1), 0);
        ASSERT_EQ(IMWrHdr2(2, 1), 0);
        ASSERT_EQ(IMAlCon(1, c.convert), 0);
        ASSERT_EQ(IMAlCon(2, c.convert), 0);
        std::vector<float> pix(size_t(kN) * kN);
        long long reads = 0, writes = 0;
        for (int z = 0; z < kSections; ++z) {
            long long before = bytes_read_so_far();
            ASSERT_EQ(IMPosn(1, z, 0), 0);
            ASSERT_EQ(IMRdPas(1, pix.data(), kN, kN, 0, kN - 1, 0, kN - 1), 0);
            long long between = bytes_read_so_far();
            ASSERT_EQ(IMPosn(2, z, 0), 0);
            ASSERT_EQ(IMWrSec(2, pix.data()), 0);
            reads += between - before;
            writes += bytes_read_so_far() - between;
        }
        // The header write before the first section may leave one buffer
        // fill behind.
        EXPECT_LE(reads,
                  static_cast<long long>(section_bytes) * kSections + imfile::kStreamBufferBytes)
            << c.what;
        EXPECT_LE(writes, static_cast<long long>(imfile::kStreamBufferBytes)) << c.what;
        ASSERT_EQ(IMClose(1), 0);
        ASSERT_EQ(IMClose(2), 0);
        const auto a = read_bytes(in), b = read_bytes(out);
        ASSERT_EQ(a.size(), b.size()) << c.what;
        EXPECT_TRUE(std::equal(a.begin() + 1024, a.end(), b.begin() + 1024)) << c.what;
    }
}

TEST_F(BufferedTransfer, OpeningReadsTheHeaderWithoutFillingTheBuffer) {
    ASSERT_GE(bytes_read_so_far(), 0);
    const std::string f = path("open.dv");
    make_file(1, f, 1024, 1024, 3, 1, 1, 6);
    const long long before = bytes_read_so_far();
    ASSERT_EQ(open(2, f, "ro"), 0);
    // The header alone, not a 2 MB buffer's worth of sections.
    EXPECT_LT(bytes_read_so_far() - before, 64 * 1024);
    int nx = 0, ny = 0;
    ASSERT_EQ(IMRtXY(2, &nx, &ny), 0);
    EXPECT_EQ(nx, 1024);
    // Small reads after it still go through the buffer, from the right place.
    ASSERT_EQ(IMAlCon(2, 1), 0);
    std::vector<float> line(1024);
    ASSERT_EQ(IMPosn(2, 2, 0), 0);
    ASSERT_EQ(IMRdLin(2, line.data()), 0);
    EXPECT_EQ(line[5], 25.0f);
    ASSERT_EQ(IMRdLin(2, line.data()), 0);
    EXPECT_EQ(line[0], 20.0f + 1024.0f);
    ASSERT_EQ(IMClose(2), 0);
}
