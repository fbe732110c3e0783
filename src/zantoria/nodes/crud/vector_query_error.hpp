// The failures of a similarity query over stored embeddings. The ranking
// that compares a query vector with candidate embeddings raises them; a
// caller wrapping one writes "description ranking failed: " before its text.
//
//   VectorQueryError::dimension_mismatch(3, "e1", 4).to_string()
//   // "vector dimension mismatch: query vector has 3 dimensions but candidate
//   //  embedding `e1` has 4; cannot compute similarity"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "common/error_skeleton.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

struct VectorQueryErrorKinds {
  enum class Kind : std::uint8_t { Zantoria, MalformedQuery, CrossSpace, DimensionMismatch, ZeroMagnitude, VectorDecode };
  // A framework failure, shown as its own text.
  struct Zantoria {
    ZantoriaError error;
  };
  struct MalformedQuery {
    std::string detail;
  };
  struct CrossSpace {
    std::string query_space;
    std::string candidate_id;
    std::string candidate_space;
  };
  struct DimensionMismatch {
    std::size_t query_dimensions;
    std::string candidate_id;
    std::size_t candidate_dimensions;
  };
  struct ZeroMagnitude {
    std::string candidate_id;
  };
  // A stored vector that could not be read.
  struct VectorDecode {
    std::string candidate_id;
    std::string decode_error;
  };
  using Detail = std::variant<Zantoria, MalformedQuery, CrossSpace, DimensionMismatch, ZeroMagnitude, VectorDecode>;
  static constexpr std::string_view kKindNames[] = {"Zantoria",      "MalformedQuery", "CrossSpace",
                                                    "DimensionMismatch", "ZeroMagnitude", "VectorDecode"};
};

class VectorQueryError : public common::ErrorBase<VectorQueryErrorKinds> {
 public:
  explicit VectorQueryError(Detail detail) : ErrorBase(std::move(detail)) {}

  static VectorQueryError from(ZantoriaError error) { return VectorQueryError(Zantoria{std::move(error)}); }
  static VectorQueryError malformed(std::string detail) { return VectorQueryError(MalformedQuery{std::move(detail)}); }
  static VectorQueryError cross_space(std::string query_space, std::string candidate_id, std::string candidate_space) {
    return VectorQueryError(CrossSpace{std::move(query_space), std::move(candidate_id), std::move(candidate_space)});
  }
  static VectorQueryError dimension_mismatch(std::size_t query_dimensions, std::string candidate_id,
                                             std::size_t candidate_dimensions) {
    return VectorQueryError(DimensionMismatch{query_dimensions, std::move(candidate_id), candidate_dimensions});
  }
  static VectorQueryError zero_magnitude(std::string candidate_id) {
    return VectorQueryError(ZeroMagnitude{std::move(candidate_id)});
  }
  static VectorQueryError vector_decode(std::string candidate_id, std::string decode_error) {
    return VectorQueryError(VectorDecode{std::move(candidate_id), std::move(decode_error)});
  }

  std::string to_string() const;
};

}  // namespace quorvel::zantoria
