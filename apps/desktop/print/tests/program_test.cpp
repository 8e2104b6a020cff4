// Print started as its own program in a launched session and driven from the
// screen by xdotool: "Do It" runs the print command on a private page, "Print
// to File" through the file chooser answered No and Yes, and deleting the
// window ends the program.

#include "program_session.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "field_text.hpp"
#include "imwin/window.h"

namespace {

using namespace std::chrono_literals;

class PrintProgram : public loc_test::ProgramSession {
  protected:
    void SetUp() override {
        ProgramSession::SetUp();
        if (HasFatalFailure()) return;
        tmp_ = env_.file("lvtmp");
        ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
        env_.dir().setenv("LV_TMP", tmp_);
        record_ = env_.file("record");
        script_ = env_.file("record.sh");
        // Records its arguments, the page's mode and a copy of it.
        ct_test::write_file(script_, "#!/bin/sh\necho \"$#:$1\" > " + record_ +
                                         ".tmp\nstat -c %a \"$1\" >> " + record_ +
                                         ".tmp\ncp \"$1\" " + record_ + ".ps\nmv " + record_ +
                                         ".tmp " + record_ + "\n");
        chmod(script_.c_str(), 0755);
        env_.dir().setenv("LV_PRINT_COMMAND", script_);
        ASSERT_NE(open_window(1, 64, 32), nullptr);
        std::vector<uint16_t> ramp(64 * 32);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint16_t(i % 1000);
        ASSERT_TRUE(write_plane(1, 64, 32, 0, 0, 0, ramp));
        place(1, 200, 100);
        IMClose(1);
    }

    std::string field(const std::string& name) {
        const std::string id = find(name);
        if (id.empty()) return "no field " + name;
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display) return "no display";
        const std::string text = program_test::field_text(display, id, [&](const auto& args) {
            std::string line;
            for (const std::string& a : args) line += " '" + a + "'";
            xdotool(line);
        });
        XCloseDisplay(display);
        return text;
    }

    // The pages left in the temporary folder.
    std::vector<std::string> pages() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp_))
            names.push_back(e.path().string());
        return names;
    }

    std::string tmp_, record_, script_;
};

TEST_F(PrintProgram, DoItRunsThePrintCommandOnAPrivatePage) {
    start("Print", {"1"});
    click("Do It");
    ASSERT_TRUE(ct_test::wait_until([&] { return std::filesystem::exists(record_); }, 30s))
        << output() << dialogs();
    const std::string recorded = ct_test::read_file(record_);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        recorded, m, std::regex("^1:(" + tmp_ + "/image_temp_[A-Za-z0-9]{6}\\.ps)\n600\n$")))
        << recorded;
    const std::string page = m[1];
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return output().find("\nexecuting: " + script_ + "  " + page + "\n") !=
                   std::string::npos;
        },
        30s))
        << output();
    EXPECT_EQ(ct_test::read_file(record_ + ".ps").rfind("%!\n%QEN PS Image Print-Out\n", 0), 0u);
    EXPECT_TRUE(pages().empty());
    // Read last: a field that had the focus is taken back without its blank.
    EXPECT_EQ(field("field:Print Command:"), script_ + " ") << names();
    click("Done");
    EXPECT_EQ(wait_exit(), 0) << output();
    EXPECT_TRUE(pages().empty());
    EXPECT_EQ(dialogs(), "");
}

TEST_F(PrintProgram, PrintToFileAsksBeforeOverwriting) {
    const std::string target = env_.file("saved.ps");
    ct_test::write_file(target, "old");
    const std::string answers = env_.file("answers.txt");
    ct_test::write_file(answers, "0\n1\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start("Print", {"1"});
    // The page the command gets, to compare the saved one with.
    click("Do It");
    ASSERT_TRUE(ct_test::wait_until([&] { return std::filesystem::exists(record_); }, 30s))
        << output() << dialogs();
    click("Print to File");
    const std::string question = target + " Exists!\nDo You Want To Overwrite It?";

    click("Do It");
    type_into("field:File name", target);
    ASSERT_TRUE(wait_record("CONFIRM", question)) << dialogs() << output() << names();
    EXPECT_EQ(ct_test::read_file(target), "old");
    // The page is kept for another try.
    EXPECT_EQ(pages().size(), 1u);

    click("Do It");
    type_into("field:File name", target);
    ASSERT_TRUE(ct_test::wait_until([&] { return ct_test::read_file(target) != "old"; }, 30s))
        << dialogs() << output();
    EXPECT_EQ(ct_test::run_program({"/usr/bin/cmp", target, record_ + ".ps"}, env_.file("cmp.log")),
              0)
        << ct_test::read_file(env_.file("cmp.log"));
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "CONFIRM"),
              (std::vector<std::string>{question, question}));
    EXPECT_TRUE(ct_test::wait_until([&] { return pages().empty(); }, 30s));
    // Nothing else beside the target.
    int beside = 0;
    for (const auto& e : std::filesystem::directory_iterator(env_.file(".")))
        beside += e.path().filename().string().rfind("saved.ps", 0) == 0;
    EXPECT_EQ(beside, 1);
}

TEST_F(PrintProgram, DeletingTheWindowEndsTheProgram) {
    start("Print", {"1"});
    ASSERT_FALSE(find("Do It").empty()) << output();
    ASSERT_EQ(IKDeleteWin(1, 1), 1);
    EXPECT_EQ(wait_exit(), 0) << output();
}

}  // namespace
