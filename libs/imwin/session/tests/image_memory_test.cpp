// The image memory manager on a window laid out as the display program lays
// it out: section memory out of the working set, eviction of the least
// recently used sections to the raw swap file, reading back, pins, merging
// of free pieces and failed write-outs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "session_fixture.hpp"

namespace {

// Drives the image memory manager through loading, eviction, reading back and failure, and checks
// the section entries, the memory lists and the swap file after each step. The fixture gives it a
// working set of five 1 MB units and one window of sixteen half-megabyte sections, so ten fit and
// the eleventh forces an eviction. Most tests therefore load sections 0 to 9 first, which also
// fixes their age, and then ask for one more. A section's source tells where its valid pixels are:
// 0 in memory, 1 in the swap file, 2 in the attached file.
constexpr int kWindow = 1;
constexpr int kSide = 512;
constexpr int kSections = 16;
// 524288 bytes, so exactly two sections share a 1 MB unit.
constexpr int kSectionBytes = kSide * kSide * 2;

class ImageMemory : public session_test::Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function; going on could use a
        // session that was not created.
        if (HasFatalFailure()) return;
        SessionControlBlock* scb = IW_imwin_ptr;
        // These sizes must be in place before IKInitImgMem, which takes the first unit at once.
        scb->workingUnitBytes = 1u << 20;
        scb->workingSetBytes = 5u << 20;
        scb->evictMode = 1;
        IKInitImgMem();
        make_window(kWindow, kSections);
    }

    // The window record, image block and section entries as the display
    // process makes them: 512 x 512 16-bit sections.
    void make_window(int window, int sections) {
        ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
        rec.exists = 1;
        auto* info = static_cast<ImageWindowInfo*>(IWAlcSHM(1, sizeof(ImageWindowInfo)));
        ASSERT_NE(info, nullptr);
        info->header.nx = kSide;
        info->header.ny = kSide;
        info->header.sectionCount = sections;
        info->header.pixelMode = 1;
        info->header.waveCount = 1;
        info->header.timeCount16 = 1;
        rec.info = info;
        // The table and its entries come from session memory, as the manager works on shared
        // structures and not on the test's own heap.
        rec.sections = static_cast<SectionNode**>(IWAlcSHM(sections, sizeof(SectionNode*)));
        ASSERT_NE(rec.sections, nullptr);
        for (int s = 0; s < sections; ++s) {
            rec.sections[s] = static_cast<SectionNode*>(IWAlcSHM(1, sizeof(SectionNode)));
            ASSERT_NE(rec.sections[s], nullptr);
        }
        rec.sectionEntries = sections;
        rec.sectionPixels = kSide * kSide;
        rec.sectionBytes = kSectionBytes;
    }

    ImageWindowRecord& rec() { return IW_imwin_ptr->windows[kWindow]; }
    SectionNode& sec(int s) { return *rec().sections[s]; }

    // Makes the section resident and fills it with its own pattern, as a
    // write through the window does.
    void load(int s) {
        // A section may be filled only after this call has given it memory. IKImgModified then
        // puts its piece on the write-back list, so that a later eviction saves the pixels.
        ASSERT_EQ(IKCheckILImg(kWindow, s, IW_IMG_MEM), 1) << "section " << s;
        ASSERT_NE(sec(s).data, nullptr);
        fill(static_cast<char*>(sec(s).data), s);
        sec(s).source = 0;
        IKImgModified(kWindow, s);
    }
    static void fill(char* data, int s) {
        // Neighbouring sections differ by 13 in each byte, modulo 256: byte 0 is 0 in section 0
        // and 13 in section 1. A mixed-up section therefore shows.
        for (int i = 0; i < kSectionBytes; ++i) data[i] = char((i * 7 + s * 13) & 0xff);
    }
    static bool holds(const void* data, int s) {
        std::vector<char> want(kSectionBytes);
        fill(want.data(), s);
        // Null counts as not holding the pattern, so an evicted section fails the check instead of
        // crashing the test.
        return data && std::memcmp(data, want.data(), kSectionBytes) == 0;
    }

    std::string raw_swap_file() {
        char name[512];
        return get_f_name(kWindow, 0, name, sizeof name);
    }
    // Section s starts at s times the section size, so section 2 is at byte 1048576. A missing
    // file or a short read gives an empty vector, which callers must test first.
    std::vector<char> swap_bytes(int s) {
        std::vector<char> bytes(kSectionBytes);
        int fd = open(raw_swap_file().c_str(), O_RDONLY);
        if (fd < 0) return {};
        ssize_t n = pread(fd, bytes.data(), bytes.size(), off_t(s) * kSectionBytes);
        close(fd);
        if (n != kSectionBytes) return {};
        return bytes;
    }

    static int count(int list) {
        int n = 0;
        for (auto* m = static_cast<MemoryNode*>(IW_imwin_ptr->memLists[list].first); m; m = m->next)
            ++n;
        return n;
    }
    static bool on_list(int list, const void* node) {
        // Compares addresses only, so a node that has been taken off its list is simply not found.
        for (auto* m = static_cast<MemoryNode*>(IW_imwin_ptr->memLists[list].first); m; m = m->next)
            if (m == node) return true;
        return false;
    }

    // Ten sections fill the five 1 MB units of the working set.
    static constexpr int kFit = 10;
};

TEST_F(ImageMemory, SectionsFillTheWorkingSetUnitByUnit) {
    SessionControlBlock* scb = IW_imwin_ptr;
    EXPECT_EQ(scb->workingSetBytes, 4u << 20);  // the first unit is taken at start
    load(0);
    auto* node = static_cast<MemoryNode*>(sec(0).imageNode);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->size, 524288);
    EXPECT_EQ(node->kind, IW_IMG_MEM);
    EXPECT_EQ(node->window, kWindow);
    EXPECT_EQ(count(IW_LIST_WRITEBACK), 1);
    // Every second section opens a new unit: 0 and 1 share the first, 8 and 9 the fifth. Nothing
    // is then left in the working set or on the free list.
    for (int s = 1; s < kFit; ++s) load(s);
    EXPECT_EQ(scb->workingSetBytes, 0u);
    EXPECT_EQ(count(IW_LIST_WRITEBACK), kFit);
    EXPECT_EQ(count(IW_LIST_FREE), 0);
    for (int s = 0; s < kFit; ++s) EXPECT_EQ(sec(s).source, 0) << s;  // nothing written yet
}

TEST_F(ImageMemory, LeastRecentlyUsedSectionIsWrittenOutAndReadBack) {
    for (int s = 0; s < kFit; ++s) load(s);
    // Looking a section up counts as use. Without this call section 0 would be the oldest and be
    // evicted in place of section 1.
    UtGetImgMem(kWindow, 0, IW_IMG_MEM);  // section 0 becomes the most recently used
    load(kFit);                           // evicts section 1

    EXPECT_EQ(sec(1).data, nullptr);
    EXPECT_EQ(sec(1).imageNode, nullptr);
    // The entry now points to the swap copy; its memory and node belong to another section.
    EXPECT_EQ(sec(1).source, 1);
    std::vector<char> stored = swap_bytes(1);
    ASSERT_FALSE(stored.empty()) << raw_swap_file();
    EXPECT_TRUE(holds(stored.data(), 1));
    EXPECT_TRUE(holds(sec(0).data, 0));
    // The first write-out also records the swap file as the window's source path.
    EXPECT_STREQ(rec().info->sourcePath, raw_swap_file().c_str());

    // Reading section 1 back takes the next least recently used (section 2).
    ASSERT_EQ(IKCheckILImg(kWindow, 1, IW_IMG_MEM), 1);
    EXPECT_TRUE(holds(sec(1).data, 1));
    // Memory and swap copy are now the same, so the piece is clean and can be dropped later
    // without another write.
    EXPECT_TRUE(on_list(IW_LIST_CLEAN, sec(1).imageNode));
    EXPECT_EQ(sec(2).data, nullptr);
    EXPECT_EQ(sec(2).source, 1);
    std::vector<char> second = swap_bytes(2);
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(holds(second.data(), 2));
}

TEST_F(ImageMemory, SwapFileIsPrivateToTheUser) {
    // One section more than fits, because the file appears only with the first write-out.
    for (int s = 0; s <= kFit; ++s) load(s);
    struct stat st;
    // lstat does not follow links, so this proves that the path itself is a regular file.
    ASSERT_EQ(lstat(raw_swap_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ImageMemory, SymlinkInPlaceOfTheSwapFileIsRefused) {
    std::string target = env_.file("elsewhere");
    ct_test::write_file(target, "");
    // The link is placed before the first eviction, when no swap file exists yet.
    ASSERT_EQ(symlink(target.c_str(), raw_swap_file().c_str()), 0);
    for (int s = 0; s < kFit; ++s) load(s);
    testing::internal::CaptureStderr();
    // Room for section 10 needs a write-out, and the refused file makes that impossible, so the
    // request fails.
    EXPECT_EQ(IKCheckILImg(kWindow, kFit, IW_IMG_MEM), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: out of space."), std::string::npos) << err;
    EXPECT_EQ(ct_test::read_file(target), "");  // nothing went through the link
    // A section that could not be saved must stay in memory, as that is its only copy.
    for (int s = 0; s < kFit; ++s) EXPECT_TRUE(holds(sec(s).data, s)) << s;
    unlink(raw_swap_file().c_str());
}

TEST_F(ImageMemory, CleanSectionIsDroppedWithoutWriting) {
    for (int s = 0; s < kFit; ++s) load(s);
    load(kFit);                                          // section 0 out
    ASSERT_EQ(IKCheckILImg(kWindow, 0, IW_IMG_MEM), 1);  // back, clean; section 1 out
    ASSERT_TRUE(on_list(IW_LIST_CLEAN, sec(0).imageNode));

    // Mark the swap copy so that a rewrite would show; search the clean list
    // first so that section 0's piece is the one taken.
    int fd = open(raw_swap_file().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Section 0 lies at the start of the file and its own pattern begins with the bytes 0, 7, 14,
    // 21, so a rewrite would wipe out the mark.
    ASSERT_EQ(pwrite(fd, "MARK", 4, 0), 4);
    close(fd);
    // Section 0 holds the single clean piece, so putting this list first makes it the victim
    // although older sections wait on the write-back list.
    IW_imwin_ptr->queuePriority[1] = IW_LIST_CLEAN;
    IW_imwin_ptr->queuePriority[2] = IW_LIST_WRITEBACK;
    load(kFit + 1);

    EXPECT_EQ(sec(0).data, nullptr);
    EXPECT_EQ(sec(0).source, 1);
    std::vector<char> stored = swap_bytes(0);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(std::string(stored.data(), 4), "MARK");
}

TEST_F(ImageMemory, PinnedSectionIsNeverTaken) {
    for (int s = 0; s < kFit; ++s) load(s);
    // The pin sits on the memory node, not on the section entry. Sections 0 and 1 are the oldest
    // and would otherwise go first; with them pinned, 2 and 3 go.
    static_cast<MemoryNode*>(sec(0).imageNode)->pinned = 1;
    static_cast<MemoryNode*>(sec(1).imageNode)->pinned = 1;
    load(kFit);
    load(kFit + 1);
    EXPECT_TRUE(holds(sec(0).data, 0));
    EXPECT_TRUE(holds(sec(1).data, 1));
    EXPECT_EQ(sec(2).data, nullptr);
    EXPECT_EQ(sec(3).data, nullptr);
    EXPECT_EQ(sec(0).source, 0);
}

TEST_F(ImageMemory, AdjacentFreedPiecesMergeInAnyOrder) {
    // All six orders of three pieces, so that merging is tried with the lower neighbour, the upper
    // one and both at once.
    const std::array<std::array<int, 3>, 6> orders = {
        {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
    for (const auto& order : orders) {
        auto* block = static_cast<char*>(IWAlcSHM(1, 3 * 4096));
        ASSERT_NE(block, nullptr);
        int before = count(IW_LIST_FREE);
        for (int i : order) MemFree(NodeCreate(block + i * 4096, 4096));
        // Whatever the order, one node is added. With 0, 2, 1 the list holds two separate pieces
        // until the middle one joins them.
        EXPECT_EQ(count(IW_LIST_FREE), before + 1);
        bool whole = false;
        for (auto* m = static_cast<MemoryNode*>(IW_imwin_ptr->memLists[IW_LIST_FREE].first); m;
             m = m->next)
            whole = whole || (m->start == block && m->size == 3 * 4096);
        EXPECT_TRUE(whole) << order[0] << order[1] << order[2];
        // Take the piece out again so that the next round starts alike.
        for (auto* m = static_cast<MemoryNode*>(IW_imwin_ptr->memLists[IW_LIST_FREE].first); m;
             m = m->next)
            if (m->start == block) {
                // Off the list before it is freed, or the list would point to released memory. The
                // loop must stop here as well, since m->next may no longer be read.
                NodeRemove(IW_LIST_FREE, m);
                IWFreeSHM(m);
                break;
            }
        IWFreeSHM(block);
    }
}

TEST_F(ImageMemory, FreeListStaysOrderedBySize) {
    auto* block = static_cast<char*>(IWAlcSHM(1, 64 * 1024));
    ASSERT_NE(block, nullptr);
    // Pieces with gaps between them, given back out of order.
    int at = 0;
    for (int size : {8192, 1024, 4096}) {
        MemFree(NodeCreate(block + at, size));
        // The 1024 byte gaps keep the pieces from merging. They start at 0, 9216 and 11264 and end
        // well inside the 64 KB block.
        at += size + 1024;
    }
    int64_t last = 0;
    for (auto* m = static_cast<MemoryNode*>(IW_imwin_ptr->memLists[IW_LIST_FREE].first); m;
         m = m->next) {
        // Equal sizes may stand side by side; only a smaller one after a larger one breaks the
        // order.
        EXPECT_GE(m->size, last);
        last = m->size;
    }
}

TEST_F(ImageMemory, FailedWriteOutKeepsTheSection) {
    // /dev/full can be opened but fails each write for lack of space, which gives a failed
    // write-out without filling a disk.
    std::strcpy(rec().info->sourcePath, "/dev/full");
    for (int s = 0; s < kFit; ++s) load(s);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IKCheckILImg(kWindow, kFit, IW_IMG_MEM), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // Section 0 is named because it is the least recently used and so the first candidate.
    EXPECT_NE(err.find("Could not write section 0 of window 1 to /dev/full"), std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR: out of space.\n"), std::string::npos);
    for (int s = 0; s < kFit; ++s) {
        EXPECT_TRUE(holds(sec(s).data, s)) << s;
        // Still 0: marking the section as swapped before the write succeeded would lose its
        // pixels.
        EXPECT_EQ(sec(s).source, 0) << s;
        EXPECT_TRUE(on_list(IW_LIST_WRITEBACK, sec(s).imageNode)) << s;
    }
    EXPECT_EQ(sec(kFit).data, nullptr);
}

TEST_F(ImageMemory, RemovedSectionGivesItsMemoryBackUnwritten) {
    for (int s = 0; s < kFit; ++s) load(s);
    EXPECT_EQ(IKRmImgMem(kWindow, 3, IW_RM_IMAGE), 1);
    EXPECT_EQ(sec(3).data, nullptr);
    EXPECT_EQ(sec(3).imageNode, nullptr);
    EXPECT_EQ(count(IW_LIST_FREE), 1);
    load(kFit);  // fits in the freed piece: nothing is evicted
    for (int s = 0; s < kFit; ++s) {
        // Section 3 has no memory any more; section 10 now uses its piece.
        if (s == 3) continue;
        EXPECT_TRUE(holds(sec(s).data, s)) << s;
    }
    // No swap file exists, so neither the removal nor the load wrote anything out.
    EXPECT_NE(access(raw_swap_file().c_str(), F_OK), 0);
}

TEST_F(ImageMemory, NegativeSectionsAndOtherKinds) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(IKCheckILImg(kWindow, -1, IW_IMG_MEM), 0);
    EXPECT_EQ(UtGetImgMem(kWindow, -2, IW_IMG_MEM), nullptr);
    EXPECT_EQ(IKRmImgMem(kWindow, -3, IW_RM_IMAGE), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IKCheckILImg ERROR: section must be greater than zero: -1\n"),
              std::string::npos);
    EXPECT_NE(err.find("UtGetImgMem ERROR: section must be greater than zero: -2\n"),
              std::string::npos);
    EXPECT_NE(err.find("IKRmImgMem ERROR: section must be greater than zero: -3\n"),
              std::string::npos);
    // Kind 7 is answered with 1 although section 0 has not been loaded.
    EXPECT_EQ(IKCheckILImg(kWindow, 0, 7), 1);
}

TEST_F(ImageMemory, ScratchWindowIsNeverOutOfSpace) {
    std::strcpy(rec().info->sourcePath, "/dev/full");
    for (int s = 0; s < kFit; ++s) load(s);
    // Set after the loads, so the flag is the one difference from the failed write-out above: the
    // same full device now gives 1 and not 0.
    rec().scratch = 1;
    EXPECT_EQ(IKCheckILImg(kWindow, kFit, IW_IMG_MEM), 1);
}

TEST_F(ImageMemory, SectionOfAnAttachedFileIsReadFromIt) {
    // A file of the image format with four sections, attached to the window.
    std::string path = env_.file("attached.img");
    int stream = 0;
    ASSERT_EQ(IMOpen(stream = 3, path.c_str(), "new"), 0);
    int size[3] = {kSide, kSide, 4}, mode = 1;
    IMCrHdr(stream, size, size, mode, nullptr, 0);
    std::vector<char> pixels(kSectionBytes);
    for (int s = 0; s < 4; ++s) {
        // Patterns 100 to 103 differ from those that load() gives to sections 0 to 15, so matching
        // pixels can only come from the file.
        fill(pixels.data(), 100 + s);
        IMWrSec(stream, pixels.data());
    }
    IMWrHdr(stream, "attached", 1, 0, 1, 0);
    IMClose(stream);

    // The attached path is where sections of source 2 are read from; sourcePath, used for
    // swapping, is a separate field.
    std::strcpy(rec().attachedPath, path.c_str());
    rec().viewWindow = 1;
    for (int s = 0; s < 4; ++s) sec(s).source = 2;
    ASSERT_EQ(IKCheckILImg(kWindow, 2, IW_IMG_MEM), 1);
    // Section 2 of the file carries pattern 100 + 2.
    EXPECT_TRUE(holds(sec(2).data, 102));
    EXPECT_EQ(sec(2).source, 0);
}

}  // namespace
