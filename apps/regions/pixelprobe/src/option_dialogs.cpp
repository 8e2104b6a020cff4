// The Options menu's dialogs: table saving, background subtraction, the
// ratio channels and the histogram calculation.
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/window_pixels.h"
#include "probe_app.hpp"

namespace pixelprobe {

namespace {

void same_channels_check() {
    App& a = app();
    if (a.numerator == a.denominator)
        WMShowWarning("%s", "The numerator and denominator channels are the same.");
}

// Shared by the Close buttons of all four dialogs, so the channel check runs whichever one is
// closed. The submenu's number arrives packed in the pointer.
void close_options_cb(void* client) {
    same_channels_check();
    WMUndisplaySubMenu(int(intptr_t(client)));
}

// MeasureRatio sees only a.options, so the values in the dialog's fields are copied there before
// measuring. With a local background on, MeasureBox then replaces both constants with the measured
// ones.
void remeasure_cb(void*) {
    app().options.confidence = app().confidence;
    app().options.numerator_constant = app().numerator_constant;
    app().options.denominator_constant = app().denominator_constant;
    MeasureBox();
}

// Fits the callback type of the float fields. The pointer is ignored because remeasure_cb reads
// the values from App.
void remeasure_float_cb(void* client, float*) {
    remeasure_cb(client);
}

// Each group of fields can be edited only while its own kind of subtraction is on. Both are
// disabled when neither is.
void background_sensitivity() {
    App& a = app();
    for (Widget w : {a.confidence_label, a.confidence_field}) WMSetSensitiveField(w, a.local_on);
    for (Widget w :
         {a.numerator_label, a.numerator_field, a.denominator_label, a.denominator_field})
        WMSetSensitiveField(w, a.constants_on);
}

// Local and constant subtraction exclude each other, so turning this one on clears the other in
// the toggle and in the options alike. Turning it off does not bring the constants back.
void local_cb(void*) {
    App& a = app();
    a.options.local_background = a.local_on;
    if (a.local_on) {
        // The local background comes from the pixels outside the circle, and MeasureRatio skips it
        // without one. The spans must therefore be rebuilt for the circle before MeasureBox runs.
        a.circle = 1;
        WMUpdateField(a.circle_toggle);
        a.constants_on = 0;
        a.options.subtract_constants = false;
        WMUpdateField(a.constants_toggle);
        draw_box_graphics();
        rebuild_spans();
    }
    background_sensitivity();
    MeasureBox();
    // Has to follow MeasureBox, which in Ratio mode has just stored the measured backgrounds in
    // the options.
    if (a.local_on) {
        a.numerator_constant = a.options.numerator_constant;
        a.denominator_constant = a.options.denominator_constant;
        WMUpdateField(a.numerator_field);
        WMUpdateField(a.denominator_field);
    }
}

void constants_cb(void*) {
    App& a = app();
    a.options.subtract_constants = a.constants_on;
    if (a.constants_on) {
        a.local_on = 0;
        a.options.local_background = false;
        WMUpdateField(a.local_toggle);
    }
    background_sensitivity();
    rebuild_spans();
    // Goes through remeasure_cb so that the constants shown in the fields are used. Measurements
    // made with a local background may have left other values in a.options since.
    remeasure_cb(nullptr);
}

}  // namespace

// Built on the first call and reused afterwards. The fields are given the addresses of App's
// members, so App must stay at one place in memory.
void show_background_options() {
    App& a = app();
    if (a.background_options < 0) {
        a.background_options = WMInitSubMenu("Background Subtraction Options (Ratio Mode Only)");
        a.local_toggle =
            WMAddToggleButton("Subtract Local Background  ", &a.local_on, local_cb, nullptr, 0, 0);
        a.confidence_label = WMAddInfoButton(" Confidence (%):", S("PixelProbe Confidence"));
        a.confidence_field =
            WMAddFloatField(&a.confidence, 1, 8, 10, &a.confidence_min, &a.confidence_max,
                            &a.decimals2, remeasure_float_cb, nullptr, 0, 0);
        WMNewRow();
        a.constants_toggle =
            WMAddToggleButton("Subtract Constants ", &a.constants_on, constants_cb, nullptr, 0, 0);
        a.numerator_label = WMAddInfoButton(" Numerator:", S("PixelProbe NumeratorDenominator"));
        a.numerator_field =
            WMAddFloatField(&a.numerator_constant, 1, 8, 12, &a.constant_min, &a.constant_max,
                            &a.decimals2, remeasure_float_cb, nullptr, 0, 0);
        a.denominator_label =
            WMAddInfoButton(" Denominator:", S("PixelProbe NumeratorDenominator"));
        a.denominator_field =
            WMAddFloatField(&a.denominator_constant, 1, 8, 12, &a.constant_min, &a.constant_max,
                            &a.decimals2, remeasure_float_cb, nullptr, 0, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        // The menu's number is passed by value in the pointer, so it must already be set by
        // WMInitSubMenu.
        WMAddFuncButton("Close", close_options_cb,
                        reinterpret_cast<void*>(intptr_t(a.background_options)), 0, 0);
        WMAddHelpButton("BackgroundOptions");
    }
    background_sensitivity();
    WMDisplaySubMenu(a.background_options);
}

namespace {

// Makes each column of five toggles act as a radio group. Codes 0 to 4 are numerator channels and
// 5 to 9 denominator channels, so 7 selects channel 2 as denominator.
void channel_cb(void* client) {
    App& a = app();
    const int code = int(reinterpret_cast<intptr_t>(client));
    const bool denominator = code >= 5;
    const int i = code % 5;
    int* on = denominator ? a.denominator_on : a.numerator_on;
    Widget* w = denominator ? a.denominator_w : a.numerator_w;
    // A click on the channel already chosen has just switched it off. It is switched on again so
    // that one per column stays chosen, and nothing is measured anew.
    if (!on[i]) {
        on[i] = 1;
        WMUpdateField(w[i]);
        return;
    }
    for (int k = 0; k < 5; ++k)
        if (k != i) on[k] = 0, WMUpdateField(w[k]);
    (denominator ? a.denominator : a.numerator) = i;
    update_ratio_label();
    MeasureBox();
}

}  // namespace

// The toggles are built once, but their names and states are set on every call, since another
// window may be attached by then.
void show_channel_options() {
    App& a = app();
    if (a.channel_options < 0) {
        a.channel_options = WMInitSubMenu("Ratio Channels");
        for (int i = 0; i < 5; ++i) {
            a.numerator_w[i] = WMAddToggleButton("----", &a.numerator_on[i], channel_cb,
                                                 reinterpret_cast<void*>(intptr_t(i)), 0, 0);
            // Gives only the round radio look; channel_cb enforces the single choice.
            XtVaSetValues(a.numerator_w[i], XmNindicatorType, XmONE_OF_MANY, nullptr);
            a.slash_w[i] = WMAddInfoButton("  /  ", nullptr);
            a.denominator_w[i] = WMAddToggleButton("----", &a.denominator_on[i], channel_cb,
                                                   reinterpret_cast<void*>(intptr_t(5 + i)), 0, 0);
            XtVaSetValues(a.denominator_w[i], XmNindicatorType, XmONE_OF_MANY, nullptr);
            WMNewRow();
        }
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", close_options_cb,
                        reinterpret_cast<void*>(intptr_t(a.channel_options)), 0, 0);
    }
    int count = 0;
    float waves[IM_MAX_WAVES] = {};
    if (a.attached) IMRtWav(kStream, &count, waves);
    for (int i = 0; i < 5; ++i) {
        std::string name = "----";
        if (i < count) {
            const char* tag = IWRtSpecialWavelengthTag(int(waves[i]));
            char b[32];
            std::snprintf(b, sizeof b, "%.0f", waves[i]);
            // A channel is named by its tag if it has one, otherwise by its wavelength, so 525
            // shows as "525". A channel without a positive wavelength shows "---", and one the
            // window does not have "----".
            name = tag && *tag ? tag : (waves[i] > 0 ? b : "---");
        }
        for (Widget w : {a.numerator_w[i], a.denominator_w[i]}) {
            XmString s = XmStringCreateLocalized(S(name.c_str()));
            XtVaSetValues(w, XmNlabelString, s, nullptr);
            XmStringFree(s);
            WMSetSensitiveField(w, i < count);
        }
        // Sets both columns from the channels in use, whatever state the toggles were left in.
        a.numerator_on[i] = i == a.numerator;
        a.denominator_on[i] = i == a.denominator;
        WMUpdateField(a.numerator_w[i]);
        WMUpdateField(a.denominator_w[i]);
    }
    WMDisplaySubMenu(a.channel_options);
}

void show_table_options() {
    App& a = app();
    if (a.table_options < 0) {
        a.table_options = WMInitSubMenu("Table Saving Options");
        // These toggles have no callback: they only set App's flags, and nothing is measured or
        // redrawn.
        WMAddToggleButton("Save As Vertical Table", &a.vertical_table, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddToggleButton("Include Histogram", &a.include_histogram, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", close_options_cb,
                        reinterpret_cast<void*>(intptr_t(a.table_options)), 0, 0);
        WMAddHelpButton("TableSavingOptions");
    }
    WMDisplaySubMenu(a.table_options);
}

namespace {

// Copies the toggles' int flags into the settings that BinHistogram reads. A value calculated
// automatically cannot be typed over. Both fields must exist, so this runs only once the dialog is
// built.
void histogram_fields() {
    App& a = app();
    a.histogram_settings.auto_width = a.auto_width;
    a.histogram_settings.auto_minimum = a.auto_minimum;
    WMSetSensitiveField(a.width_field, !a.auto_width);
    WMSetSensitiveField(a.minimum_field, !a.auto_minimum);
}

// The settings must be current before the binning, and the fields are refreshed after it because
// BinHistogram may have changed them: a typed width below the smallest allowed one is raised.
void histogram_option_cb(void*) {
    histogram_fields();
    update_histogram();
    WMUpdateField(app().width_field);
    WMUpdateField(app().minimum_field);
}

void histogram_option_float_cb(void* client, float*) {
    histogram_option_cb(client);
}

}  // namespace

// The width and minimum fields made here stay known to update_histogram, which keeps them up to
// date after each binning even when no option was touched.
void show_histogram_options() {
    App& a = app();
    if (a.histogram_options < 0) {
        a.histogram_options = WMInitSubMenu("Histogram Calculation Options");
        // The limit follows the image's width but never falls below 2, the smallest bin count
        // allowed.
        a.bins_max = std::max(a.nx, 2);
        WMStartTable(3, 3, 0);
        WMAddInfoButton("Number of bins", S("PixelProbe NumberBins"));
        a.bins_field = WMAddIntField(&a.histogram_settings.bins, 1, 8, 8, &a.bins_min, &a.bins_max,
                                     &a.bins_step, histogram_option_cb, nullptr, 0, 0);
        // Fills the third cell of the first row, which has no automatic toggle, so that the next
        // label starts a new row.
        WMAddInfoButton("", nullptr);
        WMAddInfoButton("Bin width", S("PixelProbe BinWidth"));
        a.width_field =
            WMAddFloatField(&a.histogram_settings.width, 1, 8, 14, &a.width_min, &a.width_max,
                            &a.decimals4, histogram_option_float_cb, nullptr, 0, 0);
        WMAddToggleButton("Auto bin width", &a.auto_width, histogram_option_cb, nullptr, 0, 0);
        WMAddInfoButton("Minimum bin value", S("PixelProbe MinimumBinValue"));
        a.minimum_field =
            WMAddFloatField(&a.histogram_settings.minimum, 1, 8, 14, &a.minimum_min, &a.minimum_max,
                            &a.decimals4, histogram_option_float_cb, nullptr, 0, 0);
        WMAddToggleButton("Auto minimum bin", &a.auto_minimum, histogram_option_cb, nullptr, 0, 0);
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", close_options_cb,
                        reinterpret_cast<void*>(intptr_t(a.histogram_options)), 0, 0);
        WMAddHelpButton("HistogramOptions");
    }
    histogram_fields();
    WMDisplaySubMenu(a.histogram_options);
}

}  // namespace pixelprobe
