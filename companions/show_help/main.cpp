// WMShowHelp <page>: a window showing a help page's text, its headings
// underlined, with the page's links into the help folder and to its own
// sections listed below it (Return or a double click follows one, to the
// section when it names one; Back returns). The help folder is
// the page's own folder. A page that cannot be read is reported in a dialog.
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "page.hpp"

namespace {

struct Viewer {
    std::string help_dir;
    std::vector<std::string> history;  // pages shown, the current one last
    show_help::Page page;
    Widget shell = nullptr, text = nullptr, links = nullptr, back = nullptr;
};
Viewer viewer;

void show(const show_help::Page& page) {
    viewer.page = page;
    XtVaSetValues(viewer.shell, XmNtitle, page.title.c_str(), XmNiconName, page.title.c_str(),
                  nullptr);
    WMUpdateMultiLineText(viewer.text, page.text.c_str());
    XmTextShowPosition(viewer.text, 0);
    std::vector<char*> items;
    for (const show_help::Link& l : page.links) items.push_back(const_cast<char*>(l.text.c_str()));
    WMReplaceScrolledListItems(viewer.links, items.data(), int(items.size()));
    XtSetSensitive(viewer.back, viewer.history.size() > 1);
}

bool open_page(const std::string& path) {
    show_help::Page page;
    std::string error;
    if (!show_help::load_page(path, viewer.help_dir, &page, &error)) {
        WMConfirmError("The help page cannot be shown:\n%s", error.c_str());
        return false;
    }
    viewer.history.push_back(path);
    show(page);
    return true;
}

// Shows the page's section at the top of the text; a section the page lacks
// leaves it at the page's top.
void show_section(const std::string& anchor) {
    const size_t at = viewer.page.anchor_offset(anchor);
    if (anchor.empty() || at == std::string::npos) return;
    XmTextShowPosition(viewer.text, XmTextGetLastPosition(viewer.text));
    XmTextSetTopCharacter(viewer.text, XmTextPosition(at));
}

void follow(int* positions, int count, void*) {
    if (count < 1 || !positions) return;
    const int at = std::abs(positions[0]);
    if (at >= int(viewer.page.links.size())) return;
    const show_help::Link link = viewer.page.links[size_t(at)];
    if (open_page(link.path)) show_section(link.anchor);
}

void back(void*) {
    if (viewer.history.size() < 2) return;
    viewer.history.pop_back();
    const std::string path = viewer.history.back();
    viewer.history.pop_back();
    open_page(path);
}

void close_viewer(void*) {
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // The programs stop the viewer with SIGQUIT.
    signal(SIGQUIT, [](int) { std::_Exit(0); });
    if (argc != 2 || !argv[1][0]) {
        std::fprintf(stderr, "usage: WMShowHelp <page>\n");
        return 2;
    }
    const std::string path = argv[1];
    const size_t slash = path.rfind('/');
    viewer.help_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    show_help::Page first;
    std::string error;
    const bool loaded = show_help::load_page(path, viewer.help_dir, &first, &error);
    Widget form = WMInit(loaded ? first.title.c_str() : "Help");
    if (!form) {
        std::fprintf(stderr, "WMShowHelp: cannot open the display\n");
        return 1;
    }
    if (!loaded) {
        // A dialog needs a realised (unmapped) shell to stand on.
        Widget shell = form;
        while (shell && !XtIsShell(shell)) shell = XtParent(shell);
        if (shell) {
            XtVaSetValues(shell, XmNmappedWhenManaged, False, nullptr);
            XtRealizeWidget(shell);
        }
        std::fprintf(stderr, "WMShowHelp: %s\n", error.c_str());
        WMConfirmError("The help page cannot be shown:\n%s", error.c_str());
        return 1;
    }
    viewer.shell = form;
    while (viewer.shell && !XtIsShell(viewer.shell)) viewer.shell = XtParent(viewer.shell);

    WMSetShellResize(1);
    Arg args[3];
    int n = 0;
    XtSetArg(args[n], XmNscrollingPolicy, XmAPPLICATION_DEFINED), n++;
    XtSetArg(args[n], XmNvisualPolicy, XmVARIABLE), n++;
    XtSetArg(args[n], XmNscrollBarDisplayPolicy, XmSTATIC), n++;
    Widget scroller = WMAddCustom("page", xmScrolledWindowWidgetClass, args, Cardinal(n));
    viewer.text = XtVaCreateManagedWidget(
        "text", xmTextWidgetClass, scroller, XmNeditMode, XmMULTI_LINE_EDIT, XmNeditable, False,
        XmNcursorPositionVisible, False, XmNwordWrap, True, XmNscrollHorizontal, False, XmNrows, 30,
        XmNcolumns, 80, nullptr);
    WMAttachRightSide();
    WMNewRow();
    WMAddInfoButton("Links:", nullptr);
    WMNewRow();
    viewer.links = WMAddScrolledList(nullptr, 0, 4, 0, 1, nullptr, nullptr, follow, 0);
    WMNewRow();
    viewer.back = WMAddFuncButton("Back", back, nullptr, 0, 0);
    WMAddDoneButton("Close", close_viewer, nullptr, 0, 0);
    viewer.history.push_back(path);
    show(first);
    WMDisplay();
    WMAppMainLoop();
    return 0;
}
