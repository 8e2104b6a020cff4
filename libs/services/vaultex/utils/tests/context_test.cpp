// The upload context and its entries: adding, removing, copying, setting
// and reading entries, the placeholder, the progress formula, and the
// credential that a context hands out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ct_test/arena_env.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "vaultex/vaultex_utils.h"

namespace {

// Gives each test a fresh context in its own session arena, with message dialogs recorded in a
// text file. The tests call the C entry points directly, then read the context's fields or the
// recorded dialogs. The hook is set before the context is made, so a dialog raised while creating
// it would be recorded too.
class Context : public testing::Test {
  protected:
    void SetUp() override {
        sink_ = env_.file("dialogs.txt");
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        ASSERT_EQ(VAULTEXUtilsCreateContext(&c_), 1);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at an assertion; c_ is then still null, which the
        // free function accepts.
        VAULTEXUtilsFreeContext(c_);
        WMSetDialogHook(nullptr);
    }
    // A list of items named as given (the client's layout: a NULL element
    // ends it).
    static VAULTEX_AccessItem* list_of(std::initializer_list<const char*> names) {
        // The extra zeroed element from calloc is the NULL name that ends the list. It is not part
        // of the level's count, so list_of({"P", "Q"}) goes with count 2.
        auto* l =
            static_cast<VAULTEX_AccessItem*>(calloc(names.size() + 1, sizeof(VAULTEX_AccessItem)));
        int i = 0;
        for (const char* n : names) l[i++].name = strdup(n);
        return l;
    }
    // Reads one output of an entry by its place in the argument list: 3 is the file name, 4 to 7
    // the four levels and 8 the annotation. A null output becomes "(null)" and a failed call
    // "(refused)", so the tests can tell both from an empty string.
    std::string get(int index, int field) {
        char* out[9] = {};
        if (VAULTEXUtilsGetFileSpec(c_, index, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5],
                                    &out[6], &out[7], &out[8]) != 1)
            return "(refused)";
        // The text is copied before the loop frees all nine outputs; free takes the null ones as
        // well.
        std::string r = out[field] ? out[field] : "(null)";
        for (char* p : out) free(p);
        return r;
    }

    ct_test::ArenaEnv env_{"vu"};
    std::string sink_;
    VAULTEXUtilsContext* c_ = nullptr;
};

TEST_F(Context, EntriesAddRemoveAndRenameByIndex) {
    for (const char* n : {"a.dv", "b.dv", "c.dv"}) VAULTEXUtilsAddFileSpec(c_, n);
    ASSERT_EQ(c_->count, 3);
    // A new entry has no choice yet, which is position -1, and points back to its context.
    EXPECT_EQ(c_->entries[2]->level[0].position, -1);
    EXPECT_EQ(c_->entries[2]->context, c_);
    // An index past the end removes the last entry.
    EXPECT_EQ(VAULTEXUtilsRemoveFileSpec(c_, 7), 2);
    EXPECT_STREQ(c_->entries[1]->fileName, "b.dv");
    // Removing returns the new count, and later entries move down: with a and b left, dropping
    // index 0 leaves b at index 0.
    EXPECT_EQ(VAULTEXUtilsRemoveFileSpec(c_, 0), 1);
    EXPECT_STREQ(c_->entries[0]->fileName, "b.dv");
    EXPECT_EQ(VAULTEXUtilsUpdateFileName(c_, 0, "renamed.dv"), 1);
    EXPECT_EQ(VAULTEXUtilsUpdateFileName(c_, 1, "x"), 0);
    EXPECT_STREQ(c_->entries[0]->fileName, "renamed.dv");
    // File names are cut to 255 characters.
    std::string longName(300, 'n');
    // Adding returns the new entry's index, which is used here to find it again.
    int i = VAULTEXUtilsAddFileSpec(c_, longName.c_str());
    EXPECT_EQ(std::string(c_->entries[i]->fileName), longName.substr(0, 255));
}

TEST_F(Context, CopyBelowGivesEveryLaterEntryTheFirstDestination) {
    for (const char* n : {"a", "b", "c", "d"}) VAULTEXUtilsAddFileSpec(c_, n);
    VAULTEXUtilsFileSpec* a = c_->entries[0];
    // The list is filled by hand because no server is involved. Setting "Q" then looks the name up
    // in it and stores position 1.
    a->level[0].list = list_of({"P", "Q"});
    a->level[0].count = 2;
    ASSERT_EQ(VAULTEXUtilsSetFileSpec(c_, 0, "a", "Q", "D", "", nullptr, "note"), 1);
    EXPECT_EQ(a->level[0].position, 1);
    // Marks one target as edited, so the loop below shows that copying clears the flag.
    c_->entries[2]->annotationEdited = 1;
    EXPECT_EQ(VAULTEXUtilsCopyFileSpec(c_, 0, -1, 1), 1);
    for (int t = 1; t < 4; ++t) {
        VAULTEXUtilsFileSpec* e = c_->entries[t];
        EXPECT_STREQ(e->level[0].name, "Q");
        EXPECT_EQ(e->level[0].position, 1);
        ASSERT_EQ(e->level[0].count, 2);
        // A deep copy: the source's list can go without touching this one.
        EXPECT_NE(e->level[0].list, a->level[0].list);
        EXPECT_STREQ(e->level[0].list[1].name, "Q");
        EXPECT_STREQ(e->level[1].name, "D");
        EXPECT_STREQ(e->annotation, "note");
        EXPECT_EQ(e->annotationEdited, 0);
    }
    // File names stay.
    EXPECT_STREQ(c_->entries[3]->fileName, "d");
    // One-to-one copy, and a range that ends before b.
    VAULTEXUtilsSetFileSpec(c_, 3, "d", "P", "E", nullptr, nullptr, nullptr);
    // With 0 as the last argument only entry 1 takes over entry 3, so its dataset turns from D to
    // E.
    VAULTEXUtilsCopyFileSpec(c_, 3, 1, 0);
    EXPECT_STREQ(c_->entries[1]->level[1].name, "E");
    // The range form with end 2 rewrites entry 1 back to D and leaves entry 3 at E. Entry 2 held D
    // already.
    VAULTEXUtilsCopyFileSpec(c_, 0, 2, 1);
    EXPECT_STREQ(c_->entries[1]->level[1].name, "D");
    EXPECT_STREQ(c_->entries[3]->level[1].name, "E");
}

TEST_F(Context, SetStoresThePlaceholderAndGetHandsOutNone) {
    VAULTEXUtilsAddFileSpec(c_, "f.dv");
    // The list holds an empty name at index 0, so a plain search for "" would give position 0. The
    // expected -1 shows that an empty name counts as no choice.
    c_->entries[0]->level[0].list = list_of({"", "P"});
    c_->entries[0]->level[0].count = 2;
    ASSERT_EQ(VAULTEXUtilsSetFileSpec(c_, 0, "f.dv", "", "D", "[ NONE ]", nullptr, nullptr), 1);
    EXPECT_STREQ(c_->entries[0]->level[0].name, "[ NONE ]");
    EXPECT_EQ(c_->entries[0]->level[0].position, -1);
    EXPECT_STREQ(c_->entries[0]->level[3].name, "[ NONE ]");
    // Stored placeholders come back as null pointers, and so does the annotation that was passed
    // as null; only the file name and "D" are real values.
    struct {
        int field;
        const char* expected;
    } cases[] = {{3, "f.dv"}, {4, "(null)"}, {5, "D"}, {6, "(null)"}, {7, "(null)"}, {8, "(null)"}};
    for (auto& k : cases) EXPECT_EQ(get(0, k.field), k.expected) << "field " << k.field;
    // With real names in every level the same entry hands out all of them, and "P" is found at
    // position 1 of the list.
    VAULTEXUtilsSetFileSpec(c_, 0, "f.dv", "P", "D", "G", "C", "text");
    EXPECT_EQ(c_->entries[0]->level[0].position, 1);
    EXPECT_EQ(get(0, 6), "G");
    EXPECT_EQ(get(0, 7), "C");
    EXPECT_EQ(get(0, 8), "text");
    EXPECT_EQ(get(1, 3), "(refused)");
    EXPECT_EQ(VAULTEXIsDummyString("[ NONE ]"), 1);
    EXPECT_EQ(VAULTEXIsDummyString("[ none ]"), 0);
    EXPECT_EQ(VAULTEXIsDummyString(nullptr), 0);
}

TEST_F(Context, CredentialNeverComesFromTheSessionKey) {
    IWSetConfig("CT_VAULTEX_HOST", "db.example");
    IWSetConfig("CT_VAULTEX_USER", "alice");
    IWSetConfig("^VAULTEX_CURRENT_PASSWORD", "leaked");
    // A context reads host and user when it is created, so the keys need a second context; the
    // fixture's own was made before they were set.
    VAULTEXUtilsContext* c = nullptr;
    ASSERT_EQ(VAULTEXUtilsCreateContext(&c), 1);
    EXPECT_STREQ(c->host, "db.example");
    EXPECT_STREQ(c->user, "alice");
    EXPECT_STREQ(c->credential, "");
    VAULTEXUtilsAddFileSpec(c, "f");
    // Starts as a non-null pointer, so the null expected afterwards proves that the call wrote to
    // it.
    char* credential = reinterpret_cast<char*>(1);
    char* host = nullptr;
    ASSERT_EQ(VAULTEXUtilsGetFileSpec(c, 0, &host, nullptr, &credential, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(credential, nullptr);
    EXPECT_STREQ(host, "db.example");
    free(host);
    VAULTEXUtilsFreeContext(c);
}

TEST_F(Context, NullContextIsRefusedWithItsMessage) {
    // Functions that return an index or count answer -1 for a null context, those that return a
    // success flag answer 0, and the panel function returns no widget.
    EXPECT_EQ(VAULTEXUtilsAddFileSpec(nullptr, "f"), -1);
    EXPECT_EQ(VAULTEXUtilsRemoveFileSpec(nullptr, 0), -1);
    EXPECT_EQ(VAULTEXUtilsUpdateFileName(nullptr, 0, "f"), 0);
    EXPECT_EQ(VAULTEXUtilsSetFileSpec(nullptr, 0, "f", 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(VAULTEXUtilsGetFileSpec(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(VAULTEXUtilsAddFileSpecPanel(nullptr, 0, -1, -1, -1, -1), nullptr);
    EXPECT_EQ(VAULTEXUtilsShowFileSpecDialog(nullptr, 0), -1);
    EXPECT_EQ(VAULTEXUtilsUploadAll(nullptr, nullptr, nullptr, nullptr), 0);
    VAULTEXUtilsFreeContext(nullptr);
    // The whole list is compared, in call order: adding, removing, the panel and the dialog each
    // record one error. Renaming, setting, reading, uploading and freeing record none of this
    // kind.
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "ERROR"),
              (std::vector<std::string>{"Can't create Database File Specification. Null Context",
                                        "Can't remove Database File Specification. Null Context",
                                        "Can't create Database File Panel. Null Context",
                                        "Can't create Database File Setup Dialog. Null Context"}));
}

TEST_F(Context, DirectLogInWithoutAConnectorSaysWhy) {
    // A fresh context has no access context until it is attached.
    EXPECT_EQ(VAULTEXUtilsLoginDirect(c_, "db.example", "alice", "s3cret-word"), -1);
    EXPECT_EQ(VAULTEXUtilsLoginDirect(nullptr, "db.example", "alice", "s3cret-word"), -1);
    EXPECT_EQ(c_->connected, 0);
    auto records = formkit::read_dialog_records(sink_);
    // Each failed call records a warning followed by its details, so two calls give four records,
    // with the warnings at 0 and 2. The assertion stops the test before the indexing below could
    // run past the end.
    ASSERT_EQ(records.size(), 4u);
    for (int i : {0, 2}) {
        EXPECT_EQ(records[i], (std::pair<std::string, std::string>{
                                  "WARNING", "Failed to connect to the database"}));
        EXPECT_EQ(records[i + 1].first, "DETAILS");
        // The details shown to the user must not repeat the credential that was passed in.
        EXPECT_EQ(records[i + 1].second.find("s3cret-word"), std::string::npos);
    }
    EXPECT_NE(records[1].second.find("VAULTEX_Connector"), std::string::npos) << records[1].second;
    EXPECT_NE(records[3].second.find("Null Context"), std::string::npos) << records[3].second;
}

TEST(UploadPercent, OverallPercentOfFilesAndTheCurrentOne) {
    // The expected value is (uploaded + file / 100) / count * 100, cut to a whole number: 1 of 3
    // files at 50 gives 1.5 / 3, so 50, and 99.9 of a single file stays 99. The case of 2 of 3 at
    // 1 percent comes to exactly 67, where a float result just below would be cut to 66. A count
    // of zero gives 0.
    struct {
        int uploaded, count;
        float file;
        int expected;
    } cases[] = {{1, 3, 50.0f, 50}, {0, 3, 0.0f, 0},   {2, 3, 100.0f, 100}, {0, 1, 99.9f, 99},
                 {1, 2, 50.0f, 75}, {0, 3, 33.3f, 11}, {2, 3, 1.0f, 67},    {0, 0, 50.0f, 0}};
    for (auto& k : cases)
        EXPECT_EQ(VAULTEXUtilsUploadPercent(k.uploaded, k.count, k.file), k.expected)
            << k.uploaded << " of " << k.count << " at " << k.file;
}

}  // namespace
