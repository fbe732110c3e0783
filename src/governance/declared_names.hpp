// The names callers declare to the governance engine: the action (matched
// against an envelope's operation lists) and, optionally, the resource or
// data source it acts on (matched against its data-source lists).
//
// Allow-lists match byte for byte, but prohibitions (denied_operations,
// require_approval_for, denied_data_sources) match after both sides are
// brought to one normal form, so a prohibition cannot be evaded by letter
// case, doubled separators or "./" segments:
//
//   normalize_declared_name(" GET /Admin//Users/./list/ ")  // "get /admin/users/list"
//   check_data_source("reports", {}, {"Reports/"})          // DeniedByDenyList
//   check_prohibition_reachable("read/%61dmin")             // "contains a percent-escape"
//
// Also the composition helpers of the envelope code: the separator
// replacement the normal form is built with, the lookup of the financial
// transaction-value note, and the rank of a cumulative-spending period.
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::governance {

// Unicode white space trimmed, ASCII letters lower-cased, backslashes made
// slashes, then repeated until the length stops changing: "//" -> "/", a
// leading "./" dropped while more than two bytes remain, "/./" -> "/", a
// trailing "/." dropped ("/." alone becomes "/"), a trailing "/" dropped
// while more than one byte remains.
std::string normalize_declared_name(std::string_view name);

// The first rule a declared resource breaks, as a fixed text, or none:
// "empty", "exceeds maximum length" (over 512 bytes), "contains a
// non-printable or non-ASCII character", "contains a percent-escape", "has
// leading or trailing whitespace", "contains a '..' path segment",
// "contains a doubled path separator".
std::optional<std::string_view> validate_declared_resource(std::string_view resource);

// Why the path part of an action descriptor (the text after its first
// space once trimmed, or all of it when it has none) could spell a
// prohibited path another way, or none: "contains a percent-escape" (a '%'
// and two hexadecimal digits), "contains a '.' or '..' path segment" (a
// piece between '/' or backslash separators). The normal form resolves
// neither, so such a text would pass a prohibition it names.
std::optional<std::string_view> action_path_refusal(std::string_view action);

struct DataSourceDecision {
  enum class Kind : std::uint8_t { Allowed, DeniedByDenyList, NotOnAllowList, AbsentUnderAllowList, MalformedDeclaration };
  Kind kind = Kind::Allowed;
  std::string_view rejection;  // MalformedDeclaration: the static rejection text

  // "Allowed", ..., "MalformedDeclaration(\"contains a percent-escape\")".
  std::string diagnostic() const;
  // The variant name alone.
  std::string_view variant_name() const noexcept;
  friend bool operator==(const DataSourceDecision&, const DataSourceDecision&) = default;
};

// The decision for a declared source (none = nothing declared): a deny-list
// entry with the same normal form wins over the allow-list; a non-empty
// allow-list admits only its entries byte for byte.
DataSourceDecision check_data_source(std::optional<std::string_view> source, const std::vector<std::string>& allowed,
                                     const std::vector<std::string>& denied);

// None when some acceptable declaration has the entry's normal form (the
// prohibition can fire); otherwise why it never can.
std::optional<std::string> check_prohibition_reachable(std::string_view entry);

// Replaces text[start, end) with one "/". Callers pass the bounds of an
// ASCII separator run they have just found: start <= end <= size.
void replace_range_with_separator(std::string& text, std::size_t start, std::size_t end);

// The note under "financial_transaction_value", if any.
std::optional<std::string> find_transaction_value_note(const std::map<std::string, std::string>& notes);

// "hourly" 0, "daily" 1, "weekly" 2, "monthly" 3 after full lower-casing
// (not trimmed), any other text 4: a smaller rank is the tighter period.
int cumulative_period_rank(std::string_view period);

}  // namespace quorvel::governance
