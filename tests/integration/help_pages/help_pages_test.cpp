// Every help topic the programs use has its page in the staged help folder,
// with the section the topic names, and the help viewer shows every page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ct_test/layout_check.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "help_topics.hpp"
#include "page.hpp"

namespace {

namespace fs = std::filesystem;

std::string stage() {
    // An unset variable gives an empty string, because building a std::string from a null pointer
    // is undefined. The tests that need the stage assert that it is not empty before using a path.
    const char* s = std::getenv("CT_STAGE");
    return s ? s : "";
}

// Builds a tiny source tree with one call of each form. The declaration, the null callback
// argument, the commented call and the file under tests must yield neither a topic nor a report,
// while both branches of the conditional count as topics.
TEST(HelpTopics, ScanFindsTopicsAtTheCallsAndReportsOnesItCannotTrace) {
    ct_test::WorkDir dir("helpscan", false, false);
    fs::create_directories(dir.file("apps/tool/tests"));
    ct_test::write_file(dir.file("apps/tool/main.cpp"),
                        "Widget WMAddHelpButton(const char* topic);\n"
                        "void f(int c, const char* name) {\n"
                        "    WMAddHelpButton(\"Alpha Part\");\n"
                        "    WMPresentHelp(c ? \"Beta\" : \"Gamma Sub\");\n"
                        "    XtAddCallback(w, XmNactivateCallback, WMHelpCB,\n"
                        "                  const_cast<char*>(\"Delta\"));\n"
                        "    XtAddCallback(w, XmNactivateCallback, WMHelpCB, nullptr);\n"
                        "    // WMPresentHelp(\"Commented\");\n"
                        "    IPSetHelpTag(\"Epsilon\");\n"
                        "    WMAddHelpButton(name);\n"
                        "}\n");
    ct_test::write_file(dir.file("apps/tool/tests/t.cpp"), "WMPresentHelp(\"InATest\");\n");
    const help_topics::Scan scan = help_topics::scan_tree(dir.path());
    std::vector<std::string> topics;
    for (const auto& [t, files] : scan.topics) topics.push_back(t);
    EXPECT_EQ(topics,
              (std::vector<std::string>{"Alpha Part", "Beta", "Delta", "Epsilon", "Gamma Sub"}));
    // The variable `name` cannot be traced to a literal, so the call is reported with its place;
    // it is on the tenth line of the text written above.
    EXPECT_EQ(scan.untraced,
              std::vector<std::string>{"apps/tool/main.cpp:10: WMAddHelpButton with name"});
}

// An empty result means no fault. The part of the topic before the space picks the page, with
// either extension, and the rest must match an id: "Gamma Sub" fails although Gamma.htm has a
// heading reading Sub, since that heading has no id.
TEST(HelpTopics, PageFaultNamesAMissingPageOrSection) {
    ct_test::WorkDir dir("helpfault", false, false);
    ct_test::write_file(dir.file("Alpha.html"),
                        "<title>A</title><h2 id=\"Part\">Part</h2><p>x</p>");
    ct_test::write_file(dir.file("Gamma.htm"), "<h2>Sub</h2>");
    EXPECT_EQ(help_topics::page_fault(dir.path(), "Alpha"), "");
    EXPECT_EQ(help_topics::page_fault(dir.path(), "Alpha Part"), "");
    EXPECT_EQ(help_topics::page_fault(dir.path(), "Beta"), "no page Beta.htm or Beta.html");
    EXPECT_EQ(help_topics::page_fault(dir.path(), "Gamma Sub"),
              dir.file("Gamma.htm") + " has no section #Sub");
}

TEST(HelpPages, EveryTopicTheProgramsUseHasItsPageAndSection) {
    ASSERT_FALSE(stage().empty()) << "CT_STAGE is not set";
    const help_topics::Scan scan = help_topics::scan_tree(CT_SOURCE_DIR);
    // A call the scan cannot follow is a failure of its own, as its topics would otherwise go
    // unchecked without notice.
    for (const std::string& u : scan.untraced)
        ADD_FAILURE() << u << ": the scan cannot tell which topics reach this call";
    // The scan reads what it must: the topics of a few programs of each kind.
    for (const char* t :
         {"RoiSketch", "ShapeSeek", "Tracer", "PixelProbe", "FRETProtocol", "LVQman",
          "ChainForge AddFiles", "FileChooser", "K3DActionsTTLOptions", "FrameReel", "FrapStudio",
          "SpectrumMenu", "PixelProbeHistogram", "LocalizationTrackLengthHistogram"})
        EXPECT_TRUE(scan.topics.count(t)) << t << " was not found in the sources";
    // Uses EXPECT so that one run lists each topic lacking a page or section, together with one of
    // the source files that use it.
    for (const auto& [topic, files] : scan.topics) {
        const std::string fault = help_topics::page_fault(stage() + "/help", topic);
        EXPECT_EQ(fault, "") << "help topic \"" << topic << "\" of " << *files.begin();
    }
}

TEST(HelpPages, EveryLinkOfAPageLeadsToAPageAndSection) {
    ASSERT_FALSE(stage().empty()) << "CT_STAGE is not set";
    const std::string help = stage() + "/help";
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(help)) {
        if (entry.path().extension() != ".html") continue;
        pages++;
        show_help::Page page;
        std::string error;
        ASSERT_TRUE(show_help::load_page(entry.path().string(), help, &page, &error)) << error;
        // A title equal to the file name is taken as the sign that the page has none of its own.
        EXPECT_NE(page.title, entry.path().filename().string()) << "a page without a title";
        for (const show_help::Link& l : page.links) {
            show_help::Page target;
            // ASSERT, because without a loaded target there is nothing to look the anchor up in; a
            // link with no anchor needs no more than this load.
            ASSERT_TRUE(show_help::load_page(l.path, help, &target, &error))
                << entry.path() << ": " << error;
            if (!l.anchor.empty()) {
                EXPECT_NE(target.anchor_offset(l.anchor), std::string::npos)
                    << entry.path() << ": link \"" << l.text << "\" to " << l.path << "#"
                    << l.anchor;
            }
        }
    }
    // Keeps the test from passing on an empty or nearly empty help folder, where the loop would
    // check next to nothing.
    EXPECT_GT(pages, 50);
}

// Starts the viewer on the page and waits for its window to show the page's
// text; then stops it as the programs do, with SIGQUIT.
TEST(HelpPages, TheViewerShowsEveryPage) {
    ASSERT_FALSE(stage().empty()) << "CT_STAGE is not set";
    ct_test::WorkDir home("helpview");
    home.setenv("CT_BASE", stage());
    home.setenv("WM_NAME_WINDOWS", "1");
    // The test reads the page's text from the window names, which these settings make the viewer
    // carry with a "text:" prefix.
    home.setenv("WM_NAME_CONTENTS", "1");
    ct_test::Xvfb x;
    ASSERT_TRUE(x.running()) << x.error();
    const std::string help = stage() + "/help";
    const std::string viewer = stage() + "/bin/x86_64/WMShowHelp";
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(help))
        if (entry.path().extension() == ".html") pages.push_back(entry.path());
    // Directory order is unspecified; sorting makes runs and their failures repeatable.
    std::sort(pages.begin(), pages.end());
    const std::string log = home.file("viewer.log");
    for (const fs::path& p : pages) {
        show_help::Page page;
        std::string error;
        ASSERT_TRUE(show_help::load_page(p.string(), help, &page, &error)) << error;
        // Taken before the fork, since in the child getpid() would give the child's own id.
        const pid_t parent = getpid();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            // Returns only if the program could not be started. _exit then ends the child at once,
            // without running the test program's exit handlers, and the 127 fails the status check
            // below.
            execl(viewer.c_str(), "WMShowHelp", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The first line of the page is enough to recognise it. A page whose text has no newline
        // is compared whole, as substr() takes npos to mean up to the end.
        const std::string shown = "text:" + page.text.substr(0, page.text.find('\n'));
        const bool up = ct_test::wait_until([&] {
            for (const std::string& n : ct_test::window_names(x.display()))
                if (n.rfind(shown, 0) == 0) return true;
            return false;
        });
        EXPECT_TRUE(up) << p << " was not shown";
        kill(pid, SIGQUIT);
        // Waiting here reaps the viewer before the next one starts, so two viewers do not run side
        // by side. It must exit with 0: a viewer that SIGQUIT simply killed would fail WIFEXITED.
        const int status = ct_test::wait_child(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << p << ": the viewer ended with status " << status;
    }
}

}  // namespace
