/*
 * Checks how dash-separated address text such as D1-R1-T1-R1 is parsed, refused, rendered, cut
 * down to related addresses and ordered. Text goes through Address::parse, which yields an Address
 * or an error, and render turns an Address back into text, so expectations can be plain strings.
 * Refusals are compared by their whole message, which also pins down which check comes first.
 */
#include "governance/address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "governance/virn_error.hpp"

namespace quorvel::governance {
namespace {

// Takes only text that parses, since the result is dereferenced whatever the check reports.
Address addr(std::string_view text) {
  auto a = Address::parse(text);
  EXPECT_TRUE(a.ok()) << text;
  return *a;
}

std::string rendered(const std::optional<Address>& a) { return a ? a->render() : "none"; }

std::string rendered(const std::vector<Address>& list) {
  std::string out;
  for (const auto& a : list) out += (out.empty() ? "" : " ") + a.render();
  return out;
}

// Puts dashes only between pieces, so ("R1", 3) gives "R1-R1-R1".
std::string repeat_pieces(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "-" : "") + std::string(piece);
  return out;
}

TEST(Address, ParsesAndRendersTheCanonicalForm) {
  struct Case {
    std::string text;
    std::string rendered;
  };
  // Outer spaces are dropped, lower case is raised, and a leading plus or zeros vanish, so
  // D+5-R007 becomes D5-R7. 4294967295 is the largest 32-bit unsigned value. The em space literal
  // is split because the D after it is a hex digit and would join the escape.
  const std::vector<Case> cases = {
      {" d1 - r1 ", "D1-R1"},
      {"D1-R1-T1-R1", "D1-R1-T1-R1"},
      {"R1", "R1"},
      {"R1-R2", "R1-R2"},
      {"D1-R1-R2-R3", "D1-R1-R2-R3"},
      {"D1-R1-D2-R1", "D1-R1-D2-R1"},
      {"D+5-R007", "D5-R7"},
      {"D4294967295-R1", "D4294967295-R1"},
      {"\xE2\x80\x83" "D1-R1\xC2\xA0", "D1-R1"},  // em space, no-break space
  };
  for (const auto& c : cases) {
    auto a = Address::parse(c.text);
    ASSERT_TRUE(a.ok()) << c.text << ": " << a.error().message();
    EXPECT_EQ(a->render(), c.rendered);
    auto again = Address::parse(a->render());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *a);
  }
  // 100 segments is the longest accepted address; the next test refuses 101.
  EXPECT_EQ(addr(repeat_pieces("R1", 100)).depth(), 100u);
}

TEST(Address, RefusesWithTheFirstProblemInStepOrder) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Splitting at dashes comes first, so "D-1" fails on the bare piece "D" and a doubled or
  // trailing dash yields an empty piece. What follows the letter is quoted as written: "D 1"
  // reports ' 1'. Zero, non-digits and values above 32 bits share one message.
  const std::vector<Case> cases = {
      {"", "address must contain at least one segment"},
      {" \t\xE2\x80\xA8 ", "address must contain at least one segment"},
      {"D1", "Department (D) segment must be immediately followed by a Role (R) segment"},
      {"D1-T1-R1", "Department (D) segment must be immediately followed by a Role (R) segment"},
      {"D1-R1-T2", "Team (T) segment must be immediately followed by a Role (R) segment"},
      {"D1--R1", "segment must be a type character (D/T/R) followed by a positive integer, got: ''"},
      {"D1-R1-", "segment must be a type character (D/T/R) followed by a positive integer, got: ''"},
      {"D", "segment must be a type character (D/T/R) followed by a positive integer, got: 'D'"},
      {"D-1", "segment must be a type character (D/T/R) followed by a positive integer, got: 'D'"},
      {"X1", "unrecognized node type character: 'X'"},
      {"\xC3\xA9" "1-R1", "unrecognized node type character: '\xC3\xA9'"},
      {"D0-R1", "invalid sequence number '0': must be >= 1"},
      {"D+-R1", "invalid sequence number '+': must be >= 1"},
      {"D++1-R1", "invalid sequence number '++1': must be >= 1"},
      {"D1a-R1", "invalid sequence number '1a': must be >= 1"},
      {"D 1-R1", "invalid sequence number ' 1': must be >= 1"},
      {"D4294967296-R1", "invalid sequence number '4294967296': must be >= 1"},
      {"D99999999999999999999999-R1", "invalid sequence number '99999999999999999999999': must be >= 1"},
      // The bad number comes before the grammar error at the end.
      {"D1-R1-T2-Rx", "invalid sequence number 'x': must be >= 1"},
      {repeat_pieces("R1", 101), "invalid segment format: address has 101 segments, maximum is 100"},
      // The piece count is checked before any piece.
      {repeat_pieces("?", 101), "invalid segment format: address has 101 segments, maximum is 100"},
  };
  for (const auto& c : cases) {
    auto a = Address::parse(c.text);
    ASSERT_FALSE(a.ok()) << c.text;
    EXPECT_EQ(a.error().message(), c.message) << c.text;
    EXPECT_EQ(VirnError(a.error()).message(), c.message);
  }
  EXPECT_EQ(Address::parse("D1").error().kind(), AddressError::Kind::GrammarViolation);
  EXPECT_EQ(Address::parse(repeat_pieces("R1", 101)).error().kind(), AddressError::Kind::InvalidFormat);
}

TEST(Address, SegmentParseAndFromSegments) {
  auto s = AddressSegment::parse(" t12 ");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->node_type, NodeType::Team);
  EXPECT_EQ(s->sequence, 12u);
  EXPECT_EQ(AddressSegment::parse("").error().message(),
            "segment must be a type character (D/T/R) followed by a positive integer, got: ''");

  // Built from segments, a lone department reports the exact rule it breaks, where parse above
  // gives the broader GrammarViolation.
  EXPECT_EQ(Address::from_segments({}).error().kind(), AddressGrammarError::Kind::EmptyAddress);
  EXPECT_EQ(Address::from_segments({{NodeType::Department, 1}}).error().kind(),
            AddressGrammarError::Kind::DepartmentMustBeFollowedByRole);
  // The limit of 100 holds here too, but it is reported as MalformedSegment with the count text
  // placed after "got:", whereas parse reports InvalidFormat.
  std::vector<AddressSegment> many(101, AddressSegment{NodeType::Role, 1});
  auto too_many = Address::from_segments(many);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().kind(), AddressGrammarError::Kind::MalformedSegment);
  EXPECT_EQ(too_many.error().message(),
            "segment must be a type character (D/T/R) followed by a positive integer, got: 'address has 101 "
            "segments, maximum is 100'");
  auto ok = Address::from_segments({{NodeType::Department, 2}, {NodeType::Role, 3}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->render(), "D2-R3");
  EXPECT_EQ(ok->diagnostic(),
            "Address { segments: [AddressSegment { node_type: Department, sequence: 2 }, AddressSegment { node_type: "
            "Role, sequence: 3 }] }");
}

TEST(Address, DerivedAddresses) {
  // Dropping the last segment of D1-R1-T1-R1 would leave D1-R1-T1, a team without its role, so the
  // answer there is none rather than D1-R1.
  EXPECT_EQ(rendered(addr("D1-R1-R2").parent()), "D1-R1");
  EXPECT_EQ(rendered(addr("D1-R1-T1-R1").parent()), "none");
  EXPECT_EQ(rendered(addr("D1-R1").parent()), "none");
  EXPECT_EQ(rendered(addr("R1").parent()), "none");

  // The unit ends at the role that heads the innermost department or team, so plain roles after
  // it, such as R3 here, are cut off.
  EXPECT_EQ(rendered(addr("D1-R1-T1-R1-R3").containment_unit()), "D1-R1-T1-R1");
  EXPECT_EQ(rendered(addr("D1-R1").containment_unit()), "D1-R1");
  EXPECT_EQ(rendered(addr("R1-R2").containment_unit()), "none");
  EXPECT_EQ(rendered(addr("D1-R1-R2").team_segment()), "none");
  EXPECT_EQ(rendered(addr("D1-R1-T3-R1-R2").team_segment()), "D1-R1-T3-R1");
  EXPECT_EQ(rendered(addr("D1-R1-T1-R1").department_segment()), "D1-R1");

  // The shared start D1-R1-T1 is not a valid address, so the answer falls back to D1-R1, the
  // longest shared start that ends in a role.
  EXPECT_EQ(rendered(Address::lca(addr("D1-R1-T1-R1"), addr("D1-R1-T1-R2"))), "D1-R1");
  EXPECT_EQ(rendered(Address::lca(addr("D1-R1"), addr("D2-R1"))), "none");
  EXPECT_EQ(rendered(Address::lca(addr("D1-R1-T1-R1"), addr("D1-R1-T1-R1"))), "D1-R1-T1-R1");
  EXPECT_EQ(rendered(Address::lca(addr("R1-R2-R3"), addr("R1-R2"))), "R1-R2");

  // Both lists run from the outermost role inward; role_prefixes includes the address itself and
  // ancestors does not. Unlike parent, ancestors steps over a team boundary.
  EXPECT_EQ(rendered(addr("D1-R1-T1-R1").role_prefixes()), "D1-R1 D1-R1-T1-R1");
  EXPECT_EQ(rendered(addr("R1").role_prefixes()), "R1");
  EXPECT_EQ(rendered(addr("D1-R1-T1-R1-R2").ancestors()), "D1-R1 D1-R1-T1-R1");
  EXPECT_EQ(rendered(addr("R1").ancestors()), "");

  // The inputs stay as they were.
  const Address a = addr("D1-R1-T1-R1-R2");
  (void)a.ancestors();
  (void)a.parent();
  EXPECT_EQ(a.render(), "D1-R1-T1-R1-R2");
}

TEST(Address, OrdersSegmentBySegment) {
  EXPECT_LT(addr("D1-R1"), addr("D1-R2"));
  EXPECT_LT(addr("D1-R1"), addr("D1-R1-R1"));
  EXPECT_LT(addr("D9-R1"), addr("T1-R1"));  // department before team before role
  EXPECT_LT(addr("T1-R1"), addr("R1"));
  EXPECT_EQ(addr("d1-r1"), addr("D1-R1"));
}

}  // namespace
}  // namespace quorvel::governance
