// Curve fitting through MINPACK's lmdif1 and the option-list builder.
#include "math/lsqcurvefit.hpp"

#include <minpack.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace math {

namespace {

// Fits a model by handing MINPACK a plain C callback that recovers its context from a registry.
// lsqcurvefit registers the model and the data, runs lmdif1_, takes over any stored exception,
// clears the registration and then either rethrows or reports the results. During the run
// minpack_fitfunc looks up the entry of the current process and fills in the residuals. The entry
// points to the caller's matrix and vector without owning them, so both must stay alive until
// lmdif1_ returns.
struct MinpackSolver {
    ModelFunction model;
    const Matrix* data;
    const Vector* y;
    std::exception_ptr failure;  // what the model threw, rethrown after lmdif1
};

std::map<int, std::unique_ptr<MinpackSolver>>& Solvers() {
    static std::map<int, std::unique_ptr<MinpackSolver>> solvers;
    return solvers;
}

void init_minpack(ModelFunction model, const Matrix& data, const Vector& y) {
    Solvers()[int(getpid())] = std::make_unique<MinpackSolver>(MinpackSolver{model, &data, &y, {}});
}

void free_minpack() {
    Solvers().erase(int(getpid()));
}

extern "C" void minpack_fitfunc(const int* m, const int* n, const double* x, double* fvec,
                                int* iflag) {
    auto it = Solvers().find(int(getpid()));
    if (it == Solvers().end()) {
        *iflag = -1;
        return;
    }
    MinpackSolver& s = *it->second;
    // An exception must not unwind through MINPACK's C frames: it is kept and
    // a negative flag makes lmdif1 return.
    try {
        // The model takes a Vector, so MINPACK's raw parameter array is copied into one for each
        // evaluation.
        Vector p = Eigen::Map<const Vector>(x, *n);
        if (*iflag == 0) {
            std::printf("fitfunc: ");
            for (int i = 0; i < *n; ++i) std::printf("%.8f ", p(i));
            std::printf("\n");
        }
        const Vector model = s.model(p, *s.data);
        // The model must return at least m values and y must hold as many, since m comes from the
        // rows of the data.
        for (int i = 0; i < *m; ++i) fvec[i] = (*s.y)(i)-model(i);
    } catch (...) {
        s.failure = std::current_exception();
        *iflag = -1;
    }
}

}  // namespace

OptionList optimoptions(const char* solver, ...) {
    OptionList options;
    options["solver"] = solver ? solver : "";
    va_list ap;
    va_start(ap, solver);
    for (;;) {
        // Names and values are read as pointers, so the list must end with a null pointer in a
        // name's place; a null value is stored as an empty string.
        const char* name = va_arg(ap, const char*);
        if (!name) break;
        const char* value = va_arg(ap, const char*);
        options[name] = value ? value : "";
    }
    va_end(ap);
    return options;
}

Vector lsqcurvefit(ModelFunction model, const Vector& x0, const Matrix& data, const Vector& y,
                   const Vector& /*lower*/, const Vector& /*upper*/, const OptionList& /*options*/,
                   double& resnorm, double& /*unused*/, int& exitflag) {
    init_minpack(model, data, y);
    const int one = 1;
    const double tol = std::sqrt(dpmpar_(&one));
    const int m = int(data.rows());
    const int n = int(x0.size());
    // This is the smallest workspace lmdif1 accepts: 10 rows and 3 parameters need 30 + 15 + 10 =
    // 55 doubles.
    const int lwa = m * n + 5 * n + m;
    std::vector<int> iwa(size_t(n > 0 ? n : 1));
    std::vector<double> wa(size_t(lwa > 0 ? lwa : 1));
    std::vector<double> fvec(size_t(m > 0 ? m : 1), 0.0);
    Vector x = x0;
    int info = 0;
    lmdif1_(minpack_fitfunc, &m, &n, x.data(), fvec.data(), &tol, &info, iwa.data(), wa.data(),
            &lwa);
    std::exception_ptr failure;
    // The exception is copied out first because free_minpack destroys the entry that holds it.
    if (auto it = Solvers().find(int(getpid())); it != Solvers().end())
        failure = it->second->failure;
    free_minpack();
    if (failure) std::rethrow_exception(failure);
    exitflag = info;
    resnorm = enorm_(&m, fvec.data());
    return x;
}

size_t minpackRegistrations() {
    return Solvers().size();
}

}  // namespace math
