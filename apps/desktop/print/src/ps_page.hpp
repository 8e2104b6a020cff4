#pragma once
// The PostScript page of an image window: fitting the window onto the paper,
// the tiles as grey or colour images scaled as on screen, the window
// outline, section labels, the graphics overlays, the scale-bar label and the
// title. What the page shows is read through PageSource, so the writer runs
// without a session.

#include <cstdio>
#include <string>
#include <vector>

namespace psprint {

// A graphics object as the overlay writer reads it.
struct Graphic {
    int type = 0;       // 1 point, 2 line, 4 box, 8 circle, 16 text, 32 point set,
                        // 64 connected line, 128 polygon, 256 line set, 2048 text set
    int placement = 1;  // 1 window coordinates; 2, 4, 16 data coordinates
    bool shown = true;
    int colour = 0;
    int z = -1, wave = -1, time = -1;  // -1: any
    float x = 0, y = 0, x2 = 0, y2 = 0;
    float width = 0, height = 0, radius = 0;
    int line_width = 1;
    int marker = 0;
    int font_size = 15;
    std::string text;
    std::vector<float> points;  // (x, y, z) triples
    std::vector<std::string> texts;
    std::vector<int> text_colours;
};

struct ScaleBarInfo {
    bool shown = false;
    int colour = 0;
    int vertical = 0;
    float length = 0;  // micrometres
    int thickness = 1;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // window pixels
};

// What the page reads of window 1.
class PageSource {
  public:
    virtual ~PageSource() = default;
    virtual void display_area(int& width, int& height) = 0;
    virtual void tiling(int& columns, int& rows) = 0;
    virtual float zoom() = 0;
    virtual void pan_offset(int wave, int& dx, int& dy) = 0;
    virtual void displayed(int& z, int& wave, int& t) = 0;
    virtual int section_step() = 0;
    virtual int colour_mode() = 0;
    virtual void colour_codes(int codes[5]) = 0;
    virtual void image_size(int& nx, int& ny, int& nz, int& nw, int& nt) = 0;
    virtual float wave_value(int wave) = 0;
    // Minimum, maximum, exponent and the above-maximum rule.
    virtual void scaling(int wave, float scale[4]) = 0;
    // Data of (z, wave, t) over x0..x1, y0..y1 into out (row by row from y0);
    // false when it cannot be read.
    virtual bool read(int z, int wave, int t, int x0, int x1, int y0, int y1, float* out) = 0;
    virtual bool wave_shown(int wave) = 0;
    virtual std::vector<Graphic> graphics() = 0;
    virtual void graphics_colours(int red[12], int green[12], int blue[12]) = 0;
    virtual ScaleBarInfo scale_bar() = 0;
    // Width and ascent of the text in the window's font.
    virtual void text_extents(const std::string& text, int& width, int& ascent) = 0;
};

class Page {
  public:
    explicit Page(PageSource& source) : src_(source) {}

    // Page state (the dialog's fields bind to these).
    double set_paper_size[2] = {612, 792};
    double paper_size[2] = {612, 792};
    int rotation = 0;
    float margin[4] = {0.5f, 0.5f, 0.5f, 0.5f};  // left, right, top, bottom (inches)
    int center = 1;
    int win_width = 0, win_height = 0;
    float win_xy_size[2] = {0, 0};
    float WinPixelToPaper = 1;
    int xyminmax[4] = {0, 0, 0, 0};
    float pic_xy_size[2] = {0, 0};
    float image_margin[2] = {0, 0};
    float DataPixelToPaper = 1;
    float bg_color[3] = {0, 0, 0};
    int WindowOutline_toggle = 1;
    int label_toggle = 0;
    int giLabelScaleBar = 1;
    bool column_order = false;
    std::string title;
    float test_margin[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float point_size = 2.0f;
    std::string font_name = "Helvetica";
    // Flush at every line end (the page bytes are the same either way).
    bool flush_lines = false;

    // Portrait (0) or landscape (1), then a fit.
    void rotate(int orientation);
    void margin_update();
    void convert();
    void center_toggle();

    // The whole page into path: false when it could not be written whole.
    bool write(const std::string& path);
    // The page's text (for tests and benches).
    std::string text();

    // Steps of a page, in the order write() uses them.
    bool openPage(std::FILE* file);
    void loadGraphicsColours();
    void writeImages();
    void writeTitle();
    bool closePage();

    // A value scaled as the display scales it (0..255).
    static float scale_value(float v, const float scale[4], const std::vector<float>& table);
    static std::vector<float> gamma_table(float exponent);
    // Backslash, "(" and ")" escaped for a PostScript string.
    static std::string escape(const std::string& text);
    static std::string scale_bar_text(float length);

  private:
    void visible_rect(int wave);
    void write_tile(int column, int row, int section, const std::vector<unsigned char>* planes,
                    const bool* fed, bool grey, int w, int h, int shown_wave, int t);
    void window_outline();
    void section_label(int section, int shown_wave, int t);
    void writeWindowOverlay();
    void writeDataOverlay();
    void writeScaleBarLabel();
    void writeGraphics(const std::vector<const Graphic*>& list);
    void draw(const Graphic& g);
    void colour_line(int index);
    void point(float x, float y, const char* op);
    void marker(int style, float x, float y, bool set);
    void circle(const Graphic& g);
    void text_object(const Graphic& g);

    // Output.
    void put(const char* s);
    void put(const std::string& s) { put(s.c_str()); }
    void put(const char* s, size_t n);
    void num(double v);
    void num(int v);
    void line_end();

    PageSource& src_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int colours_[12][3] = {};
    bool window_mode_ = false, data_mode_ = false;
    bool outline_written_ = false;
};

}  // namespace psprint
