#include "ml/linalg/blas.hpp"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "ml/core/cpu_clones.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::linalg::blas {

namespace {

// Taking the pool is what sets BLAS to one thread; a product reached before
// any pool task must not start BLAS's own threads either.
void pin_blas_threads() {
  static const bool pinned = (static_cast<void>(pool()), true);
  static_cast<void>(pinned);
}

// Rows per BLAS call: far below blasint's range, and small enough that a
// block of a wide operand stays in cache between its uses.
constexpr std::size_t kRowBlock = 4096;

// The blocks of a Gram product run on the pool, each into a p x p part of
// its own, at most kWaveBlocks at once and their parts within this many
// doubles (64 MB), so a tall operand costs no memory per row.
constexpr std::size_t kWaveBlocks = 32;
constexpr std::size_t kPartBudget = std::size_t{8} << 20;

blasint bi(std::size_t v) { return static_cast<blasint>(v); }

// A view as BLAS reads it: in place when its elements lie row- or
// column-major with a positive leading dimension, else a row-major copy.
struct Operand {
  const double* data = nullptr;
  CBLAS_TRANSPOSE trans = CblasNoTrans;
  blasint ld = 1;
  Matrix store;
};

Operand operand(MatrixView v) {
  Operand op;
  const std::size_t r = v.rows();
  const std::size_t c = v.cols();
  const auto wide = static_cast<std::ptrdiff_t>(std::max<std::size_t>(c, 1));
  const auto tall = static_cast<std::ptrdiff_t>(std::max<std::size_t>(r, 1));
  const bool fits = wide < INT_MAX && tall < INT_MAX;
  if (fits && (c == 1 || v.col_stride() == 1) && (r == 1 || (v.row_stride() >= wide && v.row_stride() < INT_MAX))) {
    op.data = v.data();
    op.ld = bi(static_cast<std::size_t>(r == 1 ? wide : v.row_stride()));
    return op;
  }
  if (fits && (r == 1 || v.row_stride() == 1) && (c == 1 || (v.col_stride() >= tall && v.col_stride() < INT_MAX))) {
    op.data = v.data();
    op.trans = CblasTrans;
    op.ld = bi(static_cast<std::size_t>(c == 1 ? tall : v.col_stride()));
    return op;
  }
  op.store = v.to_matrix();
  op.data = op.store.values().data();
  op.ld = bi(std::max<std::size_t>(c, 1));
  return op;
}

// Rows [i0, i1) of an operand: its first element and the same layout.
const double* rows_from(const Operand& op, std::size_t i0) {
  return op.data + (op.trans == CblasNoTrans ? i0 * static_cast<std::size_t>(op.ld) : i0);
}

}  // namespace

void gemm_into(MatrixView a, MatrixView b, double alpha, double beta, std::span<double> out) {
  const std::size_t m = a.rows();
  const std::size_t n = b.cols();
  const std::size_t k = a.cols();
  if (m == 0 || n == 0) return;
  if (k == 0) {
    for (double& v : out.first(m * n)) v = beta == 0.0 ? 0.0 : v * beta;
    return;
  }
  pin_blas_threads();
  const Operand oa = operand(a);
  const Operand ob = operand(b);
  for (std::size_t i0 = 0; i0 < m; i0 += kRowBlock) {
    const std::size_t rows = std::min(kRowBlock, m - i0);
    cblas_dgemm(CblasRowMajor, oa.trans, ob.trans, bi(rows), bi(n), bi(k), alpha, rows_from(oa, i0), oa.ld, ob.data,
                ob.ld, beta, out.data() + i0 * n, bi(n));
  }
}

Matrix product(MatrixView a, MatrixView b) {
  Matrix out(a.rows(), b.cols());
  gemm_into(a, b, 1.0, 0.0, out.values());
  return out;
}

namespace {

// Adds to the upper triangle of each c[t] (p x p, row-major) the products
// of the row blocks in block order: multiply(i0, rows, parts) writes the
// block's `passes` products (upper triangles, beta 0) to parts, t after t.
// Blocks run on the pool a wave at a time, the wave's parts bounded by
// kPartBudget; waves depend on n and p alone, so c does not follow the
// thread count.
void sum_block_products(std::size_t n, std::size_t p, std::size_t passes, const std::vector<double*>& c,
                        const std::function<void(std::size_t, std::size_t, double*)>& multiply) {
  const std::size_t pp = p * p;
  const std::size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  const std::size_t wave = std::min(blocks, std::clamp<std::size_t>(kPartBudget / (passes * pp), 1, kWaveBlocks));
  std::vector<double> parts(wave * passes * pp);
  for (std::size_t w0 = 0; w0 < blocks; w0 += wave) {
    const std::size_t count = std::min(wave, blocks - w0);
    for_each_index(count, [&](std::size_t b) {
      const std::size_t i0 = (w0 + b) * kRowBlock;
      multiply(i0, std::min(kRowBlock, n - i0), parts.data() + b * passes * pp);
    });
    for (std::size_t b = 0; b < count; ++b) {
      for (std::size_t t = 0; t < passes; ++t) {
        const double* part = parts.data() + (b * passes + t) * pp;
        double* into = c[t];
        for (std::size_t i = 0; i < p; ++i) {
          for (std::size_t j = i; j < p; ++j) into[i * p + j] += part[i * p + j];
        }
      }
    }
  }
}

// Blocks go to the pool when there are several and at least two products
// of one operand fit the budget at once; otherwise one accumulating dsyrk.
// The choice ignores the number of operands, so each operand's Gram has
// the same bits however many are formed beside it.
bool pooled_blocks(std::size_t n, std::size_t p) { return n > kRowBlock && kPartBudget / (p * p) >= 2; }

// dsyrk wrote the upper triangle; the lower one mirrors it.
void mirror_upper(Matrix& c) {
  for (std::size_t i = 0; i < c.rows(); ++i) {
    for (std::size_t j = 0; j < i; ++j) c(i, j) = c(j, i);
  }
}

}  // namespace

void rank_k_update(Matrix& c, MatrixView a, double alpha) {
  const std::size_t n = a.rows();
  const std::size_t p = a.cols();
  if (n == 0 || p == 0) return;
  pin_blas_threads();
  // a' a is dsyrk on the transpose's operand: op(a') = a' read as stored.
  const Operand oa = operand(a);
  const CBLAS_TRANSPOSE t = oa.trans == CblasNoTrans ? CblasTrans : CblasNoTrans;
  if (pooled_blocks(n, p)) {
    sum_block_products(n, p, 1, {c.values().data()}, [&](std::size_t i0, std::size_t rows, double* part) {
      cblas_dsyrk(CblasRowMajor, CblasUpper, t, bi(p), bi(rows), alpha, rows_from(oa, i0), oa.ld, 0.0, part, bi(p));
    });
  } else {
    for (std::size_t i0 = 0; i0 < n; i0 += kRowBlock) {
      const std::size_t rows = std::min(kRowBlock, n - i0);
      cblas_dsyrk(CblasRowMajor, CblasUpper, t, bi(p), bi(rows), alpha, rows_from(oa, i0), oa.ld, 1.0,
                  c.values().data(), bi(p));
    }
  }
  mirror_upper(c);
}

std::vector<Matrix> grams_of_blocks(std::size_t n, std::size_t p, std::size_t passes, const BlockFill& fill) {
  std::vector<Matrix> out(passes, Matrix(p, p));
  if (n == 0 || p == 0 || passes == 0) return out;
  pin_blas_threads();
  std::vector<double*> into;
  for (Matrix& m : out) into.push_back(m.values().data());
  if (pooled_blocks(n, p)) {
    sum_block_products(n, p, passes, into, [&](std::size_t i0, std::size_t rows, double* parts) {
      std::vector<double> block(rows * p);
      for (std::size_t t = 0; t < passes; ++t) {
        fill(t, i0, rows, block);
        cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, bi(p), bi(rows), 1.0, block.data(), bi(p), 0.0,
                    parts + t * p * p, bi(p));
      }
    });
  } else {
    std::vector<double> block(std::min(kRowBlock, n) * p);
    for (std::size_t i0 = 0; i0 < n; i0 += kRowBlock) {
      const std::size_t rows = std::min(kRowBlock, n - i0);
      const std::span<double> rows_block = std::span<double>(block).first(rows * p);
      for (std::size_t t = 0; t < passes; ++t) {
        fill(t, i0, rows, rows_block);
        cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, bi(p), bi(rows), 1.0, rows_block.data(), bi(p), 1.0,
                    into[t], bi(p));
      }
    }
  }
  for (Matrix& m : out) mirror_upper(m);
  return out;
}

Matrix gram(MatrixView a) {
  Matrix out(a.cols(), a.cols());
  rank_k_update(out, a, 1.0);
  return out;
}

Matrix squared_distances(MatrixView x, MatrixView c) {
  const std::size_t n = x.rows();
  const std::size_t k = c.rows();
  const std::size_t d = x.cols();
  Matrix out(n, k);
  if (n == 0 || k == 0) return out;
  gemm_into(x, c.transposed(), -2.0, 0.0, out.values());
  std::vector<double> cn(k, 0.0);
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t f = 0; f < d; ++f) cn[j] += c(j, f) * c(j, f);
  }
  for (std::size_t i = 0; i < n; ++i) {
    double xn = 0.0;
    for (std::size_t f = 0; f < d; ++f) xn += x(i, f) * x(i, f);
    for (std::size_t j = 0; j < k; ++j) {
      const double sq = out(i, j) + (xn + cn[j]);
      out(i, j) = sq > 0.0 ? sq : 0.0;
    }
  }
  return out;
}

namespace {

// Rows evaluated side by side: each lane is one row, so the vector units
// carry several rows while every row still sums in the plain loop's order.
constexpr std::size_t kFormLanes = 64;

// Lanes per strip: a full strip's sums stay in vector registers (four of
// AVX2) while the p x p weights stream past, instead of a round trip
// through memory per weight.
constexpr std::size_t kFormStrip = 16;

// q[r] = sum_a d[a][r] (sum_b w[a][b] d[b][r]) for `width` lanes (at most
// kFormStrip) of a feature-major block d (p x kFormLanes); each lane sums in
// the plain loop's order.
inline __attribute__((always_inline)) void strip_forms(const double* __restrict d, const double* __restrict w,
                                                       std::size_t p, std::size_t width, double* __restrict q) {
  double sums[kFormStrip];
  double row[kFormStrip];
  for (std::size_t r = 0; r < width; ++r) sums[r] = 0.0;
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t r = 0; r < width; ++r) row[r] = 0.0;
    for (std::size_t b = 0; b < p; ++b) {
      const double weight = w[a * p + b];
      const double* db = d + b * kFormLanes;
      for (std::size_t r = 0; r < width; ++r) row[r] += weight * db[r];
    }
    const double* da = d + a * kFormLanes;
    for (std::size_t r = 0; r < width; ++r) sums[r] += da[r] * row[r];
  }
  for (std::size_t r = 0; r < width; ++r) q[r] = sums[r];
}

// Four lanes as one value, so the compiler keeps a full strip's sums in
// registers (it spills a plain array of them to memory every weight). The
// operations are lane by lane, so each lane's bits are the loop's.
using Lanes4 = double __attribute__((vector_size(32)));

// Adds a * b lane by lane to `into`, a and b read from memory as they lie
// (a block row need not be 32-byte aligned).
inline __attribute__((always_inline)) void add_product(Lanes4& into, const Lanes4& a, const double* b) {
  Lanes4 v;
  __builtin_memcpy(&v, b, sizeof v);
  into += a * v;
}

// strip_forms for a full strip of kFormStrip lanes.
inline __attribute__((always_inline)) void full_strip_forms(const double* __restrict d, const double* __restrict w,
                                                            std::size_t p, double* __restrict q) {
  static_assert(kFormStrip == 16);
  Lanes4 s0{}, s1{}, s2{}, s3{};
  for (std::size_t a = 0; a < p; ++a) {
    Lanes4 r0{}, r1{}, r2{}, r3{};
    for (std::size_t b = 0; b < p; ++b) {
      const double weight = w[a * p + b];
      const Lanes4 wv = {weight, weight, weight, weight};
      const double* db = d + b * kFormLanes;
      add_product(r0, wv, db);
      add_product(r1, wv, db + 4);
      add_product(r2, wv, db + 8);
      add_product(r3, wv, db + 12);
    }
    // d_a * row, as the loop multiplies; * is commutative bit for bit.
    const double* da = d + a * kFormLanes;
    add_product(s0, r0, da);
    add_product(s1, r1, da + 4);
    add_product(s2, r2, da + 8);
    add_product(s3, r3, da + 12);
  }
  __builtin_memcpy(q, &s0, sizeof s0);
  __builtin_memcpy(q + 4, &s1, sizeof s1);
  __builtin_memcpy(q + 8, &s2, sizeof s2);
  __builtin_memcpy(q + 12, &s3, sizeof s3);
}

// q[r] = sum_a d[a][r] (sum_b w[a][b] d[b][r]) for the rows r < lanes of a
// feature-major block d (p x kFormLanes), a strip of lanes at a time.
QUORVEL_ML_AVX2_CLONES void block_forms(const double* __restrict d, const double* __restrict w, std::size_t p,
                                        std::size_t lanes, double* __restrict q) {
  std::size_t r0 = 0;
  for (; r0 + kFormStrip <= lanes; r0 += kFormStrip) full_strip_forms(d + r0, w, p, q + r0);
  if (r0 < lanes) strip_forms(d + r0, w, p, lanes - r0, q + r0);
}

}  // namespace

std::vector<double> quadratic_forms(MatrixView x, MatrixView a, std::span<const double> centre) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  std::vector<double> q(n, 0.0);
  if (n == 0 || p == 0) return q;
  const Matrix w = a.to_matrix();
  const std::size_t blocks = (n + kFormLanes - 1) / kFormLanes;
  // Blocks of rows on the pool; each row's form is its own, so the split
  // changes nothing.
  for_each_range(blocks, 4, [&](std::size_t lo, std::size_t hi) {
    std::vector<double> block(p * kFormLanes);
    for (std::size_t b = lo; b != hi; ++b) {
      const std::size_t i0 = b * kFormLanes;
      const std::size_t lanes = std::min(kFormLanes, n - i0);
      for (std::size_t r = 0; r < lanes; ++r) {
        if (centre.empty()) {
          for (std::size_t f = 0; f < p; ++f) block[f * kFormLanes + r] = x(i0 + r, f);
        } else {
          for (std::size_t f = 0; f < p; ++f) block[f * kFormLanes + r] = x(i0 + r, f) - centre[f];
        }
      }
      block_forms(block.data(), w.values().data(), p, lanes, q.data() + i0);
    }
  });
  return q;
}

}  // namespace quorvel::ml::linalg::blas
