/*
 * Turns documents into rows of hashed term counts with nothing learned from the corpus.
 * HashingVectorizer holds raw parameters; its transforms call prepare(), which validates them and
 * yields the PreparedHashingVectorizer that does the work. That object runs hash_row on each
 * document and writes the surviving entries to a CSR builder or a dense matrix. The scratch
 * buffers belong to a single transform call and are refilled for each document, so no result
 * depends on an earlier row.
 */
#include "ml/text/hashing.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/text/text_support.hpp"

namespace quorvel::ml::text {
namespace {

// One row's (column, value) sums, ascending, normalised and cut.
void hash_row(const PreparedHashingVectorizer& p, std::string_view document, AnalyzerScratch& scratch,
              std::vector<std::pair<std::uint64_t, double>>& cells, std::vector<double>& values,
              std::vector<std::uint64_t>& columns) {
  cells.clear();
  const std::uint64_t n = p.n_features();
  const bool alternate = p.alternate_sign();
  p.analyzer().for_each_term(document, scratch, [&](std::string_view term) {
    const std::uint64_t h = fnv1a64(term);
    // Column and sign come from the same hash: with n = 8 and h = 0x8000000000000003 the cell is
    // (3, -1.0), or (3, 1.0) without alternate_sign. n must not be 0, which prepare() ensures.
    cells.emplace_back(h % n, alternate && (h >> 63) != 0 ? -1.0 : 1.0);
  });
  // Sorting puts equal columns side by side for the summing loop and gives the ascending order
  // CsrBuilder expects. An unstable sort is enough, as sums of 1.0 and -1.0 do not depend on their
  // order.
  std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  values.clear();
  columns.clear();
  // Each pass consumes one run of equal columns: (3, 1), (3, -1), (7, 1) gives columns 3, 7 and
  // values 0, 1. The cancelled column stays here and is dropped by the callers' cut.
  for (std::size_t i = 0; i < cells.size();) {
    double sum = 0.0;
    std::size_t j = i;
    while (j < cells.size() && cells[j].first == cells[i].first) sum += cells[j++].second;
    columns.push_back(cells[i].first);
    values.push_back(sum);
    i = j;
  }
  normalize_row(values, p.norm());
}

// Applied after normalisation. Sums before it are whole numbers, so in any realistic row only
// cancelled columns fall under the cut.
constexpr double kCut = 1e-15;

}  // namespace

void HashingParams::apply(const ParamMap& params) {
  ParamReader(params)
      .count("n_features", n_features)
      .count("ngram_range_min", ngram_range_min)
      .count("ngram_range_max", ngram_range_max)
      .flag("lowercase", lowercase)
      .flag("alternate_sign", alternate_sign);
}

Result<SparseMatrix, MlError> PreparedHashingVectorizer::transform(std::span<const std::string> documents) const {
  if (documents.empty()) return Err(MlError::invalid_input("corpus must not be empty"));
  CsrBuilder out(documents.size());
  AnalyzerScratch scratch;
  std::vector<std::pair<std::uint64_t, double>> cells;
  std::vector<double> values;
  std::vector<std::uint64_t> columns;
  for (const std::string& document : documents) {
    hash_row(*this, document, scratch, cells, values, columns);
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (std::fabs(values[k]) > kCut) out.push(static_cast<std::size_t>(columns[k]), values[k]);
    }
    // Runs even when the document left no entries, so that row numbers keep matching document
    // numbers.
    out.end_row();
  }
  return std::move(out).finish(static_cast<std::size_t>(n_features_));
}

Result<Matrix, MlError> PreparedHashingVectorizer::transform_dense(std::span<const std::string> documents) const {
  if (documents.empty()) return Err(MlError::invalid_input("corpus must not be empty"));
  QV_TRY(check_dense_size(documents.size(), static_cast<std::size_t>(n_features_)));
  Matrix out(documents.size(), static_cast<std::size_t>(n_features_));
  AnalyzerScratch scratch;
  std::vector<std::pair<std::uint64_t, double>> cells;
  std::vector<double> values;
  std::vector<std::uint64_t> columns;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    hash_row(*this, documents[i], scratch, cells, values, columns);
    for (std::size_t k = 0; k < values.size(); ++k) {
      // Only surviving entries are written; the other cells keep what the Matrix constructor gave
      // them.
      if (std::fabs(values[k]) > kCut) out(i, static_cast<std::size_t>(columns[k])) = values[k];
    }
  }
  return out;
}

HashingVectorizer HashingVectorizer::with_params(const ParamMap& params) const {
  HashingParams p = params_;
  p.apply(params);
  return HashingVectorizer(p);
}

// The constructor it calls is private, so a PreparedHashingVectorizer starts out with n_features
// of at least 1, and the modulo in hash_row relies on that.
Result<PreparedHashingVectorizer, MlError> HashingVectorizer::prepare() const {
  QV_TRY_ASSIGN(const auto n_features, check_count<std::uint64_t>("n_features", params_.n_features, 1));
  QV_TRY_ASSIGN(Analyzer analyzer,
                Analyzer::create({params_.ngram_range_min, params_.ngram_range_max, params_.lowercase}));
  return PreparedHashingVectorizer(n_features, analyzer, params_.alternate_sign);
}

Result<SparseMatrix, MlError> HashingVectorizer::text_fit_transform(std::span<const std::string> documents) const {
  return transform(documents);
}

// Prepares afresh on every call, and a bad parameter is reported before an empty corpus is. To
// transform many batches, call prepare() once and keep its result.
Result<SparseMatrix, MlError> HashingVectorizer::transform(std::span<const std::string> documents) const {
  QV_TRY_ASSIGN(const PreparedHashingVectorizer prepared, prepare());
  return prepared.transform(documents);
}

Result<Matrix, MlError> HashingVectorizer::transform_dense(std::span<const std::string> documents) const {
  QV_TRY_ASSIGN(const PreparedHashingVectorizer prepared, prepare());
  return prepared.transform_dense(documents);
}

Result<FitTransformResult, MlError> HashingVectorizer::dyn_fit_transform(const DataSet&,
                                                                         std::optional<VectorView>) const {
  return Err(MlError::invalid_input(text_input_refusal("HashingVectorizer")));
}

Result<DataSet, MlError> HashingVectorizer::dyn_transform(const DataSet&) const {
  return Err(MlError::not_fitted_text(not_fitted_refusal("HashingVectorizer")));
}

std::unique_ptr<DynTransformer> HashingVectorizer::clone_box() const {
  return std::make_unique<HashingVectorizer>(*this);
}

}  // namespace quorvel::ml::text
