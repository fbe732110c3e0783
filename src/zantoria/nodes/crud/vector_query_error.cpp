/*
 * Turns a vector query failure into its message by visiting the variant it holds, with one lambda
 * for each alternative.
 */
#include "zantoria/nodes/crud/vector_query_error.hpp"

namespace quorvel::zantoria {

namespace {

// Joins several lambdas into one callable. The using declaration puts their call operators into
// one overload set; without it a call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base classes from the lambdas in the braces, whose types have no names to write out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string VectorQueryError::to_string() const {
  using K = VectorQueryErrorKinds;
  // There is no catch-all lambda, so a new alternative in Detail fails to compile until it gets a
  // message here.
  return std::visit(
      Overloaded{
          [](const K::Zantoria& e) { return e.error.to_string(); },
          [](const K::MalformedQuery& e) { return "vector query is malformed: " + e.detail; },
          [](const K::CrossSpace& e) {
            return "cross-space comparison rejected: query vector is in space `" + e.query_space +
                   "` but candidate embedding `" + e.candidate_id + "` is in space `" + e.candidate_space +
                   "`; comparing vectors from different embedding spaces is meaningless";
          },
          [](const K::DimensionMismatch& e) {
            return "vector dimension mismatch: query vector has " + std::to_string(e.query_dimensions) +
                   " dimensions but candidate embedding `" + e.candidate_id + "` has " +
                   std::to_string(e.candidate_dimensions) + "; cannot compute similarity";
          },
          [](const K::ZeroMagnitude& e) {
            return "embedding `" + e.candidate_id + "` has zero magnitude; cosine similarity is undefined for a zero vector";
          },
          [](const K::VectorDecode& e) {
            return "embedding `" + e.candidate_id + "`: vector literal decode failed: " + e.decode_error;
          },
      },
      detail());
}

}  // namespace quorvel::zantoria
