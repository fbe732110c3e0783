// The failures of decoding a vector literal such as a stored embedding
// "[0.1,0.2]".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::zantoria {

struct VectorLiteralErrorKinds {
  enum class Kind : std::uint8_t { NonFiniteElement, NotBracketed, ElementNotFinite };
  struct NonFiniteElement {
    std::size_t index;
    double value;
  };
  struct NotBracketed {
    std::string literal;
  };
  struct ElementNotFinite {
    std::string element;
  };
  using Detail = std::variant<NonFiniteElement, NotBracketed, ElementNotFinite>;
  static constexpr std::string_view kKindNames[] = {"NonFiniteElement", "NotBracketed", "ElementNotFinite"};
};

class VectorLiteralError : public common::ErrorBase<VectorLiteralErrorKinds> {
 public:
  explicit VectorLiteralError(Detail detail) : ErrorBase(std::move(detail)) {}

  // e.g. "vector literal must be bracketed as `[..]`, got \"1,2\"": outside
  // texts are shown quoted and escaped.
  std::string to_string() const;
  std::string debug_string() const;
};

}  // namespace quorvel::zantoria
