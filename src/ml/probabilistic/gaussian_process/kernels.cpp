/*
 * Builds a binary tree of covariance functions, evaluates it and converts it to and from a flat
 * parameter vector. Sum and Product nodes own two children and combine their matrices cell by
 * cell, while leaves hold one number and fill a matrix from the two row sets. Calls pass down the
 * tree left before right, and theta and with_theta depend on sharing that order. Parameters leave
 * as logs and come back through exp, so a finite vector yields positive values short of underflow
 * or overflow.
 */
#include "ml/probabilistic/gaussian_process/kernels.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "common/float_text.hpp"

namespace quorvel::ml::probabilistic {
namespace {

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kSqrt5 = 2.23606797749979;
constexpr double kFiveThirds = 1.6666666666666667;

// Compares identity, not contents: a copy holding equal rows is a different view.
bool same_view(MatrixView a, MatrixView b) noexcept {
  return a.data() == b.data() && a.rows() == b.rows() && a.cols() == b.cols() &&
         a.row_stride() == b.row_stride() && a.col_stride() == b.col_stride();
}

double squared_distance(MatrixView a, std::size_t i, MatrixView b, std::size_t j) noexcept {
  double s = 0.0;
  for (std::size_t k = 0; k < a.cols(); ++k) {
    const double d = a(i, k) - b(j, k);
    s += d * d;
  }
  return s;
}

// Takes the distance already divided by the length scale. The infinity test is needed because an
// infinite nu fails both tolerance tests and would take the last form. With t = 1, nu 0.5 gives
// 0.368, nu 1.5 gives 2.732 * exp(-1.732) = 0.483, and the last form gives 0.524.
double matern_value(double t, double nu) noexcept {
  if (nu == INFINITY) return std::exp(-t * t / 2.0);
  if (std::fabs(nu - 0.5) < 1e-10) return std::exp(-t);
  if (std::fabs(nu - 1.5) < 1e-10) return (1.0 + kSqrt3 * t) * std::exp(-kSqrt3 * t);
  return (1.0 + kSqrt5 * t + kFiveThirds * t * t) * std::exp(-kSqrt5 * t);
}

}  // namespace

GpKernel GpKernel::rbf(double length_scale) { return GpKernel(Tag::Rbf, length_scale, 0.0); }
GpKernel GpKernel::matern(double length_scale, double nu) { return GpKernel(Tag::Matern, length_scale, nu); }
GpKernel GpKernel::white(double noise_level) { return GpKernel(Tag::White, noise_level, 0.0); }
GpKernel GpKernel::constant(double constant_value) { return GpKernel(Tag::Constant, constant_value, 0.0); }

GpKernel GpKernel::sum(GpKernel left, GpKernel right) {
  GpKernel k(Tag::Sum, 0.0, 0.0);
  k.left_ = std::make_unique<GpKernel>(std::move(left));
  k.right_ = std::make_unique<GpKernel>(std::move(right));
  return k;
}

GpKernel GpKernel::product(GpKernel left, GpKernel right) {
  // Reuses sum to take ownership of both children; only the tag differs.
  GpKernel k = sum(std::move(left), std::move(right));
  k.tag_ = Tag::Product;
  return k;
}

GpKernel::GpKernel(const GpKernel& other) : tag_(other.tag_), value_(other.value_), nu_(other.nu_) {
  if (other.left_) left_ = std::make_unique<GpKernel>(*other.left_);
  if (other.right_) right_ = std::make_unique<GpKernel>(*other.right_);
}

GpKernel& GpKernel::operator=(const GpKernel& other) {
  // The copy is complete before the move assignment releases the old tree, so assigning a kernel
  // from its own child works and a failed allocation leaves the target unchanged.
  if (this != &other) *this = GpKernel(other);
  return *this;
}

Matrix GpKernel::evaluate(MatrixView a, MatrixView b) const {
  const std::size_t n1 = a.rows();
  const std::size_t n2 = b.rows();
  if (tag_ == Tag::Sum || tag_ == Tag::Product) {
    // Both children receive the very same views, which lets a White leaf deep in the tree still
    // recognise a matrix paired with itself.
    Matrix out = left_->evaluate(a, b);
    const Matrix other = right_->evaluate(a, b);
    auto o = out.values();
    auto r = other.values();
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = tag_ == Tag::Sum ? o[i] + r[i] : o[i] * r[i];
    return out;
  }
  // The White case writes at most the diagonal and relies on this matrix starting at zero.
  Matrix out(n1, n2);
  switch (tag_) {
    case Tag::Rbf:
      for (std::size_t i = 0; i < n1; ++i) {
        for (std::size_t j = 0; j < n2; ++j) {
          // Rows (0, 0) and (3, 4) with length scale 5 give exp(-25 / 50) = 0.607.
          out(i, j) = std::exp(-squared_distance(a, i, b, j) / (2.0 * value_ * value_));
        }
      }
      break;
    case Tag::Matern:
      for (std::size_t i = 0; i < n1; ++i) {
        for (std::size_t j = 0; j < n2; ++j) out(i, j) = matern_value(std::sqrt(squared_distance(a, i, b, j)) / value_, nu_);
      }
      break;
    case Tag::White:
      if (n1 > 0 && same_view(a, b)) {
        for (std::size_t i = 0; i < n1; ++i) out(i, i) = value_;
      }
      break;
    // Only Constant arrives here, since Sum and Product returned above.
    default:
      for (double& v : out.values()) v = value_;
      break;
  }
  return out;
}

// Must equal the number of values append_theta pushes, because rebuilt splits the vector by it. A
// Matern leaf counts 1, as nu is not tuned.
std::size_t GpKernel::n_hyperparameters() const noexcept {
  if (tag_ == Tag::Sum || tag_ == Tag::Product) return left_->n_hyperparameters() + right_->n_hyperparameters();
  return 1;
}

void GpKernel::append_theta(std::vector<double>& out) const {
  if (left_) {
    left_->append_theta(out);
    right_->append_theta(out);
    return;
  }
  out.push_back(std::log(value_));
}

std::vector<double> GpKernel::theta() const {
  std::vector<double> out;
  out.reserve(n_hyperparameters());
  append_theta(out);
  return out;
}

// Needs exactly n_hyperparameters() values and does not check, so with_theta does so once at the
// root. For Sum(Rbf, White) and theta {0.693, -0.693}, split is 1: the left leaf gets exp(0.693) =
// 2 and the right one 0.5.
GpKernel GpKernel::rebuilt(std::span<const double> theta) const {
  if (!left_) return GpKernel(tag_, std::exp(theta[0]), nu_);
  const std::size_t split = left_->n_hyperparameters();
  GpKernel k = sum(left_->rebuilt(theta.first(split)), right_->rebuilt(theta.subspan(split)));
  // sum tagged the node Sum; this restores Product where needed.
  k.tag_ = tag_;
  return k;
}

Result<GpKernel, MlError> GpKernel::with_theta(std::span<const double> theta) const {
  const std::size_t p = n_hyperparameters();
  if (theta.size() != p) {
    return Err(MlError::invalid_input("theta has " + std::to_string(theta.size()) + " values, kernel expects " +
                                      std::to_string(p)));
  }
  return rebuilt(theta);
}

std::string GpKernel::text() const {
  switch (tag_) {
    case Tag::Rbf:
      return "Rbf(RbfKernel { length_scale: " + common::debug_float(value_) + " })";
    case Tag::Matern:
      return "Matern(MaternKernel { length_scale: " + common::debug_float(value_) + ", nu: " + common::debug_float(nu_) + " })";
    case Tag::White:
      return "White(WhiteKernel { noise_level: " + common::debug_float(value_) + " })";
    case Tag::Constant:
      return "Constant(ConstantKernel { constant_value: " + common::debug_float(value_) + " })";
    case Tag::Sum:
      return "Sum(" + left_->text() + ", " + right_->text() + ")";
    case Tag::Product:
      return "Product(" + left_->text() + ", " + right_->text() + ")";
  }
  return {};
}

}  // namespace quorvel::ml::probabilistic
