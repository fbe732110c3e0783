#include "core/node/param.hpp"

namespace quorvel::core {

ParamType::ParamType(Kind kind) : kind_(kind) {
  if (kind == Kind::Array) element_ = std::make_unique<ParamType>();
}

ParamType ParamType::array(ParamType element) {
  ParamType t;
  t.kind_ = Kind::Array;
  t.element_ = std::make_unique<ParamType>(std::move(element));
  return t;
}

ParamType::ParamType(const ParamType& other)
    : kind_(other.kind_), element_(other.element_ ? std::make_unique<ParamType>(*other.element_) : nullptr) {}

ParamType& ParamType::operator=(const ParamType& other) {
  if (this != &other) *this = ParamType(other);
  return *this;
}

bool operator==(const ParamType& a, const ParamType& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  if (!a.element_ || !b.element_) return a.element_ == b.element_;
  return *a.element_ == *b.element_;
}

}  // namespace quorvel::core
