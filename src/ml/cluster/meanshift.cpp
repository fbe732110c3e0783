#include "ml/cluster/meanshift.hpp"

#include "ml/cluster/frame.hpp"

namespace quorvel::ml::cluster {

Result<FittedMeanShift, MlError> MeanShift::fit(const MeanShift& /*config*/, MatrixView /*x*/) {
  return Err(MlError::unsupported("MeanShift fitting is not available in this build"));
}

std::vector<double> MeanShift::predict(const FittedMeanShift& fitted, MatrixView x) {
  return predict_nearest_centre(fitted.cluster_centers.view(), x, 0.0);
}

ParamMap MeanShift::get_params() const { return ParamWriter().optional_real("bandwidth", bandwidth).count("max_iter", max_iter).take(); }

MeanShift MeanShift::with_params(const ParamMap& params) const {
  MeanShift next = *this;
  ParamReader(params).optional_real("bandwidth", next.bandwidth).count("max_iter", next.max_iter);
  return next;
}

}  // namespace quorvel::ml::cluster
