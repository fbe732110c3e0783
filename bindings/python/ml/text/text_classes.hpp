// The text-feature classes of quorvel.ml over ml/text/: CountVectorizer,
// TfidfVectorizer and TfidfTransformer on the unsupervised frame's state
// (unsupervised_frame.hpp: parameter record, state lock around the fitted
// record, "<Class>(fitted)" / "<Class>(unfitted)"), and the stateless
// HashingVectorizer, "HashingVectorizer(n_features=<n>)".
//
// A corpus is any sequence of str but a str itself (TypeError "Can't
// extract `str` to `Vec`", sequence_args.hpp); a str that does not encode
// to UTF-8 (a lone surrogate) is the encoder's UnicodeEncodeError. The
// analyzer is the engine's word analyzer with its fixed token pattern; the
// document-frequency limits are fixed so that every seen term is kept and
// only max_features can shrink the vocabulary.
//
//   fit(corpus) -> None        the core runs before the state lock, which
//                              is held only to store; a failure keeps the
//                              previous model
//   transform(corpus)          under the lock, on the stored model; a dense
//                              float64 array (documents, columns); unfitted:
//                              RuntimeError "<Class> is not fitted yet --
//                              call fit() first"
//   fit_transform(corpus)      fit, then the weights of the same documents
//   get_vocabulary()           CountVectorizer: dict term -> column, in
//                              ascending term order
//   get_feature_names_out()    the terms in column order
//   TfidfTransformer.fit(x) / transform(x)   x a 2-D float64 ndarray of
//                              counts; only cells above 0 take part (a
//                              negative or NaN cell gives 0.0)
//   HashingVectorizer.transform / fit_transform(corpus); fit(_corpus)
//                              converts and discards it, returns None
//
// Results wider than the engine's dense limit are RuntimeError with its
// size text before anything is allocated. Core errors are RuntimeError
// with the engine's display text.
//
// Thread safety: as the frame; everything needs the interpreter lock.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "ml/text/count.hpp"
#include "ml/text/hashing.hpp"
#include "ml/text/tfidf.hpp"
#include "ml/unsupervised/unsupervised_frame.hpp"

namespace quorvel::python::ml {

QV_UNSUPERVISED_CLASS(CountVectorizer, quorvel::ml::text::CountParams, quorvel::ml::text::FittedCountVectorizer)
QV_UNSUPERVISED_CLASS(TfidfVectorizer, quorvel::ml::text::TfidfVectorizerParams,
                      quorvel::ml::text::FittedTfidfVectorizer)
QV_UNSUPERVISED_CLASS(TfidfTransformer, quorvel::ml::text::TfidfParams, quorvel::ml::text::FittedTfidfTransformer)

struct HashingVectorizerClass {
  static constexpr const char* kName = "HashingVectorizer";
  using Value = quorvel::ml::text::HashingParams;
  static frame::ClassSpec spec();
};
using PyHashingVectorizer = frame::Class<HashingVectorizerClass>;

}  // namespace quorvel::python::ml
