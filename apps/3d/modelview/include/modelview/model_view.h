#pragma once
// The OpenGL view of the 3D model: its rendering context and fixed state,
// the view settings every drawing routine reads, the projection and the
// redraw. One model view per process; extents, waves and the current object
// come from the model store's state.

#include <GL/glx.h>

#include <functional>

#include "modelstore/model_records.h"

namespace modelview {

struct ViewState {
    GLXContext gl_context = nullptr;
    Display* display = nullptr;
    GLXDrawable drawable = 0;
    int window_width = 0, window_height = 0;

    double view_half_size = 0;
    float zoom = 1.0f;
    float point_sphere_radius = 0;
    float objmat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float stermat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int stereo_mode = 0;  // 0 off, 1 cross eyed, 2 wall eyed
    int stereo_shift = 0;
    GLenum render_mode = GL_RENDER;
    int global_model = 0;
    int show_box = 1, show_ticks = 1, show_labels = 0;
    int current_point_marker = 1;
    int display_all = 0, display_mode = 253;
    int anti_aliasing = 0;
    float transparency_alpha = 0.4f;
    int clip_left = 100, clip_right = 100, clip_bottom = 100, clip_top = 100;
    int clip_near = 100, clip_far = 100;
    int near_far_clipping = 0;
    float preview_position[3] = {0, 0, 0};
    int background_colour = -1;
    unsigned graphics_colours[12] = {};  // red bits 0..7, green 8..15, blue 16..23
    GLuint font_list_base = 0;

    int box_colour = 7;
    int scale_bar_shown = 0, scale_bar_vertical = 0;
    int scale_bar_x = 10, scale_bar_y = 10;
    float scale_bar_length = 5.0f, scale_bar_thickness = 4.0f;
    int scale_bar_colour = 7;

    // Called with the object, before it is drawn, in select mode (picking).
    std::function<void(const ModelObject*)> select_hook;
};

ViewState& view();

enum class InitResult { ok, no_context, no_font, no_font_lists };

// Creates the context on the visual, makes it current on the drawable and
// sets the fixed GL state and the font lists. `font_name` is tried before
// "fixed" (may be null).
InitResult model_view_init(Display* display, XVisualInfo* visual, GLXDrawable drawable, int width,
                           int height, const char* font_name);
void model_view_resize(int width, int height);
// Destroys the context.
void model_view_finish();
// Makes the context current on the drawable.
void make_current();

// The graphics colours from the session's graphics table; false when it is
// missing.
bool load_graphics_colours();

// mode 0: from the current image window; 1: from the file's extents; other
// values keep them. Then the derived sizes and the projection.
void set_scene_extents(int mode);
void set_projection();
void apply_lighting();
void redraw_model_view();

// Rotates about the vertical axis for the first stereo image.
void set_stereo_mode(int mode);

// Drawing routines of the redraw.
void draw_model_frame(int pass);
void draw_box_and_axes();
void draw_scale_bar();
void draw_preview_sphere();
void draw_sphere_marker(int colour, float x, float y, float z, float radius);

// The colour as GL floats.
void colour_floats(int index, float rgb[3]);

}  // namespace modelview
