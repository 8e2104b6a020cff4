// Files that lie about their sizes, and paths that are not plain files: the
// library refuses them cleanly and keeps its results for good files.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "imfile_fixture.hpp"

namespace {

class HostileFile : public ImageFileTest {
  protected:
    // A closed 4 x 3 x 2 file of 16-bit pixels with an extended header of
    // 2 integers and 1 float per section.
    std::string good_file() {
        std::string file = path("good.img");
        EXPECT_EQ(open(1, file, "new"), 0);
        EXPECT_EQ(IMCrHdr2(1, 4, 3, 2, 1, 1, 2, 6), 0);
        EXPECT_EQ(IMAlExHdrSize(1, 2, 1, 2), 0);
        std::vector<uint16_t> pix(12, 7);
        EXPECT_EQ(IMWrSec(1, pix.data()), 0);
        EXPECT_EQ(IMWrSec(1, pix.data()), 0);
        EXPECT_EQ(IMWrHdr2(1, 1), 0);
        EXPECT_EQ(IMClose(1), 0);
        return file;
    }

    template <typename T>
    static void put(std::vector<unsigned char>& bytes, size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }

    // The data-size check of a file opened "ro" (also after an open that
    // left the stream open with an error); the library's text in *text.
    int check(const std::string& file, std::string* text = nullptr) {
        testing::internal::CaptureStderr();
        int rc = open(2, file, "ro");
        if (rc == 0 || rc == 210 || rc == 301) rc = IMCheckDataSize(2);
        std::string err = testing::internal::GetCapturedStderr();
        if (text) *text = IMRtErrText(rc);
        if (rc == 215) {
            EXPECT_NE(err.find(IMRtErrText(rc)), std::string::npos) << err;
        }
        return rc;
    }
};

TEST_F(HostileFile, DataSizeCheckPassesCompleteFiles) {
    std::string file = good_file();
    EXPECT_EQ(check(file), 0);
    // Bytes past the last section are no harm.
    std::vector<unsigned char> bytes = read_bytes(file);
    bytes.resize(bytes.size() + 100);
    write_bytes(file, bytes);
    EXPECT_EQ(check(file), 0);
}

TEST_F(HostileFile, DataSizeCheckNamesWhatTheHeaderClaims) {
    std::string file = good_file();
    const std::vector<unsigned char> good = read_bytes(file);
    const int ext = at<int32_t>(good, 92);
    ASSERT_GT(ext, 0);
    const size_t data_start = 1024 + size_t(ext);
    ASSERT_EQ(good.size(), data_start + 2 * 24);

    struct Case {
        const char* what;
        size_t keep;  // bytes of the file kept
        std::vector<std::pair<size_t, int32_t>> ints;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"last byte cut",
         good.size() - 1,
         {},
         "The header claims 48 bytes of image data but the file holds 47."},
        {"extended header cut",
         1024 + 10,
         {},
         "The header claims " + std::to_string(ext) +
             " bytes of extended header but the file holds 10 after its 1024-byte header."},
        {"a section more",
         good.size(),
         {{8, 3}},
         "The header claims 72 bytes of image data but the file holds 48."},
        // The reproducer of the demo tool: an 18 KB file claiming 8 GB.
        {"huge plane",
         data_start + 17408,
         {{0, 65536}, {4, 32768}, {8, 1}, {12, 2}},
         "The header claims 8589934592 bytes of image data but the file holds 17408."},
        {"largest sizes",
         good.size(),
         {{0, INT32_MAX}, {4, INT32_MAX}, {8, INT32_MAX}, {12, 8}},
         "The header claims 79228162403583873202826248184 bytes of image data but the file "
         "holds 48."},
        // A reader sizes its section buffer from nx and ny: one section is
        // claimed at least.
        {"no sections",
         good.size(),
         {{0, 65536}, {4, 32768}, {8, 0}},
         "The header claims 4294967296 bytes of image data but the file holds 48."},
        {"negative width", good.size(), {{0, -4}}, "-4 x 3 pixels"},
        // Headers whose data size fits but whose counts a reader would
        // loop over for hours.
        {"no width", good.size(), {{0, 0}}, "0 x 3 pixels in 2 sections, which is no image size"},
        {"unknown pixel mode", good.size(), {{12, 1701052416}}, "pixel mode 1701052416"},
        {"time count past the sections",
         good.size(),
         {{852, INT32_MAX}},
         "1 wavelengths x 2147483647 time points x 1 panels but 2 sections"},
        {"panel count past the sections",
         good.size(),
         {{880, 1325400064}},
         "1 wavelengths x 1 time points x 1325400064 panels but 2 sections"},
        {"negative sections", good.size(), {{8, -2}}, "in -2 sections"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = good;
        bytes.resize(c.keep);  // cut, or grown with zeros
        for (auto [offset, value] : c.ints) put(bytes, offset, value);
        write_bytes(file, bytes);
        std::string text;
        EXPECT_EQ(check(file, &text), 215);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        IMClose(2);
    }
}

// Counts and sizes near the limits of their fields decode to what they say
// or to no sections, never to a product that wrapped around.
TEST_F(HostileFile, HeaderCountsNearTheLimitsDecodeCleanly) {
    const std::string file = good_file();
    const std::vector<unsigned char> good = read_bytes(file);
    struct Case {
        const char* what;
        uint16_t waves;                // at 196
        int32_t times, panels, total;  // at 852, 880, 8
        int nz;
    };
    const Case cases[] = {
        {"largest wave, time and panel counts", 65535, INT32_MAX, INT32_MAX, 2, 0},
        // 64177 x 2147460478 x 133849 is 2^64 + 64878.
        {"a plane count past 2^64", 64177, 2147460478, 133849, 64878 * 3, 0},
        {"a count that fits", 3, 5, 7, 3 * 5 * 7 * 2, 2},
        {"a negative section count", 1, 1, 1, INT32_MIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = good;
        put<uint16_t>(bytes, 196, c.waves);
        put<int32_t>(bytes, 852, c.times);
        put<int32_t>(bytes, 880, c.panels);
        put<int32_t>(bytes, 8, c.total);
        write_bytes(file, bytes);
        ASSERT_EQ(open(2, file, "ro"), 0);
        int size[3] = {}, nz = -1, nw = 0, nt = 0, np = 0;
        ASSERT_EQ(IMRdHdr(2, size, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(IMRtZWTP2(2, &nz, &nw, &nt, &np), 0);
        EXPECT_EQ(nz, c.nz);
        EXPECT_EQ(nw, c.waves);
        EXPECT_EQ(nt, c.times);
        EXPECT_EQ(np, c.panels);
        EXPECT_EQ(size[2], int64_t(c.nz) * c.waves * c.times * c.panels);
        testing::internal::CaptureStderr();
        // The file holds two sections, which no case's counts fit.
        EXPECT_EQ(IMCheckDataSize(2), 215);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(IMClose(2), 0);
    }

    // A sampling of 2^31 - 1 reads back as itself.
    std::vector<unsigned char> bytes = good;
    put<int32_t>(bytes, 28, INT32_MAX);
    write_bytes(file, bytes);
    ASSERT_EQ(open(2, file, "ro"), 0);
    int sampling[3] = {};
    ASSERT_EQ(IMRdHdr(2, nullptr, sampling, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sampling[0], INT32_MAX);
    EXPECT_EQ(sampling[1], 1);
}

// Counts given to the setters whose product passes 2^63 clamp the section
// count instead of wrapping.
TEST_F(HostileFile, SectionCountOfHugeCountsClamps) {
    ASSERT_EQ(open(1, path("counts.img"), "new"), 0);
    ASSERT_EQ(IMAlZWTP(1, 65536, 65536, 65536, 65536, 2), 0);  // 2^64
    int size[3] = {};
    ASSERT_EQ(IMRtSiz(1, size, nullptr, nullptr), 0);
    EXPECT_EQ(size[2], INT32_MAX);
    ASSERT_EQ(IMAlZWTP(1, INT32_MAX, -INT32_MAX, INT32_MAX, 3, 2), 0);
    ASSERT_EQ(IMRtSiz(1, size, nullptr, nullptr), 0);
    EXPECT_EQ(size[2], INT32_MIN);
}

// Offsets of sections and patches that do not fit in 64 bits fail as
// positioning errors instead of landing somewhere in the file.
TEST_F(HostileFile, PositionsPastTheRangeOfOffsetsFail) {
    const std::string file = good_file();
    std::vector<unsigned char> bytes = read_bytes(file);
    // 2^30 x 2^30 floats: section 4 starts 2^64 bytes after the first.
    put<int32_t>(bytes, 0, 1 << 30);
    put<int32_t>(bytes, 4, 1 << 30);
    put<int32_t>(bytes, 8, 8);
    put<int32_t>(bytes, 12, 2);
    write_bytes(file, bytes);
    ASSERT_EQ(open(2, file, "ro"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMPosn(2, 4, 0), 301);
    EXPECT_EQ(IMPosn(2, 0, 0), 0);
    ASSERT_EQ(IMClose(2), 0);

    // The far corner of a (2^31 - 1)-square section of doubles.
    put<int32_t>(bytes, 0, INT32_MAX);
    put<int32_t>(bytes, 4, INT32_MAX);
    put<int32_t>(bytes, 12, 8);
    write_bytes(file, bytes);
    ASSERT_EQ(open(2, file, "ro"), 0);
    double pixel = 0;
    EXPECT_EQ(IMRdPas(2, &pixel, 1, 1, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX - 1),
              301);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMPosn 2: error positioning stream.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("IMRdPas 2: error positioning stream.\n"), std::string::npos) << err;
}

// "new" opens, buffered and not, refuse what another user may have planted
// at the path and leave it as it was.
TEST_F(HostileFile, NewOpenRefusesLinksAndSpecialFiles) {
    const std::string target = path("precious");
    ct_test::write_file(target, "keep me");
    const std::string link = path("planted"), dangling = path("dangling"), fifo = path("fifo");
    const std::string folder = path("folder");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(path("made-through-link").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string name;
        int code;
        std::string reason;
    };
    std::vector<Case> cases = {{link, 216, " is a symbolic link.\n"},
                               {dangling, 216, " is a symbolic link.\n"},
                               {fifo, 217, " is not a regular file.\n"},
                               {folder, 217, " is not a regular file.\n"}};
    // A device node, where this user may create files beside it.
    if (access("/dev", W_OK) == 0) cases.push_back({"/dev/null", 217, " is not a regular file.\n"});
    for (const char* attribute : {"new", "new_unbuffered", "scratch"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(attribute) + " " + c.name);
            testing::internal::CaptureStderr();
            EXPECT_EQ(open(1, c.name, attribute), c.code);
            EXPECT_EQ(IMRtXY(1, nullptr, nullptr), 3) << "the slot stays empty";
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("IMOpen 1: " + c.name + c.reason), std::string::npos) << err;
        }
    }
    EXPECT_EQ(ct_test::read_file(target), "keep me");
    EXPECT_NE(access(path("made-through-link").c_str(), F_OK), 0);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_STREQ(IMRtErrText(216), "Image file path is a symbolic link");
    EXPECT_STREQ(IMRtErrText(217), "Image file path is not a regular file");
}

// An image is read by seeking: a FIFO (without a writer, whose open would
// wait for one), a device or a folder given to a reading open is refused at
// once with its name, and a link to a good file is still read.
TEST_F(HostileFile, ReadingOpenRefusesWhatIsNotARegularFile) {
    const std::string fifo = path("fifo"), folder = path("folder");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const char* attribute : {"ro", "old", "ro_unbuffered", "old_unbuffered"}) {
        for (const std::string& name : {fifo, std::string("/dev/zero"), folder}) {
            SCOPED_TRACE(std::string(attribute) + " " + name);
            testing::internal::CaptureStderr();
            EXPECT_EQ(open(1, name, attribute), 217);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("IMOpen 1: " + name + " is not a regular file.\n"),
                      std::string::npos)
                << err;
        }
    }
    const std::string link = path("link");
    ASSERT_EQ(symlink(good_file().c_str(), link.c_str()), 0);
    ASSERT_EQ(open(1, link, "ro"), 0);
    int nx = 0, ny = 0;
    EXPECT_EQ(IMRtXY(1, &nx, &ny), 0);
    EXPECT_EQ(nx, 4);
    EXPECT_EQ(IMClose(1), 0);
    // The identifier checks do not wait for a writer either.
    EXPECT_EQ(IMCheckFile(fifo.c_str()), 506);
    EXPECT_EQ(IMRtHeaderID(fifo.c_str()), -2);
}

// Links above the file's own name are followed as before, and "_follow" asks
// for the link at the path itself to be followed.
TEST_F(HostileFile, NewOpenFollowsLinksOnlyWhenAsked) {
    const std::string folder = path("real");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink(folder.c_str(), path("via").c_str()), 0);
    ASSERT_EQ(open(1, path("via/a.img"), "new"), 0);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    ASSERT_EQ(IMClose(1), 0);
    const std::vector<unsigned char> made = read_bytes(folder + "/a.img");
    EXPECT_EQ(made.size(), 1024u + size_t(at<int32_t>(made, 92)));

    const std::string target = path("target"), link = path("link");
    ct_test::write_file(target, std::string(5000, 'x'));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (const char* attribute : {"new_follow", "NEW_UNBUFFERED_FOLLOW"}) {
        SCOPED_TRACE(attribute);
        ASSERT_EQ(open(1, link, attribute), 0);
        EXPECT_EQ(read_bytes(target).size(), 0u) << "emptied";
        ASSERT_EQ(IMWrHdr2(1, 0), 0);
        ASSERT_EQ(IMClose(1), 0);
        EXPECT_EQ(read_bytes(target).size(), 1024u);
        ct_test::write_file(target, std::string(5000, 'x'));
    }
    // Following a link still makes only regular files.
    ASSERT_EQ(symlink("/dev/null", path("to-null").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(1, path("to-null"), "new_follow"), 217);
    testing::internal::GetCapturedStderr();
}

}  // namespace
