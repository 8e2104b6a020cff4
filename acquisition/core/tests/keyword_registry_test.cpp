// The macro-command registry: registration order, the dispatcher's token,
// argument and status rules, and the two lookups.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"

namespace {

// Drives the registry through CCDSendCommand with stub handlers that append what they received to
// calls, so a test can compare the handler reached, its argument text and the status word. The
// fixture empties the registry, points cmd_status at status_word, sends error texts to dialogs and
// registers two tables. That gives the list MESSAGE 0, BEEP 1, GETXYZ 2, GETZ 3, PCTALK 4, on
// which the expected indices rely. The stubs finish by writing status_to_leave, which lets a test
// choose how a dispatch ends.
struct Call {
    std::string keyword;
    // Kept apart from text, because a null pointer and an empty string both leave text as "".
    bool null_args;
    std::string text;
};
std::vector<Call> calls;
std::vector<std::string> dialogs;
int32_t status_word = 0;
int32_t status_to_leave = 1;

// Copies the argument text at once, since a later dispatch of the same keyword overwrites the
// buffer that args points into.
void record(const char* keyword, void* args) {
    calls.push_back({keyword, args == nullptr, args ? static_cast<const char*>(args) : ""});
    if (cmd_status) {
        // The dispatcher has already set the status to 1.
        EXPECT_EQ(*cmd_status, 1);
        *cmd_status = status_to_leave;
    }
}
void message_handler(void* args) {
    record("MESSAGE", args);
}
void beep_handler(void* args) {
    record("BEEP", args);
}
void getxyz_handler(void* args) {
    record("GETXYZ", args);
}
void getz_handler(void* args) {
    record("GETZ", args);
}
void pctalk_handler(void* args) {
    record("PCTALK", args);
}

CCDStruct record_storage{};
CCDStruct* const record_ptr = &record_storage;

class KeywordRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        vResetKeywordRegistry();
        calls.clear();
        dialogs.clear();
        status_to_leave = 1;
        status_word = 0;
        saved_status_ = cmd_status;
        cmd_status = &status_word;
        vSetKeywordErrorSink([](const char* text) { dialogs.emplace_back(text); });

        // The nullptr ends the name table. The handler table has no end mark, so it needs one
        // entry for each name, in the same order.
        static const char* const first[] = {"MESSAGE", "BEEP", nullptr};
        static const KeywordHandler first_handlers[] = {message_handler, beep_handler};
        static const char* const second[] = {"GETXYZ", "GETZ", "^PCTALK", nullptr};
        static const KeywordHandler second_handlers[] = {getxyz_handler, getz_handler,
                                                         pctalk_handler};
        ASSERT_EQ(K3DRegisterKeywords(record_ptr, first, first_handlers), 1);
        ASSERT_EQ(K3DRegisterKeywords(record_ptr, second, second_handlers), 1);
    }
    void TearDown() override {
        vSetKeywordErrorSink(nullptr);
        cmd_status = saved_status_;
        vResetKeywordRegistry();
    }
    int32_t* saved_status_ = nullptr;
};

// table_position starts again at 0 with each table, while iLookupKeyword counts along the whole
// list: PCTALK is third in the second table (position 2) but fifth overall (index 4). The mark is
// dropped when the name is stored, so looking up "^PCTALK" finds nothing.
TEST_F(KeywordRegistry, TablesAppendInOrderAndHiddenNamesLoseTheirMark) {
    EXPECT_EQ(iKeywordCount(), 5);
    std::vector<std::string> names;
    std::vector<int> positions;
    for (const KeywordNode* node = psKeywordListHead(); node; node = node->next) {
        names.push_back(node->keyword);
        positions.push_back(node->table_position);
        EXPECT_EQ(node->pid, getpid());
        EXPECT_EQ(node->hidden, names.back() == "PCTALK" ? 1 : 0);
        if (node->next) {
            EXPECT_EQ(node->next->prev, node);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"MESSAGE", "BEEP", "GETXYZ", "GETZ", "PCTALK"}));
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 0, 1, 2}));
    EXPECT_EQ(record_storage.keyword_head, psKeywordListHead());
    EXPECT_EQ(record_storage.registry_pid, 0);
    EXPECT_EQ(iLookupKeyword("pctalk"), 4);
    EXPECT_EQ(iLookupKeyword("^PCTALK"), -1);
    EXPECT_EQ(iLookupKeyword(nullptr), -1);

    static const char* const more[] = {"X", nullptr};
    // A null record is refused with 0 before the null handler table matters, and the count stays
    // at 5.
    EXPECT_EQ(K3DRegisterKeywords(nullptr, more, nullptr), 0);
    EXPECT_EQ(iKeywordCount(), 5);
}

struct DispatchCase {
    const char* line;
    const char* keyword;  // handler expected, or nullptr for none
    bool null_args;
    const char* text;
    int result;
    int status;
};

// The argument text starts one character after the keyword's length, counted from the start of the
// line. "GetXyz,1,2" skips 6 + 1 characters and leaves "1,2"; "  GETZ abc" skips 4 + 1, which
// lands on the Z. An empty remainder or the exact upper-case word NULL reaches the handler as a
// null pointer.
TEST_F(KeywordRegistry, DispatchFindsTheKeywordAndHandsItTheArgumentText) {
    const DispatchCase cases[] = {
        {"MESSAGE hello world", "MESSAGE", false, "hello world", 1, 1},  // first keyword
        {"message hello", "MESSAGE", false, "hello", 1, 1},
        {"GetXyz,1,2", "GETXYZ", false, "1,2", 1, 1},
        {"BEEP", "BEEP", true, "", 1, 1},
        {"BEEP ", "BEEP", true, "", 1, 1},
        {"BEEP NULL", "BEEP", true, "", 1, 1},
        {"BEEP null", "BEEP", false, "null", 1, 1},
        {"PCTALK ?", "PCTALK", false, "?", 1, 1},  // hidden keywords dispatch too
        // Leading blanks: found, but the text is taken by position.
        {"  GETZ abc", "GETZ", false, "Z abc", 1, 1},
        {"GETX", nullptr, false, "", 0, -2},  // no abbreviations
        {"NOSUCH 1", nullptr, false, "", 0, -2},
        {"", nullptr, false, "", 0, -2},
        {" , ,", nullptr, false, "", 0, -2},
    };
    for (const DispatchCase& c : cases) {
        // Emptied for each line, so that a call left from the line before cannot count as this
        // one's.
        calls.clear();
        EXPECT_EQ(CCDSendCommand(c.line, 1), c.result) << '"' << c.line << '"';
        EXPECT_EQ(status_word, c.status) << '"' << c.line << '"';
        if (!c.keyword) {
            EXPECT_TRUE(calls.empty()) << '"' << c.line << '"';
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << '"' << c.line << '"';
        EXPECT_EQ(calls[0].keyword, c.keyword) << '"' << c.line << '"';
        EXPECT_EQ(calls[0].null_args, c.null_args) << '"' << c.line << '"';
        EXPECT_EQ(calls[0].text, c.text) << '"' << c.line << '"';
        EXPECT_EQ(psCurrentKeywordArgs()->position, iLookupKeyword(c.keyword));
    }
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(CCDSendCommand(nullptr, 1), 0);
    EXPECT_EQ(status_word, -2);
}

// The limit counts the whole line, keyword and separator included: 8 characters of "MESSAGE " plus
// 190 make 198. One more is refused before any handler runs, so calls still holds one entry, and
// the status is -1 rather than the -2 of an unknown keyword.
TEST_F(KeywordRegistry, LinesOver198CharactersAreRefused) {
    const std::string at_limit = "MESSAGE " + std::string(190, 'x');
    ASSERT_EQ(at_limit.size(), 198u);
    EXPECT_EQ(CCDSendCommand(at_limit.c_str(), 1), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, std::string(190, 'x'));
    EXPECT_TRUE(dialogs.empty());

    const std::string over = at_limit + "x";
    EXPECT_EQ(CCDSendCommand(over.c_str(), 1), 0);
    EXPECT_EQ(status_word, -1);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"Maximum command length exceeded"}));
}

// The dispatcher reads the status again after the handler returns: 1 gives a result of 1, a
// negative value gives 0. The handler's own code stays in the status word, so a caller can tell -1
// from -400.
TEST_F(KeywordRegistry, AHandlerThatSetsAFailureMakesTheDispatchFail) {
    status_to_leave = -1;
    EXPECT_EQ(CCDSendCommand("GETZ", 1), 0);
    EXPECT_EQ(status_word, -1);
    status_to_leave = -400;
    EXPECT_EQ(CCDSendCommand("GETZ", 1), 0);
    EXPECT_EQ(status_word, -400);
    status_to_leave = 1;
    EXPECT_EQ(CCDSendCommand("GETZ", 1), 1);
    EXPECT_EQ(status_word, 1);
}

// The text must be a beginning of the keyword, in either case: "getx" fits GETXYZ, but "GETXYZW"
// is longer than any name it could match. The first fit in list order wins, so "GET" gives GETXYZ
// at 2, not GETZ at 3.
TEST_F(KeywordRegistry, PrefixLookupFindsWhatTheDispatcherRefuses) {
    EXPECT_EQ(iFindKeywordIndex("getx"), 2);
    EXPECT_EQ(iFindKeywordIndex("GET"), 2);  // the first that begins with it
    EXPECT_EQ(iFindKeywordIndex("GETZ"), 3);
    EXPECT_EQ(iFindKeywordIndex("M"), 0);
    EXPECT_EQ(iFindKeywordIndex("GETXYZW"), -1);
    EXPECT_EQ(iFindKeywordIndex("Q"), -1);
    EXPECT_EQ(CCDSendCommand("getx", 1), 0);
    EXPECT_EQ(status_word, -2);
}

TEST_F(KeywordRegistry, PrefixLookupCountsAgainFromWhereAnotherProcessRegistered) {
    // A forked process registers after the parent's tables: its keywords are
    // counted from 0 again.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static const char* const names[] = {"LATE", "LATER", nullptr};
        static const KeywordHandler handlers[] = {beep_handler, beep_handler};
        K3DRegisterKeywords(record_ptr, names, handlers);
        // LATER is the second name registered by the child, hence 1 in the prefix lookup, while
        // the exact lookup counts on past the parent's five keywords and gives 6. GETZ keeps its
        // 3.
        const bool ok = iFindKeywordIndex("LATER") == 1 && iFindKeywordIndex("GETZ") == 3 &&
                        iLookupKeyword("LATER") == 6;
        // The child reports through its exit code, as a failed expectation here would be unseen by
        // the parent's test run. _exit also skips the exit handlers and stream flushing inherited
        // from the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The outer handler's args points at storage that the inner dispatch of OUTER refills, so after it
// returns the pointer reads "second". A handler that needs its text after sending commands must
// copy it first.
TEST_F(KeywordRegistry, NestedDispatchOfTheSameKeywordOverwritesItsText) {
    // Static because the handler is a lambda turned into a plain function pointer, which cannot
    // capture locals.
    static int depth;
    static std::string seen_after;
    depth = 0;  // again on each run of the test
    seen_after.clear();
    static const char* const names[] = {"OUTER", nullptr};
    static const KeywordHandler handlers[] = {[](void* args) {
        // Stops the recursion: the first call goes on with depth 1, the nested one returns here
        // and leaves depth at 2.
        if (depth++ > 0) return;
        CCDSendCommand("OUTER second", 1);
        CCDSendCommand("NOSUCH", 1);  // leaves -2 for the outer dispatch
        seen_after = static_cast<const char*>(args);
    }};
    ASSERT_EQ(K3DRegisterKeywords(record_ptr, names, handlers), 1);
    // The handler itself ran to its end, yet the result is 0, because the status word is shared
    // and still holds the -2 left by NOSUCH.
    EXPECT_EQ(CCDSendCommand("OUTER first", 1), 0);
    EXPECT_EQ(status_word, -2);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(seen_after, "second");
}

}  // namespace
