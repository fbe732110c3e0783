#include "ml/decomposition/lda.hpp"

namespace quorvel::ml::decomposition {

ParamMap LatentDirichletAllocation::get_params() const {
  // The priors are written with the unset value when absent.
  return ParamWriter()
      .count("n_components", n_components)
      .count("max_iter", max_iter)
      .real("learning_decay", learning_decay)
      .optional_real("doc_topic_prior", doc_topic_prior)
      .optional_real("topic_word_prior", topic_word_prior)
      .take();
}

}  // namespace quorvel::ml::decomposition
