#include "ml/preprocessing/polynomial.hpp"

#include <algorithm>

#include "ml/core/checks.hpp"
#include "ml/preprocessing/dyn_forms.hpp"
#include "ml/core/output_buffer.hpp"

namespace quorvel::ml::preprocessing {
namespace {

// Counts saturate here, far above any size check_dense_size lets through.
constexpr std::uint64_t kCap = std::uint64_t{1} << 62;

std::uint64_t capped_add(std::uint64_t a, std::uint64_t b) { return std::min(kCap, a + b); }  // a, b <= kCap
std::uint64_t capped_mul(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return p > kCap ? kCap : static_cast<std::uint64_t>(p);
}

// C(n, k), saturating at kCap. Runs over min(k, n - k) factors; below n / 2
// the binomials grow, so past about 64 factors they have passed the cap and
// the loop has stopped.
std::uint64_t binomial(std::uint64_t n, std::uint64_t k) {
  if (k > n) return 0;
  k = std::min(k, n - k);
  unsigned __int128 r = 1;
  for (std::uint64_t i = 0; i < k; ++i) {
    r = r * (n - i) / (i + 1);  // exact: r is C(n, i)
    if (r > kCap) return kCap;
  }
  return static_cast<std::uint64_t>(r);
}

struct TermCount {
  std::uint64_t terms = 0;  // without the bias
  std::uint64_t pairs = 0;
};

// The terms polynomial_terms would make, and their pairs, in closed form.
TermCount count_terms(std::uint64_t n, std::uint64_t d, bool interaction_only) {
  if (n == 0) return {};
  if (!interaction_only) {
    // Monomials of degree 1..d in n variables; those holding a given column
    // are the monomials of degree <= d - 1 times it.
    const std::uint64_t nd = std::min(kCap, n + std::min(d, kCap));
    return {binomial(nd, n) - 1, capped_mul(n, binomial(nd - 1, n))};
  }
  TermCount c;
  std::uint64_t choose = 1;  // C(n, k)
  for (std::uint64_t k = 1; k <= std::min(d, n); ++k) {
    choose = static_cast<std::uint64_t>(static_cast<unsigned __int128>(choose) * (n - k + 1) / k);
    c.terms = capped_add(c.terms, choose);
    c.pairs = capped_add(c.pairs, capped_mul(k, choose));
    if (c.terms >= kCap || choose >= kCap / n) {
      // Further binomials only grow until n / 2, and the sum has passed any limit.
      c.terms = c.pairs = kCap;
      break;
    }
  }
  return c;
}

// b^e by repeated squaring, from 1.0.
double integer_power(double b, std::uint64_t e) {
  double r = 1.0;
  while (true) {
    if (e & 1) r *= b;
    e >>= 1;
    if (e == 0) return r;
    b *= b;
  }
}

// Each term's product, 1.0 times its `longest` table entries in order; the
// common lengths are unrolled (Longest 0: the length given at run time).
template <std::size_t Longest>
void append_products(const std::size_t* slot, std::size_t terms, const double* powers, std::vector<double>& values,
                     std::size_t longest = Longest) {
  for (std::size_t k = 0; k < terms; ++k) {
    double product = 1.0;
    if constexpr (Longest != 0) {
      for (std::size_t s = 0; s < Longest; ++s) product *= powers[slot[s]];
      slot += Longest;
    } else {
      for (std::size_t s = 0; s < longest; ++s) product *= powers[*slot++];
    }
    values.push_back(product);
  }
}

}  // namespace

void polynomial_terms(std::size_t n, std::uint64_t degree, bool interaction_only, std::vector<PolynomialTerm>& out) {
  if (n == 0 || degree == 0) return;
  // One frame per depth: the column and exponent tried there, and the
  // degree of the term before it.
  struct Frame {
    std::size_t column;
    std::uint64_t exponent;
    std::uint64_t degree_before;
  };
  std::vector<Frame> stack{{0, 1, 0}};
  PolynomialTerm working;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::uint64_t most = interaction_only ? 1 : degree - f.degree_before;
    if (f.exponent > most) {
      ++f.column;
      f.exponent = 1;
    }
    if (f.column >= n) {
      stack.pop_back();
      if (!stack.empty()) {
        working.pairs.pop_back();
        ++stack.back().exponent;
      }
      continue;
    }
    working.pairs.emplace_back(f.column, f.exponent);
    out.push_back(working);
    const std::uint64_t reached = f.degree_before + f.exponent;
    if (reached < degree && f.column + 1 < n) {
      const std::size_t next = f.column + 1;
      stack.push_back({next, 1, reached});
    } else {
      working.pairs.pop_back();
      ++f.exponent;
    }
  }
}

ParamMap PolynomialFeatures::get_params() const {
  return {{"degree", ParamValue::integer(params_.degree)},
          {"include_bias", ParamValue::boolean(params_.include_bias)},
          {"interaction_only", ParamValue::boolean(params_.interaction_only)}};
}

PolynomialFeatures PolynomialFeatures::with_params(const ParamMap& params) const {
  PolynomialFeaturesParams p = params_;
  ParamReader(params)
      .count("degree", p.degree)
      .flag("interaction_only", p.interaction_only)
      .flag("include_bias", p.include_bias);
  return PolynomialFeatures(p);
}

Result<FittedPolynomialFeatures, MlError> PolynomialFeatures::fit(MatrixView x) const {
  if (params_.degree < 1) return Err(MlError::invalid_parameter("degree", "must be >= 1"));
  const auto degree = static_cast<std::uint64_t>(params_.degree);
  const TermCount count = count_terms(x.cols(), degree, params_.interaction_only);
  const std::uint64_t columns = capped_add(count.terms, params_.include_bias ? 1 : 0);
  QV_TRY(check_dense_size(std::max<std::size_t>(x.rows(), 1), columns));
  // The term list itself: one entry per term and one per pair.
  QV_TRY(check_dense_size(capped_add(columns, count.pairs), 1));
  std::vector<PolynomialTerm> terms;
  terms.reserve(columns);
  if (params_.include_bias) terms.emplace_back();
  polynomial_terms(x.cols(), degree, params_.interaction_only, terms);
  return FittedPolynomialFeatures(std::move(terms), x.cols(), params_);
}

Result<FitTransformed<FittedPolynomialFeatures>, MlError> PolynomialFeatures::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedPolynomialFeatures fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedPolynomialFeatures>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedPolynomialFeatures::transform(MatrixView x) const {
  QV_TRY(detail::check_features(n_features_, x.cols()));
  QV_TRY(check_dense_size(x.rows(), terms_.size()));
  // Every power a term can take, x[c]^e for e up to the largest exponent,
  // is made once per row; a term is then 1.0 times its powers in pair order,
  // the same products as raising each pair on its own. The table has at most
  // one entry per term, and one more holding 1.0: every term reads as many
  // entries as the longest, the short ones padded with that 1.0 (x * 1.0 is
  // x to the bit), so the loop over a row's terms has no varying branch.
  std::uint64_t top = 0;
  std::size_t longest = 0;
  for (const auto& t : terms_) {
    longest = std::max(longest, t.pairs.size());
    for (const auto& [c, e] : t.pairs) top = std::max(top, e);
  }
  const std::size_t width = static_cast<std::size_t>(top);
  const std::size_t one = n_features_ * width;  // the table's 1.0
  std::vector<std::size_t> slots(terms_.size() * longest, one);
  for (std::size_t k = 0; k < terms_.size(); ++k) {
    std::size_t s = k * longest;
    for (const auto& [c, e] : terms_[k].pairs) slots[s++] = c * width + static_cast<std::size_t>(e - 1);
  }
  std::vector<double> powers(one + 1, 1.0);
  // Appended in order into reserved room: the output is written once, with
  // no zero-filling pass before it.
  std::vector<double> values = output_room(x.rows() * terms_.size());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t c = 0; c < n_features_; ++c) {
      const double v = x(i, c);
      for (std::size_t e = 1; e <= width; ++e) powers[c * width + e - 1] = integer_power(v, e);
    }
    switch (longest) {
      case 1: append_products<1>(slots.data(), terms_.size(), powers.data(), values); break;
      case 2: append_products<2>(slots.data(), terms_.size(), powers.data(), values); break;
      case 3: append_products<3>(slots.data(), terms_.size(), powers.data(), values); break;
      default: append_products<0>(slots.data(), terms_.size(), powers.data(), values, longest); break;
    }
  }
  return Matrix::from_values(x.rows(), terms_.size(), std::move(values));
}

QV_ML_DEFINE_SLOTS(PolynomialFeatures, FittedPolynomialFeatures, detail::Names::Dropped)

}  // namespace quorvel::ml::preprocessing
