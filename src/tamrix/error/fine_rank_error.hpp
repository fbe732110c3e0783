// FineRankError: why retrieval candidates could not be ranked by embedding
// similarity against a query.
//
//   FineRankError::dimension_mismatch(2, 768, 512).to_string()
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

struct FineRankErrorKinds {
  enum class Kind : std::uint8_t { EmbeddingCallFailed, SpaceMismatch, DimensionMismatch, EmptyQuery };
  struct EmbeddingCallFailed {
    llm::LlmClientError error;
    friend bool operator==(const EmbeddingCallFailed&, const EmbeddingCallFailed&) = default;
  };
  struct SpaceMismatch {
    std::size_t index = 0;
    std::string query_space;
    std::string candidate_space;
    friend bool operator==(const SpaceMismatch&, const SpaceMismatch&) = default;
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
  using Detail = std::variant<EmbeddingCallFailed, SpaceMismatch, DimensionMismatch, EmptyQuery>;
  static constexpr std::string_view kKindNames[] = {"EmbeddingCallFailed", "SpaceMismatch", "DimensionMismatch",
                                                    "EmptyQuery"};
};

class FineRankError : public common::ErrorBase<FineRankErrorKinds> {
 public:
  // "embedding call failed: <client error>"
  static FineRankError embedding_call_failed(llm::LlmClientError error) {
    return FineRankError(EmbeddingCallFailed{std::move(error)});
  }
  // "embedding-space mismatch at candidate <i>: query space '<q>' != candidate space '<c>'"
  static FineRankError space_mismatch(std::size_t index, std::string query_space, std::string candidate_space) {
    return FineRankError(SpaceMismatch{index, std::move(query_space), std::move(candidate_space)});
  }
  // "embedding dimension mismatch at candidate <i>: query dim <q> != candidate dim <c>"
  static FineRankError dimension_mismatch(std::size_t index, std::size_t query_dim, std::size_t candidate_dim) {
    return FineRankError(DimensionMismatch{index, query_dim, candidate_dim});
  }
  // "empty query embedding: cannot fine-rank against a zero-dimension query vector"
  static FineRankError empty_query() { return FineRankError(EmptyQuery{}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::tamrix
