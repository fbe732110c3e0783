// Parameter declarations of node types: ParamType, ParamDef, NodeMetadata.
//
// A declared type documents a parameter; nothing checks values against it
// (nodes check their own inputs and report InvalidInput).
//
// These are plain value types; they are as thread-safe as std::string.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::core {

// The declared type of a parameter. Array carries the type of its elements
// (owned; copying a ParamType copies the nested element type).
class ParamType {
 public:
  // Tags 0 to 7, in this order.
  enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Bytes, Array, Object, Any };

  ParamType() noexcept = default;  // Any
  // A non-array type; passing Kind::Array gives an array of Any.
  ParamType(Kind kind);  // NOLINT(google-explicit-constructor): ParamType::Kind::String reads well
  static ParamType array(ParamType element);

  ParamType(const ParamType& other);
  ParamType(ParamType&& other) noexcept = default;
  ParamType& operator=(const ParamType& other);
  ParamType& operator=(ParamType&& other) noexcept = default;
  ~ParamType() = default;

  Kind kind() const noexcept { return kind_; }
  std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(kind_); }
  // The element type of an Array; nullptr for every other kind.
  const ParamType* element() const noexcept { return element_.get(); }

  friend bool operator==(const ParamType& a, const ParamType& b) noexcept;

 private:
  Kind kind_ = Kind::Any;
  std::unique_ptr<ParamType> element_;
};

// One declared input or output parameter.
struct ParamDef {
  ParamType param_type;
  std::optional<std::string> description;
  std::optional<Value> default_value;  // the declared default
  SharedText name;
  bool required = false;

  friend bool operator==(const ParamDef&, const ParamDef&) = default;
};

// The registration record of a node type; `type_name` is the registry key.
struct NodeMetadata {
  std::string type_name;
  std::string description;
  std::string category;
  std::vector<ParamDef> inputs;
  std::vector<ParamDef> outputs;
  std::string version;
  std::string author;
  std::vector<std::string> tags;

  friend bool operator==(const NodeMetadata&, const NodeMetadata&) = default;
};

}  // namespace quorvel::core
