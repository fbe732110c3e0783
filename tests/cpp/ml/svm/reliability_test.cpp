// Seeded fits of the four kernel machines on awkward data: duplicate rows,
// constant columns, values of +-1e300, no columns. Each either refuses with
// a typed error or returns a model whose numbers are all finite, within a
// small iteration budget. Run under the address and undefined-behaviour
// sanitizers by scripts/sanitize.sh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/svm/linear.hpp"
#include "ml/svm/nu.hpp"
#include "ml/svm/one_class.hpp"
#include "ml/svm/svc.hpp"
#include "ml/svm/svr.hpp"
#include "svm_test_support.hpp"

namespace quorvel::ml::svm {
namespace {

using testing::error_text;

struct Draw {
  Matrix x;
  std::vector<double> labels;
  std::vector<double> targets;
};

Draw awkward_data(std::uint64_t seed) {
  MlRng rng(seed);
  const auto below = [&rng](std::uint64_t n) { return rng.next_u64() % n; };
  const std::size_t n = 1 + below(300);
  const std::size_t d = below(5);  // 0 columns too
  Draw draw{Matrix(n, d), std::vector<double>(n), std::vector<double>(n)};
  const int flavour = static_cast<int>(below(4));
  for (std::size_t i = 0; i < n; ++i) {
    // Duplicate rows: every third row repeats its predecessor.
    const bool repeat = flavour == 1 && i > 0 && i % 3 == 0;
    for (std::size_t j = 0; j < d; ++j) {
      double v = static_cast<double>(rng.next_u64() >> 11) * 0x1p-52 - 1.0;
      if (flavour == 2 && j == 0) v = 4.0;                                  // a constant column
      if (flavour == 3 && below(7) == 0) v = below(2) == 0 ? 1e300 : -1e300;  // extremes
      draw.x(i, j) = repeat ? draw.x(i - 1, j) : v;
    }
    draw.labels[i] = static_cast<double>(below(2));
    draw.targets[i] = (d > 0 ? draw.x(i, 0) : 0.0) * 0.5 + static_cast<double>(below(100)) * 0.01;
  }
  return draw;
}

template <class Fitted>
void expect_typed_or_finite(const Result<Fitted, MlError>& r, const std::string& what) {
  if (!r.ok()) {
    EXPECT_FALSE(r.error().to_string().empty()) << what;
    return;
  }
  EXPECT_TRUE(std::isfinite(r->intercept)) << what;
  for (const double c : r->dual_coef) EXPECT_TRUE(std::isfinite(c)) << what;
  EXPECT_EQ(r->support.size(), r->dual_coef.size()) << what;
  EXPECT_EQ(r->support_vectors.rows(), r->support.size()) << what;
}

TEST(SvmReliability, AwkwardDataGivesTypedErrorsOrFiniteModels) {
  std::size_t fitted = 0;
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    const Draw draw = awkward_data(seed);
    const auto kernel = static_cast<SvmKernel>(seed % 4);
    const std::string what = "seed " + std::to_string(seed) + " kernel " + std::to_string(seed % 4) + " " +
                             std::to_string(draw.x.rows()) + " x " + std::to_string(draw.x.cols());
    SVCParams svc;
    svc.kernel = kernel;
    svc.max_iter = 500;
    const auto a = fit_svc(svc, draw.x, draw.labels);
    expect_typed_or_finite(a, "SVC " + what);
    NuSVCParams nu_svc;
    nu_svc.kernel = kernel;
    nu_svc.nu = 0.3;
    nu_svc.max_iter = 500;
    const auto b = fit_nu_svc(nu_svc, draw.x, draw.labels);
    expect_typed_or_finite(b, "NuSVC " + what);
    SVRParams svr;
    svr.kernel = kernel;
    svr.max_iter = 50;
    const auto c = fit_svr(svr, draw.x, draw.targets);
    expect_typed_or_finite(c, "SVR " + what);
    NuSVRParams nu_svr;
    nu_svr.kernel = kernel;
    nu_svr.max_iter = 50;
    const auto e = fit_nu_svr(nu_svr, draw.x, draw.targets);
    expect_typed_or_finite(e, "NuSVR " + what);
    fitted += a.ok() + b.ok() + c.ok() + e.ok();
    // A fitted classifier answers one of its labels for each training row.
    if (a.ok()) {
      auto p = a->predict(draw.x);
      ASSERT_TRUE(p.ok()) << error_text(p);
      for (const double v : *p) EXPECT_TRUE(v == a->classes[0] || v == a->classes[1]) << what;
    }
  }
  EXPECT_GT(fitted, 50u);  // the draws are awkward, not all refused
}

TEST(SvmReliability, AnOverflowingKernelIsRefusedNotFittedAsNothing) {
  // x . z overflows for the linear and polynomial kernels: the regression
  // sweeps would skip every NaN residual, call that converged and answer 0
  // everywhere; an infinite default gamma (no columns) meets a zero distance.
  const Matrix extreme = testing::matrix_of({{0}, {1e300}, {2}, {-1e300}});
  const std::vector<double> y{0, 1, 0, 1};
  const std::string refused = "numerical error: kernel value is not finite: scale the features or lower gamma";
  for (const SvmKernel kernel : {SvmKernel::Linear, SvmKernel::Poly}) {
    SVRParams svr;
    svr.kernel = kernel;
    EXPECT_EQ(error_text(fit_svr(svr, extreme, y)), refused);
    NuSVRParams nu_svr;
    nu_svr.kernel = kernel;
    EXPECT_EQ(error_text(fit_nu_svr(nu_svr, extreme, y)), refused);
    SVCParams svc;
    svc.kernel = kernel;
    EXPECT_EQ(error_text(fit_svc(svc, extreme, y)), refused);
  }
  const Matrix no_columns(4, 0);
  EXPECT_EQ(error_text(fit_svc(SVCParams{}, no_columns, y)), refused);
  EXPECT_EQ(error_text(fit_nu_svr(NuSVRParams{}, no_columns, y)), refused);
  // The linear kernel on no columns is all zeros, finite: a model.
  SVCParams linear;
  linear.kernel = SvmKernel::Linear;
  EXPECT_TRUE(fit_svc(linear, no_columns, y).ok());
}

// The linear and one-class machines on the same draws, 1 to 300 rows, with
// three labels for LinearSVC on every fifth: typed errors or finite
// models, in a bounded number of passes.
TEST(SvmReliability, LinearAndOneClassMachinesOnAwkwardData) {
  std::size_t fitted = 0;
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    Draw draw = awkward_data(seed);
    const std::string what = "seed " + std::to_string(seed) + " " + std::to_string(draw.x.rows()) + " x " +
                             std::to_string(draw.x.cols());
    if (seed % 5 == 0) {
      for (std::size_t i = 0; i < draw.labels.size(); ++i) draw.labels[i] = static_cast<double>(i % 3);
    }
    const auto svc = fit_linear_svc({.max_iter = 200}, draw.x, draw.labels);
    const auto svr = fit_linear_svr({.epsilon = 0.1, .max_iter = 200}, draw.x, draw.targets);
    NuSVCParams one;
    one.kernel = static_cast<SvmKernel>(seed % 4);
    one.nu = 0.05 + static_cast<double>(seed % 10) * 0.1;
    one.max_iter = 2000;
    const auto oc = fit_one_class_svm(one, draw.x);
    if (seed % 5 == 0 && draw.labels.size() >= 3) {
      EXPECT_NE(error_text(svc).find("found 3 classes"), std::string::npos) << what;
    }
    for (const std::string& e : {error_text(svc), error_text(svr), error_text(oc)}) EXPECT_FALSE(e.empty()) << what;
    if (svc.ok()) {
      for (double w : svc->coef) EXPECT_TRUE(std::isfinite(w)) << what;
      const auto p = svc->predict(draw.x);
      ASSERT_TRUE(p.ok());
      for (double v : *p) EXPECT_TRUE(v == svc->classes[0] || v == svc->classes[1]) << what;
    }
    if (svr.ok()) {
      EXPECT_TRUE(std::isfinite(svr->intercept)) << what;
      for (double w : svr->coef) EXPECT_TRUE(std::isfinite(w)) << what;
    }
    if (oc.ok()) {
      EXPECT_TRUE(std::isfinite(oc->rho)) << what;
      for (double a : oc->dual_coef) EXPECT_TRUE(std::isfinite(a)) << what;
      EXPECT_EQ(oc->support_vectors.rows(), oc->support.size()) << what;
    }
    fitted += svc.ok() + svr.ok() + oc.ok();
  }
  EXPECT_GT(fitted, 100u);
}

}  // namespace
}  // namespace quorvel::ml::svm
