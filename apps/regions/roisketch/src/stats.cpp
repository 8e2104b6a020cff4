// The Statistics menu: the selected polygon's statistics dialog, and the
// statistics table and graph of the whole set.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editor.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/window_pixels.h"
#include "polystats/polystats.h"
#include "polystats/polystats_window.h"

namespace roisketch {

namespace {

// Heap state of one open dialog. It owns the string array and each string in it, and travels as
// the client pointer of the Close button, whose callback frees it all.
struct StatsDialog {
    char** strings = nullptr;  // label, value, label, value, ...
    int count = 0;             // 2 x rows
    int id = -1;
};

std::vector<std::pair<std::string, std::string>> g_last_rows;

// Takes the menu down first and frees the strings afterwards, since the dialog's fields were built
// on those buffers. The strings and their array come from calloc and go to free, while the record
// itself comes from new and goes to delete. A negative id means there is no menu to take down.
void undisplay_poly_stats_dialog(void* client) {
    auto* d = static_cast<StatsDialog*>(client);
    if (!d) return;
    if (d->id >= 0) {
        WMUndisplaySubMenu(d->id);
        WMAbandonSubMenu(d->id);
    }
    for (int i = 0; i < d->count; ++i) std::free(d->strings[i]);
    std::free(d->strings);
    delete d;
}

void show_statistics_dialog(const std::vector<std::pair<std::string, std::string>>& rows) {
    auto* d = new StatsDialog;
    d->count = int(rows.size()) * 2;
    d->strings = static_cast<char**>(std::calloc(size_t(d->count), sizeof(char*)));
    for (size_t i = 0; i < rows.size(); ++i) {
        // Each buffer holds 49 characters and the terminator, so snprintf cuts a longer label or
        // value instead of overrunning it.
        d->strings[2 * i] = static_cast<char*>(std::calloc(50, 1));
        d->strings[2 * i + 1] = static_cast<char*>(std::calloc(50, 1));
        std::snprintf(d->strings[2 * i], 50, "%s", rows[i].first.c_str());
        std::snprintf(d->strings[2 * i + 1], 50, "%s", rows[i].second.c_str());
    }
    WMSetShellResize(1);
    d->id = WMInitSubMenu("Polygon Statistics");
    WMStartTable(int(rows.size()), 2, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        WMAddInfoButton(d->strings[2 * i], nullptr);
        // The field is given the text's length plus 5: "5, 528, 1" has 9 characters and asks for
        // 14.
        WMAddText(d->strings[2 * i + 1], int(std::strlen(d->strings[2 * i + 1])) + 5, 0);
    }
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddFuncButton("Close", undisplay_poly_stats_dialog, d, 0, 0);
    WMDisplaySubMenu(d->id);
}

}  // namespace

// Formats one record as label and value pairs in the order the dialog shows them. Section and time
// are stored from 0 and shown from 1, so z = 4, t = 0 and an untagged wavelength of 528 give "5,
// 528, 1".
std::vector<std::pair<std::string, std::string>> selected_stats_rows(const PolyStatsRecord& r,
                                                                     float wavelength) {
    char buf[128];
    std::vector<std::pair<std::string, std::string>> rows;
    if (const char* tag = IWRtSpecialWavelengthTag(int(wavelength)))
        std::snprintf(buf, sizeof buf, "%d, %s, %d", r.z + 1, tag, r.t + 1);
    else
        std::snprintf(buf, sizeof buf, "%d, %.0f, %d", r.z + 1, double(wavelength), r.t + 1);
    rows.emplace_back("Section, Wave, Time", buf);
    std::snprintf(buf, sizeof buf, "%f", double(r.area));
    rows.emplace_back("Polygon Area", buf);
    std::snprintf(buf, sizeof buf, "%.2lf", r.total);
    rows.emplace_back("Integrated Intensity", buf);
    std::snprintf(buf, sizeof buf, "%.2f, %.2f, %.2f", double(r.minimum), double(r.maximum),
                  double(r.mean));
    rows.emplace_back("Min, Max, Mean", buf);
    std::snprintf(buf, sizeof buf, "%f", double(r.sd));
    rows.emplace_back("Standard Deviation", buf);
    return rows;
}

// Returns a reference, not a copy: the next successful measurement replaces the rows behind it. It
// is empty until a polygon has been measured.
const std::vector<std::pair<std::string, std::string>>& last_stats_rows() {
    return g_last_rows;
}

void selected_polygon_statistics() {
    Editor& e = ed();
    Polygon* p = e.current;
    // A template polygon belongs to no section: it cannot be measured.
    if (!p || e.currentSection < 0) {
        WMShowWarning("%s", "You must select a polygon");
        return;
    }
    if (!p->closed || p->pointCount < 3) {
        WMShowWarning("%s", "Selected polygon must be complete and closed");
        return;
    }
    PolyStatsRecord r{};
    {
        // The lock covers only the measurement. The results land in the local record, so the
        // dialog is built after the block has released it.
        SetLock lock;
        if (!lock) return;
        PolyStatsGenerateStatistics(1, p, e.currentSection, &r);
    }
    int nw = 1, nz = 1, nt = 1;
    IMRtZWT2(1, &nz, &nw, &nt);
    // Holds at least one element, so the lookup below has valid storage even when the image
    // reports no wavelengths. A wavelength index outside the list is shown as 0.
    std::vector<float> waves(size_t(nw > 0 ? nw : 1), 0.0f);
    int count = nw;
    IMRtWav(1, &count, waves.data());
    float wave = r.w >= 0 && r.w < int(waves.size()) ? waves[size_t(r.w)] : 0.0f;
    g_last_rows = selected_stats_rows(r, wave);
    show_statistics_dialog(g_last_rows);
}

void statistics_menu(int choice) {
    Editor& e = ed();
    // Handled before the lock below because selected_polygon_statistics takes its own, and only
    // around the measurement.
    if (choice == 0) {
        selected_polygon_statistics();
        return;
    }
    if (!e.bound || !e.list.heads) return;
    SetLock lock;
    if (!lock) return;
    if (choice == 1)
        PolyStatsShowTable(1, 1, e.list.heads);
    else if (choice == 2)
        PolyStatsShowTableAndGraph(1, e.list.heads);
}

}  // namespace roisketch
