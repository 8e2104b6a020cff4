// The model's objects as GL primitives: point trees as lines or tubes,
// polygon objects, dots, markers, labels and the current-point sphere.

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "modelstore/model_store.h"
#include "modelview/model_view.h"
#include "modelview/view_geometry.h"

namespace modelview {

namespace {

// Colour index of the object being drawn. draw_object sets it, the marker routines return to it
// after using their own colour, and the value 12 suppresses lines, tubes and dots.
int current_colour = 0;
// The far ring of the latest tube segment. The next segment of the chain takes it as its near
// ring, so both share their vertices and the bend has no gap.
Ring tube_ring;
GLUquadric* point_quadric = nullptr;
GLUquadric* marker_quadric = nullptr;

// Creates the quadric on first use and keeps it in the caller's variable. The normals point
// inwards because in this projection a smaller eye z is nearer while the light direction is +z, so
// inward normals light the visible side.
GLUquadric* inside_quadric(GLUquadric*& q) {
    if (!q) {
        q = gluNewQuadric();
        gluQuadricOrientation(q, GLU_INSIDE);
        gluQuadricDrawStyle(q, GLU_FILL);
    }
    return q;
}

void set_colour(int index, float alpha) {
    float c[3];
    colour_floats(index, c);
    glColor4f(c[0], c[1], c[2], alpha);
}

Vec3 pos(const ModelPoint* p) {
    return {p->x, p->y, p->z};
}

// Needs a raster position set beforehand. Each byte of the text selects the display list
// font_list_base + byte, and the attribute push keeps the changed list base from leaking out.
void draw_text(const char* text) {
    glPushAttrib(GL_LIST_BIT);
    glListBase(view().font_list_base);
    glCallLists(GLsizei(std::strlen(text)), GL_UNSIGNED_BYTE, text);
    glPopAttrib();
}

void relight() {
    if (modelstore::model().lighting_on) glEnable(GL_LIGHTING);
}

void draw_tube_segment(const ModelPoint* p0, const ModelPoint* p1, const ModelPoint* p2, int index,
                       float r) {
    Vec3 a = pos(p0), b = pos(p1);
    // The first segment of a chain builds its own near ring. The axis runs backwards, from b to a,
    // because the far ring is generated in descending order about the forward axis; the two then
    // go round in the same sense.
    if (index == 0) tube_ring = tube_ring_around(a, sub(a, b), r, false);
    Vec3 c;
    if (p2) c = pos(p2);
    Ring next = tube_end_ring(tube_ring, a, b, p2 ? &c : nullptr, r);
    bool lit = modelstore::model().lighting_on;
    glBegin(GL_QUAD_STRIP);
    // Step 12 repeats point 0 to close the tube: 13 pairs of vertices make 12 quads.
    for (int m = 0; m <= kTubeSides; ++m) {
        int j = m % kTubeSides;
        if (lit) glNormal3fv(max_scaled(sub(a, tube_ring[j])).data());
        glVertex3fv(tube_ring[j].data());
        if (lit) glNormal3fv(max_scaled(sub(b, next[j])).data());
        glVertex3fv(next[j].data());
    }
    glEnd();
    tube_ring = next;
}

void draw_segment(const ModelPoint* p, const ModelPoint* n, int index, float r) {
    if (current_colour == 12) return;
    if (r != 0) {
        draw_tube_segment(p, n, n->next, index, r);
    } else {
        glBegin(GL_LINES);
        glVertex3f(p->x, p->y, p->z);
        glVertex3f(n->x, n->y, n->z);
        glEnd();
    }
}

void draw_cube_marker(const ModelPoint* p, GLenum restore_mode) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Markers above 20 carry the colour as marker - 20: 27 gives colour 7, and 32 gives 12, which
    // draws no cube.
    int c = p->marker - 20;
    if (c != 12) {
        set_colour(c, 1.0f);
        auto k = cube_corners(pos(p), p->marker_size);
        auto n = cube_face_normals(k);
        glBegin(GL_QUADS);
        for (int f = 0; f < 6; ++f) {
            glNormal3fv(n[f].data());
            for (int i = 0; i < 4; ++i) glVertex3fv(k[kCubeFaces[f][i]].data());
        }
        glEnd();
        set_colour(current_colour, 1.0f);
    }
    glPolygonMode(GL_FRONT_AND_BACK, restore_mode);
}

void draw_marker_and_label(const ModelPoint* p, GLenum restore_mode) {
    if (p->marker >= 1 && p->marker <= 20) {
        draw_sphere_marker(p->marker, p->x, p->y, p->z, p->marker_size);
        glPolygonMode(GL_FRONT_AND_BACK, restore_mode);
    } else if (p->marker > 20) {
        if (view().render_mode == GL_RENDER) draw_cube_marker(p, restore_mode);
    }
    if (p->label) {
        glDisable(GL_LIGHTING);
        // Lighting is already off here because glRasterPos fixes the colour of the bitmaps that
        // follow. The offset starts the text at the marker's edge in x.
        glRasterPos3f(p->x + p->marker_size, p->y, p->z);
        draw_text(p->label);
        relight();
    }
}

// The segments from `first` to its successors and siblings and below,
// then the markers and labels, each point's after those below it. Iterative,
// so that long chains cannot exhaust the stack.
void draw_point_tree(const ModelPoint* first, float r, GLenum restore_mode) {
    struct Item {
        const ModelPoint* p;
        bool sibling;  // its segment starts at the point it follows
    };
    // Trace for a chain A, B, C where B has branch D and D's prev is A: A-B is drawn with index 0
    // and B-C with index 1. D, pushed while passing B, is then popped and joined to A with index
    // 0, which starts a new tube ring. Markers follow in the order D, C, B, A.
    std::vector<Item> pending{{first, false}};
    std::vector<const ModelPoint*> visited;
    while (!pending.empty()) {
        Item item = pending.back();
        pending.pop_back();
        int index = 0;
        if (item.sibling && item.p->prev) {
            draw_segment(item.p->prev, item.p, 0, r);
            index = 1;
        }
        for (const ModelPoint* p = item.p; p; p = p->next) {
            visited.push_back(p);
            if (p->branch) pending.push_back({p->branch, true});
            if (p->next) draw_segment(p, p->next, index++, r);
        }
    }
    for (auto it = visited.rbegin(); it != visited.rend(); ++it)
        draw_marker_and_label(*it, restore_mode);
}

bool object_shown(const ModelObject* o) {
    return o->displayed == 1 || view().display_mode == 2;
}

void draw_object_label(const ModelObject* o) {
    ViewState& v = view();
    if (v.render_mode != GL_RENDER || !v.show_labels || !o->first_point) return;
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    char text[16];
    std::snprintf(text, sizeof text, "%d", o->number);
    const ModelPoint* p = o->first_point;
    glRasterPos3f(p->x, p->y, p->z);
    draw_text(text);
    glEnable(GL_DEPTH_TEST);
    relight();
}

// The GL name lets a pick be traced back to its object: object 5 of wave 2 gets (3 << 24) | 5 =
// 50331653. Kinds up to 2 are drawn as point trees and dots, higher kinds as polygons.
void draw_object(const ModelFrame* frame, const ModelObject* o) {
    ViewState& v = view();
    // Wave + 1 in the top byte, so that the global frame's -1 stays apart
    // and object numbers up to 2^24 - 1 decode whole.
    glLoadName(GLuint((uint32_t(frame->wave + 1) << 24) | (uint32_t(o->number) & 0xFFFFFFu)));
    if (v.render_mode == GL_SELECT && v.select_hook) v.select_hook(o);
    bool transparent = o->transparent == 1;
    if (transparent) glEnable(GL_BLEND);
    set_colour(o->color, transparent ? v.transparency_alpha : 1.0f);
    current_colour = o->color;
    if (o->kind <= 2) {
        if (o->first_point) {
            GLenum mode = o->kind == 2 && o->tube_radius > 0 ? GL_FILL : GL_LINE;
            glPolygonMode(GL_FRONT_AND_BACK, mode);
            // glLineWidth rejects a width of 0, so the thickness is raised to at least 1.
            glLineWidth(float(std::max(o->thickness, 1)));
            draw_point_tree(o->first_point, o->tube_radius, mode);
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            draw_object_label(o);
        }
        if (o->first_dot && current_colour != 12) {
            glBegin(GL_POINTS);
            for (const ModelDot* d = o->first_dot; d; d = d->next) glVertex3f(d->x, d->y, d->z);
            glEnd();
        }
    } else if (o->first_point) {
        if (o->kind == 3) {
            glLineWidth(float(std::max(o->thickness, 1)));
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        } else {
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        }
        // Several polygons can share one list, and marker 0 flags the last point of each. Markers
        // 1, 1, 0, 1, 1, 0 give two triangles; the end of the list also closes a polygon. The flag
        // is read before p moves on.
        for (const ModelPoint* p = o->first_point; p;) {
            glBegin(GL_POLYGON);
            for (;;) {
                glNormal3fv(p->normal);
                glVertex3f(p->x, p->y, p->z);
                bool last = p->marker == 0;
                p = p->next;
                if (last || !p) break;
            }
            glEnd();
        }
        draw_object_label(o);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    }
    if (transparent && !v.anti_aliasing) glDisable(GL_BLEND);
}

void draw_current_point(const ModelFrame* frame) {
    ViewState& v = view();
    const ModelObject* o = frame->current_object;
    if (v.render_mode != GL_RENDER || !o || o->kind > 2 || !o->current_point ||
        !v.current_point_marker || !object_shown(o))
        return;
    const ModelPoint* p = o->current_point;
    float radius = v.point_sphere_radius;
    // Keeps the sphere outside the point's own marker: marker size 2 with a default radius of 1
    // gives 2.2.
    if (1.1f * p->marker_size >= radius) radius = 1.1f * p->marker_size;
    glColor4f(0, 1, 1, 1);
    glPushMatrix();
    glTranslatef(p->x, p->y, p->z);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gluSphere(inside_quadric(point_quadric), radius, 10, 10);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glPopMatrix();
}

}  // namespace

// In render mode this leaves the polygon mode at GL_FILL, even for colour 12, so the caller has to
// set its own mode again. The current object's colour is restored because a label drawn next uses
// it.
void draw_sphere_marker(int c, float x, float y, float z, float radius) {
    if (view().render_mode != GL_RENDER) return;
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (c == 12) return;
    set_colour(c, 0.5f);
    glPushMatrix();
    glTranslatef(x, y, z);
    gluSphere(inside_quadric(marker_quadric), radius, 10, 10);
    glPopMatrix();
    set_colour(current_colour, 1.0f);
}

// Looks up the frame by the store's current wave and time, which the caller sets first; without a
// match nothing is drawn. Pass 1 takes opaque objects and pass 2 transparent ones; another value
// draws at most the current-point sphere.
void draw_model_frame(int pass) {
    modelstore::ModelState& m = modelstore::model();
    const ModelFrame* frame = nullptr;
    for (const ModelFrame* f = m.model_head; f; f = f->next_frame)
        if (f->wave == m.current_wave && f->time == m.current_time) {
            frame = f;
            break;
        }
    if (!frame) return;
    if (pass == 1 || pass == 2) {
        for (const ModelObject* o = frame->first_object; o; o = o->next_object) {
            bool transparent = o->transparent == 1;
            if (pass == 1 && transparent) continue;
            if (pass == 2 && !transparent) continue;
            if (!object_shown(o) || (!o->first_point && !o->first_dot)) continue;
            draw_object(frame, o);
        }
    }
    draw_current_point(frame);
}

}  // namespace modelview
