// The model file reader and the model view against their references:
// loading a 100 000-vertex solid with its vertex normals against a bare
// fscanf("%s") word loop over the same file (needs <= 2x), and redrawing a
// 100 000-point traced model with tubes and markers under Mesa against a
// minimal immediate-mode loop drawing the same primitives (needs <= 1.2x).
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ct_bench/display_session.hpp"
#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "modelstore/model_file.h"
#include "modelstore/model_store.h"
#include "modelview/model_view.h"
#include "modelview/view_geometry.h"

namespace {

using ct_bench::best_of;

// One turn of the ring loop writes 16 quads, or 64 vertices, so 100 000 vertices take 1562 full
// turns (99 968 vertices) and then 8 quads of the next. The count grows by 4 and 100 000 divides
// by 4, so the file ends on a whole quad with exactly that many vertices.
constexpr int kRingSides = 16;
constexpr int kSolidVertices = 100000;
// Split evenly over the chains: 100 000 / 100 gives 1000 points per chain, hence 999 tube
// segments, and with a marker at every 50th point 20 markers. The division is an integer one, so a
// count that kChains does not divide would lose points.
constexpr int kTracedPoints = 100000;
constexpr int kChains = 100;
constexpr int kMarkerEvery = 50;
constexpr float kTubeRadius = 0.05f;

// A faceted cylinder written as quads between 16-gon rings.
std::string write_solid(const std::string& folder) {
    const std::string path = folder + "/model_view_solid.MOD";
    FILE* f = std::fopen(path.c_str(), "w");
    // The empty string stands for failure; run() checks for it before it sets the model file name.
    if (!f) return "";
    std::fprintf(f, "#MODEL_FILE\ndimension 10 10 3200\ncenter 0 0 3200\nwave 0 time 0\n");
    std::fprintf(f, "object 1 1 1 1\npoltype 4\n");
    int written = 0;
    for (int ring = 0; written < kSolidVertices; ++ring)
        for (int k = 0; k < kRingSides && written < kSolidVertices; ++k) {
            // The corners go round the quad, two on this ring and two on the next. At k = 15 the
            // corner k + 1 is 16, whose angle is a full turn, so the last quad closes the cylinder
            // without a modulo.
            const int corners[4][2] = {{ring, k}, {ring, k + 1}, {ring + 1, k + 1}, {ring + 1, k}};
            for (int c = 0; c < 4; ++c, ++written) {
                double a = 2 * M_PI * corners[c][1] / kRingSides;
                // The last column is 1 on the first three corners and 0 on the fourth, which marks
                // where each quad ends.
                std::fprintf(f, "vert %f %f %f %d\n", 3 * std::cos(a), 3 * std::sin(a),
                             1.0 * corners[c][0], c < 3 ? 1 : 0);
            }
        }
    std::fprintf(f, "end\n");
    std::fclose(f);
    return path;
}

long word_loop(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    // 255 characters and the terminator fill the buffer, so the width in the format must change
    // together with this size.
    char word[256];
    long n = 0;
    while (std::fscanf(f, "%255s", word) == 1) ++n;
    std::fclose(f);
    return n;
}

bool build_traced_model() {
    modelstore::ModelState& m = modelstore::model();
    for (int c = 0; c < kChains; ++c) {
        // The points below go to m.current_object, so the new object has to exist before it is
        // read. The colour argument runs through 0 to 10 as c grows.
        if (!modelstore::new_object(0, c % 11, 1, 1)) return false;
        ModelObject* o = m.current_object;
        o->kind = 2;
        o->tube_radius = kTubeRadius;
        for (int i = 0; i < kTracedPoints / kChains; ++i) {
            // t runs from 0 to 9.99, so a chain climbs from y = -5 to 4.99. Neighbouring chains
            // start 0.1 apart in x and sway by 0.2 to either side.
            float t = 0.01f * i;
            const float p[3] = {-5 + 0.1f * c + 0.2f * std::sin(t * 7), -5 + t, 0.5f * std::cos(t)};
            ModelPoint* point = modelstore::add_point(p, o);
            if (!point) return false;
            if (i % kMarkerEvery == 0) {
                // Adding 1 keeps the marker non-zero, since build_reference() takes 0 as no
                // marker.
                point->marker = 1 + c % 11;
                point->marker_size = 0.08f;
            }
        }
    }
    return true;
}

// The same primitives as the view draws, computed beforehand.
struct Reference {
    // One tube segment as a closed quad strip. Both arrays are flat x, y, z triples of equal
    // length, because draw_reference() uses one index for the two.
    struct Strip {
        float rgb[3];
        std::vector<float> vertices, normals;
    };
    struct Sphere {
        float rgb[3];
        float at[3];
        float radius;
    };
    std::vector<Strip> strips;
    std::vector<Sphere> spheres;
};

// Walks the finished model and turns it into plain arrays, so that the timed loop does no
// geometry. It must run after build_traced_model(), as it copies the points rather than following
// later changes.
Reference build_reference() {
    Reference ref;
    const modelstore::ModelState& m = modelstore::model();
    modelview::ViewState& v = modelview::view();
    for (const ModelObject* o = m.model_head->first_object; o; o = o->next_object) {
        float rgb[3];
        modelview::colour_floats(o->color, rgb);
        modelview::Ring ring{};
        int index = 0;
        for (const ModelPoint* p = o->first_point; p; p = p->next, ++index) {
            if (p->marker) ref.spheres.push_back({{0, 0, 0}, {p->x, p->y, p->z}, p->marker_size});
            // The sphere was pushed with a black placeholder colour, and back() is still that
            // sphere, so its real colour is filled in here.
            if (p->marker) modelview::colour_floats(p->marker, ref.spheres.back().rgb);
            // The last point of a chain may carry a marker but starts no segment, so the loop ends
            // only after the marker is handled.
            if (!p->next) break;
            modelview::Vec3 a{p->x, p->y, p->z}, b{p->next->x, p->next->y, p->next->z}, c;
            // The end ring also depends on the point after the segment. On the last segment there
            // is none: c stays unset and a null pointer is passed in its place.
            const ModelPoint* after = p->next->next;
            if (after) c = {after->x, after->y, after->z};
            if (index == 0)
                ring = modelview::tube_ring_around(a, modelview::sub(a, b), kTubeRadius, false);
            modelview::Ring next =
                modelview::tube_end_ring(ring, a, b, after ? &c : nullptr, kTubeRadius);
            Reference::Strip s{{rgb[0], rgb[1], rgb[2]}, {}, {}};
            // The loop goes one past the last side, and the modulo brings back side 0, which
            // closes the tube.
            for (int k = 0; k <= modelview::kTubeSides; ++k) {
                int j = k % modelview::kTubeSides;
                for (auto [point, centre] : {std::pair{ring[j], a}, std::pair{next[j], b}}) {
                    modelview::Vec3 n = modelview::max_scaled(modelview::sub(centre, point));
                    s.normals.insert(s.normals.end(), n.begin(), n.end());
                    s.vertices.insert(s.vertices.end(), point.begin(), point.end());
                }
            }
            ref.strips.push_back(std::move(s));
            // The end ring of this segment becomes the start ring of the next, so consecutive
            // strips meet without a gap.
            ring = next;
        }
    }
    (void)v;
    return ref;
}

void draw_reference(const Reference& ref, GLUquadric* q) {
    const modelstore::ModelState& m = modelstore::model();
    modelview::ViewState& v = modelview::view();
    glViewport(0, 0, v.window_width, v.window_height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glTranslatef(-m.model_center[0], -m.model_center[1], -m.model_center[2]);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    for (const Reference::Strip& s : ref.strips) {
        glColor4f(s.rgb[0], s.rgb[1], s.rgb[2], 1);
        glBegin(GL_QUAD_STRIP);
        for (size_t i = 0; i < s.vertices.size(); i += 3) {
            // The normal has to come before its vertex, because glVertex takes the normal that is
            // current at that moment.
            glNormal3fv(&s.normals[i]);
            glVertex3fv(&s.vertices[i]);
        }
        glEnd();
    }
    for (const Reference::Sphere& s : ref.spheres) {
        glColor4f(s.rgb[0], s.rgb[1], s.rgb[2], 0.5f);
        glPushMatrix();
        glTranslatef(s.at[0], s.at[1], s.at[2]);
        gluSphere(q, s.radius, 10, 10);
        glPopMatrix();
    }
    glPopMatrix();
    // Waits until the drawing is complete; otherwise the time could cover little more than
    // queueing the commands.
    glFinish();
    glXSwapBuffers(v.display, v.drawable);
}

// Returns 0 only when both ratios meet their targets, and 1 for a missed target or a failed setup
// step.
int run() {
    modelstore::ModelState& m = modelstore::model();
    if (!modelstore::model_store_init()) return 1;

    // Loading.
    const std::string solid = write_solid(ct_bench::temp_folder());
    if (solid.empty()) return 1;
    m.model_file_name = solid;
    // The model is cleared before each timed read.
    double load = 1e30;
    for (int run = 0; run < 5; ++run) {
        modelstore::reset_model(false);
        m.model_file_name = solid;
        ct_bench::Clock::time_point start = ct_bench::Clock::now();
        modelstore::model_file_read(0);
        // Keeps the fastest of five reads, in line with the best of five taken for the word loop,
        // so a slow first read does not decide the ratio.
        load = std::min(load, ct_bench::seconds_since(start));
    }
    double words = best_of(5, [&] { word_loop(solid); });
    std::remove(solid.c_str());
    modelstore::reset_model(false);

    // Redrawing.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (!visual) {
        std::fprintf(stderr, "model_view: no GLX visual\n");
        return 1;
    }
    Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes a{};
    // The window uses the chosen GLX visual, which may differ from the root's, so it needs a
    // colour map made for that same visual.
    a.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    Window window = XCreateWindow(display, root, 0, 0, 450, 450, 0, visual->depth, InputOutput,
                                  visual->visual, CWColormap, &a);
    XMapWindow(display, window);
    XSync(display, False);
    if (modelview::model_view_init(display, visual, window, 450, 450, nullptr) !=
        modelview::InitResult::ok)
        return 1;
    modelview::load_graphics_colours();
    // No file supplies the size and centre of the traced model, so they are set by hand before the
    // scene extents are worked out.
    for (int k = 0; k < 3; ++k) {
        m.file_dimension[k] = 6;
        m.file_center[k] = 0;
    }
    modelview::set_scene_extents(1);
    // The box and the current point marker have no counterpart in draw_reference(), so they are
    // turned off to keep the primitives the same on both sides.
    modelview::view().show_box = 0;
    modelview::view().current_point_marker = 0;
    if (!build_traced_model()) return 1;
    m.lighting_on = true;
    modelview::apply_lighting();

    double ours = best_of(
        5, [] { modelview::redraw_model_view(); }, true);
    // Built outside the timed call, so the reference time holds drawing only.
    Reference ref = build_reference();
    GLUquadric* q = gluNewQuadric();
    gluQuadricOrientation(q, GLU_INSIDE);
    double plain = best_of(
        5, [&] { draw_reference(ref, q); }, true);
    gluDeleteQuadric(q);
    // The view goes first, while the window and display it was given still exist.
    modelview::model_view_finish();
    modelstore::model_store_free();
    XDestroyWindow(display, window);
    XFree(visual);
    XCloseDisplay(display);

    double load_ratio = load / words, draw_ratio = ours / plain;
    std::printf("%-52s %12s\n", "measure", "value");
    std::printf("%-52s %12.3f\n", "load 100 000-vertex solid with normals, s", load);
    std::printf("%-52s %12.3f\n", "fscanf(\"%s\") word loop over the file, s", words);
    std::printf("%-52s %11.2fx (needs <= 2x)\n", "load / word loop", load_ratio);
    std::printf("%-52s %12.3f\n", "redraw 100 000-point tubes and markers, s", ours);
    std::printf("%-52s %12.3f\n", "immediate-mode loop, same primitives, s", plain);
    std::printf("%-52s %11.2fx (needs <= 1.2x)\n", "redraw / immediate-mode loop", draw_ratio);
    ct_bench::verdict("load time", load_ratio, "<=", 2, "the fscanf(\"%s\") word loop");
    ct_bench::verdict("redraw time", draw_ratio, "<=", 1.2, "the immediate-mode loop");
    return load_ratio <= 2 && draw_ratio <= 1.2 ? 0 : 1;
}

}  // namespace

// Exits with 2 when the stage is not available, which sets that case apart from the 1 that run()
// returns.
int main() {
    const std::string stage = ct_bench::require_stage("model_view", {"Monitor"});
    if (stage.empty()) return 2;
    return ct_bench::run_in_display_session("model_view", run);
}
