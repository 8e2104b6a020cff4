#pragma once
// The page's view of image window 1 through the session (image stream 1).

#include <climits>

#include "imwin/window_graphics.h"
#include "ps_page.hpp"

namespace psprint {

// The Z of a graphic that matches no displayed section.
inline constexpr int kNoSection = INT_MIN;

// A graphics object of the window's list as the page writes it.
Graphic graphic_of(const GraphicsObject& object);

class WindowSource : public PageSource {
  public:
    void display_area(int& width, int& height) override;
    void tiling(int& columns, int& rows) override;
    float zoom() override;
    void pan_offset(int wave, int& dx, int& dy) override;
    void displayed(int& z, int& wave, int& t) override;
    int section_step() override;
    int colour_mode() override;
    void colour_codes(int codes[5]) override;
    void image_size(int& nx, int& ny, int& nz, int& nw, int& nt) override;
    float wave_value(int wave) override;
    void scaling(int wave, float scale[4]) override;
    bool read(int z, int wave, int t, int x0, int x1, int y0, int y1, float* out) override;
    bool wave_shown(int wave) override;
    std::vector<Graphic> graphics() override;
    void graphics_colours(int red[12], int green[12], int blue[12]) override;
    ScaleBarInfo scale_bar() override;
    void text_extents(const std::string& text, int& width, int& ascent) override;
};

}  // namespace psprint
