// The eleven decomposition classes, each over its engine config from
// ml/decomposition/: PCA, IncrementalPCA, KernelPCA, TruncatedSVD
// (projections), FastICA, FactorAnalysis, NMF, LatentDirichletAllocation
// (latent factors), SparsePCA, DictionaryLearning (sparse coding) and TSNE
// (a fit-only embedding).
//
// Methods are the unsupervised frame's forms (unsupervised_frame.hpp):
// fit, fit_transform (the new record's own transform of the same x, so it
// equals a transform issued right after it; KernelPCA and TSNE hand back a
// copy of the embedding their fit made) and transform, which TSNE has not.
// PCA.inverse_transform is x · components + mean, refusing a column count
// other than the component count with the dimension-mismatch error.
// IncrementalPCA.partial_fit fits a new state on an unfitted object and
// otherwise adds x to the stored state as one batch, which the engine
// commits only when the whole update succeeds; a batch_size of 0 is
// refused at fit. NMF and LatentDirichletAllocation drop the training
// factors their fit computes: the stored record holds only what transform
// and components_ read.
//
// Attributes copy out of the record: components_ (k x p) on all but
// FastICA, KernelPCA and IncrementalPCA (FactorAnalysis's loadings, held
// features-first by the engine, are turned); PCA's explained_variance_ and
// explained_variance_ratio_; TSNE's embedding_ and kl_divergence_.
// Constructors convert their arguments by kind and test no range; the
// engine tests ranges at fit. KernelPCA's kernel text is matched exactly
// after every argument is converted; another text is ValueError "Unknown
// kernel: '<text>'. Use 'rbf', 'linear', 'poly', 'sigmoid', or 'cosine'.".
// Engine errors, among them a kernel or affinity matrix past the engine's
// dense limit, are RuntimeError with the engine's text, and nothing is
// stored.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "ml/decomposition/decomposition.hpp"
#include "ml/unsupervised/unsupervised_frame.hpp"

namespace quorvel::python::ml {

#define QV_DECOMPOSITION_CLASS(Name, FittedRecord)           \
  struct Name##Class {                                       \
    static constexpr const char* kName = #Name;              \
    using Params = quorvel::ml::decomposition::Name;         \
    using Fitted = quorvel::ml::decomposition::FittedRecord; \
    using Value = UnsupervisedValue<Params, Fitted>;         \
    static frame::ClassSpec spec();                          \
    static std::string repr_fields(const Params& p);         \
  };                                                         \
  using Py##Name = frame::Class<Name##Class>;
QV_DECOMPOSITION_CLASS(PCA, FittedPCA)
QV_DECOMPOSITION_CLASS(IncrementalPCA, FittedIncrementalPCA)
QV_DECOMPOSITION_CLASS(KernelPCA, FittedKernelPCA)
QV_DECOMPOSITION_CLASS(TruncatedSVD, FittedTruncatedSVD)
QV_DECOMPOSITION_CLASS(FastICA, FittedFastICA)
QV_DECOMPOSITION_CLASS(FactorAnalysis, FittedFactorAnalysis)
QV_DECOMPOSITION_CLASS(NMF, FittedNMF)
QV_DECOMPOSITION_CLASS(LatentDirichletAllocation, FittedLatentDirichletAllocation)
QV_DECOMPOSITION_CLASS(SparsePCA, FittedSparsePCA)
QV_DECOMPOSITION_CLASS(DictionaryLearning, FittedDictionaryLearning)
QV_DECOMPOSITION_CLASS(TSNE, FittedTSNE)
#undef QV_DECOMPOSITION_CLASS

}  // namespace quorvel::python::ml
