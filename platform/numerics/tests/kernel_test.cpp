// Kernel thread count, BLAS/LAPACK reach and the vector functions.
#include <gtest/gtest.h>

#include <cblas.h>
#include <lapacke.h>

#include "numerics/kernel.h"

namespace {

// Checks the kernel interface through its visible results: thread counts read back after being
// set, vector functions run in place against values worked out by hand, and a small BLAS and
// LAPACK chain that shows both libraries are linked and agree on row-major layout.
TEST(Kernel, ThreadCountIsSetAndBuffersReleaseSafely) {
    int before = mkl_get_max_threads();
    mkl_set_num_threads(1);
    EXPECT_EQ(mkl_get_max_threads(), 1);
    // Zero is raised to 1.
    mkl_set_num_threads(0);
    EXPECT_EQ(mkl_get_max_threads(), 1);
    // Restores the count for tests that run later in this process.
    mkl_set_num_threads(before);
    mkl_free_buffers();
    // The second call finds the scratch already empty.
    mkl_free_buffers();
}

TEST(Kernel, ExponentialAndProductByConjugateInPlace) {
    double v[2] = {0.0, 1.0};
    vdExp(2, v, v);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_DOUBLE_EQ(v[1], 2.718281828459045);
    MKL_Complex16 a[2] = {{1, 2}, {-3, 0.5}}, b[2] = {{3, -4}, {2, 2}};
    vzMulByConj(2, a, b, b);  // (1+2i)(3+4i), (-3+0.5i)(2-2i)
    // 3 + 4i + 6i - 8 = -5 + 10i; b is also the output.
    EXPECT_EQ(b[0].real, -5.0);
    EXPECT_EQ(b[0].imag, 10.0);
    EXPECT_EQ(b[1].real, -5.0);
    EXPECT_EQ(b[1].imag, 7.0);
}

TEST(Kernel, SquareInPlaceAndProductThenInverse) {
    double v[3] = {-2.0, 0.5, 3.0};
    vdSqr(3, v, v);
    EXPECT_DOUBLE_EQ(v[0], 4.0);
    EXPECT_DOUBLE_EQ(v[1], 0.25);
    EXPECT_DOUBLE_EQ(v[2], 9.0);
    // J^T J of a 3 x 2 row-major J, then its inverse by LU.
    const double j[6] = {1, 2, 3, 4, 5, 6};
    double jtj[4];
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, 2, 2, 3, 1.0, j, 2, j, 2, 0.0, jtj, 2);
    // 1 + 9 + 25 = 35, and 2 + 12 + 30 = 44.
    EXPECT_DOUBLE_EQ(jtj[0], 35.0);
    EXPECT_DOUBLE_EQ(jtj[1], 44.0);
    EXPECT_DOUBLE_EQ(jtj[3], 56.0);
    lapack_int pivots[2];
    ASSERT_EQ(LAPACKE_dgetrf(LAPACK_ROW_MAJOR, 2, 2, jtj, 2, pivots), 0);
    ASSERT_EQ(LAPACKE_dgetri(LAPACK_ROW_MAJOR, 2, jtj, 2, pivots), 0);
    // 1960 - 1936 = 24, so the inverse starts with 56 / 24.
    double det = 35.0 * 56.0 - 44.0 * 44.0;
    EXPECT_NEAR(jtj[0], 56.0 / det, 1e-12);
    EXPECT_NEAR(jtj[1], -44.0 / det, 1e-12);
}

}  // namespace
