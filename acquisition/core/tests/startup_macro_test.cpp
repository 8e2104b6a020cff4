// Running a macro file of command lines through the dispatcher.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "core/startup_macro.h"
#include "ct_test/work_dir.hpp"

namespace {

// Runs small macro files through ReadK3DDef and checks which registered handlers were called, with
// what arguments, and what status was left. The handlers append to one shared list, which SetUp
// empties, so the order of its entries is the order of execution. The fixture publishes its own
// record first, because fail_handler writes through the cmd_status pointer that publishing sets.
std::vector<std::string> seen;

// A command with nothing after its name arrives with null args, and a null pointer must not be
// appended to a std::string.
void exp_handler(void* args) {
    seen.push_back(std::string("EXP ") + (args ? static_cast<const char*>(args) : "(none)"));
}
void fail_handler(void*) {
    seen.push_back("FAIL");
    *cmd_status = -1;
}

class StartupMacro : public ::testing::Test {
  protected:
    void SetUp() override {
        vResetKeywordRegistry();
        vSetKeywordErrorSink([](const char*) {});
        seen.clear();
        ASSERT_EQ(iPublishProgramRecord(&record_), 0);
        static const char* const names[] = {"EXP", "FAIL", nullptr};
        static const KeywordHandler handlers[] = {exp_handler, fail_handler};
        ASSERT_EQ(K3DRegisterKeywords(&record_, names, handlers), 1);
    }
    void TearDown() override {
        // The keywords were registered with the address of record_, so the registry is emptied
        // while that record still exists.
        vResetKeywordRegistry();
        vUnpublishProgramRecord();  // record_ goes with the fixture
    }
    ct_test::WorkDir dir_{"sm"};
    CCDStruct record_{};
};

TEST_F(StartupMacro, RunsEveryLineAndSkipsComments) {
    const std::string path = dir_.file("Scanora3D_Startup.exp");
    ct_test::write_file(path,
                        "# saved defaults\n"
                        "\n"
                        "   EXP 0.1\n"
                        "FAIL\n"
                        "  # not a comment\n"
                        "EXP 2\n"
                        "EXP");
    EXPECT_EQ(ReadK3DDef(0, path.c_str()), 1);
    // The failing line and the unknown "#" line do not stop the file.
    EXPECT_EQ(seen, (std::vector<std::string>{"EXP 0.1", "FAIL", "EXP 2", "EXP (none)"}));
}

TEST_F(StartupMacro, IndentedCommentIsAnUnknownCommand) {
    const std::string path = dir_.file("m.exp");
    ct_test::write_file(path, "  # not a comment\n");
    EXPECT_EQ(ReadK3DDef(0, path.c_str()), 1);
    // An unregistered word leaves -2, which keeps it apart from the -1 that fail_handler sets.
    EXPECT_EQ(record_.cmd_status, -2);
    EXPECT_TRUE(seen.empty());
}

TEST_F(StartupMacro, MissingFileIsNoError) {
    EXPECT_EQ(ReadK3DDef(0, dir_.file("absent.exp").c_str()), 0);
    EXPECT_EQ(ReadK3DDef(0, nullptr), 0);
    char name[256];
    vGetStartupMacroName(name, sizeof name);
    EXPECT_EQ(std::string(name), dir_.file("Scanora3D_Startup.exp"));
}

}  // namespace
