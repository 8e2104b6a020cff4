// The box with its ticks and axis arrows, the scale bar and the preview
// sphere.

#include <GL/gl.h>
#include <GL/glu.h>

#include "modelstore/model_store.h"
#include "modelview/model_view.h"
#include "modelview/view_geometry.h"

namespace modelview {

namespace {

// Two per axis, kept between redraws: the even entry is the arrow's shaft, the odd one its head.
GLUquadric* arrow_quadrics[6] = {};
GLUquadric* preview_quadric = nullptr;

GLUquadric* quadric(GLUquadric*& q) {
    if (!q) {
        q = gluNewQuadric();
        gluQuadricOrientation(q, GLU_INSIDE);
        gluQuadricDrawStyle(q, GLU_FILL);
    }
    return q;
}

void colour(int index) {
    float c[3];
    colour_floats(index, c);
    glColor4f(c[0], c[1], c[2], 1.0f);
}

// Draws just the first character of the text, since glCallLists is given a count of 1.
void text_at(float x, float y, float z, const char* text) {
    glRasterPos3f(x, y, z);
    glPushAttrib(GL_LIST_BIT);
    glListBase(view().font_list_base);
    glCallLists(1, GL_UNSIGNED_BYTE, text);
    glPopAttrib();
}

}  // namespace

// Runs inside the redraw's model transform, so the coordinates are model coordinates. The lines
// are drawn unlit because they carry no normals. Outside render mode the box and ticks are still
// issued, but not the axis letters and arrows.
void draw_box_and_axes() {
    ViewState& v = view();
    const modelstore::ModelState& m = modelstore::model();
    bool lit = m.lighting_on;
    if (lit) glDisable(GL_LIGHTING);
    Vec3 lo, hi, dim;
    for (int k = 0; k < 3; ++k) {
        lo[k] = m.model_center[k] - m.model_dimension[k];
        hi[k] = m.model_center[k] + m.model_dimension[k];
        dim[k] = m.model_dimension[k];
    }
    glLineWidth(1);
    colour(v.box_colour);
    glBegin(GL_LINES);
    for (int a = 0; a < 3; ++a) {
        int b = (a + 1) % 3, c = (a + 2) % 3;
        // The two bits of corner pick the low or high side on the other two axes, giving 3 x 4 =
        // 12 edges. For a = 0 and corner 3 the edge runs along x at high y and high z.
        for (int corner = 0; corner < 4; ++corner) {
            Vec3 p0, p1;
            p0[a] = lo[a];
            p1[a] = hi[a];
            p0[b] = p1[b] = (corner & 1) ? hi[b] : lo[b];
            p0[c] = p1[c] = (corner & 2) ? hi[c] : lo[c];
            glVertex3fv(p0.data());
            glVertex3fv(p1.data());
        }
    }
    if (v.show_ticks) {
        // The x half size sets the tick length on all three axes. Each tick point gets two
        // strokes, one into each box face that meets at its edge.
        float length = dim[0] / 10;
        for (int a = 0; a < 3; ++a) {
            int b = (a + 1) % 3, c = (a + 2) % 3;
            for (const Vec3& t : tick_points(lo, dim, a)) {
                Vec3 tb = t, tc = t;
                tb[b] += length;
                tc[c] += length;
                glVertex3fv(t.data());
                glVertex3fv(tb.data());
                glVertex3fv(t.data());
                glVertex3fv(tc.data());
            }
        }
    }
    glEnd();
    if (v.render_mode != GL_RENDER) {
        // Lighting was switched off above, so this early exit has to restore it as well.
        if (lit) glEnable(GL_LIGHTING);
        return;
    }

    int mean_size = (v.window_width + v.window_height) / 2;
    // Scales with the view so that the arrows keep their size on screen while zooming. A 600 x 600
    // window with half size 30 gives 30 / 600 * 70 = 3.5 model units. An empty window gives 0
    // instead of a division by zero.
    float length = mean_size > 0 ? float(v.view_half_size / mean_size * 70) : 0;
    float rs = 0.08f * length;
    glDisable(GL_DEPTH_TEST);
    // The arrow is a shaft of one length plus a head of half a length, so 1.5 lengths puts the
    // letter at its tip.
    text_at(lo[0] + 1.5f * length, lo[1], lo[2], "X");
    text_at(lo[0], lo[1] + 1.5f * length, lo[2], "Y");
    text_at(lo[0], lo[1], lo[2] + 1.5f * length, "Z");
    glEnable(GL_DEPTH_TEST);
    if (lit) glEnable(GL_LIGHTING);

    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // gluCylinder builds along +z. 90 degrees about y turns that to +x, -90 about x turns it to
    // +y, and the turn about z leaves the third arrow along z.
    const float rotations[3][4] = {{90, 0, 1, 0}, {-90, 1, 0, 0}, {90, 0, 0, 1}};
    for (int a = 0; a < 3; ++a) {
        glPushMatrix();
        glTranslatef(lo[0], lo[1], lo[2]);
        glRotatef(rotations[a][0], rotations[a][1], rotations[a][2], rotations[a][3]);
        gluCylinder(quadric(arrow_quadrics[2 * a]), rs, rs, length, 10, 2);
        // Moves along the already rotated z axis, which sets the head on the end of the shaft.
        glTranslatef(0, 0, length);
        gluCylinder(quadric(arrow_quadrics[2 * a + 1]), 2 * rs, 0, 0.5 * length, 10, 2);
        glPopMatrix();
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    if (lit) glEnable(GL_LIGHTING);
}

void draw_scale_bar() {
    ViewState& v = view();
    if (v.render_mode != GL_RENDER) return;
    glDisable(GL_DEPTH_TEST);
    // The projection is overwritten rather than pushed; set_projection below rebuilds it from the
    // view state and returns to GL_MODELVIEW. Leaving that call out would draw the next image with
    // the bar's -1..1 projection.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(-1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    auto r = scale_bar_rect(v.scale_bar_x, v.scale_bar_y, v.scale_bar_length, v.scale_bar_thickness,
                            v.scale_bar_vertical, v.view_half_size);
    colour(v.scale_bar_colour);
    static const float idmat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glPushMatrix();
    // The bar's coordinates are already those of the -1..1 box, so the model's rotation and
    // centring must not apply to it.
    glLoadMatrixf(idmat);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glRectf(r[0], r[1], r[2], r[3]);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glPopMatrix();
    set_projection();
    glEnable(GL_DEPTH_TEST);
}

void draw_preview_sphere() {
    ViewState& v = view();
    if (v.render_mode != GL_RENDER) return;
    glColor4f(0.5f, 0.5f, 0, 1);
    glPushMatrix();
    // The position is in model coordinates, because the caller's rotation and centring are still
    // in effect.
    glTranslatef(v.preview_position[0], v.preview_position[1], v.preview_position[2]);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gluSphere(quadric(preview_quadric), modelview::view().point_sphere_radius, 10, 10);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glPopMatrix();
}

}  // namespace modelview
