// RetrievalError: why a retrieval could not rank its candidates by embedding
// similarity against a query.
//
//   RetrievalError::dimension_mismatch(2, 768, 512).to_string()
//     -> "embedding dimension mismatch at candidate 2: query dim 768 != candidate dim 512"
//
// A plain value on common/error_skeleton.hpp; display never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "common/error_skeleton.hpp"
#include "tamrix/llm/llm_client_error.hpp"

namespace quorvel::tamrix {

struct RetrievalErrorKinds {
  enum class Kind : std::uint8_t { EmbeddingCallFailed, EmbeddingSpaceMismatch, DimensionMismatch, EmptyQuery };
  struct EmbeddingCallFailed {
    llm::LlmClientError error;
    friend bool operator==(const EmbeddingCallFailed&, const EmbeddingCallFailed&) = default;
  };
  struct EmbeddingSpaceMismatch {
    std::size_t index = 0;
    std::string query_space;
    std::string candidate_space;
    friend bool operator==(const EmbeddingSpaceMismatch&, const EmbeddingSpaceMismatch&) = default;
  };
  struct DimensionMismatch {
    std::size_t index = 0;
    std::size_t query_dim = 0;
    std::size_t candidate_dim = 0;
    friend bool operator==(const DimensionMismatch&, const DimensionMismatch&) = default;
  };
  struct EmptyQuery {
    friend bool operator==(const EmptyQuery&, const EmptyQuery&) = default;
  };
  using Detail = std::variant<EmbeddingCallFailed, EmbeddingSpaceMismatch, DimensionMismatch, EmptyQuery>;
  static constexpr std::string_view kKindNames[] = {"EmbeddingCallFailed", "EmbeddingSpaceMismatch", "DimensionMismatch",
                                                    "EmptyQuery"};
};

class RetrievalError : public common::ErrorBase<RetrievalErrorKinds> {
 public:
  // "embedding call failed: <client error>"
  static RetrievalError embedding_call_failed(llm::LlmClientError error) {
    return RetrievalError(EmbeddingCallFailed{std::move(error)});
  }
  // "embedding-space mismatch at candidate <i>: query space '<q>' != candidate space '<c>'"
  static RetrievalError embedding_space_mismatch(std::size_t index, std::string query_space, std::string candidate_space) {
    return RetrievalError(EmbeddingSpaceMismatch{index, std::move(query_space), std::move(candidate_space)});
  }
  // "embedding dimension mismatch at candidate <i>: query dim <q> != candidate dim <c>"
  static RetrievalError dimension_mismatch(std::size_t index, std::size_t query_dim, std::size_t candidate_dim) {
    return RetrievalError(DimensionMismatch{index, query_dim, candidate_dim});
  }
  // "empty query embedding: cannot fine-rank against a zero-dimension query vector"
  static RetrievalError empty_query() { return RetrievalError(EmptyQuery{}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::tamrix
