#include "ml/decomposition/kernel_approximation.hpp"

#include <string>

namespace quorvel::ml::decomposition {
namespace {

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

Result<Fitting<FittedRBFSampler>, MlError> RBFSampler::fit_transform(const RBFSampler& /*config*/, MatrixView /*x*/) {
  return Err(not_yet(name));
}

Result<Matrix, MlError> RBFSampler::transform(const FittedRBFSampler& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  return Err(not_yet(name));
}

ParamMap RBFSampler::get_params() const {
  return ParamWriter().real("gamma", gamma).count("n_components", n_components).take();
}

RBFSampler RBFSampler::with_params(const ParamMap& params) const {
  RBFSampler next = *this;
  ParamReader(params).real("gamma", next.gamma).count("n_components", next.n_components);
  return next;
}

Result<std::unique_ptr<DynTransformer>, MlError> RBFSampler::registry_constructor(const ParamMap& params) {
  return construct<RBFSampler>(params);
}

Result<Fitting<FittedNystroem>, MlError> Nystroem::fit_transform(const Nystroem& /*config*/, MatrixView /*x*/) {
  return Err(not_yet(name));
}

Result<Matrix, MlError> Nystroem::transform(const FittedNystroem& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  return Err(not_yet(name));
}

ParamMap Nystroem::get_params() const {
  ParamWriter writer;
  writer.count("n_components", n_components);
  if (gamma) writer.real("gamma", *gamma);
  return writer.take();
}

Nystroem Nystroem::with_params(const ParamMap& params) const {
  Nystroem next = *this;
  ParamReader(params).count("n_components", next.n_components);
  const auto found = params.find("gamma");
  if (found != params.end() && found->second.as_float() != nullptr) next.gamma = *found->second.as_float();
  return next;
}

Result<std::unique_ptr<DynTransformer>, MlError> Nystroem::registry_constructor(const ParamMap& params) {
  return construct<Nystroem>(params);
}

}  // namespace quorvel::ml::decomposition
