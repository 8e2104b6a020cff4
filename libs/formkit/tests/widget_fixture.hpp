#pragma once
// Helpers of the menu, widget, drop and screenshot tests: event handling
// with timers, captured standard streams and widget look-ups.
#include "form_fixture.hpp"  // gtest before the X headers
#include "xt_pump.hpp"

#include <Xm/Xm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace formkit_test {

// Handles every pending X event and expired timer.
inline void pump() {
    XtAppContext app = WMRetAppContext();
    if (topshell) XSync(XtDisplay(topshell), False);
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
}

// Handles events (waiting for the next one) until `cond` holds or the time
// (scaled) is up; the result of `cond`.
inline bool pump_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return pump_until(WMRetAppContext(), cond, timeout);
}

// Standard error (or output) of a block of code, through a file.
class Captured {
  public:
    explicit Captured(int fd = 2) : fd_(fd) {
        std::fflush(nullptr);
        std::snprintf(path_, sizeof path_, "/tmp/fkcapXXXXXX");
        int tmp = mkstemp(path_);
        saved_ = dup(fd_);
        dup2(tmp, fd_);
        close(tmp);
    }
    ~Captured() {
        restore();
        unlink(path_);
    }
    std::string text() {
        restore();
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    int fd_;
    int saved_ = -1;
    char path_[32];
};

// The items of a menu pane, its tear-off control left out.
inline std::vector<Widget> pane_children(Widget pane) {
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(pane, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    std::vector<Widget> out;
    for (Cardinal i = 0; i < n; i++)
        if (std::string(XtName(kids[i])) != "TearOffControl") out.push_back(kids[i]);
    return out;
}

inline Widget submenu(Widget cascade) {
    Widget pane = nullptr;
    XtVaGetValues(cascade, XmNsubMenuId, &pane, nullptr);
    return pane;
}

inline std::string label_text(Widget w) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    char* t = s ? static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT,
                                                     nullptr, 0, XmOUTPUT_ALL))
                : nullptr;
    std::string text = t ? t : "";
    XtFree(t);
    if (s) XmStringFree(s);
    return text;
}

// Runs a push button's or toggle's callbacks as a selection does.
inline void activate(Widget w, const char* callback = XmNactivateCallback) {
    XEvent ev{};
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.display = XtDisplay(w);
    ev.xbutton.window = XtIsRealized(w) ? XtWindow(w) : None;
    XmAnyCallbackStruct cb{};
    cb.reason = XmCR_ACTIVATE;
    cb.event = &ev;
    XtCallCallbacks(w, callback, &cb);
}

// A small pixmap "tool.xpm" in the pixmap folder of the install base.
inline void write_pixmap(const std::string& base) {
    mkdir((base + "/config/pixmaps").c_str(), 0755);
    std::ofstream(base + "/config/pixmaps/tool.xpm") << "/* XPM */\n"
                                                        "static char *tool[] = {\n"
                                                        "\"4 4 2 1\",\n"
                                                        "\"  c None\",\n"
                                                        "\"# c #ff0000\",\n"
                                                        "\"####\",\n"
                                                        "\"#  #\",\n"
                                                        "\"#  #\",\n"
                                                        "\"####\"};\n";
}

}  // namespace formkit_test
