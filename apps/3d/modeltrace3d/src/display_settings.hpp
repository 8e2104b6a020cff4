#pragma once
// The light, material and object-style values the display dialogs give the
// model view, without X or GL.

namespace modeltrace3d {

// Light 0's direction from the two position sliders (0 to 10).
inline void light_direction(int x, int y, float out[4]) {
    out[0] = float(5 - x) / 5.0f;
    out[1] = float(5 - y) / 5.0f;
    out[2] = 1.0f;
    out[3] = 0.0f;
}

// Grey (v / scale, v / scale, v / scale, 1).
inline void grey(int v, float scale, float out[4]) {
    out[0] = out[1] = out[2] = float(v) / scale;
    out[3] = 1.0f;
}

// The material's specular colour for a shininess of 0 to 128; its
// exponent is the shininess itself.
inline void specular_for(int shininess, float out[4]) {
    out[0] = out[1] = out[2] = float(shininess) * 0.0078125f;
    out[3] = 1.0f;
}

// Alpha of transparent objects from the "Transparency" slider's percentage.
inline float alpha_for(int opacity_percent) {
    return float(opacity_percent) / 100.0f;
}

// The "Type" menu's choice for an object kind: 0 "Solid" for tubes and
// solid polygons, 1 "Wireframe" otherwise.
inline int style_for_kind(int kind) {
    return kind == 2 || kind == 4 ? 0 : 1;
}

// The kind after choosing a style: lines and tubes, wireframe and solid
// polygons swap; other kinds stay.
inline int kind_for_style(int kind, int style) {
    if (style == 0) return kind == 1 ? 2 : kind == 3 ? 4 : kind;
    return kind == 2 ? 1 : kind == 4 ? 3 : kind;
}

}  // namespace modeltrace3d
