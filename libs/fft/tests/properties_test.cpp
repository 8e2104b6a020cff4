// Properties that hold to the bit: conjugate symmetry of the two directions,
// independence from the work array's contents, a read-only coefficient array,
// and threads sharing one coefficient array.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "fftk.h"
#include "reference.hpp"

namespace {

// Maps a precision to its two kernels and its table builder, so each check below is written once.
// Only float and double are specialised; another type fails to compile.
template <class T>
struct Members;
template <>
struct Members<float> {
    static constexpr auto forward = fftk_c32_forward;
    static constexpr auto backward = fftk_c32_backward;
    static std::vector<float> table(int n) { return fft_test::table_c32(n); }
};
template <>
struct Members<double> {
    static constexpr auto forward = fftk_z64_forward;
    static constexpr auto backward = fftk_z64_backward;
    static std::vector<double> table(int n) { return fft_test::table_z64(n); }
};

std::vector<int> lengths() {
    std::vector<int> out;
    // Small lengths run without gaps. The larger ones mix factors: 243 = 3^5, 539 = 7^2 * 11, 1001
    // = 7 * 11 * 13, 2160 = 2^4 * 3^3 * 5.
    for (int n = 1; n <= 130; ++n) out.push_back(n);
    for (int n : {243, 539, 1001, 1024, 2160, 4096}) out.push_back(n);
    return out;
}

// Tests backward(x) == conj(forward(conj(x))) byte for byte, so even the sign of a zero has to
// agree.
template <class T>
void check_conjugate_symmetry() {
    for (int n : lengths()) {
        const auto t = Members<T>::table(n);
        auto x = fft_test::interleaved<T>(fft_test::signal(n, 100 + n));
        x[0] = T(0);  // a signed zero in the input
        x[1] = -T(0);
        std::vector<T> w(2 * n), conj = x;
        // Conjugates the copy, which already holds the signed zeros: the -0 in slot 1 becomes +0
        // here.
        for (int k = 0; k < n; ++k) conj[2 * k + 1] = -conj[2 * k + 1];
        Members<T>::backward(&n, x.data(), t.data(), w.data());
        // Reuses w with whatever backward left in it, so equality also needs results that do not
        // depend on the work array.
        Members<T>::forward(&n, conj.data(), t.data(), w.data());
        for (int k = 0; k < n; ++k) conj[2 * k + 1] = -conj[2 * k + 1];
        EXPECT_EQ(0, std::memcmp(x.data(), conj.data(), x.size() * sizeof(T))) << "n = " << n;
    }
}

TEST(KernelProperties, ForwardOfConjugateIsConjugateOfBackward) {
    check_conjugate_symmetry<float>();
    check_conjugate_symmetry<double>();
}

template <class T>
void check_work_and_table_independence() {
    for (int n : lengths()) {
        const auto t = Members<T>::table(n);
        const auto t_before = t;
        const auto x = fft_test::interleaved<T>(fft_test::signal(n, n));
        for (auto kernel : {Members<T>::forward, Members<T>::backward}) {
            std::vector<T> a = x, b = x;
            // A kernel that read a work slot before writing it would carry NaN into b and differ
            // from a.
            std::vector<T> zero_work(2 * n, T(0)),
                nan_work(2 * n, std::numeric_limits<T>::quiet_NaN());
            kernel(&n, a.data(), t.data(), zero_work.data());
            kernel(&n, b.data(), t.data(), nan_work.data());
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(T))) << "n = " << n;
        }
        EXPECT_EQ(0, std::memcmp(t.data(), t_before.data(), t.size() * sizeof(T))) << "n = " << n;
    }
}

TEST(KernelProperties, ResultsIgnoreTheWorkArrayAndLeaveTheTable) {
    check_work_and_table_independence<float>();
    check_work_and_table_independence<double>();
}

// Runs the same 64 vectors serially and on eight threads, then compares the results.
template <class T>
void check_threads() {
    const int n = 2160;
    const int vectors = 64;
    const auto t = Members<T>::table(n);
    std::vector<std::vector<T>> serial(vectors), parallel(vectors);
    for (int v = 0; v < vectors; ++v) {
        serial[v] = parallel[v] = fft_test::interleaved<T>(fft_test::signal(n, 1000 + v));
    }
    // The length and work array are local to each call, so concurrent runs share only the table,
    // which they read.
    auto run = [&](std::vector<std::vector<T>>& data, int first, int step) {
        int len = n;
        std::vector<T> w(2 * n);
        for (int v = first; v < vectors; v += step) {
            (v % 2 ? Members<T>::backward : Members<T>::forward)(&len, data[v].data(), t.data(),
                                                                 w.data());
        }
    };
    run(serial, 0, 1);
    std::vector<std::thread> threads;
    // Thread i takes vectors i, i + 8, i + 16 and so on, so no vector has two writers. Even
    // threads run forward and odd ones backward, putting both directions on the table at once.
    // std::ref is needed because std::thread copies its arguments.
    for (int i = 0; i < 8; ++i) threads.emplace_back(run, std::ref(parallel), i, 8);
    for (auto& th : threads) th.join();
    for (int v = 0; v < vectors; ++v) EXPECT_EQ(serial[v], parallel[v]) << "vector " << v;
}

TEST(KernelProperties, ThreadsSharingOneTableReproduceSerialBits) {
    check_threads<float>();
    check_threads<double>();
}

}  // namespace
