#include "ml/decomposition/sparse_pca.hpp"

#include <string>

namespace quorvel::ml::decomposition {
namespace {

template <class Config>
ParamMap dictionary_params(const Config& c) {
  return ParamWriter()
      .count("n_components", c.n_components)
      .real("alpha", c.alpha)
      .count("max_iter", c.max_iter)
      .real("tol", c.tol)
      .take();
}

template <class Config>
Config with_dictionary_params(const Config& c, const ParamMap& params) {
  Config next = c;
  ParamReader(params)
      .count("n_components", next.n_components)
      .real("alpha", next.alpha)
      .count("max_iter", next.max_iter)
      .real("tol", next.tol);
  return next;
}

template <class Config>
Result<std::unique_ptr<DynTransformer>, MlError> construct(const ParamMap& params) {
  Config config;
  if (!params.empty()) config = config.with_params(params);
  return std::unique_ptr<DynTransformer>(std::make_unique<UnfittedTransformer<Config>>(std::move(config)));
}

MlError not_yet(std::string_view name) {
  return MlError::unsupported(std::string(name) + " fitting is not available in this build");
}

}  // namespace

Result<Fitting<FittedSparsePCA>, MlError> SparsePCA::fit_transform(const SparsePCA& /*config*/, MatrixView /*x*/) {
  return Err(not_yet(name));
}

Result<Matrix, MlError> SparsePCA::transform(const FittedSparsePCA& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  return Err(not_yet(name));
}

ParamMap SparsePCA::get_params() const { return dictionary_params(*this); }
SparsePCA SparsePCA::with_params(const ParamMap& params) const { return with_dictionary_params(*this, params); }
Result<std::unique_ptr<DynTransformer>, MlError> SparsePCA::registry_constructor(const ParamMap& params) {
  return construct<SparsePCA>(params);
}

Result<Fitting<FittedDictionaryLearning>, MlError> DictionaryLearning::fit_transform(
    const DictionaryLearning& /*config*/, MatrixView /*x*/) {
  return Err(not_yet(name));
}

Result<Matrix, MlError> DictionaryLearning::transform(const FittedDictionaryLearning& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  return Err(not_yet(name));
}

ParamMap DictionaryLearning::get_params() const { return dictionary_params(*this); }
DictionaryLearning DictionaryLearning::with_params(const ParamMap& params) const {
  return with_dictionary_params(*this, params);
}
Result<std::unique_ptr<DynTransformer>, MlError> DictionaryLearning::registry_constructor(const ParamMap& params) {
  return construct<DictionaryLearning>(params);
}

}  // namespace quorvel::ml::decomposition
