#include "ml/decomposition/tsne.hpp"

namespace quorvel::ml::decomposition {

ParamMap TSNE::get_params() const {
  return ParamWriter()
      .count("n_components", n_components)
      .real("perplexity", perplexity)
      .real("learning_rate", learning_rate)
      .count("n_iter", n_iter)
      .real("theta", theta)
      .take();
}

}  // namespace quorvel::ml::decomposition
