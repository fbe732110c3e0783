/*
 * Fixes the two texts an error can give: a readable message, and a diagnostic form that spells out
 * its kind and fields. Errors of the separate components convert into one wrapping type, which
 * passes their message on unchanged but adds its own layer to the diagnostic form. Both texts are
 * checked by tables of complete strings, so any change of wording, punctuation or field order
 * shows up here. Approval states share the diagnostic rendering and are covered with it.
 */
#include "governance/virn_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::governance {
namespace {

using Grammar = AddressGrammarError;

TEST(VirnError, MessagesOfEveryComponentAndWrappingAddsNothing) {
  struct Case {
    // Each row's component error is converted to the wrapping type here, so the message comes
    // through the wrapper and a prefix added there would fail the component rows.
    VirnError error;
    std::string message;
  };
  // A grammar error inside an address error gives its own text alone, while inside a compilation
  // error it gets a prefix. The cycle list is quoted and escaped: the id `x"y` is shown as
  // `"x\"y"`, and an empty cycle as `[]`. Where a count and a limit are given, the count comes
  // first.
  const std::vector<Case> cases = {
      {AddressError(Grammar(Grammar::EmptyAddress{})), "address must contain at least one segment"},
      {AddressError(AddressError::Empty{}), "address is empty"},
      {AddressError(AddressError::InvalidSegment{"x"}), "invalid segment: x"},
      {StoreError(StoreError::CapacityExceeded{10001, 10000}), "store capacity exceeded: 10001 items (max 10000)"},
      {StoreError(StoreError::NotFound{"held action 7"}), "not found: held action 7"},
      {StoreError(StoreError::IntegrityError{"bad"}), "integrity verification failed: bad"},
      {StoreError(StoreError::EnumerationUnsupported{"x"}), "enumeration unsupported: x"},
      {AccessError(AccessError::RoleNotFound{"D1-R9"}), "role not found: 'D1-R9'"},
      {AccessError(AccessError::OrgMismatch{}),
       "org mismatch: role and knowledge item belong to different organizations"},
      {AccessError(AccessError::UnknownClassification{}), "unknown classification level"},
      {EnvelopeError(EnvelopeError::NaNOrInf{"max_transaction_cents"}),
       "NaN or Infinity in numeric field: max_transaction_cents"},
      {EnvelopeError(EnvelopeError::Toctou{"v2"}), "TOCTOU version mismatch: v2"},
      {CompilationError(CompilationError::DanglingReference{"a", "b"}),
       "dangling reference: role 'a' references non-existent role 'b'"},
      {CompilationError(CompilationError::CycleDetected{{"a", "b"}}),
       "cycle detected in reporting chain: [\"a\", \"b\"]"},
      {CompilationError(CompilationError::CycleDetected{{"x\"y"}}), "cycle detected in reporting chain: [\"x\\\"y\"]"},
      {CompilationError(CompilationError::CycleDetected{{}}), "cycle detected in reporting chain: []"},
      {CompilationError(CompilationError::ChildrenExceeded{"p", 11, 10}),
       "children limit exceeded: parent 'p' has 11 children (max 10)"},
      {CompilationError(CompilationError::GrammarViolation{Grammar(Grammar::TeamMustBeFollowedByRole{})}),
       "grammar violation during compilation: Team (T) segment must be immediately followed by a Role (R) segment"},
      {CompilationError(CompilationError::DepthExceeded{65, 64}), "depth limit exceeded: depth 65 exceeds maximum 64"},
      {CompilationError(CompilationError::NodeLimitExceeded{3, 2}), "node limit exceeded: 3 nodes (max 2)"},
      {VirnError(VirnError::Governance{"off"}), "governance: off"},
      {VirnError(VirnError::InvalidAction{"empty"}), "action refused: empty"},
  };
  // The diagnostic form is added on failure because it names the kind, which the message alone may
  // not reveal.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message) << diagnostic(c.error);
}

TEST(VirnError, DeclarationOrderIsTheKindOrder) {
  // The number of a kind is its place in the declaration, so an alternative inserted ahead of this
  // one, or ahead of the address error below, would shift the numbers and fail here.
  EXPECT_EQ(static_cast<int>(CompilationError(CompilationError::DanglingReference{}).kind()), 0);
  EXPECT_EQ(static_cast<int>(VirnError(AddressError(AddressError::Empty{})).kind()), 0);
  EXPECT_EQ(VirnError(StoreError(StoreError::NotFound{})).kind(), VirnError::Kind::Store);
  EXPECT_EQ(VirnError(VirnError::InvalidAction{}).kind_name(), "InvalidAction");
}

TEST(VirnError, DiagnosticRendering) {
  struct Case {
    // Holds finished text rather than an error, since the rows render three different types: the
    // wrapping error, a bare compilation error and an approval state.
    std::string rendered;
    std::string expected;
  };
  using common::time::UtcDateTime;
  // Only the nanoseconds vary between rows, to show when a fraction is printed.
  const auto at = [](std::uint32_t nanos) { return *UtcDateTime::from_civil(2026, 1, 31, 8, 5, 9, nanos); };
  // The shape follows the fields: a kind without any is a bare name, a single unnamed value goes
  // in parentheses, and named fields go in braces. Layers nest, so a store error holding `k`
  // becomes `Store(NotFound("k"))`, while a compilation error passed unwrapped has no outer name.
  // Strings are quoted and escaped, a tab becoming `\t`, but times stand without quotes;
  // 500'000'000 ns prints as `.500` and zero prints no fraction.
  const std::vector<Case> cases = {
      {diagnostic(VirnError(StoreError(StoreError::NotFound{"k"}))), "Store(NotFound(\"k\"))"},
      {diagnostic(VirnError(StoreError(StoreError::CapacityExceeded{2, 1}))),
       "Store(CapacityExceeded { current: 2, max: 1 })"},
      {diagnostic(VirnError(AccessError(AccessError::OrgMismatch{}))), "Access(OrgMismatch)"},
      {diagnostic(VirnError(AddressError(Grammar(Grammar::EmptyAddress{})))), "Address(GrammarViolation(EmptyAddress))"},
      {diagnostic(VirnError(VirnError::InvalidAction{"tab\there"})), "InvalidAction { reason: \"tab\\there\" }"},
      {diagnostic(CompilationError(CompilationError::DanglingReference{"a", "b"})),
       "DanglingReference { role_id: \"a\", ref_id: \"b\" }"},
      {diagnostic(CompilationError(CompilationError::CycleDetected{{"a", "b"}})), "CycleDetected([\"a\", \"b\"])"},
      {diagnostic(ApprovalState{ApprovalState::Pending{}}), "Pending"},
      {diagnostic(ApprovalState{ApprovalState::Approved{"alice", at(0)}}),
       "Approved { approved_by: \"alice\", approved_at: 2026-01-31T08:05:09Z }"},
      {diagnostic(ApprovalState{ApprovalState::Approved{"alice", at(500'000'000)}}),
       "Approved { approved_by: \"alice\", approved_at: 2026-01-31T08:05:09.500Z }"},
      {diagnostic(ApprovalState{ApprovalState::Rejected{"bob", at(0), "no"}}),
       "Rejected { rejected_by: \"bob\", rejected_at: 2026-01-31T08:05:09Z, reason: \"no\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

}  // namespace
}  // namespace quorvel::governance
