/*
 * Carries out the named operations of two text nodes. Each factory at the end pairs a parameter
 * schema with a dispatcher, text_transform() or string_operations(), which reads `operation` and
 * hands the inputs to one helper; the helper returns a result map or an error. Helpers that work
 * in characters step through the text with next_char() and cut only where it stops, while literal
 * searches compare bytes through LiteralFinder. Helpers that can grow a text check the size limit
 * before they append, and share too_large() as the refusal.
 */
#include "core/nodes/transform/text_nodes.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "core/nodes/transform/pure_node.hpp"

namespace quorvel::core::nodes {
namespace text_nodes_detail {

using Outcome = Result<ValueMap, NodeError>;

// Shown to the user when an operation is unknown. The list is not derived from the dispatcher, so
// a name added to text_transform() has to be added here as well.
constexpr std::string_view kTextTransformOperations =
    "one of: uppercase, lowercase, trim, trim_start, trim_end, reverse, length, repeat, replace";
constexpr std::string_view kStringOperations =
    "one of: split, join, contains, starts_with, ends_with, substring, length, char_at, pad_left, pad_right";

NodeError too_large() {
  return NodeError::resource_limit("text result size", std::to_string(kMaxGrownTextBytes) + " bytes");
}

// ---- characters ------------------------------------------------------------
// A character is a Unicode scalar value. A byte sequence that is not
// well-formed UTF-8 counts as one character (code point U_SENTINEL) and is
// kept byte for byte, so no operation loses or invents bytes.

// Decodes the character at byte `i`, advancing `i` past it.
UChar32 next_char(std::string_view s, std::size_t& i) noexcept {
  // The macro below reads the byte at `i` unchecked, so `i` must be less than s.size(); the loops
  // in this file test that before each call. The bytes C3 A9 give U+00E9 and move `i` by two,
  // while a lone C3 at the end gives a negative code point and moves it by one.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  UChar32 c = 0;
  U8_NEXT(p, i, n, c);
  return c;
}

// The byte offset `count` characters after byte `from`, or s.size() when the
// text ends first.
std::size_t skip_chars(std::string_view s, std::size_t from, std::uint64_t count) noexcept {
  std::size_t i = from;
  // Stops at the end of the text however large `count` is, so callers can pass a huge count to
  // mean "to the end".
  for (; count > 0 && i < s.size(); --count) next_char(s, i);
  return i;
}

// The sign test keeps ill-formed bytes, which decode to a negative value, from counting as white
// space, so trimming stops at them.
bool is_white_space(UChar32 c) noexcept { return c >= 0 && u_isUWhiteSpace(c); }

// ---- searching ---------------------------------------------------------------

// Finds a non-empty literal pattern, left to right, in time linear in the
// text and the pattern (Knuth-Morris-Pratt), so hostile inputs cannot make a
// search quadratic.
class LiteralFinder {
 public:
  // Builds the fallback table by matching the pattern against itself. For "abab" it is 0, 0, 1, 2:
  // after all four bytes match, the last two can already serve as the start of another occurrence.
  // Only a view of the pattern is kept, so its text must outlive the finder.
  explicit LiteralFinder(std::string_view pattern) : pattern_(pattern), fallback_(pattern.size(), 0) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < pattern_.size(); ++i) {
      while (k > 0 && pattern_[i] != pattern_[k]) k = fallback_[k - 1];
      if (pattern_[i] == pattern_[k]) ++k;
      fallback_[i] = k;
    }
  }

  // The offset of the first occurrence starting at or after `from`, or npos.
  // Searching again from the end of a hit gives non-overlapping hits and
  // scans every text byte once in total.
  std::size_t find(std::string_view text, std::size_t from) const noexcept {
    // A one-byte pattern needs no fallback; the range check keeps the length passed to memchr from
    // wrapping when `from` lies past the end.
    if (pattern_.size() == 1) {
      if (from >= text.size()) return std::string_view::npos;
      const void* hit = std::memchr(text.data() + from, pattern_[0], text.size() - from);
      if (hit == nullptr) return std::string_view::npos;
      return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    }
    // `k` is the number of pattern bytes matched so far and stays below the pattern size at the
    // top of the loop, which keeps pattern_[k] in range; an empty pattern would break that.
    // Looking for "aab" in "aaab", the third 'a' drops `k` from 2 to 1 and lifts it back to 2,
    // then 'b' completes the match and 3 + 1 - 3 gives offset 1.
    std::size_t k = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
      while (k > 0 && text[i] != pattern_[k]) k = fallback_[k - 1];
      if (text[i] == pattern_[k]) ++k;
      if (k == pattern_.size()) return i + 1 - k;
    }
    return std::string_view::npos;
  }

 private:
  std::string_view pattern_;
  std::vector<std::size_t> fallback_;  // longest proper border of pattern_[0..i]
};

// ---- TextTransformNode -------------------------------------------------------

Outcome map_case(std::string_view text, bool upper) {
  // ICU takes the length as an int32_t, so a longer text is refused before the cast below could
  // change its size.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return Err(NodeError::resource_limit("text size for case mapping", "2147483647 bytes"));
  }
  std::string out;
  // Only a first guess, since mapping can change the byte length: the two-byte "ı" upper-cases to
  // the one-byte "I".
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  // ICU calls return at once when the status passed in already holds a failure, so it has to start
  // as success.
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
  // The root locale: no Turkish dotted i or Lithuanian rules.
  constexpr const char* kRoot = "";
  if (upper) {
    icu::CaseMap::utf8ToUpper(kRoot, 0, source, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower(kRoot, 0, source, sink, nullptr, status);
  }
  if (U_FAILURE(status)) return Err(NodeError::internal(std::string("case mapping failed: ") + u_errorName(status)));
  return result_of(Value(out));
}

// Returns a view into `text`, not a copy. For " a b " with both ends trimmed, `first` is 1 and
// `last` is 4, which leaves the three bytes "a b"; inner white space stays.
std::string_view trim(std::string_view text, bool start, bool end) noexcept {
  // [first, last) spans the first to the last character that is not white space.
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!is_white_space(next_char(text, i))) {
      if (first == text.size()) first = at;
      // Takes the offset after the character, not `at`, so a last character of several bytes is
      // kept whole.
      last = i;
      // Without end trimming `last` is not used, so the scan can stop at the first character that
      // stays.
      if (!end) break;
    }
  }
  const std::size_t from = start ? first : 0;
  const std::size_t to = end ? last : text.size();
  // A text of nothing but white space leaves `first` at the size and `last` at 0. The comparison
  // turns that into an empty view and keeps the subtraction from wrapping.
  return from < to ? text.substr(from, to - from) : std::string_view();
}

// Fills the output from its end while reading forwards, copying each character's bytes in their
// own order: 61 C3 A9 becomes C3 A9 61. Since the unit is a code point, a combining mark ends up
// ahead of the letter it followed.
std::string reverse(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t write = text.size();
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    next_char(text, i);
    write -= i - at;
    std::memcpy(out.data() + write, text.data() + at, i - at);
  }
  return out;
}

Outcome repeat(std::string_view text, const ValueMap& inputs) {
  QV_TRY_ASSIGN(const std::int64_t count, require_integer(inputs, "count"));
  if (count < 0) return Err(NodeError::invalid_input("count", "non-negative integer", std::to_string(count)));
  const auto times = static_cast<std::uint64_t>(count);
  // Must come before the limit check, which divides by the text size. That check divides rather
  // than multiplies so that a huge count cannot overflow: a 3-byte text may be repeated 16777216 /
  // 3 = 5592405 times, and one more is refused.
  if (text.empty() || times == 0) return result_of(Value(""));
  // One copy is never refused: it is no longer than the input.
  if (times > 1 && times > kMaxGrownTextBytes / text.size()) return Err(too_large());
  std::string out;
  out.reserve(text.size() * times);
  for (std::uint64_t k = 0; k < times; ++k) out.append(text);
  return result_of(Value(out));
}

// Appends pieces while the result stays within max(limit, input size).
class BoundedText {
 public:
  // Taking the larger of the two lets a text already over the limit through, as long as replacing
  // does not make it longer than it was.
  explicit BoundedText(std::size_t input_size) : cap_(std::max(kMaxGrownTextBytes, input_size)) {}
  bool append(std::string_view piece) {
    // The text held never exceeds `cap_`, so the subtraction cannot wrap, and comparing with the
    // room left avoids an overflowing sum. A refused piece leaves the text as it was.
    if (piece.size() > cap_ - out_.size()) return false;
    out_.append(piece);
    return true;
  }
  std::string& str() noexcept { return out_; }

 private:
  std::size_t cap_;
  std::string out_;
};

Outcome replace(std::string_view text, const ValueMap& inputs) {
  QV_TRY_ASSIGN(const std::string_view pattern, require_string(inputs, "pattern"));
  QV_TRY_ASSIGN(const std::string_view replacement, require_string(inputs, "replacement"));
  BoundedText out(text.size());
  // LiteralFinder needs a non-empty pattern, so this case is handled apart. Replacing "" by "-"
  // turns "ab" into "-a-b-" and an empty text into "-".
  if (pattern.empty()) {
    // The empty pattern matches before every character and at the end.
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t at = i;
      next_char(text, i);
      if (!out.append(replacement) || !out.append(text.substr(at, i - at))) return Err(too_large());
    }
    if (!out.append(replacement)) return Err(too_large());
    return result_of(Value(out.str()));
  }
  const LiteralFinder finder(pattern);
  std::size_t pos = 0;
  // The search resumes in the input after the hit, so inserted text is not searched again and hits
  // do not overlap: "aa" to "b" turns "aaa" into "ba".
  for (std::size_t hit; (hit = finder.find(text, pos)) != std::string_view::npos; pos = hit + pattern.size()) {
    if (!out.append(text.substr(pos, hit - pos)) || !out.append(replacement)) return Err(too_large());
  }
  if (!out.append(text.substr(pos))) return Err(too_large());
  return result_of(Value(out.str()));
}

Outcome text_transform(ValueMap& inputs) {
  QV_TRY_ASSIGN(const std::string_view text, require_string(inputs, "text"));
  QV_TRY_ASSIGN(const std::string_view op, require_string(inputs, "operation"));
  if (op == "uppercase") return map_case(text, true);
  if (op == "lowercase") return map_case(text, false);
  if (op == "trim") return result_of(Value(trim(text, true, true)));
  if (op == "trim_start") return result_of(Value(trim(text, true, false)));
  if (op == "trim_end") return result_of(Value(trim(text, false, true)));
  if (op == "reverse") return result_of(Value(reverse(text)));
  // Counts bytes, unlike the character positions of substring and char_at: "é" has length 2, yet
  // it has no character at index 1.
  if (op == "length") return result_of(Value(static_cast<std::int64_t>(text.size())));
  if (op == "repeat") return repeat(text, inputs);
  if (op == "replace") return replace(text, inputs);
  return Err(unknown_operation(kTextTransformOperations, op));
}

// ---- StringOperationsNode ----------------------------------------------------

Outcome split(std::string_view text, const ValueMap& inputs) {
  QV_TRY_ASSIGN(const std::string_view delimiter, require_string(inputs, "delimiter"));
  Array pieces;
  // An empty delimiter cuts around every character and keeps an empty piece at both ends: "ab"
  // gives "", "a", "b", "", and an empty text gives two empty pieces.
  if (delimiter.empty()) {
    pieces.emplace_back("");
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t at = i;
      next_char(text, i);
      pieces.emplace_back(text.substr(at, i - at));
    }
    pieces.emplace_back("");
    return result_of(Value(std::move(pieces)));
  }
  const LiteralFinder finder(delimiter);
  std::size_t pos = 0;
  for (std::size_t hit; (hit = finder.find(text, pos)) != std::string_view::npos; pos = hit + delimiter.size()) {
    pieces.emplace_back(text.substr(pos, hit - pos));
  }
  // The rest after the last hit is added even when empty, so there is one piece more than there
  // are hits: "a,,b" gives "a", "", "b", and an empty text gives one empty piece.
  pieces.emplace_back(text.substr(pos));
  return result_of(Value(std::move(pieces)));
}

Outcome join(const ValueMap& inputs) {
  QV_TRY_ASSIGN(const Array* array, require_array(inputs, "array"));
  QV_TRY_ASSIGN(const std::string_view delimiter, require_string(inputs, "delimiter"));
  std::string out;
  for (std::size_t k = 0; k < array->size(); ++k) {
    if (k > 0) out.append(delimiter);
    const Value& element = (*array)[k];
    // A string element contributes its own bytes; the other kinds write themselves through
    // append_text(). The delimiter goes only between elements, so an empty array gives an empty
    // text.
    if (const SharedText* s = element.as_string()) {
      out.append(s->view());
    } else {
      element.append_text(out);
    }
  }
  return result_of(Value(out));
}

enum class Match { Contains, StartsWith, EndsWith };

Outcome match(std::string_view text, const ValueMap& inputs, Match how) {
  QV_TRY_ASSIGN(const std::string_view pattern, require_string(inputs, "pattern"));
  switch (how) {
    case Match::StartsWith:
      return result_of(Value(text.starts_with(pattern)));
    case Match::EndsWith:
      return result_of(Value(text.ends_with(pattern)));
    case Match::Contains:
      break;
  }
  // The empty pattern is contained in every text, and testing for it first also keeps it away from
  // LiteralFinder.
  return result_of(Value(pattern.empty() || LiteralFinder(pattern).find(text, 0) != std::string_view::npos));
}

// `start` and `end` read as unsigned, so a negative one is past any text.
Outcome substring(std::string_view text, const ValueMap& inputs) {
  QV_TRY_ASSIGN(const std::int64_t start_in, require_integer(inputs, "start"));
  const auto start = static_cast<std::uint64_t>(start_in);
  const std::optional<std::int64_t> end_in = optional_integer(inputs, "end");
  // With no `end` the range runs to the end of the text. An `end` of -1 becomes the same huge
  // number and so does the same; it does not count back from the end.
  const std::uint64_t end = end_in ? static_cast<std::uint64_t>(*end_in) : std::numeric_limits<std::uint64_t>::max();
  // Also keeps `end - start` below from wrapping. For "añb" with start 1 and end 2, `from` is byte
  // 1 and `to` is byte 3, which gives the two bytes of "ñ".
  if (start >= end) return result_of(Value(""));
  const std::size_t from = skip_chars(text, 0, start);
  if (from == text.size()) return result_of(Value(""));  // start is past the last character
  const std::size_t to = skip_chars(text, from, end - start);
  return result_of(Value(text.substr(from, to - from)));
}

Outcome char_at(std::string_view text, const ValueMap& inputs) {
  QV_TRY_ASSIGN(const std::int64_t index, require_integer(inputs, "index"));
  // A negative index turns into a huge count, runs to the end of the text and gives an empty
  // result, as does an index past the last character.
  const std::size_t at = skip_chars(text, 0, static_cast<std::uint64_t>(index));
  if (at == text.size()) return result_of(Value(""));
  return result_of(Value(text.substr(at, skip_chars(text, at, 1) - at)));
}

// The width counts bytes of the text; the padding is counted in characters.
Outcome pad(std::string_view text, const ValueMap& inputs, bool left) {
  QV_TRY_ASSIGN(const std::int64_t width_in, require_integer(inputs, "width"));
  std::string_view pad_char = " ";
  // A pad_char that is missing, not a string or empty falls back to a space, so the division by
  // its size below cannot be by zero.
  if (const Value* v = inputs.get("pad_char"); v != nullptr && v->as_string() != nullptr && !v->as_string()->empty()) {
    const std::string_view given = v->as_string()->view();
    // Only the first character is used: "ab" pads with "a".
    pad_char = given.substr(0, skip_chars(given, 0, 1));
  }
  const auto width = static_cast<std::uint64_t>(width_in);
  if (width <= text.size()) return result_of(Value(text));
  // One copy per missing byte, whatever the size of the padding character. Padding "ab" to width 5
  // with the two-byte "é" adds three copies, so the result has 8 bytes.
  const std::uint64_t copies = width - text.size();
  // The first test keeps the subtraction in the second from wrapping. Passing both bounds the size
  // reserved below by kMaxGrownTextBytes.
  if (text.size() > kMaxGrownTextBytes || copies > (kMaxGrownTextBytes - text.size()) / pad_char.size()) {
    return Err(too_large());
  }
  std::string out;
  out.reserve(text.size() + copies * pad_char.size());
  if (!left) out.append(text);
  for (std::uint64_t k = 0; k < copies; ++k) out.append(pad_char);
  if (left) out.append(text);
  return result_of(Value(out));
}

Outcome string_operations(ValueMap& inputs) {
  // Read before `text` because join works on `array` and needs no text. For any other name, even
  // an unknown one, `text` has to be present first.
  QV_TRY_ASSIGN(const std::string_view op, require_string(inputs, "operation"));
  if (op == "join") return join(inputs);
  QV_TRY_ASSIGN(const std::string_view text, require_string(inputs, "text"));
  if (op == "split") return split(text, inputs);
  if (op == "contains") return match(text, inputs, Match::Contains);
  if (op == "starts_with") return match(text, inputs, Match::StartsWith);
  if (op == "ends_with") return match(text, inputs, Match::EndsWith);
  if (op == "substring") return substring(text, inputs);
  if (op == "length") return result_of(Value(static_cast<std::int64_t>(text.size())));
  if (op == "char_at") return char_at(text, inputs);
  if (op == "pad_left") return pad(text, inputs, true);
  if (op == "pad_right") return pad(text, inputs, false);
  return Err(unknown_operation(kStringOperations, op));
}

using Kind = ParamType::Kind;

}  // namespace text_nodes_detail

// Inputs that only some operations use are declared with false; the helper that needs one asks for
// it when it runs.
std::unique_ptr<NodeFactory> make_text_transform_node_factory() {
  using namespace text_nodes_detail;
  return make_pure_transform_factory(
      {
          .type_name = "TextTransformNode",
          .description = "String manipulation operations",
          .tags = {"transform", "text", "string"},
          .inputs =
              {
                  param("text", Kind::String, true, "The text to transform"),
                  param("operation", Kind::String, true, "The operation to perform"),
                  param("count", Kind::Integer, false, "Repeat count (for repeat operation)"),
                  param("pattern", Kind::String, false, "Literal pattern (for replace operation)"),
                  param("replacement", Kind::String, false, "Replacement text (for replace operation)"),
              },
          .outputs = {param("result", Kind::Any, false, "The transformed text")},
          .cpu_heavy = true,
      },
      &text_transform);
}

// Here `text` is declared with false too, since join does without it; string_operations() asks for
// it in the other cases.
std::unique_ptr<NodeFactory> make_string_operations_node_factory() {
  using namespace text_nodes_detail;
  return make_pure_transform_factory(
      {
          .type_name = "StringOperationsNode",
          .description = "String utility operations",
          .tags = {"transform", "string", "utility"},
          .inputs =
              {
                  param("text", Kind::String, false, "The text to operate on"),
                  param("operation", Kind::String, true, "The operation to perform"),
                  param("delimiter", Kind::String, false, "Delimiter for split/join"),
                  param("pattern", Kind::String, false, "Pattern for contains/starts_with/ends_with"),
                  param("start", Kind::Integer, false, "Start index for substring"),
                  param("end", Kind::Integer, false, "End index for substring"),
                  param("index", Kind::Integer, false, "Character index for char_at"),
                  param("width", Kind::Integer, false, "Width for pad_left/pad_right"),
                  param("pad_char", Kind::String, false, "Padding character (default space)"),
                  param("array", ParamType::array(ParamType(Kind::Any)), false, "Array input for join operation"),
              },
          .outputs = {param("result", Kind::Any, false, "String or other value depending on operation")},
          .cpu_heavy = true,
      },
      &string_operations);
}

}  // namespace quorvel::core::nodes
