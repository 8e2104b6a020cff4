// Straight: the main window, the input and output images, the object table
// and the run of the four view methods.
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "runutils/ct_run_utils.h"
#include "straight/straight_run.h"
#include "toolutils/talvanutils.h"

namespace {

using namespace straight;

// Stream numbers for the image library: the input stays open on 1 between runs, while 2 is opened
// by a run and closed at its end.
constexpr int kIn = 1, kOut = 2;
// Upper limit on wavelengths. input_image_selected cuts the header's count to it, so loops that
// run to a.nw stay inside the arrays of this size.
constexpr int kWaves = 5;
// Distinct bits, one per set of controls. WMUpdateGroup with one of them redraws just those fields
// after the variables behind them change.
constexpr int kFieldsGroup = 1, kChooseGroup = 2, kStatusGroup = 4;

// For interfaces that take char* although a literal is passed. The result must not be written
// through, since string literals are read-only.
char* S(const char* s) {
    return const_cast<char*>(s);
}

// Takes up to two integers for fmt, and printf ignores those the format does not use. Text beyond
// 159 characters is cut off.
std::string format(const char* fmt, int a = 0, int b = 0) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

// The whole state of the tool. Controls are given the addresses of its members, so the object must
// stay where it is while the windows exist; app() holds the single instance used here.
struct App {
    Widget shell = nullptr;
    Widget model_field = nullptr, do_it = nullptr, status_text = nullptr;
    Widget choose_form = nullptr;  // its fields point into `table`
    Widget wave_caption = nullptr, wave_toggles[kWaves] = {};
    Widget options_form = nullptr;
    char input[256] = "", output[256] = "", model[256] = "", slice_file[256] = "";
    char directory[256] = "", pattern[256] = "*";
    // Forty characters, the width given to WMAddText, plus the terminating null.
    char status[41] = "";
    // Percentage shown by the status bar, 0 to 100.
    int progress = 0;
    // method is the index of the chosen entry in the View Method menu and is compared with the
    // kCookie and kTunnel constants.
    int method = 0, spacing = 3;
    int wave_selected[kWaves] = {};
    SliceDataOptions slice;
    // Slice-data text of the open file, written at its close.
    bool slice_open = false;
    std::string slice_text, slice_temp;
    std::string slice_path;  // the file opened, whatever the field says since

    // The fields of the Choose Objects window are bound to these elements, so drop_choose_objects
    // must come before anything that replaces or resizes the vector.
    std::vector<ObjectEntry> table;
    bool use_shared_model = false;
    bool input_open = false;
    int nx = 0, ny = 0, nz = 0, nw = 0, type = 0;
    float min = 0, max = 0, mean = 0;
    // Wavelength values by wave index; slots beyond the input's count hold 0.
    float waves[kWaves] = {};

    // Wave index now held in `sections` or `locked`, or -1 for none. The unlock calls need it, so
    // it may change only after the old sections are released.
    int loaded_wave = -1;
    // Sections of the loaded wavelength: blocks read from a file, or an
    // image window's own sections, locked against swapping.
    std::vector<std::vector<unsigned char>> sections;
    std::vector<const void*> locked;
};

// Built on the first call and kept until exit, so the references and member addresses handed out
// stay valid.
App& app() {
    static App a;
    return a;
}

// Shows at most 40 characters and drops the rest. The forced update is needed because a run stays
// inside one callback and does not return to the main loop between messages. Before the window is
// built only the text is stored.
void set_status(const std::string& text) {
    App& a = app();
    std::snprintf(a.status, sizeof a.status, "%s", text.c_str());
    if (a.status_text) {
        WMUpdateField(a.status_text);
        WMForceUpdate();
    }
}

// A name made of digits alone means an image window, anything else a file: "12" is a window,
// "12.dat" is a file, and an empty or null name is not a window.
bool is_window_name(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// The input's x spacing, used as the sampling step along and across a path. A zero or negative
// spacing gives 1, because path lengths are divided by this step.
float x_step() {
    float d[3] = {1, 1, 1};
    IMRtDel(kIn, d);
    return d[0] > 0 ? d[0] : 1.0f;
}

// Builds the world-to-pixel mapping from the input's header. Only a spacing of exactly 0 is
// replaced, as to_pixel divides by it; a negative spacing is kept, unlike in x_step.
WorldMap input_map() {
    WorldMap m;
    IMRtDel(kIn, m.spacing);
    for (float& d : m.spacing)
        if (d == 0) d = 1;
    IMRtOrig(kIn, &m.origin[0], &m.origin[1], &m.origin[2]);
    float tilt[3] = {0, 0, 0};
    IMRtTlt(kIn, tilt);
    IWMatrixFromAngles(tilt, m.m);
    return m;
}

// Looks the shared segment up again on each call, so callers get its present address. The result
// may be null and input_image_selected tests for that.
const ModelFrame* shared_model() {
    auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
    return info ? static_cast<const ModelFrame*>(info->data) : nullptr;
}

// ---- slice-data file ---------------------------------------------------

void open_slice_data_file(void* = nullptr) {
    App& a = app();
    // Both the file field and straight_do_it call this, so a file that is already open is left as
    // it is.
    if (a.slice_open) return;
    struct stat st;
    if (stat(a.slice_file, &st) == 0 && S_ISDIR(st.st_mode)) {
        WMConfirmError("%s", "Incomplete filename");
        return;
    }
    if (!a.slice_file[0]) return;
    // Declining leaves slice_open false, and run_bands then goes on without collecting any text.
    if (access(a.slice_file, F_OK) == 0 && !WMConfirm("%s Exists! Overwrite?", a.slice_file))
        return;
    // The text goes to a temporary file beside the target, renamed at close.
    std::string temp = std::string(a.slice_file) + ".XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X characters, so it needs the
    // string's own writable buffer.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        WMConfirm("Error Opening %s", a.slice_file);
        return;
    }
    // The mask can be read only by setting it, so it is set to 0 and put straight back. mkstemp
    // makes the file private to its owner; with a mask of 022 the next call changes that to 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // as a plain new file would get
    ::close(fd);
    a.slice_temp = temp;
    a.slice_path = a.slice_file;
    a.slice_text.clear();
    a.slice_open = true;
}

// Writes the collected text to the temporary file and renames that over the target. If any step
// fails the temporary file is removed and an existing target keeps its old contents. Does nothing
// when no file is open, so it can be called at every exit.
void close_slice_data_file() {
    App& a = app();
    if (!a.slice_open) return;
    a.slice_open = false;
    FILE* f = std::fopen(a.slice_temp.c_str(), "w");
    bool ok =
        f && std::fwrite(a.slice_text.data(), 1, a.slice_text.size(), f) == a.slice_text.size();
    // Buffered data may reach the disk only at fclose, so its result counts as part of the write.
    // It must come before the rename.
    if (f && std::fclose(f) != 0) ok = false;
    if (ok && std::rename(a.slice_temp.c_str(), a.slice_path.c_str()) != 0) ok = false;
    if (!ok) {
        std::remove(a.slice_temp.c_str());
        WMShowWarning("Unable To Save To File %s", a.slice_path.c_str());
    }
    a.slice_text.clear();
}

// ---- input ------------------------------------------------------------

// Abandons the Choose Objects window, whose fields are bound to the
// entries of the object table, before the table is replaced.
void drop_choose_objects() {
    App& a = app();
    if (a.choose_form) WMAbandonDialog(a.choose_form);
    a.choose_form = nullptr;
}

// Declared early because selecting a new input has to release the loaded sections first. A wave of
// -1 releases without loading.
bool load_input_wave(int wave);

// Fits the wavelength toggles to the image just opened. One toggle stays visible even if the
// header counts no wavelengths, matching the loop in selected_waves.
void refresh_waves() {
    App& a = app();
    const int count = std::max(a.nw, 1);
    for (int w = 0; w < kWaves; ++w) {
        Widget t = a.wave_toggles[w];
        if (w >= count) {
            // Clears a choice left from an earlier image with more wavelengths.
            a.wave_selected[w] = 0;
            XtSetSensitive(t, False);
            XtUnmanageChild(t);
            continue;
        }
        // A special wavelength is shown by its tag; any other as a number without decimals.
        const char* tag = IWRtSpecialWavelengthTag(int(a.waves[w]));
        if (tag)
            WMChangeText(t, "%s", tag);
        else
            WMChangeText(t, "%.0f", double(a.waves[w]));
        // Every wavelength of a new image starts out selected.
        a.wave_selected[w] = 1;
        XtManageChild(t);
        XtSetSensitive(t, True);
    }
}

// Opens the named image and fills the size, type and wavelength state from it. input_open is
// cleared at the start and set only once type and panel checks have passed, so an early return
// leaves straight_do_it refusing to run.
void input_image_selected(void* = nullptr) {
    App& a = app();
    IMAlPrt(0);
    // Unlocking goes through stream 1, so the sections must be released before that stream is
    // closed or reopened.
    load_input_wave(-1);
    if (a.input_open) IMClose(kIn);
    a.input_open = false;
    if (IMOpen(kIn, a.input, "ro") != 0) {
        WMShowWarning("Error opening %s", a.input);
        return;
    }
    IMRtXY(kIn, &a.nx, &a.ny);
    IMRtMode(kIn, &a.type);
    int size[3], sampling[3], mode = 0;
    IMRdHdr(kIn, size, sampling, &mode, &a.min, &a.max, &a.mean);
    // These are the types that pixel_at can tell apart. Its default branch reads floats, so
    // another type let through here would be misread.
    if (a.type != kByte && a.type != kShort && a.type != kFloat && a.type != kUShort) {
        IMClose(kIn);
        WMShowWarning("%s",
                      "Input data must be Byte, Short Integer, Unsigned Short Integer, or "
                      "Floating Point");
        return;
    }
    int nt = 0, np = 0, seq = 0;
    IMRtZWTP(kIn, &a.nz, &a.nw, &nt, &np, &seq);
    if (np > 1) {
        WMShowWarning("%s", "This tool is not compatible with\nimages containing panels.");
        a.input[0] = 0;
        IMClose(kIn);
        WMUpdateGroup(kFieldsGroup);
        return;
    }
    int count = 0;
    float waves[32] = {};
    IMRtWav(kIn, &count, waves);
    // With 7 wavelengths in the header, the first 5 are kept.
    a.nw = std::min(count, kWaves);
    for (int w = 0; w < kWaves; ++w) a.waves[w] = waves[w];
    // Turns off pixel conversion on reading. load_input_wave sizes its buffers by the image's own
    // type, so sections must arrive in that type.
    IMAlCon(kIn, 0);
    a.input_open = true;
    refresh_waves();
    // A shared model that yields objects replaces the table and any model file in use. If there is
    // none, or it is empty, the earlier table stays.
    if (const ModelFrame* head = shared_model()) {
        std::vector<ObjectEntry> t = shared_model_objects(head, x_step());
        if (!t.empty()) {
            drop_choose_objects();
            a.table = std::move(t);
            a.use_shared_model = true;
            // Text for the model field, not a path; use_shared_model is what makes point_source
            // leave a.model unread.
            std::snprintf(a.model, sizeof a.model, "Using Current Model");
        }
    }
    // Reverses the WMUnpasteWidget call made at the end of build_window, now that an input is
    // open.
    WMPasteWidget(a.model_field);
    WMUpdateGroup(kFieldsGroup);
}

void read_model_object_list(void* = nullptr) {
    App& a = app();
    std::vector<ObjectEntry> t;
    // Calls the three-argument overload, not this callback. It fills a local list, so a model that
    // cannot be read leaves the present table and its window untouched. With no input open the
    // step is taken as 1.
    if (!read_model_object_list(a.model, a.input_open ? x_step() : 1.0f, t)) {
        WMShowWarning("could not open %s", a.model);
        return;
    }
    drop_choose_objects();
    a.table = std::move(t);
    a.use_shared_model = false;
}

// ---- sections -----------------------------------------------------------

// False when a window section cannot be locked.
bool load_input_wave(int wave) {
    // Whatever was loaded is released first, so one wavelength at most is held at a time, and
    // pointers from loaded_volume end here.
    App& a = app();
    a.sections.clear();
    // Uses the old wave number, hence before the reset to -1. After a file load `locked` is empty
    // and nothing is unlocked.
    if (a.loaded_wave >= 0)
        for (int z = 0; z < int(a.locked.size()); ++z) IWUnlockSec_ZWT(kIn, z, a.loaded_wave, 0);
    a.locked.clear();
    a.loaded_wave = -1;
    if (wave < 0) return true;
    if (is_window_name(a.input)) {
        for (int z = 0; z < a.nz; ++z) {
            set_status(format("Loading Section %d Wave %d", z + 1, wave + 1));
            const void* data = IWLockSec_ZWT(kIn, z, wave, 0);
            if (!data) {
                // Gives back the sections locked so far: a failure at z = 3 unlocks 0, 1 and 2.
                // loaded_wave is still -1, so the next call will not unlock them again.
                for (int k = 0; k < z; ++k) IWUnlockSec_ZWT(kIn, k, wave, 0);
                a.locked.clear();
                return false;
            }
            a.locked.push_back(data);
        }
        a.loaded_wave = wave;
        return true;
    }
    // Bytes per pixel: 1 for byte, 2 for the two short types, 4 for float.
    int bytes = a.type == kByte ? 1 : (a.type == kShort || a.type == kUShort ? 2 : 4);
    a.sections.resize(size_t(a.nz));
    for (int z = 0; z < a.nz; ++z) {
        set_status(format("Loading Section %d Wave %d", z + 1, wave + 1));
        // Each factor is widened before multiplying, so a large section does not overflow int. A
        // 512 by 512 short section takes 524288 bytes.
        a.sections[size_t(z)].assign(size_t(a.nx) * size_t(a.ny) * size_t(bytes), 0);
        IMPosnZWT(kIn, z, wave, 0);
        IMRdSec(kIn, a.sections[size_t(z)].data());
    }
    a.loaded_wave = wave;
    return true;
}

// Loads the wavelength for a run; false after the message.
bool load_run_wave(int wave) {
    // The load can fail only for an input window, when a section cannot be locked.
    if (load_input_wave(wave)) return true;
    WMShowWarning("%s", "Out of Space: Increase Working Set");
    return false;
}

// Gathers pointers to the loaded sections in z order. One of the two lists is empty, depending on
// whether the input is a file or a window. The Volume owns nothing and is valid only until the
// next load_input_wave.
Volume loaded_volume() {
    App& a = app();
    Volume v;
    v.nx = a.nx;
    v.ny = a.ny;
    v.nz = a.nz;
    v.type = a.type;
    for (auto& s : a.sections) v.sections.push_back(s.data());
    for (const void* s : a.locked) v.sections.push_back(s);
    return v;
}

// ---- output -------------------------------------------------------------

std::vector<float> selected_waves(std::vector<int>* indices = nullptr) {
    // Returns the selected wavelength values in order, with their input indices if asked for.
    // Position in the result is the output wave number: with waves 0 and 2 selected, indices
    // become {0, 2} and they are written as output waves 0 and 1.
    App& a = app();
    std::vector<float> out;
    for (int w = 0; w < std::max(a.nw, 1); ++w)
        if (a.wave_selected[w]) {
            out.push_back(a.waves[w]);
            if (indices) indices->push_back(w);
        }
    return out;
}

bool output_exists() {
    App& a = app();
    if (is_window_name(a.output)) return IWIsWinExist(std::atoi(a.output)) == 1;
    return access(a.output, F_OK) == 0;
}

// An output window, once made: its sorted wavelength colours, the input's
// colour mode (or all wavelengths overlaid) and the not-saved mark.
void dress_output_window(int nw) {
    // A window number above 0 exists only when the output is a window; a file output needs none of
    // this.
    if (IMRtWID(kOut) <= 0) return;
    IWSetSortedWindowColors(kOut);
    if (is_window_name(app().input))
        IWAlColorMode(kOut, IWRtColorMode(kIn));
    else if (nw > 1)
        IWAlColorMode(kOut, 0);
    IWAlWinSavedFlag(kOut, 0);
}

// Opens the output as stream 2 with the given size; false when refused.
bool open_output(const Size3& size, const int* start, const char* overwrite_prompt,
                 bool write_header) {
    App& a = app();
    // The prompt must hold exactly one %s, which receives the output name. Declining leaves any
    // existing output as it was.
    if (output_exists() && !WMConfirm(overwrite_prompt, a.output)) return false;
    if (IMOpen(kOut, a.output, "new") != 0) {
        WMShowWarning("Error opening %s", a.output);
        return false;
    }
    const std::vector<float> waves = selected_waves();
    const int nw = std::max(int(waves.size()), 1);
    // Copies the input header first; the size, wavelength and spacing calls below then override
    // parts of it and would be lost if made earlier.
    IMTrHdr(kOut, kIn);
    // The header counts sections over all wavelengths: 20 slices in 2 wavelengths give 40.
    int sz[3] = {size.nx, size.ny, size.nz * nw};
    IMAlSiz(kOut, sz, start);
    IMAlZWTP(kOut, size.nz, nw, 1, 1, 0);
    float d[3] = {1, 1, 1};
    IMRtDel(kIn, d);
    IMAlDel(kOut, d);
    if (!waves.empty()) IMAlWav(kOut, int(waves.size()), waves.data());
    // Turns conversion on for writing, because the sections handed to IMWrSec are always float
    // whatever the output's own type is.
    IMAlCon(kOut, 1);
    // A window is made at its first header write, before any section.
    if (write_header && IMWrHdr(kOut, nullptr, -1, 0, 0, 0) != 0) {
        WMShowWarning("Error opening %s", a.output);
        IMClose(kOut);
        return false;
    }
    if (write_header) dress_output_window(nw);
    return true;
}

bool create_output_image(const Size3& size) {
    App& a = app();
    // Several output slices cannot be cut from an input that is one section deep, so the user is
    // sent to the 2D method.
    if (size.nz > 1 && a.nz == 1) {
        WMShowWarning("%s", "Use 2D Straight");
        return false;
    }
    const int start[3] = {0, 0, 0};
    return open_output(size, start, "Overwrite %s?", true);
}

// Writes all slices of one wavelength and records its range for display scaling and in the header.
// out_wave counts the selected wavelengths, not those of the input.
void write_output_wave(const std::vector<std::vector<float>>& out, int nz, const RunStats& stats,
                       int out_wave) {
    set_status(format("Writing Wave %d", out_wave + 1));
    const float scale[4] = {stats.min, stats.max, 1.0f, 0.0f};
    const bool window = IMRtWID(kOut) > 0;
    IMAlScl(kOut, out_wave, scale);
    if (window) IWAlScl(kOut, out_wave, scale);
    IMAlWavMM(kOut, out_wave, stats.min, stats.max);
    for (int z = 0; z < nz; ++z) {
        // Display is switched off while the section is written and on again afterwards, so the
        // window is redrawn once per section.
        if (window) IWAlDisImg(kOut, 0);
        IMPosnZWT(kOut, z, out_wave, 0);
        IMWrSec(kOut, out[size_t(z)].data());
        if (!window) continue;
        // Switches on this section for the waves written so far, so that wave 2 appears together
        // with waves 0 and 1.
        for (int w = 0; w <= out_wave; ++w) IWAlDisSec_ZWT(kOut, z, w, 0);
        IWAlDisImg(kOut, 1);
        IWDisplay(kOut);
    }
}

// Returns a function giving the points of one table entry. For a model file it holds a bare
// pointer to the reader, so the caller's unique_ptr must outlive it; for a shared model the reader
// stays null and the segment is looked up at each call.
PointSource point_source(std::unique_ptr<ModelPointReader>& reader) {
    App& a = app();
    if (a.use_shared_model)
        return [](const ObjectEntry& e) { return shared_model_points(shared_model(), e.number); };
    reader = std::make_unique<ModelPointReader>(a.model);
    ModelPointReader* r = reader.get();
    return [r](const ObjectEntry& e) {
        bool opened = true;
        std::vector<float> pts = r->points(e.number, &opened);
        if (!opened) WMShowWarning("could not open %s", app().model);
        return pts;
    };
}

// Progress over every selected wavelength's table entries.
struct Progress {
    int done = 0, total = 1;
    // With 3 wavelengths and 4 table entries total is 12, and the fifth step shows 500 / 12 = 41
    // percent. The lower bound of 1 prevents a division by zero.
    void step() {
        ++done;
        app().progress = done * 100 / std::max(total, 1);
        WMUpdateGroup(kStatusGroup);
    }
};

// Runs the methods other than Cookie. The output size depends on the table and not on the pixels,
// so the output is opened first, and then each selected wavelength is loaded, sampled and written
// in turn.
void run_bands(int method) {
    App& a = app();
    const Size3 size = method_size(method, a.table, a.spacing, {a.nx, a.ny, a.nz});
    if (!create_output_image(size)) return;
    std::vector<int> waves;
    selected_waves(&waves);
    a.progress = 0;
    WMUpdateGroup(kStatusGroup);
    Progress progress{0, int(waves.size() * a.table.size())};
    std::vector<std::vector<float>> out(size_t(size.nz));
    RunStats stats, kept;
    bool have_kept = false;
    for (size_t k = 0; k < waves.size(); ++k) {
        const int wave = waves[k];
        if (!load_run_wave(wave)) {
            // A file output would hold no sections.
            IMClose(kOut);
            if (!is_window_name(a.output)) std::remove(a.output);
            return;
        }
        // The buffers are reused between wavelengths, so they are zeroed here; otherwise pixels
        // not covered this time would show the previous wavelength.
        for (auto& s : out) s.assign(size_t(size.nx) * size_t(size.ny), 0.0f);
        // Declared before the point source, which refers to it, and closed below once the
        // wavelength is finished.
        std::unique_ptr<ModelPointReader> reader;
        PointSource points = point_source(reader);
        run_band_wave(
            method, a.table, a.spacing, points, loaded_volume(), input_map(), x_step(), size, out,
            stats, a.slice, a.slice_open && a.slice.action != 0 ? &a.slice_text : nullptr,
            [&](const std::string& t) { set_status(t); }, [&] { progress.step(); }, wave);
        if (reader) reader->close();
        write_output_wave(out, size.nz, stats, int(k));
        if (!have_kept) {
            // The image-wide range and mean in the final header come from the first selected
            // wavelength; the others keep their own ranges from write_output_wave.
            kept = stats;
            have_kept = true;
        }
    }
    const char* title = method == kTunnel ? "Tunnel" : "Straightened";
    IMWrHdr(kOut, title, 1, kept.min, kept.max, kept.mean());
    set_status("Done");
    close_slice_data_file();
}

// The output made by this run, removed when Cookie finds nothing.
void run_cookie() {
    App& a = app();
    // Must be asked before open_output, which creates the file. Later failures then delete only a
    // file that this run made.
    const bool existed = output_exists();
    const int start[3] = {0, 0, 0};
    // Opened without writing a header, because the final size is known only when the box round the
    // copied voxels has been found.
    if (!open_output({a.nx, a.ny, a.nz}, start, "Overwrite %s ?", false)) return;
    std::vector<int> waves;
    selected_waves(&waves);
    a.progress = 0;
    WMUpdateGroup(kStatusGroup);
    Progress progress{0, int(waves.size() * a.table.size())};
    // Indexed by wave, section and pixel. All wavelengths are held at full input size until the
    // common box is known: 30 sections of 512 by 512 take about 31 MB per wavelength.
    std::vector<std::vector<std::vector<float>>> all(waves.size());
    for (size_t k = 0; k < waves.size(); ++k) {
        if (!load_run_wave(waves[k])) {
            IMClose(kOut);
            if (!existed && !is_window_name(a.output)) std::remove(a.output);
            return;
        }
        all[k].assign(size_t(a.nz), std::vector<float>(size_t(a.nx) * size_t(a.ny), 0.0f));
        std::unique_ptr<ModelPointReader> reader;
        PointSource points = point_source(reader);
        run_cookie_wave(
            a.table, points, loaded_volume(), input_map(), x_step(), all[k],
            [&](const std::string& t) { set_status(t); }, [&] { progress.step(); }, waves[k]);
        if (reader) reader->close();
    }
    // One box for all wavelengths, since they share one size in the output.
    const Box box = cookie_box(all, a.nx, a.ny);
    if (box.empty()) {
        WMShowWarning("%s", "No image data lies inside the chosen objects");
        IMClose(kOut);
        if (!existed && !is_window_name(a.output)) std::remove(a.output);
        return;
    }
    const int nw = std::max(int(waves.size()), 1);
    int size[3] = {box.size(0), box.size(1), box.size(2) * nw};
    // The box's lower corner becomes the start position in the header, so the crop keeps its place
    // in the input's pixel coordinates.
    IMAlSiz(kOut, size, box.min);
    IMAlZWTP(kOut, box.size(2), nw, 1, 1, 0);
    float origin[3] = {0, 0, 0}, d[3] = {1, 1, 1}, moved[3];
    IMRtOrig(kIn, &origin[0], &origin[1], &origin[2]);
    IMRtDel(kIn, d);
    // Shifts the world origin to match the crop, so positions in the output still agree with the
    // input.
    cookie_origin(origin, d, box, moved);
    IMAlOrig(kOut, moved[0], moved[1], moved[2]);
    if (IMWrHdr(kOut, nullptr, -1, 0, 0, 0) != 0) {
        WMShowWarning("Error opening %s", a.output);
        return;
    }
    dress_output_window(nw);
    for (size_t k = 0; k < waves.size(); ++k) {
        // An input window's display scaling is carried over to the matching output wave, provided
        // the call returns 0.
        if (is_window_name(a.input)) {
            float scale[4] = {0, 0, 1, 0};
            if (IMRtScl(kIn, waves[k], scale) == 0) {
                IMAlScl(kOut, int(k), scale);
                IMAlWavMM(kOut, int(k), scale[0], scale[1]);
            }
        }
        // Both ends of the box are included. A box from z = 4 to 9 gives output sections 0 to 5.
        for (int z = box.min[2]; z <= box.max[2]; ++z) {
            const std::vector<float> crop = crop_to_box(all[k][size_t(z)], a.nx, box);
            IMPosnZWT(kOut, z - box.min[2], int(k), 0);
            IMWrSec(kOut, crop.data());
            set_status(format("section %d wave %d", z, int(k)));
        }
    }
    // The header gets the input's own range and mean; Cookie copies pixel values and does not
    // compute new statistics.
    IMWrHdr(kOut, "Cookied", 1, a.min, a.max, a.mean);
    set_status("Done");
}

// Checks the table and input, runs the chosen method, then releases the sections and closes the
// output. The input stays open for another run. Both checks come before the button is disabled, so
// their returns leave it usable.
void straight_do_it(void*) {
    App& a = app();
    if (a.table.empty()) {
        WMShowWarning("%s", "You must have at least one object\nin the line-type model to proceed");
        return;
    }
    if (!a.input_open) {
        WMShowWarning("Error opening %s", a.input);
        return;
    }
    // Keeps a second press from starting another run while status updates are being processed.
    XtSetSensitive(a.do_it, False);
    // Cookie produces no slice data, so the file is opened for the other methods only, and only if
    // the file field has not opened it already.
    if (a.slice.action != 0 && !a.slice_open && a.method != kCookie) open_slice_data_file();
    if (a.method == kCookie)
        run_cookie();
    else
        run_bands(a.method);
    a.progress = 0;
    WMUpdateGroup(kStatusGroup);
    // A file shown through a window output gets a suggested save name derived from the input's
    // name.
    if (IMRtWID(kOut) > 0 && !is_window_name(a.input)) {
        char name[TALVAN_NAME_SIZE] = "";
        if (TalvanGenerateFileName(a.input, "STR", "lv", name) == 1) IWAlFilename(kOut, 0, name);
    }
    XtSetSensitive(a.do_it, True);
    load_input_wave(-1);
    IMClose(kOut);
}

// ---- windows ------------------------------------------------------------

void check_odd_width(void* client) {
    int* width = static_cast<int*>(client);
    // Widths must be odd so that a slice has a centre pixel; rotate_slice covers -w/2 to w/2,
    // which is w pixels only for odd w. An entry of 8 becomes 9.
    if (*width % 2 == 0) {
        WMConfirmError("%s", "Please Use An Odd Number");
        *width += 1;
        WMUpdateGroup(kChooseGroup);
    }
}

void hide_cb(void* client) {
    WMUndisplayDialogBox(static_cast<Widget>(client));
}

void show_choose_objects(void*) {
    App& a = app();
    // The window is rebuilt at each opening so that its rows match the present table.
    drop_choose_objects();
    Widget form = a.choose_form = WMInitDialogBox("Choose Objects", 0);
    WMAddInfoButton("Object     ", nullptr);
    WMAddInfoButton("Width", nullptr);
    WMAddHelpButton("Straight ChooseObjects");
    WMAddSeparator();
    static int lo = 1, hi = 100, step = 1;  // the fields keep these pointers
    for (ObjectEntry& e : a.table) {
        char label[32];
        std::snprintf(label, sizeof label, "%3d      ", e.number);
        // Both controls write straight into the table entry, so a run uses the values as they
        // stand.
        WMAddToggleButton(label, &e.chosen, nullptr, nullptr, 0, kChooseGroup);
        WMAddIntField(&e.width, 1, 8, 10, &lo, &hi, &step, check_odd_width, &e.width, 0,
                      kChooseGroup);
        WMNewRow();
    }
    WMAddSeparator();
    WMAddDoneButton(nullptr, hide_cb, form, 0, 0);
    WMAddHelpButton("Straight");
    WMDisplayDialogBox(form, 0);
}

void show_save_options(void*) {
    App& a = app();
    // Built at the first opening and only hidden by Close, so later openings show the same form.
    if (!a.options_form) {
        a.options_form = WMInitDialogBox("Save Slice Data Options", 0);
        // Static, because the controls go on using this buffer, like the arrays below, after the
        // function returns.
        static char pattern[8] = "*";
        WMAddGetFile("File:", a.directory, pattern, 256, 20, a.slice_file, open_slice_data_file,
                     nullptr, 0, kFieldsGroup);
        WMNewRow();
        // Captions and their controls in tables: a row below a plain caption
        // would start at the caption's height, under the taller controls.
        static char* actions[] = {S("Don't Save"), S("Sum"), S("Average")};
        WMStartTable(1, 3, 0);
        WMAddInfoButton("Action:", nullptr);
        WMAddOptionMenu(actions, 3, &a.slice.action, nullptr, nullptr, 0, kFieldsGroup);
        WMAddHelpButton("Straight SaveAction");
        WMEndTable();
        WMNewRow();
        static char* units[] = {S("Pixels"), S("Microns")};
        static int decimals = 1;
        WMStartTable(1, 4, 0);
        WMAddInfoButton("Group Every:", nullptr);
        WMAddFloatField(&a.slice.group_every, 1, 6, 10, nullptr, nullptr, &decimals, nullptr,
                        nullptr, 0, kFieldsGroup);
        WMAddOptionMenu(units, 2, &a.slice.units, nullptr, nullptr, 0, kFieldsGroup);
        WMAddHelpButton("Straight SaveGroup");
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMAddDoneButton("Close", hide_cb, a.options_form, 0, 0);
        WMAddHelpButton("SaveStraightData");
    }
    WMDisplayDialogBox(a.options_form, 0);
}

// Saves slice text that is still open before detaching, since exit would otherwise drop it and
// leave the temporary file behind.
[[noreturn]] void quit_now() {
    close_slice_data_file();
    IWDetach();
    std::exit(0);
}

void straight_quit(void*) {
    quit_now();
}

int quit_signal = -1;
// Only posts a notice. quit_signal_proc does the real work later, because file output and exit may
// not be called from a signal handler.
void on_quit_signal(int) {
    WMNoticeSignal(quit_signal);
}
void quit_signal_proc(void*) {
    quit_now();
}

void build_window() {
    App& a = app();
    // Proposes the first of windows 1 to 8 that does not exist as the output: with 1 and 2 present
    // it is "3". If all eight exist, 1 is used and the run will ask before overwriting.
    for (int w = 1; w <= 8; ++w)
        if (IWIsWinExist(w) != 1) {
            std::snprintf(a.output, sizeof a.output, "%d", w);
            break;
        }
    if (!a.output[0]) std::snprintf(a.output, sizeof a.output, "1");

    Widget form = WMInit("Straight");
    a.shell = WMshellparent(form);
    WMAddGetFile("Input ", a.directory, a.pattern, 256, 5, a.input, input_image_selected, nullptr,
                 0, kFieldsGroup);
    WMNewRow();
    WMAddGetFile("Output", a.directory, a.pattern, 256, 5, a.output, nullptr, nullptr, 0,
                 kFieldsGroup);
    WMNewRow();
    // Applies to the model field only; the call with nulls after it restores the default source.
    WMSetGetFileSrc("QEN_DEF_DIR:", "MODEL_FILE_EXT:");
    a.model_field = WMAddGetFile("Model File:", a.directory, a.pattern, 256, 18, a.model,
                                 read_model_object_list, nullptr, 0, kFieldsGroup);
    WMSetGetFileSrc(nullptr, nullptr);
    WMNewRow();
    // Captions and their controls in tables, so that the next row starts
    // below the taller controls.
    WMStartTable(1, kWaves + 2, 0);
    a.wave_caption = WMAddInfoButton("Wavelengths:", nullptr);
    for (int w = 0; w < kWaves; ++w) {
        a.wave_toggles[w] =
            WMAddToggleButton("---", &a.wave_selected[w], nullptr, nullptr, 0, kFieldsGroup);
        // Insensitive until refresh_waves knows which wavelengths the input has.
        XtSetSensitive(a.wave_toggles[w], False);
    }
    WMAddHelpButton("Region Wavelengths");
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMAddFuncButton("Choose Objects...", show_choose_objects, nullptr, 0, 0);
    WMAddFuncButton("Save Options...", show_save_options, nullptr, 0, 0);
    WMNewRow();
    // The order matters: the chosen index is stored in a.method and must agree with the method
    // constants.
    static char* methods[] = {S("Straight"), S("Cookie"), S("Tunnel"), S("2D Straight")};
    WMStartTable(1, 6, 0);
    WMAddInfoButton("View Method:", nullptr);
    WMAddOptionMenu(methods, 4, &a.method, nullptr, nullptr, 0, kFieldsGroup);
    WMAddHelpButton("Straight ViewMethod");
    static int lo = 0, hi = 10, step = 1;
    WMAddInfoButton("Object Spacing:", nullptr);
    WMAddIntField(&a.spacing, 1, 3, 7, &lo, &hi, &step, nullptr, nullptr, 0, kFieldsGroup);
    WMAddHelpButton("Straight ObjectSpacing");
    WMEndTable();
    WMAddSeparator();
    WMStartTable(1, 4, 0);
    WMAddInfoButton("Status:", nullptr);
    a.status_text = WMAddText(a.status, 40, kStatusGroup);
    WMAddHelpButton("Straight Status");
    WMAddStatusBar("", 200, 100, &a.progress, 0, kStatusGroup);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMAddDoneButton(nullptr, straight_quit, nullptr, 0, 0);
    a.do_it = WMAddFuncButton("Do It", straight_do_it, nullptr, 0, 0);
    WMAddHelpButton("Straight");
    WMDisplay();
    // The model field stays out of use until an input has been opened.
    WMUnpasteWidget(a.model_field);
}

}  // namespace

int main() {
    try {
        // Must succeed before build_window, which asks which image windows exist.
        if (IWAttach() != 1) {
            std::fprintf(stderr, "Celestor must be running\n");
            return -1;
        }
        App& a = app();
        // Starting directory for the file fields: LV_DATA if set and not empty, otherwise the
        // working directory, or "." if that cannot be read.
        const char* data = std::getenv("LV_DATA");
        if (data && *data)
            std::snprintf(a.directory, sizeof a.directory, "%s", data);
        else if (!getcwd(a.directory, sizeof a.directory))
            std::snprintf(a.directory, sizeof a.directory, ".");
        build_window();
        // Registered before the signal handler, so the handler never posts the initial -1.
        quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm("Straight", a.shell, on_quit_signal);
        WMAppMainLoop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Straight: %s\n", e.what());
        return 1;
    }
    return 0;
}
