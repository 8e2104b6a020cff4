// Nearest-neighbour search over a k-d tree, with its option string.
#include "math/knnsearch.hpp"

#include <algorithm>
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

// The rows of x with finite coordinates in a k-d tree: nodes split at the
// median of their widest coordinate, each with the box of its rows. Rows
// with other coordinates are never at a finite distance and stay out.
class Tree {
  public:
    explicit Tree(const Matrix& x) : x_(x), dims_(x.cols()) {
        for (Eigen::Index r = 0; r < x.rows(); ++r) {
            bool finite = true;
            for (Eigen::Index c = 0; c < dims_ && finite; ++c) finite = std::isfinite(x(r, c));
            if (finite) rows_.push_back(int(r));
        }
        if (!rows_.empty()) build(0, rows_.size());
    }

    // The k smallest (distance, row) pairs from query row q of y, ascending;
    // the distance is computed as the plain search computes it.
    void search(const Matrix& y, Eigen::Index q, size_t k, std::vector<Candidate>& best) const {
        best.clear();
        if (nodes_.empty()) return;
        query_.resize(size_t(dims_));
        for (Eigen::Index c = 0; c < dims_; ++c) query_[size_t(c)] = y(q, c);
        visit(0, k, best);
    }

  private:
    struct Node {
        size_t first, last;  // its rows in rows_
        int left = -1, right = -1;
        std::vector<double> low, high;
    };

    int build(size_t first, size_t last) {
        const int id = int(nodes_.size());
        nodes_.push_back(Node{first, last, -1, -1, std::vector<double>(size_t(dims_)),
                              std::vector<double>(size_t(dims_))});
        Eigen::Index widest = 0;
        double width = -1;
        for (Eigen::Index c = 0; c < dims_; ++c) {
            double lo = x_(rows_[first], c), hi = lo;
            for (size_t i = first + 1; i < last; ++i) {
                lo = std::min(lo, x_(rows_[i], c));
                hi = std::max(hi, x_(rows_[i], c));
            }
            nodes_[size_t(id)].low[size_t(c)] = lo;
            nodes_[size_t(id)].high[size_t(c)] = hi;
            if (hi - lo > width) {
                width = hi - lo;
                widest = c;
            }
        }
        if (last - first <= kLeaf || !(width > 0)) return id;
        const size_t mid = first + (last - first) / 2;
        std::nth_element(rows_.begin() + long(first), rows_.begin() + long(mid),
                         rows_.begin() + long(last),
                         [&](int a, int b) { return x_(a, widest) < x_(b, widest); });
        const int left = build(first, mid);
        const int right = build(mid, last);
        nodes_[size_t(id)].left = left;
        nodes_[size_t(id)].right = right;
        return id;
    }

    // Lower bound of the distance from the query to the node's box; NaN
    // coordinates give no bound.
    double bound(const Node& n) const {
        double s = 0;
        for (Eigen::Index c = 0; c < dims_; ++c) {
            const double v = query_[size_t(c)];
            double d = 0;
            if (v < n.low[size_t(c)]) d = n.low[size_t(c)] - v;
            if (v > n.high[size_t(c)]) d = v - n.high[size_t(c)];
            s += d * d;
        }
        return std::sqrt(s);
    }

    // Far enough that none of its rows can enter a full list, with room for
    // rounding in both distances.
    static bool beyond(double bound, size_t k, const std::vector<Candidate>& best) {
        return best.size() >= k && bound > best.back().dist * (1 + 1e-9);
    }

    void visit(int id, size_t k, std::vector<Candidate>& best) const {
        const Node& n = nodes_[size_t(id)];
        if (n.left < 0) {
            for (size_t i = n.first; i < n.last; ++i) consider(rows_[i], k, best);
            return;
        }
        const double a = bound(nodes_[size_t(n.left)]), b = bound(nodes_[size_t(n.right)]);
        const int first = b < a ? n.right : n.left, second = first == n.left ? n.right : n.left;
        const double fb = first == n.left ? a : b, sb = first == n.left ? b : a;
        if (!beyond(fb, k, best)) visit(first, k, best);
        if (!beyond(sb, k, best)) visit(second, k, best);
    }

    void consider(int r, size_t k, std::vector<Candidate>& best) const {
        double s = 0;
        for (Eigen::Index c = 0; c < dims_; ++c) {
            const double d = x_(r, c) - query_[size_t(c)];
            s += d * d;
        }
        const double d = std::sqrt(s);
        if (!(d < std::numeric_limits<double>::max())) return;
        auto before = [](const Candidate& u, const Candidate& v) {
            return u.dist < v.dist || (u.dist == v.dist && u.row < v.row);
        };
        const Candidate c{r, d};
        if (best.size() >= k && !before(c, best.back())) return;
        best.insert(std::upper_bound(best.begin(), best.end(), c, before), c);
        if (best.size() > k) best.pop_back();
    }

    static constexpr size_t kLeaf = 8;
    const Matrix& x_;
    const Eigen::Index dims_;
    std::vector<int> rows_;
    std::vector<Node> nodes_;
    mutable std::vector<double> query_;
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
    // The k nearest by distance, ties in row order; NaN and distances not
    // below the largest double never count.
    const Tree tree(x);
    std::vector<Candidate> list;
    list.reserve(size_t(k) + 1);
    for (Eigen::Index q = 0; q < y.rows(); ++q) {
        tree.search(y, q, size_t(k), list);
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
