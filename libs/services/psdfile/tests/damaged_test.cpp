// Damaged and cut documents read to false without reading out of bounds;
// a commit that cannot complete leaves the old document and no temporary.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/file_size_limit.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/work_dir.hpp"
#include "psd_test_support.hpp"
#include "psdfile/psdfile.h"

namespace {

// Fills three planes of w * h bytes, laid end to end in one buffer, with the same value. The size
// is set after OpenWriteFile because opening resets it, and a commit without a size is refused.
bool write_doc(const std::string& path, unsigned long w, unsigned long h, char fill) {
    std::vector<char> planes(3 * w * h, fill);
    PhotoshopFile doc;
    std::string name = path;
    if (!doc.OpenWriteFile(name.data())) return false;
    doc.SetImageWidth(w);
    doc.SetImageHeight(h);
    doc.SetPlanarImageData(planes.data(), planes.data() + w * h, planes.data() + 2 * w * h, w * h);
    return doc.CommitWriteFile();
}

// Gives back the result of the open, but walks the blocks even when the open failed, so blocks
// kept from a damaged document are printed too.
bool read_doc(const std::string& path) {
    PhotoshopFile doc;
    std::string name = path;
    bool ok = doc.OpenReadFile(name.data());
    // Touch what was read, so a bad length shows under the sanitizers.
    PSDImageRes& res = doc.GetFile()->imageRes;
    for (unsigned long i = 0; i < res.GetNumResourceBlocks(); ++i) {
        PSDResourceBlock* b = res.GetResourceBlock(i);
        b->PrintInfo();
    }
    return ok;
}

// Skips names that start with a dot, which drops "." and "..". A folder that cannot be opened
// gives an empty list. The order is that of readdir, so callers compare with lists of one name.
std::vector<std::string> folder_names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Reads four bytes, highest first: 00 00 1C 60 gives 7264. The cast through unsigned char keeps
// bytes from 0x80 up from being sign-extended into the higher bits. The caller must make sure that
// o + 3 is inside the buffer.
unsigned long u32(const std::vector<char>& b, size_t o) {
    return (static_cast<unsigned long>(static_cast<unsigned char>(b[o])) << 24) |
           (static_cast<unsigned long>(static_cast<unsigned char>(b[o + 1])) << 16) |
           (static_cast<unsigned long>(static_cast<unsigned char>(b[o + 2])) << 8) |
           static_cast<unsigned char>(b[o + 3]);
}

// Stores the low 32 bits highest byte first, with shifts of 24, 16, 8 and 0, so 0x00FFFFFF becomes
// 00 FF FF FF. It overwrites in place and never grows the buffer.
void put32(std::vector<char>& b, size_t o, unsigned long v) {
    for (int i = 0; i < 4; ++i) b[o + i] = char(v >> (24 - 8 * i));
}

class Damaged : public ::testing::Test {
  protected:
    ct_test::WorkDir dir_{"psdx"};
};

TEST_F(Damaged, EveryPrefixReadsWithoutHarm) {
    std::string path = dir_.file("whole.psd");
    ASSERT_TRUE(write_doc(path, 6, 5, 9));
    std::vector<char> whole = psd_test::file_bytes(path);
    // The library's own document has no layers. A layered one joins it when the helper can make
    // it; otherwise the test runs on the first alone.
    std::vector<std::vector<char>> documents = {whole};
    std::string magick = dir_.file("magick.psd");
    if (psd_test::reader("layered " + magick)["__status"] == "0")
        documents.push_back(psd_test::file_bytes(magick));
    testing::internal::CaptureStdout();  // the blocks' dumps
    for (const std::vector<char>& doc : documents) {
        std::string cut = dir_.file("cut.psd");
        int true_reads = 0;
        // Starts at 0, so the empty file is tried, and stops one byte short of the whole, which is
        // read separately after the loop.
        for (size_t n = 0; n < doc.size(); ++n) {
            psd_test::write_bytes(cut, std::vector<char>(doc.begin(), doc.begin() + long(n)));
            true_reads += read_doc(cut);
        }
        psd_test::write_bytes(cut, doc);
        EXPECT_TRUE(read_doc(cut));
        // Cut inside the image data still reads (the data is what is there).
        EXPECT_GT(true_reads, 0);
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(Damaged, LengthsThatReachPastTheirPlace) {
    std::string path = dir_.file("whole.psd");
    ASSERT_TRUE(write_doc(path, 6, 5, 9));
    // Kept const, because the offsets below are worked out from it and each case damages a fresh
    // copy.
    const std::vector<char> whole = psd_test::file_bytes(path);
    // The header takes 26 bytes and the length of the empty colour mode section 4, so this length
    // field is at 30.
    const size_t res = 26 + 4;              // image resources length
    const size_t first = res + 4;           // first block (1005)
    // A block here is 12 bytes of header, with its data size at offset 8, and then the data. The
    // first holds 16 bytes, so the second starts at 34 + 28 = 62.
    const size_t second = first + 12 + 16;  // 1036
    // The JPEG's size is not fixed, so the block's own size field is read; an odd size is followed
    // by one pad byte.
    const size_t third = second + 12 + u32(whole, second + 8) + (u32(whole, second + 8) & 1);
    const size_t profile = third + 12;  // 1039's data
    struct Case {
        const char* name;
        size_t offset;
        unsigned long value;
        bool reads;
    } cases[] = {
        {"block size past its section", first + 8, 0x7FFFFFF0, false},
        {"section length past the file", res, 0xFFFFFFF0, false},
        {"thumbnail JPEG length past its block", second + 12 + 20, 0x7FFFFFFF, true},
        {"profile tag offset past the profile", profile + 132 + 4, 0x00FFFFFF, true},
        {"profile tag count past the profile", profile + 128, 0x0FFFFFFF, true},
        {"last tag size past the profile", profile + 132 + 16 * 12 + 8, 5000, true},
    };
    // One field is wrong at a time. A length that breaks the walk over sections or blocks must
    // fail the read, while a bad value inside a block's data must still let the document read. The
    // last case hits the size in the 17th tag entry: the entries start at 132 and take 12 bytes
    // each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bad = whole;
        put32(bad, c.offset, c.value);
        std::string p = dir_.file("bad.psd");
        psd_test::write_bytes(p, bad);
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_doc(p), c.reads);
        testing::internal::GetCapturedStdout();
    }

    // A layer record whose extra length reaches past the file.
    std::vector<char> layered(whole.begin(), whole.begin() + long(third + 12 + 7264));
    // The array is 44 bytes: the outer length 40 counts what follows its own four bytes, and the
    // inner 36 what follows both lengths. The stated sizes thus agree with the file, and the extra
    // length 0x7F000000 is the one value that does not.
    const char section[] = {
        0,   0,   0,   40,  0,   0,   0,   36,  0, 1,  // lengths, one layer
        0,   0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 1, 0,    0, 0, 1, 0, 0,  // no channels
        '8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 1, 0, 0, 0, 0x7F, 0, 0, 0};       // extra length
    layered.insert(layered.end(), section, section + sizeof section);
    std::string p = dir_.file("layer.psd");
    psd_test::write_bytes(p, layered);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_doc(p));
    testing::internal::GetCapturedStdout();
}

// A tag read straight from a profile in memory takes nothing from beyond
// the size the profile states: the bytes after it (here 0x55) stay unread.
TEST(IccTag, ReadStaysWithinTheProfilesStatedSize) {
    // The tag count is at 128, its one entry at 132 and the data at 144, so the profile ends at
    // 150. From offset 144 at most 6 bytes can be copied, even when the entry asks for 5000.
    const unsigned long stated = 132 + 12 + 6;  // one tag entry, 6 bytes of data
    std::vector<char> memory(stated + 64, 0x55);
    std::fill(memory.begin(), memory.begin() + long(stated), 0);
    put32(memory, 0, stated);
    put32(memory, 128, 1);
    struct Case {
        const char* name;
        unsigned long offset, size, copied;
    } cases[] = {
        {"data ending unpadded at the end", 144, 6, 6},
        {"size past the end", 144, 5000, 6},
        {"offset past the end", 0x00FFFFFF, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put32(memory, 132, 0x64657363);  // 'desc'
        put32(memory, 136, c.offset);
        put32(memory, 140, c.size);
        for (unsigned long i = 144; i < stated; ++i) memory[i] = 'd';
        PSDICCTag tag;
        char* next = tag.ReadTag(memory.data(), memory.data() + 132);
        // The returned pointer is just past the 12-byte entry, also when the offset or size in it
        // is bad, so a caller can go on to the next entry.
        EXPECT_EQ(next, memory.data() + 144);
        EXPECT_EQ(tag.GetTagID(), 0x64657363ul);
        ASSERT_NE(tag.GetTagData(), nullptr);
        // Bytes after the copied ones must be zero up to the padded size. A 0x55 here would mean
        // that the copy ran past the stated end.
        const unsigned long padded = tag.GetPaddedTagSize();
        for (unsigned long i = 0; i < padded; ++i)
            EXPECT_EQ(tag.GetTagData()[i], i < c.copied ? 'd' : 0) << "byte " << i;
    }
}

TEST_F(Damaged, FailedCommitsKeepTheOldDocument) {
    std::string path = dir_.file("kept.psd");
    ASSERT_TRUE(write_doc(path, 4, 4, 1));
    const std::vector<char> before = psd_test::file_bytes(path);
    {
        // A full disk: the file may not grow past 20 000 bytes.
        ct_test::FileSizeLimit limit(20000);
        // Without a working limit the commit below would succeed. Its pixels alone take 3 * 200 *
        // 200 = 120000 bytes, far over the limit.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(write_doc(path, 200, 200, 2));
    }
    EXPECT_EQ(psd_test::file_bytes(path), before);
    EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"kept.psd"});

    // Abandoned: opened, then closed without a commit.
    {
        // The inner scope runs the destructor before the checks, so they see the folder after the
        // document has been given up.
        PhotoshopFile doc;
        ASSERT_TRUE(doc.OpenWriteFile(path.data()));
    }
    EXPECT_EQ(psd_test::file_bytes(path), before);
    EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"kept.psd"});

    std::string missing = dir_.file("no/such/folder.psd");
    PhotoshopFile nowhere;
    EXPECT_FALSE(nowhere.OpenWriteFile(missing.data()));

    // Folder permissions do not hold root back, so the last part needs an ordinary user. The
    // checks above have already run when this skips.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "cannot switch to the test user";
    std::string shared = ct_test::make_shared_folder("psdro");
    std::string target = shared + "/doc.psd";
    ASSERT_TRUE(write_doc(target, 4, 4, 3));
    // The document is written first, since the folder then loses its write permission and no new
    // file can be made in it.
    chmod(target.c_str(), 0644);
    chmod(shared.c_str(), 0555);
    // A status of 0 means that the open itself was refused, before any commit.
    int status = ct_test::run_unprivileged([&] {
        PhotoshopFile doc;
        std::string name = target;
        return doc.OpenWriteFile(name.data()) ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(folder_names(shared), std::vector<std::string>{"doc.psd"});
    // Write permission must come back before the tree can be removed by an ordinary user.
    chmod(shared.c_str(), 0755);
    ct_test::remove_tree(shared);
}

}  // namespace
