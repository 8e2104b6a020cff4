#pragma once
// The 3D model of this process: its program-wide state, the point-slot
// allocation and the edit primitives. Records live in the session arena
// (the process must be attached); nothing here needs X. The program supplies
// its dialogs and field refreshes through ModelCallbacks.

#include <functional>
#include <string>

#include "modelstore/model_records.h"

namespace modelstore {

// Window numbers a session can have.
constexpr int kMaxWindows = 100;
constexpr const char* kArenaFullMessage = "Not enough session memory for the 3D model.";

struct ModelCallbacks {
    // Error or information dialog.
    std::function<void(const std::string&)> message;
    // Yes/No question; true for Yes.
    std::function<bool(const std::string&)> ask;
    // The object-information fields changed.
    std::function<void()> fields_changed;
    // The model file dialog for opening; false when cancelled.
    std::function<bool(std::string& name)> choose_file;
    // Progress of the lighting computation: open with the maximum, step with
    // the count done (true when the user cancelled), close.
    std::function<void(int maximum)> progress_open;
    std::function<bool(int done)> progress_step;
    std::function<void()> progress_close;
    // After a read: the view space (from the file when it gave a dimension),
    // the image windows' model display, the model view and its lighting.
    std::function<void(bool from_file)> set_scene_extents;
    std::function<void()> display_update;
    std::function<void()> redraw;
    std::function<void()> apply_lighting;
};

struct ModelState {
    ModelFrame* model_head = nullptr;
    ModelObject* current_object = nullptr;
    int current_wave = 0;
    int current_time = 0;
    int current_object_number = 0;
    int current_point_index = 0;
    int total_points = 0;
    float object_length = 0.0f;
    std::string total_points_text = "0";
    std::string object_length_text = "  0.0000";
    int line_width_shown = 0;

    float model_dimension[3] = {0, 0, 0};
    float model_center[3] = {0, 0, 0};
    float file_dimension[3] = {0, 0, 0};
    float file_center[3] = {0, 0, 0};
    bool file_has_dimension = false;
    std::string model_file_name;
    std::string autosave_file_name = "SAVE.MOD";

    int wave_shown[MODEL_WAVES] = {1, 1, 1, 1, 1};
    int window_attached[kMaxWindows] = {};
    int current_window = 0;
    ModelObject* undo_object = nullptr;
    ModelPoint* undo_point = nullptr;

    // Picking and markers.
    int picking_mode = 0;
    int marker_colour = 0;
    float marker_default_size = 0.5f;
    // The marker size the "Markers" slider's 100 stands for.
    float marker_ref_size = 0.5f;
    bool smooth_shading = true;
    bool lighting_on = false;

    ModelCallbacks callbacks;
};

// The one state of this process.
ModelState& model();

// Makes the first frame (wave 0, time 0); false when the arena has no room.
bool model_store_init();
// Frees every record of the model, the first frame too.
void model_store_free();

// A new slot of the object, or nullptr (with the arena message) when no
// point block could be had.
ModelPoint* take_point_slot(ModelObject* object);

// Picking modes of add_point.
enum PickingMode {
    kPickPlain = 0,
    kPickSpheres = 1,
    kPickCubes = 2,
    kPickAddToTop = 4,
    kPickInsert = 6,
};

// Each returns false (changing nothing, after the arena message) when the
// arena had no room.
bool new_object(int number, int colour, int thickness, int displayed);
ModelPoint* add_point(const float position[3], ModelObject* object);
bool copy_point_chain(const ModelPoint* source, ModelPoint* anchor, ModelObject* object, int mode);
ModelDot* add_dot(ModelObject* object, float x, float y, float z);
// Stores an arena copy of at most MODEL_LABEL_MAX characters as the label.
bool set_point_label(ModelPoint* point, const char* text);

void clear_model(bool reattach);
// clear_model, then the frames after the first are freed and the first is
// reset to wave 0, time 0 and object count 0.
void reset_model(bool reattach);

void count_points(const ModelPoint* point, int* counter);
void uncount_points(const ModelPoint* point);
void point_bounds(float min[3], float max[3], const ModelPoint* point);
void clear_markers(ModelPoint* point);
void set_markers(ModelPoint* point, int value);
void set_marker_sizes(ModelPoint* point, float size);

// Length of the object's main chain (0 for polygon objects and fewer than
// two points).
float main_chain_length(const ModelObject* object);
// Sets object_length and its text from the current object.
void update_object_length();

// Turns a model position into data coordinates of the image open as
// `stream` (its pixel spacing, origin and tilt angles); 0, or -1 when the
// stream's header could not be read (the position then stays).
int model_to_data_position(int stream, float position[3]);

// The frame of (wave, time), or nullptr.
ModelFrame* find_frame(int wave, int time);

// ---- edits of the current frame's objects ----

// Removes the current point of the current object; a point whose successor
// carries branches is removed with those branches only after a Yes. True
// when the model changed.
bool delete_current_point();
// Unlinks and frees the object of the frame of (current_wave, current_time);
// the frame's current object becomes the program's.
void delete_object(ModelObject* object);
// Frees the object's points (labels and extra blocks too); its dots stay.
void delete_point_list(ModelObject* object);
void delete_dots(ModelObject* object);
// Reverses the main chain; every branch keeps the two points it joins.
void flip_object(ModelObject* object);
// Moves the current object's chain from its current point onward into a new
// object; the current point ends the one and starts the other. False when
// the arena had no room (nothing linked).
bool split_object();
// Joins object `second` to object `first` at their current points and
// removes `second`. False (after a message) when refused.
bool paste_objects(int first, int second);
// The end of the chain from `point` along next.
ModelPoint* chain_end(ModelPoint* point);

// ---- attributes and markers ----

// Lines and tubes swap, wireframe and solid polygons swap; other kinds stay.
void toggle_solid(ModelObject* object);
// Every object of the frames whose wave is shown (the global frame too when
// `with_global`): wireframe (kinds 1 and 3) or solid (2 and 4).
void set_all_solid(bool solid, bool with_global);
void set_all_transparent(int transparent, bool with_global);
// Every object of every frame.
void set_all_displayed(int displayed);
// The tube radius and every marker size 1.1 times it, of one object or,
// with nullptr, of every object.
void set_tube_radius(ModelObject* object, float radius);
// Marker value for the points of an object of kind 0 or 1 with points:
// the current point (scope 0), the object (1) or every such object (2).
void mark_points(ModelObject* object, int scope, int value);
// Recolours the markers of the tree: cubes stay cubes, spheres spheres,
// points without a marker keep none.
void recolour_markers(ModelPoint* point, int colour);
// The "Object Radius" slider at `slider`, 100 standing for
// marker_default_size: the current object's tube (scope 0, nothing without
// one) or every object's (1).
void tube_radius_from_slider(int scope, int slider);
// The "Markers" slider at `slider`, 100 standing for marker_ref_size: every
// marker of the model, and marker_default_size for new points (scope 0),
// the current point's (1) or the current object's markers (2).
void resize_markers(int scope, int slider);

}  // namespace modelstore
