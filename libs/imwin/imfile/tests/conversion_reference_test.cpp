// Section transfers against straightforward scalar forms of the conversion
// rules, at sizes that take the small and the large (staged) paths, in both
// byte orders, and from buffers at every place within a page.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "ct_test/file_size_limit.hpp"
#include "imfile_fixture.hpp"

namespace {

// A small section (every vector loop leaves a tail) and one whose stored
// bytes pass a megabyte even at one byte a pixel.
struct Size {
    int nx, ny;
};
constexpr Size kSizes[] = {{61, 3}, {1024, 1100}};

// Floats at and next to every edge of the rules, with NaN, infinities,
// signed zeros and denormals; an odd count, so that cycling through them
// puts each at every vector lane.
std::vector<float> edge_values() {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {std::nanf(""), -std::nanf(""), inf,          -inf,  0.0f,
                            -0.0f,         1e-40f,         -1e-40f,      3e38f, -3e38f,
                            2147483648.0f, -2147483648.0f, 4294967296.0f};
    const float edges[] = {0.5f,     1.0f,      1.5f,      2.5f,       -0.5f,
                           -1.0f,    -1.5f,     -2.5f,     254.5f,     255.0f,
                           255.5f,   256.0f,    32766.5f,  32767.0f,   32767.5f,
                           32768.0f, -32767.0f, -32767.5f, -32768.0f,  65534.5f,
                           65535.0f, 65535.5f,  65536.0f,  8388607.5f, 16777216.0f};
    for (float e : edges) {
        float below = e, above = e;
        v.push_back(e);
        for (int k = 0; k < 2; ++k) {
            below = std::nextafter(below, -inf);
            above = std::nextafter(above, inf);
            v.push_back(below);
            v.push_back(above);
        }
    }
    if (v.size() % 2 == 0) v.push_back(7.25f);
    return v;
}

// What the writers store for x: the section writer truncates, the line
// writers of modes 0 and 6 take x + 0.5 truncated; NaN is 0; the range
// clamps, counted.
double stored_for(float x, int mode, bool lines, int& high, int& low) {
    double v = x;
    if (v != v) v = 0;
    if (lines && (mode == 0 || mode == 6)) v = std::trunc(v + 0.5);
    double lo = mode == 0 || mode == 6 ? 0 : -32767, hi = mode == 0   ? 255
                                                          : mode == 6 ? 65535
                                                                      : 32767;
    if (v < lo) return ++low, lo;
    if (v > hi) return ++high, hi;
    return std::trunc(v);
}

// Pixel i of `pixels` in `mode` (0, 1 or 6).
double value_at(const unsigned char* pixels, size_t i, int mode, bool swapped) {
    if (mode == 0) return pixels[i];
    uint16_t u;
    std::memcpy(&u, pixels + 2 * i, 2);
    if (swapped) u = __builtin_bswap16(u);
    return mode == 6 ? double(u) : double(int16_t(u));
}

// Drops the file's pages from the page cache, so that the next read of it
// comes from the disk.
void drop_cached_pages(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// A page-aligned block of `bytes`, freed with the test.
struct FreeBytes {
    void operator()(unsigned char* p) const { std::free(p); }
};
struct PageAligned : std::unique_ptr<unsigned char, FreeBytes> {
    explicit PageAligned(size_t bytes)
        : std::unique_ptr<unsigned char, FreeBytes>(static_cast<unsigned char*>(
              std::aligned_alloc(4096, (bytes + 4095) & ~size_t(4095)))) {}
};

}  // namespace

class ConversionReference : public ImageFileTest {
  protected:
    // A closed file of one zero section of `mode` without extended header,
    // in the other byte order when `swapped`.
    void make_section_file(const std::string& f, int nx, int ny, int mode, bool swapped) {
        ASSERT_EQ(open(9, f, "new"), 0);
        ASSERT_EQ(IMCrHdr3(9, nx, ny, 1, 1, 1, 1, 2, mode), 0);
        ASSERT_EQ(IMAlExHdrInfo(9, 0, 0, 0, 0), 0);
        ASSERT_EQ(IMWrHdr2(9, 0), 0);
        std::vector<unsigned char> zeros(size_t(nx) * ny * 2);
        ASSERT_EQ(IMWrSec(9, zeros.data()), 0);
        ASSERT_EQ(IMClose(9), 0);
        if (!swapped) return;
        auto b = read_bytes(f);
        BSUtilsSwapHeader(b.data());
        write_bytes(f, b);
    }

    // Writes `section` as floats and returns what the writer reported.
    std::string write_floats(const std::string& f, const std::vector<float>& section, int nx,
                             bool lines) {
        EXPECT_EQ(open(8, f, "old"), 0);
        EXPECT_EQ(IMAlCon(8, 1), 0);
        IMAlPrt(1);
        testing::internal::CaptureStderr();
        int rc = 0;
        if (lines)
            rc = IMWrSecl(8, section.data(), int(section.size()) / nx);
        else
            rc = IMWrSec(8, section.data());
        std::string err = testing::internal::GetCapturedStderr();
        IMAlPrt(0);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(IMClose(8), 0);
        return err;
    }
};

TEST_F(ConversionReference, FloatsAreStoredByTheScalarRules) {
    const std::vector<float> edges = edge_values();
    for (Size size : kSizes)
        for (int mode : {0, 1, 6})
            for (bool lines : {false, true})
                for (bool swapped : {false, true}) {
                    if (mode == 0 && swapped) continue;
                    SCOPED_TRACE("mode " + std::to_string(mode) + " nx " + std::to_string(size.nx) +
                                 (lines ? " lines" : " section") + (swapped ? " swapped" : ""));
                    std::string f = path("store.dv");
                    make_section_file(f, size.nx, size.ny, mode, swapped);
                    std::vector<float> section(size_t(size.nx) * size.ny);
                    for (size_t i = 0; i < section.size(); ++i)
                        section[i] = edges[i % edges.size()];
                    std::string report = write_floats(f, section, size.nx, lines);

                    auto b = read_bytes(f);
                    size_t bpp = mode == 0 ? 1 : 2;
                    ASSERT_EQ(b.size(), 1024 + section.size() * bpp);
                    int high = 0, low = 0;
                    size_t wrong = 0;
                    for (size_t i = 0; i < section.size(); ++i) {
                        double want = stored_for(section[i], mode, lines, high, low);
                        double got = value_at(b.data() + 1024, i, mode, swapped);
                        if (got != want && wrong++ < 5)
                            ADD_FAILURE() << "pixel " << i << " of " << section[i] << " stored as "
                                          << got << ", not " << want;
                    }
                    EXPECT_EQ(wrong, 0u);
                    std::string caller = lines ? "IMWrSecl" : "IMWrSec";
                    EXPECT_EQ(report, caller +
                                          " 8: intensity truncation (hi=" + std::to_string(high) +
                                          ", lo=" + std::to_string(low) + ").\n");
                }
}

TEST_F(ConversionReference, EveryStoredValueReadsAsItsFloat) {
    // The floats are read first, from the disk or from the page cache; the
    // stored pixels after them, from the page cache.
    for (Size size : kSizes)
        for (int mode : {0, 1, 6})
            for (bool swapped : {false, true})
                for (bool from_disk : {false, true}) {
                    if (mode == 0 && swapped) continue;
                    SCOPED_TRACE("mode " + std::to_string(mode) + " nx " + std::to_string(size.nx) +
                                 (swapped ? " swapped" : "") + (from_disk ? " from the disk" : ""));
                    const size_t n = size_t(size.nx) * size.ny, bpp = mode == 0 ? 1 : 2;
                    // Every value of the mode, at shifting places.
                    std::vector<unsigned char> stored(n * bpp);
                    for (size_t i = 0; i < n; ++i) {
                        uint16_t v = uint16_t(i * 40503u + i / 65536);
                        if (mode == 0) {
                            stored[i] = uint8_t(v);
                            continue;
                        }
                        if (swapped) v = __builtin_bswap16(v);
                        std::memcpy(&stored[2 * i], &v, 2);
                    }
                    std::string f = path("widen.dv");
                    make_section_file(f, size.nx, size.ny, mode, swapped);
                    auto b = read_bytes(f);
                    std::memcpy(b.data() + 1024, stored.data(), stored.size());
                    write_bytes(f, b);
                    ASSERT_EQ(open(2, f, "ro"), 0);
                    ASSERT_EQ(IMAlCon(2, 1), 0);
                    // After the open, whose header read brings in what follows.
                    if (from_disk) drop_cached_pages(f);
                    std::vector<float> floats(n + 1, -7.0f);
                    ASSERT_EQ(IMRdSec(2, floats.data()), 0);
                    EXPECT_EQ(floats[n], -7.0f) << "the read stays inside the section";
                    // As stored, in native order.
                    ASSERT_EQ(IMAlCon(2, 0), 0);
                    ASSERT_EQ(IMPosn(2, 0, 0), 0);
                    std::vector<unsigned char> raw(n * bpp + 1, 0xA5);
                    ASSERT_EQ(IMRdSec(2, raw.data()), 0);
                    EXPECT_EQ(raw[n * bpp], 0xA5);
                    ASSERT_EQ(IMClose(2), 0);

                    size_t wrong = 0;
                    for (size_t i = 0; i < n; ++i) {
                        double v = value_at(b.data() + 1024, i, mode, swapped);
                        double as_stored = value_at(raw.data(), i, mode, false);
                        if ((floats[i] != float(v) || as_stored != v) && wrong++ < 5)
                            ADD_FAILURE() << "pixel " << i << " stored " << v << " read as "
                                          << floats[i] << " and as stored " << as_stored;
                    }
                    EXPECT_EQ(wrong, 0u);
                }
}

TEST_F(ConversionReference, SectionsMoveIntactFromEveryPlaceInAPage) {
    // Sections begin 1024 bytes into a page; buffers around that place, and
    // around it less a few bytes, meet the kernel's copy at every short
    // distance in both directions.
    const int nx = 1024, ny = 520;  // just over a megabyte of 16-bit pixels
    const size_t bytes = size_t(nx) * ny * 2;
    std::string f = path("place.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, nx, ny, 2, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMAlExHdrInfo(1, 0, 0, 0, 0), 0);
    ASSERT_EQ(IMWrHdr2(1, 0), 0);
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> out(
        static_cast<unsigned char*>(std::aligned_alloc(4096, bytes + 8192)));
    std::unique_ptr<unsigned char, Free> in(
        static_cast<unsigned char*>(std::aligned_alloc(4096, bytes + 8192)));
    ASSERT_TRUE(out && in);
    std::vector<size_t> places = {0, 16, 4000};
    for (size_t d = 0; d <= 64; d += 2) places.insert(places.end(), {1024 + d, 1024 - d});
    for (size_t place : places) {
        SCOPED_TRACE("buffer at " + std::to_string(place) + " in its page");
        unsigned char* src = out.get() + place;
        for (size_t i = 0; i < bytes; ++i) src[i] = uint8_t(i * 131 + place + i / 4099);
        ASSERT_EQ(IMPosn(1, 0, 0), 0);
        ASSERT_EQ(IMWrSec(1, src), 0);
        ASSERT_EQ(IMWrSec(1, src), 0);
        unsigned char* dst = in.get() + place;
        // From the page cache, then from the disk.
        for (bool from_disk : {false, true}) {
            if (from_disk) drop_cached_pages(f);
            std::memset(dst, 0, bytes + 2);
            ASSERT_EQ(IMPosn(1, 1, 0), 0);
            ASSERT_EQ(IMRdSec(1, dst), 0);
            EXPECT_EQ(std::memcmp(dst, src, bytes), 0);
            EXPECT_EQ(dst[bytes], 0);
            // The read left the stream after the last section.
            testing::internal::CaptureStderr();
            EXPECT_EQ(IMRdLin(1, dst), 212);
            testing::internal::GetCapturedStderr();
        }
    }
    ASSERT_EQ(IMClose(1), 0);
    auto b = read_bytes(f);
    ASSERT_EQ(b.size(), 1024 + 2 * bytes);
    EXPECT_EQ(std::memcmp(b.data() + 1024 + bytes, out.get() + places.back(), bytes), 0);
}

TEST_F(ConversionReference, SwappedSectionsMoveIntactFromEveryPlaceInAPage) {
    // Staged swaps into and out of buffers at odd and even places, at and
    // around the 32-byte boundaries where the vector loops begin.
    const int nx = 1024, ny = 520;
    const size_t n = size_t(nx) * ny, bytes = n * 2;
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> out(
        static_cast<unsigned char*>(std::aligned_alloc(4096, bytes + 8192)));
    std::unique_ptr<unsigned char, Free> in(
        static_cast<unsigned char*>(std::aligned_alloc(4096, bytes + 8192)));
    ASSERT_TRUE(out && in);
    for (int mode : {1, 6}) {
        std::string f = path("swapped_place.dv");
        make_section_file(f, nx, ny, mode, true);
        for (size_t place : {0, 1, 2, 16, 31, 33, 62, 1024, 4001}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", buffer at " + std::to_string(place));
            unsigned char* src = out.get() + place;
            for (size_t i = 0; i < bytes; ++i) src[i] = uint8_t(i * 131 + place + i / 4099);
            ASSERT_EQ(open(1, f, "old"), 0);
            ASSERT_EQ(IMWrSec(1, src), 0);
            ASSERT_EQ(IMClose(1), 0);
            auto b = read_bytes(f);
            ASSERT_EQ(b.size(), 1024 + bytes);
            size_t wrong = 0;
            for (size_t i = 0; i < n; ++i)
                wrong += b[1024 + 2 * i] != src[2 * i + 1] || b[1024 + 2 * i + 1] != src[2 * i];
            EXPECT_EQ(wrong, 0u) << "pixels stored in the wrong order";

            unsigned char* dst = in.get() + place;
            std::memset(dst, 0, bytes + 2);
            ASSERT_EQ(open(2, f, "ro"), 0);
            ASSERT_EQ(IMRdSec(2, dst), 0);
            ASSERT_EQ(IMClose(2), 0);
            EXPECT_EQ(std::memcmp(dst, src, bytes), 0);
            EXPECT_EQ(dst[bytes], 0);
        }
    }
}

TEST_F(ConversionReference, LongSwappedWritesMatchAScalarSwap) {
    // Swapped runs of 4.5 MB, staged in 1 MB pieces: whole sections and runs
    // of lines from odd places in the caller's buffer and the file, and runs
    // cut short by a file that cannot grow past a point inside a piece, at a
    // piece's end and just before the run's end. The file holds the caller's
    // pixels reversed up to the cut and nothing past it.
    const int nx = 2047, ny = 1100;
    const size_t n = size_t(nx) * ny, line_bytes = size_t(nx) * 2;
    PageAligned buffer(n * 2 + 8192);
    ASSERT_TRUE(buffer);
    struct Case {
        const char* what;
        size_t place;    // of the run in the caller's buffer, past a page boundary
        int first_line;  // where the run begins in the section
        int lines;       // 0: the whole section with IMWrSec
        size_t cut;      // bytes of the file it may reach (0: no limit)
    };
    const size_t pixels_at = 1024;  // the header
    const Case cases[] = {
        {"section", 0, 0, 0, 0},
        {"section from an odd place", 1, 0, 0, 0},
        {"lines from odd places", 33, 3, ny - 4, 0},
        {"cut inside a piece", 16, 0, 0, pixels_at + 2 * 1048576 + 777},
        {"cut at a piece's end", 0, 0, 0, pixels_at + 3 * 1048576},
        {"cut before the end", 1, 3, ny - 3, pixels_at + n * 2 - 3},
    };
    const std::string f = path("long_swapped.dv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_section_file(f, nx, ny, 6, true);
        unsigned char* src = buffer.get() + c.place;
        const size_t run = c.lines ? size_t(c.lines) * line_bytes : n * 2;
        for (size_t i = 0; i < run; ++i) src[i] = uint8_t(i * 131 + i / 4099 + c.place);
        ASSERT_EQ(open(1, f, "old"), 0);
        ASSERT_EQ(IMPosn(1, 0, c.first_line), 0);
        int rc = 0;
        std::string err;
        {
            std::unique_ptr<ct_test::FileSizeLimit> limit;
            if (c.cut) limit = std::make_unique<ct_test::FileSizeLimit>(c.cut);
            ASSERT_TRUE(!limit || limit->active());
            testing::internal::CaptureStderr();
            rc = c.lines ? IMWrSecl(1, src, c.lines) : IMWrSec(1, src);
            err = testing::internal::GetCapturedStderr();
        }
        testing::internal::CaptureStderr();
        IMClose(1);
        testing::internal::GetCapturedStderr();
        const size_t start = pixels_at + size_t(c.first_line) * line_bytes;
        const size_t end = c.cut ? c.cut : start + run;
        if (c.cut) {
            EXPECT_EQ(rc, 213);
            const char* caller = c.lines ? "IMWrSecl" : "IMWrSec";
            EXPECT_NE(err.find(std::string(caller) + " 1: incorrect number of pixels written.\n"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_EQ(rc, 0) << err;
        }
        auto b = read_bytes(f);
        ASSERT_EQ(b.size(), pixels_at + n * 2);
        size_t wrong = 0;
        for (size_t at = pixels_at; at < b.size(); ++at) {
            const size_t i = at - start;
            const unsigned char want = at < start || at >= end ? 0 : src[i ^ 1];
            if (b[at] != want && wrong++ < 5)
                ADD_FAILURE() << "byte " << at << " is " << int(b[at]) << ", not " << int(want);
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(ConversionReference, LargeSectionCutShortCountsThePixelsRead) {
    // A section of 1.2 MB of which 777777 bytes are in the file: 388888
    // whole pixels, as stored, converted and from the other byte order.
    const int nx = 1024, ny = 600;
    for (bool swapped : {false, true})
        for (int convert : {0, 1}) {
            SCOPED_TRACE(std::string(swapped ? "swapped" : "native") + " convert " +
                         std::to_string(convert));
            std::string f = path("cut.dv");
            make_section_file(f, nx, ny, 6, swapped);
            auto b = read_bytes(f);
            b.resize(1024 + 777777);
            write_bytes(f, b);
            ASSERT_EQ(open(2, f, "ro"), 0);
            ASSERT_EQ(IMAlCon(2, convert), 0);
            std::vector<float> sec(size_t(nx) * ny);
            testing::internal::CaptureStderr();
            EXPECT_EQ(IMRdSec(2, sec.data()), 212);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err.rfind("IMRdSec 2: only 388888 pixels read (EOF=1).\n", 0), 0u) << err;
            ASSERT_EQ(IMClose(2), 0);
        }
}

TEST_F(ConversionReference, LongSectionsReadIntactInEveryForm) {
    // Sections of 4.3 MB of 16-bit pixels (and twice that as floats), read
    // from the page cache in pieces on two threads at once, and from the disk
    // in order: as stored into a buffer 16 bytes past the sections' place in
    // a page (staged), swapped, and converted.
    const int nx = 2048, ny = 1100;
    const size_t n = size_t(nx) * ny;
    PageAligned in(n * 4 + 8192);
    ASSERT_TRUE(in);
    unsigned char* dst = in.get() + 1024 + 16;
    for (int mode : {1, 6})
        for (bool swapped : {false, true}) {
            std::string f = path("long.dv");
            make_section_file(f, nx, ny, mode, swapped);
            auto b = read_bytes(f);
            ASSERT_EQ(b.size(), 1024 + n * 2);
            for (size_t i = 0; i < n * 2; ++i) b[1024 + i] = uint8_t(i * 131 + i / 4099);
            write_bytes(f, b);
            for (int convert : {0, 1})
                for (bool from_disk : {false, true}) {
                    SCOPED_TRACE("mode " + std::to_string(mode) + (swapped ? " swapped" : "") +
                                 " convert " + std::to_string(convert) +
                                 (from_disk ? " from the disk" : ""));
                    const size_t width = convert ? 4 : 2;
                    std::memset(dst, 0x5A, n * width + 4);
                    ASSERT_EQ(open(2, f, "ro"), 0);
                    ASSERT_EQ(IMAlCon(2, convert), 0);
                    if (from_disk) drop_cached_pages(f);
                    ASSERT_EQ(IMRdSec(2, dst), 0);
                    ASSERT_EQ(IMClose(2), 0);
                    EXPECT_EQ(dst[n * width], 0x5A) << "the read stays inside the section";
                    size_t wrong = 0;
                    for (size_t i = 0; i < n; ++i) {
                        double want = value_at(b.data() + 1024, i, mode, swapped);
                        double got = 0;
                        if (convert) {
                            float v;
                            std::memcpy(&v, dst + 4 * i, 4);
                            got = v;
                        } else {
                            got = value_at(dst, i, mode, false);
                        }
                        if (got != want && wrong++ < 5)
                            ADD_FAILURE()
                                << "pixel " << i << " stored " << want << " read as " << got;
                    }
                    EXPECT_EQ(wrong, 0u);
                }
        }
}

TEST_F(ConversionReference, LongSectionCutShortCountsThePixelsBeforeTheCut) {
    // A 4.3 MB section read in 256 KB pieces, cut early inside a piece,
    // after nine whole pieces, just past them, and inside the last piece.
    const int nx = 2048, ny = 1100;
    const size_t n = size_t(nx) * ny;
    PageAligned in(n * 4 + 8192);
    ASSERT_TRUE(in);
    unsigned char* dst = in.get() + 1024 + 16;
    for (size_t cut : {size_t(777777), size_t(9) << 18, (size_t(9) << 18) + 3, n * 2 - 2})
        for (bool swapped : {false, true})
            for (int convert : {0, 1}) {
                SCOPED_TRACE("cut at " + std::to_string(cut) + (swapped ? " swapped" : "") +
                             " convert " + std::to_string(convert));
                std::string f = path("long_cut.dv");
                make_section_file(f, nx, ny, 6, swapped);
                auto b = read_bytes(f);
                for (size_t i = 0; i < n * 2; ++i) b[1024 + i] = uint8_t(i * 131 + i / 4099);
                b.resize(1024 + cut);
                write_bytes(f, b);
                ASSERT_EQ(open(2, f, "ro"), 0);
                ASSERT_EQ(IMAlCon(2, convert), 0);
                testing::internal::CaptureStderr();
                EXPECT_EQ(IMRdSec(2, dst), 212);
                std::string err = testing::internal::GetCapturedStderr();
                const size_t whole = cut / 2;
                EXPECT_EQ(
                    err.rfind(
                        "IMRdSec 2: only " + std::to_string(whole) + " pixels read (EOF=1).\n", 0),
                    0u)
                    << err;
                ASSERT_EQ(IMClose(2), 0);
                size_t wrong = 0;
                for (size_t i = 0; i < whole; ++i) {
                    double want = value_at(b.data() + 1024, i, 6, swapped);
                    double got = 0;
                    if (convert) {
                        float v;
                        std::memcpy(&v, dst + 4 * i, 4);
                        got = v;
                    } else {
                        got = value_at(dst, i, 6, false);
                    }
                    wrong += got != want;
                }
                EXPECT_EQ(wrong, 0u) << "pixels before the cut";
            }
}
