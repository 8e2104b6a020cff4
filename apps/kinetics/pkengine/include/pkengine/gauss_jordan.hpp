#pragma once
// Gauss-Jordan elimination with full pivoting and the covariance expansion
// on square matrices stored in rows of L doubles; shared by every
// Levenberg-Marquardt instance of the photo-kinetic engines.

#include <cmath>
#include <cstdio>
#include <utility>

namespace pkengine {

// How the pivot search breaks ties between equal magnitudes.
enum class PivotTie {
    kFirstWins,  // a candidate must be strictly larger
    kLastWins,   // an equal candidate replaces the one found
};

// Inverts the leading n x n block of `a` in place and solves for the n x m
// right-hand sides in `b`. Messages go to stderr under `name`; a zero pivot
// is replaced by the inverse 1e20. When the first search finds no pivot (a
// matrix of NaNs) it reports "row, col search problem", zeroes the
// right-hand sides and stops, so the caller's step is zero. `search_message`
// is the format of that line, given the name, then the pivot column and row.
template <int L>
void gauss_jordan(double (*a)[L], int n, double (*b)[L], int m, const char* name,
                  const char* search_message, PivotTie tie = PivotTie::kFirstWins) {
    if (n > L) n = L;
    if (m > L) m = L;
    int pivoted[L] = {};
    int pivot_rows[L], pivot_columns[L];
    int row = -1, column = -1;
    for (int pass = 0; pass < n; ++pass) {
        double largest = -1.0;
        for (int j = 0; j < n; ++j) {
            if (pivoted[j] == 1) continue;
            for (int k = 0; k < n; ++k) {
                if (pivoted[k] == 0) {
                    const double magnitude = std::fabs(a[j][k]);
                    const bool better =
                        tie == PivotTie::kFirstWins ? magnitude > largest : magnitude >= largest;
                    if (better) {
                        largest = magnitude;
                        row = j;
                        column = k;
                    }
                } else if (pivoted[k] > 1) {
                    std::fprintf(stderr, "%s: Singular Matrix-1\n", name);
                }
            }
        }
        if (row < 0 || column < 0) {
            std::fprintf(stderr, search_message, name, column, row);
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < m; ++k) b[i][k] = 0;
            return;
        }
        ++pivoted[column];
        if (row != column) {
            for (int l = 0; l < n; ++l) std::swap(a[row][l], a[column][l]);
            for (int l = 0; l < m; ++l) std::swap(b[row][l], b[column][l]);
        }
        pivot_rows[pass] = row;
        pivot_columns[pass] = column;
        double inverse = 1e20;
        if (a[column][column] == 0)
            std::fprintf(stderr, "%s: Singular Matrix-2\n", name);
        else
            inverse = 1.0 / a[column][column];
        a[column][column] = 1.0;
        for (int l = 0; l < n; ++l) a[column][l] *= inverse;
        for (int l = 0; l < m; ++l) b[column][l] *= inverse;
        for (int other = 0; other < n; ++other) {
            if (other == column) continue;
            const double factor = a[other][column];
            a[other][column] = 0;
            for (int l = 0; l < n; ++l) a[other][l] -= a[column][l] * factor;
            for (int l = 0; l < m; ++l) b[other][l] -= b[column][l] * factor;
        }
    }
    for (int pass = n - 1; pass >= 0; --pass) {
        if (pivot_rows[pass] == pivot_columns[pass]) continue;
        for (int k = 0; k < n; ++k) std::swap(a[k][pivot_rows[pass]], a[k][pivot_columns[pass]]);
    }
}

// Spreads the covariance of the first mfit parameters over the ma x ma
// matrix, symmetric, zero in the rows and columns of held parameters.
template <int L>
void expand_covariance(double (*covar)[L], int ma, int mfit) {
    if (ma > L) ma = L;
    if (mfit > ma) mfit = ma;
    for (int i = 0; i < ma; ++i)
        for (int j = 0; j < i; ++j) covar[i][j] = 0;
    for (int i = mfit; i < ma; ++i) covar[i][i] = 0;
    for (int i = 0; i < mfit; ++i)
        for (int j = i + 1; j < mfit; ++j) covar[j][i] = covar[i][j];
    if (mfit > 0) {
        const double saved = covar[0][0];
        for (int j = 0; j < mfit; ++j) {
            covar[0][j] = covar[j][j];
            covar[j][j] = 0;
        }
        covar[0][0] = saved;
        for (int j = 1; j < mfit; ++j) covar[j][j] = covar[0][j];
    }
    for (int i = 0; i < ma; ++i)
        for (int j = 0; j < i; ++j) covar[j][i] = covar[i][j];
}

}  // namespace pkengine
