// Organisation addresses: the path from the top of an organisation down to
// one position, one typed, numbered segment per level, written "D1-R1-T1-R1"
// (D department, T team, R role). Every department or team segment is
// immediately followed by a role segment (its head role), so an address
// always ends with a role, and a role may follow a role (D1-R1-R2).
//
//   auto a = Address::parse(" d1 - r1 ");          // D1-R1
//   a->render();                                   // "D1-R1"
//   Address::lca(x, y);                            // optional Address
//   message(a.error());                            // the caller-facing text
//
// Parsing trims Unicode white space around the text and around each piece,
// takes ASCII type letters in either case and an optional "+" before the
// number, and refuses a text of more than 100 pieces before reading any of
// them. Every derived address (parent, units, lca, prefixes, ancestors) is
// built through from_segments; a candidate that is not a valid address is
// left out, never reported.
//
// Plain values; every function is pure and safe from any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::governance {

inline constexpr std::size_t kMaxAddressSegments = 100;

// --- errors -----------------------------------------------------------------

struct AddressGrammarErrorKinds {
  enum class Kind : std::uint8_t {
    DepartmentMustBeFollowedByRole,
    TeamMustBeFollowedByRole,
    EmptyAddress,
    InvalidSequenceNumber,
    UnrecognizedNodeType,
    MalformedSegment,
  };
  struct DepartmentMustBeFollowedByRole {
    friend bool operator==(const DepartmentMustBeFollowedByRole&, const DepartmentMustBeFollowedByRole&) = default;
  };
  struct TeamMustBeFollowedByRole {
    friend bool operator==(const TeamMustBeFollowedByRole&, const TeamMustBeFollowedByRole&) = default;
  };
  struct EmptyAddress {
    friend bool operator==(const EmptyAddress&, const EmptyAddress&) = default;
  };
  struct InvalidSequenceNumber {
    std::string text;  // the number part as written
    friend bool operator==(const InvalidSequenceNumber&, const InvalidSequenceNumber&) = default;
  };
  struct UnrecognizedNodeType {
    std::string character;  // the type character as written (its UTF-8 bytes)
    friend bool operator==(const UnrecognizedNodeType&, const UnrecognizedNodeType&) = default;
  };
  struct MalformedSegment {
    std::string text;
    friend bool operator==(const MalformedSegment&, const MalformedSegment&) = default;
  };
  using Detail = std::variant<DepartmentMustBeFollowedByRole, TeamMustBeFollowedByRole, EmptyAddress,
                              InvalidSequenceNumber, UnrecognizedNodeType, MalformedSegment>;
  static constexpr std::string_view kKindNames[] = {
      "DepartmentMustBeFollowedByRole", "TeamMustBeFollowedByRole", "EmptyAddress",
      "InvalidSequenceNumber",          "UnrecognizedNodeType",     "MalformedSegment"};
};

class AddressGrammarError : public common::ErrorBase<AddressGrammarErrorKinds> {
 public:
  explicit AddressGrammarError(Detail detail) : ErrorBase(std::move(detail)) {}
  // "Team (T) segment must be immediately followed by a Role (R) segment",
  // "invalid sequence number '0': must be >= 1", ...
  std::string message() const;
};

struct AddressErrorKinds {
  enum class Kind : std::uint8_t { Empty, InvalidFormat, InvalidSegment, GrammarViolation };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct InvalidFormat {
    std::string text;
    friend bool operator==(const InvalidFormat&, const InvalidFormat&) = default;
  };
  struct InvalidSegment {
    std::string text;
    friend bool operator==(const InvalidSegment&, const InvalidSegment&) = default;
  };
  struct GrammarViolation {
    AddressGrammarError error;
    friend bool operator==(const GrammarViolation&, const GrammarViolation&) = default;
  };
  using Detail = std::variant<Empty, InvalidFormat, InvalidSegment, GrammarViolation>;
  static constexpr std::string_view kKindNames[] = {"Empty", "InvalidFormat", "InvalidSegment", "GrammarViolation"};
};

// The parser and the derived operations produce only InvalidFormat and
// GrammarViolation; Empty and InvalidSegment exist for the callers that
// report them.
class AddressError : public common::ErrorBase<AddressErrorKinds> {
 public:
  explicit AddressError(Detail detail) : ErrorBase(std::move(detail)) {}
  AddressError(AddressGrammarError grammar) : ErrorBase(GrammarViolation{std::move(grammar)}) {}  // NOLINT
  // "address is empty", "invalid segment format: ...", "invalid segment:
  // ...", or the grammar error's message unchanged.
  std::string message() const;
};

// --- the address --------------------------------------------------------------

enum class NodeType : std::uint8_t { Department, Team, Role };
// 'D', 'T', 'R'.
char letter(NodeType type) noexcept;
// "Department", "Team", "Role".
std::string_view variant_name(NodeType type) noexcept;

struct AddressSegment {
  NodeType node_type = NodeType::Role;
  std::uint32_t sequence = 1;  // the parser requires at least 1

  // One piece: trimmed, a type letter (ASCII case ignored), then an
  // unsigned 32-bit decimal number of at least 1 with an optional "+".
  static Result<AddressSegment, AddressGrammarError> parse(std::string_view text);

  friend bool operator==(const AddressSegment&, const AddressSegment&) = default;
  friend auto operator<=>(const AddressSegment&, const AddressSegment&) = default;
};

class Address {
 public:
  // The empty address: what a record holds before its reader fills it in.
  // No parse or conversion ever yields it.
  Address() = default;
  static Result<Address, AddressError> parse(std::string_view text);
  // More than 100 segments: MalformedSegment "address has N segments,
  // maximum is 100"; none: EmptyAddress; then the grammar.
  static Result<Address, AddressGrammarError> from_segments(std::vector<AddressSegment> segments);

  const std::vector<AddressSegment>& segments() const noexcept { return segments_; }
  std::size_t depth() const noexcept { return segments_.size(); }

  // "D1-R1-T1-R1"; parse reads it back to an equal address.
  std::string render() const;
  // Address { segments: [AddressSegment { node_type: Department, sequence: 1 }, ...] }
  std::string diagnostic() const;

  // The address without its last segment, when that is an address.
  std::optional<Address> parent() const;
  // The last department or team together with its head role.
  std::optional<Address> containment_unit() const;
  std::optional<Address> team_segment() const;
  std::optional<Address> department_segment() const;
  // The longest valid common prefix of a and b.
  static std::optional<Address> lca(const Address& a, const Address& b);
  // The prefixes ending in a role, shortest first, the address included.
  std::vector<Address> role_prefixes() const;
  // The valid proper prefixes, shortest first.
  std::vector<Address> ancestors() const;

  // Segment by segment: kind first (department < team < role), then number.
  friend bool operator==(const Address&, const Address&) = default;
  friend auto operator<=>(const Address&, const Address&) = default;

 private:
  explicit Address(std::vector<AddressSegment> segments) : segments_(std::move(segments)) {}
  std::optional<Address> prefix(std::size_t k) const;
  std::optional<Address> unit_ending(bool departments, bool teams) const;

  std::vector<AddressSegment> segments_;
};

}  // namespace quorvel::governance
