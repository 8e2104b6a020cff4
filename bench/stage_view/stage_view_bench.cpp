// The stage view's redraw with 0, 500 and 5000 thumbnails at resolution
// choices 0 and 2, beside a bare GLX loop that draws the same RGBA
// thumbnails as textured quads (target: within 1.5x at every row, 5000
// thumbnails of choice 0 under 50 ms; reported, not asserted).
#include <GL/gl.h>
#include <GL/glx.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "ct_bench/display_session.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "formkit/formkit.h"
#include "stage/stage_view.h"
#include "stage/stage_window.h"

namespace {

using ct_bench::best_of;

// The record is static because ccdstruct and the published pointer refer to it after publish()
// returns. Its own pointer fields likewise aim at the two statics below.
CCDStruct g_record{};
char g_transport[] = "emulator";
float g_pixel_size = 0.5f;

void publish() {
    g_record.gcPCType = g_transport;
    g_record.gfPixSizes = &g_pixel_size;
    g_record.giNumLenses = 1;
    g_record.giCamNum = 1;
    g_record.giActiveBinning = 1;
    g_record.gfScopeMag = 1;
    g_record.nx = 512;
    g_record.ny = 512;
    g_record.havexymotor = 1;
    g_record.havezmotor = 2;
    ccdstruct = &g_record;
    iPublishProgramRecord(&g_record);
}

// Keeps handling events until WMProcEvent reports zero or less, so the caller goes on with the
// pending window work done.
void drain() {
    while (WMProcEvent(0) > 0) {
    }
}

// Thumbnails on a grid that fills the view around the origin.
void make_thumbnails(int count) {
    // Starts from an empty list, so the count for one row does not add to that of the row before.
    vFreeStageThumbnails();
    std::vector<uint16_t> image(512 * 512);
    // The ramp wraps at 4096, which keeps each sample within the 0 to 4096 range handed over
    // below.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint16_t((i * 7) % 4096);
    const float range[4] = {0, 4096, 1, 0};
    const int side = 80;
    for (int k = 0; k < count; ++k) {
        // Columns run from -1200 to 1170 in steps of 30, and a new row starts after 80 thumbnails.
        // For k = 4999 the column is 39 and the row 62, giving x = -30 and y = 660.
        const float x = float(k % side - side / 2) * 30.0f, y = float(k / side - 40) * 30.0f;
        // A new wavelength per row keeps every image apart.
        iMakeStageThumbnail(image.data(), 512, 512, float(400 + k % 7), range, x, y);
    }
}

// The reference: the same RGBA pixels uploaded once as textures and drawn
// as quads into the same window.
double bare_loop(Display* display, Window window, int width, int height) {
    // Needs a current GL context and an unchanged thumbnail list: the count sizes the texture
    // array, and index k pairs a thumbnail with its texture in both loops.
    const int n = iGetStageThumbnailCount();
    std::vector<GLuint> textures(static_cast<size_t>(n));
    if (n) glGenTextures(n, textures.data());
    std::vector<unsigned char> rgba;
    for (int k = 0; k < n; ++k) {
        const StageThumbnail* t = psGetStageThumbnail(k);
        rgba.resize(size_t(t->width) * size_t(t->height) * 4);
        for (size_t i = 0; i < size_t(t->width) * size_t(t->height); ++i) {
            const unsigned char v = t->pixels[i];
            // The single grey byte also becomes alpha, so dark pixels blend away. A value of 128
            // over black comes out near 64.
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = rgba[4 * i + 3] = v;
        }
        glBindTexture(GL_TEXTURE_2D, textures[size_t(k)]);
        // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this
        // line the texture would be incomplete and the quads would draw untextured.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba.data());
    }
    // Uploads stay outside the timed lambda, so the figure covers drawing and swapping alone.
    const double seconds = best_of(
        5,
        [&] {
            glViewport(0, 0, width, height);
            glMatrixMode(GL_PROJECTION);
            // glOrtho multiplies the current matrix, so without the reset each repeat would
            // compound the projection.
            glLoadIdentity();
            // Left exceeds right and bottom exceeds top, so both axes are flipped: larger x lies
            // further left and larger y further down. Subtracting a positive extent from the
            // corner therefore moves right and up on screen.
            glOrtho(1344, -1344, 1344, -1344, -1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glEnable(GL_TEXTURE_2D);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            for (int k = 0; k < n; ++k) {
                const StageThumbnail* t = psGetStageThumbnail(k);
                glBindTexture(GL_TEXTURE_2D, textures[size_t(k)]);
                glBegin(GL_QUADS);
                glTexCoord2f(0, 0);
                glVertex2f(t->cornerX, t->cornerY);
                glTexCoord2f(1, 0);
                glVertex2f(t->cornerX - t->extentX, t->cornerY);
                glTexCoord2f(1, 1);
                glVertex2f(t->cornerX - t->extentX, t->cornerY - t->extentY);
                glTexCoord2f(0, 1);
                glVertex2f(t->cornerX, t->cornerY - t->extentY);
                glEnd();
            }
            glDisable(GL_TEXTURE_2D);
            glXSwapBuffers(display, window);
            // Waits for the queued GL work, so the time includes rendering and not just issuing
            // the calls.
            glFinish();
        },
        true);
    if (n) glDeleteTextures(n, textures.data());
    return seconds;
}

int run() {
    publish();
    // The start-up question is answered "Initialize?".
    static PCLinkUi ui{};
    // Answers every question with 1, so start-up never waits for a person.
    ui.question = [](const char*, const char*) { return 1; };
    ui.error = [](const char* text) { std::fprintf(stderr, "stage_view: %s\n", text); };
    vPCSetLinkUi(&ui);
    // The link UI is set before this point because iPCInit may ask its question. The short circuit
    // also skips iPCInit when WMInit fails.
    if (!WMInit("stage_view_bench") || iPCInit("emulator") != 0) {
        std::fprintf(stderr, "stage_view: no display or link\n");
        return 1;
    }
    vShowStageView();
    drain();
    // The view's own context is borrowed, so it must be current on this thread once the events are
    // drained. The bare loop then draws into the same window.
    GLXContext context = glXGetCurrentContext();
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (!context || !display || !window) {
        std::fprintf(stderr, "stage_view: the view has no GL context\n");
        return 1;
    }
    std::printf("%-12s %-7s %12s %12s %7s\n", "thumbnails", "choice", "view ms", "bare ms",
                "ratio");
    std::fflush(stdout);
    for (int choice : {0, 2}) {
        for (int count : {0, 500, 5000}) {
            // The choice is set before the thumbnails are made, so the whole batch is built under
            // it.
            vSetThumbnailResolution(choice);
            make_thumbnails(count);
            const double view = best_of(
                5,
                [] {
                    vDrawStageView();
                    // Matches the glFinish in the bare loop, so both times run to the end of
                    // rendering.
                    glFinish();
                },
                true);
            const double bare = bare_loop(display, window, 275, 285);
            // Times are in seconds and scaled to milliseconds for the table. A zero bare time
            // prints a ratio of 0 instead of dividing by it.
            std::printf("%-12d %-7d %12.3f %12.3f %7.2f\n", count, choice, view * 1e3, bare * 1e3,
                        bare > 0 ? view / bare : 0.0);
            ct_bench::verdict(("redraw of " + std::to_string(count) + " thumbnails, choice " +
                               std::to_string(choice) + ", time")
                                  .c_str(),
                              bare > 0 ? view / bare : 0.0, "<=", 1.5, "the bare GLX loop");
            std::fflush(stdout);
        }
    }
    vFreeStageThumbnails();
    return 0;
}

}  // namespace

int main() {
    const std::string stage = ct_bench::require_stage("stage_view", {"Monitor"});
    // Status 2 sets an unavailable stage apart from the 1 that run() returns when the display,
    // link or context is missing.
    if (stage.empty()) return 2;
    return ct_bench::run_in_display_session("stage_view", run);
}
