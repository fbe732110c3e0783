/*
 * Checks how hour windows fold into a set with one bit per hour, and when one constraint envelope
 * counts as at least as strict as another. Each row of the second table edits two default
 * envelopes, a candidate and a reference, and asks whether the candidate is tighter. Equal
 * settings count as tighter, and one looser field is enough to make the answer false.
 */
#include "tamrix/envelope/constraint_envelope.hpp"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::tamrix {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets bit h for each hour, so order and repeats do not matter: hours 1 and 2 give binary 110, or
// 6. An hour must be below 32 for the shift to be defined.
std::uint32_t hours(std::initializer_list<unsigned> list) {
  std::uint32_t set = 0;
  for (unsigned h : list) set |= 1u << h;
  return set;
}

TEST(HourSet, WindowsTable) {
  // The start hour is included and the end is not; a start later than the end runs across
  // midnight. Bounds are taken modulo 24, so 255 becomes 15. The full day is a case of its own:
  // modulo alone would turn 0 to 24 into 0 to 0, which is empty like any window with equal bounds.
  const struct {
    std::vector<HourWindow> windows;
    std::uint32_t expected;
  } cases[] = {
      {{}, 0},
      {{{0, 24}}, (1u << 24) - 1},
      {{{9, 12}}, hours({9, 10, 11})},
      {{{22, 6}}, hours({22, 23, 0, 1, 2, 3, 4, 5})},
      {{{12, 24}}, hours({12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23})},
      {{{5, 5}}, 0},
      {{{3, 27}}, 0},  // both bounds modulo 24
      {{{25, 27}}, hours({1, 2})},
      {{{255, 0}}, hours({15, 16, 17, 18, 19, 20, 21, 22, 23})},
      {{{1, 2}, {23, 1}}, hours({0, 1, 23})},
  };
  for (const auto& c : cases) EXPECT_EQ(hour_set(c.windows), c.expected);
}

using Edit = std::function<void(ConstraintEnvelope&)>;

// Both edits start from a default envelope, so the result of a row depends only on the fields it
// sets.
struct TightCase {
  const char* name;
  Edit candidate;
  Edit reference;
  bool tighter;
};

// Lists follow two opposite rules. An allow-list must be a subset of the reference's, and an
// absent one allows everything while an empty one allows nothing. A block-list must contain
// everything the reference blocks, so more entries are stricter.
TEST(IsTighterThan, Table) {
  const Edit none = [](ConstraintEnvelope&) {};
  // For costs and session hours a smaller limit is stricter and an absent one means unlimited; for
  // the cooldown the longer value is stricter. NaN fails every ordered comparison, so it is not
  // even as tight as itself. Hours compare as sets: 23 to 1 is {23, 0}, which lies inside {22, 23,
  // 0, 1}. Absent hours do not count as equal to an explicit full day.
  const std::vector<TightCase> cases = {
      {"identical defaults", none, none, true},
      {"allow-list absent vs present", none, [](auto& e) { e.operational.allowed_actions = TextList{"read"}; }, false},
      {"allow-list present vs absent", [](auto& e) { e.operational.allowed_actions = TextList{"read"}; }, none, true},
      {"allow-list subset",
       [](auto& e) { e.data_access.read_paths = TextList{"/a"}; },
       [](auto& e) { e.data_access.read_paths = TextList{"/a", "/b"}; }, true},
      {"allow-list wider",
       [](auto& e) { e.data_access.write_paths = TextList{"/a", "/c"}; },
       [](auto& e) { e.data_access.write_paths = TextList{"/a"}; }, false},
      {"empty allow-list is tightest",
       [](auto& e) { e.communication.allowed_channels = TextList{}; },
       [](auto& e) { e.communication.allowed_channels = TextList{"slack"}; }, true},
      {"missing block", none, [](auto& e) { e.operational.blocked_actions = {"deploy"}; }, false},
      {"superset of blocks",
       [](auto& e) { e.data_access.blocked_patterns = {"*.key", "*.pem"}; },
       [](auto& e) { e.data_access.blocked_patterns = {"*.pem"}; }, true},
      {"blocks compare bytes exactly",
       [](auto& e) { e.data_access.blocked_paths = {"/tmp/"}; },
       [](auto& e) { e.data_access.blocked_paths = {"/tmp"}; }, false},
      {"cost above reference",
       [](auto& e) { e.financial.max_cost_per_session = 20.0; },
       [](auto& e) { e.financial.max_cost_per_session = 10.0; }, false},
      {"cost equal", [](auto& e) { e.financial.max_cost_per_action = 10.0; },
       [](auto& e) { e.financial.max_cost_per_action = 10.0; }, true},
      {"cost vs unlimited", [](auto& e) { e.financial.max_cost_per_session = 10.0; }, none, true},
      {"unlimited vs cost", none, [](auto& e) { e.financial.max_cost_per_session = 10.0; }, false},
      {"finite vs infinite", [](auto& e) { e.temporal.max_session_hours = 5.0; },
       [](auto& e) { e.temporal.max_session_hours = kInf; }, true},
      {"NaN against itself", [](auto& e) { e.temporal.max_session_hours = kNaN; },
       [](auto& e) { e.temporal.max_session_hours = kNaN; }, false},
      {"shorter cooldown", [](auto& e) { e.temporal.cooldown_minutes = 5; },
       [](auto& e) { e.temporal.cooldown_minutes = 10; }, false},
      {"longer cooldown", [](auto& e) { e.temporal.cooldown_minutes = 30; },
       [](auto& e) { e.temporal.cooldown_minutes = 10; }, true},
      {"switch dropped", none, [](auto& e) { e.financial.budget_tracking = true; }, false},
      {"switch added", [](auto& e) { e.communication.requires_review = true; }, none, true},
      {"hours inside", [](auto& e) { e.temporal.allowed_hours = std::vector<HourWindow>{{10, 12}}; },
       [](auto& e) { e.temporal.allowed_hours = std::vector<HourWindow>{{9, 17}}; }, true},
      {"hours outside", [](auto& e) { e.temporal.allowed_hours = std::vector<HourWindow>{{8, 12}}; },
       [](auto& e) { e.temporal.allowed_hours = std::vector<HourWindow>{{9, 17}}; }, false},
      {"hours across midnight", [](auto& e) { e.temporal.allowed_hours = std::vector<HourWindow>{{23, 1}}; },
       [](auto& e) { e.temporal.allowed_hours = std::vector<HourWindow>{{22, 2}}; }, true},
      {"hours absent vs whole day", none,
       [](auto& e) { e.temporal.allowed_hours = std::vector<HourWindow>{{0, 24}}; }, false},
      {"signers ignored", [](auto& e) { e.signed_by = "alice"; }, [](auto& e) { e.signed_by = "bob"; }, true},
  };
  for (const auto& c : cases) {
    // New envelopes for each row keep the edits of one case out of the next.
    ConstraintEnvelope candidate, reference;
    c.candidate(candidate);
    c.reference(reference);
    EXPECT_EQ(candidate.is_tighter_than(reference), c.tighter) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::tamrix
