// ContourSeek as a child of a launched session under its own X server: a run
// fills the window's shared lists, and quitting asks about unsaved polygons.
#include "program_session.hpp"

#include <dirent.h>

#include <cstdio>
#include <filesystem>

#include "formkit/dialog_hook.h"
#include "imwin/window.h"
#include "regions/polygon.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWindow = 4;

class ContourSeekGui : public regions_test::ProgramSession {
  protected:
    ContourSeekGui() : ProgramSession("ContourSeek") {}
};

// Two bright blocks on a dark field.
int blocks(int, int x, int y) {
    bool a = x >= 4 && x < 10 && y >= 4 && y < 9;
    bool b = x >= 16 && x < 26 && y >= 10 && y < 18;
    return a || b ? 1000 : 10;
}

TEST_F(ContourSeekGui, DoItFillsTheSharedListsOfTheWindow) {
    make_window(kWindow, 1, blocks);
    ct_test::write_file(env_.file("answers.txt"), "0\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", env_.file("answers.txt"));
    start({});
    const std::string block = "POLYGON_LIST_" + std::to_string(kWindow);
    Polygon** heads = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        heads = static_cast<Polygon**>(IWRtNamedSHMAdd(block.c_str()));
        return heads != nullptr;
    })) << output()
        << names();
    const int32_t* users =
        static_cast<int32_t*>(IWRtNamedSHMAdd(("NP_LIST_" + std::to_string(kWindow)).c_str()));
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(*users, 1);
    click("  Do It  ");
    ASSERT_TRUE(ct_test::wait_until([&] { return polygon_list_length(heads, 0) == 2; }))
        << output() << names();
    const Polygon* first = heads[0];
    EXPECT_EQ(first->points[0].x, 4.0f);
    EXPECT_EQ(first->points[0].y, 4.0f);
    EXPECT_EQ(first->closed, 1);

    // Done after a run asks first; "No" keeps the program and its lists.
    click("Done");
    EXPECT_TRUE(wait_text("CONFIRM", "There are unsaved polygons.\nDo you still want to Quit?"))
        << ct_test::read_file(sink_);
    EXPECT_EQ(::kill(pid_, 0), 0);
    EXPECT_EQ(polygon_list_length(heads, 0), 2);
    // "Yes": the last user frees the polygons and both blocks.
    click("Done");
    EXPECT_EQ(ct_test::wait_child(pid_, 30s) >= 0, true) << output();
    pid_ = -1;
    EXPECT_EQ(IWRtNamedSHMAdd(block.c_str()), nullptr);
    EXPECT_EQ(IWRtNamedSHMAdd(("NP_LIST_" + std::to_string(kWindow)).c_str()), nullptr);
}

TEST_F(ContourSeekGui, TwoFindersShareTheSetAndTheLastFreesIt) {
    make_window(kWindow, 1, blocks);
    start({});
    const std::string list = "POLYGON_LIST_" + std::to_string(kWindow);
    const std::string count = "NP_LIST_" + std::to_string(kWindow);
    ASSERT_TRUE(ct_test::wait_until([&] { return IWRtNamedSHMAdd(count.c_str()) != nullptr; }))
        << output();
    click("  Do It  ");
    auto* heads = static_cast<Polygon**>(IWRtNamedSHMAdd(list.c_str()));
    ASSERT_NE(heads, nullptr);
    ASSERT_TRUE(ct_test::wait_until([&] { return polygon_list_length(heads, 0) == 2; }))
        << output();
    const pid_t first = pid_;
    start({});
    const auto* users = static_cast<int32_t*>(IWRtNamedSHMAdd(count.c_str()));
    ASSERT_TRUE(ct_test::wait_until([&] { return *users == 2; })) << output();

    ::kill(first, SIGQUIT);
    ASSERT_GE(ct_test::wait_child(first, 30s), 0);
    EXPECT_EQ(*users, 1);
    EXPECT_EQ(IWRtNamedSHMAdd(list.c_str()), heads);
    EXPECT_EQ(polygon_list_length(heads, 0), 2);  // the peer's polygons stay

    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(IWRtNamedSHMAdd(list.c_str()), nullptr);
    EXPECT_EQ(IWRtNamedSHMAdd(count.c_str()), nullptr);
}

TEST_F(ContourSeekGui, ChoosingAnotherWindowDetachesTheFirst) {
    make_window(kWindow, 1, blocks);
    make_window(kWindow + 1, 1, blocks);
    start({});
    const std::string first = "NP_LIST_" + std::to_string(kWindow);
    const std::string second = "NP_LIST_" + std::to_string(kWindow + 1);
    type_into("field:Window", std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([&] { return IWRtNamedSHMAdd(first.c_str()) != nullptr; }))
        << output() << ct_test::read_file(sink_);
    type_into("field:Window", std::to_string(kWindow + 1));
    ASSERT_TRUE(ct_test::wait_until([&] { return IWRtNamedSHMAdd(second.c_str()) != nullptr; }))
        << output() << ct_test::read_file(sink_);
    EXPECT_EQ(*static_cast<int32_t*>(IWRtNamedSHMAdd(second.c_str())), 1);
    EXPECT_EQ(IWRtNamedSHMAdd(first.c_str()), nullptr);
    EXPECT_EQ(IWRtNamedSHMAdd(("POLYGON_LIST_" + std::to_string(kWindow)).c_str()), nullptr);
    EXPECT_EQ(quit(), 0);
}

TEST_F(ContourSeekGui, FlatHeaderStatisticsShowTheDisplayScaling) {
    make_window(kWindow, 1, blocks);  // the header keeps no wavelength range
    start({});
    ASSERT_TRUE(ct_test::wait_until([&] {
        return IWRtNamedSHMAdd(("NP_LIST_" + std::to_string(kWindow)).c_str()) != nullptr;
    })) << output();
    click("Wave 1");
    EXPECT_FALSE(find("Wave 1 Intensity Stats").empty()) << names();
    EXPECT_FALSE(find("Note: data are scaled.").empty()) << names();
    EXPECT_EQ(quit(), 0);
}

TEST_F(ContourSeekGui, APeerHoldingTheLockKeepsThePolygons) {
    make_window(kWindow, 1, blocks);
    start({});
    const std::string list = "POLYGON_LIST_" + std::to_string(kWindow);
    ASSERT_TRUE(ct_test::wait_until([&] { return IWRtNamedSHMAdd(list.c_str()) != nullptr; }))
        << output();
    auto* heads = static_cast<Polygon**>(IWRtNamedSHMAdd(list.c_str()));
    click("  Do It  ");
    ASSERT_TRUE(ct_test::wait_until([&] { return polygon_list_length(heads, 0) == 2; }))
        << output();
    const Polygon* kept = heads[0];
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);  // the peer, e.g. the editor
    click("  Do It  ");
    // The reset gives up after its waits; the section is refused the same way.
    EXPECT_TRUE(ct_test::wait_until([&] { return texts("ERROR").size() >= 2; }, 60s))
        << ct_test::read_file(sink_);
    for (const std::string& t : texts("ERROR"))
        EXPECT_EQ(t, "Could not get a lock on the polygon set");
    EXPECT_EQ(heads[0], kept);
    EXPECT_EQ(polygon_list_length(heads, 0), 2);
    polygon_lock_release(kWindow);
    EXPECT_EQ(quit(), 0);
}

// argv of the children of `parent`.
std::vector<std::vector<std::string>> children_of(pid_t parent) {
    std::vector<std::vector<std::string>> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        const std::string dir = std::string("/proc/") + e->d_name;
        std::string stat = ct_test::read_file(dir + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent)
            continue;
        std::string cmdline = ct_test::read_file(dir + "/cmdline");
        std::vector<std::string> argv;
        for (size_t at = 0; at < cmdline.size();) {
            size_t end = cmdline.find('\0', at);
            if (end == std::string::npos) end = cmdline.size();
            argv.push_back(cmdline.substr(at, end - at));
            at = end + 1;
        }
        if (!argv.empty()) out.push_back(argv);
    }
    closedir(proc);
    return out;
}

TEST_F(ContourSeekGui, PolygonEditorStartsWithTheWindow) {
    make_window(kWindow, 1, blocks);
    start({});
    ASSERT_TRUE(ct_test::wait_until([&] {
        return IWRtNamedSHMAdd(("NP_LIST_" + std::to_string(kWindow)).c_str()) != nullptr;
    })) << output();
    click("Polygon Editor...");
    std::vector<std::string> editor;
    EXPECT_TRUE(ct_test::wait_until([&] {
        for (auto& argv : children_of(pid_))
            if (argv[0].size() >= 10 && argv[0].substr(argv[0].size() - 10) == "/RoiSketch")
                editor = argv;
        return !editor.empty();
    })) << output();
    ASSERT_EQ(editor.size(), 2u);
    EXPECT_EQ(editor[0], env_.base() + "/bin/x86_64/RoiSketch");
    EXPECT_EQ(editor[1], std::to_string(kWindow));
    EXPECT_EQ(quit(), 0);
}

TEST_F(ContourSeekGui, ObjectBuilderStartsWithTheWindow) {
    // The builder is an outside program: a stub in a bin folder of this
    // test's own, beside links to the stage's programs, records its argv.
    namespace fs = std::filesystem;
    const std::string bin = env_.base() + "/bin";
    const fs::path stage = fs::read_symlink(bin);
    ASSERT_TRUE(fs::remove(bin));
    fs::create_directories(bin);
    for (const auto& e : fs::directory_iterator(stage))
        if (e.path().filename() != "x86_64")
            fs::create_symlink(e.path(), bin / e.path().filename());
    fs::create_directories(bin + "/x86_64");
    for (const auto& e : fs::directory_iterator(stage / "x86_64"))
        fs::create_symlink(e.path(), bin + "/x86_64/" + e.path().filename().string());
    const std::string record = env_.file("vol_build.argv");
    ct_test::write_file(bin + "/x86_64/vol_build", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record +
                                                       ".part\nmv " + record + ".part " + record +
                                                       "\n");
    fs::permissions(bin + "/x86_64/vol_build", fs::perms(0755));

    make_window(kWindow, 1, blocks);
    start({});
    ASSERT_TRUE(ct_test::wait_until([&] {
        return IWRtNamedSHMAdd(("NP_LIST_" + std::to_string(kWindow)).c_str()) != nullptr;
    })) << output();
    click("3D Object Builder...");
    EXPECT_TRUE(ct_test::wait_until([&] { return fs::exists(record); })) << output();
    EXPECT_EQ(ct_test::read_file(record), std::to_string(kWindow) + "\n");
    EXPECT_EQ(quit(), 0);
}

}  // namespace
