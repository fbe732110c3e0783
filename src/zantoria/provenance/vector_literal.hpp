// The text form of an embedding vector as the provenance store keeps it in
// a column, and the exact cosine ranking run over decoded embeddings.
//
//   vector_literal::encode({1.0, 0.5, -2.0})      -> "[1,0.5,-2]"
//   vector_literal::decode(" [ 1 , 2.5 ] ")       -> {1.0, 2.5}
//   rank_by_cosine({{1, 0}, "space-a", 2}, candidates, 2)  -> best two, ties by id
//
// Elements are written in the shortest decimal text that reads back as the
// same double, positionally (1e21 is a 1 and 21 zeros, -0.0 is "-0"), so
// decode(encode(v)) gives v bit for bit. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "zantoria/nodes/crud/vector_query_error.hpp"
#include "zantoria/provenance/vector_literal_error.hpp"

namespace quorvel::zantoria::provenance {

namespace vector_literal {

// "[" + elements joined by "," + "]"; NonFiniteElement at the first NaN or
// infinity.
Result<std::string, VectorLiteralError> encode(const std::vector<double>& vector);
// The text trimmed of Unicode white space must be "[...]"; its pieces
// between commas, each trimmed, are decimal floats. NotBracketed, or
// ElementNotFinite for the first piece that does not parse or is not finite.
Result<std::vector<double>, VectorLiteralError> decode(std::string_view literal);

}  // namespace vector_literal

struct VectorQuery {
  std::vector<double> vector;
  std::string space;
  std::size_t k = 0;
};

struct EmbeddingCandidate {
  std::string id;
  std::string target_id;
  std::string kind;
  std::string model;
  std::string space;
  std::vector<double> vector;
};

struct ScoredCandidate {
  EmbeddingCandidate candidate;
  double score = 0;
};

// MalformedQuery, first of: empty space, empty vector, a non-finite
// element (its index), zero magnitude.
Result<void, VectorQueryError> validate_vector_query(const VectorQuery& query);

// The query validated (before any candidate is looked at); each candidate,
// in the caller's order, must share the query's space (CrossSpace) and
// length (DimensionMismatch) and have a magnitude (ZeroMagnitude): the first
// failure ends the ranking. Scores are dot / (|c| |q|), summed in element
// order; highest first, equal or unordered scores by ascending id (stable);
// at most `k` of them.
Result<std::vector<ScoredCandidate>, VectorQueryError> rank_by_cosine(const VectorQuery& query,
                                                                      const std::vector<EmbeddingCandidate>& candidates,
                                                                      std::size_t k);

}  // namespace quorvel::zantoria::provenance
