// Tab managers and their pages.
#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/state.hpp"
#include "core/widgets.hpp"
#include "ct_platform/gear_widgets.h"
#include "formkit/menus.h"

namespace formkit {
namespace {

// Builds tabbed containers inside the form being laid out. WMAddTabManager places a manager,
// pushes it with the layout cursor on a small stack and enters it; WMStartTabPage then adds a page
// to the manager on top, and WMEndTabManager pops it and restores that cursor. A page change
// recolours the tabs before the caller's callback runs. Managers can nest, so an inner one must be
// ended before layout goes on around it.
constexpr int kMaxTabManagers = 5;

struct OpenManager {
    Widget manager;
    LayoutCursor before;  // the cursor after the manager was placed
};
OpenManager open_managers[kMaxTabManagers];
// Entries below this count are in use; the innermost open manager sits at open_count - 1.
int open_count = 0;

// Allocated by WMAddTabManager, one per manager, and freed by free_page_client when that manager
// is destroyed.
struct PageClient {
    WMPageCallback fn;
    void* client;
};

// The darkened background of inactive tabs, per manager background.
Pixel inactive_background(Widget manager, Pixel bg) {
    static std::map<Pixel, Pixel> darkened;
    auto it = darkened.find(bg);
    if (it != darkened.end()) return it->second;
    return darkened[bg] = scaled_colour(manager, bg, 0.85);
}

void recolour(Widget manager) {
    Pixel bg = 0, fg = 0;
    XtVaGetValues(manager, XmNbackground, &bg, XmNforeground, &fg, nullptr);
    Pixel dark = inactive_background(manager, bg);
    int current = gear::TabManagerCurrentPage(manager);
    for (int i = 0; i < gear::TabManagerPageCount(manager); i++) {
        Widget tab = gear::TabManagerTab(manager, i);
        if (i == current) {
            // XmChangeColor also recomputes the foreground, so the manager's own foreground has to
            // be set after it.
            XmChangeColor(tab, bg);
            XtVaSetValues(tab, XmNforeground, fg, nullptr);
        } else {
            XmChangeColor(tab, dark);
        }
    }
}

void page_changed(Widget manager, int page, void* client) {
    recolour(manager);
    auto* pc = static_cast<PageClient*>(client);
    if (pc && pc->fn) pc->fn(page, pc->client);
}

void free_page_client(Widget, XtPointer client, XtPointer) {
    delete static_cast<PageClient*>(client);
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

Widget WMAddTabManager(int tabs_left, WMPageCallback fn, void* client) {
    // The limit is tested before anything is created; with five managers open, a sixth ends the
    // process.
    if (open_count >= kMaxTabManagers) {
        std::fprintf(stderr, "Can only nest %d tab managers\n", kMaxTabManagers);
        std::exit(-1);
    }
    if (!current_form) return nullptr;
    Widget manager = gear::CreateTabManager(current_form, "tabManager", tabs_left != 0);
    auto* pc = new PageClient{fn, client};
    XtAddCallback(manager, XmNdestroyCallback, free_page_client, pc);
    gear::TabManagerOnPage(manager, page_changed, pc);
    place_widget(manager);
    // The cursor is saved after the manager is placed but before it is entered, so it belongs to
    // the surrounding form.
    open_managers[open_count++] = {manager, save_cursor()};
    enter_form(manager);
    return manager;
}

Widget WMStartTabPage(const char* label) {
    if (open_count == 0) {
        std::fprintf(stderr, "WMMenu: Tab Manager must be added before Tab Page\n");
        std::exit(-1);
    }
    Widget manager = open_managers[open_count - 1].manager;
    Widget page = gear::TabManagerAddPage(manager, label);
    // The page's tab is the last button of the manager's tab row.
    if (Widget row = XtNameToWidget(manager, "tabs")) {
        WidgetList tabs = nullptr;
        Cardinal count = 0;
        XtVaGetValues(row, XmNchildren, &tabs, XmNnumChildren, &count, nullptr);
        if (count > 0) name_window(tabs[count - 1]);
    }
    enter_form(page);
    return page;
}

// Does nothing: the next WMStartTabPage enters its own page, and WMEndTabManager restores the
// cursor.
void WMEndTabPage(void) {}

void WMEndTabManager(void) {
    if (open_count == 0) return;
    // The popped slot stays readable here, since only a later WMAddTabManager overwrites it.
    OpenManager& m = open_managers[--open_count];
    recolour(m.manager);
    restore_cursor(m.before);
}

int WMTabManagerSetPage(Widget manager, int page) {
    if (!gear::IsTabManager(manager)) {
        std::fprintf(stderr, "WMSetCurrentTab: Widget is not a tab manager!\n");
        return 0;
    }
    // Tells TabManagerSetPage whether the requested page differs from the current one; the tabs
    // are recoloured either way once that call succeeds.
    bool changed = gear::TabManagerCurrentPage(manager) != page;
    if (!gear::TabManagerSetPage(manager, page, changed)) return 0;
    recolour(manager);
    return 1;
}

void WMChangeTabText(Widget page_form, const char* label, XmFontList fonts) {
    Widget manager = nullptr;
    int page = -1;
    if (!gear::TabManagerFindPage(page_form, &manager, &page)) return;
    Widget tab = gear::TabManagerTab(manager, page);
    set_label(tab, label);
    if (fonts) XtVaSetValues(tab, XmNfontList, fonts, nullptr);
}

}  // extern "C"

namespace formkit {
// The tab button of a page form, else the widget itself.
Widget tooltip_target(Widget w) {
    Widget manager = nullptr;
    int page = -1;
    if (gear::TabManagerFindPage(w, &manager, &page)) return gear::TabManagerTab(manager, page);
    return w;
}
}  // namespace formkit
