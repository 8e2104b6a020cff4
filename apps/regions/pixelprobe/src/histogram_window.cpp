// The Histogram window: the box's values binned as a bar graph.
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <cstring>
#include <string>

#include "ct_platform/graph_widget.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "probe_app.hpp"

namespace pixelprobe {

// Runs after each measurement and each change of a histogram option, and returns at once until the
// graph exists. The first successful run creates the points; later runs move them in place.
void update_histogram() {
    App& a = app();
    if (!a.histogram) return;
    int mode = 0;
    IMRtMode(kStream, &mode);
    const float min_width = pixelprobe::HistogramMinWidth(a.ratio, mode);
    // Moving points works only while their number stays the same. A change from 20 to 30 bins
    // drops the old data, and the 0 sends the code below into the creating branch, also on a later
    // call if this binning fails.
    if (a.histogram_bins_made != a.histogram_settings.bins) {
        XrtDataDestroy(a.histogram, XRT_DATA);
        a.histogram_bins_made = 0;
    }
    // BinHistogram writes the width and minimum it used back into histogram_settings, which is why
    // the dialog fields are refreshed afterwards. It also returns nonzero when the spans hold no
    // pixel.
    if (pixelprobe::BinHistogram(a.values, a.box.columns, a.spans, a.histogram_settings, min_width,
                                 a.bins) != 0) {
        WMShowWarning("%s", "Range is too large for histogram calculation");
        return;
    }
    // With automatic settings the options dialog shows this binning's values.
    if (a.width_field) WMUpdateField(a.width_field);
    if (a.minimum_field) WMUpdateField(a.minimum_field);
    if (!a.histogram_bins_made) {
        XrtDataCreate(a.histogram, XRT_DATA, 1);
        XrtDataStyle style{2, 2, IW_color_names[1], 1, 1, IW_color_names[1], 0};
        // The name may be padded with blanks or fill its 13 characters without a terminator, so it
        // is copied with a limit and trimmed. The copy must live until XrtSetDataStyle is called,
        // as style only points to it.
        std::string colour(IW_color_names[1], strnlen(IW_color_names[1], 13));
        while (!colour.empty() && colour.back() == ' ') colour.pop_back();
        style.line_color = style.point_color = colour.c_str();
        XrtSetDataStyle(a.histogram, XRT_DATA, 0, &style);
        for (int i = 0; i < a.histogram_settings.bins; ++i)
            XrtDataAppend(a.histogram, 0, a.bins.values[size_t(i)], a.bins.counts[size_t(i)]);
        // Set only after every point is appended, so the next call can rely on this many points to
        // move.
        a.histogram_bins_made = a.histogram_settings.bins;
    } else {
        for (int i = 0; i < a.histogram_settings.bins; ++i)
            XrtDataMove(a.histogram, 0, i, a.bins.values[size_t(i)], a.bins.counts[size_t(i)]);
    }
    XrtRedraw(a.histogram);
}

namespace {

void properties_cb(Widget, XtPointer, XtPointer) {
    XrtShowPropertyEditor(app().histogram);
}

void options_cb(Widget, XtPointer, XtPointer) {
    show_histogram_options();
}

}  // namespace

void ShowHistogramWindow() {
    App& a = app();
    if (!a.attached) {
        WMShowWarning("%s", "Can not display histogram data until a valid window is attached.\n");
        return;
    }
    // Closing only unmaps the shell, so it is shown again with its graph and user settings, then
    // binned afresh.
    if (a.histogram_shell) {
        XtPopup(a.histogram_shell, XtGrabNone);
        update_histogram();
        return;
    }
    Widget buttons = nullptr;
    // The address of a.histogram is passed because the graph does not exist yet. The button row
    // comes first so that the graph's lower edge can be attached to it.
    Widget form =
        graph_window("Histogram", "PixelProbeHistogram", &a.histogram, a.histogram_shell, buttons);
    button(buttons, "Options...", options_cb, nullptr);
    button(buttons, "Graph Properties...", properties_cb, nullptr);
    Arg args[8];
    Cardinal n = 0;
    XtSetArg(args[n], XmNwidth, 700), ++n;
    XtSetArg(args[n], XmNheight, 500), ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_WIDGET), ++n;
    XtSetArg(args[n], XmNbottomWidget, buttons), ++n;
    a.histogram = XrtCreateGraph(form, "histogram_graph", args, n);
    XrtSetInt(a.histogram, "xrtYTitleRotation", 2);
    XrtSetInt(a.histogram, "xrtXOriginPlacement", 2);
    XrtSetInt(a.histogram, "xrtYOriginPlacement", 2);
    XrtSetInt(a.histogram, "xrtType", 2);
    XrtSetInt(a.histogram, "xrtGraphBorder", 1);
    XrtSetInt(a.histogram, "xrtBarClusterWidth", 100);
    XrtSetText(a.histogram, "xrtBackgroundColor", "white");
    XrtSetText(a.histogram, "xrtGraphBackgroundColor", "white");
    XrtSetText(a.histogram, "xrtAxisFont",
               "-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1");
    XrtSetText(a.histogram, "xrtHeaderFont",
               "-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1");
    XrtEnablePropertyEditor(a.histogram, "Graph Properties");
    XtManageChild(a.histogram);
    XtPopup(a.histogram_shell, XtGrabNone);
    // Must follow the creation of the graph, since update_histogram does nothing while a.histogram
    // is null.
    update_histogram();
}

}  // namespace pixelprobe
