#include "ml/decomposition/factor_analysis.hpp"

namespace quorvel::ml::decomposition {

ParamMap FactorAnalysis::get_params() const {
  return ParamWriter().count("n_components", n_components).count("max_iter", max_iter).real("tol", tol).take();
}

}  // namespace quorvel::ml::decomposition
