// Folding envelopes into the tightest one that satisfies them all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/envelope_intersection.hpp"

namespace quorvel::zavov_odade {
namespace {

using tamrix::HourWindow;
using tamrix::TextList;
using Hours = std::vector<HourWindow>;
using Edit = std::function<void(ConstraintEnvelope&)>;

// NaN is not equal to itself, so tests look for an absent value or use isnan instead of comparing
// with it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A null edit is allowed and gives the default envelope, which is how the tables below write a
// side without constraints.
ConstraintEnvelope make(const Edit& edit) {
  ConstraintEnvelope e;
  if (edit) edit(e);
  return e;
}

// An absent allow-list sets no limit, while a present but empty one allows nothing. The cases keep
// the two apart: the field is named in empty_dimensions when the resulting list is present and
// empty, not when it is absent.
TEST(EnvelopeIntersection, DimensionRulesOnTwoEnvelopes) {
  struct Case {
    const char* name;
    Edit a, b;
    std::function<bool(const ConstraintEnvelope&)> holds;
    std::vector<std::string> empty;
  };
  const std::vector<Case> cases = {
      {"allow-lists keep the common texts", [](auto& e) { e.operational.allowed_actions = TextList{"read", "write"}; },
       [](auto& e) { e.operational.allowed_actions = TextList{"read", "deploy"}; },
       [](auto& e) { return e.operational.allowed_actions == TextList{"read"}; }, {}},
      {"disjoint allow-lists", [](auto& e) { e.operational.allowed_actions = TextList{"read"}; },
       [](auto& e) { e.operational.allowed_actions = TextList{"write"}; },
       [](auto& e) { return e.operational.allowed_actions == TextList{}; }, {"operational.allowed_actions"}},
      {"both absent stay absent", nullptr, nullptr,
       [](auto& e) { return !e.operational.allowed_actions && !e.data_access.read_paths; }, {}},
      {"one side sorted and unique", nullptr, [](auto& e) { e.operational.allowed_actions = TextList{"b", "a", "b"}; },
       [](auto& e) { return e.operational.allowed_actions == TextList{"a", "b"}; }, {}},
      {"present empty against absent", [](auto& e) { e.data_access.read_paths = TextList{}; }, nullptr,
       [](auto& e) { return e.data_access.read_paths == TextList{}; }, {"data_access.read_paths"}},
      {"write paths", [](auto& e) { e.data_access.write_paths = TextList{"/a"}; },
       [](auto& e) { e.data_access.write_paths = TextList{"/b"}; },
       [](auto& e) { return e.data_access.write_paths == TextList{}; }, {"data_access.write_paths"}},
      {"block-lists unite", [](auto& e) { e.operational.blocked_actions = {"b", "a"}; },
       [](auto& e) { e.operational.blocked_actions = {"a", "c"}; },
       [](auto& e) { return e.operational.blocked_actions == TextList{"a", "b", "c"}; }, {}},
      {"patterns and paths unite", [](auto& e) { e.data_access.blocked_patterns = {"*.pem"}; },
       [](auto& e) {
         // *.pem stands on both sides and must come out once, with the result in sorted order.
         // blocked_paths is set on this side alone and has to survive the union.
         e.data_access.blocked_patterns = {"*.key", "*.pem"};
         e.data_access.blocked_paths = {"/etc"};
       },
       [](auto& e) {
         return e.data_access.blocked_patterns == TextList{"*.key", "*.pem"} &&
                e.data_access.blocked_paths == TextList{"/etc"};
       },
       {}},
      {"smaller limit", [](auto& e) { e.financial.max_cost_per_session = 10.0; },
       [](auto& e) { e.financial.max_cost_per_session = 5.0; },
       [](auto& e) { return e.financial.max_cost_per_session == 5.0; }, {}},
      {"limit against absent", [](auto& e) { e.financial.max_cost_per_action = 10.0; }, nullptr,
       [](auto& e) { return e.financial.max_cost_per_action == 10.0; }, {}},
      {"NaN against absent", [](auto& e) { e.financial.max_cost_per_session = kNaN; }, nullptr,
       [](auto& e) { return !e.financial.max_cost_per_session; }, {}},
      {"NaN against 7", [](auto& e) { e.financial.max_cost_per_session = kNaN; },
       [](auto& e) { e.financial.max_cost_per_session = 7.0; },
       [](auto& e) { return e.financial.max_cost_per_session == 7.0; }, {}},
      {"infinite session hours against absent",
       [](auto& e) { e.temporal.max_session_hours = std::numeric_limits<double>::infinity(); }, nullptr,
       [](auto& e) { return !e.temporal.max_session_hours; }, {}},
      {"session hours 8 and 4", [](auto& e) { e.temporal.max_session_hours = 8.0; },
       [](auto& e) { e.temporal.max_session_hours = 4.0; },
       [](auto& e) { return e.temporal.max_session_hours == 4.0; }, {}},
      {"longer cooldown", [](auto& e) { e.temporal.cooldown_minutes = 5; },
       [](auto& e) { e.temporal.cooldown_minutes = 30; },
       [](auto& e) { return e.temporal.cooldown_minutes == 30u; }, {}},
      {"cooldown against absent", [](auto& e) { e.temporal.cooldown_minutes = 5; }, nullptr,
       [](auto& e) { return e.temporal.cooldown_minutes == 5u; }, {}},
      {"switches OR-ed", [](auto& e) { e.communication.requires_review = true; },
       [](auto& e) { e.financial.budget_tracking = true; },
       [](auto& e) { return e.communication.requires_review && e.financial.budget_tracking; }, {}},
      {"channels", [](auto& e) { e.communication.allowed_channels = TextList{"slack"}; },
       [](auto& e) { e.communication.allowed_channels = TextList{"email"}; },
       [](auto& e) { return e.communication.allowed_channels == TextList{}; }, {"communication.allowed_channels"}},
      {"signers cleared",
       [](auto& e) {
         // Both inputs carry a signer. The result differs from what either of them signed, so
         // neither the name nor the time is carried over.
         e.signed_by = "alice";
         e.signed_at = common::time::UtcDateTime::from_civil(2026, 1, 1);
       },
       [](auto& e) { e.signed_by = "bob"; }, [](auto& e) { return !e.signed_by && !e.signed_at; }, {}},
  };
  // Each pair goes through intersect with a single other envelope, so the emptied fields are
  // checked together with the values. No case may give a warning, not even those with NaN or
  // infinity.
  for (const auto& c : cases) {
    auto out = TrustDirectoryEnvelope::intersect(make(c.a), {make(c.b)});
    EXPECT_TRUE(c.holds(out.envelope)) << c.name;
    EXPECT_EQ(out.empty_dimensions, c.empty) << c.name;
    EXPECT_TRUE(out.warnings.empty()) << c.name;
  }
}

// A window runs from its start hour up to but not including its end and may wrap past midnight:
// {22, 6} covers 22, 23 and 0 to 5. Equal ends, as in {5, 5}, cover nothing, while {0, 24} is the
// whole day.
TEST(EnvelopeIntersection, HourWindows) {
  struct Case {
    std::optional<Hours> a, b, want;
  };
  // The result is in a normal form, with touching windows joined even across midnight: {0, 6} and
  // {20, 24} become {20, 6}. In the split case, {20, 4} covers 20 to 23 and 0 to 3, and {2, 23}
  // covers 2 to 22. They share 2, 3 and 20 to 22, which gives {2, 4} and {20, 23}.
  const std::vector<Case> cases = {
      {Hours{{9, 17}}, Hours{{12, 20}}, Hours{{12, 17}}},
      {Hours{{22, 6}}, std::nullopt, Hours{{22, 6}}},
      {Hours{{22, 6}}, Hours{{0, 24}}, Hours{{22, 6}}},
      {Hours{{9, 12}}, Hours{{13, 15}}, Hours{}},
      {Hours{{0, 6}, {20, 24}}, std::nullopt, Hours{{20, 6}}},
      {Hours{{0, 12}, {12, 24}}, std::nullopt, Hours{{0, 24}}},
      {Hours{{0, 24}}, std::nullopt, Hours{{0, 24}}},
      {Hours{{5, 5}}, std::nullopt, Hours{}},
      {Hours{{8, 8}}, std::nullopt, Hours{}},
      {Hours{{20, 4}}, Hours{{2, 23}}, Hours{{2, 4}, {20, 23}}},
      {Hours{{9, 17}, {22, 2}}, std::nullopt, Hours{{9, 17}, {22, 2}}},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    tamrix::TemporalConstraints a, b;
    a.allowed_hours = c.a;
    b.allowed_hours = c.b;
    auto out = intersect_temporal(a, b);
    EXPECT_EQ(out.record.allowed_hours, c.want);
    // No windows at all on both sides is not an empty result. The field is named when windows are
    // present but no hour is left, as with {5, 5} against an absent side.
    const bool empty = c.want && c.want->empty();
    EXPECT_EQ(out.empty_dimensions, empty ? std::vector<std::string>{"temporal.allowed_hours"}
                                          : std::vector<std::string>{});
    // Symmetric in its arguments.
    EXPECT_EQ(intersect_temporal(b, a).record.allowed_hours, c.want);
  }
}

// With no other envelopes no dimension step runs, so the lists are neither sorted nor made unique
// and the NaN limit stays. The signature is cleared all the same.
TEST(EnvelopeIntersection, BasisAloneIsKeptAsItIs) {
  auto basis = make([](auto& e) {
    e.operational.allowed_actions = TextList{};
    e.operational.blocked_actions = {"b", "a", "b"};
    e.financial.max_cost_per_session = kNaN;
    e.signed_by = "alice";
  });
  auto out = TrustDirectoryEnvelope::intersect(basis, {});
  EXPECT_EQ(out.envelope.operational.blocked_actions, (TextList{"b", "a", "b"}));
  EXPECT_EQ(out.envelope.operational.allowed_actions, TextList{});
  EXPECT_TRUE(std::isnan(*out.envelope.financial.max_cost_per_session));
  EXPECT_FALSE(out.envelope.signed_by);
  // The basis has an empty allow-list, yet it is not named: names are collected by the steps, and
  // none ran.
  EXPECT_TRUE(out.empty_dimensions.empty());
  EXPECT_EQ(basis.signed_by, "alice");  // the input is untouched
}

TEST(EnvelopeIntersection, EmptyFieldNamedOnceOverSeveralSteps) {
  // The list is captured by value, so each envelope gets its own copy.
  auto channels = [](TextList l) { return make([l](auto& e) { e.communication.allowed_channels = l; }); };
  // The first step empties the field and the second meets the empty list again, so a plain append
  // would name the field twice.
  auto out = TrustDirectoryEnvelope::intersect(channels({"a"}), {channels({"b"}), channels({"c"})});
  EXPECT_EQ(out.empty_dimensions, std::vector<std::string>{"communication.allowed_channels"});
  auto two = TrustDirectoryEnvelope::intersect(
      make([](auto& e) {
        e.temporal.allowed_hours = Hours{{1, 2}};
        e.operational.allowed_actions = TextList{"x"};
      }),
      {make([](auto& e) {
        e.temporal.allowed_hours = Hours{{3, 4}};
        e.operational.allowed_actions = TextList{"y"};
      })});
  // The names come out in sorted order, although the edits above set the hours before the actions.
  EXPECT_EQ(two.empty_dimensions, (std::vector<std::string>{"operational.allowed_actions", "temporal.allowed_hours"}));
}

// Small random envelopes over five words, with absent, empty and
// duplicated lists, limits, cooldowns and hour windows.
ConstraintEnvelope random_envelope(std::mt19937& rng) {
  // With so few words, two random lists often share entries, and a single list often repeats one.
  const TextList words = {"a", "b", "c", "d", "e"};
  auto list = [&] {
    TextList l;
    // Draws zero to three words, so a list may also be present and empty.
    for (int n = rng() % 4; n > 0; --n) l.push_back(words[rng() % words.size()]);
    return l;
  };
  auto maybe_list = [&]() -> std::optional<TextList> {
    if (rng() % 3 == 0) return std::nullopt;
    return list();
  };
  auto maybe_limit = [&]() -> std::optional<double> {
    if (rng() % 3 == 0) return std::nullopt;
    // Quarter steps from 0 to 12.25 are exact in binary, so writing the limits as text and reading
    // them back brings in no rounding difference.
    return static_cast<double>(rng() % 50) / 4;
  };
  ConstraintEnvelope e;
  e.operational.allowed_actions = maybe_list();
  e.operational.blocked_actions = list();
  e.data_access.read_paths = maybe_list();
  e.data_access.write_paths = maybe_list();
  e.data_access.blocked_paths = list();
  e.data_access.blocked_patterns = list();
  e.financial.max_cost_per_session = maybe_limit();
  e.financial.max_cost_per_action = maybe_limit();
  e.financial.budget_tracking = rng() % 2;
  e.temporal.max_session_hours = maybe_limit();
  if (rng() % 2) e.temporal.cooldown_minutes = rng() % 60;
  if (rng() % 3) {
    Hours h;
    // Hours run from 0 to 25, so some windows reach past the end of the day and some have equal
    // ends. With no window drawn, the field is present but empty.
    for (int n = rng() % 3; n > 0; --n) h.emplace_back(rng() % 26, rng() % 26);
    e.temporal.allowed_hours = h;
  }
  e.communication.allowed_channels = maybe_list();
  e.communication.blocked_channels = list();
  e.communication.requires_review = rng() % 2;
  return e;
}

// Random envelopes over small alphabets, checked against a plain set model
// here and an independent one in Python, and the relation the fold promises.
TEST(EnvelopeIntersection, RandomPairsAgreeWithSetModel) {
  // The seed is fixed, so the round number printed by a failing assertion points at the same pair
  // when the same build runs again.
  std::mt19937 rng(20260101);
  // The lambda takes the name of the function it wraps. Inside its own initializer the plain name
  // would mean the lambda, hence the full qualification.
  auto random_envelope = [&] { return quorvel::zavov_odade::random_envelope(rng); };
  using Set = std::set<std::string>;
  auto as_set = [](const TextList& l) { return Set(l.begin(), l.end()); };
  auto sorted = [](const Set& s) { return TextList(s.begin(), s.end()); };
  testing::TempDir dir;
  std::ofstream pairs(dir.file("pairs.tsv"), std::ios::binary);
  // The compact layout gives one envelope per field of a line: inside JSON strings tabs and line
  // breaks are escaped, so the separators written below stay unambiguous.
  auto compact = [](const ConstraintEnvelope& e) { return *write_envelope_json(e, ovex::records::TextLayout::Compact); };
  for (int i = 0; i < 20000; ++i) {
    const ConstraintEnvelope a = random_envelope();
    const ConstraintEnvelope b = random_envelope();
    const ConstraintEnvelope ab = TrustDirectoryEnvelope::intersect_pair(a, b);
    pairs << compact(a) << '\t' << compact(b) << '\t' << compact(ab) << '\n';
    Set blocked = as_set(a.operational.blocked_actions);
    // merge moves over the texts not yet in blocked, which makes it the union of both sides
    // without duplicates.
    blocked.merge(as_set(b.operational.blocked_actions));
    ASSERT_EQ(ab.operational.blocked_actions, sorted(blocked));
    // The model has three outcomes: the common texts if both sides have a list, the one list
    // sorted and unique if a single side has it, and absent if neither does.
    std::optional<TextList> allowed;
    if (a.operational.allowed_actions && b.operational.allowed_actions) {
      Set both;
      for (const auto& t : as_set(*a.operational.allowed_actions)) {
        if (as_set(*b.operational.allowed_actions).count(t)) both.insert(t);
      }
      allowed = sorted(both);
    } else if (a.operational.allowed_actions || b.operational.allowed_actions) {
      allowed = sorted(as_set(a.operational.allowed_actions ? *a.operational.allowed_actions
                                                            : *b.operational.allowed_actions));
    }
    ASSERT_EQ(ab.operational.allowed_actions, allowed);
    // One bit for each of the 24 hours, all set at first, because an absent window list allows the
    // whole day. Each side that has windows then masks out the hours it does not cover.
    std::uint32_t hours = (1u << 24) - 1;
    if (a.temporal.allowed_hours) hours &= tamrix::hour_set(*a.temporal.allowed_hours);
    if (b.temporal.allowed_hours) hours &= tamrix::hour_set(*b.temporal.allowed_hours);
    // If neither side has windows, the result has none to compare, so the check is skipped.
    if (ab.temporal.allowed_hours) ASSERT_EQ(tamrix::hour_set(*ab.temporal.allowed_hours), hours);
    ASSERT_TRUE(ab.is_tighter_than(a)) << i;
    ASSERT_TRUE(ab.is_tighter_than(b)) << i;
    // Swapping the arguments must give the same hash, so the order of the inputs may not show up
    // in the result, not even in the order of a list.
    ASSERT_EQ(envelope_hash(ab), envelope_hash(TrustDirectoryEnvelope::intersect_pair(b, a))) << i;
  }
  // Closing flushes the stream. Without it, the script could read a file whose last lines are
  // still in the buffer.
  pairs.close();
  const std::string command = std::string(QUORVEL_PYTHON) + " " + QUORVEL_TRUST_DIR_TEST_DIR +
                              "/envelope_intersection_reference.py " + dir.file("pairs.tsv") + " 2>&1";
  // The pointer's deleter is pclose, so the pipe is also closed when an assertion leaves the test
  // early. Since stderr is joined to stdout, an error from Python lands in the compared text and
  // shows up in the failure.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string said;
  // fgets may return a long line in pieces. They are appended in order, so the buffer size does
  // not limit the output.
  char buf[4096];
  while (fgets(buf, sizeof buf, pipe.get()) != nullptr) said += buf;
  // The count is part of the expected text and has to change together with the number of rounds
  // above. It also catches a pairs file that was read only in part.
  EXPECT_EQ(said, "ok 20000\n");
}

// A fold of many envelopes gives what folding them pairwise, step by step
// through the dimension steps, gives, each emptied allow-list named once.
TEST(EnvelopeIntersection, ManyEnvelopesFoldAsTheirStepsDo) {
  std::mt19937 rng(20261231);
  for (int i = 0; i < 3000; ++i) {
    const ConstraintEnvelope basis = random_envelope(rng);
    std::vector<ConstraintEnvelope> others;
    // Draws one to six others, never none, because an empty list leaves the basis as it is and
    // would not match stepwise results.
    for (int n = 1 + rng() % 6; n > 0; --n) others.push_back(random_envelope(rng));
    ConstraintEnvelope expected = basis;
    // The steps below work on the dimension records alone, so the clearing of the signature that
    // intersect does has to be repeated here.
    expected.signed_by.reset();
    expected.signed_at.reset();
    std::set<std::string> empty;
    // The step's result is computed from the old record before the call, so overwriting that
    // record inside is no problem. The set drops repeated names and keeps them sorted, as the fold
    // must.
    auto take = [&](auto step, auto& record) {
      record = std::move(step.record);
      empty.insert(step.empty_dimensions.begin(), step.empty_dimensions.end());
    };
    // Each round feeds the result of the previous one back in, from left to right. The five
    // dimensions do not depend on each other, so their order within a round does not matter.
    for (const ConstraintEnvelope& o : others) {
      take(intersect_operational(expected.operational, o.operational), expected.operational);
      take(intersect_data_access(expected.data_access, o.data_access), expected.data_access);
      take(intersect_financial(expected.financial, o.financial), expected.financial);
      take(intersect_temporal(expected.temporal, o.temporal), expected.temporal);
      take(intersect_communication(expected.communication, o.communication), expected.communication);
    }
    const auto folded = TrustDirectoryEnvelope::intersect(basis, others);
    ASSERT_EQ(folded.envelope, expected) << i;
    ASSERT_EQ(folded.empty_dimensions, TextList(empty.begin(), empty.end())) << i;
    ASSERT_TRUE(folded.warnings.empty());
  }
}

}  // namespace
}  // namespace quorvel::zavov_odade
