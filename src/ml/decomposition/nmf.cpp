#include "ml/decomposition/nmf.hpp"

namespace quorvel::ml::decomposition {

ParamMap NMF::get_params() const {
  return ParamWriter().count("n_components", n_components).count("max_iter", max_iter).real("tol", tol).take();
}

}  // namespace quorvel::ml::decomposition
