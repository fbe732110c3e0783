#include "ml/cluster/optics.hpp"

#include "ml/cluster/frame.hpp"

namespace quorvel::ml::cluster {

Result<FittedOPTICS, MlError> OPTICS::fit(const OPTICS& /*config*/, MatrixView /*x*/) {
  return Err(MlError::unsupported("OPTICS fitting is not available in this build"));
}

std::vector<double> OPTICS::predict(const FittedOPTICS& fitted, MatrixView x) {
  (void)x;
  return labels_as_floats(fitted.labels);
}

ParamMap OPTICS::get_params() const { return ParamWriter().count("min_samples", min_samples).real("max_eps", max_eps).real("xi", xi).take(); }

OPTICS OPTICS::with_params(const ParamMap& params) const {
  OPTICS next = *this;
  ParamReader(params).count("min_samples", next.min_samples).real("max_eps", next.max_eps).real("xi", next.xi);
  return next;
}

}  // namespace quorvel::ml::cluster
