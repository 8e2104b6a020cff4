// Results viewer panel: options under settings keys, polygon tools of the
// region module and the point-marker object drawn on the viewed window.
#include "views/results_viewer.hpp"

#include <Xm/Scale.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "imwin/window_tables.h"
#include "loccommon/viewer_points.hpp"
#include "regions/polygon.h"
#include "toolutils/talvanutils.h"

namespace locviews {

namespace {

// Update group shared by the panel's toggles, menus, slider and count text, so one
// WMUpdateGroup(kMask) makes them show values that the code changed.
constexpr int kMask = 1 << 20;
// Code looked for in the sixth short of a client message; displayChanged() takes it to mean that
// the viewed window is going away.
constexpr int kWindowClosing = 681;

// The order matters: optionsChanged() pairs these by index with its values, the first two saved as
// booleans and the other three as integers.
const char* const kKeys[] = {"DORVIN_RESULTS_SHIFT_HALF_PIX", "DORVIN_RESULTS_SHOW_POINTS",
                             "DORVIN_RESULTS_VIEW_STYLE", "DORVIN_RESULTS_MARKER_COLOR",
                             "DORVIN_RESULTS_MARKER_STYLE"};

// The position in this list is the style number that is stored and drawn, so entries can't be
// reordered without changing what saved settings mean. A change in length also has to reach the
// range checks in build() and setStyle() and the menu's count of 3.
char* kStyles[] = {const_cast<char*>("By Frame"), const_cast<char*>("Cumulative"),
                   const_cast<char*>("All Points")};
char* kMarkers[] = {
    const_cast<char*>("Dot"),     const_cast<char*>("X"),           const_cast<char*>("O"),
    const_cast<char*>("+"),       const_cast<char*>("Square"),      const_cast<char*>("Triangle"),
    const_cast<char*>("Diamond"), const_cast<char*>("Image Pixel"), const_cast<char*>("Small Dot")};

ResultsViewer* self(void* client) {
    return static_cast<ResultsViewer*>(client);
}

// Cuts at the last slash: "/data/run1.tif" gives "run1.tif", and a path without a slash comes back
// whole.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The polygon module and the form library take plain function pointers, so these two functions
// pass the event on to the viewer handed over as client data.
void polygonChange(int reason, void* client) {
    self(client)->polygonsChanged(reason);
}

void windowEvent(void* client, XEvent* event) {
    self(client)->displayChanged(event);
}

}  // namespace

// Frees the cached events and nothing else. The stream, the marker object and the polygon context
// are given back by close(), which has to run while the viewer still exists.
ResultsViewer::~ResultsViewer() {
    std::free(events_);
}

Widget ResultsViewer::build(const char* windowText, const char* table, int forcedStyle,
                            std::function<void()> onClosed) {
    onClosed_ = std::move(onClosed);
    IWGetConfigBoolean2("DORVIN_RESULTS_SHIFT_HALF_PIX", &shiftHalf_, 1);
    IWGetConfigBoolean2("DORVIN_RESULTS_SHOW_POINTS", &showPoints_, 1);
    IWGetConfigInt2("DORVIN_RESULTS_VIEW_STYLE", &style_, 0);
    IWGetConfigInt2("DORVIN_RESULTS_MARKER_COLOR", &colour_, 1);
    IWGetConfigInt2("DORVIN_RESULTS_MARKER_STYLE", &markerStyle_, 0);
    // A stored number outside its menu falls back to the default, for example colour 12 becomes 1,
    // because these values serve as menu indexes. The forced style comes after the checks and
    // replaces whatever was stored.
    if (style_ < 0 || style_ > 2) style_ = 0;
    if (colour_ < 0 || colour_ > 11) colour_ = 1;
    if (markerStyle_ < 0 || markerStyle_ > 8) markerStyle_ = 0;
    if (forcedStyle >= 0) style_ = forcedStyle;

    form_ = WMStartForm(0, "results_viewer");
    struct ToolSpec {
        const char* label;
        const char* tip;
        int* state;
    } const toggles[] = {{"S", "Select ROI Polygon", &selectTool_},
                         {"r", "Create a rectangular ROI", &rectangleTool_},
                         {"+", "Create ROI Polygon", &polygonTool_},
                         {"f", "Create Freehand ROI Polygon", &freehandTool_}};
    static ResultsViewer* current = nullptr;
    current = this;
    // These lambdas capture nothing, so that they convert to plain callbacks, and they find the
    // viewer through the static pointer set just above. The index in this array is the number that
    // tool() switches on.
    static WMCallback toolCallbacks[] = {
        [](void*) { current->tool(0); }, [](void*) { current->tool(1); },
        [](void*) { current->tool(2); }, [](void*) { current->tool(3); },
        [](void*) { current->tool(4); }, [](void*) { current->tool(5); }};
    for (int i = 0; i < 4; ++i) {
        tools_[i] =
            WMAddToggleButton(toggles[i].label, toggles[i].state, toolCallbacks[i], this, 1, kMask);
        WMAddToolTip(toggles[i].tip);
    }
    tools_[4] = WMAddFuncButton("c", toolCallbacks[4], this, 0, 0);
    WMAddToolTip("Close Polygon");
    tools_[5] = WMAddFuncButton("-", toolCallbacks[5], this, 0, 0);
    WMAddToolTip("Delete Selected Polygon");
    WMNewRow();

    auto changed = [](void* client) { self(client)->optionsChanged(); };
    options_[0] =
        WMAddToggleButton("Shift points by half sample", &shiftHalf_, changed, this, 1, kMask);
    WMAddToolTip(
        "A sample pixel's origin is its lower-left corner.\nShifting the points may help visual "
        "consistency\nwith zoomed-in displays.");
    WMNewRow();
    options_[1] = WMAddToggleButton("Show points on image", &showPoints_, changed, this, 1, kMask);
    WMAddToolTip("Use this to hide points on the display");
    WMNewRow();
    WMAddBoldLabel("Localized point view style");
    styleMenu_ = WMAddOptionMenu(kStyles, 3, &style_, changed, this, 1, kMask);
    options_[2] = styleMenu_;
    WMNewRow();
    // Static because the menu is given pointers into this storage, which must remain valid after
    // build() returns. If the library doesn't supply the names, numbered ones take their place;
    // the longest, "Color 11", fits the 12 bytes with its terminator.
    static char colourNames[12][12];
    static char* colours[12];
    for (int i = 0; i < 12; ++i) colours[i] = colourNames[i];
    if (IWRtColorNames(colours) != 1)
        for (int i = 0; i < 12; ++i) std::snprintf(colourNames[i], 12, "Color %d", i);
    WMAddBoldLabel("Localized point display color");
    options_[3] = WMAddOptionMenu(colours, 12, &colour_, changed, this, 1, kMask);
    WMNewRow();
    WMAddBoldLabel("Localized point marker style");
    options_[4] = WMAddOptionMenu(kMarkers, 9, &markerStyle_, changed, this, 1, kMask);
    WMNewRow();
    WMSliderShowValue(1);
    // The slider writes its position into slider_ before the callback runs, so slide() is handed
    // the value already stored. The range of 200 is provisional: the first draw() that loads a
    // table sets the maximum from its precisions.
    sliderWidget_ = WMAddHorSlider(
        "Maximum localization precision (nm)", 0, 0, 200, &slider_,
        [](void* client) { self(client)->slide(self(client)->slider_); }, this, nullptr, nullptr, 1,
        kMask);
    WMAddToolTip("Only plot points whose localization\nprecision is less than this value");
    WMNewRow();
    WMAddBoldLabel("Number of points detected in view");
    countField_ = WMAddText(count_, 20, kMask);
    WMAddToolTip("Number of localized points plotted\nwith the current settings");
    WMEndForm();
    if (windowText) std::snprintf(windowText_, sizeof windowText_, "%s", windowText);
    if (table) std::snprintf(table_, sizeof table_, "%s", table);
    return form_;
}

// Shared by the toggles and menus, and called by setStyle(): saves all five options, whichever one
// changed, then redraws so the marks match them.
void ResultsViewer::optionsChanged() {
    const int values[] = {shiftHalf_, showPoints_, style_, colour_, markerStyle_};
    IWSetConfigBoolean(kKeys[0], values[0]);
    IWSetConfigBoolean(kKeys[1], values[1]);
    for (int i = 2; i < 5; ++i) IWSetConfigInt(kKeys[i], values[i]);
    IWSaveUserConfig();
    draw();
}

// Tools 1 to 3 are the drawing toggles, whose state has already flipped when this runs. 0 is
// Select, 4 closes the current polygon and 5 deletes it. Without a polygon context there is
// nothing to act on.
void ResultsViewer::tool(int which) {
    if (!polygons_) return;
    if (which >= 1 && which <= 3) {
        int* states[] = {&rectangleTool_, &polygonTool_, &freehandTool_};
        const bool on = *states[which - 1] != 0;
        // At most one drawing tool stays on. Switching one off brings Select back, so exactly one
        // of the four toggles is set afterwards. For example, pressing "r" while "+" is on clears
        // polygonTool_ and selectTool_ and starts the rectangle mode.
        for (int i = 0; i < 3; ++i)
            if (i != which - 1) *states[i] = 0;
        selectTool_ = !on;
        if (on)
            polygon_set_draw_mode(polygons_, 1, which == 3, which == 1, 0);
        else
            polygon_end_drawing(polygons_);
        WMUpdateGroup(kMask);
        return;
    }
    switch (which) {
        case 0:
            rectangleTool_ = polygonTool_ = freehandTool_ = 0;
            selectTool_ = 1;
            polygon_end_drawing(polygons_);
            WMUpdateGroup(kMask);
            break;
        case 4:
            polygon_finish_current(polygons_);
            break;
        case 5:
            if (polygon_context_current(polygons_)) polygon_delete_current(polygons_);
            break;
    }
}

// Reason 1 shuts the viewer down. Any other reason can mean a changed set of closed polygons,
// which filter the points, so the marks are worked out again.
void ResultsViewer::polygonsChanged(int reason) {
    if (reason == 1) {
        close();
        return;
    }
    readPolygons();
    draw();
}

void ResultsViewer::readPolygons() {
    polygonCount_ = polygons_ ? polygon_count_all(polygons_) : 0;
}

void ResultsViewer::displayChanged(XEvent* event) {
    // The event may be null or of another type; the code is then 0 and the call is treated as a
    // possible frame change.
    const int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code == kWindowClosing) {
        // close() has to come first, while the stream is still attached. The owner's callback runs
        // last, when window() already returns -1.
        close();
        window_ = -1;
        lastFrame_ = -1;
        windowText_[0] = '\0';
        if (onClosed_) onClosed_();
        return;
    }
    // With all points shown the marks don't depend on the frame, so moving through time needs no
    // redraw.
    if (!attached_ || style_ == loccommon::kAllPoints) return;
    int z = 0, w = 0, t = 0;
    IWRtDisSec_ZWT(kStream, &z, &w, &t);
    // The same callback arrives for display changes other than a new time point. Noting the frame
    // before drawing also stops a display change caused by draw() itself from starting another
    // draw.
    if (t == lastFrame_) return;
    lastFrame_ = t;
    draw();
}

// Undoes what set() attached. The callback is cancelled first, so the redisplay below doesn't come
// back into displayChanged(). The marker and polygons go while the stream is still open, the
// window is then shown without them, and the stream is closed last. A second call does nothing.
void ResultsViewer::release() {
    if (!attached_) return;
    WMCancelDisplayChange(kStream);
    if (marker_ > 0) IWGrRmGrID(kStream, marker_);
    marker_ = 0;
    if (polygons_) polygon_context_close(polygons_);
    polygons_ = nullptr;
    polygonCount_ = 0;
    IWDisplay(kStream);
    IMClose(kStream);
    attached_ = false;
}

// Either argument may be null or empty, which leaves that half as it was. The window is handled
// before the table, so a refused table returns 1 with the new window already attached.
int ResultsViewer::set(const char* windowText, const char* table) {
    if (windowText && windowText[0]) {
        if (!TalvanIsAWindow(windowText)) {
            WMConfirmError("Localization Results Viewer requires a Window as input");
            windowText_[0] = '\0';
            return 1;
        }
        const int n = std::atoi(windowText);
        if (n < 1) {
            windowText_[0] = '\0';
            return 1;
        }
        if (!IWIsWinExist(n)) {
            WMConfirmError("Window %d doesn't exist.", n);
            return 1;
        }
        // The checks above come before this point, so an input they refuse leaves the earlier
        // window attached. From here on the old one is gone, even if opening the new one fails.
        release();
        // Library printing is off just for the open, since a failure gets its own message below.
        IMAlPrt(0);
        const bool opened = IMOpen(kStream, windowText, "ro") == 0;
        IMAlPrt(1);
        if (!opened) {
            WMConfirmError("Window %d doesn't exist.", n);
            window_ = -1;
            return 1;
        }
        attached_ = true;
        window_ = n;
        lastFrame_ = -1;
        std::snprintf(windowText_, sizeof windowText_, "%s", windowText);
        int nz = 0, nw = 0, nt = 0, order = 0;
        IMRtZWT(kStream, &nz, &nw, &nt, &order);
        // With a single time point, by-frame and cumulative views have nothing to step through, so
        // the style becomes All Points and its menu is disabled.
        if (nt == 1) style_ = loccommon::kAllPoints;
        if (styleMenu_) WMSetSensitiveField(styleMenu_, nt != 1);
        WMEnableIMWINEvent();
        WMProcDisplayChange(kStream, windowEvent, this);
        PolygonContext* context = nullptr;
        // If the context can't be opened, polygons_ stays null: the tool buttons are disabled and
        // draw() applies no region filter, but the viewer still works.
        if (polygon_context_open(kStream, 1, 0, 0, polygonChange, this, nullptr, nullptr,
                                 &context) == 1)
            polygons_ = context;
        readPolygons();
        for (Widget w : tools_) WMSetSensitiveField(w, polygons_ != nullptr);
        for (Widget w : options_) WMSetSensitiveField(w, 1);
        // The loop above has just enabled every option, the style menu among them, so the menu has
        // to be disabled again for a single time point.
        if (nt == 1 && styleMenu_) WMSetSensitiveField(styleMenu_, 0);
        WMUpdateGroup(kMask);
    }
    if (table && table[0]) {
        // A result of 0 means the file is readable as an image, so it can't be a localization
        // table.
        if (IMCheckFile(table) == 0) {
            WMConfirmError("Input file must be a Localization\ntable file, not an image");
            return 1;
        }
        std::snprintf(table_, sizeof table_, "%s", table);
        // Dropping the cached events makes the draw() below read the new table.
        std::free(events_);
        events_ = nullptr;
        eventCount_ = 0;
    }
    draw();
    return 0;
}

void ResultsViewer::close() {
    release();
    std::free(events_);
    events_ = nullptr;
    eventCount_ = 0;
}

// The value is lowered together with the maximum in one call, so the scale isn't left with a value
// above its range: at 150 with a new maximum of 80, both become 80. The floor of 1 keeps the
// maximum above the slider's minimum of 0.
void ResultsViewer::setSliderMaximum(int maximum) {
    if (!sliderWidget_) return;
    Widget scale = sliderWidget_;
    if (!XmIsScale(scale)) return;
    int value = 0;
    XmScaleGetValue(scale, &value);
    if (maximum < 1) maximum = 1;
    if (value > maximum) value = maximum;
    XtVaSetValues(scale, XmNmaximum, maximum, XmNvalue, value, nullptr);
}

// Turns the slider position into the precision limit with the table's largest mean and deviation,
// which are 0 until draw() has loaded a table.
void ResultsViewer::slide(int value) {
    slider_ = value;
    limit_ = loccommon::precisionLimit(value, largestMean_, largestDeviation_);
    draw();
}

void ResultsViewer::setStyle(int style) {
    if (style < 0 || style > 2) return;
    style_ = style;
    WMUpdateGroup(kMask);
    optionsChanged();
}

void ResultsViewer::draw() {
    if (!table_[0]) return;
    // The previous marker object is removed before anything can return early, so redraws don't
    // pile up marks on the window.
    if (marker_ > 0 && attached_) IWGrRmGrID(kStream, marker_);
    marker_ = 0;
    if (!attached_) return;
    if (!showPoints_) {
        IWDisplay(kStream);
        return;
    }
    // Fewer than two cached events counts as not loaded. set() and close() reset the count to 0,
    // so the table is read by the next draw rather than when it is named.
    if (eventCount_ < 2) {
        std::free(events_);
        events_ = nullptr;
        eventCount_ = 0;
        if (loccommon::loadEvents(table_, &events_, &eventCount_) != 0) return;
        imageName_ = loccommon::tableImageName(table_);
        largestMean_ = loccommon::largestMeanPrecision(events_, eventCount_);
        largestDeviation_ = loccommon::largestDeviation(events_, eventCount_);
        const int top = loccommon::precisionSliderMaximum(largestMean_);
        setSliderMaximum(top);
        // setSliderMaximum() changes just the widget. slider_ needs the same bound before the
        // limit is computed from it.
        if (slider_ > top) slider_ = top;
        limit_ = loccommon::precisionLimit(slider_, largestMean_, largestDeviation_);
        WMUpdateGroup(kMask);
    }
    int z = 0, w = 0, t = 0;
    IWRtDisSec_ZWT(kStream, &z, &w, &t);
    float spacing[3] = {0.1f, 0.1f, 0.1f};
    IMRtDel(kStream, spacing);
    loccommon::ViewerGeometry g;
    // The factor 1000 takes the spacing to the smaller unit of the table's coordinates: a spacing
    // of 0.1 gives 1 / 100 = 0.01 pixels per unit. A spacing of zero or less falls back to 1 to
    // avoid the division.
    g.scale = spacing[0] > 0 ? 1.0 / (spacing[0] * 1000.0) : 1.0;
    g.shift = shiftHalf_ ? 0.5 : 0;
    char file[1024] = "";
    // When the window shows a file other than the one the table names, its origin is turned into a
    // pixel offset: an origin of 6.4 at spacing 0.1 is 64 pixels. Base names are compared, so the
    // same image in another directory gets no offset.
    if (IWRtFilenameFromWin(window_, 0, file) == 1 && baseName(file) != baseName(imageName_)) {
        float x0 = 0, y0 = 0, z0 = 0;
        IMRtOrig(kStream, &x0, &y0, &z0);
        if (spacing[0] > 0) g.offsetX = x0 / spacing[0];
        if (spacing[1] > 0) g.offsetY = y0 / spacing[1];
    }
    // Open polygons and ones without points don't take part in the filter. With none left, hits
    // stays empty, which tells viewerPoints() that there is no region to test.
    std::vector<Polygon*> closed;
    if (polygons_) {
        Polygon** heads = nullptr;
        int lists = 0;
        polygon_context_lists(polygons_, &heads, &lists);
        for (int i = 0; heads && i < lists; ++i)
            for (Polygon* p = heads[i]; p; p = p->next)
                if (p->closed && p->pointCount > 0) closed.push_back(p);
    }
    loccommon::PolygonHits hits;
    if (!closed.empty())
        hits = [&closed](float x, float y) {
            const float point[2] = {x, y};
            int n = 0;
            for (const Polygon* p : closed) n += polygon_contains_point(point, p);
            return n;
        };
    const auto points = loccommon::viewerPoints(events_, eventCount_, style_, t, limit_, g, hits);
    // The points are packed as x, y, z triples, so 12 floats are 4 points.
    kept_ = static_cast<int>(points.size() / 3);
    if (kept_ > 0) {
        // By frame, the marks belong to the shown time point. The other styles pass -1, which ties
        // them to no single time.
        const int time = style_ == loccommon::kByFrame ? t : -1;
        const int id = IWGrAddPts5D(kStream, points.data(), kept_, -1, time, markerStyle_, colour_);
        marker_ = id > 0 ? id : 0;
    }
    IWDisplay(kStream);
    WMProcDisplayChange(kStream, windowEvent, this);
    std::snprintf(count_, sizeof count_, "%d", kept_);
    if (countField_) WMUpdateField(countField_);
}

}  // namespace locviews
