// Session start: the arena size rule and the working set and unit.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ct_test/arena_env.hpp"
#include "ct_test/work_dir.hpp"
#include "session_fixture.hpp"

namespace {

using ct_test::ArenaEnv;

// Checks how settings turn into the arena's size in megabytes and into the working set and unit.
// IKGetSHMSize settles its answer once per process, so the size tests ask it in forked children
// and get a verdict back as exit status. The working-set tests call apply_working_set in a running
// session, then read the result from the control block and the user file.
struct SizeCase {
    const char* name;
    const char* value;  // NULL: unset
    int megabytes;
};

class SessionSize : public session_test::SettingsTest {};

// The size is decided once per process, so every row runs in a child.
TEST_F(SessionSize, ArenaSizeFromSettings) {
    const SizeCase cases[] = {
        {"below the floor", "10", 30}, {"above the cap", "20000", 15000},
        {"not a number", "big", 30},   {"unset", nullptr, 2000},
        {"in range", "64", 64},
    };
    for (const SizeCase& c : cases) {
        ArenaEnv env{"sz"};
        if (c.value) env.dir().setenv("CT_SIZE", c.value);
        std::fflush(nullptr);
        pid_t pid = fork();
        // The child compares for itself and reports only match or mismatch, because sizes such as
        // 2000 or 15000 do not fit in an exit status. _exit skips destructors, so the child does
        // not take down the parent's env.
        if (pid == 0) _exit(IKGetSHMSize() == c.megabytes ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    }
}

TEST_F(SessionSize, LaterSizeKeysCountWhenEarlierAreUnset) {
    ArenaEnv env{"sz"};
    env.dir().setenv("LV_SIZE", "120");
    env.dir().setenv("QEN_SIZE", "300");
    std::fflush(nullptr);
    pid_t pid = fork();
    // With CT_SIZE unset, LV_SIZE is asked before QEN_SIZE, so 120 wins over 300.
    if (pid == 0) _exit(IKGetSHMSize() == 120 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct WorkingCase {
    const char* name;
    int arena_mb;
    const char* set;   // CT_WORKING_SET or NULL
    const char* unit;  // CT_WORKING_UNIT or NULL
    int want_set, want_unit;
    bool saved;
};

// GoogleTest finds this overload by its name and prints the case's name instead of its raw bytes.
void PrintTo(const WorkingCase& c, std::ostream* os) {
    *os << c.name;
}

class WorkingSet : public session_test::Session, public testing::WithParamInterface<WorkingCase> {};

TEST_P(WorkingSet, SetAndUnitFollowTheArena) {
    const WorkingCase& c = GetParam();
    std::string file = std::string(IWGetUserConfigDirectory()) + "/user.ctrc";
    // Any earlier user file goes first, so what is found below was written by this call.
    unlink(file.c_str());
    if (c.set) env_.dir().setenv("CT_WORKING_SET", c.set);
    if (c.unit) env_.dir().setenv("CT_WORKING_UNIT", c.unit);

    // arena_mb is only the figure given to the rule; the session's real arena keeps the fixture's
    // size.
    EXPECT_EQ(imwin::apply_working_set(c.arena_mb), c.saved ? 1 : 0);
    EXPECT_EQ(IW_imwin_ptr->workingSetBytes, uint64_t(c.want_set) << 20);
    EXPECT_EQ(IW_imwin_ptr->workingUnitBytes, uint64_t(c.want_unit) << 20);
    EXPECT_EQ(IW_imwin_ptr->evictMode, 1);

    std::string saved = ct_test::read_file(file);
    if (c.saved) {
        EXPECT_NE(saved.find(std::to_string(c.want_unit)), std::string::npos) << saved;
        EXPECT_NE(saved.find("CT_WORKING_UNIT"), std::string::npos) << saved;
    } else {
        EXPECT_EQ(saved.find("CT_WORKING"), std::string::npos) << saved;
    }
}

// The set stays 30 below a small arena: 500 gives 470 and 64 gives 34. A negative or too large set
// falls back to 1800. The unit is at most a fifth of the set, rounded down: 470 gives 94, 34 gives
// 6, and 500 asked of 1800 gives 360. It is saved just where this limit lowered it.
INSTANTIATE_TEST_SUITE_P(
    Rule, WorkingSet,
    testing::Values(WorkingCase{"Defaults", 2000, nullptr, nullptr, 1800, 100, false},
                    WorkingCase{"SmallArena", 500, nullptr, nullptr, 470, 94, true},
                    WorkingCase{"TestArena", 64, nullptr, nullptr, 34, 6, true},
                    WorkingCase{"LargeUnit", 2000, nullptr, "500", 1800, 360, true},
                    WorkingCase{"NegativeSet", 2000, "-4", nullptr, 1800, 100, false},
                    WorkingCase{"TooLargeSet", 20000, "16000", "10", 1800, 10, false},
                    WorkingCase{"TextUnit", 2000, "1000", "lots", 1000, 100, false}),
    [](const testing::TestParamInfo<WorkingCase>& info) { return std::string(info.param.name); });

using SessionStart = session_test::Session;

TEST_F(SessionStart, PageThresholdFromSettings) {
    env_.dir().setenv("LV_PGTHRESH", "4096");
    imwin::apply_working_set(2000);
    EXPECT_EQ(IW_imwin_ptr->pageThreshold, 4096);
}

}  // namespace
