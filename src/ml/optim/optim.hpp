// The ML minimisers shared across estimator families.
//
//   lbfgs.hpp   lbfgs_minimize (limited-memory BFGS with 10 correction pairs
//               and a halving line search) and lbfgs_direction, the two-loop
//               recursion; used by logistic regression and the generalised
//               linear models
#pragma once

#include "ml/optim/lbfgs.hpp"
