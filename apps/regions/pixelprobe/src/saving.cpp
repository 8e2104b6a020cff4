// What the probe writes: the record a key press makes (a line in the
// statistics record file, a mark on the image, a point on the ratio graph)
// and the table file, each chosen in its file dialog.
#include <sys/stat.h>
#include <unistd.h>
#include <X11/Intrinsic.h>
#include <Xm/FileSB.h>
#include <Xm/Xm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "plot/jwcplot.h"
#include "probe_app.hpp"

namespace pixelprobe {

// Turns the last measurement into saved output, either through a record key press or through a
// table file. A record goes to the statistics file, the ratio graph and the image as DecideRecord
// chooses, while a table is gathered from the shared App state and written in one go. Both files
// are picked in dialogs built once by show_file_dialog, and file_ok_cb sends the chosen path on by
// its client data. Existing files are replaced only after the user agrees. Records are dropped
// from the file, though not from the graph or image, while no record file is open.
void RecordMeasurement() {
    App& a = app();
    pixelprobe::RecordAction r = pixelprobe::DecideRecord(a.record, a.ratio);
    if (!r.info.empty()) {
        WMPostInfo(r.info.c_str(), 3);
        return;
    }
    // Without an open record file the line is skipped quietly, and the point and mark below are
    // still made.
    if (r.write && a.records.IsOpen()) a.records.Append(a.record, a.ratio);
    if (r.add_point && a.ratio_graph >= 0) {
        int count = 0;
        // Zeroed so that a channel the call does not fill prints as 0nm in the axis title.
        float waves[IM_MAX_WAVES] = {};
        IMRtWav(kStream, &count, waves);
        char name[256] = "", header[300], ytitle[64];
        IWRtFilename(kStream, 0, name);
        std::snprintf(header, sizeof header, "Ratio Plot of %s", name);
        std::snprintf(ytitle, sizeof ytitle, "Log[Ratio (%.0fnm / %.0fnm)]", waves[a.numerator],
                      waves[a.denominator]);
        // The titles are set again for each point, since the image and the chosen channels can
        // differ from those of the previous record. Wavelengths 528 and 617 give "Log[Ratio (528nm
        // / 617nm)]".
        JWCSetTitles(a.ratio_graph, header, "", "Log[Average Intensity]", ytitle, 0);
        const float xy[2] = {a.last.point_x, a.last.point_y};
        // The counter is raised before use, so each point gets an id one above the last.
        const int ids[1] = {++a.ratio_points}, sets[1] = {0};
        JWCAddPointsToGraph(a.ratio_graph, xy, ids, sets, 1);
    }
    if (r.mark) {
        // The mark is tied to the section, wavelength and time on display now, so these are read
        // at the key press.
        int z = 0, w = 0, t = 0, p = 0;
        IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
        IWGrAddBox5D(kStream, w, t, 1, 0, 10, float(a.box.x0), float(a.box.y0), float(z),
                     float(a.box.columns), float(a.box.rows));
        IWDisplay(kStream);
    }
}

namespace {

void open_record_file(const char* path) {
    App& a = app();
    std::string error;
    // On failure no file stays open, so later records skip the file until another one is chosen.
    if (!a.records.Open(path, a.kind, a.ratio, std::time(nullptr), &error))
        WMConfirmError("Error: Couldn't create the file!\nError: %s", error.c_str());
}

// The overwrite question; true to go on.
bool may_write(const char* path) {
    struct stat st;
    // A failing stat is taken as "no such file" and skips the question; the user is asked only
    // when something exists at the path.
    return stat(path, &st) != 0 ||
           WMConfirm("%s", "Output File Exists.\nDo You Want To Overwrite It?");
}

void SaveTableFile(const char* path) {
    App& a = app();
    if (!path || !*path || !may_write(path)) return;
    // The table borrows pointers to the App's spans and values and to the local histogram, so it
    // must not outlive this call.
    pixelprobe::TableFile t;
    char name[256] = "";
    if (IWRtFilename(kStream, 0, name) == 1) t.image_name = name;
    t.box = a.box;
    t.spans = &a.spans;
    t.values = a.values.data();
    t.displayed = a.model.Texts();
    t.vertical = a.vertical_table;
    t.include_histogram = a.include_histogram;
    // BinHistogram writes the computed width and minimum back into its settings. Working on a copy
    // keeps a save from changing the user's own.
    pixelprobe::HistogramSettings settings = a.histogram_settings;
    pixelprobe::Histogram histogram;
    int mode = 0;
    IMRtMode(kStream, &mode);
    if (t.include_histogram) {
        // The size test comes first because binning walks the values by box rows: a 19 x 19 box
        // needs exactly 361 values. A mismatch counts as an unbinnable histogram.
        t.histogram_ok =
            a.values.size() == size_t(a.box.columns) * a.box.rows &&
            pixelprobe::BinHistogram(a.values, a.box.columns, a.spans, settings,
                                     pixelprobe::HistogramMinWidth(a.ratio, mode), histogram) == 0;
        t.bins = settings.bins;
        t.bin_width = settings.width;
        t.histogram = &histogram;
    }
    // Written beside the target and renamed over it when complete.
    std::string tmp = std::string(path) + ".XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, terminated buffer. The
    // name shares the target's folder, which keeps the later rename within one file system.
    std::vector<char> temp(tmp.begin(), tmp.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    std::FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        // Saved first, because close and unlink may overwrite errno.
        const int err = errno;
        if (fd >= 0) close(fd), unlink(temp.data());
        WMConfirmError("Error: Couldn't create the file!\nError: %s", std::strerror(err));
        return;
    }
    // The mask can only be read by setting it, so it is cleared and put straight back. mkstemp
    // creates the file for its owner alone; with a mask of 022 the line below widens that to 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool ok = pixelprobe::WriteTableFile(f, t);
    // fclose stands on the left so that it runs even after a failed write. It also flushes the
    // buffer, so a full disk may show up only here.
    ok = std::fclose(f) == 0 && ok;
    // Until this rename succeeds an existing target keeps its old contents; on failure only the
    // temporary file is removed.
    if (!ok || std::rename(temp.data(), path) != 0) {
        const int err = errno;
        unlink(temp.data());
        WMConfirmError("Error: Couldn't create the file!\nError: %s", std::strerror(err));
        return;
    }
    // The table has been saved by now, with a notice in place of the histogram, so this is a
    // warning and not an error.
    if (t.include_histogram && !t.histogram_ok)
        WMShowWarning("%s", "Range is too large for histogram calculation");
    WMPostInfo("Table File Saved.", 3);
}

void OpenStatisticsFile(const char* path) {
    App& a = app();
    if (!path || !*path || !may_write(path)) return;
    a.records.Close();
    open_record_file(path);
}

void file_ok_cb(Widget w, XtPointer which, XtPointer call) {
    auto* cb = static_cast<XmFileSelectionBoxCallbackStruct*>(call);
    char* path = nullptr;
    if (cb && cb->value)
        path = static_cast<char*>(XmStringUnparse(cb->value, nullptr, XmCHARSET_TEXT,
                                                  XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    XtUnmanageChild(w);
    if (path && *path) {
        // Null client data means the table dialog, anything else the record dialog, as set in
        // show_file_dialog.
        if (which)
            OpenStatisticsFile(path);
        else
            SaveTableFile(path);
    }
    // The unparsed text belongs to this callback; XtFree accepts null when there was no value.
    XtFree(path);
}

void file_cancel_cb(Widget w, XtPointer, XtPointer) {
    XtUnmanageChild(w);
}

}  // namespace

void show_file_dialog(bool record) {
    App& a = app();
    // A reference to the App's own slot, so the dialog created below is remembered and later calls
    // only show it again.
    Widget& dialog = record ? a.record_dialog : a.table_dialog;
    if (!dialog) {
        dialog = XmCreateFileSelectionDialog(a.shell, S("FileSelect"), nullptr, 0);
        // The title belongs to the dialog's shell, which is the parent of the selection box.
        XtVaSetValues(XtParent(dialog), XmNtitle,
                      record ? "Statistics Record File" : "Table Data Output File", nullptr);
        const char* dir = IWGetConfig(pixelprobe::DataFolderKey(a.kind));
        if (dir && *dir) {
            XmString d = XmStringCreateLocalized(S(dir));
            XtVaSetValues(dialog, XmNdirectory, d, nullptr);
            XmStringFree(d);
        }
        XtAddCallback(dialog, XmNokCallback, file_ok_cb, record ? XtPointer(1) : nullptr);
        XtAddCallback(dialog, XmNcancelCallback, file_cancel_cb, nullptr);
        XtAddCallback(dialog, XmNhelpCallback, help_cb,
                      XtPointer(record ? "SaveStatistics" : "SaveTableData"));
    }
    XtManageChild(dialog);
}

}  // namespace pixelprobe
