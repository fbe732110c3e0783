// The governance engine's errors: one top-level value, VirnError, with one
// variant per component that wraps that component's error (address parsing,
// organisation compilation, knowledge access, envelope computation, the
// stores) and two of its own. A wrapping variant's message is the wrapped
// error's message unchanged; these messages are what Python callers see.
//
//   VirnError e = StoreError(StoreError::CapacityExceeded{10001, 10000});
//   e.message();      // "store capacity exceeded: 10001 items (max 10000)"
//   diagnostic(e);    // "Store(CapacityExceeded { current: 10001, max: 10000 })"
//
// The diagnostic rendering is the debugging form quoted inside messages and
// logs: a unit variant is its name; unnamed data follows in parentheses;
// named fields read "Name { field: value, ... }"; texts go through
// common::quoted, lists in square brackets, instants as RFC 3339 with "Z".
//
// Plain values; every function is pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/time/utc_date_time.hpp"
#include "governance/address.hpp"

namespace quorvel::governance {

using common::time::UtcDateTime;

// Supplies ErrorBase with the kinds, the variant and the names of the store errors. Kind, Detail
// and kKindNames list the same cases in the same order, so a new case belongs at the same position
// in all three.
struct StoreErrorKinds {
  enum class Kind : std::uint8_t {
    NotFound,
    CapacityExceeded,
    SerializationError,
    DatabaseError,
    ConcurrencyError,
    IntegrityError,
    EnumerationUnsupported,
  };
  // The tag turns otherwise identical structs into distinct types, which a visitor needs to tell
  // them apart. Tags follow the positions in Kind, so 1 is left out below: CapacityExceeded has
  // that position and its own struct.
  template <int Tag>
  struct Text {
    std::string text;
    // std::variant can compare two values only if each alternative is comparable, which is why
    // every alternative in these kinds structs declares equality.
    friend bool operator==(const Text&, const Text&) = default;
  };
  using NotFound = Text<0>;
  // Filled by position as current, then max. Both have the same type, so swapped values would
  // compile and be printed the wrong way round.
  struct CapacityExceeded {
    std::uint64_t current = 0;
    std::uint64_t max = 0;
    friend bool operator==(const CapacityExceeded&, const CapacityExceeded&) = default;
  };
  using SerializationError = Text<2>;
  using DatabaseError = Text<3>;
  using ConcurrencyError = Text<4>;
  using IntegrityError = Text<5>;
  using EnumerationUnsupported = Text<6>;
  using Detail = std::variant<NotFound, CapacityExceeded, SerializationError, DatabaseError, ConcurrencyError,
                              IntegrityError, EnumerationUnsupported>;
  static constexpr std::string_view kKindNames[] = {"NotFound",         "CapacityExceeded", "SerializationError",
                                                    "DatabaseError",    "ConcurrencyError", "IntegrityError",
                                                    "EnumerationUnsupported"};
};
// Adds only the wording; the stored detail and the kind name are reached through ErrorBase.
class StoreError : public common::ErrorBase<StoreErrorKinds> {
 public:
  // Takes the variant by value and moves it on, so a temporary's strings are not copied. An
  // alternative converts to Detail on the way in, which makes
  // StoreError(StoreError::NotFound{...}) work when written out like that.
  StoreError(Detail detail) : ErrorBase(std::move(detail)) {}  // NOLINT
  std::string message() const;
};

// The tags of Text and Unit run through one shared sequence, 0 to 4, in the order of Kind.
// OrgMismatch is therefore Unit<2> although it is the first Unit.
struct AccessErrorKinds {
  enum class Kind : std::uint8_t { RoleNotFound, KnowledgeNotFound, OrgMismatch, VacantRole, UnknownClassification };
  template <int Tag>
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // Without the tag, OrgMismatch and UnknownClassification would be one and the same empty type,
  // and no visitor could separate them.
  template <int Tag>
  struct Unit {
    // With no members to compare, two values of the same tag are equal.
    friend bool operator==(const Unit&, const Unit&) = default;
  };
  using RoleNotFound = Text<0>;       // the role address as the caller wrote it
  using KnowledgeNotFound = Text<1>;  // the knowledge item's identifier
  using OrgMismatch = Unit<2>;
  using VacantRole = Text<3>;
  using UnknownClassification = Unit<4>;
  using Detail = std::variant<RoleNotFound, KnowledgeNotFound, OrgMismatch, VacantRole, UnknownClassification>;
  static constexpr std::string_view kKindNames[] = {"RoleNotFound", "KnowledgeNotFound", "OrgMismatch", "VacantRole",
                                                    "UnknownClassification"};
};
class AccessError : public common::ErrorBase<AccessErrorKinds> {
 public:
  AccessError(Detail detail) : ErrorBase(std::move(detail)) {}  // NOLINT
  std::string message() const;
};

// Every case carries one text, so the tags run from 0 to 5 without a gap, and the diagnostic
// rendering can treat all of them alike.
struct EnvelopeErrorKinds {
  enum class Kind : std::uint8_t { MissingAncestor, WideningViolation, NaNOrInf, NullDimension, RoleFetchFailed, Toctou };
  // Nested in this struct, so it is unrelated to the Text of the other kinds: a store error's
  // Text<0> cannot stand in for MissingAncestor.
  template <int Tag>
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using MissingAncestor = Text<0>;
  using WideningViolation = Text<1>;
  using NaNOrInf = Text<2>;       // the offending field
  using NullDimension = Text<3>;  // the dimension
  using RoleFetchFailed = Text<4>;
  using Toctou = Text<5>;
  using Detail =
      std::variant<MissingAncestor, WideningViolation, NaNOrInf, NullDimension, RoleFetchFailed, Toctou>;
  static constexpr std::string_view kKindNames[] = {"MissingAncestor", "WideningViolation", "NaNOrInf",
                                                    "NullDimension",   "RoleFetchFailed",   "Toctou"};
};
class EnvelopeError : public common::ErrorBase<EnvelopeErrorKinds> {
 public:
  EnvelopeError(Detail detail) : ErrorBase(std::move(detail)) {}  // NOLINT
  std::string message() const;
};

// The cases are separate structs instead of tagged texts because their data differ in shape:
// strings, counts, a list and a nested error.
struct CompilationErrorKinds {
  enum class Kind : std::uint8_t {
    DanglingReference,
    DuplicateRoleId,
    CycleDetected,
    DepthExceeded,
    ChildrenExceeded,
    NodeLimitExceeded,
    GrammarViolation,
    InconsistentStructure,
  };
  struct DanglingReference {
    // The role that holds the reference.
    std::string role_id;
    // The id it refers to, for which no role exists. Both members are strings, so their order
    // matters when filling the struct by position.
    std::string ref_id;
    friend bool operator==(const DanglingReference&, const DanglingReference&) = default;
  };
  struct DuplicateRoleId {
    std::string role_id;
    friend bool operator==(const DuplicateRoleId&, const DuplicateRoleId&) = default;
  };
  struct CycleDetected {
    std::vector<std::string> role_ids;  // in cycle order
    friend bool operator==(const CycleDetected&, const CycleDetected&) = default;
  };
  // Filled by position as depth, then max: {51, 50} gives "depth limit exceeded: depth 51 exceeds
  // maximum 50".
  struct DepthExceeded {
    std::uint64_t depth = 0;
    std::uint64_t max = 0;
    friend bool operator==(const DepthExceeded&, const DepthExceeded&) = default;
  };
  // The one limit error that also names a place, since the limit applies to each parent and not to
  // the organisation as a whole.
  struct ChildrenExceeded {
    std::string parent;
    std::uint64_t count = 0;
    std::uint64_t max = 0;
    friend bool operator==(const ChildrenExceeded&, const ChildrenExceeded&) = default;
  };
  // Has the same layout as a pair of counts elsewhere but is its own type, so the visitors can
  // give it its own wording.
  struct NodeLimitExceeded {
    std::uint64_t count = 0;
    std::uint64_t max = 0;
    friend bool operator==(const NodeLimitExceeded&, const NodeLimitExceeded&) = default;
  };
  // Holds the grammar error by value, so both renderings can delegate to it and the whole error
  // stays copyable without shared state.
  struct GrammarViolation {
    AddressGrammarError error;
    friend bool operator==(const GrammarViolation&, const GrammarViolation&) = default;
  };
  struct InconsistentStructure {
    std::string reason;
    friend bool operator==(const InconsistentStructure&, const InconsistentStructure&) = default;
  };
  using Detail = std::variant<DanglingReference, DuplicateRoleId, CycleDetected, DepthExceeded, ChildrenExceeded,
                              NodeLimitExceeded, GrammarViolation, InconsistentStructure>;
  // The names are what the diagnostic rendering prints, so a change here shows up in logs and in
  // messages that quote it.
  static constexpr std::string_view kKindNames[] = {
      "DanglingReference", "DuplicateRoleId",  "CycleDetected",    "DepthExceeded",
      "ChildrenExceeded",  "NodeLimitExceeded", "GrammarViolation", "InconsistentStructure"};
};
class CompilationError : public common::ErrorBase<CompilationErrorKinds> {
 public:
  CompilationError(Detail detail) : ErrorBase(std::move(detail)) {}  // NOLINT
  std::string message() const;
};

// Detail holds the component error classes by value, so those classes must be complete by this
// point; this struct has to stay below them. The names are shorter than the types: a StoreError is
// printed as Store.
struct VirnErrorKinds {
  enum class Kind : std::uint8_t { Address, Compilation, Access, Envelope, Store, Governance, InvalidAction };
  struct Governance {
    std::string text;
    friend bool operator==(const Governance&, const Governance&) = default;
  };
  // The diagnostic rendering prints this member with its field name, whereas the text of
  // Governance goes in parentheses without one.
  struct InvalidAction {
    std::string reason;
    friend bool operator==(const InvalidAction&, const InvalidAction&) = default;
  };
  using Detail = std::variant<AddressError, CompilationError, AccessError, EnvelopeError, StoreError, Governance,
                              InvalidAction>;
  static constexpr std::string_view kKindNames[] = {"Address", "Compilation", "Access",       "Envelope",
                                                    "Store",   "Governance",  "InvalidAction"};
};
// Each component error converts into its wrapping variant.
class VirnError : public common::ErrorBase<VirnErrorKinds> {
 public:
  VirnError(Detail detail) : ErrorBase(std::move(detail)) {}  // NOLINT
  // The constructors from component errors are needed because an implicit conversion may use only
  // one user-defined step. Going from StoreError to Detail to VirnError would take two, so a plain
  // assignment or a return of a component error would not compile without them. Governance and
  // InvalidAction have no such constructor and are wrapped explicitly.
  VirnError(AddressError e) : ErrorBase(std::move(e)) {}      // NOLINT
  VirnError(CompilationError e) : ErrorBase(std::move(e)) {}  // NOLINT
  VirnError(AccessError e) : ErrorBase(std::move(e)) {}       // NOLINT
  VirnError(EnvelopeError e) : ErrorBase(std::move(e)) {}     // NOLINT
  VirnError(StoreError e) : ErrorBase(std::move(e)) {}        // NOLINT
  std::string message() const;
};

// The lifecycle state of a held action.
struct ApprovalState {
  struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Approved {
    std::string approved_by;
    UtcDateTime approved_at;
    friend bool operator==(const Approved&, const Approved&) = default;
  };
  struct Rejected {
    std::string rejected_by;
    UtcDateTime rejected_at;
    std::string reason;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  // A default-constructed state is Pending, because std::variant starts with its first
  // alternative. Who decided and when exist only in the two decided alternatives, so a pending
  // state cannot carry leftover values.
  std::variant<Pending, Approved, Rejected> state;
  friend bool operator==(const ApprovalState&, const ApprovalState&) = default;
};

// The diagnostic renderings.
std::string diagnostic(const AddressGrammarError& e);
std::string diagnostic(const AddressError& e);
std::string diagnostic(const StoreError& e);
std::string diagnostic(const AccessError& e);
std::string diagnostic(const EnvelopeError& e);
std::string diagnostic(const CompilationError& e);
// Each wrapped component type needs its own overload above. Without one, the component would
// convert implicitly back to VirnError and call this overload again without end.
std::string diagnostic(const VirnError& e);
std::string diagnostic(const ApprovalState& s);

}  // namespace quorvel::governance
