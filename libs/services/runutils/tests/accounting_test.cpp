// Usage records: the checksum-guarded records file, its restore, long base
// directories, recording by another user and the two reports.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/work_dir.hpp"
#include "runutils/ct_run_utils.h"

namespace {

// Gives each test a base directory of its own and points CT_BASE at it. The path helpers all
// derive from base_, so they follow when a test calls use_base again.
class Accounting : public testing::Test {
  protected:
    void SetUp() override { use_base(dir_.file("base")); }
    // The library keeps the usage-record paths of this test's CT_BASE.
    void TearDown() override { CTAcctForgetPaths(); }
    // A test that wants another base must call this before its first CTAcct call, because the
    // library holds on to the paths it has worked out until CTAcctForgetPaths.
    void use_base(const std::string& base) {
        base_ = base;
        std::string made;
        // Makes each leading part of the path in turn: "/a/b" gives "/a" and then, once find
        // returns npos, the whole "/a/b". Parts that exist already make mkdir fail, which does no
        // harm, so its result is ignored.
        for (size_t at = 0; at != std::string::npos;) {
            at = base.find('/', at + 1);
            made = base.substr(0, at);
            mkdir(made.c_str(), 0755);
        }
        mkdir((base + "/config").c_str(), 0755);
        dir_.setenv("CT_BASE", base);
    }
    std::string folder() const { return base_ + "/config/.ctaf"; }
    std::string records() const { return folder() + "/.cta"; }
    std::string checksum() const { return folder() + "/.ctac"; }
    // Lets the real md5sum judge the checksum file, which names the records file by its full path.
    // The result is 0 only when the records match.
    int md5sum_check() {
        return ct_test::run_program({"/usr/bin/md5sum", "--status", "--check", checksum()},
                                    dir_.file("md5sum.log"));
    }

    ct_test::WorkDir dir_{"ac"};
    std::string base_;
};

TEST_F(Accounting, WithoutAnEnvironmentRecordingDoesNothing) {
    EXPECT_EQ(CTAcctAccountingEntry(0), 0);
    EXPECT_EQ(CTAcctAccountingEntry(1), 0);
    // The calls above return 0 as if they had worked, so the missing folder is what shows that
    // nothing was recorded.
    EXPECT_NE(access(folder().c_str(), F_OK), 0);
}

TEST_F(Accounting, StartAndEndAreRecordedAndPassMd5sum) {
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    // A second creation gives 1, apart from the -1 of a real refusal, and still sets the message.
    EXPECT_EQ(CTAcctCreateEnvironment(), 1);
    EXPECT_STREQ(CTAcctGetLastErrorMessage(), "The accounting environment already exists.\n");
    struct stat st;
    ASSERT_EQ(stat(folder().c_str(), &st), 0);
    // With 0733 other users can enter the folder and write in it but not list it. The files are
    // 0666 so that sessions of any user can add records.
    EXPECT_EQ(st.st_mode & 0777, 0733u);
    for (const char* name : {"/.cta", "/.ctac", "/.ctalg"}) {
        ASSERT_EQ(stat((folder() + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0666u) << name;
    }

    // The two clock readings bracket both entries, so each recorded time can be checked without
    // knowing the exact second.
    long before = long(time(nullptr));
    EXPECT_EQ(CTAcctAccountingEntry(0), 0) << CTAcctGetLastErrorMessage();
    EXPECT_EQ(CTAcctAccountingEntry(2), 0);  // no such kind: nothing written
    EXPECT_EQ(CTAcctAccountingEntry(1), 0) << CTAcctGetLastErrorMessage();
    long after = long(time(nullptr));
    EXPECT_EQ(md5sum_check(), 0) << ct_test::read_file(checksum());
    // An md5sum line is 32 hex digits, two blanks and the path, so cutting 32 characters leaves
    // the part known beforehand.
    EXPECT_EQ(ct_test::read_file(checksum()).substr(32), "  " + records() + "\n");
    // The backup follows the records after each accepted entry; restoring depends on this copy.
    EXPECT_EQ(ct_test::read_file(folder() + "/.ctalg"), ct_test::read_file(records()));

    // r, time, kind, uid 0 + r on each line.
    std::string text = ct_test::read_file(records());
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 2u) << text;
    for (int i = 0; i < 2; ++i) {
        const std::string& line = lines[size_t(i)];
        // Three digits of r, ten of time and one of kind make 14, and uid + r has at least two
        // more because the smallest r is 48.
        ASSERT_GE(line.size(), 16u) << line;
        // For "0651700000000065" r is 65, the time 1700000000, the kind 0 and the rest 65, which
        // gives uid 0.
        int r = std::stoi(line.substr(0, 3));
        EXPECT_TRUE(std::isalnum(r)) << line;
        long when = std::stol(line.substr(3, 10));
        EXPECT_GE(when, before);
        EXPECT_LE(when, after);
        EXPECT_EQ(line[13], '0' + i);
        // Taking r away must leave 0, so this holds only when the test runs as root.
        EXPECT_EQ(std::stoi(line.substr(14)) - r, 0) << line;
    }
}

TEST_F(Accounting, TamperedRecordsAreRefusedUntilRestored) {
    ASSERT_EQ(CTAcctCreateEnvironment(), 0);
    ASSERT_EQ(CTAcctAccountingEntry(0), 0);
    std::string good = ct_test::read_file(records());
    // The added line is well formed: r 65, time 1700000000, kind 1 and 50565, thus uid 50500. Only
    // the checksum can give it away.
    ct_test::write_file(records(), good + "0651700000000150565\n");
    // Sets the mode the environment uses, so that the content is the only difference.
    chmod(records().c_str(), 0666);
    EXPECT_EQ(CTAcctAccountingEntry(1), -2);
    EXPECT_STREQ(CTAcctGetLastErrorMessage(),
                 "Celestor accounting system may have been tampered with! Error Code: 3.\n");
    EXPECT_EQ(ct_test::read_file(records()), good + "0651700000000150565\n");  // nothing added

    ASSERT_EQ(CTAcctRestoreEnvironment(), 0) << CTAcctGetLastErrorMessage();
    EXPECT_EQ(ct_test::read_file(records()), good);
    // An accepted entry after the restore shows that records and checksum agree again.
    EXPECT_EQ(CTAcctAccountingEntry(1), 0) << CTAcctGetLastErrorMessage();
    EXPECT_EQ(md5sum_check(), 0);

    // A missing checksum file fails the test too.
    ASSERT_EQ(unlink(checksum().c_str()), 0);
    EXPECT_EQ(CTAcctAccountingEntry(0), -2);
}

TEST_F(Accounting, RestoreNeedsAnEnvironmentAndABackup) {
    // Both refusals return -1, so only the message tells a missing environment from a missing
    // backup.
    EXPECT_EQ(CTAcctRestoreEnvironment(), -1);
    EXPECT_STREQ(CTAcctGetLastErrorMessage(),
                 "The accounting environment does not exist.\nUse the \"initialize\" option "
                 "instead.\n");
    ASSERT_EQ(CTAcctCreateEnvironment(), 0);
    ASSERT_EQ(unlink((folder() + "/.ctalg").c_str()), 0);
    EXPECT_EQ(CTAcctRestoreEnvironment(), -1);
    EXPECT_STREQ(CTAcctGetLastErrorMessage(),
                 "A backup of the last known good accounting\nfile does not exist.\n");
}

TEST_F(Accounting, LongBaseDirectoryWorks) {
    std::string base = dir_.file("b");
    while (base.size() < 200) base += "/dddddddddddddddddddd";
    // Each round adds 21 characters, so the cut at 200 could fall on a slash; the next check rules
    // that out. The records path is then 218 characters long, 200 plus the 18 of
    // "/config/.ctaf/.cta".
    base.resize(200);
    ASSERT_NE(base.back(), '/');
    use_base(base);
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    EXPECT_EQ(CTAcctAccountingEntry(0), 0) << CTAcctGetLastErrorMessage();
    EXPECT_EQ(CTAcctAccountingEntry(1), 0) << CTAcctGetLastErrorMessage();
    EXPECT_EQ(md5sum_check(), 0);
}

// Every user's session appends to root's records.
TEST_F(Accounting, AnotherUserRecordsAndOnlyRootAdministers) {
    if (!ct_test::can_run_unprivileged() || geteuid() != 0) GTEST_SKIP() << "needs root and ctuser";
    // The other user needs a base it can reach, so this test leaves the folder that SetUp
    // prepared.
    std::string shared = ct_test::make_shared_folder("acct");
    use_base(shared + "/base");
    // mkdir applies the umask, which could shut the other user out; chmod sets the mode exactly.
    chmod((shared + "/base").c_str(), 0755);
    chmod((shared + "/base/config").c_str(), 0755);
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    // Each step has a return code of its own, 10 to 13, so a failure of the status check below
    // names the step that went wrong.
    int status = ct_test::run_unprivileged([] {
        if (CTAcctCreateEnvironment() != -1) return 10;
        if (std::string(CTAcctGetLastErrorMessage()) !=
            "You must be logged in as root to create the accounting environment.\n")
            return 11;
        if (CTAcctRestoreEnvironment() != -1) return 12;
        return CTAcctAccountingEntry(0) == 0 ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
    std::string line = ct_test::read_file(records());
    ASSERT_GT(line.size(), 15u);
    int r = std::stoi(line.substr(0, 3));
    // A uid above 0 shows that the record names the calling user and not root, who owns the
    // environment.
    EXPECT_GT(std::stol(line.substr(14)) - r, 0) << line;
    EXPECT_EQ(md5sum_check(), 0);
    ct_test::remove_tree(shared);
}

// Reports over a hand-written records file: r = 65 and user 500 is "565".
class Reports : public Accounting {
  protected:
    void SetUp() override {
        Accounting::SetUp();
        mkdir(folder().c_str(), 0733);
    }
    // line(kT, 0, 500) gives "06517000000000565": 065, 1700000000, 0 and 565, which is 500 + 65.
    static std::string line(long when, int kind, int user, int r = 65) {
        char text[64];
        std::snprintf(text, sizeof text, "%03d%ld%d%d\n", r, when, kind, user + r);
        return text;
    }
};

// Has ten digits, as the fixed columns of a record need, and keeps them with the offsets used
// below.
constexpr long kT = 1700000000;

TEST_F(Reports, SummaryAndDetailsOfRepeatedStartsAndLoneEnds) {
    ct_test::write_file(
        records(), line(kT, 0, 500) + line(kT + 3600, 0, 500, 48) + line(kT + 9000, 1, 500) +
                       line(kT + 100, 1, 501, 122) + line(kT + 200, 0, 0) + line(kT + 2000, 1, 0) +
                       line(kT + 50000, 0, 502) + "short\n" + line(kT + 60000, 1, 502));
    int* users = nullptr;
    float* hours = nullptr;
    int count = -1;
    testing::internal::CaptureStderr();
    // User 0 asks for all users here, not for root alone.
    ASSERT_EQ(CTAcctGetUsageSummary(kT, kT + 100000, 0, &users, &hours, &count), 0);
    std::string warned = testing::internal::GetCapturedStderr();
    ASSERT_EQ(count, 4);  // in the order of the first record; reading ends at "short"
    EXPECT_EQ(users[0], 500);
    // The start at kT has no end before the next start, so it is dropped with a warning. The
    // second runs from 3600 to 9000, and 5400 seconds are 1.5 hours.
    EXPECT_FLOAT_EQ(hours[0], 1.5f);  // only the second session
    EXPECT_EQ(users[1], 501);
    EXPECT_FLOAT_EQ(hours[1], 0.0f);  // a lone end is ignored
    EXPECT_EQ(users[2], 0);
    EXPECT_FLOAT_EQ(hours[2], 1800.0f / 3600.0f);
    EXPECT_EQ(users[3], 502);
    // The end of user 502 stands after "short" and is never read, so the session stays open and
    // counts no time.
    EXPECT_FLOAT_EQ(hours[3], 0.0f);
    // The caller owns both arrays and releases them with free.
    std::free(users);
    std::free(hours);
    EXPECT_NE(
        warned.find("WARNING: Accounting detected an unterminated Celestor session\nfor User "),
        std::string::npos)
        << warned;
    EXPECT_NE(warned.find(", UID 500, starting at "), std::string::npos) << warned;
    // The one warning starts at position 0, so searching from 1 must find no other. The lone end
    // of 501 and the open start of 502 raise none here.
    EXPECT_EQ(warned.find("WARNING", 1), std::string::npos) << "one warning";

    // One user: counted only with a completed session.
    struct Case {
        int user;
        int count;
    };
    for (Case c : {Case{500, 1}, Case{501, 0}, Case{502, 0}, Case{0, 4}, Case{777, 0}}) {
        users = nullptr;
        hours = nullptr;
        testing::internal::CaptureStderr();
        ASSERT_EQ(CTAcctGetUsageSummary(kT, kT + 100000, c.user, &users, &hours, &count), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(count, c.count) << c.user;
        if (c.user == 500 && count == 1) {
            EXPECT_EQ(users[0], 500);
            EXPECT_FLOAT_EQ(hours[0], 1.5f);
        }
        // With a count of 0 the pointers may still be null, which free accepts.
        std::free(users);
        std::free(hours);
    }

    long* starts = nullptr;
    long* ends = nullptr;
    testing::internal::CaptureStderr();
    // Unlike the summary, the details keep incomplete sessions as rows, with -1 for the missing
    // start or end.
    ASSERT_EQ(CTAcctGetUsageDetails(kT, kT + 100000, 500, &starts, &ends, &count), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(count, 2);
    EXPECT_EQ(starts[0], kT);
    EXPECT_EQ(ends[0], -1);
    EXPECT_EQ(starts[1], kT + 3600);
    EXPECT_EQ(ends[1], kT + 9000);
    std::free(starts);
    std::free(ends);

    testing::internal::CaptureStderr();
    ASSERT_EQ(CTAcctGetUsageDetails(kT, kT + 100000, 501, &starts, &ends, &count), 0);
    warned = testing::internal::GetCapturedStderr();
    ASSERT_EQ(count, 1);
    EXPECT_EQ(starts[0], -1);
    EXPECT_EQ(ends[0], kT + 100);
    EXPECT_NE(warned.find("Accounting detected an unterminated Celestor session\nfor User "),
              std::string::npos);
    EXPECT_NE(warned.find(", UID 501, ending at "), std::string::npos) << warned;
    std::free(starts);
    std::free(ends);

    // The range limits the records; no user is refused.
    ASSERT_EQ(CTAcctGetUsageDetails(kT + 3000, kT + 100000, 500, &starts, &ends, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(starts[0], kT + 3600);
    EXPECT_EQ(ends[0], kT + 9000);
    std::free(starts);
    std::free(ends);
    // User 0 stands for everyone in the summary but is refused here with 1.
    EXPECT_EQ(CTAcctGetUsageDetails(kT, kT + 100000, 0, &starts, &ends, &count), 1);
    EXPECT_STREQ(CTAcctGetLastErrorMessage(),
                 "You must provide a valid user login name for a details report.\n");
}

TEST_F(Reports, MissingRecordsGiveEmptyReports) {
    int* users = nullptr;
    float* hours = nullptr;
    int count = -1;
    // SetUp made the folder but no records file. That is an empty report and not an error, and the
    // users pointer stays null.
    EXPECT_EQ(CTAcctGetUsageSummary(0, kT, 0, &users, &hours, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(users, nullptr);
}

TEST(RandomByte, IsTheCodeOfALetterOrDigit) {
    // The value is random, so one call would prove little. Letters and digits have codes from 48
    // to 122, which fit the three digits of a record.
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::isalnum(iGetRandByte()));
}

}  // namespace
