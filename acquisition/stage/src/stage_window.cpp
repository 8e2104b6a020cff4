// The window "K3DStageView": its toolbar, contrast slider and OpenGL
// drawing of the stage's XY plane.

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/laser_path.h"
#include "ct_platform/thumb_wheel.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/experiment_hooks.h"
#include "core/keywords.h"
#include "core/window_hooks.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "stage/stage_view.h"
#include "stage/stage_window.h"
#include "stage_internal.hpp"

namespace {

// Builds the stage view window once, paints the stage plane in it with OpenGL and passes X events
// on to the shared view state. Building installs draw() as the redraw hook, which is how changes
// made elsewhere reach this window. The first expose starts the trail, centres the view and loads
// the label font. Each draw takes the window size, sets a projection in stage coordinates and
// paints from back to front, starting with the thumbnails. Their textures are kept between draws
// and dropped when the thumbnail generation changes.
struct Window {
    int id = -1;
    Widget shell = nullptr;
    Widget area = nullptr;
    Widget pan_tool = nullptr;
    Widget wheel = nullptr;
    GLXContext context = nullptr;
    GLuint font_base = 0;
    bool font_tried = false;
    bool exposed = false;
    int contrast = 100;
    Position home_x = 0, home_y = 0;
    Dimension home_width = 0, home_height = 0;
    Cursor pan_cursor = 0;
};

Window g_window;
int (*g_font_filter)(const char*) = nullptr;

const char* kNoPosition = nullptr;

float pixel() {
    return fGetPixelSizeUm();
}

// Display lists of the label font; none when no font loads.
void build_font(Display* display) {
    // One attempt is made per run, even if it fails; without a font text_at() draws nothing.
    if (g_window.font_tried) return;
    g_window.font_tried = true;
    std::vector<std::string> names;
    for (const char* key : {"CT_GRAPHICS_FONT", "LV_GRAPHICS_FONT"})
        if (const char* v = IWGetConfig(key); v && *v) names.emplace_back(v);
    names.emplace_back("screen13");
    names.emplace_back("fixed");
    for (const std::string& name : names) {
        // A rejected name is skipped before the X server is asked for it.
        if (g_font_filter && !g_font_filter(name.c_str())) continue;
        XFontStruct* font = XLoadQueryFont(display, name.c_str());
        if (!font) continue;
        const unsigned first = font->min_char_or_byte2, last = font->max_char_or_byte2;
        // Lists are reserved for codes 0 to last, though only those from first on are filled. The
        // list for a character is then font_base plus its code, which is what text_at() relies on.
        g_window.font_base = glGenLists(GLsizei(last + 1));
        if (g_window.font_base)
            glXUseXFont(font->fid, int(first), int(last - first + 1),
                        int(g_window.font_base + first));
        // The glyphs now live in display lists, so the X font is no longer needed.
        XFreeFont(display, font);
        return;
    }
    // The program carries on: open image files must still be closed.
    std::fputs("Unable to load X font\n", stderr);
}

void text_at(const char* text) {
    if (!g_window.font_base || !text) return;
    // Each byte of the text is added to this base to select its glyph. The caller must have set
    // the raster position, which each glyph then advances.
    glListBase(g_window.font_base);
    glCallLists(GLsizei(std::strlen(text)), GL_UNSIGNED_BYTE, text);
}

// The point x, y is the centre of the rectangle, and the sizes are in the units of the current
// projection.
void outline(float x, float y, float w, float h) {
    glBegin(GL_LINE_LOOP);
    glVertex2f(x - w / 2, y - h / 2);
    glVertex2f(x + w / 2, y - h / 2);
    glVertex2f(x + w / 2, y + h / 2);
    glVertex2f(x - w / 2, y + h / 2);
    glEnd();
}

// Thumbnails packed into shared textures ("pages") on shelves, in creation
// order, so that each page draws with one bind and one vertex array. A
// thumbnail keeps its slot until the thumbnails are deleted; its texels are
// uploaded again when its pixels or the brightness change.
struct ThumbSlot {
    // Stays -1 when the thumbnail had no pixels or fitted no page at the time its slot was made;
    // such a thumbnail is not drawn until the slots are dropped.
    int page = -1;
    int x = 0, y = 0;
    bool loaded = false;  // texels uploaded for this version and contrast
    uint32_t version = 0;
    int contrast = 0;
};
struct ThumbPage {
    GLuint id = 0;
    // Side of the square texture in texels.
    int size = 0;
    // The open shelf starts at row shelf_y, is as high as its tallest thumbnail so far, and has
    // its next free column at cursor_x.
    int shelf_y = 0, shelf_height = 0, cursor_x = 0;
    // Filled afresh in each draw with four corners of two floats for each visible thumbnail, in
    // the same order in both arrays.
    std::vector<GLfloat> vertices, texels;
};
// Slot k belongs to thumbnail k, so a slot is added even for a thumbnail that cannot be placed.
std::vector<ThumbSlot> g_slots;
std::vector<ThumbPage> g_pages;
// The thumbnail generation that the slots and pages were built for.
uint32_t g_texture_generation = 0;
// Scratch space for upload(), kept so that its memory is reused from one thumbnail to the next.
std::vector<unsigned char> g_rgba;

// Needs this window's GL context to be current, as it is when draw_thumbnails() calls it. Slots
// refer to pages by index, so both lists go together.
void drop_textures() {
    for (ThumbPage& page : g_pages)
        if (page.id) glDeleteTextures(1, &page.id);
    g_pages.clear();
    g_slots.clear();
}

int page_size_for(int width, int height) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // The extra texel is the gap that place() adds. A 3000 by 1000 thumbnail asks for a page of
    // 3001, a small one for 2048.
    const int size = std::max(std::max(width, height) + 1, 2048);
    // The driver's limit can make the page too small for the thumbnail, which place() checks
    // again.
    return largest > 0 ? std::min(size, int(largest)) : size;
}

// A slot on the newest page (a new page when it is full); false when the
// thumbnail does not fit a texture at all.
bool place(ThumbSlot& slot, int width, int height) {
    // One transparent texel between neighbours keeps nearest sampling
    // inside each thumbnail.
    const int w = width + 1, h = height + 1;
    // Only the newest page is considered; space left on earlier pages is not used again.
    ThumbPage* page = g_pages.empty() ? nullptr : &g_pages.back();
    if (page && page->cursor_x + w > page->size) {
        // The old height has to be added before it is reset. On a page of 2048, five thumbnails of
        // 400 by 300 take 5 * 401 = 2005 columns, so the sixth opens a shelf at row 301.
        page->shelf_y += page->shelf_height;
        page->cursor_x = 0;
        page->shelf_height = 0;
    }
    // A page made for ordinary thumbnails may also be narrower than a very wide one, hence the
    // separate width test.
    if (!page || page->shelf_y + h > page->size || w > page->size) {
        const int size = page_size_for(width, height);
        if (w > size || h > size) return false;
        g_pages.emplace_back();
        // Adding a page can move the others in memory, so the pointer is taken again.
        page = &g_pages.back();
        page->size = size;
        glGenTextures(1, &page->id);
        glBindTexture(GL_TEXTURE_2D, page->id);
        // The default minifying filter expects mipmaps; as none are made, the texture would be
        // incomplete without this.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The texture starts fully transparent, so the gaps between thumbnails show nothing.
        const std::vector<unsigned char> clear(size_t(size) * size_t(size) * 4, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     clear.data());
    }
    slot.page = int(g_pages.size()) - 1;
    slot.x = page->cursor_x;
    slot.y = page->shelf_y;
    page->cursor_x += w;
    page->shelf_height = std::max(page->shelf_height, h);
    return true;
}

void upload(const StageThumbnail* t, ThumbSlot& slot, float brightness) {
    float red = 1, green = 1, blue = 1;
    // Without a wavelength of at least 1 all three factors stay at 1 and the thumbnail is grey.
    if (t->wavelength >= 1) vWavelengthToRGB(0, &red, &green, &blue, float(t->wavelength));
    const size_t n = size_t(t->width) * size_t(t->height);
    g_rgba.resize(n * 4);
    // The colour of each 8-bit value once, then a table look-up per pixel.
    unsigned char table[256][3];
    for (int v = 0; v < 256; ++v) {
        // The cap keeps bright values from wrapping round: 200 at brightness 1.5 would be 300 and
        // becomes 255.
        table[v][0] = (unsigned char)std::min(255.0f, float(v) * red * brightness);
        table[v][1] = (unsigned char)std::min(255.0f, float(v) * green * brightness);
        table[v][2] = (unsigned char)std::min(255.0f, float(v) * blue * brightness);
    }
    for (size_t i = 0; i < n; ++i) {
        const unsigned char v = t->pixels[i];
        g_rgba[4 * i] = table[v][0];
        g_rgba[4 * i + 1] = table[v][1];
        g_rgba[4 * i + 2] = table[v][2];
        // Opacity is the raw pixel value, untouched by brightness or colour. Dark areas let older
        // thumbnails show through, and a value of 0 leaves no mark at all.
        g_rgba[4 * i + 3] = v;
    }
    glBindTexture(GL_TEXTURE_2D, g_pages[size_t(slot.page)].id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, slot.x, slot.y, t->width, t->height, GL_RGBA,
                    GL_UNSIGNED_BYTE, g_rgba.data());
    // These three fields record what the texels were made from; draw_thumbnails() compares them to
    // decide on a new upload.
    slot.loaded = true;
    slot.version = t->version;
    slot.contrast = g_window.contrast;
}

void draw_thumbnails(float left, float bottom) {
    // A contrast of 100 leaves the pixel values as they are.
    const float brightness = float(g_window.contrast) / 100.0f;
    // Both are subtractions because left is the high X edge and bottom the high Y edge.
    const float right = left - stage::view_width(), top = bottom - stage::view_height();
    // After a generation change an index may stand for another thumbnail, so nothing cached can be
    // kept.
    if (g_texture_generation != uGetStageThumbnailGeneration()) {
        drop_textures();
        g_texture_generation = uGetStageThumbnailGeneration();
    }
    const int count = iGetStageThumbnailCount();
    // Only the lists of corners are emptied; the textures keep their contents.
    for (ThumbPage& page : g_pages) {
        page.vertices.clear();
        page.texels.clear();
    }
    for (int k = 0; k < count; ++k) {
        const StageThumbnail* t = psGetStageThumbnail(k);
        if (int(g_slots.size()) <= k) {
            g_slots.emplace_back();
            if (t && t->width > 0 && t->height > 0) place(g_slots.back(), t->width, t->height);
        }
        ThumbSlot& slot = g_slots[size_t(k)];
        // The slot is created before this test, which keeps later indices in step.
        if (!t || slot.page < 0) continue;
        // Corner: the screen bottom-left (high X, high Y); pixel count plus
        // one spans the extent.
        const float step_x = t->extentX / float(t->width + 1);
        // An extent of 101 over 100 pixels gives steps of 101 / 101 = 1, and the far edge then
        // lies 100 from the corner.
        const float step_y = t->extentY / float(t->height + 1);
        const float far_x = t->cornerX - step_x * float(t->width);
        const float far_y = t->cornerY - step_y * float(t->height);
        // Thumbnails wholly outside the view are skipped before the upload, so their texels are
        // sent only once they come into sight.
        if (far_x > left || t->cornerX < right || far_y > bottom || t->cornerY < top) continue;
        // Moving the contrast slider makes each visible thumbnail upload again; panning and
        // zooming reuse the texels.
        if (!slot.loaded || slot.version != t->version || slot.contrast != g_window.contrast)
            upload(t, slot, brightness);
        ThumbPage& page = g_pages[size_t(slot.page)];
        // Texture coordinates run from 0 to 1 across the page, so texel positions are divided by
        // its size.
        const float inv = 1.0f / float(page.size);
        const float u0 = float(slot.x) * inv, u1 = float(slot.x + t->width) * inv;
        const float v0 = float(slot.y) * inv, v1 = float(slot.y + t->height) * inv;
        // Row 0 at the screen bottom, column 0 at the left, as drawn from
        // the corner.
        page.vertices.insert(page.vertices.end(), {t->cornerX, t->cornerY, far_x, t->cornerY, far_x,
                                                   far_y, t->cornerX, far_y});
        page.texels.insert(page.texels.end(), {u0, v0, u1, v0, u1, v1, u0, v1});
    }
    glEnable(GL_TEXTURE_2D);
    // The texel's own colour and alpha are used, whatever drawing colour was set last.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    for (const ThumbPage& page : g_pages) {
        // A page with nothing in view needs no bind.
        if (page.vertices.empty()) continue;
        glBindTexture(GL_TEXTURE_2D, page.id);
        glVertexPointer(2, GL_FLOAT, 0, page.vertices.data());
        glTexCoordPointer(2, GL_FLOAT, 0, page.texels.data());
        // Two floats make one vertex, and four vertices make one thumbnail.
        glDrawArrays(GL_QUADS, 0, GLsizei(page.vertices.size() / 2));
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // Left enabled, texturing would also colour the lines, points and text that follow.
    glDisable(GL_TEXTURE_2D);
}

void draw() {
    // Lets the hook be called at any time: until the area is realized and has a context, the call
    // does nothing.
    if (!g_window.area || !XtIsRealized(g_window.area) || !g_window.context) return;
    Display* display = XtDisplay(g_window.area);
    glXMakeCurrent(display, XtWindow(g_window.area), g_window.context);
    stage::ViewState& v = stage::view();
    Dimension width = 0, height = 0;
    XtVaGetValues(g_window.area, XmNwidth, &width, XmNheight, &height, nullptr);
    // A zero size is ignored and the previous one kept, because the scale is computed by dividing
    // by the width.
    if (width > 0 && height > 0) {
        v.width = width;
        v.height = height;
    }
    // This may move the centre, so it has to come before the edges are worked out.
    stage::view_keep_field();
    const float w = stage::view_width(), h = stage::view_height();
    const float left = v.cx + w / 2, bottom = v.cy + h / 2, top = v.cy - h / 2;
    const float per_pixel = w / float(v.width);
    glViewport(0, 0, v.width, v.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Left is greater than right and bottom greater than top, which turns both axes to match
    // view_stage_at(). Stage coordinates can therefore be used as vertices directly.
    glOrtho(left, v.cx - w / 2, bottom, top, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Texels with an alpha of 0, such as the gaps on a page, are discarded altogether.
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0);

    if (iShowStageThumbnails()) draw_thumbnails(left, bottom);

    const float fw = pixel() * float(nx ? *nx : 0), fh = pixel() * float(ny ? *ny : 0);
    // A line needs at least two points, and a restarted trail has one.
    if (iShowStageTrails() && iGetStageTrailLength() > 1) {
        glColor4f(0.81f, 0.76f, 0.55f, 0.8f);
        glLineWidth(1.8f);
        glEnable(GL_LINE_SMOOTH);
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i < iGetStageTrailLength(); ++i) {
            float x, y;
            iGetStageTrailPoint(i, &x, &y, nullptr);
            glVertex2f(x, y);
        }
        glEnd();
        glDisable(GL_LINE_SMOOTH);
    }
    glColor4f(0.53f, 0.58f, 0.92f, 1);
    glLineWidth(2);
    outline(stage::x(), stage::y(), fw, fh);

    float sx = 0, sy = 0;
    // The dashed yellow outline appears only while the shown image was taken somewhere other than
    // the current stage position.
    if (iGetShownImagePosition(nullptr, &sx, &sy, nullptr) &&
        (sx != stage::x() || sy != stage::y())) {
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(1, 0x5555);
        glColor4f(1, 1, 0, 1);
        glLineWidth(1);
        outline(sx, sy, fw, fh);
        glDisable(GL_LINE_STIPPLE);
    }
    if (v.target_x != FLT_MAX && v.target_y != FLT_MAX) {
        glColor4f(1, 0, 0, 1);
        glLineWidth(2);
        outline(v.target_x, v.target_y, fw, fh);
    }

    // The flag is taken first, so it is used up even when there are too few points for a line.
    if (stage::take_path_line() && giNumberStagePoints > 1) {
        glColor4f(1, 1, 0, 1);
        glLineWidth(3);
        glEnable(GL_LINE_SMOOTH);
        glBegin(GL_LINE_STRIP);
        for (int k = 0; k < giNumberStagePoints; ++k)
            glVertex2f(gsStagePoint[k].x, gsStagePoint[k].y);
        glEnd();
        glDisable(GL_LINE_SMOOTH);
    }
    const int current = iGetCurrentStagePointIndex();
    glPointSize(4);
    for (int k = 0; k < giNumberStagePoints; ++k) {
        const StagePointRecord& p = gsStagePoint[k];
        if (k == current)
            glColor3f(0, 0.99f, 0.99f);
        else
            glColor3f(0.9f, 0.9f, 0.9f);
        glBegin(GL_POINTS);
        glVertex2f(p.x, p.y);
        glEnd();
        if (iShowStagePointNumbers()) {
            char label[112];
            // A point without a label shows its number. The text is cut at 100 characters to fit
            // the buffer, and the leading space keeps it clear of the dot.
            if (p.label && *p.label)
                std::snprintf(label, sizeof label, " %.100s", p.label);
            else
                std::snprintf(label, sizeof label, " %d", p.number);
            // The raster position takes on the current colour, so the colour must be set before
            // it. If the point lies outside the view the position is invalid and no text appears.
            glRasterPos2f(p.x, p.y);
            text_at(label);
        }
    }

    // The designed panel grid: one image outline per panel, the panels
    // apart by the image size plus the separation (negative: overlap).
    float grid_x = 0, grid_y = 0, step_x = 0, step_y = 0;
    int columns = 0, rows = 0;
    if (iExpGetPanelCollectionLayout(&grid_x, &grid_y, &columns, &rows, &step_x, &step_y) == 1) {
        // The layout gives the gap between panels; adding the image size turns it into the
        // distance between centres. A field of 100 with a gap of -10 puts them 90 apart.
        step_x += fw;
        step_y += fh;
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(1, 0x5555);
        glColor4f(0, 1, 0, 1);
        glLineWidth(1);
        // The panels lie evenly about the grid centre: three columns sit at -1, 0 and 1 steps,
        // four at -1.5, -0.5, 0.5 and 1.5.
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r)
                outline(grid_x + (float(c) - float(columns - 1) / 2) * step_x,
                        grid_y + (float(r) - float(rows - 1) / 2) * step_y, fw, fh);
        glDisable(GL_LINE_STIPPLE);
    }

    // Scale bar and its label.
    const float bar = fStageScaleBarLength(per_pixel);
    glColor3f(1, 1, 1);
    glLineWidth(3);
    glBegin(GL_LINES);
    // Offsets are given in pixels and scaled to stage units. Subtracting from left moves toward
    // the right of the window.
    glVertex2f(left - 5 * per_pixel, top + 25 * per_pixel);
    glVertex2f(left - 5 * per_pixel - bar, top + 25 * per_pixel);
    glEnd();
    char text[128];
    // Code 181 is the micro sign in Latin-1, passed as one byte so that it selects one glyph.
    std::snprintf(text, sizeof text, "%.0f%cm", double(bar), char(181));
    glRasterPos2f(left - bar / 2 + float(std::strlen(text)) * 0.5f * per_pixel,
                  top + 22 * per_pixel);
    text_at(text);

    // The position in window pixels from the bottom-left corner.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is now one pixel, so the text keeps its place at any zoom. The next draw loads its
    // own projection again.
    glOrtho(0, v.width, 0, v.height, -1, 1);
    // During a Z drag the offset is added in brackets.
    if (v.z_drag)
        std::snprintf(text, sizeof text, "XYZ: %.2f %.2f %.2f  (%.2f)", double(stage::x()),
                      double(stage::y()), double(stage::z()), double(v.z_drag_offset));
    else
        std::snprintf(text, sizeof text, "XYZ: %.2f %.2f %.2f", double(stage::x()),
                      double(stage::y()), double(stage::z()));
    glRasterPos2i(2, 2);
    text_at(text);
    // The frame is built in the back buffer and shown here in one step.
    glXSwapBuffers(display, XtWindow(g_window.area));
}

void expose(void*) {
    // Done on the first expose alone, so that covering and uncovering the window later keeps the
    // trail and the view's centre.
    if (!g_window.exposed) {
        g_window.exposed = true;
        // The position is requested before it is read for the trail and the centre.
        stage::notify("GETXYZ");
        vRestartStageTrail(stage::x(), stage::y(), stage::z());
        stage::view().cx = stage::x();
        stage::view().cy = stage::y();
        if (g_window.area) build_font(XtDisplay(g_window.area));
    }
    draw();
}

void on_event(Widget, XtPointer, XEvent* event, Boolean*) {
    switch (event->type) {
        case ButtonPress:
            stage::view_press(int(event->xbutton.button), event->xbutton.x, event->xbutton.y);
            // Buttons 4 and 5 change the wheel value in view_press(), so the widget is brought
            // back in step.
            if (g_window.wheel) XrtThumbWheelSetValue(g_window.wheel, stage::view().wheel);
            break;
        case ButtonRelease:
            stage::view_release(int(event->xbutton.button), event->xbutton.x, event->xbutton.y,
                                event->xbutton.time);
            break;
        case MotionNotify:
            // The view has no use for motion without button 1, neither for a drag nor for a pan.
            if (event->xmotion.state & Button1Mask)
                stage::view_motion(event->xmotion.x, event->xmotion.y, event->xmotion.state);
            break;
        case KeyRelease:
            // Index 0 gives the unshifted key symbol, so the C key works with or without Shift.
            stage::view_key(XLookupKeysym(&event->xkey, 0));
            break;
        case ConfigureNotify:
            // A resize arrives here, and draw() reads the new size itself.
            draw();
            break;
        case EnterNotify:
            stage::commit_panel_fields();
            break;
        default:
            break;
    }
}

void toggle_pan(void*) {
    stage::ViewState& v = stage::view();
    // The mode changes even when there is no realized window yet; only the cursor and the icon
    // wait for one.
    v.pan = !v.pan;
    if (!g_window.area || !XtIsRealized(g_window.area)) return;
    Display* display = XtDisplay(g_window.area);
    if (v.pan) {
        // The cursor is created at the first use and kept for later switches.
        if (!g_window.pan_cursor) g_window.pan_cursor = XCreateFontCursor(display, 52);
        XDefineCursor(display, XtWindow(g_window.area), g_window.pan_cursor);
    } else {
        XUndefineCursor(display, XtWindow(g_window.area));
    }
    if (g_window.pan_tool)
        WMResetToolbarTool(g_window.pan_tool,
                           v.pan ? "stage_pan_rev_icon.xpm" : "stage_pan_icon.xpm",
                           "Pan stage view", 0);
}

// The zoom wheel below the toolbar, with its pictures when all four load.
void add_zoom_wheel() {
    Arg args[2];
    XtSetArg(args[0], XmNwidth, 96);
    XtSetArg(args[1], XmNheight, 18);
    g_window.wheel = WMAddCustom("zoom_wheel", xmDrawingAreaWidgetClass, args, 2);
    if (!g_window.wheel ||
        !XrtAdoptThumbWheel(g_window.wheel, stage::kWheelMin, stage::kWheelMax, 1, 4)) {
        // Null tells the other functions that there is no wheel widget; zooming still works
        // through the mouse buttons and the home tool.
        g_window.wheel = nullptr;
        return;
    }
    XtManageChild(g_window.wheel);
    // Set before the callback is attached, so the starting value causes no redraw.
    XrtThumbWheelSetValue(g_window.wheel, stage::view().wheel);
    XrtThumbWheelSetValueCallback(
        g_window.wheel,
        [](Widget, void*, int value) {
            stage::view_set_wheel(value);
            vDrawStageView();
        },
        nullptr);
    char base[256] = "";
    IWRetBaseDirectory(base);
    std::string paths[4];
    const char* files[4];
    for (int i = 0; i < 4; ++i) {
        paths[i] = std::string(base) + "/config/pixmaps/thumb_wheel" + std::to_string(i) + ".xpm";
        // The pointer refers to the string in paths, so that array must stay unchanged until the
        // pictures are loaded.
        files[i] = paths[i].c_str();
    }
    XrtThumbWheelLoadPictures(g_window.wheel, files);
    WMAddToolTipToWidget(g_window.wheel, "Zoom stage view in/out");
}

void restore_window(void*) {
    if (!g_window.shell) return;
    // The home geometry comes from the last vShowStageView(), with the position replaced by any
    // later vMoveStageView().
    XtVaSetValues(g_window.shell, XmNx, g_window.home_x, XmNy, g_window.home_y, XmNwidth,
                  g_window.home_width, XmNheight, g_window.home_height, nullptr);
    vRestoreStageViewWindow();
}

}  // namespace

extern "C" {

void vSetStageFontFilter(int (*accept)(const char* name)) {
    // Has to be set before the first expose, since build_font() does not try again.
    g_font_filter = accept;
}

int iBuildStageView(void) {
    // Later calls find the window built and report success.
    if (g_window.id >= 0) return 1;
    if (!WMRetAppContext()) return 0;
    // These globals hold the place where a form is being laid out, and building this window
    // changes them. They are put back near the end so that a caller in the middle of its own form
    // can go on.
    Widget saved_form = current_form, saved_start = xstart, saved_left = left, saved_top = top;
    g_window.id = WMInitSubMenu("K3DStageView");
    if (g_window.id < 0) return 0;
    g_window.shell = WMRtSubMenuShell(g_window.id);
    Widget stage_form = current_form;
    // The close callback is deliberately empty, so it does no work of its own.
    WMSetMwmCloseCb(
        g_window.shell, [](void*) {}, nullptr);
    WMStartToolbar(1);
    g_window.pan_tool =
        WMAddToolbarTool("pan", 0, "stage_pan_icon.xpm", "Pan stage view", 2, toggle_pan, nullptr);
    WMAddToolbarTool(
        "spiral_mosaic", 0, "stage_spreview_icon.xpm", "Spiral Mosaic preview", 2,
        [](void*) { vSpiralMosaicPreview(); }, nullptr);
    WMAddToolbarTool(
        "clear_trails", 0, "stage_clear_trails_icon.xpm", "Clear stage trails", 2,
        [](void*) { CCDSendCommand("CLEARSTAGETRAILS", 1); }, nullptr);
    WMAddToolbarTool(
        "clear_thumbnails", 0, "stage_clear_thumbnails_icon.xpm", "Clear image thumbnails", 2,
        [](void*) { vDeleteStageThumbnails(); }, nullptr);
    WMAddToolbarTool(
        "Mark Point", 0, "stage_mark_point_icon.xpm",
        "Mark the current stage coordinate to add\nit to the Marked Points list", 2,
        [](void*) {
            // Marking a point is subject to an experiment check, as pointer input is.
            if (iExperimentAllowsRequest(2, 1)) iMarkPoint();
        },
        nullptr);
    WMAddToolbarTool(
        "Settings", 0, "settings_small.xpm", "Change Settings", 2,
        [](void*) {
            // A negative index means there is no such settings page, and the tool then does
            // nothing.
            if (iSettingsMiscPageIndex() >= 0) vUiShowSettingsDialog(iSettingsMiscPageIndex());
        },
        nullptr);
    WMAddToolbarTool("restore_win", 0, "stage_home_icon.xpm",
                     "Restore the Stage View to its original position", 2, restore_window, nullptr);
    WMEndToolbar();
    WMNewRow();
    add_zoom_wheel();
    WMAddToolbarTool(
        "home", 0, "stage_zoom_home_icon.xpm", "Reset zoom level to 1", 2,
        [](void*) {
            stage::view_set_wheel(1);
            // Wheel value 1 gives a zoom slightly above 1, so the exact value is written
            // afterwards. In the other order view_set_wheel() would overwrite it.
            stage::view().zoom = 1;
            if (g_window.wheel) XrtThumbWheelSetValue(g_window.wheel, 1);
            vDrawStageView();
        },
        nullptr);
    // The slider receives the address of the contrast field, which therefore has to live as long
    // as the window does.
    Widget slider = WMAddHorSlider(
        "", 0, 1, 1000, &g_window.contrast, [](void*) { vDrawStageView(); }, nullptr, nullptr,
        nullptr, 0, 0);
    if (slider) WMAddToolTipToWidget(slider, "Adjust stage thumbnail contrast");
    WMNewRow();
    WMAttachRightSide();
    // An input callback makes the area take the keyboard focus; the events
    // themselves come through the event handler below.
    g_window.area = WMAddGLwMDrawWidget(
        stage::view().width, stage::view().height, expose, nullptr, [](void*) {}, nullptr,
        &g_window.context);
    if (g_window.area) {
        WMAttachBottom(g_window.area);
        // The mask decides what on_event() can see: motion only with button 1 held, keys on
        // release, and resizes through the structure events.
        XtAddEventHandler(g_window.area,
                          ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyReleaseMask |
                              StructureNotifyMask | EnterWindowMask,
                          False, on_event, nullptr);
        // The same 350 ms as the limit that view_release() applies to its own pairs of clicks.
        XtSetMultiClickTime(XtDisplay(g_window.area), 350);
    }
    vUiCreateImagePopupMenu(stage_form);
    current_form = saved_form, xstart = saved_start, left = saved_left, top = saved_top;
    // Until this point vDrawStageView() has no hook from here, so redraws asked for while building
    // have no effect on this window.
    stage::g_draw_hook = draw;
    (void)kNoPosition;
    return 1;
}

void vShowStageView(void) {
    if (!iBuildStageView()) return;
    WMDisplaySubMenu(g_window.id);
    // The geometry can be read only from a realized window, hence after it is displayed. Each call
    // records it anew, so showing the window after the user has moved it makes that place the new
    // home.
    if (g_window.shell && XtIsRealized(g_window.shell)) {
        XtVaGetValues(g_window.shell, XmNx, &g_window.home_x, XmNy, &g_window.home_y, XmNwidth,
                      &g_window.home_width, XmNheight, &g_window.home_height, nullptr);
    }
}

void* pStageViewShell(void) {
    // Null until the window has been built.
    return g_window.shell;
}

void vMoveStageView(int x, int y) {
    if (!g_window.shell) return;
    // The new position also becomes home, so the restore tool returns the window here; the home
    // size is left alone.
    g_window.home_x = Position(x);
    g_window.home_y = Position(y);
    XtVaSetValues(g_window.shell, XmNx, g_window.home_x, XmNy, g_window.home_y, nullptr);
}

void vRestoreStageViewWindow(void) {
    // Does not build the window: without an earlier build there is nothing to restore.
    if (g_window.id < 0) return;
    WMMapSubMenu(g_window.id);
    // Raising needs an X window, which exists only once the shell is realized.
    if (g_window.shell && XtIsRealized(g_window.shell))
        XRaiseWindow(XtDisplay(g_window.shell), XtWindow(g_window.shell));
}

}  // extern "C"
