#include "ml/decomposition/fastica.hpp"

namespace quorvel::ml::decomposition {

ParamMap FastICA::get_params() const {
  // n_components is written only when set.
  ParamWriter writer;
  if (n_components) writer.count("n_components", *n_components);
  return writer.count("max_iter", max_iter).real("tol", tol).take();
}

}  // namespace quorvel::ml::decomposition
