// A test double for cross-validation and the searches: it predicts
// scale * x[i][0] (Float parameter "scale", default 1), or NaN for every row
// when the Bool parameter "nan" is true; its fit fails with InvalidInput
// "refused: {tag}" when the Text parameter "fail" is set (after the delay
// when the tag starts with "slow"), or "fold without
// {v}" when a configured target value is missing from the training rows
// (a fold failure; the first configured value's failure comes after a
// delay, so later failures finish first). Every fit is counted.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/float_text.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::ml::model_selection::testing {

struct ProbeOptions {
  // Targets whose absence from a fold's training rows fails that fit.
  std::vector<double> fail_without;
  // Slept before failing for want of fail_without[0], or for a "slow" tag.
  std::chrono::milliseconds fail_delay{0};
  std::shared_ptr<std::atomic<int>> fits = std::make_shared<std::atomic<int>>(0);
};

class ProbeModel final : public DynFittedModel {
 public:
  ProbeModel(double scale, bool nan) : scale_(scale), nan_(nan) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    std::vector<double> out(x.rows());
    for (std::size_t i = 0; i < x.rows(); ++i) out[i] = nan_ ? std::nan("") : scale_ * x(i, 0);
    return out;
  }

 private:
  double scale_;
  bool nan_;
};

class ProbeEstimator final : public DynEstimator {
 public:
  explicit ProbeEstimator(ProbeOptions options = {}, ParamMap params = {})
      : options_(std::move(options)), params_(std::move(params)) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView, VectorView y, const FitOptions&) const override {
    ++*options_.fits;
    std::string failure;
    bool slow = false;
    if (auto it = params_.find("fail"); it != params_.end() && it->second.as_text()) {
      failure = "refused: " + *it->second.as_text();
      slow = it->second.as_text()->starts_with("slow");
    }
    for (std::size_t k = 0; failure.empty() && k < options_.fail_without.size(); ++k) {
      const double v = options_.fail_without[k];
      bool present = false;
      for (std::size_t i = 0; i < y.size(); ++i) present = present || y[i] == v;
      if (!present) {
        failure = "fold without " + common::shortest_float(v);
        slow = k == 0;
      }
    }
    if (!failure.empty()) {
      if (slow) std::this_thread::sleep_for(options_.fail_delay);
      return Err(MlError::invalid_input(failure));
    }
    double scale = 1.0;
    bool nan = false;
    if (auto it = params_.find("scale"); it != params_.end() && it->second.as_float()) scale = *it->second.as_float();
    if (auto it = params_.find("nan"); it != params_.end() && it->second.as_bool()) nan = *it->second.as_bool();
    return std::unique_ptr<DynFittedModel>(std::make_unique<ProbeModel>(scale, nan));
  }
  ParamMap get_params() const override { return params_; }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override {
    ParamMap merged = params_;
    for (const auto& [name, value] : map) merged[name] = value;
    return std::unique_ptr<DynEstimator>(std::make_unique<ProbeEstimator>(options_, std::move(merged)));
  }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<ProbeEstimator>(*this); }
  EstimatorKind kind() const override { return EstimatorKind::Regressor; }

  int fits() const { return options_.fits->load(); }

 private:
  ProbeOptions options_;
  ParamMap params_;
};

}  // namespace quorvel::ml::model_selection::testing
