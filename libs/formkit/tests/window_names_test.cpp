// Window names for test drivers: with WM_NAME_WINDOWS set, labels, buttons,
// toggles, tabs and tools carry their text and text fields the label before
// them; without it no widget window is named.

#include "form_fixture.hpp"

#include <set>
#include <string>
#include <vector>

#include "formkit/menus.h"

namespace {

using formkit_test::drain;
using formkit_test::FormTest;

// The names of every window under the shell.
std::set<std::string> window_names(Widget shell) {
    std::set<std::string> names;
    Display* d = XtDisplay(shell);
    std::vector<Window> todo = {XtWindow(shell)};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) names.insert(name);
        if (name) XFree(name);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return names;
}

// A form with a caption and its field, a button, a toggle, two tabs with a
// label each and a tool.
void build_form() {
    static char text[32] = "cells";
    static int flag = 0;
    WMAddBoldLabel("Image file name");
    WMAddCharField(text, sizeof text, 12, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddFuncButton("Start", nullptr, nullptr, 0, 0);
    WMAddToggleButton("Enable Processing", &flag, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMStartToolbar(1);
    WMAddToolbarTool("Open Last", 0, "missing_icon.xpm", "Open the last one", 2, nullptr, nullptr);
    WMEndToolbar();
    WMNewRow();
    WMAddTabManager(0, nullptr, nullptr);
    WMStartTabPage("Design");
    WMAddBoldLabel("first page");
    WMEndTabPage();
    WMStartTabPage("Run");
    WMAddBoldLabel("second page");
    WMEndTabPage();
    WMEndTabManager();
}

using WindowNames = FormTest;

TEST_F(WindowNames, ControlsAreNamedByTheirLabels) {
    in_child([] {
        setenv("WM_NAME_WINDOWS", "1", 1);
        CHECK(WMInit("names") != nullptr);
        build_form();
        WMDisplay();
        drain();
        const std::set<std::string> names = window_names(topshell);
        for (const char* expected :
             {"Image file name", "field:Image file name", "Start", "Enable Processing", "Open Last",
              "Design", "Run", "first page", "second page"})
            CHECK(names.count(expected) == 1);
    });
}

TEST_F(WindowNames, FileFieldsAndChangedLabels) {
    in_child([] {
        setenv("WM_NAME_WINDOWS", "1", 1);
        CHECK(WMInit("names") != nullptr);
        static char dir[64] = "", pattern[64] = "*", file[64] = "";
        WMAddGetFile("Input Image", dir, pattern, sizeof file, 12, file, nullptr, nullptr, 0, 0);
        WMNewRow();
        Widget status = WMAddBoldLabel("idle");
        WMDisplay();
        drain();
        WMChangeText(status, "%s %d", "step", 2);
        drain();
        const std::set<std::string> names = window_names(topshell);
        CHECK(names.count("field:Input Image") == 1);
        CHECK(names.count("step 2") == 1);
        CHECK(names.count("idle") == 0);
    });
}

TEST_F(WindowNames, NothingIsNamedWithoutTheVariable) {
    in_child([] {
        unsetenv("WM_NAME_WINDOWS");
        CHECK(WMInit("names") != nullptr);
        build_form();
        WMDisplay();
        drain();
        const std::set<std::string> names = window_names(topshell);
        CHECK(names.count("Start") == 0);
        CHECK(names.count("field:Image file name") == 0);
    });
}

}  // namespace
