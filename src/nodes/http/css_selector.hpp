// Our CSS selector parser and matcher (Selectors Level 3) over gumbo's
// tree: selector lists, compound selectors of type/universal, #id,
// .class, [a] [a=v] [a~=v] [a|=v] [a^=v] [a$=v] [a*=v], the structural
// pseudo-classes (:root, :empty, :first-child, :last-child, :only-child,
// :first-of-type, :last-of-type, :only-of-type, :nth-child(), :nth-last-child(),
// :nth-of-type(), :nth-last-of-type()), :link, :checked, :disabled,
// :enabled, :not() of one simple selector, and the descendant, ">", "+" and
// "~" combinators. Type and attribute names compare ASCII
// case-insensitively, values exactly.
//
// Matching walks up the ancestor and sibling chains in loops; the only
// recursion is over the compound selectors of one complex selector, whose
// count the selector's length bounds. Pure; safe from any thread.
#pragma once

#include <gumbo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvel::nodes::http::css {

struct Simple {
  enum class Kind : std::uint8_t { Type, Id, Class, Attr, Pseudo, Nth, Not };
  Kind kind = Kind::Type;
  std::string name;   // type, id, class, attribute or pseudo-class name (lower-case where insensitive)
  char op = 0;        // attribute: 0 (present), '=', '~', '|', '^', '$', '*'
  std::string value;  // attribute value
  std::int64_t a = 0, b = 0;  // an+b
  bool last = false, of_type = false;
  std::vector<Simple> inner;  // :not()
};

struct Compound {
  std::vector<Simple> simples;  // all must match
  char combinator = 0;          // to the compound on the left: ' ', '>', '+', '~'; 0 for the leftmost
};

using Complex = std::vector<Compound>;  // left to right
using SelectorList = std::vector<Complex>;

// Err: "<what> at offset <n>".
Result<SelectorList, std::string> parse(std::string_view text);

inline constexpr std::size_t kMaxCompounds = 32;

// Matches elements of one document against `list` (which must outlive it),
// remembering partial results between elements.
class Matcher {
 public:
  explicit Matcher(const SelectorList& list);
  ~Matcher();
  bool matches(const GumboNode* element);

 private:
  using Memo = std::map<std::pair<std::size_t, const GumboNode*>, bool>;
  const SelectorList& list_;
  std::unique_ptr<std::vector<Memo>> memos_;
};

// The lower-case tag name of an element (unknown tags from their source).
std::string element_name(const GumboNode* element);

}  // namespace quorvel::nodes::http::css
