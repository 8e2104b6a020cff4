// FretMeter's "Calculate Crosstalk" page: single-label control windows with
// their regions, backgrounds taken by dragging and the crosstalk factors.

#include <X11/Intrinsic.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app.hpp"
#include "formkit/formkit.h"
#include "fret_core.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"

namespace fretmeter {

namespace {

// Runs the donor and acceptor control panels: each opens an image window, owns a region context on
// it, takes two backgrounds by mouse drag and yields one crosstalk factor. window_check brings a
// side up, and close_side or change_cb takes it down. A Get toggle points picking at its side,
// after which on_press, on_motion and on_release feed take_value. Region editing on that side is
// off meanwhile, and crosstalk_stop_picking brings it back, so callbacks that change the setup
// call it first. calculate_cb turns regions and backgrounds into the factor.
ControlSide* picking = nullptr;  // the side whose " Get " is on
bool picking_fret = false;
int box_id = -1;

// Form callbacks carry the side as a small integer in the client pointer: 0 is the donor, 1 the
// acceptor. client_of makes the same value, so the two must change together.
ControlSide& side(void* client) {
    return app().sides[int(intptr_t(client))];
}
void* client_of(const ControlSide& s) {
    return reinterpret_cast<void*>(intptr_t(s.donor ? 0 : 1));
}

bool any_toggle_on() {
    for (ControlSide& s : app().sides)
        if (s.getProbe || s.getFret) return true;
    return false;
}

// The toolbar is shared between pages, so nothing happens unless this page, number 0, is showing.
// Region tools are offered only with a current context and no Get toggle on.
void refresh_toolbar() {
    App& a = app();
    if (a.page != 0) return;
    toolbar_enable(!any_toggle_on() && a.current != nullptr);
}

// Number and text are set together because the form shows only the text. The caller still has to
// update group 8 to redraw it.
void set_regions(ControlSide& s, int n) {
    s.regions = n;
    std::snprintf(s.regionsText, sizeof s.regionsText, "%d", n);
}

void update_toggles(ControlSide& s) {
    WMUpdateField(s.probeToggle);
    WMUpdateField(s.fretToggle);
}

// Turns the pointer position into a background value for the channel being picked. An event that
// does not map to image data, or an image without size, leaves the old value and box as they were.
void take_value(XEvent* event) {
    if (!picking) return;
    ControlSide& s = *picking;
    int window = IMRtWID(s.stream);
    int channel = picking_fret ? s.fret : s.probe;
    int d = picking_fret ? s.fretBox : s.probeBox;
    float data[3] = {0, 0, 0};
    int time = 0;
    if (IKXEvtToData(window, channel, event, data, &time, nullptr) != 1) return;
    int nx = 0, ny = 0;
    IMRtXY(s.stream, &nx, &ny);
    if (nx < 1 || ny < 1) return;
    // The whole section is read again for each event, at the z and time under the pointer and in
    // the picked channel.
    std::vector<float> section(size_t(nx) * size_t(ny));
    int convert = 0;
    IMRtCon(s.stream, &convert);
    // Conversion is on just for this read into a float buffer. The setting found before goes back
    // afterwards, since the stream is used elsewhere too.
    IMAlCon(s.stream, 1);
    IMPosnZWT(s.stream, int(data[2]), channel, time);
    IMRdSec(s.stream, section.data());
    IMAlCon(s.stream, convert);
    int x0 = 0, y0 = 0;
    // Besides the value, this returns the box corner in x0 and y0, which is where the outline is
    // drawn.
    int v = fret::box_background(section.data(), nx, ny, int(data[0]), int(data[1]), d, &x0, &y0);
    (picking_fret ? s.fretBg : s.probeBg) = v;
    // The previous box is removed first, so a drag shows one moving box instead of a trail.
    if (box_id > 0) IKGrRmGrID(window, box_id);
    box_id = IKGrAddBox(window, -1, -1, 1, 0, 6, float(x0), float(y0), data[2], float(d + 1),
                        float(d + 1), 1);
    IKDisplay(window);
    // Groups 2 and 4 are the two sides' fields; updating both saves asking which side is picking.
    WMUpdateGroup(2);
    WMUpdateGroup(4);
}

void on_motion(void*, XEvent* event) {
    take_value(event);
}

void on_release(void*, XEvent* event) {
    // Takes a last value at the release point, so a plain click without motion also sets the
    // background.
    take_value(event);
    if (!picking) return;
    // Only motion and release are cancelled. The press handler stays, so the user can drag again
    // until Get is switched off.
    WMCancelEventHandler(picking->stream, 64 | 8);
    int window = IMRtWID(picking->stream);
    if (box_id > 0) IKGrRmGrID(window, box_id);
    box_id = -1;
    IKDisplay(window);
}

// Arms the other two handlers for one drag with the left button. The value itself comes from them,
// not from the press.
void on_press(void*, XEvent* event) {
    if (event->type != ButtonPress || event->xbutton.button != 1 || !picking) return;
    WMAddEventHandler(picking->stream, 64, on_motion, nullptr);
    WMAddEventHandler(picking->stream, 8, on_release, nullptr);
}

// Runs after the toggle has already changed, so on holds the new state. Off ends picking, and on
// without an open image is put straight back to off.
void get_cb(ControlSide& s, bool fret) {
    int& on = fret ? s.getFret : s.getProbe;
    if (!on) {
        crosstalk_stop_picking();
        return;
    }
    if (!s.open) {
        on = 0;
        update_toggles(s);
        return;
    }
    // Handlers hang on the stream of the side that was picking, so they must go before picking is
    // pointed at another one.
    if (picking) WMCancelEventHandler(picking->stream, 4 | 8 | 64);
    (fret ? s.getProbe : s.getFret) = 0;
    update_toggles(s);
    // Otherwise the same drag could also edit regions in the window.
    if (s.context) polygon_editing_off(s.context);
    toolbar_enable(false);
    picking = &s;
    picking_fret = fret;
    WMAddEventHandler(s.stream, 4, on_press, nullptr);
    set_message("Drag mouse over image. Click Get to finish.");
}

void get_probe_cb(void* c) {
    get_cb(side(c), false);
}
void get_fret_cb(void* c) {
    get_cb(side(c), true);
}

void box_cb(void* client) {
    ControlSide& s = side(client);
    // Both boxes are adjusted because the two fields share this callback and it is not told which
    // one changed.
    s.probeBox = fret::odd_box(s.probeBox, 60);
    s.fretBox = fret::odd_box(s.fretBox, 60);
    WMUpdateGroup(s.group);
}

// Bit 0 of client is the side and bit 1 marks the FRET list: 3 means the acceptor's FRET channel.
// A negative index keeps the channel already chosen.
void channel_cb(int index, const char*, void* client) {
    ControlSide& s = side(reinterpret_cast<void*>(intptr_t(intptr_t(client) & 1)));
    if (index >= 0) ((intptr_t(client) & 2) ? s.fret : s.probe) = index;
    crosstalk_stop_picking();
}

// A slot of 0 means no lock is held, so a second call does nothing.
void release(ControlSide& s) {
    if (s.lock > 0) WMReleaseMonitorLock(s.lock);
    s.lock = 0;
}

// Order matters. Picking stops while stream and context still exist, because
// crosstalk_stop_picking uses both. The shared current pointer is cleared before the context it
// names is closed, and the stream is closed last.
void close_side(ControlSide& s) {
    if (!s.open) return;
    if (picking == &s) crosstalk_stop_picking();
    if (s.context) {
        polygon_delete_all(s.context);
        if (app().current == s.context) app().current = nullptr;
        polygon_context_close(s.context);
        s.context = nullptr;
    }
    WMCancelEventHandler(s.stream, 16);
    release(s);
    IMClose(s.stream);
    s.open = false;
    set_regions(s, 0);
}

// Asks for the lock again whenever the pointer enters the image window, so that a side refused
// earlier can still get it.
void enter_cb(void* client, XEvent*) {
    ControlSide& s = side(client);
    if (s.open) request_lock(IMRtWID(s.stream), s.lock, s.warned);
}

// Reason 1 takes the whole side down, blanks its window field and disables its group. Any other
// reason only recounts the regions. The toolbar is refreshed in both cases because the current
// context may be gone.
void change_cb(int reason, void* client) {
    App& a = app();
    ControlSide& s = side(client);
    if (reason == 1) {
        if (s.context) {
            polygon_delete_all(s.context);
            if (a.current == s.context) a.current = nullptr;
            polygon_context_close(s.context);
            s.context = nullptr;
        }
        set_select_mode();
        WMCancelEventHandler(s.stream, 16);
        release(s);
        IMClose(s.stream);
        s.open = false;
        set_regions(s, 0);
        s.getProbe = s.getFret = 0;
        if (picking == &s) picking = nullptr;
        s.window[0] = 0;
        WMDisableGroup(s.group);
        WMUpdateGroup(s.group);
        WMUpdateGroup(8);
    } else if (s.context) {
        set_regions(s, polygon_count_all(s.context));
        WMUpdateGroup(8);
    }
    refresh_toolbar();
}

// Picking a region makes its side the one that the toolbar acts on.
void pick_cb(Polygon*, void* client) {
    ControlSide& s = side(client);
    if (s.context) {
        app().current = s.context;
        polygon_context_select(s.context);
    }
}

// Handles a new entry in the window field. An image already open is closed first, even if the same
// number is typed again, and its backgrounds and result are cleared. An empty field ends there
// with the side closed.
void window_check(void* client) {
    App& a = app();
    ControlSide& s = side(client);
    crosstalk_stop_picking();
    set_select_mode();
    if (s.open) {
        close_side(s);
        s.probeBg = s.fretBg = 0;
        s.result[0] = 0;
    }
    if (!s.window[0]) {
        WMUpdateGroup(s.group);
        return;
    }
    // Text that is not a window name becomes 0 and fails the range check below.
    int number = is_window_name(s.window) ? std::atoi(s.window) : 0;
    if (number < 1 || number > IWRtMaxWin() - 1) {
        WMShowWarning("Window \"%s\" is not valid", s.window);
        return;
    }
    if (IMOpen(s.stream, s.window, "ro") != 0) {
        WMShowWarning("Could not open window %s", s.window);
        return;
    }
    int nz = 1, nw = 1, nt = 1, np = 1, seq = 0;
    IMRtZWTP(s.stream, &nz, &nw, &nt, &np, &seq);
    // Undoes a half-finished opening. s.open is still false here, so close_side would return
    // without doing anything. A null text means that no message is shown from here.
    auto refuse = [&](const char* text, bool error) {
        release(s);
        IMClose(s.stream);
        s.window[0] = 0;
        WMUpdateGroup(s.group);
        if (!text) return;
        if (error)
            WMConfirmError("%s", text);
        else
            WMShowWarning("%s", text);
    };
    if (np > 1) return refuse("This tool is not compatible with\nimages containing panels.", false);
    if (!request_lock(number, s.lock, s.warned)) return refuse(nullptr, false);
    if (nw < 2)
        return refuse(
            "Crosstalk Calculation requires an image with\nat least Probe and FRET channels.",
            true);
    if (nw == 2) {
        s.probe = 0;
        s.fret = 1;
    } else if (s.probe < 0 || s.fret < 0) {
        int first = 0;
        IWGetConfigBoolean2("CT_FRET_ACCEPTOR_FIRST", &first, 0);
        s.fret = 2;
        // FRET is channel 2. With the setting at 0 the donor probe is 0 and the acceptor probe 1;
        // with it at 1 they swap.
        s.probe = (s.donor != bool(first)) ? 0 : 1;
    }
    // Static storage keeps the strings alive after the return, and a row per side stops one side
    // from overwriting the other's lists.
    static char labels[2][5][64];
    static char* items[2][5];
    int k = s.donor ? 0 : 1;
    int count = nw > 5 ? 5 : nw;
    channel_labels(s.stream, labels[k], count);
    for (int i = 0; i < count; ++i) items[k][i] = labels[k][i];
    // A choice kept from an earlier image may be too high for this one: channel 3 becomes 2 when
    // only three exist. This has to come before the labels are indexed.
    if (s.probe >= count) s.probe = count - 1;
    if (s.fret >= count) s.fret = count - 1;
    std::snprintf(s.probeLabel, sizeof s.probeLabel, "%s", labels[k][s.probe]);
    std::snprintf(s.fretLabel, sizeof s.fretLabel, "%s", labels[k][s.fret]);
    WMResetComboBox(s.probeCombo, items[k], count, s.probeLabel, sizeof s.probeLabel);
    WMResetComboBox(s.fretCombo, items[k], count, s.fretLabel, sizeof s.fretLabel);
    if (polygon_context_open(s.stream, 1, 0, 0, change_cb, client_of(s), pick_cb, client_of(s),
                             &s.context) != 1) {
        s.context = nullptr;
        return refuse(nullptr, false);
    }
    a.current = s.context;
    polygon_context_select(s.context);
    set_regions(s, polygon_count_all(s.context));
    // Set only once lock, channels and context are all in place, because other callbacks take it
    // as proof of a usable side.
    s.open = true;
    WMEnableGroup(s.group);
    WMUpdateGroup(s.group);
    WMEnableGroup(8);
    WMUpdateGroup(8);
    WMAddEventHandler(s.stream, 16, enter_cb, client_of(s));
    refresh_toolbar();
}

void calculate_cb(void* client) {
    App& a = app();
    ControlSide& s = side(client);
    crosstalk_stop_picking();
    if (!s.open) {
        WMShowWarning("%s", "You must have a Control Image selected");
        return;
    }
    const char* probeWarning =
        s.donor ? "Donor channel background intensity is\nzero. This calculation may be very "
                  "sensitive\nto background measurement."
                : "Acceptor channel background intensity is\nzero. This calculation may be very "
                  "sensitive\nto background measurement.";
    // The backgrounds are integers, so this is true only for exactly 0. The warnings do not stop
    // the calculation.
    if (std::abs(s.probeBg) < 0.0001) WMShowWarningNA(&s.zeroWarn[0], "%s", probeWarning);
    if (std::abs(s.fretBg) < 0.0001)
        WMShowWarningNA(&s.zeroWarn[1], "%s",
                        "FRET channel background intensity is\nzero. This calculation may be very "
                        "sensitive\nto background measurement.");
    // heads stays null without a current context, and the test below then stops before anything is
    // dereferenced.
    Polygon** heads = nullptr;
    int count = 0;
    if (a.current) polygon_context_lists(s.context, &heads, &count);
    if (!a.current || !heads || polygon_count_all(s.context) < 1) {
        WMShowWarning("%s", "You must have at least\none Region Of Interest defined");
        return;
    }
    fret::Crosstalk x =
        fret::crosstalk(s.stream, heads[0], s.probe, s.fret, float(s.probeBg), float(s.fretBg));
    // An index of 0 or more reports a failed region. The field shows Error and no factor is
    // stored, so one stored earlier stays in place.
    if (x.badIndex >= 0) {
        std::snprintf(s.result, sizeof s.result, "Error");
        WMUpdateGroup(s.group);
        WMConfirmError("Internal Problem with ROI Polygon.\nError is %d", x.badIndex);
        return;
    }
    std::snprintf(s.result, sizeof s.result, "%.4f", x.factor);
    WMUpdateGroup(s.group);
    // The stored factor keeps its full precision; only the displayed text is rounded to four
    // decimals.
    crosstalk_store(s.donor, x.factor);
}

void build_side(ControlSide& s) {
    const char* who = s.donor ? "Donor" : "Acceptor";
    void* client = client_of(s);
    // Static because the widgets receive these addresses and outlive this call. Both sides share
    // the same limits.
    static int box_min = 1, box_max = 60, step = 1;
    static char* initial[] = {const_cast<char*>("---/---")};
    char title[64];
    std::snprintf(title, sizeof title, "%s Control Crosstalk", who);
    WMStartForm(1, title);
    char label[64];
    std::snprintf(label, sizeof label, "%s Window", who);
    WMAddInfoButton(label, nullptr);
    Widget field = WMAddCharField(s.window, s.donor ? 5 : 4, 5, window_check, client, 1, 0);
    WMDropSiteRegister(field);
    WMAddToolTip("Window number for %s Crosstalk image", who);
    WMNewRow();
    WMAddInfoButton("Probe Channel", nullptr);
    s.probeCombo = WMAddComboBox(s.probeLabel, initial, 1, sizeof s.probeLabel, 10, 0, channel_cb,
                                 client, 1, s.group);
    WMAddToolTip("Channel for Normal %s Ex/Em", who);
    WMNewRow();
    WMAddInfoButton("FRET Channel", nullptr);
    s.fretCombo = WMAddComboBox(s.fretLabel, initial, 1, sizeof s.fretLabel, 10, 0, channel_cb,
                                reinterpret_cast<void*>(intptr_t(client) | 2), 1, s.group);
    WMAddToolTip("Channel for Crosstalk FRET image");
    WMNewRow();
    // Three rows of four cells, filled in call order: headings, Probe, FRET. Adding or dropping a
    // widget shifts all that follow.
    WMStartTable(3, 4, 0);
    WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Background", nullptr);
    WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Box", nullptr);
    WMAddInfoButton("Probe", nullptr);
    WMAddIntField(&s.probeBg, 1, 6, 10, nullptr, nullptr, nullptr, nullptr, nullptr, 1, s.group);
    WMAddToolTip("%s channel background intensity", who);
    s.probeToggle = WMAddToggleButton(" Get ", &s.getProbe, get_probe_cb, client, 1, s.group);
    WMAddToolTip(
        "Click this On, then click the\nmouse in a non-signal part of\nof the image to "
        "estimate background\nintensity offset of Probe channel.\nToggle Off to enable "
        "ROI selection.");
    WMAddIntField(&s.probeBox, 1, 4, 4, &box_min, &box_max, &step, box_cb, client, 1, s.group);
    WMAddInfoButton("FRET", nullptr);
    WMAddIntField(&s.fretBg, 1, 6, 10, nullptr, nullptr, nullptr, nullptr, nullptr, 1, s.group);
    WMAddToolTip("FRET channel background intensity");
    s.fretToggle = WMAddToggleButton(" Get ", &s.getFret, get_fret_cb, client, 1, s.group);
    WMAddToolTip(
        "Click this On, then click the\nmouse in a non-signal part of\nof the image to "
        "estimate background\nintensity offset of FRET channel.\nToggle Off to enable "
        "ROI selection.");
    WMAddIntField(&s.fretBox, 1, 4, 4, &box_min, &box_max, &step, box_cb, client, 1, s.group);
    WMEndTable();
    WMNewRow();
    WMAddInfoButton("Number of ROIs", nullptr);
    WMAddText(s.regionsText, 7, 8);
    WMAddToolTip("Number of Regions Of Interest defined.");
    WMNewRow();
    WMAddFuncButton("Calculate Crosstalk:", calculate_cb, client, 0, s.group);
    WMAddToolTip("Calculate Crosstalk of %s\nfluorescence in FRET channel", who);
    WMAddText(s.result, 9, s.group);
    WMEndForm();
}

}  // namespace

// Returns both sides to region editing and is harmless when nothing is being picked. All three
// mouse handlers are cancelled, since a drag may be under way.
void crosstalk_stop_picking() {
    App& a = app();
    if (picking) WMCancelEventHandler(picking->stream, 4 | 8 | 64);
    picking = nullptr;
    for (ControlSide& s : a.sides) {
        s.getProbe = s.getFret = 0;
        // The toggles are null until the page has been built.
        if (s.probeToggle) update_toggles(s);
        if (s.context) polygon_editing_on(s.context);
    }
    // On another page the toolbar belongs to that page and is left alone.
    if (a.page != 0) return;
    bool open = a.sides[0].open || a.sides[1].open;
    if (!open || !a.current) {
        toolbar_enable(false);
    } else {
        polygon_end_drawing(a.current);
        toolbar_enable(true);
    }
}

void crosstalk_enter_page() {
    crosstalk_stop_picking();
}

// Sides that are not open are skipped by close_side itself.
void crosstalk_close_all() {
    for (ControlSide& s : app().sides) close_side(s);
}

// Index 0 must be the donor, as side() and client_of assume. Streams and groups are set before
// build_side because the widgets take the group when they are created.
void build_crosstalk_page() {
    App& a = app();
    a.sides[0].donor = true;
    a.sides[0].stream = kDonorControl;
    a.sides[0].group = 2;
    a.sides[1].donor = false;
    a.sides[1].stream = kAcceptorControl;
    a.sides[1].group = 4;
    build_side(a.sides[0]);
    build_side(a.sides[1]);
}

}  // namespace fretmeter
