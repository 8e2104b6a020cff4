/*
 * Strengthens edges in a stack of planes by weighting each value with the local gradient.
 * Enhance() reads the planes in order through the caller's PlaneIO and maps each through the
 * lookup table. The gradient is taken from the mapped values, while the weight is applied to the
 * raw ones. Three slots hold the previous, current and next plane, so memory does not grow with
 * the number of planes. The buffers are shared by all calls, so two calls must not run at the same
 * time.
 */
#include "edge_kernel.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace edgeboost {

void BuildLut(Lut& lut, float min, float max, bool arctangent) {
    lut.min = min;
    // Written as a negation so that a NaN limit counts as empty too.
    lut.empty = !(min < max);
    if (lut.empty) {
        lut.scale = 0;
        for (float& e : lut.entry) e = 0;
        return;
    }
    const float scale = 4095.0f / (max - min);
    lut.scale = scale;
    if (!arctangent) {
        // The factor is 1/4095, so the entries rise in a straight line from 0 to about 1 at index
        // 4095.
        for (int i = 0; i < kLutSize; ++i) lut.entry[i] = float(i) * 0.00024420026f;
        return;
    }
    // c0 comes to 2047.5 and k to 5/2047.5 for any range, so the arctangent runs from -5 to 5:
    // entry 0 is about 0.06, the middle 0.5 and entry 4095 about 0.94.
    const float c0 = ((max + min) * 0.5f - min) * scale;
    const float k = 5.0f / (scale * (max - min) * 0.5f);
    for (int i = 0; i < kLutSize; ++i)
        lut.entry[i] = float(std::atan(double((float(i) - c0) * k)) / 3.14159 + 0.5);
}

float Lookup(const Lut& lut, float v) {
    if (lut.empty) return 0;
    float n = std::round((v - lut.min) * lut.scale);
    // Also true for NaN. Both limits are tested before the cast, since converting an out-of-range
    // float to int is undefined.
    if (!(n >= 0)) return lut.entry[0];
    if (n > float(kLutSize - 1)) return lut.entry[kLutSize - 1];
    return lut.entry[int(n)];
}

namespace {

// Sized once for the largest plane allowed; smaller planes use the front part.
struct Buffers {
    std::vector<float> ring[3], mapped[3], out, grad;
    Buffers() {
        const size_t n = size_t(kMaxSide) * kMaxSide;
        for (int i = 0; i < 3; ++i) {
            ring[i].resize(n);
            mapped[i].resize(n);
        }
        out.resize(n);
        grad.resize(n);
    }
};

Buffers& buffers() {
    static Buffers b;
    return b;
}

void map_plane(const Lut& lut, const float* in, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = Lookup(lut, in[i]);
}

// G of the XY derivatives of `c` and, with `dz`, a Z derivative
// dz x (b - a); border copies after the interior.
void gradient(int nx, int ny, const float* c, const float* a, const float* b, float dz, float* g) {
    // Without an interior point there is no central difference, so the gradient is 0 and weight()
    // leaves f times the input.
    if (nx < 3 || ny < 3) {
        for (size_t i = 0; i < size_t(nx) * size_t(ny); ++i) g[i] = 0;
        return;
    }
    for (int y = 1; y < ny - 1; ++y) {
        const size_t row = size_t(y) * size_t(nx);
        for (int x = 1; x < nx - 1; ++x) {
            const size_t i = row + size_t(x);
            float gx = 0.5f * (c[i + 1] - c[i - 1]);
            float gy = 0.5f * (c[i + size_t(nx)] - c[i - size_t(nx)]);
            if (a) {
                float gz = dz * (b[i] - a[i]);
                g[i] = std::sqrt(gz * gz + gy * gy + gx * gx);
            } else {
                g[i] = std::sqrt(gx * gx + gy * gy);
            }
        }
        // The side columns are filled first, so the row copies below also give the corners a
        // value.
        g[row] = g[row + 1];
        g[row + size_t(nx) - 1] = g[row + size_t(nx) - 2];
    }
    for (int x = 0; x < nx; ++x) {
        g[size_t(x)] = g[size_t(nx) + size_t(x)];
        g[size_t(ny - 1) * size_t(nx) + size_t(x)] = g[size_t(ny - 2) * size_t(nx) + size_t(x)];
    }
}

// The factor runs from f at gradient 0 to 1 at gradient 1: f = 0.25 and g = 0.4 give 0.55. With f
// = 1 the input passes unchanged.
void weight(const float* g, const float* in, float f, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = (g[i] * (1.0f - f) + f) * in[i];
}

}  // namespace

Result Enhance(int nx, int ny, int nzp, float zratio, float f, const Lut& lut, const PlaneIO& io) {
    Result result;
    // Returns the default Result with nothing read or written. The side limit keeps n within the
    // buffers.
    if (nx <= 0 || ny <= 0 || nx > kMaxSide || ny > kMaxSide || nzp <= 0) return result;
    Buffers& b = buffers();
    const size_t n = size_t(nx) * size_t(ny);
    // A ratio that is no positive number (a header spacing of 0) counts as 1.
    const float inv = zratio > 0 && std::isfinite(zratio) ? 1.0f / zratio : 1.0f;
    auto load = [&](int k, int slot) {
        if (!io.read(k, b.ring[slot].data())) {
            result.end = Result::kReadFailed;
            result.plane = k;
            return false;
        }
        map_plane(lut, b.ring[slot].data(), b.mapped[slot].data(), n);
        return true;
    };
    // Uses whatever gradient was computed last, so gradient() has to run first.
    auto emit = [&](int k, int slot) {
        weight(b.grad.data(), b.ring[slot].data(), f, b.out.data(), n);
        io.write(k, b.out.data());
    };
    if (nzp == 1) {
        if (!load(0, 0)) return result;
        gradient(nx, ny, b.mapped[0].data(), nullptr, nullptr, 0, b.grad.data());
        emit(0, 0);
        return result;
    }
    if (!load(0, 0) || !load(1, 1)) return result;
    // The first plane has no predecessor, so the Z derivative is the one-sided step to plane 1.
    gradient(nx, ny, b.mapped[0].data(), b.mapped[0].data(), b.mapped[1].data(), inv,
             b.grad.data());
    emit(0, 0);
    // Both planes share the same single step in Z, so the gradient is reused.
    if (nzp == 2) {
        emit(1, 1);
        return result;
    }
    // Slots rotate instead of being copied: after k = 1 they are 1, 2, 0, and plane 3 overwrites
    // plane 0, which is no longer needed.
    int prev = 0, cur = 1, next = 2;
    for (int k = 1; k <= nzp - 2; ++k) {
        if (!load(k + 1, next)) return result;
        gradient(nx, ny, b.mapped[cur].data(), b.mapped[prev].data(), b.mapped[next].data(),
                 0.5f * inv, b.grad.data());
        emit(k, cur);
        const int freed = prev;
        prev = cur;
        cur = next;
        next = freed;
        // Asked after plane k is written, so an interrupted run leaves planes 0 to k done.
        if (io.interrupted && io.interrupted()) {
            result.end = Result::kInterrupted;
            return result;
        }
        if (io.advance) io.advance();
    }
    // The last pair: plane nzp-2 (now prev) and nzp-1 (cur).
    gradient(nx, ny, b.mapped[prev].data(), b.mapped[prev].data(), b.mapped[cur].data(), inv,
             b.grad.data());
    // The raw values are those of the last plane, while the gradient has its XY part from plane
    // nzp-2.
    emit(nzp - 1, cur);
    // With three or more planes this makes nzp-1 calls in all; one or two planes make none.
    if (io.advance) io.advance();
    return result;
}

}  // namespace edgeboost
