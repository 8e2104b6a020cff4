// Brute-force nearest-neighbour search with its option string.
#include "math/knnsearch.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <vector>

#include <boost/algorithm/string/split.hpp>

namespace math {

namespace {

bool parseOpts(const std::string& options, int& k) {
    if (options.empty()) {
        k = 1;
        return true;
    }
    std::vector<std::string> tokens;
    boost::split(tokens, options, [](char ch) { return ch == ',' || ch == ' '; });
    if (tokens.size() % 2 != 0) {
        std::cerr << "Error: Invalid option string: " << options << std::endl;
        return false;
    }
    for (size_t i = 0; i < tokens.size(); i += 2) {
        if (tokens[i] != "k") {
            std::cerr << "Error: Invalid option: " << tokens[i] << std::endl;
            return false;
        }
        k = int(std::strtol(tokens[i + 1].c_str(), nullptr, 10));
        if (k <= 0) {
            std::cerr << "Error: Invalid k value: " << k << std::endl;
            return false;
        }
    }
    return true;
}

struct Candidate {
    int row;
    double dist;
};

bool search(const Matrix& x, const Matrix& y, const std::string& options, MatrixI* idx,
            Matrix* dist) {
    if (x.cols() != y.cols()) {
        std::cerr << "x and y should have the same number of columns" << std::endl;
        return false;
    }
    int k = 1;
    if (!parseOpts(options, k)) return false;
    const double sentinel = std::numeric_limits<double>::max();
    MatrixI ix(y.rows(), k);
    Matrix dx(y.rows(), k);
    std::vector<Candidate> list;
    list.reserve(size_t(k) + 2);
    const Eigen::Index cols = x.cols();
    for (Eigen::Index q = 0; q < y.rows(); ++q) {
        list.assign(1, Candidate{0, sentinel});
        for (Eigen::Index r = 0; r < x.rows(); ++r) {
            double s = 0;
            for (Eigen::Index c = 0; c < cols; ++c) {
                const double d = x(r, c) - y(q, c);
                s += d * d;
            }
            const double d = std::sqrt(s);
            // Before the first strictly greater entry; NaN and distances not
            // below the sentinel never enter. Only the last entry can be
            // dropped, so a full list is tested against it first.
            if (!(d < list.back().dist) && list.size() > size_t(k)) continue;
            size_t at = 0;
            while (at < list.size() && !(list[at].dist > d)) ++at;
            if (at == list.size()) continue;
            list.insert(list.begin() + long(at), Candidate{int(r), d});
            if (list.size() > size_t(k) + 1) list.pop_back();
        }
        for (int i = 0; i < k; ++i) {
            const Candidate c = size_t(i) < list.size() ? list[size_t(i)] : Candidate{0, sentinel};
            ix(q, i) = c.row;
            dx(q, i) = c.dist;
        }
    }
    if (idx) *idx = std::move(ix);
    if (dist) *dist = std::move(dx);
    return true;
}

}  // namespace

bool knnsearch(const Matrix& x, const Matrix& y, std::string options, MatrixI& idx, Matrix& dist) {
    return search(x, y, options, &idx, &dist);
}
bool knnsearch(const Matrix& x, const Matrix& y, std::string options, MatrixI& idx) {
    return search(x, y, options, &idx, nullptr);
}
bool knnsearch(const Matrix& x, const Matrix& y, std::string options, Matrix& dist) {
    return search(x, y, options, nullptr, &dist);
}

}  // namespace math
