// ChainForge's model: the command line, the folder rules, removing files
// and the paths of a drop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "file_list.hpp"

namespace {

using chainforge::FileList;
using chainforge::FolderResult;

// Catches both message channels of the list in vectors that a test can compare. The warning
// callback holds this, so a Recorder has to stay where it was built.
struct Recorder {
    std::vector<std::string> warnings, infos;
    // Declared after the vectors, the list is built last, when the vector its callback fills
    // already exists. The size test turns down a bare ".lv" with its 3 characters, while "c.lv"
    // with 4 passes.
    FileList list{[](const std::string& p) { return p.size() > 3 && p.ends_with(".lv"); },
                  [this](const std::string& t) { warnings.push_back(t); }};
    std::function<void(const std::string&)> inform() {
        return [this](const std::string& t) { infos.push_back(t); };
    }
};

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// Cuts the directory and the slash after it off each path: with a dir of 5 characters the name
// starts at index 6. The paths must lie under dir, as substr throws for a start past the end.
std::vector<std::string> names(const std::vector<std::string>& paths, const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.substr(dir.size() + 1));
    return out;
}

// In the raw case a has its _D3D twin and b has not, so b_K3D.lv alone is added; when no raw file
// lacks its twin, the twin is taken instead. In the empty case c.lv passes the suffix test, yet a
// folder with neither kind of name yields nothing.
TEST(ChainForgeFolder, RawFilesWithoutTheirDeconvolvedTwinComeFirst) {
    ct_test::WorkDir work("cf");
    struct Case {
        const char* name;
        std::vector<const char*> files;
        FolderResult result;
        std::vector<std::string> added;
        const char* text;  // information, or the warning when nothing is added
    } cases[] = {
        {"raw",
         {"a_K3D.lv", "a_K3D_D3D.lv", "b_K3D.lv"},
         FolderResult::kRaw,
         {"b_K3D.lv"},
         chainforge::kRawAdded},
        {"deconvolved",
         {"a_K3D.lv", "a_K3D_D3D.lv"},
         FolderResult::kDeconvolved,
         {"a_K3D_D3D.lv"},
         chainforge::kDeconvolvedAdded},
        {"empty", {"notes.txt", "c.lv"}, FolderResult::kNothing, {}, chainforge::kEmptyFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = work.file(c.name);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        for (const char* f : c.files) touch(dir + "/" + f);
        Recorder r;
        EXPECT_EQ(r.list.AddFolder(dir, r.inform()), c.result);
        EXPECT_EQ(names(r.list.files(), dir), c.added);
        // Nothing found is reported through the warning callback, the other two results through
        // inform().
        const auto& texts = c.result == FolderResult::kNothing ? r.warnings : r.infos;
        EXPECT_EQ(texts, std::vector<std::string>{c.text});
    }
}

// Positions refer to the list as it was before the call. After the refusal it holds a, b, c, d,
// and removing {2, 0} has to leave b and d; taking out 0 first and then 2 from the shortened list
// would leave b and c.
TEST(ChainForgeList, RefusedFilesWarnAndRemovingKeepsTheOthersInOrder) {
    Recorder r;
    for (const char* p : {"/d/a.lv", "/d/b.lv", "/d/notes.txt", "/d/c.lv", "/d/d.lv"})
        r.list.AddImageFile(p);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"File /d/notes.txt is not a Celestor file"});
    EXPECT_FALSE(r.list.RemovePositions({}));
    EXPECT_EQ(r.list.files().size(), 4u);
    EXPECT_TRUE(r.list.RemovePositions({2, 0}));
    EXPECT_EQ(r.list.files(), (std::vector<std::string>{"/d/b.lv", "/d/d.lv"}));
}

TEST(ChainForgeDrop, FileUrisAndPlainLinesBecomePaths) {
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///tmp/x/a b_K3D.lv\r\n", {"/tmp/x/a b_K3D.lv"}},
        {"file:/tmp/a.lv\nfile://host-less//b.lv", {"/tmp/a.lv", "/host-less//b.lv"}},
        {"///tmp/c.lv\r\n\r\n/d.lv", {"/tmp/c.lv", "/d.lv"}},
        {"relative.lv", {"relative.lv"}},
        {"\n\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(chainforge::DropPaths(c.text), c.paths);
    }
}

// The option name matches in either case of letters. An unknown option prints an extra line before
// the usage. A -Template without its value prints the usage alone, and a.lv is stored by then, so
// paths can be filled although the result is false.
TEST(ChainForgeArguments, TemplateIsTakenAndUnknownOptionsRefused) {
    struct Case {
        std::vector<std::string> argv;
        bool ok;
        std::string template_name;
        std::vector<std::string> paths;
        std::string output;
    } cases[] = {
        {{"ChainForge", "-Template", "t.tchn", "a.lv"}, true, "t.tchn", {"a.lv"}, ""},
        {{"ChainForge", "-tEMPLATE", "t.tchn"}, true, "t.tchn", {}, ""},
        {{"ChainForge", "-x", "a.lv"},
         false,
         "",
         {},
         "Unrecognized command line arguments\nUsage: ChainForge [-Template templateFileName] "
         "inputFile0 ... inputFileN\n"},
        {{"ChainForge", "a.lv", "-Template"},
         false,
         "",
         {"a.lv"},
         "Usage: ChainForge [-Template templateFileName] inputFile0 ... inputFileN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv[1]);
        std::vector<char*> argv;
        // The pointers lead into the strings of c.argv, which outlive the call.
        for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
        chainforge::Arguments args;
        testing::internal::CaptureStdout();
        bool ok = chainforge::ParseArguments(int(argv.size()), argv.data(), &args);
        // Capturing ends before the first expectation, so that a failure message is not swallowed.
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(args.template_name, c.template_name);
        EXPECT_EQ(args.paths, c.paths);
    }
}

}  // namespace
