// "2D Polygon Finder": outlines around the bright objects of an image
// window, shared with the polygon editor through the window's polygon lists.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "finder.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "polystats/polystats_window.h"
#include "procdlg/procdlg.h"
#include "regions/polygon.h"
#include "toolutils/talvanutils.h"

namespace {

constexpr int kIn = 1;
// Each group is a separate bit, so that one call can address several groups joined with |.
constexpr int kGroupPerimeter = 16, kGroupTexts = 8, kGroupPanel = 4;

contourseek::TraceOptions g_options;
contourseek::Tracer g_tracer;
float g_threshold[IP_MAX_WAVES];
int g_percent[IP_MAX_WAVES];
Widget g_rows[IP_MAX_WAVES][3];
// The rows' callbacks get the address of their entry as client data and read the wave number
// through it, so the array has to live as long as the dialog.
int g_index[IP_MAX_WAVES] = {0, 1, 2, 3, 4};
char g_countText[32] = "0";
char g_minText[40] = "---", g_maxText[40] = "---";
Widget g_countLabel, g_minLabel, g_maxLabel, g_saveButton, g_statsButton;
// The toggles write to these ints; reset_before_run_cb copies them into g_options, so a change
// made during a run has no effect before the next one.
int g_excludeEdge = 0, g_outerOnly = 0;
int g_count = 0;
// Cleared whenever a section is processed and set again by handle_save; check_quit asks for
// confirmation while it is 0.
int g_saved = 1;
bool g_attached = false;
char g_polygonFile[256] = "";
// Null heads mean that no set is attached. The functions that use the lists test for this first,
// and detach restores that state.
PolygonPointList g_set{};

// Threshold view while a slider is dragged.
struct View {
    // Set by the first drag event and cleared by threshold_set_cb. The other members hold the
    // display state to put back and mean something only while this is true.
    bool active = false;
    std::vector<int> red, green, blue;
    std::string cmapText;
    bool cmapExisted = false;
    float scale[4] = {0, 0, 0, 0};
    bool scaleSaved = false;
    int colourMode = 0;
} g_view;

// The cap keeps the result usable as a bound for the per-wave arrays; it is 0 when the image size
// cannot be read.
int image_waves() {
    int nz = 1, nw = 1, nt = 1, seq = 0;
    if (IMRtZWT(kIn, &nz, &nw, &nt, &seq) != 0) return 0;
    return nw < IP_MAX_WAVES ? nw : IP_MAX_WAVES;
}

// Falls back on the display scale when the stored minimum is not below the maximum. The negated
// comparison sends NaN values down that path too.
void range_of(int w, float* min, float* max) {
    *min = *max = 0;
    IMRtWavMM(kIn, w, min, max);
    if (!(*min < *max)) {
        float scale[4] = {0, 0, 0, 0};
        IWRtScl(kIn, w, scale);
        *min = scale[0];
        *max = scale[1];
    }
}

void refresh_count() {
    std::snprintf(g_countText, sizeof g_countText, "%d", g_count);
    if (g_countLabel) WMChangeText(g_countLabel, "%s", g_countText);
}

// Rebuilds both perimeter texts in micrometres. It runs when a limit is edited, and also when an
// input is attached, because the pixel spacing comes from the image.
void vNewPerimeter_cb(void*) {
    float d[3] = {0, 0, 0};
    if (g_attached) IMRtDel(kIn, d);
    std::snprintf(
        g_minText, sizeof g_minText, "%s",
        contourseek::perimeter_text(g_attached, g_options.minPerimeter, d[0], d[1]).c_str());
    std::snprintf(
        g_maxText, sizeof g_maxText, "%s",
        contourseek::perimeter_text(g_attached, g_options.maxPerimeter, d[0], d[1]).c_str());
    if (g_minLabel) WMChangeText(g_minLabel, "%s", g_minText);
    if (g_maxLabel) WMChangeText(g_maxLabel, "%s", g_maxText);
    WMUpdateGroup(kGroupTexts);
}

// Leaves the shared set and clears g_set, which makes a second call a no-op. The window number is
// copied first because the lock is released after the set has been detached.
void detach() {
    if (!g_set.heads) return;
    int window = g_set.window;
    if (polygon_lock_acquire(window)) {
        point_list_detach(&g_set);
        polygon_lock_release(window);
    } else {
        point_list_detach(&g_set);
    }
    g_set = {};
}

// Attaches to the polygon lists of the newly chosen window, after leaving those of the previous
// one, and then gives each wave of the image a starting threshold. Rows beyond the image's wave
// count are taken out of the dialog.
void Openfile(int) {
    detach();
    int nz = 1, nw = 1, nt = 1, seq = 0;
    IMRtZWT(kIn, &nz, &nw, &nt, &seq);
    int window = IWRtWID(kIn);
    // The result is remembered so that the lock is released only if it was obtained.
    bool locked = polygon_lock_acquire(window) != 0;
    // There is one list per section: 10 z positions, 3 waves and 5 times need 150.
    int rc = point_list_attach(window, nz * nw * nt, &g_set);
    if (locked) polygon_lock_release(window);
    // Joining a set that another program made and creating a new one are both fine; any other
    // result ends the program, since nothing can be stored without the lists.
    if (rc != POINT_LIST_JOINED && rc != POINT_LIST_CREATED) {
        WMConfirmError("Couldn't allocate memory for Polygon List");
        std::exit(-1);
    }
    const int waves = image_waves();
    for (int w = 0; w < IP_MAX_WAVES; ++w) {
        if (w < waves) {
            float min, max;
            range_of(w, &min, &max);
            contourseek::Threshold t = contourseek::initial_threshold(min, max);
            g_threshold[w] = t.value;
            g_percent[w] = t.percent;
            for (Widget widget : g_rows[w]) {
                if (!widget) continue;
                WMPasteWidget(widget);
                WMEnableField(widget);
                WMUpdateField(widget);
            }
        } else {
            for (Widget widget : g_rows[w]) {
                if (!widget) continue;
                WMDisableField(widget);
                WMUnpasteWidget(widget);
            }
        }
    }
    WMUpdateGroup(kGroupPanel);
    // Has to be set before the next call, which otherwise would write "---" instead of sizes.
    g_attached = true;
    vNewPerimeter_cb(nullptr);
}

// Shows the stored intensity range of a wave, or the display scale with a note when the stored
// range is unusable. The test repeats the one in range_of, so that the dialog knows which of the
// two it is showing.
void WaveButtonCB(void* client) {
    const int w = *static_cast<int*>(client);
    float min = 0, max = 0;
    IMRtWavMM(kIn, w, &min, &max);
    bool scaled = !(min < max);
    if (scaled) range_of(w, &min, &max);
    char title[48];
    std::snprintf(title, sizeof title, "Wave %d Intensity Stats", w + 1);
    Widget form = WMInitDialogBox(title, 0);
    if (!form) return;
    if (scaled) {
        WMAddInfoButton("Note: data are scaled.", nullptr);
        WMNewRow();
    }
    int mode = 0;
    IMRtMode(kIn, &mode);
    // These two modes get decimals; values in the others are printed as whole numbers.
    bool real = mode == 2 || mode == 4;
    char text[64];
    WMAddInfoButton("Minimum:", nullptr);
    std::snprintf(text, sizeof text, real ? "%.2f            " : "%.0f            ", double(min));
    WMAddInfoButton(text, nullptr);
    WMNewRow();
    WMAddInfoButton("Maximum:", nullptr);
    std::snprintf(text, sizeof text, real ? "%.1f            " : "%.0f            ", double(max));
    WMAddInfoButton(text, nullptr);
    WMNewRow();
    WMAddDoneButton("Close", nullptr, nullptr, 0, 0);
    WMDisplayDialogBox(form, 0);
}

// Finds the named shared memory block that holds the window's colour map name. With create false
// the result is null if there is no such block, which the callers use to tell whether one existed.
char* cmap_block(bool create) {
    char name[64];
    std::snprintf(name, sizeof name, "IW_MON_%d_PVT_CMAP", IWRtWID(kIn));
    char* block = static_cast<char*>(IWRtNamedSHMAdd(name));
    if (!block && create) block = static_cast<char*>(IWAlcNamedSHM(1, 80, name));
    return block;
}

// The first event of a drag saves the display state and switches to the threshold view; each
// event, the first included, then moves the threshold. threshold_set_cb undoes the switch, so
// whatever is changed here must be saved here and restored there.
void threshold_drag_cb(void* client, void*) {
    const int w = *static_cast<int*>(client);
    if (!g_view.active) {
        const int n = IWRtLutSize();
        g_view.red.assign(size_t(n), 0);
        g_view.green.assign(size_t(n), 0);
        g_view.blue.assign(size_t(n), 0);
        // The current table must be read before the threshold table is installed below, or there
        // would be nothing to go back to.
        IWRtLut(IWRtWID(kIn), g_view.red.data(), g_view.green.data(), g_view.blue.data());
        char* block = cmap_block(false);
        g_view.cmapExisted = block != nullptr;
        // The length is bounded by the block size, so a text that fills all 80 bytes without a
        // terminator is still read correctly.
        g_view.cmapText = block ? std::string(block, strnlen(block, 80)) : std::string();
        if (!block) block = cmap_block(true);
        if (block) std::snprintf(block, 80, "%s", "TmpThreshold");
        contourseek::Lut lut = contourseek::threshold_lut(n);
        IWAlLut(IWRtWID(kIn), lut.red.data(), lut.green.data(), lut.blue.data());
        g_view.scaleSaved = IWRtScl(kIn, w, g_view.scale) == 1;
        g_view.colourMode = IWRtColorMode(kIn);
        IWAlColorMode(kIn, 1);
        int z = 0, dw = 0, t = 0;
        // Brings up the wave whose slider is moving, at the z and time already on display.
        IWRtDisSec_ZWT(kIn, &z, &dw, &t);
        IWAlDisSec_ZWT(kIn, z, w, t);
        g_view.active = true;
    }
    float min, max;
    range_of(w, &min, &max);
    g_threshold[w] = contourseek::slider_threshold(min, max, g_percent[w]);
    float scale[4] = {0, 0, 0, 0};
    IWRtScl(kIn, w, scale);
    // Only the lower display limit follows the slider; the other scale entries are written back as
    // they were read.
    scale[0] = g_threshold[w];
    IWAlScl(kIn, w, scale);
    if (g_rows[w][1]) WMUpdateField(g_rows[w][1]);
    IWDisplay(kIn);
}

// Fixes the threshold and ends the threshold view. Without a preceding drag the view is not
// active, and only the threshold is updated.
void threshold_set_cb(void* client) {
    const int w = *static_cast<int*>(client);
    float min, max;
    range_of(w, &min, &max);
    // At 25 percent of a range from 100 to 500 the threshold is 200.
    g_threshold[w] = contourseek::slider_threshold(min, max, g_percent[w]);
    if (g_view.active) {
        if (g_view.scaleSaved) IWAlScl(kIn, w, g_view.scale);
        IWAlColorMode(kIn, g_view.colourMode);
        if (char* block = cmap_block(false)) {
            if (g_view.cmapExisted) {
                // Clearing first keeps the tail of "TmpThreshold" from showing behind a shorter
                // name. The saved text is at most 80 bytes long, so the copy fits the block.
                std::memset(block, 0, 80);
                std::memcpy(block, g_view.cmapText.data(), g_view.cmapText.size());
            } else {
                // The block was created for the view alone, so it goes away with it.
                IWFreeNamedSHM(block);
            }
        }
        IWAlLut(IWRtWID(kIn), g_view.red.data(), g_view.green.data(), g_view.blue.data());
        // Also clears the active flag, so that the next drag saves the display state afresh.
        g_view = View{};
    }
    if (g_rows[w][1]) WMUpdateField(g_rows[w][1]);
    IWDisplay(kIn);
}

// Empties all lists of the set and zeroes the count. If the lock is refused, polygons, tracer and
// count stay as they were.
void reset_polygons() {
    if (!g_set.heads) return;
    const int window = g_set.window;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("Could not get a lock on the polygon set");
        return;
    }
    // The input may by now be another window than the one the set belongs to. In that case the
    // lists are emptied here one by one and no redraw is made.
    if (IWRtWID(kIn) == window) {
        polygon_free_all(g_set.heads, g_set.sections);
        IWDisplay(kIn);
    } else {
        for (int s = 0; s < g_set.sections; ++s) {
            while (Polygon* p = g_set.heads[s]) {
                // The head moves on before the record is freed, because its next pointer is gone
                // afterwards.
                g_set.heads[s] = p->next;
                polygon_free(p);
            }
        }
    }
    // The tracer may still hold a pointer to a polygon that has just been freed.
    g_tracer.reset();
    g_count = 0;
    refresh_count();
    polygon_lock_release(window);
}

void handle_save(void*) {
    if (!g_set.heads) return;
    if (!g_polygonFile[0]) TalvanGenerateFileName(region->slotNames[kIn], "POL", "", g_polygonFile);
    // Works on a copy, so that cancelling, or failing to open the file, leaves the remembered name
    // alone.
    char chosen[256];
    std::snprintf(chosen, sizeof chosen, "%s", g_polygonFile);
    WMSetGetFileTitle("Polygon File");
    if (!polygon_choose_file(chosen)) return;
    struct stat st;
    if (stat(chosen, &st) == 0 &&
        !WMConfirm("File %s Exists.\nDo you want to overwrite it?", chosen))
        return;
    FILE* f = std::fopen(chosen, "w");
    if (!f) {
        WMConfirmError("Unable to open %s", chosen);
        return;
    }
    std::snprintf(g_polygonFile, sizeof g_polygonFile, "%s", chosen);
    polygon_write_file(f, g_set.heads);
    char text[300];
    std::snprintf(text, sizeof text, "Saved file %s", chosen);
    WMPostInfo(text, 5);
    g_saved = 1;
    if (g_saveButton) WMDisableField(g_saveButton);
}

void poly_stats_cb(void*) {
    if (g_set.heads) PolyStatsShowTable(kIn, 1, g_set.heads);
}

void launch(const char* program) {
    // The program is found under the install base's bin/x86_64.
    QENExeAppl(program, region->slotNames[kIn], nullptr);
}
void launch_editor_cb(void*) {
    launch("RoiSketch");
}
void launch_builder_cb(void*) {
    launch("vol_build");
}

// Sets the default options and builds the dialog. Rows are made for the largest possible number of
// waves and start disabled, because the real number is known only when Openfile runs.
void SetMenu(int) {
    g_options.border = 1;
    g_options.minPerimeter = 3;
    g_options.maxPerimeter = 16383;
    g_excludeEdge = 0;
    // Static because the fields are handed the addresses of these limits, which must stay valid
    // after this function returns.
    static int perimeterMin = 0, perimeterMax = 16383, two = 2, one = 1;
    WMAddBoldLabel("Options");
    WMNewRow();
    WMAddToolTipToWidget(
        WMAddInfoButton("Border Width (pixels)", const_cast<char*>("ShapeSeek BorderSize")), "%s",
        "Inset border from edge of\nimage by this value");
    // Each next row goes below the tallest widget of the row above.
    xstart = WMAddIntField(&g_options.border, 1, 6, 8, nullptr, nullptr, nullptr, nullptr, nullptr,
                           0, kGroupPanel);
    WMNewRow();
    WMAddToolTipToWidget(
        WMAddInfoButton("Polygon Smoothing (pixels)", const_cast<char*>("ShapeSeek ptdist")), "%s",
        "Smooth polygons after finding them");
    xstart = WMAddFloatField(&g_options.smoothing, 1, 6, 8, nullptr, nullptr, &two, nullptr,
                             nullptr, 0, kGroupPanel);
    WMNewRow();
    WMAddToolTipToWidget(
        WMAddInfoButton("Minimum Perimeter (pixels)", const_cast<char*>("ShapeSeek MinimumPoints")),
        "%s", "Discard polygons with a\nperimeter less than this");
    xstart = WMAddIntField(&g_options.minPerimeter, 1, 6, 8, &perimeterMin, &perimeterMax, nullptr,
                           vNewPerimeter_cb, nullptr, 0, kGroupPerimeter);
    g_minLabel = WMAddInfoButton(g_minText, nullptr);
    WMNewRow();
    WMAddToolTipToWidget(
        WMAddInfoButton("Maximum Perimeter (pixels)", const_cast<char*>("ShapeSeek MaximumPoints")),
        "%s", "Discard polygons with a\nperimeter greater than this");
    xstart = WMAddIntField(&g_options.maxPerimeter, 1, 6, 8, &perimeterMin, &perimeterMax, nullptr,
                           vNewPerimeter_cb, nullptr, 0, kGroupPerimeter);
    g_maxLabel = WMAddInfoButton(g_maxText, nullptr);
    WMNewRow();
    WMAddToolTipToWidget(
        WMAddToggleButton("Exclude Edge Objects", &g_excludeEdge, nullptr, nullptr, 0, kGroupPanel),
        "%s", "Discard polygons that contact\nthe edges of the image");
    WMNewRow();
    WMAddToolTipToWidget(
        WMAddToggleButton("Outer Objects Only", &g_outerOnly, nullptr, nullptr, 0, kGroupPanel),
        "%s", "Discard polygons inside\nof other polygons");
    WMNewRow();
    WMAddBoldLabel("Threshold Values");
    for (int w = 0; w < IP_MAX_WAVES; ++w) {
        WMNewRow();
        char label[16];
        std::snprintf(label, sizeof label, "Wave %d", w + 1);
        g_rows[w][0] = WMAddFuncButton(label, WaveButtonCB, &g_index[w], 0, kGroupPanel);
        g_rows[w][1] = WMAddFloatField(&g_threshold[w], 1, 8, 10, nullptr, nullptr, &one, nullptr,
                                       nullptr, 0, kGroupPanel);
        g_rows[w][2] = WMAddHorSlider("", 0, 0, 100, &g_percent[w], threshold_set_cb, &g_index[w],
                                      threshold_drag_cb, &g_index[w], 0, kGroupPanel);
        WMAddToolTipToWidget(g_rows[w][0], "%s", "Click for channel Min/Max");
        WMAddToolTipToWidget(g_rows[w][2], "%s", "Drag the slider to\nshow threshold on image");
        for (Widget widget : g_rows[w])
            if (widget) WMDisableField(widget);
        if (g_rows[w][1]) xstart = g_rows[w][1];
    }
    WMNewRow();
    WMAddInfoButton("Number of Polygons ", const_cast<char*>("ShapeSeek NumberPolygons"));
    g_countLabel = WMAddInfoButton(g_countText, nullptr);
    WMNewRow();
    g_statsButton =
        WMAddFuncButton("Polygon Statistics...", poly_stats_cb, nullptr, 0, kGroupPanel);
    // There is nothing to tabulate yet; after_run_cb enables the button.
    WMDisableField(g_statsButton);
    WMNewRow();
    WMAddInfoButton("Launch:", nullptr);
    WMAddFuncButton("Polygon Editor...", launch_editor_cb, nullptr, 0, kGroupPanel);
    WMAddFuncButton("3D Object Builder...", launch_builder_cb, nullptr, 0, kGroupPanel);
    vNewPerimeter_cb(nullptr);
}

void SaveMenu(int, IPAppRecord*) {
    g_saveButton = WMAddFuncButton("Save Polygon File...", handle_save, nullptr, 0, kGroupPanel);
    WMDisableField(g_saveButton);
}

// Prepares a run: takes over the toggles, removes the polygons of the previous run and locks the
// controls. after_run_cb enables the groups again.
void reset_before_run_cb(int) {
    g_options.excludeEdge = g_excludeEdge != 0;
    g_options.outerOnly = g_outerOnly != 0;
    reset_polygons();
    WMDisableGroup(kGroupPanel | kGroupTexts | kGroupPerimeter);
    // Comes after the groups are disabled, so that this button ends up enabled whatever they did
    // to it.
    if (region->doItButton) WMEnableField(region->doItButton);
}

// Traces the current section, shows the result and adds to the running count. The framework calls
// it through the process hook, between reset_before_run_cb and after_run_cb.
void find_polygons_in_section(int* size, float*, int) {
    g_saved = 0;
    int zwt[6];
    IPGetCurZWT(zwt);
    int info[12], waves[IP_MAX_WAVES];
    IPGetRegionInfo(info, waves);
    const int z = zwt[0], w = zwt[1], t = zwt[2];
    const int list = contourseek::section_index(kIn, z, w, t);
    // The last two values are the region's offset, which the tracer's filter adds to turn region
    // coordinates into window coordinates.
    contourseek::SectionPlace place{z, list, info[0], info[3]};
    int n =
        contourseek::trace_section_locked(g_tracer, g_set, IPGetDataPtr(kIn), size[0], size[1],
                                          g_threshold[w < IP_MAX_WAVES ? w : 0], g_options, place);
    // The lock was refused and the user told; the count and the display stay as they are and the
    // run goes on with the next section.
    if (n < 0) return;
    polygon_display_section(list, w, g_set.heads);
    // Without synchronised display the other waves have to be moved to this z and time one at a
    // time.
    if (!IWRtDisSyncMode(kIn)) {
        for (int other = 0; other < image_waves(); ++other)
            if (other != w) IWAlDisSec_ZWT(kIn, z, other, t);
    }
    IWAlDisSec_ZWT(kIn, z, w, t);
    IWDisplay(kIn);
    // The count starts from the 0 that reset_polygons set before the run.
    g_count += n;
    refresh_count();
}

void after_run_cb(int) {
    WMUpdateGroup(kGroupPanel | kGroupTexts);
    WMEnableGroup(kGroupPanel | kGroupTexts | kGroupPerimeter);
    if (g_statsButton) WMEnableField(g_statsButton);
    if (g_saveButton && !g_saved) WMEnableField(g_saveButton);
}

// Follows the wave toggles of the framework: the button and threshold field of an unselected wave
// are disabled, while the slider, entry 2 of the row, is left alone.
void ChangeWave(int) {
    const int waves = image_waves();
    for (int w = 0; w < waves; ++w)
        for (int k = 0; k < 2; ++k)
            if (g_rows[w][k])
                (region->waveSelected[w] ? WMEnableField : WMDisableField)(g_rows[w][k]);
}

// The question comes up only if the two tests before it hold, and answering no cancels the quit.
void check_quit() {
    if (g_set.heads && !g_saved &&
        !WMConfirm("There are unsaved polygons.\nDo you still want to Quit?"))
        IPSetQuitCancel(1);
}

// Frees the polygons only when no other program uses the set, since an editor may still be working
// on them. The freeing has to come before detach, which clears the list pointer it needs.
void total_cleanup(int) {
    if (!g_set.heads) return;
    if (*g_set.users <= 1) {
        WMLogMessage("ContourSeek: Cleaning up...");
        reset_polygons();
    }
    detach();
}

// Brings callbacks with different parameters to the one type the framework registers. The cast
// hides the real signature, so the compiler cannot notice a callback that does not fit its hook.
template <typename F>
IPFunction fn(F f) {
    return reinterpret_cast<IPFunction>(f);
}

}  // namespace

// Registers the callbacks that drive the program: Openfile for a chosen input, then for each run
// reset_before_run_cb, find_polygons_in_section per section and after_run_cb.
extern "C" void IPAppSpecifics(void) {
    g_tracer.onError = [](const char* text) { WMConfirmError("%s", text); };
    // Does not return, so the tracer's code after a fatal error runs only under a different
    // handler.
    g_tracer.onFatal = [](const char* text) {
        WMConfirmError("%s", text);
        total_cleanup(0);
        std::exit(-1);
    };
    IPSetMenuTitle("2D Polygon Finder");
    IPSetHelpTag("ShapeSeek");
    IPSetIncoreProc();
    IPAddInput(kIn, "Window", 1, 1, fn(Openfile), 0);
    IPEnableDataType(0);
    IPEnableRGB(0);
    IPSetCustRoutine(IP_CB_OPTIONS, fn(SetMenu), 0);
    IPSetCustRoutine(IP_CB_BUTTONS, fn(SaveMenu), 0);
    IPSetCustRoutine(IP_CB_BUFFERS_READY, fn(reset_before_run_cb), 0);
    IPSetCustRoutine(IP_CB_PROCESS, fn(find_polygons_in_section), 0);
    IPSetCustRoutine(IP_CB_LOOPS_DONE, fn(after_run_cb), 0);
    IPSetCustRoutine(IP_CB_WAVE_TOGGLE, fn(ChangeWave), 0);
    IPSetCustRoutine(IP_CB_DONE, fn(check_quit), 0);
    IPSetCustRoutine(IP_CB_INPUT_CLOSED, fn(total_cleanup), 0);
}
