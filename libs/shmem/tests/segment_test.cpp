// The segment layer: keys, attach address, root offset, traces.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "ct_test/arena_env.hpp"
#include "helpers.hpp"
#include "tbkshmem/tbkshmem.h"

using ct_test::ArenaEnv;

namespace {

// Drives the HY_ segment calls through key derivation, mapping, root registration, file
// permissions, failure messages and tracing. Each case builds its own ArenaEnv and sets
// environment variables through it, then checks return values, the segment header or captured
// output. KeyCase pairs a user id, given as text for CT_IPC_UID, and a segment id with the key
// expected from them. Cases that succeed in creating a segment destroy it first and detach
// afterwards, so the mapping is still there when destroy runs.
struct KeyCase {
    const char* uid;
    int id;
    int key;
};

TEST(SegmentLayer, KeysFollowTheUserIdAndLowerTheMultiplierWhenNegative) {
    ArenaEnv env("key");
    const KeyCase cases[] = {
        {"500", 70, 500070},
        {"500", 78, 500078},
        {"0", 67, 67},
        // 2147484 x 1000 is negative as int32: multiplier 999.
        {"2147484", 70, static_cast<int>(2147484u * 999u + 70u)},
        // Wraps to a small positive sum at 1000 and keeps it.
        {"4294968", 70, static_cast<int>(4294968u * 1000u + 70u)},
    };
    for (const auto& c : cases) {
        env.dir().setenv("CT_IPC_UID", c.uid);
        // The path does not enter the expected key, only the user id and the segment id do: 500 x
        // 1000 + 70 = 500070.
        EXPECT_EQ(HY_ftok2("/ignored", c.id), c.key) << "uid " << c.uid << " id " << c.id;
    }
    // 4294968 x 1000 is 4294968000; less 2^32 (4294967296) that leaves 704, and adding 70 gives
    // 774.
    EXPECT_EQ(static_cast<int>(4294968u * 1000u + 70u), 774);
}

TEST(SegmentLayer, SystemVAndFileSegmentsMapAtTheConfiguredAddress) {
    ArenaEnv env("addr");
    env.dir().setenv("CT_SHMSTADDR", "40000000");
    // The same checks run once without a path and once with a backing file, so both kinds must
    // share one layout and one address.
    for (std::string path : {std::string(), env.file("data.shm")}) {
        void* seg = HY_create(path.c_str(), 1 << 20);
        ASSERT_EQ(seg, reinterpret_cast<void*>(0x40000000)) << "path '" << path << "'";
        auto* header = static_cast<ArenaSegmentHeader*>(seg);
        // The segment is larger than requested by the 2216 bytes in front of the heap: 1048576 +
        // 2216 = 1050792.
        EXPECT_EQ(header->totalBytes, (1u << 20) + 2216u);
        EXPECT_EQ(header->heapOffset, 2216u);
        EXPECT_EQ(header->headerBytes, 40u);
        EXPECT_EQ(HY_get_info(seg), seg);  // no root registered yet
        int marker = 0;
        HY_put_info(seg, static_cast<char*>(seg) + 4096);
        EXPECT_EQ(HY_get_info(seg), static_cast<char*>(seg) + 4096);
        (void)marker;
        EXPECT_EQ(HY_detach(seg), 0);
        // Attach maps it at the same place again and sees the root.
        void* again = HY_attach(path.c_str(), 1 << 20);
        ASSERT_EQ(again, seg);
        // The root was stored before the detach, so finding it here shows that it lives in the
        // segment and not in process memory.
        EXPECT_EQ(HY_get_info(again), static_cast<char*>(seg) + 4096);
        EXPECT_EQ(HY_destroy(again), 0);
        HY_detach(again);
    }
    EXPECT_FALSE(ct_test::shm_key_exists(env.key(78)));
    EXPECT_EQ(access(env.file("data.shm").c_str(), F_OK), -1);
}

TEST(SegmentLayer, BackingFileIsPrivateToTheUser) {
    ArenaEnv env("bfile");
    std::string path = env.file("data.shm");
    void* seg = HY_create(path.c_str(), 1 << 20);
    ASSERT_NE(seg, nullptr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Destroy has to remove the file, because symlink() below fails when the name still exists.
    HY_destroy(seg);
    HY_detach(seg);

    // A planted link is not followed.
    std::string target = env.file("victim");
    ct_test::write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(HY_create(path.c_str(), 1 << 20), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Couldn't open file for mmap"),
              std::string::npos);
    // Unchanged text shows that the refused create neither truncated nor wrote the link's target.
    EXPECT_EQ(ct_test::read_file(target), "keep");
}

TEST(SegmentLayer, AttachingAMissingSegmentFailsWithTheShmgetLine) {
    ArenaEnv env("miss");
    testing::internal::CaptureStdout();
    EXPECT_EQ(HY_attach(nullptr, 1 << 20), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("shmget failed: errno"),
              std::string::npos);
}

TEST(SegmentLayer, TakenAddressRangeFailsWithTheAddressHint) {
    ArenaEnv env("taken");
    void* want = reinterpret_cast<void*>(TBK_DEFAULT_ATTACH_ADDRESS);
    // MAP_FIXED_NOREPLACE refuses to replace an existing mapping. Kernels that don't know the flag
    // treat the address as a hint, hence the check that the blocker landed where wanted.
    void* blocker =
        mmap(want, 1 << 16, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(blocker, want);
    for (std::string path : {std::string(), env.file("data.shm")}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(HY_create(path.c_str(), 1 << 20), nullptr);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Check environment variable CT_SHMSTADDR.  You may need to set it or"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("increase the setting to a higher address."), std::string::npos);
    }
    // Later cases in this process need the default address free again.
    munmap(blocker, 1 << 16);
    HY_destroy(nullptr);
}

TEST(SegmentLayer, TraceLinesOnlyWithDebugHy) {
    ArenaEnv env("trace");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    void* seg = HY_create(nullptr, 1 << 20);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    HY_destroy(seg);
    HY_detach(seg);

    // The variable is set after a first create in the same process, so a setting cached by that
    // call would make the checks below fail.
    env.dir().setenv("DEBUG_HY", "1");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    seg = HY_create(nullptr, 1 << 20);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    ASSERT_NE(seg, nullptr);
    char key_line[64];
    std::snprintf(key_line, sizeof key_line, "HY_create: Key is 0x%x\n", env.key(78));
    EXPECT_NE(out.find(key_line), std::string::npos) << out;
    // Only the fixed start of the line is compared, since the rest is not predictable here.
    EXPECT_NE(err.find("HY_create: GBLdl_p "), std::string::npos) << err;
    HY_destroy(seg);
    HY_detach(seg);
}

}  // namespace
