// The windows of the graphical programs as a test driver or a user's script
// sees them: every named control of a program's window has a name of its
// own, and the controls a script types into are named. Blank spacer labels
// and the help buttons (each labelled "Help", found beside what they
// explain) are left out.

#include "program_session.hpp"

#include <X11/Xlib.h>

#include <map>

namespace {

struct Window_ {
    const char* program;
    const char* title;               // of the window read
    bool needs_image;                // the program works on image window 1
    std::vector<std::string> named;  // controls that must be there
};

std::ostream& operator<<(std::ostream& out, const Window_& w) {
    return out << w.program << " " << w.title;
}

// The names under the X window, each with how often it is given.
std::map<std::string, int> names_below(const std::string& display, Window top) {
    std::map<std::string, int> names;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return names;
    std::vector<Window> todo = {top};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        char* name = nullptr;
        if (w != top && XFetchName(d, w, &name) && name) ++names[name];
        if (name) XFree(name);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    XCloseDisplay(d);
    return names;
}

int ramp(int, int x, int y) {
    return 100 + x + y;
}

class ControlNames : public regions_test::ProgramSession,
                     public testing::WithParamInterface<Window_> {
  protected:
    ControlNames() : ProgramSession(GetParam().program) {}
};

TEST_P(ControlNames, AreUnique) {
    if (GetParam().needs_image) make_window(1, 1, ramp);
    start(GetParam().needs_image ? std::vector<std::string>{"1"} : std::vector<std::string>{},
          false);
    const std::string id = find(GetParam().title);
    ASSERT_FALSE(id.empty()) << names() << output();
    const std::map<std::string, int> names =
        names_below(xvfb_.display(), std::stoul(id, nullptr, 0));
    EXPECT_GT(names.size(), 3u);
    std::string twice;
    for (const auto& [name, count] : names)
        if (count > 1 && name != "Help" && name.find_first_not_of(' ') != std::string::npos)
            twice += "\"" + name + "\" x" + std::to_string(count) + "\n";
    EXPECT_TRUE(twice.empty()) << twice;
    for (const std::string& name : GetParam().named) EXPECT_EQ(names.count(name), 1u) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ControlNames,
    testing::Values(
        Window_{"ModelTrace3D", "3D Model", true, {"option:Set Color For", "option:Picking"}},
        Window_{"VoxelGlance", "Volume Viewer", true, {"field:Input ", "field:Output"}}),
    [](const testing::TestParamInfo<Window_>& info) { return std::string(info.param.program); });

}  // namespace
