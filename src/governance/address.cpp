/*
 * Reads address text into typed, numbered segments, writes it back, and derives shorter addresses
 * from an existing one. Address::parse cuts the text at dashes, hands each piece to
 * AddressSegment::parse and checks the finished list with grammar_violation; from_segments applies
 * the same count and grammar checks to a ready-made list. Derived addresses go through prefix,
 * which calls from_segments, so a cut that leaves a department or team without its role yields
 * nothing. Failures are returned as values, and parse wraps the segment and grammar errors in
 * AddressError.
 */
#include "governance/address.hpp"

#include <algorithm>
#include <utility>

#include "common/overloaded.hpp"
#include "common/quote.hpp"
#include "common/white_space.hpp"

namespace quorvel::governance {

namespace {

using common::Overloaded;
using Grammar = AddressGrammarError;

std::string count_text(std::size_t count) {
  return "address has " + std::to_string(count) + " segments, maximum is " + std::to_string(kMaxAddressSegments);
}

// The byte length of the character starting `s` when it is well-formed
// UTF-8, else 1, so an unknown type character is reported whole.
std::size_t first_character_length(std::string_view s) noexcept {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
  // for ASCII. s must not be empty; the caller has already refused an empty piece.
  const auto b = static_cast<unsigned char>(s[0]);
  // The first byte gives the length: 0xC3 0xA9 starts with a byte in 0xC2 to 0xDF, so n is 2.
  // Bytes that cannot start a character count as 1.
  std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
  if (n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// An unsigned 32-bit decimal with an optional single leading "+".
std::optional<std::uint32_t> read_sequence(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused; a second "+" fails the digit test
  // below.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the sum far inside 64 bits, however long the text: 4294967295
    // is accepted, 4294967296 is refused. Leading zeros are harmless, so "007" reads as 7.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Every department or team segment is immediately followed by a role.
std::optional<Grammar> grammar_violation(const std::vector<AddressSegment>& segments) {
  // Holds the department or team still waiting for its role. In D1-T1-R1, D1 is pending when T1
  // arrives, so the error names the department, not the team found in its place.
  std::optional<NodeType> pending;
  const auto error_of = [](NodeType t) {
    return t == NodeType::Department ? Grammar(Grammar::DepartmentMustBeFollowedByRole{})
                                     : Grammar(Grammar::TeamMustBeFollowedByRole{});
  };
  for (const auto& s : segments) {
    if (pending) {
      if (s.node_type != NodeType::Role) return error_of(*pending);
      pending.reset();
    } else if (s.node_type != NodeType::Role) {
      pending = s.node_type;
    }
  }
  // Catches a list that ends while a unit is still waiting, such as D1-R1-T1.
  if (pending) return error_of(*pending);
  return std::nullopt;
}

}  // namespace

std::string AddressGrammarError::message() const {
  return std::visit(
      Overloaded{
          [](const DepartmentMustBeFollowedByRole&) {
            return std::string("Department (D) segment must be immediately followed by a Role (R) segment");
          },
          [](const TeamMustBeFollowedByRole&) {
            return std::string("Team (T) segment must be immediately followed by a Role (R) segment");
          },
          [](const EmptyAddress&) { return std::string("address must contain at least one segment"); },
          [](const InvalidSequenceNumber& e) { return "invalid sequence number '" + e.text + "': must be >= 1"; },
          [](const UnrecognizedNodeType& e) { return "unrecognized node type character: '" + e.character + "'"; },
          [](const MalformedSegment& e) {
            return "segment must be a type character (D/T/R) followed by a positive integer, got: '" + e.text + "'";
          },
      },
      detail());
}

std::string AddressError::message() const {
  return std::visit(Overloaded{
                        [](const Empty&) { return std::string("address is empty"); },
                        [](const InvalidFormat& e) { return "invalid segment format: " + e.text; },
                        [](const InvalidSegment& e) { return "invalid segment: " + e.text; },
                        [](const GrammarViolation& e) { return e.error.message(); },
                    },
                    detail());
}

char letter(NodeType type) noexcept {
  switch (type) {
    case NodeType::Department: return 'D';
    case NodeType::Team: return 'T';
    case NodeType::Role: return 'R';
  }
  // Reached only by a value outside the enumeration, since the switch covers the three kinds.
  return '?';
}

std::string_view variant_name(NodeType type) noexcept {
  switch (type) {
    case NodeType::Department: return "Department";
    case NodeType::Team: return "Team";
    case NodeType::Role: return "Role";
  }
  return {};
}

Result<AddressSegment, AddressGrammarError> AddressSegment::parse(std::string_view text) {
  const std::string_view piece = common::trim_white_space(text);
  // An empty piece comes from two dashes in a row or a dash at either end, as in D1--R1.
  if (piece.empty()) return Err(Grammar(Grammar::MalformedSegment{}));
  char type = piece.front();
  // Only the local copy is folded, so error texts quote the piece as it was typed.
  if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
  AddressSegment segment;
  switch (type) {
    case 'D': segment.node_type = NodeType::Department; break;
    case 'T': segment.node_type = NodeType::Team; break;
    case 'R': segment.node_type = NodeType::Role; break;
    default:
      return Err(Grammar(Grammar::UnrecognizedNodeType{std::string(piece.substr(0, first_character_length(piece)))}));
  }
  const std::string_view rest = piece.substr(1);
  if (rest.empty()) return Err(Grammar(Grammar::MalformedSegment{std::string(piece)}));
  const auto sequence = read_sequence(rest);
  // Zero, a number too large and a non-digit all end here. The number part is not trimmed, so "D
  // 1" is refused. A minus sign never gets this far from Address::parse, which cuts "D-1" into "D"
  // and "1".
  if (!sequence || *sequence == 0) return Err(Grammar(Grammar::InvalidSequenceNumber{std::string(rest)}));
  segment.sequence = *sequence;
  return segment;
}

Result<Address, AddressError> Address::parse(std::string_view text) {
  const std::string_view trimmed = common::trim_white_space(text);
  if (trimmed.empty()) return Err(AddressError(Grammar(Grammar::EmptyAddress{})));
  // The piece count is checked before any piece is read, so an over-long
  // text costs one scan.
  std::size_t pieces = 1;
  // Dashes plus one is exactly the number of pieces the loop below cuts, so the reserve fits too.
  for (const char c : trimmed) pieces += c == '-' ? 1 : 0;
  if (pieces > kMaxAddressSegments) return Err(AddressError(AddressError::InvalidFormat{count_text(pieces)}));
  std::vector<AddressSegment> segments;
  segments.reserve(pieces);
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = trimmed.find('-', start);
    const std::size_t end = dash == std::string_view::npos ? trimmed.size() : dash;
    auto segment = AddressSegment::parse(trimmed.substr(start, end - start));
    // The leftmost unreadable piece decides the error, ahead of the grammar: D1-X1 reports the
    // character X, not the missing role.
    if (!segment) return Err(AddressError(std::move(segment).error()));
    segments.push_back(*segment);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (auto violation = grammar_violation(segments)) return Err(AddressError(std::move(*violation)));
  return Address(std::move(segments));
}

Result<Address, AddressGrammarError> Address::from_segments(std::vector<AddressSegment> segments) {
  if (segments.size() > kMaxAddressSegments) return Err(Grammar(Grammar::MalformedSegment{count_text(segments.size())}));
  if (segments.empty()) return Err(Grammar(Grammar::EmptyAddress{}));
  if (auto violation = grammar_violation(segments)) return Err(std::move(*violation));
  return Address(std::move(segments));
}

std::string Address::render() const {
  std::string out;
  out.reserve(segments_.size() * 4);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) out += '-';
    out += letter(segments_[i].node_type);
    out += std::to_string(segments_[i].sequence);
  }
  return out;
}

std::string Address::diagnostic() const {
  std::string out = "Address { segments: [";
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "AddressSegment { node_type: ";
    out += variant_name(segments_[i].node_type);
    out += ", sequence: " + std::to_string(segments_[i].sequence) + " }";
  }
  out += "] }";
  return out;
}

// k must not exceed the segment count, or the iterator would run past the end. For D1-R1-T1-R1, k
// = 2 gives D1-R1, k = 3 gives nothing because T1 has lost its role, and k = 0 gives nothing as an
// empty list.
std::optional<Address> Address::prefix(std::size_t k) const {
  auto candidate = from_segments(std::vector<AddressSegment>(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(k)));
  if (!candidate) return std::nullopt;
  return std::move(candidate).value();
}

std::optional<Address> Address::parent() const {
  // Also keeps the subtraction below from wrapping on an empty address. D1-R1-R2 has the parent
  // D1-R1, but D1-R1-T1-R1 has none, since D1-R1-T1 is not an address.
  if (segments_.size() <= 1) return std::nullopt;
  return prefix(segments_.size() - 1);
}

std::optional<Address> Address::unit_ending(bool departments, bool teams) const {
  // Searches from the end, so the innermost matching unit wins. In D1-R1-T1-R1-R2 a team search
  // stops at k = 2 and takes four segments, D1-R1-T1-R1; a department search goes on to k = 0 and
  // takes D1-R1.
  for (std::size_t k = segments_.size(); k-- > 0;) {
    const NodeType t = segments_[k].node_type;
    if ((departments && t == NodeType::Department) || (teams && t == NodeType::Team)) {
      return prefix(std::min(k + 2, segments_.size()));
    }
  }
  return std::nullopt;
}

std::optional<Address> Address::containment_unit() const { return unit_ending(true, true); }
std::optional<Address> Address::team_segment() const { return unit_ending(false, true); }
std::optional<Address> Address::department_segment() const { return unit_ending(true, false); }

std::optional<Address> Address::lca(const Address& a, const Address& b) {
  const std::size_t shorter = std::min(a.segments_.size(), b.segments_.size());
  std::size_t common_length = 0;
  while (common_length < shorter && a.segments_[common_length] == b.segments_[common_length]) ++common_length;
  // Steps back when the shared part ends in a department or team. D1-R1-T1-R1 and D1-R1-T1-R2
  // share three segments; D1-R1-T1 is refused, so the result is D1-R1. With no shared segment the
  // loop does not run.
  for (std::size_t k = common_length; k > 0; --k) {
    if (auto candidate = a.prefix(k)) return candidate;
  }
  return std::nullopt;
}

std::vector<Address> Address::role_prefixes() const {
  std::vector<Address> out;
  for (std::size_t k = 0; k < segments_.size(); ++k) {
    if (segments_[k].node_type != NodeType::Role) continue;
    if (auto candidate = prefix(k + 1)) out.push_back(std::move(*candidate));
  }
  return out;
}

std::vector<Address> Address::ancestors() const {
  std::vector<Address> out;
  // k stops short of the full length, which leaves the address itself out. D1-R1-T1-R1 yields only
  // D1-R1, because the cuts after D1 and T1 are not addresses.
  for (std::size_t k = 1; k < segments_.size(); ++k) {
    if (auto candidate = prefix(k)) out.push_back(std::move(*candidate));
  }
  return out;
}

}  // namespace quorvel::governance
