// Files that lie about their sizes, and paths that are not plain files: the
// library refuses them cleanly and keeps its results for good files.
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
        {"negative width", good.size(), {{0, -4}}, "-4 x 3 pixels"},
        {"negative sections", good.size(), {{8, -2}}, "in -2 sections"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes(good.begin(), good.begin() + long(c.keep));
        bytes.resize(c.keep);
        for (auto [offset, value] : c.ints) put(bytes, offset, value);
        write_bytes(file, bytes);
        std::string text;
        EXPECT_EQ(check(file, &text), 215);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        IMClose(2);
    }
}

}  // namespace
