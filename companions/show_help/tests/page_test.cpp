// Help pages as the viewer shows them: headings, blocks, entities, and which
// links it follows.
#include <gtest/gtest.h>

#include <filesystem>

#include "ct_test/work_dir.hpp"
#include "page.hpp"

namespace {

using show_help::parse_page;

// Puts folding, entities, headings, lists, comments and scripts into one page, so the expected
// text also checks the spacing where they meet.
TEST(HelpPage, HeadingsParagraphsAndListsKeepTheirShape) {
    const auto page = parse_page(
        "<html><head><title> Queue\n Manager </title><style>p{}</style></head><body>"
        "<h1>Queue Manager</h1><p>Jobs   wait\nhere &amp; run <b>one</b> by one.</p>"
        "<h2>Buttons</h2><ul><li>Start&nbsp;Now</li><li>Quit &lt;q&gt;</li></ul>"
        "<!-- <h1>hidden</h1> --><script>var x = '<h1>';</script>line<br>next</body></html>",
        "/nowhere", "/nowhere");
    EXPECT_EQ(page.title, "Queue Manager");
    // 13 is the length of "Queue Manager", its blank included.
    EXPECT_EQ(page.text, "Queue Manager\n" + std::string(13, '=') +
                             "\n\n"
                             "Jobs wait here & run one by one.\n\n"
                             "Buttons\n-------\n\n"
                             "  * Start Now\n  * Quit <q>\n\n"
                             "line\nnext\n");
    EXPECT_TRUE(page.links.empty());
}

// Of the six anchors two qualify. The others lead outside the folder, to a missing file or to a
// URL, or have no href at all.
TEST(HelpPage, FollowsOnlyLinksToPagesOfTheHelpFolder) {
    ct_test::WorkDir dir("help", false, false);
    const std::string help = dir.path() + "/help";
    std::filesystem::create_directories(help + "/more");
    // secret.html is created next to the help folder, so its link is refused for where it lies and
    // not because the file is absent.
    for (const char* f : {"help/Other.html", "help/more/Deep.htm", "secret.html"})
        ct_test::write_file(dir.file(f), "<p>x</p>");
    const auto page = parse_page(
        "<p><a href=\"Other.html#part\">the other page</a>, <a href='more/Deep.htm'>deep</a>,"
        " <a href=\"../secret.html\">outside</a>, <a href=\"Missing.html\">missing</a>,"
        " <a href=\"http://example.org/x.html\">web</a>, <a name=\"here\">anchor</a></p>",
        help, help);
    ASSERT_EQ(page.links.size(), 2u);
    EXPECT_EQ(page.links[0].text, "the other page");
    // The fragment "#part" is not in the path. The parser returns the realpath form, so this
    // equality needs a work folder whose own path has no symbolic links.
    EXPECT_EQ(page.links[0].path, help + "/Other.html");
    EXPECT_EQ(page.links[1].text, "deep");
    EXPECT_EQ(page.links[1].path, help + "/more/Deep.htm");
    // Every link's text is in the page, followed or not.
    EXPECT_EQ(page.text, "the other page, deep, outside, missing, web, anchor\n");
}

TEST(HelpPage, SectionsAreReachableFromLinksOfThisPageAndOthers) {
    ct_test::WorkDir dir("help", false, false);
    ct_test::write_file(dir.file("Other.html"), "<p>x</p>");
    ct_test::write_file(
        dir.file("Page.html"),
        "<h1>Page</h1><p>Intro.</p><h2 id=\"Background\">Background</h2><p>Text.</p>"
        "<p><a name=\"late\"></a>Later <a href=\"#Background\">back</a>, "
        "<a href=\"Other.html#Far\">far</a>, <a href=\"#\">top</a></p>");
    show_help::Page page;
    std::string error;
    ASSERT_TRUE(show_help::load_page(dir.file("Page.html"), dir.path(), &page, &error)) << error;
    // The offset is 19: "Page", its underline and the empty line take 11 characters, "Intro." and
    // the empty line another 8.
    const size_t background = page.anchor_offset("Background");
    // This has to be fatal, since std::string::compare throws when its position is npos.
    ASSERT_NE(background, std::string::npos);
    EXPECT_EQ(page.text.compare(background, 10, "Background"), 0) << page.text;
    ASSERT_NE(page.anchor_offset("late"), std::string::npos);
    // The named anchor is empty, so its offset is where the text after it begins.
    EXPECT_EQ(page.text.compare(page.anchor_offset("late"), 5, "Later"), 0) << page.text;
    EXPECT_EQ(page.anchor_offset("Missing"), std::string::npos);
    ASSERT_EQ(page.links.size(), 3u);
    // "#Background" names no file; load_page has put in the path it was called with.
    EXPECT_EQ(page.links[0].path, dir.file("Page.html"));
    EXPECT_EQ(page.links[0].anchor, "Background");
    EXPECT_EQ(page.links[1].path, dir.file("Other.html"));
    EXPECT_EQ(page.links[1].anchor, "Far");
    EXPECT_EQ(page.links[2].path, dir.file("Page.html"));
    // A bare "#" is still a followed link, and its empty anchor stands for the page's top.
    EXPECT_EQ(page.links[2].anchor, "");
}

TEST(HelpPage, MissingFileIsReportedAndTitleFallsBackToTheFileName) {
    ct_test::WorkDir dir("help", false, false);
    show_help::Page page;
    std::string error;
    // The page does not exist, and the message must carry the path that was asked for.
    EXPECT_FALSE(show_help::load_page(dir.path() + "/Nope.html", dir.path(), &page, &error));
    EXPECT_NE(error.find("Nope.html"), std::string::npos) << error;
    ct_test::write_file(dir.file("Plain.htm"), "just text");
    ASSERT_TRUE(show_help::load_page(dir.path() + "/Plain.htm", dir.path(), &page, &error));
    // Without a <title> the part of the path after the last slash is used.
    EXPECT_EQ(page.title, "Plain.htm");
    EXPECT_EQ(page.text, "just text\n");
}

}  // namespace
