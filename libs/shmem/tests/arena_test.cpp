// Arena control across processes: creation, attach, stale arenas, removal,
// and refusal of objects that belong to another user.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cstring>

#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "helpers.hpp"
#include "tbkshmem/tbkshmem.h"

using ct_test::ArenaEnv;
using tbk_test::in_child;

namespace {

constexpr size_t kHeap = ArenaEnv::kSmallHeap;

// A child that creates the arena and keeps it until killed.
pid_t start_creator(const char* backing = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ArenaHandle h{};
        char ok = (SMCreateArena(&h, kHeap, backing) == 0 && h.address) ? 'y' : 'n';
        if (write(fds[1], &ok, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(fds[1]);
    char ok = 'n';
    if (read(fds[0], &ok, 1) != 1) ok = 'n';
    close(fds[0]);
    if (ok != 'y') {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Arena, MissingIdFileGivesThreeThenCodeTwoThenZero) {
    ArenaEnv env("noid");
    ArenaHandle h{reinterpret_cast<void*>(1)};
    EXPECT_EQ(SMAttachToArena(&h), 3);
    EXPECT_EQ(h.address, nullptr);
    EXPECT_EQ(SMResetError(), 2);
    EXPECT_EQ(SMResetError(), 0);
}

TEST(Arena, AttachAfterTheCreatorWasKilledRemovesTheStaleArena) {
    ArenaEnv env("stale");
    pid_t creator = start_creator();
    ASSERT_GT(creator, 0);
    EXPECT_TRUE(ct_test::shm_key_exists(env.key(70)));
    EXPECT_TRUE(ct_test::shm_key_exists(env.key(78)));
    stop(creator);

    ArenaHandle h{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMAttachToArena(&h), 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Existing shared memory segment appears invalid.\n"), std::string::npos)
        << err;
    EXPECT_EQ(h.address, nullptr);
    EXPECT_FALSE(ct_test::shm_key_exists(env.key(70)));
    EXPECT_FALSE(ct_test::shm_key_exists(env.key(78)));
    EXPECT_NE(access(env.id_file().c_str(), F_OK), 0);
}

// An arena is stale once its creator has gone; whoever of its processes
// ends or leaves last then removes it, so no id file, segment or backing
// file outlives the session.
TEST(Arena, TheEndOfTheCreatorOrOfTheLastUserRemovesTheArena) {
    ArenaEnv env("ends");
    struct Case {
        const char* what;
        const char* backing;
    };
    const std::string backing = env.file("IMWIN.SHM");
    const Case cases[] = {{"System V", nullptr}, {"backing file", backing.c_str()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The creator ends without stopping the arena.
        int rc = in_child([&] {
            ArenaHandle h{};
            if (SMCreateArena(&h, kHeap, c.backing) != 0 || !h.address) return 10;
            std::fflush(nullptr);
            std::exit(0);
        });
        EXPECT_EQ(rc, 0);
        EXPECT_NE(access(env.id_file().c_str(), F_OK), 0);
        EXPECT_FALSE(ct_test::shm_key_exists(env.key(70)));
        EXPECT_FALSE(ct_test::shm_key_exists(env.key(78)));
        EXPECT_NE(access(backing.c_str(), F_OK), 0);

        // The creator is killed; the attached process leaves, then another
        // one ends while attached.
        for (bool detach : {true, false}) {
            SCOPED_TRACE(detach ? "detach" : "exit");
            pid_t creator = start_creator(c.backing);
            ASSERT_GT(creator, 0);
            // `attached` says the user has joined, `go` lets it end.
            int attached[2], go[2];
            ASSERT_EQ(pipe(attached), 0);
            ASSERT_EQ(pipe(go), 0);
            std::fflush(nullptr);
            pid_t user = fork();
            if (user == 0) {
                close(attached[0]);
                close(go[1]);
                ArenaHandle h{};
                char ok = SMAttachToArena(&h) == 0 ? 'y' : 'n';
                if (write(attached[1], &ok, 1) != 1 || ok != 'y') _exit(10);
                char c = 0;
                if (read(go[0], &c, 1) != 1) _exit(11);
                if (detach) SMDetachFromArena(&h);
                std::fflush(nullptr);
                std::exit(0);
            }
            close(attached[1]);
            close(go[0]);
            char ok = 'n';
            EXPECT_EQ(read(attached[0], &ok, 1), 1);
            close(attached[0]);
            EXPECT_EQ(ok, 'y');
            stop(creator);
            EXPECT_EQ(access(env.id_file().c_str(), F_OK), 0);
            EXPECT_EQ(write(go[1], "g", 1), 1);
            close(go[1]);
            int status = ct_test::wait_child(user, std::chrono::seconds(30));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_NE(access(env.id_file().c_str(), F_OK), 0);
            EXPECT_FALSE(ct_test::shm_key_exists(env.key(70)));
            EXPECT_FALSE(ct_test::shm_key_exists(env.key(78)));
            EXPECT_NE(access(backing.c_str(), F_OK), 0);
        }
    }
}

// A process still attached to a session that was stopped and started again
// holds the old arena only: its leaving or ending removes nothing of the new
// session's.
TEST(Arena, AProcessOfAStoppedSessionLeavesTheNextSessionBe) {
    ArenaEnv env("restart");
    for (bool detach : {true, false}) {
        SCOPED_TRACE(detach ? "detach" : "exit");
        // The first session's creator stops its arena when told to.
        int stop_first[2], first_up[2];
        ASSERT_EQ(pipe(stop_first), 0);
        ASSERT_EQ(pipe(first_up), 0);
        std::fflush(nullptr);
        pid_t first = fork();
        if (first == 0) {
            close(stop_first[1]);
            close(first_up[0]);
            ArenaHandle h{};
            char ok = SMCreateArena(&h, kHeap, nullptr) == 0 && h.address ? 'y' : 'n';
            if (write(first_up[1], &ok, 1) != 1 || ok != 'y') _exit(10);
            char c = 0;
            if (read(stop_first[0], &c, 1) != 1) _exit(11);
            SMExit(&h, 1);
            _exit(0);
        }
        close(stop_first[0]);
        close(first_up[1]);
        char ok = 'n';
        EXPECT_EQ(read(first_up[0], &ok, 1), 1);
        close(first_up[0]);
        ASSERT_EQ(ok, 'y');
        // A user of the first session, which leaves (or ends) when told to.
        int attached[2], go[2];
        ASSERT_EQ(pipe(attached), 0);
        ASSERT_EQ(pipe(go), 0);
        std::fflush(nullptr);
        pid_t user = fork();
        if (user == 0) {
            close(attached[0]);
            close(go[1]);
            ArenaHandle h{};
            char joined = SMAttachToArena(&h) == 0 ? 'y' : 'n';
            if (write(attached[1], &joined, 1) != 1 || joined != 'y') _exit(10);
            char c = 0;
            if (read(go[0], &c, 1) != 1) _exit(11);
            if (detach) SMDetachFromArena(&h);
            std::fflush(nullptr);
            std::exit(0);
        }
        close(attached[1]);
        close(go[0]);
        EXPECT_EQ(read(attached[0], &ok, 1), 1);
        close(attached[0]);
        EXPECT_EQ(ok, 'y');
        // The first session stops; the next one starts.
        EXPECT_EQ(write(stop_first[1], "s", 1), 1);
        close(stop_first[1]);
        int status = ct_test::wait_child(first, std::chrono::seconds(30));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        pid_t second = start_creator();
        ASSERT_GT(second, 0);
        EXPECT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        status = ct_test::wait_child(user, std::chrono::seconds(30));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(access(env.id_file().c_str(), F_OK), 0);
        EXPECT_TRUE(ct_test::shm_key_exists(env.key(70)));
        EXPECT_EQ(in_child([] {
                      ArenaHandle h{};
                      return SMAttachToArena(&h) == 0 && h.address ? 0 : 1;
                  }),
                  0);
        // The next session ends too; an attach then clears what it left.
        stop(second);
        in_child([] {
            ArenaHandle h{};
            testing::internal::CaptureStderr();
            SMAttachToArena(&h);
            testing::internal::GetCapturedStderr();
            return 0;
        });
        EXPECT_NE(access(env.id_file().c_str(), F_OK), 0);
    }
}

TEST(Arena, CreatorOwnsRemovalAndAttachedProcessesRemoveNothing) {
    ArenaEnv env("owner");
    ArenaHandle h{};
    ASSERT_EQ(SMCreateArena(&h, kHeap, nullptr), 0);
    ASSERT_EQ(h.address, reinterpret_cast<void*>(TBK_DEFAULT_ATTACH_ADDRESS));

    // A second creation in the creator is refused.
    ArenaHandle again{reinterpret_cast<void*>(1)};
    EXPECT_EQ(SMCreateArena(&again, kHeap, nullptr), 1);
    EXPECT_EQ(again.address, nullptr);

    int rc = in_child([] {
        ArenaHandle mine{};
        if (SMDetachFromArena(&mine) != 0) return 10;  // drop what fork gave us
        if (SMAttachToArena(&mine) != 0) return 11;
        SMExit(&mine, 1);
        if (SMResetError() != 4) return 12;
        if (SMDestroyArena(&mine) != 4) return 13;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ct_test::shm_key_exists(env.key(70)));
    EXPECT_TRUE(ct_test::shm_key_exists(env.key(78)));
    EXPECT_EQ(access(env.id_file().c_str(), F_OK), 0);

    SMExit(&h, 1);
    EXPECT_EQ(SMResetError(), 0);
    EXPECT_FALSE(ct_test::shm_key_exists(env.key(70)));
    EXPECT_FALSE(ct_test::shm_key_exists(env.key(78)));
    EXPECT_NE(access(env.id_file().c_str(), F_OK), 0);
    SMDetachFromArena(&h);
}

TEST(Arena, CreatorCanCreateAgainAfterEndingItsArena) {
    ArenaEnv env("again");
    for (const char* backing : {static_cast<const char*>(nullptr), "file"}) {
        std::string path = backing ? env.file("IMWIN.SHM") : std::string();
        for (int round = 0; round < 2; ++round) {
            ArenaHandle h{};
            ASSERT_EQ(SMCreateArena(&h, kHeap, backing ? path.c_str() : nullptr), 0) << round;
            ASSERT_EQ(h.address, reinterpret_cast<void*>(TBK_DEFAULT_ATTACH_ADDRESS)) << round;
            void* p = SMMalloc(&h, 100);
            EXPECT_NE(p, nullptr);
            SMPutInfo(&h, p);
            EXPECT_EQ(SMGetInfo(&h), p);
            SMExit(&h, 1);
            EXPECT_EQ(SMResetError(), 0);
        }
    }
    EXPECT_FALSE(ct_test::shm_key_exists(env.key(70)));
    EXPECT_FALSE(ct_test::shm_key_exists(env.key(78)));
}

TEST(Arena, DetachedProcessHoldsNothingToRemove) {
    ArenaEnv env("detach");
    ArenaHandle h{};
    ASSERT_EQ(SMCreateArena(&h, kHeap, nullptr), 0);
    int rc = in_child([] {
        ArenaHandle mine{};
        SMDetachFromArena(&mine);
        SMExit(nullptr, 1);
        return SMResetError();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ct_test::shm_key_exists(env.key(70)));
    EXPECT_EQ(access(env.id_file().c_str(), F_OK), 0);
    SMExit(&h, 1);
    SMDetachFromArena(&h);
}

TEST(Arena, CreationIsRefusedWhileAnotherProcessKeepsTheArenaLive) {
    ArenaEnv env("live");
    pid_t creator = start_creator();
    ASSERT_GT(creator, 0);
    ArenaHandle h{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMCreateArena(&h, kHeap, nullptr), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.address, nullptr);
    EXPECT_NE(err.find("SMCreateArena: the arena of this user is live"), std::string::npos) << err;
    stop(creator);

    // Now stale: creation cleans it up and succeeds.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMCreateArena(&h, kHeap, nullptr), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(h.address, nullptr);
    SMExit(&h, 1);
    SMDetachFromArena(&h);
}

TEST(Arena, RootBlockIsFoundInASecondProcess) {
    ArenaEnv env("root");
    ArenaHandle h{};
    ASSERT_EQ(SMCreateArena(&h, kHeap, nullptr), 0);
    ASSERT_NE(h.address, nullptr);
    auto* root = static_cast<char*>(SMMalloc(&h, 64));
    ASSERT_NE(root, nullptr);
    std::strcpy(root, "session root");
    SMPutInfo(&h, root);
    EXPECT_EQ(SMGetInfo(&h), root);

    int rc = in_child([root] {
        ArenaHandle mine{};
        SMDetachFromArena(&mine);  // a mapping of its own, not the inherited one
        if (SMAttachToArena(&mine) != 0) return 10;
        char* seen = static_cast<char*>(SMGetInfo(&mine));
        if (seen != root) return 11;
        return std::strcmp(seen, "session root") == 0 ? 0 : 12;
    });
    EXPECT_EQ(rc, 0);
    SMExit(&h, 1);
    SMDetachFromArena(&h);
}

TEST(Arena, FileBackedArenaIsSharedAndRemovedWithItsFile) {
    ArenaEnv env("file");
    std::string path = env.file("IMWIN.SHM");
    ArenaHandle h{};
    ASSERT_EQ(SMCreateArena(&h, kHeap, path.c_str()), 0);
    ASSERT_NE(h.address, nullptr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<size_t>(st.st_size), kHeap + 2216);
    EXPECT_FALSE(ct_test::shm_key_exists(env.key(78)));

    int* shared = static_cast<int*>(SMCalloc(&h, 1, sizeof(int)));
    ASSERT_NE(shared, nullptr);
    SMPutInfo(&h, shared);
    int rc = in_child([] {
        ArenaHandle mine{};
        SMDetachFromArena(&mine);
        if (SMAttachToArena(&mine) != 0) return 10;
        int* p = static_cast<int*>(SMGetInfo(&mine));
        *p = 42;
        void* extra = SMMalloc(&mine, 1000);
        if (!extra) return 11;
        SMFree(&mine, extra);
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(*shared, 42);
    SMExit(&h, 1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    SMDetachFromArena(&h);
}

TEST(Arena, LongBackingPathIsStoredCutTo4095Characters) {
    ArenaEnv env("long");
    std::string path = "/tmp/" + std::string(4995, 'x');
    ArenaHandle h{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMCreateArena(&h, kHeap, path.c_str()), 0);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.address, nullptr);  // no such file can be made
    EXPECT_NE(err.find("SMCreateArena() -- mm_create()"), std::string::npos);
    int id = tbk_test::read_id_file(env.id_file());
    ASSERT_GE(id, 0);
    auto* ctl = static_cast<ArenaControlSegment*>(shmat(id, nullptr, SHM_RDONLY));
    ASSERT_NE(ctl, reinterpret_cast<void*>(-1));
    EXPECT_EQ(std::strlen(ctl->backingPath), 4095u);
    EXPECT_EQ(std::string(ctl->backingPath), path.substr(0, 4095));
    EXPECT_EQ(ctl->creator, getpid());
    EXPECT_EQ(ctl->syncFlag, 1);
    shmdt(ctl);
    SMExit(nullptr, 0);
}

TEST(Arena, AttachRefusesAnArenaMappedElsewhere) {
    ArenaEnv env("where");
    ArenaHandle h{};
    ASSERT_EQ(SMCreateArena(&h, kHeap, nullptr), 0);
    ASSERT_NE(h.address, nullptr);
    int rc = in_child([] {
        ArenaHandle mine{};
        SMDetachFromArena(&mine);
        setenv("CT_SHMSTADDR", "300000000000", 1);
        return SMAttachToArena(&mine) == 3 && mine.address == nullptr ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    SMExit(&h, 1);
    SMDetachFromArena(&h);
}

TEST(Arena, ObjectsOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand objects to another user";
    ArenaEnv env("peer");
    const uid_t other = 1001;  // ctuser, made by scripts/setup

    // An id file of another user.
    ct_test::write_file(env.id_file(), "1\n");
    ASSERT_EQ(chown(env.id_file().c_str(), other, other), 0);
    ArenaHandle h{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMAttachToArena(&h), 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("belongs to user 1001"), std::string::npos) << err;
    unlink(env.id_file().c_str());

    // A live arena whose control segment another user owns.
    ASSERT_EQ(SMCreateArena(&h, kHeap, nullptr), 0);
    int id = tbk_test::read_id_file(env.id_file());
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    ds.shm_perm.uid = other;
    ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
    int rc = in_child([] {
        ArenaHandle mine{};
        SMDetachFromArena(&mine);
        return SMAttachToArena(&mine) == 3 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    ds.shm_perm.uid = 0;
    shmctl(id, IPC_SET, &ds);

    // A data segment another user owns.
    int data = shmget(env.key(78), 0, 0);
    ASSERT_GE(data, 0);
    ASSERT_EQ(shmctl(data, IPC_STAT, &ds), 0);
    ds.shm_perm.uid = other;
    ASSERT_EQ(shmctl(data, IPC_SET, &ds), 0);
    rc = in_child([] {
        ArenaHandle mine{};
        SMDetachFromArena(&mine);
        return SMAttachToArena(&mine) == 3 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    SMExit(&h, 1);
    SMDetachFromArena(&h);
}

TEST(Arena, UtilityCalls) {
    ArenaEnv env("util");
    EXPECT_STREQ(SMGetMethod(), "TBK Hideaway manager");
    EXPECT_GT(SMGetSpaceFree(env.home().c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMGetSpaceFree("/no/such/dir"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("statfs"), std::string::npos);
    uint64_t cur = 0, max = 0;
    SMGetRLimit(&cur, &max);
    EXPECT_EQ(SMSetRLimit(cur, max), 0);

    ArenaHandle h{};
    ASSERT_EQ(SMCreateArena(&h, kHeap, nullptr), 0);
    EXPECT_EQ(SMGetSyncState(), 1);
    EXPECT_EQ(SMSetSyncState(0), 0);
    EXPECT_EQ(SMGetSyncState(), 0);
    EXPECT_EQ(SMSetSyncState(1), 1);
    EXPECT_EQ(SMSetSyncState(2), 2);  // flag was non-zero: no wait
    SMExit(&h, 1);
    SMDetachFromArena(&h);
}

}  // namespace
