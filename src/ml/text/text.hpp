// The ML text component: documents (UTF-8 strings) to sparse matrices.
//
//   analyzer.hpp      Analyzer: lossy UTF-8 decoding, ICU root lower-casing,
//                     Unicode word tokens of two or more code points, n-grams
//   term_sort.hpp     sort_by_term, sort_by_count_then_term (the vocabulary orders)
//   norm.hpp          Norm (L1, L2, none), parse_norm, normalize_row
//   count.hpp         CountVectorizer and FittedCountVectorizer (vocabulary,
//                     document frequencies, max_features, binary)
//   hashing.hpp       HashingVectorizer, PreparedHashingVectorizer (FNV-1a
//                     columns, alternating sign, L2 rows; the dense form
//                     bounded by check_dense_size)
//   tfidf.hpp         TfidfTransformer, TfidfVectorizer and their fitted states
//   registration.hpp  the four transformer registrations (the "text" row of
//                     ml::register_all)
//
// Results are ml::SparseMatrix in CSR form, built through its validating
// constructor, rows holding ascending columns. Configurations are immutable
// values (with_params gives a new one and, but for TfidfTransformer's
// "norm", never fails; counts are checked at fit or prepare by the core's
// count rule); fitted states are read-only, so one may serve many threads.
// The DynTransformer slots of the three vectorisers refuse DataSet input;
// the text operations (fit, text_fit_transform, transform) are their
// interface.
//
// bench/ml/bench_ml_text.py, 20,000 ASCII documents of 200 words beside
// scikit-learn 1.2.1 (same vocabulary, structure and values within 1e-12
// first; hashing: same per-row entry counts, values and norms), medians of
// 5 rounds on a loaded shared machine: CountVectorizer fit_transform 1.17 s
// against 4.82 s (4.1x), TfidfVectorizer fit_transform 1.25 s against
// 5.88 s (4.7x), HashingVectorizer transform 0.73 s against 4.56 s (6.2x).
#pragma once

#include "ml/text/analyzer.hpp"
#include "ml/text/count.hpp"
#include "ml/text/hashing.hpp"
#include "ml/text/norm.hpp"
#include "ml/text/registration.hpp"
#include "ml/text/term_sort.hpp"
#include "ml/text/tfidf.hpp"
