#include "ml/cluster/affinity_propagation.hpp"

#include "ml/cluster/frame.hpp"

namespace quorvel::ml::cluster {

Result<FittedAffinityPropagation, MlError> AffinityPropagation::fit(const AffinityPropagation& /*config*/, MatrixView /*x*/) {
  return Err(MlError::unsupported("AffinityPropagation fitting is not available in this build"));
}

std::vector<double> AffinityPropagation::predict(const FittedAffinityPropagation& fitted, MatrixView x) {
  return predict_nearest_centre(fitted.cluster_centers.view(), x, -1.0);
}

ParamMap AffinityPropagation::get_params() const { return ParamWriter().real("damping", damping).count("max_iter", max_iter).count("convergence_iter", convergence_iter).optional_real("preference", preference).take(); }

AffinityPropagation AffinityPropagation::with_params(const ParamMap& params) const {
  AffinityPropagation next = *this;
  ParamReader(params).real("damping", next.damping).count("max_iter", next.max_iter).count("convergence_iter", next.convergence_iter).optional_real("preference", next.preference);
  return next;
}

}  // namespace quorvel::ml::cluster
