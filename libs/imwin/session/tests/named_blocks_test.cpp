// Anonymous and named session blocks, seen from several programs.

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "imwin/image_memory.h"
#include "session_fixture.hpp"

using ct_test::ArenaEnv;
using session_test::as_other_program;
using session_test::Session;

namespace {

// Tests the allocation calls for session memory, with and without names, and the semaphore that
// guards the list of names. Blocks live in the shared arena, so a second process can find, fill
// and free what the first one made. The tests follow the public results together with the count of
// named blocks, which must stay right after frees and failed allocations. Other cases change the
// login name that file and semaphore names are built from, hold the guard in a forked process, or
// use up a small heap.
TEST_F(Session, AnonymousBlocks) {
    testing::internal::CaptureStdout();
    // A count or size of zero gives null without a message, unlike a request that does not fit.
    EXPECT_EQ(IWAlcSHM(0, 4), nullptr);
    EXPECT_EQ(IWAlcSHM(3, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    auto* p = static_cast<unsigned char*>(IWAlcSHM(3, 4));
    ASSERT_NE(p, nullptr);
    // The 3 * 4 bytes arrive zeroed, which code that builds records in such blocks can build on.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], 0);
    std::memset(p, 7, 12);

    EXPECT_EQ(IWRealcSHM(p, 0), nullptr);  // block stays usable
    EXPECT_EQ(p[11], 7);
    // The block may move, so p must not be used after this; the old contents come along.
    auto* q = static_cast<unsigned char*>(IWRealcSHM(p, 4000));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[11], 7);

    testing::internal::CaptureStdout();
    // 64 MB is more than the test arena can give. The message repeats the count and the size in
    // bytes, 67108864.
    EXPECT_EQ(IWAlcSHM(1, 64u << 20), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "SMCalloc failed: Not enough SHM 1 67108864!!!"),
              std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(IWRealcSHM(q, 64u << 20), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("SMRecalloc failed: Not enough SHM"),
              std::string::npos);
    // A failed resize leaves the old block valid and unchanged.
    EXPECT_EQ(q[11], 7);

    // Freeing an anonymous block through the named call leaves the list alone.
    ASSERT_NE(IWAlcNamedSHM(1, 8, "keep"), nullptr);
    int count = IW_imwin_ptr->namedBlockCount;
    IWFreeNamedSHM(q);
    EXPECT_EQ(IW_imwin_ptr->namedBlockCount, count);
    EXPECT_NE(IWRtNamedSHMAdd("keep"), nullptr);
    // Freeing null is allowed and does nothing.
    IWFreeSHM(nullptr);
}

TEST_F(Session, NamedBlocksAcrossPrograms) {
    auto* first = static_cast<char*>(IWAlcNamedSHM(16, 1, "A"));
    ASSERT_NE(first, nullptr);
    std::strcpy(first, "first");
    // The checks in the other process come back as a return code, so a number from 1 to 4 tells
    // which step failed.
    int rc = as_other_program([first] {
        auto* second = static_cast<char*>(IWAlcNamedSHM(16, 1, "A"));
        // A name may be used twice. Lookups give the older block until it is freed and then the
        // next one.
        if (!second) return 1;
        std::strcpy(second, "second");
        // Comparing pointers across processes works only because both have the arena at the same
        // address.
        if (IWRtNamedSHMAdd("A") != first) return 2;    // the first of that name
        if (IWRtNamedSHMAdd("a") != nullptr) return 3;  // case matters
        IWFreeNamedSHM(first);
        auto* now = static_cast<char*>(IWRtNamedSHMAdd("A"));
        return now == second && std::strcmp(now, "second") == 0 ? 0 : 4;
    });
    EXPECT_EQ(rc, 0);
    auto* seen = static_cast<char*>(IWRtNamedSHMAdd("A"));
    ASSERT_NE(seen, nullptr);
    EXPECT_STREQ(seen, "second");
    // Two blocks were made and one was freed by the other program, and the shared count shows it
    // here too.
    EXPECT_EQ(IW_imwin_ptr->namedBlockCount, 1);

    // The twins reach the same blocks.
    int count = 4;
    size_t size = 2;
    // The twins take their arguments by address, as Fortran passes them, so the free call gets the
    // address of the pointer.
    void* twin = iwalcnamedshm_(&count, &size, "B");
    EXPECT_EQ(iwrtnamedshmaddr_("B"), twin);
    iwfreenamedshm_(&twin);
    EXPECT_EQ(IWRtNamedSHMAdd("B"), nullptr);

    testing::internal::CaptureStdout();
    IKDumpAllSHMBlocks();
    std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("SHM Block 0\n"), std::string::npos);
    EXPECT_NE(dump.find("name:\t\tA\n"), std::string::npos);
    EXPECT_NE(dump.find("number of blocks should have been 1\n"), std::string::npos);
}

// The swap files and the guard semaphore take the login name made safe: an
// ordinary name as it is, a '/' or blank replaced, the user id for none.
TEST_F(Session, SwapAndSemaphoreNamesTakeASafeLoginName) {
    char name[512];
    const std::string ordinary = get_f_name(3, 0, name, sizeof name);
    const std::string suffix = "/CT_TMPBUF_WIN3_" + env_.user() + "_raw";
    ASSERT_GT(ordinary.size(), suffix.size());
    ASSERT_EQ(ordinary.substr(ordinary.size() - suffix.size()), suffix) << ordinary;
    // The folder is taken from the first answer, so the later checks do not depend on where swap
    // files are kept.
    const std::string folder = ordinary.substr(0, ordinary.size() - suffix.size());
    EXPECT_EQ(get_f_name(3, 1, name, sizeof name),
              folder + "/CT_TMPBUF_WIN3_" + env_.user() + "_scaled");

    const std::string odd = env_.user() + "/../x y";
    // The slash and the blank each become '_' while the dots stay. Without a slash, ".." cannot
    // lead out of the folder.
    const std::string safe = env_.user() + "_.._x_y";
    const std::string uid = std::to_string(getuid());
    struct Case {
        const char* login;
        std::string name;
    };
    // An empty login name and an unset one both lead to the user id.
    const Case cases[] = {{odd.c_str(), safe}, {"", uid}, {nullptr, uid}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login ? c.login : "(unset)");
        if (c.login)
            env_.dir().setenv("LOGNAME", c.login);
        else
            env_.dir().unsetenv("LOGNAME");
        EXPECT_EQ(get_f_name(3, 0, name, sizeof name),
                  folder + "/CT_TMPBUF_WIN3_" + c.name + "_raw");
    }

    // The semaphore is opened anew under the odd name.
    IWConfigRemoveSemaphore();
    env_.dir().setenv("LOGNAME", odd);
    ASSERT_NE(IWAlcNamedSHM(1, 4, "N"), nullptr);
    // On Linux a named semaphore "/X" appears as the file /dev/shm/sem.X, so its presence can be
    // tested like a file's.
    EXPECT_EQ(access(("/dev/shm/sem.IWConfigSem_" + safe).c_str(), F_OK), 0);
    IWConfigRemoveSemaphore();
    EXPECT_NE(access(("/dev/shm/sem.IWConfigSem_" + safe).c_str(), F_OK), 0);
}

TEST_F(Session, LookupGivesUpWhileAnotherProgramHoldsTheGuard) {
    // This creates the guard, which the holder opens without creating it, and makes sure that a
    // null from the lookup below means giving up and not an unknown name.
    ASSERT_NE(IWAlcNamedSHM(1, 4, "A"), nullptr);
    // The holder takes the guard, says so on `ready` and keeps it until the
    // lookup has given up and `release` says so.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::string name = "/IWConfigSem_" + env_.user();
    std::fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
        sem_t* sem = sem_open(name.c_str(), 0);
        if (sem == SEM_FAILED || sem_wait(sem) != 0) _exit(1);
        char c = 'h';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        // The child's own copy of the write end must go, or its read could not see the end of the
        // pipe if the parent stopped early.
        close(release[1]);
        if (read(release[0], &c, 1) != 1) _exit(3);
        sem_post(sem);
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    close(release[0]);
    char c = 0;
    // Blocks until the holder has the guard, so the lookup cannot get there first.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IWRtNamedSHMAdd("A"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // The holder is let go before the message is checked, so a failed check cannot leave it
    // waiting.
    c = 'r';
    EXPECT_EQ(write(release[1], &c, 1), 1);
    close(release[1]);
    close(ready[0]);
    close(ready[1]);
    EXPECT_NE(err.find("IWRtNamedSHMAdd: Config Protection Semaphore could not be acquired:\n"),
              std::string::npos)
        << err;
    int status = 0;
    // Once the holder has ended, its sem_post has surely happened and the last lookup must find
    // the guard free.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(IWRtNamedSHMAdd("A"), nullptr);  // released again
}

class SmallSession : public Session {
  protected:
    // A small heap can be filled quickly, block by block, down to the last chunk.
    size_t heap_bytes() const override { return ArenaEnv::kSmallHeap; }
};

TEST_F(SmallSession, FailedNamedAllocationLeavesNothingBehind) {
    // Fill the heap, then free one smallest chunk: the data block fits, its
    // node does not.
    std::vector<void*> held, smallest;
    testing::internal::CaptureStdout();
    // Falling sizes fill the heap in few calls; the 24 byte requests then use up the rest.
    for (size_t size : {size_t(1) << 20, size_t(1) << 16, size_t(1) << 12, size_t(256)})
        while (void* p = IWAlcSHM(1, size)) held.push_back(p);
    while (void* p = IWAlcSHM(1, 24)) smallest.push_back(p);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(smallest.size(), 3u);
    // Neighbours in use keep the freed chunk from merging, so the hole stays one smallest chunk.
    void* hole = smallest[smallest.size() / 2];  // in-use neighbours on both sides
    ASSERT_NE(hole, nullptr);
    IWFreeSHM(hole);
    // uordblks is the allocator's total of bytes in use. It must be the same after the failed
    // call, which shows that the data block was given back.
    int in_use = dlmallinfo().uordblks;
    int count = IW_imwin_ptr->namedBlockCount;
    EXPECT_EQ(IWAlcNamedSHM(1, 8, "no room for the node"), nullptr);
    EXPECT_EQ(dlmallinfo().uordblks, in_use);
    EXPECT_EQ(IW_imwin_ptr->namedBlockCount, count);
    EXPECT_EQ(IWRtNamedSHMAdd("no room for the node"), nullptr);
}

}  // namespace
