/*
 * Checks how output names, stems and database names are formed, how the data folder is verified,
 * and what the library links to. Most tests run in a session fixture that adds a writable data
 * folder; they set the configuration, directly or through files, and then compare what the library
 * returns. The data folder tests also divert dialogs to a file and compare the warnings and the
 * saved settings. The unwritable folder case runs as an ordinary user and reports through its exit
 * status, since permission bits do not hold back root.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "session_fixture.hpp"
#include "toolutils/talvanutils.h"

namespace {

using talvan_test::TalvanSession;

// Copies a list that ends at a null pointer or at an empty string, whichever comes first.
std::vector<std::string> entries(const char* const* list) {
    std::vector<std::string> out;
    for (; *list && **list; ++list) out.emplace_back(*list);
    return out;
}

std::string generate(const char* in, const char* tag, const char* ext) {
    char out[TALVAN_NAME_SIZE];
    // Filled so that a right answer cannot owe its end to zeros already in the buffer.
    std::memset(out, 'x', sizeof out);
    // Not an ASSERT, which can only be used in a function returning void.
    EXPECT_EQ(TalvanGenerateFileName(in, tag, ext, out), 1) << in;
    return out;
}

std::string stem(const char* in) {
    char out[TALVAN_NAME_SIZE];
    TalvanReduceFileNameToStem(in, out);
    return out;
}

class TalvanNaming : public TalvanSession {
  protected:
    void SetUp() override {
        // The base goes first because env_ is used on the next line. The folder must exist on
        // disk, or names in it would be moved to the configured data folder.
        TalvanSession::SetUp();
        data_ = env_.file("data");
        std::filesystem::create_directories(data_);
    }
    std::string data_;
};

TEST_F(TalvanNaming, OutputNamesFollowTheInputs) {
    // The test does not create this folder, yet names are expected in it: name building takes the
    // setting as it stands.
    IWSetConfig("LV_DATA", "/home/u/data");
    struct Case {
        std::string in;
        const char* tag;
        const char* ext;
        std::string want;
    };
    const std::string d = data_;
    std::filesystem::create_directories(d + "/it's $data");
    // A tag that already ends the name is not added twice, while a different tag before it is
    // kept. Only a known extension is dropped, so a.tif keeps its own. An empty extension still
    // adds its dot, giving "a.", whereas a null one adds nothing.
    const std::vector<Case> cases = {
        {d + "/a.lv", "D3D", "lv", d + "/a_D3D.lv"},
        {d + "/a_D3D", "D3D", nullptr, d + "/a_D3D"},
        {d + "/a.tif", "D3D", "lv", d + "/a.tif_D3D.lv"},
        {d + "/cells_K3D.lv", "D3D", "lv", d + "/cells_K3D_D3D.lv"},
        {d + "/a.lv", "", "", d + "/a."},
        {"my file(1).lv", nullptr, nullptr, "/home/u/data/my_file_1_"},
        // An unwritable directory gives way to the data folder.
        {"/no/such/dir/x y.lv", "D3D", "lv", "/home/u/data/x_y_D3D.lv"},
        // Punctuation is replaced in the file name only, never in its folder.
        {d + "/it's $data/a'b$c.lv", "D3D", "lv", d + "/it's $data/a_b_c_D3D.lv"},
    };
    for (const auto& c : cases) EXPECT_EQ(generate(c.in.c_str(), c.tag, c.ext), c.want) << c.in;
}

// The longest names that fit, the first that do not, and what the clean-up
// of the file name touches.
TEST_F(TalvanNaming, NamesAtTheirBoundsAndTheCleanedFileName) {
    const std::string d = data_;
    // A folder setting of 246 characters: "/n_PDT.lv" makes 255 in all.
    const std::string folder = "/" + std::string(245, 'f');
    IWSetConfig("LV_DATA", folder.c_str());
    const std::string tag63(63, 'm');
    // The folder has to exist, or its case would end up in the data folder and say nothing about
    // the marks kept in a path.
    std::filesystem::create_directories(d + "/a-b_c.d (e)");
    // The folder, "/", the fill and "_PDT.lv" make exactly 255 characters. The "q" added in the
    // next case makes 256, the first length refused.
    const std::string fill(255 - d.size() - std::strlen("/_PDT.lv"), 'p');
    struct Case {
        const char* what;
        std::string in;
        const char* tag;
        const char* ext;
        std::string want;  // empty: does not fit
    };
    // In "\x01v" the escape stops before v, which is no hex digit, so the name holds a tab, a
    // control character and a blank. Each of them becomes one underscore.
    const std::vector<Case> cases = {
        {"a tag at its bound", d + "/a.lv", tag63.c_str(), "lv", d + "/a_" + tag63 + ".lv"},
        {"255 characters", "n.lv", "PDT", "lv", folder + "/n_PDT.lv"},
        {"256 characters", "nn.lv", "PDT", "lv", ""},
        {"a full path of 255", d + "/" + fill + ".lv", "PDT", "lv", d + "/" + fill + "_PDT.lv"},
        {"a full path of 256", d + "/" + fill + "q.lv", "PDT", "lv", ""},
        {"kept marks", d + "/x-y_z.1.tif", nullptr, "lv", d + "/x-y_z.1.tif.lv"},
        {"marks of the folder stay", d + "/a-b_c.d (e)/f(g)h", "D3D", nullptr,
         d + "/a-b_c.d (e)/f_g_h_D3D"},
        {"control and blank characters", d + "/t\tu\x01v w", nullptr, nullptr, d + "/t_u_v_w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char out[TALVAN_NAME_SIZE];
        std::memset(out, 'x', sizeof out);
        int made = TalvanGenerateFileName(c.in.c_str(), c.tag, c.ext, out);
        // An empty `want` stands for a refusal: the call returns 0 and must also have replaced the
        // filling with an empty string.
        EXPECT_EQ(made, c.want.empty() ? 0 : 1);
        EXPECT_EQ(std::string(out), c.want);
    }
}

TEST_F(TalvanNaming, DatabaseImagesAreNamedInTheDataFolder) {
    IWSetConfig("LV_DATA", data_.c_str());
    // The prefix and the path inside the database are both dropped; only the base name goes into
    // the data folder. The prefix is matched in either case, as the next check shows with small
    // letters.
    EXPECT_EQ(generate("VaultEx:/projects/P/cells.lv", "D3D", "lv"), data_ + "/cells_D3D.lv");
    EXPECT_EQ(TalvanIsADatabaseURI("vaultex:x"), 1);
    // The prefix counts only at the very start, so a leading slash makes this an ordinary path.
    EXPECT_EQ(TalvanIsADatabaseURI("/vaultex:x"), 0);
    EXPECT_STREQ(TalvanRtDatabaseURIBasename("vaultex:img.lv"), "img.lv");
    EXPECT_STREQ(TalvanRtDatabaseURIBasename("vaultex:/a/b/img.lv"), "img.lv");
    // Without a name the result is null, not an empty string, so callers must test for it.
    EXPECT_EQ(TalvanRtDatabaseURIBasename(""), nullptr);
}

TEST_F(TalvanNaming, ANameThatDoesNotFitLeavesTheBufferEmpty) {
    std::string in = data_ + "/" + std::string(300, 'a') + ".lv";
    // The old text must be gone after the failure, so that a caller who ignores the result does
    // not use a stale name.
    char out[TALVAN_NAME_SIZE] = "old";
    EXPECT_EQ(TalvanGenerateFileName(in.c_str(), "D3D", "lv", out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(TalvanNaming, StemsDropExtensionAndTrailingTags) {
    // Known tags are taken off the end one after another, here _D3D and then _K3D.
    EXPECT_EQ(stem("cells_K3D_D3D.lv"), "cells");
    // Removal stops at the first part that is no tag: "my" protects the _K3D in front of it.
    EXPECT_EQ(stem("cells_K3D_my_D3D.lv"), "cells_K3D_my");
    // The extension is not in the list, so it stays, and the tags before it are then not at the
    // end of the name.
    EXPECT_EQ(stem("/d/cells_SRR_ROI.tif"), "/d/cells_SRR_ROI.tif");
    EXPECT_EQ(stem("/d/img_LOCTracked.otf"), "/d/img");
}

TEST_F(TalvanNaming, ConfiguredListsArePublishedForTheSession) {
    // An entry is the first word of its line, ended by a comma or the line's end; comment lines
    // and blank lines are skipped. The second line thus gives just "tiff".
    ct_test::write_file(env_.base() + "/config/LVFileNameExtensions",
                        "ab\n#comment\ntiff, a picture\n\nx\n");
    // Only XYZ and QQQ are expected back. FRAP and ab are left out of the tags, although ab is
    // accepted as an extension above.
    ct_test::write_file(env_.base() + "/config/LVProcessTags", "XYZ old\nFRAP\nab\nQQQ\n");
    const std::vector<std::string> exts = {"ab", "tiff", "x"};
    const std::vector<std::string> tags = {"XYZ", "QQQ"};
    // These calls read the files and publish the lists, so they must come before the file is
    // removed.
    EXPECT_EQ(entries(TalvanRtFileExtensions()), exts);
    EXPECT_EQ(entries(TalvanRtProcessTags()), tags);
    std::remove((env_.base() + "/config/LVFileNameExtensions").c_str());
    // Another program of the session finds the block, not the (gone) file.
    EXPECT_EQ(
        talvan_test::as_other_program([&] {
            // The block is a list of pointers followed in another program, so it must be readable
            // there at the same addresses. The lambda returns 2 for no block, 1 for a wrong list
            // and 0 for success.
            auto* block = static_cast<const char* const*>(IWRtNamedSHMAdd("LV_IMAGE_FILE_EXTS"));
            if (!block) return 2;
            return entries(block) == exts && entries(TalvanRtFileExtensions()) == exts ? 0 : 1;
        }),
        0);
    // The configured entries now decide: .tiff is dropped as an extension, and the stem below
    // loses .x, XYZ and QQQ.
    EXPECT_EQ(generate((data_ + "/a.tiff").c_str(), "XYZ", "lv"), data_ + "/a_XYZ.lv");
    EXPECT_EQ(stem("a_QQQ_XYZ.x"), "a");
}

TEST_F(TalvanNaming, ConfigFilesWithoutEntriesFallBackToTheBuiltinLists) {
    // A file with nothing but comments and blank lines counts as having no entries.
    ct_test::write_file(env_.base() + "/config/LVFileNameExtensions", "#only\n\n");
    auto exts = entries(TalvanRtFileExtensions());
    ASSERT_EQ(exts.size(), 8u);
    EXPECT_EQ(exts.front(), "lv");
    EXPECT_EQ(entries(TalvanRtProcessTags()).size(), 41u);
    // The built-in extension list is not published, so looking up its block gives null.
    EXPECT_EQ(IWRtNamedSHMAdd("LV_IMAGE_FILE_EXTS"), nullptr);
}

TEST_F(TalvanNaming, AnExistingDataFolderLosesTrailingSlashes) {
    IWSetConfig(TalvanDataFolderKey(), (data_ + "//").c_str());
    EXPECT_STREQ(TalvanGetVerifyDataDirectory(), data_.c_str());
    // The shortened path is also written back to the running configuration, so later readers see
    // it without slashes.
    EXPECT_STREQ(IWGetConfig(TalvanDataFolderKey()), data_.c_str());
}

// The saved user settings of this HOME.
std::string saved_settings() {
    char host[256] = "";
    // One byte is held back from the zeroed buffer, so the host name stays terminated even when it
    // is cut.
    gethostname(host, sizeof host - 1);
    return ct_test::read_file(std::string(std::getenv("HOME")) + "/.celestor_" + host +
                              "/user.ctrc");
}

const char kInvalidFolder[] =
    "The current Data Folder assignment is invalid.\nDefaulting to your home directory.\n\n"
    "Use Utilities->User Parameters to\nspecify a valid folder.";

// The text must match the library's warning to the character, because the tests compare whole
// strings.
std::string changed_folder(const std::string& old, const std::string& reason,
                           const std::string& now) {
    return "Data Directory (Folder) path:\n\n          " + old + "\n\n" + reason +
           "\n\nIt has been changed to:\n\n          " + now +
           "\n\nUse Utilities->User Parameters\nto specify a different directory.";
}

// A folder that is unset or gone falls back to HOME for this run only.
TEST_F(TalvanNaming, AnUnsetOrMissingDataFolderFallsBackToHome) {
    const std::string sink = env_.file("dialogs.txt");
    // From here on warnings go to the file, where their exact text can be compared.
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    const std::string home = env_.home();
    struct Case {
        const char* what;
        std::string value;  // empty: not set
    };
    const std::vector<Case> cases = {
        {"not set", ""},
        {"missing", data_ + "/gone"},
        {"missing with trailing slashes", data_ + "/gone//"},
        {"below a plain file", env_.file("plain") + "/x"},
    };
    // Written before the loop, so that the last case has a plain file where a folder would be
    // needed.
    ct_test::write_file(env_.file("plain"), "x");
    // Taken once before all cases: each fallback must leave the saved settings just as they were.
    const std::string before = saved_settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed for each case, so that exactly one warning is expected and none is left over
        // from the case before.
        std::remove(sink.c_str());
        IWSetConfig(TalvanDataFolderKey(), c.value.c_str());
        EXPECT_STREQ(TalvanGetVerifyDataDirectory(), home.c_str());
        // The running configuration does change to HOME; only the saved file stays as it was.
        EXPECT_STREQ(IWGetConfig(TalvanDataFolderKey()), home.c_str());
        EXPECT_EQ(formkit::read_dialog_texts(sink, "WARNING"),
                  std::vector<std::string>{kInvalidFolder});
        EXPECT_EQ(saved_settings(), before);
    }
    // A usable folder is taken without a word.
    std::remove(sink.c_str());
    IWSetConfig(TalvanDataFolderKey(), data_.c_str());
    EXPECT_STREQ(TalvanGetVerifyDataDirectory(), data_.c_str());
    EXPECT_TRUE(formkit::read_dialog_texts(sink, "WARNING").empty());
    // The hook would otherwise outlive this test and keep sending dialogs to its file.
    WMSetDialogHook(nullptr);
}

// A folder the user may not write gives way to its nearest usable ancestor,
// or to HOME when there is none; the change is told and saved.
TEST(TalvanDataFolder, AnUnwritableFolderGivesWayToAUsableAncestor) {
    // Root may write to a folder whatever its mode bits say, so the test makes no sense without an
    // ordinary user.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "ctuser is missing";
    ct_test::CtuserBase base("df");
    ASSERT_TRUE(base.ok());
    const std::string usable = base.home() + "/data", closed = usable + "/closed";
    ASSERT_EQ(mkdir(usable.c_str(), 0755), 0);
    // Readable and open to enter, but not writable, which sets it apart from a missing folder.
    ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
    base.give(usable);
    base.give(closed);
    const std::string sink = base.file("dialogs.txt");
    struct Case {
        std::string folder, now;
    };
    const std::vector<Case> cases = {
        {closed, usable},
        {closed + "/", usable},
        // No ancestor of it is writable.
        {"/usr/share", base.home()},
    };
    // Results come back as a number: 10 when the dialog hook could not be set, 20 plus the index
    // of the last failed case, or 0. The details go to stderr from inside.
    int status = base.run([&] {
        if (WMSetDialogHook(sink.c_str()) != 1) return 10;
        int failed = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            std::remove(sink.c_str());
            IWSetConfig(TalvanDataFolderKey(), c.folder.c_str());
            // The warning is expected to name the folder without its trailing slashes; a lone "/"
            // would be kept.
            std::string old = c.folder;
            while (old.size() > 1 && old.back() == '/') old.pop_back();
            const char* got = TalvanGetVerifyDataDirectory();
            auto warnings = formkit::read_dialog_texts(sink, "WARNING");
            // A case passes only if the folder returned, the single warning and the saved "key
            // folder" line all agree.
            bool ok = got && got == c.now &&
                      warnings == std::vector<std::string>{changed_folder(
                                      old, "has insufficient file permissions.", c.now)} &&
                      saved_settings().find(std::string(TalvanDataFolderKey()) + " " + c.now +
                                            "\n") != std::string::npos;
            if (!ok) {
                std::fprintf(stderr, "case %zu: got %s\n", i, got ? got : "(none)");
                for (auto& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
                std::fprintf(stderr, "saved: %s\n", saved_settings().c_str());
                failed = 20 + int(i);
            }
        }
        return failed;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(TalvanNaming, DirectoryChecks) {
    std::string file = env_.file("plain");
    ct_test::write_file(file, "x");
    chmod(file.c_str(), 0700);
    // The result is 0 for a usable path, 1 for a missing one, 2 when a plain file stands where a
    // folder is needed, and 3 when permissions are lacking.
    EXPECT_EQ(TalvanCheckDirectoryPermissions(data_.c_str()), 0);
    // A plain file with all owner bits set passes as well, so a 0 does not prove that the path is
    // a folder.
    EXPECT_EQ(TalvanCheckDirectoryPermissions(file.c_str()), 0);
    EXPECT_EQ(TalvanCheckDirectoryPermissions((data_ + "/missing").c_str()), 1);
    EXPECT_EQ(TalvanCheckDirectoryPermissions((file + "/x").c_str()), 2);
    // Root passes the check even without the write bit, so this part needs another user.
    if (geteuid() != 0) {
        std::string ro = env_.file("ro");
        mkdir(ro.c_str(), 0500);
        EXPECT_EQ(TalvanCheckDirectoryPermissions(ro.c_str()), 3);
    }
}

TEST(TalvanNamingPaths, SplitAndMerge) {
    struct Case {
        const char* text;
        const char* file;
        const char* dir;
    };
    // The name ends at the first blank, so "rest" is ignored, and the slash before the name
    // belongs to neither part. "c.lv" and "/c.lv" split alike, so merging cannot bring a leading
    // slash back.
    for (const Case& c : {Case{"/a/b/c.lv rest", "c.lv", "/a/b"}, Case{"c.lv", "c.lv", ""},
                          Case{"/c.lv", "c.lv", ""}}) {
        char file[64], dir[64];
        EXPECT_EQ(SplitName(c.text, file, dir), 1);
        EXPECT_STREQ(file, c.file) << c.text;
        EXPECT_STREQ(dir, c.dir) << c.text;
    }
    char out[64];
    MergeName(out, "c.lv", "/a");
    EXPECT_STREQ(out, "/a/c.lv");
    // An empty folder adds no slash, so the name stays relative.
    MergeName(out, "c.lv", "");
    EXPECT_STREQ(out, "c.lv");
}

// The library loads into a program of the suite and needs nothing but the
// C library of its own.
TEST(TalvanLibrary, LoadsAndNamesOnlyTheCLibrary) {
    // RTLD_NOW resolves every function at loading, so a missing one fails here and not at its
    // first call.
    void* handle = dlopen(TALVANUTILS_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "TalvanGenerateFileName"), nullptr);
    dlclose(handle);
    std::string cmd = std::string("readelf -d '") + TALVANUTILS_SO + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    int needed = 0;
    while (std::fgets(line, sizeof line, p)) {
        // Only the entries for libraries needed at run time count; readelf's other lines and its
        // error messages are passed over.
        if (!std::strstr(line, "(NEEDED)")) continue;
        needed++;
        bool libc = std::strstr(line, "[libc.so") || std::strstr(line, "[libm.so") ||
                    std::strstr(line, "[ld-linux");
#ifdef __SANITIZE_ADDRESS__
        // A sanitized build links the sanitizers' runtimes into everything.
        if (std::strstr(line, "[libasan.so") || std::strstr(line, "[libubsan.so")) continue;
#endif
        EXPECT_TRUE(libc) << line;
    }
    pclose(p);
    // Without this check the test would pass when readelf is missing or prints nothing useful, as
    // the loop would then test nothing.
    EXPECT_GT(needed, 0);
}

}  // namespace
