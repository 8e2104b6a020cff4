// Session start's arena and control block, attach and detach, the private
// directory.

#include <sys/ipc.h>
#include <sys/sem.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "session_fixture.hpp"

using ct_test::ArenaEnv;
using session_test::as_other_program;
using session_test::Session;

namespace {

// Follows a session from start to end: create_session_core builds the arena, the control block and
// two semaphores, other programs attach to them, and IWStop ends the session. The SessionCore
// tests start a session by hand inside their own ArenaEnv, so they must also end it with SMExit
// and IWDetach; tests on the Session fixture find one running. What a second program sees is
// checked in a forked child, whose exit status says which step went wrong. The last test leaves
// sessions aside and checks which private directory is chosen and when it is refused.
int semaphore_value(int id) {
    return semctl(id, 0, GETVAL);
}

class SessionCore : public session_test::SettingsTest {};

TEST_F(SessionCore, StartValuesOfTheControlBlock) {
    ArenaEnv env("core");
    // Screen values outside their limits are pulled in: x -5 becomes 0, width 2000 becomes 1280
    // and height 0 becomes 1, while y 10 stays as given.
    ASSERT_EQ(imwin::create_session_core(ArenaEnv::kSessionHeap, nullptr, -5, 10, 2000, 0), 1);
    SessionControlBlock* scb = IW_imwin_ptr;
    ASSERT_NE(scb, nullptr);
    EXPECT_EQ(SMGetInfo(&IW_arena_ptr), scb);
    EXPECT_EQ(scb->maxWindows, 100);
    // -1 means no window here, because 0 is a valid index into windows.
    EXPECT_EQ(scb->displayListTop, -1);
    EXPECT_EQ(scb->displayListLast, -1);
    EXPECT_EQ(scb->windowCount, 0);
    EXPECT_EQ(scb->screenX, 0);
    EXPECT_EQ(scb->screenY, 10);
    EXPECT_EQ(scb->screenWidth, 1280);
    EXPECT_EQ(scb->screenHeight, 1);
    EXPECT_EQ(scb->lutMaxIndex, -1);
    EXPECT_EQ(scb->lutMinIndex, 0);
    EXPECT_EQ(scb->nextGraphicsId, 1);
    EXPECT_EQ(scb->namedBlockHead, nullptr);
    EXPECT_EQ(scb->namedBlockCount, 0);
    ASSERT_NE(scb->spareTable, nullptr);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(scb->spareTable[i], 0);
    ASSERT_NE(scb->windows, nullptr);
    for (int w = 0; w < 100; ++w) {
        EXPECT_EQ(scb->windows[w].prevDisplayed, -1);
        EXPECT_EQ(scb->windows[w].nextDisplayed, -1);
        EXPECT_EQ(scb->windows[w].exists, 0);
    }
    // Without IPC_CREAT, semget only looks up what exists under the key. Had no semaphore been
    // made, both sides could be -1 and agree; the value checks below rule that out, since reading
    // the value would then fail.
    EXPECT_EQ(scb->focusSemId, semget(env.key(67), 0, 0));
    EXPECT_EQ(scb->lockSemId, semget(env.key(68), 0, 0));
    EXPECT_EQ(semaphore_value(scb->focusSemId), 1);
    EXPECT_EQ(semaphore_value(scb->lockSemId), 1);
    // Names are padded with blanks to twelve characters, and the comparison counts those blanks.
    EXPECT_STREQ(IW_color_names[0], "Black       ");
    EXPECT_STREQ(IW_color_names[10], "Light Grey  ");
    EXPECT_STREQ(IW_color_names[11], "Purple      ");

    // A second start while this one runs is refused.
    ArenaHandle again{};
    EXPECT_EQ(SMCreateArena(&again, ArenaEnv::kSmallHeap, nullptr), 1);
    SMExit(&IW_arena_ptr, 1);
    IWDetach();
}

TEST_F(SessionCore, SemaphoreOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a semaphore to another user";
    ArenaEnv env("semown");
    int sem = semget(env.key(67), 1, IPC_CREAT | 0600);
    ASSERT_GE(sem, 0);
    struct semid_ds ds;
    // On Linux the caller has to define the union that semctl takes as its fourth argument.
    union {
        int val;
        struct semid_ds* buf;
    } arg;
    arg.buf = &ds;
    // IPC_SET writes owner, group and mode together, so the present values are read first and only
    // the owner is changed.
    ASSERT_EQ(semctl(sem, 0, IPC_STAT, arg), 0);
    ds.sem_perm.uid = 1001;
    ASSERT_EQ(semctl(sem, 0, IPC_SET, arg), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(imwin::create_session_core(ArenaEnv::kSessionHeap, nullptr, 0, 0, 100, 100), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not create focus semaphore."), std::string::npos) << err;
    // A failed start still leaves the control block mapped, which is why the test has to end the
    // arena as after a success.
    ASSERT_NE(IW_imwin_ptr, nullptr);
    EXPECT_EQ(IW_imwin_ptr->focusSemId, -1);
    // The failure at the focus semaphore ends the start at once: the lock semaphore is not made
    // either, although nothing occupied its key.
    EXPECT_EQ(IW_imwin_ptr->lockSemId, -1);
    EXPECT_EQ(IW_imwin_ptr->screenWidth, 0);  // the rest stays 0
    SMExit(&IW_arena_ptr, 1);
    IWDetach();
}

TEST_F(SessionCore, TooSmallAnArenaForTheWindowListsStillGivesAControlBlock) {
    ArenaEnv env("tiny");
    testing::internal::CaptureStdout();
    // 64 KiB holds the control block but not the window lists. The start gives up before it
    // reaches the semaphores, so both ids are -1 and nothing exists under key 67.
    EXPECT_EQ(imwin::create_session_core(64 * 1024, nullptr, 0, 0, 100, 100), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("IWInitLists: Error allocating IMWIN lists."), std::string::npos) << out;
    ASSERT_NE(IW_imwin_ptr, nullptr);
    EXPECT_EQ(IW_imwin_ptr->windows, nullptr);
    EXPECT_EQ(IW_imwin_ptr->focusSemId, -1);
    EXPECT_EQ(IW_imwin_ptr->lockSemId, -1);
    EXPECT_FALSE(ct_test::sem_key_exists(env.key(67)));
    SMExit(&IW_arena_ptr, 1);
    IWDetach();
}

class SessionAttach : public session_test::SettingsTest {};

TEST_F(SessionAttach, WithoutASessionAttachGivesMinusOne) {
    ArenaEnv env("nosess");
    EXPECT_EQ(IWAttach(), -1);
    EXPECT_EQ(IW_imwin_ptr, nullptr);
    EXPECT_EQ(IWAlcSHM(1, 8), nullptr);
    EXPECT_EQ(IWRtNamedSHMAdd("A"), nullptr);
}

TEST_F(Session, AnotherProgramAttachesOnceAndFindsTheControlBlock) {
    SessionControlBlock* scb = IW_imwin_ptr;
    int rc = as_other_program([scb] {
        // The control block holds plain pointers such as windows, which are valid in a second
        // program only if the arena is mapped at the same address there.
        if (IW_imwin_ptr != scb) return 1;
        if (IWAttach() != 1 || iwattach_() != 1) return 2;
        if (IW_imwin_ptr->maxWindows != 100) return 3;
        // One detach undoes three attaches, the one in as_other_program and the two above, so
        // attaches are not counted.
        if (IWDetach() != 0 || IW_imwin_ptr != nullptr) return 4;
        if (IWAlcSHM(1, 4) != nullptr) return 5;  // detached: no session
        return IWAttach() == 1 ? 0 : 6;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Session, AttachAddressComesFromTheSettingWhenTheEnvironmentLacksIt) {
    // This session maps at the default address; a program told otherwise by
    // the user's settings file cannot join it.
    const char* dir = IWGetUserConfigDirectory();
    ASSERT_NE(dir, nullptr);
    // The test process is attached already; the changed address matters to the child, which
    // detaches and attaches anew.
    ct_test::write_file(std::string(dir) + "/user.ctrc", "CT_SHMSTADDR 300000000000\n");
    int rc = as_other_program([] { return 0; });
    EXPECT_EQ(rc, 99);  // IWAttach refused: the arena lies elsewhere
    ct_test::write_file(std::string(dir) + "/user.ctrc", "CT_SHMSTADDR 200000000000\n");
    rc = as_other_program([] {
        // Only the file was written, yet the child finds the value in its environment: attaching
        // has put it there.
        const char* env = getenv("CT_SHMSTADDR");
        return env && std::strcmp(env, "200000000000") == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

// A window whose display program died keeps the semaphore made for it; the
// session's end removes it with the session's own.
TEST_F(Session, StopRemovesTheSemaphoreOfAWindowWhoseDisplayProgramDied) {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // The child must be reaped as well as finished, because an unreaped process still occupies its
    // number.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // IPC_PRIVATE gives a semaphore without a key, so the id in the window record is the only way
    // for IWStop to find it.
    const int sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    ASSERT_GE(sem, 0);
    ImageWindowRecord& rec = IW_imwin_ptr->windows[3];
    rec.graphicsSemId = sem;
    rec.monitorPid = gone;
    EXPECT_EQ(as_other_program([] { return IWStop() == 1 ? 0 : 1; }), 0);
    semid_ds ds{};
    // IPC_STAT fails once the semaphore is gone. If it is still there, it is removed before the
    // check reports it, as System V semaphores outlive the processes that made them.
    const bool left = semctl(sem, 0, IPC_STAT, &ds) == 0;
    if (left) semctl(sem, 0, IPC_RMID);
    EXPECT_FALSE(left);
}

// A display program that died leaves its process number in its window's
// record; the session's end never stops another process that has the
// number since.
TEST_F(Session, StopLeavesAProcessThatTookADeadDisplayProgramsNumber) {
    pid_t others[2];
    for (pid_t& other : others) {
        other = fork();
        if (other == 0) {
            // pause returns only after a signal, so these children stay alive unless something
            // stops them.
            pause();
            _exit(0);
        }
        ASSERT_GT(other, 0);
    }
    IW_imwin_ptr->windows[3].monitorPid = others[0];
    IW_imwin_ptr->windows[0].monitorPid = others[1];
    EXPECT_EQ(as_other_program([] { return IWStop() == 1 ? 0 : 1; }), 0);
    for (pid_t other : others) {
        int status = 0;
        // With WNOHANG, waitpid answers 0 while the child still runs and the child's number once
        // it has ended.
        EXPECT_EQ(waitpid(other, &status, WNOHANG), 0) << "process " << other << " was stopped";
        kill(other, SIGKILL);
        waitpid(other, &status, 0);
    }
}

// One state in which the private directory may be found: prepare brings the path into it, and
// refusal is a piece of the message expected on stderr.
struct PrivateDirCase {
    const char* name;
    std::function<void(const std::string& dir)> prepare;
    const char* refusal;  // nullptr: accepted
};

class PrivateDirectory : public session_test::SettingsTest {};

TEST_F(PrivateDirectory, MadePrivateAndRefusedWhenUnsafe) {
    ArenaEnv env("priv");
    char buf[512];
    ASSERT_EQ(IWGetPrivateDirectory(buf, sizeof buf), 1);
    std::string made = buf;
    EXPECT_EQ(made, env.home() + "/.celestor_private");
    struct stat st;
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string runtime = env.file("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    // Once XDG_RUNTIME_DIR is set it is preferred to the home directory used above.
    env.dir().setenv("XDG_RUNTIME_DIR", runtime);
    ASSERT_EQ(IWGetPrivateDirectory(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), runtime + "/.celestor_private");

    const std::string target = env.file("elsewhere");
    // The link's target is itself a private directory of this user, so the link alone is the
    // reason for the refusal.
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    const PrivateDirCase cases[] = {
        {"symlink", [&](const std::string& d) { ASSERT_EQ(symlink(target.c_str(), d.c_str()), 0); },
         "symbolic link"},
        {"open", [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0755), 0); },
         "open to other users"},
        {"foreign", [](const std::string& d) { ASSERT_EQ(chown(d.c_str(), 1001, 1001), 0); },
         "another user"},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "foreign" && geteuid() != 0) continue;  // needs root
        std::string d = runtime + "/.celestor_private";
        ct_test::remove_tree(d);
        // symlink fails if the path exists, so that case starts with nothing there; the others
        // need a directory whose mode or owner they can change.
        if (std::string(c.name) != "symlink") {
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        }
        c.prepare(d);
        testing::internal::CaptureStderr();
        EXPECT_EQ(IWGetPrivateDirectory(buf, sizeof buf), 0) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.refusal), std::string::npos) << c.name << ": " << err;
        // buf still held the path from the earlier success. A refusal must empty it, so that a
        // caller who ignores the result does not go on with the old path.
        EXPECT_STREQ(buf, "");
    }
}

}  // namespace
