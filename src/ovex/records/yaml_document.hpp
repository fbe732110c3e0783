// One YAML text parsed into a tree of nodes, for the record reader of
// record_yaml_reader.hpp. yaml-cpp's event parser does the scanning; this
// keeps what the records need of each node: its kind, its scalar text and
// whether it was written plain (unquoted, so `null` and `true` keep their
// meaning), its tag, and its 1-based line and column.
//
//   auto doc = parse_yaml_document(text);          // Result<YamlDocument, core::json::Error>
//   const YamlNode& root = doc->node(doc->root());
//
// A null written out (`~`, `null`, `Null`, `NULL`) and an empty value (a
// key with nothing after it) are both plain scalars; the empty one has the
// empty text. An alias is a node of its own pointing at its anchor's node,
// so a document that repeats a large anchor many times stays as small as
// its text; the reader expands aliases as it goes, under a node budget.
//
// The text must hold exactly one document: none fails with "EOF while
// parsing a value", two with "deserializing from YAML containing more than
// one document is not supported". At most 128 sequences and mappings may
// be open at once ("recursion limit exceeded"). yaml-cpp's own syntax
// errors keep their text. Every error carries the line and column.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"

namespace quorvel::ovex::records {

inline constexpr int kYamlMaxDepth = 128;

struct YamlNode {
  enum class Kind : std::uint8_t { Scalar, Sequence, Mapping, Alias };
  Kind kind = Kind::Scalar;
  bool plain = true;  // a scalar written without quotes or block style
  std::string text;   // a scalar's text ("" for an empty value)
  std::string tag;    // "" when none was written
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  // A sequence's items; a mapping's keys and values, alternating.
  std::vector<std::uint32_t> children;
  std::uint32_t target = 0;  // an alias's node

  // A plain, untagged `~`, `null`, `Null`, `NULL` or empty value.
  bool is_null() const noexcept;
  // A plain, untagged empty value.
  bool is_empty() const noexcept { return kind == Kind::Scalar && plain && tag.empty() && text.empty(); }
};

class YamlDocument {
 public:
  const YamlNode& node(std::uint32_t index) const { return nodes_[index]; }
  std::uint32_t root() const noexcept { return root_; }
  std::size_t size() const noexcept { return nodes_.size(); }

 private:
  friend class YamlTreeBuilder;
  std::vector<YamlNode> nodes_;
  std::uint32_t root_ = 0;
};

Result<YamlDocument, core::json::Error> parse_yaml_document(std::string_view text);

}  // namespace quorvel::ovex::records
