// Helpers shared by the FFT tests: a long-double direct DFT, test signals
// that both precisions hold exactly, and error measures.
#pragma once

#include <complex>
#include <cstdlib>
#include <string>
#include <cstdint>
#include <vector>

namespace fft_test {

using Exact = std::complex<long double>;

// X(k) = sum_j x(j) exp(sign 2 pi i jk/n), angles reduced as jk mod n.
std::vector<Exact> direct_dft(const std::vector<Exact>& x, int sign);

// The exact transform of an nx x ny x nz array (x fastest), axis by axis.
std::vector<Exact> direct_3d(const std::vector<Exact>& x, int nx, int ny, int nz, int sign);

// n pseudo-random complex values in [-1, 1) with 16-bit mantissas, exact in
// float and double. Deterministic for a seed.
std::vector<Exact> signal(int n, std::uint32_t seed);

// The values as interleaved scalars of T.
template <class T>
std::vector<T> interleaved(const std::vector<Exact>& x) {
    std::vector<T> out(2 * x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        out[2 * k] = static_cast<T>(x[k].real());
        out[2 * k + 1] = static_cast<T>(x[k].imag());
    }
    return out;
}

// sqrt(sum |got - ref|^2 / sum |ref|^2), got interleaved.
template <class T>
double relative_rms(const T* got, const std::vector<Exact>& ref) {
    long double err = 0, norm = 0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
        const long double dr = static_cast<long double>(got[2 * k]) - ref[k].real();
        const long double di = static_cast<long double>(got[2 * k + 1]) - ref[k].imag();
        err += dr * dr + di * di;
        norm += std::norm(ref[k]);
    }
    return norm == 0 ? static_cast<double>(std::sqrt(err))
                     : static_cast<double>(std::sqrt(err / norm));
}

// True when n has no prime factor other than 2, 3 and 5.
bool smooth_235(long n);

// Accuracy bounds of the kernels against the exact transform.
double error_bound(bool is_double, long n);

// A coefficient segment of n+15 complex values of T filled by the library.
std::vector<float> table_c32(int n);
std::vector<double> table_z64(int n);

// Sets FFT_MAXMEM (unset for NULL) for its lifetime, then restores it.
class MaxMemBound {
  public:
    explicit MaxMemBound(const char* value) {
        if (const char* old = std::getenv("FFT_MAXMEM")) {
            had_ = true;
            old_ = old;
        }
        set(value);
    }
    ~MaxMemBound() { set(had_ ? old_.c_str() : nullptr); }
    MaxMemBound(const MaxMemBound&) = delete;
    MaxMemBound& operator=(const MaxMemBound&) = delete;

  private:
    static void set(const char* value) {
        if (value == nullptr) {
            unsetenv("FFT_MAXMEM");
        } else {
            setenv("FFT_MAXMEM", value, 1);
        }
    }
    bool had_ = false;
    std::string old_;
};

}  // namespace fft_test
