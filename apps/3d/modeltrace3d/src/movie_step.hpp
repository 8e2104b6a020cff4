#pragma once
// One step of the model view's movie, without X or GL: the time point
// advances once the summed time speed passes 90, and the spin turns the
// object matrix about one axis on the viewer's side.

#include <cmath>

namespace modeltrace3d {

// Adds the speed; true (and the sum back to 0) when it passed 90.
inline bool movie_time_step(int& accumulator, int time_speed) {
    accumulator += time_speed;
    if (accumulator <= 90) return false;
    accumulator = 0;
    return true;
}

// The next time point, back to 0 at the count.
inline int movie_next_time(int time, int count) {
    return time + 1 >= count ? 0 : time + 1;
}

// matrix = R(degrees about axis 0 x, 1 y, 2 z) * matrix, both column-major
// 4 x 4 as OpenGL keeps them.
inline void movie_spin(float matrix[16], int axis, float degrees) {
    const double a = double(degrees) * 3.14159265358979323846 / 180.0;
    const float c = float(std::cos(a)), s = float(std::sin(a));
    float r[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r[i * 4 + i] = c;
    r[j * 4 + j] = c;
    r[i * 4 + j] = s;   // column i, row j
    r[j * 4 + i] = -s;  // column j, row i
    float out[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += r[k * 4 + row] * matrix[col * 4 + k];
            out[col * 4 + row] = sum;
        }
    for (int k = 0; k < 16; ++k) matrix[k] = out[k];
}

}  // namespace modeltrace3d
