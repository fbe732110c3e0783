// Filter expressions: the object form ({"and": [...]}, {"or": [...]},
// {"not": ...}, {"field", "op", "value"}) parsed once into a flat tree, and
// its evaluation against one item. Neither the parser nor the evaluator
// recurses: both walk explicit stacks, and nesting deeper than
// kMaxFilterDepth is refused when parsing, with InvalidInput named
// "expression".
//
// Regular expressions (RE2) come from one process-wide cache of compiled
// patterns and compile errors, a least-recently-used map of at most
// kRegexCacheSize entries (common/regex); matching runs outside its lock on
// a shared handle. A parsed expression is immutable and may be evaluated
// from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "nodes/support/filter_helpers.hpp"

namespace re2 {
class RE2;
}

namespace quorvel::nodes::filter {

inline constexpr std::size_t kMaxFilterDepth = 128;
inline constexpr std::size_t kRegexCacheSize = 1024;

struct FilterExpr {
  enum class Kind : std::uint8_t { And, Or, Not, Condition };
  struct Node {
    Kind kind = Kind::And;
    FilterOp op = FilterOp::Equals;
    std::uint32_t first = 0;  // And, Or, Not: the first child's slot in `children`
    std::uint32_t count = 0;  // their number of children (Not: 1)
    std::vector<std::string> path;  // Condition: the field split at "."
    std::string field;
    core::Value value;
  };
  std::vector<Node> nodes;              // nodes[0] is the root
  std::vector<std::uint32_t> children;  // node indices, by slot
};

// The parsed form of `value`, or the first error met in key and element
// order: InvalidInput "expression" / "object with filter expression" / type
// word; "expression.and" or "expression.or" / "array of filter
// expressions"; "expression.field" / "string field name"; "expression.op" /
// "string operator name" or the operator list; MissingInput
// "expression.value"; InvalidInput "expression" / "filter expression nested
// at most 128 levels" / "deeper nesting".
Result<FilterExpr, core::NodeError> parse_expression(const core::Value& value);

// Per-execution memo of the compiled patterns of an expression's regex
// conditions, so the cache is asked once per condition, not once per item.
struct EvalScratch {
  std::vector<std::shared_ptr<const re2::RE2>> patterns;
  std::vector<std::uint32_t> stack;
};

// Whether `item` satisfies `expr`. Fails only on a regex condition whose
// field is a String: InvalidInput "expression.value" / "string regex
// pattern" / type word, or "valid regex pattern" / "invalid regex: <error>".
Result<bool, core::NodeError> evaluate(const FilterExpr& expr, const core::Value& item, EvalScratch& scratch);

// Integer against Float by value; everything else by Value equality.
bool numeric_equal(const core::Value& a, const core::Value& b) noexcept;

// The cache's current number of entries (for tests).
std::size_t regex_cache_size();

}  // namespace quorvel::nodes::filter
