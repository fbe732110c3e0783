/*
 * Learns a vocabulary from documents and counts its terms into CSR rows. Fitting works in two
 * stages: gather numbers terms as they first appear, then choose_vocabulary sorts and trims them
 * and turns those provisional ids into final columns. text_fit_transform keeps the per-document
 * counts from the first stage and renumbers them, while transform analyses documents afresh and
 * looks each term up. Both build their rows through append_row, which is what keeps their results
 * equal.
 */
#include "ml/text/count.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/text/term_sort.hpp"
#include "ml/text/text_support.hpp"

namespace quorvel::ml::text {
namespace {

// Marks an id without a column; no real column index can reach this value.
constexpr std::size_t kDropped = std::numeric_limits<std::size_t>::max();

// Every document's distinct term ids with their counts, and each term's
// document frequency; ids number the terms in order of first sight.
struct Gathered {
  Vocabulary ids;  // term -> id, later term -> column
  std::vector<std::uint64_t> document_frequency;  // by id
  std::vector<std::size_t> row_start;  // documents + 1 offsets into entries
  std::vector<std::pair<std::size_t, std::uint64_t>> entries;  // (id, count), ascending id per document
};

// With keep_rows false only the ids and document frequencies are filled, which is all that fit
// needs and saves holding the entries of the whole corpus.
Gathered gather(const Analyzer& analyzer, std::span<const std::string> documents, bool keep_rows) {
  Gathered g;
  g.row_start.reserve(keep_rows ? documents.size() + 1 : 0);
  if (keep_rows) g.row_start.push_back(0);
  AnalyzerScratch scratch;
  std::vector<std::size_t> seen;
  for (const std::string& document : documents) {
    seen.clear();
    analyzer.for_each_term(document, scratch, [&](std::string_view term) {
      auto it = g.ids.find(term);
      if (it == g.ids.end()) {
        // The next id is the current length of document_frequency, so the push below must follow
        // each insertion to keep ids and slots in step.
        it = g.ids.emplace(std::string(term), g.document_frequency.size()).first;
        g.document_frequency.push_back(0);
      }
      seen.push_back(it->second);
    });
    // Sorting brings equal ids together, so each run is one distinct term. With seen = {0, 1, 0}
    // the runs are {0, 0} and {1}: counts 2 and 1, while each document frequency rises by just 1.
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < seen.size();) {
      std::size_t j = i + 1;
      while (j < seen.size() && seen[j] == seen[i]) ++j;
      ++g.document_frequency[seen[i]];
      if (keep_rows) g.entries.emplace_back(seen[i], static_cast<std::uint64_t>(j - i));
      i = j;
    }
    // Pushed even when the document gave no terms, so that row d always spans row_start[d] to
    // row_start[d + 1].
    if (keep_rows) g.row_start.push_back(g.entries.size());
  }
  return g;
}

// Steps 4 to 6 of the fit: picks and orders the vocabulary. Gives the
// column of every id (kDropped for terms left out) and the feature names;
// g.ids becomes the vocabulary (term -> column).
Result<std::pair<std::vector<std::size_t>, std::vector<std::string>>, MlError> choose_vocabulary(
    Gathered& g, std::optional<std::int64_t> max_features) {
  std::vector<TermCount> terms;
  terms.reserve(g.ids.size());
  for (const auto& [term, id] : g.ids) terms.emplace_back(term, g.document_frequency[id]);
  sort_by_term(terms);
  // The cast relies on check_fit_params having refused negative values. A cap of 0 passes that
  // check, empties the list here and ends in the error below.
  if (max_features && static_cast<std::uint64_t>(*max_features) < terms.size()) {
    sort_by_count_then_term(terms);
    terms.resize(static_cast<std::size_t>(*max_features));
    sort_by_term(terms);
  }
  if (terms.empty()) {
    return Err(MlError::invalid_input(
        "after applying min_df/max_df/max_features, vocabulary is empty — all terms were filtered out"));
  }
  std::vector<std::size_t> column_of_id(g.document_frequency.size(), kDropped);
  std::vector<std::string> names;
  names.reserve(terms.size());
  for (std::size_t j = 0; j < terms.size(); ++j) {
    // The lookup needs the term's text, so it must come before the move on the next line. It also
    // relies on g.ids still holding ids, which the loop further down overwrites.
    column_of_id[g.ids.find(terms[j].first)->second] = j;
    names.push_back(std::move(terms[j].first));
  }
  for (auto it = g.ids.begin(); it != g.ids.end();) {
    const std::size_t column = column_of_id[it->second];
    if (column == kDropped) {
      // erase returns the iterator after the removed element, so the walk continues without
      // touching an invalidated one.
      it = g.ids.erase(it);
    } else {
      it->second = column;
      ++it;
    }
  }
  return std::pair{std::move(column_of_id), std::move(names)};
}

// Sorted (column, count) pairs of one row into the CSR arrays.
void append_row(std::vector<std::pair<std::size_t, std::uint64_t>>& row, bool binary, CsrBuilder& out) {
  // Input may be unordered and may repeat a column: transform adds one pair per occurrence, and
  // ids in ascending order need not map to ascending columns. For example (2,1), (0,1), (2,1)
  // becomes column 0 with 1 and column 2 with 2.
  std::sort(row.begin(), row.end());
  for (std::size_t i = 0; i < row.size();) {
    std::size_t j = i;
    double count = 0.0;
    while (j < row.size() && row[j].first == row[i].first) count += row[j++].second;
    out.push(row[i].first, binary ? 1.0 : count);
    i = j;
  }
  // Runs for an empty row as well, so the matrix keeps one row per document.
  out.end_row();
}

Result<void, MlError> check_fit_params(const CountParams& p) {
  QV_TRY(check_ngram_range(p.ngram_range_min, p.ngram_range_max));
  if (p.max_features) QV_TRY(check_count("max_features", *p.max_features, 0));
  return {};
}

}  // namespace

void CountParams::apply(const ParamMap& params) {
  ParamReader(params)
      .optional_count("max_features", max_features)
      .count("ngram_range_min", ngram_range_min)
      .count("ngram_range_max", ngram_range_max)
      .flag("lowercase", lowercase)
      .flag("binary", binary);
}

FittedCountVectorizer::FittedCountVectorizer(std::vector<std::string> names, Analyzer analyzer, bool binary)
    : feature_names_(std::move(names)), analyzer_(analyzer), binary_(binary) {}

Result<SparseMatrix, MlError> FittedCountVectorizer::transform(std::span<const std::string> documents) const {
  if (documents.empty()) return Err(MlError::invalid_input("corpus must not be empty"));
  CsrBuilder out(documents.size());
  AnalyzerScratch scratch;
  std::vector<std::pair<std::size_t, std::uint64_t>> row;
  for (const std::string& document : documents) {
    row.clear();
    analyzer_.for_each_term(document, scratch, [&](std::string_view term) {
      // Vocabulary's hash and equality are transparent, so the lookup takes the view without
      // building a string.
      if (auto it = vocabulary_.find(term); it != vocabulary_.end()) row.emplace_back(it->second, 1);
    });
    append_row(row, binary_, out);
  }
  return std::move(out).finish(feature_names_.size());
}

CountVectorizer CountVectorizer::with_params(const ParamMap& params) const {
  CountParams p = params_;
  p.apply(params);
  return CountVectorizer(p);
}

Result<FittedCountVectorizer, MlError> CountVectorizer::fit(std::span<const std::string> documents) const {
  QV_TRY(check_fit_params(params_));
  if (documents.empty()) return Err(MlError::invalid_input("corpus must not be empty"));
  QV_TRY_ASSIGN(Analyzer analyzer, Analyzer::create(params_.analyzer_settings()));
  Gathered g = gather(analyzer, documents, false);
  QV_TRY_ASSIGN(auto chosen, choose_vocabulary(g, params_.max_features));
  FittedCountVectorizer fitted(std::move(chosen.second), analyzer, params_.binary);
  // choose_vocabulary has already replaced the ids in this map with columns, so it can be moved in
  // as it stands.
  fitted.vocabulary_ = std::move(g.ids);
  return fitted;
}

Result<CountFitTransform, MlError> CountVectorizer::text_fit_transform(std::span<const std::string> documents) const {
  QV_TRY(check_fit_params(params_));
  if (documents.empty()) return Err(MlError::invalid_input("corpus must not be empty"));
  QV_TRY_ASSIGN(Analyzer analyzer, Analyzer::create(params_.analyzer_settings()));
  Gathered g = gather(analyzer, documents, true);
  QV_TRY_ASSIGN(auto chosen, choose_vocabulary(g, params_.max_features));
  // Refers into chosen, which must outlive the loop; moving chosen.second out later leaves this
  // part intact.
  const std::vector<std::size_t>& column_of_id = chosen.first;
  CsrBuilder out(documents.size());
  std::vector<std::pair<std::size_t, std::uint64_t>> row;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    row.clear();
    for (std::size_t k = g.row_start[d]; k < g.row_start[d + 1]; ++k) {
      const auto [id, count] = g.entries[k];
      // Terms cut by max_features still have entries from gather, so they are skipped here.
      if (column_of_id[id] != kDropped) row.emplace_back(column_of_id[id], count);
    }
    append_row(row, params_.binary, out);
  }
  FittedCountVectorizer fitted(std::move(chosen.second), analyzer, params_.binary);
  fitted.vocabulary_ = std::move(g.ids);
  // The width is read from the fitted object because the names have been moved out of chosen by
  // now.
  QV_TRY_ASSIGN(SparseMatrix counts, std::move(out).finish(fitted.feature_names_.size()));
  return CountFitTransform{std::move(fitted), std::move(counts)};
}

Result<FitTransformResult, MlError> CountVectorizer::dyn_fit_transform(const DataSet&, std::optional<VectorView>) const {
  return Err(MlError::invalid_input(text_input_refusal("CountVectorizer")));
}

Result<DataSet, MlError> CountVectorizer::dyn_transform(const DataSet&) const {
  return Err(MlError::not_fitted_text(not_fitted_refusal("CountVectorizer")));
}

std::unique_ptr<DynTransformer> CountVectorizer::clone_box() const { return std::make_unique<CountVectorizer>(*this); }

}  // namespace quorvel::ml::text
