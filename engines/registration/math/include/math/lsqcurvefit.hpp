#pragma once
// Nonlinear least-squares curve fitting through MINPACK's lmdif1 (forward
// difference Jacobian, tolerance sqrt(dpmpar(1))), and the option list.
// MINPACK's callback carries no context: the model and the data reach it
// through a registry keyed by the process id, so one fit runs at a time.

#include <map>
#include <string>

#include "math/matrix.hpp"

namespace math {

using OptionList = std::map<std::string, std::string>;
// Model: one value per row of the data matrix.
using ModelFunction = Vector (*)(const Vector& x, const Matrix& data);

// "solver" -> solver, then the (name, value) pairs up to a null name; a
// later pair replaces an earlier value of the same name.
OptionList optimoptions(const char* solver, ...);

// Fits x0 so that model(x, data) matches y (at least rows(data) values).
// Bounds and options are not consulted. resnorm gets the Euclidean norm of
// the residual, exitflag lmdif1's info; `unused` is not written. An
// exception of the model ends the fit and is rethrown with the registry
// cleared.
Vector lsqcurvefit(ModelFunction model, const Vector& x0, const Matrix& data, const Vector& y,
                   const Vector& lower, const Vector& upper, const OptionList& options,
                   double& resnorm, double& unused, int& exitflag);

// Number of registrations held (for checks after a fit).
size_t minpackRegistrations();

}  // namespace math
