/*
 * Renders a RetrievalError by visiting its payload: a client error gets a prefix, and the mismatch
 * kinds show the candidate's index beside the query's and the candidate's values.
 */
#include "tamrix/error/retrieval_error.hpp"

#include "common/overloaded.hpp"

namespace quorvel::tamrix {

std::string RetrievalError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const EmbeddingCallFailed& e) { return "embedding call failed: " + e.error.to_string(); },
          [](const EmbeddingSpaceMismatch& e) {
            // The index is printed as stored, with no shift, so 0 reads "candidate 0".
            return "embedding-space mismatch at candidate " + std::to_string(e.index) + ": query space '" +
                   e.query_space + "' != candidate space '" + e.candidate_space + "'";
          },
          [](const DimensionMismatch& e) {
            return "embedding dimension mismatch at candidate " + std::to_string(e.index) + ": query dim " +
                   std::to_string(e.query_dim) + " != candidate dim " + std::to_string(e.candidate_dim);
          },
          [](const EmptyQuery&) {
            // std::visit needs the same return type from every lambda; a bare literal would return
            // const char* and not compile.
            return std::string("empty query embedding: cannot fine-rank against a zero-dimension query vector");
          },
      },
      detail());
}

}  // namespace quorvel::tamrix
