// The covariance functions of the Gaussian-process regressor: four leaves
// (Rbf, Matern, White, Constant), each with one hyper-parameter, combined by
// Sum and Product. A kernel is a plain value; copies are deep.
//
//   Rbf       exp(-r^2 / (2 l^2))
//   Matern    t = r / l: nu +inf exp(-t^2 / 2); |nu - 0.5| < 1e-10 exp(-t);
//             |nu - 1.5| < 1e-10 (1 + sqrt3 t) exp(-sqrt3 t); any other nu
//             (NaN included) the 5/2 form (1 + sqrt5 t + 5/3 t^2) exp(-sqrt5 t)
//   White     noise_level on the diagonal when A and B are one view (the same
//             storage, shape and strides, n > 0), zeros otherwise: noise goes
//             on the training covariance only
//   Constant  constant_value everywhere
//   Sum / Product  element-wise over both sides evaluated on the same A, B
//
// theta: the natural logs of the hyper-parameters, left before right;
// with_theta rebuilds the same tree from such a vector (a Matern leaf keeps
// its nu) and refuses one of another length with InvalidInput "theta has {m}
// values, kernel expects {p}". text() is the diagnostic form, e.g.
// "Sum(Rbf(RbfKernel { length_scale: 2.0 }), White(WhiteKernel { noise_level: 0.5 }))",
// floats in debug_float's form.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

class GpKernel {
 public:
  enum class Tag { Rbf, Matern, White, Constant, Sum, Product };

  static GpKernel rbf(double length_scale);
  static GpKernel matern(double length_scale, double nu);
  static GpKernel white(double noise_level);
  static GpKernel constant(double constant_value);
  static GpKernel sum(GpKernel left, GpKernel right);
  static GpKernel product(GpKernel left, GpKernel right);

  GpKernel(const GpKernel& other);
  GpKernel& operator=(const GpKernel& other);
  GpKernel(GpKernel&&) noexcept = default;
  GpKernel& operator=(GpKernel&&) noexcept = default;
  ~GpKernel() = default;

  Tag tag() const noexcept { return tag_; }
  // The leaf's hyper-parameter (length_scale, noise_level, constant_value).
  double value() const noexcept { return value_; }
  double nu() const noexcept { return nu_; }
  const GpKernel& left() const noexcept { return *left_; }
  const GpKernel& right() const noexcept { return *right_; }

  // The a.rows() x b.rows() covariance; a and b have equal column counts.
  Matrix evaluate(MatrixView a, MatrixView b) const;
  std::size_t n_hyperparameters() const noexcept;
  std::vector<double> theta() const;
  Result<GpKernel, MlError> with_theta(std::span<const double> theta) const;
  std::string text() const;

 private:
  GpKernel(Tag tag, double value, double nu) : tag_(tag), value_(value), nu_(nu) {}
  void append_theta(std::vector<double>& out) const;
  GpKernel rebuilt(std::span<const double> theta) const;

  Tag tag_ = Tag::Rbf;
  double value_ = 1.0;
  double nu_ = 0.0;
  std::unique_ptr<GpKernel> left_;
  std::unique_ptr<GpKernel> right_;
};

}  // namespace quorvel::ml::probabilistic
