/*
 * Declares the single App object that the window code works on, and the functions its source files
 * call in one another. Callbacks take little or no data and reach the state through app() instead.
 * The polygon set supplies the outlines, stats holds their measurements by section, and objects
 * groups them by wave and time; labels, object lists and models are made from these. Code that
 * replaces the set or the objects has to bring stats and labels up to date as well.
 */
#pragma once
// ShapeAssembler's window: the program's state and the calls its source
// files share.
#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "pointlist/point_list.h"
#include "regions/polygon.h"
#include "shapeassembler/measure.h"
#include "shapeassembler/object_build.h"

namespace shapeassembler::ui {

constexpr int kIn = 1;
constexpr int kWaves = 5;
constexpr int kGroup = 2, kInputGroup = 32;

// For toolkit calls that take a plain char*. The text must not be written through the result when
// it is a literal.
inline char* S(const char* s) {
    return const_cast<char*>(s);
}

// A start, end and step for z and for time; the defaults cover the first section alone.
struct Region {
    int z0 = 0, z1 = 0, zinc = 1, t0 = 0, t1 = 0, tinc = 1;
};

struct App {
    Widget shell = nullptr, form = nullptr;
    Widget status_list = nullptr, build_button = nullptr, correct_button = nullptr;
    Widget polygon_button = nullptr, polygon_field = nullptr;
    Widget measure_menu = nullptr, model_menu = nullptr;
    Widget wave_toggles[kWaves] = {};
    Widget details = nullptr;
    char input[256] = "", polygon_file[256] = "";
    char directory[256] = "", pattern[256] = "*";
    // Set by choose_output() and handed to the viewer by view_model().
    char output[256] = "";
    int wave_selected[kWaves] = {};
    int color_by_wave = 1;
    int max_z_gap = 1;
    bool input_open = false;
    // Sizes of the input. z_start is the offset of the z numbers in object list text: with a start
    // of 4, z = 1 is written as 5.
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1, z_start = 0;
    float spacing[3] = {1, 1, 1};
    Region region;
    int display_region[6] = {};     // 1-based start and end fields
    int region_limits[2] = {1, 1};  // the Z and time fields' maxima
    // A null set.heads means that no set is attached, so it is tested before any list is read.
    PolygonPointList set{};
    int polygon_window = -1;
    // Keyed by the zero-based pair (wave, time).
    ObjectLists objects;
    // Statistics per section, one entry per polygon of its section list.
    std::vector<std::vector<PolygonStats>> stats;
    bool building = false, interrupt_requested = false;
    // True only after save_model() has written its file.
    bool model_saved = false;
    float waves[kWaves] = {};
    // Starts as the identity, so world() then just scales and shifts.
    float inverse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float origin[3] = {0, 0, 0};
    Widget saving = nullptr;
    // Index s goes with stats[s]. Polygons without a label add no id, so positions within a row do
    // not match polygon numbers.
    std::vector<std::vector<int>> labels;  // graphic ids per section
    bool correct_mode = false;
    int colour_mode = -1;
    // Labels are drawn only when this is above 0.
    int shown_window = -1;  // the input when it is an image window
    Widget correct = nullptr, delete_form = nullptr, delete_list = nullptr;
    // The wave and time here count from 1; the keys of objects count from 0.
    int current[3] = {0, 1, 1};  // object, wave + 1, time + 1
    int current_object = 0, current_wave = 0, current_time = 0;
    int highlighted_object = 0, associated_polygon = 0;
    int cancel_save = 0;
    int file_choice = 0, measure_choice = 0, model_choice = 0, help_choice = 0;
};

// app.cpp: the state, the status lines and small helpers.
App& app();
void add_status(const std::string& text);
// Takes ints only, two at most, so text such as a path has to be joined on separately.
std::string format(const char* fmt, int a = 0, int b = 0);
bool is_window_name(const char* name);
// Callers check for a negative result before using it as an index.
int section_of(int z, int w, int t);
void process_pending();
void hold_save_for_test();

// window_polygons.cpp
std::vector<Polygon*> section_polygons(int s, int z);
// Does nothing when s is outside stats. If pixels is given, one sorted list per polygon is
// appended to it; what it already holds is kept.
void measure_section(int s, int z, int w, int t, std::vector<std::vector<int>>* pixels = nullptr);
void detach_set();

// object_labels.cpp
void remove_labels();
void draw_section_labels();

// input_image.cpp
void enable_results(bool on);
void input_image_opened(void* = nullptr);
void read_polygon_data(void* = nullptr);
void choose_polygon_data(void*);
void check_wave_exists(void* client);

// build_objects.cpp
std::vector<PairKey> region_pairs();
bool build_all(bool quiet);
void build_button_cb(void*);
bool any_objects();

// output_files.cpp
bool write_file_atomically(const std::string& path, const std::string& text);
void save_text(const std::string& path, const std::string& text);
bool choose_output(const char* title, const char* extension);

// measurement_tables.cpp
void measure_menu_cb(void*);

// object_list_files.cpp
void save_object_list();
void load_object_list();

// model_files.cpp
void model_menu_cb(void*);

// correction.cpp
void show_current_association();
void correct_objects(void*);

// main_window.cpp
void shape_quit(void* = nullptr);
void display_changed(void*, XEvent* event);
void hide_form(void* client);
void show_region();
void build_window();

}  // namespace shapeassembler::ui
