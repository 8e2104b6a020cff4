#pragma once
// The polygon editor's state and operations. One editor per process: the
// state is a process global, and every handler runs in the X event loop.

#include <X11/Intrinsic.h>

#include <string>
#include <utility>
#include <vector>

#include "outline.hpp"
#include "pointlist/point_list.h"
#include "polystats/polystats.h"
#include "regions/polygon_layout.h"

namespace roisketch {

struct Editor {
    // tools and modes
    int tool = 0, previousTool = 0;
    int toggles[7] = {1, 0, 0, 0, 0, 0, 0};
    int freehand = 0, circle = 0, box = 0;
    int guided = 0, templ = 0, allMode = 0;
    int waveToggles[5] = {0, 0, 0, 0, 0};
    int showAllWaves = 0, showNumbers = 1, showPoints = 1, saved = 1;
    char windowText[257] = "", dataText[257] = "";
    // binding
    int bound = 0, window = 0, lockSlot = 0, warned = 0, attachedEver = 0;
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1, order = 0, sections = 0;
    int displayed = 0, key = 0, dz = 0, dw = 0, dt = 0;
    int nextNumber = 1;
    std::vector<int> drawing;
    int templDrawing = 0;
    Polygon* templHead = nullptr;
    PolygonPointList list{};
    // selection
    Polygon* current = nullptr;
    int currentSection = -1, selectedPoint = -1, polygonSelected = 0;
    Polygon* undo = nullptr;
    Polygon* undoSource = nullptr;
    int undoSection = -1;
    Polygon* copy = nullptr;
    // gestures
    Polygon* dragged = nullptr;
    int dragColour = 6, dragging = 0, boxEdge = 0, drawNow = 1;
    float lastX = 0, lastY = 0;
    std::vector<int> outline;
    int gestureLock = 0;     // the polygon lock is held from press to release
    int forcedSection = -2;  // >= -1: the working section while propagating
    int lastTemplateSection = -1, lastColourMode = -1;
    GuideSettings guide;
    float thresholds[5] = {0, 0, 0, 0, 0};
    // widgets
    Widget windowField = nullptr, dataField = nullptr, undoButton = nullptr;
    Widget applyButton = nullptr, clearButton = nullptr, snapButton = nullptr;
    Widget waveMenu = nullptr, toolButtons[7] = {}, waveButtons[5] = {}, optionsMenu = nullptr;
};
Editor& ed();

// Holds the window's polygon lock for one handler (or joins a gesture's).
// With it taken, records a peer freed are forgotten.
class SetLock {
  public:
    SetLock();
    ~SetLock();
    explicit operator bool() const { return ok_; }
    SetLock(const SetLock&) = delete;
    SetLock& operator=(const SetLock&) = delete;

  private:
    bool ok_ = false, took_ = false;
};
// Keeps the lock past the handler until the gesture ends.
void keep_lock_for_gesture();
void end_gesture_lock();

// sections and views
int section_of(int z, int w, int t);
int working_section();
void read_display();
Polygon** head_of(int section);

// drawing
int normal_colour(const Polygon* p, int section);
int current_colour();
void remove_graphics(Polygon* p);
void draw_shape(Polygon* p, int colour, int section);
void draw_markers(Polygon* p, int style, int colour);
void redraw_current();
void redisplay();
void release_current();

// records
bool grow_points(Polygon* p, int capacity);
bool add_id(Polygon* p, int id);
void unlink(Polygon* p, int section);
void append_to(Polygon* p, int section);

// editing
void save_undo();
void drop_undo();
void delete_polygon(Polygon* p, int section);
void delete_selected_polygon();
void delete_current();
void delete_selected_point();
void delete_all();
void undo();
void smooth(bool full);
int copy_for_pasting();
int paste_polygon();
void close_current();
void add_motion_done();
void snap_selected();
void guide_point(float* x, float* y);

// templates and ranges
void apply_template(int section, bool draw);
void copy_section(int from, int to);
struct Range {
    int z = 0, w = 0, t = 0;
    int zOn = 0, zRange[2] = {0, 0}, tOn = 0, tRange[2] = {0, 0}, wOn = 0;
    int waves[5] = {0, 0, 0, 0, 0};
    int source = 0;
};
Range& range();
void propagate(int mode);
void delete_range();
void clear_template();
void toggle_template_mode();

// tools, mouse and keys
void select_tool(int id);
void set_tool_toggles();
void button_press_cb(void*, XEvent* event);
void key_press_cb(void*, XEvent* event);
// What the handlers do once an event is read: a button-1 press, a motion
// with button 1 held and a release, at data pixels.
void press_at(float x, float y, float z, unsigned state);
void motion_at(float x, float y, unsigned state);
void release_at();
void cancel_gesture_handlers();
void key(unsigned long keysym, unsigned state);
void display_change_update(int force);
void window_event_cb(void*, XEvent* event);
void active_wave_cb(int which);
void options_menu_cb(int entry);
// Draws section 0's polygons again at that section's Z.
void redisplay_first_section();
void edit_menu_cb(int entry);
// The "Delete Range", "Propogate Polygons" and guide settings dialogs.
void delete_range_dialog();
void propagate_dialog();
void guide_dialog();
void propagate_do_it_cb(void*);

// polygon files
// The name Save proposes for an empty field: the image's name with ".POL".
std::string proposed_polygon_file_name();
// Save's steps once a path is chosen: the overwrite question, the folder and
// write checks, the write; true when saved (the saved flag set).
bool save_polygons_to(const char* path);
void save_polygons();
void open_polygons();
// Open's steps once a path is chosen (the "Polygon Data" text).
void open_polygons_from(const char* path);
// Reads the file the "Polygon Data" field names.
void load_named_polygons();
// Quits, asking first when the set has unsaved changes.
void quit_with_check();
// automatic outlining
struct AutoPolyParams;
AutoPolyParams& auto_params();
// Outlines the object around (x, y) of section zwt into `section`'s list
// (-1: the template list); select 1 for a click, 0 for propagation.
void auto_poly_at_point(int x, int y, const int zwt[3], int select, int section);
// 1 when the method's parameter file could be written or read.
int save_auto_poly_params(int method);
int load_auto_poly_params(int method);
// The "Method" choice: saves the previous method's file, loads the new one's.
void auto_method_changed(int method);
// Start-up: method 0 and its file, else the defaults.
void auto_params_start();
int auto_active_method();
Widget build_auto_panel();
// Automatic propagation: the source section and the two searches.
int auto_source_section();
void set_auto_source_section(int section);
void auto_search_section();
void auto_search_volume();
void show_auto_panel(bool on);
bool auto_panel_shown();

// statistics
// The selected-polygon dialog's rows (label, value) for a record.
std::vector<std::pair<std::string, std::string>> selected_stats_rows(const PolyStatsRecord& r,
                                                                     float wavelength);
// The rows the last selected-polygon dialog showed.
const std::vector<std::pair<std::string, std::string>>& last_stats_rows();
void selected_polygon_statistics();
// The Statistics menu: 0 the selected polygon, 1 the table, 2 the graph.
void statistics_menu(int choice);

// binding and quitting
void bind_window();
void enter_window(void*, XEvent*);
void detach();
void release_on_quit();
[[noreturn]] void quit_now();

}  // namespace roisketch
