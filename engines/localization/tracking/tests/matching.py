"""Total cost of the minimum-weight full matching of each problem in a file.

Each problem is a line "n m" followed by m lines "row column cost"
(zero-based). Costs are shifted by one positive constant, so that no entry
is zero (the sparse matrix would drop it); for a full assignment the shift
adds n times the constant and moves no optimum. One total per line.
"""
import sys

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import min_weight_full_bipartite_matching


def main(path):
    with open(path) as f:
        words = f.read().split()
    at = 0
    out = []
    while at < len(words):
        n, m = int(words[at]), int(words[at + 1])
        at += 2
        block = np.array(words[at:at + 3 * m], dtype=float).reshape(m, 3)
        at += 3 * m
        rows = block[:, 0].astype(int)
        cols = block[:, 1].astype(int)
        costs = block[:, 2]
        shift = 1.0 + np.abs(costs).max()
        matrix = csr_matrix((costs + shift, (rows, cols)), shape=(n, n))
        r, c = min_weight_full_bipartite_matching(matrix)
        total = np.asarray(matrix[r, c]).ravel().sum() - n * shift
        out.append("%.17g" % total)
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
