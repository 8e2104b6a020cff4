#pragma once
// Generated bead calibration images: per channel a list of bead centres,
// Gaussian spots (sampled at pixel centres) on a flat background with
// Poisson noise, written through the image layer.

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "math/matrix.hpp"
#include "registration/lvimg.hpp"

namespace beads {

struct Bead {
    double row, col;
    double brightness = 1;  // scales the spot's amplitude
};

// Centres of a square grid of `spacing` turned by `degrees` about the image
// centre, kept `margin` inside the image. The second direction is turned
// by `skew` more than 90 degrees.
inline std::vector<Bead> grid(int size, double spacing, double degrees, double margin,
                              double skew = 0) {
    const double a = degrees * M_PI / 180, b = (degrees + 90 + skew) * M_PI / 180;
    std::vector<Bead> out;
    const double c = (size - 1) / 2.0;
    const int k = int(size / spacing) + 2;
    for (int i = -k; i <= k; ++i)
        for (int j = -k; j <= k; ++j) {
            const double r = c + 0.37 + i * spacing * std::cos(a) + j * spacing * std::cos(b);
            const double q = c + 0.21 + i * spacing * std::sin(a) + j * spacing * std::sin(b);
            if (r >= margin && q >= margin && r <= size - 1 - margin && q <= size - 1 - margin)
                out.push_back({r, q});
        }
    return out;
}

// An affine plus quadratic distortion reaching a few pixels at the
// corners; `variant` scales it.
inline Bead distort(const Bead& b, int size, int variant) {
    const double h = size / 2.0, u = (b.row - h) / h, v = (b.col - h) / h;
    const double k = 1 + 0.2 * variant;
    return {b.row + k * (0.8 + 1.2 * u + 0.4 * v + 0.6 * u * v),
            b.col + k * (-0.6 + 0.3 * u - 1.0 * v + 0.7 * u * u)};
}

struct Spots {
    double sigma = 1.3, amplitude = 1000, background = 100;
    bool noise = true;
};

// One plane of spots; mean values when noise is off.
inline math::Matrix render(int size, const std::vector<Bead>& beads, const Spots& s,
                           std::mt19937& gen) {
    math::Matrix m = math::Matrix::Constant(size, size, s.background);
    const int reach = int(std::ceil(5 * s.sigma));
    for (const Bead& b : beads) {
        const int r0 = int(b.row), c0 = int(b.col);
        for (int i = std::max(0, r0 - reach); i <= std::min(size - 1, r0 + reach); ++i)
            for (int j = std::max(0, c0 - reach); j <= std::min(size - 1, c0 + reach); ++j)
                m(i, j) += b.brightness * s.amplitude *
                           std::exp(-0.5 * std::pow((i - b.row) / s.sigma, 2)) *
                           std::exp(-0.5 * std::pow((j - b.col) / s.sigma, 2));
    }
    if (s.noise)
        for (Eigen::Index i = 0; i < m.size(); ++i) {
            std::poisson_distribution<int> p(m.data()[i]);
            m.data()[i] = p(gen);
        }
    return m;
}

struct Channel {
    double wavelength;
    // planes, each a full image (rows = columns = size)
    std::vector<math::Matrix> planes;
};

// Writes the channels (same plane count) as one image; 0 or a library
// status.
inline int write(const std::string& path, int cols, int rows, const std::vector<Channel>& ch,
                 double pixelSize = 0.065) {
    const int planes = int(ch.at(0).planes.size());
    int status = LVImgCreate(7, path.c_str(), cols, rows, planes, int(ch.size()), pixelSize,
                             pixelSize, 0.2, 1, 0, 2, 1);
    if (status) return status;
    std::vector<float> buffer(size_t(cols) * size_t(rows));
    for (int w = 0; w < int(ch.size()); ++w) {
        LVImgSetWavelength(7, w, ch[size_t(w)].wavelength);
        for (int z = 0; z < planes; ++z) {
            const math::Matrix& m = ch[size_t(w)].planes[size_t(z)];
            for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = float(m.data()[i]);
            if ((status = LVImgMoveToZWT(7, z, w, 0)) || (status = LVImgWrite(7, buffer.data())))
                return status;
        }
    }
    return LVImgClose(7);
}

// Cramer-Rao variances of the row and column centre of one bead at (r0, c0)
// sampled like the model with Poisson noise, over the fit's disc of `radius`
// around the rounded centre.
inline std::pair<double, double> crlb(double r0, double c0, const Spots& s, int radius) {
    const int ri = int(std::lround(r0)), ci = int(std::lround(c0));
    Eigen::Matrix<double, 5, 5> fisher = Eigen::Matrix<double, 5, 5>::Zero();
    const double s2 = s.sigma * s.sigma;
    for (int i = ri - radius; i <= ri + radius; ++i)
        for (int j = ci - radius; j <= ci + radius; ++j) {
            if ((i - ri) * (i - ri) + (j - ci) * (j - ci) > radius * radius) continue;
            const double du = i - r0, dv = j - c0;
            const double g = std::exp(-0.5 * (du * du + dv * dv) / s2);
            const double f = s.background + s.amplitude * g;
            Eigen::Matrix<double, 5, 1> d;
            d << 1, g, s.amplitude * g * du / s2, s.amplitude * g * dv / s2,
                s.amplitude * g * (du * du + dv * dv) / (s2 * s.sigma);
            fisher += d * d.transpose() / f;
        }
    const Eigen::Matrix<double, 5, 5> inv = fisher.inverse();
    return {inv(2, 2), inv(3, 3)};
}

}  // namespace beads
