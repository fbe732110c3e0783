/*
 * Ties each text transformer's name to a function that builds it from a parameter map and to one
 * that gives its default parameters. The constructors return the object behind a DynTransformer
 * pointer, so callers need not know the concrete type. Nothing is registered until
 * register_text_transformers is called.
 */
#include "ml/text/registration.hpp"

#include <memory>

#include "ml/text/count.hpp"
#include "ml/text/hashing.hpp"
#include "ml/text/tfidf.hpp"

namespace quorvel::ml::text {
namespace {

ParamMap no_params() { return {}; }

// Fits types whose with_params returns a plain T. TfidfTransformer's returns a Result, hence its
// separate function below.
template <class T>
Result<std::unique_ptr<DynTransformer>, MlError> construct_infallible(const ParamMap& params) {
  if (params.empty()) return std::unique_ptr<DynTransformer>(std::make_unique<T>());
  return std::unique_ptr<DynTransformer>(std::make_unique<T>(T().with_params(params)));
}

Result<std::unique_ptr<DynTransformer>, MlError> construct_tfidf_transformer(const ParamMap& params) {
  if (params.empty()) return std::unique_ptr<DynTransformer>(std::make_unique<TfidfTransformer>());
  // A norm that does not parse returns from here with its error, before anything is allocated for
  // the transformer.
  QV_TRY_ASSIGN(TfidfTransformer t, TfidfTransformer().with_params(params));
  return std::unique_ptr<DynTransformer>(std::make_unique<TfidfTransformer>(t));
}

}  // namespace

const TransformerRegistration kCountVectorizerRegistration{"CountVectorizer", &construct_infallible<CountVectorizer>,
                                                           &no_params};
const TransformerRegistration kHashingVectorizerRegistration{
    "HashingVectorizer", &construct_infallible<HashingVectorizer>, &no_params};
const TransformerRegistration kTfidfTransformerRegistration{"TfidfTransformer", &construct_tfidf_transformer,
                                                            &no_params};
const TransformerRegistration kTfidfVectorizerRegistration{"TfidfVectorizer", &construct_infallible<TfidfVectorizer>,
                                                           &no_params};

void register_text_transformers() {
  register_transformer(kCountVectorizerRegistration);
  register_transformer(kHashingVectorizerRegistration);
  register_transformer(kTfidfTransformerRegistration);
  register_transformer(kTfidfVectorizerRegistration);
}

}  // namespace quorvel::ml::text
