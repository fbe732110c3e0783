#include "ml/cluster/birch.hpp"

#include "ml/cluster/frame.hpp"

namespace quorvel::ml::cluster {

Result<FittedBirch, MlError> Birch::fit(const Birch& /*config*/, MatrixView /*x*/) {
  return Err(MlError::unsupported("Birch fitting is not available in this build"));
}

std::vector<double> Birch::predict(const FittedBirch& fitted, MatrixView x) {
  return predict_nearest_centre(fitted.cluster_centers.view(), x, -1.0);
}

ParamMap Birch::get_params() const { return ParamWriter().real("threshold", threshold).count("branching_factor", branching_factor).optional_count("n_clusters", n_clusters).take(); }

Birch Birch::with_params(const ParamMap& params) const {
  Birch next = *this;
  ParamReader(params).real("threshold", next.threshold).count("branching_factor", next.branching_factor).optional_count("n_clusters", next.n_clusters);
  return next;
}

}  // namespace quorvel::ml::cluster
