#define EIGEN_USE_BLAS
#include "ml/linear/normal_equations.hpp"

#include <algorithm>
#include <cstddef>

#include <Eigen/Core>

#include "ml/core/pool.hpp"

namespace quorvel::ml::linear {
namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// 4,096 rows of 50 columns are 1.6 MB: enough work per task for the BLAS.
// The block count is capped so that the p x p partial sums stay within
// 32 MB whatever p is; the blocks follow from the shape alone.
constexpr std::size_t kBlockRows = 4096;
constexpr std::size_t kPartialValues = std::size_t{1} << 22;
constexpr std::size_t kMaxBlocks = 64;
constexpr std::size_t kParallelValues = std::size_t{1} << 18;

}  // namespace

NormalEquations normal_equations(const Matrix& x, std::span<const double> y) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  NormalEquations out{Matrix(p, p), std::vector<double>(p, 0.0)};
  if (n == 0 || p == 0) return out;
  // Taking the pool makes the BLAS single-threaded (pool.hpp) even when the
  // blocks then run here: a BLAS splitting the product over threads of its
  // own would sum in a thread-dependent order, and under load its spinning
  // workers cost more than they save.
  static_cast<void>(pool());
  const std::size_t max_blocks = std::clamp<std::size_t>(kPartialValues / (p * p), 1, kMaxBlocks);
  const std::size_t block_rows = std::max(kBlockRows, (n + max_blocks - 1) / max_blocks);
  const std::size_t blocks = (n + block_rows - 1) / block_rows;
  std::vector<double> partial_gram(blocks * p * p, 0.0);
  std::vector<double> partial_xty(blocks * p, 0.0);
  const auto ep = static_cast<Eigen::Index>(p);
  auto block = [&](std::size_t k) {
    const std::size_t i0 = k * block_rows;
    const auto rows = static_cast<Eigen::Index>(std::min(n, i0 + block_rows) - i0);
    const Eigen::Map<const RowMajor> xb(x.values().data() + i0 * p, rows, ep);
    const Eigen::Map<const Eigen::VectorXd> yb(y.data() + i0, rows);
    Eigen::Map<RowMajor> g(partial_gram.data() + k * p * p, ep, ep);
    g.noalias() = xb.transpose() * xb;
    Eigen::Map<Eigen::VectorXd>(partial_xty.data() + k * p, ep).noalias() = xb.transpose() * yb;
  };
  if (blocks > 1 && n * p >= kParallelValues) {
    for_each_index(blocks, block);
  } else {
    for (std::size_t k = 0; k < blocks; ++k) block(k);
  }
  std::span<double> gram = out.gram.values();
  for (std::size_t k = 0; k < blocks; ++k) {
    const double* g = partial_gram.data() + k * p * p;
    for (std::size_t e = 0; e < p * p; ++e) gram[e] += g[e];
    const double* t = partial_xty.data() + k * p;
    for (std::size_t j = 0; j < p; ++j) out.xty[j] += t[j];
  }
  return out;
}

}  // namespace quorvel::ml::linear
