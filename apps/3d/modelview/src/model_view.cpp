// The model view's context, projection, lighting switch and redraw.

#include "modelview/model_view.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imwin/imfile.h"
#include "imwin/window_coords.h"
#include "imwin/window_tables.h"
#include "modelstore/model_store.h"
#include "modelview/view_geometry.h"

namespace modelview {

namespace {

ViewState g_view;

bool load_font(Display* display, const char* name) {
    XFontStruct* font = name && *name ? XLoadQueryFont(display, name) : nullptr;
    if (!font) font = XLoadQueryFont(display, "fixed");
    if (!font) {
        std::printf("Unable to load X font\n");
        return false;
    }
    // Lists are reserved from character 0, so that base + character code finds a glyph without
    // subtracting the font's first character. For a font covering 32 to 126, 127 lists are
    // reserved, 95 are filled, and code 65 sits at base + 65. glGenLists needs the context to be
    // current.
    unsigned first = font->min_char_or_byte2, last = font->max_char_or_byte2;
    GLuint base = glGenLists(GLsizei(last + 1));
    if (base == 0) {
        XFreeFont(display, font);
        std::printf("Unable to load X font display lists\n");
        return false;
    }
    glXUseXFont(font->fid, int(first), int(last - first + 1), int(base + first));
    g_view.font_list_base = base;
    XFreeFont(display, font);
    return true;
}

}  // namespace

ViewState& view() {
    return g_view;
}

// The display and drawable are stored before make_current, which reads them from the shared state,
// and the GL calls after it need that current context. If no font loads, the context is destroyed
// again.
InitResult model_view_init(Display* display, XVisualInfo* visual, GLXDrawable drawable, int width,
                           int height, const char* font_name) {
    ViewState& v = g_view;
    v.gl_context = visual ? glXCreateContext(display, visual, nullptr, True) : nullptr;
    if (!v.gl_context) return InitResult::no_context;
    v.display = display;
    v.drawable = drawable;
    make_current();

    const GLfloat ambient_model[] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient_model);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    const GLfloat black[] = {0, 0, 0, 1}, light[] = {0.9f, 0.9f, 0.9f, 1}, pos[] = {1, 1, 1, 0};
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
    glLightfv(GL_LIGHT0, GL_SPECULAR, light);
    glLightfv(GL_LIGHT0, GL_POSITION, pos);
    // Under lighting glColor then supplies the ambient and diffuse material, so the drawing
    // routines need no material calls. apply_lighting does the enabling.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 10);

    if (!load_font(display, font_name)) {
        model_view_finish();
        return InitResult::no_font;
    }

    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_SCISSOR_TEST);
    glShadeModel(GL_FLAT);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // GL_MODELVIEW is the resting matrix mode: the redraw pushes and multiplies matrices without
    // selecting it, so code that switches mode has to switch back.
    glMatrixMode(GL_MODELVIEW);
    v.window_width = width;
    v.window_height = height;
    return InitResult::ok;
}

void model_view_resize(int width, int height) {
    g_view.window_width = width;
    g_view.window_height = height;
}

// The context is released before it is destroyed. Clearing the pointer makes a second call,
// make_current and redraw_model_view return without touching GL.
void model_view_finish() {
    ViewState& v = g_view;
    if (!v.gl_context) return;
    glXMakeCurrent(v.display, None, nullptr);
    glXDestroyContext(v.display, v.gl_context);
    v.gl_context = nullptr;
}

void make_current() {
    if (g_view.gl_context) glXMakeCurrent(g_view.display, g_view.drawable, g_view.gl_context);
}

// Packs one colour per word: red 255, green 128, blue 0 becomes 255 + 128 * 256 = 33023. On
// failure the previous colours stay.
bool load_graphics_colours() {
    int red[12], green[12], blue[12];
    if (IWRtGrLut(red, green, blue) != 1) return false;
    for (int i = 0; i < 12; ++i)
        g_view.graphics_colours[i] =
            unsigned(red[i] & 255) | unsigned(green[i] & 255) << 8 | unsigned(blue[i] & 255) << 16;
    return true;
}

void colour_floats(int index, float rgb[3]) {
    // An index outside 0..11 gives black, which includes the 12 that the drawing routines treat as
    // "do not draw".
    unsigned c = index >= 0 && index < 12 ? g_view.graphics_colours[index] : 0;
    rgb[0] = (c & 255) / 255.0f;
    rgb[1] = ((c >> 8) & 255) / 255.0f;
    rgb[2] = ((c >> 16) & 255) / 255.0f;
}

// model_dimension holds half sizes, not full ones. Image corners at -10 and 30 give dimension 20
// and centre 10; max and min are needed because an axis may run backwards. An image with nz 0
// leaves the extents alone. The sizes after the branches are derived for any mode, and the
// projection step needs a current context.
void set_scene_extents(int mode) {
    modelstore::ModelState& m = modelstore::model();
    if (mode == 0) {
        int stream = m.current_window;
        int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, seq = 0;
        IMRtXY(stream, &nx, &ny);
        IMRtZWT(stream, &nz, &nw, &nt, &seq);
        if (nz != 0) {
            float a[3], b[3];
            IWDataToLVPos(stream, a, 0, 0, 0);
            IWDataToLVPos(stream, b, float(nx - 1), float(ny - 1), float(nz - 1));
            for (int k = 0; k < 3; ++k) {
                float hi = std::max(a[k], b[k]), lo = std::min(a[k], b[k]);
                m.model_dimension[k] = (hi - lo) / 2;
                m.model_center[k] = hi - m.model_dimension[k];
            }
        }
    } else if (mode == 1) {
        std::memcpy(m.model_dimension, m.file_dimension, sizeof m.model_dimension);
        std::memcpy(m.model_center, m.file_center, sizeof m.model_center);
    }
    g_view.point_sphere_radius = m.model_dimension[0] / 50;
    m.marker_default_size = 0.8f * g_view.point_sphere_radius;
    set_projection();
}

// The visible half size is 1.5 times the largest half extent, times the zoom: extent 20 at zoom 1
// shows -30..30. A larger zoom value therefore shows more and makes the model look smaller.
void set_projection() {
    ViewState& v = g_view;
    const float* d = modelstore::model().model_dimension;
    double s = 1.5 * std::max({d[0], d[1], d[2]});
    v.view_half_size = s * double(v.zoom);
    double h = v.view_half_size;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With near above far, depth grows with eye z, so smaller z is nearer the viewer. The clipped
    // range runs from -near to -far: half size 3 with clip_near 50 and clip_far 100 keeps z from
    // -1.5 to 3.
    double near = 10000, far = -10000;
    if (v.near_far_clipping) {
        near = v.clip_near * h / 100;
        far = -v.clip_far * h / 100;
    }
    glOrtho(-h, h, -h, h, near, far);
    glMatrixMode(GL_MODELVIEW);
    glClearDepth(s);
}

void apply_lighting() {
    ViewState& v = g_view;
    make_current();
    if (modelstore::model().lighting_on) {
        // The last component 0 makes this a direction, so the half size sets no distance. GL
        // transforms it by the modelview matrix of this moment, before the redraw applies objmat,
        // so the light does not turn with the model.
        const GLfloat pos[] = {0, 0, GLfloat(v.view_half_size), 0};
        glLightfv(GL_LIGHT0, GL_POSITION, pos);
        glEnable(GL_LIGHT0);
        glEnable(GL_LIGHTING);
        glEnable(GL_COLOR_MATERIAL);
        glShadeModel(modelstore::model().smooth_shading ? GL_SMOOTH : GL_FLAT);
    } else {
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        glDisable(GL_COLOR_MATERIAL);
        glShadeModel(GL_FLAT);
    }
    redraw_model_view();
}

void set_stereo_mode(int mode) {
    ViewState& v = g_view;
    v.stereo_mode = mode;
    double a = (mode == 2 ? -6.0 : 6.0) * M_PI / 180;
    float c = float(std::cos(a)), s = float(std::sin(a));
    // Column-major rotation by 6 degrees about y, or -6 for mode 2: c is about 0.9945 and s about
    // 0.1045 in size.
    const float m[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    std::memcpy(v.stermat, m, sizeof m);
}

namespace {

// The model of one view: every shown wave's opaque objects, then their
// transparent ones, or the global frame.
void draw_model() {
    modelstore::ModelState& m = modelstore::model();
    if (g_view.global_model) {
        m.current_wave = -1;
        m.current_time = -1;
        draw_model_frame(1);
        draw_model_frame(2);
        return;
    }
    int wave = m.current_wave;
    // draw_model_frame reads the wave from the store, so the loop overwrites it and puts it back
    // afterwards. The passes are the outer loop because a transparent object writes depth: drawn
    // first, it would hide an opaque object of a later wave behind it.
    for (int pass = 1; pass <= 2; ++pass) {
        for (int w = 0; w < MODEL_WAVES; ++w) {
            if (!m.wave_shown[w]) continue;
            m.current_wave = w;
            draw_model_frame(pass);
        }
    }
    m.current_wave = wave;
}

void draw_elements(bool skip_overlays_in_select) {
    ViewState& v = g_view;
    bool overlays = !skip_overlays_in_select || v.render_mode == GL_RENDER;
    if (overlays && v.show_box) draw_box_and_axes();
    if (modelstore::model().picking_mode == 5) draw_preview_sphere();
    draw_model();
    // The scale bar comes last because it is drawn without the depth test and has to lie over the
    // model.
    if (overlays && v.scale_bar_shown) draw_scale_bar();
}

void translate_to_centre() {
    const float* c = modelstore::model().model_center;
    // Being the last transform multiplied on, this is the first applied to a vertex, so objmat
    // rotates the model about its centre.
    glTranslatef(-c[0], -c[1], -c[2]);
}

}  // namespace

void redraw_model_view() {
    ViewState& v = g_view;
    if (!v.gl_context) return;
    int w = v.window_width, h = v.window_height;
    glDrawBuffer(GL_BACK);
    glViewport(0, 0, w, h);
    // glClear obeys the scissor rectangle, so it is opened to the whole window first; otherwise
    // strips outside the previous side clipping would keep old pixels.
    glScissor(0, 0, w, h);
    float bg[3] = {0, 0, 0};
    if (v.background_colour >= 0) colour_floats(v.background_colour, bg);
    glClearColor(bg[0], bg[1], bg[2], 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (v.stereo_mode == 0) {
        Rect r = square_viewport(w, h);
        glViewport(r.x, r.y, r.width, r.height);
        Rect s = side_scissor(w, h, v.clip_left, v.clip_right, v.clip_bottom, v.clip_top);
        glScissor(s.x, s.y, s.width, s.height);
        glPushMatrix();
        glMultMatrixf(v.objmat);
        translate_to_centre();
        draw_elements(true);
        glPopMatrix();
        glFinish();
        if (v.render_mode == GL_RENDER) glXSwapBuffers(v.display, v.drawable);
        glFlush();
        return;
    }

    // The side clipping is not applied to a stereo pair: the scissor stays at the full window.
    std::array<Rect, 2> r = stereo_viewports(w, h, v.stereo_shift);
    glViewport(r[0].x, r[0].y, r[0].width, r[0].height);
    glPushMatrix();
    // stermat x current x objmat
    float current[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, current);
    // glMultMatrixf multiplies on the right, so putting stermat on the left means loading it first
    // and multiplying the saved matrix back on.
    glLoadMatrixf(v.stermat);
    glMultMatrixf(current);
    glMultMatrixf(v.objmat);
    translate_to_centre();
    draw_elements(false);
    glPopMatrix();

    glViewport(r[1].x, r[1].y, r[1].width, r[1].height);
    glPushMatrix();
    glMultMatrixf(v.objmat);
    translate_to_centre();
    draw_elements(false);
    glPopMatrix();
    if (v.render_mode == GL_RENDER) glXSwapBuffers(v.display, v.drawable);
    glFlush();
}

}  // namespace modelview
